/*
 * Reads and seeks streams that are either host files or windows of host memory, with helpers for
 * text and byte order on top of io_read and io_write, and a few calls on paths. An IoStream is
 * passed by value, but its position lives behind Handle, so copies share it and none may be used
 * once one is closed. Opens of files go through io_open_file, which keeps the reason of a failure
 * per thread for io_open_failure. Writes reach files only; on other streams they do nothing.
 */
#include "io.h"
#include <windows.h>
#include <imagehlp.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>
#include "memtrack.h"

struct IoMemory
{
    u8* Base;
    u64 Pos; // may lie past the end after a seek; reads then find nothing left
    u32 Size;
};

// One place for the whole process: a second push before the return overwrites the first directory.
static char g_io_saved_dir[IO_PATH_MAX];
// The host's reason for the calling thread's last failed open.
static thread_local DWORD t_io_open_error;

static bool io_open_file(IoStream* stream, const char* path, DWORD access, DWORD disposition, DWORD flags)
{
    // Share mode 0: while this handle is open, another open for reading or writing fails, in this
    // process too.
    HANDLE h = CreateFileA(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    LARGE_INTEGER zero = {}, at;
    // Streams are files with a position: a read of a pipe could wait for ever on
    // its other end, whatever asks the reading thread to stop.
    if (h != INVALID_HANDLE_VALUE && !SetFilePointerEx(h, zero, &at, FILE_CURRENT)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        // Set after CloseHandle, which may change the last error, and read back just below.
        SetLastError(ERROR_BAD_FILE_TYPE);
    }
    if (h == INVALID_HANDLE_VALUE) {
        t_io_open_error = GetLastError();
        *stream = IoStream{IO_CLOSED, nullptr};
        return false;
    }
    *stream = IoStream{IO_FILE, h};
    return true;
}

static DWORD io_access_hint(bool random_access)
{
    return random_access ? FILE_FLAG_RANDOM_ACCESS : FILE_FLAG_SEQUENTIAL_SCAN;
}

bool io_create(IoStream* stream, const char* path)
{
    return io_open_file(stream, path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0);
}

const char* io_open_failure()
{
    switch (t_io_open_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "there is no such file";
    case ERROR_ACCESS_DENIED:
        return "access is denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "it is in use by another program";
    case ERROR_BAD_FILE_TYPE:
        return "it is not a file";
    }
    // Per thread, and overwritten by that thread's next unlisted error: use the text before then.
    static thread_local char text[32];
    snprintf(text, sizeof(text), "host error %lu", (unsigned long)t_io_open_error);
    return text;
}

bool io_open_read(IoStream* stream, const char* path, bool random_access)
{
    return io_open_file(stream, path, GENERIC_READ, OPEN_EXISTING, io_access_hint(random_access));
}

bool io_open_write(IoStream* stream, const char* path, bool random_access)
{
    return io_open_file(stream, path, GENERIC_WRITE, OPEN_EXISTING, io_access_hint(random_access));
}

bool io_open_rw(IoStream* stream, const char* path, bool random_access)
{
    return io_open_file(stream, path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, io_access_hint(random_access));
}

// The stream owns the small IoMemory record, which io_close frees, but not the window: base must
// stay valid while the stream is in use.
void io_open_memory(IoStream* stream, u8* base, u32 size)
{
    *stream = IoStream{IO_MEMORY, TRACKED_NEW IoMemory{base, 0, size}};
}

void io_close(IoStream* stream)
{
    if (stream->Type == IO_FILE)
        CloseHandle(stream->Handle);
    else if (stream->Type == IO_MEMORY)
        delete (IoMemory*)stream->Handle;
    *stream = IoStream{IO_CLOSED, nullptr};
}

// May read fewer bytes than asked, and *read tells how many. A closed stream leaves *read
// untouched, so the callers below that use it set it to 0 first.
void io_read(void* buffer, u32 count, IoStream stream, u32* read)
{
    if (stream.Type == IO_FILE) {
        DWORD done = 0;
        if (!ReadFile(stream.Handle, buffer, count, &done, nullptr))
            done = 0;
        if (read)
            *read = done;
    } else if (stream.Type == IO_MEMORY) {
        IoMemory* mem = (IoMemory*)stream.Handle;
        u32 n = count;
        if (mem->Size) {
            // With Size 100 and Pos 90, a read of 16 gets 10; a Pos of 120 gets 0, where the plain
            // subtraction would wrap.
            u64 left = mem->Pos < mem->Size ? mem->Size - mem->Pos : 0;
            if (n > left)
                n = (u32)left;
        }
        if (n)
            memcpy(buffer, mem->Base + mem->Pos, n);
        mem->Pos += n;
        if (read)
            *read = n;
    }
}

void io_write(const void* buffer, u32 count, IoStream stream)
{
    if (stream.Type != IO_FILE)
        return;
    DWORD done;
    WriteFile(stream.Handle, buffer, count, &done, nullptr);
}

void io_seek(IoStream stream, u64 position)
{
    if (stream.Type == IO_FILE) {
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)position;
        SetFilePointerEx(stream.Handle, at, nullptr, FILE_BEGIN);
    } else if (stream.Type == IO_MEMORY) {
        ((IoMemory*)stream.Handle)->Pos = position;
    }
}

// 0 can mean an empty file, a failed query, a closed stream or an unbounded window.
u64 io_size(IoStream stream)
{
    if (stream.Type == IO_FILE) {
        LARGE_INTEGER size;
        return GetFileSizeEx(stream.Handle, &size) ? (u64)size.QuadPart : 0;
    }
    if (stream.Type == IO_MEMORY)
        return ((IoMemory*)stream.Handle)->Size;
    return 0;
}

u64 io_tell(IoStream stream)
{
    if (stream.Type == IO_FILE) {
        LARGE_INTEGER zero, at;
        zero.QuadPart = 0;
        return SetFilePointerEx(stream.Handle, zero, &at, FILE_CURRENT) ? (u64)at.QuadPart : 0;
    }
    if (stream.Type == IO_MEMORY)
        return ((IoMemory*)stream.Handle)->Pos;
    return 0;
}

void io_printf(IoStream stream, const char* format, ...)
{
    if (stream.Type != IO_FILE)
        return;
    char text[IO_PRINTF_MAX];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (len < 0)
        return;
    // vsnprintf returns the length the whole text needs: for 20000, only 16383 characters and the
    // terminator were stored.
    if (len >= IO_PRINTF_MAX)
        len = IO_PRINTF_MAX - 1;

    // Each LF becomes CR LF: the files are read on Windows.
    std::vector<char> out;
    out.reserve(len * 2);
    for (int i = 0; i < len; i++) {
        if (text[i] == '\n')
            out.push_back('\r');
        out.push_back(text[i]);
    }
    io_write(out.data(), (u32)out.size(), stream);
}

// Reads a byte at a time so that the position stops just after the line. The LF is kept, and so is
// a CR before it; 0 means the end, a closed stream or a size below 2.
u32 io_gets(IoStream stream, char* buffer, u32 size)
{
    if (size == 0)
        return 0;
    buffer[0] = 0;
    if (stream.Type == IO_CLOSED)
        return 0;
    u32 n = 0;
    while (n < size - 1) {
        u32 got = 0;
        io_read(buffer + n, 1, stream, &got);
        if (got == 0)
            break;
        if (buffer[n++] == '\n')
            break;
    }
    buffer[n] = 0;
    return n;
}

// Adds up the raw bytes, 6 bits apart, and subtracts the share of their marker bits once at the
// end. For C3 A9: (0xC3 << 6) + 0xA9 = 0x3169, less 0x3080 gives 0xE9. Returns 0xFFFFFFF0 when no
// byte is left and 0xFFFFFFFF when the stream ends inside a character.
u32 io_read_utf8(IoStream stream)
{
    static const u32 OFFSETS[6] = {0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
    u8 lead;
    u32 got = 0;
    io_read(&lead, 1, stream, &got);
    if (got != 1)
        return 0xFFFFFFF0;
    int extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
    u32 value = lead;
    for (int i = 0; i < extra; i++) {
        u8 next;
        got = 0;
        io_read(&next, 1, stream, &got);
        if (got != 1)
            return 0xFFFFFFFF;
        value = (value << 6) + next;
    }
    return value - OFFSETS[extra];
}

// The stream must still hold count bytes: a short read isn't reported, and the whole count is
// swapped.
void io_read_reversed(void* buffer, u32 count, IoStream stream)
{
    io_read(buffer, count, stream, nullptr);
    u8* bytes = (u8*)buffer;
    for (u32 i = 0; i < count / 2; i++) {
        u8 t = bytes[i];
        bytes[i] = bytes[count - 1 - i];
        bytes[count - 1 - i] = t;
    }
}

void io_write_reversed(const void* buffer, u32 count, IoStream stream)
{
    std::vector<u8> reversed((const u8*)buffer, (const u8*)buffer + count);
    for (u32 i = 0; i < count / 2; i++)
        std::swap(reversed[i], reversed[count - 1 - i]);
    io_write(reversed.data(), count, stream);
}

void io_write_u32(u32 value, IoStream stream)
{
    io_write(&value, 4, stream);
}

// On a little-endian host 0x11223344 lies in memory as 44 33 22 11 and is written as 11 22 33 44.
void io_write_u32_be(u32 value, IoStream stream)
{
    io_write_reversed(&value, 4, stream);
}

u64 io_file_size(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return 0;
    return ((u64)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// Makes the directories up to the last backslash; a name after it counts as a file's and isn't
// made.
bool io_make_path(const char* path)
{
    return MakeSureDirectoryPathExists(path) != FALSE;
}

bool io_push_dir(const char* path)
{
    if (!path)
        return SetCurrentDirectoryA(g_io_saved_dir) != FALSE;
    // A failure past this point leaves the current directory as it was, but the saved one is
    // already replaced.
    DWORD len = GetCurrentDirectoryA(sizeof(g_io_saved_dir), g_io_saved_dir);
    if (len == 0 || len >= sizeof(g_io_saved_dir))
        return false;
    DWORD attr = GetFileAttributesA(path);
    bool is_dir = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
    // Makes one level only: the parent must exist.
    if (!is_dir && !CreateDirectoryA(path, nullptr))
        return false;
    return SetCurrentDirectoryA(path) != FALSE;
}
