/* CR, CTR and XER set in one piece of code and read in the next, across every
   way compiled code hands over: a call to a function that changes them, an
   instruction the interpreter runs (isync), a load the inline memory path
   leaves to the general one (a word across a word boundary), and a counted
   loop. The recompiler's end-to-end test compares the compiled runs with the
   interpreted one. */
#include <stdint.h>

#include "opaque.h"
#include "out.h"

#define REGS_CLOBBERS "r0", "cr0", "cr6", "cr7", "xer", "ctr", "memory"

static uint8_t g_bytes[16] __attribute__((aligned(16))) = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

/* The CR fields the code sets: 0, 6 and 7; the others hold what the C
   library left there, which differs between the emulator and Linux. */
static void show(const char* what, uint64_t cr, uint64_t ctr, uint64_t xer, uint64_t loaded)
{
    out_printf("%s: cr %08x ctr %016llx xer %08x loaded %08x\n", what, (uint32_t)cr & 0xf00000ffu,
               (unsigned long long)ctr, (uint32_t)xer & 0xe0000000u, (uint32_t)loaded);
}

/* XER and CR fields 0, 6 and 7 cleared; then CTR from v, CA, OV and SO from
   adding v to itself, CR fields 6 and 7 from comparing v with 0 and 5. */
#define CLEAR_REGS "li 0,0\n\tmtxer 0\n\tmtcrf 0x83,0\n\t"
#define SET_REGS "mtctr %[v]\n\taddco %[s],%[v],%[v]\n\tcmpdi 6,%[v],0\n\tcmpdi 7,%[v],5\n\t"
#define READ_REGS "mfcr %[cr]\n\tmfctr %[ctr]\n\tmfxer %[xer]\n\t"
#define REGS_OUT [cr] "=&r"(cr), [ctr] "=&r"(ctr), [xer] "=&r"(xer), [s] "=&r"(scratch)

static void __attribute__((noinline)) set_in_callee(uint64_t v)
{
    uint64_t scratch;
    __asm__ volatile(SET_REGS : [s] "=&r"(scratch) : [v] "r"(v) : REGS_CLOBBERS);
}

static void across_a_call(uint64_t v)
{
    uint64_t cr, ctr, xer;
    __asm__ volatile(CLEAR_REGS ::: REGS_CLOBBERS);
    set_in_callee(v);
    __asm__ volatile(READ_REGS : [cr] "=&r"(cr), [ctr] "=&r"(ctr), [xer] "=&r"(xer) : : REGS_CLOBBERS);
    show("call", cr, ctr, xer, 0);
}

static void across_the_interpreter(uint64_t v)
{
    uint64_t cr, ctr, xer, scratch;
    __asm__ volatile(CLEAR_REGS SET_REGS "isync\n\t" READ_REGS : REGS_OUT : [v] "r"(v) : REGS_CLOBBERS);
    show("isync", cr, ctr, xer, 0);
}

static void across_a_general_load(uint64_t v)
{
    uint64_t cr, ctr, xer, scratch, loaded;
    __asm__ volatile(CLEAR_REGS SET_REGS "lwz %[w],2(%[at])\n\t" READ_REGS
                     : REGS_OUT, [w] "=&r"(loaded)
                     : [v] "r"(v), [at] "b"(g_bytes)
                     : REGS_CLOBBERS);
    show("load", cr, ctr, xer, loaded);
}

/* Counts CTR down, adding with carry into a sum; CTR, XER and CR field 0 of
   the last round stay. */
static void counted_loop(uint64_t rounds)
{
    uint64_t cr, ctr, xer, sum = 0;
    __asm__ volatile(CLEAR_REGS "mtctr %[n]\n"
                     "1:\n\taddic %[sum],%[sum],-1\n\tadde %[sum],%[sum],%[sum]\n\tcmpdi %[sum],0\n\tbdnz 1b\n\t" READ_REGS
                     : [cr] "=&r"(cr), [ctr] "=&r"(ctr), [xer] "=&r"(xer), [sum] "+r"(sum)
                     : [n] "r"(rounds)
                     : REGS_CLOBBERS);
    show("loop", cr, ctr, xer, sum);
}

int main(void)
{
    static const uint64_t values[] = {0, 5, 0x7fffffffffffffffull, 0x8000000000000000ull, 0xffffffffffffffffull};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
        uint64_t v = OPAQUE(values[i]);
        across_a_call(v);
        across_the_interpreter(v);
        across_a_general_load(v);
    }
    counted_loop(OPAQUE(3ull));
    counted_loop(OPAQUE(40ull));
    return 0;
}
