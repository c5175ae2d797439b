#include "z_malloc2.h"
#include <map>
#include "host/thread.h"
#include "log.h"

// Blocks are named by their offset from the region start in units. The free list
// is circular and ordered by address, with a zero-size head that never fits: in
// this model the head is HEAD and comes before the lowest free block.
enum : u32 { HEAD = 0xFFFFFFFF };

struct ZMemory
{
    u8 Initialised;
    u8 ListMade;
    u32 Used;
    u32 Total;
    u32 Rover; // where the last search ended: HEAD or a free block
    u64 Carved;
    u64 Top; // the untouched part is [Carved, Top); above Top the region is taken or back in the free list
    u8* Region;
    u32 RegionSize;
    std::map<u32, u32> Free; // free block -> its size in units
    std::map<u32, u32> Live; // block handed out -> its size in units
};

static ZMemory g_z;

static CriticalSection* z_lock()
{
    static ModuleLock lock;
    return &lock.Cs;
}

static void z_require_init()
{
    if (!g_z.Initialised)
        FATAL("z_memory is not initialized\n");
}

static u32 z_next(u32 block)
{
    auto it = block == HEAD ? g_z.Free.begin() : g_z.Free.upper_bound(block);
    return it == g_z.Free.end() ? HEAD : it->first;
}

// Puts a block into the free list, merging it with free neighbours; the block
// before it in the list becomes the roving pointer.
static void z_insert_free(u32 block, u32 units)
{
    auto next = g_z.Free.lower_bound(block);
    u32 before = next == g_z.Free.begin() ? HEAD : std::prev(next)->first;
    if (next != g_z.Free.end() && block + units == next->first) {
        units += next->second;
        g_z.Free.erase(next);
    }
    if (before != HEAD && before + g_z.Free[before] == block)
        g_z.Free[before] += units;
    else
        g_z.Free[block] = units;
    g_z.Rover = before;
}

void z_init(void* region, u32 size, u32 min_alloc)
{
    CsScope locked(z_lock());
    if (g_z.Initialised)
        return;
    if ((uintptr_t)region & 7)
        FATAL("z_init() failed: mem must be aligned\n");
    if (min_alloc & (min_alloc - 1))
        FATAL("z_init() failed: min_alloc must be power of two\n");
    g_z.Initialised = 1;
    g_z.ListMade = 0;
    g_z.Total = size;
    g_z.Used = 0;
    g_z.Rover = HEAD;
    g_z.Carved = 0;
    g_z.Top = size;
    g_z.Region = (u8*)region;
    g_z.RegionSize = size;
    g_z.Free.clear();
    g_z.Live.clear();
}

void* z_malloc(u32 count)
{
    CsScope locked(z_lock());
    z_require_init();
    u64 units = ((u64)count + Z_UNIT - 1) / Z_UNIT + 1;
    u64 bytes = units * Z_UNIT;
    if (bytes > g_z.RegionSize)
        return nullptr;
    if (!g_z.ListMade) {
        g_z.ListMade = 1;
        g_z.Rover = HEAD;
    }
    u32 prev = g_z.Rover;
    for (u32 p = z_next(prev);; prev = p, p = z_next(p)) {
        if (p != HEAD && g_z.Free[p] >= units) {
            u32 size = g_z.Free[p];
            u32 block = p;
            if (size == units) {
                g_z.Free.erase(p);
            } else {
                // The block keeps its front and hands out its last units.
                g_z.Free[p] = size - (u32)units;
                block = p + size - (u32)units;
            }
            g_z.Live[block] = (u32)units;
            g_z.Used += (u32)bytes;
            g_z.Rover = prev;
            return g_z.Region + (u64)block * Z_UNIT + Z_UNIT;
        }
        if (p == g_z.Rover) {
            // Nothing fits: carve exactly this request from the untouched end.
            if (g_z.Carved + bytes > g_z.Top)
                return nullptr;
            z_insert_free((u32)(g_z.Carved / Z_UNIT), (u32)units);
            g_z.Carved += bytes;
            p = g_z.Rover;
        }
    }
}

void* z_take_top(u32 count, u32 align, const void* origin)
{
    CsScope locked(z_lock());
    z_require_init();
    // A free block that ends where the untouched part begins joins it again.
    auto above = g_z.Free.lower_bound((u32)(g_z.Carved / Z_UNIT));
    if (above != g_z.Free.begin()) {
        auto last = std::prev(above);
        if ((u64)(last->first + last->second) * Z_UNIT == g_z.Carved) {
            g_z.Carved = (u64)last->first * Z_UNIT;
            if (g_z.Rover == last->first)
                g_z.Rover = HEAD;
            g_z.Free.erase(last);
        }
    }
    uintptr_t base = (uintptr_t)g_z.Region, from = (uintptr_t)origin;
    if (count > g_z.Top - g_z.Carved)
        return nullptr;
    uintptr_t at = from + ((base + g_z.Top - count - from) & ~(uintptr_t)(align - 1));
    if (at < base + g_z.Carved)
        return nullptr;
    u64 offset = at - base;
    // The whole units between the block and the old top go back to the free list.
    u64 gap_first = (offset + count + Z_UNIT - 1) / Z_UNIT, gap_end = g_z.Top / Z_UNIT;
    u64 gap = gap_end > gap_first ? gap_end - gap_first : 0;
    if (gap)
        z_insert_free((u32)gap_first, (u32)gap);
    g_z.Used += (u32)(g_z.Top - offset - gap * Z_UNIT);
    g_z.Top = offset;
    return (void*)at;
}

void z_free(void* p)
{
    CsScope locked(z_lock());
    z_require_init();
    if (!p)
        return;
    u8* header = (u8*)p - Z_UNIT;
    auto live = g_z.Live.end();
    if (header >= g_z.Region && header < g_z.Region + g_z.RegionSize && (header - g_z.Region) % Z_UNIT == 0)
        live = g_z.Live.find((u32)((header - g_z.Region) / Z_UNIT));
    if (live == g_z.Live.end())
        FATAL("z_free(): %p is not a live heap block\n", p);
    u32 block = live->first, units = live->second;
    g_z.Live.erase(live);
    z_insert_free(block, units);
    g_z.Used -= units * Z_UNIT;
}

void z_shutdown()
{
    CsScope locked(z_lock());
    if (!g_z.Initialised)
        return;
    g_z.Initialised = 0;
    g_z.Total = 0;
    // The bookkeeping is host memory of its own; give it back with the heap.
    std::map<u32, u32>().swap(g_z.Free);
    std::map<u32, u32>().swap(g_z.Live);
}

u32 z_get_total()
{
    CsScope locked(z_lock());
    return g_z.Total;
}

u32 z_get_used()
{
    CsScope locked(z_lock());
    z_require_init();
    return g_z.Used;
}

u32 z_get_free()
{
    CsScope locked(z_lock());
    z_require_init();
    return g_z.Total - g_z.Used;
}

bool z_is_live(const void* p)
{
    CsScope locked(z_lock());
    if (!g_z.Initialised || !p)
        return false;
    const u8* header = (const u8*)p - Z_UNIT;
    if (header < g_z.Region || header >= g_z.Region + g_z.RegionSize || (header - g_z.Region) % Z_UNIT)
        return false;
    return g_z.Live.count((u32)((header - g_z.Region) / Z_UNIT)) != 0;
}
