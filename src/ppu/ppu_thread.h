// PPU threads: the per-thread register context, the 256-slot thread table and the
// thread life cycle, guest stacks and TLS, interrupt threads, the sysutil callback
// chain, breakpoints, the guest timebase and a guest backtrace.
#pragma once
#include <atomic>
#include <cstddef>
#include "host/thread.h"
#include "ppu/ppu_context_regs.h"
#include "types.h"

struct PpuContext;
struct PpuRunTable;
struct ElfTlsInfo;
class ExternalInterruptManager;

typedef void (*PpuOnStop)(PpuContext* ctx, void* arg);

enum : u32
{
    PPU_THREAD_MAX = 256,
    PPU_CALLBACK_MAX = 4,
    PPU_CALLBACK_FRAME = 0x80, // a callback's own frame below the interrupted code's
    PPU_STACK_RESERVE = 0x800, // zeroed area above the first stack pointer
    PPU_STACK_MIN = 0x1000,
    PPU_STACK_GUARD = 0x10000, // pages below each stack that no stack access may touch
    PPU_STACK_ALIAS = 0x20000000,
    PPU_TLS_BIAS = 0x7000,
    PPU_BREAKPOINT_BYTES = 0x800000, // one bit per word of guest main memory
    PPU_BACKTRACE_MAX = 1024,
};

// A halt that finds the thread in a blocking wait does not end the wait: the
// thread holds after that instruction, with its host thread, until Run or a
// step lets it go. Under the hold lock of ppu_thread.cpp.
enum PpuHold : u8
{
    PPU_HOLD_NONE,     // no run on a host thread of ppu_thread_start, or it is over
    PPU_HOLD_RUNNING,
    PPU_HOLD_ASKED,    // a halt waits for the run to end or to block
    PPU_HOLD_HELD,     // the run ends after its blocking instruction and holds there
    PPU_HOLD_RESUMED,  // let go by Run: the run goes on after that instruction
};

// Where a callback chain returns to when it ends: the interrupted code's LR,
// r2 to r5 and r1, and the callback it interrupted.
struct PpuCallbackCaller
{
    u64 saved[6];
    u64 entry;
};

// The run-control part follows the registers with ordinary alignment.
struct PpuContext : PpuContextRegs
{
    Thread* thread;          // host thread running it via ppu_thread_start, or null
    std::atomic<u8> stop;    // the run ends after the instruction during which it is set
    std::atomic<u8> cancel;  // the thread is being ended: its blocking waits give up
    std::atomic<u32> waiting; // blocking waits the thread is in
    u8 hold;                 // PpuHold: a halt of a thread inside a blocking instruction
    std::atomic<const PpuRunTable*> run_steps; // the run loop's, or ppu_run_stopped once stop is set
    PpuOnStop on_stop;
    void* on_stop_arg;
    u32 stack_size;
    u32 stack_base;          // in the 0x2xxxxxxx alias
    u32 stack_block;         // the heap block of the stack and its guard
    u32 stack_guard;         // the guard pages right below the stack
    u8 cb_active;            // callback chains in progress: a callback's own check nests one
    u64 cb_saved[6];         // LR, r2, r3, r4, r5, r1 when the innermost chain began
    i32 cb_next;             // shared by nested chains, so each slot runs once per check
    u64 cb_status;
    u64 cb_param;
    u64 cb_entry;            // of the callback now running
    PpuCallbackCaller cb_outer[PPU_CALLBACK_MAX - 1]; // the chains that nested ones interrupted
    u32 resv_addr;           // the lwarx/ldarx reservation: guest address,
    u8 resv_size;            // width (0: none)
    u64 resv_value;          // and the bytes loaded, as they lie in memory
    u64 extra_steps;         // what recompiled calls ran beyond their one instruction
    u64 instructions;        // of the last run
    double seconds;          // of the last run
    u32 vscr;                // the vector status register (PPU_VSCR_*)
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PpuContext, stop) == PPU_CONTEXT_STOP_OFFSET, "compiled code reads the stop byte here");
#pragma GCC diagnostic pop

struct PpuThreadSlot
{
    u8 free;
    PpuContext* ctx;
    u32 kind;                // 0 the main thread, 1 any other
    u32 tls_block;
    const ElfTlsInfo* tls_info;
    u8 tls_allocated;
    u64 arg;
    u8 joinable;
    u8 interrupt;
    const char* name;
    u32 entry;
    u32 toc;
    u64 interrupt_status;
    ExternalInterruptManager* interrupt_manager;
    u64 exit_status;
    u8 exited;               // ppu_thread_exit was called
    u8 joining;              // a join waits for the thread
};

struct PpuFuncDesc
{
    u32 entry; // big-endian in guest memory
    u32 toc;
};

struct SysutilCallbackSlot
{
    u64 entry;
    u64 toc;
    u64 userdata;
    u8 used;
};


extern PpuThreadSlot ppu_threads[PPU_THREAD_MAX];
extern SysutilCallbackSlot ppu_sysutil_callbacks[PPU_CALLBACK_MAX];
extern std::atomic<u8> ppu_breakpoints[PPU_BREAKPOINT_BYTES];
extern Timer ppu_timer;

void ppu_thread_init();
PpuContext* ppu_thread_create(u32 kind, u32 entry_desc, u32 stack_size, u32 r12,
                              const ElfTlsInfo* tls, u64 arg, u8 joinable, u8 interrupt,
                              const char* name);
bool ppu_thread_start(PpuContext* ctx);
// Like ppu_thread_start, for a run of the one instruction at cia: a blocking
// call it makes blocks that host thread, not the caller's.
bool ppu_thread_start_step(PpuContext* ctx);
void ppu_thread_run_sync(PpuContext* ctx);
// The debugger's halt: the run ends after its instruction and the host thread
// is joined, or, when the thread is blocked in a wait, the wait goes on and the
// thread holds after it (ppu_thread_start and ppu_thread_start_step let it go).
// The call then returns exactly what it would have returned without the halt.
void ppu_thread_halt(PpuContext* ctx);
// Where a run ends: a thread held there waits to be let go; true when Run let
// it go on, with its stop request cleared.
bool ppu_thread_hold(PpuContext* ctx);
void ppu_thread_stop(PpuContext* ctx);
// Ends the thread's run and its blocking waits, a hold included.
void ppu_thread_cancel(PpuContext* ctx);
void ppu_thread_stop_all();
void ppu_thread_exit(i32 id, u64 status);
// The guest's process ends: every thread is stopped and ppu_thread_ended says so.
void ppu_thread_exit_process();
// Whether the guest ended the thread itself, by its own exit or its process's,
// rather than a halt or the emulator's shutdown stopping it.
bool ppu_thread_ended(PpuContext* ctx);
u32 ppu_thread_join(i32 id, u64* status);
void ppu_thread_destroy(PpuContext* ctx);
// Destroys an interrupt thread once the interrupt it is running has ended by
// itself (ppu_thread_destroy asks that run to stop); pending ones are dropped.
void ppu_thread_destroy_interrupt(PpuContext* ctx);
// Stops every thread, waits until none runs guest code any more, then destroys
// them all, interrupt threads and their workers included.
void ppu_thread_destroy_all();
bool ppu_thread_is_interrupt(i32 id);
// The thread whose stack guard holds the main-memory address, or -1.
i32 ppu_thread_guard_owner(u32 address);
// The context of a thread id in use, or null for an id out of range or free.
PpuContext* ppu_thread_get(i32 id);

void ppu_thread_set_interrupt(PpuContext* ctx, u64 status, u64 arg);
void ppu_thread_reset(PpuContext* ctx);
u64 ppu_thread_get_interrupt_status(i32 id);
void ppu_thread_clear_interrupt_status(i32 id, u64 mask);
void ppu_thread_send_interrupt(i32 id, u64 status, u64 arg);
void ppu_call_function(u32 entry_desc, u64 arg, u32 stack_size);

void ppu_thread_init_tls(PpuContext* ctx, i32 id, u32 image, u32 file_size, u32 mem_size);

i32 ppu_callback_register(i32 slot, u64 entry, u64 toc, u64 userdata);
void ppu_callback_begin(PpuContext* ctx, u64 status, u64 param);
bool ppu_callback_returned(PpuContext* ctx);
void ppu_callback_next(PpuContext* ctx);

void ppu_breakpoint_toggle(u32 address);
bool ppu_breakpoint_any();
inline bool ppu_breakpoint_test(u32 address)
{
    if (address >= PPU_BREAKPOINT_BYTES * 32)
        return false;
    return (ppu_breakpoints[address >> 5].load(std::memory_order_relaxed) >> ((address >> 2) & 7)) & 1;
}

u64 ppu_get_timebase();
u64 ppu_get_timebase_frequency();
i64 ppu_get_system_time();

const char* ppu_backtrace(PpuContext* ctx, i32 n);
