// Small PS3-format executables and SPU images built in memory for the loader and
// linker tests, with the layout spelled out so that tests can damage single fields.
#pragma once
#include <string>
#include <vector>
#include "types.h"

struct TestImport
{
    std::string Module;
    std::vector<u32> Fnids;
};

// Layout of the PPU fixture. Program headers: 0 code (PT_LOAD), 1 data (PT_LOAD),
// 2 process parameters, 3 PRX information, 4 TLS when asked for. Sections:
// 0 null, 1 .text, 2 .opd (holds the entry descriptor), 3 .bss, 4 .shstrtab.
enum : u32
{
    FIX_PHOFF = 64,
    FIX_CODE_OFFSET = 0x1000,
    FIX_CODE_VADDR = 0x10000,
    FIX_CODE_SIZE = 0x1000,
    FIX_PARAM_VADDR = FIX_CODE_VADDR + 0x100,
    FIX_PRX_VADDR = FIX_CODE_VADDR + 0x140,
    FIX_STUBS_VADDR = FIX_CODE_VADDR + 0x180,
    FIX_FNIDS_VADDR = FIX_CODE_VADDR + 0x600,
    FIX_NAMES_VADDR = FIX_CODE_VADDR + 0xA00,
    FIX_DATA_OFFSET = 0x2000,
    FIX_DATA_VADDR = 0x20000,
    FIX_DATA_FILESZ = 0x400,
    FIX_DATA_MEMSZ = 0x800,
    FIX_OPD_SIZE = 24,
    FIX_SLOTS_VADDR = FIX_DATA_VADDR + 0x40,
    FIX_TLS_VADDR = FIX_DATA_VADDR + 0x600,
    FIX_TLS_OFFSET = FIX_DATA_OFFSET + 0x380,
    FIX_TLS_FILESZ = 0x20,
    FIX_TLS_MEMSZ = 0x80,
    FIX_SHSTRTAB_OFFSET = 0x3000,
    FIX_SHOFF = 0x3100,
    FIX_SHNUM = 5,
    FIX_ENTRY = FIX_DATA_VADDR,
    FIX_IMAGE_END = FIX_DATA_VADDR + FIX_DATA_MEMSZ,
};

struct TestElf
{
    std::vector<u8> Bytes;

    void Put8(u64 at, u8 v) { Bytes.at(at) = v; }
    void Put16(u64 at, u16 v);
    void Put32(u64 at, u32 v);
    void Put64(u64 at, u64 v);
    u16 Get16(u64 at) const;
    u32 Get32(u64 at) const;
    u64 Get64(u64 at) const;
    // Bytes of guest address a of the code or data segment.
    u64 FileOffset(u32 address) const;

    // Field offsets in the ELF64 headers.
    static u64 Phdr(u32 i, u32 field) { return FIX_PHOFF + 56ull * i + field; }
    static u64 Shdr(u32 i, u32 field) { return FIX_SHOFF + 64ull * i + field; }
    void Write(const std::string& path) const;
};

// Program-header field offsets.
enum : u32 { P_TYPE = 0, P_FLAGS = 4, P_OFFSET = 8, P_VADDR = 16, P_PADDR = 24, P_FILESZ = 32, P_MEMSZ = 40 };
// Section-header field offsets.
enum : u32 { SH_NAME = 0, SH_TYPE = 4, SH_ADDR = 16, SH_OFFSET = 24, SH_SIZE = 32 };
// File-header field offsets.
enum : u32 { E_TYPE = 16, E_MACHINE = 18, E_VERSION = 20, E_ENTRY = 24, E_PHOFF = 32, E_SHOFF = 40,
             E_PHENTSIZE = 54, E_PHNUM = 56, E_SHENTSIZE = 58, E_SHNUM = 60, E_SHSTRNDX = 62 };

// The code words, descriptors and records are fixed; imports fill the stub table.
TestElf test_make_ppu_elf(const std::vector<TestImport>& imports, bool with_tls = false);
// Two stubs: sysPrxForUser with three functions and sys_fs with two.
std::vector<TestImport> test_default_imports();

// An SPU image with two PT_LOAD segments: 0x100 file bytes at 0 (memsz 0x200) and
// 0x80 at 0x1000 (memsz 0x80); entry 0x10.
TestElf test_make_spu_elf();
