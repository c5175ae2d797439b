// The inline path of a PPU load or store, shared by the interpreter and the
// recompiled library (include/recomp.h), so that compiled code accepts exactly
// the accesses the interpreter accepts without a call: main memory and its
// stack alias, within one word (or an aligned doubleword, whose two words
// share an attribute byte), when the attribute bits allow it. Guard pages have
// no attributes, so stacks that grow onto them leave this path too. Null sends
// the access the general way, which routes every region and ends the program
// with the interpreter's messages. Plain C++ over the memory layout, with no
// emulator dependencies.
#pragma once
#include "types.h"

// Where the emulator keeps guest memory: the host address of guest address 0
// and the read and write attribute bitmaps of main memory (bit (a >> 2) & 7 of
// byte a >> 5 is the word at a).
struct PpuMemMap
{
    u8* Base;
    const u8* Attr[2]; // read, write
};

enum : u32
{
    PPU_MEM_REGION_SIZE = 0x10000000,
    PPU_MEM_STACK_ALIAS_OFFSET = 0x20000000,
};

template <typename T>
inline u8* ppu_mem_fast_address(u8* base, const u8* attr, u32 ea)
{
    const u32 main = ea & ~(u32)PPU_MEM_STACK_ALIAS_OFFSET;
    if (main >= PPU_MEM_REGION_SIZE)
        return nullptr;
    const u32 need = sizeof(T) == 8 ? 3 : 1;
    if (sizeof(T) == 8 ? (main & 7) != 0 : (main & 3) + sizeof(T) > 4)
        return nullptr;
    u32 bits = __atomic_load_n(&attr[main >> 5], __ATOMIC_RELAXED) >> ((main >> 2) & 7);
    return (bits & need) == need ? base + main : nullptr;
}
