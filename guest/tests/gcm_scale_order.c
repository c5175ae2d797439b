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
#include <lv2.h>
#include <out.h>

enum
{
    IO_SIZE = 0x100000,
    CMD_SIZE = 0x10000,
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    IMAGE = 0x100000,     /* local offset of the 2x2 image */
    MAIN_COPY = 0x40000,  /* IO offset of the enlarged square, past the command buffer */
    LABEL = 70,
};

static uint8_t g_io[IO_SIZE] __attribute__((aligned(0x100000)));

static const uint32_t g_image[4] = {0xFF008000, 0x40C08020, 0x80102030, 0xC0F0A050};

int main(void)
{
    guest_addr_t address = 0;
    _cellGcmInitBody(&address, CMD_SIZE, IO_SIZE, g_io);
    CellGcmContextData *c = (CellGcmContextData *)(uintptr_t)address;
    CellGcmConfig config;
    cellGcmGetConfiguration(&config);
    uint8_t *local = (uint8_t *)(uintptr_t)config.local_address;
    if (cellGcmSetDisplayBuffer(0, 0, PITCH, WIDTH, HEIGHT) != 0)
        out_printf("display buffer refused\n");
    for (int i = 0; i < 4; i++)
        ((volatile uint32_t *)(local + IMAGE))[i] = g_image[i];

    for (uint32_t frame = 1;; frame++) {
        gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
        gcm_cmd_clear(c, 0xFF204060);
        gcm_cmd_image_destination(c, GCM_TRANSFER_A8R8G8B8, GCM_LOCATION_LOCAL, 32 * PITCH + 32 * 4, PITCH);
        gcm_cmd_image(c, GCM_LOCATION_LOCAL, IMAGE, 8, 2, 2, 32, 32, 0);

        gcm_cmd_scissor(c, 200, 40, 16, 16);
        gcm_cmd_clear(c, 0x11C08040);
        gcm_cmd_scissor(c, 0, 0, 4096, 4096);
        gcm_cmd_image_destination(c, GCM_TRANSFER_A8R8G8B8, GCM_LOCATION_MAIN, MAIN_COPY, 32 * 4);
        gcm_cmd_image(c, GCM_LOCATION_LOCAL, 40 * PITCH + 200 * 4, PITCH, 16, 16, 32, 32, 0);
        if (frame == 1) {
            gcm_cmd_finish(c, LABEL, frame);
            out_printf("surface to memory: %08x\n", *(volatile uint32_t *)(g_io + MAIN_COPY));
        }
        gcm_cmd_flip(c, 0);
        sys_timer_usleep(16000);
    }
    return 0;
}
