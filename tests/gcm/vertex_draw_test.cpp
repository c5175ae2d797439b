// Vertex state and the host vertices of a draw, without a device: arrays in RSX
// local memory, indices with restarts, inline arrays; and the pixel-shader cache.
#include <cstring>
#include <functional>
#include <vector>
#include "gcm/fp_recompiler.h"
#include "gcm/gcm.h"
#include "gcm/pixel_shader.h"
#include "gcm/rsx_programs.h"
#include "gcm/texture_sampler.h"
#include "gcm/vertex_shader.h"
#include "memory.h"
#include "memtrack.h"
#include "test_util.h"

// Drives a vertex shader object's attribute state and draws in plain memory and compares the host
// vertices word by word. The helpers store big-endian values in local memory, which lies behind
// main memory, as a guest would. A test sets attribute formats and offsets, builds the
// declaration, which fixes the vertex size, adds draws or inline words, then builds the vertex
// buffer and reads it back through the fixture. Ending a draw empties the list for the next one.
// Refused state is checked by its fatal message, and the last test exercises the pixel shader
// cache on its own.
static u8* local(u32 offset)
{
    return mem_get_base() + MEM_MAIN_SIZE + offset;
}

// The swap puts the high byte first on a little-endian host: 0x11223344 is stored as 11 22 33 44.
// memcpy lets the offset be unaligned.
static void put_be32(u32 offset, u32 v)
{
    u32 be = __builtin_bswap32(v);
    memcpy(local(offset), &be, 4);
}

static void put_be16(u32 offset, u16 v)
{
    u8 b[2] = {(u8)(v >> 8), (u8)v};
    memcpy(local(offset), b, 2);
}

// Gives the bit pattern so that vertices are compared bit for bit; float equality would accept -0
// for 0.
static u32 float_bits(float f)
{
    u32 u;
    memcpy(&u, &f, 4);
    return u;
}

class VertexDrawTest : public ::testing::Test
{
protected:
    TextureSampler sampler{};
    VertexShader* vs = nullptr;

    void SetUp() override
    {
        // Must come first: the helpers write straight into the memory set up here.
        mem_init();
        vs = TRACKED_NEW VertexShader(&sampler);
        vs->Reset();
    }
    void TearDown() override { delete vs; }

    // Host vertex v, word w.
    u32 Word(u32 v, u32 w)
    {
        u32 x;
        // vertex_size counts bytes, so word 1 of vertex 2 in a 16-byte vertex lies at 2 * 16 + 4 =
        // 36. The result has meaning once BuildVertexBuffer has run.
        memcpy(&x, vs->host_vertices + v * vs->vertex_size + 4 * w, 4);
        return x;
    }

    // A float2 attribute 0 whose element i is (i, 0), at local offset 0x1000.
    void OneFloatArray(u32 elements)
    {
        // The arguments are attribute, frequency, stride in bytes, component count and type; type
        // 2 is float here.
        vs->SetAttribFormat(0, 0, 8, 2, 2);
        vs->SetAttribOffset(0, 0, 0x1000);
        // Stores the x of each element and leaves y as memory has it, so tests built on this array
        // compare word 0.
        for (u32 i = 0; i < elements; i++)
            put_be32(0x1000 + 8 * i, float_bits((float)i));
    }
};

TEST_F(VertexDrawTest, DeclarationFromTheEnabledAttributes)
{
    vs->SetAttribFormat(0, 0, 16, 4, 2);
    vs->SetAttribFormat(1, 0, 12, 3, 2);
    vs->SetAttribFormat(2, 0, 4, 4, 4);
    vs->SetAttribFormat(3, 0, 8, 2, 2);
    vs->SetAttribFormat(4, 0, 4, 2, 5);
    vs->SetInputMask(0x1F);
    vs->BuildDeclaration();
    // Offsets are the running sum of the host sizes 16, 12, 4, 8 and 4, which ends at 44. Usage
    // follows from the format: the float4 becomes the position, the float3 the normal, the four
    // bytes the colour, and the other two take texcoord 0 and 1 in attribute order.
    struct Element { WORD offset; BYTE type, usage, index; } expected[] = {
        {0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0}, {16, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
        {28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0}, {32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
        {40, D3DDECLTYPE_SHORT2, D3DDECLUSAGE_TEXCOORD, 1},
    };
    for (u32 i = 0; i < 5; i++) {
        EXPECT_EQ(vs->decl[i].Offset, expected[i].offset) << i;
        EXPECT_EQ(vs->decl[i].Type, expected[i].type) << i;
        EXPECT_EQ(vs->decl[i].Usage, expected[i].usage) << i;
        EXPECT_EQ(vs->decl[i].UsageIndex, expected[i].index) << i;
    }
    // Stream 0xFF is Direct3D's end marker, so exactly five elements were declared.
    EXPECT_EQ(vs->decl[5].Stream, 0xFF);
    EXPECT_EQ(vs->vertex_size, 44u);

    // A constant attribute carries its four floats, whatever its array type.
    vs->SetInputMask(0x21);
    // Mask 0x21 leaves attributes 0 and 5. A component count of 0 turns the array fetch off, which
    // has to happen before the constant is set. The vertex is then two float4, 32 bytes.
    vs->SetAttribFormat(5, 0, 0, 0, 4);
    vs->SetAttribConstant(5, 1, 2, 3, 4);
    vs->BuildDeclaration();
    EXPECT_EQ(vs->decl[1].Type, D3DDECLTYPE_FLOAT4);
    EXPECT_EQ(vs->vertex_size, 32u);
}

TEST_F(VertexDrawTest, ProgramAndConstantLoadsStayInTheirArrays)
{
    u32 words[12] = {};
    vs->SetLoadStart(0, 0);
    // A slot is four words, so 8 and then 4 words advance the load position from 0 to 3.
    vs->LoadProgram(8, words);
    vs->LoadProgram(4, words);
    EXPECT_EQ(vs->load_slot, 3u);
    vs->SetLoadStart(510, 0);
    // Twelve words need slots 510, 511 and 512, one more than there is. Likewise, eight words at
    // constant 467 would also fill 468, while four words fit the last constant exactly.
    EXPECT_FATAL(vs->LoadProgram(12, words), "transform program of 12 words at slot 510 passes slot 511\n");
    EXPECT_FATAL(vs->LoadConstants(467, 8, words), "transform constants of 8 words at constant 467 pass constant 467\n");
    vs->LoadConstants(467, 4, words);
    vs->SetAttribFormat(0, 0, 4, 1, 2);
    EXPECT_FATAL(vs->SetAttribConstant(0, 1, 2, 3, 4), "!attr\\[index\\].fetch_disabled");
}

TEST_F(VertexDrawTest, ArraysOfEveryTypeAreSwappedToHostOrder)
{
    vs->SetAttribFormat(0, 0, 16, 2, 2);   // float2 in a stride of 16
    vs->SetAttribOffset(0, 0, 0x2000);
    vs->SetAttribFormat(1, 0, 16, 4, 4);   // unsigned bytes, after the floats
    vs->SetAttribOffset(1, 0, 0x2008);
    vs->SetAttribFormat(2, 0, 16, 2, 5);   // two signed 16-bit values
    vs->SetAttribOffset(2, 0, 0x200C);
    for (u32 i = 0; i < 6; i++) {
        put_be32(0x2000 + 16 * i, float_bits((float)i));
        put_be32(0x2004 + 16 * i, float_bits(-(float)i));
        // The bytes are swapped as one 32-bit word, whereas the two 16-bit values below are
        // swapped each on its own and keep their order.
        put_be32(0x2008 + 16 * i, 0x11223300 + i);
        put_be16(0x200C + 16 * i, (u16)(0x100 + i));
        put_be16(0x200E + 16 * i, (u16)-i);
    }
    vs->BuildDeclaration();
    // The draws cover elements 1 and 2, then 4 and 5. The gap at 3 shows that the host buffer is
    // packed by draw and not copied as one range.
    vs->AddDraw(1, 2);
    vs->AddDraw(4, 2);
    vs->CountRestartIndices(5);
    vs->BuildVertexBuffer();
    ASSERT_EQ(vs->vertex_count, 4u);
    const u32 elements[4] = {1, 2, 4, 5};
    for (u32 v = 0; v < 4; v++) {
        u32 e = elements[v];
        EXPECT_EQ(Word(v, 0), float_bits((float)e)) << v;
        EXPECT_EQ(Word(v, 1), float_bits(-(float)e)) << v;
        EXPECT_EQ(Word(v, 2), 0x11223300 + e) << v;
        // The first 16-bit value is the low half on the host. For element 1 the word is 0x0101 |
        // 0xFFFF << 16 = 0xFFFF0101.
        EXPECT_EQ(Word(v, 3), (u32)(u16)(0x100 + e) | (u32)(u16)-e << 16) << v;
    }
}

TEST_F(VertexDrawTest, IndexedDrawsExpandRestarts)
{
    OneFloatArray(8);
    vs->BuildDeclaration();
    const u32 R = 0xFFFF;
    // Between two runs of a strip, the last vertex before the restart and the first one after it
    // are doubled: 2, R, 3 becomes 2, 2, 3, 3, so 7 indices give 8 vertices. Adjacent restarts
    // make a single join, and a leading restart makes none because nothing precedes it.
    struct Case { std::vector<u32> indices; u8 restart; i32 mode; std::vector<u32> vertices; } cases[] = {
        {{0, 1, 2, R, 3, 4, 5}, 1, 6, {0, 1, 2, 2, 3, 3, 4, 5}},
        {{0, 1, R, R, 2, 3}, 1, 6, {0, 1, 1, 2, 2, 3}},
        {{R, 0, 1, 2}, 1, 4, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        for (u32 i = 0; i < c.indices.size(); i++)
            put_be16(0x8000 + 2 * i, (u16)c.indices[i]);
        // Index type 1 means 16-bit indices; type 0 means 32-bit ones.
        vs->SetIndexArray(0x8000, 0, 1);
        vs->restart_index = R;
        vs->restart_index_enabled = c.restart;
        vs->indexed = 1;
        vs->AddDraw(0, (u32)c.indices.size());
        vs->CountRestartIndices(c.mode);
        vs->BuildVertexBuffer();
        ASSERT_EQ(vs->vertex_count, c.vertices.size());
        for (u32 v = 0; v < c.vertices.size(); v++)
            EXPECT_EQ(Word(v, 0), float_bits((float)c.vertices[v])) << v;
        // Without this the next case would add its draw to the list of this one and its vertex
        // count would be too high.
        vs->EndDraw();
    }
    // Restart only with strips.
    vs->indexed = 1;
    vs->restart_index_enabled = 1;
    vs->AddDraw(0, 3);
    EXPECT_FATAL(vs->CountRestartIndices(5), "unknown draw_mode 5\n");
}

TEST_F(VertexDrawTest, InlineArraysAndDrawListLimits)
{
    // No declaration has been built, so there is no vertex size to divide the words by.
    EXPECT_FATAL(vs->AddInline(nullptr, 0), "inline array without vertex attributes\n");
    vs->SetAttribFormat(0, 0, 8, 2, 2);
    vs->BuildDeclaration();
    u32 words[6];
    for (u32 i = 0; i < 6; i++)
        words[i] = __builtin_bswap32(float_bits((float)(i + 10)));
    vs->inline_array = 1;
    // Six words at two words a vertex give 3 vertices, and the count is known before the buffer is
    // built.
    vs->AddInline(words, 6);
    EXPECT_EQ(vs->vertex_count, 3u);
    vs->BuildVertexBuffer();
    for (u32 v = 0; v < 3; v++) {
        EXPECT_EQ(Word(v, 0), float_bits((float)(10 + 2 * v)));
        EXPECT_EQ(Word(v, 1), float_bits((float)(11 + 2 * v)));
    }
    vs->EndDraw();
    vs->inline_array = 0;
    // Fills the list to its last entry; equal draws are not merged, so the next one is refused.
    for (u32 i = 0; i < VERTEX_MAX_DRAW_CALLS; i++)
        vs->AddDraw(0, 1);
    EXPECT_FATAL(vs->AddDraw(0, 1), "draw_info_size >= VERTEX_MAX_DRAW_CALLS\n");
}

TEST_F(VertexDrawTest, ArraysPastLocalMemoryAreRefused)
{
    vs->SetAttribFormat(0, 0, 16, 4, 2);
    // Four elements of 16 bytes end exactly at the end of local memory, which is still accepted.
    vs->SetAttribOffset(0, 0, GCM_LOCAL_SIZE - 64);
    vs->BuildDeclaration();
    vs->AddDraw(0, 4);
    vs->BuildVertexBuffer();
    vs->EndDraw();
    vs->AddDraw(0xFFFFFF, 1);
    EXPECT_FATAL(vs->BuildVertexBuffer(), "vertex array");
}

TEST_F(VertexDrawTest, InlineAttributeOutsideTheWordsGivenIsRefused)
{
    vs->SetAttribFormat(0, 0, 16, 2, 2);
    vs->SetAttribFormat(1, 0, 16, 2, 2);
    // The four words hold one 16-byte vertex, so an attribute at byte 64 starts well past them.
    vs->SetAttribOffset(1, 0, 64);
    vs->BuildDeclaration();
    u32 words[4] = {};
    vs->inline_array = 1;
    vs->AddInline(words, 4);
    EXPECT_FATAL(vs->BuildVertexBuffer(), "inline array attribute 1 reads past the 4 words given\n");
}

// Vertex state that the declaration and the vertex buffer refuse.
TEST_F(VertexDrawTest, RefusedVertexStateEndsWithItsMessage)
{
    struct Case { const char* message; std::function<void(VertexShader*)> run; } cases[] = {
        {"frequency is not supported\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 2, 16, 4, 2);
             s->BuildDeclaration();
         }},
        {"position and normal already found\n", [](VertexShader* s) {
             // The first float3 is taken as the position and the second as the normal, which
             // leaves no role for the third.
             for (u8 i = 0; i < 3; i++)
                 s->SetAttribFormat(i, 0, 12, 3, 2);
             s->BuildDeclaration();
         }},
        {"error: unknown type and size: 4, 3\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 0, 4, 3, 4);
             s->BuildDeclaration();
         }},
        {"inline_buffer_count \\+ count >= VERTEX_INLINE_BUFFER_SIZE\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 0, 16, 4, 2);
             s->BuildDeclaration();
             // Reaching the buffer size is already refused, and this happens before the words are
             // read, hence the null pointer.
             s->AddInline(nullptr, VERTEX_INLINE_BUFFER_SIZE);
         }},
        {"invalid index_array_type 2\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 0, 16, 4, 2);
             s->BuildDeclaration();
             s->SetIndexArray(0x8000, 0, 2);
             s->indexed = 1;
             s->AddDraw(0, 3);
             s->CountRestartIndices(5);
         }},
        {"index array offset 1000003f0 is not mapped\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 0, 16, 4, 2);
             s->BuildDeclaration();
             // The sum is kept in 64 bits: 0xFFFFFFF0 + 0x100 * 4 = 0x1000003F0. In 32 bits it
             // would wrap to 0x3F0 and look like a low offset.
             s->SetIndexArray(0xFFFFFFF0, 0, 0);
             s->indexed = 1;
             s->AddDraw(0x100, 1);
             s->CountRestartIndices(5);
         }},
        {"ai_stride % 4\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 0, 10, 2, 2);
             s->BuildDeclaration();
             s->AddDraw(0, 2);
             s->BuildVertexBuffer();
         }},
        {"vertex buffer of 68719476720 bytes\n", [](VertexShader* s) {
             s->SetAttribFormat(0, 0, 16, 4, 2);
             s->BuildDeclaration();
             // 0xFFFFFFFF vertices of 16 bytes make 68719476720 bytes; the message shows that the
             // product does not wrap at 32 bits.
             s->AddDraw(0, 0xFFFFFFFF);
             s->BuildVertexBuffer();
         }},
    };
    // Each refusal runs in a process of its own: the cases do not meet.
    for (const Case& c : cases)
        EXPECT_FATAL(c.run(vs), c.message) << c.message;
}

// Three programs: the cache grows to 2, then 4, and stays at 4; a known key is a hit.
TEST(PixelShaderCache, GrowsByTheRuleAndFindsKnownKeys)
{
    TextureSampler sampler{};
    PixelShader* ps = TRACKED_NEW PixelShader(&sampler);
    ps->SetColorTarget(1);
    std::vector<std::vector<u8>> programs(3);
    const u32 capacities[3] = {2, 4, 4};
    for (u32 i = 0; i < 3; i++) {
        // The programs differ in the input they read, which is enough to give each its own key and
        // a new cache entry.
        fp_put(programs[i], FpInst(1).dst(0).src(0, fp_in()).input(4 + i).last());
        ps->program = programs[i].data();
        ps->program_size = (u32)programs[i].size();
        fp_ScanProgram(ps);
        PixelShaderRecord* r = ps->FindOrCompile();
        EXPECT_EQ(r->key, ps->key);
        EXPECT_EQ(ps->cache_count, i + 1);
        EXPECT_EQ(ps->cache_capacity, capacities[i]);
    }
    ps->program = programs[1].data();
    fp_ScanProgram(ps);
    // Cleared so that a translation would show: a hit returns the stored record and leaves the
    // size at 0.
    ps->shader_d3d_size = 0;
    EXPECT_EQ(ps->FindOrCompile(), &ps->cache[1]);
    EXPECT_EQ(ps->shader_d3d_size, 0u) << "a hit translates nothing";
    EXPECT_EQ(ps->cache_count, 3u);
    delete ps;
}
