/*
 * Checks where guest text goes: into print_log in the current directory, with CR LF line ends, or
 * to the console. Enter has to run before tty_open, since the directory and the printf setting it
 * puts in place decide between the two. TearDown loads a configuration without the printf line and
 * leaves the directory.
 */
#include <string>
#include "cfg.h"
#include "io.h"
#include "tty.h"
#include "test_util.h"

// Runs each test inside a fresh directory, with the given printf setting.
class Tty : public ::testing::Test
{
protected:
    void Enter(const char* name, int printf_value)
    {
        std::string dir = test_dir(name);
        ASSERT_TRUE(io_push_dir(dir.c_str()));
        test_write_file("tessim.ini",
                        "[tessim]\nfs_root=.\nelf=x.elf\nprintf=" + std::to_string(printf_value) + "\n");
        cfg_load("tessim.ini");
    }
    void TearDown() override
    {
        test_write_file("tessim.ini", "[tessim]\nfs_root=.\nelf=x.elf\n");
        cfg_load("tessim.ini");
        io_push_dir(nullptr);
    }
    static u32 Write(const std::string& text, u32 length)
    {
        return tty_write((const u8*)text.data(), length);
    }
};

TEST_F(Tty, PrintLogGetsTheTextWithCrLf)
{
    Enter("tty_print_log", 0);
    tty_open();
    tty_close();
    EXPECT_EQ(test_read_file("print_log"), ""); // created without a write

    tty_open();
    struct Case { std::string Text; u32 Length; u32 Written; };
    // Writing stops at the length or at the first NUL, whichever comes first: "a\0b" with length
    // 10 writes 1. The result counts guest bytes, not added carriage returns: "l1\nl2\n" gives 6,
    // though 8 bytes reach the file.
    const Case cases[] = {
        {"abc", 2, 2}, {std::string("a\0b", 3), 10, 1}, {"xyz", 0, 0},
        {std::string("\0b", 2), 2, 0}, {"l1\nl2\n", 6, 6}, {std::string(600, '\n'), 600, 600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Write(c.Text, c.Length), c.Written) << c.Text;
    tty_close();
    std::string lines;
    for (int i = 0; i < 600; i++)
        lines += "\r\n";
    EXPECT_EQ(test_read_file("print_log"), "aba" "l1\r\nl2\r\n" + lines);
}

TEST_F(Tty, ConsoleWhenAskedOrWhenPrintLogCannotBeMade)
{
    struct Case { const char* Dir; int Printf; bool Blocked; const char* Output; };
    const Case cases[] = {
        {"tty_console", 1, false, "hi\n"},
        {"tty_blocked", 0, true, "tty: can't create print_log, guest text goes to the console\nhi\n"},
    };
    for (const Case& c : cases) {
        Enter(c.Dir, c.Printf);
        // A directory takes the name print_log, so the file cannot be created.
        if (c.Blocked)
            io_make_path("print_log\\");
        testing::internal::CaptureStdout();
        tty_open();
        Write("hi\n", 3);
        tty_close();
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Output) << c.Dir;
        io_push_dir(nullptr);
    }
}
