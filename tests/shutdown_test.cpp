// Guest threads blocked without end in system calls and module functions: a
// cancel ends each wait, and shutdown ends and destroys them all.
#include <vector>
#include "lv2_sync.h"
#include "ppu/event_queue.h"
#include "ppu/ppu_fixture.h"
#include "prx/lwmutex.h"
#include "prx/prx.h"

using namespace ppu_asm;

namespace {

enum : u32
{
    TEST_SYSCALL_LWMUTEX_LOCK = 41,
    TEST_SYSCALL_THREAD_ONCE = 42,
    // A stop that is not noticed never returns; one that is takes a wait slice.
    // The bound only catches the first on a machine of any load.
    STOP_BOUND_MS = 30000,
};

// Module functions reached through sc, on the thread that runs the guest.
void test_lwmutex_lock(PpuContext* ctx)
{
    prx_find_function("sysPrxForUser", 0x1573dc3f).Handler(ctx, false);
}

void test_thread_once(PpuContext* ctx)
{
    prx_find_function("sysPrxForUser", 0xa3e3be68).Handler(ctx, false);
}

struct Blocker
{
    const char* What;
    u32 Number; // r11
    u64 R3, R4, R5;
};

class Shutdown : public PpuTest
{
protected:
    enum : u32
    {
        BLOCK = CODE,           // sc; b .
        SPIN = CODE + 0x40,     // b .
        SLEEP = CODE + 0x80,    // the once function: sleeps for ever
        INTERRUPT = CODE + 0xC0, // waits on the semaphore in r3
        ONCE_WORD = DATA + 0x100,
        LWMUTEX = DATA + 0x200,
        ATTR = DATA + 0x300,
        EVENT = DATA + 0x400,
    };

    static void SetUpTestSuite()
    {
        PpuTest::SetUpTestSuite();
        prx_register_modules();
    }

    static void TearDownTestSuite()
    {
        prx_unregister_modules();
        PpuTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        PpuTest::SetUp();
        g_syscall_table[TEST_SYSCALL_LWMUTEX_LOCK].handler = test_lwmutex_lock;
        g_syscall_table[TEST_SYSCALL_THREAD_ONCE].handler = test_thread_once;
        Code(BLOCK, {sc(), b(0)});
        Code(SPIN, {b(0)});
        Code(SLEEP, {li(3, -1), li(11, 141), sc(), blr()});
        Code(INTERRUPT, {li(4, 0), li(11, 92), sc(), b(0)});

        // Every object is taken or empty, so that each wait below has no end.
        ASSERT_EQ(lv2_mutex_create(&Mutex, LV2_PROTOCOL_FIFO, LV2_MUTEX_NOT_RECURSIVE), LV2_OK);
        ASSERT_EQ(lv2_mutex_lock(Mutex, Main->id, 0), LV2_OK);
        ASSERT_EQ(lv2_semaphore_create(&Sem, LV2_PROTOCOL_FIFO, 0, 1), LV2_OK);
        EventQueueAttribute attribute = {LV2_PROTOCOL_FIFO, EVENT_QUEUE_TYPE_PPU, {0}};
        ASSERT_EQ(event_queue_create(&Queue, attribute, 0, 1), LV2_OK);
        Put32(ATTR, LWMUTEX_PROTOCOL_FIFO);
        Put32(ATTR + 4, LWMUTEX_NOT_RECURSIVE);
        ASSERT_EQ(lwmutex_create(Host(LWMUTEX), Host(ATTR)), LV2_OK);
        ASSERT_EQ(lwmutex_lock(Host(LWMUTEX), 0), LV2_OK);
        Joinee = ppu_thread_create(1, Desc(SPIN), 0x4000, 0, nullptr, 0, 1, 0, "joinee");
        ASSERT_TRUE(ppu_thread_start(Joinee));
    }

    std::vector<Blocker> Blockers()
    {
        return {
            {"mutex lock", 102, Mutex, 0, 0},
            {"semaphore wait", 92, Sem, 0, 0},
            {"event queue receive", 130, Queue, EVENT, 0},
            {"timer sleep", 141, ~0ull, 0, 0},
            {"thread join", 44, Joinee->id, DATA, 0},
            {"lightweight mutex lock", TEST_SYSCALL_LWMUTEX_LOCK, LWMUTEX, 0, 0},
            {"once function that sleeps", TEST_SYSCALL_THREAD_ONCE, ONCE_WORD, Desc(SLEEP), 0},
        };
    }

    // Starts a thread on the call and returns once it waits inside it.
    PpuContext* Block(const Blocker& b)
    {
        PpuContext* ctx = ppu_thread_create(1, Desc(BLOCK), 0x4000, 0, nullptr, 0, 1, 0, b.What);
        ctx->gpr[3] = b.R3;
        ctx->gpr[4] = b.R4;
        ctx->gpr[5] = b.R5;
        ctx->gpr[11] = b.Number;
        EXPECT_TRUE(ppu_thread_start(ctx));
        WaitInside(ctx, BLOCK);
        return ctx;
    }

    // The thread reaches the call and waits in it. A loaded machine may take a
    // while to start the thread at all.
    static void WaitInside(PpuContext* ctx, u32 call)
    {
        for (u32 waited = 0; (ctx->cia != call || !ctx->waiting) && waited < 60000; waited += 10)
            thread_sleep(10);
        EXPECT_EQ(ctx->cia, call) << "the call did not block";
        EXPECT_NE(ctx->waiting, 0u) << "the call did not block";
    }

    u32 Mutex = 0, Sem = 0, Queue = 0;
    PpuContext* Joinee = nullptr;
};

// Each wait ends once its own thread is cancelled (a debugger's halt alone
// leaves it waiting), and leaves its object in a state that can be used and
// destroyed.
TEST_F(Shutdown, CancelEndsEachBlockedCall)
{
    for (const Blocker& b : Blockers()) {
        PpuContext* ctx = Block(b);
        Timer halted;
        halted.Restart();
        ppu_thread_cancel(ctx);
        ppu_thread_halt(ctx);
        EXPECT_LT(halted.ElapsedMs(), STOP_BOUND_MS) << b.What;
        EXPECT_EQ(ctx->cia, BLOCK + 4) << b.What << ": the run ends after the call";
    }
    // No waiter, receiver or user is left counted; the semaphore lost no unit.
    EXPECT_EQ(lv2_mutex_unlock(Mutex, Main->id), LV2_OK);
    EXPECT_EQ(lv2_mutex_destroy(Mutex), LV2_OK);
    EXPECT_EQ(event_queue_destroy(Queue, EVENT_DESTROY_NORMAL), LV2_OK);
    EXPECT_EQ(lv2_semaphore_post(Sem, 1), LV2_OK);
    EXPECT_EQ(lv2_semaphore_wait(Sem, 1000), LV2_OK);
    EXPECT_EQ(lwmutex_unlock(Host(LWMUTEX)), LV2_OK);
    EXPECT_EQ(lwmutex_destroy(Host(LWMUTEX)), LV2_OK);
    // The joinee still runs and can still be joined; the once function's
    // thread is gone.
    EXPECT_FALSE(ppu_threads[Joinee->id].joining);
    u32 threads = 0;
    for (const PpuThreadSlot& slot : ppu_threads)
        threads += !slot.free;
    EXPECT_EQ(threads, 2 + Blockers().size());
}

// Shutdown with every kind of wait blocked at once, and an interrupt thread
// whose worker has a second interrupt queued behind the blocked one.
TEST_F(Shutdown, DestroyAllEndsEveryBlockedThread)
{
    for (const Blocker& b : Blockers())
        Block(b);
    PpuContext* interrupt = ppu_thread_create(1, Desc(INTERRUPT), 0x4000, 0, nullptr, 0, 0, 1, "interrupt");
    ppu_thread_send_interrupt((i32)interrupt->id, 1, Sem);
    ppu_thread_send_interrupt((i32)interrupt->id, 2, Sem);
    WaitInside(interrupt, INTERRUPT + 8);
    Timer stopped;
    stopped.Restart();
    ppu_thread_destroy_all();
    EXPECT_LT(stopped.ElapsedMs(), STOP_BOUND_MS);
    for (u32 id = 0; id < PPU_THREAD_MAX; id++)
        EXPECT_TRUE(ppu_threads[id].free) << id;
    lwmutex_unlock(Host(LWMUTEX));
    lwmutex_destroy(Host(LWMUTEX));
}

} // namespace
