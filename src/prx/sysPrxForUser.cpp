/*
 * Answers guest calls for threads, locks, one-time initialisation, heap memory and SPU images: the
 * handlers unpack the argument registers, pass the values to the emulator's own functions and
 * leave the outcome in r3. Argument 1 and the result share r3, so a handler has to read that
 * argument before it calls hle_result. Apart from the table of running once words, which has its
 * own lock, the handlers keep no state here between calls. The table at the end ties the handlers
 * to their FNIDs and must be registered before an import can find them.
 */
#include "sysPrxForUser.h"
#include "hle.h"
#include "lwmutex.h"
#include "prx.h"
#include "../gcm/rsx.h"
#include "../host/thread.h"
#include <cstring>
#include "../lv2_error.h"
#include "../spu/spu.h"

enum : u32
{
    LWMUTEX_ATTR_SIZE = 8,
    PPU_THREAD_NAME_MAX = 127,
    PPU_ONCE_STACK = 0x10000,
    PPU_THREAD_JOINABLE = 1,
    PPU_THREAD_INTERRUPT = 2,
    SPU_IMAGE_RECORD_SIZE = 8,
    SPU_PATH_MAX = 1023,
};

// Argument 1 of the four mutex calls is the guest address of the mutex record. The whole record is
// requested for reading and writing, and func tells hle_guest which call is asking.
static u8* sys_lwmutex_record(const char* func, PpuContext* ctx)
{
    return hle_guest(func, hle_arg32(ctx, 1), LWMUTEX_RECORD_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
}

static void sys_lwmutex_create(PpuContext* ctx, bool)
{
    u8* record = sys_lwmutex_record("sys_lwmutex_create", ctx);
    const u8* attr = hle_guest("sys_lwmutex_create", hle_arg32(ctx, 2), LWMUTEX_ATTR_SIZE, MEM_ATTR_READ);
    hle_result(ctx, lwmutex_create(record, attr));
}

// Argument 2 goes through at its full 64 bits, unlike the record's 32-bit guest address.
static void sys_lwmutex_lock(PpuContext* ctx, bool)
{
    hle_result(ctx, lwmutex_lock(sys_lwmutex_record("sys_lwmutex_lock", ctx), hle_arg64(ctx, 2)));
}

static void sys_lwmutex_unlock(PpuContext* ctx, bool)
{
    hle_result(ctx, lwmutex_unlock(sys_lwmutex_record("sys_lwmutex_unlock", ctx)));
}

static void sys_lwmutex_destroy(PpuContext* ctx, bool)
{
    hle_result(ctx, lwmutex_destroy(sys_lwmutex_record("sys_lwmutex_destroy", ctx)));
}

// _sys_process_atexitspawn, _sys_process_at_Exitspawn, sys_prx_register_library,
// sys_prx_exitspawn_with_level, _sys_heap_create_heap (r3 stays the handle),
// _sys_heap_delete_heap and _sys_spu_printf_finalize.
static void sys_prx_nothing(PpuContext*, bool)
{
}

// The id goes to guest memory as eight big-endian bytes, while r3 carries only the status.
static void sys_ppu_thread_get_id(PpuContext* ctx, bool)
{
    hle_put_be64(hle_guest("sys_ppu_thread_get_id", hle_arg32(ctx, 1), 8, MEM_ATTR_WRITE), ctx->id);
    hle_result(ctx, 0);
}

// Argument 1 is a signed 32-bit value and the other three are unsigned; the handler itself sets no
// result.
static void sys_initialize_tls(PpuContext* ctx, bool)
{
    ppu_thread_init_tls(ctx, (i32)hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 4));
}

// The time is the result itself, so all 64 bits of r3 are written and there is no room for an
// error code.
static void sys_time_get_system_time(PpuContext* ctx, bool)
{
    ctx->gpr[3] = (u64)ppu_get_system_time();
}

static void sys_process_exit(PpuContext*, bool)
{
    // The exit is requested before the flip is signalled, so a loop woken by the signal runs after
    // the request. Without an Rsx there is no such loop to wake and the signal is left out.
    ppu_thread_exit_process();
    // A frame loop waiting for a flip wakes up.
    if (Rsx* rsx = rsx_Get())
        rsx->SignalFlip(0);
}

// Creates the thread first and starts it as a separate step. Flags of 1 give a joinable thread
// that starts at once; flags of 2 give an interrupt thread that is created but not started here.
// Argument 4 is not read.
static void sys_ppu_thread_create(PpuContext* ctx, bool)
{
    u8* id_out = hle_guest("sys_ppu_thread_create", hle_arg32(ctx, 1), 8, MEM_ATTR_WRITE);
    u32 flags = (u32)hle_arg64(ctx, 6);
    u32 name_address = hle_arg32(ctx, 7);
    // Address 0 means an unnamed thread and is accepted; a non-zero address without a terminated
    // string of at most 127 characters is fatal.
    const char* name = mem_guest_string(name_address, PPU_THREAD_NAME_MAX);
    if (name_address && !name)
        FATAL("sys_ppu_thread_create: bad thread name at %08x\n", name_address);
    PpuContext* thread = ppu_thread_create(1, hle_arg32(ctx, 2), hle_arg32(ctx, 5), 0, nullptr, hle_arg64(ctx, 3),
                                           (flags & PPU_THREAD_JOINABLE) != 0, (flags & PPU_THREAD_INTERRUPT) != 0,
                                           name);
    if (!thread) {
        hle_result(ctx, LV2_ENOMEM);
        return;
    }
    // The id must be in guest memory before the start, because the new thread may look at it as
    // soon as it runs.
    hle_put_be64(id_out, thread->id);
    if (!(flags & PPU_THREAD_INTERRUPT))
        ppu_thread_start(thread);
    hle_result(ctx, 0);
}

// Argument 1 is the exit value and is passed on at its full 64 bits.
static void sys_ppu_thread_exit(PpuContext* ctx, bool)
{
    ppu_thread_exit((i32)ctx->id, hle_arg64(ctx, 1));
}

// The once words whose init function runs now, by guest address. No lock is
// held while an init function runs: it may call once on another word, and it
// runs on a host thread of its own. Callers of a word being run wait for it.
static u32 g_once_running[PPU_THREAD_MAX];
// Entries 0 to count - 1 are live and in no particular order. The table and this count may be
// touched only under once_lock.
static u32 g_once_running_count;

// The lock is built on the first call, so it does not depend on the order in which the globals of
// different files are constructed.
static ModuleLock& once_lock()
{
    static ModuleLock lock;
    return lock;
}

// The caller must hold once_lock, or the table could change during the scan.
static bool once_is_running(u32 address)
{
    for (u32 i = 0; i < g_once_running_count; i++)
        if (g_once_running[i] == address)
            return true;
    return false;
}

// The guest word holds 0 until the init function has finished, and 1 afterwards. If threads A and
// B arrive together, A enters the address in the table and runs the function; B finds the word
// still 0 but the address listed, and sleeps and tests again until A has stored the 1.
static void sys_ppu_thread_once(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    u8* once = hle_guest("sys_ppu_thread_once", address, 4, MEM_ATTR_READ | MEM_ATTR_WRITE);
    CriticalSection* lock = &once_lock().Cs;
    for (;;) {
        cs_enter(lock);
        // The word and the table are tested under one hold of the lock, so two callers cannot both
        // decide to run the function.
        if (hle_get_be32(once) != 0) {
            cs_leave(lock);
            return;
        }
        if (!once_is_running(address)) {
            // Every runner is a guest thread blocked here, so the table cannot fill.
            FATAL_IF(g_once_running_count >= PPU_THREAD_MAX);
            g_once_running[g_once_running_count++] = address;
            cs_leave(lock);
            break;
        }
        cs_leave(lock);
        // Another thread runs this word's function; a stop request ends the wait.
        if (thread_stop_requested())
            return;
        thread_sleep(1);
    }
    // The word is still 0 during this call, so other callers wait for the function's effects
    // instead of going on too early.
    ppu_call_function(hle_arg32(ctx, 2), 0, PPU_ONCE_STACK);
    cs_enter(lock);
    // Setting the word and removing the table entry share one hold of the lock. Between them a
    // waiter would otherwise see 0 and no runner, or an entry for finished work.
    hle_put_be32(once, 1);
    // The last entry fills the hole: removing A from A, B, C leaves C, B and a count of 2. An
    // address is listed at most once, so the moved entry needs no second look.
    for (u32 i = 0; i < g_once_running_count; i++)
        if (g_once_running[i] == address)
            g_once_running[i] = g_once_running[--g_once_running_count];
    cs_leave(lock);
}

// The search may run through as much as the size of main memory, so the length has no smaller
// limit. A string without a terminator is fatal, not an error code.
static void _sys_strlen(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    u32 length = 0;
    if (!mem_guest_string(address, MEM_MAIN_SIZE, &length))
        FATAL("_sys_strlen: no terminated guest string at %08x\n", address);
    hle_result(ctx, length);
}

// Argument 1, the heap, is not read: every heap draws on the same mem_alloc. The block is then
// made readable and writable for the guest, and its address is the result.
static void _sys_heap_malloc(PpuContext* ctx, bool)
{
    u32 size = hle_arg32(ctx, 2);
    u32 address = mem_alloc(size);
    mem_set_attr(address, size, MEM_ATTR_READ | MEM_ATTR_WRITE);
    hle_result(ctx, address);
}

// A record that is unreadable or consists of eight zero bytes names no image and gives LV2_EINVAL
// before any SPU is involved.
static void sys_raw_spu_image_load(PpuContext* ctx, bool)
{
    const u8* image = mem_guest_range(hle_arg32(ctx, 2), SPU_IMAGE_RECORD_SIZE, MEM_ATTR_READ);
    static const u8 empty[SPU_IMAGE_RECORD_SIZE] = {};
    if (!image || memcmp(image, empty, SPU_IMAGE_RECORD_SIZE) == 0)
        return hle_result(ctx, LV2_EINVAL);
    hle_result(ctx, spu_image_load((i32)hle_arg32(ctx, 1), image));
}

// Opens the image into a host-side record, loads it into the SPU of argument 1 and closes it
// again, so the guest never holds the record.
static void sys_raw_spu_load(PpuContext* ctx, bool)
{
    const char* path = mem_guest_string(hle_arg32(ctx, 2), SPU_PATH_MAX);
    u8 image[SPU_IMAGE_RECORD_SIZE] = {};
    u32 opened = path ? spu_image_open(image, path) : LV2_ENOENT;
    // LV2_ENOEXEC is kept, as it tells a file that is no SPU program from one that could not be
    // opened; every other failure becomes LV2_ENOENT.
    if (opened != LV2_OK)
        return hle_result(ctx, opened == LV2_ENOEXEC ? LV2_ENOEXEC : LV2_ENOENT);
    hle_result(ctx, spu_image_load((i32)hle_arg32(ctx, 1), image));
    // The entry point is taken from the record before the image is closed. Argument 3 is still
    // intact here, because the result above went to r3 and this argument is in r5.
    hle_put_be32(hle_guest("sys_raw_spu_load", hle_arg32(ctx, 3), 4, MEM_ATTR_WRITE), spu_image_entry(image));
    spu_image_close(image);
}

static void sys_spu_image_close(PpuContext* ctx, bool)
{
    u8* image = mem_guest_range(hle_arg32(ctx, 1), SPU_IMAGE_RECORD_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
    hle_result(ctx, image ? spu_image_close(image) : LV2_EFAULT);
}

static void _sys_spu_printf_initialize(PpuContext* ctx, bool)
{
    spu_printf_initialize(hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 4));
}

// The records hold pointers to string literals and so meet the registry's demand that strings
// outlive it. Lookup goes by module and FNID; the name is not compared, so a wrong FNID leaves the
// import on the fallback handler.
void prx_sysPrxForUser_register()
{
    static const char* const M = "sysPrxForUser";
    static const PrxFunction functions[] = {
        {sys_lwmutex_lock, "sys_lwmutex_lock", M, 0x1573dc3f},
        {sys_lwmutex_unlock, "sys_lwmutex_unlock", M, 0x1bc200f4},
        {sys_prx_nothing, "_sys_process_atexitspawn", M, 0x2c847572},
        {sys_lwmutex_create, "sys_lwmutex_create", M, 0x2f85c0ef},
        {sys_ppu_thread_get_id, "sys_ppu_thread_get_id", M, 0x350d454e},
        {sys_prx_nothing, "sys_prx_register_library", M, 0x42b23552},
        {sys_initialize_tls, "sys_initialize_tls", M, 0x744680a2},
        {sys_time_get_system_time, "sys_time_get_system_time", M, 0x8461e528},
        {sys_prx_nothing, "_sys_process_at_Exitspawn", M, 0x96328741},
        {sys_prx_nothing, "sys_prx_exitspawn_with_level", M, 0xa2c7ba64},
        {sys_lwmutex_destroy, "sys_lwmutex_destroy", M, 0xc3476d0c},
        {sys_process_exit, "sys_process_exit", M, 0xe6f2c1e7},
        {sys_raw_spu_image_load, "sys_raw_spu_image_load", M, 0xb995662e},
        {sys_raw_spu_load, "sys_raw_spu_load", M, 0x893305fa},
        {sys_ppu_thread_create, "sys_ppu_thread_create", M, 0x24a1ea07},
        {sys_spu_image_close, "sys_spu_image_close", M, 0xe0da8efd},
        {_sys_strlen, "_sys_strlen", M, 0x2d36462b},
        {sys_prx_nothing, "_sys_heap_create_heap", M, 0xb2fcf2c8},
        {sys_prx_nothing, "_sys_heap_delete_heap", M, 0xaede4b03},
        {sys_ppu_thread_exit, "sys_ppu_thread_exit", M, 0xaff080a4},
        {sys_ppu_thread_once, "sys_ppu_thread_once", M, 0xa3e3be68},
        {_sys_spu_printf_initialize, "_sys_spu_printf_initialize", M, 0x45fe2fce},
        {sys_prx_nothing, "_sys_spu_printf_finalize", M, 0xdd3b27ac},
        {_sys_heap_malloc, "_sys_heap_malloc", M, 0x35168520},
    };
    for (const PrxFunction& f : functions)
        prx_register_function(f.Handler, f.Name, f.Module, f.Fnid);
}
