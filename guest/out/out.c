#include "out.h"

#include <stdarg.h>

typedef struct {
    char data[128];
    size_t used;
} Buffer;

static void put(Buffer *b, char c)
{
    if (b->used == sizeof b->data) {
        out_write(b->data, b->used);
        b->used = 0;
    }
    b->data[b->used++] = c;
}

static void put_number(Buffer *b, unsigned long long value, unsigned base, int negative, int width, char pad)
{
    char digits[24];
    int n = 0;
    if (negative && pad == '0') {
        put(b, '-');
        negative = 0;
        width--;
    }
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value);
    if (negative)
        digits[n++] = '-';
    for (int i = n; i < width; i++)
        put(b, pad);
    while (n)
        put(b, digits[--n]);
}

void out_printf(const char *format, ...)
{
    Buffer b = {.used = 0};
    va_list args;
    va_start(args, format);
    for (const char *f = format; *f; f++) {
        if (*f != '%') {
            put(&b, *f);
            continue;
        }
        f++;
        char pad = ' ';
        if (*f == '0')
            pad = '0', f++;
        int width = 0;
        while (*f >= '0' && *f <= '9')
            width = width * 10 + (*f++ - '0');
        int longs = 0;
        while (*f == 'l')
            longs++, f++;
        switch (*f) {
        case 'c':
            put(&b, (char)va_arg(args, int));
            break;
        case 's':
            for (const char *s = va_arg(args, const char *); *s; s++)
                put(&b, *s);
            break;
        case 'd': {
            long long v = longs ? va_arg(args, long long) : va_arg(args, int);
            put_number(&b, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, 10, v < 0, width, pad);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long v = longs ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
            put_number(&b, v, *f == 'u' ? 10 : 16, 0, width, pad);
            break;
        }
        case '%':
            put(&b, '%');
            break;
        default:
            /* An unknown conversion shows up in the output instead of
               consuming an argument. */
            put(&b, '?');
            if (!*f)
                f--;
            break;
        }
    }
    va_end(args);
    if (b.used)
        out_write(b.data, b.used);
}
