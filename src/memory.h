// Guest memory: the one host block behind the guest's 32-bit address space, the
// read/write/execute attribute bitmaps of main memory, the access check, the
// guest heap, the memory containers and the raw dump.
//
// Guest address map (top four bits of the 32-bit address):
//   0x0  main memory (0x00000000-0x0FFFFFFF): host base + address, attributes per word
//   0x2  alias of main memory used by thread stacks: base + address - 0x20000000, no attributes
//   0x4  RSX local memory: base + address - 0x30000000, no attributes
//   0x6  RSX control registers, 0xE raw-SPU windows: not in the block, devices in the address map
// Nothing else has a host address. The host block ends with MEM_TAIL_PAD spare bytes, so an
// unchecked access of up to 16 bytes that starts inside the 0x2 or 0x4 region stays
// inside the allocation.
//
// Every pointer or string that a system call or a module function receives from the
// guest becomes a host pointer only through mem_guest_range or mem_guest_string.
//
// Who registers what, as the program starts (so that every program built on the
// library, tests and benches included, routes guest accesses alike): the RSX
// (gcm/rsx.cpp) its control registers as the device of region 0x6, the SPUs
// (spu/spu.cpp) their raw-SPU windows as the device of region 0xE, and the texture
// cache (gcm/texture_cache.cpp) the write-watcher that hears of writes into the
// RSX local memory pages it watches. Memory itself names no device.
#pragma once
#include "types.h"

enum : u32
{
    MEM_MAIN_SIZE = 0x10000000,  // guest main memory
    MEM_BLOCK_SIZE = 0x20000000, // main memory and RSX local memory
    MEM_TAIL_PAD = 0x1000,
    MEM_ATTR_BITMAP_SIZE = MEM_MAIN_SIZE / 32, // one bit per 4-byte word
    MEM_CONTAINER_MAX = 10,
    MEM_GUARD_PAGE = 0x1000,
    MEM_GUARD_BITMAP_SIZE = MEM_MAIN_SIZE / MEM_GUARD_PAGE / 8,
};

// Attribute flags of a main-memory word, and the access kinds of mem_check.
enum : i32
{
    MEM_ATTR_READ = 1,
    MEM_ATTR_WRITE = 2,
    MEM_ATTR_EXEC = 4,
};

// The host address of guest address 0; null before mem_init and after mem_shutdown.
extern u8* g_mem_base;
// The read, write and execute bitmaps; bit (a >> 2) & 7 of byte a >> 5 is the word at a.
extern u8* g_mem_attr[3];
// Guard pages below thread stacks: bit (a >> 12) & 7 of byte a >> 15 is the page at a.
extern u8* g_mem_guard;

void mem_init();
void mem_shutdown();
inline u8* mem_get_base() { return g_mem_base; }

// Puts the guest heap above the loaded image: from (image_end & ~15) + 16 up to the
// end of main memory.
void mem_heap_init(u32 image_end);

// Sets the flagged bits of every word that [address, address + size) touches, as far as
// the range lies in main memory. Address 0 or size 0 does nothing. Bits are never
// cleared while the program runs (mem_clear_attr_word is for tools).
void mem_set_attr(u32 address, u32 size, i32 flags);
void mem_set_attr_word(u32 address, i32 flags);
void mem_clear_attr_word(u32 address, i32 flags);

// Marks or unmarks the whole guard pages of [address, address + size) in main memory.
// Accesses that touch a marked page are refused: a marked page loses its read and
// write attributes, and gets them back when unmarked.
void mem_set_guard(u32 address, u32 size, bool guarded);
inline bool mem_guarded(u32 main_address)
{
    return (__atomic_load_n(&g_mem_guard[main_address >> 15], __ATOMIC_RELAXED) >> ((main_address >> 12) & 7)) & 1;
}

// Ends the program with "[cia]: wrong mem addr address".
[[noreturn]] void mem_wrong_address(u32 cia, u32 address);

inline bool mem_attr_bit(i32 which, u32 word)
{
    return (__atomic_load_n(&g_mem_attr[which][word >> 3], __ATOMIC_RELAXED) >> (word & 7)) & 1;
}

// The access check of a load (flags 1) or store (flags 2) of size bytes (1 to 16) at
// address by the instruction at cia. RSX local memory is always accessible; an
// access that reaches outside main memory and RSX local memory is fatal; otherwise
// the result is true when every word the access touches has every flagged bit.
inline bool mem_check(u32 cia, u32 address, i32 flags, u32 size)
{
    u32 last = address + (size ? size - 1 : 0);
    if ((address >> 28) == 4) {
        if ((last >> 28) != 4)
            mem_wrong_address(cia, last);
        return true;
    }
    if (address >= MEM_MAIN_SIZE)
        mem_wrong_address(cia, address);
    if (last >= MEM_MAIN_SIZE)
        mem_wrong_address(cia, last);
    for (u32 word = address >> 2; word <= last >> 2; word++) {
        if ((flags & MEM_ATTR_READ) && !mem_attr_bit(0, word))
            return false;
        if ((flags & MEM_ATTR_WRITE) && !mem_attr_bit(1, word))
            return false;
        if ((flags & MEM_ATTR_EXEC) && !mem_attr_bit(2, word))
            return false;
    }
    return true;
}

// The address map: the device that serves a 256 MiB region without host memory.
// Its members take the accessing instruction's address (for messages), the guest
// address and plain host-order numbers. A null member is an access the device does
// not take; like an access to a region without a device, it goes on to mem_check,
// which ends the program.
struct MemDevice
{
    u32 (*Read32)(u32 cia, u32 address);
    void (*Write32)(u32 cia, u32 address, u32 value);
    u64 (*Read64)(u32 cia, u32 address);
    void (*Write64)(u32 cia, u32 address, u64 value);
    // A vector store at a 16-byte-aligned address: high is the doubleword at address.
    void (*Write128)(u32 cia, u32 address, u64 high, u64 low);
};

extern const MemDevice* g_mem_map[16];

// Makes device the server of the region that holds address; fatal for a region with
// host memory or one that has a device already.
void mem_map_register(u32 address, const MemDevice* device);
inline const MemDevice* mem_map_device(u32 address) { return g_mem_map[address >> 28]; }

// The write-watch of RSX local memory: one bit per 4 KiB page, set while the
// watcher wants to hear of writes there. Every write into guest memory other than
// a plain main-memory store calls mem_notify_write: PPU and vector stores, the
// recompiled code's, SPU DMA, 2D transfers and render targets.
enum : u32
{
    MEM_WATCH_BASE = 0x40000000,
    MEM_WATCH_SIZE = 0x10000000,
    MEM_WATCH_PAGE_SHIFT = 12,
    MEM_WATCH_PAGES = MEM_WATCH_SIZE >> MEM_WATCH_PAGE_SHIFT,
};

// Hears of a write of size bytes at address that touches a watched page.
typedef void (*MemWriteWatcher)(u32 address, u64 size);

extern u32 g_mem_watch[MEM_WATCH_PAGES / 32];
extern MemWriteWatcher g_mem_write_watcher;

void mem_watch_register(MemWriteWatcher watcher);
// Watches every page that [address, address + size) touches in RSX local memory.
void mem_watch_pages(u32 address, u64 size);
// Watches nothing.
void mem_watch_clear();

inline bool mem_watched(u64 page)
{
    return (__atomic_load_n(&g_mem_watch[page / 32], __ATOMIC_RELAXED) >> (page % 32)) & 1;
}

// Guest memory at [address, address + size) has changed. Costs a page test or two
// when nothing is watched there.
inline void mem_notify_write(u32 address, u64 size)
{
    u64 offset = (u64)address - MEM_WATCH_BASE;
    if (size == 0 || offset >= MEM_WATCH_SIZE)
        return;
    u64 end = offset + size - 1 < MEM_WATCH_SIZE ? offset + size - 1 : MEM_WATCH_SIZE - 1;
    u64 first = offset >> MEM_WATCH_PAGE_SHIFT, last = end >> MEM_WATCH_PAGE_SHIFT;
    bool hit = mem_watched(first) || mem_watched(last);
    for (u64 page = first + 1; !hit && page < last; page++)
        hit = mem_watched(page);
    if (hit)
        g_mem_write_watcher(address, size);
}

// The checked translation for system calls and module functions: the host address of
// [address, address + size) when the whole range lies in one region with a host
// address and, in main memory and its stack alias, every word of it has all the
// flagged attributes (and, in the alias, no word lies in a guard page)
// (flags must name at least one of read and write). Null otherwise, and for
// address 0: the caller answers LV2_EFAULT (or treats 0 as "absent" where the guest
// may pass no pointer). A size of 0 checks the address alone.
u8* mem_guest_range(u32 address, u32 size, i32 flags);
// A NUL-terminated guest string of at most max_len characters (the NUL not counted)
// in readable memory: its host address and, with len, its length. Null when the
// address is 0, a byte is not readable, or no NUL comes within max_len + 1 bytes.
const char* mem_guest_string(u32 address, u32 max_len, u32* len = nullptr);
// Main memory for the loader and the linker, which write before attributes exist:
// the host address of [address, address + size) when it lies inside main memory.
u8* mem_main_range(u32 address, u32 size);

// A 16-byte-aligned guest block of size bytes from the guest heap; fatal "no memory\n"
// when the heap cannot serve it. mem_free takes only live addresses from mem_alloc.
u32 mem_alloc(u32 size);
// A guest block of size bytes at a multiple of align (a power of two from 16 up),
// taken from the top of the heap at no cost beyond its size while the heap's
// untouched part holds it; fatal "no memory\n" when the heap cannot serve it. It is
// never freed.
u32 mem_alloc_aligned(u32 size, u32 align);
void mem_free(u32 address);
// Heap total, and heap total minus heap used, each less the live containers' sizes;
// mem_get_available reports 0 rather than a negative figure.
u32 mem_get_total();
u32 mem_get_available();

struct MemContainer
{
    u32 Size;
    u32 Available;
    u8 Free;
    u32 Count;
    u32 Capacity;
    u32* Blocks; // guest addresses of the blocks allocated from the container
};

// Memory containers (ids 0 to 9): accounting reservations of the guest heap. Each
// returns 0 or an LV2 error code.
u32 mem_container_create(u32* id, u32 size);
u32 mem_container_destroy(u32 id);
u32 mem_container_reset(u32 id);
u32 mem_container_alloc(u32 size, u32 id, u32* address);
u32 mem_container_get_info(u32 id, u32* size, u32* available);
u32 mem_container_total();

// Writes main memory [address, address + size) to a new host file, as far as the
// range lies in main memory; size 0 means all of main memory.
void mem_dump(const char* file, u32 address, u32 size);
