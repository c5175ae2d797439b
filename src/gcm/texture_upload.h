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
// Every face and level of the unit's image from src into texture; with
// texture null only measures. Returns the guest bytes read.
u64 tex_Upload(IDirect3DBaseTexture9* texture, const u8* src, TextureUnit* unit);
