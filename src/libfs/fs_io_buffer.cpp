// IO buffers of open files, taken from the guest's memory containers.
#include "fs.h"
#include "../lv2_error.h"
#include "../memory.h"

enum : u32 { FS_PAGE_1M = 4, FS_PAGE_64K = 2 };

static u32 g_fs_default_container = FS_NO_CONTAINER;

u32 fs_set_io_buffer(u32 fd, u32 size, u32 page_type, u32 container)
{
    if (!fs_is_open(fd))
        return LV2_EBADF;
    if (size == 0) {
        mem_container_reset(container);
        return LV2_OK;
    }
    // Any other page type yields 0 and is refused. The size must fill whole pages: 0x20000 passes
    // with 64K pages but fails with 1M pages.
    u32 page = page_type == FS_PAGE_1M ? 0x100000 : page_type == FS_PAGE_64K ? 0x10000 : 0;
    if (!page || size % page)
        return LV2_EINVAL;
    u32 address;
    u32 r = mem_container_alloc(size, container, &address);
    // Only LV2_ENOMEM keeps its own code; every other allocation failure reaches the guest as
    // LV2_ESRCH.
    if (r == LV2_OK || r == LV2_ENOMEM)
        return r;
    return LV2_ESRCH;
}

u32 fs_set_default_container(u32 container, u32 total_size)
{
    // FS_NO_CONTAINER skips the checks and so clears the default. Nothing is reserved here, so a
    // later buffer request can still run out of memory.
    if (container != FS_NO_CONTAINER) {
        u32 size, available;
        if (mem_container_get_info(container, &size, &available))
            return LV2_ESRCH;
        if (available < total_size)
            return LV2_ENOMEM;
    }
    g_fs_default_container = container;
    return LV2_OK;
}

u32 fs_set_io_buffer_from_default_container(u32 fd, u32 size, u32 page_type)
{
    return fs_set_io_buffer(fd, size, page_type, g_fs_default_container);
}
