/* Vblanks without flips: the guest sets a display buffer and a vblank
   handler, never flips, and counts the handler's calls over one second of
   sleep, after the first call has come. The display runs at about 60 Hz. */
#include <cellGcmSys.h>
#include <gcm_setup.h>
#include <kit.h>
#include <lv2.h>
#include <out.h>

enum { WIDTH = 320, HEIGHT = 180 };

static volatile uint32_t g_vblanks;

static void on_vblank(uint64_t arg)
{
    (void)arg;
    g_vblanks = g_vblanks + 1;
}

int main(void)
{
    gcm_setup_init();
    gcm_setup_display_buffer(0, 0, WIDTH * 4, WIDTH, HEIGHT);
    cellGcmSetVBlankHandler(KIT_FDESC(on_vblank));
    for (int waited = 0; g_vblanks == 0 && waited < 5000; waited++)
        sys_timer_usleep(1000);
    uint32_t first = g_vblanks;
    sys_timer_usleep(1000000);
    out_printf("vblanks in a second: %u\n", g_vblanks - first);
    return 0;
}
