#include "gui_dbg_lib.h"
#include "gcm/rsx.h"
#include <cstdio>
#include "debugger.h"
#include "log.h"
#include "memtrack.h"
#include "ppu/ppu_thread.h"

enum { FPS_WIDTH = 50, FPS_HEIGHT = 20, FPS_FONT_HEIGHT = 20, FPS_REFRESH_MS = 200 };

double g_fps_accumulated_ms;
double g_fps_average_ms;
char g_fps_text[FPS_TEXT_MAX];

FpsMeter::FpsMeter() : GuiLabel("", FPS_WIDTH, FPS_HEIGHT)
{
    SetFont(TRACKED_NEW GuiFont("Arial", FPS_FONT_HEIGHT, false, false));
    TextColor = agg::rgba8(0x32, 0xFF, 0x32, 0xFF);
}

void FpsMeter::Draw(GuiRenderer* renderer)
{
    double dt = renderer->FrameTime;
    g_fps_accumulated_ms += dt;
    g_fps_average_ms = 0.4 * dt + 0.6 * g_fps_average_ms;
    if (g_fps_accumulated_ms >= FPS_REFRESH_MS) {
        g_fps_accumulated_ms -= FPS_REFRESH_MS;
        snprintf(g_fps_text, sizeof(g_fps_text), "%0.2lf", 1000 / g_fps_average_ms);
        Text = g_fps_text;
    }
    GuiLabel::Draw(renderer);
}

DebuggerLiteWindow::DebuggerLiteWindow(u32 width, u32 height)
    : GuiWindow(width, height), Running(0), Stopped(0), Thread(nullptr)
{
    Border = 0;
    Meter = TRACKED_NEW FpsMeter();
    AddChild(0, 0, Meter);
}

// The thread may still be running: end its run while the callback can still
// reach this window, then unhook the callback.
DebuggerLiteWindow::~DebuggerLiteWindow()
{
    if (Thread && Thread->on_stop == OnThreadStopped && Thread->on_stop_arg == this) {
        ppu_thread_halt(Thread);
        Thread->on_stop = nullptr;
        Thread->on_stop_arg = nullptr;
    }
}

void DebuggerLiteWindow::SetThread(PpuContext* thread)
{
    Thread = thread;
}

void DebuggerLiteWindow::Run()
{
    if (Running || !Thread)
        return;
    Running = 1;
    Stopped = 0;
    Thread->on_stop = OnThreadStopped;
    Thread->on_stop_arg = this;
    if (ppu_thread_start(Thread))
        g_paused = 0;
    else
        Running = 0;
}

void DebuggerLiteWindow::Stop()
{
    if (!Running)
        return;
    ppu_thread_halt(Thread);
    Running = 0;
    g_paused = 1;
}

void DebuggerLiteWindow::Draw(GuiRenderer*)
{
    if (Running && Stopped)
        Stop();
}

void DebuggerLiteWindow::OnThreadStopped(PpuContext* thread, void* window)
{
    ((DebuggerLiteWindow*)window)->Stopped = 1;
    // A frame loop waiting for a flip wakes up and notices the stop.
    if (Rsx* rsx = rsx_Get())
        rsx->SignalFlip(0);
    log_printf("instructions: %llu\ntime: %f\ninstructions per second = %f\n",
               (unsigned long long)thread->instructions, thread->seconds,
               (double)thread->instructions / thread->seconds);
    log_printf("Program exited normally\n");
}
