// The texture cache: each guest texture uploaded once into a Direct3D texture
// and again only after a store into its range has marked it dirty. Entries are
// named by index, which stays valid while the array grows. It watches the
// pages of RSX local memory that its textures cover (the write-watch of guest
// memory), and a write there marks the textures it overlaps dirty.
#pragma once
#include "types.h"

struct IDirect3DBaseTexture9;
struct TextureUnit;

struct TextureCacheEntry
{
    u8 location;
    u16 width, height;
    u32 address;
    u32 offset;
    u8 format;
    u32 size;
    u32 pitch;
    u8 swizzled, mipmaps;
    IDirect3DBaseTexture9* texture;
    u32 d3d_format;
    u8 invalid;
    u8 dirty;
    u8 cube;
    // A cube made as a render target, for faces copied from render surfaces.
    u8 render_target;
    // The range the last upload rescaled float values from, for later binds
    // that do not upload.
    u8 denormalise;
    float value_min, value_max;
};

// The cached texture the unit's image is in, created (dirty) when there is
// none; an overlapping different texture loses its slot. -1 for a unit of
// size 0. Creates the Direct3D texture when device is not null. A cube takes
// faces from render surfaces only as a render target, and is locked only when
// it is none (Direct3D allows no other way): render_target says which, and an
// entry made the other way is made anew.
i32 tex_FindOrCreate(const TextureUnit* unit, void* device, u8 render_target);
// The first valid entry whose range holds address, or -1.
i32 tex_FindByAddress(u32 address);
// True while a valid entry waits for its next upload.
bool tex_EntryDirty(i32 index);
// Takes the entry's dirty flag under the cache lock (so a store after this
// marks it again); true when its image must be uploaded. Also hands out its
// Direct3D texture.
bool tex_TakeUpload(i32 index, IDirect3DBaseTexture9** texture);
// Keeps what the upload found about float values, or gives it back.
void tex_SetValueRange(i32 index, u8 denormalise, float value_min, float value_max);
void tex_GetValueRange(i32 index, u8* denormalise, float* value_min, float* value_max);
// A copy of an entry, taken under the lock.
TextureCacheEntry tex_GetEntry(i32 index);
u32 tex_EntryCount();
// Releases every Direct3D texture and empties the cache (before the device goes).
void tex_ReleaseAll();
