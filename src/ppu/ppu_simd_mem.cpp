// The vector loads and stores, and lvsl/lvsr. Every access lies within one
// aligned 16-byte block and takes the interpreter's region routing; the devices
// of the address map take the word element forms and, where they accept it, stvx.
#include "memory.h"
#include "ppu/ppu_exec_tables.h"
#include "ppu/ppu_simd_exec_tables.h"

// (rA, or 0 for field 0) + rB, modulo 2^32.
static inline u32 effective_address(const PpuInst* inst, const PpuContext* ctx)
{
    return (u32)((inst->F2 ? ctx->gpr[inst->F2] : 0) + ctx->gpr[inst->F3]);
}

static inline u128 load_vector(PpuContext* ctx, u32 ea)
{
    const u8* p = ppu_exec_host_address(ctx, ea, 16, MEM_ATTR_READ);
    u64 hi, lo;
    memcpy(&hi, p, 8);
    memcpy(&lo, p + 8, 8);
    return (u128)__builtin_bswap64(hi) << 64 | __builtin_bswap64(lo);
}

static inline void store_vector(PpuContext* ctx, u32 ea, u128 v)
{
    u8* p = ppu_exec_host_address(ctx, ea, 16, MEM_ATTR_WRITE);
    u64 hi = __builtin_bswap64((u64)(v >> 64)), lo = __builtin_bswap64((u64)v);
    memcpy(p, &hi, 8);
    memcpy(p + 8, &lo, 8);
}

static inline u8 load_byte(PpuContext* ctx, u32 ea) { return *ppu_exec_host_address(ctx, ea, 1, MEM_ATTR_READ); }
static inline void store_byte(PpuContext* ctx, u32 ea, u8 v) { *ppu_exec_host_address(ctx, ea, 1, MEM_ATTR_WRITE) = v; }

void ppu_simd_lvsl(const PpuInst* inst, PpuContext* ctx)
{
    u32 sh = effective_address(inst, ctx) & 15;
    PpuLanes<u8> d;
    for (u32 i = 0; i < 16; i++)
        d(i) = (u8)(sh + i);
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_lvsr(const PpuInst* inst, PpuContext* ctx)
{
    u32 sh = effective_address(inst, ctx) & 15;
    PpuLanes<u8> d;
    for (u32 i = 0; i < 16; i++)
        d(i) = (u8)(16 - sh + i);
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_lvx(const PpuInst* inst, PpuContext* ctx)
{
    ctx->vr[inst->F1] = load_vector(ctx, effective_address(inst, ctx) & ~15u);
}

void ppu_simd_stvx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx) & ~15u;
    u128 v = ctx->vr[inst->F1];
    const MemDevice* device = mem_map_device(ea);
    if (device && device->Write128)
        return device->Write128((u32)ctx->cia, ea, (u64)(v >> 64), (u64)v);
    store_vector(ctx, ea, v);
}

// Element loads fill one element of vD and leave the others.

void ppu_simd_lvebx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx);
    PpuLanes<u8> d = ppu_simd_get<u8>(ctx, inst->F1);
    d(ea & 15) = load_byte(ctx, ea);
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_lvehx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx) & ~1u;
    u16 v;
    memcpy(&v, ppu_exec_host_address(ctx, ea, 2, MEM_ATTR_READ), 2);
    PpuLanes<u16> d = ppu_simd_get<u16>(ctx, inst->F1);
    d((ea & 14) >> 1) = __builtin_bswap16(v);
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_lvewx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx) & ~3u;
    u32 v;
    const MemDevice* device = mem_map_device(ea);
    if (device && device->Read32) {
        v = device->Read32((u32)ctx->cia, ea);
    } else {
        memcpy(&v, ppu_exec_host_address(ctx, ea, 4, MEM_ATTR_READ), 4);
        v = __builtin_bswap32(v);
    }
    PpuLanes<u32> d = ppu_simd_get<u32>(ctx, inst->F1);
    d((ea & 12) >> 2) = v;
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_stvebx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx);
    store_byte(ctx, ea, ppu_simd_get<u8>(ctx, inst->F1)(ea & 15));
}

void ppu_simd_stvehx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx) & ~1u;
    u16 v = __builtin_bswap16(ppu_simd_get<u16>(ctx, inst->F1)((ea & 14) >> 1));
    memcpy(ppu_exec_host_address(ctx, ea, 2, MEM_ATTR_WRITE), &v, 2);
}

void ppu_simd_stvewx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx) & ~3u;
    u32 v = ppu_simd_get<u32>(ctx, inst->F1)((ea & 12) >> 2);
    const MemDevice* device = mem_map_device(ea);
    if (device && device->Write32)
        return device->Write32((u32)ctx->cia, ea, v);
    v = __builtin_bswap32(v);
    memcpy(ppu_exec_host_address(ctx, ea, 4, MEM_ATTR_WRITE), &v, 4);
}

// The Cell's unaligned halves, byte by byte in increasing address order, each
// routed and checked by itself. With sh = EA & 15, the left half is the bytes from
// EA to the end of its 16-byte block in vector bytes 0 to 15 - sh; the right half
// is the sh bytes before EA in that block in vector bytes 16 - sh to 15.

void ppu_simd_lvlx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx), sh = ea & 15;
    PpuLanes<u8> d = {};
    for (u32 i = 0; i < 16 - sh; i++)
        d(i) = load_byte(ctx, ea + i);
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_lvrx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx), sh = ea & 15, block = ea & ~15u;
    PpuLanes<u8> d = {};
    for (u32 i = 0; i < sh; i++)
        d(16 - sh + i) = load_byte(ctx, block + i);
    ppu_simd_put(ctx, inst->F1, d);
}

void ppu_simd_stvlx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx), sh = ea & 15;
    PpuLanes<u8> s = ppu_simd_get<u8>(ctx, inst->F1);
    for (u32 i = 0; i < 16 - sh; i++)
        store_byte(ctx, ea + i, s(i));
}

void ppu_simd_stvrx(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = effective_address(inst, ctx), sh = ea & 15, block = ea & ~15u;
    PpuLanes<u8> s = ppu_simd_get<u8>(ctx, inst->F1);
    for (u32 i = 0; i < sh; i++)
        store_byte(ctx, block + i, s(16 - sh + i));
}
