/* Puts the emulator's end-of-run line into the log through a file name (the
   open is logged with its path), then works on for five seconds and says so:
   a run script that took that text for the run's end would close the window
   before the last line. The wait is a loop of instructions, which a closing
   window stops at once. */
#include <lv2.h>
#include <out.h>
#include <sys_fs.h>
#include <sysPrxForUser.h>

int main(void)
{
    int32_t fd = -1;
    out_printf("open = %08x\n", (uint32_t)cellFsOpen("/dev_hdd0/Program exited normally", CELL_FS_O_RDONLY, &fd, 0, 0));
    int64_t start = sys_time_get_system_time();
    while (sys_time_get_system_time() - start < 5000000)
        ;
    out_printf("still running\n");
    return 0;
}
