// The tracked host allocator: every host block carries guard words and a record
// of its size and origin, and a broken or unknown block ends the process.
#pragma once
#include <cstddef>
#include "types.h"

struct MemtrackRecord
{
    void* Pointer;
    const char* File;
    u32 Line;
    u32 Size;
    MemtrackRecord* Newer;
    MemtrackRecord* Older;
};

enum : u32 { MEMTRACK_GUARD = 0xAAAAAAAA };

void memtrack_init();
void memtrack_enable();
void memtrack_disable();
void memtrack_shutdown();

void* memtrack_malloc(u32 size, const char* file, u32 line);
void memtrack_free(void* p);
void* memtrack_realloc(void* p, u32 size, const char* file, u32 line);

// Walks the live records at shutdown; returns how many blocks are still live.
u32 memtrack_report_leaks();
// Sum of the sizes of the live blocks.
u32 memtrack_get_total();
// Copies the record of a live block; false when the pointer is not one.
bool memtrack_lookup(const void* p, MemtrackRecord* out);

// The growth rule of the growable arrays: the capacity after an append that made the
// count reach the old capacity (0, 2, 4, 7, 11, 17, 26, ...).
u32 memtrack_grow_capacity(u32 capacity, u32 count);

// Appends item to a growable array (count items, room for capacity), growing it by
// the rule above; a new block records the caller's file and line as its origin.
template <class T>
inline void memtrack_append(T*& items, u32& count, u32& capacity, const T& item, const char* file, u32 line)
{
    u32 next = count + 1;
    if (next >= capacity) {
        capacity = memtrack_grow_capacity(capacity, next);
        items = (T*)memtrack_realloc(items, capacity * sizeof(T), file, line);
    }
    items[count] = item;
    count = next;
}

void* memtrack_raw_malloc(u32 size);
void* memtrack_raw_realloc(void* p, u32 size);
void memtrack_raw_free(void* p);

void* operator new(size_t size, const char* file, int line);
void* operator new[](size_t size, const char* file, int line);
void operator delete(void* p, const char* file, int line) noexcept;
void operator delete[](void* p, const char* file, int line) noexcept;

// The emulator's own objects are created with this, so that leaks name their origin.
#define TRACKED_NEW new (__FILE__, __LINE__)
