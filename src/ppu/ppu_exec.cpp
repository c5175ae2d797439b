#include "ppu/ppu_exec.h"
#include "log.h"
#include "memory.h"
#include "ppu/ppu_exec_tables.h"
#include "ppu/ppu_recompiler.h"
#include "ppu/ppu_simd_exec.h"

u8* ppu_exec_mem_base = nullptr;

[[noreturn]] static void no_system_calls(PpuContext* ctx)
{
    FATAL("[%08x] system call %llu without a system-call table\n", (u32)ctx->cia,
          (unsigned long long)ctx->gpr[11]);
}

static PpuHleFunction no_hle_functions(u32)
{
    return {};
}

[[noreturn]] static u32 no_command_buffer_callback(PpuContext* ctx)
{
    FATAL("[%08x] command buffer callback without GCM\n", (u32)ctx->cia);
}

PpuDispatch g_ppu_dispatch = {no_system_calls, no_hle_functions, no_command_buffer_callback};

void ppu_exec_set_mem_base()
{
    ppu_exec_mem_base = mem_get_base();
}

static inline u32 fetch_word(const u8* base, u64 address)
{
    u32 word;
    memcpy(&word, base + address, 4);
    return __builtin_bswap32(word);
}

// Instructions come from main memory only; anything else would read outside the
// guest block.
[[noreturn]] static void fetch_fault(u64 address)
{
    FATAL("[%08llx] instruction fetch outside guest main memory\n", (unsigned long long)address);
}

// The branch steps' bytes of a slot's record: the byte distance to the target
// (bytes 9 to 12), and what the condition needs (bytes 13 and 14).
static void run_prepare(PpuInst* inst, u32 address)
{
    // Absolute targets, and bc with LK, are rare: the general steps take them.
    if (inst->F3 || (inst->Id == PPU_INST_BC && inst->F4))
        return;
    i64 offset;
    if (inst->Id == PPU_INST_B)
        offset = (i64)(i32)(ppu_inst_u32(inst) << 8) >> 6;
    else if (inst->Id == PPU_INST_BC)
        offset = (i16)(ppu_inst_u16(inst) << 2);
    else
        return;
    // The slot after the last is always undecoded: a target there is in reach.
    const i64 target = (i64)address + offset;
    if (target < 0 || target > (i64)g_ppu_decode_cache_size * 4)
        return;
    const u8 bo = inst->F1;
    if (inst->Id == PPU_INST_B) {
        inst->Step = PPU_STEP_B_NEAR;
    } else if ((bo & 0x14) == 0x04) {
        // Taken when bit 31 - BI of CR, shifted down, differs from byte 14.
        inst->Run[4] = (u8)(31 - inst->F2);
        inst->Run[5] = (bo & 8) ? 0 : 1;
        inst->Step = PPU_STEP_BC_CR_NEAR;
    } else if ((bo & 0x14) == 0x10) {
        // Taken when (CTR != 0) differs from byte 13: BO & 2 branches on zero.
        inst->Run[4] = (bo >> 1) & 1;
        inst->Step = PPU_STEP_BC_CTR_NEAR;
    } else {
        return;
    }
    ppu_inst_set_run32(inst, (i32)offset);
}

// The record of the instruction at cia where no step could go on to it: a
// slot's first visit, a breakpoint (whose slot keeps id 0), or code beyond the
// cache. Null when a breakpoint ends the run before the instruction; the first
// instruction of a run passes its breakpoint.
static const PpuInst* fetch(u64 cia, bool first, PpuInst* local)
{
    const u8* base = ppu_exec_mem_base;
    if (cia > MEM_MAIN_SIZE - 4)
        fetch_fault(cia);
    // A slot holds the word at its own aligned address only.
    if (g_ppu_decode_cache && (cia & 3) == 0 && (cia >> 2) < g_ppu_decode_cache_size) {
        PpuInst* slot = &g_ppu_decode_cache[cia >> 2];
        if (__atomic_load_n(&slot->Step, __ATOMIC_ACQUIRE) != 0 ||
            ppu_decode_publish(slot, fetch_word(base, cia), run_prepare))
            return slot;
    }
    if (!first && ppu_breakpoint_test((u32)cia))
        return nullptr;
    *local = PpuInst();
    ppu_decode(local, fetch_word(base, cia));
    local->Step = local->Id;
    return local;
}

// The step of an undecoded record ends the chain.
static PPU_RUN_ABI u64 run_end(const PpuInst*, PpuContext* ctx, u64 cia, u64 count)
{
    ctx->cia = cia;
    return count;
}

// Rotated, an unaligned address lies beyond every slot: one compare sends both
// it and code beyond the cache back to the loop, which decodes the word it names.
static inline u64 run_jump(PpuContext* ctx, u64 nia, u64 count)
{
    const u64 slot = (nia >> 2) | (nia << 62);
    if (__builtin_expect(slot < g_ppu_decode_cache_size, 1))
        return ppu_run_next(&g_ppu_decode_cache[slot], ctx, nia, count);
    return run_end(nullptr, ctx, nia, count);
}

// Apart, so that the steps of branches need no stack frame for the call.
__attribute__((noinline)) PPU_RUN_ABI u64 ppu_run_jump_reported(PpuContext* ctx, u64 cia, u64 nia, u64 count)
{
    if (nia != cia + 4)
        ppu_recomp_mark_branch_target((u32)nia);
    return run_jump(ctx, nia, count);
}

// A branch the recompiler hears of, when it is on.
static inline u64 run_branch(PpuContext* ctx, u64 cia, u64 nia, u64 count)
{
    if (g_recomp_enabled)
        return ppu_run_jump_reported(ctx, cia, nia, count);
    return run_jump(ctx, nia, count);
}

// The step of an instruction that may set nia: the other branches, system
// calls, HLE and recompiled calls. What a recompiled call ran is not a branch.
template <PpuExecutor F, bool BRANCH>
__attribute__((flatten)) static PPU_RUN_ABI u64 run_flow(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    ctx->cia = cia;
    ctx->nia = cia + 4;
    F(inst, ctx);
    const u64 nia = ctx->nia;
    if (nia == cia + 4)
        return ppu_run_next(inst + 1, ctx, nia, count + 1);
    if (BRANCH)
        return run_branch(ctx, cia, nia, count + 1);
    return run_jump(ctx, nia, count + 1);
}

// Fetches where the steps cannot go on, and starts the next chain there. A
// recompiled call counts the instructions it ran in extra_steps, added at the end.
static u64 run_loop(PpuContext* ctx)
{
    const std::atomic<u8>& stop = ctx->stop;
    const u64 outer_extra = ctx->extra_steps;
    ctx->extra_steps = 0;
    // A record decoded outside the cache is followed by one that reads as
    // undecoded, so that going straight on from it comes back here.
    PpuInst local[2] = {};
    u64 count = 0;
    bool first = true;
    // A stop asked before this store finds the stop byte set below.
    ctx->run_steps = &ppu_run_table;
    if (stop)
        ctx->run_steps = &ppu_run_stopped;
    do {
        const u64 cia = ctx->cia;
        const PpuInst* inst = fetch(cia, first, local);
        if (!inst)
            break;
        first = false;
        // Id 0 is an invalid word here, and skipped; in the table it is the
        // step of an undecoded record.
        if (inst->Id == PPU_INST_INVALID) {
            ctx->cia = cia + 4;
            count++;
            continue;
        }
        count = ppu_run_table.Fn[inst->Step](inst, ctx, cia, count);
    } while (!stop.load(std::memory_order_relaxed));
    count += ctx->extra_steps;
    ctx->extra_steps = outer_extra;
    return count;
}

static u64 step_once(PpuContext* ctx)
{
    const u64 cia = ctx->cia;
    if ((cia & 3) || cia > MEM_MAIN_SIZE - 4)
        fetch_fault(cia);
    PpuInst inst = PpuInst();
    ppu_decode(&inst, fetch_word(ppu_exec_mem_base, cia));
    const u64 outer_extra = ctx->extra_steps;
    ctx->extra_steps = 0;
    ppu_exec_step(&inst, ctx);
    ctx->cia = ctx->nia;
    const u64 count = 1 + ctx->extra_steps;
    ctx->extra_steps = outer_extra;
    return count;
}

// What every run shares around its instructions: the statistics and the
// on-stop callback.
static void run_framed(PpuContext* ctx, u64 (*body)(PpuContext*))
{
    if (!ppu_exec_mem_base)
        FATAL("ppu_thread_run(): guest memory is not set up\n");
    Timer timer;
    timer.Restart();
    // The loop sees the stop byte between instructions only. A system call,
    // module function or access blocked in a wait gives up only when the
    // thread is being ended; the count tells a halt that it waits.
    const std::atomic<u8>* outer = thread_set_stop_request(&ctx->cancel);
    std::atomic<u32>* outer_waits = thread_set_wait_count(&ctx->waiting);
    u64 count = body(ctx);
    while (ppu_thread_hold(ctx))
        count += run_loop(ctx);
    thread_set_wait_count(outer_waits);
    thread_set_stop_request(outer);
    ctx->seconds = (double)(timer_counter() - timer.Start) / (double)timer.Frequency;
    ctx->instructions = count;
    if (ctx->on_stop)
        ctx->on_stop(ctx, ctx->on_stop_arg);
}

void ppu_thread_run(PpuContext* ctx)
{
    run_framed(ctx, run_loop);
}

void ppu_thread_step(PpuContext* ctx)
{
    run_framed(ctx, step_once);
}

// Executors.

static void ppu_exec_nop(const PpuInst*, PpuContext*)
{
}

// Instructions whose executors do not exist yet end the program instead of
// being skipped with a wrong result.
static void ppu_exec_missing(const PpuInst* inst, PpuContext* ctx)
{
    FATAL("[%08x] instruction %u is not supported yet\n", (u32)ctx->cia, inst->Id);
}

// The CTR and condition tests of bc and bclr; decrements CTR unless BO says not
// to. Computed without host branches: the guest's branch outcome is predicted
// once, where a step chooses its hand-over.
static inline bool branch_taken(PpuContext* ctx, u32 bo, u32 bi)
{
    u32 ctr_ok = 1;
    if (!(bo & 4)) {
        ctx->ctr -= 1;
        ctr_ok = (u32)(ctx->ctr != 0) ^ ((bo >> 1) & 1);
    }
    // Bit 31: CR bit bi, brought to the top, differs from the value BO wants
    // (BO & 8), and BO does not ignore the condition (BO & 0x10).
    u32 miss = ((ctx->cr << bi) ^ (bo << 28)) & ~(bo << 27);
    return ctr_ok & ~(miss >> 31);
}

static inline u64 b_target(const PpuInst* inst, u64 cia)
{
    u64 offset = (u64)((i64)((i32)(ppu_inst_u32(inst) << 8)) >> 6);
    return offset + (inst->F3 ? 0 : cia);
}

static inline u64 bc_target(const PpuInst* inst, u64 cia)
{
    u64 offset = (u64)(i64)(i16)(ppu_inst_u16(inst) << 2);
    return offset + (inst->F3 ? 0 : cia);
}

static void ppu_exec_b(const PpuInst* inst, PpuContext* ctx)
{
    ctx->nia = b_target(inst, ctx->cia);
    if (inst->F4)
        ctx->lr = ctx->cia + 4;
}

static void ppu_exec_bc(const PpuInst* inst, PpuContext* ctx)
{
    if (branch_taken(ctx, inst->F1, inst->F2))
        ctx->nia = bc_target(inst, ctx->cia);
    if (inst->F4)
        ctx->lr = ctx->cia + 4;
}

void ppu_exec_bclr(PpuContext* ctx)
{
    if (ppu_callback_returned(ctx))
        ppu_callback_next(ctx);
    ctx->nia = ctx->lr & ~3ull;
    if (ctx->nia == 0) {
        if (ppu_thread_is_interrupt((i32)ctx->id))
            ppu_thread_stop(ctx);
        else
            FATAL("[%08x] ppu_exec_bclr(): jump to zero!", (u32)ctx->cia);
    }
}

static void ppu_exec_bclr_inst(const PpuInst* inst, PpuContext* ctx)
{
    if (branch_taken(ctx, inst->F1, inst->F2))
        ppu_exec_bclr(ctx);
    if (inst->F4)
        ctx->lr = ctx->cia + 4;
}

static void ppu_exec_bcctr(const PpuInst* inst, PpuContext* ctx)
{
    u8 bo = inst->F1;
    bool taken = (bo & 0x10) || (((ctx->cr >> (31 - inst->F2)) & 1) == ((bo & 8) != 0));
    if (taken)
        ctx->nia = ctx->ctr & ~3ull;
    if (inst->F4)
        ctx->lr = ctx->cia + 4;
    if (ctx->nia == PPU_COMMAND_BUFFER_CALLBACK) {
        ctx->gpr[3] = (u64)(i64)(i32)g_ppu_dispatch.CommandBufferCallback(ctx);
        ctx->nia = ctx->cia + 4;
    }
}

static void ppu_exec_sc(const PpuInst*, PpuContext* ctx)
{
    g_ppu_dispatch.SystemCall(ctx);
}

void ppu_exec_prx_call(const PpuInst*, PpuContext* ctx)
{
    // The handler comes from the registry, never from the guest-writable thunk bytes.
    PpuHleFunction function = g_ppu_dispatch.HleFunction((u32)ctx->cia);
    if (!function.Handler)
        FATAL("[%08x] HLE call through a thunk that names no registered function\n", (u32)ctx->cia);
    function.Handler(ctx, false);
    if (ctx->lr & 3)
        FATAL("[%08x] return address %08llx after an HLE call is not a multiple of 4\n", (u32)ctx->cia,
              (unsigned long long)ctx->lr);
    ctx->nia = ctx->lr;
}

// The library counts what it runs in steps, from 0; the run loop has counted
// this instruction already.
static void ppu_exec_recomp_call(const PpuInst* inst, PpuContext* ctx)
{
    ctx->steps = 0;
    ppu_recomp_call(ppu_inst_u32(inst), ctx);
    ctx->extra_steps += ctx->steps - 1;
}

static void ppu_exec_simd(const PpuInst* inst, PpuContext* ctx)
{
    ppu_simd_exec_step(inst, ctx);
}

// Guest threads run on several host cores, whose stores may pass later loads:
// sync (lwsync too, which decodes as sync) and eieio are full fences.
static void ppu_exec_sync(const PpuInst*, PpuContext*)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// b and bc, the commonest branches, go without nia.
static PPU_RUN_ABI u64 run_b(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    if (inst->F4)
        ctx->lr = cia + 4;
    return run_branch(ctx, cia, b_target(inst, cia), count + 1);
}

static PPU_RUN_ABI u64 run_bc(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    if (inst->F4)
        ctx->lr = cia + 4;
    if (!branch_taken(ctx, inst->F1, inst->F2))
        return ppu_run_next(inst + 1, ctx, cia + 4, count + 1);
    return run_branch(ctx, cia, bc_target(inst, cia), count + 1);
}

static PPU_RUN_ABI u64 run_b_near(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    if (inst->F4)
        ctx->lr = cia + 4;
    return ppu_run_branch_near(inst, ctx, cia, count + 1);
}

static PPU_RUN_ABI u64 run_bc_cr_near(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    return ppu_run_bc_cr_near(inst, ctx, cia, count, ctx->cr);
}

static PPU_RUN_ABI u64 run_bc_ctr_near(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    const u64 ctr = ctx->ctr - 1;
    ctx->ctr = ctr;
    if ((u8)(ctr != 0) != inst->Run[4])
        return ppu_run_branch_near(inst, ctx, cia, count + 1);
    return ppu_run_next(inst + 1, ctx, cia + 4, count + 1);
}

// Instructions that are accepted without being carried out.
static constexpr u8 s_nop_ids[] = {
    PPU_INST_INVALID, PPU_INST_NOT_IMPLEMENTED, PPU_INST_RFID, PPU_INST_ISYNC, PPU_INST_HRFID,
    PPU_INST_DCBT, PPU_INST_MCRXR,
};

// In the run table, id 0 is the step of an undecoded record.
static constexpr PpuExecEntry s_core_executors[] = {
    {PPU_INST_INVALID, ppu_exec_nop, run_end},
    {PPU_INST_B, ppu_exec_b, run_b},
    {PPU_INST_BC, ppu_exec_bc, run_bc},
    {PPU_INST_BCLR, ppu_exec_bclr_inst, run_flow<ppu_exec_bclr_inst, true>},
    {PPU_INST_BCCTR, ppu_exec_bcctr, run_flow<ppu_exec_bcctr, true>},
    {PPU_INST_SC, ppu_exec_sc, run_flow<ppu_exec_sc, true>},
    {PPU_INST_PRX_CALL, ppu_exec_prx_call, run_flow<ppu_exec_prx_call, true>},
    {PPU_INST_RECOMP_CALL, ppu_exec_recomp_call, run_flow<ppu_exec_recomp_call, false>},
    {PPU_INST_SIMD, ppu_exec_simd, ppu_run_straight<ppu_exec_simd>},
    {PPU_INST_SYNC, ppu_exec_sync, ppu_run_straight<ppu_exec_sync, false>},
    {PPU_INST_EIEIO, ppu_exec_sync, ppu_run_straight<ppu_exec_sync, false>},
};

static constexpr PpuExecEntry s_missing = {0, ppu_exec_missing, ppu_run_straight<ppu_exec_missing>};
static constexpr PpuExecEntry s_nop = {0, ppu_exec_nop, ppu_run_straight<ppu_exec_nop, false>};

// Steps that only the run table has.
static constexpr PpuExecEntry s_branch_steps[] = {
    {PPU_STEP_B_NEAR, nullptr, run_b_near},
    {PPU_STEP_BC_CR_NEAR, nullptr, run_bc_cr_near},
    {PPU_STEP_BC_CTR_NEAR, nullptr, run_bc_ctr_near},
};

// The executor table and the run loop's step table, from the same rows.
template <typename Table, typename Fn>
static constexpr Table build_table(Fn PpuExecEntry::*field)
{
    Table t = {};
    // Ids the decoder never produces behave like invalid words.
    for (u32 i = 0; i < 256; i++)
        t.Fn[i] = (i >= 1 && i <= PPU_INST_LAST) ? s_missing.*field : s_nop.*field;
    for (u8 id : s_nop_ids)
        t.Fn[id] = s_nop.*field;
    for (const PpuExecEntry& e : s_core_executors)
        t.Fn[e.Id] = e.*field;
    for (const PpuExecEntry& e : ppu_exec_int_executors)
        t.Fn[e.Id] = e.*field;
    for (const PpuExecEntry& e : ppu_exec_mem_executors)
        t.Fn[e.Id] = e.*field;
    for (const PpuExecEntry& e : ppu_exec_fp_executors)
        t.Fn[e.Id] = e.*field;
    return t;
}

constexpr PpuExecutorTable ppu_exec_table = build_table<PpuExecutorTable>(&PpuExecEntry::Fn);

static constexpr PpuRunTable build_run_table()
{
    PpuRunTable t = build_table<PpuRunTable>(&PpuExecEntry::Run);
    for (const PpuExecEntry& e : s_branch_steps)
        t.Fn[e.Id] = e.Run;
    return t;
}

constexpr PpuRunTable ppu_run_table = build_run_table();

static constexpr PpuRunTable build_stopped()
{
    PpuRunTable t = {};
    for (PpuRunStep& step : t.Fn)
        step = run_end;
    return t;
}

constexpr PpuRunTable ppu_run_stopped = build_stopped();
