/* Floating point: double and single arithmetic, fused multiply-add, square
   root, conversions, comparisons and the special values. Results print as
   bit patterns, so nothing depends on decimal formatting. */
#include <stdint.h>
#include <string.h>

#include "fpbits.h"
#include "opaque.h"
#include "out.h"

/* Folds in a whole 64-bit pattern at a time, so a single differing bit, such as the sign of a
   zero, changes the hash. */
static uint64_t mix(uint64_t hash, uint64_t value)
{
    return (hash ^ value) * 0x100000001b3ull;
}

/* Kept as bit patterns so that signed zeros, subnormals and infinities are exact. No NaN is
   listed, but the table still produces some, from inf - inf, 0 * inf and 0 / 0. */
static const uint64_t operand_bits[] = {
    0x0000000000000000, /* 0 */
    0x8000000000000000, /* -0 */
    0x3ff0000000000000, /* 1 */
    0xbff8000000000000, /* -1.5 */
    0x4008000000000000, /* 3 */
    0x3fb999999999999a, /* 0.1 */
    0x3fd5555555555555, /* 1/3 */
    0x7e37e43c8800759c, /* 1e300 */
    0x01a56e1fc2f8f359, /* 1e-300 */
    0x0000000000000001, /* smallest subnormal */
    0x000fffffffffffff, /* largest subnormal */
    0x7fefffffffffffff, /* largest finite */
    0x7ff0000000000000, /* inf */
    0xfff0000000000000, /* -inf */
    0xc1d6ea2b0fbe76c9, /* -1537780798.976 */
};
#define N_OPERANDS (sizeof operand_bits / sizeof operand_bits[0])

static void double_table(void)
{
    /* The order must match the case numbers in the switch below; "divs" is the default case. */
    static const char *const names[] = {"add", "sub", "mul", "div", "fma", "adds", "subs", "muls", "divs"};
    for (unsigned k = 0; k < sizeof names / sizeof names[0]; k++) {
        uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned i = 0; i < N_OPERANDS; i++) {
            for (unsigned j = 0; j < N_OPERANDS; j++) {
                double a = OPAQUE_F(from_bits(operand_bits[i])), b = OPAQUE_F(from_bits(operand_bits[j]));
                /* Narrowing is part of the test: 1e300 and the largest finite double become
                   infinity, and 1e-300 and the subnormals become zero, each with its sign. The
                   single operations therefore meet more special values than the double ones. */
                float fa = OPAQUE_F((float)a), fb = OPAQUE_F((float)b);
                uint64_t r;
                switch (k) {
                case 0: r = bits(a + b); break;
                case 1: r = bits(a - b); break;
                case 2: r = bits(a * b); break;
                case 3: r = bits(a / b); break;
                /* The addend is fixed at 0.75, so the table stays at 225 pairs; the floatops test
                   varies all three operands. */
                case 4: r = bits(__builtin_fma(a, b, OPAQUE_F(0.75))); break;
                case 5: r = fbits(fa + fb); break;
                case 6: r = fbits(fa - fb); break;
                case 7: r = fbits(fa * fb); break;
                default: r = fbits(fa / fb); break;
                }
                hash = mix(hash, r);
            }
        }
        out_printf("%s %016llx\n", names[k], (unsigned long long)hash);
    }
}

static void single_values(void)
{
    /* The quotient rounds to 3eaaaaab. Widening is exact, so the double is 3fd5555560000000 and
       not the nearest double to 1/3. */
    float third = OPAQUE_F(1.0f) / 3.0f;
    double widened = third;
    out_printf("1/3 single %08x widened %016llx\n", fbits(third), (unsigned long long)bits(widened));
    /* The nearest single to 0.1 is 3dcccccd, slightly above the double it came from. */
    double d = OPAQUE_F(0.1);
    out_printf("0.1 rounded to single %08x\n", fbits((float)d));
    /* One value is too large for a single and becomes infinity, 7f800000; the other is too small
       even for a subnormal and becomes 0. */
    out_printf("1e300 to single %08x, 1e-300 to single %08x\n", fbits((float)OPAQUE_F(1e300)),
               fbits((float)OPAQUE_F(1e-300)));
}

static void roots(void)
{
    /* Mixes exact roots (0, 1, 4) with ones that must be rounded, and includes exponents near both
       ends of the range. */
    static const double values[] = {0.0, 1.0, 2.0, 4.0, 1e-300, 1e300, 0.5};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++)
        out_printf("sqrt %016llx = %016llx\n", (unsigned long long)bits(values[i]),
                   (unsigned long long)bits(__builtin_sqrt(OPAQUE_F(values[i]))));
}

static void conversions(void)
{
    /* In-range values truncate toward zero: -0.5 gives 0 and -2.5 gives -2. 1e10 fits 64 bits but
       not 32, so only its i32 column saturates, to 7fffffff; 1e20 saturates both. */
    static const double values[] = {0.0, -0.5, 2.5, -2.5, 1e10, -1e10, 4294967295.75, -2147483648.0, 1e20, 1e300};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
        double v = OPAQUE_F(values[i]);
        /* Out-of-range results are the PowerPC's saturated values. */
        out_printf("%016llx: i32 %08x i64 %016llx\n", (unsigned long long)bits(v), (uint32_t)(int32_t)v,
                   (unsigned long long)(int64_t)v);
    }
    /* Chosen for rounding. 0x20000000000001 is 2^53 + 1, halfway between two doubles, and goes to
       the even one, 2^53. 123456789 is exact as a double but becomes 123456792 as a single. */
    static const int64_t integers[] = {0, 1, -1, 0x7fffffffffffffff, (int64_t)0x8000000000000000,
                                       0x20000000000001, 123456789};
    for (unsigned i = 0; i < sizeof integers / sizeof integers[0]; i++) {
        int64_t v = OPAQUE(integers[i]);
        out_printf("%016llx: f64 %016llx f32 %08x\n", (unsigned long long)v, (unsigned long long)bits((double)v),
                   fbits((float)v));
    }
}

static void comparisons(void)
{
    /* The last value is a NaN, which is unordered: each triple with it prints 000, even against
       itself. 0.0 and -0.0 compare equal and print 010, while -1 against 0 prints 100. */
    double values[] = {-1.0, 0.0, -0.0, 1.0, from_bits(0x7ff0000000000000), from_bits(0x7ff8000000000000)};
    const unsigned n = sizeof values / sizeof values[0];
    out_printf("compare <,==,>:");
    for (unsigned i = 0; i < n; i++) {
        for (unsigned j = 0; j < n; j++) {
            double a = OPAQUE_F(values[i]), b = OPAQUE_F(values[j]);
            out_printf(" %d%d%d", a < b, a == b, a > b);
        }
    }
    out_printf("\n");
}

static void specials(void)
{
    double inf = OPAQUE_F(from_bits(0x7ff0000000000000));
    double zero = OPAQUE_F(0.0);
    double payload = OPAQUE_F(from_bits(0x7ff8000000000123));
    /* An invalid operation without a NaN operand gives PowerPC's default NaN, 7ff8000000000000. An
       x86 host sets the sign bit in its own, so the two cannot be exchanged. */
    out_printf("inf - inf %016llx\n", (unsigned long long)bits(inf - inf));
    out_printf("0 * inf %016llx\n", (unsigned long long)bits(zero * inf));
    out_printf("0 / 0 %016llx\n", (unsigned long long)bits(zero / zero));
    /* The sign of the zero decides the sign of the infinity, here fff0000000000000. */
    out_printf("1 / -0 %016llx\n", (unsigned long long)bits(OPAQUE_F(1.0) / -zero));
    /* A NaN operand passes through with its payload, 7ff8000000000123, from either side of the
       addition. */
    out_printf("nan + 1 %016llx\n", (unsigned long long)bits(payload + OPAQUE_F(1.0)));
    out_printf("1 + nan %016llx\n", (unsigned long long)bits(OPAQUE_F(1.0) + payload));
    /* Negation only flips the sign bit, even of a NaN, so the first value is fff8000000000123. */
    out_printf("-x %016llx fabs %016llx\n", (unsigned long long)bits(-payload),
               (unsigned long long)bits(__builtin_fabs(OPAQUE_F(-2.0))));
}

int main(void)
{
    double_table();
    single_values();
    roots();
    conversions();
    comparisons();
    specials();
    return 0;
}
