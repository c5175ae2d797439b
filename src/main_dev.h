// Development entry points of the start-up module: tools for a developer's own
// builds, never called by main.
#pragma once
#include "types.h"

void main_swap_selftest(u32* a, u64* b, u16* c);
bool main_extract_file(const char* src_path, u32 offset, u32 size, const char* dst_path);
