/* Two frames (clip space, y up):
   - the first renders a 4x2 surface: cleared magenta, its left half (through
     a scissor) cyan;
   - the second draws on the emulated picture. Left, x -0.9 to -0.1 and y -0.8
     to 0.4: a 2x2 texture, point-sampled, red and green in its top row, blue
     and white in its bottom row. Then the program waits until the RSX has
     drawn it and stores yellow into the texture's bottom right texel, with no
     texture method after it. Right, x 0.1 to 0.9: the same quad, which shows
     the yellow texel. Top, x -0.9 to 0.9 and y 0.5 to 0.9: the rendered
     surface as a texture, point-sampled: cyan left of x 0, magenta right.
   The test that runs this computes the picture on its own and compares. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <lv2.h>
#include <rsx_ucode.h>

enum { WIDTH = 1920, HEIGHT = 1080 };

/* Local-memory offsets; the display buffer lies at 0. */
enum { TEXTURE = 0x01000000, FP_TEXTURE = 0x01000100, ARRAY = 0x01000200, RENDERED = 0x01001000 };

/* Both textures are linear A8R8G8B8: the 2x2 one's rows are 8 bytes apart. */
enum {
    TEX_PITCH = 8,
    /* The rendered surface: 4x2 texels, rows 16 bytes apart. */
    RENDERED_WIDTH = 4,
    RENDERED_HEIGHT = 2,
    RENDERED_PITCH = 16,
    /* A scissor that covers everything. */
    WHOLE = 4096,
};

static uint8_t *g_local;

/* Texels in the guest's byte order A, R, G, B. */
static const uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF,
                      YELLOW = 0xFFFFFF00, CYAN = 0xFF00FFFF, MAGENTA = 0xFFFF00FF;

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    g_local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, WIDTH * 4, WIDTH, HEIGHT);

    volatile uint32_t *texels = (volatile uint32_t *)(g_local + TEXTURE);
    texels[0] = RED;
    texels[1] = GREEN;
    texels[2] = BLUE;
    texels[3] = WHITE;

    /* A first frame renders the surface; the next one starts on the
       emulated picture again. */
    gcm_cmd_surface(c, RENDERED, RENDERED_PITCH, RENDERED_WIDTH, RENDERED_HEIGHT);
    gcm_cmd_clear(c, MAGENTA);
    gcm_cmd_scissor(c, 0, 0, RENDERED_WIDTH / 2, RENDERED_HEIGHT);
    gcm_cmd_clear(c, CYAN);
    gcm_cmd_scissor(c, 0, 0, WHOLE, WHOLE);
    gcm_cmd_flip(c, 0);

    gcm_cmd_method1(c, GCM_SET_COLOR_CLEAR_VALUE, 0xFF204060);
    gcm_cmd_method1(c, GCM_CLEAR_SURFACE, GCM_CLEAR_COLOR | GCM_CLEAR_Z);
    gcm_cmd_method1(c, GCM_SET_SURFACE_COLOR_TARGET, 1);
    gcm_cmd_method1(c, GCM_SET_VERTEX_ATTRIB_INPUT_MASK, 1u << 0 | 1u << 3);
    fp_put_texture_program((uint32_t *)(g_local + FP_TEXTURE));
    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, FP_TEXTURE);
    /* Position from input 0, texture coordinate 0 from input 3. */
    gcm_cmd_pass_through_program(c, 3, 7);
    gcm_cmd_texture_linear(c, TEXTURE, 2, 2, TEX_PITCH);
    gcm_cmd_textured_quad(c, g_local, ARRAY, -0.9f, -0.1f, -0.8f, 0.4f);
    gcm_cmd_finish(c, 64, 1);

    texels[3] = YELLOW;
    gcm_cmd_textured_quad(c, g_local, ARRAY + 4 * sizeof(GcmTexVertex), 0.1f, 0.9f, -0.8f, 0.4f);

    gcm_cmd_texture_linear(c, RENDERED, RENDERED_WIDTH, RENDERED_HEIGHT, RENDERED_PITCH);
    gcm_cmd_textured_quad(c, g_local, ARRAY + 8 * sizeof(GcmTexVertex), -0.9f, 0.9f, 0.5f, 0.9f);

    gcm_cmd_flip(c, 0);
    return 0;
}
