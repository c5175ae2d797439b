// Render surfaces for the tests, made as the guest's surface methods make them.
#pragma once
#include "gcm/gcm.h"
#include "gcm/render_surface.h"

// A surface of w x h texels at a local offset: colour A8R8G8B8 when colour is
// set, else a depth buffer of depth_format.
inline SurfaceRecord* test_make_surface(u32 offset, u32 w, u32 h, u32 pitch, u8 colour = 1,
                                        u8 depth_format = SURFACE_DEPTH_Z24S8, u8 antialias = 0)
{
    SurfaceDescription d = {};
    d.antialias = antialias;
    d.color_format = SURFACE_COLOR_A8R8G8B8;
    d.depth_format = depth_format;
    d.offset[0] = d.depth_offset = offset;
    d.address[0] = d.depth_address = GCM_LOCAL_ADDRESS + offset;
    d.size[0] = d.depth_size = h * pitch;
    d.pitch[0] = d.depth_pitch = pitch;
    d.width = (u16)w;
    d.height = (u16)h;
    return surface_Create(&d, 0, colour);
}
