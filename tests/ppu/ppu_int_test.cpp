// Fixed-point executors, one assembled instruction per case: r3 is the target,
// r4 and r5 the sources (r3 is also the source of the forms that insert).
#include <string>
#include "ppu_fixture.h"
#include "ppu_words.h"

namespace {

// Executes single integer instructions on the Main context and compares the registers they leave
// with values worked out by hand. Tests whose rows fit one shape pass a table to RunCases, which
// presets r3, r4, r5, XER and CR and then checks r3, XER and CR. Inserts, compares,
// condition-register moves and traps have tables and loops of their own, because they start from
// or check something else. All of them work on the same context, so a value that a loop does not
// preset carries over from the instruction before.
const u64 XER_SO = 0x80000000, XER_OV = 0x40000000, XER_CA = 0x20000000;
// The eight fields all hold different digits, so a result written to the wrong field, or a field
// moved by mistake, shows in the comparison of the whole register.
const u32 CR_IN = 0x9ABCDEF1;
// Among the RunCases tables only the divisions without a result expect this pattern, so an r3 that
// was never written cannot pass for a computed one.
const u64 R3_IN = 0x5A5A5A5A5A5A5A5Aull;
const u64 MIN64 = 0x8000000000000000ull;

// CR_IN with field 0 replaced.
constexpr u32 cr0(u32 field) { return (field << 28) | (CR_IN & 0x0FFFFFFF); }

// One row, filled by position: the inputs R4, R5 and XerIn, then the expected R3, XerOut and Cr.
// R5 is loaded even for forms that take an immediate, where the rows leave it 0.
struct IntCase
{
    const char* Text;
    u64 R4, R5, XerIn;
    u64 R3;
    // Compared as a whole register, so flags that must survive the instruction have to be listed
    // here as well as those it sets.
    u64 XerOut;
    // CR_IN here means the instruction must leave the condition register alone; cr0(...) gives the
    // field 0 expected from a recording form.
    u32 Cr;
};

class PpuInt : public PpuTest
{
protected:
    void Exec(const char* text) { ExecWord(Main, ppu_word(text)); }

    // The array is taken by reference so that N is deduced and a table can grow without a count to
    // update. Each register the rows use is set again for every row, so rows do not depend on
    // their order. The checks are EXPECT, so one failing row does not hide those after it.
    template <size_t N>
    void RunCases(const IntCase (&cases)[N])
    {
        for (size_t k = 0; k < N; k++) {
            const IntCase& c = cases[k];
            Main->gpr[3] = R3_IN;
            Main->gpr[4] = c.R4;
            Main->gpr[5] = c.R5;
            Main->xer = c.XerIn;
            Main->cr = CR_IN;
            Exec(c.Text);
            // The index is needed because the same text occurs in several rows with different
            // inputs.
            std::string name = std::string(c.Text) + " #" + std::to_string(k);
            EXPECT_EQ(Main->gpr[3], c.R3) << name;
            EXPECT_EQ(Main->xer, c.XerOut) << name;
            EXPECT_EQ(Main->cr, c.Cr) << name;
        }
    }
};

// Subtractions are ~rA + rB plus a carry, so CA set means no borrow: subfc of 3 from 10 gives 7
// with CA, 10 from 3 gives -7 without. subfe with CA clear loses one more, 10 - 3 - 1 = 6. subfme
// of 0 with CA clear is ~0 + ~0 = -2 and carries out.
TEST_F(PpuInt, ArithmeticCarryOverflowAndCr0)
{
    // In cr0 the digits are 8 for negative, 4 for positive, 2 for zero and 1 for a copy of SO. The
    // addic. row gives 1 - 1 = 0 with SO already set, hence 2 | 1.
    const IntCase cases[] = {
        {"addi 3,4,-1", 5, 0, 0, 4, 0, CR_IN},
        {"addi 3,0,-1", 5, 0, 0, ~0ull, 0, CR_IN},          // rA = 0 reads 0
        {"addis 3,4,-2", 0x30000, 0, 0, 0x10000, 0, CR_IN},
        {"addic 3,4,-1", 0, 0, XER_CA, ~0ull, 0, CR_IN},     // 0 - 1: no carry
        {"addic 3,4,-1", 5, 0, 0, 4, XER_CA, CR_IN},
        {"addic. 3,4,-1", 1, 0, XER_SO, 0, XER_SO | XER_CA, cr0(2 | 1)},
        {"subfic 3,4,10", 3, 0, 0, 7, XER_CA, CR_IN},
        {"subfic 3,4,10", 11, 0, XER_CA, ~0ull, 0, CR_IN},
        {"mulli 3,4,-3", 7, 0, 0, (u64)-21, 0, CR_IN},
        {"add. 3,4,5", 2, (u64)-5, 0, (u64)-3, 0, cr0(8)},
        {"addo 3,4,5", 1, 2, XER_SO | XER_OV, 3, XER_SO, CR_IN},   // OV cleared, SO kept
        // The overflowing addo. shows the SO it has just set.
        {"addo. 3,4,5", 0x7FFFFFFFFFFFFFFFull, 1, 0, MIN64, XER_SO | XER_OV, cr0(8 | 1)},
        {"addc 3,4,5", ~0ull, 2, 0, 1, XER_CA, CR_IN},
        {"adde 3,4,5", 1, 2, XER_CA, 4, 0, CR_IN},
        {"adde 3,4,5", ~0ull, 0, XER_CA, 0, XER_CA, CR_IN},
        {"addze 3,4", 7, 0, XER_CA, 8, 0, CR_IN},
        {"addme 3,4", 0, 0, 0, ~0ull, 0, CR_IN},
        {"addme 3,4", 0, 0, XER_CA, 0, XER_CA, CR_IN},
        {"subf 3,4,5", 3, 10, 0, 7, 0, CR_IN},
        {"subfc 3,4,5", 3, 10, 0, 7, XER_CA, CR_IN},
        {"subfc 3,4,5", 10, 3, XER_CA, (u64)-7, 0, CR_IN},
        {"subfe 3,4,5", 3, 10, 0, 6, XER_CA, CR_IN},
        {"subfze 3,4", 0, 0, XER_CA, 0, XER_CA, CR_IN},
        {"subfme 3,4", 0, 0, 0, (u64)-2, XER_CA, CR_IN},
        {"nego 3,4", MIN64, 0, 0, MIN64, XER_SO | XER_OV, CR_IN},
        {"neg. 3,4", 5, 0, 0, (u64)-5, 0, cr0(8)},
        {"subfo 3,4,5", 1, MIN64, 0, 0x7FFFFFFFFFFFFFFFull, XER_SO | XER_OV, CR_IN},
    };
    RunCases(cases);
}

// Signed quotients round toward zero, so -7 / 2 is -3, while the unsigned form reads the same low
// word as 0xFFFFFFF9 and gives 0x7FFFFFFC. mullwo keeps the full 64-bit product in rD: 0x10000
// squared is 0x100000000, and OV says that it does not fit a signed word.
TEST_F(PpuInt, MultiplyAndDivide)
{
    const IntCase cases[] = {
        {"mulld 3,4,5", 0x100000000ull, 0x100000001ull, 0, 0x100000000ull, 0, CR_IN},
        {"mulldo 3,4,5", 0x100000000ull, 0x100000000ull, 0, 0, XER_SO | XER_OV, CR_IN},
        {"mullw 3,4,5", 0xFFFFFFFF, 0x10, 0, (u64)-16, 0, CR_IN},           // low words, signed
        {"mullwo 3,4,5", 0x10000, 0x10000, 0, 0x100000000ull, XER_SO | XER_OV, CR_IN},
        {"mullwo 3,4,5", 0, 12345, XER_OV, 0, 0, CR_IN},
        {"mulhd 3,4,5", (u64)-1, 2, 0, ~0ull, 0, CR_IN},
        {"mulhdu 3,4,5", (u64)-1, 2, 0, 1, 0, CR_IN},
        {"mulhw 3,4,5", 0x80000000, 2, 0, ~0ull, 0, CR_IN},
        {"mulhwu 3,4,5", 0x80000000, 2, 0, 1, 0, CR_IN},
        {"divw 3,4,5", (u64)-7, 2, 0, (u64)-3, 0, CR_IN},
        {"divwu 3,4,5", 0xFFFFFFF9, 2, 0, 0x7FFFFFFC, 0, CR_IN},
        {"divd 3,4,5", (u64)-9, 4, 0, (u64)-2, 0, CR_IN},
        {"divdu 3,4,5", (u64)-9, 4, 0, 0x3FFFFFFFFFFFFFFDull, 0, CR_IN},
        // No result: rD and CR0 stay; OE reports it.
        {"divw. 3,4,5", 5, 0, 0, R3_IN, 0, CR_IN},
        {"divwo 3,4,5", 0x80000000, 0xFFFFFFFF, 0, R3_IN, XER_SO | XER_OV, CR_IN},
        {"divdo. 3,4,5", MIN64, (u64)-1, 0, R3_IN, XER_SO | XER_OV, CR_IN},
        {"divduo 3,4,5", 1, 0, 0, R3_IN, XER_SO | XER_OV, CR_IN},
        // A division carried out clears OV; CR0 shows the SO that stays.
        {"divwo. 3,4,5", 6, 3, XER_SO | XER_OV, 2, XER_SO, cr0(4 | 1)},
    };
    RunCases(cases);
}

// CR0 judges all 64 bits: andis. with 0x8000 leaves 0x80000000, which is positive as a doubleword,
// so 4 is expected and not 8. popcntb counts each byte separately, so FF, 01, 03 and 07 become 08,
// 01, 02 and 03.
TEST_F(PpuInt, LogicCountsAndExtension)
{
    const IntCase cases[] = {
        {"andi. 3,4,0", ~0ull, 0, 0, 0, 0, cr0(2)},
        {"andi. 3,4,0", ~0ull, 0, XER_SO, 0, XER_SO, cr0(2 | 1)},
        {"andis. 3,4,0x8000", ~0ull, 0, 0, 0x80000000, 0, cr0(4)},
        {"ori 3,4,0xF0F0", 0x0F, 0, 0, 0xF0FF, 0, CR_IN},
        {"oris 3,4,0xFFFF", 0, 0, 0, 0xFFFF0000, 0, CR_IN},
        {"xori 3,4,0xFF", 0x0F, 0, 0, 0xF0, 0, CR_IN},
        {"xoris 3,4,1", 0x10000, 0, 0, 0, 0, CR_IN},
        {"and. 3,4,5", 0xF0, 0x0F, 0, 0, 0, cr0(2)},
        {"andc 3,4,5", 0xFF, 0x0F, 0, 0xF0, 0, CR_IN},
        {"or 3,4,5", 0xF0, 0x0F, 0, 0xFF, 0, CR_IN},
        {"orc 3,4,5", 0, ~0ull, 0, 0, 0, CR_IN},
        {"xor 3,4,5", 0xFF, 0x0F, 0, 0xF0, 0, CR_IN},
        {"nor 3,4,5", 0, 0, 0, ~0ull, 0, CR_IN},
        {"nand 3,4,5", ~0ull, ~0ull, 0, 0, 0, CR_IN},
        {"eqv 3,4,5", 0xF, 0xF, 0, ~0ull, 0, CR_IN},
        {"extsb. 3,4", 0x180, 0, 0, (u64)-128, 0, cr0(8)},
        {"extsh 3,4", 0x18000, 0, 0, 0xFFFFFFFFFFFF8000ull, 0, CR_IN},
        {"extsw 3,4", 0x80000000, 0, 0, 0xFFFFFFFF80000000ull, 0, CR_IN},
        {"cntlzw 3,4", 0xFFFFFFFF00000000ull, 0, 0, 32, 0, CR_IN},
        {"cntlzw 3,4", 0x10000, 0, 0, 15, 0, CR_IN},
        {"cntlzd 3,4", 0, 0, 0, 64, 0, CR_IN},
        {"cntlzd 3,4", 1, 0, 0, 63, 0, CR_IN},
        {"popcntb 3,4", 0xFF0103070000FF80ull, 0, 0, 0x0801020300000801ull, 0, CR_IN},
    };
    RunCases(cases);
}

// The algebraic right shifts set CA only when the source is negative and a 1 bit is lost. -7
// shifted by 1 gives -4 with CA, and adding that carry would give -3, the quotient rounded toward
// zero. -8 shifted by 2 loses only zeros, so CA is clear.
TEST_F(PpuInt, ShiftsAndRotates)
{
    // Mask bits are numbered from the most significant end. For rldic with shift 8 and start 48
    // the mask ends at 63 - 8 = 55, so 0x123400 keeps only 0x3400. rlwnm takes 36 & 31 = 4,
    // rotates to 0x23456781 and keeps the last byte, 0x81.
    const IntCase cases[] = {
        {"slw 3,4,5", 0xFFFFFFFF, 31, 0, 0x80000000, 0, CR_IN},
        {"slw 3,4,5", 1, 32, 0, 0, 0, CR_IN},
        {"slw 3,4,5", 1, 64, 0, 1, 0, CR_IN},           // count is rB & 63
        {"srw 3,4,5", 0xFFFFFFFF80000000ull, 31, 0, 1, 0, CR_IN},
        {"sld 3,4,5", 1, 63, 0, MIN64, 0, CR_IN},
        {"sld 3,4,5", 1, 64, 0, 0, 0, CR_IN},
        {"sld 3,4,5", 1, 128, 0, 1, 0, CR_IN},          // count is rB & 127
        {"srd 3,4,5", MIN64, 63, 0, 1, 0, CR_IN},
        {"srd 3,4,5", MIN64, 64, 0, 0, 0, CR_IN},
        {"sraw 3,4,5", 0x80000000, 40, 0, ~0ull, XER_CA, CR_IN},
        {"sraw 3,4,5", 0x7FFFFFFF, 40, XER_CA, 0, 0, CR_IN},
        {"sraw 3,4,5", 0xFFFFFFF8, 2, 0, (u64)-2, 0, CR_IN},   // only 0-bits shifted out
        {"sraw 3,4,5", 0xFFFFFFF9, 1, 0, (u64)-4, XER_CA, CR_IN},
        {"sraw 3,4,5", 0xFFFFFFF9, 0, XER_CA, (u64)-7, 0, CR_IN},
        {"srawi. 3,4,4", 0x80000010, 0, 0, 0xFFFFFFFFF8000001ull, 0, cr0(8)},
        {"srad 3,4,5", MIN64 | 1, 64, 0, ~0ull, XER_CA, CR_IN},
        {"sradi 3,4,33", 0x8000000100000000ull, 0, 0, 0xFFFFFFFFC0000000ull, XER_CA, CR_IN},
        {"sradi 3,4,0", 5, 0, XER_CA, 5, 0, CR_IN},
        // rlwinm with a wrapping mask keeps bits 28-31 and 0-3 of the low word, and
        // the upper half takes the rotated copy.
        {"rlwinm 3,4,0,28,3", 0xFFFFFFFFull, 0, 0, 0xFFFFFFFFF000000Full, 0, CR_IN},
        {"rlwinm 3,4,8,0,31", 0x12345678, 0, 0, 0x34567812, 0, CR_IN},
        {"rlwinm 3,4,4,0,31", 0x12345678, 0, 0, 0x23456781, 0, CR_IN},
        {"rlwinm 3,4,1,0,0", 0xC0000000, 0, 0, 0x80000000, 0, CR_IN},
        {"rlwnm 3,4,5,24,31", 0x12345678, 36, 0, 0x81, 0, CR_IN},  // rB & 31
        {"rldicl 3,4,8,4", 0x123456789ABCDEF0ull, 0, 0, 0x0456789ABCDEF012ull, 0, CR_IN},
        {"rldicl 3,4,0,63", 3, 0, 0, 1, 0, CR_IN},
        {"rldicr 3,4,4,59", 0x123456789ABCDEF0ull, 0, 0, 0x23456789ABCDEF00ull, 0, CR_IN},
        {"rldic 3,4,8,48", 0x1234, 0, 0, 0x3400, 0, CR_IN},
        {"rldcl 3,4,5,56", 0x8000000000000001ull, 65, 0, 3, 0, CR_IN},
        {"rldcr 3,4,5,7", 0x0123456789ABCDEFull, 8, 0, 0x2300000000000000ull, 0, CR_IN},
    };
    RunCases(cases);
}

// These forms read r3 as well as write it, so each row supplies its own starting r3, which
// RunCases would overwrite with R3_IN. In the first row 0xAB rotated by 8 is 0xAB00, the mask 16
// to 23 covers 0xFF00, and the other bits of r3 stay.
TEST_F(PpuInt, InsertForms)
{
    const struct
    {
        const char* Text;
        u64 R3, R4, Result;
    } cases[] = {
        {"rlwimi 3,4,8,16,23", 0xFFFFFFFFFFFFFFFFull, 0xAB, 0xFFFFFFFFFFFFABFFull},
        {"rlwimi 3,4,0,28,3", 0, 0xFFFFFFFF, 0xFFFFFFFFF000000Full},
        {"rldimi 3,4,32,0", 0x1111111122222222ull, 0xAAAABBBB, 0xAAAABBBB22222222ull},
        {"rldimi 3,4,8,48", ~0ull, 0x12, 0xFFFFFFFFFFFF12FFull},
    };
    for (const auto& c : cases) {
        Main->gpr[3] = c.R3;
        Main->gpr[4] = c.R4;
        Exec(c.Text);
        EXPECT_EQ(Main->gpr[3], c.Result) << c.Text;
    }
}

// The first operand is the CR field, counted from the left, and not a register. cmpw 3 therefore
// replaces the C of 9ABCDEF1 with 8 for less than, and the cmpd row on the same inputs gives 4,
// since 0x1FFFFFFFF is positive in 64 bits. Signed immediates are sign-extended and logical ones
// zero-extended, so 0xFFFFFFFF equals -1 for cmpwi but exceeds 0xFFFF for cmplwi.
TEST_F(PpuInt, Compares)
{
    const struct
    {
        const char* Text;
        u64 R4, R5, Xer;
        u32 Cr;
    } cases[] = {
        {"cmpw 3,4,5", 0x1FFFFFFFF, 0, 0, 0x9AB8DEF1},            // low words: -1 < 0
        {"cmpd 3,4,5", 0x1FFFFFFFF, 0, 0, 0x9AB4DEF1},
        {"cmplw 7,4,5", 0xFFFFFFFF, 1, 0, 0x9ABCDEF4},
        {"cmpld 0,4,5", 2, 2, XER_SO, 0x3ABCDEF1},
        {"cmpwi 1,4,-1", 0xFFFFFFFF, 0, 0, 0x92BCDEF1},
        {"cmplwi 1,4,0xFFFF", 0xFFFFFFFF, 0, 0, 0x94BCDEF1},
        {"cmpdi 0,4,-1", 0xFFFFFFFF, 0, 0, 0x4ABCDEF1},
    };
    for (const auto& c : cases) {
        Main->gpr[4] = c.R4;
        Main->gpr[5] = c.R5;
        Main->xer = c.Xer;
        Main->cr = CR_IN;
        Exec(c.Text);
        EXPECT_EQ(Main->cr, c.Cr) << c.Text;
    }
}

// The logical forms name single bits, with bit 0 the most significant: crand 0,1,2 on 0x60000000
// finds bits 1 and 2 set and sets bit 0, giving 0xE0000000. In the move masks 0x80 stands for
// field 0 and 0x01 for field 7, so 0x04 selects field 5, the digit at 0x00000F00.
TEST_F(PpuInt, ConditionRegister)
{
    // Both registers have an expected value in every row, so a move in one direction must also
    // leave its source as it was.
    const struct
    {
        const char* Text;
        u32 CrIn;
        u64 R3In;
        u32 Cr;
        u64 R3;
    } cases[] = {
        {"crand 0,1,2", 0x60000000, 0, 0xE0000000, 0},
        {"cror 31,0,1", 0x80000000, 0, 0x80000001, 0},
        {"crxor 2,2,2", 0x20000000, 0, 0, 0},
        {"crnand 0,1,2", 0xE0000000, 0, 0x60000000, 0},
        {"crnor 0,1,2", 0, 0, 0x80000000, 0},
        {"creqv 3,3,3", 0, 0, 0x10000000, 0},
        {"crandc 0,1,2", 0x40000000, 0, 0xC0000000, 0},
        {"crorc 0,1,2", 0x20000000, 0, 0x20000000, 0},
        {"mcrf 7,0", 0xA0000000, 0, 0xA000000A, 0},
        {"mfcr 3", 0x80000001, ~0ull, 0x80000001, 0x80000001},
        // The other fields of rD's low word stay; the upper half becomes 0.
        {"mfocrf 3,0x80", 0xA1234567, 0xFFFFFFFF00000000ull, 0xA1234567, 0xA0000000},
        {"mfocrf 3,0x01", 0xA1234567, 0xFFFFFFFF11111111ull, 0xA1234567, 0x11111117},
        {"mtcrf 0x04,3", 0, ~0ull, 0x00000F00, ~0ull},
        {"mtcrf 0x03,3", 0x11111111, 0x12345678, 0x11111178, 0x12345678},
        {"mtocrf 0x80,3", 0, 0x90000000, 0x90000000, 0x90000000},
    };
    for (const auto& c : cases) {
        Main->cr = c.CrIn;
        Main->gpr[3] = c.R3In;
        Exec(c.Text);
        EXPECT_EQ(Main->cr, c.Cr) << c.Text;
        EXPECT_EQ(Main->gpr[3], c.R3) << c.Text;
    }
}

TEST_F(PpuInt, SpecialRegistersAndAcceptedForms)
{
    Main->gpr[3] = 0x1122334455667788ull;
    Exec("mtlr 3");
    Exec("mtctr 3");
    // XER is expected to keep all 64 bits written, not just its flag bits.
    Exec("mtxer 3");
    EXPECT_EQ(Main->lr, 0x1122334455667788ull);
    EXPECT_EQ(Main->ctr, 0x1122334455667788ull);
    EXPECT_EQ(Main->xer, 0x1122334455667788ull);
    // Three different values, so a read that picked the wrong special register would show.
    Main->lr = 1;
    Main->ctr = 2;
    Main->xer = 3;
    Exec("mflr 4");
    Exec("mfctr 5");
    Exec("mfxer 6");
    EXPECT_EQ(Main->gpr[4], 1u);
    EXPECT_EQ(Main->gpr[5], 2u);
    EXPECT_EQ(Main->gpr[6], 3u);

    // Any other SPR moves nothing.
    Main->gpr[7] = 77;
    Exec("mfspr 7,287");
    EXPECT_EQ(Main->gpr[7], 77u);
    // Nothing is checked afterwards; the line only shows that such a write executes without ending
    // the program.
    Exec("mtspr 287,7");

    // The time base, as mfspr (the Cell assembler's mftb) and as mftb.
    const struct
    {
        u32 Word;
        u32 Reg;
        bool Upper;
    } time_base[] = {
        {ppu_word("mftb 8"), 8, false},
        {ppu_word("mftbu 9"), 9, true},
        {0x7d4c42e6, 10, false}, // mftb 10
        {0x7d6d42e6, 11, true},  // mftbu 11
    };
    for (const auto& c : time_base) {
        PpuInst inst = {};
        ppu_decode(&inst, c.Word);
        // The time base moves on while the test runs, so the value read cannot be compared with
        // one number. It has to lie between a reading taken before and one taken after; for the
        // upper form both bounds are shifted down by 32 first.
        u64 before = ppu_get_timebase();
        ppu_exec_step(&inst, Main);
        u64 after = ppu_get_timebase();
        u64 got = Main->gpr[c.Reg];
        EXPECT_GE(got, c.Upper ? before >> 32 : before) << std::hex << c.Word;
        EXPECT_LE(got, c.Upper ? after >> 32 : after) << std::hex << c.Word;
    }

    // mcrxr changes nothing.
    Main->cr = CR_IN;
    // Copying these flags into field 0 would turn its 9 into A, and clearing them would change
    // XER, so either effect would be caught below.
    Main->xer = XER_SO | XER_CA;
    ExecWord(Main, ppu_word("mcrxr 0"));
    EXPECT_EQ(Main->nia, CODE + 4u);
    EXPECT_EQ(Main->cr, CR_IN);
    EXPECT_EQ(Main->xer, XER_SO | XER_CA);
}

// A trap whose condition holds ends the program naming the address and the
// instruction; otherwise it changes nothing. r3 is compared with r4 or the immediate.
TEST_F(PpuInt, TrapsTakenOnlyWhenTheConditionHolds)
{
    const u64 HI = 0x100000000ull; // a high word that the word forms ignore
    // A goes to r3 and B to r4; the immediate forms ignore B. The first operand is a set of
    // conditions: 16 and 8 are signed less and greater, 4 is equal, 2 and 1 are unsigned less and
    // greater. With 31 one of them must hold, with 0 none can. Immediates are sign-extended even
    // for the unsigned tests, so twi 1,3,-2 compares 0xFFFFFFFF with 0xFFFFFFFE and traps.
    const struct
    {
        const char* Text;
        u64 A, B;
        bool Taken;
    } cases[] = {
        // Word forms: the low words, signed for 16 and 8, unsigned for 2 and 1.
        {"tw 16,3,4", 0xFFFFFFFF, 1, true},          {"tw 16,3,4", 1, 0xFFFFFFFF, false},
        {"tw 8,3,4", HI | 1, 0xFFFFFFFF, true},      {"tw 8,3,4", HI, 1, false},
        {"tw 4,3,4", HI | 5, 5, true},               {"tw 4,3,4", 5, 6, false},
        {"tw 2,3,4", 1, 0xFFFFFFFF, true},           {"tw 2,3,4", HI | 2, 1, false},
        {"tw 1,3,4", 0xFFFFFFFF, HI | 1, true},      {"tw 1,3,4", HI, 1, false},
        {"tw 31,3,4", 7, 7, true},                   {"tw 0,3,4", 7, 7, false},
        {"twi 4,3,-1", 0xFFFFFFFF, 0, true},         {"twi 16,3,0", 0x80000000, 0, true},
        {"twi 16,3,0", HI, 0, false},                {"twi 1,3,-2", 0xFFFFFFFF, 0, true},
        {"twi 2,3,-2", 0xFFFFFFFE, 0, false},
        // Doubleword forms: all 64 bits.
        {"td 16,3,4", ~0ull, 1, true},               {"td 16,3,4", 0xFFFFFFFF, 1, false},
        {"td 8,3,4", HI, 1, true},                   {"td 8,3,4", ~0ull, 1, false},
        {"td 4,3,4", HI | 5, HI | 5, true},          {"td 4,3,4", HI | 5, 5, false},
        {"td 2,3,4", 1, ~0ull, true},                {"td 2,3,4", ~0ull, 1, false},
        {"td 1,3,4", ~0ull, 1, true},                {"td 1,3,4", 1, HI, false},
        {"tdi 4,3,-1", ~0ull, 0, true},              {"tdi 4,3,-1", 0xFFFFFFFF, 0, false},
        {"tdi 2,3,-1", HI, 0, true},                 {"tdi 8,3,0", 1ull << 63, 0, false},
    };
    for (const auto& c : cases) {
        Main->gpr[3] = c.A;
        Main->gpr[4] = c.B;
        Main->cr = CR_IN;
        if (c.Taken) {
            // Takes the mnemonic up to the first space. The space added after it in the pattern
            // keeps tw from matching a message about twi.
            std::string name = std::string(c.Text).substr(0, std::string(c.Text).find(' '));
            EXPECT_FATAL(Exec(c.Text), "\\[00010000\\] trap taken: " + name + " ") << c.Text;
            continue;
        }
        Exec(c.Text);
        // The next instruction address must have moved on by one word, which shows that the trap
        // was passed over and not merely left unreported.
        EXPECT_EQ(Main->nia, CODE + 4u) << c.Text;
        EXPECT_EQ(Main->gpr[3], c.A) << c.Text;
        EXPECT_EQ(Main->cr, CR_IN) << c.Text;
    }
}

// The classic idiom r3 = (r3 != 0): addic r9,r3,-1 then subfe r9,r9,r3.
TEST_F(PpuInt, NonZeroIdiom)
{
    for (u64 v : {0ull, 1ull, 5ull, ~0ull, MIN64}) {
        Main->gpr[3] = v;
        // Adding -1 carries out for every value except 0, so CA already holds the answer. It must
        // reach the next instruction unchanged, so nothing that writes XER may come between the
        // two.
        Exec("addic 9,3,-1");
        // Computes ~r9 + r3 + CA; with r9 = r3 - 1 the first two cancel and CA remains. For 5, r9
        // is 4 and -5 + 5 + 1 = 1; for 0, r9 is all ones and 0 + 0 + 0 = 0.
        Exec("subfe 9,9,3");
        EXPECT_EQ(Main->gpr[9], v != 0 ? 1u : 0u) << v;
    }
}

} // namespace
