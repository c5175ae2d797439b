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

// A stretch of guest code that the library compiles: its first and last
// instruction address.
struct RecompRange
{
    u32 First;
    u32 Last;
};

// The pieces shared with the function writer: the checked file operations,
// the block head of every source file, the build script and the code the
// library is built from.
FILE* ppu_recomp_create(const char* name);
void ppu_recomp_close(FILE* file, const char* name);
void ppu_recomp_write_build_script(u32 source_count);
// Writes the words of the ranges into the table source, merged and in address
// order, so that the loader can refuse the library for other code (sorts and
// merges the ranges in place).
void ppu_recomp_write_code(FILE* table, RecompRange* ranges, u32 count);
// Tells the user what was written and how to build it.
void ppu_recomp_log_written(u32 count, const char* what, u32 source_count);
