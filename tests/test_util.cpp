#include "test_util.h"
#include <windows.h>
#include <d3d9.h>
#include <io.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include "cfg.h"

static void test_remove_tree(const std::string& dir)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                test_remove_tree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

std::string test_dir(const std::string& name)
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    std::string dir = std::string(cwd) + "\\" + name;
    test_remove_tree(dir);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void test_write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void test_write_bmp(const std::string& path, const unsigned* pixels, int width, int height)
{
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + width * height * 4;
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(&file, sizeof(file), 1, f);
    fwrite(&info, sizeof(info), 1, f);
    fwrite(pixels, 4, (size_t)width * height, f);
    fclose(f);
}

void test_set_no_rsx(bool on)
{
    // Test programs run side by side in one directory: each writes its own file.
    std::string dir = test_dir("no_rsx_settings_" + std::to_string(GetCurrentProcessId()));
    std::string path = dir + "\\tessim.ini";
    test_write_file(path, std::string("[tessim]\nfs_root = r\nelf = e\nno_rsx = ") + (on ? "1" : "0") + "\n");
    cfg_load(path.c_str());
    test_remove_tree(dir);
}

std::string test_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PipeReader
{
    HANDLE Pipe;
    std::string Text;
    CRITICAL_SECTION Lock;

    std::string Snapshot()
    {
        EnterCriticalSection(&Lock);
        std::string text = Text;
        LeaveCriticalSection(&Lock);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
};

static DWORD WINAPI test_read_pipe(void* arg)
{
    PipeReader* reader = (PipeReader*)arg;
    char buffer[4096];
    DWORD got;
    while (ReadFile(reader->Pipe, buffer, sizeof(buffer), &got, nullptr) && got) {
        EnterCriticalSection(&reader->Lock);
        reader->Text.append(buffer, got);
        LeaveCriticalSection(&reader->Lock);
    }
    return 0;
}

// The waits only catch a program that hangs: a busy machine may take a minute
// to start the emulator or to end it.
enum { TEST_WINDOW_WAIT_MS = 180000, TEST_EXIT_WAIT_MS = 120000, TEST_POLL_MS = 100 };

struct WindowSearch
{
    DWORD Process;
    HWND Found;
};

static BOOL CALLBACK test_match_window(HWND window, LPARAM arg)
{
    WindowSearch* search = (WindowSearch*)arg;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[32], title[32];
    if (owner != search->Process || !GetClassNameA(window, name, sizeof(name)) || strcmp(name, "D3D") ||
        !GetWindowTextA(window, title, sizeof(title)) || strcmp(title, "Tessaly 0.0.1"))
        return TRUE;
    search->Found = window;
    return FALSE;
}

// The emulator's window of this process only: other runs on the same machine
// share Wine's desktop, and closing their window would end the wrong run.
static HWND test_find_window(HANDLE process)
{
    WindowSearch search = {GetProcessId(process), nullptr};
    EnumWindows(test_match_window, (LPARAM)&search);
    return search.Found;
}

// Closes the emulator's window once it is open and the caller is ready, or ends
// the program when that never happens.
static void test_close_window(HANDLE process, const WindowedRun& run, PipeReader* reader, ProcessResult* result)
{
    HWND window = nullptr;
    bool opened = false;
    bool ready = false;
    for (int waited = 0; waited < TEST_WINDOW_WAIT_MS; waited += TEST_POLL_MS) {
        if (WaitForSingleObject(process, TEST_POLL_MS) == WAIT_OBJECT_0)
            return;
        window = test_find_window(process);
        if (window && !opened && run.AtOpen)
            run.AtOpen(window);
        opened = opened || window;
        ready = window && (!run.Ready || run.Ready(reader->Snapshot()));
        if (ready)
            break;
    }
    // A run closed only because the wait ran out has not shown what the test waits for.
    if (window && !ready)
        ADD_FAILURE() << "the output did not show what the test waits for within " << TEST_WINDOW_WAIT_MS / 1000
                      << " s; the window was closed all the same";
    if (window && run.AtWindow)
        run.AtWindow(window);
    if (window)
        PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, TEST_EXIT_WAIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(process, 99);
        result->Output = window ? "the program did not end when its window was closed\n"
                                : "the program opened no window\n";
    }
}

// Under load Wine now and then fails to start a process: that says nothing about
// the program, so it is started again, with a note, a few times.
enum : DWORD { TEST_START_TRIES = 5, TEST_START_RETRY_MS = 500 };

static BOOL test_create_process(const char* exe, std::string cmdline, const char* workdir, STARTUPINFOA* si,
                                PROCESS_INFORMATION* pi)
{
    for (DWORD tries = 1;; tries++) {
        if (CreateProcessA(exe, &cmdline[0], nullptr, nullptr, TRUE, 0, nullptr, workdir, si, pi))
            return TRUE;
        DWORD error = GetLastError();
        if (tries == TEST_START_TRIES) {
            SetLastError(error);
            return FALSE;
        }
        printf("note: cannot start %s (error %lu); starting it again\n", exe, error);
        fflush(stdout);
        Sleep(TEST_START_RETRY_MS * tries);
    }
}

enum { TEST_DESKTOP_WAIT_MS = 120000 };

// Wine's desktop process may still be starting on a busy machine, and a program
// started before it answers gets no graphics driver: its Direct3D fails. Waits
// until the desktop window belongs to another process and answers.
static void test_wait_for_desktop()
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < TEST_DESKTOP_WAIT_MS; Sleep(TEST_POLL_MS)) {
        HWND desktop = GetDesktopWindow();
        DWORD owner = 0;
        DWORD_PTR answer;
        if (desktop && GetWindowThreadProcessId(desktop, &owner) && owner != GetCurrentProcessId() &&
            SendMessageTimeoutA(desktop, WM_NULL, 0, 0, SMTO_NORMAL, TEST_DESKTOP_WAIT_MS, &answer))
            return;
    }
}

// The emulator's message when its Direct3D could not be made.
static const char TEST_DIRECT3D_FAILED[] = "Direct3DCreate9(D3D_SDK_VERSION) failed";

static ProcessResult test_run_once(const std::string& program, const std::string& workdir,
                                   const WindowedRun* windowed)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string path = exe;
    path = path.substr(0, path.find_last_of("\\/") + 1) + program;

    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE read_end, write_end;
    CreatePipe(&read_end, &write_end, &sa, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmdline = "\"" + path + "\"";
    ProcessResult result = {-1, ""};
    if (!test_create_process(path.c_str(), cmdline, workdir.c_str(), &si, &pi)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        result.Output = "cannot start " + path;
        return result;
    }
    CloseHandle(write_end);
    PipeReader reader;
    reader.Pipe = read_end;
    InitializeCriticalSection(&reader.Lock);
    HANDLE reading = CreateThread(nullptr, 0, test_read_pipe, &reader, 0, nullptr);
    ProcessResult closing = {-1, ""};
    if (windowed)
        test_close_window(pi.hProcess, *windowed, &reader, &closing);
    WaitForSingleObject(pi.hProcess, INFINITE);
    WaitForSingleObject(reading, INFINITE);
    CloseHandle(reading);
    CloseHandle(read_end);
    DeleteCriticalSection(&reader.Lock);
    DWORD code;
    GetExitCodeProcess(pi.hProcess, &code);
    result.ExitCode = (int)code;
    result.Output = reader.Text + closing.Output;
    // Standard output is in text mode: give the text back as the program wrote it.
    result.Output.erase(std::remove(result.Output.begin(), result.Output.end(), '\r'), result.Output.end());
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

static ProcessResult test_run(const std::string& program, const std::string& workdir, const WindowedRun* windowed)
{
    if (windowed)
        test_wait_for_desktop();
    ProcessResult result = test_run_once(program, workdir, windowed);
    // Should Wine's desktop still have come too late, the run says nothing about the program.
    if (windowed && result.ExitCode == 1 && result.Output.find(TEST_DIRECT3D_FAILED) != std::string::npos) {
        printf("note: %s could not create Direct3D (Wine's desktop started late?); starting it again\n",
               program.c_str());
        fflush(stdout);
        test_wait_for_desktop();
        result = test_run_once(program, workdir, windowed);
    }
    return result;
}

ProcessResult test_run_program(const std::string& program, const std::string& workdir)
{
    return test_run(program, workdir, nullptr);
}

RunStats test_run_stats(const std::string& text)
{
    RunStats stats = {false, 0, -1, ""};
    double rate = -1;
    int used = 0;
    stats.Found = sscanf(text.c_str(), "instructions: %llu\ntime: %lf\ninstructions per second = %lf\n%n",
                         &stats.Count, &stats.Seconds, &rate, &used) == 3;
    if (stats.Found)
        stats.Rest = text.substr(used);
    return stats;
}

ProcessResult test_run_windowed(const std::string& program, const std::string& workdir, const WindowedRun& run)
{
    return test_run(program, workdir, &run);
}

void TestDevice::Create(int width, int height)
{
    Window = CreateWindowA("STATIC", "test device", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    D3d = Window ? Direct3DCreate9(D3D_SDK_VERSION) : nullptr;
    if (!D3d)
        return;
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.hDeviceWindow = Window;
    if (D3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                          &Device) != D3D_OK)
        Device = nullptr;
}

void TestDevice::Release()
{
    if (Device)
        Device->Release();
    if (D3d)
        D3d->Release();
    if (Window)
        DestroyWindow(Window);
    *this = TestDevice();
}

static std::vector<unsigned> test_screenshot_now(HWND window, int width, int height)
{
    std::vector<unsigned> pixels(width * height);
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    GetDIBits(memory, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (unsigned& p : pixels)
        p |= 0xFF000000u;
    return pixels;
}

enum { TEST_SHOWN_WAIT_MS = 120000 };

std::vector<unsigned> test_screenshot(HWND window, int width, int height,
                                      const std::function<bool(const std::vector<unsigned>&)>& shown)
{
    std::vector<unsigned> pixels = test_screenshot_now(window, width, height);
    for (DWORD start = GetTickCount(); !shown(pixels) && GetTickCount() - start < TEST_SHOWN_WAIT_MS && IsWindow(window);) {
        Sleep(TEST_POLL_MS);
        pixels = test_screenshot_now(window, width, height);
    }
    return pixels;
}

void test_stdout_to_stderr()
{
    fflush(stdout);
    _dup2(_fileno(stderr), _fileno(stdout));
}

// Death-test children: the case a child runs, by its place among the test's
// EXPECT_FATAL cases, and the status a child ends with when it does not die.
static const char TEST_FATAL_CASE_VAR[] = "TESSALY_FATAL_CASE";
enum : DWORD { TEST_FATAL_LIVED = 2, TEST_FATAL_NOT_REACHED = 3 };
// Under load a child of Wine's now and then dies in its DLLs' start-up, before
// main: that says nothing about the case either.
enum : DWORD { TEST_STATUS_DLL_INIT_FAILED = 0xC0000142 };

static int g_fatal_child_case = -1;
static int g_fatal_cases_seen;
static bool g_fatal_case_reached;

// Counts the cases of each test from zero; a child that ends its test without
// reaching its case reports that instead of a test status the parent could
// mistake for the fatal exit.
class FatalCaseCounter : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { g_fatal_cases_seen = 0; }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (g_fatal_child_case < 0 || g_fatal_case_reached)
            return;
        fprintf(stderr, "the test ended before its EXPECT_FATAL case %d\n", g_fatal_child_case);
        fflush(stderr);
        _exit(TEST_FATAL_NOT_REACHED);
    }
};

static const bool g_fatal_counter_added = [] {
    char text[16];
    DWORD n = GetEnvironmentVariableA(TEST_FATAL_CASE_VAR, text, sizeof(text));
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    if (n > 0 && n < sizeof(text)) {
        g_fatal_child_case = atoi(text);
        // The parent reports the case; the child's own progress lines would only repeat the test's name.
        delete listeners.Release(listeners.default_result_printer());
    }
    listeners.Append(new FatalCaseCounter);
    return true;
}();

TestFatalRole test_fatal_role()
{
    int index = g_fatal_cases_seen++;
    if (g_fatal_child_case < 0)
        return TestFatalRole::Spawn;
    if (index != g_fatal_child_case)
        return TestFatalRole::Skip;
    g_fatal_case_reached = true;
    return TestFatalRole::Run;
}

void test_fatal_lived()
{
    fprintf(stderr, "the statement came back without ending the process\n");
    fflush(stderr);
    _exit(TEST_FATAL_LIVED);
}

// Runs the current test again as a child, up to case index, where the test
// program started; its standard error goes to a file, its standard output to ours. Sets status and output, or
// returns false with the reason in output when the child could not be started.
static bool test_fatal_start(int index, DWORD* status, std::string* output)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string cmdline = std::string(GetCommandLineA()) + " --gtest_filter=" + info->test_suite_name() + "." +
                          info->name();
    char exe[MAX_PATH], dir[MAX_PATH], path[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    GetTempPathA(sizeof(dir), dir);
    if (!GetTempFileNameA(dir, "tft", 0, path)) {
        *output = "cannot make a file for the child's error output in " + std::string(dir);
        return false;
    }
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE err = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err == INVALID_HANDLE_VALUE) {
        *output = "cannot open " + std::string(path);
        DeleteFileA(path);
        return false;
    }
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    fflush(stdout);
    SetEnvironmentVariableA(TEST_FATAL_CASE_VAR, std::to_string(index).c_str());
    const char* workdir = ::testing::UnitTest::GetInstance()->original_working_dir();
    BOOL started = test_create_process(exe, cmdline, workdir, &si, &pi);
    DWORD error = GetLastError();
    SetEnvironmentVariableA(TEST_FATAL_CASE_VAR, nullptr);
    CloseHandle(err);
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        *output = test_read_file(path);
        // The child's standard error is in text mode: give the text back as it was written.
        for (size_t at; (at = output->find("\r\n")) != std::string::npos;)
            output->erase(at, 1);
    } else {
        *output = "cannot start " + std::string(exe) + ": error " + std::to_string(error) + ", " +
                  std::to_string(TEST_START_TRIES) + " times";
    }
    DeleteFileA(path);
    return started;
}

::testing::AssertionResult test_fatal_run_child(const char* statement, const std::string& regex)
{
    int index = g_fatal_cases_seen - 1;
    DWORD status = 0;
    std::string output;
    for (DWORD tries = 1;; tries++) {
        if (!test_fatal_start(index, &status, &output))
            return ::testing::AssertionFailure() << statement << "\n    " << output;
        if (status != TEST_STATUS_DLL_INIT_FAILED)
            break;
        if (tries == TEST_START_TRIES)
            return ::testing::AssertionFailure() << statement << "\n    the child died starting (status 0xc0000142), "
                                                 << tries << " times";
        printf("note: the child died starting (status 0xc0000142); starting it again\n");
        fflush(stdout);
        Sleep(TEST_START_RETRY_MS * tries);
    }
    ::testing::Matcher<const std::string&> matcher = ::testing::ContainsRegex(regex);
    if (status == 1 && matcher.Matches(output))
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << statement << "\n    ";
    if (status == 1)
        failure << "ended with status 1, but its error output does not contain \"" << regex << "\"";
    else
        failure << "ended with status " << (status > 0xFF ? "0x" : "") << std::hex << status << std::dec << ", not 1";
    return failure << "\n    Its error output:\n" << output;
}
