// SPU throughput: a loop of integer, shuffle and quadword load and store
// instructions run with spu_run_sync (SPU instructions per second); DMA GETs and
// PUTs of 16 B, 128 B and 16 KiB (commands per second, MB/s); and mailbox round
// trips between the calling thread and an SPU on its own thread.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include "memory.h"
#include "spu/SPU_MFC.h"
#include "spu/spu.h"
#include "spu/spu_exec.h"
#include "spu/spu_words.h"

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
    DMA_DATA = 0x20000,
    MAILBOX_ROUNDS = 20000,
};

void put_program(i32 n, const u32* words, u32 count)
{
    u8* ls = spu_get_ls(n);
    for (u32 k = 0; k < count; k++) {
        u32 be = __builtin_bswap32(words[k]);
        memcpy(ls + 4 * k, &be, 4);
    }
}

// count commands of size bytes between local store 0x10000 and DMA_DATA.
void bench_dma(i32 n, u32 cmd, u32 size, u32 count)
{
    const u32 program[] = {
        ri18(OP_ILA, 10, 0x10000), ri18(OP_ILA, 11, DMA_DATA), ri18(OP_ILA, 12, size), ri18(OP_ILA, 13, 0),
        ri18(OP_ILA, 15, cmd),
        // loop:
        rr(OP_WRCH, 10, 16, 0), rr(OP_WRCH, 13, 17, 0), rr(OP_WRCH, 11, 18, 0), rr(OP_WRCH, 12, 19, 0),
        rr(OP_WRCH, 13, 20, 0), rr(OP_WRCH, 15, 21, 0), ri10(OP_AI, 3, 3, -1), ri16(OP_BRNZ, 3, -7),
        OP_STOP,
    };
    put_program(n, program, sizeof(program) / 4);
    spu_thread_setup(n, 0, (u64)count << 32, 0, 0, 0);
    Timer timer;
    timer.Restart();
    spu_run_sync(n);
    double seconds = timer.ElapsedMs() / 1000;
    printf("DMA %s of %5u bytes: %8.0f commands per second, %7.1f MB/s\n", cmd == SPU_MFC_GET ? "GET" : "PUT", size,
           count / seconds, count * (double)size / seconds / 1e6);
}

void bench_mailbox(i32 n)
{
    // loop: rdch $3, in; wrch out, $3; br loop
    const u32 program[] = {rr(OP_RDCH, 3, SPU_CH_IN_MBOX, 0), rr(OP_WRCH, 3, SPU_CH_OUT_MBOX, 0), ri16(OP_BR, 0, -2)};
    put_program(n, program, sizeof(program) / 4);
    spu_thread_setup(n, 0, 0, 0, 0, 0);
    spu_run(n);
    const u32 window = SPU_WINDOW_BASE + (u32)n * SPU_WINDOW_SIZE + SPU_PROBLEM_OFFSET;
    Timer timer;
    timer.Restart();
    u32 errors = 0;
    for (u32 i = 0; i < MAILBOX_ROUNDS; i++) {
        spu_mmio_write32(window + 0x400C, i);
        errors += spu_mmio_read32(window + 0x4004) != i;
    }
    double seconds = timer.ElapsedMs() / 1000;
    printf("mailbox round trips: %.0f per second%s\n", MAILBOX_ROUNDS / seconds, errors ? " (with wrong values)" : "");
    spu_stop_thread(n);
}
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

    mem_init();
    mem_set_attr(DMA_DATA, 0x4000, MEM_ATTR_READ | MEM_ATTR_WRITE);
    for (u32 cmd : {(u32)SPU_MFC_GET, (u32)SPU_MFC_PUT})
        for (u32 size : {16u, 128u, 16384u})
            bench_dma(n, cmd, size, size > 1024 ? 20000 : 50000);
    bench_mailbox(n);
    spu_shutdown();
    mem_shutdown();
    return 0;
}
