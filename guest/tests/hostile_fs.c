/* Links shipped inside the file-system root that lead out of it: every call
   through one is refused, and nothing outside the root is read, made, cut,
   moved or removed. The test plants the links before the run:
     /dev_hdd0/link_out      a directory link to a directory outside the root
                             holding canary.txt and an empty sub/
     /dev_hdd0/flink         a file link to that canary.txt
     /dev_hdd0/zero          a link to a device
     /dev_hdd0/dangle        a link to a file outside that does not exist yet
     /dev_hdd0/dangle_dir    a link to a directory outside that does not exist yet
     /dev_hdd0/chain_file    a link to flink
     /dev_hdd0/chain_dir     a link to link_out
     /dev_hdd0/chain_dangle  a link to dangle
     /dev_hdd1/cache         a link to a directory outside that does not exist yet
   and checks the outside directory afterwards. */
#include <cellSysutil.h>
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

static int32_t mkdir_parents(const char *path)
{
    char deeper[64];
    size_t n = strlen(path);
    memcpy(deeper, path, n);
    memcpy(deeper + n, "/a/b", 5);
    return cellFsMkdir(deeper, 0x1C0);
}

/* Every call that makes or replaces a file or directory, at each name: the
   links themselves, and new names under a directory link. */
static void creating_calls(void)
{
    static const char *const paths[] = {
        "/dev_hdd0/flink", "/dev_hdd0/link_out", "/dev_hdd0/dangle", "/dev_hdd0/dangle_dir",
        "/dev_hdd0/chain_file", "/dev_hdd0/chain_dir", "/dev_hdd0/chain_dangle",
        "/dev_hdd0/link_out/new", "/dev_hdd0/chain_dir/new", "/dev_hdd0/dangle_dir/new",
    };
    out_printf("create, create new, create or cut, cut, mkdir, mkdir with parents, rename to:\n");
    for (unsigned i = 0; i < sizeof(paths) / sizeof(paths[0]); i++) {
        const char *path = paths[i];
        int32_t results[] = {
            open_close(path, CELL_FS_O_WRONLY | CELL_FS_O_CREAT),
            open_close(path, CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_EXCL),
            open_close(path, CELL_FS_O_RDWR | CELL_FS_O_CREAT | CELL_FS_O_TRUNC),
            open_close(path, CELL_FS_O_WRONLY | CELL_FS_O_TRUNC),
            cellFsMkdir(path, 0x1C0),
            mkdir_parents(path),
            cellFsRename("/dev_hdd0/in.txt", path),
        };
        out_printf("%s:", path);
        for (unsigned k = 0; k < sizeof(results) / sizeof(results[0]); k++)
            out_printf(" %08x", (uint32_t)results[k]);
        out_printf("\n");
    }
    CellSysCacheParam cache;
    memset(&cache, 0, sizeof(cache));
    memcpy(cache.cache_id, "cache", 6);
    out_printf("cache mount at a dangling link: %08x\n", (uint32_t)cellSysCacheMount(&cache));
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
        {"truncate through a directory link", cellFsTruncate("/dev_hdd0/link_out/canary.txt", 0)},
        {"truncate a file link", cellFsTruncate("/dev_hdd0/flink", 0)},
        {"unlink through a directory link", cellFsUnlink("/dev_hdd0/link_out/canary.txt")},
        {"rename out of a directory link", cellFsRename("/dev_hdd0/link_out/canary.txt", "/dev_hdd0/got.txt")},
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
    creating_calls();
    return 0;
}
