/*
 * Keeps the table of SPU records and drives each SPU through its life: claimed, given a program,
 * run by an interpreter loop on its own host thread or the caller's, stopped and freed. The loop
 * reaches mailboxes, events and DMA through the channel functions, while the PPU side comes in
 * through system-call helpers or the raw-SPU memory windows. Stopping is cooperative: a flag in
 * the record ends the loop and its channel waits, and the record lock covers starting, halting and
 * resetting. spu_initialize must run before a record can be used.
 */
#include "spu/spu.h"
#include <cstring>
#include "elf.h"
#include "io.h"
#include "libfs/fs.h"
#include "log.h"
#include "lv2_error.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_thread.h"
#include "ppu/event_queue.h"
#include "spu/SPU_Channel.h"
#include "spu/SPU_MFC.h"

i32 g_spu_count;
SpuRecord* g_spu_records;

// Keeps two callers of spu_alloc from claiming the same record. As a function-local static it is
// built on first use, whatever the order of static construction.
static ModuleLock& spu_table_lock()
{
    static ModuleLock lock;
    return lock;
}

// True from the end of spu_initialize until spu_shutdown; a second initialization in between ends
// the program.
static bool g_spu_first_time;
// Lets spu_initialize and spu_printf_initialize run in either order: whichever comes second calls
// the guest callback once for each SPU.
static bool g_spu_printf_registered;
static u32 g_spu_printf_callbacks[4];

enum : u32
{
    SPU_PRINTF_STACK = 0x10000, // 0xFFFF rounded up: the stack pointer must stay 16-byte aligned
    SPU_CONTEXT_HEADER = 1024,
    SPU_CONTEXT_BLOCK = 0x800,
    SPU_INT_CLASS = 2,
    SPU_PROXY_TAG = 0x001F,
    SPU_EVENT_PORT_INTERRUPT = 1,
    SPU_QUERY_TYPE_ALL = 2,
};

// Problem-state register offsets, from the start of the problem-state area.
enum : u32
{
    SPU_REG_MFC_LSA = 0x3004,
    SPU_REG_MFC_EAH = 0x3008,
    SPU_REG_MFC_EAL = 0x300C,
    SPU_REG_MFC_SIZE_TAG = 0x3010,
    SPU_REG_MFC_CMD_STATUS = 0x3014,
    SPU_REG_MFC_QUEUE_STATUS = 0x3104,
    SPU_REG_PROXY_QUERY_TYPE = 0x3204,
    SPU_REG_PROXY_QUERY_MASK = 0x321C,
    SPU_REG_OUT_MBOX = 0x4004,
    SPU_REG_IN_MBOX = 0x400C,
    SPU_REG_MBOX_STATUS = 0x4014,
    SPU_REG_RUN_CNTL = 0x401C,
    SPU_REG_STATUS = 0x4024,
    SPU_REG_NPC = 0x4034,
};

// Opened SPU images, found through handles of index + 1 and a generation, so a
// forged, stale or closed handle finds nothing.
struct SpuImageSlot
{
    // Null marks the slot as free.
    Elf32* Object;
    // Raised at each open and kept across a close, so a handle from an earlier use of the slot no
    // longer matches.
    u32 Generation;
};

static SpuImageSlot g_spu_images[SPU_IMAGE_MAX];

static ModuleLock& spu_image_lock()
{
    static ModuleLock lock;
    return lock;
}

// The record of an SPU index, or null when the index names none.
static SpuRecord* spu_record(i32 n)
{
    // The unsigned comparison also refuses negative indexes, -1 becoming 0xFFFFFFFF, and refuses
    // everything while the count is 0.
    return (u32)n < (u32)g_spu_count ? &g_spu_records[n] : nullptr;
}

// Claimed through spu_alloc, though perhaps without a program yet; spu_loaded asks for both.
static SpuRecord* spu_taken(i32 n)
{
    SpuRecord* r = spu_record(n);
    return r && !r->free ? r : nullptr;
}

static SpuRecord* spu_loaded(i32 n)
{
    SpuRecord* r = spu_taken(n);
    return r && r->loaded ? r : nullptr;
}

static SpuRecord* spu_checked(i32 n, const char* func)
{
    SpuRecord* r = spu_loaded(n);
    if (!r)
        FATAL("%s(): wrong id %d\n", func, n);
    return r;
}

static void spu_send_interrupt(SpuRecord* r, u64 bit)
{
    // The mask alone sends to nobody: only a bound interrupt thread is told.
    if ((r->int_mask & bit) && r->interrupt_thread != SPU_NO_THREAD &&
        ppu_thread_is_interrupt((i32)r->interrupt_thread))
        ppu_thread_send_interrupt((i32)r->interrupt_thread, bit, r->interrupt_arg);
}

// Under the record lock: no host thread runs the SPU any more once this returns.
static void spu_halt_locked(SpuRecord* r)
{
    if (r->thread) {
        // The flag must be up before Join, or the loop would never end. The SPU's own thread must
        // not get here, since it would wait for itself; it uses spu_signal_stop instead.
        r->stop = 1;
        r->thread->Join();
        delete r->thread;
        r->thread = nullptr;
    }
    // A synchronous run on another thread sees the stop after its instruction, or
    // gives up the channel wait it is in.
    while (r->status == SPU_STATUS_RUNNING) {
        r->stop = 1;
        thread_sleep(1);
    }
}

// Under the record lock: ready to run from entry with every register 0.
static void spu_prepare_locked(SpuRecord* r, i32 n, u32 entry)
{
    // The loop must have ended before the context is cleared, as it works on the same registers
    // and pc.
    spu_halt_locked(r);
    r->entry = entry;
    r->loaded = 1;
    memset(&r->context, 0, sizeof(r->context));
    r->context.index = (u32)n;
    r->context.pc = entry;
    // A bound interrupt thread stays bound, but is sent nothing until spu_set_int_mask sets a bit
    // again.
    r->int_mask = 0;
    r->exit_code = 0;
    r->status = SPU_STATUS_LOADED;
}

static void spu_call_printf_callback(i32 n)
{
    ppu_call_function(g_spu_printf_callbacks[2], (u64)n, SPU_PRINTF_STACK);
}

void spu_initialize(u32 max_usable_spu, u32)
{
    if (g_spu_first_time)
        FATAL("!first_time\n");
    if (max_usable_spu != SPU_COUNT)
        FATAL("max_usable_spu != 6\n");
    g_spu_records = TRACKED_NEW SpuRecord[SPU_COUNT];
    // Each channel made here holds a single value. The command channel is built apart from this
    // table because it alone has a callback.
    static const u32 channel_types[][2] = {
        {SPU_CH_MFC_LSA, SPU_CHANNEL_WRITE_REG},
        {SPU_CH_MFC_EAL, SPU_CHANNEL_WRITE_REG},      {SPU_CH_MFC_EAH, SPU_CHANNEL_WRITE_REG},
        {SPU_CH_MFC_SIZE, SPU_CHANNEL_WRITE_REG},     {SPU_CH_MFC_TAG, SPU_CHANNEL_WRITE_REG},
        {SPU_CH_MFC_TAG_UPDATE, SPU_CHANNEL_WRITE_QUEUE}, {SPU_CH_MFC_TAG_STAT, SPU_CHANNEL_READ_QUEUE},
        {SPU_CH_MFC_TAG_MASK, SPU_CHANNEL_WRITE_REG}, {SPU_CH_OUT_MBOX, SPU_CHANNEL_WRITE_QUEUE},
        {SPU_CH_OUT_INTR_MBOX, SPU_CHANNEL_WRITE_QUEUE}, {SPU_CH_IN_MBOX, SPU_CHANNEL_READ_QUEUE},
    };
    for (u32 n = 0; n < SPU_COUNT; n++) {
        SpuRecord* r = &g_spu_records[n];
        r->free = 1;
        r->loaded = 0;
        r->entry = 0;
        r->interrupt_thread = SPU_NO_THREAD;
        r->interrupt_arg = 0;
        r->int_mask = 0;
        // Covers the whole window, not just local store: spu_mmio_write32 stores register values
        // at their window offset too.
        r->ls = (u8*)memtrack_malloc(SPU_WINDOW_SIZE, __FILE__, __LINE__);
        memset(r->ls, 0, SPU_WINDOW_SIZE);
        memset(&r->context, 0, sizeof(r->context));
        r->thread = nullptr;
        r->stop = 0;
        r->status = SPU_STATUS_NONE;
        r->exit_code = 0;
        memset(r->channels, 0, sizeof(r->channels));
        r->channels[SPU_CH_MFC_CMD] =
            TRACKED_NEW SPU_Channel(SPU_CH_MFC_CMD, SPU_CHANNEL_WRITE_QUEUE, 1, spu_mfc_cmd_callback, r);
        for (const auto& ch : channel_types)
            r->channels[ch[0]] = TRACKED_NEW SPU_Channel(ch[0], ch[1], 1);
        // Numbers still null after the table get an invalid channel, so lookups need only a range
        // check and shutdown can release and delete every entry.
        for (u32 ch = 0; ch < SPU_CHANNEL_COUNT; ch++)
            if (!r->channels[ch])
                r->channels[ch] = TRACKED_NEW SPU_Channel(ch, SPU_CHANNEL_INVALID, 1);
        for (u32& port : r->event_ports)
            port = SPU_NO_QUEUE;
        r->raw = 0;
        r->proxy_lsa = r->proxy_ea = r->proxy_size = 0;
        r->spurs_task = nullptr;
        r->task_flag = 0;
        cs_init(&r->lock);
        // Comes after the channels, since the constructor starts two threads that read them at
        // once.
        r->mfc = TRACKED_NEW SPU_MFC(r);
    }
    // Index lookups refuse every SPU until this is set, so it waits until all records are
    // complete.
    g_spu_count = SPU_COUNT;
    // Callbacks registered before start-up have called nobody yet, because the loop in
    // spu_printf_initialize ran over a count of 0.
    if (g_spu_printf_registered)
        for (u32 n = 0; n < SPU_COUNT; n++)
            spu_call_printf_callback((i32)n);
    g_spu_first_time = true;
}

void spu_printf_initialize(u32 cb0, u32 cb1, u32 cb2, u32 cb3)
{
    g_spu_printf_callbacks[0] = cb0;
    g_spu_printf_callbacks[1] = cb1;
    g_spu_printf_callbacks[2] = cb2;
    g_spu_printf_callbacks[3] = cb3;
    for (i32 n = 0; n < g_spu_count; n++)
        spu_call_printf_callback(n);
    g_spu_printf_registered = true;
}

u32 spu_alloc(u8 raw)
{
    CsScope scope(&spu_table_lock().Cs);
    for (i32 n = 0; n < g_spu_count; n++) {
        SpuRecord* r = &g_spu_records[n];
        if (r->free) {
            r->free = 0;
            r->raw = raw;
            return (u32)n;
        }
    }
    // Every SPU is taken; no index has this value.
    return 0xFFFFFFFF;
}

// Images.

static u64 spu_image_handle(const u8* handle)
{
    u64 h;
    memcpy(&h, handle, sizeof(h));
    return h;
}

// Under the image lock: the slot a handle names, or null.
static SpuImageSlot* spu_image_find(u64 handle)
{
    u32 low = (u32)handle;
    if (low == 0 || low > SPU_IMAGE_MAX)
        return nullptr;
    // The low half is index + 1, so 1 names slot 0 and a cleared handle names nothing.
    SpuImageSlot* slot = &g_spu_images[low - 1];
    return slot->Object && slot->Generation == (u32)(handle >> 32) ? slot : nullptr;
}

u32 spu_image_open(u8* handle, const char* guest_path)
{
    if (!handle || !guest_path)
        return LV2_EFAULT;
    // A failed open thus leaves a zero handle, which spu_image_find refuses.
    memset(handle, 0, 8);
    char host[FS_HOST_PATH_MAX];
    u32 result = fs_translate_path(guest_path, host);
    if (result != LV2_OK)
        return result;
    char* extension = (char*)fs_path_find_extension(host);
    // A path ending in "a.self" opens "a.elf" instead. The new extension is one character shorter,
    // so it fits in place.
    if (strcmp(extension, ".self") == 0)
        strcpy(extension, ".elf");
    IoStream stream;
    {
        // The check and the open share one lock, so the path that was checked is the one opened.
        FsPathLock checked_and_opened;
        if (!fs_host_inside(host))
            return LV2_EPERM;
        if (!io_open_read(&stream, host, true))
            return LV2_ENOENT;
    }
    Elf32* elf = TRACKED_NEW Elf32();
    elf->Parse(stream);
    char shown[LOG_ESCAPED_SIZE(FS_GUEST_PATH_MAX)];
    log_printf("Spu: %s\n", log_escape(shown, guest_path, FS_GUEST_PATH_MAX));
    if (!elf->IsValid()) {
        log_printf("Spu: %s\n", elf->GetError());
        delete elf;
        return LV2_ENOEXEC;
    }
    // Taken only after the file is read and parsed, so slow input does not hold up other image
    // calls. With no free slot the parsed image is dropped again.
    CsScope scope(&spu_image_lock().Cs);
    for (u32 i = 0; i < SPU_IMAGE_MAX; i++) {
        SpuImageSlot& slot = g_spu_images[i];
        if (!slot.Object) {
            slot.Object = elf;
            slot.Generation++;
            // The first open of slot 0 gives generation 1 and the handle 0x0000000100000001; after
            // a close and a new open it is 0x0000000200000001.
            u64 h = (u64)slot.Generation << 32 | (i + 1);
            memcpy(handle, &h, sizeof(h));
            return LV2_OK;
        }
    }
    delete elf;
    return LV2_ENOMEM;
}

u32 spu_image_close(u8* handle)
{
    if (!handle)
        return LV2_EFAULT;
    CsScope scope(&spu_image_lock().Cs);
    SpuImageSlot* slot = spu_image_find(spu_image_handle(handle));
    if (!slot)
        return LV2_ESRCH;
    delete slot->Object;
    slot->Object = nullptr;
    // Clears only the caller's handle; a copy kept elsewhere is refused by the empty slot, or by
    // the generation once the slot is used again.
    memset(handle, 0, 8);
    return LV2_OK;
}

u32 spu_image_entry(const u8* handle)
{
    CsScope scope(&spu_image_lock().Cs);
    SpuImageSlot* slot = spu_image_find(spu_image_handle(handle));
    // An unknown handle gives 0, which an image could also have as its entry.
    return slot ? slot->Object->GetEntry() : 0;
}

u32 spu_image_load(i32 n, const u8* handle)
{
    SpuRecord* r = spu_taken(n);
    // An SPU that already has a program must go through spu_destroy before another image is
    // loaded.
    if (!r || r->loaded)
        return LV2_ESRCH;
    // Held until the segments are copied, so that spu_image_close cannot delete the object
    // meanwhile. The order is image lock first, then record lock; taking them the other way round
    // elsewhere could deadlock.
    CsScope image_scope(&spu_image_lock().Cs);
    SpuImageSlot* slot = spu_image_find(spu_image_handle(handle));
    if (!slot)
        return LV2_ESRCH;
    CsScope scope(&r->lock);
    // Halts before local store is overwritten, as the loop fetches its instructions from there.
    spu_halt_locked(r);
    slot->Object->LoadSegments(r->ls);
    spu_prepare_locked(r, n, slot->Object->GetEntry());
    return LV2_OK;
}

void spu_thread_setup(i32 n, u32 entry, u64 a, u64 b, u64 c, u64 d)
{
    SpuRecord* r = &g_spu_records[n];
    CsScope scope(&r->lock);
    spu_prepare_locked(r, n, entry);
    // d[1] is the half the SPU sees first, so r3 holds a then b, and r4 holds c then d. This
    // follows the preparation, which zeroes all registers.
    r->context.gpr[3].d[1] = a;
    r->context.gpr[3].d[0] = b;
    r->context.gpr[4].d[1] = c;
    r->context.gpr[4].d[0] = d;
}

u32 spu_set_interrupt_thread(u32* handle, i32 n, u32 thread, u64 arg)
{
    SpuRecord* r = spu_loaded(n);
    if (!r || !ppu_thread_is_interrupt((i32)thread))
        return LV2_ESRCH;
    // Binding alone delivers nothing: spu_send_interrupt also wants the event's bit in int_mask.
    r->interrupt_thread = thread;
    r->interrupt_arg = arg;
    *handle = (u32)n;
    return LV2_OK;
}

// Running.

static void spu_loop(SpuRecord* r)
{
    SpuContext* c = &r->context;
    const u8* ls = r->ls;
    SpuDecodedInsn insn = {};
    // Channel waits give up once the SPU is asked to stop.
    const std::atomic<u8>* previous = thread_set_stop_request(&r->stop);
    do {
        u32 word;
        // The mask wraps pc inside local store and aligns it to a word: 0x40004 fetches from 4.
        // The word is stored big-endian, hence the byte swap.
        memcpy(&word, ls + (c->pc & 0x3FFFC), 4);
        spu_decode(&insn, __builtin_bswap32(word));
        spu_exec_step(&insn, c);
        // A step leaves the address of the next instruction in npc. The stop flag is tested only
        // after this, so at least one instruction runs and pc is already where a later run goes
        // on.
        c->pc = c->npc;
    } while (!r->stop.load(std::memory_order_relaxed));
    // A synchronous run borrows the caller's thread, which must get its own stop request back.
    thread_set_stop_request(previous);
    // Must stay the last touch of the record: spu_halt_locked waits for this status, and its
    // caller may then reset or free the SPU.
    r->status = SPU_STATUS_STOPPED;
}

static void spu_thread_main(void* arg)
{
    spu_loop((SpuRecord*)arg);
}

void spu_run(i32 n)
{
    SpuRecord* r = spu_checked(n, "spu_run");
    CsScope scope(&r->lock);
    if (r->status == SPU_STATUS_RUNNING)
        return;
    // A thread that ended with a stop is joined; the SPU goes on from where it stopped.
    spu_halt_locked(r);
    r->stop = 0;
    // Set before the thread exists, so that a second spu_run sees a running SPU at once, and so
    // that a short program's final STOPPED is not overwritten.
    r->status = SPU_STATUS_RUNNING;
    r->thread = TRACKED_NEW Thread(spu_thread_main, r);
}

void spu_run_sync(i32 n)
{
    SpuRecord* r = spu_checked(n, "spu_run_sync");
    cs_enter(&r->lock);
    if (r->status == SPU_STATUS_RUNNING)
        FATAL("spu_run_sync(): SPU %d already runs\n", n);
    spu_halt_locked(r);
    r->stop = 0;
    r->status = SPU_STATUS_RUNNING;
    // The lock is left before the loop starts. Another thread's halt needs it to raise the stop
    // flag, and would otherwise be shut out for the whole run.
    cs_leave(&r->lock);
    spu_loop(r);
}

void spu_signal_stop(i32 n)
{
    SpuRecord* r = spu_checked(n, "spu_signal_stop");
    // Only raises the flag and does not wait, so the SPU's own thread may call it; spu_stop_thread
    // is the one that waits for the loop to end.
    r->stop = 1;
    spu_send_interrupt(r, SPU_INT_STOP);
}

void spu_signal_halt(i32 n)
{
    SpuRecord* r = spu_checked(n, "spu_signal_halt");
    r->stop = 1;
    spu_send_interrupt(r, SPU_INT_HALT);
}

void spu_stop_with_code(i32 n, u32 code)
{
    // The code is stored before the interrupt goes out, so a handler woken by it already finds the
    // code through spu_get_stop_code.
    spu_checked(n, "spu_stop_with_code")->exit_code = code;
    spu_signal_stop(n);
}

void spu_stop_thread(i32 n)
{
    SpuRecord* r = spu_checked(n, "spu_stop_thread");
    CsScope scope(&r->lock);
    spu_halt_locked(r);
}

static void spu_free_locked(SpuRecord* r)
{
    spu_halt_locked(r);
    r->loaded = 0;
    r->entry = 0;
    r->interrupt_thread = SPU_NO_THREAD;
    r->status = SPU_STATUS_NONE;
    // Last: spu_alloc may hand the record out again from here on.
    r->free = 1;
}

u32 spu_destroy(i32 n)
{
    SpuRecord* r = spu_loaded(n);
    if (!r)
        return LV2_ESRCH;
    CsScope scope(&r->lock);
    spu_free_locked(r);
    return LV2_OK;
}

void spu_shutdown()
{
    // Makes a second call, or one without a start-up, do nothing.
    if (!g_spu_count)
        return;
    // Every thread blocked in a channel returns before the SPUs are joined.
    for (i32 n = 0; n < g_spu_count; n++) {
        g_spu_records[n].mfc->Stop();
        for (SPU_Channel* ch : g_spu_records[n].channels)
            ch->Release();
    }
    for (i32 n = 0; n < g_spu_count; n++) {
        SpuRecord* r = &g_spu_records[n];
        CsScope scope(&r->lock);
        if (!r->free && r->loaded)
            spu_free_locked(r);
        // Covers records that are not loaded too; on one just freed it finds nothing left to halt.
        spu_halt_locked(r);
    }
    for (i32 n = 0; n < g_spu_count; n++) {
        SpuRecord* r = &g_spu_records[n];
        // The MFC goes first: its destructor joins the two threads that still use local store and
        // the channels freed below.
        delete r->mfc;
        memtrack_free(r->ls);
        for (SPU_Channel* ch : r->channels)
            delete ch;
        cs_delete(&r->lock);
    }
    g_spu_count = 0;
    delete[] g_spu_records;
    g_spu_records = nullptr;
    // A later start-up in the same process (the guest-program tests run several)
    // begins afresh.
    g_spu_first_time = false;
    g_spu_printf_registered = false;
}

// Interrupts, mailboxes and local store for the system calls.

static u32 spu_int_check(i32 n, u32 cls, SpuRecord** r)
{
    *r = spu_loaded(n);
    if (!*r)
        return LV2_ESRCH;
    return cls == SPU_INT_CLASS ? LV2_OK : LV2_EINVAL;
}

u32 spu_set_int_mask(i32 n, u32 cls, u64 mask)
{
    SpuRecord* r;
    u32 result = spu_int_check(n, cls, &r);
    if (result == LV2_OK)
        r->int_mask = mask;
    return result;
}

u32 spu_get_int_stat(i32 n, u32 cls, u64* stat)
{
    SpuRecord* r;
    u32 result = spu_int_check(n, cls, &r);
    if (result != LV2_OK)
        return result;
    // The status is kept by the interrupt thread, not the SPU, so it reads 0 when no thread is
    // bound or the mask is empty.
    bool bound = r->int_mask && r->interrupt_thread != SPU_NO_THREAD;
    *stat = bound ? ppu_thread_get_interrupt_status((i32)r->interrupt_thread) : 0;
    return LV2_OK;
}

u32 spu_set_int_stat(i32 n, u32 cls, u64 bits)
{
    SpuRecord* r;
    u32 result = spu_int_check(n, cls, &r);
    // Without a bound thread there is no status to clear, and the call still succeeds.
    if (result == LV2_OK && r->int_mask && r->interrupt_thread != SPU_NO_THREAD)
        ppu_thread_clear_interrupt_status((i32)r->interrupt_thread, bits);
    return result;
}

u32 spu_read_out_intr_mbox(i32 n, u32* value)
{
    SpuRecord* r = spu_loaded(n);
    if (!r)
        return LV2_ESRCH;
    // Takes the value out of the mailbox, waiting while it is empty; the wait is cancelled by a
    // shutdown or a stop request to the calling thread.
    return r->channels[SPU_CH_OUT_INTR_MBOX]->Read(false, value) ? LV2_OK : LV2_ECANCELED;
}

u32 spu_write_in_mbox(i32 n, u32 value)
{
    // Needs only a claimed SPU, so a value can be left in the mailbox before a program is loaded.
    SpuRecord* r = spu_taken(n);
    if (!r)
        return LV2_ESRCH;
    return r->channels[SPU_CH_IN_MBOX]->Write(value) ? LV2_OK : LV2_ECANCELED;
}

u32 spu_connect_event(i32 n, u32 queue, u32 port)
{
    SpuRecord* r = spu_taken(n);
    if (!r)
        return LV2_ESRCH;
    if (port >= SPU_PORT_COUNT)
        return LV2_EINVAL;
    r->event_ports[port] = queue;
    return LV2_OK;
}

u32 spu_read_ls(i32 n, u32 address, u32 size, u8* out)
{
    SpuRecord* r = spu_taken(n);
    if (!r)
        return LV2_ESRCH;
    // The address is checked before it is subtracted, so the last comparison cannot wrap.
    if (size < 1 || size > 8 || address >= SPU_LS_SIZE_BYTES || size > SPU_LS_SIZE_BYTES - address)
        return LV2_EINVAL;
    // Right-aligns the bytes in an 8-byte big-endian value: size 4 fills out[4] to out[7] and
    // leaves out[0] to out[3] untouched.
    memcpy(out + 8 - size, r->ls + address, size);
    return LV2_OK;
}

// Channel back ends. Numbers 64 to 127 name no channel.

void spu_read_channel(i32 n, u32 channel, SpuReg* rt)
{
    if (channel >= SPU_CHANNEL_COUNT)
        FATAL("Read from unknown channel 0x%x!!!\n", channel);
    u32 value;
    // The SPU's preferred word is w[3] here. It stays unchanged when the wait was given up.
    if (g_spu_records[n].channels[channel]->SpuRead(&value))
        rt->w[3] = value;
}

u32 spu_get_channel_count(i32 n, u32 channel)
{
    if (channel >= SPU_CHANNEL_COUNT)
        FATAL("Get count from unknown channel 0x%x!!!\n", channel);
    return g_spu_records[n].channels[channel]->GetCount();
}

// The SPU user event: data3 waits in the outbound mailbox, the port and data2
// come in the channel-30 value, and the reply (0: sent, else the error) goes to
// the inbound mailbox. A value for a bound port never enters channel 30, where
// a PPU thread reading the interrupt mailbox could take it.
static void spu_send_user_event(SpuRecord* r, i32 n, u32 port, u32 queue, u32 value)
{
    if (port == SPU_EVENT_PORT_INTERRUPT && (r->int_mask & SPU_INT_MAILBOX))
        FATAL("interrupt with event queue\n");
    u32 data3;
    // The SPU must have written data3 before the event: this runs on the SPU's thread, which alone
    // fills that mailbox, so an empty one would block until a stop.
    if (!r->channels[SPU_CH_OUT_MBOX]->Read(false, &data3))
        return;
    // For port 5 and value 0x05000012 the third argument is 0x0000000500000012: port in the high
    // word, the low 24 bits of the value below.
    u32 result = event_queue_send(queue, SPU_USER_EVENT_SOURCE, (u64)n, (u64)port << 32 | (value & 0x00FFFFFF), data3);
    r->channels[SPU_CH_IN_MBOX]->Reply(result);
}

void spu_write_channel(i32 n, u32 channel, const SpuReg* rt)
{
    if (channel >= SPU_CHANNEL_COUNT)
        FATAL("Write to unknown channel 0x%x!!!\n", channel);
    SpuRecord* r = &g_spu_records[n];
    u32 value = rt->w[3];
    if (channel == SPU_CH_OUT_INTR_MBOX) {
        // Sent before the value is queued; a handler that reads a plain value at once simply waits
        // in Read until it arrives.
        spu_send_interrupt(r, SPU_INT_MAILBOX);
        // An event, too, waits until the PPU has taken an earlier value: only
        // this thread writes the channel, so the room found stays.
        if (!r->channels[channel]->WaitSpace())
            return;
        // Takes bits 24 to 29 and drops the top two, so 0x45000000 names port 5.
        u32 port = (value >> 24) & 63;
        u32 queue = r->event_ports[port];
        if (queue != SPU_NO_QUEUE)
            return spu_send_user_event(r, n, port, queue, value);
    }
    r->channels[channel]->SpuWrite(value);
}

void spu_wait_dma(i32 n)
{
    g_spu_records[n].mfc->WaitDone();
}

// Context save and restore: a 1024-byte header of registers r0-r3 and r80-r127,
// the extra field and pc, then the local-store blocks the patterns select.

static u32 spu_context_size(u64 pattern0, u64 pattern1)
{
    // Each set bit adds one 2048-byte block: patterns 3 and 0 need 1024 + 2 * 2048 = 5120 bytes.
    return SPU_CONTEXT_HEADER + SPU_CONTEXT_BLOCK * (u32)(__builtin_popcountll(pattern0) + __builtin_popcountll(pattern1));
}

// Calls copy(local-store offset, area offset) for each selected block in order.
template <typename F>
static void spu_context_blocks(u64 pattern0, u64 pattern1, F copy)
{
    u32 at = SPU_CONTEXT_HEADER;
    const u64 patterns[2] = {pattern0, pattern1};
    // Bits are taken from the top down, each standing for 0x800 bytes. The top bit of pattern0
    // selects offset 0 and the second bit of pattern1 offset 0x20800. The chosen blocks lie in the
    // area without gaps.
    for (u32 p = 0; p < 2; p++)
        for (u32 k = 0; k < 64; k++)
            if ((patterns[p] >> (63 - k)) & 1) {
                copy(p * 0x20000 + k * SPU_CONTEXT_BLOCK, at);
                at += SPU_CONTEXT_BLOCK;
            }
}

static const u8 spu_saved_regs[] = {0, 1, 2, 3};

void spu_save_context(i32 n, u8* area, u32 size, u64 pattern0, u64 pattern1)
{
    // Checked before the first copy, so an area that is too small is left unwritten.
    if (spu_context_size(pattern0, pattern1) > size)
        FATAL("(ls_ptr - (uint8_t*)context) > sizeContext\n");
    // Neither locks nor halts, so the SPU must not be executing instructions while its context is
    // copied.
    SpuRecord* r = &g_spu_records[n];
    u8* p = area;
    for (u8 reg : spu_saved_regs) {
        memcpy(p, &r->context.gpr[reg], 16);
        p += 16;
    }
    for (u32 reg = 80; reg < 128; reg++) {
        memcpy(p, &r->context.gpr[reg], 16);
        p += 16;
    }
    // The 52 registers fill 832 bytes and the two fields 24 more, so 856 of the 1024 header bytes
    // are used; the rest is not written.
    memcpy(p, &r->context.extra, 16);
    memcpy(p + 16, &r->context.pc, 8);
    spu_context_blocks(pattern0, pattern1, [&](u32 ls, u32 at) { memcpy(area + at, r->ls + ls, SPU_CONTEXT_BLOCK); });
}

void spu_restore_context(i32 n, const u8* area, u32 size, u64 pattern0, u64 pattern1)
{
    if (spu_context_size(pattern0, pattern1) > size)
        FATAL("(ls_ptr - (uint8_t*)context) > sizeContext\n");
    SpuRecord* r = &g_spu_records[n];
    CsScope scope(&r->lock);
    spu_halt_locked(r);
    // Registers outside the saved set, r4 to r79, come back as 0. Local-store blocks that the
    // patterns leave out keep what they held.
    memset(&r->context, 0, sizeof(r->context));
    r->context.index = (u32)n;
    // A task may resume on a SPURS SPU that has not loaded one yet.
    r->loaded = 1;
    r->status = SPU_STATUS_LOADED;
    r->exit_code = 0;
    const u8* p = area;
    for (u8 reg : spu_saved_regs) {
        memcpy(&r->context.gpr[reg], p, 16);
        p += 16;
    }
    for (u32 reg = 80; reg < 128; reg++) {
        memcpy(&r->context.gpr[reg], p, 16);
        p += 16;
    }
    memcpy(&r->context.extra, p, 16);
    memcpy(&r->context.pc, p + 16, 8);
    spu_context_blocks(pattern0, pattern1, [&](u32 ls, u32 at) { memcpy(r->ls + ls, area + at, SPU_CONTEXT_BLOCK); });
}

// The raw-SPU windows.

static SpuRecord* spu_window(u32 address, i32* n)
{
    *n = (i32)((address - SPU_WINDOW_BASE) >> 20);
    // The index is the number of whole megabytes past the base, so base + 0x300010 belongs to SPU
    // 3. An address outside the table gives an index that is refused here.
    SpuRecord* r = spu_taken(*n);
    if (!r || !r->raw)
        FATAL("raw-SPU window %08x: SPU %d is not a raw SPU\n", address, *n);
    return r;
}

static u32 spu_get_be32(const u8* p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

// Guest memory order is big-endian: 0x11223344 is stored as the bytes 11 22 33 44.
static void spu_put_be32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

u32 spu_mmio_read32(u32 address)
{
    i32 n;
    SpuRecord* r = spu_window(address, &n);
    u32 offset = address & (SPU_WINDOW_SIZE - 1);
    if (offset < SPU_PROBLEM_OFFSET)
        return spu_get_be32(r->ls + offset);
    switch (offset - SPU_PROBLEM_OFFSET) {
    case SPU_REG_MFC_CMD_STATUS:
        // A proxy transfer is finished before the write of its command returns, so this and the
        // queue status can be constants.
        return 0;
    case SPU_REG_MFC_QUEUE_STATUS:
        return 0x800000FF;
    case SPU_REG_OUT_MBOX: {
        u32 value = 0;
        // Reading the register removes the value and waits while the mailbox is empty; 0 is
        // returned if that wait is given up.
        r->channels[SPU_CH_OUT_MBOX]->Read(false, &value);
        return value;
    }
    case SPU_REG_MBOX_STATUS: {
        // One value in the interrupt mailbox, one free inbound place and an empty outbound mailbox
        // read as 0x00010100.
        return r->channels[SPU_CH_OUT_INTR_MBOX]->GetQueued() << 16 | r->channels[SPU_CH_IN_MBOX]->GetFree() << 8 |
               r->channels[SPU_CH_OUT_MBOX]->GetQueued();
    }
    case SPU_REG_STATUS:
        // Only an SPU whose loop has ended reports 2; one that is running or merely loaded reads
        // 0.
        return r->status == SPU_STATUS_STOPPED ? 2 : 0;
    default:
        FATAL("Unknown mmio reg!!!\n");
    }
}

void spu_mmio_write32(u32 address, u32 value)
{
    i32 n;
    SpuRecord* r = spu_window(address, &n);
    u32 offset = address & (SPU_WINDOW_SIZE - 1);
    if (offset >= SPU_PROBLEM_OFFSET) {
        switch (offset - SPU_PROBLEM_OFFSET) {
        case SPU_REG_MFC_LSA:
            // Address, size and tag writes only fill the latch; the command write below uses
            // whatever was latched last, so it must come after them.
            r->proxy_lsa = value;
            break;
        case SPU_REG_MFC_EAH:
            if (value != 0)
                FATAL("value != 0\n");
            break;
        case SPU_REG_MFC_EAL:
            r->proxy_ea = value;
            break;
        case SPU_REG_MFC_SIZE_TAG:
            if ((value & 0xFFFF) != SPU_PROXY_TAG)
                FATAL("tag != 0x001F\n");
            // Size sits in the upper half and the tag in the lower: 0x0080001F asks for 0x80
            // bytes.
            r->proxy_size = value >> 16;
            break;
        case SPU_REG_MFC_CMD_STATUS: {
            // The proxy commands: the same transfers, from the latch of the window.
            u32 cmd = value & 0xFF;
            if (cmd != SPU_MFC_GET && cmd != SPU_MFC_GETF && cmd != SPU_MFC_PUT && cmd != SPU_MFC_PUTB &&
                cmd != SPU_MFC_PUTF)
                FATAL("Unknown opcode 0x%x\n", cmd);
            spu_mfc_transfer(r, n, cmd, r->proxy_lsa, r->proxy_ea, r->proxy_size);
            break;
        }
        case SPU_REG_PROXY_QUERY_TYPE:
            if (value != SPU_QUERY_TYPE_ALL)
                FATAL("value != 0x02\n");
            break;
        case SPU_REG_PROXY_QUERY_MASK:
            // Accepted without effect, as no proxy transfer can still be pending.
            break;
        case SPU_REG_IN_MBOX:
            // Holds up the writing PPU thread while the mailbox is full.
            r->channels[SPU_CH_IN_MBOX]->Write(value);
            break;
        case SPU_REG_RUN_CNTL:
            if (value != 1)
                FATAL("value != 0x01\n");
            spu_run(n);
            break;
        case SPU_REG_NPC: {
            // This write must precede run control on a fresh SPU, because it marks the SPU as
            // loaded, which spu_run insists on. It also halts a running program and clears its
            // registers.
            CsScope scope(&r->lock);
            // Drops the low two bits, 0x1003 becoming 0x1000, as instructions are word-aligned.
            spu_prepare_locked(r, n, value & ~3u);
            break;
        }
        default:
            FATAL("Unknown mmio reg!!!\n");
        }
    }
    // Reached for registers as well as local store, but a register's stored copy is not what
    // spu_mmio_read32 returns.
    spu_put_be32(r->ls + offset, value);
}

void spu_mmio_write64(u32 address, u64 value)
{
    i32 n;
    SpuRecord* r = spu_window(address, &n);
    u32 offset = address & (SPU_WINDOW_SIZE - 1);
    if (offset >= SPU_PROBLEM_OFFSET)
        FATAL("write_64 to mmio reg\n");
    // The high word goes to the lower address, which makes the pair one big-endian doubleword.
    spu_put_be32(r->ls + offset, (u32)(value >> 32));
    spu_put_be32(r->ls + offset + 4, (u32)value);
}

// The raw-SPU windows in the guest address map: all of region 0xE. A vector store
// reaches local store as two doubleword writes.
static u32 window_read32(u32, u32 address) { return spu_mmio_read32(address); }
static void window_write32(u32, u32 address, u32 value) { spu_mmio_write32(address, value); }
static void window_write64(u32, u32 address, u64 value) { spu_mmio_write64(address, value); }

static void window_write128(u32, u32 address, u64 high, u64 low)
{
    spu_mmio_write64(address, high);
    spu_mmio_write64(address + 8, low);
}

static const MemDevice s_window_device = {window_read32, window_write32, nullptr, window_write64, window_write128};

// Constructing this object during static initialization registers the window handlers, without a
// call from start-up code. An access before spu_initialize finds no SPU and ends the program.
static const struct SpuWindowRegistration
{
    SpuWindowRegistration() { mem_map_register(SPU_WINDOW_BASE, &s_window_device); }
} s_window_registration;

u32 spu_get_status(i32 n)
{
    // The index is not checked, here or in spu_get_stop_code, so it must name an existing SPU.
    return g_spu_records[n].status;
}

u32 spu_get_stop_code(i32 n)
{
    return g_spu_records[n].exit_code;
}

void spu_request_stop(i32 n)
{
    SpuRecord* r = spu_record(n);
    // Unlike spu_signal_stop, this ignores a bad index or an idle SPU and sends no interrupt.
    if (r && r->status == SPU_STATUS_RUNNING)
        r->stop = 1;
}
