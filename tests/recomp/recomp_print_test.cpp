// The instruction printers: an assembled word in, the exact C++ text and the
// registers it reads and writes out.
#include <set>
#include <string>
#include "ppu/ppu_decode.h"
#include "ppu/ppu_recomp_print.h"
#include "ppu/ppu_thread.h"
#include "ppu/ppu_words.h"
#include "test_util.h"

namespace {

// Instructions are looked up by their text, so one used in a test below must be in the included
// list under the same spelling.
const PpuAssembledWord g_words[] = {
#include "ppu_recomp_words.inc"
};

PpuInst decode(const char* text)
{
    // These tests have no fixture, so the decoder is set up by a static that is initialised once,
    // on the first decode.
    static bool ready = (ppu_decode_init(), true);
    (void)ready;
    PpuInst inst = PpuInst();
    ppu_decode(&inst, ppu_word_in(g_words, text));
    return inst;
}

// The text a printer writes for the instruction at position inst_no of its block.
std::string print(const char* text, u32 inst_no = 0, u8* use = nullptr)
{
    PpuInst inst = decode(text);
    // The file name is fixed and each call overwrites the file, so two calls must not overlap.
    const char* path = "recomp_print.txt";
    FILE* out = fopen(path, "wb");
    PpuContext scratch;
    scratch.cia = 0x10000;
    // A null use asks for the text, a non-null one for the registers alone. inst_no changes only
    // the position in the block; the address passed stays 0x10000.
    ppu_recomp_print_inst(out, &inst, &scratch, use, inst_no, 0x10000);
    fclose(out);
    return test_read_file(path);
}

struct Use
{
    std::set<u32> GprRead, GprWritten, FprRead, FprWritten;
};

Use use_of(const char* text)
{
    // Two bytes for each register, read and then written, with the floating-point half starting at
    // byte 64: r3 written is byte 7, f1 written is byte 67. The array starts at zero, so a byte
    // still 0 after the pass means no such use.
    u8 use[RECOMP_USE_BYTES] = {};
    EXPECT_EQ(print(text, 0, use), "") << text << ": the use pass writes nothing";
    Use u;
    for (u32 r = 0; r < 32; r++) {
        if (use[2 * r]) u.GprRead.insert(r);
        if (use[2 * r + 1]) u.GprWritten.insert(r);
        if (use[64 + 2 * r]) u.FprRead.insert(r);
        if (use[65 + 2 * r]) u.FprWritten.insert(r);
    }
    return u;
}

// One instruction, its position in the block and what is expected of it. The sets hold general and
// floating-point registers only: mtcrf lists r5 as read and nothing as written, although its text
// changes CR.
struct PrintCase
{
    const char* Asm;
    // Counts from 0; the text of a taken branch reports InstNo + 1 instructions, since the branch
    // itself has run.
    u32 InstNo;
    const char* Text;
    std::set<u32> GprRead, GprWritten, FprRead, FprWritten;
};

// Operand fields are pasted in as numbers, and decisions on them stay in the text as constant
// conditions, such as (4 ? GPR_S(4) : 0) or if (0), for the compiler of the printed code to
// settle. Offsets stay raw fields too: for bc 4,2,.-12 at position 3 the field is 0x3ffd, 0x3ffd
// << 2 = 0xfff4 extends to -12, and 12 - 12 = 0 is the block's first instruction, which is why
// LOOP_BACK appears there and not for .+8.
const PrintCase g_cases[] = {
    // rA = 0 reads as 0, and r0's copy must still be declared for the dead branch.
    {"addi 3,0,5", 0, "\tGPR_S(3) = (0 ? GPR_S(0) : 0) + EXTS_16(0x5);\n", {0}, {3}, {}, {}},
    {"addi 3,4,-1", 0, "\tGPR_S(3) = (4 ? GPR_S(4) : 0) + EXTS_16(0xffff);\n", {4}, {3}, {}, {}},
    // A memory instruction opens a scope that names its address for the slow path.
    {"lmw 30,8(1)", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ int64_t addr = (1 ? GPR_S(1) : 0) + EXTS_16(0x8);\n"
     "\t{\n\t\tREAD_MEM_4(addr);\n\t\taddr+=4;\n\t\tGPR_U(30) = RESULT;\n\t}\n"
     "\t{\n\t\tREAD_MEM_4(addr);\n\t\taddr+=4;\n\t\tGPR_U(31) = RESULT;\n\t} }\n\t}\n",
     {1}, {30, 31}, {}, {}},
    {"mtcrf 0x04,5", 0,
     "\t{ uint8_t b = 4;\n"
     "\tuint32_t mask = ((b&0x01) ? 0x0000000f : 0) |\n"
     "\t((b&0x02) ? 0x000000f0 : 0)|\n"
     "\t((b&0x04) ? 0x00000f00 : 0)|\n"
     "\t((b&0x08) ? 0x0000f000 : 0)|\n"
     "\t((b&0x10) ? 0x000f0000 : 0)|\n"
     "\t((b&0x20) ? 0x00f00000 : 0)|\n"
     "\t((b&0x40) ? 0x0f000000 : 0)|\n"
     "\t((b&0x80) ? 0xf0000000 : 0);\n"
     "\tCR = (GPR_U(5) & mask) | (CR & (~mask)); }\n",
     {5}, {}, {}, {}},
    // A bc that is instruction 3 of its block: its address is ppu->cia + 12, 4 instructions have run.
    {"bc 4,2,.+8", 3,
     "\t{ int bo2 = BITS5(4,2,2);\n\tif (!bo2)\n\t{\n\t\tCTR--;\n\t}\n"
     "\tbool ctr_ok = bo2 || ((CTR!=0)^(BITS5(4,3,3)));\n"
     "\tbool cond_ok = ctr_ok && ((BITS5(4,0,0)) || ((BITS(CR,2,2))==(BITS5(4,1,1))));\n"
     "\tif (cond_ok)\n\t{\n\t\tINST_NUM(4);\n"
     "\t\tppu->nia = (0 ? 0 : (ppu->cia + 12)) + EXTS_16(0x2<<2);\n"
     "\t\tif (0) LR = (ppu->cia + 12) + 4;\n\t\tgoto END;\n\t}\n"
     "\tif (0) LR = (ppu->cia + 12) + 4; }\n",
     {}, {}, {}, {}},
    // A branch back to the block's first instruction loops inside the block.
    {"bc 4,2,.-12", 3,
     "\t{ int bo2 = BITS5(4,2,2);\n\tif (!bo2)\n\t{\n\t\tCTR--;\n\t}\n"
     "\tbool ctr_ok = bo2 || ((CTR!=0)^(BITS5(4,3,3)));\n"
     "\tbool cond_ok = ctr_ok && ((BITS5(4,0,0)) || ((BITS(CR,2,2))==(BITS5(4,1,1))));\n"
     "\tif (cond_ok)\n\t{\n\t\tINST_NUM(4);\n"
     "\t\tppu->nia = (0 ? 0 : (ppu->cia + 12)) + EXTS_16(0x3ffd<<2);\n"
     "\t\tif (0) LR = (ppu->cia + 12) + 4;\n\t\tLOOP_BACK;\n\t\tgoto END;\n\t}\n"
     "\tif (0) LR = (ppu->cia + 12) + 4; }\n",
     {}, {}, {}, {}},
    {"dcbz 4,5", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ uint32_t addr = ((4 ? GPR_S(4) : 0) + GPR_S(5)) & 0xffffff80;\n\tCLEAR_MEM_128(addr); }\n\t}\n",
     {4, 5}, {}, {}, {}},
    // In a scope of its own: READ_MEM declares RESULT, and a goto may jump past it.
    {"lwax 3,4,5", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ READ_MEM_4((4 ? GPR_S(4) : 0) + GPR_S(5));\n\tGPR_S(3) = EXTS_32(RESULT); }\n\t}\n",
     {4, 5}, {3}, {}, {}},
    // The overflow tests never divide by 0 or the most negative value by -1.
    {"mulldo 3,4,5", 0,
     "\t{ int64_t a = GPR_S(4);\n\tint64_t b = GPR_S(5);\n\tGPR_S(3) = a * b;\n\tif (1)\n\t{\n"
     "\t\tint bit = a != 0 && ((a == -1 && b == INT64_MIN) || GPR_S(3) / a != b);\n"
     "\t\tUPDATE_OV(bit);\n\t\tUPDATE_SO;\n\t}\n\tif (0)\n\t{\n\t\tUPDATE_CR0(GPR_S(3));\n\t} }\n",
     {4, 5}, {3}, {}, {}},
    {"mullwo. 3,4,5", 0,
     "\t{ int64_t a = EXTS_32(GPR_U(4) & 0xffffffff);\n\tint64_t b = EXTS_32(GPR_U(5) & 0xffffffff);\n"
     "\tGPR_S(3) = a * b;\n\tif (1)\n\t{\n\t\tint bit = GPR_S(3) != EXTS_32(GPR_U(3) & 0xffffffff);\n"
     "\t\tUPDATE_OV(bit);\n\t\tUPDATE_SO;\n\t}\n\tif (1)\n\t{\n\t\tUPDATE_CR0(GPR_S(3));\n\t} }\n",
     {4, 5}, {3}, {}, {}},
    // OV and SO before CR0, so that CR0's SO shows this instruction's overflow.
    {"addo. 3,4,5", 0,
     "\t{ int64_t a = GPR_S(4);\n\tint64_t b = GPR_S(5);\n\tGPR_S(3) = a + b; \n"
     "\tif (1)\n\t{\n\t\tint bit = DETECT_OV(a, b, GPR_U(3));\n\t\tUPDATE_OV(bit);\n\t\tUPDATE_SO;\n\t}\n"
     "\tif (1)\n\t{\n\t\tUPDATE_CR0(GPR_S(3));\n\t} }\n",
     {4, 5}, {3}, {}, {}},
    {"subfic 3,4,10", 0,
     "\t{ uint64_t a = ~GPR_U(4);\n\tint64_t imm = EXTS_16(0xa);\n\tuint64_t sum = a + imm;\n"
     "\tGPR_U(3) = sum + 1;\n\tint bit = DETECT_CA(a, imm, sum) || GPR_U(3) == 0;\n\tUPDATE_CA(bit); }\n",
     {4}, {3}, {}, {}},
    {"divwo 3,4,5", 0,
     "\t{ int64_t dividend = EXTS_32(GPR_U(4) & 0xffffffff);\n"
     "\tint64_t divisor = EXTS_32(GPR_U(5) & 0xffffffff);\n"
     "\tif (!((dividend == EXTS_32(0x80000000) && divisor == -1) || divisor == 0))\n\t{\n"
     "\t\tGPR_S(3) = dividend / divisor;\n\t\tif (1) UPDATE_OV(0);\n\t\tif (0)\n\t\t{\n"
     "\t\t\tUPDATE_CR0(GPR_S(3));\n\t\t}\n\t} else\n\t{\n\t\tif (1)\n\t\t{\n\t\t\tUPDATE_OV(1);\n"
     "\t\t\tUPDATE_SO;\n\t\t}\n\t} }\n",
     {4, 5}, {3}, {}, {}},
    // The update forms leave the 32-bit address in rA, as the interpreter does.
    {"stwu 1,-16(1)", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ uint32_t addr = uint32_t(GPR_S(1) + EXTS_16(0xfff0));\n\tWRITE_MEM_4(addr, GPR_U(1)&0xffffffff);\n"
     "\tGPR_U(1) = addr; }\n\t}\n",
     {1}, {1}, {}, {}},
    {"lwzu 3,8(4)", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ GPR_U(4) = uint32_t(GPR_S(4) + EXTS_16(0x8));\n\tREAD_MEM_4(GPR_S(4));\n\tGPR_U(3) = RESULT; }\n\t}\n",
     {4}, {3, 4}, {}, {}},
    {"ld 3,-8(4)", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ READ_MEM_8((4 ? GPR_S(4) : 0) + EXTS_16(0x3ffe<<2));\n\tGPR_U(3) = RESULT; }\n\t}\n",
     {4}, {3}, {}, {}},
    // Floating point through the interpreter's own operations.
    {"fadds. 1,2,3", 0, "\tFPR_F(1) = FP_ADDS(FPR_F(2), FPR_F(3));\n\tif (1)\n\t{\n\t\tUPDATE_CR1;\n\t}\n", {}, {},
     {2, 3}, {1}},
    {"fmadd 1,2,3,4", 0, "\tFPR_F(1) = FP_MADD(FPR_F(2), FPR_F(3), FPR_F(4));\n\tif (0)\n\t{\n\t\tUPDATE_CR1;\n\t}\n",
     {}, {}, {2, 3, 4}, {1}},
    {"stfs 1,8(3)", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ double x = FPR_F(1);\n\tWRITE_MEM_4((3 ? GPR_S(3) : 0) + EXTS_16(0x8), FLOAT_TO_I32(x)); }\n\t}\n",
     {3}, {}, {1}, {}},
    {"lfs 1,8(3)", 0,
     "\t{ RECOMP_AT(0x10000);\n"
     "\t{ READ_MEM_4((3 ? GPR_S(3) : 0) + EXTS_16(0x8));\n\tFPR_F(1) = I32_TO_FLOAT(RESULT); }\n\t}\n",
     {3}, {}, {}, {1}},
    {"fctiw 1,2", 0, "\tFPR_I(1) = FP_CTIW(FPR_F(2), FPSCR & 3);\n\tif (0)\n\t{\n\t\tUPDATE_CR1;\n\t}\n", {}, {},
     {2}, {1}},
    {"mflr 3", 0,
     "\tswitch(256)\t{\n\t\tcase 0b0000100000: GPR_U(3) = XER; break;\n"
     "\t\tcase 0b0100000000: GPR_U(3) = LR;\tbreak;\n\t\tcase 0b0100100000: GPR_U(3) = CTR;\tbreak;\n\t}\n",
     {}, {3}, {}, {}},
    {"rldicl 3,4,8,4", 0,
     "\t{ uint32_t s = (0 << 5) | (8);\n\tuint32_t m = (((8 & 1) << 5) | (8 >> 1));\n"
     "\tGPR_U(3) = ROTL64(GPR_U(4), s) & MASK64(m, 63);\n\tif (0)\n\t{\n\t\tUPDATE_CR0(GPR_S(3));\n\t} }\n",
     {4}, {3}, {}, {}},
};

TEST(RecompPrint, WritesTheTextAndUsesOfEachInstruction)
{
    for (const PrintCase& c : g_cases) {
        EXPECT_EQ(print(c.Asm, c.InstNo), c.Text) << c.Asm;
        // The registers come from a second pass, which use_of runs at position 0 whatever the
        // case's InstNo is, so the expected sets must not depend on the position.
        Use u = use_of(c.Asm);
        EXPECT_EQ(u.GprRead, c.GprRead) << c.Asm;
        EXPECT_EQ(u.GprWritten, c.GprWritten) << c.Asm;
        EXPECT_EQ(u.FprRead, c.FprRead) << c.Asm;
        EXPECT_EQ(u.FprWritten, c.FprWritten) << c.Asm;
    }
}

// The list and the printers agree: every listed id prints, every other one is a guard.
TEST(RecompPrint, SupportsExactlyTheListedInstructions)
{
    std::set<u32> listed(ppu_recomp_supported_ids, ppu_recomp_supported_ids + RECOMP_SUPPORTED_COUNT);
    EXPECT_EQ(listed.size(), 179u);
    // Id is stored in a u8, so 0 to 255 is every value it can hold, including 0, which the printer
    // reports as invalid.
    for (u32 id = 0; id < 256; id++) {
        PpuInst inst = PpuInst();
        inst.Id = (u8)id;
        // The field holds the register number with its 5-bit halves swapped: LR is 8, so 8 << 5 =
        // 256. Left at 0 it would name none of the three registers that the mfspr text handles,
        // XER, LR and CTR.
        ppu_inst_set_u16(&inst, 256); // LR, for mfspr and mtspr
        EXPECT_EQ(ppu_recomp_supported(&inst), listed.count(id) == 1) << id;
    }
    // For mfspr the id alone does not decide: LR can be printed, 287 cannot. The other rows add
    // refusals that have no such operand and a record form that is accepted.
    struct SprCase { const char* Asm; bool Supported; } sprs[] = {
        {"mflr 3", true}, {"mtctr 4", true}, {"mfspr 3,287", false}, {"mftb 3", false}, {"sc", false},
        {"tw 4,3,4", false}, {"srawi. 3,4,4", true},
    };
    for (const SprCase& c : sprs) {
        PpuInst inst = decode(c.Asm);
        EXPECT_EQ(ppu_recomp_supported(&inst), c.Supported) << c.Asm;
    }
}

TEST(RecompPrint, GuardsEndTheProgramForWhatTheyCannotPrint)
{
    // sc differs from the guards below: ppu_recomp_supported refuses it, yet printing it writes
    // nothing and does not end the program.
    EXPECT_EQ(print("sc"), "");
    EXPECT_FATAL(print("tw 4,3,4"), "00010000: 44 - not implemented\n");
    EXPECT_FATAL(print("mfspr 3,287"), "00010000: 107 - not implemented\n");
    // Built by hand, as only the id matters here. The context and use pointers are null, so the
    // guard has to end the program without needing either.
    PpuInst simd = PpuInst();
    simd.Id = PPU_INST_SIMD;
    EXPECT_FATAL(ppu_recomp_print_inst(stdout, &simd, nullptr, nullptr, 0, 0x10000), "recomp simd");
    // A zeroed instruction has Id 0, the invalid one. The message shows the address passed to the
    // printer, here 0x10004.
    PpuInst invalid = PpuInst();
    EXPECT_FATAL(ppu_recomp_print_inst(stdout, &invalid, nullptr, nullptr, 0, 0x10004), "00010004: invalid instruction\n");
}

TEST(RecompPrint, FunctionModeBranchesJumpToLabels)
{
    PpuInst bc = decode("bc 4,2,.+8");
    FILE* out = fopen("recomp_label.txt", "wb");
    ppu_recomp_print_bc_label(out, &bc, nullptr, nullptr, 3, 0x10100);
    fclose(out);
    std::string text = test_read_file("recomp_label.txt");
    // The label is the branch's address plus its offset, 0x10100 + 8. The count is printed as
    // given, 3, where the block printer adds one to its position, so a caller here passes a number
    // that already includes the branch.
    EXPECT_NE(text.find("\tif (cond_ok)\n\t{\n\t\tINST_NUM_2(3);\n\t\tgoto LABEL_00010108;\n\t} }\n"), std::string::npos)
        << text;
    // bcl also sets LR, but the taken path checked above goes from the count straight to the goto
    // with no store to LR, so the label printer ends the program for this form.
    PpuInst bcl = decode("bcl 12,0,.+16");
    EXPECT_FATAL(ppu_recomp_print_bc_label(stdout, &bcl, nullptr, nullptr, 1, 0x10100), "LK\n");
}

} // namespace
