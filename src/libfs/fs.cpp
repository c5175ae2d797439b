// The descriptor table and the file operations on host files.
#include "fs.h"
#include <windows.h>
#include <cstring>
#include "fs_path.h"
#include "../host/thread.h"
#include "../log.h"
#include "../lv2_error.h"

enum : u8 { FS_FREE = 0, FS_FILE = 1, FS_DIR = 2 };

struct FsFile
{
    u8 Kind;
    u8 End; // the directory search has no entry left
    HANDLE Handle;
    char HostPath[FS_HOST_PATH_MAX];
    WIN32_FIND_DATAA Found; // the entry that the next readdir returns
};

static FsFile g_fs_files[FS_MAX_FILES];
// Guest threads open and close concurrently; the lock covers taking and freeing slots,
// and every use of a descriptor's host handle, so that a close on another thread
// cannot free the handle (and the host reuse it for another file) in the middle.
static CriticalSection g_fs_lock;
static bool g_fs_lock_ready;

// A named host mutex: emulators on one Wine server may share a root, or nest
// one root in another, and their guests' renames must not come between each
// other's checks and acts either. Recursive for the thread that holds it.
static HANDLE fs_path_mutex()
{
    static HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\tessaly_fs_paths");
    if (!mutex)
        FATAL("can't create the file system's path lock (error %lu)\n", GetLastError());
    return mutex;
}

FsPathLock::FsPathLock()
{
    // An emulator that died holding it left it abandoned, and the wait owns it all the same.
    WaitForSingleObject(fs_path_mutex(), INFINITE);
}

FsPathLock::~FsPathLock()
{
    ReleaseMutex(fs_path_mutex());
}

void fs_init(const char* root)
{
    fs_path_set_root(root);
    // Not fatal: a program that never touches a file runs all the same. But its
    // file calls will fail, and the user should learn why from the log rather
    // than from the guest.
    DWORD attributes = GetFileAttributesA(fs_path_root());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        log_printf("fs_root %s is not a directory: the guest will find no files under it\n", root);
    if (!g_fs_lock_ready) {
        cs_init(&g_fs_lock);
        g_fs_lock_ready = true;
    }
    for (FsFile& f : g_fs_files)
        f.Kind = FS_FREE;
}

// The lowest free descriptor, FS_MAX_FILES when there is none; under g_fs_lock.
static u32 fs_first_free()
{
    u32 fd = FS_FIRST_FD;
    while (fd < FS_MAX_FILES && g_fs_files[fd].Kind != FS_FREE)
        fd++;
    return fd;
}

// Claims the lowest free slot for a host object already opened.
static u32 fs_claim(u8 kind, HANDLE handle, const char* host_path, const WIN32_FIND_DATAA* found)
{
    cs_enter(&g_fs_lock);
    u32 fd = fs_first_free();
    if (fd < FS_MAX_FILES) {
        FsFile& f = g_fs_files[fd];
        f.Kind = kind;
        f.End = 0;
        f.Handle = handle;
        strcpy(f.HostPath, host_path);
        if (found)
            f.Found = *found;
    }
    cs_leave(&g_fs_lock);
    return fd < FS_MAX_FILES ? fd : FS_NO_FD;
}

static void fs_release(u32 fd)
{
    cs_enter(&g_fs_lock);
    g_fs_files[fd].Kind = FS_FREE;
    cs_leave(&g_fs_lock);
}

static bool fs_has_free_slot()
{
    cs_enter(&g_fs_lock);
    u32 fd = fs_first_free();
    cs_leave(&g_fs_lock);
    return fd < FS_MAX_FILES;
}

static FsFile* fs_get(u32 fd, u8 kind)
{
    if (fd >= FS_MAX_FILES || g_fs_files[fd].Kind != kind)
        return nullptr;
    return &g_fs_files[fd];
}

bool fs_is_open(u32 fd)
{
    return fd < FS_MAX_FILES && g_fs_files[fd].Kind != FS_FREE;
}

enum { FS_FINAL_PATH_MAX = 1024 };

// The path the host reports for an open object, every link followed.
static bool fs_final_path(HANDLE h, char (&out)[FS_FINAL_PATH_MAX])
{
    DWORD n = GetFinalPathNameByHandleA(h, out, FS_FINAL_PATH_MAX, 0);
    return n > 0 && n < FS_FINAL_PATH_MAX;
}

static HANDLE fs_open_any(const char* host)
{
    // No access asked: the probe neither conflicts with open descriptors nor needs rights.
    return CreateFileA(host, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True when the open object lies under the root once links are followed. The
// text check of the translation cannot see a symbolic link or junction shipped
// inside the tree, which would take the guest anywhere on the host.
static bool fs_handle_inside(HANDLE h)
{
    char root[FS_FINAL_PATH_MAX];
    char object[FS_FINAL_PATH_MAX];
    HANDLE r = fs_open_any(fs_path_root());
    if (r == INVALID_HANDLE_VALUE)
        return false;
    bool known = fs_final_path(r, root);
    CloseHandle(r);
    if (!known || !fs_final_path(h, object))
        return false;
    size_t n = strlen(root);
    if (n && root[n - 1] == '\\')
        n--; // a drive's root
    return _strnicmp(root, object, n) == 0 && (object[n] == 0 || object[n] == '\\');
}

// The containment check before a host operation: the object the path names, or,
// for a name not there yet, the nearest directory above it that is, must lie
// under the root. A missing root holds nothing to escape through.
bool fs_host_inside(const char* host)
{
    char path[FS_HOST_PATH_MAX];
    strcpy(path, host);
    size_t root_length = strlen(fs_path_root());
    for (;;) {
        HANDLE h = fs_open_any(path);
        if (h != INVALID_HANDLE_VALUE) {
            bool inside = fs_handle_inside(h);
            CloseHandle(h);
            return inside;
        }
        DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
            return false;
        char* slash = strrchr(path, '/');
        if (!slash || (size_t)(slash - path) < root_length)
            return true;
        *slash = 0;
    }
}

// Translation and containment: the host path of a guest path that stays under the root.
static u32 fs_resolve(const char* path, char host[FS_HOST_PATH_MAX])
{
    u32 r = fs_translate_path(path, host);
    if (r)
        return r;
    return fs_host_inside(host) ? LV2_OK : LV2_EPERM;
}

static bool fs_is_dir(const char* host)
{
    DWORD attributes = GetFileAttributesA(host);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Decides, before anything on the host is touched, whether a call may make or
// replace the object at a host path: an object already there must lie under the
// root; otherwise its directory must be one under the root (so nothing is made
// while the root is missing) and the name plainly free. A link whose target is
// not there yet cannot be opened, and the host would make its target wherever it
// points: the directory search still meets the name, and it is refused.
// attributes are those of the object there, INVALID_FILE_ATTRIBUTES for a free name.
static u32 fs_check_create(const char* host, DWORD* attributes)
{
    *attributes = INVALID_FILE_ATTRIBUTES;
    HANDLE h = fs_open_any(host);
    if (h != INVALID_HANDLE_VALUE) {
        bool inside = fs_handle_inside(h);
        CloseHandle(h);
        if (!inside)
            return LV2_EPERM;
        *attributes = GetFileAttributesA(host);
        return LV2_OK;
    }
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
        return LV2_EPERM;
    // Translated paths name at least a mount point after the root.
    char parent[FS_HOST_PATH_MAX];
    strcpy(parent, host);
    *strrchr(parent, '/') = 0;
    if (!fs_is_dir(parent))
        return LV2_ENOENT;
    h = fs_open_any(parent);
    if (h == INVALID_HANDLE_VALUE)
        return LV2_ENOENT;
    bool inside = fs_handle_inside(h);
    CloseHandle(h);
    if (!inside)
        return LV2_EPERM;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(host, &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return LV2_EPERM;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND ? LV2_OK : LV2_EPERM;
}

static u32 fs_host_error(u32 otherwise)
{
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
        return LV2_ENOENT;
    return otherwise;
}

u32 fs_open(const char* path, u32 flags, u32* fd)
{
    if (!path || !fd)
        return LV2_EFAULT;
    FsPathLock checked_and_opened;
    char host[FS_HOST_PATH_MAX];
    bool create = (flags & FS_O_CREAT) && !(flags & FS_O_EXISTING);
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    u32 r = create ? fs_translate_path(path, host) : fs_resolve(path, host);
    if (!r && create)
        r = fs_check_create(host, &attributes);
    if (r)
        return r;
    if (!fs_has_free_slot())
        return LV2_ENOMEM;

    DWORD access = GENERIC_READ;
    if (flags & FS_O_WRONLY)
        access = GENERIC_WRITE;
    else if (flags & FS_O_RDWR)
        access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    if (create)
        // A free name is made by the host's exclusive create, which never follows a link there.
        disposition = (flags & FS_O_EXCL) || attributes == INVALID_FILE_ATTRIBUTES ? CREATE_NEW : CREATE_ALWAYS;
    else if (!(flags & FS_O_EXISTING) && (flags & FS_O_TRUNC))
        disposition = TRUNCATE_EXISTING;
    // Readers may share a file with each other, never with a writer.
    DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;

    HANDLE h = CreateFileA(host, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *fd = FS_NO_FD;
        DWORD e = GetLastError();
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
            return LV2_EEXIST;
        return fs_host_error(LV2_EIO);
    }
    u32 slot = fs_claim(FS_FILE, h, host, nullptr);
    *fd = slot;
    if (slot == FS_NO_FD) {
        CloseHandle(h);
        return LV2_ENOMEM;
    }
    return LV2_OK;
}

u32 fs_opendir(const char* path, u32* fd)
{
    if (!path || !fd)
        return LV2_EFAULT;
    FsPathLock checked_and_opened;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_resolve(path, host);
    if (r)
        return r;
    if (!fs_has_free_slot())
        return LV2_ENOMEM;
    char pattern[FS_HOST_PATH_MAX + 2];
    strcpy(pattern, host);
    strcat(pattern, "\\*");
    if (strlen(pattern) >= FS_HOST_PATH_MAX)
        return LV2_ENAMETOOLONG;

    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) {
        *fd = FS_NO_FD;
        return fs_host_error(LV2_EIO);
    }
    u32 slot = fs_claim(FS_DIR, h, host, &found);
    *fd = slot;
    if (slot == FS_NO_FD) {
        FindClose(h);
        return LV2_ENOMEM;
    }
    return LV2_OK;
}

static u64 fs_file_time(FILETIME t)
{
    return ((u64)t.dwHighDateTime << 32) | t.dwLowDateTime;
}

// The stat record of a host file or directory from its attribute fields.
static void fs_fill_stat(FsStat* stat, DWORD attributes, FILETIME atime, FILETIME mtime, FILETIME ctime,
                         DWORD size_high, DWORD size_low)
{
    bool dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stat->Mode = dir ? FS_MODE_DIR : FS_MODE_FILE;
    stat->Uid = -1;
    stat->Gid = -1;
    stat->Atime = fs_file_time(atime);
    stat->Mtime = fs_file_time(mtime);
    stat->Ctime = fs_file_time(ctime);
    stat->Size = dir ? 0 : ((u64)size_high << 32) | size_low;
    stat->BlockSize = FS_BLOCK_SIZE;
}

u32 fs_readdir(u32 fd, FsDirent* entry, u64* read)
{
    return fs_readdir_stat(fd, entry, nullptr, read);
}

u32 fs_readdir_stat(u32 fd, FsDirent* entry, FsStat* stat, u64* read)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_DIR);
    if (!f)
        return LV2_EBADF;
    if (!entry || !read)
        return LV2_EFAULT;
    if (f->End) {
        *read = 0;
        return LV2_OK;
    }
    memset(entry, 0, sizeof(*entry));
    entry->Type = (f->Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FS_TYPE_DIR : FS_TYPE_OTHER;
    u32 n = (u32)strnlen(f->Found.cFileName, sizeof(entry->Name) - 1);
    entry->NameLength = (u8)n;
    memcpy(entry->Name, f->Found.cFileName, n);
    const WIN32_FIND_DATAA& found = f->Found;
    if (stat)
        fs_fill_stat(stat, found.dwFileAttributes, found.ftLastAccessTime, found.ftLastWriteTime,
                     found.ftCreationTime, found.nFileSizeHigh, found.nFileSizeLow);
    *read = sizeof(FsDirent);
    if (FindNextFileA(f->Handle, &f->Found))
        return LV2_OK;
    if (GetLastError() == ERROR_NO_MORE_FILES) {
        f->End = 1;
        return LV2_OK;
    }
    return LV2_EIO;
}

u32 fs_read(u32 fd, void* buffer, u64 size, u64* read)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    if (!buffer)
        return LV2_EFAULT;
    DWORD done = 0;
    if (!ReadFile(f->Handle, buffer, (u32)size, &done, nullptr))
        return LV2_EIO;
    if (read)
        *read = done;
    return LV2_OK;
}

static bool fs_seek_host(HANDLE h, i64 offset, DWORD method, u64* position)
{
    LARGE_INTEGER to, at;
    to.QuadPart = offset;
    if (!SetFilePointerEx(h, to, &at, method))
        return false;
    if (position)
        *position = (u64)at.QuadPart;
    return true;
}

u32 fs_read_with_offset(u32 fd, i64 offset, void* buffer, u64 size, u64* read)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    if (!buffer)
        return LV2_EFAULT;
    if (offset < 0 || !fs_seek_host(f->Handle, offset, FILE_BEGIN, nullptr))
        return LV2_EIO;
    return fs_read(fd, buffer, size, read);
}

u32 fs_write(u32 fd, const void* buffer, u64 size, u64* written)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    if (!buffer)
        return LV2_EFAULT;
    DWORD done = 0;
    if (!WriteFile(f->Handle, buffer, (u32)size, &done, nullptr))
        return LV2_EIO;
    if (written)
        *written = done;
    return LV2_OK;
}

u32 fs_lseek(u32 fd, i64 offset, u32 whence, u64* position)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    if (!position)
        return LV2_EFAULT;
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (whence > 2 || (whence == 0 && offset < 0))
        return LV2_EINVAL;
    if (!fs_seek_host(f->Handle, offset, methods[whence], position))
        return LV2_EIO;
    return LV2_OK;
}

u32 fs_close(u32 fd)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    BOOL closed = CloseHandle(f->Handle);
    fs_release(fd);
    return closed ? LV2_OK : LV2_EFSSPECIFIC;
}

u32 fs_closedir(u32 fd)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_DIR);
    if (!f)
        return LV2_EBADF;
    BOOL closed = FindClose(f->Handle);
    fs_release(fd);
    return closed ? LV2_OK : LV2_EFSSPECIFIC;
}

static u32 fs_stat_host(const char* host, FsStat* stat)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(host, GetFileExInfoStandard, &data))
        return LV2_ENOENT;
    fs_fill_stat(stat, data.dwFileAttributes, data.ftLastAccessTime, data.ftLastWriteTime, data.ftCreationTime,
                 data.nFileSizeHigh, data.nFileSizeLow);
    return LV2_OK;
}

u32 fs_stat(const char* path, FsStat* stat)
{
    if (!path || !stat)
        return LV2_EFAULT;
    FsPathLock checked_and_read;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_resolve(path, host);
    return r ? r : fs_stat_host(host, stat);
}

u32 fs_fstat(u32 fd, FsStat* stat)
{
    FsPathLock checked_and_read;
    CsScope locked(&g_fs_lock);
    if (!fs_is_open(fd))
        return LV2_EBADF;
    if (!stat)
        return LV2_EFAULT;
    FsFile& f = g_fs_files[fd];
    if (f.Kind == FS_FILE) {
        // The open file itself: its name may lead elsewhere by now.
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(f.Handle, &info))
            return LV2_ENOENT;
        fs_fill_stat(stat, info.dwFileAttributes, info.ftLastAccessTime, info.ftLastWriteTime,
                     info.ftCreationTime, info.nFileSizeHigh, info.nFileSizeLow);
        return LV2_OK;
    }
    // A directory search holds no handle of the directory: its name, checked again.
    return fs_host_inside(f.HostPath) ? fs_stat_host(f.HostPath, stat) : LV2_EPERM;
}

u32 fs_rename(const char* from, const char* to)
{
    if (!from || !to)
        return LV2_EFAULT;
    FsPathLock checked_and_moved;
    char host_from[FS_HOST_PATH_MAX];
    char host_to[FS_HOST_PATH_MAX];
    u32 r = fs_resolve(from, host_from);
    if (!r)
        r = fs_translate_path(to, host_to);
    if (r)
        return r;
    DWORD attributes;
    r = fs_check_create(host_to, &attributes);
    // A missing directory fails the host's move all the same.
    if (r)
        return r == LV2_EPERM ? r : LV2_EIO;
    return MoveFileA(host_from, host_to) ? LV2_OK : LV2_EIO;
}

u32 fs_mkdir(const char* path, u32 mode)
{
    if (!path)
        return LV2_EFAULT;
    if ((mode & ~0x80u) != 0x140)
        return LV2_EPERM;
    FsPathLock checked_and_made;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_translate_path(path, host);
    if (r)
        return r;
    // Missing parents are made too: each directory along the path, from the mount
    // point down, is checked and, when missing, made before the next one.
    char part[FS_HOST_PATH_MAX];
    for (size_t end = strlen(fs_path_root()) + 1;; end++) {
        if (host[end] != '/' && host[end] != 0)
            continue;
        bool last = host[end] == 0;
        memcpy(part, host, end);
        part[end] = 0;
        DWORD attributes;
        r = fs_check_create(part, &attributes);
        if (r)
            return r;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryA(part, nullptr))
                return GetLastError() == ERROR_ALREADY_EXISTS ? LV2_EEXIST : LV2_EIO;
        } else if (last) {
            return LV2_EEXIST;
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return LV2_EIO;
        }
        if (last)
            return LV2_OK;
    }
}

u32 fs_unlink(const char* path)
{
    if (!path)
        return LV2_EFAULT;
    FsPathLock checked_and_removed;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_resolve(path, host);
    if (r)
        return r;
    return DeleteFileA(host) ? LV2_OK : fs_host_error(LV2_EIO);
}

u32 fs_rmdir(const char* path)
{
    if (!path)
        return LV2_EFAULT;
    FsPathLock checked_and_removed;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_resolve(path, host);
    if (r)
        return r;
    return RemoveDirectoryA(host) ? LV2_OK : fs_host_error(LV2_EIO);
}

static bool fs_set_end(HANDLE h, i64 size)
{
    return size >= 0 && fs_seek_host(h, size, FILE_BEGIN, nullptr) && SetEndOfFile(h);
}

u32 fs_ftruncate(u32 fd, u64 size)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    return fs_set_end(f->Handle, (i64)size) ? LV2_OK : LV2_EIO;
}

u32 fs_truncate(const char* path, i64 size)
{
    if (!path)
        return LV2_EFAULT;
    // The path lock before the descriptor lock, in the order fs_open takes them.
    FsPathLock checked_and_cut;
    CsScope locked(&g_fs_lock);
    u32 fd;
    u32 r = fs_open(path, FS_O_EXISTING | FS_O_WRONLY, &fd);
    if (r)
        return LV2_EFSSPECIFIC;
    r = fs_set_end(g_fs_files[fd].Handle, size) ? LV2_OK : LV2_EIO;
    fs_close(fd);
    return r;
}

u32 fs_allocate_file_area(const char* path, i64 size)
{
    return fs_truncate(path, size);
}

u32 fs_fget_block_size(u32 fd, u64* sector_size, u64* block_size)
{
    if (!fs_get(fd, FS_FILE))
        return LV2_EBADF;
    if (!sector_size || !block_size)
        return LV2_EFAULT;
    *sector_size = FS_BLOCK_SIZE;
    *block_size = FS_BLOCK_SIZE;
    return LV2_OK;
}

u32 fs_get_block_size(const char* path, u64* sector_size, u64* block_size)
{
    if (!path || !sector_size || !block_size)
        return LV2_EFAULT;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_translate_path(path, host);
    if (r)
        return r;
    *sector_size = FS_BLOCK_SIZE;
    *block_size = FS_BLOCK_SIZE;
    return LV2_OK;
}
