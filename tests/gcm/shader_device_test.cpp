// Translated shaders on the Direct3D 9 device: drawn into a 32-bit float render
// target whose values are read back exactly.
#include <windows.h>
#include <d3d9.h>
#include <vector>
#include "gcm/fp_recompiler.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "gcm/rsx_methods.h"
#include "gcm/pixel_shader.h"
#include "gcm/rsx_programs.h"
#include "gcm/texture_sampler.h"
#include "gcm/vertex_shader.h"
#include "gcm/vp_recompiler.h"
#include "memory.h"
#include "memtrack.h"
#include "test_util.h"

// Assembles RSX programs in the tests, runs them through the vertex and fragment translators,
// draws with the results and compares the pixels with values worked out by hand. A test loads any
// vertex constants it needs, then Draw translates, uploads and renders one quad, and ReadBack
// copies the target into system memory. Vertex microcode and constants are handed over big-endian,
// as the guest stores them, which explains the byte swaps. The last test goes round Draw and sends
// its programs to the command thread as method words, sharing the fixture's device, target and
// ReadBack.
enum { TARGET_SIZE = 8 };

// One texel of D3DFMT_A32B32G32R32F as it lies in memory: four 32-bit floats, red first, 16 bytes
// in all. ReadBack casts locked rows to this type, so the order and size of the fields must stay
// as they are.
struct Pixel
{
    float r, g, b, a;
};

// Holds the device, the float target and one shader of each kind for a single test. A failed
// ASSERT leaves SetUp early while TearDown still runs, so the pointers start as null.
class ShaderDevice : public ::testing::Test
{
protected:
    TestDevice dev;
    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* target = nullptr;
    TextureSampler sampler{};
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    // Backing store for ps->program, which is a bare pointer. It has to stay unchanged from the
    // scan until the inline constants have been read out of it.
    std::vector<u8> program;

    void SetUp() override
    {
        dev.Create(TARGET_SIZE, TARGET_SIZE);
        device = dev.Device;
        ASSERT_NE(device, nullptr);
        // A float target keeps values outside 0 to 1, such as 331.5, which an 8-bit format would
        // clamp.
        ASSERT_EQ(device->CreateRenderTarget(TARGET_SIZE, TARGET_SIZE, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0,
                                             FALSE, &target, nullptr), D3D_OK);
        // Binding the target also sets the viewport to its full size, so the quad from -1 to 1
        // covers all 64 pixels.
        device->SetRenderTarget(0, target);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        vs = TRACKED_NEW VertexShader(&sampler);
        ps = TRACKED_NEW PixelShader(&sampler);
        vs->Reset();
        // The 32 is the vertex stride in bytes: both attributes are four floats of one 8-float
        // vertex, as in Draw's quad.
        vs->SetAttribFormat(0, 0, 32, 4, 2);   // position
        vs->SetAttribFormat(1, 0, 32, 4, 2);   // texture coordinate 0
        vs->BuildDeclaration();
        ps->SetColorTarget(1);
    }

    void TearDown() override
    {
        delete vs;
        delete ps;
        // The surface belongs to the device, so it goes first; it is null when SetUp stopped
        // before creating it.
        if (target)
            target->Release();
        dev.Release();
    }

    void SetConstant(u32 k, float x, float y, float z, float w)
    {
        float v[4] = {x, y, z, w};
        u32 words[4];
        for (int i = 0; i < 4; i++) {
            // The float's bits are copied rather than converted, then swapped, because
            // LoadConstants takes words in guest byte order.
            memcpy(&words[i], &v[i], 4);
            words[i] = __builtin_bswap32(words[i]);
        }
        vs->LoadConstants(k, 4, words);
    }

    // Translates both programs, uploads what they read and draws a quad over the
    // target whose second attribute is (1, 2, 3, 4) at every corner.
    void Draw(const std::vector<VpSlot>& slots, const std::vector<u8>& fragment)
    {
        for (size_t i = 0; i < slots.size(); i++)
            for (int j = 0; j < 4; j++)
                vs->ucode[i][j] = __builtin_bswap32(slots[i].d[j]);
        // Translation comes before everything below: it yields the token stream as well as the
        // constant and loop register lists that the uploads walk through.
        vp_Recompile(vs);
        program = fragment;
        ps->program = program.data();
        ps->program_size = (u32)program.size();
        // The scan has to come first, since the translator checks its own constant count against
        // what the scan found.
        fp_ScanProgram(ps);
        fp_Recompile(ps);

        IDirect3DVertexShader9* v = nullptr;
        IDirect3DPixelShader9* p = nullptr;
        IDirect3DVertexDeclaration9* decl = nullptr;
        ASSERT_EQ(device->CreateVertexShader((DWORD*)vs->shader_d3d, &v), D3D_OK);
        ASSERT_EQ(device->CreatePixelShader((DWORD*)ps->shader_d3d, &p), D3D_OK);
        ASSERT_EQ(device->CreateVertexDeclaration(vs->decl, &decl), D3D_OK);
        // The translator packs the guest's constants into fewer Direct3D registers, so each one is
        // copied from its ps3_id to its dx_id.
        for (u32 i = 0; i < vs->const_mapping_size; i++)
            device->SetVertexShaderConstantF(vs->const_mapping[i].dx_id, vs->constants[vs->const_mapping[i].ps3_id], 1);
        for (u32 i = 0; i < vs->loop_registers_num; i++) {
            // A Direct3D loop register holds the count, the start and the step of the loop
            // counter. Constants 10 to 13 of the loop test give (3 - 0) / 1 = 3 passes, hence (3,
            // 0, 1, 0).
            int loop[4] = {(int)vp_LoopCount(vs, vs->loop_registers[i].loop), 0, 1, 0};
            device->SetVertexShaderConstantI(vs->loop_registers[i].dx_id, loop, 1);
        }
        for (u32 i = 0; i < ps->const_mapping_size; i++) {
            // Such an entry is a marker and no block number, so it must not reach the
            // multiplication below. Other entries count 16-byte blocks: 3 means the constant at
            // byte 48 of the program.
            if (ps->const_mapping[i] == PIXEL_CONST_DEFINED)
                continue;
            float c[4];
            for (u32 j = 0; j < 4; j++) {
                u32 word = fp_BlockWord(program.data() + 16 * ps->const_mapping[i], j);
                memcpy(&c[j], &word, 4);
            }
            device->SetPixelShaderConstantF(i, c, 1);
        }
        device->SetVertexShader(v);
        device->SetPixelShader(p);
        device->SetVertexDeclaration(decl);
        // Strip order is bottom left, bottom right, top left, top right, so two triangles fill the
        // target. Each row holds the position and then the second attribute.
        float quad[4][8] = {
            {-1, -1, 0.5f, 1, 1, 2, 3, 4}, {1, -1, 0.5f, 1, 1, 2, 3, 4},
            {-1, 1, 0.5f, 1, 1, 2, 3, 4}, {1, 1, 0.5f, 1, 1, 2, 3, 4},
        };
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        // The device keeps a reference to whatever is bound; unbinding first lets the Release
        // calls below drop the last ones.
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetVertexDeclaration(nullptr);
        decl->Release();
        p->Release();
        v->Release();
    }

    std::vector<Pixel> ReadBack()
    {
        IDirect3DSurface9* copy = nullptr;
        std::vector<Pixel> pixels;
        EXPECT_EQ(device->CreateOffscreenPlainSurface(TARGET_SIZE, TARGET_SIZE, D3DFMT_A32B32G32R32F,
                                                      D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
        if (!copy)
            return pixels;
        // GetRenderTargetData needs a system memory surface of the target's own size and format,
        // as created above.
        EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT r;
        if (copy->LockRect(&r, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int y = 0; y < TARGET_SIZE; y++) {
                // Rows are found through the pitch, which may be larger than the 8 * 16 = 128
                // bytes of texels copied from each.
                const Pixel* row = (const Pixel*)((const u8*)r.pBits + y * r.Pitch);
                pixels.insert(pixels.end(), row, row + TARGET_SIZE);
            }
            copy->UnlockRect();
        }
        copy->Release();
        return pixels;
    }
};

// Prefixes a program with the move of attribute 0 to output 0, the position. The end mark goes on
// whichever slot comes last, which is the move itself when rest is empty.
static std::vector<VpSlot> position_and(std::vector<VpSlot> rest)
{
    std::vector<VpSlot> p = {VpSlot().vec(1).out(0).mask("xyzw").src(0, vp_in()).input(0)};
    p.insert(p.end(), rest.begin(), rest.end());
    p.back().last();
    return p;
}

// Encodes a fragment program with its inline constants. The list must hold one constant for each
// instruction that reads one, in program order, because nothing checks for running past its end.
static std::vector<u8> fragment(std::initializer_list<FpInst> insts, std::initializer_list<std::vector<float>> constants = {})
{
    std::vector<u8> out;
    auto c = constants.begin();
    for (const FpInst& in : insts) {
        fp_put(out, in);
        bool constant = false;
        // The low two bits of a source word give its type, and 2 is a constant. Only the sources
        // the opcode really has are looked at, so unused words cannot add a block.
        for (u32 i = 0; i < fp_SourceCount(in.w[0] >> 24 & 63); i++)
            constant |= (in.w[1 + i] & 3) == 2;
        if (constant) {
            fp_put_constant(out, (*c)[0], (*c)[1], (*c)[2], (*c)[3]);
            ++c;
        }
    }
    return out;
}

// The vertex program sums an array of constants in a counted loop through the
// address register; the fragment program scales, compares and writes under a
// condition per component.
TEST_F(ShaderDevice, LoopConstantsAndConditionsGiveExactValues)
{
    // The loop reads its control values from one component each: initial 0 from 10.x, stride 4
    // from 11.y, step 1 from 12.z and limit 3 from 13.w.
    SetConstant(10, 0, 0, 0, 0);
    SetConstant(11, 0, 4, 0, 0);
    SetConstant(12, 0, 0, 1, 0);
    SetConstant(13, 0, 0, 0, 3);
    SetConstant(14, 0, 0, 0, 0);
    SetConstant(20, 1, 2, 3, 4);
    SetConstant(24, 10, 20, 30, 40);
    SetConstant(28, 100, 200, 300, 400);
    // One element beyond the array's three. A fourth pass would add it and turn the sum 111 into
    // 1111.
    SetConstant(32, 1000, 1000, 1000, 1000);
    std::vector<VpSlot> slots(1, VpSlot().vec(1).out(0).mask("xyzw").src(0, vp_in()).input(0));
    // Copies of one move fill slots 1 to 7, so that the multiply lands on slot 10, the branch
    // target below. The translator refuses a loop that starts earlier.
    slots.resize(8, VpSlot().vec(1).dst(1).mask("xyzw").src(0, vp_in()).input(1));
    slots.push_back(VpSlot().vec(1).dst(7).mask("xyzw").src(0, vp_const()).constant(14));
    slots.push_back(VpSlot().vec(1).dst(5).mask("x").src(0, vp_const("x")).constant(10));
    slots.push_back(VpSlot().vec(2).dst(6).mask("xyzw").src(0, vp_temp(5, "x")).src(1, vp_const("y")).constant(11));
    slots.push_back(VpSlot().vec(13).dst(0).mask("x").src(0, vp_temp(6, "x")));
    // The address is the counter times 4, so the passes read constants 20, 24 and 28: 1 + 10 + 100
    // = 111 in x.
    slots.push_back(VpSlot().vec(3).dst(7).mask("xyzw").src(0, vp_temp(7)).src(2, vp_const()).constant(20).relative());
    slots.push_back(VpSlot().vec(3).dst(5).mask("x").src(0, vp_temp(5)).src(2, vp_const("z")).constant(12));
    slots.push_back(VpSlot().vec(11).dst(63).mask("x").src(0, vp_temp(5, "x")).src(1, vp_const("w")).constant(13));
    slots.push_back(VpSlot().branch(1, "x", 10));
    // Multiplies the sum by r1.x = 1 and subtracts r1.y = 2. Output 7 arrives in the fragment
    // program as input 4.
    slots.push_back(VpSlot().vec(4).out(7).mask("xyzw").src(0, vp_temp(7)).src(1, vp_temp(1, "x")).src(2, vp_temp(1, "y", true)).last());

    std::vector<u8> f = fragment(
        {FpInst(2).dst(0).src(0, fp_in()).input(4).src(1, fp_const()),
         FpInst(3).dst(1).src(0, fp_temp(0)).src(1, fp_const()).set_cc(),
         FpInst(1).dst(0).src(0, fp_const("xxxx")).cond(1, "xyzw"),
         FpInst(10).dst(2).src(0, fp_temp(1)).src(1, fp_const()),
         FpInst(3).dst(0).src(0, fp_temp(0)).src(1, fp_temp(2)).scale(5).last()},
        {{0.5f, 0.25f, 2, 1}, {-54.5f, 0.5f, -664, -442}, {7, 7, 7, 7}, {1, 100, 1, -1}});
    Draw(slots, f);
    // Vertex: (111, 222, 333, 444) * 1 - 2 = (109, 220, 331, 442).
    // Fragment: r0 = (54.5, 55, 662, 442); r1 = (0, 55.5, -2, 0) sets the condition;
    // r0.y = 7 where r1 > 0: (54.5, 7, 662, 442); r2 = r1 < (1, 100, 1, -1) = (1, 1, 1, 0);
    // (r0 + r2) / 2.
    std::vector<Pixel> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), (size_t)TARGET_SIZE * TARGET_SIZE);
    // The two opposite corners and a pixel inside, column 3 of row 2. Exact comparison works
    // because each expected value is a multiple of 0.25 that a float holds exactly.
    for (int i : {0, 19, 63}) {
        EXPECT_EQ(pixels[i].r, 27.75f) << i;
        EXPECT_EQ(pixels[i].g, 4.0f) << i;
        EXPECT_EQ(pixels[i].b, 331.5f) << i;
        EXPECT_EQ(pixels[i].a, 221.0f) << i;
    }
}

// The RSX's pixel position lies on pixel centres, counted from the top left.
TEST_F(ShaderDevice, PixelPositionIsThePixelCentre)
{
    Draw(position_and({}), fragment({FpInst(1).dst(0).src(0, fp_in()).input(0).last()}));
    std::vector<Pixel> pixels = ReadBack();
    ASSERT_EQ(pixels.size(), (size_t)TARGET_SIZE * TARGET_SIZE);
    for (int y = 0; y < TARGET_SIZE; y++) {
        for (int x = 0; x < TARGET_SIZE; x++) {
            // Row 0 is the top row, so the first pixel must read (0.5, 0.5) and the last (7.5,
            // 7.5).
            const Pixel& p = pixels[y * TARGET_SIZE + x];
            EXPECT_EQ(p.r, x + 0.5f) << x << "," << y;
            EXPECT_EQ(p.g, y + 0.5f) << x << "," << y;
            EXPECT_EQ(p.b, 0.0f);
            EXPECT_EQ(p.a, 0.0f);
        }
    }
}

// A whole draw through the command thread and the method handlers: an indexed
// triangle strip with a restart over the target, coloured by the fragment
// program's inline constant.
TEST_F(ShaderDevice, IndexedStripWithRestartThroughTheMethods)
{
    enum : u32 { CONTEXT = 0x9000, IO_SIZE = 0x100000, START = 0x1000, VERTICES = 0x1000, INDICES = 0x2000, FRAGMENT = 0x3000 };
    mem_init();
    mem_heap_init(0x100000);
    mem_set_attr(CONTEXT, 4, MEM_ATTR_READ | MEM_ATTR_WRITE);
    // The IO area must start on a 1 MB boundary. The extra megabyte leaves room for rounding up:
    // 0x234000 would become 0x300000 with the whole area still inside the allocation.
    u32 io = (mem_alloc(IO_SIZE + 0x100000) + 0xFFFFF) & ~0xFFFFFu;
    ASSERT_EQ(gcm_Init(CONTEXT, 0x10000, IO_SIZE, io), 0u);
    u8* local = mem_get_base() + MEM_MAIN_SIZE;
    auto be32 = [](u8* at, u32 v) { v = __builtin_bswap32(v); memcpy(at, &v, 4); };
    const float corners[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (u32 v = 0; v < 4; v++) {
        const float p[4] = {corners[v][0], corners[v][1], 0.5f, 1};
        for (u32 c = 0; c < 4; c++) {
            u32 bits;
            memcpy(&bits, &p[c], 4);
            be32(local + VERTICES + 16 * v + 4 * c, bits);
        }
    }
    // The first four indices cover the target. After the restart, 0 and 1 begin a new strip too
    // short for a triangle; without a restart, 0xFFFF would be fetched as a vertex.
    const u16 indices[7] = {0, 1, 2, 3, 0xFFFF, 0, 1};
    for (u32 i = 0; i < 7; i++) {
        local[INDICES + 2 * i] = (u8)(indices[i] >> 8);
        local[INDICES + 2 * i + 1] = (u8)indices[i];
    }
    std::vector<u8> f = fragment({FpInst(1).dst(0).src(0, fp_const()).last()}, {{0.25f, 0.5f, 0.75f, 1}});
    memcpy(local + FRAGMENT, f.data(), f.size());

    std::vector<u32> words;
    auto put = [&](u32 method, std::initializer_list<u32> args) {
        // A method header holds the argument count from bit 18 up and the method offset below it.
        words.push_back((u32)args.size() << 18 | method);
        words.insert(words.end(), args.begin(), args.end());
    };
    VpSlot mov = VpSlot().vec(1).out(0).mask("xyzw").src(0, vp_in()).input(0).last();
    put(0x1E9C, {0, 0});
    put(0x0B80, {__builtin_bswap32(0), 0, 0, 0});
    // Replaces the four zero arguments just queued with the instruction's words. They stay in host
    // order here, since the whole stream is swapped on its way into IO memory.
    for (u32 j = 0; j < 4; j++)
        words[words.size() - 4 + j] = mov.d[j];
    put(0x1740, {16u << 8 | 4u << 4 | 2});
    put(0x1680, {VERTICES});
    put(0x1FF0, {1});
    put(0x0220, {1});
    put(0x08E4, {FRAGMENT | 1});
    put(0x181C, {INDICES, 1u << 4 | 0});
    put(0x1DAC, {1});
    put(0x1DB0, {0xFFFF});
    put(0x1808, {6});
    put(0x1824, {6u << 24});
    put(0x1808, {0});
    for (size_t i = 0; i < words.size(); i++)
        be32(mem_get_base() + io + START + 4 * i, words[i]);

    Rsx* rsx = rsx_Get();
    ASSERT_NE(rsx, nullptr);
    // Clears to zero so that a pixel the strip misses cannot pass for the expected colour.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
    device->BeginScene();
    rsx->SetDevice(device);
    rsx->SetGet(START);
    // Moving PUT past GET is what hands over the commands, so the device and GET are set
    // beforehand.
    rsx->WriteControlRegister(RSX_CONTROL_PUT, START + 4 * (u32)words.size());
    // The command thread draws on this device, so it has to finish before the scene ends and the
    // device is taken away.
    rsx->WaitEmpty();
    rsx->SetDevice(nullptr);
    device->EndScene();
    EXPECT_EQ(g_vertex_shader.vertex_count, 0u) << "the draw ended";
    std::vector<Pixel> pixels = ReadBack();
    rsx_ReleaseDeviceObjects();
    delete rsx;
    gcm_Shutdown();
    // Checked only after the cleanup: a failed ASSERT returns at once and would leave the Rsx and
    // its memory behind.
    ASSERT_EQ(pixels.size(), (size_t)TARGET_SIZE * TARGET_SIZE);
    for (size_t i = 0; i < pixels.size(); i++) {
        EXPECT_EQ(pixels[i].r, 0.25f) << i;
        EXPECT_EQ(pixels[i].g, 0.5f) << i;
        EXPECT_EQ(pixels[i].b, 0.75f) << i;
        EXPECT_EQ(pixels[i].a, 1.0f) << i;
    }
}
