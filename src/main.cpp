// Start-up and shutdown of the emulator, each in its fixed order.
#include "cfg.h"
#include "libfs/fs.h"
#include "log.h"
#include "memtrack.h"

int main()
{
    memtrack_init();
    memtrack_enable();
    log_init();
    cfg_load("tessim.ini");
    fs_init(cfg_get_fs_root());

    memtrack_report_leaks();
    log_close();
    memtrack_shutdown();
    return 0;
}
