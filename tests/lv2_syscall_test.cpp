/*
 * Drives the system calls as a guest program does: arguments go into the registers of a guest
 * context, one sc instruction is interpreted, and the result comes back in GPR3 while other
 * outputs are read from guest memory. Many tests are tables whose rows run in order, so a row may
 * rely on an object that an earlier row created. A second host thread gets a guest context of its
 * own, because a call overwrites the registers of the context it runs on. Output words are often
 * preset with a marker, which shows whether a refused call wrote to them.
 */
#include <atomic>
#include "io.h"
#include "lv2_sync.h"
#include "ppu/event_queue.h"
#include "ppu/ppu_fixture.h"
#include "spu/spu.h"
#include "test_thread.h"
#include "tty.h"

using namespace ppu_asm;

namespace {

// Below the area the fixture makes readable; the top of the heap serves page-aligned blocks.
enum : u32 { UNREADABLE = 0x4000 };

class Lv2Syscall : public PpuTest
{
protected:
    void SetUp() override
    {
        PpuTest::SetUp();
        // Gives guest code a way to end its thread: the child in the Join test reaches this
        // handler with its exit value in GPR3.
        g_syscall_table[TEST_SYSCALL_EXIT].handler = test_sys_exit;
    }

    // Issues the system call through the interpreter's sc on the context and
    // returns GPR3.
    static u64 Call(PpuContext* ctx, u32 number, std::initializer_list<u64> args)
    {
        // Arguments fill the registers from GPR3 up, and the number goes into GPR11, so at most
        // eight arguments fit in between. Registers beyond the given arguments keep what earlier
        // calls left there.
        u32 k = 3;
        for (u64 a : args)
            ctx->gpr[k++] = a;
        ctx->gpr[11] = number;
        ExecWord(ctx, sc());
        return ctx->gpr[3];
    }
    u64 Call(u32 number, std::initializer_list<u64> args) { return Call(Main, number, args); }

    // An error code is 32 bits wide and is expected sign-extended in the register: 0x80010002
    // becomes 0xFFFFFFFF80010002.
    static u64 Err(u32 code) { return (u64)(i64)(i32)code; }
    // The word at the lower address is the upper half, following the guest's big-endian order.
    static u64 Get64(u32 address) { return ((u64)Get32(address) << 32) | Get32(address + 4); }

    // A thread that is never started: a context of its own for a host thread.
    PpuContext* Other() { return ppu_thread_create(1, Desc(CODE), 0x4000, 0, nullptr, 0, 1, 0, "other"); }
};

TEST_F(Lv2Syscall, ProcessAndTimeRows)
{
    // Rows that expect this value back check a call that leaves GPR3 as it found it, as opposed to
    // one that sets it to 0.
    const u64 untouched = 0x7777;
    struct Case { const char* What; u32 Number; std::initializer_list<u64> Args; u64 R3; };
    const Case cases[] = {
        {"yield", 43, {untouched}, untouched},
        {"set priority", 47, {1, 2}, 0},
        {"get priority", 48, {0, DATA}, 0},
        {"get priority into nothing", 48, {0, 0}, Err(LV2_EFAULT)},
        {"stack information", 49, {DATA + 8}, 0},
        {"stack information into nothing", 49, {UNREADABLE}, Err(LV2_EFAULT)},
        {"time zone", 144, {DATA + 16, DATA + 20}, 0},
        {"time zone into nothing", 144, {DATA + 16, 0}, Err(LV2_EFAULT)},
        {"usleep below a millisecond", 141, {999}, 0},
        {"timebase frequency", 147, {}, ppu_get_timebase_frequency()},
        {"interrupt tag", 150, {3, 2, 0, DATA + 24}, 0},
        {"rsx context attribute", 674, {untouched}, 0},
        {"rsx device map", 675, {untouched}, 0},
        {"988", 988, {untouched}, untouched},
        {"unregistered", 0, {untouched}, untouched},
        {"unregistered, again", 0, {untouched}, untouched},
    };
    // Covers every output word the rows use, so a zero read back afterwards was really written by
    // a call.
    for (u32 i = 0; i < 8; i++)
        Put32(DATA + 4 * i, 0xEEEEEEEE);
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.Number, c.Args), c.R3) << c.What;
    // Number 0 was called twice but is reported once: the message appears only the first time.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sys_unknown: system call 0 is not implemented\n");
    EXPECT_EQ(Get32(DATA), 0u);
    EXPECT_EQ(Get32(DATA + 8), Main->stack_base);
    EXPECT_EQ(Get32(DATA + 12), Main->stack_size);
    // Reads both time zone outputs together, since DATA + 16 and DATA + 20 are adjacent words.
    EXPECT_EQ(Get64(DATA + 16), 0u);
    EXPECT_EQ(Get32(DATA + 24), 3u);
}

TEST_F(Lv2Syscall, Join)
{
    // Not started yet, so the refused joins below can name a thread that exists but cannot finish
    // meanwhile. Its argument is 0x41; the code adds 1 and exits with 0x42, which the last join
    // must deliver as the status.
    PpuContext* child = ppu_thread_create(1, Desc(CODE + 0x100), 0x4000, 0, nullptr, 0x41, 1, 0, "child");
    Code(CODE + 0x100, {addi(3, 3, 1), li(11, TEST_SYSCALL_EXIT), sc(), b(0)});
    Put64(DATA, 0xEEEEEEEEEEEEEEEE);
    struct Case { const char* What; u64 Id; u32 Status; u64 R3; };
    // Only the low 32 bits of the id register count: the second row sets the upper half and still
    // names the calling thread.
    const Case cases[] = {
        {"own id", Main->id, DATA, Err(LV2_EDEADLK)},
        {"own id from a 64-bit register", Main->id | 0xFFFFFFFF00000000ull, DATA, Err(LV2_EDEADLK)},
        {"null status", child->id, 0, Err(LV2_EFAULT)},
        {"no such thread", 200, DATA, Err(LV2_ESRCH)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(44, {c.Id, c.Status}), c.R3) << c.What;
    // None of the refused joins may have touched the status.
    EXPECT_EQ(Get64(DATA), 0xEEEEEEEEEEEEEEEEull);
    ASSERT_TRUE(ppu_thread_start(child));
    EXPECT_EQ(Call(44, {child->id, DATA}), 0u);
    EXPECT_EQ(Get64(DATA), 0x42u);
}

TEST_F(Lv2Syscall, MemoryAllocate)
{
    struct Case { u64 Flags; u32 Size; u32 Out; u64 R3; u32 Align; };
    // Flag 0x400 asks for 1 MiB pages and 0x200 for 64 KiB pages, so 0x180000 and 0x18000 are each
    // one and a half pages and are refused. The row with bit 32 set shows that the flags are
    // checked at full 64-bit width. The last two sizes are whole pages but more than can be had.
    const Case cases[] = {
        {0x400, 0x180000, DATA, Err(LV2_EALIGN), 0},     {0x200, 0x18000, DATA, Err(LV2_EALIGN), 0},
        {0x100, 0x100000, DATA, Err(LV2_EINVAL), 0},     {0x200 | (1ull << 32), 0x10000, DATA, Err(LV2_EINVAL), 0},
        {0x200, 0x20000, 0, Err(LV2_EFAULT), 0},         {0x200, 0x20000, DATA, 0, 0x10000},
        {0x400, 0x100000, DATA, 0, 0x100000},            {0x200, 0x10000, DATA, 0, 0x10000},
        {0x400, 0xFFF00000, DATA, Err(LV2_ENOMEM), 0},   {0x200, 0xFFFF0000, DATA, Err(LV2_ENOMEM), 0},
    };
    for (const Case& c : cases) {
        Put32(DATA, 0xEEEEEEEE);
        EXPECT_EQ(Call(348, {c.Size, c.Flags, c.Out}), c.R3) << c.Flags << " " << c.Size;
        // An Align of 0 marks a refused row, whose output word must keep its preset.
        if (!c.Align) {
            EXPECT_EQ(Get32(DATA), 0xEEEEEEEEu);
            continue;
        }
        u32 address = Get32(DATA);
        EXPECT_EQ(address % c.Align, 0u) << c.Size;
        // Tests the first and the last word, since a block that came out too short would pass a
        // test of its start alone.
        EXPECT_TRUE(mem_check(0, address, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
        EXPECT_TRUE(mem_check(0, address + c.Size - 4, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
    }
    // Writes two words: the total at DATA and the available amount right after it.
    EXPECT_EQ(Call(352, {DATA}), 0u);
    EXPECT_EQ(Get32(DATA), mem_get_total());
    EXPECT_EQ(Get32(DATA + 4), mem_get_available());
    EXPECT_EQ(Call(352, {0}), Err(LV2_EFAULT));

    EXPECT_EQ(Call(324, {DATA + 8, 0x100000}), 0u);
    u32 container = Get32(DATA + 8);
    EXPECT_EQ(Call(324, {0, 0x100000}), Err(LV2_EFAULT));
    EXPECT_EQ(Call(325, {container}), 0u);
    // The first destroy released the container, so its id names nothing now.
    EXPECT_EQ(Call(325, {container}), Err(LV2_ESRCH));
}

// A suite of its own, so that the heap is fresh: a guest that asks for all the memory
// it is told is available gets it, in 1 MiB pages and then 64 KiB pages for the rest.
class Lv2WholeMemory : public Lv2Syscall
{
};

TEST_F(Lv2WholeMemory, AllTheReportedMemoryCanBeAllocated)
{
    mem_free(mem_alloc(0x3000)); // a freed block below the untouched part of the heap
    const struct { u64 Flags; u32 Page; } rounds[] = {{0x400, 0x100000}, {0x200, 0x10000}};
    for (const auto& r : rounds) {
        ASSERT_EQ(Call(352, {DATA}), 0u);
        u32 available = Get32(DATA + 4);
        // Rounds down to whole pages by clearing the low bits: 0x2345000 with 1 MiB pages gives
        // 0x2300000. The 64 KiB round then works on what the first one left over.
        u32 size = available & ~(r.Page - 1);
        ASSERT_GT(size, 0u);
        ASSERT_EQ(Call(348, {size, r.Flags, DATA + 8}), 0u) << r.Page;
        u32 address = Get32(DATA + 8);
        EXPECT_EQ(address % r.Page, 0u);
        EXPECT_TRUE(mem_check(0, address, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
        EXPECT_TRUE(mem_check(0, address + size - 4, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
        ASSERT_EQ(Call(352, {DATA}), 0u);
        // The available amount must drop by exactly the size asked for, with nothing extra lost to
        // alignment or bookkeeping.
        EXPECT_EQ(Get32(DATA + 4), available - size) << r.Page;
    }
    // After the second round less than 64 KiB is left, so one more page cannot be had.
    EXPECT_FATAL(Call(348, {0x10000, 0x200, DATA + 8}), "no memory");
}

TEST_F(Lv2Syscall, TtyWrite)
{
    std::string dir = test_dir("lv2_syscall_tty");
    ASSERT_TRUE(io_push_dir(dir.c_str()));
    tty_open();
    // The bytes are a, b, c, NUL, a, newline, b, NUL: offset 0x103 is an empty string and 0x104
    // starts the text with a newline.
    memcpy(Host(DATA + 0x100), "abc\0a\nb", 8);
    const u32 last = IMAGE_END - 3; // "hi" and a NUL end the readable memory
    memcpy(Host(last), "hi", 3);
    struct Case { u32 Text; u32 Length; u32 Out; u64 R3; u32 Written; };
    // A write ends at the given length or at a NUL, whichever comes first: a length of 10 from
    // DATA + 0x103 writes nothing, and 100 from last writes the 2 characters of "hi". A null text
    // is accepted when the length is 0.
    const Case cases[] = {
        {DATA + 0x100, 2, DATA, 0, 2},       {DATA + 0x103, 10, DATA, 0, 0},
        {DATA + 0x104, 0, DATA, 0, 0},       {DATA + 0x104, 3, DATA, 0, 3},
        {last, 100, DATA, 0, 2},             {0, 0, DATA, 0, 0},
        {UNREADABLE, 4, DATA, Err(LV2_EFAULT), 0xEEEEEEEE}, {0, 4, DATA, Err(LV2_EFAULT), 0xEEEEEEEE},
        {DATA + 0x100, 2, 0, Err(LV2_EFAULT), 0xEEEEEEEE},
    };
    for (const Case& c : cases) {
        Put32(DATA, 0xEEEEEEEE);
        EXPECT_EQ(Call(403, {0, c.Text, c.Length, c.Out}), c.R3) << c.Text << " " << c.Length;
        EXPECT_EQ(Get32(DATA), c.Written) << c.Text << " " << c.Length;
    }
    tty_close();
    // Three rows supply this text: "ab", then a, newline and b, then "hi". The newline is stored
    // as two characters although the call counted it as one. The row with a null output pointer
    // adds nothing, so that pointer is checked before the text is written.
    EXPECT_EQ(test_read_file("print_log"), "aba\r\nbhi");
    io_push_dir(nullptr);
}

// Text that ends at a NUL before unreadable memory, while another guest thread
// keeps replacing that NUL: the write never goes past the bytes it checked.
TEST_F(Lv2Syscall, TtyWriteStopsAtTheCheckedNul)
{
    std::string dir = test_dir("lv2_syscall_tty_race");
    ASSERT_TRUE(io_push_dir(dir.c_str()));
    tty_open();
    const u32 last = IMAGE_END - 3;
    memcpy(Host(last), "hi", 3);
    u8 saved[128];
    // These bytes lie outside the guest's readable memory but are changed through the host
    // pointer, so they are kept here and put back once the flipper has ended.
    memcpy(saved, Host(IMAGE_END), sizeof(saved));
    memset(Host(IMAGE_END), 'z', sizeof(saved)); // unreadable, but not NUL
    std::atomic<bool> done{false};
    TestThread flipper([&] {
        // This is last + 2, the NUL behind "hi". Volatile makes the compiler carry out each store
        // instead of merging them.
        volatile u8* nul = Host(IMAGE_END - 1);
        while (!done)
            *nul = *nul ? 0 : 'x';
    });
    u32 longest = 0;
    for (int i = 0; i < 20000; i++) {
        // Clears the previous count, so that only what this call wrote is compared.
        Put32(DATA, 0);
        if (Call(403, {0, last, 100, DATA}) == 0 && Get32(DATA) > longest)
            longest = Get32(DATA);
    }
    done = true;
    flipper.Join();
    memcpy(Host(IMAGE_END), saved, sizeof(saved));
    tty_close();
    io_push_dir(nullptr);
    // A successful call can report 2 at most; more would mean that it ran on past the place of the
    // NUL.
    EXPECT_LE(longest, 2u);
}

TEST_F(Lv2Syscall, MutexAndConditionAcrossThreads)
{
    PpuContext* other = Other();
    // The attribute that the create calls read: protocol 1, then 0x20 for a mutex that is not
    // recursive, which is why the relock row expects a deadlock.
    Put32(DATA + 0x10, 1);
    Put32(DATA + 0x14, 0x20);
    struct Case { const char* What; PpuContext* Ctx; u32 Number; std::initializer_list<u64> Args; u64 R3; };
    // The rows form one sequence on the mutex in slot 0. Main holds it from "lock" to "unlock",
    // and the calls made on the other context in between are refused although the same host thread
    // issues them, so ownership goes by guest thread. The condition variable made on the mutex
    // does not keep it from being destroyed later.
    const Case cases[] = {
        {"create", Main, 100, {DATA, DATA + 0x10}, 0},
        {"create into nothing", Main, 100, {0, DATA + 0x10}, Err(LV2_EFAULT)},
        {"create from nothing", Main, 100, {DATA + 4, UNREADABLE}, Err(LV2_EFAULT)},
        {"lock", Main, 102, {0, 0}, 0},
        {"relock", Main, 102, {0, 0}, Err(LV2_EDEADLK)},
        {"lock times out", other, 102, {0, 3000}, Err(LV2_ETIMEDOUT)},
        {"unlock by another", other, 104, {0}, Err(LV2_EPERM)},
        {"destroy held", Main, 101, {0}, Err(LV2_EBUSY)},
        {"condition", Main, 105, {DATA + 8, 0, 0}, 0},
        {"condition of a free mutex", Main, 105, {DATA + 8, 1, 0}, Err(LV2_ESRCH)},
        {"unlock", Main, 104, {0}, 0},
        {"lock by the other", other, 102, {0, 0}, 0},
        {"unlock by the other", other, 104, {0}, 0},
        {"destroy", Main, 101, {0}, 0},
        {"lock destroyed", Main, 102, {0, 0}, Err(LV2_ESRCH)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.Ctx, c.Number, c.Args), c.R3) << c.What;
    EXPECT_EQ(Get32(DATA), 0u);
    EXPECT_EQ(Get32(DATA + 8), 0u);

    // Two guest threads on two host threads take turns on one counter.
    ASSERT_EQ(Call(100, {DATA, DATA + 0x10}), 0u);
    // Not atomic: only the guest mutex keeps the two host threads apart, so a lapse could lose
    // increments.
    u32 counter = 0;
    test_run_threads(2, [&](u32 t) {
        PpuContext* ctx = t ? other : Main;
        for (u32 i = 0; i < 1000; i++) {
            ASSERT_EQ(Call(ctx, 102, {0, 0}), 0u);
            counter++;
            ASSERT_EQ(Call(ctx, 104, {0}), 0u);
        }
    });
    EXPECT_EQ(counter, 2000u);
}

TEST_F(Lv2Syscall, SemaphoreAcrossThreads)
{
    PpuContext* other = Other();
    Put32(DATA + 0x10, 2);
    EXPECT_EQ(Call(90, {DATA, DATA + 0x10, 0, 1}), 0u);
    EXPECT_EQ(Call(90, {DATA + 4, DATA + 0x10, 2, 1}), Err(LV2_EINVAL));
    EXPECT_EQ(Call(90, {DATA + 4, DATA + 0x10, 0, 0}), Err(LV2_EINVAL));
    EXPECT_EQ(Call(90, {0, DATA + 0x10, 0, 1}), Err(LV2_EFAULT));
    u32 id = Get32(DATA);
    EXPECT_EQ(id, 0u);
    // The semaphore starts empty, so the limit of 1 microsecond runs out.
    EXPECT_EQ(Call(92, {id, 1}), Err(LV2_ETIMEDOUT));
    // The register value is taken as a count of -1, which is invalid, whereas the 2 below is a
    // proper count that exceeds the maximum of 1 and is therefore busy.
    EXPECT_EQ(Call(94, {id, (u64)-1}), Err(LV2_EINVAL));
    EXPECT_EQ(Call(94, {id, 2}), Err(LV2_EBUSY));
    u64 result = 0;
    TestThread waiter([&] { result = Call(other, 92, {id, 0}); });
    // Gives the waiter time to block first. If it comes late the test still passes, since the
    // posted unit stays until it is taken.
    thread_sleep(20);
    EXPECT_EQ(Call(94, {id, 1}), 0u);
    waiter.Join();
    EXPECT_EQ(result, 0u);
}

TEST_F(Lv2Syscall, EventQueueRows)
{
    const u32 attr = DATA + 0x40, queue_id = DATA, port_id = DATA + 4, event = DATA + 0x80;
    Put32(attr, 1);
    Put32(attr + 4, 1);
    memcpy(Host(attr + 8), "queue\0\0\0", 8);
    struct Case { const char* What; u32 Number; std::initializer_list<u64> Args; u64 R3; };
    // The queue and the port both get id 0. The port has to be connected before the send, and the
    // event then stays queued through the refused rows: a receive without a buffer must not use it
    // up, or the last row would find nothing. A mode of 1 << 32 would look like the accepted mode
    // 0 if only 32 bits were checked.
    const Case cases[] = {
        {"create", 128, {queue_id, attr, 0x1234, 2}, 0},
        {"create without an id", 128, {0, attr, 0, 2}, Err(LV2_EINVAL)},
        {"create without an attribute", 128, {queue_id + 8, 0, 0, 2}, Err(LV2_EINVAL)},
        {"create from unreadable memory", 128, {queue_id + 8, UNREADABLE, 0, 2}, Err(LV2_EFAULT)},
        {"create of size 0", 128, {queue_id + 8, attr, 0, 0}, Err(LV2_EINVAL)},
        {"port", 134, {port_id, 1, 0x5555}, 0},
        {"port without an id", 134, {0, 1, 0}, Err(LV2_EINVAL)},
        {"connect", 136, {0, 0}, 0},
        {"send", 138, {0, 0x1111111111111111, 0x2222, 0x3333}, 0},
        {"destroy with mode 2", 129, {0, 2}, Err(LV2_EINVAL)},
        {"destroy with a 64-bit mode", 129, {0, 1ull << 32}, Err(LV2_EINVAL)},
        {"receive into nothing", 130, {0, 0, 0}, Err(LV2_EFAULT)},
        {"receive", 130, {0, event, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.Number, c.Args), c.R3) << c.What;
    EXPECT_EQ(Get32(queue_id), 0u);
    EXPECT_EQ(Get32(port_id), 0u);
    // An event is four 64-bit words, the value given when the port was created and then the three
    // that were sent. Receive delivers them twice, in GPR4 to GPR7 and in guest memory.
    const u64 words[4] = {0x5555, 0x1111111111111111, 0x2222, 0x3333};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Main->gpr[4 + i], words[i]) << i;
        EXPECT_EQ(Get64(event + 8 * i), words[i]) << i;
    }

    // A failed receive leaves the registers and the guest event alone.
    for (u32 i = 0; i < 4; i++)
        Put64(event + 8 * i, 0xEE);
    // The call itself loads event and 500 into GPR4 and GPR5, so only GPR6 and GPR7 need a marker.
    Main->gpr[6] = Main->gpr[7] = 0x99;
    EXPECT_EQ(Call(130, {0, event, 500}), Err(LV2_ETIMEDOUT));
    const u64 registers[4] = {event, 500, 0x99, 0x99};
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(Main->gpr[4 + i], registers[i]) << i;
        EXPECT_EQ(Get64(event + 8 * i), 0xEEu) << i;
    }
    // The port is disconnected from the queue before either of them is destroyed.
    const Case teardown[] = {
        {"disconnect", 137, {0}, 0}, {"destroy port", 135, {0}, 0}, {"destroy queue", 129, {0, 0}, 0},
    };
    for (const Case& c : teardown)
        EXPECT_EQ(Call(c.Number, c.Args), c.R3) << c.What;
}

TEST_F(Lv2Syscall, ProducerAndConsumerPass100000Events)
{
    const u32 events = 100000, attr = DATA + 0x40, event = DATA + 0x80;
    Put32(attr, 2);
    Put32(attr + 4, 1);
    ASSERT_EQ(Call(128, {DATA, attr, 0, EVENT_QUEUE_SIZE_MAX}), 0u);
    ASSERT_EQ(Call(134, {DATA + 4, 1, 0xABCD}), 0u);
    ASSERT_EQ(Call(136, {0, 0}), 0u);
    PpuContext* sender = Other();
    TestThread producer([&] {
        // All three values derive from i, so a lost or mixed-up event shows: i = 1 sends 1,
        // 0xFFFFFFFFFFFFFFFE and 0x100000000.
        for (u32 i = 0; i < events; i++) {
            u64 result;
            // A full queue answers busy; the same event is then tried again, so none is skipped.
            while ((result = Call(sender, 138, {0, i, ~(u64)i, (u64)i << 32})) == Err(LV2_EBUSY))
                thread_sleep(0);
            ASSERT_EQ(result, 0u);
        }
    });
    u32 in_order = 0;
    for (u32 i = 0; i < events; i++) {
        ASSERT_EQ(Call(130, {0, event, 5000000}), 0u) << i;
        // The first three words are taken from the registers and the fourth from guest memory, so
        // both copies of the event are used.
        in_order += Main->gpr[4] == 0xABCD && Main->gpr[5] == i && Main->gpr[6] == ~(u64)i &&
                    Get64(event + 24) == (u64)i << 32;
    }
    producer.Join();
    EXPECT_EQ(in_order, events);
    // Nothing may be left over; an event queued twice would turn up here.
    EXPECT_EQ(Call(130, {0, event, 1}), Err(LV2_ETIMEDOUT));
}

TEST_F(Lv2Syscall, SpuTableIsMadeOnceWithSixSpus)
{
    // The table accepts only 6 as the number of SPUs. The second check makes it properly once and
    // has to die on the repeat.
    EXPECT_FATAL(Call(169, {5, 0}), "max_usable_spu != 6");
    EXPECT_FATAL({
        Call(169, {6, 0});
        Call(169, {6, 0});
    }, "!first_time");
}

TEST_F(Lv2Syscall, SpuReadLsArrivesRightAligned)
{
    ASSERT_EQ(Call(169, {6, 0}), 0u);
    ASSERT_EQ(Call(160, {DATA, 0}), 0u);
    u32 id = Get32(DATA);
    u8* ls = spu_get_ls((i32)id);
    const u8 bytes[] = {0x11, 0x22, 0x33, 0x44};
    // The last four bytes of the 256 KiB local store, as 0x3FFFC + 4 is 0x40000.
    memcpy(ls + 0x3FFFC, bytes, 4);
    Put64(DATA + 8, 0);
    // The four bytes land in the low half of the 64-bit output, so it reads 0x0000000011223344.
    EXPECT_EQ(Call(182, {id, 0x3FFFC, DATA + 8, 4}), 0u);
    EXPECT_EQ(Get64(DATA + 8), 0x11223344u);
    Put64(DATA + 8, ~0ull);
    // One byte further on, the address is no multiple of 4 and the read would end at 0x40001, past
    // the local store.
    EXPECT_EQ(Call(182, {id, 0x3FFFD, DATA + 8, 4}), Err(LV2_EINVAL));
    EXPECT_EQ(Get64(DATA + 8), ~0ull) << "a refused read writes nothing";
    spu_shutdown();
}

} // namespace
