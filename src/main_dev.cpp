/*
 * Exercises single parts of the emulator: byte swapping, copying a slice of a file, dumping an
 * executable, the z_ heap and the disassembler. The functions do not call one another and share no
 * state of their own. main_disasm_selftest needs guest main memory to be set up beforehand, while
 * main_dump_elf sets it up and shuts it down itself.
 */
#include "main_dev.h"
#include <vector>
#include <cstdlib>
#include "elf.h"
#include "io.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_disasm.h"
#include "z_malloc2.h"

void main_swap_selftest(u32* a, u64* b, u16* c)
{
    *a = __builtin_bswap32(*a);
    *b = __builtin_bswap64(*b);
    *c = __builtin_bswap16(*c);
}

bool main_extract_file(const char* src_path, u32 offset, u32 size, const char* dst_path)
{
    IoStream src, dst;
    if (!io_open_read(&src, src_path, true))
        return false;
    std::vector<u8> bytes(size);
    u32 got = 0;
    io_seek(src, offset);
    io_read(bytes.data(), size, src, &got);
    io_close(&src);
    if (!io_create(&dst, dst_path))
        return false;
    io_write(bytes.data(), got, dst);
    io_close(&dst);
    // After a short read the bytes obtained are still written, but the result is false.
    return got == size;
}

void main_dump_elf(const char* path, const char* dir)
{
    Elf64* elf = TRACKED_NEW Elf64();
    mem_init();
    elf->Open(path);
    if (elf->IsValid())
        elf->Dump(dir);
    mem_shutdown();
    delete elf;
}

void main_heap_selftest()
{
    enum { BLOCK = 2000 };
    u8* block = (u8*)memtrack_malloc(BLOCK, __FILE__, __LINE__);
    // Moves to the next multiple of 8 above block, even if block is aligned already, leaving 1992
    // to 1999 bytes.
    u8* region = (u8*)(((uintptr_t)block + 8) & ~(uintptr_t)7);
    z_init(region, (u32)(block + BLOCK - region), 256);
    z_free(z_malloc(1000));
    // Ends the process at once with status 1, without running static destructors or exit handlers.
    std::_Exit(1);
}

void main_disasm_selftest(u32 address)
{
    enum { WORDS = 300 };
    ppu_decode_init();
    const u8* code = mem_main_range(address, WORDS * 4);
    if (!code)
        FATAL("main_disasm_selftest: %08x is not guest main memory\n", address);
    char text[PPU_DISASM_MAX];
    for (u32 i = 0; i < WORDS; i++) {
        const u8* p = code + i * 4;
        PpuInst inst;
        // Instructions are big-endian in guest memory: bytes 7C 08 02 A6 become 0x7C0802A6.
        ppu_decode(&inst, (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]);
        text[0] = 0;
        ppu_disasm(&inst, text, address + i * 4);
    }
}
