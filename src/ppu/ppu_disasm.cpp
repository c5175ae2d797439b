/*
 * Turns a decoded PpuInst into one line of assembly text in the caller's buffer. A single list of
 * rows gives id, mnemonic and printer; at compile time it is spread into a name table and a
 * printer table, both indexed by the id byte. ppu_disasm calls the printer for the record's id,
 * and SIMD records go on to a second table indexed by F5[0]. Printers keep no state between calls:
 * they read the record's fields, and the address only where a branch target or import name depends
 * on it. Some ids have a printer that leaves the buffer untouched, so the caller decides what it
 * holds beforehand.
 */
#include "ppu/ppu_disasm.h"
#include <cstdio>
#include "ppu/ppu_exec.h"
#include "ppu/ppu_simd_exec.h"

namespace {

// One row of the list from which both the name and the printer tables are built.
struct PpuDisasmEntry
{
    u8 Id;
    const char* Name;
    PpuDisasmPrinter Fn;
};

// The array sits in a struct because a constexpr function can return a struct but not a bare
// array.
struct PpuNameTable
{
    // Null for an id that has no row. Printers that ask for a name are reached only through a row,
    // so they never see the null.
    const char* Name[256];
};

// Declared ahead of its definition because name() needs it, while the definition needs the rows,
// which in turn need the printers.
extern const PpuNameTable s_names;

// Expects a parameter called out in the function that uses it, pointing to at least PPU_DISASM_MAX
// chars. Longer text is cut off at that size, terminator included.
#define PRINT(...) snprintf(out, PPU_DISASM_MAX, __VA_ARGS__)

inline const char* name(const PpuInst* inst) { return s_names.Name[inst->Id]; }
// Byte 4 depends on the form: the record bit here, the link bit for branches (lk), and the operand
// size flag for compares. Use the helper only in printers of a matching form.
inline const char* rc(const PpuInst* inst) { return inst->F4 ? "." : ""; }
inline const char* lk(const PpuInst* inst) { return inst->F4 ? "l" : ""; }
// With F3 set, a b or bc target is absolute. In bclr and bcctr the same byte is an ordinary
// operand and is printed as a number.
inline const char* aa(const PpuInst* inst) { return inst->F3 ? "a" : ""; }
// Only meaningful for the arithmetic forms printed by f_xo and f_xo_ab; rotates keep a mask bound
// in this byte and floating-point multiplies a register.
inline const char* oe(const PpuInst* inst) { return inst->F5[0] ? "o" : ""; }
// The i16 cast extends the sign: a field of 0xFFFF gives -1, where uimm gives 65535.
inline int simm(const PpuInst* inst) { return (i16)ppu_inst_u16(inst); }
inline u32 uimm(const PpuInst* inst) { return ppu_inst_u16(inst); }
// The 64-bit rotates: sh split over bytes 3 and 6, mb/me held with its low bit first.
inline int rld_sh(const PpuInst* inst) { return 32 * inst->F5[1] + inst->F3; }
// Moves the low bit of the six-bit field back to the top. For a bound of 33 the field holds 3: (3
// & 1) << 5 is 32, 3 >> 1 is 1, together 33.
inline int rld_mask(const PpuInst* inst) { return ((inst->F5[0] & 1) << 5) | (inst->F5[0] >> 1); }

// Writes nothing, not even a terminator: out keeps what the caller put there.
void p_nothing(const PpuInst*, char*, u32) {}
void p_invalid(const PpuInst*, char* out, u32) { PRINT("Invalid instruction"); }
void p_name(const PpuInst* inst, char* out, u32) { PRINT("%s", name(inst)); }
void p_simd(const PpuInst* inst, char* out, u32 address) { ppu_simd_disasm(inst, out, address); }

// The names come from the registry record the thunk selects; the host pointers
// inside the thunk are guest-writable and never followed.
void p_prx_call(const PpuInst*, char* out, u32 address)
{
    // The lookup goes by the thunk's own guest address, not by any operand of the record. A result
    // without a handler prints as an invalid instruction.
    PpuHleFunction f = g_ppu_dispatch.HleFunction(address);
    if (f.Handler)
        PRINT("%s.%s()", f.Module, f.Name);
    else
        PRINT("Invalid instruction");
}

// Branches.

void p_b(const PpuInst* inst, char* out, u32 address)
{
    // The record holds the 24-bit word offset. Shifting left by 8 brings its sign bit to bit 31;
    // the signed shift right by 6 then extends the sign and leaves the offset times 4. A field of
    // 0xFFFFFF becomes 0xFFFFFF00, then -4. The instruction's address is added unless the branch
    // is absolute.
    u32 target = (u32)((i32)(ppu_inst_u32(inst) << 8) >> 6) + (inst->F3 ? 0 : address);
    PRINT("b%s%s 0x%08x", lk(inst), aa(inst), target);
}

void p_bc(const PpuInst* inst, char* out, u32 address)
{
    // The field is a 14-bit word offset. Shifted left by 2 it fills 16 bits, so the i16 cast picks
    // up its sign: 0x3FFF becomes 0xFFFC, which is -4. At address 0x10000 the relative target is
    // then 0xfffc.
    u32 target = (u32)(i32)(i16)(ppu_inst_u16(inst) << 2) + (inst->F3 ? 0 : address);
    PRINT("bc%s%s %d, %d, %08x", lk(inst), aa(inst), inst->F1, inst->F2, target);
}

void p_bclr(const PpuInst* inst, char* out, u32)
{
    // The target is in the link register at run time, so no address can be shown, only the raw
    // fields.
    PRINT("bclr%s %d, %d, %d", lk(inst), inst->F1, inst->F2, inst->F3);
}

void p_bcctr(const PpuInst* inst, char* out, u32)
{
    // Bit 0x10 of the branch options means the condition bit is ignored, so the short form drops
    // the operands. Options 20 (0x14) print as bctr, options 12 (0x0c) keep the full form.
    if (inst->F1 & 0x10)
        PRINT("bctr%s", lk(inst));
    else
        PRINT("bcctr%s %d, %d, %d", lk(inst), inst->F1, inst->F2, inst->F3);
}

void p_sc(const PpuInst* inst, char* out, u32) { PRINT("sc %d", inst->F1); }

// Extended mnemonics.

void p_addi(const PpuInst* inst, char* out, u32)
{
    // In addi and addis a base field of 0 means the value zero, not the contents of r0, so the
    // instruction just loads the immediate.
    if (inst->F2 == 0)
        PRINT("li r%d, %d", inst->F1, simm(inst));
    else
        PRINT("addi r%d, r%d, %d", inst->F1, inst->F2, simm(inst));
}

void p_addis(const PpuInst* inst, char* out, u32)
{
    // The value shown is the one really added, not the 16-bit field: an immediate of 1 prints as
    // 65536 and 0xFFFF as -65536. The shift is done unsigned so that a negative immediate does not
    // shift a signed value.
    int value = (int)((u32)simm(inst) << 16);
    if (inst->F2 == 0)
        PRINT("lis r%d, %d", inst->F1, value);
    else
        PRINT("addis r%d, r%d, %d", inst->F1, inst->F2, value);
}

void p_ori(const PpuInst* inst, char* out, u32)
{
    // ori r0, r0, 0 is the architecture's preferred no-op. Other ori forms that change nothing,
    // such as ori r3, r3, 0, are still printed in full.
    if (inst->F1 == 0 && inst->F2 == 0 && uimm(inst) == 0)
        PRINT("nop");
    else
        PRINT("ori r%d, r%d, 0x%x", inst->F2, inst->F1, uimm(inst));
}

// For logic instructions F1 is the source and F2 the destination, so F2 is printed first. A value
// ORed with itself is a plain copy, hence mr.
void p_or(const PpuInst* inst, char* out, u32)
{
    if (inst->F1 == inst->F3)
        PRINT("mr%s r%d, r%d", rc(inst), inst->F2, inst->F1);
    else
        PRINT("or%s r%d, r%d, r%d", rc(inst), inst->F2, inst->F1, inst->F3);
}

// NOR of a register with itself is its complement, so equal sources print as not.
void p_nor(const PpuInst* inst, char* out, u32)
{
    if (inst->F1 == inst->F3)
        PRINT("not%s r%d, r%d", rc(inst), inst->F2, inst->F1);
    else
        PRINT("nor%s r%d, r%d, r%d", rc(inst), inst->F2, inst->F1, inst->F3);
}

// The full three-operand form, shared by the condition-register printers below when their short
// form does not apply. The operands are bit numbers, so they have no register prefix.
void p_cr3(const PpuInst* inst, char* out, u32)
{
    PRINT("%s %d, %d, %d", name(inst), inst->F1, inst->F2, inst->F3);
}

// A bit is always equivalent to itself, so the result is 1. crset names a single bit, so the short
// form needs all three operands equal, not just the two sources.
void p_creqv(const PpuInst* inst, char* out, u32 address)
{
    if (inst->F1 == inst->F2 && inst->F2 == inst->F3)
        PRINT("crset %d", inst->F1);
    else
        p_cr3(inst, out, address);
}

// A bit XORed with itself is 0; as in p_creqv, the one-operand form needs all three fields equal.
void p_crxor(const PpuInst* inst, char* out, u32 address)
{
    if (inst->F1 == inst->F2 && inst->F2 == inst->F3)
        PRINT("crclr %d", inst->F1);
    else
        p_cr3(inst, out, address);
}

// Only the two sources must match here, since crnot still names both destination and source.
void p_crnor(const PpuInst* inst, char* out, u32 address)
{
    if (inst->F2 == inst->F3)
        PRINT("crnot %d, %d", inst->F1, inst->F2);
    else
        p_cr3(inst, out, address);
}

void p_cror(const PpuInst* inst, char* out, u32 address)
{
    if (inst->F2 == inst->F3)
        PRINT("crmove %d, %d", inst->F1, inst->F2);
    else
        p_cr3(inst, out, address);
}

// Rotates left by sh, then clears the mb highest bits. Without a rotate only the clearing is left.
// When sh + mb is 64 it equals a logical right shift by mb: sh 56 with mb 8 prints as srdi by 8.
// mb is at most 63, so a zero sh never meets the second test.
void p_rldicl(const PpuInst* inst, char* out, u32)
{
    int sh = rld_sh(inst), mb = rld_mask(inst);
    if (sh == 0)
        PRINT("clrldi%s r%d, r%d, %d", rc(inst), inst->F2, inst->F1, mb);
    else if (sh + mb == 64)
        PRINT("srdi%s r%d, r%d, %d", rc(inst), inst->F2, inst->F1, mb);
    else
        PRINT("rldicl%s r%d, r%d, %d, %d", rc(inst), inst->F2, inst->F1, sh, mb);
}

// Keeps bits 0 to me, counted from the top, after rotating left by sh. With sh 0 and me 55 the low
// 8 bits are cleared: clrrdi by 8. With sh 8 and me 55 the sum is 63, a left shift by 8. sh 0 with
// me 63 meets both tests, and the first one wins.
void p_rldicr(const PpuInst* inst, char* out, u32)
{
    int sh = rld_sh(inst), me = rld_mask(inst);
    if (sh == 0)
        PRINT("clrrdi%s r%d, r%d, %d", rc(inst), inst->F2, inst->F1, 63 - me);
    else if (sh + me == 63)
        PRINT("sldi%s r%d, r%d, %d", rc(inst), inst->F2, inst->F1, sh);
    else
        PRINT("rldicr%s r%d, r%d, %d, %d", rc(inst), inst->F2, inst->F1, sh, me);
}

void p_rldcl(const PpuInst* inst, char* out, u32)
{
    // A mask beginning at bit 0 keeps the whole doubleword, so only the rotate by register F3
    // remains.
    int mb = rld_mask(inst);
    if (mb == 0)
        PRINT("rotld%s r%d, r%d, r%d", rc(inst), inst->F2, inst->F1, inst->F3);
    else
        PRINT("rldcl%s r%d, r%d, r%d, %d", rc(inst), inst->F2, inst->F1, inst->F3, mb);
}

void p_rlwnm(const PpuInst* inst, char* out, u32)
{
    // F5[0] and F5[1] are the first and last mask bit. Bits 0 to 31 cover the whole word, so that
    // mask is left out of the text.
    if (inst->F5[0] == 0 && inst->F5[1] == 31)
        PRINT("rlwnm%s r%d, r%d, r%d", rc(inst), inst->F2, inst->F1, inst->F3);
    else
        PRINT("rlwnm%s r%d, r%d, r%d, %d, %d", rc(inst), inst->F2, inst->F1, inst->F3,
              inst->F5[0], inst->F5[1]);
}

// Raw SPR fields (the two five-bit halves as the instruction holds them).
enum : u32 { SPR_XER = 32, SPR_LR = 256, SPR_CTR = 288, TBR_TBL = 392, TBR_TBU = 424 };

// Takes the field with its halves swapped: LR is register 8, and 8 << 5 gives 256. Null means no
// name is known, and the callers then print the raw field, not the architectural register number.
const char* spr_name(u32 spr)
{
    switch (spr) {
    case SPR_LR: return "LR";
    case SPR_CTR: return "CTR";
    case SPR_XER: return "XER";
    default: return nullptr;
    }
}

void p_mfspr(const PpuInst* inst, char* out, u32)
{
    if (const char* n = spr_name(uimm(inst)))
        PRINT("mfspr r%d, %s", inst->F1, n);
    else
        PRINT("mfspr r%d, %d", inst->F1, uimm(inst));
}

// The special register comes first because it is the destination; p_mfspr has the opposite order.
void p_mtspr(const PpuInst* inst, char* out, u32)
{
    if (const char* n = spr_name(uimm(inst)))
        PRINT("mtspr %s, r%d", n, inst->F1);
    else
        PRINT("mtspr %d, r%d", uimm(inst), inst->F1);
}

void p_mftb(const PpuInst* inst, char* out, u32)
{
    // The time base registers are 268 and 269. With their five-bit halves swapped, 268 (8 * 32 +
    // 12) becomes 12 * 32 + 8 = 392, and 269 becomes 424.
    if (uimm(inst) == TBR_TBL)
        PRINT("mftb r%d", inst->F1);
    else if (uimm(inst) == TBR_TBU)
        PRINT("mftbu r%d", inst->F1);
    else
        PRINT("mftb r%d, %d", inst->F1, uimm(inst));
}

// Fixed formats, each shared by the instructions named in the table below.

void f_load_d(const PpuInst* i, char* out, u32) { PRINT("%s r%d, %d(r%d)", name(i), i->F1, simm(i), i->F2); }
void f_load_ds(const PpuInst* i, char* out, u32)
{
    // These forms store the displacement without its two low zero bits. Shifting restores them and
    // the i16 cast the sign: 0x3FFE becomes 0xFFF8, which is -8.
    PRINT("%s r%d, %d(r%d)", name(i), i->F1, (i16)(ppu_inst_u16(i) << 2), i->F2);
}
// Prints bare numbers because F1 is mostly a floating-point register here; lmw and stmw share the
// format.
void f_fload_d(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d(%d)", name(i), i->F1, simm(i), i->F2); }
void f_x_gpr(const PpuInst* i, char* out, u32) { PRINT("%s r%d, r%d, r%d", name(i), i->F1, i->F2, i->F3); }
// Same fields as f_x_gpr but without the r prefix, for rows whose operands are not all general
// registers, such as condition bits, trap conditions and floating-point registers, and for some
// that share the plain style.
void f_x_num(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d, %d", name(i), i->F1, i->F2, i->F3); }
void f_dcbst(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d", name(i), i->F2, i->F3); }
// F1 is an operand of the touch hint, not a register, so it goes last and has no prefix.
void f_dcbt(const PpuInst* i, char* out, u32) { PRINT("%s r%d, r%d, %d", name(i), i->F2, i->F3, i->F1); }
void f_arith_imm(const PpuInst* i, char* out, u32) { PRINT("%s r%d, r%d, %d", name(i), i->F1, i->F2, simm(i)); }
void f_trap_imm(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d, %d", name(i), i->F1, i->F2, simm(i)); }
// F1 is the condition field that receives the result and F4 the operand size flag, so rc() must
// not be used for compares.
void f_cmpi(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d, r%d, %d", name(i), i->F1, i->F4, i->F2, simm(i)); }
// The immediate is compared unsigned: 0xFFFF prints as 65535 here and as -1 in f_cmpi.
void f_cmpli(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d, r%d, %u", name(i), i->F1, i->F4, i->F2, uimm(i)); }
void f_cmp(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d, r%d, r%d", name(i), i->F1, i->F4, i->F2, i->F3); }
// No rc() call: andi. always records, and its dot is already part of the name in the table.
void f_logic_imm(const PpuInst* i, char* out, u32) { PRINT("%s r%d, r%d, 0x%x", name(i), i->F2, i->F1, uimm(i)); }
void f_logic_imm_s(const PpuInst* i, char* out, u32)
{
    // Shows the operand as it is applied, in the upper half of the word: a field of 0x1234 prints
    // as 0x12340000.
    PRINT("%s r%d, r%d, 0x%x", name(i), i->F2, i->F1, uimm(i) << 16);
}
void f_xo(const PpuInst* i, char* out, u32)
{
    // The suffix order matters: the overflow letter comes before the record dot, as in addo.
    PRINT("%s%s%s r%d, r%d, r%d", name(i), oe(i), rc(i), i->F1, i->F2, i->F3);
}
// For the forms with one source register; F3 is not an operand and is not shown.
void f_xo_ab(const PpuInst* i, char* out, u32) { PRINT("%s%s%s r%d, r%d", name(i), oe(i), rc(i), i->F1, i->F2); }
// Multiply-high has no overflow variant, so oe() is left out.
void f_mulh(const PpuInst* i, char* out, u32) { PRINT("%s%s r%d, r%d, r%d", name(i), rc(i), i->F1, i->F2, i->F3); }
void f_logic(const PpuInst* i, char* out, u32) { PRINT("%s%s r%d, r%d, r%d", name(i), rc(i), i->F2, i->F1, i->F3); }
// The shift count fits in F3 alone, since a word shift is at most 31; f_sradi needs six bits.
void f_srawi(const PpuInst* i, char* out, u32) { PRINT("%s%s r%d, r%d, %d", name(i), rc(i), i->F2, i->F1, i->F3); }
void f_sradi(const PpuInst* i, char* out, u32)
{
    // The count is split like a 64-bit rotate's: a shift by 40 is held as 1 in F5[1] and 8 in F3.
    PRINT("%s%s r%d, r%d, %d", name(i), rc(i), i->F2, i->F1, rld_sh(i));
}
void f_unary(const PpuInst* i, char* out, u32) { PRINT("%s%s %d, %d", name(i), rc(i), i->F2, i->F1); }
// Differs from f_two_da only in operand order: this one prints F2 first. Picking the wrong one for
// a new row swaps destination and source in the text.
void f_two_ad(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d", name(i), i->F2, i->F1); }
void f_two_da(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d", name(i), i->F1, i->F2); }
void f_rlwinm(const PpuInst* i, char* out, u32)
{
    // The 32-bit rotates keep each mask bound as a plain byte, so rld_mask, which undoes the
    // 64-bit field order, must not be applied.
    PRINT("%s%s r%d, r%d, %d, %d, %d", name(i), rc(i), i->F2, i->F1, i->F3, i->F5[0], i->F5[1]);
}
void f_rlwimi(const PpuInst* i, char* out, u32)
{
    PRINT("%s%s %d, %d, %d, %d, %d", name(i), rc(i), i->F2, i->F1, i->F3, i->F5[0], i->F5[1]);
}
void f_rldic(const PpuInst* i, char* out, u32)
{
    // The rotate count is an immediate here; in f_rldcr it comes from the register in F3.
    PRINT("%s%s r%d, r%d, %d, %d", name(i), rc(i), i->F2, i->F1, rld_sh(i), rld_mask(i));
}
void f_rldcr(const PpuInst* i, char* out, u32)
{
    PRINT("%s%s r%d, r%d, r%d, %d", name(i), rc(i), i->F2, i->F1, i->F3, rld_mask(i));
}
void f_one_gpr(const PpuInst* i, char* out, u32) { PRINT("%s r%d", name(i), i->F1); }
// F2 is the mask of condition fields to write and F1 the source register.
void f_mtcrf(const PpuInst* i, char* out, u32) { PRINT("%s %d, r%d", name(i), i->F2, i->F1); }
void f_one(const PpuInst* i, char* out, u32) { PRINT("%s %d", name(i), i->F1); }
void f_fadd(const PpuInst* i, char* out, u32) { PRINT("%s%s %d, %d, %d", name(i), rc(i), i->F1, i->F2, i->F3); }
// Floating-point multiplies take their second factor from F5[0]; additions take theirs from F3, as
// in f_fadd.
void f_fmul(const PpuInst* i, char* out, u32) { PRINT("%s%s %d, %d, %d", name(i), rc(i), i->F1, i->F2, i->F5[0]); }
void f_fmadd(const PpuInst* i, char* out, u32)
{
    // Assembly order puts the multiplier (F5[0]) before the addend (F3), though the fields lie the
    // other way round in the record.
    PRINT("%s%s %d, %d, %d, %d", name(i), rc(i), i->F1, i->F2, i->F5[0], i->F3);
}
// One-source floating-point forms hold that source in F3, and F2 is not printed.
void f_fsqrt(const PpuInst* i, char* out, u32) { PRINT("%s%s %d, %d", name(i), rc(i), i->F1, i->F3); }
void f_fmr(const PpuInst* i, char* out, u32) { PRINT("%s %d, %d", name(i), i->F1, i->F3); }
void f_mffs(const PpuInst* i, char* out, u32) { PRINT("%s%s %d", name(i), rc(i), i->F1); }

// Row order does not matter, since both builders index by id; if an id appeared twice, the later
// row would win. An id added to PpuInstId needs a row here, or it prints as an invalid
// instruction.
constexpr PpuDisasmEntry s_entries[] = {
    {PPU_INST_TDI, "tdi", f_trap_imm}, {PPU_INST_TWI, "twi", f_trap_imm},
    {PPU_INST_MULLI, "mulli", f_arith_imm}, {PPU_INST_SUBFIC, "subfic", f_arith_imm},
    {PPU_INST_CMPLI, "cmpli", f_cmpli}, {PPU_INST_CMPI, "cmpi", f_cmpi},
    {PPU_INST_ADDIC, "addic", f_arith_imm}, {PPU_INST_ADDIC_, "addic.", f_arith_imm},
    {PPU_INST_ADDI, "addi", p_addi}, {PPU_INST_ADDIS, "addis", p_addis},
    {PPU_INST_BC, "bc", p_bc}, {PPU_INST_SC, "sc", p_sc}, {PPU_INST_B, "b", p_b},
    {PPU_INST_MCRF, "mcrf", f_two_da}, {PPU_INST_BCLR, "bclr", p_bclr},
    {PPU_INST_RFID, "rfid", p_nothing}, {PPU_INST_CRNOR, "crnor", p_crnor},
    {PPU_INST_CRANDC, "crandc", f_x_num}, {PPU_INST_ISYNC, "isync", p_name},
    {PPU_INST_CRXOR, "crxor", p_crxor}, {PPU_INST_CRNAND, "crnand", f_x_num},
    {PPU_INST_CRAND, "crand", f_x_num}, {PPU_INST_HRFID, "hrfid", p_nothing},
    {PPU_INST_CREQV, "creqv", p_creqv}, {PPU_INST_CRORC, "crorc", f_x_num},
    {PPU_INST_CROR, "cror", p_cror}, {PPU_INST_BCCTR, "bcctr", p_bcctr},
    {PPU_INST_RLWIMI, "rlwimi", f_rlwimi}, {PPU_INST_RLWINM, "rlwinm", f_rlwinm},
    {PPU_INST_RLWNM, "rlwnm", p_rlwnm}, {PPU_INST_ORI, "ori", p_ori},
    {PPU_INST_ORIS, "oris", f_logic_imm_s}, {PPU_INST_XORI, "xori", f_logic_imm},
    {PPU_INST_XORIS, "xoris", f_logic_imm_s}, {PPU_INST_ANDI_, "andi.", f_logic_imm},
    {PPU_INST_ANDIS_, "andis.", f_logic_imm_s}, {PPU_INST_RLDICL, "rldicl", p_rldicl},
    {PPU_INST_RLDICR, "rldicr", p_rldicr}, {PPU_INST_RLDIC, "rldic", f_rldic},
    {PPU_INST_RLDIMI, "rldimi", f_rldic}, {PPU_INST_RLDCL, "rldcl", p_rldcl},
    {PPU_INST_RLDCR, "rldcr", f_rldcr}, {PPU_INST_CMP, "cmp", f_cmp},
    {PPU_INST_TW, "tw", f_x_num}, {PPU_INST_SUBFC, "subfc", f_xo},
    {PPU_INST_MULHDU, "mulhdu", f_mulh}, {PPU_INST_ADDC, "addc", f_xo},
    {PPU_INST_MULHWU, "mulhwu", f_mulh}, {PPU_INST_MFCR, "mfcr", f_one_gpr},
    {PPU_INST_MFOCRF, "mfocrf", f_two_da}, {PPU_INST_LWARX, "lwarx", f_x_num},
    {PPU_INST_LDX, "ldx", f_x_gpr}, {PPU_INST_LWZX, "lwzx", f_x_gpr},
    {PPU_INST_SLW, "slw", f_logic}, {PPU_INST_CNTLZW, "cntlzw", f_unary},
    {PPU_INST_SLD, "sld", f_logic}, {PPU_INST_AND, "and", f_logic},
    {PPU_INST_CMPL, "cmpl", f_cmp}, {PPU_INST_SUBF, "subf", f_xo},
    {PPU_INST_LDUX, "ldux", f_x_gpr}, {PPU_INST_DCBST, "dcbst", f_dcbst},
    {PPU_INST_LWZUX, "lwzux", f_x_gpr}, {PPU_INST_CNTLZD, "cntlzd", f_unary},
    {PPU_INST_ANDC, "andc", f_logic}, {PPU_INST_TD, "td", f_x_num},
    {PPU_INST_MULHD, "mulhd", f_mulh}, {PPU_INST_MULHW, "mulhw", f_mulh},
    {PPU_INST_MFMSR, "mfmsr", p_nothing}, {PPU_INST_LDARX, "ldarx", f_x_num},
    {PPU_INST_DCBF, "dcbf", f_dcbst}, {PPU_INST_LBZX, "lbzx", f_x_gpr},
    {PPU_INST_NEG, "neg", f_xo_ab}, {PPU_INST_LBZUX, "lbzux", f_x_gpr},
    {PPU_INST_POPCNTB, "popcntb", f_two_ad}, {PPU_INST_NOR, "nor", p_nor},
    {PPU_INST_SUBFE, "subfe", f_xo}, {PPU_INST_ADDE, "adde", f_xo},
    {PPU_INST_MTCRF, "mtcrf", f_mtcrf}, {PPU_INST_MTOCRF, "mtocrf", f_two_ad},
    {PPU_INST_MTMSR, "mtmsr", p_nothing}, {PPU_INST_STDX, "stdx", f_x_gpr},
    {PPU_INST_STWCX_, "stwcx.", f_x_num}, {PPU_INST_STWX, "stwx", f_x_gpr},
    {PPU_INST_MTMSRD, "mtmsrd", p_nothing}, {PPU_INST_STDUX, "stdux", f_x_gpr},
    {PPU_INST_STWUX, "stwux", f_x_gpr}, {PPU_INST_SUBFZE, "subfze", f_xo_ab},
    {PPU_INST_ADDZE, "addze", f_xo_ab}, {PPU_INST_MTSR, "mtsr", p_nothing},
    {PPU_INST_STDCX_, "stdcx.", f_x_num}, {PPU_INST_STBX, "stbx", f_x_gpr},
    {PPU_INST_SUBFME, "subfme", f_xo_ab}, {PPU_INST_MULLD, "mulld", f_xo},
    {PPU_INST_ADDME, "addme", f_xo_ab}, {PPU_INST_MULLW, "mullw", f_xo},
    {PPU_INST_MTSRIN, "mtsrin", p_nothing}, {PPU_INST_DCBTST, "dcbtst", f_dcbst},
    {PPU_INST_STBUX, "stbux", f_x_gpr}, {PPU_INST_ADD, "add", f_xo},
    {PPU_INST_DCBT, "dcbt", f_dcbt}, {PPU_INST_LHZX, "lhzx", f_x_gpr},
    {PPU_INST_EQV, "eqv", f_logic}, {PPU_INST_TLBIE, "tlbie", p_nothing},
    {PPU_INST_ECIWX, "eciwx", f_x_num}, {PPU_INST_LHZUX, "lhzux", f_x_gpr},
    {PPU_INST_XOR, "xor", f_logic}, {PPU_INST_MFSPR, "mfspr", p_mfspr},
    {PPU_INST_LWAX, "lwax", f_x_gpr}, {PPU_INST_LHAX, "lhax", f_x_gpr},
    {PPU_INST_TLBIA, "tlbia", p_nothing}, {PPU_INST_MFTB, "mftb", p_mftb},
    {PPU_INST_LWAUX, "lwaux", f_x_gpr}, {PPU_INST_LHAUX, "lhaux", f_x_gpr},
    {PPU_INST_SLBMTE, "slbmte", p_nothing}, {PPU_INST_STHX, "sthx", f_x_gpr},
    {PPU_INST_ORC, "orc", f_logic}, {PPU_INST_SRADI, "sradi", f_sradi},
    {PPU_INST_SLBIE, "slbie", p_nothing}, {PPU_INST_ECOWX, "ecowx", f_x_num},
    {PPU_INST_STHUX, "sthux", f_x_gpr}, {PPU_INST_OR, "or", p_or},
    {PPU_INST_DIVDU, "divdu", f_xo}, {PPU_INST_DIVWU, "divwu", f_xo},
    {PPU_INST_MTSPR, "mtspr", p_mtspr}, {PPU_INST_NAND, "nand", f_logic},
    {PPU_INST_DIVD, "divd", f_xo}, {PPU_INST_DIVW, "divw", f_xo},
    {PPU_INST_SLBIA, "slbia", p_nothing}, {PPU_INST_MCRXR, "mcrxr", f_one},
    {PPU_INST_LSWX, "lswx", f_x_num}, {PPU_INST_LWBRX, "lwbrx", f_x_gpr},
    {PPU_INST_LFSX, "lfsx", f_x_num}, {PPU_INST_SRW, "srw", f_logic},
    {PPU_INST_SRD, "srd", f_logic}, {PPU_INST_TLBSYNC, "tlbsync", p_nothing},
    {PPU_INST_LFSUX, "lfsux", f_x_num}, {PPU_INST_MFSR, "mfsr", p_nothing},
    {PPU_INST_LSWI, "lswi", f_x_num}, {PPU_INST_SYNC, "sync", p_nothing},
    {PPU_INST_LFDX, "lfdx", f_x_num}, {PPU_INST_LFDUX, "lfdux", f_x_num},
    {PPU_INST_MFSRIN, "mfsrin", p_nothing}, {PPU_INST_STSWX, "stswx", f_x_num},
    {PPU_INST_STWBRX, "stwbrx", f_x_gpr}, {PPU_INST_STFSX, "stfsx", f_x_num},
    {PPU_INST_STFSUX, "stfsux", f_x_num}, {PPU_INST_STSWI, "stswi", f_x_num},
    {PPU_INST_STFDX, "stfdx", f_x_num}, {PPU_INST_STFDUX, "stfdux", f_x_num},
    {PPU_INST_LHBRX, "lhbrx", f_x_gpr}, {PPU_INST_SRAW, "sraw", f_logic},
    {PPU_INST_SRAD, "srad", f_logic}, {PPU_INST_SRAWI, "srawi", f_srawi},
    {PPU_INST_SLBMFEV, "slbmfev", p_nothing}, {PPU_INST_EIEIO, "eieio", p_nothing},
    {PPU_INST_SLBMFEE, "slbmfee", p_nothing}, {PPU_INST_STHBRX, "sthbrx", f_x_gpr},
    {PPU_INST_EXTSH, "extsh", f_unary}, {PPU_INST_EXTSB, "extsb", f_unary},
    {PPU_INST_ICBI, "icbi", p_nothing}, {PPU_INST_STFIWX, "stfiwx", f_x_num},
    {PPU_INST_EXTSW, "extsw", f_unary}, {PPU_INST_DCBZ, "dcbz", p_nothing},
    {PPU_INST_LWZ, "lwz", f_load_d}, {PPU_INST_LWZU, "lwzu", f_load_d},
    {PPU_INST_LBZ, "lbz", f_load_d}, {PPU_INST_LBZU, "lbzu", f_load_d},
    {PPU_INST_STW, "stw", f_load_d}, {PPU_INST_STWU, "stwu", f_load_d},
    {PPU_INST_STB, "stb", f_load_d}, {PPU_INST_STBU, "stbu", f_load_d},
    {PPU_INST_LHZ, "lhz", f_load_d}, {PPU_INST_LHZU, "lhzu", f_load_d},
    {PPU_INST_LHA, "lha", f_load_d}, {PPU_INST_LHAU, "lhau", f_load_d},
    {PPU_INST_STH, "sth", f_load_d}, {PPU_INST_STHU, "sthu", f_load_d},
    {PPU_INST_LMW, "lmw", f_fload_d}, {PPU_INST_STMW, "stmw", f_fload_d},
    {PPU_INST_LFS, "lfs", f_fload_d}, {PPU_INST_LFSU, "lfsu", f_fload_d},
    {PPU_INST_LFD, "lfd", f_fload_d}, {PPU_INST_LFDU, "lfdu", f_fload_d},
    {PPU_INST_STFS, "stfs", f_fload_d}, {PPU_INST_STFSU, "stfsu", f_fload_d},
    {PPU_INST_STFD, "stfd", f_fload_d}, {PPU_INST_STFDU, "stfdu", f_fload_d},
    {PPU_INST_LD, "ld", f_load_ds}, {PPU_INST_LDU, "ldu", f_load_ds},
    {PPU_INST_LWA, "lwa", f_load_ds}, {PPU_INST_FDIVS, "fdivs", f_fadd},
    {PPU_INST_FSUBS, "fsubs", f_fadd}, {PPU_INST_FADDS, "fadds", f_fadd},
    {PPU_INST_FSQRTS, "fsqrts", f_fsqrt}, {PPU_INST_FRES, "fres", f_fsqrt},
    {PPU_INST_FMULS, "fmuls", f_fmul}, {PPU_INST_FRSQRTES, "frsqrtes", f_fsqrt},
    {PPU_INST_FMSUBS, "fmsubs", f_fmadd}, {PPU_INST_FMADDS, "fmadds", f_fmadd},
    {PPU_INST_FNMSUBS, "fnmsubs", f_fmadd}, {PPU_INST_FNMADDS, "fnmadds", f_fmadd},
    {PPU_INST_STD, "std", f_load_ds}, {PPU_INST_STDU, "stdu", f_load_ds},
    {PPU_INST_FCMPU, "fcmpu", f_x_num}, {PPU_INST_FRSP, "frsp", f_fsqrt},
    {PPU_INST_FCTIW, "fctiw", f_fsqrt}, {PPU_INST_FCTIWZ, "fctiwz", f_fsqrt},
    {PPU_INST_FDIV, "fdiv", f_fadd}, {PPU_INST_FSUB, "fsub", f_fadd},
    {PPU_INST_FADD, "fadd", f_fadd}, {PPU_INST_FSQRT, "fsqrt", f_fsqrt},
    {PPU_INST_FSEL, "fsel", f_fmadd}, {PPU_INST_FRE, "fre", f_fsqrt},
    {PPU_INST_FMUL, "fmul", f_fmul}, {PPU_INST_FRSQRTE, "frsqrte", f_fsqrt},
    {PPU_INST_FMSUB, "fmsub", f_fmadd}, {PPU_INST_FMADD, "fmadd", f_fmadd},
    {PPU_INST_FNMSUB, "fnmsub", f_fmadd}, {PPU_INST_FNMADD, "fnmadd", f_fmadd},
    {PPU_INST_FCMPO, "fcmpo", f_x_num}, {PPU_INST_MTFSB1, "mtfsb1", f_mffs},
    {PPU_INST_FNEG, "fneg", f_fmr}, {PPU_INST_MCRFS, "mcrfs", f_two_da},
    {PPU_INST_MTFSB0, "mtfsb0", f_mffs}, {PPU_INST_FMR, "fmr", f_fmr},
    {PPU_INST_MTFSFI, "mtfsfi", f_fsqrt}, {PPU_INST_FNABS, "fnabs", f_fmr},
    {PPU_INST_FABS, "fabs", f_fmr}, {PPU_INST_MFFS, "mffs", f_mffs},
    {PPU_INST_MTFSF, "mtfsf", f_fsqrt}, {PPU_INST_FCTID, "fctid", f_fsqrt},
    {PPU_INST_FCTIDZ, "fctidz", f_fsqrt}, {PPU_INST_FCFID, "fcfid", f_fsqrt},
    {PPU_INST_RECOMP_CALL, "call", p_name}, {PPU_INST_SIMD, "", p_simd},
    {PPU_INST_PRX_CALL, "", p_prx_call}, {PPU_INST_NOT_IMPLEMENTED, "Not implemented", p_name},
};

constexpr PpuNameTable build_names()
{
    // Zeroing the table first gives each id without a row a null name.
    PpuNameTable t = {};
    for (const PpuDisasmEntry& e : s_entries)
        t.Name[e.Id] = e.Name;
    return t;
}

constexpr PpuNameTable s_names = build_names();

constexpr PpuDisasmTable build_table()
{
    PpuDisasmTable t = {};
    // The fill must come before the rows are applied, because they overwrite it. It leaves
    // p_invalid in id 0 and in the unassigned ids between PPU_INST_LAST and PPU_INST_RECOMP_CALL.
    for (u32 i = 0; i < 256; i++)
        t.Fn[i] = p_invalid;
    for (const PpuDisasmEntry& e : s_entries)
        t.Fn[e.Id] = e.Fn;
    return t;
}

void p_simd_invalid(const PpuInst*, char* out, u32) { PRINT("Invalid simd instruction"); }

constexpr PpuDisasmTable build_simd_table()
{
    PpuDisasmTable t = {};
    // SIMD ids from 1 to PPU_SIMD_OP_LAST are valid but have no text, so they leave the buffer
    // alone; 0 and anything above the last id report an invalid instruction.
    for (u32 i = 0; i < 256; i++)
        t.Fn[i] = (i >= 1 && i <= PPU_SIMD_OP_LAST) ? p_nothing : p_simd_invalid;
    return t;
}

} // namespace

// The tables are built at compile time, so they are ready before any start-up code runs. Each has
// 256 filled entries, one for every value of the index byte, so lookups need no range check.
constexpr PpuDisasmTable ppu_disasm_table = build_table();
constexpr PpuDisasmTable ppu_simd_disasm_table = build_simd_table();

// address is the guest address of the instruction itself; a wrong one gives wrong relative branch
// targets and wrong import names.
void ppu_disasm(const PpuInst* inst, char* out, u32 address)
{
    ppu_disasm_table[inst->Id](inst, out, address);
}

void ppu_simd_disasm(const PpuInst* inst, char* out, u32 address)
{
    // In a SIMD record the main id is PPU_INST_SIMD and the actual operation sits in F5[0], so the
    // second lookup uses that byte.
    ppu_simd_disasm_table[inst->F5[0]](inst, out, address);
}
