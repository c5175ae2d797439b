/*
 * Carries out the guest's system calls. The interpreter's sc reaches syscall_dispatch, which takes
 * the number from r11 and calls that slot of g_syscall_table; the handler reads its arguments from
 * the PPU registers, calls the memory, SPU, thread or TTY code, and usually leaves a status in r3
 * through syscall_return. Handlers with an output pointer translate it before doing the work, so a
 * bad pointer gives LV2_EFAULT with nothing done. syscall_init has to fill the table before the
 * first guest thread runs, because dispatch calls the slot without testing it.
 */
#include "syscall.h"
#include <atomic>
#include "log.h"
#include "lv2_sync.h"
#include "ppu/event_queue.h"
#include "ppu/ppu_exec.h"
#include "prx/sys_fs.h"
#include "spu/spu.h"
#include "tty.h"

// Static storage starts out zeroed, so each handler is null until syscall_init has run.
SyscallEntry g_syscall_table[SYSCALL_MAX];

// Leaves r3 untouched, so the guest gets back whatever it held at the sc.
static void sys_ppu_thread_yield(PpuContext*)
{
}

static void sys_ppu_thread_join(PpuContext* ctx)
{
    i32 id = (i32)syscall_arg(ctx, 1);
    // A thread that waited for its own end would never wake, so this case is refused before the
    // join. Both ids are widened to 64 bits with their sign for the comparison.
    if ((i64)id == (i64)ctx->id)
        return syscall_return(ctx, LV2_EDEADLK);
    // Tested ahead of the join: afterwards the thread would already be joined and its exit status
    // would have nowhere to go.
    u8* out = syscall_out(ctx, 2, 8);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u64 status = 0;
    u32 result = ppu_thread_join(id, &status);
    if (result == LV2_OK)
        syscall_store_u64(out, status);
    syscall_return(ctx, result);
}

static void sys_ppu_thread_set_priority(PpuContext* ctx)
{
    // Any priority is accepted and none is stored, so sys_ppu_thread_get_priority reports 0
    // whatever was set here.
    syscall_return(ctx, LV2_OK);
}

static void sys_ppu_thread_get_priority(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 2, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_store_u32(out, 0);
    syscall_return(ctx, LV2_OK);
}

static void sys_ppu_thread_get_stack_information(PpuContext* ctx)
{
    // The record is two big-endian words: the stack's base at offset 0 and its size at offset 4.
    u8* out = syscall_out(ctx, 1, 8);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_store_u32(out, ctx->stack_base);
    syscall_store_u32(out + 4, ctx->stack_size);
    syscall_return(ctx, LV2_OK);
}

// Ends the calling thread's run instead of returning a status; r3 is not written here.
static void sys_interrupt_thread_eoi(PpuContext* ctx)
{
    ppu_thread_stop(ctx);
}

static void sys_timer_usleep(PpuContext* ctx)
{
    // The guest counts in microseconds and thread_sleep takes milliseconds, rounded down: 1500
    // becomes 1, and 999 becomes 0. The cap keeps the cast from wrapping, as 0x100000000 ms would
    // otherwise turn into 0, and it also keeps 0xFFFFFFFF from being passed.
    u64 ms = syscall_arg64(ctx, 1) / 1000;
    thread_sleep(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : (u32)ms);
    syscall_return(ctx, LV2_OK);
}

static void sys_time_get_timezone(PpuContext* ctx)
{
    // Both pointers are translated before either word is stored, so a failing call writes nothing.
    u8* zone = syscall_out(ctx, 1, 4);
    u8* summer = syscall_out(ctx, 2, 4);
    if (!zone || !summer)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_store_u32(zone, 0);
    syscall_store_u32(summer, 0);
    syscall_return(ctx, LV2_OK);
}

static void sys_time_get_timebase_frequency(PpuContext* ctx)
{
    // This is a value and not a status, so it bypasses syscall_return, which would cut it to 32
    // bits and extend the sign.
    ctx->gpr[3] = ppu_get_timebase_frequency();
}

// No tag object is made: the SPU id in argument 1 is handed back as the tag. Arguments 2 and 3 are
// not read.
static void sys_raw_spu_create_interrupt_tag(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 4, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_store_u32(out, syscall_arg(ctx, 1));
    syscall_return(ctx, LV2_OK);
}

enum : u32
{
    SPU_EVENT_TYPE_USER = 1,
    SPU_PATH_MAX = 1023,
};

static void sys_interrupt_thread_establish(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    // Left unset on purpose: it is read only after LV2_OK, so spu_set_interrupt_thread must fill
    // it whenever it reports success.
    u32 handle;
    u32 result = spu_set_interrupt_thread(&handle, (i32)syscall_arg(ctx, 2), syscall_arg(ctx, 3), syscall_arg64(ctx, 4));
    if (result == LV2_OK)
        syscall_store_u32(out, handle);
    syscall_return(ctx, result);
}

static void sys_raw_spu_set_int_mask(PpuContext* ctx)
{
    // The mask is taken with syscall_arg64 because syscall_arg would drop its upper 32 bits.
    syscall_return(ctx, spu_set_int_mask((i32)syscall_arg(ctx, 1), syscall_arg(ctx, 2), syscall_arg64(ctx, 3)));
}

static void sys_raw_spu_set_int_stat(PpuContext* ctx)
{
    syscall_return(ctx, spu_set_int_stat((i32)syscall_arg(ctx, 1), syscall_arg(ctx, 2), syscall_arg64(ctx, 3)));
}

static void sys_raw_spu_get_int_stat(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 3, 8);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u64 stat;
    u32 result = spu_get_int_stat((i32)syscall_arg(ctx, 1), syscall_arg(ctx, 2), &stat);
    if (result == LV2_OK)
        syscall_store_u64(out, stat);
    syscall_return(ctx, result);
}

static void sys_spu_image_open(PpuContext* ctx)
{
    // The image record needs 8 writable bytes, and the path must be a guest string within
    // SPU_PATH_MAX; failing either gives the same LV2_EFAULT before the image is opened.
    u8* image = syscall_out(ctx, 1, 8);
    const char* path = mem_guest_string(syscall_arg(ctx, 2), SPU_PATH_MAX);
    if (!image || !path)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_return(ctx, spu_image_open(image, path));
}

static void sys_raw_spu_create(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    // spu_alloc signals failure through the id 0xFFFFFFFF, not a status code. With the pointer
    // already tested, an SPU is never allocated without its id reaching the guest.
    u32 id = spu_alloc(1);
    if (id == 0xFFFFFFFF)
        return syscall_return(ctx, LV2_ENOMEM);
    syscall_store_u32(out, id);
    syscall_return(ctx, LV2_OK);
}

static void sys_raw_spu_destroy(PpuContext* ctx)
{
    syscall_return(ctx, spu_destroy((i32)syscall_arg(ctx, 1)));
}

static void sys_raw_spu_read_puint_mb(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 2, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u32 value;
    u32 result = spu_read_out_intr_mbox((i32)syscall_arg(ctx, 1), &value);
    if (result == LV2_OK)
        syscall_store_u32(out, value);
    syscall_return(ctx, result);
}

static void sys_spu_initialize(PpuContext* ctx)
{
    spu_initialize(syscall_arg(ctx, 1), syscall_arg(ctx, 2));
    syscall_return(ctx, LV2_OK);
}

// The bytes arrive right-aligned in the guest's u64; the others are not written.
static void sys_spu_thread_read_ls(PpuContext* ctx)
{
    // All 8 bytes must be writable, even when argument 4 asks for fewer.
    u8* out = syscall_out(ctx, 3, 8);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_return(ctx, spu_read_ls((i32)syscall_arg(ctx, 1), syscall_arg(ctx, 2), syscall_arg(ctx, 4), out));
}

static void sys_spu_thread_write_spu_mb(PpuContext* ctx)
{
    syscall_return(ctx, spu_write_in_mbox((i32)syscall_arg(ctx, 1), syscall_arg(ctx, 2)));
}

static void sys_spu_thread_connect_event(PpuContext* ctx)
{
    // Only user events are supported; another type goes to FATAL instead of returning an error to
    // the guest.
    if (syscall_arg(ctx, 3) != SPU_EVENT_TYPE_USER)
        FATAL("unknown et\n");
    // Only the low byte of the port number counts: 0x110 connects port 0x10.
    syscall_return(ctx, spu_connect_event((i32)syscall_arg(ctx, 1), syscall_arg(ctx, 2), syscall_arg(ctx, 4) & 0xFF));
}

static void sys_memory_container_create(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u32 id;
    u32 result = mem_container_create(&id, syscall_arg(ctx, 2));
    if (result == LV2_OK)
        syscall_store_u32(out, id);
    syscall_return(ctx, result);
}

static void sys_memory_container_destroy(PpuContext* ctx)
{
    syscall_return(ctx, mem_container_destroy(syscall_arg(ctx, 1)));
}

// Values of the flags argument of sys_memory_allocate. They are compared for equality, so a flag
// combined with other bits is rejected with LV2_EINVAL.
enum : u64
{
    SYS_MEMORY_PAGE_SIZE_1M = 0x400,
    SYS_MEMORY_PAGE_SIZE_64K = 0x200,
};

static void sys_memory_allocate(PpuContext* ctx)
{
    u32 size = syscall_arg(ctx, 1);
    u64 flags = syscall_arg64(ctx, 2);
    u32 page;
    if (flags == SYS_MEMORY_PAGE_SIZE_1M)
        page = 0x100000;
    else if (flags == SYS_MEMORY_PAGE_SIZE_64K)
        page = 0x10000;
    else
        return syscall_return(ctx, LV2_EINVAL);
    // The size must be whole pages. With 64K pages 0x30000 passes and 0x18000 gives LV2_EALIGN;
    // with 1M pages 0xFFF00000 is aligned but exceeds the next test's limit of 0xFFEFFFFF.
    if (size % page)
        return syscall_return(ctx, LV2_EALIGN);
    // Larger than the guest's 32-bit memory can ever hold.
    if (size > 0xFFFFFFFFu - page)
        return syscall_return(ctx, LV2_ENOMEM);
    // Tested before allocating, since a block whose address could not be reported would be lost to
    // the guest.
    u8* out = syscall_out(ctx, 3, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u32 address = mem_alloc_aligned(size, page);
    // Guest pointers are checked against these attributes, so the new block needs both before
    // other system calls can read from it and write to it.
    mem_set_attr(address, size, MEM_ATTR_READ | MEM_ATTR_WRITE);
    syscall_store_u32(out, address);
    syscall_return(ctx, LV2_OK);
}

static void sys_memory_get_user_memory_size(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 8);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    syscall_store_u32(out, mem_get_total());
    syscall_store_u32(out + 4, mem_get_available());
    syscall_return(ctx, LV2_OK);
}

static void sys_tty_write(PpuContext* ctx)
{
    u32 text = syscall_arg(ctx, 2);
    u32 length = syscall_arg(ctx, 3);
    u8* out = syscall_out(ctx, 4, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    // A zero length succeeds with 0 written, and the text pointer is not looked at.
    u32 written = 0;
    if (length) {
        const u8* host = mem_guest_range(text, length, MEM_ATTR_READ);
        if (!host) {
            // The text may end at a NUL before the part that cannot be read.
            u32 n = 0;
            const u8* byte = nullptr;
            // Checks one byte at a time and stops at a NUL, an unreadable byte or the full length.
            // For "hi" and a NUL at the end of readable memory with length 100, n ends at 2 and
            // two bytes are written.
            while (n < length && (byte = mem_guest_range(text + n, 1, MEM_ATTR_READ)) && *byte)
                n++;
            // Without a NUL in the readable part the text really does run into bad memory. An
            // unreadable byte leaves the pointer null, which tells it apart from a NUL.
            if (n == length || !byte)
                return syscall_return(ctx, LV2_EFAULT);
            host = mem_guest_range(text, 1, MEM_ATTR_READ);
            // Another thread may overwrite that NUL now: write no further than was checked.
            length = n;
        }
        written = tty_write(host, length);
    }
    syscall_store_u32(out, written);
    syscall_return(ctx, LV2_OK);
}

// Serves both RSX rows of the table: reports success and does nothing else.
static void sys_rsx_ignored(PpuContext* ctx)
{
    syscall_return(ctx, LV2_OK);
}

static void sys_988_stub(PpuContext*)
{
}

// Each number the guest uses and the emulator lacks is logged once, so that a
// guest that depends on it is visible.
static std::atomic<u8> g_syscall_reported[SYSCALL_MAX];

// One handler fills all unregistered slots and is not told which one was called, so it reads r11
// again. The atomic exchange lets just one of several racing threads log a number.
void sys_unknown(PpuContext* ctx)
{
    u32 number = (u32)ctx->gpr[11];
    if (number < SYSCALL_MAX && !g_syscall_reported[number].exchange(1))
        log_printf("sys_unknown: system call %u is not implemented\n", number);
}

// The sparse list from which syscall_init builds the table. Each Number must be below SYSCALL_MAX,
// as the copy does not check it, and if a number appeared twice the later row would win.
static const struct
{
    u32 Number;
    SyscallEntry Entry;
} g_syscall_rows[] = {
    {43, {sys_ppu_thread_yield, "sys_ppu_thread_yield"}},
    {44, {sys_ppu_thread_join, "sys_ppu_thread_join"}},
    {47, {sys_ppu_thread_set_priority, "sys_ppu_thread_set_priority"}},
    {48, {sys_ppu_thread_get_priority, "sys_ppu_thread_get_priority"}},
    {49, {sys_ppu_thread_get_stack_information, "sys_ppu_thread_get_stack_information"}},
    {84, {sys_interrupt_thread_establish, "sys_interrupt_thread_establish"}},
    {88, {sys_interrupt_thread_eoi, "sys_interrupt_thread_eoi"}},
    {90, {sys_semaphore_create, "sys_semaphore_create"}},
    {92, {sys_semaphore_wait, "sys_semaphore_wait"}},
    {94, {sys_semaphore_post, "sys_semaphore_post"}},
    {100, {sys_mutex_create, "sys_mutex_create"}},
    {101, {sys_mutex_destroy, "sys_mutex_destroy"}},
    {102, {sys_mutex_lock, "sys_mutex_lock"}},
    {104, {sys_mutex_unlock, "sys_mutex_unlock"}},
    {105, {sys_cond_create, "sys_cond_create"}},
    {128, {sys_event_queue_create, "sys_event_queue_create"}},
    {129, {sys_event_queue_destroy, "sys_event_queue_destroy"}},
    {130, {sys_event_queue_receive, "sys_event_queue_receive"}},
    {134, {sys_event_port_create, "sys_event_port_create"}},
    {135, {sys_event_port_destroy, "sys_event_port_destroy"}},
    {136, {sys_event_port_connect_local, "sys_event_port_connect_local"}},
    {137, {sys_event_port_disconnect, "sys_event_port_disconnect"}},
    {138, {sys_event_port_send, "sys_event_port_send"}},
    {141, {sys_timer_usleep, "sys_timer_usleep"}},
    {144, {sys_time_get_timezone, "sys_time_get_timezone"}},
    {147, {sys_time_get_timebase_frequency, "sys_time_get_timebase_frequency"}},
    {150, {sys_raw_spu_create_interrupt_tag, "sys_raw_spu_create_interrupt_tag"}},
    {151, {sys_raw_spu_set_int_mask, "sys_raw_spu_set_int_mask"}},
    {153, {sys_raw_spu_set_int_stat, "sys_raw_spu_set_int_stat"}},
    {154, {sys_raw_spu_get_int_stat, "sys_raw_spu_get_int_stat"}},
    {156, {sys_spu_image_open, "sys_spu_image_open"}},
    {160, {sys_raw_spu_create, "sys_raw_spu_create"}},
    {161, {sys_raw_spu_destroy, "sys_raw_spu_destroy"}},
    {163, {sys_raw_spu_read_puint_mb, "sys_raw_spu_read_puint_mb"}},
    {169, {sys_spu_initialize, "sys_spu_initialize"}},
    {182, {sys_spu_thread_read_ls, "sys_spu_thread_read_ls"}},
    {190, {sys_spu_thread_write_spu_mb, "sys_spu_thread_write_spu_mb"}},
    {191, {sys_spu_thread_connect_event, "sys_spu_thread_connect_event"}},
    {324, {sys_memory_container_create, "sys_memory_container_create"}},
    {325, {sys_memory_container_destroy, "sys_memory_container_destroy"}},
    {348, {sys_memory_allocate, "sys_memory_allocate"}},
    {352, {sys_memory_get_user_memory_size, "sys_memory_get_user_memory_size"}},
    {403, {sys_tty_write, "sys_tty_write"}},
    {674, {sys_rsx_ignored, "rsx_context_attribute"}},
    {675, {sys_rsx_ignored, "rsx_device_map"}},
    {801, {sys_open, "sys_open"}},
    {802, {sys_read, "sys_read"}},
    {803, {sys_write, "sys_write"}},
    {804, {sys_close, "sys_close"}},
    {818, {sys_seek, "sys_seek"}},
    {988, {sys_988_stub, "988"}},
};

// sc: numbers above the table do nothing.
static void syscall_dispatch(PpuContext* ctx)
{
    // Compared as a full 64-bit value, so 0x10000002B is out of range and not mistaken for call
    // 43.
    u64 number = ctx->gpr[11];
    if (number < SYSCALL_MAX)
        g_syscall_table[number].handler(ctx);
}

// The interpreter's sc reaches the table from the start; syscall_init fills it.
static const struct SyscallDispatchInstall
{
    // Runs as a static constructor, so the hook needs no call from the start-up code.
    SyscallDispatchInstall() { g_ppu_dispatch.SystemCall = syscall_dispatch; }
} s_dispatch_install;

void syscall_init()
{
    lv2_sync_init();
    // Every slot gets the fallback first and the known rows then replace it. In the reverse order
    // this loop would wipe out the real handlers.
    for (SyscallEntry& e : g_syscall_table)
        e = {sys_unknown, "Unknown"};
    for (const auto& row : g_syscall_rows)
        g_syscall_table[row.Number] = row.Entry;
}
