// Texture costs: the converters' throughput for linear, swizzled and DXT
// images (guest bytes per second into a host buffer laid out like a locked
// texture), and what a PPU store into RSX local memory costs on a page that
// holds no cached texture, beside the same store into main memory. A
// program, not a test: it prints its figures.
#include <cstdio>
#include <cstring>
#include <vector>
#include "gcm/texture_cache.h"
#include "gcm/texture_sampler.h"
#include "gcm/texture_upload.h"
#include "host/thread.h"
#include "memory.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_thread.h"

enum : u32 {
    SIZE = 1024,
    ROUNDS = 20,
    STORES = 20000000,
    LOCAL = 0x40000000,
    MAIN_DATA = 0x200000,
};

static double upload_mb_per_s(u8 format, u8 swizzled, u32 pitch)
{
    TextureUnit u = {};
    u.format = format;
    u.swizzled = swizzled;
    u.width = u.height = SIZE;
    u.pitch = pitch;
    u.mipmaps = 1;
    u64 bytes = tex_ConvertLevel(&u, 0, SIZE, SIZE, nullptr, nullptr, 0);
    std::vector<u8> src(bytes, 0x5A), dst((size_t)SIZE * SIZE * 4);
    u32 dst_pitch = format == TEXTURE_DXT1 ? SIZE / 4 * 8 : SIZE * 4;
    tex_ConvertLevel(&u, 0, SIZE, SIZE, src.data(), dst.data(), dst_pitch);   // the swizzle table is built once
    Timer timer;
    timer.Restart();
    for (u32 r = 0; r < ROUNDS; r++)
        tex_ConvertLevel(&u, 0, SIZE, SIZE, src.data(), dst.data(), dst_pitch);
    return (double)bytes * ROUNDS / (1024.0 * 1024.0) / (timer.ElapsedMs() / 1000);
}

static double ns_per_store(PpuContext* ctx, u32 address)
{
    Timer timer;
    timer.Restart();
    for (u32 k = 0; k < STORES; k++)
        ppu_mem_write32(address + (k & 0x3FC), k, ctx);
    return timer.ElapsedMs() * 1e6 / STORES;
}

int main()
{
    mem_init();
    mem_heap_init(0x100000);
    ppu_exec_set_mem_base();
    mem_set_attr(MAIN_DATA, 0x1000, MEM_ATTR_READ | MEM_ATTR_WRITE);

    printf("upload, %ux%u texels:\n", SIZE, SIZE);
    printf("  linear A8R8G8B8:   %.0f MB/s\n", upload_mb_per_s(TEXTURE_A8R8G8B8, 0, SIZE * 4));
    printf("  swizzled A8R8G8B8: %.0f MB/s\n", upload_mb_per_s(TEXTURE_A8R8G8B8, 1, 0));
    printf("  DXT1:              %.0f MB/s\n", upload_mb_per_s(TEXTURE_DXT1, 1, 0));

    // A cached texture elsewhere in local memory, so that the cache is not empty.
    TextureUnit u = {};
    u.format = TEXTURE_A8R8G8B8;
    u.swizzled = 1;
    u.width = u.height = 64;
    u.mipmaps = 1;
    u.address = LOCAL + 0x100000;
    u.size = 64 * 64 * 4;
    tex_FindOrCreate(&u, nullptr, 0);

    static PpuContext ctx;
    double local = ns_per_store(&ctx, LOCAL + 0x800000);
    double main_memory = ns_per_store(&ctx, MAIN_DATA);
    printf("PPU store (ppu_mem_write32), %u stores:\n", STORES);
    printf("  RSX local memory, page without a texture: %.1f ns per store\n", local);
    printf("  main memory:                              %.1f ns per store\n", main_memory);
    printf("  the notification's share:                 %.1f ns per store\n", local - main_memory);
    tex_ReleaseAll();
    mem_shutdown();
    return 0;
}
