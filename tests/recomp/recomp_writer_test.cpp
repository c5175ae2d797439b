// The block writer over small hand-made code ranges: which marked addresses
// become blocks, their names and register lists, the table, the file split and
// the build script.
#include <direct.h>
#include <algorithm>
#include <string>
#include "cfg.h"
#include "memory.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_fixture.h"
#include "ppu/ppu_recomp_blocks.h"
#include "ppu/ppu_recompiler.h"
#include "test_util.h"

namespace {

// SC is the filler word around the test code, BLR and BL the two branches the block rules treat
// differently. CODE_SIZE leaves room for 0x4000 instructions.
enum : u32
{
    CODE = 0x10000,
    CODE_SIZE = 0x10000,
    SC = 0x44000002,
    BLR = 0x4E800020,
    BL = 0x48000101, // bl .+0x100
};

using ppu_asm::addi;

// Stores a word in guest byte order, highest byte first, whatever the host's order: SC becomes the
// bytes 44 00 00 02. It writes through the host base pointer, so mem_init must have run.
void set_word(u32 a, u32 v)
{
    u8* p = mem_get_base() + a;
    p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v;
}

class RecompWriter : public ::testing::Test
{
protected:
    std::string Dir;

    void SetUp() override
    {
        Dir = test_dir("recomp_writer");
        test_write_file(Dir + "\\tessim.ini", "[tessim]\nfs_root = r\nelf = e\nppu_recompiler = 1\n");
        cfg_load((Dir + "\\tessim.ini").c_str());
        mem_init();
        ppu_decode_init();
        ppu_exec_set_mem_base();
        mem_set_attr(CODE, CODE_SIZE, MEM_ATTR_READ | MEM_ATTR_EXEC);
        // The filler ends every run a test lays down: eight words at 0x10200 are followed by SC at
        // 0x10220, so their block ends at 0x1021c. It must be in place before a test writes its
        // own words.
        for (u32 a = CODE; a < CODE + CODE_SIZE; a += 4)
            set_word(a, SC);
        ppu_recomp_init();
        ppu_recomp_set_code_range(CODE, CODE_SIZE, 0, 0);
    }

    void TearDown() override
    {
        // Shuts down in the reverse order of SetUp, the recompiler before the memory its code
        // range lies in.
        ppu_recomp_shutdown();
        mem_shutdown();
    }

    // n instructions that write r3 from r(3 + k) at a.
    void Run(u32 a, u32 n)
    {
        // Word k is addi r3, r4, k, encoded as 0x38640000 + k. The differing immediates let a test
        // tell the first instruction of a run from the last.
        for (u32 k = 0; k < n; k++)
            set_word(a + 4 * k, addi(3, 4, (i32)k));
    }

    // The writer puts its output in recomp under the current directory, so the build runs from Dir
    // and the old directory is restored afterwards. The ASSERT macros need a void function and
    // leave only Build when they fail, not the calling test.
    void Build()
    {
        char previous[1024];
        ASSERT_TRUE(_getcwd(previous, sizeof(previous)));
        ASSERT_EQ(_chdir(Dir.c_str()), 0);
        ppu_recomp_build_blocks();
        _chdir(previous);
    }

    // The sources are text files: CR LF on this host.
    std::string File(const char* name)
    {
        std::string text = test_read_file(Dir + "\\recomp\\" + name);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
};

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Steps on by one character after a match, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(RecompWriter, StartsABlockAtEveryMarkedRunOfFourOrMore)
{
    Run(0x10200, 8);  // marked at its start and two words in: two blocks, one end
    Run(0x10400, 3);  // too short
    // The mark is on the call itself, yet the block expected below begins at 0x10604.
    set_word(0x10600, BL); // a call: the word after it starts a block
    Run(0x10604, 4);
    set_word(0x10800, BLR); // after a return may come data: no block
    Run(0x10804, 4);
    for (u32 a : {0x10200u, 0x10208u, 0x10400u, 0x10600u, 0x10800u})
        ppu_recomp_mark_branch_target(a);
    Build();

    std::string source = File("recomp_0.cpp");
    // 41 is the length of the expected opening, the blank line before the first block included.
    EXPECT_EQ(source.substr(0, 41), "#include \"recomp.h\"\n\nRECOMP_HEADER_2();\n\n");
    EXPECT_NE(source.find("RECOMP(00010200_0001021c)\n{\n"
                          "\tDECL_GPR_READ(3);\n\tDECL_GPR_READ(4);\n\n\tSTART:;\n"
                          "\tGPR_S(3) = (4 ? GPR_S(4) : 0) + EXTS_16(0x0);\n"),
              std::string::npos)
        << "r3 is only written and still declared";
    // r4 is only read, so only r3 is written back at END. INST_NUM(8) matches the eight
    // instructions of the run.
    EXPECT_NE(source.find("\tGPR_S(3) = (4 ? GPR_S(4) : 0) + EXTS_16(0x7);\n\n\tINST_NUM(8);\n\n\n\tEND:;\n"
                          "\tGPR_WRITE(3);\n}\n"),
              std::string::npos);
    EXPECT_NE(source.find("RECOMP(00010208_0001021c)"), std::string::npos);
    EXPECT_NE(source.find("RECOMP(00010604_00010610)"), std::string::npos);
    // With the three names found above, a count of three proves that 0x10400, 0x10600 and 0x10804
    // started no block.
    EXPECT_EQ(count_of(source, "\nRECOMP("), 3u);

    std::string table = File("recomp_tbl.cpp");
    // Both first and last are inclusive, and words is the index of a range's first word in
    // recomp_code_words: the merged range holds (0x1021c - 0x10200) / 4 + 1 = 8 words, so the next
    // one starts at 8.
    EXPECT_EQ(table, "#include \"recomp.h\"\n\nRECOMP_HEADER();\n"
                     "RECOMP(00010200_0001021c);\nRECOMP(00010208_0001021c);\nRECOMP(00010604_00010610);\n"
                     "\nstatic struct {recomp_func_t f; uint32_t addr;} recomp_functions[] = {\n"
                     "\t{ NAME(00010200_0001021c), 0x00010200 },\n"
                     "\t{ NAME(00010208_0001021c), 0x00010208 },\n"
                     "\t{ NAME(00010604_00010610), 0x00010604 },\n"
                     "};\n\n#define recomp_functions_num 3\n"
                     // The code the blocks were built from, the overlapping two merged.
                     "\nstatic const struct {uint32_t first; uint32_t last; uint32_t words;} recomp_code_ranges[] = {\n"
                     "\t{ 0x00010200, 0x0001021c, 0 },\n"
                     "\t{ 0x00010604, 0x00010610, 8 },\n"
                     "};\n\n#define recomp_code_ranges_num 2\n"
                     "\nstatic const uint32_t recomp_code_words[] = {\n"
                     "\t0x38640000, 0x38640001, 0x38640002, 0x38640003, "
                     "0x38640004, 0x38640005, 0x38640006, 0x38640007,\n"
                     "\t0x38640000, 0x38640001, 0x38640002, 0x38640003,\n"
                     "};\n\nRECOMP_BODY();\n");
    EXPECT_EQ(File("build.bat"), "gcc -c -O3 -o recomp_0.o recomp_0.cpp\n"
                                 "gcc -c -O3 -o recomp_tbl.o recomp_tbl.cpp\n"
                                 "gcc -shared -O3 -o recomp.dll recomp_tbl.o recomp_0.o \n");
}

TEST_F(RecompWriter, WithoutMarksWritesAnEmptyProgram)
{
    Build();
    EXPECT_EQ(File("recomp_0.cpp"), "#include \"recomp.h\"\n\nRECOMP_HEADER_2();\n");
    EXPECT_NE(File("recomp_tbl.cpp").find("recomp_functions[] = {\n};\n\n#define recomp_functions_num 0\n"),
              std::string::npos);
    // One line each to compile the source, compile the table and link.
    EXPECT_EQ(count_of(File("build.bat"), "\n"), 3u);
}

TEST_F(RecompWriter, TheBlockThatPassesTheSplitStaysInItsFile)
{
    // One block as long as the split itself, starting at CODE so that it fits the code range.
    Run(CODE, RECOMP_FILE_SPLIT);
    ppu_recomp_mark_branch_target(CODE);
    Build();
    EXPECT_NE(File("recomp_0.cpp").find("INST_NUM(15000);"), std::string::npos);
    // The next file is opened once the split is reached, so it exists with its header alone and
    // still takes part in the build.
    EXPECT_EQ(File("recomp_1.cpp"), "#include \"recomp.h\"\n\nRECOMP_HEADER_2();\n");
    EXPECT_EQ(File("build.bat"), "gcc -c -O3 -o recomp_0.o recomp_0.cpp\n"
                                 "gcc -c -O3 -o recomp_1.o recomp_1.cpp\n"
                                 "gcc -c -O3 -o recomp_tbl.o recomp_tbl.cpp\n"
                                 "gcc -shared -O3 -o recomp.dll recomp_tbl.o recomp_0.o recomp_1.o \n");
}

TEST_F(RecompWriter, EndsWithAMessageWhenItCannotWrite)
{
    // A plain file takes the name recomp, so no directory of that name can be made or entered.
    test_write_file(Dir + "\\recomp", "a file where the directory should be");
    EXPECT_FATAL(Build(), "recompiler: can't enter the directory recomp\n");
}

} // namespace
