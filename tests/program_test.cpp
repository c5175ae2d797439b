// Runs tessaly.exe itself, as a user would, in a directory of its own.
#include <windows.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "elf_fixture.h"
#include "host/thread.h"
#include "main_dev.h"
#include "memory.h"
#include "test_util.h"

static ProcessResult run_in_dir(const std::string& dir, const char* ini)
{
    if (ini)
        test_write_file(dir + "\\tessim.ini", ini);
    return test_run_program("tessaly.exe", dir);
}

// A run in debugger mode, where the guest waits for Run: the window opens and
// is closed at once, as a user would.
static ProcessResult run_unstarted_in_dir(const std::string& dir, const std::string& ini)
{
    test_write_file(dir + "\\tessim.ini", ini + "dbg_mode = 1\n");
    return test_run_windowed("tessaly.exe", dir, WindowedRun());
}

static ProcessResult run_with_ini(const char* name, const char* ini)
{
    return run_in_dir(test_dir(name), ini);
}

TEST(Program, RefusesAMissingOrBrokenConfiguration)
{
    struct Case { const char* name; const char* ini; const char* message; } cases[] = {
        {"no_ini", nullptr, "can't load cfg file tessim.ini\n"},
        {"no_fs_root", "[tessim]\nelf = a.elf\n", "fs_root not found\n"},
        {"no_elf", "[tessim]\nfs_root = root\n", "elf not found\n"},
        {"other_section", "[other]\nfs_root = root\nelf = a.elf\n", "fs_root not found\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_with_ini(c.name, c.ini);
        EXPECT_EQ(r.ExitCode, 1) << c.name;
        EXPECT_NE(r.Output.find(std::string("src/cfg.cpp:")), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find(c.message), std::string::npos) << c.name << ": " << r.Output;
    }
}

TEST(Program, RefusesAPathLongerThanItsBuffer)
{
    std::string ini = "[tessim]\nfs_root = root\nelf = " + std::string(1024, 'e') + "\n";
    ProcessResult r = run_with_ini("long_elf", ini.c_str());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("elf is too long (1024 characters, at most 1023)"), std::string::npos) << r.Output;
}

// The start-up lines for an executable, computed from the file alone: the heap
// lies above the end of the loaded segments and reaches to the end of main memory.
static std::string expected_startup(const std::string& file, const std::string& elf_setting)
{
    std::string bytes = test_read_file(file);
    auto be = [&](size_t at, int width) {
        u64 v = 0;
        for (int i = 0; i < width; i++)
            v = v << 8 | (u8)bytes.at(at + i);
        return v;
    };
    u64 phoff = be(32, 8), phnum = be(56, 2), end = 0;
    for (u64 i = 0; i < phnum; i++) {
        size_t ph = (size_t)(phoff + 56 * i);
        u32 type = (u32)be(ph, 4);
        u64 vaddr = be(ph + 16, 8), filesz = be(ph + 32, 8), memsz = be(ph + 40, 8);
        bool loaded = type == 1 || type == 7 || type == 0x60000001 || type == 0x60000002;
        if (loaded && (filesz || memsz) && vaddr + memsz > end)
            end = vaddr + memsz;
    }
    char text[256];
    snprintf(text, sizeof(text), "Load: %s\nmem_available = %d\nentry = %08x\n", elf_setting.c_str(),
             (int)(0x0FFFFFF0 - (end & ~15ull)), (u32)be(24, 8));
    return text;
}

TEST(Program, LoadsAndLinksAnExecutable)
{
    std::string dir = test_dir("fixture_run");
    test_make_ppu_elf(test_default_imports(), true).Write(dir + "\\game.elf");
    CreateDirectoryA((dir + "\\root").c_str(), nullptr);
    ProcessResult r = run_unstarted_in_dir(dir, "[tessim]\nfs_root = root\nelf = game.elf\n");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::string expected = expected_startup(dir + "\\game.elf", "game.elf");
    EXPECT_EQ(r.Output, expected);
    EXPECT_NE(expected.find("mem_available = 268302320\n"), std::string::npos) << "0x0FFFFFF0 - 0x20800";
    // The TTY sink is made at start-up, whether the guest writes or not.
    EXPECT_TRUE(std::ifstream(dir + "\\print_log").good());
}

// Window sizes that the lite window cannot take end the run before any window
// or surface is made, naming the setting and its value. Before, -100 x -1 got
// as far as the GUI, whose fill wrote past its buffer (an unhandled page
// fault), and a huge size ended in the device's creation with a Direct3D
// message. The smallest and the largest size taken run a program to its end
// and close like any other (the largest once took minutes to close).
TEST(Program, RefusesWindowSizesItCannotShow)
{
    struct Case { const char* width; const char* height; const char* message; } cases[] = {
        {"-100", "-1", "wnd_width = -100 "},
        {"0", "720", "wnd_width = 0 "},
        {"1280", "1", "wnd_height = 1 "},
        {"640", "-480", "wnd_height = -480 "},
        {"8193", "720", "wnd_width = 8193 "},
        {"100000", "100000", "wnd_width = 100000 "},
        {"1280", "0x7fffffff", "wnd_height = 2147483647 "},
        {"50", "20", nullptr},
        {"8192", "8192", nullptr},
    };
    std::string dir = test_dir("window_sizes");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        test_write_file(dir + "\\tessim.ini", std::string("[tessim]\nfs_root = root\nelf = ..\\..\\guest\\hello.elf\n") +
                                                "wnd_width = " + c.width + "\nwnd_height = " + c.height + "\n");
        WindowedRun run;
        run.Ready = [](const std::string& output) { return output.find("Program exited normally\n") != std::string::npos; };
        ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
        if (!c.message) {
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_NE(r.Output.find("Program exited normally\n"), std::string::npos) << r.Output;
            continue;
        }
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        size_t said = r.Output.find(std::string(c.message) + "is not a size the window can take: it must be ");
        EXPECT_NE(said, std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find("src/debugger.cpp:"), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("failed"), std::string::npos) << "no Direct3D call was made: " << r.Output;
    }
}

// The README's run: hello runs at once in the lite window, which stays open until
// it is closed; the frame-rate meter shows in its corner.
TEST(Program, RunsTheKitsHelloInItsWindow)
{
    // Built by the guest kit into the build tree, beside the tests' scratch directory.
    const std::string hello = "..\\guest\\hello.elf";
    ASSERT_NE(test_read_file(hello), "");
    std::string dir = test_dir("hello_run");
    std::string setting = "..\\" + hello;
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = " + setting + "\n");
    CreateDirectoryA((dir + "\\root").c_str(), nullptr);
    auto tty = [&] {
        std::string text = test_read_file(dir + "\\print_log");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    const std::string said = "Hello from a PS3 PPU program.\nComputing a checksum over 100000 squares...\n"
                             "checksum = 0x5403939f\nGoodbye.\n";
    size_t meter_pixels = 0;
    WindowedRun run;
    run.Ready = [](const std::string& output) { return output.find("Program exited normally\n") != std::string::npos; };
    auto drawn = [](const std::vector<unsigned>& pixels) {
        return (size_t)std::count_if(pixels.begin(), pixels.end(), [](unsigned p) { return p != 0xFF000000u; });
    };
    run.AtWindow = [&](HWND__* window) {
        meter_pixels = drawn(test_screenshot(window, 50, 20, [&](const std::vector<unsigned>& pixels) {
            return drawn(pixels) > 500;
        }));
    };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(tty(), said);
    EXPECT_GT(meter_pixels, 500u) << "the meter's corner is drawn";
    std::string startup = expected_startup(hello, setting);
    ASSERT_EQ(r.Output.substr(0, startup.size()), startup) << r.Output;
    RunStats stats = test_run_stats(r.Output.substr(startup.size()));
    ASSERT_TRUE(stats.Found) << r.Output;
    EXPECT_GT(stats.Count, 100000u);
    EXPECT_GE(stats.Seconds, 0);
    EXPECT_EQ(stats.Rest, "Program exited normally\n");
}

static std::string tty_text(const std::string& dir)
{
    std::string text = test_read_file(dir + "\\print_log");
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// GCM from a guest in the lite window: packets through the kit's writer, a
// label the RSX releases, the user, flip and vblank handlers driven by the
// frame loop, the buffer-full callback, and the refusals with their codes.
TEST(Program, RunsTheGcmProgramThroughTheFrameLoop)
{
    std::string dir = test_dir("gcm_run");
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\gcm.elf\n");
    WindowedRun run;
    run.Ready = [](const std::string& output) { return output.find("Program exited normally\n") != std::string::npos; };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("Program exited normally\n"), std::string::npos) << r.Output;
    EXPECT_EQ(tty_text(dir), test_read_file("..\\guest\\expected\\gcm.txt"));
}

// The vblank handler runs at the display's rate, 59.94 a second, from one pace
// whether the guest never flips, the RSX waits for a label, or the guest flips
// every frame. A busy machine delivers fewer, never more: the upper bound
// catches a second source, the lower one only that they come at all. Calls
// less than 2 ms apart are printed, not bounded: a busy machine that holds
// the handler's thread back runs its queued calls one after the other.
TEST(Program, VblanksComeAtTheDisplaysRate)
{
    std::string dir = test_dir("gcm_vblank_run");
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\gcm_vblank.elf\nprintf = 1\n");
    WindowedRun run;
    run.Ready = [](const std::string& output) { return output.find("Program exited normally\n") != std::string::npos; };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("refused"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("did not"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("the RSX waited: yes\n"), std::string::npos) << r.Output;
    for (const char* state : {"no flips", "waiting for a label", "flipping"}) {
        std::string prefix = std::string(state) + ": ";
        size_t at = r.Output.find(prefix);
        ASSERT_NE(at, std::string::npos) << state << ": " << r.Output;
        unsigned count = 0, close = 0;
        ASSERT_EQ(sscanf(r.Output.c_str() + at + prefix.size(), "%u vblanks in a second, %u pairs under 2 ms",
                         &count, &close), 2)
            << r.Output;
        printf("%s: %u vblanks in a second, %u pairs under 2 ms\n", state, count, close);
        EXPECT_GE(count, 1u) << state << ": " << r.Output;
        EXPECT_LE(count, 75u) << state << ": " << r.Output;
    }
}

enum { FLIP_W = 320, FLIP_H = 180, METER_W = 128, METER_H = 24 };

// How many pixels of a 320 x 180 window differ from expected by more than
// tolerance in a channel, the frame-rate meter's top-left corner left out;
// first names the first of them.
static size_t flipped_differences(const std::vector<unsigned>& shot, const std::vector<unsigned>& expected,
                                  int tolerance, size_t* first)
{
    size_t wrong = 0;
    for (int y = 0; y < FLIP_H; y++)
        for (int x = 0; x < FLIP_W; x++) {
            unsigned p = shot[y * FLIP_W + x], q = expected[y * FLIP_W + x];
            bool close = true;
            for (int shift = 0; shift < 24; shift += 8)
                close &= std::abs((int)(p >> shift & 0xFF) - (int)(q >> shift & 0xFF)) <= tolerance;
            if ((x >= METER_W || y >= METER_H) && !close && !wrong++)
                *first = y * FLIP_W + x;
        }
    return wrong;
}

// Runs a kit program that flips until its window closes, in a 320 x 180
// window: once its frames show expected, a later frame is the picture.
static std::vector<unsigned> run_flipping(const std::string& dir, const std::string& settings,
                                          const std::vector<unsigned>& expected, int tolerance, ProcessResult* r)
{
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\n" + settings + "wnd_width = 320\nwnd_height = 180\n");
    std::vector<unsigned> shot;
    WindowedRun run;
    run.AtWindow = [&](HWND__* window) {
        size_t first;
        shot = test_screenshot(window, FLIP_W, FLIP_H, [&](const std::vector<unsigned>& pixels) {
            return flipped_differences(pixels, expected, tolerance, &first) == 0;
        });
    };
    *r = test_run_windowed("tessaly.exe", dir, run);
    return shot;
}

// A guest clears two display buffers through their render surfaces, one with
// viewports and scissors, and keeps flipping to that one: the window shows
// exactly its picture, painted here from the same rectangles. The top-left
// corner holds the frame-rate meter and is not compared.
TEST(Program, ShowsTheFlippedRenderSurface)
{
    enum { W = FLIP_W, H = FLIP_H };
    struct Paint { int l, t, r, b; unsigned colour; } paints[] = {
        {0, 0, W, H, 0xFF0000FF},          // the whole surface
        {20, 40, 120, 100, 0xFFFF0000},    // a viewport
        {250, 120, W, H, 0xFF00FF00},      // a scissor cut at the edge
        {160, 60, 190, 80, 0xFFFF00FF},    // viewport and scissor together
    };
    std::vector<unsigned> expected(W * H);
    for (const Paint& p : paints)
        for (int y = p.t; y < p.b; y++)
            for (int x = p.l; x < p.r; x++)
                expected[y * W + x] = p.colour;

    std::string dir = test_dir("gcm_surface_run");
    ProcessResult r;
    std::vector<unsigned> shot = run_flipping(dir, "elf = ..\\..\\guest\\gcm_surface.elf\n", expected, 0, &r);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_EQ(shot.size(), (size_t)W * H) << r.Output;
    test_write_bmp("..\\gcm_surface.bmp", shot.data(), W, H);
    size_t first = 0;
    EXPECT_EQ(flipped_differences(shot, expected, 0, &first), 0u)
        << "first at " << first % W << "," << first / W << ": " << std::hex << shot[first];
    EXPECT_EQ(tty_text(dir).find("refused"), std::string::npos) << tty_text(dir);
}

// A guest's hardware cursor over the buffer it keeps flipping, with its
// shaders and a texture still bound from a draw outside the picture: the
// window shows the cursor's image, painted here from its description in
// gcm_cursor.c, over the clear colour, and keeps showing it frame after frame.
// Half-transparent texels blend with the picture; a channel may be off by 2.
// The top-left corner holds the frame-rate meter and is not compared.
TEST(Program, ShowsTheGuestsCursorOverTheFlippedBuffer)
{
    enum { W = FLIP_W, H = FLIP_H, CURSOR = 64, AT_X = 200, AT_Y = 60 };
    const unsigned background = 0xFF204060;
    auto texel = [](int u, int v) -> unsigned {
        if (u == 0 || v == 0 || u == CURSOR - 1 || v == CURSOR - 1)
            return 0xFFFFFFFF;
        if (u < 32 && v < 32)
            return (u / 8 + v / 8) % 2 == 0 ? 0xFFFF0000 : 0xFF0000FF;
        if (v < 32)
            return 0x8000FF00;
        return u == v ? 0xFF000000 : 0x00FFFFFF;
    };
    // Source over picture, channel by channel, with the source's alpha.
    auto over = [](unsigned src, unsigned dst) {
        double a = (src >> 24) / 255.0;
        unsigned out = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8)
            out |= (unsigned)std::lround((src >> shift & 0xFF) * a + (dst >> shift & 0xFF) * (1 - a)) << shift;
        return out;
    };
    std::vector<unsigned> expected(W * H, background);
    for (int v = 0; v < CURSOR; v++)
        for (int u = 0; u < CURSOR; u++)
            expected[(AT_Y + v) * W + AT_X + u] = over(texel(u, v), background);
    test_write_bmp("..\\gcm_cursor_reference.bmp", expected.data(), W, H);

    std::string dir = test_dir("gcm_cursor_run");
    ProcessResult r;
    std::vector<unsigned> shot =
        run_flipping(dir, "elf = ..\\..\\guest\\gcm_cursor.elf\nprintf = 1\n", expected, 2, &r);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("refused"), std::string::npos) << r.Output;
    ASSERT_EQ(shot.size(), (size_t)W * H) << r.Output;
    test_write_bmp("..\\gcm_cursor.bmp", shot.data(), W, H);
    size_t first = 0, wrong = flipped_differences(shot, expected, 2, &first);
    EXPECT_EQ(wrong, 0u) << wrong << " pixels differ, the first at " << first % W << "," << first / W << ": "
                         << std::hex << shot[first] << " for " << expected[first];
}

// The 2D engines from a guest: a copy into main memory, an image, an image
// into swizzled layout, an image enlarged through Direct3D and an inline
// image, each read back from guest memory.
TEST(Program, RunsThe2dTransfersOfTheGcmKit)
{
    std::string dir = test_dir("gcm_2d_run");
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\gcm_2d.elf\n");
    WindowedRun run;
    run.Ready = [](const std::string& output) { return output.find("Program exited normally\n") != std::string::npos; };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(tty_text(dir), test_read_file("..\\guest\\expected\\gcm_2d.txt"));
}

TEST(Program, RefusesACommandBufferThatJumpsToItself)
{
    std::string dir = test_dir("gcm_jump_run");
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\gcm_jump.elf\n");
    ProcessResult r = test_run_windowed("tessaly.exe", dir, WindowedRun());
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("src/gcm/rsx.cpp:"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("] jump to itself\n"), std::string::npos) << r.Output;
}

// A guest that initialised GCM and never flips: the frame loop waits for its
// flip without blocking the window, which still closes.
TEST(Program, ClosingTheWindowEndsAGuestThatNeverFlips)
{
    std::string dir = test_dir("gcm_idle_run");
    test_write_file(dir + "\\tessim.ini",
                    "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\gcm_idle.elf\nprintf = 1\n");
    WindowedRun run;
    // The window closes once the guest idles; its TTY text is in the output.
    run.Ready = [](const std::string& output) { return output.find("idle\n") != std::string::npos; };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("did not end"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("idle\n"), std::string::npos) << r.Output;
}

// Closing the window while the guest waits without end, its worker for an
// event and its main thread for the worker, ends the run promptly and cleanly.
TEST(Program, ClosingTheWindowEndsAGuestBlockedInWaits)
{
    std::string dir = test_dir("blocked_run");
    test_write_file(dir + "\\tessim.ini",
                    "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\blocked.elf\nprintf = 1\n");
    Timer closed;
    WindowedRun run;
    // The window closes once both threads have said that they wait (the TTY
    // text is in the output).
    run.Ready = [](const std::string& output) {
        return output.find("worker: waiting\n") != std::string::npos &&
               output.find("main: joining\n") != std::string::npos;
    };
    run.AtWindow = [&](HWND__*) { closed.Restart(); };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    double ms = closed.ElapsedMs();
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // A wait that the close does not end never ends; a busy machine may take
    // many seconds to end the process.
    EXPECT_LT(ms, 60000) << "from closing the window to the end of the process";
    EXPECT_NE(r.Output.find("worker: waiting\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("main: joining\n"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("received"), std::string::npos) << r.Output;
}

// The log's last lines tell how the run ended: the statistics of the main
// thread's last run, then "Program exited normally" only when the guest's
// program ended, and otherwise that the window was closed first, in the lite
// window and in the debugger alike. A close while the RSX waits for a label
// that is never released, and the guest for what lies behind it (a flip, the
// end of the batch for a store of put), ends those waits without it: the
// guest runs no further.
TEST(Program, LogsWhetherTheProgramEndedOrItsWindowWasClosed)
{
    enum { RUN_X = 110, STOP_X = 144, BUTTON_Y = 412 };
    auto click = [](HWND__* window, int x) {
        PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, BUTTON_Y));
        PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(x, BUTTON_Y));
    };
    const char* ended = "Program exited normally\n";
    const char* closed = "Window closed while the program was running\n";
    struct Case
    {
        const char* name;
        const char* elf;
        bool debugger;
        std::vector<int> clicks;
        const char* ready;
        const char* last;
        // Guest text that must not be in the log; the guest's text goes there.
        const char* never = nullptr;
    } cases[] = {
        {"lite_spinning", "spin.elf", false, {}, nullptr, closed},
        {"debugger_ended", "hello.elf", true, {RUN_X}, ended, ended},
        {"debugger_spinning", "spin.elf", true, {RUN_X}, nullptr, closed},
        {"debugger_stopped", "spin.elf", true, {RUN_X, STOP_X}, nullptr, closed},
        {"lite_flip_behind_unreleased_label", "gcm_unreleased.elf", false, {}, "SCENE DONE\n", closed,
         "FLIP RETURNED"},
        {"lite_put_behind_unreleased_label", "gcm_unreleased_put.elf", false, {}, "SCENE DONE\n", closed,
         "PUT RETURNED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = test_dir(std::string("run_end_") + c.name);
        test_write_file(dir + "\\tessim.ini", std::string("[tessim]\nfs_root = root\nelf = ..\\..\\guest\\") +
                                                  c.elf + (c.debugger ? "\ndbg_mode = 1\n" : "\n") +
                                                  (c.never ? "printf = 1\n" : ""));
        WindowedRun run;
        run.AtOpen = [&](HWND__* window) {
            for (int x : c.clicks)
                click(window, x);
        };
        if (c.ready)
            run.Ready = [&](const std::string& output) { return output.find(c.ready) != std::string::npos; };
        ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        size_t at = r.Output.find("instructions: ");
        ASSERT_NE(at, std::string::npos) << r.Output;
        RunStats stats = test_run_stats(r.Output.substr(at));
        ASSERT_TRUE(stats.Found) << r.Output;
        EXPECT_EQ(stats.Rest, c.last) << r.Output;
        if (c.never) {
            EXPECT_EQ(r.Output.find(c.never), std::string::npos) << r.Output;
        }
    }
}

TEST(Program, RefusesAnExecutableItCannotLoad)
{
    std::string dir = test_dir("bad_elf_run");
    TestElf image = test_make_ppu_elf(test_default_imports());
    image.Put64(TestElf::Phdr(1, P_MEMSZ), 0x0FFFFFFF);
    image.Write(dir + "\\broken.elf");
    ProcessResult r = run_in_dir(dir, "[tessim]\nfs_root = root\nelf = broken.elf\n");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("Load: broken.elf\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("broken.elf is not a PS3 PPU executable that can be loaded: program header 1: "
                            "0xfffffff bytes at 0x20000 lie outside guest main memory\n"),
              std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("mem_available"), std::string::npos) << r.Output;

    r = run_with_ini("missing_elf_run", "[tessim]\nfs_root = root\nelf = missing.elf\n");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("src/elf.cpp:"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("Can't open missing.elf: there is no such file\n"), std::string::npos) << r.Output;
}

// A running emulator keeps its executable open, unshared, until its window
// closes: a second run on the same file says that it is in use.
TEST(Program, AnExecutableInUseIsNamedSo)
{
    std::string first = test_dir("in_use_first"), second = test_dir("in_use_second");
    std::string elf = first + "\\game.elf";
    test_write_file(elf, test_read_file("..\\guest\\hello.elf"));
    test_write_file(first + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = game.elf\n");
    test_write_file(second + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = " + elf + "\n");
    ProcessResult busy = {-1, ""};
    WindowedRun run;
    run.Ready = [](const std::string& output) { return output.find("entry = ") != std::string::npos; };
    run.AtWindow = [&](HWND__*) { busy = test_run_program("tessaly.exe", second); };
    ProcessResult r = test_run_windowed("tessaly.exe", first, run);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(busy.ExitCode, 1) << busy.Output;
    EXPECT_NE(busy.Output.find("Can't open " + elf + ": it is in use by another program\n"), std::string::npos)
        << busy.Output;
}

TEST(MainDev, SwapSelftestReversesEachValue)
{
    u32 a = 0x11223344;
    u64 b = 0x0102030405060708ull;
    u16 c = 0xA1B2;
    main_swap_selftest(&a, &b, &c);
    EXPECT_EQ(a, 0x44332211u);
    EXPECT_EQ(b, 0x0807060504030201ull);
    EXPECT_EQ(c, 0xB2A1);
}

TEST(MainDev, ExtractFileCopiesTheRange)
{
    std::string dir = test_dir("extract");
    test_write_file(dir + "\\src.bin", "0123456789");
    EXPECT_TRUE(main_extract_file((dir + "\\src.bin").c_str(), 3, 4, (dir + "\\dst.bin").c_str()));
    EXPECT_EQ(test_read_file(dir + "\\dst.bin"), "3456");
    EXPECT_FALSE(main_extract_file((dir + "\\missing.bin").c_str(), 0, 4, (dir + "\\out.bin").c_str()));
}

TEST(MainDev, DisasmSelftestStaysInsideMainMemory)
{
    mem_init();
    main_disasm_selftest(0x10000);
    EXPECT_FATAL(main_disasm_selftest(0x0FFFFF00), "0fffff00 is not guest main memory");
    mem_shutdown();
}
