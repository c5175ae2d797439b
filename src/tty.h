// The TTY sink: the guest's console text goes to the file "print_log" in the
// working directory, or to the console when the setting printf is not 0.
#pragma once
#include "types.h"

void tty_open();
// Writes the text up to its first NUL byte or length bytes, whichever comes
// first, and returns the number of bytes written. Every channel shares the sink.
u32 tty_write(const u8* text, u32 length);
void tty_close();
