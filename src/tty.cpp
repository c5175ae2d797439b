#include "tty.h"
#include <cstdio>
#include "cfg.h"
#include "io.h"
#include "log.h"

static IoStream g_tty_file;

void tty_open()
{
    g_tty_file = IoStream{IO_CLOSED, nullptr};
    if (cfg_get_printf() != 0)
        return;
    if (!io_create(&g_tty_file, "print_log"))
        log_printf("tty: can't create print_log, guest text goes to the console\n");
}

u32 tty_write(const u8* text, u32 length)
{
    u32 written = 0;
    while (written < length && text[written])
        written++;
    if (g_tty_file.Type == IO_CLOSED) {
        // The console stream turns LF into CR LF itself. A file or a pipe would
        // hold the text back until exit: whoever watches the guest sees it now.
        fwrite(text, 1, written, stdout);
        fflush(stdout);
        return written;
    }
    // The file is read on Windows: each LF is stored as CR LF.
    u8 chunk[512];
    u32 used = 0;
    for (u32 i = 0; i < written; i++) {
        if (used + 2 > sizeof(chunk)) {
            io_write(chunk, used, g_tty_file);
            used = 0;
        }
        if (text[i] == '\n')
            chunk[used++] = '\r';
        chunk[used++] = text[i];
    }
    io_write(chunk, used, g_tty_file);
    return written;
}

void tty_close()
{
    io_close(&g_tty_file);
}
