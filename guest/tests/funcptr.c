/* Calls through function pointers. A C function pointer points at gcc's
   24-byte descriptor (code address, TOC, environment): ordinary data that
   can be stored, compared, copied and called through. */
#include <stdint.h>
#include <string.h>

#include "opaque.h"
#include "out.h"

typedef long (*Op)(long a, long b);

static long add(long a, long b) { return a + b; }
static long sub(long a, long b) { return a - b; }
static long mul(long a, long b) { return a * b; }
long shift(long a, long b) { return a << (b & 15); }

static const Op ops[] = {add, sub, mul, shift};
static const char *const op_names[] = {"add", "sub", "mul", "shift"};

/* In initialised data: the linker relocates the descriptor addresses. */
static struct {
    const char *name;
    Op op;
} named_ops[] = {{"mul", mul}, {"add", add}};

static Op select_op(unsigned i)
{
    return ops[i % 4];
}

static long apply(Op op, long a, long b)
{
    return op(a, b);
}

static int ascending(int a, int b) { return a - b; }
static int descending(int a, int b) { return b - a; }

static void sort(int *v, unsigned n, int (*compare)(int, int))
{
    for (unsigned i = 1; i < n; i++) {
        int x = v[i];
        unsigned j = i;
        while (j > 0 && compare(v[j - 1], x) > 0) {
            v[j] = v[j - 1];
            j--;
        }
        v[j] = x;
    }
}

static long fold(const long *v, unsigned n, Op op, long start)
{
    return n == 0 ? start : fold(v + 1, n - 1, op, op(start, v[0]));
}

static void print_ints(const char *label, const int *v, unsigned n)
{
    out_printf("%s:", label);
    for (unsigned i = 0; i < n; i++)
        out_printf(" %d", v[i]);
    out_printf("\n");
}

int main(void)
{
    for (unsigned i = 0; i < 4; i++)
        out_printf("%s(13, 5) = %ld\n", op_names[i], apply(select_op(OPAQUE(i)), 13, 5));
    for (unsigned i = 0; i < 2; i++)
        out_printf("table %s(-7, 6) = %ld\n", named_ops[i].name, named_ops[OPAQUE(i)].op(-7, 6));

    int v[] = {5, -3, 12, 0, 7, -8, 7, 1};
    sort(v, 8, OPAQUE(ascending));
    print_ints("ascending", v, 8);
    sort(v, 8, OPAQUE(descending));
    print_ints("descending", v, 8);

    static const long values[] = {3, 4, 5, 6};
    out_printf("fold add %ld, fold mul %ld\n", fold(values, 4, OPAQUE(add), 0), fold(values, 4, OPAQUE(mul), 1));

    Op p = OPAQUE(add);
    out_printf("equal %d %d\n", p == add, p == OPAQUE(sub));

    /* The descriptor as data: nonzero aligned code, one TOC for all, no environment. */
    const uint64_t *da = (const uint64_t *)(const void *)OPAQUE(add);
    const uint64_t *ds = (const uint64_t *)(const void *)OPAQUE(sub);
    out_printf("descriptor: code ok %d, same toc %d, environment %llu\n", da[0] != 0 && da[0] % 4 == 0,
               da[1] == ds[1], (unsigned long long)da[2]);

    /* A copy of a descriptor calls the same function; swapping in another
       code address calls that function instead. */
    uint64_t copy[3];
    memcpy(copy, da, sizeof copy);
    Op through_copy = (Op)(void *)copy;
    out_printf("copied add(20, 22) = %ld\n", OPAQUE(through_copy)(20, 22));
    copy[0] = ds[0];
    out_printf("patched to sub(20, 22) = %ld\n", OPAQUE(through_copy)(20, 22));
    return 0;
}
