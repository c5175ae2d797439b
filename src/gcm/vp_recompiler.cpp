// The RSX transform program as a vs_3_0 token stream. One slot at a time: a first
// pass finds the branch targets and recognises the counted loops, the second
// writes the body; declarations and definitions go in front of it at the end.
#include "gcm/vp_recompiler.h"
#include <cstring>
#include <initializer_list>
#include "gcm/shader_tokens.h"
#include "gcm/texture_sampler.h"
#include "gcm/vertex_shader.h"
#include "log.h"

// Guest temporaries keep their numbers, so r29-r31 serve the translator itself: condition
// register, position before its fix-up, scratch. c219-c221 get no def in the shader, so their
// values have to be set from outside before drawing; c222 and c223 are defined by vp_assemble.
enum : u32 {
    VP_TEMPS = 29,            // R0-R28 are r0-r28
    VP_COND_REG = 29,
    VP_POS_REG = 30,
    VP_SCRATCH = 31,
    VP_PIXEL_CENTRE = 219,    // (-1 / viewport width, 1 / viewport height, 0, 0)
    VP_DENORM_2_3 = 220,
    VP_DENORM_0_1 = 221,
    VP_ZERO_ONE = 222,        // (0, 0, 0, 1)
    VP_DEPTH_FIX = 223,       // (0, 0, 0.5, 0.5)
    VP_OUTPUTS = 16,
    VP_D3D_OUTPUTS = 12,      // vs_3_0 has o0-o11
    VP_VERTEX_UNITS = 4,
    VP_MAX_NESTING = 24,
    VP_INST_MAX = 16,
};

// What the first pass learns about a slot that branches lead to. A slot is either a loop head or a
// forward target, not both: vp_first_pass meets the forward branches to it first and stops if a
// backward one then finds is_label set. loop is filled for loop heads.
struct VpSlotInfo
{
    u8 is_label;
    i32 forward_count;
    u8 is_forward;
    VertexLoop loop;
};

// Static work space that vp_Recompile resets or overwrites, so two translations must not run at
// the same time.
static VpSlotInfo s_slot_info[VERTEX_MAX_UCODE_SLOTS];
static u32 s_body[VERTEX_MAX_SHADER_TOKENS];

struct VpState
{
    VertexShader* vs;
    u32 slot;
    u32 d[4];
    u32 src[3];
    ShaderTokens body;
    // The handlers set these flags while they write the body; vp_assemble reads them to declare
    // just what was used.
    u8 input_used[VERTEX_MAX_ATTRIBS];
    u8 output_written[VP_OUTPUTS];
    u8 output_reg[VP_OUTPUTS];
    u32 outputs;
    u8 sampler_used[VP_VERTEX_UNITS];
    u8 condition_used;
    u8 c222_read;
    u8 mask_override;
    u32 override_component;
    // The innermost open loop and the one around it, null if there is none. The multiplier gives
    // relative constants their stride.
    const VertexLoop* loop;
    const VertexLoop* saved_loop;
    u8 nesting[VP_MAX_NESTING];   // 'i' for an if block, 'l' for a loop
    u32 depth;
};

// One instruction under construction: the length is known once it is complete.
struct VpInst
{
    u32 t[VP_INST_MAX];
    u32 n;
};

static void inst_put(VpInst* in, u32 token)
{
    if (in->n >= VP_INST_MAX)
        FATAL("vertex program instruction longer than %u tokens\n", VP_INST_MAX);
    in->t[in->n++] = token;
}

static void inst_start(VpInst* in, u32 opcode, u32 control = 0)
{
    in->n = 0;
    inst_put(in, shader_op(opcode, 0, control));
}

// The length field counts the tokens after the opcode: a mov with destination and source has n = 3
// and length 2. It is ORed in, so inst_start must come before each call.
static void inst_emit(VpState* st, VpInst* in)
{
    in->t[0] |= (in->n - 1) << D3DSI_INSTLENGTH_SHIFT;
    shader_put_all(&st->body, in->t, in->n);
}

// --- Fields ---

static u32 bits(u32 word, u32 first, u32 count)
{
    return word >> first & ((1u << count) - 1);
}

// A source is 17 bits, and two of the three straddle words. Source 0 takes its upper 8 bits from
// d[1] and its lower 9 from d[2]; source 2 its upper 6 from d[2] and its lower 11 from d[3]. In
// the result, bits 0-1 are the type, 2-7 the register, 8-15 the swizzle and 16 the negate flag.
static u32 vp_source_field(const u32* d, u32 n)
{
    switch (n) {
    case 0: return d[2] >> 23 | (d[1] & 0xFF) << 9;
    case 1: return bits(d[2], 6, 17);
    default: return d[3] >> 21 | (d[2] & 0x3F) << 11;
    }
}

// Source swizzle selectors in x, y, z, w order.
static void vp_source_selectors(u32 field, u32 sel[4])
{
    sel[0] = bits(field, 14, 2);
    sel[1] = bits(field, 12, 2);
    sel[2] = bits(field, 10, 2);
    sel[3] = bits(field, 8, 2);
}

// The single component a source selects, or 4 when its selectors differ.
static u32 vp_source_component(u32 field)
{
    u32 sel[4];
    vp_source_selectors(field, sel);
    return sel[0] == sel[1] && sel[0] == sel[2] && sel[0] == sel[3] ? sel[0] : 4;
}

// The guest word holds x at the highest bit, the Direct3D mask at the lowest, so the order is
// reversed: bits 16 and 13 set give 1 | 8 = 9, that is x and w.
static u32 vp_vector_mask(const u32* d)
{
    return bits(d[3], 16, 1) | bits(d[3], 15, 1) << 1 | bits(d[3], 14, 1) << 2 | bits(d[3], 13, 1) << 3;
}

static u32 vp_scalar_mask(const u32* d)
{
    return bits(d[3], 20, 1) | bits(d[3], 19, 1) << 1 | bits(d[3], 18, 1) << 2 | bits(d[3], 17, 1) << 3;
}

static u32 vp_condition_selector(const u32* d, u32 component)
{
    return bits(d[0], 8 - 2 * component, 2);
}

static u32 vp_vec_op(const u32* d) { return bits(d[1], 22, 5); }
static u32 vp_sca_op(const u32* d) { return bits(d[1], 27, 5); }
// The target is in the nine bits that otherwise hold source 2's swizzle and negate flag, so it
// lies between 0 and 511.
static u32 vp_branch_target(const u32* d) { return vp_source_field(d, 2) >> 8; }

static void vp_read_slot(VertexShader* vs, u32 slot, u32* d)
{
    for (int i = 0; i < 4; i++)
        d[i] = __builtin_bswap32(vs->ucode[slot][i]);
}

static u32 vp_check_constant(u32 index)
{
    if (index >= VERTEX_MAX_CONSTANTS)
        FATAL("constant index %u > %u\n", index, VERTEX_MAX_CONSTANTS - 1);
    return index;
}

// A slot has one constant index field, shared by its three sources, so those that are constants
// name the same one.
static u32 vp_constant_index(const u32* d)
{
    return vp_check_constant(bits(d[1], 12, 10));
}

// --- Constants and loops ---

static u32 vp_take_register(VertexShader* vs, u32 dx, u32 ps3, u8 is_array)
{
    vs->dx_const_used[dx] = 1;
    vs->const_mapping[vs->const_mapping_size++] = VertexConstMapping{dx, ps3, is_array};
    return dx;
}

// The existing register of constant K, or -1; the table must have room for a new one.
static i32 vp_find_constant(VertexShader* vs, u32 k)
{
    for (u32 i = 0; i < vs->const_mapping_size; i++) {
        if (vs->const_mapping[i].ps3_id != k)
            continue;
        if (vs->const_mapping[i].is_array)
            FATAL("const_mapping[i].is_array\n");
        return (i32)vs->const_mapping[i].dx_id;
    }
    if (vs->const_mapping_size >= DX_CONST_MAX)
        FATAL("const_mapping_size >= DX_CONST_MAX\n");
    return -1;
}

static u32 vp_free_register(VertexShader* vs)
{
    for (u32 r = 0; r < DX_CONST_MAX; r++)
        if (!vs->dx_const_used[r])
            return r;
    FATAL("const_mapping_size >= DX_CONST_MAX\n");
}

static u32 vp_map_direct(VertexShader* vs, u32 k)
{
    i32 found = vp_find_constant(vs, k);
    if (found >= 0)
        return (u32)found;
    return vp_take_register(vs, vp_free_register(vs), k, 0);
}

// Maps c[base] for relative access. With a stride, eight elements get registers at the guest's own
// spacing, so the address value the guest computes works unchanged. For base 100, stride 4 and
// first free register 0, c100 goes to c0, c104 to c4 and so on up to c128 in c28. Only the lowest
// free register is tried as the start. With stride 0 just the base is mapped.
u32 vp_MapConstant(VertexShader* vs, u32 base, i32 stride)
{
    i32 found = vp_find_constant(vs, base);
    if (found >= 0)
        return (u32)found;
    u32 d = vp_free_register(vs);
    // The seven further elements must land on free registers and real constants.
    for (i32 j = 1; j < 8 && stride != 0; j++) {
        // 64-bit arithmetic, because the stride comes from a guest constant and j * stride could
        // overflow an i32; it may be negative, hence the tests against 0.
        i64 dx = (i64)d + (i64)j * stride, ps3 = (i64)base + (i64)j * stride;
        if (dx < 0 || dx >= DX_CONST_MAX || vs->dx_const_used[dx] || ps3 < 0 || ps3 >= VERTEX_MAX_CONSTANTS)
            FATAL("constant array c[%u] with stride %d does not fit at register %u\n", base, stride, d);
    }
    vp_take_register(vs, d, base, 0);
    for (i32 j = 1; j < 8 && stride != 0; j++)
        vp_take_register(vs, d + j * stride, base + j * stride, 1);
    return d;
}

// Compares which constant components control the loops, not their values. The four references are
// walked as an array from initial, so VertexLoop must keep initial first and the other three
// directly after it.
static bool vp_same_loop(const VertexLoop* a, const VertexLoop* b)
{
    const VertexConstRef* x = &a->initial;
    const VertexConstRef* y = &b->initial;
    for (int i = 0; i < 4; i++)
        if (x[i].index != y[i].index || x[i].component != y[i].component)
            return false;
    return true;
}

u32 vp_AddLoopRegister(VertexShader* vs, const VertexLoop* loop)
{
    for (u32 i = 0; i < vs->loop_registers_num; i++) {
        if (vp_same_loop(vs->loop_registers[i].loop, loop)) {
            vs->loop_registers[i].uses++;
            return vs->loop_registers[i].dx_id;
        }
    }
    if (vs->loop_registers_num >= VERTEX_MAX_LOOPS)
        FATAL("loop_registers_num >= 16\n");
    u32 n = vs->loop_registers_num++;
    vs->loop_registers[n] = VertexLoopRegister{n, loop, 1};
    return n;
}

// A constant component as an integer, truncated toward zero.
static i32 vp_constant_int(VertexShader* vs, const VertexConstRef& r)
{
    float f = vs->GetConstantComponent(r.index, r.component);
    // Written as a negated range test so that NaN fails too; casting it or an out-of-range float
    // to i32 would be undefined. 2.7 becomes 2 and -2.7 becomes -2.
    if (!(f > -2147483648.0f && f < 2147483648.0f))
        FATAL("loop constant c[%u].%u = %g is no integer\n", r.index, r.component, f);
    return (i32)f;
}

// The passes are the distance over the step: initial 0, step 2, limit 8 gives 4, and so does
// counting from 8 down to 0 by -2. A step that points away from the limit, such as -2 from 0 to 8,
// gives -4 and stops the translation.
u32 vp_LoopCount(VertexShader* vs, const VertexLoop* loop)
{
    i32 initial = vp_constant_int(vs, loop->initial);
    i32 step = vp_constant_int(vs, loop->step);
    i32 limit = vp_constant_int(vs, loop->limit);
    if (step == 0)
        FATAL("loop step is 0\n");
    i64 count = ((i64)limit - initial) / step;
    if (count < 0 || count > 255)
        FATAL("loop count %lld outside 0 to 255\n", (long long)count);
    return (u32)count;
}

// --- First pass: branch targets and loops ---

// The constant a source names with four equal selectors.
static VertexConstRef vp_loop_constant(const u32* d, u32 n)
{
    u32 f = vp_source_field(d, n);
    u32 c = vp_source_component(f);
    if ((f & 3) != 3 || c > 3)
        FATAL("wrong source const\n");
    return VertexConstRef{vp_constant_index(d), c};
}

// Recognises a counted loop from its head at slot t, which must multiply one component of a
// temporary, the counter, by a constant. Around it are sought the mov that sets the counter, the
// add that steps it and the slt that tests it against the limit. The slots are only read here; the
// second pass still translates them, so the counter and what is computed from it stay live inside
// the Direct3D loop.
static void vp_find_loop(VertexShader* vs, u32 t)
{
    u32 d[4], e[4];
    vp_read_slot(vs, t, d);
    if (vp_vec_op(d) != 2)
        FATAL("mul expected\n");
    u32 counter = vp_source_field(d, 0);
    u32 k = vp_source_component(counter);
    if ((counter & 3) != 1 || k > 3)
        FATAL("wrong source reg\n");
    u32 rc = bits(counter, 2, 6);
    VertexLoop& loop = s_slot_info[t].loop;
    loop.multiplier = vp_loop_constant(d, 1);
    // Keeps the backward search finite: with t = 9 the bound t - 9 would be 0, and the unsigned s
    // >= 0 would still hold after s wrapped.
    if (t < 10)
        FATAL("slot < 10\n");

    // The counter's set-up, increment and test are ordinary slots around the multiply.
    bool found = false;
    for (u32 s = t - 1; s >= t - 9 && !found; s--) {
        vp_read_slot(vs, s, e);
        // The match must write a temporary (bit 30 clear), the counter's register, and just its
        // component: k = 2 needs mask 4. The nearest such mov before the loop wins.
        if (vp_vec_op(e) == 1 && !bits(e[0], 30, 1) && vp_vector_mask(e) == 1u << k && bits(e[0], 15, 6) == rc) {
            loop.initial = vp_loop_constant(e, 0);
            found = true;
        }
    }
    if (!found)
        FATAL("can't find initial value\n");
    found = false;
    for (u32 s = t + 1; s <= t + 9 && s < VERTEX_MAX_UCODE_SLOTS && !found; s++) {
        vp_read_slot(vs, s, e);
        if (vp_vec_op(e) == 3 && !bits(e[0], 30, 1) && vp_vector_mask(e) == 1u << k && bits(e[0], 15, 6) == rc) {
            loop.step = vp_loop_constant(e, 2);
            found = true;
        }
    }
    if (!found)
        FATAL("can't find step size\n");
    found = false;
    for (u32 s = t + 1; s <= t + 11 && s < VERTEX_MAX_UCODE_SLOTS && !found; s++) {
        vp_read_slot(vs, s, e);
        // Register 63 is the condition register, where the slt leaves counter < limit for the
        // closing branch; the limit is therefore source 1.
        if (vp_vec_op(e) == 11 && !bits(e[0], 30, 1) && bits(e[0], 15, 6) == 63) {
            loop.limit = vp_loop_constant(e, 1);
            found = true;
        }
    }
    if (!found)
        FATAL("can't find upper limit\n");
}

// Runs up to the slot with the end bit, bit 0 of d[3]. Scalar operation 9 is a branch: a target
// ahead makes it a forward one, a target at or before its own slot closes a loop. One such closing
// branch per head is accepted.
static void vp_first_pass(VertexShader* vs)
{
    for (u32 slot = 0;; slot++) {
        if (slot >= VERTEX_MAX_UCODE_SLOTS)
            FATAL("error: slot >= VERTEX_MAX_UCODE_SLOTS\n");
        u32 d[4];
        vp_read_slot(vs, slot, d);
        if (vp_sca_op(d) == 9) {
            u32 t = vp_branch_target(d);
            if (t > slot) {
                s_slot_info[t].forward_count++;
                s_slot_info[t].is_label = 1;
                s_slot_info[t].is_forward = 1;
            } else {
                if (s_slot_info[t].is_label)
                    FATAL("shader_slot_info[label_slot].is_label\n");
                s_slot_info[t].is_label = 1;
                vp_find_loop(vs, t);
            }
        }
        if (d[3] & 1)
            return;
    }
}

// --- Flow control ---

static void vp_open(VpState* st, u8 kind)
{
    if (st->depth >= VP_MAX_NESTING)
        FATAL("flow control nested deeper than %u at slot %u\n", VP_MAX_NESTING, st->slot);
    st->nesting[st->depth++] = kind;
}

static void vp_close(VpState* st, u8 kind)
{
    // Direct3D blocks must nest strictly, so a guest branch that crosses the edge of a loop or
    // another if stops here.
    if (st->depth == 0 || st->nesting[st->depth - 1] != kind)
        FATAL("%s at slot %u does not close the innermost block\n", kind == 'l' ? "loop end" : "branch target",
              st->slot);
    st->depth--;
    shader_put(&st->body, shader_op(kind == 'l' ? D3DSIO_ENDLOOP : D3DSIO_ENDIF, 0));
}

// ifc (comparison) r29.c, c222.x
static void vp_emit_ifc(VpState* st, u32 comparison, u32 component)
{
    vp_open(st, 'i');
    st->condition_used = 1;
    st->c222_read = 1;
    u32 t[3] = {shader_op(D3DSIO_IFC, 2, comparison),
                shader_src(D3DSPR_TEMP, VP_COND_REG, shader_replicate(component)),
                shader_src(D3DSPR_CONST, VP_ZERO_ONE, SHADER_SWZ_XXXX)};
    shader_put_all(&st->body, t, 3);
}

// --- Operands ---

enum : u32 {
    VP_SRC_INVERT_NEGATE = 1,
    VP_SRC_REPLICATE_X = 2,    // scalar operations read one component
    VP_SRC_REPLICATE_W = 4,
};

// Turns guest source n into one operand token, or two if it is relative, and records the inputs
// and constants it touches. The tokens are appended directly, so handlers must call it after the
// destination and in the operand order of the Direct3D instruction.
static void vp_src(VpState* st, VpInst* in, u32 n, u32 flags = 0)
{
    VertexShader* vs = st->vs;
    const u32* d = st->d;
    u32 f = vp_source_field(d, n);
    u32 sel[4];
    vp_source_selectors(f, sel);
    if (flags & VP_SRC_REPLICATE_X)
        sel[1] = sel[2] = sel[3] = sel[0];
    if (flags & VP_SRC_REPLICATE_W)
        sel[0] = sel[1] = sel[2] = sel[3];
    // Flips the guest's own sign bit instead of setting it: a source that is already negated
    // becomes positive when it is subtracted.
    bool negate = bits(f, 16, 1) != ((flags & VP_SRC_INVERT_NEGATE) != 0);
    u32 mods = shader_src_mod(negate, bits(d[0], 21 + n, 1));
    bool relative = false;
    u32 type = 0, index = 0;
    switch (f & 3) {
    case 1:
        type = D3DSPR_TEMP;
        index = bits(f, 2, 6);
        if (index == 63)
            index = VP_COND_REG;
        else if (index >= VP_TEMPS)
            FATAL("index %u > 28\n", index);
        break;
    case 2: {
        u32 i = bits(d[1], 8, 4);
        const VertexAttrib& a = vs->attr[i];
        st->input_used[i] = 1;
        // A disabled attribute reads as 0 in its four components, through c222.x; vp_assemble
        // declares no input for it.
        if (!a.enabled || a.size == 0) {
            st->c222_read = 1;
            inst_put(in, shader_src(D3DSPR_CONST, VP_ZERO_ONE, SHADER_SWZ_XXXX));
            return;
        }
        // A colour element arrives with its components rotated: guest x is in w, y in x, z in y
        // and w in z. A plain .xyzw therefore becomes .wxyz, a replicated .xxxx becomes .wwww.
        if (vs->decl[a.decl_index].Usage == D3DDECLUSAGE_COLOR) {
            static const u32 bgra[4] = {3, 0, 1, 2};
            for (u32& s : sel)
                s = bgra[s];
        }
        type = D3DSPR_INPUT;
        index = i;
        break;
    }
    case 3: {
        u32 k = vp_constant_index(d);
        type = D3DSPR_CONST;
        if (bits(d[3], 1, 1)) {
            if (!st->loop)
                FATAL("relative constant c[%u] outside a loop at slot %u\n", k, st->slot);
            // The stride is the multiplier's value at translation time, so it is fixed in the
            // finished shader's register layout.
            index = vp_MapConstant(vs, k, vp_constant_int(vs, st->loop->multiplier));
            relative = true;
        } else {
            index = vp_map_direct(vs, k);
        }
        break;
    }
    default:
        FATAL("error: Unknown src_type %u\n", f & 3);
    }
    u32 token = shader_src(type, index, shader_swizzle(sel[0], sel[1], sel[2], sel[3]), mods);
    if (relative)
        token |= D3DSHADER_ADDRMODE_RELATIVE;
    inst_put(in, token);
    if (relative)
        inst_put(in, 0xB0000000);   // a0.x
}

// The shift binds tighter than the &, so an override leaves that one bit or 0; with 0 the handlers
// that write a result emit nothing.
static u32 vp_narrow(VpState* st, u32 mask)
{
    return st->mask_override ? mask & 1u << st->override_component : mask;
}

static u32 vp_vector_dst_mask(VpState* st)
{
    return vp_narrow(st, vp_vector_mask(st->d));
}

static u32 vp_scalar_dst_mask(VpState* st)
{
    return vp_narrow(st, vp_scalar_mask(st->d));
}

static u32 vp_temp_index(u32 index)
{
    if (index == 63)
        return VP_COND_REG;
    if (index >= VP_TEMPS)
        FATAL("index %u > 28\n", index);
    return index;
}

// The destination is a temporary or, with bit 30 set, an output. Outputs get Direct3D registers in
// the order of first write: a program that writes 7 and then 1 has them in o0 and o1.
static void vp_dst_vector(VpState* st, VpInst* in, u32 mask)
{
    const u32* d = st->d;
    u32 mods = bits(d[0], 26, 1) ? (u32)SHADER_SAT : 0;
    if (!bits(d[0], 30, 1)) {
        inst_put(in, shader_dst(D3DSPR_TEMP, vp_temp_index(bits(d[0], 15, 6)), mask, mods));
        return;
    }
    u32 o = bits(d[3], 2, 5);
    if (o >= VP_OUTPUTS)
        FATAL("output %u > 15\n", o);
    if (!st->output_written[o]) {
        if (st->outputs >= VP_D3D_OUTPUTS)
            FATAL("more than %u outputs written\n", VP_D3D_OUTPUTS);
        st->output_written[o] = 1;
        st->output_reg[o] = (u8)st->outputs++;
    }
    // Position goes to r30 because vp_assemble has to read it back, which output registers do not
    // allow. Its output register is still reserved above.
    if (o == 0)
        inst_put(in, shader_dst(D3DSPR_TEMP, VP_POS_REG, mask, mods));
    else
        inst_put(in, shader_dst(D3DSPR_OUTPUT, st->output_reg[o], mask, mods));
}

static void vp_dst_scalar(VpState* st, VpInst* in, u32 mask)
{
    const u32* d = st->d;
    if (bits(d[0], 26, 1))
        FATAL("saturate is not supported\n");
    if (bits(d[3], 12, 1))
        FATAL("sca output\n");
    inst_put(in, shader_dst(D3DSPR_TEMP, vp_temp_index(bits(d[3], 7, 5)), mask));
}

static u32 vp_scratch_dst() { return shader_dst(D3DSPR_TEMP, VP_SCRATCH, SHADER_MASK_ALL); }
static u32 vp_scratch_src(u32 mods = 0) { return shader_src(D3DSPR_TEMP, VP_SCRATCH, SHADER_SWZ_XYZW, mods); }

// --- Vector operations ---

typedef void (*VpHandler)(VpState* st);

// op d, s<a>[, s<b>[, s<c>]]: sources listed by number, -1 ends the list.
static void vp_vector(VpState* st, u32 opcode, int a, int b = -1, int c = -1)
{
    // With an empty mask this half of the slot writes nothing; returning before vp_src also keeps
    // its sources from claiming registers and declarations.
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, opcode);
    vp_dst_vector(st, &in, mask);
    for (int n : {a, b, c})
        if (n >= 0)
            vp_src(st, &in, (u32)n);
    inst_emit(st, &in);
}

static void vp_MOV(VpState* st) { vp_vector(st, D3DSIO_MOV, 0); }
static void vp_MUL(VpState* st) { vp_vector(st, D3DSIO_MUL, 0, 1); }
static void vp_ADD(VpState* st) { vp_vector(st, D3DSIO_ADD, 0, 2); }
static void vp_MAD(VpState* st) { vp_vector(st, D3DSIO_MAD, 0, 1, 2); }
static void vp_DP3(VpState* st) { vp_vector(st, D3DSIO_DP3, 0, 1); }
static void vp_DP4(VpState* st) { vp_vector(st, D3DSIO_DP4, 0, 1); }
static void vp_MAX(VpState* st) { vp_vector(st, D3DSIO_MAX, 0, 1); }
static void vp_SLT(VpState* st) { vp_vector(st, D3DSIO_SLT, 0, 1); }
static void vp_SGE(VpState* st) { vp_vector(st, D3DSIO_SGE, 0, 1); }
static void vp_FRC(VpState* st) { vp_vector(st, D3DSIO_FRC, 0); }
static void vp_SGT(VpState* st) { vp_vector(st, D3DSIO_SLT, 1, 0); }

// Computes s0.xyz . s1.xyz + s1.w. The dot product goes to r31, so the destination may be source
// 1, which the second instruction reads again.
static void vp_DPH(VpState* st)
{
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, D3DSIO_DP3);
    inst_put(&in, vp_scratch_dst());
    vp_src(st, &in, 0);
    vp_src(st, &in, 1);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_ADD);
    vp_dst_vector(st, &in, mask);
    inst_put(&in, vp_scratch_src());
    vp_src(st, &in, 1, VP_SRC_REPLICATE_W);
    inst_emit(st, &in);
}

// The RSX rounds the address down, mova to the nearest integer: floor first.
static void vp_ARL(VpState* st)
{
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    if (bits(st->d[0], 15, 6) != 0)
        FATAL("index != 0\n");
    VpInst in;
    inst_start(&in, D3DSIO_FRC);
    inst_put(&in, vp_scratch_dst());
    vp_src(st, &in, 0);
    inst_emit(st, &in);
    // x - frc(x) is the floor: 2.7 - 0.7 = 2, where mova alone would give 3.
    inst_start(&in, D3DSIO_ADD);
    inst_put(&in, vp_scratch_dst());
    vp_src(st, &in, 0);
    inst_put(&in, vp_scratch_src(D3DSPSM_NEG));
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_MOVA);
    inst_put(&in, shader_dst(D3DSPR_ADDR, 0, mask));
    inst_put(&in, vp_scratch_src());
    inst_emit(st, &in);
}

// Built as x - frc(x): for -1.5 the fraction is 0.5 and the result -2. The fraction stays in r31
// because the destination may be the source, which is read twice.
static void vp_FLR(VpState* st)
{
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, D3DSIO_FRC);
    inst_put(&in, vp_scratch_dst());
    vp_src(st, &in, 0);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_ADD);
    vp_dst_vector(st, &in, mask);
    vp_src(st, &in, 0);
    inst_put(&in, vp_scratch_src(D3DSPSM_NEG));
    inst_emit(st, &in);
}

// SEQ and SNE: r31 = s0 - s1, then compare -|r31| with |r31|.
static void vp_equality(VpState* st, u32 opcode)
{
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, D3DSIO_ADD);
    inst_put(&in, vp_scratch_dst());
    vp_src(st, &in, 0);
    vp_src(st, &in, 1, VP_SRC_INVERT_NEGATE);
    inst_emit(st, &in);
    inst_start(&in, opcode);
    vp_dst_vector(st, &in, mask);
    inst_put(&in, vp_scratch_src(D3DSPSM_ABSNEG));
    inst_put(&in, vp_scratch_src(D3DSPSM_ABS));
    inst_emit(st, &in);
}

// -|r| >= |r| holds only for r = 0, and -|r| < |r| for a nonzero r: 3 and 5 leave r31 = -2, so SEQ
// tests -2 >= 2 and gives 0, while SNE gives 1.
static void vp_SEQ(VpState* st) { vp_equality(st, D3DSIO_SGE); }
static void vp_SNE(VpState* st) { vp_equality(st, D3DSIO_SLT); }

static void vp_SFL(VpState* st)
{
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, D3DSIO_MOV);
    vp_dst_vector(st, &in, mask);
    inst_put(&in, shader_src(D3DSPR_CONST, VP_ZERO_ONE, SHADER_SWZ_XXXX));
    // Makes vp_assemble emit the def of c222.
    st->c222_read = 1;
    inst_emit(st, &in);
}

// A vertex texture lookup, rescaled by the unit's pair when the upload rescaled it.
static void vp_TXL(VpState* st)
{
    u32 mask = vp_vector_dst_mask(st);
    if (!mask)
        return;
    u32 u = bits(vp_source_field(st->d, 1), 2, 6);
    if (u >= VP_VERTEX_UNITS)
        FATAL("vertex texture unit %u > 3\n", u);
    st->sampler_used[u] = 1;
    const TextureUnit& unit = st->vs->sampler->units[TEXTURE_FIRST_VERTEX_UNIT + u];
    u32 swizzle = unit.channel_order ? shader_swizzle(1, 0, 3, 2) : (u32)SHADER_SWZ_XYZW;
    VpInst in;
    inst_start(&in, D3DSIO_TEXLDL);
    inst_put(&in, vp_scratch_dst());
    vp_src(st, &in, 0);
    inst_put(&in, shader_src(D3DSPR_SAMPLER, u, swizzle));
    inst_emit(st, &in);
    static const u32 pair_reg[4] = {VP_DENORM_0_1, VP_DENORM_0_1, VP_DENORM_2_3, VP_DENORM_2_3};
    // Two units share a constant, the even one using x and y, the odd one z and w, as scale and
    // offset: unit 3 yields r31 * c220.z + c220.w.
    u32 first = (u & 1) * 2;
    inst_start(&in, D3DSIO_MAD);
    vp_dst_vector(st, &in, mask);
    inst_put(&in, vp_scratch_src());
    inst_put(&in, shader_src(D3DSPR_CONST, pair_reg[u], shader_replicate(first)));
    inst_put(&in, shader_src(D3DSPR_CONST, pair_reg[u], shader_replicate(first + 1)));
    inst_emit(st, &in);
}

// --- Scalar operations: the operand is source 2, one component of it ---

static void vp_scalar(VpState* st, u32 opcode, u32 src_flags)
{
    u32 mask = vp_scalar_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, opcode);
    vp_dst_scalar(st, &in, mask);
    vp_src(st, &in, 2, src_flags);
    inst_emit(st, &in);
}

static void vp_RCP(VpState* st) { vp_scalar(st, D3DSIO_RCP, VP_SRC_REPLICATE_X); }
static void vp_RSQ(VpState* st) { vp_scalar(st, D3DSIO_RSQ, VP_SRC_REPLICATE_X); }
static void vp_LIT(VpState* st) { vp_scalar(st, D3DSIO_LIT, 0); }
static void vp_LG2(VpState* st) { vp_scalar(st, D3DSIO_LOG, VP_SRC_REPLICATE_X); }
static void vp_EX2(VpState* st) { vp_scalar(st, D3DSIO_EXP, VP_SRC_REPLICATE_X); }

// sincos leaves the sine in y and may write only x and y in vs_3_0, so it goes to r31.y and a mov
// spreads it over the guest's mask.
static void vp_SIN(VpState* st)
{
    u32 mask = vp_scalar_dst_mask(st);
    if (!mask)
        return;
    VpInst in;
    inst_start(&in, D3DSIO_SINCOS);
    inst_put(&in, shader_dst(D3DSPR_TEMP, VP_SCRATCH, 2));
    vp_src(st, &in, 2, VP_SRC_REPLICATE_X);
    inst_emit(st, &in);
    inst_start(&in, D3DSIO_MOV);
    vp_dst_scalar(st, &in, mask);
    inst_put(&in, shader_src(D3DSPR_TEMP, VP_SCRATCH, shader_replicate(1)));
    inst_emit(st, &in);
}

// The RSX comparison codes as the format's, and negated.
static const u32 s_comparison[8] = {0, D3DSPC_LT, D3DSPC_EQ, D3DSPC_LE, D3DSPC_GT, D3DSPC_NE, D3DSPC_GE, 7};
// In a code, bit 0 means less, bit 1 equal and bit 2 greater, so the negation of a code is the
// comparison for 7 - code: 3 (LE) becomes 4 (GT). Entries 0 and 7 are no comparisons, and the
// callers reject them.
static const u32 s_negated[8] = {0, D3DSPC_GE, D3DSPC_NE, D3DSPC_GT, D3DSPC_LE, D3DSPC_EQ, D3DSPC_LT, 7};

// Turns guest jumps into blocks. A backward branch ends the loop; its condition is not translated,
// as the pass count comes from the integer register. A forward branch opens an if that
// vp_translate_slot closes at the target slot.
static void vp_BRI(VpState* st)
{
    const u32* d = st->d;
    u32 condition = bits(d[0], 10, 3);
    if (condition == 0 || condition == 7)
        FATAL("condition_id == 0 || condition_id == 7\n");
    u32 t = vp_branch_target(d);
    if (t <= st->slot) {
        vp_close(st, 'l');
        st->loop = st->saved_loop;
        st->saved_loop = nullptr;
        return;
    }
    u32 c = vp_condition_selector(d, 0);
    for (u32 i = 1; i < 4; i++)
        if (vp_condition_selector(d, i) != c)
            FATAL("bri with per component condition\n");
    // The slots up to the target run when the branch is not taken.
    vp_emit_ifc(st, s_negated[condition], c);
}

static void vp_unknown_vec(VpState* st)
{
    FATAL("unknown vec instruction: %d\n", (int)vp_vec_op(st->d));
}

static void vp_unknown_sca(VpState* st)
{
    FATAL("unknown sca instruction: %d\n", (int)vp_sca_op(st->d));
}

// Indexed by a 5-bit opcode, so 32 entries cover any value. Null is the empty operation 0; opcodes
// with no translation stop.
static const VpHandler s_vector_ops[32] = {
    nullptr, vp_MOV, vp_MUL, vp_ADD, vp_MAD, vp_DP3, vp_DPH, vp_DP4,
    vp_unknown_vec, vp_unknown_vec, vp_MAX, vp_SLT, vp_SGE, vp_ARL, vp_FRC, vp_FLR,
    vp_SEQ, vp_SFL, vp_SGT, vp_unknown_vec, vp_SNE, vp_unknown_vec, vp_unknown_vec, vp_unknown_vec,
    vp_unknown_vec, vp_TXL, vp_unknown_vec, vp_unknown_vec, vp_unknown_vec, vp_unknown_vec, vp_unknown_vec, vp_unknown_vec,
};

static const VpHandler s_scalar_ops[32] = {
    nullptr, vp_unknown_sca, vp_RCP, vp_unknown_sca, vp_RSQ, vp_unknown_sca, vp_unknown_sca, vp_LIT,
    vp_unknown_sca, vp_BRI, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_LG2, vp_EX2, vp_SIN,
    vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca,
    vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca, vp_unknown_sca,
};

static void vp_run_handlers(VpState* st)
{
    if (VpHandler h = s_vector_ops[vp_vec_op(st->d)])
        h(st);
    if (VpHandler h = s_scalar_ops[vp_sca_op(st->d)])
        h(st);
}

// --- Second pass ---

static void vp_translate_slot(VpState* st)
{
    VertexShader* vs = st->vs;
    const u32* d = st->d;
    if (bits(d[0], 0, 2) || bits(d[0], 24, 1))
        FATAL("(GET_INDIRECT_REG) || (GET_INDIRECT_SWZ)\n");
    if (bits(d[0], 14, 1) != bits(d[0], 29, 1))
        FATAL("cc_update_1 != cc_update_0\n");
    if (bits(d[0], 25, 1))
        FATAL("CC1 is not supported\n");

    // Blocks open and close in front of the slot's own instructions: a loop head belongs inside
    // its loop, a forward target outside the if that it ends.
    VpSlotInfo& info = s_slot_info[st->slot];
    if (info.is_label && !info.is_forward) {
        u32 n = vp_AddLoopRegister(vs, &info.loop);
        // One outer loop can be remembered, so two levels work and a third stops: entering the
        // second stores the first in saved_loop.
        if (st->saved_loop)
            FATAL("nested loop\n");
        vp_open(st, 'l');
        u32 t[3] = {shader_op(D3DSIO_LOOP, 2), shader_src(D3DSPR_LOOP, 0, SHADER_SWZ_XYZW),
                    shader_src(D3DSPR_CONSTINT, n, SHADER_SWZ_XYZW)};
        shader_put_all(&st->body, t, 3);
        st->saved_loop = st->loop;
        st->loop = &info.loop;
    } else if (info.is_label) {
        // Two branches to this slot have opened two ifs, so two endifs are due.
        for (i32 i = 0; i < info.forward_count; i++)
            vp_close(st, 'i');
    }

    // A branch writes nothing: its own condition decides, whatever bit 13 says.
    if (!bits(d[0], 13, 1) || (vp_sca_op(d) == 9 && vp_vec_op(d) == 0)) {
        vp_run_handlers(st);
        return;
    }
    u32 comparison = s_comparison[bits(d[0], 10, 3)];
    // Tested after the lookup: the Direct3D comparison codes run from 1 to 6, so 0 and 7 can come
    // only from the table's two outer entries.
    if (comparison == 0 || comparison == 7)
        FATAL("wrong condition\n");
    u32 vec = vp_vec_op(d), sca = vp_sca_op(d);
    if (vec && sca)
        FATAL("condition on vec & sca\n");
    u32 c = vp_condition_selector(d, 0);
    bool same = vp_condition_selector(d, 1) == c && vp_condition_selector(d, 2) == c && vp_condition_selector(d, 3) == c;
    if (same) {
        vp_emit_ifc(st, comparison, c);
        vp_run_handlers(st);
        vp_close(st, 'i');
        return;
    }
    u32 mask = vec ? vp_vector_mask(d) : vp_scalar_mask(d);
    // The selectors differ, so a written component gets its own if and its own copy of the slot.
    // If x is decided by r29.x and z by r29.y, a mask of x and z gives two ifs, the first writing
    // x, the second z.
    for (u32 i = 0; i < 4; i++) {
        if (!(mask >> i & 1))
            continue;
        st->mask_override = 1;
        st->override_component = i;
        vp_emit_ifc(st, comparison, vp_condition_selector(d, i));
        vp_run_handlers(st);
        vp_close(st, 'i');
    }
    // Must be cleared, or the following slots would go on writing a single component.
    st->mask_override = 0;
}

// --- Assembly ---

static void vp_def(ShaderTokens* out, u32 reg, float x, float y, float z, float w)
{
    u32 t[6] = {shader_op(D3DSIO_DEF, 5), shader_dst(D3DSPR_CONST, reg, SHADER_MASK_ALL), shader_float_bits(x),
                shader_float_bits(y), shader_float_bits(z), shader_float_bits(w)};
    shader_put_all(out, t, 6);
}

static void vp_dcl(ShaderTokens* out, u32 usage_token, u32 reg_token)
{
    u32 t[3] = {shader_op(D3DSIO_DCL, 2), usage_token, reg_token};
    shader_put_all(out, t, 3);
}

static u32 vp_usage(u32 usage, u32 index)
{
    return 0x80000000u | usage << D3DSP_DCL_USAGE_SHIFT | index << D3DSP_DCL_USAGEINDEX_SHIFT;
}

// Shader model 3 links vertex outputs to pixel inputs by usage and index, so the pixel shader must
// declare the same pairs. Outputs 7-15 become TEXCOORD0-8, while 6 and 5 take the free indices 9
// and 10, so no two outputs share a pair.
static void vp_output_usage(u32 o, u32* usage, u32* index)
{
    if (o == 0) {
        *usage = D3DDECLUSAGE_POSITION;
        *index = 0;
    } else if (o <= 4) {
        *usage = D3DDECLUSAGE_COLOR;
        *index = o - 1;
    } else {
        *usage = D3DDECLUSAGE_TEXCOORD;
        *index = o == 5 ? 10 : o == 6 ? 9 : o - 7;
    }
}

// Joins the pieces: version, defs, declarations, body, position fix-up, end. It has to run after
// the whole body is translated, because the handlers record along the way which inputs, samplers
// and outputs need a declaration.
static void vp_assemble(VpState* st)
{
    VertexShader* vs = st->vs;
    ShaderTokens out = {vs->shader_d3d, 0, VERTEX_MAX_SHADER_TOKENS, "vertex program"};
    bool position = st->output_written[0];
    shader_put(&out, 0xFFFE0300);
    if (position) {
        vp_def(&out, VP_DEPTH_FIX, 0, 0, 0.5f, 0.5f);
        // Set before the test below: the start value of r30 is read from c222 even if the body
        // does not use it.
        st->c222_read = 1;
    }
    if (st->c222_read)
        vp_def(&out, VP_ZERO_ONE, 0, 0, 0, 1);
    for (u32 i = 0; i < VERTEX_MAX_ATTRIBS; i++) {
        const VertexAttrib& a = vs->attr[i];
        if (!st->input_used[i] || !a.enabled || a.size == 0)
            continue;
        const D3DVERTEXELEMENT9& e = vs->decl[a.decl_index];
        vp_dcl(&out, vp_usage(e.Usage, e.UsageIndex), shader_dst(D3DSPR_INPUT, i, SHADER_MASK_ALL));
    }
    for (u32 u = 0; u < VP_VERTEX_UNITS; u++)
        if (st->sampler_used[u])
            vp_dcl(&out, 0x80000000u | D3DSTT_2D, shader_dst(D3DSPR_SAMPLER, u, SHADER_MASK_ALL));
    for (u32 o = 0; o < VP_OUTPUTS; o++) {
        if (!st->output_written[o])
            continue;
        u32 usage, index;
        vp_output_usage(o, &usage, &index);
        vp_dcl(&out, vp_usage(usage, index), shader_dst(D3DSPR_OUTPUT, st->output_reg[o], SHADER_MASK_ALL));
    }
    if (position) {
        // Gives position components that the program leaves unwritten, or writes only under a
        // condition, the values 0, 0, 0, 1.
        u32 t[3] = {shader_op(D3DSIO_MOV, 2), shader_dst(D3DSPR_TEMP, VP_POS_REG, SHADER_MASK_ALL),
                    shader_src(D3DSPR_CONST, VP_ZERO_ONE, SHADER_SWZ_XYZW)};
        shader_put_all(&out, t, 3);
    }
    shader_put_all(&out, st->body.tokens, st->body.size);
    if (position) {
        // The guest samples pixels at their centres (+0.5), Direct3D at their
        // integer corners: the picture moves half a pixel left and up, x and y
        // by w times the constant. Clip-space z from -w..w to 0..w: o.z =
        // (z + w) / 2.
        u32 o = st->output_reg[0];
        // The mov copies the position with its w; mad then replaces x and y, and dp4 replaces z.
        // At viewport width 1280, x shifts by -w / 1280, half of the 2 / 1280 that a pixel spans
        // after the divide. With w = 1, z = -1 gives 0 and z = 1 gives 1.
        u32 t[12] = {shader_op(D3DSIO_MOV, 2), shader_dst(D3DSPR_OUTPUT, o, SHADER_MASK_ALL),
                     shader_src(D3DSPR_TEMP, VP_POS_REG, SHADER_SWZ_XYZW),
                     shader_op(D3DSIO_MAD, 4), shader_dst(D3DSPR_OUTPUT, o, 3),
                     shader_src(D3DSPR_TEMP, VP_POS_REG, shader_replicate(3)),
                     shader_src(D3DSPR_CONST, VP_PIXEL_CENTRE, SHADER_SWZ_XYZW),
                     shader_src(D3DSPR_TEMP, VP_POS_REG, SHADER_SWZ_XYZW),
                     shader_op(D3DSIO_DP4, 3), shader_dst(D3DSPR_OUTPUT, o, 4),
                     shader_src(D3DSPR_TEMP, VP_POS_REG, SHADER_SWZ_XYZW),
                     shader_src(D3DSPR_CONST, VP_DEPTH_FIX, SHADER_SWZ_XYZW)};
        shader_put_all(&out, t, 12);
    }
    shader_put(&out, 0x0000FFFF);
    vs->shader_d3d_size = out.size;
}

// Clears the previous result, runs the first pass over the whole program, then translates slot by
// slot into s_body and assembles. The first pass must be complete before the second starts, since
// a loop head has to emit its loop instruction before the branch that closes it is reached.
void vp_Recompile(VertexShader* vs)
{
    vs->const_mapping_size = 0;
    vs->loop_registers_num = 0;
    vs->shader_d3d_size = 0;
    memset(vs->dx_const_used, 0, sizeof(vs->dx_const_used));
    memset(s_slot_info, 0, sizeof(s_slot_info));
    if (vs->start_slot != 0)
        FATAL("start_slot != 0\n");
    vp_first_pass(vs);

    VpState st;
    memset(&st, 0, sizeof(st));
    st.vs = vs;
    st.body = ShaderTokens{s_body, 0, VERTEX_MAX_SHADER_TOKENS, "vertex program"};
    for (u32 slot = 0;; slot++) {
        if (slot >= VERTEX_MAX_UCODE_SLOTS)
            FATAL("error: slot >= VERTEX_MAX_UCODE_SLOTS\n");
        st.slot = slot;
        vp_read_slot(vs, slot, st.d);
        vp_translate_slot(&st);
        if (st.d[3] & 1)
            break;
    }
    // A block is still open here when, for example, a forward branch targets a slot beyond the
    // last one.
    if (st.depth)
        FATAL("%s left open at the end of the vertex program\n", st.nesting[st.depth - 1] == 'l' ? "loop" : "branch");
    vp_assemble(&st);
}
