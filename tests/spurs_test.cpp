// SPURS on the host: the kernel threads' choice of workload, the taskset's
// task states and barriers, the SPU pattern scanner on the library's real
// words and the native calls it plants, and the cellSpurs functions' guest
// bytes. One instance without kernel threads serves the whole program, so
// nothing here runs unless a test runs it.
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <vector>
#include "lv2_error.h"
#include "memory.h"
#include "ppu/ppu_thread.h"
#include "prx/prx.h"
#include "spu/spu.h"
#include "spu/spu_patterns.h"
#include "spu/spurs.h"
#include "test_thread.h"
#include "test_util.h"

namespace {

// The image shares the start of the scratch area with G_DATA, and the records begin 0x10000 bytes
// later at G_INSTANCE, so an image must stay below 64 KiB or it overwrites the instance's handle.
// The scratch area ends at 0x00140000, which is why the tests can use 0x00300000 as an address out
// of reach.
enum : u32
{
    G_DATA = 0x00100000, // readable and writable guest scratch
    G_DATA_SIZE = 0x40000,
    G_IMAGE = 0x00100000,
    G_INSTANCE = 0x00110000,
    G_TASKSET = 0x00110100,
    G_BARRIER = 0x00110200,
    G_ATTRIBUTE = 0x00110300,
    G_OUT = 0x00110400,
    G_RECORDS = 0x00110500,
    G_HEAP = 0x00400000,
    IMAGE_VADDR = 0x3000,
};

// Guest memory is big-endian whatever the host is: 0x12345678 is stored as 12 34 56 78, byte by
// byte, so p needs no alignment.
void put_be32(u8* p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

u32 get_be32(const u8* p)
{
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

// No range check is made here, so the address has to lie in the area that SpursEnvironment made
// accessible.
u8* G(u32 address)
{
    return mem_get_base() + address;
}

// A minimal SPU executable at G_IMAGE: one segment of the words at IMAGE_VADDR.
void write_spu_image(const std::vector<u32>& words)
{
    u8* p = G(G_IMAGE);
    // Clearing first removes an earlier image and leaves at zero each header field that is not set
    // below. The length covers the headers and the words, which start at 0x80.
    memset(p, 0, 0x100 + 4 * words.size());
    // After the magic come 1 for a 32-bit file, 2 for big-endian data and 1 for the ELF version.
    static const u8 ident[16] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    memcpy(p, ident, 16);
    auto be16 = [](u8* q, u16 v) { q[0] = (u8)(v >> 8); q[1] = (u8)v; };
    be16(p + 16, 2);  // executable
    be16(p + 18, 23); // SPU
    put_be32(p + 20, 1);
    put_be32(p + 24, IMAGE_VADDR);
    // The one program header follows the 52-byte ELF header directly and takes 32 bytes, so it
    // ends at 84, below the words at 0x80.
    put_be32(p + 28, 52);
    be16(p + 40, 52);
    be16(p + 42, 32);
    be16(p + 44, 1);
    u8* ph = p + 52;
    u32 size = 4 * (u32)words.size();
    // In ELF order these are a loadable segment, file offset, virtual and physical address, file
    // size, memory size, flags for read, write and execute, and alignment. The offset 0x80 has to
    // agree with the copy loop below, and both it and IMAGE_VADDR are multiples of 16 as the
    // alignment asks.
    const u32 phdr[8] = {1, 0x80, IMAGE_VADDR, IMAGE_VADDR, size, size, 7, 16};
    for (u32 k = 0; k < 8; k++)
        put_be32(ph + 4 * k, phdr[k]);
    for (size_t k = 0; k < words.size(); k++)
        put_be32(p + 0x80 + 4 * k, words[k]);
}

Spurs* g_test_spurs;
i32 g_raw_spu, g_spurs_spu;

// Builds the one emulator state that the tests share. SetUp starts guest memory, the modules, the
// SPUs and then SPURS, and TearDown takes them down in the opposite order, since the later ones
// are used on top of the earlier. A test that changes the shared instance has to put it back for
// the next one.
class SpursEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        mem_init();
        mem_set_attr(G_DATA, G_DATA_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
        mem_heap_init(G_HEAP);
        prx_register_modules();
        spu_exec_init();
        SpursAttribute* attribute = new SpursAttribute();
        g_test_spurs = new Spurs(attribute); // nSpus 0: no kernel thread
        g_test_spurs->Handle = spurs_handle_new(g_test_spurs, SPURS_KIND_INSTANCE, G_INSTANCE);
        // The handle is stored in host byte order, at the same guest address it was created for. A
        // lookup checks both, so the cellSpurs functions find the instance only through
        // G_INSTANCE.
        memcpy(G(G_INSTANCE), &g_test_spurs->Handle, 8);
        // The native-call tests need both kinds of SPU: the raw one must refuse the planted calls
        // that the other one runs.
        g_raw_spu = (i32)spu_alloc(1);
        g_spurs_spu = (i32)spu_alloc(0);
    }
    void TearDown() override
    {
        spurs_shutdown();
        spu_shutdown();
        prx_unregister_modules();
        mem_shutdown();
    }
};

// Registration happens while globals are initialised, before the tests start. GoogleTest takes
// ownership of the environment, so nothing here may delete it.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new SpursEnvironment);

// A workload whose runnable count the test sets.
struct FakeWorkload : SpursWorkload
{
    u32 Runnable = 0;
    void RunNext(i32) override {}
    u32 GetRunnableNum() override { return Runnable; }
    u32 Finalize() override { return LV2_OK; }
    void Cancel() override {}
};

// Rows fill this by position: {1, 1, 8, 1, 2, 0} is priority 1 on both SPUs, at most 8 threads, 1
// already running, 2 runnable and not removed.
struct EntryRow
{
    u8 priority0, priority1; // for SPUs 0 and 1; the others 1
    u32 maxContention, running, runnable;
    u8 removed;
};

// Fills the workload table by hand for each row and asks PickWorkload for SPU 0 and SPU 1. In the
// row about outnumbering, entry 0 has 1 runnable against 1 running and is passed over, while entry
// 1 has 2 against 1 and is picked, although both have priority 1.
TEST(SpursScheduler, PicksTheWorkloadThatShouldRunOnEachSpu)
{
    struct Row
    {
        const char* what;
        std::vector<EntryRow> entries;
        // An index into the workload table, or -1 when the SPU should run nothing.
        i32 spu0, spu1; // the pick on SPU 0 and on SPU 1
    } rows[] = {
        {"the lowest priority value wins, table order breaks ties",
         {{2, 2, 8, 0, 1, 0}, {1, 1, 8, 0, 1, 0}, {1, 1, 8, 0, 1, 0}}, 1, 1},
        {"a lower priority value with nothing runnable keeps the others off",
         {{1, 1, 8, 0, 0, 0}, {2, 2, 8, 0, 3, 0}}, -1, -1},
        {"maxContention reached", {{1, 1, 1, 1, 2, 0}}, -1, -1},
        {"runnable units must outnumber the kernel threads inside", {{1, 1, 8, 1, 1, 0}, {1, 1, 8, 1, 2, 0}}, 1, 1},
        {"priority 0 keeps a workload off that SPU only", {{0, 1, 8, 0, 1, 0}}, -1, 0},
        {"priority 0 on one SPU leaves the minimum to the others there",
         {{0, 1, 8, 0, 1, 0}, {3, 3, 8, 0, 1, 0}}, 1, 0},
        {"removed entries neither run nor set the minimum", {{1, 1, 8, 0, 1, 1}, {2, 2, 8, 0, 1, 0}}, 1, 1},
        {"maxContention 0 neither runs nor sets the minimum", {{1, 1, 0, 0, 1, 0}, {2, 2, 8, 0, 1, 0}}, 1, 1},
        {"no entries", {}, -1, -1},
    };
    Spurs* spurs = g_test_spurs;
    for (const Row& row : rows) {
        // The vector gets its full size at once, because the table keeps pointers to its elements
        // and growth would move them.
        std::vector<FakeWorkload> workloads(row.entries.size());
        // The lock is held from before the table is filled until it is empty again, so the picks
        // see one consistent table.
        CsScope scope(&spurs->Lock);
        memset(spurs->Workloads, 0, sizeof(spurs->Workloads));
        spurs->WorkloadsNum = (i32)row.entries.size();
        for (size_t i = 0; i < row.entries.size(); i++) {
            const EntryRow& r = row.entries[i];
            SpursWorkloadEntry& e = spurs->Workloads[i];
            workloads[i].Runnable = r.runnable;
            e.workload = r.removed ? nullptr : &workloads[i];
            // All eight SPUs get a usable priority first, then the row's values replace those of
            // SPUs 0 and 1.
            memset(e.priority, 1, 8);
            e.priority[0] = r.priority0;
            e.priority[1] = r.priority1;
            e.maxContention = r.maxContention;
            e.running = r.running;
            e.removed = r.removed;
        }
        EXPECT_EQ(spurs->PickWorkload(0), row.spu0) << row.what;
        EXPECT_EQ(spurs->PickWorkload(1), row.spu1) << row.what;
        // The entries point at workloads that end with this pass of the loop, and the instance
        // outlives the test, so the table must be emptied here.
        memset(spurs->Workloads, 0, sizeof(spurs->Workloads));
        spurs->WorkloadsNum = 0;
    }
}

// Follows one table slot through two workloads. Entry 0 goes from a to c while the table stays at
// 2 entries, and the changed generation is what tells the new use of the slot from the old one. A
// detached workload keeps its Owner until Disown.
TEST(SpursScheduler, ADetachedEntryIsReusedAndItsKernelCountsStayItsOwn)
{
    Spurs* spurs = g_test_spurs;
    static const u8 priority[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    FakeWorkload* a = new FakeWorkload();
    FakeWorkload* b = new FakeWorkload();
    FakeWorkload* c = new FakeWorkload();
    spurs->AddWorkload(a, priority, 8);
    spurs->AddWorkload(b, priority, 8);
    EXPECT_EQ(spurs->WorkloadsNum, 2);
    u32 first_generation = spurs->Workloads[0].generation;
    a->Detach();
    EXPECT_TRUE(spurs->Workloads[0].removed);
    EXPECT_EQ(a->Owner, spurs);
    spurs->AddWorkload(c, priority, 8);
    EXPECT_EQ(spurs->WorkloadsNum, 2);
    EXPECT_EQ(spurs->Workloads[0].workload, c);
    EXPECT_NE(spurs->Workloads[0].generation, first_generation);
    // For a this is a second Detach, made after its old slot went to c. Disown returns true once
    // and false when repeated, and the workload is deleted only after that.
    for (FakeWorkload* w : {a, b, c}) {
        w->Detach();
        EXPECT_TRUE(spurs->Disown(w));
        EXPECT_FALSE(spurs->Disown(w));
        delete w;
    }
    memset(spurs->Workloads, 0, sizeof(spurs->Workloads));
    spurs->WorkloadsNum = 0;
}

// Takes a barrier for two through a full round. Count climbs 0, 1, 2 and the second Notify
// releases it. Then the two Leave calls bring it back through 1 to 0, and only the last one ends
// the release. A Leave on a barrier that is not released is fatal.
TEST(SpursBarrierTest, ReleasedByTheLastNotifyAndResetByTheLastLeave)
{
    SpursBarrier barrier(2);
    EXPECT_TRUE(barrier.Notify());
    EXPECT_EQ(barrier.Count, 1u);
    EXPECT_FALSE(barrier.IsReleased());
    EXPECT_TRUE(barrier.Notify());
    EXPECT_TRUE(barrier.IsReleased());
    // Still released from this round: a notify for the next one is refused.
    EXPECT_FALSE(barrier.Notify());
    barrier.Leave();
    EXPECT_TRUE(barrier.IsReleased());
    barrier.Leave();
    EXPECT_FALSE(barrier.IsReleased());
    EXPECT_EQ(barrier.Count, 0u);
    EXPECT_FATAL(barrier.Leave(), "!is_released");
}

// The taskset is not added to the shared instance, so a test drives it alone and deletes it. A
// test that needs an owner sets Owner itself.
SpursTaskset* new_taskset()
{
    SpursTasksetAttribute* attribute = new SpursTasksetAttribute();
    memset(attribute, 0, sizeof(*attribute));
    attribute->maxContention = 8;
    return new SpursTaskset(G_TASKSET, attribute);
}

// Puts one task in a given state, with one barrier, through AddTask and UpdateWaiting, then checks
// which list holds it and what happened to the barrier. With total 2 and count 2, the waiting task
// leaves, so the count drops to 1 and the barrier stays released. With total 1 and count 1, the
// same step reaches 0 and resets it.
TEST(SpursTasksetTest, PushAndUpdateWaitingMoveEachTaskByItsState)
{
    // Tasks are constructed from the image at G_IMAGE, so a well-formed one has to be there first.
    // One word is enough, as the task's program is not run.
    write_spu_image({0x00000000});
    enum Where { READY, WAITING, FINISHED };
    struct Row
    {
        const char* what;
        u32 state, wait_kind;
        u32 total, count; // the barrier before; released when count == total
        Where where;
        u32 state_after, count_after;
        bool released_after;
    } rows[] = {
        {"a new task is ready", SPURS_TASK_NEW, 0, 2, 0, READY, SPURS_TASK_NEW, 0, false},
        {"a task to resume is ready", SPURS_TASK_RESUME, 0, 2, 0, READY, SPURS_TASK_RESUME, 0, false},
        {"a finished task is joinable", SPURS_TASK_FINISHED, 0, 2, 0, FINISHED, SPURS_TASK_FINISHED, 0, false},
        {"waiting for a release that has not come", SPURS_TASK_WAITING, SPURS_WAIT_RELEASE, 2, 1, WAITING,
         SPURS_TASK_WAITING, 1, false},
        {"released: resumes and leaves", SPURS_TASK_WAITING, SPURS_WAIT_RELEASE, 2, 2, READY, SPURS_TASK_RESUME, 1,
         true},
        {"the last to leave resets it", SPURS_TASK_WAITING, SPURS_WAIT_RELEASE, 1, 1, READY, SPURS_TASK_RESUME, 0,
         false},
        {"waiting for a reset that has not come", SPURS_TASK_WAITING, SPURS_WAIT_RESET, 1, 1, WAITING,
         SPURS_TASK_WAITING, 1, true},
        {"reset: resumes and notifies", SPURS_TASK_WAITING, SPURS_WAIT_RESET, 2, 0, READY, SPURS_TASK_RESUME, 1,
         false},
    };
    for (const Row& row : rows) {
        SpursTaskset* taskset = new_taskset();
        SpursBarrier* barrier = new SpursBarrier(row.total);
        barrier->Count = row.count;
        // Setting Count directly bypasses Notify, so the flag has to be worked out here as Notify
        // would leave it.
        barrier->Released = row.count == row.total;
        barrier->Handle = spurs_handle_new(barrier, SPURS_KIND_BARRIER, G_BARRIER);
        taskset->AddBarrier(barrier);
        SpursTask* task = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
        task->State = row.state;
        task->WaitKind = row.wait_kind;
        // A task names its barrier by handle and guest address together, not by pointer, so both
        // must match the values the handle was created with.
        task->Barrier = barrier->Handle;
        task->BarrierAddress = G_BARRIER;
        // State and barrier are set before this call because the task is placed by its state.
        taskset->AddTask(task);
        {
            // UpdateWaiting is called with the taskset's lock held, unlike AddTask, which is
            // called without it.
            CsScope scope(&taskset->Lock);
            taskset->UpdateWaiting();
        }
        EXPECT_EQ(taskset->ReadyNum, row.where == READY ? 1u : 0u) << row.what;
        EXPECT_EQ(taskset->WaitingNum, row.where == WAITING ? 1u : 0u) << row.what;
        EXPECT_EQ(taskset->FinishedNum, row.where == FINISHED ? 1u : 0u) << row.what;
        EXPECT_EQ(task->State, row.state_after) << row.what;
        EXPECT_EQ(barrier->Count, row.count_after) << row.what;
        EXPECT_EQ(barrier->IsReleased(), row.released_after) << row.what;
        EXPECT_EQ(taskset->GetRunnableNum(), row.where == READY ? 1u : 0u) << row.what;
        delete taskset;
    }
}

TEST(SpursTasksetTest, JoinsEndForFinishedUnknownAndCancelledTasks)
{
    write_spu_image({0x00000000});
    SpursTaskset* taskset = new_taskset();
    SpursTask* done = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
    done->State = SPURS_TASK_FINISHED;
    done->ExitCode = 7;
    SpursTask* waiting = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
    waiting->State = SPURS_TASK_WAITING;
    waiting->WaitKind = SPURS_WAIT_RELEASE;
    // Ids are given out in the constructor, one after the other, before either task joins the
    // taskset.
    EXPECT_EQ(waiting->Id, done->Id + 1);
    taskset->AddTask(done);
    taskset->AddTask(waiting);
    u32 code = 0;
    EXPECT_EQ(taskset->JoinTask(done->Id, &code, nullptr), (u32)LV2_OK);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(taskset->JoinTask(waiting->Id + 1000, &code, nullptr), (u32)LV2_ESRCH);
    // The task waits on a barrier that no one will release: the join ends
    // when the taskset is cancelled.
    std::atomic<u32> result{0};
    TestThread joiner([&] { result = taskset->JoinTask(waiting->Id, &code, nullptr); });
    // Gives the joiner time to block. If it has not even started by then, result is still 0, so a
    // slow machine cannot make the next check fail.
    thread_sleep(20);
    EXPECT_EQ(result, 0u);
    taskset->Cancel();
    // The joiner uses the taskset and the local variables by reference, so it has to end before
    // the delete below.
    joiner.Join();
    EXPECT_EQ(result, (u32)LV2_ECANCELED);
    EXPECT_EQ(taskset->Finalize(), (u32)LV2_ECANCELED);
    delete taskset;
}

// The first 128 tasks fill the ready list exactly, and the limit is checked when the next one is
// added.
TEST(SpursTasksetTest, A129thReadyTaskEndsTheProgram)
{
    write_spu_image({0x00000000});
    SpursTaskset* taskset = new_taskset();
    for (u32 i = 0; i < SPURS_MAX_TASK; i++)
        taskset->AddTask(new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(taskset->ReadyNum, SPURS_MAX_TASK);
    EXPECT_FATAL(taskset->AddTask(new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0)), "tasks_ready_num >= SPURS_MAX_TASK");
    delete taskset;
}

// ---- Patterns ----

// Lays pattern p's words out where its image had them (wildcards as 0xDEADBEEF).
void lay_pattern(u8* base, const SpuPattern& pattern, u32 at)
{
    for (u32 k = 0; k < pattern.size; k++) {
        const SpuPatternWord& w = pattern.code[k];
        // Subtracting the origin keeps the gaps between a pattern's runs of words: an entry 0xFC
        // bytes after the first lands at at + 0xFC. A mask of 0 marks a wildcard.
        put_be32(base + at + (w.address - pattern.origin), w.mask ? w.word : 0xDEADBEEF);
    }
}

struct Found
{
    u32 address, index, size;
};
// The callback gets no pointer of the caller's own, so its hits are gathered in this global. Each
// test clears it before a scan whose hits it counts.
std::vector<Found> g_found;

void record_found(u8*, u32 address, u32 index, u32 size)
{
    g_found.push_back({address, index, size});
}

// Lays each pattern alone in an empty image and scans for the whole table, so a single hit also
// shows that no other pattern matches the same words. The scan covers 0x2000 words from 0x3000, up
// to 0xB000, and the patterns' origins have to lie in that range.
TEST(SpuPatterns, EachLibraryRoutineIsFoundWhereItLies)
{
    static const u32 sizes[SPU_PATTERN_COUNT] = {14, 6, 4, 13, 13, 6, 13, 13, 13, 10, 12};
    std::vector<u8> image(0x10000);
    for (u32 p = 0; p < SPU_PATTERN_COUNT; p++) {
        const SpuPattern& pattern = g_spu_patterns[p];
        EXPECT_EQ(pattern.size, sizes[p]) << pattern.name;
        std::fill(image.begin(), image.end(), 0);
        lay_pattern(image.data(), pattern, pattern.origin);
        g_found.clear();
        pattern_find(image.data(), 0x3000, 0x2000, record_found, g_spu_patterns, SPU_PATTERN_COUNT);
        ASSERT_EQ(g_found.size(), 1u) << pattern.name;
        EXPECT_EQ(g_found[0].address, pattern.origin) << pattern.name;
        EXPECT_EQ(g_found[0].index, p) << pattern.name;
        EXPECT_EQ(g_found[0].size, pattern.size) << pattern.name;
    }
}

TEST(SpuPatterns, WildcardsMatchAnythingAndEveryOtherWordCounts)
{
    // _cellSpursBarrierNotify: entry 1 is a wildcard, the last entry lies 0xFC
    // bytes after the first.
    const SpuPattern& notify = g_spu_patterns[3];
    struct Row
    {
        const char* what;
        u32 entry;   // the entry whose word is changed, or 99
        // The last word lies 0xFC bytes in, which is word 0x3F counting from 0. A scan of 0x3F
        // words stops just before it and one of 0x40 words includes it.
        u32 words;   // words scanned from 0x4000
        bool found;
    } rows[] = {
        {"as laid out", 99, 0x100, true},
        {"the wildcard changed", 1, 0x100, true},
        {"the first word changed", 0, 0x100, false},
        {"a word of the second run changed", 8, 0x100, false},
        {"the last word changed", 12, 0x100, false},
        {"the scan ends before the last word", 99, 0x3F, false},
        {"the scan ends just after it", 99, 0x40, true},
    };
    std::vector<u8> image(0x10000);
    for (const Row& row : rows) {
        std::fill(image.begin(), image.end(), 0);
        lay_pattern(image.data(), notify, 0x4000);
        // The pattern has 13 entries, so 99 can stand for no change.
        if (row.entry != 99) {
            u8* p = image.data() + 0x4000 + notify.code[row.entry].address - notify.origin;
            // One bit is flipped, so a compared word no longer matches while it stays a plausible
            // instruction word.
            put_be32(p, get_be32(p) ^ 0x00100000);
        }
        g_found.clear();
        pattern_find(image.data(), 0x4000, row.words, record_found, &notify, 1);
        EXPECT_EQ(g_found.size(), row.found ? 1u : 0u) << row.what;
    }
}

TEST(SpuPatterns, RefusesAPatternTwiceAndSizesOutOfRange)
{
    std::vector<u8> image(0x10000);
    lay_pattern(image.data(), g_spu_patterns[2], 0x5000);
    lay_pattern(image.data(), g_spu_patterns[2], 0x5100);
    // The patterns lie 0x100 bytes apart, and the message names the second place, where the repeat
    // was noticed.
    EXPECT_FATAL(pattern_find(image.data(), 0x3000, 0x2000, record_found, g_spu_patterns, SPU_PATTERN_COUNT),
                 "pattern 2 used twice at addr 00005100");
    // One size lies just under the minimum of 2 and the other at or above PATTERN_MAX_CODE. The
    // longest pattern in the table has 14 entries.
    for (u32 size : {1u, 16u}) {
        // A copy is changed, because the table is shared with the other tests.
        SpuPattern odd = g_spu_patterns[2];
        odd.size = size;
        EXPECT_FATAL(pattern_find(image.data(), 0x3000, 4, record_found, &odd, 1),
                     "patterns\\[p\\]\\.size >= PATTERN_MAX_CODE \\|\\| patterns\\[p\\]\\.size < 2");
    }
}

// Runs the word at pc of SPU n once.
void step_spu(i32 n)
{
    SpuContext* c = &g_spu_records[n].context;
    // The mask keeps the address inside the 256 KiB local store and on a word boundary, so 0x40004
    // would fetch from 4.
    u32 word = get_be32(spu_get_ls(n) + (c->pc & 0x3FFFC));
    SpuDecodedInsn insn = {};
    spu_decode(&insn, word);
    spu_exec_step(&insn, c);
}

// First checks what spu_patterns_apply plants, then runs a planted call by hand under four
// conditions. A call that runs puts the SPU index in r3 and continues at r0's address, 0x6000. One
// that does not run leaves r3 alone and goes on to the next word, 0x5004.
TEST(SpuPatterns, APatchedRoutineRunsNativelyOnlyInASpursTask)
{
    i32 n = g_spurs_spu;
    u8* ls = spu_get_ls(n);
    memset(ls + 0x3000, 0, 0x4000);
    lay_pattern(ls, g_spu_patterns[2], 0x5000);
    spu_patterns_apply(n, 0x3000, 0x4000);
    EXPECT_EQ(get_be32(ls + 0x5000), (u32)SPU_PATTERN_MARKER);
    u32 index;
    // The marker is in guest byte order but the index after it is in host order, so it is copied
    // and not read with get_be32.
    memcpy(&index, ls + 0x5004, 4);
    EXPECT_EQ(index, 2u);

    // cellSpursGetCurrentSpuId: r3 = the SPU index, back at r0's address.
    SpuContext* c = &g_spu_records[n].context;
    SpursTaskset* taskset = new_taskset();
    write_spu_image({0x00000000});
    SpursTask* task = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
    taskset->AddTask(task);
    struct Row
    {
        const char* what;
        i32 spu;
        bool with_task;
        u32 index;
        bool runs;
    } rows[] = {
        {"in a task", n, true, 2, true},
        {"on a SPURS SPU without a task", n, false, 2, false},
        {"an index beyond the table", n, true, SPU_PATTERN_COUNT, false},
        {"on a raw SPU", g_raw_spu, true, 2, false},
    };
    for (const Row& row : rows) {
        u8* at = spu_get_ls(row.spu);
        // The marker and index are written directly, which lets a row use an index beyond the
        // table or an SPU that was never patched.
        put_be32(at + 0x5000, SPU_PATTERN_MARKER);
        memcpy(at + 0x5004, &row.index, 4);
        spu_thread_setup(row.spu, 0x5000, 0, 0, 0, 0);
        c = &g_spu_records[row.spu].context;
        // Scalar values sit in w[3] of a register. The value 0xEEEE in r3 shows afterwards whether
        // the handler wrote a result.
        c->gpr[0].w[3] = 0x6000;
        c->gpr[3].w[3] = 0xEEEE;
        spu_set_spurs_task(row.spu, row.with_task ? task : nullptr);
        step_spu(row.spu);
        // Taken away before the next row and before the taskset is deleted, so the SPU does not
        // keep a pointer to a freed task.
        spu_set_spurs_task(row.spu, nullptr);
        EXPECT_EQ(c->gpr[3].w[3], row.runs ? (u32)row.spu : 0xEEEEu) << row.what;
        EXPECT_EQ(c->npc, row.runs ? 0x6000u : 0x5004u) << row.what;
    }
    delete taskset;
}

TEST(SpuPatterns, HandlersWriteOnlyInsideLocalStore)
{
    // cellSpursJoinTask2 from a task: the exit code goes to the local-store
    // address in r5, and nowhere for one outside local store.
    i32 n = g_spurs_spu;
    write_spu_image({0x00000000});
    SpursTaskset* taskset = new_taskset();
    taskset->Handle = spurs_handle_new(taskset, SPURS_KIND_TASKSET, G_TASKSET);
    // The handler gets only the taskset's guest address, so a live handle has to be stored there
    // for it to find the taskset.
    memcpy(G(G_TASKSET), &taskset->Handle, 8);
    SpursTask* done = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
    done->State = SPURS_TASK_FINISHED;
    done->ExitCode = 3;
    SpursTask* self = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
    taskset->AddTask(done);
    taskset->AddTask(self);
    u8* ls = spu_get_ls(n);
    SpuContext* c = &g_spu_records[n].context;
    // A result takes 4 bytes: at SPURS_LS_SIZE - 4 it just fits, and at SPURS_LS_SIZE - 2 it would
    // run 2 bytes over. The join still succeeds in the last two rows, only without the write.
    struct Row
    {
        u32 out;
        u32 result;
        bool written;
    } rows[] = {{0x7000, LV2_OK, true}, {SPURS_LS_SIZE - 4, LV2_OK, true}, {SPURS_LS_SIZE - 2, LV2_OK, false},
                {0xFFFFFFF0, LV2_OK, false}};
    for (const Row& row : rows) {
        memset(ls + 0x7000, 0xEE, 4);
        memset(ls + SPURS_LS_SIZE - 4, 0xEE, 8);
        put_be32(ls + 0x5000, SPU_PATTERN_MARKER);
        u32 index = 7;
        memcpy(ls + 0x5004, &index, 4);
        spu_thread_setup(n, 0x5000, 0, 0, 0, 0);
        c->gpr[0].w[3] = 0x6000;
        // The taskset address is a 64-bit argument, so it fills d[1], while the id and the output
        // address are single words.
        c->gpr[3].d[1] = G_TASKSET;
        c->gpr[4].w[3] = done->Id;
        c->gpr[5].w[3] = row.out;
        spu_set_spurs_task(n, self);
        step_spu(n);
        spu_set_spurs_task(n, nullptr);
        EXPECT_EQ(c->gpr[3].w[3], row.result) << std::hex << row.out;
        if (row.written)
            EXPECT_EQ(get_be32(ls + row.out), 3u) << std::hex << row.out;
        else
            EXPECT_EQ(get_be32(ls + SPURS_LS_SIZE - 4), 0xEEEEEEEEu) << std::hex << row.out;
    }
    // A join of the task itself, and one that needs an SPU this instance
    // lacks, fail instead of waiting for ever.
    SpursTask* pending = new SpursTask(G_IMAGE, 0, 0, 0, 0, 0, 0, 0);
    taskset->AddTask(pending);
    // Joining a ready task depends on whether the owner has an SPU to run it. The shared instance
    // was made with none, so the join can never be met.
    taskset->Owner = g_test_spurs;
    for (u32 id : {self->Id, pending->Id}) {
        // The marker and index 7 are still at 0x5000 from the last row above, so only the
        // registers need setting again.
        spu_thread_setup(n, 0x5000, 0, 0, 0, 0);
        c->gpr[0].w[3] = 0x6000;
        c->gpr[3].d[1] = G_TASKSET;
        c->gpr[4].w[3] = id;
        c->gpr[5].w[3] = 0x7000;
        spu_set_spurs_task(n, self);
        step_spu(n);
        spu_set_spurs_task(n, nullptr);
        EXPECT_EQ(c->gpr[3].w[3], (u32)LV2_EDEADLK);
    }
    // The taskset was never added to the instance, so the borrowed owner is removed before the
    // delete. The handle is retired first too, so that the record left at G_TASKSET no longer
    // leads to it.
    taskset->Owner = nullptr;
    spurs_handle_retire(taskset->Handle, 0);
    delete taskset;
}

// ---- cellSpurs ----

class CellSpurs : public ::testing::Test
{
protected:
    // Calls a library function as a guest would, with arguments from r3 upwards and the result in
    // r3. The first argument replaces the 0xDEAD, so a function that writes no result leaves that
    // argument in r3.
    u64 Call(u32 fnid, std::initializer_list<u64> args)
    {
        PrxFunction f = prx_find_function("cellSpurs", fnid);
        EXPECT_NE(f.Handler, prx_unknown_function) << std::hex << fnid;
        Ctx.gpr[3] = 0xDEAD;
        u32 k = 3;
        for (u64 a : args)
            Ctx.gpr[k++] = a;
        f.Handler(&Ctx, false);
        return Ctx.gpr[3];
    }
    // Error codes are compared as 32 bits, so the upper half of r3 is dropped.
    u32 Result(u32 fnid, std::initializer_list<u64> args) { return (u32)Call(fnid, args); }
    void SetUp() override { static_cast<PpuContextRegs&>(Ctx) = PpuContextRegs{}; }
    PpuContext Ctx;
};

// Call looks the functions up by these ids, and an id that is not registered fails its check for
// prx_unknown_function.
enum : u32
{
    FNID_CREATE_TASKSET = 0x52cc6c82,
    FNID_CREATE_TASK = 0xbeb600ac,
    FNID_ATTRIBUTE_INITIALIZE = 0x95180230,
    FNID_SET_NAME_PREFIX = 0x07529113,
    FNID_SET_GROUP_TYPE = 0xa839a4d9,
    FNID_TASKSET_ATTRIBUTE2_INITIALIZE = 0xc2acdf43,
    FNID_CREATE_TASKSET2 = 0x4a6465e3,
    FNID_CREATE_TASK2_WITH_BIN_INFO = 0xe4944a1c,
    FNID_JOIN_TASK2 = 0xa7a94892,
    FNID_DESTROY_TASKSET2 = 0x1ebcf459,
    FNID_BARRIER_INITIALIZE = 0x7fdf4fef,
};

TEST_F(CellSpurs, TasksetAttribute2InitializeWritesItsRecord)
{
    u8* p = G(G_RECORDS);
    // The fill shows where the record ends: byte 36, just after the buffer address, must still be
    // 0xEE.
    memset(p, 0xEE, 64);
    Call(FNID_TASKSET_ATTRIBUTE2_INITIALIZE, {G_RECORDS});
    EXPECT_EQ(Ctx.gpr[3], G_RECORDS) << "r3 is not written";
    static const u8 head[32] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 8, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(p, head, 32), 0);
    u32 buffer = get_be32(p + 32);
    EXPECT_NE(buffer, 0u);
    EXPECT_EQ(buffer % 16, 0u);
    EXPECT_NE(mem_guest_range(buffer, 4096, MEM_ATTR_READ | MEM_ATTR_WRITE), nullptr);
    EXPECT_EQ(p[36], 0xEE);
}

TEST_F(CellSpurs, AttributeNamePrefixTakesFifteenCharacters)
{
    EXPECT_EQ(Result(FNID_ATTRIBUTE_INITIALIZE, {G_ATTRIBUTE, 2, 0, 1, 100, 2, 0}), (u32)LV2_OK);
    // The text has 17 characters and no terminator at the fifteenth, so the length argument alone
    // decides where the copy stops.
    strcpy((char*)G(G_RECORDS), "abcdefghijklmnopq");
    EXPECT_EQ(Result(FNID_SET_NAME_PREFIX, {G_ATTRIBUTE, G_RECORDS, 15}), (u32)LV2_OK);
    u64 handle;
    memcpy(&handle, G(G_ATTRIBUTE), 8);
    // An acquired handle has to be released again, and the kind and address given must match those
    // it was created with.
    SpursAttribute* attribute = (SpursAttribute*)spurs_handle_acquire(handle, SPURS_KIND_ATTRIBUTE, G_ATTRIBUTE);
    ASSERT_NE(attribute, nullptr);
    EXPECT_STREQ(attribute->namePrefix, "abcdefghijklmno");
    spurs_handle_release(handle);
    EXPECT_EQ(Result(FNID_SET_GROUP_TYPE, {G_ATTRIBUTE, 0x0C00}), (u32)LV2_OK);
    EXPECT_FATAL(Call(FNID_SET_NAME_PREFIX, {G_ATTRIBUTE, G_RECORDS, 16}), "size > 15");
    // The same record copied elsewhere names nothing.
    memcpy(G(G_RECORDS + 0x100), G(G_ATTRIBUTE), 8);
    EXPECT_EQ(Result(FNID_SET_GROUP_TYPE, {G_RECORDS + 0x100, 1}), (u32)LV2_ESRCH);
}

TEST_F(CellSpurs, TasksAndTheirIdsInGuestMemory)
{
    static const u8 priority[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    memcpy(G(G_RECORDS), priority, 8);
    memset(G(G_TASKSET), 0, 8);
    ASSERT_EQ(Result(FNID_CREATE_TASKSET, {G_INSTANCE, G_TASKSET, 0x55, G_RECORDS, 8}), (u32)LV2_OK);
    u64 handle;
    memcpy(&handle, G(G_TASKSET), 8);
    EXPECT_NE(handle, 0u);
    write_spu_image({0x00000000});
    memset(G(G_OUT), 0xEE, 8);
    ASSERT_EQ(Result(FNID_CREATE_TASK, {G_TASKSET, G_OUT, G_IMAGE, 0, 0, 0, 0}), (u32)LV2_OK);
    u32 first = get_be32(G(G_OUT));
    // The bin-info record: ELF address, context size, a word not read, the pattern.
    u8* info = G(G_RECORDS + 0x40);
    memset(info, 0, 32);
    put_be32(info + 4, G_IMAGE);
    put_be32(info + 12, 0xFFFFFFFF);
    ASSERT_EQ(Result(FNID_CREATE_TASK2_WITH_BIN_INFO, {G_TASKSET, G_OUT + 4, G_RECORDS + 0x40, 0, 0, 0}),
              (u32)LV2_OK);
    EXPECT_EQ(get_be32(G(G_OUT + 4)), first + 1);
    SpursTaskset* taskset = (SpursTaskset*)spurs_handle_acquire(handle, SPURS_KIND_TASKSET, G_TASKSET);
    ASSERT_NE(taskset, nullptr);
    // Both tasks are still ready because the instance has no kernel thread to take them.
    EXPECT_EQ(taskset->ReadyNum, 2u);
    EXPECT_EQ(taskset->Attribute->args, 0x55u);
    spurs_handle_release(handle);

    // Each row spoils one argument of an otherwise good call. The context area starts at
    // 0x0013FC00 and is 0x800 long, so it ends 0x400 bytes past the accessible scratch area.
    struct Row
    {
        const char* what;
        u32 taskset, out, image, context, size;
        u32 result;
    } rows[] = {
        {"a taskset record that names nothing", G_RECORDS + 0x100, G_OUT, G_IMAGE, 0, 0, LV2_ESRCH},
        {"a taskset record out of reach", 0x0FFFFFFC, G_OUT, G_IMAGE, 0, 0, LV2_ESRCH},
        {"an id out of reach", G_TASKSET, 0x00300000, G_IMAGE, 0, 0, LV2_EFAULT},
        {"an image out of reach", G_TASKSET, G_OUT, 0x00300000, 0, 0, LV2_EFAULT},
        {"a context area past guest memory", G_TASKSET, G_OUT, G_IMAGE, G_DATA + G_DATA_SIZE - 0x400, 0x800,
         LV2_EFAULT},
    };
    memset(G(G_RECORDS + 0x100), 0, 8);
    for (const Row& row : rows)
        EXPECT_EQ(Result(FNID_CREATE_TASK, {row.taskset, row.out, row.image, row.context, row.size, 0, 0}),
                  row.result)
            << row.what;
    // A join that fails must leave the output word alone, which this fill makes visible.
    u32 code = 0xEEEEEEEE;
    memcpy(G(G_OUT + 8), &code, 4);
    EXPECT_EQ(Result(FNID_JOIN_TASK2, {G_TASKSET, first + 1000, G_OUT + 8}), (u32)LV2_ESRCH);
    EXPECT_EQ(get_be32(G(G_OUT + 8)), 0xEEEEEEEEu);
    EXPECT_EQ(Result(FNID_BARRIER_INITIALIZE, {G_TASKSET, G_BARRIER, 3}), (u32)LV2_OK);
    EXPECT_EQ(Result(FNID_BARRIER_INITIALIZE, {G_TASKSET, 0x00300000, 3}), (u32)LV2_EFAULT);
}

// Destroys a taskset and then tries its record in two states. A zeroed record names nothing, and
// the old handle put back names something already retired. Both give LV2_ESRCH, so a guest that
// kept a copy of the record cannot reach the destroyed taskset.
TEST_F(CellSpurs, DestroyTaskset2ClearsTheRecordAndLeavesItStale)
{
    u8* p = G(G_RECORDS + 0x200);
    memset(p, 0, 64);
    Call(FNID_TASKSET_ATTRIBUTE2_INITIALIZE, {G_RECORDS + 0x200});
    u32 taskset = G_RECORDS + 0x300;
    ASSERT_EQ(Result(FNID_CREATE_TASKSET2, {G_INSTANCE, taskset, G_RECORDS + 0x200}), (u32)LV2_OK);
    u8 before[8];
    memcpy(before, G(taskset), 8);
    EXPECT_EQ(Result(FNID_DESTROY_TASKSET2, {taskset}), (u32)LV2_OK);
    static const u8 zero[8] = {};
    EXPECT_EQ(memcmp(G(taskset), zero, 8), 0);
    EXPECT_EQ(Result(FNID_DESTROY_TASKSET2, {taskset}), (u32)LV2_ESRCH);
    // The old handle put back: stale.
    memcpy(G(taskset), before, 8);
    EXPECT_EQ(Result(FNID_DESTROY_TASKSET2, {taskset}), (u32)LV2_ESRCH);
    EXPECT_EQ(Result(FNID_JOIN_TASK2, {taskset, 0, G_OUT}), (u32)LV2_ESRCH);
}

} // namespace
