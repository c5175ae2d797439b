// The block-mode source writer: every marked branch target starts a block, a
// straight run of instructions the printers translate; the blocks go into
// numbered sources in "recomp", with a table source and "build.bat".
#pragma once
#include <cstdio>
#include "types.h"

enum : u32
{
    RECOMP_MIN_BLOCK = 4,         // shorter runs are left to the interpreter
    RECOMP_FILE_SPLIT = 15000,    // instructions per source file, passed by the last block
};

// Writes the sources while the recompiler is enabled; nothing otherwise.
void ppu_recomp_build_blocks();
// Writes the function of the block [start, end]; false (and nothing written)
// for a block of fewer than four instructions.
bool ppu_recomp_write_block(FILE* out, u32 start, u32 end);

// The pieces shared with the function writer: the checked file operations,
// the block head of every source file and the build script.
FILE* ppu_recomp_create(const char* name);
void ppu_recomp_close(FILE* file, const char* name);
void ppu_recomp_write_build_script(u32 source_count);
