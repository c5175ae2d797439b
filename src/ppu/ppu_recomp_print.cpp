/*
 * Translates decoded PPU instructions, one at a time, into lines of C++ built from macros such as
 * GPR_U, READ_MEM_4 and UPDATE_CR0. ppu_recomp_print_inst picks a printer from a table indexed by
 * instruction id. A printer works in one of two ways: given a use array it flags the registers it
 * touches and prints nothing, without one it prints the text, so that a writer can declare
 * registers before the code. The dispatch table and the set behind ppu_recomp_supported are built
 * at compile time from the same list. Two branch printers for whole functions stand outside the
 * table and are called directly.
 */
#include "ppu/ppu_recomp_print.h"
#include <cstdarg>
#include "log.h"
#include "ppu/ppu_thread.h"

// Every format string is written after a tab, so generated lines start with one.
static void P(FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats often arrive as parameters of a helper, out of the compiler's sight, so the number and
// order of their conversions must match the arguments that helper passes.
static void P(FILE* out, const char* format, ...)
{
    fputc('\t', out);
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
}

// Flags for one register lie side by side, general registers first: r3 reads at 6 and writes at 7,
// f1 reads at 66 and writes at 67. The highest index is 65 + 62 = 127, which RECOMP_USE_BYTES has
// to cover.
static inline void gr(u8* use, u32 r) { use[2 * r] = 1; }
static inline void gw(u8* use, u32 r) { use[2 * r + 1] = 1; }
static inline void fr(u8* use, u32 r) { use[64 + 2 * r] = 1; }
static inline void fw(u8* use, u32 r) { use[65 + 2 * r] = 1; }

static inline u32 imm(const PpuInst* i) { return ppu_inst_u16(i); }
// One decoded byte with two meanings, frC in the floating-point forms and OE in the add, multiply
// and divide forms; the printer knows which applies.
static inline u32 frc(const PpuInst* i) { return i->F5[0]; }
static inline u32 oe(const PpuInst* i) { return i->F5[0]; }

// One signature for the whole dispatch table. inst_no and addr matter to a few printers, the
// branch and the error reports among them; the context has no name because printers do not read
// it.
#define PRINTER(name) static void name(FILE* out, const PpuInst* i, PpuContext*, u8* use, u32 inst_no, u32 addr)

// The blocks that recur. Record forms set CR0 from the target; the OE forms set
// OV and SO before, so that CR0's SO shows this instruction's overflow.
static void record_block(FILE* out, u32 rc, u32 reg, const char* close)
{
    // The Rc bit is printed as a constant, if (0) or if (1), so the compiler can drop the dead
    // branch. close ends this block and, as "} }", the caller's scope with it.
    P(out, "if (%u)\n", rc);
    P(out, "{\n");
    P(out, "\tUPDATE_CR0(GPR_S(%u));\n", reg);
    P(out, "%s", close);
}

static void overflow_block(FILE* out, u32 oe_bit, u32 d)
{
    P(out, "if (%u)\n", oe_bit);
    P(out, "{\n");
    // Relies on a and b declared by the caller's text and on rD already holding the result. It has
    // to be printed before the record block.
    P(out, "\tint bit = DETECT_OV(a, b, GPR_U(%u));\n", d);
    P(out, "\tUPDATE_OV(bit);\n");
    P(out, "\tUPDATE_SO;\n");
    P(out, "}\n");
}

static void fp_record_block(FILE* out, u32 rc)
{
    P(out, "if (%u)\n", rc);
    P(out, "{\n");
    P(out, "\tUPDATE_CR1;\n");
    P(out, "}\n");
}

// Integer immediates: D form, rD (or rS) F1, rA F2.

PRINTER(print_addi)
{
    // rA is flagged as read even when it is 0 and stands for the value zero; that declares a
    // register too many but changes no result.
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    // A zero rA field means the value 0, not r0. For li r3, 1 the text is GPR_S(3) = (0 ? GPR_S(0)
    // : 0) + EXTS_16(0x1).
    P(out, "GPR_S(%u) = (%u ? GPR_S(%u) : 0) + EXTS_16(0x%x);\n", i->F1, i->F2, i->F2, imm(i));
}

PRINTER(print_addis)
{
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    // The shift is done in 32 bits and the sign extended afterwards: 0x8000 becomes 0x80000000 and
    // then 0xffffffff80000000.
    P(out, "GPR_S(%u) = (%u ? GPR_S(%u) : 0) + EXTS_32(uint32_t(0x%x)<<16);\n", i->F1, i->F2, i->F2, imm(i));
}

PRINTER(print_mulli)
{
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    P(out, "GPR_S(%u) = GPR_S(%u) * EXTS_16(0x%x);\n", i->F1, i->F2, imm(i));
}

// Here the source is F1 and the target F2, the reverse of addi, and the immediate is not
// sign-extended. The record forms have no Rc bit to test, so their CR0 line is printed outright.
static void logic_imm(FILE* out, const PpuInst* i, u8* use, const char* format, bool record)
{
    if (use) { gr(use, i->F1); gw(use, i->F2); return; }
    P(out, format, i->F2, i->F1, imm(i));
    if (record)
        P(out, "UPDATE_CR0(GPR_S(%u));\n", i->F2);
}

PRINTER(print_ori) { logic_imm(out, i, use, "GPR_U(%u) = GPR_U(%u) | uint64_t(0x%x);\n", false); }
PRINTER(print_oris) { logic_imm(out, i, use, "GPR_U(%u) = GPR_U(%u) | (uint64_t(0x%x)<<16);\n", false); }
PRINTER(print_xori) { logic_imm(out, i, use, "GPR_U(%u) = GPR_U(%u) ^ uint64_t(0x%x);\n", false); }
PRINTER(print_xoris) { logic_imm(out, i, use, "GPR_U(%u) = GPR_U(%u) ^ (uint64_t(0x%x)<<16);\n", false); }
PRINTER(print_andi_) { logic_imm(out, i, use, "GPR_U(%u) = GPR_U(%u) & uint64_t(0x%x);\n", true); }
PRINTER(print_andis_) { logic_imm(out, i, use, "GPR_U(%u) = GPR_U(%u) & (uint64_t(0x%x)<<16);\n", true); }

PRINTER(print_addic)
{
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    // a keeps the old rA: rD may be the same register, and the carry test needs the operand from
    // before the write.
    P(out, "{ uint64_t a = GPR_U(%u);\n", i->F2);
    P(out, "int64_t imm = EXTS_16(0x%x);\n", imm(i));
    P(out, "GPR_U(%u) = a + imm;\n", i->F1);
    P(out, "int bit = DETECT_CA(a, imm, GPR_U(%u));\n", i->F1);
    P(out, "UPDATE_CA(bit); }\n");
}

PRINTER(print_addic_)
{
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    P(out, "{ int64_t imm = EXTS_16(0x%x);\n", imm(i));
    P(out, "uint64_t a = GPR_U(%u);\n", i->F2);
    P(out, "GPR_U(%u) = a + imm;\n", i->F1);
    P(out, "int bit = DETECT_CA(a, imm, GPR_U(%u));\n", i->F1);
    P(out, "UPDATE_CA(bit);\n");
    P(out, "UPDATE_CR0(GPR_S(%u)); }\n", i->F1);
}

// rD = imm - rA as ~rA + imm + 1, with the carry out of that sum.
PRINTER(print_subfic)
{
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    P(out, "{ uint64_t a = ~GPR_U(%u);\n", i->F2);
    P(out, "int64_t imm = EXTS_16(0x%x);\n", imm(i));
    P(out, "uint64_t sum = a + imm;\n");
    P(out, "GPR_U(%u) = sum + 1;\n", i->F1);
    // The carry can come from either addition. For rA = 5 and an immediate of 5 the first sum is
    // all ones without a carry, and adding 1 wraps to 0, so CA is set: no borrow.
    P(out, "int bit = DETECT_CA(a, imm, sum) || GPR_U(%u) == 0;\n", i->F1);
    P(out, "UPDATE_CA(bit); }\n");
}

// Register logic (X form): rS F1, rA F2, rB F3, Rc F4.

static void logic_x(FILE* out, const PpuInst* i, u8* use, const char* format)
{
    if (use) { gr(use, i->F1); gr(use, i->F3); gw(use, i->F2); return; }
    // The target is rA, so formats take F2 first, then the sources F1 and F3.
    P(out, format, i->F2, i->F1, i->F3);
    record_block(out, i->F4, i->F2, "}\n");
}

PRINTER(print_and) { logic_x(out, i, use, "GPR_U(%u) = GPR_U(%u) & GPR_U(%u);\n"); }
PRINTER(print_or) { logic_x(out, i, use, "GPR_U(%u) = GPR_U(%u) | GPR_U(%u);\n"); }
PRINTER(print_xor) { logic_x(out, i, use, "GPR_U(%u) = GPR_U(%u) ^ GPR_U(%u);\n"); }
PRINTER(print_nand) { logic_x(out, i, use, "GPR_U(%u) = ~(GPR_U(%u) & GPR_U(%u));\n"); }
PRINTER(print_nor) { logic_x(out, i, use, "GPR_U(%u) = ~(GPR_U(%u) | GPR_U(%u));\n"); }
PRINTER(print_eqv) { logic_x(out, i, use, "GPR_U(%u) = ~(GPR_U(%u) ^ GPR_U(%u));\n"); }
PRINTER(print_andc) { logic_x(out, i, use, "GPR_U(%u) = GPR_U(%u) & (~GPR_U(%u));\n"); }
PRINTER(print_orc) { logic_x(out, i, use, "GPR_U(%u) = GPR_U(%u) | (~GPR_U(%u));\n"); }

static void unary_x(FILE* out, const PpuInst* i, u8* use, const char* format)
{
    if (use) { gr(use, i->F1); gw(use, i->F2); return; }
    P(out, format, i->F2, i->F1);
    record_block(out, i->F4, i->F2, "}\n");
}

// The source is masked to its low byte before the extension: 0x1280 becomes 0x80, then
// 0xffffffffffffff80.
PRINTER(print_extsb) { unary_x(out, i, use, "GPR_S(%u) = EXTS_8(GPR_U(%u) & 0xff);\n"); }
PRINTER(print_extsh) { unary_x(out, i, use, "GPR_S(%u) = EXTS_16(GPR_U(%u) & 0xffff);\n"); }
PRINTER(print_extsw) { unary_x(out, i, use, "GPR_S(%u) = EXTS_32(GPR_U(%u) & 0xffffffff);\n"); }
// Leading zeros are counted in the low word alone, whatever the upper half holds.
PRINTER(print_cntlzw) { unary_x(out, i, use, "GPR_U(%u) = CLZ32(uint32_t(GPR_U(%u)&0xffffffff));\n"); }
PRINTER(print_cntlzd) { unary_x(out, i, use, "GPR_U(%u) = CLZ64(GPR_U(%u));\n"); }

// Add and subtract (XO form): rD F1, rA F2, rB F3, Rc F4, OE byte 5.

static void xo_use(const PpuInst* i, u8* use, bool has_b)
{
    // One use rule for the add, subtract, multiply and divide forms. has_b is false where F3 is no
    // operand, as in neg and addze.
    gr(use, i->F2);
    if (has_b)
        gr(use, i->F3);
    gw(use, i->F1);
}

PRINTER(print_add)
{
    if (use) { xo_use(i, use, true); return; }
    // Both operands are copied before rD is written, as rD may be either of them, and the overflow
    // test reads the copies. The brace opened here is closed by the record block's "} }".
    P(out, "{ int64_t a = GPR_S(%u);\n", i->F2);
    P(out, "int64_t b = GPR_S(%u);\n", i->F3);
    P(out, "GPR_S(%u) = a + b; \n", i->F1);
    overflow_block(out, oe(i), i->F1);
    record_block(out, i->F4, i->F1, "} }\n");
}

PRINTER(print_subf)
{
    if (use) { xo_use(i, use, true); return; }
    // rB - rA is computed as ~rA + rB + 1: for 3 and 10 that is -4 + 10 + 1 = 7. The overflow test
    // sees the inverted a, as for an addition.
    P(out, "{ uint64_t a = ~GPR_U(%u);\n", i->F2);
    P(out, "int64_t b = GPR_S(%u);\n", i->F3);
    P(out, "GPR_U(%u) = a + b + 1;\n", i->F1);
    overflow_block(out, oe(i), i->F1);
    record_block(out, i->F4, i->F1, "} }\n");
}

PRINTER(print_neg)
{
    if (use) { xo_use(i, use, false); return; }
    // Negation as ~rA + 1. The most negative value comes back unchanged: 0x7fffffffffffffff + 1 =
    // 0x8000000000000000, two positive operands with a negative result.
    P(out, "{ uint64_t a = ~GPR_U(%u);\n", i->F2);
    P(out, "int64_t b = 1;\n");
    P(out, "GPR_U(%u) = a + b;\n", i->F1);
    overflow_block(out, oe(i), i->F1);
    record_block(out, i->F4, i->F1, "} }\n");
}

// a + b with the carry: addc, addze, subfze.
static void add_carry(FILE* out, const PpuInst* i, const char* first, const char* second, bool second_has_b)
{
    // first is printed with rA. second is printed with rB or, when second_has_b is false, as plain
    // text without a register number. first opens the scope and the UPDATE_CA line closes it, so
    // the record block gets a single brace.
    P(out, first, i->F2);
    if (second_has_b)
        P(out, second, i->F3);
    else
        P(out, "%s", second);
    P(out, "GPR_U(%u) = a + b;\n", i->F1);
    overflow_block(out, oe(i), i->F1);
    record_block(out, i->F4, i->F1, "}\n");
    P(out, "int bit = DETECT_CA(a, b, GPR_U(%u));\n", i->F1);
    P(out, "UPDATE_CA(bit); }\n");
}

PRINTER(print_addc)
{
    if (use) { xo_use(i, use, true); return; }
    add_carry(out, i, "{ uint64_t a = GPR_U(%u);\n", "int64_t b = GPR_S(%u);\n", true);
}

PRINTER(print_addze)
{
    if (use) { xo_use(i, use, false); return; }
    // Bits are counted from the top, so bit 34 of the 64-bit XER is 1 << 29, the CA bit. It is
    // read before UPDATE_CA replaces it.
    add_carry(out, i, "{ uint64_t a = GPR_U(%u);\n", "int64_t b = GET_BIT64(XER, 34);\n", false);
}

PRINTER(print_subfze)
{
    if (use) { xo_use(i, use, false); return; }
    // ~rA + CA: with CA set this is the full negation, otherwise one less.
    add_carry(out, i, "{ uint64_t a = ~GPR_U(%u);\n", "int64_t b = GET_BIT64(XER, 34);\n", false);
}

// a + b + carry in: adde, subfe, addme, subfme, and subfc with a carry in of 1.
static void add_extended(FILE* out, const PpuInst* i, const char* first, const char* second, bool second_has_b,
                         const char* carry)
{
    P(out, first, i->F2);
    if (second_has_b)
        P(out, second, i->F3);
    else
        P(out, "%s", second);
    P(out, "%s", carry);
    P(out, "uint64_t sum = a + b;\n");
    P(out, "GPR_U(%u) = sum + ca;\n", i->F1);
    overflow_block(out, oe(i), i->F1);
    record_block(out, i->F4, i->F1, "}\n");
    // The sum is taken in two steps to find the carry. With a all ones, b = 0 and ca = 1, a + b
    // does not carry, but adding ca wraps to 0, which the second test catches.
    P(out, "int bit = DETECT_CA(a, b, sum) || (ca && GPR_U(%u) == 0);\n", i->F1);
    P(out, "UPDATE_CA(bit); }\n");
}

static const char* const XER_CA_IN = "int ca = GET_BIT64(XER, 34);\n";

PRINTER(print_subfc)
{
    if (use) { xo_use(i, use, true); return; }
    // A carry in of 1 completes the two's complement of rA, so equal operands give 0 and set CA.
    add_extended(out, i, "{ uint64_t a = ~GPR_U(%u);\n", "int64_t b = GPR_S(%u);\n", true, "int ca = 1;\n");
}

PRINTER(print_adde)
{
    if (use) { xo_use(i, use, true); return; }
    add_extended(out, i, "{ uint64_t a = GPR_U(%u);\n", "int64_t b = GPR_U(%u);\n", true, XER_CA_IN);
}

PRINTER(print_subfe)
{
    if (use) { xo_use(i, use, true); return; }
    add_extended(out, i, "{ uint64_t a = ~GPR_U(%u);\n", "int64_t b = GPR_U(%u);\n", true, XER_CA_IN);
}

PRINTER(print_addme)
{
    if (use) { xo_use(i, use, false); return; }
    // Adding -1 takes one off and carries unless rA is 0: rA = 5 with CA clear gives 4 and sets
    // CA, while rA = 0 with CA clear gives all ones and no carry.
    add_extended(out, i, "{ uint64_t a = GPR_U(%u);\n", "int64_t b = -1;\n", false, XER_CA_IN);
}

PRINTER(print_subfme)
{
    if (use) { xo_use(i, use, false); return; }
    add_extended(out, i, "{ uint64_t a = ~GPR_U(%u);\n", "int64_t b = -1;\n", false, XER_CA_IN);
}

// Multiply. The high-word forms leave the sign or zero extension of the high
// word in rD. The overflow tests never divide: mullw compares the product with
// its low word, mulld divides only by a nonzero factor and never the most
// negative product by -1.

static void mul_high_word(FILE* out, const PpuInst* i, const char* first, const char* second, const char* third)
{
    P(out, first, i->F2);
    P(out, second, i->F3);
    P(out, third, i->F1);
    // third starts with GPR_S or GPR_U, and its fifth character picks the matching view for the
    // shift, arithmetic for mulhw and logical for mulhwu. A text that starts otherwise would print
    // a wrong macro name.
    P(out, "GPR_%c(%u) >>= 32;\n", third[4], i->F1);
    record_block(out, i->F4, i->F1, "} }\n");
}

PRINTER(print_mulhw)
{
    if (use) { xo_use(i, use, true); return; }
    // Both factors are 32-bit values, so the product fits 64 bits: -1 * 2 = -2, whose upper half
    // leaves -1 in rD.
    mul_high_word(out, i, "{ int64_t a = EXTS_32(GPR_U(%u) & 0xffffffff);\n",
                  "int64_t b = EXTS_32(GPR_U(%u) & 0xffffffff);\n", "GPR_S(%u) = a * b;\n");
}

PRINTER(print_mulhwu)
{
    if (use) { xo_use(i, use, true); return; }
    // The same bits without sign: 0xffffffff * 2 = 0x1fffffffe, so rD gets 1.
    mul_high_word(out, i, "{ uint64_t a = GPR_U(%u) & 0xffffffff;\n", "uint64_t b = GPR_U(%u) & 0xffffffff;\n",
                  "GPR_U(%u) = a * b;\n");
}

static void mul_low(FILE* out, const PpuInst* i, const char* first, const char* second, const char* overflow,
                    bool overflow_twice)
{
    P(out, first, i->F2);
    P(out, second, i->F3);
    P(out, "GPR_S(%u) = a * b;\n", i->F1);
    P(out, "if (%u)\n", oe(i));
    P(out, "{\n");
    // The overflow text names rD once for mulld and twice for mullw, and the flag chooses the
    // matching argument count.
    if (overflow_twice)
        P(out, overflow, i->F1, i->F1);
    else
        P(out, overflow, i->F1);
    P(out, "\tUPDATE_OV(bit);\n");
    P(out, "\tUPDATE_SO;\n");
    P(out, "}\n");
    record_block(out, i->F4, i->F1, "} }\n");
}

PRINTER(print_mullw)
{
    if (use) { xo_use(i, use, true); return; }
    // The full product is kept in rD. 0x10000 * 0x10000 = 0x100000000 has a low word of 0, which
    // differs from the product, so OV is set when OE asks.
    mul_low(out, i, "{ int64_t a = EXTS_32(GPR_U(%u) & 0xffffffff);\n",
            "int64_t b = EXTS_32(GPR_U(%u) & 0xffffffff);\n",
            "\tint bit = GPR_S(%u) != EXTS_32(GPR_U(%u) & 0xffffffff);\n", true);
}

PRINTER(print_mulld)
{
    if (use) { xo_use(i, use, true); return; }
    mul_low(out, i, "{ int64_t a = GPR_S(%u);\n", "int64_t b = GPR_S(%u);\n",
            "\tint bit = a != 0 && ((a == -1 && b == INT64_MIN) || GPR_S(%u) / a != b);\n", false);
}

// Divide: a refused division leaves rD and CR0 and, under OE, sets OV and SO;
// a division carried out clears OV under OE.
static void divide(FILE* out, const PpuInst* i, const char* first, const char* second, const char* refuse,
                   const char* assign)
{
    // refuse is the line that opens the dividing branch: it negates the cases where no quotient
    // exists, so the code up to "} else" runs for good operands. rD is assigned in that branch
    // alone. The last line closes the else and the scope.
    P(out, first, i->F2);
    P(out, second, i->F3);
    P(out, "%s", refuse);
    P(out, "{\n");
    P(out, assign, i->F1);
    P(out, "\tif (%u) UPDATE_OV(0);\n", oe(i));
    P(out, "\tif (%u)\n", i->F4);
    P(out, "\t{\n");
    P(out, "\t\tUPDATE_CR0(GPR_S(%u));\n", i->F1);
    P(out, "\t}\n");
    P(out, "} else\n");
    P(out, "{\n");
    P(out, "\tif (%u)\n", oe(i));
    P(out, "\t{\n");
    P(out, "\t\tUPDATE_OV(1);\n");
    P(out, "\t\tUPDATE_SO;\n");
    P(out, "\t}\n");
    P(out, "} }\n");
}

PRINTER(print_divw)
{
    if (use) { xo_use(i, use, true); return; }
    // The smallest word divided by -1 would be 0x80000000 as a positive number, which does not fit
    // a signed word, and a zero divisor has no quotient. Both go to the else branch.
    divide(out, i, "{ int64_t dividend = EXTS_32(GPR_U(%u) & 0xffffffff);\n",
           "int64_t divisor = EXTS_32(GPR_U(%u) & 0xffffffff);\n",
           "if (!((dividend == EXTS_32(0x80000000) && divisor == -1) || divisor == 0))\n",
           "\tGPR_S(%u) = dividend / divisor;\n");
}

PRINTER(print_divd)
{
    if (use) { xo_use(i, use, true); return; }
    // Here the two refused cases are also undefined in C++ and trap on x86, so the test must come
    // before the division.
    divide(out, i, "{ int64_t dividend = GPR_S(%u);\n", "int64_t divisor = GPR_S(%u);\n",
           "if (!((dividend == int64_t(0x8000000000000000) && divisor == -1) || divisor == 0))\n",
           "\tGPR_S(%u) = dividend / divisor;\n");
}

PRINTER(print_divwu)
{
    if (use) { xo_use(i, use, true); return; }
    // Without signs the quotient never exceeds the dividend, so a zero divisor is the single
    // refused case.
    divide(out, i, "{ uint64_t dividend = GPR_U(%u) & 0xffffffff;\n", "uint64_t divisor = GPR_U(%u) & 0xffffffff;\n",
           "if (!(divisor == 0))\n", "\tGPR_U(%u) = dividend / divisor;\n");
}

PRINTER(print_divdu)
{
    if (use) { xo_use(i, use, true); return; }
    divide(out, i, "{ uint64_t dividend = GPR_U(%u);\n", "uint64_t divisor = GPR_U(%u);\n", "if (!(divisor == 0))\n",
           "\tGPR_U(%u) = dividend / divisor;\n");
}

// Shifts and rotates: rS F1, rA F2, rB or SH F3, Rc F4; the word forms work on
// the low word doubled into 64 bits.

static void shift_use(const PpuInst* i, u8* use, bool reads_b)
{
    // The shifts write rA and read rS, unlike the XO forms. reads_b is false where the count does
    // not come from a register.
    gr(use, i->F1);
    if (reads_b)
        gr(use, i->F3);
    gw(use, i->F2);
}

// With the low word in both halves a 64-bit rotation acts as a 32-bit one on each: 0x80000001
// doubled and rotated left by 1 is 0x0000000300000003. The format takes the register number twice.
static const char* const RS_DOUBLED = "uint64_t rs = (GPR_U(%u) << 32) | (GPR_U(%u) & 0xffffffff);\n";

static void shift_word(FILE* out, const PpuInst* i, const char* mask, const char* result)
{
    // The count, mask and source are all in locals before rA is written, since rA may be rS or rB.
    P(out, "{ uint32_t n = GPR_U(%u) & 0x1f;\n", i->F3);
    P(out, mask, i->F3);
    P(out, RS_DOUBLED, i->F1, i->F1);
    P(out, result, i->F2);
    record_block(out, i->F4, i->F2, "} }\n");
}

PRINTER(print_slw)
{
    if (use) { shift_use(i, use, true); return; }
    // Bit 58 is the 0x20 of the count: from 32 to 63 the mask is 0 and so is the result. For n = 4
    // the mask runs from bit 32 to 59, which drops the four low bits and the upper word.
    shift_word(out, i, "uint64_t mask = GET_BIT64( GPR_U(%u) , 58) ? 0 : MASK64(32, 63 - n);\n",
               "GPR_U(%u) = ROTL64(rs, n) & mask;\n");
}

PRINTER(print_srw)
{
    if (use) { shift_use(i, use, true); return; }
    // A right shift is a rotation by 64 - n: for n = 4 the mask starts at bit 36, so 0xf0 becomes
    // 0xf and the bits that came round the top are cut off.
    shift_word(out, i, "uint64_t mask = GET_BIT64( GPR_U(%u) , 58) ? 0 : MASK64(32+n, 63);\n",
               "GPR_U(%u) = ROTL64(rs, 64-n) & mask;\n");
}

static void shift_double(FILE* out, const PpuInst* i, const char* mask, const char* result)
{
    // Six count bits are used here, and the mask tests bit 57, the 0x40: counts from 64 to 127
    // give 0.
    P(out, "{ uint32_t n = GPR_U(%u) & 0x3f;\n", i->F3);
    P(out, mask, i->F3);
    P(out, result, i->F2, i->F1);
    record_block(out, i->F4, i->F2, "} }\n");
}

PRINTER(print_sld)
{
    if (use) { shift_use(i, use, true); return; }
    shift_double(out, i, "uint64_t mask = GET_BIT64( GPR_U(%u) , 57) ? 0 : MASK64(0, 63 - n);\n",
                 "GPR_U(%u) = ROTL64(GPR_U(%u), n) & mask;\n");
}

PRINTER(print_srd)
{
    if (use) { shift_use(i, use, true); return; }
    shift_double(out, i, "uint64_t mask = GET_BIT64( GPR_U(%u) , 57) ? 0 : MASK64(n, 63);\n",
                 "GPR_U(%u) = ROTL64(GPR_U(%u), 64-n) & mask;\n");
}

// The end of the algebraic shifts: rA from the rotated value and the sign,
// CA when a negative source loses a 1-bit.
static void shift_algebraic_end(FILE* out, const PpuInst* i, const char* carry)
{
    P(out, "uint64_t s64 = 0;\n");
    P(out, "if (s) s64 = ~s64;\n");
    // Mask bits come from the rotated value, the rest from the sign. 0x80000000 shifted right by 4
    // as a word: 0x08000000 from r, 0xfffffffff0000000 from s64, together 0xfffffffff8000000.
    P(out, "GPR_U(%u) = (r & m) | (s64 & (~m));\n", i->F2);
    record_block(out, i->F4, i->F2, "}\n");
    // The carry text comes last: it still needs r, m and s, and it closes the scope.
    P(out, "%s", carry);
}

// The bits shifted out are those of r outside the mask. The word form looks at the low half alone,
// because the upper half of the doubled value lies outside the mask as well. 0x80000001 by 1
// leaves 0x80000000 there, so CA is set.
static const char* const CA_WORD = "UPDATE_CA( s && ((r&(~m))&0xffffffff) != 0 ); }\n";
static const char* const CA_DOUBLE = "UPDATE_CA( s && (r&(~m)) != 0 ); }\n";

PRINTER(print_sraw)
{
    if (use) { shift_use(i, use, true); return; }
    P(out, "{ uint32_t n = GPR_U(%u) & 0x1f;\n", i->F3);
    P(out, RS_DOUBLED, i->F1, i->F1);
    P(out, "uint64_t r = ROTL64(rs, 64-n);\n");
    // For a count of 32 or more the mask is 0: the result is sign bits throughout, and CA follows
    // the sign.
    P(out, "uint64_t m = GET_BIT64( GPR_U(%u) , 58) ? 0 : MASK64(32+n, 63);\n", i->F3);
    P(out, "int s = GET_BIT64(GPR_U(%u), 32);\n", i->F1);
    shift_algebraic_end(out, i, CA_WORD);
}

PRINTER(print_srawi)
{
    if (use) { shift_use(i, use, false); return; }
    // An immediate count is at most 31, so the test for larger counts is not needed.
    P(out, "{ uint32_t n = %u;\n", i->F3);
    P(out, RS_DOUBLED, i->F1, i->F1);
    P(out, "uint64_t r = ROTL64(rs, 64-n);\n");
    P(out, "uint64_t m = MASK64(n+32, 63);\n");
    P(out, "int s = GET_BIT64(GPR_U(%u), 32);\n", i->F1);
    shift_algebraic_end(out, i, CA_WORD);
}

PRINTER(print_srad)
{
    if (use) { shift_use(i, use, true); return; }
    P(out, "{ uint32_t n = GPR_U(%u) & 0x3f;\n", i->F3);
    P(out, "uint64_t r = ROTL64(GPR_U(%u), 64-n);\n", i->F1);
    P(out, "uint64_t m = GET_BIT64( GPR_U(%u) , 57) ? 0 : MASK64(n, 63);\n", i->F3);
    // The sign is bit 0 here, the top of the doubleword, not bit 32 as in the word forms.
    P(out, "int s = GET_BIT64(GPR_U(%u), 0);\n", i->F1);
    shift_algebraic_end(out, i, CA_DOUBLE);
}

PRINTER(print_sradi)
{
    if (use) { shift_use(i, use, false); return; }
    // The six-bit count is split in the instruction: a high bit of 1 and a low part of 3 make 35.
    P(out, "{ uint32_t n = (%u << 5) | (%u);\n", i->F5[1], i->F3);
    P(out, "uint64_t r = ROTL64(GPR_U(%u), 64-n);\n", i->F1);
    P(out, "uint64_t m = MASK64(n, 63);\n");
    P(out, "int s = GET_BIT64(GPR_U(%u), 0);\n", i->F1);
    shift_algebraic_end(out, i, CA_DOUBLE);
}

// Word rotates: MB byte 5, ME byte 6.

PRINTER(print_rlwinm)
{
    if (use) { shift_use(i, use, false); return; }
    P(out, "{ uint64_t rs = (GPR_U(%u) << 32) | (GPR_U(%u) & 0xffffffff);\n", i->F1, i->F1);
    // Mask positions are given within the low word, so 32 is added. A rotation by 2 with the mask
    // 0 to 29 is a shift left by 2: bits 32 to 61 stay and the two that wrapped round are cleared.
    P(out, "GPR_U(%u) = ROTL64(rs, %u) & MASK64(%u + 32, %u + 32);\n", i->F2, i->F3, i->F5[0], i->F5[1]);
    record_block(out, i->F4, i->F2, "} }\n");
}

PRINTER(print_rlwnm)
{
    if (use) { shift_use(i, use, true); return; }
    // The count is read into s first, as rA may be the register that holds it.
    P(out, "{ uint32_t s = GPR_U(%u) & 0x1f;\n", i->F3);
    P(out, RS_DOUBLED, i->F1, i->F1);
    P(out, "GPR_U(%u) = ROTL64(rs, s) & MASK64(%u + 32, %u + 32);\n", i->F2, i->F5[0], i->F5[1]);
    record_block(out, i->F4, i->F2, "} }\n");
}

PRINTER(print_rlwimi)
{
    // rA is also a source: outside the mask its old bits stay.
    if (use) { shift_use(i, use, false); gr(use, i->F2); return; }
    P(out, "{ uint64_t rs = (GPR_U(%u) << 32) | (GPR_U(%u) & 0xffffffff);\n", i->F1, i->F1);
    P(out, "uint64_t mask = MASK64(%u + 32, %u + 32);\n", i->F5[0], i->F5[1]);
    P(out, "GPR_U(%u) = (ROTL64(rs, %u) & mask) | (GPR_U(%u) & (~mask));\n", i->F2, i->F3, i->F2);
    record_block(out, i->F4, i->F2, "} }\n");
}

// Doubleword rotates: the six-bit mask field raw in byte 5 (its low bit the
// high one), the high bit of SH in byte 6.

static void rotate_double(FILE* out, const PpuInst* i, bool by_register, const char* result)
{
    if (by_register)
        P(out, "{ uint32_t s = GPR_U(%u) & 0x3f;\n", i->F3);
    else
        P(out, "{ uint32_t s = (%u << 5) | (%u);\n", i->F5[1], i->F3);
    // The field holds the low five bits first and the high bit last: a raw 3 means (1 << 5) | 1 =
    // 33.
    P(out, "uint32_t m = (((%u & 1) << 5) | (%u >> 1));\n", i->F5[0], i->F5[0]);
    P(out, result, i->F2, i->F1);
    record_block(out, i->F4, i->F2, "} }\n");
}

PRINTER(print_rldicl)
{
    if (use) { shift_use(i, use, false); return; }
    rotate_double(out, i, false, "GPR_U(%u) = ROTL64(GPR_U(%u), s) & MASK64(m, 63);\n");
}

PRINTER(print_rldicr)
{
    if (use) { shift_use(i, use, false); return; }
    rotate_double(out, i, false, "GPR_U(%u) = ROTL64(GPR_U(%u), s) & MASK64(0, m);\n");
}

PRINTER(print_rldic)
{
    if (use) { shift_use(i, use, false); return; }
    // The mask ends at 63 - s, which clears the s bits that wrapped round at the bottom.
    rotate_double(out, i, false, "GPR_U(%u) = ROTL64(GPR_U(%u), s) & MASK64(m, 63-s);\n");
}

PRINTER(print_rldcl)
{
    if (use) { shift_use(i, use, true); return; }
    rotate_double(out, i, true, "GPR_U(%u) = ROTL64(GPR_U(%u), s) & MASK64(m, 63);\n");
}

PRINTER(print_rldcr)
{
    if (use) { shift_use(i, use, true); return; }
    rotate_double(out, i, true, "GPR_U(%u) = ROTL64(GPR_U(%u), s) & MASK64(0, m);\n");
}

PRINTER(print_rldimi)
{
    if (use) { shift_use(i, use, false); gr(use, i->F2); return; }
    P(out, "{ uint32_t s = (%u << 5) | (%u);\n", i->F5[1], i->F3);
    P(out, "uint32_t m = (((%u & 1) << 5) | (%u >> 1));\n", i->F5[0], i->F5[0]);
    // The same mask as in rldic, but the bits outside it come from the old rA, hence the extra
    // read flag.
    P(out, "uint64_t mask = MASK64(m, 63-s);\n");
    P(out, "GPR_U(%u) = (ROTL64(GPR_U(%u), s) & mask) | (GPR_U(%u) & (~mask));\n", i->F2, i->F1, i->F2);
    record_block(out, i->F4, i->F2, "} }\n");
}

PRINTER(print_popcntb)
{
    if (use) { shift_use(i, use, false); return; }
    P(out, "{ uint64_t b = GPR_U(%u);\n", i->F1);
    P(out, "uint64_t a = 0;\n");
    // The lookups run from the top byte down, shifting a by eight after each; the last byte is
    // added below without a shift. A source of 0x0103 ends as 0x0102, the number of ones in each
    // byte.
    for (u32 shift = 56; shift >= 8; shift -= 8)
        P(out, "a |= bits[(b >> %u) & 0xff]; a <<= 8;\n", shift);
    P(out, "a |= bits[(b >> 0) & 0xff];\n");
    P(out, "GPR_U(%u) = a; }\n", i->F2);
}

// Compares: crfD F1, rA F2, rB F3, L F4.

static void compare_end(FILE* out, u32 crf)
{
    // Works on a, b and c declared by the caller's text and closes its scope. The signed or
    // unsigned type of a and b decides how they compare.
    P(out, "if (a < b)\n");
    P(out, "{\n");
    P(out, "\tc = 0b1000;\n");
    P(out, "} else if (a > b)\n");
    P(out, "{\n");
    P(out, "\tc = 0b0100;\n");
    P(out, "} else\n");
    P(out, "{\n");
    P(out, "\tc = 0b0010;\n");
    P(out, "}\n");
    // The lowest bit of the field is a copy of SO, the top bit of XER's low word.
    P(out, "if (XER & (1<<31)) c |= 0x1;\n");
    // Field 0 is the leftmost: field 2 lies (7 - 2) * 4 = 20 bits up. The old four bits are
    // cleared before the new ones go in.
    P(out, "CR &= ~(0xf << ((7-%u)*4));\n", crf);
    P(out, "CR |= c << ((7-%u)*4); }\n", crf);
}

static void compare_x(FILE* out, const PpuInst* i, const char* type, const char* wide_a, const char* wide_b,
                      const char* narrow_a, const char* narrow_b)
{
    P(out, "%s", type);
    P(out, "int c;\n");
    P(out, "if (%u)\n", i->F4);
    P(out, "{\n");
    P(out, wide_a, i->F2);
    P(out, wide_b, i->F3);
    P(out, "} else\n");
    P(out, "{\n");
    P(out, narrow_a, i->F2);
    P(out, narrow_b, i->F3);
    P(out, "}\n");
    compare_end(out, i->F1);
}

PRINTER(print_cmp)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); return; }
    // The word form extends the sign, so 0xffffffff is -1 and less than 1. In print_cmpl the same
    // word is the largest value and greater.
    compare_x(out, i, "{ int64_t a, b;\n", "\ta = GPR_S(%u);\n", "\tb = GPR_S(%u);\n",
              "\ta = EXTS_32(GPR_U(%u) & 0xffffffff);\n", "\tb = EXTS_32(GPR_U(%u) & 0xffffffff);\n");
}

PRINTER(print_cmpl)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); return; }
    compare_x(out, i, "{ uint64_t a, b;\n", "\ta = GPR_U(%u);\n", "\tb = GPR_U(%u);\n",
              "\ta = (GPR_U(%u) & 0xffffffff);\n", "\tb = (GPR_U(%u) & 0xffffffff);\n");
}

static void compare_imm(FILE* out, const PpuInst* i, const char* type, const char* b, const char* wide_a,
                        const char* narrow_a)
{
    P(out, "%s", type);
    P(out, "int c;\n");
    P(out, b, imm(i));
    P(out, "if (%u)\n", i->F4);
    P(out, "{\n");
    P(out, wide_a, i->F2);
    P(out, "} else\n");
    P(out, "{\n");
    P(out, narrow_a, i->F2);
    P(out, "}\n");
    compare_end(out, i->F1);
}

PRINTER(print_cmpi)
{
    if (use) { gr(use, i->F2); return; }
    compare_imm(out, i, "{ int64_t a, b;\n", "b = EXTS_16(0x%x);\n", "\ta = GPR_S(%u);\n",
                "\ta = EXTS_32(GPR_U(%u) & 0xffffffff);\n");
}

PRINTER(print_cmpli)
{
    if (use) { gr(use, i->F2); return; }
    // The immediate is left unsigned, where cmpi extends its sign: 0xffff is 65535 here and -1
    // there.
    compare_imm(out, i, "{ uint64_t a, b;\n", "b = 0x%x;\n", "\ta = GPR_U(%u);\n", "\ta = GPR_U(%u) & 0xffffffff;\n");
}

PRINTER(print_fcmp)
{
    if (use) { fr(use, i->F2); fr(use, i->F3); return; }
    P(out, "{ double a = FPR_F(%u);\n", i->F2);
    P(out, "double b = FPR_F(%u);\n", i->F3);
    P(out, "int c;\n");
    // NaN must be tested first: <, > and == with it are all false, so it would end up as equal.
    // The lowest bit means unordered here, and SO is not copied in.
    P(out, "if (isnan(a) || isnan(b))\n");
    P(out, "{\n");
    P(out, "\tc = 0b0001;\n");
    P(out, "} else if (a < b)\n");
    P(out, "{\n");
    P(out, "\tc = 0b1000;\n");
    P(out, "} else if (a > b)\n");
    P(out, "{\n");
    P(out, "\tc = 0b0100;\n");
    P(out, "} else\n");
    P(out, "{\n");
    P(out, "\tc = 0b0010;\n");
    P(out, "}\n");
    P(out, "CR &= ~(0xf << ((7-%u)*4));\n", i->F1);
    P(out, "CR |= c << ((7-%u)*4); }\n", i->F1);
}

// Condition-register logic: crbD F1, crbA F2, crbB F3.

static void cr_logic(FILE* out, const PpuInst* i, u8* use, const char* format)
{
    if (use)
        return;
    // The result goes to b before SET_BIT, as the target bit may be one of the sources.
    P(out, format, i->F2, i->F3);
    P(out, "SET_BIT(CR, %u, b); }\n", i->F1);
}

PRINTER(print_crand) { cr_logic(out, i, use, "{ int b = GET_BIT(CR, %u) && GET_BIT(CR, %u);\n"); }
PRINTER(print_crnand) { cr_logic(out, i, use, "{ int b = !(GET_BIT(CR, %u) && GET_BIT(CR, %u));\n"); }
PRINTER(print_cror) { cr_logic(out, i, use, "{ int b = GET_BIT(CR, %u) || GET_BIT(CR, %u);\n"); }
PRINTER(print_crnor) { cr_logic(out, i, use, "{ int b = !(GET_BIT(CR, %u) || GET_BIT(CR, %u));\n"); }
PRINTER(print_crxor) { cr_logic(out, i, use, "{ int b = GET_BIT(CR, %u) ^ GET_BIT(CR, %u);\n"); }
PRINTER(print_creqv) { cr_logic(out, i, use, "{ int b = GET_BIT(CR, %u) == GET_BIT(CR, %u);\n"); }
PRINTER(print_crandc) { cr_logic(out, i, use, "{ int b = GET_BIT(CR, %u) && !GET_BIT(CR, %u);\n"); }
PRINTER(print_crorc) { cr_logic(out, i, use, "{ int b = GET_BIT(CR, %u) || !GET_BIT(CR, %u);\n"); }

PRINTER(print_mcrf)
{
    if (use)
        return;
    // The source field is taken out before the target is cleared, so a move of a field onto itself
    // keeps its value.
    P(out, "{ int v = (CR >> ((7-%u)*4)) & 0xf;\n", i->F2);
    P(out, "CR &= ~(0xf << ((7-%u)*4));\n", i->F1);
    P(out, "CR |= v << ((7-%u)*4); }\n", i->F1);
}

PRINTER(print_mfcr)
{
    if (use) { gw(use, i->F1); return; }
    P(out, "GPR_U(%u) = CR;\n", i->F1);
}

// The CR fields that FXM (F2) selects: 0x80 field 0 down to 0x01 field 7.
static void fxm_mask(FILE* out, const PpuInst* i)
{
    // Opens a scope with mask in it; the caller's last line closes it. F2 = 0x81 gives 0xf000000f,
    // the first and the last field.
    P(out, "{ uint8_t b = %u;\n", i->F2);
    P(out, "uint32_t mask = ((b&0x01) ? 0x0000000f : 0) |\n");
    P(out, "((b&0x02) ? 0x000000f0 : 0)|\n");
    P(out, "((b&0x04) ? 0x00000f00 : 0)|\n");
    P(out, "((b&0x08) ? 0x0000f000 : 0)|\n");
    P(out, "((b&0x10) ? 0x000f0000 : 0)|\n");
    P(out, "((b&0x20) ? 0x00f00000 : 0)|\n");
    P(out, "((b&0x40) ? 0x0f000000 : 0)|\n");
    P(out, "((b&0x80) ? 0xf0000000 : 0);\n");
}

PRINTER(print_mtcrf)
{
    if (use) { gr(use, i->F1); return; }
    // The table uses this printer for mtocrf as well, which names its field in the same mask.
    fxm_mask(out, i);
    P(out, "CR = (GPR_U(%u) & mask) | (CR & (~mask)); }\n", i->F1);
}

PRINTER(print_mfocrf)
{
    // rD is read as well: unselected bits keep the old value of its low word, and the upper word
    // is cleared.
    if (use) { gr(use, i->F1); gw(use, i->F1); return; }
    fxm_mask(out, i);
    P(out, "GPR_U(%u) = ((CR & mask) | (GPR_U(%u) & (~mask))) & 0xffffffff; }\n", i->F1, i->F1);
}

// Special registers: only XER, LR and CTR are supported (raw SPR field).

enum : u32 { SPR_XER = 32, SPR_LR = 256, SPR_CTR = 288 };

static bool spr_supported(const PpuInst* i)
{
    u32 spr = ppu_inst_u16(i);
    return spr == SPR_XER || spr == SPR_LR || spr == SPR_CTR;
}

[[noreturn]] static void not_implemented(const PpuInst* i, u32 addr)
{
    FATAL("%08x: %d - not implemented\n", addr, i->Id);
}

PRINTER(print_mfspr)
{
    // Checked before the use test, so that both passes stop at another register.
    // ppu_recomp_supported refuses it earlier, so this is a last guard.
    if (!spr_supported(i))
        not_implemented(i, addr);
    if (use) { gw(use, i->F1); return; }
    // The switch value is a constant and the binary labels are the three SPR fields above, so the
    // compiler can reduce it to one case.
    P(out, "switch(%u)", ppu_inst_u16(i));
    P(out, "{\n");
    P(out, "\tcase 0b0000100000: GPR_U(%u) = XER; break;\n", i->F1);
    P(out, "\tcase 0b0100000000: GPR_U(%u) = LR;\tbreak;\n", i->F1);
    P(out, "\tcase 0b0100100000: GPR_U(%u) = CTR;\tbreak;\n", i->F1);
    P(out, "}\n");
}

PRINTER(print_mtspr)
{
    if (!spr_supported(i))
        not_implemented(i, addr);
    if (use) { gr(use, i->F1); return; }
    P(out, "switch(%u)\n", ppu_inst_u16(i));
    P(out, "{\n");
    P(out, "\tcase 0b0000100000:\n");
    P(out, "\t\tXER = GPR_U(%u);\n", i->F1);
    P(out, "\t\tbreak;\n");
    P(out, "\tcase 0b0100000000:\n");
    P(out, "\t\tLR = GPR_U(%u);\n", i->F1);
    P(out, "\t\tbreak;\n");
    P(out, "\tcase 0b0100100000:\n");
    P(out, "\t\tCTR = GPR_U(%u);\n", i->F1);
    P(out, "\t\tbreak;\n");
    P(out, "}\n");
}

// Loads: rD F1, rA F2, displacement or rB. Each in its own scope, since
// READ_MEM_n declares RESULT. The update forms leave the 32-bit address in rA,
// as the interpreter does.

static void load_d(FILE* out, const PpuInst* i, u8* use, const char* read, const char* assign)
{
    if (use) { gr(use, i->F2); gw(use, i->F1); return; }
    // rA goes in twice, as the constant that tests for 0 and as the register. read opens the scope
    // and assign closes it, so the two texts must be paired.
    P(out, read, i->F2, i->F2, imm(i));
    P(out, assign, i->F1);
}

static void load_x(FILE* out, const PpuInst* i, u8* use, const char* read, const char* assign)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); gw(use, i->F1); return; }
    P(out, read, i->F2, i->F2, i->F3);
    P(out, assign, i->F1);
}

static void load_u(FILE* out, const PpuInst* i, u8* use, const char* address, const char* read, const char* assign)
{
    // rA is both read and written. There is no test for 0, as the architecture does not allow r0
    // as the base of an update form.
    if (use) { gr(use, i->F2); gw(use, i->F2); gw(use, i->F1); return; }
    P(out, address, i->F2, i->F2, imm(i));
    P(out, read, i->F2);
    P(out, assign, i->F1);
}

static void load_ux(FILE* out, const PpuInst* i, u8* use, const char* read, const char* assign)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); gw(use, i->F2); gw(use, i->F1); return; }
    P(out, "{ GPR_U(%u) = uint32_t(GPR_S(%u) + GPR_S(%u));\n", i->F2, i->F2, i->F3);
    P(out, read, i->F2);
    P(out, assign, i->F1);
}

// Shared by lwz and lfs, since the read is the same and the assignment differs.
static const char* const D4 = "{ READ_MEM_4((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x));\n";
static const char* const X4 = "{ READ_MEM_4((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n";
static const char* const U_D = "{ GPR_U(%u) = uint32_t(GPR_S(%u) + EXTS_16(0x%x));\n";
// DS forms hold the displacement without its two low bits: 0x3fff << 2 is 0xfffc, which extends to
// -4.
static const char* const U_DS = "{ GPR_U(%u) = uint32_t(GPR_S(%u) + EXTS_16(0x%x<<2));\n";
static const char* const ZERO = "GPR_U(%u) = RESULT; }\n";
static const char* const HALF_S = "GPR_S(%u) = EXTS_16(RESULT); }\n";
static const char* const WORD_S = "GPR_S(%u) = EXTS_32(RESULT); }\n";

PRINTER(print_lwz) { load_d(out, i, use, D4, ZERO); }
PRINTER(print_lbz) { load_d(out, i, use, "{ READ_MEM_1((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x));\n", ZERO); }
PRINTER(print_lhz) { load_d(out, i, use, "{ READ_MEM_2((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x));\n", ZERO); }
PRINTER(print_lha) { load_d(out, i, use, "{ READ_MEM_2((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x));\n", HALF_S); }
PRINTER(print_ld) { load_d(out, i, use, "{ READ_MEM_8((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x<<2));\n", ZERO); }
PRINTER(print_lwa) { load_d(out, i, use, "{ READ_MEM_4((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x<<2));\n", WORD_S); }
PRINTER(print_lwzx) { load_x(out, i, use, X4, ZERO); }
PRINTER(print_lbzx) { load_x(out, i, use, "{ READ_MEM_1((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n", ZERO); }
PRINTER(print_lhzx) { load_x(out, i, use, "{ READ_MEM_2((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n", ZERO); }
PRINTER(print_ldx) { load_x(out, i, use, "{ READ_MEM_8((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n", ZERO); }
PRINTER(print_lhax) { load_x(out, i, use, "{ READ_MEM_2((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n", HALF_S); }
PRINTER(print_lwax) { load_x(out, i, use, X4, WORD_S); }
PRINTER(print_lwzu) { load_u(out, i, use, U_D, "READ_MEM_4(GPR_S(%u));\n", ZERO); }
PRINTER(print_lbzu) { load_u(out, i, use, U_D, "READ_MEM_1(GPR_S(%u));\n", ZERO); }
PRINTER(print_lhzu) { load_u(out, i, use, U_D, "READ_MEM_2(GPR_S(%u));\n", ZERO); }
PRINTER(print_lhau) { load_u(out, i, use, U_D, "READ_MEM_2(GPR_S(%u));\n", HALF_S); }
PRINTER(print_ldu) { load_u(out, i, use, U_DS, "READ_MEM_8(GPR_S(%u));\n", ZERO); }
PRINTER(print_lwzux) { load_ux(out, i, use, "READ_MEM_4(GPR_S(%u));\n", ZERO); }
PRINTER(print_lbzux) { load_ux(out, i, use, "READ_MEM_1(GPR_S(%u));\n", ZERO); }
PRINTER(print_lhzux) { load_ux(out, i, use, "READ_MEM_2(GPR_S(%u));\n", ZERO); }
PRINTER(print_lhaux) { load_ux(out, i, use, "READ_MEM_2(GPR_S(%u));\n", HALF_S); }
PRINTER(print_lwaux) { load_ux(out, i, use, "READ_MEM_4(GPR_S(%u));\n", WORD_S); }
PRINTER(print_ldux) { load_ux(out, i, use, "READ_MEM_8(GPR_S(%u));\n", ZERO); }

static void load_reversed(FILE* out, const PpuInst* i, u8* use, const char* read)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); gw(use, i->F1); return; }
    P(out, read, i->F2, i->F2, i->F3);
    // The bytes are reversed inside RESULT, before it is widened to 64 bits in rD.
    P(out, "swap_order(RESULT);\n");
    P(out, "GPR_U(%u) = RESULT; }\n", i->F1);
}

PRINTER(print_lhbrx) { load_reversed(out, i, use, "{ READ_MEM_2((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n"); }
PRINTER(print_lwbrx) { load_reversed(out, i, use, X4); }

// Stores: rS F1.

static void store_d(FILE* out, const PpuInst* i, u8* use, const char* format)
{
    if (use) { gr(use, i->F2); gr(use, i->F1); return; }
    // The order is rA, rA, offset, rS, and a format given to this helper must take them so.
    P(out, format, i->F2, i->F2, imm(i), i->F1);
}

static void store_x(FILE* out, const PpuInst* i, u8* use, const char* format)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); gr(use, i->F1); return; }
    P(out, format, i->F2, i->F2, i->F3, i->F1);
}

static void store_u(FILE* out, const PpuInst* i, u8* use, const char* address, const char* write)
{
    if (use) { gr(use, i->F2); gr(use, i->F1); gw(use, i->F2); return; }
    P(out, address, i->F2, imm(i));
    // rS is stored before rA changes, because they may be the same register: stwu r1, -0x20(r1)
    // with r1 = 0x1000 must write the old 0x1000 to 0xfe0 and only then set r1 to 0xfe0.
    P(out, write, i->F1);
    P(out, "GPR_U(%u) = addr; }\n", i->F2);
}

static void store_ux(FILE* out, const PpuInst* i, u8* use, const char* write)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); gr(use, i->F1); gw(use, i->F2); return; }
    P(out, "{ uint32_t addr = uint32_t(GPR_S(%u) + GPR_S(%u));\n", i->F2, i->F3);
    P(out, write, i->F1);
    P(out, "GPR_U(%u) = addr; }\n", i->F2);
}

static const char* const ADDR_D = "{ uint32_t addr = uint32_t(GPR_S(%u) + EXTS_16(0x%x));\n";
static const char* const W1 = "WRITE_MEM_1(addr, GPR_U(%u)&0xff);\n";
static const char* const W2 = "WRITE_MEM_2(addr, GPR_U(%u)&0xffff);\n";
static const char* const W4 = "WRITE_MEM_4(addr, GPR_U(%u)&0xffffffff);\n";
static const char* const W8 = "WRITE_MEM_8(addr, GPR_U(%u));\n";

PRINTER(print_stw) { store_d(out, i, use, "WRITE_MEM_4((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x), GPR_U(%u)&0xffffffff);\n"); }
PRINTER(print_stb) { store_d(out, i, use, "WRITE_MEM_1((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x), GPR_U(%u)&0xff);\n"); }
PRINTER(print_sth) { store_d(out, i, use, "WRITE_MEM_2((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x), GPR_U(%u)&0xffff);\n"); }
PRINTER(print_std) { store_d(out, i, use, "WRITE_MEM_8((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x<<2), GPR_U(%u));\n"); }
PRINTER(print_stwx) { store_x(out, i, use, "WRITE_MEM_4((%u ? GPR_S(%u) : 0) + GPR_S(%u), GPR_U(%u)&0xffffffff);\n"); }
PRINTER(print_stbx) { store_x(out, i, use, "WRITE_MEM_1((%u ? GPR_S(%u) : 0) + GPR_S(%u), GPR_U(%u)&0xff);\n"); }
PRINTER(print_sthx) { store_x(out, i, use, "WRITE_MEM_2((%u ? GPR_S(%u) : 0) + GPR_S(%u), GPR_U(%u)&0xffff);\n"); }
PRINTER(print_stdx) { store_x(out, i, use, "WRITE_MEM_8((%u ? GPR_S(%u) : 0) + GPR_S(%u), GPR_U(%u));\n"); }
PRINTER(print_stwu) { store_u(out, i, use, ADDR_D, W4); }
PRINTER(print_stbu) { store_u(out, i, use, ADDR_D, W1); }
PRINTER(print_sthu) { store_u(out, i, use, ADDR_D, W2); }
PRINTER(print_stdu) { store_u(out, i, use, "{ uint32_t addr = uint32_t(GPR_S(%u) + EXTS_16(0x%x<<2));\n", W8); }
PRINTER(print_stwux) { store_ux(out, i, use, W4); }
PRINTER(print_stbux) { store_ux(out, i, use, W1); }
PRINTER(print_sthux) { store_ux(out, i, use, W2); }
PRINTER(print_stdux) { store_ux(out, i, use, W8); }

static void store_reversed(FILE* out, const PpuInst* i, u8* use, const char* value, const char* write)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); gr(use, i->F1); return; }
    // The value text declares v with the store's width, so the reversal covers just those bytes.
    P(out, value, i->F1);
    P(out, "swap_order(v);\n");
    P(out, write, i->F2, i->F2, i->F3);
}

PRINTER(print_sthbrx)
{
    store_reversed(out, i, use, "{ uint16_t v = GPR_U(%u)&0xffff;\n",
                   "WRITE_MEM_2((%u ? GPR_S(%u) : 0) + GPR_S(%u), v); }\n");
}

PRINTER(print_stwbrx)
{
    store_reversed(out, i, use, "{ uint32_t v = GPR_U(%u)&0xffffffff;\n",
                   "WRITE_MEM_4((%u ? GPR_S(%u) : 0) + GPR_S(%u), v); }\n");
}

PRINTER(print_lmw)
{
    if (use) {
        gr(use, i->F2);
        for (u32 r = i->F1; r < 32; r++)
            gw(use, r);
        return;
    }
    // The base goes into addr once, so it does not matter if rA is among the registers loaded.
    P(out, "{ int64_t addr = (%u ? GPR_S(%u) : 0) + EXTS_16(0x%x);\n", i->F2, i->F2, imm(i));
    for (u32 r = i->F1; r < 32; r++) {
        // READ_MEM_4 declares RESULT, so each load needs its own braces; the one for r31 closes
        // the outer scope too. From r29 this prints three loads, at offsets 0, 4 and 8.
        P(out, "{\n");
        P(out, "\tREAD_MEM_4(addr);\n");
        P(out, "\taddr+=4;\n");
        P(out, "\tGPR_U(%d) = RESULT;\n", (int)r);
        P(out, r == 31 ? "} }\n" : "}\n");
    }
}

PRINTER(print_stmw)
{
    if (use) {
        gr(use, i->F2);
        // The whole range from rS to r31 is read, so each of these needs a local copy.
        for (u32 r = i->F1; r < 32; r++)
            gr(use, r);
        return;
    }
    P(out, "{ int64_t addr = (%u ? GPR_S(%u) : 0) + EXTS_16(0x%x);\n", i->F2, i->F2, imm(i));
    for (u32 r = i->F1; r < 32; r++) {
        P(out, "{\n");
        P(out, "\tWRITE_MEM_4(addr, GPR_U(%d)&0xffffffff);\n", (int)r);
        P(out, "\taddr+=4;\n");
        P(out, r == 31 ? "} }\n" : "}\n");
    }
}

PRINTER(print_dcbz)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); return; }
    // The address is rounded down to a 128-byte line: 0x1234 becomes 0x1200.
    P(out, "{ uint32_t addr = ((%u ? GPR_S(%u) : 0) + GPR_S(%u)) & 0xffffff80;\n", i->F2, i->F2, i->F3);
    P(out, "CLEAR_MEM_128(addr); }\n");
}

// Accepted and carried out as nothing.
PRINTER(print_nothing)
{
}

// Floating-point loads and stores: frD or frS F1. Single values change format
// by the architecture's bit rules, as the interpreter's loads and stores do.

static void fload_d(FILE* out, const PpuInst* i, u8* use, const char* read, const char* assign)
{
    if (use) { gr(use, i->F2); fw(use, i->F1); return; }
    P(out, read, i->F2, i->F2, imm(i));
    P(out, assign, i->F1);
}

static void fload_x(FILE* out, const PpuInst* i, u8* use, const char* read, const char* assign)
{
    if (use) { gr(use, i->F2); gr(use, i->F3); fw(use, i->F1); return; }
    P(out, read, i->F2, i->F2, i->F3);
    P(out, assign, i->F1);
}

static void fload_u(FILE* out, const PpuInst* i, u8* use, bool indexed, const char* read, const char* assign)
{
    if (use) { gr(use, i->F2); if (indexed) gr(use, i->F3); gw(use, i->F2); fw(use, i->F1); return; }
    if (indexed)
        P(out, "{ GPR_U(%u) = uint32_t(GPR_S(%u) + GPR_S(%u));\n", i->F2, i->F2, i->F3);
    else
        P(out, U_D, i->F2, i->F2, imm(i));
    P(out, read, i->F2);
    P(out, assign, i->F1);
}

static const char* const SINGLE = "FPR_F(%u) = I32_TO_FLOAT(RESULT); }\n";
static const char* const DOUBLE = "FPR_F(%u) = I64_TO_DOUBLE(RESULT); }\n";

PRINTER(print_lfs) { fload_d(out, i, use, D4, SINGLE); }
PRINTER(print_lfd) { fload_d(out, i, use, "{ READ_MEM_8((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x));\n", DOUBLE); }
PRINTER(print_lfsx) { fload_x(out, i, use, X4, SINGLE); }
PRINTER(print_lfdx) { fload_x(out, i, use, "{ READ_MEM_8((%u ? GPR_S(%u) : 0) + GPR_S(%u));\n", DOUBLE); }
PRINTER(print_lfsu) { fload_u(out, i, use, false, "READ_MEM_4(GPR_S(%u));\n", SINGLE); }
PRINTER(print_lfdu) { fload_u(out, i, use, false, "READ_MEM_8(GPR_S(%u));\n", DOUBLE); }
PRINTER(print_lfsux) { fload_u(out, i, use, true, "READ_MEM_4(GPR_S(%u));\n", SINGLE); }
PRINTER(print_lfdux) { fload_u(out, i, use, true, "READ_MEM_8(GPR_S(%u));\n", DOUBLE); }

static void fstore(FILE* out, const PpuInst* i, u8* use, bool indexed, const char* write)
{
    if (use) { fr(use, i->F1); gr(use, i->F2); if (indexed) gr(use, i->F3); return; }
    P(out, "{ double x = FPR_F(%u);\n", i->F1);
    if (indexed)
        P(out, write, i->F2, i->F2, i->F3);
    else
        P(out, write, i->F2, i->F2, imm(i));
}

static void fstore_u(FILE* out, const PpuInst* i, u8* use, bool indexed, const char* write)
{
    if (use) { fr(use, i->F1); gr(use, i->F2); if (indexed) gr(use, i->F3); gw(use, i->F2); return; }
    P(out, "{ double x = FPR_F(%u);\n", i->F1);
    // rA is changed before the store, unlike in store_u: the value comes from x, and the write
    // text takes its address from rA.
    if (indexed)
        P(out, "GPR_U(%u) = uint32_t(GPR_S(%u) + GPR_S(%u));\n", i->F2, i->F2, i->F3);
    else
        P(out, "GPR_U(%u) = uint32_t(GPR_S(%u) + EXTS_16(0x%x));\n", i->F2, i->F2, imm(i));
    P(out, write, i->F2);
}

PRINTER(print_stfs) { fstore(out, i, use, false, "WRITE_MEM_4((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x), FLOAT_TO_I32(x)); }\n"); }
PRINTER(print_stfd) { fstore(out, i, use, false, "WRITE_MEM_8((%u ? GPR_S(%u) : 0) + EXTS_16(0x%x), DOUBLE_TO_I64(x)); }\n"); }
PRINTER(print_stfsx) { fstore(out, i, use, true, "WRITE_MEM_4((%u ? GPR_S(%u) : 0) + GPR_S(%u), FLOAT_TO_I32(x)); }\n"); }
PRINTER(print_stfdx) { fstore(out, i, use, true, "WRITE_MEM_8((%u ? GPR_S(%u) : 0) + GPR_S(%u), DOUBLE_TO_I64(x)); }\n"); }
PRINTER(print_stfsu) { fstore_u(out, i, use, false, "WRITE_MEM_4(GPR_S(%u), FLOAT_TO_I32(x)); }\n"); }
PRINTER(print_stfdu) { fstore_u(out, i, use, false, "WRITE_MEM_8(GPR_S(%u), DOUBLE_TO_I64(x)); }\n"); }
PRINTER(print_stfsux) { fstore_u(out, i, use, true, "WRITE_MEM_4(GPR_S(%u), FLOAT_TO_I32(x)); }\n"); }
PRINTER(print_stfdux) { fstore_u(out, i, use, true, "WRITE_MEM_8(GPR_S(%u), DOUBLE_TO_I64(x)); }\n"); }

PRINTER(print_stfiwx)
{
    if (use) { fr(use, i->F1); gr(use, i->F2); gr(use, i->F3); return; }
    // The raw low word of the register is stored without conversion, which is how an integer left
    // by fctiw gets to memory.
    P(out, "{ uint32_t x = FPR_I(%u) & 0xffffffff;\n", i->F1);
    P(out, "WRITE_MEM_4((%u ? GPR_S(%u) : 0) + GPR_S(%u), x); }\n", i->F2, i->F2, i->F3);
}

// Floating-point arithmetic, through the interpreter's own operations: frD F1,
// frA F2, frB F3, frC byte 5, Rc F4.

static void fp_binary(FILE* out, const PpuInst* i, u8* use, const char* op, u32 second)
{
    // second is frB for add, subtract and divide but frC for multiply, whose second factor sits in
    // another field.
    if (use) { fr(use, i->F2); fr(use, second); fw(use, i->F1); return; }
    P(out, "FPR_F(%u) = %s(FPR_F(%u), FPR_F(%u));\n", i->F1, op, i->F2, second);
    fp_record_block(out, i->F4);
}

PRINTER(print_fadd) { fp_binary(out, i, use, "FP_ADD", i->F3); }
PRINTER(print_fadds) { fp_binary(out, i, use, "FP_ADDS", i->F3); }
PRINTER(print_fsub) { fp_binary(out, i, use, "FP_SUB", i->F3); }
PRINTER(print_fsubs) { fp_binary(out, i, use, "FP_SUBS", i->F3); }
PRINTER(print_fdiv) { fp_binary(out, i, use, "FP_DIV", i->F3); }
PRINTER(print_fdivs) { fp_binary(out, i, use, "FP_DIVS", i->F3); }
PRINTER(print_fmul) { fp_binary(out, i, use, "FP_MUL", frc(i)); }
PRINTER(print_fmuls) { fp_binary(out, i, use, "FP_MULS", frc(i)); }

static void fp_fused(FILE* out, const PpuInst* i, u8* use, const char* op)
{
    if (use) { fr(use, i->F2); fr(use, i->F3); fr(use, frc(i)); fw(use, i->F1); return; }
    // The operands go in as frA, frC, frB: the two factors first, then the term added or
    // subtracted.
    P(out, "FPR_F(%u) = %s(FPR_F(%u), FPR_F(%u), FPR_F(%u));\n", i->F1, op, i->F2, frc(i), i->F3);
    fp_record_block(out, i->F4);
}

PRINTER(print_fmadd) { fp_fused(out, i, use, "FP_MADD"); }
PRINTER(print_fmadds) { fp_fused(out, i, use, "FP_MADDS"); }
PRINTER(print_fmsub) { fp_fused(out, i, use, "FP_MSUB"); }
PRINTER(print_fmsubs) { fp_fused(out, i, use, "FP_MSUBS"); }
PRINTER(print_fnmadd) { fp_fused(out, i, use, "FP_NMADD"); }
PRINTER(print_fnmadds) { fp_fused(out, i, use, "FP_NMADDS"); }
PRINTER(print_fnmsub) { fp_fused(out, i, use, "FP_NMSUB"); }
PRINTER(print_fnmsubs) { fp_fused(out, i, use, "FP_NMSUBS"); }

// frD from frB alone.
static void fp_unary(FILE* out, const PpuInst* i, u8* use, const char* format)
{
    if (use) { fr(use, i->F3); fw(use, i->F1); return; }
    P(out, format, i->F1, i->F3);
    fp_record_block(out, i->F4);
}

PRINTER(print_fsqrt) { fp_unary(out, i, use, "FPR_F(%u) = FP_SQRT(FPR_F(%u));\n"); }
PRINTER(print_fsqrts) { fp_unary(out, i, use, "FPR_F(%u) = FP_SQRTS(FPR_F(%u));\n"); }
PRINTER(print_fabs) { fp_unary(out, i, use, "FPR_F(%u) = fabs(FPR_F(%u));\n"); }
PRINTER(print_fnabs) { fp_unary(out, i, use, "FPR_F(%u) = -fabs(FPR_F(%u));\n"); }
PRINTER(print_fmr) { fp_unary(out, i, use, "FPR_F(%u) = FPR_F(%u);\n"); }
PRINTER(print_fneg) { fp_unary(out, i, use, "FPR_F(%u) = -FPR_F(%u);\n"); }
PRINTER(print_frsp) { fp_unary(out, i, use, "FPR_F(%u) = float(FPR_F(%u));\n"); }
// The source register is read as a 64-bit integer through FPR_I, not as a double.
PRINTER(print_fcfid) { fp_unary(out, i, use, "FPR_F(%u) = double(FPR_I(%u));\n"); }
// The conversions saturate; the forms without z round in FPSCR's mode.
PRINTER(print_fctiw) { fp_unary(out, i, use, "FPR_I(%u) = FP_CTIW(FPR_F(%u), FPSCR & 3);\n"); }
// Rounding mode 1 is toward zero, so 2.7 gives 2 and -2.7 gives -2 whatever FPSCR says.
PRINTER(print_fctiwz) { fp_unary(out, i, use, "FPR_I(%u) = FP_CTIW(FPR_F(%u), 1);\n"); }
PRINTER(print_fctid) { fp_unary(out, i, use, "FPR_I(%u) = FP_CTID(FPR_F(%u), FPSCR & 3);\n"); }
PRINTER(print_fctidz) { fp_unary(out, i, use, "FPR_I(%u) = FP_CTID(FPR_F(%u), 1);\n"); }

PRINTER(print_mffs)
{
    if (use) { fw(use, i->F1); return; }
    P(out, "FPR_I(%u) = FPSCR;\n", i->F1);
    fp_record_block(out, i->F4);
}

// Branches. bc: BO F1, BI F2, AA F3, LK F4, BD u16.

static void bc_head(FILE* out, const PpuInst* i)
{
    // Opens two scopes, the outer one and that of a taken branch, which the caller closes. CTR is
    // decremented before the test, and also when the branch is not taken.
    P(out, "{ int bo2 = BITS5(%u,2,2);\n", i->F1);
    P(out, "if (!bo2)\n");
    P(out, "{\n");
    P(out, "\tCTR--;\n");
    P(out, "}\n");
    // BO 16 decrements CTR and branches while it is not 0, whatever CR holds; BO 12 leaves CTR
    // alone and branches when the CR bit is 1; BO 20 branches unconditionally.
    P(out, "bool ctr_ok = bo2 || ((CTR!=0)^(BITS5(%u,3,3)));\n", i->F1);
    P(out, "bool cond_ok = ctr_ok && ((BITS5(%u,0,0)) || ((BITS(CR,%u,%u))==(BITS5(%u,1,1))));\n", i->F1, i->F2,
      i->F2, i->F1);
    P(out, "if (cond_ok)\n");
    P(out, "{\n");
}

static u32 bc_target(const PpuInst* i, u32 addr)
{
    // Must give the same address as branch_target in the analysis, since the goto built from it
    // names a label that the function writer prints by address.
    return (i->F3 ? 0 : addr) + (u32)(i32)(i16)(imm(i) << 2);
}

// Block mode: ppu->cia is the block's first address. A branch back to it, a
// loop, runs again inside the block unless the thread is asked to stop.
PRINTER(print_bc)
{
    if (use)
        return;
    bc_head(out, i);
    // The branch is included: as third instruction, inst_no 2, it counts 3 and lies at cia + 8.
    P(out, "\tINST_NUM(%u);\n", inst_no + 1);
    P(out, "\tppu->nia = (%u ? 0 : (ppu->cia + %d)) + EXTS_16(0x%x<<2);\n", i->F3, (int)(4 * inst_no), imm(i));
    // A linking branch sets LR whether or not it is taken. The taken path leaves by goto END, so
    // the line after the block serves the other one.
    P(out, "\tif (%u) LR = (ppu->cia + %d) + 4;\n", i->F4, (int)(4 * inst_no));
    // addr - 4 * inst_no is the block's first address, so this finds a branch to the block's own
    // start. A linking branch is left out.
    if (!i->F4 && bc_target(i, addr) == addr - 4 * inst_no)
        P(out, "\tLOOP_BACK;\n");
    P(out, "\tgoto END;\n");
    P(out, "}\n");
    P(out, "if (%u) LR = (ppu->cia + %d) + 4; }\n", i->F4, (int)(4 * inst_no));
}

// A jump backwards hands back at its target when a stop is asked, so that a
// loop compiled whole stays stoppable; use, when given, names the registers
// to store back first.
void ppu_recomp_print_bc_label(FILE* out, const PpuInst* i, PpuContext*, u8* use, u32 run, u32 addr)
{
    u32 target = bc_target(i, addr);
    bc_head(out, i);
    // run covers the instructions since the last label or entry, this branch included. It is
    // counted here for the taken path; on the other path the count goes on.
    P(out, "\tINST_NUM_2(%d);\n", (int)run);
    if (target <= addr) {
        P(out, "\tif (RECOMP_STOP_ASKED())\n");
        P(out, "\t{\n");
        for (u32 r = 0; use && r < 32; r++)
            if (use[2 * r + 1])
                P(out, "\t\tGPR_WRITE(%d);\n", (int)r);
        P(out, "\t\tEXTERNAL_INST(0x%x);\n", target);
        P(out, "\t}\n");
    }
    // The registers stay in their local copies across the goto, so nothing is stored on the
    // ordinary path.
    P(out, "\tgoto LABEL_%08x;\n", target);
    P(out, "} }\n");
    if (i->F4)
        FATAL("LK\n");
}

void ppu_recomp_print_bclr_cond(FILE* out, const PpuInst* i, PpuContext*, const u8* use, u32 run)
{
    bc_head(out, i);
    // The registers are stored inside the taken branch alone; if the return does not happen, the
    // code goes on with its local copies.
    for (u32 r = 0; r < 32; r++)
        if (use[2 * r + 1])
            P(out, "\tGPR_WRITE(%d);\n", (int)r);
    P(out, "\tINST_NUM_2(%d);\n", (int)run);
    P(out, "\tRETURN;\n");
    P(out, "} }\n");
    if (i->F4)
        FATAL("LK\n");
}

// Guards: the writers never print what they cannot translate.

PRINTER(print_invalid)
{
    FATAL("%08x: invalid instruction\n", addr);
}

PRINTER(print_simd)
{
    FATAL("recomp simd");
}

PRINTER(print_prx_call)
{
    FATAL("prx call");
}

PRINTER(print_not_implemented)
{
    not_implemented(i, addr);
}

// Pairs an id with its printer. Rows are looked up by id, so their order in the table is free.
struct RecompPrinterEntry
{
    u8 Id;
    RecompPrinter Fn;
};

// The one list behind both the dispatch table and the supported set. A new row also needs
// RECOMP_SUPPORTED_COUNT and ppu_recomp_supported_ids brought into line.
static const RecompPrinterEntry s_printers[] = {
    {PPU_INST_MULLI, print_mulli}, {PPU_INST_SUBFIC, print_subfic}, {PPU_INST_CMPLI, print_cmpli},
    {PPU_INST_CMPI, print_cmpi}, {PPU_INST_ADDIC, print_addic}, {PPU_INST_ADDIC_, print_addic_},
    {PPU_INST_ADDI, print_addi}, {PPU_INST_ADDIS, print_addis}, {PPU_INST_BC, print_bc},
    {PPU_INST_MCRF, print_mcrf}, {PPU_INST_CRNOR, print_crnor}, {PPU_INST_CRANDC, print_crandc},
    {PPU_INST_CRXOR, print_crxor}, {PPU_INST_CRNAND, print_crnand}, {PPU_INST_CRAND, print_crand},
    {PPU_INST_CREQV, print_creqv}, {PPU_INST_CRORC, print_crorc}, {PPU_INST_CROR, print_cror},
    {PPU_INST_RLWIMI, print_rlwimi}, {PPU_INST_RLWINM, print_rlwinm}, {PPU_INST_RLWNM, print_rlwnm},
    {PPU_INST_ORI, print_ori}, {PPU_INST_ORIS, print_oris}, {PPU_INST_XORI, print_xori},
    {PPU_INST_XORIS, print_xoris}, {PPU_INST_ANDI_, print_andi_}, {PPU_INST_ANDIS_, print_andis_},
    {PPU_INST_RLDICL, print_rldicl}, {PPU_INST_RLDICR, print_rldicr}, {PPU_INST_RLDIC, print_rldic},
    {PPU_INST_RLDIMI, print_rldimi}, {PPU_INST_RLDCL, print_rldcl}, {PPU_INST_RLDCR, print_rldcr},
    {PPU_INST_CMP, print_cmp}, {PPU_INST_SUBFC, print_subfc}, {PPU_INST_ADDC, print_addc},
    {PPU_INST_MULHWU, print_mulhwu}, {PPU_INST_MFCR, print_mfcr}, {PPU_INST_MFOCRF, print_mfocrf},
    {PPU_INST_LDX, print_ldx}, {PPU_INST_LWZX, print_lwzx}, {PPU_INST_SLW, print_slw},
    {PPU_INST_CNTLZW, print_cntlzw}, {PPU_INST_SLD, print_sld}, {PPU_INST_AND, print_and},
    {PPU_INST_CMPL, print_cmpl}, {PPU_INST_SUBF, print_subf}, {PPU_INST_LDUX, print_ldux},
    {PPU_INST_LWZUX, print_lwzux}, {PPU_INST_CNTLZD, print_cntlzd}, {PPU_INST_ANDC, print_andc},
    {PPU_INST_MULHW, print_mulhw}, {PPU_INST_LBZX, print_lbzx}, {PPU_INST_NEG, print_neg},
    {PPU_INST_LBZUX, print_lbzux}, {PPU_INST_POPCNTB, print_popcntb}, {PPU_INST_NOR, print_nor},
    {PPU_INST_SUBFE, print_subfe}, {PPU_INST_ADDE, print_adde}, {PPU_INST_MTCRF, print_mtcrf},
    {PPU_INST_MTOCRF, print_mtcrf}, {PPU_INST_STDX, print_stdx}, {PPU_INST_STWX, print_stwx},
    {PPU_INST_STDUX, print_stdux}, {PPU_INST_STWUX, print_stwux}, {PPU_INST_SUBFZE, print_subfze},
    {PPU_INST_ADDZE, print_addze}, {PPU_INST_STBX, print_stbx}, {PPU_INST_SUBFME, print_subfme},
    {PPU_INST_MULLD, print_mulld}, {PPU_INST_ADDME, print_addme}, {PPU_INST_MULLW, print_mullw},
    {PPU_INST_STBUX, print_stbux}, {PPU_INST_ADD, print_add}, {PPU_INST_DCBT, print_nothing},
    {PPU_INST_LHZX, print_lhzx}, {PPU_INST_EQV, print_eqv}, {PPU_INST_LHZUX, print_lhzux},
    {PPU_INST_XOR, print_xor}, {PPU_INST_MFSPR, print_mfspr}, {PPU_INST_LWAX, print_lwax},
    {PPU_INST_LHAX, print_lhax}, {PPU_INST_LWAUX, print_lwaux}, {PPU_INST_LHAUX, print_lhaux},
    {PPU_INST_STHX, print_sthx}, {PPU_INST_ORC, print_orc}, {PPU_INST_SRADI, print_sradi},
    {PPU_INST_STHUX, print_sthux}, {PPU_INST_OR, print_or}, {PPU_INST_DIVDU, print_divdu},
    {PPU_INST_DIVWU, print_divwu}, {PPU_INST_MTSPR, print_mtspr}, {PPU_INST_NAND, print_nand},
    {PPU_INST_DIVD, print_divd}, {PPU_INST_DIVW, print_divw}, {PPU_INST_LWBRX, print_lwbrx},
    {PPU_INST_LFSX, print_lfsx}, {PPU_INST_SRW, print_srw}, {PPU_INST_SRD, print_srd},
    {PPU_INST_LFSUX, print_lfsux}, {PPU_INST_SYNC, print_nothing}, {PPU_INST_LFDX, print_lfdx},
    {PPU_INST_LFDUX, print_lfdux}, {PPU_INST_STWBRX, print_stwbrx}, {PPU_INST_STFSX, print_stfsx},
    {PPU_INST_STFSUX, print_stfsux}, {PPU_INST_STFDX, print_stfdx}, {PPU_INST_STFDUX, print_stfdux},
    {PPU_INST_LHBRX, print_lhbrx}, {PPU_INST_SRAW, print_sraw}, {PPU_INST_SRAD, print_srad},
    {PPU_INST_SRAWI, print_srawi}, {PPU_INST_EIEIO, print_nothing}, {PPU_INST_STHBRX, print_sthbrx},
    {PPU_INST_EXTSH, print_extsh}, {PPU_INST_EXTSB, print_extsb}, {PPU_INST_STFIWX, print_stfiwx},
    {PPU_INST_EXTSW, print_extsw}, {PPU_INST_DCBZ, print_dcbz}, {PPU_INST_LWZ, print_lwz},
    {PPU_INST_LWZU, print_lwzu}, {PPU_INST_LBZ, print_lbz}, {PPU_INST_LBZU, print_lbzu},
    {PPU_INST_STW, print_stw}, {PPU_INST_STWU, print_stwu}, {PPU_INST_STB, print_stb},
    {PPU_INST_STBU, print_stbu}, {PPU_INST_LHZ, print_lhz}, {PPU_INST_LHZU, print_lhzu},
    {PPU_INST_LHA, print_lha}, {PPU_INST_LHAU, print_lhau}, {PPU_INST_STH, print_sth},
    {PPU_INST_STHU, print_sthu}, {PPU_INST_LMW, print_lmw}, {PPU_INST_STMW, print_stmw},
    {PPU_INST_LFS, print_lfs}, {PPU_INST_LFSU, print_lfsu}, {PPU_INST_LFD, print_lfd},
    {PPU_INST_LFDU, print_lfdu}, {PPU_INST_STFS, print_stfs}, {PPU_INST_STFSU, print_stfsu},
    {PPU_INST_STFD, print_stfd}, {PPU_INST_STFDU, print_stfdu}, {PPU_INST_LD, print_ld},
    {PPU_INST_LDU, print_ldu}, {PPU_INST_LWA, print_lwa}, {PPU_INST_FDIVS, print_fdivs},
    {PPU_INST_FSUBS, print_fsubs}, {PPU_INST_FADDS, print_fadds}, {PPU_INST_FSQRTS, print_fsqrts},
    {PPU_INST_FMULS, print_fmuls}, {PPU_INST_FMSUBS, print_fmsubs}, {PPU_INST_FMADDS, print_fmadds},
    {PPU_INST_FNMSUBS, print_fnmsubs}, {PPU_INST_FNMADDS, print_fnmadds}, {PPU_INST_STD, print_std},
    {PPU_INST_STDU, print_stdu}, {PPU_INST_FCMPU, print_fcmp}, {PPU_INST_FRSP, print_frsp},
    {PPU_INST_FCTIW, print_fctiw}, {PPU_INST_FCTIWZ, print_fctiwz}, {PPU_INST_FDIV, print_fdiv},
    {PPU_INST_FSUB, print_fsub}, {PPU_INST_FADD, print_fadd}, {PPU_INST_FSQRT, print_fsqrt},
    {PPU_INST_FMUL, print_fmul}, {PPU_INST_FMSUB, print_fmsub}, {PPU_INST_FMADD, print_fmadd},
    {PPU_INST_FNMSUB, print_fnmsub}, {PPU_INST_FNMADD, print_fnmadd}, {PPU_INST_FCMPO, print_fcmp},
    {PPU_INST_FNEG, print_fneg}, {PPU_INST_FMR, print_fmr}, {PPU_INST_FNABS, print_fnabs},
    {PPU_INST_FABS, print_fabs}, {PPU_INST_MFFS, print_mffs}, {PPU_INST_FCTID, print_fctid},
    {PPU_INST_FCTIDZ, print_fctidz}, {PPU_INST_FCFID, print_fcfid},
};
static_assert(sizeof(s_printers) / sizeof(s_printers[0]) == RECOMP_SUPPORTED_COUNT, "one printer per supported id");

// Unsupported ids whose guards write nothing.
static constexpr u8 s_silent_ids[] = {
    PPU_INST_SC, PPU_INST_B, PPU_INST_BCLR, PPU_INST_BCCTR, PPU_INST_MULHDU, PPU_INST_MULHD, PPU_INST_MFTB,
};

static constexpr RecompPrintTable build_table()
{
    RecompPrintTable t = {};
    // Fills each of the 256 slots first, so that any byte-wide id has a function to call. The
    // later steps overwrite: special guards, the silent ids, then the real printers.
    for (u32 id = 0; id < 256; id++)
        t.Fn[id] = (id >= 1 && id <= PPU_INST_LAST) || id == PPU_INST_NOT_IMPLEMENTED ? print_not_implemented
                                                                                        : print_invalid;
    t.Fn[PPU_INST_SIMD] = print_simd;
    t.Fn[PPU_INST_PRX_CALL] = print_prx_call;
    // These print nothing, but they are not in the supported set, so a block ends before them and
    // the function writer handles or hands over such an instruction itself.
    for (u8 id : s_silent_ids)
        t.Fn[id] = print_nothing;
    for (const RecompPrinterEntry& e : s_printers)
        t.Fn[e.Id] = e.Fn;
    return t;
}

constexpr RecompPrintTable ppu_recomp_print_table = build_table();

// ppu_recomp_supported does not read this list, it works from s_printers, so the two must name the
// same ids.
const u8 ppu_recomp_supported_ids[RECOMP_SUPPORTED_COUNT] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30, 31, 32, 33, 34, 35, 36,
    37, 38, 39, 40, 41, 42, 43, 45, 47, 48, 49, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 62, 63, 64, 67, 71,
    72, 73, 74, 75, 76, 77, 78, 79, 81, 83, 85, 86, 87, 88, 91, 92, 93, 94, 95, 98, 99, 100, 101, 102, 105,
    106, 107, 108, 109, 112, 113, 115, 116, 117, 120, 121, 122, 123, 124, 125, 126, 127, 131, 132, 133, 134,
    136, 139, 140, 141, 144, 145, 146, 148, 149, 150, 151, 152, 153, 155, 157, 158, 159, 161, 162, 163, 164,
    165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 180, 181, 182, 183, 184, 185,
    186, 187, 188, 189, 190, 191, 192, 193, 194, 196, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208,
    209, 210, 211, 214, 216, 217, 218, 219, 220, 222, 225, 227, 228, 229, 231, 232, 233,
};

// Membership by id, and the SPR of mfspr and mtspr.
static constexpr bool build_supported(u32 id)
{
    for (const RecompPrinterEntry& e : s_printers)
        if (e.Id == id)
            return true;
    return false;
}

struct RecompIdSet
{
    bool Has[256];
};

static constexpr RecompIdSet build_supported_set()
{
    RecompIdSet s = {};
    for (u32 id = 0; id < 256; id++)
        s.Has[id] = build_supported(id);
    return s;
}

static constexpr RecompIdSet s_supported = build_supported_set();

bool ppu_recomp_supported(const PpuInst* inst)
{
    if (!s_supported.Has[inst->Id])
        return false;
    // These two depend on their SPR field as well as the id. Without this test a run could include
    // a register whose printer ends in FATAL.
    if (inst->Id == PPU_INST_MFSPR || inst->Id == PPU_INST_MTSPR)
        return spr_supported(inst);
    return true;
}

// The instructions whose text accesses guest memory.
static constexpr u8 s_memory_ids[] = {
    PPU_INST_LDX, PPU_INST_LWZX, PPU_INST_LDUX, PPU_INST_LWZUX, PPU_INST_LBZX, PPU_INST_LBZUX, PPU_INST_STDX,
    PPU_INST_STWX, PPU_INST_STDUX, PPU_INST_STWUX, PPU_INST_STBX, PPU_INST_STBUX, PPU_INST_LHZX, PPU_INST_LHZUX,
    PPU_INST_LWAX, PPU_INST_LHAX, PPU_INST_LWAUX, PPU_INST_LHAUX, PPU_INST_STHX, PPU_INST_STHUX, PPU_INST_LWBRX,
    PPU_INST_LFSX, PPU_INST_LFSUX, PPU_INST_LFDX, PPU_INST_LFDUX, PPU_INST_STWBRX, PPU_INST_STFSX, PPU_INST_STFSUX,
    PPU_INST_STFDX, PPU_INST_STFDUX, PPU_INST_LHBRX, PPU_INST_STHBRX, PPU_INST_STFIWX, PPU_INST_DCBZ, PPU_INST_LWZ,
    PPU_INST_LWZU, PPU_INST_LBZ, PPU_INST_LBZU, PPU_INST_STW, PPU_INST_STWU, PPU_INST_STB, PPU_INST_STBU,
    PPU_INST_LHZ, PPU_INST_LHZU, PPU_INST_LHA, PPU_INST_LHAU, PPU_INST_STH, PPU_INST_STHU, PPU_INST_LMW,
    PPU_INST_STMW, PPU_INST_LFS, PPU_INST_LFSU, PPU_INST_LFD, PPU_INST_LFDU, PPU_INST_STFS, PPU_INST_STFSU,
    PPU_INST_STFD, PPU_INST_STFDU, PPU_INST_LD, PPU_INST_LDU, PPU_INST_LWA, PPU_INST_STD, PPU_INST_STDU,
};

static constexpr RecompIdSet build_memory_set()
{
    RecompIdSet s = {};
    for (u8 id : s_memory_ids)
        s.Has[id] = true;
    return s;
}

static constexpr RecompIdSet s_memory = build_memory_set();

void ppu_recomp_print_inst(FILE* out, const PpuInst* inst, PpuContext* scratch, u8* use, u32 inst_no, u32 addr)
{
    // scratch may be null; otherwise cia must be set to this instruction first, as nia follows
    // from it.
    if (scratch)
        scratch->nia = scratch->cia + 4;
    // The slow memory path names the instruction (recomp.h).
    const bool memory = !use && s_memory.Has[inst->Id];
    // The scope wraps the whole text, so plain stores without braces of their own are covered. The
    // use pass prints nothing and so gets no wrapper, and the same flag prints the closing brace.
    if (memory)
        P(out, "{ RECOMP_AT(0x%x);\n", addr);
    // A direct index by id. Callers ask ppu_recomp_supported first, since an id without a printer
    // ends in a guard.
    ppu_recomp_print_table[inst->Id](out, inst, scratch, use, inst_no, addr);
    if (memory)
        P(out, "}\n");
}
