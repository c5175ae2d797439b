// Host streams: one value names nothing, a window of host memory or a host file,
// so the same reading code serves files and memory.
#pragma once
#include "types.h"

enum IoType : u32
{
    IO_CLOSED = 0,
    IO_MEMORY = 1,
    IO_FILE = 2,
};

struct IoStream
{
    u32 Type;
    void* Handle;
};

enum { IO_PRINTF_MAX = 16384, IO_PATH_MAX = 260 };

// Each open gives a closed stream and returns false when it fails.
bool io_create(IoStream* stream, const char* path);
bool io_open_read(IoStream* stream, const char* path, bool random_access);
bool io_open_write(IoStream* stream, const char* path, bool random_access);
bool io_open_rw(IoStream* stream, const char* path, bool random_access);
// Why the calling thread's last open or create failed, for a message: "there is no
// such file", "access is denied", "it is in use by another program" (every open is
// unshared) or the host's error number.
const char* io_open_failure();
// A size of 0 makes the window unbounded: the caller keeps reads inside its memory.
void io_open_memory(IoStream* stream, u8* base, u32 size);
void io_close(IoStream* stream);

void io_read(void* buffer, u32 count, IoStream stream, u32* read);
void io_write(const void* buffer, u32 count, IoStream stream);
void io_seek(IoStream stream, u64 position);
u64 io_size(IoStream stream);
u64 io_tell(IoStream stream);

void io_printf(IoStream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
u32 io_gets(IoStream stream, char* buffer, u32 size);
u32 io_read_utf8(IoStream stream);
void io_read_reversed(void* buffer, u32 count, IoStream stream);
void io_write_reversed(const void* buffer, u32 count, IoStream stream);
void io_write_u32(u32 value, IoStream stream);
void io_write_u32_be(u32 value, IoStream stream);

u64 io_file_size(const char* path);
bool io_make_path(const char* path);
// With a path: remember the current directory and enter (or create and enter) the
// path. With null: go back to the remembered directory.
bool io_push_dir(const char* path);
