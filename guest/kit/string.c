/* Built with -fno-tree-loop-distribute-patterns: gcc must not turn these
   loops back into calls to themselves. */
#include <string.h>

/* Works one byte at a time, so no pointer needs alignment and a count of 0 touches nothing. memcpy
   copies upwards whatever the addresses, so overlapping blocks need memmove, which picks its
   direction. */
void *memcpy(void *dest, const void *src, size_t n)
{
    unsigned char *d = dest;
    const unsigned char *s = src;
    while (n--)
        *d++ = *s++;
    return dest;
}

void *memmove(void *dest, const void *src, size_t n)
{
    unsigned char *d = dest;
    const unsigned char *s = src;
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        /* With dest above src, copying from the end reads the overlapped bytes before they are
           overwritten; n = 3 copies indexes 2, 1, 0. */
        while (n--)
            d[n] = s[n];
    }
    return dest;
}

void *memset(void *dest, int c, size_t n)
{
    unsigned char *d = dest;
    while (n--)
        *d++ = (unsigned char)c;
    return dest;
}

int memcmp(const void *a, const void *b, size_t n)
{
    const unsigned char *x = a, *y = b;
    for (; n; n--, x++, y++)
        if (*x != *y)
            return *x - *y;
    return 0;
}

size_t strlen(const char *s)
{
    const char *p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

int strcmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

char *strchr(const char *s, int c)
{
    for (;; s++) {
        /* Tested before the terminator check, so c = 0 finds the terminator itself. */
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return NULL;
    }
}
