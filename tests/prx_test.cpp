// The HLE registry and import linking on the fixture executables.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <windows.h>
#include "elf.h"
#include "elf_fixture.h"
#include "memory.h"
#include "ppu/ppu_decode.h"
#include "prx/prx.h"
#include "test_util.h"
#include "z_malloc2.h"

// Tests the way from a registered host handler to an import the guest can call. Handlers enter a
// global registry under module name and FNID, a fixture executable is written and loaded, Prx
// checks its stub table, and ImportFunctions points the guest's slots through descriptors at
// thunks. The tests then read guest memory back, or ask prx_thunk_function which record a thunk
// stands for. Registry and guest memory are shared state that the fixture resets between tests.
// Handlers are registered before linking, and the image is loaded before LoadStubs. The empty
// handlers here serve as addresses to compare.
static void handler_lock(PpuContext*, bool) {}
static void handler_exit(PpuContext*, bool) {}
static void handler_open(PpuContext*, bool) {}
static void handler_shadowed(PpuContext*, bool) {}

namespace {
// Owns the loaded executable and the guest memory around it. Load overwrites Elf without freeing
// it, so a test that loads a second image deletes the first and restarts memory itself.
class Linking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mem_init();
        Dir = test_dir("prx");
    }
    void TearDown() override
    {
        // Deleting null does nothing, so tests that never call Load end here too.
        delete Elf;
        // The registry outlives a test: records left in it would shift the indices and counts that
        // the next test expects.
        prx_unregister_modules();
        mem_shutdown();
    }

    // The order of these calls fixes the record indices that the tests use: lock 0, exit 1, open
    // 2, shadowed 3.
    void RegisterSome()
    {
        prx_register_function(handler_lock, "sys_lwmutex_lock", "sysPrxForUser", 0x1573dc3f);
        prx_register_function(handler_exit, "sys_process_exit", "sysPrxForUser", 0xe6f2c1e7);
        prx_register_function(handler_open, "cellFsOpen", "sys_fs", 0x718bf5f8);
        // Repeats the module and FNID of cellFsOpen on purpose, to show which of two equal entries
        // a lookup returns.
        prx_register_function(handler_shadowed, "shadowed", "sys_fs", 0x718bf5f8);
    }

    // Loads an image as start-up does and puts the heap above it.
    void Load(const TestElf& image)
    {
        std::string path = Dir + "\\link.elf";
        image.Write(path);
        Elf = new Elf64();
        Elf->Open(path.c_str());
        ASSERT_TRUE(Elf->IsValid()) << Elf->GetError();
        Elf->Load();
        // Has to follow Elf->Load, since the heap begins where the image ends. ImportFunctions
        // later takes its thunks and descriptors from this heap.
        mem_heap_init(Elf->GetImageEnd());
    }

    // Puts a guest word together from its bytes, high byte first, whatever the host's order: 00 33
    // 22 11 gives 0x00332211. The address is not checked.
    u32 Be32(u32 address) const
    {
        const u8* p = mem_get_base() + address;
        return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
    }

    // Reads a thunk field that is kept in the host's own format, such as a handler's pointer. It
    // copies with memcpy because thunks lie 36 bytes apart: an 8-byte field aligned in one thunk
    // is 4 bytes off in the next.
    template <class T>
    T HostField(u32 thunk, u32 offset) const
    {
        T v;
        memcpy(&v, mem_get_base() + thunk + offset, sizeof(T));
        return v;
    }

    std::string Dir;
    Elf64* Elf = nullptr;
};
}

TEST_F(Linking, RegistryKeepsRegistrationOrder)
{
    EXPECT_EQ(prx_get_function_count(), 0u);
    RegisterSome();
    ASSERT_EQ(prx_get_function_count(), 4u);
    EXPECT_STREQ(prx_get_function(0)->Name, "sys_lwmutex_lock");
    EXPECT_STREQ(prx_get_function(3)->Name, "shadowed");
    // Four records have the indices 0 to 3, so 4 is the first index past the end; it gives null.
    EXPECT_EQ(prx_get_function(4), nullptr);

    PrxFunction f = prx_find_function("sys_fs", 0x718bf5f8);
    EXPECT_EQ(f.Handler, handler_open) << "the first registered wins";
    // This FNID is registered, but under sys_fs: module and FNID must both match. A miss still
    // returns a filled record, with the fallback handler and the module and FNID that were asked
    // for.
    f = prx_find_function("sysPrxForUser", 0x718bf5f8);
    EXPECT_EQ(f.Handler, prx_unknown_function);
    EXPECT_STREQ(f.Name, "Unknown");
    EXPECT_STREQ(f.Module, "sysPrxForUser");
    EXPECT_EQ(f.Fnid, 0x718bf5f8u);
    f = prx_find_function("SYS_FS", 0x718bf5f8);
    EXPECT_EQ(f.Handler, prx_unknown_function) << "module names compare with case";

    prx_unregister_modules();
    EXPECT_EQ(prx_get_function_count(), 0u);
}

TEST_F(Linking, RegistryGrows)
{
    // Static because the registry keeps the pointers it is given, and TearDown clears the registry
    // after the test body has returned. The longest name, f199, takes 5 of the 8 bytes.
    static char names[200][8];
    for (int i = 0; i < 200; i++) {
        snprintf(names[i], sizeof(names[i]), "f%d", i);
        prx_register_function(handler_lock, names[i], "many", (u32)i);
    }
    EXPECT_EQ(prx_get_function_count(), 200u);
    // The lookups start once all 200 records are in, so a registry that lost or mixed up early
    // records while growing would fail here.
    for (int i = 0; i < 200; i++)
        ASSERT_STREQ(prx_find_function("many", (u32)i).Name, names[i]);
}

TEST_F(Linking, TwoStubsGiveFiveThunks)
{
    RegisterSome();
    Load(test_make_ppu_elf(test_default_imports()));
    // Taken after Load has set up the heap, so the later difference counts what linking allocates.
    u32 used = z_get_used();
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    ASSERT_EQ(prx.GetStubCount(), 2u);
    EXPECT_EQ(prx.GetTotal(), 5u);
    EXPECT_EQ(prx.GetStub(0)->magic1, (u32)LIB_STUB_MAGIC_1);
    EXPECT_EQ(prx.GetStub(1)->func_num, 2);
    prx.ImportFunctions();
    u32 t = prx.GetThunks(), d = prx.GetDescriptors();
    // 196 bytes round up to 7 units and 56 bytes to 2. With one more unit each for the header,
    // that makes 8 x 32 = 256 and 3 x 32 = 96.
    EXPECT_EQ(z_get_used() - used, 256u + 96u) << "5 x 36 + 16 bytes and 5 x 8 + 16 bytes, in units of 32 with a header";

    // Slots: stub 0's three, then stub 1's two; the second stub's first slot gets D + 24.
    for (u32 k = 0; k < 5; k++) {
        // Follows the chain a guest call takes: the slot holds a descriptor's address, and the
        // descriptor holds the code address and a TOC of 0. For k = 3, the slot at +12 holds d +
        // 24, and that descriptor holds t + 108, where the marker stands.
        EXPECT_EQ(Be32(FIX_SLOTS_VADDR + 4 * k), d + 8 * k) << k;
        EXPECT_EQ(Be32(d + 8 * k), t + 36 * k) << k;
        EXPECT_EQ(Be32(d + 8 * k + 4), 0u) << k;
        EXPECT_EQ(Be32(t + 36 * k), (u32)PPU_PRX_CALL_MARKER) << k;
    }
    EXPECT_EQ(Be32(FIX_SLOTS_VADDR + 12), d + 24);
    const u8* marker = mem_get_base() + t;
    EXPECT_EQ(marker[0], 0x00);
    EXPECT_EQ(marker[1], 0x33);
    EXPECT_EQ(marker[2], 0x22);
    EXPECT_EQ(marker[3], 0x11);

    // Thunks read and execute, descriptors read only.
    EXPECT_TRUE(mem_check(0, t, MEM_ATTR_READ | MEM_ATTR_EXEC, 4));
    // t + 176 is the last word of the fifth thunk, and d + 36 below is the last word of the fifth
    // descriptor, so the rights are seen to reach the end of both blocks.
    EXPECT_TRUE(mem_check(0, t + 36 * 5 - 4, MEM_ATTR_READ | MEM_ATTR_EXEC, 4));
    EXPECT_FALSE(mem_check(0, t, MEM_ATTR_WRITE, 4));
    EXPECT_TRUE(mem_check(0, d + 36, MEM_ATTR_READ, 4));
    EXPECT_FALSE(mem_check(0, d, MEM_ATTR_WRITE | MEM_ATTR_EXEC, 4));

    // Known imports name their registry record.
    const PrxFunction* exit = prx_get_function(1);
    // Import 2 is the third FNID of sysPrxForUser and matches registry record 1. The thunk's index
    // field holds the record's number, not the import's.
    u32 thunk = t + 36 * 2;
    EXPECT_EQ(HostField<prx_func_t>(thunk, IMPORT_THUNK_HANDLER), handler_exit);
    EXPECT_EQ(HostField<const char*>(thunk, IMPORT_THUNK_NAME), exit->Name);
    EXPECT_EQ(HostField<const char*>(thunk, IMPORT_THUNK_MODULE), exit->Module);
    EXPECT_EQ(HostField<u32>(thunk, IMPORT_THUNK_FNID), 0xe6f2c1e7u);
    EXPECT_EQ(HostField<u32>(thunk, IMPORT_THUNK_INDEX), 1u);
    EXPECT_EQ(prx_thunk_function(thunk), exit);
    EXPECT_EQ(prx_thunk_function(t)->Handler, handler_lock);
    // Import 3 is the first of the second stub. Its FNID is registered twice, and the thunk
    // carries the earlier handler.
    EXPECT_EQ(prx_thunk_function(t + 36 * 3)->Handler, handler_open);
}

TEST_F(Linking, UnknownImportsFallBack)
{
    RegisterSome();
    Load(test_make_ppu_elf(test_default_imports()));
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    prx.ImportFunctions();
    u32 t = prx.GetThunks();
    u8* base = mem_get_base();
    // sysPrxForUser 0x1bc200f4 (registered module, unknown FNID) and sys_fs 0x4d5ff8e2.
    struct Case { u32 k; const char* module; u32 fnid; } cases[] = {
        {1, "sysPrxForUser", 0x1bc200f4},
        {4, "sys_fs", 0x4d5ff8e2},
    };
    for (const Case& c : cases) {
        // k counts through both stubs: 1 is the second import of sysPrxForUser, and 4 is the
        // second of sys_fs, after the three of the first stub.
        u32 thunk = t + 36 * c.k;
        EXPECT_EQ(HostField<prx_func_t>(thunk, IMPORT_THUNK_HANDLER), prx_unknown_function);
        EXPECT_STREQ(HostField<const char*>(thunk, IMPORT_THUNK_NAME), "Unknown");
        const char* module = HostField<const char*>(thunk, IMPORT_THUNK_MODULE);
        EXPECT_STREQ(module, c.module);
        EXPECT_TRUE((const u8*)module < base || (const u8*)module >= base + MEM_BLOCK_SIZE)
            << "the module name is a copy, not guest memory";
        EXPECT_EQ(HostField<u32>(thunk, IMPORT_THUNK_FNID), c.fnid);
        // An unknown import resolves to a record as well, one that keeps what the image asked for.
        // The pointer comparison below shows that thunk and record share one copy of the module
        // name.
        const PrxFunction* f = prx_thunk_function(thunk);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Handler, prx_unknown_function);
        EXPECT_EQ(f->Module, module);
        EXPECT_EQ(f->Fnid, c.fnid);
    }
    // The guest changing its module names afterwards changes nothing.
    memset(base + FIX_NAMES_VADDR, 'Z', 16);
    EXPECT_STREQ(prx_thunk_function(t + 36 * 4)->Module, "sys_fs");
    // No assertion is needed: the test passes if the fallback handler returns, even with no
    // context.
    prx_unknown_function(nullptr, false);
}

TEST_F(Linking, ModuleNamesCompareWithCase)
{
    RegisterSome();
    // Both stubs import the same FNID and their names differ in case alone, so nothing but the
    // name can decide the result. With one import per stub, the second thunk lies at +36.
    Load(test_make_ppu_elf({{"sysprxforuser", {0x1573dc3f}}, {"sysPrxForUser", {0x1573dc3f}}}));
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    prx.ImportFunctions();
    EXPECT_EQ(prx_thunk_function(prx.GetThunks())->Handler, prx_unknown_function);
    EXPECT_EQ(prx_thunk_function(prx.GetThunks() + 36)->Handler, handler_lock);
}

TEST_F(Linking, EmptyStubTable)
{
    Load(test_make_ppu_elf({}));
    u32 used = z_get_used();
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    EXPECT_EQ(prx.GetStubCount(), 0u);
    EXPECT_EQ(prx.GetTotal(), 0u);
    prx.ImportFunctions();
    // Without imports, 16 bytes remain in each block. They take one unit plus one for the header,
    // so 2 x 2 x 32 = 128.
    EXPECT_EQ(z_get_used() - used, 128u) << "two empty blocks of two units each";

    // An executable without PRX information is no error: a null pointer gives an empty table.
    Prx none;
    EXPECT_TRUE(none.LoadStubs(nullptr, *Elf));
    EXPECT_EQ(none.GetTotal(), 0u);
}

// A thunk lies in guest memory, so its fields count only where marker, handler and index agree
// with the host's own tables. The steps change the first thunk one field at a time and build on
// each other until it is restored.
TEST_F(Linking, HleCallsReachOnlyRegisteredHandlers)
{
    RegisterSome();
    Load(test_make_ppu_elf(test_default_imports()));
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    prx.ImportFunctions();
    u32 t = prx.GetThunks();
    u8* base = mem_get_base();
    ASSERT_NE(prx_thunk_function(t), nullptr);

    // A guest store that points the handler at another host address.
    u8 saved[IMPORT_THUNK_SIZE];
    memcpy(saved, base + t, sizeof(saved));
    void* evil = (void*)&abort;
    memcpy(base + t + IMPORT_THUNK_HANDLER, &evil, 8);
    // The index still names record 0, whose handler is handler_lock, so the foreign address does
    // not match and no record is returned.
    EXPECT_EQ(prx_thunk_function(t), nullptr);
    // Another registered handler's address, but the index names a different record.
    prx_func_t other = handler_open;
    memcpy(base + t + IMPORT_THUNK_HANDLER, &other, 8);
    EXPECT_EQ(prx_thunk_function(t), nullptr);
    // Handler and index agree on a registered record: that record is what runs.
    u32 index = 2;
    memcpy(base + t + IMPORT_THUNK_INDEX, &index, 4);
    // The handler field still holds handler_open from the step before. With index 2 the two agree
    // again, although the image linked this thunk to record 0.
    EXPECT_EQ(prx_thunk_function(t), prx_get_function(2));
    // Indices out of range, for both tables.
    index = 4;
    // The registry holds the records 0 to 3, so 4 is the first index past its end.
    memcpy(base + t + IMPORT_THUNK_INDEX, &index, 4);
    EXPECT_EQ(prx_thunk_function(t), nullptr);
    // The flag selects the table of unknown imports. This image has two of them, so 2 is the first
    // index past that table's end.
    index = PRX_INDEX_UNKNOWN | 2;
    memcpy(base + t + IMPORT_THUNK_INDEX, &index, 4);
    EXPECT_EQ(prx_thunk_function(t), nullptr);
    index = 0xFFFFFFFF;
    memcpy(base + t + IMPORT_THUNK_INDEX, &index, 4);
    EXPECT_EQ(prx_thunk_function(t), nullptr);
    // Putting the saved bytes back makes the thunk resolve again, so the refusals came from the
    // changed fields and left no lasting state.
    memcpy(base + t, saved, sizeof(saved));
    EXPECT_NE(prx_thunk_function(t), nullptr);

    // No marker, or no room for a thunk.
    base[t + 3] = 0x12;
    // The last marker byte was 0x11, so one changed byte is enough for the address to stop being a
    // thunk.
    EXPECT_EQ(prx_thunk_function(t), nullptr);
    // Main memory ends at 0x10000000, which leaves 16 bytes here, fewer than the 36 of a thunk.
    EXPECT_EQ(prx_thunk_function(0x0FFFFFF0), nullptr);
    EXPECT_EQ(prx_thunk_function(0x20000000 + t), nullptr);
    EXPECT_EQ(prx_thunk_function(0), nullptr);
}

// ---- The stub table is checked ----

// Each field the linker follows must keep it inside the loaded image: the table,
// the names and FNIDs in segments the guest may read, the slots in one it may write.
TEST_F(Linking, DamagedStubsAreRefused)
{
    struct Case
    {
        const char* name;
        // Patches the image's bytes before it is written to disk. S0 and S1 are static and need no
        // capture, and a lambda without captures converts to this plain function pointer.
        void (*damage)(TestElf&);
        const char* message;
    };
    // Stub fields: +6 func_num, +16 stub_str, +20 FNID, +24 FStub. The code segment
    // ends at 0x11000, the data segment at 0x20800.
    static const u32 S0 = FIX_STUBS_VADDR, S1 = FIX_STUBS_VADDR + 44;
    static const Case cases[] = {
        {"magic1", [](TestElf& e) { e.Put32(e.FileOffset(S1), 0x2C000002); },
         "stubs[i].magic1 != LIB_STUB_MAGIC_1"},
        {"magic2", [](TestElf& e) { e.Put16(e.FileOffset(S0 + 4), 8); }, "stubs[i].magic2 != LIB_STUB_MAGIC_2"},
        {"name_null", [](TestElf& e) { e.Put32(e.FileOffset(S0 + 16), 0); },
         "stubs[0].stub_str 00000000 is no module name of at most 255 characters inside the loaded image"},
        {"name_last_byte_of_memory", [](TestElf& e) { e.Put32(e.FileOffset(S0 + 16), 0x0FFFFFFF); },
         "stubs[0].stub_str 0fffffff is no module name of at most 255 characters inside the loaded image"},
        {"name_between_segments", [](TestElf& e) { e.Put32(e.FileOffset(S0 + 16), 0x11000); },
         "stubs[0].stub_str 00011000 is no module name of at most 255 characters inside the loaded image"},
        {"name_too_long", [](TestElf& e) {
             // The 1024 letters end at 0x10e00, still inside the code segment, so the limit of 255
             // characters refuses this name and not the segment's end.
             for (u32 i = 0; i < 0x400; i++) e.Put8(e.FileOffset(FIX_NAMES_VADDR + i), 'n');
         }, "stubs[0].stub_str 00010a00 is no module name of at most 255 characters inside the loaded image"},
        {"name_runs_off_its_segment", [](TestElf& e) {
             // The four letters fill the code segment's last bytes, 0x10ffc to 0x10fff, which
             // leaves no terminating zero inside the segment.
             e.Put32(e.FileOffset(S1 + 16), 0x10FFC);
             e.Put32(e.FileOffset(0x10FFC), 0x61626364);
         }, "stubs[1].stub_str 00010ffc is no module name of at most 255 characters inside the loaded image"},
        {"name_empty", [](TestElf& e) { e.Put32(e.FileOffset(S0 + 16), 0x10FF0); },
         "stubs[0].stub_str 00010ff0 is an empty module name"},
        {"function_count", [](TestElf& e) { e.Put16(e.FileOffset(S0 + 6), 0xFFFF); },
         "stubs[0].FNID: 65535 FNIDs at 00010600 lie outside the loaded image"},
        {"fnids_outside_memory", [](TestElf& e) { e.Put32(e.FileOffset(S1 + 20), 0x0FFFFFFC); },
         "stubs[1].FNID: 2 FNIDs at 0ffffffc lie outside the loaded image"},
        {"fnids_run_off_their_segment", [](TestElf& e) { e.Put32(e.FileOffset(S1 + 20), 0x10FFC); },
         "stubs[1].FNID: 2 FNIDs at 00010ffc lie outside the loaded image"},
        {"slots_outside_memory", [](TestElf& e) { e.Put32(e.FileOffset(S0 + 24), 0xFFFFFFF8); },
         "stubs[0].FStub: 3 slots at fffffff8 lie outside the loaded image's writable segments"},
        {"slots_in_code", [](TestElf& e) { e.Put32(e.FileOffset(S0 + 24), 0x10800); },
         "stubs[0].FStub: 3 slots at 00010800 lie outside the loaded image's writable segments"},
        {"slots_run_off_their_segment", [](TestElf& e) { e.Put32(e.FileOffset(S1 + 24), FIX_IMAGE_END - 4); },
         "stubs[1].FStub: 2 slots at 000207fc lie outside the loaded image's writable segments"},
        {"table_outside_memory", [](TestElf& e) {
             // Offsets 24 and 28 of the PRX information hold the start and end of the stub table.
             e.Put32(e.FileOffset(FIX_PRX_VADDR + 24), 0x0FFFFFE0);
             e.Put32(e.FileOffset(FIX_PRX_VADDR + 28), 0x0FFFFFFF);
         }, "the import stub table 0fffffe0 to 0fffffff lies outside the loaded image"},
        {"table_wraps", [](TestElf& e) {
             // Adding a stub's 44 bytes to this start wraps around in 32 bits to 0x1c, so a check
             // on that sum alone would let the table through.
             e.Put32(e.FileOffset(FIX_PRX_VADDR + 24), 0xFFFFFFF0);
             e.Put32(e.FileOffset(FIX_PRX_VADDR + 28), 0xFFFFFFFF);
         }, "the import stub table fffffff0 to ffffffff lies outside the loaded image"},
        {"table_runs_off_its_segment", [](TestElf& e) {
             // The table holds exactly two stubs. The first ends at the segment's end, 0x11000,
             // and the second lies wholly past it, so checking the start alone would not be
             // enough.
             e.Put32(e.FileOffset(FIX_PRX_VADDR + 24), 0x11000 - 44);
             e.Put32(e.FileOffset(FIX_PRX_VADDR + 28), 0x11000 + 44);
         }, "the import stub table 00010fd4 to 0001102c lies outside the loaded image"},
        {"table_partial_stub", [](TestElf& e) { e.Put32(e.FileOffset(FIX_PRX_VADDR + 28), S0 + 92); },
         "the import stub table 00010180 to 000101dc is not a whole number of 44-byte stubs"},
    };
    for (const Case& c : cases) {
        TestElf image = test_make_ppu_elf(test_default_imports());
        c.damage(image);
        // Load replaces the pointer without freeing the old image. It is set to null at once so
        // that TearDown cannot delete it a second time.
        delete Elf;
        Elf = nullptr;
        // The images load at the same addresses, so memory starts afresh and no case sees what an
        // earlier one left. The first round drops the memory that SetUp made.
        mem_shutdown();
        mem_init();
        Load(image);
        Prx prx;
        // EXPECT rather than ASSERT, so that one failing case does not hide the rest.
        EXPECT_FALSE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << c.name;
        EXPECT_STREQ(prx.GetError(), c.message) << c.name;
    }
}

// A name, FNIDs and slots that end at the last byte of their segments link; so
// does a stub that imports nothing and points nowhere.
TEST_F(Linking, StubFieldsUpToTheirSegmentsEndsLink)
{
    RegisterSome();
    const u32 s0 = FIX_STUBS_VADDR, s1 = FIX_STUBS_VADDR + 44, code_end = FIX_CODE_VADDR + FIX_CODE_SIZE;
    for (int limit = 0; limit < 2; limit++) {
        TestElf image = test_make_ppu_elf(test_default_imports());
        // Stub 0 now imports nothing, and its FNID and slot addresses are zero. The two imports
        // counted below are both stub 1's.
        image.Put16(image.FileOffset(s0 + 6), 0);
        image.Put32(image.FileOffset(s0 + 20), 0);
        image.Put32(image.FileOffset(s0 + 24), 0);
        if (limit == 0) {
            // The six letters of sys_fs and their terminating zero take the segment's last 7
            // bytes.
            image.Put32(image.FileOffset(s1 + 16), code_end - 7);
            memcpy(&image.Bytes[image.FileOffset(code_end - 7)], "sys_fs", 7);
        } else {
            // Two FNIDs of 4 bytes fill the last 8 bytes of the code segment; the two slots below
            // do the same at the end of the data segment.
            image.Put32(image.FileOffset(s1 + 20), code_end - 8);
            image.Put32(image.FileOffset(code_end - 8), 0x718bf5f8);
            image.Put32(image.FileOffset(code_end - 4), 0x4d5ff8e2);
            image.Put32(image.FileOffset(s1 + 24), FIX_IMAGE_END - 8);
        }
        delete Elf;
        Elf = nullptr;
        mem_shutdown();
        mem_init();
        Load(image);
        Prx prx;
        ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << limit << ": " << prx.GetError();
        EXPECT_EQ(prx.GetTotal(), 2u);
        prx.ImportFunctions();
        // In the first round stub 1 keeps its own slots, which lie 12 bytes in, behind the three
        // that stub 0 no longer uses.
        u32 slots = limit == 0 ? FIX_SLOTS_VADDR + 12 : FIX_IMAGE_END - 8;
        EXPECT_EQ(prx_thunk_function(Be32(Be32(slots)))->Handler, handler_open) << limit;
        // Descriptors are numbered by import, and the empty stub takes none, so stub 1's second
        // import has the descriptor at +8.
        EXPECT_EQ(Be32(slots + 4), prx.GetDescriptors() + 8) << limit;
    }
}

// The linker reads every name and FNID before it writes a slot: one stub's slots
// lying over the next stub's FNIDs do not change what the next stub imports.
TEST_F(Linking, SlotsOverAnotherStubsFnidsLinkWhatTheImageSays)
{
    RegisterSome();
    TestElf image = test_make_ppu_elf(test_default_imports());
    // Stub 0's three slots cover shared to shared + 11, and stub 1's two FNIDs lie in the first 8
    // of those bytes.
    const u32 shared = FIX_DATA_VADDR + 0x100;
    image.Put32(image.FileOffset(FIX_STUBS_VADDR + 24), shared);
    image.Put32(image.FileOffset(FIX_STUBS_VADDR + 44 + 20), shared);
    image.Put32(image.FileOffset(shared), 0x718bf5f8);
    image.Put32(image.FileOffset(shared + 4), 0x4d5ff8e2);
    Load(image);
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    prx.ImportFunctions();
    u32 t = prx.GetThunks(), d = prx.GetDescriptors();
    // Had stub 0's slots been written first, stub 1 would have read the descriptor addresses d and
    // d + 8 as its FNIDs and linked the fallback.
    EXPECT_EQ(prx_thunk_function(t + 36 * 3)->Handler, handler_open);
    EXPECT_EQ(HostField<u32>(t + 36 * 4, IMPORT_THUNK_FNID), 0x4d5ff8e2u);
    // After linking, the shared words hold stub 0's slots: its first descriptor here and its
    // third, d + 16, at +8.
    EXPECT_EQ(Be32(shared), d);
    EXPECT_EQ(Be32(shared + 8), d + 16);
}

TEST_F(Linking, ReversedStubTableLinksNothing)
{
    TestElf image = test_make_ppu_elf(test_default_imports());
    // The table's start lies 88 bytes above its end. An unsigned difference would come out as a
    // huge stub count; the result has to be an empty table and no error.
    image.Put32(image.FileOffset(FIX_PRX_VADDR + 24), FIX_STUBS_VADDR + 88);
    image.Put32(image.FileOffset(FIX_PRX_VADDR + 28), FIX_STUBS_VADDR);
    Load(image);
    Prx prx;
    EXPECT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf));
    EXPECT_EQ(prx.GetTotal(), 0u);
}

// ---- stubs.txt ----

TEST_F(Linking, DumpStubsFormat)
{
    RegisterSome();
    Load(test_make_ppu_elf(test_default_imports()));
    Prx prx;
    ASSERT_TRUE(prx.LoadStubs(Elf->GetPrxInfo(), *Elf)) << prx.GetError();
    std::string out = Dir + "\\stubs";
    // The names come from the registry, so the dump works after LoadStubs alone, without any
    // thunks.
    prx.DumpStubs(out.c_str());
    // Stub 1's arrays follow stub 0's three entries: FNIDs at 0x10600 + 12 = 0x1060c, slots at
    // 0x20040 + 12 = 0x2004c.
    std::string expected =
        "---- 000 ----\n"
        "stubs[i].magic1 = 2c000001\n"
        "stubs[i].magic2 = 0009\n"
        "stubs[i].func_num = 0003\n"
        "stubs[i].unknown_3 = 00090000\n"
        "stubs[i].unknown_4 = 00000001\n"
        "stubs[i].stub_str = sysPrxForUser\n"
        "stubs[i].FNID = 00010600\n"
        "stubs[i].FStub = 00020040\n"
        "stubs[i].unknown_5 = 00000000\n"
        "stubs[i].unknown_6 = 00000022\n"
        "stubs[i].unknown_7 = 00000033\n"
        "stubs[i].unknown_8 = 00000044\n"
        "\t1573dc3f sys_lwmutex_lock\n"
        "\t1bc200f4 Unknown\n"
        "\te6f2c1e7 sys_process_exit\n"
        "---- 001 ----\n"
        "stubs[i].magic1 = 2c000001\n"
        "stubs[i].magic2 = 0009\n"
        "stubs[i].func_num = 0002\n"
        "stubs[i].unknown_3 = 00090000\n"
        "stubs[i].unknown_4 = 00000001\n"
        "stubs[i].stub_str = sys_fs\n"
        "stubs[i].FNID = 0001060c\n"
        "stubs[i].FStub = 0002004c\n"
        "stubs[i].unknown_5 = 00000011\n"
        "stubs[i].unknown_6 = 00000022\n"
        "stubs[i].unknown_7 = 00000033\n"
        "stubs[i].unknown_8 = 00000044\n"
        "\t718bf5f8 cellFsOpen\n"
        "\t4d5ff8e2 Unknown\n";
    std::string crlf;
    // The dump's lines end in CR LF and the file is compared byte for byte, so the expected text
    // gets a CR before each LF.
    for (char ch : expected) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    EXPECT_EQ(test_read_file(out + "\\stubs.txt"), crlf);
}

// ---- The guest kit's programs ----

// Every program the kit built, and every import it links, named as the kit's FNID
// table names it. The build tree keeps the programs beside the tests' scratch
// directory and the table in the source tree above the build tree.
TEST_F(Linking, KitProgramsLinkEveryImport)
{
    // The registry keeps pointers to its strings.
    static std::deque<std::string> strings;
    std::string table = test_read_file("..\\..\\guest\\kit\\fnids.tsv");
    ASSERT_FALSE(table.empty()) << "the kit's FNID table";
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        std::string line = table.substr(at, end - at);
        // A last line without a newline gives npos: substr then takes the rest of the text, and at
        // moves to the end, which stops the loop.
        at = end == std::string::npos ? table.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        // A line holds module, name and hexadecimal FNID, separated by tabs. Appending to a deque
        // leaves its strings in place; a growing vector would move them, and the registry's
        // pointers into short strings would dangle.
        strings.push_back(line.substr(0, tab1));
        strings.push_back(line.substr(tab1 + 1, tab2 - tab1 - 1));
        u32 fnid = (u32)std::stoul(line.substr(tab2 + 1), nullptr, 16);
        // One handler serves for all records, since no import is called here; the test compares
        // names and FNIDs.
        prx_register_function(handler_lock, strings[strings.size() - 1].c_str(), strings[strings.size() - 2].c_str(), fnid);
    }
    // Pins the number of rows in the table, so adding or removing an FNID there means changing
    // this count.
    ASSERT_EQ(prx_get_function_count(), 130u);

    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA("..\\guest\\*.elf", &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the kit's programs";
    int programs = 0;
    do {
        std::string path = std::string("..\\guest\\") + found.cFileName;
        SCOPED_TRACE(path);
        mem_init();
        Elf64 elf;
        elf.Open(path.c_str());
        ASSERT_TRUE(elf.IsValid()) << elf.GetError();
        elf.Load();
        // The entry address of a PS3 executable names a descriptor of two words, code address and
        // TOC, hence the 8 bytes and the check for reading instead of execution.
        EXPECT_TRUE(mem_check(0, (u32)elf.GetEntry(), MEM_ATTR_READ, 8)) << "the entry descriptor is loaded";
        EXPECT_NE(elf.GetOpdSectionAddr(), 0u);
        mem_heap_init(elf.GetImageEnd());
        Prx prx;
        ASSERT_TRUE(prx.LoadStubs(elf.GetPrxInfo(), elf)) << prx.GetError();
        prx.ImportFunctions();
        EXPECT_GT(prx.GetTotal(), 0u);
        for (u32 i = 0; i < prx.GetStubCount(); i++) {
            const LibStub* s = prx.GetStub(i);
            for (u32 j = 0; j < s->func_num; j++) {
                // Goes the way of a guest call, from slot to descriptor to thunk to record, and
                // then compares the record with the FNID and module name in the image.
                u32 desc = Be32(s->FStub + 4 * j);
                const PrxFunction* f = prx_thunk_function(Be32(desc));
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(f->Fnid, Be32(s->FNID + 4 * j));
                EXPECT_STREQ(f->Module, (const char*)mem_get_base() + s->stub_str);
                EXPECT_STRNE(f->Name, "Unknown") << std::hex << f->Fnid;
            }
        }
        programs++;
    } while (FindNextFileA(h, &found));
    FindClose(h);
    // The loop is content with a single file, so this catches a kit that was built only in part.
    EXPECT_GE(programs, 2);
}
