// The guest file system against a scratch root directory.
#include <windows.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "libfs/fs.h"
#include "lv2_error.h"
#include "test_thread.h"
#include "test_util.h"

static std::string lower(std::string s)
{
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

static bool host_exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in a host directory, sorted, without "." and "..".
static std::vector<std::string> dir_names(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
            names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// A folder that a plant script made in the tests' working directory.
static std::string planted_dir(const char* name)
{
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    return std::string(cwd) + "\\" + name;
}

// Closes whatever a test left open, files and directory searches alike.
static void close_all()
{
    for (u32 fd = FS_FIRST_FD; fd < FS_MAX_FILES; fd++)
        if (fs_close(fd))
            fs_closedir(fd);
}

class Fs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = test_dir("fs_root");
        fs_init(Root.c_str());
        CreateDirectoryA((Root + "\\dev_hdd0").c_str(), nullptr);
        CreateDirectoryA((Root + "\\app_home").c_str(), nullptr);
    }
    void TearDown() override
    {
        close_all();
    }
    std::string Host(const char* rel) { return Root + "\\" + rel; }

    std::string Root;
};

TEST(FsPath, TranslatesUnderTheMountPoints)
{
    std::string root = test_dir("fs_translate");
    fs_init(root.c_str());
    std::string host_root = lower(root);
    std::string deep = "/dev_hdd0/";
    for (int i = 0; i < 200; i++)
        deep += "a/../";
    deep += "x";
    struct Case { std::string guest; u32 result; const char* host; } cases[] = {
        {"/dev_hdd0/a/../b.dat", LV2_OK, "/dev_hdd0/b.dat"},
        {"/DEV_HDD0/Game/a.BIN", LV2_OK, "/dev_hdd0/game/a.bin"},
        {"/dev_hdd0//a/./b/", LV2_OK, "/dev_hdd0/a/b"},
        {"/dev_hdd0/a/..", LV2_OK, "/dev_hdd0"},
        {"/app_homework/x", LV2_OK, "/app_homework/x"},
        {"/dev_usb000/x", LV2_OK, "/dev_usb000/x"},
        {"/host_root/console.txt", LV2_OK, "/host_root/console.txt"},
        {deep, LV2_OK, "/dev_hdd0/x"},
        // climbing out of the mount point
        {"/dev_hdd0/..", LV2_ENOTMOUNTED, ""},
        {"/dev_hdd0/../x", LV2_ENOTMOUNTED, ""},
        {"/dev_hdd0/a/../../dev_hdd1/x", LV2_ENOTMOUNTED, ""},
        {"/dev_usb000/../../x", LV2_ENOTMOUNTED, ""},
        {"/dev_flash/x", LV2_ENOTMOUNTED, ""},
        {"dev_hdd0/x", LV2_ENOTMOUNTED, ""},
        {"", LV2_ENOTMOUNTED, ""},
        // names the host would not take literally
        {"/dev_hdd0/..\\..\\x", LV2_EINVAL, ""},
        {"/dev_hdd0/a\\b", LV2_EINVAL, ""},
        {"/dev_hdd0/c:/windows", LV2_EINVAL, ""},
        {"/dev_hdd0/c:x", LV2_EINVAL, ""},
        {"/dev_hdd0/a.txt:stream", LV2_EINVAL, ""},
        {"/dev_hdd0:/x", LV2_EINVAL, ""},
        {"/dev_hdd0/con", LV2_EINVAL, ""},
        {"/dev_hdd0/a/NUL.txt", LV2_EINVAL, ""},
        {"/dev_hdd0/aux .dat", LV2_EINVAL, ""},
        {"/dev_hdd0/com1", LV2_EINVAL, ""},
        {"/dev_hdd0/lpt9.x", LV2_EINVAL, ""},
        {"/dev_hdd0/conout$", LV2_EINVAL, ""},
        // COM and LPT with a superscript digit, in the ANSI code page and in UTF-8
        {"/dev_hdd0/com\xB9", LV2_EINVAL, ""},
        {"/dev_hdd0/LPT\xB3.txt", LV2_EINVAL, ""},
        {"/dev_hdd0/com\xC2\xB2", LV2_EINVAL, ""},
        {"/dev_hdd0/lpt\xC2\xB9 .x", LV2_EINVAL, ""},
        {"/dev_hdd0/com\xB9x", LV2_OK, "/dev_hdd0/com\xB9x"},
        {"/dev_hdd0/com\xC2\xB4", LV2_OK, "/dev_hdd0/com\xC2\xB4"},
        {"/dev_hdd0/...", LV2_EINVAL, ""},
        {"/dev_hdd0/x.", LV2_EINVAL, ""},
        {"/dev_hdd0/x ", LV2_EINVAL, ""},
        {"/dev_hdd0/*", LV2_EINVAL, ""},
        {"/dev_hdd0/a?b", LV2_EINVAL, ""},
        {"/dev_hdd0/a\x01", LV2_EINVAL, ""},
        // lengths
        {"/dev_hdd0/" + std::string(1045, 'a'), LV2_ENAMETOOLONG, ""},
        {"/dev_hdd0/" + std::string(250, 'a'), LV2_ENAMETOOLONG, ""},
    };
    for (const Case& c : cases) {
        char host[FS_HOST_PATH_MAX];
        memset(host, 'z', sizeof(host));
        EXPECT_EQ(fs_translate_path(c.guest.c_str(), host), c.result) << c.guest;
        std::string want = c.result ? "" : host_root + c.host;
        EXPECT_EQ(std::string(host), want) << c.guest;
    }
}

TEST(FsPath, RootIsAbsoluteAndLowerCase)
{
    struct Case { const char* root; const char* host; } cases[] = {
        {"D:\\PS3\\", "d:\\ps3/dev_hdd0/game/a.bin"},
        {"D:/Ps3", "d:\\ps3/dev_hdd0/game/a.bin"},
        {"C:\\", "c:\\/dev_hdd0/game/a.bin"},
    };
    for (const Case& c : cases) {
        fs_init(c.root);
        char host[FS_HOST_PATH_MAX];
        EXPECT_EQ(fs_translate_path("/DEV_HDD0/Game/a.BIN", host), LV2_OK);
        EXPECT_STREQ(host, c.host) << c.root;
    }
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    fs_init("Rel");
    char host[FS_HOST_PATH_MAX];
    EXPECT_EQ(fs_translate_path("/app_home/x", host), LV2_OK);
    EXPECT_EQ(std::string(host), lower(std::string(cwd) + "\\rel/app_home/x"));

    EXPECT_STREQ(fs_path_find_extension("c:\\a.b/dir.x/name.self"), ".self");
    EXPECT_STREQ(fs_path_find_extension("c:\\a.b/dir.x/name"), "");
}

// A root that names no directory is accepted, and the log says so once, naming it.
TEST(FsPath, RootThatIsNoDirectoryIsLogged)
{
    std::string dir = test_dir("fs_root_kinds");
    test_write_file(dir + "\\file", "x");
    struct Case { std::string root; bool logged; } cases[] = {
        {dir, false},
        {dir + "\\", false},
        {dir + "\\missing", true},
        {dir + "\\missing\\deeper", true},
        {dir + "\\file", true},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        fs_init(c.root.c_str());
        std::string log = testing::internal::GetCapturedStdout();
        std::string want = "fs_root " + c.root + " is not a directory: the guest will find no files under it\n";
        EXPECT_EQ(log, c.logged ? want : "") << c.root;
    }
}

// With a root that names no directory the guest's calls that make files fail,
// and nothing is made: neither the root nor anything under it.
TEST(FsPath, NothingIsMadeWithoutTheRoot)
{
    std::string dir = test_dir("fs_no_root");
    test_write_file(dir + "\\file", "x");
    std::string roots[] = {dir + "\\missing", dir + "\\missing\\deeper", dir + "\\file"};
    for (const std::string& root : roots) {
        testing::internal::CaptureStdout();
        fs_init(root.c_str());
        testing::internal::GetCapturedStdout();
        u32 fd = 0;
        struct Case { const char* what; u32 result; u32 expected; } cases[] = {
            {"mkdir", fs_mkdir("/dev_hdd0/mydir", 0x1C0), LV2_ENOENT},
            {"mkdir mount point", fs_mkdir("/dev_hdd0", 0x1C0), LV2_ENOENT},
            {"create", fs_open("/dev_hdd0/mydir/notes.txt", FS_O_CREAT | FS_O_WRONLY, &fd), LV2_ENOENT},
            {"create in a mount point", fs_open("/app_home/notes.txt", FS_O_CREAT | FS_O_RDWR, &fd), LV2_ENOENT},
            {"create new", fs_open("/dev_usb/n", FS_O_CREAT | FS_O_EXCL | FS_O_WRONLY, &fd), LV2_ENOENT},
            {"rename", fs_rename("/dev_hdd0/a", "/dev_hdd0/b"), LV2_EIO},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.result, c.expected) << c.what << " under " << root;
    }
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "file"}));
    EXPECT_EQ(test_read_file(dir + "\\file"), "x");
}

TEST(FsPathDeath, RootTooLongForAnyGuestPath)
{
    std::string root = "C:\\" + std::string(250, 'r');
    EXPECT_FATAL(fs_init(root.c_str()), "fs_path.cpp:.*fs_root is too long");
}

// Every way out of the mount points fails, and nothing appears beside the root.
TEST_F(Fs, NothingEscapesTheRoot)
{
    std::string outer = test_dir("fs_escape");
    std::string root = outer + "\\root";
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "\\dev_hdd0").c_str(), nullptr);
    test_write_file(outer + "\\secret.txt", "secret");
    fs_init(root.c_str());
    const char* escapes[] = {
        "/dev_hdd0/../../secret.txt",
        "/dev_hdd0/../../evil",
        "/dev_hdd0/..\\..\\evil",
        "/dev_hdd0/a/../../../evil",
        "/dev_hdd0/..%2f..%2fevil/../../..",
        "/dev_hdd0/c:\\evil",
        "/dev_hdd0/\\\\?\\c:\\evil",
        "/dev_hdd0/nul",
    };
    for (const char* path : escapes) {
        u32 fd = 0;
        EXPECT_NE(fs_open(path, FS_O_CREAT | FS_O_WRONLY, &fd), LV2_OK) << path;
        EXPECT_NE(fs_mkdir(path, 0x1C0), LV2_OK) << path;
        EXPECT_NE(fs_unlink(path), LV2_OK) << path;
        EXPECT_NE(fs_rename("/dev_hdd0/x", path), LV2_OK) << path;
        FsStat st;
        EXPECT_NE(fs_stat(path, &st), LV2_OK) << path;
    }
    EXPECT_EQ(dir_names(outer), (std::vector<std::string>{"root", "secret.txt"}));
    EXPECT_EQ(test_read_file(outer + "\\secret.txt"), "secret");
}

TEST_F(Fs, OpenFlagMatrix)
{
    struct Case { bool exists; u32 flags; u32 result; const char* write; u32 write_result; const char* content; } cases[] = {
        {false, 0, LV2_ENOENT, nullptr, 0, nullptr},
        {false, FS_O_EXISTING | FS_O_RDWR, LV2_ENOENT, nullptr, 0, nullptr},
        {false, FS_O_TRUNC | FS_O_WRONLY, LV2_ENOENT, nullptr, 0, nullptr},
        {true, 0, LV2_OK, "X", LV2_EIO, "hello"},
        {true, FS_O_CREAT | FS_O_EXCL | FS_O_WRONLY, LV2_EEXIST, nullptr, 0, "hello"},
        {false, FS_O_CREAT | FS_O_EXCL | FS_O_WRONLY, LV2_OK, "ab", LV2_OK, "ab"},
        {false, FS_O_CREAT | FS_O_WRONLY, LV2_OK, "", LV2_OK, ""},
        {true, FS_O_CREAT | FS_O_WRONLY, LV2_OK, "", LV2_OK, ""},
        {true, FS_O_TRUNC | FS_O_RDWR, LV2_OK, "z", LV2_OK, "z"},
        {true, FS_O_EXISTING | FS_O_WRONLY, LV2_OK, "HE", LV2_OK, "HEllo"},
        {true, FS_O_RDWR, LV2_OK, "J", LV2_OK, "Jello"},
        // read-only opens that make or cut the file, and one that must leave it
        {true, FS_O_CREAT, LV2_OK, "X", LV2_EIO, ""},
        {true, FS_O_TRUNC, LV2_OK, "X", LV2_EIO, ""},
        {true, FS_O_CREAT | FS_O_TRUNC, LV2_OK, "X", LV2_EIO, ""},
        {false, FS_O_CREAT, LV2_OK, "X", LV2_EIO, ""},
        {true, FS_O_EXISTING | FS_O_TRUNC, LV2_OK, "X", LV2_EIO, "hello"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "f" + std::to_string(n++);
        std::string guest = "/dev_hdd0/" + name;
        if (c.exists)
            test_write_file(Host(("dev_hdd0\\" + name).c_str()), "hello");
        u32 fd = 1234;
        ASSERT_EQ(fs_open(guest.c_str(), c.flags, &fd), c.result) << name;
        if (c.result) {
            EXPECT_EQ(fd, FS_NO_FD) << name;
        } else {
            EXPECT_EQ(fd, (u32)FS_FIRST_FD) << name;
            u64 written = 99;
            EXPECT_EQ(fs_write(fd, c.write, strlen(c.write), &written), c.write_result) << name;
            if (!c.write_result) {
                EXPECT_EQ(written, strlen(c.write)) << name;
            }
            EXPECT_EQ(fs_close(fd), LV2_OK);
        }
        std::string path = Host(("dev_hdd0\\" + name).c_str());
        EXPECT_EQ(host_exists(path), c.content != nullptr) << name;
        if (c.content) {
            EXPECT_EQ(test_read_file(path), c.content) << name;
        }
    }
    u32 fd;
    EXPECT_EQ(fs_open("/dev_hdd0/missing_dir/x", FS_O_CREAT | FS_O_WRONLY, &fd), LV2_ENOENT);
    EXPECT_EQ(fs_open(nullptr, 0, &fd), LV2_EFAULT);
    EXPECT_EQ(fs_open("/dev_hdd0/f3", 0, nullptr), LV2_EFAULT);
    EXPECT_EQ(fs_open("/dev_flash/x", 0, &fd), LV2_ENOTMOUNTED);
}

// A directory is no file to open, whatever the open asks of it, and opens that
// would cut or write leave it as it was.
TEST_F(Fs, OpensOfADirectoryFail)
{
    ASSERT_EQ(fs_mkdir("/dev_hdd0/d", 0x1C0), LV2_OK);
    test_write_file(Host("dev_hdd0\\d\\in"), "in");
    const u32 flags[] = {FS_O_WRONLY, FS_O_RDWR, FS_O_TRUNC, FS_O_TRUNC | FS_O_WRONLY, FS_O_CREAT | FS_O_WRONLY};
    for (u32 f : flags) {
        u32 fd = 0;
        EXPECT_EQ(fs_open("/dev_hdd0/d", f, &fd), LV2_EIO) << f;
        EXPECT_EQ(fd, FS_NO_FD) << f;
    }
    EXPECT_EQ(dir_names(Host("dev_hdd0\\d")), (std::vector<std::string>{"in"}));
}

// A read-only open that cut its file is a reader all the same: other readers
// share the file with it, writers do not.
TEST_F(Fs, AReadOnlyOpenThatCutsSharesLikeAReader)
{
    test_write_file(Host("dev_hdd0\\ten"), "0123456789");
    u32 fd, reader, writer = FS_NO_FD;
    ASSERT_EQ(fs_open("/dev_hdd0/ten", FS_O_TRUNC, &fd), LV2_OK);
    EXPECT_EQ(test_read_file(Host("dev_hdd0\\ten")), "");
    ASSERT_EQ(fs_open("/dev_hdd0/ten", 0, &reader), LV2_OK);
    EXPECT_EQ(fs_open("/dev_hdd0/ten", FS_O_WRONLY, &writer), LV2_EIO);
    EXPECT_EQ(fs_close(reader), LV2_OK);
    EXPECT_EQ(fs_close(fd), LV2_OK);
}

TEST_F(Fs, DescriptorsKindsSharingAndLimit)
{
    test_write_file(Host("dev_hdd0\\a"), "abc");
    u32 fds[FS_MAX_FILES];
    u32 n = FS_MAX_FILES - FS_FIRST_FD;
    // Read-only opens of one file coexist.
    for (u32 i = 0; i < n; i++) {
        ASSERT_EQ(fs_open("/dev_hdd0/a", 0, &fds[i]), LV2_OK) << i;
        EXPECT_EQ(fds[i], FS_FIRST_FD + i);
    }
    u32 fd = 0;
    EXPECT_EQ(fs_open("/dev_hdd0/a", 0, &fd), LV2_ENOMEM);
    EXPECT_EQ(fs_opendir("/dev_hdd0", &fd), LV2_ENOMEM);
    EXPECT_EQ(fs_close(fds[5]), LV2_OK);
    EXPECT_EQ(fs_close(fds[5]), LV2_EBADF);
    // A writer does not share with readers.
    EXPECT_EQ(fs_open("/dev_hdd0/a", FS_O_WRONLY, &fd), LV2_EIO);
    for (u32 i = 0; i < n; i++)
        if (i != 5) {
            EXPECT_EQ(fs_close(fds[i]), LV2_OK);
        }
    u32 writer, other;
    ASSERT_EQ(fs_open("/dev_hdd0/a", FS_O_RDWR, &writer), LV2_OK);
    EXPECT_EQ(fs_open("/dev_hdd0/a", 0, &other), LV2_EIO);

    u32 dir;
    ASSERT_EQ(fs_opendir("/dev_hdd0", &dir), LV2_OK);
    EXPECT_EQ(dir, writer + 1);
    char buf[8];
    u64 count;
    FsDirent entry;
    FsStat st;
    u64 a, b;
    struct Case { const char* name; u32 result; } cases[] = {
        {"read dir", fs_read(dir, buf, 1, &count)},
        {"write dir", fs_write(dir, buf, 1, &count)},
        {"read_with_offset dir", fs_read_with_offset(dir, 0, buf, 1, &count)},
        {"lseek dir", fs_lseek(dir, 0, 0, &count)},
        {"ftruncate dir", fs_ftruncate(dir, 0)},
        {"close dir", fs_close(dir)},
        {"block size dir", fs_fget_block_size(dir, &a, &b)},
        {"readdir file", fs_readdir(writer, &entry, &count)},
        {"closedir file", fs_closedir(writer)},
        {"read 0", fs_read(0, buf, 1, &count)},
        {"read 2", fs_read(2, buf, 1, &count)},
        {"read free", fs_read(100, buf, 1, &count)},
        {"read 128", fs_read(FS_MAX_FILES, buf, 1, &count)},
        {"fstat free", fs_fstat(100, &st)},
        {"fstat huge", fs_fstat(0xFFFFFFFF, &st)},
        {"readdir huge", fs_readdir(0x80000000, &entry, &count)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, LV2_EBADF) << c.name;
    EXPECT_EQ(fs_fget_block_size(writer, &a, &b), LV2_OK);
    EXPECT_EQ(a, 4096u);
    EXPECT_EQ(b, 4096u);
    EXPECT_EQ(fs_get_block_size("/dev_hdd0/anything", &a, &b), LV2_OK);
    EXPECT_EQ(fs_get_block_size("/dev_flash/x", &a, &b), LV2_ENOTMOUNTED);
    EXPECT_EQ(fs_fstat(dir, &st), LV2_OK);
    EXPECT_EQ(st.Mode, FS_MODE_DIR);
    EXPECT_EQ(fs_closedir(dir), LV2_OK);
    EXPECT_EQ(fs_close(writer), LV2_OK);
}

// Two guest threads close one descriptor at the same moment: one close frees it
// and the other finds it free, never a second close of the host handle.
TEST_F(Fs, RacingClosesFreeADescriptorOnce)
{
    test_write_file(Host("app_home\\race.txt"), "x");
    u32 twice = 0;
    for (int round = 0; round < 500; round++) {
        u32 fd;
        ASSERT_EQ(fs_open("/app_home/race.txt", 0, &fd), LV2_OK);
        std::atomic<u32> ready{0};
        u32 results[2];
        test_run_threads(2, [&](u32 i) {
            ready++;
            while (ready < 2) {
            }
            results[i] = fs_close(fd);
        });
        std::sort(results, results + 2);
        twice += results[0] != LV2_OK || results[1] != LV2_EBADF;
    }
    EXPECT_EQ(twice, 0u);
}

TEST_F(Fs, ReadWriteAndSeek)
{
    test_write_file(Host("dev_hdd0\\h"), std::string(100, 'x'));
    test_write_file(Host("dev_hdd0\\two"), "ab");
    u32 fd;
    ASSERT_EQ(fs_open("/dev_hdd0/h", FS_O_RDWR, &fd), LV2_OK);
    struct Case { i64 offset; u32 whence; u32 result; u64 position; } cases[] = {
        {-10, 2, LV2_OK, 90},
        {5, 1, LV2_OK, 95},
        {0, 2, LV2_OK, 100},
        {10, 0, LV2_OK, 10},
        {-1, 0, LV2_EINVAL, 10},
        {0, 3, LV2_EINVAL, 10},
        {-200, 2, LV2_EIO, 10},
        {200, 0, LV2_OK, 200},
    };
    for (const Case& c : cases) {
        u64 position = 12345;
        EXPECT_EQ(fs_lseek(fd, c.offset, c.whence, &position), c.result) << c.offset << " " << c.whence;
        if (!c.result) {
            EXPECT_EQ(position, c.position) << c.offset << " " << c.whence;
        }
        fs_lseek(fd, 0, 1, &position);
        EXPECT_EQ(position, c.position);
    }
    EXPECT_EQ(fs_lseek(fd, 0, 0, nullptr), LV2_EFAULT);

    // Null counts are skipped.
    char tail[4];
    EXPECT_EQ(fs_read_with_offset(fd, 98, tail, 4, nullptr), LV2_OK);
    EXPECT_EQ(fs_write(fd, "yz", 2, nullptr), LV2_OK);
    EXPECT_EQ(fs_read(fd, nullptr, 1, nullptr), LV2_EFAULT);
    EXPECT_EQ(fs_write(fd, nullptr, 1, nullptr), LV2_EFAULT);
    EXPECT_EQ(fs_read_with_offset(fd, -1, tail, 4, nullptr), LV2_EIO);
    EXPECT_EQ(fs_close(fd), LV2_OK);
    EXPECT_EQ(test_read_file(Host("dev_hdd0\\h")), std::string(100, 'x') + "yz");

    ASSERT_EQ(fs_open("/dev_hdd0/two", 0, &fd), LV2_OK);
    char buf[4] = {};
    u64 count = 99;
    EXPECT_EQ(fs_read(fd, buf, 4, &count), LV2_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    EXPECT_EQ(fs_read(fd, buf, 4, &count), LV2_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(fs_read_with_offset(fd, 1, buf, 4, &count), LV2_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(buf[0], 'b');
    EXPECT_EQ(fs_close(fd), LV2_OK);
}

// A read at an offset leaves the position after the data it read.
TEST_F(Fs, ReadAtAnOffsetMovesThePosition)
{
    test_write_file(Host("dev_hdd0\\h"), std::string(64, 'A') + std::string(64, 'B'));
    u32 fd;
    ASSERT_EQ(fs_open("/dev_hdd0/h", 0, &fd), LV2_OK);
    struct Case { i64 offset; u64 size; u64 count; u64 position; } cases[] = {
        {10, 5, 5, 15},
        {60, 8, 8, 68},
        {120, 64, 8, 128},
        {128, 4, 0, 128},
        {200, 4, 0, 200},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        char buf[64];
        u64 count = 99, position = 99;
        EXPECT_EQ(fs_read_with_offset(fd, c.offset, buf, c.size, &count), LV2_OK) << c.offset;
        EXPECT_EQ(count, c.count) << c.offset;
        EXPECT_EQ(fs_lseek(fd, 0, 1, &position), LV2_OK);
        EXPECT_EQ(position, c.position) << c.offset;
        if (c.count) {
            EXPECT_EQ(buf[0], c.offset < 64 ? 'A' : 'B') << c.offset;
        }
    }
    EXPECT_EQ(fs_close(fd), LV2_OK);
}

// Two threads stream one file through one descriptor, each at its own offset:
// each gets its own bytes, whatever the other does to the position meanwhile.
TEST_F(Fs, ReadsAtOffsetsShareADescriptor)
{
    const std::string halves = std::string(64, 'A') + std::string(64, 'B');
    test_write_file(Host("dev_hdd0\\ab"), halves);
    u32 fd;
    ASSERT_EQ(fs_open("/dev_hdd0/ab", 0, &fd), LV2_OK);
    std::atomic<u32> wrong{0};
    test_run_threads(2, [&](u32 i) {
        for (int n = 0; n < 20000; n++) {
            char buf[64];
            u64 count = 0;
            u32 r = fs_read_with_offset(fd, 64 * i, buf, 64, &count);
            if (r || count != 64 || memcmp(buf, halves.data() + 64 * i, 64) != 0)
                wrong++;
        }
    });
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(fs_close(fd), LV2_OK);
}

TEST_F(Fs, ListsADirectoryThenReportsItsEnd)
{
    CreateDirectoryA(Host("dev_hdd0\\d").c_str(), nullptr);
    CreateDirectoryA(Host("dev_hdd0\\d\\sub").c_str(), nullptr);
    test_write_file(Host("dev_hdd0\\d\\a"), "1");
    u32 fd = 0;
    ASSERT_EQ(fs_opendir("/dev_hdd0/D", &fd), LV2_OK);
    EXPECT_EQ(fd, (u32)FS_FIRST_FD);
    std::vector<std::string> seen;
    for (int i = 0; i < 4; i++) {
        FsDirent entry;
        u64 count = 0;
        ASSERT_EQ(fs_readdir(fd, &entry, &count), LV2_OK);
        ASSERT_EQ(count, sizeof(FsDirent));
        EXPECT_EQ(entry.NameLength, strlen(entry.Name));
        seen.push_back(std::string(entry.Name) + (entry.Type == FS_TYPE_DIR ? "/" : ""));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"../", "./", "a", "sub/"}));
    for (int i = 0; i < 2; i++) {
        FsDirent entry;
        u64 count = 99;
        EXPECT_EQ(fs_readdir(fd, &entry, &count), LV2_OK);
        EXPECT_EQ(count, 0u);
    }
    FsDirent entry;
    u64 count;
    EXPECT_EQ(fs_readdir(fd, &entry, nullptr), LV2_EFAULT);
    EXPECT_EQ(fs_readdir(fd, nullptr, &count), LV2_EFAULT);
    EXPECT_EQ(fs_closedir(fd), LV2_OK);
    EXPECT_EQ(fs_closedir(fd), LV2_EBADF);

    // A failed opendir leaves no descriptor behind.
    struct Case { const char* path; u32 result; } cases[] = {
        {"/dev_hdd0/none", LV2_ENOENT},
        {"/dev_hdd0/none/deeper", LV2_ENOENT},
        {"/dev_flash", LV2_ENOTMOUNTED},
    };
    for (const Case& c : cases) {
        fd = 7;
        EXPECT_EQ(fs_opendir(c.path, &fd), c.result) << c.path;
        if (c.result != LV2_ENOTMOUNTED) {
            EXPECT_EQ(fd, FS_NO_FD) << c.path;
        }
        EXPECT_EQ(fs_readdir(FS_FIRST_FD, &entry, &count), LV2_EBADF) << c.path;
    }
    EXPECT_EQ(fs_opendir(nullptr, &fd), LV2_EFAULT);
}

TEST_F(Fs, DirectoryAndFileChanges)
{
    test_write_file(Host("dev_hdd0\\ten"), "0123456789");
    test_write_file(Host("dev_hdd0\\blocker"), "x");
    CreateDirectoryA(Host("dev_hdd0\\full").c_str(), nullptr);
    test_write_file(Host("dev_hdd0\\full\\f"), "x");
    struct Case { const char* what; u32 result; } cases[] = {
        {"mkdir mode 0x1FF", fs_mkdir("/dev_hdd0/m", 0x1FF)},
        {"mkdir 0x140", fs_mkdir("/dev_hdd0/m", 0x140)},
        {"mkdir again", fs_mkdir("/dev_hdd0/m", 0x1C0)},
        {"mkdir chain", fs_mkdir("/dev_hdd0/a/b/c", 0x1C0)},
        {"mkdir chain again", fs_mkdir("/dev_hdd0/a/b/c", 0x1C0)},
        {"mkdir under a file", fs_mkdir("/dev_hdd0/blocker/x/y", 0x1C0)},
        {"mkdir null", fs_mkdir(nullptr, 0x1C0)},
        {"mkdir unmounted", fs_mkdir("/dev_flash/x", 0x1C0)},
        {"rename", fs_rename("/dev_hdd0/m", "/dev_hdd0/a/n")},
        {"rename missing", fs_rename("/dev_hdd0/m", "/dev_hdd0/o")},
        {"rename unmounted", fs_rename("/dev_hdd0/a", "/dev_flash/o")},
        {"rmdir", fs_rmdir("/dev_hdd0/a/n")},
        {"rmdir missing", fs_rmdir("/dev_hdd0/a/n")},
        {"rmdir full", fs_rmdir("/dev_hdd0/full")},
        {"unlink", fs_unlink("/dev_hdd0/full/f")},
        {"unlink missing", fs_unlink("/dev_hdd0/full/f")},
        {"unlink missing parent", fs_unlink("/dev_hdd0/nodir/f")},
        {"unlink null", fs_unlink(nullptr)},
        {"truncate", fs_truncate("/dev_hdd0/ten", 4)},
        {"truncate missing", fs_truncate("/dev_hdd0/none", 4)},
        {"truncate negative", fs_truncate("/dev_hdd0/ten", -1)},
        {"allocate", fs_allocate_file_area("/dev_hdd0/blocker", 6)},
    };
    u32 expected[] = {
        LV2_EPERM, LV2_OK, LV2_EEXIST, LV2_OK, LV2_EEXIST, LV2_EIO, LV2_EFAULT, LV2_ENOTMOUNTED,
        LV2_OK, LV2_EIO, LV2_ENOTMOUNTED, LV2_OK, LV2_ENOENT, LV2_EIO,
        LV2_OK, LV2_ENOENT, LV2_ENOENT, LV2_EFAULT, LV2_OK, LV2_EFSSPECIFIC, LV2_EIO, LV2_OK,
    };
    static_assert(sizeof(cases) / sizeof(cases[0]) == sizeof(expected) / sizeof(expected[0]), "table");
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
        EXPECT_EQ(cases[i].result, expected[i]) << cases[i].what;
    EXPECT_TRUE(GetFileAttributesA(Host("dev_hdd0\\a\\b\\c").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(host_exists(Host("dev_hdd0\\a\\n")));
    EXPECT_FALSE(host_exists(Host("dev_hdd0\\full\\f")));
    EXPECT_EQ(test_read_file(Host("dev_hdd0\\ten")), "0123");
    EXPECT_EQ(test_read_file(Host("dev_hdd0\\blocker")), std::string("x\0\0\0\0\0", 6));

    u32 fd;
    test_write_file(Host("dev_hdd0\\ten"), "0123456789");
    ASSERT_EQ(fs_open("/dev_hdd0/ten", FS_O_RDWR, &fd), LV2_OK);
    EXPECT_EQ(fs_ftruncate(fd, 4), LV2_OK);
    u64 position = 99;
    EXPECT_EQ(fs_lseek(fd, 0, 1, &position), LV2_OK);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(fs_ftruncate(fd, (u64)-1), LV2_EIO);
    EXPECT_EQ(fs_close(fd), LV2_OK);
    EXPECT_EQ(test_read_file(Host("dev_hdd0\\ten")), "0123");
}

TEST_F(Fs, StatsFilesAndDirectories)
{
    test_write_file(Host("dev_hdd0\\big"), std::string(0x1234, 'b'));
    FsStat st;
    ASSERT_EQ(fs_stat("/dev_hdd0/BIG", &st), LV2_OK);
    EXPECT_EQ(st.Mode, FS_MODE_FILE);
    EXPECT_EQ(st.Uid, -1);
    EXPECT_EQ(st.Gid, -1);
    EXPECT_EQ(st.Size, 0x1234u);
    EXPECT_EQ(st.BlockSize, 4096u);
    EXPECT_GT(st.Mtime, 0x01D0000000000000ull); // after 2014 in host file time
    // Each time in its own field (Wine keeps no creation time of its own to set).
    const u64 atime = 0x01D9000000000000ull, mtime = 0x01D8000000000000ull;
    HANDLE h = CreateFileA(Host("dev_hdd0\\big").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME a = {(DWORD)atime, (DWORD)(atime >> 32)}, m = {(DWORD)mtime, (DWORD)(mtime >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, &a, &m));
    CloseHandle(h);
    ASSERT_EQ(fs_stat("/dev_hdd0/big", &st), LV2_OK);
    EXPECT_EQ(st.Atime, atime);
    EXPECT_EQ(st.Mtime, mtime);
    ASSERT_EQ(fs_stat("/dev_hdd0", &st), LV2_OK);
    EXPECT_EQ(st.Mode, FS_MODE_DIR);
    EXPECT_EQ(st.Size, 0u);
    EXPECT_EQ(st.BlockSize, 4096u);
    EXPECT_EQ(fs_stat("/dev_hdd0/none", &st), LV2_ENOENT);
    EXPECT_EQ(fs_stat("/dev_hdd0/none/x", &st), LV2_ENOENT);
    EXPECT_EQ(fs_stat(nullptr, &st), LV2_EFAULT);
    EXPECT_EQ(fs_stat("/dev_hdd0", nullptr), LV2_EFAULT);
    EXPECT_EQ(fs_stat("/dev_x", &st), LV2_ENOTMOUNTED);

    u32 fd;
    ASSERT_EQ(fs_open("/dev_hdd0/big", 0, &fd), LV2_OK);
    FsStat fst;
    ASSERT_EQ(fs_fstat(fd, &fst), LV2_OK);
    EXPECT_EQ(fst.Size, 0x1234u);
    EXPECT_EQ(fs_close(fd), LV2_OK);
}

// fstat describes the open file, not whatever its name names by now: its
// directory moved away, and another file took the name.
TEST_F(Fs, FstatDescribesTheOpenFileNotItsName)
{
    ASSERT_EQ(fs_mkdir("/dev_hdd0/d", 0x1C0), LV2_OK);
    test_write_file(Host("dev_hdd0\\d\\f"), "ten bytes!");
    u32 fd;
    ASSERT_EQ(fs_open("/dev_hdd0/d/f", 0, &fd), LV2_OK);
    ASSERT_EQ(fs_rename("/dev_hdd0/d", "/dev_hdd0/e"), LV2_OK);
    FsStat st;
    ASSERT_EQ(fs_fstat(fd, &st), LV2_OK);
    EXPECT_EQ(st.Size, 10u);
    ASSERT_EQ(fs_mkdir("/dev_hdd0/d", 0x1C0), LV2_OK);
    test_write_file(Host("dev_hdd0\\d\\f"), "3 b");
    ASSERT_EQ(fs_fstat(fd, &st), LV2_OK);
    EXPECT_EQ(st.Size, 10u);
    EXPECT_EQ(st.Mode, FS_MODE_FILE);
    EXPECT_EQ(fs_close(fd), LV2_OK);
}

// The root that the fs_planted fixture plants with Unix tools (plant_fs.sh):
// named pipes, and a link to a folder outside.
class FsPlanted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Planted = planted_dir("fs_planted");
        Root = Planted + "\\root";
        fs_init(Root.c_str());
    }
    void TearDown() override
    {
        close_all();
    }

    std::string Planted;
    std::string Root;
};

// A call refused because of where it leads gives the same answer whether or
// not the outside name is there: through the link l to a folder outside that
// holds home and no nohome.
TEST_F(FsPlanted, RefusedCallsTellNoOutsideNames)
{
    test_write_file(Root + "\\dev_hdd0\\mine.txt", "mine");
    struct Case { const char* what; u32 (*call)(const std::string& dir); u32 result; } cases[] = {
        {"create", [](const std::string& d) { u32 fd; return fs_open((d + "/x.txt").c_str(), FS_O_CREAT | FS_O_WRONLY, &fd); }, LV2_EPERM},
        {"create new", [](const std::string& d) { u32 fd; return fs_open((d + "/x.txt").c_str(), FS_O_CREAT | FS_O_EXCL | FS_O_RDWR, &fd); }, LV2_EPERM},
        {"open", [](const std::string& d) { u32 fd; return fs_open((d + "/secret.txt").c_str(), 0, &fd); }, LV2_EPERM},
        {"cut", [](const std::string& d) { u32 fd; return fs_open((d + "/secret.txt").c_str(), FS_O_TRUNC | FS_O_WRONLY, &fd); }, LV2_EPERM},
        {"rename into", [](const std::string& d) { return fs_rename("/dev_hdd0/mine.txt", (d + "/x.txt").c_str()); }, LV2_EPERM},
        {"rename from", [](const std::string& d) { return fs_rename((d + "/secret.txt").c_str(), "/dev_hdd0/got.txt"); }, LV2_EPERM},
        {"mkdir", [](const std::string& d) { return fs_mkdir((d + "/sub").c_str(), 0x1C0); }, LV2_EPERM},
        {"opendir", [](const std::string& d) { u32 fd; return fs_opendir(d.c_str(), &fd); }, LV2_EPERM},
        {"stat", [](const std::string& d) { FsStat st; return fs_stat((d + "/secret.txt").c_str(), &st); }, LV2_EPERM},
        {"unlink", [](const std::string& d) { return fs_unlink((d + "/secret.txt").c_str()); }, LV2_EPERM},
        {"rmdir", [](const std::string& d) { return fs_rmdir(d.c_str()); }, LV2_EPERM},
        {"truncate", [](const std::string& d) { return fs_truncate((d + "/secret.txt").c_str(), 0); }, LV2_EFSSPECIFIC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call("/dev_hdd0/l/home"), c.result) << c.what;
        EXPECT_EQ(c.call("/dev_hdd0/l/nohome"), c.result) << c.what;
    }
    EXPECT_EQ(test_read_file(Planted + "\\outside\\home\\secret.txt"), "outside\n");
    EXPECT_EQ(dir_names(Planted + "\\outside"), (std::vector<std::string>{"home"}));
    EXPECT_EQ(dir_names(Planted + "\\outside\\home"), (std::vector<std::string>{"secret.txt"}));
    EXPECT_EQ(test_read_file(Root + "\\dev_hdd0\\mine.txt"), "mine");
}

// A refused open for writing holds the outside file only while it is checked
// (the README says so): once refused, it has left nothing open there, so that
// a program that wants the file to itself gets it, and nothing has changed.
TEST_F(FsPlanted, ARefusedWriterLeavesNothingOpenOutside)
{
    std::string outside = Planted + "\\outside\\home\\secret.txt";
    struct Case { const char* what; u32 (*call)(); u32 result; } cases[] = {
        {"write", [] { u32 fd; return fs_open("/dev_hdd0/l/home/secret.txt", FS_O_WRONLY, &fd); }, LV2_EPERM},
        {"read and write", [] { u32 fd; return fs_open("/dev_hdd0/l/home/secret.txt", FS_O_RDWR, &fd); }, LV2_EPERM},
        {"create and cut", [] { u32 fd; return fs_open("/dev_hdd0/l/home/secret.txt", FS_O_CREAT | FS_O_TRUNC | FS_O_WRONLY, &fd); }, LV2_EPERM},
        {"read and cut", [] { u32 fd; return fs_open("/dev_hdd0/l/home/secret.txt", FS_O_TRUNC, &fd); }, LV2_EPERM},
        {"truncate", [] { return fs_truncate("/dev_hdd0/l/home/secret.txt", 0); }, LV2_EFSSPECIFIC},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        HANDLE h = CreateFileA(outside.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.what << ": the outside file is still held";
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    EXPECT_EQ(test_read_file(outside), "outside\n");
}

// What a planted pipe's host reader got, read from the copy it names once the
// pipe's writers are gone; the bound only catches a hang.
static std::string reader_copy(const std::string& planted, const char* pipe)
{
    std::string got = planted + "\\" + pipe + ".got";
    for (int waited = 0; waited < 60000 && !host_exists(got); waited += 10)
        Sleep(10);
    return test_read_file(got);
}

// A refused writer of a named pipe outside never counts as its writer: the
// host reader waiting on far/feed gets what a host writer writes afterwards,
// not the end of its data at the refusal.
TEST_F(FsPlanted, ARefusedWriterEndsNoOutsidePipesData)
{
    const u32 writers[] = {FS_O_WRONLY, FS_O_RDWR, FS_O_CREAT | FS_O_TRUNC | FS_O_WRONLY, FS_O_TRUNC};
    for (u32 flags : writers) {
        u32 fd;
        EXPECT_EQ(fs_open("/dev_hdd0/far/feed", flags, &fd), LV2_EPERM) << flags;
    }
    EXPECT_EQ(fs_truncate("/dev_hdd0/far/feed", 0), LV2_EFSSPECIFIC);
    HANDLE h = CreateFileA((Planted + "\\far\\feed").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "after", 5, &written, nullptr));
    CloseHandle(h);
    EXPECT_EQ(reader_copy(Planted, "feed"), "after");
}

// A host program reading a named pipe gets what the guest writes into it: the
// guest's end of the pipe stays open from its open to its close. Each pipe has a
// host reader waiting on it since before the test began.
TEST_F(FsPlanted, AHostReaderGetsWhatTheGuestWritesIntoAPipe)
{
    struct Case { const char* pipe; u32 flags; } cases[] = {
        {"/dev_hdd0/feed_1", FS_O_WRONLY},
        {"/dev_hdd0/feed_2", FS_O_CREAT | FS_O_TRUNC | FS_O_WRONLY},
    };
    for (const Case& c : cases) {
        u32 fd;
        ASSERT_EQ(fs_open(c.pipe, c.flags, &fd), LV2_OK) << c.pipe;
        u64 written = 0;
        EXPECT_EQ(fs_write(fd, "hello world", 11, &written), LV2_OK) << c.pipe;
        EXPECT_EQ(written, 11u) << c.pipe;
        EXPECT_EQ(fs_close(fd), LV2_OK) << c.pipe;
    }
    for (const Case& c : cases)
        EXPECT_EQ(reader_copy(Planted, strrchr(c.pipe, '/') + 1), "hello world") << c.pipe;
}

// The named pipe dev_hdd0/pipe, which nobody else writes: a read of it waits
// for the test's own writes.
class FsPipe : public FsPlanted
{
protected:
    void SetUp() override
    {
        FsPlanted::SetUp();
        ASSERT_EQ(fs_open("/dev_hdd0/pipe", 0, &Reader), LV2_OK) << "the pipe is not planted";
        // As a program that makes its output file opens it: the pipe is there, and stays one.
        ASSERT_EQ(fs_open("/dev_hdd0/pipe", FS_O_CREAT | FS_O_TRUNC | FS_O_WRONLY, &Writer), LV2_OK);
        test_write_file(Root + "\\dev_hdd0\\plain", "plain");
    }

    // Reads the pipe on a thread of its own, counted as waiting while it waits
    // and given the stop request stop.
    struct Read
    {
        Read(u32 fd, std::atomic<u8>* stop)
            : Thread([this, fd, stop] {
                  thread_set_wait_count(&Waiting);
                  thread_set_stop_request(stop);
                  Result = fs_read(fd, Data, sizeof(Data), &Got);
                  thread_set_stop_request(nullptr);
                  thread_set_wait_count(nullptr);
                  Done = true;
              })
        {
            while (!Waiting && !Done)
                Sleep(1);
        }
        std::atomic<u32> Waiting{0};
        std::atomic<bool> Done{false};
        u32 Result = 99;
        u64 Got = 99;
        char Data[8] = {};
        TestThread Thread;
    };

    u32 Reader = FS_NO_FD, Writer = FS_NO_FD;
};

// A read that waits on the pipe holds no lock: the other calls go on, its
// descriptor can be closed meanwhile, and the handle stays the read's until it
// is done, so that no file opened meanwhile gets it.
TEST_F(FsPipe, AWaitingReadHoldsNoLockAndKeepsItsHandle)
{
    std::atomic<u8> stop{0};
    Read read(Reader, &stop);
    ASSERT_FALSE(read.Done);
    FsStat st;
    EXPECT_EQ(fs_stat("/dev_hdd0/plain", &st), LV2_OK);
    EXPECT_EQ(fs_close(Reader), LV2_OK);
    EXPECT_EQ(fs_close(Reader), LV2_EBADF);
    u32 other;
    ASSERT_EQ(fs_open("/dev_hdd0/plain", 0, &other), LV2_OK);
    EXPECT_NE(other, Reader);
    EXPECT_FALSE(read.Done);

    u64 written = 0;
    EXPECT_EQ(fs_write(Writer, "ab", 2, &written), LV2_OK);
    EXPECT_EQ(written, 2u);
    read.Thread.Join();
    EXPECT_EQ(read.Result, LV2_OK);
    EXPECT_EQ(read.Got, 2u);
    EXPECT_EQ(std::string(read.Data), "ab");
    // The read is done with it: the descriptor is free again.
    u32 again;
    ASSERT_EQ(fs_open("/dev_hdd0/plain", 0, &again), LV2_OK);
    EXPECT_EQ(again, Reader);
    EXPECT_EQ(fs_close(again), LV2_OK);
    EXPECT_EQ(fs_close(other), LV2_OK);
}

// A guest thread asked to stop (its window closed) gives up its wait in the
// read, and nothing was read.
TEST_F(FsPipe, AWaitingReadEndsWhenItsThreadIsAskedToStop)
{
    std::atomic<u8> stop{0};
    Read read(Reader, &stop);
    ASSERT_FALSE(read.Done);
    stop = 1;
    read.Thread.Join();
    EXPECT_EQ(read.Result, LV2_EIO);
    EXPECT_EQ(read.Got, 99u);
    // The pipe still works for the next read.
    u64 written = 0, got = 0;
    char data[4] = {};
    EXPECT_EQ(fs_write(Writer, "c", 1, &written), LV2_OK);
    EXPECT_EQ(fs_read(Reader, data, sizeof(data), &got), LV2_OK);
    EXPECT_EQ(std::string(data, got), "c");
}

// The layouts that plant_contain.sh makes under fs_contain.
class FsContain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Scratch = planted_dir("fs_contain");
        ASSERT_EQ(test_read_file(Scratch + "\\mixed\\Outside\\secret.txt"), "OUTSIDE SECRET\n")
            << "the layouts are not planted";
    }
    void TearDown() override
    {
        close_all();
    }

    // Opens a guest file read-only and reads it: the first call's error, or 0
    // and the text.
    static u32 Read(const std::string& path, std::string* text)
    {
        u32 fd;
        u32 r = fs_open(path.c_str(), 0, &fd);
        if (r)
            return r;
        char data[64];
        u64 got = 0;
        r = fs_read(fd, data, sizeof(data), &got);
        fs_close(fd);
        text->assign(data, r ? 0 : got);
        return r;
    }

    // A host folder's files (with their text) and folders below it, by path.
    static std::map<std::string, std::string> Tree(const std::string& dir)
    {
        std::map<std::string, std::string> tree;
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return tree;
        do {
            std::string name = found.cFileName, path = dir + "\\" + name;
            if (name == "." || name == "..")
                continue;
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                tree[name] = test_read_file(path);
                continue;
            }
            tree[name] = "folder";
            for (const auto& [below, text] : Tree(path))
                tree[name + "\\" + below] = text;
        } while (FindNextFileA(h, &found));
        FindClose(h);
        return tree;
    }

    // Every call through a link under dev_hdd0 to a folder outside is refused,
    // whether or not the name it names is there, and the folder is unchanged.
    static void ExpectSealed(const std::string& root, const char* link)
    {
        // The host itself follows the link.
        std::string outside = root + "\\dev_hdd0\\" + link;
        std::map<std::string, std::string> before = Tree(outside);
        ASSERT_EQ(before["secret.txt"], "OUTSIDE SECRET\n") << outside;
        std::string at = std::string("/dev_hdd0/") + link;
        std::string secret = at + "/secret.txt", missing = at + "/missing.txt";
        std::string text;
        FsStat st;
        u32 fd;
        struct Case { const char* what; u32 result; } cases[] = {
            {"read", Read(secret, &text)},
            {"read a missing name", Read(missing, &text)},
            {"stat", fs_stat(secret.c_str(), &st)},
            {"stat a missing name", fs_stat(missing.c_str(), &st)},
            {"stat the link", fs_stat(at.c_str(), &st)},
            {"create", fs_open((at + "/new.txt").c_str(), FS_O_CREAT | FS_O_WRONLY, &fd)},
            {"mkdir", fs_mkdir((at + "/new_dir").c_str(), 0x1C0)},
            {"cut", fs_open(secret.c_str(), FS_O_TRUNC | FS_O_WRONLY, &fd)},
            {"cut a missing name", fs_open(missing.c_str(), FS_O_TRUNC | FS_O_WRONLY, &fd)},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.result, LV2_EPERM) << c.what << " through " << root << "\\dev_hdd0\\" << link;
        EXPECT_EQ(Tree(outside), before) << outside;
    }

    // Starts the file system on root and tries a call through its link out: a
    // refusal that finds the root where it was must not say that it has moved.
    static void Start(const std::string& root, const std::string& logged = "")
    {
        testing::internal::CaptureStdout();
        fs_init(root.c_str());
        FsStat st;
        u32 r = fs_stat("/dev_hdd0/out/secret.txt", &st);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, LV2_EPERM) << root;
        EXPECT_EQ(log, logged) << root;
    }

    std::string Scratch;
};

// Under each root run/root, links lead to folders outside whose paths read like
// ones under the root when letter case is ignored (run/ROOT, RUN/root), when
// written in the ANSI code page (run/\uFF52oot, a fullwidth r), or when a
// backslash in a host name is taken for a separator (run/root\evil, also with
// a second link that makes its path's text lead back to it). The root's own
// files and links stay usable, and the root has not moved.
TEST_F(FsContain, LookAlikePathsOutsideAreRefused)
{
    struct Layout { const char* name; std::vector<const char*> links; } layouts[] = {
        {"case", {"out"}},
        {"wide", {"out"}},
        {"parent", {"out"}},
        {"backslash", {"out", "same"}},
    };
    for (const Layout& layout : layouts) {
        std::string root = Scratch + "\\" + layout.name + "\\run\\root";
        Start(root);
        for (const char* link : layout.links)
            ExpectSealed(root, link);
        std::string text;
        EXPECT_EQ(Read("/dev_hdd0/in_link/inside.txt", &text), LV2_OK) << layout.name;
        EXPECT_EQ(text, "inside\n") << layout.name;
    }
}

// A root named in another letter case than its host folders have works as
// one named as they are.
TEST_F(FsContain, RootInAnotherCaseWorks)
{
    std::string root = Scratch + "\\MIXED\\games\\ROOT";
    Start(root);
    std::string text;
    EXPECT_EQ(Read("/dev_hdd0/in_link/inside.txt", &text), LV2_OK);
    EXPECT_EQ(text, "inside\n");
    FsStat st;
    EXPECT_EQ(fs_stat("/dev_hdd0/in/inside.txt", &st), LV2_OK);
    EXPECT_EQ(st.Size, 7u);
    u32 fd;
    u64 written;
    EXPECT_EQ(fs_open("/dev_hdd0/in/new.txt", FS_O_CREAT | FS_O_WRONLY, &fd), LV2_OK);
    EXPECT_EQ(fs_write(fd, "new text", 8, &written), LV2_OK);
    EXPECT_EQ(fs_close(fd), LV2_OK);
    EXPECT_EQ(fs_open("/dev_hdd0/in_link/new.txt", FS_O_TRUNC | FS_O_WRONLY, &fd), LV2_OK);
    EXPECT_EQ(fs_write(fd, "cut", 3, &written), LV2_OK);
    EXPECT_EQ(fs_close(fd), LV2_OK);
    EXPECT_EQ(fs_mkdir("/dev_hdd0/in/new_dir", 0x1C0), LV2_OK);
    ExpectSealed(root, "out");
    std::string host = Scratch + "\\mixed\\Games\\Root\\dev_hdd0\\in";
    EXPECT_EQ(test_read_file(host + "\\new.txt"), "cut");
    EXPECT_EQ(GetFileAttributesA((host + "\\new_dir").c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(fs_rename("/dev_hdd0/in/new.txt", "/dev_hdd0/in/new_dir/moved.txt"), LV2_OK);
    EXPECT_EQ(fs_unlink("/dev_hdd0/in/new_dir/moved.txt"), LV2_OK);
    EXPECT_EQ(fs_rmdir("/dev_hdd0/in/new_dir"), LV2_OK);
    EXPECT_FALSE(host_exists(host + "\\new_dir"));
}

// A root whose final path reads as another folder's path, as names whose bytes
// are no UTF-8 do under Wine: nothing tells the two apart, so nothing under
// either is reached.
TEST_F(FsContain, RootReadingAsAnotherFolderHoldsNothing)
{
    std::string root = Scratch + "\\bytes\\entry";
    // Said once, when the root is found.
    Start(root, "fs_root " + lower(root) + " reads as the path of another folder above or beside it, or lies "
                "under a folder that cannot be listed: the guest's file calls there fail\n");
    ExpectSealed(root, "out");
    std::string text;
    EXPECT_EQ(Read("/dev_hdd0/in_link/inside.txt", &text), LV2_EPERM);
    u32 fd;
    EXPECT_EQ(fs_open("/dev_hdd0/in/new.txt", FS_O_CREAT | FS_O_WRONLY, &fd), LV2_EPERM);
    EXPECT_FALSE(host_exists(root + "\\dev_hdd0\\in\\new.txt"));
}
