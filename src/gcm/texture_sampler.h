// The RSX's 20 texture units: 16 serve the fragment program, 16-19 the vertex
// program. The shader translators read what a bound unit means for a lookup.
#pragma once
#include "types.h"

enum : u32 {
    TEXTURE_UNITS = 20,
    TEXTURE_FIRST_VERTEX_UNIT = 16,
    TEXTURE_REMAP_FROM_SOURCE = 2,   // remap operation: take the named source channel
};

// Channels of the remap fields, in the order the guest gives them.
enum : u32 { TEXTURE_CHANNEL_A, TEXTURE_CHANNEL_R, TEXTURE_CHANNEL_G, TEXTURE_CHANNEL_B };

struct TextureUnit
{
    u8 enable;
    u8 cube;
    u8 alpha_kill;
    u8 remap_order;       // control word 1, bits 16-19
    u8 remap_op[4];       // A, R, G, B: 0 zero, 1 one, 2 the source channel
    u8 remap_src[4];      // A, R, G, B: the source channel (A, R, G, B = 0-3)
    u8 channel_order;     // 1: bound from the texture cache in the guest's byte order
    u8 colour;            // 0: a depth render surface bound as a texture
    u8 vertex_unit;
    u8 denormalise;       // the upload rescaled float values into [0, 1]
    float value_min;
    float value_max;
};

class TextureSampler
{
public:
    TextureUnit units[TEXTURE_UNITS];
};

extern TextureSampler g_texture_sampler;

// The swizzle table of a width x height image: entry y * width + x is the
// element index of texel (x, y) in the swizzled image. Built on first use and
// kept for the run. Sizes that are not powers of two have texels the
// interleave would place outside the image: those keep their linear index, so
// every entry stays below width * height. Fatal when the table cannot exist
// (a zero size, or more than 4 GiB of entries).
const u32* tex_GetSwizzleTable(u32 width, u32 height);
