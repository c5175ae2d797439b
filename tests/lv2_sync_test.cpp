/*
 * Exercises the mutex, condition variable and semaphore calls directly, first from one thread and
 * then with several host threads contending. The fixture calls lv2_sync_init before each test, so
 * ids start again from 0 and tests may write them as literals. A mutex owner is just a number
 * passed by the caller, which lets one host thread play two owners. Time limits are in
 * microseconds, and 0 means waiting without limit.
 */
#include <atomic>
#include <set>
#include "lv2_sync.h"
#include "test_thread.h"
#include "test_util.h"

class Lv2Sync : public ::testing::Test
{
protected:
    void SetUp() override { lv2_sync_init(); }

    u32 NewMutex(u32 recursion = LV2_MUTEX_NOT_RECURSIVE)
    {
        // Preset so that an id the create never wrote stands out from the small slot numbers the
        // tests expect.
        u32 id = 0xDEAD;
        EXPECT_EQ(lv2_mutex_create(&id, LV2_PROTOCOL_FIFO, recursion), LV2_OK);
        return id;
    }
    u32 NewSemaphore(i32 initial, i32 maximum)
    {
        u32 id = 0xDEAD;
        EXPECT_EQ(lv2_semaphore_create(&id, LV2_PROTOCOL_PRIORITY, initial, maximum), LV2_OK);
        return id;
    }
};

TEST_F(Lv2Sync, IdsAreTheLowestFreeSlots)
{
    EXPECT_EQ(NewMutex(), 0u);
    EXPECT_EQ(NewMutex(), 1u);
    u32 cond = 0xDEAD;
    EXPECT_EQ(lv2_cond_create(&cond, 1), LV2_OK);
    // Each kind of object has its own table: the first condition variable is 0 although mutexes 0
    // and 1 exist.
    EXPECT_EQ(cond, 0u);
    EXPECT_EQ(NewSemaphore(0, 1), 0u);
    EXPECT_EQ(lv2_mutex_destroy(0), LV2_OK);
    // Slot 1 is still taken, so getting 0 shows that a freed slot is preferred to the unused slot
    // 2.
    EXPECT_EQ(NewMutex(), 0u);
}

TEST_F(Lv2Sync, RefusedCreatesTakeNoSlot)
{
    struct Case { u32 Protocol, Recursion; };
    // Each row spoils one argument: the first two the protocol, the last two the recursion kind.
    const Case mutexes[] = {{0, 0x20}, {3, 0x10}, {1, 0}, {2, 0x30}};
    for (const Case& c : mutexes) {
        u32 id = 0xDEAD;
        EXPECT_EQ(lv2_mutex_create(&id, c.Protocol, c.Recursion), LV2_EINVAL) << c.Protocol << " " << c.Recursion;
        EXPECT_EQ(id, 0xDEADu);
    }
    struct SemCase { u32 Protocol; i32 Initial, Maximum; };
    // After the first row the protocol is good and the counts are at fault: an initial count above
    // the maximum, a maximum of zero or less, or a negative initial count.
    const SemCase semaphores[] = {{3, 0, 1}, {1, 2, 1}, {1, 0, 0}, {1, 0, -1}, {1, -1, 5}};
    for (const SemCase& c : semaphores) {
        u32 id = 0xDEAD;
        EXPECT_EQ(lv2_semaphore_create(&id, c.Protocol, c.Initial, c.Maximum), LV2_EINVAL)
            << c.Protocol << " " << c.Initial << " " << c.Maximum;
        EXPECT_EQ(id, 0xDEADu);
    }
    u32 cond = 0xDEAD;
    EXPECT_EQ(lv2_cond_create(&cond, 0), LV2_ESRCH); // mutex slot 0 is free
    // Had a refused create kept its slot, this id would not be 0.
    EXPECT_EQ(NewMutex(), 0u);
    EXPECT_EQ(NewSemaphore(1, 1), 0u);
}

TEST_F(Lv2Sync, TablesRunOutWithNoMem)
{
    u32 id;
    for (u32 i = 0; i < LV2_MUTEX_MAX; i++)
        ASSERT_EQ(lv2_mutex_create(&id, 1, 0x20), LV2_OK);
    EXPECT_EQ(lv2_mutex_create(&id, 1, 0x20), LV2_ENOMEM);
    // Several condition variables may name the same mutex, so mutex 7 serves the whole table.
    for (u32 i = 0; i < LV2_COND_MAX; i++)
        ASSERT_EQ(lv2_cond_create(&id, 7), LV2_OK);
    EXPECT_EQ(lv2_cond_create(&id, 7), LV2_ENOMEM);
    for (u32 i = 0; i < LV2_SEMAPHORE_MAX; i++)
        ASSERT_EQ(lv2_semaphore_create(&id, 1, 0, 1), LV2_OK);
    EXPECT_EQ(lv2_semaphore_create(&id, 1, 0, 1), LV2_ENOMEM);
}

TEST_F(Lv2Sync, ConcurrentCreatesNeverShareASlot)
{
    const u32 threads = 4, each = 200;
    // One list per kind of object. Thread t writes only its own 200 places, thread 2 for instance
    // 400 to 599, so the lists need no lock.
    std::vector<u32> ids[3];
    for (auto& v : ids)
        v.assign(threads * each, 0xFFFFFFFF);
    NewMutex(); // named by the condition variables
    test_run_threads(threads, [&](u32 t) {
        for (u32 i = 0; i < each; i++) {
            EXPECT_EQ(lv2_mutex_create(&ids[0][t * each + i], 1, 0x20), LV2_OK);
            EXPECT_EQ(lv2_cond_create(&ids[1][t * each + i], 0), LV2_OK);
            EXPECT_EQ(lv2_semaphore_create(&ids[2][t * each + i], 1, 0, 1), LV2_OK);
        }
    });
    for (auto& v : ids)
        EXPECT_EQ(std::set<u32>(v.begin(), v.end()).size(), (size_t)(threads * each));
}

TEST_F(Lv2Sync, MutexMisuseIsRefused)
{
    const u64 me = 1, other = 2;
    u32 held = NewMutex();
    ASSERT_EQ(lv2_mutex_lock(held, me, 0), LV2_OK);
    u32 free_mutex = NewMutex();
    u32 destroyed = NewMutex();
    ASSERT_EQ(lv2_mutex_destroy(destroyed), LV2_OK);

    EXPECT_EQ(lv2_mutex_lock(held, me, 0), LV2_EDEADLK);
    EXPECT_EQ(lv2_mutex_unlock(held, other), LV2_EPERM);
    EXPECT_EQ(lv2_mutex_unlock(free_mutex, me), LV2_EPERM);
    EXPECT_EQ(lv2_mutex_destroy(held), LV2_EBUSY);
    for (u32 id : {destroyed, 1024u, 0xFFFFFFFFu}) {
        EXPECT_EQ(lv2_mutex_lock(id, me, 0), LV2_ESRCH) << id;
        EXPECT_EQ(lv2_mutex_unlock(id, me), LV2_ESRCH) << id;
        EXPECT_EQ(lv2_mutex_destroy(id), LV2_ESRCH) << id;
    }
    EXPECT_EQ(lv2_mutex_unlock(held, me), LV2_OK);
    EXPECT_EQ(lv2_mutex_destroy(held), LV2_OK);
}

TEST_F(Lv2Sync, RecursiveMutexIsFreeAfterAsManyUnlocks)
{
    const u64 me = 1, other = 2;
    u32 id = NewMutex(LV2_MUTEX_RECURSIVE);
    ASSERT_EQ(lv2_mutex_lock(id, me, 0), LV2_OK);
    ASSERT_EQ(lv2_mutex_lock(id, me, 0), LV2_OK);
    // Two locks need two unlocks: after this one the first owner still holds the mutex, and the
    // other owner times out.
    EXPECT_EQ(lv2_mutex_unlock(id, me), LV2_OK);
    EXPECT_EQ(lv2_mutex_lock(id, other, 1000), LV2_ETIMEDOUT);
    EXPECT_EQ(lv2_mutex_unlock(id, me), LV2_OK);
    EXPECT_EQ(lv2_mutex_lock(id, other, 1000), LV2_OK);
}

TEST_F(Lv2Sync, LockTimeOutIsHonoured)
{
    u32 id = NewMutex();
    ASSERT_EQ(lv2_mutex_lock(id, 1, 0), LV2_OK);
    u32 result = 0;
    Timer waited;
    waited.Restart();
    TestThread other([&] { result = lv2_mutex_lock(id, 2, 20000); });
    other.Join();
    EXPECT_EQ(result, LV2_ETIMEDOUT);
    // The limit of 20000 microseconds is 20 ms; the bound sits 1 ms lower to tolerate small timer
    // differences.
    EXPECT_GE(waited.ElapsedMs(), 19.0);
    EXPECT_EQ(lv2_mutex_unlock(id, 1), LV2_OK);
    EXPECT_EQ(lv2_mutex_destroy(id), LV2_OK); // the timed-out waiter is gone
}

TEST_F(Lv2Sync, WaitedOnMutexCannotBeDestroyed)
{
    u32 id = NewMutex();
    ASSERT_EQ(lv2_mutex_lock(id, 1, 0), LV2_OK);
    std::atomic<u32> result(0xFFFFFFFF);
    std::atomic<bool> started(false);
    TestThread waiter([&] {
        started = true;
        result = lv2_mutex_lock(id, 2, 0);
        EXPECT_EQ(lv2_mutex_unlock(id, 2), LV2_OK);
    });
    // A loaded machine may start the waiter late: give it time to reach the lock.
    while (!started)
        thread_sleep(1);
    thread_sleep(100);
    EXPECT_EQ(lv2_mutex_unlock(id, 1), LV2_OK);
    // Until the waiter has taken and released it, the mutex is busy.
    while (lv2_mutex_destroy(id) == LV2_EBUSY)
        thread_sleep(1);
    waiter.Join();
    EXPECT_EQ(result.load(), LV2_OK);
    // The destroy that ended the loop freed the slot, so the id names nothing now.
    EXPECT_EQ(lv2_mutex_lock(id, 1, 0), LV2_ESRCH);
}

TEST_F(Lv2Sync, MutexExcludesSeveralThreads)
{
    u32 id = NewMutex();
    const u32 threads = 4, rounds = 2000;
    u32 counter = 0;
    test_run_threads(threads, [&](u32 t) {
        for (u32 i = 0; i < rounds; i++) {
            ASSERT_EQ(lv2_mutex_lock(id, 100 + t, 0), LV2_OK);
            // The read and the write are separate steps, with a thread_sleep(0) between them every
            // 256 rounds. If two threads got in together, increments would be lost and the total
            // would fall short of 4 * 2000 = 8000.
            u32 seen = counter;
            if (i % 256 == 0)
                thread_sleep(0);
            counter = seen + 1;
            ASSERT_EQ(lv2_mutex_unlock(id, 100 + t), LV2_OK);
        }
    });
    EXPECT_EQ(counter, threads * rounds);
}

TEST_F(Lv2Sync, SemaphoreCountsAndRefusals)
{
    u32 id = NewSemaphore(2, 3);
    EXPECT_EQ(lv2_semaphore_wait(id, 0), LV2_OK);
    EXPECT_EQ(lv2_semaphore_wait(id, 0), LV2_OK);
    Timer waited;
    waited.Restart();
    EXPECT_EQ(lv2_semaphore_wait(id, 1), LV2_ETIMEDOUT);
    // A limit of 1 microsecond is rounded up to a whole millisecond, so about that long must pass.
    EXPECT_GE(waited.ElapsedMs(), 0.9);
    EXPECT_LT(waited.ElapsedMs(), 30000.0) << "the time-out was not honoured";

    struct Case { u32 Id; i32 Count; u32 Result; };
    // The rows run in order on an emptied semaphore. A negative count is refused before the id is
    // looked up, posting 0 or more than fits is busy, 3 fills it to its maximum, and then not even
    // 1 more fits.
    const Case posts[] = {
        {5000, -1, LV2_EINVAL}, {id, -1, LV2_EINVAL}, {5000, 1, LV2_ESRCH}, {1, 1, LV2_ESRCH},
        {id, 0, LV2_EBUSY},     {id, 4, LV2_EBUSY},   {id, 3, LV2_OK},      {id, 1, LV2_EBUSY},
    };
    for (const Case& c : posts)
        EXPECT_EQ(lv2_semaphore_post(c.Id, c.Count), c.Result) << c.Id << " " << c.Count;
    // The refused posts changed nothing: exactly three units are there.
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(lv2_semaphore_wait(id, 1000), LV2_OK);
    EXPECT_EQ(lv2_semaphore_wait(id, 1000), LV2_ETIMEDOUT);
    EXPECT_EQ(lv2_semaphore_wait(1, 0), LV2_ESRCH);
}

TEST_F(Lv2Sync, SemaphoreWaitWithoutLimitEndsWithAPost)
{
    u32 id = NewSemaphore(0, 1);
    std::atomic<u32> result(0xFFFFFFFF);
    TestThread waiter([&] { result = lv2_semaphore_wait(id, 0); });
    thread_sleep(30);
    // Still the preset, so the wait has not returned while there was no unit to take.
    EXPECT_EQ(result.load(), 0xFFFFFFFFu);
    EXPECT_EQ(lv2_semaphore_post(id, 1), LV2_OK);
    waiter.Join();
    EXPECT_EQ(result.load(), LV2_OK);
}

TEST(Lv2Timeout, MicrosecondsToMilliseconds)
{
    struct Case { u64 Us; u32 Ms; };
    // A limit below a millisecond becomes 1, not 0, which would mean no limit. Larger values round
    // down, as 2999 to 2, and the largest input is held at 0xFFFFFFFE instead of wrapping.
    const Case cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {2999, 2}, {~0ull, 0xFFFFFFFE}};
    for (const Case& c : cases)
        EXPECT_EQ(lv2_timeout_ms(c.Us), c.Ms) << c.Us;
}
