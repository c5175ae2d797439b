// The descriptor table and the file operations on host files.
#include "fs.h"
#include <windows.h>
#include <winternl.h>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include "fs_path.h"
#include "../host/thread.h"
#include "../log.h"
#include "../lv2_error.h"

enum : u8 { FS_FREE = 0, FS_FILE = 1, FS_DIR = 2 };

// The read that carries its own offset at a plain read's cost (fs_read_with_offset).
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                     PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                     PULONG key);
static const NTSTATUS FS_STATUS_END_OF_FILE = (NTSTATUS)0xC0000011;

struct FsFile
{
    u8 Kind;
    u8 End; // the directory search has no entry left
    u8 Stream; // a pipe (a handle without a position), opened overlapped: see fs_stream_transfer
    u8 Closing; // closed while a call still uses the handle: the last one closes it
    u32 Users; // calls using the handle outside the table's lock
    HANDLE Handle;
    char HostPath[FS_HOST_PATH_MAX];
    WIN32_FIND_DATAA Found; // the entry that the next readdir returns
};

static FsFile g_fs_files[FS_MAX_FILES];
// Guest threads open and close concurrently; the lock covers the slots. It is
// never held across a host call that can wait on someone else (a read of a pipe
// whose writer never writes): file calls use a handle through FsHandle instead.
static CriticalSection g_fs_lock;
static bool g_fs_lock_ready;

enum { FS_FINAL_PATH_MAX = 1024 };

// Where the root led when it was first found, every link followed: every check
// is held against it, so that a root whose path is later led elsewhere (a parent
// renamed, a link put in its place) opens nothing there. Final paths are taken
// and compared as the host names them: wide, since the ANSI text folds
// look-alike letters together, and with case, since the host may keep run/ROOT
// beside run/root.
static wchar_t g_fs_root_final[FS_FINAL_PATH_MAX];
// Final paths that read as the root's or as paths under it without being
// either: under Wine a unix name may hold a backslash, which a final path shows
// as a separator (run/root\evil reads as run\root\evil), and names whose bytes
// are no UTF-8 read alike. Such a path parts from the root's at an entry of a
// directory above the root, so these are found there when the root is pinned;
// whatever reads as lying under one of them counts as outside.
static std::vector<std::wstring> g_fs_root_shadows;
static std::atomic<bool> g_fs_root_pinned;
static std::atomic<bool> g_fs_root_moved_logged;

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

static bool fs_pin_root();

void fs_init(const char* root)
{
    fs_path_set_root(root);
    g_fs_root_pinned = false;
    g_fs_root_moved_logged = false;
    // Not fatal: a program that never touches a file runs all the same. But its
    // file calls will fail, and the user should learn why from the log rather
    // than from the guest.
    if (!fs_pin_root())
        log_printf("fs_root %s is not a directory: the guest will find no files under it\n", root);
    if (!g_fs_lock_ready) {
        cs_init(&g_fs_lock);
        g_fs_lock_ready = true;
    }
    for (FsFile& f : g_fs_files) {
        f.Kind = FS_FREE;
        f.Closing = 0;
        f.Users = 0;
    }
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
static u32 fs_claim(u8 kind, HANDLE handle, u8 stream, const char* host_path, const WIN32_FIND_DATAA* found)
{
    cs_enter(&g_fs_lock);
    u32 fd = fs_first_free();
    if (fd < FS_MAX_FILES) {
        FsFile& f = g_fs_files[fd];
        f.Kind = kind;
        f.End = 0;
        f.Stream = stream;
        f.Handle = handle;
        strcpy(f.HostPath, host_path);
        if (found)
            f.Found = *found;
    }
    cs_leave(&g_fs_lock);
    return fd < FS_MAX_FILES ? fd : FS_NO_FD;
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
    if (fd >= FS_MAX_FILES || g_fs_files[fd].Kind != kind || g_fs_files[fd].Closing)
        return nullptr;
    return &g_fs_files[fd];
}

bool fs_is_open(u32 fd)
{
    return fd < FS_MAX_FILES && g_fs_files[fd].Kind != FS_FREE && !g_fs_files[fd].Closing;
}

// A file descriptor's handle, held for a call made outside the table's lock: a
// close meanwhile leaves the handle open until the call is done, so that the
// host cannot hand its value to another file under the call. Handle is null for
// a bad descriptor.
struct FsHandle
{
    explicit FsHandle(u32 fd) : Fd(fd), Handle(nullptr), Stream(0)
    {
        CsScope locked(&g_fs_lock);
        if (FsFile* f = fs_get(fd, FS_FILE)) {
            f->Users++;
            Handle = f->Handle;
            Stream = f->Stream;
        }
    }
    ~FsHandle()
    {
        if (!Handle)
            return;
        CsScope locked(&g_fs_lock);
        FsFile& f = g_fs_files[Fd];
        if (--f.Users == 0 && f.Closing) {
            CloseHandle(f.Handle);
            f.Closing = 0;
            f.Kind = FS_FREE;
        }
    }
    FsHandle(const FsHandle&) = delete;
    FsHandle& operator=(const FsHandle&) = delete;

    u32 Fd;
    HANDLE Handle;
    u8 Stream;
};

// The path the host reports for an open object, every link followed.
static bool fs_final_path(HANDLE h, wchar_t (&out)[FS_FINAL_PATH_MAX])
{
    DWORD n = GetFinalPathNameByHandleW(h, out, FS_FINAL_PATH_MAX, 0);
    return n > 0 && n < FS_FINAL_PATH_MAX;
}

// True when a final path is dir or reads as lying under it.
static bool fs_final_under(const wchar_t* path, const wchar_t* dir)
{
    size_t n = wcslen(dir);
    if (n && dir[n - 1] == L'\\')
        n--; // a drive's root
    return wcsncmp(dir, path, n) == 0 && (path[n] == 0 || path[n] == L'\\');
}

// Adds the shadows (g_fs_root_shadows) that the directory dir casts on its
// entry name, a step of the root's final path: its other entries that read as
// name, or as name and more past a backslash. A directory that cannot be read
// whole casts one on all of name.
static void fs_find_shadows_in(const std::wstring& dir, const std::wstring& name)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    u32 alike = 0;
    if (search != INVALID_HANDLE_VALUE) {
        const std::wstring deeper = name + L"\\";
        do {
            if (found.cFileName == name)
                alike++;
            else if (wcsncmp(found.cFileName, deeper.c_str(), deeper.size()) == 0)
                g_fs_root_shadows.push_back(dir + L"\\" + found.cFileName);
        } while (FindNextFileW(search, &found));
        if (GetLastError() != ERROR_NO_MORE_FILES)
            alike = 0;
        FindClose(search);
    }
    if (alike != 1)
        g_fs_root_shadows.push_back(dir + L"\\" + name);
}

// Finds the shadows of the directories above the root, whose final path is
// root, from the volume's root ("\\?\C:\" or "\\?\UNC\server\share\") down.
static void fs_find_shadows(const wchar_t* root)
{
    g_fs_root_shadows.clear();
    const std::wstring path = root;
    bool unc = path.compare(0, 8, L"\\\\?\\UNC\\") == 0;
    size_t step = path.find(L'\\', unc ? 8 : 4);
    if (unc && step != std::wstring::npos)
        step = path.find(L'\\', step + 1);
    while (step != std::wstring::npos && step + 1 < path.size()) {
        size_t next = path.find(L'\\', step + 1);
        fs_find_shadows_in(path.substr(0, step), path.substr(step + 1, next - step - 1));
        step = next;
    }
}

static HANDLE fs_open_any(const char* host)
{
    // No access asked: the probe neither conflicts with open descriptors nor needs rights.
    return CreateFileA(host, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Fixes where the root leads, once it is a directory (at start-up, or when it
// first is one). Under the path lock when it does: checks on several threads
// may come to pin it late.
static bool fs_pin_root()
{
    if (g_fs_root_pinned)
        return true;
    FsPathLock pinned_once;
    if (g_fs_root_pinned)
        return true;
    HANDLE r = fs_open_any(fs_path_root());
    if (r == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    wchar_t final[FS_FINAL_PATH_MAX];
    bool dir = GetFileInformationByHandle(r, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    bool known = dir && fs_final_path(r, final);
    CloseHandle(r);
    if (!known)
        return false;
    wcscpy(g_fs_root_final, final);
    fs_find_shadows(final);
    g_fs_root_pinned = true;
    // Every call would fail: the user should learn why from the log.
    for (const std::wstring& shadow : g_fs_root_shadows)
        if (fs_final_under(final, shadow.c_str())) {
            log_printf("fs_root %s reads as the path of another folder above or beside it, or lies under a folder "
                       "that cannot be listed: the guest's file calls there fail\n",
                       fs_path_root());
            break;
        }
    return true;
}

// Said once: a user whose guest suddenly finds nothing should learn why.
static void fs_note_root_moved()
{
    if (!g_fs_root_pinned || g_fs_root_moved_logged)
        return;
    wchar_t now[FS_FINAL_PATH_MAX];
    HANDLE r = fs_open_any(fs_path_root());
    bool same = false;
    if (r != INVALID_HANDLE_VALUE) {
        same = fs_final_path(r, now) && wcscmp(now, g_fs_root_final) == 0;
        CloseHandle(r);
    }
    if (same || g_fs_root_moved_logged.exchange(true))
        return;
    char pinned[FS_FINAL_PATH_MAX];
    if (!WideCharToMultiByte(CP_ACP, 0, g_fs_root_final, -1, pinned, sizeof(pinned), nullptr, nullptr))
        pinned[0] = 0;
    log_printf("fs_root has moved: %s no longer leads to %s, and the guest's file calls there fail\n", fs_path_root(),
               pinned);
}

// True when the open object lies under the root as it was pinned, links
// followed. The text check of the translation cannot see a symbolic link or
// junction shipped inside the tree, which would take the guest anywhere on the
// host.
static bool fs_handle_inside(HANDLE h)
{
    wchar_t object[FS_FINAL_PATH_MAX];
    if (!fs_pin_root() || !fs_final_path(h, object))
        return false;
    bool inside = fs_final_under(object, g_fs_root_final);
    for (const std::wstring& shadow : g_fs_root_shadows)
        if (fs_final_under(object, shadow.c_str()))
            inside = false;
    if (inside)
        return true;
    fs_note_root_moved();
    return false;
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
        // Nor does a root that is no directory.
        if (strlen(path) == root_length && !fs_pin_root())
            return true;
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
        if (!slash || (size_t)(slash - path) < root_length) {
            fs_note_root_moved();
            return true;
        }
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

// Opens the object at a host path and checks the handle itself, so that what
// the call goes on to use is what was checked, whatever happens to the path.
// LV2_EIO: the host's open failed, and GetLastError says why; LV2_EPERM: the
// object, or the directory above a missing one, lies outside, whether or not it
// is there, so that the answer tells nothing about outside names.
static u32 fs_open_checked(const char* host, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                           HANDLE* out)
{
    HANDLE h = CreateFileA(host, access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (!fs_host_inside(host))
            return LV2_EPERM;
        SetLastError(e);
        return LV2_EIO;
    }
    if (!fs_handle_inside(h)) {
        CloseHandle(h);
        return LV2_EPERM;
    }
    *out = h;
    return LV2_OK;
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
        // Wine gives a named pipe no attributes; it is there all the same.
        *attributes = GetFileAttributesA(host);
        if (*attributes == INVALID_FILE_ATTRIBUTES)
            *attributes = FILE_ATTRIBUTE_NORMAL;
        return LV2_OK;
    }
    DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
        return LV2_EPERM;
    // Translated paths name at least a mount point after the root.
    char parent[FS_HOST_PATH_MAX];
    strcpy(parent, host);
    *strrchr(parent, '/') = 0;
    // A missing directory outside is refused as an existing one is, so that the
    // answer tells nothing about outside names.
    if (!fs_is_dir(parent))
        return fs_host_inside(parent) ? LV2_ENOENT : LV2_EPERM;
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

// Sets the end in one host step, apart from the position, which other users of
// the handle may move at any time.
static bool fs_set_end(HANDLE h, i64 size)
{
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    return size >= 0 && SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof(end));
}

// A handle without a position is a pipe's (GetFileType would tell too, but under
// Wine it counts as an access of a file).
static bool fs_has_position(HANDLE h)
{
    return fs_seek_host(h, 0, FILE_CURRENT, nullptr);
}

// The error of a failed open of a file.
static u32 fs_open_error(u32 checked)
{
    if (checked != LV2_EIO)
        return checked;
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS)
        return LV2_EEXIST;
    return fs_host_error(LV2_EIO);
}

// fs_open's checks before the host is asked anything: the path's translation
// and, for a call that may make the file, whether it may make it there.
// attributes are those of the object already there (see fs_check_create).
static u32 fs_open_check(const char* path, u32 flags, char host[FS_HOST_PATH_MAX], DWORD* attributes)
{
    *attributes = INVALID_FILE_ATTRIBUTES;
    u32 r = fs_translate_path(path, host);
    if (!r && (flags & FS_O_CREAT) && !(flags & FS_O_EXISTING))
        r = fs_check_create(host, attributes);
    return r;
}

// Opens the host file of a path that fs_open_check passed, as fs_open's flags
// say. An existing file is cut only once the object opened has been checked.
// A pipe is opened overlapped, so that a call waiting on its other end can give
// up (fs_stream_transfer), and its end is never closed on the way: a reader at
// the other end would take that for the end of the data. Every handle that
// acts is opened by the path and checked itself: under Wine even a reopen of a
// handle goes by a path, which another thread's rename may have led elsewhere.
static u32 fs_open_host(const char* host, u32 flags, DWORD attributes, HANDLE* out, u8* stream)
{
    DWORD access = GENERIC_READ;
    if (flags & FS_O_WRONLY)
        access = GENERIC_WRITE;
    else if (flags & FS_O_RDWR)
        access = GENERIC_READ | GENERIC_WRITE;
    bool create = (flags & FS_O_CREAT) && !(flags & FS_O_EXISTING);
    // A free name is made by the host's exclusive create, which never follows a link there.
    bool made = create && ((flags & FS_O_EXCL) || attributes == INVALID_FILE_ATTRIBUTES);
    bool cut = create ? !made : !(flags & FS_O_EXISTING) && (flags & FS_O_TRUNC);
    // Readers may share a file with each other, never with a writer.
    DWORD share = access == GENERIC_READ ? FILE_SHARE_READ : 0;

    // A file is opened once and checked once it is made. A probe that asks no
    // access first would keep a refused writer from holding an outside file
    // for that moment, but it costs an open and a check more. It is made for
    // a reader that cuts, and for a writer of what has no attributes (a pipe,
    // to which Wine gives none, or a name gone meanwhile): a writer's handle
    // of a pipe outside, closed at its refusal, would end its reader's data.
    bool probe = access == GENERIC_READ ? cut : !made && GetFileAttributesA(host) == INVALID_FILE_ATTRIBUTES;
    HANDLE first;
    u32 r;
    if (!probe) {
        r = fs_open_checked(host, access, share, made ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &first);
        if (r)
            return fs_open_error(r);
        *stream = !fs_has_position(first);
        if (!*stream) {
            if (cut && !fs_set_end(first, 0)) {
                CloseHandle(first);
                return LV2_EIO;
            }
            *out = first;
            return LV2_OK;
        }
    } else {
        r = fs_open_checked(host, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, &first);
        if (r)
            return fs_open_error(r);
        *stream = !fs_has_position(first);
    }
    cut = cut && !*stream;
    if (cut && access == GENERIC_READ) {
        // A reader's own handle cannot cut, and a writer's would keep it from
        // sharing the file with other readers afterwards.
        HANDLE writer;
        r = fs_open_checked(host, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &writer);
        bool ok = !r && fs_set_end(writer, 0);
        if (!r)
            CloseHandle(writer);
        if (!ok) {
            u32 failed = r ? fs_open_error(r) : LV2_EIO;
            CloseHandle(first);
            return failed;
        }
        cut = false;
    }
    HANDLE h;
    r = fs_open_checked(host, access, share, OPEN_EXISTING, *stream ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL,
                        &h);
    r = r ? fs_open_error(r) : LV2_OK;
    CloseHandle(first);
    if (r)
        return r;
    // The path may name another kind of object by now (a pipe has no position).
    if (fs_has_position(h) != !*stream || (cut && !fs_set_end(h, 0))) {
        CloseHandle(h);
        return LV2_EIO;
    }
    *out = h;
    return LV2_OK;
}

static u32 fs_open_file(const char* path, u32 flags, u32* fd)
{
    char host[FS_HOST_PATH_MAX];
    DWORD attributes;
    u32 r = fs_open_check(path, flags, host, &attributes);
    if (r)
        return r;
    if (!fs_has_free_slot())
        return LV2_ENOMEM;
    HANDLE h;
    u8 stream;
    r = fs_open_host(host, flags, attributes, &h, &stream);
    if (r) {
        *fd = FS_NO_FD;
        return r;
    }
    u32 slot = fs_claim(FS_FILE, h, stream, host, nullptr);
    *fd = slot;
    if (slot == FS_NO_FD) {
        CloseHandle(h);
        return LV2_ENOMEM;
    }
    return LV2_OK;
}

u32 fs_open(const char* path, u32 flags, u32* fd)
{
    if (!path || !fd)
        return LV2_EFAULT;
    // An open that may make the file decides by the path before it acts; any
    // other checks the handle it opened, which no rename can change.
    if (!(flags & FS_O_CREAT) || (flags & FS_O_EXISTING))
        return fs_open_file(path, flags, fd);
    FsPathLock checked_and_made;
    return fs_open_file(path, flags, fd);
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
    u32 slot = fs_claim(FS_DIR, h, 0, host, &found);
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
static void fs_fill_stat(FsStat* stat, DWORD attributes, u64 atime, u64 mtime, u64 ctime, u64 size)
{
    bool dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stat->Mode = dir ? FS_MODE_DIR : FS_MODE_FILE;
    stat->Uid = -1;
    stat->Gid = -1;
    stat->Atime = atime;
    stat->Mtime = mtime;
    stat->Ctime = ctime;
    stat->Size = dir ? 0 : size;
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
        fs_fill_stat(stat, found.dwFileAttributes, fs_file_time(found.ftLastAccessTime),
                     fs_file_time(found.ftLastWriteTime), fs_file_time(found.ftCreationTime),
                     ((u64)found.nFileSizeHigh << 32) | found.nFileSizeLow);
    *read = sizeof(FsDirent);
    if (FindNextFileA(f->Handle, &f->Found))
        return LV2_OK;
    if (GetLastError() == ERROR_NO_MORE_FILES) {
        f->End = 1;
        return LV2_OK;
    }
    return LV2_EIO;
}

// Reads or writes a pipe or device, which may wait on whoever is at its other
// end for as long as they like: the wait gives up when the calling guest thread
// is asked to stop, so that closing the window ends the emulator all the same.
static bool fs_stream_transfer(HANDLE h, void* buffer, u32 size, bool write, DWORD* done)
{
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return false;
    BOOL ok = write ? WriteFile(h, buffer, size, nullptr, &ov) : ReadFile(h, buffer, size, nullptr, &ov);
    if (ok || GetLastError() == ERROR_IO_PENDING) {
        if (!ok && !thread_wait_object(ov.hEvent))
            CancelIoEx(h, &ov);
        ok = GetOverlappedResult(h, &ov, done, TRUE);
    }
    DWORD e = ok ? 0 : GetLastError();
    CloseHandle(ov.hEvent);
    // No writer left: the end of the data, as at a file's end.
    if (!write && (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE)) {
        *done = 0;
        return true;
    }
    return ok;
}

static u32 fs_transfer(const FsHandle& file, void* buffer, u64 size, bool write, u64* count)
{
    if (!file.Handle)
        return LV2_EBADF;
    if (!buffer)
        return LV2_EFAULT;
    DWORD done = 0;
    bool ok;
    if (file.Stream)
        ok = fs_stream_transfer(file.Handle, buffer, (u32)size, write, &done);
    else if (write)
        ok = WriteFile(file.Handle, buffer, (u32)size, &done, nullptr);
    else
        ok = ReadFile(file.Handle, buffer, (u32)size, &done, nullptr);
    if (!ok)
        return LV2_EIO;
    if (count)
        *count = done;
    return LV2_OK;
}

u32 fs_read(u32 fd, void* buffer, u64 size, u64* read)
{
    return fs_transfer(FsHandle(fd), buffer, size, false, read);
}

u32 fs_read_with_offset(u32 fd, i64 offset, void* buffer, u64 size, u64* read)
{
    FsHandle file(fd);
    if (!file.Handle)
        return LV2_EBADF;
    if (!buffer)
        return LV2_EFAULT;
    // A pipe has no offsets to move to.
    if (offset < 0 || file.Stream)
        return LV2_EIO;
    // The offset goes with the read, one host step, so that another thread's
    // seek or read on the descriptor meanwhile cannot move it; on a handle
    // opened for plain (not overlapped) use the position ends after the data
    // read, as a seek and a read would leave it. Not ReadFile with an OVERLAPPED
    // offset, which takes ten times as long as a plain read under Wine.
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = NtReadFile(file.Handle, nullptr, nullptr, nullptr, &io, buffer, (u32)size, &at, nullptr);
    u64 done = io.Information;
    if (status == FS_STATUS_END_OF_FILE) {
        if (!fs_seek_host(file.Handle, offset, FILE_BEGIN, nullptr))
            return LV2_EIO;
        done = 0;
    } else if (!NT_SUCCESS(status)) {
        return LV2_EIO;
    }
    if (read)
        *read = done;
    return LV2_OK;
}

u32 fs_write(u32 fd, const void* buffer, u64 size, u64* written)
{
    return fs_transfer(FsHandle(fd), (void*)buffer, size, true, written);
}

u32 fs_lseek(u32 fd, i64 offset, u32 whence, u64* position)
{
    FsHandle file(fd);
    if (!file.Handle)
        return LV2_EBADF;
    if (!position)
        return LV2_EFAULT;
    static const DWORD methods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (whence > 2 || (whence == 0 && offset < 0))
        return LV2_EINVAL;
    if (!fs_seek_host(file.Handle, offset, methods[whence], position))
        return LV2_EIO;
    return LV2_OK;
}

u32 fs_close(u32 fd)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_FILE);
    if (!f)
        return LV2_EBADF;
    if (f->Users) {
        f->Closing = 1;
        return LV2_OK;
    }
    BOOL closed = CloseHandle(f->Handle);
    f->Kind = FS_FREE;
    return closed ? LV2_OK : LV2_EFSSPECIFIC;
}

u32 fs_closedir(u32 fd)
{
    CsScope locked(&g_fs_lock);
    FsFile* f = fs_get(fd, FS_DIR);
    if (!f)
        return LV2_EBADF;
    BOOL closed = FindClose(f->Handle);
    f->Kind = FS_FREE;
    return closed ? LV2_OK : LV2_EFSSPECIFIC;
}

static u32 fs_stat_handle(HANDLE h, FsStat* stat)
{
    // Not GetFileInformationByHandle, which takes a hundred times as long as
    // these two under Wine.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof(standard)))
        return LV2_ENOENT;
    fs_fill_stat(stat, basic.FileAttributes, (u64)basic.LastAccessTime.QuadPart, (u64)basic.LastWriteTime.QuadPart,
                 (u64)basic.CreationTime.QuadPart, (u64)standard.EndOfFile.QuadPart);
    return LV2_OK;
}

// Describes the object it opened and checked, whatever happens to its name meanwhile.
static u32 fs_stat_host(const char* host, FsStat* stat)
{
    HANDLE h;
    u32 r = fs_open_checked(host, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, &h);
    if (r)
        return r == LV2_EIO ? LV2_ENOENT : r;
    r = fs_stat_handle(h, stat);
    CloseHandle(h);
    return r;
}

u32 fs_stat(const char* path, FsStat* stat)
{
    if (!path || !stat)
        return LV2_EFAULT;
    char host[FS_HOST_PATH_MAX];
    u32 r = fs_translate_path(path, host);
    return r ? r : fs_stat_host(host, stat);
}

u32 fs_fstat(u32 fd, FsStat* stat)
{
    if (!fs_is_open(fd))
        return LV2_EBADF;
    if (!stat)
        return LV2_EFAULT;
    {
        // The open file itself: its name may lead elsewhere by now.
        FsHandle file(fd);
        if (file.Handle)
            return fs_stat_handle(file.Handle, stat);
    }
    // A directory search holds no handle of the directory: its name, checked again.
    char host[FS_HOST_PATH_MAX];
    {
        CsScope locked(&g_fs_lock);
        if (!fs_get(fd, FS_DIR))
            return LV2_EBADF;
        strcpy(host, g_fs_files[fd].HostPath);
    }
    return fs_stat_host(host, stat);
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

u32 fs_ftruncate(u32 fd, u64 size)
{
    FsHandle file(fd);
    if (!file.Handle)
        return LV2_EBADF;
    // The end first: the position is the descriptor's users' to move, the end is not.
    if (!fs_set_end(file.Handle, (i64)size) || !fs_seek_host(file.Handle, (i64)size, FILE_BEGIN, nullptr))
        return LV2_EIO;
    return LV2_OK;
}

u32 fs_truncate(const char* path, i64 size)
{
    if (!path)
        return LV2_EFAULT;
    // As through fs_open (write only, the file must exist), but on a handle of
    // its own: no descriptor of the guest's is taken, so none of its threads
    // can close it under the call.
    char host[FS_HOST_PATH_MAX];
    DWORD attributes;
    HANDLE h;
    u8 stream;
    const u32 flags = FS_O_EXISTING | FS_O_WRONLY;
    if (fs_open_check(path, flags, host, &attributes) || !fs_has_free_slot() ||
        fs_open_host(host, flags, attributes, &h, &stream))
        return LV2_EFSSPECIFIC;
    u32 r = fs_set_end(h, size) ? LV2_OK : LV2_EIO;
    CloseHandle(h);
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
