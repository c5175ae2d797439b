// What the shader translators refuse, and the message each refusal ends with.
#include <functional>
#include <string>
#include <vector>
#include "gcm/fp_recompiler.h"
#include "gcm/pixel_shader.h"
#include "gcm/rsx_programs.h"
#include "gcm/texture_sampler.h"
#include "gcm/vertex_shader.h"
#include "gcm/vp_recompiler.h"
#include "test_util.h"

// Gives the vertex and fragment translators programs they must refuse and matches the message each
// run ends with. The tests are mostly tables: a case pairs a message, written as a regular
// expression, with a step that builds the program, and a loop runs that step and the translator
// inside EXPECT_FATAL. The cases work on the same static shaders and sampler, so each has to set
// up whatever it depends on. Most vertex cases start from a valid counted loop and spoil one part
// of it.
static TextureSampler s_sampler;
static VertexShader s_vs(&s_sampler);
static PixelShader s_ps(&s_sampler);

// Replaces the microcode in s_vs, swapping each word to guest byte order. Slots beyond the given
// ones are not written here, so a program should carry an end mark unless its absence is the
// point.
static void vp_load(const std::vector<VpSlot>& slots)
{
    s_vs.Reset();
    s_vs.SetAttribFormat(0, 0, 16, 4, 2);
    s_vs.BuildDeclaration();
    for (size_t i = 0; i < slots.size(); i++)
        for (int j = 0; j < 4; j++)
            s_vs.ucode[i][j] = __builtin_bswap32(slots[i].d[j]);
}

// Sets one vertex constant from host floats. Cases call it before vp_load and still expect the
// value to count, so they rely on Reset leaving constants alone.
static void vp_set_constant(u32 k, float x, float y, float z, float w)
{
    float v[4] = {x, y, z, w};
    u32 words[4];
    for (int i = 0; i < 4; i++) {
        memcpy(&words[i], &v[i], 4);
        words[i] = __builtin_bswap32(words[i]);
    }
    s_vs.LoadConstants(k, 4, words);
}

// A harmless full move from r2, used as filler and as a base that cases modify.
static VpSlot mov(u32 dst = 1) { return VpSlot().vec(1).dst(dst).mask("xyzw").src(0, vp_temp(2)); }

// A counted loop whose multiply is at slot t, with its own constants.
static void put_loop(std::vector<VpSlot>& p, u32 t, u32 k)
{
    // Grows the program only when it is too short, so a further loop can be added without cutting
    // off earlier ones. Slot t - 1 is written too, so t must be at least 1.
    if (p.size() < t + 3)
        p.resize(t + 3, mov());
    // The four constants from k on each supply one component: initial value k.x, stride (k + 1).y,
    // step (k + 2).z and limit (k + 3).w. The caller adds the branch back to t.
    p[t - 1] = VpSlot().vec(1).dst(5).mask("x").src(0, vp_const("x")).constant(k);
    p[t] = VpSlot().vec(2).dst(6).mask("xyzw").src(0, vp_temp(5, "x")).src(1, vp_const("y")).constant(k + 1);
    p[t + 1] = VpSlot().vec(3).dst(5).mask("x").src(0, vp_temp(5)).src(2, vp_const("z")).constant(k + 2);
    p[t + 2] = VpSlot().vec(11).dst(63).mask("x").src(0, vp_temp(5, "x")).src(1, vp_const("w")).constant(k + 3);
}

// The smallest complete loop, with constants 10 to 13. For t = 10 it has 14 slots: the initial
// value in 9, the body in 10 to 12 and the branch in 13.
static std::vector<VpSlot> loop_at(u32 t)
{
    std::vector<VpSlot> p;
    put_loop(p, t, 10);
    p.push_back(VpSlot().branch(1, "x", t).last());
    return p;
}

TEST(ShaderFatal, VertexProgram)
{
    // The message is matched as a pattern, so brackets, bars and parentheses in it need escaping.
    struct Case { const char* message; std::function<void()> prepare; };
    std::vector<Case> cases = {
        {"start_slot != 0\n", [] { vp_load({mov().last()}); s_vs.SetLoadStart(0, 1); }},
        {"error: slot >= VERTEX_MAX_UCODE_SLOTS\n", [] { vp_load(std::vector<VpSlot>(512, mov())); }},
        {"shader_slot_info\\[label_slot\\].is_label\n", [] {
            auto p = loop_at(10);
            // Drops the end mark so that a second branch to slot 10 can follow; that slot would
            // then be a loop label twice.
            p.back() = VpSlot().branch(1, "x", 10);
            p.push_back(VpSlot().branch(1, "x", 10).last());
            vp_load(p);
        }},
        {"mul expected\n", [] { auto p = loop_at(10); p[10] = mov(6); vp_load(p); }},
        {"wrong source reg\n", [] {
            auto p = loop_at(10);
            // The same multiply as in put_loop, but the counter is read with xyzw where the loop
            // pattern has a replicated x.
            p[10] = VpSlot().vec(2).dst(6).mask("xyzw").src(0, vp_temp(5, "xyzw")).src(1, vp_const("y")).constant(11);
            vp_load(p);
        }},
        {"wrong source const\n", [] {
            auto p = loop_at(10);
            // Here the counter is right and the stride constant has the full swizzle in place of a
            // single y.
            p[10] = VpSlot().vec(2).dst(6).mask("xyzw").src(0, vp_temp(5, "x")).src(1, vp_const("xyzw")).constant(11);
            vp_load(p);
        }},
        {"slot < 10\n", [] { vp_load(loop_at(9)); }},
        {"can't find initial value\n", [] { auto p = loop_at(10); p[9] = mov(); vp_load(p); }},
        {"can't find step size\n", [] { auto p = loop_at(10); p[11] = mov(); vp_load(p); }},
        {"can't find upper limit\n", [] { auto p = loop_at(10); p[12] = mov(); vp_load(p); }},
        {"\\(GET_INDIRECT_REG\\) \\|\\| \\(GET_INDIRECT_SWZ\\)\n", [] { VpSlot s = mov().last(); s.d[0] |= 1u << 24; vp_load({s}); }},
        {"cc_update_1 != cc_update_0\n", [] { VpSlot s = mov().last(); s.d[0] |= 1u << 14; vp_load({s}); }},
        {"CC1 is not supported\n", [] { VpSlot s = mov().last(); s.d[0] |= 1u << 25; vp_load({s}); }},
        {"nested loop\n", [] {
            // The loops nest three deep: slots 30 to 33 lie inside 20 to 34, which lie inside 10
            // to 35. The innermost branch therefore has to be pushed first.
            std::vector<VpSlot> p;
            put_loop(p, 10, 10);
            put_loop(p, 20, 20);
            put_loop(p, 30, 30);
            p.push_back(VpSlot().branch(1, "x", 30));
            p.push_back(VpSlot().branch(1, "x", 20));
            p.push_back(VpSlot().branch(1, "x", 10).last());
            vp_load(p);
        }},
        {"loop_registers_num >= 16\n", [] {
            std::vector<VpSlot> p;
            // Seventeen loops one after another, one more than the sixteen loop registers. Loop i
            // multiplies at slot 10 + 5 * i, and its initial value overwrites the filler move
            // pushed after the loop before it.
            for (u32 i = 0; i < 17; i++) {
                put_loop(p, 10 + 5 * i, 4 * i);
                p.push_back(VpSlot().branch(1, "x", 10 + 5 * i));
                p.push_back(mov());
            }
            p.back().last();
            vp_load(p);
        }},
        {"wrong condition\n", [] { vp_load({mov().cond(0, "x").last()}); }},
        {"condition on vec & sca\n", [] { vp_load({mov().sca(2).cond(2, "x").last()}); }},
        {"unknown vec instruction: 8\n", [] { vp_load({VpSlot().vec(8).mask("x").last()}); }},
        {"unknown sca instruction: 1\n", [] { vp_load({VpSlot().sca(1).sdst(1, "x").last()}); }},
        {"index != 0\n", [] { vp_load({VpSlot().vec(13).dst(1).mask("x").last()}); }},
        {"index 29 > 28\n", [] { vp_load({VpSlot().vec(1).dst(1).mask("x").src(0, vp_temp(29)).last()}); }},
        {"error: Unknown src_type 0\n", [] { vp_load({VpSlot().vec(1).dst(1).mask("x").last()}); }},
        {"const_mapping_size >= DX_CONST_MAX\n", [] {
            std::vector<VpSlot> p;
            // Each instruction reads a different constant, so none can share a register with an
            // earlier one.
            for (u32 k = 0; k < 220; k++)
                p.push_back(VpSlot().vec(1).dst(1).mask("x").src(0, vp_const()).constant(k));
            p.back().last();
            vp_load(p);
        }},
        {"const_mapping\\[i\\].is_array\n", [] {
            auto p = loop_at(10);
            // Inserted inside the loop, this pushes the branch from slot 13 to 14. Its target,
            // slot 10, lies before the insertion and stays valid.
            p.insert(p.begin() + 11, VpSlot().vec(1).dst(7).mask("x").src(0, vp_const()).constant(40).relative());
            p.back() = VpSlot().branch(1, "x", 10);
            p.push_back(VpSlot().vec(1).dst(7).mask("x").src(0, vp_const()).constant(41).last());
            // A stride of 1 makes the array 40, 41, 42 and so on, so the direct read of 41 after
            // the loop hits a constant that already belongs to the array.
            vp_set_constant(11, 0, 1, 0, 0);
            vp_load(p);
        }},
        {"bri with per component condition\n", [] { vp_load({VpSlot().branch(2, "xyzw", 2), mov(), mov().last()}); }},
        {"condition_id == 0 \\|\\| condition_id == 7\n", [] { vp_load({VpSlot().branch(7, "x", 2), mov(), mov().last()}); }},
        {"saturate is not supported\n", [] { vp_load({VpSlot().sca(2).sdst(1, "x").src(2, vp_temp(1)).sat().last()}); }},
        {"sca output\n", [] { vp_load({VpSlot().sca(2).sdst(32, "x").src(2, vp_temp(1)).last()}); }},
        // Guest indices and limits the translator checks itself.
        {"constant index 468 > 467\n", [] { vp_load({VpSlot().vec(1).dst(1).mask("x").src(0, vp_const()).constant(468).last()}); }},
        {"output 16 > 15\n", [] { vp_load({mov().out(16).last()}); }},
        {"vertex texture unit 4 > 3\n", [] { vp_load({VpSlot().vec(25).dst(1).mask("x").src(0, vp_temp(1)).src(1, vp_src(1, 4)).last()}); }},
        {"relative constant c\\[5\\] outside a loop at slot 0\n", [] {
            // The size of an array follows from the loop around it; slot 0 has none.
            vp_load({VpSlot().vec(1).dst(1).mask("x").src(0, vp_const()).constant(5).relative().last()});
        }},
        {"constant array c\\[40\\] with stride 60 does not fit at register 2\n", [] {
            auto p = loop_at(10);
            p.insert(p.begin() + 11, VpSlot().vec(1).dst(7).mask("x").src(0, vp_const()).constant(40).relative());
            p.back() = VpSlot().branch(1, "x", 10).last();
            // With a stride of 60 the elements are constants 40, 100, 160 and onwards, too far
            // apart for the registers left.
            vp_set_constant(11, 0, 60, 0, 0);
            vp_load(p);
        }},
        {"more than 12 outputs written\n", [] {
            std::vector<VpSlot> p;
            // Thirteen different outputs, one more than the o0 to o11 of a vs_3_0 shader.
            for (u32 o = 1; o <= 13; o++)
                p.push_back(mov().out(o));
            p.back().last();
            vp_load(p);
        }},
        {"branch left open at the end of the vertex program\n", [] { vp_load({VpSlot().branch(2, "x", 5), mov().last()}); }},
        {"loop end at slot 14 does not close the innermost block\n", [] {
            auto p = loop_at(10);
            // The forward branch opens a block at slot 11 that ends at 15, while the loop around
            // it ends at 14. The two overlap instead of nesting.
            p.insert(p.begin() + 11, VpSlot().branch(2, "x", 15));
            p[14] = VpSlot().branch(1, "x", 10);
            p.push_back(mov().last());
            vp_load(p);
        }},
    };
    for (const Case& c : cases) {
        // One case moves the start slot, so load and start return to 0 before each.
        s_vs.SetLoadStart(0, 0);
        EXPECT_FATAL({ c.prepare(); vp_Recompile(&s_vs); }, c.message) << c.message;
    }
}

TEST(ShaderFatal, LoopCount)
{
    // Each pair names a constant and a component: initial value, stride, step and limit all come
    // from constant 1.
    static const VertexLoop loop = {{1, 0}, {1, 1}, {1, 2}, {1, 3}};
    // The count is (limit - initial) / step, so (256 - 0) / 1 is one too many and (3 - 5) / 1 = -2
    // is negative. A step of 0 would divide by zero, and 3e10 does not fit a 32-bit integer.
    struct Case { float initial, step, limit; const char* message; } cases[] = {
        {0, 0, 3, "loop step is 0\n"},
        {0, 1, 256, "loop count 256 outside 0 to 255\n"},
        {5, 1, 3, "loop count -2 outside 0 to 255\n"},
        {0, 1, 3e10f, "loop constant c\\[1\\].3 = 3e\\+10 is no integer\n"},
    };
    for (const Case& c : cases) {
        vp_set_constant(1, c.initial, 1, c.step, c.limit);
        EXPECT_FATAL(vp_LoopCount(&s_vs, &loop), c.message) << c.message;
    }
    // The largest count allowed, next to the refused 256, so the limit is tested from both sides.
    vp_set_constant(1, 0, 1, 1, 255);
    EXPECT_EQ(vp_LoopCount(&s_vs, &loop), 255u);
}

// Owns the bytes that s_ps.program points to, so it must not grow between setting that pointer and
// translating.
static std::vector<u8> s_program;

// Encodes instructions only. One that reads an inline constant gets no block after it, so cases
// that need constants fill s_program themselves.
static void fp_use(std::initializer_list<FpInst> insts)
{
    s_program.clear();
    for (const FpInst& in : insts)
        fp_put(s_program, in);
    // Taken after the last append, because a growing vector may move its bytes.
    s_ps.program = s_program.data();
    s_ps.program_size = (u32)s_program.size();
}

static FpInst fmov(u32 dst = 0) { return FpInst(1).dst(dst).src(0, fp_temp(1)); }

TEST(ShaderFatal, FragmentProgram)
{
    struct Case { const char* message; std::function<void()> prepare; };
    std::vector<Case> cases = {
        {"CC1 is not supported\n", [] { FpInst i = fmov().set_cc().last(); i.w[1] |= 1u << 31; fp_use({i}); }},
        {"zero condition\n", [] { fp_use({fmov().cond(0, "x").last()}); }},
        {"unknown input precision 3\n", [] { fp_use({fmov().src_precision(3).last()}); }},
        {"unknown precision 3\n", [] { fp_use({fmov().precision(3).last()}); }},
        {"fp_recompiler: unknown instruction: 7\n", [] { fp_use({FpInst(7).last()}); }},
        {"unknown scale 1\n", [] { fp_use({fmov().scale(1).last()}); }},
        {"saturate is not supported\n", [] { fp_use({fmov().sat().last()}); }},
        {"index \\(11\\) > 10", [] { fp_use({FpInst(1).half_dst(11).src(0, fp_temp(1)).last()}); }},
        {"index \\(16\\) > 15", [] { fp_use({FpInst(1).dst(0).src(0, fp_temp(16)).last()}); }},
        {"input_reg_mapping_size >= 10\n", [] {
            std::vector<FpInst> v;
            // Inputs 4 to 13 are ten different ones and input 1 is the eleventh, while a ps_3_0
            // shader has ten input registers.
            for (u32 i = 0; i < 11; i++)
                v.push_back(FpInst(1).dst(0).src(0, fp_in()).input(i == 10 ? 1 : 4 + i));
            s_program.clear();
            for (size_t i = 0; i < v.size(); i++)
                fp_put(s_program, i + 1 == v.size() ? v[i].last() : v[i]);
            s_ps.program = s_program.data();
            s_ps.program_size = (u32)s_program.size();
        }},
        {"fp_recompiler: Unknown src_type 3\n", [] { fp_use({FpInst(1).dst(0).src(0, 3).last()}); }},
        {"r->constants_num >= DX_MAX_PS_CONSTANTS", [] {
            s_program.clear();
            // Each instruction brings its own constant block. The values are all equal, yet the
            // limit is expected to be reached, so blocks count one by one.
            for (u32 i = 0; i < 224; i++) {
                FpInst in = FpInst(1).dst(0).src(0, fp_const());
                fp_put(s_program, i == 223 ? in.last() : in);
                fp_put_constant(s_program, 1, 2, 3, 4);
            }
            s_ps.program = s_program.data();
            s_ps.program_size = (u32)s_program.size();
        }},
        {"todo denormalize\n", [] { s_sampler.units[1].denormalise = 1; fp_use({FpInst(23).dst(0).unit(1).src(0, fp_in()).input(4).last()}); }},
        {"clamp before alphakill\n", [] {
            // Alpha kill on the unit meets a texture read whose source precision asks for
            // clamping.
            s_sampler.units[1].alpha_kill = 1;
            fp_use({FpInst(23).dst(0).unit(1).src(0, fp_in()).input(4).src_precision(2).last()});
        }},
        {"condition on depth read\n", [] {
            // With colour at 0 the unit counts as a depth texture, and the read from it is made
            // conditional.
            s_sampler.units[1].colour = 0;
            fp_use({FpInst(23).dst(0).unit(1).src(0, fp_in()).input(4).cond(2, "x").last()});
        }},
        {"write to CC0 with condition\n", [] { fp_use({fmov().set_cc().cond(2, "x").last()}); }},
        {"unknown fog mode\n", [] { s_ps.SetFogMode(0x800); fp_use({FpInst(1).dst(0).src(0, fp_in()).input(3).last()}); }},
        {"fp_recompiler error: Unknown usage for input index 14\n", [] { fp_use({FpInst(1).dst(0).src(0, fp_in()).input(14).last()}); }},
        {"no output 0 \\(for buf 0\\)\n", [] { fp_use({fmov(1).last()}); }},
        {"no output 0 \\(for buf 1\\)\n", [] { s_ps.SetColorTarget(2); fp_use({fmov(1).last()}); }},
        {"no output 0\n", [] { s_ps.SetColorTarget(0x1F); fp_use({fmov(2).last()}); }},
        {"no output 1\n", [] { s_ps.SetColorTarget(0x1F); fp_use({fmov(0).last()}); }},
        {"no output 2\n", [] { s_ps.SetColorTarget(0x1F); fp_use({fmov(0), fmov(2).last()}); }},
        {"no output 3\n", [] { s_ps.SetColorTarget(0x1F); fp_use({fmov(0), fmov(2), fmov(3).last()}); }},
        {"fragment program runs past its memory at block 2\n", [] { fp_use({fmov(), fmov()}); }},
        {"fragment program runs past its memory at block 1\n", [] { fp_use({FpInst(1).dst(0).src(0, fp_const()).last()}); }},
        {"fragment program: shader longer than 16384 tokens\n", [] {
            s_program.clear();
            // For 1000 instructions to pass 16384 tokens, each must expand to more than 16 on
            // average, so a shorter translation of this instruction would need a longer program
            // here.
            for (u32 i = 0; i < 1000; i++)
                fp_put(s_program, i == 999 ? FpInst(4).dst(0).precision(2).last() : FpInst(4).dst(0).precision(2));
            s_ps.program = s_program.data();
            s_ps.program_size = (u32)s_program.size();
        }},
        {"no fragment program set\n", [] { s_ps.program = nullptr; }},
    };
    for (const Case& c : cases) {
        EXPECT_FATAL({
            s_ps.SetColorTarget(1);
            c.prepare();
            fp_ScanProgram(&s_ps);
            fp_Recompile(&s_ps);
        }, c.message) << c.message;
    }
}

// The translator rereads guest memory: a program changed since the scan is refused.
TEST(ShaderFatal, ProgramChangedAfterTheScan)
{
    // The scan sees three blocks: a move, its constant and a final move. Two moves without a
    // constant then overwrite the first two blocks, and the second carries the end mark. The
    // translator stops there having met no constant, while the scan recorded one.
    EXPECT_FATAL({
        s_ps.SetColorTarget(1);
        s_program.clear();
        fp_put(s_program, FpInst(1).dst(0).src(0, fp_const()));
        fp_put_constant(s_program, 1, 2, 3, 4);
        fp_put(s_program, FpInst(1).dst(0).src(0, fp_temp(0)).last());
        s_ps.program = s_program.data();
        s_ps.program_size = (u32)s_program.size();
        fp_ScanProgram(&s_ps);
        std::vector<u8> changed;
        fp_put(changed, FpInst(1).dst(0).src(0, fp_temp(1)));
        fp_put(changed, FpInst(1).dst(0).src(0, fp_temp(0)).last());
        memcpy(s_program.data(), changed.data(), changed.size());
        fp_Recompile(&s_ps);
    }, "r->constants_num != const_mapping_size");
}
