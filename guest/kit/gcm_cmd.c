/* The command-buffer writer. */
#include <gcm_cmd.h>
#include <lv2.h>
#include <rsx_ucode.h>

/* Writes graphics commands into a context's buffer, from single packets up to surfaces, textured
   quads and image copies. The packets written word by word first reserve their whole length, which
   calls the context's callback when the buffer is short of room; this counter tells how often that
   happened. State set by one call stays for the next, so targets, programs and arrays have to be
   set before the draw that uses them. The commands are handed over only when gcm_cmd_flush moves
   put; gcm_cmd_finish and gcm_cmd_flip flush and then wait. */
uint32_t gcm_cmd_callbacks;

/* The context's callback word names an 8-byte descriptor {entry, TOC}: branch
   to its entry through CTR with the context in r3. */
static int32_t gcm_cmd_callback(CellGcmContextData *context)
{
    const uint32_t *desc = (const uint32_t *)(uintptr_t)context->callback;
    /* Bound to r3 because the call takes its argument and leaves its result in that register. */
    register uint64_t r3 __asm__("r3") = (uintptr_t)context;
    /* The clobbers name what the callee may change. "memory" is needed because the callback may
       move the context's pointers, and the compiler must read them again afterwards. */
    __asm__ volatile("mtctr %1\n\tbctrl"
                     : "+r"(r3)
                     : "r"((uint64_t)desc[0])
                     : "r0", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "lr", "xer", "cr0",
                       "cr1", "cr5", "cr6", "cr7", "memory");
    return (int32_t)r3;
}

/* The room is counted in bytes, and a packet ending exactly at end still fits: with 16 bytes left,
   four words pass and five call back. Space is not tested again afterwards, so the callback must
   leave enough for the request. */
void gcm_cmd_reserve(CellGcmContextData *context, uint32_t words)
{
    if (context->current + 4 * words <= context->end)
        return;
    gcm_cmd_callbacks++;
    gcm_cmd_callback(context);
}

void gcm_cmd_method(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args)
{
    /* Header and arguments are reserved together, so that the callback cannot come between them
       and split the packet. */
    gcm_cmd_reserve(context, 1 + count);
    gcm_cmd_word(context, GCM_CMD_METHOD(method, count));
    for (uint32_t i = 0; i < count; i++)
        gcm_cmd_word(context, args[i]);
}

/* Differs from gcm_cmd_method only in the header, which gcm_cmd_draw_inline_array uses to send all
   its words to a single method. */
void gcm_cmd_method_ni(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args)
{
    gcm_cmd_reserve(context, 1 + count);
    gcm_cmd_word(context, GCM_CMD_METHOD_NI(method, count));
    for (uint32_t i = 0; i < count; i++)
        gcm_cmd_word(context, args[i]);
}

/* Takes four words per slot and loads the program from slot 0, replacing what was there. */
void gcm_cmd_vertex_program(CellGcmContextData *context, const uint32_t *words, uint32_t slots)
{
    const uint32_t start[2] = {0, 0};
    gcm_cmd_method(context, GCM_SET_TRANSFORM_PROGRAM_LOAD_START, 2, start);
    /* A packet carries at most 32 words: eight slots. */
    for (uint32_t slot = 0; slot < slots; slot += 8) {
        /* 20 slots go out as 8, 8 and 4. The packets name no slot, so they rely on the load
           position set above moving on with the words. */
        uint32_t n = slots - slot < 8 ? slots - slot : 8;
        gcm_cmd_method(context, GCM_SET_TRANSFORM_PROGRAM, 4 * n, words + 4 * slot);
    }
}

void gcm_cmd_pass_through_program(CellGcmContextData *context, uint32_t input, uint32_t out)
{
    /* The first slot moves input 0 to output 0, the second the chosen input to the chosen output;
       the last-instruction mark belongs on the second alone. */
    VpSlot p[2];
    p[0] = vp_vec_out(VP_VEC_MOV, 0, RSX_MASK_XYZW);
    vp_set_src(&p[0], 0, vp_src(VP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    vp_set_input(&p[0], 0);
    p[1] = vp_vec_out(VP_VEC_MOV, out, RSX_MASK_XYZW);
    vp_set_src(&p[1], 0, vp_src(VP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    vp_set_input(&p[1], input);
    vp_set_last(&p[1]);
    /* Passing both slots from p[0].d relies on a VpSlot being exactly its four words, with no gap
       between the two. */
    gcm_cmd_vertex_program(context, p[0].d, 2);
}

void gcm_cmd_vertex_constants(CellGcmContextData *context, uint32_t first, const float *values, uint32_t count)
{
    /* The first word names the constant, up to eight vectors follow. */
    for (uint32_t i = 0; i < count; i += 8) {
        /* Ten vectors from constant 4 make two packets: eight starting at 4 and two starting at
           12. */
        uint32_t n = count - i < 8 ? count - i : 8;
        gcm_cmd_reserve(context, 2 + 4 * n);
        gcm_cmd_word(context, GCM_CMD_METHOD(GCM_SET_TRANSFORM_CONSTANT_LOAD, 1 + 4 * n));
        gcm_cmd_word(context, first + i);
        for (uint32_t k = 0; k < 4 * n; k++) {
            /* Sends the float's bits unchanged; a cast would convert the value to an integer. */
            union { float f; uint32_t u; } bits = {values[4 * i + k]};
            gcm_cmd_word(context, bits.u);
        }
    }
}

void gcm_cmd_vertex_array(CellGcmContextData *context, uint32_t index, uint32_t size, uint32_t type,
                          uint32_t stride, uint32_t location, uint32_t offset)
{
    /* Stride from bit 8, size in bits 4 to 7, type below: stride 32 and size 4 give 0x2040 before
       the type is added. The methods of successive inputs lie 4 apart. */
    gcm_cmd_method1(context, GCM_SET_VERTEX_DATA_ARRAY_FORMAT + 4 * index, stride << 8 | size << 4 | type);
    /* The location takes bit 31, so it must be 0 or 1 and the offset must stay below it. */
    gcm_cmd_method1(context, GCM_SET_VERTEX_DATA_ARRAY_OFFSET + 4 * index, location << 31 | offset);
}

void gcm_cmd_fragment_program(CellGcmContextData *context, uint32_t location, uint32_t offset)
{
    /* The location, plus one, shares the word with the offset: location 0 at 0x1000 gives 0x1001.
       The offset's low bits must therefore be clear. */
    gcm_cmd_method1(context, GCM_SET_SHADER_PROGRAM, offset | (location + 1));
}

void gcm_cmd_draw_arrays(CellGcmContextData *context, uint32_t first, uint32_t count)
{
    /* The top byte holds the count less one, so one call draws 1 to 256 vertices: 4 from 0 is
       0x03000000. A count of 0 would wrap round to 256. first must fit in 24 bits. */
    gcm_cmd_method1(context, GCM_DRAW_ARRAYS, (count - 1) << 24 | first);
}

/* Has the same limits as gcm_cmd_draw_arrays. The index array itself is not set here, so the
   caller must have done that. */
void gcm_cmd_draw_index_array(CellGcmContextData *context, uint32_t first, uint32_t count)
{
    gcm_cmd_method1(context, GCM_DRAW_INDEX_ARRAY, (count - 1) << 24 | first);
}

/* All the words go into one packet, unlike the program and constant uploads, so the caller must
   split longer data. */
void gcm_cmd_draw_inline_array(CellGcmContextData *context, const uint32_t *words, uint32_t count)
{
    gcm_cmd_method_ni(context, GCM_SET_DRAW_INLINE_ARRAY, count, words);
}

/* For drawing without depth: the depth offset is 0 and its pitch is the no-depth value. */
void gcm_cmd_surface(CellGcmContextData *context, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height)
{
    gcm_cmd_surface_depth(context, offset, pitch, width, height, GCM_SURFACE_Z24S8, 0, GCM_NO_DEPTH_PITCH);
}

/* Colour and depth both lie in local memory. The six words are the format, colour A's pitch and
   offset, the depth offset, then colour B's offset and pitch; only target A is enabled, so B's
   merely fill the run of methods. */
void gcm_cmd_surface_depth(CellGcmContextData *context, uint32_t offset, uint32_t pitch, uint32_t width,
                           uint32_t height, uint32_t depth_format, uint32_t depth_offset, uint32_t depth_pitch)
{
    /* The format's log2 sizes are replaced by the clip's exact ones. */
    const uint32_t format[6] = {GCM_SURFACE_A8R8G8B8 | depth_format << 5 | GCM_SURFACE_LINEAR << 8 | 12u << 16 |
                                    12u << 24,
                                pitch, offset, depth_offset, 0, pitch};
    /* The size sits in the upper half and the origin, 0, in the lower: a width of 1280 gives
       0x05000000. */
    const uint32_t clip[2] = {width << 16, height << 16};
    gcm_cmd_method1(context, GCM_SET_CONTEXT_DMA_COLOR_A, GCM_DMA_LOCAL);
    gcm_cmd_method1(context, GCM_SET_CONTEXT_DMA_COLOR_Z, GCM_DMA_LOCAL);
    gcm_cmd_method(context, GCM_SET_SURFACE_FORMAT, 6, format);
    gcm_cmd_method1(context, GCM_SET_SURFACE_PITCH_Z, depth_pitch);
    gcm_cmd_method(context, GCM_SET_SURFACE_CLIP, 2, clip);
    gcm_cmd_method1(context, GCM_SET_SURFACE_COLOR_TARGET, GCM_SURFACE_TARGET_A);
    gcm_cmd_method1(context, GCM_SET_SHADER_WINDOW, height << 16);
}

void gcm_cmd_viewport(CellGcmContextData *context, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    /* Size above, position below, 16 bits each: 640 wide at x 16 gives 0x02800010. */
    const uint32_t words[2] = {width << 16 | x, height << 16 | y};
    gcm_cmd_method(context, GCM_SET_VIEWPORT, 2, words);
}

void gcm_cmd_scissor(CellGcmContextData *context, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    const uint32_t words[2] = {width << 16 | x, height << 16 | y};
    gcm_cmd_method(context, GCM_SET_SCISSOR, 2, words);
}

void gcm_cmd_clear(CellGcmContextData *context, uint32_t colour)
{
    /* The value has to be set first, as the clear uses the one in force when it runs. */
    gcm_cmd_method1(context, GCM_SET_COLOR_CLEAR_VALUE, colour);
    gcm_cmd_method1(context, GCM_CLEAR_SURFACE, GCM_CLEAR_COLOR);
}

/* Takes a depth from 0 to 1. The 24-bit case is computed in double because a float cannot hold
   16777215.5: it would round to 2^24, and the shift by 8 would turn the farthest depth into 0.
   Depth 1 gives 0xFFFFFF00. */
void gcm_cmd_clear_depth(CellGcmContextData *context, uint32_t depth_format, float depth)
{
    /* 24-bit depth above the 8-bit stencil, or 16-bit depth alone. */
    uint32_t value = depth_format == GCM_SURFACE_Z16 ? (uint32_t)(depth * 65535.0f + 0.5f)
                                                     : (uint32_t)(depth * 16777215.0 + 0.5) << 8;
    gcm_cmd_method1(context, GCM_SET_ZSTENCIL_CLEAR_VALUE, value);
    gcm_cmd_method1(context, GCM_CLEAR_SURFACE, GCM_CLEAR_Z);
}

void gcm_cmd_release_label(CellGcmContextData *context, uint32_t index, uint32_t value)
{
    /* Labels are 16 bytes apart, so label 3 is at offset 48. The offset must come before the
       release, which writes to it. */
    gcm_cmd_method1(context, GCM_SET_SEMAPHORE_OFFSET, index * 16);
    gcm_cmd_method1(context, GCM_SET_SEMAPHORE_RELEASE, value);
}

void gcm_cmd_flush(CellGcmContextData *context)
{
    uint32_t offset;
    /* The control register takes an offset in the RSX's view of memory, so the current address has
       to be translated first. */
    cellGcmAddressToOffset((const void *)(uintptr_t)context->current, &offset);
    /* The control register page: put is its first word. */
    *(volatile uint32_t *)(uintptr_t)cellGcmGetControlRegister() = offset;
}

/* Waits until the RSX has worked through everything written so far. The value must differ from
   what the label already holds, or the loop ends at once. */
void gcm_cmd_finish(CellGcmContextData *context, uint32_t index, uint32_t value)
{
    gcm_cmd_release_label(context, index, value);
    gcm_cmd_flush(context);
    volatile uint32_t *label = (volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress((uint8_t)index);
    /* Without the flush above, the release would never be reached and this loop would not end. */
    while (*label != value)
        ;
}

void gcm_cmd_flip(CellGcmContextData *context, uint8_t buffer)
{
    /* Reset before the new flip is queued, so that the status of an earlier flip cannot end the
       wait below. */
    cellGcmResetFlipStatus();
    gcm_cmd_reserve(context, 2);
    _cellGcmSetFlipCommand(context, buffer);
    gcm_cmd_flush(context);
    while (cellGcmGetFlipStatus() != 0)
        sys_timer_usleep(1000);
}

static void gcm_tex_vertex(GcmTexVertex *v, float x, float y, float u, float t)
{
    v->x = x;
    v->y = y;
    v->z = 0;
    v->w = 1;
    v->u = u;
    v->v = t;
}

/* Draws count vertices as mode from stride-byte vertices at offset in local
   memory: four floats of position, then size floats for input 3. */
static void gcm_cmd_draw_float_arrays(CellGcmContextData *context, uint32_t offset, uint32_t stride, uint32_t size,
                                      uint32_t mode, uint32_t count)
{
    /* Position and attribute are interleaved: both arrays have the same stride, and the second
       starts 16 bytes on, behind the four floats of position. */
    gcm_cmd_vertex_array(context, 0, 4, GCM_VERTEX_FLOAT, stride, GCM_LOCATION_LOCAL, offset);
    gcm_cmd_vertex_array(context, 3, size, GCM_VERTEX_FLOAT, stride, GCM_LOCATION_LOCAL, offset + 16);
    /* The draw must stand between this mode and the closing 0. It is a single packet, so count is
       limited to 256. */
    gcm_cmd_method1(context, GCM_SET_BEGIN_END, mode);
    gcm_cmd_draw_arrays(context, 0, count);
    gcm_cmd_method1(context, GCM_SET_BEGIN_END, 0);
}

void gcm_cmd_texture_linear(CellGcmContextData *context, uint32_t offset, uint32_t width, uint32_t height,
                            uint32_t pitch)
{
    /* The eight texture methods in order: offset, format (byte 0x85 with the
       linear bit 0x20, one level, 2D, with border, local memory), address,
       control 0, control 1, filter, size, border colour. */
    const uint32_t unit[8] = {offset,
                              1u << 16 | 0xA5u << 8 | 2u << 4 | 8u | 1u,
                              3u << 16 | 3u << 8 | 3u,
                              0x80000000u,
                              0xAAu << 8 | 3u << 6 | 2u << 4 | 1u << 2,
                              1u << 24 | 1u << 16,
                              width << 16 | height,
                              0};
    gcm_cmd_method(context, GCM_SET_TEXTURE_OFFSET, 8, unit);
    /* The row pitch is outside the run of eight methods and needs a packet of its own. */
    gcm_cmd_method1(context, GCM_SET_TEXTURE_CONTROL3, pitch);
}

/* local is the processor's view of the start of local memory, so that the same offset serves for
   writing the vertices here and for the RSX reading them. They are written at once but drawn
   later: that memory must not be reused until the draw is done. */
void gcm_cmd_textured_quad(CellGcmContextData *context, uint8_t *local, uint32_t offset, float x0, float x1, float y0,
                           float y1)
{
    /* Upper left, lower left, upper right, lower right. */
    GcmTexVertex *v = (GcmTexVertex *)(local + offset);
    /* The texture's t is 0 at y1, which puts its first row along the upper edge. */
    gcm_tex_vertex(&v[0], x0, y1, 0, 0);
    gcm_tex_vertex(&v[1], x0, y0, 0, 1);
    gcm_tex_vertex(&v[2], x1, y1, 1, 0);
    gcm_tex_vertex(&v[3], x1, y0, 1, 1);
    gcm_cmd_draw_float_arrays(context, offset, sizeof(GcmTexVertex), 2, GCM_TRIANGLE_STRIP, 4);
}

void gcm_cmd_colour_vertex(GcmColourVertex *v, float x, float y, float z, float r, float g, float b)
{
    v->x = x;
    v->y = y;
    v->z = z;
    v->w = 1;
    v->r = r;
    v->g = g;
    v->b = b;
    v->a = 1;
}

/* The vertices must already be in local memory. The colour arrives in input 3, so the vertex
   program has to read it there. */
void gcm_cmd_draw_colour(CellGcmContextData *context, uint32_t offset, uint32_t mode, uint32_t count)
{
    gcm_cmd_draw_float_arrays(context, offset, sizeof(GcmColourVertex), 4, mode, count);
}

void gcm_cmd_texture_filter(CellGcmContextData *context, int linear)
{
    /* Minification in bits 16-23, magnification in 24-27: 1 nearest, 2 linear. */
    uint32_t f = linear ? 2u : 1u;
    /* gcm_cmd_texture_linear writes the same register with nearest filtering, so this call has to
       follow it. */
    gcm_cmd_method1(context, GCM_SET_TEXTURE_FILTER, f << 24 | f << 16);
}

void gcm_cmd_copy(CellGcmContextData *context, uint32_t dst_location, uint32_t dst_offset, uint32_t dst_pitch,
                  uint32_t src_location, uint32_t src_offset, uint32_t src_pitch, uint32_t bytes, uint32_t lines)
{
    /* Source first, then destination. Any location other than GCM_LOCATION_MAIN counts as local
       memory. */
    const uint32_t dma[2] = {src_location == GCM_LOCATION_MAIN ? GCM_DMA_MAIN : GCM_DMA_LOCAL,
                             dst_location == GCM_LOCATION_MAIN ? GCM_DMA_MAIN : GCM_DMA_LOCAL};
    /* Both formats 1 (bytes); the notify word is not used. */
    const uint32_t copy[8] = {src_offset, dst_offset, src_pitch, dst_pitch, bytes, lines, 0x0101, 0};
    gcm_cmd_method(context, GCM_COPY2D_SET_CONTEXT_DMA_BUFFER, 2, dma);
    gcm_cmd_method(context, GCM_COPY2D_OFFSET_PITCH_LINE_FORMAT_NOTIFY, 8, copy);
}

void gcm_cmd_image_destination(CellGcmContextData *context, uint32_t format, uint32_t location, uint32_t offset,
                               uint32_t pitch)
{
    /* The pitch is given for source and destination alike, then the source offset, left at 0, and
       the destination offset. */
    const uint32_t words[4] = {format, pitch << 16 | pitch, 0, offset};
    gcm_cmd_method1(context, GCM_SURFACE2D_SET_CONTEXT_DMA_IMAGE_DESTIN,
                    location == GCM_LOCATION_MAIN ? GCM_DMA_MAIN : GCM_DMA_LOCAL);
    gcm_cmd_method(context, GCM_SURFACE2D_SET_COLOR_FORMAT_PITCH_OFFSET, 4, words);
}

/* Does not choose where it draws: gcm_cmd_image_destination must come first. Going from 64 to 128
   texels gives a step of 0x80000, half a texel; equal sizes give 0x100000. The shift is done in 64
   bits because a width of 4096 would already overflow 32. Both output sizes must be non-zero. */
void gcm_cmd_image(CellGcmContextData *context, uint32_t location, uint32_t offset, uint32_t pitch,
                   uint32_t in_width, uint32_t in_height, uint32_t out_width, uint32_t out_height, int linear)
{
    /* Conversion 1 (truncate), source format 3 (A8R8G8B8), operation 3
       (source copy); clip and out at (0, 0); source steps per destination
       texel in units of 2^-20. Image in: origin 2 (corner), interpolator. */
    const uint32_t scale[9] = {1, 3, 3, 0, out_height << 16 | out_width, 0, out_height << 16 | out_width,
                               (uint32_t)(((uint64_t)in_width << 20) / out_width),
                               (uint32_t)(((uint64_t)in_height << 20) / out_height)};
    const uint32_t in[4] = {in_height << 16 | in_width, (uint32_t)(linear != 0) << 24 | 2u << 16 | pitch, offset, 0};
    gcm_cmd_method1(context, GCM_SCALE2D_SET_CONTEXT_DMA_IMAGE,
                    location == GCM_LOCATION_MAIN ? GCM_DMA_MAIN : GCM_DMA_LOCAL);
    gcm_cmd_method1(context, GCM_SCALE2D_SET_CONTEXT_SURFACE, GCM_SURFACE2D_LINEAR);
    gcm_cmd_method(context, GCM_SCALE2D_SET_COLOR_OPERATION_CLIP_IMAGE_OUT_DSDX_DTDY, 9, scale);
    gcm_cmd_method(context, GCM_SCALE2D_IMAGE_IN, 4, in);
}

/* Draws one row of texels, carried in the command buffer itself, into the destination set before,
   starting at x. */
void gcm_cmd_inline_image(CellGcmContextData *context, uint32_t x, const uint32_t *texels, uint32_t count)
{
    const uint32_t point[3] = {x, 1u << 16 | count, 1u << 16 | count};
    /* Rounds up to even: 3 becomes 4, and 4 stays. The size words keep the true count, so the
       filler is not part of the image. */
    uint32_t padded = (count + 1) & ~1u;
    /* The texels follow their header in one piece, padded to an even count. */
    gcm_cmd_reserve(context, 4 + 1 + padded);
    gcm_cmd_method(context, GCM_INLINE2D_POINT_SIZE_OUT_IN, 3, point);
    gcm_cmd_word(context, GCM_CMD_METHOD(GCM_INLINE2D_COLOR, padded));
    for (uint32_t i = 0; i < padded; i++)
        gcm_cmd_word(context, i < count ? texels[i] : 0);
}
