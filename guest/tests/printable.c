/* Every instruction the recompiler translates, in straight runs of assembly:
   the recompiler's end-to-end test records it in each mode, builds the sources
   and compares the compiled run's output and instruction count with the
   interpreter's. Each group is a leaf function whose results go one after the
   other to an output array in main memory (the macro put), with CR and XER
   after the instructions that set them (flags). isync, which the recompiler
   leaves to the interpreter, ends a straight run after each flags and every
   so often besides, so that writing a block at every word stays small; it
   never comes twice in a row, so that tracking chains every run to the next.
   Main-memory accesses use the input and output arrays, stack accesses a
   128-byte aligned local buffer. */
#include <stdint.h>

#include "out.h"

/* Runs six groups of PowerPC assembly over one table of inputs and prints what they store as hex,
   so that two runs can be compared line by line. main completes the input table and hands the
   groups in turn to run, which refills the stack and output buffers, calls the group and prints
   the slots up to the last one written. Inside a group r3 points to the inputs, r12 to the stack
   buffer and r11 moves along the output. A result is known only by its position, so an added put
   renumbers the later lines of its group. */
__asm__(".macro put r\n\tstdu \\r,8(11)\n.endm\n"
        ".macro putf f\n\tstfdu \\f,8(11)\n.endm\n"
        ".macro flags\n\tmfcr 0\n\tstdu 0,8(11)\n\tmfxer 0\n\tstdu 0,8(11)\n\tisync\n.endm\n"
        ".macro clear\n\tli 0,0\n\tmtxer 0\n\tmtocrf 0x80,0\n\tmtocrf 0x40,0\n.endm\n");

/* Has to name what the groups change, since gcc cannot see into the assembly. Listing r3, r11 and
   r12 also keeps the three operands out of them, so the opening mr and addi cannot overwrite an
   operand not yet read. cr2 to cr4 are missing because no group writes them, and so is the link
   register, which group_multiply saves in r4 and puts back. "memory" makes gcc reread g_out after
   the call. A group that uses a further register must add it here. */
#define GROUP_CLOBBERS                                                                                           \
    "r0", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r28", "r29", "r30", "r31", "fr0", "fr1", \
        "fr2", "fr3", "fr4", "fr5", "fr6", "fr7", "fr8", "cr0", "cr1", "cr5", "cr6", "cr7", "xer", "ctr", "memory"

/* r3: the inputs; r11: the output cursor (before the next slot); r12: the stack buffer. */
#define GROUP(name, text)                                                                      \
    static void __attribute__((noinline)) name(const uint64_t* in, uint64_t* out, uint64_t* stack) \
    {                                                                                          \
        __asm__ volatile("mr 3,%0\n\taddi 11,%1,-8\n\tmr 12,%2\n" text                          \
                         :                                                                     \
                         : "b"(in), "b"(out), "b"(stack)                                       \
                         : GROUP_CLOBBERS);                                                    \
    }

/* Inputs from word 24 on are set by main; words 32 to 47 are the 128-byte
   block that dcbz clears in main memory. */
enum { IN_COUNT = 48, IN_SET = 24, OUT_COUNT = 640, STACK_COUNT = 48 };

/* The number in each comment is the byte offset that the groups write in their loads: ld 9,32(3)
   fetches word 4. Changing or moving a word therefore changes the results of all groups that load
   that offset. The 128-byte alignment puts words 32 to 47, bytes 256 to 383, in exactly one dcbz
   block. Words 24 to 47 are zero until main fills them. */
static uint64_t g_in[IN_COUNT] __attribute__((aligned(128))) = {
    0x8000000000000000ull, /* 0 */
    0x7fffffffffffffffull, /* 8 */
    0xffffffff80000000ull, /* 16 */
    0x00000000fffffff0ull, /* 24 */
    0x123456789abcdef0ull, /* 32 */
    3,                     /* 40 */
    0xfffffffffffffff9ull, /* 48: -7 */
    0,                     /* 56 */
    0x0000000080000000ull, /* 64 */
    0x25,                  /* 72: a shift amount past 31 */
    0x3ff8000000000000ull, /* 80: 1.5 */
    0xc002000000000000ull, /* 88: -2.25 */
    0x7ff8000000000000ull, /* 96: NaN */
    0x7e37e43c8800759cull, /* 104: 1e300 */
    0x4008000000000000ull, /* 112: 3.0 */
    0x3fc000003f800000ull, /* 120: singles 1.5 and 1.0 */
    0x41dfffffffc00000ull, /* 128: 2147483647.0 */
    0xc3e0000000000000ull, /* 136: -2^63 */
    0x400c000000000000ull, /* 144: 3.5 */
    0x0102030405060708ull, /* 152 */
    0xfedcba9876543210ull, /* 160 */
    0x8081828384858687ull, /* 168 */
    0x0000000000000040ull, /* 176: a shift amount of 64 */
    0xbff0000000000000ull, /* 184: -1.0 */
};
/* put and putf move r11 on by 8 and then store, which is why GROUP starts it 8 bytes before the
   array. flags takes two slots, CR and then XER, and leaves XER in r0, so a group that needs a
   value in r0 has to load it again afterwards. Nothing in the assembly checks the end of the
   array: a group that grows past OUT_COUNT slots needs a larger count. */
static uint64_t g_out[OUT_COUNT];

/* Integer immediates, compares and the condition register. */
GROUP(group_immediates,
      "clear\n"
      "ld 5,0(3)\n ld 6,8(3)\n ld 7,16(3)\n ld 8,24(3)\n ld 9,32(3)\n ld 10,40(3)\n"
      "mulli 4,9,-7\n put 4\n mulli 4,10,32767\n put 4\n"
      "subfic 4,10,100\n put 4\n flags\n subfic 4,7,0\n put 4\n flags\n"
      "subfic 4,5,-1\n put 4\n flags\n"
      "clear\n addic 4,6,1\n put 4\n flags\n addic 4,8,16\n put 4\n flags\n"
      "addic. 4,5,-1\n put 4\n flags\n addic. 4,10,-3\n put 4\n flags\n"
      "addi 4,0,-5\n put 4\n addi 4,9,0x7fff\n put 4\n"
      "addis 4,0,-32768\n put 4\n addis 4,9,-1\n put 4\n"
      "isync\n"
      "ori 4,9,0xffff\n put 4\n oris 4,9,0x8001\n put 4\n xori 4,9,0xf0f0\n put 4\n xoris 4,9,0xffff\n put 4\n"
      "andi. 4,9,0xff00\n put 4\n flags\n andis. 4,5,0x1234\n put 4\n flags\n andis. 4,9,0x9000\n put 4\n flags\n"
      "clear\n cmplwi 0,8,0xfff0\n cmpldi 1,5,10\n cmpwi 5,7,-1\n cmpdi 6,7,-1\n cmpwi 7,10,3\n flags\n"
      "cmplw 0,7,8\n cmpld 1,7,8\n cmpw 5,5,6\n cmpd 6,5,6\n cmpd 7,9,9\n flags\n"
      "li 0,-1\n mtxer 0\n cmpd 0,9,10\n flags\n clear\n"
      "mcrf 5,0\n mcrf 0,6\n flags\n"
      "crnor 0,1,2\n crandc 3,24,25\n crxor 20,21,22\n crnand 23,26,27\n flags\n"
      "crand 28,29,30\n creqv 31,0,1\n crorc 4,28,24\n cror 5,2,3\n flags\n"
      "mfcr 4\n put 4\n mfocrf 4,0x80\n put 4\n mfocrf 4,0x01\n put 4\n"
      "mtcrf 0x81,9\n flags\n mtocrf 0x04,5\n mtocrf 0x02,6\n flags\n clear\n")

/* Rotates, shifts and counts, with their record forms. */
GROUP(group_rotates,
      "clear\n isync\n"
      "ld 5,0(3)\n ld 6,8(3)\n ld 7,16(3)\n ld 8,24(3)\n ld 9,32(3)\n ld 10,72(3)\n isync\n"
      "mr 4,8\n rlwimi 4,9,8,4,27\n put 4\n rlwinm 4,9,12,28,3\n put 4\n rlwinm. 4,7,1,0,31\n put 4\n flags\n"
      "rlwnm 4,9,10,0,15\n put 4\n rlwimi. 4,8,31,31,0\n put 4\n flags\n"
      "rldicl 4,9,12,40\n put 4\n rldicr 4,9,60,7\n put 4\n rldic 4,9,8,16\n put 4\n isync\n"
      "mr 4,5\n rldimi 4,9,16,32\n put 4\n rldcl 4,9,10,3\n put 4\n rldcr. 4,5,10,62\n put 4\n flags\n"
      "rldicl. 4,7,0,63\n put 4\n flags\n"
      "slw 4,9,10\n put 4\n li 0,4\n slw. 4,8,0\n put 4\n flags\n srw 4,9,0\n put 4\n srw. 4,8,10\n put 4\n flags\n"
      "sld 4,9,0\n put 4\n ld 0,176(3)\n sld. 4,9,0\n put 4\n"
      "flags\n srd 4,9,10\n put 4\n srd. 4,5,0\n put 4\n flags\n"
      "clear\n li 0,8\n sraw 4,7,0\n put 4\n flags\n sraw. 4,8,10\n put 4\n flags\n sraw 4,9,0\n put 4\n flags\n"
      "srad 4,5,0\n put 4\n flags\n srad. 4,6,10\n put 4\n flags\n srad 4,5,10\n put 4\n flags\n"
      "clear\n srawi 4,7,4\n put 4\n flags\n srawi. 4,8,0\n put 4\n flags\n srawi 4,9,31\n put 4\n flags\n"
      "sradi 4,5,3\n put 4\n flags\n sradi. 4,9,35\n put 4\n flags\n sradi 4,5,63\n put 4\n flags\n"
      "cntlzw 4,9\n put 4\n cntlzw. 4,5\n put 4\n flags\n cntlzd 4,8\n put 4\n cntlzd. 4,5\n put 4\n flags\n"
      "cntlzd 4,6\n put 4\n li 0,0\n cntlzd 4,0\n put 4\n cntlzw 4,0\n put 4\n isync\n"
      "extsb 4,9\n put 4\n extsb. 4,7\n put 4\n flags\n extsh 4,9\n put 4\n extsh. 4,8\n put 4\n flags\n"
      "extsw 4,9\n put 4\n extsw. 4,7\n put 4\n flags\n popcntb 4,9\n put 4\n popcntb 4,6\n put 4\n")

/* Register arithmetic and logic, with the OE and record forms. */
GROUP(group_arithmetic,
      "clear\n"
      "ld 5,0(3)\n ld 6,8(3)\n ld 7,16(3)\n ld 8,24(3)\n ld 9,32(3)\n ld 10,48(3)\n"
      "and 4,9,8\n put 4\n and. 4,5,6\n put 4\n flags\n or 4,9,8\n put 4\n or. 4,5,6\n put 4\n flags\n"
      "xor 4,9,8\n put 4\n xor. 4,9,9\n put 4\n flags\n nand 4,9,8\n put 4\n nand. 4,6,6\n put 4\n flags\n"
      "nor 4,9,8\n put 4\n nor. 4,5,6\n put 4\n flags\n eqv 4,9,8\n put 4\n eqv. 4,5,6\n put 4\n flags\n"
      "andc 4,9,8\n put 4\n andc. 4,6,5\n put 4\n flags\n orc 4,9,8\n put 4\n orc. 4,5,6\n put 4\n flags\n"
      "clear\n add 4,9,8\n put 4\n addo. 4,6,6\n put 4\n flags\n clear\n addo 4,5,5\n put 4\n flags\n"
      "clear\n subf 4,9,8\n put 4\n subfo. 4,6,5\n put 4\n flags\n clear\n subfo 4,5,6\n put 4\n flags\n"
      "clear\n neg 4,9\n put 4\n nego. 4,5\n put 4\n flags\n clear\n neg. 4,6\n put 4\n flags\n"
      "clear\n addc 4,6,10\n put 4\n flags\n addco. 4,6,6\n put 4\n flags\n clear\n addc. 4,5,5\n put 4\n flags\n"
      "clear\n subfc 4,9,8\n put 4\n flags\n subfco. 4,6,5\n put 4\n flags\n clear\n subfc 4,8,8\n put 4\n flags\n"
      "clear\n adde 4,6,10\n put 4\n flags\n adde. 4,5,5\n put 4\n flags\n addeo 4,6,6\n put 4\n flags\n"
      "clear\n subfe 4,9,8\n put 4\n flags\n subfe. 4,8,9\n put 4\n flags\n subfeo 4,6,5\n put 4\n flags\n"
      "clear\n addze 4,6\n put 4\n flags\n addic 0,10,8\n addze. 4,6\n put 4\n flags\n addzeo 4,6\n put 4\n flags\n"
      "clear\n subfze 4,9\n put 4\n flags\n subfze. 4,7\n put 4\n flags\n li 0,-1\n subfzeo 4,0\n put 4\n flags\n"
      "clear\n addme 4,9\n put 4\n flags\n addic 0,10,8\n addme. 4,7\n put 4\n flags\n addmeo 4,5\n put 4\n flags\n"
      "clear\n subfme 4,9\n put 4\n flags\n subfme. 4,7\n put 4\n flags\n subfmeo 4,6\n put 4\n flags\n")

/* Multiplies and divides, including the ones without a defined quotient. */
GROUP(group_multiply,
      "clear\n"
      "ld 5,0(3)\n ld 6,8(3)\n ld 7,16(3)\n ld 8,24(3)\n ld 9,32(3)\n ld 10,48(3)\n"
      "mulhw 4,9,8\n put 4\n mulhw. 4,7,7\n put 4\n flags\n mulhwu 4,9,8\n put 4\n mulhwu. 4,8,8\n put 4\n flags\n"
      "mullw 4,9,10\n put 4\n mullwo. 4,7,7\n put 4\n flags\n clear\n mullwo 4,9,10\n put 4\n flags\n"
      "clear\n mulld 4,9,10\n put 4\n mulldo. 4,5,10\n put 4\n flags\n clear\n mulldo 4,10,9\n put 4\n flags\n"
      "clear\n li 0,0\n mulldo 4,0,9\n put 4\n flags\n mullwo 4,0,9\n put 4\n flags\n"
      "clear\n li 0,-1\n mulldo 4,0,5\n put 4\n flags\n clear\n mulldo 4,5,0\n put 4\n flags\n"
      "clear\n mullwo 4,0,7\n put 4\n flags\n"
      "clear\n li 4,77\n divw 4,9,10\n put 4\n divwo. 4,8,10\n put 4\n"
      "flags\n li 0,-1\n li 4,77\n divwo 4,7,0\n put 4\n flags\n"
      "clear\n li 0,0\n li 4,77\n divwo. 4,9,0\n put 4\n flags\n"
      "clear\n li 4,77\n divd 4,9,10\n put 4\n divdo. 4,6,10\n put 4\n"
      "flags\n li 0,-1\n li 4,77\n divdo 4,5,0\n put 4\n flags\n"
      "clear\n li 0,0\n divd. 4,9,0\n put 4\n flags\n"
      "clear\n divwu 4,9,10\n put 4\n divwu. 4,8,10\n put 4\n"
      "flags\n li 0,0\n li 4,77\n divwuo 4,9,0\n put 4\n flags\n"
      "clear\n divdu 4,9,10\n put 4\n divdu. 4,5,10\n put 4\n"
      "flags\n li 0,0\n li 4,77\n divduo. 4,9,0\n put 4\n flags\n"
      "clear\n li 0,123\n mtctr 0\n mflr 4\n mtlr 9\n mfctr 5\n put 5\n mflr 5\n put 5\n mtlr 4\n"
      "li 0,-1\n mtxer 0\n mfxer 5\n put 5\n clear\n"
      "li 5,4\n mtctr 5\n li 4,0\n"
      "1:\n addi 4,4,3\n bdnz 1b\n put 4\n"
      "cmpdi 4,12\n beq 2f\n li 4,-1\n2:\n put 4\n bne 3f\n li 4,-2\n3:\n put 4\n")

/* Loads and stores of every width and form, in main memory and on the stack. */
GROUP(group_memory,
      "addi 10,3,152\n"
      "lbz 4,0(10)\n put 4\n lhz 4,1(10)\n put 4\n lha 4,16(10)\n put 4\n lwz 4,8(10)\n put 4\n isync\n"
      "lwa 4,8(10)\n put 4\n ld 4,8(10)\n put 4\n lwz 4,2(10)\n put 4\n ld 4,4(10)\n put 4\n isync\n"
      "li 9,9\n lbzx 4,10,9\n put 4\n lhzx 4,10,9\n put 4\n lhax 4,10,9\n put 4\n lwzx 4,10,9\n put 4\n isync\n"
      "li 9,16\n lwax 4,10,9\n put 4\n ldx 4,10,9\n put 4\n lhbrx 4,10,9\n put 4\n lwbrx 4,10,9\n put 4\n isync\n"
      "mr 5,10\n lbzu 4,3(5)\n put 4\n put 5\n lhzu 4,2(5)\n put 4\n lhau 4,11(5)\n put 4\n isync\n"
      "lwzu 4,-8(5)\n put 4\n ldu 4,-8(5)\n put 4\n sub 0,5,10\n put 0\n isync\n"
      "li 9,3\n lbzux 4,5,9\n put 4\n lhzux 4,5,9\n put 4\n"
      "lhaux 4,5,9\n put 4\n li 9,-9\n lwzux 4,5,9\n put 4\n isync\n"
      "li 9,8\n lwaux 4,5,9\n put 4\n li 9,-8\n ldux 4,5,9\n put 4\n sub 0,5,10\n put 0\n isync\n"
      "ld 9,32(3)\n ld 8,160(3)\n isync\n"
      "std 9,0(12)\n stw 8,8(12)\n sth 8,12(12)\n stb 8,14(12)\n stb 9,15(12)\n isync\n"
      "li 7,16\n stdx 8,12,7\n li 7,24\n stwx 9,12,7\n li 7,28\n sthx 9,12,7\n li 7,30\n stbx 9,12,7\n isync\n"
      "li 7,32\n stwbrx 9,12,7\n li 7,36\n sthbrx 9,12,7\n li 7,38\n sthbrx 8,12,7\n isync\n"
      "ld 4,0(12)\n put 4\n ld 4,8(12)\n put 4\n"
      "ld 4,16(12)\n put 4\n ld 4,24(12)\n put 4\n ld 4,32(12)\n put 4\n isync\n"
      "addi 5,12,40\n stbu 9,1(5)\n sthu 9,1(5)\n stwu 8,2(5)\n stdu 9,4(5)\n sub 0,5,12\n put 0\n isync\n"
      "li 7,8\n stdux 8,5,7\n li 7,-12\n stwux 9,5,7\n li 7,-2\n sthux 8,5,7\n li 7,-1\n stbux 8,5,7\n isync\n"
      "sub 0,5,12\n put 0\n ld 4,40(12)\n put 4\n ld 4,48(12)\n put 4\n ld 4,56(12)\n put 4\n isync\n"
      "lmw 28,152(3)\n put 28\n put 29\n put 30\n put 31\n isync\n"
      "addi 7,12,64\n stmw 29,4(7)\n ld 4,64(12)\n put 4\n ld 4,72(12)\n put 4\n ld 4,80(12)\n put 4\n isync\n"
      "li 0,-1\n std 0,128(12)\n std 0,248(12)\n std 0,256(12)\n li 7,133\n dcbz 12,7\n li 7,0\n dcbt 12,7\n isync\n"
      "ld 4,128(12)\n put 4\n ld 4,248(12)\n put 4\n ld 4,256(12)\n put 4\n sync\n eieio\n isync\n"
      "li 9,261\n dcbz 3,9\n ld 4,248(3)\n put 4\n ld 4,256(3)\n put 4\n ld 4,376(3)\n put 4\n")

/* Floating point: arithmetic, conversions, compares and the FP loads and stores. */
GROUP(group_float,
      "lfd 1,80(3)\n lfd 2,88(3)\n lfd 3,96(3)\n lfd 4,104(3)\n lfd 5,112(3)\n lfd 6,144(3)\n lfd 7,184(3)\n isync\n"
      "fadd 0,1,2\n putf 0\n fadds 0,1,4\n putf 0\n fsub 0,1,2\n putf 0\n fsubs 0,4,2\n putf 0\n isync\n"
      "fmul 0,1,2\n putf 0\n fmuls 0,4,4\n putf 0\n fdiv 0,5,6\n putf 0\n fdivs 0,5,6\n putf 0\n isync\n"
      "fadd. 0,1,3\n putf 0\n flags\n"
      "fmadd 0,1,2,5\n putf 0\n fmadds 0,6,5,1\n putf 0\n fmsub 0,1,2,5\n putf 0\n fmsubs 0,6,5,1\n putf 0\n isync\n"
      "fnmadd 0,1,2,5\n putf 0\n fnmadds 0,6,5,1\n putf 0\n"
      "fnmsub 0,1,2,5\n putf 0\n fnmsubs 0,6,5,1\n putf 0\n"
      "fmadd 0,3,2,5\n putf 0\n isync\n"
      "fsqrt 0,5\n putf 0\n fsqrts 0,6\n putf 0\n"
      "fsqrt 0,7\n putf 0\n fabs 0,2\n putf 0\n fnabs 0,1\n putf 0\n isync\n"
      "fmr 0,6\n putf 0\n fneg 0,6\n putf 0\n fneg 0,3\n putf 0\n frsp 0,5\n putf 0\n frsp 0,4\n putf 0\n isync\n"
      "fctiw 0,6\n putf 0\n fctiwz 0,6\n putf 0\n"
      "fctiw 0,2\n putf 0\n fctiwz 0,4\n putf 0\n fctiw 0,3\n putf 0\n isync\n"
      "fctid 0,6\n putf 0\n fctidz 0,2\n putf 0\n fctid 0,4\n putf 0\n fctidz 0,3\n putf 0\n isync\n"
      "lfd 8,32(3)\n fcfid 0,8\n putf 0\n lfd 8,48(3)\n fcfid 0,8\n putf 0\n mffs 0\n putf 0\n isync\n"
      "li 0,0\n mtocrf 0x40,0\n isync\n"
      "fcmpu 1,1,2\n fcmpu 5,2,1\n fcmpu 6,1,1\n fcmpu 7,1,3\n flags\n"
      "fcmpo 1,3,3\n fcmpo 5,6,5\n fcmpo 6,5,6\n fcmpo 7,6,6\n flags\n li 0,0\n mtocrf 0x40,0\n isync\n"
      "lfs 0,120(3)\n putf 0\n lfs 0,124(3)\n putf 0\n li 9,120\n lfsx 0,3,9\n putf 0\n lfdx 0,3,9\n putf 0\n isync\n"
      "addi 5,3,112\n lfsu 0,8(5)\n putf 0\n lfdu 0,-8(5)\n putf 0\n li 9,12\n lfsux 0,5,9\n putf 0\n isync\n"
      "li 9,-4\n lfdux 0,5,9\n putf 0\n sub 0,5,3\n put 0\n isync\n"
      "stfs 1,0(12)\n stfd 6,8(12)\n li 9,16\n stfsx 2,12,9\n li 9,24\n stfdx 7,12,9\n"
      "li 9,20\n fctiw 0,6\n stfiwx 0,12,9\n isync\n"
      "addi 5,12,28\n stfsu 5,4(5)\n stfdu 6,4(5)\n li 9,8\n stfsux 3,5,9\n"
      "li 9,4\n stfdux 4,5,9\n sub 0,5,12\n put 0\n"
      "isync\n"
      "ld 4,0(12)\n put 4\n ld 4,8(12)\n put 4\n ld 4,16(12)\n put 4\n ld 4,24(12)\n put 4\n isync\n"
      "ld 4,32(12)\n put 4\n ld 4,40(12)\n put 4\n ld 4,48(12)\n put 4\n")

typedef void (*GroupFn)(const uint64_t* in, uint64_t* out, uint64_t* stack);

/* Gives each group the same starting buffers, whatever ran before it, so its output does not
   depend on the order of the groups. The exception is g_in, which is not restored: group_memory
   leaves words 32 to 47 at zero. */
static void run(const char* name, GroupFn group)
{
    /* dcbz clears the whole 128-byte block around its address. With this alignment, offset 133
       clears bytes 128 to 255 and leaves the word at 256 alone, which group_memory reads back to
       show where the block ends. */
    uint64_t stack[STACK_COUNT] __attribute__((aligned(128)));
    /* The fill shows which bytes a narrow store left alone. group_memory's stores around offset 40
       begin at byte 41, so the word read back there is 551032109abcdef0, with its first byte still
       55. */
    for (int i = 0; i < STACK_COUNT; i++)
        stack[i] = 0x5555555555555555ull;
    /* Marks the slots as unwritten and removes the previous group's results, which would otherwise
       be printed after a shorter group. */
    for (int i = 0; i < OUT_COUNT; i++)
        g_out[i] = 0xaaaaaaaaaaaaaaaaull;
    group(g_in, g_out, stack);
    out_printf("%s\n", name);
    int last = OUT_COUNT;
    /* Searches from the end, so a result that happens to equal the fill is still printed when a
       later slot differs. Only as the group's last result would it be dropped. If nothing was
       written, last reaches 0 and only the name is printed. */
    while (last > 0 && g_out[last - 1] == 0xaaaaaaaaaaaaaaaaull)
        last--;
    for (int i = 0; i < last; i++)
        out_printf("%3d %016llx\n", i, (unsigned long long)g_out[i]);
}

int main(void)
{
    /* Gives each word its own pattern: word 24 is 1111111111111111 and word 31 is
       8888888888888888. From word 39 on the product wraps modulo 2^64, giving 1111111111111110
       there. The words from 32 on must be nonzero before group_memory runs, or its dcbz would
       change nothing visible. */
    for (int i = IN_SET; i < IN_COUNT; i++)
        g_in[i] = 0x1111111111111111ull * (uint64_t)(i - IN_SET + 1);
    /* Covers pairs that differ only in width: with ffffffff80000000 and fffffff0, cmplw finds the
       first smaller by its low word, while cmpld finds it larger. addi 4,0,-5 gives -5 whatever r0
       holds, since r0 as the base means zero. XER is set to all ones before one cmpd to show SO
       copied into the compare result. */
    run("immediates", group_immediates);
    /* Shift amounts go past the operand width: slw by 37 gives 0, while rlwnm uses only the low
       five bits of 37 and rotates by 5. The algebraic right shifts also set the carry, when the
       operand is negative and one bits are lost: 80000000 by 8 leaves it clear, fffffff0 by 37
       gives -1 and sets it. */
    run("rotates", group_rotates);
    /* SO stays set once an overflow sets it, so clear comes before each new case that must start
       without it. The carry is passed on deliberately: adde of 7fffffffffffffff and -7 carries,
       the next adde. adds 8000000000000000 to itself plus that carry and gives 1, and its carry
       makes the following addeo give ffffffffffffffff. Reordering these lines changes the results. */
    run("arithmetic", group_arithmetic);
    /* Loads 77 into r4 before most of the divides by zero and of the lowest number by -1, so an
       old value left in the result register can be recognised. The closing loop adds 3 four times
       and stores 12. beq is then taken, which stores 12 again, and bne is not, so the last slot is
       -2. */
    run("multiply", group_multiply);
    /* Update forms are checked by storing the final base register minus its start as well as the
       data. The stack stores are read back as doublewords, which shows byte order and placement
       together. The last dcbz, at input offset 261, clears bytes 256 to 383: the word at 248 keeps
       its value, and those at 256 and 376 read as zero. */
    run("memory", group_memory);
    /* Includes cases where rounding matters: fctiw turns 3.5 into 4 and fctiwz into 3. mffs stores
       the status gathered from the instructions before it, so adding or moving one above it can
       change that slot. cr1 is cleared after fadd. and again after the compares, because flags
       stores the whole CR. */
    run("float", group_float);
    return 0;
}
