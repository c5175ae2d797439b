// Function-mode analysis and writer over small hand-assembled programs: the
// functions found, their calls, import stubs and states, where a path ends,
// and the text of what cannot run compiled.
#include <direct.h>
#include <algorithm>
#include <string>
#include <vector>
#include "cfg.h"
#include "memory.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_fixture.h"
#include "ppu/ppu_recomp_functions.h"
#include "ppu/ppu_recompiler.h"
#include "test_util.h"

namespace {

using namespace ppu_asm;

enum : u32
{
    CODE = 0x10000,
    CODE_SIZE = 0x1000,
    DATA = 0x11000, // readable, not code
    SYNC = 0x7C0004AC,
    TW = 0x7C842008,       // tw: not translated
    STD_R2 = 0xF8410028,   // std r2,40(r1)
};

inline u32 bl(i32 offset) { return b(offset, 0, 1); }
// The mask keeps a negative displacement out of the register fields: -0x7F00 becomes 0x8100.
inline u32 lwz(u32 rt, u32 ra, i32 d) { return (32u << 26) | (rt << 21) | (ra << 16) | ((u32)d & 0xFFFF); }
inline u32 oris(u32 ra, u32 rs, u32 ui) { return (25u << 26) | (rs << 21) | (ra << 16) | ui; }
// mtspr holds the two 5-bit halves of the register number swapped: CTR is 9, so the field is 9 <<
// 5 = 0x120.
inline u32 mtctr(u32 rs) { return (31u << 26) | (rs << 21) | (0x120u << 11) | (467u << 1); }

// Guest words are big-endian, so the bytes are stored one at a time, highest first, whatever the
// host's order.
void set_word(u32 a, u32 v)
{
    u8* p = mem_get_base() + a;
    p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v;
}

// A test places words with Code, lists entry points with Describe and then runs Analyse; Function
// and Text look only at the Program that Analyse filled.
class RecompFunctions : public ::testing::Test
{
protected:
    std::string Dir;
    std::vector<u8> Descriptors;
    RecompProgram Program = {};

    // The ini is written and loaded first, so that its recompiler setting is in force when the
    // recompiler is initialised and given its range.
    void SetUp() override
    {
        Dir = test_dir("recomp_functions");
        test_write_file(Dir + "\\tessim.ini", "[tessim]\nfs_root = r\nelf = e\nppu_recompiler = 3\n");
        cfg_load((Dir + "\\tessim.ini").c_str());
        mem_init();
        ppu_decode_init();
        ppu_exec_set_mem_base();
        mem_set_attr(CODE, CODE_SIZE, MEM_ATTR_READ | MEM_ATTR_EXEC);
        mem_set_attr(DATA, 0x1000, MEM_ATTR_READ);
        ppu_recomp_init();
        ppu_recomp_set_code_range(CODE, CODE_SIZE, 0, 0);
    }

    void TearDown() override
    {
        ppu_recomp_shutdown();
        mem_shutdown();
    }

    void Code(u32 a, std::initializer_list<u32> words)
    {
        for (u32 w : words) {
            set_word(a, w);
            a += 4;
        }
    }

    // Each entry becomes 8 bytes, the address and then a fixed second word, both big-endian:
    // 0x10000 gives 00 01 00 00 00 01 23 45. Analyse divides by that 8 to get the number of
    // descriptors.
    void Describe(std::initializer_list<u32> entries)
    {
        for (u32 e : entries)
            for (u32 v : {e, 0x12345u})
                for (int s = 24; s >= 0; s -= 8)
                    Descriptors.push_back((u8)(v >> s));
    }

    void Analyse()
    {
        ppu_recomp_analyse_program(&Program, Descriptors.data(), (u32)Descriptors.size() / 8);
    }

    // Returns a pointer into Program, or null when no function starts exactly at the address. Text
    // passes the result on unchecked, so its start must be a function already found.
    const RecompFunction* Function(u32 start)
    {
        for (u32 k = 0; k < Program.count; k++)
            if (Program.functions[k].start == start)
                return &Program.functions[k];
        return nullptr;
    }

    // The function's text as the writer prints it.
    std::string Text(u32 start)
    {
        std::string path = Dir + "\\function.txt";
        FILE* out = fopen(path.c_str(), "wb");
        ppu_recomp_write_function(out, &Program, const_cast<RecompFunction*>(Function(start)));
        fclose(out);
        return test_read_file(path);
    }
};

TEST_F(RecompFunctions, FindsFunctionsThroughDescriptorsAndCalls)
{
    // f calls g (straight code) and h (an indirect branch: not analysable);
    // the highest descriptor, k, is reached only because f calls it.
    const u32 f = CODE, g = CODE + 0x100, h = CODE + 0x200, k = CODE + 0x300;
    // A call's offset counts from the call itself: 0x04 + 0xFC = 0x100 is g, 0x0C + 0x1F4 = 0x200
    // is h, 0x14 + 0x2EC = 0x300 is k.
    Code(f, {li(3, 1), bl(0xFC), li(4, 2), bl(0x1F4), li(5, 3), bl(0x2EC), blr()});
    Code(g, {addi(3, 3, 1), blr()});
    Code(h, {bcctr(20, 0)});
    Code(k, {li(6, 4), blr()});
    Describe({f, f, g, h, k});
    Analyse();

    // f itself can be analysed, so its failed is 0, but it is not compiled whole because its
    // callee h failed. The call to h still counts among its three.
    struct Expect { u32 Start; u8 Failed; u32 State; u32 Calls; } expected[] = {
        {f, 0, RECOMP_STATE_NOT_COMPILED, 3},
        {g, 0, RECOMP_STATE_COMPILED, 0},
        {h, 1, RECOMP_STATE_NOT_COMPILED, 0},
        {k, 0, RECOMP_STATE_COMPILED, 0},
    };
    ASSERT_EQ(Program.count, 4u) << "f once, and k through the call";
    for (const Expect& e : expected) {
        const RecompFunction* fn = Function(e.Start);
        ASSERT_NE(fn, nullptr) << std::hex << e.Start;
        EXPECT_EQ(fn->failed, e.Failed) << std::hex << e.Start;
        EXPECT_EQ(fn->state, e.State) << std::hex << e.Start;
        EXPECT_EQ(fn->call_count, e.Calls) << std::hex << e.Start;
    }
    EXPECT_EQ(Program.functions[3].start, k) << "appended after the seeds";

    std::string text = Text(f);
    // LR is the address after the call at 0x10004, and the last part of the callee's name is the
    // address of its last instruction, g + 4.
    EXPECT_NE(text.find("\n\tINST_NUM_2(1);\n\n\tLR = 0x10008;\n\n\tCALL(00010100_00010100_00010104);\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("\n\tEXTERNAL_INST(0x1000c);\n"), std::string::npos) << "the failed callee runs interpreted";
    EXPECT_NE(text.find("\tstatic const void *jump_tbl[] = {&&ENTRY_0, &&ENTRY_1, &&ENTRY_2, &&ENTRY_3, };\n"),
              std::string::npos) << text;
}

TEST_F(RecompFunctions, HandsWhatItCannotPrintToTheInterpreter)
{
    // Two instructions in a row that only the interpreter runs, then a loop
    // back to the start and a conditional return.
    Code(CODE, {li(3, 0), TW, TW, addi(3, 3, 1), cmpwi(0, 3, 10), bc(4, 0, -8), bclr(12, 2), blr()});
    // The highest descriptor does not become a function by itself, so a spare one is placed above
    // CODE to have CODE analysed.
    Code(CODE + 0x100, {blr()});
    Describe({CODE, CODE + 0x100});
    Analyse();
    const RecompFunction* fn = Function(CODE);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->state, RECOMP_STATE_NOT_COMPILED);
    // Entry 0 is the start and entry 1 is 0x1000c, where compiled code goes on after both tw
    // words. Two in a row make one stretch for the interpreter, so 0x10008 gets no entry. The bc
    // at 0x10014 jumps back 8 bytes to that same 0x1000c.
    EXPECT_EQ(fn->entry_count, 2u);
    std::string text = Text(CODE);
    // r3 is kept in a local copy, so it has to be written back before the interpreter takes over.
    // The counts restart at entry 1: addi, cmpwi and bc make 3, and the conditional return after
    // them makes 4.
    const char* parts[] = {
        "\tGPR_WRITE(3);\n\n\tINST_NUM_2(1);\n\n\tEXTERNAL_INST(0x10004);\n",
        "\n\tSKIP_INST(0x10008);\n",
        "\nENTRY_1:\n\n\nLABEL_0001000c:\n\n",
        // The jump backwards polls the stop byte first.
        "\t\tINST_NUM_2(3);\n\t\tif (RECOMP_STOP_ASKED())\n\t\t{\n\t\t\tGPR_WRITE(3);\n\t\t\tEXTERNAL_INST(0x1000c);\n"
        "\t\t}\n\t\tgoto LABEL_0001000c;\n",
        // The conditional return stores r3 only on its way out.
        "\tif (cond_ok)\n\t{\n\t\tGPR_WRITE(3);\n\t\tINST_NUM_2(4);\n\t\tRETURN;\n\t} }\n",
    };
    for (const char* part : parts)
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n----\n" << text;
}

TEST_F(RecompFunctions, CountsTheRunBeforeFallingIntoALabel)
{
    // A conditional return that is not taken falls into the loop's label.
    Code(CODE, {li(3, 0), bclr(12, 2), addi(3, 3, 1), b(-4)});
    Code(CODE + 0x100, {blr()});
    Describe({CODE, CODE + 0x100});
    Analyse();
    std::string text = Text(CODE);
    // li and the return not taken are the 2 instructions counted. The count stands above the label
    // because b(-4) at 0x1000c jumps to 0x10008; below the label these two would be added again on
    // every pass.
    EXPECT_NE(text.find("\t\tRETURN;\n\t} }\n\n\tINST_NUM_2(2);\n\nLABEL_00010008:\n"), std::string::npos) << text;
}

TEST_F(RecompFunctions, RecognisesImportStubs)
{
    const u32 stub = CODE + 0x40;
    Code(CODE, {bl(0x40), blr()});
    // li and oris build 0x10000, and the load at -0x7F00 from there reads the slot at 0x8100. The
    // stub then saves r2, loads a code address and a new r2, and ends in the kind of indirect
    // branch that makes an ordinary function fail.
    Code(stub, {li(12, 0), oris(12, 12, 1), lwz(12, 12, -0x7F00), STD_R2, lwz(0, 12, 0), lwz(2, 12, 4), mtctr(0),
                bcctr(20, 0)});
    Code(CODE + 0x100, {blr()});
    Describe({CODE, CODE + 0x100});
    Analyse();
    const RecompFunction* fn = Function(stub);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->import_stub, 1);
    EXPECT_EQ(fn->failed, 0);
    EXPECT_EQ(fn->slot, 0x10000u - 0x7F00u);
    EXPECT_EQ(fn->r2_offset, 40u);
    EXPECT_EQ(Function(CODE)->state, RECOMP_STATE_COMPILED) << "a stub is called compiled";
    // The whole stub becomes one PRX_CALL with the slot and the r2 offset: 0x28 is the 40 of std
    // r2,40(r1).
    EXPECT_EQ(Text(stub), "\nRECOMP_2(00010040_00010040_0001005c)\n{\n\tINST_NUM_2(9);\n\tPRX_CALL(0x8100, 0x28);\n}\n");
}

TEST_F(RecompFunctions, PathsEndAtDataAndOutsideTheCode)
{
    // A call that does not return is followed by a word of zeros; a jump leaves
    // the code range; a descriptor names data.
    Code(CODE, {bl(0x100), 0, li(3, 1), b(0x2000), blr()});
    Code(CODE + 0x100, {blr()});
    Describe({CODE, DATA, 0x12000});
    Analyse();
    const RecompFunction* fn = Function(CODE);
    ASSERT_NE(fn, nullptr);
    std::vector<u32> walked;
    for (u32 i = 0; i < fn->count; i++)
        walked.push_back(fn->inst[i].addr);
    EXPECT_EQ(walked, (std::vector<u32>{CODE, CODE + 4})) << "the zero word ends the path";
    // The zero word stays in the function as an instruction for the interpreter, which is what
    // meets it should the call return.
    EXPECT_TRUE(fn->inst[1].external);
    // Nothing to enter in a function of data: it is not compiled whole.
    const RecompFunction* data = Function(DATA);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->failed, 1);
    EXPECT_EQ(data->state, RECOMP_STATE_NOT_COMPILED);
}

TEST_F(RecompFunctions, WritesTheTableOfEveryEntry)
{
    Code(CODE, {li(3, 0), TW, addi(3, 3, 1), blr()});
    Code(CODE + 0x100, {blr()});
    Describe({CODE, CODE + 0x100});
    Analyse();
    char previous[1024];
    ASSERT_TRUE(_getcwd(previous, sizeof(previous)));
    // The writer puts its files in recomp under the current directory, so the test moves to its
    // own directory for the call and goes back before it reads them.
    ASSERT_EQ(_chdir(Dir.c_str()), 0);
    ppu_recomp_write_functions(&Program);
    _chdir(previous);
    std::string table = test_read_file(Dir + "\\recomp\\recomp_tbl.cpp");
    table.erase(std::remove(table.begin(), table.end(), '\r'), table.end());
    // The tw at 0x10004 splits the function, so entry 1 is 0x10008, the instruction after it. The
    // range includes its last address: 0x10000 to 0x1000c is 4 words. The function at 0x10100 is
    // absent, being the highest descriptor and called by nothing.
    EXPECT_EQ(table, "#include \"recomp.h\"\n#include \"recomp_tbl.h\"\n\nRECOMP_HEADER();\n"
                     "\nstatic struct {recomp_func_2_t f; uint32_t entry; uint32_t addr;} recomp_functions[] = {\n"
                     "\t{ NAME(00010000_00010000_0001000c), 0, 0x00010000 },\n"
                     "\t{ NAME(00010000_00010000_0001000c), 1, 0x00010008 },\n"
                     "};\n\n#define recomp_functions_num 2\n"
                     // Every instruction of the function, the one handed to the interpreter too.
                     "\nstatic const struct {uint32_t first; uint32_t last; uint32_t words;} recomp_code_ranges[] = {\n"
                     "\t{ 0x00010000, 0x0001000c, 0 },\n"
                     "};\n\n#define recomp_code_ranges_num 1\n"
                     "\nstatic const uint32_t recomp_code_words[] = {\n"
                     "\t0x38600000, 0x7c842008, 0x38630001, 0x4e800020,\n"
                     "};\n\nRECOMP_BODY_2();\n");
    std::string header = test_read_file(Dir + "\\recomp\\recomp_tbl.h");
    header.erase(std::remove(header.begin(), header.end(), '\r'), header.end());
    EXPECT_EQ(header, "RECOMP_2(00010000_00010000_0001000c);\n");
}

} // namespace
