// Writing RSX vertex and fragment program words field by field, for the tests.
#pragma once
#include <cstring>
#include <initializer_list>
#include <vector>
#include "types.h"

// Four swizzle selectors from text such as "xyzw" or "x" (replicated).
inline void rsx_selectors(const char* text, u32 sel[4])
{
    // The text has to be one letter or four: a single letter is read for every component,
    // otherwise text[i] is taken directly. Anything but x, y or z selects component 3.
    size_t n = strlen(text);
    for (size_t i = 0; i < 4; i++) {
        char c = text[n == 1 ? 0 : i];
        sel[i] = c == 'x' ? 0 : c == 'y' ? 1 : c == 'z' ? 2 : 3;
    }
}

// --- Vertex program slots ---

// A source field: type 1 temporary, 2 input, 3 constant.
inline u32 vp_src(u32 type, u32 temp = 0, const char* swz = "xyzw", bool negate = false)
{
    // Bits 0-1 hold the type, 2-7 the register and 8-15 the swizzle with x in the highest pair;
    // bit 16 negates. vp_in() gives 2 | 0x1B00 = 0x1B02.
    u32 s[4];
    rsx_selectors(swz, s);
    return type | temp << 2 | s[3] << 8 | s[2] << 10 | s[1] << 12 | s[0] << 14 | (u32)negate << 16;
}
inline u32 vp_temp(u32 n, const char* swz = "xyzw", bool negate = false) { return vp_src(1, n, swz, negate); }
// Input and constant fields leave the register number at 0, because the slot holds it once, set by
// input() or constant().
inline u32 vp_in(const char* swz = "xyzw", bool negate = false) { return vp_src(2, 0, swz, negate); }
inline u32 vp_const(const char* swz = "xyzw", bool negate = false) { return vp_src(3, 0, swz, negate); }

// Setters OR into zeroed words and return the slot for chaining. Apart from dst(), none clears its
// field first, so a second call with another value merges the two.
struct VpSlot
{
    u32 d[4] = {0, 0, 0, 0};

    VpSlot& vec(u32 op) { d[1] |= op << 22; return *this; }
    VpSlot& sca(u32 op) { d[1] |= op << 27; return *this; }
    VpSlot& dst(u32 temp) { d[0] = (d[0] & ~(63u << 15)) | temp << 15; return *this; }
    VpSlot& out(u32 o) { d[0] |= 1u << 30; d[3] |= o << 2; return *this; }
    // Write masks from text such as "xy".
    VpSlot& mask(const char* m) { d[3] |= mask_bits(m, 16); return *this; }
    VpSlot& sdst(u32 temp, const char* m) { d[3] |= temp << 7 | mask_bits(m, 20); return *this; }
    // The 17-bit field lies elsewhere for each n, and two of the three straddle words: source 0
    // puts 9 bits in d[2] and 8 in d[1], source 1 fits in d[2] bits 6-22, source 2 puts 11 bits in
    // d[3] and 6 in d[2].
    VpSlot& src(int n, u32 f)
    {
        if (n == 0) {
            d[2] |= (f & 0x1FF) << 23;
            d[1] |= f >> 9;
        } else if (n == 1) {
            d[2] |= f << 6;
        } else {
            d[3] |= (f & 0x7FF) << 21;
            d[2] |= f >> 11;
        }
        return *this;
    }
    VpSlot& input(u32 i) { d[1] |= i << 8; return *this; }
    VpSlot& constant(u32 k) { d[1] |= k << 12; return *this; }
    VpSlot& relative() { d[3] |= 2; return *this; }
    VpSlot& abs(int n) { d[0] |= 1u << (21 + n); return *this; }
    VpSlot& sat() { d[0] |= 1u << 26; return *this; }
    VpSlot& cond_swizzle(const char* swz)
    {
        u32 s[4];
        rsx_selectors(swz, s);
        d[0] |= s[3] << 2 | s[2] << 4 | s[1] << 6 | s[0] << 8;
        return *this;
    }
    // Writes only where the condition register compares with 0 as code says.
    VpSlot& cond(u32 code, const char* swz) { d[0] |= 1u << 13 | code << 10; return cond_swizzle(swz); }
    // The target travels in source 2's place: 10 << 8 puts its low three bits (2) at d[3] bit 29
    // and the rest (1) in d[2] bits 0-5. A target of 512 or more would run into source 1. Unlike
    // cond(), this leaves bit 13 clear.
    VpSlot& branch(u32 code, const char* swz, u32 target)
    {
        d[0] |= code << 10;
        cond_swizzle(swz);
        return sca(9).src(2, target << 8);
    }
    VpSlot& last() { d[3] |= 1; return *this; }

    // x_bit is the position of x, and y, z and w go downwards from it, so "xy" with 16 sets bits
    // 16 and 15.
    static u32 mask_bits(const char* m, u32 x_bit)
    {
        u32 r = 0;
        for (const char* c = m; *c; c++)
            r |= 1u << (x_bit - (*c == 'x' ? 0 : *c == 'y' ? 1 : *c == 'z' ? 2 : 3));
        return r;
    }
};

// --- Fragment program blocks ---

// A source field: type 0 temporary, 1 input, 2 constant.
inline u32 fp_src(u32 type, u32 temp = 0, const char* swz = "xyzw", bool negate = false, bool half = false)
{
    // Here x takes the lowest swizzle pair, the opposite of vp_src, so "xyzw" gives 0x1C800 and
    // the two kinds of field can't be exchanged.
    u32 s[4];
    rsx_selectors(swz, s);
    return type | temp << 2 | (u32)half << 8 | s[0] << 9 | s[1] << 11 | s[2] << 13 | s[3] << 15 | (u32)negate << 17;
}
inline u32 fp_temp(u32 n, const char* swz = "xyzw", bool negate = false) { return fp_src(0, n, swz, negate); }
inline u32 fp_half(u32 n, const char* swz = "xyzw") { return fp_src(0, n, swz, false, true); }
inline u32 fp_in(const char* swz = "xyzw", bool negate = false) { return fp_src(1, 0, swz, negate); }
inline u32 fp_const(const char* swz = "xyzw", bool negate = false) { return fp_src(2, 0, swz, negate); }

struct FpInst
{
    u32 w[4] = {0, 7u << 18 | 0u << 21, 0, 0};   // executes always, condition swizzle .xxxx

    explicit FpInst(u32 opcode) { w[0] |= opcode << 24 | 0xFu << 9; }
    FpInst& dst(u32 reg) { w[0] = (w[0] & ~(63u << 1)) | reg << 1; return *this; }
    FpInst& half_dst(u32 reg) { dst(reg); w[0] |= 1u << 7; return *this; }
    FpInst& mask(const char* m)
    {
        w[0] &= ~(0xFu << 9);
        for (const char* c = m; *c; c++)
            w[0] |= 1u << (9 + (*c == 'x' ? 0 : *c == 'y' ? 1 : *c == 'z' ? 2 : 3));
        return *this;
    }
    FpInst& src(int n, u32 f) { w[1 + n] |= f; return *this; }
    FpInst& input(u32 i) { w[0] |= i << 13; return *this; }
    FpInst& unit(u32 u) { w[0] |= u << 17; return *this; }
    FpInst& precision(u32 p) { w[0] |= p << 22; return *this; }
    FpInst& src_precision(u32 p) { w[2] |= p << 19; return *this; }
    FpInst& scale(u32 s) { w[2] |= s << 28; return *this; }
    // Source 0 has its flag at bit 29 since w[1] bits 18-28 hold the condition and its swizzle.
    FpInst& abs(int n) { w[1 + n] |= 1u << (n == 0 ? 29 : 18); return *this; }
    FpInst& sat() { w[0] |= 1u << 31; return *this; }
    FpInst& set_cc() { w[0] |= 1u << 8; return *this; }
    // Execute mask: bit 0 greater, 1 equal, 2 less (the Direct3D comparison code).
    FpInst& cond(u32 e, const char* swz)
    {
        u32 s[4];
        rsx_selectors(swz, s);
        // The default always-execute bits must go first, or the OR would leave all three set. The
        // bits of e land in reverse order: e = 3, greater or equal, sets bits 20 and 19.
        w[1] &= ~(0x7FFu << 18);
        w[1] |= (e & 1) << 20 | (e >> 1 & 1) << 19 | (e >> 2 & 1) << 18;
        w[1] |= s[0] << 21 | s[1] << 23 | s[2] << 25 | s[3] << 27;
        return *this;
    }
    FpInst& last() { w[0] |= 1; return *this; }
};

// Blocks as they lie in guest memory: each word as big-endian halves, swapped.
inline void fp_put_word(std::vector<u8>& out, u32 v)
{
    // 0x11223344 is stored as 33 44 11 22.
    u8 b[4] = {(u8)(v >> 8), (u8)v, (u8)(v >> 24), (u8)(v >> 16)};
    out.insert(out.end(), b, b + 4);
}

inline void fp_put(std::vector<u8>& out, const FpInst& in)
{
    for (u32 v : in.w)
        fp_put_word(out, v);
}

// Takes 16 bytes, as one instruction does, with the float's bits kept: 1.0f is 0x3F800000 and
// lands as 00 00 3F 80.
inline void fp_put_constant(std::vector<u8>& out, float x, float y, float z, float w)
{
    for (float f : {x, y, z, w}) {
        u32 v;
        memcpy(&v, &f, 4);
        fp_put_word(out, v);
    }
}
