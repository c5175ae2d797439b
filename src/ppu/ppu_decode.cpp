/*
 * Turns 32-bit PowerPC instruction words into PpuInst records and keeps one record per code word
 * in a cache shared between threads. The top six bits of a word pick an entry of the primary
 * table, which holds either an id with a form decoder that unpacks the operands, or a dispatcher
 * that looks the word up again in a sub-table by its extended opcode. ppu_decode_init has to fill
 * the sub-tables before the first decode. Publishing, invalidating and breakpoint changes all work
 * through the Id and Step of a slot, where zero means not decoded.
 */
#include "ppu_decode.h"
#include <atomic>
#include "memtrack.h"
#include "ppu/ppu_thread.h"

// out->Id is already set when a decoder runs, so a decoder may read it or replace it.
typedef void (*PpuFormDecoder)(PpuInst* out, u32 word);

struct PpuDecodeEntry
{
    // Ends up in a byte of the record, so it must stay below 256; 0 stands for no instruction.
    u32 Id;
    PpuFormDecoder Decoder;
};

// Indexed by guest address / 4; null until ppu_decode_cache_init has run.
PpuInst* g_ppu_decode_cache = nullptr;
// Counted in words and without the extra slot at the end, so a bounds test against it does not
// hand that slot out.
u32 g_ppu_decode_cache_size = 0;

// lo counts from the least significant bit, the reverse of PowerPC manuals. For 0x38610008 (addi
// r3, r1, 8), bits 21 to 25 give 3 and bits 16 to 20 give 1. The result is a byte, so width may be
// at most 8.
static inline u8 field(u32 word, u32 lo, u32 width)
{
    return (u8)((word >> lo) & ((1u << width) - 1));
}

// Form decoders: each writes only the fields of its form.

static void form_none(PpuInst*, u32) {}

// The immediate is kept as raw bits, because signed users such as addi and unsigned ones such as
// ori share this form.
static void form_d(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
    ppu_inst_set_u16(out, (u16)w);
}

// The target is a 3-bit condition register field, and bit 21 tells a 64-bit compare from a 32-bit
// one.
static void form_d_cmp(PpuInst* out, u32 w)
{
    out->F1 = field(w, 23, 3);
    out->F2 = field(w, 16, 5);
    out->F4 = field(w, 21, 1);
    ppu_inst_set_u16(out, (u16)w);
}

// The two low bits are the extended opcode that picked the table entry, so the displacement is
// stored in words. -8 is stored as 0x3FFE: its user has to sign-extend from 14 bits and multiply
// by 4.
static void form_ds(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
    ppu_inst_set_u16(out, (u16)((w >> 2) & 0x3FFF));
}

// F1 and F2 are the branch condition (BO and BI), F3 the absolute flag and F4 the link flag. The
// displacement is in words, as in form_ds.
static void form_b(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
    out->F3 = field(w, 1, 1);
    out->F4 = field(w, 0, 1);
    ppu_inst_set_u16(out, (u16)((w >> 2) & 0x3FFF));
}

// F3 and F4 mean the same as in form_b. A branch back by 4 bytes, 0x4BFFFFFC, stores 0xFFFFFF,
// which is -1 in 24 bits.
static void form_i(PpuInst* out, u32 w)
{
    out->F3 = field(w, 1, 1);
    out->F4 = field(w, 0, 1);
    ppu_inst_set_u32(out, (w >> 2) & 0xFFFFFF);
}

static void form_sc(PpuInst* out, u32 w)
{
    out->F1 = field(w, 5, 7);
}

// The target comes from LR or CTR, so there is no displacement; F3 takes the two-bit branch hint
// in its place.
static void form_xl_branch(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
    out->F3 = field(w, 11, 2);
    out->F4 = field(w, 0, 1);
}

// Fields go by position, not by role: F1 is the target of lwzx but the source of stwx.
static void form_abc(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
    out->F3 = field(w, 11, 5);
}

// F4 is the record bit, which asks for the condition register to be updated.
static void form_abc_rc(PpuInst* out, u32 w)
{
    form_abc(out, w);
    out->F4 = field(w, 0, 1);
}

// F3 is left as the caller had it, since bits 11 to 15 are no operand here.
static void form_ab_rc(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
    out->F4 = field(w, 0, 1);
}

// The single source sits in bits 11 to 15, as with fmr and fneg, so F2 is the one left alone.
static void form_ac_rc(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F3 = field(w, 11, 5);
    out->F4 = field(w, 0, 1);
}

static void form_crf(PpuInst* out, u32 w)
{
    out->F1 = field(w, 23, 3);
    out->F2 = field(w, 18, 3);
}

// Rotates also get their mask, MASK(b, e) with bit 0 the most significant and
// wrapping when b > e, as n ones (64 - n in byte 13) rotated left by byte 14,
// and the doubleword forms their six-bit shift in byte 9: the executors then
// need not rebuild them from the fields on every execution.
static void set_rotate_mask(PpuInst* out, u32 b, u32 e)
{
    // The & 63 takes care of wrapping. b 56, e 63 gives n 8 and a rotate of 0: 0xFF. b 62, e 1
    // gives n 4 and a rotate of 62: 0xC000000000000003.
    u32 n = ((e - b) & 63) + 1;
    // n runs from 1 to 64, so this is 0 to 63 and stays a valid 64-bit shift even for the full
    // mask, where it is 0.
    out->Run[4] = (u8)(64 - n);
    out->Run[5] = (u8)((63 - e) & 63);
}

// F3 is the shift amount for rlwinm and rlwimi, but a register number for rlwnm.
static void form_m(PpuInst* out, u32 w)
{
    form_abc_rc(out, w);
    out->F5[0] = field(w, 6, 5);
    out->F5[1] = field(w, 1, 5);
    // A word mask lies in the low half of the doubleword, hence the 32. MB 24, ME 31 becomes 56 to
    // 63, or 0xFF. A wrapping mask also covers the upper word: MB 30, ME 1 becomes 62 to 33, which
    // is 36 ones.
    set_rotate_mask(out, out->F5[0] + 32u, out->F5[1] + 32u);
}

// The six-bit mb or me field of the MD and MDS forms, whose low bit is the high one.
static u32 md_mask_field(u32 w)
{
    // With bits 5 and 6 set and the rest clear, the plain field reads 3, while the value meant is
    // 32 + 1 = 33.
    return (field(w, 5, 1) << 5) | field(w, 6, 5);
}

// Relies on run_entry having stored the id first, because the ends of the mask depend on the
// instruction.
static void form_md(PpuInst* out, u32 w)
{
    form_abc_rc(out, w);
    // Kept in its encoded bit order; m below holds the reordered value.
    out->F5[0] = field(w, 5, 6);
    out->F5[1] = field(w, 1, 1);
    // The sixth bit of the shift stands apart from the other five: a shift of 40 arrives as F3 = 8
    // and F5[1] = 1.
    const u32 sh = out->F3 | (out->F5[1] << 5), m = md_mask_field(w);
    out->Run[0] = (u8)sh;
    // rldicl keeps bits m to 63 and rldicr bits 0 to m. rldic and rldimi also drop the low sh
    // bits: with sh 2 and m 32 the mask runs from 32 to 61, which is 30 ones rotated left by 2, or
    // 0xFFFFFFFC.
    if (out->Id == PPU_INST_RLDICL)
        set_rotate_mask(out, m, 63);
    else if (out->Id == PPU_INST_RLDICR)
        set_rotate_mask(out, 0, m);
    else
        set_rotate_mask(out, m, 63 - sh);
}

// The shift amount is in a register, so only the mask can be worked out here and Run[0] is not
// set.
static void form_mds(PpuInst* out, u32 w)
{
    form_abc_rc(out, w);
    out->F5[0] = field(w, 5, 6);
    const u32 m = md_mask_field(w);
    if (out->Id == PPU_INST_RLDCL)
        set_rotate_mask(out, m, 63);
    else
        set_rotate_mask(out, 0, m);
}

// The shift of sradi is split as in form_md, but stays in two parts: 33 arrives as F3 = 1 and
// F5[1] = 1.
static void form_xs(PpuInst* out, u32 w)
{
    form_abc_rc(out, w);
    out->F5[1] = field(w, 1, 1);
}

// The register counterpart of form_d_cmp: same condition field and 64-bit flag, with F3 in place
// of the immediate.
static void form_x_cmp(PpuInst* out, u32 w)
{
    out->F1 = field(w, 23, 3);
    out->F2 = field(w, 16, 5);
    out->F3 = field(w, 11, 5);
    out->F4 = field(w, 21, 1);
}

static void form_x_fcmp(PpuInst* out, u32 w)
{
    out->F1 = field(w, 23, 3);
    out->F2 = field(w, 16, 5);
    out->F3 = field(w, 11, 5);
}

static void form_dcbt(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 4);
    out->F2 = field(w, 16, 5);
    out->F3 = field(w, 11, 5);
}

// Bit 10 is the overflow-enable bit. It is also the top bit of the index into s_table31, so both
// values need an entry there.
static void form_xo(PpuInst* out, u32 w)
{
    form_abc_rc(out, w);
    out->F5[0] = field(w, 10, 1);
}

static void form_xo_ab(PpuInst* out, u32 w)
{
    form_ab_rc(out, w);
    out->F5[0] = field(w, 10, 1);
}

// The register number stays as encoded, with its two five-bit halves swapped. mflr r0 is
// 0x7C0802A6 and names register 8, but the value stored is 0x100.
static void form_xfx(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    ppu_inst_set_u16(out, (u16)((w >> 11) & 0x3FF));
}

// mfcr/mtcrf with bit 20 set are mfocrf/mtocrf, whose ids follow theirs.
static void form_cr_move(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    // The mask has one bit per condition register field.
    out->F2 = field(w, 12, 8);
    if (w & (1u << 20))
        out->Id = out->Id + 1;
}

static void form_mcrxr(PpuInst* out, u32 w)
{
    out->F1 = field(w, 23, 3);
}

// For multiply-adds and fsel: the extra source sits in bits 6 to 10 and goes to F5[0].
static void form_a4(PpuInst* out, u32 w)
{
    form_abc_rc(out, w);
    out->F5[0] = field(w, 6, 5);
}

// The second factor of a multiply is in bits 6 to 10, not 11 to 15, so it goes to F5[0] and F3 is
// not written.
static void form_a_mul(PpuInst* out, u32 w)
{
    form_ab_rc(out, w);
    out->F5[0] = field(w, 6, 5);
}

// F1 is an FPSCR bit number for mtfsb0 and mtfsb1, but the target register for mffs.
static void form_fpscr_bit(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F4 = field(w, 0, 1);
}

// F3 is the 4-bit value itself, not a register.
static void form_mtfsfi(PpuInst* out, u32 w)
{
    out->F1 = field(w, 23, 3);
    out->F3 = field(w, 12, 4);
    out->F4 = field(w, 0, 1);
}

// F1 is an eight-bit mask that selects FPSCR fields, and F3 the source register.
static void form_xfl(PpuInst* out, u32 w)
{
    out->F1 = field(w, 17, 8);
    out->F3 = field(w, 11, 5);
    out->F4 = field(w, 0, 1);
}

// F4 is a fourth register here, not the record bit it is in many other forms.
static void form_va(PpuInst* out, u32 w)
{
    form_abc(out, w);
    out->F4 = field(w, 6, 5);
}

// F4 is a byte shift from 0 to 15, so only four bits are taken.
static void form_vsldoi(PpuInst* out, u32 w)
{
    form_abc(out, w);
    out->F4 = field(w, 6, 4);
}

static void form_vx_b(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F3 = field(w, 11, 5);
}

// F2 is a five-bit signed immediate in the place of a register and is kept raw: -1 arrives as 31.
static void form_vx_imm(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
    out->F2 = field(w, 16, 5);
}

static void form_vx_d(PpuInst* out, u32 w)
{
    out->F1 = field(w, 21, 5);
}

static void form_vx_only_b(PpuInst* out, u32 w)
{
    out->F3 = field(w, 11, 5);
}

// Vector compares have their record bit at bit 10 instead of bit 0.
static void form_vc(PpuInst* out, u32 w)
{
    form_abc(out, w);
    out->F4 = field(w, 10, 1);
}

// Opcode-31 vector loads and stores carry their vector operation as table id.
static void form_vmx_mem(PpuInst* out, u32 w)
{
    form_abc(out, w);
    // Has to come before the next line, which overwrites the id. The record then has the shape
    // dispatch4 gives: index 103 of s_table31 ends as PPU_INST_SIMD with operation 142.
    out->F5[0] = out->Id;
    out->Id = PPU_INST_SIMD;
}

// Replaces the id from the table, so the instructions listed with this decoder share one id.
static void form_not_implemented(PpuInst* out, u32)
{
    out->Id = PPU_INST_NOT_IMPLEMENTED;
}

// Other words with primary opcode 0 keep the id 0 that run_entry stored, and so look undecoded.
static void form_opcode0(PpuInst* out, u32 w)
{
    if (w == PPU_PRX_CALL_MARKER)
        out->Id = PPU_INST_PRX_CALL;
}

// Opcode 1 takes the top six bits, which leaves 26 bits of payload.
static void form_recomp_call(PpuInst* out, u32 w)
{
    ppu_inst_set_u32(out, w & 0x3FFFFFF);
}

// Sub-tables.

static PpuDecodeEntry s_table4[2048];
static PpuDecodeEntry s_table19[1024];
static PpuDecodeEntry s_table31[1024];
static PpuDecodeEntry s_table59[32];
// Opcode 63 needs two tables, this one for 5-bit extended opcodes and the next for 10-bit ones;
// dispatch63 chooses.
static PpuDecodeEntry s_table63a[32];
static PpuDecodeEntry s_table63[1024];

// Indexed by bits 1 to 4. In the MD forms bit 1 is the sixth shift bit, not opcode, so each of
// them fills two neighbouring entries. The MDS forms use all four bits and have one entry each.
static const PpuDecodeEntry s_table30[16] = {
    {PPU_INST_RLDICL, form_md}, {PPU_INST_RLDICL, form_md},
    {PPU_INST_RLDICR, form_md}, {PPU_INST_RLDICR, form_md},
    {PPU_INST_RLDIC, form_md}, {PPU_INST_RLDIC, form_md},
    {PPU_INST_RLDIMI, form_md}, {PPU_INST_RLDIMI, form_md},
    {PPU_INST_RLDCL, form_mds}, {PPU_INST_RLDCR, form_mds},
    {0, form_none}, {0, form_none}, {0, form_none}, {0, form_none}, {0, form_none}, {0, form_none},
};

// Indexed by bits 0 and 1, the ones form_ds leaves out of the displacement.
static const PpuDecodeEntry s_table58[4] = {
    {PPU_INST_LD, form_ds}, {PPU_INST_LDU, form_ds}, {PPU_INST_LWA, form_ds}, {0, form_none},
};

static const PpuDecodeEntry s_table62[4] = {
    {PPU_INST_STD, form_ds}, {PPU_INST_STDU, form_ds}, {0, form_none}, {0, form_none},
};

// The id goes in before the decoder runs because form_md, form_mds, form_cr_move and form_vmx_mem
// read it, and others replace it. When the decoder is a dispatcher, the 0 stored here gives way to
// the result of the second lookup.
static inline void run_entry(const PpuDecodeEntry& e, PpuInst* out, u32 w)
{
    out->Id = (u8)e.Id;
    e.Decoder(out, w);
}

// Vector instructions share one id, with the operation in F5[0]. A word without an entry still
// gets PPU_INST_SIMD, with operation 0.
static void dispatch4(PpuInst* out, u32 w)
{
    // With bit 5 set, the opcode is only six bits wide and the bits above are operands: low bits
    // of 238 (46 plus register 3 in bits 6 to 10) must look up entry 46. With bit 5 clear, all 11
    // bits count. The two kinds cannot collide, as bit 5 is part of both indices.
    const PpuDecodeEntry& e = s_table4[(w & 0x20) ? (w & 0x3F) : (w & 0x7FF)];
    out->Id = PPU_INST_SIMD;
    out->F5[0] = (u8)e.Id;
    e.Decoder(out, w);
}

static void dispatch19(PpuInst* out, u32 w) { run_entry(s_table19[(w >> 1) & 0x3FF], out, w); }
static void dispatch30(PpuInst* out, u32 w) { run_entry(s_table30[(w >> 1) & 15], out, w); }
// add r3, r4, r5 is 0x7C642A14: bits 1 to 10 give 266, the entry for PPU_INST_ADD, and form_xo
// then reads 3, 4 and 5.
static void dispatch31(PpuInst* out, u32 w) { run_entry(s_table31[(w >> 1) & 0x3FF], out, w); }
static void dispatch58(PpuInst* out, u32 w) { run_entry(s_table58[w & 3], out, w); }
// Five bits only, because the bits above them can hold the extra source of form_a4.
static void dispatch59(PpuInst* out, u32 w) { run_entry(s_table59[(w >> 1) & 31], out, w); }
static void dispatch62(PpuInst* out, u32 w) { run_entry(s_table62[w & 3], out, w); }

static void dispatch63(PpuInst* out, u32 w)
{
    // Bit 5 is the top bit of a five-bit opcode, so opcodes 16 to 31 go to the short table
    // whatever operand lies above them.
    if (w & 0x20)
        run_entry(s_table63a[(w >> 1) & 31], out, w);
    else
        run_entry(s_table63[(w >> 1) & 0x3FF], out, w);
}

// Indexed by the top six bits. Unassigned opcodes have id 0 and form_none, so such a word decodes
// to a record that counts as undecoded.
static const PpuDecodeEntry s_primary[64] = {
    {0, form_opcode0},                  // 0
    {PPU_INST_RECOMP_CALL, form_recomp_call},
    {PPU_INST_TDI, form_d},
    {PPU_INST_TWI, form_d},
    {0, dispatch4},
    {0, form_none},
    {0, form_none},
    {PPU_INST_MULLI, form_d},
    {PPU_INST_SUBFIC, form_d},          // 8
    {0, form_none},
    {PPU_INST_CMPLI, form_d_cmp},
    {PPU_INST_CMPI, form_d_cmp},
    {PPU_INST_ADDIC, form_d},
    {PPU_INST_ADDIC_, form_d},
    {PPU_INST_ADDI, form_d},
    {PPU_INST_ADDIS, form_d},
    {PPU_INST_BC, form_b},              // 16
    {PPU_INST_SC, form_sc},
    {PPU_INST_B, form_i},
    {0, dispatch19},
    {PPU_INST_RLWIMI, form_m},
    {PPU_INST_RLWINM, form_m},
    {0, form_none},
    {PPU_INST_RLWNM, form_m},
    {PPU_INST_ORI, form_d},             // 24
    {PPU_INST_ORIS, form_d},
    {PPU_INST_XORI, form_d},
    {PPU_INST_XORIS, form_d},
    {PPU_INST_ANDI_, form_d},
    {PPU_INST_ANDIS_, form_d},
    {0, dispatch30},
    {0, dispatch31},
    {PPU_INST_LWZ, form_d},             // 32
    {PPU_INST_LWZU, form_d},
    {PPU_INST_LBZ, form_d},
    {PPU_INST_LBZU, form_d},
    {PPU_INST_STW, form_d},
    {PPU_INST_STWU, form_d},
    {PPU_INST_STB, form_d},
    {PPU_INST_STBU, form_d},
    {PPU_INST_LHZ, form_d},             // 40
    {PPU_INST_LHZU, form_d},
    {PPU_INST_LHA, form_d},
    {PPU_INST_LHAU, form_d},
    {PPU_INST_STH, form_d},
    {PPU_INST_STHU, form_d},
    {PPU_INST_LMW, form_d},
    {PPU_INST_STMW, form_d},
    {PPU_INST_LFS, form_d},             // 48
    {PPU_INST_LFSU, form_d},
    {PPU_INST_LFD, form_d},
    {PPU_INST_LFDU, form_d},
    {PPU_INST_STFS, form_d},
    {PPU_INST_STFSU, form_d},
    {PPU_INST_STFD, form_d},
    {PPU_INST_STFDU, form_d},
    {0, form_none},                     // 56
    {0, form_none},
    {0, dispatch58},
    {0, dispatch59},
    {0, form_none},
    {0, form_none},
    {0, dispatch62},
    {0, dispatch63},
};

// Start-up table contents: {index, id, decoder}.
struct PpuDecodeInit
{
    // Has to be below the size of the table it is meant for; fill_table does not test it.
    u16 Index;
    u16 Id;
    PpuFormDecoder Decoder;
};

static const PpuDecodeInit s_init19[] = {
    {0, PPU_INST_MCRF, form_crf},        {16, PPU_INST_BCLR, form_xl_branch},
    {18, PPU_INST_RFID, form_none},      {33, PPU_INST_CRNOR, form_abc},
    {129, PPU_INST_CRANDC, form_abc},    {150, PPU_INST_ISYNC, form_none},
    {193, PPU_INST_CRXOR, form_abc},     {225, PPU_INST_CRNAND, form_abc},
    {257, PPU_INST_CRAND, form_abc},     {274, PPU_INST_HRFID, form_none},
    {289, PPU_INST_CREQV, form_abc},     {417, PPU_INST_CRORC, form_abc},
    {449, PPU_INST_CROR, form_abc},      {528, PPU_INST_BCCTR, form_xl_branch},
};

// XO arithmetic also sits at index + 512: the OE bit is read by the form decoder.
static const PpuDecodeInit s_init31_xo[] = {
    {8, PPU_INST_SUBFC, form_xo},        {9, PPU_INST_MULHDU, form_abc_rc},
    {10, PPU_INST_ADDC, form_xo},        {11, PPU_INST_MULHWU, form_abc_rc},
    {40, PPU_INST_SUBF, form_xo},        {73, PPU_INST_MULHD, form_abc_rc},
    {75, PPU_INST_MULHW, form_abc_rc},   {104, PPU_INST_NEG, form_xo_ab},
    {136, PPU_INST_SUBFE, form_xo},      {138, PPU_INST_ADDE, form_xo},
    {200, PPU_INST_SUBFZE, form_xo_ab},  {202, PPU_INST_ADDZE, form_xo_ab},
    {232, PPU_INST_SUBFME, form_xo_ab},  {233, PPU_INST_MULLD, form_xo},
    {234, PPU_INST_ADDME, form_xo_ab},   {235, PPU_INST_MULLW, form_xo},
    {266, PPU_INST_ADD, form_xo},        {457, PPU_INST_DIVDU, form_xo},
    {459, PPU_INST_DIVWU, form_xo},      {489, PPU_INST_DIVD, form_xo},
    {491, PPU_INST_DIVW, form_xo},
};

// sradi is listed at 826 and 827 because the low index bit is the top bit of its shift amount.
// Entries with form_not_implemented lose the id given here.
static const PpuDecodeInit s_init31[] = {
    {0, PPU_INST_CMP, form_x_cmp},       {4, PPU_INST_TW, form_abc},
    {19, PPU_INST_MFCR, form_cr_move},   {20, PPU_INST_LWARX, form_abc},
    {21, PPU_INST_LDX, form_abc},        {23, PPU_INST_LWZX, form_abc},
    {24, PPU_INST_SLW, form_abc_rc},     {26, PPU_INST_CNTLZW, form_ab_rc},
    {27, PPU_INST_SLD, form_abc_rc},     {28, PPU_INST_AND, form_abc_rc},
    {32, PPU_INST_CMPL, form_x_cmp},     {53, PPU_INST_LDUX, form_abc},
    {54, PPU_INST_DCBST, form_not_implemented}, {55, PPU_INST_LWZUX, form_abc},
    {58, PPU_INST_CNTLZD, form_ab_rc},   {60, PPU_INST_ANDC, form_abc_rc},
    {68, PPU_INST_TD, form_abc},         {83, PPU_INST_MFMSR, form_not_implemented},
    {84, PPU_INST_LDARX, form_abc}, {86, PPU_INST_DCBF, form_not_implemented},
    {87, PPU_INST_LBZX, form_abc},       {119, PPU_INST_LBZUX, form_abc},
    {122, PPU_INST_POPCNTB, form_ab_rc}, {124, PPU_INST_NOR, form_abc_rc},
    {144, PPU_INST_MTCRF, form_cr_move}, {146, PPU_INST_MTMSR, form_not_implemented},
    {149, PPU_INST_STDX, form_abc},      {150, PPU_INST_STWCX_, form_abc},
    {151, PPU_INST_STWX, form_abc},      {178, PPU_INST_MTMSRD, form_not_implemented},
    {181, PPU_INST_STDUX, form_abc},     {183, PPU_INST_STWUX, form_abc},
    {210, PPU_INST_MTSR, form_not_implemented}, {214, PPU_INST_STDCX_, form_abc},
    {215, PPU_INST_STBX, form_abc},      {242, PPU_INST_MTSRIN, form_not_implemented},
    {246, PPU_INST_DCBTST, form_not_implemented}, {247, PPU_INST_STBUX, form_abc},
    {278, PPU_INST_DCBT, form_dcbt},     {279, PPU_INST_LHZX, form_abc},
    {284, PPU_INST_EQV, form_abc_rc},    {306, PPU_INST_TLBIE, form_not_implemented},
    {310, PPU_INST_ECIWX, form_not_implemented}, {311, PPU_INST_LHZUX, form_abc},
    {316, PPU_INST_XOR, form_abc_rc},    {339, PPU_INST_MFSPR, form_xfx},
    {341, PPU_INST_LWAX, form_abc},      {343, PPU_INST_LHAX, form_abc},
    {370, PPU_INST_TLBIA, form_not_implemented}, {371, PPU_INST_MFTB, form_xfx},
    {373, PPU_INST_LWAUX, form_abc},     {375, PPU_INST_LHAUX, form_abc},
    {402, PPU_INST_SLBMTE, form_not_implemented}, {407, PPU_INST_STHX, form_abc},
    {412, PPU_INST_ORC, form_abc_rc},    {826, PPU_INST_SRADI, form_xs},
    {827, PPU_INST_SRADI, form_xs},      {434, PPU_INST_SLBIE, form_not_implemented},
    {438, PPU_INST_ECOWX, form_not_implemented}, {439, PPU_INST_STHUX, form_abc},
    {444, PPU_INST_OR, form_abc_rc},     {467, PPU_INST_MTSPR, form_xfx},
    {476, PPU_INST_NAND, form_abc_rc},   {498, PPU_INST_SLBIA, form_not_implemented},
    {512, PPU_INST_MCRXR, form_mcrxr},   {533, PPU_INST_LSWX, form_abc},
    {534, PPU_INST_LWBRX, form_abc},     {535, PPU_INST_LFSX, form_abc},
    {536, PPU_INST_SRW, form_abc_rc},    {539, PPU_INST_SRD, form_abc_rc},
    {566, PPU_INST_TLBSYNC, form_not_implemented}, {567, PPU_INST_LFSUX, form_abc},
    {595, PPU_INST_MFSR, form_not_implemented}, {597, PPU_INST_LSWI, form_abc},
    {598, PPU_INST_SYNC, form_none},     {599, PPU_INST_LFDX, form_abc},
    {631, PPU_INST_LFDUX, form_abc},     {659, PPU_INST_MFSRIN, form_not_implemented},
    {661, PPU_INST_STSWX, form_abc},     {662, PPU_INST_STWBRX, form_abc},
    {663, PPU_INST_STFSX, form_abc},     {695, PPU_INST_STFSUX, form_abc},
    {725, PPU_INST_STSWI, form_abc},     {727, PPU_INST_STFDX, form_abc},
    {759, PPU_INST_STFDUX, form_abc},    {790, PPU_INST_LHBRX, form_abc},
    {792, PPU_INST_SRAW, form_abc_rc},   {794, PPU_INST_SRAD, form_abc_rc},
    {824, PPU_INST_SRAWI, form_abc_rc},  {851, PPU_INST_SLBMFEV, form_not_implemented},
    {854, PPU_INST_EIEIO, form_none},    {915, PPU_INST_SLBMFEE, form_not_implemented},
    {918, PPU_INST_STHBRX, form_abc},    {922, PPU_INST_EXTSH, form_ab_rc},
    {954, PPU_INST_EXTSB, form_ab_rc},   {982, PPU_INST_ICBI, form_abc},
    {983, PPU_INST_STFIWX, form_abc},    {986, PPU_INST_EXTSW, form_ab_rc},
    {1014, PPU_INST_DCBZ, form_abc},
    // Vector memory forms: the id is the vector operation.
    {6, 140, form_vmx_mem},   {7, 133, form_vmx_mem},   {38, 141, form_vmx_mem},
    {39, 134, form_vmx_mem},  {71, 135, form_vmx_mem},  {103, 142, form_vmx_mem},
    {135, 144, form_vmx_mem}, {167, 145, form_vmx_mem}, {199, 146, form_vmx_mem},
    {231, 151, form_vmx_mem}, {359, 143, form_vmx_mem}, {374, 132, form_vmx_mem},
    {487, 152, form_vmx_mem}, {519, 136, form_vmx_mem}, {551, 138, form_vmx_mem},
    {647, 147, form_vmx_mem}, {679, 149, form_vmx_mem}, {775, 137, form_vmx_mem},
    {807, 139, form_vmx_mem}, {903, 148, form_vmx_mem}, {935, 150, form_vmx_mem},
};

static const PpuDecodeInit s_init59[] = {
    {18, PPU_INST_FDIVS, form_abc_rc},   {20, PPU_INST_FSUBS, form_abc_rc},
    {21, PPU_INST_FADDS, form_abc_rc},   {22, PPU_INST_FSQRTS, form_ac_rc},
    {24, PPU_INST_FRES, form_ac_rc},     {25, PPU_INST_FMULS, form_a_mul},
    {26, PPU_INST_FRSQRTES, form_ac_rc}, {28, PPU_INST_FMSUBS, form_a4},
    {29, PPU_INST_FMADDS, form_a4},      {30, PPU_INST_FNMSUBS, form_a4},
    {31, PPU_INST_FNMADDS, form_a4},
};

// The indices are all 16 or above, in line with the bit that dispatch63 tests.
static const PpuDecodeInit s_init63a[] = {
    {18, PPU_INST_FDIV, form_abc_rc},    {20, PPU_INST_FSUB, form_abc_rc},
    {21, PPU_INST_FADD, form_abc_rc},    {22, PPU_INST_FSQRT, form_ac_rc},
    {23, PPU_INST_FSEL, form_a4},        {24, PPU_INST_FRE, form_ac_rc},
    {25, PPU_INST_FMUL, form_a_mul},     {26, PPU_INST_FRSQRTE, form_ac_rc},
    {28, PPU_INST_FMSUB, form_a4},       {29, PPU_INST_FMADD, form_a4},
    {30, PPU_INST_FNMSUB, form_a4},      {31, PPU_INST_FNMADD, form_a4},
};

// No index here has the bit worth 16 set; dispatch63 would send such a word to the other table and
// the entry could not be reached.
static const PpuDecodeInit s_init63[] = {
    {0, PPU_INST_FCMPU, form_x_fcmp},    {12, PPU_INST_FRSP, form_ac_rc},
    {14, PPU_INST_FCTIW, form_ac_rc},    {15, PPU_INST_FCTIWZ, form_ac_rc},
    {32, PPU_INST_FCMPO, form_x_fcmp},   {38, PPU_INST_MTFSB1, form_fpscr_bit},
    {40, PPU_INST_FNEG, form_ac_rc},     {64, PPU_INST_MCRFS, form_crf},
    {70, PPU_INST_MTFSB0, form_fpscr_bit}, {72, PPU_INST_FMR, form_ac_rc},
    {134, PPU_INST_MTFSFI, form_mtfsfi}, {136, PPU_INST_FNABS, form_ac_rc},
    {264, PPU_INST_FABS, form_ac_rc},    {583, PPU_INST_MFFS, form_fpscr_bit},
    {711, PPU_INST_MTFSF, form_xfl},     {814, PPU_INST_FCTID, form_ac_rc},
    {815, PPU_INST_FCTIDZ, form_ac_rc},  {846, PPU_INST_FCFID, form_ac_rc},
};

// Opcode 4: {index, vector operation, decoder}. Compares appear with and without Rc.
static const PpuDecodeInit s_init4[] = {
    {32, 1, form_va},    {33, 2, form_va},    {34, 3, form_va},    {36, 4, form_va},
    {37, 5, form_va},    {38, 6, form_va},    {39, 7, form_va},    {40, 8, form_va},
    {41, 9, form_va},    {42, 10, form_va},   {43, 11, form_va},   {44, 12, form_vsldoi},
    {46, 13, form_va},   {47, 14, form_va},
    {0, 15, form_abc},   {64, 16, form_abc},  {128, 17, form_abc}, {384, 18, form_abc},
    {512, 19, form_abc}, {576, 20, form_abc}, {640, 21, form_abc}, {768, 22, form_abc},
    {832, 23, form_abc}, {896, 24, form_abc}, {1024, 25, form_abc}, {1088, 26, form_abc},
    {1152, 27, form_abc}, {1408, 28, form_abc}, {1536, 29, form_abc}, {1600, 30, form_abc},
    {1664, 31, form_abc}, {1792, 32, form_abc}, {1856, 33, form_abc}, {1920, 34, form_abc},
    {2, 35, form_abc},   {66, 36, form_abc},  {130, 37, form_abc}, {258, 38, form_abc},
    {322, 39, form_abc}, {386, 40, form_abc}, {514, 41, form_abc}, {578, 42, form_abc},
    {642, 43, form_abc}, {770, 44, form_abc}, {834, 45, form_abc}, {898, 46, form_abc},
    {1026, 47, form_abc}, {1090, 48, form_abc}, {1154, 49, form_abc}, {1282, 50, form_abc},
    {1346, 51, form_abc}, {1410, 52, form_abc}, {4, 53, form_abc},  {68, 54, form_abc},
    {132, 55, form_abc}, {260, 56, form_abc}, {324, 57, form_abc}, {388, 58, form_abc},
    {452, 59, form_abc}, {516, 60, form_abc}, {580, 61, form_abc}, {644, 62, form_abc},
    {708, 63, form_abc}, {772, 64, form_abc}, {836, 65, form_abc}, {900, 66, form_abc},
    {1028, 67, form_abc}, {1092, 68, form_abc}, {1156, 69, form_abc}, {1284, 70, form_abc},
    {1540, 71, form_vx_d}, {1604, 72, form_vx_only_b},
    {8, 73, form_abc},   {72, 74, form_abc},  {264, 75, form_abc}, {328, 76, form_abc},
    {520, 77, form_abc}, {584, 78, form_abc}, {776, 79, form_abc}, {840, 80, form_abc},
    {1544, 81, form_abc}, {1800, 82, form_abc}, {1608, 83, form_abc}, {1672, 84, form_abc},
    {1928, 85, form_abc}, {10, 86, form_abc}, {74, 87, form_abc},
    {266, 88, form_vx_b}, {330, 89, form_vx_b}, {394, 90, form_vx_b}, {458, 91, form_vx_b},
    {522, 92, form_vx_b}, {586, 93, form_vx_b}, {650, 94, form_vx_b}, {714, 95, form_vx_b},
    {778, 96, form_abc}, {842, 97, form_abc}, {906, 98, form_abc}, {970, 99, form_abc},
    {1034, 100, form_abc}, {1098, 101, form_abc},
    {12, 102, form_abc}, {76, 103, form_abc}, {140, 104, form_abc}, {268, 105, form_abc},
    {332, 106, form_abc}, {396, 107, form_abc}, {524, 108, form_abc}, {588, 109, form_abc},
    {652, 110, form_abc}, {780, 111, form_vx_imm}, {844, 112, form_vx_imm},
    {908, 113, form_vx_imm}, {1036, 114, form_abc}, {1100, 115, form_abc},
    {14, 116, form_abc}, {78, 117, form_abc}, {142, 118, form_abc}, {206, 119, form_abc},
    {270, 120, form_abc}, {334, 121, form_abc}, {398, 122, form_abc}, {462, 123, form_abc},
    {526, 124, form_vx_b}, {590, 125, form_vx_b}, {654, 126, form_vx_b}, {718, 127, form_vx_b},
    {782, 128, form_abc}, {846, 129, form_vx_b}, {974, 130, form_vx_b}, {1220, 131, form_abc},
    {966, 153, form_vc}, {1990, 153, form_vc}, {198, 154, form_vc}, {1222, 154, form_vc},
    {6, 155, form_vc},   {1030, 155, form_vc}, {70, 156, form_vc},  {1094, 156, form_vc},
    {134, 157, form_vc}, {1158, 157, form_vc}, {454, 158, form_vc}, {1478, 158, form_vc},
    {710, 159, form_vc}, {1734, 159, form_vc}, {774, 160, form_vc}, {1798, 160, form_vc},
    {838, 161, form_vc}, {1862, 161, form_vc}, {902, 162, form_vc}, {1926, 162, form_vc},
    {518, 163, form_vc}, {1542, 163, form_vc}, {582, 164, form_vc}, {1606, 164, form_vc},
    {646, 165, form_vc}, {1670, 165, form_vc},
};

// The array sizes are deduced from the arguments. If an index is listed twice, the later entry
// wins without notice.
template <size_t N, size_t M>
static void fill_table(PpuDecodeEntry (&table)[N], const PpuDecodeInit (&init)[M])
{
    for (size_t i = 0; i < M; i++)
        table[init[i].Index] = {init[i].Id, init[i].Decoder};
}

// Gives unlisted indices a decoder that does nothing, so run_entry can call through the pointer
// without a null test.
template <size_t N>
static void clear_table(PpuDecodeEntry (&table)[N])
{
    for (size_t i = 0; i < N; i++)
        table[i] = {0, form_none};
}

// Opcodes 4, 19, 31, 59 and 63 depend on this; before it their tables hold null decoders. It
// empties the tables before it fills them, so no thread may be decoding meanwhile.
void ppu_decode_init()
{
    clear_table(s_table4);
    clear_table(s_table19);
    clear_table(s_table31);
    clear_table(s_table59);
    clear_table(s_table63a);
    clear_table(s_table63);

    fill_table(s_table4, s_init4);
    fill_table(s_table19, s_init19);
    fill_table(s_table31, s_init31);
    fill_table(s_table59, s_init59);
    fill_table(s_table63a, s_init63a);
    fill_table(s_table63, s_init63);
    for (const PpuDecodeInit& e : s_init31_xo) {
        s_table31[e.Index] = {e.Id, e.Decoder};
        // 512 in the index is bit 10 of the word: addo, which is add with that bit set, looks up
        // 266 + 512 = 778. The high multiplies, which have no overflow form, get the same result
        // at both places.
        s_table31[e.Index + 512] = {e.Id, e.Decoder};
    }
}

// Writes only the fields of the word's form, so the caller should pass a cleared record, as
// ppu_decode_publish does; otherwise old operands stay in the rest.
void ppu_decode(PpuInst* out, u32 word)
{
    run_entry(s_primary[word >> 26], out, word);
}

// n is the number of code words. The old array is deleted first, so no thread may still be running
// from it.
void ppu_decode_cache_init(u32 n)
{
    ppu_decode_cache_free();
    // One slot more than the image has words: it stays undecoded, so that the
    // run loop, which steps to the next slot without a bounds test, stops there
    // and fetches the way it fetches beyond the cache.
    g_ppu_decode_cache = TRACKED_NEW PpuInst[(size_t)n + 1];
    // Zero in Id and Step marks a slot as undecoded, so the whole cache starts out empty.
    memset(g_ppu_decode_cache, 0, ((size_t)n + 1) * sizeof(PpuInst));
    g_ppu_decode_cache_size = n;
}

// Also fine when there is no cache. The size goes to 0 with the pointer, so later lookups give
// null and invalidation finds nothing to do.
void ppu_decode_cache_free()
{
    delete[] g_ppu_decode_cache;
    g_ppu_decode_cache = nullptr;
    g_ppu_decode_cache_size = 0;
}

// To be called for code that has changed. Only the two markers are cleared; the operands stay
// until the slot is published again.
void ppu_decode_cache_invalidate(u32 address, u32 size)
{
    // Rounds up, so that a word touched in part is dropped too: address 0x102 with size 4 gives
    // slots 0x40 and 0x41. The sum is done in 64 bits because it can pass 4 GiB.
    u64 end = ((u64)address + size + 3) >> 2;
    if (end > g_ppu_decode_cache_size)
        end = g_ppu_decode_cache_size;
    for (u64 index = address >> 2; index < end; index++) {
        // The step goes first, the reverse of publishing, where it is stored last. A thread that
        // sees the cleared id with acquire then sees the cleared step as well.
        __atomic_store_n(&g_ppu_decode_cache[index].Step, (u8)0, __ATOMIC_RELEASE);
        __atomic_store_n(&g_ppu_decode_cache[index].Id, (u8)0, __ATOMIC_RELEASE);
    }
}

// Null for addresses beyond the cache, or while there is none. The two low address bits are
// dropped.
PpuInst* ppu_decode_cache_slot(u32 address)
{
    u32 index = address >> 2;
    return index < g_ppu_decode_cache_size ? &g_ppu_decode_cache[index] : nullptr;
}

// Orders publishing against breakpoint changes: whichever comes last reads the
// bit as it now stands. Both are rare (a first visit, a click in the debugger).
static std::atomic_flag s_break_lock = ATOMIC_FLAG_INIT;

// A spin lock, held only for a breakpoint test and a few stores. It is not recursive, so
// ppu_breakpoint_test, which is called under it, must not come back to publishing or syncing.
static void break_lock()
{
    while (s_break_lock.test_and_set(std::memory_order_acquire))
        ;
}

static void break_unlock()
{
    s_break_lock.clear(std::memory_order_release);
}

// slot must point into the cache, since the guest address is worked out from its position. A false
// result means that a breakpoint is set there: the slot is not written, so the caller has to run
// the word without it.
bool ppu_decode_publish(PpuInst* slot, u32 word, PpuRunPrepare prepare)
{
    // Decode aside, then store the second half without the step, the half
    // that holds the id with release, and last the step with release: a
    // thread that reads a non-zero id or step with acquire sees the whole record.
    const u32 address = (u32)(slot - g_ppu_decode_cache) * 4;
    // Cleared because the form decoders leave the fields they do not use alone.
    PpuInst local = {};
    ppu_decode(&local, word);
    // The step starts as the id, and prepare gets the record afterwards so that it can change it.
    local.Step = local.Id;
    if (prepare)
        prepare(&local, address);
    // Taken out of the record before it is copied: left in, the step would go out with the second
    // half, ahead of the id and the first operands.
    const u8 step = local.Step;
    local.Step = 0;
    u64 halves[2];
    memcpy(halves, &local, 16);
    // may_alias allows the 8-byte stores into a PpuInst, which the aliasing rules would otherwise
    // forbid.
    typedef u64 __attribute__((may_alias)) AliasU64;
    AliasU64* dst = reinterpret_cast<AliasU64*>(slot);
    // Decoding and prepare are done by now, so the lock covers only the test and the stores. They
    // have to share it: a breakpoint set between them would otherwise be missed.
    break_lock();
    bool held = ppu_breakpoint_test(address);
    if (!held) {
        __atomic_store_n(&dst[1], halves[1], __ATOMIC_RELAXED);
        __atomic_store_n(&dst[0], halves[0], __ATOMIC_RELEASE);
        __atomic_store_n(&slot->Step, step, __ATOMIC_RELEASE);
    }
    break_unlock();
    return !held;
}

// Call this after changing the breakpoint. If publishing came first, the slot is cleared here; if
// it comes later, it finds the breakpoint and stores nothing. After a removal nothing needs doing,
// as the slot was kept empty and the next visit can fill it.
void ppu_decode_cache_sync_break(u32 address)
{
    break_lock();
    PpuInst* slot = ppu_decode_cache_slot(address);
    if (slot && ppu_breakpoint_test(address)) {
        // Relaxed is enough: a zero publishes no data that a reader would go on to use.
        __atomic_store_n(&slot->Step, (u8)0, __ATOMIC_RELAXED);
        __atomic_store_n(&slot->Id, (u8)0, __ATOMIC_RELAXED);
    }
    break_unlock();
}
