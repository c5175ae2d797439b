/* A named pipe under the root whose writer never writes: one thread waits in
   its read for as long as the run lasts, and the other file calls must go on
   meanwhile, in this emulator and in others on the same Wine server. Without
   the pipe (the second emulator's root) only the timed calls run. The test
   makes the pipe and never writes it; closing the window must end the run. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

enum { CALLS = 20, SLOW_US = 1000000 };

static volatile uint32_t g_reading;
static int32_t g_reader_fd, g_writer_fd;

static void reader(uint64_t unused)
{
    (void)unused;
    char text[16];
    uint64_t got = 0;
    g_reading = 1;
    /* Returns only when the run ends: nobody writes. */
    cellFsRead(g_reader_fd, text, sizeof(text), &got);
    sys_ppu_thread_exit(0);
}

/* Stats and opens an ordinary file, each call timed. */
static void timed_calls(const char *what)
{
    int64_t slowest = 0;
    int32_t failed = 0;
    for (int i = 0; i < CALLS; i++) {
        CellFsStat stat;
        int32_t fd;
        int64_t start = sys_time_get_system_time();
        failed |= cellFsStat("/dev_hdd0/plain.txt", &stat);
        int64_t middle = sys_time_get_system_time();
        int32_t r = cellFsOpen("/dev_hdd0/plain.txt", CELL_FS_O_RDONLY, &fd, 0, 0);
        int64_t end = sys_time_get_system_time();
        failed |= r;
        if (r == 0)
            cellFsClose(fd);
        if (middle - start > slowest)
            slowest = middle - start;
        if (end - middle > slowest)
            slowest = end - middle;
    }
    out_printf("%s: %d stats and opens, failed %08x, each under a second: %s\n", what, CALLS, (uint32_t)failed,
               slowest < SLOW_US ? "yes" : "no");
}

int main(void)
{
    int32_t fd;
    if (cellFsOpen("/dev_hdd0/pipe", CELL_FS_O_RDONLY, &g_reader_fd, 0, 0) != 0) {
        timed_calls("no pipe");
        return 0;
    }
    out_printf("reader open\n");
    /* A writer is there, and writes nothing: the read waits. */
    out_printf("writer open: %08x\n", (uint32_t)cellFsOpen("/dev_hdd0/pipe", CELL_FS_O_WRONLY, &g_writer_fd, 0, 0));
    uint64_t id;
    sys_ppu_thread_create(&id, KIT_FDESC(reader), 0, 1000, 0x4000, 0, "reader");
    while (!g_reading)
        sys_timer_usleep(1000);
    sys_timer_usleep(300000);
    timed_calls("while the reader waits");
    /* The emulator logs each open as it happens, while the TTY file can only
       be read after the run: this open of nothing tells the test to go on. */
    cellFsOpen("/dev_hdd0/calls_done", CELL_FS_O_RDONLY, &fd, 0, 0);
    for (;;)
        sys_timer_usleep(1000000);
    return 0;
}
