// The executors that the interpreter's table gathers from the instruction-family files.
#pragma once
#include "ppu/ppu_exec.h"

struct PpuExecEntry
{
    u8 Id;
    PpuExecutor Fn;
};

// Integer, condition-register and special-register instructions.
void ppu_exec_addi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addis(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ori(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_add(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_or(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpli(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmp(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfspr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtspr(const PpuInst* inst, PpuContext* ctx);

inline constexpr PpuExecEntry ppu_exec_int_executors[] = {
    {PPU_INST_ADDI, ppu_exec_addi},
    {PPU_INST_ADDIS, ppu_exec_addis},
    {PPU_INST_ORI, ppu_exec_ori},
    {PPU_INST_ADD, ppu_exec_add},
    {PPU_INST_OR, ppu_exec_or},
    {PPU_INST_CMPI, ppu_exec_cmpi},
    {PPU_INST_CMPLI, ppu_exec_cmpli},
    {PPU_INST_CMP, ppu_exec_cmp},
    {PPU_INST_CMPL, ppu_exec_cmpl},
    {PPU_INST_MFSPR, ppu_exec_mfspr},
    {PPU_INST_MTSPR, ppu_exec_mtspr},
};
