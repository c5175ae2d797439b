/* Render surfaces from a guest: two display buffers, each cleared through its
   render surface, the shown one with viewports and scissors; frames are
   flipped to the second buffer until the window closes. The test reads the
   window back. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <out.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    SHOWN = 1,
};

static void frame(CellGcmContextData *c)
{
    /* Buffer 0, never shown: grey. */
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF808080);

    gcm_cmd_surface(c, PITCH * HEIGHT, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF0000FF);
    gcm_cmd_viewport(c, 20, 40, 100, 60);
    gcm_cmd_clear(c, 0xFFFF0000);
    /* A scissor reaching past the surface ends at its edge. */
    gcm_cmd_viewport(c, 0, 0, WIDTH, HEIGHT);
    gcm_cmd_scissor(c, 250, 120, 200, 200);
    gcm_cmd_clear(c, 0xFF00FF00);
    /* Viewport and scissor together: their intersection. */
    gcm_cmd_viewport(c, 150, 40, 40, 100);
    gcm_cmd_scissor(c, 160, 60, 100, 20);
    gcm_cmd_clear(c, 0xFFFF00FF);
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    for (uint8_t id = 0; id < 2; id++)
        if (cellGcmSetDisplayBuffer(id, id * PITCH * HEIGHT, PITCH, WIDTH, HEIGHT) != 0)
            out_printf("display buffer %u refused\n", id);
    gcm_setup_show_frames(c, SHOWN, frame);
}
