// The window procedure and the frame functions on a real window and Direct3D 9
// device, and the frame-rate meter.
#include <windows.h>
#include <d3d9.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "debugger.h"
#include "exit_request.h"
#include "gcm/cursor.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "gcm/render_surface.h"
#include "gcm/video.h"
#include "gui_dbg_lib.h"
#include "gui_lib.h"
#include "ppu/ppu_fixture.h"
#include "ppu/ppu_thread.h"
#include "prx/pad.h"
#include "test_util.h"

static LRESULT CALLBACK test_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return debugger_wnd_proc(window, message, wparam, lparam);
}

static HWND test_window(u32 width, u32 height)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = test_wnd_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TessalyTest";
    // Every test window uses this class name. After the first time the call fails, and the class
    // already registered serves.
    RegisterClassExA(&wc);
    RECT outer = {0, 0, (LONG)width, (LONG)height};
    // The asked size is that of the client area, so the outer rectangle grows by the frame and the
    // title bar.
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA("TessalyTest", "test", WS_OVERLAPPEDWINDOW, 0, 0, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(window, SW_SHOW);
    return window;
}

// Dispatches what is waiting in the thread's queue and stops at WM_QUIT, or returns false when the
// queue is empty. It does not wait for new messages.
static bool quit_posted()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            return true;
        DispatchMessageA(&msg);
    }
    return false;
}

// Records the key codes in order of arrival, so that one string comparison checks both the keys
// and their order.
struct KeyProbe : GuiControl
{
    void OnKeyDown(u32 key, HWND*) override { Keys += std::to_string(key) + " "; }
    std::string Keys;
};

TEST(WindowProc, KeysReachPadExitRequestAndGuiAndOnlyDestroyQuits)
{
    HWND window = test_window(64, 48);
    KeyProbe* probe = new KeyProbe;
    // The window procedure hands keys to this global root, so the probe has to be in place before
    // the first message.
    g_gui_root = probe;
    pad_reset();
    u8 pad[PAD_DATA_SIZE];
    pad_get_data(pad);

    EXPECT_EQ(exit_request_get(), 0);
    SendMessageA(window, WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(exit_request_get(), 1);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(quit_posted());

    SendMessageA(window, WM_KEYDOWN, VK_LEFT, 1);
    pad_get_data(pad);
    EXPECT_EQ(pad[9], 0x80) << "left arrow holds the pad's left button";
    SendMessageA(window, WM_KEYUP, VK_LEFT, 1);
    pad_get_data(pad);
    EXPECT_EQ(pad[9], 0);
    // Bit 30 of lparam says that the key was already down, which is how Windows marks an
    // auto-repeat.
    SendMessageA(window, WM_KEYDOWN, VK_LEFT, 1 | (1 << 30));
    pad_get_data(pad);
    EXPECT_EQ(pad[9], 0) << "an auto-repeat is not a press";
    // 27 is Escape and 37 the left arrow. The second 37 is the auto-repeat: the pad ignores it,
    // but the GUI still gets it. The key release adds nothing.
    EXPECT_EQ(probe->Keys, "27 37 37 ");

    DestroyWindow(window);
    EXPECT_TRUE(quit_posted());
    delete probe;
    g_gui_root = nullptr;
}

struct Probe
{
    int x, y;
    u32 colour;
};

// The window's picture once every probe shows its colour there; each probe
// that still does not is a failure.
static void expect_shown(HWND window, int width, int height, const std::vector<Probe>& probes)
{
    // The lambda tells test_screenshot whether a picture is good enough. Pixels are stored row by
    // row, so (50, 19) in a window 1024 wide is element 19 × 1024 + 50 = 19506.
    std::vector<unsigned> shot = test_screenshot(window, width, height, [&](const std::vector<unsigned>& pixels) {
        for (const Probe& p : probes)
            if (pixels[p.y * width + p.x] != p.colour)
                return false;
        return true;
    });
    // The probes are compared again one by one, so that a failure names each wrong pixel and its
    // colour.
    for (const Probe& p : probes)
        EXPECT_EQ(shot[p.y * width + p.x], p.colour) << p.x << "," << p.y;
}

static D3DSURFACE_DESC describe(IDirect3DSurface9* surface)
{
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    return desc;
}

// A borderless red GUI as the frame's GUI root: what of it a frame copies shows.
static GuiWindow* red_gui_root(u32 width, u32 height)
{
    GuiWindow* root = new GuiWindow(width, height);
    // A border would put another colour at (0, 0), where the tests expect red. The caller deletes
    // the root and clears g_gui_root.
    root->Border = 0;
    root->BackgroundColor = agg::rgba8(255, 0, 0, 255);
    g_gui_root = root;
    return root;
}

TEST(Frame, LiteCopiesTheMeterCornerAndDebuggerTheWholeGui)
{
    HWND window = test_window(1024, 768);
    d3d_init(window, 1024, 768, 1024, 768);
    EXPECT_EQ(describe(g_surface).Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(describe(g_ps3_surface).Width, video_GetWidth());

    GuiWindow* root = red_gui_root(1024, 768);

    // Clear the back buffer to blue first, so that what the frame copies shows.
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    debugger_render_frame_lite(16);
    // The lite frame copies columns 0 to 49 and rows 0 to 19, although the GUI picture is as large
    // as the window. (49, 19) is therefore the last red pixel, and its neighbours to the right and
    // below keep the blue.
    expect_shown(window, 1024, 768, {{0, 0, 0xFFFF0000}, {49, 19, 0xFFFF0000}, {50, 19, 0xFF0000FF}, {49, 20, 0xFF0000FF}});

    // The debugger view shows the picture at a quarter of 1920 x 1080 from (450, 420).
    g_device->SetRenderTarget(0, g_ps3_surface);
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    debugger_render_frame(16);
    // A quarter of 1920 x 1080 is 480 x 270. The probes pin the far edges: column 928 and row 688
    // are the last green ones, while column 929 and row 689 already show the GUI.
    expect_shown(window, 1024, 768,
                 {{0, 0, 0xFFFF0000}, {1023, 767, 0xFFFF0000}, {449, 500, 0xFFFF0000}, {450, 420, 0xFF00FF00},
                  {928, 688, 0xFF00FF00}, {929, 500, 0xFFFF0000}, {700, 689, 0xFFFF0000}});

    // A new video mode resizes the picture and, with it, its depth surface.
    const u8 mode[16] = {4, 0, 0};
    video_Configure(0, mode, 0, 0);
    debugger_render_frame_lite(16);
    // The sizes are read after a frame has run, the point by which the new mode has to be in
    // effect. The globals are read afresh, as a resize may put other surfaces there.
    EXPECT_EQ(describe(g_ps3_surface).Width, 720u);
    EXPECT_EQ(describe(g_ps3_surface).Height, 480u);
    // Direct3D 9 does not draw with a depth surface smaller than the render target, so the two
    // have to be resized together.
    EXPECT_EQ(describe(g_ps3_surface_depth).Width, 720u);
    EXPECT_EQ(describe(g_ps3_surface_depth).Height, 480u);

    d3d_shutdown();
    EXPECT_EQ(g_device, nullptr);
    delete root;
    g_gui_root = nullptr;
    DestroyWindow(window);
    // Destroying the window posts WM_QUIT. Draining it here keeps it out of the queue for later
    // tests.
    quit_posted();
}

// The lite window's GUI picture is only the meter's corner, whatever the
// window's size: the frame draws and copies that much, and nothing else of the
// back buffer changes.
TEST(Frame, LiteGuiPictureIsTheMeterCorner)
{
    HWND window = test_window(320, 200);
    // The last two arguments are the size of the GUI picture, here smaller than the window.
    d3d_init(window, 320, 200, 50, 20);
    EXPECT_EQ(describe(g_surface).Width, 50u);
    EXPECT_EQ(describe(g_surface).Height, 20u);
    // The root stays as large as the window, so drawing it into the 50 x 20 picture has to clip
    // it.
    GuiWindow* root = red_gui_root(320, 200);

    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    debugger_render_frame_lite(16);
    expect_shown(window, 320, 200,
                 {{0, 0, 0xFFFF0000}, {49, 19, 0xFFFF0000}, {50, 19, 0xFF0000FF}, {49, 20, 0xFF0000FF},
                  {319, 199, 0xFF0000FF}});

    d3d_shutdown();
    delete root;
    g_gui_root = nullptr;
    DestroyWindow(window);
    quit_posted();
}

TEST(FpsMeter, AveragesAndRefreshesEvery200Ms)
{
    struct Refresh { int frame; const char* text; };
    // A refresh takes 200 ms off the accumulated time: 13 frames of 16 ms make 208 and leave 8,
    // and 12 more reach exactly 200. The texts fit an average that at each frame takes 0.4 of the
    // new time and 0.6 of the old, starting from 0: a frame of 1000 ms gives 400 ms, or 2.50 per
    // second, and a following 1 ms gives 240.4 ms, or 4.16.
    struct Case { std::vector<double> frames; std::vector<Refresh> refreshes; double left; } cases[] = {
        {std::vector<double>(50, 16.0), {{13, "62.58"}, {25, "62.50"}, {38, "62.50"}, {50, "62.50"}}, 0},
        {{250.0}, {{1, "10.00"}}, 50},
        // After a long frame every following frame refreshes until less than 200 ms is left.
        {{1000, 1, 1, 1, 1, 1}, {{1, "2.50"}, {2, "4.16"}, {3, "6.91"}, {4, "11.47"}, {5, "18.97"}}, 5},
    };
    std::vector<u8> pixels(50 * 20 * 4);
    for (const Case& k : cases) {
        // The meter's running values are globals, so a new meter alone would carry on from the
        // previous case.
        g_fps_accumulated_ms = 0;
        g_fps_average_ms = 0;
        FpsMeter* meter = new FpsMeter;
        EXPECT_STREQ((const char*)meter->Text, "");
        std::vector<std::pair<int, std::string>> seen;
        for (size_t i = 0; i < k.frames.size(); i++) {
            GuiRenderer renderer(pixels.data(), 50, 20, 200);
            renderer.FrameTime = k.frames[i];
            double before = g_fps_accumulated_ms;
            meter->Draw(&renderer);
            // Without a refresh the accumulated time grows by exactly the frame time. Ending lower
            // means 200 was taken off: 192 + 16 should be 208, but 8 is found. The small margin
            // absorbs rounding.
            if (g_fps_accumulated_ms < before + k.frames[i] - 1e-9)
                seen.push_back({(int)i + 1, (const char*)meter->Text});
        }
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // refreshes by the number seen.
        ASSERT_EQ(seen.size(), k.refreshes.size());
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_EQ(seen[i].first, k.refreshes[i].frame);
            EXPECT_EQ(seen[i].second, k.refreshes[i].text) << "frame " << seen[i].first;
        }
        EXPECT_NEAR(g_fps_accumulated_ms, k.left, 1e-9);
        delete meter;
    }
}

class LiteWindow : public PpuTest
{
};

TEST_F(LiteWindow, RunsTheThreadOnceAndTheNextFrameNoticesItsEnd)
{
    using namespace ppu_asm;
    g_syscall_table[TEST_SYSCALL_EXIT].handler = test_sys_exit;
    // Adds one to r3 and makes the exit call. The final branch to itself keeps the guest from
    // running into whatever follows, should the call ever return.
    Code(CODE, {addi(3, 3, 1), li(11, TEST_SYSCALL_EXIT), sc(), b(0)});
    DebuggerLiteWindow* window = new DebuggerLiteWindow(100, 50);
    window->SetThread(Main);
    // Starts from the paused state, so that the check after Run shows that it clears the flag.
    g_paused = 1;
    testing::internal::CaptureStdout();
    window->Run();
    // The second call must not start the program again; r3 would then end above 1.
    window->Run();
    EXPECT_EQ(g_paused, 0);
    // The wait is bounded, so a guest that does not stop fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !window->Stopped; i++)
        thread_sleep(1);
    ASSERT_EQ(window->Stopped, 1);
    EXPECT_EQ(window->Running, 1) << "the stop is noticed by the next frame";

    std::vector<u8> pixels(100 * 50 * 4);
    GuiRenderer renderer(pixels.data(), 100, 50, 400);
    renderer.FrameTime = 16;
    // Drawing stands for the next frame: it sees Stopped, clears Running, pauses, lets go of the
    // guest's thread and logs the end.
    window->DrawTree(&renderer);
    EXPECT_EQ(window->Running, 0);
    EXPECT_EQ(g_paused, 1);
    EXPECT_EQ(Main->thread, nullptr);
    EXPECT_EQ(Main->gpr[3], 1u) << "one run";
    std::string log = testing::internal::GetCapturedStdout();
    RunStats stats = test_run_stats(log);
    ASSERT_TRUE(stats.Found) << log;
    // The three are addi, li and sc; the branch after them is not reached.
    EXPECT_EQ(stats.Count, 3u);
    EXPECT_EQ(stats.Rest, "Program exited normally\n");

    testing::internal::CaptureStdout();
    delete window;
    // Main outlives the window, so a callback left behind would point to a deleted object.
    EXPECT_EQ(Main->on_stop, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the end is logged once";
}

// Closing the window while the guest still runs ends its run; the log says
// so after the run's statistics, and never that the program exited.
TEST_F(LiteWindow, AWindowClosedFirstSaysSo)
{
    using namespace ppu_asm;
    // The branch goes back to the addi, so the guest does not end by itself and r3 counts the
    // rounds.
    Code(CODE, {addi(3, 3, 1), b(-4)});
    DebuggerLiteWindow* window = new DebuggerLiteWindow(100, 50);
    window->SetThread(Main);
    testing::internal::CaptureStdout();
    window->Run();
    // A thousand rounds of two instructions are the 2000 that the statistics are checked for
    // below.
    for (int i = 0; i < 30000 && Main->gpr[3] < 1000; i++)
        thread_sleep(1);
    // Deleting the window ends the run and writes the log, so the captured output is fetched only
    // afterwards.
    delete window;
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Main->thread, nullptr);
    RunStats stats = test_run_stats(log);
    ASSERT_TRUE(stats.Found) << log;
    EXPECT_GE(stats.Count, 2000u);
    EXPECT_EQ(stats.Rest, "Window closed while the program was running\n");
}

class RsxFrame : public PpuTest
{
};

// Packets in a guest command buffer clear the bound picture to a colour and
// flip; the device's picture holds exactly that colour everywhere.
TEST_F(RsxFrame, AClearOfTheDisplayBufferReadsBackExactly)
{
    const u32 colour = 0xFF336699;
    HWND window = test_window(64, 48);
    d3d_init(window, 64, 48, 64, 48);
    // Rounds up to a multiple of 0x100000. Twice the size is allocated so that an aligned 0x100000
    // bytes fit wherever the block starts: 0x310000 becomes 0x400000, and the range ends at
    // 0x500000, inside the block.
    u32 io = (mem_alloc(0x200000) + 0xFFFFF) & ~0xFFFFFu;
    mem_set_attr(io, 0x100000, MEM_ATTR_READ | MEM_ATTR_WRITE);
    ASSERT_EQ(gcm_Init(DATA, 0x10000, 0x100000, io), 0u);
    Rsx* rsx = rsx_Get();
    // Three packets, each a header and one argument; the header holds the argument count from bit
    // 18 up. The colour has to come before the clear that uses it, and the flip comes last.
    const u32 words[] = {1u << 18 | 0x1D90, colour, 1u << 18 | 0x1D94, 0xF0, 1u << 18 | 0xE924, 0};
    for (u32 k = 0; k < 6; k++)
        Put32(io + 0x1000 + 4 * k, words[k]);

    ASSERT_TRUE(SUCCEEDED(g_device->BeginScene()));
    g_device->SetRenderTarget(0, g_ps3_surface);
    // Black first, so the expected colour can only come from the packets.
    g_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    rsx->SetDevice(g_device);
    // Moving PUT behind the last word, to 0x1000 + 24 = 0x1018, releases the packets. The words,
    // the render target and the device therefore have to be ready before it.
    rsx->WriteControlRegister(RSX_CONTROL_PUT, 0x1000 + sizeof(words));
    ASSERT_TRUE(rsx->WaitFlip(30000));
    g_device->EndScene();

    D3DSURFACE_DESC desc = describe(g_ps3_surface);
    IDirect3DSurface9* copy = nullptr;
    // A render target in video memory cannot be locked as it is, so it is copied to a
    // system-memory surface of the same size and format.
    ASSERT_TRUE(SUCCEEDED(g_device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8,
                                                                D3DPOOL_SYSTEMMEM, &copy, nullptr)));
    ASSERT_TRUE(SUCCEEDED(g_device->GetRenderTargetData(g_ps3_surface, copy)));
    D3DLOCKED_RECT locked;
    ASSERT_TRUE(SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)));
    std::vector<u32> pixels(desc.Width * desc.Height);
    // Rows are copied one at a time because Pitch may be larger than width × 4.
    for (u32 y = 0; y < desc.Height; y++)
        memcpy(&pixels[y * desc.Width], (const u8*)locked.pBits + y * locked.Pitch, desc.Width * 4);
    copy->UnlockRect();
    copy->Release();
    test_write_bmp("..\\rsx_clear.bmp", pixels.data(), (int)desc.Width, (int)desc.Height);
    size_t wrong = 0;
    for (u32 p : pixels)
        wrong += p != colour;
    EXPECT_EQ(wrong, 0u) << "first pixel " << std::hex << pixels[0];

    // The device is taken from rsx before either of them goes away; the window it draws to is
    // destroyed last.
    rsx->SetDevice(nullptr);
    delete rsx;
    gcm_Shutdown();
    d3d_shutdown();
    DestroyWindow(window);
}

// The guest's cursor over the displayed buffer, as the lite view draws it:
// opaque texels replace the picture, half-transparent ones blend with it,
// transparent ones leave it; the picture clips it wherever it is placed (the
// guest's positions are signed). A disabled cursor is not drawn; enabled
// again, it shows its last image.
TEST_F(RsxFrame, TheCursorIsDrawnAtItsPosition)
{
    // The display buffer starts at offset 0 and takes 128 × 96 × 4 = 0xC000 bytes, so the image at
    // 0x10000 does not overlap it.
    enum : u32 { W = 128, H = 96, IMAGE = 0x10000 };
    const u32 background = 0xFF204060;
    HWND window = test_window(W, H);
    d3d_init(window, W, H, W, H);
    u32 io = (mem_alloc(0x200000) + 0xFFFFF) & ~0xFFFFFu;
    mem_set_attr(io, 0x100000, MEM_ATTR_READ | MEM_ATTR_WRITE);
    ASSERT_EQ(gcm_Init(DATA, 0x10000, 0x100000, io), 0u);
    Rsx* rsx = rsx_Get();
    // Left half opaque 0xFF102030 with a white first column and row; right
    // half: top rows red at alpha 0x80, the rest transparent white.
    auto texel = [](i32 x, i32 y) {
        // The conditions are tried in order, so the white edge wins over both halves. It shows a
        // position that is off by one pixel, and the white in the fully transparent texels would
        // show if alpha were ignored.
        return x == 0 || y == 0 ? 0xFFFFFFFFu : x < 32 ? 0xFF102030u : y < 32 ? 0x80FF0000u : 0x00FFFFFFu;
    };
    for (u32 y = 0; y < CURSOR_HEIGHT; y++)
        for (u32 x = 0; x < CURSOR_WIDTH; x++)
            Put32(GCM_LOCAL_ADDRESS + IMAGE + 4 * (y * CURSOR_WIDTH + x), texel(x, y));

    rsx->SetDevice(g_device);
    ASSERT_EQ(gcm_SetDisplayBuffer(0, 0, W * 4, W, H), 0u);
    cursor_Init();
    cursor_SetImageOffset(IMAGE);
    cursor_Enable();
    // The texels and the image offset have to be set before this update. Later moves, and enabling
    // again, go without one.
    cursor_Update();
    rsx->EndFrame();
    SurfaceRecord* shown = surface_Find(0, GCM_LOCATION_LOCAL, W * 4, W, H);
    ASSERT_TRUE(shown && shown->surface);

    // What the frame loop does after a flip: the cursor over the displayed buffer.
    auto draw = [&] {
        // These checks are EXPECT because the ASSERT forms return without a value, which a lambda
        // returning pixels does not allow.
        EXPECT_TRUE(SUCCEEDED(g_device->BeginScene()));
        g_device->SetRenderTarget(0, shown->surface);
        // Wipes the cursor of the previous draw, so each picture stands alone.
        g_device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        rsx->DrawFrameBuffer();
        g_device->EndScene();
        std::vector<u32> pixels(W * H);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_TRUE(SUCCEEDED(
            g_device->CreateOffscreenPlainSurface(W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)));
        EXPECT_TRUE(SUCCEEDED(g_device->GetRenderTargetData(shown->surface, copy)));
        D3DLOCKED_RECT locked;
        EXPECT_TRUE(SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)));
        for (u32 y = 0; y < H; y++)
            memcpy(&pixels[y * W], (const u8*)locked.pBits + y * locked.Pitch, W * 4);
        copy->UnlockRect();
        copy->Release();
        return pixels;
    };
    // Each channel: source × alpha + picture × (1 − alpha).
    auto blend = [](u32 src, u32 dst) {
        u32 a = src >> 24, out = 0;
        for (u32 shift = 0; shift < 24; shift += 8) {
            u32 s = src >> shift & 0xFF, d = dst >> shift & 0xFF;
            // Adding 127 rounds to the nearest value. Red 0x80FF0000 over 0xFF204060 gives (255 ×
            // 128 + 32 × 127 + 127) / 255 = 144 for red, and 0x902030 in all; the alpha byte stays
            // 0.
            out |= (s * a + d * (255 - a) + 127) / 255 << shift;
        }
        return out;
    };
    auto close = [](u32 p, u32 q) {
        // Compares the three colour channels only, since blend leaves no alpha, and allows a
        // difference of 2 for the device's rounding.
        for (u32 shift = 0; shift < 24; shift += 8)
            if (abs((int)(p >> shift & 0xFF) - (int)(q >> shift & 0xFF)) > 2)
                return false;
        return true;
    };

    // At (100, 60) only 28 columns and 36 rows of the cursor fit. At (-10, -20) the first visible
    // texel is (10, 20), so the white edge is out of sight.
    struct Place { i32 x, y; const char* what; } places[] = {
        {20, 10, "inside"},
        {100, 60, "cut by the right and bottom edges"},
        {-10, -20, "cut by the left and top edges"},
        {W, 0, "just past the right edge"},
        {0x7FFFFFFF, 0x7FFFFFFF, "far past the bottom right"},
        {INT32_MIN, INT32_MIN, "far past the top left"},
    };
    std::vector<u32> pixels;
    for (const Place& p : places) {
        rsx->SetDevice(g_device);
        cursor_SetPosition((u32)p.x, (u32)p.y);
        rsx->EndFrame();
        pixels = draw();
        if (p.x == 20)
            test_write_bmp("..\\rsx_cursor.bmp", pixels.data(), W, H);
        size_t wrong = 0, first = 0;
        for (i32 y = 0; y < (i32)H; y++)
            for (i32 x = 0; x < (i32)W; x++) {
                // The subtraction needs 64 bits: 0 - INT32_MIN is 2147483648, which does not fit
                // in an i32.
                i64 u = (i64)x - p.x, v = (i64)y - p.y;
                bool inside = u >= 0 && u < CURSOR_WIDTH && v >= 0 && v < CURSOR_HEIGHT;
                u32 expect = inside ? blend(texel((i32)u, (i32)v), background) : background;
                // The right side runs only on a mismatch: it counts every wrong pixel but stores
                // the position of the first alone.
                if (!close(pixels[y * W + x], expect) && !wrong++)
                    first = y * W + x;
            }
        EXPECT_EQ(wrong, 0u) << p.what << ": first at " << first % W << "," << first / W << ": " << std::hex
                             << pixels[first];
    }
    // The last place in the loop was off the picture, so the cursor goes back to (20, 10) for a
    // reference picture.
    rsx->SetDevice(g_device);
    cursor_SetPosition(20, 10);
    rsx->EndFrame();
    pixels = draw();

    rsx->SetDevice(g_device);
    cursor_Disable();
    rsx->EndFrame();
    std::vector<u32> hidden = draw();
    // Nothing is blended here, so each pixel has to equal the background exactly, alpha included.
    EXPECT_EQ(std::count(hidden.begin(), hidden.end(), background), (long)hidden.size()) << "disabled: not drawn";

    rsx->SetDevice(g_device);
    cursor_Enable();
    rsx->EndFrame();
    EXPECT_EQ(draw(), pixels) << "enabled again: the last image, without an update";

    rsx->SetDevice(nullptr);
    // Objects made with the device have to be released while it still exists, hence before
    // d3d_shutdown.
    rsx_ReleaseDeviceObjects();
    delete rsx;
    gcm_Shutdown();
    d3d_shutdown();
    DestroyWindow(window);
}
