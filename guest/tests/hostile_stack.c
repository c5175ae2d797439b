/* A thread that runs out of stack must end the program with a message naming
   it, not overwrite the heap below its stack; and a file read into the code
   through the stack alias must be refused, not overwrite the code. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sys_fs.h>
#include <sysPrxForUser.h>

static int __attribute__((noinline)) recurse(int depth)
{
    volatile char frame[512];
    frame[0] = (char)depth;
    if (depth < 1000000)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

static void deep(uint64_t argument)
{
    out_printf("deep: %d\n", recurse(0));
    sys_ppu_thread_exit(argument);
}

int main(void)
{
    static const char junk[16] = "0123456789abcde";
    /* The code of recurse, through the alias that thread stacks use. */
    uint32_t code = *(const uint32_t *)(uintptr_t)KIT_FDESC(recurse);
    uint32_t first = *(volatile const uint32_t *)(uintptr_t)code;
    int32_t fd = -1;
    uint64_t count = 0, thread, status;

    cellFsOpen("/dev_hdd0/junk.bin", CELL_FS_O_WRONLY | CELL_FS_O_CREAT, &fd, 0, 0);
    cellFsWrite(fd, junk, sizeof(junk), &count);
    cellFsClose(fd);
    cellFsOpen("/dev_hdd0/junk.bin", CELL_FS_O_RDONLY, &fd, 0, 0);
    out_printf("read into the code through the alias: %08x\n",
               (uint32_t)cellFsRead(fd, (void *)(uintptr_t)(code + 0x20000000u), sizeof(junk), &count));
    cellFsClose(fd);
    out_printf("code unchanged: %d\n", *(volatile const uint32_t *)(uintptr_t)code == first);

    sys_ppu_thread_create(&thread, KIT_FDESC(deep), 0, 1000, 0x4000, SYS_PPU_THREAD_CREATE_JOINABLE, "deep");
    sys_ppu_thread_join(thread, &status);
    out_printf("joined\n");
    return 0;
}
