// The GUI roots that drive the guest: the lite window with its frame-rate meter.
#pragma once
#include <atomic>
#include "gui_lib.h"

struct PpuContext;

// Frames per second from a smoothed frame time, refreshed every 200 ms.
class FpsMeter : public GuiLabel
{
public:
    FpsMeter();
    void Draw(GuiRenderer* renderer) override;
};

enum { FPS_TEXT_MAX = 1024 };

// The meter's state is shared by every meter.
extern double g_fps_accumulated_ms;
extern double g_fps_average_ms;
extern char g_fps_text[FPS_TEXT_MAX];

// The ordinary root: runs the main PPU thread at once and shows only the meter.
class DebuggerLiteWindow : public GuiWindow
{
public:
    DebuggerLiteWindow(u32 width, u32 height);
    ~DebuggerLiteWindow() override;
    void Draw(GuiRenderer* renderer) override;

    void SetThread(PpuContext* thread);
    void Run();
    void Stop();
    static void OnThreadStopped(PpuContext* thread, void* window);

    u8 Running;
    // Set on the PPU thread's host thread, read by the frame loop.
    std::atomic<u8> Stopped;
    FpsMeter* Meter;
    PpuContext* Thread;
};
