/*
 * Runs one guest program inside the calling process, from its settings file through start-up to
 * shutdown, and returns its text and counts.
 */
#include "recomp/kit_run.h"
#include <windows.h>
#include <algorithm>
#include <direct.h>
#include "cfg.h"
#include "elf.h"
#include "ppu/ppu_recompiler.h"
#include "ppu/ppu_thread.h"
#include "prx/prx.h"
#include "startup.h"
#include "test_util.h"

KitRun run_kit(const std::string& dir, const std::string& name, const std::string& settings)
{
    // If the directory can't be entered, this message is returned as the guest's text, with zero
    // counts.
    KitRun run = {"cannot enter " + dir, 0, 0};
    char previous[1024];
    if (!_getcwd(previous, sizeof(previous)) || _chdir(dir.c_str()) != 0)
        return run;
    test_write_file("tessim.ini", "[tessim]\nfs_root = root\nelf = ..\\..\\guest\\" + name + ".elf\n" + settings);
    _mkdir("root");
    // Otherwise a log left by an earlier run here could be read back as this run's.
    DeleteFileA("print_log");
    cfg_load("tessim.ini");
    startup_init();
    Elf64* elf = new Elf64();
    {
        // This scope destroys prx before elf is deleted.
        Prx prx;
        PpuContext* main_thread = startup_load(elf, &prx);
        run.Entries = g_recomp_patch_count;
        ppu_thread_run_sync(main_thread);
        run.Instructions = main_thread->instructions;
    }
    delete elf;
    startup_shutdown();
    run.Tty = test_read_file("print_log");
    run.Tty.erase(std::remove(run.Tty.begin(), run.Tty.end(), '\r'), run.Tty.end());
    // Comes after the log is read, since that path is relative.
    _chdir(previous);
    return run;
}
