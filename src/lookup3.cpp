// The byte-oriented reading of every key makes the results independent of the
// key's alignment and never touches a byte past its end; the word-reading
// shortcuts of the original only change speed, not results.
#include "lookup3.h"

static inline u32 rot(u32 x, int k)
{
    return (x << k) | (x >> (32 - k));
}

static inline void mix(u32& a, u32& b, u32& c)
{
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

static inline void final(u32& a, u32& b, u32& c)
{
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

static void hashword_core(const u32* k, size_t length, u32& a, u32& b, u32& c)
{
    while (length > 3) {
        a += k[0];
        b += k[1];
        c += k[2];
        mix(a, b, c);
        length -= 3;
        k += 3;
    }
    switch (length) {
    case 3: c += k[2]; // fall through
    case 2: b += k[1]; // fall through
    case 1: a += k[0];
        final(a, b, c);
        break;
    case 0:
        break;
    }
}

u32 hashword(const u32* k, size_t length, u32 initval)
{
    u32 a, b, c;
    a = b = c = 0xdeadbeef + ((u32)length << 2) + initval;
    hashword_core(k, length, a, b, c);
    return c;
}

void hashword2(const u32* k, size_t length, u32* pc, u32* pb)
{
    u32 a, b, c;
    a = b = c = 0xdeadbeef + ((u32)(length << 2)) + *pc;
    c += *pb;
    hashword_core(k, length, a, b, c);
    *pc = c;
    *pb = b;
}

// Word i of a 12-byte block, assembled from bytes in little- or big-endian order.
static inline u32 load_le(const u8* p, size_t n)
{
    u32 v = 0;
    for (size_t i = 0; i < n; i++)
        v |= (u32)p[i] << (8 * i);
    return v;
}

static inline u32 load_be(const u8* p, size_t n)
{
    u32 v = 0;
    for (size_t i = 0; i < n; i++)
        v |= (u32)p[i] << (24 - 8 * i);
    return v;
}

typedef u32 (*Lookup3Load)(const u8* p, size_t n);

// The shared body of hashlittle/hashbig: full 12-byte blocks, then the tail
// (1 to 12 bytes) padded with zeros, as the published code does.
static void hashbytes_core(const u8* k, size_t length, u32& a, u32& b, u32& c, Lookup3Load load)
{
    while (length > 12) {
        a += load(k, 4);
        b += load(k + 4, 4);
        c += load(k + 8, 4);
        mix(a, b, c);
        length -= 12;
        k += 12;
    }
    if (length == 0)
        return;
    size_t na = length < 4 ? length : 4;
    size_t nb = length <= 4 ? 0 : (length < 8 ? length - 4 : 4);
    size_t nc = length <= 8 ? 0 : length - 8;
    a += load(k, na);
    if (nb)
        b += load(k + 4, nb);
    if (nc)
        c += load(k + 8, nc);
    final(a, b, c);
}

u32 hashlittle(const void* key, size_t length, u32 initval)
{
    u32 a, b, c;
    a = b = c = 0xdeadbeef + (u32)length + initval;
    hashbytes_core((const u8*)key, length, a, b, c, load_le);
    return c;
}

void hashlittle2(const void* key, size_t length, u32* pc, u32* pb)
{
    u32 a, b, c;
    a = b = c = 0xdeadbeef + (u32)length + *pc;
    c += *pb;
    hashbytes_core((const u8*)key, length, a, b, c, load_le);
    *pc = c;
    *pb = b;
}

u32 hashbig(const void* key, size_t length, u32 initval)
{
    u32 a, b, c;
    a = b = c = 0xdeadbeef + (u32)length + initval;
    hashbytes_core((const u8*)key, length, a, b, c, load_be);
    return c;
}
