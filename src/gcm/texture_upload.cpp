// The texture converters. Guest texels are big-endian; the 8-bit colour
// formats keep the guest's byte order (the shaders read them with a matching
// swizzle), DXT blocks go unchanged and float components are byte-swapped.
#include "gcm/texture_upload.h"
#include <d3d9.h>
#include <cstring>
#include "gcm/render_surface.h"
#include "gcm/texture_sampler.h"
#include "host/d3d.h"
#include "log.h"

// Converts guest texture images to Direct3D 9 texels and fills textures with them, faces outermost
// and levels inside. tex_Upload walks the image with a running byte offset; for each level
// tex_ConvertLevel picks a converter by format, which writes the locked rows and returns how many
// guest bytes the level takes. With a null destination the same converters only measure, and
// face_bytes uses that to find where later faces start. Faces of a render-target cube may instead
// be copied from a surface the guest drew. The offsets hold only while measuring and converting
// return the same size for a level.
enum : u32 {
    CUBE_FACES = 6,
    CUBE_FACE_ALIGN = 128,
};

// B8 shares the 32-bit format because convert_b8 widens each byte to four, and D8R8G8B8 can use
// one with alpha because convert_argb fills that byte with 0xFF. A format added here needs a case
// in tex_ConvertLevel too.
u32 tex_D3DFormat(u8 format)
{
    switch (format) {
    case TEXTURE_B8:
    case TEXTURE_A8R8G8B8:
    case TEXTURE_D8R8G8B8: return D3DFMT_A8R8G8B8;
    case TEXTURE_DXT1: return D3DFMT_DXT1;
    case TEXTURE_DXT3: return D3DFMT_DXT3;
    case TEXTURE_DXT5: return D3DFMT_DXT5;
    case TEXTURE_W16Z16Y16X16_FLOAT: return D3DFMT_A16B16G16R16F;
    case TEXTURE_W32Z32Y32X32_FLOAT: return D3DFMT_A32B32G32R32F;
    case TEXTURE_X32_FLOAT: return D3DFMT_R32F;
    default: FATAL("Unknown texture format %x\n", format);
    }
}

// Rows of a linear level: the last one needs only its own bytes, but a pitch
// below the row length still reads whole rows from each start.
static u64 linear_bytes(u32 pitch, u64 row_bytes, u32 rows)
{
    // With pitch 256, rows of 128 bytes and 4 rows this gives 3 * 256 + 256 = 1024; with pitch 64,
    // rows of 100 bytes and 3 rows, 2 * 64 + 100 = 228. rows must be at least 1, as rows - 1 is
    // unsigned.
    return (u64)(rows - 1) * pitch + (row_bytes > pitch ? row_bytes : pitch);
}

// Goes through memcpy so that p needs no alignment. The bytes are not swapped; callers that want
// the big-endian value in host order swap it themselves.
static u32 load_u32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

static void store_u32(u8* p, u32 v) { memcpy(p, &v, 4); }

// The level is not needed here: linear levels all step by the unit's one pitch, while swizzled
// levels are packed tightly at w * h * 4 bytes.
static u64 convert_argb(TextureUnit* u, u32 w, u32 h, const u8* src, u8* dst, u32 dst_pitch)
{
    // The X channel of D8R8G8B8 comes first in guest order and reads as opaque.
    bool opaque = u->format == TEXTURE_D8R8G8B8;
    if (!u->swizzled) {
        if (u->pitch == 0)
            FATAL("s->pitch == 0");
        if (dst) {
            // One block copy is possible only when neither side has padding between rows. Smaller
            // linear levels keep the full pitch, so their w * 4 falls below it and they go row by
            // row.
            if (!opaque && u->pitch == dst_pitch && u->pitch == w * 4) {
                memcpy(dst, src, (u64)w * 4 * h);
            } else {
                for (u32 y = 0; y < h; y++) {
                    const u8* s = src + (u64)y * u->pitch;
                    u8* d = dst + (u64)y * dst_pitch;
                    memcpy(d, s, (u64)w * 4);
                    if (opaque)
                        for (u32 x = 0; x < w; x++)
                            d[4 * x] = 0xFF;
                }
            }
        }
        return linear_bytes(u->pitch, (u64)w * 4, h);
    }
    // The check uses the unit's full width, not w, so it holds alike for every level of a
    // mipmapped texture.
    if (u->pitch != 0 && u->pitch != (u32)u->width * 4)
        FATAL("s->pitch != 0 || s->pitch != s->width * 4");
    if (dst) {
        const u32* table = tex_GetSwizzleTable(w, h);
        // On a little-endian host the low 8 bits of the loaded word are the texel's first byte,
        // the same byte the linear path sets to 0xFF.
        u32 mask = opaque ? 0xFF : 0;
        for (u32 y = 0; y < h; y++) {
            u32* d = (u32*)(dst + (u64)y * dst_pitch);
            // The table gives, for each x and y of the output, the index of the source texel, so
            // the output is written in order and the source is read out of order.
            const u32* row = table + (u64)y * w;
            for (u32 x = 0; x < w; x++)
                store_u32((u8*)(d + x), load_u32(src + (u64)row[x] * 4) | mask);
        }
    }
    return (u64)w * 4 * h;
}

static u64 convert_b8(TextureUnit* u, u32 level, u32 w, u32 h, const u8* src, u8* dst, u32 dst_pitch)
{
    if (level != 0)
        FATAL("mipmap is not supported\n");
    if (u->pitch == 0)
        FATAL("s->pitch == 0");
    if (dst)
        for (u32 y = 0; y < h; y++) {
            const u8* s = src + (u64)y * u->pitch;
            u8* d = dst + (u64)y * dst_pitch;
            for (u32 x = 0; x < w; x++) {
                // The first byte is alpha in guest order and becomes opaque; the source byte is
                // repeated in the three colour bytes.
                d[4 * x] = 0xFF;
                d[4 * x + 1] = d[4 * x + 2] = d[4 * x + 3] = s[x];
            }
        }
    return linear_bytes(u->pitch, w, h);
}

static u64 convert_dxt(TextureUnit* u, u32 level, u32 w, u32 h, const u8* src, u8* dst, u32 dst_pitch)
{
    // Set on measuring calls as well. convert_argb and convert_b8, whose texels stay in guest
    // order, leave this field untouched.
    u->channel_order = 0;
    u32 block = u->format == TEXTURE_DXT1 ? 8 : 16;
    // Sizes round up to whole 4 x 4 blocks: a 10 x 10 DXT1 level has 3 rows of 3 blocks, 24 bytes
    // each, and a 1 x 1 level still takes a full block.
    u32 row_bytes = (w + 3) / 4 * block, rows = (h + 3) / 4;
    u32 src_pitch = u->pitch;
    if (!u->swizzled) {
        if (level != 0)
            FATAL("debug non-swizzle dxt1\n");
        if (u->pitch == 0)
            FATAL("s->pitch == 0\n");
    } else if (src_pitch == 0) {
        // Without a pitch, block rows are packed tightly, so the stride shrinks with each level.
        src_pitch = row_bytes;
    }
    if (dst) {
        // Also keeps dst_pitch - row_bytes below from wrapping around.
        if (dst_pitch < row_bytes)
            FATAL("pitch > dst_pitch\n");
        // The length stops at the last row's blocks and leaves out the padding after them: 3 rows
        // of 24 bytes at pitch 32 copy 72 + 2 * 8 = 88 bytes.
        if (src_pitch == dst_pitch)
            memcpy(dst, src, (u64)rows * row_bytes + (u64)(rows - 1) * (dst_pitch - row_bytes));
        else
            for (u32 y = 0; y < rows; y++)
                memcpy(dst + (u64)y * dst_pitch, src + (u64)y * src_pitch, row_bytes);
    }
    return linear_bytes(src_pitch, row_bytes, rows);
}

static u64 convert_half4(TextureUnit* u, u32 level, u32 w, u32 h, const u8* src, u8* dst, u32 dst_pitch)
{
    u->channel_order = 0;
    if (level != 0)
        FATAL("mipmap is not supported\n");
    if (u->pitch == 0)
        FATAL("s->pitch == 0");
    if (dst)
        for (u32 y = 0; y < h; y++) {
            const u8* s = src + (u64)y * u->pitch;
            u8* d = dst + (u64)y * dst_pitch;
            // Each texel is four 16-bit floats; the two bytes of each are exchanged and the order
            // of the components stays.
            for (u32 k = 0; k < w * 4; k++) {
                d[2 * k] = s[2 * k + 1];
                d[2 * k + 1] = s[2 * k];
            }
        }
    return linear_bytes(u->pitch, (u64)w * 8, h);
}

// 32-bit elements, elements_per_texel per texel: linear rows by the unit's
// pitch, or swizzled through the table of (elements per row, rows).
static u64 convert_float32(TextureUnit* u, u32 level, u32 w, u32 h, u32 elements_per_texel, const u8* src,
                           u8* dst, u32 dst_pitch)
{
    u->channel_order = 0;
    if (level != 0)
        FATAL("mipmap is not supported\n");
    u32 elements = w * elements_per_texel;
    if (!u->swizzled) {
        if (u->pitch == 0)
            FATAL("s->pitch == 0");
        if (dst)
            for (u32 y = 0; y < h; y++)
                for (u32 x = 0; x < elements; x++)
                    store_u32(dst + (u64)y * dst_pitch + 4 * x,
                              __builtin_bswap32(load_u32(src + (u64)y * u->pitch + 4 * x)));
        return linear_bytes(u->pitch, (u64)elements * 4, h);
    }
    if (dst) {
        const u32* table = tex_GetSwizzleTable(elements, h);
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < elements; x++)
                store_u32(dst + (u64)y * dst_pitch + 4 * x,
                          __builtin_bswap32(load_u32(src + (u64)table[(u64)y * elements + x] * 4)));
    }
    return (u64)elements * 4 * h;
}

// X32 values outside [0, 1] are rescaled into it; the unit keeps the range so
// that the shaders can scale them back. Only level 0 gets here.
static void rescale_x32(TextureUnit* u, u32 w, u32 h, u8* dst, u32 dst_pitch)
{
    // Starting from 0 and 1 makes the range cover at least [0, 1], so hi - lo is never below 1 and
    // a level already inside is left alone. Values from -1 to 3 give lo = -1 and hi = 3, and a
    // texel of 1 becomes (1 + 1) / 4 = 0.5.
    float lo = 0.0f, hi = 1.0f;
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            float v;
            memcpy(&v, dst + (u64)y * dst_pitch + 4 * x, 4);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    bool rescaled = (lo < 0.0f || hi > 1.0f) && hi != lo;
    if (rescaled)
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                float* p = (float*)(dst + (u64)y * dst_pitch + 4 * x);
                float v;
                memcpy(&v, p, 4);
                v = (v - lo) / (hi - lo);
                memcpy(p, &v, 4);
            }
    u->denormalise = rescaled;
    u->value_min = rescaled ? lo : 0.0f;
    u->value_max = rescaled ? hi : 1.0f;
}

// Returns the guest bytes the level spans, which callers add to their offset to reach the next
// level. A null dst only measures, and src is then not read. Formats other than the 32-bit colour
// and DXT ones stop at any level above 0.
u64 tex_ConvertLevel(TextureUnit* u, u32 level, u32 w, u32 h, const u8* src, u8* dst, u32 dst_pitch)
{
    switch (u->format) {
    case TEXTURE_A8R8G8B8:
    case TEXTURE_D8R8G8B8: return convert_argb(u, w, h, src, dst, dst_pitch);
    case TEXTURE_B8: return convert_b8(u, level, w, h, src, dst, dst_pitch);
    case TEXTURE_DXT1:
    case TEXTURE_DXT3:
    case TEXTURE_DXT5: return convert_dxt(u, level, w, h, src, dst, dst_pitch);
    case TEXTURE_W16Z16Y16X16_FLOAT: return convert_half4(u, level, w, h, src, dst, dst_pitch);
    case TEXTURE_W32Z32Y32X32_FLOAT: return convert_float32(u, level, w, h, 4, src, dst, dst_pitch);
    case TEXTURE_X32_FLOAT: {
        u64 bytes = convert_float32(u, level, w, h, 1, src, dst, dst_pitch);
        // The rescale reads back the converted, host-order floats, so it must follow the
        // conversion; a measuring call leaves the unit's range as it was.
        if (dst)
            rescale_x32(u, w, h, dst, dst_pitch);
        return bytes;
    }
    default: FATAL("Unknown texture format %x\n", u->format);
    }
}

// The base texture interface has no LockRect, so cube must match the texture's real type. Each
// lock is to be paired with unlock_level for the same face and level.
static void lock_level(IDirect3DBaseTexture9* texture, bool cube, u32 face, u32 level, D3DLOCKED_RECT* rect)
{
    if (cube)
        d3d_check(((IDirect3DCubeTexture9*)texture)->LockRect((D3DCUBEMAP_FACES)face, level, rect, nullptr, 0),
                  "cube->LockRect(face, level, &rect, NULL, 0)");
    else
        d3d_check(((IDirect3DTexture9*)texture)->LockRect(level, rect, nullptr, 0),
                  "texture->LockRect(level, &rect, NULL, 0)");
    if (!rect->pBits)
        FATAL("!rect.pBits\n");
}

static void unlock_level(IDirect3DBaseTexture9* texture, bool cube, u32 face, u32 level)
{
    if (cube)
        d3d_check(((IDirect3DCubeTexture9*)texture)->UnlockRect((D3DCUBEMAP_FACES)face, level),
                  "cube->UnlockRect(face, level)");
    else
        d3d_check(((IDirect3DTexture9*)texture)->UnlockRect(level), "texture->UnlockRect(level)");
}

// A swizzled A8R8G8B8 texture may leave its pitch 0, while the surface lookup compares against a
// pitch; the tight row length stands in for it.
u32 tex_LookupPitch(const TextureUnit* u)
{
    if (u->pitch == 0 && u->swizzled && u->format == TEXTURE_A8R8G8B8)
        return (u32)u->width * 4;
    return u->pitch;
}

// The guest bytes of one face: every level, halving down to 1 x 1.
static u64 face_bytes(TextureUnit* u)
{
    u32 w = u->width, h = u->height;
    u64 bytes = 0;
    for (u32 level = 0; level < (u->mipmaps ? u->mipmaps : 1u); level++) {
        bytes += tex_ConvertLevel(u, level, w, h, nullptr, nullptr, 0);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return bytes;
}

// Where the next face starts: a swizzled cube's faces are 128-byte aligned.
static u64 next_face(const TextureUnit* u, u64 at)
{
    // An offset of 92 moves up to 128, and 128 stays as it is.
    return u->cube && u->swizzled ? (at + CUBE_FACE_ALIGN - 1) / CUBE_FACE_ALIGN * CUBE_FACE_ALIGN : at;
}

// The render surface the guest drew at the face that starts at bytes into the
// image, if any.
static SurfaceRecord* face_surface(const TextureUnit* u, u64 at)
{
    // Added in 64 bits so that a face past the 32-bit offset range is seen as having no surface
    // instead of wrapping to a low offset.
    u64 offset = (u64)u->offset + at;
    if (offset > 0xFFFFFFFFull)
        return nullptr;
    SurfaceRecord* s = surface_Find((u32)offset, u->location, tex_LookupPitch(u), u->width, u->height);
    if (s && !s->colour && s->format == SURFACE_DEPTH_Z16)
        FATAL("set D16 as texture\n");
    return s;
}

// Bit n of the result stands for face n, so surfaces at faces 0 and 2 give 5. The offsets must
// advance just as in tex_Upload, or the two would disagree on which faces come from surfaces.
u32 tex_SurfaceFaces(TextureUnit* u)
{
    if (!u->cube)
        return 0;
    u64 bytes = face_bytes(u), at = 0;
    u32 faces = 0;
    for (u32 face = 0; face < CUBE_FACES; face++) {
        if (face_surface(u, at))
            faces |= 1u << face;
        at = next_face(u, at + bytes);
    }
    return faces;
}

// The returned surface carries a reference that the caller must release.
static IDirect3DSurface9* cube_face(IDirect3DCubeTexture9* cube, u32 face, u32 level)
{
    IDirect3DSurface9* s = nullptr;
    d3d_check(cube->GetCubeMapSurface((D3DCUBEMAP_FACES)face, level, &s),
              "cube->GetCubeMapSurface(face, level, &surface)");
    return s;
}

// A render-target cube cannot be locked: its faces from guest memory are
// converted into a system-memory cube and sent over level by level.
static IDirect3DCubeTexture9* staging_cube(IDirect3DDevice9* dev, const TextureUnit* u)
{
    IDirect3DCubeTexture9* staging = nullptr;
    // Size, level count and format repeat those of the unit because UpdateSurface converts no
    // formats and needs a system-memory source. The caller releases the cube.
    d3d_check(dev->CreateCubeTexture(u->width, u->mipmaps ? u->mipmaps : 1, 0, (D3DFORMAT)u->d3d_format,
                                     D3DPOOL_SYSTEMMEM, &staging, nullptr),
              "g_rsx->device->CreateCubeTexture(width, mipmaps, 0, format, D3DPOOL_SYSTEMMEM, &staging, NULL)");
    return staging;
}

// Returns the guest bytes of the whole image, including the alignment gaps between faces: a
// swizzled cube with 92-byte faces gives 5 * 128 + 92 = 732. With a null texture it only measures.
u64 tex_Upload(IDirect3DBaseTexture9* texture, const u8* src, TextureUnit* u)
{
    u32 faces = u->cube ? (u32)CUBE_FACES : 1;
    u32 levels = u->mipmaps ? u->mipmaps : 1;
    // A cube made to receive faces from render surfaces (see tex_FindOrCreate).
    IDirect3DCubeTexture9* target_cube = nullptr;
    IDirect3DDevice9* dev = nullptr;
    if (texture && u->cube) {
        D3DSURFACE_DESC desc;
        d3d_check(((IDirect3DCubeTexture9*)texture)->GetLevelDesc(0, &desc), "cube->GetLevelDesc(0, &desc)");
        // The usage the cube was created with decides the path, since a render-target cube cannot
        // be locked. GetDevice adds a reference, released at the end.
        if (desc.Usage & D3DUSAGE_RENDERTARGET) {
            target_cube = (IDirect3DCubeTexture9*)texture;
            d3d_check(texture->GetDevice(&dev), "cube->GetDevice(&device)");
        }
    }
    IDirect3DCubeTexture9* staging = nullptr;
    u64 at = 0;
    for (u32 face = 0; face < faces; face++) {
        SurfaceRecord* s = target_cube ? face_surface(u, at) : nullptr;
        if (s) {
            IDirect3DSurface9* level0 = cube_face(target_cube, face, 0);
            HRESULT result = dev->StretchRect(s->surface, nullptr, level0, nullptr, D3DTEXF_NONE);
            // Released before the result is checked, so the reference is dropped whatever the copy
            // returned.
            level0->Release();
            d3d_check(result, "g_rsx->device->StretchRect(surface, NULL, face, NULL, D3DTEXF_NONE)");
            // Nothing was read from guest memory, but the offset must still pass all the face's
            // levels for the next face to be found.
            at += face_bytes(u);
        } else if (target_cube) {
            // Made at the first face that has no surface and reused for the later ones, so a cube
            // drawn entirely by the guest needs none.
            if (!staging)
                staging = staging_cube(dev, u);
            u32 w = u->width, h = u->height;
            for (u32 level = 0; level < levels; level++) {
                D3DLOCKED_RECT rect;
                lock_level(staging, true, face, level, &rect);
                at += tex_ConvertLevel(u, level, w, h, src + at, (u8*)rect.pBits, (u32)rect.Pitch);
                // The level has to be unlocked before UpdateSurface can read from it.
                unlock_level(staging, true, face, level);
                IDirect3DSurface9* from = cube_face(staging, face, level);
                IDirect3DSurface9* to = cube_face(target_cube, face, level);
                HRESULT result = dev->UpdateSurface(from, nullptr, to, nullptr);
                to->Release();
                from->Release();
                d3d_check(result, "g_rsx->device->UpdateSurface(staging_face, NULL, face, NULL)");
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        } else {
            u32 w = u->width, h = u->height;
            for (u32 level = 0; level < levels; level++) {
                if (texture) {
                    D3DLOCKED_RECT rect;
                    lock_level(texture, u->cube, face, level, &rect);
                    at += tex_ConvertLevel(u, level, w, h, src + at, (u8*)rect.pBits, (u32)rect.Pitch);
                    unlock_level(texture, u->cube, face, level);
                } else {
                    at += tex_ConvertLevel(u, level, w, h, nullptr, nullptr, 0);
                }
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        }
        // No alignment after the last face, so the returned size ends with the image's own data.
        if (face + 1 < faces)
            at = next_face(u, at);
    }
    if (staging)
        staging->Release();
    if (dev)
        dev->Release();
    return at;
}
