// The RSX's 2D engines: the state the 2D methods write (linear copy, surface,
// swizzle, scaled image and inline image) and the transfers they start. Every
// offset, pitch and size reaches memory through the RSX's checked translation.
#pragma once
#include "types.h"

enum : u32
{
    TRANSFER_HANDLE_LOCAL = 0xFEED0000,
    TRANSFER_HANDLE_MAIN = 0xFEED0001,
    TRANSFER_SURFACE_LINEAR = 0x313371C3,
    TRANSFER_SURFACE_SWIZZLED = 0x31337A73,
};

struct ScaleSpans
{
    u32 src_rows;
    u32 src_row_bytes;
    u32 dst_rows;
    u32 dst_row_bytes;
};

// Texels from left, top up to (not including) right, bottom.
struct ScaleRect
{
    u32 left, top, right, bottom;
};

struct ScaleRects
{
    ScaleRect src;
    ScaleRect dst;
};

struct SurfaceRecord;

class TextureTransfer
{
public:
    virtual ~TextureTransfer() {}

    void SetSwizzleFormatOffset(u32 format, u32 offset);
    void SetSurfaceFormatPitch(u32 format, u32 pitch);
    // Line count lines of line length bytes, each side advancing by its pitch.
    void Copy();
    // An image copy: unscaled (linear or into swizzled layout) here, scaled
    // through Scale.
    void DoScale();
    // A scaled copy through Direct3D: from and to the guest's colour render
    // surfaces where the rows lie in one (a surface onto itself as if the
    // source were read first), else from and to guest memory.
    void Scale();
    // The guest rows a scaled copy reads into its in-size source image and
    // writes back from its out-size result, each limited to its image.
    ScaleSpans GetScaleSpans() const;
    // The rectangles StretchRect gets: in a render surface (from, to) at the
    // address's row and column, else in the image of the in or out size.
    ScaleRects GetScaleRects(const SurfaceRecord* from, const SurfaceRecord* to) const;
    // Width words of an inline image to the destination at texel x.
    void InlineImage(u32 x, const u32* words, u32 width);

    u32 dst_format;
    u32 dst_pitch;
    u32 dst_offset;
    u32 swizzle_width, swizzle_height;
    u32 dst_location;
    u32 src_format;
    u32 src_pitch;
    u32 src_offset;
    u32 src_location;
    u32 clip_x, clip_y, clip_height, clip_width;
    u32 out_x, out_y, out_height, out_width;
    float ds_dx, dt_dy;
    u32 in_height, in_width;
    u32 context_surface;
    u32 conversion, operation, origin, interpolator;
};

extern TextureTransfer g_texture_transfer;

// The 2D method handlers (host-order words).
void rsx_Copy2dSetContextDmaBuffer(u32 src_handle, u32 dst_handle);
void rsx_Copy2dOffsetPitchLineFormatNotify(const u32 a[4], const u32 b[4]);
void rsx_Copy2dOffsetOut(u32 offset);
void rsx_Surface2dSetContextDmaImageDestin(u32 handle);
void rsx_Surface2dSetColorFormatPitch(u32 format, u32 pitch);
void rsx_Surface2dSetColorFormatPitchOffset(u32 format, u32 pitch, u32 src_offset, u32 dst_offset);
void rsx_Surface2dSetOffsetDestin(u32 offset);
void rsx_Swizzle2dSetContextDmaImage(u32 handle);
void rsx_Swizzle2dSetFormatOffset(u32 format, u32 offset);
void rsx_Scale2dSetContextDmaImage(u32 handle);
void rsx_Scale2dSetContextSurface(u32 surface);
void rsx_Scale2dSetColorOperationClipImageOutDsdxDtdy(const u32 a[9]);
void rsx_Scale2dImageIn(u32 size, u32 format, u32 offset, u32 point);
u32 rsx_Inline2dPointSizeOutIn(const u32* header, u32 point, u32 out_size, u32 in_size);
