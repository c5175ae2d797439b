#include <windows.h>
#include <d3d9.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include "debugger.h"
#include "cfg.h"
#include "exit_request.h"
#include "gcm/rsx.h"
#include "gcm/rsx_methods.h"
#include "gcm/video.h"
#include "gui_dbg_lib.h"
#include "gui_lib.h"
#include "host/d3d.h"
#include "log.h"
#include "memtrack.h"
#include "ppu/ppu_thread.h"
#include "prx/pad.h"

PpuContext* g_main_thread;
u32 g_image_end;
u32 g_image_start;
double g_last_frame_ms;
Timer g_frame_timer;
GuiControl* g_gui_root;
u32 g_wnd_width;
u32 g_wnd_height;
u32 g_gui_width;
u32 g_gui_height;
IDirect3DSurface9* g_ps3_surface_depth;
IDirect3DSurface9* g_target_depth;
IDirect3DSurface9* g_target;
IDirect3DSurface9* g_ps3_surface;
IDirect3DSurface9* g_surface;
IDirect3DDevice9* g_device;
IDirect3D9* g_d3d;
u8 g_paused = 1;

enum : u32
{
    DEBUGGER_WIDTH = 1024,
    DEBUGGER_HEIGHT = 768,
    WINDOW_LEFT = 100,
    WINDOW_TOP = 100,
    // The lite view shows only the frame-rate meter's corner of the GUI.
    METER_CORNER_WIDTH = 50,
    METER_CORNER_HEIGHT = 20,
    // Where the debugger view shows the emulated picture at a quarter of its size.
    PICTURE_LEFT = 450,
    PICTURE_TOP = 420,
    // How long a frame waits for the guest's flip before it looks at the window's messages.
    FLIP_WAIT_SLICE_MS = 16,
    // The largest client side the lite window takes: the device's back buffer
    // has that size.
    WND_SIZE_MAX = 8192,
    // Frames while no guest picture can change (the guest is paused, has ended
    // or draws nothing): the GUI still follows input at once, and the frame-rate
    // meter needs no more. Each frame costs Direct3D's threads far more than the
    // loop itself, so these are few.
    IDLE_FRAME_MS = 1000,
};

// Frames follow the vblank of the video-out's refresh rate, 59.94 Hz.
static const double VBLANK_MS = 1000.0 / 59.94;

// The window whose frame loop runs, for wake-ups from other threads.
static std::atomic<HWND> g_window;

static const char* WINDOW_CLASS = "D3D";
static const char* WINDOW_TITLE = "Tessaly 0.0.1";

void d3d_check_multisample()
{
    g_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, FALSE, D3DMULTISAMPLE_2_SAMPLES,
                                      nullptr);
}

static D3DSURFACE_DESC d3d_back_buffer_desc()
{
    D3DSURFACE_DESC desc;
    g_target->GetDesc(&desc);
    return desc;
}

// The emulated picture and its depth surface, both at the video-out size.
static HRESULT d3d_create_ps3_surface()
{
    D3DSURFACE_DESC back = d3d_back_buffer_desc();
    return g_device->CreateRenderTarget(video_GetWidth(), video_GetHeight(), D3DFMT_A8R8G8B8,
                                                  back.MultiSampleType, back.MultiSampleQuality, FALSE,
                                                  &g_ps3_surface, nullptr);
}

static HRESULT d3d_create_ps3_depth()
{
    D3DSURFACE_DESC back = d3d_back_buffer_desc();
    return g_device->CreateDepthStencilSurface(video_GetWidth(), video_GetHeight(), D3DFMT_D16,
                                                         back.MultiSampleType, back.MultiSampleQuality, TRUE,
                                                         &g_ps3_surface_depth, nullptr);
}

template <class T> static void d3d_release(T** object)
{
    if (*object)
        (*object)->Release();
    *object = nullptr;
}

void d3d_shutdown()
{
    d3d_release(&g_ps3_surface_depth);
    d3d_release(&g_ps3_surface);
    d3d_release(&g_target_depth);
    d3d_release(&g_target);
    d3d_release(&g_surface);
    d3d_release(&g_device);
    d3d_release(&g_d3d);
}

// Without a device there is nothing to show: a failed step ends the program
// naming the call and its result, rather than closing with status 0 and no word.
void d3d_init(HWND window, u32 width, u32 height, u32 gui_width, u32 gui_height)
{
    g_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // Under Wine this happens on a desktop without a graphics driver: the
    // session's desktop was started by a program without a display, or had not
    // started yet when this program did (a busy machine).
    if (!g_d3d)
        FATAL("Direct3DCreate9(D3D_SDK_VERSION) failed: no Direct3D 9 here. Check that the program runs on a "
              "display with OpenGL; under Wine also that DISPLAY names a running X server and that no other "
              "program of the same Wine prefix runs without a display or on a display that has gone, as "
              "Wine's desktop then has no graphics for any program of the prefix (end them, e.g. with "
              "wineserver -k, and start again). On a busy machine Wine's desktop may also not have started "
              "in time for this program: start it again\n");
    g_wnd_width = width;
    g_wnd_height = height;
    g_gui_width = gui_width;
    g_gui_height = gui_height;
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = width;
    params.BackBufferHeight = height;
    params.BackBufferFormat = D3DFMT_A8R8G8B8;
    params.BackBufferCount = 1;
    params.MultiSampleType = D3DMULTISAMPLE_NONE;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = window;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D16;
    params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    params.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    d3d_check_multisample();

    d3d_check(g_d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &g_device),
              "g_d3d->CreateDevice()");
    d3d_check(g_device->CreateOffscreenPlainSurface(gui_width, gui_height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &g_surface, nullptr),
              "g_device->CreateOffscreenPlainSurface()");
    d3d_check(g_device->GetRenderTarget(0, &g_target), "g_device->GetRenderTarget(0, &g_target)");
    d3d_check(g_device->GetDepthStencilSurface(&g_target_depth), "g_device->GetDepthStencilSurface(&g_target_depth)");
    d3d_check(d3d_create_ps3_surface(), "g_device->CreateRenderTarget()");
    d3d_check(d3d_create_ps3_depth(), "g_device->CreateDepthStencilSurface()");
    g_device->SetRenderState(D3DRS_LIGHTING, FALSE);
    g_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Draws the GUI tree into the system-memory surface; skipped when it cannot be locked.
static void debugger_draw_gui(double ms)
{
    D3DLOCKED_RECT locked;
    if (FAILED(g_surface->LockRect(&locked, nullptr, 0)))
        return;
    GuiRenderer renderer(locked.pBits, g_gui_width, g_gui_height, locked.Pitch);
    renderer.FrameTime = ms;
    if (g_gui_root)
        g_gui_root->DrawTree(&renderer);
    g_surface->UnlockRect();
}

// A new video mode resizes the emulated picture; its depth surface follows, as
// Direct3D refuses a depth surface smaller than its render target.
static void debugger_follow_video_mode()
{
    if (!video_TakeConfigured())
        return;
    d3d_release(&g_ps3_surface);
    if (FAILED(d3d_create_ps3_surface()))
        FATAL("CreateRenderTarget() failed\n");
    d3d_release(&g_ps3_surface_depth);
    if (FAILED(d3d_create_ps3_depth()))
        FATAL("CreateDepthStencilSurface() failed\n");
}

static void debugger_bind_ps3_surface()
{
    d3d_check(g_device->SetRenderTarget(0, g_ps3_surface), "g_device->SetRenderTarget(0, g_ps3_surface)");
    d3d_check(g_device->SetDepthStencilSurface(g_ps3_surface_depth),
              "g_device->SetDepthStencilSurface(g_ps3_surface_depth)");
}

static void debugger_bind_target()
{
    d3d_check(g_device->SetRenderTarget(0, g_target), "g_device->SetRenderTarget(0, g_target)");
    d3d_check(g_device->SetDepthStencilSurface(g_target_depth), "g_device->SetDepthStencilSurface(g_target_depth)");
}

// Lends the device to the RSX and waits for the guest's flip. The window stays
// responsive meanwhile: its messages are handled between slices of the wait,
// and a quit ends the wait (the message loop then sees it again). Each slice
// ends when the next vblank is due, which runs then unless another source sent it.
// False when the wait ended without a flip (a quit, a pause).
static bool debugger_wait_flip(Rsx* rsx)
{
    rsx->SetDevice(g_device);
    for (;;) {
        double slice = std::min((double)FLIP_WAIT_SLICE_MS, rsx_VBlank());
        if (rsx->WaitFlip((u32)std::max(1.0, std::ceil(slice))))
            return true;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage((int)msg.wParam);
                rsx->EndFrame();
                return false;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (g_paused) {
            rsx->EndFrame();
            return false;
        }
    }
}

// After a presented frame: the flip is shown if the frame took one, and the
// vblank runs if its period has begun (a frame that waited for the flip ran it
// already). A wait that the close ended took no flip: a guest waiting for one
// must not go on.
static void debugger_frame_shown(bool flipped)
{
    if (flipped)
        rsx_FlipShown();
    rsx_VBlank();
}

void debugger_render_frame(double ms)
{
    if (!g_device || !g_surface)
        return;
    debugger_draw_gui(ms);
    debugger_follow_video_mode();
    Rsx* rsx = rsx_Get();
    bool flipped = false;
    if (SUCCEEDED(g_device->BeginScene())) {
        debugger_bind_ps3_surface();
        if (rsx && !g_paused)
            flipped = debugger_wait_flip(rsx);
        debugger_bind_target();
        IDirect3DSurface9* back_buffer = nullptr;
        if (SUCCEEDED(g_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_buffer)) && back_buffer) {
            g_device->UpdateSurface(g_surface, nullptr, back_buffer, nullptr);
            RECT picture = {PICTURE_LEFT, PICTURE_TOP, (LONG)(PICTURE_LEFT - 1 + video_GetWidth() / 4),
                            (LONG)(PICTURE_TOP - 1 + video_GetHeight() / 4)};
            if (FAILED(g_device->StretchRect(g_ps3_surface, nullptr, back_buffer, &picture, D3DTEXF_NONE)))
                FATAL("StretchRect() failed\n");
            back_buffer->Release();
        }
        g_device->EndScene();
    }
    g_device->Present(nullptr, nullptr, nullptr, nullptr);
    if (rsx && !g_paused)
        debugger_frame_shown(flipped);
}

void debugger_render_frame_lite(double ms)
{
    if (!g_device || !g_surface)
        return;
    debugger_follow_video_mode();
    Rsx* rsx = rsx_Get();
    bool flipped = false;
    if (SUCCEEDED(g_device->BeginScene())) {
        debugger_bind_ps3_surface();
        if (rsx && !g_paused) {
            flipped = debugger_wait_flip(rsx);
            rsx->DrawFrameBuffer();
        }
        debugger_bind_target();
        IDirect3DSurface9* BackBuffer = nullptr;
        if (SUCCEEDED(g_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &BackBuffer)) && BackBuffer) {
            if (rsx)
                rsx->CopyFrameBuffer(BackBuffer);
            debugger_draw_gui(ms);
            RECT DstRect = {0, 0, METER_CORNER_WIDTH, METER_CORNER_HEIGHT};
            d3d_check(g_device->UpdateSurface(g_surface, &DstRect, BackBuffer, NULL),
                      "g_device->UpdateSurface(g_surface, &DstRect, BackBuffer, NULL);");
            BackBuffer->Release();
        }
        g_device->EndScene();
    }
    g_device->Present(nullptr, nullptr, nullptr, nullptr);
    if (rsx && !g_paused)
        debugger_frame_shown(flipped);
}

long long debugger_wnd_proc(HWND window, u32 message, u64 wparam, i64 lparam)
{
    if (message == WM_KEYDOWN) {
        pad_key_down((u32)wparam, (lparam >> 30) & 1);
        if (wparam == VK_ESCAPE)
            exit_request_set();
    } else if (message == WM_KEYUP) {
        pad_key_up((u32)wparam);
    }
    // Closing the window always ends the loop, whatever the GUI answers.
    if (g_gui_root && g_gui_root->Dispatch({message, (u32)wparam, (i32)lparam}, &window) && message != WM_DESTROY)
        return 0;
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        TextOutA(dc, 0, 0, "Hello, Windows!", 15);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wparam, lparam);
    }
}

void debugger_wake()
{
    if (HWND window = g_window.load())
        PostMessageA(window, WM_NULL, 0, 0);
}

static LRESULT CALLBACK debugger_wnd_proc_entry(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return debugger_wnd_proc(window, message, wparam, lparam);
}

// The code view's range ends at the image's last word, the one that holds its
// last byte: g_image_end lies one past the image.
static u32 debugger_image_last_word()
{
    return g_image_end > g_image_start ? (g_image_end - 1) & ~3u : g_image_start;
}

void debugger_create_root(u32 width, u32 height, bool debugger_mode)
{
    if (debugger_mode) {
        // The main PPU thread waits for the Run button.
        DebuggerWindow* window = TRACKED_NEW DebuggerWindow(width, height);
        window->SetCodeRange(g_image_start, debugger_image_last_word());
        window->SetThread(g_main_thread);
        g_gui_root = window;
        return;
    }
    DebuggerLiteWindow* lite = TRACKED_NEW DebuggerLiteWindow(width, height);
    lite->SetThread(g_main_thread);
    g_gui_root = lite;
    lite->Run();
}

void debugger_tick(bool debugger_mode)
{
    double now = g_frame_timer.ElapsedMs();
    double ms = now - g_last_frame_ms;
    g_last_frame_ms = now;
    if (debugger_mode)
        debugger_render_frame(ms);
    else
        debugger_render_frame_lite(ms);
}

// The lite window must hold the frame-rate meter's corner, which each frame
// copies from the GUI: a smaller, negative or huge size ends the run here,
// before any window or surface is made from it.
static u32 debugger_window_side(const char* setting, i32 value, u32 least)
{
    if (value < (i32)least || value > (i32)WND_SIZE_MAX)
        FATAL("%s = %d is not a size the window can take: it must be %u to %u pixels\n", setting, value, least,
              (u32)WND_SIZE_MAX);
    return (u32)value;
}

void debugger_run(bool debugger_mode)
{
    u32 width = DEBUGGER_WIDTH, height = DEBUGGER_HEIGHT;
    if (!debugger_mode) {
        width = debugger_window_side("wnd_width", cfg_get_wnd_width(), METER_CORNER_WIDTH);
        height = debugger_window_side("wnd_height", cfg_get_wnd_height(), METER_CORNER_HEIGHT);
    }
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_CLASSDC;
    window_class.lpfnWndProc = debugger_wnd_proc_entry;
    window_class.hInstance = instance;
    window_class.lpszClassName = WINDOW_CLASS;
    RegisterClassExA(&window_class);
    RECT outer = {0, 0, (LONG)width, (LONG)height};
    AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowA(WINDOW_CLASS, WINDOW_TITLE, WS_OVERLAPPEDWINDOW, WINDOW_LEFT, WINDOW_TOP,
                                outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, instance,
                                nullptr);
    ShowWindow(window, SW_SHOWDEFAULT);
    UpdateWindow(window);
    g_window = window;
    g_frame_timer.Restart();

    // The lite window shows only the meter's corner of its GUI: a GUI picture
    // of the client size would cost each frame, and the frame that a close
    // waits for, time and memory that grow with the window.
    if (debugger_mode)
        d3d_init(window, width, height, width, height);
    else
        d3d_init(window, width, height, METER_CORNER_WIDTH, METER_CORNER_HEIGHT);
    debugger_create_root(width, height, debugger_mode);

    // Frames come at the vblank rate while the guest runs with an RSX and at
    // the idle rate otherwise; in between the loop sleeps until the next frame
    // is due or a message comes. A message brings the next frame forward to one
    // vblank after the last, so the GUI answers input at once.
    MSG msg = {};
    double last_frame = -VBLANK_MS;
    double next_frame = 0;
    while (msg.message != WM_QUIT) {
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
            next_frame = std::min(next_frame, last_frame + VBLANK_MS);
            continue;
        }
        double now = g_frame_timer.ElapsedMs();
        if (now < next_frame) {
            // At most a vblank at a time: a message that arrived unannounced
            // (the wait wakes only for new ones) waits no longer than that.
            double wait = std::min(next_frame - now, VBLANK_MS);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, (DWORD)std::ceil(wait), QS_ALLINPUT);
            continue;
        }
        debugger_tick(debugger_mode);
        last_frame = now;
        bool showing = rsx_Get() && !g_paused;
        next_frame = std::max(next_frame + (showing ? VBLANK_MS : (double)IDLE_FRAME_MS), now);
    }
    g_window = nullptr;
    // The guest stops before the RSX loses its device, which ends a label wait
    // and drains its batch: a thread waiting for that batch (a put store) or
    // for anything behind it must not run on as if the RSX had got there.
    ppu_thread_stop_all();
    // Once no handler holds the device, none uses it again: it can go.
    if (Rsx* rsx = rsx_Get()) {
        rsx->SetDevice(nullptr);
        rsx_ReleaseDeviceObjects();
    }
    d3d_shutdown();
    UnregisterClassA(WINDOW_CLASS, instance);
    delete g_gui_root;
    g_gui_root = nullptr;
}
