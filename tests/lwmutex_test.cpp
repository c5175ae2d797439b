// Light-weight mutexes through their guest records.
#include <atomic>
#include <cstring>
#include "host/thread.h"
#include "lv2_error.h"
#include "prx/lwmutex.h"
#include "test_util.h"

// A guest mutex record as raw bytes: the first eight hold the handle that names the lock, the next
// four the attribute in big-endian order, and the rest lies past the record. Copying it copies
// only the handle, so both copies refer to the same lock.
struct LwRecord
{
    u8 Bytes[16];
};

// Encodes the attribute as big-endian bytes and creates a mutex from it. Without a result pointer
// the create has to succeed; with one the caller judges the code and gets the record as the create
// left it, even after a refusal.
static LwRecord lw_make(u32 protocol, u32 recursion, u32* result = nullptr)
{
    u8 attr[8] = {(u8)(protocol >> 24), (u8)(protocol >> 16), (u8)(protocol >> 8), (u8)protocol,
                  (u8)(recursion >> 24), (u8)(recursion >> 16), (u8)(recursion >> 8), (u8)recursion};
    LwRecord r;
    // A known fill, so that bytes the create did not write can be recognised.
    memset(r.Bytes, 0xCC, sizeof(r.Bytes));
    u32 rc = lwmutex_create(r.Bytes, attr);
    if (result) {
        *result = rc;
    } else {
        EXPECT_EQ(rc, LV2_OK);
    }
    return r;
}

TEST(LwMutex, CreateChecksTheAttributeAfterStoringIt)
{
    struct Case { u32 protocol; u32 recursion; u32 result; } cases[] = {
        {1, 0x10, LV2_OK}, {2, 0x20, LV2_OK}, {3, 0x10, LV2_EINVAL},
        {0, 0x20, LV2_EINVAL}, {1, 0x30, LV2_EINVAL}, {2, 0, LV2_EINVAL},
    };
    for (const Case& c : cases) {
        u32 rc;
        LwRecord r = lw_make(c.protocol, c.recursion, &rc);
        EXPECT_EQ(rc, c.result) << c.protocol << " " << c.recursion;
        // The record stores both values or-ed into one word: 2 and 0x20 give 0x22, so the bytes
        // are 00 00 00 22. Refused rows must show it as well.
        u32 attr = c.protocol | c.recursion;
        const u8 be[4] = {(u8)(attr >> 24), (u8)(attr >> 16), (u8)(attr >> 8), (u8)attr};
        EXPECT_EQ(memcmp(r.Bytes + 8, be, 4), 0);
        EXPECT_EQ(r.Bytes[12], 0xCC); // nothing past the record
        if (!rc) {
            EXPECT_EQ(lwmutex_destroy(r.Bytes), LV2_OK);
        }
    }
}

TEST(LwMutex, ForgedAndStaleRecordsAreRefused)
{
    LwRecord live = lw_make(1, 0x20);
    LwRecord copy = live;
    LwRecord zeroed = live;
    memset(zeroed.Bytes, 0, 8);
    LwRecord forged = live;
    // Handles that name no live mutex; each replaces the first eight bytes of a record whose
    // attribute is good.
    const u64 junk[] = {0xDEADBEEFDEADBEEFull, (u64)LWMUTEX_MAX + 1, 0x0000000100000000ull};
    LwRecord no_kind = live;
    // Byte 11 is the low byte of the attribute, 0x21 for this mutex. 0x01 keeps the protocol but
    // drops the recursion kind, and the record is then refused although its handle is still good.
    no_kind.Bytes[11] = 0x01;

    EXPECT_EQ(lwmutex_lock(no_kind.Bytes, 0), LV2_ESRCH);
    EXPECT_EQ(lwmutex_unlock(no_kind.Bytes), LV2_ESRCH);
    EXPECT_EQ(lwmutex_destroy(no_kind.Bytes), LV2_ESRCH);
    EXPECT_EQ(lwmutex_lock(zeroed.Bytes, 0), LV2_ESRCH);
    // Destroy tells a zero handle (LV2_EINVAL) from one that names no mutex (LV2_ESRCH), while
    // lock answers LV2_ESRCH to both.
    EXPECT_EQ(lwmutex_destroy(zeroed.Bytes), LV2_EINVAL);
    for (u64 h : junk) {
        memcpy(forged.Bytes, &h, 8);
        EXPECT_EQ(lwmutex_lock(forged.Bytes, 0), LV2_ESRCH) << h;
        EXPECT_EQ(lwmutex_unlock(forged.Bytes), LV2_ESRCH) << h;
        EXPECT_EQ(lwmutex_destroy(forged.Bytes), LV2_ESRCH) << h;
    }

    // Held: destroy refuses, a second lock by the holder is a deadlock.
    ASSERT_EQ(lwmutex_lock(live.Bytes, 0), LV2_OK);
    EXPECT_EQ(lwmutex_destroy(live.Bytes), LV2_EBUSY);
    // The copy carries the same handle, so this is the holder locking its own mutex again.
    EXPECT_EQ(lwmutex_lock(copy.Bytes, 0), LV2_EDEADLK);
    EXPECT_EQ(lwmutex_unlock(live.Bytes), LV2_OK);
    EXPECT_EQ(lwmutex_unlock(live.Bytes), LV2_EPERM);
    EXPECT_EQ(lwmutex_destroy(live.Bytes), LV2_OK);
    // The second destroy answers as it does for a zeroed handle, while the copy below still
    // carries the old one and gets LV2_ESRCH.
    EXPECT_EQ(lwmutex_destroy(live.Bytes), LV2_EINVAL);
    // The copy still names the destroyed lock, even once its slot is reused.
    LwRecord reuse = lw_make(1, 0x20);
    EXPECT_EQ(lwmutex_lock(copy.Bytes, 0), LV2_ESRCH);
    EXPECT_EQ(lwmutex_destroy(copy.Bytes), LV2_ESRCH);
    EXPECT_EQ(lwmutex_destroy(reuse.Bytes), LV2_OK);
}

// What a test shares with its threads. Count is a plain integer that only the mutex protects,
// while Done and Result are atomic because they are also used outside the lock. Record points at
// the test's own variable, so the threads must be joined before the test returns.
struct LwShared
{
    LwRecord* Record;
    u32 Count;
    std::atomic<u32> Done;
    std::atomic<u32> Result;
};

static void lw_counter(void* arg)
{
    LwShared* s = (LwShared*)arg;
    for (int i = 0; i < 2000; i++) {
        u32 r = lwmutex_lock(s->Record->Bytes, 0);
        // If two threads were inside at once, both could read the same value and one increment
        // would be lost, leaving less than 4 * 2000 = 8000.
        u32 seen = s->Count;
        s->Count = seen + 1;
        // Merges both return codes, so a failure of either the lock or the unlock reaches Result.
        r |= lwmutex_unlock(s->Record->Bytes);
        if (r)
            s->Result = r;
    }
    s->Done++;
}

TEST(LwMutex, ExcludesOtherThreads)
{
    for (u32 recursion : {0x10u, 0x20u}) {
        LwRecord r = lw_make(2, recursion);
        LwShared s{&r, 0, {0}, {0}};
        Thread* threads[4];
        for (Thread*& t : threads)
            t = new Thread(lw_counter, &s);
        for (Thread* t : threads) {
            t->Join();
            delete t;
        }
        EXPECT_EQ(s.Count, 8000u) << recursion;
        EXPECT_EQ(s.Result, 0u) << recursion;
        EXPECT_EQ(lwmutex_destroy(r.Bytes), LV2_OK);
    }
}

// Second thread of the recursion test: it blocks in the lock until the test has undone both of its
// own, and sets Done only once it is inside.
static void lw_take_once(void* arg)
{
    LwShared* s = (LwShared*)arg;
    // Another thread's unlock is refused: it does not hold the lock.
    s->Result = lwmutex_unlock(s->Record->Bytes);
    lwmutex_lock(s->Record->Bytes, 0);
    s->Done = 1;
    lwmutex_unlock(s->Record->Bytes);
}

TEST(LwMutex, RecursiveNeedsEveryUnlock)
{
    LwRecord r = lw_make(1, 0x10);
    LwShared s{&r, 0, {0}, {0}};
    ASSERT_EQ(lwmutex_lock(r.Bytes, 0), LV2_OK);
    ASSERT_EQ(lwmutex_lock(r.Bytes, 0), LV2_OK);
    Thread t(lw_take_once, &s);
    // One of the two locks remains, so the other thread must still be shut out 50 ms later.
    EXPECT_EQ(lwmutex_unlock(r.Bytes), LV2_OK);
    thread_sleep(50);
    EXPECT_EQ(s.Done, 0u);
    EXPECT_EQ(lwmutex_unlock(r.Bytes), LV2_OK);
    t.Join();
    EXPECT_EQ(s.Done, 1u);
    EXPECT_EQ(s.Result, LV2_EPERM);
    EXPECT_EQ(lwmutex_destroy(r.Bytes), LV2_OK);
}

// A thread that does not hold the mutex unlocks it while another destroys and
// recreates it: the unlock is refused and never touches a freed mutex.
TEST(LwMutex, UnlockByAnotherThreadRacesDestroy)
{
    LwRecord r = lw_make(1, 0x20);
    // The bytes that lw_make(1, 0x20) would build, needed here to recreate the mutex in the same
    // record.
    u8 attr[8] = {0, 0, 0, 1, 0, 0, 0, 0x20};
    std::atomic<bool> done{false};
    std::atomic<u32> bad{0};
    struct Shared { LwRecord* Record; std::atomic<bool>* Done; std::atomic<u32>* Bad; } shared{&r, &done, &bad};
    Thread* other = new Thread(
        [](void* arg) {
            Shared* s = (Shared*)arg;
            while (!*s->Done) {
                LwRecord copy = *s->Record;
                u32 rc = lwmutex_unlock(copy.Bytes);
                // This thread never locks the mutex, so a live one answers LV2_EPERM and a
                // destroyed one LV2_ESRCH. Anything else, success included, is kept in bad.
                if (rc != LV2_EPERM && rc != LV2_ESRCH)
                    *s->Bad = rc;
            }
        },
        &shared);
    u32 failed = LV2_OK;
    for (int i = 0; i < 20000 && !failed; i++) {
        // A busy answer is retried until the destroy gets through; any other error ends the outer
        // loop too and stays in failed for the check below.
        while ((failed = lwmutex_destroy(r.Bytes)) == LV2_EBUSY)
            thread_sleep(0);
        if (!failed)
            failed = lwmutex_create(r.Bytes, attr);
    }
    done = true;
    other->Join();
    delete other;
    EXPECT_EQ(failed, LV2_OK);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(lwmutex_destroy(r.Bytes), LV2_OK);
}

TEST(LwMutexDeath, TimeoutIsNotSupported)
{
    LwRecord r = lw_make(1, 0x20);
    // Unlike lv2_mutex_lock, which takes a limit, this lock ends the process when given a time-out
    // of 10.
    EXPECT_FATAL(lwmutex_lock(r.Bytes, 10), "lwmutex.cpp:.*timeout is not supported!");
}
