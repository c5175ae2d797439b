// End to end: kit programs run in the interpreter with tracking (ppu_recompiler
// = 1) write their block sources at shutdown, or write them straight after
// loading (= 2, the emulator itself); scripts/build-recomp.sh builds each into
// a library between the two halves of this test; then each program runs again
// with that library loaded and must print the same TTY text after the same
// number of instructions as its interpreted run.
#include <windows.h>
#include <direct.h>
#include <regex>
#include <string>
#include <vector>
#include "ppu/ppu_decode.h"
#include "ppu/ppu_recomp_print.h"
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
// others integer edge cases and every kind of load and store; handoff the
// registers compiled code keeps to itself, across each way it hands over.
INSTANTIATE_TEST_SUITE_P(Kit, RecompRecordTracked,
                         ::testing::Values("intops", "floatops", "memory", "printable", "handoff"));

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
    std::string what = functions ? "functions" : "blocks";
    EXPECT_NE(r.Output.find("Load: ..\\..\\guest\\" + program + ".elf\nrecompiler: wrote "), std::string::npos)
        << r.Output;
    EXPECT_NE(r.Output.find(" " + what + " in "), std::string::npos) << r.Output;
    // The hint names the directory by its host path, which the build script
    // takes from wherever it is run.
    std::smatch hint;
    ASSERT_TRUE(std::regex_search(r.Output, hint,
                                  std::regex(" source files into the directory (\\S+); build them from the top of "
                                             "the clone with: bash scripts/build-recomp.sh (\\S+)\n")))
        << r.Output;
    EXPECT_EQ(hint[1], hint[2]);
    std::string hinted = hint[2];
    EXPECT_EQ(hinted[0], '/') << hinted;
    EXPECT_EQ(hinted.find('\\'), std::string::npos) << hinted;
    std::string script = test_read_file(dir + "\\recomp\\build.bat");
    EXPECT_NE(script, "");
    EXPECT_EQ(test_read_file(hinted + "/build.bat"), script) << hinted << " is the directory written";
    EXPECT_NE(test_read_file(dir + "\\recomp\\recomp_tbl.cpp").find("\t{ NAME("), std::string::npos);
    if (functions) {
        EXPECT_NE(test_read_file(dir + "\\recomp\\recomp_tbl.h").find("RECOMP_2("), std::string::npos);
    }
    if (program == "spin" || program == "store_fault")
        return; // never ends, or ends on its fault: run as a process of its own by the replay
    // The reference: the same program interpreted, untracked.
    std::string reference = test_dir(dir_of(GetParam()) + "_reference");
    record(dir, run_kit(reference, program, ""));
}

INSTANTIATE_TEST_SUITE_P(Kit, RecompRecordAll,
                         ::testing::Values("hello_all", "intops_functions", "floatops_functions", "spin_functions",
                                           "printable_all", "printable_functions", "handoff_all",
                                           "handoff_functions", "store_fault_all", "store_fault_functions"));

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
                                           "floatops_functions", "printable", "printable_all",
                                           "printable_functions", "handoff", "handoff_all", "handoff_functions"));

// A kit program's code: its loadable segments as in its file.
struct KitImage
{
    std::string File;
    struct Segment
    {
        u32 Address, Size, Offset;
    };
    std::vector<Segment> Segments;

    explicit KitImage(const std::string& path) : File(test_read_file(path))
    {
        u64 phoff = Be(0x20, 8);
        u32 count = (u32)Be(0x38, 2), size = (u32)Be(0x36, 2);
        for (u32 k = 0; k < count; k++) {
            u32 at = (u32)phoff + k * size;
            if (Be(at, 4) == 1) // loadable
                Segments.push_back({(u32)Be(at + 16, 8), (u32)Be(at + 32, 8), (u32)Be(at + 8, 8)});
        }
    }

    u64 Be(u32 at, u32 n) const
    {
        u64 v = 0;
        for (u32 k = 0; k < n && at + k < File.size(); k++)
            v = v << 8 | (u8)File[at + k];
        return v;
    }

    // The file offset of a guest address of a segment's file part.
    u32 OffsetOf(u32 address) const
    {
        for (const Segment& s : Segments)
            if (address >= s.Address && address - s.Address < s.Size)
                return s.Offset + (address - s.Address);
        ADD_FAILURE() << std::hex << address << " is in no segment";
        return 0;
    }

    u32 Word(u32 address) const { return (u32)Be(OffsetOf(address), 4); }
};

// The first and last instruction of every compiled block (NAME(start_end)) or
// function (NAME(start_first_last)) of a recorded library's table.
std::vector<std::pair<u32, u32>> compiled_ranges(const std::string& dir)
{
    std::vector<std::pair<u32, u32>> ranges;
    std::string table = test_read_file(dir + "\\recomp\\recomp_tbl.cpp");
    for (size_t at = table.find("\t{ NAME("); at != std::string::npos; at = table.find("\t{ NAME(", at + 1)) {
        unsigned a = 0, b = 0, c = 0;
        int n = sscanf(table.c_str() + at, "\t{ NAME(%x_%x_%x)", &a, &b, &c);
        if (n == 2)
            ranges.push_back({a, b});
        else if (n == 3)
            ranges.push_back({b, c});
    }
    return ranges;
}

// The printable program holds every instruction that the printers translate
// inside the blocks compiled from its tracked run and inside the functions
// compiled in function mode.
TEST(RecompReplayCoverage, ThePrintableProgramCompilesEveryInstructionThePrintersTranslate)
{
    ppu_decode_init();
    KitImage image("..\\guest\\printable.elf");
    for (const char* dir : {"recomp_printable", "recomp_printable_functions"}) {
        std::vector<std::pair<u32, u32>> ranges = compiled_ranges(dir);
        ASSERT_FALSE(ranges.empty()) << dir << ": the recording half has not run";
        bool compiled[256] = {};
        for (const auto& r : ranges)
            for (u32 a = r.first; a <= r.second; a += 4) {
                PpuInst inst = PpuInst();
                ppu_decode(&inst, image.Word(a));
                if (ppu_recomp_supported(&inst))
                    compiled[inst.Id] = true;
            }
        for (u8 id : ppu_recomp_supported_ids)
            EXPECT_TRUE(compiled[id]) << dir << ": no compiled instruction of id " << (int)id;
    }
}

// A library is refused for an executable changed in one instruction that it
// compiled, with the address; the unchanged program runs on it (the replay above).
TEST(RecompReplayRefusal, ALibraryIsRefusedForAProgramChangedInOneCompiledInstruction)
{
    for (const char* name : {"printable", "printable_functions"}) {
        std::string dir = dir_of(name);
        ASSERT_NE(test_read_file(dir + "\\recomp\\recomp.dll"), "") << "the recording and build have not run";
        std::vector<std::pair<u32, u32>> ranges = compiled_ranges(dir);
        // The last instruction of the first compiled block or function of more than one.
        u32 changed = 0;
        for (const auto& r : ranges)
            if (r.second > r.first) {
                changed = r.second;
                break;
            }
        ASSERT_NE(changed, 0u) << name;
        KitImage image("..\\guest\\printable.elf");
        u32 word = image.Word(changed), other = word == 0x60000000 ? 0x60000001 : 0x60000000;
        std::string file = image.File;
        for (u32 k = 0; k < 4; k++)
            file[image.OffsetOf(changed) + k] = (char)(other >> (24 - 8 * k));
        test_write_file(dir + "\\changed.elf", file);
        test_write_file(dir + "\\tessim.ini",
                        "[tessim]\nfs_root = root\nelf = changed.elf\ndll = recomp\\recomp.dll\n");
        ProcessResult r = test_run_program("tessaly.exe", dir);
        EXPECT_EQ(r.ExitCode, 1) << name << ": " << r.Output;
        char message[160];
        snprintf(message, sizeof(message),
                 "recomp.dll was built from other code: the executable differs first at %08x (%08x, the library "
                 "compiled %08x)\n",
                 changed, other, word);
        EXPECT_NE(r.Output.find(message), std::string::npos) << name << ": " << r.Output;
    }
}

// The message of a fault, "ADDRESS: write to ...", from a run's output.
std::string fault_line(const std::string& output)
{
    size_t at = output.find(": write to invalid addr ");
    if (at == std::string::npos || at < 8)
        return "";
    return output.substr(at - 8, output.find('\n', at) - (at - 8));
}

// A store fault inside a compiled function names the store, as the
// interpreter does: in block mode and in function mode, where the function
// was entered through a compiled call.
TEST(RecompReplayFault, AFaultInCompiledCodeNamesTheFaultingInstruction)
{
    std::string reference = test_dir(dir_of("store_fault_reference"));
    _mkdir((reference + "\\root").c_str());
    test_write_file(reference + "\\tessim.ini",
                    "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\store_fault.elf\nprintf = 1\n");
    ProcessResult interpreted = test_run_program("tessaly.exe", reference);
    EXPECT_EQ(interpreted.ExitCode, 1) << interpreted.Output;
    std::string line = fault_line(interpreted.Output);
    ASSERT_NE(line, "") << interpreted.Output;
    EXPECT_NE(line.find("write to invalid addr 00000100"), std::string::npos) << line;
    u32 address = (u32)strtoul(line.c_str(), nullptr, 16);
    KitImage image("..\\guest\\store_fault.elf");
    EXPECT_EQ(image.Word(address) >> 26, 36u) << line << ": the address holds an stw";
    for (const char* name : {"store_fault_all", "store_fault_functions"}) {
        std::string dir = dir_of(name);
        ASSERT_NE(test_read_file(dir + "\\recomp\\recomp.dll"), "")
            << name << ": the recording and build have not run";
        std::vector<std::pair<u32, u32>> ranges = compiled_ranges(dir);
        bool compiled = false;
        for (const auto& r : ranges)
            compiled = compiled || (r.first < address && address <= r.second);
        EXPECT_TRUE(compiled) << name << ": the store lies inside a compiled block or function, after its start";
        test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\store_fault.elf\n"
                                               "dll = recomp\\recomp.dll\nprintf = 1\n");
        ProcessResult r = test_run_program("tessaly.exe", dir);
        EXPECT_EQ(r.ExitCode, 1) << name << ": " << r.Output;
        EXPECT_NE(r.Output.find("recompiled library: "), std::string::npos) << name << ": " << r.Output;
        EXPECT_EQ(fault_line(r.Output), line) << name << ": " << r.Output;
    }
}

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
    // The window closes once the guest says it has reached its loop.
    run.Ready = [](const std::string& output) { return output.find("spinning\n") != std::string::npos; };
    run.AtWindow = [&](HWND__*) { closed.Restart(); };
    ProcessResult r = test_run_windowed("tessaly.exe", dir, run);
    double ms = closed.ElapsedMs();
    EXPECT_NE(r.Output.find("spinning\n"), std::string::npos) << r.Output;
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // A loop that ignored the stop would keep the process until the harness
    // kills it (status 99); the bound leaves room for a loaded machine, where
    // the spinning thread and the software-drawn frames compete for the
    // processor until the stop takes effect.
    EXPECT_LT(ms, 60000) << "from closing the window to the end of the process";
    EXPECT_NE(r.Output.find("recompiled library: "), std::string::npos) << r.Output;
}

} // namespace
