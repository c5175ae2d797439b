// The PPU disassembler: one decoded instruction becomes one line of assembly
// text. Some instructions print nothing, so callers clear the buffer first.
#pragma once
#include "ppu/ppu_decode.h"

enum : u32 { PPU_DISASM_MAX = 128 }; // size of the caller's buffer, NUL included

typedef void (*PpuDisasmPrinter)(const PpuInst* inst, char* out, u32 address);

struct PpuDisasmTable
{
    PpuDisasmPrinter Fn[256];
    constexpr PpuDisasmPrinter operator[](u32 i) const { return Fn[i]; }
};

// Indexed by instruction id, and by the vector operation of id 253.
extern const PpuDisasmTable ppu_disasm_table;
extern const PpuDisasmTable ppu_simd_disasm_table;

// address is the guest address of the instruction: branch targets are relative to
// it and an HLE call names the registered function of the thunk there.
void ppu_disasm(const PpuInst* inst, char* out, u32 address);
void ppu_simd_disasm(const PpuInst* inst, char* out, u32 address);
