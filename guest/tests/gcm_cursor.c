/* The hardware cursor from a guest, over a 320x180 display buffer cleared to
   0xFF204060 and flipped until the window closes. The cursor's 64x64 image
   (texels A, R, G, B) at column u, row v:
   - the border (u or v 0 or 63): opaque white;
   - else u < 32 and v < 32: opaque 8x8 squares, red where (u / 8 + v / 8) is
     even, blue where it is odd;
   - else v < 32: green at alpha 0x80;
   - else: opaque black on the diagonal u == v, transparent white elsewhere.
   It is shown at x 200, y 60. Before the frames start, the cursor is disabled,
   its image overwritten and refreshed (which a disabled cursor ignores) and
   enabled again, so the picture still shows the first image. Each frame also
   draws a textured quad wholly outside the picture, which leaves the guest's
   shaders and texture bound when the cursor is drawn. The test that runs this
   computes the picture on its own and compares. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <out.h>
#include <rsx_ucode.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    CURSOR = 64,
    CURSOR_X = 200,
    CURSOR_Y = 60,
};

/* Local-memory offsets; the display buffer lies at 0. */
enum { IMAGE = 0x00100000, TEXTURE = 0x00200000, ARRAY = 0x00200100, FP_TEXTURE = 0x00200200 };

static uint8_t *g_local;

static uint32_t texel(uint32_t u, uint32_t v)
{
    if (u == 0 || v == 0 || u == CURSOR - 1 || v == CURSOR - 1)
        return 0xFFFFFFFF;
    if (u < 32 && v < 32)
        return (u / 8 + v / 8) % 2 == 0 ? 0xFFFF0000 : 0xFF0000FF;
    if (v < 32)
        return 0x8000FF00;
    return u == v ? 0xFF000000 : 0x00FFFFFF;
}

static void put_image(uint32_t (*pattern)(uint32_t, uint32_t))
{
    volatile uint32_t *image = (volatile uint32_t *)(g_local + IMAGE);
    for (uint32_t v = 0; v < CURSOR; v++)
        for (uint32_t u = 0; u < CURSOR; u++)
            image[v * CURSOR + u] = pattern(u, v);
}

static uint32_t garbage(uint32_t u, uint32_t v)
{
    return 0xFF00FFFF ^ (u * 0x01010101u) ^ (v << 8);
}

/* The textured quad at x 2 to 3 in clip space: right of the picture. */
static void draw_outside(CellGcmContextData *c)
{
    volatile uint32_t *texels = (volatile uint32_t *)(g_local + TEXTURE);
    for (int i = 0; i < 4; i++)
        texels[i] = 0xFFFFFF00;
    gcm_cmd_method1(c, GCM_SET_VERTEX_ATTRIB_INPUT_MASK, 1u << 0 | 1u << 3);
    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, FP_TEXTURE);
    gcm_cmd_pass_through_program(c, 3, 7);
    gcm_cmd_texture_linear(c, TEXTURE, 2, 2, 8);
    gcm_cmd_textured_quad(c, g_local, ARRAY, 2, 3, -1, 1);
}

static void frame(CellGcmContextData *c)
{
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF204060);
    draw_outside(c);
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    g_local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, PITCH, WIDTH, HEIGHT);
    fp_put_texture_program((uint32_t *)(g_local + FP_TEXTURE));

    put_image(texel);
    if (cellGcmInitCursor() != 0 || cellGcmSetCursorImageOffset(IMAGE) != 0 ||
        cellGcmSetCursorPosition(CURSOR_X, CURSOR_Y) != 0 || cellGcmSetCursorEnable() != 0 ||
        cellGcmUpdateCursor() != 0)
        out_printf("cursor refused\n");
    /* Disabled, the cursor keeps its copy; enabled again, it shows it. */
    cellGcmSetCursorDisable();
    put_image(garbage);
    cellGcmUpdateCursor();
    cellGcmSetCursorEnable();
    gcm_setup_show_frames(c, 0, frame);
}
