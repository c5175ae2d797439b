/* Recompiler benchmark, floating-point kernel: dot products of double and
   single vectors. */
#include <stdint.h>

#include "clock.h"
#include "out.h"

/* Fills two pairs of arrays once, sums the same dot products round after round in both precisions,
   and prints the totals as raw bits beside the time taken. */
#define COUNT 16384
#define ROUNDS 480

static double a[COUNT], b[COUNT];
static float fa[COUNT], fb[COUNT];

int main(void)
{
    uint64_t start = now_us();
    for (int i = 0; i < COUNT; i++) {
        a[i] = (double)(i % 97) * 0.25 + 1.0;
        b[i] = 1.0 / (double)(i + 1);
        /* The values of a are multiples of 0.25 up to 25, exact in both precisions; most of b is
           rounded here. */
        fa[i] = (float)a[i];
        fb[i] = (float)b[i];
    }
    double total = 0;
    float ftotal = 0;
    for (int round = 0; round < ROUNDS; round++) {
        double dot = 0;
        float fdot = 0;
        for (int i = 0; i < COUNT; i++) {
            dot += a[i] * b[i];
            fdot += fa[i] * fb[i];
        }
        total += dot;
        ftotal += fdot;
    }
    /* The bits in hexadecimal show a difference in the last place, which a rounded decimal could
       hide. */
    union { double d; uint64_t u; } d = {total};
    union { float f; uint32_t u; } f = {ftotal};
    uint64_t elapsed = now_us() - start;
    out_printf("dot %016llx, single %08x\n", (unsigned long long)d.u, f.u);
    out_printf("kernel took %llu us\n", (unsigned long long)elapsed);
    return 0;
}
