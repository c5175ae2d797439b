/*
 * Allocates one host block that stands for guest memory and keeps beside it the access and guard
 * bitmaps, a device table and a bitmap of watched pages. mem_init has to come before calls that
 * touch the block or the attribute bitmaps; mem_heap_init then hands main memory above the image
 * to the z_ heap, from which mem_alloc and the containers draw. mem_guest_range turns guest
 * addresses into host pointers after testing the bitmaps. The containers share one lock, while
 * bits are set and cleared with relaxed atomic operations, so threads can test them without it.
 */
#include "memory.h"
#include <cstring>
#include "host/thread.h"
#include "io.h"
#include "log.h"
#include "lv2_error.h"
#include "memtrack.h"
#include "z_malloc2.h"

u8* g_mem_base;
u8* g_mem_attr[3];
u8* g_mem_guard;
const MemDevice* g_mem_map[16];
u32 g_mem_watch[MEM_WATCH_PAGES / 32];
MemWriteWatcher g_mem_write_watcher;

// Block keeps the pointer as the allocator returned it, because g_mem_base lies further in and
// cannot be freed. The containers are read and changed under mem_lock.
struct MemState
{
    void* Block;
    u8 HeapExists;
    MemContainer Containers[MEM_CONTAINER_MAX];
};

static MemState g_mem;

// Serialises the containers; the heap and the bitmaps look after themselves.
static CriticalSection* mem_lock()
{
    // Built on the first call, so the lock does not depend on the order in which static objects
    // are constructed.
    static ModuleLock lock;
    return &lock.Cs;
}

// Releases just the host array of addresses; the guest blocks it names must be freed before, or go
// down with the heap. Capacity returns to 0 with the pointer, so the next memtrack_append
// allocates a new array.
static void mem_free_container_list(MemContainer* c)
{
    memtrack_free(c->Blocks);
    c->Blocks = nullptr;
    c->Count = 0;
    c->Capacity = 0;
}

void mem_init()
{
    mem_shutdown();
    g_mem.Block = memtrack_malloc(MEM_BLOCK_SIZE + 16 + MEM_TAIL_PAD, __FILE__, __LINE__);
    // Rounding down and then adding 16 moves the base up by 1 to 16 bytes, which the extra 16
    // bytes of the allocation pay for: blocks at 0x5000 and 0x5008 both give 0x5010.
    g_mem_base = (u8*)(((uintptr_t)g_mem.Block & ~(uintptr_t)15) + 16);
    // With its bits clear, main memory fails the attribute tests until mem_set_attr grants access.
    for (u8*& bitmap : g_mem_attr) {
        bitmap = (u8*)memtrack_malloc(MEM_ATTR_BITMAP_SIZE, __FILE__, __LINE__);
        memset(bitmap, 0, MEM_ATTR_BITMAP_SIZE);
    }
    g_mem_guard = (u8*)memtrack_malloc(MEM_GUARD_BITMAP_SIZE, __FILE__, __LINE__);
    memset(g_mem_guard, 0, MEM_GUARD_BITMAP_SIZE);
    CsScope locked(mem_lock());
    for (MemContainer& c : g_mem.Containers)
        c = MemContainer{0, 0, 1, 0, 0, nullptr};
}

void mem_shutdown()
{
    // The heap lives inside the block, so it is closed before the block is freed.
    if (g_mem.HeapExists) {
        z_shutdown();
        g_mem.HeapExists = 0;
    }
    if (!g_mem.Block)
        return;
    memtrack_free(g_mem.Block);
    g_mem.Block = nullptr;
    g_mem_base = nullptr;
    for (u8*& bitmap : g_mem_attr) {
        memtrack_free(bitmap);
        bitmap = nullptr;
    }
    memtrack_free(g_mem_guard);
    g_mem_guard = nullptr;
    CsScope locked(mem_lock());
    for (MemContainer& c : g_mem.Containers) {
        mem_free_container_list(&c);
        c.Free = 1;
    }
}

void mem_heap_init(u32 image_end)
{
    u32 start = image_end & ~15u;
    // Keeps the size passed to z_init above zero; the unsigned subtraction would wrap for a larger
    // start.
    if (start >= MEM_MAIN_SIZE - 16)
        FATAL("no room for the guest heap above the image end %08x\n", image_end);
    // An image end of 0x01234567 gives start 0x01234560, so the heap begins at 0x01234570 and its
    // 0x0EDCBA90 bytes end exactly at 0x10000000.
    z_init(g_mem_base + start + 16, MEM_MAIN_SIZE - 16 - start, 256);
    g_mem.HeapExists = 1;
}

void mem_wrong_address(u32 cia, u32 address)
{
    FATAL("[%08x]: wrong mem addr %08x\n", cia, address);
}

// Every bitmap operation keeps to the words of main memory.
static void mem_attr_update(u32 address, u32 size, i32 flags, bool set)
{
    if (address >= MEM_MAIN_SIZE || size == 0)
        return;
    // The sum is taken in 64 bits, so a range that runs past 4 GiB is clipped to main memory
    // instead of wrapping. Address 0x1003 with size 2 ends at 0x1005 and touches words 0x400 and
    // 0x401.
    u64 end = (u64)address + size;
    if (end > MEM_MAIN_SIZE)
        end = MEM_MAIN_SIZE;
    u32 first = address >> 2, last = (u32)((end - 1) >> 2);
    for (int which = 0; which < 3; which++) {
        if (!(flags & (1 << which)))
            continue;
        u8* bitmap = g_mem_attr[which];
        for (u32 word = first; word <= last; word++) {
            // Eight words share a byte, so the update has to be one atomic step; a separate read
            // and write could lose a neighbour's bit changed by another thread.
            u8 bit = (u8)(1u << (word & 7));
            if (set)
                __atomic_fetch_or(&bitmap[word >> 3], bit, __ATOMIC_RELAXED);
            else
                __atomic_fetch_and(&bitmap[word >> 3], (u8)~bit, __ATOMIC_RELAXED);
        }
    }
}

void mem_set_attr(u32 address, u32 size, i32 flags)
{
    if (address == 0)
        return;
    mem_attr_update(address, size, flags, true);
}

void mem_set_guard(u32 address, u32 size, bool guarded)
{
    // The start rounds up and the end rounds down, so a partly covered page stays unmarked: 0x1800
    // with size 0x2000 gives first 2 and end 3, which marks page 2 alone.
    u32 first = (address + MEM_GUARD_PAGE - 1) / MEM_GUARD_PAGE;
    u64 end = ((u64)address + size) / MEM_GUARD_PAGE;
    for (u64 page = first; page < end && page < MEM_MAIN_SIZE / MEM_GUARD_PAGE; page++) {
        u8 bit = (u8)(1u << (page & 7));
        if (guarded)
            __atomic_fetch_or(&g_mem_guard[page >> 3], bit, __ATOMIC_RELAXED);
        else
            __atomic_fetch_and(&g_mem_guard[page >> 3], (u8)~bit, __ATOMIC_RELAXED);
        // A guard page can be neither read nor written, so that the
        // interpreter's one attribute test per access also finds the guards.
        mem_attr_update((u32)page * MEM_GUARD_PAGE, MEM_GUARD_PAGE, MEM_ATTR_READ | MEM_ATTR_WRITE, !guarded);
    }
}

// Unlike mem_set_attr, this accepts address 0. An address that is not a multiple of 4 touches two
// words: 0x1002 covers words 0x400 and 0x401.
void mem_set_attr_word(u32 address, i32 flags)
{
    mem_attr_update(address, 4, flags, true);
}

void mem_clear_attr_word(u32 address, i32 flags)
{
    mem_attr_update(address, 4, flags, false);
}

// Whether every word from first to last (word indices) has its bit in the bitmap;
// whole bytes of eight words are tested at once.
static bool mem_attr_all(const u8* bitmap, u32 first, u32 last)
{
    u32 word = first;
    while (word <= last) {
        // Words 6 to 17 are tested as 6 and 7 singly, 8 to 15 as one byte, then 16 and 17 singly.
        // The subtraction cannot wrap, since word <= last holds here.
        if ((word & 7) == 0 && last - word >= 7) {
            if (__atomic_load_n(&bitmap[word >> 3], __ATOMIC_RELAXED) != 0xFF)
                return false;
            word += 8;
            continue;
        }
        if (!((__atomic_load_n(&bitmap[word >> 3], __ATOMIC_RELAXED) >> (word & 7)) & 1))
            return false;
        word++;
    }
    return true;
}

u8* mem_guest_range(u32 address, u32 size, i32 flags)
{
    if (address == 0 || !g_mem_base)
        return nullptr;
    // In 64 bits, a range that passes the top of the address space gets region 16 and fails the
    // comparison below, where a 32-bit sum would wrap to a low address.
    u64 last = (u64)address + (size ? size - 1 : 0);
    u32 region = address >> 28;
    if (last >> 28 != region)
        return nullptr;
    switch (region) {
    case 2:
        // The stack alias names main memory: the same attributes hold there (a
        // read into it must not write the code), and guard pages end every stack.
        address -= 0x20000000;
        last -= 0x20000000;
        // The steps start at address itself, not at a page boundary, so they can jump over the
        // final page. For 0x1F00 to 0x20FF only 0x1F00 is tested here, and the separate test of
        // last catches page 2.
        for (u64 page = address; page <= last; page += MEM_GUARD_PAGE)
            if (mem_guarded((u32)page))
                return nullptr;
        if (mem_guarded((u32)last))
            return nullptr;
        [[fallthrough]];
    case 0:
        // A request for execute access alone is refused.
        if (!(flags & (MEM_ATTR_READ | MEM_ATTR_WRITE)))
            return nullptr;
        for (int which = 0; which < 3; which++)
            if ((flags & (1 << which)) && !mem_attr_all(g_mem_attr[which], address >> 2, (u32)(last >> 2)))
                return nullptr;
        return g_mem_base + address;
    // RSX local memory follows main memory in the block, so 0x40000000 lands at base + 0x10000000.
    // The flags are not looked at here.
    case 4:
        return g_mem_base + (address - 0x30000000);
    default:
        return nullptr;
    }
}

const char* mem_guest_string(u32 address, u32 max_len, u32* len)
{
    const char* text = (const char*)mem_guest_range(address, 1, MEM_ATTR_READ);
    if (!text)
        return nullptr;
    // Reach at most to the end of the region and to max_len + 1 bytes; in main
    // memory the readable words are checked as the string goes on.
    u64 region_end = ((u64)(address >> 28) + 1) << 28;
    u64 limit = region_end - address;
    // Widened to 64 bits so that a max_len of 0xFFFFFFFF does not wrap to 0. With max_len 31, up
    // to 32 bytes are read and a NUL at index 31 still counts.
    if (limit > (u64)max_len + 1)
        limit = (u64)max_len + 1;
    for (u32 i = 0; i < limit; i++) {
        u32 at = address + i;
        // Main memory and its stack alias: readable words, and no guard page.
        u32 main = at & (MEM_MAIN_SIZE - 1);
        // Runs before the byte is read, and once per word; the first word was covered by
        // mem_guest_range above.
        if (i && (at & 3) == 0 && (at >> 28) != 4 && !mem_attr_bit(0, main >> 2))
            return nullptr;
        if (i && (at & (MEM_GUARD_PAGE - 1)) == 0 && (at >> 28) == 2 && mem_guarded(main))
            return nullptr;
        if (text[i] == 0) {
            if (len)
                *len = i;
            return text;
        }
    }
    return nullptr;
}

// Tests bounds alone, so unlike mem_guest_range it accepts address 0 and words without attributes.
u8* mem_main_range(u32 address, u32 size)
{
    if (!g_mem_base || (u64)address + size > MEM_MAIN_SIZE)
        return nullptr;
    return g_mem_base + address;
}

// Asks the heap for 16 bytes more and returns an address 16 above the block when the block starts
// at a multiple of 16 from the base. mem_free subtracts the same 16 to find the block again, so
// the two must change together.
u32 mem_alloc(u32 size)
{
    if (size > 0xFFFFFFFFu - 16)
        FATAL("no memory\n");
    u8* p = (u8*)z_malloc(size + 16);
    if (!p)
        FATAL("no memory\n");
    u32 offset = (u32)(p - g_mem_base);
    return (offset & ~15u) + 16;
}

u32 mem_alloc_aligned(u32 size, u32 align)
{
    u8* p = (u8*)z_take_top(size, align, g_mem_base);
    if (p)
        return (u32)(p - g_mem_base);
    // The untouched part is used up: a plain block with room to align inside it.
    if (size > 0xFFFFFFFFu - align)
        FATAL("no memory\n");
    // The block is already a multiple of 16, so rounding up moves it by at most align - 16 bytes.
    // With align 0x100, a block at 0x1010 moves by 0xF0 to 0x1100, and mem_free could no longer
    // find its start from there.
    u32 block = mem_alloc(size + align - 16);
    return (block + align - 1) & ~(align - 1);
}

void mem_free(u32 address)
{
    // An address below 16 would give a pointer in front of the base.
    u8* p = address >= 16 && address < MEM_MAIN_SIZE && g_mem_base ? g_mem_base + address - 16 : nullptr;
    if (!p || !z_is_live(p))
        FATAL("mem_free(): %08x is not a live guest heap block\n", address);
    z_free(p);
}

// The caller must hold mem_lock.
static u32 mem_containers_size()
{
    u32 sum = 0;
    for (const MemContainer& c : g_mem.Containers)
        if (!c.Free)
            sum += c.Size;
    return sum;
}

u32 mem_container_total()
{
    CsScope locked(mem_lock());
    return mem_containers_size();
}

u32 mem_get_total()
{
    CsScope locked(mem_lock());
    // Containers are not checked against the heap when created, so their sum can exceed it; the
    // signed 64-bit difference then goes negative and is reported as 0.
    i64 total = (i64)z_get_total() - mem_containers_size();
    return total > 0 ? (u32)total : 0;
}

u32 mem_get_available()
{
    CsScope locked(mem_lock());
    i64 available = (i64)z_get_total() - z_get_used() - mem_containers_size();
    return available > 0 ? (u32)available : 0;
}

u32 mem_container_create(u32* id, u32 size)
{
    if (!id)
        return LV2_EFAULT;
    // Rounds down to whole MiB: 0x2FFFFF becomes 0x200000, and a request below 1 MiB becomes 0 and
    // is refused.
    size &= ~0xFFFFFu;
    if (size == 0)
        return LV2_ENOMEM;
    CsScope locked(mem_lock());
    for (u32 i = 0; i < MEM_CONTAINER_MAX; i++) {
        MemContainer& c = g_mem.Containers[i];
        if (!c.Free)
            continue;
        // Takes no heap memory, just a slot whose index is the id. The block list is already
        // empty, because mem_init and each release leave it so.
        c.Free = 0;
        c.Size = size;
        c.Available = size;
        *id = i;
        return LV2_OK;
    }
    return LV2_ENOMEM;
}

// The caller must hold mem_lock for as long as it uses the result.
static MemContainer* mem_live_container(u32 id)
{
    if (id >= MEM_CONTAINER_MAX || g_mem.Containers[id].Free)
        return nullptr;
    return &g_mem.Containers[id];
}

static u32 mem_container_release(u32 id, bool keep)
{
    CsScope locked(mem_lock());
    MemContainer* c = mem_live_container(id);
    if (!c)
        return LV2_ESRCH;
    // Blocks of a container must not be passed to mem_free singly: the list would still name them
    // and they would be freed a second time here.
    for (u32 i = 0; i < c->Count; i++)
        mem_free(c->Blocks[i]);
    mem_free_container_list(c);
    if (keep)
        c->Available = c->Size;
    else
        c->Free = 1;
    return LV2_OK;
}

u32 mem_container_destroy(u32 id)
{
    return mem_container_release(id, false);
}

u32 mem_container_reset(u32 id)
{
    return mem_container_release(id, true);
}

u32 mem_container_alloc(u32 size, u32 id, u32* address)
{
    CsScope locked(mem_lock());
    MemContainer* c = mem_live_container(id);
    if (!c)
        return LV2_ESRCH;
    if (c->Available < size)
        return LV2_ENOMEM;
    // Needs no undoing, as mem_alloc ends the program when the heap is exhausted. The bytes
    // mem_alloc adds for itself are not charged to the container.
    c->Available -= size;
    u32 block = mem_alloc(size);
    if (address)
        *address = block;
    memtrack_append(c->Blocks, c->Count, c->Capacity, block, __FILE__, __LINE__);
    return LV2_OK;
}

u32 mem_container_get_info(u32 id, u32* size, u32* available)
{
    CsScope locked(mem_lock());
    MemContainer* c = mem_live_container(id);
    if (!c)
        return LV2_ESRCH;
    if (size)
        *size = c->Size;
    if (available)
        *available = c->Available;
    return LV2_OK;
}

void mem_dump(const char* file, u32 address, u32 size)
{
    if (size == 0)
        size = MEM_MAIN_SIZE;
    if (!g_mem_base || address >= MEM_MAIN_SIZE)
        return;
    // Also shortens the default size: address 0x0FFFF000 with size 0 writes the last 0x1000 bytes.
    if (size > MEM_MAIN_SIZE - address)
        size = MEM_MAIN_SIZE - address;
    IoStream out;
    if (!io_create(&out, file))
        return;
    io_write(g_mem_base + address, size, out);
    io_close(&out);
}

void mem_map_register(u32 address, const MemDevice* device)
{
    u32 region = address >> 28;
    if (region == 0x0 || region == 0x2 || region == 0x4)
        FATAL("mem_map_register: region %08x has guest memory\n", region << 28);
    if (g_mem_map[region])
        FATAL("mem_map_register: region %08x has a device already\n", region << 28);
    // The table keeps the pointer, so the device must outlive the accesses routed to it.
    g_mem_map[region] = device;
}

// Has to run before mem_watch_pages sets a bit, because mem_notify_write calls the watcher without
// a null test.
void mem_watch_register(MemWriteWatcher watcher)
{
    if (g_mem_write_watcher)
        FATAL("mem_watch_register: there is a write-watcher already\n");
    g_mem_write_watcher = watcher;
}

void mem_watch_pages(u32 address, u64 size)
{
    // An address below the base wraps to a huge offset, so one comparison rejects both sides of
    // the region. Address 0x40001FFF with size 2 gives pages 1 and 2.
    u64 offset = (u64)address - MEM_WATCH_BASE;
    if (size == 0 || offset >= MEM_WATCH_SIZE)
        return;
    u64 last = (offset + size - 1) >> MEM_WATCH_PAGE_SHIFT;
    for (u64 page = offset >> MEM_WATCH_PAGE_SHIFT; page <= last && page < MEM_WATCH_PAGES; page++)
        __atomic_fetch_or(&g_mem_watch[page / 32], 1u << (page % 32), __ATOMIC_RELAXED);
}

// Clears word by word, so a page watched by another thread meanwhile may or may not stay watched.
void mem_watch_clear()
{
    for (u32& word : g_mem_watch)
        __atomic_store_n(&word, 0, __ATOMIC_RELAXED);
}
