// An open-hashing table with fixed-size key and value slots, 16 slots a bucket.
#pragma once
#include "types.h"

// GetMemorySize has 384 written out, which is this count times the size of a HashEntry, so a
// change to either must be carried over there.
enum { HASH_BUCKET_SIZE = 16 };

// Tags kept for each key and each value. Lookups compare them and do not convert between them.
enum HashType : u32
{
    HASH_TYPE_BYTES = 0,
    HASH_TYPE_STRING = 1,
    HASH_TYPE_U32 = 2,
};

struct HashEntry
{
    // The full 32 bits are kept, so FindSlot can reject a key that merely shares the bucket
    // without reading its bytes.
    u32 Hash;
    u32 KeySize;
    u32 ValueSize;
    u32 Fill; // used slots of the bucket, kept in its first slot only
    u32 KeyType;
    u32 ValueType;
};

class HashTable
{
public:
    // Constant-initialised, so a static table is usable before any constructor runs.
    constexpr HashTable() {}
    HashTable(u32 max_key_size, u32 max_value_size, u8 tracked);
    virtual ~HashTable();

    // Needed after default construction, which leaves null arrays and zero buckets. A second call
    // without FreeStorage loses the first arrays.
    void Init(u32 max_key_size, u32 max_value_size, u8 tracked);
    void Alloc(u32 buckets);
    void Grow();
    void FreeStorage();
    u32 GetMemorySize() const;
    u32 GetCount() const { return (u32)Count; }
    u32 GetBuckets() const { return Buckets; }
    // The index must be below GetBuckets().
    u32 GetBucketFill(u32 bucket) const { return Entries[bucket * HASH_BUCKET_SIZE].Fill; }

    // Returns 1 both for a new key and for a replaced value.
    int AddTyped(const void* key, i32 key_size, const void* value, i32 value_size, u32 key_type, u32 value_type);
    int AddU32(const void* key, i32 key_size, const u32* value, u32 key_type);
    int FindTyped(const void* key, i32 key_size, void* value, u32* value_size, u32 key_type, u32 value_type);
    int RemoveTyped(const void* key, i32 key_size, u32 key_type);

    // In the names below, the first word is the kind of key and the second the kind of value;
    // plain Add and Find take raw bytes for both.
    int Add(const void* key, i32 key_size, const void* value, i32 value_size);
    int AddBytesStr(const void* key, i32 key_size, const char* value);
    int AddBytesU32(const void* key, i32 key_size, u32 value);
    int AddStrBytes(const char* key, const void* value, i32 value_size);
    int AddStrStr(const char* key, const char* value);
    int AddStrU32(const char* key, u32 value);
    int AddU32Bytes(u32 key, const void* value, i32 value_size);
    int AddU32Str(u32 key, const char* value);
    int AddU32U32(u32 key, u32 value);

    int Find(const void* key, i32 key_size, void* value, u32* value_size);
    int FindBytesStr(const void* key, i32 key_size, char* value, u32* value_size);
    int FindBytesU32(const void* key, i32 key_size, u32* value);
    int FindStrBytes(const char* key, void* value, u32* value_size);
    int FindStrStr(const char* key, char* value, u32* value_size);
    int FindStrU32(const char* key, u32* value);
    int FindU32Bytes(u32 key, void* value, u32* value_size);
    int FindU32Str(u32 key, char* value, u32* value_size);
    int FindU32U32(u32 key, u32* value);

    // The removals return 1 when the key was present and 0 when it was not.
    int Remove(const void* key, i32 key_size);
    int RemoveStr(const char* key);
    int RemoveU32(u32 key);

private:
    void FreeArrays(HashEntry* entries, u8* keys, u8* values);
    int FindSlot(u32 bucket, u32 hash, const void* key, u32 key_size, u32 key_type) const;

    // Slot s is Entries[s], Keys + s * MaxKeySize and Values + s * MaxValueSize; bucket 2 begins
    // at slot 32.
    HashEntry* Entries = nullptr;
    u8* Keys = nullptr;
    u8* Values = nullptr;
    u32 Buckets = 0;
    u32 MaxValueSize = 0;
    // Both the limit on key_size and the stride of Keys, so it must not change while the arrays
    // hold entries.
    u32 MaxKeySize = 0;
    i32 Count = 0;
    // An add that finds Count above this grows the table first.
    i32 GrowAt = 0;
    u8 Tracked = 0;
    u8 OwnsStorage = 0;
};
