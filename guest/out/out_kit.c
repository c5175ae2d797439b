/*
 * Writes the bytes to TTY channel 0 with a single system call.
 */
#include "out.h"

#include <lv2.h>

void out_write(const char *text, size_t length)
{
    uint32_t written;
    sys_tty_write(0, text, (uint32_t)length, &written);
}
