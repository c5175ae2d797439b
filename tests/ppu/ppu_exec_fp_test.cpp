/*
 * Checks PPU floating-point instructions bit for bit, and the multiply-add helpers behind them. A
 * case names an instruction by its assembly text; the text is looked up as a machine word, the
 * operands go into the main thread's registers as raw bit patterns, the word runs alone through
 * ExecWord, and f1 or a status register is compared with the expected bits. The main thread is
 * shared by the runs of a test, so state that Run does not reset, such as the CR, carries over.
 * The last two tests call the multiply-add functions directly, without a thread.
 */
#include "ppu_fixture.h"
#include <cmath>
#include "ppu/ppu_fp_math.h"
#include "ppu_words.h"

namespace {

// Searched by instruction text through fp_word, so the text in a case has to match an entry of
// this table.
const PpuAssembledWord s_fp_words[] = {
#include "ppu_fp_words.inc"
};

u32 fp_word(const char* text)
{
    return ppu_word_in(s_fp_words, text);
}

// Copies the bits instead of converting the value, so NaN payloads and the sign of zero reach the
// register intact.
double dbl(u64 bits)
{
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

// Results are compared as integers because == on doubles would accept -0 for +0 and would reject a
// NaN that is exactly right.
u64 bits_of(double d)
{
    u64 u;
    memcpy(&u, &d, 8);
    return u;
}

enum : u64
{
    PZERO = 0,
    NZERO = 0x8000000000000000,
    ONE = 0x3FF0000000000000,
    NEG1 = 0xBFF0000000000000,
    TWO = 0x4000000000000000,
    THREE = 0x4008000000000000,
    FOUR = 0x4010000000000000,
    HALF = 0x3FE0000000000000,
    INF = 0x7FF0000000000000,
    NINF = 0xFFF0000000000000,
    QNAN_A = 0x7FF8000000000123,
    QNAN_B = 0x7FF800000000BEEF,
    QNAN_C = 0x7FF8001230000000,
    SNAN = 0x7FF0000000000001,
    DEFAULT_NAN = 0x7FF8000000000000,
    // Singles are held in double format, so the low 29 fraction bits of a single-precision result
    // are zero.
    THIRD_SINGLE = 0x3FD5555560000000,
    ONE_PLUS_2_23 = 0x3FF0000020000000, // the single after 1.0
    MAX_I64 = 0x7FFFFFFFFFFFFFFF,
    MIN_I64 = 0x8000000000000000,
    MAX_I32 = 0x7FFFFFFF,
    // Already sign-extended to 64 bits, the form in which the tests expect fctiw and fctiwz to
    // leave a word in the register.
    MIN_I32 = 0xFFFFFFFF80000000,
};

// One instruction on operands given as bit patterns, with the FPSCR it starts from.
struct FpCase
{
    const char* Text;
    // In the multiply-add forms C is the multiplier and B the addend, although the text names B
    // last: A=2, B=1, C=3 with fmadd gives 2 * 3 + 1 = 7.
    u64 A, B, C;
    u64 D;
    // Rows that leave this out run with rounding to nearest and no exception enabled.
    u32 Fpscr = 0;
};

// frD = f1, frA = f2, frB = f3, frC = f4, as in fp_words.s.
class PpuExecFp : public PpuTest
{
protected:
    void Run(const char* text, u64 a, u64 b, u64 c, u32 fpscr = 0)
    {
        // Fills the target with a recognisable pattern, so an instruction that writes nothing does
        // not pass on the result of the run before it.
        Main->fpr[1] = dbl(0xDEADBEEFDEADBEEF);
        Main->fpr[2] = dbl(a);
        Main->fpr[3] = dbl(b);
        Main->fpr[4] = dbl(c);
        // Replaces the whole FPSCR, so a rounding mode or status bit survives from one run to the
        // next only if the caller passes it back in. The CR is left as it was.
        Main->fpscr = fpscr;
        ExecWord(Main, fp_word(text));
    }

    u64 D() const { return bits_of(Main->fpr[1]); }

    void RunTable(const FpCase* cases, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            const FpCase& c = cases[i];
            Run(c.Text, c.A, c.B, c.C, c.Fpscr);
            EXPECT_EQ(D(), c.D) << "case " << i << ": " << c.Text << std::hex << " a=" << c.A << " b=" << c.B
                                << " c=" << c.C;
        }
    }
};

// Needs a real array: on a pointer, sizeof would yield a wrong count.
#define RUN_TABLE(cases) RunTable(cases, sizeof(cases) / sizeof(cases[0]))

TEST_F(PpuExecFp, Arithmetic)
{
    // In the last row the exact product is 1 + 2^-23 + 2^-30 + 2^-53, and 2^-53 is half a unit in
    // the last place. Rounding the product first would tie to the even ...400000 and then lose
    // 2^-80; a single rounding sees a sum just above halfway and gives ...400001.
    const FpCase cases[] = {
        {"fadd 1,2,3", ONE, 0x3E10000000000000, 0, 0x3FF0000000400000},
        {"fsub 1,2,3", THREE, ONE, 0, TWO},
        {"fmul 1,2,4", TWO, 0, THREE, 0x4018000000000000},
        {"fdiv 1,2,3", ONE, THREE, 0, 0x3FD5555555555555},
        {"fdiv 1,2,3", ONE, NZERO, 0, NINF},
        {"fsqrt 1,3", 0, TWO, 0, 0x3FF6A09E667F3BCD},
        {"fsqrt 1,3", 0, NZERO, 0, NZERO},
        {"fmadd 1,2,4,3", TWO, ONE, THREE, 0x401C000000000000},
        {"fmsub 1,2,4,3", TWO, ONE, THREE, 0x4014000000000000},
        {"fnmadd 1,2,4,3", TWO, ONE, THREE, 0xC01C000000000000},
        {"fnmsub 1,2,4,3", TWO, ONE, THREE, 0xC014000000000000},
        // One rounding: (1 + 2^-30)(1 + 2^-23) + 2^-80 rounds up in the last place.
        {"fmadd 1,2,4,3", 0x3FF0000000400000, 0x3AF0000000000000, ONE_PLUS_2_23, 0x3FF0000020400001},
    };
    RUN_TABLE(cases);
}

// Single forms round once to single precision, also where the double result
// lies exactly halfway between two singles.
TEST_F(PpuExecFp, SingleFormsRoundToSingle)
{
    // Rounding to double first would fail here. In the second row 1 + 2^-24 + 2^-76 becomes 1 +
    // 2^-24 as a double, a tie that goes to 1, while the exact sum is above halfway and gives 1 +
    // 2^-23. The subnormal row has a result near 1.5 * 2^-140, where a single keeps only nine
    // fraction bits.
    const FpCase cases[] = {
        {"fadds 1,2,3", ONE, 0x3E10000000000000, 0, ONE},
        {"fadds 1,2,3", ONE, 0x3E70000000000001, 0, ONE_PLUS_2_23}, // 1 + 2^-24 + 2^-76
        {"fsubs 1,2,3", ONE, 0xBE70000000000001, 0, ONE_PLUS_2_23},
        {"fmuls 1,2,4", 0x3FF000000FFFFFFF, 0, 0x3FF0000000000001, ONE_PLUS_2_23},
        {"fmuls 1,2,4", 0x3730000000000000, 0, 0x3FF8000000001000, 0x3738000000000000}, // subnormal single
        {"fdivs 1,2,3", ONE, THREE, 0, THIRD_SINGLE},
        {"fdivs 1,2,3", 0x3FFDAE544AC02DC5, 0x3FF782D9FBEF248A, 0, 0x3FF432E120000000},
        {"fsqrts 1,3", 0, 0x3FF0000020000011, 0, ONE_PLUS_2_23},
        {"fmadds 1,2,4,3", ONE, 0x3B90000000000000, 0x3FF0000010000000, ONE_PLUS_2_23}, // + 2^-70
        {"fmsubs 1,2,4,3", ONE, 0xBB90000000000000, 0x3FF0000010000000, ONE_PLUS_2_23},
        {"fnmadds 1,2,4,3", ONE, 0x3B90000000000000, 0x3FF0000010000000, 0xBFF0000020000000},
        {"fnmsubs 1,2,4,3", ONE, 0xBB90000000000000, 0x3FF0000010000000, 0xBFF0000020000000},
        {"fadds 1,2,3", 0x47EFFFFFE0000000, 0x47EFFFFFE0000000, 0, INF}, // past the largest single
        {"frsp 1,3", 0, 0x3FF0000000400000, 0, ONE},
        {"frsp 1,3", 0, 0x7E37E43C8800759C, 0, INF},
    };
    RUN_TABLE(cases);
}

// A NaN operand propagates quieted, frA before frB before frC; an invalid
// operation gives the positive default NaN; the negated forms keep NaN signs.
TEST_F(PpuExecFp, NotANumber)
{
    // Quieting sets the top fraction bit, so SNAN becomes 0x7FF8000000000001. In the frsp row its
    // payload lies wholly in the 29 bits that a single drops, so what remains equals DEFAULT_NAN
    // even though the operand was propagated.
    const FpCase cases[] = {
        {"fadd 1,2,3", QNAN_A, ONE, 0, QNAN_A},
        {"fadd 1,2,3", ONE, QNAN_B, 0, QNAN_B},
        {"fadd 1,2,3", QNAN_A, QNAN_B, 0, QNAN_A},
        {"fadd 1,2,3", SNAN, ONE, 0, 0x7FF8000000000001},
        {"fsub 1,2,3", INF, INF, 0, DEFAULT_NAN},
        {"fmul 1,2,4", PZERO, 0, INF, DEFAULT_NAN},
        {"fdiv 1,2,3", PZERO, PZERO, 0, DEFAULT_NAN},
        {"fsqrt 1,3", 0, NEG1, 0, DEFAULT_NAN},
        {"fadds 1,2,3", QNAN_C, ONE, 0, 0x7FF8001220000000}, // payload cut to single
        {"fmadd 1,2,4,3", ONE, QNAN_B, QNAN_A, QNAN_B},
        {"fmadd 1,2,4,3", INF, ONE, PZERO, DEFAULT_NAN},
        {"fmsub 1,2,4,3", ONE, QNAN_A, ONE, QNAN_A},
        {"fnmadd 1,2,4,3", QNAN_A, ONE, ONE, QNAN_A},
        {"fnmsub 1,2,4,3", INF, INF, ONE, DEFAULT_NAN},
        {"frsp 1,3", 0, SNAN, 0, DEFAULT_NAN},
    };
    RUN_TABLE(cases);
}

TEST_F(PpuExecFp, EstimatesAndSelect)
{
    // The estimates are pinned to exact bits: fre of 3 is the full double quotient, and fres is
    // the same value rounded to single. fsel picks C when A >= 0, which includes -0, and B
    // otherwise; a NaN fails the comparison and so picks B.
    const FpCase cases[] = {
        {"fre 1,3", 0, THREE, 0, 0x3FD5555555555555},
        {"fres 1,3", 0, THREE, 0, THIRD_SINGLE},
        {"fres 1,3", 0, PZERO, 0, INF},
        {"fres 1,3", 0, NZERO, 0, NINF},
        {"fres 1,3", 0, NINF, 0, NZERO},
        {"frsqrte 1,3", 0, FOUR, 0, HALF},
        {"frsqrte 1,3", 0, NEG1, 0, DEFAULT_NAN},
        {"frsqrte 1,3", 0, NZERO, 0, NINF},
        {"frsqrtes 1,3", 0, TWO, 0, 0x3FE6A09E60000000},
        {"fsel 1,2,4,3", PZERO, TWO, ONE, ONE},
        {"fsel 1,2,4,3", NZERO, TWO, ONE, ONE},
        {"fsel 1,2,4,3", NEG1, TWO, ONE, TWO},
        {"fsel 1,2,4,3", QNAN_A, TWO, ONE, TWO},
    };
    RUN_TABLE(cases);
}

// fctiw and fctid round in the FPSCR's mode, the z forms toward zero; results
// saturate, NaN giving the smallest integer. The word forms sign-extend.
TEST_F(PpuExecFp, ConversionsToInteger)
{
    // The values are 3.7, -3.7, 2.5, -2.5, 1e10 and -1e20.
    const u64 P3_7 = 0x400D99999999999A, N3_7 = 0xC00D99999999999A, P2_5 = 0x4004000000000000,
              N2_5 = 0xC004000000000000, P1E10 = 0x4202A05F20000000, N1E20 = 0xC415AF1D78B58C40;
    // The last column sets the rounding mode in the low two FPSCR bits: 0 nearest with ties to
    // even, 1 toward zero, 2 up, 3 down. So 2.5 gives 2 and 3.5 gives 4 in mode 0, and -3.7 gives
    // -3 in mode 2. The range check has to follow the rounding: 2147483647.6 rounds to 2^31, one
    // past the largest word, and saturates.
    const FpCase cases[] = {
        {"fctiw 1,3", 0, P3_7, 0, 4},
        {"fctiw 1,3", 0, N3_7, 0, 0xFFFFFFFFFFFFFFFC},
        {"fctiw 1,3", 0, P2_5, 0, 2},
        {"fctiw 1,3", 0, 0x400C000000000000, 0, 4}, // 3.5
        {"fctiw 1,3", 0, N2_5, 0, 0xFFFFFFFFFFFFFFFE},
        {"fctiw 1,3", 0, P3_7, 0, 3, 1},
        {"fctiw 1,3", 0, N3_7, 0, 0xFFFFFFFFFFFFFFFD, 2},
        {"fctiw 1,3", 0, 0xC00999999999999A, 0, 0xFFFFFFFFFFFFFFFC, 3}, // -3.2 down
        {"fctiw 1,3", 0, QNAN_A, 0, MIN_I32},
        {"fctiw 1,3", 0, P1E10, 0, MAX_I32},
        {"fctiw 1,3", 0, 0xC202A05F20000000, 0, MIN_I32},
        {"fctiw 1,3", 0, 0x41DFFFFFFFD9999A, 0, MAX_I32},  // 2147483647.4
        {"fctiw 1,3", 0, 0x41DFFFFFFFE66666, 0, MAX_I32},  // 2147483647.6 rounds past it
        {"fctiw 1,3", 0, 0xC1E0000000133333, 0, MIN_I32},  // -2147483648.6
        {"fctiw 1,3", 0, INF, 0, MAX_I32},
        {"fctiwz 1,3", 0, 0xC00599999999999A, 0, 0xFFFFFFFFFFFFFFFE}, // -2.7
        {"fctiwz 1,3", 0, P3_7, 0, 3, 2},
        {"fctiwz 1,3", 0, 0x41EFFFFFFFF80000, 0, MAX_I32}, // 4294967295.75
        {"fctid 1,3", 0, 0x4415AF1D78B58C40, 0, MAX_I64},
        {"fctid 1,3", 0, N1E20, 0, MIN_I64},
        {"fctid 1,3", 0, 0x43E0000000000000, 0, MAX_I64}, // 2^63
        {"fctid 1,3", 0, 0xC3E0000000000000, 0, MIN_I64}, // -2^63 fits
        {"fctid 1,3", 0, QNAN_A, 0, MIN_I64},
        {"fctid 1,3", 0, P2_5, 0, 2},
        {"fctid 1,3", 0, 0x4000CCCCCCCCCCCD, 0, 3, 2}, // 2.1 up
        {"fctidz 1,3", 0, N2_5, 0, 0xFFFFFFFFFFFFFFFE},
        {"fctidz 1,3", 0, P1E10, 0, 0x00000002540BE400},
        {"fctidz 1,3", 0, NINF, 0, MIN_I64},
    };
    RUN_TABLE(cases);
}

TEST_F(PpuExecFp, ConversionFromIntegerAndMoves)
{
    // For fcfid the B column is an integer, not a double. 2^53 + 1 lies halfway between two
    // doubles and ties to the even 2^53. The moves touch at most the sign bit, so fmr must leave a
    // signalling NaN signalling.
    const FpCase cases[] = {
        {"fcfid 1,3", 0, MAX_I64, 0, 0x43E0000000000000},
        {"fcfid 1,3", 0, 0xFFFFFFFFFFFFFFFF, 0, NEG1},
        {"fcfid 1,3", 0, 0x0020000000000001, 0, 0x4340000000000000},
        {"fmr 1,3", 0, SNAN, 0, SNAN},
        {"fneg 1,3", 0, PZERO, 0, NZERO},
        {"fneg 1,3", 0, QNAN_A, 0, 0xFFF8000000000123},
        {"fabs 1,3", 0, NZERO, 0, PZERO},
        {"fabs 1,3", 0, NINF, 0, INF},
        {"fnabs 1,3", 0, ONE, 0, NEG1},
        {"fnabs 1,3", 0, NZERO, 0, NZERO},
    };
    RUN_TABLE(cases);
}

TEST_F(PpuExecFp, CompareSetsOneField)
{
    // Field 0 is the leftmost hex digit of the CR, so field 3 is the digit 4 and field 5 the digit
    // 6 of 0x12345678. The digit written is 8 for less, 4 for greater, 2 for equal and 1 for
    // unordered; the other seven must stay.
    const struct
    {
        const char* Text;
        u64 A, B;
        u32 Cr;
    } cases[] = {
        {"fcmpu 3,2,3", ONE, TWO, 0x12385678},
        {"fcmpu 3,2,3", TWO, ONE, 0x12345678},
        {"fcmpu 3,2,3", NZERO, PZERO, 0x12325678},
        {"fcmpu 3,2,3", QNAN_A, ONE, 0x12315678},
        {"fcmpo 5,2,3", ONE, SNAN, 0x12345178},
        {"fcmpo 5,2,3", NINF, NEG1, 0x12345878},
    };
    for (const auto& c : cases) {
        Main->cr = 0x12345678;
        Run(c.Text, c.A, c.B, 0);
        EXPECT_EQ(Main->cr, c.Cr) << c.Text << std::hex << " " << c.A << " " << c.B;
        // Run started from zero, so this also demands that a compare with a signalling NaN raises
        // no status bit.
        EXPECT_EQ(Main->fpscr, 0u);
    }
}

TEST_F(PpuExecFp, RecordFormLeavesConditionRegister)
{
    // A copy of the zero FPSCR status into CR field 1 would show as 0x10345678.
    Main->cr = 0x12345678;
    Run("fadd. 1,2,3", ONE, ONE, 0);
    EXPECT_EQ(D(), TWO);
    EXPECT_EQ(Main->cr, 0x12345678u);
}

// The FPSCR keeps what the guest writes; FEX and VX follow the other bits.
TEST_F(PpuExecFp, StatusAndControlMoves)
{
    // The steps form a chain in which a row starts from the FPSCR the previous row left, so
    // reordering them changes the expected values. The last row writes 8 to field 0: FX is set,
    // but the zeros meant for FEX and VX have no effect, because VXSNAN and VE still hold, giving
    // 0xE1000082.
    const struct
    {
        const char* Text;
        u64 B;
        u32 Fpscr;
    } steps[] = {
        {"mtfsfi 7,2", 0, 0x00000002},
        {"mtfsb1 5", 0, 0x84000002},  // ZX, and FX with it
        {"mtfsb1 1", 0, 0x84000002},  // FEX cannot be set directly
        {"mcrfs 2,1", 0, 0x80000002}, // copies UX ZX XX VXSNAN, clears ZX
        {"mtfsf 255,3", 0x0000000001000080, 0x61000080}, // VXSNAN with VE: VX, FEX
        {"mtfsf 1,3", 0xFFFFFFFFFFFFFFF3, 0x61000083},   // field 7 only
        {"mtfsb0 31", 0, 0x61000082},
        {"mtfsfi 0,8", 0, 0xE1000082},
    };
    Main->cr = 0;
    u32 fpscr = 0;
    for (const auto& s : steps) {
        Run(s.Text, 0, s.B, 0, fpscr);
        fpscr = Main->fpscr;
        EXPECT_EQ(fpscr, s.Fpscr) << s.Text;
    }
    // Only mcrfs writes the CR here: field 1 of 0x84000002 is 4 (ZX), and it lands in CR field 2.
    EXPECT_EQ(Main->cr, 0x00400000u);
    Run("mffs 1", 0, 0, 0, fpscr);
    // The full 64 bits are compared, so the upper half of the register has to be zero.
    EXPECT_EQ(D(), 0xE1000082u);

    // The rounding mode written by mtfsfi steers fctiw.
    Run("mtfsfi 7,2", 0, 0, 0, 0);
    // The FPSCR is passed on explicitly, since Run would otherwise reset it to zero, and 2.1 would
    // then round to 2.
    Run("fctiw 1,3", 0, 0x4000CCCCCCCCCCCD, 0, Main->fpscr);
    EXPECT_EQ(D(), 3u);
}

// The exact multiply-add agrees with the expected single rounding in double and
// in single precision, and the host path with it.
TEST(PpuFpMath, FusedMultiplyAddRoundsOnce)
{
    // Here C is the addend, unlike in FpCase. Single cannot be derived from Double: 1 + 2^-24 +
    // 2^-70 rounds to 1 + 2^-24 as a double, which would then tie down to 1, but rounds directly
    // to 1 + 2^-23 as a single.
    const struct
    {
        u64 A, B, C;
        u64 Double, Single;
    } cases[] = {
        {0x3FF0000000400000, 0x3FF0000020000000, 0x3AF0000000000000, 0x3FF0000020400001, 0x3FF0000020000000},
        {0x3FF0000000000001, 0x3FEFFFFFFFFFFFFF, NEG1, 0x3C9FFFFFFFFFFFFE, 0x3CA0000000000000},
        {0x3FF0000000000000, 0x3FF0000010000000, 0x3B90000000000000, 0x3FF0000010000000, ONE_PLUS_2_23},
        {0x0170000000000000, 0x3B50000000000000, 0x0000000000000001, 0x0000000000000002, PZERO},
        {0x7FE1CCF385EBC8A0, TWO, 0xFFEAB36D48E1ACF0, 0x7FD1CCF385EBC8A0, INF}, // product past the range
        {0x7FE1CCF385EBC8A0, TWO, 0xFFAC7B1F3CAC7433, INF, INF},
        {0xBFF8000000000000, 0x1A70000000000000, 0x20B0000000000000, 0x20B0000000000000, PZERO},
        {0x3FB999999999999A, 0x4024000000000000, NEG1, 0x3C90000000000000, 0x3C90000000000000},
        // A product exactly halfway, and an addend that only the sticky bit remembers.
        {0x3FF0000004000000, 0x3FF0000002000000, 0x3810000000000000, 0x3FF0000006000001, ONE},
        {0x3FF0000004000000, 0x3FF0000002000000, 0xB810000000000000, 0x3FF0000006000000, ONE},
        {ONE, ONE, NEG1, PZERO, PZERO},
        {NEG1, ONE, ONE, PZERO, PZERO},
        {THREE, NZERO, NZERO, NZERO, NZERO},
        {0x3FF8000000000000, 0x3FF8000000000000, PZERO, 0x4002000000000000, 0x4002000000000000},
    };
    for (const auto& c : cases) {
        double a = dbl(c.A), b = dbl(c.B), addend = dbl(c.C);
        EXPECT_EQ(bits_of(ppu_fp_fma_exact(a, b, addend, false)), c.Double) << std::hex << c.A << " " << c.B;
        EXPECT_EQ(bits_of(ppu_fp_fma_exact(a, b, addend, true)), c.Single) << std::hex << c.A << " " << c.B;
        EXPECT_EQ(bits_of(ppu_fp_fma(a, b, addend)), c.Double) << std::hex << c.A << " " << c.B;
    }
}

// Against the CPU's own fused multiply-add, where it has one: random operands
// over the whole exponent range, and sums that cancel.
TEST(PpuFpMath, ExactMultiplyAddMatchesTheHost)
{
    if (!__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "the host has no fused multiply-add";
    // A fixed seed makes a failure repeatable. It must not be zero, because the shifts and xors
    // below would then produce only zeros.
    u64 state = 0x9E3779B97F4A7C15;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // A finite double with a random fraction and the given exponent field.
    auto finite = [&next](u64 exponent) { return dbl((next() & 0x800FFFFFFFFFFFFF) | (exponent % 0x7FF) << 52); };
    for (int i = 0; i < 200000; i++) {
        u64 r = next();
        double a = finite(r), b = finite(r >> 11);
        // Bit 40 picks the kind of addend. Exponent field 1023 gives a factor of magnitude 1 up to
        // 2 with random sign, so the addend is close in size to the product and often cancels much
        // of it.
        double c = (r >> 40) & 1 ? -a * b * finite(1023) : finite(r >> 22);
        // The product a * b can overflow on the way to c, and such an infinite addend would test
        // nothing about rounding.
        if (!std::isfinite(c))
            continue;
        // ASSERT ends the test at the first mismatch instead of reporting up to 200000 of them.
        ASSERT_EQ(bits_of(ppu_fp_fma_exact(a, b, c, false)), bits_of(ppu_fp_fma(a, b, c)))
            << std::hex << bits_of(a) << " " << bits_of(b) << " " << bits_of(c);
    }
}

} // namespace
