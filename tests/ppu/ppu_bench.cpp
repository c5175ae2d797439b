// Interpreter throughput: runs an integer loop assembled by binutils on an
// interrupt PPU thread and prints guest instructions per second. The machine may
// be busy with other work, so the loop runs several times and the best run counts.
#include <cstdio>
#include <cstring>
#include "memory.h"
#include "ppu/ppu_exec.h"
#include "syscall.h"

namespace {
struct AssembledWord
{
    const char* Text;
    u32 Word;
};

const AssembledWord kLoop[] = {
#include "ppu_bench_loop.inc"
};
} // namespace

int main()
{
    enum : u32 { CODE = 0x10000, DESC = 0x8000, IMAGE_END = 0x100000 };
    mem_init();
    mem_heap_init(IMAGE_END);
    ppu_decode_init();
    ppu_exec_set_mem_base();
    ppu_decode_cache_init(IMAGE_END / 4);
    syscall_init();
    ppu_thread_init();

    u8* base = mem_get_base();
    u32 at = CODE;
    for (const AssembledWord& w : kLoop) {
        u32 be = __builtin_bswap32(w.Word);
        memcpy(base + at, &be, 4);
        at += 4;
    }
    u32 desc[2] = {__builtin_bswap32(CODE), 0};
    memcpy(base + DESC, desc, 8);
    mem_set_attr(DESC, 8, MEM_ATTR_READ);

    enum : u32 { RUNS = 8 };
    double best = 0;
    for (u32 run = 0; run < RUNS; run++) {
        PpuContext* ctx = ppu_thread_create(0, DESC, 0x10000, 0, nullptr, 0, 0, 1, "bench");
        ppu_thread_run_sync(ctx);
        double rate = ctx->instructions / ctx->seconds / 1e6;
        printf("%llu instructions in %.3f s: %.1f million instructions per second\n",
               (unsigned long long)ctx->instructions, ctx->seconds, rate);
        best = rate > best ? rate : best;
        ppu_thread_destroy(ctx);
    }
    printf("best of %u runs: %.1f million instructions per second\n", (unsigned)RUNS, best);
    ppu_decode_cache_free();
    mem_shutdown();
    return 0;
}
