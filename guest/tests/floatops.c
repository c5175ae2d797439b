/* Floating-point instructions that C code alone does not reach: the fused and
   negated forms in both precisions, single forms on double operands, fsel,
   the conversions in every rounding mode, and the FPSCR control moves.
   Results print as bit patterns. */
#include <stdint.h>
#include <string.h>

#include "fpbits.h"
#include "opaque.h"
#include "out.h"

/* The operands follow the assembler's order, a, c, b, where the fused forms compute a * c + b. The
   result is read as a double for the single forms too, because a register holds a single in double
   format. */
#define OP3(name, a, c, b) ({ double r_; __asm__(name " %0,%1,%2,%3" : "=f"(r_) : "f"(a), "f"(c), "f"(b)); r_; })
#define OP2(name, a, b) ({ double r_; __asm__(name " %0,%1,%2" : "=f"(r_) : "f"(a), "f"(b)); r_; })
#define OP1(name, b) ({ double r_; __asm__(name " %0,%1" : "=f"(r_) : "f"(b)); r_; })

static void fused(void)
{
    /* Each row is a, c, b. In the second, the product ends in 2^-53, exactly half a unit in the
       last place, and the addend 2^-80 tips it upward: fmadd gives 3ff0000020400001, while
       rounding the product first would lose the last 1. In the fifth, the product alone exceeds
       the double range but the sum is finite again. */
    static const uint64_t triples[][3] = {
        {0x4000000000000000, 0x4008000000000000, 0x3ff0000000000000}, /* 2, 3, 1 */
        {0x3ff0000000400000, 0x3ff0000020000000, 0x3af0000000000000}, /* one rounding in double */
        {0x3ff0000000000000, 0x3ff0000010000000, 0x3b90000000000000}, /* halfway in single */
        {0x3ff0000004000000, 0x3ff0000002000000, 0x3810000000000000}, /* a sticky addend */
        {0x7fe1ccf385ebc8a0, 0x4000000000000000, 0xffeab36d48e1acf0}, /* the product overflows */
        {0x7ff0000000000000, 0x0000000000000000, 0x3ff0000000000000}, /* inf x 0 */
        {0x3ff0000000000000, 0x7ff8000000000123, 0x7ff800000000beef}, /* frB's NaN first */
        {0x7ff8001230000000, 0x3ff0000000000000, 0x3ff0000000000000}, /* a NaN keeps its sign */
    };
    for (unsigned i = 0; i < sizeof triples / sizeof triples[0]; i++) {
        double a = OPAQUE_F(from_bits(triples[i][0])), c = OPAQUE_F(from_bits(triples[i][1]));
        double b = OPAQUE_F(from_bits(triples[i][2]));
        /* The negated forms flip the sign of the finished result. The first row gives 7, 5, -7 and
           -5 in this order. */
        out_printf("fused %u: %016llx %016llx %016llx %016llx\n", i, (unsigned long long)bits(OP3("fmadd", a, c, b)),
                   (unsigned long long)bits(OP3("fmsub", a, c, b)), (unsigned long long)bits(OP3("fnmadd", a, c, b)),
                   (unsigned long long)bits(OP3("fnmsub", a, c, b)));
        out_printf("fused %u single: %016llx %016llx %016llx %016llx\n", i,
                   (unsigned long long)bits(OP3("fmadds", a, c, b)), (unsigned long long)bits(OP3("fmsubs", a, c, b)),
                   (unsigned long long)bits(OP3("fnmadds", a, c, b)),
                   (unsigned long long)bits(OP3("fnmsubs", a, c, b)));
    }
}

static void single_forms(void)
{
    double one = OPAQUE_F(1.0);
    /* Added to 1, this lies just above the midpoint between 1 and the next single, so fadds must
       give 3ff0000020000000. Rounding to double first drops the 2^-76, and the tie then falls to
       1. */
    double d1 = OPAQUE_F(from_bits(0x3e70000000000001)); /* 2^-24 + 2^-76 */
    /* The exact product is also a little above 1 + 2^-24, by less than a double can hold, so it
       shows a double rounding in fmuls in the same way. */
    double m1 = OPAQUE_F(from_bits(0x3ff000000fffffff)), m2 = OPAQUE_F(from_bits(0x3ff0000000000001));
    double q1 = OPAQUE_F(from_bits(0x3ffdae544ac02dc5)), q2 = OPAQUE_F(from_bits(0x3ff782d9fbef248a));
    /* The root is close to 1 + 2^-24 + 2^-53, again just past a single's midpoint. */
    double s = OPAQUE_F(from_bits(0x3ff0000020000011));
    out_printf("fadds %016llx fsubs %016llx\n", (unsigned long long)bits(OP2("fadds", one, d1)),
               (unsigned long long)bits(OP2("fsubs", one, -d1)));
    out_printf("fmuls %016llx fdivs %016llx fsqrts %016llx\n", (unsigned long long)bits(OP2("fmuls", m1, m2)),
               (unsigned long long)bits(OP2("fdivs", q1, q2)), (unsigned long long)bits(OP1("fsqrts", s)));
    /* The first operand is exactly halfway, so it rounds to the even neighbour, 1. The second is a
       signalling NaN, which comes out quiet and without the low payload bits that a single cannot
       hold. */
    out_printf("frsp %016llx %016llx\n", (unsigned long long)bits(OP1("frsp", OPAQUE_F(from_bits(0x3ff0000010000000)))),
               (unsigned long long)bits(OP1("frsp", OPAQUE_F(from_bits(0x7ff0000000000001)))));
}

static void select(void)
{
    /* fsel takes its second operand when the first is at least zero, and -0 counts as zero.
       Negative values and NaN take the third, so the row reads 2, 1, 1, 1, 2, 2 as bit patterns. */
    static const uint64_t tests[] = {0xbff0000000000000, 0x8000000000000000, 0, 0x3ff0000000000000,
                                     0x7ff8000000000000, 0xfff0000000000000};
    double yes = OPAQUE_F(1.0), no = OPAQUE_F(2.0);
    out_printf("fsel:");
    for (unsigned i = 0; i < sizeof tests / sizeof tests[0]; i++)
        out_printf(" %016llx", (unsigned long long)bits(OP3("fsel", OPAQUE_F(from_bits(tests[i])), yes, no)));
    out_printf("\n");
}

/* Sets FPSCR[RN] and reads back the FPSCR's control byte. */
static unsigned set_rounding(unsigned mode)
{
    double f;
    /* mtfsfi takes its value as an immediate, so each mode needs its own instruction. The modes
       are nearest, toward zero, toward plus infinity and toward minus infinity. */
    switch (mode) {
    case 0: __asm__ volatile("mtfsfi 7,0"); break;
    case 1: __asm__ volatile("mtfsfi 7,1"); break;
    case 2: __asm__ volatile("mtfsfi 7,2"); break;
    default: __asm__ volatile("mtfsfi 7,3"); break;
    }
    __asm__ volatile("mffs %0" : "=f"(f));
    /* mffs leaves the FPSCR in the low 32 bits of the register. The byte kept here holds the
       exception enables, the NI bit and the rounding mode in the lowest two bits. */
    return (unsigned)(bits(f) & 0xff);
}

static void conversions(void)
{
    /* Ties, values just outside the 32-bit range, both 64-bit limits and the specials. In mode 0,
       2147483647.6 rounds past the largest word and saturates to 7fffffff; NaN gives 80000000. */
    static const uint64_t values[] = {
        0x4004000000000000, /* 2.5 */
        0xc004000000000000, /* -2.5 */
        0x400d99999999999a, /* 3.7 */
        0xc00d99999999999a, /* -3.7 */
        0x41dfffffffe66666, /* 2147483647.6 */
        0xc1e0000000133333, /* -2147483648.6 */
        0x43e0000000000000, /* 2^63 */
        0xc3e0000000000000, /* -2^63 */
        0x4415af1d78b58c40, /* 1e20 */
        0x7ff8000000000000, /* NaN */
        0xfff0000000000000, /* -inf */
    };
    for (unsigned mode = 0; mode < 4; mode++) {
        out_printf("rounding mode %u, control byte %02x\n", mode, set_rounding(mode));
        for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
            double v = OPAQUE_F(from_bits(values[i]));
            /* Only the low word of the register is defined after fctiw and fctiwz, hence the casts
               to uint32_t. The z forms truncate in every mode: for 2.5, fctiw gives 3 in mode 2,
               but fctiwz gives 2. */
            out_printf("  %016llx: fctiw %08x fctiwz %08x fctid %016llx fctidz %016llx\n",
                       (unsigned long long)values[i], (uint32_t)bits(OP1("fctiw", v)), (uint32_t)bits(OP1("fctiwz", v)),
                       (unsigned long long)bits(OP1("fctid", v)), (unsigned long long)bits(OP1("fctidz", v)));
        }
    }
    /* Back to nearest, because fcfid rounds by the current mode and the loop above leaves mode 3
       set. */
    set_rounding(0);
    /* fcfid reads the register's bits as a signed integer, so from_bits passes these patterns
       unchanged. All ones is -1 and gives bff0000000000000; 2^53 + 1 is a tie and gives
       4340000000000000. */
    static const uint64_t integers[] = {0x7fffffffffffffff, 0x8000000000000000, 0x0020000000000001, 0xffffffffffffffff};
    for (unsigned i = 0; i < sizeof integers / sizeof integers[0]; i++)
        out_printf("fcfid %016llx = %016llx\n", (unsigned long long)integers[i],
                   (unsigned long long)bits(OP1("fcfid", OPAQUE_F(from_bits(integers[i])))));
}

int main(void)
{
    fused();
    single_forms();
    select();
    conversions();
    return 0;
}
