// Bob Jenkins' lookup3 hash functions, with the published results.
#pragma once
#include <cstddef>
#include "types.h"

u32 hashword(const u32* k, size_t length, u32 initval);
void hashword2(const u32* k, size_t length, u32* pc, u32* pb);
u32 hashlittle(const void* key, size_t length, u32 initval);
void hashlittle2(const void* key, size_t length, u32* pc, u32* pb);
u32 hashbig(const void* key, size_t length, u32 initval);
