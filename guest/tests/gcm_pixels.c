/* Pixel centres: a 320x180 display buffer cleared to 0xFF204060 and flipped
   until the window closes, with four shapes drawn every frame. Positions are
   in pixels of the buffer, y down; the guest samples pixel (i, j) at
   (i + 0.5, j + 0.5).
   - A 16x16 texture drawn 1:1 with bilinear filtering over [40, 56) x
     [40, 56): texel (u, v) is R = 16u + 8, G = 16v + 8, B = 255 where u + v
     is odd and 0 where it is even, so a sample between texels shows.
   - Two triangles whose corners lie on pixel centres: red (100.5, 20.5),
     (140.5, 20.5), (100.5, 60.5) and green (140.5, 20.5), (140.5, 60.5),
     (100.5, 60.5); the pixels whose centres lie on an edge follow the
     top-left rule.
   - A 4x4 texture magnified with the nearest texel over [180, 224) x
     [40, 84): texel (u, v) is R = 60u + 40, G = 60v + 40, B = 128.
   - A quad over [240, 304) x [100, 164) whose colour goes from red 0 at its
     left edge to 1 at its right edge and from green 0 at its top to 1 at its
     bottom, blue 0.
   The test that runs this computes the picture on its own. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <rsx_ucode.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    CHECKER = 0x100000,   /* local offsets */
    BLOCKS = 0x101000,
    ARRAY_CHECKER = 0x102000,
    ARRAY_BLOCKS = 0x102100,
    ARRAY_COLOUR = 0x102200,
    FP_TEXTURE = 0x103000,
    FP_COLOUR = 0x103100,
};

static uint8_t *g_local;

static float clip_x(float px) { return 2 * px / WIDTH - 1; }
static float clip_y(float py) { return 1 - 2 * py / HEIGHT; }

static void put_textures(void)
{
    volatile uint32_t *checker = (volatile uint32_t *)(g_local + CHECKER);
    for (uint32_t v = 0; v < 16; v++)
        for (uint32_t u = 0; u < 16; u++)
            checker[v * 16 + u] = 0xFF000000u | (16 * u + 8) << 16 | (16 * v + 8) << 8 | ((u + v) % 2 ? 255 : 0);
    volatile uint32_t *blocks = (volatile uint32_t *)(g_local + BLOCKS);
    for (uint32_t v = 0; v < 4; v++)
        for (uint32_t u = 0; u < 4; u++)
            blocks[v * 4 + u] = 0xFF000000u | (60 * u + 40) << 16 | (60 * v + 40) << 8 | 128;
}

static void vertex(GcmColourVertex *v, float px, float py, float r, float g, float b)
{
    gcm_cmd_colour_vertex(v, clip_x(px), clip_y(py), 0, r, g, b);
}

static void frame(CellGcmContextData *c)
{
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF204060);
    gcm_cmd_method1(c, GCM_SET_VERTEX_ATTRIB_INPUT_MASK, 1u << 0 | 1u << 3);

    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, FP_TEXTURE);
    gcm_cmd_pass_through_program(c, 3, 7);
    gcm_cmd_texture_linear(c, CHECKER, 16, 16, 16 * 4);
    gcm_cmd_texture_filter(c, 1);
    gcm_cmd_textured_quad(c, g_local, ARRAY_CHECKER, clip_x(40), clip_x(56), clip_y(56), clip_y(40));
    gcm_cmd_texture_linear(c, BLOCKS, 4, 4, 4 * 4);
    gcm_cmd_texture_filter(c, 0);
    gcm_cmd_textured_quad(c, g_local, ARRAY_BLOCKS, clip_x(180), clip_x(224), clip_y(84), clip_y(40));

    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, FP_COLOUR);
    gcm_cmd_pass_through_program(c, 3, 1);
    GcmColourVertex *v = (GcmColourVertex *)(g_local + ARRAY_COLOUR);
    vertex(&v[0], 100.5f, 20.5f, 1, 0, 0);
    vertex(&v[1], 140.5f, 20.5f, 1, 0, 0);
    vertex(&v[2], 100.5f, 60.5f, 1, 0, 0);
    vertex(&v[3], 140.5f, 20.5f, 0, 1, 0);
    vertex(&v[4], 140.5f, 60.5f, 0, 1, 0);
    vertex(&v[5], 100.5f, 60.5f, 0, 1, 0);
    gcm_cmd_draw_colour(c, ARRAY_COLOUR, GCM_TRIANGLES, 6);
    /* Upper left, lower left, upper right, lower right. */
    vertex(&v[6], 240, 100, 0, 0, 0);
    vertex(&v[7], 240, 164, 0, 1, 0);
    vertex(&v[8], 304, 100, 1, 0, 0);
    vertex(&v[9], 304, 164, 1, 1, 0);
    gcm_cmd_draw_colour(c, ARRAY_COLOUR + 6 * sizeof(GcmColourVertex), GCM_TRIANGLE_STRIP, 4);
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    g_local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, PITCH, WIDTH, HEIGHT);
    fp_put_texture_program((uint32_t *)(g_local + FP_TEXTURE));
    fp_put_colour_program((uint32_t *)(g_local + FP_COLOUR));
    put_textures();
    gcm_setup_show_frames(c, 0, frame);
}
