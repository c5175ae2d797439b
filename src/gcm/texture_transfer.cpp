// The 2D engines. Transfers work on guest memory directly; source and
// destination may overlap, so rows move with memmove. Where a side lies in a
// colour render surface (a display buffer, a target the guest drew), the
// surface holds the picture: an unscaled transfer reads its texels there and
// writes them there as well as to guest memory; a scaled copy goes through
// Direct3D render targets, using the guest's surfaces in place.
#include "gcm/texture_transfer.h"
#include <windows.h>
#include <d3d9.h>
#include <cmath>
#include <cstring>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "gcm/texture_sampler.h"
#include "host/d3d.h"
#include "log.h"
#include "memory.h"

enum : u32
{
    FORMAT_COPY = 1,
    FORMAT_DST_R5G6B5 = 4,
    FORMAT_DST_A8R8G8B8 = 10,
    FORMAT_DST_INLINE = 11,
    FORMAT_SRC_A8R8G8B8 = 3,
    FORMAT_SRC_R5G6B5 = 7,
    CONVERSION_TRUNCATE = 1,
    OPERATION_SRCCOPY = 3,
    ORIGIN_CORNER = 2,
    INTERPOLATOR_ZOH = 0,
    INTERPOLATOR_FOH = 1,
    INLINE_MAX_X = 64,
    NARROW_IN_WIDTH = 16,
};

// The host address of lines rows of line_bytes bytes, pitch apart, from
// offset; sizes in 64 bits, fatal when the rows do not lie in mapped memory.
static u8* rows_host(const char* what, u64 offset, u32 location, u32 pitch, u64 line_bytes, u32 lines)
{
    if (lines == 0 || line_bytes == 0)
        return nullptr;
    u64 span = (u64)(lines - 1) * pitch + line_bytes;
    if (offset > 0xFFFFFFFFull || span > 0xFFFFFFFFull)
        FATAL("%s: %llx bytes at offset %llx (location %u) are not mapped\n", what, (unsigned long long)span,
              (unsigned long long)offset, location);
    return gcm_OffsetToHostChecked(what, (u32)offset, location, (u32)span);
}

// Cached textures in the rows a transfer wrote must be uploaded again.
static void mark_written(u64 offset, u32 location, u32 pitch, u64 line_bytes, u32 lines)
{
    if (location == GCM_LOCATION_LOCAL && lines != 0)
        mem_notify_write((u32)(GCM_LOCAL_ADDRESS + offset), (u64)(lines - 1) * pitch + line_bytes);
}

static void copy_rows(u8* dst, u32 dst_pitch, const u8* src, u32 src_pitch, u64 line_bytes, u32 lines)
{
    for (u32 i = 0; i < lines; i++)
        memmove(dst + (u64)i * dst_pitch, src + (u64)i * src_pitch, line_bytes);
}

// Rows of 32-bit texels between guest memory (big-endian: A, R, G, B) and a
// locked Direct3D A8R8G8B8 surface (host order: B, G, R, A); the same swap
// serves both directions.
static void copy_rows_swapped(u8* dst, u32 dst_pitch, const u8* src, u32 src_pitch, u64 line_bytes, u32 lines)
{
    for (u32 i = 0; i < lines; i++) {
        u8* d = dst + (u64)i * dst_pitch;
        const u8* s = src + (u64)i * src_pitch;
        for (u64 x = 0; x + 4 <= line_bytes; x += 4) {
            u32 v;
            memcpy(&v, s + x, 4);
            v = __builtin_bswap32(v);
            memcpy(d + x, &v, 4);
        }
    }
}

// The colour render surface that rows at offset lie in: a depth buffer's
// memory is guest memory to a transfer.
static SurfaceRecord* colour_surface_containing(u32 offset, u32 location, u32 pitch)
{
    SurfaceRecord* s = surface_FindContaining(offset, location, pitch);
    return s && s->colour ? s : nullptr;
}

// The A8R8G8B8 surface an unscaled transfer reads or writes in place; none
// without Direct3D.
static SurfaceRecord* texel_surface_containing(u32 offset, u32 location, u32 pitch)
{
    if (cfg_get_no_rsx())
        return nullptr;
    SurfaceRecord* s = colour_surface_containing(offset, location, pitch);
    return s && s->d3d_format == D3DFMT_A8R8G8B8 && !s->antialiased ? s : nullptr;
}

// Texels [left, right) of rows [top, bottom) of a surface.
struct TexelRect
{
    u32 left, top, right, bottom;
};

// The texels of a surface under lines rows of line_bytes bytes, pitch apart,
// from offset; *column is the rows' first byte within their first texel.
static bool covered_texels(const SurfaceRecord* s, u32 offset, u32 location, u32 pitch, u64 line_bytes, u32 lines,
                           TexelRect* r, u32* column)
{
    u32 at = gcm_OffsetToAddress(offset, location) - s->address;
    u32 byte = at % pitch;
    r->top = at / pitch;
    r->bottom = (u64)r->top + lines < s->height ? r->top + lines : s->height;
    r->left = byte / 4;
    u64 right = (byte + line_bytes + 3) / 4;
    r->right = right < s->width ? (u32)right : s->width;
    *column = byte % 4;
    return r->right > r->left && r->bottom > r->top;
}

// A lockable render target of width x height.
static IDirect3DSurface9* lockable_target(IDirect3DDevice9* dev, u32 width, u32 height)
{
    IDirect3DSurface9* t = nullptr;
    d3d_check(dev->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &t, nullptr),
              "g_rsx->device->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, "
              "&surface, NULL)");
    return t;
}

// The texels of a surface rectangle into rows of guest byte order, packed.
static void surface_read_texels(SurfaceRecord* s, const TexelRect& r, u8* out)
{
    IDirect3DDevice9* dev = g_rsx->GetDevice();
    u32 w = r.right - r.left, h = r.bottom - r.top;
    IDirect3DSurface9* t = lockable_target(dev, w, h);
    RECT from = {(LONG)r.left, (LONG)r.top, (LONG)r.right, (LONG)r.bottom};
    d3d_check(dev->StretchRect(s->surface, &from, t, nullptr, D3DTEXF_NONE),
              "g_rsx->device->StretchRect(surface, &rect, copy, NULL, D3DTEXF_NONE)");
    D3DLOCKED_RECT locked;
    d3d_check(t->LockRect(&locked, nullptr, D3DLOCK_READONLY), "copy->LockRect(&rect, NULL, D3DLOCK_READONLY)");
    copy_rows_swapped(out, w * 4, (const u8*)locked.pBits, locked.Pitch, (u64)w * 4, h);
    d3d_check(t->UnlockRect(), "copy->UnlockRect()");
    t->Release();
}

// Packed rows of guest byte order into a surface rectangle.
static void surface_write_texels(SurfaceRecord* s, const TexelRect& r, const u8* in)
{
    IDirect3DDevice9* dev = g_rsx->GetDevice();
    u32 w = r.right - r.left, h = r.bottom - r.top;
    IDirect3DSurface9* t = lockable_target(dev, w, h);
    D3DLOCKED_RECT locked;
    d3d_check(t->LockRect(&locked, nullptr, 0), "copy->LockRect(&rect, NULL, 0)");
    copy_rows_swapped((u8*)locked.pBits, locked.Pitch, in, w * 4, (u64)w * 4, h);
    d3d_check(t->UnlockRect(), "copy->UnlockRect()");
    RECT to = {(LONG)r.left, (LONG)r.top, (LONG)r.right, (LONG)r.bottom};
    d3d_check(dev->StretchRect(t, nullptr, s->surface, &to, D3DTEXF_NONE),
              "g_rsx->device->StretchRect(copy, NULL, surface, &rect, D3DTEXF_NONE)");
    t->Release();
}

// One side of an unscaled transfer: lines rows of line_bytes bytes, pitch
// apart, at offset in location (host the guest memory there), and the
// surface that holds them, if any.
struct TransferRows
{
    u8* host;
    u32 offset, location, pitch;
    SurfaceRecord* surface;
};

// The rows into out, packed: from guest memory, and where a surface covers
// them from the surface.
static void transfer_read(const TransferRows& side, u64 line_bytes, u32 lines, u8* out)
{
    copy_rows(out, (u32)line_bytes, side.host, side.pitch, line_bytes, lines);
    TexelRect r;
    u32 column;
    if (!side.surface || !covered_texels(side.surface, side.offset, side.location, side.pitch, line_bytes, lines,
                                         &r, &column))
        return;
    u32 w = r.right - r.left;
    u8* texels = new u8[(u64)w * 4 * (r.bottom - r.top)];
    surface_read_texels(side.surface, r, texels);
    u64 bytes = (u64)w * 4 - column < line_bytes ? (u64)w * 4 - column : line_bytes;
    for (u32 i = 0; i < r.bottom - r.top; i++)
        memcpy(out + i * line_bytes, texels + (u64)i * w * 4 + column, bytes);
    delete[] texels;
}

// Packed rows into guest memory, and where a surface covers them into the
// surface too (texels the rows cover in part keep their other bytes).
static void transfer_write(const TransferRows& side, u64 line_bytes, u32 lines, const u8* in)
{
    copy_rows(side.host, side.pitch, in, (u32)line_bytes, line_bytes, lines);
    mark_written(side.offset, side.location, side.pitch, line_bytes, lines);
    TexelRect r;
    u32 column;
    if (!side.surface || !covered_texels(side.surface, side.offset, side.location, side.pitch, line_bytes, lines,
                                         &r, &column))
        return;
    u32 w = r.right - r.left;
    u8* texels = new u8[(u64)w * 4 * (r.bottom - r.top)];
    u64 bytes = (u64)w * 4 - column < line_bytes ? (u64)w * 4 - column : line_bytes;
    if (column != 0 || bytes % 4 != 0)
        surface_read_texels(side.surface, r, texels);
    for (u32 i = 0; i < r.bottom - r.top; i++)
        memcpy(texels + (u64)i * w * 4 + column, in + i * line_bytes, bytes);
    surface_write_texels(side.surface, r, texels);
    delete[] texels;
}

// Rows from one side to the other, through a packed copy when a surface
// takes part (which also keeps overlapping sides apart).
static void transfer_rows(const TransferRows& from, const TransferRows& to, u64 line_bytes, u32 lines)
{
    if (!from.surface && !to.surface) {
        copy_rows(to.host, to.pitch, from.host, from.pitch, line_bytes, lines);
        mark_written(to.offset, to.location, to.pitch, line_bytes, lines);
        return;
    }
    u8* rows = new u8[line_bytes * lines];
    transfer_read(from, line_bytes, lines, rows);
    transfer_write(to, line_bytes, lines, rows);
    delete[] rows;
}

void TextureTransfer::SetSwizzleFormatOffset(u32 format, u32 offset)
{
    dst_format = format & 0xFFFF;
    dst_offset = offset;
    swizzle_width = 1u << (format >> 16 & 0x1F);
    swizzle_height = 1u << (format >> 24 & 0x1F);
    dst_pitch = 0;
}

void TextureTransfer::SetSurfaceFormatPitch(u32 format, u32 pitch)
{
    dst_format = format;
    src_pitch = pitch & 0xFFFF;
    dst_pitch = pitch >> 16;
    swizzle_width = 0;
    swizzle_height = 0;
}

void TextureTransfer::Copy()
{
    if (src_format != FORMAT_COPY || dst_format != FORMAT_COPY)
        FATAL("copy failed\n");
    u8* src = rows_host("2D copy source", src_offset, src_location, src_pitch, in_width, in_height);
    u8* dst = rows_host("2D copy destination", dst_offset, dst_location, dst_pitch, in_width, in_height);
    if (!src)
        return;
    transfer_rows({src, src_offset, src_location, src_pitch,
                   texel_surface_containing(src_offset, src_location, src_pitch)},
                  {dst, dst_offset, dst_location, dst_pitch,
                   texel_surface_containing(dst_offset, dst_location, dst_pitch)},
                  in_width, in_height);
}

// The checks that the unscaled and the scaled image copy share, before
// their own ones.
static void check_image_modes(const TextureTransfer& t)
{
    if (t.dst_format == FORMAT_COPY || t.src_format == FORMAT_COPY)
        FATAL("transfer failed\n");
    if (t.context_surface != TRANSFER_SURFACE_LINEAR && t.context_surface != 0 &&
        t.context_surface != TRANSFER_SURFACE_SWIZZLED)
        FATAL("unknown surface_type %x\n", t.context_surface);
    if (t.conversion != CONVERSION_TRUNCATE)
        FATAL("unknown conversion %x\n", t.conversion);
    if (t.operation != OPERATION_SRCCOPY)
        FATAL("unknown operation %x\n", t.operation);
}

// The bytes of a texel for the pair of formats.
static u32 image_texel_bytes(const TextureTransfer& t)
{
    if (t.dst_format == FORMAT_DST_R5G6B5) {
        if (t.src_format != FORMAT_SRC_R5G6B5)
            FATAL("unknown src_format %x\n", t.src_format);
        return 2;
    }
    if (t.dst_format == FORMAT_DST_A8R8G8B8) {
        if (t.src_format != FORMAT_SRC_A8R8G8B8)
            FATAL("unknown src_format %x\n", t.src_format);
        return 4;
    }
    FATAL("unknown dst_format %x\n", t.dst_format);
}

void TextureTransfer::DoScale()
{
    if ((in_width != out_width && (float)in_width == (float)out_width * ds_dx) ||
        (in_height != out_height && (float)in_height == (float)out_height * dt_dy)) {
        Scale();
        return;
    }
    if (out_width == clip_width && out_width < NARROW_IN_WIDTH && in_width == NARROW_IN_WIDTH)
        in_width = out_width;
    if (in_width != clip_width || in_width != out_width || in_height != clip_height || in_height != out_height)
        FATAL("wrong transfer width or height\n");
    check_image_modes(*this);
    if (origin != ORIGIN_CORNER)
        FATAL("unknown origin %x\n", origin);
    if (interpolator != INTERPOLATOR_ZOH)
        FATAL("unknown interpolator %x\n", interpolator);
    u32 texel = image_texel_bytes(*this);
    if (dst_pitch == 0)
        dst_pitch = swizzle_width * 4;
    if (ds_dx != 1.0f || dt_dy != 1.0f)
        FATAL("scale is not supported\n");
    u64 advanced = dst_offset + (u64)out_y * dst_pitch;
    if (advanced > 0xFFFFFFFFull)
        FATAL("2D image destination: offset %llx is not mapped\n", (unsigned long long)advanced);
    dst_offset = (u32)advanced;
    if (clip_x != out_x || clip_y != out_y)
        FATAL("in_x != out_x || in_y != out_y\n");

    u64 line_bytes = (u64)in_width * texel;
    u8* src = rows_host("2D image source", src_offset, src_location, src_pitch, line_bytes, in_height);
    if (!src)
        return;
    TransferRows from = {src, src_offset, src_location, src_pitch,
                         texel_surface_containing(src_offset, src_location, src_pitch)};
    if (context_surface != TRANSFER_SURFACE_SWIZZLED) {
        u8* dst = rows_host("2D image destination", dst_offset, dst_location, dst_pitch, line_bytes, in_height);
        transfer_rows(from, {dst, dst_offset, dst_location, dst_pitch,
                             texel_surface_containing(dst_offset, dst_location, dst_pitch)},
                      line_bytes, in_height);
        return;
    }
    if (texel == 2)
        FATAL("swizzle 16\n");
    u8* dst = rows_host("2D swizzle destination", dst_offset, dst_location, 0, line_bytes * in_height, 1);
    const u32* table = tex_GetSwizzleTable(in_width, in_height);
    // Through a packed copy of the source, in case the two overlap.
    u8* texels = new u8[line_bytes * in_height];
    transfer_read(from, line_bytes, in_height, texels);
    for (u64 i = 0, n = (u64)in_width * in_height; i < n; i++)
        memcpy(dst + (u64)table[i] * 4, texels + i * 4, 4);
    mark_written(dst_offset, dst_location, 0, line_bytes * in_height, 1);
    // A swizzled surface holds its texels in rows, as the image has them.
    TexelRect r;
    u32 column;
    SurfaceRecord* to = texel_surface_containing(dst_offset, dst_location, dst_pitch);
    if (to && covered_texels(to, dst_offset, dst_location, dst_pitch, line_bytes, in_height, &r, &column) &&
        r.left == 0 && r.top == 0 && r.right == in_width && r.bottom == in_height)
        surface_write_texels(to, r, texels);
    delete[] texels;
}

// The source texels that size destination texels need at a scale step:
// rounded up, so that a part texel at the edge is read too; within [0, limit].
static u32 scaled_limited(u32 size, float step, u32 limit)
{
    double v = ceil((double)size * step);
    return v <= 0 ? 0 : v >= limit ? limit : (u32)v;
}

ScaleSpans TextureTransfer::GetScaleSpans() const
{
    ScaleSpans s;
    s.src_rows = scaled_limited(clip_height, dt_dy, in_height);
    s.src_row_bytes = scaled_limited(clip_width, ds_dx, in_width) * 4;
    s.dst_rows = clip_height < out_height ? clip_height : out_height;
    s.dst_row_bytes = (clip_width < out_width ? clip_width : out_width) * 4;
    return s;
}

void TextureTransfer::Scale()
{
    check_image_modes(*this);
    D3DTEXTUREFILTERTYPE filter;
    if (interpolator == INTERPOLATOR_ZOH)
        filter = D3DTEXF_POINT;
    else if (interpolator == INTERPOLATOR_FOH)
        filter = D3DTEXF_LINEAR;
    else
        FATAL("unknown interpolator %x\n", interpolator);
    u32 texel = image_texel_bytes(*this);
    if (dst_pitch == 0 || src_pitch == 0)
        FATAL("dst_pitch == 0 || src_pitch == 0\n");
    if (texel == 2)
        FATAL("Scale R5G6B5\n");
    if (out_x != 0 || out_y != 0 || clip_x != 0 || clip_y != 0)
        FATAL("out_x != 0 || out_y != 0 || clip_x != 0 || clip_y != 0\n");

    // A side that is a render surface the guest drew is used in place; the
    // other side is a lockable render target holding the guest's image.
    ScaleSpans s = GetScaleSpans();
    SurfaceRecord* from_surface = colour_surface_containing(src_offset, src_location, src_pitch);
    SurfaceRecord* to_surface = colour_surface_containing(dst_offset, dst_location, dst_pitch);
    const u8* src = from_surface ? nullptr
                                 : rows_host("2D scale source", src_offset, src_location, src_pitch, s.src_row_bytes,
                                             s.src_rows);
    u8* dst = to_surface ? nullptr
                         : rows_host("2D scale destination", dst_offset, dst_location, dst_pitch, s.dst_row_bytes,
                                     s.dst_rows);
    if (to_surface)
        mark_written(dst_offset, dst_location, dst_pitch, s.dst_row_bytes, s.dst_rows);
    if (cfg_get_no_rsx())
        return;
    IDirect3DDevice9* dev = g_rsx->GetDevice();
    ScaleRects r = GetScaleRects(from_surface, to_surface);
    if (r.src.right <= r.src.left || r.src.bottom <= r.src.top || r.dst.right <= r.dst.left ||
        r.dst.bottom <= r.dst.top)
        return;
    IDirect3DSurface9* from = nullptr;
    IDirect3DSurface9* to = nullptr;
    D3DLOCKED_RECT locked;
    if (from_surface && from_surface == to_surface) {
        // StretchRect refuses a surface onto itself: the source is read from
        // a copy, as if all of it were read before anything is written.
        d3d_check(dev->CreateRenderTarget(from_surface->width, from_surface->height,
                                          (D3DFORMAT)from_surface->d3d_format, D3DMULTISAMPLE_NONE, 0, FALSE, &from,
                                          nullptr),
                  "g_rsx->device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, "
                  "&src_surface, NULL)");
        d3d_check(dev->StretchRect(from_surface->surface, nullptr, from, nullptr, D3DTEXF_NONE),
                  "g_rsx->device->StretchRect(surface, NULL, src_surface, NULL, D3DTEXF_NONE)");
    } else if (from_surface) {
        from = from_surface->surface;
        from->AddRef();
    } else {
        d3d_check(dev->CreateRenderTarget(in_width, in_height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &from,
                                          nullptr),
                  "g_rsx->device->CreateRenderTarget(in_width, in_height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, "
                  "TRUE, &src_surface, NULL)");
        d3d_check(from->LockRect(&locked, nullptr, 0), "src_surface->LockRect(&rect, NULL, 0)");
        if (src)
            copy_rows_swapped((u8*)locked.pBits, locked.Pitch, src, src_pitch, s.src_row_bytes, s.src_rows);
        d3d_check(from->UnlockRect(), "src_surface->UnlockRect()");
    }
    if (to_surface) {
        to = to_surface->surface;
        to->AddRef();
    } else {
        d3d_check(dev->CreateRenderTarget(out_width, out_height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &to,
                                          nullptr),
                  "g_rsx->device->CreateRenderTarget(out_width, out_height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, "
                  "TRUE, &dst_surface, NULL)");
    }
    RECT src_rect = {(LONG)r.src.left, (LONG)r.src.top, (LONG)r.src.right, (LONG)r.src.bottom};
    RECT dst_rect = {(LONG)r.dst.left, (LONG)r.dst.top, (LONG)r.dst.right, (LONG)r.dst.bottom};
    d3d_check(dev->StretchRect(from, &src_rect, to, &dst_rect, filter),
              "g_rsx->device->StretchRect(src_surface, &src_rect, dst_surface, &dst_rect, filter)");
    if (dst) {
        d3d_check(to->LockRect(&locked, nullptr, D3DLOCK_READONLY),
                  "dst_surface->LockRect(&rect, NULL, D3DLOCK_READONLY)");
        copy_rows_swapped(dst, dst_pitch, (const u8*)locked.pBits, locked.Pitch, s.dst_row_bytes, s.dst_rows);
        mark_written(dst_offset, dst_location, dst_pitch, s.dst_row_bytes, s.dst_rows);
        d3d_check(to->UnlockRect(), "dst_surface->UnlockRect()");
    }
    to->Release();
    from->Release();
}

// The rectangle of a scaled copy inside a render surface: at the row and
// column of the address, cut at the surface's edges.
static ScaleRect surface_rect(const SurfaceRecord* r, u32 offset, u32 location, u32 pitch, u32 width, u32 height)
{
    u32 at = gcm_OffsetToAddress(offset, location) - r->address;
    u32 left = at % pitch / 4, top = at / pitch;
    u32 right = (u64)left + width < r->width ? left + width : r->width;
    u32 bottom = (u64)top + height < r->height ? top + height : r->height;
    return {left, top, right > left ? right : left, bottom > top ? bottom : top};
}

// The destination texels that size source texels fill at a scale step.
static u32 unscaled(u32 size, float step)
{
    double v = floor((double)size / step);
    return v >= 0xFFFFFFFF ? 0xFFFFFFFF : (u32)v;
}

ScaleRects TextureTransfer::GetScaleRects(const SurfaceRecord* from, const SurfaceRecord* to) const
{
    if (!from && !to) {
        // Guest image to guest image: the whole in image over the whole out
        // image, of which the clip comes back.
        return {{0, 0, in_width, in_height}, {0, 0, out_width, out_height}};
    }
    // A surface is written only inside the clip, so the destination is the
    // clip and the source the texels it reads; where a surface's edge cuts
    // one side, the other is cut in step.
    ScaleSpans s = GetScaleSpans();
    u32 dst_w = s.dst_row_bytes / 4, dst_h = s.dst_rows;
    ScaleRects r;
    r.dst = to ? surface_rect(to, dst_offset, dst_location, dst_pitch, dst_w, dst_h) : ScaleRect{0, 0, dst_w, dst_h};
    u32 src_w = scaled_limited(r.dst.right - r.dst.left, ds_dx, in_width);
    u32 src_h = scaled_limited(r.dst.bottom - r.dst.top, dt_dy, in_height);
    r.src = from ? surface_rect(from, src_offset, src_location, src_pitch, src_w, src_h) : ScaleRect{0, 0, src_w, src_h};
    if (r.src.right - r.src.left < src_w) {
        u32 w = unscaled(r.src.right - r.src.left, ds_dx);
        r.dst.right = r.dst.left + (w < r.dst.right - r.dst.left ? w : r.dst.right - r.dst.left);
    }
    if (r.src.bottom - r.src.top < src_h) {
        u32 h = unscaled(r.src.bottom - r.src.top, dt_dy);
        r.dst.bottom = r.dst.top + (h < r.dst.bottom - r.dst.top ? h : r.dst.bottom - r.dst.top);
    }
    return r;
}

void TextureTransfer::InlineImage(u32 x, const u32* words, u32 width)
{
    if (dst_format != FORMAT_DST_INLINE)
        FATAL("unknown dst_format %x\n", dst_format);
    u64 at = dst_offset + (u64)x * 4;
    u8* dst = rows_host("2D inline destination", at, dst_location, 0, (u64)width * 4, 1);
    if (!dst)
        return;
    // The words lie in guest byte order in the command buffer.
    TransferRows to = {dst, (u32)at, dst_location, dst_pitch,
                       dst_pitch ? texel_surface_containing((u32)at, dst_location, dst_pitch) : nullptr};
    transfer_write(to, (u64)width * 4, 1, (const u8*)words);
}

// The method handlers.

static u32 location_of(u32 handle, const char* message)
{
    if (handle == TRANSFER_HANDLE_LOCAL)
        return GCM_LOCATION_LOCAL;
    if (handle == TRANSFER_HANDLE_MAIN)
        return GCM_LOCATION_MAIN;
    FATAL("%s", message);
}

static TextureTransfer& t = g_texture_transfer; // the handlers' shorthand

void rsx_Copy2dSetContextDmaBuffer(u32 src_handle, u32 dst_handle)
{
    t.dst_location = location_of(dst_handle, "unknown dstHandle\n");
    t.src_location = location_of(src_handle, "unknown srcHandle\n");
}

void rsx_Copy2dOffsetPitchLineFormatNotify(const u32 a[4], const u32 b[4])
{
    t.src_offset = a[0];
    t.dst_offset = a[1];
    t.src_pitch = a[2];
    t.dst_pitch = a[3];
    t.in_width = b[0];
    t.in_height = b[1];
    t.src_format = b[2] & 0xFF;
    t.dst_format = b[2] >> 8 & 0xFF;
    t.Copy();
}

void rsx_Copy2dOffsetOut(u32 offset)
{
    t.dst_offset = offset;
}

void rsx_Surface2dSetContextDmaImageDestin(u32 handle)
{
    t.dst_location = location_of(handle, "unknown dstHandle\n");
}

void rsx_Surface2dSetColorFormatPitch(u32 format, u32 pitch)
{
    t.SetSurfaceFormatPitch(format, pitch);
}

void rsx_Surface2dSetColorFormatPitchOffset(u32 format, u32 pitch, u32, u32 dst_offset)
{
    t.dst_offset = dst_offset;
    t.SetSurfaceFormatPitch(format, pitch);
}

void rsx_Surface2dSetOffsetDestin(u32 offset)
{
    t.dst_offset = offset;
}

void rsx_Swizzle2dSetContextDmaImage(u32 handle)
{
    t.dst_location = location_of(handle, "unknown dstHandle\n");
}

void rsx_Swizzle2dSetFormatOffset(u32 format, u32 offset)
{
    t.SetSwizzleFormatOffset(format, offset);
}

void rsx_Scale2dSetContextDmaImage(u32 handle)
{
    t.src_location = location_of(handle, "unknown srcHandle\n");
}

void rsx_Scale2dSetContextSurface(u32 surface)
{
    if (surface != TRANSFER_SURFACE_LINEAR && surface != TRANSFER_SURFACE_SWIZZLED)
        FATAL("Unknown surface %x\n", surface);
    t.context_surface = surface;
}

void rsx_Scale2dSetColorOperationClipImageOutDsdxDtdy(const u32 a[9])
{
    t.conversion = a[0];
    t.src_format = a[1];
    t.operation = a[2];
    t.clip_x = a[3] & 0xFFFF;
    t.clip_y = a[3] >> 16;
    t.clip_width = a[4] & 0xFFFF;
    t.clip_height = a[4] >> 16;
    t.out_x = a[5] & 0xFFFF;
    t.out_y = a[5] >> 16;
    t.out_width = a[6] & 0xFFFF;
    t.out_height = a[6] >> 16;
    t.ds_dx = (float)(i32)a[7] / (float)(1 << 20);
    t.dt_dy = (float)(i32)a[8] / (float)(1 << 20);
}

void rsx_Scale2dImageIn(u32 size, u32 format, u32 offset, u32)
{
    t.in_width = size & 0xFFFF;
    t.in_height = size >> 16;
    t.src_pitch = format & 0xFFFF;
    t.origin = format >> 16 & 0xFF;
    t.interpolator = format >> 24;
    t.src_offset = offset;
    t.DoScale();
}

// The colour method's header and the texels follow the three words; the
// texels are padded to an even count.
u32 rsx_Inline2dPointSizeOutIn(const u32* header, u32 point, u32 out_size, u32 in_size)
{
    u32 x = point & 0xFFFF, y = point >> 16;
    u32 width = out_size & 0xFFFF;
    if (x >= INLINE_MAX_X || y != 0 || out_size >> 16 != 1 || in_size >> 16 != 1 || width != (in_size & 0xFFFF))
        FATAL("inline failed\n\tpoint = (%u, %u)\n\tout_size = (%u, %u)\n\tin_size = (%u, %u)\n", x, y,
              out_size & 0xFFFF, out_size >> 16, in_size & 0xFFFF, in_size >> 16);
    u32 consumed = ((width + 1) & ~1u) + 1;
    u32 room = g_rsx->RawRoom();
    if (3 + consumed > room)
        FATAL("inline image of %u texels: only %u words in the buffer\n", width, room - 3);
    t.InlineImage(x, header + 5, width);
    return consumed;
}
