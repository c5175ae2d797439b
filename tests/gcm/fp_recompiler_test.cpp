// Fragment program translation and the pixel-shader key: program blocks in
// guest byte order in, ps_3_0 tokens out.
#include <string>
#include <vector>
#include "gcm/fp_recompiler.h"
#include "gcm/pixel_shader.h"
#include "gcm/rsx_programs.h"
#include "gcm/shader_check.h"
#include "gcm/texture_sampler.h"
#include "memtrack.h"
#include "test_util.h"

typedef std::vector<std::string> Lines;

// Holds one PixelShader at a time together with the sampler it was built on. The shader keeps
// working from the sampler's address, so a test can change a unit in place and the next scan sees
// it.
class FpTest : public ::testing::Test
{
protected:
    TextureSampler sampler{};
    PixelShader* ps = nullptr;
    std::vector<u8> program;

    void SetUp() override
    {
        // Every unit starts as a plain colour texture whose channels each come from themselves. A
        // test then changes one field, and any difference in the output belongs to that field.
        sampler = TextureSampler{};
        ps = TRACKED_NEW PixelShader(&sampler);
        ps->SetColorTarget(1);
        for (TextureUnit& u : sampler.units) {
            u.colour = 1;
            u.channel_order = 1;
            for (u32 c = 0; c < 4; c++) {
                u.remap_op[c] = 2;
                u.remap_src[c] = (u8)c;
            }
        }
    }
    void TearDown() override { delete ps; }
    // Starts again with a new shader and default units, so that a loop's cases don't inherit each
    // other's fog, targets or sampler changes. The old shader is deleted first because SetUp
    // overwrites the pointer.
    void Fresh()
    {
        delete ps;
        SetUp();
    }

    void Use(const std::vector<u8>& blocks)
    {
        // The shader only points at the program, so the bytes are copied into a member that
        // outlives the caller's temporary. Assigning it may move the storage, which is why pointer
        // and size are set again each time.
        program = blocks;
        ps->program = program.data();
        ps->program_size = (u32)program.size();
    }

    Lines Translate(const std::vector<u8>& blocks)
    {
        Use(blocks);
        // The scan runs before the translation in every test: it sets the key, and the constant
        // registers it assigns have to agree with those the translator uses.
        fp_ScanProgram(ps);
        fp_Recompile(ps);
        EXPECT_EQ(shader_validate(ps->shader_d3d, ps->shader_d3d_size), "");
        ShaderListing l = shader_disassemble(ps->shader_d3d, ps->shader_d3d_size);
        EXPECT_EQ(l.error, "");
        return l.lines;
    }

    Lines Body(const std::vector<u8>& blocks)
    {
        Lines all = Translate(blocks), body;
        // Starts at 1 to pass over the version line, then drops declarations and constant
        // definitions, leaving only the instructions. Tests that care about the dropped lines call
        // Translate instead.
        for (size_t i = 1; i < all.size(); i++)
            if (all[i].compare(0, 3, "dcl") != 0 && all[i].compare(0, 3, "def") != 0)
                body.push_back(all[i]);
        return body;
    }
};

static std::vector<u8> blocks(std::initializer_list<FpInst> insts)
{
    std::vector<u8> out;
    for (const FpInst& in : insts)
        fp_put(out, in);
    return out;
}

TEST_F(FpTest, MoveFromColourIsExactTokens)
{
    Use(blocks({FpInst(1).dst(0).src(0, fp_in()).input(1).last()}));
    fp_ScanProgram(ps);
    fp_Recompile(ps);
    // Seventeen tokens. The top byte of an instruction token gives the number of tokens that
    // follow it: 0x05000051 is a def with a register and four floats, 0x02000001 a mov with
    // destination and source. Guest input 1 comes out as the colour input v0.
    const u32 expected[] = {
        0xFFFF0300,
        0x05000051, 0xA00F0000, 0x00000000, 0x3F800000, 0x40000000, 0x40400000,   // def c0, 0, 1, 2, 3
        0x0200001F, 0x8000000A, 0x900F0000,                                       // dcl_color v0
        0x02000001, 0x800F0000, 0x90E40000,                                       // mov r0, v0
        0x02000001, 0x800F0800, 0x80E40000,                                       // mov oC0, r0
        0x0000FFFF,
    };
    // The size counts 32-bit tokens, not bytes; DumpWritesTheTokensToNumberedFiles multiplies it
    // by 4 for the same reason.
    ASSERT_EQ(ps->shader_d3d_size, sizeof(expected) / 4);
    for (u32 i = 0; i < ps->shader_d3d_size; i++)
        EXPECT_EQ(ps->shader_d3d[i], expected[i]) << "token " << i;
    EXPECT_EQ(shader_validate(ps->shader_d3d, ps->shader_d3d_size), "");
}

// The last translation's tokens, one numbered file per dump.
TEST_F(FpTest, DumpWritesTheTokensToNumberedFiles)
{
    Translate(blocks({FpInst(1).dst(0).src(0, fp_in()).input(1).last()}));
    std::string tokens((const char*)ps->shader_d3d, ps->shader_d3d_size * 4);
    std::string dir = test_dir("ps_dump");
    // Dumping the same shader twice must give two files with the same content, not overwrite the
    // first.
    ps->Dump(dir.c_str());
    ps->Dump(dir.c_str());
    EXPECT_EQ(test_read_file(dir + "\\ps_000000"), tokens);
    EXPECT_EQ(test_read_file(dir + "\\ps_000001"), tokens);
}

TEST_F(FpTest, Operations)
{
    // c0 holds 0, 1, 2, 3, and cmp takes its second operand where the first is at least 0. Opcode
    // 10 therefore yields 1 where r2 < r3: for 2 and 5, r30 is -3 and c0.y is picked. Opcode 15
    // gives 1 only for equal values, as -abs(r30) reaches 0 only there. Opcode 17 is a floor: 2.75
    // minus its fraction 0.75 is 2. Opcode 59 divides by a root: 6 and 4 give 6 * 0.5 = 3.
    struct Case { u32 op; Lines body; } cases[] = {
        {1, {"mov r1, r2"}},
        {2, {"mul r1, r2, r3"}},
        {3, {"add r1, r2, r3"}},
        {4, {"mad r1, r2, r3, r4"}},
        {5, {"dp3 r1, r2, r3"}},
        {6, {"dp4 r1, r2, r3"}},
        {8, {"min r1, r2, r3"}},
        {9, {"max r1, r2, r3"}},
        {10, {"add r30, r2, -r3", "cmp r1, r30, c0.x, c0.y"}},
        {12, {"add r30, r3, -r2", "cmp r1, r30, c0.y, c0.x"}},
        {13, {"add r30, r3, -r2", "cmp r1, r30, c0.x, c0.y"}},
        {15, {"add r30, r3, -r2", "cmp r1, -abs(r30), c0.y, c0.x"}},
        {17, {"frc r28, r2", "add r1, r2, -r28"}},
        {18, {"mov r30, -c0.y", "texkill r30"}},
        {28, {"exp r1, r2.x"}},
        {29, {"log r1, r2.x"}},
        {57, {"nrm r30, r2", "mov r1, r30"}},
        {59, {"rsq r28, r3.x", "mul r1, r2, r28"}},
        {62, {}},
    };
    for (const Case& c : cases) {
        Fresh();
        // With target 0 no closing move to oC0 is written, so the body is the operation alone.
        ps->SetColorTarget(0);
        // All three sources are filled for every opcode; the expected lines show that the
        // translator reads only as many as the operation takes.
        FpInst in = FpInst(c.op).dst(1).src(0, fp_temp(2)).src(1, fp_temp(3)).src(2, fp_temp(4)).last();
        EXPECT_EQ(Body(blocks({in})), c.body) << "opcode " << c.op;
    }
}

TEST_F(FpTest, Operands)
{
    // Half register n lives in r16 + n, so half 10 is read from r26 and half 3 written to r19,
    // while temporary 63 stands for the condition register kept in r31. An input gets its v number
    // by use, so guest input 4, the only one here, becomes v0. A scalar operation takes the first
    // letter of its swizzle: zwxy gives r2.z.
    struct Case { const char* what; FpInst in; const char* line; } cases[] = {
        {"negate", FpInst(1).src(0, fp_temp(2, "xyzw", true)), "mov r1, -r2"},
        {"absolute 0", FpInst(1).src(0, fp_temp(2)).abs(0), "mov r1, abs(r2)"},
        {"absolute 1", FpInst(3).src(0, fp_temp(2)).src(1, fp_temp(3, "y", true)).abs(1), "add r1, r2, -abs(r3.y)"},
        {"absolute 2", FpInst(4).src(0, fp_temp(2)).src(1, fp_temp(3)).src(2, fp_temp(4)).abs(2),
         "mad r1, r2, r3, abs(r4)"},
        {"half temporary", FpInst(1).src(0, fp_half(10, "wzyx")), "mov r1, r26.wzyx"},
        {"condition register", FpInst(1).src(0, fp_temp(63)), "mov r1, r31"},
        {"texture coordinate", FpInst(1).src(0, fp_in("xyyy")).input(4), "mov r1, v0.xyyy"},
        {"replicate for exp", FpInst(28).src(0, fp_temp(2, "zwxy")), "exp r1, r2.z"},
        {"half destination", FpInst(1).src(0, fp_temp(2)).half_dst(3).mask("xw"), "mov r19.xw, r2"},
    };
    for (Case& c : cases) {
        Fresh();
        ps->SetColorTarget(0);
        // This bit of the first word tells whether the row already chose a half destination; that
        // row keeps its r19 and the others write r1.
        if (!(c.in.w[0] & 1u << 7))
            c.in.dst(1);
        EXPECT_EQ(Body(blocks({c.in.last()})), Lines{c.line}) << c.what;
    }
}

// A constant block follows its instruction; the value is uploaded at every draw,
// so a new value changes neither the key nor the shader.
TEST_F(FpTest, InlineConstants)
{
    // Each instruction and each constant fills one 16-byte block, so the constants lie in blocks 1
    // and 3, at bytes 16 and 48.
    std::vector<u8> p;
    fp_put(p, FpInst(2).dst(0).src(0, fp_in()).input(4).src(1, fp_const("x")));
    fp_put_constant(p, 2, 3, 4, 5);
    fp_put(p, FpInst(4).dst(0).src(0, fp_temp(0)).src(1, fp_const()).src(2, fp_const("w", true)));
    fp_put_constant(p, 6, 7, 8, 9);
    fp_put(p, FpInst(1).dst(1).src(0, fp_temp(0)).last());
    EXPECT_EQ(Body(p), (Lines{"mul r0, v0, c1.x", "mad r0, r0, c2, -c2.w", "mov r1, r0", "mov oC0, r0"}));
    ASSERT_EQ(ps->const_mapping_size, 3u);
    // The mapping gives, per constant register, the program block its value comes from. 0xFFFFFFFF
    // marks a register that the shader defines itself, here c0.
    EXPECT_EQ(ps->const_mapping[0], 0xFFFFFFFFu);
    EXPECT_EQ(ps->const_mapping[1], 1u);
    EXPECT_EQ(ps->const_mapping[2], 3u);
    u32 key = ps->key;
    // Appends a zero constant in guest form at byte 80, copies it over the first constant at byte
    // 16, and then cuts the extra block off again. The program differs from the translated one in
    // that constant's value only.
    fp_put_constant(p, 0, 0, 0, 0);
    memcpy(&p[16], &p[80], 16);
    Use(std::vector<u8>(p.begin(), p.end() - 16));
    fp_ScanProgram(ps);
    EXPECT_EQ(ps->key, key);
}

TEST_F(FpTest, PrecisionScaleAndConditionCopy)
{
    // Fixed-point values are clamped to -2..2 with c0.z, which is 2, so 3.5 becomes 2. Clamped
    // sources are copied to r30 and r29 to leave the guest's registers as they were. The scales
    // multiply by c1: 0.5 in x for scale 5, 0.125 in z for scale 7. A compare needs no clamp,
    // since it gives only 0 or 1.
    struct Case { const char* what; FpInst in; Lines body; } cases[] = {
        {"fixed-point result", FpInst(3).precision(2).src_precision(1),
         {"add r1, r2, r3", "max r1, r1, -c0.z", "min r1, r1, c0.z"}},
        {"fixed-point sources", FpInst(3).src_precision(2),
         {"mov r30, r2", "max r30, r30, -c0.z", "min r30, r30, c0.z",
          "mov r29, abs(r3)", "max r29, r29, -c0.z", "min r29, r29, c0.z", "add r1, r30, -r29"}},
        {"halve", FpInst(3).scale(5), {"add r1, r2, r3", "mul r1, r1, c1.x"}},
        {"eighth", FpInst(3).scale(7).mask("y"), {"add r1.y, r2, r3", "mul r1.y, r1, c1.z"}},
        {"condition copy", FpInst(3).set_cc().mask("xz"), {"add r1.xz, r2, r3", "mov r31.xz, r1"}},
        {"no clamp on compares", FpInst(10).precision(2).src_precision(1), {"add r30, r2, -r3", "cmp r1, r30, c0.x, c0.y"}},
    };
    for (Case& c : cases) {
        Fresh();
        ps->SetColorTarget(0);
        FpInst& in = c.in.dst(1).src(0, fp_temp(2)).last();
        // The second source is negated and absolute in this case to pin the order: absolute value
        // on the copy, then the clamp, and the sign only where the operand is used.
        if (std::string(c.what) == "fixed-point sources")
            in.src(1, fp_temp(3, "xyzw", true)).abs(1);
        else
            in.src(1, fp_temp(3));
        EXPECT_EQ(Body(blocks({in})), c.body) << c.what;
    }
    Lines all = Translate(blocks({FpInst(3).dst(1).src(0, fp_temp(2)).src(1, fp_temp(3)).scale(5).last()}));
    EXPECT_EQ(all[2], "def c1, 0.5, 0.25, 0.125, 0");
}

TEST_F(FpTest, ConditionalInstructions)
{
    // Codes 6, 1 and 5 become le, gt and ne against 0, tested on r31. r0 is set to 0 first because
    // oC0 reads it even when the condition fails. One branch serves all written components when
    // they test the same condition component. With swizzle yxwz and mask xz, x tests y and z tests
    // w, so each gets a branch of its own.
    struct Case { u32 e; const char* swizzle; const char* mask; Lines body; } cases[] = {
        {6, "xxxx", "xyzw", {"mov r0, c0.x", "ifc_le r31.x, c0.x", "mov r0, r2", "endif", "mov oC0, r0"}},
        {1, "wwww", "xy", {"mov r0, c0.x", "ifc_gt r31.w, c0.x", "mov r0.xy, r2", "endif", "mov oC0, r0"}},
        {5, "yxwz", "xz", {"mov r0, c0.x", "ifc_ne r31.y, c0.x", "mov r0.x, r2", "endif",
                           "ifc_ne r31.w, c0.x", "mov r0.z, r2", "endif", "mov oC0, r0"}},
    };
    for (const Case& c : cases) {
        Fresh();
        FpInst in = FpInst(1).dst(0).mask(c.mask).src(0, fp_temp(2)).cond(c.e, c.swizzle).last();
        EXPECT_EQ(Body(blocks({in})), c.body) << c.e << c.swizzle;
    }
}

TEST_F(FpTest, TextureLookups)
{
    // The changer works on unit 2 before translation. A unit with channel_order 1 is read through
    // yxwz, one with 0 directly. An alpha kill does an extra lookup and discards the pixel when
    // alpha equals 0, by feeding -1 to texkill. A depth surface is multiplied by c1, which leaves
    // only the green component. A conditional lookup samples outside the branch and makes just the
    // move conditional.
    struct Case { const char* what; void (*unit)(TextureUnit&); FpInst in; Lines body; const char* dcl; };
    Case cases[] = {
        {"from memory", [](TextureUnit&) {}, FpInst(23), {"texld r1, v0, s2.yxwz"}, "dcl_2d s2"},
        {"render surface", [](TextureUnit& u) { u.channel_order = 0; }, FpInst(23), {"texld r1, v0, s2"}, "dcl_2d s2"},
        {"cube map", [](TextureUnit& u) { u.cube = 1; }, FpInst(23), {"texld r1, v0, s2.yxwz"}, "dcl_cube s2"},
        {"red from green, alpha zero",
         [](TextureUnit& u) { u.remap_src[TEXTURE_CHANNEL_R] = TEXTURE_CHANNEL_G; u.remap_op[TEXTURE_CHANNEL_A] = 0; },
         FpInst(23), {"texld r1, v0, s2.xxwz"}, "dcl_2d s2"},
        {"alpha kill", [](TextureUnit& u) { u.alpha_kill = 1; }, FpInst(23),
         {"texld r30, v0, s2.z", "ifc_eq r30.w, c0.x", "mov r30, -c0.y", "texkill r30", "endif",
          "texld r1, v0, s2.yxwz"}, "dcl_2d s2"},
        {"depth surface", [](TextureUnit& u) { u.channel_order = 0; u.colour = 0; }, FpInst(23),
         {"texld r30, v0, s2", "mul r1, r30, c1"}, "def c1, 0, 257.003937, 0, 0"},
        {"conditional", [](TextureUnit&) {}, FpInst(23).cond(4, "z"),
         {"texld r30, v0, s2.yxwz", "ifc_lt r31.z, c0.x", "mov r1, r30", "endif"}, "dcl_2d s2"},
    };
    for (Case& c : cases) {
        Fresh();
        ps->SetColorTarget(0);
        c.unit(sampler.units[2]);
        Lines all = Translate(blocks({c.in.dst(1).unit(2).src(0, fp_in()).input(5).last()}));
        Lines body;
        // The declaration is checked apart from the body, as it is one of the lines left out of
        // the comparison.
        bool declared = false;
        for (size_t i = 1; i < all.size(); i++) {
            declared |= all[i] == c.dcl;
            if (all[i].compare(0, 3, "dcl") != 0 && all[i].compare(0, 3, "def") != 0)
                body.push_back(all[i]);
        }
        EXPECT_EQ(body, c.body) << c.what;
        EXPECT_TRUE(declared) << c.what;
    }
}

// Direct3D refuses POSITION as a pixel-shader input: the pixel position comes
// from vPos, moved from whole numbers to pixel centres.
TEST_F(FpTest, PixelPositionReadsVPos)
{
    Lines all = Translate(blocks({FpInst(2).dst(0).src(0, fp_in("yxzw")).input(0).src(1, fp_temp(2)).last()}));
    // Adding 0.5 moves pixel 7 to 7.5. z and w are filled with 0 because vPos supplies only x and
    // y, and the guest's swizzle applies to the completed r30. The 0.5 comes from the same
    // constant that holds the result scales.
    EXPECT_EQ(all, (Lines{"ps_3_0", "def c0, 0, 1, 2, 3", "def c1, 0.5, 0.25, 0.125, 0", "dcl vPos.xy",
                          "add r30.xy, vPos.xyyy, c1.x", "mov r30.zw, c0.x", "mul r0, r30.yxzw, r2",
                          "mov oC0, r0"}));
}

TEST_F(FpTest, FogAndClipPlanes)
{
    ps->SetFogMode(0x2601);
    ps->SetFogParams(3, 0.5f);
    // A 2 kills the pixel where the plane's distance is negative, a 1 where it is positive, and a
    // 0 adds no test. Planes 0 and 1 arrive in v0.y and v0.z beside the fog distance in v0.x,
    // plane 5 in v1.w. Fog is v0.x * 0.5 + 2, held to 0..1, so a distance of -3 gives 0.5.
    const u32 planes[6] = {2, 1, 0, 0, 0, 2};
    ps->SetClipPlanes(planes);
    Lines all = Translate(blocks({FpInst(1).dst(0).src(0, fp_in("x")).input(3).last()}));
    EXPECT_EQ(all, (Lines{"ps_3_0", "def c0, 0, 1, 2, 3", "def c1, 0.5, 2, 0, 0", "dcl_texcoord10 v0",
                          "dcl_texcoord9 v1", "mad_sat r27.xy, v0.x, c1.x, c1.y",
                          "mov r30, v0.y", "texkill r30", "mov r30, -v0.z", "texkill r30",
                          "mov r30, v1.w", "texkill r30", "mov r0, r27.x", "mov oC0, r0"}));
}

TEST_F(FpTest, ColourTargets)
{
    FpInst writes[4] = {FpInst(1).dst(0), FpInst(1).half_dst(4), FpInst(1).dst(3), FpInst(1).half_dst(8)};
    std::vector<u8> p;
    // Only the fourth instruction carries the end flag; set on an earlier one it would cut off the
    // writes behind it.
    for (int i = 0; i < 4; i++)
        fp_put(p, i == 3 ? writes[i].src(0, fp_temp(5)).last() : writes[i].src(0, fp_temp(5)));
    struct Case { u32 target; Lines outputs; } cases[] = {
        {1, {"mov oC0, r0"}},
        {2, {"mov oC0, r0"}},
        {0x1F, {"mov oC0, r0", "mov oC1, r20", "mov oC2, r3", "mov oC3, r24"}},
        {0x13, {}},
    };
    for (const Case& c : cases) {
        Fresh();
        ps->SetColorTarget((u8)c.target);
        Lines body = Body(p);
        // The first four lines are the program's own moves, so whatever follows them is output.
        // Targets 1 and 2 both write oC0: a single target sits at index 0, whichever one it is.
        EXPECT_EQ(Lines(body.begin() + 4, body.end()), c.outputs) << c.target;
    }
    Fresh();
    // When the program writes half register 0 and never the full r0, the colour has to come from
    // r16.
    EXPECT_EQ(Body(blocks({FpInst(1).half_dst(0).src(0, fp_temp(5)).last()})).back(), "mov oC0, r16");
}

TEST_F(FpTest, KeyCoversProgramAndState)
{
    // The program samples unit 1 and reads the fog input, so changes to that unit and to the fog
    // settings can reach the shader.
    std::vector<u8> p = blocks({FpInst(23).dst(0).unit(1).src(0, fp_in()).input(4),
                                FpInst(1).dst(1).src(0, fp_in()).input(3).last()});
    ps->SetFogMode(0x2601);
    Use(p);
    fp_ScanProgram(ps);
    u32 key = ps->key;
    // Computes the key from a new shader after one change. The program is placed behind 64 bytes
    // of 0xEE, so a key built from its address or from bytes outside it would differ from the
    // first one. The fog mode is set again because Fresh discards it.
    auto key_after = [&](void (*change)(PixelShader*, TextureUnit&)) {
        Fresh();
        ps->SetFogMode(0x2601);
        std::vector<u8> moved(64, 0xEE);
        moved.insert(moved.end(), p.begin(), p.end());
        program = moved;
        // Set by hand, as Use would point at the start of the padding instead of the program.
        ps->program = program.data() + 64;
        ps->program_size = (u32)p.size();
        change(ps, sampler.units[1]);
        fp_ScanProgram(ps);
        return ps->key;
    };
    EXPECT_EQ(key_after([](PixelShader*, TextureUnit&) {}), key) << "same program elsewhere";
    EXPECT_EQ(key_after([](PixelShader*, TextureUnit& u) { u.value_min = 7; u.vertex_unit = 1; }), key)
        << "unit state the shader does not depend on";
    EXPECT_NE(key_after([](PixelShader* s, TextureUnit&) { s->SetFogParams(1, 2); }), key) << "fog parameters";
    EXPECT_NE(key_after([](PixelShader* s, TextureUnit&) { s->SetColorTarget(2); }), key) << "colour target";
    EXPECT_NE(key_after([](PixelShader* s, TextureUnit&) { const u32 c[6] = {0, 0, 0, 0, 1, 0}; s->SetClipPlanes(c); }), key)
        << "clip planes";
    // Each of these must give a new key; with an equal key, two units that need different code
    // would be taken for the same shader.
    void (*unit_changes[])(PixelShader*, TextureUnit&) = {
        [](PixelShader*, TextureUnit& u) { u.alpha_kill = 1; },
        [](PixelShader*, TextureUnit& u) { u.colour = 0; },
        [](PixelShader*, TextureUnit& u) { u.channel_order = 0; },
        [](PixelShader*, TextureUnit& u) { u.remap_src[0] = 3; },
        [](PixelShader*, TextureUnit& u) { u.remap_op[3] = 1; },
        [](PixelShader*, TextureUnit& u) { u.cube = 1; },
    };
    for (auto change : unit_changes)
        EXPECT_NE(key_after(change), key);
}

// The scan and the translator take constant registers in one order.
TEST_F(FpTest, ScanAssignsRegistersInTranslationOrder)
{
    // A depth unit needs the multiplier constant, which makes the first instruction claim c1. The
    // second then claims c2 for its inline constant and c3 for the scale.
    sampler.units[0].colour = 0;
    sampler.units[0].channel_order = 0;
    std::vector<u8> p;
    fp_put(p, FpInst(23).dst(0).unit(0).src(0, fp_in()).input(4));
    fp_put(p, FpInst(2).dst(1).src(0, fp_in()).input(0).src(1, fp_const()).scale(7));
    fp_put_constant(p, 1, 2, 3, 4);
    fp_put(p, FpInst(3).dst(0).src(0, fp_temp(0)).src(1, fp_temp(1)).last());
    Lines all = Translate(p);
    // The inline constant lies in block 2, after two instructions, so entry 2 holds 2. If the scan
    // counted registers in another order, a draw would upload the value over one of the shader's
    // own constants.
    const u32 expected[] = {0xFFFFFFFF, 0xFFFFFFFF, 2, 0xFFFFFFFF};
    ASSERT_EQ(ps->const_mapping_size, 4u);
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(ps->const_mapping[i], expected[i]) << i;
    // There is no definition for c2 between these, because its value is uploaded at the draw.
    EXPECT_EQ(Lines(all.begin() + 1, all.begin() + 4),
              (Lines{"def c0, 0, 1, 2, 3", "def c1, 0, 257.003937, 0, 0", "def c3, 0.5, 0.25, 0.125, 0"}));
}
