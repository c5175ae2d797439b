/*
 * Exercises the tracking allocator behind TRACKED_NEW, the global operator new and the memtrack
 * calls. A block is recorded under its address with size, file and line, sits between two guard
 * words, and is checked when it is freed or resized. Because the running total is shared by the
 * whole process, the tests note it first and compare against that figure instead of 0. Misuse ends
 * the process, so those cases run inside EXPECT_FATAL.
 */
#include <cstring>
#include <new>
#include <vector>
#include "host/thread.h"
#include "memtrack.h"
#include "test_util.h"

struct Probe
{
    u32 Words[5];
};

TEST(Memtrack, NewAndDeleteLeaveNoTrace)
{
    u32 total = memtrack_get_total();
    u32 live = memtrack_report_leaks();
    Probe* p = TRACKED_NEW Probe();
    // Has to stay directly below the TRACKED_NEW line, since it works out that line's number by
    // subtracting 1.
    int line = __LINE__ - 1;
    MemtrackRecord record;
    ASSERT_TRUE(memtrack_lookup(p, &record));
    EXPECT_EQ(record.Size, sizeof(Probe));
    EXPECT_EQ(record.Line, (u32)line);
    EXPECT_NE(strstr(record.File, "memtrack_test.cpp"), nullptr);
    EXPECT_EQ(memtrack_get_total(), total + sizeof(Probe));
    delete p;
    // The stale pointer serves only as a key here and is not read through.
    EXPECT_FALSE(memtrack_lookup(p, &record));
    EXPECT_EQ(memtrack_get_total(), total);
    EXPECT_EQ(memtrack_report_leaks(), live);
}

TEST(Memtrack, BlocksAreAlignedAndGuarded)
{
    for (u32 size : {1u, 3u, 10u, 16u, 17u, 100u, 4096u}) {
        u8* p = (u8*)memtrack_malloc(size, __FILE__, __LINE__);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
        u32 before, after;
        memcpy(&before, p - 4, 4);
        // The rear guard follows the last requested byte without padding. For 10 bytes it covers
        // offsets 10 to 13, which is not a u32 boundary, hence memcpy.
        memcpy(&after, p + size, 4);
        EXPECT_EQ(before, MEMTRACK_GUARD);
        EXPECT_EQ(after, MEMTRACK_GUARD);
        memtrack_free(p);
    }
}

TEST(Memtrack, ZeroBytes)
{
    u32 total = memtrack_get_total();
    EXPECT_EQ(memtrack_malloc(0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(memtrack_get_total(), total);
    // C++ requires a distinct non-null pointer even for 0 bytes, so operator new cannot pass on
    // the null that memtrack_malloc gives.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
    delete (Probe*)nullptr;
    memtrack_free(nullptr);
    EXPECT_EQ(memtrack_get_total(), total);
}

TEST(Memtrack, ReallocKeepsBytesAndOrigin)
{
    u8* p = (u8*)memtrack_malloc(8, "origin.cpp", 42);
    memcpy(p, "abcdefgh", 8);
    // The caller's file and line are ignored for an existing block: the record keeps pointing to
    // where the block was first allocated.
    u8* q = (u8*)memtrack_realloc(p, 1000, "other.cpp", 7);
    EXPECT_EQ(memcmp(q, "abcdefgh", 8), 0);
    MemtrackRecord record;
    ASSERT_TRUE(memtrack_lookup(q, &record));
    EXPECT_STREQ(record.File, "origin.cpp");
    EXPECT_EQ(record.Line, 42u);
    EXPECT_EQ(record.Size, 1000u);
    // The block may have grown in place; the old address must disappear only if it moved.
    if (q != p) {
        EXPECT_FALSE(memtrack_lookup(p, &record));
    }
    u32 after;
    memcpy(&after, q + 1000, 4);
    EXPECT_EQ(after, MEMTRACK_GUARD);
    memtrack_free(q);
}

TEST(Memtrack, ReallocOfNullAllocates)
{
    void* p = memtrack_realloc(nullptr, 24, __FILE__, __LINE__);
    MemtrackRecord record;
    ASSERT_TRUE(memtrack_lookup(p, &record));
    EXPECT_EQ(record.Size, 24u);
    memtrack_free(p);
}

TEST(MemtrackDeath, BrokenOrUnknownBlocksEndTheProcess)
{
    // Writes one byte past the end, into the rear guard; the next case hits the last byte of the
    // front guard. Neither is noticed until the delete.
    EXPECT_FATAL({ u8* a = TRACKED_NEW u8[10]; a[10] = 0; delete[] a; }, "");
    EXPECT_FATAL({ u8* a = TRACKED_NEW u8[10]; a[-1] = 0; delete[] a; }, "");
    EXPECT_FATAL({ Probe* p = TRACKED_NEW Probe(); memtrack_free(p); memtrack_free(p); }, "");
    EXPECT_FATAL({ static u32 word; memtrack_free(&word); }, "");
    EXPECT_FATAL({ u8* a = TRACKED_NEW u8[10]; memtrack_free(a + 1); }, "");
    EXPECT_FATAL({ static u32 word; memtrack_realloc(&word, 8, __FILE__, __LINE__); }, "");
}

TEST(MemtrackDeath, OversizedRequestIsFatal)
{
    // The low 32 bits of 1 << 33 are 0, so the size has to be judged before it is narrowed to u32.
    EXPECT_FATAL(memtrack_free(::operator new((size_t)1 << 33)), "allocation of 8589934592 bytes is too large");
    EXPECT_FATAL(memtrack_free(::operator new(0xFFFFFFFFu)), "allocation of 4294967295 bytes is too large");
    EXPECT_FATAL(memtrack_realloc(memtrack_malloc(4, __FILE__, __LINE__), 0xFFFFFFF0u, __FILE__, __LINE__),
                 "allocation of 4294967280 bytes is too large");
}

// Mixes untracked-looking vector storage, TRACKED_NEW, resizing and freeing. The + 1 keeps each
// size above 0.
static void churn(void*)
{
    for (int i = 0; i < 2000; i++) {
        std::vector<u8> v(i % 97 + 1);
        u8* p = TRACKED_NEW u8[i % 31 + 1];
        p = (u8*)memtrack_realloc(p, i % 53 + 1, __FILE__, __LINE__);
        memtrack_free(p);
    }
}

TEST(Memtrack, ThreadsAllocateConcurrently)
{
    u32 total = memtrack_get_total();
    Thread* threads[4];
    for (Thread*& t : threads)
        t = TRACKED_NEW Thread(churn, nullptr);
    for (Thread* t : threads) {
        t->Join();
        // The Thread objects are tracked blocks themselves, so they must be gone before the total
        // is compared.
        delete t;
    }
    EXPECT_EQ(memtrack_get_total(), total);
}
