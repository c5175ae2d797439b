// Translation of an RSX fragment program in guest memory into a ps_3_0 token stream.
#pragma once
#include "types.h"

class PixelShader;

enum : u32 {
    FP_OP_TEX = 23,
    FP_BLOCK_BYTES = 16,
};

// Fills shader_d3d; fp_ScanProgram has run over the same program and state.
void fp_Recompile(PixelShader* ps);
// Word i of a program block: big-endian halves stored in swapped order.
u32 fp_BlockWord(const u8* block, u32 i);
// How many sources an opcode reads (0 for opcodes the translator refuses).
u32 fp_SourceCount(u32 opcode);
