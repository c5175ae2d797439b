// The RSX vertex state: the transform program, its constants, the vertex
// attributes with their arrays and the Direct3D vertex declaration built from them.
#pragma once
#include <d3d9.h>
#include "types.h"

class TextureSampler;

enum : u32 {
    VERTEX_MAX_UCODE_SLOTS = 512,
    VERTEX_MAX_CONSTANTS = 468,
    VERTEX_MAX_ATTRIBS = 16,
    VERTEX_MAX_LOOPS = 16,
    VERTEX_MAX_SHADER_TOKENS = 32768,
    DX_CONST_MAX = 219,          // c0-c218 hold program constants
};

struct VertexAttrib
{
    u8 enabled;
    u16 frequency;
    u8 stride;
    u8 size;          // components; 0: no array
    u8 type;          // 2 float, 4 unsigned byte, 5 signed 16-bit
    u8 location;
    u32 offset;
    u32 decl_index;
    u32 dwords;
    float value[4];
    u8 fetch_disabled;
};

struct VertexConstMapping
{
    u32 dx_id;
    u32 ps3_id;
    u8 is_array;      // element 1 to 7 of a relatively addressed array
};

// One program constant component.
struct VertexConstRef
{
    u32 index;
    u32 component;
};

// A counted loop of the program: the constants its count is computed from.
struct VertexLoop
{
    VertexConstRef initial;
    VertexConstRef multiplier;
    VertexConstRef step;
    VertexConstRef limit;
};

struct VertexLoopRegister
{
    u32 dx_id;
    const VertexLoop* loop;
    u32 uses;
};

class VertexShader
{
public:
    explicit VertexShader(TextureSampler* sampler);
    virtual ~VertexShader();

    void SetLoadStart(u32 load, u32 start);
    void LoadProgram(u32 count, const u32* words);
    void LoadConstants(u32 first, u32 count, const u32* words);
    void SetAttribFormat(u8 index, u16 frequency, u8 stride, u8 size, u8 type);
    void SetAttribOffset(u8 index, u8 location, u32 offset);
    void SetAttribConstant(u8 index, float x, float y, float z, float w);
    void SetInputMask(u32 mask);
    void Reset();
    // The declaration of the enabled attributes, and vertex_size.
    void BuildDeclaration();
    float GetConstantComponent(u32 index, u32 component);

    TextureSampler* sampler;
    u32 load_slot;
    u32 start_slot;
    u32 ucode[VERTEX_MAX_UCODE_SLOTS][4];   // as the guest wrote them: big-endian
    float constants[VERTEX_MAX_CONSTANTS][4];
    VertexConstMapping const_mapping[DX_CONST_MAX];
    u32 const_mapping_size;
    u8 dx_const_used[DX_CONST_MAX];
    VertexLoopRegister loop_registers[VERTEX_MAX_LOOPS];
    u32 loop_registers_num;
    u32 input_mask;
    VertexAttrib attr[VERTEX_MAX_ATTRIBS];
    D3DVERTEXELEMENT9 decl[VERTEX_MAX_ATTRIBS + 1];
    u32 vertex_size;
    u32 shader_d3d_size;
    u32 shader_d3d[VERTEX_MAX_SHADER_TOKENS];
    u8 dirty;
};
