// The PPU instruction decoder: one 32-bit PowerPC word becomes a PpuInst whose
// first byte is the instruction id, shared by the interpreter, the disassembler
// and the recompiler; plus the decoded-instruction cache of the loaded image.
#pragma once
#include <cstring>
#include "types.h"

// Byte 0 the id; bytes 1 to 4 the operand fields; bytes 5 to 8 either single
// bytes or one raw u16/u32 in host order. Consumers read only their form's fields.
// Bytes 9 to 15 hold values the interpreter would otherwise work out on every
// execution: the decoder fills the rotates' shift and mask, and the run loop,
// when it publishes a slot, the branches' distances and conditions and the step
// that runs the record (0 while the record is not ready to run).
struct alignas(16) PpuInst
{
    u8 Id;
    u8 F1;
    u8 F2;
    u8 F3;
    u8 F4;
    u8 F5[4];
    u8 Run[6];
    u8 Step;
};
static_assert(sizeof(PpuInst) == 16, "PpuInst is 16 bytes");

inline u16 ppu_inst_u16(const PpuInst* inst)
{
    u16 v;
    memcpy(&v, inst->F5, 2);
    return v;
}

inline u32 ppu_inst_u32(const PpuInst* inst)
{
    u32 v;
    memcpy(&v, inst->F5, 4);
    return v;
}

inline void ppu_inst_set_u16(PpuInst* inst, u16 v) { memcpy(inst->F5, &v, 2); }
inline void ppu_inst_set_u32(PpuInst* inst, u32 v) { memcpy(inst->F5, &v, 4); }

// The 32-bit value in bytes 9 to 12.
inline i32 ppu_inst_run32(const PpuInst* inst)
{
    i32 v;
    memcpy(&v, inst->Run, 4);
    return v;
}

inline void ppu_inst_set_run32(PpuInst* inst, i32 v) { memcpy(inst->Run, &v, 4); }

// Instruction ids in PowerPC opcode order; the handler tables of the interpreter,
// the disassembler and the recompiler are indexed by them.
enum PpuInstId : u8
{
    PPU_INST_INVALID = 0,
    PPU_INST_TDI, PPU_INST_TWI, PPU_INST_MULLI, PPU_INST_SUBFIC, PPU_INST_CMPLI, PPU_INST_CMPI,
    PPU_INST_ADDIC, PPU_INST_ADDIC_, PPU_INST_ADDI, PPU_INST_ADDIS, PPU_INST_BC, PPU_INST_SC,
    PPU_INST_B, PPU_INST_MCRF, PPU_INST_BCLR, PPU_INST_RFID, PPU_INST_CRNOR, PPU_INST_CRANDC,
    PPU_INST_ISYNC, PPU_INST_CRXOR, PPU_INST_CRNAND, PPU_INST_CRAND, PPU_INST_HRFID,
    PPU_INST_CREQV, PPU_INST_CRORC, PPU_INST_CROR, PPU_INST_BCCTR, PPU_INST_RLWIMI,
    PPU_INST_RLWINM, PPU_INST_RLWNM, PPU_INST_ORI, PPU_INST_ORIS, PPU_INST_XORI, PPU_INST_XORIS,
    PPU_INST_ANDI_, PPU_INST_ANDIS_, PPU_INST_RLDICL, PPU_INST_RLDICR, PPU_INST_RLDIC,
    PPU_INST_RLDIMI, PPU_INST_RLDCL, PPU_INST_RLDCR, PPU_INST_CMP, PPU_INST_TW, PPU_INST_SUBFC,
    PPU_INST_MULHDU, PPU_INST_ADDC, PPU_INST_MULHWU, PPU_INST_MFCR, PPU_INST_MFOCRF,
    PPU_INST_LWARX, PPU_INST_LDX, PPU_INST_LWZX, PPU_INST_SLW, PPU_INST_CNTLZW, PPU_INST_SLD,
    PPU_INST_AND, PPU_INST_CMPL, PPU_INST_SUBF, PPU_INST_LDUX, PPU_INST_DCBST, PPU_INST_LWZUX,
    PPU_INST_CNTLZD, PPU_INST_ANDC, PPU_INST_TD, PPU_INST_MULHD, PPU_INST_MULHW, PPU_INST_MFMSR,
    PPU_INST_LDARX, PPU_INST_DCBF, PPU_INST_LBZX, PPU_INST_NEG, PPU_INST_LBZUX, PPU_INST_POPCNTB,
    PPU_INST_NOR, PPU_INST_SUBFE, PPU_INST_ADDE, PPU_INST_MTCRF, PPU_INST_MTOCRF, PPU_INST_MTMSR,
    PPU_INST_STDX, PPU_INST_STWCX_, PPU_INST_STWX, PPU_INST_MTMSRD, PPU_INST_STDUX,
    PPU_INST_STWUX, PPU_INST_SUBFZE, PPU_INST_ADDZE, PPU_INST_MTSR, PPU_INST_STDCX_,
    PPU_INST_STBX, PPU_INST_SUBFME, PPU_INST_MULLD, PPU_INST_ADDME, PPU_INST_MULLW,
    PPU_INST_MTSRIN, PPU_INST_DCBTST, PPU_INST_STBUX, PPU_INST_ADD, PPU_INST_DCBT, PPU_INST_LHZX,
    PPU_INST_EQV, PPU_INST_TLBIE, PPU_INST_ECIWX, PPU_INST_LHZUX, PPU_INST_XOR, PPU_INST_MFSPR,
    PPU_INST_LWAX, PPU_INST_LHAX, PPU_INST_TLBIA, PPU_INST_MFTB, PPU_INST_LWAUX, PPU_INST_LHAUX,
    PPU_INST_SLBMTE, PPU_INST_STHX, PPU_INST_ORC, PPU_INST_SRADI, PPU_INST_SLBIE, PPU_INST_ECOWX,
    PPU_INST_STHUX, PPU_INST_OR, PPU_INST_DIVDU, PPU_INST_DIVWU, PPU_INST_MTSPR, PPU_INST_NAND,
    PPU_INST_DIVD, PPU_INST_DIVW, PPU_INST_SLBIA, PPU_INST_MCRXR, PPU_INST_LSWX, PPU_INST_LWBRX,
    PPU_INST_LFSX, PPU_INST_SRW, PPU_INST_SRD, PPU_INST_TLBSYNC, PPU_INST_LFSUX, PPU_INST_MFSR,
    PPU_INST_LSWI, PPU_INST_SYNC, PPU_INST_LFDX, PPU_INST_LFDUX, PPU_INST_MFSRIN, PPU_INST_STSWX,
    PPU_INST_STWBRX, PPU_INST_STFSX, PPU_INST_STFSUX, PPU_INST_STSWI, PPU_INST_STFDX,
    PPU_INST_STFDUX, PPU_INST_LHBRX, PPU_INST_SRAW, PPU_INST_SRAD, PPU_INST_SRAWI,
    PPU_INST_SLBMFEV, PPU_INST_EIEIO, PPU_INST_SLBMFEE, PPU_INST_STHBRX, PPU_INST_EXTSH,
    PPU_INST_EXTSB, PPU_INST_ICBI, PPU_INST_STFIWX, PPU_INST_EXTSW, PPU_INST_DCBZ, PPU_INST_LWZ,
    PPU_INST_LWZU, PPU_INST_LBZ, PPU_INST_LBZU, PPU_INST_STW, PPU_INST_STWU, PPU_INST_STB,
    PPU_INST_STBU, PPU_INST_LHZ, PPU_INST_LHZU, PPU_INST_LHA, PPU_INST_LHAU, PPU_INST_STH,
    PPU_INST_STHU, PPU_INST_LMW, PPU_INST_STMW, PPU_INST_LFS, PPU_INST_LFSU, PPU_INST_LFD,
    PPU_INST_LFDU, PPU_INST_STFS, PPU_INST_STFSU, PPU_INST_STFD, PPU_INST_STFDU, PPU_INST_LD,
    PPU_INST_LDU, PPU_INST_LWA, PPU_INST_FDIVS, PPU_INST_FSUBS, PPU_INST_FADDS, PPU_INST_FSQRTS,
    PPU_INST_FRES, PPU_INST_FMULS, PPU_INST_FRSQRTES, PPU_INST_FMSUBS, PPU_INST_FMADDS,
    PPU_INST_FNMSUBS, PPU_INST_FNMADDS, PPU_INST_STD, PPU_INST_STDU, PPU_INST_FCMPU, PPU_INST_FRSP,
    PPU_INST_FCTIW, PPU_INST_FCTIWZ, PPU_INST_FDIV, PPU_INST_FSUB, PPU_INST_FADD, PPU_INST_FSQRT,
    PPU_INST_FSEL, PPU_INST_FRE, PPU_INST_FMUL, PPU_INST_FRSQRTE, PPU_INST_FMSUB, PPU_INST_FMADD,
    PPU_INST_FNMSUB, PPU_INST_FNMADD, PPU_INST_FCMPO, PPU_INST_MTFSB1, PPU_INST_FNEG,
    PPU_INST_MCRFS, PPU_INST_MTFSB0, PPU_INST_FMR, PPU_INST_MTFSFI, PPU_INST_FNABS, PPU_INST_FABS,
    PPU_INST_MFFS, PPU_INST_MTFSF, PPU_INST_FCTID, PPU_INST_FCTIDZ, PPU_INST_FCFID,
    PPU_INST_LAST = PPU_INST_FCFID,

    PPU_INST_RECOMP_CALL = 252,
    PPU_INST_SIMD = 253,
    PPU_INST_PRX_CALL = 254,
    PPU_INST_NOT_IMPLEMENTED = 255,
};
static_assert(PPU_INST_LAST == 233, "instruction ids run from 1 to 233");

// The first word of every import thunk; decodes as PPU_INST_PRX_CALL.
enum : u32 { PPU_PRX_CALL_MARKER = 0x00332211 };

// Fills the decoder tables; runs once at start-up before any decode.
void ppu_decode_init();
void ppu_decode(PpuInst* out, u32 word);

// One slot per instruction word from guest address 0 to the end of the image.
void ppu_decode_cache_init(u32 n);
void ppu_decode_cache_free();
// The slot of a guest address, or null when the address lies beyond the cache.
// A slot whose id reads 0 (with acquire ordering) is not decoded yet.
PpuInst* ppu_decode_cache_slot(u32 address);
// Forgets the decodings of [address, address + size): the words are decoded
// again when next run (the guest changed its code). The run loop reads a
// slot's step, the other readers its id: both become 0.
void ppu_decode_cache_invalidate(u32 address, u32 size);
// Fills the run loop's bytes of a record decoded for the slot of address.
typedef void (*PpuRunPrepare)(PpuInst* inst, u32 address);

// Decodes a word into a cache slot so that another thread never sees it half done.
// A slot whose address carries a breakpoint keeps id 0 and step 0, so that the
// run loop's test for an undecoded slot also finds its breakpoints: false then,
// and the slot is left alone. Slots are written only through this. Without
// prepare, the record's step is its id.
bool ppu_decode_publish(PpuInst* slot, u32 word, PpuRunPrepare prepare = nullptr);
// Called after the breakpoint bit of address was flipped: a slot that gains a
// breakpoint goes back to id 0.
void ppu_decode_cache_sync_break(u32 address);

extern PpuInst* g_ppu_decode_cache;
extern u32 g_ppu_decode_cache_size;
