/*
 * Sends bytes to standard output, resuming after short writes and stopping on an error.
 */
#include "out.h"

#include <unistd.h>

void out_write(const char *text, size_t length)
{
    while (length) {
        ssize_t n = write(1, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= (size_t)n;
    }
}
