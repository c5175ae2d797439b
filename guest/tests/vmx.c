/* The vector unit through gcc's AltiVec intrinsics: integer, saturating,
   multiply-sum, logical, permute, merge, splat, shift, compare (with the CR6
   predicates), pack and unpack, float, conversion and load/store operations,
   with the saturation bit of the status register after each saturating one.
   Every vector prints as its four big-endian words. */
#include <altivec.h>
#include <stdint.h>

#include "opaque.h"
#include "out.h"

/* Hides a vector from the optimiser, so that every operation runs. */
#define OPAQUE_V(x) ({ __auto_type opaque_v_ = (x); __asm__("" : "+v"(opaque_v_)); opaque_v_; })

/* Runs groups of vector operations on fixed operands and prints the raw bits of the results, one
   labelled line per vector. main calls the groups in turn; a group loads its operands through
   OPAQUE_V, then passes each result to SHOW, or to SHOW_SAT where the saturation bit matters too.
   Both end in show, which splits the vector into words. The groups pass no values to one another:
   SHOW_SAT clears the sticky bit itself, and memory_ops fills its own block before reading it. */
typedef vector unsigned char vu8;
typedef vector signed char vs8;
typedef vector unsigned short vu16;
typedef vector signed short vs16;
typedef vector unsigned int vu32;
typedef vector signed int vs32;
typedef vector float vf32;
typedef vector bool int vb32;

/* Writing v and reading w gives the words in element order, so w[0] holds bytes 0 to 3 of the
   vector. */
typedef union
{
    vu32 v;
    uint32_t w[4];
} Words;

static void show(const char *name, vu32 v)
{
    Words u;
    u.v = v;
    out_printf("%s %08x %08x %08x %08x\n", name, u.w[0], u.w[1], u.w[2], u.w[3]);
}

/* The cast reinterprets the bits and converts nothing: a float 1.0 prints as 3f800000. */
#define SHOW(name, expr) show(name, (vu32)(expr))

/* The saturation bit is sticky: operations set it but do not clear it, so without this an earlier
   clamp would show up in a later line. The write replaces the whole status register, which also
   turns its non-Java mode bit off. */
static void clear_sat(void)
{
    vec_mtvscr((vu32){0, 0, 0, 0});
}

/* The saturation bit after a saturating operation, which first clears it. */
#define SHOW_SAT(name, expr)                                        \
    do {                                                            \
        clear_sat();                                                \
        __auto_type r_ = (expr);                                    \
        vu16 vscr_ = vec_mfvscr();                                  \
        show(name, (vu32)r_);                                       \
        out_printf("%s sat %u\n", name, (unsigned)(vscr_[7] & 1)); \
    } while (0)

/* The pairs sit on signed and unsigned edges. Byte 1, 7f + 01, wraps to 80 but clamps to 7f when
   signed; byte 3, ff + 01, wraps to 00 but clamps to ff when unsigned. */
static const vu8 BYTES_A = {0x00, 0x7f, 0x80, 0xff, 0x01, 0xfe, 0x40, 0xc0,
                            0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
static const vu8 BYTES_B = {0x01, 0x01, 0xff, 0x01, 0xff, 0x02, 0x40, 0x40,
                            0xf0, 0x0f, 0x33, 0x88, 0x07, 0x80, 0x7f, 0x11};

static void integer_ops(void)
{
    vu8 a = OPAQUE_V(BYTES_A), b = OPAQUE_V(BYTES_B);
    /* These casts give other element widths and signs over the same 16 bytes: halfword 0 of a is
       007f, word 0 is 007f80ff. */
    vu16 ah = (vu16)a, bh = (vu16)b;
    vu32 aw = (vu32)a, bw = (vu32)b;
    vs8 sa = (vs8)a, sb = (vs8)b;
    vs16 sah = (vs16)a, sbh = (vs16)b;
    vs32 saw = (vs32)a, sbw = (vs32)b;

    SHOW("vaddubm", vec_add(a, b));
    SHOW("vadduhm", vec_add(ah, bh));
    SHOW("vadduwm", vec_add(aw, bw));
    SHOW("vsububm", vec_sub(a, b));
    SHOW("vsubuhm", vec_sub(ah, bh));
    SHOW("vsubuwm", vec_sub(aw, bw));
    /* Gives the carry out of each word, not the sum: 0 1 1 0 here, as the middle two sums pass 32
       bits. */
    SHOW("vaddcuw", vec_addc(aw, bw));
    /* The result is 1 where there is no borrow, so just word 3, where a is the larger, gives 1. */
    SHOW("vsubcuw", vec_subc(aw, bw));
    SHOW_SAT("vaddubs", vec_adds(a, b));
    SHOW_SAT("vaddsbs", vec_adds(sa, sb));
    SHOW_SAT("vadduhs", vec_adds(ah, bh));
    SHOW_SAT("vaddshs", vec_adds(sah, sbh));
    SHOW_SAT("vadduws", vec_adds(aw, bw));
    SHOW_SAT("vaddsws", vec_adds(saw, sbw));
    SHOW_SAT("vsububs", vec_subs(a, b));
    SHOW_SAT("vsubsbs", vec_subs(sa, sb));
    SHOW_SAT("vsubuhs", vec_subs(ah, bh));
    SHOW_SAT("vsubshs", vec_subs(sah, sbh));
    SHOW_SAT("vsubuws", vec_subs(aw, bw));
    SHOW_SAT("vsubsws", vec_subs(saw, sbw));
    /* Adding zero cannot clamp, so this line shows the bit staying 0. */
    SHOW_SAT("vaddsbs ok", vec_adds(sa, (vs8)vec_splat_s8(0)));
    SHOW("vmaxub", vec_max(a, b));
    SHOW("vmaxsb", vec_max(sa, sb));
    SHOW("vmaxuh", vec_max(ah, bh));
    SHOW("vmaxsh", vec_max(sah, sbh));
    SHOW("vmaxuw", vec_max(aw, bw));
    SHOW("vmaxsw", vec_max(saw, sbw));
    SHOW("vminub", vec_min(a, b));
    SHOW("vminsb", vec_min(sa, sb));
    SHOW("vminuh", vec_min(ah, bh));
    SHOW("vminsh", vec_min(sah, sbh));
    SHOW("vminuw", vec_min(aw, bw));
    SHOW("vminsw", vec_min(saw, sbw));
    /* Averages round up: byte 0 is (00 + 01 + 1) >> 1 = 01. */
    SHOW("vavgub", vec_avg(a, b));
    SHOW("vavgsb", vec_avg(sa, sb));
    SHOW("vavguh", vec_avg(ah, bh));
    SHOW("vavgsh", vec_avg(sah, sbh));
    SHOW("vavguw", vec_avg(aw, bw));
    SHOW("vavgsw", vec_avg(saw, sbw));

    /* Even and odd count from the most significant element, and products are twice as wide. Bytes
       2, 80 and ff, give 7f80 unsigned but 0080 signed (-128 times -1). */
    SHOW("vmuleub", vec_mule(a, b));
    SHOW("vmuloub", vec_mulo(a, b));
    SHOW("vmulesb", vec_mule(sa, sb));
    SHOW("vmulosb", vec_mulo(sa, sb));
    SHOW("vmuleuh", vec_mule(ah, bh));
    SHOW("vmulouh", vec_mulo(ah, bh));
    SHOW("vmulesh", vec_mule(sah, sbh));
    SHOW("vmulosh", vec_mulo(sah, sbh));
    SHOW("vmladduhm", vec_mladd(ah, bh, (vu16)bw));
    /* Adds four byte products to the accumulator's word, modulo 32 bits. Word 0: 0 + 7f + 7f80 +
       ff = 80fe, plus 007f80ff, is 008001fd. */
    SHOW("vmsumubm", vec_msum(a, b, aw));
    /* The mixed form takes its first operand as signed and its second as unsigned, so b goes in
       without a cast. */
    SHOW("vmsummbm", vec_msum(sa, b, saw));
    SHOW("vmsumuhm", vec_msum(ah, bh, aw));
    SHOW("vmsumshm", vec_msum(sah, sbh, saw));
    /* The accumulator starts near the limit in word 0, so that adding the products there clamps it
       to ffffffff. */
    SHOW_SAT("vmsumuhs", vec_msums(ah, bh, (vu32){0xfffffff0, 0, 0xffff0000, 1}));
    SHOW_SAT("vmsumshs", vec_msums(sah, sbh, (vs32){0x7ffffff0, -0x7ffffff0, 0, 5}));
    /* Adds the product shifted right by 15 to the third operand; the rounding form below adds 4000
       hex before the shift. Halfword 0, 007f times 0101, is 7f7f, which shifts to 0 here but to 1
       when rounded. */
    SHOW_SAT("vmhaddshs", vec_madds(sah, sbh, sbh));
    SHOW_SAT("vmhraddshs", vec_mradds(sah, sbh, sah));
    SHOW_SAT("vsum4ubs", vec_sum4s(a, (vu32){0xfffffff0, 0, 0xffffff00, 7}));
    SHOW_SAT("vsum4sbs", vec_sum4s(sa, (vs32){0x7ffffff0, -0x7ffffff0, 0, 5}));
    SHOW_SAT("vsum4shs", vec_sum4s(sah, (vs32){0x7fffffff, 0, -5, 5}));
    /* Sums pairs of words into words 1 and 3 and zeroes the others; the second operand counts in
       those same words. The first pair plus 7fffffff clamps to 7fffffff. */
    SHOW_SAT("vsum2sws", vec_sum2s(saw, (vs32){0, 0x7fffffff, 0, 3}));
    /* Sums four words and word 3 of the second operand into word 3: af6ef727 - 7 = af6ef720, with
       zeros before it. */
    SHOW_SAT("vsumsws", vec_sums(saw, (vs32){0, 0, 0, -7}));
}

static void logical_and_permute(void)
{
    vu8 a = OPAQUE_V(BYTES_A), b = OPAQUE_V(BYTES_B);
    /* A set bit takes b's bit, a clear one a's. Byte 4, with mask aa, turns 01 and ff into ab. */
    vu8 sel = OPAQUE_V(((vu8){0xff, 0x00, 0xf0, 0x0f, 0xaa, 0x55, 0x00, 0xff,
                               0x01, 0x80, 0x00, 0x00, 0xff, 0xff, 0x3c, 0xc3}));
    /* The low five bits of a control byte pick from a (0 to 15) or b (16 to 31); the upper three
       are ignored. So 3f acts as 1f and picks b's last byte, 11, and e3 picks a's byte 3, ff. */
    vu8 control = OPAQUE_V(((vu8){0x1f, 0x00, 0x10, 0x0f, 0x3f, 0x21, 0x02, 0xe3,
                                   0x04, 0x15, 0x06, 0x17, 0x08, 0x19, 0x0a, 0x1b}));

    SHOW("vand", vec_and(a, b));
    SHOW("vandc", vec_andc(a, b));
    SHOW("vor", vec_or(a, b));
    SHOW("vnor", vec_nor(a, b));
    SHOW("vxor", vec_xor(a, b));
    SHOW("vsel", vec_sel(a, b, sel));
    SHOW("vperm", vec_perm(a, b, control));
    SHOW("vsldoi 3", vec_sld(a, b, 3));
    SHOW("vsldoi 15", vec_sld(a, b, 15));
    SHOW("vslo", vec_slo(a, vec_splat_u8(0)) );
    /* The byte count sits in bits 3 to 6 of the last shift byte, hence 5 << 3. */
    SHOW("vslo 5", vec_slo(a, (vu8)vec_splats((unsigned char)(5 << 3))));
    SHOW("vsro 5", vec_sro(a, (vu8)vec_splats((unsigned char)(5 << 3))));
    /* Shifts the 128 bits as one number. The count must be the same in the low three bits of all
       the shift bytes, or the result is undefined; a splat ensures that. */
    SHOW("vsl 3", vec_sll(a, vec_splat_u8(3)));
    SHOW("vsr 5", vec_srl(a, vec_splat_u8(5)));
    SHOW("vmrghb", vec_mergeh(a, b));
    SHOW("vmrglb", vec_mergel(a, b));
    SHOW("vmrghh", vec_mergeh((vu16)a, (vu16)b));
    SHOW("vmrglh", vec_mergel((vu16)a, (vu16)b));
    SHOW("vmrghw", vec_mergeh((vu32)a, (vu32)b));
    SHOW("vmrglw", vec_mergel((vu32)a, (vu32)b));
    SHOW("vspltb 13", vec_splat(a, 13));
    SHOW("vsplth 5", vec_splat((vu16)a, 5));
    SHOW("vspltw 2", vec_splat((vu32)a, 2));
    /* The immediate is a signed five-bit number, -16 to 15, extended to the element: -7 fills the
       bytes with f9. */
    SHOW("vspltisb", vec_splat_s8(-7));
    SHOW("vspltish", vec_splat_s16(15));
    SHOW("vspltisw", vec_splat_s32(-16));
}

/* Counts are taken modulo the element width, so b serves unmasked: byte 2 shifts by ff & 7 = 7,
   and byte 6, with count 40, stays as it was. */
static void shifts(void)
{
    vu8 a = OPAQUE_V(BYTES_A), b = OPAQUE_V(BYTES_B);
    SHOW("vslb", vec_sl(a, b));
    SHOW("vslh", vec_sl((vu16)a, (vu16)b));
    SHOW("vslw", vec_sl((vu32)a, (vu32)b));
    SHOW("vsrb", vec_sr(a, b));
    SHOW("vsrh", vec_sr((vu16)a, (vu16)b));
    SHOW("vsrw", vec_sr((vu32)a, (vu32)b));
    /* Arithmetic shifts copy the sign bit: byte 2, 80 shifted by 7, gives ff where vsrb gives 01. */
    SHOW("vsrab", vec_sra((vs8)a, b));
    SHOW("vsrah", vec_sra((vs16)a, (vu16)b));
    SHOW("vsraw", vec_sra((vs32)a, (vu32)b));
    SHOW("vrlb", vec_rl(a, b));
    SHOW("vrlh", vec_rl((vu16)a, (vu16)b));
    SHOW("vrlw", vec_rl((vu32)a, (vu32)b));
}

static void packs(void)
{
    vu8 a = OPAQUE_V(BYTES_A), b = OPAQUE_V(BYTES_B);
    SHOW("vpkuhum", vec_pack((vu16)a, (vu16)b));
    SHOW("vpkuwum", vec_pack((vu32)a, (vu32)b));
    /* The clamp depends on the signs of source and result: halfword 80ff packs to ff here, to 80
       in vpkshss and to 00 in vpkshus. The modulo forms above just keep the low half. */
    SHOW_SAT("vpkuhus", vec_packs((vu16)a, (vu16)b));
    SHOW_SAT("vpkuwus", vec_packs((vu32)a, (vu32)b));
    SHOW_SAT("vpkshss", vec_packs((vs16)a, (vs16)b));
    SHOW_SAT("vpkswss", vec_packs((vs32)a, (vs32)b));
    SHOW_SAT("vpkshus", vec_packsu((vs16)a, (vs16)b));
    SHOW_SAT("vpkswus", vec_packsu((vs32)a, (vs32)b));
    SHOW_SAT("vpkuhus ok", vec_packs(vec_splat_u16(7), vec_splat_u16(9)));
    /* Packs a word to 1:5:5:5, from the low bit of its first byte and the top five bits of the
       others: 007f80ff becomes 3e1f. */
    SHOW("vpkpx", vec_packpx((vu32)a, (vu32)b));
    SHOW("vupkhsb", vec_unpackh((vs8)a));
    SHOW("vupklsb", vec_unpackl((vs8)a));
    SHOW("vupkhsh", vec_unpackh((vs16)a));
    SHOW("vupklsh", vec_unpackl((vs16)a));
    /* Unpacking spreads the single bit over a byte but zero-extends the five-bit fields without
       scaling them: 80ff becomes ff00071f. */
    SHOW("vupkhpx", vec_unpackh((vector pixel)a));
    SHOW("vupklpx", vec_unpackl((vector pixel)a));
}

/* The CR6 predicates: each runs the record form of its compare. */
static void predicates(const char *name, vu32 a, vu32 b)
{
    vf32 fa = (vf32)a, fb = (vf32)b;
    /* The gtu test compares bytes, while the other integer tests compare signed words. The bounds
       test asks whether -b <= a <= b holds in all elements. */
    out_printf("%s eq all %d any %d; gt all %d any %d; gtu all %d; ge fp all %d any %d; bounds %d\n", name,
               vec_all_eq((vs32)a, (vs32)b), vec_any_eq((vs32)a, (vs32)b), vec_all_gt((vs32)a, (vs32)b),
               vec_any_gt((vs32)a, (vs32)b), vec_all_gt((vu8)a, (vu8)b), vec_all_ge(fa, fb), vec_any_ge(fa, fb),
               vec_all_in(fa, fb));
}

static void compares(void)
{
    vu8 a = OPAQUE_V(BYTES_A), b = OPAQUE_V(BYTES_B);
    vf32 fa = OPAQUE_V(((vf32){2.0f, -2.0f, 0.5f, __builtin_nanf("")}));
    vf32 fb = OPAQUE_V(((vf32){1.0f, 1.0f, 1.0f, 1.0f}));
    /* vec_lvsl computes a permute control from the address and loads nothing, so the null pointer
       is not read. Address 0 gives 00 to 0f, which returns a itself, and the compare yields all
       ones. */
    SHOW("vcmpequb", vec_cmpeq(a, vec_perm(a, b, vec_lvsl(0, (unsigned char *)0))));
    SHOW("vcmpequh", vec_cmpeq((vu16)a, (vu16)b));
    SHOW("vcmpequw", vec_cmpeq((vu32)a, (vu32)a));
    SHOW("vcmpgtub", vec_cmpgt(a, b));
    SHOW("vcmpgtsb", vec_cmpgt((vs8)a, (vs8)b));
    SHOW("vcmpgtuh", vec_cmpgt((vu16)a, (vu16)b));
    SHOW("vcmpgtsh", vec_cmpgt((vs16)a, (vs16)b));
    SHOW("vcmpgtuw", vec_cmpgt((vu32)a, (vu32)b));
    SHOW("vcmpgtsw", vec_cmpgt((vs32)a, (vs32)b));
    /* The NaN in element 3 is unequal even to itself, so that word is 0. */
    SHOW("vcmpeqfp", vec_cmpeq(fa, fa));
    SHOW("vcmpgtfp", vec_cmpgt(fa, fb));
    SHOW("vcmpgefp", vec_cmpge(fa, fb));
    /* The top bit means above b, the next one below -b: 80000000, 40000000, 0, and c0000000 for
       the NaN, which fails both bounds. */
    SHOW("vcmpbfp", vec_cmpb(fa, fb));
    predicates("same", (vu32)a, (vu32)a);
    predicates("different", (vu32)a, (vu32)b);
    predicates("small", (vu32)(vf32){0.5f, -0.25f, 1.0f, -1.0f}, (vu32)fb);
    /* Words are greater throughout, yet gtu all is 0, because the leading zero bytes are equal. */
    predicates("greater", (vu32){5, 6, 7, 8}, (vu32){1, 2, 3, 4});
}

static void floats(void)
{
    vf32 a = OPAQUE_V(((vf32){1.5f, -2.25f, 1.000244140625f, 1e30f}));
    vf32 b = OPAQUE_V(((vf32){0.75f, 4.0f, -1.0f, 1e30f}));
    vf32 c = OPAQUE_V(((vf32){3.0f, 0.5f, 1.000244140625f, -1e10f}));
    /* n and m put a NaN on either side, then zeros of opposite sign in both orders, so that
       operand order would show. */
    vf32 n = OPAQUE_V(((vf32){__builtin_nanf(""), 1.0f, -0.0f, 0.0f}));
    vf32 m = OPAQUE_V(((vf32){1.0f, -__builtin_nanf(""), 0.0f, -0.0f}));
    /* Ties go to even in vrfin: 2.5 gives 2 and -3.5 gives -4. 0.49999997 must give 0, though
       adding 0.5 to it in single precision would round to 1. */
    vf32 r = OPAQUE_V(((vf32){2.5f, -3.5f, 0.49999997f, -1.5f}));
    vf32 e = OPAQUE_V(((vf32){3.0f, -2.0f, 0.0f, 1.0f}));
    vf32 l = OPAQUE_V(((vf32){8.0f, 0.25f, 1.0f, 1024.0f}));
    vf32 k = OPAQUE_V(((vf32){-1.0f, 5e9f, __builtin_nanf(""), 3.75f}));
    /* The lowest int is written as a difference because 0x80000000 alone is an unsigned constant. */
    vs32 i = OPAQUE_V(((vs32){-2, 3, 0x7fffffff, -0x7fffffff - 1}));

    SHOW("vaddfp", vec_add(a, b));
    SHOW("vsubfp", vec_sub(a, b));
    /* The product is not rounded before the add: in element 2 the low bit of the square survives
       and gives 3a000400, not 3a000000. */
    SHOW("vmaddfp", vec_madd(a, c, b));
    SHOW("vnmsubfp", vec_nmsub(a, c, b));
    SHOW("vmaxfp", vec_max(a, b));
    SHOW("vminfp", vec_min(a, b));
    SHOW("vmaxfp nan", vec_max(n, m));
    SHOW("vminfp nan", vec_min(n, m));
    /* These four are estimates, for which the architecture bounds the error rather than fixing
       every bit. */
    SHOW("vrefp", vec_re(l));
    SHOW("vrsqrtefp", vec_rsqrte(l));
    SHOW("vexptefp", vec_expte(e));
    SHOW("vlogefp", vec_loge(l));
    SHOW("vrfin", vec_round(r));
    SHOW("vrfiz", vec_trunc(r));
    SHOW("vrfip", vec_ceil(r));
    SHOW("vrfim", vec_floor(r));
    SHOW("vcfsx 0", vec_ctf(i, 0));
    /* The second argument is a power of two to divide by, so -2 becomes -1.0; in the conversions
       to integer below it multiplies instead. */
    SHOW("vcfsx 1", vec_ctf(i, 1));
    SHOW("vcfux 31", vec_ctf((vu32)i, 31));
    /* Conversion truncates and clamps: 5e9 gives 7fffffff, the NaN 0 and 3.75 gives 3. In the
       unsigned form -1.0 clamps to 0. */
    SHOW_SAT("vctsxs 0", vec_cts(k, 0));
    SHOW_SAT("vctsxs 4", vec_cts(r, 4));
    SHOW_SAT("vctuxs 0", vec_ctu(k, 0));
    SHOW_SAT("vctuxs 1", vec_ctu(r, 1));
}

/* The alignment fixes the low four address bits, on which the permute controls and the element
   positions below depend. */
static unsigned char g_block[64] __attribute__((aligned(16)));

static void memory_ops(void)
{
    /* A byte's value tells its offset: 53 printed later means offset 13 hex. */
    for (int j = 0; j < 64; j++)
        g_block[j] = (unsigned char)(0x40 + j);
    vu8 v = OPAQUE_V(BYTES_A);
    unsigned char *p = OPAQUE(g_block);
    SHOW("lvsl 3", vec_lvsl(3, p));
    SHOW("lvsr 3", vec_lvsr(3, p));
    SHOW("lvsr 0", vec_lvsr(0, p));
    /* The load drops the low four address bits, so offset 23 reads bytes 16 to 31, 50 to 5f. */
    SHOW("lvx 23", vec_ld(23, p));
    /* An element load leaves the other elements undefined: show the element only. */
    SHOW("lvebx 5", vec_splat(vec_lde(5, p), 5));
    /* Offsets are in bytes while splat indices count elements: 10 / 2 = 5, which shows 4a4b. */
    SHOW("lvehx 10", vec_splat(vec_lde(10, (unsigned short *)p), 5));
    SHOW("lvewx 8", vec_splat(vec_lde(8, (unsigned int *)p), 2));
    /* Rounds down to offset 32 and stores 16 bytes there. The element stores below write the
       element that matches the address within its 16 bytes: 12345678 at 24, 80ff at 18 and 7f at
       17. The middle block then reads 507f80ff 54555657 12345678 5c5d5e5f, and the first is
       unchanged. */
    vec_st(v, 37, p);
    vec_ste((vu32)v, 24, (unsigned int *)p);
    vec_ste((vu16)v, 18, (unsigned short *)p);
    vec_ste(v, 17, p);
    SHOW("after st 0", vec_ld(0, p));
    SHOW("after st 16", vec_ld(16, p));
    SHOW("after st 32", vec_ld(32, p));
}

int main(void)
{
    integer_ops();
    logical_and_permute();
    shifts();
    packs();
    compares();
    floats();
    memory_ops();
    return 0;
}
