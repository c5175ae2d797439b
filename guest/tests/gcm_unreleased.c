/* A frame the RSX never reaches: after a first cleared and flipped frame, the
   RSX waits for label 90 to hold 777, which nothing ever releases, and the
   guest waits for the flip written behind that wait. Only closing the window
   ends the run; "FLIP RETURNED" would say that the flip came all the same. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <out.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    LABEL = 90,
    AWAITED = 777,
};

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    gcm_setup_display_buffer(0, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF204060);
    gcm_cmd_flip(c, 0);

    *(volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress(LABEL) = 0;
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_OFFSET, LABEL * 16);
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_ACQUIRE, AWAITED);
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF806040);
    out_printf("SCENE DONE\n");
    gcm_cmd_flip(c, 0);
    out_printf("FLIP RETURNED\n");
    return 0;
}
