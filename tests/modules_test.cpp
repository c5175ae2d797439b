// The system modules' handlers as the guest calls them: registers in, result in
// r3 and the bytes they leave in guest memory.
#include <windows.h>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include "exit_request.h"
#include "gcm/video.h"
#include "libfs/fs.h"
#include "lv2_error.h"
#include "memory.h"
#include "ppu/ppu_thread.h"
#include "prx/cellSysmodule.h"
#include "prx/cellSysutil.h"
#include "prx/hle.h"
#include "prx/pad.h"
#include "prx/prx.h"
#include "prx/sys_fs.h"
#include "syscall.h"
#include "test_thread.h"
#include "test_util.h"

// The fixed areas all lie below G_HEAP, which is passed on as the image end, so the heap cannot
// hand out an address inside them.
enum : u32
{
    G_DATA = 0x00100000, // readable and writable scratch of the tests
    G_DATA_SIZE = 0x10000,
    G_READONLY = 0x00200000,
    G_NONE = 0x00300000, // no attributes
    G_HEAP = 0x00400000,
};

class Modules : public ::testing::Test
{
protected:
    // Memory, heap and modules are set up once for the whole suite. A heap block or a global state
    // that one test leaves behind is therefore seen by the next; only what SetUp resets is fresh.
    static void SetUpTestSuite()
    {
        mem_init();
        mem_set_attr(G_DATA, G_DATA_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
        mem_set_attr(G_READONLY, 0x1000, MEM_ATTR_READ);
        mem_heap_init(G_HEAP);
        prx_register_modules();
    }
    static void TearDownTestSuite()
    {
        // Undone in reverse order, with the modules leaving while guest memory still exists.
        prx_unregister_modules();
        mem_shutdown();
    }
    void SetUp() override
    {
        Root = test_dir("modules_root");
        fs_init(Root.c_str());
        // The tests put their files here through host paths before the guest opens them, so the
        // folder must exist.
        CreateDirectoryA((Root + "\\app_home").c_str(), nullptr);
        // The pattern makes untouched bytes visible: a 0xEE behind a record proves that a handler
        // did not write too far.
        memset(mem_get_base() + G_DATA, 0xEE, G_DATA_SIZE);
        // Assigns only the register part of the context; its other members keep their values from
        // one test to the next.
        static_cast<PpuContextRegs&>(Ctx) = PpuContextRegs{};
    }
    void TearDown() override
    {
        // A descriptor can be a file or a directory, so fs_closedir is tried when fs_close fails.
        // Without this sweep a test that stopped early would leave 3 in use, the number later
        // tests expect first.
        for (u32 fd = FS_FIRST_FD; fd < FS_MAX_FILES; fd++)
            if (fs_close(fd))
                fs_closedir(fd);
    }

    // Calls the registered handler with r3 upward set to args; returns r3.
    u64 Call(const char* module, u32 fnid, std::initializer_list<u64> args)
    {
        PrxFunction f = prx_find_function(module, fnid);
        // An unknown id yields a handler as well, prx_unknown_function, so a mistyped number has
        // to be caught by comparing the pointer.
        EXPECT_NE(f.Handler, prx_unknown_function) << module << " " << std::hex << fnid;
        u32 k = 3;
        // Arguments go in as full 64-bit registers, which lets tests pass sizes and ids with upper
        // bits set. With an empty list r3 keeps what the last call left in it.
        for (u64 a : args)
            Ctx.gpr[k++] = a;
        f.Handler(&Ctx, false);
        return Ctx.gpr[3];
    }
    // Adds the base without any check, so it suits only addresses in main memory.
    u8* G(u32 address) { return mem_get_base() + address; }
    // Returns the address so that a call can stand directly in an argument list. Texts placed in
    // one test need offsets far enough apart not to overwrite each other.
    u32 Str(u32 address, const char* text)
    {
        strcpy((char*)G(address), text);
        return address;
    }
    u64 Be(u32 address, u32 size)
    {
        u64 v = 0;
        // The first byte ends up highest: 05 00 gives 5, then 5 << 8 | 0 = 0x500.
        for (u32 i = 0; i < size; i++)
            v = v << 8 | G(address)[i];
        return v;
    }

    std::string Root;
    PpuContext Ctx;
};

// Error codes reach r3 sign-extended: 0x80010002 becomes 0xFFFFFFFF80010002. Without the step
// through i32 the upper half would be 0 and no comparison with a failed call would match.
static u64 lv2(u32 code)
{
    return (u64)(i64)(i32)code;
}

enum : u32
{
    FS_OPEN = 0x718bf5f8, FS_READ = 0x4d5ff8e2, FS_WRITE = 0xecdcf2ab, FS_CLOSE = 0x2cb51f0d,
    FS_LSEEK = 0xa397d042, FS_STAT = 0x7de6dced, FS_FSTAT = 0xef3efa34, FS_OPENDIR = 0x3f61245c,
    FS_READDIR = 0x5c74903d, FS_CLOSEDIR = 0xff42dcc3, FS_ENTRIES = 0x9b882495, FS_MKDIR = 0xba901fe6,
    FS_RENAME = 0xf12eecc8, FS_UNLINK = 0x7f4677a8, FS_RMDIR = 0x2796fdf3, FS_TRUNCATE = 0xc9dc3ac5,
    FS_FTRUNCATE = 0x0e2939e5, FS_READ_OFFSET = 0x0d5b4a14, FS_BLOCK = 0xcb588dba, FS_ALLOCATE = 0x7a0329a1,
};

TEST_F(Modules, FsOpenReadSeekAndClose)
{
    test_write_file(Root + "\\app_home\\a.txt", "hi");
    // The file on the host is a.txt, so this also shows that guest paths ignore case.
    u32 path = Str(G_DATA, "/app_home/A.TXT");
    EXPECT_EQ(Call("sys_fs", FS_OPEN, {path, 0, G_DATA + 0x100}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x100, 4), 3u);

    // Count as a big-endian u64; the buffer gets the bytes; a null count is skipped.
    EXPECT_EQ(Call("sys_fs", FS_READ, {3, G_DATA + 0x200, 4, G_DATA + 0x110}), 0u);
    // Four bytes were asked for and the file has two; the count says what was really read.
    EXPECT_EQ(Be(G_DATA + 0x110, 8), 2u);
    // The third byte still has the fill pattern, so nothing was written beyond the two bytes read.
    EXPECT_EQ(memcmp(G(G_DATA + 0x200), "hi\xEE", 3), 0);
    EXPECT_EQ(Call("sys_fs", FS_READ_OFFSET, {3, 1, G_DATA + 0x200, 4, 0}), 0u);
    EXPECT_EQ(G(G_DATA + 0x200)[0], 'i');
    // Whence 2 counts from the end, so offset 0 gives the file size. The next call asks for a
    // position before the start, which is an error.
    EXPECT_EQ(Call("sys_fs", FS_LSEEK, {3, 0, 2, G_DATA + 0x118}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x118, 8), 2u);
    EXPECT_EQ(Call("sys_fs", FS_LSEEK, {3, (u64)-1, 0, G_DATA + 0x118}), lv2(LV2_EINVAL));
    EXPECT_EQ(Be(G_DATA + 0x118, 8), 2u); // a failed call leaves the out value alone

    // Bad guest memory never reaches the host: the count, buffer or position
    // must be writable guest memory.
    struct Case { const char* what; u64 result; } cases[] = {
        {"read into read-only", Call("sys_fs", FS_READ, {3, G_READONLY, 4, 0})},
        {"read into nothing", Call("sys_fs", FS_READ, {3, G_NONE, 4, 0})},
        {"read past main memory", Call("sys_fs", FS_READ, {3, 0x0FFFFFFE, 4, 0})},
        {"read count read-only", Call("sys_fs", FS_READ, {3, G_DATA + 0x200, 4, G_READONLY})},
        {"write from nothing", Call("sys_fs", FS_WRITE, {3, G_NONE, 4, 0})},
        // A size whose low 32 bits fit the buffer is still the whole size.
        {"read of 4 GiB + 4", Call("sys_fs", FS_READ, {3, G_DATA + 0x200, 0x100000004ull, 0})},
        {"read of 4 GiB", Call("sys_fs", FS_READ, {3, G_DATA + 0x200, 0x100000000ull, 0})},
        {"read at offset of 4 GiB + 4", Call("sys_fs", FS_READ_OFFSET, {3, 0, G_DATA + 0x200, 0x100000004ull, 0})},
        {"write of 4 GiB + 4", Call("sys_fs", FS_WRITE, {3, G_DATA + 0x200, 0x100000004ull, 0})},
        {"lseek position read-only", Call("sys_fs", FS_LSEEK, {3, 0, 0, G_READONLY})},
        {"lseek null position", Call("sys_fs", FS_LSEEK, {3, 0, 0, 0})},
    };
    // The calls ran in order while the table was being built; this loop only compares. All of them
    // must fail with the descriptor still open, which the close below confirms.
    for (const Case& c : cases)
        EXPECT_EQ(c.result, lv2(LV2_EFAULT)) << c.what;
    EXPECT_EQ(Call("sys_fs", FS_CLOSE, {3}), 0u);
    // Closing takes the descriptor away at once, so the same number is now unknown.
    EXPECT_EQ(Call("sys_fs", FS_CLOSE, {3}), lv2(LV2_EBADF));
}

// Another guest thread keeps replacing the NUL of the path: the log line never
// shows more of the path than the check allowed.
TEST_F(Modules, FsOpenLogsOnlyTheCheckedPath)
{
    const char text[] = "/app_home/missing";
    u32 path = Str(G_DATA, text);
    const u32 tail = 2000;
    // sizeof counts the NUL, so the filler starts right behind it. Once the NUL is replaced, the
    // path appears to go on for another 2000 characters, up to the zero set on the next line.
    memset(G(G_DATA + sizeof(text)), 'z', tail);
    G(G_DATA + sizeof(text) + tail)[0] = 0;
    std::atomic<bool> done{false};
    testing::internal::CaptureStdout();
    {
        TestThread flipper([&] {
            // Volatile keeps the compiler from merging the repeated stores, which would take away
            // the race the test needs.
            volatile u8* nul = G(G_DATA + sizeof(text) - 1);
            while (!done)
                *nul = *nul ? 0 : 'x';
        });
        for (int i = 0; i < 1000; i++) {
            // The result goes to offset 0x1000 = 4096, well clear of the path and its filler,
            // which end near 2020.
            Call("sys_fs", FS_OPEN, {path, 0, G_DATA + 0x1000});
            Call("sys_fs", FS_OPENDIR, {path, G_DATA + 0x1000});
        }
        // Has to be set before the thread object goes out of scope, as the thread's loop ends on
        // nothing else.
        done = true;
    }
    std::string out = testing::internal::GetCapturedStdout();
    size_t longest = 0;
    // Looks for the longest printed line. The last one may lack a newline, in which case it ends
    // with the text.
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        longest = std::max(longest, end - at);
        at = end + 1;
    }
    // The longest line allowed is this prefix with a path of the greatest length the check
    // accepts.
    EXPECT_LE(longest, strlen("Open dir: ") + FS_GUEST_PATH_MAX);
}

TEST_F(Modules, FsOpenFailuresHandOutNoDescriptor)
{
    std::string long_path = "/app_home/" + std::string(1100, 'a');
    // Sits at 0x1000 because its 1110 characters would run over the short paths and the result
    // word near the start of the scratch area.
    u32 too_long = Str(G_DATA + 0x1000, long_path.c_str());
    // The stored column tells how far a call got. With a readable path the failed open writes
    // 0xFFFFFFFF; when the path itself is refused, the word keeps its 0xEE fill. In the last two
    // rows there is no scratch word to look at, so the column is unused.
    struct Case { u32 path; u32 flags; u32 out; u64 result; u64 stored; } cases[] = {
        {Str(G_DATA, "/app_home/none"), 0, G_DATA + 0x100, lv2(LV2_ENOENT), 0xFFFFFFFF},
        {Str(G_DATA + 0x20, "/dev_flash/x"), 0, G_DATA + 0x100, lv2(LV2_ENOTMOUNTED), 0xFFFFFFFF},
        {too_long, 0, G_DATA + 0x100, lv2(LV2_ENAMETOOLONG), 0xEEEEEEEE},
        {0, 0, G_DATA + 0x100, lv2(LV2_EFAULT), 0xEEEEEEEE},
        {G_NONE, 0, G_DATA + 0x100, lv2(LV2_EFAULT), 0xEEEEEEEE},
        {Str(G_DATA + 0x40, "/app_home/new"), 0x41, G_READONLY, lv2(LV2_EFAULT), 0},
        {Str(G_DATA + 0x60, "/app_home/new"), 0x41, 0, lv2(LV2_EFAULT), 0},
    };
    for (const Case& c : cases) {
        // Refilled for each row, since an earlier row may have stored 0xFFFFFFFF in the same word.
        memset(G(G_DATA + 0x100), 0xEE, 4);
        EXPECT_EQ(Call("sys_fs", FS_OPEN, {c.path, c.flags, c.out}), c.result) << std::hex << c.path;
        if (c.out == G_DATA + 0x100) {
            EXPECT_EQ(Be(G_DATA + 0x100, 4), c.stored) << std::hex << c.path;
        }
    }
    // Nothing was created for an open whose descriptor could not be delivered.
    EXPECT_EQ(GetFileAttributesA((Root + "\\app_home\\new").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Modules, FsStatRecordsAreBigEndian)
{
    test_write_file(Root + "\\app_home\\big", std::string(0x1234, 'b'));
    u32 path = Str(G_DATA, "/app_home/big");
    EXPECT_EQ(Call("sys_fs", FS_STAT, {path, G_DATA + 0x100}), 0u);
    // 0x8000 marks a regular file and 0x1C0 is octal 700, read, write and execute for the owner.
    EXPECT_EQ(Be(G_DATA + 0x100, 4), 0x81C0u);
    EXPECT_EQ(Be(G_DATA + 0x104, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Be(G_DATA + 0x108, 4), 0xFFFFFFFFu);
    // The record is packed: the size is at 36 and the block size at 44, so it ends at 52. That is
    // why byte 52 must still be 0xEE.
    EXPECT_EQ(Be(G_DATA + 0x100 + 36, 8), 0x1234u);
    EXPECT_EQ(Be(G_DATA + 0x100 + 44, 8), 0x1000u);
    EXPECT_EQ(G(G_DATA + 0x100 + 52)[0], 0xEE);
    u64 mtime = Be(G_DATA + 0x100 + 20, 8);
    // Seconds since 1970 would be far below this bound, while the 100 ns ticks of a Windows file
    // time lie above it for a file written today.
    EXPECT_GT(mtime, 0x01D0000000000000ull);

    EXPECT_EQ(Call("sys_fs", FS_OPEN, {path, 0, G_DATA + 0x180}), 0u);
    EXPECT_EQ(Call("sys_fs", FS_FSTAT, {3, G_DATA + 0x200}), 0u);
    // Stat by path and by descriptor must agree in all 52 bytes, times included.
    EXPECT_EQ(memcmp(G(G_DATA + 0x100), G(G_DATA + 0x200), 52), 0);
    EXPECT_EQ(Call("sys_fs", FS_BLOCK, {3, G_DATA + 0x300, G_DATA + 0x308}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x300, 8), 4096u);
    EXPECT_EQ(Be(G_DATA + 0x308, 8), 4096u);
    EXPECT_EQ(Call("sys_fs", FS_STAT, {Str(G_DATA + 0x400, "/app_home/none"), G_DATA + 0x100}), lv2(LV2_ENOENT));
    EXPECT_EQ(Call("sys_fs", FS_STAT, {path, G_READONLY}), lv2(LV2_EFAULT));
}

TEST_F(Modules, FsDirectoryEntriesOnePerCall)
{
    CreateDirectoryA((Root + "\\app_home\\d").c_str(), nullptr);
    CreateDirectoryA((Root + "\\app_home\\d\\sub").c_str(), nullptr);
    test_write_file(Root + "\\app_home\\d\\only", "12345");
    test_write_file(Root + "\\app_home\\d\\empty", "");
    u32 path = Str(G_DATA, "/app_home/d");
    EXPECT_EQ(Call("sys_fs", FS_OPENDIR, {path, G_DATA + 0x100}), 0u);
    u32 fd = (u32)Be(G_DATA + 0x100, 4);
    EXPECT_EQ(fd, 3u);
    // One entry needs 310 bytes, a stat record of 52 and a directory record of 258. A buffer one
    // byte short is refused before any entry is used up, as all five still follow.
    EXPECT_EQ(Call("sys_fs", FS_ENTRIES, {fd, G_DATA + 0x200, 309, G_DATA + 0x104}), lv2(LV2_EINVAL));
    // Each entry carries its own attributes: the same record that cellFsStat gives
    // for its path, whatever the order of the entries.
    const struct { const char* Name; const char* Path; u8 Type; u32 Mode; u64 Size; } expected[] = {
        {".", "/app_home/d", 1, 0x41C0, 0},          {"..", "/app_home", 1, 0x41C0, 0},
        {"sub", "/app_home/d/sub", 1, 0x41C0, 0},    {"only", "/app_home/d/only", 2, 0x81C0, 5},
        {"empty", "/app_home/d/empty", 2, 0x81C0, 0},
    };
    std::string names;
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++) {
        EXPECT_EQ(Call("sys_fs", FS_ENTRIES, {fd, G_DATA + 0x200, 310, G_DATA + 0x104}), 0u);
        EXPECT_EQ(Be(G_DATA + 0x104, 4), 1u);
        // The directory record comes after the stat record: type in byte 0, name length in byte 1,
        // then the name with its NUL.
        const u8* dirent = G(G_DATA + 0x200 + 52);
        std::string name = (const char*)dirent + 2;
        EXPECT_EQ(dirent[1], name.size());
        names += name + " ";
        // The host decides the order of the entries, so the expected row is found by name.
        for (const auto& e : expected) {
            if (name != e.Name)
                continue;
            EXPECT_EQ(dirent[0], e.Type) << name;
            EXPECT_EQ(Be(G_DATA + 0x200, 4), e.Mode) << name;
            EXPECT_EQ(Be(G_DATA + 0x200 + 36, 8), e.Size) << name;
            EXPECT_EQ(Be(G_DATA + 0x200 + 44, 8), 4096u) << name;
            EXPECT_EQ(Call("sys_fs", FS_STAT, {Str(G_DATA + 0x600, e.Path), G_DATA + 0x700}), 0u) << name;
            // Owner, group, modification and creation times as the entry's own stat
            // gives them (reading the directory may touch its access time).
            EXPECT_EQ(memcmp(G(G_DATA + 0x200 + 4), G(G_DATA + 0x700 + 4), 8), 0) << name;
            EXPECT_EQ(memcmp(G(G_DATA + 0x200 + 20), G(G_DATA + 0x700 + 20), 16), 0) << name;
        }
    }
    // Spaces on both sides make this a whole-word search; otherwise the name . would be found
    // inside .. as well.
    for (const auto& e : expected)
        EXPECT_NE((" " + names).find(std::string(" ") + e.Name + " "), std::string::npos) << names;
    // The end of the directory is not an error: the call succeeds with a count of 0.
    EXPECT_EQ(Call("sys_fs", FS_ENTRIES, {fd, G_DATA + 0x200, 310, G_DATA + 0x104}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x104, 4), 0u);
    EXPECT_EQ(Call("sys_fs", FS_CLOSEDIR, {fd}), 0u);

    // Closing freed descriptor 3 and this open gets it again, so the calls below use the number
    // directly.
    EXPECT_EQ(Call("sys_fs", FS_OPENDIR, {path, G_DATA + 0x100}), 0u);
    EXPECT_EQ(Call("sys_fs", FS_READDIR, {3, G_DATA + 0x400, G_DATA + 0x108}), 0u);
    // The older call reports bytes, not entries: 258 is one directory record of 1 + 1 + 256.
    EXPECT_EQ(Be(G_DATA + 0x108, 8), 258u);
    EXPECT_EQ(Call("sys_fs", FS_READDIR, {3, G_READONLY, G_DATA + 0x108}), lv2(LV2_EFAULT));
    EXPECT_EQ(Call("sys_fs", FS_CLOSEDIR, {3}), 0u);
    EXPECT_EQ(Call("sys_fs", FS_OPENDIR, {Str(G_DATA + 0x20, "/app_home/none"), G_DATA + 0x100}), lv2(LV2_ENOENT));
    // As with files, a failed open overwrites the old descriptor with all ones.
    EXPECT_EQ(Be(G_DATA + 0x100, 4), 0xFFFFFFFFu);
}

TEST_F(Modules, FsPathOperations)
{
    test_write_file(Root + "\\app_home\\ten", "0123456789");
    u32 a = Str(G_DATA, "/app_home/x/y");
    u32 b = Str(G_DATA + 0x40, "/app_home/z");
    u32 ten = Str(G_DATA + 0x80, "/app_home/ten");
    // The rows depend on one another and run from top to bottom. The first mkdir also has to make
    // the missing parent x, rename moves y to z, and rmdir then removes z. Mode 0x1C0 is accepted
    // and 0x1FF is not.
    struct Case { const char* what; u64 result; u64 expected; } cases[] = {
        {"mkdir", Call("sys_fs", FS_MKDIR, {a, 0x1C0}), 0},
        {"mkdir again", Call("sys_fs", FS_MKDIR, {a, 0x1C0}), lv2(LV2_EEXIST)},
        {"mkdir mode", Call("sys_fs", FS_MKDIR, {b, 0x1FF}), lv2(LV2_EPERM)},
        {"rename", Call("sys_fs", FS_RENAME, {a, b}), 0},
        {"rename bad", Call("sys_fs", FS_RENAME, {b, G_NONE}), lv2(LV2_EFAULT)},
        {"rmdir", Call("sys_fs", FS_RMDIR, {b}), 0},
        {"rmdir missing", Call("sys_fs", FS_RMDIR, {b}), lv2(LV2_ENOENT)},
        {"truncate", Call("sys_fs", FS_TRUNCATE, {ten, 4}), 0},
        {"allocate", Call("sys_fs", FS_ALLOCATE, {ten, 6}), 0},
        {"unlink", Call("sys_fs", FS_UNLINK, {ten}), 0},
        {"unlink missing", Call("sys_fs", FS_UNLINK, {ten}), lv2(LV2_ENOENT)},
        {"ftruncate bad", Call("sys_fs", FS_FTRUNCATE, {3, 0}), lv2(LV2_EBADF)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(Modules, SysmoduleServesItsIds)
{
    // The last id has 0x10 in its low 32 bits, which is served, but the whole 64-bit value is
    // compared and so it is unknown.
    struct Case { u64 id; u64 result; } cases[] = {
        {0x0E, 0}, {0x10, 0}, {0x17, 0}, {0x1C, 0}, {0x1F, 0}, {0x31, 0},
        {0x11, lv2(SYSMODULE_ERROR_UNKNOWN)}, {0x32, lv2(SYSMODULE_ERROR_UNKNOWN)},
        {0, lv2(SYSMODULE_ERROR_UNKNOWN)}, {0x0D, lv2(SYSMODULE_ERROR_UNKNOWN)},
        {0x100000010ull, lv2(SYSMODULE_ERROR_UNKNOWN)},
    };
    // Three different functions must give the same answer for each id, in any order of calls.
    for (u32 fnid : {0x32267a31u, 0x112a5ee9u, 0x5a59e258u})
        for (const Case& c : cases)
            EXPECT_EQ(Call("cellSysmodule", fnid, {c.id}), c.result) << std::hex << fnid << " " << c.id;
}

TEST_F(Modules, SysCacheMountMakesTheCacheDirectory)
{
    // The path is filled in even when the mount is refused. Mounting the same id twice gives 0 the
    // first time and 1 the second, so the order of the first two rows matters.
    struct Case { const char* id; u64 result; const char* path; } cases[] = {
        {"", 0, "/dev_hdd1/test"},
        {"", 1, "/dev_hdd1/test"},
        {"GAME01", 0, "/dev_hdd1/GAME01"},
        {"../../x", SYSCACHE_ERROR_NOTMOUNTED, "/dev_hdd1/../../x"},
        {"a:b", SYSCACHE_ERROR_ACCESS, "/dev_hdd1/a:b"},
    };
    for (const Case& c : cases) {
        // The id field is 32 bytes and the path comes right after it. Clearing the field removes
        // what is left of a longer id from the row before.
        memset(G(G_DATA), 0, 32);
        strcpy((char*)G(G_DATA), c.id);
        // Sign extension matters only for the error codes; 0 and 1 pass through lv2 unchanged.
        EXPECT_EQ(Call("cellSysutil", 0x1e7bff94, {G_DATA}), lv2((u32)c.result)) << c.id;
        EXPECT_STREQ((const char*)G(G_DATA + 32), c.path) << c.id;
    }
    EXPECT_NE(GetFileAttributesA((Root + "\\dev_hdd1\\game01").c_str()), INVALID_FILE_ATTRIBUTES);
    // An id without a terminator is cut at 31 characters.
    memset(G(G_DATA), 'q', 32);
    EXPECT_EQ(Call("cellSysutil", 0x1e7bff94, {G_DATA}), 0u);
    EXPECT_EQ(std::string((const char*)G(G_DATA + 32)), "/dev_hdd1/" + std::string(31, 'q'));
    EXPECT_EQ(Call("cellSysutil", 0x1e7bff94, {0}), lv2(SYSCACHE_ERROR_PARAM));
}

TEST_F(Modules, SystemParameter)
{
    EXPECT_EQ(Call("cellSysutil", 0x40e895d3, {0x112, G_DATA}), 0u);
    EXPECT_EQ(Be(G_DATA, 4), 1u);
    // The id is printed in hex without a prefix. An unknown one ends the process, as this function
    // is not given an error to return.
    EXPECT_FATAL(Call("cellSysutil", 0x40e895d3, {0x113, G_DATA}), "Unknown id 113");
}

TEST_F(Modules, SysIoReportsThePadAndCounts)
{
    EXPECT_EQ(Call("sys_io", 0x1cf98800, {7}), 0u);
    EXPECT_EQ(Call("sys_io", 0xa703a51d, {G_DATA}), 0u);
    // The first word is the count given to the call above, here 7, not the number of pads present.
    EXPECT_EQ(Be(G_DATA, 4), 7u);
    EXPECT_EQ(Be(G_DATA + 4, 4), 1u);
    EXPECT_EQ(Be(G_DATA + 8, 4), 0u);
    EXPECT_EQ(Be(G_DATA + 12, 4), 1u);
    for (u32 at = 16; at < 44; at++)
        EXPECT_EQ(G(G_DATA)[at], 0) << at;
    // The record is 44 bytes long, four words and 28 zero bytes, and nothing behind it is written.
    EXPECT_EQ(G(G_DATA)[44], 0xEE);

    // Pressing A shows up as 0x80 in the halfword at offset 10.
    pad_key_down('A', false);
    EXPECT_EQ(Call("sys_io", 0x8b72cda1, {0, G_DATA + 0x200}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x200, 4), 8u);
    EXPECT_EQ(Be(G_DATA + 0x206, 2), 0x74u);
    EXPECT_EQ(Be(G_DATA + 0x20A, 2), 0x80u);
    // Four halfwords at rest, each 0x80, the middle of 0 to 255. The record is 4 bytes and 64
    // halfwords, which makes the 132 checked next.
    EXPECT_EQ(Be(G_DATA + 0x20C, 8), 0x0080008000800080ull);
    EXPECT_EQ(G(G_DATA + 0x200)[132], 0xEE);
    // The pad state is global and SetUp does not reset it, so the key has to be released here.
    pad_key_up('A');

    EXPECT_EQ(Call("sys_io", 0x433f6ec0, {2}), 0u);
    EXPECT_EQ(Call("sys_io", 0x2f1774d5, {G_DATA + 0x400}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x400, 4), 2u);
    EXPECT_EQ(Be(G_DATA + 0x404, 8), 0u);
    EXPECT_EQ(Call("sys_io", 0xc9030138, {3}), 0u);
    EXPECT_EQ(Call("sys_io", 0x5baf30fb, {G_DATA + 0x800}), 0u);
    EXPECT_EQ(Be(G_DATA + 0x800, 4), 3u);
    EXPECT_EQ(G(G_DATA + 0x800)[520 + 126], 0);
    for (u32 fnid : {0x4d9b75d5u, 0xa5f85e4du, 0x578e3c98u})
        EXPECT_EQ(Call("sys_io", fnid, {G_DATA}), 0u) << std::hex << fnid;
}

TEST_F(Modules, BadPointersOfFunctionsWithoutAnErrorAreFatal)
{
    EXPECT_FATAL(Call("sys_io", 0x8b72cda1, {0, G_READONLY}), "cellPadGetData: bad guest pointer 00200000");
    // Only 8 bytes of main memory remain at this address, and the mutex record also has a word at
    // offset 8, so it does not fit.
    EXPECT_FATAL(Call("sysPrxForUser", 0x1573dc3f, {0x0FFFFFF8, 0}), "sys_lwmutex_lock: bad guest pointer 0ffffff8");
}

TEST_F(Modules, LwMutexThroughItsGuestRecord)
{
    u8* attr = G(G_DATA + 0x100);
    // Two big-endian words, 2 and 0x20. Creation combines them in the word at offset 8 of the
    // mutex, which gives the 0x22 expected below.
    memcpy(attr, "\0\0\0\x02\0\0\0\x20", 8);
    EXPECT_EQ(Call("sysPrxForUser", 0x2f85c0ef, {G_DATA, G_DATA + 0x100}), 0u);
    EXPECT_EQ(Be(G_DATA + 8, 4), 0x22u);
    EXPECT_EQ(Call("sysPrxForUser", 0x1573dc3f, {G_DATA, 0}), 0u);
    EXPECT_EQ(Call("sysPrxForUser", 0x1bc200f4, {G_DATA}), 0u);
    EXPECT_EQ(Call("sysPrxForUser", 0xc3476d0c, {G_DATA}), 0u);
    // The first destroy leaves the record unusable, so the second is refused. A record that is all
    // zero was never a mutex and gives a different error when locked.
    EXPECT_EQ(Call("sysPrxForUser", 0xc3476d0c, {G_DATA}), lv2(LV2_EINVAL));
    memset(G(G_DATA + 0x200), 0, 12);
    EXPECT_EQ(Call("sysPrxForUser", 0x1573dc3f, {G_DATA + 0x200, 0}), lv2(LV2_ESRCH));

    EXPECT_EQ(Call("sysPrxForUser", 0x2d36462b, {Str(G_DATA + 0x300, "hello")}), 5u);
    u32 block = (u32)Call("sysPrxForUser", 0x35168520, {0, 100});
    EXPECT_EQ(block % 16, 0u);
    // The block must come with read and write attributes, or the guest could not use what it was
    // given.
    EXPECT_NE(mem_guest_range(block, 100, MEM_ATTR_READ | MEM_ATTR_WRITE), nullptr);
}

TEST_F(Modules, FileSystemCallsAreTheModuleHandlers)
{
    syscall_init();
    test_write_file(Root + "\\app_home\\s", "sys");
    // The rows form one session on descriptor 3: open for both directions, write SY over the first
    // two bytes, go back to 0, read, close. Without the seek the read would start at offset 2 and
    // return one byte.
    struct Row { u32 number; std::initializer_list<u64> args; u64 result; } rows[] = {
        {801, {Str(G_DATA, "/app_home/s"), 2, G_DATA + 0x100}, 0},
        {803, {3, Str(G_DATA + 0x40, "SY"), 2, G_DATA + 0x108}, 0},
        {818, {3, 0, 0, G_DATA + 0x110}, 0},
        {802, {3, G_DATA + 0x200, 8, G_DATA + 0x118}, 0},
        {804, {3}, 0},
        {804, {3}, lv2(LV2_EBADF)},
    };
    for (const Row& r : rows) {
        u32 k = 3;
        for (u64 a : r.args)
            Ctx.gpr[k++] = a;
        // System call handlers take only the context, but arguments and result use the same
        // registers as in Call.
        g_syscall_table[r.number].handler(&Ctx);
        EXPECT_EQ(Ctx.gpr[3], r.result) << r.number;
    }
    EXPECT_EQ(Be(G_DATA + 0x100, 4), 3u);
    EXPECT_EQ(Be(G_DATA + 0x108, 8), 2u);
    // Eight bytes were asked for and the file has three. The third is the old s, so the write did
    // not truncate the file.
    EXPECT_EQ(Be(G_DATA + 0x118, 8), 3u);
    EXPECT_EQ(memcmp(G(G_DATA + 0x200), "SYs", 3), 0);
    EXPECT_STREQ(g_syscall_table[802].name, "sys_read");
}

// Every byte the cellVideoOut functions leave in guest memory; bytes the
// records do not define keep the guest's 0xEE.
TEST_F(Modules, VideoOutRecordsAreBigEndian)
{
    const u8 config[16] = {4, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0x40};
    memcpy(G(G_DATA), config, sizeof(config));
    EXPECT_EQ(Call("cellSysutil", 0x0bae8772, {0, G_DATA, 0, 0}), 0u);
    EXPECT_TRUE(video_TakeConfigured());

    const u8 state[16] = {0, 1, 0, 0, 0, 0, 0, 0, 4, 1, 0, 3, 0, 0, 0, 4};
    EXPECT_EQ(Call("cellSysutil", 0x887572d5, {0, 0, G_DATA + 0x100}), 0u);
    EXPECT_EQ(memcmp(G(G_DATA + 0x100), state, sizeof(state)), 0);

    // Width and height are big-endian halfwords: 0x0500 is 1280 and 0x02D0 is 720. The fifth byte
    // is the fill pattern behind the record.
    const u8 resolution[5] = {0x05, 0x00, 0x02, 0xD0, 0xEE}; // 1280 x 720
    EXPECT_EQ(Call("cellSysutil", 0xe558748d, {2, G_DATA + 0x200}), 0u);
    EXPECT_EQ(memcmp(G(G_DATA + 0x200), resolution, sizeof(resolution)), 0);

    const u8 gamma[5] = {0x3F, 0x80, 0x00, 0x00, 0xEE}; // 1.0f
    EXPECT_EQ(Call("cellSysutilAvconfExt", 0x655a0364, {0, G_DATA + 0x300}), 0u);
    EXPECT_EQ(memcmp(G(G_DATA + 0x300), gamma, sizeof(gamma)), 0);

    // 64 bytes of record and one byte behind it: 12 here, 16 of 0xFF, then the tail with a word,
    // four modes of 8 bytes and the final 0xEE. The 0xEE bytes inside are ones the handler must
    // leave alone.
    u8 info[65] = {1, 1, 0, 0, 4, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    memset(info + 12, 0xFF, 16);
    const u8 tail[] = {0, 0, 0, 100,
                       1, 1, 0, 3, 0xEE, 0xEE, 0, 4, 2, 1, 0, 3, 0xEE, 0xEE, 0, 4,
                       5, 1, 0, 3, 0xEE, 0xEE, 0, 4, 4, 1, 0, 3, 0xEE, 0xEE, 0, 4, 0xEE};
    memcpy(info + 28, tail, sizeof(tail));
    EXPECT_EQ(Call("cellSysutil", 0x1e930eef, {0, 0, G_DATA + 0x400}), 0u);
    for (u32 i = 0; i < sizeof(info); i++)
        EXPECT_EQ(G(G_DATA + 0x400)[i], info[i]) << "device information byte " << i;

    // Only the low 32 bits count here, unlike the sysmodule ids: 0x100000003 is treated as 3 and
    // 0x300000001 as 1.
    struct Case { u64 id; u64 available; } cases[] = {{1, 1}, {2, 1}, {3, 0}, {4, 1}, {5, 1}, {6, 0}, {0x100000003ull, 0}, {0x300000001ull, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Call("cellSysutil", 0xa322db75, {0, c.id, 0, 0}), c.available) << c.id;

    EXPECT_FATAL(Call("cellSysutil", 0xe558748d, {3, G_DATA}), "Unknown resolution 3");
    EXPECT_FATAL(Call("cellSysutil", 0x1e930eef, {0, 0, G_READONLY}), "cellVideoOutGetDeviceInfo: bad guest pointer");
}

TEST_F(Modules, SysutilCallbackGetsTheExitRequest)
{
    // The request is a global flag. Were it already set, the first check below would start the
    // callback too early.
    ASSERT_EQ(exit_request_get(), 0);
    hle_put_be32(G(G_DATA), 0x00010000); // the callback's descriptor: entry, TOC
    hle_put_be32(G(G_DATA + 4), 0x00020000);
    EXPECT_EQ(Call("cellSysutil", 0x9d98afa0, {0, G_DATA, 0x77}), 0u);
    EXPECT_EQ(Call("cellSysutil", 0x9d98afa0, {0, G_DATA, 0x77}), (u64)-1); // slot taken

    // Without a request the check must leave the caller's return address alone, so the guest just
    // carries on.
    Ctx.lr = 0x1234;
    Ctx.gpr[2] = 0x99;
    EXPECT_EQ(Call("cellSysutil", 0x189a74da, {}), 0u);
    EXPECT_EQ(Ctx.lr, 0x1234u);

    exit_request_set();
    Ctx.lr = 0x1234;
    Ctx.gpr[2] = 0x99;
    Ctx.gpr[1] = G_DATA + 0x800; // the checking code's stack pointer
    Call("cellSysutil", 0x189a74da, {});
    // Moving the stack pointer down keeps the callback from writing over the frame of the code it
    // interrupts.
    EXPECT_EQ(Ctx.gpr[1], G_DATA + 0x800 - PPU_CALLBACK_FRAME); // the callback's own frame
    // The handler does not run the callback itself. It points the link register at the entry, so
    // returning from the check lands there with the descriptor's TOC in r2.
    EXPECT_EQ(Ctx.lr, 0x00010000u);
    EXPECT_EQ(Ctx.gpr[2], 0x00020000u);
    EXPECT_EQ(Ctx.gpr[3], 0x0101u); // exit game
    EXPECT_EQ(Ctx.gpr[4], 0u);
    // The user value given at registration comes back as the third argument, after the event and a
    // 0.
    EXPECT_EQ(Ctx.gpr[5], 0x77u);

    // Its return lands on its own entry; with no further callback the caller resumes.
    Ctx.lr = 0x00010000;
    // Recognises the callback's return by the link register still holding its entry address. Only
    // then may ppu_callback_next put back the saved lr, r2 and r1.
    ASSERT_TRUE(ppu_callback_returned(&Ctx));
    ppu_callback_next(&Ctx);
    EXPECT_EQ(Ctx.lr, 0x1234u);
    EXPECT_EQ(Ctx.gpr[2], 0x99u);
    EXPECT_EQ(Ctx.gpr[1], G_DATA + 0x800u);
}

TEST_F(Modules, ThreadCreateWithTheInterruptFlagStartsNothing)
{
    ppu_thread_init();
    // The descriptor is at 0x10 and the name at 0x20, because the call writes its 8-byte thread id
    // over the start of the scratch area.
    hle_put_be32(G(G_DATA + 0x10), 0x00010000); // entry descriptor
    hle_put_be32(G(G_DATA + 0x14), 0x00020000);
    Str(G_DATA + 0x20, "intr");
    PpuContext* main_thread = ppu_thread_create(0, G_DATA + 0x10, 0x4000, 0x100000, nullptr, 0, 0, 0, "Main thread");
    // The sixth argument, 2, is the interrupt flag. The thread gets its context and id but is not
    // started.
    EXPECT_EQ(Call("sysPrxForUser", 0x24a1ea07, {G_DATA, G_DATA + 0x10, 5, 1000, 0x4000, 2, G_DATA + 0x20}), 0u);
    u64 id = Be(G_DATA, 8);
    PpuContext* thread = ppu_thread_get((u32)id);
    ASSERT_NE(thread, nullptr);
    // A null host thread is what shows that nothing runs; the context stays there to be started
    // later.
    EXPECT_EQ(thread->thread, nullptr);
    EXPECT_TRUE(ppu_threads[id].interrupt);
    EXPECT_FALSE(ppu_threads[id].joinable);
    // The argument is already in r3, where the entry function will look for it once the thread
    // runs.
    EXPECT_EQ(thread->gpr[3], 5u);
    ppu_thread_destroy(thread);
    ppu_thread_destroy(main_thread);
}
