/*
 * Builds the debugger's windows from GUI controls: a frame rate label, a bare window that just
 * runs a program, and a full one with register boxes, a disassembly view and buttons. Starting a
 * run hooks on_stop of the PPU thread; that callback sets flags, logs and wakes the frame loop,
 * and the next Draw that finds Running and Stopped both set calls Stop, which halts the thread.
 * SetThread has to come before a run, which does nothing without a thread. A full run clears
 * g_paused and Stop sets it.
 */
#include "gui_dbg_lib.h"
#include "gcm/rsx.h"
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "debugger.h"
#include "exit_request.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_disasm.h"
#include "ppu/ppu_thread.h"

enum { FPS_WIDTH = 50, FPS_HEIGHT = 20, FPS_FONT_HEIGHT = 20, FPS_REFRESH_MS = 200 };

// Globals, not members: a second meter on screen would add its frame times to the same sum and
// show the same text.
double g_fps_accumulated_ms;
double g_fps_average_ms;
char g_fps_text[FPS_TEXT_MAX];

FpsMeter::FpsMeter() : GuiLabel("", FPS_WIDTH, FPS_HEIGHT)
{
    // The label counts a reference to the font and deletes it with the last one, so the pointer is
    // not kept here.
    SetFont(TRACKED_NEW GuiFont("Arial", FPS_FONT_HEIGHT, false, false));
    TextColor = agg::rgba8(0x32, 0xFF, 0x32, 0xFF);
}

void FpsMeter::Draw(GuiRenderer* renderer)
{
    double dt = renderer->FrameTime;
    g_fps_accumulated_ms += dt;
    // A running average in which the new frame weighs 0.4: from an average of 20 ms, one frame of
    // 30 ms gives 0.4 * 30 + 0.6 * 20 = 24 ms. It starts at zero and needs some frames to settle.
    g_fps_average_ms = 0.4 * dt + 0.6 * g_fps_average_ms;
    if (g_fps_accumulated_ms >= FPS_REFRESH_MS) {
        // Subtracting instead of clearing keeps the remainder: with frames of 16 ms the 13th
        // reaches 208, and 8 ms count towards the next period.
        g_fps_accumulated_ms -= FPS_REFRESH_MS;
        // Milliseconds per frame become frames per second: an average of 16 shows as 62.50.
        snprintf(g_fps_text, sizeof(g_fps_text), "%0.2lf", 1000 / g_fps_average_ms);
        Text = g_fps_text;
    }
    GuiLabel::Draw(renderer);
}

// The last run's statistics and how the program's run ended: its own end, or
// the window closed first. Scripts take only the first for success.
static void dbg_log_run_end(const PpuContext* thread, bool ended)
{
    log_printf("instructions: %llu\ntime: %f\ninstructions per second = %f\n",
               (unsigned long long)thread->instructions, thread->seconds,
               (double)thread->instructions / thread->seconds);
    // Each text serves as the format string itself, so a percent sign added to one would be read
    // as a conversion.
    log_printf(ended ? "Program exited normally\n" : "Window closed while the program was running\n");
}

DebuggerLiteWindow::DebuggerLiteWindow(u32 width, u32 height)
    : GuiWindow(width, height), Running(0), Stopped(0), Reported(0), Thread(nullptr)
{
    Border = 0;
    Meter = TRACKED_NEW FpsMeter();
    AddChild(0, 0, Meter);
}

// The thread may still be running: end its run while the callback can still
// reach this window, then unhook the callback. Every PPU thread is asked to stop
// first: the main thread may be waiting for another one. A program that had
// not ended by then was cut short by the close.
DebuggerLiteWindow::~DebuggerLiteWindow()
{
    // False for a thread that was never run from here, and for one that another window has hooked
    // since, whose hook must stay.
    if (Thread && Thread->on_stop == OnThreadStopped && Thread->on_stop_arg == this) {
        ppu_thread_stop_all();
        ppu_thread_halt(Thread);
        // The callback sets Reported when the program ends by itself, so that end is not logged a
        // second time as a closed window.
        if (!Reported)
            dbg_log_run_end(Thread, false);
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
    // The flags and the callback are set before the start, because the program may stop before
    // ppu_thread_start returns. Clearing Stopped afterwards could wipe out that stop, and Draw
    // would never act on it.
    Running = 1;
    Stopped = 0;
    Thread->on_stop = OnThreadStopped;
    Thread->on_stop_arg = this;
    // A failed start takes Running back, so that a later Run can try again, and leaves g_paused as
    // it was.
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

// Does not call the base class, so no background is painted; the meter is a child and is drawn by
// DrawTree. The halt is done here and not in the callback, which is itself part of the thread's
// stopping.
void DebuggerLiteWindow::Draw(GuiRenderer*)
{
    if (Running && Stopped)
        Stop();
}

// Stopped is set before the wake-ups, so that the frame loop they wake already finds it.
void DebuggerLiteWindow::OnThreadStopped(PpuContext* thread, void* window)
{
    ((DebuggerLiteWindow*)window)->Stopped = 1;
    // A frame loop waiting for a flip or for its next frame wakes up and notices the stop.
    if (Rsx* rsx = rsx_Get())
        rsx->SignalFlip(0);
    debugger_wake();
    // A stop that is not the program's end leaves Reported clear, and the destructor then logs the
    // run as cut short.
    if (ppu_thread_ended(thread)) {
        ((DebuggerLiteWindow*)window)->Reported = 1;
        dbg_log_run_end(thread, true);
    }
}

// ---- RegisterWindow

enum
{
    REGISTER_NAME_WIDTH = 40,
    REGISTER_VALUE_WIDTH = 140,
    REGISTER_HEIGHT = 20,
    REGISTER_PAD = 2,
};

// The three pads lie left of the name, between the labels and right of the value: 40 + 140 + 3 * 2
// = 186 with the default sizes, the figure that GRID_COLUMN builds on.
RegisterWindow::RegisterWindow(const char* name, u32 name_width, u32 value_width, u32 height, i32 is64)
    : GuiWindow(name_width + value_width + 3 * REGISTER_PAD, height), Is64(is64 != 0), PreviousValue(0), Shown(0)
{
    Border = 0;
    snprintf(Name, sizeof(Name), "%s", name);
    ValueText[0] = 0;
    // Unsigned: without the test a height below 4 would wrap round to a huge label.
    u32 inner = height > 2 * REGISTER_PAD ? height - 2 * REGISTER_PAD : 0;
    // Both labels keep a pointer into this object's own buffers. SetValue therefore only rewrites
    // ValueText, and the window must not be moved or copied while its labels live.
    NameLabel = TRACKED_NEW GuiLabel(Name, name_width, inner);
    NameLabel->Align = GUI_ALIGN_RIGHT;
    NameLabel->Border = 0;
    ValueLabel = TRACKED_NEW GuiLabel(ValueText, value_width, inner);
    ValueLabel->BorderColor = agg::rgba8(0x33, 0x66, 0x99, 0x80);
    AddChild(REGISTER_PAD, REGISTER_PAD, NameLabel);
    AddChild(name_width + 2 * REGISTER_PAD, REGISTER_PAD, ValueLabel);
    SetFont(TRACKED_NEW GuiFont("Courier New", (i32)height - 6, false, false));
}

RegisterWindow::RegisterWindow(const char* name, i32 is64)
    : RegisterWindow(name, REGISTER_NAME_WIDTH, REGISTER_VALUE_WIDTH, REGISTER_HEIGHT, is64)
{
}

// Writes the digits from the highest down and puts a red colour escape before each one that
// differs from the previous value: going from 0x10 to 0x1f marks the last digit only. A 32-bit box
// shows the low eight digits, and changes above them go unmarked.
void RegisterWindow::SetValue(u64 value)
{
    static const char DIGITS[] = "0123456789abcdef";
    // The zeros do not end the text, because the reader steps over the marker and its four colour
    // bytes together. An escape colours a single character, so each changed digit needs its own.
    static const char RED[] = {GUI_COLOR_ESCAPE, (char)0xFF, 0, 0, (char)0xFF};
    u32 digits = Is64 ? 16 : 8;
    // If all 16 digits change, the text takes 16 * (5 + 1) + 1 = 97 bytes, which ValueText has to
    // hold.
    char* out = ValueText;
    for (u32 i = 0; i < digits; i++) {
        u32 shift = 4 * (digits - 1 - i);
        u32 d = (value >> shift) & 15;
        // The first value has no predecessor; without Shown its digits would be compared with zero
        // and marked.
        if (Shown && d != ((PreviousValue >> shift) & 15)) {
            memcpy(out, RED, sizeof(RED));
            out += sizeof(RED);
        }
        *out++ = DIGITS[d];
    }
    *out = 0;
    PreviousValue = value;
    Shown = 1;
}

// Each label takes its own reference, so the font lives until both have dropped it.
void RegisterWindow::SetFont(GuiFont* font)
{
    NameLabel->SetFont(font);
    ValueLabel->SetFont(font);
}

// ---- PpuContextWindow

enum
{
    // Both sizes follow from the grid: 2 + 4 * 188 = 754 for four columns with their gaps, and 2 +
    // 18 * 20 + 2 = 364 for 18 rows. A new row or column needs them changed as well.
    GRID_WIDTH = 754,
    GRID_HEIGHT = 364,
    GRID_GAP = 2,
    GRID_COLUMN = 186 + GRID_GAP,
    GRID_ROW = 20,
};

PpuContextWindow::PpuContextWindow() : GuiWindow(GRID_WIDTH, GRID_HEIGHT)
{
    char name[16];
    Cia = TRACKED_NEW RegisterWindow("CIA", 0);
    Cr = TRACKED_NEW RegisterWindow("CR", 0);
    Lr = TRACKED_NEW RegisterWindow("LR", 1);
    Ctr = TRACKED_NEW RegisterWindow("CTR", 1);
    for (u32 i = 0; i < 32; i++) {
        snprintf(name, sizeof(name), "%s%02d", "GPR", i);
        Gpr[i] = TRACKED_NEW RegisterWindow(name, 1);
    }
    Xer = TRACKED_NEW RegisterWindow("XER", 1);
    for (u32 i = 0; i < 32; i++) {
        snprintf(name, sizeof(name), "%s%02d", "FPR", i);
        Fpr[i] = TRACKED_NEW RegisterWindow(name, 1);
    }
    Fpcr = TRACKED_NEW RegisterWindow("FPCR", 0);

    // The cells not filled in are null and stay empty on screen: the fourth column of the first
    // two rows.
    RegisterWindow* rows[18][4] = {{Cia, Cr, Lr}, {Ctr, Xer, Fpcr}};
    for (u32 k = 0; k < 16; k++) {
        rows[2 + k][0] = Gpr[k];
        rows[2 + k][1] = Gpr[k + 16];
        rows[2 + k][2] = Fpr[k];
        rows[2 + k][3] = Fpr[k + 16];
    }
    // AddChild also hands over ownership: the base class deletes the boxes, so the member pointers
    // need no delete.
    for (u32 row = 0; row < 18; row++)
        for (u32 column = 0; column < 4; column++)
            if (rows[row][column])
                AddChild(GRID_GAP + column * GRID_COLUMN, GRID_GAP + row * GRID_ROW, rows[row][column]);
}

// The red marks show the difference from the Update before, so a second call for the same stop
// clears them.
void PpuContextWindow::Update(PpuContext* thread)
{
    Cia->SetValue(thread->cia);
    Cr->SetValue(thread->cr);
    Lr->SetValue(thread->lr);
    Ctr->SetValue(thread->ctr);
    Xer->SetValue(thread->xer);
    Fpcr->SetValue(thread->fpscr);
    for (u32 i = 0; i < 32; i++) {
        Gpr[i]->SetValue(thread->gpr[i]);
        // The bits are copied, not converted, so the box shows the encoding of the double: 1.0
        // appears as 3ff0000000000000.
        double f = thread->fpr[i];
        u64 bits;
        memcpy(&bits, &f, 8);
        Fpr[i]->SetValue(bits);
    }
}

// ---- CodeWindow

enum
{
    CODE_LINE_HEIGHT = 17,
    CODE_BREAKPOINT_WIDTH = 16,
    CODE_SCROLLBAR_WIDTH = 20,
    CODE_SCROLLBAR_BUTTON = 20,
    CODE_FONT_HEIGHT = 12,
    // The current line shows this many lines below the top when it can.
    CODE_CONTEXT_LINES = 3,
};

CodeWindow::CodeWindow(u32 width, u32 height)
    : GuiWindow(width, height), LineHeight(CODE_LINE_HEIGHT), Start(0), End(0), LineCount(0), CurrentLine(0),
      BreakpointWidth(CODE_BREAKPOINT_WIDTH)
{
    // The height is cut to whole lines: 260 / 17 = 15 lines, which gives 15 * 17 + 2 = 257. The
    // scrollbar takes its own height from the result, so this comes first.
    VisibleLines = height / CODE_LINE_HEIGHT;
    Height = VisibleLines * CODE_LINE_HEIGHT + 2;
    Scrollbar = TRACKED_NEW GuiScrollbar(1, CODE_SCROLLBAR_BUTTON, 1.0, CODE_SCROLLBAR_WIDTH, Height, GUI_STYLE_FLAT);
    AddChild(width - CODE_SCROLLBAR_WIDTH, 0, Scrollbar);
    Font = TRACKED_NEW GuiFont("Courier New", CODE_FONT_HEIGHT, false, false);
    BoldFont = TRACKED_NEW GuiFont("Courier New", CODE_FONT_HEIGHT, true, false);
    i32 text_height;
    // Also the column step in Draw: the word starts one such width after the address, the
    // disassembly two.
    Font->MeasureText("FFFFFFFF:  ", &AddressWidth, &text_height);
}

// The labels never count these fonts, so the view deletes them itself.
CodeWindow::~CodeWindow()
{
    delete Font;
    delete BoldFont;
}

// Both ends belong to the range: 0x1000 to 0x1010 is 0x10 / 4 + 1 = 5 lines. CurrentLine counts
// from Start and is not adjusted here, so SetCurrent has to follow.
void CodeWindow::SetRange(u32 start, u32 end)
{
    Start = start;
    End = end;
    LineCount = (end - start) / 4 + 1;
    // Max goes first, since the two calls below place the thumb by it. As the position is the top
    // line, the last line can be scrolled up to the top.
    Scrollbar->Max = (i32)(LineCount - 1);
    Scrollbar->SetPosition(0);
    Scrollbar->SetThumbRatio((double)VisibleLines / LineCount);
}

void CodeWindow::SetCurrent(u32 address)
{
    CurrentLine = (address - Start) / 4;
    Scrollbar->SetPosition((i32)(CurrentLine - CODE_CONTEXT_LINES));
}

void CodeWindow::Draw(GuiRenderer* renderer)
{
    GuiWindow::Draw(renderer);
    i32 ax, ay;
    GetAbsolutePosition(&ax, &ay);
    i32 w = (i32)Width, h = (i32)Height;
    i32 xs = ax + BreakpointWidth;
    renderer->SetColor(BorderColor.r, BorderColor.g, BorderColor.b, BorderColor.a);
    renderer->DrawLine(xs, ay + 1, xs, ay + h - 2);

    // The scrollbar keeps Position between 0 and Max, so the cast loses nothing.
    u32 position = (u32)Scrollbar->Position;
    char text[PPU_DISASM_MAX];
    // The rows are not checked against End: below the range's last line the view goes on with the
    // memory that follows.
    for (u32 i = 1; i <= VisibleLines; i++) {
        u32 line = position + i - 1;
        u32 address = Start + 4 * line;
        i32 top = ay + LineHeight * (i32)(i - 1) + 1;
        i32 bottom = ay + LineHeight * (i32)i;
        i32 baseline = bottom - 3;
        i32 right = ax + w - CODE_SCROLLBAR_WIDTH - 1;
        bool current = line == CurrentLine;
        if (current) {
            renderer->SetFillColor(0xE8F2FEFF);
            renderer->FillRect(xs + 1, top, right, bottom, false);
        }
        if (ppu_breakpoint_test(address)) {
            renderer->SetColor(0xFF0000FF);
            Font->DrawText(renderer, ax + 1, baseline, "BP");
            // Fainter over the current line, alpha 0x05 against 0x50, which leaves that line's own
            // highlight visible. The outline takes the red set for the letters.
            renderer->SetFillColor(current ? 0xFF000005 : 0xFF000050);
            renderer->FillRect(xs + 1, top, right, bottom, true);
        }

        // Needed on each row, since a breakpoint leaves red behind and the word's colour is
        // translucent.
        renderer->SetColor(0x000000FF);
        snprintf(text, sizeof(text), "%08x:", address);
        Font->DrawText(renderer, xs + 2, baseline, text);
        // Only main memory has words to show; whatever lies outside is shown as unknown.
        const u8* word_bytes = mem_main_range(address, 4);
        if (!word_bytes) {
            renderer->SetColor(0x000000A0);
            Font->DrawText(renderer, xs + AddressWidth + 2, baseline, "????????");
            continue;
        }
        // The program's words are big-endian, so they are put together byte by byte, whatever the
        // host's order.
        u32 word = (u32)word_bytes[0] << 24 | (u32)word_bytes[1] << 16 | (u32)word_bytes[2] << 8 | word_bytes[3];
        PpuInst inst = PpuInst();
        ppu_decode(&inst, word);
        memset(text, 0, sizeof(text));
        ppu_disasm(&inst, text, address);
        char word_text[16];
        snprintf(word_text, sizeof(word_text), "%08x", word);
        renderer->SetColor(0x000000A0);
        Font->DrawText(renderer, xs + AddressWidth + 2, baseline, word_text);
        renderer->SetColor(0x000000FF);
        BoldFont->DrawText(renderer, xs + 2 * AddressWidth + 2, baseline, text);
    }
}

void CodeWindow::OnMouseDown(i32, i32 x, i32 y)
{
    i32 ax, ay;
    GetAbsolutePosition(&ax, &ay);
    // Only the margin left of the separator line sets and clears breakpoints.
    if (x >= ax + BreakpointWidth)
        return;
    // With the scrollbar at 10, a press in row 2 toggles Start + 40 + 8.
    i32 row = (y - ay - 2) / LineHeight;
    ppu_breakpoint_toggle(Start + 4 * (u32)Scrollbar->Position + 4 * (u32)row);
}

// Dispatch sends wheel messages to controls the pointer is not over, hence the hit test. Only the
// direction counts: one line for each message.
void CodeWindow::OnMouseWheel(i32 delta, i32 x, i32 y)
{
    if (delta == 0 || !HitTest(x, y))
        return;
    Scrollbar->SetPosition(Scrollbar->Position + (delta > 0 ? -1 : 1));
}

// ---- DebuggerWindow

enum : u32
{
    DEBUGGER_PAD = 10,
    DEBUGGER_GAP = 4,
    DEBUGGER_BUTTON_TOP = 402,
    DEBUGGER_BUTTON_HEIGHT = 20,
    DEBUGGER_CODE_WIDTH = 400,
    DEBUGGER_CODE_HEIGHT = 260,
    DEBUGGER_CODE_AROUND = 40, // bytes shown each side of a stop outside the range
    DEBUGGER_KEY_STEP = 116,   // F5
};

static const u16 DEBUGGER_RUN_TEXT[] = {0x25BA, 0};

DebuggerWindow::DebuggerWindow(u32 width, u32 height)
    : GuiWindow(width, height), RangeStart(0), RangeEnd(0), Running(0), Stopped(0), Reported(0), Thread(nullptr)
{
    Border = 0;
    Meter = TRACKED_NEW FpsMeter();
    Meter->Border = 0;
    Registers = TRACKED_NEW PpuContextWindow();
    RunButton = TRACKED_NEW GuiButton(DEBUGGER_RUN_TEXT, 20, DEBUGGER_BUTTON_HEIGHT, GUI_STYLE_BEVEL);
    // The caption is 16-bit text; without the flag the label would read it as bytes.
    RunButton->Label->Wide = 1;
    StopButton = TRACKED_NEW GuiButton("Stop", 40, DEBUGGER_BUTTON_HEIGHT, GUI_STYLE_BEVEL);
    DumpButton = TRACKED_NEW GuiButton("Dump", 50, DEBUGGER_BUTTON_HEIGHT, GUI_STYLE_BEVEL);
    ExitButton = TRACKED_NEW GuiButton("Exit", 50, DEBUGGER_BUTTON_HEIGHT, GUI_STYLE_BEVEL);
    RunButton->Callback = OnRunClick;
    StopButton->Callback = OnStopClick;
    DumpButton->Callback = OnDumpClick;
    ExitButton->Callback = OnExitClick;
    GuiFont* font = TRACKED_NEW GuiFont("Arial", DEBUGGER_BUTTON_HEIGHT - 4, false, false);
    for (GuiButton* button : {RunButton, StopButton, DumpButton, ExitButton})
        button->SetFont(font);
    Code = TRACKED_NEW CodeWindow(DEBUGGER_CODE_WIDTH, DEBUGGER_CODE_HEIGHT);

    AddChild(DEBUGGER_PAD, DEBUGGER_PAD, Meter);
    // Uses the Y that AddChild has just given the meter: 10 + 20 + 4 = 34. The grid then ends at
    // 34 + 364 = 398, and a gap of 4 leads to the fixed DEBUGGER_BUTTON_TOP of 402, so a taller
    // grid needs that constant raised.
    AddChild(DEBUGGER_PAD, Meter->Y + Meter->Height + DEBUGGER_GAP, Registers);
    u32 x = 100;
    for (GuiButton* button : {RunButton, StopButton, DumpButton, ExitButton}) {
        AddChild(x, DEBUGGER_BUTTON_TOP, button);
        x += button->Width + DEBUGGER_GAP;
    }
    AddChild(DEBUGGER_PAD, DEBUGGER_BUTTON_TOP + DEBUGGER_BUTTON_HEIGHT + DEBUGGER_GAP, Code);
}

// As the lite window: a thread still running, or held in a wait, is ended
// while its callback can still reach this window, then unhooked; a program
// that ran and had not ended was cut short by the close.
DebuggerWindow::~DebuggerWindow()
{
    // The hook is first set by StartThread, so for a thread that never ran nothing is halted or
    // logged.
    if (Thread && Thread->on_stop == OnThreadStopped && Thread->on_stop_arg == this) {
        ppu_thread_cancel(Thread);
        ppu_thread_halt(Thread);
        if (!Reported)
            dbg_log_run_end(Thread, false);
        Thread->on_stop = nullptr;
        Thread->on_stop_arg = nullptr;
    }
}

// The range is kept here too, because ShowPosition gives the view another one for a stop outside
// it and has to find the way back.
void DebuggerWindow::SetCodeRange(u32 start, u32 end)
{
    RangeStart = start;
    RangeEnd = end;
    Code->SetRange(start, end);
}

// Call it after SetCodeRange, as the current line is counted from the range's start. Unlike the
// lite window's version it reads the thread at once, so null is not allowed.
void DebuggerWindow::SetThread(PpuContext* thread)
{
    Thread = thread;
    Code->SetCurrent((u32)thread->cia);
    Registers->Update(thread);
}

void DebuggerWindow::StartThread(bool step)
{
    if (Running || !Thread)
        return;
    Running = 1;
    Stopped = 0;
    Thread->on_stop = OnThreadStopped;
    Thread->on_stop_arg = this;
    // A step leaves g_paused alone; only a full run clears it. If the start fails, Running is
    // taken back in both cases.
    if (!(step ? ppu_thread_start_step(Thread) : ppu_thread_start(Thread)))
        Running = 0;
    else if (!step)
        g_paused = 0;
}

void DebuggerWindow::Run()
{
    StartThread(false);
}

void DebuggerWindow::Stop()
{
    // The halt comes first because ShowPosition reads the registers, which must no longer change.
    // Callers make sure that a run is on, and so that there is a thread.
    ppu_thread_halt(Thread);
    Running = 0;
    ShowPosition();
    g_paused = 1;
}

void DebuggerWindow::StopIfRunning()
{
    if (Running)
        Stop();
}

// The step runs on the thread's own host thread and ends like a run, so a step
// into a call that blocks leaves the window working; Stop then holds the thread
// in that call, and a step or Run lets the call finish.
void DebuggerWindow::Step()
{
    if (Running || !Thread)
        return;
    u64 cia = Thread->cia;
    // An instruction must be aligned and lie wholly in main memory, whose last word is at
    // MEM_MAIN_SIZE - 4. The test uses all 64 bits, before the address is cut to 32.
    if ((cia & 3) || cia > MEM_MAIN_SIZE - 4)
        return;
    StartThread(true);
}

// A stop outside the range gets 80 / 4 + 1 = 21 lines with the current one at index 10. Below
// address 40 the start wraps round, but the view counts lines as unsigned differences from it, so
// the index stays 10.
void DebuggerWindow::ShowPosition()
{
    u32 c = (u32)Thread->cia;
    if (c >= RangeStart && c <= RangeEnd)
        Code->SetRange(RangeStart, RangeEnd);
    else
        Code->SetRange(c - DEBUGGER_CODE_AROUND, c + DEBUGGER_CODE_AROUND);
    Code->SetCurrent(c);
    Registers->Update(Thread);
}

void DebuggerWindow::OnKeyDown(u32 key, HWND*)
{
    if (key == DEBUGGER_KEY_STEP)
        Step();
}

// DrawTree draws the children after this, so they show the new position in the same frame.
void DebuggerWindow::Draw(GuiRenderer* renderer)
{
    GuiWindow::Draw(renderer);
    if (Running && Stopped)
        Stop();
}

// Parent is this window only because the buttons are its direct children; inside a panel the cast
// would be wrong.
void DebuggerWindow::OnRunClick(GuiButton* button)
{
    ((DebuggerWindow*)button->Parent)->Run();
}

void DebuggerWindow::OnStopClick(GuiButton* button)
{
    ((DebuggerWindow*)button->Parent)->StopIfRunning();
}

void DebuggerWindow::OnDumpClick(GuiButton*)
{
    mem_dump("mem_dump", 0, 0);
}

void DebuggerWindow::OnExitClick(GuiButton*)
{
    exit_request_set();
}

// A run ended by Stop, a breakpoint or a step is no end of the program; a run
// after the program's end does not report it again.
void DebuggerWindow::OnThreadStopped(PpuContext* thread, void* window)
{
    DebuggerWindow* debugger = (DebuggerWindow*)window;
    debugger->Stopped = 1;
    // A frame loop waiting for a flip or for its next frame wakes up and notices the stop.
    if (Rsx* rsx = rsx_Get())
        rsx->SignalFlip(0);
    debugger_wake();
    if (!debugger->Reported && ppu_thread_ended(thread)) {
        debugger->Reported = 1;
        dbg_log_run_end(thread, true);
    }
}
