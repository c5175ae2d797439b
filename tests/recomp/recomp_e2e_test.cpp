// End to end: kit programs run in the interpreter with tracking (ppu_recompiler
// = 1) write their block sources at shutdown, or write them straight after
// loading (= 2, the emulator itself); scripts/build-recomp.sh builds each into
// a library between the two halves of this test; then each program runs again
// with that library loaded and must print the same TTY text after the same
// number of instructions as its interpreted run.
#include <windows.h>
#include <direct.h>
#include <string>
#include "ppu/ppu_recompiler.h"
#include "host/thread.h"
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

// The program of a test directory: its name up to a mode suffix.
std::string program_of(const std::string& dir)
{
    size_t at = dir.find("_all");
    if (at == std::string::npos)
        at = dir.find("_functions");
    return dir.substr(0, at);
}

// Modes 2 and 3: the emulator writes all blocks between the first and the last
// function, or all functions, and ends at once with status 0.
class RecompRecordAll : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RecompRecordAll, WritesItsSourcesAndEndsWithStatusZero)
{
    std::string name = GetParam(), program = program_of(name);
    bool functions = name.find("_functions") != std::string::npos;
    std::string dir = test_dir(dir_of(GetParam()));
    _mkdir((dir + "\\root").c_str());
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" + program +
                                               ".elf\nppu_recompiler = " + (functions ? "3" : "2") + "\n");
    ProcessResult r = test_run_program("tessaly.exe", dir);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "Load: ..\\..\\guest\\" + program + ".elf\n");
    EXPECT_NE(test_read_file(dir + "\\recomp\\recomp_tbl.cpp").find("\t{ NAME("), std::string::npos);
    if (functions) {
        EXPECT_NE(test_read_file(dir + "\\recomp\\recomp_tbl.h").find("RECOMP_2("), std::string::npos);
    }
    if (program == "spin")
        return; // never ends: run in its window by the replay
    // The reference: the same program interpreted, untracked.
    std::string reference = test_dir(dir_of(GetParam()) + "_reference");
    record(dir, run_kit(reference, program, ""));
}

INSTANTIATE_TEST_SUITE_P(Kit, RecompRecordAll,
                         ::testing::Values("hello_all", "intops_functions", "floatops_functions", "spin_functions"));

class RecompReplay : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RecompReplay, PrintsTheSameAfterTheSameInstructionCount)
{
    std::string dir = dir_of(GetParam());
    std::string tty = test_read_file(dir + "\\interpreted_tty.txt");
    std::string count = test_read_file(dir + "\\interpreted_count.txt");
    ASSERT_NE(count, "") << "the recording half has not run";
    KitRun run = run_kit(dir, program_of(GetParam()), "dll = recomp\\recomp.dll\n");
    EXPECT_GT(run.Entries, 0u) << "the library's entries were patched in";
    EXPECT_EQ(run.Tty, tty);
    EXPECT_EQ(std::to_string(run.Instructions), count);
}

INSTANTIATE_TEST_SUITE_P(Kit, RecompReplay,
                         ::testing::Values("intops", "floatops", "memory", "hello_all", "intops_functions",
                                           "floatops_functions"));

// A guest loop compiled whole still ends when the window is closed.
TEST(RecompReplayStop, ClosingTheWindowStopsALoopCompiledWhole)
{
    std::string dir = dir_of("spin_functions");
    ASSERT_NE(test_read_file(dir + "\\recomp\\recomp.dll"), "") << "the recording and build have not run";
    // The TTY to the console, which shows it when the process ends.
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\spin.elf\n"
                                           "dll = recomp\\recomp.dll\nprintf = 1\n");
    Timer closed;
    WindowedRun run;
    run.AtWindow = [&](HWND__*) {
        // The lite window starts the guest at once; give it time to reach its loop.
        thread_sleep(1000);
        closed.Restart();
    };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    double ms = closed.ElapsedMs();
    EXPECT_NE(r.Output.find("spinning\n"), std::string::npos) << r.Output;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // A loop that ignored the stop would keep the process until the harness
    // kills it after 30 s (status 99); the bound leaves room for a loaded
    // machine, where the spinning thread and the software-drawn frames compete
    // for the processor until the stop takes effect.
    EXPECT_LT(ms, 25000) << "from closing the window to the end of the process";
    EXPECT_NE(r.Output.find("recompiled library: "), std::string::npos) << r.Output;
}

} // namespace
