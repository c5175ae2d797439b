// Runs tessaly.exe itself, as a user would, in a directory of its own.
#include <string>
#include "main_dev.h"
#include "test_util.h"

static ProcessResult run_with_ini(const char* name, const char* ini)
{
    std::string dir = test_dir(name);
    if (ini)
        test_write_file(dir + "\\tessim.ini", ini);
    return test_run_program("tessaly.exe", dir);
}

TEST(Program, RefusesAMissingOrBrokenConfiguration)
{
    struct Case { const char* name; const char* ini; const char* message; } cases[] = {
        {"no_ini", nullptr, "can't load cfg file tessim.ini\n"},
        {"no_fs_root", "[tessim]\nelf = a.elf\n", "fs_root not found\n"},
        {"no_elf", "[tessim]\nfs_root = root\n", "elf not found\n"},
        {"other_section", "[other]\nfs_root = root\nelf = a.elf\n", "fs_root not found\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_with_ini(c.name, c.ini);
        EXPECT_EQ(r.ExitCode, 1) << c.name;
        EXPECT_NE(r.Output.find(std::string("src/cfg.cpp:")), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find(c.message), std::string::npos) << c.name << ": " << r.Output;
    }
}

TEST(Program, RefusesAPathLongerThanItsBuffer)
{
    std::string ini = "[tessim]\nfs_root = root\nelf = " + std::string(1024, 'e') + "\n";
    ProcessResult r = run_with_ini("long_elf", ini.c_str());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("elf is too long (1024 characters, at most 1023)"), std::string::npos) << r.Output;
}

TEST(MainDev, SwapSelftestReversesEachValue)
{
    u32 a = 0x11223344;
    u64 b = 0x0102030405060708ull;
    u16 c = 0xA1B2;
    main_swap_selftest(&a, &b, &c);
    EXPECT_EQ(a, 0x44332211u);
    EXPECT_EQ(b, 0x0807060504030201ull);
    EXPECT_EQ(c, 0xB2A1);
}

TEST(MainDev, ExtractFileCopiesTheRange)
{
    std::string dir = test_dir("extract");
    test_write_file(dir + "\\src.bin", "0123456789");
    EXPECT_TRUE(main_extract_file((dir + "\\src.bin").c_str(), 3, 4, (dir + "\\dst.bin").c_str()));
    EXPECT_EQ(test_read_file(dir + "\\dst.bin"), "3456");
    EXPECT_FALSE(main_extract_file((dir + "\\missing.bin").c_str(), 0, 4, (dir + "\\out.bin").c_str()));
}
