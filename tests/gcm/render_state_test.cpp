// Render-state methods on a Direct3D 9 device: the device state each method
// word gives, the default state, viewport and scissor against the surface,
// clears read back, and the words the RSX refuses with their messages.
#include <windows.h>
#include <d3d9.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "gcm/gcm.h"
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "gcm/rsx_methods.h"
#include "gcm/video.h"
#include "ppu/ppu_fixture.h"

namespace {

// Method arguments and the float-valued render states both travel as raw 32-bit words, so 1.0f is
// passed and compared as 0x3F800000.
u32 bits(float f)
{
    u32 v;
    memcpy(&v, &f, 4);
    return v;
}

enum : u32
{
    // Handed to the three DMA methods in Surface, it places both colour targets and the depth
    // buffer in local memory, so offset 0 is guest address 0x40000000.
    DMA_LOCAL = 0xFEED0000,
    WHOLE = 0x10000000,   // viewport and scissor words for "everything"
};

// One method with its arguments.
struct Call
{
    u32 method;
    std::vector<u32> args;
};

// GCM on guest memory with an Rsx, its methods called directly.
class RsxStateBase : public PpuTest
{
protected:
    void StartRsx(IDirect3DDevice9* device)
    {
        // Allocates 2 MiB so that a full 1 MiB remains after rounding up to the 1 MiB boundary.
        u32 io = (mem_alloc(0x200000) + 0xFFFFF) & ~0xFFFFFu;
        mem_set_attr(io, 0x100000, MEM_ATTR_READ | MEM_ATTR_WRITE);
        ASSERT_EQ(gcm_Init(DATA, 0x10000, 0x100000, io), 0u);
        // The Rsx exists only once gcm_Init has succeeded, so it is fetched here and given its
        // device last.
        R = rsx_Get();
        R->SetDevice(device);
    }

    void StopRsx()
    {
        // TearDown runs even when SetUp stopped at a failed assertion, and then there may be no
        // Rsx to take down.
        if (!R)
            return;
        // Detaches the device and releases the objects made on it while the device still exists;
        // the Rsx and GCM go afterwards.
        R->SetDevice(nullptr);
        rsx_ReleaseDeviceObjects();
        delete R;
        R = nullptr;
        gcm_Shutdown();
    }

    void Method(u32 method, const std::vector<u32>& args)
    {
        // The header word holds the argument count from bit 18 up and the method below it: method
        // 0x0304 with one argument is 0x00040304. All words are swapped, because the command
        // buffer is big-endian guest memory.
        std::vector<u32> words = {__builtin_bswap32((u32)args.size() << 18 | method)};
        for (u32 a : args)
            words.push_back(__builtin_bswap32(a));
        u32 extra = 0;
        R->CallMethod(words.data(), method, (u32)args.size(), (u32)args.size(), &extra);
    }

    void Methods(const std::vector<Call>& calls)
    {
        for (const Call& c : calls)
            Method(c.method, c.args);
    }

    // A linear surface of width x height pixels (before antialiasing) at local
    // offset 0 for targets A and B, set up by SetShaderWindow.
    std::vector<Call> Surface(u32 width, u32 height, u32 mode = 1, u32 antialias = 0, u32 depth_pitch = 64,
                              u32 color_format = 8, u32 type = 1, u32 depth_format = 2)
    {
        // Both antialias modes used here, 3 and 4, double the width, so the pitch doubles too: 32
        // pixels take 128 bytes plain and 256 antialiased.
        u32 pitch = width * 4 * (antialias ? 2 : 1);
        // With the defaults this is 8 | 2 << 5 | 1 << 8, or 0x148.
        u32 format = color_format | depth_format << 5 | type << 8 | antialias << 12;
        // The calls only store words until the last one, 0x1D88, sets the surface up, so anything
        // added must go in before it. Target A is at offset 0, B at 0x00800000 and the depth
        // buffer at 0x01000000. The default depth pitch of 64 means no depth buffer.
        return {{0x0194, {DMA_LOCAL}},
                {0x018C, {DMA_LOCAL}},
                {0x0198, {DMA_LOCAL}},
                {0x0208, {format, pitch, 0, 0x01000000, 0x00800000, pitch}},
                {0x022C, {depth_pitch}},
                {0x0200, {width << 16, height << 16}},
                {0x0220, {mode}},
                {0x1D88, {0}}};
    }

    Rsx* R = nullptr;
};

class RsxState : public RsxStateBase
{
protected:
    void SetUp() override
    {
        PpuTest::SetUp();
        // Lets the renderer use Direct3D in this fixture, and has to be set before the Rsx is
        // given its device.
        test_set_no_rsx(false);
        Dev.Create(64, 64);
        Device = Dev.Device;
        ASSERT_NE(Device, nullptr);
        StartRsx(Device);
    }

    void TearDown() override
    {
        // The Rsx lets go of its device objects before the device itself is released.
        StopRsx();
        Dev.Release();
        PpuTest::TearDown();
    }

    DWORD State(D3DRENDERSTATETYPE s)
    {
        // If the call fails, this value stays and the comparison shows it, where a 0 could pass
        // for a real state.
        DWORD v = 0xDEADBEEF;
        Device->GetRenderState(s, &v);
        return v;
    }

    D3DVIEWPORT9 Viewport()
    {
        D3DVIEWPORT9 v = {};
        Device->GetViewport(&v);
        return v;
    }

    // The pixels of render target 0, 0xAARRGGBB row by row.
    std::vector<u32> Pixels(u32* width, u32* height)
    {
        IDirect3DSurface9* target = nullptr;
        Device->GetRenderTarget(0, &target);
        D3DSURFACE_DESC desc;
        target->GetDesc(&desc);
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData copies only into a system-memory surface of the target's own size
        // and format, so this reads A8R8G8B8 targets.
        Device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr);
        Device->GetRenderTargetData(target, copy);
        D3DLOCKED_RECT locked;
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        std::vector<u32> pixels(desc.Width * desc.Height);
        // Copied row by row, because the locked pitch may be larger than the row's own bytes.
        for (u32 y = 0; y < desc.Height; y++)
            memcpy(&pixels[y * desc.Width], (const u8*)locked.pBits + y * locked.Pitch, desc.Width * 4);
        copy->UnlockRect();
        // GetRenderTarget adds a reference, so the target is released along with the copy; a
        // reference left behind would keep it alive past the test.
        copy->Release();
        target->Release();
        *width = desc.Width;
        *height = desc.Height;
        return pixels;
    }

    TestDevice Dev;
    IDirect3DDevice9* Device = nullptr;
};

struct Expect
{
    D3DRENDERSTATETYPE state;
    DWORD value;
};

TEST_F(RsxState, MethodWordsBecomeDeviceStates)
{
    // In order: some cases depend on the ones before.
    struct Case { const char* what; std::vector<Call> calls; std::vector<Expect> expect; };
    // Blend words hold the colour factor in the low half and the alpha factor in the high half:
    // 0x03020001 is ONE for colour and SRCALPHA for alpha. The colour mask has one byte per
    // channel, alpha, red, green and blue from the top. The depth offset is stored while it is off
    // and sent at the enable, with -1 unit becoming -1/65535 for a 16-bit buffer.
    const Case cases[] = {
        {"alpha test on", {{0x0304, {1}}}, {{D3DRS_ALPHATESTENABLE, 1}}},
        {"alpha test 2 changes nothing", {{0x0304, {2}}}, {{D3DRS_ALPHATESTENABLE, 1}}},
        {"alpha test off", {{0x0304, {0}}}, {{D3DRS_ALPHATESTENABLE, 0}}},
        {"alpha func GREATER", {{0x0308, {0x204, 0x80}}}, {{D3DRS_ALPHAFUNC, D3DCMP_GREATER}, {D3DRS_ALPHAREF, 0x80}}},
        {"blend on, alpha separate", {{0x0310, {7}}},
         {{D3DRS_ALPHABLENDENABLE, 1}, {D3DRS_SEPARATEALPHABLENDENABLE, 1}}},
        {"blend factors", {{0x0314, {0x03020001, 0x00000303}}},
         {{D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_SRCBLENDALPHA, D3DBLEND_SRCALPHA},
          {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO}}},
        {"blend equation", {{0x0320, {0x80078006}}},
         {{D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_BLENDOPALPHA, D3DBLENDOP_MIN}}},
        {"blend off", {{0x0310, {0}}}, {{D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_SEPARATEALPHABLENDENABLE, 0}}},
        {"colour mask alpha and blue", {{0x0324, {0x01000001}}},
         {{D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_ALPHA | D3DCOLORWRITEENABLE_BLUE}}},
        {"colour mask red and green", {{0x0324, {0x00010100}}},
         {{D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN}}},
        {"stencil on", {{0x0328, {5}}}, {{D3DRS_STENCILENABLE, 1}}},
        {"stencil write mask", {{0x032C, {0x3C}}}, {{D3DRS_STENCILWRITEMASK, 0x3C}}},
        {"stencil func", {{0x0330, {0x202, 7, 0xF0}}},
         {{D3DRS_STENCILFUNC, D3DCMP_EQUAL}, {D3DRS_STENCILREF, 7}, {D3DRS_STENCILMASK, 0xF0}}},
        {"stencil ops invert, incr, zero", {{0x033C, {0x150A, 0x8507, 0}}},
         {{D3DRS_STENCILFAIL, D3DSTENCILOP_INVERT}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_INCR},
          {D3DRS_STENCILPASS, D3DSTENCILOP_ZERO}}},
        {"stencil ops replace, incrsat, decrsat", {{0x033C, {0x1E01, 0x1E02, 0x1E03}}},
         {{D3DRS_STENCILFAIL, D3DSTENCILOP_REPLACE}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_INCRSAT},
          {D3DRS_STENCILPASS, D3DSTENCILOP_DECRSAT}}},
        {"stencil ops decr, keep", {{0x033C, {0x8508, 0x1E00, 0x1E00}}},
         {{D3DRS_STENCILFAIL, D3DSTENCILOP_DECR}, {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP}}},
        {"two-sided stencil and light off are accepted", {{0x0348, {0}}, {0x142C, {0}}}, {}},
        {"flat shading", {{0x0368, {0x1D00}}}, {{D3DRS_SHADEMODE, D3DSHADE_FLAT}}},
        {"depth test, no writes, GEQUAL",
         {{0x0A74, {1}}, {0x0A70, {0}}, {0x0A6C, {0x206}}},
         {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZWRITEENABLE, 0}, {D3DRS_ZFUNC, D3DCMP_GREATEREQUAL}}},
        {"line smoothing", {{0x03BC, {1}}}, {{D3DRS_ANTIALIASEDLINEENABLE, 1}}},
        {"wireframe", {{0x1828, {0x1B01}}}, {{D3DRS_FILLMODE, D3DFILL_WIREFRAME}}},
        {"points", {{0x1828, {0x1B00}}}, {{D3DRS_FILLMODE, D3DFILL_POINT}}},
        {"offset set while off sends nothing", {{0x0A78, {bits(2.5f), bits(-1.0f)}}},
         {{D3DRS_SLOPESCALEDEPTHBIAS, 0}, {D3DRS_DEPTHBIAS, 0}}},
        {"offset on: the bias in steps of the frame's 16-bit depth buffer", {{0x0A68, {1}}},
         {{D3DRS_SLOPESCALEDEPTHBIAS, bits(2.5f)}, {D3DRS_DEPTHBIAS, bits(-1.0f / 65535)}}},
        {"offset off", {{0x0A68, {0}}}, {{D3DRS_SLOPESCALEDEPTHBIAS, 0}, {D3DRS_DEPTHBIAS, 0}}},
    };
    for (const Case& c : cases) {
        // The device is not reset between cases. The alpha test value 2 must meet a test that is
        // already on, and the offset's enable uses the factors sent one case earlier.
        Methods(c.calls);
        for (const Expect& e : c.expect)
            EXPECT_EQ(State(e.state), e.value) << c.what << ", state " << e.state;
    }

    // Front face and cull face take effect at the enable.
    struct Cull { u32 front, face, enable; DWORD mode; } culls[] = {
        {0x901, 0x404, 1, D3DCULL_CCW}, {0x901, 0x405, 1, D3DCULL_CW}, {0x900, 0x404, 1, D3DCULL_CW},
        {0x900, 0x405, 1, D3DCULL_CCW}, {0x900, 0x405, 0, D3DCULL_NONE},
    };
    for (const Cull& c : culls) {
        Methods({{0x1834, {c.front}}, {0x1830, {c.face}}});
        // Culling is off whenever an iteration starts, so a mode other than NONE here would mean
        // that the two words were sent straight away.
        EXPECT_EQ(State(D3DRS_CULLMODE), (DWORD)D3DCULL_NONE) << "stored, not sent";
        Method(0x183C, {c.enable});
        // Direct3D names the winding that it drops. With front 0x901, counter-clockwise, face
        // 0x404 drops the front and gives CCW, and 0x405 drops the back and gives CW; front 0x900
        // swaps the two.
        EXPECT_EQ(State(D3DRS_CULLMODE), c.mode) << std::hex << c.front << " " << c.face;
        // Puts the mode back to NONE for the check at the top of the next round.
        rsx_DisableCulling();
    }

    Method(0x0394, {bits(0.25f), bits(0.75f)});
    EXPECT_EQ(Viewport().MinZ, 0.25f);
    EXPECT_EQ(Viewport().MaxZ, 0.75f);
}

TEST_F(RsxState, TheDefaultStateUndoesTheGuests)
{
    Methods(Surface(32, 16));
    // Moves the states away from their defaults, along with the depth range, clear colour and
    // scissor, so that the checks below can't pass just because nothing was touched.
    Methods({{0x0308, {0x200, 9}}, {0x0304, {1}}, {0x0310, {1}}, {0x0320, {0x80078007}}, {0x0314, {0x3020302, 0}},
             {0x0324, {0}}, {0x1830, {0x404}}, {0x183C, {1}}, {0x0A6C, {0x207}}, {0x0A70, {0}}, {0x0A74, {1}},
             {0x0A68, {1}}, {0x0A78, {bits(1.0f), bits(1.0f)}}, {0x0368, {0x1D00}}, {0x0330, {0x200, 3, 3}},
             {0x032C, {3}}, {0x033C, {0, 0, 0}}, {0x0328, {1}}, {0x0394, {bits(0.5f), bits(0.5f)}},
             {0x1828, {0x1B00}}, {0x03BC, {1}}, {0x1D90, {0xFF00FF00}}, {0x08C0, {4 << 16, 4 << 16}}});
    rsx_ResetRenderState();
    const Expect defaults[] = {
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_ALPHAREF, 0}, {D3DRS_ALPHATESTENABLE, 0},
        {D3DRS_ALPHABLENDENABLE, 0}, {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
        {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO},
        {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO}, {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ZFUNC, D3DCMP_LESS}, {D3DRS_ZWRITEENABLE, 1}, {D3DRS_ZENABLE, D3DZB_FALSE},
        {D3DRS_SLOPESCALEDEPTHBIAS, 0}, {D3DRS_DEPTHBIAS, 0}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILREF, 0}, {D3DRS_STENCILMASK, 0xFF},
        {D3DRS_STENCILWRITEMASK, 0xFF}, {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP}, {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
        {D3DRS_STENCILENABLE, 0}, {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_ANTIALIASEDLINEENABLE, 0},
    };
    for (const Expect& e : defaults)
        EXPECT_EQ(State(e.state), e.value) << "state " << e.state;
    EXPECT_EQ(Viewport().MinZ, 0.0f);
    EXPECT_EQ(Viewport().MaxZ, 1.0f);
    // The reset also drops the 32 x 16 surface: the size is the video frame's again, with no
    // antialiasing scale.
    EXPECT_EQ(surface_GetWidth(), video_GetWidth());
    EXPECT_EQ(surface_GetHeight(), video_GetHeight());
    EXPECT_EQ(surface_GetScaleX(), 1u);
    EXPECT_EQ(surface_GetScaleY(), 1u);

    // The front face is counter-clockwise and the cull face back again.
    Method(0x183C, {1});
    // The enable sends whatever faces are stored. CW is front 0x901 with cull face 0x405, so the
    // guest's 0x404 from above is gone; had it stayed, the mode would be CCW.
    EXPECT_EQ(State(D3DRS_CULLMODE), (DWORD)D3DCULL_CW);

    // Scissor off and clear colour 0: a clear covers the whole surface in black.
    Methods(Surface(32, 16));
    // 0xF0 selects the four colour channels, without depth or stencil.
    Method(0x1D94, {0xF0});
    u32 w, h;
    std::vector<u32> pixels = Pixels(&w, &h);
    ASSERT_EQ(w, 32u);
    // Counts the wrong pixels and reports them once, instead of up to 512 separate failures.
    size_t wrong = 0;
    for (u32 p : pixels)
        wrong += p != 0;
    EXPECT_EQ(wrong, 0u);
}

TEST_F(RsxState, ViewportsAreScaledAndClampedToTheSurface)
{
    // The guest gives position and size per axis, x with w and y with hgt; the last four fields
    // are the rectangle that the device should have.
    struct Case { u32 width, height, antialias; u32 x, w, y, hgt; DWORD vx, vy, vw, vh; } cases[] = {
        {64, 32, 0, 10, 20, 4, 8, 10, 4, 20, 8},
        // Reaching past the surface: cut at its edge.
        {64, 32, 0, 50, 100, 20, 100, 50, 20, 14, 12},
        // Starting past it: empty, at its edge.
        {64, 32, 0, 70, 10, 40, 10, 64, 32, 0, 0},
        // Antialiased four times: every coordinate doubled; here the whole surface.
        {32, 16, 4, 0, 32, 0, 16, 0, 0, 64, 32},
        {32, 16, 4, 4, 8, 2, 4, 8, 4, 16, 8},
        // Twice horizontally only.
        {32, 16, 3, 4, 8, 2, 4, 8, 2, 16, 4},
    };
    for (const Case& c : cases) {
        Methods(Surface(c.width, c.height, 1, c.antialias));
        // Each word has the size in its high half and the start in its low half. For x 50 and
        // width 100 on a 64-pixel surface, the start stays 50 and the width is cut to 64 - 50 =
        // 14. For x 70 the start becomes 64 and the width 0.
        Method(0x0A00, {c.w << 16 | c.x, c.hgt << 16 | c.y});
        D3DVIEWPORT9 v = Viewport();
        EXPECT_EQ(v.X, c.vx) << c.x << "," << c.y;
        EXPECT_EQ(v.Y, c.vy) << c.x << "," << c.y;
        EXPECT_EQ(v.Width, c.vw) << c.x << "," << c.y;
        EXPECT_EQ(v.Height, c.vh) << c.x << "," << c.y;
    }
    // The "everything" words leave the viewport as it is.
    Method(0x0A00, {WHOLE, WHOLE});
    // 16 is the width left by the last case, 8 pixels doubled.
    EXPECT_EQ(Viewport().Width, 16u);
}

TEST_F(RsxState, ClearsKeepToTheScissorAndViewport)
{
    enum : u32 { W = 48, H = 32 };
    Methods(Surface(W, H));
    // Left and top are inside the rectangle, right and bottom just outside.
    struct Rect { u32 l, t, r, b; };
    // Whole surface blue; a viewport clears red inside itself; a scissor that
    // reaches past the surface clears green up to its edge; the "everything"
    // scissor turns the scissor off again.
    Methods({{0x1D90, {0xFF0000FF}}, {0x1D94, {0xF0}}});
    // Covers x 2 to 11 and y 3 to 8, the second rectangle of the reference below.
    Methods({{0x0A00, {10 << 16 | 2, 6 << 16 | 3}}, {0x1D90, {0xFFFF0000}}, {0x1D94, {0xF0}}});
    // The viewport is opened to the full surface first, so that the scissor alone limits this
    // clear. It starts at 40, 20 and asks for 100 x 100, of which 8 x 12 lie on the surface.
    Methods({{0x0A00, {W << 16, H << 16}}, {0x08C0, {100 << 16 | 40, 100 << 16 | 20}}, {0x1D90, {0xFF00FF00}},
             {0x1D94, {0xF0}}});
    // Here the roles change over: the scissor is off and the viewport limits the clear to 4 x 4
    // pixels at 30, 2.
    Methods({{0x08C0, {WHOLE, WHOLE}}, {0x0A00, {4 << 16 | 30, 4 << 16 | 2}}, {0x1D90, {0xFFFFFF00}},
             {0x1D94, {0xF0}}});
    // The reference: the same rectangles painted in order.
    struct Paint { Rect r; u32 colour; } paints[] = {
        {{0, 0, W, H}, 0xFF0000FF}, {{2, 3, 12, 9}, 0xFFFF0000}, {{40, 20, W, H}, 0xFF00FF00},
        {{30, 2, 34, 6}, 0xFFFFFF00},
    };
    std::vector<u32> expected(W * H);
    // Later rectangles overwrite earlier ones, as the clears do.
    for (const Paint& p : paints)
        for (u32 y = p.r.t; y < p.r.b; y++)
            for (u32 x = p.r.l; x < p.r.r; x++)
                expected[y * W + x] = p.colour;
    u32 w, h;
    std::vector<u32> pixels = Pixels(&w, &h);
    ASSERT_EQ(w, (u32)W);
    ASSERT_EQ(h, (u32)H);
    for (u32 i = 0; i < W * H; i++)
        ASSERT_EQ(pixels[i], expected[i]) << "pixel " << i % W << "," << i / W;
}

// Direct3D refuses to clear a depth buffer or stencil that is not bound: the
// colour is cleared all the same, and a clear of only those does nothing.
TEST_F(RsxState, ClearsOnlyWhatIsBound)
{
    enum : u32 { W = 16, H = 8, BEFORE = 0xFF102030, AFTER = 0xFFC0B0A0 };
    struct Case { const char* what; u32 depth_pitch, depth_format, mask; };
    // The mask's high four bits clear colour, bit 0 depth and bit 1 stencil. A depth pitch of 64
    // leaves the depth buffer unbound and 128 binds one; depth format 1 is 16 bits without
    // stencil, 2 is 24 bits with it.
    const Case cases[] = {
        {"no depth buffer: colour and depth", 64, 2, 0xF1},
        {"no depth buffer: colour, depth and stencil", 64, 2, 0xF3},
        {"no depth buffer: depth and stencil alone", 64, 2, 0x03},
        {"a 24-bit depth buffer with stencil", 128, 2, 0xF3},
        {"a 16-bit depth buffer without stencil", 128, 1, 0xF3},
        {"a 16-bit depth buffer: stencil alone", 128, 1, 0x02},
    };
    for (const Case& c : cases) {
        Methods(Surface(W, H, 1, 0, c.depth_pitch, 8, 1, c.depth_format));
        // First a colour-only clear to BEFORE, then the clear under test with AFTER. The pixels
        // then tell whether the second one reached the colour target.
        Methods({{0x1D90, {BEFORE}}, {0x1D94, {0xF0}}, {0x1D90, {AFTER}}, {0x1D94, {c.mask}}});
        u32 w, h;
        std::vector<u32> pixels = Pixels(&w, &h);
        ASSERT_EQ(w * h, (u32)W * H) << c.what;
        // Mask 0x03 has no colour bits, so BEFORE must remain; 0xF3 must give AFTER even where
        // depth or stencil can't be cleared.
        EXPECT_EQ(pixels, std::vector<u32>(W * H, c.mask & 0xF0 ? AFTER : BEFORE)) << c.what;
    }
}

// Targets bound by the colour target mode, target B alone at index 0 (Direct3D
// 9 keeps index 0 bound), and the depth buffer.
TEST_F(RsxState, SurfaceSetupBindsItsTargets)
{
    // Returns the surface at an index for comparison. The reference is given back at once, because
    // the device itself keeps a bound target alive; the pointer is good only until the next change
    // of targets.
    auto bound = [&](u32 i) {
        IDirect3DSurface9* s = nullptr;
        Device->GetRenderTarget(i, &s);
        if (s)
            s->Release();
        return s;
    };
    auto depth = [&] {
        IDirect3DSurface9* s = nullptr;
        Device->GetDepthStencilSurface(&s);
        if (s)
            s->Release();
        return s;
    };
    // Finds the Direct3D surface kept for a guest address. Freed records and depth records are
    // passed over, as they could carry the same address.
    auto record = [](u32 address) -> IDirect3DSurface9* {
        for (u32 i = 0; i < surface_Count(); i++)
            if (!surface_At(i)->invalid && surface_At(i)->colour && surface_At(i)->address == address)
                return surface_At(i)->surface;
        return nullptr;
    };
    std::vector<Call> all = Surface(16, 16, 0x1F, 0, 128);
    // Adds the pitches and offsets of the third and fourth target. They go in before the final
    // call, since that one reads them to set up the surface.
    all.insert(all.end() - 1, Call{0x0280, {64, 64, 0x00C00000, 0x00E00000}});
    Methods(all);
    // The local base 0x40000000 plus each target's offset, in binding order.
    const u32 addresses[4] = {0x40000000, 0x40800000, 0x40C00000, 0x40E00000};
    for (u32 i = 0; i < 4; i++) {
        ASSERT_NE(record(addresses[i]), nullptr) << i;
        EXPECT_EQ(bound(i), record(addresses[i])) << i;
    }
    ASSERT_NE(depth(), nullptr);
    D3DSURFACE_DESC desc;
    depth()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, (D3DFORMAT)MAKEFOURCC('I', 'N', 'T', 'Z'));

    // Target B alone: its record must move from index 1 to index 0, and the three targets bound
    // beside it before must be gone.
    Methods(Surface(16, 16, 2));
    EXPECT_EQ(bound(0), record(addresses[1]));
    for (u32 i = 1; i < 4; i++)
        EXPECT_EQ(bound(i), nullptr) << i;
    EXPECT_EQ(depth(), nullptr) << "a depth pitch of 64 unbinds the depth buffer";

    Methods(Surface(16, 16, 1));
    EXPECT_EQ(bound(0), record(addresses[0]));
}

// What the RSX refuses, without a device: each case's last method is fatal.
class RsxStateFatal : public RsxStateBase
{
protected:
    void SetUp() override
    {
        PpuTest::SetUp();
        test_set_no_rsx(true);
        // Just a non-null pointer, not a device. Tests in this fixture must stay on paths that
        // make no Direct3D call through it.
        StartRsx((IDirect3DDevice9*)this);
    }

    void TearDown() override
    {
        StopRsx();
        PpuTest::TearDown();
    }
};

TEST_F(RsxStateFatal, RefusedWordsEndTheRunWithTheirMessage)
{
    struct Case { std::vector<Call> calls; const char* message; };
    // The first blend word's low half is checked as colour and its high half as alpha, so
    // 0x03040001 fails on alpha with colour valid. Compare functions are printed in decimal: 0x208
    // is 520. Cull and front face words are only stored, so those two cases need the enable to
    // fail. A clear mask of 0x30 has just two of the four colour bits.
    const std::vector<Case> cases = {
        {{{0x0314, {0x0304, 1}}}, "unknown sfcolor: 304\n"},
        {{{0x0314, {0x03040001, 1}}}, "unknown sfalpha: 304\n"},
        {{{0x0314, {1, 0x0305}}}, "unknown dfcolor: 305\n"},
        {{{0x0314, {1, 0x03050001}}}, "unknown dfalpha: 305\n"},
        {{{0x0320, {0x80068008}}}, "unknown color: 8008\n"},
        {{{0x0320, {0x80088006}}}, "unknown alpha: 8008\n"},
        {{{0x0330, {0x208, 0, 0xFF}}}, "unknown func 520"},
        {{{0x033C, {1, 0x1E00, 0x1E00}}}, "unknown sfail 1\n"},
        {{{0x033C, {0x1E00, 2, 0x1E00}}}, "unknown dfail 2\n"},
        {{{0x033C, {0x1E00, 0x1E00, 3}}}, "unknown dpass 3\n"},
        {{{0x0348, {1}}}, "two side stencil enable\n"},
        {{{0x142C, {1}}}, "two side light enable\n"},
        {{{0x0368, {0x1D02}}}, "unknown shade mode: 1d02\n"},
        {{{0x1828, {0x1B03}}}, "invalid mode 1b03\n"},
        {{{0x1830, {0x408}}, {0x183C, {1}}}, "unknown cull_mode 408\n"},
        {{{0x1834, {0x902}}, {0x183C, {1}}}, "unknown front_face 902\n"},
        {{{0x1D94, {0x30}}}, "rsx_ClearSurface\\(\\): unsupported mask 30\n"},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(Methods(c.calls), c.message) << c.message;
}

TEST_F(RsxStateFatal, RefusedSurfacesEndTheRunWithTheirMessage)
{
    struct Case { std::function<void()> run; const char* message; };
    // Each case is a function, so its calls run inside EXPECT_FATAL and not while the table is
    // being built.
    const std::vector<Case> cases = {
        {[&] { Methods(Surface(16, 16, 3)); }, "unknown color target 3\n"},
        {[&] { Methods(Surface(16, 16, 1, 0, 64, 5)); }, "unknown color format 5\n"},
        {[&] { Methods(Surface(16, 16, 1, 2)); }, "unknown antialias 2\n"},
        {[&] { Methods(Surface(16, 16, 1, 0, 64, 8, 3)); }, "unknown type 3\n"},
        {[&] {
             // Sets a depth pitch other than 64 first; with no depth buffer in use, the bad depth
             // format in the next call would not be the thing tested.
             Methods(Surface(16, 16, 1, 0, 256));
             Methods({{0x0208, {8 | 3 << 5 | 1 << 8, 64, 0, 0, 0, 64}}, {0x0200, {16 << 16, 16 << 16}}, {0x1D88, {0}}});
         },
         "unknown depth format 3\n"},
        {[&] { Methods(Surface(16, 16)); Methods({{0x02B8, {1}}, {0x1D88, {0}}}); },
         "target.x != 0 \\|\\| target.y != 0"},
        {[&] {
             Methods(Surface(16, 16));
             // 16 rows of 1024 bytes are 16384 bytes. From 0x0FFFFF00 they would end at
             // 0x10003F00, past the end of local memory at 0x10000000.
             Methods({{0x0208, {8 | 2 << 5 | 1 << 8, 1024, 0x0FFFFF00, 0, 0, 64}}, {0x0200, {16 << 16, 16 << 16}},
                      {0x1D88, {0}}});
         },
         "colour target: offset 0fffff00 \\(location 0, 16384 bytes\\) is not mapped\n"},
        {[&] {
             Methods(Surface(16, 16));
             // A pitch of 0x01000000 times 0xFFFF rows is 0xFFFF000000, more than 32 bits hold.
             // The size has to be worked out in 64 bits, or it would shrink to 0xFF000000 and the
             // message would be wrong.
             Methods({{0x0208, {8 | 2 << 5 | 1 << 8, 0x01000000, 0, 0, 0, 64}}, {0x0200, {0xFFFF0000, 0xFFFF0000}},
                      {0x1D88, {0}}});
         },
         "colour target: ffff000000 bytes at offset 00000000 \\(location 0\\) are not mapped\n"},
        {[&] { Methods(Surface(16, 16, 1, 0, 64, 11)); Method(0x1D94, {0xF0}); },
         "ClearSurface: Unknown color format 11\n"},
        {[&] { Methods({{0x0208, {8 | 3 << 5, 64, 0, 0, 0, 64}}, {0x1D94, {0xF1}}}); },
         "ClearSurface: Unknown depth-stencil format 3\n"},
        {[&] { surface_SetSize(0, 0, 1, 1); Method(0x0A00, {1 << 16, 1 << 16}); }, "viewport without render target\n"},
        {[&] { surface_SetSize(0, 0, 1, 1); Method(0x08C0, {1 << 16, 1 << 16}); }, "no render target\n"},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(c.run(), c.message) << c.message;
}

// Surface set-up and the cache, without a device: records, sizes and lookups.
TEST_F(RsxStateFatal, SurfaceRecordsAndLookups)
{
    // 1280 x 720 antialiased four times: a 2560 x 1440 surface, scale 2 x 2.
    Methods(Surface(1280, 720, 1, 4, 2560 * 4));
    // Records and sizes are in samples, after antialiasing: 1280 * 2 and 720 * 2.
    EXPECT_EQ(surface_GetWidth(), 2560u);
    EXPECT_EQ(surface_GetHeight(), 1440u);
    EXPECT_EQ(surface_GetScaleX(), 2u);
    EXPECT_EQ(surface_GetScaleY(), 2u);
    ASSERT_EQ(surface_Count(), 2u);
    const SurfaceRecord a = *surface_At(0), z = *surface_At(1);
    EXPECT_EQ(a.address, 0x40000000u);
    EXPECT_EQ(a.pitch, 2560u * 4);
    // 0xE10000 bytes, so target A ends before the depth buffer at offset 0x01000000.
    EXPECT_EQ(a.size, 2560u * 4 * 1440);
    EXPECT_EQ(a.width, 2560);
    EXPECT_EQ(a.height, 1440);
    EXPECT_EQ(a.colour, 1);
    EXPECT_EQ(a.antialiased, 1);
    EXPECT_EQ(a.d3d_format, (u32)D3DFMT_A8R8G8B8);
    EXPECT_EQ(z.address, 0x41000000u);
    EXPECT_EQ(z.colour, 0);
    EXPECT_EQ(z.d3d_format, (u32)MAKEFOURCC('I', 'N', 'T', 'Z'));
    EXPECT_EQ(z.usage, (u32)D3DUSAGE_DEPTHSTENCIL);

    // Lookups: the exact surface, and the one containing an address.
    EXPECT_EQ(surface_Find(0, 0, 2560 * 4, 2560, 1440), surface_At(0));
    // An exact lookup needs the stored size and pitch. The size before antialiasing finds nothing,
    // and neither does half the pitch.
    EXPECT_EQ(surface_Find(0, 0, 2560 * 4, 1280, 720), nullptr);
    EXPECT_EQ(surface_Find(0, 0, 1280 * 4, 2560, 1440), nullptr);
    EXPECT_EQ(surface_FindContaining(0x1000, 0, 2560 * 4), surface_At(0));
    // 8 bytes into the depth buffer, so the containing search covers depth records as well as
    // colour ones. The next offset, 0x02000000, lies past both.
    EXPECT_EQ(surface_FindContaining(0x01000000 + 8, 0, 2560 * 4), surface_At(1));
    EXPECT_EQ(surface_FindContaining(0x02000000, 0, 2560 * 4), nullptr);

    // The same state again gives the same records; a new pitch for target A
    // frees its record and takes the slot.
    Methods(Surface(1280, 720, 1, 4, 2560 * 4));
    EXPECT_EQ(surface_Count(), 2u);
    // Both pitches drop to 256 bytes. Each new record reuses the slot of the one it replaces, so
    // the count stays at 2 instead of growing with every change.
    Methods(Surface(64, 64, 1, 0, 64 * 4));
    EXPECT_EQ(surface_Count(), 2u);
    EXPECT_EQ(surface_At(0)->pitch, 64u * 4);
    EXPECT_EQ(surface_At(0)->invalid, 0);
    EXPECT_EQ(surface_At(1)->pitch, 64u * 4) << "the depth buffer moved with the size too";
    // Without a depth buffer only colour is kept; a display buffer is found by its description.
    Methods(Surface(64, 64, 1, 0, 64));
    EXPECT_EQ(surface_Count(), 2u);
    EXPECT_EQ(gcm_SetDisplayBuffer(1, 0x02000000, 128 * 4, 128, 32), 0u);
    // The display buffer is found though it was never set as a render target; registering it is
    // enough.
    EXPECT_NE(surface_Find(0x02000000, 0, 128 * 4, 128, 32), nullptr);
    // A width of 0 is refused, and so is 0x10000 in the next call, one more than 16 bits can hold.
    EXPECT_EQ(gcm_SetDisplayBuffer(2, 0x02000000, 128 * 4, 0, 32), GCM_ERROR_FAILURE);
    EXPECT_EQ(gcm_SetDisplayBuffer(2, 0x02000000, 4, 0x10000, 32), GCM_ERROR_FAILURE);
}

} // namespace
