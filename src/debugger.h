// The one window of the system: its Direct3D 9 device and surfaces, the frame
// loop that composes the GUI with the emulated picture, and the window procedure.
#pragma once
#include "host/thread.h"
#include "types.h"

struct PpuContext;
class GuiControl;
struct HWND__;
typedef HWND__* HWND;
struct IDirect3D9;
struct IDirect3DDevice9;
struct IDirect3DSurface9;

extern PpuContext* g_main_thread;
extern u32 g_image_end;
extern u32 g_image_start;
extern double g_last_frame_ms;
extern Timer g_frame_timer;
extern GuiControl* g_gui_root;
extern u32 g_wnd_width;
extern u32 g_wnd_height;
// The GUI picture's size: the client's in the debugger, the meter's corner in
// the lite window, which shows no more of its GUI.
extern u32 g_gui_width;
extern u32 g_gui_height;
extern IDirect3DSurface9* g_ps3_surface_depth;
extern IDirect3DSurface9* g_target_depth;
extern IDirect3DSurface9* g_target;
extern IDirect3DSurface9* g_ps3_surface;
extern IDirect3DSurface9* g_surface;
extern IDirect3DDevice9* g_device;
extern IDirect3D9* g_d3d;
// 1 until the GUI runs the guest, and again once it has stopped.
extern u8 g_paused;

// Opens the window and runs the frame loop until the window is closed; a failure
// to set up Direct3D is fatal, naming the call that failed.
void debugger_run(bool debugger_mode);
// Brings the frame loop's next frame forward from any thread, so that a change
// the GUI shows (a thread that stopped) does not wait for an idle frame.
void debugger_wake();
long long debugger_wnd_proc(HWND window, u32 message, u64 wparam, i64 lparam);
void d3d_init(HWND window, u32 width, u32 height, u32 gui_width, u32 gui_height);
void d3d_shutdown();
void d3d_check_multisample();
void debugger_create_root(u32 width, u32 height, bool debugger_mode);
void debugger_tick(bool debugger_mode);
void debugger_render_frame(double ms);
void debugger_render_frame_lite(double ms);
