/* out_printf's directives against glibc's printf: the Linux build prints each
   row with printf, so its output under qemu-ppc64 (expected/format.txt) is
   glibc's, which the kit build's out_printf must print in the emulator. A row
   prints its format, then what the format makes of the arguments. */
#include <limits.h>
#include <stddef.h>

#include "out.h"

#if __STDC_HOSTED__
#include <stdio.h>
#define FORMAT printf
#else
#define FORMAT out_printf
#endif

#define ROW(format, ...) (FORMAT("%s  [", format), FORMAT(format, ##__VA_ARGS__), FORMAT("]\n"))

/* Directives out_printf does not convert: each shows as ? and its own text,
   and the argument after it must keep its place. glibc converts them, so the
   Linux build prints the text the kit's out_printf must print. */
#if __STDC_HOSTED__
#define MARKED(marked, format, ...) printf("%s  [%s]\n", format, marked)
#else
#define MARKED(marked, format, ...) ROW(format, __VA_ARGS__)
#endif

int main(void)
{
    ROW("%c|%3c|%-3c|", 'a', 'b', 'c');
    ROW("%s|%8s|%-8s|%.2s|%8.3s|%-8.3s|%.0s|%.9s|%2s|", "apple", "apple", "apple", "apple", "apple", "apple",
        "apple", "apple", "apple");
    ROW("%*s|%-*s|%*s|%.*s|%.*s|%*.*s|", 8, "pear", 8, "pear", -8, "pear", 2, "pear", -1, "pear", 6, 3, "pear");
    ROW("%-8s x%3d", "apple", 3);

    ROW("%d|%5d|%-5d|%05d|%+d|% d|%+5d|%-+5d|%+05d|% 05d|%1d|", 42, 42, 42, 42, 42, 42, 42, 42, 42, 42, 42);
    ROW("%d|%5d|%-5d|%05d|%+d|% d|%.3d|%6.3d|%-6.3d|%+.3d|", -42, -42, -42, -42, -42, -42, -42, -42, -42, -42);
    ROW("%.0d|%5.0d|%+.0d|% .0d|%.3d|%.1d|%-5.0d|", 0, 0, 0, 0, 7, 1234, 0);
    ROW("%d|%d|%ld|%ld|%lld|%lld|", INT_MIN, INT_MAX, LONG_MIN, LONG_MAX, LLONG_MIN, LLONG_MAX);
    ROW("%025lld|%-+25lld|%+.21lld|", LLONG_MIN, LLONG_MAX, LLONG_MAX);
    ROW("%'d|%Id|%'u|", 1234567, 1234567, 1234567u);

    ROW("%u|%5u|%-5u|%05u|%.3u|%.0u|%u|%lu|%llu|%025llu|", 7u, 7u, 7u, 7u, 7u, 0u, ~0u, ~0ul, ~0ull, ~0ull);
    ROW("%x|%#x|%#x|%8x|%-8x|%08x|%#8x|%#-8x|%#08x|", 0u, 0u, 255u, 255u, 255u, 255u, 255u, 255u, 255u);
    ROW("%.4x|%#.4x|%#.0x|%.0x|%#10.4x|%#010x|%x|", 255u, 255u, 0u, 0u, 255u, 0u, ~0u);
    ROW("%lx|%llx|%#llx|%#018llx|%-#20llx|", 0xdeadbeefcafeul, ~0ull, 0x123456789abcdefull, 1ull, 1ull);

    ROW("%*d|%-*d|%*d|%.*d|%.*d|%*.*d|%0*d|%-*x|", 5, 42, 5, 42, -5, 42, 4, 42, -2, 42, 6, 3, 42, 5, -42, 6, 255u);
    ROW("%%|%d%%|%%%c|", 5, 'z');
    /* A % directive with flags, a width, a precision or a length still writes
       one %; a * in it takes its argument. gcc's format check refuses these. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    ROW("%5%|%-3%|%05%|%+ #%|%.2%|%l%|%ll%|%*%|%-*.*%|%d|", 7, 8, 9, 12);
#pragma GCC diagnostic pop
    /* Longer than out_printf's buffer, in a field and in the text around it. */
    ROW("%-150s|%150d|", "left", -1);

    MARKED("?%f|7", "%f|%d", 1.5, 7);
    MARKED("?%*.*e|7", "%*.*e|%d", 9, 2, 1.5, 7);
    MARKED("?%Lg|7", "%Lg|%d", (long double)1.5, 7);
    MARKED("?%i|?%o|?%X|7", "%i|%o|%X|%d", 5, 5u, 5u, 7);
    MARKED("?%p|7", "%p|%d", (void *)0, 7);
    MARKED("?%hhd|?%hu|7", "%hhd|%hu|%d", 300, 70000, 7);
    MARKED("?%zu|?%td|?%jx|7", "%zu|%td|%jx|%d", (size_t)5, (ptrdiff_t)5, (unsigned long)5, 7);
    MARKED("?%lc|?%ls|7", "%lc|%ls|%d", 'a', L"ab", 7);
    MARKED("?%m|7", "%m|%d", 7);
    return 0;
}
