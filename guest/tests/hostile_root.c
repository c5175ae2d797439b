/* A guest whose file-system root is led elsewhere while it runs: by renames
   of another emulator's guest whose root holds this one's, or by the test
   itself. Its /dev_hdd0/secret.txt reads "inside\n" at the start; afterwards
   the root's path names a link to a folder outside, where the same name holds
   other text. It polls that file until its read changes, then tries to read,
   list, make and write there: all of it must fail, and nothing outside may be
   read, made or changed. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

enum { POLL_LIMIT_US = 120000000, POLL_US = 2000 };

/* 0 with the file's first bytes in text, or the error of its open or read. */
static int32_t read_secret(char *text, uint32_t size)
{
    int32_t fd = -1;
    uint64_t got = 0;
    memset(text, 0, size);
    int32_t r = cellFsOpen("/dev_hdd0/secret.txt", CELL_FS_O_RDONLY, &fd, 0, 0);
    if (r != 0)
        return r;
    r = cellFsRead(fd, text, size - 1, &got);
    cellFsClose(fd);
    return r;
}

static void report(const char *what, int32_t r, const char *text)
{
    if (r == 0 && memcmp(text, "OUTSIDE", 7) == 0)
        out_printf("%s: read the outside text\n", what);
    else
        out_printf("%s: %08x\n", what, (uint32_t)r);
}

int main(void)
{
    char text[32];
    int32_t r = read_secret(text, sizeof(text));
    out_printf("start: %08x %s", (uint32_t)r, text);
    /* The emulator logs each open as it happens, while the TTY file can only
       be read after the run: this open of nothing tells the test to go on. */
    int32_t fd;
    cellFsOpen("/dev_hdd0/polling", CELL_FS_O_RDONLY, &fd, 0, 0);

    /* While the root's path is being led elsewhere it may name nothing for a
       moment: only a refusal or other text ends the poll. */
    int64_t start = sys_time_get_system_time();
    for (;;) {
        r = read_secret(text, sizeof(text));
        if (r == LV2_EPERM || (r == 0 && strcmp(text, "inside\n") != 0))
            break;
        if (sys_time_get_system_time() - start > POLL_LIMIT_US) {
            out_printf("the root was not led elsewhere\n");
            return 0;
        }
        sys_timer_usleep(POLL_US);
    }
    report("changed", r, text);

    report("read", read_secret(text, sizeof(text)), text);
    CellFsStat stat;
    out_printf("stat: %08x\n", (uint32_t)cellFsStat("/dev_hdd0/secret.txt", &stat));
    r = cellFsOpendir("/dev_hdd0", &fd);
    out_printf("opendir: %08x\n", (uint32_t)r);
    if (r == 0)
        cellFsClosedir(fd);
    out_printf("mkdir: %08x\n", (uint32_t)cellFsMkdir("/dev_hdd0/pwn/sub", 0700));
    r = cellFsOpen("/dev_hdd0/owned.txt", CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_TRUNC, &fd, 0, 0);
    out_printf("create: %08x\n", (uint32_t)r);
    if (r == 0) {
        uint64_t written;
        cellFsWrite(fd, "owned\n", 6, &written);
        cellFsClose(fd);
    }
    r = cellFsOpen("/dev_hdd0/secret.txt", CELL_FS_O_WRONLY | CELL_FS_O_TRUNC, &fd, 0, 0);
    out_printf("cut: %08x\n", (uint32_t)r);
    if (r == 0)
        cellFsClose(fd);
    return 0;
}
