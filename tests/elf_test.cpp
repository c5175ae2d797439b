// The ELF readers: loading the fixture executables, refusing damaged files, the
// fatal conditions of loading, and the dump formats.
#include <cstring>
#include <random>
#include <string>
#include "elf.h"
#include "elf_fixture.h"
#include "main_dev.h"
#include "memory.h"
#include "test_util.h"

namespace {
class ElfLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mem_init();
        Dir = test_dir("elf");
    }
    void TearDown() override { mem_shutdown(); }

    // Writes the image and opens it in Elf.
    void Open(const TestElf& image, const char* name = "test.elf")
    {
        Path = Dir + "\\" + name;
        image.Write(Path);
        Elf.Open(Path.c_str());
    }

    std::string Dir;
    std::string Path;
    Elf64 Elf;
};

u32 be32_at(u32 address)
{
    const u8* p = mem_get_base() + address;
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}
}

TEST_F(ElfLoad, LoadsTheFixture)
{
    memset(mem_get_base() + FIX_DATA_VADDR, 0xCC, FIX_DATA_MEMSZ);
    Open(test_make_ppu_elf(test_default_imports()));
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    EXPECT_STREQ(Elf.GetError(), "");
    Elf.Load();
    EXPECT_EQ(Elf.GetImageStart(), (u32)FIX_CODE_VADDR);
    EXPECT_EQ(Elf.GetImageEnd(), (u32)FIX_IMAGE_END);
    EXPECT_EQ(Elf.GetEntry(), (u64)FIX_ENTRY);

    // The segments' bytes, with the data segment's tail cleared.
    EXPECT_EQ(be32_at(FIX_CODE_VADDR), 0x60000000u);
    EXPECT_EQ(be32_at(FIX_CODE_VADDR + 0x40), 0x4E800020u);
    EXPECT_EQ(be32_at(FIX_DATA_VADDR), (u32)FIX_CODE_VADDR);
    for (u32 a = FIX_DATA_VADDR + FIX_DATA_FILESZ; a < FIX_IMAGE_END; a += 4)
        ASSERT_EQ(be32_at(a), 0u) << std::hex << a;

    // Code read and execute, data read and write.
    EXPECT_TRUE(mem_check(0, FIX_CODE_VADDR, MEM_ATTR_READ | MEM_ATTR_EXEC, 4));
    EXPECT_TRUE(mem_check(0, FIX_CODE_VADDR + FIX_CODE_SIZE - 4, MEM_ATTR_READ | MEM_ATTR_EXEC, 4));
    EXPECT_FALSE(mem_check(0, FIX_CODE_VADDR, MEM_ATTR_WRITE, 4));
    EXPECT_FALSE(mem_check(0, FIX_CODE_VADDR + FIX_CODE_SIZE, MEM_ATTR_READ, 4));
    EXPECT_TRUE(mem_check(0, FIX_DATA_VADDR, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
    EXPECT_TRUE(mem_check(0, FIX_IMAGE_END - 4, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
    EXPECT_FALSE(mem_check(0, FIX_DATA_VADDR, MEM_ATTR_EXEC, 4));

    const sys_process_param_t* param = Elf.GetParam();
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->size, 32u);
    EXPECT_EQ(param->magic, (u32)SYS_PROCESS_PARAM_MAGIC);
    EXPECT_EQ(param->primary_prio, 1001u);
    EXPECT_EQ(param->primary_stacksize, 0x20000u);
    EXPECT_EQ(param->malloc_pagesize, 0x100000u);

    const sys_process_prx_info_t* prx = Elf.GetPrxInfo();
    ASSERT_NE(prx, nullptr);
    EXPECT_EQ(prx->size, 40u);
    EXPECT_EQ(prx->magic, (u32)SYS_PROCESS_PRX_INFO_MAGIC);
    EXPECT_EQ(prx->lib_stub_top, (u32)FIX_STUBS_VADDR);
    EXPECT_EQ(prx->lib_stub_btm, (u32)FIX_STUBS_VADDR + 88);
    EXPECT_EQ(prx->unknown_1, 0x1234);
    EXPECT_EQ(prx->unknown_2, 0x5678);
    EXPECT_EQ(prx->unknown_3, 0x9ABCDEF0u);
    EXPECT_EQ(Elf.GetTls(), nullptr);

    // The descriptor section holds the entry: three descriptors.
    EXPECT_EQ(Elf.GetOpdSectionAddr(), (u32)FIX_DATA_VADDR);
    EXPECT_EQ(Elf.GetOpdSectionSize(), (u32)FIX_OPD_SIZE);
    EXPECT_EQ(Elf.GetOpdMin(), (u32)FIX_CODE_VADDR);
    EXPECT_EQ(Elf.GetOpdMax(), (u32)FIX_CODE_VADDR + 0x40);
}

TEST_F(ElfLoad, KeepsTheTlsDescription)
{
    Open(test_make_ppu_elf(test_default_imports(), true));
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    Elf.Load();
    const ElfTlsInfo* tls = Elf.GetTls();
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->p_vaddr, (u64)FIX_TLS_VADDR);
    EXPECT_EQ(tls->p_filesz, (u64)FIX_TLS_FILESZ);
    EXPECT_EQ(tls->p_memsz, (u64)FIX_TLS_MEMSZ);
    EXPECT_EQ(mem_get_base()[FIX_TLS_VADDR], 0xA0);
    EXPECT_EQ(mem_get_base()[FIX_TLS_VADDR + FIX_TLS_FILESZ], 0);
}

TEST_F(ElfLoad, LoadsWithoutTheOptionalRecords)
{
    TestElf image = test_make_ppu_elf(test_default_imports(), true);
    // Both sizes 0: skipped even for the recorded types.
    for (u32 i = 2; i < 5; i++) {
        image.Put64(TestElf::Phdr(i, P_FILESZ), 0);
        image.Put64(TestElf::Phdr(i, P_MEMSZ), 0);
    }
    Open(image);
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    Elf.Load();
    EXPECT_EQ(Elf.GetTls(), nullptr);
    EXPECT_EQ(Elf.GetParam(), nullptr);
    EXPECT_EQ(Elf.GetPrxInfo(), nullptr);
}

TEST_F(ElfLoad, AttributesFollowTheHeaderPosition)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    // Headers 0 and 1 swap places: the data segment now gets code attributes.
    for (u32 f = 0; f < 56; f++) {
        u8 t = image.Bytes[TestElf::Phdr(0, f)];
        image.Bytes[TestElf::Phdr(0, f)] = image.Bytes[TestElf::Phdr(1, f)];
        image.Bytes[TestElf::Phdr(1, f)] = t;
    }
    // A third PT_LOAD gets no attributes.
    image.Put32(TestElf::Phdr(2, P_TYPE), 1);
    Open(image);
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    Elf.Load();
    EXPECT_TRUE(mem_check(0, FIX_DATA_VADDR, MEM_ATTR_READ | MEM_ATTR_EXEC, 4));
    EXPECT_FALSE(mem_check(0, FIX_DATA_VADDR, MEM_ATTR_WRITE, 4));
    EXPECT_TRUE(mem_check(0, FIX_CODE_VADDR, MEM_ATTR_READ | MEM_ATTR_WRITE, 4));
    EXPECT_EQ(Elf.GetParam(), nullptr);
    EXPECT_EQ(Elf.RoomAt(FIX_DATA_VADDR, MEM_ATTR_READ | MEM_ATTR_EXEC), (u32)FIX_DATA_MEMSZ);
    EXPECT_EQ(Elf.RoomAt(FIX_DATA_VADDR, MEM_ATTR_WRITE), 0u);
}

// The room at an address: up to the end of the loaded segment that gives the
// guest the access asked for, its cleared tail included; none between segments.
TEST_F(ElfLoad, RoomFollowsTheSegments)
{
    Open(test_make_ppu_elf(test_default_imports()));
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    Elf.Load();
    struct Case { u32 address; i32 access; u32 room; } cases[] = {
        {FIX_CODE_VADDR, MEM_ATTR_READ, FIX_CODE_SIZE},
        {FIX_CODE_VADDR + 0x10, MEM_ATTR_READ | MEM_ATTR_EXEC, FIX_CODE_SIZE - 0x10},
        {FIX_CODE_VADDR, MEM_ATTR_WRITE, 0},
        {FIX_CODE_VADDR + FIX_CODE_SIZE - 1, MEM_ATTR_READ, 1},
        {FIX_CODE_VADDR + FIX_CODE_SIZE, MEM_ATTR_READ, 0},
        {FIX_DATA_VADDR + FIX_DATA_FILESZ, MEM_ATTR_READ | MEM_ATTR_WRITE, FIX_DATA_MEMSZ - FIX_DATA_FILESZ},
        {FIX_DATA_VADDR, MEM_ATTR_EXEC, 0},
        {FIX_IMAGE_END, MEM_ATTR_READ, 0},
        {0, MEM_ATTR_READ, 0},
        {0xFFFFFFFF, MEM_ATTR_READ, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Elf.RoomAt(c.address, c.access), c.room) << std::hex << c.address << " " << c.access;
}

TEST_F(ElfLoad, EntryOutsideEverySection)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    image.Put64(E_ENTRY, 0x00F00000);
    Open(image);
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    Elf.Load();
    EXPECT_EQ(Elf.GetOpdSectionAddr(), 0u);
    EXPECT_EQ(Elf.GetOpdMin(), 0u);
    EXPECT_EQ(Elf.GetOpdMax(), 0u);
}

TEST_F(ElfLoad, AcceptedHeaderVariants)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    image.Put16(E_TYPE, 0xFFA4);
    image.Put64(TestElf::Phdr(0, P_PADDR), 0x12345678);
    Open(image, "prx_exec.elf");
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    Elf.Load();
    EXPECT_EQ(Elf.GetImageEnd(), (u32)FIX_IMAGE_END) << "no p_paddr check for e_type 0xFFA4";

    image = test_make_ppu_elf(test_default_imports());
    image.Put16(E_SHENTSIZE, 0);
    Open(image, "shentsize0.elf");
    EXPECT_TRUE(Elf.IsValid()) << Elf.GetError();

    image = test_make_ppu_elf(test_default_imports());
    image.Put16(E_SHNUM, 0);
    Open(image, "no_sections.elf");
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    EXPECT_EQ(Elf.GetShdrs(), nullptr);
    Elf.Load();
    EXPECT_EQ(Elf.GetOpdSectionAddr(), 0u);
}

TEST_F(ElfLoad, OpenFailsForAMissingFile)
{
    EXPECT_FATAL(Elf.Open((Dir + "\\missing.elf").c_str()), "Can't open .*missing.elf: there is no such file\n");
}

// Damaged files: each is refused with its reason, and none is loaded.
TEST_F(ElfLoad, RefusesDamagedFiles)
{
    struct Case
    {
        const char* name;
        void (*damage)(TestElf&);
        const char* reason;
    };
    static const Case cases[] = {
        {"empty", [](TestElf& e) { e.Bytes.clear(); }, "shorter than an ELF64 header"},
        {"tiny", [](TestElf& e) { e.Bytes.resize(10); }, "shorter than an ELF64 header"},
        {"text", [](TestElf& e) { e.Bytes.assign(200, 'x'); }, "no ELF signature"},
        {"class32", [](TestElf& e) { e.Put8(4, 1); }, "not an ELF64 file"},
        {"phentsize", [](TestElf& e) { e.Put16(E_PHENTSIZE, 32); }, "not an ELF64 file"},
        {"shentsize", [](TestElf& e) { e.Put16(E_SHENTSIZE, 40); }, "not an ELF64 file"},
        {"little_endian", [](TestElf& e) { e.Put8(5, 1); }, "not a big-endian PS3 ELF"},
        {"ident_version", [](TestElf& e) { e.Put8(6, 0); }, "not a big-endian PS3 ELF"},
        {"os_abi", [](TestElf& e) { e.Put8(7, 0); }, "not a big-endian PS3 ELF"},
        {"abi_version", [](TestElf& e) { e.Put8(8, 1); }, "not a big-endian PS3 ELF"},
        {"machine", [](TestElf& e) { e.Put16(E_MACHINE, 20); }, "not a PPU executable"},
        {"type", [](TestElf& e) { e.Put16(E_TYPE, 3); }, "not a PPU executable"},
        {"version", [](TestElf& e) { e.Put32(E_VERSION, 2); }, "not a PPU executable"},
        {"phnum", [](TestElf& e) { e.Put16(E_PHNUM, 0xFFFF); }, "65535 program headers at 0x40 run past the end"},
        {"phoff", [](TestElf& e) { e.Put64(E_PHOFF, 0xFFFFFFFFFFFFFFF0ull); }, "program headers at 0xfffffffffffffff0"},
        {"phoff_edge", [](TestElf& e) { e.Put64(E_PHOFF, e.Bytes.size() - 56 * 4 + 1); }, "run past the end of the file"},
        {"shnum", [](TestElf& e) { e.Put16(E_SHNUM, 0xFFFF); }, "65535 section headers"},
        {"shoff", [](TestElf& e) { e.Put64(E_SHOFF, 0x8000000000000000ull); }, "section headers at 0x8000000000000000"},
        {"shstrndx", [](TestElf& e) { e.Put16(E_SHSTRNDX, FIX_SHNUM); }, "section-name index 5 is not below the section count 5"},
        {"shstrtab_offset", [](TestElf& e) { e.Put64(TestElf::Shdr(4, SH_OFFSET), 0xFFFFFFFFFFFFull); }, "section 4:"},
        {"shstrtab_size", [](TestElf& e) { e.Put64(TestElf::Shdr(4, SH_SIZE), 0xFFFFFFFF00ull); }, "section 4:"},
        {"shstrtab_nobits", [](TestElf& e) { e.Put32(TestElf::Shdr(4, SH_TYPE), 8); }, "section-name table 4 has no bytes"},
        {"section_offset", [](TestElf& e) { e.Put64(TestElf::Shdr(1, SH_OFFSET), e.Bytes.size()); }, "section 1:"},
        {"segment_offset", [](TestElf& e) { e.Put64(TestElf::Phdr(0, P_OFFSET), 0x100000); }, "program header 0: 0x1000 bytes at 0x100000 run past the end"},
        {"segment_filesz", [](TestElf& e) { e.Put64(TestElf::Phdr(1, P_FILESZ), 0xFFFFFFFFFFFFFFFFull); }, "program header 1:"},
        {"note_offset", [](TestElf& e) { e.Put32(TestElf::Phdr(2, P_TYPE), 4); e.Put64(TestElf::Phdr(2, P_OFFSET), 0xFFFFFFFFFFFFFFFFull); }, "program header 2:"},
        {"filesz_over_memsz", [](TestElf& e) { e.Put64(TestElf::Phdr(1, P_MEMSZ), 0x100); }, "program header 1: p_filesz 0x400 exceeds p_memsz 0x100"},
        {"beyond_main", [](TestElf& e) { e.Put64(TestElf::Phdr(1, P_VADDR), 0x0FFFFC00); e.Put64(TestElf::Phdr(1, P_PADDR), 0x0FFFFC00); }, "program header 1: 0x800 bytes at 0xffffc00 lie outside guest main memory"},
        {"in_rsx_memory", [](TestElf& e) { e.Put64(TestElf::Phdr(0, P_VADDR), 0x40000000); e.Put64(TestElf::Phdr(0, P_PADDR), 0x40000000); }, "lie outside guest main memory"},
        {"high_vaddr", [](TestElf& e) { e.Put64(TestElf::Phdr(0, P_VADDR), 0x100000010000ull); }, "lie outside guest main memory"},
        {"huge_memsz", [](TestElf& e) { e.Put64(TestElf::Phdr(1, P_MEMSZ), 0xFFFFFFFFFFFFFFFFull); }, "lie outside guest main memory"},
        {"tls_beyond", [](TestElf& e) { e.Put16(E_PHNUM, 5); e.Put32(TestElf::Phdr(4, P_TYPE), 7); e.Put64(TestElf::Phdr(4, P_VADDR), 0x0FFFFFFC); e.Put64(TestElf::Phdr(4, P_MEMSZ), 8); }, "program header 4"},
        {"param_record_beyond", [](TestElf& e) { e.Put64(TestElf::Phdr(2, P_VADDR), 0x0FFFFFF0); e.Put64(TestElf::Phdr(2, P_PADDR), 0x0FFFFFF0); e.Put64(TestElf::Phdr(2, P_FILESZ), 8); e.Put64(TestElf::Phdr(2, P_MEMSZ), 8); }, "program header 2: 0x20 bytes at 0xffffff0 lie outside"},
        {"prx_record_beyond", [](TestElf& e) { e.Put64(TestElf::Phdr(3, P_VADDR), 0x0FFFFFE0); e.Put64(TestElf::Phdr(3, P_FILESZ), 0); e.Put64(TestElf::Phdr(3, P_MEMSZ), 4); }, "program header 3: 0x28 bytes"},
        {"no_load", [](TestElf& e) { e.Put32(TestElf::Phdr(0, P_TYPE), 4); e.Put32(TestElf::Phdr(1, P_TYPE), 4); }, "no loadable segment"},
        {"no_phdrs", [](TestElf& e) { e.Put16(E_PHNUM, 0); }, "no loadable segment"},
        {"truncated", [](TestElf& e) { e.Bytes.resize(0x2100); }, "run past the end of the file"},
        {"truncated_headers", [](TestElf& e) { e.Bytes.resize(100); }, "program headers at 0x40 run past the end of the file (100 bytes)"},
    };
    mem_set_attr(0x00100000, 16, MEM_ATTR_READ);
    for (const Case& c : cases) {
        TestElf image = test_make_ppu_elf(test_default_imports());
        c.damage(image);
        Open(image, c.name);
        EXPECT_FALSE(Elf.IsValid()) << c.name;
        EXPECT_NE(std::string(Elf.GetError()).find(c.reason), std::string::npos)
            << c.name << ": " << Elf.GetError();
        EXPECT_FALSE(Elf.IsValid()) << c.name << ": the verdict stands";
        Elf.Dump((Dir + "\\dump_" + c.name).c_str());
        Elf.Close();
    }
    // Nothing reached guest memory.
    EXPECT_EQ(be32_at(FIX_CODE_VADDR), 0u);
    EXPECT_FALSE(mem_check(0, FIX_CODE_VADDR, MEM_ATTR_READ, 4));
}

TEST_F(ElfLoad, SurvivesRandomDamage)
{
    std::mt19937 random(12345);
    TestElf good = test_make_ppu_elf(test_default_imports());
    int refused = 0;
    for (int round = 0; round < 300; round++) {
        TestElf image = good;
        int flips = 1 + random() % 6;
        for (int i = 0; i < flips; i++) {
            // Mostly the headers, sometimes anywhere.
            u32 limit = random() % 4 ? FIX_PHOFF + 56 * 4 : (u32)image.Bytes.size();
            image.Bytes[random() % limit] = (u8)random();
        }
        if (random() % 8 == 0)
            image.Bytes.resize(random() % image.Bytes.size());
        Open(image, "random.elf");
        if (!Elf.IsValid()) {
            EXPECT_STRNE(Elf.GetError(), "");
            refused++;
        }
        Elf.FindOpdSection();
        Elf.Close();
    }
    EXPECT_GT(refused, 50);
}

// ---- Fatal conditions of loading ----

TEST_F(ElfLoad, LoadFatalConditions)
{
    struct Case
    {
        const char* name;
        void (*change)(TestElf&);
        const char* message;
    };
    static const Case cases[] = {
        {"paddr", [](TestElf& e) { e.Put64(TestElf::Phdr(1, P_PADDR), 0); }, "phdr\\[i\\]\\.p_paddr != phdr\\[i\\]\\.p_vaddr"},
        {"two_tls", [](TestElf& e) {
             e.Put16(E_PHNUM, 5);
             for (u32 f = 0; f < 56; f++) e.Bytes[TestElf::Phdr(4, f)] = e.Bytes[TestElf::Phdr(2, f)];
             e.Put32(TestElf::Phdr(2, P_TYPE), 7);
             e.Put32(TestElf::Phdr(4, P_TYPE), 7);
         }, "Only one TLS header allowed!\n"},
        {"two_params", [](TestElf& e) {
             e.Put16(E_PHNUM, 5);
             for (u32 f = 0; f < 56; f++) e.Bytes[TestElf::Phdr(4, f)] = e.Bytes[TestElf::Phdr(2, f)];
         }, "Only one PARAM header allowed!\n"},
        {"two_prx", [](TestElf& e) {
             e.Put16(E_PHNUM, 5);
             for (u32 f = 0; f < 56; f++) e.Bytes[TestElf::Phdr(4, f)] = e.Bytes[TestElf::Phdr(3, f)];
         }, "Only one PRX header allowed!\n"},
        {"param_size", [](TestElf& e) { e.Put32(e.FileOffset(FIX_PARAM_VADDR), 16); },
         "param->size \\(16\\) < sizeof\\(sys_process_param_t\\) \\(32\\)\n"},
        {"param_magic", [](TestElf& e) { e.Put32(e.FileOffset(FIX_PARAM_VADDR + 4), 0x13BCC5F7); },
         "param->magic != SYS_PROCESS_PARAM_MAGIC"},
        {"prx_size", [](TestElf& e) { e.Put32(e.FileOffset(FIX_PRX_VADDR), 39); },
         "prx->size \\(39\\) < sizeof\\(sys_process_prx_info_t\\) \\(40\\)\n"},
        {"prx_magic", [](TestElf& e) { e.Put32(e.FileOffset(FIX_PRX_VADDR + 4), 0); },
         "prx->magic != SYS_PROCESS_PRX_INFO_MAGIC"},
    };
    for (const Case& c : cases) {
        TestElf image = test_make_ppu_elf(test_default_imports());
        c.change(image);
        Open(image, c.name);
        ASSERT_TRUE(Elf.IsValid()) << c.name << ": " << Elf.GetError();
        // The file must be closed here: the death test's child writes it again.
        Elf.Close();
        EXPECT_FATAL({ Elf.Open(Path.c_str()); Elf.IsValid(); Elf.Load(); }, c.message) << c.name;
    }
}

// ---- Dumps ----

static std::string crlf(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

static std::string file_bytes(const TestElf& e, u64 offset, u64 size)
{
    return std::string((const char*)e.Bytes.data() + offset, (size_t)size);
}

TEST_F(ElfLoad, DumpFormats)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    std::string path = Dir + "\\dump.elf";
    image.Write(path);
    std::string out = Dir + "\\dump";
    main_dump_elf(path.c_str(), out.c_str());
    EXPECT_EQ(mem_get_base(), nullptr) << "the dump frees the guest memory it reserved";

    EXPECT_EQ(test_read_file(out + "\\ehdr.txt"), crlf(
        "ehdr->e_entry = 0x0000000000020000\n"
        "ehdr->e_phoff = 0x0000000000000040\n"
        "ehdr->e_shoff = 0x0000000000003100\n"
        "ehdr->e_flags = 0x01000000\n"
        "ehdr->e_ehsize = 0x0040\n"
        "ehdr->e_phentsize = 0x0038\n"
        "ehdr->e_phnum = 4\n"
        "ehdr->e_shentsize = 0x0040\n"
        "ehdr->e_shnum = 5\n"
        "ehdr->e_shstrndx = 4\n"));

    std::string phdr = test_read_file(out + "\\phdr.txt");
    EXPECT_EQ(phdr.substr(0, phdr.find("--- phdr [1] ---")), crlf(
        "--- phdr [0] ---\n"
        "phdr->p_type = 0x00000001\n"
        "phdr->p_flags = 0x00000005\n"
        "phdr->p_offset = 0x0000000000001000\n"
        "phdr->p_vaddr = 0x0000000000010000\n"
        "phdr->p_paddr = 0x0000000000010000\n"
        "phdr->p_filesz = 0x0000000000001000\n"
        "phdr->p_memsz = 0x0000000000001000\n"
        "phdr->p_align = 0x0000000000010000\n"));
    EXPECT_NE(phdr.find(crlf("--- phdr [3] ---\nphdr->p_type = 0x60000002\n")), std::string::npos);

    std::string shdr = test_read_file(out + "\\shdr.txt");
    EXPECT_EQ(shdr.substr(0, shdr.find("--- shdr [1]")), crlf(
        "--- shdr [0]  ---\n"
        "shdr->sh_name = 0\n"
        "shdr->sh_type = 0x00000000\n"
        "shdr->sh_flags = 0x0000000000000000\n"
        "shdr->sh_addr = 0x0000000000000000\n"
        "shdr->sh_offset = 0x0000000000000000\n"
        "shdr->sh_size = 0x0000000000000000\n"
        "shdr->sh_link = 0\n"
        "shdr->sh_info = 0x00000000\n"
        "shdr->sh_addralign = 0x0000000000000000\n"
        "shdr->sh_entsize = 0x0000000000000000\n"));
    EXPECT_NE(shdr.find(crlf("--- shdr [2] .opd ---\nshdr->sh_name = 7\nshdr->sh_type = 0x00000001\n")), std::string::npos);
    EXPECT_NE(shdr.find(crlf("--- shdr [4] .shstrtab ---\n")), std::string::npos);

    // Raw files: each segment's and each section's file bytes.
    EXPECT_EQ(test_read_file(out + "\\phdr_000"), file_bytes(image, FIX_CODE_OFFSET, FIX_CODE_SIZE));
    EXPECT_EQ(test_read_file(out + "\\phdr_001"), file_bytes(image, FIX_DATA_OFFSET, FIX_DATA_FILESZ));
    EXPECT_EQ(test_read_file(out + "\\phdr_002"), file_bytes(image, image.FileOffset(FIX_PARAM_VADDR), 32));
    EXPECT_EQ(test_read_file(out + "\\shdr_002"), file_bytes(image, FIX_DATA_OFFSET, FIX_OPD_SIZE));
    EXPECT_EQ(test_read_file(out + "\\shdr_004").substr(0, 6), std::string("\0.text", 6));
    // The .bss section has no bytes of its own: what the file has there, up to its end.
    EXPECT_EQ(test_read_file(out + "\\shdr_003"), file_bytes(image, FIX_DATA_OFFSET + FIX_DATA_FILESZ, FIX_DATA_MEMSZ - FIX_DATA_FILESZ));
    EXPECT_EQ(test_read_file(out + "\\shdr_000"), "") << "sections of size 0 get no file";
    // An unloaded file has no records to dump.
    EXPECT_EQ(test_read_file(out + "\\param.txt"), "");
    EXPECT_EQ(test_read_file(out + "\\prx.txt"), "");
}

TEST_F(ElfLoad, DumpOfALoadedImageHasTheRecords)
{
    Open(test_make_ppu_elf(test_default_imports()));
    ASSERT_TRUE(Elf.IsValid());
    Elf.Load();
    std::string out = Dir + "\\loaded";
    Elf.Dump(out.c_str());
    EXPECT_EQ(test_read_file(out + "\\param.txt"), crlf(
        "param->size = 32\n"
        "param->magic = 0x13bcc5f6\n"
        "param->version = 0x00009000\n"
        "param->sdk_version = 0x00360001\n"
        "param->primary_prio = 0x000003e9\n"
        "param->primary_stacksize = 0x00020000\n"
        "param->malloc_pagesize = 0x00100000\n"
        "param->ppc_seg = 0x00000000\n"));
    EXPECT_EQ(test_read_file(out + "\\prx.txt"), crlf(
        "prx->size = 40\n"
        "prx->magic = 0x1b434cec\n"
        "prx->version = 0x00000101\n"
        "prx->sdk_version = 0x00360001\n"
        "prx->lib_ent_top = 0x00000000\n"
        "prx->lib_ent_btm = 0x00000000\n"
        "prx->lib_stub_top = 0x00010180\n"
        "prx->lib_stub_btm = 0x000101d8\n"
        "prx->unknown_1 = 0x1234\n"
        "prx->unknown_2 = 0x5678\n"
        "prx->unknown_3 = 0x9abcdef0\n"));
}

TEST_F(ElfLoad, DumpOfAnInvalidFileWritesNothing)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    image.Put8(7, 0);
    std::string path = Dir + "\\bad.elf";
    image.Write(path);
    main_dump_elf(path.c_str(), (Dir + "\\bad_dump").c_str());
    EXPECT_EQ(test_read_file(Dir + "\\bad_dump\\ehdr.txt"), "");
}

TEST_F(ElfLoad, SectionNamesStayInsideTheirTable)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    image.Put32(TestElf::Shdr(1, SH_NAME), 0xFFFFFF00);   // past the table
    image.Put32(TestElf::Shdr(2, SH_NAME), 28);           // the table's last byte
    Open(image);
    ASSERT_TRUE(Elf.IsValid()) << Elf.GetError();
    std::string out = Dir + "\\names";
    Elf.Dump(out.c_str());
    std::string shdr = test_read_file(out + "\\shdr.txt");
    EXPECT_NE(shdr.find("--- shdr [1]  ---"), std::string::npos);
    EXPECT_NE(shdr.find("--- shdr [2]  ---"), std::string::npos);
}

// ---- SPU images ----

TEST(Elf32Image, ParsesAndLoadsAnSpuImage)
{
    std::string dir = test_dir("elf32");
    TestElf image = test_make_spu_elf();
    image.Write(dir + "\\spu.elf");
    Elf32 elf;
    elf.Open((dir + "\\spu.elf").c_str());
    ASSERT_TRUE(elf.IsValid()) << elf.GetError();
    EXPECT_EQ(elf.GetEntry(), 0x10u);
    EXPECT_EQ(elf.GetImageStart(), 0u);
    EXPECT_EQ(elf.GetImageEnd(), 0x1080u);
    std::vector<u8> ls(SPU_LS_SIZE, 0xEE);
    elf.LoadSegments(ls.data());
    EXPECT_EQ(ls[0], 0);
    EXPECT_EQ(ls[0xFF], 0xFF);
    EXPECT_EQ(ls[0x100], 0) << "the tail up to p_memsz is cleared";
    EXPECT_EQ(ls[0x1FF], 0);
    EXPECT_EQ(ls[0x200], 0xEE);
    EXPECT_EQ(ls[0x1000], 0xFF);
    EXPECT_EQ(ls[0x107F], 0x80);
    EXPECT_EQ(ls[0x1080], 0xEE);

    elf.Dump((dir + "\\dump").c_str());
    EXPECT_EQ(test_read_file(dir + "\\dump\\ehdr.txt"), crlf(
        "ehdr->e_entry = 0x00000010\n"
        "ehdr->e_phoff = 0x00000034\n"
        "ehdr->e_shoff = 0x00000000\n"
        "ehdr->e_flags = 0x00000000\n"
        "ehdr->e_ehsize = 0x0034\n"
        "ehdr->e_phentsize = 0x0020\n"
        "ehdr->e_phnum = 2\n"
        "ehdr->e_shentsize = 0x0028\n"
        "ehdr->e_shnum = 0\n"
        "ehdr->e_shstrndx = 0\n"));
    std::string phdr = test_read_file(dir + "\\dump\\phdr.txt");
    EXPECT_NE(phdr.find(crlf("--- phdr [1] ---\n"
                             "phdr->p_type = 0x00000001\n"
                             "phdr->p_flags = 0x00000006\n"
                             "phdr->p_offset = 0x00001000\n"
                             "phdr->p_vaddr = 0x00001000\n"
                             "phdr->p_paddr = 0x00001000\n"
                             "phdr->p_filesz = 0x00000080\n"
                             "phdr->p_memsz = 0x00000080\n"
                             "phdr->p_align = 0x00000080\n")),
              std::string::npos) << phdr;
    EXPECT_EQ(test_read_file(dir + "\\dump\\phdr_001"), file_bytes(image, 0x1000, 0x80));
}

TEST(Elf32Image, ParsesFromMemory)
{
    TestElf image = test_make_spu_elf();
    IoStream stream;
    io_open_memory(&stream, image.Bytes.data(), (u32)image.Bytes.size());
    Elf32 elf;
    elf.Parse(stream);
    ASSERT_TRUE(elf.IsValid()) << elf.GetError();
    EXPECT_EQ(elf.GetImageEnd(), 0x1080u);

    io_open_memory(&stream, image.Bytes.data(), 0);
    Elf32 unbounded;
    unbounded.Parse(stream);
    EXPECT_FALSE(unbounded.IsValid());
    EXPECT_STREQ(unbounded.GetError(), "an SPU image in memory needs a size");
}

TEST(Elf32Image, RefusesDamagedImages)
{
    struct Case
    {
        const char* name;
        void (*damage)(TestElf&);
        const char* reason;
    };
    static const Case cases[] = {
        {"short", [](TestElf& e) { e.Bytes.resize(51); }, "shorter than an ELF32 header"},
        {"signature", [](TestElf& e) { e.Put8(1, 'e'); }, "no ELF signature"},
        {"class", [](TestElf& e) { e.Put8(4, 2); }, "not an ELF32 image"},
        {"phentsize", [](TestElf& e) { e.Put16(42, 56); }, "not an ELF32 image"},
        {"machine", [](TestElf& e) { e.Put16(18, 21); }, "not a big-endian SPU executable"},
        {"type", [](TestElf& e) { e.Put16(16, 0xFFA4); }, "not a big-endian SPU executable"},
        {"little_endian", [](TestElf& e) { e.Put8(5, 1); }, "not a big-endian SPU executable"},
        {"phnum", [](TestElf& e) { e.Put16(44, 0x1000); }, "4096 program headers at 0x34 run past the end"},
        {"offset", [](TestElf& e) { e.Put32(52 + 4, 0x100000); }, "program header 0: 0x100 bytes at 0x100000"},
        {"filesz", [](TestElf& e) { e.Put32(52 + 16, 0xFFFFFFFF); }, "program header 0:"},
        {"filesz_over_memsz", [](TestElf& e) { e.Put32(52 + 32 + 20, 0x40); }, "program header 1: p_filesz 0x80 exceeds p_memsz 0x40"},
        {"beyond_ls", [](TestElf& e) { e.Put32(52 + 32 + 8, 0x3FFC0); e.Put32(52 + 32 + 12, 0x3FFC0); }, "outside the 256 KiB local storage"},
        {"wrapping", [](TestElf& e) { e.Put32(52 + 32 + 8, 0xFFFFFFF0); e.Put32(52 + 32 + 12, 0xFFFFFFF0); }, "outside the 256 KiB local storage"},
    };
    std::string dir = test_dir("elf32_bad");
    for (const Case& c : cases) {
        TestElf image = test_make_spu_elf();
        c.damage(image);
        image.Write(dir + "\\" + c.name);
        Elf32 elf;
        elf.Open((dir + "\\" + c.name).c_str());
        EXPECT_FALSE(elf.IsValid()) << c.name;
        EXPECT_NE(std::string(elf.GetError()).find(c.reason), std::string::npos) << c.name << ": " << elf.GetError();
    }
}

TEST(Elf32Image, FatalConditions)
{
    std::string dir = test_dir("elf32_fatal");
    TestElf image = test_make_spu_elf();
    image.Put32(52 + 32 + 12, 0x2000);
    image.Write(dir + "\\paddr.elf");
    Elf32 elf;
    EXPECT_FATAL(elf.Open((dir + "\\paddr.elf").c_str()), "phdr\\[i\\]\\.p_paddr != phdr\\[i\\]\\.p_vaddr");
    EXPECT_FATAL(elf.Open((dir + "\\missing.elf").c_str()), "Can't open .*missing.elf: there is no such file\n");
}
