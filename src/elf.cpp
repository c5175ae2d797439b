/*
 * Parses big-endian ELF files into host structures: Elf64 loads a PS3 executable into guest main
 * memory, Elf32 an SPU image into a local storage buffer. Opening reads the header tables and
 * checks that they and the data they name lie inside the file; IsValid then checks the target
 * machine and the address ranges, and loading insists on IsValid before it copies. A malformed
 * file leaves its first reason in Error instead of ending the run, so a caller can ask IsValid.
 * Close releases the stream and tables, which makes an object reusable, and Dump writes the
 * headers and raw contents out as host files.
 */
#include "elf.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "log.h"
#include "memory.h"
#include "memtrack.h"

// Assembles the value byte by byte, so the result depends on neither the host's byte order nor the
// pointer's alignment: bytes 12 34 give 0x1234.
static u16 elf_be16(const u8* p) { return (u16)(p[0] << 8 | p[1]); }
// The top byte is widened to u32 before the shift, as a promoted int would overflow its sign bit
// for bytes from 0x80 up.
static u32 elf_be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }
static u64 elf_be64(const u8* p) { return (u64)elf_be32(p) << 32 | elf_be32(p + 4); }

static bool elf_read_exact(IoStream stream, void* buffer, u32 count)
{
    // Starts at 0 so that a read that reports nothing counts as short.
    u32 got = 0;
    io_read(buffer, count, stream, &got);
    return got == count;
}

// Whether [offset, offset + size) lies inside [0, limit).
static bool elf_fits(u64 offset, u64 size, u64 limit)
{
    // Subtracts instead of adding because offset + size can wrap: offset 0x10 with size
    // 0xFFFFFFFFFFFFFFF8 sums to 8 and would pass a limit of 0x100, whereas here the size is
    // compared with 0xF0 and fails. The first test keeps the subtraction from going below zero.
    return offset <= limit && size <= limit - offset;
}

// Keeps the first reason a file is refused: a later one would only be a consequence.
static void elf_refuse(char* error, size_t size, const char* format, va_list args)
{
    if (error[0])
        return;
    // An empty Error means "not refused", so each message must produce at least one character; a
    // text too long for the buffer is cut and still terminated.
    vsnprintf(error, size, format, args);
}

// Reads count entries of entry_size bytes at offset and converts each with parse.
template <class T>
static T* elf_read_table(IoStream stream, u64 offset, u32 count, u32 entry_size, void (*parse)(const u8*, T*))
{
    // Null stands for an empty table as well as for a short read, so callers compare the result
    // with the count they asked for. A table that is returned belongs to the caller, and Close
    // gives it back with memtrack_free.
    if (count == 0)
        return nullptr;
    // The file's bytes go to a buffer of their own, since the entries are big-endian and must be
    // converted field by field into T.
    u8* raw = (u8*)memtrack_malloc(count * entry_size, __FILE__, __LINE__);
    io_seek(stream, offset);
    bool ok = elf_read_exact(stream, raw, count * entry_size);
    T* table = nullptr;
    if (ok) {
        table = (T*)memtrack_malloc(count * sizeof(T), __FILE__, __LINE__);
        for (u32 i = 0; i < count; i++)
            parse(raw + i * entry_size, &table[i]);
    }
    // Reached after a short read too, so the raw buffer does not outlive the call on either path.
    memtrack_free(raw);
    return table;
}

// The offsets are those of the ELF64 layout, where entry, program table and section table take 8
// bytes each. p must hold ELF64_EHDR_SIZE bytes, which elf_read_table ensures by parsing only
// after a full read.
static void elf_parse_ehdr64(const u8* p, Elf64Ehdr* h)
{
    memcpy(h->e_ident, p, 16);
    h->e_type = elf_be16(p + 16);
    h->e_machine = elf_be16(p + 18);
    h->e_version = elf_be32(p + 20);
    h->e_entry = elf_be64(p + 24);
    h->e_phoff = elf_be64(p + 32);
    h->e_shoff = elf_be64(p + 40);
    h->e_flags = elf_be32(p + 48);
    h->e_ehsize = elf_be16(p + 52);
    h->e_phentsize = elf_be16(p + 54);
    h->e_phnum = elf_be16(p + 56);
    h->e_shentsize = elf_be16(p + 58);
    h->e_shnum = elf_be16(p + 60);
    h->e_shstrndx = elf_be16(p + 62);
}

// In the 64-bit layout p_flags comes right after p_type, which keeps the 8-byte fields aligned;
// the 32-bit layout has it near the end, so the two parsers can't share offsets.
static void elf_parse_phdr64(const u8* p, Elf64Phdr* h)
{
    h->p_type = elf_be32(p);
    h->p_flags = elf_be32(p + 4);
    h->p_offset = elf_be64(p + 8);
    h->p_vaddr = elf_be64(p + 16);
    h->p_paddr = elf_be64(p + 24);
    h->p_filesz = elf_be64(p + 32);
    h->p_memsz = elf_be64(p + 40);
    h->p_align = elf_be64(p + 48);
}

static void elf_parse_shdr64(const u8* p, Elf64Shdr* h)
{
    h->sh_name = elf_be32(p);
    h->sh_type = elf_be32(p + 4);
    h->sh_flags = elf_be64(p + 8);
    h->sh_addr = elf_be64(p + 16);
    h->sh_offset = elf_be64(p + 24);
    h->sh_size = elf_be64(p + 32);
    h->sh_link = elf_be32(p + 40);
    h->sh_info = elf_be32(p + 44);
    h->sh_addralign = elf_be64(p + 48);
    h->sh_entsize = elf_be64(p + 56);
}

// e_entry, e_phoff and e_shoff take 4 bytes here instead of 8, so the fields behind them move
// forward: e_flags is at 36, against 48 in the 64-bit header.
static void elf_parse_ehdr32(const u8* p, Elf32Ehdr* h)
{
    memcpy(h->e_ident, p, 16);
    h->e_type = elf_be16(p + 16);
    h->e_machine = elf_be16(p + 18);
    h->e_version = elf_be32(p + 20);
    h->e_entry = elf_be32(p + 24);
    h->e_phoff = elf_be32(p + 28);
    h->e_shoff = elf_be32(p + 32);
    h->e_flags = elf_be32(p + 36);
    h->e_ehsize = elf_be16(p + 40);
    h->e_phentsize = elf_be16(p + 42);
    h->e_phnum = elf_be16(p + 44);
    h->e_shentsize = elf_be16(p + 46);
    h->e_shnum = elf_be16(p + 48);
    h->e_shstrndx = elf_be16(p + 50);
}

// p_flags sits at 24, behind p_memsz, unlike in the 64-bit program header.
static void elf_parse_phdr32(const u8* p, Elf32Phdr* h)
{
    h->p_type = elf_be32(p);
    h->p_offset = elf_be32(p + 4);
    h->p_vaddr = elf_be32(p + 8);
    h->p_paddr = elf_be32(p + 12);
    h->p_filesz = elf_be32(p + 16);
    h->p_memsz = elf_be32(p + 20);
    h->p_flags = elf_be32(p + 24);
    h->p_align = elf_be32(p + 28);
}

// Reads at the stream's current position, so the caller must first seek to where the header
// starts. Null means that the stream held fewer bytes than a header.
Elf64Ehdr* elf_read_ehdr64(IoStream stream)
{
    return elf_read_table<Elf64Ehdr>(stream, io_tell(stream), 1, ELF64_EHDR_SIZE, elf_parse_ehdr64);
}

Elf64Phdr* elf_read_phdrs64(IoStream stream, u64 offset, u32 count)
{
    return elf_read_table<Elf64Phdr>(stream, offset, count, ELF64_PHDR_SIZE, elf_parse_phdr64);
}

Elf64Shdr* elf_read_shdrs64(IoStream stream, u64 offset, u32 count)
{
    return elf_read_table<Elf64Shdr>(stream, offset, count, ELF64_SHDR_SIZE, elf_parse_shdr64);
}

Elf32Ehdr* elf_read_ehdr32(IoStream stream)
{
    return elf_read_table<Elf32Ehdr>(stream, io_tell(stream), 1, ELF32_EHDR_SIZE, elf_parse_ehdr32);
}

Elf32Phdr* elf_read_phdrs32(IoStream stream, u64 offset, u32 count)
{
    return elf_read_table<Elf32Phdr>(stream, offset, count, ELF32_PHDR_SIZE, elf_parse_phdr32);
}

// ---- Dump format ----

static void elf_dump_ehdr_common(IoStream out, u32 e_flags, u16 e_ehsize, u16 e_phentsize, u16 e_phnum,
                                 u16 e_shentsize, u16 e_shnum, u16 e_shstrndx)
{
    // These fields have the same widths in both ELF classes, so the two header dumps pass them by
    // value and share this part.
    io_printf(out, "ehdr->e_flags = 0x%08x\n", e_flags);
    io_printf(out, "ehdr->e_ehsize = 0x%04x\n", e_ehsize);
    io_printf(out, "ehdr->e_phentsize = 0x%04x\n", e_phentsize);
    io_printf(out, "ehdr->e_phnum = %u\n", e_phnum);
    io_printf(out, "ehdr->e_shentsize = 0x%04x\n", e_shentsize);
    io_printf(out, "ehdr->e_shnum = %u\n", e_shnum);
    io_printf(out, "ehdr->e_shstrndx = %u\n", e_shstrndx);
}

void elf_dump_ehdr64(IoStream out, const Elf64Ehdr* h)
{
    // The casts make the argument match %llx whatever type u64 is defined as.
    io_printf(out, "ehdr->e_entry = 0x%016llx\n", (unsigned long long)h->e_entry);
    io_printf(out, "ehdr->e_phoff = 0x%016llx\n", (unsigned long long)h->e_phoff);
    io_printf(out, "ehdr->e_shoff = 0x%016llx\n", (unsigned long long)h->e_shoff);
    elf_dump_ehdr_common(out, h->e_flags, h->e_ehsize, h->e_phentsize, h->e_phnum, h->e_shentsize, h->e_shnum,
                         h->e_shstrndx);
}

void elf_dump_ehdr32(IoStream out, const Elf32Ehdr* h)
{
    io_printf(out, "ehdr->e_entry = 0x%08x\n", h->e_entry);
    io_printf(out, "ehdr->e_phoff = 0x%08x\n", h->e_phoff);
    io_printf(out, "ehdr->e_shoff = 0x%08x\n", h->e_shoff);
    elf_dump_ehdr_common(out, h->e_flags, h->e_ehsize, h->e_phentsize, h->e_phnum, h->e_shentsize, h->e_shnum,
                         h->e_shstrndx);
}

void elf_dump_phdr64(IoStream out, const Elf64Phdr* h)
{
    io_printf(out, "phdr->p_type = 0x%08x\n", h->p_type);
    io_printf(out, "phdr->p_flags = 0x%08x\n", h->p_flags);
    io_printf(out, "phdr->p_offset = 0x%016llx\n", (unsigned long long)h->p_offset);
    io_printf(out, "phdr->p_vaddr = 0x%016llx\n", (unsigned long long)h->p_vaddr);
    io_printf(out, "phdr->p_paddr = 0x%016llx\n", (unsigned long long)h->p_paddr);
    io_printf(out, "phdr->p_filesz = 0x%016llx\n", (unsigned long long)h->p_filesz);
    io_printf(out, "phdr->p_memsz = 0x%016llx\n", (unsigned long long)h->p_memsz);
    io_printf(out, "phdr->p_align = 0x%016llx\n", (unsigned long long)h->p_align);
}

void elf_dump_phdr32(IoStream out, const Elf32Phdr* h)
{
    io_printf(out, "phdr->p_type = 0x%08x\n", h->p_type);
    io_printf(out, "phdr->p_flags = 0x%08x\n", h->p_flags);
    io_printf(out, "phdr->p_offset = 0x%08x\n", h->p_offset);
    io_printf(out, "phdr->p_vaddr = 0x%08x\n", h->p_vaddr);
    io_printf(out, "phdr->p_paddr = 0x%08x\n", h->p_paddr);
    io_printf(out, "phdr->p_filesz = 0x%08x\n", h->p_filesz);
    io_printf(out, "phdr->p_memsz = 0x%08x\n", h->p_memsz);
    io_printf(out, "phdr->p_align = 0x%08x\n", h->p_align);
}

void elf_dump_shdr64(IoStream out, const Elf64Shdr* h)
{
    io_printf(out, "shdr->sh_name = %d\n", (i32)h->sh_name);
    io_printf(out, "shdr->sh_type = 0x%08x\n", h->sh_type);
    io_printf(out, "shdr->sh_flags = 0x%016llx\n", (unsigned long long)h->sh_flags);
    io_printf(out, "shdr->sh_addr = 0x%016llx\n", (unsigned long long)h->sh_addr);
    io_printf(out, "shdr->sh_offset = 0x%016llx\n", (unsigned long long)h->sh_offset);
    io_printf(out, "shdr->sh_size = 0x%016llx\n", (unsigned long long)h->sh_size);
    io_printf(out, "shdr->sh_link = %d\n", (i32)h->sh_link);
    io_printf(out, "shdr->sh_info = 0x%08x\n", h->sh_info);
    io_printf(out, "shdr->sh_addralign = 0x%016llx\n", (unsigned long long)h->sh_addralign);
    io_printf(out, "shdr->sh_entsize = 0x%016llx\n", (unsigned long long)h->sh_entsize);
}

void elf_dump_param(IoStream out, const sys_process_param_t* p)
{
    io_printf(out, "param->size = %d\n", (i32)p->size);
    io_printf(out, "param->magic = 0x%08x\n", p->magic);
    io_printf(out, "param->version = 0x%08x\n", p->version);
    io_printf(out, "param->sdk_version = 0x%08x\n", p->sdk_version);
    io_printf(out, "param->primary_prio = 0x%08x\n", p->primary_prio);
    io_printf(out, "param->primary_stacksize = 0x%08x\n", p->primary_stacksize);
    io_printf(out, "param->malloc_pagesize = 0x%08x\n", p->malloc_pagesize);
    io_printf(out, "param->ppc_seg = 0x%08x\n", p->ppc_seg);
}

void elf_dump_prx_info(IoStream out, const sys_process_prx_info_t* p)
{
    io_printf(out, "prx->size = %d\n", (i32)p->size);
    io_printf(out, "prx->magic = 0x%08x\n", p->magic);
    io_printf(out, "prx->version = 0x%08x\n", p->version);
    io_printf(out, "prx->sdk_version = 0x%08x\n", p->sdk_version);
    io_printf(out, "prx->lib_ent_top = 0x%08x\n", p->lib_ent_top);
    io_printf(out, "prx->lib_ent_btm = 0x%08x\n", p->lib_ent_btm);
    io_printf(out, "prx->lib_stub_top = 0x%08x\n", p->lib_stub_top);
    io_printf(out, "prx->lib_stub_btm = 0x%08x\n", p->lib_stub_btm);
    io_printf(out, "prx->unknown_1 = 0x%04x\n", p->unknown_1);
    io_printf(out, "prx->unknown_2 = 0x%04x\n", p->unknown_2);
    io_printf(out, "prx->unknown_3 = 0x%08x\n", p->unknown_3);
}

// Copies size bytes at offset of the stream into a new host file, as far as the
// stream has them.
static void elf_dump_raw(IoStream stream, u64 file_size, const char* name, u64 offset, u64 size)
{
    // A range that starts beyond the file yields no output file at all, and one that runs over the
    // end is shortened: with 100 bytes in the file, offset 80 and size 50, 20 bytes are written.
    if (offset > file_size)
        return;
    if (size > file_size - offset)
        size = file_size - offset;
    IoStream out;
    if (!io_create(&out, name))
        return;
    // Copying in pieces of 1 MiB bounds the buffer, however large the segment or section is.
    enum { CHUNK = 1 << 20 };
    u8* buffer = (u8*)memtrack_malloc(CHUNK, __FILE__, __LINE__);
    io_seek(stream, offset);
    while (size) {
        u32 n = size < CHUNK ? (u32)size : (u32)CHUNK;
        u32 got = 0;
        io_read(buffer, n, stream, &got);
        // Without this exit a stream that delivers nothing more would leave size unchanged and the
        // loop would not end.
        if (got == 0)
            break;
        io_write(buffer, got, out);
        // Counts what was really read, so a short read is followed by another for the rest.
        size -= got;
    }
    memtrack_free(buffer);
    io_close(&out);
}

// Writes each program header's file bytes to phdr_NNN and the headers themselves to phdr.txt.
template <class Phdr>
static void elf_dump_segments(IoStream stream, u64 file_size, const Phdr* phdrs, u32 count,
                              void (*dump)(IoStream, const Phdr*))
{
    char name[32];
    // phdrs can be null although count is not 0, when the file was refused before its table was
    // read; the condition in both loops covers that.
    for (u32 i = 0; i < count && phdrs; i++)
        if (phdrs[i].p_filesz) {
            // The index is padded to three digits, as in phdr_007, and a larger one simply takes
            // more; e_phnum has 16 bits, so the name fits well within 32 characters.
            snprintf(name, sizeof(name), "phdr_%03d", (int)i);
            elf_dump_raw(stream, file_size, name, phdrs[i].p_offset, phdrs[i].p_filesz);
        }
    IoStream out;
    if (io_create(&out, "phdr.txt")) {
        for (u32 i = 0; i < count && phdrs; i++) {
            io_printf(out, "--- phdr [%d] ---\n", (int)i);
            dump(out, &phdrs[i]);
        }
        io_close(&out);
    }
}

// ---- Elf64 ----

static ElfCodeLoadedHook s_code_loaded;

// One hook serves every Elf64 object, and a later call replaces it. Load calls it once program
// header 1 is in memory, so it must be set before Load; null turns it off.
void elf_set_code_loaded_hook(ElfCodeLoadedHook hook)
{
    s_code_loaded = hook;
}

// Whether the segment is copied into guest memory: one of the loaded types, and not empty.
static bool elf64_is_loaded(const Elf64Phdr& ph)
{
    // p_filesz may be 0 in a loaded segment: memory that is purely zero-filled has just a p_memsz.
    u32 type = ph.p_type;
    bool loaded_type =
        type == ELF_PT_LOAD || type == ELF_PT_TLS || type == ELF_PT_PROC_PARAM || type == ELF_PT_PRX_PARAM;
    return loaded_type && (ph.p_filesz != 0 || ph.p_memsz != 0);
}

// What the guest may do with a loaded segment: the attributes follow the header's
// position, so only headers 0 and 1 are code and data.
static i32 elf64_segment_access(u32 index, const Elf64Phdr& ph)
{
    if (ph.p_type == ELF_PT_LOAD && index == 0)
        return MEM_ATTR_READ | MEM_ATTR_EXEC;
    if (ph.p_type == ELF_PT_LOAD && index == 1)
        return MEM_ATTR_READ | MEM_ATTR_WRITE;
    if (ph.p_type == ELF_PT_TLS)
        return MEM_ATTR_READ;
    // Parameter records and PT_LOAD headers from index 2 on get no access bits, so RoomAt passes
    // over them when asked for any access.
    return 0;
}

// Reset covers the members that Close releases; the address results and the file size are set here
// because Reset leaves them alone.
Elf64::Elf64()
{
    Reset();
    ImageEnd = 0;
    CodeEnd = 0;
    ImageStart = 0;
    OpdMax = OpdMin = OpdSectionAddr = OpdSectionSize = 0;
    FileSize = 0;
}

Elf64::~Elf64()
{
    Close();
}

// Takes printf-style arguments. Once Error is set, further calls have no effect until Reset clears
// it.
void Elf64::Refuse(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    elf_refuse(Error, sizeof(Error), format, args);
    va_end(args);
}

// Failing to open the path is fatal, but a malformed file is only refused, and IsValid reports
// that. The checks build on each other: the counts and offsets in the header are tested before the
// tables are read, and the tables before anything they point to is read, so their order matters.
void Elf64::Open(const char* path)
{
    Close();
    if (!io_open_read(&Stream, path, true))
        FATAL("Can't open %s: %s\n", path, io_open_failure());
    FileSize = io_size(Stream);
    // elf_read_ehdr64 starts at the current position, so the stream is put back to the beginning
    // explicitly.
    io_seek(Stream, 0);
    Ehdr = elf_read_ehdr64(Stream);
    if (!Ehdr) {
        Refuse("the file (%llu bytes) is shorter than an ELF64 header", (unsigned long long)FileSize);
        return;
    }
    const u8* id = Ehdr->e_ident;
    // The literal is split because a hex escape takes in as many hex digits as follow, and the E
    // of ELF would count as one.
    if (memcmp(id, "\x7F" "ELF", 4) != 0) {
        Refuse("no ELF signature");
        return;
    }
    // Byte 4 of the identification is the class, 2 for 64-bit. Other entry sizes are refused
    // because the parsers use fixed offsets and step by fixed sizes; a section entry size of 0 is
    // let through, as a file without section headers may have it.
    if (id[4] != 2 || Ehdr->e_phentsize != ELF64_PHDR_SIZE || (Ehdr->e_shentsize != 0 && Ehdr->e_shentsize != 64)) {
        Refuse("not an ELF64 file (class %u, program header size %u, section header size %u)", id[4],
               Ehdr->e_phentsize, Ehdr->e_shentsize);
        return;
    }
    u32 phnum = Ehdr->e_phnum, shnum = Ehdr->e_shnum;
    if (!elf_fits(Ehdr->e_phoff, (u64)phnum * ELF64_PHDR_SIZE, FileSize)) {
        Refuse("%u program headers at 0x%llx run past the end of the file (%llu bytes)", phnum,
               (unsigned long long)Ehdr->e_phoff, (unsigned long long)FileSize);
        return;
    }
    // A section count of 0 means no table, and e_shoff is then left unchecked.
    if (shnum && !elf_fits(Ehdr->e_shoff, (u64)shnum * ELF64_SHDR_SIZE, FileSize)) {
        Refuse("%u section headers at 0x%llx run past the end of the file (%llu bytes)", shnum,
               (unsigned long long)Ehdr->e_shoff, (unsigned long long)FileSize);
        return;
    }
    // Shdrs is indexed with e_shstrndx further down, which relies on this test.
    if (shnum && Ehdr->e_shstrndx >= shnum) {
        Refuse("section-name index %u is not below the section count %u", Ehdr->e_shstrndx, shnum);
        return;
    }
    Phdrs = elf_read_phdrs64(Stream, Ehdr->e_phoff, phnum);
    Shdrs = elf_read_shdrs64(Stream, Ehdr->e_shoff, shnum);
    // A null table is an error only if its count is not 0, since elf_read_table also returns null
    // for empty tables.
    if ((phnum && !Phdrs) || (shnum && !Shdrs)) {
        Refuse("the file ends inside its header tables");
        return;
    }
    // A header without file bytes passes whatever its offset, because nothing is read from there.
    for (u32 i = 0; i < phnum; i++)
        if (Phdrs[i].p_filesz && !elf_fits(Phdrs[i].p_offset, Phdrs[i].p_filesz, FileSize)) {
            Refuse("program header %u: 0x%llx bytes at 0x%llx run past the end of the file (%llu bytes)", i,
                   (unsigned long long)Phdrs[i].p_filesz, (unsigned long long)Phdrs[i].p_offset,
                   (unsigned long long)FileSize);
            return;
        }
    // A NOBITS section such as .bss has a size in memory but no bytes in the file, so its size
    // must not be measured against the file.
    for (u32 i = 0; i < shnum; i++)
        if (Shdrs[i].sh_type != ELF_SHT_NOBITS && Shdrs[i].sh_size &&
            !elf_fits(Shdrs[i].sh_offset, Shdrs[i].sh_size, FileSize)) {
            Refuse("section %u: 0x%llx bytes at 0x%llx run past the end of the file (%llu bytes)", i,
                   (unsigned long long)Shdrs[i].sh_size, (unsigned long long)Shdrs[i].sh_offset,
                   (unsigned long long)FileSize);
            return;
        }
    if (shnum) {
        const Elf64Shdr& names = Shdrs[Ehdr->e_shstrndx];
        if (names.sh_type == ELF_SHT_NOBITS) {
            Refuse("the section-name table %u has no bytes in the file", Ehdr->e_shstrndx);
            return;
        }
        ShstrtabSize = (u32)names.sh_size;
        if (ShstrtabSize) {
            Shstrtab = (u8*)memtrack_malloc(ShstrtabSize, __FILE__, __LINE__);
            io_seek(Stream, names.sh_offset);
            // The buffer stays in Shstrtab after a failed read as well, and Close frees it.
            if (!elf_read_exact(Stream, Shstrtab, ShstrtabSize))
                Refuse("the file ends inside the section-name table");
        }
    }
}

// Checks each segment that Load will copy, so that Load can write without range tests of its own.
// It uses Ehdr and Phdrs directly and therefore needs an Open that refused nothing, which IsValid
// tests first.
bool Elf64::CheckSegments()
{
    bool loads = false;
    for (u32 i = 0; i < Ehdr->e_phnum; i++) {
        const Elf64Phdr& ph = Phdrs[i];
        if (!elf64_is_loaded(ph))
            continue;
        // Load obtains p_memsz bytes of guest memory and reads p_filesz into them, so a larger
        // p_filesz would write past the range.
        if (ph.p_filesz > ph.p_memsz) {
            Refuse("program header %u: p_filesz 0x%llx exceeds p_memsz 0x%llx", i, (unsigned long long)ph.p_filesz,
                   (unsigned long long)ph.p_memsz);
            return false;
        }
        // The records are read whole from where their header puts them.
        u64 record = 0;
        if (ph.p_type == ELF_PT_PROC_PARAM)
            record = SYS_PROCESS_PARAM_SIZE;
        else if (ph.p_type == ELF_PT_PRX_PARAM)
            record = SYS_PROCESS_PRX_INFO_SIZE;
        // Load parses a whole parameter record at p_vaddr even if p_memsz is smaller, so the
        // larger of the two sizes has to fit.
        u64 size = ph.p_memsz > record ? ph.p_memsz : record;
        if (!elf_fits(ph.p_vaddr, size, MEM_MAIN_SIZE)) {
            Refuse("program header %u: 0x%llx bytes at 0x%llx lie outside guest main memory", i,
                   (unsigned long long)size, (unsigned long long)ph.p_vaddr);
            return false;
        }
        // TLS and parameter segments alone do not make a program: at least one non-empty PT_LOAD
        // is required.
        loads |= ph.p_type == ELF_PT_LOAD;
    }
    if (!loads) {
        Refuse("no loadable segment");
        return false;
    }
    return true;
}

// Not const, because a failed check records its reason in Error, and later calls then return false
// at once. Open has settled that the file is well formed; this decides whether it is a program for
// this machine.
bool Elf64::IsValid()
{
    if (Error[0] || !Ehdr)
        return false;
    const u8* id = Ehdr->e_ident;
    // Bytes 5 to 8 of the identification are the data encoding (2 is big-endian), the ELF version,
    // the OS ABI and the ABI version.
    if (id[5] != 2 || id[6] != 1 || id[7] != ELF_OSABI_CELL_LV2 || id[8] != 0) {
        Refuse("not a big-endian PS3 ELF (data %u, version %u, OS ABI 0x%02x, ABI version %u)", id[5], id[6],
               id[7], id[8]);
        return false;
    }
    if ((Ehdr->e_type != ELF_ET_EXEC && Ehdr->e_type != ELF_ET_PS3PRX_EXEC) || Ehdr->e_machine != ELF_EM_PPC64 ||
        Ehdr->e_version != 1) {
        Refuse("not a PPU executable (e_type 0x%04x, e_machine %u, e_version %u)", Ehdr->e_type, Ehdr->e_machine,
               Ehdr->e_version);
        return false;
    }
    return CheckSegments();
}

// Copies the segments in header order and collects the image bounds, TLS description and parameter
// records on the way. Unlike a refusal in Open, every failure here is fatal. A second Load needs a
// new Open first if the file has a TLS or parameter segment, because those members must still be
// null.
void Elf64::Load()
{
    FATAL_IF(!IsValid());
    ImageEnd = 0;
    CodeEnd = 0;
    // Begins at the highest address so that the first segment lowers it; IsValid has made sure
    // that there is one.
    ImageStart = 0xFFFFFFFF;
    for (u32 i = 0; i < Ehdr->e_phnum; i++) {
        const Elf64Phdr& ph = Phdrs[i];
        if (!elf64_is_loaded(ph))
            continue;
        // Physical and virtual addresses must agree for ELF_ET_EXEC; the other accepted type,
        // ELF_ET_PS3PRX_EXEC, is exempt.
        if (Ehdr->e_type == ELF_ET_EXEC && ph.p_paddr != ph.p_vaddr)
            FATAL("phdr[i].p_paddr != phdr[i].p_vaddr");
        u32 vaddr = (u32)ph.p_vaddr, memsz = (u32)ph.p_memsz;
        u8* dst = mem_main_range(vaddr, memsz);
        // The whole range is cleared before the file bytes arrive, which leaves the part beyond
        // p_filesz zero: with p_filesz 0x100 and p_memsz 0x180, the last 0x80 bytes stay 0, as
        // .bss expects.
        memset(dst, 0, memsz);
        io_seek(Stream, ph.p_offset);
        if (!elf_read_exact(Stream, dst, (u32)ph.p_filesz))
            FATAL("program header %u: the executable ends early\n", i);
        // ImageEnd is one past the last byte: a segment at 0x10000 of 0x200 bytes gives 0x10200.
        if (vaddr + memsz > ImageEnd)
            ImageEnd = vaddr + memsz;
        if (vaddr < ImageStart)
            ImageStart = vaddr;
        mem_set_attr(vaddr, memsz, elf64_segment_access(i, ph));

        if (ph.p_type == ELF_PT_LOAD) {
            if (i == 0) {
                CodeEnd = vaddr + memsz;
            } else if (i == 1) {
                // FindOpdSection reads descriptors from guest memory, so it has to wait until this
                // segment's bytes are in place. The hook comes after it because it receives the
                // range of header 0 together with the bounds just found. A file whose header 1 is
                // not a loaded PT_LOAD gets neither step.
                FindOpdSection();
                if (s_code_loaded)
                    s_code_loaded((u32)Phdrs[0].p_vaddr, (u32)Phdrs[0].p_memsz, OpdMin, OpdMax);
            }
        } else if (ph.p_type == ELF_PT_TLS) {
            if (Tls)
                FATAL("Only one TLS header allowed!\n");
            Tls = TRACKED_NEW ElfTlsInfo{ph.p_vaddr, ph.p_filesz, ph.p_memsz};
        } else if (ph.p_type == ELF_PT_PROC_PARAM) {
            if (Param)
                FATAL("Only one PARAM header allowed!\n");
            // Parsed from guest memory, where the copy above has just put the record, and not from
            // the file again.
            const u8* p = mem_main_range(vaddr, SYS_PROCESS_PARAM_SIZE);
            Param = TRACKED_NEW sys_process_param_t;
            // Fills the eight u32 members as one run starting at size, so their order and width in
            // the structure must match the record.
            u32* words = &Param->size;
            for (u32 k = 0; k < 8; k++)
                words[k] = elf_be32(p + 4 * k);
            // A larger size is accepted, and the words beyond the known ones are ignored.
            if (Param->size < SYS_PROCESS_PARAM_SIZE)
                FATAL("param->size (%d) < sizeof(sys_process_param_t) (%d)\n", (i32)Param->size,
                      (i32)SYS_PROCESS_PARAM_SIZE);
            if (Param->magic != SYS_PROCESS_PARAM_MAGIC)
                FATAL("param->magic != SYS_PROCESS_PARAM_MAGIC");
        } else {
            // PT_PRX_PARAM is the one type left here, as elf64_is_loaded has filtered out the
            // rest. A new type added there needs its own branch above, or it would be parsed as
            // this record.
            if (PrxInfo)
                FATAL("Only one PRX header allowed!\n");
            const u8* p = mem_main_range(vaddr, SYS_PROCESS_PRX_INFO_SIZE);
            PrxInfo = TRACKED_NEW sys_process_prx_info_t;
            u32* words = &PrxInfo->size;
            for (u32 k = 0; k < 8; k++)
                words[k] = elf_be32(p + 4 * k);
            // Behind the eight words (32 bytes) come two halfwords, at 32 and 34, and a last word
            // at 36.
            PrxInfo->unknown_1 = elf_be16(p + 32);
            PrxInfo->unknown_2 = elf_be16(p + 34);
            PrxInfo->unknown_3 = elf_be32(p + 36);
            if (PrxInfo->size < SYS_PROCESS_PRX_INFO_SIZE)
                FATAL("prx->size (%d) < sizeof(sys_process_prx_info_t) (%d)\n", (i32)PrxInfo->size,
                      (i32)SYS_PROCESS_PRX_INFO_SIZE);
            if (PrxInfo->magic != SYS_PROCESS_PRX_INFO_MAGIC)
                FATAL("prx->magic != SYS_PROCESS_PRX_INFO_MAGIC");
        }
    }
}

// Returns how many bytes from address on stay within one loaded segment that grants all the
// requested access bits, or 0 if there is none. In a segment at 0x10000 of 0x200 bytes, address
// 0x10180 has 0x80 bytes left. Where segments overlap the largest room wins; adjoining ones are
// not added together.
u32 Elf64::RoomAt(u32 address, i32 access) const
{
    u64 room = 0;
    for (u32 i = 0; Ehdr && i < Ehdr->e_phnum; i++) {
        const Elf64Phdr& ph = Phdrs[i];
        if (!elf64_is_loaded(ph) || (elf64_segment_access(i, ph) & access) != access)
            continue;
        if (address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_memsz && ph.p_vaddr + ph.p_memsz - address > room)
            room = ph.p_vaddr + ph.p_memsz - address;
    }
    return (u32)room;
}

// For a 64-bit PowerPC program this is the address of a function descriptor, not of code, which
// FindOpdSection builds on. It is 0 when no header has been read.
u64 Elf64::GetEntry() const
{
    return Ehdr ? Ehdr->e_entry : 0;
}

// Finds the descriptor table without its name: the entry point is the address of a descriptor, so
// the section that contains it is the table. OpdMin and OpdMax become the lowest and highest code
// address found in it, and all four members stay 0 if no section matches.
void Elf64::FindOpdSection()
{
    OpdMax = OpdMin = OpdSectionAddr = OpdSectionSize = 0;
    if (!Ehdr || !Shdrs)
        return;
    u64 entry = Ehdr->e_entry;
    for (u32 i = 0; i < Ehdr->e_shnum; i++) {
        const Elf64Shdr& sh = Shdrs[i];
        // The lower bound is tested first so that the subtraction can't wrap: entry 0x20010 in a
        // section at 0x20000 of 0x40 bytes gives 0x10, which is inside.
        if (sh.sh_size == 0 || entry < sh.sh_addr || entry - sh.sh_addr >= sh.sh_size)
            continue;
        OpdSectionAddr = (u32)sh.sh_addr;
        OpdSectionSize = (u32)sh.sh_size;
        // Sections that are not mapped into memory have address 0, so a match there is no table to
        // read, and the bounds stay 0.
        if (OpdSectionAddr == 0)
            return;
        OpdMax = 0;
        OpdMin = 0xFFFFFFFF;
        // A descriptor takes 8 bytes, of which the first word, the code address, is read. A
        // section of 0x40 bytes has 8 of them; a trailing part shorter than 8 bytes is left out.
        for (u32 k = 0; k < OpdSectionSize / 8; k++) {
            const u8* desc = mem_main_range(OpdSectionAddr + 8 * k, 4);
            // Stops where the table leaves main memory or its 32-bit address wraps round, and
            // keeps the bounds gathered so far.
            if (!desc || OpdSectionAddr + 8 * k < OpdSectionAddr)
                break;
            u32 code = elf_be32(desc);
            if (code > OpdMax)
                OpdMax = code;
            if (code < OpdMin)
                OpdMin = code;
        }
        return;
    }
}

// Also runs on objects that hold nothing, since Open calls it first and the destructor last, so
// the release functions must go on accepting a closed stream and null pointers. Tables come from
// memtrack_malloc and the records from TRACKED_NEW, hence the two ways of freeing.
void Elf64::Close()
{
    io_close(&Stream);
    memtrack_free(Ehdr);
    memtrack_free(Phdrs);
    memtrack_free(Shdrs);
    memtrack_free(Shstrtab);
    delete Tls;
    delete Param;
    delete PrxInfo;
    Reset();
}

// Overwrites the pointers without freeing them, so on an open object it may run only after Close
// has released them. The image bounds, OPD members and FileSize keep their values and can still be
// read after Close.
void Elf64::Reset()
{
    Stream = IoStream{IO_CLOSED, nullptr};
    Ehdr = nullptr;
    Phdrs = nullptr;
    Shdrs = nullptr;
    Shstrtab = nullptr;
    Tls = nullptr;
    Param = nullptr;
    PrxInfo = nullptr;
    ShstrtabSize = 0;
    Error[0] = 0;
}

// Works on a refused file too as long as its header was read, which is why the tables are tested
// for null. The output names are relative, so everything is written between the io_push_dir call
// with dir and the one with null at the end.
void Elf64::Dump(const char* dir)
{
    if (!Ehdr || !io_push_dir(dir))
        return;
    elf_dump_segments(Stream, FileSize, Phdrs, Ehdr->e_phnum, elf_dump_phdr64);
    char name[32];
    for (u32 i = 0; i < Ehdr->e_shnum && Shdrs; i++)
        if (Shdrs[i].sh_size) {
            snprintf(name, sizeof(name), "shdr_%03d", (int)i);
            elf_dump_raw(Stream, FileSize, name, Shdrs[i].sh_offset, Shdrs[i].sh_size);
        }
    IoStream out;
    if (io_create(&out, "ehdr.txt")) {
        elf_dump_ehdr64(out, Ehdr);
        io_close(&out);
    }
    if (io_create(&out, "shdr.txt")) {
        for (u32 i = 0; i < Ehdr->e_shnum && Shdrs; i++) {
            // A name is the table's bytes from sh_name up to a NUL or the table's end.
            u32 at = Shdrs[i].sh_name < ShstrtabSize ? Shdrs[i].sh_name : ShstrtabSize;
            const char* text = Shstrtab ? (const char*)Shstrtab + at : "";
            // If sh_name lies beyond the table, at equals ShstrtabSize, the search covers 0 bytes
            // and the name comes out empty.
            const void* nul = memchr(text, 0, ShstrtabSize - at);
            int len = nul ? (int)((const char*)nul - text) : (int)(ShstrtabSize - at);
            // The explicit length is needed because the last name in the table may have no NUL
            // behind it.
            io_printf(out, "--- shdr [%d] %.*s ---\n", (int)i, len, text);
            elf_dump_shdr64(out, &Shdrs[i]);
        }
        io_close(&out);
    }
    // Param and PrxInfo are filled by Load, so a dump taken after Open alone has neither of these
    // files.
    if (Param && io_create(&out, "param.txt")) {
        elf_dump_param(out, Param);
        io_close(&out);
    }
    if (PrxInfo && io_create(&out, "prx.txt")) {
        elf_dump_prx_info(out, PrxInfo);
        io_close(&out);
    }
    io_push_dir(nullptr);
}

// ---- Elf32 ----

// Whether the segment is copied into the local storage: a non-empty PT_LOAD.
static bool elf32_is_loaded(const Elf32Phdr& ph)
{
    return ph.p_type == ELF_PT_LOAD && (ph.p_filesz != 0 || ph.p_memsz != 0);
}

// As in Elf64, the bounds and the file size are set here because Reset does not touch them.
Elf32::Elf32()
{
    Reset();
    ImageEnd = 0;
    ImageStart = 0;
    FileSize = 0;
}

Elf32::~Elf32()
{
    Close();
}

void Elf32::Refuse(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    elf_refuse(Error, sizeof(Error), format, args);
    va_end(args);
}

// Only opens the stream; Parse takes it over and is the common path for files and images in
// memory.
void Elf32::Open(const char* path)
{
    IoStream stream;
    if (!io_open_read(&stream, path, true))
        FATAL("Can't open %s: %s\n", path, io_open_failure());
    Parse(stream);
}

// Takes ownership of the stream: it is stored at once and closed by Close, even if the image is
// refused. The previous image is released first. The image bounds are worked out here from the
// headers, before any segment is copied, whereas Elf64 finds them in Load.
void Elf32::Parse(IoStream stream)
{
    Close();
    Stream = stream;
    FileSize = io_size(Stream);
    // The checks below measure against FileSize, so an image in memory is unusable without one.
    if (Stream.Type == IO_MEMORY && FileSize == 0) {
        Refuse("an SPU image in memory needs a size");
        return;
    }
    io_seek(Stream, 0);
    Ehdr = elf_read_ehdr32(Stream);
    if (!Ehdr) {
        Refuse("the image (%llu bytes) is shorter than an ELF32 header", (unsigned long long)FileSize);
        return;
    }
    if (memcmp(Ehdr->e_ident, "\x7F" "ELF", 4) != 0) {
        Refuse("no ELF signature");
        return;
    }
    // Class 1 is 32-bit. The section fields are not checked because this class reads no section
    // headers.
    if (Ehdr->e_ident[4] != 1 || Ehdr->e_phentsize != ELF32_PHDR_SIZE) {
        Refuse("not an ELF32 image (class %u, program header size %u)", Ehdr->e_ident[4], Ehdr->e_phentsize);
        return;
    }
    u32 phnum = Ehdr->e_phnum;
    if (!elf_fits(Ehdr->e_phoff, (u64)phnum * ELF32_PHDR_SIZE, FileSize)) {
        Refuse("%u program headers at 0x%x run past the end of the image (%llu bytes)", phnum, Ehdr->e_phoff,
               (unsigned long long)FileSize);
        return;
    }
    Phdrs = elf_read_phdrs32(Stream, Ehdr->e_phoff, phnum);
    if (phnum && !Phdrs) {
        Refuse("the image ends inside its program headers");
        return;
    }
    // Kept in 64 bits so that the end of a segment can't wrap: 0xFFFFFF00 + 0x200 is 0x100000100,
    // which is then capped at 0xFFFFFFFF. Without a loaded segment, ImageStart ends up as
    // 0xFFFFFFFF and ImageEnd as 0.
    u64 end = 0, start = 0xFFFFFFFF;
    for (u32 i = 0; i < phnum; i++) {
        const Elf32Phdr& ph = Phdrs[i];
        if (ph.p_filesz && !elf_fits(ph.p_offset, ph.p_filesz, FileSize)) {
            Refuse("program header %u: 0x%x bytes at 0x%x run past the end of the image (%llu bytes)", i,
                   ph.p_filesz, ph.p_offset, (unsigned long long)FileSize);
            return;
        }
        if (!elf32_is_loaded(ph))
            continue;
        if (Ehdr->e_type == ELF_ET_EXEC && ph.p_paddr != ph.p_vaddr)
            FATAL("phdr[i].p_paddr != phdr[i].p_vaddr");
        if ((u64)ph.p_vaddr + ph.p_memsz > end)
            end = (u64)ph.p_vaddr + ph.p_memsz;
        if (ph.p_vaddr < start)
            start = ph.p_vaddr;
    }
    ImageEnd = end > 0xFFFFFFFF ? 0xFFFFFFFF : (u32)end;
    ImageStart = (u32)start;
}

// With Error empty, Parse got to its end, so Phdrs is present whenever e_phnum is not 0. An image
// without loadable segments is accepted here, unlike in Elf64.
bool Elf32::IsValid()
{
    if (Error[0] || !Ehdr)
        return false;
    const u8* id = Ehdr->e_ident;
    if (id[5] != 2 || id[6] != 1 || Ehdr->e_type != ELF_ET_EXEC || Ehdr->e_machine != ELF_EM_SPU ||
        Ehdr->e_version != 1) {
        Refuse("not a big-endian SPU executable (data %u, version %u, e_type 0x%04x, e_machine %u, e_version %u)",
               id[5], id[6], Ehdr->e_type, Ehdr->e_machine, Ehdr->e_version);
        return false;
    }
    for (u32 i = 0; i < Ehdr->e_phnum; i++) {
        const Elf32Phdr& ph = Phdrs[i];
        if (!elf32_is_loaded(ph))
            continue;
        if (ph.p_filesz > ph.p_memsz) {
            Refuse("program header %u: p_filesz 0x%x exceeds p_memsz 0x%x", i, ph.p_filesz, ph.p_memsz);
            return false;
        }
        // LoadSegments writes to ls + p_vaddr with no test of its own and depends on this one.
        if (!elf_fits(ph.p_vaddr, ph.p_memsz, SPU_LS_SIZE)) {
            Refuse("program header %u: 0x%x bytes at 0x%x lie outside the 256 KiB local storage", i, ph.p_memsz,
                   ph.p_vaddr);
            return false;
        }
    }
    return true;
}

u32 Elf32::GetEntry() const
{
    return Ehdr ? Ehdr->e_entry : 0;
}

// ls must point to SPU_LS_SIZE writable bytes; those outside the segments are left as they were.
// Nothing in the object but the stream position changes, so one parsed image can be loaded many
// times.
void Elf32::LoadSegments(u8* ls)
{
    FATAL_IF(!IsValid());
    for (u32 i = 0; i < Ehdr->e_phnum; i++) {
        const Elf32Phdr& ph = Phdrs[i];
        if (!elf32_is_loaded(ph))
            continue;
        if (Ehdr->e_type == ELF_ET_EXEC && ph.p_paddr != ph.p_vaddr)
            FATAL("phdr[i].p_paddr != phdr[i].p_vaddr");
        // Clears the full memory size first, so what p_filesz does not cover reads as zero.
        memset(ls + ph.p_vaddr, 0, ph.p_memsz);
        io_seek(Stream, ph.p_offset);
        if (!elf_read_exact(Stream, ls + ph.p_vaddr, ph.p_filesz))
            FATAL("program header %u: the SPU image ends early\n", i);
    }
}

void Elf32::Close()
{
    io_close(&Stream);
    memtrack_free(Ehdr);
    memtrack_free(Phdrs);
    Reset();
}

// Forgets the pointers without freeing them, which is Close's task; ImageStart, ImageEnd and
// FileSize survive.
void Elf32::Reset()
{
    Stream = IoStream{IO_CLOSED, nullptr};
    Ehdr = nullptr;
    Phdrs = nullptr;
    Error[0] = 0;
}

// Writes the segments and both kinds of header; needs no valid SPU image, just a header that could
// be read.
void Elf32::Dump(const char* dir)
{
    if (!Ehdr || !io_push_dir(dir))
        return;
    elf_dump_segments(Stream, FileSize, Phdrs, Ehdr->e_phnum, elf_dump_phdr32);
    IoStream out;
    if (io_create(&out, "ehdr.txt")) {
        elf_dump_ehdr32(out, Ehdr);
        io_close(&out);
    }
    io_push_dir(nullptr);
}
