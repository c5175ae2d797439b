/*
 * Pins the exact text the disassembler prints for PPU instructions. A source text picks an
 * assembled word, or the test gives a raw one; disasm decodes it and hands the record, a text
 * buffer and the instruction's address to ppu_disasm. The address matters twice: relative branches
 * are printed as absolute targets, and an HLE call finds its thunk in guest memory there. The last
 * test therefore registers a function and builds a thunk in fixture memory before it asks for the
 * text.
 */
#include <map>
#include <string>
#include "ppu_fixture.h"
#include "ppu/ppu_disasm.h"
#include "prx/prx.h"
#include "ppu_words.h"

namespace {

const PpuAssembledWord kWords[] = {
#include "ppu_disasm_words.inc"
};

u32 word_of(const char* text)
{
    return ppu_word_in(kWords, text);
}

// The fill goes into the buffer first, so a caller can tell an instruction that prints nothing
// from one that prints an empty string. It also keeps the buffer terminated when ppu_disasm leaves
// it alone.
std::string disasm(u32 word, u32 address, const char* fill = "")
{
    PpuInst inst = {};
    ppu_decode(&inst, word);
    char out[PPU_DISASM_MAX];
    snprintf(out, sizeof(out), "%s", fill);
    ppu_disasm(&inst, out, address);
    return out;
}

class PpuDisasm : public PpuTest
{
};

// Many entries pin both sides of a shortened form: or 3, 4, 4 becomes mr, while or 3, 4, 5 stays
// or. Shift shorthands derive their amount: rldicl by 56 with mask start 8 is srdi 8, because 56 =
// 64 - 8, and rldicr by 4 with mask end 59 is sldi 4, because 59 = 63 - 4.
TEST_F(PpuDisasm, AssembledInstructions)
{
    // Branch targets are computed for an instruction at 0x10000.
    const struct
    {
        // Key into kWords, so it must match the assembled source text exactly, spaces included.
        // The .long entries are looked up by their text too.
        const char* Source;
        // Shifted immediates show their effective value: addis with 0x8000 prints -2147483648,
        // since the field is signed and moved up 16 bits, while oris prints 0x80000000. An SPR
        // without a name prints its encoded field, where the five-bit halves are swapped: 287 is 8
        // * 32 + 31 and comes out as 31 * 32 + 8 = 1000.
        const char* Text;
    } cases[] = {
        {"ori 0, 0, 0", "nop"},
        {"ori 3, 3, 0", "ori r3, r3, 0x0"},
        {"ori 3, 4, 0x1234", "ori r3, r4, 0x1234"},
        {"addi 3, 0, -1", "li r3, -1"},
        {"addi 3, 4, 16", "addi r3, r4, 16"},
        {"addis 3, 0, 0x8000", "lis r3, -2147483648"},
        {"addis 3, 4, -1", "addis r3, r4, -65536"},
        {"or 3, 4, 4", "mr r3, r4"},
        {"or. 3, 4, 4", "mr. r3, r4"},
        {"or 3, 4, 5", "or r3, r4, r5"},
        {"nor 3, 4, 4", "not r3, r4"},
        {"nor. 3, 4, 5", "nor. r3, r4, r5"},
        {"b .-4", "b 0x0000fffc"},
        {"bl .-4", "bl 0x0000fffc"},
        {"ba 0x100", "ba 0x00000100"},
        {"bc 12, 2, .+8", "bc 12, 2, 00010008"},
        {"bcl 12, 2, .-8", "bcl 12, 2, 0000fff8"},
        {"bclrl 20, 0", "bclrl 20, 0, 0"},
        {"bclr 12, 2, 1", "bclr 12, 2, 1"},
        {"bcctrl 20, 0", "bctrl"},
        {"bcctr 12, 2", "bcctr 12, 2, 0"},
        {"sc", "sc 0"},
        {"creqv 5, 5, 5", "crset 5"},
        {"creqv 5, 6, 7", "creqv 5, 6, 7"},
        {"crxor 6, 6, 6", "crclr 6"},
        {"crnor 1, 2, 2", "crnot 1, 2"},
        {"cror 1, 2, 2", "crmove 1, 2"},
        {"cror 1, 2, 3", "cror 1, 2, 3"},
        {"crand 1, 2, 3", "crand 1, 2, 3"},
        {"rldicl 3, 4, 0, 32", "clrldi r3, r4, 32"},
        {"rldicl 3, 4, 56, 8", "srdi r3, r4, 8"},
        {"rldicl. 3, 4, 8, 16", "rldicl. r3, r4, 8, 16"},
        {"rldicr 3, 4, 0, 59", "clrrdi r3, r4, 4"},
        {"rldicr 3, 4, 4, 59", "sldi r3, r4, 4"},
        {"rldicr 3, 4, 4, 31", "rldicr r3, r4, 4, 31"},
        {"rldcl 3, 4, 5, 0", "rotld r3, r4, r5"},
        {"rldcl 3, 4, 5, 40", "rldcl r3, r4, r5, 40"},
        {"rldcr 3, 4, 5, 40", "rldcr r3, r4, r5, 40"},
        {"rldic 3, 4, 33, 2", "rldic r3, r4, 33, 2"},
        {"rldimi. 3, 4, 8, 40", "rldimi. r3, r4, 8, 40"},
        {"rlwnm 3, 4, 5, 0, 31", "rlwnm r3, r4, r5"},
        {"rlwnm. 3, 4, 5, 8, 23", "rlwnm. r3, r4, r5, 8, 23"},
        {"rlwinm 3, 4, 2, 0, 29", "rlwinm r3, r4, 2, 0, 29"},
        {"rlwimi. 3, 4, 8, 16, 23", "rlwimi. 3, 4, 8, 16, 23"},
        {"mfspr 0, 8", "mfspr r0, LR"},
        {"mfspr 3, 9", "mfspr r3, CTR"},
        {"mfspr 3, 1", "mfspr r3, XER"},
        {"mfspr 3, 287", "mfspr r3, 1000"},
        {"mtspr 8, 0", "mtspr LR, r0"},
        {"mtspr 9, 3", "mtspr CTR, r3"},
        {"mtspr 1, 3", "mtspr XER, r3"},
        {"mtspr 1023, 3", "mtspr 1023, r3"},
        {"mftb 3, 268", "mftb r3"},
        {"mftb 3, 269", "mftbu r3"},
        {".long 0x7c6e42e6", "mftb r3, 456"}, // TBR 270, which gas refuses
        {"lwz 3, -8(1)", "lwz r3, -8(r1)"},
        {"stbu 4, 3(5)", "stbu r4, 3(r5)"},
        {"ld 3, -8(1)", "ld r3, -8(r1)"},
        {"std 3, 16(1)", "std r3, 16(r1)"},
        {"lfd 1, -16(3)", "lfd 1, -16(3)"},
        {"stmw 29, -12(1)", "stmw 29, -12(1)"},
        {"ldx 3, 4, 5", "ldx r3, r4, r5"},
        {"lhbrx 3, 4, 5", "lhbrx r3, r4, r5"},
        {"lfsx 1, 2, 3", "lfsx 1, 2, 3"},
        {"stwcx. 3, 4, 5", "stwcx. 3, 4, 5"},
        {"lwarx 3, 4, 5", "lwarx 3, 4, 5"},
        {"fcmpu 1, 2, 3", "fcmpu 1, 2, 3"},
        {"tw 4, 5, 6", "tw 4, 5, 6"},
        {"dcbst 4, 5", "Not implemented"},
        {"dcbt 4, 5", "dcbt r4, r5, 0"},
        {"mulli 3, 4, -3", "mulli r3, r4, -3"},
        {"addic. 3, 4, 7", "addic. r3, r4, 7"},
        {"twi 4, 5, -1", "twi 4, 5, -1"},
        {"cmpdi 7, 3, -5", "cmpi 7, 1, r3, -5"},
        {"cmplwi 2, 3, 65535", "cmpli 2, 0, r3, 65535"},
        {"cmpd 1, 3, 4", "cmp 1, 1, r3, r4"},
        {"cmplw 3, 4", "cmpl 0, 0, r3, r4"},
        {"xori 3, 4, 0xff", "xori r3, r4, 0xff"},
        {"andi. 3, 4, 1", "andi. r3, r4, 0x1"},
        {"oris 3, 4, 0x8000", "oris r3, r4, 0x80000000"},
        {"andis. 3, 4, 1", "andis. r3, r4, 0x10000"},
        {"add 3, 4, 5", "add r3, r4, r5"},
        {"addo. 3, 4, 5", "addo. r3, r4, r5"},
        {"subf. 3, 4, 5", "subf. r3, r4, r5"},
        {"divwuo 3, 4, 5", "divwuo r3, r4, r5"},
        {"neg 3, 4", "neg r3, r4"},
        {"addzeo. 3, 4", "addzeo. r3, r4"},
        {"mulhw. 3, 4, 5", "mulhw. r3, r4, r5"},
        {"mulhdu 3, 4, 5", "mulhdu r3, r4, r5"},
        {"and 3, 4, 5", "and r3, r4, r5"},
        {"xor. 3, 4, 5", "xor. r3, r4, r5"},
        {"srad 3, 4, 5", "srad r3, r4, r5"},
        {"srawi. 3, 4, 31", "srawi. r3, r4, 31"},
        {"sradi 3, 4, 40", "sradi r3, r4, 40"},
        {"cntlzw 3, 4", "cntlzw 3, 4"},
        {"extsw. 3, 4", "extsw. 3, 4"},
        {".long 0x7c8300f4", "popcntb 3, 4"}, // popcntb r3, r4
        {"mfcr 3", "mfcr r3"},
        {"mtcrf 0xff, 3", "mtcrf 255, r3"},
        {"mtocrf 0x80, 3", "mtocrf 128, 3"},
        {"mfocrf 3, 0x80", "mfocrf 3, 128"},
        {"mcrf 1, 2", "mcrf 1, 2"},
        {"mcrfs 3, 4", "mcrfs 3, 4"},
        {"mcrxr 2", "mcrxr 2"},
        {"fadd 1, 2, 3", "fadd 1, 2, 3"},
        {"fdivs. 1, 2, 3", "fdivs. 1, 2, 3"},
        {"fmul 1, 2, 3", "fmul 1, 2, 3"},
        {"fmuls. 1, 2, 3", "fmuls. 1, 2, 3"},
        {"fmadd 1, 2, 3, 4", "fmadd 1, 2, 3, 4"},
        {"fsel. 1, 2, 3, 4", "fsel. 1, 2, 3, 4"},
        {"fsqrt 1, 2", "fsqrt 1, 2"},
        {"frsp. 1, 2", "frsp. 1, 2"},
        {"fcfid 1, 2", "fcfid 1, 2"},
        {"mtfsf 0xff, 2", "mtfsf 255, 2"},
        {"mtfsfi 7, 3", "mtfsfi 7, 3"},
        {"fmr. 1, 2", "fmr 1, 2"},
        {"fabs 1, 2", "fabs 1, 2"},
        {"mffs. 1", "mffs. 1"},
        {"mtfsb1 31", "mtfsb1 31"},
        {"isync", "isync"},
    };
    // With every case placed at 0x10000, b .-4 yields 0x0000fffc, while ba 0x100 is absolute and
    // ignores the address.
    for (const auto& c : cases)
        EXPECT_EQ(disasm(word_of(c.Source), 0x10000), c.Text) << c.Source;
}

TEST_F(PpuDisasm, SpecialIds)
{
    EXPECT_EQ(disasm(0, 0x10000), "Invalid instruction");
    // Primary opcode 1 is the recompiled call; its operand, 5 here, is not printed.
    EXPECT_EQ(disasm(0x04000005, 0x10000), "call");
    // Opcode 4 with an extended opcode that names no vector operation.
    EXPECT_EQ(disasm(0x10000001, 0x10000), "Invalid simd instruction");
    // These print nothing: whatever the buffer held stays.
    for (const char* source : {"sync", "eieio", "dcbz 3, 4", "vaddubm 1, 2, 3", "lvx 1, 3, 4",
                               "vcmpequw. 1, 2, 3"})
        EXPECT_EQ(disasm(word_of(source), 0x10000, "previous"), "previous") << source;
}

// The two handlers differ only in address, which is what the thunk test relies on; it never calls
// them.
void hle_handler(PpuContext*, bool) {}
void other_handler(PpuContext*, bool) {}

TEST_F(PpuDisasm, HleCallNamesTheRegisteredFunction)
{
    prx_register_function(hle_handler, "sys_lwmutex_lock", "sysPrxForUser", 0x1573dc3f);
    const u32 thunk = DATA;
    Put32(thunk, PPU_PRX_CALL_MARKER);
    prx_func_t handler = hle_handler;
    // The handler is a host pointer, so its bytes are copied in host order.
    memcpy(Host(thunk + IMPORT_THUNK_HANDLER), &handler, sizeof(handler));
    // The name pointers held by the thunk are guest data and are not followed.
    const u64 bogus = 0x1234567812345678ull;
    memcpy(Host(thunk + IMPORT_THUNK_NAME), &bogus, 8);
    memcpy(Host(thunk + IMPORT_THUNK_MODULE), &bogus, 8);
    // The function registered above is taken to be the last in the table, so its index is the
    // count minus one.
    u32 index = prx_get_function_count() - 1;
    memcpy(Host(thunk + IMPORT_THUNK_INDEX), &index, 4);
    EXPECT_EQ(disasm(PPU_PRX_CALL_MARKER, thunk), "sysPrxForUser.sys_lwmutex_lock()");

    // A thunk whose handler is not the registered one names nothing.
    handler = other_handler;
    // Marker and index stay as they were and only the handler changes, so a valid index alone must
    // not be enough to print a name.
    memcpy(Host(thunk + IMPORT_THUNK_HANDLER), &handler, sizeof(handler));
    EXPECT_EQ(disasm(PPU_PRX_CALL_MARKER, thunk), "Invalid instruction");
    // The function table is not part of the fixture object, so the test cleans up itself. The
    // checks above use EXPECT, which does not return on failure, so this line is still reached.
    prx_unregister_modules();
}

} // namespace
