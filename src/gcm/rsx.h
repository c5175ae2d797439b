// The RSX front end: the control registers (put, get, ref) that guest code
// reaches through the page at 0x60000000, the command-buffer thread that walks
// the command words from get to put and hands each method to the dispatcher,
// the events that pace that thread against the host frame loop, and the queue
// of prepared flips. One Rsx exists once the guest has initialised GCM; until
// then rsx_Get returns null.
//
// The Direct3D device belongs to one thread at a time. The host main thread
// owns it between frames; Rsx::SetDevice opens a frame, in which the command
// thread (while a handler runs) and other threads that touch the device
// (display buffers, the cursor) take it through AcquireDevice/ReleaseDevice.
// Closing a frame (the Flip method, Rsx::WaitFlip, Rsx::EndFrame) waits until
// no handler holds the device; a handler that starts later waits for the next
// frame.
#pragma once
#include <atomic>
#include "host/event.h"
#include "host/thread.h"
#include "types.h"

struct IDirect3DDevice9;
struct IDirect3DSurface9;

enum : u32
{
    RSX_CONTROL_ADDRESS = 0x60000000,
    RSX_CONTROL_PUT = 0,
    RSX_CONTROL_GET = 4,
    RSX_CONTROL_REF = 8,
    RSX_CONTROL_COUNT = 3,
    RSX_FLIP_QUEUE_SIZE = 8,
    RSX_FLIP_EXECUTED = 0x80000000,
    // Command words.
    RSX_CMD_RETURN = 0x00020000,
    RSX_CMD_JUMP = 0x20000000,
    RSX_CMD_CALL = 0x00000002,
    RSX_CMD_NON_INCREMENT = 0x40000000,
    RSX_CMD_METHOD_MASK = 0xFFFF,
    RSX_CMD_COUNT_SHIFT = 18,
};

class Rsx
{
public:
    Rsx();
    // Stops the command thread (if Stop has not) and frees the events.
    virtual ~Rsx();

    // offset = guest address & 0xFF; offsets past the three registers read 0
    // and ignore writes. A put store first waits for the previous batch.
    u32 ReadControlRegister(u32 offset);
    void WriteControlRegister(u32 offset, u32 value);
    // get written without waking the command thread (the buffer-full callback).
    void SetGet(u32 value);
    // Waits until the command thread has executed everything up to put, or
    // the RSX stops, or the caller's stop request comes.
    void WaitEmpty();

    // Frame loop: lend the device (null when it goes away: waits until no
    // handler holds it) and open a frame.
    void SetDevice(IDirect3DDevice9* device);
    // Waits at most ms (0: without limit) for a flip; when one came (or the
    // RSX stops) the frame is closed and the result is true.
    bool WaitFlip(u32 ms);
    // Closes the frame without a flip: the main thread owns the device again.
    void EndFrame();
    // Waits for an open frame (or the RSX's stop); for threads that do not
    // hold the device.
    void WaitBeginScene();
    // The device for a thread other than the main one: waits for an open frame
    // and holds the ownership lock until ReleaseDevice. A handler that blocks
    // releases it around its wait and acquires it again. Null: no device, or
    // the caller was told to stop before a frame opened (still release it).
    IDirect3DDevice9* AcquireDevice();
    void ReleaseDevice();

    // The Flip method's immediate flip: closes the frame, shows id, wakes the frame loop.
    void Flip(u32 id);
    // Wakes a frame loop that waits for a flip (process exit, thread stop).
    void SignalFlip(u32 id);
    bool PrepareFlip(u32 id);
    bool ProcessFlipBuffer(u32 id);
    bool FlipImmediate(u32 id);
    u32 GetDisplayBufferId() const { return display_id.load(); }
    // The lent device, for the thread that holds it (null: none).
    IDirect3DDevice9* GetDevice() const { return device.load(); }

    // Lite view, on the main thread between frames.
    void CopyFrameBuffer(IDirect3DSurface9* dst);
    void DrawFrameBuffer();

    // One packet: header points at the big-endian header word in guest memory,
    // room is the number of words readable after it; a raw handler's further
    // words go to extra.
    void CallMethod(const u32* header, u32 method, u32 count, u32 room, u32* extra);
    // Words readable after the header of the raw handler being run.
    u32 RawRoom() const { return raw_room; }

    // Ends the command thread and joins it; waits end at once afterwards.
    void Stop();
    bool Stopping() const { return stop.load() != 0; }

private:
    static void FifoThread(void* self);
    void FifoLoop();
    void Walk(u32 get, u32 put);
    void RunCall(u32 target);
    // Dispatches the method header at p[0] with avail words readable after it;
    // returns the words consumed (header included).
    u32 Dispatch(const u32* p, u32 word, u32 avail);
    void CloseFrame();

    std::atomic<IDirect3DDevice9*> device;
    std::atomic<u32> display_id;
    std::atomic<u8> stop;
    Thread* thread;
    std::atomic<u32> put;
    std::atomic<u32> get;
    std::atomic<u32> ref;
    Event event;
    Event empty_event;
    Event begin_scene;
    Event flip_event;
    CriticalSection reg_lock;
    u32 queue[RSX_FLIP_QUEUE_SIZE];
    i32 queue_count;
    i32 queue_head;
    i32 queue_tail;
    CriticalSection queue_lock;
    CriticalSection device_lock;
    u8 render_state_set;
    u32 raw_room;
};

extern Rsx* g_rsx;

Rsx* rsx_Get();
// Releases every Direct3D object the RSX made (shaders, vertex buffers and
// declarations, textures, render surfaces, the cursor's sprite and texture), in
// one step before the device goes away.
void rsx_ReleaseDeviceObjects();
// The frame loop's clock, when not paused: a flip shown (after Present), and
// the vblank when it is due, whether or not the guest flips; rsx_VBlank
// returns the milliseconds until the next is due.
void rsx_FlipShown();
double rsx_VBlank();
