// The inline path of a PPU load or store, shared by the interpreter and the
// recompiled library (include/recomp.h), so that compiled code accepts exactly
// the accesses the interpreter accepts without a call: main memory and its
// stack alias, within one word (or an aligned doubleword, whose two words
// share an attribute byte), when the attribute bits allow it. Guard pages have
// no attributes, so stacks that grow onto them leave this path too. Any other
// access goes the general way, which routes every region and ends the program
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

// Whether an access of a T at ea may take the inline path; if so, *offset is
// its place from the base. An address outside main memory and its alias has a
// bit above them set.
template <typename T>
inline bool ppu_mem_fast_offset(const u8* attr, u32 ea, u32* offset)
{
    if (ea & ~(PPU_MEM_REGION_SIZE - 1 + PPU_MEM_STACK_ALIAS_OFFSET))
        return false;
    const u32 main = ea & (PPU_MEM_REGION_SIZE - 1);
    const u32 need = sizeof(T) == 8 ? 3 : 1;
    if (sizeof(T) == 8 ? (main & 7) != 0 : (main & 3) + sizeof(T) > 4)
        return false;
    // Most accesses fall in a group of eight words that all allow them: one
    // compare, before the word's own bits.
    u32 group = __atomic_load_n(&attr[main >> 5], __ATOMIC_RELAXED);
    *offset = main;
    if (__builtin_expect(group == 0xFF, 1))
        return true;
    u32 bits = group >> ((main >> 2) & 7);
    return (bits & need) == need;
}
