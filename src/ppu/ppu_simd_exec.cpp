// The vector arithmetic, logical, permute, conversion and compare executors and
// the dispatch table. Each executor reads its sources into locals before it
// writes vD, so vD may name any source.
#include "ppu/ppu_simd_exec.h"
#include <cmath>
#include <limits>
#include <type_traits>
#include "bit_cast.h"
#include "ppu/ppu_simd_exec_tables.h"

// Runs one decoded vector instruction at a time: the step function at the end sets the next
// address and calls the executor that the compile-time table holds for the opcode. An executor
// fetches its operand registers from the context as lanes or as whole 128-bit values, computes,
// and stores the result in vD. Work that treats lanes alike goes through Lane in host order, while
// work that depends on an element's position uses the call operator, which numbers elements from
// the most significant end. Beyond the vector registers, executors share the sticky saturation bit
// in vscr and, for recording compares, one field of cr.
typedef PpuLanes<u8> VU8;
typedef PpuLanes<i8> VI8;
typedef PpuLanes<u16> VU16;
typedef PpuLanes<i16> VI16;
typedef PpuLanes<u32> VU32;
typedef PpuLanes<i32> VI32;
typedef PpuLanes<float> VF32;

// These expand to fields of a variable named inst, so a function that uses them must name its
// instruction parameter that way. The fields are not register numbers in each form: VA carries an
// immediate in the splats and fixed-point conversions, and VC is a byte count in vsldoi and the
// record flag in the compares.
#define VD inst->F1
#define VA inst->F2
#define VB inst->F3
#define VC inst->F4

// Fills the table slots that no entry claims. Registers stay as they were, and execution moves on
// because the step function has stored nia before the call.
void ppu_simd_exec_invalid(const PpuInst*, PpuContext*)
{
}

// Serves the data-stream touch entry, which is a cache hint: it has no effect on registers or
// memory contents that a program could observe.
static void ppu_simd_nop(const PpuInst*, PpuContext*)
{
}

// Clamps to T's range; a clamped result sets the sticky saturation bit.
template <typename T>
static inline T sat(PpuContext* ctx, i64 x)
{
    // Both limits are held as i64, wide enough for each lane type up to 32 bits, signed or
    // unsigned, so the comparisons below are exact and free of sign conversion.
    const i64 lo = (i64)std::numeric_limits<T>::min(), hi = (i64)std::numeric_limits<T>::max();
    if (x < lo || x > hi) {
        // The bit is ORed in and not cleared when a later lane fits, so one clamped lane is enough
        // to leave it set after the instruction. mtvscr is the executor here that can clear it.
        ctx->vscr |= PPU_VSCR_SAT;
        // For u8, 300 becomes 255 and -4 becomes 0; for i8, -200 becomes -128.
        return (T)(x < lo ? lo : hi);
    }
    return (T)x;
}

// Lane-wise operations: lanes at the same position, so host order serves.
template <typename T, typename F>
static inline void unary(const PpuInst* inst, PpuContext* ctx, F f)
{
    // d starts uninitialised, which is fine because the loop stores each of its lanes before the
    // put.
    PpuLanes<T> b = ppu_simd_get<T>(ctx, VB), d;
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = f(b.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

// The three-operand form of unary: f receives the vA lane first and the vB lane second, which
// matters for subtraction, shifts and ordered compares. f must return a value already narrowed to
// T, since u8 and u16 arithmetic is done in int.
template <typename T, typename F>
static inline void binary(const PpuInst* inst, PpuContext* ctx, F f)
{
    PpuLanes<T> a = ppu_simd_get<T>(ctx, VA), b = ppu_simd_get<T>(ctx, VB), d;
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = f(a.Lane[i], b.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

// A + B or A - B computed exactly, then saturated.
template <typename T>
static inline void add_sat(const PpuInst* inst, PpuContext* ctx, bool subtract)
{
    // The loop below widens both lanes to i64 before adding or subtracting, so an unsigned
    // difference goes negative instead of wrapping. For u32, 1 - 2 gives -1, which sat turns into
    // 0 and records, where modulo arithmetic would give 0xFFFFFFFF.
    PpuLanes<T> a = ppu_simd_get<T>(ctx, VA), b = ppu_simd_get<T>(ctx, VB), d;
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = sat<T>(ctx, subtract ? (i64)a.Lane[i] - (i64)b.Lane[i] : (i64)a.Lane[i] + (i64)b.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

// Integer add and subtract.

static void ppu_simd_vaddubm(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, [](u8 a, u8 b) { return (u8)(a + b); }); }
// The sum is formed in int and the cast drops the carry: 0xFFFF + 2 is 0x10001, stored as 1. The
// modulo forms leave vscr alone.
static void ppu_simd_vadduhm(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, [](u16 a, u16 b) { return (u16)(a + b); }); }
static void ppu_simd_vadduwm(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, [](u32 a, u32 b) { return a + b; }); }
static void ppu_simd_vsububm(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, [](u8 a, u8 b) { return (u8)(a - b); }); }
static void ppu_simd_vsubuhm(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, [](u16 a, u16 b) { return (u16)(a - b); }); }
static void ppu_simd_vsubuwm(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, [](u32 a, u32 b) { return a - b; }); }
// Yields the carry out of each word, not the sum: the addition is done in 64 bits and bit 32 is
// brought down. 0xFFFFFFFF + 1 gives 1, and 0xFFFFFFFE + 1 gives 0.
static void ppu_simd_vaddcuw(const PpuInst* inst, PpuContext* ctx)
{
    binary<u32>(inst, ctx, [](u32 a, u32 b) { return (u32)(((u64)a + b) >> 32); });
}
// The result is the complement of the borrow, as the processor's carry convention has it: 5 - 5
// gives 1 because nothing is borrowed, and 4 - 5 gives 0.
static void ppu_simd_vsubcuw(const PpuInst* inst, PpuContext* ctx)
{
    binary<u32>(inst, ctx, [](u32 a, u32 b) { return (u32)(a >= b); });
}
static void ppu_simd_vaddubs(const PpuInst* inst, PpuContext* ctx) { add_sat<u8>(inst, ctx, false); }
static void ppu_simd_vadduhs(const PpuInst* inst, PpuContext* ctx) { add_sat<u16>(inst, ctx, false); }
static void ppu_simd_vadduws(const PpuInst* inst, PpuContext* ctx) { add_sat<u32>(inst, ctx, false); }
static void ppu_simd_vaddsbs(const PpuInst* inst, PpuContext* ctx) { add_sat<i8>(inst, ctx, false); }
static void ppu_simd_vaddshs(const PpuInst* inst, PpuContext* ctx) { add_sat<i16>(inst, ctx, false); }
static void ppu_simd_vaddsws(const PpuInst* inst, PpuContext* ctx) { add_sat<i32>(inst, ctx, false); }
// With unsigned lanes a subtraction can leave the range at the bottom alone, so the clamp value is
// 0: 3 - 5 gives 0 with the saturation bit set.
static void ppu_simd_vsububs(const PpuInst* inst, PpuContext* ctx) { add_sat<u8>(inst, ctx, true); }
static void ppu_simd_vsubuhs(const PpuInst* inst, PpuContext* ctx) { add_sat<u16>(inst, ctx, true); }
static void ppu_simd_vsubuws(const PpuInst* inst, PpuContext* ctx) { add_sat<u32>(inst, ctx, true); }
static void ppu_simd_vsubsbs(const PpuInst* inst, PpuContext* ctx) { add_sat<i8>(inst, ctx, true); }
static void ppu_simd_vsubshs(const PpuInst* inst, PpuContext* ctx) { add_sat<i16>(inst, ctx, true); }
static void ppu_simd_vsubsws(const PpuInst* inst, PpuContext* ctx) { add_sat<i32>(inst, ctx, true); }

// Maximum, minimum, average.

template <typename T> static inline T max_of(T a, T b) { return a > b ? a : b; }
template <typename T> static inline T min_of(T a, T b) { return a < b ? a : b; }
// Rounds halves upward, toward positive infinity: 1 and 2 give 4 >> 1 = 2, while -3 and -2 give -4
// >> 1 = -2. The i64 sum keeps the carry, so two words of 0xFFFFFFFF average to 0xFFFFFFFF.
template <typename T> static inline T avg_of(T a, T b) { return (T)(((i64)a + (i64)b + 1) >> 1); }

static void ppu_simd_vmaxub(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, max_of<u8>); }
static void ppu_simd_vmaxuh(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, max_of<u16>); }
static void ppu_simd_vmaxuw(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, max_of<u32>); }
static void ppu_simd_vmaxsb(const PpuInst* inst, PpuContext* ctx) { binary<i8>(inst, ctx, max_of<i8>); }
static void ppu_simd_vmaxsh(const PpuInst* inst, PpuContext* ctx) { binary<i16>(inst, ctx, max_of<i16>); }
static void ppu_simd_vmaxsw(const PpuInst* inst, PpuContext* ctx) { binary<i32>(inst, ctx, max_of<i32>); }
static void ppu_simd_vminub(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, min_of<u8>); }
static void ppu_simd_vminuh(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, min_of<u16>); }
static void ppu_simd_vminuw(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, min_of<u32>); }
static void ppu_simd_vminsb(const PpuInst* inst, PpuContext* ctx) { binary<i8>(inst, ctx, min_of<i8>); }
static void ppu_simd_vminsh(const PpuInst* inst, PpuContext* ctx) { binary<i16>(inst, ctx, min_of<i16>); }
static void ppu_simd_vminsw(const PpuInst* inst, PpuContext* ctx) { binary<i32>(inst, ctx, min_of<i32>); }
static void ppu_simd_vavgub(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, avg_of<u8>); }
static void ppu_simd_vavguh(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, avg_of<u16>); }
static void ppu_simd_vavguw(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, avg_of<u32>); }
static void ppu_simd_vavgsb(const PpuInst* inst, PpuContext* ctx) { binary<i8>(inst, ctx, avg_of<i8>); }
static void ppu_simd_vavgsh(const PpuInst* inst, PpuContext* ctx) { binary<i16>(inst, ctx, avg_of<i16>); }
static void ppu_simd_vavgsw(const PpuInst* inst, PpuContext* ctx) { binary<i32>(inst, ctx, avg_of<i32>); }

// Element shifts and rotates by B mod the width.

template <typename T> static inline T rotl(T a, T b)
{
    // T has to be unsigned, or the right shift in the next line would bring in copies of the sign.
    // The mask works as a modulo because the width is a power of two: for bytes, a count of 9
    // rotates by 1.
    const u32 w = 8 * sizeof(T), s = b & (w - 1);
    // A zero count is returned early because w - s would then be the full width, and a 32-bit
    // shift by 32 is undefined. For the byte 0x81 rotated by 1, 0x102 | 0x01 narrows to 0x03.
    return s ? (T)((a << s) | (a >> (w - s))) : a;
}
// Masking the count keeps the u32 shift defined and gives the modulo behaviour: a byte shifted by
// 8 is unchanged, not zero.
template <typename T> static inline T shl(T a, T b) { return (T)(a << (b & (8 * sizeof(T) - 1))); }
// The shift is logical because the callers instantiate it with unsigned types. The sign-copying
// forms are the separate signed lambdas of vsrab, vsrah and vsraw.
template <typename T> static inline T shr(T a, T b) { return (T)(a >> (b & (8 * sizeof(T) - 1))); }

static void ppu_simd_vrlb(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, rotl<u8>); }
static void ppu_simd_vrlh(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, rotl<u16>); }
static void ppu_simd_vrlw(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, rotl<u32>); }
static void ppu_simd_vslb(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, shl<u8>); }
static void ppu_simd_vslh(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, shl<u16>); }
static void ppu_simd_vslw(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, shl<u32>); }
static void ppu_simd_vsrb(const PpuInst* inst, PpuContext* ctx) { binary<u8>(inst, ctx, shr<u8>); }
static void ppu_simd_vsrh(const PpuInst* inst, PpuContext* ctx) { binary<u16>(inst, ctx, shr<u16>); }
static void ppu_simd_vsrw(const PpuInst* inst, PpuContext* ctx) { binary<u32>(inst, ctx, shr<u32>); }
// Signed lanes make >> copy the sign bit: 0x80 shifted by 1 gives 0xC0. The count is also read as
// signed, but the mask still takes its low three bits, so a count byte of 0xFF means 7.
static void ppu_simd_vsrab(const PpuInst* inst, PpuContext* ctx)
{
    binary<i8>(inst, ctx, [](i8 a, i8 b) { return (i8)(a >> (b & 7)); });
}
static void ppu_simd_vsrah(const PpuInst* inst, PpuContext* ctx)
{
    binary<i16>(inst, ctx, [](i16 a, i16 b) { return (i16)(a >> (b & 15)); });
}
static void ppu_simd_vsraw(const PpuInst* inst, PpuContext* ctx)
{
    binary<i32>(inst, ctx, [](i32 a, i32 b) { return (i32)(a >> (b & 31)); });
}

// Whole-register shifts. The register's host value has the big-endian most
// significant byte on top, so a big-endian left shift is a host left shift.

static void ppu_simd_vsl(const PpuInst* inst, PpuContext* ctx)
{
    // The count is taken from the last byte of vB alone, bits 0 to 2. vslo reads bits 3 to 6 of
    // the same byte, so the two instructions with one vB shift by up to 127 bits together: 0x2B
    // (43) is 5 bytes from vslo and 3 bits from this one.
    u32 s = ppu_simd_get<u8>(ctx, VB)(15) & 7;
    ctx->vr[VD] = ctx->vr[VA] << s;
}

// The right-hand counterpart of vsl with the same count byte. It completes a long shift when
// paired with vsro.
static void ppu_simd_vsr(const PpuInst* inst, PpuContext* ctx)
{
    u32 s = ppu_simd_get<u8>(ctx, VB)(15) & 7;
    ctx->vr[VD] = ctx->vr[VA] >> s;
}

static void ppu_simd_vslo(const PpuInst* inst, PpuContext* ctx)
{
    // Dropping the low three bits turns a bit count into whole bytes, and the mask limits it to
    // 15. The shift is then at most 120 bits, below the register width, as C++ requires.
    u32 bytes = (ppu_simd_get<u8>(ctx, VB)(15) >> 3) & 15;
    ctx->vr[VD] = ctx->vr[VA] << (8 * bytes);
}

// Bits 0 to 2 of the count byte are ignored here and left to vsr: a count of 43 moves the register
// right by 5 bytes, 40 bits.
static void ppu_simd_vsro(const PpuInst* inst, PpuContext* ctx)
{
    u32 bytes = (ppu_simd_get<u8>(ctx, VB)(15) >> 3) & 15;
    ctx->vr[VD] = ctx->vr[VA] >> (8 * bytes);
}

// Logical.

static void ppu_simd_vand(const PpuInst* inst, PpuContext* ctx) { ctx->vr[VD] = ctx->vr[VA] & ctx->vr[VB]; }
// The complement applies to vB, so vB acts as a mask of the bits to clear in vA; swapping the
// operands gives a different result.
static void ppu_simd_vandc(const PpuInst* inst, PpuContext* ctx) { ctx->vr[VD] = ctx->vr[VA] & ~ctx->vr[VB]; }
static void ppu_simd_vor(const PpuInst* inst, PpuContext* ctx) { ctx->vr[VD] = ctx->vr[VA] | ctx->vr[VB]; }
static void ppu_simd_vnor(const PpuInst* inst, PpuContext* ctx) { ctx->vr[VD] = ~(ctx->vr[VA] | ctx->vr[VB]); }
static void ppu_simd_vxor(const PpuInst* inst, PpuContext* ctx) { ctx->vr[VD] = ctx->vr[VA] ^ ctx->vr[VB]; }
// Chooses bit by bit, not by element: a 1 in vC takes the bit of vB and a 0 takes that of vA. With
// A = 0xF0, B = 0x3C and C = 0x0F the result is 0xF0 | 0x0C = 0xFC. A compare's all-ones or zero
// mask in vC therefore selects whole elements.
static void ppu_simd_vsel(const PpuInst* inst, PpuContext* ctx)
{
    u128 a = ctx->vr[VA], b = ctx->vr[VB], c = ctx->vr[VC];
    ctx->vr[VD] = (a & ~c) | (b & c);
}

// The status register: mfvscr puts it in the last word of vD, mtvscr takes it
// from the last word of vB.

static void ppu_simd_mfvscr(const PpuInst* inst, PpuContext* ctx)
{
    // The empty initialiser matters: one word is assigned below, and the other three must read as
    // zero.
    VU32 d = {};
    d(3) = ctx->vscr;
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_mtvscr(const PpuInst* inst, PpuContext* ctx)
{
    // Bits outside these two are discarded, so they read back as zero through mfvscr. Writing a
    // word without the saturation bit resets it before a sequence whose overflow is to be tested.
    ctx->vscr = ppu_simd_get<u32>(ctx, VB)(3) & (PPU_VSCR_SAT | PPU_VSCR_NJ);
}

// Multiplies of the even (ODD = 0) or odd (ODD = 1) elements to double width.

template <typename T, typename W, u32 ODD>
static inline void mul_half(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<T> a = ppu_simd_get<T>(ctx, VA), b = ppu_simd_get<T>(ctx, VB);
    PpuLanes<W> d;
    // Result element k comes from source elements 2k and 2k + 1, of which ODD picks one. Position
    // matters, hence the call operator: with Lane, a little-endian host would swap even and odd.
    // Widening to W before multiplying keeps the full product, as in 0xFFFF x 0xFFFF = 0xFFFE0001
    // for u16.
    for (u32 k = 0; k < d.N; k++)
        d(k) = (W)((W)a(2 * k + ODD) * (W)b(2 * k + ODD));
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vmuleub(const PpuInst* inst, PpuContext* ctx) { mul_half<u8, u16, 0>(inst, ctx); }
static void ppu_simd_vmuleuh(const PpuInst* inst, PpuContext* ctx) { mul_half<u16, u32, 0>(inst, ctx); }
static void ppu_simd_vmulesb(const PpuInst* inst, PpuContext* ctx) { mul_half<i8, i16, 0>(inst, ctx); }
static void ppu_simd_vmulesh(const PpuInst* inst, PpuContext* ctx) { mul_half<i16, i32, 0>(inst, ctx); }
static void ppu_simd_vmuloub(const PpuInst* inst, PpuContext* ctx) { mul_half<u8, u16, 1>(inst, ctx); }
static void ppu_simd_vmulouh(const PpuInst* inst, PpuContext* ctx) { mul_half<u16, u32, 1>(inst, ctx); }
static void ppu_simd_vmulosb(const PpuInst* inst, PpuContext* ctx) { mul_half<i8, i16, 1>(inst, ctx); }
static void ppu_simd_vmulosh(const PpuInst* inst, PpuContext* ctx) { mul_half<i16, i32, 1>(inst, ctx); }

// Multiply-add.

static void ppu_simd_vmhaddshs(const PpuInst* inst, PpuContext* ctx)
{
    // The product is scaled down by 2^15 before C is added, and saturation comes last. -32768 x
    // -32768 shifts to 32768, one above the i16 range: with C = -1 the result is 32767 and vscr is
    // untouched, with C = 0 it is clamped to 32767 and the saturation bit is set.
    VI16 a = ppu_simd_get<i16>(ctx, VA), b = ppu_simd_get<i16>(ctx, VB), c = ppu_simd_get<i16>(ctx, VC), d;
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = sat<i16>(ctx, (((i32)a.Lane[i] * b.Lane[i]) >> 15) + (i64)c.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vmhraddshs(const PpuInst* inst, PpuContext* ctx)
{
    // Differs from vmhaddshs in adding 0x4000, half of 2^15, before the shift, so the product is
    // rounded instead of cut off. 128 x 128 = 0x4000 contributes 1 here and 0 there. The largest
    // product, 2^30, still leaves room for the addend in an i32.
    VI16 a = ppu_simd_get<i16>(ctx, VA), b = ppu_simd_get<i16>(ctx, VB), c = ppu_simd_get<i16>(ctx, VC), d;
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = sat<i16>(ctx, (((i32)a.Lane[i] * b.Lane[i] + 0x4000) >> 15) + (i64)c.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vmladduhm(const PpuInst* inst, PpuContext* ctx)
{
    // One executor serves signed and unsigned data, since the low 16 bits of the result are the
    // same for both: 0xFFFF x 2 + 5 = 0x20003 gives 3, just as -1 x 2 + 5 does. The u32 cast in
    // the loop avoids signed overflow when two large u16 values are multiplied as int.
    VU16 a = ppu_simd_get<u16>(ctx, VA), b = ppu_simd_get<u16>(ctx, VB), c = ppu_simd_get<u16>(ctx, VC), d;
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = (u16)((u32)a.Lane[i] * b.Lane[i] + c.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

// Word k of C plus the products of the A and B elements inside word k; SAT
// selects saturation to TW instead of modulo 2^32.
template <typename TA, typename TB, typename TW, bool SAT>
static inline void multiply_sum(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<TA> a = ppu_simd_get<TA>(ctx, VA);
    PpuLanes<TB> b = ppu_simd_get<TB>(ctx, VB);
    PpuLanes<TW> c = ppu_simd_get<TW>(ctx, VC), d;
    // Four products a word for bytes, two for halfwords. The count is taken from A and used for B
    // too, so TA and TB must have the same size.
    const u32 per_word = a.N / 4;
    for (u32 k = 0; k < 4; k++) {
        // The whole sum is kept in 64 bits and is judged once at the end, so an excess that a
        // later term cancels does not saturate. With C = -1 and two products of 2^30, the total is
        // 2^31 - 1, which fits an i32.
        i64 sum = c(k);
        for (u32 j = 0; j < per_word; j++)
            sum += (i64)a(per_word * k + j) * (i64)b(per_word * k + j);
        // Just the chosen branch runs, so the modulo forms keep the low 32 bits and leave vscr
        // unchanged.
        d(k) = SAT ? sat<TW>(ctx, sum) : (TW)sum;
    }
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vmsumubm(const PpuInst* inst, PpuContext* ctx) { multiply_sum<u8, u8, u32, false>(inst, ctx); }
// The mixed form: bytes of vA are signed and those of vB unsigned, so the template arguments may
// not be exchanged. 0xFF in both registers multiplies as -1 x 255 = -255.
static void ppu_simd_vmsummbm(const PpuInst* inst, PpuContext* ctx) { multiply_sum<i8, u8, i32, false>(inst, ctx); }
static void ppu_simd_vmsumuhm(const PpuInst* inst, PpuContext* ctx) { multiply_sum<u16, u16, u32, false>(inst, ctx); }
static void ppu_simd_vmsumuhs(const PpuInst* inst, PpuContext* ctx) { multiply_sum<u16, u16, u32, true>(inst, ctx); }
static void ppu_simd_vmsumshm(const PpuInst* inst, PpuContext* ctx) { multiply_sum<i16, i16, i32, false>(inst, ctx); }
static void ppu_simd_vmsumshs(const PpuInst* inst, PpuContext* ctx) { multiply_sum<i16, i16, i32, true>(inst, ctx); }

// Sums across: word k of B plus the elements of A inside word k, saturated.
template <typename TA, typename TW>
static inline void sum4(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<TA> a = ppu_simd_get<TA>(ctx, VA);
    PpuLanes<TW> b = ppu_simd_get<TW>(ctx, VB), d;
    const u32 per_word = a.N / 4;
    for (u32 k = 0; k < 4; k++) {
        // Starting from B in 64 bits lets the word overflow without loss until sat sees the total:
        // 0xFFFFFFF0 plus four bytes of 5 is 0x100000004, stored as 0xFFFFFFFF with the saturation
        // bit set.
        i64 sum = b(k);
        for (u32 j = 0; j < per_word; j++)
            sum += a(per_word * k + j);
        d(k) = sat<TW>(ctx, sum);
    }
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vsum4ubs(const PpuInst* inst, PpuContext* ctx) { sum4<u8, u32>(inst, ctx); }
static void ppu_simd_vsum4sbs(const PpuInst* inst, PpuContext* ctx) { sum4<i8, i32>(inst, ctx); }
static void ppu_simd_vsum4shs(const PpuInst* inst, PpuContext* ctx) { sum4<i16, i32>(inst, ctx); }

static void ppu_simd_vsum2sws(const PpuInst* inst, PpuContext* ctx)
{
    // Results go to words 1 and 3, and words 0 and 2 stay zero from the initialiser. Words 0 and 2
    // of B take no part. The i64 cast on the first term carries the rest of each sum into 64 bits.
    VI32 a = ppu_simd_get<i32>(ctx, VA), b = ppu_simd_get<i32>(ctx, VB), d = {};
    d(1) = sat<i32>(ctx, (i64)a(0) + a(1) + b(1));
    d(3) = sat<i32>(ctx, (i64)a(2) + a(3) + b(3));
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vsumsws(const PpuInst* inst, PpuContext* ctx)
{
    // Adds five words and saturates once, so the order of the terms cannot matter: 0x7FFFFFFF + 1
    // - 1 + 0 with B's last word 0 gives 0x7FFFFFFF without setting the saturation bit.
    VI32 a = ppu_simd_get<i32>(ctx, VA), b = ppu_simd_get<i32>(ctx, VB), d = {};
    d(3) = sat<i32>(ctx, (i64)a(0) + a(1) + a(2) + a(3) + b(3));
    ppu_simd_put(ctx, VD, d);
}

// Merges, splats, permutes.

template <typename T, u32 LOW>
static inline void merge(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<T> a = ppu_simd_get<T>(ctx, VA), b = ppu_simd_get<T>(ctx, VB), d;
    // The first element to take from both sources: the high forms begin at 0 and the low forms at
    // the middle. For words, vmrghw gives A0 B0 A1 B1 and vmrglw gives A2 B2 A3 B3.
    const u32 from = LOW ? d.N / 2 : 0;
    for (u32 k = 0; k < d.N / 2; k++) {
        d(2 * k) = a(from + k);
        d(2 * k + 1) = b(from + k);
    }
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vmrghb(const PpuInst* inst, PpuContext* ctx) { merge<u8, 0>(inst, ctx); }
static void ppu_simd_vmrghh(const PpuInst* inst, PpuContext* ctx) { merge<u16, 0>(inst, ctx); }
static void ppu_simd_vmrghw(const PpuInst* inst, PpuContext* ctx) { merge<u32, 0>(inst, ctx); }
static void ppu_simd_vmrglb(const PpuInst* inst, PpuContext* ctx) { merge<u8, 1>(inst, ctx); }
static void ppu_simd_vmrglh(const PpuInst* inst, PpuContext* ctx) { merge<u16, 1>(inst, ctx); }
static void ppu_simd_vmrglw(const PpuInst* inst, PpuContext* ctx) { merge<u32, 1>(inst, ctx); }

// Every element = B element UIMM (byte 2) mod the element count.
template <typename T>
static inline void splat(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<T> b = ppu_simd_get<T>(ctx, VB), d;
    // VA is the element number itself here, not a register. The element counts are powers of two,
    // so the mask is a modulo: vsplth with 9 copies element 1. The number counts from the most
    // significant end, while the fill below can use host order as the lanes are all equal.
    T v = b(VA & (d.N - 1));
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = v;
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vspltb(const PpuInst* inst, PpuContext* ctx) { splat<u8>(inst, ctx); }
static void ppu_simd_vsplth(const PpuInst* inst, PpuContext* ctx) { splat<u16>(inst, ctx); }
static void ppu_simd_vspltw(const PpuInst* inst, PpuContext* ctx) { splat<u32>(inst, ctx); }

// Every element = the 5-bit SIMM of byte 2, sign-extended.
template <typename T>
static inline void splat_imm(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<T> d;
    // Moving bit 4 of the field up to bit 31 and shifting back arithmetically copies it through
    // the upper bits, and anything above the five bits falls off. 15 stays 15, 16 becomes -16 and
    // 31 becomes -1. No register is read.
    T v = (T)((i32)((u32)VA << 27) >> 27);
    for (u32 i = 0; i < d.N; i++)
        d.Lane[i] = v;
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vspltisb(const PpuInst* inst, PpuContext* ctx) { splat_imm<i8>(inst, ctx); }
static void ppu_simd_vspltish(const PpuInst* inst, PpuContext* ctx) { splat_imm<i16>(inst, ctx); }
static void ppu_simd_vspltisw(const PpuInst* inst, PpuContext* ctx) { splat_imm<i32>(inst, ctx); }

// Byte i of the 32-byte string A then B.
static inline u8 ab_byte(const VU8& a, const VU8& b, u32 i) { return i < 16 ? a(i) : b(i - 16); }

// Each byte of vC picks one of the 32 source bytes by its low five bits; the upper three are
// ignored. A selector of 0x33 is reduced to 19, which is byte 3 of B. The choice is made per
// result byte, so a source byte may be repeated or left out.
static void ppu_simd_vperm(const PpuInst* inst, PpuContext* ctx)
{
    VU8 a = ppu_simd_get<u8>(ctx, VA), b = ppu_simd_get<u8>(ctx, VB), c = ppu_simd_get<u8>(ctx, VC), d;
    for (u32 k = 0; k < 16; k++)
        d(k) = ab_byte(a, b, c(k) & 31);
    ppu_simd_put(ctx, VD, d);
}

// Takes 16 consecutive bytes from the joined string, starting at the count held in VC. A count of
// 4 gives A4 to A15, then B0 to B3, and the same register as both sources makes it a byte rotate.
// The highest index reached is 15 + 15 = 30, inside the string.
static void ppu_simd_vsldoi(const PpuInst* inst, PpuContext* ctx)
{
    VU8 a = ppu_simd_get<u8>(ctx, VA), b = ppu_simd_get<u8>(ctx, VB), d;
    for (u32 k = 0; k < 16; k++)
        d(k) = ab_byte(a, b, (VC & 15) + k);
    ppu_simd_put(ctx, VD, d);
}

// Packs: the elements of A then those of B, narrowed to half width.
template <typename TS, typename TD, bool SAT>
static inline void pack(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<TS> a = ppu_simd_get<TS>(ctx, VA), b = ppu_simd_get<TS>(ctx, VB);
    PpuLanes<TD> d;
    // d has twice as many elements as each source, so one pass fills its first half from A and its
    // second half from B.
    for (u32 k = 0; k < a.N; k++) {
        // The source's signedness decides how the value is read before clamping. The halfword
        // 0xFFFB packs to 255 in vpkuhus, where it is 65531, but to 0 in vpkshus, where it is -5.
        // The modulo forms just keep the low half, 0x1234 becoming 0x34.
        d(k) = SAT ? sat<TD>(ctx, a(k)) : (TD)a(k);
        d(a.N + k) = SAT ? sat<TD>(ctx, b(k)) : (TD)b(k);
    }
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vpkuhum(const PpuInst* inst, PpuContext* ctx) { pack<u16, u8, false>(inst, ctx); }
static void ppu_simd_vpkuwum(const PpuInst* inst, PpuContext* ctx) { pack<u32, u16, false>(inst, ctx); }
static void ppu_simd_vpkuhus(const PpuInst* inst, PpuContext* ctx) { pack<u16, u8, true>(inst, ctx); }
static void ppu_simd_vpkuwus(const PpuInst* inst, PpuContext* ctx) { pack<u32, u16, true>(inst, ctx); }
static void ppu_simd_vpkshus(const PpuInst* inst, PpuContext* ctx) { pack<i16, u8, true>(inst, ctx); }
static void ppu_simd_vpkswus(const PpuInst* inst, PpuContext* ctx) { pack<i32, u16, true>(inst, ctx); }
static void ppu_simd_vpkshss(const PpuInst* inst, PpuContext* ctx) { pack<i16, i8, true>(inst, ctx); }
static void ppu_simd_vpkswss(const PpuInst* inst, PpuContext* ctx) { pack<i32, i16, true>(inst, ctx); }

// 32-bit pixels to 1:5:5:5: the low bit of the first byte, then the top five
// bits of each of the other three bytes.
static void ppu_simd_vpkpx(const PpuInst* inst, PpuContext* ctx)
{
    VU32 a = ppu_simd_get<u32>(ctx, VA), b = ppu_simd_get<u32>(ctx, VB);
    VU16 d;
    for (u32 k = 0; k < 8; k++) {
        u32 w = k < 4 ? a(k) : b(k - 4);
        // For w = 0x01FF8040 the fields are 1, 31, 16 and 8, which combine to 0xFE08. The low
        // three bits of the last three bytes and the upper seven of the first are lost.
        d(k) = (u16)(((w >> 24) & 1) << 15 | ((w >> 19) & 0x1F) << 10 | ((w >> 11) & 0x1F) << 5 |
                     ((w >> 3) & 0x1F));
    }
    ppu_simd_put(ctx, VD, d);
}

// Unpacks of the high (first) or low (last) half of B, sign-extended.
template <typename TS, typename TD, u32 LOW>
static inline void unpack(const PpuInst* inst, PpuContext* ctx)
{
    PpuLanes<TS> b = ppu_simd_get<TS>(ctx, VB);
    PpuLanes<TD> d;
    // d.N is half of B's element count, so LOW * d.N is the start of the chosen half: vupklsb
    // reads bytes 8 to 15. The assignment widens from a signed type, which does the sign
    // extension, 0x80 becoming 0xFF80.
    for (u32 k = 0; k < d.N; k++)
        d(k) = b(LOW * d.N + k);
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vupkhsb(const PpuInst* inst, PpuContext* ctx) { unpack<i8, i16, 0>(inst, ctx); }
static void ppu_simd_vupkhsh(const PpuInst* inst, PpuContext* ctx) { unpack<i16, i32, 0>(inst, ctx); }
static void ppu_simd_vupklsb(const PpuInst* inst, PpuContext* ctx) { unpack<i8, i16, 1>(inst, ctx); }
static void ppu_simd_vupklsh(const PpuInst* inst, PpuContext* ctx) { unpack<i16, i32, 1>(inst, ctx); }

// 1:5:5:5 pixels to 32 bits: the first bit sign-extended to a byte, then each
// five-bit field zero-extended to a byte.
template <u32 LOW>
static inline void unpack_pixel(const PpuInst* inst, PpuContext* ctx)
{
    VU16 b = ppu_simd_get<u16>(ctx, VB);
    VU32 d;
    for (u32 k = 0; k < 4; k++) {
        u32 h = b(LOW * 4 + k);
        // The fields land in the low five bits of their bytes and are not scaled back up, so
        // packing and unpacking is no round trip: 0xFE08, packed from 0x01FF8040, expands to
        // 0xFF1F1008.
        d(k) = (h & 0x8000 ? 0xFF000000u : 0) | ((h >> 10) & 0x1F) << 16 | ((h >> 5) & 0x1F) << 8 | (h & 0x1F);
    }
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vupkhpx(const PpuInst* inst, PpuContext* ctx) { unpack_pixel<0>(inst, ctx); }
static void ppu_simd_vupklpx(const PpuInst* inst, PpuContext* ctx) { unpack_pixel<1>(inst, ctx); }

// Single-precision arithmetic in the host's IEEE arithmetic.

// A x C + B rounded once: the product is exact in double, the sum is formed
// with round-to-odd so that the final rounding to single is the only one.
static inline float fused_multiply_add(float a, float c, float b)
{
    // Two 24-bit significands give at most 48 bits, which fit the 53 of a double, and the exponent
    // range is ample as well.
    double p = (double)a * (double)c;
    double s = p + (double)b;
    // An infinity or NaN is already the final answer; the error terms below would turn into NaN
    // for it.
    if (std::isfinite(s)) {
        // bv is the part of b that reached s, and the next line recovers exactly what the addition
        // rounded away. This depends on strict IEEE evaluation: a compiler allowed to reorder
        // floating-point terms would reduce err to zero.
        double bv = s - p;
        double err = (p - (s - bv)) + ((double)b - bv);
        // If the sum was inexact and its last bit is even, the neighbour on the side of the error
        // is taken, which is odd. For a = c = 1 + 2^-12 and b = 2^-60, s lies exactly halfway
        // between two floats and would round down to even, though the true sum is just above; the
        // odd last bit makes it round up.
        if (err != 0 && !(bit_cast<u64>(s) & 1))
            s = std::nextafter(s, err > 0 ? INFINITY : -INFINITY);
    }
    return (float)s;
}

static void ppu_simd_vaddfp(const PpuInst* inst, PpuContext* ctx) { binary<float>(inst, ctx, [](float a, float b) { return a + b; }); }
static void ppu_simd_vsubfp(const PpuInst* inst, PpuContext* ctx) { binary<float>(inst, ctx, [](float a, float b) { return a - b; }); }

static void ppu_simd_vmaddfp(const PpuInst* inst, PpuContext* ctx)
{
    VF32 a = ppu_simd_get<float>(ctx, VA), b = ppu_simd_get<float>(ctx, VB), c = ppu_simd_get<float>(ctx, VC), d;
    // The argument order is A, C, B: the register in the VC field is the second factor and the one
    // in VB is the addend.
    for (u32 i = 0; i < 4; i++)
        d.Lane[i] = fused_multiply_add(a.Lane[i], c.Lane[i], b.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vnmsubfp(const PpuInst* inst, PpuContext* ctx)
{
    VF32 a = ppu_simd_get<float>(ctx, VA), b = ppu_simd_get<float>(ctx, VB), c = ppu_simd_get<float>(ctx, VC), d;
    // Computes -(A x C - B) with one rounding, since changing a sign is exact. It is not quite B -
    // A x C: for A = 2, C = 3 and B = 6 the inner result is +0 and the negation makes it -0.
    for (u32 i = 0; i < 4; i++)
        d.Lane[i] = -fused_multiply_add(a.Lane[i], c.Lane[i], -b.Lane[i]);
    ppu_simd_put(ctx, VD, d);
}

// A NaN operand is the result, A's first, made quiet; +0 is above -0.
static inline float nan_operand(float a, float b)
{
    // The caller must have found a NaN in at least one operand, as B is taken unseen when A is a
    // number. Working on the bits keeps sign and payload and sets just the top fraction bit, which
    // marks a NaN as quiet: 0x7F800001 becomes 0x7FC00001.
    return bit_cast<float>(bit_cast<u32>(std::isnan(a) ? a : b) | 0x00400000);
}

static void ppu_simd_vmaxfp(const PpuInst* inst, PpuContext* ctx)
{
    binary<float>(inst, ctx, [](float a, float b) {
        // NaNs are handled first because each later comparison would be false for them and the
        // last line would then return b, even where the NaN is in a.
        if (std::isnan(a) || std::isnan(b))
            return nan_operand(a, b);
        // Equal operands have the same bits except for zeros of opposite sign. The AND leaves
        // equal bits alone and turns 0x00000000 with 0x80000000 into +0, the larger zero.
        if (a == b)
            return bit_cast<float>(bit_cast<u32>(a) & bit_cast<u32>(b));
        return a > b ? a : b;
    });
}

static void ppu_simd_vminfp(const PpuInst* inst, PpuContext* ctx)
{
    binary<float>(inst, ctx, [](float a, float b) {
        if (std::isnan(a) || std::isnan(b))
            return nan_operand(a, b);
        // The mirror of the vmaxfp case: an OR keeps the sign bit if either zero has it, so the
        // minimum of +0 and -0 is -0.
        if (a == b)
            return bit_cast<float>(bit_cast<u32>(a) | bit_cast<u32>(b));
        return a < b ? a : b;
    });
}

// The instruction asks for an estimate, and the host's full division serves as one. A zero gives
// an infinity of the same sign.
static void ppu_simd_vrefp(const PpuInst* inst, PpuContext* ctx) { unary<float>(inst, ctx, [](float b) { return 1.0f / b; }); }
static void ppu_simd_vrsqrtefp(const PpuInst* inst, PpuContext* ctx)
{
    // Rounds twice, at the root and at the quotient, which an estimate allows. Negative inputs
    // give NaN, and -0 gives negative infinity because its root is -0.
    unary<float>(inst, ctx, [](float b) { return 1.0f / std::sqrt(b); });
}
static void ppu_simd_vexptefp(const PpuInst* inst, PpuContext* ctx)
{
    // Evaluated in double and then narrowed, so a result beyond single range becomes infinity in
    // the cast: an input of 200 does, while 3 gives 8.
    unary<float>(inst, ctx, [](float b) { return (float)std::exp2((double)b); });
}
static void ppu_simd_vlogefp(const PpuInst* inst, PpuContext* ctx)
{
    // Zero gives negative infinity and a negative number gives NaN, both kept by the narrowing.
    unary<float>(inst, ctx, [](float b) { return (float)std::log2((double)b); });
}

// Round to an integral value without touching the host rounding mode: truncf,
// floorf and ceilf do not depend on it, and ties to even is built on truncf.
static inline float round_nearest_even(float b)
{
    float t = std::trunc(b);
    float rest = std::fabs(b - t); // exact
    // The second test sends an exact half to the even neighbour: 2.5 truncates to 2 and stays, 3.5
    // truncates to 3 and moves to 4, and -1.5 goes to -2. For an infinity or NaN, rest is NaN and
    // both tests fail, so t is returned as it is. Small negative values keep their sign as -0.
    if (rest > 0.5f || (rest == 0.5f && std::fmod(t, 2.0f) != 0))
        t += std::copysign(1.0f, b);
    return t;
}

static void ppu_simd_vrfin(const PpuInst* inst, PpuContext* ctx) { unary<float>(inst, ctx, round_nearest_even); }
static void ppu_simd_vrfiz(const PpuInst* inst, PpuContext* ctx) { unary<float>(inst, ctx, [](float b) { return std::trunc(b); }); }
static void ppu_simd_vrfip(const PpuInst* inst, PpuContext* ctx) { unary<float>(inst, ctx, [](float b) { return std::ceil(b); }); }
static void ppu_simd_vrfim(const PpuInst* inst, PpuContext* ctx) { unary<float>(inst, ctx, [](float b) { return std::floor(b); }); }

// Fixed-point conversions with the scale 2^UIMM (byte 2). Integer to float is
// exact in double and rounded once; float times the scale is exact in double and
// the truncation is the conversion's own.
static void ppu_simd_vcfux(const PpuInst* inst, PpuContext* ctx)
{
    // The exponent is negative because the integer has UIMM fraction bits: 256 with UIMM 8 becomes
    // 1.0. VA is the immediate, so no register is read for it.
    const double scale = std::ldexp(1.0, -(int)VA);
    VU32 b = ppu_simd_get<u32>(ctx, VB);
    VF32 d;
    for (u32 i = 0; i < 4; i++)
        d.Lane[i] = (float)((double)b.Lane[i] * scale);
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vcfsx(const PpuInst* inst, PpuContext* ctx)
{
    const double scale = std::ldexp(1.0, -(int)VA);
    // Reading signed lanes is what separates this from vcfux: 0xFFFFFFFF with UIMM 0 converts to
    // -1.0, not to 4294967296.0.
    VI32 b = ppu_simd_get<i32>(ctx, VB);
    VF32 d;
    for (u32 i = 0; i < 4; i++)
        d.Lane[i] = (float)((double)b.Lane[i] * scale);
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vctuxs(const PpuInst* inst, PpuContext* ctx)
{
    // Here the scale multiplies, so the result keeps UIMM fraction bits: 3.75 with UIMM 1 becomes
    // 7.5 and is cut to 7.
    const double scale = std::ldexp(1.0, (int)VA);
    VF32 b = ppu_simd_get<float>(ctx, VB);
    VU32 d;
    for (u32 i = 0; i < 4; i++) {
        // Truncating before the range test means that -0.5 becomes -0, which is not below zero,
        // and so yields 0 without saturation.
        double x = std::trunc((double)b.Lane[i] * scale);
        // A NaN gives 0 and leaves the saturation bit alone. In the other branch, values out of
        // range are replaced by 2^32 or -1, the nearest integers outside u32, so that sat clamps
        // and records them while the cast to i64 is never given a double it cannot hold.
        if (std::isnan(x))
            d.Lane[i] = 0;
        else
            d.Lane[i] = sat<u32>(ctx, x >= 0x1p32 ? (i64)1 << 32 : x < 0 ? -1 : (i64)x);
    }
    ppu_simd_put(ctx, VD, d);
}

static void ppu_simd_vctsxs(const PpuInst* inst, PpuContext* ctx)
{
    const double scale = std::ldexp(1.0, (int)VA);
    VF32 b = ppu_simd_get<float>(ctx, VB);
    VI32 d;
    for (u32 i = 0; i < 4; i++) {
        double x = std::trunc((double)b.Lane[i] * scale);
        if (std::isnan(x))
            d.Lane[i] = 0;
        else
            d.Lane[i] = sat<i32>(ctx, x >= 0x1p31 ? (i64)1 << 31 : x < -0x1p31 ? -((i64)1 << 31) - 1 : (i64)x);
    }
    ppu_simd_put(ctx, VD, d);
}

// Compares: all ones where the relation holds. The record forms (Rc in byte 4)
// set CR field 6 to 8 when every element holds, 2 when none does.

static inline void set_cr6(PpuContext* ctx, u32 field)
{
    // Field 6 occupies bits 4 to 7 of the host value, as field 0 is the topmost four bits. The
    // other seven fields are preserved.
    ctx->cr = (ctx->cr & ~0xF0u) | (field << 4);
}

template <typename T, typename F>
static inline void compare(const PpuInst* inst, PpuContext* ctx, F relation)
{
    PpuLanes<T> a = ppu_simd_get<T>(ctx, VA), b = ppu_simd_get<T>(ctx, VB);
    // M is the unsigned type of T's width, so the masks have as many lanes as the operands and
    // line up with them. For float this is u32, since an all-ones mask has to be stored as bits
    // and not as a number.
    typedef typename std::conditional<sizeof(T) == 1, u8, typename std::conditional<sizeof(T) == 2, u16, u32>::type>::type M;
    PpuLanes<M> d;
    // Both flags are needed because a mixed result is neither: it records 0, which a branch can
    // tell from 8 and 2.
    bool all = true, none = true;
    for (u32 i = 0; i < d.N; i++) {
        bool r = relation(a.Lane[i], b.Lane[i]);
        d.Lane[i] = r ? (M)~(M)0 : 0;
        all = all && r;
        none = none && !r;
    }
    ppu_simd_put(ctx, VD, d);
    // VC is the record flag here, not a register. Without it cr keeps its former value.
    if (VC)
        set_cr6(ctx, all ? 0x8 : none ? 0x2 : 0);
}

// For float lanes this is numeric equality, not equality of bits: +0 equals -0, and a NaN does not
// equal itself.
template <typename T> static inline bool eq(T a, T b) { return a == b; }
template <typename T> static inline bool gt(T a, T b) { return a > b; }

static void ppu_simd_vcmpequb(const PpuInst* inst, PpuContext* ctx) { compare<u8>(inst, ctx, eq<u8>); }
static void ppu_simd_vcmpequh(const PpuInst* inst, PpuContext* ctx) { compare<u16>(inst, ctx, eq<u16>); }
static void ppu_simd_vcmpequw(const PpuInst* inst, PpuContext* ctx) { compare<u32>(inst, ctx, eq<u32>); }
static void ppu_simd_vcmpgtsb(const PpuInst* inst, PpuContext* ctx) { compare<i8>(inst, ctx, gt<i8>); }
static void ppu_simd_vcmpgtsh(const PpuInst* inst, PpuContext* ctx) { compare<i16>(inst, ctx, gt<i16>); }
static void ppu_simd_vcmpgtsw(const PpuInst* inst, PpuContext* ctx) { compare<i32>(inst, ctx, gt<i32>); }
static void ppu_simd_vcmpgtub(const PpuInst* inst, PpuContext* ctx) { compare<u8>(inst, ctx, gt<u8>); }
static void ppu_simd_vcmpgtuh(const PpuInst* inst, PpuContext* ctx) { compare<u16>(inst, ctx, gt<u16>); }
static void ppu_simd_vcmpgtuw(const PpuInst* inst, PpuContext* ctx) { compare<u32>(inst, ctx, gt<u32>); }
static void ppu_simd_vcmpeqfp(const PpuInst* inst, PpuContext* ctx) { compare<float>(inst, ctx, eq<float>); }
static void ppu_simd_vcmpgtfp(const PpuInst* inst, PpuContext* ctx) { compare<float>(inst, ctx, gt<float>); }
// The relation is written directly, as the negation of b > a would hold for a NaN, where the mask
// must be zero.
static void ppu_simd_vcmpgefp(const PpuInst* inst, PpuContext* ctx)
{
    compare<float>(inst, ctx, [](float a, float b) { return a >= b; });
}

// Bounds: bit 31 when A <= B fails, bit 30 when A >= -B fails (both for a NaN).
static void ppu_simd_vcmpbfp(const PpuInst* inst, PpuContext* ctx)
{
    VF32 a = ppu_simd_get<float>(ctx, VA), b = ppu_simd_get<float>(ctx, VB);
    VU32 d;
    bool in_bounds = true;
    for (u32 i = 0; i < 4; i++) {
        // The tests ask whether a bound holds, so a NaN fails both and gives 0xC0000000. With B =
        // 2, A = 3 gives 0x80000000 and A = -3 gives 0x40000000. A negative B leaves no number in
        // bounds: for B = -1, A = 0 fails both.
        d.Lane[i] = (a.Lane[i] <= b.Lane[i] ? 0 : 0x80000000u) | (a.Lane[i] >= -b.Lane[i] ? 0 : 0x40000000u);
        in_bounds = in_bounds && d.Lane[i] == 0;
    }
    ppu_simd_put(ctx, VD, d);
    // Unlike in the other compares, a zero lane is the good case here, so 2 means that the four
    // elements are all in bounds, and 8 is not produced.
    if (VC)
        set_cr6(ctx, in_bounds ? 0x2 : 0);
}

// Pairs each opcode with its executor. The order carries no meaning, since build_table stores by
// opcode; if an opcode were listed twice, the later entry would win. A new executor takes effect
// once it has an entry here.
static constexpr PpuSimdEntry s_executors[] = {
    {PPU_SIMD_VMHADDSHS, ppu_simd_vmhaddshs}, {PPU_SIMD_VMHRADDSHS, ppu_simd_vmhraddshs},
    {PPU_SIMD_VMLADDUHM, ppu_simd_vmladduhm}, {PPU_SIMD_VMSUMUBM, ppu_simd_vmsumubm},
    {PPU_SIMD_VMSUMMBM, ppu_simd_vmsummbm},   {PPU_SIMD_VMSUMUHM, ppu_simd_vmsumuhm},
    {PPU_SIMD_VMSUMUHS, ppu_simd_vmsumuhs},   {PPU_SIMD_VMSUMSHM, ppu_simd_vmsumshm},
    {PPU_SIMD_VMSUMSHS, ppu_simd_vmsumshs},   {PPU_SIMD_VSEL, ppu_simd_vsel},
    {PPU_SIMD_VPERM, ppu_simd_vperm},         {PPU_SIMD_VSLDOI, ppu_simd_vsldoi},
    {PPU_SIMD_VMADDFP, ppu_simd_vmaddfp},     {PPU_SIMD_VNMSUBFP, ppu_simd_vnmsubfp},
    {PPU_SIMD_VADDUBM, ppu_simd_vaddubm},     {PPU_SIMD_VADDUHM, ppu_simd_vadduhm},
    {PPU_SIMD_VADDUWM, ppu_simd_vadduwm},     {PPU_SIMD_VADDCUW, ppu_simd_vaddcuw},
    {PPU_SIMD_VADDUBS, ppu_simd_vaddubs},     {PPU_SIMD_VADDUHS, ppu_simd_vadduhs},
    {PPU_SIMD_VADDUWS, ppu_simd_vadduws},     {PPU_SIMD_VADDSBS, ppu_simd_vaddsbs},
    {PPU_SIMD_VADDSHS, ppu_simd_vaddshs},     {PPU_SIMD_VADDSWS, ppu_simd_vaddsws},
    {PPU_SIMD_VSUBUBM, ppu_simd_vsububm},     {PPU_SIMD_VSUBUHM, ppu_simd_vsubuhm},
    {PPU_SIMD_VSUBUWM, ppu_simd_vsubuwm},     {PPU_SIMD_VSUBCUW, ppu_simd_vsubcuw},
    {PPU_SIMD_VSUBUBS, ppu_simd_vsububs},     {PPU_SIMD_VSUBUHS, ppu_simd_vsubuhs},
    {PPU_SIMD_VSUBUWS, ppu_simd_vsubuws},     {PPU_SIMD_VSUBSBS, ppu_simd_vsubsbs},
    {PPU_SIMD_VSUBSHS, ppu_simd_vsubshs},     {PPU_SIMD_VSUBSWS, ppu_simd_vsubsws},
    {PPU_SIMD_VMAXUB, ppu_simd_vmaxub},       {PPU_SIMD_VMAXUH, ppu_simd_vmaxuh},
    {PPU_SIMD_VMAXUW, ppu_simd_vmaxuw},       {PPU_SIMD_VMAXSB, ppu_simd_vmaxsb},
    {PPU_SIMD_VMAXSH, ppu_simd_vmaxsh},       {PPU_SIMD_VMAXSW, ppu_simd_vmaxsw},
    {PPU_SIMD_VMINUB, ppu_simd_vminub},       {PPU_SIMD_VMINUH, ppu_simd_vminuh},
    {PPU_SIMD_VMINUW, ppu_simd_vminuw},       {PPU_SIMD_VMINSB, ppu_simd_vminsb},
    {PPU_SIMD_VMINSH, ppu_simd_vminsh},       {PPU_SIMD_VMINSW, ppu_simd_vminsw},
    {PPU_SIMD_VAVGUB, ppu_simd_vavgub},       {PPU_SIMD_VAVGUH, ppu_simd_vavguh},
    {PPU_SIMD_VAVGUW, ppu_simd_vavguw},       {PPU_SIMD_VAVGSB, ppu_simd_vavgsb},
    {PPU_SIMD_VAVGSH, ppu_simd_vavgsh},       {PPU_SIMD_VAVGSW, ppu_simd_vavgsw},
    {PPU_SIMD_VRLB, ppu_simd_vrlb},           {PPU_SIMD_VRLH, ppu_simd_vrlh},
    {PPU_SIMD_VRLW, ppu_simd_vrlw},           {PPU_SIMD_VSLB, ppu_simd_vslb},
    {PPU_SIMD_VSLH, ppu_simd_vslh},           {PPU_SIMD_VSLW, ppu_simd_vslw},
    {PPU_SIMD_VSL, ppu_simd_vsl},             {PPU_SIMD_VSRB, ppu_simd_vsrb},
    {PPU_SIMD_VSRH, ppu_simd_vsrh},           {PPU_SIMD_VSRW, ppu_simd_vsrw},
    {PPU_SIMD_VSR, ppu_simd_vsr},             {PPU_SIMD_VSRAB, ppu_simd_vsrab},
    {PPU_SIMD_VSRAH, ppu_simd_vsrah},         {PPU_SIMD_VSRAW, ppu_simd_vsraw},
    {PPU_SIMD_VAND, ppu_simd_vand},           {PPU_SIMD_VANDC, ppu_simd_vandc},
    {PPU_SIMD_VOR, ppu_simd_vor},             {PPU_SIMD_VNOR, ppu_simd_vnor},
    {PPU_SIMD_MFVSCR, ppu_simd_mfvscr},       {PPU_SIMD_MTVSCR, ppu_simd_mtvscr},
    {PPU_SIMD_VMULOUB, ppu_simd_vmuloub},     {PPU_SIMD_VMULOUH, ppu_simd_vmulouh},
    {PPU_SIMD_VMULOSB, ppu_simd_vmulosb},     {PPU_SIMD_VMULOSH, ppu_simd_vmulosh},
    {PPU_SIMD_VMULEUB, ppu_simd_vmuleub},     {PPU_SIMD_VMULEUH, ppu_simd_vmuleuh},
    {PPU_SIMD_VMULESB, ppu_simd_vmulesb},     {PPU_SIMD_VMULESH, ppu_simd_vmulesh},
    {PPU_SIMD_VSUM4UBS, ppu_simd_vsum4ubs},   {PPU_SIMD_VSUM4SBS, ppu_simd_vsum4sbs},
    {PPU_SIMD_VSUM4SHS, ppu_simd_vsum4shs},   {PPU_SIMD_VSUM2SWS, ppu_simd_vsum2sws},
    {PPU_SIMD_VSUMSWS, ppu_simd_vsumsws},     {PPU_SIMD_VADDFP, ppu_simd_vaddfp},
    {PPU_SIMD_VSUBFP, ppu_simd_vsubfp},       {PPU_SIMD_VREFP, ppu_simd_vrefp},
    {PPU_SIMD_VRSQRTEFP, ppu_simd_vrsqrtefp}, {PPU_SIMD_VEXPTEFP, ppu_simd_vexptefp},
    {PPU_SIMD_VLOGEFP, ppu_simd_vlogefp},     {PPU_SIMD_VRFIN, ppu_simd_vrfin},
    {PPU_SIMD_VRFIZ, ppu_simd_vrfiz},         {PPU_SIMD_VRFIP, ppu_simd_vrfip},
    {PPU_SIMD_VRFIM, ppu_simd_vrfim},         {PPU_SIMD_VCFUX, ppu_simd_vcfux},
    {PPU_SIMD_VCFSX, ppu_simd_vcfsx},         {PPU_SIMD_VCTUXS, ppu_simd_vctuxs},
    {PPU_SIMD_VCTSXS, ppu_simd_vctsxs},       {PPU_SIMD_VMAXFP, ppu_simd_vmaxfp},
    {PPU_SIMD_VMINFP, ppu_simd_vminfp},       {PPU_SIMD_VMRGHB, ppu_simd_vmrghb},
    {PPU_SIMD_VMRGHH, ppu_simd_vmrghh},       {PPU_SIMD_VMRGHW, ppu_simd_vmrghw},
    {PPU_SIMD_VMRGLB, ppu_simd_vmrglb},       {PPU_SIMD_VMRGLH, ppu_simd_vmrglh},
    {PPU_SIMD_VMRGLW, ppu_simd_vmrglw},       {PPU_SIMD_VSPLTB, ppu_simd_vspltb},
    {PPU_SIMD_VSPLTH, ppu_simd_vsplth},       {PPU_SIMD_VSPLTW, ppu_simd_vspltw},
    {PPU_SIMD_VSPLTISB, ppu_simd_vspltisb},   {PPU_SIMD_VSPLTISH, ppu_simd_vspltish},
    {PPU_SIMD_VSPLTISW, ppu_simd_vspltisw},   {PPU_SIMD_VSLO, ppu_simd_vslo},
    {PPU_SIMD_VSRO, ppu_simd_vsro},           {PPU_SIMD_VPKUHUM, ppu_simd_vpkuhum},
    {PPU_SIMD_VPKUWUM, ppu_simd_vpkuwum},     {PPU_SIMD_VPKUHUS, ppu_simd_vpkuhus},
    {PPU_SIMD_VPKUWUS, ppu_simd_vpkuwus},     {PPU_SIMD_VPKSHUS, ppu_simd_vpkshus},
    {PPU_SIMD_VPKSWUS, ppu_simd_vpkswus},     {PPU_SIMD_VPKSHSS, ppu_simd_vpkshss},
    {PPU_SIMD_VPKSWSS, ppu_simd_vpkswss},     {PPU_SIMD_VUPKHSB, ppu_simd_vupkhsb},
    {PPU_SIMD_VUPKHSH, ppu_simd_vupkhsh},     {PPU_SIMD_VUPKLSB, ppu_simd_vupklsb},
    {PPU_SIMD_VUPKLSH, ppu_simd_vupklsh},     {PPU_SIMD_VPKPX, ppu_simd_vpkpx},
    {PPU_SIMD_VUPKHPX, ppu_simd_vupkhpx},     {PPU_SIMD_VUPKLPX, ppu_simd_vupklpx},
    {PPU_SIMD_VXOR, ppu_simd_vxor},           {PPU_SIMD_DSTST, ppu_simd_nop},
    {PPU_SIMD_VCMPBFP, ppu_simd_vcmpbfp},     {PPU_SIMD_VCMPEQFP, ppu_simd_vcmpeqfp},
    {PPU_SIMD_VCMPEQUB, ppu_simd_vcmpequb},   {PPU_SIMD_VCMPEQUH, ppu_simd_vcmpequh},
    {PPU_SIMD_VCMPEQUW, ppu_simd_vcmpequw},   {PPU_SIMD_VCMPGEFP, ppu_simd_vcmpgefp},
    {PPU_SIMD_VCMPGTFP, ppu_simd_vcmpgtfp},   {PPU_SIMD_VCMPGTSB, ppu_simd_vcmpgtsb},
    {PPU_SIMD_VCMPGTSH, ppu_simd_vcmpgtsh},   {PPU_SIMD_VCMPGTSW, ppu_simd_vcmpgtsw},
    {PPU_SIMD_VCMPGTUB, ppu_simd_vcmpgtub},   {PPU_SIMD_VCMPGTUH, ppu_simd_vcmpgtuh},
    {PPU_SIMD_VCMPGTUW, ppu_simd_vcmpgtuw},
};

// Fills first and then overwrites, so the order of the loops matters. The memory executors go in
// last and would replace an entry above that used the same opcode.
static constexpr PpuExecutorTable build_table()
{
    PpuExecutorTable t = {};
    // The step function calls through the table without testing for null, so each slot needs a
    // function before the real entries are placed.
    for (u32 i = 0; i < 256; i++)
        t.Fn[i] = ppu_simd_exec_invalid;
    for (const PpuSimdEntry& e : s_executors)
        t.Fn[e.Op] = e.Fn;
    for (const PpuSimdEntry& e : ppu_simd_mem_executors)
        t.Fn[e.Op] = e.Fn;
    return t;
}

// Evaluated during compilation, so the table is complete before any start-up code runs and needs
// no initialisation call. Both entry lists must therefore be constant expressions.
constexpr PpuExecutorTable ppu_simd_exec_table = build_table();

void ppu_simd_exec_step(const PpuInst* inst, PpuContext* ctx)
{
    // Stored before the call, so an executor that wrote nia itself would have the last word.
    // Instructions are four bytes long; cia is left for the caller to advance.
    ctx->nia = ctx->cia + 4;
    ppu_simd_exec_table[inst->F5[0]](inst, ctx);
}
