// SPU instruction words for the tests' hand-made programs, by the first
// decoder-table index of the instruction (its opcode in the top of 11 bits).
#pragma once
#include "types.h"

inline u32 rr(u32 first, u32 t, u32 a, u32 b) { return first << 21 | b << 14 | a << 7 | t; }
inline u32 ri7(u32 first, u32 t, u32 a, u32 i7) { return rr(first, t, a, i7 & 0x7F); }
inline u32 ri8(u32 first, u32 t, u32 a, u32 i8) { return (first >> 1) << 22 | (i8 & 0xFF) << 14 | a << 7 | t; }
inline u32 ri10(u32 first, u32 t, u32 a, i32 i10) { return (first >> 3) << 24 | ((u32)i10 & 0x3FF) << 14 | a << 7 | t; }
inline u32 ri16(u32 first, u32 t, i32 i16) { return (first >> 2) << 23 | ((u32)i16 & 0xFFFF) << 7 | t; }
inline u32 ri18(u32 first, u32 t, u32 i18) { return (first >> 4) << 25 | (i18 & 0x3FFFF) << 7 | t; }

enum : u32
{
    OP_ADDX = 0x340, OP_BIHNZ = 0x12B, OP_CFLTS = 0x3B0, OP_CSFLT = 0x3B4, OP_SUMB = 0x253, OP_CNTB = 0x2B4,
    OP_DFTSV = 0x3BF, OP_SHL = 0x05B, OP_ROTMA = 0x05A, OP_FREST = 0x1B8, OP_LQD = 0x1A0, OP_STQD = 0x120,
    OP_BRSL = 0x198, OP_RDCH = 0x00D, OP_RCHCNT = 0x00F, OP_WRCH = 0x10D, OP_IL = 0x204, OP_AI = 0x0E0,
    OP_HEQI = 0x3F8, OP_STOP = 0x000, OP_BR = 0x190, OP_SHUFB = 0x580, OP_ILA = 0x210, OP_ILHU = 0x208,
    OP_IOHL = 0x304, OP_BRNZ = 0x108,
};

