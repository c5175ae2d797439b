#include <atomic>
#include "lv2_error.h"
#include "ppu_fixture.h"

using namespace ppu_asm;

namespace {

class PpuThread : public PpuTest
{
protected:
    void SetUp() override
    {
        PpuTest::SetUp();
        g_syscall_table[TEST_SYSCALL_EXIT].handler = test_sys_exit;
        // The thread body: r3 += 1, then exit with r3.
        Code(CODE + 0x100, {addi(3, 3, 1), li(11, TEST_SYSCALL_EXIT), sc(), b(0)});
    }
};

TEST_F(PpuThread, MainThreadStartsWithItsStackArgumentsAndTls)
{
    ppu_thread_destroy(Main);
    Put32(DATA, 0xAABBCCDD);
    ElfTlsInfo tls = {DATA, 4, 0x40};
    // Dirty the heap first, so the zeroed areas show.
    u32 junk = mem_alloc(0x20000);
    memset(Host(junk), 0x5A, 0x20000);
    mem_free(junk);

    PpuContext* ctx = ppu_thread_create(0, Desc(CODE, 0x8888), 0x10000, 0x100000, &tls, 7, 0, 0,
                                        "Main thread");
    EXPECT_EQ(ctx->id, 0u);
    EXPECT_EQ(ctx->self, ctx);
    EXPECT_EQ(ctx->cia, CODE);
    EXPECT_EQ(ctx->gpr[2], 0x8888u);
    EXPECT_EQ(ctx->gpr[12], 0x100000u);
    EXPECT_EQ(ctx->lr, 0u);
    EXPECT_EQ(ctx->gpr[3], 0u);
    EXPECT_EQ(ctx->gpr[7], 0u);
    EXPECT_EQ(ctx->gpr[8], DATA);
    EXPECT_EQ(ctx->gpr[9], 4u);
    EXPECT_EQ(ctx->gpr[10], 0x40u);
    EXPECT_EQ(ctx->gpr[13], 0u);
    for (int r : {4, 5}) {
        u32 vec = (u32)ctx->gpr[r];
        EXPECT_TRUE(mem_check(0, vec, MEM_ATTR_READ | MEM_ATTR_WRITE, 8));
        EXPECT_EQ(memcmp(Host(vec), "\0\0\0\0\0\0\0\0", 8), 0);
    }
    u32 top = ctx->stack_base + ctx->stack_size;
    EXPECT_EQ(ctx->stack_base >> 28, 2u);
    EXPECT_EQ(ctx->stack_size, 0x10000u);
    EXPECT_EQ(ctx->gpr[1], top - PPU_STACK_RESERVE);
    std::string zeros(PPU_STACK_RESERVE, '\0');
    EXPECT_EQ(memcmp(mem_guest_range((u32)ctx->gpr[1], PPU_STACK_RESERVE, MEM_ATTR_READ), zeros.data(),
                     PPU_STACK_RESERVE), 0);
    EXPECT_EQ(ppu_threads[0].tls_info, &tls);

    // Other threads get a TLS block copied from the image, and their argument in r3.
    PpuContext* t = ppu_thread_create(1, Desc(CODE), 0x4000, 0, nullptr, 0x77, 1, 0, "t");
    u32 block = ppu_threads[t->id].tls_block;
    EXPECT_EQ(t->gpr[13], block + PPU_TLS_BIAS);
    EXPECT_EQ(t->gpr[3], 0x77u);
    EXPECT_EQ(Get32(block), 0xAABBCCDDu);
    EXPECT_EQ(Get32(block + 0x3C), 0u);
}

TEST_F(PpuThread, JoinErrorsAndExitStatus)
{
    PpuContext* detached = ppu_thread_create(1, Desc(CODE + 0x100), 0x4000, 0, nullptr, 0, 0, 0, "d");
    // Joinable, but run by its interrupt manager: a join would free it under the manager.
    PpuContext* interrupt = ppu_thread_create(1, Desc(CODE + 0x100), 0x4000, 0, nullptr, 0, 1, 1, "i");
    u64 status = 0;
    const struct
    {
        i32 Id;
        u32 Error;
    } errors[] = {{256, LV2_ESRCH}, {-1, LV2_ESRCH}, {200, LV2_ESRCH}, {(i32)detached->id, LV2_EINVAL},
                  {(i32)interrupt->id, LV2_EINVAL}};
    for (const auto& e : errors)
        EXPECT_EQ(ppu_thread_join(e.Id, &status), e.Error) << e.Id;
    EXPECT_EQ(ppu_thread_get((i32)interrupt->id), interrupt);

    PpuContext* t = ppu_thread_create(1, Desc(CODE + 0x100), 0x4000, 0, nullptr, 41, 1, 0, "j");
    i32 id = (i32)t->id;
    ppu_thread_start(t);
    EXPECT_EQ(ppu_thread_join(id, &status), LV2_OK);
    EXPECT_EQ(status, 42u);
    EXPECT_TRUE(ppu_threads[id].free);
    EXPECT_EQ(ppu_thread_join(id, &status), LV2_ESRCH);
}

TEST_F(PpuThread, EndedThreadsGiveBackSlotsStacksAndTls)
{
    ElfTlsInfo tls = {DATA, 0, 0x100};
    ppu_threads[Main->id].tls_info = &tls;
    u32 available = mem_get_available();
    // Far more threads than slots, joined and detached alike.
    for (u32 i = 0; i < 300; i++) {
        PpuContext* t = ppu_thread_create(1, Desc(CODE + 0x100), 0x4000, 0, nullptr, i, i & 1, 0, "t");
        i32 id = (i32)t->id;
        ppu_thread_start(t);
        if (i & 1) {
            u64 status = 0;
            ASSERT_EQ(ppu_thread_join(id, &status), LV2_OK);
            EXPECT_EQ(status, i + 1);
        }
        NextDesc = 0;
    }
    // Wait for the detached ones to finish and be reaped by one more create.
    for (int tries = 0; tries < 1000; tries++) {
        u32 used = 0;
        for (const PpuThreadSlot& s : ppu_threads)
            used += !s.free;
        if (used == 1)
            break;
        thread_sleep(1);
    }
    PpuContext* last = ppu_thread_create(1, Desc(CODE), 0x4000, 0, nullptr, 0, 1, 0, "last");
    EXPECT_EQ(last->id, 1u);
    ppu_thread_destroy(last);
    EXPECT_EQ(mem_get_available(), available);
}

TEST_F(PpuThread, SlotTableLimit)
{
    for (u32 i = 1; i < PPU_THREAD_MAX; i++)
        ppu_thread_create(1, Desc(CODE), 0x1000, 0, nullptr, 0, 1, 0, "t");
    EXPECT_FATAL(ppu_thread_create(1, Desc(CODE), 0x1000, 0, nullptr, 0, 1, 0, "t"),
                 "max num of threads!!!\n");
}

TEST_F(PpuThread, HaltStopsARunningLoopAndStartContinues)
{
    Code(CODE, {addi(3, 3, 1), b(-4)});
    ppu_thread_start(Main);
    while (Main->gpr[3] < 1000)
        thread_sleep(1);
    ppu_thread_halt(Main);
    EXPECT_EQ(Main->thread, nullptr);
    u64 r3 = Main->gpr[3];
    EXPECT_EQ(Main->instructions >= r3, true);
    ppu_thread_start(Main);
    while (Main->gpr[3] < r3 + 1000)
        thread_sleep(1);
    ppu_thread_stop_all();
    ppu_thread_halt(Main);
}

TEST_F(PpuThread, SysutilCallbackChain)
{
    // The caller's return point; callbacks 1 and 3 record the order they ran in.
    const u32 ret = CODE + 0x200, cb1 = CODE + 0x300, cb3 = CODE + 0x400;
    Code(cb1, {mr(7, 6), mr(9, 1), addi(6, 6, 1), blr()});
    Code(cb3, {mr(8, 6), addi(6, 6, 1), blr()});
    ASSERT_EQ(ppu_callback_register(1, cb1, 0x11, 0xAA), 0);
    ASSERT_EQ(ppu_callback_register(3, cb3, 0x33, 0xBB), 0);
    const struct
    {
        i32 Slot;
        u64 Entry;
    } refused[] = {{3, cb1}, {4, cb1}, {-1, cb1}, {0, 0}};
    for (const auto& r : refused)
        EXPECT_EQ(ppu_callback_register(r.Slot, r.Entry, 0, 0), -1) << r.Slot;

    // What an HLE function that starts the chain leaves behind.
    Main->lr = ret;
    Main->gpr[3] = 0x1234;
    Main->gpr[6] = 0;
    Main->gpr[7] = Main->gpr[8] = 99;
    const u64 sp = Main->gpr[1];
    ppu_callback_begin(Main, 0x0101, 0x5);
    EXPECT_EQ(Main->lr, cb1);
    EXPECT_EQ(Main->gpr[5], 0xAAu);
    Main->cia = Main->lr;
    ppu_breakpoint_toggle(ret);
    ppu_thread_run(Main);
    ppu_breakpoint_toggle(ret);
    EXPECT_EQ(Main->cia, ret);
    EXPECT_EQ(Main->gpr[7], 0u);
    EXPECT_EQ(Main->gpr[8], 1u);
    EXPECT_EQ(Main->gpr[3], 0x1234u);
    EXPECT_EQ(Main->lr, ret);
    EXPECT_EQ(Main->cb_active, 0);
    // Each callback runs in a frame of its own whose back chain leads to the caller's.
    EXPECT_EQ(Main->gpr[9], (sp - PPU_CALLBACK_FRAME) & ~15ull);
    const u8* chain = mem_guest_range((u32)Main->gpr[9], 8, MEM_ATTR_READ);
    ASSERT_NE(chain, nullptr);
    u64 back = 0;
    for (int i = 0; i < 8; i++)
        back = back << 8 | chain[i];
    EXPECT_EQ(back, sp);
    EXPECT_EQ(Main->gpr[1], sp);
}

// The sysutil check as its module function does it: r3 = 0, the chain begins,
// and the call returns through LR, which the chain may have pointed at a callback.
enum : u32 { TEST_SYSCALL_CHECK = 42 };
static void test_sys_check(PpuContext* ctx)
{
    ctx->gpr[3] = 0;
    ppu_callback_begin(ctx, 0x0101, 7);
    ctx->nia = ctx->lr;
}

static void test_note_stop(PpuContext*, void* ended)
{
    *(std::atomic<bool>*)ended = true;
}

// A callback that checks for callbacks itself: the nested check runs the
// callback that has not run yet, once, and returns to the first, whose return
// then ends the outer check. Each callback runs once.
TEST_F(PpuThread, ACheckInsideACallbackRunsThePendingCallbacksOnce)
{
    g_syscall_table[TEST_SYSCALL_CHECK].handler = test_sys_check;
    const u32 stub = CODE + 0x900, cb1 = CODE + 0xA00, cb3 = CODE + 0xB00;
    const u32 mflr_31 = 0x7FE802A6, mtlr_31 = 0x7FE803A6;
    Code(stub, {li(11, TEST_SYSCALL_CHECK), sc()});
    // r7: the order the first ran in; on its first run it checks (r9: the
    // nested check's result, r10: the callbacks run by then).
    Code(cb1, {mr(7, 6), addi(6, 6, 1), cmpwi(0, 7, 0), bc(4, 2, 24), mflr_31, b((i32)(stub - (cb1 + 20)), 0, 1),
               mr(9, 3), mr(10, 6), mtlr_31, blr()});
    Code(cb3, {mr(8, 6), addi(6, 6, 1), blr()});
    ASSERT_EQ(ppu_callback_register(1, cb1, 0x11, 0xAA), 0);
    ASSERT_EQ(ppu_callback_register(3, cb3, 0x33, 0xBB), 0);
    Code(CODE + 0x700, {b((i32)(stub - (CODE + 0x700)), 0, 1), b(0)});
    Main->cia = CODE + 0x700;
    Main->gpr[6] = 0;
    Main->gpr[7] = Main->gpr[8] = Main->gpr[9] = Main->gpr[10] = 99;
    const u64 sp = Main->gpr[1];
    // A chain that loses its way never comes back: the run is given two seconds.
    std::atomic<bool> ended{false};
    Main->on_stop = test_note_stop;
    Main->on_stop_arg = &ended;
    ppu_breakpoint_toggle(CODE + 0x704);
    ppu_thread_start(Main);
    for (int i = 0; i < 2000 && !ended; i++)
        thread_sleep(1);
    ppu_thread_halt(Main);
    ppu_breakpoint_toggle(CODE + 0x704);
    Main->on_stop = nullptr;
    ASSERT_TRUE(ended) << "the check never returned";
    EXPECT_EQ(Main->cia, CODE + 0x704u);
    EXPECT_EQ(Main->gpr[6], 2u) << "callbacks run";
    EXPECT_EQ(Main->gpr[7], 0u);
    EXPECT_EQ(Main->gpr[8], 1u);
    EXPECT_EQ(Main->gpr[9], 0u);
    EXPECT_EQ(Main->gpr[10], 2u);
    EXPECT_EQ(Main->gpr[3], 0u);
    EXPECT_EQ(Main->gpr[1], sp);
    EXPECT_EQ(Main->lr, CODE + 0x704u);
    EXPECT_EQ(Main->cb_active, 0);
}

// Rewritten code keeps its old decoding until icbi names its 128-byte block.
TEST_F(PpuThread, IcbiDropsTheDecodingsOfItsBlock)
{
    const u32 fn = CODE + 0x600, flush = CODE + 0x680, ret = CODE + 0x700;
    const u32 icbi_0_4 = 0x7C0027AC;
    Code(fn, {li(3, 1), blr()});
    Code(flush, {icbi_0_4, blr()});
    auto run = [&](u32 entry) {
        Main->cia = entry;
        Main->lr = ret;
        ppu_breakpoint_toggle(ret);
        ppu_thread_run(Main);
        ppu_breakpoint_toggle(ret);
        EXPECT_EQ(Main->cia, ret);
        return Main->gpr[3];
    };
    EXPECT_EQ(run(fn), 1u);
    Code(fn, {li(3, 2)});
    EXPECT_EQ(run(fn), 1u) << "decoded once, kept";
    Main->gpr[4] = fn + 0x40; // any address of the block
    run(flush);
    EXPECT_EQ(run(fn), 2u);
}

TEST_F(PpuThread, CallbackChainWithoutCallbacksRestoresRegisters)
{
    Main->lr = 0x4444;
    Main->gpr[2] = 2;
    Main->gpr[3] = 3;
    Main->gpr[4] = 4;
    Main->gpr[5] = 5;
    ppu_callback_begin(Main, 1, 2);
    EXPECT_EQ(Main->lr, 0x4444u);
    EXPECT_EQ(Main->gpr[2] + Main->gpr[3] + Main->gpr[4] + Main->gpr[5], 14u);
    EXPECT_EQ(Main->cb_active, 0);
}

TEST_F(PpuThread, InterruptThreadResetsToItsEntry)
{
    PpuContext* t = ppu_thread_create(1, Desc(CODE + 0x500, 0x66), 0x4000, 0, nullptr, 9, 0, 1, "irq");
    Code(CODE + 0x500, {addi(3, 3, 1), blr()});
    ppu_thread_set_interrupt(t, 0x80, 5);
    EXPECT_EQ(ppu_thread_get_interrupt_status((i32)t->id), 0x80u);
    ppu_thread_run_sync(t);
    // Returning to address 0 ends the interrupt run.
    EXPECT_EQ(t->gpr[3], 6u);
    EXPECT_EQ(t->instructions, 2u);
    ppu_thread_reset(t);
    EXPECT_EQ(t->cia, CODE + 0x500);
    EXPECT_EQ(t->gpr[3], 9u);
    EXPECT_EQ(t->gpr[2], 0x66u);
    EXPECT_EQ(t->stop, 0);
    EXPECT_EQ(ppu_thread_get_interrupt_status((i32)t->id), 0u);
    EXPECT_TRUE(ppu_thread_is_interrupt((i32)t->id));
    EXPECT_FALSE(ppu_thread_is_interrupt(300));
    EXPECT_FATAL(ppu_thread_send_interrupt((i32)Main->id, 0, 0), "0 is not an interrupt thread");
}

TEST_F(PpuThread, BacktraceFollowsTheChainWithinGuestMemory)
{
    EXPECT_STREQ(ppu_backtrace(Main, 0), "");
    u32 f0 = (u32)Main->gpr[1], f1 = f0 - 0x100, f2 = f1 - 0x100;
    Main->gpr[1] = f2;
    Put64(f2 - PPU_STACK_ALIAS, f1);
    Put64(f1 - PPU_STACK_ALIAS + 16, 0x1111);
    Put64(f1 - PPU_STACK_ALIAS, f0);
    Put64(f0 - PPU_STACK_ALIAS + 16, 0x2222);
    Put64(f0 - PPU_STACK_ALIAS, 0);
    EXPECT_STREQ(ppu_backtrace(Main, 10), "[00001111][00002222]");
    EXPECT_STREQ(ppu_backtrace(Main, 1), "[00001111]");
    // A back chain that leaves guest memory ends the text.
    Put64(f0 - PPU_STACK_ALIAS, 0xFFFFFFF0);
    EXPECT_STREQ(ppu_backtrace(Main, 10), "[00001111][00002222]");
    // A chain that loops fills the text without passing its end.
    Put64(f0 - PPU_STACK_ALIAS, f2);
    EXPECT_LT(strlen(ppu_backtrace(Main, 1000)), (size_t)PPU_BACKTRACE_MAX);
}

TEST_F(PpuThread, SystemTimeCountsFromInit)
{
    i64 t0 = ppu_get_system_time();
    EXPECT_GE(t0, 0);
    EXPECT_LT(t0, 1000000);
    thread_sleep(20);
    EXPECT_GE(ppu_get_system_time() - t0, 15000);
    EXPECT_EQ(ppu_get_timebase_frequency(), (u64)ppu_timer.Frequency);
}

} // namespace
