/* Unscaled 2D transfers into a shown display buffer. A 320x180 buffer is
   cleared to 0xFF204060 and flipped until the window closes; every frame
   (positions x, y in pixels, sizes width x height):
   - the square 20, 20, 16 x 16 is cleared to 0xFF00FF00 (it exists in the
     surface only) and copied with the linear copy to 20, 60;
   - a 24 x 10 image in local memory, texel (x, y) = 0xFF000000 | 10x << 16 |
     20y << 8 | 0x80, is copied with the linear copy to 40, 30;
   - a 16 x 12 image in local memory, texel (x, y) = 0xFF400000 | 15x << 8 |
     20y, goes to 100, 30 with an image transfer;
   - ten inline images of 20 texels, texel i of row r = 0xFF00C000 | 12i << 16
     | 25r, go to 125, 100 + r.
   The test that runs this computes the picture on its own. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    COPIED = 0x100000,    /* local offsets of the two images */
    IMAGE = 0x101000,
    INLINE_TEXELS = 20,
};

static uint32_t at(uint32_t x, uint32_t y) { return y * PITCH + x * 4; }

static void frame(CellGcmContextData *c)
{
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF204060);
    gcm_cmd_scissor(c, 20, 20, 16, 16);
    gcm_cmd_clear(c, 0xFF00FF00);
    gcm_cmd_scissor(c, 0, 0, 4096, 4096);

    gcm_cmd_copy(c, GCM_LOCATION_LOCAL, at(20, 60), PITCH, GCM_LOCATION_LOCAL, at(20, 20), PITCH, 16 * 4, 16);
    gcm_cmd_copy(c, GCM_LOCATION_LOCAL, at(40, 30), PITCH, GCM_LOCATION_LOCAL, COPIED, 24 * 4, 24 * 4, 10);

    gcm_cmd_image_destination(c, GCM_TRANSFER_A8R8G8B8, GCM_LOCATION_LOCAL, at(100, 30), PITCH);
    gcm_cmd_image(c, GCM_LOCATION_LOCAL, IMAGE, 16 * 4, 16, 12, 16, 12, 0);

    for (uint32_t r = 0; r < 10; r++) {
        uint32_t texels[INLINE_TEXELS];
        for (uint32_t i = 0; i < INLINE_TEXELS; i++)
            texels[i] = 0xFF00C000u | 12 * i << 16 | 25 * r;
        gcm_cmd_image_destination(c, GCM_TRANSFER_INLINE, GCM_LOCATION_LOCAL, at(120, 100 + r), PITCH);
        gcm_cmd_inline_image(c, 5, texels, INLINE_TEXELS);
    }
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    uint8_t *local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, PITCH, WIDTH, HEIGHT);
    volatile uint32_t *copied = (volatile uint32_t *)(local + COPIED), *image = (volatile uint32_t *)(local + IMAGE);
    for (uint32_t y = 0; y < 10; y++)
        for (uint32_t x = 0; x < 24; x++)
            copied[y * 24 + x] = 0xFF000000u | 10 * x << 16 | 20 * y << 8 | 0x80;
    for (uint32_t y = 0; y < 12; y++)
        for (uint32_t x = 0; x < 16; x++)
            image[y * 16 + x] = 0xFF400000u | 15 * x << 8 | 20 * y;
    gcm_setup_show_frames(c, 0, frame);
}
