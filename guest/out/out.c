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

static void put_repeated(Buffer *b, char c, long count)
{
    for (long i = 0; i < count; i++)
        put(b, c);
}

static long length_of(const char *s)
{
    long n = 0;
    while (s[n])
        n++;
    return n;
}

/* A directive's flags, width and precision (-1 when none is given). */
typedef struct {
    int left, plus, space, alternate, zero;
    long width, precision;
} Spec;

/* A field: the prefix (a sign or 0x), zeros, then the text, padded with spaces
   to the width on the left, or on the right with the - flag. */
static void put_field(Buffer *b, const Spec *spec, const char *prefix, long zeros, const char *text, long length)
{
    long prefix_length = length_of(prefix);
    long padding = spec->width - prefix_length - zeros - length;
    if (!spec->left)
        put_repeated(b, ' ', padding);
    for (long i = 0; i < prefix_length; i++)
        put(b, prefix[i]);
    put_repeated(b, '0', zeros);
    for (long i = 0; i < length; i++)
        put(b, text[i]);
    if (spec->left)
        put_repeated(b, ' ', padding);
}

static void put_number(Buffer *b, const Spec *spec, unsigned long long value, unsigned base, const char *prefix)
{
    char digits[24];
    int at = sizeof digits;
    /* A precision of 0 writes no digit for 0. */
    if (value || spec->precision != 0) {
        do {
            digits[--at] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value);
    }
    long length = (long)sizeof digits - at;
    long zeros = spec->precision > length ? spec->precision - length : 0;
    /* The 0 flag pads with zeros after the prefix, unless a precision or the
       - flag is given. */
    if (spec->zero && !spec->left && spec->precision < 0 && spec->width - length_of(prefix) - length > zeros)
        zeros = spec->width - length_of(prefix) - length;
    put_field(b, spec, prefix, zeros, digits + at, length);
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
        const char *directive = f++;
        Spec spec = {.precision = -1};
        for (;; f++) {
            if (*f == '-')
                spec.left = 1;
            else if (*f == '+')
                spec.plus = 1;
            else if (*f == ' ')
                spec.space = 1;
            else if (*f == '#')
                spec.alternate = 1;
            else if (*f == '0')
                spec.zero = 1;
            else if (*f != '\'' && *f != 'I') /* grouping and locale digits: nothing in the C locale */
                break;
        }
        if (*f == '*') {
            int width = va_arg(args, int);
            /* A negative width from the arguments is the - flag. */
            spec.left |= width < 0;
            spec.width = width < 0 ? -(long)width : width;
            f++;
        } else {
            while (*f >= '0' && *f <= '9')
                spec.width = spec.width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            f++;
            spec.precision = 0;
            if (*f == '*') {
                int precision = va_arg(args, int);
                /* A negative precision from the arguments is none. */
                spec.precision = precision < 0 ? -1 : precision;
                f++;
            } else {
                while (*f >= '0' && *f <= '9')
                    spec.precision = spec.precision * 10 + (*f++ - '0');
            }
        }
        /* l and ll give 64 bits; the other length modifiers are only read,
           for the argument that they imply. */
        const char *length = f;
        while (*f == 'l' || *f == 'h' || *f == 'j' || *f == 'z' || *f == 'Z' || *f == 't' || *f == 'L' ||
               *f == 'q')
            f++;
        long length_size = f - length;
        int longs = length_size <= 2 && length[0] == 'l' && length[length_size - 1] == 'l' ? (int)length_size : 0;
        int other_length = length_size && !longs;
        int wide = longs || (other_length && length[0] != 'h');
        if (*f == '%') {
            put(&b, '%');
            continue;
        }
        if (!other_length && !(longs && (*f == 'c' || *f == 's'))) {
            switch (*f) {
            case 'c': {
                char c = (char)va_arg(args, int);
                put_field(&b, &spec, "", 0, &c, 1);
                continue;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                long n = 0;
                while ((spec.precision < 0 || n < spec.precision) && s[n])
                    n++;
                put_field(&b, &spec, "", 0, s, n);
                continue;
            }
            case 'd': {
                long long v = longs ? va_arg(args, long long) : va_arg(args, int);
                const char *sign = v < 0 ? "-" : spec.plus ? "+" : spec.space ? " " : "";
                put_number(&b, &spec, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, 10, sign);
                continue;
            }
            case 'u':
            case 'x': {
                unsigned long long v = longs ? va_arg(args, unsigned long long) : va_arg(args, unsigned);
                put_number(&b, &spec, v, *f == 'u' ? 10 : 16, *f == 'x' && spec.alternate && v ? "0x" : "");
                continue;
            }
            }
        }
        /* Any other directive shows as ? and its own text, and consumes the
           argument that its conversion and length imply, so that the later
           ones keep their places. */
        switch (*f) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (wide)
                (void)va_arg(args, long long);
            else
                (void)va_arg(args, int);
            break;
        case 'c':
        case 'C':
            (void)va_arg(args, int);
            break;
        case 's':
        case 'S':
        case 'p':
        case 'n':
            (void)va_arg(args, void *);
            break;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            if (length[0] == 'L')
                (void)va_arg(args, long double);
            else
                (void)va_arg(args, double);
            break;
        }
        put(&b, '?');
        for (const char *t = directive; t <= f && *t; t++)
            put(&b, *t);
        if (!*f)
            break;
    }
    va_end(args);
    if (b.used)
        out_write(b.data, b.used);
}
