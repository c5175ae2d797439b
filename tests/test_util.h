// Scratch files and child processes for the tests.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>

// A fresh directory for one test, under the tests' working directory.
std::string test_dir(const std::string& name);
void test_write_file(const std::string& path, const std::string& text);
std::string test_read_file(const std::string& path);

struct ProcessResult
{
    int ExitCode;
    std::string Output;
};

// The statistics a window logs at the end of a run ("instructions: N",
// "time: S", the rate), read at the start of text; Rest is the text after them.
struct RunStats
{
    bool Found;
    unsigned long long Count;
    double Seconds;
    std::string Rest;
};
RunStats test_run_stats(const std::string& text);

// Runs a program of the build directory in the given directory and collects its
// output, with the console's CR LF line ends turned back into LF.
ProcessResult test_run_program(const std::string& program, const std::string& workdir);

struct HWND__;

// How a run with the emulator's window ends: once the window is open, AtOpen
// may act on it (press the debugger's Run); once Ready says so from the output
// so far (or after a few minutes), AtWindow may look at it, then it is closed
// as a user closes it. The run starts once Wine's desktop answers, and once
// more, with a note, when the emulator could not create Direct3D all the same.
struct WindowedRun
{
    std::function<void(HWND__*)> AtOpen;
    std::function<bool(const std::string& output)> Ready;
    std::function<void(HWND__*)> AtWindow;
};
ProcessResult test_run_windowed(const std::string& program, const std::string& workdir, const WindowedRun& run);

// What the screen shows of a window's client area, through GDI, pixels
// 0xAARRGGBB row by row: taken again until shown(pixels) says the expected
// frame has reached the display, or two minutes have passed (the last one then).
std::vector<unsigned> test_screenshot(HWND__* window, int width, int height,
                                      const std::function<bool(const std::vector<unsigned>&)>& shown);

struct IDirect3D9;
struct IDirect3DDevice9;

// A Direct3D device of a test's own: a window whose back buffer is width x
// height and a hardware device on it. Device stays null when a step fails.
struct TestDevice
{
    HWND__* Window = nullptr;
    IDirect3D9* D3d = nullptr;
    IDirect3DDevice9* Device = nullptr;

    void Create(int width, int height);
    void Release();
};

// Writes pixels 0xAARRGGBB, rows top down, as a BMP file: a test's artefact.
void test_write_bmp(const std::string& path, const unsigned* pixels, int width, int height);

// Loads settings with no_rsx on or off, so that the RSX makes no Direct3D call
// on a stand-in device (or does, on a real one).
void test_set_no_rsx(bool on);

// Expects the statement to end the process with status 1, its error output
// (a fatal error's report) containing the regex. Like gtest's death tests, the
// test program runs again as a child up to this case; unlike them, a child that
// Wine fails to start under load is started again, and every failure is
// reported rather than lost in the captured error output.
#define EXPECT_FATAL(statement, regex) \
    switch (0) \
    case 0: \
    default: \
        if (TestFatalRole tessaly_role = test_fatal_role(); tessaly_role == TestFatalRole::Run) { \
            test_stdout_to_stderr(); \
            try { \
                statement; \
            } catch (...) { \
            } \
            test_fatal_lived(); \
        } else if (tessaly_role == TestFatalRole::Skip) { \
        } else \
            EXPECT_TRUE(test_fatal_run_child(#statement, regex))

enum class TestFatalRole { Spawn, Run, Skip };

// In the test program: Spawn. In a child: Run for the case it was started for,
// Skip for the others.
TestFatalRole test_fatal_role();
// The child's statement came back: that case fails.
[[noreturn]] void test_fatal_lived();
::testing::AssertionResult test_fatal_run_child(const char* statement, const std::string& regex);
void test_stdout_to_stderr();
