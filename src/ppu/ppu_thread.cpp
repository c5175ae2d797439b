#include "ppu_thread.h"
#include <cstdio>
#include <cstring>
#include "elf.h"
#include "host/event.h"
#include "host/semaphore.h"
#include "log.h"
#include "lv2_error.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/event_queue.h"
#include "ppu/ext_intr_mngr.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_recompiler.h"

PpuThreadSlot ppu_threads[PPU_THREAD_MAX];
SysutilCallbackSlot ppu_sysutil_callbacks[PPU_CALLBACK_MAX];
std::atomic<u8> ppu_breakpoints[PPU_BREAKPOINT_BYTES];
Timer ppu_timer;

// Guards the slot table against creates, joins and exits on several host threads.
static CriticalSection s_table_lock;
static std::atomic<i32> s_breakpoint_count;
// Host threads of detached threads that ended on their own: joined by the next
// create or destroy, since a thread cannot join itself.
static Thread* s_finished[PPU_THREAD_MAX];
static u32 s_finished_count;
// Host threads of ppu_thread_start that have not yet left ppu_thread_host_main.
static std::atomic<u32> s_running;
// Set by the guest's process exit, before its threads are stopped.
static std::atomic<u8> s_process_exited;

// Guards the hold state of every context; a leaf lock.
static CriticalSection* hold_lock()
{
    static ModuleLock lock;
    return &lock.Cs;
}

// Moves on whenever a hold state changes, for the threads held at a run's end.
static EventCount* hold_event()
{
    static struct Holder
    {
        Holder() { Event.Init(); }
        EventCount Event;
    } holder;
    return &holder.Event;
}

static inline u64 read_be64(const u8* p)
{
    u64 v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline u32 read_be32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

static bool slot_valid(i32 id)
{
    return id >= 0 && id < (i32)PPU_THREAD_MAX && !ppu_threads[id].free;
}

void ppu_thread_init()
{
    for (SysutilCallbackSlot& cb : ppu_sysutil_callbacks)
        cb.used = 0;
    ppu_timer.Start = timer_counter();
    cs_init(&s_table_lock);
    for (PpuThreadSlot& slot : ppu_threads) {
        slot = PpuThreadSlot();
        slot.free = 1;
    }
    s_finished_count = 0;
    s_process_exited = 0;
    event_init_tables();
}

// Zeroes guest bytes that the caller has just allocated.
static void guest_zero(u32 address, u32 size)
{
    memset(mem_main_range(address, size), 0, size);
}

static u32 alloc_tls_block(u32 image, u32 file_size, u32 mem_size)
{
    if (file_size > mem_size)
        file_size = mem_size;
    const u8* src = file_size ? mem_guest_range(image, file_size, MEM_ATTR_READ) : nullptr;
    if (file_size && !src)
        FATAL("TLS image %08x (%u bytes) is not readable guest memory\n", image, file_size);
    u32 block = mem_alloc(mem_size);
    mem_set_attr(block, mem_size, MEM_ATTR_READ | MEM_ATTR_WRITE);
    guest_zero(block, mem_size);
    if (file_size)
        memcpy(mem_main_range(block, file_size), src, file_size);
    return block;
}

static void reap_finished_locked()
{
    for (u32 i = 0; i < s_finished_count; i++) {
        s_finished[i]->Join();
        delete s_finished[i];
    }
    s_finished_count = 0;
}

// Gives back the guest stack and TLS block and the context, and frees the slot.
static void release_slot_locked(i32 id)
{
    PpuThreadSlot& slot = ppu_threads[id];
    PpuContext* ctx = slot.ctx;
    if (ctx->stack_block) {
        mem_set_guard(ctx->stack_guard, PPU_STACK_GUARD, false);
        mem_free(ctx->stack_block);
    }
    if (slot.tls_allocated)
        mem_free(slot.tls_block);
    delete ctx;
    slot = PpuThreadSlot();
    slot.free = 1;
}

static PpuThreadSlot* find_main_locked()
{
    for (PpuThreadSlot& slot : ppu_threads)
        if (!slot.free && slot.kind == 0)
            return &slot;
    FATAL("main not found!!!\n");
}

PpuContext* ppu_thread_create(u32 kind, u32 entry_desc, u32 stack_size, u32 r12,
                              const ElfTlsInfo* tls, u64 arg, u8 joinable, u8 interrupt,
                              const char* name)
{
    const u8* desc = mem_guest_range(entry_desc, 8, MEM_ATTR_READ);
    if (!desc)
        FATAL("ppu_thread_create(): entry descriptor %08x is not readable\n", entry_desc);
    // The decoded-instruction cache holds aligned words: a misaligned entry would
    // run a wrong decoding and leave it for the aligned one.
    if (read_be32(desc) & 3)
        FATAL("ppu_thread_create(): thread entry %08x is not a multiple of 4\n", read_be32(desc));
    // The first stack pointer sits PPU_STACK_RESERVE below the top; a smaller
    // stack would put it, and the zeroed area, outside the block.
    if (stack_size < PPU_STACK_MIN)
        stack_size = PPU_STACK_MIN;

    cs_enter(&s_table_lock);
    reap_finished_locked();
    i32 id = -1;
    for (u32 i = 0; i < PPU_THREAD_MAX; i++) {
        if (ppu_threads[i].free) {
            id = (i32)i;
            break;
        }
    }
    if (id < 0)
        FATAL("max num of threads!!!\n");

    PpuContext* ctx = TRACKED_NEW PpuContext();
    PpuThreadSlot& slot = ppu_threads[id];
    slot = PpuThreadSlot();
    slot.ctx = ctx;
    slot.kind = kind;
    slot.arg = arg;
    slot.joinable = joinable;
    slot.interrupt = interrupt;
    slot.name = name;
    ctx->id = (u64)id;
    ctx->self = ctx;
    ctx->thread = nullptr;
    ctx->stop = 0;
    ctx->on_stop = nullptr;

    // Whole guard pages right below the stack: an overflow ends the program there
    // instead of overwriting the heap below.
    u32 block = mem_alloc(stack_size + PPU_STACK_GUARD + MEM_GUARD_PAGE);
    u32 guard = (block + MEM_GUARD_PAGE - 1) & ~(MEM_GUARD_PAGE - 1);
    u32 stack = guard + PPU_STACK_GUARD;
    mem_set_guard(guard, PPU_STACK_GUARD, true);
    mem_set_attr(stack, stack_size, MEM_ATTR_READ | MEM_ATTR_WRITE);
    guest_zero(stack + stack_size - PPU_STACK_RESERVE, PPU_STACK_RESERVE);
    ctx->gpr[1] = PPU_STACK_ALIAS + stack + stack_size - PPU_STACK_RESERVE;
    ctx->stack_block = block;
    ctx->stack_guard = guard;
    ctx->stack_base = stack + PPU_STACK_ALIAS;
    ctx->stack_size = stack_size;

    if (kind == 0) {
        slot.tls_info = tls;
        u32 argv = mem_alloc(8);
        u32 envp = mem_alloc(8);
        mem_set_attr(argv, 8, MEM_ATTR_READ | MEM_ATTR_WRITE);
        mem_set_attr(envp, 8, MEM_ATTR_READ | MEM_ATTR_WRITE);
        guest_zero(argv, 8);
        guest_zero(envp, 8);
        ctx->gpr[3] = 0;
        ctx->gpr[4] = argv;
        ctx->gpr[5] = envp;
        ctx->gpr[6] = 0;
        ctx->gpr[7] = (u64)id;
        if (tls) {
            ctx->gpr[8] = tls->p_vaddr;
            ctx->gpr[9] = tls->p_filesz;
            ctx->gpr[10] = tls->p_memsz;
        }
    } else {
        slot.tls_info = find_main_locked()->tls_info;
        const ElfTlsInfo* info = slot.tls_info;
        if (info && info->p_memsz) {
            slot.tls_block = alloc_tls_block((u32)info->p_vaddr, (u32)info->p_filesz,
                                             (u32)info->p_memsz);
            slot.tls_allocated = 1;
            ctx->gpr[13] = slot.tls_block + PPU_TLS_BIAS;
        }
        ctx->gpr[3] = arg;
    }

    ctx->cb_active = 0;
    ctx->gpr[12] = r12;
    slot.entry = read_be32(desc);
    slot.toc = read_be32(desc + 4);
    ctx->cia = slot.entry;
    ctx->gpr[2] = slot.toc;
    ctx->lr = 0;
    ppu_recomp_mark_branch_target(slot.entry);

    if (interrupt) {
        slot.interrupt_status = 0;
        slot.interrupt_manager = TRACKED_NEW ExternalInterruptManager(ctx);
    }
    slot.free = 0;
    cs_leave(&s_table_lock);
    return ctx;
}

// After the run on a host thread of ppu_thread_start.
static void ppu_thread_host_end(PpuContext* ctx)
{
    // A detached thread that has exited gives its slot back at once, so that
    // long-running programs do not run out of slots.
    cs_enter(&s_table_lock);
    i32 id = (i32)ctx->id;
    PpuThreadSlot& slot = ppu_threads[id];
    if (slot.exited && !slot.joinable && !slot.interrupt && slot.kind != 0) {
        s_finished[s_finished_count++] = ctx->thread;
        ctx->thread = nullptr;
        release_slot_locked(id);
    }
    cs_leave(&s_table_lock);
    s_running--;
}

static void ppu_thread_host_main(void* arg)
{
    PpuContext* ctx = (PpuContext*)arg;
    ppu_thread_run(ctx);
    ppu_thread_host_end(ctx);
}

static void ppu_thread_host_step(void* arg)
{
    PpuContext* ctx = (PpuContext*)arg;
    ppu_thread_step(ctx);
    ppu_thread_host_end(ctx);
}

// A thread held after a blocking instruction is let go: to run on, or, for a
// step, to end its run after that instruction.
static bool ppu_thread_start_host(PpuContext* ctx, ThreadFunc body, PpuHold let_go)
{
    if (ctx->thread) {
        CsScope hold(hold_lock());
        if (ctx->hold == PPU_HOLD_HELD) {
            ctx->hold = let_go;
            hold_event()->NotifyAll();
        }
        return true;
    }
    ctx->stop = 0;
    ctx->cancel = 0;
    {
        CsScope hold(hold_lock());
        ctx->hold = PPU_HOLD_RUNNING;
    }
    // Under the lock: a thread that ends at once must find its Thread recorded.
    cs_enter(&s_table_lock);
    s_running++;
    ctx->thread = TRACKED_NEW Thread(body, ctx);
    cs_leave(&s_table_lock);
    return true;
}

bool ppu_thread_start(PpuContext* ctx)
{
    return ppu_thread_start_host(ctx, ppu_thread_host_main, PPU_HOLD_RESUMED);
}

bool ppu_thread_start_step(PpuContext* ctx)
{
    return ppu_thread_start_host(ctx, ppu_thread_host_step, PPU_HOLD_RUNNING);
}

void ppu_thread_run_sync(PpuContext* ctx)
{
    ppu_thread_run(ctx);
}

// A halt only halts: a wait that gave up on it would hand the guest a result
// (a time-out, a cancel) that nothing in the guest caused. So the thread stays
// in its wait, and its run ends after the instruction, where it holds.
void ppu_thread_halt(PpuContext* ctx)
{
    Thread* thread = ctx->thread;
    if (!thread)
        return;
    {
        CsScope hold(hold_lock());
        if (ctx->hold == PPU_HOLD_HELD && !ctx->cancel)
            return;
        if (ctx->hold == PPU_HOLD_RUNNING || ctx->hold == PPU_HOLD_RESUMED)
            ctx->hold = PPU_HOLD_ASKED;
        ppu_thread_stop(ctx);
    }
    for (;;) {
        {
            CsScope hold(hold_lock());
            if (ctx->hold == PPU_HOLD_NONE)
                break;
            if (ctx->hold == PPU_HOLD_ASKED && ctx->waiting && !ctx->cancel) {
                ctx->hold = PPU_HOLD_HELD;
                return;
            }
        }
        thread_sleep(1);
    }
    thread->Join();
    delete thread;
    ctx->thread = nullptr;
}

bool ppu_thread_hold(PpuContext* ctx)
{
    CsScope hold(hold_lock());
    while (ctx->hold == PPU_HOLD_HELD && !ctx->cancel) {
        u32 seen = hold_event()->Generation();
        cs_leave(hold_lock());
        hold_event()->Wait(seen, 0);
        cs_enter(hold_lock());
    }
    if (ctx->hold == PPU_HOLD_RESUMED && !ctx->cancel) {
        ctx->hold = PPU_HOLD_RUNNING;
        ctx->stop = 0;
        return true;
    }
    ctx->hold = PPU_HOLD_NONE;
    return false;
}

void ppu_thread_stop(PpuContext* ctx)
{
    ctx->stop = 1;
    ctx->run_steps = &ppu_run_stopped;
}

void ppu_thread_cancel(PpuContext* ctx)
{
    CsScope hold(hold_lock());
    ctx->cancel = 1;
    ppu_thread_stop(ctx);
    hold_event()->NotifyAll();
}

void ppu_thread_stop_all()
{
    cs_enter(&s_table_lock);
    for (PpuThreadSlot& slot : ppu_threads)
        if (!slot.free)
            ppu_thread_cancel(slot.ctx);
    cs_leave(&s_table_lock);
}

void ppu_thread_exit(i32 id, u64 status)
{
    cs_enter(&s_table_lock);
    if (slot_valid(id)) {
        ppu_threads[id].exit_status = status;
        ppu_threads[id].exited = 1;
        ppu_thread_stop(ppu_threads[id].ctx);
    }
    cs_leave(&s_table_lock);
}

void ppu_thread_exit_process()
{
    s_process_exited = 1;
    ppu_thread_stop_all();
}

bool ppu_thread_ended(PpuContext* ctx)
{
    if (s_process_exited)
        return true;
    cs_enter(&s_table_lock);
    bool exited = slot_valid((i32)ctx->id) && ppu_threads[ctx->id].ctx == ctx && ppu_threads[ctx->id].exited;
    cs_leave(&s_table_lock);
    return exited;
}

u32 ppu_thread_join(i32 id, u64* status)
{
    cs_enter(&s_table_lock);
    if (!slot_valid(id)) {
        cs_leave(&s_table_lock);
        return LV2_ESRCH;
    }
    PpuThreadSlot& slot = ppu_threads[id];
    // A second joiner of the same thread is refused like a detached thread, and so
    // is any joiner of an interrupt thread: its manager runs it and frees it.
    if (!slot.joinable || slot.joining || slot.interrupt) {
        cs_leave(&s_table_lock);
        return LV2_EINVAL;
    }
    slot.joining = 1;
    Thread* thread = slot.ctx->thread;
    cs_leave(&s_table_lock);

    if (thread) {
        // A joiner asked to stop gives up; destroying the threads joins this one.
        if (!thread->WaitEnd()) {
            cs_enter(&s_table_lock);
            slot.joining = 0;
            cs_leave(&s_table_lock);
            return LV2_ETIMEDOUT;
        }
        thread->Join();
        delete thread;
        slot.ctx->thread = nullptr;
    }

    cs_enter(&s_table_lock);
    if (status)
        *status = slot.exit_status;
    release_slot_locked(id);
    cs_leave(&s_table_lock);
    return LV2_OK;
}

void ppu_thread_destroy(PpuContext* ctx)
{
    // The manager's worker may be running the thread: end it before taking the
    // lock, and before the cancel, which the worker's reset would clear before
    // it started the next pending interrupt.
    PpuThreadSlot& slot = ppu_threads[ctx->id];
    delete slot.interrupt_manager;
    slot.interrupt_manager = nullptr;
    ppu_thread_cancel(ctx);
    ppu_thread_halt(ctx);
    cs_enter(&s_table_lock);
    reap_finished_locked();
    release_slot_locked((i32)ctx->id);
    cs_leave(&s_table_lock);
}

void ppu_thread_destroy_interrupt(PpuContext* ctx)
{
    if (ExternalInterruptManager* manager = ppu_threads[ctx->id].interrupt_manager)
        manager->Finish();
    ppu_thread_destroy(ctx);
}

void ppu_thread_destroy_all()
{
    // A thread ending its last instruction may still create, start, join or
    // destroy threads: wait for all of them before destroying any.
    ppu_thread_stop_all();
    while (s_running) {
        thread_sleep(1);
        ppu_thread_stop_all();
    }
    for (u32 id = 0; id < PPU_THREAD_MAX; id++)
        if (PpuContext* ctx = ppu_thread_get((i32)id))
            ppu_thread_destroy(ctx);
}

bool ppu_thread_is_interrupt(i32 id)
{
    return slot_valid(id) && ppu_threads[id].interrupt;
}

i32 ppu_thread_guard_owner(u32 address)
{
    for (u32 id = 0; id < PPU_THREAD_MAX; id++) {
        const PpuContext* ctx = ppu_threads[id].free ? nullptr : ppu_threads[id].ctx;
        if (ctx && address - ctx->stack_guard < PPU_STACK_GUARD)
            return (i32)id;
    }
    return -1;
}

PpuContext* ppu_thread_get(i32 id)
{
    return slot_valid(id) ? ppu_threads[id].ctx : nullptr;
}

void ppu_thread_set_interrupt(PpuContext* ctx, u64 status, u64 arg)
{
    ppu_threads[ctx->id].interrupt_status = status;
    ctx->gpr[3] = arg;
}

void ppu_thread_reset(PpuContext* ctx)
{
    PpuThreadSlot& slot = ppu_threads[ctx->id];
    u64 id = ctx->id;
    memset(static_cast<PpuContextRegs*>(ctx), 0, sizeof(PpuContextRegs));
    ctx->vscr = 0;
    ctx->id = id;
    ctx->self = ctx;
    ctx->stop = 0;
    ctx->cancel = 0;
    ctx->gpr[1] = ctx->stack_base + ctx->stack_size - PPU_STACK_RESERVE;
    guest_zero(ctx->stack_base - PPU_STACK_ALIAS + ctx->stack_size - PPU_STACK_RESERVE,
               PPU_STACK_RESERVE);
    if (slot.tls_allocated)
        ctx->gpr[13] = slot.tls_block + PPU_TLS_BIAS;
    ctx->gpr[3] = slot.arg;
    ctx->cia = slot.entry;
    ctx->gpr[2] = slot.toc;
    slot.interrupt_status = 0;
}

u64 ppu_thread_get_interrupt_status(i32 id)
{
    return slot_valid(id) ? ppu_threads[id].interrupt_status : 0;
}

void ppu_thread_clear_interrupt_status(i32 id, u64 mask)
{
    if (slot_valid(id))
        ppu_threads[id].interrupt_status &= ~mask;
}

void ppu_thread_send_interrupt(i32 id, u64 status, u64 arg)
{
    if (!ppu_thread_is_interrupt(id))
        FATAL("ppu_thread_send_interrupt(): %d is not an interrupt thread\n", id);
    ppu_threads[id].interrupt_manager->Send(status, arg);
}

static void call_function_done(PpuContext*, void* arg)
{
    ((Semaphore*)arg)->Release(1);
}

void ppu_call_function(u32 entry_desc, u64 arg, u32 stack_size)
{
    PpuContext* ctx = ppu_thread_create(1, entry_desc, stack_size, 0, nullptr, arg, 1, 1,
                                        "ppu_call_function");
    Semaphore done;
    done.Init(0, 1);
    ctx->on_stop = call_function_done;
    ctx->on_stop_arg = &done;
    ppu_thread_send_interrupt((i32)ctx->id, 0, arg);
    // A caller asked to stop waits no longer: the destroy stops the function
    // and joins its worker.
    done.Wait(0);
    ppu_thread_destroy(ctx);
}

void ppu_thread_init_tls(PpuContext* ctx, i32 id, u32 image, u32 file_size, u32 mem_size)
{
    if (!slot_valid(id))
        FATAL("ppu_thread_init_tls(): no thread %d\n", id);
    PpuThreadSlot& slot = ppu_threads[id];
    if (slot.tls_allocated)
        return;
    slot.tls_block = alloc_tls_block(image, file_size, mem_size);
    slot.tls_allocated = 1;
    ctx->gpr[13] = slot.tls_block + PPU_TLS_BIAS;
}

i32 ppu_callback_register(i32 slot, u64 entry, u64 toc, u64 userdata)
{
    if (entry == 0 || slot < 0 || slot >= (i32)PPU_CALLBACK_MAX || ppu_sysutil_callbacks[slot].used)
        return -1;
    ppu_sysutil_callbacks[slot] = {entry, toc, userdata, 1};
    return 0;
}

// Enters callback slot k: its final return through LR lands on its own entry,
// which the bclr executor recognises as the end of the callback. It gets a
// frame of its own below the stack pointer of the interrupted code: saving its
// LR in the caller's frame would overwrite the return address kept there.
static void callback_enter(PpuContext* ctx, i32 k)
{
    const SysutilCallbackSlot& cb = ppu_sysutil_callbacks[k];
    u32 sp = (u32)ctx->cb_saved[5];
    u32 frame = (sp - PPU_CALLBACK_FRAME) & ~15u;
    u8* back_chain = mem_guest_range(frame, 8, MEM_ATTR_WRITE);
    if (!back_chain || frame > sp)
        FATAL("sysutil callback: no room for its frame below the stack pointer %08x\n", sp);
    u64 chain = __builtin_bswap64((u64)sp);
    memcpy(back_chain, &chain, 8);
    ctx->gpr[1] = frame;
    ctx->lr = cb.entry;
    ctx->gpr[2] = cb.toc;
    ctx->gpr[3] = ctx->cb_status;
    ctx->gpr[4] = ctx->cb_param;
    ctx->gpr[5] = cb.userdata;
    ctx->cb_entry = cb.entry;
    ctx->cb_next = k + 1;
}

static i32 callback_find(i32 from)
{
    for (i32 k = from; k < (i32)PPU_CALLBACK_MAX; k++)
        if (ppu_sysutil_callbacks[k].used)
            return k;
    return -1;
}

// A check made by a callback nests a chain in the one that runs it: the nested
// chain runs the callbacks that have not run yet in this check, each once, and
// returns to the callback, whose own chain then has nothing left to run. So a
// callback that checks again cannot run itself again, however it nests.
void ppu_callback_begin(PpuContext* ctx, u64 status, u64 param)
{
    bool nested = ctx->cb_active != 0;
    i32 k = callback_find(nested ? ctx->cb_next : 0);
    if (k < 0) {
        if (!nested)
            ctx->cb_next = PPU_CALLBACK_MAX;
        return;
    }
    if (nested) {
        PpuCallbackCaller& outer = ctx->cb_outer[ctx->cb_active - 1];
        memcpy(outer.saved, ctx->cb_saved, sizeof(outer.saved));
        outer.entry = ctx->cb_entry;
    }
    ctx->cb_active++;
    ctx->cb_status = status;
    ctx->cb_param = param;
    ctx->cb_saved[0] = ctx->lr;
    for (int i = 0; i < 4; i++)
        ctx->cb_saved[1 + i] = ctx->gpr[2 + i];
    ctx->cb_saved[5] = ctx->gpr[1];
    callback_enter(ctx, k);
}

bool ppu_callback_returned(PpuContext* ctx)
{
    return ctx->cb_active && ctx->lr == ctx->cb_entry;
}

void ppu_callback_next(PpuContext* ctx)
{
    if (!ctx->cb_active)
        return;
    i32 k = callback_find(ctx->cb_next);
    if (k >= 0) {
        callback_enter(ctx, k);
        return;
    }
    ctx->lr = ctx->cb_saved[0];
    for (int i = 0; i < 4; i++)
        ctx->gpr[2 + i] = ctx->cb_saved[1 + i];
    ctx->gpr[1] = ctx->cb_saved[5];
    ctx->cb_next = PPU_CALLBACK_MAX;
    // Back in the callback that checked: its own chain goes on when it returns.
    if (--ctx->cb_active) {
        const PpuCallbackCaller& outer = ctx->cb_outer[ctx->cb_active - 1];
        memcpy(ctx->cb_saved, outer.saved, sizeof(ctx->cb_saved));
        ctx->cb_entry = outer.entry;
    }
}

void ppu_breakpoint_toggle(u32 address)
{
    if (address >= PPU_BREAKPOINT_BYTES * 32)
        return;
    u8 bit = (u8)(1u << ((address >> 2) & 7));
    u8 old = ppu_breakpoints[address >> 5].fetch_xor(bit);
    s_breakpoint_count += (old & bit) ? -1 : 1;
    ppu_decode_cache_sync_break(address);
}

bool ppu_breakpoint_any()
{
    return s_breakpoint_count.load() != 0;
}

u64 ppu_get_timebase()
{
    return (u64)timer_counter();
}

u64 ppu_get_timebase_frequency()
{
    return (u64)ppu_timer.Frequency;
}

i64 ppu_get_system_time()
{
    return (i64)((double)(timer_counter() - ppu_timer.Start) / (double)ppu_timer.Frequency * 1000000.0);
}

const char* ppu_backtrace(PpuContext* ctx, i32 n)
{
    static char text[PPU_BACKTRACE_MAX];
    size_t len = 0;
    text[0] = 0;
    u32 frame = (u32)ctx->gpr[1];
    for (i32 i = 0; i < n; i++) {
        const u8* chain = mem_guest_range(frame, 8, MEM_ATTR_READ);
        if (!chain)
            break;
        u32 next = (u32)read_be64(chain);
        if (next == 0)
            break;
        const u8* saved_lr = mem_guest_range(next + 16, 8, MEM_ATTR_READ);
        if (!saved_lr || len + 10 >= sizeof(text))
            break;
        len += snprintf(text + len, sizeof(text) - len, "[%08x]", (u32)read_be64(saved_lr));
        frame = next;
    }
    return text;
}
