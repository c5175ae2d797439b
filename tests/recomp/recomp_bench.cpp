// The recompiler benchmark: a program, not a test. Each kernel times its own
// work with the guest's clock and prints "kernel took N us", as its Linux build
// does under qemu-ppc64, so that every mode and qemu are measured alike,
// start-up left out. "record" runs each kernel interpreted, then with tracking
// to write its block sources, and has the emulator write its function sources;
// scripts/bench-recomp.sh builds them; "replay" runs each on its two libraries.
// Each timed mode runs RUNS times (the second argument, default 1) and keeps
// its best time; its time and output, less the time line, go to MODE.txt for
// the script's comparison with qemu-ppc64. Run from a directory one level
// below the build directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "recomp/kit_run.h"
#include "test_util.h"

static const char* const KERNELS[] = {"bench_int", "bench_mem", "bench_fp", "bench_reg"};
static const char TIME_LINE[] = "kernel took ";

// A kernel's best time of its runs in one mode, and its output without the time line.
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
    double us = strtod(tty.c_str() + at + strlen(TIME_LINE), nullptr);
    size_t end = tty.find('\n', at);
    tty.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    if (timed->Us == 0 || us < timed->Us)
        timed->Us = us;
    timed->Output = tty;
    return true;
}

static Timed run_timed(const std::string& dir, const char* name, const std::string& settings, int runs)
{
    Timed timed = {0, ""};
    for (int k = 0; k < runs; k++) {
        KitRun run = run_kit(dir, name, settings);
        if (!take_time(run.Tty, &timed)) {
            printf("%s: no \"%s\" line in its output: %s\n", name, TIME_LINE, run.Tty.c_str());
            exit(1);
        }
    }
    return timed;
}

static void save(const std::string& path, const Timed& timed)
{
    test_write_file(path, std::to_string(timed.Us) + "\n" + timed.Output);
}

int main(int argc, char** argv)
{
    bool record = argc > 1 && strcmp(argv[1], "record") == 0;
    bool replay = argc > 1 && strcmp(argv[1], "replay") == 0;
    int runs = argc > 2 ? atoi(argv[2]) : 1;
    if ((!record && !replay) || runs < 1) {
        printf("usage: recomp_bench record|replay [RUNS]\n");
        return 2;
    }
    for (const char* name : KERNELS) {
        std::string dir = name;
        if (record) {
            test_dir(dir);
            Timed interpreted = run_timed(dir, name, "", runs);
            printf("%s: %s", name, interpreted.Output.c_str());
            printf("%s: interpreted: %.1f ms\n", name, interpreted.Us / 1000);
            save(dir + "\\interpreted.txt", interpreted);
            run_kit(dir, name, "ppu_recompiler = 1\n");
            std::string functions = test_dir(dir + "_functions");
            test_write_file(functions + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" +
                                                          std::string(name) + ".elf\nppu_recompiler = 3\n");
            if (test_run_program("tessaly.exe", functions).ExitCode != 0)
                printf("%s: the function sources were not written\n", name);
        } else {
            std::string recorded = test_read_file(dir + "\\interpreted.txt");
            double interpreted = strtod(recorded.c_str(), nullptr);
            if (interpreted <= 0) {
                printf("%s: not recorded\n", name);
                return 1;
            }
            for (const char* mode : {"blocks", "functions"}) {
                std::string where = std::string(mode) == "blocks" ? dir : dir + "_functions";
                Timed run = run_timed(where, name, "dll = recomp\\recomp.dll\n", runs);
                bool same = recorded.substr(recorded.find('\n') + 1) == run.Output;
                printf("%s: %s: %.1f ms, %.2f x the interpreter%s\n", name, mode, run.Us / 1000,
                       interpreted / run.Us, same ? "" : " (OUTPUT DIFFERS)");
                save(dir + "\\" + mode + ".txt", run);
            }
        }
    }
    return 0;
}
