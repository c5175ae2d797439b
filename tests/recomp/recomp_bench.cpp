// The recompiler benchmark: a program, not a test. "record" runs each kernel
// interpreted (timed), then with tracking to write its block sources, and has
// the emulator write its function sources; scripts/bench-recomp.sh builds them;
// "replay" runs each on its two libraries, prints the rates and leaves each
// mode's count, time and output in MODE.txt for the script's comparison with
// qemu-ppc64. Run from a directory one level below the build directory.
#include <cstdio>
#include <cstring>
#include <string>
#include "recomp/kit_run.h"
#include "test_util.h"

static const char* const KERNELS[] = {"bench_int", "bench_mem", "bench_fp", "bench_reg"};

static double rate(const KitRun& run)
{
    return run.Seconds > 0 ? run.Instructions / run.Seconds / 1e6 : 0;
}

int main(int argc, char** argv)
{
    bool record = argc > 1 && strcmp(argv[1], "record") == 0;
    bool replay = argc > 1 && strcmp(argv[1], "replay") == 0;
    if (!record && !replay) {
        printf("usage: recomp_bench record|replay\n");
        return 2;
    }
    for (const char* name : KERNELS) {
        std::string dir = name;
        if (record) {
            test_dir(dir);
            KitRun run = run_kit(dir, name, "");
            printf("%s: %s", name, run.Tty.c_str());
            printf("%s: interpreted %llu instructions in %.3f s: %.1f M/s\n", name, run.Instructions, run.Seconds,
                   rate(run));
            test_write_file(dir + "\\interpreted.txt", std::to_string(run.Instructions) + " " +
                                                           std::to_string(run.Seconds) + "\n" + run.Tty);
            run_kit(dir, name, "ppu_recompiler = 1\n");
            std::string functions = test_dir(dir + "_functions");
            test_write_file(functions + "\\tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" +
                                                          std::string(name) + ".elf\nppu_recompiler = 3\n");
            if (test_run_program("tessaly.exe", functions).ExitCode != 0)
                printf("%s: the function sources were not written\n", name);
        } else {
            std::string recorded = test_read_file(dir + "\\interpreted.txt");
            unsigned long long instructions = 0;
            double seconds = 0;
            if (sscanf(recorded.c_str(), "%llu %lf", &instructions, &seconds) != 2) {
                printf("%s: not recorded\n", name);
                return 1;
            }
            double interpreted = instructions / seconds / 1e6;
            for (const char* mode : {"blocks", "functions"}) {
                std::string where = std::string(mode) == "blocks" ? dir : dir + "_functions";
                KitRun run = run_kit(where, name, "dll = recomp\\recomp.dll\n");
                bool same =
                    recorded.substr(recorded.find('\n') + 1) == run.Tty && run.Instructions == instructions;
                printf("%s: %s: %llu instructions in %.3f s: %.1f M/s, %.2f x the interpreter's %.1f M/s%s\n", name,
                       mode, run.Instructions, run.Seconds, rate(run), rate(run) / interpreted, interpreted,
                       same ? "" : " (OUTPUT OR COUNT DIFFERS)");
                test_write_file(dir + "\\" + mode + ".txt", std::to_string(run.Instructions) + " " +
                                                                std::to_string(run.Seconds) + "\n" + run.Tty);
            }
        }
    }
    return 0;
}
