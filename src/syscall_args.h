// What every system-call handler shares, apart from the table that calls it: its
// arguments, its result and the big-endian guest records it reads and writes.
#pragma once
#include <cstring>
#include "memory.h"
#include "ppu/ppu_thread.h"
#include "types.h"

// Argument k (1, 2, ...) is GPR(2 + k): ids, counts, sizes and guest pointers
// are its low 32 bits, time-outs, keys and data words the whole register.
inline u32 syscall_arg(const PpuContext* ctx, u32 k) { return (u32)ctx->gpr[2 + k]; }
inline u64 syscall_arg64(const PpuContext* ctx, u32 k) { return ctx->gpr[2 + k]; }
// The result goes to GPR3 as a signed 32-bit value.
inline void syscall_return(PpuContext* ctx, u32 result) { ctx->gpr[3] = (u64)(i64)(i32)result; }

// Guest records through the checked translation: null when argument k is 0 or
// the size bytes there are not readable (or writable) guest memory.
inline const u8* syscall_in(const PpuContext* ctx, u32 k, u32 size)
{
    return mem_guest_range(syscall_arg(ctx, k), size, MEM_ATTR_READ);
}
inline u8* syscall_out(const PpuContext* ctx, u32 k, u32 size)
{
    return mem_guest_range(syscall_arg(ctx, k), size, MEM_ATTR_WRITE);
}

// Guest words are big-endian.
inline u32 syscall_load_u32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
inline void syscall_store_u32(u8* p, u32 v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
inline u64 syscall_load_u64(const u8* p)
{
    u64 v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline void syscall_store_u64(u8* p, u64 v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}
