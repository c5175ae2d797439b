/* Files under /app_home and /dev_hdd0 through sys_fs, starting from an empty
   file-system root: directories, writes read back, seeks, stat, renames,
   removals, listings and the path errors. The test checks the host files
   left behind. Listings are sorted here: the host gives its own order. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sys_fs.h>

/* A string literal, so that paths below it can be formed by literal concatenation, as in DATA
   "/sub". */
#define DATA "/dev_hdd0/game/TESSALY/data"
enum { NAMES_MAX = 8, NAME_SIZE = 32 };

/* The first line takes 11 bytes and the second 12, 23 in all; the offsets passed to read_back and
   the seeks in main rely on these lengths. */
static const char NOTES[] = "first line\nsecond line\n";

/* Creates the file or empties an existing one. No result stops the sequence: after a failed open,
   fd is still -1 unless the call changed it, and the write and close results are printed all the
   same. */
static void write_file(const char *path, const char *text)
{
    int32_t fd = -1;
    uint64_t written = 0;
    int32_t open = cellFsOpen(path, CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_TRUNC, &fd, 0, 0);
    int32_t write = cellFsWrite(fd, text, strlen(text), &written);
    out_printf("write %s = %d %d, fd %d, %llu bytes, close %d\n", path, open, write, fd, (unsigned long long)written,
               cellFsClose(fd));
}

static void read_back(const char *path, int64_t offset)
{
    char buffer[64];
    int32_t fd = -1;
    uint64_t position = 0, read = 0;
    int32_t open = cellFsOpen(path, CELL_FS_O_RDONLY, &fd, 0, 0);
    int32_t seek = cellFsLseek(fd, offset, CELL_FS_SEEK_SET, &position);
    /* Asks for at most 63 bytes, which leaves room for the terminator. */
    int32_t r = cellFsRead(fd, buffer, sizeof(buffer) - 1, &read);
    /* A reported count that would not fit the buffer yields an empty string instead of a write
       past its end. */
    buffer[read < sizeof(buffer) ? read : 0] = 0;
    /* Newlines become bars so that each read stays on one output line. A zero byte in the file
       would end the text early, while the printed byte count would still include it. */
    for (char *c = buffer; *c; c++)
        if (*c == '\n')
            *c = '|';
    out_printf("read %s from %lld = %d %d %d, position %llu, %llu bytes \"%s\", close %d\n", path, (long long)offset,
               open, seek, r, (unsigned long long)position, (unsigned long long)read, buffer, cellFsClose(fd));
}

static void list(const char *path)
{
    char names[NAMES_MAX][NAME_SIZE];
    uint8_t types[NAMES_MAX];
    int count = 0;
    int32_t fd = -1;
    out_printf("opendir %s = %d\n", path, cellFsOpendir(path, &fd));
    for (;;) {
        CellFsDirent entry;
        uint64_t read = 0;
        int32_t r = cellFsReaddir(fd, &entry, &read);
        /* Stops on an error, at the end of the directory (success with nothing read) or when the
           table is full. The table is checked after the read, so a ninth entry is fetched and then
           dropped. */
        if (r != 0 || read == 0 || count == NAMES_MAX) {
            out_printf("  readdir end = %d\n", r);
            break;
        }
        /* Insertion sort by name. */
        int at = count++;
        /* Shifts larger names up one slot, each with its type, until the new name's place is free.
           With "a" and "c" stored, "b" moves "c" to slot 2 and lands in slot 1. */
        while (at > 0 && strcmp(names[at - 1], entry.name) > 0) {
            memcpy(names[at], names[at - 1], NAME_SIZE);
            types[at] = types[at - 1];
            at--;
        }
        /* The extra byte carries the terminator, which strcmp and strlen need later. */
        memcpy(names[at], entry.name, entry.name_length + 1);
        types[at] = entry.type;
    }
    /* Entries are looked up again by full path, so the listing and cellFsStat are checked against
       each other. */
    for (int i = 0; i < count; i++) {
        char full[128];
        CellFsStat st;
        size_t n = strlen(path);
        memcpy(full, path, n);
        full[n] = '/';
        memcpy(full + n + 1, names[i], strlen(names[i]) + 1);
        int32_t r = cellFsStat(full, &st);
        /* The mode shows as 0 when the stat fails, and a directory's size always shows as 0,
           whatever st.size holds. */
        out_printf("  %s type %u: stat %x, mode %x, size %llu\n", names[i], types[i], (uint32_t)r, r == 0 ? st.mode : 0,
                   types[i] == CELL_FS_TYPE_DIRECTORY ? 0ull : (unsigned long long)st.size);
    }
    out_printf("closedir = %d, again = %08x\n", cellFsClosedir(fd), (uint32_t)cellFsClosedir(fd));
}

int main(void)
{
    out_printf("mkdir /app_home = %d\n", cellFsMkdir("/app_home", 0x1C0));
    out_printf("mkdir " DATA " = %d\n", cellFsMkdir(DATA, 0x1C0));
    /* The directory was made by the line above, so this call must report that it exists. */
    out_printf("mkdir again = %08x\n", (uint32_t)cellFsMkdir(DATA, 0x1C0));
    out_printf("mkdir sub = %d\n", cellFsMkdir(DATA "/sub", 0x1C0));

    write_file("/app_home/notes.txt", NOTES);
    /* This name differs from the created one only in case, so the row shows whether the lookup
       ignores case. */
    read_back("/app_home/NOTES.TXT", 0);
    /* Offset 11 is the start of the second line, which leaves 12 bytes to read. */
    read_back("/app_home/notes.txt", 11);

    int32_t fd = -1;
    uint64_t position = 0, count = 0;
    CellFsStat st;
    out_printf("open for update = %d, fd %d\n", cellFsOpen("/app_home/notes.txt", CELL_FS_O_RDWR, &fd, 0, 0), fd);
    /* With the position at the end, byte 23, the write that follows extends the file to 29 bytes
       instead of overwriting its start. */
    out_printf("seek to the end = %d, position %llu\n", cellFsLseek(fd, 0, CELL_FS_SEEK_END, &position),
               (unsigned long long)position);
    out_printf("append = %d, %llu bytes\n", cellFsWrite(fd, "third\n", 6, &count), (unsigned long long)count);
    /* Going back 6 from 29 lands on 23, where "third" begins; the later read_back starts from the
       same offset. */
    out_printf("seek back 6 = %d, position %llu\n", cellFsLseek(fd, -6, CELL_FS_SEEK_CUR, &position),
               (unsigned long long)position);
    out_printf("fstat = %d, mode %x, size %llu, block %llu\n", cellFsFstat(fd, &st), st.mode,
               (unsigned long long)st.size, (unsigned long long)st.blksize);
    out_printf("close = %d, again = %08x\n", cellFsClose(fd), (uint32_t)cellFsClose(fd));
    read_back("/app_home/notes.txt", 23);

    write_file(DATA "/save0.dat", "slot zero");
    write_file(DATA "/save1.dat", "slot one");
    write_file(DATA "/save2.dat", "slot two");
    /* After the rename, the unlink and the truncation, the directory should hold save0.dat with
       "slot", save9.dat with "slot two", and sub. Reading save9.dat from offset 5 gives "two",
       which shows that the content moved with the name. */
    out_printf("rename = %d\n", cellFsRename(DATA "/save2.dat", DATA "/save9.dat"));
    out_printf("unlink = %d, again = %08x\n", cellFsUnlink(DATA "/save1.dat"), (uint32_t)cellFsUnlink(DATA "/save1.dat"));
    out_printf("truncate = %d\n", cellFsTruncate(DATA "/save0.dat", 4));
    read_back(DATA "/save0.dat", 0);
    read_back(DATA "/save9.dat", 5);
    list(DATA);
    list("/app_home");

    /* Missing files are looked for; the paths that must not reach the host are created. */
    static const struct { const char *path; int32_t flags; } bad[] = {
        {"/app_home/missing.txt", CELL_FS_O_RDONLY},
        {"/dev_hdd0/no/such/dir/file", CELL_FS_O_RDONLY},
        {"/dev_flash/x", CELL_FS_O_WRONLY | CELL_FS_O_CREAT},
        {"/app_home/../../escape", CELL_FS_O_WRONLY | CELL_FS_O_CREAT},
        {"/app_home/../escape", CELL_FS_O_WRONLY | CELL_FS_O_CREAT},
        {"/dev_hdd0/a\\..\\..\\escape", CELL_FS_O_WRONLY | CELL_FS_O_CREAT},
        {"/dev_hdd0/c:escape", CELL_FS_O_WRONLY | CELL_FS_O_CREAT},
        {"/dev_hdd0/con", CELL_FS_O_WRONLY | CELL_FS_O_CREAT},
    };
    for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
        /* Reset for each path, so the printed descriptor is what this open left there, not a value
           from the round before. */
        fd = 0;
        int32_t r = cellFsOpen(bad[i].path, bad[i].flags, &fd, 0, 0);
        out_printf("open %s = %08x, fd %d\n", bad[i].path, (uint32_t)r, fd);
    }
    /* The file is still there from the steps above, so CELL_FS_O_EXCL together with
       CELL_FS_O_CREAT has to refuse it. */
    out_printf("exclusive create of an existing file = %08x\n",
               (uint32_t)cellFsOpen("/app_home/notes.txt", CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_EXCL, &fd,
                                    0, 0));
    out_printf("stat of a missing file = %08x\n", (uint32_t)cellFsStat("/app_home/missing.txt", &st));
    out_printf("rmdir sub = %d\n", cellFsRmdir(DATA "/sub"));
    /* Makes the system call directly instead of going through cellFsWrite. The literal 3 has to be
       a number that an earlier open used and a close released. */
    out_printf("system-call write through a closed descriptor = %08x\n",
               (uint32_t)lv2_syscall4(SYS_WRITE, 3, LV2_PTR(NOTES), 1, LV2_PTR(&count)));
    return 0;
}
