// The PPU interpreter: the run loop of every PPU host thread, one-instruction
// steps through the executor table, branches, system calls and HLE calls.
//
// The interpreter sees guest memory and its address map (memory.h) and nothing
// above it: what it hands on goes through g_ppu_dispatch, which the owners fill
// as the program starts: the system-call table (syscall.cpp) serves sc, the HLE
// registry (prx/prx.cpp) names the native function of an import thunk (for the
// HLE call and the disassembler), and GCM (gcm/gcm.cpp) serves a branch to the
// command-buffer callback.
#pragma once
#include "ppu/ppu_decode.h"
#include "ppu/ppu_thread.h"

typedef void (*PpuExecutor)(const PpuInst* inst, PpuContext* ctx);

// 256 executors indexed by instruction id.
struct PpuExecutorTable
{
    PpuExecutor Fn[256];
    constexpr PpuExecutor operator[](u32 i) const { return Fn[i]; }
};

extern const PpuExecutorTable ppu_exec_table;

// The run loop's steps. A step runs its instruction and then calls the next
// instruction's step itself, as a tail call: every instruction has a dispatch
// jump of its own, which the host predicts from the instruction before it, and
// cia and the instruction count stay in registers. The last step of a chain
// stores cia and returns the count to the run loop: the step of a record that
// is not decoded (a first visit, a breakpoint, code beyond the cache), or any
// step once the thread is asked to stop, which swaps the context's table.
//
// Steps use the System V calling convention: it leaves more registers free
// without saving, so that steps rarely need a stack frame.
#define PPU_RUN_ABI __attribute__((sysv_abi))
typedef PPU_RUN_ABI u64 (*PpuRunStep)(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count);

struct PpuRunTable
{
    PpuRunStep Fn[256];
};

extern const PpuRunTable ppu_run_table;
// Every step of this one ends the run.
extern const PpuRunTable ppu_run_stopped;

// The host address of guest address 0, taken once at start-up.
extern u8* ppu_exec_mem_base;

void ppu_exec_set_mem_base();
// Runs the context until its stop byte is set or it reaches a breakpoint.
void ppu_thread_run(PpuContext* ctx);
// A run of exactly the one instruction at cia, fetched from main memory (fatal
// when cia is not a word there); it ignores breakpoints and ends like any run.
void ppu_thread_step(PpuContext* ctx);

// Executes one decoded instruction: nia = cia + 4, then its executor. The caller
// moves cia to nia.
inline void ppu_exec_step(const PpuInst* inst, PpuContext* ctx)
{
    ctx->nia = ctx->cia + 4;
    ppu_exec_table[inst->Id](inst, ctx);
}

// A native function that an HLE call runs, as the registry names it; a null
// handler when the thunk names none.
struct PpuHleFunction
{
    void (*Handler)(PpuContext* ctx, bool from_syscall);
    const char* Module;
    const char* Name;
};

struct PpuDispatch
{
    // sc: the call number is the whole r11.
    void (*SystemCall)(PpuContext* ctx);
    // The function the thunk at the guest address names.
    PpuHleFunction (*HleFunction)(u32 thunk_address);
    // A branch through CTR to the callback's address: the result for r3.
    u32 (*CommandBufferCallback)(PpuContext* ctx);
};

enum : u32 { PPU_COMMAND_BUFFER_CALLBACK = 0xF0 };

// Until an owner installs its entry, using it ends the program.
extern PpuDispatch g_ppu_dispatch;

void ppu_exec_bclr(PpuContext* ctx);
void ppu_exec_prx_call(const PpuInst* inst, PpuContext* ctx);

// Guest accesses routed exactly as the loads, stores and dcbz route them (values
// in host order). They are the recompiled code's memory callbacks themselves,
// in the callbacks' argument order, so that a compiled access costs one call.
u8 ppu_mem_read8(u32 ea, PpuContext* ctx);
u16 ppu_mem_read16(u32 ea, PpuContext* ctx);
u32 ppu_mem_read32(u32 ea, PpuContext* ctx);
u64 ppu_mem_read64(u32 ea, PpuContext* ctx);
void ppu_mem_write8(u32 ea, u8 value, PpuContext* ctx);
void ppu_mem_write16(u32 ea, u16 value, PpuContext* ctx);
void ppu_mem_write32(u32 ea, u32 value, PpuContext* ctx);
void ppu_mem_write64(u32 ea, u64 value, PpuContext* ctx);
// Zeroes the 128-byte block that holds ea.
void ppu_mem_clear128(u32 ea, PpuContext* ctx);
