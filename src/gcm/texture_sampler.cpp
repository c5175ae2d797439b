// The texture units and the swizzle tables.
#include "gcm/texture_sampler.h"
#include "log.h"
#include "memtrack.h"

TextureSampler g_texture_sampler;

struct SwizzleTable
{
    u32* table;
    u32 width;
    u32 height;
};

static SwizzleTable* s_swizzle;
static u32 s_swizzle_count;
static u32 s_swizzle_capacity;

static u32 log2_floor(u32 v)
{
    return 31 - __builtin_clz(v);
}

static u32* build_swizzle_table(u32 width, u32 height)
{
    u64 entries = (u64)width * height;
    if (width == 0 || height == 0 || entries * 4 > 0xFFFFFFFFull)
        FATAL("swizzle table of %u x %u texels\n", width, height);
    u32* table = (u32*)memtrack_malloc((u32)(entries * 4), __FILE__, __LINE__);
    u32 log_w = log2_floor(width), log_h = log2_floor(height);
    u32 shared = log_w < log_h ? log_w : log_h;
    for (u32 y = 0; y < height; y++) {
        for (u32 x = 0; x < width; x++) {
            u64 index = 0;
            for (u32 bit = 0; bit < shared; bit++)
                index |= (u64)(x >> bit & 1) << (2 * bit) | (u64)(y >> bit & 1) << (2 * bit + 1);
            u32 rest = log_w > log_h ? x >> shared : y >> shared;
            index |= (u64)rest << (2 * shared);
            u64 linear = (u64)y * width + x;
            table[linear] = (u32)(index < entries ? index : linear);
        }
    }
    return table;
}

const u32* tex_GetSwizzleTable(u32 width, u32 height)
{
    for (u32 i = 0; i < s_swizzle_count; i++)
        if (s_swizzle[i].width == width && s_swizzle[i].height == height)
            return s_swizzle[i].table;
    SwizzleTable t = {build_swizzle_table(width, height), width, height};
    memtrack_append(s_swizzle, s_swizzle_count, s_swizzle_capacity, t, __FILE__, __LINE__);
    return t.table;
}
