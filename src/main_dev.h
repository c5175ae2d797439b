// Development entry points of the start-up module: tools for a developer's own
// builds, never called by main.
#pragma once
#include "types.h"

void main_swap_selftest(u32* a, u64* b, u16* c);
bool main_extract_file(const char* src_path, u32 offset, u32 size, const char* dst_path);
// Opens an executable and, when it is valid, writes its header dumps into dir.
void main_dump_elf(const char* path, const char* dir);
// Runs the heap over a 2000-byte host block and ends the process with status 1.
[[noreturn]] void main_heap_selftest();
// Decodes and disassembles 300 words from a guest address into a scratch buffer.
void main_disasm_selftest(u32 address);
