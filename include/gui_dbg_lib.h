// The GUI roots that drive the guest: the lite window with its frame-rate
// meter, and the debugger window with its register grid and code view.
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
    // The program's end is logged; set by the on-stop callback, read once the
    // thread is joined.
    u8 Reported;
    FpsMeter* Meter;
    PpuContext* Thread;
};

enum { REGISTER_TEXT_MAX = 1024 };

// One register: its name, and its value in hexadecimal with the digits that
// changed at the last update in red.
class RegisterWindow : public GuiWindow
{
public:
    RegisterWindow(const char* name, u32 name_width, u32 value_width, u32 height, i32 is64);
    RegisterWindow(const char* name, i32 is64);
    void SetValue(u64 value);
    void SetFont(GuiFont* font);

    char Name[REGISTER_TEXT_MAX];
    char ValueText[REGISTER_TEXT_MAX];
    u32 Is64;
    u64 PreviousValue;
    // 0 until the first value: that one has nothing to differ from.
    u8 Shown;
    GuiLabel* NameLabel;
    GuiLabel* ValueLabel;
};

// The registers of one PPU thread as a grid of 70 register windows.
class PpuContextWindow : public GuiWindow
{
public:
    PpuContextWindow();
    void Update(PpuContext* thread);

    RegisterWindow* Cia;
    RegisterWindow* Cr;
    RegisterWindow* Lr;
    RegisterWindow* Ctr;
    RegisterWindow* Gpr[32];
    RegisterWindow* Xer;
    RegisterWindow* Fpr[32];
    RegisterWindow* Fpcr;
};

// Guest code, one instruction a line: address, word and disassembly, with a
// breakpoint column, the current line highlighted and a scroll bar whose
// position is the first line shown.
class CodeWindow : public GuiWindow
{
public:
    CodeWindow(u32 width, u32 height);
    ~CodeWindow() override;
    void OnMouseDown(i32 button, i32 x, i32 y) override;
    void OnMouseWheel(i32 delta, i32 x, i32 y) override;
    void Draw(GuiRenderer* renderer) override;

    // end is the address of the last line.
    void SetRange(u32 start, u32 end);
    void SetCurrent(u32 address);

    GuiFont* Font;
    GuiFont* BoldFont;
    i32 LineHeight;
    i32 AddressWidth;
    u32 Start;
    u32 End;
    u32 VisibleLines;
    u32 LineCount;
    u32 CurrentLine;
    i32 BreakpointWidth;
    GuiScrollbar* Scrollbar;
};

// The root of the debugging way of running: the main PPU thread waits for Run,
// runs until a breakpoint, its end or Stop, and F5 steps it while it is halted.
class DebuggerWindow : public GuiWindow
{
public:
    DebuggerWindow(u32 width, u32 height);
    ~DebuggerWindow() override;
    void OnKeyDown(u32 key, HWND* window) override;
    void Draw(GuiRenderer* renderer) override;

    // end is the address of the range's last word.
    void SetCodeRange(u32 start, u32 end);
    void SetThread(PpuContext* thread);
    void Run();
    void Stop();
    void StopIfRunning();
    void Step();
    static void OnRunClick(GuiButton* button);
    static void OnStopClick(GuiButton* button);
    static void OnDumpClick(GuiButton* button);
    static void OnExitClick(GuiButton* button);
    static void OnThreadStopped(PpuContext* thread, void* window);

    u32 RangeStart;
    u32 RangeEnd;
    GuiButton* RunButton;
    GuiButton* StopButton;
    GuiButton* DumpButton;
    GuiButton* ExitButton;
    // 1 from Run (or a step) until the window has noticed the thread's stop.
    u8 Running;
    // Set on the PPU thread's host thread, read by the frame loop.
    std::atomic<u8> Stopped;
    // As the lite window's.
    u8 Reported;
    CodeWindow* Code;
    PpuContextWindow* Registers;
    FpsMeter* Meter;
    PpuContext* Thread;

private:
    void StartThread(bool step);
    void ShowPosition();
};
