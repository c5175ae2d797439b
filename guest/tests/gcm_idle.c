/* GCM initialised, then no flip ever: the guest only sleeps. The window must
   stay responsive and close. */
#include <cellGcmSys.h>
#include <lv2.h>
#include <out.h>

enum { IO_SIZE = 0x100000, CMD_SIZE = 0x10000 };

static uint8_t g_io[IO_SIZE] __attribute__((aligned(0x100000)));

int main(void)
{
    guest_addr_t address = 0;
    _cellGcmInitBody(&address, CMD_SIZE, IO_SIZE, g_io);
    out_printf("idle\n");
    for (;;)
        sys_timer_usleep(100000);
    return 0;
}
