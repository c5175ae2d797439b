/* Scaled 2D transfers between guest memory and a shown render surface keep
   each texel's channels. A 320x180 display buffer is cleared to 0xFF204060
   and flipped until the window closes; every frame:
   - a 2x2 image in local memory, texels (A, R, G, B) in rows
       0xFF008000 0x40C08020
       0x80102030 0xC0F0A050
     is enlarged to 32x32 at x 32, y 32 of the buffer (nearest texel), so each
     texel covers a 16x16 square;
   - a 16x16 square at x 200, y 40 is cleared to 0x11C08040 and enlarged to
     32x32 into main memory; the first frame prints the first texel found
     there as "surface to memory: %08x".
   The test that runs this computes the picture and the text on its own. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <out.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    IMAGE = 0x100000,     /* local offset of the 2x2 image */
    MAIN_COPY = 0x40000,  /* IO offset of the enlarged square, past the command buffer */
    LABEL = 70,
};

static const uint32_t g_image[4] = {0xFF008000, 0x40C08020, 0x80102030, 0xC0F0A050};
static uint32_t g_frames;

static void frame(CellGcmContextData *c)
{
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF204060);
    gcm_cmd_image_destination(c, GCM_TRANSFER_A8R8G8B8, GCM_LOCATION_LOCAL, 32 * PITCH + 32 * 4, PITCH);
    gcm_cmd_image(c, GCM_LOCATION_LOCAL, IMAGE, 8, 2, 2, 32, 32, 0);

    gcm_cmd_scissor(c, 200, 40, 16, 16);
    gcm_cmd_clear(c, 0x11C08040);
    gcm_cmd_scissor(c, 0, 0, 4096, 4096);
    gcm_cmd_image_destination(c, GCM_TRANSFER_A8R8G8B8, GCM_LOCATION_MAIN, MAIN_COPY, 32 * 4);
    gcm_cmd_image(c, GCM_LOCATION_LOCAL, 40 * PITCH + 200 * 4, PITCH, 16, 16, 32, 32, 0);
    if (++g_frames == 1) {
        gcm_cmd_finish(c, LABEL, g_frames);
        out_printf("surface to memory: %08x\n", *(volatile uint32_t *)(g_gcm_io + MAIN_COPY));
    }
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    uint8_t *local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, PITCH, WIDTH, HEIGHT);
    for (int i = 0; i < 4; i++)
        ((volatile uint32_t *)(local + IMAGE))[i] = g_image[i];
    gcm_setup_show_frames(c, 0, frame);
}
