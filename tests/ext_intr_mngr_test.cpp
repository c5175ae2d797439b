#include <atomic>
#include <cstdlib>
#include <vector>
#include "log.h"
#include "ppu/ext_intr_mngr.h"
#include "ppu/ppu_fixture.h"
#include "test_thread.h"

using namespace ppu_asm;

namespace {

enum : u32 { TEST_SYSCALL_RECORD = 42 };

struct Served
{
    u64 Arg;
    u64 Status;
};

// What the handlers saw, and a gate that holds every handler while closed.
CriticalSection g_served_lock;
std::vector<Served> g_served;
std::atomic<bool> g_gate_open;
std::atomic<u32> g_started;

void test_sys_record(PpuContext* ctx)
{
    g_started++;
    while (!g_gate_open)
        thread_sleep(1);
    cs_enter(&g_served_lock);
    g_served.push_back({ctx->gpr[3], ppu_thread_get_interrupt_status((i32)ctx->id)});
    cs_leave(&g_served_lock);
    ctx->gpr[3] = 0xBAD; // the next interrupt must not see it
}

class ExtIntr : public PpuTest
{
protected:
    void SetUp() override
    {
        PpuTest::SetUp();
        cs_init(&g_served_lock);
        g_served.clear();
        g_gate_open = true;
        g_started = 0;
        g_syscall_table[TEST_SYSCALL_RECORD].handler = test_sys_record;
        // The handler records and returns to address 0, which ends the run.
        Code(CODE + 0x200, {li(11, TEST_SYSCALL_RECORD), sc(), blr()});
        Handler = ppu_thread_create(1, Desc(CODE + 0x200), 0x4000, 0, nullptr, 0, 0, 1, "handler");
    }
    void TearDown() override
    {
        g_gate_open = true;
        PpuTest::TearDown();
        cs_delete(&g_served_lock);
    }
    u32 ServedCount()
    {
        cs_enter(&g_served_lock);
        u32 n = (u32)g_served.size();
        cs_leave(&g_served_lock);
        return n;
    }
    void Send(u64 status, u64 arg) { ppu_thread_send_interrupt((i32)Handler->id, status, arg); }

    PpuContext* Handler = nullptr;
};

TEST_F(ExtIntr, InterruptsRunInOrderFromTheEntry)
{
    const Served sent[] = {{10, 1}, {20, 2}, {30, 0x8000000000000000ull}};
    for (const Served& s : sent)
        Send(s.Status, s.Arg);
    while (ServedCount() < 3)
        thread_sleep(1);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(g_served[i].Arg, sent[i].Arg) << i;
        EXPECT_EQ(g_served[i].Status, sent[i].Status) << i;
    }
}

TEST_F(ExtIntr, DestroyDropsPendingInterrupts)
{
    Timer idle;
    idle.Restart();
    ppu_thread_destroy(Handler);
    EXPECT_LT(idle.ElapsedMs(), 30000.0) << "the idle worker was not ended";

    Handler = ppu_thread_create(1, Desc(CODE + 0x200), 0x4000, 0, nullptr, 0, 0, 1, "handler");
    g_gate_open = false;
    Send(1, 100);
    while (g_started == 0)
        thread_sleep(1);
    Send(2, 200);
    Send(3, 300);
    TestThread destroyer([&] { ppu_thread_destroy(Handler); });
    // The gate opens once the destroyer has stopped the manager: it cancels
    // the running handler after that.
    while (!Handler->cancel)
        thread_sleep(1);
    g_gate_open = true;
    destroyer.Join();
    ASSERT_EQ(ServedCount(), 1u);
    EXPECT_EQ(g_served[0].Arg, 100u);
}

// A handler whose thread is destroyed while it runs: ppu_thread_destroy cuts
// the run off after its current instruction, ppu_thread_destroy_interrupt lets
// it reach its end. Both drop what is still pending.
TEST_F(ExtIntr, DestroyStopsOrFinishesTheRunningHandler)
{
    for (bool finish : {false, true}) {
        ppu_thread_destroy(Handler);
        g_served.clear();
        g_started = 0;
        // Two records in one run.
        Code(CODE + 0x300, {li(11, TEST_SYSCALL_RECORD), sc(), li(11, TEST_SYSCALL_RECORD), sc(), blr()});
        Handler = ppu_thread_create(1, Desc(CODE + 0x300), 0x4000, 0, nullptr, 0, 0, 1, "handler");
        g_gate_open = false;
        Send(1, 100);
        Send(2, 200);
        while (g_started == 0)
            thread_sleep(1);
        PpuContext* handler = Handler;
        TestThread destroyer([&] {
            if (finish)
                ppu_thread_destroy_interrupt(handler);
            else
                ppu_thread_destroy(handler);
        });
        // The destroyer reaches its wait for the run before the gate opens: a
        // destroy cancels the handler once it has stopped the manager; a finish
        // cancels nothing, and is given time.
        if (finish)
            thread_sleep(100);
        else
            while (!handler->cancel)
                thread_sleep(1);
        g_gate_open = true;
        destroyer.Join();
        Handler = ppu_thread_create(1, Desc(CODE + 0x200), 0x4000, 0, nullptr, 0, 0, 1, "handler");
        ASSERT_EQ(ServedCount(), finish ? 2u : 1u) << (finish ? "finished" : "stopped");
        EXPECT_EQ(g_served[0].Arg, 100u) << "the second interrupt was dropped";
    }
}

TEST_F(ExtIntr, MoreThan1024PendingIsFatal)
{
    auto overflow = [&](u32 pending) {
        g_gate_open = false;
        Send(0, 0);
        while (g_started == 0)
            thread_sleep(1);
        for (u32 i = 0; i < pending; i++)
            Send(0, i);
        log_printf("all sent\n");
        fflush(stdout);
        _Exit(1);
    };
    EXPECT_FATAL(overflow(1024), "all sent");
    EXPECT_FATAL(overflow(1025), "ExternalInterruptManager::Send\\(\\): max interrupts!");
}

} // namespace
