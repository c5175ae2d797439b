// Channels and the MFC: blocking and release, DMA between guest memory and
// local store with tag status, and the address rules with their refusals.
#include <atomic>
#include <vector>
#include "lv2_error.h"
#include "memory.h"
#include "ppu/event_queue.h"
#include "spu/SPU_Channel.h"
#include "spu/SPU_MFC.h"
#include "spu/spu.h"
#include "spu/spu_words.h"
#include "test_util.h"

namespace {

TEST(SpuChannel, ReleaseWakesEveryWaiterForGood)
{
    SPU_Channel ch(SPU_CH_IN_MBOX, SPU_CHANNEL_READ_QUEUE, 1);
    std::atomic<int> returned(0), refused(0);
    std::vector<Thread*> readers;
    // The thread entry is a plain function with one pointer, so the lambda captures nothing and
    // gets the channel and the counter as a pair. That pair must outlive the threads, which the
    // joins below ensure.
    auto read = [](void* arg) {
        auto* state = (std::pair<SPU_Channel*, std::atomic<int>*>*)arg;
        u32 v;
        if (!state->first->Read(false, &v))
            (*state->second)++;
    };
    std::pair<SPU_Channel*, std::atomic<int>*> state(&ch, &refused);
    for (int i = 0; i < 3; i++)
        readers.push_back(new Thread(read, &state));
    thread_sleep(50);
    EXPECT_EQ(refused.load(), 0) << "the readers wait while the queue is empty";
    ch.Release();
    // Join returns only when the reader has left Read, so a waiter that was not woken would hang
    // the test here.
    for (Thread* t : readers) {
        t->Join();
        delete t;
        returned++;
    }
    EXPECT_EQ(returned.load(), 3);
    EXPECT_GE(refused.load(), 1) << "a woken waiter reports that it read nothing";
    // A released channel stays released: nothing waits on it any more.
    u32 v;
    // Without the release this would wait on an empty queue, and the second Write on a full one,
    // with no other thread left to end the wait.
    ch.Read(false, &v);
    ch.Write(1);
    ch.Write(2);
}

TEST(SpuChannel, CountsByType)
{
    SPU_Channel in(29, SPU_CHANNEL_READ_QUEUE, 1), out(28, SPU_CHANNEL_WRITE_QUEUE, 1),
        reg(16, SPU_CHANNEL_WRITE_REG, 1);
    // A read queue counts the values waiting, a write queue the places left, and a register is 1
    // at any time.
    EXPECT_EQ(in.GetCount(), 0u);
    EXPECT_EQ(out.GetCount(), 1u);
    EXPECT_EQ(reg.GetCount(), 1u);
    in.Write(5);
    out.Write(6);
    EXPECT_EQ(in.GetCount(), 1u);
    EXPECT_EQ(out.GetCount(), 0u);
    // A reply goes ahead of a full queue without waiting.
    in.Reply(7);
    EXPECT_EQ(in.GetCount(), 2u);
    // Two values sit in a queue of capacity 1, and the free count must stop at 0 instead of
    // wrapping below it.
    EXPECT_EQ(in.GetFree(), 0u);
    u32 v;
    ASSERT_TRUE(in.SpuRead(&v));
    EXPECT_EQ(v, 7u);
    ASSERT_TRUE(in.SpuRead(&v));
    EXPECT_EQ(v, 5u);
    EXPECT_FATAL(SPU_Channel(1, SPU_CHANNEL_READ_REG, 2), "capacity != 1");
}

// Guest memory and one SPU run synchronously on the test's thread.
struct SpuDma : ::testing::Test
{
    static i32 N;
    static const u32 DATA = 0x10000;
    static void SetUpTestSuite()
    {
        if (g_spu_count)
            return;
        // Guest memory comes first: the range from DATA to 0x1FFFF has to be readable and writable
        // before a transfer touches it.
        mem_init();
        mem_set_attr(DATA, 0x10000, MEM_ATTR_READ | MEM_ATTR_WRITE);
        spu_initialize(SPU_COUNT, 0);
        N = (i32)spu_alloc(1);
    }
    u8* Ls() { return spu_get_ls(N); }
    u8* Guest(u32 address) { return mem_get_base() + address; }

    // Runs: lsa, ea, size, tag into channels 16 to 20, command into 21, then
    // (with tags) the tag mask into 22, a request into 23 and channel 24 into $3;
    // stop.
    void Dma(u32 cmd, u32 lsa, u32 ea, u32 size, u32 eah = 0, u32 tag = 0, bool tags = true)
    {
        // ila carries 18 bits, enough for local store addresses, sizes and tags. The effective
        // address and the command may need 32, so ilhu sets the high half and iohl adds the low
        // one: 0x00010100 is loaded as 1 and 0x0100.
        const u32 program[] = {
            ri18(OP_ILA, 10, lsa),         ri16(OP_ILHU, 11, (i32)(ea >> 16)), ri16(OP_IOHL, 11, (i32)(ea & 0xFFFF)),
            ri18(OP_ILA, 12, size),        ri18(OP_ILA, 13, tag),              ri18(OP_ILA, 14, eah),
            ri16(OP_ILHU, 15, (i32)(cmd >> 16)), ri16(OP_IOHL, 15, (i32)(cmd & 0xFFFF)),
            ri18(OP_ILA, 16, 1u << tag),
            rr(OP_WRCH, 10, 16, 0),        rr(OP_WRCH, 14, 17, 0),             rr(OP_WRCH, 11, 18, 0),
            rr(OP_WRCH, 12, 19, 0),        rr(OP_WRCH, 13, 20, 0),             rr(OP_WRCH, 15, 21, 0),
            rr(OP_WRCH, 16, 22, 0),        rr(OP_WRCH, 16, 23, 0),             rr(OP_RDCH, 3, 24, 0),
            OP_STOP,
        };
        const u32 tag_words = 3;
        u8* ls = Ls();
        const u32 count = sizeof(program) / 4;
        for (u32 k = 0; k < count; k++) {
            // The program has 19 words. Without tags, words 15 to 18 (the mask, the request, the
            // status read and the stop) all become stop, so the run ends right after the command.
            u32 word = !tags && k >= count - 1 - tag_words ? OP_STOP : program[k];
            u32 be = __builtin_bswap32(word);
            // The code takes 76 bytes from 0x30000, so a test's local store buffers must keep
            // clear of them.
            memcpy(ls + 0x30000 + 4 * k, &be, 4);
        }
        spu_thread_setup(N, 0x30000, 0, 0, 0, 0);
        // Runs on the calling thread and returns at the stop, so the results can be checked at
        // once.
        spu_run_sync(N);
    }
    // Only meaningful after a Dma call with tags, which leaves the status in the preferred word of
    // $3.
    u32 TagStatus() { return g_spu_records[N].context.gpr[3].w[3]; }
};
i32 SpuDma::N;

TEST_F(SpuDma, GetAndPutWithTagStatus)
{
    for (u32 k = 0; k < 16; k++)
        *Guest(DATA + k) = (u8)(0x80 + k);
    Dma(SPU_MFC_GET, 0x3000, DATA, 16, 0, 0);
    EXPECT_EQ(TagStatus(), 1u);
    EXPECT_EQ(memcmp(Ls() + 0x3000, Guest(DATA), 16), 0);

    memset(Ls() + 0x4000, 0x5A, 0x4000);
    Dma(SPU_MFC_PUTF, 0x4000, DATA + 0x100, 0x4000, 0, 7);
    // The status has one bit for each tag: 1 << 7 = 0x80, and for tag 0 above it is 1.
    EXPECT_EQ(TagStatus(), 0x80u);
    EXPECT_EQ(*Guest(DATA + 0x100), 0x5A);
    EXPECT_EQ(*Guest(DATA + 0x40FF), 0x5A);

    // The size takes the low 15 bits of its channel; small sizes move naturally aligned.
    memset(Guest(DATA + 0x200), 0, 32);
    // 0x8010 & 0x7FFF = 0x10, so 16 bytes move: the byte at 0x20F changes and the one at 0x210
    // stays 0.
    Dma(SPU_MFC_PUT, 0x4000, DATA + 0x200, 0x8010);
    EXPECT_EQ(*Guest(DATA + 0x20F), 0x5A);
    EXPECT_EQ(*Guest(DATA + 0x210), 0);
    // Both addresses are 4 past a quadword boundary, which a 4-byte transfer needs; the refusal
    // table below has a pair that differs.
    Dma(SPU_MFC_GETF, 0x5004, DATA + 0x4, 4);
    EXPECT_EQ(memcmp(Ls() + 0x5004, Guest(DATA + 4), 4), 0);
}

TEST_F(SpuDma, RefusalsEndTheProgram)
{
    // The limits behind some rows: 0x0FFFFFF0 + 32 runs 16 bytes past 0x10000000, 0x3FFF0 + 32
    // runs 16 bytes past the 0x40000 of local store, and 0x4010 is one quadword over 16 KiB. In
    // the last row the offsets within a quadword are 4 and 8.
    const struct
    {
        const char* What;
        u32 Cmd, Lsa, Ea, Size, Eah;
        const char* Message;
    } cases[] = {
        {"command bits above the byte", 0x10040, 0x3000, DATA, 16, 0, "unknown cmd 0x10040"},
        {"effective address 0", SPU_MFC_PUT, 0x3000, 0, 16, 0, "eal is 0"},
        {"high word of the address", SPU_MFC_GET, 0x3000, DATA, 16, 1, "eah"},
        {"outside guest memory", SPU_MFC_GET, 0x3000, 0x0FFFFFF0, 32, 0,
         "DMA GET of 0x20 bytes between local store 03000 and 0ffffff0"},
        {"past the end of local store", SPU_MFC_PUT, 0x3FFF0, DATA, 32, 0,
         "DMA PUT of 0x20 bytes between local store 3fff0 and 00010000"},
        {"a size of 3", SPU_MFC_GET, 0x3000, DATA, 3, 0, "DMA GET of 0x3 bytes"},
        {"more than 16 KiB", SPU_MFC_GET, 0x3000, DATA, 0x4010, 0, "DMA GET of 0x4010 bytes"},
        {"unaligned quadwords", SPU_MFC_GET, 0x3008, DATA, 16, 0, "DMA GET of 0x10 bytes between local store 03008"},
        {"a word at another offset", SPU_MFC_GET, 0x3004, DATA + 8, 4, 0, "DMA GET of 0x4 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_FATAL(Dma(c.Cmd, c.Lsa, c.Ea, c.Size, c.Eah), c.Message) << c.What;
}

TEST_F(SpuDma, RawSpuProxyCommandsThroughTheWindow)
{
    const u32 problem = SPU_WINDOW_BASE + (u32)N * SPU_WINDOW_SIZE + SPU_PROBLEM_OFFSET;
    for (u32 k = 0; k < 32; k++)
        *Guest(DATA + 0x800 + k) = (u8)k;
    spu_mmio_write32(problem + 0x3004, 0x6000);
    spu_mmio_write32(problem + 0x3008, 0);
    spu_mmio_write32(problem + 0x300C, DATA + 0x800);
    // The size goes in the upper half and the tag in the lower: 32 bytes with tag 31.
    spu_mmio_write32(problem + 0x3010, 32 << 16 | 0x1F);
    // Writing the command starts the transfer, so the other registers must be set before it. The
    // data is compared straight afterwards, with no status read in between.
    spu_mmio_write32(problem + 0x3014, SPU_MFC_GET);
    EXPECT_EQ(memcmp(Ls() + 0x6000, Guest(DATA + 0x800), 32), 0);
    Ls()[0x6000] = 0xEE;
    // The local store address, the size and the tag keep their values between commands, so only
    // the guest address is written anew.
    spu_mmio_write32(problem + 0x300C, DATA + 0x900);
    spu_mmio_write32(problem + 0x3014, SPU_MFC_PUT);
    EXPECT_EQ(*Guest(DATA + 0x900), 0xEE);
    EXPECT_EQ(*Guest(DATA + 0x91F), 31);
    spu_mmio_write32(problem + 0x300C, 0x0FFFFFF0);
    EXPECT_FATAL(spu_mmio_write32(problem + 0x3014, SPU_MFC_GET), "DMA GET of 0x20 bytes");
    EXPECT_FATAL(spu_mmio_write32(problem + 0x3014, 0x30), "Unknown opcode 0x30");
}

TEST_F(SpuDma, StoppedMfcDoesNotKeepTheSpuWaiting)
{
    // Nothing in this test starts the MFC again, so a test that needs DMA should not be placed
    // after this one in the suite.
    g_spu_records[N].mfc->Stop();
    Timer waited;
    waited.Restart();
    // The tag part is left out, so that the run depends only on the command write itself.
    Dma(SPU_MFC_GET, 0x3000, DATA, 16, 0, 0, false);
    EXPECT_LT(waited.ElapsedMs(), 30000.0) << "the stopped MFC kept the SPU waiting";
}

// An SPU user event waits, like any channel-30 write, until the PPU has taken
// the value left there before; then it arrives with its source and data, the
// reply 0 (sent) waits in the inbound mailbox, and channels 28 and 30 are empty.
TEST_F(SpuDma, UserEventWaitsForAnEarlierInterruptMailboxValue)
{
    // The tables must exist before the queue is created in them.
    event_init_tables();
    u32 queue = 0;
    ASSERT_EQ(event_queue_create(&queue, EventQueueAttribute{1, 1, {}}, 0, 4), LV2_OK);
    spu_thread_setup(N, 0, 0, 0, 0, 0);
    ASSERT_EQ(spu_connect_event(N, queue, 5), LV2_OK);
    SpuReg value = {};
    value.w[3] = 0x77; // port 0, bound to no queue: the value stays in channel 30
    spu_write_channel(N, SPU_CH_OUT_INTR_MBOX, &value);
    value.w[3] = 0x1234;
    // Queued beforehand, because the event takes its third data word from the outbound mailbox.
    spu_write_channel(N, SPU_CH_OUT_MBOX, &value);
    // The write below has to wait, so it needs its own thread; this one plays the PPU and frees
    // the channel.
    Thread spu(
        [](void*) {
            SpuReg event = {};
            // The top byte is the port and the low 24 bits the data. They arrive apart in Data2,
            // as 5 << 32 | 0x42.
            event.w[3] = 5u << 24 | 0x42;
            spu_write_channel(N, SPU_CH_OUT_INTR_MBOX, &event);
        },
        nullptr);
    SysEvent event = {};
    EXPECT_EQ(event_queue_receive(queue, &event, 200000), (u32)LV2_ETIMEDOUT) << "the event waits for the PPU";
    u32 earlier = 0;
    // Taking 0x77 makes room in the channel, which lets the waiting write go on. The next receive
    // may wait 50 times longer than the one that had to time out.
    ASSERT_EQ(spu_read_out_intr_mbox(N, &earlier), LV2_OK);
    EXPECT_EQ(earlier, 0x77u);
    ASSERT_EQ(event_queue_receive(queue, &event, 10000000), (u32)LV2_OK);
    // The event can arrive before the writer has finished, so the thread is joined before the
    // reply and the channels are checked.
    spu.Join();
    EXPECT_EQ(event.Source, SPU_USER_EVENT_SOURCE);
    EXPECT_EQ(event.Data1, (u64)N);
    EXPECT_EQ(event.Data2, 5ull << 32 | 0x42);
    EXPECT_EQ(event.Data3, 0x1234u);
    SPU_Channel** ch = g_spu_records[N].channels;
    // Starts as 99 so that the 0 must come from the Read. The count is checked first, as a Read on
    // an empty mailbox would wait.
    u32 reply = 99;
    EXPECT_EQ(ch[SPU_CH_IN_MBOX]->GetQueued(), 1u);
    ASSERT_TRUE(ch[SPU_CH_IN_MBOX]->Read(false, &reply));
    EXPECT_EQ(reply, 0u);
    EXPECT_EQ(ch[SPU_CH_OUT_MBOX]->GetQueued(), 0u);
    EXPECT_EQ(ch[SPU_CH_OUT_INTR_MBOX]->GetQueued(), 0u);
    // Port 5 is unbound before its queue is destroyed, so the SPU keeps no connection to a queue
    // that is gone.
    spu_connect_event(N, SPU_NO_QUEUE, 5);
    event_queue_destroy(queue, 0);
}

} // namespace
