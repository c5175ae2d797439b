// The RSX fragment state (program, fog, user clip planes, colour target) and the
// cache of translated Direct3D pixel shaders, keyed by a hash of program and state.
#pragma once
#include <d3d9.h>
#include "types.h"

class TextureSampler;

enum : u32 {
    DX_MAX_PS_CONSTANTS = 224,
    PIXEL_MAX_SHADER_TOKENS = 16384,
    PIXEL_CONST_DEFINED = 0xFFFFFFFF,   // const_mapping: the shader defines the register
};

struct PixelShaderRecord
{
    u32 key;
    IDirect3DPixelShader9* d3d_shader;
};

class PixelShader
{
public:
    explicit PixelShader(TextureSampler* sampler);
    virtual ~PixelShader();

    void SetColorTarget(u8 target);
    void SetFogMode(u32 mode);
    void SetFogParams(float p0, float p1);
    void SetClipPlanes(const u32 modes[6]);
    void SetProgram(u32 offset, u32 location);
    // Draw begin: the shader of the program and state, and its inline constants.
    void Bind();
    PixelShaderRecord* FindOrCompile();
    void EndDraw();
    // Before the device goes away.
    void ReleaseDeviceObjects();
    // Writes the last translation's tokens to a new file "ps_NNNNNN" in dir.
    void Dump(const char* dir);

    u32 fog_mode;
    float fog_params[2];
    u32 clip_planes[6];
    TextureSampler* sampler;
    u32 const_mapping[DX_MAX_PS_CONSTANTS];   // program block of register i's constant
    u32 const_mapping_size;
    u32 key;
    const u8* program;
    u32 program_size;      // bytes from program to the end of the memory it lies in
    u32 shader_d3d_size;
    u32 shader_d3d[PIXEL_MAX_SHADER_TOKENS];
    u32 color_target;
    u32 cache_count;
    u32 cache_capacity;
    PixelShaderRecord* cache;
};

extern PixelShader g_pixel_shader;

// Hashes the program and the state its translation depends on into key, and
// assigns the registers of the program's inline constants.
void fp_ScanProgram(PixelShader* ps);
