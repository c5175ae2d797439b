#include <cmath>
#include <initializer_list>
#include "bit_cast.h"
#include "ppu/ppu_exec_tables.h"
#include "ppu/ppu_fp_math.h"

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
    FPSCR_EXCEPTIONS = FPSCR_FX | FPSCR_OX | FPSCR_UX | FPSCR_ZX | FPSCR_XX | FPSCR_VX_ANY,
    FPSCR_VE = 0x80,
    FPSCR_OE = 0x40,
    FPSCR_UE = 0x20,
    FPSCR_ZE = 0x10,
    FPSCR_XE = 0x08,
    FPSCR_RN = 0x03,
};

enum : u64
{
    FP_SIGN = 0x8000000000000000ull,
    FP_QUIET = 0x0008000000000000ull,
    FP_DEFAULT_NAN = 0x7FF8000000000000ull,
};

static inline u64 fp_bits(double d) { return bit_cast<u64>(d); }
static inline double fp_from_bits(u64 u) { return bit_cast<double>(u); }

static inline void set_frd(const PpuInst* inst, PpuContext* ctx, double value) { ctx->fpr[inst->F1] = value; }
static inline double fra(const PpuInst* inst, const PpuContext* ctx) { return ctx->fpr[inst->F2]; }
static inline double frb(const PpuInst* inst, const PpuContext* ctx) { return ctx->fpr[inst->F3]; }
static inline double frc(const PpuInst* inst, const PpuContext* ctx) { return ctx->fpr[inst->F5[0]]; }

// The NaN result of an operation whose host result is a NaN: the first NaN
// operand in the order given, quieted, or the default NaN for an invalid
// operation (the host's has the sign bit set).
static double fp_nan(double a, double b, double c)
{
    for (double x : {a, b, c})
        if (std::isnan(x))
            return fp_from_bits(fp_bits(x) | FP_QUIET);
    return fp_from_bits(FP_DEFAULT_NAN);
}

// Single-precision results. Rounding the double result again to single gives the
// single rounding of the exact result unless the double landed exactly halfway
// between two singles, or below the normal singles where the halfway points sit
// elsewhere; those take the slow path with the sign of (exact - double result).
static inline bool fp_single_needs_care(double r)
{
    u64 b = fp_bits(r);
    return (b & 0x1FFFFFFF) == 0x10000000 || ((b >> 52) & 0x7FF) < 1023 - 126;
}

// Rounds toward zero to double and makes the last bit sticky (round to odd);
// from there the narrowing to single rounds the exact value once.
static double fp_single_from(double r, double error)
{
    if (error == 0 || r == 0 || !std::isfinite(r))
        return (double)(float)r;
    u64 b = fp_bits(r);
    bool exact_is_larger_magnitude = (error > 0) == !(b & FP_SIGN);
    if (!exact_is_larger_magnitude)
        b -= 1;
    return (double)(float)fp_from_bits(b | 1);
}

static inline double fp_single(double r, double (*error)(double, double, double), double a, double b)
{
    if (!fp_single_needs_care(r))
        return (double)(float)r;
    return fp_single_from(r, error(r, a, b));
}

// Exact errors (or their sign) of the host's rounded results.
static double fp_add_error(double r, double a, double b)
{
    double bb = r - a;
    return (a - (r - bb)) + (b - bb);
}

static double fp_mul_error(double r, double a, double b)
{
    return ppu_fp_fma(a, b, -r);
}

static double fp_div_error(double r, double a, double b)
{
    double rest = ppu_fp_fma(-r, b, a);
    return std::signbit(b) ? -rest : rest;
}

static double fp_sqrt_error(double r, double b, double)
{
    return ppu_fp_fma(-r, r, b);
}

static double fp_add(double a, double b)
{
    double r = a + b;
    return std::isnan(r) ? fp_nan(a, b, b) : r;
}

static double fp_sub(double a, double b)
{
    double r = a - b;
    return std::isnan(r) ? fp_nan(a, b, b) : r;
}

static double fp_mul(double a, double c)
{
    double r = a * c;
    return std::isnan(r) ? fp_nan(a, c, c) : r;
}

static double fp_div(double a, double b)
{
    double r = a / b;
    return std::isnan(r) ? fp_nan(a, b, b) : r;
}

static double fp_sqrt(double b)
{
    double r = std::sqrt(b);
    return std::isnan(r) ? fp_nan(b, b, b) : r;
}

static double fp_divs(double a, double b)
{
    return fp_single(fp_div(a, b), fp_div_error, a, b);
}

// frA x frC + addend, with NaN operands taken in the order frA, frB, frC.
static double fp_madd(double a, double c, double addend, double b)
{
    double r = ppu_fp_fma(a, c, addend);
    return std::isnan(r) ? fp_nan(a, b, c) : r;
}

static double fp_madds(double a, double c, double addend, double b)
{
    double r = fp_madd(a, c, addend, b);
    if (fp_single_needs_care(r) && !std::isnan(r))
        return ppu_fp_fma_exact(a, c, addend, true);
    return (double)(float)r;
}

// The negated forms leave NaN results as they are.
static inline double fp_negate_number(double r)
{
    return std::isnan(r) ? r : -r;
}

void ppu_exec_fadd(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_add(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fadds(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), b = frb(inst, ctx);
    set_frd(inst, ctx, fp_single(fp_add(a, b), fp_add_error, a, b));
}

void ppu_exec_fsub(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_sub(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fsubs(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), b = frb(inst, ctx);
    set_frd(inst, ctx, fp_single(fp_sub(a, b), fp_add_error, a, -b));
}

void ppu_exec_fmul(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_mul(fra(inst, ctx), frc(inst, ctx)));
}

void ppu_exec_fmuls(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), c = frc(inst, ctx);
    set_frd(inst, ctx, fp_single(fp_mul(a, c), fp_mul_error, a, c));
}

void ppu_exec_fdiv(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_div(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fdivs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_divs(fra(inst, ctx), frb(inst, ctx)));
}

void ppu_exec_fsqrt(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_sqrt(frb(inst, ctx)));
}

void ppu_exec_fsqrts(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_single(fp_sqrt(b), fp_sqrt_error, b, 0));
}

void ppu_exec_fmadd(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_madd(fra(inst, ctx), frc(inst, ctx), b, b));
}

void ppu_exec_fmadds(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_madds(fra(inst, ctx), frc(inst, ctx), b, b));
}

void ppu_exec_fmsub(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_madd(fra(inst, ctx), frc(inst, ctx), -b, b));
}

void ppu_exec_fmsubs(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_madds(fra(inst, ctx), frc(inst, ctx), -b, b));
}

void ppu_exec_fnmadd(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_negate_number(fp_madd(fra(inst, ctx), frc(inst, ctx), b, b)));
}

void ppu_exec_fnmadds(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_negate_number(fp_madds(fra(inst, ctx), frc(inst, ctx), b, b)));
}

void ppu_exec_fnmsub(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_negate_number(fp_madd(fra(inst, ctx), frc(inst, ctx), -b, b)));
}

void ppu_exec_fnmsubs(const PpuInst* inst, PpuContext* ctx)
{
    double b = frb(inst, ctx);
    set_frd(inst, ctx, fp_negate_number(fp_madds(fra(inst, ctx), frc(inst, ctx), -b, b)));
}

// Estimates are computed exactly; that is within every accuracy the
// architecture allows.
void ppu_exec_fre(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_div(1.0, frb(inst, ctx)));
}

void ppu_exec_fres(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_divs(1.0, frb(inst, ctx)));
}

void ppu_exec_frsqrte(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_div(1.0, fp_sqrt(frb(inst, ctx))));
}

void ppu_exec_frsqrtes(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_divs(1.0, fp_sqrt(frb(inst, ctx))));
}

// frC when frA >= 0 (including -0), else frB; a NaN frA selects frB.
void ppu_exec_fsel(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fra(inst, ctx) >= 0.0 ? frc(inst, ctx) : frb(inst, ctx));
}

void ppu_exec_frsp(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, (double)(float)frb(inst, ctx));
}

// Rounds to an integral value in the FPSCR rounding mode; NaN stays NaN.
static double fp_round_integral(double x, u32 mode)
{
    switch (mode) {
    case 0: {
        // Adding and taking away 2^52 rounds to nearest even below 2^52;
        // anything larger is integral already.
        const double big = 4503599627370496.0;
        double m = std::fabs(x);
        if (m < big)
            m = (m + big) - big;
        return std::copysign(m, x);
    }
    case 1: return std::trunc(x);
    case 2: return std::ceil(x);
    default: return std::floor(x);
    }
}

// The saturating conversions: too large gives the largest integer; too small
// and NaN the smallest. The host converts only values that fit.
static u64 fp_to_int32(double x, u32 mode)
{
    double r = fp_round_integral(x, mode);
    if (!(r >= -2147483648.0))
        return (u64)(i64)INT32_MIN;
    if (r > 2147483647.0)
        return INT32_MAX;
    return (u64)(i64)(i32)r;
}

static u64 fp_to_int64(double x, u32 mode)
{
    double r = fp_round_integral(x, mode);
    if (!(r >= -9223372036854775808.0))
        return (u64)INT64_MIN;
    if (r >= 9223372036854775808.0)
        return INT64_MAX;
    return (u64)(i64)r;
}

void ppu_exec_fctiw(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_to_int32(frb(inst, ctx), ctx->fpscr & FPSCR_RN)));
}

void ppu_exec_fctiwz(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_to_int32(frb(inst, ctx), 1)));
}

void ppu_exec_fctid(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_to_int64(frb(inst, ctx), ctx->fpscr & FPSCR_RN)));
}

void ppu_exec_fctidz(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_to_int64(frb(inst, ctx), 1)));
}

void ppu_exec_fcfid(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, (double)(i64)fp_bits(frb(inst, ctx)));
}

void ppu_exec_fmr(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, frb(inst, ctx));
}

void ppu_exec_fneg(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_bits(frb(inst, ctx)) ^ FP_SIGN));
}

void ppu_exec_fabs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_bits(frb(inst, ctx)) & ~FP_SIGN));
}

void ppu_exec_fnabs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(fp_bits(frb(inst, ctx)) | FP_SIGN));
}

// fcmpu and fcmpo: 1 unordered, 8 less, 4 greater, 2 equal.
void ppu_exec_fcmp(const PpuInst* inst, PpuContext* ctx)
{
    double a = fra(inst, ctx), b = frb(inst, ctx);
    u32 bits = (std::isnan(a) || std::isnan(b)) ? 1 : a < b ? 8 : a > b ? 4 : 2;
    u32 shift = 28 - 4 * inst->F1;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (bits << shift);
}

// FPSCR moves. No arithmetic sets status bits; the register holds what the
// guest writes, and its rounding mode steers fctiw and fctid.

// FEX and VX are summaries, never written directly.
static void fpscr_store(PpuContext* ctx, u32 value)
{
    value &= ~(FPSCR_FEX | FPSCR_VX);
    if (value & FPSCR_VX_ANY)
        value |= FPSCR_VX;
    u32 enabled = ((value & FPSCR_VX) && (value & FPSCR_VE)) || ((value & FPSCR_OX) && (value & FPSCR_OE)) ||
                  ((value & FPSCR_UX) && (value & FPSCR_UE)) || ((value & FPSCR_ZX) && (value & FPSCR_ZE)) ||
                  ((value & FPSCR_XX) && (value & FPSCR_XE));
    if (enabled)
        value |= FPSCR_FEX;
    ctx->fpscr = value;
}

static inline u32 fpscr_field_mask(u32 field)
{
    return 0xF0000000u >> (4 * field);
}

void ppu_exec_mffs(const PpuInst* inst, PpuContext* ctx)
{
    set_frd(inst, ctx, fp_from_bits(ctx->fpscr));
}

// Fields whose FM bit is set (the top FM bit is field 0) come from frB's low word.
void ppu_exec_mtfsf(const PpuInst* inst, PpuContext* ctx)
{
    u32 mask = 0;
    for (u32 field = 0; field < 8; field++)
        if (inst->F1 & (0x80 >> field))
            mask |= fpscr_field_mask(field);
    u32 source = (u32)fp_bits(frb(inst, ctx));
    fpscr_store(ctx, (ctx->fpscr & ~mask) | (source & mask));
}

void ppu_exec_mtfsfi(const PpuInst* inst, PpuContext* ctx)
{
    u32 shift = 28 - 4 * inst->F1;
    fpscr_store(ctx, (ctx->fpscr & ~(0xFu << shift)) | ((u32)inst->F3 << shift));
}

void ppu_exec_mtfsb0(const PpuInst* inst, PpuContext* ctx)
{
    fpscr_store(ctx, ctx->fpscr & ~(0x80000000u >> inst->F1));
}

// Setting an exception bit that was clear also sets FX.
void ppu_exec_mtfsb1(const PpuInst* inst, PpuContext* ctx)
{
    u32 bit = 0x80000000u >> inst->F1;
    u32 value = ctx->fpscr | bit;
    if ((bit & FPSCR_EXCEPTIONS) && !(ctx->fpscr & bit))
        value |= FPSCR_FX;
    fpscr_store(ctx, value);
}

// Copies an FPSCR field into a CR field and clears the exception bits it copied.
void ppu_exec_mcrfs(const PpuInst* inst, PpuContext* ctx)
{
    u32 source = fpscr_field_mask(inst->F2);
    u32 bits = (ctx->fpscr & source) >> (28 - 4 * inst->F2);
    u32 shift = 28 - 4 * inst->F1;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (bits << shift);
    fpscr_store(ctx, ctx->fpscr & ~(source & FPSCR_EXCEPTIONS));
}
