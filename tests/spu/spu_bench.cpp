// SPU interpreter throughput: a loop of integer, shuffle and quadword load and
// store instructions run with spu_run_sync; prints SPU instructions per second.
#include <cstdio>
#include <cstring>
#include "spu/spu.h"
#include "spu/spu_exec.h"

namespace {
struct AssembledWord
{
    const char* Text;
    u32 Word;
    const char* Mnemonic;
    int T, A, B, Imm;
};

const AssembledWord kLoop[] = {
#include "spu_bench_loop.inc"
};

enum : u32
{
    ITERATIONS = 20000000,
    SETUP = 2,     // the instructions before the loop
    LOOP_BODY = 11,
};
} // namespace

int main()
{
    spu_exec_init();
    spu_initialize(SPU_COUNT, 0);
    i32 n = (i32)spu_alloc(1);
    u8* ls = spu_get_ls(n);
    u32 at = 0;
    for (const AssembledWord& w : kLoop) {
        u32 be = __builtin_bswap32(w.Word);
        memcpy(ls + at, &be, 4);
        at += 4;
    }
    spu_thread_setup(n, 0, (u64)ITERATIONS << 32, 0, 0, 0);
    Timer timer;
    timer.Restart();
    spu_run_sync(n);
    double seconds = timer.ElapsedMs() / 1000;
    double instructions = SETUP + (double)ITERATIONS * LOOP_BODY + 1;
    printf("%.0f SPU instructions in %.3f s: %.1f million instructions per second\n", instructions, seconds,
           instructions / seconds / 1e6);
    spu_shutdown();
    return 0;
}
