// Fixed-point executors: arithmetic, logic, compares, shifts and rotates, the
// condition register and the special registers. None touches memory or nia.
#include "log.h"
#include "ppu/ppu_disasm.h"
#include "ppu/ppu_exec_tables.h"

// Raw SPR and TBR fields (the two five-bit halves as the instruction holds them).
enum : u16
{
    PPU_SPR_XER = 32,
    PPU_SPR_LR = 256,
    PPU_SPR_CTR = 288,
    PPU_TBR_TB = 392,
    PPU_TBR_TBU = 424,
};

enum : u64
{
    XER_SO = 0x80000000,
    XER_OV = 0x40000000,
    XER_CA = 0x20000000,
};

// Operand fields of the decoded forms.
// The register operands; the register part of the context is packed, so these
// name the fields rather than bind references.
#define RD(inst, ctx) ((ctx)->gpr[(inst)->F1])
#define RA(inst, ctx) ((ctx)->gpr[(inst)->F2])
#define RB(inst, ctx) ((ctx)->gpr[(inst)->F3])
static inline bool rc(const PpuInst* inst) { return inst->F4 != 0; }
static inline bool oe(const PpuInst* inst) { return inst->F5[0] != 0; }

static inline i64 simm(const PpuInst* inst)
{
    return (i16)ppu_inst_u16(inst);
}

static inline u64 uimm(const PpuInst* inst)
{
    return ppu_inst_u16(inst);
}

static inline u64 ra_or_zero(const PpuInst* inst, PpuContext* ctx)
{
    return inst->F2 ? ctx->gpr[inst->F2] : 0;
}

static inline u64 ca(PpuContext* ctx)
{
    return (ctx->xer >> 29) & 1;
}

static inline void set_ca(PpuContext* ctx, bool carry)
{
    ctx->xer = carry ? ctx->xer | XER_CA : ctx->xer & ~(u64)XER_CA;
}

// OV follows the instruction; SO only ever collects it.
static inline void set_ov(PpuContext* ctx, bool overflow)
{
    ctx->xer = overflow ? ctx->xer | XER_OV | XER_SO : ctx->xer & ~(u64)XER_OV;
}

// Sets CR field crf from a comparison, with SO copied from XER. Branch-free:
// compare outcomes follow the guest's data, which the host cannot predict.
static inline void set_cr_field(PpuContext* ctx, u32 crf, bool lt, bool gt)
{
    // Fields are numbered from the top: field crf (0 to 7) is 28 - 4 crf bits up.
    u32 bits = (2u << (2 * (u32)lt + (u32)gt)) | (u32)((ctx->xer >> 31) & 1);
    u32 shift = (crf ^ 7) << 2;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (bits << shift);
}

static inline void set_cr0(PpuContext* ctx, u64 value)
{
    set_cr_field(ctx, 0, (i64)value < 0, (i64)value > 0);
}

// Writes rA (or rD) and CR0 when Rc is set.
static inline void put_rc(const PpuInst* inst, PpuContext* ctx, u32 reg, u64 value)
{
    ctx->gpr[reg] = value;
    if (rc(inst))
        set_cr0(ctx, value);
}

// x + y + carry_in over 64 bits: the carry out and the signed overflow.
struct AddResult
{
    u64 Value;
    bool Carry;
    bool Overflow;
};

static inline AddResult add3(u64 x, u64 y, u64 carry_in)
{
    unsigned __int128 sum = (unsigned __int128)x + y + carry_in;
    u64 r = (u64)sum;
    return {r, (sum >> 64) != 0, (((x ^ r) & (y ^ r)) >> 63) != 0};
}

// The end of every XO-form add or subtract: rD, then OV and SO, then CR0, so that
// CR0's SO shows this instruction's overflow.
static inline void put_xo(const PpuInst* inst, PpuContext* ctx, AddResult r)
{
    RD(inst, ctx) = r.Value;
    if (oe(inst))
        set_ov(ctx, r.Overflow);
    if (rc(inst))
        set_cr0(ctx, r.Value);
}

static inline u64 rotl64(u64 v, u32 n)
{
    return (v << (n & 63)) | (v >> (-n & 63));
}

// The low word rotated and duplicated into both halves.
static inline u64 rotl32_dup(u64 v, u32 n)
{
    u32 w = (u32)v;
    u32 r = (w << (n & 31)) | (w >> (-n & 31));
    return ((u64)r << 32) | r;
}

// A rotate's mask, as the decoder prepared it.
static inline u64 rotate_mask(const PpuInst* inst)
{
    return rotl64(~0ull >> inst->Run[4], inst->Run[5]);
}

// The six-bit sh of sradi.
static inline u32 md_shift(const PpuInst* inst)
{
    return inst->F3 | (inst->F5[1] << 5);
}

// Immediate arithmetic.

void ppu_exec_addi(const PpuInst* inst, PpuContext* ctx)
{
    RD(inst, ctx) = ra_or_zero(inst, ctx) + (u64)simm(inst);
}

void ppu_exec_addis(const PpuInst* inst, PpuContext* ctx)
{
    RD(inst, ctx) = ra_or_zero(inst, ctx) + ((u64)simm(inst) << 16);
}

void ppu_exec_mulli(const PpuInst* inst, PpuContext* ctx)
{
    RD(inst, ctx) = RA(inst, ctx) * (u64)simm(inst);
}

void ppu_exec_subfic(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(~RA(inst, ctx), (u64)simm(inst), 1);
    RD(inst, ctx) = r.Value;
    set_ca(ctx, r.Carry);
}

void ppu_exec_addic(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(RA(inst, ctx), (u64)simm(inst), 0);
    RD(inst, ctx) = r.Value;
    set_ca(ctx, r.Carry);
}

void ppu_exec_addic_(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(RA(inst, ctx), (u64)simm(inst), 0);
    RD(inst, ctx) = r.Value;
    set_ca(ctx, r.Carry);
    set_cr0(ctx, r.Value);
}

// Immediate logic: rS is F1, rA is F2.

void ppu_exec_ori(const PpuInst* inst, PpuContext* ctx)
{
    RA(inst, ctx) = RD(inst, ctx) | uimm(inst);
}

void ppu_exec_oris(const PpuInst* inst, PpuContext* ctx)
{
    RA(inst, ctx) = RD(inst, ctx) | (uimm(inst) << 16);
}

void ppu_exec_xori(const PpuInst* inst, PpuContext* ctx)
{
    RA(inst, ctx) = RD(inst, ctx) ^ uimm(inst);
}

void ppu_exec_xoris(const PpuInst* inst, PpuContext* ctx)
{
    RA(inst, ctx) = RD(inst, ctx) ^ (uimm(inst) << 16);
}

void ppu_exec_andi_(const PpuInst* inst, PpuContext* ctx)
{
    u64 r = RD(inst, ctx) & uimm(inst);
    RA(inst, ctx) = r;
    set_cr0(ctx, r);
}

void ppu_exec_andis_(const PpuInst* inst, PpuContext* ctx)
{
    u64 r = RD(inst, ctx) & (uimm(inst) << 16);
    RA(inst, ctx) = r;
    set_cr0(ctx, r);
}

// Compares: crfD is F1, L is F4.

static inline void compare_signed(PpuContext* ctx, const PpuInst* inst, u64 a, u64 b)
{
    i64 x = inst->F4 ? (i64)a : (i64)(i32)a;
    i64 y = inst->F4 ? (i64)b : (i64)(i32)b;
    set_cr_field(ctx, inst->F1, x < y, x > y);
}

static inline void compare_unsigned(PpuContext* ctx, const PpuInst* inst, u64 a, u64 b)
{
    u64 x = inst->F4 ? a : (u32)a;
    u64 y = inst->F4 ? b : (u32)b;
    set_cr_field(ctx, inst->F1, x < y, x > y);
}

void ppu_exec_cmpi(const PpuInst* inst, PpuContext* ctx)
{
    compare_signed(ctx, inst, RA(inst, ctx), (u64)simm(inst));
}

void ppu_exec_cmpli(const PpuInst* inst, PpuContext* ctx)
{
    compare_unsigned(ctx, inst, RA(inst, ctx), uimm(inst));
}

void ppu_exec_cmp(const PpuInst* inst, PpuContext* ctx)
{
    compare_signed(ctx, inst, RA(inst, ctx), RB(inst, ctx));
}

void ppu_exec_cmpl(const PpuInst* inst, PpuContext* ctx)
{
    compare_unsigned(ctx, inst, RA(inst, ctx), RB(inst, ctx));
}

// Condition-register logic: bit n of CR is host bit 31 - n.

static inline u32 cr_bit(PpuContext* ctx, u32 n)
{
    return (ctx->cr >> (31 - n)) & 1;
}

static inline void cr_logic(const PpuInst* inst, PpuContext* ctx, u32 bit)
{
    u32 mask = 1u << (31 - inst->F1);
    ctx->cr = (bit & 1) ? ctx->cr | mask : ctx->cr & ~mask;
}

void ppu_exec_crand(const PpuInst* i, PpuContext* c) { cr_logic(i, c, cr_bit(c, i->F2) & cr_bit(c, i->F3)); }
void ppu_exec_cror(const PpuInst* i, PpuContext* c) { cr_logic(i, c, cr_bit(c, i->F2) | cr_bit(c, i->F3)); }
void ppu_exec_crxor(const PpuInst* i, PpuContext* c) { cr_logic(i, c, cr_bit(c, i->F2) ^ cr_bit(c, i->F3)); }
void ppu_exec_crnand(const PpuInst* i, PpuContext* c) { cr_logic(i, c, ~(cr_bit(c, i->F2) & cr_bit(c, i->F3))); }
void ppu_exec_crnor(const PpuInst* i, PpuContext* c) { cr_logic(i, c, ~(cr_bit(c, i->F2) | cr_bit(c, i->F3))); }
void ppu_exec_creqv(const PpuInst* i, PpuContext* c) { cr_logic(i, c, ~(cr_bit(c, i->F2) ^ cr_bit(c, i->F3))); }
void ppu_exec_crandc(const PpuInst* i, PpuContext* c) { cr_logic(i, c, cr_bit(c, i->F2) & ~cr_bit(c, i->F3)); }
void ppu_exec_crorc(const PpuInst* i, PpuContext* c) { cr_logic(i, c, cr_bit(c, i->F2) | ~cr_bit(c, i->F3)); }

void ppu_exec_mcrf(const PpuInst* inst, PpuContext* ctx)
{
    u32 field = (ctx->cr >> (28 - 4 * inst->F2)) & 0xF;
    u32 shift = 28 - 4 * inst->F1;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (field << shift);
}

// The CR bits that FXM (bit 7 field 0 ... bit 0 field 7) selects.
static inline u32 fxm_mask(u32 fxm)
{
    u32 mask = 0;
    for (u32 f = 0; f < 8; f++)
        if (fxm & (0x80u >> f))
            mask |= 0xF0000000u >> (4 * f);
    return mask;
}

void ppu_exec_mfcr(const PpuInst* inst, PpuContext* ctx)
{
    RD(inst, ctx) = ctx->cr;
}

void ppu_exec_mfocrf(const PpuInst* inst, PpuContext* ctx)
{
    u32 mask = fxm_mask(inst->F2);
    RD(inst, ctx) = ((u32)RD(inst, ctx) & ~mask) | (ctx->cr & mask);
}

void ppu_exec_mtcrf(const PpuInst* inst, PpuContext* ctx)
{
    u32 mask = fxm_mask(inst->F2);
    ctx->cr = (ctx->cr & ~mask) | ((u32)RD(inst, ctx) & mask);
}

// Add and subtract (XO forms); the subtract-from forms add NOT rA.

void ppu_exec_add(const PpuInst* inst, PpuContext* ctx)
{
    if (!oe(inst) && !rc(inst)) {
        RD(inst, ctx) = RA(inst, ctx) + RB(inst, ctx);
        return;
    }
    put_xo(inst, ctx, add3(RA(inst, ctx), RB(inst, ctx), 0));
}

void ppu_exec_addc(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(RA(inst, ctx), RB(inst, ctx), 0);
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_adde(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(RA(inst, ctx), RB(inst, ctx), ca(ctx));
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_addze(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(RA(inst, ctx), 0, ca(ctx));
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_addme(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(RA(inst, ctx), ~0ull, ca(ctx));
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_subf(const PpuInst* inst, PpuContext* ctx)
{
    put_xo(inst, ctx, add3(~RA(inst, ctx), RB(inst, ctx), 1));
}

void ppu_exec_subfc(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(~RA(inst, ctx), RB(inst, ctx), 1);
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_subfe(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(~RA(inst, ctx), RB(inst, ctx), ca(ctx));
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_subfze(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(~RA(inst, ctx), 0, ca(ctx));
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_subfme(const PpuInst* inst, PpuContext* ctx)
{
    AddResult r = add3(~RA(inst, ctx), ~0ull, ca(ctx));
    set_ca(ctx, r.Carry);
    put_xo(inst, ctx, r);
}

void ppu_exec_neg(const PpuInst* inst, PpuContext* ctx)
{
    put_xo(inst, ctx, add3(~RA(inst, ctx), 0, 1));
}

// Multiply.

void ppu_exec_mulld(const PpuInst* inst, PpuContext* ctx)
{
    __int128 p = (__int128)(i64)RA(inst, ctx) * (i64)RB(inst, ctx);
    put_xo(inst, ctx, {(u64)p, false, p != (__int128)(i64)p});
}

void ppu_exec_mullw(const PpuInst* inst, PpuContext* ctx)
{
    i64 p = (i64)(i32)RA(inst, ctx) * (i32)RB(inst, ctx);
    put_xo(inst, ctx, {(u64)p, false, p != (i64)(i32)p});
}

void ppu_exec_mulhd(const PpuInst* inst, PpuContext* ctx)
{
    __int128 p = (__int128)(i64)RA(inst, ctx) * (i64)RB(inst, ctx);
    put_rc(inst, ctx, inst->F1, (u64)(p >> 64));
}

void ppu_exec_mulhdu(const PpuInst* inst, PpuContext* ctx)
{
    unsigned __int128 p = (unsigned __int128)RA(inst, ctx) * RB(inst, ctx);
    put_rc(inst, ctx, inst->F1, (u64)(p >> 64));
}

void ppu_exec_mulhw(const PpuInst* inst, PpuContext* ctx)
{
    i64 p = (i64)(i32)RA(inst, ctx) * (i32)RB(inst, ctx);
    put_rc(inst, ctx, inst->F1, (u64)(i64)(i32)(p >> 32));
}

void ppu_exec_mulhwu(const PpuInst* inst, PpuContext* ctx)
{
    u64 p = (u64)(u32)RA(inst, ctx) * (u32)RB(inst, ctx);
    put_rc(inst, ctx, inst->F1, p >> 32);
}

// Divide. A divisor of 0 and the most negative dividend over -1 have no result:
// rD and CR0 stay, and OE reports the overflow. A division carried out clears OV
// under OE.

static inline void divide_done(const PpuInst* inst, PpuContext* ctx, bool ok, u64 quotient)
{
    if (oe(inst))
        set_ov(ctx, !ok);
    if (!ok)
        return;
    put_rc(inst, ctx, inst->F1, quotient);
}

void ppu_exec_divd(const PpuInst* inst, PpuContext* ctx)
{
    i64 a = (i64)RA(inst, ctx), b = (i64)RB(inst, ctx);
    bool ok = b != 0 && !(a == INT64_MIN && b == -1);
    divide_done(inst, ctx, ok, ok ? (u64)(a / b) : 0);
}

void ppu_exec_divdu(const PpuInst* inst, PpuContext* ctx)
{
    u64 a = RA(inst, ctx), b = RB(inst, ctx);
    divide_done(inst, ctx, b != 0, b ? a / b : 0);
}

void ppu_exec_divw(const PpuInst* inst, PpuContext* ctx)
{
    i32 a = (i32)RA(inst, ctx), b = (i32)RB(inst, ctx);
    bool ok = b != 0 && !(a == INT32_MIN && b == -1);
    divide_done(inst, ctx, ok, ok ? (u64)(i64)(a / b) : 0);
}

void ppu_exec_divwu(const PpuInst* inst, PpuContext* ctx)
{
    u32 a = (u32)RA(inst, ctx), b = (u32)RB(inst, ctx);
    divide_done(inst, ctx, b != 0, b ? a / b : 0);
}

// Logic (X forms): rS is F1, rA is F2, rB is F3.

void ppu_exec_and(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, RD(i, c) & RB(i, c)); }
void ppu_exec_andc(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, RD(i, c) & ~RB(i, c)); }
void ppu_exec_or(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, RD(i, c) | RB(i, c)); }
void ppu_exec_orc(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, RD(i, c) | ~RB(i, c)); }
void ppu_exec_xor(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, RD(i, c) ^ RB(i, c)); }
void ppu_exec_nor(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, ~(RD(i, c) | RB(i, c))); }
void ppu_exec_nand(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, ~(RD(i, c) & RB(i, c))); }
void ppu_exec_eqv(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, ~(RD(i, c) ^ RB(i, c))); }

// Sign extension and counting.

void ppu_exec_extsb(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, (u64)(i64)(i8)RD(i, c)); }
void ppu_exec_extsh(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, (u64)(i64)(i16)RD(i, c)); }
void ppu_exec_extsw(const PpuInst* i, PpuContext* c) { put_rc(i, c, i->F2, (u64)(i64)(i32)RD(i, c)); }

void ppu_exec_cntlzw(const PpuInst* inst, PpuContext* ctx)
{
    u32 w = (u32)RD(inst, ctx);
    put_rc(inst, ctx, inst->F2, w ? __builtin_clz(w) : 32);
}

void ppu_exec_cntlzd(const PpuInst* inst, PpuContext* ctx)
{
    u64 d = RD(inst, ctx);
    put_rc(inst, ctx, inst->F2, d ? __builtin_clzll(d) : 64);
}

void ppu_exec_popcntb(const PpuInst* inst, PpuContext* ctx)
{
    u64 v = RD(inst, ctx);
    u64 r = 0;
    for (u32 byte = 0; byte < 8; byte++)
        r |= (u64)__builtin_popcount((u32)(v >> (8 * byte)) & 0xFF) << (8 * byte);
    put_rc(inst, ctx, inst->F2, r);
}

// Shifts: counts past the width give 0.

void ppu_exec_slw(const PpuInst* inst, PpuContext* ctx)
{
    u32 n = RB(inst, ctx) & 63;
    put_rc(inst, ctx, inst->F2, n < 32 ? (u32)((u32)RD(inst, ctx) << n) : 0);
}

void ppu_exec_srw(const PpuInst* inst, PpuContext* ctx)
{
    u32 n = RB(inst, ctx) & 63;
    put_rc(inst, ctx, inst->F2, n < 32 ? (u32)RD(inst, ctx) >> n : 0);
}

void ppu_exec_sld(const PpuInst* inst, PpuContext* ctx)
{
    u32 n = RB(inst, ctx) & 127;
    put_rc(inst, ctx, inst->F2, n < 64 ? RD(inst, ctx) << n : 0);
}

void ppu_exec_srd(const PpuInst* inst, PpuContext* ctx)
{
    u32 n = RB(inst, ctx) & 127;
    put_rc(inst, ctx, inst->F2, n < 64 ? RD(inst, ctx) >> n : 0);
}

// Algebraic shifts: CA when a negative source loses a 1-bit.

static inline void shift_word_algebraic(const PpuInst* inst, PpuContext* ctx, u32 n)
{
    i32 s = (i32)RD(inst, ctx);
    i64 r;
    bool lost;
    if (n >= 32) {
        r = s < 0 ? -1 : 0;
        lost = s != 0;
    } else {
        r = s >> n;
        lost = n && ((u32)s & ((1u << n) - 1)) != 0;
    }
    set_ca(ctx, s < 0 && lost);
    put_rc(inst, ctx, inst->F2, (u64)r);
}

static inline void shift_double_algebraic(const PpuInst* inst, PpuContext* ctx, u32 n)
{
    i64 s = (i64)RD(inst, ctx);
    i64 r;
    bool lost;
    if (n >= 64) {
        r = s < 0 ? -1 : 0;
        lost = s != 0;
    } else {
        r = s >> n;
        lost = n && ((u64)s & ((1ull << n) - 1)) != 0;
    }
    set_ca(ctx, s < 0 && lost);
    put_rc(inst, ctx, inst->F2, (u64)r);
}

void ppu_exec_sraw(const PpuInst* inst, PpuContext* ctx)
{
    shift_word_algebraic(inst, ctx, RB(inst, ctx) & 63);
}

void ppu_exec_srawi(const PpuInst* inst, PpuContext* ctx)
{
    shift_word_algebraic(inst, ctx, inst->F3);
}

void ppu_exec_srad(const PpuInst* inst, PpuContext* ctx)
{
    shift_double_algebraic(inst, ctx, RB(inst, ctx) & 127);
}

void ppu_exec_sradi(const PpuInst* inst, PpuContext* ctx)
{
    shift_double_algebraic(inst, ctx, md_shift(inst));
}

// Word rotates: SH or rB in F3, MB in byte 5, ME in byte 6.

void ppu_exec_rlwinm(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl32_dup(RD(inst, ctx), inst->F3) & rotate_mask(inst));
}

void ppu_exec_rlwnm(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl32_dup(RD(inst, ctx), (u32)RB(inst, ctx)) & rotate_mask(inst));
}

void ppu_exec_rlwimi(const PpuInst* inst, PpuContext* ctx)
{
    u64 m = rotate_mask(inst);
    u64 r = (rotl32_dup(RD(inst, ctx), inst->F3) & m) | (RA(inst, ctx) & ~m);
    put_rc(inst, ctx, inst->F2, r);
}

// Doubleword rotates: the immediate forms' six-bit sh in byte 9.

void ppu_exec_rldicl(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl64(RD(inst, ctx), inst->Run[0]) & rotate_mask(inst));
}

void ppu_exec_rldicr(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl64(RD(inst, ctx), inst->Run[0]) & rotate_mask(inst));
}

void ppu_exec_rldic(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl64(RD(inst, ctx), inst->Run[0]) & rotate_mask(inst));
}

void ppu_exec_rldimi(const PpuInst* inst, PpuContext* ctx)
{
    u64 m = rotate_mask(inst);
    u64 r = (rotl64(RD(inst, ctx), inst->Run[0]) & m) | (RA(inst, ctx) & ~m);
    put_rc(inst, ctx, inst->F2, r);
}

void ppu_exec_rldcl(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl64(RD(inst, ctx), (u32)RB(inst, ctx)) & rotate_mask(inst));
}

void ppu_exec_rldcr(const PpuInst* inst, PpuContext* ctx)
{
    put_rc(inst, ctx, inst->F2, rotl64(RD(inst, ctx), (u32)RB(inst, ctx)) & rotate_mask(inst));
}

// Special registers: other SPRs read and write nothing. Cell assemblers write
// mftb as mfspr of the time-base registers, so both forms read it.

void ppu_exec_mfspr(const PpuInst* inst, PpuContext* ctx)
{
    switch (ppu_inst_u16(inst)) {
    case PPU_SPR_LR: RD(inst, ctx) = ctx->lr; break;
    case PPU_SPR_CTR: RD(inst, ctx) = ctx->ctr; break;
    case PPU_SPR_XER: RD(inst, ctx) = ctx->xer; break;
    case PPU_TBR_TB: RD(inst, ctx) = ppu_get_timebase(); break;
    case PPU_TBR_TBU: RD(inst, ctx) = ppu_get_timebase() >> 32; break;
    }
}

void ppu_exec_mtspr(const PpuInst* inst, PpuContext* ctx)
{
    switch (ppu_inst_u16(inst)) {
    case PPU_SPR_LR: ctx->lr = RD(inst, ctx); break;
    case PPU_SPR_CTR: ctx->ctr = RD(inst, ctx); break;
    case PPU_SPR_XER: ctx->xer = RD(inst, ctx); break;
    }
}

void ppu_exec_mftb(const PpuInst* inst, PpuContext* ctx)
{
    switch (ppu_inst_u16(inst)) {
    case PPU_TBR_TB: RD(inst, ctx) = ppu_get_timebase(); break;
    case PPU_TBR_TBU: RD(inst, ctx) = ppu_get_timebase() >> 32; break;
    }
}

// Traps: TO bit 0x10 signed less, 0x08 signed greater, 0x04 equal, 0x02 unsigned
// less, 0x01 unsigned greater. A trap that is taken is how compiled code stops on a
// failed check, so running on past it would only run into garbage.
[[noreturn]] static void trap_taken(const PpuInst* inst, PpuContext* ctx)
{
    char text[PPU_DISASM_MAX] = {};
    ppu_disasm(inst, text, (u32)ctx->cia);
    FATAL("[%08x] trap taken: %s\n", (u32)ctx->cia, text);
}

static inline bool trap_holds(u8 to, i64 a, i64 b)
{
    return ((to & 0x10) && a < b) || ((to & 0x08) && a > b) || ((to & 0x04) && a == b) ||
           ((to & 0x02) && (u64)a < (u64)b) || ((to & 0x01) && (u64)a > (u64)b);
}

// The word forms compare the low words, sign-extended for the signed tests and
// zero-extended for the unsigned ones.
static inline bool trap_holds_word(u8 to, u64 a, u64 b)
{
    return trap_holds(to & 0x1C, (i32)a, (i32)b) || trap_holds(to & 0x03, (u32)a, (u32)b);
}

void ppu_exec_tw(const PpuInst* inst, PpuContext* ctx)
{
    if (trap_holds_word(inst->F1, RA(inst, ctx), RB(inst, ctx)))
        trap_taken(inst, ctx);
}

void ppu_exec_twi(const PpuInst* inst, PpuContext* ctx)
{
    if (trap_holds_word(inst->F1, RA(inst, ctx), (u64)simm(inst)))
        trap_taken(inst, ctx);
}

void ppu_exec_td(const PpuInst* inst, PpuContext* ctx)
{
    if (trap_holds(inst->F1, (i64)RA(inst, ctx), (i64)RB(inst, ctx)))
        trap_taken(inst, ctx);
}

void ppu_exec_tdi(const PpuInst* inst, PpuContext* ctx)
{
    if (trap_holds(inst->F1, (i64)RA(inst, ctx), simm(inst)))
        trap_taken(inst, ctx);
}

PPU_EXEC_INT_ROWS(PPU_RUN_DEFINE_PURE, PPU_NO_ROW)
PPU_EXEC_CR_SETTER_ROWS(PPU_RUN_DEFINE_CR_SETTER, PPU_NO_ROW)
PPU_EXEC_TRAP_ROWS(PPU_RUN_DEFINE, PPU_NO_ROW)
