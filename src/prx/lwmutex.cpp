#include "lwmutex.h"
#include <cstring>
#include "../host/semaphore.h"
#include "../host/thread.h"
#include "../log.h"
#include "../lv2_error.h"
#include "../memtrack.h"

// Waiters sleep on a semaphore rather than in a host lock, so that a guest
// thread asked to stop can give up its wait.
struct LwMutex
{
    CriticalSection Cs; // guards Owner, Depth and Waiters
    Semaphore Wake;     // one unit per unlock that finds waiters
    u8 Recursive;
    u32 Owner;          // host thread id of the holder, 0 when free
    u32 Depth;
    u32 Waiters;
    u32 Users;          // threads holding or waiting; under the table lock
};

enum : i32 { LWMUTEX_WAKE_MAX = 0x7FFFFFFF };

struct LwMutexSlot
{
    LwMutex* Object;
    u32 Generation; // makes a stale copy of a destroyed record fail
};

static LwMutexSlot g_lwmutex_table[LWMUTEX_MAX];
static CriticalSection g_lwmutex_lock;

static void lwmutex_table_enter()
{
    // Made on first use by whichever guest thread comes first.
    static const bool ready = (cs_init(&g_lwmutex_lock), true);
    (void)ready;
    cs_enter(&g_lwmutex_lock);
}

static u32 lwmutex_be32(const u8* p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

static u32 lwmutex_attr(const u8* record)
{
    return lwmutex_be32(record + 8);
}

static u64 lwmutex_handle(const u8* record)
{
    u64 handle;
    memcpy(&handle, record, sizeof(handle));
    return handle;
}

static void lwmutex_set_handle(u8* record, u64 handle)
{
    memcpy(record, &handle, sizeof(handle));
}

// Under the table lock: the live object a handle names, or null.
static LwMutex* lwmutex_find(u64 handle, u32* index)
{
    u32 low = (u32)handle;
    if (low == 0 || low > LWMUTEX_MAX)
        return nullptr;
    LwMutexSlot& slot = g_lwmutex_table[low - 1];
    if (!slot.Object || slot.Generation != (u32)(handle >> 32))
        return nullptr;
    *index = low - 1;
    return slot.Object;
}

u32 lwmutex_create(u8* record, const u8* attribute)
{
    u32 protocol = lwmutex_be32(attribute);
    u32 recursion = lwmutex_be32(attribute + 4);
    u32 attr = protocol | recursion;
    record[8] = (u8)(attr >> 24);
    record[9] = (u8)(attr >> 16);
    record[10] = (u8)(attr >> 8);
    record[11] = (u8)attr;
    if (protocol != LWMUTEX_PROTOCOL_FIFO && protocol != LWMUTEX_PROTOCOL_PRIORITY)
        return LV2_EINVAL;
    if (recursion != LWMUTEX_RECURSIVE && recursion != LWMUTEX_NOT_RECURSIVE)
        return LV2_EINVAL;

    lwmutex_table_enter();
    u32 i = 0;
    while (i < LWMUTEX_MAX && g_lwmutex_table[i].Object)
        i++;
    if (i == LWMUTEX_MAX) {
        cs_leave(&g_lwmutex_lock);
        return LV2_ENOMEM;
    }
    LwMutex* m = TRACKED_NEW LwMutex;
    cs_init(&m->Cs);
    m->Wake.Init(0, LWMUTEX_WAKE_MAX);
    m->Recursive = recursion == LWMUTEX_RECURSIVE;
    m->Owner = 0;
    m->Depth = 0;
    m->Waiters = 0;
    m->Users = 0;
    LwMutexSlot& slot = g_lwmutex_table[i];
    slot.Object = m;
    slot.Generation++;
    lwmutex_set_handle(record, (u64)slot.Generation << 32 | (i + 1));
    cs_leave(&g_lwmutex_lock);
    return LV2_OK;
}

u32 lwmutex_lock(u8* record, u64 timeout)
{
    if (timeout)
        FATAL("\ttimeout is not supported!\n");
    if (!(lwmutex_attr(record) & (LWMUTEX_RECURSIVE | LWMUTEX_NOT_RECURSIVE)))
        return LV2_ESRCH;
    lwmutex_table_enter();
    u32 index;
    LwMutex* m = lwmutex_find(lwmutex_handle(record), &index);
    if (m)
        m->Users++;
    cs_leave(&g_lwmutex_lock);
    if (!m)
        return LV2_ESRCH;

    u32 me = thread_current_id();
    u32 result = LV2_OK;
    cs_enter(&m->Cs);
    if (m->Owner == me) {
        if (m->Recursive)
            m->Depth++;
        else
            result = LV2_EDEADLK;
    } else {
        m->Waiters++;
        while (m->Owner) {
            cs_leave(&m->Cs);
            bool woken = m->Wake.Wait(0);
            cs_enter(&m->Cs);
            // Only a thread asked to stop comes back unwoken; it gives up.
            if (!woken && m->Owner) {
                result = LV2_ETIMEDOUT;
                break;
            }
        }
        m->Waiters--;
        if (result == LV2_OK) {
            m->Owner = me;
            m->Depth = 1;
        }
    }
    cs_leave(&m->Cs);
    if (result != LV2_OK) {
        lwmutex_table_enter();
        m->Users--;
        cs_leave(&g_lwmutex_lock);
    }
    return result;
}

u32 lwmutex_unlock(u8* record)
{
    if (!(lwmutex_attr(record) & (LWMUTEX_RECURSIVE | LWMUTEX_NOT_RECURSIVE)))
        return LV2_ESRCH;
    lwmutex_table_enter();
    u32 index;
    LwMutex* m = lwmutex_find(lwmutex_handle(record), &index);
    // Counted as a user until done, so a destroy by another thread cannot free it
    // under a caller that does not hold it.
    if (m)
        m->Users++;
    cs_leave(&g_lwmutex_lock);
    if (!m)
        return LV2_ESRCH;
    cs_enter(&m->Cs);
    u32 result = LV2_OK;
    if (m->Owner != thread_current_id()) {
        result = LV2_EPERM;
    } else if (--m->Depth == 0) {
        m->Owner = 0;
        if (m->Waiters)
            m->Wake.Release(1);
    }
    cs_leave(&m->Cs);
    lwmutex_table_enter();
    m->Users -= result == LV2_OK ? 2 : 1;
    cs_leave(&g_lwmutex_lock);
    return result;
}

u32 lwmutex_destroy(u8* record)
{
    if (!(lwmutex_attr(record) & (LWMUTEX_RECURSIVE | LWMUTEX_NOT_RECURSIVE)))
        return LV2_ESRCH;
    u64 handle = lwmutex_handle(record);
    if (handle == 0)
        return LV2_EINVAL;
    lwmutex_table_enter();
    u32 index;
    LwMutex* m = lwmutex_find(handle, &index);
    u32 result = LV2_OK;
    if (!m)
        result = LV2_ESRCH;
    else if (m->Users)
        result = LV2_EBUSY; // a thread holds it or waits in it
    else
        g_lwmutex_table[index].Object = nullptr;
    cs_leave(&g_lwmutex_lock);
    if (result)
        return result;
    cs_delete(&m->Cs);
    delete m;
    lwmutex_set_handle(record, 0);
    return LV2_OK;
}
