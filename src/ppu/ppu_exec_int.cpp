#include "log.h"
#include "ppu/ppu_exec_tables.h"

// Raw SPR fields (the two five-bit halves as the instruction holds them).
enum : u16
{
    PPU_SPR_XER = 32,
    PPU_SPR_LR = 256,
    PPU_SPR_CTR = 288,
};

static inline i64 simm(const PpuInst* inst)
{
    return (i16)ppu_inst_u16(inst);
}

static inline u64 ra_or_zero(const PpuInst* inst, PpuContext* ctx)
{
    return inst->F2 ? ctx->gpr[inst->F2] : 0;
}

void ppu_exec_addi(const PpuInst* inst, PpuContext* ctx)
{
    ctx->gpr[inst->F1] = ra_or_zero(inst, ctx) + (u64)simm(inst);
}

void ppu_exec_addis(const PpuInst* inst, PpuContext* ctx)
{
    ctx->gpr[inst->F1] = ra_or_zero(inst, ctx) + ((u64)simm(inst) << 16);
}

void ppu_exec_ori(const PpuInst* inst, PpuContext* ctx)
{
    ctx->gpr[inst->F2] = ctx->gpr[inst->F1] | ppu_inst_u16(inst);
}

// Sets CR field crf from a comparison, with SO copied from XER.
static inline void set_cr_field(PpuContext* ctx, u32 crf, bool lt, bool gt)
{
    u32 bits = lt ? 8 : gt ? 4 : 2;
    if (ctx->xer & 0x80000000)
        bits |= 1;
    u32 shift = 28 - 4 * crf;
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (bits << shift);
}

static inline void set_cr0(PpuContext* ctx, u64 value)
{
    set_cr_field(ctx, 0, (i64)value < 0, (i64)value > 0);
}

void ppu_exec_add(const PpuInst* inst, PpuContext* ctx)
{
    u64 r = ctx->gpr[inst->F2] + ctx->gpr[inst->F3];
    ctx->gpr[inst->F1] = r;
    if (inst->F4)
        set_cr0(ctx, r);
}

void ppu_exec_or(const PpuInst* inst, PpuContext* ctx)
{
    u64 r = ctx->gpr[inst->F1] | ctx->gpr[inst->F3];
    ctx->gpr[inst->F2] = r;
    if (inst->F4)
        set_cr0(ctx, r);
}

static inline void compare_signed(PpuContext* ctx, const PpuInst* inst, u64 a, u64 b)
{
    i64 x = inst->F4 ? (i64)a : (i64)(i32)a;
    i64 y = inst->F4 ? (i64)b : (i64)(i32)b;
    set_cr_field(ctx, inst->F1, x < y, x > y);
}

static inline void compare_unsigned(PpuContext* ctx, const PpuInst* inst, u64 a, u64 b)
{
    u64 x = inst->F4 ? a : (u32)a;
    u64 y = inst->F4 ? b : (u32)b;
    set_cr_field(ctx, inst->F1, x < y, x > y);
}

void ppu_exec_cmpi(const PpuInst* inst, PpuContext* ctx)
{
    compare_signed(ctx, inst, ctx->gpr[inst->F2], (u64)simm(inst));
}

void ppu_exec_cmpli(const PpuInst* inst, PpuContext* ctx)
{
    compare_unsigned(ctx, inst, ctx->gpr[inst->F2], ppu_inst_u16(inst));
}

void ppu_exec_cmp(const PpuInst* inst, PpuContext* ctx)
{
    compare_signed(ctx, inst, ctx->gpr[inst->F2], ctx->gpr[inst->F3]);
}

void ppu_exec_cmpl(const PpuInst* inst, PpuContext* ctx)
{
    compare_unsigned(ctx, inst, ctx->gpr[inst->F2], ctx->gpr[inst->F3]);
}

void ppu_exec_mfspr(const PpuInst* inst, PpuContext* ctx)
{
    switch (ppu_inst_u16(inst)) {
    case PPU_SPR_LR: ctx->gpr[inst->F1] = ctx->lr; break;
    case PPU_SPR_CTR: ctx->gpr[inst->F1] = ctx->ctr; break;
    case PPU_SPR_XER: ctx->gpr[inst->F1] = ctx->xer; break;
    default: FATAL("[%08x] mfspr: unknown SPR %u\n", (u32)ctx->cia, ppu_inst_u16(inst));
    }
}

void ppu_exec_mtspr(const PpuInst* inst, PpuContext* ctx)
{
    switch (ppu_inst_u16(inst)) {
    case PPU_SPR_LR: ctx->lr = ctx->gpr[inst->F1]; break;
    case PPU_SPR_CTR: ctx->ctr = ctx->gpr[inst->F1]; break;
    case PPU_SPR_XER: ctx->xer = ctx->gpr[inst->F1]; break;
    default: FATAL("[%08x] mtspr: unknown SPR %u\n", (u32)ctx->cia, ppu_inst_u16(inst));
    }
}
