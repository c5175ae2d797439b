// Textures: every format's converter against texels worked out independently
// (texture_reference.py), the texture methods' decoding, the texture cache
// (reuse, growth, slots, dirty marking by every kind of guest store) and the
// refusals. No Direct3D device: binding measures and caches without one.
#include <cstring>
#include <functional>
#include <vector>
#include "gcm/gcm.h"
#include "gcm/render_surface.h"
#include "gcm/texture_cache.h"
#include "gcm/texture_sampler.h"
#include "gcm/texture_transfer.h"
#include "gcm/texture_upload.h"
#include "ppu/ppu_fixture.h"
#include "spu/SPU_MFC.h"
#include "spu/spu.h"
#include "test_surface.h"
#include "test_util.h"

namespace {

// One row of the reference table. The converter must turn src, laid out as in guest memory, into
// exactly expected, with destination rows dst_pitch bytes apart. The last three fields are
// compared for TEXTURE_X32_FLOAT rows alone, where the converter also reports a value range
// through the unit.
struct ConverterCase
{
    const char* name;
    u8 format;
    u8 swizzled;
    u32 width, height, pitch, dst_pitch;
    std::vector<u8> src, expected;
    u8 denormalise;
    float value_min, value_max;
};

// The rows are pasted in by the preprocessor as brace initialisers, so the order and types of
// ConverterCase's fields must agree with what the generated file holds. Reordering a field there
// means regenerating the rows.
const ConverterCase CONVERTER_CASES[] = {
#include "texture_reference.inc"
};

// Builds a unit directly, without the texture methods, so that converters can be tested apart from
// method decoding. Everything not set here is zero: no cube, no address, no border.
TextureUnit unit_of(u8 format, u8 swizzled, u32 width, u32 height, u32 pitch)
{
    TextureUnit u = {};
    u.format = format;
    u.swizzled = swizzled;
    u.width = (u16)width;
    u.height = (u16)height;
    u.pitch = pitch;
    u.mipmaps = 1;
    // Starts at 1 so that a converter which yields another channel order has to clear it. The
    // reference test reads the flag back after the conversion.
    u.channel_order = 1;
    return u;
}

TEST(TextureConverter, EveryFormatGivesTheReferenceTexels)
{
    for (const ConverterCase& c : CONVERTER_CASES) {
        TextureUnit u = unit_of(c.format, c.swizzled, c.width, c.height, c.pitch);
        // Null source and destination make this a measuring call: nothing is converted, and the
        // result is the number of source bytes a real conversion would read.
        u64 measured = tex_ConvertLevel(&u, 0, c.width, c.height, nullptr, nullptr, 0);
        // The measured size may exceed the reference bytes, so this is a lower bound and not an
        // equality. The resize below pads the source with zeros to that size, which keeps the real
        // conversion inside the vector.
        EXPECT_GE(measured, c.src.size()) << c.name;
        std::vector<u8> src = c.src;
        src.resize(measured);
        // The fill makes untouched bytes visible. The comparison covers the whole buffer, row
        // padding included, so a byte the converter skips must be 0xCD in the expected data too.
        std::vector<u8> dst(c.expected.size(), 0xCD);
        EXPECT_EQ(tex_ConvertLevel(&u, 0, c.width, c.height, src.data(), dst.data(), c.dst_pitch), measured) << c.name;
        EXPECT_EQ(dst, c.expected) << c.name;
        if (c.format == TEXTURE_X32_FLOAT) {
            EXPECT_EQ(u.denormalise, c.denormalise) << c.name;
            EXPECT_FLOAT_EQ(u.value_min, c.value_min) << c.name;
            EXPECT_FLOAT_EQ(u.value_max, c.value_max) << c.name;
        }
        // These three formats leave channel_order at 1. After any other format in the table the
        // flag must be 0.
        bool guest_order = c.format == TEXTURE_A8R8G8B8 || c.format == TEXTURE_D8R8G8B8 || c.format == TEXTURE_B8;
        EXPECT_EQ(u.channel_order, guest_order) << c.name;
    }
}

TEST(TextureConverter, MeasuresEveryFaceAndLevel)
{
    struct Case { const char* name; TextureUnit u; u64 bytes; };
    // Takes the unit by value and returns the changed copy, so it can wrap unit_of inside an
    // initialiser.
    auto with = [](TextureUnit u, u8 mipmaps, u8 cube) { u.mipmaps = mipmaps; u.cube = cube; return u; };
    // Sizes are worked out by hand. Two linear levels of 4 and 2 rows both step by 64 bytes,
    // giving 256 + 128 = 384. A swizzled cube gives 5 * 128 + 84 = 724, since no padding follows
    // the last face. DXT1 at 5x9 is 2 blocks wide and (9 + 3) / 4 = 3 rows high, at 8 bytes a
    // block: 48. DXT5 at 8x8 is 4 blocks, then one more for the 4x4 level: 80.
    const Case cases[] = {
        // 8x8 + 4x4 + 2x2 + 1x1 texels of 4 bytes.
        {"swizzled A8R8G8B8 with four levels", with(unit_of(TEXTURE_A8R8G8B8, 1, 8, 8, 0), 4, 0), 4 * (64 + 16 + 4 + 1)},
        {"linear levels share the pitch", with(unit_of(TEXTURE_A8R8G8B8, 0, 4, 4, 64), 2, 0), 4 * 64 + 2 * 64},
        // Six faces of 4x4 + 2x2 + 1x1 (84 bytes), each but the last rounded up to 128.
        {"swizzled cube faces are 128-aligned", with(unit_of(TEXTURE_A8R8G8B8, 1, 4, 4, 0), 3, 1), 5 * 128 + 84},
        {"linear cube faces are packed", with(unit_of(TEXTURE_A8R8G8B8, 0, 2, 2, 8), 1, 1), 6 * 16},
        // Block rows: 3 of (5 + 3) / 4 = 2 blocks.
        {"DXT1 rounds up to whole blocks", unit_of(TEXTURE_DXT1, 1, 5, 9, 0), 3 * 16},
        {"DXT5 blocks of 16 bytes", with(unit_of(TEXTURE_DXT5, 1, 8, 8, 0), 2, 0), 4 * 16 + 16},
    };
    for (const Case& c : cases) {
        // Copied because tex_Upload takes a pointer to a unit it may change, while the table is
        // const. The two null arguments ask for the size alone.
        TextureUnit u = c.u;
        EXPECT_EQ(tex_Upload(nullptr, nullptr, &u), c.bytes) << c.name;
    }
}

TEST(TextureConverter, RefusesWhatItCannotConvert)
{
    u8 dst[256];
    // The message is matched as a pattern, which is why the bars and the asterisk in the table are
    // escaped. Each body builds its own unit, so no case depends on another.
    struct Case { const char* message; std::function<void()> run; };
    const Case cases[] = {
        {"s->pitch == 0", [&] { TextureUnit u = unit_of(TEXTURE_A8R8G8B8, 0, 2, 2, 0); tex_ConvertLevel(&u, 0, 2, 2, nullptr, nullptr, 0); }},
        {"s->pitch != 0 \\|\\| s->pitch != s->width \\* 4", [&] {
            // A swizzled texture passes with pitch 0 or with width * 4, here 16. A pitch of 12 is
            // neither.
            TextureUnit u = unit_of(TEXTURE_A8R8G8B8, 1, 4, 4, 12);
            tex_ConvertLevel(&u, 0, 4, 4, nullptr, nullptr, 0);
        }},
        {"mipmap is not supported\n", [&] { TextureUnit u = unit_of(TEXTURE_B8, 0, 2, 2, 2); tex_ConvertLevel(&u, 1, 1, 1, nullptr, nullptr, 0); }},
        {"s->pitch == 0", [&] { TextureUnit u = unit_of(TEXTURE_B8, 0, 2, 2, 0); tex_ConvertLevel(&u, 0, 2, 2, nullptr, nullptr, 0); }},
        {"debug non-swizzle dxt1\n", [&] { TextureUnit u = unit_of(TEXTURE_DXT1, 0, 8, 8, 16); tex_ConvertLevel(&u, 1, 4, 4, nullptr, nullptr, 0); }},
        {"s->pitch == 0\n", [&] { TextureUnit u = unit_of(TEXTURE_DXT3, 0, 8, 8, 0); tex_ConvertLevel(&u, 0, 8, 8, nullptr, nullptr, 0); }},
        {"pitch > dst_pitch\n", [&] {
            // This refusal needs a real source and destination, unlike the measuring calls around
            // it. An 8-texel DXT1 row is 2 blocks of 8 bytes, so 16 bytes do not fit a destination
            // pitch of 8. The 2x2 blocks take 32 of these 64 bytes.
            static u8 src[64];
            TextureUnit u = unit_of(TEXTURE_DXT1, 1, 8, 8, 0);
            tex_ConvertLevel(&u, 0, 8, 8, src, dst, 8);
        }},
        {"mipmap is not supported\n", [&] { TextureUnit u = unit_of(TEXTURE_X32_FLOAT, 1, 2, 2, 0); tex_ConvertLevel(&u, 1, 1, 1, nullptr, nullptr, 0); }},
        {"Unknown texture format 8f\n", [&] { TextureUnit u = unit_of(0x8F, 1, 2, 2, 0); tex_ConvertLevel(&u, 0, 2, 2, nullptr, nullptr, 0); }},
        {"Unknown texture format 5\n", [] { tex_D3DFormat(0x05); }},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(c.run(), c.message) << c.message;
}

// The texture methods through the cache, on guest memory without a device.
class TextureCacheTest : public PpuTest
{
protected:
    // LOCAL is the guest address of offset 0 in local memory, so a texture at TEX_OFFSET is
    // written through LOCAL + TEX_OFFSET. In FORMAT_LOCAL, 0x0009 is location 0 plus one with the
    // border flag, and 1 << 16 is a mipmap count of one.
    enum : u32 {
        LOCAL = 0x40000000,
        TEX_OFFSET = 0x100000,
        // The two lowest bits of the format word name the location plus one;
        // bit 3 is the border flag, bit 13 linear.
        FORMAT_LOCAL = 0x0009 | 1 << 16,
        LINEAR = 0x2000,
    };

    void SetUp() override
    {
        PpuTest::SetUp();
        // The cache and the sampler are globals that outlive a test, so both are brought to a
        // known state here. Several tests rely on an empty cache when they expect exact indices or
        // entry counts.
        tex_ReleaseAll();
        Sampler().Reset();
        // Done after Reset, so whatever it leaves in the flags is overridden and a unit becomes
        // dirty through the methods the test itself sends.
        for (TextureUnit& u : Sampler().units)
            u.dirty = 0;
    }

    void TearDown() override
    {
        tex_ReleaseAll();
        PpuTest::TearDown();
    }

    static TextureSampler& Sampler() { return g_texture_sampler; }

    // A swizzled A8R8G8B8 texture of w x h at offset, enabled on unit i.
    static void SetTexture(u32 i, u32 offset, u32 w, u32 h, u32 format = TEXTURE_A8R8G8B8)
    {
        // The format byte sits in bits 8 to 15. Passing a format without the linear bit is what
        // makes the texture swizzled.
        rsx_SetTextureOffsetFormat(i, offset, FORMAT_LOCAL | format << 8);
        // Width is in the upper half of the word and height in the lower: 16x16 is 0x00100010.
        rsx_SetTextureImageRect(i, w << 16 | h);
        // Bit 31 enables the unit. The LOD limits, anisotropy and alpha kill in the same word all
        // become 0.
        rsx_SetTextureControl0(i, 0x80000000);
        // Pitch 0 suits a swizzled texture and also clears a pitch left on the unit by an earlier
        // call.
        rsx_SetTextureControl3(i, 0);
    }

    // Returns a copy, so it shows the entry as it was at the call; ask again after a draw or a
    // store. The unit must be bound to the cache, since an unbound one has index -1.
    static TextureCacheEntry Entry(u32 i) { return tex_GetEntry(Sampler().units[i].cache_index); }

    // Stands in for one draw: Apply brings the units up to date and uploads what is stale, then
    // ClearUsed ends the draw's use of them.
    static void Draw()
    {
        Sampler().Apply();
        Sampler().ClearUsed();
    }

    // Executes a store word with r3 = base.
    void Store(u32 word, u32 base)
    {
        Main->gpr[3] = base;
        // The value that stw, stb and std write from r4. The index register r5 of stvx and dcbz is
        // left alone, so a case sets it before calling Store.
        Main->gpr[4] = 0x11223344;
        ExecWord(Main, word);
    }
};

// Encoders for PowerPC instruction words, with the primary opcode in the top six bits. stw(4, 3,
// 0x100) gives 0x90830100. The displacement is ORed in without a mask, so it must be non-negative
// and fit 16 bits or it would corrupt the register fields.
u32 stw(u32 rs, u32 ra, u32 d) { return 36u << 26 | rs << 21 | ra << 16 | d; }
u32 stb(u32 rs, u32 ra, u32 d) { return 38u << 26 | rs << 21 | ra << 16 | d; }
// The low two bits of this form select the instruction, so d must be a multiple of 4. The
// underscore keeps the name apart from namespace std.
u32 std_(u32 rs, u32 ra, u32 d) { return 62u << 26 | rs << 21 | ra << 16 | d; }
// Indexed form: primary opcode 31, with the extended opcode one bit up from the bottom. The
// address is ra + rb, so there is no displacement.
u32 stvx(u32 vs, u32 ra, u32 rb) { return 31u << 26 | vs << 21 | ra << 16 | rb << 11 | 231u << 1; }
u32 dcbz(u32 ra, u32 rb) { return 31u << 26 | ra << 16 | rb << 11 | 1014u << 1; }

TEST_F(TextureCacheTest, MethodWordsDecodeIntoTheUnit)
{
    // The byte 0xA8 is format 0x88 with bit 13 of the word, the linear flag, on top; the unit must
    // keep the format without it. The low digit D is border 8, cube 4 and location 1, which is
    // stored as 0.
    rsx_SetTextureOffsetFormat(2, 0x1230, 0x0003A89D);   // mipmaps 3, linear, format 0x88, dimension 9, border, cube, local
    // One field per hex digit, from the lowest: wrap_s 3, anisotropy_bias 1, wrap_t B,
    // unsigned_remap, wrap_r 4, gamma 3, signed_remap 2, zfunc 1. The digit for unsigned_remap is
    // 5 yet the unit must hold 1, so that field is not the whole digit.
    rsx_SetTextureAddress(2, 0x12345B13);
    // From the top: enable in bit 31, min_lod from bit 19, max_lod from bit 7, anisotropy from bit
    // 4, and alpha kill in bit 2, which is why 4 reads back as 1. The alternating bits of 0x155
    // and 0x2AA would show a shift that is off by one.
    rsx_SetTextureControl0(2, 0x80000000 | 0x155 << 19 | 0x2AA << 7 | 5 << 4 | 4);
    rsx_SetTextureControl1(2, 0x000AE4B1);
    rsx_SetTextureControl3(2, 0x3FF << 20 | 0x3FFFF);
    // 0x1FFF fills the 13 bits of the LOD bias and 5 << 13 lies directly above it, so a wrong mask
    // on either field changes the other.
    rsx_SetTextureFilter(2, 0x0A0C1FFF | 5 << 13);
    rsx_SetTextureImageRect(2, 640 << 16 | 480);
    rsx_SetTextureBorderColor(2, 0xAABBCCDD);
    const TextureUnit& u = Sampler().units[2];
    EXPECT_EQ(u.dirty, 1);
    EXPECT_EQ(u.offset, 0x1230u);
    EXPECT_EQ(u.format, 0x88);
    EXPECT_EQ(u.swizzled, 0);
    EXPECT_EQ(u.normalized, 1);
    EXPECT_EQ(u.mipmaps, 3);
    EXPECT_EQ(u.dimension, 9);
    EXPECT_EQ(u.border, 1);
    EXPECT_EQ(u.cube, 1);
    EXPECT_EQ(u.location, 0);
    EXPECT_EQ(u.address, LOCAL + 0x1230);
    u8 address[8] = {u.zfunc, u.gamma, u.wrap_r, u.wrap_t, u.wrap_s, u.unsigned_remap, u.anisotropy_bias, u.signed_remap};
    EXPECT_EQ(std::vector<u8>(address, address + 8), (std::vector<u8>{1, 3, 4, 0xB, 3, 1, 1, 2}));
    EXPECT_EQ(u.enable, 1);
    EXPECT_EQ(u.min_lod, 0x155);
    EXPECT_EQ(u.max_lod, 0x2AA);
    EXPECT_EQ(u.max_anisotropy, 5);
    EXPECT_EQ(u.alpha_kill, 1);
    // 0xE4B1: ops B 3, G 2, R 1, A 0 (bits 8-15 = 0xE4), sources B 2, G 3, R 0, A 1 (0xB1).
    EXPECT_EQ(u.remap_order, 0xA);
    EXPECT_EQ(std::vector<u8>(u.remap_op, u.remap_op + 4), (std::vector<u8>{0, 1, 2, 3}));
    EXPECT_EQ(std::vector<u8>(u.remap_src, u.remap_src + 4), (std::vector<u8>{1, 0, 3, 2}));
    EXPECT_EQ(u.pitch, 0x3FFFFu);
    EXPECT_EQ(u.depth, 0x3FF);
    EXPECT_EQ(u.lod_bias, 0x1FFF);
    EXPECT_EQ(u.convolution, 5);
    EXPECT_EQ(u.min_filter, 0x0C);
    EXPECT_EQ(u.mag_filter, 0xA);
    EXPECT_EQ(u.width, 640);
    EXPECT_EQ(u.height, 480);
    EXPECT_EQ(u.border_colour, 0xAABBCCDDu);

    // Texture8 sets the same unit fields from one packet; vertex units are 16 + i.
    const u32 a[4] = {0x40, FORMAT_LOCAL | TEXTURE_DXT1 << 8, 0x00010101, 0x80000000};
    const u32 b[4] = {0x0000AAE4, 0x02050000, 8 << 16 | 4, 0x11};
    // The first array carries offset, format, address and control 0; the second carries control 1,
    // filter, image rectangle and border colour.
    rsx_Texture8(5, a, b);
    EXPECT_EQ(Sampler().units[5].format, TEXTURE_DXT1);
    EXPECT_EQ(Sampler().units[5].width, 8);
    EXPECT_EQ(Sampler().units[5].border_colour, 0x11u);
    EXPECT_EQ(Sampler().units[5].min_filter, 5);
    // The format word 0x0001 has no border flag and no mipmap count. The fragment methods refuse
    // such a word, but the vertex form accepts it, and a count of 0 is stored as 1.
    rsx_SetVertexTextureOffsetFormat(1, 0x80, 0x0001 | TEXTURE_X32_FLOAT << 8);
    rsx_SetVertexTextureImageRect(1, 4 << 16 | 2);
    EXPECT_EQ(Sampler().units[17].format, TEXTURE_X32_FLOAT);
    EXPECT_EQ(Sampler().units[17].border, 0) << "the vertex form passes the border bit on";
    EXPECT_EQ(Sampler().units[17].mipmaps, 1) << "no mipmap count is one level";
    EXPECT_EQ(Sampler().units[17].height, 2);
}

TEST_F(TextureCacheTest, RefusesBorderlessAndUnmappedTextures)
{
    // The missing border flag is refused by the method itself, before anything is bound. The
    // mapping and format cases below also need the bind.
    EXPECT_FATAL(rsx_SetTextureOffsetFormat(0, 0, 0x0001 | TEXTURE_A8R8G8B8 << 8), "border texture\n");
    const u32 a[4] = {0, 0x0001 | TEXTURE_A8R8G8B8 << 8, 0, 0}, b[4] = {};
    EXPECT_FATAL(rsx_Texture8(0, a, b), "border texture\n");
    // 64x64 texels of 4 bytes from 4 KiB below the end of local memory.
    EXPECT_FATAL({ SetTexture(0, 0x0FFFF000, 64, 64); Sampler().BindUnit(0); },
                 "texture: offset 0ffff000 \\(location 0, 16384 bytes\\) is not mapped");
    EXPECT_FATAL({ SetTexture(0, 0, 4, 4, 0x8A); Sampler().BindUnit(0); }, "Unknown texture format 8a\n");
}

TEST_F(TextureCacheTest, ZeroSizeLeavesTheUnitUnbound)
{
    // One unit has no width and the other no height, because either alone must stop the unit from
    // reaching the cache.
    SetTexture(0, TEX_OFFSET, 0, 16);
    SetTexture(1, TEX_OFFSET, 16, 0);
    Draw();
    EXPECT_EQ(Sampler().units[0].cache_index, -1);
    EXPECT_EQ(Sampler().units[1].cache_index, -1);
    EXPECT_EQ(tex_EntryCount(), 0u);
}

TEST_F(TextureCacheTest, AnUnchangedTextureIsFoundAgainAndNotUploaded)
{
    SetTexture(0, TEX_OFFSET, 16, 16);
    Draw();
    i32 index = Sampler().units[0].cache_index;
    ASSERT_GE(index, 0);
    EXPECT_EQ(Entry(0).size, 16u * 16 * 4);
    EXPECT_EQ(Entry(0).dirty, 0) << "taken by the upload";
    // The same texture on another unit, and again on the first: the one entry.
    SetTexture(3, TEX_OFFSET, 16, 16);
    // Sending the same words again makes the unit go through the lookup once more. It must match
    // the existing entry and not add one.
    SetTexture(0, TEX_OFFSET, 16, 16);
    Draw();
    EXPECT_EQ(Sampler().units[3].cache_index, index);
    EXPECT_EQ(Sampler().units[0].cache_index, index);
    EXPECT_EQ(tex_EntryCount(), 1u);
    IDirect3DBaseTexture9* texture;
    // tex_TakeUpload reports whether an upload is pending and clears that state, so a second call
    // with no store between returns false.
    EXPECT_FALSE(tex_TakeUpload(index, &texture)) << "no store since: no upload";
}

TEST_F(TextureCacheTest, EveryKindOfGuestStoreMarksTheTextureItWrites)
{
    SetTexture(0, TEX_OFFSET, 16, 16);   // 1 KiB from LOCAL + TEX_OFFSET
    Draw();
    i32 index = Sampler().units[0].cache_index;
    u32 texture = LOCAL + TEX_OFFSET;
    // The texture covers offsets 0 to 0x3FF. A store marks it when at least one byte falls in that
    // range: std at -4 writes 8 bytes and reaches the first 4, stvx at 0x3F0 ends exactly at
    // 0x400. Sharing a page is not enough, as stw at 0x400 shows.
    struct Case { const char* what; std::function<void()> store; bool marks; };
    const Case cases[] = {
        {"stw inside", [&] { Store(stw(4, 3, 0x100), texture); }, true},
        {"stb on the last byte", [&] { Store(stb(4, 3, 0x3FF), texture); }, true},
        {"std across the start", [&] { Store(std_(4, 3, 0), texture - 4); }, true},
        {"stvx on the last 16 bytes", [&] { Main->gpr[5] = 0x3F0; Store(stvx(0, 3, 5), texture); }, true},
        {"dcbz of the first block", [&] { Main->gpr[5] = 0x40; Store(dcbz(3, 5), texture); }, true},
        {"stw just past the end, on the same page", [&] { Store(stw(4, 3, 0x400), texture); }, false},
        {"stw just before the start", [&] { Store(stw(4, 3, 0), texture - 4); }, false},
        {"stw on a page without textures", [&] { Store(stw(4, 3, 0), LOCAL + 0x200000); }, false},
        {"stw to main memory", [&] { Store(stw(4, 3, 0), DATA); }, false},
        {"2D copy into the texture", [&] {
            // These settings live in a global and stay there for the cases after this one, so the
            // order of the transfer cases matters.
            g_texture_transfer.src_location = g_texture_transfer.dst_location = GCM_LOCATION_LOCAL;
            g_texture_transfer.src_format = g_texture_transfer.dst_format = 1;
            g_texture_transfer.src_offset = 0x300000;
            // The row starts 8 bytes before the texture's end at 0x400, so its first bytes are the
            // ones that hit.
            g_texture_transfer.dst_offset = TEX_OFFSET + 0x3F8;
            g_texture_transfer.src_pitch = g_texture_transfer.dst_pitch = 64;
            g_texture_transfer.in_width = 8;
            g_texture_transfer.in_height = 1;
            g_texture_transfer.Copy();
        }, true},
        {"2D copy beside the texture", [&] {
            // Repeats the previous copy with all its other settings, moved to the first byte after
            // the texture.
            g_texture_transfer.dst_offset = TEX_OFFSET + 0x400;
            g_texture_transfer.Copy();
        }, false},
        {"inline image into the texture", [&] {
            const u32 words[2] = {1, 2};
            g_texture_transfer.dst_format = 11;
            // Two words of 4 bytes from 4 below the start: the first misses and the second lands
            // on the texture's first bytes.
            g_texture_transfer.dst_offset = TEX_OFFSET - 4;
            g_texture_transfer.InlineImage(0, words, 2);
        }, true},
    };
    for (const Case& c : cases) {
        IDirect3DBaseTexture9* t;
        // Clears the mark left by the case before. Without this a case that expects no mark would
        // see the old one.
        tex_TakeUpload(index, &t);
        c.store();
        EXPECT_EQ(tex_EntryDirty(index), c.marks) << c.what;
    }
}

TEST_F(TextureCacheTest, SpuDmaIntoLocalMemoryMarksTheTexture)
{
    SetTexture(0, TEX_OFFSET, 16, 16);
    Draw();
    i32 index = Sampler().units[0].cache_index;
    // 256 KiB, the size of an SPU's local store. Static storage keeps it off the stack.
    static u8 ls[0x40000];
    static SpuRecord r{};
    r.ls = ls;
    // The miss comes first because a mark stays until the upload is taken. The second transfer
    // writes 0x380 to 0x3FF, the last 128 bytes of the texture.
    spu_mfc_transfer(&r, 0, SPU_MFC_PUT, 0, LOCAL + TEX_OFFSET + 0x400, 0x80);
    EXPECT_FALSE(tex_EntryDirty(index)) << "after the texture";
    spu_mfc_transfer(&r, 0, SPU_MFC_PUT, 0, LOCAL + TEX_OFFSET + 0x380, 0x80);
    EXPECT_TRUE(tex_EntryDirty(index));
}

TEST_F(TextureCacheTest, AStoreIntoABoundTextureShowsAtTheNextDraw)
{
    SetTexture(0, TEX_OFFSET, 16, 16);
    Draw();
    i32 index = Sampler().units[0].cache_index;
    Store(stw(4, 3, 0), LOCAL + TEX_OFFSET + 0x20);
    ASSERT_TRUE(tex_EntryDirty(index));
    Draw();   // no texture method between the draws
    EXPECT_FALSE(tex_EntryDirty(index)) << "uploaded again at the draw's begin";
}

TEST_F(TextureCacheTest, GrowthKeepsIndicesAndAnOverlapTakesTheSlot)
{
    // Forty distinct textures, 4 KiB apart: the array grows several times.
    std::vector<i32> indices;
    for (u32 k = 0; k < 40; k++) {
        // 32 * 32 * 4 is 0x1000 bytes, so each texture ends where the next begins. They touch
        // without overlapping, and no entry pushes out another.
        SetTexture(0, TEX_OFFSET + k * 0x1000, 32, 32);
        Draw();
        indices.push_back(Sampler().units[0].cache_index);
    }
    EXPECT_EQ(tex_EntryCount(), 40u);
    for (u32 k = 0; k < 40; k++) {
        EXPECT_EQ(indices[k], (i32)k);
        // 0xFFC is the last word of texture k, so the search must cover the whole range and not
        // just the start address. The check after the loop asks for the first byte past the last
        // texture and finds none.
        EXPECT_EQ(tex_FindByAddress(LOCAL + TEX_OFFSET + k * 0x1000 + 0xFFC), (i32)k);
        EXPECT_EQ(tex_GetEntry(indices[k]).address, LOCAL + TEX_OFFSET + k * 0x1000);
    }
    EXPECT_EQ(tex_FindByAddress(LOCAL + TEX_OFFSET + 40 * 0x1000), -1);

    // Texture 7's address in another format: entry 7 is freed and its slot reused.
    SetTexture(0, TEX_OFFSET + 7 * 0x1000, 32, 32, TEXTURE_D8R8G8B8);
    Draw();
    EXPECT_EQ(Sampler().units[0].cache_index, 7);
    EXPECT_EQ(Entry(0).format, TEXTURE_D8R8G8B8);
    // Still 40, because the freed slot was taken again and the array did not grow.
    EXPECT_EQ(tex_EntryCount(), 40u);
    // A texture over 9 and 10 frees both; the lower slot takes it, the other stays free.
    SetTexture(0, TEX_OFFSET + 9 * 0x1000, 32, 64);
    Draw();
    EXPECT_EQ(Sampler().units[0].cache_index, 9);
    EXPECT_EQ(Entry(0).size, 0x2000u);
    EXPECT_EQ(tex_FindByAddress(LOCAL + TEX_OFFSET + 10 * 0x1000), 9);
    // A freed slot stays in the array and can still be read, marked invalid. Removing it would
    // shift the later entries and break the indices that units hold.
    EXPECT_TRUE(tex_GetEntry(10).invalid);
    // Stores into the freed texture's page still mark the one that covers it now.
    Store(stw(4, 3, 0), LOCAL + TEX_OFFSET + 10 * 0x1000 + 8);
    EXPECT_TRUE(tex_EntryDirty(9));
}

TEST_F(TextureCacheTest, DisabledUnitsAndResetKeepWhatTheCacheHolds)
{
    SetTexture(0, TEX_OFFSET, 8, 8);
    // Rewrites control 0 with the enable bit clear, after SetTexture had set it.
    rsx_SetTextureControl0(0, 0);
    Draw();
    EXPECT_GE(Sampler().units[0].cache_index, 0) << "cached, though nothing is bound";
    Sampler().Reset();
    const TextureUnit& u = Sampler().units[0];
    EXPECT_EQ(u.wrap_s, 1);
    EXPECT_EQ(u.wrap_r, 3);
    EXPECT_EQ(u.max_lod, 0xC00);
    EXPECT_EQ(u.min_filter, 5);
    EXPECT_EQ(u.mag_filter, 2);
    EXPECT_EQ(u.convolution, 1);
    // Units 0 to 15 belong to the fragment side, and the vertex units follow from 16.
    EXPECT_EQ(Sampler().units[15].vertex_unit, 0);
    EXPECT_EQ(Sampler().units[16].vertex_unit, 1);
}

// Render surfaces next to the cache, without a device (no_rsx keeps records
// without Direct3D objects).
class SurfaceTextureTest : public TextureCacheTest
{
protected:
    void SetUp() override
    {
        TextureCacheTest::SetUp();
        // Must be on before the first surface is made, so that records are created without
        // Direct3D objects.
        test_set_no_rsx(true);
    }

    void TearDown() override
    {
        // Runs while the switch is still on, so the records are released under the same setting
        // they were made with.
        surface_ReleaseAll();
        test_set_no_rsx(false);
        TextureCacheTest::TearDown();
    }
};

TEST_F(SurfaceTextureTest, BindingARenderTargetMarksTheTexturesInItsMemory)
{
    // A 16x16 target of 1 KiB at TEX_OFFSET; swizzled 8x8 textures of 256 bytes.
    struct Case { const char* what; i32 at; bool dirty; };
    // The target covers 0 to 0x3FF relative to TEX_OFFSET and each texture covers 0x100 bytes from
    // its own position. At -0x80 it reaches 0x7F and overlaps; at -0x100 it ends at the target's
    // first byte and does not.
    const Case cases[] = {
        {"at the target's address", 0, true},
        {"inside the target", 0x200, true},
        {"across its start", -0x80, true},
        {"across its end", 0x380, true},
        {"ending where it starts", -0x100, false},
        {"starting where it ends", 0x400, false},
    };
    for (const Case& c : cases) {
        tex_ReleaseAll();
        surface_ReleaseAll();
        // A negative position is converted to unsigned and wraps, which still gives the right sum:
        // 0x100000 - 0x100 is 0xFFF00.
        SetTexture(0, TEX_OFFSET + c.at, 8, 8);
        Draw();
        i32 index = Sampler().units[0].cache_index;
        ASSERT_GE(index, 0) << c.what;
        ASSERT_FALSE(tex_EntryDirty(index)) << c.what;
        SurfaceRecord* target = test_make_surface(TEX_OFFSET, 16, 16, 64);
        // Tried before the real binding because a mark, once set, would hide whether the null
        // target had caused it.
        surface_SetRenderTarget(nullptr, 1);
        EXPECT_FALSE(tex_EntryDirty(index)) << c.what << ": unbinding draws nothing";
        surface_SetRenderTarget(target, 0);
        EXPECT_EQ(tex_EntryDirty(index), c.dirty) << c.what;
    }
}

TEST_F(SurfaceTextureTest, AUnitThatNamesASurfaceTakesItInsteadOfTheCache)
{
    struct Case { const char* what; u32 format_word, w, h, pitch; u8 colour; bool from_surface; };
    // The surface is 16x16 with a pitch of 64, which is 16 texels of 4 bytes. A unit takes it when
    // the shape agrees; a missing pitch is accepted for swizzled A8R8G8B8 but not for D8R8G8B8,
    // and 8 rows against 16 go to the cache.
    const Case cases[] = {
        {"linear with the surface's pitch", TEXTURE_A8R8G8B8 << 8 | LINEAR, 16, 16, 64, 1, true},
        {"swizzled A8R8G8B8 without a pitch", TEXTURE_A8R8G8B8 << 8, 16, 16, 0, 1, true},
        {"swizzled D8R8G8B8 without a pitch", TEXTURE_D8R8G8B8 << 8, 16, 16, 0, 1, false},
        {"a depth buffer", TEXTURE_A8R8G8B8 << 8 | LINEAR, 16, 16, 64, 0, true},
        {"fewer rows", TEXTURE_A8R8G8B8 << 8 | LINEAR, 16, 8, 64, 1, false},
        {"a cube is never one surface", TEXTURE_A8R8G8B8 << 8 | LINEAR | 4, 16, 16, 64, 1, false},
    };
    for (const Case& c : cases) {
        tex_ReleaseAll();
        surface_ReleaseAll();
        // The surface has to exist before the draw, since that is when the unit chooses between it
        // and the cache.
        test_make_surface(TEX_OFFSET, 16, 16, 64, c.colour);
        rsx_SetTextureOffsetFormat(0, TEX_OFFSET, FORMAT_LOCAL | c.format_word);
        rsx_SetTextureImageRect(0, c.w << 16 | c.h);
        rsx_SetTextureControl0(0, 0x80000000);
        rsx_SetTextureControl3(0, c.pitch);
        Draw();
        const TextureUnit& u = Sampler().units[0];
        // A negative index means the unit took the surface. The entry count confirms that nothing
        // was cached on the side.
        EXPECT_EQ(u.cache_index < 0, c.from_surface) << c.what;
        EXPECT_EQ(tex_EntryCount(), c.from_surface ? 0u : 1u) << c.what;
        // A texture converted from guest memory in these two formats keeps channel order 1, while
        // one taken from a surface has 0.
        EXPECT_EQ(u.channel_order, c.from_surface ? 0 : 1) << c.what;
        EXPECT_EQ(u.colour, c.from_surface ? c.colour : 1) << c.what;
        if (!c.from_surface) {
            EXPECT_EQ(tex_GetEntry(u.cache_index).render_target, c.format_word & 4 ? 1 : 0)
                << c.what << ": a cube with a face drawn is made to receive it";
        }
    }
}

} // namespace
