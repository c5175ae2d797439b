// The PPU recompiler as the interpreter sees it: branch-target tracking and the
// entries of a loaded library of compiled guest code.
#pragma once
#include "types.h"

struct PpuContext;

typedef void (*RecompFunc)(u32 index, PpuContext* ctx);

// Set at start-up when tracking is on; the run loop tests it once per run.
extern u8 g_recomp_enabled;
// The loaded library's entry runner and its number of entries; null and 0 without a library.
extern RecompFunc g_recomp_func;
extern u32 g_recomp_func_count;

void ppu_recomp_mark_branch_target(u32 address);
