/* Output of the test programs. The same sources print through the TTY
   system call as kit programs and through write(1) as Linux programs, so a
   run under qemu-ppc64 gives the expected output of a run in the emulator. */
#ifndef GUEST_OUT_H
#define GUEST_OUT_H

#include <stddef.h>

/* Supplied by out_kit.c or out_linux.c. */
void out_write(const char *text, size_t length);

/* Conversions as printf's: %c %s, and %d %u %x with l or ll for 64 bits; the
   flags - 0 + space # (and ' I, which change nothing), width and precision,
   also as *; %% (with flags, width, precision or length too, as glibc's: %5%
   writes %). Any other directive shows as ? and its text, its argument passed
   over. */
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
