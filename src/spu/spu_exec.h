// The SPU instruction decoder and interpreter: one 2048-entry table indexed by the
// top 11 bits of a word gives the instruction id and its field extractor, and one
// 256-entry table of handlers executes a decoded instruction on a context.
#pragma once
#include "types.h"

// An SPU register as one little-endian 128-bit number: SPU byte k (0 the most
// significant) is host byte 15 - k, SPU word w is w[3 - w], doubleword d is d[1 - d].
union SpuReg
{
    u8 b[16];
    u16 h[8];
    u32 w[4];
    u64 d[2];
    float f[4];
    double df[2];
};

struct SpuContext
{
    u32 index;                   // the SPU this context belongs to
    u64 pc;
    u64 npc;
    alignas(16) SpuReg gpr[128];
    SpuReg extra;                // read and written by nothing but context save and restore
};

// One decoded instruction; fields outside its form keep the previous decode's values.
struct SpuDecodedInsn
{
    u8 id;
    u8 b;   // rb, I7 or I8
    u8 a;   // ra, or the channel / special-register number
    u8 t;   // rt (bits 21-27 for the RRR form)
    u32 imm; // I10, I16 or I18 unsigned; rc for the RRR form
};

typedef void (*SpuExtractor)(SpuDecodedInsn* insn, u32 word);
typedef void (*SpuHandler)(const SpuDecodedInsn* insn, SpuContext* ctx);

struct SpuDecodeEntry
{
    u8 id;
    SpuExtractor extract;
};

enum : u32
{
    SPU_DECODE_ENTRIES = 2048,
    SPU_INSN_COUNT = 199,  // ids 1 to 199, the mnemonics in ASCII order
    SPU_ID_UNKNOWN = 0,
    SPU_ID_LNOP = 117,
    SPU_ID_STOP = 184,
    SPU_ID_PATTERN_CALL = 254,
    SPU_PATTERN_MARKER = 0x002000FF, // an lnop word that marks a replaced routine
    SPU_LS_MASK = 0x3FFFF,
    SPU_LS_QUAD_MASK = 0x3FFF0,
    SPU_LS_GUARD = 0x3000, // SPURS SPUs never touch local store below this
};

extern SpuDecodeEntry spu_decode_table[SPU_DECODE_ENTRIES];
extern const SpuHandler spu_exec_table[256];

void spu_exec_init();
// The mnemonic of ids 1 to 199, or null.
const char* spu_insn_name(u32 id);

inline void spu_decode(SpuDecodedInsn* insn, u32 word)
{
    const SpuDecodeEntry& e = spu_decode_table[word >> 21];
    insn->id = e.id;
    e.extract(insn, word);
}

inline void spu_exec_step(const SpuDecodedInsn* insn, SpuContext* ctx)
{
    ctx->npc = ctx->pc + 4;
    spu_exec_table[insn->id](insn, ctx);
}
