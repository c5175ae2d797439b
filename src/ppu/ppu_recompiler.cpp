#include "ppu/ppu_recompiler.h"

// Neither tracking nor library loading exists yet.
u8 g_recomp_enabled = 0;
RecompFunc g_recomp_func = nullptr;
u32 g_recomp_func_count = 0;

void ppu_recomp_mark_branch_target(u32 address)
{
}
