/* Triangles through the RSX, one frame, four corners of the picture (clip
   space, y up):
   - top left: a triangle with a red, a green and a blue corner, drawn from
     arrays (element 0 of the arrays is not drawn);
   - top right: two quads as one indexed triangle strip with 16-bit indices in
     shuffled order and a restart between the quads;
   - bottom left: a quad as an inline triangle strip;
   - bottom right: a vertex program whose counted loop adds constants picked by
     the address register to the position, drawn twice with other loop bounds
     and colours; its fragment program scales the colour by an inline constant
     (the same program at two places with two constants).
   The test that runs this computes the picture on its own and compares. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <lv2.h>
#include <rsx_ucode.h>
#include <string.h>

enum { WIDTH = 1920, HEIGHT = 1080 };

/* Local-memory offsets of the data; the display buffer lies at 0. */
enum {
    ARRAY_TRIANGLE = 0x01000000,
    ARRAY_STRIPS = 0x01000400,
    INDICES = 0x01000800,
    ARRAY_LOOP = 0x01000C00,
    FP_COLOUR = 0x01001000,
    FP_SCALED_1 = 0x01001040,
    FP_SCALED_2 = 0x01001080,
};

/* An attribute offset of 0 leaves the offset unset. */
enum { OFFSET_UNSET = 0 };

/* Vertex program constants of the loop program. */
enum { K_INIT = 10, K_MULT = 11, K_STEP = 12, K_LIMIT = 13, K_COLOUR = 14, K_OFFSETS = 20 };

#define RESTART 0xFFFFu

typedef struct
{
    float x, y, z, w;
    uint8_t r, g, b, a;
} Vertex;

static uint8_t *g_local;

static void vertex(Vertex *v, float x, float y, uint32_t rgb)
{
    v->x = x;
    v->y = y;
    v->z = 0;
    v->w = 1;
    v->r = (uint8_t)(rgb >> 16);
    v->g = (uint8_t)(rgb >> 8);
    v->b = (uint8_t)rgb;
    v->a = 0xFF;
}

/* R1 = position; for R2 from c[K_INIT].x while R2 < c[K_LIMIT].x, step
   c[K_STEP].x: A0 = R2 * c[K_MULT].x, R1.xy += c[K_OFFSETS + A0.x]. The loop
   starts at slot 10; slots 2 to 9 do nothing. Colour from c[K_COLOUR]. */
static void load_loop(CellGcmContextData *c)
{
    VpSlot p[18];
    memset(p, 0, sizeof(p));
    p[0] = vp_vec(VP_VEC_MOV, 1, RSX_MASK_XYZW);
    vp_set_src(&p[0], 0, vp_src(VP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    vp_set_input(&p[0], 0);
    p[1] = vp_vec(VP_VEC_MOV, 2, RSX_MASK_X);
    vp_set_src(&p[1], 0, vp_src(VP_SRC_CONST, 0, RSX_SWZ_XXXX, 0));
    vp_set_const(&p[1], K_INIT);
    p[10] = vp_vec(VP_VEC_MUL, 3, RSX_MASK_X);
    vp_set_src(&p[10], 0, vp_src(VP_SRC_TEMP, 2, RSX_SWZ_XXXX, 0));
    vp_set_src(&p[10], 1, vp_src(VP_SRC_CONST, 0, RSX_SWZ_XXXX, 0));
    vp_set_const(&p[10], K_MULT);
    p[11] = vp_vec(VP_VEC_ARL, 0, RSX_MASK_X);
    vp_set_src(&p[11], 0, vp_src(VP_SRC_TEMP, 3, RSX_SWZ_XXXX, 0));
    p[12] = vp_vec(VP_VEC_ADD, 1, RSX_MASK_X | RSX_MASK_Y);
    vp_set_src(&p[12], 0, vp_src(VP_SRC_TEMP, 1, RSX_SWZ_XYZW, 0));
    vp_set_src(&p[12], 2, vp_src(VP_SRC_CONST, 0, RSX_SWZ_XYZW, 0));
    vp_set_const(&p[12], K_OFFSETS);
    vp_set_relative(&p[12]);
    p[13] = vp_vec(VP_VEC_ADD, 2, RSX_MASK_X);
    vp_set_src(&p[13], 0, vp_src(VP_SRC_TEMP, 2, RSX_SWZ_XYZW, 0));
    vp_set_src(&p[13], 2, vp_src(VP_SRC_CONST, 0, RSX_SWZ_XXXX, 0));
    vp_set_const(&p[13], K_STEP);
    p[14] = vp_vec(VP_VEC_SLT, VP_TEMP_CC, RSX_MASK_X);
    vp_set_src(&p[14], 0, vp_src(VP_SRC_TEMP, 2, RSX_SWZ_XXXX, 0));
    vp_set_src(&p[14], 1, vp_src(VP_SRC_CONST, 0, RSX_SWZ_XXXX, 0));
    vp_set_const(&p[14], K_LIMIT);
    p[15] = vp_branch(VP_COND_GREATER, RSX_SWZ_XXXX, 10);
    p[16] = vp_vec_out(VP_VEC_MOV, 0, RSX_MASK_XYZW);
    vp_set_src(&p[16], 0, vp_src(VP_SRC_TEMP, 1, RSX_SWZ_XYZW, 0));
    p[17] = vp_vec_out(VP_VEC_MOV, 1, RSX_MASK_XYZW);
    vp_set_src(&p[17], 0, vp_src(VP_SRC_CONST, 0, RSX_SWZ_XYZW, 0));
    vp_set_const(&p[17], K_COLOUR);
    vp_set_last(&p[17]);
    gcm_cmd_vertex_program(c, p[0].d, 18);
}

/* R0 = the interpolated colour. */
static void put_fp_colour(uint32_t offset)
{
    FpInst mov = fp_inst(FP_MOV, 0, RSX_MASK_XYZW, FP_INPUT_COL0);
    fp_set_src(&mov, 0, fp_src(FP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    fp_set_last(&mov);
    fp_put((uint32_t *)(g_local + offset), &mov);
}

/* R0 = the interpolated colour times an inline constant. */
static void put_fp_scaled(uint32_t offset, float r, float g, float b)
{
    FpInst mul = fp_inst(FP_MUL, 0, RSX_MASK_XYZW, FP_INPUT_COL0);
    fp_set_src(&mul, 0, fp_src(FP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    fp_set_src(&mul, 1, fp_src(FP_SRC_CONST, 0, RSX_SWZ_XYZW, 0));
    fp_set_last(&mul);
    const float scale[4] = {r, g, b, 1};
    fp_put_constant(fp_put((uint32_t *)(g_local + offset), &mul), scale);
}

/* Attribute 0: float4 position; attribute 3: four unsigned bytes of colour. */
static void vertex_arrays(CellGcmContextData *c, uint32_t offset)
{
    gcm_cmd_vertex_array(c, 0, 4, GCM_VERTEX_FLOAT, sizeof(Vertex), GCM_LOCATION_LOCAL, offset);
    gcm_cmd_vertex_array(c, 3, 4, GCM_VERTEX_UB, sizeof(Vertex), GCM_LOCATION_LOCAL, offset + 16);
}

static void inline_strip(CellGcmContextData *c)
{
    Vertex v[4];
    vertex(&v[0], -0.9f, -0.9f, 0xFF00FF);
    vertex(&v[1], -0.9f, -0.1f, 0xFF00FF);
    vertex(&v[2], -0.5f, -0.9f, 0xFF00FF);
    vertex(&v[3], -0.5f, -0.1f, 0xFF00FF);
    /* Offsets 0 in an inline array: the position first, the colour after it. */
    gcm_cmd_vertex_array(c, 0, 4, GCM_VERTEX_FLOAT, sizeof(Vertex), GCM_LOCATION_LOCAL, OFFSET_UNSET);
    gcm_cmd_vertex_array(c, 3, 4, GCM_VERTEX_UB, sizeof(Vertex), GCM_LOCATION_LOCAL, OFFSET_UNSET);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, GCM_TRIANGLE_STRIP);
    gcm_cmd_draw_inline_array(c, (const uint32_t *)v, sizeof(v) / 4);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, 0);
}

static void coloured_triangle(CellGcmContextData *c)
{
    Vertex *v = (Vertex *)(g_local + ARRAY_TRIANGLE);
    vertex(&v[0], 0, 0, 0xFFFFFF);
    vertex(&v[1], -0.9f, 0.1f, 0xFF0000);
    vertex(&v[2], -0.1f, 0.1f, 0x00FF00);
    vertex(&v[3], -0.5f, 0.9f, 0x0000FF);
    vertex_arrays(c, ARRAY_TRIANGLE);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, GCM_TRIANGLES);
    gcm_cmd_draw_arrays(c, 1, 3);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, 0);
}

static void restarted_strips(CellGcmContextData *c)
{
    /* Each quad as a strip: lower left, upper left, lower right, upper right. */
    static const uint16_t indices[9] = {5, 2, 7, 0, RESTART, 3, 6, 1, 4};
    Vertex *v = (Vertex *)(g_local + ARRAY_STRIPS);
    vertex(&v[5], 0.1f, 0.1f, 0xFFFF00);
    vertex(&v[2], 0.1f, 0.9f, 0xFFFF00);
    vertex(&v[7], 0.4f, 0.1f, 0xFFFF00);
    vertex(&v[0], 0.4f, 0.9f, 0xFFFF00);
    vertex(&v[3], 0.6f, 0.1f, 0x00FFFF);
    vertex(&v[6], 0.6f, 0.9f, 0x00FFFF);
    vertex(&v[1], 0.9f, 0.1f, 0x00FFFF);
    vertex(&v[4], 0.9f, 0.9f, 0x00FFFF);
    memcpy(g_local + INDICES, indices, sizeof(indices));
    vertex_arrays(c, ARRAY_STRIPS);
    const uint32_t index_array[2] = {INDICES, GCM_INDEX_16 << 4 | GCM_LOCATION_LOCAL};
    gcm_cmd_method(c, GCM_SET_INDEX_ARRAY_OFFSET_FORMAT, 2, index_array);
    gcm_cmd_method1(c, GCM_SET_RESTART_INDEX, RESTART);
    gcm_cmd_method1(c, GCM_SET_RESTART_INDEX_ENABLE, 1);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, GCM_TRIANGLE_STRIP);
    gcm_cmd_draw_index_array(c, 0, 9);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, 0);
    gcm_cmd_method1(c, GCM_SET_RESTART_INDEX_ENABLE, 0);
}

/* One draw of the loop program: the counter runs from init to limit. */
static void loop_draw(CellGcmContextData *c, float init, float limit, const float colour[4], uint32_t fp)
{
    const float bounds[4][4] = {{init, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {limit, 0, 0, 0}};
    gcm_cmd_vertex_constants(c, K_INIT, bounds[0], 4);
    gcm_cmd_vertex_constants(c, K_COLOUR, colour, 1);
    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, fp);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, GCM_TRIANGLES);
    gcm_cmd_draw_arrays(c, 0, 3);
    gcm_cmd_method1(c, GCM_SET_BEGIN_END, 0);
}

static void loops(CellGcmContextData *c)
{
    Vertex *v = (Vertex *)(g_local + ARRAY_LOOP);
    vertex(&v[0], 0.1f, -0.9f, 0);
    vertex(&v[1], 0.3f, -0.9f, 0);
    vertex(&v[2], 0.2f, -0.7f, 0);
    const float offsets[4][4] = {{0.05f, 0, 0, 0}, {0.1f, 0.1f, 0, 0}, {0.2f, 0.05f, 0, 0}, {0.1f, 0.3f, 0, 0}};
    gcm_cmd_vertex_constants(c, K_OFFSETS, offsets[0], 4);
    put_fp_scaled(FP_SCALED_1, 1, 1, 1);
    put_fp_scaled(FP_SCALED_2, 1, 1, 0.5f);
    vertex_arrays(c, ARRAY_LOOP);
    load_loop(c);
    const float orange[4] = {1, 0.5f, 0, 1}, blue[4] = {0.25f, 0.5f, 1, 1};
    loop_draw(c, 0, 1, orange, FP_SCALED_1);
    loop_draw(c, 1, 4, blue, FP_SCALED_2);
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    g_local = gcm_setup_local();
    gcm_setup_display_buffer(0, 0, WIDTH * 4, WIDTH, HEIGHT);

    gcm_cmd_method1(c, GCM_SET_COLOR_CLEAR_VALUE, 0xFF204060);
    gcm_cmd_method1(c, GCM_CLEAR_SURFACE, GCM_CLEAR_COLOR | GCM_CLEAR_Z);
    gcm_cmd_method1(c, GCM_SET_SURFACE_COLOR_TARGET, 1);
    gcm_cmd_method1(c, GCM_SET_VERTEX_ATTRIB_INPUT_MASK, 1u << 0 | 1u << 3);
    put_fp_colour(FP_COLOUR);
    gcm_cmd_fragment_program(c, GCM_LOCATION_LOCAL, FP_COLOUR);
    /* Position from input 0, colour from input 3. */
    gcm_cmd_pass_through_program(c, 3, 1);
    inline_strip(c);
    coloured_triangle(c);
    restarted_strips(c);
    loops(c);

    gcm_cmd_flip(c, 0);
    return 0;
}
