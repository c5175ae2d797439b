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

// Runs a program of the build directory in the given directory and collects its
// output, with the console's CR LF line ends turned back into LF.
ProcessResult test_run_program(const std::string& program, const std::string& workdir);

struct HWND__;

// How a run with the emulator's window ends: once the window is open and Ready
// says so from the output so far (or after a minute), AtWindow may look at it,
// then it is closed as a user closes it.
struct WindowedRun
{
    std::function<bool(const std::string& output)> Ready;
    std::function<void(HWND__*)> AtWindow;
};
ProcessResult test_run_windowed(const std::string& program, const std::string& workdir, const WindowedRun& run);

// What the screen shows of a window's client area, through GDI, once the last
// presented frame has reached the display; pixels 0xAARRGGBB, row by row.
std::vector<unsigned> test_screenshot(HWND__* window, int width, int height);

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

// A fatal error reports on standard output; death tests read standard error.
#define EXPECT_FATAL(statement, regex) \
    EXPECT_EXIT({ test_stdout_to_stderr(); statement; }, ::testing::ExitedWithCode(1), regex)
void test_stdout_to_stderr();
