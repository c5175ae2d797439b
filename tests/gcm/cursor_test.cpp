// The cursor as the guest drives it through cellGcmSys, without Direct3D
// (no_rsx): its state, the refresh that reads its 16 KiB image only while
// enabled and only inside local memory, the calls that need GCM, and the texel
// conversion. window_tests draws it on a device.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include "gcm/cellGcmSys.h"
#include "gcm/cursor.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "ppu/ppu_fixture.h"
#include "prx/prx.h"

namespace {

// The ids under which cellGcmSys registers its cursor calls. Calls looks each one up, so an id
// with no registration fails there instead of passing unnoticed.
enum : u32
{
    INIT = 0x107bf3a1,
    IMAGE_OFFSET = 0xf9bfdc72,
    ENABLE = 0xc47d0812,
    UPDATE = 0xbd2fa0a7,
    POSITION = 0x1a0de550,
    DISABLE = 0x69c6cc82,
};

struct GuestCall
{
    u32 fnid;
    // Both default to 0, so a call written as just {ENABLE} or {INIT} still sets r3 and r4 to
    // known values.
    u32 args[2] = {0, 0};
};

class CursorTest : public PpuTest
{
protected:
    void SetUp() override
    {
        PpuTest::SetUp();
        test_set_no_rsx(true);
        prx_cellGcmSys_register();
        // Io must start on a 1 MiB boundary with a whole 1 MiB behind it, hence twice the size is
        // allocated. If mem_alloc gave 0x30010000, rounding up gives 0x30100000, and its megabyte
        // ends at 0x30200000, still inside the block.
        Io = (mem_alloc(0x200000) + 0xFFFFF) & ~0xFFFFFu;
        ASSERT_EQ(gcm_Init(DATA, 0x10000, 0x100000, Io), 0u);
    }

    void TearDown() override
    {
        // The Rsx goes before GCM is shut down, the order the case loop below also uses. After a
        // case that took GCM down this is null, and deleting null does nothing.
        delete rsx_Get();
        gcm_Shutdown();
        cursor_Release();
        prx_unregister_modules();
        PpuTest::TearDown();
    }

    // Each call through its registered handler, as the guest makes it; the
    // first result other than 0, or 0.
    u64 Calls(const std::vector<GuestCall>& calls)
    {
        for (const GuestCall& c : calls) {
            PrxFunction f = prx_find_function("cellGcmSys", c.fnid);
            EXPECT_NE(f.Handler, prx_unknown_function) << std::hex << c.fnid;
            // r3 and r4 carry the two arguments, and r3 is also where the handler leaves its
            // result, so both are written afresh before each call.
            Main->gpr[3] = c.args[0];
            Main->gpr[4] = c.args[1];
            f.Handler(Main, false);
            if (Main->gpr[3] != 0)
                return Main->gpr[3];
        }
        return 0;
    }

    u32 Io = 0;
};

TEST_F(CursorTest, TheGuestSetsItsStateThroughCellGcmSys)
{
    // Before cellGcmInitCursor the state is kept; initialising disables it.
    EXPECT_EQ(Calls({{POSITION, {5, 6}}, {ENABLE}}), 0u);
    EXPECT_EQ(cursor_GetState().enabled, 1);
    EXPECT_EQ(cursor_GetState().initialised, 0);
    // Initialising clears enabled, which ENABLE had set to 1 beforehand, but leaves the position
    // at 5, 6.
    EXPECT_EQ(Calls({{INIT}}), 0u);
    CursorState s = cursor_GetState();
    EXPECT_EQ(s.initialised, 1);
    EXPECT_EQ(s.enabled, 0);
    EXPECT_EQ(s.x, 5u);
    EXPECT_EQ(s.y, 6u);

    EXPECT_EQ(Calls({{IMAGE_OFFSET, {0x1000}}, {POSITION, {100, 200}}, {ENABLE}, {UPDATE}}), 0u);
    s = cursor_GetState();
    // The state holds a guest address, not the offset passed in: offset 0x1000 is counted from the
    // start of local memory.
    EXPECT_EQ(s.image_address, GCM_LOCAL_ADDRESS + 0x1000);
    EXPECT_EQ(s.x, 100u);
    EXPECT_EQ(s.y, 200u);
    EXPECT_EQ(s.enabled, 1);
    EXPECT_EQ(Calls({{DISABLE}}), 0u);
    EXPECT_EQ(cursor_GetState().enabled, 0);
    cursor_Draw(); // no_rsx: nothing to draw with, and nothing drawn
}

// What the cursor refuses, and what it takes. Positions are the guest's own:
// any value is kept, as the picture only clips the cursor.
TEST_F(CursorTest, RefusesImagesOutsideLocalMemoryAndCallsBeforeGcm)
{
    // The image is 0x4000 bytes and local memory 0x10000000, so the last offset that fits is
    // 0x0FFFC000; 4 more puts the final word outside. Offset 0xC0000000 plus the local base
    // 0x40000000 is 2^32, which a check on the 32-bit sum alone would see as address 0.
    struct Case
    {
        const char* what;
        bool gcm;
        std::vector<GuestCall> calls;
        const char* fatal; // null: every call returns 0
    } cases[] = {
        {"the image's last byte past local memory", true,
         {{INIT}, {IMAGE_OFFSET, {GCM_LOCAL_SIZE - CURSOR_IMAGE_SIZE + 4}}, {ENABLE}, {UPDATE}},
         "cursor image: offset 0fffc004 \\(location 0, 16384 bytes\\) is not mapped"},
        {"the last image that fits", true,
         {{INIT}, {IMAGE_OFFSET, {GCM_LOCAL_SIZE - CURSOR_IMAGE_SIZE}}, {ENABLE}, {UPDATE}}, nullptr},
        {"an offset whose address wraps to 0", true,
         {{INIT}, {IMAGE_OFFSET, {0xC0000000}}, {ENABLE}, {UPDATE}},
         "cursor image: offset c0000000 \\(location 0, 16384 bytes\\) is not mapped"},
        {"the largest offset", true, {{INIT}, {IMAGE_OFFSET, {0xFFFFFFFF}}, {ENABLE}, {UPDATE}},
         "cursor image: offset ffffffff"},
        {"a disabled cursor's image is not read", true, {{INIT}, {IMAGE_OFFSET, {0xFFFFFFFF}}, {UPDATE}}, nullptr},
        {"an update before any image", true, {{INIT}, {ENABLE}, {UPDATE}}, nullptr},
        {"an update before cellGcmInitCursor still reads the image", true,
         {{IMAGE_OFFSET, {GCM_LOCAL_SIZE}}, {ENABLE}, {UPDATE}}, "cursor image: offset 10000000"},
        {"any position", true, {{INIT}, {POSITION, {0xFFFFFFFF, 0x80000000}}, {ENABLE}}, nullptr},
        {"cellGcmInitCursor before GCM", false, {{INIT}}, "cellGcmInitCursor: GCM is not initialised"},
        {"cellGcmUpdateCursor before GCM", false, {{ENABLE}, {UPDATE}}, "cellGcmUpdateCursor: GCM is not initialised"},
        {"state before GCM", false,
         {{IMAGE_OFFSET, {0x2000}}, {POSITION, {1, 2}}, {ENABLE}, {DISABLE}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs fresh cursor state. The case that updates before any image follows one
        // that set offset 0xFFFFFFFF, and would end fatally if that offset were still there.
        cursor_Release();
        Rsx* rsx = rsx_Get();
        // A null Rsx stands for GCM being down. GCM is only switched when a case needs the other
        // state, so neighbouring cases with the same flag share one instance.
        if (!c.gcm && rsx) {
            delete rsx;
            gcm_Shutdown();
        } else if (c.gcm && !rsx) {
            ASSERT_EQ(gcm_Init(DATA, 0x10000, 0x100000, Io), 0u);
        }
        if (c.fatal)
            EXPECT_FATAL(Calls(c.calls), c.fatal);
        else
            EXPECT_EQ(Calls(c.calls), 0u);
    }
    // Release happens before a case and not after it, so the last case's values are still there to
    // read.
    CursorState s = cursor_GetState();
    EXPECT_EQ(s.image_address, GCM_LOCAL_ADDRESS + 0x2000) << "kept without GCM";
    EXPECT_EQ(s.x, 1u);
    EXPECT_EQ(s.y, 2u);
}

TEST(CursorImage, EachBigEndianTexelBecomesAHostTexel)
{
    std::vector<u8> src(CURSOR_IMAGE_SIZE);
    // Neighbouring bytes differ by 13, which exposes a wrong byte order. The second term keeps the
    // pattern from repeating every 256 bytes: byte 4 is 52 and byte 260 is 53.
    for (u32 i = 0; i < CURSOR_IMAGE_SIZE; i++)
        src[i] = (u8)(i * 13 + (i >> 8));
    const u8 first[4] = {0xFF, 0x10, 0x20, 0x30};
    memcpy(src.data(), first, 4);
    // Wider than a row of texels, so each row ends in spare bytes whose 0xEE filling shows a write
    // past the row.
    const u32 pitch = 300;
    std::vector<u8> dst(pitch * CURSOR_HEIGHT, 0xEE);
    cursor_ConvertImage(dst.data(), pitch, src.data());
    u32 texel;
    memcpy(&texel, dst.data(), 4);
    EXPECT_EQ(texel, 0xFF102030u) << "alpha 0xFF, red 0x10, green 0x20, blue 0x30";
    for (u32 y = 0; y < CURSOR_HEIGHT; y++) {
        for (u32 x = 0; x < CURSOR_WIDTH; x++) {
            const u8* s = &src[(y * CURSOR_WIDTH + x) * 4];
            const u8* d = &dst[y * pitch + x * 4];
            // Reversing the four bytes turns a big-endian word into the same value on the
            // little-endian host.
            ASSERT_TRUE(d[0] == s[3] && d[1] == s[2] && d[2] == s[1] && d[3] == s[0]) << x << "," << y;
        }
        for (u32 k = CURSOR_WIDTH * 4; k < pitch; k++)
            ASSERT_EQ(dst[y * pitch + k], 0xEE) << "row " << y << ": nothing past the row";
    }
}

} // namespace
