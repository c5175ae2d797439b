/*
 * Turns guest synchronisation calls into operations on slot tables. Each sys_ handler decodes its
 * arguments, calls the matching lv2_ function and returns that function's code; the create
 * handlers store the new id in guest memory only on success. A mutex is bookkeeping in its slot,
 * with a host semaphore used just to wake waiters, whereas a guest semaphore is a host semaphore
 * directly. lv2_sync_init has to come first, because it prepares the critical sections that guard
 * the tables.
 */
#include "lv2_sync.h"
#include "host/semaphore.h"
#include "host/thread.h"
#include "syscall_args.h"

struct MutexSlot
{
    Semaphore Wake; // one unit per unlock that finds waiters
    // Meaningful only while LockCount is not 0: unlocking leaves the old value behind, so both are
    // tested together.
    u64 Owner;
    // Protocol and recursion values ORed together, for example 0x12 for a recursive priority
    // mutex. Only the recursion bit is consulted later.
    u32 Attribute;
    u32 LockCount; // 0: free; above 1 only for a recursive mutex
    // Threads inside the wait loop of lv2_mutex_lock. While it is not 0, destruction is refused
    // and the final unlock releases a unit of Wake.
    u32 Waiters;
    u8 InUse;
};

struct CondSlot
{
    u32 MutexId;
    u8 InUse;
};

struct SemaphoreSlot
{
    Semaphore Host;
    u8 InUse;
};

// Guest threads create and destroy concurrently, so each table has a lock of
// its own; a mutex's state is also kept under its table's lock.
static MutexSlot g_mutexes[LV2_MUTEX_MAX];
static CondSlot g_conds[LV2_COND_MAX];
static SemaphoreSlot g_semaphores[LV2_SEMAPHORE_MAX];
static CriticalSection g_mutex_table_lock;
static CriticalSection g_cond_table_lock;
static CriticalSection g_semaphore_table_lock;
// Lets lv2_sync_init run again to clear the tables without initialising the critical sections a
// second time.
static bool g_sync_locks_ready;

enum : i32 { LV2_WAKE_MAX = 0x7FFFFFFF };

u32 lv2_timeout_ms(u64 microseconds)
{
    if (microseconds == 0)
        return 0;
    // Whole milliseconds are rounded down, so 1500 becomes 1; 999 would become 0, which means no
    // limit, and is therefore raised to 1.
    u64 ms = microseconds / 1000;
    if (ms == 0)
        return 1;
    // The cap stops long time-outs from being truncated to short ones. It also leaves room for the
    // 1 that lv2_mutex_lock adds, which would wrap 0xFFFFFFFF to 0.
    return ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : (u32)ms;
}

void lv2_sync_init()
{
    if (!g_sync_locks_ready) {
        cs_init(&g_mutex_table_lock);
        cs_init(&g_cond_table_lock);
        cs_init(&g_semaphore_table_lock);
        g_sync_locks_ready = true;
    }
    for (u32 i = 0; i < LV2_MUTEX_MAX; i++)
        g_mutexes[i].InUse = 0;
    for (u32 i = 0; i < LV2_COND_MAX; i++)
        g_conds[i].InUse = 0;
    for (u32 i = 0; i < LV2_SEMAPHORE_MAX; i++)
        g_semaphores[i].InUse = 0;
}

// The caller must hold g_mutex_table_lock, and hold it whenever it reads or changes the slot's
// state. Ids come straight from the guest, hence the range check before the table is indexed.
static MutexSlot* mutex_find(u32 id)
{
    if (id >= LV2_MUTEX_MAX || !g_mutexes[id].InUse)
        return nullptr;
    return &g_mutexes[id];
}

// Takes the lowest free slot. A full table is reported as LV2_ENOMEM even if the arguments are
// invalid too.
u32 lv2_mutex_create(u32* id, u32 protocol, u32 recursion)
{
    cs_enter(&g_mutex_table_lock);
    u32 index = 0;
    while (index < LV2_MUTEX_MAX && g_mutexes[index].InUse)
        index++;
    u32 result = LV2_OK;
    if (index == LV2_MUTEX_MAX)
        result = LV2_ENOMEM;
    else if (protocol != LV2_PROTOCOL_FIFO && protocol != LV2_PROTOCOL_PRIORITY)
        result = LV2_EINVAL;
    else if (recursion != LV2_MUTEX_RECURSIVE && recursion != LV2_MUTEX_NOT_RECURSIVE)
        result = LV2_EINVAL;
    if (result == LV2_OK) {
        MutexSlot* slot = &g_mutexes[index];
        // Starts with no units, so a waiter sleeps until an unlock releases one.
        slot->Wake.Init(0, LV2_WAKE_MAX);
        slot->Owner = 0;
        slot->Attribute = protocol | recursion;
        slot->LockCount = 0;
        slot->Waiters = 0;
        slot->InUse = 1;
        *id = index;
    }
    cs_leave(&g_mutex_table_lock);
    return result;
}

// A held mutex is busy even for its own holder; it must be fully unlocked first.
u32 lv2_mutex_destroy(u32 id)
{
    cs_enter(&g_mutex_table_lock);
    MutexSlot* slot = mutex_find(id);
    u32 result = LV2_OK;
    if (!slot)
        result = LV2_ESRCH;
    else if (slot->LockCount || slot->Waiters)
        result = LV2_EBUSY;
    else
        slot->InUse = 0;
    cs_leave(&g_mutex_table_lock);
    return result;
}

u32 lv2_mutex_lock(u32 id, u64 owner, u64 timeout_us)
{
    cs_enter(&g_mutex_table_lock);
    MutexSlot* slot = mutex_find(id);
    u32 result = LV2_OK;
    if (!slot) {
        result = LV2_ESRCH;
    } else if (slot->LockCount && slot->Owner == owner) {
        if (slot->Attribute & LV2_MUTEX_RECURSIVE)
            slot->LockCount++;
        else
            result = LV2_EDEADLK;
    } else {
        // A waiter stays counted until it leaves, so the slot cannot be
        // destroyed under it.
        u32 limit = lv2_timeout_ms(timeout_us);
        // Times the whole call, so a thread that wakes and loses the mutex again does not start
        // its time-out afresh.
        Timer waited;
        waited.Restart();
        slot->Waiters++;
        // Being woken does not grant the mutex: another thread may take it first, and a unit left
        // by a waiter that had already timed out can wake someone early. Hence the state is tested
        // again after every wait.
        while (slot->LockCount) {
            u32 wait = 0;
            if (limit) {
                double left = limit - waited.ElapsedMs();
                if (left <= 0) {
                    result = LV2_ETIMEDOUT;
                    break;
                }
                // Dropping the fraction and adding 1 keeps the wait from being 0, which would mean
                // no limit: 0.4 ms left waits 1 ms, 5.7 waits 6.
                wait = (u32)left + 1;
            }
            // The table lock must be released while sleeping, since the holder needs it to unlock
            // this mutex.
            cs_leave(&g_mutex_table_lock);
            // A false result alone is not a time-out. The loop looks at LockCount before the
            // remaining time, so a mutex freed at the last moment is still taken.
            bool woken = slot->Wake.Wait(wait);
            cs_enter(&g_mutex_table_lock);
            // A thread asked to stop gives up as on a time-out.
            if (!woken && thread_stop_requested()) {
                result = LV2_ETIMEDOUT;
                break;
            }
        }
        slot->Waiters--;
        if (result == LV2_OK) {
            slot->Owner = owner;
            slot->LockCount = 1;
        }
    }
    cs_leave(&g_mutex_table_lock);
    return result;
}

// Only the unlock that brings LockCount to 0 wakes anyone: a recursive mutex locked twice releases
// nothing on the first unlock. One unit wakes one waiter, which then competes for the mutex, as
// ownership is not handed over.
u32 lv2_mutex_unlock(u32 id, u64 owner)
{
    cs_enter(&g_mutex_table_lock);
    MutexSlot* slot = mutex_find(id);
    u32 result = LV2_OK;
    if (!slot)
        result = LV2_ESRCH;
    else if (!slot->LockCount || slot->Owner != owner)
        result = LV2_EPERM;
    else if (--slot->LockCount == 0 && slot->Waiters)
        slot->Wake.Release(1);
    cs_leave(&g_mutex_table_lock);
    return result;
}

u32 lv2_cond_create(u32* id, u32 mutex_id)
{
    cs_enter(&g_mutex_table_lock);
    bool mutex_valid = mutex_find(mutex_id) != nullptr;
    // Released before the condition table's lock is taken, so the two locks are never nested and
    // need no order between them.
    cs_leave(&g_mutex_table_lock);
    if (!mutex_valid)
        return LV2_ESRCH;
    cs_enter(&g_cond_table_lock);
    u32 index = 0;
    while (index < LV2_COND_MAX && g_conds[index].InUse)
        index++;
    u32 result = LV2_OK;
    if (index == LV2_COND_MAX) {
        result = LV2_ENOMEM;
    } else {
        g_conds[index].MutexId = mutex_id;
        g_conds[index].InUse = 1;
        *id = index;
    }
    cs_leave(&g_cond_table_lock);
    return result;
}

// Counts that the host semaphore refuses come back as LV2_EINVAL. InUse is set only after Init
// succeeds, so a failed creation leaves the slot free.
u32 lv2_semaphore_create(u32* id, u32 protocol, i32 initial, i32 maximum)
{
    cs_enter(&g_semaphore_table_lock);
    u32 index = 0;
    while (index < LV2_SEMAPHORE_MAX && g_semaphores[index].InUse)
        index++;
    u32 result = LV2_OK;
    if (index == LV2_SEMAPHORE_MAX)
        result = LV2_ENOMEM;
    else if (protocol != LV2_PROTOCOL_FIFO && protocol != LV2_PROTOCOL_PRIORITY)
        result = LV2_EINVAL;
    else if (!g_semaphores[index].Host.Init(initial, maximum))
        result = LV2_EINVAL;
    if (result == LV2_OK) {
        g_semaphores[index].InUse = 1;
        *id = index;
    }
    cs_leave(&g_semaphore_table_lock);
    return result;
}

// Semaphores are never destroyed, so a valid one can be used outside the lock.
static Semaphore* semaphore_find(u32 id)
{
    if (id >= LV2_SEMAPHORE_MAX)
        return nullptr;
    // Covers only the lookup. Holding it through a wait would block the very post that should end
    // that wait, since posting looks the id up too.
    cs_enter(&g_semaphore_table_lock);
    Semaphore* host = g_semaphores[id].InUse ? &g_semaphores[id].Host : nullptr;
    cs_leave(&g_semaphore_table_lock);
    return host;
}

u32 lv2_semaphore_wait(u32 id, u64 timeout_us)
{
    Semaphore* host = semaphore_find(id);
    if (!host)
        return LV2_ESRCH;
    return host->Wait(lv2_timeout_ms(timeout_us)) ? LV2_OK : LV2_ETIMEDOUT;
}

u32 lv2_semaphore_post(u32 id, i32 count)
{
    // Checked before the id, so a negative count on an unknown semaphore gives LV2_EINVAL, not
    // LV2_ESRCH.
    if (count < 0)
        return LV2_EINVAL;
    Semaphore* host = semaphore_find(id);
    if (!host)
        return LV2_ESRCH;
    return host->Release(count) ? LV2_OK : LV2_EBUSY;
}

// The system calls. A guest record that cannot be read, or an out location that
// cannot be written, is refused with LV2_EFAULT before anything changes.

void sys_mutex_create(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 4);
    // Two guest words: the protocol at offset 0 and the recursion kind at offset 4.
    const u8* attribute = syscall_in(ctx, 2, 8);
    if (!out || !attribute)
        return syscall_return(ctx, LV2_EFAULT);
    u32 id;
    u32 result = lv2_mutex_create(&id, syscall_load_u32(attribute), syscall_load_u32(attribute + 4));
    if (result == LV2_OK)
        syscall_store_u32(out, id);
    syscall_return(ctx, result);
}

void sys_mutex_destroy(PpuContext* ctx)
{
    syscall_return(ctx, lv2_mutex_destroy(syscall_arg(ctx, 1)));
}

void sys_mutex_lock(PpuContext* ctx)
{
    syscall_return(ctx, lv2_mutex_lock(syscall_arg(ctx, 1), ctx->id, syscall_arg64(ctx, 2)));
}

void sys_mutex_unlock(PpuContext* ctx)
{
    syscall_return(ctx, lv2_mutex_unlock(syscall_arg(ctx, 1), ctx->id));
}

void sys_cond_create(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 4);
    if (!out)
        return syscall_return(ctx, LV2_EFAULT);
    u32 id;
    u32 result = lv2_cond_create(&id, syscall_arg(ctx, 2));
    if (result == LV2_OK)
        syscall_store_u32(out, id);
    syscall_return(ctx, result);
}

void sys_semaphore_create(PpuContext* ctx)
{
    u8* out = syscall_out(ctx, 1, 4);
    // Only the protocol word is read from the record; the initial and maximum counts arrive as
    // arguments 3 and 4.
    const u8* attribute = syscall_in(ctx, 2, 4);
    if (!out || !attribute)
        return syscall_return(ctx, LV2_EFAULT);
    u32 id;
    u32 result = lv2_semaphore_create(&id, syscall_load_u32(attribute), (i32)syscall_arg(ctx, 3),
                                      (i32)syscall_arg(ctx, 4));
    if (result == LV2_OK)
        syscall_store_u32(out, id);
    syscall_return(ctx, result);
}

void sys_semaphore_wait(PpuContext* ctx)
{
    syscall_return(ctx, lv2_semaphore_wait(syscall_arg(ctx, 1), syscall_arg64(ctx, 2)));
}

void sys_semaphore_post(PpuContext* ctx)
{
    // The count is taken as signed, so 0xFFFFFFFF arrives as -1 and is refused.
    syscall_return(ctx, lv2_semaphore_post(syscall_arg(ctx, 1), (i32)syscall_arg(ctx, 2)));
}
