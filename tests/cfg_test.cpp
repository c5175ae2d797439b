/*
 * Tests the settings reader from the outside: each Cfg test but the last writes an INI file, loads
 * it with cfg_load and compares what the getters return. The settings are shared by the process,
 * so every load has to replace the values of the one before. The last test covers the separate
 * exit-request flag.
 */
#include <string>
#include "cfg.h"
#include "exit_request.h"
#include "test_util.h"

static void load_ini(const std::string& body)
{
    std::string dir = test_dir("cfg");
    std::string path = dir + "\\tessim.ini";
    test_write_file(path, body);
    cfg_load(path.c_str());
}

// The two keys a test file starts from. It ends in a newline inside the [tessim] section, so tests
// can append further keys directly.
static const char* MINIMAL = "[tessim]\nfs_root = C:\\root\nelf = game.elf\n";

TEST(Cfg, MinimalFileGivesTheDefaults)
{
    load_ini(MINIMAL);
    EXPECT_STREQ(cfg_get_fs_root(), "C:\\root");
    EXPECT_STREQ(cfg_get_elf(), "game.elf");
    EXPECT_STREQ(cfg_get_dll(), "");
    EXPECT_EQ(cfg_get_dbg_mode(), 0);
    EXPECT_EQ(cfg_get_no_rsx(), 0);
    EXPECT_EQ(cfg_get_ppu_recompiler(), 0);
    EXPECT_EQ(cfg_get_wnd_width(), 1280);
    EXPECT_EQ(cfg_get_wnd_height(), 720);
    EXPECT_EQ(cfg_get_resolution(), 1);
    EXPECT_EQ(cfg_get_aspect(), 2);
    EXPECT_EQ(cfg_get_printf(), 0);
}

TEST(Cfg, BooleanValues)
{
    struct Case { const char* value; u8 expected; } cases[] = {
        {"1", 1}, {"true", 1}, {"T", 1}, {"yes", 1}, {"Y", 1}, {"on", 1}, {"ON", 1},
        {"0", 0}, {"false", 0}, {"F", 0}, {"no", 0}, {"N", 0}, {"off", 0}, {"oFF", 0},
        {"maybe", 0}, {"o", 0}, {"", 0},
        // only the first character counts (the second after an o)
        {"10", 1}, {"yes please", 1}, {"nonsense", 0}, {"-1", 0}, {"2", 0},
    };
    for (const Case& c : cases) {
        // Both boolean keys get the same text, which shows that they follow the same rules.
        load_ini(std::string(MINIMAL) + "dbg_mode = " + c.value + "\nno_rsx = " + c.value + "\n");
        EXPECT_EQ(cfg_get_dbg_mode(), c.expected) << c.value;
        EXPECT_EQ(cfg_get_no_rsx(), c.expected) << c.value;
    }
}

TEST(Cfg, IntegerValues)
{
    // Text that is not wholly a number gives the default 1280, not its leading digits. 0xFFFFFFFF
    // is clamped to 2147483647 instead of wrapping to -1.
    struct Case { const char* value; i32 expected; } cases[] = {
        {"800", 800}, {"0x280", 640}, {"0X1F", 31}, {"-5", -5},
        {"800px", 1280}, {"0x", 1280}, {"0xZ", 1280}, {"", 1280}, {"12a", 1280},
        {"0000000000000000000000000000000000000000000000000000000000000640", 1280}, // 64 characters
        {"000000000000000000000000000000000000000000000000000000000000640", 640}, // 63 characters
        // decimal whatever the leading zeros; out of range is the nearer end
        {"010", 10}, {"+7", 7}, {"-0x10", 1280},
        {"99999999999", 2147483647}, {"0xFFFFFFFF", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    // Loads follow one another, so "800px" after -5 also proves that a bad value restores the
    // default.
    for (const Case& c : cases) {
        load_ini(std::string(MINIMAL) + "wnd_width = " + c.value + "\n");
        EXPECT_EQ(cfg_get_wnd_width(), c.expected) << "'" << c.value << "'";
    }
}

TEST(Cfg, EveryKeyIsRead)
{
    // The mixed case shows that section and key names ignore it. Each value differs from its
    // default, so a key that was skipped would be noticed.
    load_ini("[TESSIM]\nFS_ROOT = r\nElf = e\ndll = lib.dll\nppu_recompiler = 3\nwnd_width = 640\n"
             "wnd_height = 480\nresolution = 4\naspect = 1\nprintf = 1\n");
    EXPECT_STREQ(cfg_get_fs_root(), "r");
    EXPECT_STREQ(cfg_get_elf(), "e");
    EXPECT_STREQ(cfg_get_dll(), "lib.dll");
    EXPECT_EQ(cfg_get_ppu_recompiler(), 3);
    EXPECT_EQ(cfg_get_wnd_width(), 640);
    EXPECT_EQ(cfg_get_wnd_height(), 480);
    EXPECT_EQ(cfg_get_resolution(), 4);
    EXPECT_EQ(cfg_get_aspect(), 1);
    EXPECT_EQ(cfg_get_printf(), 1);
}

TEST(Cfg, LongestStringFits)
{
    // With its terminating NUL this makes 1024 bytes; the comparison of whole strings would reveal
    // a lost last character.
    std::string path(1023, 'p');
    load_ini("[tessim]\nfs_root = " + path + "\nelf = e\n");
    EXPECT_EQ(std::string(cfg_get_fs_root()), path);
}

TEST(Cfg, ExitRequestIsRaisedOnce)
{
    // Needs a process in which nothing has raised the flag yet, and leaves it raised. The second
    // set must still read 1: it is a flag, not a count.
    EXPECT_EQ(exit_request_get(), 0);
    exit_request_set();
    EXPECT_EQ(exit_request_get(), 1);
    exit_request_set();
    EXPECT_EQ(exit_request_get(), 1);
}
