/* The benchmarks' own clock, in microseconds: the system time in the kit
   build, the monotonic clock in the Linux build. Each benchmark times its work
   with it, so that the emulator and qemu-ppc64 are measured alike, start-up
   left out. */
#ifndef GUEST_BENCH_CLOCK_H
#define GUEST_BENCH_CLOCK_H

#include <stdint.h>

#if __has_include(<sysPrxForUser.h>)
#include <sysPrxForUser.h>
static inline uint64_t now_us(void)
{
    return (uint64_t)sys_time_get_system_time();
}
#else
#include <time.h>
static inline uint64_t now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}
#endif

#endif
