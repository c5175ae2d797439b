/*
 * Implements the guest's view of the graphics command interface on top of Rsx: io mappings, the
 * command buffer context, labels, reports, display buffers, flips and interrupt handlers. gcm_Init
 * comes first; it maps the io area, fills the context and allocates the guest records that later
 * calls write into and hand out by address. Addresses and offsets are translated through one
 * append-only table, written under map_lock and read without it. Flip and vblank events go through
 * send_handler to guest threads whose ids sit behind handler_lock. gcm_Shutdown resets the table,
 * the handler ids and the record addresses.
 */
#include "gcm/gcm.h"
#include <algorithm>
#include <atomic>
#include <cstring>
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "host/thread.h"
#include "log.h"
#include "memtrack.h"
#include "memory.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_thread.h"
#include "prx/hle.h"

enum : u32
{
    CONTEXT_SIZE = 16,
    CALLBACK_DESC_SIZE = 8,
    // The next three sizes fix how many entries the setters can write: 128 bytes hold eight
    // display buffers of 16 bytes, 240 hold fifteen tiles of 16, and 192 hold eight zcull regions
    // of 24. The index limits in the setters must stay within these counts.
    DISPLAY_INFO_SIZE = 128,
    TILE_INFO_SIZE = 240,
    ZCULL_INFO_SIZE = 192,
    COMMAND_BUFFER_RESERVE = 4096,
    HANDLER_STACK_SIZE = 0x10000,
    FLIP_METHOD_HEADER = 0x0004E924,
    WAIT_LABEL_OFFSET_HEADER = 0x00040064,
    WAIT_LABEL_ACQUIRE_HEADER = 0x00040068,
    CONFIG_MEMORY_FREQUENCY = 10,
    CONFIG_CORE_FREQUENCY = 10,
    NO_HANDLER = 0xFFFFFFFF,
};

static u32 s_control_address;
static IoMapEntry s_io_map[GCM_IO_MAP_MAX];
static std::atomic<u32> s_io_count;
// First io offset after the areas placed by gcm_Init and gcm_MapMainMemory. Guarded by map_lock.
// gcm_MapEaIoAddress leaves it alone, as its caller picks the io offset.
static u32 s_next_io;
static u32 s_io_address;
static u32 s_io_size;
static u32 s_context_location;
static u32 s_default_context;
static u32 s_context;
static u32 s_labels;
static u32 s_display_info;
static u32 s_tiles;
static u32 s_zcull;
static u32 s_reports;
static DisplayBuffer s_display[GCM_DISPLAY_BUFFER_MAX];
// 1 from gcm_ResetFlipStatus until a flip is shown, then 0.
static std::atomic<u32> s_flip_status;
static std::atomic<u32> s_report_location;
// One slot for a label write that is prepared now and stored later; a second prepare before the
// commit replaces the first.
static u32 s_pending_label_offset;
static u32 s_pending_label_value;
// Handler threads by id; senders read them and send under s_handler_lock, so
// that a setter can destroy a replaced thread once it has swapped it out.
static u32 s_handlers[3] = {NO_HANDLER, NO_HANDLER, NO_HANDLER};
// Every vblank source (the frame loop, a label wait, cellGcmSetFlipStatus)
// keeps to one pace: the counter value at which the next vblank is due.
static std::atomic<i64> s_vblank_due;
static Timer s_vblank_timer;
static Timer s_flip_timer;
static std::atomic<u64> s_last_flip_time;

// The values index s_handlers, so a new kind needs a larger array with its own NO_HANDLER
// initialiser.
enum GcmHandler
{
    HANDLER_FLIP,
    HANDLER_VBLANK,
    HANDLER_USER,
};

// The lock is a function-local static, so it is constructed on first use and does not depend on
// the order in which source files are initialised.
static CriticalSection* map_lock()
{
    static ModuleLock lock;
    return &lock.Cs;
}

static CriticalSection* handler_lock()
{
    static ModuleLock lock;
    return &lock.Cs;
}

// The GCM records are the backend's own guest blocks.
static u8* record(u32 address)
{
    return mem_get_base() + address;
}

// The attributes apply to the guest block, while the clearing here and later updates go through
// the host pointer from record(). That is how blocks marked read-only for the guest still get
// filled.
static u32 alloc_record(u32 size, i32 attributes, bool zeroed)
{
    u32 address = mem_alloc(size);
    mem_set_attr(address, size, attributes);
    if (zeroed)
        memset(record(address), 0, size);
    return address;
}

// Initialisation and mapping.

static bool main_memory_range(u32 ea, u32 size)
{
    // The sum is taken in 64 bits so that it cannot wrap: ea 0xFFFFF000 with size 0x2000 gives
    // 0x100001000 and fails, where a 32-bit sum would give 0x1000 and could pass.
    return (u64)ea + size <= MEM_MAIN_SIZE;
}

// The caller holds map_lock, so there is one writer at a time. An entry is not changed after it is
// added, and overlaps are not rejected: the lookups return the first match, so an older mapping
// wins.
static u32 map_locked(u32 ea, u32 io, u32 size)
{
    u32 n = s_io_count.load();
    if (n >= GCM_IO_MAP_MAX || !main_memory_range(ea, size) || (u64)io + size > 0x100000000ull)
        return GCM_ERROR_FAILURE;
    s_io_map[n] = IoMapEntry{ea, io, size};
    // The count goes up after the entry is filled. The release store pairs with the acquire loads
    // in find_ea and find_io, so a reader that sees the new count also sees the whole entry.
    s_io_count.store(n + 1, std::memory_order_release);
    return 0;
}

u32 gcm_Init(u32 context_location, u32 cmd_size, u32 io_size, u32 io_address)
{
    if (g_rsx)
        FATAL("_cellGcmInitBody: GCM is already initialised\n");
    if (!main_memory_range(io_address, io_size) || cmd_size > io_size)
        return GCM_ERROR_FAILURE;
    s_control_address = GCM_CONTROL_ADDRESS;
    Rsx* rsx = TRACKED_NEW Rsx();

    // Not cleared, because all four words are written below: begin, end, current and callback, in
    // that order.
    s_context = alloc_record(CONTEXT_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE, false);
    // The commands start after a reserved 4096 bytes, and the end pointer stops one word short of
    // cmd_size. With io_address 0x00100000 and cmd_size 0x10000, begin is 0x00101000 and end is
    // 0x0010FFFC.
    u32 begin = io_address + COMMAND_BUFFER_RESERVE;
    u32 end = io_address + cmd_size - 4;

    s_io_address = io_address;
    s_io_size = io_size;
    {
        CsScope hold(map_lock());
        map_locked(io_address, s_next_io, io_size);
        s_next_io += io_size;
    }

    // A guest function pointer leads to a descriptor, not to code. The first word holds the entry
    // address, and the second stays zero from the allocation.
    u32 callback = alloc_record(CALLBACK_DESC_SIZE, MEM_ATTR_READ, true);
    hle_put_be32(record(callback), GCM_CALLBACK_ADDRESS);

    // This needs the mapping made above; without it the translation finds no entry and stops the
    // program. GET and PUT then start at the same offset, so the buffer begins empty.
    u32 offset = gcm_AddressToOffset(begin);
    rsx->SetGet(offset);
    rsx->WriteControlRegister(RSX_CONTROL_PUT, offset);
    rsx->WriteControlRegister(RSX_CONTROL_REF, 0xFFFFFFFF);

    hle_put_be32(record(s_context), begin);
    hle_put_be32(record(s_context) + 4, end);
    hle_put_be32(record(s_context) + 8, begin);
    hle_put_be32(record(s_context) + 12, callback);
    s_context_location = context_location;
    s_default_context = s_context;
    gcm_SetDefaultCommandBuffer();
    s_flip_status = 0;

    s_labels = alloc_record(GCM_LABEL_AREA_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE, true);
    s_display_info = alloc_record(DISPLAY_INFO_SIZE, MEM_ATTR_READ, true);
    s_last_flip_time = 0;
    s_flip_timer.Restart();
    s_tiles = alloc_record(TILE_INFO_SIZE, MEM_ATTR_READ, true);
    s_zcull = alloc_record(ZCULL_INFO_SIZE, MEM_ATTR_READ, true);
    s_reports = alloc_record(GCM_REPORT_AREA_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE, true);
    return 0;
}

u32 gcm_MapEaIoAddress(u32 ea, u32 io, u32 size)
{
    CsScope hold(map_lock());
    return map_locked(ea, io, size);
}

u32 gcm_MapMainMemory(u32 ea, u32 size, u32* offset)
{
    CsScope hold(map_lock());
    // The offset is read and advanced under the same lock, so two callers cannot be given the same
    // io range. On failure neither *offset nor s_next_io changes.
    u32 io = s_next_io;
    u32 result = map_locked(ea, io, size);
    if (result)
        return result;
    *offset = io;
    s_next_io += size;
    return 0;
}

static const IoMapEntry* find_ea(u32 address)
{
    u32 n = s_io_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < n; i++)
        if (address >= s_io_map[i].ea && (u64)address < (u64)s_io_map[i].ea + s_io_map[i].size)
            return &s_io_map[i];
    return nullptr;
}

static const IoMapEntry* find_io(u32 offset)
{
    u32 n = s_io_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < n; i++)
        if (offset >= s_io_map[i].io && (u64)offset < (u64)s_io_map[i].io + s_io_map[i].size)
            return &s_io_map[i];
    return nullptr;
}

u32 gcm_AddressToOffset(u32 address)
{
    if (address >= GCM_LOCAL_ADDRESS && address < GCM_LOCAL_ADDRESS + GCM_LOCAL_SIZE)
        return address - GCM_LOCAL_ADDRESS;
    const IoMapEntry* e = find_ea(address);
    if (!e)
        FATAL("address mapping failed\n");
    // With an entry of ea 0x00300000 and io 0x00100000, address 0x00300010 becomes offset
    // 0x00100010.
    return address - e->ea + e->io;
}

u32 gcm_OffsetToAddress(u32 offset, u32 location)
{
    if (location == GCM_LOCATION_LOCAL)
        return GCM_LOCAL_ADDRESS + offset;
    if (location != GCM_LOCATION_MAIN)
        FATAL("bad location %u\n", location);
    const IoMapEntry* e = find_io(offset);
    if (!e)
        FATAL("offset mapping failed\n");
    return offset - e->io + e->ea;
}

// Returns null rather than stopping, for callers that can cope with a bad offset;
// gcm_OffsetToHostChecked is the stopping form. A main memory range must lie within one mapping,
// so a range that runs across two neighbouring mappings also gives null.
u8* gcm_OffsetToHost(u32 offset, u32 location, u32 size)
{
    if (location == GCM_LOCATION_LOCAL) {
        if ((u64)offset + size > GCM_LOCAL_SIZE)
            return nullptr;
        // In host memory the local area follows directly after main memory, so its host position
        // is not mem_get_base() plus GCM_LOCAL_ADDRESS.
        return mem_get_base() + MEM_MAIN_SIZE + offset;
    }
    if (location != GCM_LOCATION_MAIN)
        return nullptr;
    const IoMapEntry* e = find_io(offset);
    if (!e || (u64)offset + size > (u64)e->io + e->size)
        return nullptr;
    return mem_get_base() + e->ea + (offset - e->io);
}

u8* gcm_OffsetToHostChecked(const char* what, u32 offset, u32 location, u32 size)
{
    u8* p = gcm_OffsetToHost(offset, location, size);
    if (!p)
        FATAL("%s: offset %08x (location %u, %u bytes) is not mapped\n", what, offset, location, size);
    return p;
}

const u8* gcm_IoSpan(u32 offset, u32* bytes)
{
    // The span runs from offset to the end of its mapping: io 0x100000, size 0x100000 and offset
    // 0x180000 leave 0x80000 bytes. If the mapping ends at 4 GB, io + size wraps to zero, but the
    // unsigned subtraction still gives the right count.
    const IoMapEntry* e = find_io(offset);
    if (!e)
        return nullptr;
    *bytes = e->io + e->size - offset;
    return mem_get_base() + e->ea + (offset - e->io);
}

void gcm_GetConfiguration(u32 config[6])
{
    config[0] = GCM_LOCAL_ADDRESS;
    config[1] = s_io_address;
    config[2] = GCM_LOCAL_SIZE;
    config[3] = s_io_size;
    config[4] = CONFIG_MEMORY_FREQUENCY;
    config[5] = CONFIG_CORE_FREQUENCY;
}

void gcm_SetDefaultCommandBuffer()
{
    // A location of zero means there is no guest variable to update. Otherwise that variable
    // receives the guest address of the context record, not a copy of it.
    if (s_context_location)
        hle_put_be32(hle_guest("cellGcmSetDefaultCommandBuffer", s_context_location, 4, MEM_ATTR_WRITE),
                     s_default_context);
}

u32 gcm_GetControlRegisterAddress() { return s_control_address; }
u32 gcm_GetDisplayInfoAddress() { return s_display_info; }
u32 gcm_GetTileInfoAddress() { return s_tiles; }
u32 gcm_GetZcullInfoAddress() { return s_zcull; }

// The record addresses are zero until gcm_Init has run, so without this check a setter would write
// near guest address zero.
static void require_init(const char* func)
{
    if (!g_rsx)
        FATAL("%s: GCM is not initialised\n", func);
}

u32 gcm_SetTileInfo(u32 index, u32 location, u32 offset, u32 size, u32 pitch, u32 compression, u32 base, u32 bank)
{
    require_init("cellGcmSetTileInfo");
    if (index >= GCM_TILE_MAX)
        return GCM_ERROR_FAILURE;
    u8* t = record(s_tiles) + index * 16;
    // Start and end are kept in 64 KB units, the end being that of the last byte. Offset
    // 0x00200000, size 0x00100000 and location, bank, compression and base all zero give
    // 0x00200001, then 0x002F0000, and a fourth word of 0x4001E000, where 15 sits at bit 13.
    hle_put_be32(t, (offset & 0xFFFF0000) | (location + 1) | location << 31 | bank << 4);
    hle_put_be32(t + 4, ((offset + size - 1) & 0xFFFF0000) | location << 31);
    hle_put_be32(t + 8, pitch & 0xFFFFFF00);
    hle_put_be32(t + 12, 0x40000000 | compression << 26 | ((((size - 1) >> 16) + base) << 13) | base);
    return 0;
}

u32 gcm_BindZcull(u32 index, u32 offset, u32 width, u32 height, u32 cull_start, u32 z_format, u32 aa_format,
                  u32 cull_dir, u32 cull_format, u32 s_func, u32 s_ref, u32 s_mask)
{
    require_init("cellGcmBindZcull");
    if (index >= GCM_ZCULL_MAX)
        return GCM_ERROR_FAILURE;
    u8* z = record(s_zcull) + index * 24;
    hle_put_be32(z, z_format << 4 | 1 | aa_format << 8);
    // Both dimensions count in blocks of 64 and are rounded down: 1280 by 720 gives 20 << 22 |
    // 704, which is 0x050002C0.
    hle_put_be32(z + 4, (height & ~63u) | (width >> 6) << 22);
    hle_put_be32(z + 8, cull_start & ~0xFFFu);
    hle_put_be32(z + 12, offset);
    // The mask keeps just the low four bits of s_func, so 0x207 becomes 0x7000 and cannot spill
    // into s_ref at bit 16.
    hle_put_be32(z + 16, cull_format * 4 | cull_dir * 2 | ((s_func << 12) & 0xFFFF) | s_ref << 16 | s_mask << 24);
    hle_put_be32(z + 20, 0x00202000);
    return 0;
}

// Labels and reports.

u32 gcm_GetLabelAddress(u32 index)
{
    require_init("cellGcmGetLabelAddress");
    if ((index >= 1 && index < 64) || index > 255)
        FATAL("index < 64 || index > 255: %u\n", index);
    return s_labels + 16 * index;
}

// Takes a byte offset, not a label index. The word is accessed in place as an atomic, hence the
// alignment check, and is read and written in host byte order without a swap.
static std::atomic<u32>* label(u32 offset)
{
    if (!s_labels)
        FATAL("label %08x used before GCM is initialised\n", offset);
    if (offset >= GCM_LABEL_AREA_SIZE || (offset & 3))
        FATAL("label offset %08x is not a 4-aligned offset in the label area\n", offset);
    return (std::atomic<u32>*)record(s_labels + offset);
}

void gcm_WriteLabel(u32 offset, u32 value)
{
    label(offset)->store(value);
}

u32 gcm_ReadLabel(u32 offset)
{
    return label(offset)->load();
}

void gcm_PrepareLabelWrite(u32 offset, u32 value)
{
    s_pending_label_offset = offset;
    s_pending_label_value = value;
}

void gcm_CommitLabelWrite()
{
    gcm_WriteLabel(s_pending_label_offset, s_pending_label_value);
}

// Label 1 marks a flip the host has not taken yet: 1 in host order.
void gcm_SetFlipLabel()
{
    if (s_labels)
        gcm_WriteLabel(GCM_FLIP_LABEL_OFFSET, 1);
}

void gcm_ClearFlipLabel()
{
    if (s_labels)
        gcm_WriteLabel(GCM_FLIP_LABEL_OFFSET, 0);
}

// An event without a registered handler is dropped. The lock stays held through the send, so the
// thread cannot be destroyed between the check and its use.
static void send_handler(GcmHandler which, u64 arg)
{
    CsScope hold(handler_lock());
    if (s_handlers[which] != NO_HANDLER)
        ppu_thread_send_interrupt((i32)s_handlers[which], 0, arg);
}

void gcm_WaitLabel(u32 offset, u32 value)
{
    std::atomic<u32>* word = label(offset);
    Rsx* rsx = g_rsx;
    // The device goes back while the guest is waited for: the host may close the
    // frame, or take the device away, meanwhile.
    rsx->ReleaseDevice();
    if (offset == GCM_FLIP_LABEL_OFFSET && word->load() == 1)
        rsx->WaitBeginScene();
    // The wait also ends when the RSX is stopping or the device is gone, so the label need not
    // hold the value afterwards. Vblanks are sent from inside the loop because guest code that
    // will write the label may itself be waiting for one.
    while (word->load() != value && !rsx->Stopping() && rsx->GetDevice()) {
        gcm_VBlankWhenDue();
        thread_sleep(0);
    }
    rsx->AcquireDevice();
}

void gcm_SetReportLocation(u32 location)
{
    s_report_location = location;
}

u32 gcm_GetReportAddress(u32 offset, u32 location)
{
    if (location == GCM_LOCATION_LOCAL) {
        if (!s_reports || (u64)offset + GCM_REPORT_SIZE > GCM_REPORT_AREA_SIZE)
            FATAL("report offset %08x is outside the report area\n", offset);
        return s_reports + offset;
    }
    if (location == GCM_LOCATION_MAIN) {
        // This sum may wrap, but the test below rejects such an offset before io is used. A
        // location that is neither local nor main gives 0.
        u32 io = GCM_MAIN_REPORT_IO + offset;
        if (offset > 0xFFFFFFFF - GCM_MAIN_REPORT_IO || !gcm_OffsetToHost(io, GCM_LOCATION_MAIN, GCM_REPORT_SIZE))
            FATAL("report offset %08x in main memory is not mapped\n", offset);
        return gcm_OffsetToAddress(io, GCM_LOCATION_MAIN);
    }
    return 0;
}

u32 gcm_GetReportAddressCurrent(u32 offset)
{
    return gcm_GetReportAddress(offset, s_report_location);
}

u8* gcm_GetReportHost(u32 offset)
{
    return mem_get_base() + gcm_GetReportAddressCurrent(offset);
}

// Display buffers and flips.

u32 gcm_SetDisplayBuffer(u32 id, u32 offset, u32 pitch, u32 width, u32 height)
{
    require_init("cellGcmSetDisplayBuffer");
    // Its render surface holds the size in 16 bits and cannot be empty.
    if (id >= GCM_DISPLAY_BUFFER_MAX || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF ||
        (u64)pitch * height > GCM_LOCAL_SIZE || !gcm_OffsetToHost(offset, GCM_LOCATION_LOCAL, pitch * height))
        return GCM_ERROR_FAILURE;
    // The 64-bit product was checked against the local memory size first, so pitch * height no
    // longer overflows in 32 bits here or below. A pitch of 5120 with 720 lines is 3686400 bytes.
    s_display[id] = DisplayBuffer{offset, pitch, width, height};
    u8* info = record(s_display_info) + id * 16;
    hle_put_be32(info, offset);
    hle_put_be32(info + 4, pitch);
    hle_put_be32(info + 8, width);
    hle_put_be32(info + 12, height);
    SurfaceDescription d = {};
    d.color_format = SURFACE_COLOR_A8R8G8B8;
    d.color_target = SURFACE_MODE_A;
    d.location[0] = GCM_LOCATION_LOCAL;
    d.offset[0] = offset;
    d.address[0] = GCM_LOCAL_ADDRESS + offset;
    d.size[0] = pitch * height;
    d.pitch[0] = pitch;
    d.width = (u16)width;
    d.height = (u16)height;
    // The surface is made inside a host frame, holding the device.
    if (g_rsx->AcquireDevice())
        surface_Create(&d, 0, 1);
    g_rsx->ReleaseDevice();
    return 0;
}

const DisplayBuffer* gcm_GetDisplayBuffer(u32 id)
{
    return id < GCM_DISPLAY_BUFFER_MAX ? &s_display[id] : nullptr;
}

u32 gcm_GetFlipStatus() { return s_flip_status; }
void gcm_ResetFlipStatus() { s_flip_status = 1; }

// Reserves bytes at the context's current pointer, the word at offset 8, and moves that pointer on
// at once. The caller must then fill the whole space, since it already counts as part of the
// command stream.
static u8* command_space(const char* func, u32 context, u32 bytes, u32* current)
{
    u8* c = hle_guest(func, context, CONTEXT_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
    *current = hle_get_be32(c + 8);
    u8* p = hle_guest(func, *current, bytes, MEM_ATTR_WRITE);
    hle_put_be32(c + 8, *current + bytes);
    return p;
}

u32 gcm_WriteFlipCommand(u32 context, u32 id, u32 queued)
{
    u32 current;
    u8* p = command_space("gcm_WriteFlipCommand", context, 8, &current);
    hle_put_be32(p, FLIP_METHOD_HEADER);
    // The top bit carries queued and the low bits the buffer id: a queued flip of buffer 2 is
    // 0x80000002.
    hle_put_be32(p + 4, queued << 31 | id);
    return 0;
}

void gcm_WriteWaitLabelCommand(u32 context, u32 index, u32 value)
{
    u32 current;
    u8* p = command_space("gcm_WriteWaitLabelCommand", context, 16, &current);
    // Two header and value pairs: the label's byte offset goes first, then the value to wait for.
    // Index 64 becomes offset 0x400.
    hle_put_be32(p, WAIT_LABEL_OFFSET_HEADER);
    hle_put_be32(p + 4, index * 16);
    hle_put_be32(p + 8, WAIT_LABEL_ACQUIRE_HEADER);
    hle_put_be32(p + 12, value);
}

void gcm_FlipShown()
{
    // The status is cleared before the handler is sent, so a handler that polls it finds the flip
    // done.
    s_flip_status = 0;
    send_handler(HANDLER_FLIP, 0);
    double ms = (double)(timer_counter() - s_flip_timer.Start) * 1000 / s_flip_timer.Frequency;
    s_last_flip_time = (u64)(ms * 1000);
}

// The display's refresh, 59.94 Hz, in counter ticks.
static i64 vblank_period()
{
    // Multiplying first keeps the fraction: a 10 MHz counter gives 166833 ticks.
    return s_vblank_timer.Frequency * 1001 / 60000;
}

// Claims the vblank period begun by now, if any, so that one source sends it.
// A late vblank brings no more, nor one less than half a period after it.
static bool vblank_claim(i64 now)
{
    i64 due = s_vblank_due.load();
    if (now < due)
        return false;
    i64 period = vblank_period();
    i64 next = due + period;
    // Take a period of 100 and a due time of 1000. At 1010 the next is 1100, on the old grid; at
    // 1080 it is 1130, to keep half a period's gap; at 1250 the missed ones are dropped and it is
    // 1350.
    next = next <= now ? now + period : std::max(next, now + period / 2);
    // If another source moved the due time since it was loaded, the exchange fails and that source
    // sends the vblank instead.
    return s_vblank_due.compare_exchange_strong(due, next);
}

// Returns the milliseconds from the time sampled on entry to the next due vblank.
double gcm_VBlankWhenDue()
{
    i64 now = timer_counter();
    if (vblank_claim(now))
        gcm_RunVBlankHandler();
    return (double)(s_vblank_due.load() - now) * 1000 / s_vblank_timer.Frequency;
}

void gcm_VBlank()
{
    gcm_FlipShown();
    // The pace restarts from this flip, whatever was due before. It is set before the handler is
    // sent, so a source polling meanwhile does not claim a second vblank for the same period.
    s_vblank_due = timer_counter() + vblank_period();
    gcm_RunVBlankHandler();
}

u64 gcm_GetLastFlipTime()
{
    return s_last_flip_time;
}

static void set_handler(GcmHandler which, u32 handler, const char* name)
{
    // Handler 0 keeps NO_HANDLER and so just unregisters. The new thread is created before the
    // lock is taken, and events go to the old one until the swap.
    u32 id = NO_HANDLER;
    if (handler)
        id = (u32)ppu_thread_create(1, handler, HANDLER_STACK_SIZE, 0, nullptr, 0, 1, 1, name)->id;
    u32 old;
    {
        CsScope hold(handler_lock());
        old = s_handlers[which];
        s_handlers[which] = id;
    }
    // No sender holds the old id any more: it is read and used under the lock.
    // A handler that is running finishes first.
    if (old != NO_HANDLER)
        if (PpuContext* ctx = ppu_thread_get((i32)old))
            ppu_thread_destroy_interrupt(ctx);
}

void gcm_SetFlipHandler(u32 handler) { set_handler(HANDLER_FLIP, handler, "Flip Handler"); }
void gcm_SetVBlankHandler(u32 handler) { set_handler(HANDLER_VBLANK, handler, "VBlank Handler"); }
void gcm_SetUserHandler(u32 handler) { set_handler(HANDLER_USER, handler, "User Handler"); }

void gcm_RunVBlankHandler()
{
    send_handler(HANDLER_VBLANK, 0);
}

void gcm_DriverInterrupt(u32 arg)
{
    // Unlike flip and vblank events, a user interrupt without a handler stops the program.
    CsScope hold(handler_lock());
    if (s_handlers[HANDLER_USER] == NO_HANDLER)
        FATAL("no user handler\n");
    ppu_thread_send_interrupt((i32)s_handlers[HANDLER_USER], 0, arg);
}

u32 gcm_ContextCallback(PpuContext* ctx)
{
    Rsx* rsx = g_rsx;
    if (!rsx)
        FATAL("[%08x] command buffer callback before GCM is initialised\n", (u32)ctx->cia);
    u32 context = (u32)ctx->gpr[3];
    u8* c = hle_guest("gcm_ContextCallback", context, CONTEXT_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
    u32 begin = hle_get_be32(c);
    // PUT moves to the current pointer so that the commands written so far are consumed. The
    // buffer may be rewound only after WaitEmpty, since the guest then writes over it from begin.
    rsx->WriteControlRegister(RSX_CONTROL_PUT, gcm_AddressToOffset(hle_get_be32(c + 8)));
    rsx->WaitEmpty();
    hle_put_be32(c + 8, begin);
    rsx->SetGet(gcm_AddressToOffset(begin));
    return 0;
}

// The interpreter serves a guest branch to the callback's address here from the
// start; before GCM is initialised it ends the program.
static const struct GcmDispatchInstall
{
    GcmDispatchInstall() { g_ppu_dispatch.CommandBufferCallback = gcm_ContextCallback; }
} s_dispatch_install;

void gcm_Shutdown()
{
    {
        // The ids are dropped without destroying the threads. This lock is released before
        // map_lock is taken, so the two are not held together here.
        CsScope hold(handler_lock());
        for (u32& h : s_handlers)
            h = NO_HANDLER;
    }
    CsScope hold(map_lock());
    s_io_count = 0;
    s_next_io = 0;
    s_control_address = 0;
    s_context_location = 0;
    // With s_labels zero, setting or clearing the flip label does nothing, while any other label
    // access stops the program.
    s_labels = s_display_info = s_tiles = s_zcull = s_reports = 0;
    s_report_location = GCM_LOCATION_LOCAL;
    memset(s_display, 0, sizeof(s_display));
}
