/* A user's program, built and run by the README's own-program steps: it
   prints, computes, and writes a guest file straight into a mount point's
   folder and reads it back. */
#include <out.h>
#include <string.h>
#include <sys_fs.h>

static const char NOTE[] = "written by the guest\n";

static unsigned primes_below(unsigned limit)
{
    unsigned count = 0;
    for (unsigned n = 2; n < limit; n++) {
        unsigned d = 2;
        while (d * d <= n && n % d)
            d++;
        count += d * d > n;
    }
    return count;
}

int main(void)
{
    out_printf("primes below 10000: %u\n", primes_below(10000));
    int32_t fd = -1;
    uint64_t done = 0;
    out_printf("open %d\n", cellFsOpen("/dev_hdd0/note.txt", CELL_FS_O_WRONLY | CELL_FS_O_CREAT, &fd, 0, 0));
    out_printf("write %d, %llu bytes\n", cellFsWrite(fd, NOTE, strlen(NOTE), &done), (unsigned long long)done);
    out_printf("close %d\n", cellFsClose(fd));
    char back[64] = {0};
    out_printf("open %d\n", cellFsOpen("/dev_hdd0/note.txt", CELL_FS_O_RDONLY, &fd, 0, 0));
    out_printf("read %d, %llu bytes: %s", cellFsRead(fd, back, sizeof(back) - 1, &done), (unsigned long long)done, back);
    out_printf("close %d\n", cellFsClose(fd));
    return 0;
}
