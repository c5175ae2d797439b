#include "ppu_fixture.h"
#include "prx/prx.h"

using namespace ppu_asm;

namespace {

class PpuExec : public PpuTest
{
protected:
    // Executes one word at CODE on the main context; returns nia.
    u64 Step(u32 word) { return ExecWord(Main, word); }
};

TEST_F(PpuExec, ConditionalBranches)
{
    // cr bit 2 is the EQ bit of field 0.
    const u32 EQ = 0x20000000;
    const struct
    {
        const char* Name;
        u32 Word;
        u32 Cr;
        u64 Ctr;
        u64 Nia;
        u64 CtrAfter;
        u64 LrAfter;
    } cases[] = {
        {"bc always ignores CTR and CR", bc(0x14, 2, 0x40), 0, 5, CODE + 0x40, 5, 0x9999},
        {"bdnz taken", bc(0x10, 0, -0x10), 0, 2, CODE - 0x10, 1, 0x9999},
        {"bdnz falls through at zero", bc(0x10, 0, -0x10), 0, 1, CODE + 4, 0, 0x9999},
        {"bdz taken", bc(0x12, 0, 8), 0, 1, CODE + 8, 0, 0x9999},
        {"beq taken", bc(12, 2, 8), EQ, 5, CODE + 8, 5, 0x9999},
        {"beq not taken", bc(12, 2, 8), 0, 5, CODE + 4, 5, 0x9999},
        {"bne taken", bc(4, 2, 8), 0, 5, CODE + 8, 5, 0x9999},
        {"bdnzt needs both", bc(8, 2, 8), EQ, 1, CODE + 4, 0, 0x9999},
        {"bc absolute", bc(0x14, 0, 0x100, 1), 0, 5, 0x100, 5, 0x9999},
        {"bcl links when not taken", bc(12, 2, 8, 0, 1), 0, 5, CODE + 4, 5, CODE + 4},
        {"b backwards", b(-8), 0, 5, CODE - 8, 5, 0x9999},
        {"bla", b(0x2000, 1, 1), 0, 5, 0x2000, 5, CODE + 4},
        {"bclr taken masks LR", bclr(12, 2), EQ, 5, 0x9998, 5, 0x9999},
        {"bdnzlr decrements", bclr(0x10, 0), 0, 3, 0x9998, 2, 0x9999},
        {"bclrl uses the old LR", bclr(20, 0, 1), 0, 5, 0x9998, 5, CODE + 4},
        {"bcctr taken masks CTR", bcctr(20, 0), 0, 0x3007, 0x3004, 0x3007, 0x9999},
        {"bcctr does not decrement", bcctr(4, 2), EQ, 0x3000, CODE + 4, 0x3000, 0x9999},
        {"bctrl", bcctr(20, 0, 1), 0, 0x3000, 0x3000, 0x3000, CODE + 4},
    };
    for (const auto& c : cases) {
        Main->cr = c.Cr;
        Main->ctr = c.Ctr;
        Main->lr = 0x9999;
        EXPECT_EQ(Step(c.Word), c.Nia) << c.Name;
        EXPECT_EQ(Main->ctr, c.CtrAfter) << c.Name;
        EXPECT_EQ(Main->lr, c.LrAfter) << c.Name;
    }
    // The same through the run loop, whose branches have steps of their own: a
    // run asked to stop before it starts runs exactly its first instruction.
    ppu_decode_cache_init(IMAGE_END / 4);
    for (const auto& c : cases) {
        Code(CODE, {c.Word});
        ppu_decode_cache_invalidate(CODE, 4);
        Main->cr = c.Cr;
        Main->ctr = c.Ctr;
        Main->lr = 0x9999;
        Main->cia = CODE;
        ppu_thread_stop(Main);
        ppu_thread_run(Main);
        EXPECT_EQ(Main->cia, c.Nia) << c.Name << ", in a run";
        EXPECT_EQ(Main->instructions, 1u) << c.Name << ", in a run";
        EXPECT_EQ(Main->ctr, c.CtrAfter) << c.Name << ", in a run";
        EXPECT_EQ(Main->lr, c.LrAfter) << c.Name << ", in a run";
    }
}

TEST_F(PpuExec, SystemCallDispatch)
{
    static u32 calls;
    calls = 0;
    g_syscall_table[403].handler = [](PpuContext* ctx) { calls++; ctx->gpr[3] = 0; };
    const struct
    {
        u64 Number;
        u64 R3After;
        u32 Calls;
    } cases[] = {{403, 0, 1}, {0, 0x77, 0}, {1023, 0x77, 0}, {1024, 0x77, 0}, {~0ull, 0x77, 0},
                 {(1ull << 32) | 403, 0x77, 0}};
    for (const auto& c : cases) {
        calls = 0;
        Main->gpr[3] = 0x77;
        Main->gpr[11] = c.Number;
        EXPECT_EQ(Step(sc()), CODE + 4u) << c.Number;
        EXPECT_EQ(Main->gpr[3], c.R3After) << c.Number;
        EXPECT_EQ(calls, c.Calls) << c.Number;
    }
}

TEST_F(PpuExec, RunStopsAtBreakpointsAfterTheFirstInstruction)
{
    Code(CODE, {li(3, 1), li(4, 2), li(5, 3), li(6, 4), b(-16)});
    ppu_breakpoint_toggle(CODE);
    ppu_breakpoint_toggle(CODE + 8);
    EXPECT_TRUE(ppu_breakpoint_test(CODE + 8));
    EXPECT_FALSE(ppu_breakpoint_test(CODE + 4));
    EXPECT_TRUE(ppu_breakpoint_any());

    static u32 stops;
    stops = 0;
    Main->on_stop = [](PpuContext*, void* arg) { stops += *(u32*)arg; };
    u32 one = 1;
    Main->on_stop_arg = &one;
    // Starting on a breakpoint passes it.
    ppu_thread_run(Main);
    EXPECT_EQ(Main->cia, CODE + 8);
    EXPECT_EQ(Main->instructions, 2u);
    EXPECT_EQ(stops, 1u);
    ppu_thread_run(Main);
    EXPECT_EQ(Main->cia, CODE);
    EXPECT_EQ(Main->instructions, 3u);
    EXPECT_GE(Main->seconds, 0.0);

    ppu_breakpoint_toggle(CODE);
    ppu_breakpoint_toggle(CODE + 8);
    EXPECT_FALSE(ppu_breakpoint_any());
    ppu_breakpoint_toggle(0x10000000); // outside main memory: no bit
    EXPECT_FALSE(ppu_breakpoint_any());
}

// A stop request or a breakpoint raised while an instruction runs (here by the
// system call of a loop) ends the run before the next instruction, whether that
// instruction's record is cached already, not decoded yet, or beyond the cache.
TEST_F(PpuExec, StopAndBreakpointTakeEffectWithinOneInstruction)
{
    enum Action { NONE, STOP, BREAK_NEXT, BREAK_HEAD };
    static Action action;
    static u32 base;
    static u32 calls;
    g_syscall_table[403].handler = [](PpuContext* ctx) {
        // A second time round the loop means the request was missed: end it.
        if (++calls == 2 || action == STOP)
            ppu_thread_stop(ctx);
        if (action == BREAK_NEXT)
            ppu_breakpoint_toggle(base + 12);
        if (action == BREAK_HEAD)
            ppu_breakpoint_toggle(base);
    };
    const u32 heap_code = mem_alloc(64);
    const struct
    {
        const char* Name;
        u32 Base;
        bool Warm; // the loop has run before: its records are cached
        Action Raised;
        u32 StartOffset;
        u32 BreakOffset; // set before the run; ~0u for none
        u32 EndOffset;
        u64 Instructions;
    } cases[] = {
        {"stop, uncached", CODE, false, STOP, 0, ~0u, 12, 3},
        {"stop, cached", CODE, true, STOP, 0, ~0u, 12, 3},
        {"stop, beyond the cache", heap_code, false, STOP, 0, ~0u, 12, 3},
        {"breakpoint on the next instruction, uncached", CODE, false, BREAK_NEXT, 0, ~0u, 12, 3},
        {"breakpoint on the next instruction, cached", CODE, true, BREAK_NEXT, 0, ~0u, 12, 3},
        {"breakpoint on the next instruction, beyond the cache", heap_code, false, BREAK_NEXT, 0, ~0u, 12, 3},
        {"breakpoint on the branch target, cached", CODE, true, BREAK_HEAD, 0, ~0u, 0, 6},
        {"a run starting on a breakpoint passes it once", CODE, true, NONE, 16, 16, 16, 6},
        {"the same beyond the cache", heap_code, false, NONE, 16, 16, 16, 6},
    };
    for (const auto& c : cases) {
        base = c.Base;
        Code(c.Base, {li(3, 1), li(4, 2), sc(), li(5, 3), li(6, 4), b(-20)});
        ppu_decode_cache_init(IMAGE_END / 4);
        Main->gpr[11] = 403;
        if (c.Warm) {
            // Once round the loop, stopped by the system call.
            action = STOP;
            calls = 0;
            Main->cia = c.Base + 12;
            Main->stop = 0;
            ppu_thread_run(Main);
            ASSERT_EQ(Main->cia, c.Base + 12) << c.Name;
        }
        action = c.Raised;
        calls = 0;
        if (c.BreakOffset != ~0u)
            ppu_breakpoint_toggle(c.Base + c.BreakOffset);
        Main->cia = c.Base + c.StartOffset;
        Main->stop = 0;
        ppu_thread_run(Main);
        EXPECT_EQ(Main->cia, c.Base + c.EndOffset) << c.Name;
        EXPECT_EQ(Main->instructions, c.Instructions) << c.Name;
        for (u32 offset = 0; offset < 24; offset += 4)
            if (ppu_breakpoint_test(c.Base + offset))
                ppu_breakpoint_toggle(c.Base + offset);
        ASSERT_FALSE(ppu_breakpoint_any()) << c.Name;
        // With the breakpoints gone the same code runs through them again.
        action = STOP;
        calls = 0;
        Main->cia = c.Base + 12;
        Main->stop = 0;
        ppu_thread_run(Main);
        EXPECT_EQ(Main->instructions, 6u) << c.Name;
    }
}

TEST_F(PpuExec, CodeOutsideTheCacheRunsUncached)
{
    u32 heap_code = mem_alloc(64);
    Code(heap_code, {li(3, 5), addi(3, 3, 1), blr()});
    ppu_thread_destroy(Main);
    PpuContext* t = ppu_thread_create(0, Desc(heap_code), 0x4000, 0, nullptr, 0, 0, 1, "irq");
    ppu_thread_run(t);
    EXPECT_EQ(t->gpr[3], 6u);
    EXPECT_EQ(t->instructions, 3u);
}

// Straight-line code that crosses the end of the cache runs on into the words
// beyond it, cold and with its records cached, and stops at a breakpoint on
// either side of the end.
TEST_F(PpuExec, StraightLineCodeCrossesTheCacheEnd)
{
    const u32 cache_end = CODE + 0x100;
    const u32 at = cache_end - 8;
    Code(at, {li(3, 5), addi(3, 3, 1), addi(3, 3, 10), blr()});
    ppu_decode_cache_init(cache_end / 4);
    ppu_thread_destroy(Main);
    const struct
    {
        u32 Break; // 0 for none
        u64 Cia, R3, Instructions;
    } cases[] = {
        {0, 0, 16, 4},                             // cold
        {0, 0, 16, 4},                             // cached
        {cache_end - 4, cache_end - 4, 5, 1},      // last cached word
        {cache_end, cache_end, 6, 2},              // first word beyond
        {cache_end + 4, cache_end + 4, 16, 3},
    };
    for (const auto& c : cases) {
        if (c.Break)
            ppu_breakpoint_toggle(c.Break);
        PpuContext* t = ppu_thread_create(0, Desc(at), 0x4000, 0, nullptr, 0, 0, 1, "irq");
        ppu_thread_run(t);
        EXPECT_EQ(t->gpr[3], c.R3) << std::hex << c.Break;
        EXPECT_EQ(t->instructions, c.Instructions) << std::hex << c.Break;
        if (c.Break) {
            EXPECT_EQ(t->cia, c.Cia);
            ppu_breakpoint_toggle(c.Break);
        }
        ppu_thread_destroy(t);
    }
}

TEST_F(PpuExec, ThreadsShareTheDecodedCache)
{
    // Two threads run the same loop at once; both see complete records.
    Code(CODE + 0x600, {li(3, 0), li(11, 0), addi(3, 3, 1), cmpwi(0, 3, 20000), bc(4, 2, -8), blr()});
    PpuContext* a = ppu_thread_create(1, Desc(CODE + 0x600), 0x4000, 0, nullptr, 0, 0, 1, "a");
    PpuContext* b2 = ppu_thread_create(1, Desc(CODE + 0x600), 0x4000, 0, nullptr, 0, 0, 1, "b");
    Thread ta([](void* c) { ppu_thread_run_sync((PpuContext*)c); }, a);
    Thread tb([](void* c) { ppu_thread_run_sync((PpuContext*)c); }, b2);
    ta.Join();
    tb.Join();
    EXPECT_EQ(a->gpr[3], 20000u);
    EXPECT_EQ(b2->gpr[3], 20000u);
    EXPECT_EQ(a->instructions, 3 + 3 * 20000u);
}

void hle_add(PpuContext* ctx, bool)
{
    ctx->gpr[3] += ctx->gpr[4];
}

TEST_F(PpuExec, HleCallRunsOnlyRegisteredHandlers)
{
    prx_register_function(hle_add, "hle_add", "testModule", 0x1234);
    // A thunk as the linker writes it, and a caller that branches to it.
    const u32 thunk = CODE + 0x800;
    prx_func_t handler = hle_add;
    const char* name = "hle_add";
    const char* module = "testModule";
    u32 fnid = 0x1234, index = 0;
    Put32(thunk, PPU_PRX_CALL_MARKER);
    memcpy(Host(thunk + IMPORT_THUNK_HANDLER), &handler, 8);
    memcpy(Host(thunk + IMPORT_THUNK_NAME), &name, 8);
    memcpy(Host(thunk + IMPORT_THUNK_MODULE), &module, 8);
    memcpy(Host(thunk + IMPORT_THUNK_FNID), &fnid, 4);
    memcpy(Host(thunk + IMPORT_THUNK_INDEX), &index, 4);
    Code(CODE, {li(3, 40), li(4, 2), b(0x800 - 8, 0, 1), addi(3, 3, 100)});
    ppu_breakpoint_toggle(CODE + 16);
    ppu_thread_run(Main);
    ppu_breakpoint_toggle(CODE + 16);
    EXPECT_EQ(Main->gpr[3], 142u);
    EXPECT_EQ(Main->cia, CODE + 16);

    // A guest store over the handler bytes must not redirect the call.
    u64 forged = 0x4141414141414141ull;
    memcpy(Host(thunk + IMPORT_THUNK_HANDLER), &forged, 8);
    Main->cia = thunk;
    EXPECT_FATAL(ppu_thread_run(Main), "HLE call through a thunk that names no registered function");
    prx_unregister_modules();
}

TEST_F(PpuExec, FatalPaths)
{
    const struct
    {
        const char* Name;
        u64 Cia;
        u32 Word;
        const char* Message;
    } cases[] = {
        {"return to zero in the main thread", CODE, blr(), "\\[00010000\\] ppu_exec_bclr\\(\\): jump to zero!"},
        {"fetch beyond main memory", 0x10000000, 0, "\\[10000000\\] instruction fetch outside guest main memory"},
        {"fetch at a 64-bit address", 0x100000000ull + CODE, 0, "\\[100010000\\] instruction fetch outside"},
        {"recompiled call without a library", CODE, (1u << 26) | 7, "recompiled call 7 without a loaded library"},
        {"branch to the command-buffer callback", CODE, bcctr(20, 0, 1), "command buffer callback before GCM is initialised"},
    };
    for (const auto& c : cases) {
        Code(CODE, {c.Word});
        ppu_decode_cache_init(IMAGE_END / 4);
        Main->cia = c.Cia;
        Main->lr = 0;
        Main->ctr = 0xF0;
        EXPECT_FATAL(ppu_thread_run(Main), c.Message) << c.Name;
    }
}

} // namespace
