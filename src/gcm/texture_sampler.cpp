// The texture units, their binding at draw time, the texture method handlers
// and the swizzle tables.
#include "gcm/texture_sampler.h"
#include <d3d9.h>
#include <cstring>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "gcm/texture_cache.h"
#include "gcm/texture_upload.h"
#include "host/d3d.h"
#include "log.h"
#include "memtrack.h"

// Unpacks the guest's texture method words into unit fields, turns those fields into Direct3D
// textures and sampler states when a draw begins, and builds tables from linear to swizzled texel
// positions. A handler splits its word and calls a setter, which stores the fields and marks the
// unit dirty. Apply passes dirty or stale units to BindUnit, which takes a render surface or else
// a cache entry, and ClearUsed drops the marks after the draw. Reset must run before vertex units
// are bound, as it sets vertex_unit. The swizzle tables stand apart, kept by image size.
enum : u32 {
    // Mask of the format byte's layout bits: linear (0x20) and unnormalised (0x40).
    FORMAT_LAYOUT_BITS = 0x60,
    WRAP_CLAMP_TO_EDGE = 3,
    MAX_LOD_DEFAULT = 0xC00,
};

TextureSampler::TextureSampler()
{
    // Clears only the array, not the whole object: the class has virtual functions, so its hidden
    // table pointer must survive.
    memset((void*)units, 0, sizeof(units));
    // Zero is a valid cache index, so "no entry" needs its own value after the memset.
    for (u32 i = 0; i < TEXTURE_UNITS; i++)
        units[i].cache_index = -1;
}

// The address is derived here from offset and location together, so neither may be changed
// elsewhere without computing it again.
void TextureSampler::SetOffsetFormat(u32 i, u32 offset, u8 format, u8 swizzled, u8 normalized, u8 mipmaps,
                                     u8 dimension, u8 border, u8 cube, u8 location)
{
    TextureUnit& u = units[i];
    u.offset = offset;
    u.format = format;
    u.swizzled = swizzled;
    u.normalized = normalized;
    // A texture has at least its base level.
    u.mipmaps = mipmaps ? mipmaps : 1;
    u.dimension = dimension;
    u.border = border;
    u.cube = cube;
    u.location = location;
    u.address = gcm_OffsetToAddress(offset, location);
    u.dirty = 1;
}

void TextureSampler::SetImageRect(u32 i, u16 width, u16 height)
{
    units[i].width = width;
    units[i].height = height;
    units[i].dirty = 1;
}

void TextureSampler::SetControl0(u32 i, u8 enable, u16 min_lod, u16 max_lod, u8 max_anisotropy, u8 alpha_kill)
{
    TextureUnit& u = units[i];
    u.enable = enable;
    u.min_lod = min_lod;
    u.max_lod = max_lod;
    u.max_anisotropy = max_anisotropy;
    u.alpha_kill = alpha_kill;
    u.dirty = 1;
}

// remap holds the order at 0, the four operations at 1-4 and the four sources at 5-8, both groups
// in A, R, G, B order.
void TextureSampler::SetControl1(u32 i, const u8 remap[9])
{
    TextureUnit& u = units[i];
    u.remap_order = remap[0];
    for (u32 c = 0; c < 4; c++) {
        u.remap_op[c] = remap[1 + c];
        u.remap_src[c] = remap[5 + c];
    }
    u.dirty = 1;
}

void TextureSampler::SetControl3(u32 i, u32 pitch, u16 depth)
{
    units[i].pitch = pitch;
    units[i].depth = depth;
    units[i].dirty = 1;
}

void TextureSampler::SetAddress(u32 i, u8 zfunc, u8 gamma, u8 wrap_r, u8 wrap_t, u8 wrap_s, u8 unsigned_remap,
                                u8 anisotropy_bias, u8 signed_remap)
{
    TextureUnit& u = units[i];
    u.zfunc = zfunc;
    u.gamma = gamma;
    u.wrap_r = wrap_r;
    u.wrap_t = wrap_t;
    u.wrap_s = wrap_s;
    u.unsigned_remap = unsigned_remap;
    u.anisotropy_bias = anisotropy_bias;
    u.signed_remap = signed_remap;
    u.dirty = 1;
}

void TextureSampler::SetBorderColor(u32 i, u32 colour)
{
    units[i].border_colour = colour;
    units[i].dirty = 1;
}

void TextureSampler::SetFilter(u32 i, u16 bias, u8 convolution, u8 min_filter, u8 mag_filter)
{
    TextureUnit& u = units[i];
    u.lod_bias = bias;
    u.convolution = convolution;
    u.min_filter = min_filter;
    u.mag_filter = mag_filter;
    u.dirty = 1;
}

// Leaves the dirty marks set, so a second call before ClearUsed binds the same units again.
void TextureSampler::Apply()
{
    for (u32 i = 0; i < TEXTURE_UNITS; i++) {
        TextureUnit& u = units[i];
        // A store into a bound texture shows at the next draw, as it would on
        // the RSX, and so does what was drawn since into an antialiased
        // surface that is sampled through a copy.
        if (u.dirty || (u.enable && u.cache_index >= 0 && tex_EntryDirty(u.cache_index)) ||
            (u.enable && u.resolved))
            BindUnit(i);
    }
}

// Belongs after Apply and before the next texture method: a mark set between Apply and this call
// is dropped without the unit having been bound.
void TextureSampler::ClearUsed()
{
    for (TextureUnit& u : units)
        u.dirty = 0;
}

// The constructor leaves the wrap modes and filters at 0, which the sampler code treats as fatal;
// the values here are ones it accepts.
void TextureSampler::Reset()
{
    for (u32 i = 0; i < TEXTURE_UNITS; i++) {
        TextureUnit& u = units[i];
        u.wrap_s = u.wrap_t = 1;
        u.wrap_r = WRAP_CLAMP_TO_EDGE;
        u.unsigned_remap = u.zfunc = u.gamma = 0;
        u.border_colour = 0;
        u.enable = 0;
        u.min_lod = 0;
        u.max_anisotropy = 0;
        u.lod_bias = 0;
        u.max_lod = MAX_LOD_DEFAULT;
        u.convolution = 1;
        u.min_filter = 5;
        u.mag_filter = 2;
        u.denormalise = 0;
        // Units 16-19 get 1. tex_ApplySamplerStates reads this to leave out the W address mode and
        // the filters.
        u.vertex_unit = i >= TEXTURE_FIRST_VERTEX_UNIT;
    }
}

// Sampler states.

static void set_sampler(IDirect3DDevice9* dev, DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value)
{
    d3d_check(dev->SetSamplerState(sampler, state, value), "g_rsx->device->SetSamplerState(sampler, state, value)");
}

static void tex_SetAddressMode(IDirect3DDevice9* dev, DWORD sampler, D3DSAMPLERSTATETYPE coordinate, u8 wrap)
{
    // Indexed by the guest's wrap value. The zeros at 0 and 7 are placeholders, since both values
    // end in FATAL before the lookup.
    static const DWORD MODES[9] = {0, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER,
                                   D3DTADDRESS_CLAMP, D3DTADDRESS_MIRRORONCE, 0, D3DTADDRESS_MIRRORONCE};
    if (wrap == 7)
        FATAL("CELL_GCM_TEXTURE_MIRROR_ONCE_BORDER\n");
    // The handler passes on a 4-bit field, so 9-15 can arrive here and would read past the table.
    if (wrap == 0 || wrap > 8)
        FATAL("bad wrap mode %u\n", wrap);
    set_sampler(dev, sampler, coordinate, MODES[wrap]);
}

static void tex_SetFilterState(IDirect3DDevice9* dev, DWORD sampler, D3DSAMPLERSTATETYPE state, u8 filter)
{
    if (filter == 0 || filter > 7)
        FATAL("invalid filter %u\n", filter);
    // Reduces the guest filter to its behaviour within one mip level; how levels are mixed is
    // decided separately in tex_ApplySamplerStates. For example, 5 gives point here and linear
    // between levels.
    bool linear = filter == 2 || filter == 4 || filter == 6 || filter == 7;
    set_sampler(dev, sampler, state, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
}

static void tex_ApplySamplerStates(IDirect3DDevice9* dev, DWORD sampler, const TextureUnit& u)
{
    tex_SetAddressMode(dev, sampler, D3DSAMP_ADDRESSU, u.wrap_s);
    tex_SetAddressMode(dev, sampler, D3DSAMP_ADDRESSV, u.wrap_t);
    if (!u.vertex_unit) {
        tex_SetAddressMode(dev, sampler, D3DSAMP_ADDRESSW, u.wrap_r);
        if (u.max_anisotropy) {
            set_sampler(dev, sampler, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
            set_sampler(dev, sampler, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
            set_sampler(dev, sampler, D3DSAMP_MAXANISOTROPY, u.max_anisotropy * 2u);
        } else {
            tex_SetFilterState(dev, sampler, D3DSAMP_MINFILTER, u.min_filter);
            tex_SetFilterState(dev, sampler, D3DSAMP_MAGFILTER, u.mag_filter);
            // Sampler states persist in the device, so a level left by an earlier anisotropic
            // binding has to be put back to 1.
            set_sampler(dev, sampler, D3DSAMP_MAXANISOTROPY, 1);
        }
        // Only min_filter values 3-6 use mip levels: 3 and 4 pick one level, 5 and 6 blend two.
        // Others, such as 2, sample the base level alone. This holds for anisotropic units too.
        DWORD mip = D3DTEXF_NONE;
        if (u.min_filter == 3 || u.min_filter == 4)
            mip = D3DTEXF_POINT;
        else if (u.min_filter == 5 || u.min_filter == 6)
            mip = D3DTEXF_LINEAR;
        set_sampler(dev, sampler, D3DSAMP_MIPFILTER, mip);
    }
    set_sampler(dev, sampler, D3DSAMP_BORDERCOLOR, u.border_colour);
}

// Null when RSX output is configured off or no Rsx exists. BindUnit still fills in the unit's
// fields then, and skips the Direct3D calls.
static IDirect3DDevice9* bind_device()
{
    if (cfg_get_no_rsx())
        return nullptr;
    Rsx* rsx = rsx_Get();
    return rsx ? rsx->GetDevice() : nullptr;
}

// The texture (or none) goes to the sampler, with the unit's states.
static void set_texture(IDirect3DDevice9* dev, DWORD sampler, const TextureUnit& u, IDirect3DBaseTexture9* texture)
{
    // A disabled unit unbinds its sampler. Its states are skipped as well, so wrap or filter
    // fields that were never set cannot reach the fatal checks.
    if (!u.enable)
        texture = nullptr;
    d3d_check(dev->SetTexture(sampler, texture), "g_rsx->device->SetTexture(sampler, texture)");
    if (texture)
        tex_ApplySamplerStates(dev, sampler, u);
}

// Tries a render surface first, then the texture cache. The unit's derived fields are cleared up
// front, so whichever path returns early leaves nothing over from the previous binding.
void TextureSampler::BindUnit(u32 i)
{
    TextureUnit& u = units[i];
    IDirect3DDevice9* dev = bind_device();
    // Direct3D 9 numbers vertex samplers in a range of their own: unit 17 becomes
    // D3DVERTEXTEXTURESAMPLER0 + 1.
    DWORD sampler = i < TEXTURE_FIRST_VERTEX_UNIT ? i : D3DVERTEXTEXTURESAMPLER0 + (i - TEXTURE_FIRST_VERTEX_UNIT);
    u.d3d_format = D3DFMT_A8R8G8B8;
    u.size = 0;
    u.host = nullptr;
    u.cache_index = -1;
    u.resolved = 0;

    // A picture the guest rendered is sampled from its render surface.
    SurfaceRecord* s = u.cube ? nullptr : surface_Find(u.offset, u.location, tex_LookupPitch(&u), u.width, u.height);
    if (s) {
        if (!s->colour && s->format == SURFACE_DEPTH_Z16)
            FATAL("set D16 as texture\n");
        // Surface texels are not in the guest's byte order, unlike a cached texture's, where this
        // is 1.
        u.channel_order = 0;
        u.colour = s->colour;
        u.denormalise = 0;
        if (!dev)
            return;
        // An antialiased surface is sampled through a copy that ages as the guest draws. Setting
        // resolved makes Apply come back here at each draw while the unit is enabled.
        if (s->antialiased) {
            surface_CopyToTexture(s);
            u.resolved = 1;
        }
        set_texture(dev, sampler, u, s->texture);
        return;
    }

    u.channel_order = 1;
    u.colour = 1;
    u.d3d_format = tex_D3DFormat(u.format);
    // An image without texels binds nothing (Direct3D refuses a zero size).
    if (u.width != 0 && u.height != 0) {
        // With neither texture nor data, the call serves to measure the guest image. The result
        // stays in 64 bits until it has been checked, so a huge image cannot wrap to a small size.
        u64 size = tex_Upload(nullptr, nullptr, &u);
        if (size > 0xFFFFFFFFull)
            FATAL("texture of unit %u: %llx bytes at offset %08x\n", i, (unsigned long long)size, u.offset);
        // The whole range is checked before the cache or the upload uses it.
        u.host = gcm_OffsetToHostChecked("texture", u.offset, u.location, (u32)size);
        u.size = (u32)size;
        u.cache_index = tex_FindOrCreate(&u, dev, tex_SurfaceFaces(&u) != 0);
    }
    IDirect3DBaseTexture9* texture = nullptr;
    if (u.cache_index >= 0) {
        // The dirty flag is taken before the guest data is read, so a store made during the upload
        // marks the entry again and the next Apply picks it up.
        if (tex_TakeUpload(u.cache_index, &texture)) {
            if (texture)
                tex_Upload(texture, u.host, &u);
            tex_SetValueRange(u.cache_index, u.denormalise, u.value_min, u.value_max);
        } else {
            // Without an upload the value range is not worked out anew; it comes from the entry,
            // which may have been filled through another unit.
            tex_GetValueRange(u.cache_index, &u.denormalise, &u.value_min, &u.value_max);
        }
    }
    if (dev)
        set_texture(dev, sampler, u, texture);
}

// The texture method handlers.

static u32 bits(u32 w, u32 first, u32 count)
{
    return w >> first & ((1u << count) - 1);
}

// Layout bits 13 and 14 are inverted into swizzled and normalized, then masked out of the format.
// For f = 0x1A529 the byte 0xA5 becomes format 0x85, not swizzled but normalized, with one mipmap,
// dimension 2 and location 0.
static void offset_format(u32 unit, u32 offset, u32 f, u8 border)
{
    g_texture_sampler.SetOffsetFormat(unit, offset, (u8)(bits(f, 8, 8) & ~FORMAT_LAYOUT_BITS), !(f >> 13 & 1),
                                      !(f >> 14 & 1), (u8)bits(f, 16, 4), (u8)bits(f, 4, 4), border,
                                      (u8)(f >> 2 & 1), (u8)(bits(f, 0, 2) - 1));
}

void rsx_SetTextureOffsetFormat(u32 i, u32 offset, u32 format)
{
    // Bit 3 clear is fatal for fragment units, so the border argument below is always 1. Vertex
    // units pass the bit on instead.
    if (!(format >> 3 & 1))
        FATAL("border texture\n");
    offset_format(i, offset, format, 1);
}

static void address(u32 unit, u32 w)
{
    g_texture_sampler.SetAddress(unit, (u8)bits(w, 28, 4), (u8)bits(w, 20, 4), (u8)bits(w, 16, 4), (u8)bits(w, 8, 4),
                                 (u8)bits(w, 0, 4), (u8)(w >> 12 & 1), (u8)bits(w, 4, 4), (u8)bits(w, 24, 4));
}

static void control0(u32 unit, u32 w)
{
    g_texture_sampler.SetControl0(unit, (u8)(w >> 31), (u16)bits(w, 19, 12), (u16)bits(w, 7, 12), (u8)bits(w, 4, 3),
                                  (u8)(w >> 2 & 1));
}

static void control3(u32 unit, u32 w)
{
    g_texture_sampler.SetControl3(unit, bits(w, 0, 18), (u16)bits(w, 20, 10));
}

static void filter(u32 unit, u32 w)
{
    g_texture_sampler.SetFilter(unit, (u16)bits(w, 0, 13), (u8)bits(w, 13, 3), (u8)bits(w, 16, 8), (u8)bits(w, 24, 4));
}

// Width is in the high half: 0x050002D0 is 1280 x 720.
static void image_rect(u32 unit, u32 w)
{
    g_texture_sampler.SetImageRect(unit, (u16)(w >> 16), (u16)w);
}

void rsx_SetTextureAddress(u32 i, u32 w) { address(i, w); }
void rsx_SetTextureControl0(u32 i, u32 w) { control0(i, w); }

void rsx_SetTextureControl1(u32 i, u32 w)
{
    // Operations come from bits 8-15 and sources from bits 0-7, two bits each, A lowest. The low
    // half 0xAAE4 gives operations 2, 2, 2, 2 and sources 0, 1, 2, 3, so each channel is taken
    // from itself.
    const u8 remap[9] = {(u8)bits(w, 16, 4), (u8)bits(w, 8, 2), (u8)bits(w, 10, 2), (u8)bits(w, 12, 2),
                         (u8)bits(w, 14, 2), (u8)bits(w, 0, 2), (u8)bits(w, 2, 2), (u8)bits(w, 4, 2),
                         (u8)bits(w, 6, 2)};
    g_texture_sampler.SetControl1(i, remap);
}

void rsx_SetTextureControl3(u32 i, u32 w) { control3(i, w); }
void rsx_SetTextureFilter(u32 i, u32 w) { filter(i, w); }
void rsx_SetTextureImageRect(u32 i, u32 w) { image_rect(i, w); }
void rsx_SetTextureBorderColor(u32 i, u32 w) { g_texture_sampler.SetBorderColor(i, w); }

// Offset, format, address, control 0, control 1, filter, image rectangle, border colour.
void rsx_Texture8(u32 i, const u32 a[4], const u32 b[4])
{
    // The order of these calls does not matter, since they only store fields and binding waits for
    // the draw. Pitch and depth are not among the eight words and keep their values.
    rsx_SetTextureOffsetFormat(i, a[0], a[1]);
    rsx_SetTextureAddress(i, a[2]);
    rsx_SetTextureControl0(i, a[3]);
    rsx_SetTextureControl1(i, b[0]);
    rsx_SetTextureFilter(i, b[1]);
    rsx_SetTextureImageRect(i, b[2]);
    rsx_SetTextureBorderColor(i, b[3]);
}

void rsx_SetVertexTextureOffsetFormat(u32 i, u32 offset, u32 format)
{
    offset_format(TEXTURE_FIRST_VERTEX_UNIT + i, offset, format, (u8)(format >> 3 & 1));
}

void rsx_SetVertexTextureAddress(u32 i, u32 w) { address(TEXTURE_FIRST_VERTEX_UNIT + i, w); }
void rsx_SetVertexTextureControl0(u32 i, u32 w) { control0(TEXTURE_FIRST_VERTEX_UNIT + i, w); }
void rsx_SetVertexTextureControl3(u32 i, u32 w) { control3(TEXTURE_FIRST_VERTEX_UNIT + i, w); }
void rsx_SetVertexTextureFilter(u32 i, u32 w) { filter(TEXTURE_FIRST_VERTEX_UNIT + i, w); }
void rsx_SetVertexTextureImageRect(u32 i, u32 w) { image_rect(TEXTURE_FIRST_VERTEX_UNIT + i, w); }

// Swizzle tables.
struct SwizzleTable
{
    // Allocated on its own, so pointers handed out stay valid when the array of records grows.
    u32* table;
    u32 width;
    u32 height;
};

static SwizzleTable* s_swizzle;
static u32 s_swizzle_count;
static u32 s_swizzle_capacity;

// v must not be 0, for which __builtin_clz is undefined; build_swizzle_table rejects zero sizes
// first. A size of 5 gives 2.
static u32 log2_floor(u32 v)
{
    return 31 - __builtin_clz(v);
}

static u32* build_swizzle_table(u32 width, u32 height)
{
    u64 entries = (u64)width * height;
    // Counted in 64 bits because the allocation size is cast to 32: 32768 x 32768 entries need
    // exactly 4 GiB and are refused.
    if (width == 0 || height == 0 || entries * 4 > 0xFFFFFFFFull)
        FATAL("swizzle table of %u x %u texels\n", width, height);
    u32* table = (u32*)memtrack_malloc((u32)(entries * 4), __FILE__, __LINE__);
    u32 log_w = log2_floor(width), log_h = log2_floor(height);
    // Bits of x and y alternate, x lowest, only as far as the shorter side reaches; what is left
    // of the longer side goes on top. In a 4 x 2 image shared is 1, so texel (2, 0) has rest 1 and
    // index 4, and table[2] is 4.
    u32 shared = log_w < log_h ? log_w : log_h;
    for (u32 y = 0; y < height; y++) {
        for (u32 x = 0; x < width; x++) {
            u64 index = 0;
            for (u32 bit = 0; bit < shared; bit++)
                index |= (u64)(x >> bit & 1) << (2 * bit) | (u64)(y >> bit & 1) << (2 * bit + 1);
            u32 rest = log_w > log_h ? x >> shared : y >> shared;
            index |= (u64)rest << (2 * shared);
            u64 linear = (u64)y * width + x;
            // In a 5 x 2 image texel (4, 1) interleaves to 10, outside the 10 entries, so it keeps
            // its linear index 9.
            table[linear] = (u32)(index < entries ? index : linear);
        }
    }
    return table;
}

// A linear search by exact size; 4 x 2 and 2 x 4 are different tables. The caller must not free
// the result, which later calls return again.
const u32* tex_GetSwizzleTable(u32 width, u32 height)
{
    for (u32 i = 0; i < s_swizzle_count; i++)
        if (s_swizzle[i].width == width && s_swizzle[i].height == height)
            return s_swizzle[i].table;
    SwizzleTable t = {build_swizzle_table(width, height), width, height};
    memtrack_append(s_swizzle, s_swizzle_count, s_swizzle_capacity, t, __FILE__, __LINE__);
    return t.table;
}
