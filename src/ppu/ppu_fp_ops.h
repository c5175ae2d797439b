// The PPU's floating-point arithmetic as the interpreter carries it out:
// architected NaN results, single-precision forms rounded once to single, the
// saturating conversions in a given rounding mode and the load/store format
// changes. Header-only and free of emulator dependencies, so that the
// recompiled library computes exactly what the interpreter does.
#pragma once
#include <cmath>
#include <initializer_list>
#include "bit_cast.h"
#include "ppu/ppu_fp_math.h"
#include "types.h"

enum : u64
{
    PPU_FP_SIGN = 0x8000000000000000ull,
    PPU_FP_QUIET = 0x0008000000000000ull,
    PPU_FP_DEFAULT_NAN = 0x7FF8000000000000ull,
};

inline u64 ppu_fp_bits(double d) { return bit_cast<u64>(d); }
inline double ppu_fp_from_bits(u64 u) { return bit_cast<double>(u); }

// The NaN result of an operation whose host result is a NaN: the first NaN
// operand in the order given, quieted, or the default NaN for an invalid
// operation (the host's has the sign bit set).
inline double ppu_fp_nan(double a, double b, double c)
{
    for (double x : {a, b, c})
        if (std::isnan(x))
            return ppu_fp_from_bits(ppu_fp_bits(x) | PPU_FP_QUIET);
    return ppu_fp_from_bits(PPU_FP_DEFAULT_NAN);
}

// Single-precision results. Rounding the double result again to single gives the
// single rounding of the exact result unless the double landed exactly halfway
// between two singles, or below the normal singles where the halfway points sit
// elsewhere; those take the slow path with the sign of (exact - double result).
inline bool ppu_fp_single_needs_care(double r)
{
    u64 b = ppu_fp_bits(r);
    return (b & 0x1FFFFFFF) == 0x10000000 || ((b >> 52) & 0x7FF) < 1023 - 126;
}

// Rounds toward zero to double and makes the last bit sticky (round to odd);
// from there the narrowing to single rounds the exact value once.
inline double ppu_fp_single_from(double r, double error)
{
    if (error == 0 || r == 0 || !std::isfinite(r))
        return (double)(float)r;
    u64 b = ppu_fp_bits(r);
    bool exact_is_larger_magnitude = (error > 0) == !(b & PPU_FP_SIGN);
    if (!exact_is_larger_magnitude)
        b -= 1;
    return (double)(float)ppu_fp_from_bits(b | 1);
}

inline double ppu_fp_single(double r, double (*error)(double, double, double), double a, double b)
{
    if (!ppu_fp_single_needs_care(r))
        return (double)(float)r;
    return ppu_fp_single_from(r, error(r, a, b));
}

// Exact errors (or their sign) of the host's rounded results.
inline double ppu_fp_add_error(double r, double a, double b)
{
    double bb = r - a;
    return (a - (r - bb)) + (b - bb);
}

inline double ppu_fp_mul_error(double r, double a, double b)
{
    return ppu_fp_fma(a, b, -r);
}

inline double ppu_fp_div_error(double r, double a, double b)
{
    double rest = ppu_fp_fma(-r, b, a);
    return std::signbit(b) ? -rest : rest;
}

inline double ppu_fp_sqrt_error(double r, double b, double)
{
    return ppu_fp_fma(-r, r, b);
}

inline double ppu_fp_add(double a, double b)
{
    double r = a + b;
    return std::isnan(r) ? ppu_fp_nan(a, b, b) : r;
}

inline double ppu_fp_sub(double a, double b)
{
    double r = a - b;
    return std::isnan(r) ? ppu_fp_nan(a, b, b) : r;
}

inline double ppu_fp_mul(double a, double c)
{
    double r = a * c;
    return std::isnan(r) ? ppu_fp_nan(a, c, c) : r;
}

inline double ppu_fp_div(double a, double b)
{
    double r = a / b;
    return std::isnan(r) ? ppu_fp_nan(a, b, b) : r;
}

inline double ppu_fp_sqrt(double b)
{
    double r = std::sqrt(b);
    return std::isnan(r) ? ppu_fp_nan(b, b, b) : r;
}

inline double ppu_fp_divs(double a, double b)
{
    return ppu_fp_single(ppu_fp_div(a, b), ppu_fp_div_error, a, b);
}

inline double ppu_fp_adds(double a, double b)
{
    return ppu_fp_single(ppu_fp_add(a, b), ppu_fp_add_error, a, b);
}

inline double ppu_fp_subs(double a, double b)
{
    return ppu_fp_single(ppu_fp_sub(a, b), ppu_fp_add_error, a, -b);
}

inline double ppu_fp_muls(double a, double c)
{
    return ppu_fp_single(ppu_fp_mul(a, c), ppu_fp_mul_error, a, c);
}

inline double ppu_fp_sqrts(double b)
{
    return ppu_fp_single(ppu_fp_sqrt(b), ppu_fp_sqrt_error, b, 0);
}

// frA x frC + addend, with NaN operands taken in the order frA, frB, frC.
inline double ppu_fp_madd(double a, double c, double addend, double b)
{
    double r = ppu_fp_fma(a, c, addend);
    return std::isnan(r) ? ppu_fp_nan(a, b, c) : r;
}

inline double ppu_fp_madds(double a, double c, double addend, double b)
{
    double r = ppu_fp_madd(a, c, addend, b);
    if (ppu_fp_single_needs_care(r) && !std::isnan(r))
        return ppu_fp_fma_exact(a, c, addend, true);
    return (double)(float)r;
}

// The negated forms leave NaN results as they are.
inline double ppu_fp_negate_number(double r)
{
    return std::isnan(r) ? r : -r;
}

// Rounds to an integral value in the FPSCR rounding mode; NaN stays NaN.
inline double ppu_fp_round_integral(double x, u32 mode)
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
inline u64 ppu_fp_to_int32(double x, u32 mode)
{
    double r = ppu_fp_round_integral(x, mode);
    if (!(r >= -2147483648.0))
        return (u64)(i64)INT32_MIN;
    if (r > 2147483647.0)
        return INT32_MAX;
    return (u64)(i64)(i32)r;
}

inline u64 ppu_fp_to_int64(double x, u32 mode)
{
    double r = ppu_fp_round_integral(x, mode);
    if (!(r >= -9223372036854775808.0))
        return (u64)INT64_MIN;
    if (r >= 9223372036854775808.0)
        return INT64_MAX;
    return (u64)(i64)r;
}

// Single-precision values change format by the architecture's bit rules, so
// that NaN payloads and signalling NaNs pass unchanged through loads and stores.
inline u64 ppu_fp_single_to_double(u32 s)
{
    if (((s >> 23) & 0xFF) == 0xFF) // infinities and NaNs keep their payload
        return ((u64)(s >> 31) << 63) | (0x7FFull << 52) | ((u64)(s & 0x7FFFFF) << 29);
    double d = bit_cast<float>(s); // exact for every finite single
    return bit_cast<u64>(d);
}

inline u32 ppu_fp_double_to_single(u64 d)
{
    u32 exponent = (u32)(d >> 52) & 0x7FF;
    if (exponent > 896 || (d & ~(1ull << 63)) == 0)
        return (u32)((d >> 32) & 0xC0000000) | (u32)((d >> 29) & 0x3FFFFFFF);
    if (exponent >= 874) {
        // Too small for a normal single: shift the significand into a denormal.
        u64 significand = (1ull << 52) | (d & ((1ull << 52) - 1));
        u32 shift = 897 - exponent; // 1 to 23
        return (u32)((d >> 32) & 0x80000000) | (u32)((significand >> (29 + shift)) & 0x7FFFFF);
    }
    // Below the smallest denormal the architecture leaves the result open: a signed zero.
    return (u32)((d >> 32) & 0x80000000);
}
