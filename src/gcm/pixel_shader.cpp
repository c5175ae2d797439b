// The fragment state and the pixel-shader cache.
#include "gcm/pixel_shader.h"
#include <cstring>
#include "bit_cast.h"
#include "gcm/fp_recompiler.h"
#include "gcm/texture_sampler.h"
#include "log.h"
#include "lookup3.h"

PixelShader::PixelShader(TextureSampler* sampler_)
{
    memset((void*)&fog_mode, 0, (char*)&cache + sizeof(cache) - (char*)&fog_mode);
    sampler = sampler_;
}

PixelShader::~PixelShader()
{
}

void PixelShader::SetColorTarget(u8 target)
{
    color_target = target;
}

void PixelShader::SetFogMode(u32 mode)
{
    fog_mode = mode;
}

void PixelShader::SetFogParams(float p0, float p1)
{
    fog_params[0] = p0;
    fog_params[1] = p1;
}

void PixelShader::SetClipPlanes(const u32 modes[6])
{
    memcpy(clip_planes, modes, sizeof(clip_planes));
}

static void ps_take_register(PixelShader* ps, u32 entry)
{
    if (ps->const_mapping_size >= DX_MAX_PS_CONSTANTS)
        FATAL("r->constants_num >= DX_MAX_PS_CONSTANTS");
    ps->const_mapping[ps->const_mapping_size++] = entry;
}

static const u8* ps_block(PixelShader* ps, u32 index)
{
    if (index >= ps->program_size / FP_BLOCK_BYTES)
        FATAL("fragment program runs past its memory at block %u\n", index);
    return ps->program + index * FP_BLOCK_BYTES;
}

void fp_ScanProgram(PixelShader* ps)
{
    if (!ps->program)
        FATAL("no fragment program set\n");
    ps->const_mapping[0] = PIXEL_CONST_DEFINED;
    ps->const_mapping_size = 1;
    bool half = false;
    u32 state[3] = {ps->fog_mode, bit_cast<u32>(ps->fog_params[0]), bit_cast<u32>(ps->fog_params[1])};
    u32 h = hashword(state, 3, 0);
    h = hashword(ps->clip_planes, 6, h);
    h = hashword(&ps->color_target, 1, h);
    for (u32 b = 0;; b++) {
        const u8* block = ps_block(ps, b);
        u32 raw[4];
        memcpy(raw, block, sizeof(raw));
        h = hashword(raw, 4, h);
        u32 w0 = fp_BlockWord(block, 0);
        u32 opcode = w0 >> 24 & 63;
        if (opcode == FP_OP_TEX) {
            const TextureUnit& unit = ps->sampler->units[w0 >> 17 & 15];
            if (!unit.colour)
                ps_take_register(ps, PIXEL_CONST_DEFINED);
            u32 fields[12] = {unit.alpha_kill, unit.colour, unit.channel_order,
                              unit.remap_src[0], unit.remap_src[1], unit.remap_src[2], unit.remap_src[3],
                              unit.remap_op[0], unit.remap_op[1], unit.remap_op[2], unit.remap_op[3], unit.cube};
            h = hashword(fields, 12, h);
        }
        bool constant = false, position = false;
        for (u32 i = 0; i < fp_SourceCount(opcode); i++) {
            u32 field = fp_BlockWord(block, 1 + i);
            constant |= (field & 3) == 2;
            position |= (field & 3) == 1 && (w0 >> 13 & 15) == 0;
        }
        if (constant) {
            ps_take_register(ps, b + 1);
            b++;
            ps_block(ps, b);
        }
        // One register holds the scale factors and the half pixel of the pixel position.
        u32 scale = fp_BlockWord(block, 2) >> 28 & 7;
        if (scale != 0 && scale != 5 && scale != 7)
            FATAL("unknown scale %d\n", (int)scale);
        if ((scale || position) && !half) {
            ps_take_register(ps, PIXEL_CONST_DEFINED);
            half = true;
        }
        if (w0 & 1) {
            ps->key = h;
            return;
        }
    }
}
