/*
 * Carries out the guest's floating-point instructions: operands come from the FPR file through
 * fra, frb and frc, and results go back through set_frd or, for compares and status moves, into CR
 * or FPSCR. Arithmetic is left to the ppu_fp helpers, while sign changes and integer results are
 * handled as raw register bits. Instructions that change FPSCR all pass through fpscr_store, which
 * rebuilds the summary bits from the rest. The rounding mode kept there is read back by fctiw and
 * fctid.
 */
#include <cmath>
#include "ppu/ppu_exec_tables.h"
#include "ppu/ppu_fp_ops.h"

// FPSCR bits (bit 0 of the architecture is the top bit).
enum : u32
{
    FPSCR_FX = 0x80000000,
    FPSCR_FEX = 0x40000000,
    FPSCR_VX = 0x20000000,
    FPSCR_OX = 0x10000000,
    FPSCR_UX = 0x08000000,
    FPSCR_ZX = 0x04000000,
    FPSCR_XX = 0x02000000,
    FPSCR_VX_ANY = 0x01F80700, // the individual invalid-operation bits
    // FEX and VX are left out because fpscr_store derives them; mtfsb1 and mcrfs rely on this mask
    // to tell sticky exception bits from enables and the rounding mode.
    FPSCR_EXCEPTIONS = FPSCR_FX | FPSCR_OX | FPSCR_UX | FPSCR_ZX | FPSCR_XX | FPSCR_VX_ANY,
    FPSCR_VE = 0x80,
    FPSCR_OE = 0x40,
    FPSCR_UE = 0x20,
    FPSCR_ZE = 0x10,
    FPSCR_XE = 0x08,
    FPSCR_RN = 0x03,
};

static inline void set_frd(const PpuInst* inst, PpuContext* ctx, double value) { ctx->fpr[inst->F1] = value; }
static inline double fra(const PpuInst* inst, const PpuContext* ctx) { return ctx->fpr[inst->F2]; }
static inline double frb(const PpuInst* inst, const PpuContext* ctx) { return ctx->fpr[inst->F3]; }
// The multiplier has its own slot, F5[0], so that a multiply-add can hold frB in F3 at the same
// time.
static inline double frc(const PpuInst* inst, const PpuContext* ctx) { return ctx->fpr[inst->F5[0]]; }

void ppu_exec_fadd(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_add(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fadds(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_adds(a, b));
}

void ppu_exec_fsub(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_sub(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fsubs(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_subs(a, b));
}

void ppu_exec_fmul(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_mul(fra(inst, ctx), frc(inst, ctx)));
}

void ppu_exec_fmuls(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), c = frc(inst, ctx);
    set_frd(inst, ctx, ppu_fp_muls(a, c));
}

void ppu_exec_fdiv(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_div(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fdivs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_divs(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fsqrt(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_sqrt(frb(inst, ctx)));
}

void ppu_exec_fsqrts(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_sqrts(b));
}

// The third argument is the addend with the sign the operation needs, the fourth is frB as the
// register holds it; they differ only in the subtracting forms.
void ppu_exec_fmadd(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_madd(fra(inst, ctx), frc(inst, ctx), b, b));
}

void ppu_exec_fmadds(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_madds(fra(inst, ctx), frc(inst, ctx), b, b));
}

// Subtracts by adding -b: 2 * 3 - 1 is computed as 2 * 3 + (-1) = 5. The unnegated b goes along
// because the minus would also flip the sign of a NaN.
void ppu_exec_fmsub(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_madd(fra(inst, ctx), frc(inst, ctx), -b, b));
}

void ppu_exec_fmsubs(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_madds(fra(inst, ctx), frc(inst, ctx), -b, b));
}

// The finished sum is negated, not the operands, which matters for zero: 1 * 1 + (-1) is +0 and
// becomes -0, whereas (-1) + 1 would give +0.
void ppu_exec_fnmadd(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_negate_number(ppu_fp_madd(fra(inst, ctx), frc(inst, ctx), b, b)));
}

void ppu_exec_fnmadds(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_negate_number(ppu_fp_madds(fra(inst, ctx), frc(inst, ctx), b, b)));
}

void ppu_exec_fnmsub(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_negate_number(ppu_fp_madd(fra(inst, ctx), frc(inst, ctx), -b, b)));
}

void ppu_exec_fnmsubs(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, ppu_fp_negate_number(ppu_fp_madds(fra(inst, ctx), frc(inst, ctx), -b, b)));
}

// Estimates are computed exactly; that is within every accuracy the
// architecture allows.
void ppu_exec_fre(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_div(1.0, frb(inst, ctx)));
}

void ppu_exec_fres(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_divs(1.0, frb(inst, ctx)));
}

void ppu_exec_frsqrte(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_div(1.0, ppu_fp_sqrt(frb(inst, ctx))));
}

void ppu_exec_frsqrtes(const PpuInst* inst, PpuContext* ctx)
{
    // The root stays in double and only the division uses the single helper, so narrowing happens
    // once, at the end.
    set_frd(inst, ctx, ppu_fp_divs(1.0, ppu_fp_sqrt(frb(inst, ctx))));
}

// frC when frA >= 0 (including -0), else frB; a NaN frA selects frB.
void ppu_exec_fsel(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fra(inst, ctx) >= 0.0 ? frc(inst, ctx) : frb(inst, ctx));
}

void ppu_exec_frsp(const PpuInst* inst, PpuContext* ctx)
{
    // The cast to float does the rounding, in the host's mode and not FPSCR's; widening back is
    // exact. To nearest, 16777217.0 becomes 16777216.0.
    set_frd(inst, ctx, (double)(float)frb(inst, ctx));
}

// The integer lands in frD as a bit pattern, not as a number, ready for stfiwx to store its low
// word.
void ppu_exec_fctiw(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_to_int32(frb(inst, ctx), ctx->fpscr & FPSCR_RN)));
}

void ppu_exec_fctiwz(const PpuInst* inst, PpuContext* ctx)
{
    // Mode 1 is the RN encoding for rounding toward zero, so 2.7 gives 2 and -2.7 gives -2
    // whatever FPSCR holds.
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_to_int32(frb(inst, ctx), 1)));
}

void ppu_exec_fctid(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_to_int64(frb(inst, ctx), ctx->fpscr & FPSCR_RN)));
}

void ppu_exec_fctidz(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_to_int64(frb(inst, ctx), 1)));
}

void ppu_exec_fcfid(const PpuInst* inst, PpuContext* ctx)
{
    // Reads the register's bits as a signed integer, so all ones becomes -1.0. Magnitudes above
    // 2^53 may be rounded.
    set_frd(inst, ctx, (double)(i64)ppu_fp_bits(frb(inst, ctx)));
}

void ppu_exec_fmr(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, frb(inst, ctx));
}

void ppu_exec_fneg(const PpuInst* inst, PpuContext* ctx)
{
    // Flipping the bit also works for zeros and NaNs: +0 becomes -0, where 0.0 - x would give +0.
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_bits(frb(inst, ctx)) ^ PPU_FP_SIGN));
}

void ppu_exec_fabs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_bits(frb(inst, ctx)) & ~PPU_FP_SIGN));
}

void ppu_exec_fnabs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, ppu_fp_from_bits(ppu_fp_bits(frb(inst, ctx)) | PPU_FP_SIGN));
}

// fcmpu and fcmpo: 1 unordered, 8 less, 4 greater, 2 equal.
void ppu_exec_fcmp(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), b = frb(inst, ctx);
    // NaN must be tested first: both < and > are false for it, so it would otherwise fall through
    // to equal.
    u32 bits = (std::isnan(a) || std::isnan(b)) ? 1 : a < b ? 8 : a > b ? 4 : 2;
    // CR field 0 is the top four bits: field 0 shifts by 28, field 6 by 4.
    u32 shift = 28 - 4 * inst->F1;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (bits << shift);
}

// FPSCR moves. No arithmetic sets status bits; the register holds what the
// guest writes, and its rounding mode steers fctiw and fctid.

// FEX and VX are summaries, never written directly.
static void fpscr_store(PpuContext* ctx, u32 value)
{
    // Callers pass a modified copy of the old register, so stale summaries are dropped before
    // being rebuilt.
    value &= ~(FPSCR_FEX | FPSCR_VX);
    if (value & FPSCR_VX_ANY)
        value |= FPSCR_VX;
    // VX must be settled by now, since FEX depends on it. Each exception counts only with its own
    // enable: 0x04000010 (ZX with ZE) is stored as 0x44000010.
    u32 enabled = ((value & FPSCR_VX) && (value & FPSCR_VE)) || ((value & FPSCR_OX) && (value & FPSCR_OE)) ||
                  ((value & FPSCR_UX) && (value & FPSCR_UE)) || ((value & FPSCR_ZX) && (value & FPSCR_ZE)) ||
                  ((value & FPSCR_XX) && (value & FPSCR_XE));
    if (enabled)
        value |= FPSCR_FEX;
    ctx->fpscr = value;
}

static inline u32 fpscr_field_mask(u32 field)
{
    // Field must be 0 to 7; field 6 gives 0x000000F0, field 7 gives 0x0000000F.
    return 0xF0000000u >> (4 * field);
}

void ppu_exec_mffs(const PpuInst* inst, PpuContext* ctx)
{
    // FPSCR sits in the low word of frD, where mtfsf looks for it, so a saved value can be
    // restored.
    set_frd(inst, ctx, ppu_fp_from_bits(ctx->fpscr));
}

// Fields whose FM bit is set (the top FM bit is field 0) come from frB's low word.
void ppu_exec_mtfsf(const PpuInst* inst, PpuContext* ctx)
{
    // An FM of 0x01 selects field 7 alone, mask 0x0000000F; an FM of 0 keeps every field.
    u32 mask = 0;
    for (u32 field = 0; field < 8; field++)
        if (inst->F1 & (0x80 >> field))
            mask |= fpscr_field_mask(field);
    u32 source = (u32)ppu_fp_bits(frb(inst, ctx));
    fpscr_store(ctx, (ctx->fpscr & ~mask) | (source & mask));
}

void ppu_exec_mtfsfi(const PpuInst* inst, PpuContext* ctx)
{
    u32 shift = 28 - 4 * inst->F1;
    // F3 has to fit in four bits or it would spill into the next field up. F1 = 7 with F3 = 1 sets
    // RN to 1 and clears XE.
    fpscr_store(ctx, (ctx->fpscr & ~(0xFu << shift)) | ((u32)inst->F3 << shift));
}

void ppu_exec_mtfsb0(const PpuInst* inst, PpuContext* ctx)
{
    // Clearing FEX or VX this way does not last: fpscr_store sets them again while their causes
    // remain.
    fpscr_store(ctx, ctx->fpscr & ~(0x80000000u >> inst->F1));
}

// Setting an exception bit that was clear also sets FX.
void ppu_exec_mtfsb1(const PpuInst* inst, PpuContext* ctx)
{
    u32 bit = 0x80000000u >> inst->F1;
    u32 value = ctx->fpscr | bit;
    // Tests the old register, because value already contains the bit.
    if ((bit & FPSCR_EXCEPTIONS) && !(ctx->fpscr & bit))
        value |= FPSCR_FX;
    fpscr_store(ctx, value);
}

// Copies an FPSCR field into a CR field and clears the exception bits it copied.
void ppu_exec_mcrfs(const PpuInst* inst, PpuContext* ctx)
{
    u32 source = fpscr_field_mask(inst->F2);
    // The field is read before the store below clears its exception bits.
    u32 bits = (ctx->fpscr & source) >> (28 - 4 * inst->F2);
    u32 shift = 28 - 4 * inst->F1;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (bits << shift);
    // Enables and RN survive, so copying field 7 clears nothing; copying field 0 clears FX and OX,
    // and FEX and VX are recomputed.
    fpscr_store(ctx, ctx->fpscr & ~(source & FPSCR_EXCEPTIONS));
}

// No executor here reads ctx->cia; the memory and trap rows, whose failure messages name it, use
// PPU_RUN_DEFINE instead.
PPU_EXEC_FP_ROWS(PPU_RUN_DEFINE_PURE, PPU_NO_ROW)
