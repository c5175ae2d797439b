#include "ppu/ppu_simd_exec.h"
#include "log.h"

enum { PPU_SIMD_OP_LAST = 165 };

void ppu_simd_exec_invalid(const PpuInst*, PpuContext*)
{
}

// The vector operations have no executors yet.
static void ppu_simd_exec_missing(const PpuInst* inst, PpuContext* ctx)
{
    FATAL("[%08x] vector operation %u is not supported yet\n", (u32)ctx->cia, inst->F5[0]);
}

static constexpr PpuExecutorTable build_table()
{
    PpuExecutorTable t = {};
    for (u32 i = 0; i < 256; i++)
        t.Fn[i] = (i >= 1 && i <= PPU_SIMD_OP_LAST) ? ppu_simd_exec_missing : ppu_simd_exec_invalid;
    return t;
}

constexpr PpuExecutorTable ppu_simd_exec_table = build_table();

void ppu_simd_exec_step(const PpuInst* inst, PpuContext* ctx)
{
    ctx->nia = ctx->cia + 4;
    ppu_simd_exec_table[inst->F5[0]](inst, ctx);
}
