/* Memory and strings: byte order, widths and sign extension of loads and
   stores, copies at every alignment, overlapping moves, string functions,
   string loads and stores, and initialised, zeroed and stack data. */
#include <stdint.h>
#include <string.h>

#include "opaque.h"
#include "out.h"

/* The multiplication after the xor makes the order of the values count, so swapped bytes change
   the hash. The product wraps modulo 2^64. */
static uint64_t mix(uint64_t hash, uint64_t value)
{
    return (hash ^ value) * 0x100000001b3ull;
}

/* Reads single bytes in address order, so the result depends on the memory image and not on the
   access width. With n = 0 it is the start value. */
static uint64_t hash_bytes(const void *data, size_t n)
{
    const unsigned char *p = data;
    uint64_t hash = 0xcbf29ce484222325ull;
    while (n--)
        hash = mix(hash, *p++);
    return hash;
}

static void dump(const char *label, const void *data, size_t n)
{
    const unsigned char *p = data;
    out_printf("%s:", label);
    for (size_t i = 0; i < n; i++)
        out_printf(" %02x", p[i]);
    out_printf("\n");
}

/* The C library fixes only the sign of a comparison result, not its size. Reducing it to -1, 0 or
   1 keeps the output the same for any implementation. */
static int sign(int v)
{
    return (v > 0) - (v < 0);
}

static void byte_order(void)
{
    /* volatile makes the compiler carry out each store at its own width before dump reads the
       bytes back. Big-endian order shows 01 first and 08 last. */
    volatile uint64_t d = 0x0102030405060708ull;
    volatile uint32_t w = 0xa1b2c3d4u;
    volatile uint16_t h = 0xe5f6u;
    dump("u64", (const void *)&d, 8);
    dump("u32", (const void *)&w, 4);
    dump("u16", (const void *)&h, 2);

    union {
        uint64_t d;
        uint32_t w[2];
        uint16_t h[4];
        uint8_t b[8];
    } u;
    u.d = OPAQUE(0x1122334455667788ull);
    /* Smaller views count from the most significant end: h[1] is 3344, h[2] is 5566, b[0] is 11
       and b[7] is 88. */
    out_printf("views: %08x %08x %04x %04x %02x %02x\n", u.w[0], u.w[1], u.h[1], u.h[2], u.b[0], u.b[7]);
    /* Each narrow store must change only its own bytes: 1122334455667788 becomes 112233ee55667788,
       then 112233ee5566abcd. */
    u.b[OPAQUE(3)] = 0xee;
    u.h[OPAQUE(3)] = 0xabcd;
    out_printf("after byte and halfword stores: %016llx\n", (unsigned long long)u.d);
}

static void extension(void)
{
    static const int8_t bytes[] = {-1, 127, -128, 5};
    static const int16_t halves[] = {-2, 32767, -32768};
    static const int32_t words[] = {-3, 0x7fffffff, (int32_t)0x80000000};
    for (unsigned i = 0; i < 4; i++) {
        const volatile int8_t *b = &bytes[OPAQUE(i)];
        /* The same byte is shown sign-extended and zero-extended: -128 prints as -128 and 128. */
        out_printf("byte %u: signed %d unsigned %u\n", i, *b, (uint8_t)*b);
    }
    for (unsigned i = 0; i < 3; i++) {
        const volatile int16_t *hp = &halves[OPAQUE(i)];
        out_printf("half %u: signed %d unsigned %u\n", i, *hp, (uint16_t)*hp);
    }
    for (unsigned i = 0; i < 3; i++) {
        const volatile int32_t *wp = &words[OPAQUE(i)];
        /* The widening must copy the sign into the upper half: 80000000 becomes ffffffff80000000. */
        int64_t wide = *wp;
        out_printf("word %u: widened %016llx\n", i, (unsigned long long)wide);
    }
}

/* Unaligned fields: the PPU handles them in hardware. */
struct __attribute__((packed)) Packed {
    /* Packing leaves no gaps: the fields lie at offsets 0, 1, 5 and 7, and the size is 15. */
    uint8_t tag;
    uint32_t word;
    uint16_t half;
    uint64_t dword;
};

static void unaligned(void)
{
    unsigned char raw[32];
    for (unsigned i = 0; i < sizeof raw; i++)
        raw[i] = (unsigned char)(0x10 + i);
    /* Starting one byte in puts word at raw[2], half at raw[6] and dword at raw[8]. The loads give
       11, 12131415, 1617 and 18191a1b1c1d1e1f. */
    volatile struct Packed *p = (volatile struct Packed *)(raw + OPAQUE(1));
    out_printf("unaligned loads: %02x %08x %04x %016llx\n", p->tag, p->word, p->half,
               (unsigned long long)p->dword);
    p->word = 0xcafebabe;
    p->dword = 0x0badf00ddeadbeefull;
    /* Bytes 0, 1, 6, 7 and 16 to 19 were not stored to and must still hold 0x10 plus their index. */
    dump("unaligned stores", raw, 20);
}

static void copies(void)
{
    unsigned char source[64], dest[64];
    for (unsigned i = 0; i < sizeof source; i++)
        source[i] = (unsigned char)(i * 7 + 3);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned from = 0; from < 8; from++) {
        for (unsigned to = 0; to < 8; to++) {
            for (unsigned n = 0; n <= 20; n++) {
                /* The refill makes a byte written outside the copied range visible. The furthest
                   copy ends at 7 + 20 = 27, so the 32 hashed bytes include at least five behind
                   it. Length 0 must leave all of them at 0x55. */
                memset(dest, 0x55, sizeof dest);
                memcpy(dest + to, source + from, OPAQUE(n));
                hash = mix(hash, hash_bytes(dest, 32));
            }
        }
    }
    out_printf("memcpy at all alignments: %016llx\n", (unsigned long long)hash);

    char text[32];
    memcpy(text, "0123456789abcdefghij", 21);
    /* The destination overlaps the source from above, so a plain forward copy would read bytes it
       had already overwritten. The right result is 010123456789cdefghij. */
    memmove(text + 2, text, OPAQUE(10u));
    out_printf("memmove up: %s\n", text);
    memcpy(text, "0123456789abcdefghij", 21);
    /* The opposite overlap, which a backward copy would spoil: 3456789abcabcdefghij. */
    memmove(text, text + 3, OPAQUE(10u));
    out_printf("memmove down: %s\n", text);
    memset(text + OPAQUE(4), '*', 5);
    out_printf("memset: %s\n", text);
}

static void strings(void)
{
    static const char *const words[] = {"", "a", "ab", "abc", "abd", "b", "hello world", "hello"};
    const unsigned n = sizeof words / sizeof words[0];
    for (unsigned i = 0; i < n; i++)
        out_printf("strlen(\"%s\") = %u\n", words[i], (unsigned)strlen(OPAQUE(words[i])));
    out_printf("strcmp signs:");
    /* Every ordered pair, so equal strings, prefixes such as "ab" and "abc", and both orders of
       each pair occur. */
    for (unsigned i = 0; i < n; i++)
        for (unsigned j = 0; j < n; j++)
            out_printf(" %d", sign(strcmp(OPAQUE(words[i]), words[j])));
    out_printf("\n");
    static const unsigned char a[] = {1, 2, 3, 0x80}, b[] = {1, 2, 4, 0x00};
    /* Gives 0, -1, 1 and 1. The last compares 0x80 with 0x00, which must count as unsigned; as
       signed bytes the sign would turn around. */
    out_printf("memcmp signs: %d %d %d %d\n", sign(memcmp(a, b, OPAQUE(2u))), sign(memcmp(a, b, OPAQUE(3u))),
               sign(memcmp(b, a, OPAQUE(3u))), sign(memcmp(a + 3, b + 3, OPAQUE(1u))));
    const char *s = OPAQUE("find the x here");
    /* Searching for the terminator is valid and finds it at the string's length: 9, 15 and then 1
       for the missing letter. */
    out_printf("strchr: %d %d %d\n", (int)(strchr(s, 'x') - s), (int)(strchr(s, '\0') - s),
               strchr(s, 'z') == NULL);
}

/* String loads and stores move bytes between memory and the low words of
   consecutive registers, wrapping from r31 to r0. Each case starts the eleven
   registers that a case may touch from a table and shows them all afterwards,
   so untouched registers show too. %0 is the memory, %2 goes to XER (the count of
   the indexed forms) and %3 is their index register. */
#define STRING_REGS(op)                                                                              \
    op " 0,0(%1)\n\t" op " 3,8(%1)\n\t" op " 4,16(%1)\n\t" op " 5,24(%1)\n\t" op " 6,32(%1)\n\t"     \
    op " 7,40(%1)\n\t" op " 8,48(%1)\n\t" op " 9,56(%1)\n\t" op " 10,64(%1)\n\t" op " 30,72(%1)\n\t" \
    op " 31,80(%1)\n\t"
/* Loading the registers, the instruction and storing them back form one statement, so the compiler
   cannot use the registers in between. The clobber list also keeps the operands out of registers
   that the case overwrites. */
#define STRING_OP(insn, mem, regs, xer, index)                                                       \
    __asm__ volatile("mtxer %2\n\t" STRING_REGS("ld") insn "\n\t" STRING_REGS("std")                 \
                     :                                                                               \
                     : "b"(mem), "b"(regs), "r"(xer), "r"(index)                                     \
                     : "r0", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r30", "r31", "xer",  \
                       "memory")

enum { STRING_REG_COUNT = 11, STRING_MEM = 40 };

static void string_regs_reset(uint64_t *regs)
{
    /* The top byte marks the register and is never part of a string move. A string load clears the
       upper half of each register it fills, so a surviving mark means an untouched register: r3
       starts as f100000011213141. */
    for (int k = 0; k < STRING_REG_COUNT; k++)
        regs[k] = ((uint64_t)(0xf0 + k) << 56) | (0x10203040u + k * 0x01010101u);
}

static void string_regs_show(const char *label, const uint64_t *regs)
{
    out_printf("%s: r0 %016llx r3-r10", label, (unsigned long long)regs[0]);
    for (int k = 1; k < 9; k++)
        out_printf(" %016llx", (unsigned long long)regs[k]);
    out_printf(" r30 %016llx r31 %016llx\n", (unsigned long long)regs[9], (unsigned long long)regs[10]);
}

#define STRING_LOAD(insn, xer, index)                             \
    do {                                                          \
        string_regs_reset(regs);                                  \
        STRING_OP(insn, mem, regs, OPAQUE(xer), OPAQUE(index));   \
        string_regs_show(insn, regs);                             \
    } while (0)

/* Filling with 0xaa shows exactly which bytes were stored. It also destroys the pattern that the
   loads read, so the load cases must run first. */
#define STRING_STORE(insn, xer, index)                            \
    do {                                                          \
        string_regs_reset(regs);                                  \
        memset(mem, 0xaa, sizeof mem);                            \
        STRING_OP(insn, mem, regs, OPAQUE(xer), OPAQUE(index));   \
        dump(insn, mem, sizeof mem);                              \
    } while (0)

static void string_moves(void)
{
    unsigned char mem[STRING_MEM];
    uint64_t regs[STRING_REG_COUNT];
    for (int i = 0; i < STRING_MEM; i++)
        mem[i] = (unsigned char)(0x11 + 7 * i);
    /* Seven bytes fill r3 with 11181f26 and r4 with 2d343b00: the unused end of the last register
       is zeroed. */
    STRING_LOAD("lswi 3,%0,7", 0, 0);
    STRING_LOAD("lswi 3,%0,0", 0, 0); /* 0 means 32 bytes */
    STRING_LOAD("lswi 30,%0,11", 0, 0); /* r30, r31, then r0 */
    STRING_LOAD("lswi 10,%0,1", 0, 0);
    STRING_LOAD("lswx 3,%0,%3", 0, 4); /* no bytes: nothing changes */
    /* The count is only the low seven bits of XER, so the CA bit set beside it must not matter.
       Nine bytes from offset 5 leave one for r0: 6c000000. */
    STRING_LOAD("lswx 30,%0,%3", 0x20000000 | 9, 5); /* r30, r31, then r0 */
    STRING_LOAD("lswx 3,%0,%3", 20, 1);
    /* Stores come from the low words, highest byte first: 11 21 31 41 from r3, then 12 22 32 from
       r4. */
    STRING_STORE("stswi 3,%0,7", 0, 0);
    STRING_STORE("stswi 3,%0,0", 0, 0);
    STRING_STORE("stswi 30,%0,11", 0, 0);
    STRING_STORE("stswx 3,%0,%3", 0, 4);
    STRING_STORE("stswx 30,%0,%3", 0x20000000 | 10, 3);
    STRING_STORE("stswx 3,%0,%3", 13, 2);
}

struct Record {
    uint32_t id;
    char name[12];
    double weight;
    uint16_t flags[3];
};

static struct Record table[4] = {
    {1, "alpha", 1.5, {1, 2, 3}},
    {2, "beta", -2.25, {4, 5, 6}},
    {3, "gamma", 0.125, {7, 8, 9}},
};
static uint32_t zeroed[1000];

static void data_sections(void)
{
    uint64_t sum = 0;
    for (unsigned i = 0; i < 1000; i++)
        sum += zeroed[OPAQUE(i)];
    out_printf("bss sum = %llu\n", (unsigned long long)sum);
    /* The squares of 0 to 999 add up to 332833500. */
    for (unsigned i = 0; i < 1000; i++)
        zeroed[i] = i * i;
    sum = 0;
    for (unsigned i = 0; i < 1000; i++)
        sum += zeroed[OPAQUE(i)];
    out_printf("bss sum after filling = %llu\n", (unsigned long long)sum);

    /* Copies the whole structure, so the changes below must not reach table[1]: the names end in
       beta and Beta, with last id 4 and flags 6. */
    table[3] = table[OPAQUE(1)];
    table[3].id = 4;
    table[3].name[0] = 'B';
    out_printf("records: %s %s %s %s, last id %u flags %u\n", table[0].name, table[1].name, table[2].name,
               table[3].name, table[3].id, table[3].flags[2]);
    /* Hashes the full 32 bytes of each record, including the two padding bytes after flags. */
    out_printf("records hash = %016llx\n", (unsigned long long)hash_bytes(table, sizeof table));

    /* A stack matrix indexed at run time. */
    int32_t m[8][8];
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 8; j++)
            m[i][j] = (i - 3) * (j + 1);
    int64_t trace = 0, anti = 0;
    for (int i = 0; i < 8; i++) {
        /* The diagonal sums (i - 3) * (i + 1) to 60, and the other one (i - 3) * (8 - i) to -24. */
        trace += m[OPAQUE(i)][i];
        anti += m[i][7 - OPAQUE(i)];
    }
    out_printf("matrix: trace %lld anti %lld\n", (long long)trace, (long long)anti);
}

int main(void)
{
    byte_order();
    extension();
    unaligned();
    copies();
    strings();
    string_moves();
    data_sections();
    return 0;
}
