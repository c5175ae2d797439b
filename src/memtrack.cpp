/*
 * Wraps malloc so that each tracked block sits between two guard words and has a record, reachable
 * both through a hash table keyed by the block's address and through a list running from newest to
 * oldest. memtrack_malloc and the replaced operator new meet in memtrack_alloc_block, and the
 * delete operators in memtrack_free, which checks the guards before releasing anything. One lock
 * covers the table, the list and the running total. Setup happens on first use, so allocations
 * made before main are tracked too.
 */
#include "memtrack.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include "hash_tbl.h"
#include "host/thread.h"
#include "log.h"

// Blocks start 16 bytes into the host block so that the caller's bytes keep the
// host's 16-byte alignment; the leading guard is the last word of that header.
enum { MEMTRACK_HEADER = 16, MEMTRACK_OVERHEAD = MEMTRACK_HEADER + 4 };
// A request for 100 bytes takes 120: the leading guard at offset 12, the caller's bytes from 16 to
// 115, and the trailing guard at 116.
static_assert(alignof(std::max_align_t) >= MEMTRACK_HEADER, "host malloc alignment below 16");

struct MemtrackState
{
    CriticalSection Lock;
    u8 Initialised;
    u8 Enabled;
    MemtrackRecord* Head;
    u32 Total;
};

static MemtrackState g_memtrack;
// Built before main without allocating; its storage bypasses the tracker.
static HashTable g_memtrack_table;

// A broken heap leaves nothing trustworthy to report with.
[[noreturn]] static void memtrack_abort()
{
    // _Exit skips static destructors and exit handlers, which could otherwise free more blocks
    // through the damaged heap.
    std::_Exit(1);
}

// The flag is read without a lock, so the first call must finish before a second thread uses the
// tracker.
static void memtrack_lazy_init()
{
    if (g_memtrack.Initialised)
        return;
    cs_init(&g_memtrack.Lock);
    g_memtrack_table.Init(sizeof(void*), sizeof(MemtrackRecord*), 0);
    g_memtrack.Enabled = 1;
    g_memtrack.Initialised = 1;
}

static void memtrack_write_guard(u8* at)
{
    u32 guard = MEMTRACK_GUARD;
    // Copied bytewise because the trailing guard follows the caller's last byte and may be
    // unaligned, as after a 5-byte block.
    memcpy(at, &guard, 4);
}

static bool memtrack_guard_ok(const u8* at)
{
    u32 guard;
    memcpy(&guard, at, 4);
    return guard == MEMTRACK_GUARD;
}

// The key is the pointer's value, so only the exact start of a block is found. The caller must
// hold the lock.
static MemtrackRecord* memtrack_find(const void* p)
{
    MemtrackRecord* record;
    u32 size;
    if (!g_memtrack_table.Find(&p, sizeof(p), &record, &size))
        return nullptr;
    return record;
}

// Allocates a tracked block of any size, 0 included.
static void* memtrack_alloc_block(u64 size, const char* file, u32 line)
{
    // Leaves room for the overhead within 32 bits, as the record stores the size as a u32.
    if (size > 0xFFFFFFFFull - MEMTRACK_OVERHEAD)
        FATAL("allocation of %llu bytes is too large\n", (unsigned long long)size);
    memtrack_lazy_init();
    cs_enter(&g_memtrack.Lock);
    u8* host = (u8*)malloc(size + MEMTRACK_OVERHEAD);
    // Records come from plain malloc, so the tracker does not track itself. They keep the file
    // pointer as given, so that string must outlive the block.
    MemtrackRecord* record = (MemtrackRecord*)malloc(sizeof(MemtrackRecord));
    if (!host || !record)
        FATAL("out of host memory allocating %u bytes\n", (u32)size);
    u8* p = host + MEMTRACK_HEADER;
    memtrack_write_guard(p - 4);
    memtrack_write_guard(p + size);

    *record = MemtrackRecord{p, file, line, (u32)size, nullptr, g_memtrack.Head};
    if (g_memtrack.Head)
        g_memtrack.Head->Newer = record;
    g_memtrack.Head = record;
    g_memtrack_table.Add(&p, sizeof(p), &record, sizeof(record));
    g_memtrack.Total += (u32)size;
    cs_leave(&g_memtrack.Lock);
    return p;
}

void memtrack_init()
{
    memtrack_lazy_init();
}

void memtrack_enable()
{
    g_memtrack.Enabled = 1;
}

// Makes only the plain forms of operator new end the process; blocks with an origin are still
// served. It must follow memtrack_init, which would switch the flag on again.
void memtrack_disable()
{
    g_memtrack.Enabled = 0;
}

// Must be the last use of the tracker: Initialised stays set, so the lock is not built again.
void memtrack_shutdown()
{
    cs_delete(&g_memtrack.Lock);
}

void* memtrack_malloc(u32 size, const char* file, u32 line)
{
    // Differs from operator new, which must return a non-null pointer even for 0 bytes.
    if (size == 0)
        return nullptr;
    return memtrack_alloc_block(size, file, line);
}

void memtrack_free(void* p)
{
    memtrack_lazy_init();
    if (!p)
        return;
    cs_enter(&g_memtrack.Lock);
    // A freed block loses its table entry, so freeing it again finds no record and ends the
    // process, unless the address has been handed out anew.
    MemtrackRecord* record = memtrack_find(p);
    g_memtrack_table.Remove(&p, sizeof(p));
    if (!record)
        memtrack_abort();
    u8* bytes = (u8*)p;
    if (!memtrack_guard_ok(bytes - 4) || !memtrack_guard_ok(bytes + record->Size))
        memtrack_abort();

    if (record->Newer)
        record->Newer->Older = record->Older;
    else
        g_memtrack.Head = record->Older;
    if (record->Older)
        record->Older->Newer = record->Newer;
    g_memtrack.Total -= record->Size;
    free(record);
    free(bytes - MEMTRACK_HEADER);
    cs_leave(&g_memtrack.Lock);
}

// Size 0 keeps a live block of no bytes instead of freeing it, and the record keeps its first file
// and line.
void* memtrack_realloc(void* p, u32 size, const char* file, u32 line)
{
    memtrack_lazy_init();
    if (!p)
        return memtrack_malloc(size, file, line);
    if ((u64)size > 0xFFFFFFFFull - MEMTRACK_OVERHEAD)
        FATAL("allocation of %u bytes is too large\n", size);
    cs_enter(&g_memtrack.Lock);
    MemtrackRecord* record = memtrack_find(p);
    if (!record)
        memtrack_abort();
    u8* host = (u8*)realloc((u8*)p - MEMTRACK_HEADER, (u64)size + MEMTRACK_OVERHEAD);
    if (!host)
        FATAL("out of host memory reallocating %u bytes\n", size);
    // Must precede the update of record->Size. The unsigned sum also handles shrinking: going from
    // 100 to 40 adds 2^32 - 60, which takes 60 off the total.
    g_memtrack.Total += size - record->Size;
    u8* moved = host + MEMTRACK_HEADER;
    record->Pointer = moved;
    record->Size = size;
    g_memtrack_table.Add(&moved, sizeof(moved), &record, sizeof(record));
    // If the block stayed in place, old and new key are the same and removing it would lose the
    // entry.
    if (moved != p)
        g_memtrack_table.Remove(&p, sizeof(p));
    // The leading guard was carried along by realloc; just the trailing one has a new place.
    memtrack_write_guard(moved + size);
    cs_leave(&g_memtrack.Lock);
    return moved;
}

u32 memtrack_report_leaks()
{
    memtrack_lazy_init();
    cs_enter(&g_memtrack.Lock);
    u32 live = 0;
    for (MemtrackRecord* record = g_memtrack.Head; record; record = record->Older)
        live++;
    cs_leave(&g_memtrack.Lock);
    return live;
}

u32 memtrack_get_total()
{
    memtrack_lazy_init();
    cs_enter(&g_memtrack.Lock);
    u32 total = g_memtrack.Total;
    cs_leave(&g_memtrack.Lock);
    return total;
}

// Copies under the lock, so the caller's record stays readable if the block is freed later, though
// its Newer and Older links may then dangle.
bool memtrack_lookup(const void* p, MemtrackRecord* out)
{
    memtrack_lazy_init();
    cs_enter(&g_memtrack.Lock);
    MemtrackRecord* record = memtrack_find(p);
    if (record)
        *out = *record;
    cs_leave(&g_memtrack.Lock);
    return record != nullptr;
}

u32 memtrack_grow_capacity(u32 capacity, u32 count)
{
    // The product is a double, so the whole sum is too, and only the result is truncated: capacity
    // and count 7 give 11.5, hence 11. An empty array with count 1 gets 2.
    return (u32)(1.5 * capacity + count - capacity + 1);
}

// These blocks have no guards or record, so memtrack_free would end the process on one.
void* memtrack_raw_malloc(u32 size) { return malloc(size); }
void* memtrack_raw_realloc(void* p, u32 size) { return realloc(p, size); }
void memtrack_raw_free(void* p) { free(p); }

static void* memtrack_plain_new(size_t size)
{
    memtrack_lazy_init();
    if (!g_memtrack.Enabled)
        memtrack_abort();
    return memtrack_alloc_block(size, nullptr, 0);
}

void* operator new(size_t size, const char* file, int line) { return memtrack_alloc_block(size, file, (u32)line); }
void* operator new[](size_t size, const char* file, int line) { return memtrack_alloc_block(size, file, (u32)line); }
// The language calls these two only when a constructor throws inside a new with file and line; an
// ordinary delete uses the forms below.
void operator delete(void* p, const char*, int) noexcept { memtrack_free(p); }
void operator delete[](void* p, const char*, int) noexcept { memtrack_free(p); }

void* operator new(size_t size) { return memtrack_plain_new(size); }
void* operator new[](size_t size) { return memtrack_plain_new(size); }
// Exhaustion ends the program in memtrack_alloc_block, so the nothrow forms do not return null
// either.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return memtrack_plain_new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return memtrack_plain_new(size); }
void operator delete(void* p) noexcept { memtrack_free(p); }
void operator delete[](void* p) noexcept { memtrack_free(p); }
void operator delete(void* p, size_t) noexcept { memtrack_free(p); }
void operator delete[](void* p, size_t) noexcept { memtrack_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { memtrack_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { memtrack_free(p); }
