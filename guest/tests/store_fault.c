/* A store that the guest may not make, in the middle of a function that main
   calls: the emulator's message must name the store itself, whether it runs
   interpreted or compiled by blocks or by functions. */
#include <stdint.h>

#include "opaque.h"
#include "out.h"

static uint32_t g_values[8];

__attribute__((noinline, noclone)) static uint32_t work(volatile uint32_t *target, uint32_t seed)
{
    uint32_t x = seed;
    for (int i = 0; i < 8; i++) {
        x = x * 1103515245u + 12345u;
        g_values[i] = x;
    }
    *target = x;
    return x + g_values[x & 7];
}

int main(void)
{
    out_printf("storing\n");
    /* Low memory: no segment, no write access. */
    uint32_t sum = work(OPAQUE((volatile uint32_t *)0x100), OPAQUE(5u));
    out_printf("stored %u\n", sum);
    return 0;
}
