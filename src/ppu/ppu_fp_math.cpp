#include "ppu/ppu_fp_math.h"
#include <cmath>
#include "bit_cast.h"

typedef unsigned __int128 u128;

struct FpFormat
{
    int Precision;
    int MinQuantum; // exponent of the smallest subnormal
};

static constexpr FpFormat FP_DOUBLE = {53, -1074};
static constexpr FpFormat FP_SINGLE = {24, -149};

// A finite nonzero double as Mant x 2^Exp.
struct FpParts
{
    u64 Mant;
    int Exp;
    bool Neg;
};

static FpParts fp_split(double x)
{
    u64 b = bit_cast<u64>(x);
    FpParts p;
    p.Neg = b >> 63;
    int e = (int)((b >> 52) & 0x7FF);
    p.Mant = b & ((1ull << 52) - 1);
    if (e == 0) {
        p.Exp = -1074;
    } else {
        p.Mant |= 1ull << 52;
        p.Exp = e - 1075;
    }
    return p;
}

static int clz128(u128 x)
{
    u64 hi = (u64)(x >> 64);
    return hi ? __builtin_clzll(hi) : 64 + __builtin_clzll((u64)x);
}

// Rounds R x 2^exp (R nonzero) to the format, to nearest even.
static double fp_round(u128 r, int exp, bool neg, FpFormat fmt)
{
    int top = 127 - clz128(r) + exp;
    int quantum = top - (fmt.Precision - 1);
    if (quantum < fmt.MinQuantum)
        quantum = fmt.MinQuantum;
    int drop = quantum - exp;
    u64 kept;
    if (drop <= 0) {
        kept = (u64)(r << -drop);
    } else if (drop >= 128) {
        kept = 0; // below half the smallest step
    } else {
        kept = (u64)(r >> drop);
        u128 rest = r & (((u128)1 << drop) - 1);
        u128 half = (u128)1 << (drop - 1);
        if (rest > half || (rest == half && (kept & 1)))
            kept++;
    }
    double v = std::ldexp((double)kept, quantum);
    return neg ? -v : v;
}

static double fma_exact(double a, double b, double c, FpFormat fmt)
{
    // Zero and non-finite products make the host's result exact.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || a == 0 || b == 0)
        return a * b + c;
    FpParts pa = fp_split(a), pb = fp_split(b);
    // Both addends with their top bit at bit 125: room for the carry, and at
    // least 20 zero bits at the bottom of the unshifted one, so that a sticky
    // bit for what a shift drops keeps the rounding exact.
    u128 x = (u128)pa.Mant * pb.Mant;
    int shift = clz128(x) - 2;
    x <<= shift;
    int ex = pa.Exp + pb.Exp - shift;
    bool nx = pa.Neg != pb.Neg;
    if (c == 0)
        return fp_round(x, ex, nx, fmt);

    FpParts pc = fp_split(c);
    u128 y = pc.Mant;
    shift = clz128(y) - 2;
    y <<= shift;
    int ey = pc.Exp - shift;
    bool ny = pc.Neg;

    if (ex < ey) {
        u128 t = x; x = y; y = t;
        int te = ex; ex = ey; ey = te;
        bool tn = nx; nx = ny; ny = tn;
    }
    int d = ex - ey;
    if (d >= 128) {
        y = 1;
    } else if (d > 0) {
        bool lost = (y & (((u128)1 << d) - 1)) != 0;
        y = (y >> d) | (u128)lost;
    }

    if (nx == ny)
        return fp_round(x + y, ex, nx, fmt);
    if (x == y)
        return 0.0; // exact cancellation is +0 when rounding to nearest
    return x > y ? fp_round(x - y, ex, nx, fmt) : fp_round(y - x, ex, ny, fmt);
}

__attribute__((target("fma"))) static double fma_hardware(double a, double b, double c)
{
    return __builtin_fma(a, b, c);
}

static double fma_software(double a, double b, double c)
{
    return fma_exact(a, b, c, FP_DOUBLE);
}

static double (*select_fma())(double, double, double)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") ? fma_hardware : fma_software;
}

static double (*const s_fma)(double, double, double) = select_fma();

double ppu_fp_fma(double a, double b, double c)
{
    return s_fma(a, b, c);
}

double ppu_fp_fma_exact(double a, double b, double c, bool single)
{
    if (!single)
        return fma_exact(a, b, c, FP_DOUBLE);
    // Past the largest single the rounded value is still a double; narrowing makes it infinite.
    return (double)(float)fma_exact(a, b, c, FP_SINGLE);
}
