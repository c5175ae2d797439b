// The vector unit's internals shared by its executor files: the register view
// and the load, store and compare executors gathered into ppu_simd_exec_table.
#pragma once
#include <cstring>
#include "ppu/ppu_simd_exec.h"

// A vector register as N host-order lanes. The register holds the big-endian
// vector byte-reversed, so big-endian element k is host lane N - 1 - k.
template <typename T>
struct PpuLanes
{
    enum : u32 { N = 16 / sizeof(T) };
    T Lane[N];
    T& operator()(u32 k) { return Lane[N - 1 - k]; }
    T operator()(u32 k) const { return Lane[N - 1 - k]; }
};

template <typename T>
inline PpuLanes<T> ppu_simd_get(const PpuContext* ctx, u32 r)
{
    u128 v = ctx->vr[r];
    PpuLanes<T> l;
    memcpy(&l, &v, 16);
    return l;
}

template <typename T>
inline void ppu_simd_put(PpuContext* ctx, u32 r, const PpuLanes<T>& l)
{
    u128 v;
    memcpy(&v, &l, 16);
    ctx->vr[r] = v;
}

struct PpuSimdEntry
{
    u8 Op;
    PpuExecutor Fn;
};

void ppu_simd_lvsl(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvsr(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvebx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvehx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvewx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvlx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_lvrx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_stvx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_stvebx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_stvehx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_stvewx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_stvlx(const PpuInst* inst, PpuContext* ctx);
void ppu_simd_stvrx(const PpuInst* inst, PpuContext* ctx);

// The forms with a trailing l (a cache hint) behave as their plain forms.
inline constexpr PpuSimdEntry ppu_simd_mem_executors[] = {
    {PPU_SIMD_LVEBX, ppu_simd_lvebx}, {PPU_SIMD_LVEHX, ppu_simd_lvehx},
    {PPU_SIMD_LVEWX, ppu_simd_lvewx}, {PPU_SIMD_LVLX, ppu_simd_lvlx},
    {PPU_SIMD_LVLXL, ppu_simd_lvlx},  {PPU_SIMD_LVRX, ppu_simd_lvrx},
    {PPU_SIMD_LVRXL, ppu_simd_lvrx},  {PPU_SIMD_LVSL, ppu_simd_lvsl},
    {PPU_SIMD_LVSR, ppu_simd_lvsr},   {PPU_SIMD_LVX, ppu_simd_lvx},
    {PPU_SIMD_LVXL, ppu_simd_lvx},    {PPU_SIMD_STVEBX, ppu_simd_stvebx},
    {PPU_SIMD_STVEHX, ppu_simd_stvehx}, {PPU_SIMD_STVEWX, ppu_simd_stvewx},
    {PPU_SIMD_STVLX, ppu_simd_stvlx}, {PPU_SIMD_STVLXL, ppu_simd_stvlx},
    {PPU_SIMD_STVRX, ppu_simd_stvrx}, {PPU_SIMD_STVRXL, ppu_simd_stvrx},
    {PPU_SIMD_STVX, ppu_simd_stvx},   {PPU_SIMD_STVXL, ppu_simd_stvx},
};
