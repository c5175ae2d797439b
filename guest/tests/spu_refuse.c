/* Refusals: runs one case of spu/refuse.elf, named by the number in
   /app_home/case.txt, which the system must end with a fatal error. Cases from
   100 on are raw-SPU proxy commands that the PPU issues through the window.
   Reaching the end means the refusal did not come. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

static uint8_t g_buffer[256] __attribute__((aligned(128)));

static int read_case(void)
{
    char text[16] = {0};
    int32_t fd = -1;
    uint64_t read = 0;
    int32_t r = cellFsOpen("/app_home/case.txt", CELL_FS_O_RDONLY, &fd, 0, 0);
    if (r != 0) {
        out_printf("open = %x\n", r);
        return -1;
    }
    cellFsRead(fd, text, sizeof(text) - 1, &read);
    cellFsClose(fd);
    int number = 0;
    for (const char *c = text; *c >= '0' && *c <= '9'; c++)
        number = number * 10 + (*c - '0');
    return number;
}

static void mmio(uint32_t id, uint32_t reg, uint32_t value)
{
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + reg, value);
}

int main(void)
{
    int number = read_case();
    out_printf("case %d\n", number);
    sys_spu_initialize(6, 0);
    uint32_t id = 99, entry = 0;
    sys_raw_spu_create(&id, 0);
    if (number >= 100) {
        /* The proxy latch: local-store address, high and low effective address,
           size and tag, then the command. */
        mmio(id, 0x3004, number == 101 ? 0x3FFF0 : 0x3000);
        mmio(id, 0x3008, 0);
        mmio(id, 0x300C, number == 100 ? 0x0FFFFFF0 : KIT_ADDR(g_buffer));
        mmio(id, 0x3010, 32 << 16 | 0x1F);
        mmio(id, 0x3014, number == 100 ? 0x40 : 0x20);
    } else {
        sys_raw_spu_load(id, "/app_home/spu/refuse.elf", &entry);
        mmio(id, SYS_RAW_SPU_RUN_CNTL, 1);
        mmio(id, SYS_RAW_SPU_IN_MBOX, (uint32_t)number);
        mmio(id, SYS_RAW_SPU_IN_MBOX, KIT_ADDR(g_buffer));
        for (int i = 0; i < 5000 && sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS) != 2; i++)
            sys_timer_usleep(1000);
    }
    out_printf("not refused\n");
    return 0;
}
