// Vertex state as the guest sets it through the RSX methods.
#include "gcm/vertex_shader.h"
#include <cstdio>
#include <cstring>
#include "bit_cast.h"
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "gcm/texture_sampler.h"
#include "gcm/vp_recompiler.h"
#include "host/d3d.h"
#include "io.h"
#include "log.h"
#include "memtrack.h"

// Gathers the transform program, constants, attribute layouts and index or inline data of a guest
// draw and turns them into a Direct3D 9 shader, declaration, constants and one interleaved vertex
// stream. The setters mostly just store state; the work happens per draw. Bind comes first,
// because it builds the declaration and the vertex_size that AddInline divides by. AddDraw or
// AddInline then count vertices, CountRestartIndices expands indices, BuildVertexBuffer writes the
// stream and EndDraw clears the counts. The dirty flag carries a program change from the setters
// to Bind. Without a device, translation and vertex conversion still run, but the vertices go to
// host memory.
static u32 swap32(u32 v)
{
    return __builtin_bswap32(v);
}

// Attributes start enabled, matching the input mask of 0xFFFF, and the declaration starts as an
// empty, terminated list.
VertexShader::VertexShader(TextureSampler* sampler_)
{
    // The fill begins at sampler, not at this, so the virtual table pointer ahead of it survives.
    // It ends with dirty, which makes the order of the fields in the class matter: a field moved
    // out of that span is no longer cleared here.
    memset((void*)&sampler, 0, (char*)&dirty + sizeof(dirty) - (char*)&sampler);
    sampler = sampler_;
    for (VertexAttrib& a : attr)
        a.enabled = 1;
    input_mask = 0xFFFF;
    decl[0] = D3DDECL_END();
}

// Frees host memory only. The Direct3D objects are released by ReleaseDeviceObjects, which also
// nulls these three pointers.
VertexShader::~VertexShader()
{
    memtrack_free(declarations);
    memtrack_free(vertex_indices);
    memtrack_free(host_vertices);
}

// A new start slot alone also needs a fresh translation, so dirty is set even when no program
// words follow.
void VertexShader::SetLoadStart(u32 load, u32 start)
{
    load_slot = load;
    start_slot = start;
    dirty = 1;
}

// Copies the words unswapped and moves load_slot on, so that consecutive loads continue where the
// last one ended. Eight words at slot 10 fill slots 10 and 11 and leave load_slot at 12.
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

// Unlike program words, constants are swapped to host order on arrival. Dirty stays as it is,
// because Bind sends the mapped constants and recomputes the loop counts at every draw.
void VertexShader::LoadConstants(u32 first, u32 count, const u32* words)
{
    u32 total = VERTEX_MAX_CONSTANTS * 4;
    // The first test keeps the subtraction from wrapping. With 468 constants there are 1872 words
    // in total, so a load at constant 467 may bring at most 4.
    if (first >= VERTEX_MAX_CONSTANTS || count > total - first * 4)
        FATAL("transform constants of %u words at constant %u pass constant %u\n", count, first,
              VERTEX_MAX_CONSTANTS - 1);
    // The run may cross from one constant into the next: word 5 of a load at constant 10 lands in
    // constants[11][1].
    float* c = &constants[first][0];
    for (u32 i = 0; i < count; i++)
        c[i] = bit_cast<float>(swap32(words[i]));
}

// A size of 0 means the attribute has no array. It is then left out of the vertex until
// SetAttribConstant gives it a value and a size of 4.
void VertexShader::SetAttribFormat(u8 index, u16 frequency, u8 stride, u8 size, u8 type)
{
    VertexAttrib& a = attr[index & 15];
    a.frequency = frequency;
    a.stride = stride;
    a.size = size;
    a.type = type;
    a.fetch_disabled = size == 0;
}

// An offset of 0 counts as not given and leaves both the location and the offset as they were.
// BuildDeclaration replaces an offset that is still 0 with the attribute's place in the packed
// vertex.
void VertexShader::SetAttribOffset(u8 index, u8 location, u32 offset)
{
    if (offset == 0)
        return;
    attr[index & 15].location = location;
    attr[index & 15].offset = offset;
}

// Permitted only while the attribute has no array, so SetAttribFormat with size 0 has to come
// first. The size of 4 is what makes BuildDeclaration include the attribute.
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

// Bit i enables attribute i. A disabled attribute takes no room in the declaration or in the host
// vertex.
void VertexShader::SetInputMask(u32 mask)
{
    input_mask = mask;
    for (u32 i = 0; i < VERTEX_MAX_ATTRIBS; i++)
        attr[i].enabled = mask >> i & 1;
}

void VertexShader::Reset()
{
    // Forgetting the device makes the next Bind send the half-pixel constant again even if its
    // value is the same.
    pixel_centre_device = nullptr;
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

// Packs the enabled attributes in index order without gaps. For example float3, four unsigned
// bytes and float2 get offsets 0, 12 and 16, and vertex_size becomes 24. FillVertices relies on
// the offsets, dwords and decl_index set here, so it must not run after an attribute change
// without this.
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
        // Inline vertices without offsets of their own are read at the packed position: in a
        // vertex of float3 then float2, the second attribute is read from byte 12.
        if (a.offset == 0)
            a.offset = offset;
        D3DVERTEXELEMENT9& e = decl[element];
        e.Stream = 0;
        e.Offset = (WORD)offset;
        e.Method = D3DDECLMETHOD_DEFAULT;
        e.UsageIndex = 0;
        // Type and size are joined into one switch value, type in the upper byte: three floats
        // give 2 << 8 | 3, which is 515.
        u32 kind = a.type << 8 | a.size;
        // A constant attribute carries the four floats it was given, whatever its type.
        if (a.fetch_disabled)
            kind = 2 << 8 | 4;
        switch (kind) {
        case 2 << 8 | 2:
            a.dwords = 2;
            e.Type = D3DDECLTYPE_FLOAT2;
            // Two floats become the position only as attribute 0. Elsewhere they are a texture
            // coordinate, which leaves the position free for a later attribute of three or four
            // floats.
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
            // Usage follows the order of appearance: the first three-float attribute is the
            // position unless one was found already, the next is the normal, and a further one is
            // fatal.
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
            // Texture coordinates of two floats, four floats and two shorts share one counter, so
            // their usage indices stay distinct.
            e.UsageIndex = (BYTE)texcoord++;
            break;
        default:
            FATAL("error: unknown type and size: %u, %u\n", a.type, a.size);
        }
        // Skipped attributes leave no hole in decl, so the element number can be lower than the
        // attribute number. FillVertices uses it to find the offset.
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

// --- Draws ---

enum : u32 {
    VERTEX_RING_MIN = 1 << 20,
    VERTEX_BUFFER_MAX = 64 << 20,   // bytes of one draw's vertices
};

// Null when the RSX is configured off or does not exist yet. Callers then skip their Direct3D
// calls.
static IDirect3DDevice9* vs_device()
{
    if (cfg_get_no_rsx() || !g_rsx)
        return nullptr;
    return g_rsx->GetDevice();
}

// Only stores the values. A type other than 0 (32-bit indices) or 1 (16-bit) becomes fatal when
// the indices are read.
void VertexShader::SetIndexArray(u32 offset, u32 location, u8 type)
{
    index_array_offset = offset;
    index_array_location = location;
    index_array_type = type;
}

// One guest draw may consist of several ranges. They are kept in order and their counts summed;
// for an indexed draw CountRestartIndices replaces the sum.
void VertexShader::AddDraw(u32 first, u32 count)
{
    if (draw_info_size >= VERTEX_MAX_DRAW_CALLS)
        FATAL("draw_info_size >= VERTEX_MAX_DRAW_CALLS\n");
    draw_info[draw_info_size++] = VertexDraw{first, count};
    vertex_count += count;
}

// May be called repeatedly for one draw. The count is recomputed from the total so a vertex may be
// split between calls: with 12-byte vertices, 4 words give 1 vertex and 2 more words give 2.
void VertexShader::AddInline(const u32* words, u32 count)
{
    if (vertex_size == 0)
        FATAL("inline array without vertex attributes\n");
    if ((u64)inline_buffer_count + count >= VERTEX_INLINE_BUFFER_SIZE)
        FATAL("inline_buffer_count + count >= VERTEX_INLINE_BUFFER_SIZE\n");
    memcpy(inline_buffer + inline_buffer_count, words, (size_t)count * 4);
    inline_buffer_count += count;
    vertex_count = inline_buffer_count * 4 / vertex_size;
}

// Sends the registers one by one, since the mapping can pair any host register with any guest
// constant. It follows translation in Bind so that a changed program's mapping is the one used.
static void vs_upload(IDirect3DDevice9* dev, VertexShader* vs)
{
    for (u32 i = 0; i < vs->const_mapping_size; i++)
        d3d_check(dev->SetVertexShaderConstantF(vs->const_mapping[i].dx_id,
                                                (float*)vs->constants + vs->const_mapping[i].ps3_id * 4, 1),
                  "g_rsx->device->SetVertexShaderConstantF(const_mapping[i].dx_id, (float*)constants + "
                  "const_mapping[i].ps3_id*4, 1)");
}

// A declaration for the current elements, made once per distinct list.
static IDirect3DVertexDeclaration9* vs_declaration(IDirect3DDevice9* dev, VertexShader* vs)
{
    u32 n = 0;
    while (vs->decl[n].Stream != 0xFF)
        n++;
    // The end marker is compared too, so a list cannot match a longer one that merely begins with
    // the same elements.
    size_t bytes = (n + 1) * sizeof(D3DVERTEXELEMENT9);
    for (u32 i = 0; i < vs->declarations_count; i++)
        if (memcmp(vs->declarations[i].decl, vs->decl, bytes) == 0)
            return vs->declarations[i].d3d;
    VertexDeclarationEntry e;
    memcpy(e.decl, vs->decl, bytes);
    d3d_check(dev->CreateVertexDeclaration(vs->decl, &e.d3d),
              "g_rsx->device->CreateVertexDeclaration(decl, &vertex_declaration_d3d)");
    memtrack_append(vs->declarations, vs->declarations_count, vs->declarations_capacity, e, __FILE__, __LINE__);
    return e.d3d;
}

// Leaves dirty set, because the shader creation further down tests it as well; EndDraw clears it.
void VertexShader::Bind()
{
    BuildDeclaration();
    if (dirty) {
        shader_d3d_size = 0;
        vp_Recompile(this);
    }
    int loops[VERTEX_MAX_LOOPS][4];
    for (u32 i = 0; i < loop_registers_num; i++) {
        // Direct3D reads an integer loop register as iteration count, start value and step. The
        // count is computed from constants, which may change without a new translation, hence at
        // every draw.
        int loop[4] = {(int)vp_LoopCount(this, loop_registers[i].loop), 0, 1, 0};
        memcpy(loops[i], loop, sizeof(loop));
    }
    IDirect3DDevice9* dev = vs_device();
    if (!dev)
        return;
    vs_upload(dev, this);
    for (u32 i = 0; i < loop_registers_num; i++)
        d3d_check(dev->SetVertexShaderConstantI(loop_registers[i].dx_id, loops[i], 1),
                  "g_rsx->device->SetVertexShaderConstantI(loop_registers[i].dx_id, f, 1)");
    // Each register holds a scale and an offset for two vertex texture units. The initial 1 and 0
    // leave a unit's values unchanged.
    float denorm_0_1[4] = {1, 0, 1, 0}, denorm_2_3[4] = {1, 0, 1, 0};
    bool low = false, high = false;
    for (u32 k = 0; k < 4; k++) {
        const TextureUnit& u = sampler->units[TEXTURE_FIRST_VERTEX_UNIT + k];
        if (!u.enable)
            continue;
        (k < 2 ? low : high) = true;
        if (u.denormalise) {
            // Unit 3 uses the second half of denorm_2_3. A range of -1 to 1 gives scale 2 and
            // offset -1, so 0 maps to -1 and 1 maps to 1.
            float* pair = (k < 2 ? denorm_0_1 : denorm_2_3) + (k & 1) * 2;
            pair[0] = u.value_max - u.value_min;
            pair[1] = u.value_min;
        }
    }
    // Registers 219 to 221 lie just above the program constants, which end at c218, so these
    // values overwrite none of them.
    if (low)
        d3d_check(dev->SetVertexShaderConstantF(221, denorm_0_1, 1), "g_rsx->device->SetVertexShaderConstantF(221, denorm_0_1, 1)");
    // Half a pixel of the viewport, which the translated program's position
    // moves by (the viewport changes between draws without a program change);
    // sent when it changes, or to a device that has not had it.
    D3DVIEWPORT9 viewport;
    d3d_check(dev->GetViewport(&viewport), "g_rsx->device->GetViewport(&viewport)");
    // Clip space is 2 units wide, so one pixel is 2 / Width and half of one is 1 / Width. At 1280
    // by 720 the move is -1/1280 in x and 1/720 in y.
    float centre[4] = {-1.0f / (float)viewport.Width, 1.0f / (float)viewport.Height, 0, 0};
    if (dev != pixel_centre_device || memcmp(centre, pixel_centre, sizeof(centre)) != 0) {
        d3d_check(dev->SetVertexShaderConstantF(219, centre, 1),
                  "g_rsx->device->SetVertexShaderConstantF(219, centre, 1)");
        memcpy(pixel_centre, centre, sizeof(centre));
        pixel_centre_device = dev;
    }
    if (high)
        d3d_check(dev->SetVertexShaderConstantF(220, denorm_2_3, 1), "g_rsx->device->SetVertexShaderConstantF(220, denorm_2_3, 1)");
    vertex_declaration_d3d = vs_declaration(dev, this);
    d3d_check(dev->SetVertexDeclaration(vertex_declaration_d3d), "g_rsx->device->SetVertexDeclaration(vertex_declaration_d3d)");
    // The second test covers a device change: ReleaseDeviceObjects drops the shader but the tokens
    // stay, so it can be created again without translating.
    if (dirty || !vertex_shader_d3d) {
        if (vertex_shader_d3d)
            vertex_shader_d3d->Release();
        vertex_shader_d3d = nullptr;
        d3d_check(dev->CreateVertexShader((DWORD*)shader_d3d, &vertex_shader_d3d),
                  "g_rsx->device->CreateVertexShader((DWORD*)shader_d3d, &vertex_shader_d3d)");
    }
    // Set at every draw: the host's own drawing between frames changes the device.
    d3d_check(dev->SetVertexShader(vertex_shader_d3d), "g_rsx->device->SetVertexShader(vertex_shader_d3d)");
}

// Appends one index, growing the array when it is full. The array is kept between draws, so its
// capacity only has to grow for a larger draw.
static void vs_emit(VertexShader* vs, u32* n, u32 value)
{
    if (*n >= vs->vertex_indices_capacity) {
        u32 capacity = memtrack_grow_capacity(vs->vertex_indices_capacity, *n + 1);
        vs->vertex_indices = (u32*)memtrack_realloc(vs->vertex_indices, capacity * 4, __FILE__, __LINE__);
        vs->vertex_indices_capacity = capacity;
    }
    vs->vertex_indices[(*n)++] = value;
}

// Reads the indices of every draw and expands the restarts: indices a b R c d
// become a b b c c d. Consecutive restarts count as one.
static u32 vs_expand_indices(VertexShader* vs)
{
    if (vs->index_array_type > 1)
        FATAL("invalid index_array_type %u\n", vs->index_array_type);
    u32 size = vs->index_array_type == 0 ? 4 : 2;
    u32 n = 0, previous = 0;
    // Declared outside the loop over the draws, as is previous, so a restart at the end of one
    // range still joins to the first index of the next.
    bool after_restart = false;
    bool restart = vs->restart_index_enabled;
    for (u32 d = 0; d < vs->draw_info_size; d++) {
        const VertexDraw& draw = vs->draw_info[d];
        if (draw.count == 0)
            continue;
        // Computed in 64 bits so that a large first index is caught by the test below rather than
        // wrapping to a low address.
        u64 start = (u64)vs->index_array_offset + (u64)draw.first * size;
        if (start > 0xFFFFFFFF)
            FATAL("index array offset %llx is not mapped\n", (unsigned long long)start);
        const u8* p = gcm_OffsetToHostChecked("index array", (u32)start, vs->index_array_location, draw.count * size);
        for (u32 i = 0; i < draw.count; i++) {
            // Guest indices are big-endian and are assembled byte by byte: bytes 01 02 give 0x0102
            // for a 16-bit index.
            u32 v = size == 4 ? (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3]
                              : (u32)p[2 * i] << 8 | p[2 * i + 1];
            bool is_restart = restart && v == vs->restart_index;
            if (after_restart) {
                if (is_restart)
                    continue;
                // The first index after a restart is emitted twice. Together with the repeated
                // index before it, this adds two indices and drops the restart itself.
                vs_emit(vs, &n, v);
                vs_emit(vs, &n, v);
                previous = v;
                after_restart = false;
            } else if (!is_restart) {
                vs_emit(vs, &n, v);
                previous = v;
            } else if (draw.first + i != 0) {
                vs_emit(vs, &n, previous);
                after_restart = true;
            }
        }
    }
    return n;
}

// Also needed when restarts are off, as it fills the vertex_indices that FillVertices reads. Other
// draws keep the count from AddDraw or AddInline. With restarts on, only modes 4 and 6 are
// accepted.
void VertexShader::CountRestartIndices(i32 mode)
{
    if (!indexed)
        return;
    if (restart_index_enabled && mode != 4 && mode != 6)
        FATAL("unknown draw_mode %d\n", mode);
    vertex_count = vs_expand_indices(this);
}

// Converts one attribute of one vertex. A constant is already in host order and is copied whole,
// so src may be null for it.
static void vs_convert(const VertexAttrib& a, const u8* src, u32* dst)
{
    if (a.fetch_disabled) {
        memcpy(dst, a.value, 16);
        return;
    }
    if (a.type == 5) {
        // The two shorts are swapped separately to keep their order: bytes 12 34 56 78 become
        // 0x56781234, the first short in the low half. Swapping the whole word would exchange
        // them.
        dst[0] = (u32)src[1] | (u32)src[0] << 8 | (u32)src[3] << 16 | (u32)src[2] << 24;
        return;
    }
    for (u32 i = 0; i < a.dwords; i++)
        dst[i] = (u32)src[4 * i] << 24 | (u32)src[4 * i + 1] << 16 | (u32)src[4 * i + 2] << 8 | src[4 * i + 3];
}

// The host address of elements first to last of an attribute's array, checked.
static const u8* vs_array(const VertexAttrib& a, u32 first, u32 last, u32 element)
{
    u64 start = (u64)a.stride * first + a.offset;
    // The last element counts with its own size, not a full stride. Elements 100 to 102 with
    // stride 16 and 12 bytes each need 2 * 16 + 12 = 44 bytes, so an array may end right after its
    // last element.
    u64 size = (u64)a.stride * (last - first) + element;
    if (start > 0xFFFFFFFF || size > 0xFFFFFFFF)
        FATAL("vertex array element %u at offset %llx is not mapped\n", last, (unsigned long long)start);
    return gcm_OffsetToHostChecked("vertex array", (u32)start, a.location, (u32)size);
}

// Works attribute by attribute, writing down the column of each in the interleaved vertices. The
// source is a constant, the inline words, indexed arrays or consecutive ranges. dst needs room for
// vertex_count * vertex_size bytes.
void VertexShader::FillVertices(u8* dst)
{
    for (u32 i = 0; i < VERTEX_MAX_ATTRIBS; i++) {
        const VertexAttrib& a = attr[i];
        if (!a.enabled || a.size == 0)
            continue;
        if (a.stride % 4)
            FATAL("ai_stride %% 4\n");
        u32 element = a.fetch_disabled ? 0 : a.type == 5 ? 4 : a.dwords * 4;
        u8* out = dst + (decl[a.decl_index].Offset & ~3u);
        if (a.fetch_disabled) {
            for (u32 v = 0; v < vertex_count; v++)
                vs_convert(a, nullptr, (u32*)(out + (size_t)v * vertex_size));
        } else if (inline_array) {
            // Checks the end of the last vertex once instead of every read. The test for zero
            // vertices keeps vertex_count - 1 from wrapping.
            u64 end = (u64)a.offset + (u64)a.stride * (vertex_count ? vertex_count - 1 : 0) + element;
            if (vertex_count && end > (u64)inline_buffer_count * 4)
                FATAL("inline array attribute %u reads past the %u words given\n", i, inline_buffer_count);
            const u8* src = (const u8*)inline_buffer + a.offset;
            for (u32 v = 0; v < vertex_count; v++)
                vs_convert(a, src + (size_t)a.stride * v, (u32*)(out + (size_t)v * vertex_size));
        } else if (indexed) {
            if (vertex_count == 0)
                continue;
            // Finding the lowest and highest index lets one address check cover the whole draw.
            // Indices 100, 102, 101 map elements 100 to 102, and lo is subtracted again when
            // reading.
            u32 lo = 0xFFFFFFFF, hi = 0;
            for (u32 v = 0; v < vertex_count; v++) {
                lo = vertex_indices[v] < lo ? vertex_indices[v] : lo;
                hi = vertex_indices[v] > hi ? vertex_indices[v] : hi;
            }
            const u8* base = vs_array(a, lo, hi, element);
            for (u32 v = 0; v < vertex_count; v++)
                vs_convert(a, base + (size_t)a.stride * (vertex_indices[v] - lo), (u32*)(out + (size_t)v * vertex_size));
        } else {
            // v runs on across the ranges, so their vertices lie back to back in the output
            // although each range is mapped separately.
            u32 v = 0;
            for (u32 d = 0; d < draw_info_size; d++) {
                const VertexDraw& draw = draw_info[d];
                if (draw.count == 0)
                    continue;
                const u8* src = vs_array(a, draw.first, draw.first + draw.count - 1, element);
                for (u32 k = 0; k < draw.count; k++, v++)
                    vs_convert(a, src + (size_t)a.stride * k, (u32*)(out + (size_t)v * vertex_size));
            }
        }
    }
}

// Writes one vertex per index rather than an index buffer, so repeated indices repeat their
// vertices. A draw without vertices returns early and leaves the stream source as it was.
void VertexShader::BuildVertexBuffer()
{
    u64 total = (u64)vertex_count * vertex_size;
    if (total == 0)
        return;
    if (total > VERTEX_BUFFER_MAX)
        FATAL("vertex buffer of %llu bytes\n", (unsigned long long)total);
    IDirect3DDevice9* dev = vs_device();
    if (!dev) {
        if (total > host_vertices_size) {
            host_vertices = (u8*)memtrack_realloc(host_vertices, (u32)total, __FILE__, __LINE__);
            host_vertices_size = (u32)total;
        }
        FillVertices(host_vertices);
        return;
    }
    // One dynamic buffer used as a ring: appended to until full, then discarded.
    if (vertex_buffer_size < total) {
        if (vertex_buffer_d3d)
            vertex_buffer_d3d->Release();
        vertex_buffer_d3d = nullptr;
        // At least 1 MB, so that small draws share a buffer; a larger draw gets exactly its size.
        vertex_buffer_size = (u32)(total > (u64)VERTEX_RING_MIN ? total : (u64)VERTEX_RING_MIN);
        d3d_check(dev->CreateVertexBuffer(vertex_buffer_size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                          &vertex_buffer_d3d, nullptr),
                  "g_rsx->device->CreateVertexBuffer( vertex_count*vertex_size, 0x00000008L, 0, D3DPOOL_DEFAULT, "
                  "&vertex_buffer_d3d, __null )");
        // Marking the new buffer as full sends its first use through the discard path below.
        vertex_buffer_used = vertex_buffer_size;
    }
    // NOOVERWRITE promises that data of earlier draws is left alone, so the driver need not wait
    // for them. That holds only because the lock starts behind the part already used; on wrapping,
    // DISCARD provides fresh memory instead.
    DWORD flags = D3DLOCK_NOOVERWRITE;
    if (vertex_buffer_used + total > vertex_buffer_size) {
        vertex_buffer_used = 0;
        flags = D3DLOCK_DISCARD;
    }
    u8* v = nullptr;
    d3d_check(vertex_buffer_d3d->Lock(vertex_buffer_used, (UINT)total, (void**)&v, flags),
              "vertex_buffer_d3d->Lock( 0, 0, (void**)&v, 0 )");
    if (v)
        FillVertices(v);
    d3d_check(vertex_buffer_d3d->Unlock(), "vertex_buffer_d3d->Unlock()");
    // The stream starts at this draw's data, so the offset must be passed before
    // vertex_buffer_used moves on.
    d3d_check(dev->SetStreamSource(0, vertex_buffer_d3d, vertex_buffer_used, vertex_size),
              "g_rsx->device->SetStreamSource(0, vertex_buffer_d3d, 0, vertex_size)");
    // The next start is rounded up to 16 bytes: 100 bytes advance it by 112. It may pass the
    // buffer's end, in which case the next draw discards.
    vertex_buffer_used += ((u32)total + 15) & ~15u;
}

// Forgets the draw's ranges and inline data but keeps program, constants and attributes for the
// next. Skipping it would add the next draw's vertices to this one's.
void VertexShader::EndDraw()
{
    draw_info_size = 0;
    inline_buffer_count = 0;
    vertex_count = 0;
    dirty = 0;
}

void VertexShader::ReleaseDeviceObjects()
{
    pixel_centre_device = nullptr;
    if (vertex_buffer_d3d)
        vertex_buffer_d3d->Release();
    vertex_buffer_d3d = nullptr;
    // A size of 0 makes the next BuildVertexBuffer create a buffer, which also resets
    // vertex_buffer_used.
    vertex_buffer_size = 0;
    for (u32 i = 0; i < declarations_count; i++)
        declarations[i].d3d->Release();
    declarations_count = 0;
    vertex_declaration_d3d = nullptr;
    if (vertex_shader_d3d)
        vertex_shader_d3d->Release();
    vertex_shader_d3d = nullptr;
    memtrack_free(declarations);
    memtrack_free(vertex_indices);
    memtrack_free(host_vertices);
    declarations = nullptr;
    declarations_capacity = 0;
    vertex_indices = nullptr;
    vertex_indices_capacity = 0;
    host_vertices = nullptr;
    host_vertices_size = 0;
}

// A debugging aid: the files are numbered per run, in the order of the dumps.
void VertexShader::Dump(const char* dir)
{
    static u32 s_dumps;
    if (!io_push_dir(dir))
        return;
    char name[32];
    snprintf(name, sizeof(name), "vs_%06d", (int)s_dumps++);
    IoStream out;
    if (io_create(&out, name)) {
        io_write(shader_d3d, shader_d3d_size * 4, out);
        io_close(&out);
    }
    io_push_dir(nullptr);
}
