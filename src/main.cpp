// The emulator's entry point: start-up, the frame loop and shutdown, each in its
// fixed order.
#include "cfg.h"
#include "debugger.h"
#include "elf.h"
#include "log.h"
#include "memtrack.h"
#include "prx/prx.h"
#include "startup.h"

// Runs the window over the loaded executable until it is closed.
static void main_run()
{
    Elf64* elf = TRACKED_NEW Elf64();
    {
        Prx prx;
        g_main_thread = startup_load(elf, &prx);
        g_image_start = elf->GetImageStart();
        g_image_end = elf->GetImageEnd();
        debugger_run(cfg_get_dbg_mode() != 0);
    }
    delete elf;
}

int main()
{
    memtrack_init();
    memtrack_enable();
    log_init();
    cfg_load("tessim.ini");
    startup_init();

    main_run();

    startup_shutdown();
    memtrack_report_leaks();
    log_close();
    memtrack_shutdown();
    return 0;
}
