// The differential test: each kit test program runs on the interpreter with
// start-up's own steps, and what it writes to its TTY must equal, line by line,
// what the same source prints as a Linux program under qemu-ppc64 (the
// guest_linux_* tests hold guest/expected/ to that).
//
// Deliberate differences, kept out of the programs' output:
//   mfocrf           the fields FXM does not name keep rD's old bits here; the
//                    architecture leaves them undefined (qemu clears them).
//   divw, divd, ...  a zero divisor or the most negative dividend over -1 leave
//                    rD and CR0 unchanged here; the architecture leaves them
//                    undefined.
//   mulhw, mulhwu    the upper word of rD is the sign or zero extension here;
//                    the architecture leaves it undefined.
//   divw., divwu.    CR0's LT, GT and EQ follow the 64-bit result here; the
//                    architecture leaves them undefined in 64-bit mode.
//   FPSCR            no instruction sets status bits here (FX, the exception
//                    bits, FR, FI, FPRF); it holds only what the guest writes.
//                    Record forms (fadd. ...) leave CR field 1 unchanged.
//   rounding mode    only fctiw and fctid follow FPSCR[RN]; arithmetic always
//                    rounds to nearest even.
//   fre, fres, ...   estimates are exact here; the architecture allows any
//                    value within its error bound.
//   fctiw, mffs      the upper word of frD is the sign (fctiw) or zero (mffs)
//                    extension here; the architecture leaves it undefined.
//   vexptefp, ...    vexptefp, vlogefp, vrefp and vrsqrtefp compute the value
//                    here; the architecture allows estimates, and qemu's 2^x
//                    differs in the last bits for some inputs.
//   VSCR[NJ]         kept, but denormals are never flushed here.
//   lvebx, ...       the elements an element load does not name keep vD's old
//                    value here; the architecture leaves them undefined.
#include <windows.h>
#include <algorithm>
#include <direct.h>
#include <functional>
#include <string>
#include <vector>
#include "cfg.h"
#include "elf.h"
#include "ppu/ppu_thread.h"
#include "prx/prx.h"
#include "startup.h"
#include "test_util.h"

namespace {

// Runs build/guest/NAME.elf until the guest's process exit, with a file-system
// root diff_NAME\root that prepare fills (empty without it); returns its TTY text.
std::string run_kit_program(const std::string& name, const std::function<void()>& prepare = nullptr)
{
    std::string dir = test_dir("diff_" + name);
    char previous[1024];
    if (!_getcwd(previous, sizeof(previous)) || _chdir(dir.c_str()) != 0)
        return "cannot enter " + dir;
    std::string elf_path = "..\\..\\guest\\" + name + ".elf";
    test_write_file("tessim.ini", "[tessim]\nfs_root = root\nelf = " + elf_path + "\nprintf = 0\n");
    _mkdir("root");
    if (prepare)
        prepare();
    cfg_load("tessim.ini");
    startup_init();
    Elf64* elf = new Elf64();
    {
        Prx prx;
        PpuContext* main_thread = startup_load(elf, &prx);
        ppu_thread_run_sync(main_thread);
    }
    delete elf;
    startup_shutdown();
    std::string text = test_read_file("print_log");
    _chdir(previous);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The TTY text against guest/expected/NAME.txt, line by line.
void expect_expected_output(const std::string& name, const std::string& text)
{
    std::string expected = test_read_file("..\\guest\\expected\\" + name + ".txt");
    ASSERT_NE(expected, "") << "no expected output for " << name;
    std::vector<std::string> want = split_lines(expected);
    std::vector<std::string> got = split_lines(text);
    for (size_t i = 0; i < want.size() && i < got.size(); i++)
        if (got[i] != want[i]) {
            ADD_FAILURE() << name << " line " << i + 1 << ":\n  emulator: " << got[i] << "\n  qemu:     " << want[i];
            break;
        }
    EXPECT_EQ(got.size(), want.size()) << name;
}

class GuestDiff : public ::testing::TestWithParam<const char*>
{
};

TEST_P(GuestDiff, MatchesQemuLineByLine)
{
    expect_expected_output(GetParam(), run_kit_program(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Integer, GuestDiff,
                         ::testing::Values("hello", "arith", "funcptr", "intops", "memory", "handoff"));
INSTANTIATE_TEST_SUITE_P(Float, GuestDiff, ::testing::Values("float", "floatops"));
INSTANTIATE_TEST_SUITE_P(Vector, GuestDiff, ::testing::Values("vmx"));
// out_printf's directives against glibc's printf.
INSTANTIATE_TEST_SUITE_P(Output, GuestDiff, ::testing::Values("format"));
// System calls and modules: the expected output is written by hand.
INSTANTIATE_TEST_SUITE_P(System, GuestDiff, ::testing::Values("sync", "threads"));

TEST(GuestFiles, LeavesTheHostFilesUnderTheRoot)
{
    expect_expected_output("files", run_kit_program("files"));
    struct HostFile { const char* path; const char* text; } files[] = {
        {"app_home\\notes.txt", "first line\nsecond line\nthird\n"},
        {"dev_hdd0\\game\\tessaly\\data\\save0.dat", "slot"},
        {"dev_hdd0\\game\\tessaly\\data\\save9.dat", "slot two"},
    };
    for (const HostFile& f : files)
        EXPECT_EQ(test_read_file(std::string("diff_files\\root\\") + f.path), f.text) << f.path;
    const char* gone[] = {"dev_hdd0\\game\\tessaly\\data\\save1.dat", "dev_hdd0\\game\\tessaly\\data\\save2.dat",
                          "dev_hdd0\\game\\tessaly\\data\\sub", "escape", "..\\escape", "dev_hdd0\\c"};
    for (const char* path : gone)
        EXPECT_EQ(GetFileAttributesA((std::string("diff_files\\root\\") + path).c_str()), INVALID_FILE_ATTRIBUTES)
            << path;
}

// SPU programs: the SPU images lie under /app_home/spu, beside a file that is
// not one.
void prepare_spu_root()
{
    _mkdir("root\\app_home");
    _mkdir("root\\app_home\\spu");
    for (const char* name : {"sum.elf", "dma.elf", "event.elf"})
        CopyFileA((std::string("..\\..\\guest\\spu\\") + name).c_str(),
                  (std::string("root\\app_home\\spu\\") + name).c_str(), FALSE);
    test_write_file("root\\app_home\\spu\\readme.txt", "not an SPU image\n");
}

TEST(GuestSpu, RawSpusThroughTheirWindowsAndTheSystemCalls)
{
    expect_expected_output("spu_raw", run_kit_program("spu_raw", prepare_spu_root));
}

TEST(GuestSpu, DmaAndMailboxPingPong)
{
    expect_expected_output("spu_dma", run_kit_program("spu_dma", prepare_spu_root));
}

TEST(GuestSpu, UserEventsAndTheMailboxInterrupt)
{
    expect_expected_output("spu_event", run_kit_program("spu_event", prepare_spu_root));
}

TEST(GuestSpu, BadIdsPortsSizesAndHandlesGiveErrorCodes)
{
    expect_expected_output("spu_errors", run_kit_program("spu_errors", prepare_spu_root));
}

} // namespace

// SPURS: tasks from embedded images run to their exits, meet at a barrier,
// are joined and destroyed; stale and forged records give errors; finalize
// and the program's end stop tasks that never end.
INSTANTIATE_TEST_SUITE_P(Spurs, GuestDiff, ::testing::Values("spurs_tasks", "spurs_cancel", "spurs_exit"));
