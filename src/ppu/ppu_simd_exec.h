// The VMX vector unit's dispatch.
#pragma once
#include "ppu/ppu_exec.h"

// Indexed by the vector operation in byte 5 of an instruction of id 253.
extern const PpuExecutorTable ppu_simd_exec_table;

void ppu_simd_exec_step(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_exec_invalid(const PpuInst* inst, PpuContext* ctx);
