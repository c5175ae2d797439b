/* The RSX's 2D engines from a guest: a linear copy from local to main memory,
   an image copy, an image into swizzled layout, an image enlarged to twice
   its size, and an inline image; each result is read back from memory. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <out.h>

enum {
    IO_SIZE = 0x100000,
    CMD_SIZE = 0x10000,
    SRC = 0x100000,      /* local offsets */
    DST = 0x200000,
    MAIN_DST = 0x40000,  /* IO offset, past the command buffer */
    ONE = 0x00100000,    /* 1.0 in the scale words */
    HALF = 0x00080000,
};

static uint8_t g_io[IO_SIZE] __attribute__((aligned(0x100000)));
static CellGcmContextData *g_context;
static uint8_t *g_local;
static uint32_t g_label;

static void run(void)
{
    gcm_cmd_finish(g_context, 70, ++g_label);
}

static void print_words(const char *what, const uint32_t *p, uint32_t rows, uint32_t columns, uint32_t pitch)
{
    out_printf("%s:\n", what);
    for (uint32_t y = 0; y < rows; y++) {
        for (uint32_t x = 0; x < columns; x++)
            out_printf(x ? " %08x" : "  %08x", p[y * pitch / 4 + x]);
        out_printf("\n");
    }
}

/* The words of an image: row y, column x is 0xC0DE0000 | y << 8 | x. */
static void fill_image(uint32_t offset, uint32_t width, uint32_t height, uint32_t pitch)
{
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            *(uint32_t *)(g_local + offset + y * pitch + 4 * x) = 0xC0DE0000u | y << 8 | x;
}

static void clear(uint8_t *p, uint32_t size)
{
    for (uint32_t i = 0; i < size; i++)
        p[i] = 0xEE;
}

/* An image transfer of 32-bit texels from SRC: in size, clip and out size,
   the steps, and the destination pitch (0 for a swizzled destination). */
static void image(uint32_t surface, uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h, uint32_t ds_dx,
                  uint32_t dt_dy, uint32_t src_pitch)
{
    const uint32_t scale[9] = {1, 3, 3, 0, out_h << 16 | out_w, 0, out_h << 16 | out_w, ds_dx, dt_dy};
    const uint32_t in[4] = {in_h << 16 | in_w, 2u << 16 | src_pitch, SRC, 0};
    gcm_cmd_method1(g_context, GCM_SCALE2D_SET_CONTEXT_DMA_IMAGE, GCM_DMA_LOCAL);
    gcm_cmd_method1(g_context, GCM_SCALE2D_SET_CONTEXT_SURFACE, surface);
    gcm_cmd_method(g_context, GCM_SCALE2D_SET_COLOR_OPERATION_CLIP_IMAGE_OUT_DSDX_DTDY, 9, scale);
    gcm_cmd_method(g_context, GCM_SCALE2D_IMAGE_IN, 4, in);
    run();
}

static void surface(uint32_t format, uint32_t src_pitch, uint32_t dst_pitch, uint32_t dst)
{
    const uint32_t words[4] = {format, dst_pitch << 16 | src_pitch, 0, dst};
    gcm_cmd_method1(g_context, GCM_SURFACE2D_SET_CONTEXT_DMA_IMAGE_DESTIN, GCM_DMA_LOCAL);
    gcm_cmd_method(g_context, GCM_SURFACE2D_SET_COLOR_FORMAT_PITCH_OFFSET, 4, words);
}

int main(void)
{
    guest_addr_t address = 0;
    out_printf("init = %d\n", _cellGcmInitBody(&address, CMD_SIZE, IO_SIZE, g_io));
    g_context = (CellGcmContextData *)(uintptr_t)address;
    CellGcmConfig config;
    cellGcmGetConfiguration(&config);
    g_local = (uint8_t *)(uintptr_t)config.local_address;

    /* Three lines of 12 bytes, pitch 32, into main memory with pitch 16. */
    fill_image(SRC, 8, 3, 32);
    clear(g_io + MAIN_DST, 64);
    const uint32_t dma[2] = {GCM_DMA_LOCAL, GCM_DMA_MAIN};
    const uint32_t copy[8] = {SRC, MAIN_DST, 32, 16, 12, 3, 0x0101, 0};
    gcm_cmd_method(g_context, GCM_COPY2D_SET_CONTEXT_DMA_BUFFER, 2, dma);
    gcm_cmd_method(g_context, GCM_COPY2D_OFFSET_PITCH_LINE_FORMAT_NOTIFY, 8, copy);
    run();
    print_words("copy of 3 lines of 12 bytes to main memory", (const uint32_t *)(g_io + MAIN_DST), 4, 4, 16);

    /* A 3x2 image, source pitch 32, destination pitch 16. */
    fill_image(SRC, 8, 4, 32);
    clear(g_local + DST, 64);
    surface(10, 32, 16, DST);
    image(GCM_SURFACE2D_LINEAR, 3, 2, 3, 2, ONE, ONE, 32);
    print_words("3x2 image", (const uint32_t *)(g_local + DST), 3, 4, 16);

    /* A 4x4 image into swizzled layout. */
    fill_image(SRC, 4, 4, 16);
    clear(g_local + DST, 80);
    gcm_cmd_method1(g_context, GCM_SWIZZLE2D_SET_CONTEXT_DMA_IMAGE, GCM_DMA_LOCAL);
    const uint32_t swizzle[2] = {2u << 24 | 2u << 16 | 10, DST};
    gcm_cmd_method(g_context, GCM_SWIZZLE2D_SET_FORMAT_OFFSET, 2, swizzle);
    image(GCM_SURFACE2D_SWIZZLED, 4, 4, 4, 4, ONE, ONE, 16);
    print_words("4x4 image swizzled", (const uint32_t *)(g_local + DST), 5, 4, 16);

    /* A 2x3 image enlarged to 4x6. */
    fill_image(SRC, 2, 3, 8);
    clear(g_local + DST, 7 * 32);
    surface(10, 8, 32, DST);
    image(GCM_SURFACE2D_LINEAR, 2, 3, 4, 6, HALF, HALF, 8);
    print_words("2x3 image at twice its size", (const uint32_t *)(g_local + DST), 7, 5, 32);

    /* Three texels of an inline image at texel 2. */
    clear(g_local + DST, 32);
    surface(11, 0, 0, DST);
    const uint32_t point[3] = {2, 1u << 16 | 3, 1u << 16 | 3};
    const uint32_t texels[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0};
    gcm_cmd_reserve(g_context, 9); /* the texels follow their header in one piece */
    gcm_cmd_method(g_context, GCM_INLINE2D_POINT_SIZE_OUT_IN, 3, point);
    gcm_cmd_method(g_context, GCM_INLINE2D_COLOR, 4, texels);
    run();
    print_words("inline image of 3 texels at texel 2", (const uint32_t *)(g_local + DST), 1, 7, 32);

    out_printf("done\n");
    return 0;
}
