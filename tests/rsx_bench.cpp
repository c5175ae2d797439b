// The RSX walker's speed: command words per second through the command thread
// with no-operation packets, and state packets per second through their
// handlers. A stand-in device: neither kind of packet reaches Direct3D. A
// program, not a test: it prints its figures.
#include <cstdio>
#include <cstring>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "host/thread.h"
#include "memory.h"

enum : u32
{
    IMAGE_END = 0x100000,
    CONTEXT_PTR = 0x9000,
    IO_SIZE = 0x400000,
    START = 0x1000,
    BATCHES = 40,
};

static u8* host(u32 address) { return mem_get_base() + address; }

// Fills the buffer from START with packets of two words; returns put.
static u32 fill(u32 io, u32 header, u32 argument)
{
    u32 words[2] = {__builtin_bswap32(header), __builtin_bswap32(argument)};
    u32 at = START;
    for (; at + 8 <= IO_SIZE; at += 8)
        memcpy(host(io + at), words, 8);
    return at;
}

// Words per second over the batches from START to put.
static double run(Rsx* rsx, u32 put)
{
    Timer timer;
    timer.Restart();
    for (u32 b = 0; b < BATCHES; b++) {
        rsx->SetGet(START);
        rsx->WriteControlRegister(RSX_CONTROL_PUT, put);
        rsx->WaitEmpty();
    }
    return (double)(put - START) / 4 * BATCHES / (timer.ElapsedMs() / 1000);
}

int main()
{
    FILE* ini = fopen("rsx_bench.ini", "w");
    fputs("[tessim]\nfs_root = .\nelf = x\nno_rsx = 1\n", ini);
    fclose(ini);
    cfg_load("rsx_bench.ini");
    mem_init();
    mem_heap_init(IMAGE_END);
    mem_set_attr(CONTEXT_PTR, 4, MEM_ATTR_READ | MEM_ATTR_WRITE);
    u32 io = (mem_alloc(IO_SIZE + 0x100000) + 0xFFFFF) & ~0xFFFFFu;
    gcm_Init(CONTEXT_PTR, 0x10000, IO_SIZE, io);
    Rsx* rsx = rsx_Get();
    static int stand_in;
    rsx->SetDevice((IDirect3DDevice9*)&stand_in);

    double nop = run(rsx, fill(io, 1u << 18 | 0x0100, 0));
    printf("no-operation packets: %.1f million command words per second\n", nop / 1e6);
    double state = run(rsx, fill(io, 1u << 18 | 0x1D90, 0xFF336699));
    printf("state packets (SetColorClearValue): %.1f million packets per second\n", state / 2 / 1e6);

    rsx->SetDevice(nullptr);
    delete rsx;
    gcm_Shutdown();
    mem_shutdown();
    return 0;
}
