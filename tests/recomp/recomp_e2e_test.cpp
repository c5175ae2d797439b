// End to end: kit programs run in the interpreter with tracking (ppu_recompiler
// = 1) write their block sources at shutdown, or write them straight after
// loading (= 2, the emulator itself); scripts/build-recomp.sh builds each into
// a library between the two halves of this test; then each program runs again
// with that library loaded and must print the same TTY text after the same
// number of instructions as its interpreted run.
#include <direct.h>
#include <string>
#include "ppu/ppu_recompiler.h"
#include "recomp/kit_run.h"
#include "test_util.h"

namespace {

std::string dir_of(const char* name) { return std::string("recomp_") + name; }

void record(const std::string& dir, const KitRun& run)
{
    test_write_file(dir + "\\interpreted_tty.txt", run.Tty);
    test_write_file(dir + "\\interpreted_count.txt", std::to_string(run.Instructions));
}

// Mode 1: the interpreted run is the reference; its sources cover what it reached.
class RecompRecordTracked : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RecompRecordTracked, WritesTheReachedBlocksAtShutdown)
{
    std::string dir = test_dir(dir_of(GetParam()));
    KitRun run = run_kit(dir, GetParam(), "ppu_recompiler = 1\n");
    ASSERT_NE(run.Tty, "");
    EXPECT_EQ(run.Entries, 0u);
    record(dir, run);
    std::string table = test_read_file(dir + "\\recomp\\recomp_tbl.cpp");
    EXPECT_NE(table.find("RECOMP_BODY();"), std::string::npos);
    EXPECT_NE(table.find("\t{ NAME("), std::string::npos) << "blocks were written";
    EXPECT_NE(test_read_file(dir + "\\recomp\\build.bat"), "");
}

// The floating-point program covers NaNs, rounding modes and conversions; the
// others integer edge cases and every kind of load and store.
INSTANTIATE_TEST_SUITE_P(Kit, RecompRecordTracked, ::testing::Values("intops", "floatops", "memory"));

// Mode 2: the emulator writes every block between the first and the last
// function and ends at once with status 0.
TEST(RecompRecordAll, WritesEveryBlockAndEndsWithStatusZero)
{
    std::string dir = test_dir(dir_of("hello_all"));
    _mkdir((dir + "\\root").c_str());
    test_write_file(dir + "\\tessim.ini",
                    "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\hello.elf\nppu_recompiler = 2\n");
    ProcessResult r = test_run_program("tessaly.exe", dir);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "Load: ..\\..\\guest\\hello.elf\n");
    EXPECT_NE(test_read_file(dir + "\\recomp\\recomp_tbl.cpp").find("\t{ NAME("), std::string::npos);
    // The reference: the same program interpreted, untracked.
    std::string reference = test_dir(dir_of("hello_reference"));
    record(dir, run_kit(reference, "hello", ""));
}

class RecompReplay : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RecompReplay, PrintsTheSameAfterTheSameInstructionCount)
{
    std::string dir = dir_of(GetParam());
    std::string tty = test_read_file(dir + "\\interpreted_tty.txt");
    std::string count = test_read_file(dir + "\\interpreted_count.txt");
    ASSERT_NE(count, "") << "the recording half has not run";
    KitRun run = run_kit(dir, std::string(GetParam()) == "hello_all" ? "hello" : GetParam(),
                         "dll = recomp\\recomp.dll\n");
    EXPECT_GT(run.Entries, 0u) << "the library's entries were patched in";
    EXPECT_EQ(run.Tty, tty);
    EXPECT_EQ(std::to_string(run.Instructions), count);
}

INSTANTIATE_TEST_SUITE_P(Kit, RecompReplay, ::testing::Values("intops", "floatops", "memory", "hello_all"));

} // namespace
