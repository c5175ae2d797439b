#include "elf_fixture.h"
#include <cstring>
#include <fstream>
#include <stdexcept>

void TestElf::Put16(u64 at, u16 v)
{
    Bytes.at(at) = (u8)(v >> 8);
    Bytes.at(at + 1) = (u8)v;
}

void TestElf::Put32(u64 at, u32 v)
{
    Put16(at, (u16)(v >> 16));
    Put16(at + 2, (u16)v);
}

void TestElf::Put64(u64 at, u64 v)
{
    Put32(at, (u32)(v >> 32));
    Put32(at + 4, (u32)v);
}

u16 TestElf::Get16(u64 at) const
{
    return (u16)(Bytes.at(at) << 8 | Bytes.at(at + 1));
}

u32 TestElf::Get32(u64 at) const
{
    return (u32)Get16(at) << 16 | Get16(at + 2);
}

u64 TestElf::Get64(u64 at) const
{
    return (u64)Get32(at) << 32 | Get32(at + 4);
}

u64 TestElf::FileOffset(u32 address) const
{
    if (address >= FIX_CODE_VADDR && address < FIX_CODE_VADDR + FIX_CODE_SIZE)
        return FIX_CODE_OFFSET + (address - FIX_CODE_VADDR);
    if (address >= FIX_DATA_VADDR && address < FIX_DATA_VADDR + FIX_DATA_FILESZ)
        return FIX_DATA_OFFSET + (address - FIX_DATA_VADDR);
    throw std::out_of_range("address outside the fixture's file bytes");
}

void TestElf::Write(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)Bytes.data(), (std::streamsize)Bytes.size());
}

static void put_phdr(TestElf& e, u32 i, u32 type, u32 flags, u64 offset, u64 vaddr, u64 filesz, u64 memsz)
{
    e.Put32(TestElf::Phdr(i, P_TYPE), type);
    e.Put32(TestElf::Phdr(i, P_FLAGS), flags);
    e.Put64(TestElf::Phdr(i, P_OFFSET), offset);
    e.Put64(TestElf::Phdr(i, P_VADDR), vaddr);
    e.Put64(TestElf::Phdr(i, P_PADDR), vaddr);
    e.Put64(TestElf::Phdr(i, P_FILESZ), filesz);
    e.Put64(TestElf::Phdr(i, P_MEMSZ), memsz);
    e.Put64(TestElf::Phdr(i, 48), 0x10000);
}

static void put_shdr(TestElf& e, u32 i, u32 name, u32 type, u64 addr, u64 offset, u64 size)
{
    e.Put32(TestElf::Shdr(i, SH_NAME), name);
    e.Put32(TestElf::Shdr(i, SH_TYPE), type);
    e.Put64(TestElf::Shdr(i, 8), type == 3 ? 0 : 6);
    e.Put64(TestElf::Shdr(i, SH_ADDR), addr);
    e.Put64(TestElf::Shdr(i, SH_OFFSET), offset);
    e.Put64(TestElf::Shdr(i, SH_SIZE), size);
    e.Put32(TestElf::Shdr(i, 40), 0);
    e.Put32(TestElf::Shdr(i, 44), 0);
    e.Put64(TestElf::Shdr(i, 48), 8);
    e.Put64(TestElf::Shdr(i, 56), 0);
}

std::vector<TestImport> test_default_imports()
{
    return {
        {"sysPrxForUser", {0x1573dc3f, 0x1bc200f4, 0xe6f2c1e7}},
        {"sys_fs", {0x718bf5f8, 0x4d5ff8e2}},
    };
}

TestElf test_make_ppu_elf(const std::vector<TestImport>& imports, bool with_tls)
{
    TestElf e;
    e.Bytes.assign(FIX_SHOFF + 64 * FIX_SHNUM, 0);
    const u8 ident[16] = {0x7F, 'E', 'L', 'F', 2, 2, 1, 0x66, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(e.Bytes.data(), ident, 16);
    u32 phnum = with_tls ? 5 : 4;
    e.Put16(E_TYPE, 2);
    e.Put16(E_MACHINE, 21);
    e.Put32(E_VERSION, 1);
    e.Put64(E_ENTRY, FIX_ENTRY);
    e.Put64(E_PHOFF, FIX_PHOFF);
    e.Put64(E_SHOFF, FIX_SHOFF);
    e.Put32(48, 0x01000000);
    e.Put16(52, 64);
    e.Put16(E_PHENTSIZE, 56);
    e.Put16(E_PHNUM, phnum);
    e.Put16(E_SHENTSIZE, 64);
    e.Put16(E_SHNUM, FIX_SHNUM);
    e.Put16(E_SHSTRNDX, 4);

    put_phdr(e, 0, 1, 5, FIX_CODE_OFFSET, FIX_CODE_VADDR, FIX_CODE_SIZE, FIX_CODE_SIZE);
    put_phdr(e, 1, 1, 6, FIX_DATA_OFFSET, FIX_DATA_VADDR, FIX_DATA_FILESZ, FIX_DATA_MEMSZ);
    put_phdr(e, 2, 0x60000001, 4, e.FileOffset(FIX_PARAM_VADDR), FIX_PARAM_VADDR, 32, 32);
    put_phdr(e, 3, 0x60000002, 4, e.FileOffset(FIX_PRX_VADDR), FIX_PRX_VADDR, 40, 40);
    if (with_tls)
        put_phdr(e, 4, 7, 4, FIX_TLS_OFFSET, FIX_TLS_VADDR, FIX_TLS_FILESZ, FIX_TLS_MEMSZ);

    // Code: a few nops, then blr.
    for (u32 i = 0; i < 0x40; i += 4)
        e.Put32(e.FileOffset(FIX_CODE_VADDR + i), 0x60000000);
    e.Put32(e.FileOffset(FIX_CODE_VADDR + 0x40), 0x4E800020);

    const u32 param[8] = {32, 0x13BCC5F6, 0x00009000, 0x00360001, 1001, 0x20000, 0x100000, 0};
    for (u32 i = 0; i < 8; i++)
        e.Put32(e.FileOffset(FIX_PARAM_VADDR + 4 * i), param[i]);

    u32 stub_btm = FIX_STUBS_VADDR + 44 * (u32)imports.size();
    const u32 prx[8] = {40, 0x1B434CEC, 0x00000101, 0x00360001, 0, 0, FIX_STUBS_VADDR, stub_btm};
    for (u32 i = 0; i < 8; i++)
        e.Put32(e.FileOffset(FIX_PRX_VADDR + 4 * i), prx[i]);
    e.Put16(e.FileOffset(FIX_PRX_VADDR + 32), 0x1234);
    e.Put16(e.FileOffset(FIX_PRX_VADDR + 34), 0x5678);
    e.Put32(e.FileOffset(FIX_PRX_VADDR + 36), 0x9ABCDEF0);

    u32 fnid_at = FIX_FNIDS_VADDR, name_at = FIX_NAMES_VADDR, slot_at = FIX_SLOTS_VADDR;
    for (size_t i = 0; i < imports.size(); i++) {
        const TestImport& imp = imports[i];
        u64 stub = e.FileOffset(FIX_STUBS_VADDR + 44 * (u32)i);
        e.Put32(stub, 0x2C000001);
        e.Put16(stub + 4, 9);
        e.Put16(stub + 6, (u16)imp.Fnids.size());
        e.Put32(stub + 8, 0x00090000);
        e.Put32(stub + 12, 0x00000001);
        e.Put32(stub + 16, name_at);
        e.Put32(stub + 20, fnid_at);
        e.Put32(stub + 24, slot_at);
        e.Put32(stub + 28, 0x11 * (u32)i);
        e.Put32(stub + 32, 0x22);
        e.Put32(stub + 36, 0x33);
        e.Put32(stub + 40, 0x44);
        memcpy(&e.Bytes.at(e.FileOffset(name_at)), imp.Module.c_str(), imp.Module.size() + 1);
        name_at += (u32)imp.Module.size() + 1;
        for (u32 fnid : imp.Fnids) {
            e.Put32(e.FileOffset(fnid_at), fnid);
            e.Put32(e.FileOffset(slot_at), 0xDEADBEEF);
            fnid_at += 4;
            slot_at += 4;
        }
    }

    // Descriptors: the entry first; TOCs point into the data segment.
    const u32 opd[6] = {FIX_CODE_VADDR, 0x28000, FIX_CODE_VADDR + 0x40, 0x28000, FIX_CODE_VADDR + 0x20, 0x28000};
    for (u32 i = 0; i < 6; i++)
        e.Put32(e.FileOffset(FIX_DATA_VADDR + 4 * i), opd[i]);
    for (u32 i = 0; i < FIX_TLS_FILESZ; i++)
        e.Put8(FIX_TLS_OFFSET + i, (u8)(0xA0 + i));

    const char names[] = "\0.text\0.opd\0.bss\0.shstrtab\0";
    memcpy(&e.Bytes[FIX_SHSTRTAB_OFFSET], names, sizeof(names));
    put_shdr(e, 1, 1, 1, FIX_CODE_VADDR, FIX_CODE_OFFSET, FIX_CODE_SIZE);
    put_shdr(e, 2, 7, 1, FIX_DATA_VADDR, FIX_DATA_OFFSET, FIX_OPD_SIZE);
    put_shdr(e, 3, 12, 8, FIX_DATA_VADDR + FIX_DATA_FILESZ, FIX_DATA_OFFSET + FIX_DATA_FILESZ,
             FIX_DATA_MEMSZ - FIX_DATA_FILESZ);
    put_shdr(e, 4, 17, 3, 0, FIX_SHSTRTAB_OFFSET, sizeof(names));
    return e;
}

TestElf test_make_spu_elf()
{
    TestElf e;
    e.Bytes.assign(0x1200, 0);
    const u8 ident[16] = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(e.Bytes.data(), ident, 16);
    e.Put16(16, 2);
    e.Put16(18, 23);
    e.Put32(20, 1);
    e.Put32(24, 0x10);   // e_entry
    e.Put32(28, 52);     // e_phoff
    e.Put32(32, 0);      // e_shoff
    e.Put32(36, 0);
    e.Put16(40, 52);
    e.Put16(42, 32);
    e.Put16(44, 2);      // e_phnum
    e.Put16(46, 40);
    e.Put16(48, 0);
    e.Put16(50, 0);
    const u32 ph[2][8] = {
        {1, 0x100, 0, 0, 0x100, 0x200, 7, 0x80},
        {1, 0x1000, 0x1000, 0x1000, 0x80, 0x80, 6, 0x80},
    };
    for (u32 i = 0; i < 2; i++)
        for (u32 k = 0; k < 8; k++)
            e.Put32(52 + 32 * i + 4 * k, ph[i][k]);
    for (u32 i = 0; i < 0x100; i++)
        e.Put8(0x100 + i, (u8)i);
    for (u32 i = 0; i < 0x80; i++)
        e.Put8(0x1000 + i, (u8)(0xFF - i));
    return e;
}
