// Texture upload: the guest's texture formats, swizzled or linear and
// big-endian, converted into the layouts Direct3D expects.
#pragma once
#include "types.h"

struct IDirect3DBaseTexture9;
struct TextureUnit;

// The Direct3D format of a texture format; fatal for a format the RSX has not.
u32 tex_D3DFormat(u8 format);
// One mipmap level (width x height texels) of the unit's image from src into
// dst, whose rows (block rows for DXT) are dst_pitch bytes apart. With dst null
// it only measures, and src is not read. Returns the guest bytes the level
// occupies. A level-0 X32 float upload records in the unit whether it rescaled.
u64 tex_ConvertLevel(TextureUnit* unit, u32 level, u32 width, u32 height, const u8* src, u8* dst, u32 dst_pitch);
// The pitch a render surface bound as the unit's texture has: the unit's, or
// for a swizzled A8R8G8B8 image without one, its row of texels.
u32 tex_LookupPitch(const TextureUnit* unit);
// Bit f set: face f of the unit's cube map lies where the guest drew a render
// surface, whose picture the face takes. 0 for a texture that is no cube.
u32 tex_SurfaceFaces(TextureUnit* unit);
// Every face and level of the unit's image from src into texture; with
// texture null only measures. Returns the guest bytes read. A cube made as a
// render target (tex_FindOrCreate) takes its faces from render surfaces where
// there are some, the others through a system-memory copy.
u64 tex_Upload(IDirect3DBaseTexture9* texture, const u8* src, TextureUnit* unit);
