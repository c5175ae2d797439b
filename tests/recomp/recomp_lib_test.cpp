// Loading a compiled library, patching its entries into guest code and undoing
// them, running entries through the callbacks, and the branch-target bitmap.
// The libraries are small ones built beside the tests (fake_lib.cpp).
#include <string>
#include "cfg.h"
#include "memory.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_recompiler.h"
#include "ppu/ppu_thread.h"
#include "prx/prx.h"
#include "test_util.h"

namespace {

enum : u32
{
    CODE = 0x10000,
    CODE_SIZE = 0x1000,
    DATA = 0x20000,
    NOP = 0x60000000,
};

u32 word_at(u32 a)
{
    const u8* p = mem_get_base() + a;
    return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

void set_word(u32 a, u32 v)
{
    u8* p = mem_get_base() + a;
    p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v;
}

std::string fake_lib(int variant)
{
    return "..\\recomp_fake_" + std::to_string(variant) + ".dll";
}

// Guest memory with a code range of nops and a data page, the settings of an
// ini with the given lines.
class RecompLib : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string dir = test_dir("recomp_lib");
        test_write_file(dir + "\\tessim.ini", "[tessim]\nfs_root = r\nelf = e\n" + Settings());
        cfg_load((dir + "\\tessim.ini").c_str());
        mem_init();
        ppu_decode_init();
        ppu_exec_set_mem_base();
        mem_set_attr(CODE, CODE_SIZE, MEM_ATTR_READ | MEM_ATTR_EXEC);
        mem_set_attr(DATA, 0x1000, MEM_ATTR_READ | MEM_ATTR_WRITE);
        for (u32 a = CODE; a < CODE + CODE_SIZE; a += 4)
            set_word(a, NOP);
        ppu_recomp_init();
    }

    void TearDown() override
    {
        ppu_recomp_shutdown();
        mem_shutdown();
    }

    virtual std::string Settings() { return ""; }
};

TEST_F(RecompLib, PatchesEveryEntryAndRestoresTheExecutablesWords)
{
    ppu_recomp_load_dll(fake_lib(1).c_str());
    ppu_recomp_set_code_range(CODE, CODE_SIZE, 0, 0);
    ppu_recomp_install();
    ASSERT_EQ(g_recomp_patch_count, 4u);
    // The second entry at 0x10000 patches over the first one's call word.
    EXPECT_EQ(word_at(CODE), 0x04000002u);
    EXPECT_EQ(word_at(CODE + 0x20), 0x04000003u);
    EXPECT_EQ(word_at(CODE + 0x10), 0x04000001u);
    PpuInst inst = PpuInst();
    ppu_decode(&inst, word_at(CODE + 0x10));
    EXPECT_EQ(inst.Id, PPU_INST_RECOMP_CALL);
    EXPECT_EQ(ppu_inst_u32(&inst), 1u);

    ppu_recomp_restore_patches();
    EXPECT_EQ(word_at(CODE), NOP) << "duplicates are undone last to first";
    EXPECT_EQ(word_at(CODE + 0x10), NOP);
    EXPECT_EQ(word_at(CODE + 0x20), NOP);
    EXPECT_EQ(g_recomp_patch_count, 0u);
}

TEST_F(RecompLib, RunsEntriesOnTheContextThroughTheCallbacks)
{
    ppu_recomp_load_dll(fake_lib(1).c_str());
    ppu_recomp_set_code_range(CODE, CODE_SIZE, 0, 0);
    ppu_recomp_install();
    PpuContext ctx;
    static_cast<PpuContextRegs&>(ctx) = PpuContextRegs{};

    // A block of four: r3 set, the interpreter goes on after it.
    ctx.cia = CODE;
    ppu_recomp_call(2, &ctx);
    EXPECT_EQ(ctx.gpr[3], 42u);
    EXPECT_EQ(ctx.steps, 4u);
    EXPECT_EQ(ctx.nia, CODE + 16u);

    // Memory in host order through the interpreter's routing, then a return through LR.
    set_word(DATA, 0xCAFEF00D);
    ctx.cia = CODE + 0x10;
    ctx.gpr[5] = DATA;
    ctx.lr = 0x10203;
    ppu_recomp_call(1, &ctx);
    EXPECT_EQ(ctx.gpr[4], 0xCAFEF00Du);
    EXPECT_EQ(word_at(DATA + 8), 0x01020304u);
    EXPECT_EQ(word_at(DATA + 12), 0x05060708u);
    EXPECT_EQ(ctx.nia, 0x10200u);

    // A system-library call: r2 saved on the stack, the handler that the thunk
    // names run with cia at the thunk, then cia as it was and nia at LR.
    static u64 s_handler_cia;
    prx_register_function([](PpuContext* c, bool) { s_handler_cia = c->cia; c->gpr[3] = 99; }, "f", "m", 1);
    const u32 thunk = DATA + 0x200, descriptor = DATA + 0x180, slot = DATA + 0x100;
    u8 marker[8] = {0x00, 0x33, 0x22, 0x11};
    prx_func_t handler = prx_get_function(prx_get_function_count() - 1)->Handler;
    u32 index = prx_get_function_count() - 1;
    memcpy(mem_get_base() + thunk, marker, 4);
    memcpy(mem_get_base() + thunk + IMPORT_THUNK_HANDLER, &handler, sizeof(handler));
    memcpy(mem_get_base() + thunk + IMPORT_THUNK_INDEX, &index, 4);
    set_word(descriptor, thunk);
    set_word(slot, descriptor);
    ctx.cia = CODE + 0x20;
    ctx.gpr[1] = DATA + 0x800;
    ctx.gpr[2] = 0x1122334455667788ull;
    ctx.lr = 0x10400;
    ppu_recomp_call(3, &ctx);
    EXPECT_EQ(s_handler_cia, thunk);
    EXPECT_EQ(ctx.gpr[3], 99u);
    EXPECT_EQ(word_at(DATA + 0x828), 0x11223344u);
    EXPECT_EQ(word_at(DATA + 0x82c), 0x55667788u);
    EXPECT_EQ(ctx.cia, CODE + 0x20u);
    EXPECT_EQ(ctx.nia, 0x10400u);
    prx_unregister_modules();

    // An entry runs only where it was patched in.
    ctx.cia = CODE + 0x20;
    EXPECT_FATAL(ppu_recomp_call(1, &ctx), "\\[00010020\\] recompiled call 1 outside its entry at 00010010\n");
    // The slow path runs the callbacks with cia at the instruction, and gives
    // the entry's cia back: RSX local memory takes it without a check.
    ctx.cia = CODE + 0x10;
    ctx.gpr[5] = 0x40000100;
    mem_get_base()[0x10000100] = 0x5A;
    ppu_recomp_call(1, &ctx);
    EXPECT_EQ(ctx.gpr[4], 0x5A000000u);
    EXPECT_EQ(mem_get_base()[0x1000010F], 0x08);
    EXPECT_EQ(ctx.cia, CODE + 0x10u);
    // A guest address the routing refuses ends the program as the interpreter's
    // access would, naming the instruction: the load at the entry, the store after it.
    struct Fault { u32 R5; const char* Message; } faults[] = {
        {0x30000, "00010010: read from invalid addr 00030000\n"},
        {CODE + 0x100, "00010014: write to invalid addr 00010108\n"},
    };
    for (const Fault& f : faults) {
        ctx.cia = CODE + 0x10;
        ctx.gpr[5] = f.R5;
        EXPECT_FATAL(ppu_recomp_call(1, &ctx), f.Message);
    }
}

TEST_F(RecompLib, RefusesLibrariesThatDoNotFitTheExecutable)
{
    struct Case { int Variant; const char* Message; } cases[] = {
        {2, "entry 0 at 00010002 is not an instruction of the executable's code\n"},
        {3, "entry 0 at 00020000 is not an instruction of the executable's code\n"},
        {4, "recomp_fake_4.dll was built from other code: the executable differs first at 00010008 \\(60000000, "
            "the library compiled 38600001\\)\n"},
        {5, "Can't import functions: .*recomp_fake_5.dll has no export recomp_init_memory\n"},
        {6, "entry 0 at 00010010 lies outside the code it was built from\n"},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(
            {
                ppu_recomp_load_dll(fake_lib(c.Variant).c_str());
                ppu_recomp_set_code_range(CODE, CODE_SIZE, 0, 0);
                ppu_recomp_install();
            },
            c.Message)
            << c.Variant;
    // Nothing was patched before the refusal.
    EXPECT_EQ(word_at(CODE), NOP);
    EXPECT_FATAL(ppu_recomp_load_dll("missing.dll"), "Can't load dll .*missing.dll\n");
}

TEST_F(RecompLib, UnloadingForgetsTheEntries)
{
    ppu_recomp_load_dll(fake_lib(1).c_str());
    EXPECT_TRUE(ppu_recomp_dll_loaded());
    ppu_recomp_unload_dll();
    EXPECT_FALSE(ppu_recomp_dll_loaded());
    PpuContext ctx;
    ctx.cia = CODE;
    EXPECT_FATAL(ppu_recomp_call(0, &ctx), "recompiled call 0 without a loaded library entry\n");
}

TEST_F(RecompLib, WithoutTrackingNothingIsMarked)
{
    ppu_recomp_set_code_range(CODE, CODE_SIZE, CODE, CODE + 0x100);
    EXPECT_EQ(g_recomp_bitmap, nullptr);
    ppu_recomp_mark_branch_target(CODE);
    EXPECT_FALSE(ppu_recomp_is_marked(CODE));
}

class RecompTracking : public RecompLib
{
protected:
    std::string Settings() override { return "ppu_recompiler = 1\n"; }
};

TEST_F(RecompTracking, MarksTargetsInsideTheCoveredRangeOnly)
{
    // 0x1010 bytes: the last 16 are not covered by the bitmap.
    ppu_recomp_set_code_range(CODE, 0x1010, CODE, CODE + 0x100);
    struct Case { u32 Address; bool Marked; } cases[] = {
        {CODE, true}, {CODE + 0x1c, true}, {CODE + 0xffc, true},
        {CODE - 4, false}, {CODE + 0x1000, false}, {CODE + 0x100c, false}, {0, false},
    };
    for (const Case& c : cases) {
        ppu_recomp_mark_branch_target(c.Address);
        EXPECT_EQ(ppu_recomp_is_marked(c.Address), c.Marked) << std::hex << c.Address;
    }
    // Mode 1 marks nothing by itself.
    EXPECT_FALSE(ppu_recomp_is_marked(CODE + 0x20));
}

class RecompAllBlocks : public RecompLib
{
protected:
    std::string Settings() override { return "ppu_recompiler = 2\n"; }
};

TEST_F(RecompAllBlocks, MarksEveryWordBelowTheHighestFunction)
{
    ppu_recomp_set_code_range(CODE, CODE_SIZE, CODE + 0x40, CODE + 0x80);
    for (u32 a = CODE; a < CODE + 0xC0; a += 4)
        EXPECT_EQ(ppu_recomp_is_marked(a), a >= CODE + 0x40 && a < CODE + 0x80) << std::hex << a;
}

} // namespace
