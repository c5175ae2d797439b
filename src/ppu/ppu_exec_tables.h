// The executors that the interpreter's table gathers from the instruction-family files.
#pragma once
#include "ppu/ppu_exec.h"

struct PpuExecEntry
{
    u8 Id;
    PpuExecutor Fn;
};

// The routing of a guest access of size bytes with a host address (main memory
// checked, the stack alias and RSX local memory unchecked) for the executor files
// that have accesses of their own, such as the vector unit's.
u8* ppu_exec_host_address(PpuContext* ctx, u32 ea, u32 size, i32 access);

// Integer, condition-register and special-register instructions.
void ppu_exec_addi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addis(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulli(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfic(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addic(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addic_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ori(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_oris(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_xori(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_xoris(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_andi_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_andis_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpli(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmp(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cmpl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crand(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cror(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crxor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crnand(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crnor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_creqv(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crandc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_crorc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mcrf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfcr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfocrf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtcrf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_add(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_adde(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addze(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_addme(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfe(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfze(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_subfme(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_neg(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulld(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mullw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mulhwu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_divwu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_and(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_andc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_or(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_orc(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_xor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_nor(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_nand(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_eqv(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_extsb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_extsh(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_extsw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cntlzw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_cntlzd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_popcntb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_slw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sld(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sraw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srawi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_srad(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sradi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rlwinm(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rlwnm(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rlwimi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldicl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldicr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldic(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldimi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldcl(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_rldcr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mfspr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtspr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mftb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_tw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_twi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_td(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_tdi(const PpuInst* inst, PpuContext* ctx);

inline constexpr PpuExecEntry ppu_exec_int_executors[] = {
    {PPU_INST_ADDI, ppu_exec_addi},
    {PPU_INST_ADDIS, ppu_exec_addis},
    {PPU_INST_MULLI, ppu_exec_mulli},
    {PPU_INST_SUBFIC, ppu_exec_subfic},
    {PPU_INST_ADDIC, ppu_exec_addic},
    {PPU_INST_ADDIC_, ppu_exec_addic_},
    {PPU_INST_ORI, ppu_exec_ori},
    {PPU_INST_ORIS, ppu_exec_oris},
    {PPU_INST_XORI, ppu_exec_xori},
    {PPU_INST_XORIS, ppu_exec_xoris},
    {PPU_INST_ANDI_, ppu_exec_andi_},
    {PPU_INST_ANDIS_, ppu_exec_andis_},
    {PPU_INST_CMPI, ppu_exec_cmpi},
    {PPU_INST_CMPLI, ppu_exec_cmpli},
    {PPU_INST_CMP, ppu_exec_cmp},
    {PPU_INST_CMPL, ppu_exec_cmpl},
    {PPU_INST_CRAND, ppu_exec_crand},
    {PPU_INST_CROR, ppu_exec_cror},
    {PPU_INST_CRXOR, ppu_exec_crxor},
    {PPU_INST_CRNAND, ppu_exec_crnand},
    {PPU_INST_CRNOR, ppu_exec_crnor},
    {PPU_INST_CREQV, ppu_exec_creqv},
    {PPU_INST_CRANDC, ppu_exec_crandc},
    {PPU_INST_CRORC, ppu_exec_crorc},
    {PPU_INST_MCRF, ppu_exec_mcrf},
    {PPU_INST_MFCR, ppu_exec_mfcr},
    {PPU_INST_MFOCRF, ppu_exec_mfocrf},
    {PPU_INST_MTCRF, ppu_exec_mtcrf},
    {PPU_INST_MTOCRF, ppu_exec_mtcrf},
    {PPU_INST_ADD, ppu_exec_add},
    {PPU_INST_ADDC, ppu_exec_addc},
    {PPU_INST_ADDE, ppu_exec_adde},
    {PPU_INST_ADDZE, ppu_exec_addze},
    {PPU_INST_ADDME, ppu_exec_addme},
    {PPU_INST_SUBF, ppu_exec_subf},
    {PPU_INST_SUBFC, ppu_exec_subfc},
    {PPU_INST_SUBFE, ppu_exec_subfe},
    {PPU_INST_SUBFZE, ppu_exec_subfze},
    {PPU_INST_SUBFME, ppu_exec_subfme},
    {PPU_INST_NEG, ppu_exec_neg},
    {PPU_INST_MULLD, ppu_exec_mulld},
    {PPU_INST_MULLW, ppu_exec_mullw},
    {PPU_INST_MULHD, ppu_exec_mulhd},
    {PPU_INST_MULHDU, ppu_exec_mulhdu},
    {PPU_INST_MULHW, ppu_exec_mulhw},
    {PPU_INST_MULHWU, ppu_exec_mulhwu},
    {PPU_INST_DIVD, ppu_exec_divd},
    {PPU_INST_DIVDU, ppu_exec_divdu},
    {PPU_INST_DIVW, ppu_exec_divw},
    {PPU_INST_DIVWU, ppu_exec_divwu},
    {PPU_INST_AND, ppu_exec_and},
    {PPU_INST_ANDC, ppu_exec_andc},
    {PPU_INST_OR, ppu_exec_or},
    {PPU_INST_ORC, ppu_exec_orc},
    {PPU_INST_XOR, ppu_exec_xor},
    {PPU_INST_NOR, ppu_exec_nor},
    {PPU_INST_NAND, ppu_exec_nand},
    {PPU_INST_EQV, ppu_exec_eqv},
    {PPU_INST_EXTSB, ppu_exec_extsb},
    {PPU_INST_EXTSH, ppu_exec_extsh},
    {PPU_INST_EXTSW, ppu_exec_extsw},
    {PPU_INST_CNTLZW, ppu_exec_cntlzw},
    {PPU_INST_CNTLZD, ppu_exec_cntlzd},
    {PPU_INST_POPCNTB, ppu_exec_popcntb},
    {PPU_INST_SLW, ppu_exec_slw},
    {PPU_INST_SRW, ppu_exec_srw},
    {PPU_INST_SLD, ppu_exec_sld},
    {PPU_INST_SRD, ppu_exec_srd},
    {PPU_INST_SRAW, ppu_exec_sraw},
    {PPU_INST_SRAWI, ppu_exec_srawi},
    {PPU_INST_SRAD, ppu_exec_srad},
    {PPU_INST_SRADI, ppu_exec_sradi},
    {PPU_INST_RLWINM, ppu_exec_rlwinm},
    {PPU_INST_RLWNM, ppu_exec_rlwnm},
    {PPU_INST_RLWIMI, ppu_exec_rlwimi},
    {PPU_INST_RLDICL, ppu_exec_rldicl},
    {PPU_INST_RLDICR, ppu_exec_rldicr},
    {PPU_INST_RLDIC, ppu_exec_rldic},
    {PPU_INST_RLDIMI, ppu_exec_rldimi},
    {PPU_INST_RLDCL, ppu_exec_rldcl},
    {PPU_INST_RLDCR, ppu_exec_rldcr},
    {PPU_INST_MFSPR, ppu_exec_mfspr},
    {PPU_INST_MTSPR, ppu_exec_mtspr},
    {PPU_INST_MFTB, ppu_exec_mftb},
    {PPU_INST_TW, ppu_exec_tw},
    {PPU_INST_TWI, ppu_exec_twi},
    {PPU_INST_TD, ppu_exec_td},
    {PPU_INST_TDI, ppu_exec_tdi},
};

// Loads and stores, dcbz and the reservation instructions.
void ppu_exec_lbz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lha(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwa(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ld(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lbzx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhzx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhax(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwzx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwax(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lbzu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhzu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhau(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwzu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lbzux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhzux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhaux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwzux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwaux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stb(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sth(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_std(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stbx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stbu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stbux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lhbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_sthbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwbrx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lmw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stmw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfsx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfdx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfsx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfdx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfiwx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfsu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfsux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lfdux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfsu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfsux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfdu(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stfdux(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_dcbz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_icbi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lwarx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_ldarx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stwcx_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stdcx_(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lswi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_lswx(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stswi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_stswx(const PpuInst* inst, PpuContext* ctx);

inline constexpr PpuExecEntry ppu_exec_mem_executors[] = {
    {PPU_INST_LBZ, ppu_exec_lbz},
    {PPU_INST_LHZ, ppu_exec_lhz},
    {PPU_INST_LHA, ppu_exec_lha},
    {PPU_INST_LWZ, ppu_exec_lwz},
    {PPU_INST_LWA, ppu_exec_lwa},
    {PPU_INST_LD, ppu_exec_ld},
    {PPU_INST_LBZX, ppu_exec_lbzx},
    {PPU_INST_LHZX, ppu_exec_lhzx},
    {PPU_INST_LHAX, ppu_exec_lhax},
    {PPU_INST_LWZX, ppu_exec_lwzx},
    {PPU_INST_LWAX, ppu_exec_lwax},
    {PPU_INST_LDX, ppu_exec_ldx},
    {PPU_INST_LBZU, ppu_exec_lbzu},
    {PPU_INST_LHZU, ppu_exec_lhzu},
    {PPU_INST_LHAU, ppu_exec_lhau},
    {PPU_INST_LWZU, ppu_exec_lwzu},
    {PPU_INST_LDU, ppu_exec_ldu},
    {PPU_INST_LBZUX, ppu_exec_lbzux},
    {PPU_INST_LHZUX, ppu_exec_lhzux},
    {PPU_INST_LHAUX, ppu_exec_lhaux},
    {PPU_INST_LWZUX, ppu_exec_lwzux},
    {PPU_INST_LWAUX, ppu_exec_lwaux},
    {PPU_INST_LDUX, ppu_exec_ldux},
    {PPU_INST_STB, ppu_exec_stb},
    {PPU_INST_STH, ppu_exec_sth},
    {PPU_INST_STW, ppu_exec_stw},
    {PPU_INST_STD, ppu_exec_std},
    {PPU_INST_STBX, ppu_exec_stbx},
    {PPU_INST_STHX, ppu_exec_sthx},
    {PPU_INST_STWX, ppu_exec_stwx},
    {PPU_INST_STDX, ppu_exec_stdx},
    {PPU_INST_STBU, ppu_exec_stbu},
    {PPU_INST_STHU, ppu_exec_sthu},
    {PPU_INST_STWU, ppu_exec_stwu},
    {PPU_INST_STDU, ppu_exec_stdu},
    {PPU_INST_STBUX, ppu_exec_stbux},
    {PPU_INST_STHUX, ppu_exec_sthux},
    {PPU_INST_STWUX, ppu_exec_stwux},
    {PPU_INST_STDUX, ppu_exec_stdux},
    {PPU_INST_LHBRX, ppu_exec_lhbrx},
    {PPU_INST_LWBRX, ppu_exec_lwbrx},
    {PPU_INST_STHBRX, ppu_exec_sthbrx},
    {PPU_INST_STWBRX, ppu_exec_stwbrx},
    {PPU_INST_LMW, ppu_exec_lmw},
    {PPU_INST_STMW, ppu_exec_stmw},
    {PPU_INST_LFS, ppu_exec_lfs},
    {PPU_INST_LFSX, ppu_exec_lfsx},
    {PPU_INST_LFD, ppu_exec_lfd},
    {PPU_INST_LFDX, ppu_exec_lfdx},
    {PPU_INST_STFS, ppu_exec_stfs},
    {PPU_INST_STFSX, ppu_exec_stfsx},
    {PPU_INST_STFD, ppu_exec_stfd},
    {PPU_INST_STFDX, ppu_exec_stfdx},
    {PPU_INST_STFIWX, ppu_exec_stfiwx},
    {PPU_INST_LFSU, ppu_exec_lfsu},
    {PPU_INST_LFSUX, ppu_exec_lfsux},
    {PPU_INST_LFDU, ppu_exec_lfdu},
    {PPU_INST_LFDUX, ppu_exec_lfdux},
    {PPU_INST_STFSU, ppu_exec_stfsu},
    {PPU_INST_STFSUX, ppu_exec_stfsux},
    {PPU_INST_STFDU, ppu_exec_stfdu},
    {PPU_INST_STFDUX, ppu_exec_stfdux},
    {PPU_INST_DCBZ, ppu_exec_dcbz},
    {PPU_INST_ICBI, ppu_exec_icbi},
    {PPU_INST_LWARX, ppu_exec_lwarx},
    {PPU_INST_LDARX, ppu_exec_ldarx},
    {PPU_INST_STWCX_, ppu_exec_stwcx_},
    {PPU_INST_STDCX_, ppu_exec_stdcx_},
    {PPU_INST_LSWI, ppu_exec_lswi},
    {PPU_INST_LSWX, ppu_exec_lswx},
    {PPU_INST_STSWI, ppu_exec_stswi},
    {PPU_INST_STSWX, ppu_exec_stswx},
};

// Floating-point instructions.
void ppu_exec_fadd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fadds(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsub(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsubs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmul(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmuls(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fdiv(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fdivs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsqrt(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsqrts(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmadd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmadds(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmsub(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmsubs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmadd(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmadds(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmsub(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnmsubs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fre(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fres(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_frsqrte(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_frsqrtes(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fsel(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_frsp(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctiw(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctiwz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctid(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fctidz(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fcfid(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fmr(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fneg(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fabs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fnabs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mffs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsf(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsfi(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsb0(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mtfsb1(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_mcrfs(const PpuInst* inst, PpuContext* ctx);
void ppu_exec_fcmp(const PpuInst* inst, PpuContext* ctx);

inline constexpr PpuExecEntry ppu_exec_fp_executors[] = {
    {PPU_INST_FADD, ppu_exec_fadd},
    {PPU_INST_FADDS, ppu_exec_fadds},
    {PPU_INST_FSUB, ppu_exec_fsub},
    {PPU_INST_FSUBS, ppu_exec_fsubs},
    {PPU_INST_FMUL, ppu_exec_fmul},
    {PPU_INST_FMULS, ppu_exec_fmuls},
    {PPU_INST_FDIV, ppu_exec_fdiv},
    {PPU_INST_FDIVS, ppu_exec_fdivs},
    {PPU_INST_FSQRT, ppu_exec_fsqrt},
    {PPU_INST_FSQRTS, ppu_exec_fsqrts},
    {PPU_INST_FMADD, ppu_exec_fmadd},
    {PPU_INST_FMADDS, ppu_exec_fmadds},
    {PPU_INST_FMSUB, ppu_exec_fmsub},
    {PPU_INST_FMSUBS, ppu_exec_fmsubs},
    {PPU_INST_FNMADD, ppu_exec_fnmadd},
    {PPU_INST_FNMADDS, ppu_exec_fnmadds},
    {PPU_INST_FNMSUB, ppu_exec_fnmsub},
    {PPU_INST_FNMSUBS, ppu_exec_fnmsubs},
    {PPU_INST_FRE, ppu_exec_fre},
    {PPU_INST_FRES, ppu_exec_fres},
    {PPU_INST_FRSQRTE, ppu_exec_frsqrte},
    {PPU_INST_FRSQRTES, ppu_exec_frsqrtes},
    {PPU_INST_FSEL, ppu_exec_fsel},
    {PPU_INST_FRSP, ppu_exec_frsp},
    {PPU_INST_FCTIW, ppu_exec_fctiw},
    {PPU_INST_FCTIWZ, ppu_exec_fctiwz},
    {PPU_INST_FCTID, ppu_exec_fctid},
    {PPU_INST_FCTIDZ, ppu_exec_fctidz},
    {PPU_INST_FCFID, ppu_exec_fcfid},
    {PPU_INST_FMR, ppu_exec_fmr},
    {PPU_INST_FNEG, ppu_exec_fneg},
    {PPU_INST_FABS, ppu_exec_fabs},
    {PPU_INST_FNABS, ppu_exec_fnabs},
    {PPU_INST_MFFS, ppu_exec_mffs},
    {PPU_INST_MTFSF, ppu_exec_mtfsf},
    {PPU_INST_MTFSFI, ppu_exec_mtfsfi},
    {PPU_INST_MTFSB0, ppu_exec_mtfsb0},
    {PPU_INST_MTFSB1, ppu_exec_mtfsb1},
    {PPU_INST_MCRFS, ppu_exec_mcrfs},
    {PPU_INST_FCMPU, ppu_exec_fcmp},
    {PPU_INST_FCMPO, ppu_exec_fcmp},
};
