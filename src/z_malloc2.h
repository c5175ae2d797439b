// The guest heap: one process-wide next-fit allocator over a contiguous region, in
// 32-byte units, each block led by a one-unit header. The free list and the live
// blocks are kept on the host side, away from the region, so stores into the
// region cannot change them. Safe to call from several threads.
#pragma once
#include "types.h"

enum : u32 { Z_UNIT = 32 };

// Region start (8-aligned), its size, and a minimum allocation that must be 0 or a
// power of two. A second call while initialised does nothing.
void z_init(void* region, u32 size, u32 min_alloc);
// Null when the region cannot serve count bytes.
void* z_malloc(u32 count);
// count bytes from the top of the region's untouched part, at the highest address
// p with (p - origin) a multiple of align (a power of two), so that an aligned block
// costs no more than its size; null when the untouched part cannot hold it. The
// bytes count as used and are never freed.
void* z_take_top(u32 count, u32 align, const void* origin);
// Null does nothing; anything but a live block from z_malloc is fatal.
void z_free(void* p);
void z_shutdown();
u32 z_get_total();
u32 z_get_used();
u32 z_get_free();
// Whether p is the address z_malloc returned for a block that is still live.
bool z_is_live(const void* p);
