// Vertex state as the guest sets it through the RSX methods.
#include "gcm/vertex_shader.h"
#include <cstring>
#include "bit_cast.h"
#include "log.h"

static u32 swap32(u32 v)
{
    return __builtin_bswap32(v);
}

VertexShader::VertexShader(TextureSampler* sampler_)
{
    memset((void*)&sampler, 0, (char*)&dirty + sizeof(dirty) - (char*)&sampler);
    sampler = sampler_;
    for (VertexAttrib& a : attr)
        a.enabled = 1;
    input_mask = 0xFFFF;
    decl[0] = D3DDECL_END();
}

VertexShader::~VertexShader()
{
}

void VertexShader::SetLoadStart(u32 load, u32 start)
{
    load_slot = load;
    start_slot = start;
    dirty = 1;
}

void VertexShader::LoadProgram(u32 count, const u32* words)
{
    // Whole slots only: the words of a slot arrive together.
    if (load_slot >= VERTEX_MAX_UCODE_SLOTS || count / 4 > VERTEX_MAX_UCODE_SLOTS - load_slot)
        FATAL("transform program of %u words at slot %u passes slot %u\n", count, load_slot,
              VERTEX_MAX_UCODE_SLOTS - 1);
    memcpy(ucode[load_slot], words, count / 4 * 16);
    load_slot += count / 4;
    dirty = 1;
}

void VertexShader::LoadConstants(u32 first, u32 count, const u32* words)
{
    u32 total = VERTEX_MAX_CONSTANTS * 4;
    if (first >= VERTEX_MAX_CONSTANTS || count > total - first * 4)
        FATAL("transform constants of %u words at constant %u pass constant %u\n", count, first,
              VERTEX_MAX_CONSTANTS - 1);
    float* c = &constants[first][0];
    for (u32 i = 0; i < count; i++)
        c[i] = bit_cast<float>(swap32(words[i]));
}

void VertexShader::SetAttribFormat(u8 index, u16 frequency, u8 stride, u8 size, u8 type)
{
    VertexAttrib& a = attr[index & 15];
    a.frequency = frequency;
    a.stride = stride;
    a.size = size;
    a.type = type;
    a.fetch_disabled = size == 0;
}

void VertexShader::SetAttribOffset(u8 index, u8 location, u32 offset)
{
    if (offset == 0)
        return;
    attr[index & 15].location = location;
    attr[index & 15].offset = offset;
}

void VertexShader::SetAttribConstant(u8 index, float x, float y, float z, float w)
{
    VertexAttrib& a = attr[index & 15];
    if (!a.fetch_disabled)
        FATAL("!attr[index].fetch_disabled");
    a.size = 4;
    a.value[0] = x;
    a.value[1] = y;
    a.value[2] = z;
    a.value[3] = w;
}

void VertexShader::SetInputMask(u32 mask)
{
    input_mask = mask;
    for (u32 i = 0; i < VERTEX_MAX_ATTRIBS; i++)
        attr[i].enabled = mask >> i & 1;
}

void VertexShader::Reset()
{
    for (VertexAttrib& a : attr) {
        a.enabled = 1;
        a.frequency = 0;
        a.stride = 0;
        a.size = 0;
        a.type = 2;
        a.location = 0;
        a.offset = 0;
        a.fetch_disabled = 1;
    }
}

void VertexShader::BuildDeclaration()
{
    u32 offset = 0, element = 0, texcoord = 0;
    bool position = false, normal = false;
    for (u32 i = 0; i < VERTEX_MAX_ATTRIBS; i++) {
        VertexAttrib& a = attr[i];
        if (!a.enabled || a.size == 0)
            continue;
        if (a.frequency > 1)
            FATAL("frequency is not supported\n");
        if (a.offset == 0)
            a.offset = offset;
        D3DVERTEXELEMENT9& e = decl[element];
        e.Stream = 0;
        e.Offset = (WORD)offset;
        e.Method = D3DDECLMETHOD_DEFAULT;
        e.UsageIndex = 0;
        u32 kind = a.type << 8 | a.size;
        // A constant attribute carries the four floats it was given, whatever its type.
        if (a.fetch_disabled)
            kind = 2 << 8 | 4;
        switch (kind) {
        case 2 << 8 | 2:
            a.dwords = 2;
            e.Type = D3DDECLTYPE_FLOAT2;
            if (i == 0 && !position) {
                e.Usage = D3DDECLUSAGE_POSITION;
                position = true;
            } else {
                e.Usage = D3DDECLUSAGE_TEXCOORD;
                e.UsageIndex = (BYTE)texcoord++;
            }
            break;
        case 2 << 8 | 3:
            a.dwords = 3;
            e.Type = D3DDECLTYPE_FLOAT3;
            if (!position) {
                e.Usage = D3DDECLUSAGE_POSITION;
                position = true;
            } else if (!normal) {
                e.Usage = D3DDECLUSAGE_NORMAL;
                normal = true;
            } else {
                FATAL("position and normal already found\n");
            }
            break;
        case 2 << 8 | 4:
            a.dwords = 4;
            e.Type = D3DDECLTYPE_FLOAT4;
            if (!position) {
                e.Usage = D3DDECLUSAGE_POSITION;
                position = true;
            } else {
                e.Usage = D3DDECLUSAGE_TEXCOORD;
                e.UsageIndex = (BYTE)texcoord++;
            }
            break;
        case 4 << 8 | 4:
            a.dwords = 1;
            e.Type = D3DDECLTYPE_D3DCOLOR;
            e.Usage = D3DDECLUSAGE_COLOR;
            break;
        case 5 << 8 | 2:
            a.dwords = 1;
            e.Type = D3DDECLTYPE_SHORT2;
            e.Usage = D3DDECLUSAGE_TEXCOORD;
            e.UsageIndex = (BYTE)texcoord++;
            break;
        default:
            FATAL("error: unknown type and size: %u, %u\n", a.type, a.size);
        }
        a.decl_index = element++;
        offset += 4 * a.dwords;
    }
    decl[element] = D3DDECL_END();
    vertex_size = offset;
}

float VertexShader::GetConstantComponent(u32 index, u32 component)
{
    if (index >= VERTEX_MAX_CONSTANTS || component > 3)
        FATAL("constant %u.%u out of range\n", index, component);
    return constants[index][component];
}
