// The fragment state and the pixel-shader cache.
#include "gcm/pixel_shader.h"
#include <cstdio>
#include <cstring>
#include "bit_cast.h"
#include "cfg.h"
#include "gcm/fp_recompiler.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "gcm/texture_sampler.h"
#include "host/d3d.h"
#include "io.h"
#include "log.h"
#include "lookup3.h"
#include "memtrack.h"

// Everything from fog_mode through cache is zeroed at once, which leaves the virtual-table pointer
// in front of them alone. So fog_mode must stay the first field and cache the last: a field
// outside that range would start undefined. The sampler is stored afterwards because the memset
// covers it too.
PixelShader::PixelShader(TextureSampler* sampler_)
{
    memset((void*)&fog_mode, 0, (char*)&cache + sizeof(cache) - (char*)&fog_mode);
    sampler = sampler_;
}

PixelShader::~PixelShader()
{
    memtrack_free(cache);
}

void PixelShader::SetColorTarget(u8 target)
{
    // Widened to 32 bits, as fp_ScanProgram hashes it as one whole word.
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

// An entry's index in const_mapping is its register number, so the order of the calls numbers the
// registers.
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

// Walks the instructions up to the one with the end bit and hashes them on the way. If block 0
// needs nothing but an inline constant, const_mapping becomes {PIXEL_CONST_DEFINED, 1}: register 0
// is the shader's own, register 1 takes the words of block 1, and the walk goes on at block 2.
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
            // The unit's settings shape the translated code, so the same program with another
            // remap must get another key.
            h = hashword(fields, 12, h);
        }
        bool constant = false, position = false;
        for (u32 i = 0; i < fp_SourceCount(opcode); i++) {
            u32 field = fp_BlockWord(block, 1 + i);
            constant |= (field & 3) == 2;
            position |= (field & 3) == 1 && (w0 >> 13 & 15) == 0;
        }
        if (constant) {
            // Several constant sources of one instruction share this register. The constant's
            // block is stepped over, so it is neither hashed nor read as an instruction, while
            // block still points at the instruction for the tests below.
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

// --- The cache ---

static IDirect3DDevice9* ps_device()
{
    // Null means working without Direct3D: programs are still scanned and translated, but the
    // cached record holds a null shader and Bind sets nothing.
    if (cfg_get_no_rsx() || !g_rsx)
        return nullptr;
    return g_rsx->GetDevice();
}

void PixelShader::SetProgram(u32 offset, u32 location)
{
    program = nullptr;
    program_size = 0;
    // An offset without an address leaves program null and gives no message here; a draw with it
    // then ends in fp_ScanProgram.
    if (gcm_OffsetToAddress(offset, location) == 0)
        return;
    // The program may run to the end of the memory it starts in.
    u32 span = 0;
    if (location == GCM_LOCATION_LOCAL) {
        // Offset 0x0FFFFF00, for example, leaves a span of 0x100 bytes.
        span = offset < GCM_LOCAL_SIZE ? GCM_LOCAL_SIZE - offset : 0;
        program = span ? gcm_OffsetToHost(offset, location, span) : nullptr;
    } else {
        program = gcm_IoSpan(offset, &span);
    }
    if (!program)
        FATAL("fragment program at offset %08x (location %u) is not mapped\n", offset, location);
    program_size = span;
}

// Works from key, so fp_ScanProgram must have run for the current state. A hit compares the 32-bit
// hash alone. The pointer leads into the cache array and must not be kept past
// ReleaseDeviceObjects.
PixelShaderRecord* PixelShader::FindOrCompile()
{
    for (u32 i = 0; i < cache_count; i++)
        if (cache[i].key == key)
            return &cache[i];
    fp_Recompile(this);
    PixelShaderRecord s = {key, nullptr};
    if (IDirect3DDevice9* dev = ps_device())
        d3d_check(dev->CreatePixelShader((DWORD*)shader_d3d, &s.d3d_shader),
                  "g_rsx->device->CreatePixelShader((DWORD*)shader_d3d, &s.d3d_shader)");
    memtrack_append(cache, cache_count, cache_capacity, s, __FILE__, __LINE__);
    return &cache[cache_count - 1];
}

void PixelShader::Bind()
{
    // The scan is needed at every draw, even for a cached shader, because it also rebuilds
    // const_mapping, which the upload below follows.
    fp_ScanProgram(this);
    PixelShaderRecord* s = FindOrCompile();
    IDirect3DDevice9* dev = ps_device();
    if (!dev)
        return;
    d3d_check(dev->SetPixelShader(s->d3d_shader), "g_rsx->device->SetPixelShader(s->d3d_shader)");
    // Inline constants are read anew at every draw: their values are not in the key.
    for (u32 i = 0; i < const_mapping_size; i++) {
        if (const_mapping[i] == PIXEL_CONST_DEFINED)
            continue;
        const u8* block = program + (size_t)const_mapping[i] * FP_BLOCK_BYTES;
        u32 c[4];
        for (u32 j = 0; j < 4; j++)
            c[j] = fp_BlockWord(block, j);
        d3d_check(dev->SetPixelShaderConstantF(i, (float*)c, 1), "g_rsx->device->SetPixelShaderConstantF(i, (float*)c, 1)");
    }
}

void PixelShader::EndDraw()
{
    // Dump writes as many tokens as this count says, so a dump has to come before the draw ends.
    shader_d3d_size = 0;
}

void PixelShader::ReleaseDeviceObjects()
{
    for (u32 i = 0; i < cache_count; i++)
        if (cache[i].d3d_shader)
            cache[i].d3d_shader->Release();
    memtrack_free(cache);
    cache = nullptr;
    cache_count = 0;
    cache_capacity = 0;
}

// A debugging aid: the files are numbered per run, in the order of the dumps.
void PixelShader::Dump(const char* dir)
{
    static u32 s_dumps;
    if (!io_push_dir(dir))
        return;
    char name[32];
    snprintf(name, sizeof(name), "ps_%06d", (int)s_dumps++);
    IoStream out;
    if (io_create(&out, name)) {
        io_write(shader_d3d, shader_d3d_size * 4, out);
        io_close(&out);
    }
    io_push_dir(nullptr);
}
