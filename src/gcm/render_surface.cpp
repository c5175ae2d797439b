// Render surfaces and the surface cache.
#include "gcm/render_surface.h"
#include <windows.h>
#include <d3d9.h>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "host/d3d.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"

static u32 s_width, s_height;
static u32 s_scale_x = 1, s_scale_y = 1;

// The largest values of a 16-bit and a 24-bit depth buffer, 65535 and 16777215.
enum : u32 { DEPTH16_STEPS = 0xFFFF, DEPTH24_STEPS = 0xFFFFFF };
static u32 s_depth_steps = DEPTH16_STEPS;

// A replaced record keeps its slot with invalid set until a new surface takes it over, so s_count
// falls only in surface_ReleaseAll.
static SurfaceRecord* s_records;
static u32 s_count;
static u32 s_capacity;

// A driver format outside the Direct3D 9 enumeration: 24-bit depth with 8-bit stencil in a texture
// that shaders can sample.
static const D3DFORMAT FOURCC_INTZ = (D3DFORMAT)MAKEFOURCC('I', 'N', 'T', 'Z');

u32 surface_GetWidth() { return s_width; }
u32 surface_GetHeight() { return s_height; }
u32 surface_GetScaleX() { return s_scale_x; }
u32 surface_GetScaleY() { return s_scale_y; }

void surface_SetSize(u32 width, u32 height, u32 scale_x, u32 scale_y)
{
    s_width = width;
    s_height = height;
    s_scale_x = scale_x;
    s_scale_y = scale_y;
}

u32 surface_GetDepthSteps() { return s_depth_steps; }
void surface_ResetDepthSteps() { s_depth_steps = DEPTH16_STEPS; }

// Dereferences g_rsx without a test, so callers check cfg_get_no_rsx first.
static IDirect3DDevice9* device() { return (IDirect3DDevice9*)g_rsx->GetDevice(); }

// Setters.

void RenderSurface::SetFormat(u8 color_format, u8 depth_format, u8 type_, u8 antialias, u16 width, u16 height,
                              u32 pitch0, u32 offset0, u32 depth_offset, u32 offset1, u32 pitch1)
{
    // The setters only store; values are checked in Setup, so the guest may send them in any order
    // and pass through invalid combinations.
    desc.color_format = color_format;
    desc.depth_format = depth_format;
    type = type_;
    desc.antialias = antialias;
    desc.width = width;
    desc.height = height;
    desc.pitch[0] = pitch0;
    desc.offset[0] = offset0;
    desc.depth_offset = depth_offset;
    desc.offset[1] = offset1;
    desc.pitch[1] = pitch1;
}

void RenderSurface::SetPitchOffsetCD(u32 pitch2, u32 pitch3, u32 offset2, u32 offset3)
{
    desc.pitch[2] = pitch2;
    desc.pitch[3] = pitch3;
    desc.offset[2] = offset2;
    desc.offset[3] = offset3;
}

void RenderSurface::SetColorTarget(u8 mode) { desc.color_target = mode; }

void RenderSurface::SetClip(u16 x, u16 y, u16 width, u16 height)
{
    // These are the fields SetWindowOffset writes too, and the size is the one SetFormat writes:
    // the last call before Setup counts.
    target_x = x;
    target_y = y;
    desc.width = width;
    desc.height = height;
}

void RenderSurface::SetWindowOffset(u16 x, u16 y)
{
    target_x = x;
    target_y = y;
}

void RenderSurface::SetLocationA(u8 location) { desc.location[0] = location; }
void RenderSurface::SetLocationB(u8 location) { desc.location[1] = location; }

void RenderSurface::SetLocationCD(u8 location)
{
    desc.location[2] = location;
    desc.location[3] = location;
}

void RenderSurface::SetLocationZ(u8 location) { desc.depth_location = location; }
void RenderSurface::SetPitchZ(u32 pitch) { desc.depth_pitch = pitch; }

// The guest address of height rows of pitch bytes at offset, which must lie in
// mapped memory; the byte count goes to size.
static u32 surface_address(const char* what, u32 offset, u32 location, u32 pitch, u32 height, u32* size)
{
    // Multiplied in 64 bits, as a pitch of 0x20000 times 0x8000 rows would wrap to 0 in 32 bits
    // and pass the range check.
    u64 bytes = (u64)pitch * height;
    if (bytes > GCM_LOCAL_SIZE)
        FATAL("%s: %llx bytes at offset %08x (location %u) are not mapped\n", what, (unsigned long long)bytes, offset,
              location);
    // Called for its check alone: it ends the program unless the whole range is mapped, so the
    // address returned below stands for all the rows.
    gcm_OffsetToHostChecked(what, offset, location, (u32)bytes);
    *size = (u32)bytes;
    return gcm_OffsetToAddress(offset, location);
}

// The targets of a mode as a half-open range: A gives 0 to 1, B gives 1 to 2, and all targets give
// 0 to 4.
static u32 mode_first(u8 mode) { return mode == SURFACE_MODE_B ? 1 : 0; }
static u32 mode_end(u8 mode) { return mode == SURFACE_MODE_A ? 1 : mode == SURFACE_MODE_B ? 2 : (u32)SURFACE_TARGETS; }

// The checks all come before the first binding. The order matters further down as well: the scaled
// height decides the byte sizes, these decide which cached surface matches, and current_mode may
// change only after the old targets are unbound.
void RenderSurface::Setup()
{
    u8 mode = desc.color_target;
    if (mode != SURFACE_MODE_A && mode != SURFACE_MODE_B && mode != SURFACE_MODE_ALL)
        FATAL("unknown color target %u\n", mode);
    if (desc.color_format != SURFACE_COLOR_A8R8G8B8 && desc.color_format != SURFACE_COLOR_F16X4 &&
        desc.color_format != SURFACE_COLOR_F32X4)
        FATAL("unknown color format %u\n", desc.color_format);
    u32 scale_x, scale_y;
    // Samples are counted as pixels from here on: 640 x 720 with antialias 3 becomes 1280 x 720,
    // and 1280 x 720 with antialias 4 becomes 2560 x 1440. The scaled size replaces the one in
    // desc, so width and height must be set again before another Setup.
    switch (desc.antialias) {
    case 0:
        scale_x = scale_y = 1;
        break;
    case 3:
        scale_x = 2;
        scale_y = 1;
        desc.width *= 2;
        break;
    case 4:
    case 5:
        scale_x = scale_y = 2;
        desc.width *= 2;
        desc.height *= 2;
        break;
    default:
        FATAL("unknown antialias %u\n", desc.antialias);
    }
    surface_SetSize(desc.width, desc.height, scale_x, scale_y);
    // Each range is pitch times the scaled height: a pitch of 5120 and 720 rows make 3686400
    // bytes.
    for (u32 t = mode_first(mode); t < mode_end(mode); t++)
        desc.address[t] = surface_address("colour target", desc.offset[t], desc.location[t], desc.pitch[t],
                                          desc.height, &desc.size[t]);
    bool depth = desc.depth_pitch != SURFACE_NO_DEPTH_PITCH;
    if (depth) {
        if (desc.depth_format != SURFACE_DEPTH_Z16 && desc.depth_format != SURFACE_DEPTH_Z24S8)
            FATAL("unknown depth format %u\n", desc.depth_format);
        desc.depth_address = surface_address("depth buffer", desc.depth_offset, desc.depth_location,
                                             desc.depth_pitch, desc.height, &desc.depth_size);
    }
    if (type != SURFACE_TYPE_LINEAR && type != SURFACE_TYPE_SWIZZLED)
        FATAL("unknown type %u\n", type);
    if (target_x != 0 || target_y != 0)
        FATAL("target.x != 0 || target.y != 0");
    if (desc.width == 0 || desc.height == 0)
        FATAL("render surface of %u x %u pixels\n", desc.width, desc.height);

    // current_mode still names the previous mode here. Without this step, targets 1 to 3 of that
    // mode would stay bound and be drawn to along with the new ones.
    surface_UnbindTargets(current_mode, mode);
    for (u32 t = mode_first(mode); t < mode_end(mode); t++)
        surface_SetRenderTarget(surface_Create(&desc, t, 1), surface_BindIndex(mode, t));
    // Passing null takes the previous depth buffer off, so a setup without depth does not go on
    // using it.
    surface_Bind(depth ? surface_Create(&desc, 0, 0) : nullptr, 0, 0);
    current_mode = mode;

    if (cfg_get_no_rsx())
        return;
    // Read first and then changed, so that the depth range in MinZ and MaxZ is kept.
    D3DVIEWPORT9 viewport;
    d3d_check(device()->GetViewport(&viewport), "device->GetViewport(&viewport)");
    viewport.X = 0;
    viewport.Y = 0;
    viewport.Width = s_width;
    viewport.Height = s_height;
    d3d_check(device()->SetViewport(&viewport), "device->SetViewport(&viewport)");
}

// Leaves current_mode as it is, so the next Setup may unbind the same indices again, which changes
// nothing.
void RenderSurface::UnbindCurrent(u8 mode)
{
    surface_UnbindTargets(current_mode, mode);
}

// The cache.

static bool overlaps(const SurfaceRecord& r, u32 address, u32 size)
{
    // The ends are exclusive: 0x1000 bytes at 0x40000000 do not overlap a surface at 0x40001000.
    // The sums are 64-bit so that a range ending at the top of the address space does not wrap.
    return (u64)r.address < (u64)address + size && (u64)address < (u64)r.address + r.size;
}

// Clearing the pointers lets surface_ReleaseAll call this again for a record that is already
// invalid without a second Release. The pixels are dropped, not written back to guest memory.
static void release(SurfaceRecord* r)
{
    if (r->surface)
        r->surface->Release();
    if (r->texture)
        r->texture->Release();
    r->surface = nullptr;
    r->texture = nullptr;
    r->invalid = 1;
}

// Builds the wanted record first and compares it with the cached ones. Valid records never overlap
// one another, because whatever the new one touches is released before it is added. An exact match
// is therefore the only overlap, and a hit releases nothing.
SurfaceRecord* surface_Create(const SurfaceDescription* d, u32 t, u8 colour)
{
    SurfaceRecord n = {};
    if (colour) {
        n.format = d->color_format;
        n.address = d->address[t];
        n.size = d->size[t];
        n.pitch = d->pitch[t];
        n.usage = D3DUSAGE_RENDERTARGET;
        // Any other colour format falls to A8R8G8B8; Setup lets only the three known ones through.
        n.d3d_format = d->color_format == SURFACE_COLOR_F16X4   ? D3DFMT_A16B16G16R16F
                       : d->color_format == SURFACE_COLOR_F32X4 ? D3DFMT_A32B32G32R32F
                                                                : D3DFMT_A8R8G8B8;
    } else {
        n.format = d->depth_format;
        n.address = d->depth_address;
        n.size = d->depth_size;
        n.pitch = d->depth_pitch;
        n.usage = D3DUSAGE_DEPTHSTENCIL;
        n.d3d_format = d->depth_format == SURFACE_DEPTH_Z24S8 ? FOURCC_INTZ : D3DFMT_D16;
    }
    n.width = d->width;
    n.height = d->height;
    n.colour = colour;
    n.antialiased = d->antialias != 0;

    // The value s_count means that no free slot has been found.
    u32 free_slot = s_count;
    for (u32 i = 0; i < s_count; i++) {
        SurfaceRecord& r = s_records[i];
        if (!r.invalid && overlaps(r, n.address, n.size)) {
            if (r.format == n.format && r.address == n.address && r.size == n.size && r.pitch == n.pitch &&
                r.width == n.width && r.height == n.height && r.colour == n.colour && r.antialiased == n.antialiased)
                return &r;
            release(&r);
        }
        // Tested after the release above, so a slot freed in this very pass can be taken. The
        // first free one wins.
        if (r.invalid && free_slot == s_count)
            free_slot = i;
    }

    // Without Direct3D the record is still stored, with null objects, so lookups by address work
    // the same.
    if (!cfg_get_no_rsx()) {
        IDirect3DDevice9* dev = device();
        d3d_check(dev->CreateTexture(n.width, n.height, 1, n.usage, (D3DFORMAT)n.d3d_format, D3DPOOL_DEFAULT,
                                     &n.texture, nullptr),
                  "device->CreateTexture(width, height, 1, usage, format, D3DPOOL_DEFAULT, &texture, NULL)");
        // A plain target is drawn straight into its texture. GetSurfaceLevel adds a reference,
        // which is why release lets go of both objects. Antialiased targets get a separate
        // surface, because a Direct3D 9 texture cannot be multisampled, and surface_CopyToTexture
        // brings the pixels over.
        if (!n.antialiased) {
            d3d_check(n.texture->GetSurfaceLevel(0, &n.surface), "texture->GetSurfaceLevel(0, &surface)");
        } else {
            D3DMULTISAMPLE_TYPE samples = d->antialias == 3 ? D3DMULTISAMPLE_2_SAMPLES : D3DMULTISAMPLE_4_SAMPLES;
            // Without multisampling the surface still has the scaled size, so only the extra
            // samples within a pixel are lost.
            if (!d3d_is_multisample_supported(n.d3d_format, samples))
                samples = D3DMULTISAMPLE_NONE;
            if (colour)
                d3d_check(dev->CreateRenderTarget(n.width, n.height, (D3DFORMAT)n.d3d_format, samples, 0, FALSE,
                                                  &n.surface, nullptr),
                          "device->CreateRenderTarget(width, height, format, samples, 0, FALSE, &surface, NULL)");
            else
                d3d_check(dev->CreateDepthStencilSurface(n.width, n.height, (D3DFORMAT)n.d3d_format, samples, 0,
                                                         FALSE, &n.surface, nullptr),
                          "device->CreateDepthStencilSurface(width, height, format, samples, 0, FALSE, &surface, "
                          "NULL)");
        }
    }
    if (free_slot < s_count) {
        s_records[free_slot] = n;
        return &s_records[free_slot];
    }
    memtrack_append(s_records, s_count, s_capacity, n, __FILE__, __LINE__);
    return &s_records[s_count - 1];
}

// Looks for one exact surface. Width and height are compared with the scaled size: a 640 x 720
// target with antialias 3 is found as 1280 x 720. Neither format nor kind is compared, so a depth
// buffer can be returned too.
SurfaceRecord* surface_Find(u32 offset, u32 location, u32 pitch, u32 width, u32 height)
{
    // A size of 0 only asks whether the offset is mapped, so an unmapped one gives null here
    // instead of ending the program.
    if (location == GCM_LOCATION_MAIN && !gcm_OffsetToHost(offset, location, 0))
        return nullptr;
    u32 address = gcm_OffsetToAddress(offset, location);
    for (u32 i = 0; i < s_count; i++) {
        SurfaceRecord& r = s_records[i];
        if (!r.invalid && r.address == address && r.pitch == pitch && (u64)r.size == (u64)height * pitch &&
            r.width == width && r.height == height)
            return &r;
    }
    return nullptr;
}

// Only the first byte has to lie inside the record; what the caller reads from there may run past
// its end. The equal pitch keeps rows aligned: with a pitch of 0x1400, an address 0x2800 bytes
// into the surface is the start of row 2.
SurfaceRecord* surface_FindContaining(u32 offset, u32 location, u32 pitch)
{
    if (location == GCM_LOCATION_MAIN && !gcm_OffsetToHost(offset, location, 0))
        return nullptr;
    u32 address = gcm_OffsetToAddress(offset, location);
    for (u32 i = 0; i < s_count; i++) {
        SurfaceRecord& r = s_records[i];
        if (!r.invalid && r.address <= address && (u64)address < (u64)r.address + r.size && r.pitch == pitch)
            return &r;
    }
    return nullptr;
}

void surface_SetRenderTarget(SurfaceRecord* r, u32 target)
{
    // What is drawn here next replaces what cached textures in the target's
    // memory were uploaded from (a cube's faces copied from surfaces, a
    // texture of another size inside the target).
    if (r)
        mem_notify_write(r->address, r->size);
    if (cfg_get_no_rsx())
        return;
    d3d_check(device()->SetRenderTarget(target, r ? r->surface : nullptr),
              "device->SetRenderTarget(target, surface)");
}

void surface_Bind(SurfaceRecord* r, u32 target, u8 colour)
{
    if (colour) {
        surface_SetRenderTarget(r, target);
        return;
    }
    // Set before the test for a missing RSX, so the polygon offset scale follows the bound buffer
    // in both cases. No depth buffer counts as 16-bit.
    s_depth_steps = r && r->format == SURFACE_DEPTH_Z24S8 ? DEPTH24_STEPS : DEPTH16_STEPS;
    if (cfg_get_no_rsx())
        return;
    d3d_check(device()->SetDepthStencilSurface(r ? r->surface : nullptr), "device->SetDepthStencilSurface(surface)");
}

u32 surface_BindIndex(u8 mode, u32 t)
{
    return mode == SURFACE_MODE_B ? 0 : t;
}

// The render indices a mode binds: index 0 always, as target B alone moves there.
static u32 mode_indices(u8 mode)
{
    return mode == SURFACE_MODE_ALL ? 0xF : mode == SURFACE_MODE_A || mode == SURFACE_MODE_B ? 0x1 : 0;
}

void surface_UnbindTargets(u8 previous, u8 mode)
{
    // From all targets to A this is 0xF & ~0x1 = 0xE, so indices 1, 2 and 3 are cleared; from A to
    // all targets it is 0. The loop starts at 1 because Direct3D 9 refuses a null target at index
    // 0.
    u32 unbind = mode_indices(previous) & ~mode_indices(mode);
    for (u32 i = 1; i < SURFACE_TARGETS; i++)
        if (unbind & 1u << i)
            surface_SetRenderTarget(nullptr, i);
}

// Meant for antialiased records, where the copy resolves the samples. In the others the surface
// already is level 0 of the texture. The record must hold both objects.
void surface_CopyToTexture(SurfaceRecord* r)
{
    if (cfg_get_no_rsx())
        return;
    IDirect3DSurface9* level = nullptr;
    d3d_check(r->texture->GetSurfaceLevel(0, &level), "texture->GetSurfaceLevel(0, &level)");
    HRESULT result = device()->StretchRect(r->surface, nullptr, level, nullptr, D3DTEXF_NONE);
    // Released before the result is checked, so the reference is gone whatever the check does.
    level->Release();
    d3d_check(result, "device->StretchRect(surface, NULL, level, NULL, D3DTEXF_NONE)");
}

// Objects in the default pool must be gone before a Direct3D 9 device can be reset. Every
// SurfaceRecord pointer handed out earlier dangles after this.
void surface_ReleaseAll()
{
    for (u32 i = 0; i < s_count; i++)
        release(&s_records[i]);
    memtrack_free(s_records);
    s_records = nullptr;
    s_count = 0;
    s_capacity = 0;
}

// Counts invalid slots too, so a caller that walks the records has to look at invalid.
u32 surface_Count() { return s_count; }
SurfaceRecord* surface_At(u32 i) { return i < s_count ? &s_records[i] : nullptr; }
