// The executors that the interpreter's table gathers from the instruction-family files.
#pragma once
#include "ppu/ppu_exec.h"
#include "ppu/ppu_recompiler.h"

// Steps of their own for the commonest branch forms, chosen when a slot is
// published and the branch is relative with its target inside the cache: the
// target's record then lies as many records away as the target lies words
// away, and the byte distance is kept in the record (bytes 9 to 12). The
// numbers are ids the decoder never produces.
enum : u8
{
    // The two ids after this one count on from it, 235 and 236. They share the one-byte Step of a
    // record, and so the index into the step table, with the instruction ids, which is why the
    // numbers may not overlap.
    PPU_STEP_B_NEAR = 234, // b and bl
    PPU_STEP_BC_CR_NEAR,   // bc on a CR bit, CTR left alone: bit 31 - BI in byte 13, 1 when taken on 0 in byte 14
    PPU_STEP_BC_CTR_NEAR,  // bdnz and bdz: 1 in byte 13 when taken on CTR = 0
    // Not an id of its own but the bound for the check below. A step added after
    // PPU_STEP_BC_CTR_NEAR has to be named here too, or the check goes on testing the old end of
    // the list.
    PPU_STEP_LAST = PPU_STEP_BC_CTR_NEAR,
};
// LAST is 236 now, so 15 more steps fit before the bound is hit.
static_assert(PPU_STEP_LAST <= 251, "the branch steps use ids that the decoder never produces");

// Through the context's step table: a stop request swaps in steps that end
// the run, so that the request needs no test of its own.
inline u64 ppu_run_next(const PpuInst* next, PpuContext* ctx, u64 cia, u64 count)
{
    // Read afresh at every dispatch, since this is how a stop request reaches a running thread.
    // Relaxed is enough for the pointer to be seen sooner or later, but it orders nothing else:
    // whatever a swapped-in table needs must be in place by other means.
    const PpuRunTable* steps = ctx->run_steps.load(std::memory_order_relaxed);
    // The acquire keeps the step's reads of the record behind the read of its id: if the id was
    // stored with release, the operands written before it are seen as well. The callee's result is
    // returned untouched, so the call can be a jump. Work added after it would leave a frame on
    // the host stack for every guest instruction run.
    return steps->Fn[__atomic_load_n(&next->Step, __ATOMIC_ACQUIRE)](next, ctx, cia, count);
}

// A branch the recompiler hears of, to nia from cia.
PPU_RUN_ABI u64 ppu_run_jump_reported(PpuContext* ctx, u64 cia, u64 nia, u64 count);

// A relative branch whose target lies in the cache: its record is found from
// this one, without the cache's base or bounds.
inline u64 ppu_run_branch_near(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    // Signed and in bytes of guest code, not in records: -8 means two instructions back.
    const i64 offset = ppu_inst_run32(inst);
    // The cast makes a backward branch an unsigned addition that wraps as intended: cia 0x10100
    // with an offset of -8 gives 0x100F8.
    const u64 nia = cia + (u64)offset;
    // With the recompiler on, the jump is handed over whole, with both addresses, and the dispatch
    // below is not reached. The count goes on as it came in, so the caller must have added the
    // branch already, as ppu_run_bc_cr_near does.
    if (g_recomp_enabled)
        return ppu_run_jump_reported(ctx, cia, nia, count);
    // One record stands for four bytes of guest code, so the byte offset grows by sizeof(PpuInst)
    // / 4. Were a record 16 bytes, -8 would become -32, which is two records back. The cast to i64
    // keeps the product signed. Nothing is checked here: a record may carry a near step only if
    // its target lies in the same cache, or this points outside it.
    return ppu_run_next((const PpuInst*)((const u8*)inst + offset * (i64)(sizeof(PpuInst) / 4)), ctx, nia, count);
}

// Here inst and cia are those of the bc itself, not of the instruction before it, and count does
// not yet include the bc: both ways out add one for it. CR comes as an argument so that a caller
// that has it in a register need not load it from the context again; it must equal ctx->cr at this
// point.
inline u64 ppu_run_bc_cr_near(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count, u32 cr)
{
    // Run[4] and Run[5] are bytes 13 and 14 of the record. For a branch on BI 2, Run[4] is 31 - 2
    // = 29. With cr 0x20000000 the shift gives 1: if Run[5] is 0 the result is 1 and the branch is
    // taken, if it is 1 the result is 0 and it is not. The mask comes last because the shift
    // leaves the CR bits above the wanted one in place.
    if (((cr >> inst->Run[4]) ^ inst->Run[5]) & 1)
        return ppu_run_branch_near(inst, ctx, cia, count + 1);
    // Not taken: the next record is the next guest word, so the record pointer moves by one while
    // cia moves by four. The two have to move together, since later steps work out their addresses
    // from cia and their records from inst.
    return ppu_run_next(inst + 1, ctx, cia + 4, count + 1);
}

// The step of an instruction that sets a CR field, which a bc on a CR bit
// most often follows: that bc runs here, with CR still in a register and
// without a dispatch of its own, unless a stop was asked or the bc's slot
// holds something else by now (a breakpoint, an invalidation).
template <PpuExecutor F>
__attribute__((flatten)) PPU_RUN_ABI u64 ppu_run_cr_setter(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    // Unlike ppu_run_straight, this step does not store cia first. An executor that reads ctx->cia
    // would find an older address there, so it can't be given this step.
    F(inst, ctx);
    // Must be read after F, which writes the field that the bc is about to test.
    const u32 cr = ctx->cr;
    const PpuInst* next = inst + 1;
    // The table and the step id are each loaded once and then used for both the test and the
    // dispatch. Loading either again after the test could give another answer than the one tested,
    // as another thread may change them in between.
    const PpuRunTable* steps = ctx->run_steps.load(std::memory_order_relaxed);
    // Acquire for the same reason as in ppu_run_next: the shortcut reads Run[4], Run[5] and the
    // offset of this record right after it.
    const u8 step = __atomic_load_n(&next->Step, __ATOMIC_ACQUIRE);
    // Both halves are needed. The id shows that the slot still holds a near bc on a CR bit; the
    // table's address shows that the normal steps are in force. With any other table the dispatch
    // below runs, so that the swapped-in step gets its turn.
    if (step == PPU_STEP_BC_CR_NEAR && steps == &ppu_run_table)
        return ppu_run_bc_cr_near(next, ctx, cia + 4, count + 1, cr);
    // Any other follower, and any table but the normal one, goes the usual way, with the id
    // already loaded rather than through ppu_run_next, which would load it a second time.
    return steps->Fn[step](next, ctx, cia + 4, count + 1);
}

// The step of an instruction that leaves nia alone. Flattened, so that the
// executor and its helpers are inlined into it. Only executors that read cia
// (to name it in a fatal message, or to hand it on) have it stored: for the
// others it stays in a register.
template <PpuExecutor F, bool CIA = true>
__attribute__((flatten)) PPU_RUN_ABI u64 ppu_run_straight(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    // CIA is a template argument, so the test costs nothing at run time. The store has to come
    // before F, which may read ctx->cia. Without it the field keeps the address some earlier step
    // left there, so an executor that starts to read cia must leave the _PURE rows.
    if (CIA)
        ctx->cia = cia;
    F(inst, ctx);
    // The next record is taken whatever F did to nia, so a branch given this step would never
    // jump. Its step id is read only after F has returned, so a slot that F itself changed is seen
    // in its new state.
    return ppu_run_next(inst + 1, ctx, cia + 4, count + 1);
}

// One instruction id with the two ways to run it. The row macros fill the fields by position, so
// their order here and in the macros must agree. As each row carries its id, the order of the rows
// in an array has no meaning.
struct PpuExecEntry
{
    // A byte, like the Step of a record.
    u8 Id;
    // The plain form: it does the instruction's work and returns, without moving on to the next
    // record.
    PpuExecutor Fn;
    // The threaded form: it does the same work, then dispatches the next record with address and
    // count advanced. Fn and Run of one row must have the same effect on the guest.
    PpuRunStep Run;
};

// Each family's rows are listed as ROW(id, executor), or ALIAS(id, executor)
// for an executor that already has a row. Every family's steps are made in
// the family's own file, where its executors can be inlined into them. The
// _PURE forms are for executors that never read cia.
#define PPU_EXEC_ROW(id, fn) {id, fn, ppu_run_straight<fn>},
// An extern template tells each file that includes this header to leave the step to the family's
// file. Here the executor is only a prototype, so a step made in such a file would hold a call
// instead of the inlined body.
#define PPU_RUN_DECLARE(id, fn) extern template PPU_RUN_ABI u64 ppu_run_straight<fn>(const PpuInst*, PpuContext*, u64, u64);
// To be expanded over the same list in exactly one source file, after the executors' bodies. Left
// out, the steps are missing at link time; expanded in two files, they are defined twice.
#define PPU_RUN_DEFINE(id, fn) template PPU_RUN_ABI u64 ppu_run_straight<fn>(const PpuInst*, PpuContext*, u64, u64);
// ppu_run_straight<fn, false> is another function than ppu_run_straight<fn>. The row, declare and
// define macros used on one list must therefore be of the same kind: a row that names a form not
// declared extern would make its own copy in every file that uses the table.
#define PPU_EXEC_ROW_PURE(id, fn) {id, fn, ppu_run_straight<fn, false>},
#define PPU_RUN_DECLARE_PURE(id, fn) extern template PPU_RUN_ABI u64 ppu_run_straight<fn, false>(const PpuInst*, PpuContext*, u64, u64);
#define PPU_RUN_DEFINE_PURE(id, fn) template PPU_RUN_ABI u64 ppu_run_straight<fn, false>(const PpuInst*, PpuContext*, u64, u64);
// For executors that write CR and never read ctx->cia. The shortcut for the bc is an extra: when
// something else follows, this step acts like a _PURE one.
#define PPU_EXEC_ROW_CR_SETTER(id, fn) {id, fn, ppu_run_cr_setter<fn>},
#define PPU_RUN_DECLARE_CR_SETTER(id, fn) extern template PPU_RUN_ABI u64 ppu_run_cr_setter<fn>(const PpuInst*, PpuContext*, u64, u64);
#define PPU_RUN_DEFINE_CR_SETTER(id, fn) template PPU_RUN_ABI u64 ppu_run_cr_setter<fn>(const PpuInst*, PpuContext*, u64, u64);
// Expands to nothing. It is given as ALIAS when steps are declared, because an alias shares the
// executor and so the step of a row already listed; a second explicit instantiation of the same
// step is an error where steps are defined.
#define PPU_NO_ROW(id, fn)

// The routing of a guest access of size bytes with a host address (main memory
// and its stack alias checked, RSX local memory unchecked) for the executor files
// that have accesses of their own, such as the vector unit's.
u8* ppu_exec_host_address(PpuContext* ctx, u32 ea, u32 size, i32 access);

// Integer, condition-register and special-register instructions.
void ppu_exec_addi(const PpuInst* inst, PpuContext* ctx);
// All the executors have this one signature, which lets them be template arguments of the steps.
// None is handed the address or the count: an executor that needs its own address has to read
// ctx->cia, and the kind of row it is listed in decides whether that was stored.
void ppu_exec_addis(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulli(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfic(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addic(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addic_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ori(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_oris(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_xori(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_xoris(const PpuInst* inst, PpuContext* ctx);
// From here to ppu_exec_cmpl the executors are listed as CR setters and run through
// ppu_run_cr_setter, so they must not come to depend on ctx->cia.
void ppu_exec_andi_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_andis_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpli(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmp(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crand(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cror(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crxor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crnand(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crnor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_creqv(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crandc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crorc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mcrf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfcr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfocrf(const PpuInst* inst, PpuContext* ctx);
// Serves two ids, PPU_INST_MTCRF and PPU_INST_MTOCRF, so a change here reaches both instructions.
void ppu_exec_mtcrf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_add(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_adde(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addze(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addme(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfe(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfze(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfme(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_neg(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulld(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mullw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhwu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divwu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_and(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_andc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_or(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_orc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_xor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_nor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_nand(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_eqv(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_extsb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_extsh(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_extsw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cntlzw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cntlzd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_popcntb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_slw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sld(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sraw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srawi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srad(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sradi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rlwinm(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rlwnm(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rlwimi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldicl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldicr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldic(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldimi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldcl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldcr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfspr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtspr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mftb(const PpuInst* inst, PpuContext* ctx);
// The four traps are kept out of the _PURE rows because they need ctx->cia for the address they
// report.
void ppu_exec_tw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_twi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_td(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_tdi(const PpuInst* inst, PpuContext* ctx);

// The list is expanded once to declare the steps and once to fill the table, so a new instruction
// needs its prototype above and one row here. A row here promises that the executor neither reads
// cia nor changes nia. One that writes CR is still correct in this list, as the bc after it is
// dispatched in the ordinary way and reads CR from the context; it merely misses the shortcut.
#define PPU_EXEC_INT_ROWS(ROW, ALIAS) \
    ROW(PPU_INST_ADDI, ppu_exec_addi) \
    ROW(PPU_INST_ADDIS, ppu_exec_addis) \
    ROW(PPU_INST_MULLI, ppu_exec_mulli) \
    ROW(PPU_INST_SUBFIC, ppu_exec_subfic) \
    ROW(PPU_INST_ADDIC, ppu_exec_addic) \
    ROW(PPU_INST_ADDIC_, ppu_exec_addic_) \
    ROW(PPU_INST_ORI, ppu_exec_ori) \
    ROW(PPU_INST_ORIS, ppu_exec_oris) \
    ROW(PPU_INST_XORI, ppu_exec_xori) \
    ROW(PPU_INST_XORIS, ppu_exec_xoris) \
    ROW(PPU_INST_CRAND, ppu_exec_crand) \
    ROW(PPU_INST_CROR, ppu_exec_cror) \
    ROW(PPU_INST_CRXOR, ppu_exec_crxor) \
    ROW(PPU_INST_CRNAND, ppu_exec_crnand) \
    ROW(PPU_INST_CRNOR, ppu_exec_crnor) \
    ROW(PPU_INST_CREQV, ppu_exec_creqv) \
    ROW(PPU_INST_CRANDC, ppu_exec_crandc) \
    ROW(PPU_INST_CRORC, ppu_exec_crorc) \
    ROW(PPU_INST_MCRF, ppu_exec_mcrf) \
    ROW(PPU_INST_MFCR, ppu_exec_mfcr) \
    ROW(PPU_INST_MFOCRF, ppu_exec_mfocrf) \
    ROW(PPU_INST_MTCRF, ppu_exec_mtcrf) \
    ALIAS(PPU_INST_MTOCRF, ppu_exec_mtcrf) \
    ROW(PPU_INST_ADD, ppu_exec_add) \
    ROW(PPU_INST_ADDC, ppu_exec_addc) \
    ROW(PPU_INST_ADDE, ppu_exec_adde) \
    ROW(PPU_INST_ADDZE, ppu_exec_addze) \
    ROW(PPU_INST_ADDME, ppu_exec_addme) \
    ROW(PPU_INST_SUBF, ppu_exec_subf) \
    ROW(PPU_INST_SUBFC, ppu_exec_subfc) \
    ROW(PPU_INST_SUBFE, ppu_exec_subfe) \
    ROW(PPU_INST_SUBFZE, ppu_exec_subfze) \
    ROW(PPU_INST_SUBFME, ppu_exec_subfme) \
    ROW(PPU_INST_NEG, ppu_exec_neg) \
    ROW(PPU_INST_MULLD, ppu_exec_mulld) \
    ROW(PPU_INST_MULLW, ppu_exec_mullw) \
    ROW(PPU_INST_MULHD, ppu_exec_mulhd) \
    ROW(PPU_INST_MULHDU, ppu_exec_mulhdu) \
    ROW(PPU_INST_MULHW, ppu_exec_mulhw) \
    ROW(PPU_INST_MULHWU, ppu_exec_mulhwu) \
    ROW(PPU_INST_DIVD, ppu_exec_divd) \
    ROW(PPU_INST_DIVDU, ppu_exec_divdu) \
    ROW(PPU_INST_DIVW, ppu_exec_divw) \
    ROW(PPU_INST_DIVWU, ppu_exec_divwu) \
    ROW(PPU_INST_AND, ppu_exec_and) \
    ROW(PPU_INST_ANDC, ppu_exec_andc) \
    ROW(PPU_INST_OR, ppu_exec_or) \
    ROW(PPU_INST_ORC, ppu_exec_orc) \
    ROW(PPU_INST_XOR, ppu_exec_xor) \
    ROW(PPU_INST_NOR, ppu_exec_nor) \
    ROW(PPU_INST_NAND, ppu_exec_nand) \
    ROW(PPU_INST_EQV, ppu_exec_eqv) \
    ROW(PPU_INST_EXTSB, ppu_exec_extsb) \
    ROW(PPU_INST_EXTSH, ppu_exec_extsh) \
    ROW(PPU_INST_EXTSW, ppu_exec_extsw) \
    ROW(PPU_INST_CNTLZW, ppu_exec_cntlzw) \
    ROW(PPU_INST_CNTLZD, ppu_exec_cntlzd) \
    ROW(PPU_INST_POPCNTB, ppu_exec_popcntb) \
    ROW(PPU_INST_SLW, ppu_exec_slw) \
    ROW(PPU_INST_SRW, ppu_exec_srw) \
    ROW(PPU_INST_SLD, ppu_exec_sld) \
    ROW(PPU_INST_SRD, ppu_exec_srd) \
    ROW(PPU_INST_SRAW, ppu_exec_sraw) \
    ROW(PPU_INST_SRAWI, ppu_exec_srawi) \
    ROW(PPU_INST_SRAD, ppu_exec_srad) \
    ROW(PPU_INST_SRADI, ppu_exec_sradi) \
    ROW(PPU_INST_RLWINM, ppu_exec_rlwinm) \
    ROW(PPU_INST_RLWNM, ppu_exec_rlwnm) \
    ROW(PPU_INST_RLWIMI, ppu_exec_rlwimi) \
    ROW(PPU_INST_RLDICL, ppu_exec_rldicl) \
    ROW(PPU_INST_RLDICR, ppu_exec_rldicr) \
    ROW(PPU_INST_RLDIC, ppu_exec_rldic) \
    ROW(PPU_INST_RLDIMI, ppu_exec_rldimi) \
    ROW(PPU_INST_RLDCL, ppu_exec_rldcl) \
    ROW(PPU_INST_RLDCR, ppu_exec_rldcr) \
    ROW(PPU_INST_MFSPR, ppu_exec_mfspr) \
    ROW(PPU_INST_MTSPR, ppu_exec_mtspr) \
    ROW(PPU_INST_MFTB, ppu_exec_mftb)

// Compares and the immediate ands, which set a CR field for the bc after them.
#define PPU_EXEC_CR_SETTER_ROWS(ROW, ALIAS) \
    ROW(PPU_INST_ANDI_, ppu_exec_andi_) \
    ROW(PPU_INST_ANDIS_, ppu_exec_andis_) \
    ROW(PPU_INST_CMPI, ppu_exec_cmpi) \
    ROW(PPU_INST_CMPLI, ppu_exec_cmpli) \
    ROW(PPU_INST_CMP, ppu_exec_cmp) \
    ROW(PPU_INST_CMPL, ppu_exec_cmpl)

// A trap that holds ends the program with its address.
#define PPU_EXEC_TRAP_ROWS(ROW, ALIAS) \
    ROW(PPU_INST_TW, ppu_exec_tw) \
    ROW(PPU_INST_TWI, ppu_exec_twi) \
    ROW(PPU_INST_TD, ppu_exec_td) \
    ROW(PPU_INST_TDI, ppu_exec_tdi)

// The steps are declared before the array names them, each list with the same kind of macro in
// both places. ROW(PPU_INST_MTCRF, ppu_exec_mtcrf) gives one extern template here and one entry
// below; the ALIAS for PPU_INST_MTOCRF gives nothing here but a second entry below, with its own
// id and the same two function pointers.
PPU_EXEC_INT_ROWS(PPU_RUN_DECLARE_PURE, PPU_NO_ROW)
PPU_EXEC_CR_SETTER_ROWS(PPU_RUN_DECLARE_CR_SETTER, PPU_NO_ROW)
PPU_EXEC_TRAP_ROWS(PPU_RUN_DECLARE, PPU_NO_ROW)
inline constexpr PpuExecEntry ppu_exec_int_executors[] = {PPU_EXEC_INT_ROWS(PPU_EXEC_ROW_PURE, PPU_EXEC_ROW_PURE)
                                                              PPU_EXEC_CR_SETTER_ROWS(PPU_EXEC_ROW_CR_SETTER, PPU_NO_ROW)
                                                              PPU_EXEC_TRAP_ROWS(PPU_EXEC_ROW, PPU_EXEC_ROW)};

// Loads and stores, dcbz and the reservation instructions.
void ppu_exec_lbz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lha(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwa(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ld(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lbzx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhzx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhax(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwzx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwax(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lbzu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhzu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhau(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwzu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lbzux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhzux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhaux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwzux(const PpuInst* inst, PpuContext* ctx);
// There is no ppu_exec_lwau to go with this one: the instruction set has the update form of lwa
// with an index register only.
void ppu_exec_lwaux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sth(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_std(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stbx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stbu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stbux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdux(const PpuInst* inst, PpuContext* ctx);
// The byte-reversed and multiple-register accesses from here to ppu_exec_stmw are listed in
// PPU_EXEC_MEM_ROWS and run through the general step, not through one of their own.
void ppu_exec_lhbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lmw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stmw(const PpuInst* inst, PpuContext* ctx);
// The floating-point loads and stores, down to ppu_exec_stfdux, belong to PPU_EXEC_ACCESS_ROWS
// again, like the integer ones of a single register.
void ppu_exec_lfs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfsx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfdx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfsx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfdx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfiwx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfsu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfsux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfdux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfsu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfsux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfdux(const PpuInst* inst, PpuContext* ctx);
// From here on the general step is used again, which stores cia before the executor runs.
void ppu_exec_dcbz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_icbi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwarx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldarx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwcx_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdcx_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lswi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lswx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stswi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stswx(const PpuInst* inst, PpuContext* ctx);

// The loads and stores of one register have steps of their own, whose slow
// path is a tail call: the fast path needs no stack frame.
#define PPU_EXEC_ACCESS_ROWS(ROW, ALIAS) \
    ROW(PPU_INST_LBZ, ppu_exec_lbz) \
    ROW(PPU_INST_LHZ, ppu_exec_lhz) \
    ROW(PPU_INST_LHA, ppu_exec_lha) \
    ROW(PPU_INST_LWZ, ppu_exec_lwz) \
    ROW(PPU_INST_LWA, ppu_exec_lwa) \
    ROW(PPU_INST_LD, ppu_exec_ld) \
    ROW(PPU_INST_LBZX, ppu_exec_lbzx) \
    ROW(PPU_INST_LHZX, ppu_exec_lhzx) \
    ROW(PPU_INST_LHAX, ppu_exec_lhax) \
    ROW(PPU_INST_LWZX, ppu_exec_lwzx) \
    ROW(PPU_INST_LWAX, ppu_exec_lwax) \
    ROW(PPU_INST_LDX, ppu_exec_ldx) \
    ROW(PPU_INST_LBZU, ppu_exec_lbzu) \
    ROW(PPU_INST_LHZU, ppu_exec_lhzu) \
    ROW(PPU_INST_LHAU, ppu_exec_lhau) \
    ROW(PPU_INST_LWZU, ppu_exec_lwzu) \
    ROW(PPU_INST_LDU, ppu_exec_ldu) \
    ROW(PPU_INST_LBZUX, ppu_exec_lbzux) \
    ROW(PPU_INST_LHZUX, ppu_exec_lhzux) \
    ROW(PPU_INST_LHAUX, ppu_exec_lhaux) \
    ROW(PPU_INST_LWZUX, ppu_exec_lwzux) \
    ROW(PPU_INST_LWAUX, ppu_exec_lwaux) \
    ROW(PPU_INST_LDUX, ppu_exec_ldux) \
    ROW(PPU_INST_STB, ppu_exec_stb) \
    ROW(PPU_INST_STH, ppu_exec_sth) \
    ROW(PPU_INST_STW, ppu_exec_stw) \
    ROW(PPU_INST_STD, ppu_exec_std) \
    ROW(PPU_INST_STBX, ppu_exec_stbx) \
    ROW(PPU_INST_STHX, ppu_exec_sthx) \
    ROW(PPU_INST_STWX, ppu_exec_stwx) \
    ROW(PPU_INST_STDX, ppu_exec_stdx) \
    ROW(PPU_INST_STBU, ppu_exec_stbu) \
    ROW(PPU_INST_STHU, ppu_exec_sthu) \
    ROW(PPU_INST_STWU, ppu_exec_stwu) \
    ROW(PPU_INST_STDU, ppu_exec_stdu) \
    ROW(PPU_INST_STBUX, ppu_exec_stbux) \
    ROW(PPU_INST_STHUX, ppu_exec_sthux) \
    ROW(PPU_INST_STWUX, ppu_exec_stwux) \
    ROW(PPU_INST_STDUX, ppu_exec_stdux) \
    ROW(PPU_INST_LFS, ppu_exec_lfs) \
    ROW(PPU_INST_LFSX, ppu_exec_lfsx) \
    ROW(PPU_INST_LFD, ppu_exec_lfd) \
    ROW(PPU_INST_LFDX, ppu_exec_lfdx) \
    ROW(PPU_INST_STFS, ppu_exec_stfs) \
    ROW(PPU_INST_STFSX, ppu_exec_stfsx) \
    ROW(PPU_INST_STFD, ppu_exec_stfd) \
    ROW(PPU_INST_STFDX, ppu_exec_stfdx) \
    ROW(PPU_INST_STFIWX, ppu_exec_stfiwx) \
    ROW(PPU_INST_LFSU, ppu_exec_lfsu) \
    ROW(PPU_INST_LFSUX, ppu_exec_lfsux) \
    ROW(PPU_INST_LFDU, ppu_exec_lfdu) \
    ROW(PPU_INST_LFDUX, ppu_exec_lfdux) \
    ROW(PPU_INST_STFSU, ppu_exec_stfsu) \
    ROW(PPU_INST_STFSUX, ppu_exec_stfsux) \
    ROW(PPU_INST_STFDU, ppu_exec_stfdu) \
    ROW(PPU_INST_STFDUX, ppu_exec_stfdux)

// These rows use the plain ROW form, so ctx->cia holds the instruction's address while the
// executor runs. Moving one to a _PURE form is right only if nothing it calls reads that field.
#define PPU_EXEC_MEM_ROWS(ROW, ALIAS) \
    ROW(PPU_INST_LHBRX, ppu_exec_lhbrx) \
    ROW(PPU_INST_LWBRX, ppu_exec_lwbrx) \
    ROW(PPU_INST_STHBRX, ppu_exec_sthbrx) \
    ROW(PPU_INST_STWBRX, ppu_exec_stwbrx) \
    ROW(PPU_INST_LMW, ppu_exec_lmw) \
    ROW(PPU_INST_STMW, ppu_exec_stmw) \
    ROW(PPU_INST_DCBZ, ppu_exec_dcbz) \
    ROW(PPU_INST_ICBI, ppu_exec_icbi) \
    ROW(PPU_INST_LWARX, ppu_exec_lwarx) \
    ROW(PPU_INST_LDARX, ppu_exec_ldarx) \
    ROW(PPU_INST_STWCX_, ppu_exec_stwcx_) \
    ROW(PPU_INST_STDCX_, ppu_exec_stdcx_) \
    ROW(PPU_INST_LSWI, ppu_exec_lswi) \
    ROW(PPU_INST_LSWX, ppu_exec_lswx) \
    ROW(PPU_INST_STSWI, ppu_exec_stswi) \
    ROW(PPU_INST_STSWX, ppu_exec_stswx)

// Declared without a body on purpose: there is no general form to fall back on, and each executor
// in PPU_EXEC_ACCESS_ROWS needs a specialization written for it. As with any step, the dispatch of
// the next record is its own duty, since ppu_run_next returns the result as it stands.
template <PpuExecutor F>
PPU_RUN_ABI u64 ppu_run_access(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count);
// Fn is still the plain executor while Run is a separate specialization, so a change to what an
// access does has to hold for both.
#define PPU_EXEC_ACCESS_ROW(id, fn) {id, fn, ppu_run_access<fn>},
// This declares an explicit specialization, not an instantiation as the other declare macros do. A
// full specialization is an ordinary function, not inline by itself, so its definition belongs in
// one source file. A row without one compiles and then fails at link time.
#define PPU_RUN_DECLARE_ACCESS(id, fn) template <> PPU_RUN_ABI u64 ppu_run_access<fn>(const PpuInst*, PpuContext*, u64, u64);

// The order matters: a specialization has to be declared before its first use, and the array below
// uses every one of them. Neither list has an ALIAS row, so what is passed for ALIAS has no effect
// for now.
PPU_EXEC_ACCESS_ROWS(PPU_RUN_DECLARE_ACCESS, PPU_NO_ROW)
PPU_EXEC_MEM_ROWS(PPU_RUN_DECLARE, PPU_NO_ROW)
inline constexpr PpuExecEntry ppu_exec_mem_executors[] = {PPU_EXEC_ACCESS_ROWS(PPU_EXEC_ACCESS_ROW, PPU_EXEC_ACCESS_ROW)
                                                              PPU_EXEC_MEM_ROWS(PPU_EXEC_ROW, PPU_EXEC_ROW)};

// Floating-point instructions.
void ppu_exec_fadd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fadds(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsub(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsubs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmul(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmuls(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fdiv(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fdivs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsqrt(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsqrts(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmadd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmadds(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmsub(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmsubs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmadd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmadds(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmsub(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmsubs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fre(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fres(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_frsqrte(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_frsqrtes(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsel(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_frsp(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctiw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctiwz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctid(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctidz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fcfid(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fneg(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fabs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnabs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mffs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsfi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsb0(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsb1(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mcrfs(const PpuInst* inst, PpuContext* ctx);
// Listed for both PPU_INST_FCMPU and PPU_INST_FCMPO, so the two compares run the same code;
// anything that should tell them apart would have to come from the record.
void ppu_exec_fcmp(const PpuInst* inst, PpuContext* ctx);

// Every row becomes a _PURE step, so none of these executors may read ctx->cia. That includes
// ppu_exec_fcmp: a bc after a floating-point compare goes through the usual dispatch, not through
// ppu_run_cr_setter.
#define PPU_EXEC_FP_ROWS(ROW, ALIAS) \
    ROW(PPU_INST_FADD, ppu_exec_fadd) \
    ROW(PPU_INST_FADDS, ppu_exec_fadds) \
    ROW(PPU_INST_FSUB, ppu_exec_fsub) \
    ROW(PPU_INST_FSUBS, ppu_exec_fsubs) \
    ROW(PPU_INST_FMUL, ppu_exec_fmul) \
    ROW(PPU_INST_FMULS, ppu_exec_fmuls) \
    ROW(PPU_INST_FDIV, ppu_exec_fdiv) \
    ROW(PPU_INST_FDIVS, ppu_exec_fdivs) \
    ROW(PPU_INST_FSQRT, ppu_exec_fsqrt) \
    ROW(PPU_INST_FSQRTS, ppu_exec_fsqrts) \
    ROW(PPU_INST_FMADD, ppu_exec_fmadd) \
    ROW(PPU_INST_FMADDS, ppu_exec_fmadds) \
    ROW(PPU_INST_FMSUB, ppu_exec_fmsub) \
    ROW(PPU_INST_FMSUBS, ppu_exec_fmsubs) \
    ROW(PPU_INST_FNMADD, ppu_exec_fnmadd) \
    ROW(PPU_INST_FNMADDS, ppu_exec_fnmadds) \
    ROW(PPU_INST_FNMSUB, ppu_exec_fnmsub) \
    ROW(PPU_INST_FNMSUBS, ppu_exec_fnmsubs) \
    ROW(PPU_INST_FRE, ppu_exec_fre) \
    ROW(PPU_INST_FRES, ppu_exec_fres) \
    ROW(PPU_INST_FRSQRTE, ppu_exec_frsqrte) \
    ROW(PPU_INST_FRSQRTES, ppu_exec_frsqrtes) \
    ROW(PPU_INST_FSEL, ppu_exec_fsel) \
    ROW(PPU_INST_FRSP, ppu_exec_frsp) \
    ROW(PPU_INST_FCTIW, ppu_exec_fctiw) \
    ROW(PPU_INST_FCTIWZ, ppu_exec_fctiwz) \
    ROW(PPU_INST_FCTID, ppu_exec_fctid) \
    ROW(PPU_INST_FCTIDZ, ppu_exec_fctidz) \
    ROW(PPU_INST_FCFID, ppu_exec_fcfid) \
    ROW(PPU_INST_FMR, ppu_exec_fmr) \
    ROW(PPU_INST_FNEG, ppu_exec_fneg) \
    ROW(PPU_INST_FABS, ppu_exec_fabs) \
    ROW(PPU_INST_FNABS, ppu_exec_fnabs) \
    ROW(PPU_INST_MFFS, ppu_exec_mffs) \
    ROW(PPU_INST_MTFSF, ppu_exec_mtfsf) \
    ROW(PPU_INST_MTFSFI, ppu_exec_mtfsfi) \
    ROW(PPU_INST_MTFSB0, ppu_exec_mtfsb0) \
    ROW(PPU_INST_MTFSB1, ppu_exec_mtfsb1) \
    ROW(PPU_INST_MCRFS, ppu_exec_mcrfs) \
    ROW(PPU_INST_FCMPU, ppu_exec_fcmp) \
    ALIAS(PPU_INST_FCMPO, ppu_exec_fcmp)

// The same pairing as for the integer rows: _PURE in the declaration and in the array, with the
// alias for PPU_INST_FCMPO dropped in the first and kept in the second, where it becomes an entry
// of its own.
PPU_EXEC_FP_ROWS(PPU_RUN_DECLARE_PURE, PPU_NO_ROW)
inline constexpr PpuExecEntry ppu_exec_fp_executors[] = {PPU_EXEC_FP_ROWS(PPU_EXEC_ROW_PURE, PPU_EXEC_ROW_PURE)};
