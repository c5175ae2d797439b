// Small draws through the command thread: begin, one 3-vertex DrawArrays, end,
// with the setting no_rsx and on a Direct3D device; and the cost of a pixel-
// shader cache hit. A program, not a test: it prints its figures.
#include "test_util.h"
#include <windows.h>
#include <d3d9.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/pixel_shader.h"
#include "gcm/rsx.h"
#include "gcm/rsx_methods.h"
#include "gcm/texture_sampler.h"
#include "host/thread.h"
#include "memory.h"

enum : u32
{
    IMAGE_END = 0x100000,
    CONTEXT_PTR = 0x9000,
    IO_SIZE = 0x400000,
    START = 0x1000,
    BATCHES = 20,
    VERTICES = 0x1000,     // local memory: three float4 positions
    FRAGMENT = 0x2000,     // local memory: the fragment program
};

static std::vector<u32> s_words;

static void put(u32 method, std::initializer_list<u32> args)
{
    s_words.push_back((u32)args.size() << 18 | method);
    s_words.insert(s_words.end(), args.begin(), args.end());
}

static u8* local(u32 offset) { return mem_get_base() + MEM_MAIN_SIZE + offset; }

static void put_local(u32 offset, u32 v)
{
    u32 be = __builtin_bswap32(v);
    memcpy(local(offset), &be, 4);
}

// The state once, then begin/draw/end until the buffer is full; returns put and the draws.
static u32 fill(u32 io, u32* draws)
{
    s_words.clear();
    put(0x1E9C, {0, 0});                                       // load and start slot 0
    // mov o[0], v[0], the last slot.
    s_words.push_back(4u << 18 | 0x0B80);
    for (u32 w : {0x40000000u, 0x0040000Du, 0x81000000u, 0x0001E001u})
        s_words.push_back(w);
    put(0x1740, {16u << 8 | 4u << 4 | 2});                   // attribute 0: float4, stride 16
    put(0x1680, {VERTICES});
    put(0x1FF0, {1});
    put(0x0220, {1});                                          // colour target 0
    put(0x08E4, {FRAGMENT | 1});                               // fragment program in local memory
    *draws = 0;
    while ((s_words.size() + 6) * 4 + START < IO_SIZE) {
        put(0x1808, {5});
        put(0x1814, {2u << 24});
        put(0x1808, {0});
        ++*draws;
    }
    for (size_t i = 0; i < s_words.size(); i++) {
        u32 be = __builtin_bswap32(s_words[i]);
        memcpy(mem_get_base() + io + START + 4 * i, &be, 4);
    }
    return START + (u32)s_words.size() * 4;
}

// Direct3D queues draws: the time runs until the device has done them all.
static void finish(IDirect3DDevice9* device)
{
    IDirect3DQuery9* query = nullptr;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)))
        return;
    query->Issue(D3DISSUE_END);
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
        ;
    query->Release();
}

static double draws_per_second(Rsx* rsx, IDirect3DDevice9* device, u32 put_offset, u32 draws)
{
    Timer timer;
    timer.Restart();
    for (u32 b = 0; b < BATCHES; b++) {
        rsx->SetGet(START);
        rsx->WriteControlRegister(RSX_CONTROL_PUT, put_offset);
        rsx->WaitEmpty();
    }
    if (device)
        finish(device);
    return (double)draws * BATCHES / (timer.ElapsedMs() / 1000);
}

static void run(bool no_rsx)
{
    std::string ini = std::string("[tessim]\nfs_root = .\nelf = x\nno_rsx = ") + (no_rsx ? "1" : "0") + "\n";
    FILE* f = fopen("draw_bench.ini", "w");
    fputs(ini.c_str(), f);
    fclose(f);
    cfg_load("draw_bench.ini");
    mem_init();
    mem_heap_init(IMAGE_END);
    mem_set_attr(CONTEXT_PTR, 4, MEM_ATTR_READ | MEM_ATTR_WRITE);
    u32 io = (mem_alloc(IO_SIZE + 0x100000) + 0xFFFFF) & ~0xFFFFFu;
    gcm_Init(CONTEXT_PTR, 0x10000, IO_SIZE, io);
    Rsx* rsx = rsx_Get();
    for (u32 v = 0; v < 3; v++) {
        const float p[4] = {v == 1 ? 1.0f : -1.0f, v == 2 ? 1.0f : -1.0f, 0.5f, 1};
        for (u32 c = 0; c < 4; c++) {
            u32 bits;
            memcpy(&bits, &p[c], 4);
            put_local(VERTICES + 16 * v + 4 * c, bits);
        }
    }
    // mov r0, f[COL0] (execute always, last); halves swapped as the RSX reads them.
    const u32 fragment[4] = {0x01000001 | 0xFu << 9 | 1u << 13, 7u << 18 | 0x1C801, 0, 0};
    for (u32 i = 0; i < 4; i++) {
        u32 v = fragment[i];
        u8 b[4] = {(u8)(v >> 8), (u8)v, (u8)(v >> 24), (u8)(v >> 16)};
        memcpy(local(FRAGMENT + 4 * i), b, 4);
    }
    static int stand_in;
    TestDevice dev;
    if (!no_rsx) {
        dev.Create(64, 64);
        if (dev.Device)
            dev.Device->BeginScene();
    }
    IDirect3DDevice9* device = no_rsx ? (IDirect3DDevice9*)&stand_in : dev.Device;
    if (!device) {
        printf("no Direct3D device\n");
        dev.Release();
        return;
    }
    rsx->SetDevice(device);
    u32 draws = 0;
    u32 put_offset = fill(io, &draws);
    double rate = draws_per_second(rsx, no_rsx ? nullptr : device, put_offset, draws);
    printf("small draws (begin, 3 vertices, end) %s: %.0f per second\n", no_rsx ? "with no_rsx" : "on the device", rate);
    rsx->SetDevice(nullptr);
    rsx_ReleaseDeviceObjects();
    dev.Release();
    delete rsx;
    gcm_Shutdown();
    mem_shutdown();
}

static void cache_hit()
{
    TextureSampler sampler{};
    PixelShader* ps = new PixelShader(&sampler);
    ps->SetColorTarget(1);
    // Ten programs of eight instructions in the cache; the hit is on the last.
    std::vector<u8> programs[10];
    for (u32 p = 0; p < 10; p++) {
        for (u32 i = 0; i < 8; i++) {
            u32 w[4] = {0x02000000 | 0xFu << 9 | (i == 7), 7u << 18 | (p + 1) << 2 | 0, 0, 0};
            for (u32 v : w) {
                u8 b[4] = {(u8)(v >> 8), (u8)v, (u8)(v >> 24), (u8)(v >> 16)};
                programs[p].insert(programs[p].end(), b, b + 4);
            }
        }
        ps->program = programs[p].data();
        ps->program_size = (u32)programs[p].size();
        fp_ScanProgram(ps);
        ps->FindOrCompile();
    }
    const u32 runs = 200000;
    Timer timer;
    timer.Restart();
    for (u32 i = 0; i < runs; i++) {
        fp_ScanProgram(ps);
        ps->FindOrCompile();
    }
    printf("pixel-shader cache hit (scan of 8 instructions and lookup among 10): %.3f us\n",
           timer.ElapsedMs() * 1000 / runs);
    delete ps;
}

int main()
{
    rsx_InitMethodTable();
    cache_hit();
    run(true);
    run(false);
    return 0;
}
