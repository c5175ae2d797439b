/* Waits that must neither hang nor outlast the window: a once function that
   calls once on another word, a second receiver on a queue that another
   thread already waits on (its time-out must hold), and then threads that
   never wake, one inside a once function and one waiting for that once word,
   beside a main thread in a receive without time-out. Closing the window
   must end them all. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

static int32_t g_outer_once, g_inner_once, g_blocked_once;
static uint32_t g_never;

static void inner(void)
{
    out_printf("inner once\n");
}

static void outer(void)
{
    sys_ppu_thread_once(&g_inner_once, KIT_FDESC(inner));
    out_printf("outer once\n");
}

static void receive_forever(void)
{
    sys_event_t event;
    sys_event_queue_receive(g_never, &event, 0);
    out_printf("received\n");
}

static void receiver(uint64_t argument)
{
    receive_forever();
    sys_ppu_thread_exit(argument);
}

static void blocked_once(uint64_t argument)
{
    sys_ppu_thread_once(&g_blocked_once, KIT_FDESC(receive_forever));
    sys_ppu_thread_exit(argument);
}

int main(void)
{
    const sys_event_queue_attribute_t attr = {SYS_SYNC_FIFO, SYS_PPU_QUEUE, "never"};
    uint64_t thread;
    sys_event_t event;

    sys_ppu_thread_once(&g_outer_once, KIT_FDESC(outer));
    sys_ppu_thread_once(&g_outer_once, KIT_FDESC(outer));
    out_printf("nested once done: %d %d\n", g_outer_once, g_inner_once);

    sys_event_queue_create(&g_never, &attr, 0, 1);
    sys_ppu_thread_create(&thread, KIT_FDESC(receiver), 0, 1000, 0x4000, 0, "receiver");
    sys_timer_usleep(100000);
    out_printf("second receiver: %08x\n", (uint32_t)sys_event_queue_receive(g_never, &event, 100000));

    sys_ppu_thread_create(&thread, KIT_FDESC(blocked_once), 0, 1000, 0x4000, 0, "once runner");
    sys_ppu_thread_create(&thread, KIT_FDESC(blocked_once), 0, 1000, 0x4000, 0, "once waiter");
    out_printf("main: blocking\n");
    /* The emulator logs each open as it happens, while the TTY file can only
       be read after the run: this open of nothing tells the test that the
       waits have begun. */
    int32_t fd;
    cellFsOpen("/dev_hdd0/blocking", CELL_FS_O_RDONLY, &fd, 0, 0);
    receive_forever();
    return 0;
}
