#include "main_dev.h"
#include <vector>
#include "io.h"

void main_swap_selftest(u32* a, u64* b, u16* c)
{
    *a = __builtin_bswap32(*a);
    *b = __builtin_bswap64(*b);
    *c = __builtin_bswap16(*c);
}

bool main_extract_file(const char* src_path, u32 offset, u32 size, const char* dst_path)
{
    IoStream src, dst;
    if (!io_open_read(&src, src_path, true))
        return false;
    std::vector<u8> bytes(size);
    u32 got = 0;
    io_seek(src, offset);
    io_read(bytes.data(), size, src, &got);
    io_close(&src);
    if (!io_create(&dst, dst_path))
        return false;
    io_write(bytes.data(), got, dst);
    io_close(&dst);
    return got == size;
}
