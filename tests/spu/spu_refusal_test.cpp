// SPU refusals run in the emulator: DMA outside guest memory or the local store,
// sizes and alignments the MFC cannot move, channel numbers outside the map and
// the raw-SPU proxy commands. Each case is one run of guest/spu_refuse.elf,
// which must end with status 1 and a fatal message naming what was refused.
#include <windows.h>
#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#include "test_util.h"

namespace {

struct RefusalCase
{
    int Number; // the case of spu/refuse.s, or 100 and up for the PPU's proxy commands
    const char* What;
    const char* Message; // a regular expression
};

const RefusalCase kCases[] = {
    {0, "GET off the end of main memory",
     "DMA GET of 0x20 bytes between local store 03000 and 0ffffff0 leaves guest memory or local store"},
    {1, "GET from no guest region", "DMA GET of 0x10 bytes between local store 03000 and 80000000 leaves"},
    {2, "PUT past the end of local store", "DMA PUT of 0x20 bytes between local store 3fff0 and [0-9a-f]{8} leaves"},
    {3, "a size of 3", "DMA GET of 0x3 bytes between local store 03000 and [0-9a-f]{8} leaves"},
    {4, "an unaligned quadword", "DMA GET of 0x10 bytes between local store 03008 and"},
    {5, "more than 16 KiB", "DMA GET of 0x4010 bytes between local store 03000 and"},
    {6, "effective address 0", "eal is 0\n"},
    {7, "a high address word", "eah\n"},
    {8, "bits above the command byte", "unknown cmd 0x10040\n"},
    {9, "reading the outbound mailbox", "Read from unknown channel 0x1c!!!\n"},
    {10, "writing an unmapped channel", "Write to unknown channel 0x3!!!\n"},
    {11, "writing channel 100", "Write to unknown channel 0x64!!!\n"},
    {12, "reading channel 127", "Read from unknown channel 0x7f!!!\n"},
    {13, "counting channel 70", "Get count from unknown channel 0x46!!!\n"},
    {100, "proxy GET off the end of main memory", "DMA GET of 0x20 bytes between local store 03000 and 0ffffff0"},
    {101, "proxy PUT past the end of local store", "DMA PUT of 0x20 bytes between local store 3fff0 and"},
};

bool exited(const std::string& output)
{
    return output.find("Program exited normally\n") != std::string::npos;
}

// Each run has its own copies of the programs: the loader keeps an image open
// without sharing it while the program runs, and the runs overlap.
std::string prepare_case(const RefusalCase& c)
{
    std::string dir = test_dir("spu_refuse_" + std::to_string(c.Number));
    for (const char* sub : {"\\root", "\\root\\app_home", "\\root\\app_home\\spu"})
        CreateDirectoryA((dir + sub).c_str(), nullptr);
    CopyFileA("..\\guest\\spu_refuse.elf", (dir + "\\spu_refuse.elf").c_str(), FALSE);
    CopyFileA("..\\guest\\spu\\refuse.elf", (dir + "\\root\\app_home\\spu\\refuse.elf").c_str(), FALSE);
    test_write_file(dir + "\\root\\app_home\\case.txt", std::to_string(c.Number) + "\n");
    test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = spu_refuse.elf\n");
    return dir;
}

struct RefusalRun
{
    ProcessResult Result;
    std::string Tty;
};

RefusalRun run_case(const std::string& dir)
{
    WindowedRun run;
    run.Ready = exited; // reached only when the refusal did not come
    RefusalRun out;
    out.Result = test_run_windowed("tessaly.exe", dir, run);
    out.Tty = test_read_file(dir + "\\print_log");
    out.Tty.erase(std::remove(out.Tty.begin(), out.Tty.end(), '\r'), out.Tty.end());
    return out;
}

} // namespace

TEST(SpuRefusals, EndTheProgramNamingWhatWasRefused)
{
    const size_t count = sizeof(kCases) / sizeof(kCases[0]);
    // Every file is written before the first run starts: a run started while
    // another thread still held a file open for writing would inherit that
    // handle, and the run that reads the file would then be refused it.
    std::vector<std::string> dirs;
    for (const RefusalCase& c : kCases)
        dirs.push_back(prepare_case(c));
    std::vector<RefusalRun> results(count);
    // A few runs at a time: each spends most of its time starting up.
    const size_t parallel = 4;
    for (size_t first = 0; first < count; first += parallel) {
        std::vector<std::thread> runs;
        for (size_t k = first; k < count && k < first + parallel; k++)
            runs.emplace_back([k, &dirs, &results] { results[k] = run_case(dirs[k]); });
        for (std::thread& t : runs)
            t.join();
    }
    for (size_t k = 0; k < count; k++) {
        const RefusalCase& c = kCases[k];
        const ProcessResult& r = results[k].Result;
        EXPECT_EQ(r.ExitCode, 1) << c.What << "\n" << r.Output;
        EXPECT_TRUE(std::regex_search(r.Output, std::regex(c.Message))) << c.What << "\n" << r.Output;
        // The program got as far as its case, and no further.
        EXPECT_EQ(results[k].Tty, "case " + std::to_string(c.Number) + "\n") << c.What;
    }
}
