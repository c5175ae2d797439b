/*
 * Exercises the IoStream calls on memory windows, files and closed streams, and the helpers that
 * enter and create directories. An open call fills the stream, reads, writes and seeks then take
 * it by value, and io_close takes its address and marks it closed. File tests work in a directory
 * from test_dir and close a stream before reading its file back by path, because opens are
 * unshared. The directory test changes the process's current directory and must put it back for
 * the tests after it.
 */
#include <windows.h>
#include <cstring>
#include <string>
#include "io.h"
#include "test_util.h"

TEST(IoMemory, ReadsStopAtTheWindowsEnd)
{
    u8 bytes[4] = {1, 2, 3, 4};
    IoStream s;
    io_open_memory(&s, bytes, 4);
    EXPECT_EQ(s.Type, (u32)IO_MEMORY);
    u8 out[10] = {};
    // A nonzero start shows that the count is really written, both for the short read of 4 and for
    // the 0 at the end.
    u32 got = 99;
    io_read(out, 10, s, &got);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(memcmp(out, bytes, 4), 0);
    io_read(out, 10, s, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(io_tell(s), 4u);
    EXPECT_EQ(io_size(s), 4u);

    // A seek past the end is kept, and reads there find nothing.
    io_seek(s, 100);
    EXPECT_EQ(io_tell(s), 100u);
    io_read(out, 1, s, &got);
    EXPECT_EQ(got, 0u);

    io_seek(s, 2);
    // The count pointer may be null. Reading from offset 2 puts bytes[2], which is 3, into out[0].
    io_read(out, 10, s, nullptr);
    EXPECT_EQ(out[0], 3);
    io_write("zz", 2, s);
    EXPECT_EQ(bytes[0], 1);
    io_close(&s);
    EXPECT_EQ(s.Type, (u32)IO_CLOSED);
}

TEST(IoMemory, UnboundedWindowReadsWhatIsAsked)
{
    u8 bytes[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    IoStream s;
    // Size 0 means no limit, not an empty window, so the caller must keep reads inside the buffer.
    // The 12 bytes asked for here fit in its 16.
    io_open_memory(&s, bytes, 0);
    u8 out[12];
    u32 got = 0;
    io_read(out, 12, s, &got);
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(out[8], 1);
    io_close(&s);
}

TEST(IoClosed, DoesNothing)
{
    IoStream s = {IO_CLOSED, nullptr};
    u8 out[4] = {7};
    // Unlike a read at the end of a memory window, which sets the count to 0, a read on a closed
    // stream leaves the count untouched. Callers that rely on it must initialise it.
    u32 got = 55;
    io_read(out, 4, s, &got);
    EXPECT_EQ(got, 55u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(io_size(s), 0u);
    EXPECT_EQ(io_tell(s), 0u);
    // This value differs from the 0xFFFFFFFF that a sequence cut short gives, so the two cases can
    // be told apart.
    EXPECT_EQ(io_read_utf8(s), 0xFFFFFFF0u);
    char line[4] = "abc";
    // The line is emptied even though nothing can be read, so the caller never sees its old text.
    EXPECT_EQ(io_gets(s, line, 4), 0u);
    EXPECT_STREQ(line, "");
}

TEST(IoFile, WriteSeekReadRoundTrip)
{
    std::string dir = test_dir("io_file");
    std::string path = dir + "\\data.bin";
    IoStream s;
    ASSERT_TRUE(io_create(&s, path.c_str()));
    io_write("hello", 5, s);
    io_write_u32(0x11223344, s);
    io_write_u32_be(0x11223344, s);
    io_write_reversed("abc", 3, s);
    // 5 + 4 + 4 + 3 bytes. The numbers start at offsets 5 and 9 and the reversed text at 13, which
    // the seek and substr below rely on.
    EXPECT_EQ(io_size(s), 16u);
    EXPECT_EQ(io_tell(s), 16u);
    io_seek(s, 5);
    u32 le = 0, be = 0;
    io_read(&le, 4, s, nullptr);
    // The big-endian number lies in the file as 11 22 33 44; filling be from its last byte
    // backwards restores the value on a little-endian host.
    io_read_reversed(&be, 4, s);
    EXPECT_EQ(le, 0x11223344u);
    EXPECT_EQ(be, 0x11223344u);
    io_close(&s);

    EXPECT_EQ(io_file_size(path.c_str()), 16u);
    EXPECT_EQ(test_read_file(path).substr(13), "cba");
    ASSERT_TRUE(io_open_read(&s, path.c_str(), false));
    char text[6] = {};
    u32 got = 0;
    io_read(text, 5, s, &got);
    EXPECT_EQ(got, 5u);
    EXPECT_STREQ(text, "hello");
    io_close(&s);

    // Opening an existing file this way keeps its contents and starts at offset 0, so one byte
    // turns "hello" into "Jello". The write-only open that follows writes nothing and must not
    // truncate the file either.
    ASSERT_TRUE(io_open_rw(&s, path.c_str(), true));
    io_write("J", 1, s);
    io_close(&s);
    ASSERT_TRUE(io_open_write(&s, path.c_str(), true));
    io_close(&s);
    EXPECT_EQ(test_read_file(path).substr(0, 5), "Jello");
}

TEST(IoFile, FailedOpensGiveAClosedStream)
{
    std::string dir = test_dir("io_fail");
    std::string missing = dir + "\\missing.bin";
    // The stream starts out looking like an open file with a bogus handle. A failed open must
    // overwrite that, or the later io_write would use the handle.
    IoStream s = {IO_FILE, (void*)1};
    EXPECT_FALSE(io_open_read(&s, missing.c_str(), false));
    EXPECT_EQ(s.Type, (u32)IO_CLOSED);
    EXPECT_FALSE(io_open_write(&s, missing.c_str(), false));
    EXPECT_FALSE(io_open_rw(&s, missing.c_str(), false));
    // Creating a file does not create its missing parent folder.
    EXPECT_FALSE(io_create(&s, (dir + "\\no_dir\\new.bin").c_str()));
    EXPECT_EQ(s.Type, (u32)IO_CLOSED);
    io_write("x", 1, s);
    EXPECT_EQ(io_file_size(missing.c_str()), 0u);
}

// Every open is unshared: a file another stream holds is in use, which a message
// tells apart from a missing file, from one that may not be opened and from a
// pipe, which is no file to read as a stream.
TEST(IoFile, FailedOpensSayWhy)
{
    std::string dir = test_dir("io_why");
    std::string held = dir + "\\held.bin";
    test_write_file(held, "x");
    IoStream holder;
    ASSERT_TRUE(io_open_read(&holder, held.c_str(), true));
    // The three open calls share one signature and fit in a table; io_create takes no flag and is
    // checked separately below.
    struct Case { std::string path; bool (*open)(IoStream*, const char*, bool); const char* why; } cases[] = {
        {dir + "\\missing.bin", io_open_read, "there is no such file"},
        {dir + "\\no_dir\\missing.bin", io_open_rw, "there is no such file"},
        {held, io_open_read, "it is in use by another program"},
        {held, io_open_write, "it is in use by another program"},
        {dir, io_open_read, "access is denied"},
        // The named pipe that the fs_planted fixture plants.
        {"fs_planted\\root\\dev_hdd0\\pipe", io_open_read, "it is not a file"},
    };
    for (const Case& c : cases) {
        IoStream s;
        EXPECT_FALSE(c.open(&s, c.path.c_str(), false)) << c.path;
        EXPECT_STREQ(io_open_failure(), c.why) << c.path;
    }
    IoStream s;
    EXPECT_FALSE(io_create(&s, held.c_str()));
    EXPECT_STREQ(io_open_failure(), "it is in use by another program");
    io_close(&holder);
    // The same path opens once the holder is closed, so the refusals came from the holder alone.
    ASSERT_TRUE(io_open_read(&s, held.c_str(), true));
    io_close(&s);
}

TEST(IoFile, PrintfWritesCrLf)
{
    std::string dir = test_dir("io_printf");
    std::string path = dir + "\\out.txt";
    IoStream s;
    ASSERT_TRUE(io_create(&s, path.c_str()));
    io_printf(s, "a=%d\nb=%s\n", 5, "x");
    io_close(&s);
    EXPECT_EQ(test_read_file(path), "a=5\r\nb=x\r\n");

    // Text beyond the buffer is cut, never written past it.
    ASSERT_TRUE(io_create(&s, path.c_str()));
    // The text must be longer than IO_PRINTF_MAX - 1 for the cut to show; one place in the buffer
    // goes to the terminator.
    std::string big(20000, 'q');
    io_printf(s, "%s", big.c_str());
    io_close(&s);
    EXPECT_EQ(test_read_file(path), std::string(IO_PRINTF_MAX - 1, 'q'));
}

TEST(IoGets, ReadsLines)
{
    u8 bytes[] = {'a', 'b', '\n', 'c', 'd'};
    IoStream s;
    io_open_memory(&s, bytes, sizeof(bytes));
    char line[8];
    // The newline is kept and counted, which tells a complete line from a last line that merely
    // ends with the data, as "cd" does.
    EXPECT_EQ(io_gets(s, line, 8), 3u);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(io_gets(s, line, 8), 2u);
    EXPECT_STREQ(line, "cd");

    io_seek(s, 0);
    // A size of 3 leaves room for two characters and the terminator, so the newline stays unread.
    // Size 1 holds just the terminator, and size 0 must not touch the buffer at all.
    EXPECT_EQ(io_gets(s, line, 3), 2u);
    EXPECT_STREQ(line, "ab");
    EXPECT_EQ(io_gets(s, line, 1), 0u);
    EXPECT_STREQ(line, "");
    line[0] = 'k';
    EXPECT_EQ(io_gets(s, line, 0), 0u);
    EXPECT_EQ(line[0], 'k');
    io_close(&s);
}

TEST(IoUtf8, DecodesCodePoints)
{
    // Each lead byte gives the length and the top bits, each following byte six more: E2 82 AC is
    // 0x2000 + 0x80 + 0x2C = 0x20AC. In the last case E2 promises three bytes but the window ends
    // after two.
    struct Case { std::string bytes; u32 expected; } cases[] = {
        {"\x41", 0x41},
        {"\xC3\xA9", 0xE9},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xE2\x82", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        IoStream s;
        io_open_memory(&s, (u8*)c.bytes.data(), (u32)c.bytes.size());
        EXPECT_EQ(io_read_utf8(s), c.expected) << c.bytes.size();
        io_close(&s);
    }
}

TEST(IoDir, PushEntersAndPopReturns)
{
    std::string dir = test_dir("io_dir");
    char start[IO_PATH_MAX];
    GetCurrentDirectoryA(sizeof(start), start);
    ASSERT_TRUE(io_push_dir((dir + "\\first").c_str()));
    char first[IO_PATH_MAX];
    GetCurrentDirectoryA(sizeof(first), first);
    EXPECT_EQ(std::string(first), dir + "\\first");
    // Entering an existing directory creates nothing; a second push replaces the saved one.
    ASSERT_TRUE(io_push_dir("..\\first"));
    // A null path returns to the saved directory. The second push was made from inside "first" and
    // saved that, so the pop lands there and not in start, which is why start is restored by hand.
    ASSERT_TRUE(io_push_dir(nullptr));
    char now[IO_PATH_MAX];
    GetCurrentDirectoryA(sizeof(now), now);
    EXPECT_STREQ(now, first);
    SetCurrentDirectoryA(start);
    // Just one missing level can be created by a push; here two are missing. io_make_path below
    // creates the whole chain of folders above the file name.
    EXPECT_FALSE(io_push_dir((dir + "\\missing\\deeper").c_str()));

    EXPECT_TRUE(io_make_path((dir + "\\a\\b\\c\\file.txt").c_str()));
    DWORD attr = GetFileAttributesA((dir + "\\a\\b\\c").c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory bit alone would also pass for a
    // missing path.
    EXPECT_NE(attr, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attr & FILE_ATTRIBUTE_DIRECTORY);
}
