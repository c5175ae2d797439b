/* The bit patterns of floating-point values, which the programs print so that
   results compare exactly. */
#ifndef GUEST_FPBITS_H
#define GUEST_FPBITS_H

#include <stdint.h>
#include <string.h>

static inline uint64_t bits(double d)
{
    uint64_t u;
    memcpy(&u, &d, 8);
    return u;
}

static inline uint32_t fbits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

static inline double from_bits(uint64_t u)
{
    double d;
    memcpy(&d, &u, 8);
    return d;
}

#endif
