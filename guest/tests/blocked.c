/* A run that never ends on its own: the worker waits for an event that never
   comes and the main thread joins the worker. Closing the window must still
   end the emulator. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

static uint32_t g_queue;

static void worker(uint64_t argument)
{
    sys_event_t event;
    out_printf("worker: waiting\n");
    sys_event_queue_receive(g_queue, &event, 0);
    out_printf("worker: received\n");
    sys_ppu_thread_exit(argument);
}

int main(void)
{
    const sys_event_queue_attribute_t attr = {SYS_SYNC_FIFO, SYS_PPU_QUEUE, "never"};
    uint64_t thread, status;
    sys_event_queue_create(&g_queue, &attr, 0, 1);
    sys_ppu_thread_create(&thread, KIT_FDESC(worker), 0, 1000, 0x4000, SYS_PPU_THREAD_CREATE_JOINABLE, "worker");
    out_printf("main: joining\n");
    sys_ppu_thread_join(thread, &status);
    out_printf("main: joined\n");
    return 0;
}
