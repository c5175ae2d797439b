/* Module sys_fs: the cellFs file functions. */
#ifndef KIT_SYS_FS_H
#define KIT_SYS_FS_H

#include <kit.h>

/* Gives guest programs files and directories through the cellFs calls, by path or by an int32_t
   descriptor. cellFsOpen and cellFsOpendir hand the descriptor out through a pointer, and the read
   and seek calls take it until the matching close. Byte counts and positions also come back
   through pointers, apart from the int32_t return value. */
#define CELL_FS_O_RDONLY 0
#define CELL_FS_O_WRONLY 1
#define CELL_FS_O_RDWR 2
/* The access mode fills the low two bits and these flags are ORed on: write, create and truncate
   give 1 | 0x40 | 0x200 = 0x241. */
#define CELL_FS_O_CREAT 0x40
#define CELL_FS_O_EXCL 0x80
#define CELL_FS_O_TRUNC 0x200
#define CELL_FS_TYPE_DIRECTORY 1
#define CELL_FS_TYPE_REGULAR 2
#define CELL_FS_SEEK_SET 0
#define CELL_FS_SEEK_CUR 1
#define CELL_FS_SEEK_END 2

/* Packed because the three 32-bit fields end at byte 12: natural alignment would pad 4 bytes
   before atime and make the record 56 bytes, not 52. */
typedef struct {
    int32_t mode;
    int32_t uid;
    int32_t gid;
    uint64_t atime;
    uint64_t mtime;
    uint64_t ctime;
    uint64_t size;
    uint64_t blksize;
} __attribute__((packed)) CellFsStat;

typedef struct {
    uint8_t type;
    uint8_t name_length;
    char name[256];
} CellFsDirent;

/* An entry takes 52 + 258 = 310 bytes, so the second one's atime lies at byte 322, not 8-byte
   aligned; read it through the struct. */
typedef struct {
    CellFsStat attribute;
    CellFsDirent entry;
} __attribute__((packed)) CellFsDirectoryEntry;

int32_t cellFsOpen(const char *path, int32_t flags, int32_t *fd, const void *arg, uint64_t size);
int32_t cellFsClose(int32_t fd);
int32_t cellFsRead(int32_t fd, void *buffer, uint64_t size, uint64_t *read);
int32_t cellFsWrite(int32_t fd, const void *buffer, uint64_t size, uint64_t *written);
int32_t cellFsLseek(int32_t fd, int64_t offset, int32_t whence, uint64_t *position);
int32_t cellFsReadWithOffset(int32_t fd, int64_t offset, void *buffer, uint64_t size, uint64_t *read);
int32_t cellFsStat(const char *path, CellFsStat *stat);
int32_t cellFsFstat(int32_t fd, CellFsStat *stat);
int32_t cellFsFtruncate(int32_t fd, uint64_t size);
int32_t cellFsTruncate(const char *path, uint64_t size);
int32_t cellFsAllocateFileAreaWithoutZeroFill(const char *path, uint64_t size);
int32_t cellFsFGetBlockSize(int32_t fd, uint64_t *sector_size, uint64_t *block_size);
/* mode is 0700 or 0500 (0x1C0 or 0x140); any other, 0777 included, fails with
   0x80010009. Missing parent directories are made too. */
int32_t cellFsMkdir(const char *path, int32_t mode);
int32_t cellFsRmdir(const char *path);
int32_t cellFsUnlink(const char *path);
int32_t cellFsRename(const char *from, const char *to);
int32_t cellFsOpendir(const char *path, int32_t *fd);
int32_t cellFsReaddir(int32_t fd, CellFsDirent *entry, uint64_t *read);
int32_t cellFsClosedir(int32_t fd);
int32_t cellFsGetDirectoryEntries(int32_t fd, CellFsDirectoryEntry *entries, uint32_t size, uint32_t *count);
int32_t cellFsSetIoBuffer(int32_t fd, uint32_t size, uint32_t page_type, uint32_t container);
int32_t cellFsSetDefaultContainer(uint32_t container, uint32_t total_size);
int32_t cellFsSetIoBufferFromDefaultContainer(int32_t fd, uint32_t size, uint32_t page_type);

#endif
