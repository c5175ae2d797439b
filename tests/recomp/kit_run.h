// One run of a kit program with start-up's own steps, for the recompiler's
// end-to-end test and benchmark.
#pragma once
#include <string>
#include "types.h"

struct KitRun
{
    std::string Tty;
    unsigned long long Instructions;
    u32 Entries; // library entries patched into the program
};

// Runs build/guest/NAME.elf in dir (two levels below the build directory) until
// the guest's process exit, with the extra settings given.
KitRun run_kit(const std::string& dir, const std::string& name, const std::string& settings);
