/*
 * Runs real host threads through the thread, mutex, condition variable and timer wrappers and
 * checks what their callers see. Most thread functions get a pointer to data on the test's stack,
 * so a test has to join its threads, or see them finished, before it returns. Some tests first
 * poll Joinable or an atomic with short sleeps, to catch a thread in a known state.
 */
#include <atomic>
#include "host/thread.h"
#include "memtrack.h"
#include "test_util.h"

static Timer g_static_timer;

static void bump(void* arg)
{
    ++*(std::atomic<int>*)arg;
}

TEST(Thread, RunsItsFunctionAndJoins)
{
    std::atomic<int> calls(0);
    Thread* t = TRACKED_NEW Thread(bump, &calls);
    t->Join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(t->Joinable());
    EXPECT_EQ(t->GetId(), 0u);
    t->Join(); // a second join finds nothing left to wait for
    delete t;
}

TEST(Thread, JoinAfterTheFunctionReturned)
{
    std::atomic<int> calls(0);
    Thread* t = TRACKED_NEW Thread(bump, &calls);
    // Joinable turns false once the function has returned, even without a join, so this loop ends
    // by itself.
    while (t->Joinable())
        thread_sleep(1);
    t->Join();
    delete t;
    EXPECT_EQ(calls.load(), 1);
}

TEST(Thread, DestroyedWithoutJoinOnceFinished)
{
    std::atomic<int> calls(0);
    Thread* t = TRACKED_NEW Thread(bump, &calls);
    while (t->Joinable())
        thread_sleep(1);
    delete t;
    EXPECT_EQ(calls.load(), 1);
}

struct Gate
{
    std::atomic<int> Open;
    std::atomic<u32> SeenId;
};

static void wait_at_gate(void* arg)
{
    Gate* gate = (Gate*)arg;
    gate->SeenId = thread_current_id();
    while (!gate->Open)
        thread_sleep(1);
}

TEST(Thread, IdIsTheHostThreadsWhileRunning)
{
    Gate gate{{0}, {0}};
    Thread* t = TRACKED_NEW Thread(wait_at_gate, &gate);
    while (!gate.SeenId)
        thread_sleep(1);
    EXPECT_TRUE(t->Joinable());
    EXPECT_EQ(t->GetId(), gate.SeenId.load());
    gate.Open = 1;
    t->Join();
    delete t;
}

TEST(ThreadDeath, DestroyingARunningThreadEndsTheProcess)
{
    // Nothing opens this gate, so the thread is still running when it is deleted.
    static Gate gate{{0}, {0}};
    EXPECT_DEATH({ delete TRACKED_NEW Thread(wait_at_gate, &gate); }, "");
}

struct Counter
{
    Mutex Lock;
    u32 Value;
};

static void add_many(void* arg)
{
    Counter* c = (Counter*)arg;
    for (int i = 0; i < 20000; i++) {
        c->Lock.Lock();
        // The read and the write are separate steps: without the lock both threads could read the
        // same value and lose a count, ending below 2 × 20000 = 40000.
        c->Value = c->Value + 1;
        c->Lock.Unlock();
    }
}

TEST(Mutex, ExcludesOtherThreads)
{
    Counter c;
    c.Lock.Init();
    c.Value = 0;
    Thread* a = TRACKED_NEW Thread(add_many, &c);
    Thread* b = TRACKED_NEW Thread(add_many, &c);
    a->Join();
    b->Join();
    delete a;
    delete b;
    c.Lock.Destroy();
    EXPECT_EQ(c.Value, 40000u);
}

struct Waiter
{
    Mutex Lock;
    CondVar Cond;
    int Ready;
    std::atomic<int> Woken;
};

static void wait_for_ready(void* arg)
{
    Waiter* w = (Waiter*)arg;
    w->Lock.Lock();
    // A thread that gets here after the notification finds Ready set and does not wait, so a late
    // start cannot hang the test.
    while (!w->Ready)
        w->Cond.Wait(&w->Lock);
    w->Lock.Unlock();
    ++w->Woken;
}

TEST(CondVar, NotifyAllWakesEveryWaiter)
{
    Waiter w;
    w.Lock.Init();
    w.Ready = 0;
    w.Woken = 0;
    Thread* a = TRACKED_NEW Thread(wait_for_ready, &w);
    Thread* b = TRACKED_NEW Thread(wait_for_ready, &w);
    thread_sleep(50);
    w.Lock.Lock();
    w.Ready = 1;
    w.Lock.Unlock();
    w.Cond.NotifyAll();
    a->Join();
    b->Join();
    delete a;
    delete b;
    w.Lock.Destroy();
    EXPECT_EQ(w.Woken.load(), 2);
}

TEST(Timer, StaticTimerHasTheHostFrequency)
{
    EXPECT_EQ(g_static_timer.Start, 0);
    EXPECT_GT(g_static_timer.Frequency, 0);
    Timer t;
    t.Restart();
    thread_sleep(20);
    EXPECT_GE(t.ElapsedMs(), 15.0);
    EXPECT_GE(thread_hardware_concurrency(), 1u);
}
