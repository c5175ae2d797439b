// The recompiler benchmark: a program, not a test. Each kernel times its own
// work with the guest's clock and prints "kernel took N us", as its Linux build
// does under qemu-ppc64, so that every mode and qemu are measured alike,
// start-up left out. "record" runs each kernel with tracking to write its block
// sources, and has the emulator write its function sources;
// scripts/bench-recomp.sh builds them. "time KERNEL ROUND" runs one kernel
// interpreted, on its block library and on its function library, one run
// each, and writes each mode's time and output, less the time line, to
// KERNEL\MODE_ROUND.txt; the script runs qemu-ppc64 beside it, round by round,
// and keeps the best of each. Run from a directory one level below the build
// directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "recomp/kit_run.h"
#include "test_util.h"

static const char* const KERNELS[] = {"bench_int", "bench_mem", "bench_fp", "bench_reg"};
static const char TIME_LINE[] = "kernel took ";

// One run's time and its output without the time line.
struct Timed
{
    double Us;
    std::string Output;
};

static bool take_time(std::string tty, Timed* timed)
{
    size_t at = tty.find(TIME_LINE);
    if (at == std::string::npos)
        return false;
    timed->Us = strtod(tty.c_str() + at + strlen(TIME_LINE), nullptr);
    size_t end = tty.find('\n', at);
    tty.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    timed->Output = tty;
    return true;
}

static Timed run_timed(const std::string& dir, const char* name, const std::string& settings)
{
    Timed timed = {0, ""};
    KitRun run = run_kit(dir, name, settings);
    if (!take_time(run.Tty, &timed)) {
        printf("%s: no \"%s\" line in its output: %s\n", name, TIME_LINE, run.Tty.c_str());
        exit(1);
    }
    return timed;
}

int main(int argc, char** argv)
{
    bool record = argc == 2 && strcmp(argv[1], "record") == 0;
    bool time = argc == 4 && strcmp(argv[1], "time") == 0;
    const char* kernel = time ? argv[2] : nullptr;
    int round = time ? atoi(argv[3]) : 0;
    bool known = false;
    for (const char* name : KERNELS)
        known |= kernel && strcmp(kernel, name) == 0;
    if (!record && (!time || !known || round < 1)) {
        printf("usage: recomp_bench record | recomp_bench time KERNEL ROUND\n");
        return 2;
    }
    if (record) {
        for (const char* name : KERNELS) {
            test_dir(name);
            KitRun tracked = run_kit(name, name, "ppu_recompiler = 1\n");
            printf("%s: %s", name, tracked.Tty.c_str());
            std::string functions = test_dir(std::string(name) + "_functions");
            test_write_file(functions + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" +
                                                          std::string(name) + ".elf\nppu_recompiler = 3\n");
            if (test_run_program("tessaly.exe", functions).ExitCode != 0) {
                printf("%s: the function sources were not written\n", name);
                return 1;
            }
        }
        return 0;
    }
    std::string dir = kernel;
    struct Mode
    {
        const char* Name;
        std::string Dir;
        const char* Settings;
    } modes[] = {
        {"interpreted", dir, ""},
        {"blocks", dir, "dll = recomp\\recomp.dll\n"},
        {"functions", dir + "_functions", "dll = recomp\\recomp.dll\n"},
    };
    // One line after the runs, as the emulator's log goes to the same output.
    std::string times;
    for (const Mode& mode : modes) {
        Timed run = run_timed(mode.Dir, kernel, mode.Settings);
        test_write_file(dir + "\\" + mode.Name + "_" + std::to_string(round) + ".txt",
                        std::to_string(run.Us) + "\n" + run.Output);
        char part[64];
        snprintf(part, sizeof(part), "%s %s %.1f ms", times.empty() ? "" : ",", mode.Name, run.Us / 1000);
        times += part;
    }
    printf("%s, round %d:%s\n", kernel, round, times.c_str());
    return 0;
}
