// Start-up and shutdown of the emulator, each in its fixed order.
#include "cfg.h"
#include "log.h"
#include "memtrack.h"

int main()
{
    memtrack_init();
    memtrack_enable();
    log_init();
    cfg_load("tessim.ini");

    memtrack_report_leaks();
    log_close();
    memtrack_shutdown();
    return 0;
}
