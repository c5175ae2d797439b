// Guest memory: translation, attribute bitmaps, the access check, the heap's
// figures and its bookkeeping, containers and the dump.
#include <cstring>
#include <vector>
#include "host/thread.h"
#include "lv2_error.h"
#include "main_dev.h"
#include "memory.h"
#include "memtrack.h"
#include "test_util.h"
#include "z_malloc2.h"

namespace {
// Every test gets fresh guest memory and leaves none behind.
class GuestMemory : public ::testing::Test
{
protected:
    // Maps memory without making a heap, so a test that allocates must first call mem_heap_init
    // with an image end. Attributes start out empty too, which lets tests count on unmarked words
    // being refused.
    void SetUp() override { mem_init(); }
    // Also runs after tests that have already shut the memory down themselves, so a repeated
    // mem_shutdown has to be harmless.
    void TearDown() override { mem_shutdown(); }
};
}

TEST_F(GuestMemory, BaseIsAlignedAndGoneAfterShutdown)
{
    u8* base = mem_get_base();
    ASSERT_NE(base, nullptr);
    // With a base on a 16-byte boundary, a guest address that is a multiple of 16 is aligned on
    // the host as well. The heap tests below therefore check alignment on the guest address alone.
    EXPECT_EQ((uintptr_t)base % 16, 0u);
    mem_shutdown();
    EXPECT_EQ(mem_get_base(), nullptr);
    // The second shutdown finds nothing to release and must simply return. The base pointer
    // fetched earlier is stale from the first shutdown on, so it is asked for again after
    // mem_init.
    mem_shutdown();
    mem_init();
    EXPECT_NE(mem_get_base(), nullptr);
}

TEST_F(GuestMemory, TranslationTable)
{
    u8* base = mem_get_base();
    // Marks 0x00010000 to 0x000100FF. Four bytes at 0x000100FC end exactly on that edge, while
    // four bytes at 0x000100FD touch the unmarked word at 0x00010100.
    mem_set_attr(0x00010000, 0x100, MEM_ATTR_READ | MEM_ATTR_WRITE);
    // Backs the stack alias case: 0x20001000 less 0x20000000 is 0x1000, so main memory's marks
    // here decide whether the alias address is accepted.
    mem_set_attr(0x00001000, 0x10, MEM_ATTR_READ | MEM_ATTR_WRITE);
    mem_set_attr(0x0FFFFFF0, 0x10, MEM_ATTR_READ | MEM_ATTR_WRITE);
    // Three pages, 0x00030000 to 0x00032FFF, of which the next call turns the middle one into a
    // guard. Seen through the alias, 16 bytes at 0x20030FF0 stop just below the guard and 17 bytes
    // reach into it.
    mem_set_attr(0x00030000, 0x3000, MEM_ATTR_READ | MEM_ATTR_WRITE);
    mem_set_guard(0x00031000, 0x1000, true); // a guard page below a stack
    // The expected value is the exact host pointer, or null for a refusal. RSX local memory sits
    // behind main memory: 0x40001000 becomes base + 0x10000000 + 0x1000. It is accepted although
    // the test sets no attributes for it.
    struct Case { u32 address; u32 size; i32 flags; u8* expected; } cases[] = {
        {0x00010000, 4, MEM_ATTR_READ, base + 0x00010000},
        {0x000100FC, 4, MEM_ATTR_WRITE, base + 0x000100FC},
        {0x000100FD, 4, MEM_ATTR_READ, nullptr},    // runs into a word without attributes
        {0x00020000, 4, MEM_ATTR_READ, nullptr},    // main memory nobody gave the guest
        {0x00010000, 4, 0, nullptr},                // main memory needs an access kind
        {0, 0, MEM_ATTR_READ, nullptr},
        {0x20001000, 16, MEM_ATTR_WRITE, base + 0x1000},
        {0x2FFFFFF0, 16, MEM_ATTR_WRITE, base + 0x0FFFFFF0},
        {0x2FFFFFFC, 8, MEM_ATTR_READ, nullptr},    // leaves the region
        // the alias has main memory's attributes, and its guard pages have none
        {0x20010000, 4, MEM_ATTR_READ, base + 0x00010000},
        {0x20020000, 4, MEM_ATTR_READ, nullptr},
        {0x20010000, 4, MEM_ATTR_WRITE | MEM_ATTR_EXEC, nullptr},
        {0x20030FF0, 16, MEM_ATTR_WRITE, base + 0x00030FF0},
        {0x20030FF0, 17, MEM_ATTR_WRITE, nullptr},
        {0x20031800, 4, MEM_ATTR_READ, nullptr},
        {0x20030000, 0x3000, MEM_ATTR_READ, nullptr},
        {0x40001000, 4, MEM_ATTR_READ, base + 0x10001000},
        {0x4FFFFFFF, 1, MEM_ATTR_READ, base + 0x1FFFFFFF},
        {0x4FFFFFFF, 2, MEM_ATTR_READ, nullptr},
        {0x10000000, 4, MEM_ATTR_READ, nullptr},    // passed through unchanged by the plain rule
        {0x1FFFFFF0, 4, MEM_ATTR_READ, nullptr},
        {0x30000000, 4, MEM_ATTR_READ, nullptr},
        {0x5FFFFFF0, 4, MEM_ATTR_READ, nullptr},
        {0x60000000, 4, MEM_ATTR_READ, nullptr},
        {0xE0000000, 4, MEM_ATTR_READ, nullptr},
        {0xFFFFFFFC, 8, MEM_ATTR_READ, nullptr},    // wraps around
        {0x0FFFFFFC, 0xFFFFFFFF, MEM_ATTR_READ, nullptr},
    };
    // The flags are not printed on failure, so rows with the same address and size have to be told
    // apart by the expected pointer.
    for (const Case& c : cases)
        EXPECT_EQ(mem_guest_range(c.address, c.size, c.flags), c.expected) << std::hex << c.address << " " << c.size;
}

TEST_F(GuestMemory, CheckedTranslationOfLargeRanges)
{
    mem_set_attr(0x00100000, 0x100000, MEM_ATTR_READ);
    // The write bit is added to the read bit already there. Only the last word, at 0x001FFFFC,
    // lacks it, so a check of the full megabyte must find one bad word among 262144.
    mem_set_attr(0x00100000, 0x100000 - 4, MEM_ATTR_WRITE);
    EXPECT_NE(mem_guest_range(0x00100000, 0x100000, MEM_ATTR_READ), nullptr);
    EXPECT_EQ(mem_guest_range(0x00100000, 0x100000, MEM_ATTR_WRITE), nullptr);
    EXPECT_NE(mem_guest_range(0x00100000, 0x100000 - 4, MEM_ATTR_READ | MEM_ATTR_WRITE), nullptr);
    // Starts one word too early: 0x000FFFFC is unmarked although the second word, 0x00100000, is
    // readable.
    EXPECT_EQ(mem_guest_range(0x000FFFFC, 8, MEM_ATTR_READ), nullptr);
    // An empty range is accepted even at an odd address in readable memory. The translation table
    // above shows that address 0 is refused with size 0 as well.
    EXPECT_NE(mem_guest_range(0x00100003, 0, MEM_ATTR_READ), nullptr);
}

TEST_F(GuestMemory, GuestStrings)
{
    u8* base = mem_get_base();
    // Eight readable words, ending at 0x0001001F. The scans below for a missing NUL have to stop
    // at 0x00010020 because that word has no read bit.
    mem_set_attr(0x00010000, 0x20, MEM_ATTR_READ);
    memcpy(base + 0x00010000, "hello\0", 6);
    u32 len = 99;
    EXPECT_EQ(mem_guest_string(0x00010000, 64, &len), (const char*)base + 0x00010000);
    EXPECT_EQ(len, 5u);
    // The limit counts characters without the NUL, so the five letters pass with a limit of 5 and
    // fail with 4.
    EXPECT_NE(mem_guest_string(0x00010000, 5), nullptr);
    EXPECT_EQ(mem_guest_string(0x00010000, 4), nullptr) << "longer than allowed";
    EXPECT_EQ(mem_guest_string(0, 64), nullptr);
    // Readable bytes all the way to a word without attributes, with no NUL.
    memset(base + 0x00010000, 'x', 0x20);
    EXPECT_EQ(mem_guest_string(0x00010000, 1000), nullptr);
    EXPECT_EQ(mem_guest_string(0x00010010, 1000), nullptr);
    // Through the stack alias up to the end of its region, where the words are readable.
    memset(base + 0x0FFFFFF0, 'y', 16);
    EXPECT_EQ(mem_guest_string(0x2FFFFFF0, 1000), nullptr);
    // Now the bytes are readable but still hold no NUL, so the refusal has to come from the end of
    // the alias region at 0x2FFFFFFF and not from the attributes.
    mem_set_attr(0x0FFFFFF0, 16, MEM_ATTR_READ);
    EXPECT_EQ(mem_guest_string(0x2FFFFFF0, 1000), nullptr);
    // Puts the NUL in the very last byte of the region. The string starts at 0x2FFFFFF0, so 15
    // characters come before it.
    base[0x0FFFFFFF] = 0;
    EXPECT_NE(mem_guest_string(0x2FFFFFF0, 1000, &len), nullptr);
    EXPECT_EQ(len, 15u);
    EXPECT_EQ(mem_guest_string(0x60000000, 1000), nullptr);
}

TEST_F(GuestMemory, AttributeWords)
{
    const u32 a = 0x00123450;
    // The value 3 is the read and write bits together; execute is the next bit, so 7 stands for
    // all three. Eight bytes mark the words a and a + 4 and neither neighbour.
    mem_set_attr(a, 8, 3);
    EXPECT_TRUE(mem_check(0, a, MEM_ATTR_READ, 4));
    EXPECT_TRUE(mem_check(0, a, MEM_ATTR_WRITE, 4));
    EXPECT_TRUE(mem_check(0, a + 4, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
    EXPECT_FALSE(mem_check(0, a, MEM_ATTR_EXEC, 4));
    EXPECT_FALSE(mem_check(0, a + 8, MEM_ATTR_READ, 4));
    EXPECT_FALSE(mem_check(0, a - 4, MEM_ATTR_READ, 4));
    EXPECT_TRUE(mem_check(0, a + 8, 0, 4)) << "flags 0 asks for nothing";

    const u32 b = 0x00200000;
    // Five bytes round up to whole words: b and b + 4 both get the bit, b + 8 does not.
    mem_set_attr(b, 5, 1);
    EXPECT_TRUE(mem_check(0, b, MEM_ATTR_READ, 4));
    EXPECT_TRUE(mem_check(0, b + 4, MEM_ATTR_READ, 4));
    EXPECT_FALSE(mem_check(0, b + 8, MEM_ATTR_READ, 4));
    EXPECT_FALSE(mem_check(0, b, MEM_ATTR_WRITE, 4));

    mem_set_attr(0, 0x100, 7);
    EXPECT_FALSE(mem_check(0, 0, MEM_ATTR_READ, 4)) << "address 0 sets nothing";
    mem_set_attr(0x00300000, 0, 7);
    EXPECT_FALSE(mem_check(0, 0x00300000, MEM_ATTR_READ, 4)) << "size 0 sets nothing";

    // The bit of word a is bit (a >> 2) & 7 of byte a >> 5.
    mem_set_attr(0x00000024, 4, MEM_ATTR_EXEC);
    // Address 0x24 is word 9, which gives byte 1, bit 1. That byte covers 0x20 to 0x3F, so the
    // exact value also proves that the earlier call with address 0 and size 0x100 marked nothing
    // there.
    EXPECT_EQ(g_mem_attr[2][1], 1 << 1);
    mem_set_attr_word(0x0000003C, MEM_ATTR_EXEC);
    // Address 0x3C is word 15: the same byte, bit 7. Setting one word must keep the bit its
    // neighbour already has, and the clear that follows must take away bit 1 alone.
    EXPECT_EQ(g_mem_attr[2][1], (1 << 1) | (1 << 7));
    mem_clear_attr_word(0x00000024, MEM_ATTR_EXEC);
    EXPECT_EQ(g_mem_attr[2][1], 1 << 7);
}

TEST_F(GuestMemory, AttributesStayInsideTheBitmap)
{
    // A range reaching past main memory marks the words up to its end and no further:
    // the tracked allocator's guard words behind each bitmap would catch a stray write
    // when the bitmaps are freed.
    mem_set_attr(0x0FFFFFF8, 0x1000, 7);
    // Address plus size wraps in 32 bits to 0x0FFFFFFB, below the start. The length has to be cut
    // to main memory without relying on that sum, or the last word would be missed.
    mem_set_attr(0x0FFFFFFC, 0xFFFFFFFF, 7);
    mem_set_attr(0x10000000, 0x100, 7);
    // Starts outside main memory and would wrap round to address 0. The check that the first
    // bitmap byte is still 0 covers this case.
    mem_set_attr(0xFFFFFFF0, 0x100, 7);
    EXPECT_TRUE(mem_check(0, 0x0FFFFFF8, 7, 8));
    // The last byte describes 0x0FFFFFE0 to 0x0FFFFFFF. Only the words at 0x0FFFFFF8 and
    // 0x0FFFFFFC were marked, which are bits 6 and 7, hence 0xC0.
    EXPECT_EQ(g_mem_attr[0][MEM_ATTR_BITMAP_SIZE - 1], 0xC0);
    EXPECT_EQ(g_mem_attr[0][0], 0);
}

TEST_F(GuestMemory, CheckLooksAtEveryWordOfAWideAccess)
{
    const u32 a = 0x00400000;
    mem_set_attr(a, 8, MEM_ATTR_READ);
    EXPECT_TRUE(mem_check(0, a, MEM_ATTR_READ, 8));
    // Covers a + 2 to a + 5, so it straddles two words that are both readable. Misalignment alone
    // is no reason to refuse.
    EXPECT_TRUE(mem_check(0, a + 2, MEM_ATTR_READ, 4));
    EXPECT_FALSE(mem_check(0, a + 6, MEM_ATTR_READ, 4)) << "the second word has no read bit";
    EXPECT_FALSE(mem_check(0, a + 4, MEM_ATTR_READ, 8));
    // Eight bytes from a + 1 end at a + 8 and so need a third word. Counting words from the size
    // alone, 8 / 4 = 2, would miss it.
    EXPECT_FALSE(mem_check(0, a + 1, MEM_ATTR_READ, 8));
    EXPECT_TRUE(mem_check(0, a + 7, MEM_ATTR_READ, 1));
    mem_set_attr(a + 8, 8, MEM_ATTR_READ);
    EXPECT_TRUE(mem_check(0, a, MEM_ATTR_READ, 16));
    // The marks now reach a + 15, but this access runs to a + 19 and needs the word at a + 16.
    EXPECT_FALSE(mem_check(0, a + 4, MEM_ATTR_READ, 16));
}

TEST_F(GuestMemory, CheckAcceptsRsxLocalMemory)
{
    // No attributes are set in this test: for this region mem_check goes by the address range
    // alone, even for a write.
    EXPECT_TRUE(mem_check(0x100, 0x40001000, MEM_ATTR_WRITE, 4));
    EXPECT_TRUE(mem_check(0x100, 0x4FFFFFF8, MEM_ATTR_READ, 8));
}

TEST_F(GuestMemory, CheckOutsideTheMapIsFatal)
{
    // An access outside the map ends the process instead of returning false. The message gives the
    // first argument in brackets as eight hex digits, then the address.
    EXPECT_FATAL(mem_check(0x10230, 0x10000000, MEM_ATTR_READ, 4), "\\[00010230\\]: wrong mem addr 10000000\n");
    EXPECT_FATAL(mem_check(0x10230, 0x3FFFFFFC, MEM_ATTR_WRITE, 4), "wrong mem addr 3ffffffc");
    EXPECT_FATAL(mem_check(0x10230, 0x50000000, MEM_ATTR_READ, 4), "wrong mem addr 50000000");
    // Starts inside main memory but leaves it, so the message names the last byte touched:
    // 0x0FFFFFFC + 8 - 1 = 0x10000003.
    EXPECT_FATAL(mem_check(0x10230, 0x0FFFFFFC, MEM_ATTR_READ, 8), "wrong mem addr 10000003");
    EXPECT_FATAL(mem_check(0x10230, 0x4FFFFFFC, MEM_ATTR_READ, 8), "wrong mem addr 50000003");
}

TEST_F(GuestMemory, MainMemoryRangeForTheLoader)
{
    // Succeeds although no word has an attribute: this translation looks only at the bounds, so it
    // works on memory that has not been marked yet. It takes main memory addresses only, and the
    // stack alias is refused.
    EXPECT_EQ(mem_main_range(0x0FFFFFF0, 16), mem_get_base() + 0x0FFFFFF0);
    EXPECT_EQ(mem_main_range(0x0FFFFFF0, 17), nullptr);
    EXPECT_EQ(mem_main_range(0x20000000, 4), nullptr);
    EXPECT_EQ(mem_main_range(0xFFFFFFFF, 2), nullptr);
}

// ---- Heap ----

TEST_F(GuestMemory, HeapAboveTheImage)
{
    mem_heap_init(0x00812345);
    // The heap begins at 0x00812350, the next multiple of 16 above the image end, and runs to
    // 0x10000000. The difference is 0x0F7EDCB0.
    EXPECT_EQ(z_get_free(), 0x0F7EDCB0u);
    EXPECT_EQ(z_get_total(), 0x0F7EDCB0u);
    u32 first = mem_alloc(0);
    EXPECT_GE(first, 0x00812350u);
    EXPECT_EQ(first % 16, 0u);
    EXPECT_EQ(z_get_free(), 0x0F7EDCB0u - 64) << "0 bytes use two units";
    u32 before = z_get_free();
    u32 a = mem_alloc(100);
    // Sizes are counted in units of 32 bytes with one unit on top: 100 bytes need 4 units, plus 1
    // makes 5, or 160 bytes.
    EXPECT_EQ(before - z_get_free(), 160u);
    EXPECT_EQ(a % 16, 0u);
    mem_free(a);
    EXPECT_EQ(z_get_free(), before);
    mem_free(first);
    EXPECT_EQ(z_get_used(), 0u);
}

TEST_F(GuestMemory, HeapBlocksAreReusedAndMerged)
{
    mem_heap_init(0x00100000);
    u8* first = (u8*)z_malloc(100);
    u8* second = (u8*)z_malloc(100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second - first, 160);
    EXPECT_EQ(z_get_used(), 320u);
    // Freed from the top down here, so the lower block has to join the free one that follows it.
    z_free(second);
    z_free(first);
    // 288 bytes are 9 units plus 1, exactly the 10 units of the two freed blocks. Had they stayed
    // apart, no hole of that size would exist at this address.
    u8* whole = (u8*)z_malloc(288);
    EXPECT_EQ(whole, first) << "the two blocks formed one block of 10 units";
    z_free(whole);
    // One free block of 10 units hands out its last 5 units.
    EXPECT_EQ((u8*)z_malloc(100), whole + 160);
}

TEST_F(GuestMemory, HeapEndsWhereMainMemoryEnds)
{
    mem_heap_init(0x0FFFF000);
    u32 total = z_get_total();
    // The heap has 0xFF0 = 4080 bytes, room for 25 blocks of 160 with 80 bytes left over. One more
    // request for 100 bytes must therefore fail.
    EXPECT_EQ(total, 0x0FFFFFF0u - 0x0FFFF000u);
    std::vector<u32> blocks;
    // Each block of 100 bytes takes 160.
    for (u32 i = 0; i < total / 160; i++)
        blocks.push_back(mem_alloc(100));
    EXPECT_EQ(z_malloc(100), nullptr);
    u32 last = blocks.back();
    EXPECT_LE(last + 100, 0x10000000u);
    for (u32 b : blocks)
        mem_free(b);
    EXPECT_EQ(z_get_used(), 0u);
    // The 25 blocks cover 4000 bytes. Less the extra unit of 32 that leaves 3968, the largest
    // request the merged space they left can serve by itself.
    EXPECT_NE(z_malloc(25 * 160 - 32), nullptr) << "the freed blocks merged into one";
}

// Page-aligned blocks come from the top of the heap and cost their size; a change of
// page size leaves a gap that goes back to the heap.
TEST_F(GuestMemory, AlignedBlocksCostTheirSize)
{
    const u32 K64 = 0x10000, M1 = 0x100000;
    // Image ends whose heaps start 16 bytes off and on a 32-byte unit boundary.
    for (u32 image_end : {0x00812345u, 0x00100010u}) {
        // The first round repeats what SetUp did; the second needs the call because each round
        // ends with mem_shutdown.
        mem_init();
        mem_heap_init(image_end);
        // A small block freed just below the untouched part joins it again.
        mem_free(mem_alloc(0x1000));
        // Pairs of size and alignment. Going from 64 KiB to 1 MiB and back forces the gaps, and
        // the last pair shows that a size of 0 still gets an aligned address.
        const u32 sizes[][2] = {{K64, K64}, {3 * M1, M1}, {K64, K64}, {M1, M1}, {0, K64}};
        std::vector<std::pair<u32, u32>> taken;
        for (const auto& c : sizes) {
            u32 before = z_get_free();
            u32 address = mem_alloc_aligned(c[0], c[1]);
            EXPECT_EQ(address % c[1], 0u) << image_end << " " << c[0];
            // One unit of 32 bytes is all an aligned block may cost beyond its size. A gap skipped
            // for alignment has to be counted as free again, or a 1 MiB alignment could cost far
            // more.
            EXPECT_LE(before - z_get_free(), c[0] + 32) << image_end << " " << c[0];
            EXPECT_LE(address + c[0], 0x10000000u);
            // Two blocks are apart when the new one ends at or before the old start, or begins at
            // or after the old end. The same test is applied to the ordinary block below.
            for (const auto& t : taken)
                EXPECT_TRUE(address + c[0] <= t.first || address >= t.first + t.second) << image_end;
            taken.push_back({address, c[0]});
        }
        // The gaps serve ordinary blocks, outside every aligned block.
        u32 small = mem_alloc(0x8000);
        for (const auto& t : taken)
            EXPECT_TRUE(small + 0x8000 <= t.first || small >= t.first + t.second) << image_end;
        mem_free(small);
        mem_shutdown();
    }
}

TEST_F(GuestMemory, GuestStoresCannotChangeTheHeap)
{
    mem_heap_init(0x00100000);
    std::vector<u32> blocks;
    for (int i = 0; i < 8; i++)
        blocks.push_back(mem_alloc(64));
    // Freeing every second block leaves holes between live ones, so the later frees have to merge
    // with neighbours on both sides after the memory has been overwritten.
    for (size_t i = 0; i < blocks.size(); i += 2)
        mem_free(blocks[i]);
    u32 used = z_get_used();
    // The guest writes over every byte of its heap, headers included.
    memset(mem_get_base() + 0x00100000, 0xA5, 0x10000);
    for (size_t i = 1; i < blocks.size(); i += 2)
        mem_free(blocks[i]);
    // Reaching 0 shows that the figures, the live blocks and the free list do not depend on
    // anything read back from guest memory.
    EXPECT_EQ(z_get_used(), 0u);
    EXPECT_GT(used, 0u);
    u32 again = mem_alloc(64 * 8);
    EXPECT_GE(again, 0x00100000u);
    EXPECT_LT(again, 0x00100000u + 0x10000);
}

TEST_F(GuestMemory, HeapRefusesWhatItNeverHandedOut)
{
    mem_heap_init(0x00100000);
    u32 a = mem_alloc(64);
    // An address inside a live block is refused too: only the exact address that was handed out
    // counts.
    EXPECT_FATAL(mem_free(a + 16), "mem_free\\(\\): \\w+ is not a live guest heap block");
    EXPECT_FATAL(mem_free(0x00050000), "is not a live guest heap block");
    EXPECT_FATAL(mem_free(0xFFFFFFF0), "is not a live guest heap block");
    EXPECT_FATAL({ mem_free(a); mem_free(a); }, "is not a live guest heap block");
    EXPECT_FATAL({ z_free(mem_get_base() + a - 16); z_free(mem_get_base() + a - 16); }, "z_free\\(\\): .* is not a live heap block");
    EXPECT_FATAL(z_free(mem_get_base() + 0x00050000), "is not a live heap block");
    z_free(nullptr);
    // Block a is still live here although it was freed inside the fatal cases above. Their effects
    // stay out of the test's own process, and later lines may rely on that.
    mem_free(a);
}

TEST_F(GuestMemory, HeapSizesCannotOverflow)
{
    mem_heap_init(0x00100000);
    // Rounding this size up to whole units would wrap in 32 bits and look like a tiny request.
    // z_malloc answers null, whereas mem_alloc below treats a failed allocation as fatal.
    EXPECT_EQ(z_malloc(0xFFFFFFFF), nullptr);
    EXPECT_EQ(z_malloc(0x80000000), nullptr);
    EXPECT_EQ(z_get_used(), 0u);
    EXPECT_FATAL(mem_alloc(0xFFFFFFF0), "no memory\n");
    EXPECT_FATAL(mem_alloc(0xFFFFFFFF), "no memory\n");
    EXPECT_FATAL(mem_alloc(0x10000000), "no memory\n");
}

TEST(Heap, UseBeforeInitialisationIsFatal)
{
    // These tests run without the fixture, so no heap exists unless a test makes one itself.
    EXPECT_FATAL(z_malloc(16), "z_memory is not initialized\n");
    EXPECT_FATAL(z_get_free(), "z_memory is not initialized\n");
    EXPECT_FATAL(z_get_used(), "z_memory is not initialized\n");
    EXPECT_FATAL(z_free((void*)16), "z_memory is not initialized\n");
    // mem_init alone is not enough: the heap exists only after mem_heap_init.
    EXPECT_FATAL({ mem_init(); mem_alloc(16); }, "z_memory is not initialized\n");
    // The total is the one figure that can be asked for without a heap; it is then 0, where the
    // calls above are fatal.
    EXPECT_EQ(z_get_total(), 0u);
}

TEST(Heap, InitialisationChecksItsArguments)
{
    alignas(16) static u8 region[4096];
    EXPECT_FATAL(z_init(region + 4, 1024, 256), "z_init\\(\\) failed: mem must be aligned\n");
    EXPECT_FATAL(z_init(region, 1024, 48), "z_init\\(\\) failed: min_alloc must be power of two\n");
    z_init(region, sizeof(region), 0);
    z_init(region + 8, 16, 0);
    EXPECT_EQ(z_get_total(), sizeof(region)) << "a second z_init changes nothing";
    void* p = z_malloc(1000);
    // The first block starts one unit of 32 bytes into the region, the extra unit that each block
    // costs.
    EXPECT_EQ(p, region + 32);
    z_free(p);
    // The heap state is global, so it has to go before another test sets up its own region.
    z_shutdown();
    EXPECT_EQ(z_get_total(), 0u);
}

TEST(Heap, SelftestEndsWithStatusOne)
{
    EXPECT_FATAL(main_heap_selftest(), "");
}

namespace {
// One record per thread. Failures is written by its own thread and read only after Join, so it
// needs no lock.
struct HeapWorker
{
    u32 Base;
    u32 Failures;
};

void heap_worker(void* arg)
{
    HeapWorker* w = (HeapWorker*)arg;
    // Guest addresses of the blocks this thread holds, with 0 for an empty slot. A slot comes
    // round again after 16 rounds, so blocks of different ages are live together.
    u32 live[16] = {};
    for (u32 round = 0; round < 2000; round++) {
        u32 slot = round % 16;
        if (live[slot]) {
            // The block was tagged with its slot number when it was taken. Another value means
            // that someone else wrote to it while it was still held.
            if (mem_get_base()[live[slot]] != (u8)slot)
                w->Failures++;
            mem_free(live[slot]);
        }
        // Sizes run from 16 to 315 bytes, so freed holes rarely fit the next request exactly and
        // blocks are split and merged all the time.
        live[slot] = mem_alloc(16 + (round * 7) % 300);
        mem_get_base()[live[slot]] = (u8)slot;
        // Neighbouring words of one bitmap byte, set by every thread at once.
        mem_set_attr(w->Base + 4 * (round % 8), 4, 1 << (round % 3));
    }
    for (u32 v : live)
        if (v)
            mem_free(v);
}
}

TEST_F(GuestMemory, HeapAndBitmapsServeSeveralThreads)
{
    mem_heap_init(0x00100000);
    enum { THREADS = 6 };
    HeapWorker workers[THREADS];
    Thread* threads[THREADS];
    for (u32 i = 0; i < THREADS; i++) {
        // All workers share the same base on purpose: their attribute writes then meet in the same
        // bitmap bytes.
        workers[i] = HeapWorker{0x00080000, 0};
        threads[i] = new Thread(heap_worker, &workers[i]);
    }
    for (Thread* t : threads) {
        t->Join();
        delete t;
    }
    for (const HeapWorker& w : workers) {
        EXPECT_EQ(w.Failures, 0u);
        // Eight words times three attributes make 24 pairs, and as 8 and 3 share no factor, any 24
        // rounds in a row set them all. A bit lost between threads would show here.
        EXPECT_TRUE(mem_check(0, w.Base, 7, 32)) << std::hex << w.Base;
    }
    EXPECT_EQ(z_get_used(), 0u);
}

// ---- Containers ----

TEST_F(GuestMemory, ContainerSizes)
{
    mem_heap_init(0x00100000);
    u32 id = 99, size = 0, available = 0;
    // Sizes are cut down to whole MiB, so 0x1FFFFF gives 0x100000. The next request, 0xFFFFF, is
    // cut to nothing and is refused.
    EXPECT_EQ(mem_container_create(&id, 0x1FFFFF), LV2_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(mem_container_get_info(id, &size, &available), LV2_OK);
    EXPECT_EQ(size, 0x100000u);
    EXPECT_EQ(available, 0x100000u);
    EXPECT_EQ(mem_container_create(&id, 0xFFFFF), LV2_ENOMEM);
    EXPECT_EQ(mem_container_create(nullptr, 0x100000), LV2_EFAULT);
    // Begins at 1 because container 0 exists. The two refused calls above must not have used up a
    // slot, or the ids would run ahead of i.
    for (u32 i = 1; i < MEM_CONTAINER_MAX; i++) {
        EXPECT_EQ(mem_container_create(&id, 0x100000), LV2_OK);
        EXPECT_EQ(id, i);
    }
    EXPECT_EQ(mem_container_create(&id, 0x100000), LV2_ENOMEM) << "an eleventh container";
    EXPECT_EQ(mem_container_destroy(3), LV2_OK);
    EXPECT_EQ(mem_container_create(&id, 0x100000), LV2_OK);
    EXPECT_EQ(id, 3u) << "the first free slot";
}

TEST_F(GuestMemory, ContainersReserveTheTotal)
{
    mem_heap_init(0x00100000);
    u32 total = mem_get_total();
    EXPECT_EQ(total, z_get_total());
    u32 id;
    ASSERT_EQ(mem_container_create(&id, 0x300000), LV2_OK);
    EXPECT_EQ(mem_get_total(), total - 0x300000);
    // A container only reserves its size: the total shrinks at once, before any block is taken
    // from it.
    EXPECT_EQ(mem_get_available(), total - 0x300000);
    EXPECT_EQ(mem_container_total(), 0x300000u);
    EXPECT_EQ(mem_container_destroy(id), LV2_OK);
    EXPECT_EQ(mem_get_total(), total);
    EXPECT_EQ(mem_container_total(), 0u);
}

TEST_F(GuestMemory, ContainerAllocations)
{
    mem_heap_init(0x00100000);
    u32 id, a = 0, b = 0, c = 0;
    ASSERT_EQ(mem_container_create(&id, 0x100000), LV2_OK);
    u32 free_before = z_get_free();
    EXPECT_EQ(mem_container_alloc(0x80000, id, &a), LV2_OK);
    // The second half fills the container to the byte. Only requested sizes count against it, not
    // the extra unit the heap charges per block, so 0x80000 fits twice.
    EXPECT_EQ(mem_container_alloc(0x80000, id, &b), LV2_OK);
    EXPECT_EQ(a % 16, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(mem_container_alloc(1, id, &c), LV2_ENOMEM);
    u32 available = 1;
    // The size pointer may be null when only the remaining space is wanted.
    EXPECT_EQ(mem_container_get_info(id, nullptr, &available), LV2_OK);
    EXPECT_EQ(available, 0u);
    EXPECT_EQ(mem_container_reset(id), LV2_OK);
    EXPECT_EQ(z_get_free(), free_before) << "reset gives the blocks back to the heap";
    // The container survives its reset with its id and full size, so it can be allocated from
    // straight away.
    EXPECT_EQ(mem_container_alloc(1, id, &c), LV2_OK);

    // 100 bytes take 160 from the heap and come back when the container goes.
    u32 before = z_get_free();
    EXPECT_EQ(mem_container_alloc(100, id, &c), LV2_OK);
    EXPECT_EQ(before - z_get_free(), 160u);
    EXPECT_EQ(mem_container_destroy(id), LV2_OK);
    EXPECT_EQ(z_get_free(), free_before);
}

TEST_F(GuestMemory, ContainerBlockListGrows)
{
    mem_heap_init(0x00100000);
    u32 id, address;
    ASSERT_EQ(mem_container_create(&id, 0x100000), LV2_OK);
    u32 free_before = z_get_free();
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(mem_container_alloc(16, id, &address), LV2_OK);
    // 16 bytes cost two units, 64 bytes. The difference is exactly 40 such blocks, so the growing
    // list itself takes nothing from the guest heap.
    EXPECT_EQ(free_before - z_get_free(), 40u * 64);
    EXPECT_EQ(mem_container_destroy(id), LV2_OK);
    EXPECT_EQ(z_get_free(), free_before);
}

TEST_F(GuestMemory, ContainerIdsAreChecked)
{
    mem_heap_init(0x00100000);
    u32 address, size, available;
    // Id 0 is a valid slot without a container and 10 is the first number past the table. Both
    // give the same error.
    EXPECT_EQ(mem_container_alloc(16, 0, &address), LV2_ESRCH);
    EXPECT_EQ(mem_container_alloc(16, 10, &address), LV2_ESRCH);
    EXPECT_EQ(mem_container_destroy(10), LV2_ESRCH);
    EXPECT_EQ(mem_container_destroy(0), LV2_ESRCH);
    EXPECT_EQ(mem_container_reset(0xFFFFFFFF), LV2_ESRCH);
    EXPECT_EQ(mem_container_get_info(0, &size, &available), LV2_ESRCH);
    EXPECT_EQ(mem_container_get_info(10, &size, &available), LV2_ESRCH);
}

TEST_F(GuestMemory, AvailableNeverGoesBelowZero)
{
    mem_heap_init(0x00100000);
    u32 id;
    // Creation does not compare the size with the heap, so far more can be reserved than exists.
    // Subtracting it from the total would wrap in 32 bits to a huge figure; both results have to
    // stop at 0.
    ASSERT_EQ(mem_container_create(&id, 0xFFF00000), LV2_OK);
    EXPECT_EQ(mem_get_total(), 0u);
    EXPECT_EQ(mem_get_available(), 0u);
}

TEST(GrowthRule, CapacitySequence)
{
    u32 capacity = 0;
    std::vector<u32> seen = {capacity};
    // Growth starts when the count reaches the capacity, not when it passes it. Each new capacity
    // is the count plus half of it plus 1: 7 gives 7 + 3 + 1 = 11, and 26 gives 40, where the loop
    // ends.
    for (u32 count = 1; count <= 26; count++)
        if (count >= capacity) {
            capacity = memtrack_grow_capacity(capacity, count);
            seen.push_back(capacity);
        }
    EXPECT_EQ(seen, (std::vector<u32>{0, 2, 4, 7, 11, 17, 26, 40}));
}

// ---- Dump ----

TEST_F(GuestMemory, DumpWritesMainMemory)
{
    std::string dir = test_dir("mem_dump");
    u8* base = mem_get_base();
    for (u32 i = 0; i < 32; i++)
        base[0x00010000 + i] = (u8)(i * 3);
    // No attributes are set here: the dump reads main memory whether the guest may read it or not.
    mem_dump((dir + "\\part.bin").c_str(), 0x00010000, 32);
    std::string part = test_read_file(dir + "\\part.bin");
    ASSERT_EQ(part.size(), 32u);
    EXPECT_EQ(memcmp(part.data(), base + 0x00010000, 32), 0);

    memcpy(base + 0x0FFFFFF0, "0123456789abcdef", 16);
    mem_dump((dir + "\\tail.bin").c_str(), 0x0FFFFFF0, 0x1000);
    EXPECT_EQ(test_read_file(dir + "\\tail.bin"), "0123456789abcdef") << "the range stops at the end of main memory";
    mem_dump((dir + "\\none.bin").c_str(), 0x10000000, 16);
    EXPECT_EQ(test_read_file(dir + "\\none.bin"), "");
    // The folder does not exist, so the file cannot be opened. The call has to return quietly, and
    // getting past this line is the whole check.
    mem_dump((dir + "\\missing\\x.bin").c_str(), 0x00010000, 16);
}
