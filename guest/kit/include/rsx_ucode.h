/* Encoders for RSX program words, field by field: vertex program slots (four
   words, sent with SetTransformProgram) and fragment program instructions
   (four words in guest memory, each stored as two 16-bit halves in swapped
   order).

   Swizzles are four 2-bit selectors, 0 = x to 3 = w, packed by RSX_SWZ.
   Write masks are RSX_MASK_X | RSX_MASK_Y ... */
#ifndef KIT_RSX_UCODE_H
#define KIT_RSX_UCODE_H

#include <stdint.h>

#define RSX_SWZ(x, y, z, w) ((x) << 6 | (y) << 4 | (z) << 2 | (w))
#define RSX_SWZ_XYZW RSX_SWZ(0, 1, 2, 3)
#define RSX_SWZ_XXXX RSX_SWZ(0, 0, 0, 0)

#define RSX_MASK_X 8u
#define RSX_MASK_Y 4u
#define RSX_MASK_Z 2u
#define RSX_MASK_W 1u
#define RSX_MASK_XYZW 15u

/* ---- Vertex program slots ---- */

enum {
    VP_VEC_MOV = 1, VP_VEC_MUL = 2, VP_VEC_ADD = 3, VP_VEC_MAD = 4, VP_VEC_DP4 = 7,
    VP_VEC_SLT = 11, VP_VEC_ARL = 13,
    VP_SCA_BRI = 9,
};
enum { VP_SRC_TEMP = 1, VP_SRC_INPUT = 2, VP_SRC_CONST = 3 };
enum { VP_TEMP_CC = 63 };   /* the condition register as a vector destination */
enum { VP_COND_GREATER = 4 };

typedef struct { uint32_t d[4]; } VpSlot;

/* A 17-bit source field: register type, temporary index, swizzle, negate. */
static inline uint32_t vp_src(uint32_t type, uint32_t temp, uint32_t swz, int negate)
{
    uint32_t x = swz >> 6 & 3, y = swz >> 4 & 3, z = swz >> 2 & 3, w = swz & 3;
    return type | temp << 2 | w << 8 | z << 10 | y << 12 | x << 14 | (uint32_t)(negate != 0) << 16;
}

/* A slot with a vector operation writing temporary temp (or VP_TEMP_CC) under mask. */
static inline VpSlot vp_vec(uint32_t op, uint32_t temp, uint32_t mask)
{
    VpSlot s = {{temp << 15, op << 22, 0, mask << 13}};
    return s;
}

/* The same operation writing output register out instead. */
static inline VpSlot vp_vec_out(uint32_t op, uint32_t out, uint32_t mask)
{
    VpSlot s = {{1u << 30, op << 22, 0, out << 2 | mask << 13}};
    return s;
}

/* Source n (0, 1 or 2) of the slot. */
static inline void vp_set_src(VpSlot *s, int n, uint32_t field)
{
    if (n == 0) {
        s->d[2] |= (field & 0x1FF) << 23;
        s->d[1] |= field >> 9;
    } else if (n == 1) {
        s->d[2] |= field << 6;
    } else {
        s->d[3] |= (field & 0x7FF) << 21;
        s->d[2] |= field >> 11;
    }
}

/* The input (attribute) and the constant that the slot's sources of those types name. */
static inline void vp_set_input(VpSlot *s, uint32_t input) { s->d[1] |= input << 8; }
static inline void vp_set_const(VpSlot *s, uint32_t constant) { s->d[1] |= constant << 12; }
/* Constant sources indexed by the address register. */
static inline void vp_set_relative(VpSlot *s) { s->d[3] |= 2; }
static inline void vp_set_last(VpSlot *s) { s->d[3] |= 1; }

/* A branch to slot target, taken where the condition register compares with 0 by code. */
static inline VpSlot vp_branch(uint32_t code, uint32_t swz, uint32_t target)
{
    VpSlot s = {{code << 10 | (swz & 3) << 2 | (swz >> 2 & 3) << 4 | (swz >> 4 & 3) << 6 | (swz >> 6 & 3) << 8,
                 (uint32_t)VP_SCA_BRI << 27, 0, 0}};
    vp_set_src(&s, 2, target << 8);
    return s;
}

/* ---- Fragment program instructions ---- */

enum { FP_MOV = 1, FP_MUL = 2, FP_ADD = 3, FP_MAD = 4, FP_TEX = 23 };
enum { FP_SRC_TEMP = 0, FP_SRC_INPUT = 1, FP_SRC_CONST = 2 };
enum { FP_INPUT_COL0 = 1, FP_INPUT_TEX0 = 4 };

typedef struct { uint32_t w[4]; } FpInst;

static inline uint32_t fp_src(uint32_t type, uint32_t temp, uint32_t swz, int negate)
{
    uint32_t x = swz >> 6 & 3, y = swz >> 4 & 3, z = swz >> 2 & 3, w = swz & 3;
    return type | temp << 2 | x << 9 | y << 11 | z << 13 | w << 15 | (uint32_t)(negate != 0) << 17;
}

/* An instruction writing full-precision temporary dst under mask, always
   executed; input names the input its input sources read. */
static inline FpInst fp_inst(uint32_t op, uint32_t dst, uint32_t mask, uint32_t input)
{
    uint32_t m = (mask >> 3 & 1) << 9 | (mask >> 2 & 1) << 10 | (mask >> 1 & 1) << 11 | (mask & 1) << 12;
    FpInst in = {{op << 24 | input << 13 | m | dst << 1, 7u << 18, 0, 0}};
    return in;
}

static inline void fp_set_src(FpInst *in, int n, uint32_t field) { in->w[1 + n] |= field; }
static inline void fp_set_last(FpInst *in) { in->w[0] |= 1; }
/* The texture unit a TEX instruction samples. */
static inline void fp_set_unit(FpInst *in, uint32_t unit) { in->w[0] |= unit << 17; }

/* One program word as it lies in memory: its 16-bit halves exchanged. */
static inline uint32_t fp_word(uint32_t v) { return v << 16 | v >> 16; }

/* Stores the instruction at out (four words); returns the next place. */
static inline uint32_t *fp_put(uint32_t *out, const FpInst *in)
{
    for (int i = 0; i < 4; i++)
        out[i] = fp_word(in->w[i]);
    return out + 4;
}

/* Stores a program of one instruction: R0 = texture unit 0 at the
   interpolated texture coordinate 0. */
static inline uint32_t *fp_put_texture_program(uint32_t *out)
{
    FpInst tex = fp_inst(FP_TEX, 0, RSX_MASK_XYZW, FP_INPUT_TEX0);
    fp_set_src(&tex, 0, fp_src(FP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    fp_set_unit(&tex, 0);
    fp_set_last(&tex);
    return fp_put(out, &tex);
}

/* Stores a program of one instruction: R0 = the interpolated colour 0. */
static inline uint32_t *fp_put_colour_program(uint32_t *out)
{
    FpInst mov = fp_inst(FP_MOV, 0, RSX_MASK_XYZW, FP_INPUT_COL0);
    fp_set_src(&mov, 0, fp_src(FP_SRC_INPUT, 0, RSX_SWZ_XYZW, 0));
    fp_set_last(&mov);
    return fp_put(out, &mov);
}

/* Stores the constant block that follows an instruction with constant sources. */
static inline uint32_t *fp_put_constant(uint32_t *out, const float v[4])
{
    for (int i = 0; i < 4; i++) {
        union { float f; uint32_t u; } bits = {v[i]};
        out[i] = fp_word(bits.u);
    }
    return out + 4;
}

#endif
