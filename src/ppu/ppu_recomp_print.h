// The recompiler's instruction printers: one decoded PPU instruction becomes
// C++ statements over the macros of the generated code's header, recomp.h; in
// use-analysis mode a printer writes nothing and records the registers its
// text reads and writes.
#pragma once
#include <cstdio>
#include "ppu/ppu_decode.h"

struct PpuContext;

// out, inst, scratch (receives nia = cia + 4), use (null in print mode; bytes
// 2r and 2r + 1 for GPR r read and written, 64 + 2r and 65 + 2r for FPR r),
// the instruction's position in its block, its guest address.
typedef void (*RecompPrinter)(FILE* out, const PpuInst* inst, PpuContext* scratch, u8* use, u32 inst_no,
                              u32 addr);

enum : u32
{
    RECOMP_USE_BYTES = 128,
    RECOMP_SUPPORTED_COUNT = 179,
};

// 256 printers by instruction id.
struct RecompPrintTable
{
    RecompPrinter Fn[256];
    constexpr RecompPrinter operator[](u32 i) const { return Fn[i]; }
};
extern const RecompPrintTable ppu_recomp_print_table;
// The ids the printers translate.
extern const u8 ppu_recomp_supported_ids[RECOMP_SUPPORTED_COUNT];

// Whether the printers translate this instruction: its id is in the list and,
// for mfspr and mtspr, the register is XER, LR or CTR.
bool ppu_recomp_supported(const PpuInst* inst);
void ppu_recomp_print_inst(FILE* out, const PpuInst* inst, PpuContext* scratch, u8* use, u32 inst_no, u32 addr);
// Function mode: a bc as a jump to its target's label, and a conditional bclr
// (use is the function's use array, for the registers to store back; may be
// null for the bc).
void ppu_recomp_print_bc_label(FILE* out, const PpuInst* inst, PpuContext* scratch, u8* use, u32 run, u32 addr);
void ppu_recomp_print_bclr_cond(FILE* out, const PpuInst* inst, PpuContext* scratch, const u8* use, u32 run);
