/* Recompiler benchmark, register kernel: loops whose state stays in
   registers (Collatz path lengths through a called function, a xorshift
   generator and a bit count), with almost no memory traffic. */
#include <stdint.h>

#include "../tests/opaque.h"
#include "clock.h"
#include "out.h"

#define COUNT 1000000

static uint32_t __attribute__((noinline)) collatz_steps(uint64_t n)
{
    uint32_t steps = 0;
    while (n != 1) {
        n = (n & 1) ? 3 * n + 1 : n >> 1;
        steps++;
    }
    return steps;
}

static uint32_t __attribute__((noinline)) bit_count(uint64_t x)
{
    uint32_t count = 0;
    while (x) {
        x &= x - 1;
        count++;
    }
    return count;
}

int main(void)
{
    uint64_t start = now_us();
    uint64_t x = OPAQUE(0x9E3779B97F4A7C15ull), mix = 0;
    uint32_t total = 0, longest = 0, bits = 0;
    for (uint32_t i = 1; i <= COUNT; i++) {
        uint32_t steps = collatz_steps(i);
        total += steps;
        if (steps > longest)
            longest = steps;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bits += bit_count(x);
        mix = (mix << 5 | mix >> 59) ^ x ^ steps;
    }
    uint64_t elapsed = now_us() - start;
    out_printf("collatz below %u: %u steps, longest %u; bits %u, mix %08x%08x\n", COUNT, total, longest, bits,
               (uint32_t)(mix >> 32), (uint32_t)mix);
    out_printf("kernel took %llu us\n", (unsigned long long)elapsed);
    return 0;
}
