// Writing Direct3D 9 shader token streams: the token layouts of instructions and
// register parameters, and a token buffer that refuses to grow past its array.
#pragma once
#include <d3d9.h>
#include "log.h"
#include "types.h"

struct ShaderTokens
{
    u32* tokens;
    u32 size;
    u32 capacity;
    const char* name;   // names the buffer in the message of an overflow
};

inline void shader_put(ShaderTokens* t, u32 token)
{
    if (t->size >= t->capacity)
        FATAL("%s: shader longer than %u tokens\n", t->name, t->capacity);
    t->tokens[t->size++] = token;
}

inline void shader_put_all(ShaderTokens* t, const u32* tokens, u32 count)
{
    for (u32 i = 0; i < count; i++)
        shader_put(t, tokens[i]);
}

// An instruction token; the length counts the parameter tokens that follow.
inline u32 shader_op(u32 opcode, u32 length, u32 control = 0)
{
    return opcode | control << 16 | length << D3DSI_INSTLENGTH_SHIFT;
}

// A register parameter without mask or swizzle: the type is split over two fields.
inline u32 shader_reg(u32 type, u32 index)
{
    return 0x80000000u | (type & 7) << D3DSP_REGTYPE_SHIFT | ((type << D3DSP_REGTYPE_SHIFT2) & D3DSP_REGTYPE_MASK2) | index;
}

enum : u32 {
    SHADER_MASK_ALL = 0xF,
    SHADER_SWZ_XYZW = 0xE4,   // selectors x, y, z, w from the lowest bits up
    SHADER_SWZ_XXXX = 0x00,
    SHADER_SAT = D3DSPDM_SATURATE,
};

// A destination: write mask x, y, z, w in bits 0-3; mods are result modifiers.
inline u32 shader_dst(u32 type, u32 index, u32 mask, u32 mods = 0)
{
    return shader_reg(type, index) | mask << 16 | mods;
}

// A source: swizzle of four 2-bit selectors, x lowest; mods a source modifier.
inline u32 shader_src(u32 type, u32 index, u32 swizzle, u32 mods = 0)
{
    return shader_reg(type, index) | swizzle << D3DSP_SWIZZLE_SHIFT | mods;
}

inline u32 shader_swizzle(u32 x, u32 y, u32 z, u32 w)
{
    return x | y << 2 | z << 4 | w << 6;
}

inline u32 shader_replicate(u32 component)
{
    return component * 0x55;
}

// The source modifier for a negate bit and an absolute bit.
inline u32 shader_src_mod(bool negate, bool absolute)
{
    if (negate && absolute)
        return D3DSPSM_ABSNEG;
    if (absolute)
        return D3DSPSM_ABS;
    return negate ? D3DSPSM_NEG : D3DSPSM_NONE;
}

inline u32 shader_float_bits(float f)
{
    u32 u;
    __builtin_memcpy(&u, &f, 4);
    return u;
}
