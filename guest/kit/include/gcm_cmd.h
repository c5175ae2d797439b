/* A command-buffer writer for the RSX: method headers, jump, call and return
   words, the put store, and the context's callback when the buffer is full.

   Command words (big-endian, as the PPU stores them):
     0x00000000                      no operation
     count << 18 | method            incrementing packet: count arguments follow
     0x40000000 | count << 18 | m    non-incrementing packet: each argument to m
     0x20000000 | offset             jump to an IO offset
     offset | 2                      call of a sub-buffer at an IO offset
     0x00020000                      return from a called sub-buffer */
#ifndef KIT_GCM_CMD_H
#define KIT_GCM_CMD_H

#include <cellGcmSys.h>

#define GCM_CMD_METHOD(method, count) ((uint32_t)(count) << 18 | (uint32_t)(method))
#define GCM_CMD_METHOD_NI(method, count) (0x40000000u | (uint32_t)(count) << 18 | (uint32_t)(method))
#define GCM_CMD_JUMP(offset) (0x20000000u | (uint32_t)(offset))
#define GCM_CMD_CALL(offset) ((uint32_t)(offset) | 2u)
#define GCM_CMD_RETURN 0x00020000u

/* Method offsets. */
#define GCM_SET_REFERENCE 0x0050
#define GCM_SET_SEMAPHORE_OFFSET 0x0064
#define GCM_SET_SEMAPHORE_ACQUIRE 0x0068
#define GCM_SET_SEMAPHORE_RELEASE 0x006C
#define GCM_NO_OPERATION 0x0100
#define GCM_SET_CONTEXT_DMA_COLOR_B 0x018C
#define GCM_SET_CONTEXT_DMA_COLOR_A 0x0194
#define GCM_SET_CONTEXT_DMA_COLOR_Z 0x0198
#define GCM_SET_CONTEXT_DMA_REPORT 0x01A8
#define GCM_SET_SURFACE_CLIP 0x0200
#define GCM_SET_SURFACE_FORMAT 0x0208
#define GCM_SET_SURFACE_COLOR_TARGET 0x0220
#define GCM_SET_SURFACE_PITCH_Z 0x022C
#define GCM_SET_POLYGON_OFFSET_FILL_ENABLE 0x0A68
#define GCM_SET_DEPTH_FUNC 0x0A6C
#define GCM_SET_DEPTH_MASK 0x0A70
#define GCM_SET_DEPTH_TEST_ENABLE 0x0A74
#define GCM_SET_POLYGON_OFFSET_FACTOR_BIAS 0x0A78
#define GCM_SET_SCISSOR 0x08C0
#define GCM_SET_SHADER_PROGRAM 0x08E4
#define GCM_SET_VIEWPORT 0x0A00
#define GCM_SET_TRANSFORM_PROGRAM 0x0B80
#define GCM_SET_VERTEX_DATA_ARRAY_OFFSET 0x1680   /* + 4 * attribute */
#define GCM_SET_VERTEX_DATA_ARRAY_FORMAT 0x1740   /* + 4 * attribute */
#define GCM_GET_REPORT 0x1800
#define GCM_SET_BEGIN_END 0x1808
#define GCM_SET_TEXTURE_CONTROL3 0x1840   /* + 4 * unit */
#define GCM_SET_TEXTURE_OFFSET 0x1A00     /* + 0x20 * unit; eight words set the whole unit */
#define GCM_SET_TEXTURE_FILTER 0x1A14     /* + 0x20 * unit */
#define GCM_DRAW_ARRAYS 0x1814
#define GCM_SET_DRAW_INLINE_ARRAY 0x1818
#define GCM_SET_INDEX_ARRAY_OFFSET_FORMAT 0x181C
#define GCM_DRAW_INDEX_ARRAY 0x1824
#define GCM_SET_SHADER_WINDOW 0x1D88
#define GCM_SET_ZSTENCIL_CLEAR_VALUE 0x1D8C
#define GCM_SET_COLOR_CLEAR_VALUE 0x1D90
#define GCM_CLEAR_SURFACE 0x1D94
#define GCM_SET_RESTART_INDEX_ENABLE 0x1DAC
#define GCM_SET_RESTART_INDEX 0x1DB0
#define GCM_SET_TRANSFORM_PROGRAM_LOAD_START 0x1E9C
#define GCM_SET_TRANSFORM_CONSTANT_LOAD 0x1EFC
#define GCM_SET_VERTEX_ATTRIB_INPUT_MASK 0x1FF0
#define GCM_FLIP 0xE924
/* The 2D engines. */
#define GCM_COPY2D_SET_CONTEXT_DMA_BUFFER 0x2184
#define GCM_COPY2D_OFFSET_PITCH_LINE_FORMAT_NOTIFY 0x230C
#define GCM_SURFACE2D_SET_CONTEXT_DMA_IMAGE_DESTIN 0x6188
#define GCM_SURFACE2D_SET_COLOR_FORMAT_PITCH_OFFSET 0x6300
#define GCM_SURFACE2D_SET_OFFSET_DESTIN 0x630C
#define GCM_SWIZZLE2D_SET_CONTEXT_DMA_IMAGE 0x8184
#define GCM_SWIZZLE2D_SET_FORMAT_OFFSET 0x8300
#define GCM_INLINE2D_POINT_SIZE_OUT_IN 0xA304
#define GCM_INLINE2D_COLOR 0xA400
#define GCM_SCALE2D_SET_CONTEXT_DMA_IMAGE 0xC184
#define GCM_SCALE2D_SET_CONTEXT_SURFACE 0xC198
#define GCM_SCALE2D_SET_COLOR_OPERATION_CLIP_IMAGE_OUT_DSDX_DTDY 0xC2FC
#define GCM_SCALE2D_IMAGE_IN 0xC400
#define GCM_DRIVER_INTERRUPT 0xEB00

#define GCM_CLEAR_COLOR 0xF0u
#define GCM_CLEAR_Z 0x01u

/* Draw modes of SetBeginEnd; 0 ends the draw. */
#define GCM_TRIANGLES 5
#define GCM_TRIANGLE_STRIP 6
/* Vertex array element types, and where arrays and programs lie. */
#define GCM_VERTEX_FLOAT 2
#define GCM_VERTEX_UB 4
#define GCM_LOCATION_LOCAL 0
#define GCM_LOCATION_MAIN 1
#define GCM_INDEX_32 0
#define GCM_INDEX_16 1

/* DMA handles of the two memories, surface formats and colour targets. */
#define GCM_DMA_LOCAL 0xFEED0000u
#define GCM_DMA_MAIN 0xFEED0001u
#define GCM_SURFACE_A8R8G8B8 8u
#define GCM_SURFACE_Z16 1u
#define GCM_SURFACE_Z24S8 2u
#define GCM_SURFACE_LINEAR 1u
#define GCM_SURFACE_TARGET_A 1u
/* A depth pitch of 64: no depth buffer. */
#define GCM_NO_DEPTH_PITCH 64u
/* Viewport and scissor words that cover everything. */
#define GCM_RECT_WHOLE 0x10000000u
/* The 2D engines' context surfaces. */
#define GCM_SURFACE2D_LINEAR 0x313371C3u
#define GCM_SURFACE2D_SWIZZLED 0x31337A73u
/* Texel formats of the 2D engines' destinations. */
#define GCM_TRANSFER_A8R8G8B8 10u
#define GCM_TRANSFER_INLINE 11u
/* Depth comparisons. */
#define GCM_LESS 0x201u

/* The callbacks the writer made so far. */
extern uint32_t gcm_cmd_callbacks;

/* Makes room for words more words: when the buffer cannot hold them, the
   context's callback executes what is there and rewinds to its start. */
void gcm_cmd_reserve(CellGcmContextData *context, uint32_t words);
/* One word, without a check for room. */
static inline void gcm_cmd_word(CellGcmContextData *context, uint32_t word)
{
    *(uint32_t *)(uintptr_t)context->current = word;
    context->current += 4;
}
/* An incrementing packet of count arguments. */
void gcm_cmd_method(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args);
static inline void gcm_cmd_method1(CellGcmContextData *context, uint32_t method, uint32_t a)
{
    gcm_cmd_method(context, method, 1, &a);
}
/* A non-incrementing packet: every argument goes to the same method. */
void gcm_cmd_method_ni(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args);
/* Loads a vertex program of slots (four words each) at slot 0 and starts it there. */
void gcm_cmd_vertex_program(CellGcmContextData *context, const uint32_t *words, uint32_t slots);
/* Loads a two-slot vertex program: position from input 0, output register out
   from the given input. */
void gcm_cmd_pass_through_program(CellGcmContextData *context, uint32_t input, uint32_t out);
/* Vertex program constants first, first + 1, ... from count four-float vectors. */
void gcm_cmd_vertex_constants(CellGcmContextData *context, uint32_t first, const float *values, uint32_t count);
/* The array of attribute index: size components of type, stride bytes apart,
   from offset of location; size 0 takes the attribute's array away. */
void gcm_cmd_vertex_array(CellGcmContextData *context, uint32_t index, uint32_t size, uint32_t type,
                          uint32_t stride, uint32_t location, uint32_t offset);
/* The fragment program at offset of location. */
void gcm_cmd_fragment_program(CellGcmContextData *context, uint32_t location, uint32_t offset);
/* first, first + 1, ... first + count - 1 (at most 256) of the arrays, or of the index array. */
void gcm_cmd_draw_arrays(CellGcmContextData *context, uint32_t first, uint32_t count);
void gcm_cmd_draw_index_array(CellGcmContextData *context, uint32_t first, uint32_t count);
/* The vertices themselves, as words in the command buffer. */
void gcm_cmd_draw_inline_array(CellGcmContextData *context, const uint32_t *words, uint32_t count);
/* A linear A8R8G8B8 colour target A of width x height pixels at a local
   memory offset, without a depth buffer, made the render surface. */
void gcm_cmd_surface(CellGcmContextData *context, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height);
/* The same with a depth buffer of depth_format (GCM_SURFACE_Z16 or
   GCM_SURFACE_Z24S8) at depth_offset in local memory, rows depth_pitch apart. */
void gcm_cmd_surface_depth(CellGcmContextData *context, uint32_t offset, uint32_t pitch, uint32_t width,
                           uint32_t height, uint32_t depth_format, uint32_t depth_offset, uint32_t depth_pitch);
/* Viewport and scissor rectangles in surface pixels. */
void gcm_cmd_viewport(CellGcmContextData *context, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void gcm_cmd_scissor(CellGcmContextData *context, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
/* Clears the colour of the render surface to 0xAARRGGBB. */
void gcm_cmd_clear(CellGcmContextData *context, uint32_t colour);
/* Clears the depth buffer to depth (0 to 1; the stencil to 0). */
void gcm_cmd_clear_depth(CellGcmContextData *context, uint32_t depth_format, float depth);
/* Releases label index with value once the RSX gets there. */
void gcm_cmd_release_label(CellGcmContextData *context, uint32_t index, uint32_t value);
/* Stores put: the RSX executes everything written so far. */
void gcm_cmd_flush(CellGcmContextData *context);
/* Flushes and waits until the RSX has released label index with value. */
void gcm_cmd_finish(CellGcmContextData *context, uint32_t index, uint32_t value);
/* Shows the display buffer and waits until the flip has happened. */
void gcm_cmd_flip(CellGcmContextData *context, uint8_t buffer);

/* Sets texture unit 0 to a linear A8R8G8B8 2D texture of one level at offset in
   local memory: clamped, enabled, channels as they are, point filters; its
   rows pitch bytes apart. */
void gcm_cmd_texture_linear(CellGcmContextData *context, uint32_t offset, uint32_t width, uint32_t height,
                            uint32_t pitch);

/* Texture unit 0 filters bilinearly (linear 1) or takes the nearest texel (0). */
void gcm_cmd_texture_filter(CellGcmContextData *context, int linear);

/* The 2D engines. Locations are GCM_LOCATION_LOCAL or GCM_LOCATION_MAIN.
   A linear copy of lines rows of bytes bytes each, pitches apart. */
void gcm_cmd_copy(CellGcmContextData *context, uint32_t dst_location, uint32_t dst_offset, uint32_t dst_pitch,
                  uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t bytes, uint32_t lines);
/* Where image transfers write: format GCM_TRANSFER_A8R8G8B8 or
   GCM_TRANSFER_INLINE, at offset of location, rows pitch apart. */
void gcm_cmd_image_destination(CellGcmContextData *context, uint32_t format, uint32_t location, uint32_t offset,
                               uint32_t pitch);
/* An A8R8G8B8 image of in_width x in_height texels at offset of location,
   rows pitch apart, over out_width x out_height texels of the destination,
   with the nearest texel (linear 0) or bilinear (1). */
void gcm_cmd_image(CellGcmContextData *context, uint32_t location, uint32_t offset, uint32_t pitch,
                   uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height, int linear);
/* count texels (at most 63) of a row from the destination's texel x on. */
void gcm_cmd_inline_image(CellGcmContextData *context, uint32_t x, const uint32_t *texels, uint32_t count);

/* A vertex with a texture coordinate: position to input 0, (u, v) to input 3. */
typedef struct
{
    float x, y, z, w;
    float u, v;
} GcmTexVertex;
/* Draws the quad from x0 to x1 and y0 (bottom) to y1 in clip space as a strip,
   texture coordinates 0 to 1 across it, from four vertices it writes at
   local + offset in RSX local memory. */
void gcm_cmd_textured_quad(CellGcmContextData *context, uint8_t *local, uint32_t offset, float x0, float x1, float y0,
                           float y1);

/* A vertex with a colour: position to input 0, (r, g, b, a) to input 3. */
typedef struct
{
    float x, y, z, w;
    float r, g, b, a;
} GcmColourVertex;
/* An opaque vertex at (x, y, z) in clip space. */
void gcm_cmd_colour_vertex(GcmColourVertex *v, float x, float y, float z, float r, float g, float b);
/* Draws count vertices as mode (GCM_TRIANGLES or GCM_TRIANGLE_STRIP) from the
   GcmColourVertex array at offset in RSX local memory. */
void gcm_cmd_draw_colour(CellGcmContextData *context, uint32_t offset, uint32_t mode, uint32_t count);

#endif
