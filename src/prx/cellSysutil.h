// The guest's system utilities: the quit callbacks, the game cache directory, a
// system parameter and video-out.
#pragma once
#include "../types.h"

enum : u32
{
    SYSUTIL_REQUEST_EXITGAME = 0x0101,
    SYSUTIL_PARAM_ID_ENTER_BUTTON = 0x112,
    SYSCACHE_ERROR_ACCESS = 0x8002BC02,
    SYSCACHE_ERROR_PARAM = 0x8002BC03,
    SYSCACHE_ERROR_NOTMOUNTED = 0x8002BC04,
    SYSCACHE_ID_SIZE = 32,
    SYSCACHE_PATH_OFFSET = 32,
    SYSCACHE_PATH_MAX = sizeof("/dev_hdd1/") + SYSCACHE_ID_SIZE - 1,
    SYSUTIL_VIDEO_CONFIG_SIZE = 16, // resolution id, format, aspect ... pitch at +12
};

// Makes the cache directory named by the 32-byte id at the start of the host copy
// of the guest's parameter record and writes its guest path at offset 32.
u32 sysutil_cache_mount(u8* param);

void prx_cellSysutil_register();
