/*
 * Serves the guest's file calls by turning guest addresses into checked host pointers, calling the
 * matching fs_ function, storing its results big-endian and putting the LV2 code in r3. A pointer
 * that fails its check either ends the call with an error or goes on as null for the fs_ function
 * to judge. Results are stored after success only, with two exceptions: a failed open stores
 * FS_NO_FD, and the directory entry count is cleared in advance. The sys_ functions at the end
 * lead the LV2 system calls into the same handlers.
 */
#include "sys_fs.h"
#include <cstring>
#include "hle.h"
#include "prx.h"
#include "../libfs/fs.h"
#include "../log.h"
#include "../lv2_error.h"

// A guest path: null when absent or unreadable, with *error saying why.
static const char* sys_fs_path(u32 address, u32* error)
{
    // On success *error stays unset, so callers may read it only when the returned path is null.
    const char* path = mem_guest_string(address, FS_GUEST_PATH_MAX);
    if (path)
        return path;
    // Readable but unterminated within the limit: too long rather than bad.
    bool readable = address && mem_guest_range(address, FS_GUEST_PATH_MAX + 1, MEM_ATTR_READ);
    *error = readable ? LV2_ENAMETOOLONG : LV2_EFAULT;
    // The range tested above is one byte longer than the longest path, to take in its NUL: if all
    // of it is readable, the only thing that can be missing is the terminator.
    return nullptr;
}

// An out location: null when the guest passed 0 or memory it may not write.
static u8* sys_fs_out(u32 address, u32 size)
{
    return mem_guest_range(address, size, MEM_ATTR_WRITE);
}

// Writes the guest layout field by field, big-endian and without padding: the first 64-bit field
// sits at 12, and the last one, at 44, ends at 52. Callers check sizeof(FsStat) bytes, so that
// size has to cover these 52.
static void sys_fs_put_stat(u8* p, const FsStat& st)
{
    hle_put_be32(p + 0, (u32)st.Mode);
    hle_put_be32(p + 4, (u32)st.Uid);
    hle_put_be32(p + 8, (u32)st.Gid);
    hle_put_be64(p + 12, st.Atime);
    hle_put_be64(p + 20, st.Mtime);
    hle_put_be64(p + 28, st.Ctime);
    hle_put_be64(p + 36, st.Size);
    hle_put_be64(p + 44, st.BlockSize);
}

// Handlers whose operation takes one guest path and a plain value.
typedef u32 (*FsPathOp)(const char* path, i64 value);

// The operation runs only with a checked path; otherwise the reason from sys_fs_path becomes the
// result.
static void sys_fs_path_call(PpuContext* ctx, FsPathOp op, i64 value)
{
    u32 error;
    const char* path = sys_fs_path(hle_arg32(ctx, 1), &error);
    hle_result(ctx, path ? op(path, value) : error);
}

// Arguments 1 to 3 are the path, the flags and the place for the descriptor; later ones are not
// read.
void cellFsOpen(PpuContext* ctx, bool)
{
    u32 error;
    const char* path = sys_fs_path(hle_arg32(ctx, 1), &error);
    u8* out = sys_fs_out(hle_arg32(ctx, 3), 4);
    // Both pointers are settled before anything is opened, so no descriptor is created that the
    // guest could not be told about. With both bad, the path's error wins.
    u32 r = !path ? error : !out ? LV2_EFAULT : LV2_OK;
    if (!r) {
        u32 fd = FS_NO_FD;
        r = fs_open(path, hle_arg32(ctx, 2), &fd);
        // A failed open hands out no descriptor that looks alive.
        hle_put_be32(out, r ? FS_NO_FD : fd);
    }
    // The guest may have moved the NUL since the check: print no more than was checked.
    char shown[LOG_ESCAPED_SIZE(FS_GUEST_PATH_MAX)];
    log_printf("Open: %s\n", path ? log_escape(shown, path, FS_GUEST_PATH_MAX) : "(bad path)");
    hle_result(ctx, r);
}

// Common body of the read and write calls. A read needs a buffer the guest may write and a write
// needs one it may read. A size of 0x100000010 shows why the full 64 bits are tested: its low
// half, 0x10, would pass as a 16-byte buffer while the transfer was given the whole size. A buffer
// that fails is passed on as null. The offset counts only for a read with with_offset set.
static void sys_fs_transfer(PpuContext* ctx, u32 fd, i64 offset, bool with_offset, u32 buffer, u64 size, u32 count_address, bool write)
{
    // No guest buffer is 4 GiB or more: check the whole size, not its low half.
    u8* data = size <= 0xFFFFFFFFu ? mem_guest_range(buffer, (u32)size, write ? MEM_ATTR_READ : MEM_ATTR_WRITE)
                                   : nullptr;
    // The count is optional; a given one must be writable.
    u8* count_out = count_address ? sys_fs_out(count_address, 8) : nullptr;
    // This comes before the transfer, so that no data moves and no file position changes when the
    // count could not be delivered.
    if (count_address && !count_out) {
        hle_result(ctx, LV2_EFAULT);
        return;
    }
    u64 count = 0;
    u32 r;
    if (write)
        r = fs_write(fd, data, size, &count);
    else if (with_offset)
        r = fs_read_with_offset(fd, offset, data, size, &count);
    else
        r = fs_read(fd, data, size, &count);
    // On failure the guest's count keeps its old value.
    if (!r && count_out)
        hle_put_be64(count_out, count);
    hle_result(ctx, r);
}

// Offset 0 is a placeholder here, because with_offset is false and the read goes through fs_read.
void cellFsRead(PpuContext* ctx, bool)
{
    sys_fs_transfer(ctx, hle_arg32(ctx, 1), 0, false, hle_arg32(ctx, 2), hle_arg64(ctx, 3), hle_arg32(ctx, 4), false);
}

void cellFsWrite(PpuContext* ctx, bool)
{
    sys_fs_transfer(ctx, hle_arg32(ctx, 1), 0, false, hle_arg32(ctx, 2), hle_arg64(ctx, 3), hle_arg32(ctx, 4), true);
}

// The offset takes the place of argument 2 and moves buffer, size and count one register up
// compared with cellFsRead.
static void cellFsReadWithOffset(PpuContext* ctx, bool)
{
    sys_fs_transfer(ctx, hle_arg32(ctx, 1), (i64)hle_arg64(ctx, 2), true, hle_arg32(ctx, 3), hle_arg64(ctx, 4),
                    hle_arg32(ctx, 5), false);
}

void cellFsClose(PpuContext* ctx, bool)
{
    hle_result(ctx, fs_close(hle_arg32(ctx, 1)));
}

// The offset is signed, so a seek may go backwards.
void cellFsLseek(PpuContext* ctx, bool)
{
    u8* out = sys_fs_out(hle_arg32(ctx, 4), 8);
    u64 position = 0;
    // A null position tells fs_lseek that the result has nowhere to go. The store below is not
    // guarded, so it relies on fs_lseek returning an error in that case; the other handlers that
    // pass null on rely on the same rule.
    u32 r = fs_lseek(hle_arg32(ctx, 1), (i64)hle_arg64(ctx, 2), hle_arg32(ctx, 3), out ? &position : nullptr);
    if (!r)
        hle_put_be64(out, position);
    hle_result(ctx, r);
}

static void cellFsFtruncate(PpuContext* ctx, bool)
{
    hle_result(ctx, fs_ftruncate(hle_arg32(ctx, 1), hle_arg64(ctx, 2)));
}

// These three adapters give the fs_ functions the shape of FsPathOp. The first two ignore the
// value, and the third narrows it to the 32-bit mode.
static u32 sys_fs_rmdir(const char* path, i64) { return fs_rmdir(path); }
static u32 sys_fs_unlink(const char* path, i64) { return fs_unlink(path); }
static u32 sys_fs_mkdir(const char* path, i64 mode) { return fs_mkdir(path, (u32)mode); }

static void cellFsRmdir(PpuContext* ctx, bool) { sys_fs_path_call(ctx, sys_fs_rmdir, 0); }
static void cellFsUnlink(PpuContext* ctx, bool) { sys_fs_path_call(ctx, sys_fs_unlink, 0); }
static void cellFsMkdir(PpuContext* ctx, bool) { sys_fs_path_call(ctx, sys_fs_mkdir, hle_arg32(ctx, 2)); }
// fs_truncate already has the shape of FsPathOp and needs no adapter; the new length keeps its 64
// bits.
static void cellFsTruncate(PpuContext* ctx, bool) { sys_fs_path_call(ctx, fs_truncate, (i64)hle_arg64(ctx, 2)); }
static void cellFsAllocateFileAreaWithoutZeroFill(PpuContext* ctx, bool)
{
    sys_fs_path_call(ctx, fs_allocate_file_area, (i64)hle_arg64(ctx, 2));
}

// Follows the same order as cellFsOpen: both pointers are checked first, and a failed open stores
// FS_NO_FD.
static void cellFsOpendir(PpuContext* ctx, bool)
{
    u32 error;
    const char* path = sys_fs_path(hle_arg32(ctx, 1), &error);
    u8* out = sys_fs_out(hle_arg32(ctx, 2), 4);
    u32 r = !path ? error : !out ? LV2_EFAULT : LV2_OK;
    if (!r) {
        u32 fd = FS_NO_FD;
        r = fs_opendir(path, &fd);
        hle_put_be32(out, r ? FS_NO_FD : fd);
    }
    // The guest may have moved the NUL since the check: print no more than was checked.
    char shown[LOG_ESCAPED_SIZE(FS_GUEST_PATH_MAX)];
    log_printf("Open dir: %s\n", path ? log_escape(shown, path, FS_GUEST_PATH_MAX) : "(bad path)");
    hle_result(ctx, r);
}

// The entry is read into a host-side copy, so guest memory changes only when an entry was
// delivered.
static void cellFsReaddir(PpuContext* ctx, bool)
{
    u8* entry = sys_fs_out(hle_arg32(ctx, 2), sizeof(FsDirent));
    u8* count_out = sys_fs_out(hle_arg32(ctx, 3), 8);
    FsDirent dirent;
    u64 count = 0;
    u32 r = fs_readdir(hle_arg32(ctx, 1), entry ? &dirent : nullptr, count_out ? &count : nullptr);
    if (!r) {
        // Success with a count of 0 means that no entry was read: the guest's entry is left alone
        // and only the 0 is stored. The entry is copied as it is, without swapping bytes.
        if (count)
            memcpy(entry, &dirent, sizeof(dirent));
        hle_put_be64(count_out, count);
    }
    hle_result(ctx, r);
}

static void cellFsClosedir(PpuContext* ctx, bool)
{
    hle_result(ctx, fs_closedir(hle_arg32(ctx, 1)));
}

// A bad path is reported before a bad output address, and fs_stat is not called for it.
static void cellFsStat(PpuContext* ctx, bool)
{
    u32 error;
    const char* path = sys_fs_path(hle_arg32(ctx, 1), &error);
    u8* out = sys_fs_out(hle_arg32(ctx, 2), sizeof(FsStat));
    FsStat st;
    u32 r = !path ? error : fs_stat(path, out ? &st : nullptr);
    if (!r)
        sys_fs_put_stat(out, st);
    hle_result(ctx, r);
}

// With no path to check, a bad output address reaches fs_fstat as null together with the
// descriptor.
static void cellFsFstat(PpuContext* ctx, bool)
{
    u8* out = sys_fs_out(hle_arg32(ctx, 2), sizeof(FsStat));
    FsStat st;
    u32 r = fs_fstat(hle_arg32(ctx, 1), out ? &st : nullptr);
    if (!r)
        sys_fs_put_stat(out, st);
    hle_result(ctx, r);
}

// The second path is looked at only if the first is good, so error holds the reason for the first
// bad one.
static void cellFsRename(PpuContext* ctx, bool)
{
    u32 error;
    const char* from = sys_fs_path(hle_arg32(ctx, 1), &error);
    const char* to = from ? sys_fs_path(hle_arg32(ctx, 2), &error) : nullptr;
    hle_result(ctx, to ? fs_rename(from, to) : error);
}

// Both sizes are required: either address may turn into null, and on success both values are
// stored.
static void cellFsFGetBlockSize(PpuContext* ctx, bool)
{
    u8* sector_out = sys_fs_out(hle_arg32(ctx, 2), 8);
    u8* block_out = sys_fs_out(hle_arg32(ctx, 3), 8);
    u64 sector = 0, block = 0;
    u32 r = fs_fget_block_size(hle_arg32(ctx, 1), sector_out ? &sector : nullptr, block_out ? &block : nullptr);
    if (!r) {
        hle_put_be64(sector_out, sector);
        hle_put_be64(block_out, block);
    }
    hle_result(ctx, r);
}

// The four arguments are passed on as plain 32-bit numbers; no guest memory is read or written
// here.
static void cellFsSetIoBuffer(PpuContext* ctx, bool)
{
    hle_result(ctx, fs_set_io_buffer(hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 4)));
}

static void cellFsSetDefaultContainer(PpuContext* ctx, bool)
{
    hle_result(ctx, fs_set_default_container(hle_arg32(ctx, 1), hle_arg32(ctx, 2)));
}

static void cellFsSetIoBufferFromDefaultContainer(PpuContext* ctx, bool)
{
    hle_result(ctx, fs_set_io_buffer_from_default_container(hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3)));
}

// One entry per call: the directory entry and that entry's own attributes.
static void cellFsGetDirectoryEntries(PpuContext* ctx, bool)
{
    // The checks go from the buffer size to the addresses. An entry takes 52 + 258 = 310 bytes, so
    // a size of 309 gives LV2_EINVAL, while 310 and 3100 both yield a single entry.
    u32 fd = hle_arg32(ctx, 1);
    // A buffer too small for one entry would be overrun.
    if (hle_arg32(ctx, 3) < FS_DIRECTORY_ENTRY_SIZE) {
        hle_result(ctx, LV2_EINVAL);
        return;
    }
    u8* entry = sys_fs_out(hle_arg32(ctx, 2), FS_DIRECTORY_ENTRY_SIZE);
    u8* count_out = sys_fs_out(hle_arg32(ctx, 4), 4);
    if (!entry || !count_out) {
        hle_result(ctx, LV2_EFAULT);
        return;
    }
    // Clearing the count first makes a failed read, or one that finds nothing, show up as zero
    // entries. This count has 32 bits, unlike the 64-bit one of cellFsReaddir.
    hle_put_be32(count_out, 0);
    FsDirent dirent;
    FsStat st;
    u64 read = 0;
    u32 r = fs_readdir_stat(fd, &dirent, &st, &read);
    if (!r && read) {
        // The attributes fill the front of the entry and the name record follows directly after
        // them, at sizeof(FsStat).
        sys_fs_put_stat(entry, st);
        memcpy(entry + sizeof(FsStat), &dirent, sizeof(dirent));
        hle_put_be32(count_out, 1);
    }
    hle_result(ctx, r);
}

// The system calls use the same registers, so the context is passed on unchanged. The flag says
// where the call came from, but these handlers do not look at it.
void sys_open(PpuContext* ctx) { cellFsOpen(ctx, true); }
void sys_read(PpuContext* ctx) { cellFsRead(ctx, true); }
void sys_write(PpuContext* ctx) { cellFsWrite(ctx, true); }
void sys_close(PpuContext* ctx) { cellFsClose(ctx, true); }
void sys_seek(PpuContext* ctx) { cellFsLseek(ctx, true); }

// The rows may stand in any order as long as no FNID occurs twice, since lookup returns the first
// match. The five handlers shared with the system calls are registered here as well.
void prx_sys_fs_register()
{
    static const PrxFunction functions[] = {
        {cellFsFtruncate, "cellFsFtruncate", "sys_fs", 0x0e2939e5},
        {cellFsRmdir, "cellFsRmdir", "sys_fs", 0x2796fdf3},
        {cellFsClose, "cellFsClose", "sys_fs", 0x2cb51f0d},
        {cellFsOpendir, "cellFsOpendir", "sys_fs", 0x3f61245c},
        {cellFsRead, "cellFsRead", "sys_fs", 0x4d5ff8e2},
        {cellFsReaddir, "cellFsReaddir", "sys_fs", 0x5c74903d},
        {cellFsOpen, "cellFsOpen", "sys_fs", 0x718bf5f8},
        {cellFsStat, "cellFsStat", "sys_fs", 0x7de6dced},
        {cellFsUnlink, "cellFsUnlink", "sys_fs", 0x7f4677a8},
        {cellFsLseek, "cellFsLseek", "sys_fs", 0xa397d042},
        {cellFsMkdir, "cellFsMkdir", "sys_fs", 0xba901fe6},
        {cellFsTruncate, "cellFsTruncate", "sys_fs", 0xc9dc3ac5},
        {cellFsWrite, "cellFsWrite", "sys_fs", 0xecdcf2ab},
        {cellFsFstat, "cellFsFstat", "sys_fs", 0xef3efa34},
        {cellFsRename, "cellFsRename", "sys_fs", 0xf12eecc8},
        {cellFsClosedir, "cellFsClosedir", "sys_fs", 0xff42dcc3},
        {cellFsAllocateFileAreaWithoutZeroFill, "cellFsAllocateFileAreaWithoutZeroFill", "sys_fs", 0x7a0329a1},
        {cellFsFGetBlockSize, "cellFsFGetBlockSize", "sys_fs", 0xcb588dba},
        {cellFsReadWithOffset, "cellFsReadWithOffset", "sys_fs", 0x0d5b4a14},
        {cellFsSetIoBuffer, "cellFsSetIoBuffer", "sys_fs", 0x3140f6e1},
        {cellFsSetDefaultContainer, "cellFsSetDefaultContainer", "sys_fs", 0x02671310},
        {cellFsSetIoBufferFromDefaultContainer, "cellFsSetIoBufferFromDefaultContainer", "sys_fs", 0x75f16dc5},
        {cellFsGetDirectoryEntries, "cellFsGetDirectoryEntries", "sys_fs", 0x9b882495},
    };
    for (const PrxFunction& f : functions)
        prx_register_function(f.Handler, f.Name, f.Module, f.Fnid);
}
