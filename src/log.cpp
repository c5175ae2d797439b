#include "log.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include "host/thread.h"

enum { FATAL_MESSAGE_MAX = 1024 };

void log_init()
{
}

void log_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // The console is a file or a pipe under every script, where the runtime
    // would hold the line back until exit.
    fflush(stdout);
}

const char* log_escape(char* out, const char* text, unsigned max_length)
{
    char* o = out;
    for (unsigned i = 0; i < max_length && text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F || c == '\\')
            o += sprintf(o, "\\x%02x", c);
        else
            *o++ = (char)c;
    }
    *o = 0;
    return out;
}

void log_close()
{
    fflush(stdout);
}

void fatal_error(const char* file, int line, const char* format, ...)
{
    // Only the first failing thread reports; any other waits for the process to end.
    static std::atomic<bool> s_failing(false);
    if (s_failing.exchange(true))
        for (;;)
            thread_sleep(1000);

    char message[FATAL_MESSAGE_MAX];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    log_printf("%s:%d: %s", file, line, message);
    log_close();
    // Static destructors must not run while other threads may still use the objects.
    thread_exit_process(1);
}
