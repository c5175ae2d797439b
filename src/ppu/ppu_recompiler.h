// The PPU recompiler inside the running emulator: the mode switch, the
// branch-target bitmap that the interpreter fills, the compiled library with
// its exports, the patching of its entries into guest code and the callbacks
// through which compiled code reaches guest memory, returns and system-library
// functions. The source writers are ppu_recomp_blocks.cpp (and the printers
// ppu_recomp_print.cpp).
#pragma once
#include "types.h"

struct PpuContext;

// One patched library entry: the guest address and the word the patch replaced.
struct RecompPatch
{
    u32 Address;
    u32 Word;
    u32 Unused;
};

// Generic pointer type of the callback table's slots.
typedef void (*RecompCallback)();

enum : u32
{
    RECOMP_CALLBACK_SLOTS = 12, // eleven callbacks and a null
    RECOMP_MAX_ENTRIES = 0x3FFFFFE,
    RECOMP_CALL_OPCODE = 1u << 26,
    RECOMP_PATH_MAX = 1024, // the library's path, the output directory's
};

// Set at start-up when ppu_recompiler is not 0; the run loop tests it once per run.
extern u8 g_recomp_enabled;
extern u32 g_recomp_code_base;
extern u32 g_recomp_code_size;
// One element per eight instruction words of the code range, bits 0 to 7.
extern u32* g_recomp_bitmap;
extern RecompPatch* g_recomp_patches;
extern u32 g_recomp_patch_count;
extern const RecompCallback ppu_recomp_callbacks[RECOMP_CALLBACK_SLOTS];

// Start-up: the enabled flag, and the library named by dll when there is one.
void ppu_recomp_init();
void ppu_recomp_load_dll(const char* path);
bool ppu_recomp_dll_loaded();
// Frees the library; its exports are forgotten.
void ppu_recomp_unload_dll();
// The executable's code range (its first loadable segment) and the lowest and
// highest descriptor code addresses; called by the loader.
void ppu_recomp_set_code_range(u32 base, u32 size, u32 first, u32 last);
// Patches every library entry into guest code; nothing without a library.
void ppu_recomp_install();
// Writes every replaced word back and forgets the patches.
void ppu_recomp_restore_patches();
void ppu_recomp_shutdown();

void ppu_recomp_mark_branch_target(u32 address);
bool ppu_recomp_is_marked(u32 address);

// The recompiled-call instruction: runs library entry index on ctx.
void ppu_recomp_call(u32 index, PpuContext* ctx);
