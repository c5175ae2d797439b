// The 2D engines driven through the command buffer: copies, image transfers
// (linear, swizzled and scaled), inline images, and the refusals of guest
// rectangles and formats that cannot be carried out.
#include <windows.h>
#include <d3d9.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "gcm/texture_sampler.h"
#include "gcm/texture_transfer.h"
#include "ppu/ppu_fixture.h"
#include "test_surface.h"
#include "test_util.h"

namespace {

// Packs a command header: the word count from bit 18 up, the method's byte offset below it.
// inc(0x230C, 8) gives 0x0020230C, and the eight words after it go to 0x230C, 0x2310 and so on,
// four bytes apart. Nothing is masked, so the count must equal the number of words that really
// follow.
u32 inc(u32 method, u32 count) { return count << 18 | method; }

// Handles and scale words as a guest would send them. LOCAL and MAIN select location 0 and
// location 1 for Host; LINEAR and SWIZZLED are the two surface handles given to method 0xC198.
// With 1.0 at bit 20, a step of 0.5 is 0x00080000 and a step of 2.0 is 0x00200000.
enum : u32
{
    LOCAL = 0xFEED0000,
    MAIN = 0xFEED0001,
    LINEAR = 0x313371C3,
    SWIZZLED = 0x31337A73,
    ONE = 0x00100000, // 1.0 in the scale words
};

// Sets up the graphics state over a block of guest memory and feeds it commands through Run. Tests
// fill guest memory through Host, run the words, then compare the same host bytes, so no result is
// read back through the engine itself.
class TransferTest : public PpuTest
{
protected:
    // The command buffer takes the first CMD_SIZE bytes of the IO area, and Run writes its words
    // from CMD_AT on. Tests that need data in main memory put it at 0x40000 and above, clear of
    // the commands.
    enum : u32 { IO_SIZE = 0x100000, CMD_SIZE = 0x10000, CMD_AT = 0x1000 };

    void SetUp() override
    {
        PpuTest::SetUp();
        test_set_no_rsx(true);
        // The IO area has to start on a 1 MiB boundary, so 1 MiB more than needed is allocated and
        // the address rounded up. An allocation at 0x30010000 becomes 0x30100000; rounding skips
        // at most 0xFFFFF bytes, which leaves IO_SIZE bytes behind the result.
        Io = (mem_alloc(IO_SIZE + 0x100000) + 0xFFFFF) & ~0xFFFFFu;
        mem_set_attr(Io, IO_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
        ASSERT_EQ(gcm_Init(DATA, CMD_SIZE, IO_SIZE, Io), 0u);
        R = rsx_Get();
        // With no device set, the fixture's own address serves as a non-null pointer that must not
        // be called through. A derived fixture with a real device has to assign Device before this
        // SetUp runs, because the pointer is handed over here.
        R->SetDevice(Device ? Device : (IDirect3DDevice9*)this);
    }

    void TearDown() override
    {
        // The fixture deletes R itself, and does so before gcm_Shutdown, in the reverse order of
        // SetUp.
        delete R;
        gcm_Shutdown();
        PpuTest::TearDown();
    }

    // Puts the words into the command buffer and runs them.
    void Run(const std::vector<u32>& words)
    {
        // Each run reuses the same offset, so the words of an earlier run are overwritten. That is
        // why Run waits at the end before it returns.
        u32 at = CMD_AT;
        for (u32 w : words) {
            Put32(Io + at, w);
            at += 4;
        }
        // The get offset goes to the first word before put moves past the last one; the distance
        // between them is what there is to execute. With the order swapped, the engine could start
        // from wherever the previous run ended.
        R->SetGet(CMD_AT);
        R->WriteControlRegister(RSX_CONTROL_PUT, at);
        // Callers look at guest memory straight after Run, so it must not return while commands
        // are still pending.
        R->WaitEmpty();
    }

    // Host bytes of local memory (location 0) or of the IO space (location 1).
    static u8* Host(u32 location, u32 offset, u32 size) { return gcm_OffsetToHost(offset, location, size); }

    // Fills size bytes with a pattern that differs from byte to byte.
    static void Pattern(u8* p, u32 size, u8 seed)
    {
        // Since 7 is odd, 256 bytes in a row take 256 different values. The i >> 8 term shifts the
        // next block: p[0] is seed and p[256] is seed + 1, so a row fetched 256 bytes off does not
        // match by chance.
        for (u32 i = 0; i < size; i++)
            p[i] = (u8)(seed + i * 7 + (i >> 8));
    }

    // Guest address of the IO area; offset 0 of location 1 corresponds to it.
    u32 Io = 0;
    Rsx* R = nullptr;
    // A real device for the transfers that use one; the others never call it.
    IDirect3DDevice9* Device = nullptr;
};

// Image transfer words: handles and surface, destination format and pitches,
// the nine scale words, then the image in.
std::vector<u32> image_words(u32 surface, u32 dst_format, u32 src_pitch, u32 dst_pitch, u32 dst_offset,
                             u32 src_format, u32 clip_wh, u32 out_xy, u32 out_wh, u32 in_wh, u32 src_offset,
                             u32 dsdx = ONE, u32 conversion = 1, u32 operation = 3, u32 origin = 2,
                             u32 interpolator = 0, u32 clip_xy = ~0u)
{
    // Points and sizes are packed with y or height in the upper half and x or width in the lower;
    // the pitch word has the destination above the source, so pitches 64 and 48 give 0x00300040. A
    // clip_xy of ~0u means the out point is used. Tests patch this list by position: words 6 to 10
    // are the destination surface, and the sixth word from the end is dt/dy. Adding or moving
    // words breaks them.
    return {inc(0x6188, 1), LOCAL, inc(0xC184, 1), LOCAL, inc(0xC198, 1), surface,
            inc(0x6300, 4), dst_format, dst_pitch << 16 | src_pitch, 0, dst_offset,
            inc(0xC2FC, 9), conversion, src_format, operation, clip_xy == ~0u ? out_xy : clip_xy, clip_wh, out_xy,
            out_wh, dsdx, ONE,
            inc(0xC400, 4), in_wh, interpolator << 24 | origin << 16 | src_pitch, src_offset, 0};
}

TEST_F(TransferTest, CopyMovesEachLineAndNothingBetween)
{
    // The locations are 0 for local and 1 for main memory, and are turned into handles when the
    // words are built.
    struct Case { const char* what; u32 src_loc, src, src_pitch, dst_loc, dst, dst_pitch, length, lines; };
    const Case cases[] = {
        {"4 lines of 256, pitches 1024 and 512", 0, 0x10000, 1024, 0, 0x20000, 512, 256, 4},
        {"local to main", 0, 0x10000, 64, 1, 0x40000, 100, 40, 3},
        {"main to local", 1, 0x50000, 16, 0, 0x30000, 16, 16, 5},
        {"one line up to the end of local memory", 0, 0x10000, 0, 0, GCM_LOCAL_SIZE - 32, 0, 32, 1},
        {"no lines: nothing moves", 0, 0x10000, 64, 0, 0x20000, 64, 32, 0},
    };
    for (const Case& c : cases) {
        // The rows with 64 bytes before them, up to the end of local memory.
        const u32 area = 0x2000;
        // The checked range begins 64 bytes before the destination and must stop where local
        // memory ends. For the destination at GCM_LOCAL_SIZE - 32 it is 64 + 32 = 96 bytes; asking
        // Host for the full area there would reach past the end.
        u32 dst_area = c.dst + area > GCM_LOCAL_SIZE ? 64 + GCM_LOCAL_SIZE - c.dst : 64 + area;
        u8* src = Host(c.src_loc, c.src, area);
        u8* dst = Host(c.dst_loc, c.dst - 64, dst_area);
        ASSERT_TRUE(src && dst) << c.what;
        Pattern(src, area, 1);
        memset(dst, 0xEE, dst_area);
        // The expectation starts as the 0xEE fill, so bytes between rows, before the first and
        // after the last must come back as 0xEE. In the local to main case, row 2 lands at 64 + 2
        // * 100 = 264 and is followed by 60 bytes of pitch that stay untouched.
        std::vector<u8> expect(dst, dst + dst_area);
        for (u32 line = 0; line < c.lines; line++)
            memcpy(&expect[64 + line * c.dst_pitch], src + line * c.src_pitch, c.length);
        // Kept to show that the copy leaves its source alone as well.
        std::vector<u8> src_before(src, src + area);
        // The word 0x0101 holds the two format bytes, both 1, the only pair the copy accepts
        // according to the refusals below.
        Run({inc(0x2184, 2), c.src_loc ? MAIN : LOCAL, c.dst_loc ? MAIN : LOCAL,
             inc(0x230C, 8), c.src, c.dst, c.src_pitch, c.dst_pitch, c.length, c.lines, 0x0101, 0});
        EXPECT_EQ(std::vector<u8>(dst, dst + dst_area), expect) << c.what;
        EXPECT_EQ(std::vector<u8>(src, src + area), src_before) << c.what;
    }
}

TEST_F(TransferTest, OverlappingCopiesMoveLikeMemmove)
{
    // Each byte holds its own index, so a wrong byte in the result tells which source position it
    // came from.
    u8* p = Host(0, 0x10000, 64);
    for (u32 i = 0; i < 64; i++)
        p[i] = (u8)i;
    // One line of 16 bytes moved 4 bytes up, then one moved 4 bytes down.
    Run({inc(0x2184, 2), LOCAL, LOCAL, inc(0x230C, 8), 0x10000, 0x10004, 0, 0, 16, 1, 0x0101, 0});
    // A plain forward byte copy would read bytes it had just written and repeat 0, 1, 2, 3 through
    // the whole line. Bytes 20 to 23 lie past the 16 moved and keep their values.
    const u8 up[24] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23};
    EXPECT_EQ(0, memcmp(p, up, sizeof(up)));
    // The second copy works at byte 32 and above, which the first did not touch, so the indices
    // are still in place there.
    Run({inc(0x2184, 2), LOCAL, LOCAL, inc(0x230C, 8), 0x10020 + 4, 0x10020, 0, 0, 16, 1, 0x0101, 0});
    // Here a copy running from the last byte down would fail, repeating 48 to 51. The final four
    // values are the old bytes 48 to 51, just past the destination line.
    const u8 down[20] = {36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 48, 49, 50, 51};
    EXPECT_EQ(0, memcmp(p + 32, down, sizeof(down)));
}

TEST_F(TransferTest, CopyRefusals)
{
    // The message is a pattern, not plain text, so literal parentheses and bars have to be
    // escaped.
    struct Bad { const char* what; u32 src_h, dst_h, src, dst, src_pitch, dst_pitch, length, lines, format; const char* message; };
    // Sizes are counted from the first byte to the end of the last row. Three rows of 16 at pitch
    // 512 span 2 * 512 + 16 = 1040 bytes, 16 more than the 1024 left. With pitch 0xFFFFFFFF the
    // span is 2 * 0xFFFFFFFF + 16, which in 32 bits would wrap to 14 and look harmless, so the sum
    // has to be made in 64 bits.
    const Bad cases[] = {
        {"formats other than 1", LOCAL, LOCAL, 0, 0x100, 0, 0, 4, 1, 0x0201, "copy failed\n"},
        {"unknown destination handle", LOCAL, 0x1234, 0, 0, 0, 0, 4, 1, 0x0101, "unknown dstHandle\n"},
        {"unknown source handle", 0x1234, LOCAL, 0, 0, 0, 0, 4, 1, 0x0101, "unknown srcHandle\n"},
        {"last line past local memory", LOCAL, LOCAL, 0, GCM_LOCAL_SIZE - 1024, 0, 512, 16, 3, 0x0101,
         "2D copy destination: offset 0ffffc00 \\(location 0, 1040 bytes\\)"},
        {"rows wider than 4 GiB", LOCAL, LOCAL, 0, 0, 0xFFFFFFFF, 0, 16, 3, 0x0101, "2D copy source: .* are not mapped"},
        {"source outside the IO map", MAIN, LOCAL, IO_SIZE - 8, 0, 0, 0, 16, 1, 0x0101, "2D copy source: offset 000ffff8 \\(location 1"},
    };
    for (const Bad& b : cases)
        EXPECT_FATAL(Run({inc(0x2184, 2), b.src_h, b.dst_h, inc(0x230C, 8), b.src, b.dst, b.src_pitch, b.dst_pitch,
                          b.length, b.lines, b.format, 0}),
                     b.message)
            << b.what;
}

TEST_F(TransferTest, LinearImageTransfers)
{
    // The texel field is the size in bytes that goes with the format pair: destination 10 with
    // source 3 has four, destination 4 with source 7 has two.
    struct Case { const char* what; u32 dst_format, src_format, texel, in_w, out_w, h, out_y, src_pitch, dst_pitch; };
    const Case cases[] = {
        {"32-bit texels", 10, 3, 4, 8, 8, 4, 0, 64, 48},
        {"16-bit texels", 4, 7, 2, 12, 12, 3, 0, 32, 40},
        {"in width 16 with out and clip 8: 8 texels a row", 10, 3, 4, 16, 8, 2, 0, 64, 64},
        {"out y moves the destination down", 10, 3, 4, 4, 4, 2, 3, 16, 32},
    };
    const u32 SRC = 0x100000, DST = 0x200000, AREA = 0x1000;
    for (const Case& c : cases) {
        u8* src = Host(0, SRC, AREA);
        u8* dst = Host(0, DST, AREA);
        Pattern(src, AREA, 3);
        memset(dst, 0xEE, AREA);
        std::vector<u8> expect(dst, dst + AREA);
        // The row length comes from the out width, not from the in width. In the third case the
        // input is 16 texels wide, 64 bytes, but just 8 * 4 = 32 bytes of each row may arrive.
        u32 row_bytes = c.out_w * c.texel;
        for (u32 y = 0; y < c.h; y++)
            memcpy(&expect[(c.out_y + y) * c.dst_pitch], src + y * c.src_pitch, row_bytes);
        // Both scale steps stay at 1.0, which makes this the unscaled path. The clip point is left
        // to follow the out point, so an out y of 3 at pitch 32 moves the first row to byte 96
        // without tripping the check that both points agree.
        std::vector<u32> w = image_words(LINEAR, c.dst_format, c.src_pitch, c.dst_pitch, DST, c.src_format,
                                         c.h << 16 | c.out_w, c.out_y << 16, c.h << 16 | c.out_w, c.h << 16 | c.in_w, SRC);
        Run(w);
        EXPECT_EQ(std::vector<u8>(dst, dst + AREA), expect) << c.what;
    }
}

TEST_F(TransferTest, SwizzledImageTransfer)
{
    // A 16x16 32-bit image into a swizzled 16x16 destination.
    const u32 SRC = 0x100000, DST = 0x300000;
    u32* src = (u32*)Host(0, SRC, 16 * 64);
    // One extra texel is mapped behind the 256 of the image to hold a guard value.
    u32* dst = (u32*)Host(0, DST, 16 * 16 * 4 + 4);
    for (u32 y = 0; y < 16; y++)
        for (u32 x = 0; x < 16; x++)
            src[y * 16 + x] = y << 8 | x;
    dst[256] = 0xDEADBEEF;
    // The surface words of the image transfer give way to the swizzle destination.
    std::vector<u32> words = image_words(SWIZZLED, 10, 64, 0, DST, 3, 16 << 16 | 16, 0, 16 << 16 | 16, 16 << 16 | 16, SRC);
    // Takes out the 0x6300 header and its four words, which describe a linear destination. The
    // position depends on the word order in image_words.
    words.erase(words.begin() + 6, words.begin() + 11);
    // The swizzled surface gets its own handle and then two words: the format word, where each 4
    // is the base-2 logarithm of the side 16 and 10 is the texel format, and the offset. There is
    // no pitch, as the element order follows from the sides alone.
    words.insert(words.begin() + 6, {inc(0x8184, 1), LOCAL, inc(0x8300, 2), 4u << 24 | 4u << 16 | 10, DST});
    Run(words);
    struct Texel { u32 x, y, element; };
    // Bits of x go to the even positions of the element index and bits of y to the odd ones. For
    // (3, 2), x = 0b0011 and y = 0b0010 interleave to 0b1101, element 13; (8, 0) sets bit 6 and
    // (0, 8) sets bit 7.
    for (const Texel& t : {Texel{0, 0, 0}, Texel{1, 0, 1}, Texel{0, 1, 2}, Texel{1, 1, 3}, Texel{2, 0, 4},
                           Texel{3, 2, 0b1101}, Texel{15, 15, 255}, Texel{8, 0, 64}, Texel{0, 8, 128}})
        EXPECT_EQ(dst[t.element], t.y << 8 | t.x) << t.x << "," << t.y;
    EXPECT_EQ(dst[256], 0xDEADBEEFu) << "nothing past the image";
}

TEST_F(TransferTest, ImageTransferRefusals)
{
    // A 4x4 size, used for clip, out and in alike so that the size check passes in the rows that
    // aim at another refusal.
    const u32 S = 4 << 16 | 4;
    struct Bad { const char* what; std::vector<u32> words; const char* message; };
    // Rows start from a transfer that would be accepted and spoil one thing. Where the destination
    // must leave local memory, four rows at pitch 0x8000 need more than the 0x10000 bytes left.
    // For the out y past 4 GiB, 0xFFFFF000 + 0xFFFF * 0xFFFF is 0x1FFFDF001: the message must show
    // an offset beginning with 1, which a sum wrapped to 32 bits would not. The last two rows send
    // a bad handle alone, which must be refused without any transfer being started.
    const Bad cases[] = {
        {"in, clip and out sizes differ", image_words(LINEAR, 10, 64, 64, 0, 3, S, 0, 4 << 16 | 5, S, 0x1000), "wrong transfer width or height\n"},
        {"copy format", image_words(LINEAR, 1, 64, 64, 0, 3, S, 0, S, S, 0x1000), "transfer failed\n"},
        {"conversion", image_words(LINEAR, 10, 64, 64, 0, 3, S, 0, S, S, 0x1000, ONE, 0), "unknown conversion 0\n"},
        {"operation", image_words(LINEAR, 10, 64, 64, 0, 3, S, 0, S, S, 0x1000, ONE, 1, 2), "unknown operation 2\n"},
        {"origin", image_words(LINEAR, 10, 64, 64, 0, 3, S, 0, S, S, 0x1000, ONE, 1, 3, 1), "unknown origin 1\n"},
        {"interpolator", image_words(LINEAR, 10, 64, 64, 0, 3, S, 0, S, S, 0x1000, ONE, 1, 3, 2, 1), "unknown interpolator 1\n"},
        {"32-bit destination from 16-bit source", image_words(LINEAR, 10, 64, 64, 0, 7, S, 0, S, S, 0x1000), "unknown src_format 7\n"},
        {"unknown destination format", image_words(LINEAR, 5, 64, 64, 0, 3, S, 0, S, S, 0x1000), "unknown dst_format 5\n"},
        {"clip point differs from out point", image_words(LINEAR, 10, 64, 64, 0, 3, S, 1, S, S, 0x1000, ONE, 1, 3, 2, 0, 0), "in_x != out_x"},
        {"16-bit swizzled", image_words(SWIZZLED, 4, 64, 64, 0, 7, S, 0, S, S, 0x1000), "swizzle 16\n"},
        {"destination past local memory", image_words(LINEAR, 10, 64, 0x8000, GCM_LOCAL_SIZE - 0x10000, 3, S, 0, S, S, 0x1000), "2D image destination: offset 0fff0000"},
        {"out y past 4 GiB", image_words(LINEAR, 10, 64, 0xFFFF, 0xFFFFF000, 3, S, 0xFFFF0000, S, S, 0x1000, ONE, 1, 3, 2, 0, 0xFFFF0000), "2D image destination: offset 1"},
        {"unknown surface", {inc(0xC198, 1), 0x1234}, "Unknown surface 1234\n"},
        {"unknown image source handle", {inc(0xC184, 1), 2}, "unknown srcHandle\n"},
    };
    for (const Bad& b : cases) {
        EXPECT_FATAL(Run(b.words), b.message) << b.what;
    }
}

TEST(ScaleSpans, LimitEachSideToItsImage)
{
    // The expected spans are in the order source rows, source row bytes, destination rows,
    // destination row bytes, for texels of four bytes.
    struct Case { const char* what; u32 in_w, in_h, clip_w, clip_h, out_w, out_h; float ds_dx, dt_dy; ScaleSpans expect; };
    // The clip is first limited to the out image, then multiplied by the step, rounded up and
    // limited to the in image. A clip of 5 at step 0.5 covers 2.5 texels, so 3 rows and 3 * 4 = 12
    // bytes are read. A clip of 10x12 over an 8x8 out image counts as 8x8. A step of 3.0 over 8
    // rows would reach 24 and stops at 4; a negative step gives 0 rather than wrapping to a huge
    // unsigned count.
    const Case cases[] = {
        {"twice as large", 4, 4, 8, 8, 8, 8, 0.5f, 0.5f, {4, 16, 8, 32}},
        {"half as large", 8, 6, 4, 3, 4, 3, 2.0f, 2.0f, {6, 32, 3, 16}},
        {"a clip inside the out image reads the part texels at its edge", 4, 4, 5, 5, 8, 8, 0.5f, 0.5f, {3, 12, 5, 20}},
        {"a clip past the out image", 4, 4, 10, 12, 8, 8, 0.5f, 0.5f, {4, 16, 8, 32}},
        {"steps past the in image", 4, 4, 8, 8, 8, 8, 1.0f, 3.0f, {4, 16, 8, 32}},
        {"negative steps read nothing", 4, 4, 8, 8, 8, 8, -0.5f, -1.0f, {0, 0, 8, 32}},
        {"the widest clip", 0xFFFF, 2, 0xFFFF, 1, 0xFFFF, 1, 1.0f, 2.0f, {2, 0x3FFFC, 1, 0x3FFFC}},
    };
    for (const Case& c : cases) {
        // Computing the spans needs no engine and no device: the sizes and steps set here are
        // enough, and the other fields stay zero.
        TextureTransfer t{};
        t.in_width = c.in_w;
        t.in_height = c.in_h;
        t.clip_width = c.clip_w;
        t.clip_height = c.clip_h;
        t.out_width = c.out_w;
        t.out_height = c.out_h;
        t.ds_dx = c.ds_dx;
        t.dt_dy = c.dt_dy;
        ScaleSpans s = t.GetScaleSpans();
        EXPECT_EQ(s.src_rows, c.expect.src_rows) << c.what;
        EXPECT_EQ(s.src_row_bytes, c.expect.src_row_bytes) << c.what;
        EXPECT_EQ(s.dst_rows, c.expect.dst_rows) << c.what;
        EXPECT_EQ(s.dst_row_bytes, c.expect.dst_row_bytes) << c.what;
    }
}

TEST_F(TransferTest, ScaledTransferRefusals)
{
    // 4x4 stretched to 8x4: ds/dx 0.5.
    const u32 HALF = 0x00080000, IN_WH = 4 << 16 | 4, OUT_WH = 4 << 16 | 8;
    // Same form as the unscaled refusals, but with ds/dx at 0.5, which is what leads to the scaled
    // path.
    struct Bad { const char* what; std::vector<u32> words; const char* message; };
    // Scaling is stricter than plain transfer: two-byte texels and a nonzero out point are refused
    // here though the unscaled path takes them, and both pitches must be nonzero. Interpolator 1,
    // on the other hand, is valid when scaling, so 2 is the value tried. In the memory rows, pitch
    // 0x8000 from GCM_LOCAL_SIZE - 0x10000 leaves room for two rows, and the third starts exactly
    // at the end.
    const Bad cases[] = {
        {"interpolator 2", image_words(LINEAR, 10, 64, 64, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF, 1, 3, 2, 2), "unknown interpolator 2\n"},
        {"conversion", image_words(LINEAR, 10, 64, 64, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF, 0), "unknown conversion 0\n"},
        {"copy format", image_words(LINEAR, 1, 64, 64, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF), "transfer failed\n"},
        {"source format", image_words(LINEAR, 10, 64, 64, 0, 7, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF), "unknown src_format 7\n"},
        {"16-bit texels", image_words(LINEAR, 4, 64, 64, 0, 7, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF), "Scale R5G6B5\n"},
        {"destination pitch 0", image_words(LINEAR, 10, 64, 0, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF), "dst_pitch == 0 \\|\\| src_pitch == 0\n"},
        {"source pitch 0", image_words(LINEAR, 10, 0, 64, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF), "dst_pitch == 0 \\|\\| src_pitch == 0\n"},
        {"out point", image_words(LINEAR, 10, 64, 64, 0, 3, OUT_WH, 1 << 16, OUT_WH, IN_WH, 0x1000, HALF, 1, 3, 2, 0, 0), "out_x != 0 \\|\\| out_y != 0"},
        {"clip point", image_words(LINEAR, 10, 64, 64, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF, 1, 3, 2, 0, 2), "out_x != 0 \\|\\| out_y != 0"},
        {"source rows past local memory", image_words(LINEAR, 10, 0x8000, 64, 0, 3, OUT_WH, 0, OUT_WH, IN_WH, GCM_LOCAL_SIZE - 0x10000, HALF), "2D scale source: offset 0fff0000 \\(location 0"},
        {"destination rows past local memory", image_words(LINEAR, 10, 64, 0x8000, GCM_LOCAL_SIZE - 0x10000, 3, OUT_WH, 0, OUT_WH, IN_WH, 0x1000, HALF), "2D scale destination: offset 0fff0000 \\(location 0"},
    };
    for (const Bad& b : cases)
        EXPECT_FATAL(Run(b.words), b.message) << b.what;
}

// The fake device of the fixture would crash at the first call made to it.
TEST_F(TransferTest, WithoutTheRsxAScaledTransferMakesNoDirect3DCall)
{
    // Switches the no_rsx setting by writing a small configuration file and loading it. The
    // destructor loads it again with 0 when the test's scope ends, so the setting does not reach
    // later tests.
    struct NoRsx
    {
        static void Set(const char* value)
        {
            test_write_file("scale_no_rsx.ini", std::string("[tessim]\nfs_root = .\nelf = x\nno_rsx = ") + value + "\n");
            cfg_load("scale_no_rsx.ini");
        }
        NoRsx() { Set("1"); }
        ~NoRsx() { Set("0"); }
    } setting;
    const u32 SRC = 0x100000, DST = 0x200000;
    // 64 bytes are the first two rows of the destination: 8 texels of 4 bytes fill the pitch of
    // 32.
    u8* dst = Host(0, DST, 64);
    memset(dst, 0xEE, 64);
    Run(image_words(LINEAR, 10, 16, 32, DST, 3, 4 << 16 | 8, 0, 4 << 16 | 8, 4 << 16 | 4, SRC, 0x00080000));
    EXPECT_EQ(std::vector<u8>(dst, dst + 64), std::vector<u8>(64, 0xEE));
    // Four rows of 32 bytes need 128 bytes where 64 are left, so the range check has to fire even
    // though nothing would be drawn.
    EXPECT_FATAL(Run(image_words(LINEAR, 10, 16, 32, GCM_LOCAL_SIZE - 64, 3, 4 << 16 | 8, 0, 4 << 16 | 8,
                                 4 << 16 | 4, SRC, 0x00080000)),
                 "2D scale destination: offset 0fffffc0")
        << "the guest rectangles are checked all the same";
}

// Scaled transfers on a Direct3D device of their own.
class ScaledTransferTest : public TransferTest
{
protected:
    // Owns the real device; the Device pointer of the base fixture merely refers to it, so Dev
    // must be released last.
    TestDevice Dev;

    void SetUp() override
    {
        // The device has to exist before the base SetUp, which passes Device on to the Rsx object.
        Dev.Create(16, 16);
        Device = Dev.Device;
        ASSERT_NE(Device, nullptr);
        TransferTest::SetUp();
        // The fixture's stand-in device needs no_rsx; this one is real.
        test_set_no_rsx(false);
    }

    void TearDown() override
    {
        // Cached surfaces belong to the device, so they are let go while it is still alive; then
        // the base fixture deletes the Rsx object, and the device goes last.
        surface_ReleaseAll();
        TransferTest::TearDown();
        Dev.Release();
    }
};

// The pixels 0xAARRGGBB of a render surface, row by row.
std::vector<u32> read_surface(IDirect3DDevice9* device, IDirect3DSurface9* s, u32 w, u32 h)
{
    // Starts as zeros, which is what a caller gets if the copy surface cannot be made.
    std::vector<u32> out(w * h);
    IDirect3DSurface9* copy = nullptr;
    // A render target in video memory can't simply be locked, so its content goes through a system
    // memory surface, which GetRenderTargetData requires to have the same size and format.
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    if (!copy)
        return out;
    EXPECT_EQ(device->GetRenderTargetData(s, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    // Rows are copied one at a time because the locked pitch may be larger than w * 4.
    for (u32 y = 0; y < h; y++)
        memcpy(&out[y * w], (u8*)locked.pBits + y * locked.Pitch, w * 4);
    copy->UnlockRect();
    copy->Release();
    return out;
}

TEST_F(ScaledTransferTest, RenderSurfacesAreReadAndWrittenInPlace)
{
    // A 4x4 image doubled, point-sampled. The source rows start at row 2,
    // column 3 of a 16x16 surface (or at the same offset in guest memory);
    // the destination at row dst_row, column 6 of a 32x32 surface (or guest
    // memory). A depth buffer's memory is guest memory to the copy. Guest
    // memory holds a texel's bytes A, R, G, B; a surface 0xAARRGGBB.
    enum Side { GUEST, COLOUR, DEPTH };
    // DEPTH means that a depth surface is registered at the address while the texels are still
    // expected in guest memory; only COLOUR sides go through a surface.
    struct Case { const char* what; Side from_side, to_side; u32 dst_row; };
    // Row 28 of a 32-row surface leaves room for 4 of the 8 result rows.
    const Case cases[] = {
        {"surface to guest memory", COLOUR, GUEST, 5},
        {"guest memory to surface", GUEST, COLOUR, 5},
        {"surface to surface", COLOUR, COLOUR, 5},
        {"a destination past the surface's bottom is cut there", COLOUR, COLOUR, 28},
        {"a depth buffer's memory to guest memory", DEPTH, GUEST, 5},
        {"guest memory to a depth buffer's memory", GUEST, DEPTH, 5},
        {"a depth buffer's memory to a surface", DEPTH, COLOUR, 5},
        {"a surface to a depth buffer's memory", COLOUR, DEPTH, 5},
    };
    const u32 SRC = 0x100000, DST = 0x200000, SRC_PITCH = 64, DST_PITCH = 128;
    // Two rows of 64 bytes plus three texels of four, so 0x10008C: an address inside the surface,
    // not its start.
    const u32 SRC_AT = SRC + 2 * SRC_PITCH + 3 * 4;
    // The coordinates are part of the colour: texel(3, 2) is 0xFF02035A, so a wrong pixel in a
    // failure message tells where it was read from.
    auto texel = [](u32 x, u32 y) { return 0xFF000000u | y << 16 | x << 8 | 0x5A; };
    // Gives the value as a little-endian host word whose bytes in memory run A, R, G, B.
    auto in_guest = [](u32 v) { return __builtin_bswap32(v); };
    for (const Case& c : cases) {
        const u32 dst_at = DST + c.dst_row * DST_PITCH + 6 * 4;
        // Guest memory holds other texels than the surfaces, so that a read from it shows.
        u32* src_mem = (u32*)Host(0, SRC, 16 * SRC_PITCH);
        u32* dst_mem = (u32*)Host(0, DST, 32 * DST_PITCH);
        for (u32 i = 0; i < 16 * 16; i++)
            src_mem[i] = c.from_side == COLOUR ? 0x01010101 : in_guest(texel(i % 16, i / 16));
        for (u32 i = 0; i < 32 * 32; i++)
            dst_mem[i] = 0xEEEEEEEE;
        // The surfaces are made after guest memory is filled and sit at the same offsets, so both
        // copies of the image exist and differ.
        if (c.from_side != GUEST)
            test_make_surface(SRC, 16, 16, SRC_PITCH, c.from_side == COLOUR);
        if (c.to_side != GUEST)
            test_make_surface(DST, 32, 32, DST_PITCH, c.to_side == COLOUR);
        // The records move as the cache grows: looked up once both are made.
        SurfaceRecord* from = c.from_side == COLOUR ? surface_Find(SRC, 0, SRC_PITCH, 16, 16) : nullptr;
        SurfaceRecord* to = c.to_side == COLOUR ? surface_Find(DST, 0, DST_PITCH, 32, 32) : nullptr;
        if (from) {
            for (u32 y = 0; y < 16; y++)
                for (u32 x = 0; x < 16; x++) {
                    // Fills one pixel; the right and bottom edges of a RECT are exclusive.
                    RECT r = {(LONG)x, (LONG)y, (LONG)x + 1, (LONG)y + 1};
                    ASSERT_EQ(Device->ColorFill(from->surface, &r, texel(x, y)), D3D_OK);
                }
        }
        if (to) {
            // A background unlike the 0xEE fill of guest memory, so pixels outside the scaled
            // block can be checked too.
            ASSERT_EQ(Device->ColorFill(to->surface, nullptr, 0xFF111111), D3D_OK);
        }

        std::vector<u32> w = image_words(LINEAR, 10, SRC_PITCH, DST_PITCH, dst_at, 3, 8 << 16 | 8, 0, 8 << 16 | 8,
                                         4 << 16 | 4, SRC_AT, 0x00080000);
        w[w.size() - 6] = 0x00080000; // dt/dy 0.5 too
        Run(w);

        // Texel (x, y) of the 8x8 result is source texel (3 + x / 2, 2 + y / 2).
        std::vector<u32> expect(32 * 32, to ? 0xFF111111 : 0xEEEEEEEE);
        // The row limit models the cut at the surface's bottom. Result texel (7, 7) of the block
        // comes from source texel (3 + 3, 2 + 3) = (6, 5).
        for (u32 y = 0; y < 8 && c.dst_row + y < 32; y++)
            for (u32 x = 0; x < 8; x++)
                expect[(c.dst_row + y) * 32 + 6 + x] = to ? texel(3 + x / 2, 2 + y / 2) : in_guest(texel(3 + x / 2, 2 + y / 2));
        std::vector<u32> got(dst_mem, dst_mem + 32 * 32);
        // With a colour surface as destination the result is looked for there, and guest memory
        // below it must still hold the fill.
        if (to) {
            got = read_surface(Device, to->surface, 32, 32);
            for (u32 i = 0; i < 32 * 32; i++)
                ASSERT_EQ(dst_mem[i], 0xEEEEEEEEu) << c.what << ": guest memory under the surface is not written";
        }
        // Reports the first differing texel and stops, as one misplaced block would otherwise
        // print hundreds of lines.
        for (u32 i = 0; i < 32 * 32; i++)
            if (got[i] != expect[i]) {
                ADD_FAILURE() << c.what << ": texel (" << i % 32 << ", " << i / 32 << ") is " << std::hex << got[i]
                              << ", not " << expect[i];
                break;
            }
        // The next case uses the same offsets and must not find this case's surfaces there.
        surface_ReleaseAll();
    }
}

TEST_F(ScaledTransferTest, ASurfaceScaledOntoItselfReadsTheSourceFirst)
{
    // A 4x4 block of a 32x32 surface doubled, point-sampled, into the same
    // surface: the result is as if the whole block were read before anything
    // was written, wherever the two rectangles lie.
    struct Case { const char* what; u32 src_x, src_y, dst_x, dst_y; };
    // In the second case the block read is (3, 2) to (6, 5) and the block written (5, 4) to (12,
    // 11), so they share four texels. Destination (9, 8) needs source (5, 4), which is itself
    // overwritten with texel(3, 2); scaling without an intermediate copy could deliver that value
    // instead.
    const Case cases[] = {
        {"apart", 3, 2, 16, 20},
        {"overlapping, the destination below right", 3, 2, 5, 4},
        {"overlapping, the destination above left", 10, 9, 8, 7},
        {"the destination over the whole source", 6, 6, 4, 4},
    };
    const u32 AT = 0x100000, PITCH = 128, N = 32;
    auto texel = [](u32 x, u32 y) { return 0xFF000000u | y << 16 | x << 8 | 0x5A; };
    for (const Case& c : cases) {
        SurfaceRecord* s = test_make_surface(AT, N, N, PITCH);
        for (u32 y = 0; y < N; y++)
            for (u32 x = 0; x < N; x++) {
                RECT r = {(LONG)x, (LONG)y, (LONG)x + 1, (LONG)y + 1};
                ASSERT_EQ(Device->ColorFill(s->surface, &r, texel(x, y)), D3D_OK);
            }
        // Source and destination offsets both lie inside the one surface and use its pitch, so
        // both sides resolve to the same record.
        std::vector<u32> w = image_words(LINEAR, 10, PITCH, PITCH, AT + c.dst_y * PITCH + c.dst_x * 4, 3,
                                         8 << 16 | 8, 0, 8 << 16 | 8, 4 << 16 | 4,
                                         AT + c.src_y * PITCH + c.src_x * 4, 0x00080000);
        w[w.size() - 6] = 0x00080000; // dt/dy 0.5 too
        Run(w);

        std::vector<u32> expect(N * N);
        for (u32 y = 0; y < N; y++)
            for (u32 x = 0; x < N; x++)
                expect[y * N + x] = texel(x, y);
        // Source values are computed from their coordinates, not taken from expect, so texels
        // already overwritten in the model cannot leak into later ones.
        for (u32 y = 0; y < 8; y++)
            for (u32 x = 0; x < 8; x++)
                expect[(c.dst_y + y) * N + c.dst_x + x] = texel(c.src_x + x / 2, c.src_y + y / 2);
        std::vector<u32> got = read_surface(Device, s->surface, N, N);
        for (u32 i = 0; i < N * N; i++)
            if (got[i] != expect[i]) {
                ADD_FAILURE() << c.what << ": texel (" << i % N << ", " << i / N << ") is " << std::hex << got[i]
                              << ", not " << expect[i];
                break;
            }
        surface_ReleaseAll();
    }
}

TEST(ScaleRects, SurfacesGiveTheClipAtTheAddressCutAtTheirEdges)
{
    // A 16x8 surface of pitch 128 at local offset 0x1000.
    SurfaceRecord surface = {};
    // The record holds a full address while the transfers hold local offsets, so the position in
    // the surface is found after adding GCM_LOCAL_ADDRESS. A row uses 16 * 4 = 64 of its 128
    // bytes.
    surface.address = GCM_LOCAL_ADDRESS + 0x1000;
    surface.pitch = 128;
    surface.width = 16;
    surface.height = 8;
    surface.size = 8 * 128;
    struct Case { const char* what; bool from, to; u32 src_at, dst_at, clip_w, clip_h; ScaleRect src, dst; };
    // A cut on one side shrinks the other through the step. With the destination at column 12, row
    // 7 of the 16x8 surface, 4x1 texels fit; at step 0.5 they read 2x1 texels, rounded up, giving
    // {14, 6, 16, 7}. With the source at column 14, row 6, 2x2 texels are left, and they fill 4x4.
    const Case cases[] = {
        {"neither: whole images", false, false, 0, 0, 8, 8, {0, 0, 4, 4}, {0, 0, 8, 8}},
        {"from a surface, at row 1 column 2", true, false, 0x1000 + 128 + 8, 0, 8, 8, {2, 1, 6, 5}, {0, 0, 8, 8}},
        {"to a surface: the clip only", false, true, 0, 0x1000 + 4 * 128, 5, 3, {0, 0, 3, 2}, {0, 4, 5, 7}},
        {"a destination cut at its surface's edges reads less", true, true, 0x1000 + 6 * 128 + 14 * 4,
         0x1000 + 7 * 128 + 12 * 4, 8, 8, {14, 6, 16, 7}, {12, 7, 16, 8}},
        {"a source cut at its surface's edges writes less", true, false, 0x1000 + 6 * 128 + 14 * 4, 0, 8, 8,
         {14, 6, 16, 8}, {0, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        TextureTransfer t{};
        t.in_width = t.in_height = 4;
        t.out_width = t.out_height = 8;
        t.clip_width = c.clip_w;
        t.clip_height = c.clip_h;
        t.ds_dx = t.dt_dy = 0.5f;
        t.src_offset = c.src_at;
        t.dst_offset = c.dst_at;
        t.src_pitch = t.dst_pitch = 128;
        // A null surface stands for a side in guest memory; its rectangle starts at 0, 0 whatever
        // the offset.
        ScaleRects r = t.GetScaleRects(c.from ? &surface : nullptr, c.to ? &surface : nullptr);
        const ScaleRect* got[2] = {&r.src, &r.dst};
        const ScaleRect* want[2] = {&c.src, &c.dst};
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(got[k]->left, want[k]->left) << c.what << (k ? " dst" : " src");
            EXPECT_EQ(got[k]->top, want[k]->top) << c.what << (k ? " dst" : " src");
            EXPECT_EQ(got[k]->right, want[k]->right) << c.what << (k ? " dst" : " src");
            EXPECT_EQ(got[k]->bottom, want[k]->bottom) << c.what << (k ? " dst" : " src");
        }
    }
}

TEST_F(ScaledTransferTest, PointScaledImagesLandInGuestMemory)
{
    // Guest texels are big-endian words: each texel's bytes are y, x, 0x5A, 0xA5.
    // Enlargements only: halving puts each sample on a texel edge.
    struct Case { const char* what; u32 in_w, in_h, out_w, out_h, clip_w, clip_h, dsdx, dtdy; };
    // The step words agree with the sizes: 2 rows stretched to 8 need dt/dy 0.25, which is
    // 0x00040000. The last two rows use clips smaller and larger than the out image.
    const Case cases[] = {
        {"4x4 doubled", 4, 4, 8, 8, 8, 8, 0x00080000, 0x00080000},
        {"doubled in width only", 4, 3, 8, 3, 8, 3, 0x00080000, 0x00100000},
        {"2x2 four times as high", 2, 2, 2, 8, 2, 8, 0x00100000, 0x00040000},
        {"a clip inside the out image comes back alone", 4, 4, 8, 8, 5, 5, 0x00080000, 0x00080000},
        {"a clip past the out image is cut to it", 4, 4, 8, 8, 10, 12, 0x00080000, 0x00080000},
    };
    const u32 SRC = 0x100000, DST = 0x200000, SRC_PITCH = 64, DST_PITCH = 128, AREA = 0x2000;
    for (const Case& c : cases) {
        u8* src = Host(0, SRC, AREA);
        u8* dst = Host(0, DST, AREA);
        // Texels around the source image hold 0x11, so sampling past its edge would show in the
        // result.
        memset(src, 0x11, AREA);
        for (u32 y = 0; y < c.in_h; y++)
            for (u32 x = 0; x < c.in_w; x++) {
                u8* t = src + y * SRC_PITCH + x * 4;
                t[0] = (u8)y, t[1] = (u8)x, t[2] = 0x5A, t[3] = 0xA5;
            }
        memset(dst, 0xEE, AREA);
        std::vector<u8> expect(dst, dst + AREA);
        // Point sampling at each destination texel's centre.
        u32 rows = c.clip_h < c.out_h ? c.clip_h : c.out_h, cols = c.clip_w < c.out_w ? c.clip_w : c.out_w;
        for (u32 y = 0; y < rows; y++)
            for (u32 x = 0; x < cols; x++) {
                // For width 4 doubled to 8, destination column 5 has its centre at 5.5, which maps
                // to 5.5 * 4 / 8 = 2.75 and so to source column 2.
                u32 sx = (u32)((x + 0.5) * c.in_w / c.out_w), sy = (u32)((y + 0.5) * c.in_h / c.out_h);
                memcpy(&expect[y * DST_PITCH + x * 4], src + sy * SRC_PITCH + sx * 4, 4);
            }
        std::vector<u32> w = image_words(LINEAR, 10, SRC_PITCH, DST_PITCH, DST, 3, c.clip_h << 16 | c.clip_w, 0,
                                         c.out_h << 16 | c.out_w, c.in_h << 16 | c.in_w, SRC, c.dsdx);
        w[w.size() - 6] = c.dtdy; // the dt/dy word of the nine
        Run(w);
        // The whole area is compared, so texels outside the clip, for example columns 5 to 7 in
        // the 5x5 case, must keep the 0xEE fill.
        EXPECT_EQ(std::vector<u8>(dst, dst + AREA), expect) << c.what;
    }
}

TEST_F(ScaledTransferTest, LinearHalvingAveragesEachBlock)
{
    const u32 SRC = 0x100000, DST = 0x200000, PITCH = 32;
    u8* src = Host(0, SRC, 8 * PITCH);
    u8* dst = Host(0, DST, 4 * PITCH);
    // The values jump from byte to byte, so taking one texel of a block instead of their average
    // would usually miss the tolerance below.
    for (u32 i = 0; i < 8 * PITCH; i++)
        src[i] = (u8)(i * 37 % 251);
    memset(dst, 0xEE, 4 * PITCH);
    // Reduces 8x8 to 4x4 with steps of 2.0 and interpolator 1. Each sample then falls on the
    // corner shared by four source texels, which linear filtering weighs equally.
    std::vector<u32> w = image_words(LINEAR, 10, PITCH, PITCH, DST, 3, 4 << 16 | 4, 0, 4 << 16 | 4, 8 << 16 | 8, SRC,
                                     0x00200000, 1, 3, 2, 1);
    w[w.size() - 6] = 0x00200000;
    Run(w);
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 4; x++)
            for (u32 b = 0; b < 4; b++) {
                // Points at byte b of the upper left texel of the block: two source rows down per
                // y and two texels, 8 bytes, along per x.
                const u8* s = src + 2 * y * PITCH + 8 * x + b;
                int mean = (s[0] + s[4] + s[PITCH] + s[PITCH + 4]) / 4;
                // The integer mean is cut off while the filter may round, so a difference of 1 is
                // accepted.
                EXPECT_LE(abs(dst[y * PITCH + 4 * x + b] - mean), 1) << x << "," << y << " byte " << b;
            }
    // Byte 16 follows the four texels of row 0 and is still inside the 32-byte pitch.
    EXPECT_EQ(dst[16], 0xEE) << "nothing past the out width";
}

TEST_F(TransferTest, InlineImages)
{
    const u32 DST = 0x400000;
    u32* dst = (u32*)Host(0, DST, 64 * 4);
    struct Case { u32 x, width; };
    // An odd width that needs a pad word, an even one that does not, and a single texel at x = 63,
    // the last position before the refused 64.
    for (const Case& c : {Case{0, 3}, Case{5, 4}, Case{63, 1}}) {
        for (u32 i = 0; i < 64; i++)
            dst[i] = 0xEEEEEEEE;
        std::vector<u32> words = {inc(0x6188, 1), LOCAL, inc(0x6300, 4), 11, 0, 0, DST,
                                  inc(0xA304, 3), c.x, 1u << 16 | c.width, 1u << 16 | c.width,
                                  inc(0xA400, c.width)};
        for (u32 i = 0; i < c.width; i++)
            words.push_back(0xA0B0C000 + i);
        // Texel data takes an even number of words, yet the header counts only the texels. The
        // engine has to step over this word itself; read as a header, it would derail the commands
        // that follow.
        if (c.width & 1)
            words.push_back(0xBAD0BAD0); // the pad word
        // Sets the reference register to a value that differs between the cases, 0x103, 0x104 and
        // 0x101, so a value left by an earlier case does not pass.
        words.insert(words.end(), {inc(0x0050, 1), 0x100 + c.width});
        Run(words);
        // The texel words keep their byte order in memory.
        for (u32 i = 0; i < 64; i++) {
            u32 expect = i >= c.x && i < c.x + c.width ? __builtin_bswap32(0xA0B0C000 + i - c.x) : 0xEEEEEEEE;
            EXPECT_EQ(dst[i], expect) << c.x << " " << c.width << " texel " << i;
        }
        EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x100 + c.width) << "the method after the padded texels runs";
    }

    struct Bad { const char* what; u32 format, dst, point, out, in, words; const char* message; };
    // The point and the sizes are packed with y or height above x or width. The last row asks for
    // two texels, 8 bytes, where 4 are left.
    const Bad cases[] = {
        {"x of 64", 11, DST, 64, 1u << 16 | 2, 1u << 16 | 2, 4, "inline failed\n\tpoint = \\(64, 0\\)"},
        {"y not 0", 11, DST, 1u << 16, 1u << 16 | 2, 1u << 16 | 2, 4, "point = \\(0, 1\\)"},
        {"two rows", 11, DST, 0, 2u << 16 | 2, 2u << 16 | 2, 4, "out_size = \\(2, 2\\)"},
        {"widths differ", 11, DST, 0, 1u << 16 | 2, 1u << 16 | 3, 4, "in_size = \\(3, 1\\)"},
        {"destination format", 10, DST, 0, 1u << 16 | 2, 1u << 16 | 2, 4, "unknown dst_format a\n"},
        {"texels past the buffer", 11, DST, 0, 1u << 16 | 200, 1u << 16 | 200, 4, "inline image of 200 texels: only 4 words"},
        {"past local memory", 11, GCM_LOCAL_SIZE - 4, 0, 1u << 16 | 2, 1u << 16 | 2, 4, "2D inline destination: offset 0ffffffc"},
    };
    for (const Bad& b : cases) {
        std::vector<u32> words = {inc(0x6188, 1), LOCAL, inc(0x6300, 4), b.format, 0, 0, b.dst,
                                  inc(0xA304, 3), b.point, b.out, b.in};
        // These zeros are all that follows the size words, so the 200-texel case runs out of
        // buffer.
        for (u32 i = 0; i < b.words; i++)
            words.push_back(0);
        EXPECT_FATAL(Run(words), b.message) << b.what;
    }
}

TEST(SwizzleTable, InterleavesCoordinateBitsAndStaysInsideTheImage)
{
    // The table is indexed by y * w + x and gives the element the texel is stored at.
    struct Case { u32 w, h; std::vector<u32> table; };
    // In the 4x4 table, entry 2 is texel (2, 0) at element 4, and entry 4 is texel (0, 1) at
    // element 2. For 2x4 the one bit of x is already lowest, so the order comes out linear.
    const Case cases[] = {
        {4, 4, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}},
        // Wider than high: the upper bits of x follow the interleaved ones.
        {8, 2, {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15}},
        // Higher than wide: the upper bits of y follow.
        {2, 4, {0, 1, 2, 3, 4, 5, 6, 7}},
        {1, 1, {0}},
    };
    for (const Case& c : cases) {
        const u32* t = tex_GetSwizzleTable(c.w, c.h);
        EXPECT_EQ(std::vector<u32>(t, t + c.w * c.h), c.table) << c.w << "x" << c.h;
        // Comparing the pointers shows that a second request returns the same table, not an equal
        // copy.
        EXPECT_EQ(tex_GetSwizzleTable(c.w, c.h), t) << "built once per size";
    }
    // Sides that are not powers of two are the hard case: interleaving x = 2 and y = 2 gives
    // element 12, outside a 3x3 image of 9 texels. Code that indexes an image through the table
    // relies on entries staying below w * h.
    for (u32 w : {3u, 5u, 17u, 1u, 100u})
        for (u32 h : {3u, 1u, 6u, 33u}) {
            const u32* t = tex_GetSwizzleTable(w, h);
            for (u32 i = 0; i < w * h; i++)
                ASSERT_LT(t[i], w * h) << w << "x" << h << " entry " << i;
        }
    // An empty side is refused, and so is 0x10000 x 0x10000, whose 2^32 texels would wrap to 0 in
    // a 32-bit product.
    EXPECT_FATAL(tex_GetSwizzleTable(0, 4), "swizzle table of 0 x 4 texels\n");
    EXPECT_FATAL(tex_GetSwizzleTable(0x10000, 0x10000), "swizzle table of 65536 x 65536 texels\n");
}

} // namespace

// Unscaled transfers on the device: where a side starts in a colour surface,
// its texels are read from the surface and written to it as well as to guest
// memory; texels a copy covers in part keep their other bytes, and rows past
// the surface's bottom are guest memory only. The expected bytes come from a
// model of both memories as the guest sees them (a texel's bytes A, R, G, B).
TEST_F(ScaledTransferTest, UnscaledTransfersReadAndWriteSurfacesInPlace)
{
    // The 16x16 surface covers SIZE = 1024 bytes, while SPAN takes in the guest memory behind it,
    // where rows past the bottom end up.
    enum : u32 { SURF = 0x100000, MEM = 0x200000, PITCH = 64, SIZE = 16 * PITCH, SPAN = 0x1000 };
    struct Case { const char* what; u32 src, dst, bytes, lines; };
    // The first case writes bytes 6 to 15 of each row: the last two bytes of texel 1, then texels
    // 2 and 3 whole. The third starts at row 14 with four rows, so rows 16 and 17 lie below the
    // surface.
    const Case cases[] = {
        {"guest memory into a surface, from the middle of a texel", MEM, SURF + 2 * PITCH + 6, 10, 3},
        {"a surface into guest memory", SURF + 3 * PITCH + 16, MEM + 8, 12, 2},
        {"rows past the surface's bottom", MEM, SURF + 14 * PITCH + 4, 16, 4},
        {"a surface onto itself", SURF, SURF + 8 * PITCH + 8, 32, 4},
    };
    auto texel = [](u32 x, u32 y) { return 0xFF000000u | y << 16 | x << 8 | 0x5A; };
    for (const Case& c : cases) {
        u8* surf_mem = Host(0, SURF, SPAN);
        u8* mem = Host(0, MEM, SPAN);
        // Memory under the surface differs from its texels, so a source read from the wrong one of
        // the two shows up.
        memset(surf_mem, 0x01, SPAN);
        Pattern(mem, SPAN, 3);
        test_make_surface(SURF, 16, 16, PITCH);
        SurfaceRecord* s = surface_Find(SURF, 0, PITCH, 16, 16);
        ASSERT_NE(s, nullptr);
        for (u32 y = 0; y < 16; y++)
            for (u32 x = 0; x < 16; x++) {
                RECT r = {(LONG)x, (LONG)y, (LONG)x + 1, (LONG)y + 1};
                ASSERT_EQ(Device->ColorFill(s->surface, &r, texel(x, y)), D3D_OK);
            }
        // The model: the surface's texels, guest memory under and past it, and the other memory.
        std::vector<u8> surface(SIZE), under(surf_mem, surf_mem + SPAN), other(mem, mem + SPAN);
        // Stores the surface as guest bytes, highest byte first, so that copies cutting through a
        // texel can be modelled byte by byte.
        for (u32 i = 0; i < SIZE; i += 4) {
            u32 v = texel(i % PITCH / 4, i / PITCH);
            u8 be[4] = {(u8)(v >> 24), (u8)(v >> 16), (u8)(v >> 8), (u8)v};
            memcpy(&surface[i], be, 4);
        }
        // Whether a side uses the surface is decided once, by where it starts, not row by row.
        bool src_in = c.src >= SURF && c.src < SURF + SIZE, dst_in = c.dst >= SURF && c.dst < SURF + SIZE;
        // Maps an offset to its byte in the model. Even for a side that starts in the surface,
        // offsets beyond its SIZE bytes fall back to guest memory.
        auto at = [&](u32 offset, bool in_surface) -> u8* {
            if (offset >= SURF && offset < SURF + SPAN)
                return in_surface && offset < SURF + SIZE ? &surface[offset - SURF] : &under[offset - SURF];
            return &other[offset - MEM];
        };
        // All source bytes are collected before any are written, so the surface copied onto itself
        // is read in its old state.
        std::vector<u8> rows;
        for (u32 line = 0; line < c.lines; line++)
            for (u32 b = 0; b < c.bytes; b++)
                rows.push_back(*at(c.src + line * PITCH + b, src_in));
        for (u32 line = 0; line < c.lines; line++)
            for (u32 b = 0; b < c.bytes; b++) {
                u32 offset = c.dst + line * PITCH + b;
                *at(offset, false) = rows[line * c.bytes + b];
                // The byte has already gone to guest memory; a destination in the surface gets it
                // there too. Below the surface's bottom both lookups give the same guest byte, so
                // writing twice changes nothing.
                if (dst_in)
                    *at(offset, true) = rows[line * c.bytes + b];
            }

        Run({inc(0x2184, 2), LOCAL, LOCAL, inc(0x230C, 8), c.src, c.dst, PITCH, PITCH, c.bytes, c.lines, 0x0101, 0});

        std::vector<u32> got = read_surface(Device, s->surface, 16, 16);
        for (u32 i = 0; i < 16 * 16; i++) {
            // Joins the four model bytes into 0xAARRGGBB, the form read_surface returns. The first
            // byte is cast to u32 because shifting it by 24 as an int could reach the sign bit.
            u32 expect = (u32)surface[4 * i] << 24 | surface[4 * i + 1] << 16 | surface[4 * i + 2] << 8 | surface[4 * i + 3];
            if (got[i] != expect) {
                ADD_FAILURE() << c.what << ": surface texel (" << i % 16 << ", " << i / 16 << ") is " << std::hex
                              << got[i] << ", not " << expect;
                break;
            }
        }
        // Covers the bytes under the surface as well as the rows past its bottom; when the surface
        // is only the source, this whole span must still be 0x01.
        EXPECT_EQ(std::vector<u8>(surf_mem, surf_mem + SPAN), under) << c.what << ": guest memory at the surface";
        EXPECT_EQ(std::vector<u8>(mem, mem + SPAN), other) << c.what << ": guest memory elsewhere";
        surface_ReleaseAll();
    }
}
