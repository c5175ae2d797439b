/* Integer arithmetic and control flow. Each operation runs over every pair
   of a table of edge-case operands; a line prints the hash of its results. */
#include <stdint.h>

#include "opaque.h"
#include "out.h"

/* The values sit on the edges of the 8, 16, 32 and 64-bit ranges, where carries, sign changes and
   truncation show. The 20 entries give 400 ordered pairs per operation, and their order is part of
   each hash, so adding or moving one changes the expected output. */
static const uint64_t operands[] = {
    0, 1, 2, 3, 7, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff,
    0x100000000, 0x123456789abcdef0, 0x7fffffffffffffff, 0x8000000000000000, 0xfffffffffffffffe,
    0xffffffffffffffff,
};
#define N_OPERANDS (sizeof operands / sizeof operands[0])

/* An operation only ever sets *skip to 1 and never clears it, so the caller must pass it in as 0. */
typedef uint64_t (*BinaryOp)(uint64_t a, uint64_t b, int *skip);

/* For expressions defined for every operand pair. A unary operation still takes b and ignores it,
   so each of its results is hashed 20 times in a row. */
#define OP(name, expr)                                                                              \
    static uint64_t op_##name(uint64_t a, uint64_t b, int *skip)                                    \
    {                                                                                               \
        (void)a, (void)b, (void)skip;                                                               \
        return (expr);                                                                              \
    }
/* For expressions that C leaves undefined on some operands. Such a pair sets *skip, and the 0
   returned with it must not be hashed. */
#define OP_IF(name, valid, expr)                                                                    \
    static uint64_t op_##name(uint64_t a, uint64_t b, int *skip)                                    \
    {                                                                                               \
        if (!(valid)) {                                                                             \
            *skip = 1;                                                                              \
            return 0;                                                                               \
        }                                                                                           \
        return (expr);                                                                              \
    }

#define S64(x) ((int64_t)(x))
#define U32(x) ((uint32_t)(x))
#define S32(x) ((int32_t)(x))

/* Sums, products and quotients of unsigned 32-bit operands are zero-extended: add32 of 0xffffffff
   and 1 is 0, not 0x100000000. Signed word results (mulhw, divw, sar32) go through int64_t and are
   sign-extended. Signed division leaves out a zero divisor and the minimum divided by -1, whose
   quotient does not fit. Shift counts are masked to stay below the width, and the rotates treat
   count 0 apart because the opposite shift would be by the full width. The clz builtins are
   undefined for 0, hence the explicit 64 and 32. */
OP(add64, a + b)
OP(sub64, a - b)
OP(mul64, a * b)
OP(mulhu64, (uint64_t)(((unsigned __int128)a * b) >> 64))
OP(mulhs64, (uint64_t)(((__int128)S64(a) * S64(b)) >> 64))
OP_IF(divu64, b != 0, a / b)
OP_IF(divs64, b != 0 && !(S64(a) == INT64_MIN && S64(b) == -1), (uint64_t)(S64(a) / S64(b)))
OP_IF(remu64, b != 0, a % b)
OP_IF(rems64, b != 0 && !(S64(a) == INT64_MIN && S64(b) == -1), (uint64_t)(S64(a) % S64(b)))
OP(add32, U32(a) + U32(b))
OP(sub32, U32(a) - U32(b))
OP(mul32, U32(U32(a) * U32(b)))
OP(mulhw, (uint64_t)(int64_t)S32(((int64_t)S32(a) * S32(b)) >> 32))
OP(mulhwu, (uint64_t)(((uint64_t)U32(a) * U32(b)) >> 32))
OP_IF(divw, U32(b) != 0 && !(S32(a) == INT32_MIN && S32(b) == -1), (uint64_t)(int64_t)(S32(a) / S32(b)))
OP_IF(divwu, U32(b) != 0, U32(a) / U32(b))
OP(and64, a & b)
OP(or64, a | b)
OP(xor64, a ^ b)
OP(nand64, ~(a & b))
OP(andc64, a & ~b)
OP(shl64, a << (b & 63))
OP(shr64, a >> (b & 63))
OP(sar64, (uint64_t)(S64(a) >> (b & 63)))
OP(shl32, U32(U32(a) << (b & 31)))
OP(shr32, U32(a) >> (b & 31))
OP(sar32, (uint64_t)(int64_t)(S32(a) >> (b & 31)))
OP(rotl64, (b & 63) ? (a << (b & 63)) | (a >> (64 - (b & 63))) : a)
OP(rotl32, (b & 31) ? U32((U32(a) << (b & 31)) | (U32(a) >> (32 - (b & 31)))) : U32(a))
OP(clz64, a ? (uint64_t)__builtin_clzll(a) : 64)
OP(clz32, U32(a) ? (uint64_t)__builtin_clz(U32(a)) : 32)
OP(lt_s64, S64(a) < S64(b))
OP(lt_u64, a < b)
OP(lt_s32, S32(a) < S32(b))
OP(lt_u32, U32(a) < U32(b))
OP(eq64, a == b)
OP(ext8, (uint64_t)(int64_t)(int8_t)a)
OP(ext16, (uint64_t)(int64_t)(int16_t)a)
OP(ext32, (uint64_t)(int64_t)S32(a))
OP(max_s64, S64(a) > S64(b) ? a : b)
OP(min_u64, a < b ? a : b)
OP(abs64, S64(a) < 0 ? 0 - a : a)
OP(neg32, U32(0 - U32(a)))

#define E(name) {#name, op_##name}
static const struct {
    const char *name;
    BinaryOp op;
} ops[] = {
    E(add64), E(sub64), E(mul64), E(mulhu64), E(mulhs64), E(divu64), E(divs64), E(remu64), E(rems64),
    E(add32), E(sub32), E(mul32), E(mulhw), E(mulhwu), E(divw), E(divwu), E(and64), E(or64), E(xor64),
    E(nand64), E(andc64), E(shl64), E(shr64), E(sar64), E(shl32), E(shr32), E(sar32), E(rotl64), E(rotl32),
    E(clz64), E(clz32), E(lt_s64), E(lt_u64), E(lt_s32), E(lt_u32), E(eq64), E(ext8), E(ext16), E(ext32),
    E(max_s64), E(min_u64), E(abs64), E(neg32),
};

/* An FNV-style step that takes the whole 64-bit value at once rather than byte by byte. The
   multiplication makes the result depend on the order of the values as well as on the values. */
static uint64_t mix(uint64_t hash, uint64_t value)
{
    return (hash ^ value) * 0x100000001b3ull;
}

static void operation_table(void)
{
    /* Each operation starts from a fresh hash, so a wrong result changes only the line of its own
       operation. */
    for (unsigned k = 0; k < sizeof ops / sizeof ops[0]; k++) {
        uint64_t hash = 0xcbf29ce484222325ull;
        unsigned count = 0;
        for (unsigned i = 0; i < N_OPERANDS; i++) {
            for (unsigned j = 0; j < N_OPERANDS; j++) {
                int skip = 0;
                uint64_t r = ops[k].op(operands[i], operands[j], &skip);
                /* The count tells a changed set of valid pairs from a changed result. For example,
                   divu64 drops the 20 pairs with b = 0 and counts 380; divs64 also drops one
                   overflowing pair and counts 379. */
                if (!skip) {
                    hash = mix(hash, r);
                    count++;
                }
            }
        }
        out_printf("%s %u %016llx\n", ops[k].name, count, (unsigned long long)hash);
    }
}

/* Plain double recursion, which exercises calls, returns and saved registers; fib(24) is 46368. */
static unsigned fib(unsigned n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

/* The inner call's result becomes an argument of the outer one, so the depth depends on computed
   values; ackermann(2, 3) is 9. */
static unsigned ackermann(unsigned m, unsigned n)
{
    if (m == 0)
        return n + 1;
    if (n == 0)
        return ackermann(m - 1, 1);
    return ackermann(m - 1, ackermann(m, n - 1));
}

/* n must be at least 1, since 0 halves to 0 and would loop forever. From 6 the path is 3, 10, 5,
   16, 8, 4, 2, 1, which is 8 steps. */
static unsigned collatz_steps(uint64_t n)
{
    unsigned steps = 0;
    while (n != 1) {
        n = (n & 1) ? 3 * n + 1 : n / 2;
        steps++;
    }
    return steps;
}

/* Dense cases become a jump table: a computed branch through CTR. */
static int classify(int v)
{
    switch (v) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 5;
    case 3: return 97;
    case 4: return 42;
    case 5: return 8;
    case 6: return 61;
    case 7: return 3;
    case 8: return 77;
    default: return -1;
    }
}

/* Arguments nine and ten travel on the stack. */
static __attribute__((noinline)) long weighted10(long a1, long a2, long a3, long a4, long a5, long a6, long a7,
                                                 long a8, long a9, long a10)
{
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10;
}

static void control_flow(void)
{
    out_printf("fib(24) = %u\n", fib(OPAQUE(24u)));
    out_printf("ackermann(2, 3) = %u\n", ackermann(OPAQUE(2u), 3));

    unsigned longest = 0, longest_at = 0, total = 0;
    for (unsigned n = 1; n <= OPAQUE(3000u); n++) {
        unsigned s = collatz_steps(n);
        total += s;
        /* The strict comparison keeps the smallest n when several share the longest path. */
        if (s > longest)
            longest = s, longest_at = n;
    }
    out_printf("collatz 1..3000: total %u, longest %u at %u\n", total, longest, longest_at);

    int sum = 0;
    /* Runs from -2 to 11, so the default case is taken on both sides of the table. Multiplying by
       3 makes the order of the cases count; the chain ends at 2030630, well inside an int. */
    for (int v = OPAQUE(-2); v < 12; v++)
        sum = sum * 3 + classify(v);
    out_printf("switch chain = %d\n", sum);

    /* break, continue and a do-while with an early exit. */
    unsigned primes = 0, last = 0;
    for (unsigned n = 2;; n++) {
        unsigned d = 2;
        int prime = 1;
        do {
            /* Testing the square first lets 2 and 3 through as primes without a division. It also
               ends the loop long before ++d could wrap to 0. */
            if (d * d > n)
                break;
            if (n % d == 0) {
                prime = 0;
                break;
            }
        } while (++d);
        if (!prime)
            continue;
        primes++;
        last = n;
        if (primes == OPAQUE(500u))
            break;
    }
    out_printf("prime 500 = %u\n", last);

    /* Each argument has its own weight, so a swapped or lost one changes the sum. The first eight
       give 204, the ninth -81 and the tenth 10000: 10123 in all. */
    long w = weighted10(OPAQUE(1L), 2, 3, 4, 5, 6, 7, 8, -9, 1000);
    out_printf("weighted10 = %ld\n", w);
}

int main(void)
{
    operation_table();
    control_flow();
    return 0;
}
