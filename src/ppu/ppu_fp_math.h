// Correctly rounded fused multiply-add for the PPU's floating point. The C
// runtime's fma is not correctly rounded, so this uses the CPU's instruction
// where there is one and an exact integer computation elsewhere. Header-only:
// the recompiled library uses it too.
#pragma once
#include <cmath>
#include "bit_cast.h"
#include "types.h"

struct PpuFpFormat
{
    int Precision;
    int MinQuantum; // exponent of the smallest subnormal
};

constexpr PpuFpFormat PPU_FP_DOUBLE = {53, -1074};
constexpr PpuFpFormat PPU_FP_SINGLE = {24, -149};

// A finite nonzero double as Mant x 2^Exp.
struct PpuFpParts
{
    u64 Mant;
    int Exp;
    bool Neg;
};

inline PpuFpParts ppu_fp_split(double x)
{
    u64 b = bit_cast<u64>(x);
    PpuFpParts p;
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

inline int ppu_fp_clz128(u128 x)
{
    u64 hi = (u64)(x >> 64);
    return hi ? __builtin_clzll(hi) : 64 + __builtin_clzll((u64)x);
}

// Rounds R x 2^exp (R nonzero) to the format, to nearest even.
inline double ppu_fp_round(u128 r, int exp, bool neg, PpuFpFormat fmt)
{
    int top = 127 - ppu_fp_clz128(r) + exp;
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

inline double ppu_fp_fma_exact_in(double a, double b, double c, PpuFpFormat fmt)
{
    // Zero and non-finite products make the host's result exact.
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || a == 0 || b == 0)
        return a * b + c;
    PpuFpParts pa = ppu_fp_split(a), pb = ppu_fp_split(b);
    // Both addends with their top bit at bit 125: room for the carry, and at
    // least 20 zero bits at the bottom of the unshifted one, so that a sticky
    // bit for what a shift drops keeps the rounding exact.
    u128 x = (u128)pa.Mant * pb.Mant;
    int shift = ppu_fp_clz128(x) - 2;
    x <<= shift;
    int ex = pa.Exp + pb.Exp - shift;
    bool nx = pa.Neg != pb.Neg;
    if (c == 0)
        return ppu_fp_round(x, ex, nx, fmt);

    PpuFpParts pc = ppu_fp_split(c);
    u128 y = pc.Mant;
    shift = ppu_fp_clz128(y) - 2;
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
        return ppu_fp_round(x + y, ex, nx, fmt);
    if (x == y)
        return 0.0; // exact cancellation is +0 when rounding to nearest
    return x > y ? ppu_fp_round(x - y, ex, nx, fmt) : ppu_fp_round(y - x, ex, ny, fmt);
}

__attribute__((target("fma"))) inline double ppu_fp_fma_hardware(double a, double b, double c)
{
    return __builtin_fma(a, b, c);
}

// a x b + c with one rounding to double, round to nearest even.
inline double ppu_fp_fma(double a, double b, double c)
{
    // The runtime's start-up code has filled in the CPU features by now.
    if (__builtin_cpu_supports("fma"))
        return ppu_fp_fma_hardware(a, b, c);
    return ppu_fp_fma_exact_in(a, b, c, PPU_FP_DOUBLE);
}

// a x b + c computed exactly and rounded once to double, or to single
// precision (returned widened) when single is set; the same on every host.
inline double ppu_fp_fma_exact(double a, double b, double c, bool single)
{
    if (!single)
        return ppu_fp_fma_exact_in(a, b, c, PPU_FP_DOUBLE);
    // Past the largest single the rounded value is still a double; narrowing makes it infinite.
    return (double)(float)ppu_fp_fma_exact_in(a, b, c, PPU_FP_SINGLE);
}
