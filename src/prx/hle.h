// What the native handlers of the system modules share: their arguments, their
// result and the big-endian guest data they read and write.
#pragma once
#include "../log.h"
#include "../memory.h"
#include "../ppu/ppu_thread.h"
#include "../types.h"

// Argument k (1 for r3 ... 8 for r10), whole or its low 32 bits.
inline u64 hle_arg64(PpuContext* ctx, u32 k) { return ctx->gpr[2 + k]; }
inline u32 hle_arg32(PpuContext* ctx, u32 k) { return (u32)ctx->gpr[2 + k]; }
// Results are 32-bit values, sign-extended into r3.
inline void hle_result(PpuContext* ctx, u32 result) { ctx->gpr[3] = (u64)(i64)(i32)result; }

inline u32 hle_get_be32(const u8* p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}
inline void hle_put_be16(u8* p, u16 v)
{
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}
inline void hle_put_be32(u8* p, u32 v)
{
    hle_put_be16(p, (u16)(v >> 16));
    hle_put_be16(p + 2, (u16)v);
}
inline void hle_put_be64(u8* p, u64 v)
{
    hle_put_be32(p, (u32)(v >> 32));
    hle_put_be32(p + 4, (u32)v);
}

// Guest memory that a function without an error code for bad pointers must be
// given: anything else ends the program with a message naming the function.
inline u8* hle_guest(const char* func, u32 address, u32 size, i32 flags)
{
    u8* p = mem_guest_range(address, size, flags);
    if (!p)
        FATAL("%s: bad guest pointer %08x (%u bytes)\n", func, address, size);
    return p;
}
