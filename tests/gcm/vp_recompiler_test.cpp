// Vertex program translation: program slots in, vs_3_0 tokens out.
#include <string>
#include <windows.h>
#include <vector>
#include "gcm/rsx_programs.h"
#include "gcm/shader_check.h"
#include "gcm/texture_sampler.h"
#include "gcm/vertex_shader.h"
#include "gcm/vp_recompiler.h"
#include "memtrack.h"
#include "test_util.h"

// Translates small hand-built vertex programs and compares the result with the expected shader
// text, or in one test with the exact tokens. The fixture keeps one shader with a fixed set of
// attributes; slots are written into its microcode, translated, passed through the validator and
// disassembled, and the body is the listing without version, declarations and definitions.
// Constant and loop mappings stay on the shader after a translation, so table tests take a new
// shader for each case. Several registers have fixed roles in the output: r29 holds the condition
// register, r30 collects the position, r31 is scratch, and c222 is 0, 0, 0, 1.
typedef std::vector<std::string> Lines;

class VpTest : public ::testing::Test
{
protected:
    TextureSampler sampler{};
    VertexShader* vs = nullptr;

    void SetUp() override
    {
        vs = TRACKED_NEW VertexShader(&sampler);
        vs->Reset();
        // 0 float4 (the position), 1 float4 (texcoord 0), 3 unsigned byte 4 (colour); 2 has no array.
        vs->SetAttribFormat(0, 0, 16, 4, 2);
        vs->SetAttribFormat(1, 0, 16, 4, 2);
        vs->SetAttribFormat(3, 0, 4, 4, 4);
        // Translation depends on the declared formats: they decide how an input is swizzled and
        // whether it has a register to read.
        vs->BuildDeclaration();
    }
    void TearDown() override { delete vs; }
    // A new shader for the next case of a table.
    void Fresh()
    {
        // The sampler belongs to the fixture and survives this, so a change made to its units
        // carries over to later cases.
        delete vs;
        SetUp();
    }

    void Load(const std::vector<VpSlot>& slots)
    {
        // Slots go in from slot 0 with their words in guest byte order. Nothing after them is
        // cleared, so the final slot of a program carries the end mark set by last().
        for (size_t i = 0; i < slots.size(); i++)
            for (int j = 0; j < 4; j++)
                vs->ucode[i][j] = __builtin_bswap32(slots[i].d[j]);
    }

    void SetConstant(u32 k, float x, float y, float z, float w)
    {
        float v[4] = {x, y, z, w};
        u32 words[4];
        for (int i = 0; i < 4; i++) {
            memcpy(&words[i], &v[i], 4);
            // LoadConstants takes words as the guest sends them, big-endian; four words make one
            // constant.
            words[i] = __builtin_bswap32(words[i]);
        }
        vs->LoadConstants(k, 4, words);
    }

    // The listing of the translation, after the validator has accepted it.
    Lines Translate(const std::vector<VpSlot>& slots)
    {
        Load(slots);
        vp_Recompile(vs);
        EXPECT_EQ(shader_validate(vs->shader_d3d, vs->shader_d3d_size), "");
        ShaderListing l = shader_disassemble(vs->shader_d3d, vs->shader_d3d_size);
        EXPECT_EQ(l.error, "");
        return l.lines;
    }

    // The instructions without the version, declarations and definitions.
    Lines Body(const std::vector<VpSlot>& slots)
    {
        Lines all = Translate(slots), body;
        // Starts at 1 to drop the version line. Matching on three letters covers both input and
        // output declarations.
        for (size_t i = 1; i < all.size(); i++)
            if (all[i].compare(0, 3, "dcl") != 0 && all[i].compare(0, 3, "def") != 0)
                body.push_back(all[i]);
        return body;
    }
};

TEST_F(VpTest, PositionFromInputIsExactTokens)
{
    Load({VpSlot().vec(1).out(0).mask("xyzw").src(0, vp_in()).input(0).last()});
    vp_Recompile(vs);
    // r30 starts as c222, so components of the position that a program leaves unwritten read as 0,
    // 0, 0, 1. At the end xy is shifted by c219 times w, a shift that survives the later division
    // by w, and z becomes 0.5 * z + 0.5 * w. That takes a depth range of -w to w to 0 to w: with w
    // = 1, z = -1 gives 0 and z = 1 gives 1.
    const u32 expected[] = {
        0xFFFE0300,
        0x05000051, 0xA00F00DF, 0x00000000, 0x00000000, 0x3F000000, 0x3F000000,   // def c223, 0, 0, .5, .5
        0x05000051, 0xA00F00DE, 0x00000000, 0x00000000, 0x00000000, 0x3F800000,   // def c222, 0, 0, 0, 1
        0x0200001F, 0x80000000, 0x900F0000,                                       // dcl_position v0
        0x0200001F, 0x80000000, 0xE00F0000,                                       // dcl_position o0
        0x02000001, 0x800F001E, 0xA0E400DE,                                       // mov r30, c222
        0x02000001, 0x800F001E, 0x90E40000,                                       // mov r30, v0
        0x02000001, 0xE00F0000, 0x80E4001E,                                       // mov o0, r30
        0x04000004, 0xE0030000, 0x80FF001E, 0xA0E400DB, 0x80E4001E,               // mad o0.xy, r30.w, c219, r30
        0x03000009, 0xE0040000, 0x80E4001E, 0xA0E400DF,                           // dp4 o0.z, r30, c223
        0x0000FFFF,
    };
    // Stops the test on a different length, since the loop below would otherwise index past the
    // expected tokens.
    ASSERT_EQ(vs->shader_d3d_size, sizeof(expected) / 4);
    for (u32 i = 0; i < vs->shader_d3d_size; i++)
        EXPECT_EQ(vs->shader_d3d[i], expected[i]) << "token " << i;
    EXPECT_EQ(shader_validate(vs->shader_d3d, vs->shader_d3d_size), "");
}

// The dump is the token stream as it is, one numbered file per dump; the
// current directory is back where it was afterwards.
TEST_F(VpTest, DumpWritesTheTokensToNumberedFiles)
{
    Translate({VpSlot().vec(1).out(0).mask("xyzw").src(0, vp_in()).input(0).last()});
    // Built with an explicit length because the tokens contain zero bytes, which would end a C
    // string.
    std::string tokens((const char*)vs->shader_d3d, vs->shader_d3d_size * 4);
    std::string dir = test_dir("vs_dump");
    char before[MAX_PATH], after[MAX_PATH];
    GetCurrentDirectoryA(sizeof(before), before);
    // Dumped twice without a change in between: the second dump has to take the next number and
    // leave the first file alone.
    vs->Dump(dir.c_str());
    vs->Dump(dir.c_str());
    GetCurrentDirectoryA(sizeof(after), after);
    EXPECT_STREQ(after, before);
    EXPECT_EQ(test_read_file(dir + "\\vs_000000"), tokens);
    EXPECT_EQ(test_read_file(dir + "\\vs_000001"), tokens);
}

TEST_F(VpTest, VectorOperations)
{
    // Operations without a direct counterpart are built from others. Floor (15) is x minus its
    // fraction: -1.25 has the fraction 0.75 and gives -2. Equality (16) tests -|d| >= |d| for the
    // difference d, which holds just for d = 0, and inequality (20) tests -|d| < |d|. Greater-than
    // (18) is slt with its operands exchanged, and 17 writes the constant 0.
    struct Case { u32 op; Lines body; } cases[] = {
        {1, {"mov r1, r2"}},
        {2, {"mul r1, r2, r3"}},
        {3, {"add r1, r2, r4"}},
        {4, {"mad r1, r2, r3, r4"}},
        {5, {"dp3 r1, r2, r3"}},
        {6, {"dp3 r31, r2, r3", "add r1, r31, r3.w"}},
        {7, {"dp4 r1, r2, r3"}},
        {10, {"max r1, r2, r3"}},
        {11, {"slt r1, r2, r3"}},
        {12, {"sge r1, r2, r3"}},
        {14, {"frc r1, r2"}},
        {15, {"frc r31, r2", "add r1, r2, -r31"}},
        {16, {"add r31, r2, -r3", "sge r1, -abs(r31), abs(r31)"}},
        {17, {"mov r1, c222.x"}},
        {18, {"slt r1, r3, r2"}},
        {20, {"add r31, r2, -r3", "slt r1, -abs(r31), abs(r31)"}},
    };
    for (const Case& c : cases) {
        Fresh();
        // All three sources are set to different registers, so the expected text also shows which
        // ones an opcode reads: add takes the first and third.
        VpSlot s = VpSlot().vec(c.op).dst(1).mask("xyzw").src(0, vp_temp(2)).src(1, vp_temp(3)).src(2, vp_temp(4)).last();
        EXPECT_EQ(Body({s}), c.body) << "opcode " << c.op;
    }
}

TEST_F(VpTest, AddressLoadRoundsDown)
{
    // mova rounds to the nearest integer, so the fraction is removed first: 2.75 becomes 2, where
    // mova alone would give 3.
    VpSlot s = VpSlot().vec(13).dst(0).mask("x").src(0, vp_temp(2, "y")).last();
    EXPECT_EQ(Body({s}), (Lines{"frc r31, r2.y", "add r31, r2.y, -r31", "mova a0.x, r31"}));
}

TEST_F(VpTest, ScalarOperationsReadOneComponent)
{
    // The swizzle yzwx picks y as the one component a scalar operation reads; lit needs several
    // and keeps the whole swizzle. sincos puts the sine in y, so it goes through r31 and is then
    // spread over the destination mask.
    struct Case { u32 op; Lines body; } cases[] = {
        {2, {"rcp r5.xz, r4.y"}},
        {4, {"rsq r5.xz, r4.y"}},
        {7, {"lit r5.xz, r4.yzwx"}},
        {13, {"log r5.xz, r4.y"}},
        {14, {"exp r5.xz, r4.y"}},
        {15, {"sincos r31.y, r4.y", "mov r5.xz, r31.y"}},
    };
    for (const Case& c : cases) {
        Fresh();
        VpSlot s = VpSlot().sca(c.op).sdst(5, "xz").src(2, vp_temp(4, "yzwx")).last();
        EXPECT_EQ(Body({s}), c.body) << "opcode " << c.op;
    }
}

TEST_F(VpTest, Operands)
{
    // The colour swizzle undoes the 32-bit swap of the array. Guest bytes 11 22 33 00 become the
    // host word 0x11223300, which Direct3D reads as alpha 11, red 22, green 33, blue 00, so the
    // guest's x is found in w and its y in x. Where both modifiers are set, the absolute value is
    // taken first and then negated. An input without an array reads the 0 in c222.x, where the
    // sign makes no difference.
    struct Case { const char* what; VpSlot slot; const char* line; } cases[] = {
        {"negate", VpSlot().src(0, vp_temp(2, "xyzw", true)), "mov r1, -r2"},
        {"absolute", VpSlot().src(0, vp_temp(2)).abs(0), "mov r1, abs(r2)"},
        {"both", VpSlot().src(0, vp_temp(2, "wzyx", true)).abs(0), "mov r1, -abs(r2.wzyx)"},
        {"condition register", VpSlot().src(0, vp_temp(63)), "mov r1, r29"},
        {"float input", VpSlot().src(0, vp_in("yyzw")).input(1), "mov r1, v1.yyzw"},
        {"colour input in BGRA order", VpSlot().src(0, vp_in("xyzw")).input(3), "mov r1, v3.wxyz"},
        {"input without array", VpSlot().src(0, vp_in("xyzw", true)).input(2), "mov r1, c222.x"},
        {"constant", VpSlot().src(0, vp_const("zzzz")).constant(467), "mov r1, c0.z"},
        {"saturate", VpSlot().src(0, vp_temp(2)).sat(), "mov_sat r1, r2"},
    };
    // Not a const reference, because the calls that complete the instruction are made on the slot
    // in the table.
    for (Case& c : cases) {
        Fresh();
        EXPECT_EQ(Body({c.slot.vec(1).dst(1).mask("xyzw").last()}), Lines{c.line}) << c.what;
    }
}

TEST_F(VpTest, ConstantsAreMappedOnFirstUse)
{
    // Guest constant 40 is met first and becomes c0, 7 becomes c1, and the later read of 40 finds
    // c0 again instead of taking a third register.
    Lines body = Body({
        VpSlot().vec(2).dst(1).mask("xyzw").src(0, vp_const()).src(1, vp_const("x")).constant(40),
        VpSlot().vec(1).dst(2).mask("xyzw").src(0, vp_const()).constant(7),
        VpSlot().vec(3).dst(3).mask("xyzw").src(0, vp_const()).src(2, vp_temp(1)).constant(40).last(),
    });
    EXPECT_EQ(body, (Lines{"mul r1, c0, c0.x", "mov r2, c1", "add r3, c0, r1"}));
    ASSERT_EQ(vs->const_mapping_size, 2u);
    EXPECT_EQ(vs->const_mapping[0].ps3_id, 40u);
    EXPECT_EQ(vs->const_mapping[0].dx_id, 0u);
    EXPECT_EQ(vs->const_mapping[1].ps3_id, 7u);
    EXPECT_EQ(vs->const_mapping[1].dx_id, 1u);
}

// Outputs get o registers densely, in the order they are first written.
TEST_F(VpTest, OutputsAreDeclaredByMeaning)
{
    // Output 7 is written first and gets o0, then 1, 0, 5 and 6 get o1 to o4. The declarations
    // nevertheless follow the output numbers, so o2 is listed first. The position is written to
    // r30 in program order and reaches o2 only at the end.
    Lines all = Translate({
        VpSlot().vec(1).out(7).mask("xy").src(0, vp_in()).input(1),
        VpSlot().vec(1).out(1).mask("xyzw").src(0, vp_in()).input(3),
        VpSlot().vec(1).out(0).mask("xyzw").src(0, vp_in()).input(0),
        VpSlot().vec(1).out(5).mask("x").src(0, vp_temp(1)),
        VpSlot().vec(1).out(6).mask("x").src(0, vp_temp(1)).last(),
    });
    EXPECT_EQ(all, (Lines{
        "vs_3_0", "def c223, 0, 0, 0.5, 0.5", "def c222, 0, 0, 0, 1",
        "dcl_position0 v0", "dcl_texcoord0 v1", "dcl_color0 v3",
        "dcl_position0 o2", "dcl_color0 o1", "dcl_texcoord10 o3", "dcl_texcoord9 o4", "dcl_texcoord0 o0",
        "mov r30, c222",
        "mov o0.xy, v1", "mov o1, v3.wxyz", "mov r30, v0", "mov o3.x, r1", "mov o4.x, r1",
        "mov o2, r30", "mad o2.xy, r30.w, c219, r30", "dp4 o2.z, r30, c223",
    }));
}

TEST_F(VpTest, ConditionalWrites)
{
    // One test is enough when every written component looks at the same condition component;
    // otherwise each gets its own block. With swizzle wzzx and mask yw, y is governed by z and w
    // by x.
    struct Case { const char* swizzle; const char* mask; Lines body; } cases[] = {
        {"xxxx", "xy", {"ifc_gt r29.x, c222.x", "mul r1.xy, r2, r3", "endif"}},
        {"xyzw", "xy", {"ifc_gt r29.x, c222.x", "mul r1.x, r2, r3", "endif",
                        "ifc_gt r29.y, c222.x", "mul r1.y, r2, r3", "endif"}},
        {"wzzx", "yw", {"ifc_gt r29.z, c222.x", "mul r1.y, r2, r3", "endif",
                        "ifc_gt r29.x, c222.x", "mul r1.w, r2, r3", "endif"}},
    };
    for (const Case& c : cases) {
        Fresh();
        VpSlot s = VpSlot().vec(2).dst(1).mask(c.mask).src(0, vp_temp(2)).src(1, vp_temp(3)).cond(4, c.swizzle).last();
        EXPECT_EQ(Body({s}), c.body) << c.swizzle;
    }
    // The codes combine three bits, 1 for less, 2 for equal and 4 for greater: 3 is less or equal,
    // 5 is not equal, 6 is greater or equal.
    struct Code { u32 code; const char* ifc; } codes[] = {
        {1, "ifc_lt"}, {2, "ifc_eq"}, {3, "ifc_le"}, {4, "ifc_gt"}, {5, "ifc_ne"}, {6, "ifc_ge"},
    };
    for (const Code& c : codes) {
        Fresh();
        VpSlot s = VpSlot().sca(2).sdst(1, "x").src(2, vp_temp(2, "x")).cond(c.code, "y").last();
        EXPECT_EQ(Body({s}), (Lines{std::string(c.ifc) + " r29.y, c222.x", "rcp r1.x, r2.x", "endif"})) << c.code;
    }
}

TEST_F(VpTest, ForwardBranchesSkipToTheirTarget)
{
    VpSlot mov = VpSlot().vec(1).dst(1).mask("xyzw").src(0, vp_temp(2));
    // A branch over slots becomes a block around them that runs on the opposite condition: equal
    // turns into ifc_ne, greater into ifc_le. Both branches aim at slot 4, so two endif stand
    // before its instruction.
    Lines body = Body({
        VpSlot().branch(2, "zzzz", 4),
        mov, VpSlot().branch(4, "x", 4), mov,
        VpSlot(mov).last(),
    });
    EXPECT_EQ(body, (Lines{"ifc_ne r29.z, c222.x", "mov r1, r2", "ifc_le r29.x, c222.x", "mov r1, r2",
                           "endif", "endif", "mov r1, r2"}));
}

// A counted loop: set-up, multiply, address load, relative read, increment, test, branch back.
static std::vector<VpSlot> loop_program()
{
    // Nine plain moves fill slots 0 to 8. The set-up is therefore slot 9 and the multiply slot 10,
    // the number the backward branch names; inserting a slot before it means changing that target.
    std::vector<VpSlot> p(9, VpSlot().vec(1).dst(1).mask("xyzw").src(0, vp_temp(2)));
    p.push_back(VpSlot().vec(1).dst(5).mask("x").src(0, vp_const("x")).constant(10));
    p.push_back(VpSlot().vec(2).dst(6).mask("xyzw").src(0, vp_temp(5, "x")).src(1, vp_const("y")).constant(11));
    p.push_back(VpSlot().vec(13).dst(0).mask("x").src(0, vp_temp(6, "x")));
    p.push_back(VpSlot().vec(1).dst(7).mask("xyzw").src(0, vp_const()).constant(20).relative());
    p.push_back(VpSlot().vec(3).dst(5).mask("x").src(0, vp_temp(5)).src(2, vp_const("z")).constant(12));
    p.push_back(VpSlot().vec(11).dst(63).mask("x").src(0, vp_temp(5, "x")).src(1, vp_const("w")).constant(13));
    p.push_back(VpSlot().branch(1, "x", 10));
    p.push_back(VpSlot().vec(1).dst(1).mask("xyzw").src(0, vp_temp(7)).last());
    return p;
}

TEST_F(VpTest, CountedLoopBecomesLoopBlock)
{
    // The counter starts at 0, grows by 1 and is compared with 3, so the body runs for 0, 1 and 2:
    // three passes. The multiplier 4 turns these into the address offsets 0, 4 and 8.
    SetConstant(10, 0, 0, 0, 0);
    SetConstant(11, 0, 4, 0, 0);
    SetConstant(12, 0, 0, 1, 0);
    SetConstant(13, 0, 0, 0, 3);
    Lines body = Body(loop_program());
    Lines expected(9, "mov r1, r2");
    // endloop takes the place of the backward branch. The counter arithmetic and the comparison
    // stay in the body, because the address is still computed from r5.
    Lines rest = {"mov r5.x, c0.x", "loop aL, i0", "mul r6, r5.x, c1.y",
                  "frc r31, r6.x", "add r31, r6.x, -r31", "mova a0.x, r31",
                  "mov r7, c2[a0.x]", "add r5.x, r5, c3.z", "slt r29.x, r5.x, c4.w", "endloop", "mov r1, r7"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(body, expected);

    ASSERT_EQ(vs->loop_registers_num, 1u);
    // The loop record names constants by guest number and component, not by host register, and the
    // count is worked out from the values loaded above.
    const VertexLoop* loop = vs->loop_registers[0].loop;
    EXPECT_EQ(loop->initial.index, 10u);
    EXPECT_EQ(loop->multiplier.index, 11u);
    EXPECT_EQ(loop->multiplier.component, 1u);
    EXPECT_EQ(loop->step.index, 12u);
    EXPECT_EQ(loop->step.component, 2u);
    EXPECT_EQ(loop->limit.index, 13u);
    EXPECT_EQ(loop->limit.component, 3u);
    EXPECT_EQ(vp_LoopCount(vs, loop), 3u);

    // The relative array: eight elements, four apart in both numberings; the
    // constants read later take the lowest registers still free.
    struct Map { u32 dx, ps3; u8 array; } maps[] = {
        {0, 10, 0}, {1, 11, 0}, {2, 20, 0}, {6, 24, 1}, {10, 28, 1}, {14, 32, 1}, {18, 36, 1},
        {22, 40, 1}, {26, 44, 1}, {30, 48, 1}, {3, 12, 0}, {4, 13, 0},
    };
    // One address register has to serve both numberings, so host registers keep the guest's
    // distances: with a0.x = 8, guest constant 20 + 8 = 28 is c2 + 8 = c10. Constants 12 and 13
    // then fit into the gap at c3 and c4.
    ASSERT_EQ(vs->const_mapping_size, 12u);
    for (u32 i = 0; i < 12; i++) {
        EXPECT_EQ(vs->const_mapping[i].dx_id, maps[i].dx) << i;
        EXPECT_EQ(vs->const_mapping[i].ps3_id, maps[i].ps3) << i;
        EXPECT_EQ(vs->const_mapping[i].is_array, maps[i].array) << i;
    }
}

TEST_F(VpTest, VertexTextureLookup)
{
    // Each lookup is followed by a scale and an offset. Two units share one constant: units 0 and
    // 1 use the halves of c221, units 2 and 3 those of c220.
    struct Case { u32 unit; const char* lines[2]; } cases[] = {
        {0, {"texldl r31, r2, s0", "mad r1, r31, c221.x, c221.y"}},
        {1, {"texldl r31, r2, s1.yxwz", "mad r1, r31, c221.z, c221.w"}},
        {2, {"texldl r31, r2, s2", "mad r1, r31, c220.x, c220.y"}},
        {3, {"texldl r31, r2, s3", "mad r1, r31, c220.z, c220.w"}},
    };
    for (const Case& c : cases) {
        Fresh();
        // Entry 17 belongs to vertex unit 1, as the swizzle on s1 shows; the other units keep
        // their plain order.
        sampler.units[17].channel_order = 1;
        VpSlot s = VpSlot().vec(25).dst(1).mask("xyzw").src(0, vp_temp(2)).src(1, vp_src(1, c.unit)).last();
        EXPECT_EQ(Body({s}), (Lines{c.lines[0], c.lines[1]})) << c.unit;
    }
}
