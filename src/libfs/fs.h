// The guest's file system: guest paths under seven mount points map to lower-case
// host paths under one root directory, and guest descriptors name host files and
// directory searches. Every operation returns 0 or an LV2 error code; pointers are
// host pointers (callers translate guest pointers first).
#pragma once
#include "../types.h"

enum
{
    FS_MAX_FILES = 128,
    FS_FIRST_FD = 3,
    FS_ROOT_MAX = 288,
    FS_GUEST_PATH_MAX = 1054,
    FS_HOST_PATH_MAX = 260, // host path with its terminator
    FS_BLOCK_SIZE = 4096,
};

enum : u32 { FS_NO_FD = 0xFFFFFFFF, FS_NO_CONTAINER = 0xFFFFFFFF };

enum : u32
{
    FS_O_WRONLY = 0x1,
    FS_O_RDWR = 0x2,
    FS_O_CREAT = 0x40,
    FS_O_EXCL = 0x80,
    FS_O_TRUNC = 0x200,
    FS_O_EXISTING = 0x400,
};

enum : i32 { FS_MODE_DIR = 0x41C0, FS_MODE_FILE = 0x81C0 };
enum : u8 { FS_TYPE_DIR = 1, FS_TYPE_OTHER = 2 };

#pragma pack(push, 1)
// Host byte order; the module converts it for the guest.
struct FsStat
{
    i32 Mode;
    i32 Uid;
    i32 Gid;
    u64 Atime;
    u64 Mtime;
    u64 Ctime;
    u64 Size;
    u64 BlockSize;
};

struct FsDirent
{
    u8 Type;
    u8 NameLength;
    char Name[256];
};
#pragma pack(pop)

static_assert(sizeof(FsStat) == 52, "FsStat layout");
static_assert(sizeof(FsDirent) == 258, "FsDirent layout");

// Makes the root absolute and frees every descriptor; a root that leaves no room
// for guest paths is fatal, one that names no directory is logged.
void fs_init(const char* root);

u32 fs_translate_path(const char* guest_path, char host_path[FS_HOST_PATH_MAX]);
// True when the host object of a translated path (or, for a name not there yet,
// the nearest directory above it) lies under the root once links are followed:
// a link shipped inside the root must not lead the guest out of it.
bool fs_host_inside(const char* host_path);
// Held by every call that checks a host path and then acts on it by that path
// (makes, moves or removes something there), from the check to the end of its
// host calls, so that no other guest call (of any thread, or of another
// emulator on the same Wine server) can change what the path means in between.
// Calls that only open something check the handle they opened instead. Taken
// before the descriptor table's lock, and again freely by its holder; never
// held across a host call that waits on someone else.
class FsPathLock
{
public:
    FsPathLock();
    ~FsPathLock();
    FsPathLock(const FsPathLock&) = delete;
    FsPathLock& operator=(const FsPathLock&) = delete;
};
// The last '.' of the last component, or the end of the text.
const char* fs_path_find_extension(const char* host_path);

u32 fs_open(const char* path, u32 flags, u32* fd);
u32 fs_opendir(const char* path, u32* fd);
u32 fs_readdir(u32 fd, FsDirent* entry, u64* read);
// fs_readdir that also gives the entry's own attributes (when stat is not null).
u32 fs_readdir_stat(u32 fd, FsDirent* entry, FsStat* stat, u64* read);
u32 fs_read(u32 fd, void* buffer, u64 size, u64* read);
u32 fs_read_with_offset(u32 fd, i64 offset, void* buffer, u64 size, u64* read);
u32 fs_write(u32 fd, const void* buffer, u64 size, u64* written);
u32 fs_lseek(u32 fd, i64 offset, u32 whence, u64* position);
u32 fs_close(u32 fd);
// True for a descriptor open as a file or a directory.
bool fs_is_open(u32 fd);
u32 fs_closedir(u32 fd);
u32 fs_stat(const char* path, FsStat* stat);
u32 fs_fstat(u32 fd, FsStat* stat);
u32 fs_rename(const char* from, const char* to);
u32 fs_mkdir(const char* path, u32 mode);
u32 fs_unlink(const char* path);
u32 fs_rmdir(const char* path);
u32 fs_ftruncate(u32 fd, u64 size);
u32 fs_truncate(const char* path, i64 size);
u32 fs_allocate_file_area(const char* path, i64 size);
u32 fs_fget_block_size(u32 fd, u64* sector_size, u64* block_size);
u32 fs_get_block_size(const char* path, u64* sector_size, u64* block_size);

// IO buffers come from memory containers; a size of 0 resets the container.
u32 fs_set_io_buffer(u32 fd, u32 size, u32 page_type, u32 container);
u32 fs_set_default_container(u32 container, u32 total_size);
u32 fs_set_io_buffer_from_default_container(u32 fd, u32 size, u32 page_type);
