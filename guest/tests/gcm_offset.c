/* Polygon offset counts steps of the bound depth buffer. A 320x180 display
   buffer is cleared to 0xFF204060 and flipped until the window closes; every
   frame draws the same scene twice with the depth test (less) on, in the left
   half (x 0 to 159) over a 24-bit depth buffer and in the right half (x 160 to
   319) over a 16-bit one, each cleared to depth 1.0. With s one step of that
   buffer, x0 the half's left edge, and pixel rectangles [left, right) x
   [top, bottom):
   - red    [x0+20, x0+100) x [20, 160) at depth 0.25, no offset;
   - green  [x0+60, x0+140) x [30, 50)   at 0.25 + 4s, bias -8: in front of red;
   - blue   [x0+60, x0+140) x [60, 80)   at 0.25 - 4s, bias +8: behind red;
   - yellow [x0+60, x0+140) x [90, 110)  at 0.25 + 16s, bias -8: still behind;
   - cyan   [x0+60, x0+140) x [120, 140) at 0.25 - 16s, bias +8: still in front.
   Each band shows over the clear colour right of red. The test that runs this
   computes the picture on its own. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <rsx_ucode.h>

enum
{
    WIDTH = 320,
    HEIGHT = 180,
    PITCH = WIDTH * 4,
    DEPTH24 = 0x100000,   /* local offsets */
    DEPTH16 = 0x200000,
    ARRAY = 0x300000,
    FP_COLOUR = 0x380000,
    QUADS = 5,
};

static uint8_t *g_local;

static const struct
{
    int left, top, right, bottom, steps, bias;
    float r, g, b;
} g_quads[QUADS] = {
    {20, 20, 100, 160, 0, 0, 1, 0, 0},
    {60, 30, 140, 50, 4, -8, 0, 1, 0},
    {60, 60, 140, 80, -4, 8, 0, 0, 1},
    {60, 90, 140, 110, 16, -8, 1, 1, 0},
    {60, 120, 140, 140, -16, 8, 0, 1, 1},
};

static void vertex(GcmColourVertex *v, int px, int py, float depth, float r, float g, float b)
{
    /* Depth 0 to 1 is the clip space's -1 to 1. */
    gcm_cmd_colour_vertex(v, 2.0f * px / WIDTH - 1, 1 - 2.0f * py / HEIGHT, 2 * depth - 1, r, g, b);
}

static void scene(CellGcmContextData *c, uint32_t format, uint32_t depth_offset, uint32_t depth_pitch, int x0,
                  double step, uint32_t array)
{
    gcm_cmd_surface_depth(c, 0, PITCH, WIDTH, HEIGHT, format, depth_offset, depth_pitch);
    gcm_cmd_clear_depth(c, format, 1.0f);
    gcm_cmd_method1(c, GCM_SET_DEPTH_TEST_ENABLE, 1);
    gcm_cmd_method1(c, GCM_SET_DEPTH_FUNC, GCM_LESS);
    gcm_cmd_method1(c, GCM_SET_DEPTH_MASK, 1);
    for (int q = 0; q < QUADS; q++) {
        GcmColourVertex *v = (GcmColourVertex *)(g_local + array) + 4 * q;
        float depth = (float)(0.25 + g_quads[q].steps * step);
        /* Upper left, lower left, upper right, lower right. */
        vertex(&v[0], x0 + g_quads[q].left, g_quads[q].top, depth, g_quads[q].r, g_quads[q].g, g_quads[q].b);
        vertex(&v[1], x0 + g_quads[q].left, g_quads[q].bottom, depth, g_quads[q].r, g_quads[q].g, g_quads[q].b);
        vertex(&v[2], x0 + g_quads[q].right, g_quads[q].top, depth, g_quads[q].r, g_quads[q].g, g_quads[q].b);
        vertex(&v[3], x0 + g_quads[q].right, g_quads[q].bottom, depth, g_quads[q].r, g_quads[q].g, g_quads[q].b);
        union { float f; uint32_t u; } factor = {0.0f}, bias = {(float)g_quads[q].bias};
        const uint32_t offset[2] = {factor.u, bias.u};
        gcm_cmd_method(c, GCM_SET_POLYGON_OFFSET_FACTOR_BIAS, 2, offset);
        gcm_cmd_method1(c, GCM_SET_POLYGON_OFFSET_FILL_ENABLE, g_quads[q].bias != 0);
        gcm_cmd_draw_colour(c, array + q * 4 * sizeof(GcmColourVertex), GCM_TRIANGLE_STRIP, 4);
    }
}

static void frame(CellGcmContextData *c)
{
    gcm_cmd_surface(c, 0, PITCH, WIDTH, HEIGHT);
    gcm_cmd_clear(c, 0xFF204060);
    gcm_cmd_method1(c, GCM_SET_VERTEX_ATTRIB_INPUT_MASK, 1u << 0 | 1u << 3);
    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, FP_COLOUR);
    gcm_cmd_pass_through_program(c, 3, 1);
    scene(c, GCM_SURFACE_Z24S8, DEPTH24, PITCH, 0, 1.0 / 16777215, ARRAY);
    scene(c, GCM_SURFACE_Z16, DEPTH16, WIDTH * 2, WIDTH / 2, 1.0 / 65535, ARRAY + 0x1000);
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    g_local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, PITCH, WIDTH, HEIGHT);
    fp_put_colour_program((uint32_t *)(g_local + FP_COLOUR));
    gcm_setup_show_frames(c, 0, frame);
}
