/* DMA and mailboxes: an SPU program GETs a buffer from main memory, adds 1 to
   every word, PUTs it back and sends the sum of the words it found, which the
   PPU checks against the same computation in C; then mailbox ping-pong through
   the window and the system calls in both directions. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

enum { WORDS = 1024 };
static uint32_t g_buffer[WORDS] __attribute__((aligned(128)));
static uint32_t g_original[WORDS];

int main(void)
{
    uint32_t seed = 12345, expected_sum = 0;
    for (int i = 0; i < WORDS; i++) {
        seed = seed * 1103515245u + 12345u;
        g_buffer[i] = g_original[i] = seed;
        expected_sum += seed;
    }
    out_printf("initialize = %d\n", sys_spu_initialize(6, 0));
    uint32_t id = 99, entry = 99;
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&id, 0), id);
    out_printf("load = %d\n", sys_raw_spu_load(id, "/app_home/spu/dma.elf", &entry));
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_RUN_CNTL, 1);
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_IN_MBOX, KIT_ADDR(g_buffer));
    out_printf("write_spu_mb = %d\n", sys_spu_thread_write_spu_mb(id, sizeof(g_buffer)));
    uint32_t sum = sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_OUT_MBOX);
    int words_ok = 1;
    for (int i = 0; i < WORDS; i++)
        words_ok &= g_buffer[i] == g_original[i] + 1;
    out_printf("sum matches %d, every word one more %d\n", sum == expected_sum, words_ok);

    for (uint32_t v = 1; v <= 6; v++) {
        if (v & 1)
            sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_IN_MBOX, v * 100);
        else
            sys_spu_thread_write_spu_mb(id, v * 100);
        uint32_t out = sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_OUT_MBOX), intr = 0;
        int32_t r = sys_raw_spu_read_puint_mb(id, &intr);
        out_printf("%s %u: mailbox %u, interrupt mailbox %d %u\n", v & 1 ? "window" : "syscall", v * 100, out, r,
                   intr);
    }
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_IN_MBOX, 0);
    for (int i = 0; i < 5000 && sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS) != 2; i++)
        sys_timer_usleep(1000);
    out_printf("status %u\n", sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS));
    out_printf("destroy = %d\n", sys_raw_spu_destroy(id));
    return 0;
}
