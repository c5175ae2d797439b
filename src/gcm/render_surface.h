// The render-target state the surface methods write (formats, antialiasing,
// four colour targets and the depth buffer) and the surface cache that maps
// guest memory ranges to Direct3D render targets. Textures, 2D transfers, the
// display buffers and the host's frame-buffer copy find guest render targets
// in the cache, so a target is used without a detour through guest memory.
#pragma once
#include "types.h"

struct IDirect3DTexture9;
struct IDirect3DSurface9;

enum : u32
{
    SURFACE_TARGETS = 4,
    SURFACE_MODE_A = 1,
    SURFACE_MODE_B = 2,
    SURFACE_MODE_ALL = 0x1F,
    SURFACE_COLOR_A8R8G8B8 = 8,
    SURFACE_COLOR_F16X4 = 11,
    SURFACE_COLOR_F32X4 = 12,
    SURFACE_DEPTH_Z16 = 1,
    SURFACE_DEPTH_Z24S8 = 2,
    SURFACE_TYPE_LINEAR = 1,
    SURFACE_TYPE_SWIZZLED = 2,
    // A depth pitch of 64 means there is no depth buffer.
    SURFACE_NO_DEPTH_PITCH = 64,
};

// What surface_Create reads: RenderSurface's fields from antialias to height,
// or a display buffer's own.
struct SurfaceDescription
{
    u8 antialias;
    u8 color_format;
    u8 color_target;
    u8 location[SURFACE_TARGETS];
    u32 offset[SURFACE_TARGETS];
    u32 address[SURFACE_TARGETS];
    u32 size[SURFACE_TARGETS];
    u32 pitch[SURFACE_TARGETS];
    u8 depth_format;
    u8 depth_location;
    u32 depth_offset;
    u32 depth_address;
    u32 depth_size;
    u32 depth_pitch;
    u16 width;
    u16 height;
};

struct SurfaceRecord
{
    u8 format;
    u32 address;
    u32 size;
    u32 pitch;
    u16 width;
    u16 height;
    IDirect3DTexture9* texture;
    IDirect3DSurface9* surface;
    u8 invalid;
    u8 colour;
    u8 antialiased;
    u32 usage;
    u32 d3d_format;
};

class RenderSurface
{
public:
    virtual ~RenderSurface() {}

    void SetFormat(u8 color_format, u8 depth_format, u8 type, u8 antialias, u16 width, u16 height, u32 pitch0,
                   u32 offset0, u32 depth_offset, u32 offset1, u32 pitch1);
    void SetPitchOffsetCD(u32 pitch2, u32 pitch3, u32 offset2, u32 offset3);
    void SetColorTarget(u8 mode);
    void SetClip(u16 x, u16 y, u16 width, u16 height);
    void SetWindowOffset(u16 x, u16 y);
    void SetLocationA(u8 location);
    void SetLocationB(u8 location);
    void SetLocationCD(u8 location);
    void SetLocationZ(u8 location);
    void SetPitchZ(u32 pitch);
    // Validates the state, finds or creates the targets, binds them and sets
    // the viewport to the whole surface.
    void Setup();
    void UnbindCurrent(u8 mode);

    u8 type;
    SurfaceDescription desc;
    u16 target_x, target_y;
    u8 current_mode;
};

extern RenderSurface g_render_surface;

// The surface size in pixels after antialias scaling, and the scale, which the
// viewport and scissor methods read. The default render state sets them.
u32 surface_GetWidth();
u32 surface_GetHeight();
u32 surface_GetScaleX();
u32 surface_GetScaleY();
void surface_SetSize(u32 width, u32 height, u32 scale_x, u32 scale_y);
// The steps of the bound depth buffer (2^bits - 1), which the polygon offset
// counts in. The reset is for the frame loop's own 16-bit depth surface, which
// each frame starts with.
u32 surface_GetDepthSteps();
void surface_ResetDepthSteps();

// Target t of the description (or its depth buffer when colour is 0), found
// in the cache or created there. The record stays valid until a different
// surface overlaps its range.
SurfaceRecord* surface_Create(const SurfaceDescription* d, u32 t, u8 colour);
SurfaceRecord* surface_Find(u32 offset, u32 location, u32 pitch, u32 width, u32 height);
SurfaceRecord* surface_FindContaining(u32 offset, u32 location, u32 pitch);
void surface_SetRenderTarget(SurfaceRecord* r, u32 target);
void surface_Bind(SurfaceRecord* r, u32 target, u8 colour);
void surface_UnbindTargets(u8 previous, u8 mode);
void surface_CopyToTexture(SurfaceRecord* r);
// The render index that target t of a mode is bound at: target B alone goes
// to index 0, as Direct3D cannot leave index 0 empty.
u32 surface_BindIndex(u8 mode, u32 t);
// Before the device goes away: every record's Direct3D objects.
void surface_ReleaseAll();
// The records, for the tests.
u32 surface_Count();
SurfaceRecord* surface_At(u32 i);
