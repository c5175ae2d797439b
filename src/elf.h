// Readers of big-endian ELF images: Elf64 for the PPU executable, loaded into guest
// main memory, and Elf32 for SPU images, loaded into an SPU's local storage.
//
// Nothing in a file is trusted: Open and Parse check every count, offset and size
// against the file before reading or allocating, and IsValid also checks where the
// segments would go. A file that fails is refused with a reason (GetError) and is
// never loaded.
#pragma once
#include "io.h"
#include "types.h"

enum : u32
{
    ELF_PT_LOAD = 1,
    ELF_PT_TLS = 7,
    ELF_PT_PROC_PARAM = 0x60000001,
    ELF_PT_PRX_PARAM = 0x60000002,
    ELF_SHT_NOBITS = 8,
    ELF_ET_EXEC = 2,
    ELF_ET_PS3PRX_EXEC = 0xFFA4,
    ELF_EM_PPC64 = 21,
    ELF_EM_SPU = 23,
    ELF_OSABI_CELL_LV2 = 0x66,
    SYS_PROCESS_PARAM_MAGIC = 0x13BCC5F6,
    SYS_PROCESS_PRX_INFO_MAGIC = 0x1B434CEC,
    SPU_LS_SIZE = 0x40000,
};

struct Elf64Ehdr
{
    u8 e_ident[16];
    u16 e_type;
    u16 e_machine;
    u32 e_version;
    u64 e_entry;
    u64 e_phoff;
    u64 e_shoff;
    u32 e_flags;
    u16 e_ehsize;
    u16 e_phentsize;
    u16 e_phnum;
    u16 e_shentsize;
    u16 e_shnum;
    u16 e_shstrndx;
};

struct Elf64Phdr
{
    u32 p_type;
    u32 p_flags;
    u64 p_offset;
    u64 p_vaddr;
    u64 p_paddr;
    u64 p_filesz;
    u64 p_memsz;
    u64 p_align;
};

struct Elf64Shdr
{
    u32 sh_name;
    u32 sh_type;
    u64 sh_flags;
    u64 sh_addr;
    u64 sh_offset;
    u64 sh_size;
    u32 sh_link;
    u32 sh_info;
    u64 sh_addralign;
    u64 sh_entsize;
};

struct Elf32Ehdr
{
    u8 e_ident[16];
    u16 e_type;
    u16 e_machine;
    u32 e_version;
    u32 e_entry;
    u32 e_phoff;
    u32 e_shoff;
    u32 e_flags;
    u16 e_ehsize;
    u16 e_phentsize;
    u16 e_phnum;
    u16 e_shentsize;
    u16 e_shnum;
    u16 e_shstrndx;
};

struct Elf32Phdr
{
    u32 p_type;
    u32 p_offset;
    u32 p_vaddr;
    u32 p_paddr;
    u32 p_filesz;
    u32 p_memsz;
    u32 p_flags;
    u32 p_align;
};

// The TLS program header: the TLS image's guest address, initialised size, full size.
struct ElfTlsInfo
{
    u64 p_vaddr;
    u64 p_filesz;
    u64 p_memsz;
};

// The executable's process parameters (program header 0x60000001), in host order.
struct sys_process_param_t
{
    u32 size;
    u32 magic;
    u32 version;
    u32 sdk_version;
    u32 primary_prio;
    u32 primary_stacksize;
    u32 malloc_pagesize;
    u32 ppc_seg;
};

// The executable's PRX information (program header 0x60000002), in host order.
struct sys_process_prx_info_t
{
    u32 size;
    u32 magic;
    u32 version;
    u32 sdk_version;
    u32 lib_ent_top;
    u32 lib_ent_btm;
    u32 lib_stub_top;
    u32 lib_stub_btm;
    u16 unknown_1;
    u16 unknown_2;
    u32 unknown_3;
};

enum : u32
{
    ELF64_EHDR_SIZE = 64,
    ELF64_PHDR_SIZE = 56,
    ELF64_SHDR_SIZE = 64,
    ELF32_EHDR_SIZE = 52,
    ELF32_PHDR_SIZE = 32,
    SYS_PROCESS_PARAM_SIZE = 32,
    SYS_PROCESS_PRX_INFO_SIZE = 40,
};

// Header readers: read from the stream (the file header at its current position,
// the tables at an offset), allocate a tracked copy and convert it to host order.
// A count of 0 gives null; a stream that ends early gives null too.
Elf64Ehdr* elf_read_ehdr64(IoStream stream);
Elf64Phdr* elf_read_phdrs64(IoStream stream, u64 offset, u32 count);
Elf64Shdr* elf_read_shdrs64(IoStream stream, u64 offset, u32 count);
Elf32Ehdr* elf_read_ehdr32(IoStream stream);
Elf32Phdr* elf_read_phdrs32(IoStream stream, u64 offset, u32 count);

// What Elf64::Load runs once the code segment and the data segment with the
// function descriptors are in memory: the code segment's address and size and the
// lowest and highest code address the descriptors name. The recompiler installs it.
typedef void (*ElfCodeLoadedHook)(u32 code_base, u32 code_size, u32 first, u32 last);
void elf_set_code_loaded_hook(ElfCodeLoadedHook hook);

// Print one header or record in the dump format to an open text stream.
void elf_dump_ehdr64(IoStream out, const Elf64Ehdr* ehdr);
void elf_dump_phdr64(IoStream out, const Elf64Phdr* phdr);
void elf_dump_shdr64(IoStream out, const Elf64Shdr* shdr);
void elf_dump_ehdr32(IoStream out, const Elf32Ehdr* ehdr);
void elf_dump_phdr32(IoStream out, const Elf32Phdr* phdr);
void elf_dump_param(IoStream out, const sys_process_param_t* param);
void elf_dump_prx_info(IoStream out, const sys_process_prx_info_t* prx);

class Elf64
{
public:
    Elf64();
    virtual ~Elf64();

    // Opens the file (fatal "Can't open PATH: REASON" when it cannot be opened) and reads
    // the file header, the program and section headers and the section names, as
    // far as the file's own figures are consistent; see GetError.
    void Open(const char* path);
    // Whether the file is a PS3 PPU executable whose loaded segments fit guest main memory.
    bool IsValid();
    // Why the file was refused; empty while nothing is wrong.
    const char* GetError() const { return Error; }
    // Copies the segments into guest memory and sets their attributes; only after IsValid.
    void Load();
    // The bytes from address to the end of the loaded segment that holds it and
    // gives the guest every flag of access (MEM_ATTR_*); 0 when none does. After Load.
    u32 RoomAt(u32 address, i32 access) const;
    u64 GetEntry() const;
    void FindOpdSection();
    void Close();
    void Dump(const char* dir);
    void Reset();

    const Elf64Ehdr* GetEhdr() const { return Ehdr; }
    const Elf64Phdr* GetPhdrs() const { return Phdrs; }
    const Elf64Shdr* GetShdrs() const { return Shdrs; }
    const ElfTlsInfo* GetTls() const { return Tls; }
    const sys_process_param_t* GetParam() const { return Param; }
    const sys_process_prx_info_t* GetPrxInfo() const { return PrxInfo; }
    u32 GetImageEnd() const { return ImageEnd; }
    // The end of the code segment (program header 0), the reach of the decoded-instruction cache.
    u32 GetCodeEnd() const { return CodeEnd; }
    u32 GetImageStart() const { return ImageStart; }
    u32 GetOpdMax() const { return OpdMax; }
    u32 GetOpdMin() const { return OpdMin; }
    u32 GetOpdSectionAddr() const { return OpdSectionAddr; }
    u32 GetOpdSectionSize() const { return OpdSectionSize; }

private:
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool CheckSegments();

    IoStream Stream;
    Elf64Ehdr* Ehdr;
    Elf64Phdr* Phdrs;
    Elf64Shdr* Shdrs;
    u8* Shstrtab;
    ElfTlsInfo* Tls;
    sys_process_param_t* Param;
    sys_process_prx_info_t* PrxInfo;
    u32 CodeEnd;
    u32 ImageEnd;
    u32 ImageStart;
    u32 OpdMax;
    u32 OpdMin;
    u32 OpdSectionAddr;
    u32 OpdSectionSize;
    u64 FileSize;
    u32 ShstrtabSize;
    char Error[256];
};

class Elf32
{
public:
    Elf32();
    virtual ~Elf32();

    // Opens the file (fatal "Can't open PATH: REASON" when it cannot be opened), then Parse.
    void Open(const char* path);
    // Takes the stream and reads the headers. A memory stream must have a size: an
    // image of unknown extent is refused.
    void Parse(IoStream stream);
    // Whether the image is an SPU executable whose segments fit the local storage.
    bool IsValid();
    const char* GetError() const { return Error; }
    u32 GetEntry() const;
    // Copies the segments into the local storage at ls (SPU_LS_SIZE bytes); only after IsValid.
    void LoadSegments(u8* ls);
    void Close();
    void Dump(const char* dir);
    void Reset();

    const Elf32Ehdr* GetEhdr() const { return Ehdr; }
    const Elf32Phdr* GetPhdrs() const { return Phdrs; }
    u32 GetImageEnd() const { return ImageEnd; }
    u32 GetImageStart() const { return ImageStart; }

private:
    void Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

    IoStream Stream;
    Elf32Ehdr* Ehdr;
    Elf32Phdr* Phdrs;
    u32 ImageEnd;
    u32 ImageStart;
    u64 FileSize;
    char Error[256];
};
