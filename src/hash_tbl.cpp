/*
 * Stores keys and values in flat arrays: a hash picks a bucket of sixteen neighbouring slots, and
 * one slot index addresses the entry, its key bytes and its value bytes. The typed wrappers work
 * out sizes and type tags, then go through AddTyped, FindTyped or RemoveTyped, which share
 * FindSlot for the search. AddTyped may call Grow, which puts the live entries back through
 * AddTyped into arrays twice as large. The used slots of a bucket stay packed from its first one,
 * and search, removal and growth rely on that.
 */
#include "hash_tbl.h"
#include <cstring>
#include "log.h"
#include "lookup3.h"
#include "memtrack.h"

HashTable::HashTable(u32 max_key_size, u32 max_value_size, u8 tracked)
{
    OwnsStorage = 1;
    Init(max_key_size, max_value_size, tracked);
}

HashTable::~HashTable()
{
    // OwnsStorage is set only by the constructor that takes sizes. A table that was
    // default-constructed and then set up with Init keeps its arrays past destruction unless
    // FreeStorage is called.
    if (OwnsStorage)
        FreeStorage();
}

void HashTable::Init(u32 max_key_size, u32 max_value_size, u8 tracked)
{
    MaxKeySize = max_key_size;
    MaxValueSize = max_value_size;
    Tracked = tracked;
    // The sizes and Tracked must be set by now, because Alloc reads them.
    Alloc(16);
}

// Points the table at new, empty arrays without freeing the ones it had, so Grow saves the old
// pointers first. The bucket count must be a power of two, since the hash is masked with Buckets -
// 1; starting at 16 and doubling keeps that true.
void HashTable::Alloc(u32 buckets)
{
    u32 slots = buckets * HASH_BUCKET_SIZE;
    if (Tracked) {
        Entries = TRACKED_NEW HashEntry[slots];
        Keys = TRACKED_NEW u8[slots * MaxKeySize];
        Values = TRACKED_NEW u8[slots * MaxValueSize];
    } else {
        Entries = (HashEntry*)memtrack_raw_malloc(slots * sizeof(HashEntry));
        Keys = (u8*)memtrack_raw_malloc(slots * MaxKeySize);
        Values = (u8*)memtrack_raw_malloc(slots * MaxValueSize);
        if (!Entries || !Keys || !Values)
            FATAL("out of host memory for a table of %u buckets\n", buckets);
    }
    // Only the entries need clearing: a zero Fill marks a bucket empty, and key or value slots
    // beyond the fill are not read.
    memset(Entries, 0, slots * sizeof(HashEntry));
    Buckets = buckets;
    Count = 0;
    // The product is cut to an integer: 16 buckets give 11, 32 give 22. The limit is set against
    // buckets, not slots, so the average stays below one entry a bucket.
    GrowAt = (i32)(buckets * 0.7);
}

// Takes the arrays as arguments because Grow frees the old set when the members already point at
// the new one. Tracked must still hold the value it had at allocation, as it selects the matching
// way to free.
void HashTable::FreeArrays(HashEntry* entries, u8* keys, u8* values)
{
    if (Tracked) {
        delete[] entries;
        delete[] keys;
        delete[] values;
    } else {
        memtrack_raw_free(entries);
        memtrack_raw_free(keys);
        memtrack_raw_free(values);
    }
}

// Leaves Buckets and Count as they were, so the table needs a new Init before it is used again.
void HashTable::FreeStorage()
{
    FreeArrays(Entries, Keys, Values);
    Entries = nullptr;
    Keys = nullptr;
    Values = nullptr;
}

// Alloc resets Count to zero and AddTyped counts the entries up again. These adds do not set off
// another Grow: from 16 buckets, 12 entries move into a table whose limit is 22.
void HashTable::Grow()
{
    HashEntry* old_entries = Entries;
    u8* old_keys = Keys;
    u8* old_values = Values;
    u32 old_buckets = Buckets;
    Alloc(old_buckets * 2);
    for (u32 b = 0; b < old_buckets; b++) {
        u32 first = b * HASH_BUCKET_SIZE;
        for (u32 i = 0; i < old_entries[first].Fill; i++) {
            const HashEntry& e = old_entries[first + i];
            int add = AddTyped(old_keys + (first + i) * MaxKeySize, (i32)e.KeySize,
                               old_values + (first + i) * MaxValueSize, (i32)e.ValueSize, e.KeyType, e.ValueType);
            if (!add)
                FATAL("!add\n");
        }
    }
    // The loop reads keys, values and entries from the old arrays, so they can only go now.
    FreeArrays(old_entries, old_keys, old_values);
}

u32 HashTable::GetMemorySize() const
{
    // The 384 bytes are the sixteen 24-byte entries of one bucket. With 4-byte keys and values, 16
    // buckets come to 6144 + 256 * 8 = 8192 bytes.
    return Buckets * 384 + Buckets * HASH_BUCKET_SIZE * (MaxKeySize + MaxValueSize);
}

// Returns an index into the whole slot arrays, not a position within the bucket, or -1. Size and
// type are compared before the bytes, so memcmp runs only on keys of equal length. The type is
// part of a key's identity but not of its hash: the same four bytes added as bytes and as a u32
// share a bucket as two entries.
int HashTable::FindSlot(u32 bucket, u32 hash, const void* key, u32 key_size, u32 key_type) const
{
    u32 first = bucket * HASH_BUCKET_SIZE;
    for (u32 i = 0; i < Entries[first].Fill; i++) {
        const HashEntry& e = Entries[first + i];
        if (e.Hash == hash && e.KeySize == key_size && e.KeyType == key_type &&
            memcmp(Keys + (first + i) * MaxKeySize, key, key_size) == 0)
            return (int)(first + i);
    }
    return -1;
}

// Inserts a key, or overwrites its value when the same key and key type are present; Count then
// stays, while the value's size and type may change.
int HashTable::AddTyped(const void* key, i32 key_size, const void* value, i32 value_size, u32 key_type, u32 value_type)
{
    if (!key || !value)
        FATAL("!key || !value");
    if (key_size > (i32)MaxKeySize || value_size > (i32)MaxValueSize || key_size < 0 || value_size < 0)
        FATAL("key_size > max_key_size || value_size > max_value_size");
    // Growing has to precede the bucket choice, since it changes Buckets: hash 0x35 selects bucket
    // 5 of 16 but 21 of 32. The check also runs when the add only replaces a value.
    if (Count > GrowAt)
        Grow();

    u32 hash = hashlittle(key, (u32)key_size, 0);
    u32 bucket = hash & (Buckets - 1);
    int slot = FindSlot(bucket, hash, key, (u32)key_size, key_type);
    if (slot < 0) {
        u32 first = bucket * HASH_BUCKET_SIZE;
        u32 fill = Entries[first].Fill;
        // A full bucket does not spill into its neighbour, so a seventeenth key in one bucket ends
        // here whatever room the others have.
        if (fill >= HASH_BUCKET_SIZE)
            FATAL("b_size >= HASH_BUCKET_SIZE");
        slot = (int)(first + fill);
        HashEntry& e = Entries[slot];
        e.Hash = hash;
        e.KeySize = (u32)key_size;
        memcpy(Keys + slot * MaxKeySize, key, key_size);
        Entries[first].Fill = fill + 1;
        Count++;
    }
    HashEntry& e = Entries[slot];
    e.ValueSize = (u32)value_size;
    e.KeyType = key_type;
    e.ValueType = value_type;
    // Strings arrive with their terminator counted and u32 values with size 4,
    // so copying by the checked size never leaves the slot.
    memcpy(Values + slot * MaxValueSize, value, value_size);
    return 1;
}

int HashTable::AddU32(const void* key, i32 key_size, const u32* value, u32 key_type)
{
    return AddTyped(key, key_size, value, 4, key_type, HASH_TYPE_U32);
}

// On a miss both outputs are left alone. The size is only written, not read as a capacity, so the
// buffer must have room for the stored value, which can take up to MaxValueSize bytes.
int HashTable::FindTyped(const void* key, i32 key_size, void* value, u32* value_size, u32 key_type, u32 value_type)
{
    if (!key || !value || !value_size)
        FATAL("!key || !value || !value_size");
    if (key_size > (i32)MaxKeySize || key_size < 0)
        FATAL("key_size > max_key_size");

    u32 hash = hashlittle(key, (u32)key_size, 0);
    int slot = FindSlot(hash & (Buckets - 1), hash, key, (u32)key_size, key_type);
    // A key stored with another value type counts as missing: after AddU32U32(7, 1), FindU32Str
    // for key 7 returns 0.
    if (slot < 0 || Entries[slot].ValueType != value_type)
        return 0;
    const HashEntry& e = Entries[slot];
    memcpy(value, Values + slot * MaxValueSize, e.ValueSize);
    *value_size = e.ValueSize;
    return 1;
}

int HashTable::RemoveTyped(const void* key, i32 key_size, u32 key_type)
{
    if (!key)
        FATAL("!key");
    if (key_size > (i32)MaxKeySize || key_size < 0)
        FATAL("key_size > max_key_size");

    u32 hash = hashlittle(key, (u32)key_size, 0);
    u32 bucket = hash & (Buckets - 1);
    int slot = FindSlot(bucket, hash, key, (u32)key_size, key_type);
    if (slot < 0)
        return 0;
    u32 first = bucket * HASH_BUCKET_SIZE;
    u32 fill = Entries[first].Fill;
    u32 last = first + fill - 1;
    // Shifts the later slots down by one to keep the bucket packed. With three entries in bucket
    // 2, slots 32 to 34, removing slot 32 moves 33 and 34 down, clears 34 and leaves a fill of 2.
    for (u32 i = (u32)slot; i < last; i++) {
        Entries[i] = Entries[i + 1];
        memcpy(Keys + i * MaxKeySize, Keys + (i + 1) * MaxKeySize, MaxKeySize);
        memcpy(Values + i * MaxValueSize, Values + (i + 1) * MaxValueSize, MaxValueSize);
    }
    // Must come before the fill is written back: in a bucket with one entry, last and first are
    // the same slot.
    memset(&Entries[last], 0, sizeof(HashEntry));
    // The fill lives in the bucket's first slot, which the move may have overwritten.
    Entries[first].Fill = fill - 1;
    Count--;
    return 1;
}

int HashTable::Add(const void* key, i32 key_size, const void* value, i32 value_size)
{
    return AddTyped(key, key_size, value, value_size, HASH_TYPE_BYTES, HASH_TYPE_BYTES);
}

// The terminator is counted, so with a MaxValueSize of 8 the longest string has 7 characters.
int HashTable::AddBytesStr(const void* key, i32 key_size, const char* value)
{
    return AddTyped(key, key_size, value, (i32)strlen(value) + 1, HASH_TYPE_BYTES, HASH_TYPE_STRING);
}

int HashTable::AddBytesU32(const void* key, i32 key_size, u32 value)
{
    return AddU32(key, key_size, &value, HASH_TYPE_BYTES);
}

int HashTable::AddStrBytes(const char* key, const void* value, i32 value_size)
{
    return AddTyped(key, (i32)strlen(key) + 1, value, value_size, HASH_TYPE_STRING, HASH_TYPE_BYTES);
}

int HashTable::AddStrStr(const char* key, const char* value)
{
    return AddTyped(key, (i32)strlen(key) + 1, value, (i32)strlen(value) + 1, HASH_TYPE_STRING, HASH_TYPE_STRING);
}

int HashTable::AddStrU32(const char* key, u32 value)
{
    return AddU32(key, (i32)strlen(key) + 1, &value, HASH_TYPE_STRING);
}

int HashTable::AddU32Bytes(u32 key, const void* value, i32 value_size)
{
    return AddTyped(&key, 4, value, value_size, HASH_TYPE_U32, HASH_TYPE_BYTES);
}

int HashTable::AddU32Str(u32 key, const char* value)
{
    return AddTyped(&key, 4, value, (i32)strlen(value) + 1, HASH_TYPE_U32, HASH_TYPE_STRING);
}

int HashTable::AddU32U32(u32 key, u32 value)
{
    return AddU32(&key, 4, &value, HASH_TYPE_U32);
}

int HashTable::Find(const void* key, i32 key_size, void* value, u32* value_size)
{
    return FindTyped(key, key_size, value, value_size, HASH_TYPE_BYTES, HASH_TYPE_BYTES);
}

// The size handed back includes the terminator: "abc" gives 4.
int HashTable::FindBytesStr(const void* key, i32 key_size, char* value, u32* value_size)
{
    return FindTyped(key, key_size, value, value_size, HASH_TYPE_BYTES, HASH_TYPE_STRING);
}

int HashTable::FindBytesU32(const void* key, i32 key_size, u32* value)
{
    u32 size;
    // The size is dropped because AddU32 stores its values with size 4.
    return FindTyped(key, key_size, value, &size, HASH_TYPE_BYTES, HASH_TYPE_U32);
}

int HashTable::FindStrBytes(const char* key, void* value, u32* value_size)
{
    return FindTyped(key, (i32)strlen(key) + 1, value, value_size, HASH_TYPE_STRING, HASH_TYPE_BYTES);
}

int HashTable::FindStrStr(const char* key, char* value, u32* value_size)
{
    return FindTyped(key, (i32)strlen(key) + 1, value, value_size, HASH_TYPE_STRING, HASH_TYPE_STRING);
}

int HashTable::FindStrU32(const char* key, u32* value)
{
    u32 size;
    return FindTyped(key, (i32)strlen(key) + 1, value, &size, HASH_TYPE_STRING, HASH_TYPE_U32);
}

int HashTable::FindU32Bytes(u32 key, void* value, u32* value_size)
{
    return FindTyped(&key, 4, value, value_size, HASH_TYPE_U32, HASH_TYPE_BYTES);
}

int HashTable::FindU32Str(u32 key, char* value, u32* value_size)
{
    return FindTyped(&key, 4, value, value_size, HASH_TYPE_U32, HASH_TYPE_STRING);
}

int HashTable::FindU32U32(u32 key, u32* value)
{
    u32 size;
    return FindTyped(&key, 4, value, &size, HASH_TYPE_U32, HASH_TYPE_U32);
}

int HashTable::Remove(const void* key, i32 key_size)
{
    return RemoveTyped(key, key_size, HASH_TYPE_BYTES);
}

int HashTable::RemoveStr(const char* key)
{
    // The terminator must be counted here as it is when adding, because the size affects both the
    // hash and the comparison.
    return RemoveTyped(key, (i32)strlen(key) + 1, HASH_TYPE_STRING);
}

int HashTable::RemoveU32(u32 key)
{
    // Matches only keys tagged as u32; the same four bytes added through Add stay in the table.
    return RemoveTyped(&key, 4, HASH_TYPE_U32);
}
