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
    VERTEX_MAX_DRAW_CALLS = 65535,
    VERTEX_INLINE_BUFFER_SIZE = 204700,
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

struct VertexDraw
{
    u32 first;
    u32 count;
};

// A Direct3D declaration made once for a list of elements and kept.
struct VertexDeclarationEntry
{
    D3DVERTEXELEMENT9 decl[17];
    IDirect3DVertexDeclaration9* d3d;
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

    void SetIndexArray(u32 offset, u32 location, u8 type);
    void AddDraw(u32 first, u32 count);
    void AddInline(const u32* words, u32 count);
    // Draw begin: declaration, translation when the program changed, constants.
    void Bind();
    // Draw end: the vertex count with the vertices that restarts repeat.
    void CountRestartIndices(i32 mode);
    void BuildVertexBuffer();
    void EndDraw();
    // Writes vertex_count host vertices of vertex_size bytes to dst.
    void FillVertices(u8* dst);
    // Before the device goes away.
    void ReleaseDeviceObjects();
    // Writes the last translation's tokens to a new file "vs_NNNNNN" in dir.
    void Dump(const char* dir);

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
    VertexDraw draw_info[VERTEX_MAX_DRAW_CALLS];
    u32 draw_info_size;
    u32 inline_buffer[VERTEX_INLINE_BUFFER_SIZE];
    u32 inline_buffer_count;
    u32 vertex_count;
    u32 shader_d3d_size;
    u32 shader_d3d[VERTEX_MAX_SHADER_TOKENS];
    IDirect3DVertexBuffer9* vertex_buffer_d3d;       // a dynamic buffer used as a ring
    u32 vertex_buffer_size;
    u32 vertex_buffer_used;
    IDirect3DVertexDeclaration9* vertex_declaration_d3d;
    IDirect3DVertexShader9* vertex_shader_d3d;
    // The half-pixel constant last sent, and the device it went to.
    float pixel_centre[4];
    IDirect3DDevice9* pixel_centre_device;
    u8 indexed;
    u8 inline_array;
    u32 index_array_offset;
    u32 index_array_location;
    u8 index_array_type;
    u32 restart_index;
    u8 restart_index_enabled;
    u32 frequency_divider;
    u8 dirty;
    // The index of every host vertex of an indexed draw, restarts expanded.
    u32* vertex_indices;
    u32 vertex_indices_capacity;
    // The vertices of the last draw when there is no device to take them.
    u8* host_vertices;
    u32 host_vertices_size;
    VertexDeclarationEntry* declarations;
    u32 declarations_count;
    u32 declarations_capacity;
};

extern VertexShader g_vertex_shader;
