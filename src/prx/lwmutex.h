// Light-weight mutexes: a guest record of 12 bytes stands for a host lock. The
// record's first 8 bytes hold a handle (host byte order) that is looked up and
// checked on every use, so a zeroed, copied or forged record never reaches a
// host object that is not a live lock.
#pragma once
#include "../types.h"

enum { LWMUTEX_MAX = 4096, LWMUTEX_RECORD_SIZE = 12 };
enum : u32
{
    LWMUTEX_PROTOCOL_FIFO = 1,
    LWMUTEX_PROTOCOL_PRIORITY = 2,
    LWMUTEX_RECURSIVE = 0x10,
    LWMUTEX_NOT_RECURSIVE = 0x20,
};

// Each takes the host address of the guest record (and of the guest attribute)
// and returns 0 or an LV2 error code.
u32 lwmutex_create(u8* record, const u8* attribute);
u32 lwmutex_lock(u8* record, u64 timeout);
u32 lwmutex_unlock(u8* record);
u32 lwmutex_destroy(u8* record);
