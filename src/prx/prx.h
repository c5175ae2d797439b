// Import linking: the registry of native (HLE) handlers of the system modules,
// keyed by module name and FNID, and the linker that gives every function the
// executable imports an ImportThunk in guest memory.
//
// ImportThunk, 36 guest bytes: the marker 00 33 22 11 (the HLE pseudo-instruction),
// the handler, the function's name and the module's name (host pointers in host
// order, unaligned), the FNID (host order), and a u32 handler index (host order)
// that names the registry record. The HLE call runs only what prx_thunk_function
// returns: a registered record whose handler matches the thunk, never an address
// read from guest memory alone.
#pragma once
#include "elf.h"
#include "types.h"

struct PpuContext;

// A native handler: the calling thread's context and whether an LV2 file-system call
// forwarded to it. Arguments are in r3 to r10 (then the guest stack at r1 + 112 + 8k),
// the result goes to r3, and execution goes on at the link register.
typedef void (*prx_func_t)(PpuContext* ctx, bool from_syscall);

struct PrxFunction
{
    prx_func_t Handler;
    const char* Name;
    const char* Module;
    u32 Fnid;
};

enum : u32
{
    IMPORT_THUNK_SIZE = 36,
    IMPORT_THUNK_HANDLER = 4,
    IMPORT_THUNK_NAME = 12,
    IMPORT_THUNK_MODULE = 20,
    IMPORT_THUNK_FNID = 28,
    IMPORT_THUNK_INDEX = 32,
    PPU_FUNC_DESC_SIZE = 8,
    // Handler indices with this bit name the fallback records of unknown imports.
    PRX_INDEX_UNKNOWN = 0x80000000,
    LIB_STUB_SIZE = 44,
    LIB_STUB_MAGIC_1 = 0x2C000001,
    LIB_STUB_MAGIC_2 = 9,
    PRX_MODULE_NAME_MAX = 255,
};

// Appends a record; duplicates are kept (the first registered wins at lookup). The
// strings must outlive the registry.
void prx_register_function(prx_func_t handler, const char* name, const char* module, u32 fnid);
// Registers the system modules, in the order sysPrxForUser, sys_fs, cellSysmodule,
// cellSysutil, cellGcmSys, sys_io, cellSpurs (the list lives beside them, in
// prx/modules.cpp).
void prx_register_modules();
// Frees the registry and the fallback records.
void prx_unregister_modules();
// The first record of the module (compared byte-wise) with the FNID; none: the
// fallback record (prx_unknown_function, "Unknown") with the given module and FNID.
PrxFunction prx_find_function(const char* module, u32 fnid);
// The handler of every import that no module registered: does nothing.
void prx_unknown_function(PpuContext* ctx, bool from_syscall);

u32 prx_get_function_count();
const PrxFunction* prx_get_function(u32 index);

// The record an HLE call at the guest address of a thunk may run: null unless the
// thunk lies in main memory, starts with the marker, and its handler index names a
// record whose handler is the one the thunk holds.
const PrxFunction* prx_thunk_function(u32 thunk_address);

// One import stub of the executable, in host order.
struct LibStub
{
    u32 magic1;
    u16 magic2;
    u16 func_num;
    u32 unknown_3;
    u32 unknown_4;
    u32 stub_str; // guest address of the module's name
    u32 FNID;     // guest address of func_num big-endian FNIDs
    u32 FStub;    // guest address of func_num big-endian slots
    u32 unknown_5;
    u32 unknown_6;
    u32 unknown_7;
    u32 unknown_8;
};

class Prx
{
public:
    Prx();
    virtual ~Prx();

    // Reads and checks the import stub table of the executable's PRX information
    // (none: no imports) against the loaded image: the table, each stub's module
    // name (NUL-terminated) and FNIDs lie in segments the guest may read, and its
    // slots in one it may also write. False, with the damage in GetError, otherwise.
    bool LoadStubs(const sys_process_prx_info_t* prx_info, const Elf64& image);
    const char* GetError() const { return Error; }
    // Writes a thunk and a descriptor per import and points the import's slot at it.
    void ImportFunctions();
    // Writes "stubs.txt" into the directory.
    void DumpStubs(const char* dir);

    u32 GetTotal() const { return Total; }
    u32 GetStubCount() const { return Count; }
    const LibStub* GetStub(u32 i) const { return i < Count ? &Stubs[i] : nullptr; }
    // Guest addresses of the thunk and descriptor blocks (0 before ImportFunctions).
    u32 GetThunks() const { return Thunks; }
    u32 GetDescriptors() const { return Descriptors; }

private:
    bool Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

    u32 Total;
    u32 Count;
    u32 Capacity;
    LibStub* Stubs;
    u32 Thunks;
    u32 Descriptors;
    char Error[256];
};
