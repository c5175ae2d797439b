// The log (standard output, no prefix) and the fatal-error convention.
#pragma once

void log_init();
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_close();

// Guest text made safe to log: control characters and backslashes become \xNN,
// at most max_length bytes are read. out needs LOG_ESCAPED_SIZE(max_length) bytes.
#define LOG_ESCAPED_SIZE(max_length) ((max_length) * 4 + 1)
const char* log_escape(char* out, const char* text, unsigned max_length);

// Logs "file:line: message", closes the log and ends the process with status 1.
[[noreturn]] void fatal_error(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define FATAL(...) fatal_error(__FILE__, __LINE__, __VA_ARGS__)
#define FATAL_IF(cond) \
    do { if (cond) fatal_error(__FILE__, __LINE__, "%s", #cond); } while (0)
