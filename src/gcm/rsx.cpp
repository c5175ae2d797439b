/*
 * Runs the guest's graphics commands on a thread of its own, from get up to put, and passes each
 * method's words to its handler. A guest write of put waits for the running batch to end, stores
 * the value and wakes the thread, which follows jumps and calls through the IO map and then moves
 * get. Handlers hold device_lock and wait until the host has a frame open: SetDevice opens it, and
 * Flip, WaitFlip or EndFrame closes it. Flips that the guest queues are kept in a ring under
 * queue_lock. Once stop is set, the waits end.
 */
#include "gcm/rsx.h"
#include <windows.h>
#include <d3d9.h>
#include "cfg.h"
#include "gcm/cursor.h"
#include "gcm/gcm.h"
#include "gcm/pixel_shader.h"
#include "gcm/render_surface.h"
#include "gcm/rsx_methods.h"
#include "gcm/texture_cache.h"
#include "gcm/vertex_shader.h"
#include "host/d3d.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_thread.h"

Rsx* g_rsx = nullptr;

static inline u32 be_word(const u32* p) { return __builtin_bswap32(*p); }

Rsx::Rsx()
{
    event.Init(false, false);
    // Starts set: no batch is running, and the first write of put waits for this event.
    empty_event.Init(true, true);
    begin_scene.Init(true, false);
    flip_event.Init(false, false);
    rsx_InitMethodTable();
    display_id = 0;
    stop = 0;
    device = nullptr;
    put = 0;
    get = 0;
    ref = 0;
    cs_init(&reg_lock);
    cs_init(&queue_lock);
    cs_init(&device_lock);
    queue_count = 0;
    queue_head = 0;
    // PrepareFlip advances the tail before it stores, so the first entry lands in slot 0, where
    // queue_head points.
    queue_tail = -1;
    render_state_set = 0;
    raw_room = 0;
    // The thread uses the locks, events and counters above, so they must be ready before it is
    // made.
    thread = TRACKED_NEW Thread(FifoThread, this);
    g_rsx = this;
}

Rsx::~Rsx()
{
    // The command thread has to be gone before the locks it uses are deleted.
    Stop();
    if (g_rsx == this)
        g_rsx = nullptr;
    cs_delete(&device_lock);
    cs_delete(&queue_lock);
    cs_delete(&reg_lock);
}

void Rsx::Stop()
{
    if (!thread)
        return;
    // Set before the events, so that a thread woken by them sees it and leaves. The null test
    // above makes a second call, such as the destructor's, do nothing.
    stop = 1;
    // Every wait of the command thread and of its callers ends.
    event.Set();
    empty_event.Set();
    begin_scene.Set();
    flip_event.Set();
    thread->Join();
    delete thread;
    thread = nullptr;
}

Rsx* rsx_Get()
{
    return g_rsx;
}

// The control registers in the guest address map: all of region 0x6, the register
// at address & 0xFF, plain 32-bit numbers.
static Rsx* control_rsx(u32 cia, u32 address)
{
    Rsx* rsx = rsx_Get();
    if (!rsx)
        FATAL("%08x: RSX control register %08x accessed before the RSX exists\n", cia, address);
    return rsx;
}

static u32 control_read32(u32 cia, u32 address)
{
    return control_rsx(cia, address)->ReadControlRegister(address & 0xFF);
}

static void control_write32(u32 cia, u32 address, u32 value)
{
    control_rsx(cia, address)->WriteControlRegister(address & 0xFF, value);
}

static const MemDevice s_control_device = {control_read32, control_write32, nullptr, nullptr, nullptr};

// In the map from the start: an access before GCM makes the Rsx ends the program
// with its own message.
static const struct RsxControlRegistration
{
    RsxControlRegistration() { mem_map_register(RSX_CONTROL_ADDRESS, &s_control_device); }
} s_control_registration;

// Needed before a device reset or its end, since these objects belong to the device. The shader
// and surface caches are emptied and fill again as later draws ask for their entries.
void rsx_ReleaseDeviceObjects()
{
    g_vertex_shader.ReleaseDeviceObjects();
    g_pixel_shader.ReleaseDeviceObjects();
    tex_ReleaseAll();
    surface_ReleaseAll();
    cursor_Release();
}

void rsx_FlipShown()
{
    gcm_FlipShown();
}

double rsx_VBlank()
{
    return gcm_VBlankWhenDue();
}

// Control registers.

u32 Rsx::ReadControlRegister(u32 offset)
{
    if (offset / 4 >= RSX_CONTROL_COUNT)
        return 0;
    // During a batch get still shows the old position unless SetGet moves it: FifoLoop stores the
    // new one only when the whole batch is done.
    CsScope hold(&reg_lock);
    switch (offset / 4) {
    case 0:
        return put;
    case 1:
        return get;
    default:
        return ref;
    }
}

void Rsx::WriteControlRegister(u32 offset, u32 value)
{
    switch (offset / 4) {
    case 0: {
        // Waits before taking reg_lock, because the command thread needs that lock to finish its
        // batch; the other order would deadlock.
        WaitEmpty();
        CsScope hold(&reg_lock);
        put = value;
        // If put equals get there is no batch, and a reset empty_event would never be set again.
        // The reset is done here as well as in FifoLoop, so that a second write of put waits even
        // if the thread has not woken yet.
        if (value != get) {
            empty_event.Reset();
            event.Set();
        }
        return;
    }
    case 1:
        SetGet(value);
        return;
    case 2: {
        CsScope hold(&reg_lock);
        ref = value;
        return;
    }
    default:
        return;
    }
}

void Rsx::SetGet(u32 value)
{
    CsScope hold(&reg_lock);
    get = value;
}

void Rsx::WaitEmpty()
{
    // A batch may wait as long as the guest makes it (a semaphore, a paused
    // frame loop): no time-out, but the RSX's stop or the caller's ends it.
    empty_event.Wait(0);
}

// Frames and the device.

void Rsx::SetDevice(IDirect3DDevice9* new_device)
{
    cs_enter(&device_lock);
    device = new_device;
    // The default render state is set once per Rsx, with the first real device; later calls only
    // open the next frame.
    if (new_device && !render_state_set) {
        render_state_set = 1;
        rsx_ResetRenderState();
    }
    begin_scene.Set();
    gcm_ClearFlipLabel();
    cs_leave(&device_lock);
}

void Rsx::CloseFrame()
{
    begin_scene.Reset();
    // Waits for the handler that may be running; later ones wait for the next frame.
    cs_enter(&device_lock);
    cs_leave(&device_lock);
}

bool Rsx::WaitFlip(u32 ms)
{
    // False means the time ran out, and the frame stays open. A stop counts as a flip, so the
    // host's loop gets on.
    if (!flip_event.Wait(ms) && !stop)
        return false;
    CloseFrame();
    return true;
}

void Rsx::EndFrame()
{
    CloseFrame();
}

void Rsx::WaitBeginScene()
{
    // Asked again after each wait, as the frame may have closed between the wake-up and the test.
    while (!begin_scene.IsSet() && !stop)
        if (!begin_scene.Wait(0) && thread_stop_requested())
            return;
}

// Returns with device_lock held in every case, null included, so each call needs a ReleaseDevice.
IDirect3DDevice9* Rsx::AcquireDevice()
{
    cs_enter(&device_lock);
    while (!begin_scene.IsSet() && !stop) {
        // The lock is let go during the wait because SetDevice needs it to open the frame. It is
        // taken again before the loop tests the event, so CloseFrame cannot slip in between the
        // test and the use of the device.
        cs_leave(&device_lock);
        bool opened = begin_scene.Wait(0);
        cs_enter(&device_lock);
        // A thread told to stop does not wait for a frame that may never come.
        if (!opened && thread_stop_requested())
            return nullptr;
    }
    return device;
}

void Rsx::ReleaseDevice()
{
    cs_leave(&device_lock);
}

// Flips.

void Rsx::Flip(u32 id)
{
    // The frame closes before the host is told, so nothing draws while it presents.
    begin_scene.Reset();
    display_id = id;
    // The label is set before the host is woken: the host's next SetDevice clears it, and a label
    // set after that would stay set.
    gcm_SetFlipLabel();
    flip_event.Set();
}

// Leaves the frame open and the flip label alone; WaitFlip closes the frame when it sees the
// event.
void Rsx::SignalFlip(u32 id)
{
    display_id = id;
    flip_event.Set();
}

bool Rsx::PrepareFlip(u32 id)
{
    CsScope hold(&queue_lock);
    if (queue_count > (i32)RSX_FLIP_QUEUE_SIZE - 1)
        return false;
    queue_tail = (queue_tail + 1) % RSX_FLIP_QUEUE_SIZE;
    queue[queue_tail] = id;
    queue_count++;
    return true;
}

// Marks the oldest entry for id that is not yet executed. The flag makes a marked entry differ
// from its id, so with id 1 queued twice the first call marks the first entry and the second call
// the second.
bool Rsx::ProcessFlipBuffer(u32 id)
{
    CsScope hold(&queue_lock);
    i32 hit = -1;
    if (queue_count > 0 && queue[queue_head] == id)
        hit = queue_head;
    for (i32 k = 1; hit < 0 && k < queue_count; k++) {
        i32 at = (queue_head + k) % RSX_FLIP_QUEUE_SIZE;
        if (queue[at] == id)
            hit = at;
    }
    if (hit < 0)
        return false;
    queue[hit] |= RSX_FLIP_EXECUTED;
    return true;
}

// Shows the oldest queued flip of id, provided the command thread has reached it; otherwise the
// queue stays as it is.
bool Rsx::FlipImmediate(u32 id)
{
    CsScope hold(&queue_lock);
    for (i32 k = 0; k < queue_count; k++) {
        i32 at = (queue_head + k) % RSX_FLIP_QUEUE_SIZE;
        if ((queue[at] & 0xFF) != (id & 0xFF))
            continue;
        if (!(queue[at] & RSX_FLIP_EXECUTED))
            return false;
        display_id = id;
        // The entry and the older ones before it are dropped together: with head 0, three entries
        // and a hit at k = 1, one entry is left and the head moves to 2.
        queue_count -= k + 1;
        queue_head = (at + 1) % RSX_FLIP_QUEUE_SIZE;
        flip_event.Set();
        gcm_SetFlipLabel();
        return true;
    }
    return false;
}

// The command thread.

void Rsx::FifoThread(void* self)
{
    ((Rsx*)self)->FifoLoop();
}

void Rsx::FifoLoop()
{
    for (;;) {
        // A batch starts only inside a host frame; an idle guest waits without end.
        begin_scene.Wait(0);
        if (stop)
            return;
        u32 batch_end;
        for (;;) {
            event.Wait(0);
            // Taken once, so that the walk and the final get agree on where the batch ends.
            batch_end = put;
            if (batch_end != get)
                break;
            // Stop sets the event without a new put, so this test is what lets an idle thread
            // leave.
            if (stop)
                return;
        }
        if (stop)
            return;
        empty_event.Reset();
        Walk(get, batch_end);
        // get is stored before empty_event is set: a writer waiting for the batch compares its new
        // put with get and must see the new value.
        CsScope hold(&reg_lock);
        get = batch_end;
        empty_event.Set();
    }
}

// One mapped stretch of command words: the host words from IO offset base on,
// of which words are readable.
struct RsxSegment
{
    const u32* p;
    u32 base;
    u32 words;
};

// The argument at is the place the offset came from and serves the messages only. Bytes beyond the
// last whole word do not count.
static RsxSegment rsx_segment(u32 offset, u32 at)
{
    if (offset & 3)
        FATAL("[%08x] command buffer offset %08x is not 4-aligned\n", at, offset);
    u32 bytes = 0;
    const u8* p = gcm_IoSpan(offset, &bytes);
    if (!p)
        FATAL("[%08x] command buffer offset %08x is not mapped\n", at, offset);
    return RsxSegment{(const u32*)p, offset, bytes / 4};
}

void Rsx::Walk(u32 start, u32 end)
{
    if (end & 3)
        FATAL("put %08x is not 4-aligned\n", end);
    RsxSegment seg = rsx_segment(start, start);
    bool wrap = end < start;
    // Words from the segment's start to put: 0x1000 to 0x1010 gives 4. In a wrap the difference is
    // meaningless until the jump back computes it anew, so limit is the whole segment until then.
    u32 n = (end - start) / 4;
    // Without a wrap the batch ends at put, which must lie in the same mapping.
    if (!wrap && n > seg.words)
        FATAL("commands from %08x to put %08x run past their IO mapping\n", start, end);
    u32 limit = wrap ? seg.words : n;
    u32 i = 0;
    while (i < n || wrap) {
        if (i >= limit)
            FATAL("[%08x] command buffer runs past its IO mapping\n", seg.base + 4 * i);
        u32 word = be_word(seg.p + i);
        if (word == 0) {
            i++;
        } else if (word == RSX_CMD_RETURN) {
            FATAL("[%08x] return\n", i * 4);
        } else if (word & RSX_CMD_JUMP) {
            u32 target = word & ~RSX_CMD_JUMP;
            u32 at = seg.base + 4 * i;
            // The jump that takes a wrapped batch back below put. With put at 0x100 and a jump to
            // 0, 0x40 words remain, and from here the batch is a straight one.
            if (wrap && target < end) {
                seg = rsx_segment(target, at);
                n = (end - target) / 4;
                if (n > seg.words)
                    FATAL("commands from %08x to put %08x run past their IO mapping\n", target, end);
                limit = n;
                wrap = false;
                i = 0;
                continue;
            }
            if (target == at)
                FATAL("[%08x] jump to itself\n", at);
            // Behind the current word the walk would repeat itself without end.
            if (target < seg.base || target < at || (!wrap && target > seg.base + 4 * n))
                FATAL("[%08x] jump %08x\n", i * 4, target);
            // Must use the old base, so it comes before the new segment. With base 0x1000, put
            // 0x1040 and a jump to 0x1020, 16 words become 8.
            if (!wrap)
                n -= (target - seg.base) / 4;
            seg = rsx_segment(target, at);
            if (!wrap && n > seg.words)
                FATAL("commands from %08x to put %08x run past their IO mapping\n", target, end);
            limit = wrap ? seg.words : n;
            i = 0;
        } else if (word & RSX_CMD_CALL) {
            // Stepped over first, so the walk goes on behind the call. The called words do not
            // count towards n.
            i++;
            RunCall(word & ~RSX_CMD_CALL);
        } else {
            i += Dispatch(seg.p + i, word, limit - i - 1);
        }
    }
}

// Runs until a return word, with the end of the mapping as its only bound. Calls go one level
// deep, and jumps only forward, so the loop cannot circle.
void Rsx::RunCall(u32 target)
{
    RsxSegment seg = rsx_segment(target, target);
    u32 i = 0;
    for (;;) {
        if (i >= seg.words)
            FATAL("[%08x] called command buffer runs past its IO mapping\n", seg.base + 4 * i);
        u32 word = be_word(seg.p + i);
        if (word == 0) {
            i++;
        } else if (word == RSX_CMD_RETURN) {
            return;
        } else if (word & RSX_CMD_JUMP) {
            u32 to = word & ~RSX_CMD_JUMP;
            u32 at = seg.base + 4 * i;
            if (to == at)
                FATAL("[%08x] jump to itself\n", at);
            if (to < at)
                FATAL("[%08x] jump %08x\n", i * 4, to);
            seg = rsx_segment(to, at);
            i = 0;
        } else if (word & RSX_CMD_CALL) {
            FATAL("[%08x + %08x] call %08x\n", seg.base, i * 4, word & ~RSX_CMD_CALL);
        } else {
            i += Dispatch(seg.p + i, word, seg.words - i - 1);
        }
    }
}

// Returns the words used up, header included: a plain method with 2 arguments gives 3, plus what a
// raw handler took beyond them.
u32 Rsx::Dispatch(const u32* p, u32 word, u32 avail)
{
    u32 method = word & RSX_CMD_METHOD_MASK;
    u32 extra = 0;
    if (word & RSX_CMD_NON_INCREMENT) {
        u32 count = (word & ~RSX_CMD_NON_INCREMENT) >> RSX_CMD_COUNT_SHIFT;
        if (count > avail)
            FATAL("[%08x] method %04x: %u words, only %u in the buffer\n", word, method, count, avail);
        // Each word goes to the same method as a call with one argument. The pointer moves along
        // because CallMethod reads its arguments from header + 1: at j = 2 that is the third word.
        for (u32 j = 0; j < count; j += 1 + extra)
            CallMethod(p + j, method, 1, avail - j, &extra);
        return count + 1;
    }
    u32 count = word >> RSX_CMD_COUNT_SHIFT;
    if (count > avail)
        FATAL("[%08x] method %04x: %u words, only %u in the buffer\n", word, method, count, avail);
    CallMethod(p, method, count, avail, &extra);
    return 1 + count + extra;
}

void Rsx::CallMethod(const u32* header, u32 method, u32 count, u32 room, u32* extra)
{
    const RsxMethod* m = rsx_GetMethod(method);
    // A method without a handler is skipped; Dispatch still steps over its words.
    if (!m->handler)
        return;
    IDirect3DDevice9* dev = AcquireDevice();
    if (!dev) {
        // AcquireDevice keeps the lock even when it returns null.
        ReleaseDevice();
        return;
    }
    // An argument count of 0 or less accepts any number of words. Otherwise link holds the one
    // alternative entry for the same method, and a count that fits neither is fatal.
    if (m->args_num > 0 && m->args_num != (i32)count) {
        m = m->link;
        if (!m || m->args_num != (i32)count)
            FATAL("%08x: m->args_num != count\n", method);
    }
    if (m->raw)
        raw_room = room;
    u32 consumed = m->handler(m->index, header + 1, count);
    ReleaseDevice();
    if (m->raw) {
        // Dispatch has made sure that count is at most room, so the difference cannot wrap. With 2
        // arguments and a room of 10, a raw handler may take up to 8 more words.
        if (consumed > room - count)
            FATAL("%08x: handler consumed %u words, only %u in the buffer\n", method, count + consumed, room);
        *extra = consumed;
    }
}

// Lite view.

// The render surface of the shown display buffer, if the guest made one.
static SurfaceRecord* rsx_display_surface(u32 id)
{
    const DisplayBuffer* b = gcm_GetDisplayBuffer(id & 0xFF);
    if (!b)
        return nullptr;
    // The size must match exactly, so a display buffer that was not rendered to with these
    // dimensions gives null.
    return surface_Find(b->offset, GCM_LOCATION_LOCAL, b->pitch, b->width, b->height);
}

void Rsx::CopyFrameBuffer(IDirect3DSurface9* dst)
{
    IDirect3DDevice9* dev = device;
    SurfaceRecord* s = rsx_display_surface(display_id);
    // Without a matching surface dst keeps what it held.
    if (cfg_get_no_rsx() || !dev || !s || !s->surface)
        return;
    d3d_check(dev->StretchRect(s->surface, nullptr, dst, nullptr, D3DTEXF_NONE),
              "device->StretchRect(s->d3d_surface, NULL, dst, NULL, D3DTEXF_NONE )");
}

void Rsx::DrawFrameBuffer()
{
    SurfaceRecord* s = rsx_display_surface(display_id);
    if (!s || !device)
        return;
    // Targets 1 to 3 and the depth buffer are taken off, so that the cursor is drawn to the shown
    // surface alone and no depth buffer of another size stays bound with it.
    g_render_surface.UnbindCurrent(SURFACE_MODE_A);
    surface_SetRenderTarget(s, 0);
    surface_Bind(nullptr, 0, 0);
    cursor_Draw();
}
