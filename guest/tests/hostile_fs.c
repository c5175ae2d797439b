/* Links shipped inside the file-system root that lead out of it: every call
   through one is refused, and nothing outside the root is read, made, cut,
   moved or removed. The test plants the links before the run:
     /dev_hdd0/link_out  a directory link to a directory outside the root
                         holding canary.txt and an empty sub/
     /dev_hdd0/flink     a file link to that canary.txt
     /dev_hdd0/zero      a link to a device
     /dev_hdd0/dangle    a link to a file outside that does not exist yet
   and checks the outside directory afterwards. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sys_fs.h>

static int32_t open_close(const char *path, int32_t flags)
{
    int32_t fd = -1;
    int32_t r = cellFsOpen(path, flags, &fd, 0, 0);
    if (r == 0)
        cellFsClose(fd);
    return r;
}

static int32_t read_first(const char *path)
{
    int32_t fd = -1;
    char buffer[16];
    uint64_t read = 0;
    int32_t r = cellFsOpen(path, CELL_FS_O_RDONLY, &fd, 0, 0);
    if (r == 0) {
        r = cellFsRead(fd, buffer, sizeof(buffer), &read);
        cellFsClose(fd);
    }
    return r;
}

static int32_t open_dir(const char *path)
{
    int32_t fd = -1;
    int32_t r = cellFsOpendir(path, &fd);
    if (r == 0)
        cellFsClosedir(fd);
    return r;
}

static int32_t stat_path(const char *path)
{
    CellFsStat st;
    return cellFsStat(path, &st);
}

static int32_t spu_image(const char *path)
{
    sys_spu_image_t image;
    return sys_spu_image_open(&image, path);
}

int main(void)
{
    struct {
        const char *what;
        int32_t result;
    } cases[] = {
        {"read through a directory link", read_first("/dev_hdd0/link_out/canary.txt")},
        {"read through a file link", read_first("/dev_hdd0/flink")},
        {"read a device link", read_first("/dev_hdd0/zero")},
        {"create through a directory link",
         open_close("/dev_hdd0/link_out/made.txt", CELL_FS_O_WRONLY | CELL_FS_O_CREAT)},
        {"create through a dangling link", open_close("/dev_hdd0/dangle", CELL_FS_O_WRONLY | CELL_FS_O_CREAT)},
        {"create new through a dangling link",
         open_close("/dev_hdd0/dangle", CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_EXCL)},
        {"open to truncate through a file link",
         open_close("/dev_hdd0/flink", CELL_FS_O_WRONLY | CELL_FS_O_TRUNC)},
        {"truncate through a directory link", cellFsTruncate("/dev_hdd0/link_out/canary.txt", 0)},
        {"truncate a file link", cellFsTruncate("/dev_hdd0/flink", 0)},
        {"unlink through a directory link", cellFsUnlink("/dev_hdd0/link_out/canary.txt")},
        {"rename out of a directory link", cellFsRename("/dev_hdd0/link_out/canary.txt", "/dev_hdd0/got.txt")},
        {"rename into a directory link", cellFsRename("/dev_hdd0/in.txt", "/dev_hdd0/link_out/moved.txt")},
        {"mkdir through a directory link", cellFsMkdir("/dev_hdd0/link_out/made", 0x1C0)},
        {"mkdir a chain through a directory link", cellFsMkdir("/dev_hdd0/link_out/a/b", 0x1C0)},
        {"rmdir through a directory link", cellFsRmdir("/dev_hdd0/link_out/sub")},
        {"opendir a directory link", open_dir("/dev_hdd0/link_out")},
        {"stat through a directory link", stat_path("/dev_hdd0/link_out/canary.txt")},
        {"stat a file link", stat_path("/dev_hdd0/flink")},
        {"read a file inside", read_first("/dev_hdd0/in.txt")},
        {"opendir inside", open_dir("/dev_hdd0")},
        {"SPU image through a file link", spu_image("/dev_hdd0/flink")},
        {"open a name of control characters", open_close("/dev_hdd0/\033[31mred\n", CELL_FS_O_RDONLY)},
    };
    for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
        out_printf("%s: %08x\n", cases[i].what, (uint32_t)cases[i].result);
    return 0;
}
