/*
 * Checks the lookup3 hash functions against fixed vectors and against each other, then drives
 * HashTable through its typed add, find and remove calls. The table tests lean on the hash ones:
 * bucket_of repeats a seed-0 hash and mask so that colliding_keys can aim entries at one bucket,
 * which the removal and overflow tests need. Each test builds its own table, so no entries carry
 * over. Expected sizes and counts depend on strings being stored with their terminator and on
 * growth past twelve entries.
 */
#include <windows.h>
#include <cstring>
#include <vector>
#include "hash_tbl.h"
#include "lookup3.h"
#include "memtrack.h"
#include "test_util.h"

static const char* SCORE = "Four score and seven years ago";

TEST(Lookup3, PublishedVectors)
{
    // With length 0 no key byte is mixed in and the result is the starting state, 0xdeadbeef plus
    // length plus seed. Seed 0xdeadbeef therefore gives 0xdeadbeef + 0xdeadbeef, which wraps at 32
    // bits to 0xbd5b7dde.
    EXPECT_EQ(hashlittle("", 0, 0), 0xdeadbeefu);
    EXPECT_EQ(hashlittle("", 0, 0xdeadbeef), 0xbd5b7ddeu);
    EXPECT_EQ(hashlittle(SCORE, 30, 0), 0x17770551u);
    EXPECT_EQ(hashlittle(SCORE, 30, 1), 0xcd628161u);
    EXPECT_EQ(hashword(nullptr, 0, 0), 0xdeadbeefu);

    struct Case { const char* key; size_t len; u32 c, b, out_c, out_b; } cases[] = {
        {"", 0, 0, 0, 0xdeadbeef, 0xdeadbeef},
        {"", 0, 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
        {"", 0, 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
        {SCORE, 30, 0, 0, 0x17770551, 0xce7226e6},
        {SCORE, 30, 0, 1, 0xe3607cae, 0xbd371de4},
        {SCORE, 30, 1, 0, 0xcd628161, 0x6cbea4b3},
    };
    // c and b carry the seeds in and the two hashes out, so each case is copied first. When b
    // starts at 0, the resulting c equals hashlittle with seed c, as the SCORE rows repeat the
    // values checked above.
    for (const Case& k : cases) {
        u32 c = k.c, b = k.b;
        hashlittle2(k.key, k.len, &c, &b);
        EXPECT_EQ(c, k.out_c) << k.len << " " << k.c << " " << k.b;
        EXPECT_EQ(b, k.out_b) << k.len << " " << k.c << " " << k.b;
    }
}

TEST(Lookup3, WordAndBigFormsAgreeWithTheByteForm)
{
    // On a little-endian host n words hash like their 4n bytes; hashbig reads
    // the same words from big-endian bytes.
    u32 words[7] = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x11121314, 0xdeadbeef, 0x7f};
    // lookup3 mixes 12 bytes at a time, so 0 to 7 words cover the empty key, partial blocks, exact
    // blocks and a tail after two full blocks.
    for (size_t n = 0; n <= 7; n++) {
        u8 be[28];
        // The most significant byte goes first: 0x01020304 is shifted by 24, 16, 8 and 0 and
        // stored as 01 02 03 04.
        for (size_t i = 0; i < n * 4; i++)
            be[i] = (u8)(words[i / 4] >> (24 - 8 * (i % 4)));
        EXPECT_EQ(hashword(words, n, 3), hashlittle(words, n * 4, 3)) << n;
        EXPECT_EQ(hashbig(be, n * 4, 3), hashlittle(words, n * 4, 3)) << n;
        u32 c1 = 3, b1 = 4, c2 = 3, b2 = 4;
        hashword2(words, n, &c1, &b1);
        hashlittle2(words, n * 4, &c2, &b2);
        EXPECT_EQ(c1, c2) << n;
        EXPECT_EQ(b1, b2) << n;
    }
}

TEST(Lookup3, ResultIgnoresAlignmentAndReadsNothingPastTheKey)
{
    // The key ends right at an inaccessible page: a read past it would fault.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    u8* pages = (u8*)VirtualAlloc(nullptr, info.dwPageSize * 2, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(pages, nullptr);
    DWORD old;
    VirtualProtect(pages + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
    u8* end = pages + info.dwPageSize;
    for (size_t len = 0; len <= 30; len++) {
        // Since end is page-aligned, changing len also changes the key's alignment: length 1
        // starts 3 bytes past a multiple of 4, length 2 starts 2 past. At length 0 the key pointer
        // is the forbidden page itself, so even one read faults.
        u8* key = end - len;
        memcpy(key, SCORE, len);
        u8 aligned[32];
        memcpy(aligned, SCORE, len);
        EXPECT_EQ(hashlittle(key, len, 5), hashlittle(aligned, len, 5)) << len;
        EXPECT_EQ(hashbig(key, len, 5), hashbig(aligned, len, 5)) << len;
        u32 c = 1, b = 2, c2 = 1, b2 = 2;
        hashlittle2(key, len, &c, &b);
        hashlittle2(aligned, len, &c2, &b2);
        EXPECT_EQ(c, c2) << len;
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

static u32 bucket_of(const void* key, u32 size, u32 buckets)
{
    // The mask picks a bucket only if buckets is a power of two: 16 gives mask 15, the low four
    // bits. Seed and mask must match the table's own choice, or the collision tests stop
    // colliding.
    return hashlittle(key, size, 0) & (buckets - 1);
}

// u32 keys whose hash lands in one bucket of a table of the given size.
static std::vector<u32> colliding_keys(u32 count, u32 buckets)
{
    std::vector<u32> keys;
    // Candidates count up from 0, so the keys are distinct and the same on each run.
    for (u32 k = 0; keys.size() < count; k++)
        if (bucket_of(&k, 4, buckets) == 0)
            keys.push_back(k);
    return keys;
}

TEST(HashTable, AddFindReplaceRemove)
{
    HashTable t(16, 16, 1);
    EXPECT_EQ(t.AddStrStr("alpha", "one"), 1);
    EXPECT_EQ(t.AddStrStr("alpha", "two"), 1);
    EXPECT_EQ(t.GetCount(), 1u);
    char value[16];
    u32 size = 0;
    ASSERT_EQ(t.FindStrStr("alpha", value, &size), 1);
    EXPECT_STREQ(value, "two");
    // The size counts the terminator: "two" takes 4 bytes. For the same reason the byte key below
    // is 6 long, to match the string key "alpha" exactly.
    EXPECT_EQ(size, 4u);

    // Same bytes, other key type: another entry.
    EXPECT_EQ(t.AddBytesU32("alpha", 6, 77), 1);
    EXPECT_EQ(t.GetCount(), 2u);
    u32 n = 0;
    ASSERT_EQ(t.FindBytesU32("alpha", 6, &n), 1);
    EXPECT_EQ(n, 77u);
    // Right key, other value type: not found.
    EXPECT_EQ(t.FindStrU32("alpha", &n), 0);

    EXPECT_EQ(t.AddU32U32(5, 50), 1);
    EXPECT_EQ(t.AddU32Str(6, "six"), 1);
    EXPECT_EQ(t.AddU32Bytes(7, "\x01\x02", 2), 1);
    ASSERT_EQ(t.FindU32U32(5, &n), 1);
    EXPECT_EQ(n, 50u);
    ASSERT_EQ(t.FindU32Str(6, value, &size), 1);
    EXPECT_STREQ(value, "six");
    ASSERT_EQ(t.FindU32Bytes(7, value, &size), 1);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(memcmp(value, "\x01\x02", 2), 0);

    EXPECT_EQ(t.RemoveU32(5), 1);
    EXPECT_EQ(t.RemoveU32(5), 0);
    EXPECT_EQ(t.FindU32U32(5, &n), 0);
    EXPECT_EQ(t.RemoveStr("alpha"), 1);
    EXPECT_EQ(t.Remove("alpha", 6), 1);
    // Five entries existed: two under "alpha" and the keys 5, 6 and 7. Three removals succeeded,
    // leaving 6 and 7.
    EXPECT_EQ(t.GetCount(), 2u);
}

TEST(HashTable, GrowsAtTheThirteenthEntry)
{
    HashTable t(4, 4, 0);
    for (u32 k = 0; k < 12; k++)
        t.AddU32U32(k, k * 10);
    EXPECT_EQ(t.GetBuckets(), 16u);
    // Twelve entries are three quarters of 16 buckets; one more doubles the table. The lookups
    // afterwards show that entries are still found under the wider mask.
    t.AddU32U32(12, 120);
    EXPECT_EQ(t.GetBuckets(), 32u);
    for (u32 k = 0; k < 13; k++) {
        u32 v = 0;
        ASSERT_EQ(t.FindU32U32(k, &v), 1) << k;
        EXPECT_EQ(v, k * 10);
    }
}

TEST(HashTable, RemovalKeepsTheRestOfTheBucket)
{
    HashTable t(4, 4, 0);
    // Three entries stay below the growth limit, so the table keeps the 16 buckets these keys were
    // chosen for.
    std::vector<u32> keys = colliding_keys(3, 16);
    for (u32 k : keys)
        t.AddU32U32(k, k + 1);
    EXPECT_EQ(t.GetBucketFill(0), 3u);
    EXPECT_EQ(t.RemoveU32(keys[0]), 1);
    EXPECT_EQ(t.GetBucketFill(0), 2u);
    for (size_t i = 1; i < keys.size(); i++) {
        u32 v = 0;
        ASSERT_EQ(t.FindU32U32(keys[i], &v), 1);
        EXPECT_EQ(v, keys[i] + 1);
    }
}

TEST(HashTable, TrackedStorageIsFreedWithTheTable)
{
    u32 total = memtrack_get_total();
    {
        HashTable t(8, 8, 1);
        EXPECT_GT(memtrack_get_total(), total);
        // Forty entries force growth, so the final total also covers storage replaced along the
        // way. The inner scope destroys the table before that check.
        for (u32 k = 0; k < 40; k++)
            t.AddU32U32(k, k);
    }
    EXPECT_EQ(memtrack_get_total(), total);
}

TEST(HashTableDeath, MisuseIsFatal)
{
    // The message is matched as a regular expression, so the bars are escaped; a bare || would
    // contain an empty alternative that matches anything.
    EXPECT_FATAL({ HashTable t(4, 4, 0); t.Add("toolong", 8, "v", 2); },
                 "key_size > max_key_size \\|\\| value_size > max_value_size");
    EXPECT_FATAL({ HashTable t(4, 4, 0); t.Add(nullptr, 1, "v", 2); }, "!key \\|\\| !value");
    EXPECT_FATAL({ HashTable t(4, 4, 0); u32 s; t.Find("k", 2, nullptr, &s); }, "!key \\|\\| !value \\|\\| !value_size");
    EXPECT_FATAL({ HashTable t(4, 4, 0); t.Remove("toolong", 8); }, "key_size > max_key_size");
    // The thirteenth add grows the table to 32 buckets, hence keys chosen for 32. Their low five
    // hash bits are zero, so they also share bucket 0 while there are 16 buckets, and seventeen
    // are enough to hit the bucket limit.
    EXPECT_FATAL({
        HashTable t(4, 4, 0);
        for (u32 k : colliding_keys(17, 32))
            t.AddU32U32(k, k);
    }, "b_size >= HASH_BUCKET_SIZE");
}
