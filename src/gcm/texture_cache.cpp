// The texture cache. The command thread finds and creates entries; guest
// stores from PPU and SPU threads mark them dirty; one lock serialises both.
#include "gcm/texture_cache.h"
#include <d3d9.h>
#include "gcm/texture_sampler.h"
#include "host/d3d.h"
#include "host/thread.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"

static TextureCacheEntry* s_entries;
static u32 s_count;
static u32 s_capacity;
// The entry the last write into watched memory found: repeated stores into one
// texture go without a scan.
static u32 s_hint;

static CriticalSection* cache_lock()
{
    static ModuleLock lock;
    return &lock.Cs;
}

static bool contains(const TextureCacheEntry& e, u32 address)
{
    return !e.invalid && address - e.address < e.size;
}

static bool overlaps(const TextureCacheEntry& e, u64 address, u64 size)
{
    return !e.invalid && address < (u64)e.address + e.size && (u64)e.address < address + size;
}

static bool holds(const TextureCacheEntry& e, u32 address, u64 size)
{
    return contains(e, address) && size <= e.size - (address - e.address);
}

static void set_pages(const TextureCacheEntry& e)
{
    mem_watch_pages(e.address, e.size);
}

// After an entry goes, its pages are watched again from the entries that remain.
static void rebuild_pages()
{
    mem_watch_clear();
    for (u32 i = 0; i < s_count; i++)
        if (!s_entries[i].invalid)
            set_pages(s_entries[i]);
}

static void release(TextureCacheEntry* e)
{
    if (e->texture)
        e->texture->Release();
    e->texture = nullptr;
    e->invalid = 1;
}

static bool same_texture(const TextureCacheEntry& e, const TextureUnit* u, u8 render_target)
{
    return e.format == u->format && e.address == u->address && e.size == u->size && e.pitch == u->pitch &&
           e.width == u->width && e.height == u->height && e.mipmaps == u->mipmaps && e.swizzled == u->swizzled &&
           e.cube == u->cube && e.render_target == render_target;
}

static IDirect3DBaseTexture9* create_texture(IDirect3DDevice9* device, const TextureUnit* u, u8 render_target)
{
    IDirect3DBaseTexture9* texture = nullptr;
    if (u->cube) {
        // A render-target cube cannot be locked and a dynamic one cannot
        // receive a StretchRect: the faces' sources decide.
        DWORD usage = render_target ? D3DUSAGE_RENDERTARGET : D3DUSAGE_DYNAMIC;
        IDirect3DCubeTexture9* cube = nullptr;
        d3d_check(device->CreateCubeTexture(u->width, u->mipmaps, usage, (D3DFORMAT)u->d3d_format,
                                            D3DPOOL_DEFAULT, &cube, nullptr),
                  "g_rsx->device->CreateCubeTexture(width, mipmaps, usage, format, D3DPOOL_DEFAULT, &cube, NULL)");
        texture = cube;
    } else {
        IDirect3DTexture9* plain = nullptr;
        d3d_check(device->CreateTexture(u->width, u->height, u->mipmaps, D3DUSAGE_DYNAMIC, (D3DFORMAT)u->d3d_format,
                                        D3DPOOL_DEFAULT, &plain, nullptr),
                  "g_rsx->device->CreateTexture(width, height, mipmaps, D3DUSAGE_DYNAMIC, format, D3DPOOL_DEFAULT, "
                  "&texture, NULL)");
        texture = plain;
    }
    return texture;
}

i32 tex_FindOrCreate(const TextureUnit* u, void* device, u8 render_target)
{
    render_target = u->cube && render_target;
    if (u->size == 0)
        return -1;
    CsScope scope(cache_lock());
    i32 free_slot = -1;
    bool freed = false;
    for (u32 i = 0; i < s_count; i++) {
        TextureCacheEntry& e = s_entries[i];
        if (overlaps(e, u->address, u->size)) {
            if (same_texture(e, u, render_target))
                return (i32)i;
            release(&e);
            freed = true;
        }
        if (e.invalid && free_slot < 0)
            free_slot = (i32)i;
    }
    if (freed)
        rebuild_pages();
    TextureCacheEntry e = {};
    e.location = u->location;
    e.width = u->width;
    e.height = u->height;
    e.address = u->address;
    e.offset = u->offset;
    e.format = u->format;
    e.size = u->size;
    e.pitch = u->pitch;
    e.swizzled = u->swizzled;
    e.mipmaps = u->mipmaps;
    e.d3d_format = u->d3d_format;
    e.cube = u->cube;
    e.render_target = render_target;
    e.dirty = 1;
    if (device)
        e.texture = create_texture((IDirect3DDevice9*)device, u, render_target);
    set_pages(e);
    if (free_slot >= 0) {
        s_entries[free_slot] = e;
        return free_slot;
    }
    memtrack_append(s_entries, s_count, s_capacity, e, __FILE__, __LINE__);
    return (i32)(s_count - 1);
}

i32 tex_FindByAddress(u32 address)
{
    CsScope scope(cache_lock());
    for (u32 i = 0; i < s_count; i++)
        if (contains(s_entries[i], address))
            return (i32)i;
    return -1;
}

// A write into a watched page: every entry it overlaps must be uploaded again.
// Valid entries never overlap one another (a new one takes the place of those it
// overlaps), so a write inside the hinted entry touches no other.
static void tex_NotifyWrite(u32 address, u64 size)
{
    CsScope scope(cache_lock());
    if (s_hint < s_count && holds(s_entries[s_hint], address, size)) {
        s_entries[s_hint].dirty = 1;
        return;
    }
    bool found = false;
    for (u32 i = 0; i < s_count; i++)
        if (overlaps(s_entries[i], address, size)) {
            s_entries[i].dirty = 1;
            if (!found)
                s_hint = i;
            found = true;
        }
}

// Stores reach the cache through the write-watch from the start.
static const struct TextureCacheWatch
{
    TextureCacheWatch() { mem_watch_register(tex_NotifyWrite); }
} s_watch;

bool tex_EntryDirty(i32 index)
{
    CsScope scope(cache_lock());
    return (u32)index < s_count && !s_entries[index].invalid && s_entries[index].dirty;
}

bool tex_TakeUpload(i32 index, IDirect3DBaseTexture9** texture)
{
    CsScope scope(cache_lock());
    TextureCacheEntry& e = s_entries[index];
    // Main memory has no store notification: its textures are uploaded at every bind.
    bool upload = e.dirty || e.location == 1;
    e.dirty = 0;
    *texture = e.texture;
    return upload;
}

void tex_SetValueRange(i32 index, u8 denormalise, float value_min, float value_max)
{
    CsScope scope(cache_lock());
    s_entries[index].denormalise = denormalise;
    s_entries[index].value_min = value_min;
    s_entries[index].value_max = value_max;
}

void tex_GetValueRange(i32 index, u8* denormalise, float* value_min, float* value_max)
{
    CsScope scope(cache_lock());
    *denormalise = s_entries[index].denormalise;
    *value_min = s_entries[index].value_min;
    *value_max = s_entries[index].value_max;
}

TextureCacheEntry tex_GetEntry(i32 index)
{
    CsScope scope(cache_lock());
    return s_entries[index];
}

u32 tex_EntryCount()
{
    CsScope scope(cache_lock());
    return s_count;
}

void tex_ReleaseAll()
{
    CsScope scope(cache_lock());
    for (u32 i = 0; i < s_count; i++)
        release(&s_entries[i]);
    memtrack_free(s_entries);
    s_entries = nullptr;
    s_count = 0;
    s_capacity = 0;
    rebuild_pages();
}
