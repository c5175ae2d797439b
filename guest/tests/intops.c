/* Fixed-point instructions one by one through inline assembly: results with
   XER (SO, OV, CA) and CR0 after each, rotates with wrapping masks, shifts by
   the edge counts, divides with defined results, CR moves, byte-reversed and
   multiple-word accesses, dcbz and lwarx/stwcx. */
#include <stdint.h>

#include "opaque.h"
#include "out.h"

/* Keeps SO (0x80000000), OV (0x40000000) and CA (0x20000000). The rest of XER, such as the byte
   count of the string instructions, is dropped from the printed value. */
#define XER_BITS 0xe0000000u

/* Clears XER and CR0, so that forms without Rc show a clean CR0. */
static void clear_xer(void)
{
    /* In mtcrf the mask's top bit stands for CR0, so 0x80 writes that field alone and leaves CR1
       to CR7 as they were. */
    __asm__ volatile("li 0,0\n\tmtxer 0\n\tmtcrf 0x80,0" ::: "r0", "cr0");
}

static uint32_t xer(void)
{
    /* Must run straight after the instruction under test: the macros read XER and CR0 into locals
       before they call out_printf, which is free to change both. */
    uint64_t x;
    __asm__ volatile("mfxer %0" : "=r"(x));
    return (uint32_t)x & XER_BITS;
}

static uint32_t cr0(void)
{
    /* mfcr puts CR0 in bits 31 to 28 of the low word. After the shift LT is 8, GT 4, EQ 2 and SO
       1, so a negative result with SO set shows as 9. */
    uint64_t c;
    __asm__ volatile("mfcr %0" : "=r"(c));
    return ((uint32_t)c >> 28) & 0xf;
}

/* One XO-form instruction with OE and Rc, from a clean XER (or SO preset). */
#define XO2(mnemonic, a, b, preset_so)                                                              \
    do {                                                                                            \
        uint64_t r_;                                                                                \
        uint64_t so_ = (preset_so) ? 0x80000000ull : 0;                                             \
        __asm__ volatile("mtxer %0" ::"r"(so_));                                                    \
        __asm__ volatile(mnemonic " %0,%1,%2" : "=r"(r_) : "r"(OPAQUE(a)), "r"(OPAQUE(b)) : "cr0");  \
        uint32_t x_ = xer(), c_ = cr0();                                                            \
        out_printf("%s %016llx %016llx -> %016llx xer %08x cr0 %x\n", mnemonic,                   \
                   (unsigned long long)(a), (unsigned long long)(b), (unsigned long long)r_, x_, c_); \
    } while (0)

/* With CA preset, for the extended forms. */
#define XO_CA(mnemonic, a, b)                                                                       \
    do {                                                                                            \
        uint64_t r_;                                                                                \
        __asm__ volatile("mtxer %0" ::"r"(0x20000000ull));                                          \
        __asm__ volatile(mnemonic " %0,%1,%2" : "=r"(r_) : "r"(OPAQUE(a)), "r"(OPAQUE(b)) : "cr0");  \
        uint32_t x_ = xer(), c_ = cr0();                                                            \
        out_printf("%s %016llx %016llx ca -> %016llx xer %08x cr0 %x\n", mnemonic,                \
                   (unsigned long long)(a), (unsigned long long)(b), (unsigned long long)r_, x_, c_); \
    } while (0)

/* One-source forms. ca_in matters to those that add CA: addzeo. of ffffffffffffffff with CA set
   gives 0, carries out again and prints xer 20000000 cr0 2. */
#define XO1(mnemonic, a, ca_in)                                                                     \
    do {                                                                                            \
        uint64_t r_;                                                                                \
        __asm__ volatile("mtxer %0" ::"r"((ca_in) ? 0x20000000ull : 0));                            \
        __asm__ volatile(mnemonic " %0,%1" : "=r"(r_) : "r"(OPAQUE(a)) : "cr0");                     \
        uint32_t x_ = xer(), c_ = cr0();                                                            \
        out_printf("%s %016llx ca %d -> %016llx xer %08x cr0 %x\n", mnemonic,                     \
                   (unsigned long long)(a), (ca_in), (unsigned long long)r_, x_, c_);               \
    } while (0)

/* Shifts and logic: result, CA and CR0. */
#define SH2(mnemonic, a, b)                                                                         \
    do {                                                                                            \
        uint64_t r_;                                                                                \
        clear_xer();                                                                                \
        __asm__ volatile(mnemonic " %0,%1,%2" : "=r"(r_) : "r"(OPAQUE(a)), "r"(OPAQUE(b)) : "cr0");  \
        uint32_t x_ = xer(), c_ = cr0();                                                            \
        out_printf("%s %016llx %3llu -> %016llx xer %08x cr0 %x\n", mnemonic,                     \
                   (unsigned long long)(a), (unsigned long long)(b), (unsigned long long)r_, x_, c_); \
    } while (0)

/* Instructions with immediate operands, written out whole. */
#define IMM1(text, a)                                                                               \
    do {                                                                                            \
        uint64_t r_;                                                                                \
        clear_xer();                                                                                \
        __asm__ volatile(text : "=r"(r_) : "r"(OPAQUE(a)) : "cr0");                                 \
        uint32_t x_ = xer(), c_ = cr0();                                                            \
        out_printf("%s %016llx -> %016llx xer %08x cr0 %x\n", text, (unsigned long long)(a),    \
                   (unsigned long long)r_, x_, c_);                                                 \
    } while (0)

/* Inserts: the target is also a source. */
#define INS(text, target, a)                                                                        \
    do {                                                                                            \
        uint64_t r_ = OPAQUE(target);                                                               \
        __asm__ volatile(text : "+r"(r_) : "r"(OPAQUE(a)));                                         \
        out_printf("%s %016llx %016llx -> %016llx\n", text, (unsigned long long)(target),       \
                   (unsigned long long)(a), (unsigned long long)r_);                                \
    } while (0)

/* Values on both sides of the signed and unsigned limits of 32 and 64 bits, where carry, overflow
   and sign change. The last has a different digit in nearly every place, so a misplaced part
   shows. */
static const uint64_t values[] = {
    0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000ull, 0x7fffffffffffffffull,
    0x8000000000000000ull, 0xfffffffffffffffeull, 0xffffffffffffffffull, 0x123456789abcdef0ull,
};
#define N_VALUES (sizeof values / sizeof values[0])

static void arithmetic(void)
{
    /* Every value serves as a, but the step of 3 takes b only from indexes 0, 3, 6 and 9: 0,
       0x80000000, the largest signed doubleword and all ones. */
    for (unsigned i = 0; i < N_VALUES; i++)
        for (unsigned j = 0; j < N_VALUES; j += 3) {
            uint64_t a = values[i], b = values[j];
            /* addo. leaves CA alone, while addco. also sets it. 7fffffffffffffff plus itself
               overflows to fffffffffffffffe, so addo. gives xer c0000000 (SO and OV) and cr0 9 (LT
               and SO). */
            XO2("addo.", a, b, 0);
            XO2("addco.", a, b, 0);
            /* subf computes b - a. SO is sticky, so the preset bit must survive a subtraction
               without overflow and be copied to CR0: a = 1, b = 0 gives all ones, xer 80000000 and
               cr0 9. */
            XO2("subfo.", a, b, 1);
            /* CA means no borrow here: it is set when b is not below a as unsigned numbers, so
               also for equal operands. */
            XO2("subfco.", a, b, 0);
            /* addeo. gives a + b + CA, and subfeo. gives ~a + b + CA. With CA preset the second is
               exactly b - a. */
            XO_CA("addeo.", a, b);
            XO_CA("subfeo.", a, b);
            XO2("mulldo.", a, b, 0);
            /* mullwo. multiplies the signed low words into a 64-bit product and sets OV when that
               does not fit in 32 bits: 0x80000000 times itself gives 4000000000000000 with OV. */
            XO2("mullwo.", a, b, 0);
            /* The high-half multiplies have no OE form, so XER stays as preset. For all ones by
               all ones the signed form sees -1 * -1 and gives 0, while the unsigned one gives
               fffffffffffffffe. */
            XO2("mulhd.", a, b, 0);
            XO2("mulhdu.", a, b, 0);
        }
    for (unsigned i = 0; i < N_VALUES; i++) {
        uint64_t a = values[i];
        /* Only 0x8000000000000000 overflows in a negation: it comes back unchanged, with OV and SO
           set. */
        XO1("nego.", a, 0);
        XO1("addzeo.", a, 1);
        /* Adds CA and then -1. With CA clear this is a - 1, and it carries out for every a except
           0. */
        XO1("addmeo.", a, 0);
        XO1("subfzeo.", a, 1);
        /* Gives ~a + CA - 1, so with CA clear a = 0 becomes fffffffffffffffe. */
        XO1("subfmeo.", a, 0);
    }
    /* Adding -1 carries unless the source is 0: this line gives all ones with CA clear, the next
       gives 4 with CA set. Only the dotted form after them touches CR0. */
    IMM1("addic %0,%1,-1", OPAQUE(0ull));
    IMM1("addic %0,%1,-1", OPAQUE(5ull));
    IMM1("addic. %0,%1,-1", OPAQUE(1ull));
    /* subfic takes the register from the immediate: 10 - 3 = 7 sets CA, and 10 - 11 = -1 borrows
       and leaves it clear. */
    IMM1("subfic %0,%1,10", OPAQUE(3ull));
    IMM1("subfic %0,%1,10", OPAQUE(11ull));
    /* The product wraps to 3ffffffffffffffd, and mulli reports no overflow. */
    IMM1("mulli %0,%1,-3", OPAQUE(0x4000000000000001ull));
    IMM1("andi. %0,%1,0", OPAQUE(~0ull));
    /* The immediate is shifted left by 16 without sign extension, so the result is
       0000000080000000, which CR0 shows as positive (4). */
    IMM1("andis. %0,%1,0x8000", OPAQUE(~0ull));
}

/* Divides whose results the architecture defines: no zero divisor and no
   most-negative dividend over -1 (see the differences table of the test). */
static void divides(void)
{
    /* divw and divwu below see only the low words of these: INT64_MAX becomes -1 and INT64_MIN + 1
       becomes 1. A new entry must not have the low word 0x80000000, nor a new divisor a low word
       of 0, or the word divides lose their defined result. */
    static const int64_t dividends[] = {0, 7, -7, 100, -100, 0x7fffffff, INT64_MAX, INT64_MIN + 1};
    static const int64_t divisors[] = {1, -1, 2, -3, 7, 0x10000};
    for (unsigned i = 0; i < sizeof dividends / sizeof dividends[0]; i++)
        for (unsigned j = 0; j < sizeof divisors / sizeof divisors[0]; j++) {
            int64_t a = dividends[i], b = divisors[j];
            /* SO is preset to show that a divide without overflow clears OV but not SO. The
               unsigned form after it reads -1 as the largest doubleword, so 7 over -1 gives -7
               here and 0 there. */
            XO2("divdo.", a, b, 1);
            XO2("divduo.", a, b, 0);
            uint64_t q;
            /* The word divides leave the upper half of the target undefined, so only the low 32
               bits are printed, and the dotted forms, whose CR0 would depend on that half, are not
               used. -7 over 2 prints fffffffd 7ffffffc. */
            __asm__ volatile("divw %0,%1,%2" : "=r"(q) : "r"(OPAQUE(a)), "r"(OPAQUE(b)));
            uint64_t qu;
            __asm__ volatile("divwu %0,%1,%2" : "=r"(qu) : "r"(OPAQUE(a)), "r"(OPAQUE(b)));
            out_printf("divw %lld %lld -> %08x %08x\n", (long long)a, (long long)b, (uint32_t)q, (uint32_t)qu);
        }
}

static void shifts(void)
{
    /* Word shifts use the low six bits of the count and doubleword shifts the low seven. So 32 to
       63 empties a word and 64 counts as 0 for it, while sld and srd give 0 for 64 to 127 and
       treat 128 as 0. */
    static const uint64_t counts[] = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128};
    /* The sign of the low word and that of the doubleword differ in three of these, so a shift
       that takes the wrong one shows. */
    static const uint64_t sources[] = {0x80000001ull, 0x7fffffffffffffffull, 0x8000000080000001ull, 0xffffffff00000010ull};
    for (unsigned i = 0; i < sizeof sources / sizeof sources[0]; i++)
        for (unsigned j = 0; j < sizeof counts / sizeof counts[0]; j++) {
            uint64_t a = sources[i], n = counts[j];
            SH2("slw.", a, n);
            SH2("srw.", a, n);
            SH2("sld.", a, n);
            SH2("srd.", a, n);
            /* The algebraic shifts set CA only when the source is negative and one bits are lost.
               sraw. of 80000001 by 1 gives ffffffffc0000000 with CA set. */
            SH2("sraw.", a, n);
            SH2("srad.", a, n);
        }
    for (unsigned i = 0; i < sizeof sources / sizeof sources[0]; i++) {
        uint64_t a = sources[i];
        /* A shift by 0 still sign-extends the low word, and it clears CA because no bit is lost. */
        IMM1("srawi. %0,%1,0", a);
        IMM1("srawi. %0,%1,4", a);
        IMM1("srawi. %0,%1,31", a);
        IMM1("sradi. %0,%1,0", a);
        IMM1("sradi. %0,%1,33", a);
        IMM1("sradi. %0,%1,63", a);
        /* Looks at the low word only: ffffffff00000010 gives 27 (1b) here and 0 from cntlzd.
           Neither form here writes CR0, so it prints as 0 from clear_xer. */
        IMM1("cntlzw %0,%1", a);
        IMM1("cntlzd %0,%1", a);
        IMM1("extsb. %0,%1", a);
        IMM1("extsh. %0,%1", a);
        IMM1("extsw. %0,%1", a);
        /* Counts the ones in each byte separately: 8000000080000001 gives 0100000001000001. */
        IMM1("popcntb %0,%1", a);
    }
    /* Zero has a defined result, the full width: 32 (20) and 64 (40). */
    IMM1("cntlzw %0,%1", OPAQUE(0ull));
    IMM1("cntlzd %0,%1", OPAQUE(0ull));
}

static void rotates(void)
{
    static const uint64_t sources[] = {0x0123456789abcdefull, 0xffffffffffffffffull, 0x80000001ull};
    for (unsigned i = 0; i < sizeof sources / sizeof sources[0]; i++) {
        uint64_t a = sources[i];
        /* The word rotate repeats the low word in both halves, and a mask that wraps covers the
           whole upper half too. 0123456789abcdef therefore gives 89abcdef8000000f, not just
           8000000f. */
        IMM1("rlwinm %0,%1,0,28,3", a);   /* wrapping mask */
        IMM1("rlwinm %0,%1,8,0,31", a);
        IMM1("rlwinm %0,%1,31,1,30", a);
        IMM1("rlwinm. %0,%1,1,0,0", a);
        IMM1("rldicl %0,%1,8,4", a);
        IMM1("rldicl %0,%1,0,63", a);
        IMM1("rldicr %0,%1,4,59", a);
        /* The mask ends at bit 63 minus the shift, here bits 48 to 55: 0123456789abcdef gives
           ef00. */
        IMM1("rldic %0,%1,8,48", a);
        IMM1("rldic %0,%1,60,8", a);      /* mask MASK(8, 3) wraps */
        INS("rlwimi %0,%1,8,16,23", 0xffffffffffffffffull, a);
        /* With a wrapping mask the insert also replaces the target's upper half: 0123456789abcdef
           gives 89abcdef8111111f. */
        INS("rlwimi %0,%1,0,28,3", 0x1111111111111111ull, a);
        INS("rldimi %0,%1,32,0", 0x1111111122222222ull, a);
        INS("rldimi %0,%1,8,48", 0ull, a);
        /* The counts are 0, 23, 46 and 69. The word rotate uses five bits of them (46 acts as 14),
           the doubleword rotates six (69 acts as 5). */
        for (uint64_t n = 0; n < 70; n += 23) {
            uint64_t r1, r2, r3;
            __asm__ volatile("rlwnm %0,%1,%2,24,7" : "=r"(r1) : "r"(a), "r"(OPAQUE(n)));
            __asm__ volatile("rldcl %0,%1,%2,56" : "=r"(r2) : "r"(a), "r"(OPAQUE(n)));
            __asm__ volatile("rldcr %0,%1,%2,7" : "=r"(r3) : "r"(a), "r"(OPAQUE(n)));
            out_printf("rotate %016llx by %llu -> %016llx %016llx %016llx\n", (unsigned long long)a,
                       (unsigned long long)n, (unsigned long long)r1, (unsigned long long)r2,
                       (unsigned long long)r3);
        }
    }
}

static void compares(void)
{
    static const uint64_t v[] = {0, 1, 0xffffffff, 0x1ffffffffull, 0x8000000000000000ull};
    for (unsigned i = 0; i < 5; i++)
        for (unsigned j = 0; j < 5; j++) {
            uint64_t cr;
            /* One compare per field, so CR1 to CR4 hold signed word, signed doubleword, unsigned
               word and unsigned doubleword, printed as four digits in that order. With SO clear, 0
               against 8000000000000000 gives 2428: equal as words, greater as signed, less as
               unsigned doublewords. */
            __asm__ volatile("cmpw 1,%1,%2\n\tcmpd 2,%1,%2\n\tcmplw 3,%1,%2\n\tcmpld 4,%1,%2\n\tmfcr %0"
                             : "=r"(cr) : "r"(OPAQUE(v[i])), "r"(OPAQUE(v[j])) : "cr1", "cr2", "cr3", "cr4");
            out_printf("cmp %llx %llx -> %04x\n", (unsigned long long)v[i], (unsigned long long)v[j],
                       (uint32_t)(cr >> 12) & 0xffff);
        }
    uint64_t cr;
    /* Compares copy SO into the field's last bit. ffffffff equals -1 as a signed word (EQ and SO,
       3) and is above ffff as an unsigned one (GT and SO, 5), so 35 is printed. */
    __asm__ volatile("mtxer %1\n\tcmpwi 5,%2,-1\n\tcmplwi 6,%2,0xffff\n\tmfcr %0"
                     : "=r"(cr) : "r"(0x80000000ull), "r"(OPAQUE(0xffffffffull)) : "cr5", "cr6");
    out_printf("cmpi with so -> %02x\n", (uint32_t)(cr >> 4) & 0xff);
    /* SO stays set until XER is written, so it is cleared here before later code can copy it into
       a condition field. */
    clear_xer();
}

static void condition_register(void)
{
    uint64_t r, f;
    /* The operations run in order on one register, and mcrf comes last so that CR7 receives the
       changed CR0. 6a5c3f91 becomes ee5c3f1e: crand turns CR0 from 6 to e, cror turns CR1 from a
       to e, crandc turns CR6 from 9 to 1. Field 2 stays 5. */
    __asm__ volatile("mtcrf 0xff,%2\n\t"
                     "crand 0,1,2\n\tcror 5,6,7\n\tcrxor 9,9,10\n\tcrnand 12,13,14\n\t"
                     "crnor 16,17,18\n\tcreqv 21,22,23\n\tcrandc 24,25,26\n\tcrorc 29,30,31\n\t"
                     "mcrf 7,0\n\tmfcr %0\n\tmfocrf %1,0x20"
                     : "=r"(r), "=r"(f) : "r"(OPAQUE(0x6a5c3f91ull)) : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");
    /* Only mfocrf's named field is compared: see the differences table. */
    out_printf("cr logic -> %08x mfocrf field 2 %x\n", (uint32_t)r, (uint32_t)(f >> 20) & 0xf);
    /* Mask bit 0x04 names CR5 and 0x01 names CR7. All other fields must keep the zeros of the
       first move, giving 00000f0f. */
    __asm__ volatile("mtcrf 0xff,%1\n\tmtcrf 0x04,%2\n\tmtocrf 0x01,%2\n\tmfcr %0"
                     : "=r"(r) : "r"(0ull), "r"(OPAQUE(0xffffffffull)) : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");
    out_printf("mtcrf -> %08x\n", (uint32_t)r);
}

/* Two blocks of 128 bytes, the size that dcbz clears. The alignment puts the block border exactly
   between words 31 and 32. */
static uint32_t words[64] __attribute__((aligned(128)));

static void memory_forms(void)
{
    static const uint8_t bytes[16] = {0x80, 1, 2, 0x83, 0xf4, 5, 6, 7, 0x10, 0x11, 0x12, 0x13, 0x94, 0x15, 0x16, 0x17};
    const uint8_t *p = OPAQUE(bytes);
    uint64_t a, b, c, d;
    /* The outputs are early-clobber because the base is still needed by the later loads, and the
       base is "b" because r0 as a base means the value 0. The reversed loads zero-extend (180,
       83020180), while lha and lwa sign-extend (ffffffffffff9415, ffffffff94151617). */
    __asm__ volatile("lhbrx %0,0,%4\n\tlwbrx %1,0,%4\n\tlha %2,12(%4)\n\tlwa %3,12(%4)"
                     : "=&r"(a), "=&r"(b), "=&r"(c), "=&r"(d) : "b"(p));
    out_printf("loads %llx %llx %llx %llx\n", (unsigned long long)a, (unsigned long long)b,
               (unsigned long long)c, (unsigned long long)d);

    uint32_t *w = OPAQUE(words);
    /* The halfword store takes the low half, 3344, and leaves the rest of the zeroed word alone:
       44330000, then 44332211. */
    __asm__ volatile("sthbrx %1,0,%0\n\tstwbrx %1,%0,%2" ::"b"(w), "r"(0x11223344ull), "r"(4ull) : "memory");
    out_printf("stores %08x %08x\n", w[0], w[1]);

    uint64_t u = (uint64_t)(uintptr_t)w, v;
    /* The update form writes the effective address back to the base, so u must be an in-out
       operand. It moves by 4. */
    __asm__ volatile("lwzu %0,4(%1)" : "=r"(v), "+b"(u));
    out_printf("lwzu moved %llu\n", (unsigned long long)(u - (uint64_t)(uintptr_t)w));

    for (int i = 0; i < 64; i++)
        w[i] = 0x01010101u * (uint32_t)i;
    /* dcbz 5 bytes into the second block clears all of it and nothing else. */
    __asm__ volatile("dcbz %0,%1" ::"b"(w), "r"(32 * 4 + 5ull) : "memory");
    /* The address 133 bytes in is rounded down to 128. Word 31, the last before the block, must
       still be 1f1f1f1f, while words 32 and 63, the block's first and last, are 0. */
    out_printf("dcbz %08x %08x %08x %08x\n", w[31], w[32], w[63], w[64 - 1 - 31]);

    uint64_t r29, r30, r31;
    /* Loads words 1 to 3 into r29 to r31. They are copied out in the same statement, since the
       compiler may reuse these registers after it. */
    __asm__ volatile("lmw 29,0(%3)\n\tmr %0,29\n\tmr %1,30\n\tmr %2,31"
                     : "=r"(r29), "=r"(r30), "=r"(r31) : "b"(w + 1) : "r29", "r30", "r31");
    out_printf("lmw %llx %llx %llx\n", (unsigned long long)r29, (unsigned long long)r30, (unsigned long long)r31);
}

static void reservation(void)
{
    static uint32_t counter;
    uint32_t *p = OPAQUE(&counter);
    for (int i = 0; i < 1000; i++) {
        uint32_t t;
        /* Adds 3 atomically and starts again if the reservation was lost before the store. A
           thousand rounds leave 3000. */
        __asm__ volatile("1: lwarx %0,0,%1\n\taddi %0,%0,3\n\tstwcx. %0,0,%1\n\tbne- 1b"
                         : "=&r"(t) : "r"(p) : "cr0", "memory");
    }
    uint64_t cr;
    /* The last successful store above used up the reservation, so this one must fail: EQ stays
       clear and counter remains 3000 instead of becoming 0. The mask 0xe drops the copied SO bit. */
    __asm__ volatile("stwcx. %1,0,%2\n\tmfcr %0" : "=r"(cr) : "r"(0ull), "r"(p) : "cr0", "memory");
    out_printf("reservation %u, stwcx. without one -> cr0 %x\n", counter, (uint32_t)(cr >> 28) & 0xe);
}

int main(void)
{
    arithmetic();
    divides();
    shifts();
    rotates();
    compares();
    condition_register();
    memory_forms();
    reservation();
    out_printf("done\n");
    return 0;
}
