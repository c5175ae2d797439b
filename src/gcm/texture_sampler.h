// The RSX's 20 texture units: 16 serve the fragment program, 16-19 the vertex
// program. The texture methods write them; at a draw's begin every unit they
// changed is bound, from a render surface or from the texture cache. The
// shader translators read what a bound unit means for a lookup.
#pragma once
#include "types.h"

enum : u32 {
    TEXTURE_UNITS = 20,
    TEXTURE_FIRST_VERTEX_UNIT = 16,
    TEXTURE_REMAP_FROM_SOURCE = 2,   // remap operation: take the named source channel
};

// Channels of the remap fields, in the order the guest gives them.
enum : u32 { TEXTURE_CHANNEL_A, TEXTURE_CHANNEL_R, TEXTURE_CHANNEL_G, TEXTURE_CHANNEL_B };

// Texture formats, after the layout bits are masked off.
enum : u8 {
    TEXTURE_B8 = 0x81,
    TEXTURE_A8R8G8B8 = 0x85,
    TEXTURE_DXT1 = 0x86,
    TEXTURE_DXT3 = 0x87,
    TEXTURE_DXT5 = 0x88,
    TEXTURE_W16Z16Y16X16_FLOAT = 0x9A,
    TEXTURE_W32Z32Y32X32_FLOAT = 0x9B,
    TEXTURE_X32_FLOAT = 0x9C,
    TEXTURE_D8R8G8B8 = 0x9E,
};

struct TextureUnit
{
    u8 dirty;             // set by every setter; bound at the next draw begin
    u32 size;             // bytes of guest data, measured at bind time
    u32 address;
    u8* host;             // the guest data, set at bind time
    u32 offset;
    u8 format;
    u8 swizzled;
    u8 normalized;
    u8 mipmaps;
    u8 dimension;
    u8 border;
    u8 cube;
    u8 location;          // 0 local, 1 main
    u16 width, height;
    u32 pitch;
    u16 depth;
    u8 enable;
    u16 min_lod, max_lod;
    u8 max_anisotropy;
    u8 alpha_kill;
    u8 zfunc, gamma, wrap_r, wrap_t, wrap_s, unsigned_remap, anisotropy_bias, signed_remap;
    u32 border_colour;
    u16 lod_bias;
    u8 convolution, min_filter, mag_filter;
    u8 remap_order;       // control word 1, bits 16-19
    u8 remap_op[4];       // A, R, G, B: 0 zero, 1 one, 2 the source channel
    u8 remap_src[4];      // A, R, G, B: the source channel (A, R, G, B = 0-3)
    u8 channel_order;     // 1: bound from the texture cache in the guest's byte order
    u32 d3d_format;
    u8 colour;            // 0: a depth render surface bound as a texture
    u8 resolved;          // bound from an antialiased render surface's copy, made again at every draw
    u8 vertex_unit;
    u8 denormalise;       // the upload rescaled float values into [0, 1]
    float value_min;
    float value_max;
    i32 cache_index;      // the texture cache entry bound last, or -1
};

class TextureSampler
{
public:
    TextureSampler();
    virtual ~TextureSampler() {}

    void SetOffsetFormat(u32 unit, u32 offset, u8 format, u8 swizzled, u8 normalized, u8 mipmaps, u8 dimension,
                         u8 border, u8 cube, u8 location);
    void SetImageRect(u32 unit, u16 width, u16 height);
    void SetControl0(u32 unit, u8 enable, u16 min_lod, u16 max_lod, u8 max_anisotropy, u8 alpha_kill);
    // order, then the operations and the sources of A, R, G, B.
    void SetControl1(u32 unit, const u8 remap[9]);
    void SetControl3(u32 unit, u32 pitch, u16 depth);
    void SetAddress(u32 unit, u8 zfunc, u8 gamma, u8 wrap_r, u8 wrap_t, u8 wrap_s, u8 unsigned_remap,
                    u8 anisotropy_bias, u8 signed_remap);
    void SetBorderColor(u32 unit, u32 colour);
    void SetFilter(u32 unit, u16 bias, u8 convolution, u8 min_filter, u8 mag_filter);

    // Draw begin: binds every unit a setter changed, in unit order.
    void Apply();
    // Draw end.
    void ClearUsed();
    // The default render state.
    void Reset();
    void BindUnit(u32 i);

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

// The texture method handlers (host-order words; i is the unit within its family).
void rsx_SetTextureOffsetFormat(u32 i, u32 offset, u32 format);
void rsx_SetTextureAddress(u32 i, u32 w);
void rsx_SetTextureControl0(u32 i, u32 w);
void rsx_SetTextureControl1(u32 i, u32 w);
void rsx_SetTextureControl3(u32 i, u32 w);
void rsx_SetTextureFilter(u32 i, u32 w);
void rsx_SetTextureImageRect(u32 i, u32 w);
void rsx_SetTextureBorderColor(u32 i, u32 w);
void rsx_Texture8(u32 i, const u32 a[4], const u32 b[4]);
void rsx_SetVertexTextureOffsetFormat(u32 i, u32 offset, u32 format);
void rsx_SetVertexTextureAddress(u32 i, u32 w);
void rsx_SetVertexTextureControl0(u32 i, u32 w);
void rsx_SetVertexTextureControl3(u32 i, u32 w);
void rsx_SetVertexTextureFilter(u32 i, u32 w);
void rsx_SetVertexTextureImageRect(u32 i, u32 w);
