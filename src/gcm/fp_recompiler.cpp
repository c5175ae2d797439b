// The RSX fragment program as a ps_3_0 token stream. Instructions are translated
// one block at a time into a body; declarations, definitions, the fog and clip
// prologue and the colour outputs are put around it at the end.
#include "gcm/fp_recompiler.h"
#include <cstring>
#include "bit_cast.h"
#include "gcm/pixel_shader.h"
#include "gcm/shader_tokens.h"
#include "gcm/texture_sampler.h"
#include "log.h"

// The 32 temporary registers of ps_3_0 are shared out without overlap: r0-r15 for full registers,
// r16-r26 for halves, r27 for fog, r28-r30 for prepared sources and scratch, r31 for the condition
// register. A new use must not take a register that a staged source may still occupy.
enum : u32 {
    FP_HALF_BASE = 16,        // H0-H10 are r16-r26
    FP_FOG_REG = 27,
    FP_STAGE_BASE = 30,       // source i is prepared in r(30 - i)
    FP_TEX_REG = 30,
    FP_SCRATCH = 28,          // FLR and DIVSQ read at most two sources: r28 is free
    FP_COND_REG = 31,
    FP_INPUTS = 16,
    // ps_3_0 has ten input registers, v0 to v9, fewer than the program's 4-bit input field can
    // name.
    FP_MAX_INPUT_REGS = 10,
    FP_UNITS = 16,
    FP_FOG_LINEAR = 0x2601,
    FP_INST_MAX = 16,
};

// The body is built apart from the final shader because its declarations and constants are known
// only once every instruction is translated.
static u32 s_body[PIXEL_MAX_SHADER_TOKENS];
static u32 input_reg_mapping[FP_MAX_INPUT_REGS];   // input index of v0, v1, ...
static u32 input_reg_mapping_size;

// What one recompilation knows: totals gathered over the whole program (registers written, inputs,
// samplers, constants) and the settings of the instruction in hand. fp_Recompile clears it with
// memset, so it must stay plain data.
struct FpState
{
    PixelShader* ps;
    u32 index_ucode;
    u32 w[4];
    ShaderTokens body;
    u8 input_used[FP_INPUTS];
    u8 written[32];
    // Registers with at least one write inside an if block; fp_assemble gives the colour registers
    // among them a starting value.
    u8 cond_written[32];
    u8 sampler_used[FP_UNITS];
    u8 sampler_cube[FP_UNITS];
    float constants[DX_MAX_PS_CONSTANTS][4];
    // Set for constants that get a def token. Inline program constants leave it 0, so their values
    // are not written into the shader.
    u8 defined[DX_MAX_PS_CONSTANTS];
    // The next free constant register. It only grows, and its order must match ps->const_mapping.
    u32 constants_num;
    u32 const_reg;            // the constant register of this instruction
    u32 depth_reg;
    i32 half_reg;             // (0.5, 0.25, 0.125, 0): the scale factors, and the half pixel
    u8 stage[3];              // 0 plain, 1 pixel position in r(30 - i), 2 prepared in r(30 - i)
    u8 precision;             // of this instruction's sources
    // Set while an instruction is split by component: fp_dst_mask then keeps only
    // override_component.
    u8 mask_override;
    u32 override_component;
    u8 conditional;
};

struct FpInst
{
    u32 t[FP_INST_MAX];
    u32 n;
};

static void inst_put(FpInst* in, u32 token)
{
    if (in->n >= FP_INST_MAX)
        FATAL("fragment program instruction longer than %u tokens\n", FP_INST_MAX);
    in->t[in->n++] = token;
}

static void inst_start(FpInst* in, u32 opcode, u32 control = 0)
{
    in->n = 0;
    inst_put(in, shader_op(opcode, 0, control));
}

// The length field counts the tokens after the opcode, so it can be filled in only now: an add of
// four tokens gets length 3. An instruction must be emitted once, because the length is ORed in.
static void inst_emit(FpState* st, FpInst* in)
{
    in->t[0] |= (in->n - 1) << D3DSI_INSTLENGTH_SHIFT;
    shader_put_all(&st->body, in->t, in->n);
}

// The shift is done before the mask: bits(0x1E00, 9, 4) is 0xF. The count must stay below 32, or
// the shift of 1u is undefined.
static u32 bits(u32 word, u32 first, u32 count)
{
    return word >> first & ((1u << count) - 1);
}

// The two halfwords of a word are stored swapped, each big-endian: bytes 01 02 03 04 give
// 0x03040102.
u32 fp_BlockWord(const u8* block, u32 i)
{
    const u8* b = block + 4 * i;
    return (u32)b[2] << 24 | (u32)b[3] << 16 | (u32)b[0] << 8 | b[1];
}

// Source i sits in the low 18 bits of word 1 + i: type in bits 0-1, register index in 2-7, the
// half flag in 8, four 2-bit swizzle selectors in 9-16 and negate in 17.
static u32 fp_source_field(const u32* w, u32 i)
{
    return bits(w[1 + i], 0, 18);
}

static const u8* fp_block(FpState* st, u32 index)
{
    PixelShader* ps = st->ps;
    // The division rounds down, so a partial block at the end counts as outside. This is also what
    // stops a program that has no end bit.
    if (index >= ps->program_size / FP_BLOCK_BYTES)
        FATAL("fragment program runs past its memory at block %u\n", index);
    return ps->program + index * FP_BLOCK_BYTES;
}

// Half register 4 becomes r20 and full register 4 stays r4, so the two have separate storage. Full
// index 63 is the condition register; other indices outside the two ranges are fatal.
static u32 fp_reg(u32 index, bool half)
{
    if (half) {
        if (index > 10)
            FATAL("index (%u) > 10", index);
        return FP_HALF_BASE + index;
    }
    if (index == 63)
        return FP_COND_REG;
    if (index > 15)
        FATAL("index (%u) > 15", index);
    return index;
}

// --- Constant registers, in the order the scan assigned them ---

static u32 fp_define(FpState* st, float x, float y, float z, float w)
{
    PixelShader* ps = st->ps;
    u32 n = st->constants_num;
    if (n >= DX_MAX_PS_CONSTANTS)
        FATAL("r->constants_num >= DX_MAX_PS_CONSTANTS");
    // Inside the scan's mapping, this slot must have been set aside for a constant of the
    // recompiler's own. The fog constant comes after the mapping's end, so it passes without a
    // mapping entry.
    if (n < ps->const_mapping_size && ps->const_mapping[n] != PIXEL_CONST_DEFINED)
        FATAL("r->const_mapping[r->constants_num] != 0xFFFFFFFF");
    float v[4] = {x, y, z, w};
    memcpy(st->constants[n], v, sizeof(v));
    st->defined[n] = 1;
    st->constants_num++;
    return n;
}

// An inline constant fills the block after its instruction. Stepping index_ucode here makes the
// main loop skip it: an instruction at block 5 takes its constant from block 6, and translation
// goes on at 7. The mapping must name the same block for this register.
static u32 fp_fetch_constant(FpState* st)
{
    PixelShader* ps = st->ps;
    u32 n = st->constants_num;
    if (n >= DX_MAX_PS_CONSTANTS)
        FATAL("r->constants_num >= DX_MAX_PS_CONSTANTS");
    st->index_ucode++;
    const u8* block = fp_block(st, st->index_ucode);
    if (n >= ps->const_mapping_size || ps->const_mapping[n] != st->index_ucode)
        FATAL("r->const_mapping[r->constants_num] != r->index_ucode\n");
    for (u32 i = 0; i < 4; i++) {
        u32 word = fp_BlockWord(block, i);
        memcpy(&st->constants[n][i], &word, 4);
    }
    st->constants_num++;
    return n;
}

// --- Operands ---

enum : u32 {
    // INVERT_NEGATE turns an operand's sign round for subtraction; NO_NEGATE leaves the sign off
    // while a source is being staged, so that fp_src can apply it later.
    FP_SRC_INVERT_NEGATE = 1,
    FP_SRC_REPLICATE = 2,     // scalar operations: one component
    FP_SRC_NO_NEGATE = 4,
};

// Inputs get v registers in the order of first use: input 4 and then input 1 become v0 and v1. The
// body, the declarations and the prologue all ask here, so they agree on the number.
static u32 fp_input_register(u32 input)
{
    for (u32 k = 0; k < input_reg_mapping_size; k++)
        if (input_reg_mapping[k] == input)
            return k;
    if (input_reg_mapping_size >= FP_MAX_INPUT_REGS)
        FATAL("input_reg_mapping_size >= 10\n");
    input_reg_mapping[input_reg_mapping_size] = input;
    return input_reg_mapping_size++;
}

// Source 0 keeps this flag in bit 29 because bits 18-20 of its word hold the condition; the other
// sources have it in bit 18.
static u32 fp_abs_bit(const u32* w, u32 i)
{
    return i == 0 ? bits(w[1], 29, 1) : bits(w[1 + i], 18, 1);
}

static bool fp_reads_position(const u32* w, u32 i)
{
    return (fp_source_field(w, i) & 3) == 1 && bits(w[0], 13, 4) == 0;
}

// The operand of source i as the program gives it: register, swizzle, modifiers.
static void fp_src_plain(FpState* st, FpInst* in, u32 i, u32 flags)
{
    const u32* w = st->w;
    u32 f = fp_source_field(w, i);
    u32 sel[4] = {bits(f, 9, 2), bits(f, 11, 2), bits(f, 13, 2), bits(f, 15, 2)};
    bool replicated = sel[0] == sel[1] && sel[0] == sel[2] && sel[0] == sel[3];
    // Direct3D's scalar instructions want one component replicated, so a mixed swizzle is reduced
    // to its first selector: .yxzw becomes .yyyy.
    if ((flags & FP_SRC_REPLICATE) && !replicated)
        sel[1] = sel[2] = sel[3] = sel[0];
    // The program's negate bit and the inverting flag cancel each other: subtracting an operand
    // that is already negated reads it with a plus sign.
    bool negate = !(flags & FP_SRC_NO_NEGATE) && bits(f, 17, 1) != ((flags & FP_SRC_INVERT_NEGATE) != 0);
    u32 mods = shader_src_mod(negate, fp_abs_bit(w, i));
    u32 swizzle = shader_swizzle(sel[0], sel[1], sel[2], sel[3]);
    u32 type = D3DSPR_TEMP, index = 0;
    // A staged pixel position replaces only the register; the program's swizzle and modifiers
    // still apply to it.
    if (st->stage[i] == 1) {
        index = FP_STAGE_BASE - i;
    } else {
        switch (f & 3) {
        case 0:
            index = fp_reg(bits(f, 2, 6), bits(f, 8, 1));
            break;
        case 1: {
            u32 input = bits(w[0], 13, 4);
            st->input_used[input] = 1;
            if (input == 3) {
                // The fog input is read from the register that the prologue computes; marking
                // input 3 as used above is what makes fp_assemble emit that prologue.
                index = FP_FOG_REG;
            } else {
                type = D3DSPR_INPUT;
                index = fp_input_register(input);
            }
            break;
        }
        case 2:
            type = D3DSPR_CONST;
            // An instruction has one inline constant block, so its constant operands all read the
            // same register.
            index = st->const_reg;
            break;
        default:
            FATAL("fp_recompiler: Unknown src_type %u\n", f & 3);
        }
    }
    inst_put(in, shader_src(type, index, swizzle, mods));
}

static void fp_src(FpState* st, FpInst* in, u32 i, u32 flags = 0)
{
    if (st->stage[i] != 2) {
        fp_src_plain(st, in, i, flags);
        return;
    }
    // Swizzle and absolute value went into the staged copy already, so only the sign is left to
    // apply. For scalar operations x of the copy holds the first selected component.
    u32 f = fp_source_field(st->w, i);
    bool negate = !(flags & FP_SRC_NO_NEGATE) && bits(f, 17, 1) != ((flags & FP_SRC_INVERT_NEGATE) != 0);
    u32 swizzle = flags & FP_SRC_REPLICATE ? SHADER_SWZ_XXXX : SHADER_SWZ_XYZW;
    inst_put(in, shader_src(D3DSPR_TEMP, FP_STAGE_BASE - i, swizzle, negate ? D3DSPSM_NEG : 0));
}

// c0 holds (0, 1, 2, 3), so component n reads as the number n, and fp_c0(2, D3DSPSM_NEG) is -2.
static u32 fp_c0(u32 component, u32 mods = 0)
{
    return shader_src(D3DSPR_CONST, 0, shader_replicate(component), mods);
}

static u32 fp_temp_src(u32 reg, u32 mods = 0)
{
    return shader_src(D3DSPR_TEMP, reg, SHADER_SWZ_XYZW, mods);
}

static u32 fp_temp_dst(u32 reg, u32 mask = SHADER_MASK_ALL)
{
    return shader_dst(D3DSPR_TEMP, reg, mask);
}

static u32 fp_dst_reg(FpState* st)
{
    return fp_reg(bits(st->w[0], 1, 6), bits(st->w[0], 7, 1));
}

static u32 fp_dst_mask(FpState* st)
{
    u32 mask = bits(st->w[0], 9, 4);
    // With mask 0b1011 and override component 1, only 0b0010 is left.
    return st->mask_override ? mask & 1u << st->override_component : mask;
}

// Besides building the token, this records the write, and fp_assemble chooses the colour outputs
// from these records. Call it only where the destination is really written.
static u32 fp_dst(FpState* st)
{
    if (bits(st->w[0], 31, 1))
        FATAL("saturate is not supported\n");
    u32 reg = fp_dst_reg(st);
    st->written[reg] = 1;
    if (st->conditional)
        st->cond_written[reg] = 1;
    return fp_temp_dst(reg, fp_dst_mask(st));
}

// max d, d, -2 and min d, d, 2
static void fp_clamp(FpState* st, u32 reg, u32 mask)
{
    u32 t[8] = {shader_op(D3DSIO_MAX, 3), fp_temp_dst(reg, mask), fp_temp_src(reg), fp_c0(2, D3DSPSM_NEG),
                shader_op(D3DSIO_MIN, 3), fp_temp_dst(reg, mask), fp_temp_src(reg), fp_c0(2)};
    shader_put_all(&st->body, t, 8);
}

// --- Operations ---

typedef void (*FpHandler)(FpState* st);

// A null handler marks an opcode that the translator refuses.
struct FpOp
{
    FpHandler handler;
    u8 sources;
    u8 plain;      // no destination to scale, clamp or copy to the condition register
};

static void fp_simple(FpState* st, u32 opcode, u32 count, u32 flags = 0)
{
    FpInst in;
    inst_start(&in, opcode);
    inst_put(&in, fp_dst(st));
    for (u32 i = 0; i < count; i++)
        fp_src(st, &in, i, flags);
    inst_emit(st, &in);
}

static void fp_MOV(FpState* st) { fp_simple(st, D3DSIO_MOV, 1); }
static void fp_MUL(FpState* st) { fp_simple(st, D3DSIO_MUL, 2); }
static void fp_ADD(FpState* st) { fp_simple(st, D3DSIO_ADD, 2); }
static void fp_MAD(FpState* st) { fp_simple(st, D3DSIO_MAD, 3); }
static void fp_DP3(FpState* st) { fp_simple(st, D3DSIO_DP3, 2); }
static void fp_DP4(FpState* st) { fp_simple(st, D3DSIO_DP4, 2); }
static void fp_MIN(FpState* st) { fp_simple(st, D3DSIO_MIN, 2); }
static void fp_MAX(FpState* st) { fp_simple(st, D3DSIO_MAX, 2); }
static void fp_EX2(FpState* st) { fp_simple(st, D3DSIO_EXP, 1, FP_SRC_REPLICATE); }
static void fp_LG2(FpState* st) { fp_simple(st, D3DSIO_LOG, 1, FP_SRC_REPLICATE); }

// add r30, sa, -sb; cmp d, <r30>, c0.<if_ge>, c0.<if_lt>
static void fp_compare(FpState* st, u32 a, u32 b, u32 r30_mods, u32 if_ge, u32 if_lt)
{
    // r30 may also hold the staged source 0. The add reads it before overwriting it, and the cmp
    // needs only the difference, so the sharing is harmless.
    FpInst in;
    inst_start(&in, D3DSIO_ADD);
    inst_put(&in, fp_temp_dst(FP_TEX_REG));
    fp_src(st, &in, a);
    fp_src(st, &in, b, FP_SRC_INVERT_NEGATE);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_CMP);
    inst_put(&in, fp_dst(st));
    inst_put(&in, fp_temp_src(FP_TEX_REG, r30_mods));
    inst_put(&in, fp_c0(if_ge));
    inst_put(&in, fp_c0(if_lt));
    inst_emit(st, &in);
}

// cmp picks its first value when the difference is at least 0. SLT takes s0 - s1 and picks 0; SLE
// and SGT take s1 - s0 and pick 1 and 0. For s0 = 1 and s1 = 2, SLT has -1 and gives 1.
static void fp_SLT(FpState* st) { fp_compare(st, 0, 1, 0, 0, 1); }
static void fp_SLE(FpState* st) { fp_compare(st, 1, 0, 0, 1, 0); }
static void fp_SGT(FpState* st) { fp_compare(st, 1, 0, 0, 0, 1); }
// The negated absolute difference reaches 0 only when the operands are equal; any other difference
// is below 0 and gives 0.
static void fp_SEQ(FpState* st) { fp_compare(st, 1, 0, D3DSPSM_ABSNEG, 1, 0); }

static void fp_FLR(FpState* st)
{
    // x - frac(x): 2.75 gives 2, and -1.25 has fraction 0.75 and gives -2. The fraction goes to
    // r28 because the source, perhaps staged in r30, is read again by the add.
    FpInst in;
    inst_start(&in, D3DSIO_FRC);
    inst_put(&in, fp_temp_dst(FP_SCRATCH));
    fp_src(st, &in, 0);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_ADD);
    inst_put(&in, fp_dst(st));
    fp_src(st, &in, 0);
    inst_put(&in, fp_temp_src(FP_SCRATCH, D3DSPSM_NEG));
    inst_emit(st, &in);
}

// mov r30, -1; texkill r30
static void fp_kill(FpState* st)
{
    // texkill discards the pixel on a negative component, so -1 throughout makes the kill certain.
    // Any condition comes from an if block around it.
    u32 t[5] = {shader_op(D3DSIO_MOV, 2), fp_temp_dst(FP_TEX_REG), fp_c0(1, D3DSPSM_NEG),
                shader_op(D3DSIO_TEXKILL, 1), fp_temp_dst(FP_TEX_REG)};
    shader_put_all(&st->body, t, 5);
}

static void fp_KIL(FpState* st) { fp_kill(st); }

static void fp_NRM(FpState* st)
{
    // Direct3D takes nrm only with a .xyz or .xyzw mask, so the whole result goes to r30 and the
    // mov applies the program's mask.
    FpInst in;
    inst_start(&in, D3DSIO_NRM);
    inst_put(&in, fp_temp_dst(FP_TEX_REG));
    fp_src(st, &in, 0);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_MOV);
    inst_put(&in, fp_dst(st));
    inst_put(&in, fp_temp_src(FP_TEX_REG));
    inst_emit(st, &in);
}

static void fp_DIVSQ(FpState* st)
{
    // s0 / sqrt(s1), as a reciprocal root and a product: 6 and 4 give 6 * 0.5 = 3. r28 is used
    // because r30 and r29 may hold the two staged sources.
    FpInst in;
    inst_start(&in, D3DSIO_RSQ);
    inst_put(&in, fp_temp_dst(FP_SCRATCH));
    fp_src(st, &in, 1, FP_SRC_REPLICATE);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_MUL);
    inst_put(&in, fp_dst(st));
    fp_src(st, &in, 0);
    inst_put(&in, fp_temp_src(FP_SCRATCH));
    inst_emit(st, &in);
}

static void fp_FENCB(FpState* st)
{
}

// The sampler operand's swizzle: the unit's channels as Direct3D returns them,
// then the unit's remapping.
static u32 fp_sampler_swizzle(const TextureUnit& unit)
{
    // Both tables are indexed by channel and give the component of the lookup's result that holds
    // it. With a remap from source, the channel named by remap_src is looked up instead: source 2
    // gives component 0 under memory and 1 under surface.
    static const u32 memory[4] = {2, 1, 0, 3}, surface[4] = {3, 0, 1, 2};
    const u32* t = unit.channel_order ? memory : surface;
    u32 sel[4];
    static const u32 channel_of[4] = {TEXTURE_CHANNEL_R, TEXTURE_CHANNEL_G, TEXTURE_CHANNEL_B, TEXTURE_CHANNEL_A};
    for (u32 c = 0; c < 4; c++) {
        u32 ch = channel_of[c];
        sel[c] = t[ch];
        if (unit.remap_op[ch] == TEXTURE_REMAP_FROM_SOURCE)
            sel[c] = t[unit.remap_src[ch] & 3];
    }
    return shader_swizzle(sel[0], sel[1], sel[2], sel[3]);
}

static u32 fp_unit(FpState* st)
{
    return bits(st->w[0], 17, 4);
}

// The lookup of TEX; into r30 when to_r30, else into the destination.
static void fp_tex_lookup(FpState* st, bool to_r30)
{
    u32 u = fp_unit(st);
    const TextureUnit& unit = st->ps->sampler->units[u];
    u32 sampler = shader_src(D3DSPR_SAMPLER, u, fp_sampler_swizzle(unit));
    st->sampler_used[u] = 1;
    st->sampler_cube[u] = unit.cube;
    FpInst in;
    // A first lookup puts alpha in r30 and kills the pixel when it is exactly 0; the real lookup
    // follows. The test overwrites r30, where staged coordinates would be, so that combination is
    // refused.
    if (unit.alpha_kill) {
        if (st->stage[0])
            FATAL("clamp before alphakill\n");
        inst_start(&in, D3DSIO_TEX);
        inst_put(&in, fp_temp_dst(FP_TEX_REG));
        fp_src(st, &in, 0);
        inst_put(&in, shader_src(D3DSPR_SAMPLER, u, shader_replicate(unit.channel_order ? 2 : 3)));
        inst_emit(st, &in);
        u32 t[3] = {shader_op(D3DSIO_IFC, 2, D3DSPC_EQ), shader_src(D3DSPR_TEMP, FP_TEX_REG, shader_replicate(3)),
                    fp_c0(0)};
        shader_put_all(&st->body, t, 3);
        fp_kill(st);
        shader_put(&st->body, shader_op(D3DSIO_ENDIF, 0));
    }
    inst_start(&in, D3DSIO_TEX);
    // fp_dst is left out for r30, so the destination counts as written only when the following mov
    // or mul fills it.
    inst_put(&in, to_r30 ? fp_temp_dst(FP_TEX_REG) : fp_dst(st));
    fp_src(st, &in, 0);
    inst_put(&in, sampler);
    inst_emit(st, &in);
}

static void fp_TEX(FpState* st)
{
    if (st->conditional) {
        // The lookup ran before the condition; here only its result is taken.
        FpInst in;
        inst_start(&in, D3DSIO_MOV);
        inst_put(&in, fp_dst(st));
        inst_put(&in, fp_temp_src(FP_TEX_REG));
        inst_emit(st, &in);
        return;
    }
    const TextureUnit& unit = st->ps->sampler->units[fp_unit(st)];
    // A depth texture is looked up into r30 and then multiplied by the constant fp_translate
    // defined, whose only non-zero factor is y.
    fp_tex_lookup(st, !unit.colour);
    if (!unit.colour) {
        FpInst in;
        inst_start(&in, D3DSIO_MUL);
        inst_put(&in, fp_dst(st));
        inst_put(&in, fp_temp_src(FP_TEX_REG));
        inst_put(&in, shader_src(D3DSPR_CONST, st->depth_reg, SHADER_SWZ_XYZW));
        inst_emit(st, &in);
    }
}

// Indexed by the 6-bit opcode, eight to a row, so the position of an entry is its meaning: TEX is
// 23 and NRM is 57. Empty entries must stay to keep later ones in place.
static const FpOp s_ops[64] = {
    {}, {fp_MOV, 1, 0}, {fp_MUL, 2, 0}, {fp_ADD, 2, 0}, {fp_MAD, 3, 0}, {fp_DP3, 2, 0}, {fp_DP4, 2, 0}, {},
    {fp_MIN, 2, 0}, {fp_MAX, 2, 0}, {fp_SLT, 2, 1}, {}, {fp_SLE, 2, 1}, {fp_SGT, 2, 1}, {}, {fp_SEQ, 2, 1},
    {}, {fp_FLR, 1, 0}, {fp_KIL, 0, 1}, {}, {}, {}, {}, {fp_TEX, 1, 0},
    {}, {}, {}, {}, {fp_EX2, 1, 0}, {fp_LG2, 1, 0}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {},
    {}, {fp_NRM, 1, 0}, {}, {fp_DIVSQ, 2, 0}, {}, {}, {fp_FENCB, 0, 1}, {},
};

u32 fp_SourceCount(u32 opcode)
{
    return s_ops[opcode & 63].sources;
}

// --- One instruction ---

static u32 fp_opcode(FpState* st)
{
    return bits(st->w[0], 24, 6);
}

// Pixel-position reads and prepared sources go to r30, r29, r28 first.
static void fp_prepare_sources(FpState* st)
{
    const FpOp& op = s_ops[fp_opcode(st)];
    for (u32 i = 0; i < op.sources; i++) {
        // The stages of the previous instruction are dropped here; without this fp_src would read
        // a stale staging register.
        st->stage[i] = 0;
        u32 reg = FP_STAGE_BASE - i;
        if (fp_reads_position(st->w, i)) {
            st->input_used[0] = 1;
            // Direct3D's pixel position lies on whole numbers, the RSX's on pixel centres.
            u32 t[8] = {shader_op(D3DSIO_ADD, 3), fp_temp_dst(reg, 3),
                        shader_src(D3DSPR_MISCTYPE, D3DSMO_POSITION, shader_swizzle(0, 1, 1, 1)),
                        shader_src(D3DSPR_CONST, (u32)st->half_reg, SHADER_SWZ_XXXX),
                        shader_op(D3DSIO_MOV, 2), fp_temp_dst(reg, 0xC), fp_c0(0)};
            // The add has four tokens and the mov three, so the eighth element of t is not sent.
            shader_put_all(&st->body, t, 7);
            st->stage[i] = 1;
        }
        // Precision 2 limits a source to the range -2 to 2. The sign is left to fp_src, as it
        // depends on the operation; the range is symmetric, so negating after the clamp gives the
        // same value.
        if (st->precision == 2) {
            FpInst in;
            inst_start(&in, D3DSIO_MOV);
            inst_put(&in, fp_temp_dst(reg));
            fp_src_plain(st, &in, i, FP_SRC_NO_NEGATE);
            inst_emit(st, &in);
            fp_clamp(st, reg, SHADER_MASK_ALL);
            st->stage[i] = 2;
        }
    }
}

static void fp_finish(FpState* st)
{
    const FpOp& op = s_ops[fp_opcode(st)];
    if (op.plain)
        return;
    u32 reg = fp_dst_reg(st), mask = fp_dst_mask(st);
    u32 scale = bits(st->w[2], 28, 3);
    // Scale 5 multiplies by 0.5 and scale 7 by 0.125; fp_translate lets no other non-zero value
    // through. Scaling comes before the clamp: 6 at scale 5 becomes 3 and is then held at 2.
    if (scale) {
        u32 t[4] = {shader_op(D3DSIO_MUL, 3), fp_temp_dst(reg, mask), fp_temp_src(reg),
                    shader_src(D3DSPR_CONST, (u32)st->half_reg, shader_replicate(scale == 5 ? 0 : 2))};
        shader_put_all(&st->body, t, 4);
    }
    // This tests the destination's own precision, not st->precision, which describes the sources.
    if (bits(st->w[0], 22, 2) == 2)
        fp_clamp(st, reg, mask);
}

static void fp_run(FpState* st)
{
    s_ops[fp_opcode(st)].handler(st);
    fp_finish(st);
}

static void fp_ifc(FpState* st, u32 comparison, u32 component)
{
    u32 t[3] = {shader_op(D3DSIO_IFC, 2, comparison), shader_src(D3DSPR_TEMP, FP_COND_REG, shader_replicate(component)),
                fp_c0(0)};
    shader_put_all(&st->body, t, 3);
}

// Turns one instruction into body tokens: it rejects what is not supported, takes constant
// registers in the scan's order, then emits the operation plainly or inside if blocks.
// fp_prepare_sources must come before the handler, which reads the stages it sets.
static void fp_translate(FpState* st)
{
    PixelShader* ps = st->ps;
    u32* w = st->w;
    if (bits(w[0], 8, 1) && bits(w[1], 31, 1))
        FATAL("CC1 is not supported\n");
    // The three flags are put in the order of Direct3D's comparison codes: bit 20 is greater, 19
    // equal, 18 less. Bits 20 and 19 together give 3, D3DSPC_GE. All three give 7, which holds for
    // any ordered value; none gives 0, which is refused.
    u32 e = bits(w[1], 20, 1) | bits(w[1], 19, 1) << 1 | bits(w[1], 18, 1) << 2;
    if (e == 0)
        FATAL("zero condition\n");
    u32 src_precision = bits(w[2], 19, 3);
    // Value 5 counts as no precision of its own, and such sources take the destination's precision
    // below.
    if (src_precision == 5)
        src_precision = 0;
    if (src_precision > 2)
        FATAL("unknown input precision %d\n", (int)src_precision);
    u32 dst_precision = bits(w[0], 22, 2);
    if (dst_precision > 2)
        FATAL("unknown precision %d\n", (int)dst_precision);
    st->precision = (u8)(src_precision ? src_precision : dst_precision);
    u32 opcode = fp_opcode(st);
    const FpOp& op = s_ops[opcode];
    if (!op.handler)
        FATAL("fp_recompiler: unknown instruction: %d\n", (int)opcode);
    u32 scale = bits(w[2], 28, 3);
    if (scale != 0 && scale != 5 && scale != 7)
        FATAL("unknown scale %d\n", (int)scale);

    // Registers are taken in the scan's order: depth, inline constant, halves.
    bool tex_depth = false;
    if (opcode == FP_OP_TEX) {
        const TextureUnit& unit = ps->sampler->units[fp_unit(st)];
        if (unit.denormalise)
            FATAL("todo denormalize\n");
        tex_depth = !unit.colour;
        if (tex_depth)
            st->depth_reg = fp_define(st, 0, bit_cast<float>(0x43808081u), 0, 0);
    }
    bool reads_position = false, reads_constant = false;
    for (u32 i = 0; i < op.sources; i++) {
        u32 type = fp_source_field(w, i) & 3;
        if (type == 3)
            FATAL("fp_recompiler: Unknown src_type %u\n", type);
        reads_constant |= type == 2;
        reads_position |= fp_reads_position(w, i);
    }
    // Constants are taken even if the instruction turns out to write nothing. Otherwise later
    // register numbers would drift from the scan's, and an inline constant block would be
    // translated as an instruction.
    if (reads_constant)
        st->const_reg = fp_fetch_constant(st);
    // One register serves the whole program; -1 means that it has not been needed yet.
    if ((scale || reads_position) && st->half_reg < 0)
        st->half_reg = (i32)fp_define(st, 0.5f, 0.25f, 0.125f, 0);

    // An instruction that writes no component does nothing.
    if (!op.plain && bits(w[0], 9, 4) == 0)
        return;
    if (e == 7) {
        st->conditional = 0;
        fp_prepare_sources(st);
        fp_run(st);
        u32 dst = fp_dst_reg(st);
        // The copy comes after fp_run, so the condition register gets the scaled and clamped
        // result, in the written components only. A result that already went to r31 needs no copy.
        if (bits(w[0], 8, 1) && dst != FP_COND_REG && !op.plain) {
            u32 t[3] = {shader_op(D3DSIO_MOV, 2), fp_temp_dst(FP_COND_REG, fp_dst_mask(st)), fp_temp_src(dst)};
            shader_put_all(&st->body, t, 3);
        }
        return;
    }
    if (bits(w[0], 8, 1))
        FATAL("write to CC0 with condition\n");
    if (tex_depth)
        FATAL("condition on depth read\n");
    st->conditional = 1;
    // The lookup stays outside the if block because its gradients compare neighbouring pixels,
    // which may not all take the branch. Its result waits in r30 for fp_TEX.
    if (opcode == FP_OP_TEX) {
        fp_prepare_sources(st);
        fp_tex_lookup(st, true);
    }
    u32 sel[4] = {bits(w[1], 21, 2), bits(w[1], 23, 2), bits(w[1], 25, 2), bits(w[1], 27, 2)};
    // If every component tests the same condition component, one if block covers the whole write.
    // Otherwise each written component gets its own: mask xy with selectors x and w gives one
    // block writing x under r31.x and one writing y under r31.w.
    if (sel[0] == sel[1] && sel[0] == sel[2] && sel[0] == sel[3]) {
        fp_ifc(st, e, sel[0]);
        if (opcode != FP_OP_TEX)
            fp_prepare_sources(st);
        fp_run(st);
        shader_put(&st->body, shader_op(D3DSIO_ENDIF, 0));
    } else {
        u32 mask = bits(w[0], 9, 4);
        for (u32 c = 0; c < 4; c++) {
            if (!(mask >> c & 1))
                continue;
            st->mask_override = 1;
            st->override_component = c;
            fp_ifc(st, e, sel[c]);
            if (opcode != FP_OP_TEX)
                fp_prepare_sources(st);
            fp_run(st);
            shader_put(&st->body, shader_op(D3DSIO_ENDIF, 0));
        }
        // Cleared at once, or the next instruction would write only the last component handled
        // here.
        st->mask_override = 0;
    }
    st->conditional = 0;
}

// --- Assembly ---

static void fp_dcl_input(FpState* st, ShaderTokens* out, u32 input)
{
    u32 usage, index;
    if (input == 0) {
        // Direct3D refuses POSITION as a pixel-shader input: the pixel position register.
        u32 t[3] = {shader_op(D3DSIO_DCL, 2), 0x80000000u, shader_dst(D3DSPR_MISCTYPE, D3DSMO_POSITION, 3)};
        shader_put_all(out, t, 3);
        return;
    }
    // Inputs 1-2 are COLOR0-1, input 3 is TEXCOORD10 and inputs 4-13 are TEXCOORD0-9, so input 6
    // is TEXCOORD2. Inputs 14 and 15 are fatal.
    if (input <= 2) {
        usage = D3DDECLUSAGE_COLOR;
        index = input - 1;
    } else if (input == 3) {
        usage = D3DDECLUSAGE_TEXCOORD;
        index = 10;
    } else if (input <= 13) {
        usage = D3DDECLUSAGE_TEXCOORD;
        index = input - 4;
    } else {
        FATAL("fp_recompiler error: Unknown usage for input index %d\n", (int)input);
    }
    u32 t[3] = {shader_op(D3DSIO_DCL, 2), 0x80000000u | usage | index << D3DSP_DCL_USAGEINDEX_SHIFT,
                shader_dst(D3DSPR_INPUT, fp_input_register(input), SHADER_MASK_ALL)};
    shader_put_all(out, t, 3);
}

static void fp_colour_out(FpState* st, ShaderTokens* out, u32 oc, u32 full, u32 half, const char* missing)
{
    u32 reg;
    // The full register wins if the program wrote both; the write may have been conditional.
    if (st->written[full])
        reg = full;
    else if (st->written[half])
        reg = half;
    else
        FATAL("%s", missing);
    u32 t[3] = {shader_op(D3DSIO_MOV, 2), shader_dst(D3DSPR_COLOROUT, oc, SHADER_MASK_ALL), fp_temp_src(reg)};
    shader_put_all(out, t, 3);
}

static void fp_assemble(FpState* st)
{
    PixelShader* ps = st->ps;
    ShaderTokens out = {ps->shader_d3d, 0, PIXEL_MAX_SHADER_TOKENS, "fragment program"};
    // The ps_3_0 version token opens the stream. Definitions and declarations must come before the
    // instructions, so they go out ahead of the prologue and the body.
    shader_put(&out, 0xFFFF0300);
    bool fog = st->input_used[3];
    u32 fog_reg = 0;
    if (fog) {
        if (ps->fog_mode != FP_FOG_LINEAR)
            FATAL("unknown fog mode\n");
        // Fog is x * params[1] + params[0] - 1, saturated: with x = 1 and parameters 2 and -0.5 it
        // is 0.5. The constant is defined before the loop below, which would otherwise miss it.
        fog_reg = fp_define(st, ps->fog_params[1], ps->fog_params[0] - 1, 0, 0);
    }
    for (u32 r = 0; r < st->constants_num; r++) {
        if (!st->defined[r])
            continue;
        u32 t[6] = {shader_op(D3DSIO_DEF, 5), shader_dst(D3DSPR_CONST, r, SHADER_MASK_ALL)};
        memcpy(&t[2], st->constants[r], 16);
        shader_put_all(&out, t, 6);
    }
    // The distances for planes 0-2 travel in input 3 and those for planes 3-5 in input 13, so
    // these are declared even when the program does not read them.
    bool clip_low = ps->clip_planes[0] || ps->clip_planes[1] || ps->clip_planes[2];
    bool clip_high = ps->clip_planes[3] || ps->clip_planes[4] || ps->clip_planes[5];
    for (u32 i = 0; i < FP_INPUTS; i++)
        if (st->input_used[i] || (i == 3 && clip_low) || (i == 13 && clip_high))
            fp_dcl_input(st, &out, i);
    for (u32 u = 0; u < FP_UNITS; u++) {
        if (!st->sampler_used[u])
            continue;
        u32 t[3] = {shader_op(D3DSIO_DCL, 2), 0x80000000u | (st->sampler_cube[u] ? D3DSTT_CUBE : D3DSTT_2D),
                    shader_dst(D3DSPR_SAMPLER, u, SHADER_MASK_ALL)};
        shader_put_all(&out, t, 3);
    }
    // A colour register written only under a condition starts at 0.
    static const u32 colour_regs[8] = {0, 16, 2, 3, 4, 20, 22, 24};
    // The table starts with target 0's full and half registers, so a count of 2 covers a single
    // target and 8 covers all four. Without a starting value, a branch not taken would leave the
    // output undefined.
    u32 tracked = ps->color_target == 1 || ps->color_target == 2 ? 2 : ps->color_target == 0x1F ? 8 : 0;
    for (u32 i = 0; i < tracked; i++) {
        u32 r = colour_regs[i];
        if (!st->cond_written[r])
            continue;
        u32 t[3] = {shader_op(D3DSIO_MOV, 2), fp_temp_dst(r), fp_c0(0)};
        shader_put_all(&out, t, 3);
    }
    if (fog) {
        u32 t[5] = {shader_op(D3DSIO_MAD, 4), shader_dst(D3DSPR_TEMP, FP_FOG_REG, 3, SHADER_SAT),
                    shader_src(D3DSPR_INPUT, fp_input_register(3), SHADER_SWZ_XXXX),
                    shader_src(D3DSPR_CONST, fog_reg, SHADER_SWZ_XXXX),
                    shader_src(D3DSPR_CONST, fog_reg, shader_replicate(1))};
        shader_put_all(&out, t, 5);
    }
    for (u32 p = 0; p < 6; p++) {
        u32 mode = ps->clip_planes[p];
        if (mode != 1 && mode != 2)
            continue;
        // Plane p reads component y, z or w: plane 4 is z of input 13. Mode 1 negates the
        // distance, so 3 becomes -3 and the pixel is killed; mode 2 kills on negative distances.
        u32 input = p < 3 ? 3 : 13;
        u32 t[5] = {shader_op(D3DSIO_MOV, 2), fp_temp_dst(FP_TEX_REG),
                    shader_src(D3DSPR_INPUT, fp_input_register(input), shader_replicate(1 + p % 3),
                               mode == 1 ? D3DSPSM_NEG : 0),
                    shader_op(D3DSIO_TEXKILL, 1), fp_temp_dst(FP_TEX_REG)};
        shader_put_all(&out, t, 5);
    }
    shader_put_all(&out, st->body.tokens, st->body.size);
    // Target n takes its colour from one fixed full register or one fixed half register: R0 or H0,
    // R2 or H4, R3 or H6, R4 or H8. Values without a case emit no colour output.
    switch (ps->color_target) {
    case 1:
        fp_colour_out(st, &out, 0, 0, 16, "no output 0 (for buf 0)\n");
        break;
    case 2:
        // Target B alone is bound at render index 0.
        fp_colour_out(st, &out, 0, 0, 16, "no output 0 (for buf 1)\n");
        break;
    case 0x1F:
        fp_colour_out(st, &out, 0, 0, 16, "no output 0\n");
        fp_colour_out(st, &out, 1, 2, 20, "no output 1\n");
        fp_colour_out(st, &out, 2, 3, 22, "no output 2\n");
        fp_colour_out(st, &out, 3, 4, 24, "no output 3\n");
        break;
    }
    shader_put(&out, 0x0000FFFF);
    ps->shader_d3d_size = out.size;
    // The fog constant is not in the scan's mapping, so it is left out of the count. A difference
    // means that the scan and the translation disagreed on the constants.
    if (st->constants_num - (fog ? 1 : 0) != ps->const_mapping_size)
        FATAL("r->constants_num != const_mapping_size");
}

// Reads blocks until one has its end bit, translating each into the body, then assembles the
// shader into ps. The state, the body and the input mapping are static, so two calls must not
// overlap.
void fp_Recompile(PixelShader* ps)
{
    static FpState st;
    memset(&st, 0, sizeof(st));
    st.ps = ps;
    st.body = ShaderTokens{s_body, 0, PIXEL_MAX_SHADER_TOKENS, "fragment program"};
    st.half_reg = -1;
    input_reg_mapping_size = 0;
    if (!ps->program)
        FATAL("no fragment program set\n");
    // This has to be the first definition, since fp_c0 relies on these values being in register 0.
    fp_define(&st, 0, 1, 2, 3);
    for (st.index_ucode = 0;; st.index_ucode++) {
        const u8* block = fp_block(&st, st.index_ucode);
        for (u32 i = 0; i < 4; i++)
            st.w[i] = fp_BlockWord(block, i);
        fp_translate(&st);
        // Bit 0 of the first word marks the last instruction. It is tested after translation, so
        // that instruction is included; st.w still holds it, as an inline constant is read
        // elsewhere.
        if (st.w[0] & 1)
            break;
    }
    fp_assemble(&st);
}
