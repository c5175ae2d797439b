// Texture units bound on a Direct3D 9 device: what the uploaded textures
// hold, which sampler states they get, that an unchanged texture is not
// uploaded again while a guest store makes it so, render surfaces sampled
// in place (cube faces copied from them), and the refusals.
#include <windows.h>
#include <d3d9.h>
#include <cstring>
#include <vector>
#include "gcm/gcm.h"
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "gcm/texture_cache.h"
#include "gcm/texture_sampler.h"
#include "ppu/ppu_fixture.h"
#include "test_surface.h"

namespace {

class TextureDevice : public PpuTest
{
protected:
    enum : u32 {
        LOCAL = 0x40000000,
        TEX_OFFSET = 0x200000,
        IO_SIZE = 0x100000,
        FORMAT_LOCAL = 0x0009 | 1 << 16,   // local, border, one level
        LINEAR = 0x2000,
    };

    TestDevice dev;
    IDirect3DDevice9* device = nullptr;
    Rsx* R = nullptr;

    void SetUp() override
    {
        PpuTest::SetUp();
        dev.Create(8, 8);
        device = dev.Device;
        ASSERT_NE(device, nullptr);
        u32 io = (mem_alloc(IO_SIZE + 0x100000) + 0xFFFFF) & ~0xFFFFFu;
        mem_set_attr(io, IO_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
        ASSERT_EQ(gcm_Init(DATA, 0x10000, IO_SIZE, io), 0u);
        R = rsx_Get();
        R->SetDevice(device);
        tex_ReleaseAll();
        g_texture_sampler.Reset();
    }

    void TearDown() override
    {
        for (u32 i = 0; i < TEXTURE_UNITS; i++)
            if (device)
                device->SetTexture(i < 16 ? i : D3DVERTEXTEXTURESAMPLER0 + i - 16, nullptr);
        tex_ReleaseAll();
        surface_ReleaseAll();
        delete R;
        gcm_Shutdown();
        dev.Release();
        PpuTest::TearDown();
    }

    static u8* Local(u32 offset) { return mem_get_base() + 0x10000000 + offset; }

    static void SetTexture(u32 i, u32 format_word, u32 w, u32 h, u32 pitch = 0)
    {
        rsx_SetTextureOffsetFormat(i, TEX_OFFSET, FORMAT_LOCAL | format_word);
        rsx_SetTextureImageRect(i, w << 16 | h);
        rsx_SetTextureControl0(i, 0x80000000);
        rsx_SetTextureControl3(i, pitch);
    }

    static void Draw()
    {
        g_texture_sampler.Apply();
        g_texture_sampler.ClearUsed();
    }

    // The bytes of level 0 (of a cube's face) of the texture on the sampler, row by row.
    std::vector<u8> Texels(DWORD sampler, u32 row_bytes, u32 rows, int face = -1)
    {
        IDirect3DBaseTexture9* base = nullptr;
        EXPECT_EQ(device->GetTexture(sampler, &base), D3D_OK);
        std::vector<u8> out;
        if (!base)
            return out;
        D3DLOCKED_RECT rect;
        if (face >= 0) {
            auto cube = (IDirect3DCubeTexture9*)base;
            EXPECT_EQ(cube->LockRect((D3DCUBEMAP_FACES)face, 0, &rect, nullptr, D3DLOCK_READONLY), D3D_OK);
            for (u32 y = 0; y < rows; y++)
                out.insert(out.end(), (u8*)rect.pBits + y * rect.Pitch, (u8*)rect.pBits + y * rect.Pitch + row_bytes);
            cube->UnlockRect((D3DCUBEMAP_FACES)face, 0);
        } else {
            auto plain = (IDirect3DTexture9*)base;
            EXPECT_EQ(plain->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), D3D_OK);
            for (u32 y = 0; y < rows; y++)
                out.insert(out.end(), (u8*)rect.pBits + y * rect.Pitch, (u8*)rect.pBits + y * rect.Pitch + row_bytes);
            plain->UnlockRect(0);
        }
        base->Release();
        return out;
    }

    // The pixels 0xAARRGGBB of a render-target surface, row by row.
    std::vector<u32> Read(IDirect3DSurface9* s)
    {
        D3DSURFACE_DESC desc;
        s->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr), D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(s, copy), D3D_OK);
        D3DLOCKED_RECT rect;
        copy->LockRect(&rect, nullptr, D3DLOCK_READONLY);
        std::vector<u32> out(desc.Width * desc.Height);
        for (u32 y = 0; y < desc.Height; y++)
            memcpy(&out[y * desc.Width], (u8*)rect.pBits + y * rect.Pitch, desc.Width * 4);
        copy->UnlockRect();
        copy->Release();
        return out;
    }

    // A quad over a w x h target drawn with the texture on sampler 0, each
    // pixel centre on a texel centre; the pixels that came out.
    std::vector<u32> DrawWithSampler0(u32 w, u32 h)
    {
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* previous = nullptr;
        EXPECT_EQ(device->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
                  D3D_OK);
        device->GetRenderTarget(0, &previous);
        device->SetRenderTarget(0, target);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        struct Vertex { float x, y, z, rhw, u, v; };
        const float W = (float)w - 0.5f, H = (float)h - 0.5f;
        const Vertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {W, -0.5f, 0, 1, 1, 0}, {-0.5f, H, 0, 1, 0, 1},
                                {W, H, 0, 1, 1, 1}};
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        device->EndScene();
        std::vector<u32> pixels = Read(target);
        device->SetRenderTarget(0, previous);
        previous->Release();
        target->Release();
        return pixels;
    }

    // Each texel of the surface gets a colour of its own: 0xFF, y, x, the seed.
    void Paint(IDirect3DSurface9* s, u32 w, u32 h, u8 seed)
    {
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                RECT r = {(LONG)x, (LONG)y, (LONG)x + 1, (LONG)y + 1};
                ASSERT_EQ(device->ColorFill(s, &r, Painted(x, y, seed)), D3D_OK);
            }
    }
    static u32 Painted(u32 x, u32 y, u8 seed) { return 0xFF000000u | y << 16 | x << 8 | seed; }

    DWORD Sampler(DWORD sampler, D3DSAMPLERSTATETYPE state)
    {
        DWORD v = 0;
        device->GetSamplerState(sampler, state, &v);
        return v;
    }
};

u32 stw(u32 rs, u32 ra, u32 d) { return 36u << 26 | rs << 21 | ra << 16 | d; }

TEST_F(TextureDevice, UploadsOnceAndAgainAfterAGuestStore)
{
    // A linear 2x2 A8R8G8B8 with a padded pitch: rows land without the padding.
    const u8 image[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16};
    memcpy(Local(TEX_OFFSET), image, sizeof(image));
    SetTexture(3, TEXTURE_A8R8G8B8 << 8 | LINEAR, 2, 2, 12);
    Draw();
    const std::vector<u8> first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(Texels(3, 8, 2), first);
    EXPECT_EQ(Sampler(3, D3DSAMP_ADDRESSU), (DWORD)D3DTADDRESS_WRAP);
    EXPECT_EQ(Sampler(3, D3DSAMP_ADDRESSW), (DWORD)D3DTADDRESS_CLAMP);
    EXPECT_EQ(Sampler(3, D3DSAMP_MINFILTER), (DWORD)D3DTEXF_POINT);   // 5
    EXPECT_EQ(Sampler(3, D3DSAMP_MAGFILTER), (DWORD)D3DTEXF_LINEAR);  // 2
    EXPECT_EQ(Sampler(3, D3DSAMP_MIPFILTER), (DWORD)D3DTEXF_LINEAR);

    // Behind the cache's back: the texture is not uploaded again when rebound.
    Local(TEX_OFFSET)[0] = 0x77;
    SetTexture(3, TEXTURE_A8R8G8B8 << 8 | LINEAR, 2, 2, 12);
    Draw();
    EXPECT_EQ(Texels(3, 8, 2), first) << "an unchanged texture is not uploaded again";

    // A guest store into it: the next draw uploads it, with the earlier change too.
    Main->gpr[3] = LOCAL + TEX_OFFSET;
    Main->gpr[4] = 0xA0B0C0D0;
    ExecWord(Main, stw(4, 3, 12));
    Draw();
    const std::vector<u8> second = {0x77, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0xC0, 0xD0, 13, 14, 15, 16};
    EXPECT_EQ(Texels(3, 8, 2), second);

    // Disabled: the sampler gets no texture.
    rsx_SetTextureControl0(3, 0);
    Draw();
    IDirect3DBaseTexture9* none = (IDirect3DBaseTexture9*)1;
    device->GetTexture(3, &none);
    EXPECT_EQ(none, nullptr);
}

TEST_F(TextureDevice, CubeDxtAndVertexTexturesReachTheirSamplers)
{
    // A swizzled 4x4 cube of one level: six faces of 64 bytes, each 128-aligned.
    for (u32 f = 0; f < 6; f++)
        for (u32 k = 0; k < 64; k++)
            Local(TEX_OFFSET + f * 128)[k] = (u8)(f * 64 + k);
    SetTexture(0, TEXTURE_A8R8G8B8 << 8 | 4, 4, 4);
    // An 8x8 DXT1 image: two block rows of two 8-byte blocks.
    SetTexture(1, TEXTURE_DXT1 << 8, 8, 8);
    rsx_SetTextureOffsetFormat(1, TEX_OFFSET + 0x1000, FORMAT_LOCAL | TEXTURE_DXT1 << 8);
    for (u32 k = 0; k < 32; k++)
        Local(TEX_OFFSET + 0x1000)[k] = (u8)(0x80 + k);
    // A vertex unit: an X32 float image.
    const float values[4] = {0.5f, 0.25f, 1.0f, 0.0f};
    for (u32 k = 0; k < 4; k++) {
        u32 v;
        memcpy(&v, &values[k], 4);
        v = __builtin_bswap32(v);
        memcpy(Local(TEX_OFFSET + 0x2000 + 4 * k), &v, 4);
    }
    rsx_SetVertexTextureOffsetFormat(0, TEX_OFFSET + 0x2000, 0x0001 | TEXTURE_X32_FLOAT << 8 | LINEAR);
    rsx_SetVertexTextureImageRect(0, 4 << 16 | 1);
    rsx_SetVertexTextureControl0(0, 0x80000000);
    rsx_SetVertexTextureControl3(0, 16);
    Draw();

    // Face 5 starts at 5 * 128; texel (x, y) is element x | y << 2 interleaved.
    std::vector<u8> face5 = Texels(0, 16, 4, 5), expected;
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 4; x++) {
            u32 e = (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2;
            for (u32 b = 0; b < 4; b++)
                expected.push_back((u8)(5 * 64 + 4 * e + b));
        }
    EXPECT_EQ(face5, expected);
    std::vector<u8> blocks = Texels(1, 16, 2), expected_blocks;
    for (u32 k = 0; k < 32; k++)
        expected_blocks.push_back((u8)(0x80 + k));
    EXPECT_EQ(blocks, expected_blocks);
    std::vector<u8> floats = Texels(D3DVERTEXTEXTURESAMPLER0, 16, 1);
    EXPECT_EQ(floats, std::vector<u8>((const u8*)values, (const u8*)values + 16));
    EXPECT_EQ(g_texture_sampler.units[16].channel_order, 0);
    EXPECT_EQ(g_texture_sampler.units[1].channel_order, 0);
    EXPECT_EQ(g_texture_sampler.units[0].channel_order, 1);
}

TEST_F(TextureDevice, RefusesWrapModesAndFiltersItCannotMap)
{
    struct Case { const char* message; u32 address; u32 filter; };
    const Case cases[] = {
        {"CELL_GCM_TEXTURE_MIRROR_ONCE_BORDER\n", 0x00030107, 0x02050000},
        {"bad wrap mode 0\n", 0x00030100, 0x02050000},
        {"bad wrap mode 9\n", 0x00030901, 0x02050000},
        {"invalid filter 0\n", 0x00030101, 0x02000000},
        {"invalid filter 8\n", 0x00030101, 0x08050000},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(
            {
                SetTexture(0, TEXTURE_A8R8G8B8 << 8, 4, 4);
                rsx_SetTextureAddress(0, c.address);
                rsx_SetTextureFilter(0, c.filter);
                Draw();
            },
            c.message);
}

TEST_F(TextureDevice, ARenderedSurfaceIsSampledInPlace)
{
    // Each case: a surface the guest drew at TEX_OFFSET, and a unit that names
    // it (or nearly); a unit that names it samples its texels as painted.
    struct Case { const char* what; u32 w, h, pitch; u32 format_word, unit_w, unit_h, unit_pitch; u8 antialias; bool from_surface; };
    const u32 ARGB = TEXTURE_A8R8G8B8 << 8;
    const Case cases[] = {
        {"linear, the surface's pitch", 4, 4, 64, ARGB | LINEAR, 4, 4, 64, 0, true},
        {"swizzled without a pitch: a row of texels", 8, 2, 32, ARGB, 8, 2, 0, 0, true},
        {"antialiased: resolved into its texture first", 8, 4, 32, ARGB | LINEAR, 8, 4, 32, 4, true},
        {"another pitch: the guest's bytes", 4, 4, 64, ARGB | LINEAR, 4, 4, 32, 0, false},
        {"another size: the guest's bytes", 4, 4, 16, ARGB | LINEAR, 4, 2, 16, 0, false},
    };
    for (const Case& c : cases) {
        SurfaceRecord* s = test_make_surface(TEX_OFFSET, c.w, c.h, c.pitch, 1, 0, c.antialias);
        u32 w = s->width, h = s->height;
        Paint(s->surface, w, h, 0x5A);
        memset(Local(TEX_OFFSET), 0x33, 0x1000);
        SetTexture(0, c.format_word, c.unit_w, c.unit_h, c.unit_pitch);
        rsx_SetTextureFilter(0, 1u << 24 | 1u << 16);   // point sampling both ways
        Draw();
        const TextureUnit& u = g_texture_sampler.units[0];
        std::vector<u32> pixels = DrawWithSampler0(c.unit_w, c.unit_h), expect;
        for (u32 y = 0; y < c.unit_h; y++)
            for (u32 x = 0; x < c.unit_w; x++)
                expect.push_back(c.from_surface ? Painted(x, y, 0x5A) : 0x33333333u);
        EXPECT_EQ(pixels, expect) << c.what;
        EXPECT_EQ(u.channel_order, c.from_surface ? 0 : 1) << c.what;
        EXPECT_EQ(u.cache_index < 0, c.from_surface) << c.what;
        surface_ReleaseAll();
        tex_ReleaseAll();
    }

    // A depth buffer of 24 bits is sampled as depth; disabled, nothing is bound.
    SurfaceRecord* z = test_make_surface(TEX_OFFSET, 4, 4, 16, 0);
    SetTexture(2, TEXTURE_A8R8G8B8 << 8 | LINEAR, 4, 4, 16);
    Draw();
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(2, &bound);
    EXPECT_EQ(bound, (IDirect3DBaseTexture9*)z->texture);
    if (bound)
        bound->Release();
    EXPECT_EQ(g_texture_sampler.units[2].colour, 0);
    rsx_SetTextureControl0(2, 0);
    Draw();
    bound = (IDirect3DBaseTexture9*)1;
    device->GetTexture(2, &bound);
    EXPECT_EQ(bound, nullptr);
}

TEST_F(TextureDevice, AnAntialiasedSurfaceShowsWhatWasDrawnSinceAtEachDraw)
{
    // An antialiased surface is sampled through a copy: a draw after the guest
    // drew into it again shows the new picture without a texture method.
    SurfaceRecord* s = test_make_surface(TEX_OFFSET, 8, 4, 32, 1, 0, 4);
    SetTexture(0, TEXTURE_A8R8G8B8 << 8 | LINEAR, 8, 4, 32);
    rsx_SetTextureFilter(0, 1u << 24 | 1u << 16);
    auto expect = [](u8 seed) {
        std::vector<u32> v;
        for (u32 y = 0; y < 4; y++)
            for (u32 x = 0; x < 8; x++)
                v.push_back(Painted(x, y, seed));
        return v;
    };
    const u8 seeds[3] = {0x11, 0x22, 0x33};
    for (u8 seed : seeds) {
        Paint(s->surface, s->width, s->height, seed);
        Draw();
        EXPECT_EQ(DrawWithSampler0(8, 4), expect(seed)) << "drawn with seed " << (int)seed;
    }
}

TEST_F(TextureDevice, ASixteenBitDepthBufferIsNoTexture)
{
    struct Case { const char* what; u32 format_word, offset; };
    // A linear 4x4 cube has faces of 64 bytes: face 2 starts 128 bytes in.
    const Case cases[] = {
        {"a plain texture", TEXTURE_A8R8G8B8 << 8 | LINEAR, TEX_OFFSET},
        {"a cube's face", TEXTURE_A8R8G8B8 << 8 | LINEAR | 4, TEX_OFFSET + 128},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(
            {
                test_make_surface(c.offset, 4, 4, 16, 0, SURFACE_DEPTH_Z16);
                SetTexture(0, c.format_word, 4, 4, 16);
                Draw();
            },
            "set D16 as texture\n")
            << c.what;
}

TEST_F(TextureDevice, CubeFacesComeFromTheSurfacesDrawnThere)
{
    // A linear 4x4 cube of one level: faces of 64 bytes, packed. Faces 1 and 4
    // are surfaces the guest drew; the others are guest texels.
    const u32 FACE = 64;
    for (u32 k = 0; k < 6 * FACE; k++)
        Local(TEX_OFFSET)[k] = (u8)(k * 5 + 1);
    SurfaceRecord* drawn[6] = {};
    for (u32 f : {1u, 4u}) {
        drawn[f] = test_make_surface(TEX_OFFSET + f * FACE, 4, 4, 16);
        Paint(drawn[f]->surface, 4, 4, (u8)f);
    }
    SetTexture(0, TEXTURE_A8R8G8B8 << 8 | LINEAR | 4, 4, 4, 16);
    Draw();
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
    ASSERT_NE(bound, nullptr);
    auto cube = (IDirect3DCubeTexture9*)bound;
    auto face = [&](u32 f) {
        IDirect3DSurface9* s = nullptr;
        cube->GetCubeMapSurface((D3DCUBEMAP_FACES)f, 0, &s);
        std::vector<u32> pixels = Read(s);
        s->Release();
        return pixels;
    };
    for (u32 f = 0; f < 6; f++) {
        std::vector<u32> expect(16);
        for (u32 i = 0; i < 16; i++)
            expect[i] = drawn[f] ? Painted(i % 4, i / 4, (u8)f) : *(u32*)(Local(TEX_OFFSET + f * FACE) + 4 * i);
        EXPECT_EQ(face(f), expect) << "face " << f;
    }

    // Drawing into face 4 again shows at the next draw, with no texture method between.
    surface_SetRenderTarget(drawn[4], 0);
    Paint(drawn[4]->surface, 4, 4, 0x44);
    Draw();
    EXPECT_EQ(face(4)[5], Painted(1, 1, 0x44));
    EXPECT_EQ(face(0)[0], *(u32*)Local(TEX_OFFSET)) << "guest faces are uploaded again too";
    bound->Release();
}

} // namespace
