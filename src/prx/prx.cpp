/*
 * Links the guest's imported functions to native handlers. Modules first fill a registry keyed by
 * module name and FNID; LoadStubs then checks and copies the image's import stubs, and
 * ImportFunctions builds a thunk and a descriptor in guest memory for each import and points the
 * guest's slots at the descriptors. When the PPU side reaches a thunk, prx_hle_function turns its
 * address back into a function record through the index stored in it. Imports without a registered
 * handler share one that does nothing, with their records in a second table.
 */
#include "prx.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "hle.h"
#include "io.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_exec.h"

// A growable array of records with the emulator's growth rule.
struct PrxTable
{
    u32 Count;
    u32 Capacity;
    PrxFunction* Records;

    void Append(const PrxFunction& f) { memtrack_append(Records, Count, Capacity, f, __FILE__, __LINE__); }

    void Free()
    {
        memtrack_free(Records);
        *this = PrxTable{0, 0, nullptr};
    }
};

static PrxTable g_prx_registry;
// Fallback records of the imports that no module registered, each with its own
// copy of the import's module name.
static PrxTable g_prx_unknown;

static const char PRX_UNKNOWN_NAME[] = "Unknown";

// Keeps the name and module pointers without copying the text, so they must live until
// prx_unregister_modules. A second record with the same module and FNID is stored but not found,
// since the lookup returns the first match.
void prx_register_function(prx_func_t handler, const char* name, const char* module, u32 fnid)
{
    g_prx_registry.Append(PrxFunction{handler, name, module, fnid});
}

void prx_unregister_modules()
{
    // The registry's strings belong to whoever registered them; only the module copies made by
    // ImportFunctions are freed, and before the table that holds their pointers.
    g_prx_registry.Free();
    for (u32 i = 0; i < g_prx_unknown.Count; i++)
        memtrack_free((void*)g_prx_unknown.Records[i].Module);
    g_prx_unknown.Free();
}

void prx_unknown_function(PpuContext*, bool)
{
}

// The registry index of (module, FNID), or -1.
static i64 prx_lookup(const char* module, u32 fnid)
{
    for (u32 i = 0; i < g_prx_registry.Count; i++) {
        const PrxFunction& f = g_prx_registry.Records[i];
        if (f.Fnid == fnid && strcmp(f.Module, module) == 0)
            return i;
    }
    return -1;
}

PrxFunction prx_find_function(const char* module, u32 fnid)
{
    i64 i = prx_lookup(module, fnid);
    if (i >= 0)
        return g_prx_registry.Records[i];
    return PrxFunction{prx_unknown_function, PRX_UNKNOWN_NAME, module, fnid};
}

u32 prx_get_function_count()
{
    return g_prx_registry.Count;
}

const PrxFunction* prx_get_function(u32 index)
{
    return index < g_prx_registry.Count ? &g_prx_registry.Records[index] : nullptr;
}

// Returns null unless the address holds a thunk whose index and handler agree with the current
// table, so a thunk is refused once its table has been emptied. The record pointer lasts until its
// table grows or is freed.
const PrxFunction* prx_thunk_function(u32 thunk_address)
{
    const u8* thunk = mem_main_range(thunk_address, IMPORT_THUNK_SIZE);
    if (!thunk)
        return nullptr;
    // Has to equal the bytes of PPU_PRX_CALL_MARKER as ImportFunctions stores it, big-endian.
    static const u8 MARKER[4] = {0x00, 0x33, 0x22, 0x11};
    if (memcmp(thunk, MARKER, 4) != 0)
        return nullptr;
    prx_func_t handler;
    u32 index;
    memcpy(&handler, thunk + IMPORT_THUNK_HANDLER, sizeof(handler));
    memcpy(&index, thunk + IMPORT_THUNK_INDEX, sizeof(index));
    const PrxTable& table = index & PRX_INDEX_UNKNOWN ? g_prx_unknown : g_prx_registry;
    index &= ~PRX_INDEX_UNKNOWN;
    if (index >= table.Count || table.Records[index].Handler != handler)
        return nullptr;
    return &table.Records[index];
}

static PpuHleFunction prx_hle_function(u32 thunk_address)
{
    const PrxFunction* f = prx_thunk_function(thunk_address);
    if (!f)
        return {};
    return {f->Handler, f->Module, f->Name};
}

// The interpreter's HLE calls and the disassembler find their functions here from
// the start.
static const struct PrxDispatchInstall
{
    PrxDispatchInstall() { g_ppu_dispatch.HleFunction = prx_hle_function; }
} s_dispatch_install;

// ---- Prx ----

Prx::Prx()
{
    Total = 0;
    Count = 0;
    Capacity = 0;
    Stubs = nullptr;
    Thunks = 0;
    Descriptors = 0;
    Error[0] = 0;
}

Prx::~Prx()
{
    memtrack_free(Stubs);
    Stubs = nullptr;
    Count = 0;
    Capacity = 0;
}

// The stub's module name in guest memory (checked by LoadStubs).
static const char* prx_stub_name(const LibStub& stub)
{
    const u8* first = mem_main_range(stub.stub_str, 1);
    if (!first)
        return nullptr;
    // The one-byte check above means stub_str is below MEM_MAIN_SIZE, so this cannot wrap. The
    // scan stops at the end of main memory or after the longest name and its terminator.
    u32 room = MEM_MAIN_SIZE - stub.stub_str;
    u32 limit = room < PRX_MODULE_NAME_MAX + 1 ? room : PRX_MODULE_NAME_MAX + 1;
    return memchr(first, 0, limit) ? (const char*)first : nullptr;
}

bool Prx::Refuse(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(Error, sizeof(Error), format, args);
    va_end(args);
    return false;
}

bool Prx::LoadStubs(const sys_process_prx_info_t* prx_info, const Elf64& image)
{
    Total = 0;
    Error[0] = 0;
    if (!prx_info)
        return true;
    u32 top = prx_info->lib_stub_top, btm = prx_info->lib_stub_btm;
    // A reversed table holds no stubs.
    if (top < btm && image.RoomAt(top, MEM_ATTR_READ) < btm - top)
        return Refuse("the import stub table %08x to %08x lies outside the loaded image", top, btm);
    // With whole stubs only, the loop below ends exactly at btm and each read stays inside the
    // range just checked.
    if (top < btm && (btm - top) % LIB_STUB_SIZE)
        return Refuse("the import stub table %08x to %08x is not a whole number of %u-byte stubs", top, btm,
                      (u32)LIB_STUB_SIZE);
    u64 total = 0;
    for (u32 at = top; at < btm; at += LIB_STUB_SIZE) {
        const u8* p = mem_main_range(at, LIB_STUB_SIZE);
        LibStub s;
        s.magic1 = hle_get_be32(p);
        s.magic2 = (u16)(p[4] << 8 | p[5]);
        s.func_num = (u16)(p[6] << 8 | p[7]);
        // Fills nine consecutive u32 fields, unknown_3 to unknown_8, from bytes 8 to 43 of the
        // stub. LibStub must keep them adjacent and in guest order.
        u32* words = &s.unknown_3;
        for (u32 k = 0; k < 9; k++)
            words[k] = hle_get_be32(p + 8 + 4 * k);
        u32 i = Count;
        if (s.magic1 != LIB_STUB_MAGIC_1)
            return Refuse("stubs[i].magic1 != LIB_STUB_MAGIC_1");
        if (s.magic2 != LIB_STUB_MAGIC_2)
            return Refuse("stubs[i].magic2 != LIB_STUB_MAGIC_2");
        // The linker reads the name, the FNIDs and the slots from the image and
        // writes the slots; nothing of the guest's memory outside it.
        u32 room = image.RoomAt(s.stub_str, MEM_ATTR_READ);
        const u8* name = mem_main_range(s.stub_str, room);
        // The extra byte is for the terminator, so a name of exactly PRX_MODULE_NAME_MAX
        // characters passes. With no room the name pointer is not used.
        if (!room || !memchr(name, 0, room < PRX_MODULE_NAME_MAX + 1 ? room : PRX_MODULE_NAME_MAX + 1))
            return Refuse("stubs[%u].stub_str %08x is no module name of at most %u characters inside the loaded image",
                          i, s.stub_str, (u32)PRX_MODULE_NAME_MAX);
        if (!name[0])
            return Refuse("stubs[%u].stub_str %08x is an empty module name", i, s.stub_str);
        // A stub without functions skips both address checks because its tables are never read.
        // func_num has 16 bits, so four times it is at most 262140 and cannot wrap.
        if (s.func_num && image.RoomAt(s.FNID, MEM_ATTR_READ) < 4u * s.func_num)
            return Refuse("stubs[%u].FNID: %u FNIDs at %08x lie outside the loaded image", i, s.func_num, s.FNID);
        if (s.func_num && image.RoomAt(s.FStub, MEM_ATTR_READ | MEM_ATTR_WRITE) < 4u * s.func_num)
            return Refuse("stubs[%u].FStub: %u slots at %08x lie outside the loaded image's writable segments", i,
                          s.func_num, s.FStub);
        memtrack_append(Stubs, Count, Capacity, s, __FILE__, __LINE__);
        total += s.func_num;
    }
    // The 64-bit sum keeps this product from wrapping: at 36 bytes a thunk, 119304647 functions
    // fit and one more is refused.
    if (total * IMPORT_THUNK_SIZE > 0xFFFFFFFFu)
        return Refuse("%llu imported functions are too many", (unsigned long long)total);
    Total = (u32)total;
    return true;
}

// Needs a successful LoadStubs, since Total sizes the blocks while the loops follow Count and
// func_num. Modules must be registered before: an import not found now keeps the do-nothing
// handler even if its function is registered later.
void Prx::ImportFunctions()
{
    // LoadStubs keeps Total x 36 within 32 bits.
    Thunks = mem_alloc(Total * IMPORT_THUNK_SIZE);
    Descriptors = mem_alloc(Total * PPU_FUNC_DESC_SIZE);
    mem_set_attr(Thunks, Total * IMPORT_THUNK_SIZE, MEM_ATTR_READ | MEM_ATTR_EXEC);
    mem_set_attr(Descriptors, Total * PPU_FUNC_DESC_SIZE, MEM_ATTR_READ);
    // Counts functions across all stubs while j restarts in each: if the first stub has 3,
    // function 1 of the second has k = 4 and its thunk lies at Thunks + 144.
    u32 k = 0;
    for (u32 i = 0; i < Count; i++) {
        const LibStub& s = Stubs[i];
        const char* module = prx_stub_name(s);
        FATAL_IF(!module);
        for (u32 j = 0; j < s.func_num; j++, k++) {
            u32 fnid = hle_get_be32(mem_main_range(s.FNID + 4 * j, 4));
            i64 found = prx_lookup(module, fnid);
            u32 index;
            PrxFunction f;
            if (found >= 0) {
                index = (u32)found;
                f = g_prx_registry.Records[index];
            } else {
                // The thunk outlives nothing the guest can change: keep our own copy.
                size_t len = strlen(module);
                char* copy = (char*)memtrack_malloc((u32)len + 1, __FILE__, __LINE__);
                memcpy(copy, module, len + 1);
                // Taken before Append raises Count, so it is the position the new record gets.
                index = PRX_INDEX_UNKNOWN | g_prx_unknown.Count;
                f = PrxFunction{prx_unknown_function, PRX_UNKNOWN_NAME, copy, fnid};
                g_prx_unknown.Append(f);
            }
            u32 thunk_addr = Thunks + IMPORT_THUNK_SIZE * k;
            u8* thunk = mem_main_range(thunk_addr, IMPORT_THUNK_SIZE);
            // Only the marker is big-endian, for the PPU side; the fields after it are host-order
            // values, of which prx_thunk_function copies back the handler and the index.
            hle_put_be32(thunk, PPU_PRX_CALL_MARKER);
            memcpy(thunk + IMPORT_THUNK_HANDLER, &f.Handler, 8);
            memcpy(thunk + IMPORT_THUNK_NAME, &f.Name, 8);
            memcpy(thunk + IMPORT_THUNK_MODULE, &f.Module, 8);
            memcpy(thunk + IMPORT_THUNK_FNID, &f.Fnid, 4);
            memcpy(thunk + IMPORT_THUNK_INDEX, &index, 4);

            u8* desc = mem_main_range(Descriptors + PPU_FUNC_DESC_SIZE * k, PPU_FUNC_DESC_SIZE);
            hle_put_be32(desc, thunk_addr);
            hle_put_be32(desc + 4, 0);
        }
    }
    // The slots last: they may lie over names and FNIDs that the loop above reads.
    k = 0;
    // Walks the functions in the same order as above, so k leads each slot to its own descriptor.
    for (u32 i = 0; i < Count; i++)
        for (u32 j = 0; j < Stubs[i].func_num; j++, k++)
            hle_put_be32(mem_main_range(Stubs[i].FStub + 4 * j, 4), Descriptors + PPU_FUNC_DESC_SIZE * k);
}

// Names and FNIDs are read from guest memory at the time of the call, so after ImportFunctions the
// dump shows whatever the slots have overwritten. Imports missing from the registry are listed as
// Unknown; if the directory cannot be entered, nothing is written.
void Prx::DumpStubs(const char* dir)
{
    if (!io_push_dir(dir))
        return;
    IoStream out;
    if (io_create(&out, "stubs.txt")) {
        for (u32 i = 0; i < Count; i++) {
            const LibStub& s = Stubs[i];
            const char* module = prx_stub_name(s);
            io_printf(out, "---- %03d ----\n", (int)i);
            io_printf(out, "stubs[i].magic1 = %08x\n", s.magic1);
            io_printf(out, "stubs[i].magic2 = %04x\n", s.magic2);
            io_printf(out, "stubs[i].func_num = %04x\n", s.func_num);
            io_printf(out, "stubs[i].unknown_3 = %08x\n", s.unknown_3);
            io_printf(out, "stubs[i].unknown_4 = %08x\n", s.unknown_4);
            io_printf(out, "stubs[i].stub_str = %s\n", module ? module : "");
            io_printf(out, "stubs[i].FNID = %08x\n", s.FNID);
            io_printf(out, "stubs[i].FStub = %08x\n", s.FStub);
            io_printf(out, "stubs[i].unknown_5 = %08x\n", s.unknown_5);
            io_printf(out, "stubs[i].unknown_6 = %08x\n", s.unknown_6);
            io_printf(out, "stubs[i].unknown_7 = %08x\n", s.unknown_7);
            io_printf(out, "stubs[i].unknown_8 = %08x\n", s.unknown_8);
            for (u32 j = 0; j < s.func_num; j++) {
                const u8* p = mem_main_range(s.FNID + 4 * j, 4);
                if (!p)
                    break;
                u32 fnid = hle_get_be32(p);
                i64 found = module ? prx_lookup(module, fnid) : -1;
                io_printf(out, "\t%08x %s\n", fnid, found >= 0 ? g_prx_registry.Records[found].Name : PRX_UNKNOWN_NAME);
            }
        }
        io_close(&out);
    }
    io_push_dir(nullptr);
}
