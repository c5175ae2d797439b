/* Recompiler benchmark, integer kernel: a sieve of Eratosthenes and a
   bitwise CRC-32 over the sieve. */
#include <stdint.h>

#include "clock.h"
#include "out.h"

/* Each round clears the table, marks the composites and feeds every seventh entry into a checksum
   that runs on across the rounds, while the prime count starts afresh and so is printed for the
   last round. */
#define LIMIT (1 << 18)
#define ROUNDS 32

static uint8_t composite[LIMIT];

static uint32_t crc32_update(uint32_t crc, uint8_t byte)
{
    crc ^= byte;
    /* 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
       polynomial without a branch. */
    for (int k = 0; k < 8; k++)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
}

int main(void)
{
    uint64_t start = now_us();
    uint32_t crc = 0xFFFFFFFFu, primes = 0;
    for (int round = 0; round < ROUNDS; round++) {
        for (uint32_t i = 0; i < LIMIT; i++)
            composite[i] = 0;
        primes = 0;
        for (uint32_t i = 2; i < LIMIT; i++) {
            if (composite[i])
                continue;
            primes++;
            for (uint32_t j = i + i; j < LIMIT; j += i)
                composite[j] = 1;
        }
        for (uint32_t i = 0; i < LIMIT; i += 7)
            crc = crc32_update(crc, composite[i]);
    }
    uint64_t elapsed = now_us() - start;
    out_printf("primes below %u: %u, crc %08x\n", LIMIT, primes, ~crc);
    out_printf("kernel took %llu us\n", (unsigned long long)elapsed);
    return 0;
}
