// Load and store executors, the routing by address region and its fatal
// messages, dcbz, and the lwarx/stwcx. reservation.
#include <string>
#include "host/thread.h"
#include "ppu/ppu_mem_fast.h"
#include "spu/spu.h"
#include "ppu_fixture.h"
#include "ppu_words.h"

using namespace ppu_asm;

namespace {

const u32 STACK_ALIAS = 0x20000000;
const u32 RSX_LOCAL = 0x40000000;
const u64 R3_IN = 0x5A5A5A5A5A5A5A5Aull;

class PpuMem : public PpuTest
{
protected:
    void Exec(const char* text) { ExecWord(Main, ppu_word(text)); }

    static void PutBytes(u32 address, std::initializer_list<u8> bytes)
    {
        for (u8 b : bytes)
            *Host(address++) = b;
    }

    static std::string Bytes(u32 address, u32 n)
    {
        std::string s;
        char hex[4];
        for (u32 k = 0; k < n; k++) {
            snprintf(hex, sizeof(hex), "%02x", *Host(address + k));
            s += hex;
        }
        return s;
    }

    static u64 Bits(double d)
    {
        u64 b;
        memcpy(&b, &d, 8);
        return b;
    }

    static double FromBits(u64 b)
    {
        double d;
        memcpy(&d, &b, 8);
        return d;
    }
};

TEST_F(PpuMem, LoadsWidthsSignsAndUpdates)
{
    PutBytes(DATA, {0x80, 0x01, 0x02, 0x83, 0xF4, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x94, 0x15, 0x16, 0x17});
    const struct
    {
        const char* Text;
        u32 R4, R5;
        u64 R3;
        u64 R4After;
    } cases[] = {
        {"lbz 3,1(4)", DATA, 0, 0x01, DATA},
        {"lhz 3,0(4)", DATA, 0, 0x8001, DATA},
        {"lha 3,0(4)", DATA, 0, 0xFFFFFFFFFFFF8001ull, DATA},
        {"lwz 3,0(4)", DATA, 0, 0x80010283, DATA},
        {"lwz 3,1(4)", DATA, 0, 0x010283F4, DATA},                     // unaligned
        {"lwa 3,4(4)", DATA, 0, 0xFFFFFFFFF4050607ull, DATA},
        {"ld 3,8(4)", DATA, 0, 0x1011121394151617ull, DATA},
        {"lbzx 3,4,5", DATA, 4, 0xF4, DATA},
        {"lhzx 3,4,5", DATA, 12, 0x9415, DATA},
        {"lhax 3,4,5", DATA, 12, 0xFFFFFFFFFFFF9415ull, DATA},
        {"lwzx 3,4,5", DATA, 4, 0xF4050607, DATA},
        {"lwax 3,4,5", DATA, 12, 0xFFFFFFFF94151617ull, DATA},
        {"ldx 3,4,5", DATA, 0, 0x80010283F4050607ull, DATA},
        {"lwzx 3,0,5", 0, DATA, 0x80010283, 0},                          // rA = 0 reads 0
        {"lhbrx 3,4,5", DATA, 0, 0x0180, DATA},
        {"lwbrx 3,4,5", DATA, 0, 0x83020180, DATA},
        {"lbzu 3,1(4)", DATA, 0, 0x01, DATA + 1},
        {"lhzu 3,12(4)", DATA, 0, 0x9415, DATA + 12},
        {"lhau 3,12(4)", DATA, 0, 0xFFFFFFFFFFFF9415ull, DATA + 12},
        {"lwzu 3,-4(4)", DATA + 8, 0, 0xF4050607, DATA + 4},
        {"ldu 3,8(4)", DATA, 0, 0x1011121394151617ull, DATA + 8},
        {"lbzux 3,4,5", DATA, 3, 0x83, DATA + 3},
        {"lhzux 3,4,5", DATA, 2, 0x0283, DATA + 2},
        {"lhaux 3,4,5", DATA, 0, 0xFFFFFFFFFFFF8001ull, DATA},
        {"lwzux 3,4,5", DATA, 8, 0x10111213, DATA + 8},
        {"lwaux 3,4,5", DATA, 12, 0xFFFFFFFF94151617ull, DATA + 12},
        {"ldux 3,4,5", DATA, 8, 0x1011121394151617ull, DATA + 8},
        // The stack alias reaches the same bytes.
        {"lwz 3,0(4)", STACK_ALIAS + DATA, 0, 0x80010283, STACK_ALIAS + DATA},
        // The address wraps at 32 bits.
        {"lwzx 3,4,5", 0xFFFFF000, DATA + 0x1000, 0x80010283, 0xFFFFF000},
    };
    for (const auto& c : cases) {
        Main->gpr[0] = 0x1000;
        Main->gpr[3] = R3_IN;
        Main->gpr[4] = c.R4;
        Main->gpr[5] = c.R5;
        Exec(c.Text);
        EXPECT_EQ(Main->gpr[3], c.R3) << c.Text;
        EXPECT_EQ(Main->gpr[4], c.R4After) << c.Text;
    }

    // lwzu through the stack pointer: loads from r1 - 16 and leaves r1 there.
    Main->gpr[1] = STACK_ALIAS + DATA + 16;
    Exec("lwzu 3,-16(1)");
    EXPECT_EQ(Main->gpr[3], 0x80010283u);
    EXPECT_EQ(Main->gpr[1], STACK_ALIAS + DATA);
}

TEST_F(PpuMem, StoresWidthsOrdersAndUpdates)
{
    const struct
    {
        const char* Text;
        u64 R3;
        u32 R4, R5;
        const char* Bytes; // DATA to DATA + 11
        u32 R4After;
    } cases[] = {
        {"stb 3,1(4)", 0x1234, DATA, 0, "ee34eeeeeeeeeeeeeeeeeeee", DATA},
        {"sth 3,0(4)", 0x12345678, DATA, 0, "5678eeeeeeeeeeeeeeeeeeee", DATA},
        {"stw 3,1(4)", 0x12345678, DATA, 0, "ee12345678eeeeeeeeeeeeee", DATA},
        {"std 3,0(4)", 0x0102030405060708ull, DATA, 0, "0102030405060708eeeeeeee", DATA},
        {"stbx 3,4,5", 0xAB, DATA, 2, "eeeeabeeeeeeeeeeeeeeeeee", DATA},
        {"sthx 3,4,5", 0xABCD, DATA, 2, "eeeeabcdeeeeeeeeeeeeeeee", DATA},
        {"stwx 3,4,5", 0x11223344, DATA, 4, "eeeeeeee11223344eeeeeeee", DATA},
        {"stdx 3,4,5", 0x1122334455667788ull, DATA, 4, "eeeeeeee1122334455667788", DATA},
        {"sthbrx 3,4,5", 0x1234, DATA, 0, "3412eeeeeeeeeeeeeeeeeeee", DATA},
        {"stwbrx 3,4,5", 0x12345678, DATA, 0, "78563412eeeeeeeeeeeeeeee", DATA},
        {"stbu 3,1(4)", 0x99, DATA, 0, "ee99eeeeeeeeeeeeeeeeeeee", DATA + 1},
        {"sthu 3,2(4)", 0x9988, DATA, 0, "eeee9988eeeeeeeeeeeeeeee", DATA + 2},
        {"stwu 3,-4(4)", 0xCAFEBABE, DATA + 8, 0, "eeeeeeeecafebabeeeeeeeee", DATA + 4},
        {"stdu 3,4(4)", 0x0102030405060708ull, DATA, 0, "eeeeeeee0102030405060708", DATA + 4},
        {"stbux 3,4,5", 0x77, DATA, 3, "eeeeee77eeeeeeeeeeeeeeee", DATA + 3},
        {"sthux 3,4,5", 0x7766, DATA, 4, "eeeeeeee7766eeeeeeeeeeee", DATA + 4},
        {"stwux 3,4,5", 0x77665544, DATA, 8, "eeeeeeeeeeeeeeee77665544", DATA + 8},
        {"stdux 3,4,5", 0x0102030405060708ull, DATA, 0, "0102030405060708eeeeeeee", DATA},
        // rS = rA stores the old rA.
        {"stwu 4,4(4)", 0, DATA, 0, "eeeeeeee00009000eeeeeeee", DATA + 4},
    };
    for (const auto& c : cases) {
        memset(Host(DATA), 0xEE, 12);
        Main->gpr[3] = c.R3;
        Main->gpr[4] = c.R4;
        Main->gpr[5] = c.R5;
        Exec(c.Text);
        EXPECT_EQ(Bytes(DATA, 12), c.Bytes) << c.Text;
        EXPECT_EQ(Main->gpr[4], c.R4After) << c.Text;
    }

    // The stack alias stores into main memory, RSX local memory without a check.
    Main->gpr[3] = 0xA1B2C3D4;
    Main->gpr[4] = STACK_ALIAS + DATA;
    Exec("stw 3,0(4)");
    EXPECT_EQ(Get32(DATA), 0xA1B2C3D4u);
    Main->gpr[4] = RSX_LOCAL + 0x100;
    Exec("stw 3,0(4)");
    EXPECT_EQ(Get32(0x10000000 + 0x100), 0xA1B2C3D4u);
}

TEST_F(PpuMem, MultipleWords)
{
    Put32(DATA, 0x11111111);
    Put32(DATA + 4, 0x22222222);
    Put32(DATA + 8, 0x80000000);
    Main->gpr[28] = 28;
    Main->gpr[4] = DATA;
    Exec("lmw 29,0(4)");
    EXPECT_EQ(Main->gpr[28], 28u);
    EXPECT_EQ(Main->gpr[29], 0x11111111u);
    EXPECT_EQ(Main->gpr[30], 0x22222222u);
    EXPECT_EQ(Main->gpr[31], 0x80000000u); // zero-extended

    memset(Host(DATA), 0xEE, 12);
    Main->gpr[31] = 0xFFFFFFFF12345678ull;
    Exec("stmw 31,4(4)");
    EXPECT_EQ(Bytes(DATA, 12), "eeeeeeee12345678eeeeeeee");
}

TEST_F(PpuMem, FloatingPointLoadsAndStores)
{
    // Singles widen exactly, NaN payloads and signalling NaNs included.
    const struct
    {
        u32 Single;
        u64 Double;
    } widen[] = {
        {0x3FC00000, Bits(1.5)},
        {0x80000000, Bits(-0.0)},
        {0x00000001, Bits(1.4012984643248171e-45)},
        {0x7F800000, 0x7FF0000000000000ull},
        {0x7F800001, 0x7FF0000020000000ull},
        {0xFFC00000, 0xFFF8000000000000ull},
    };
    for (const auto& c : widen) {
        Put32(DATA, c.Single);
        Main->gpr[4] = DATA;
        Exec("lfs 1,0(4)");
        EXPECT_EQ(Bits(Main->fpr[1]), c.Double) << std::hex << c.Single;
        memset(Host(DATA + 8), 0, 4);
        Exec("stfs 1,8(4)");
        EXPECT_EQ(Get32(DATA + 8), c.Single) << std::hex << c.Single;
    }

    // Narrowing drops the low bits, and denormalises what is too small.
    const struct
    {
        u64 Double;
        u32 Single;
    } narrow[] = {
        {Bits(1.0 + 0x1p-23 + 0x1p-24), 0x3F800001},
        {Bits(0x1p-140), 0x00000200},
        {Bits(-0x1p-149), 0x80000001},
    };
    for (const auto& c : narrow) {
        Main->fpr[2] = FromBits(c.Double);
        Main->gpr[4] = DATA;
        Exec("stfs 2,0(4)");
        EXPECT_EQ(Get32(DATA), c.Single) << std::hex << c.Double;
    }

    // Doubles move as bit patterns; stfiwx stores the low word.
    Put64(DATA, 0x7FF4000000000001ull);
    Main->gpr[4] = DATA;
    Main->gpr[5] = 8;
    Exec("lfd 3,0(4)");
    Exec("stfdx 3,4,5");
    EXPECT_EQ(Bytes(DATA + 8, 8), "7ff4000000000001");
    Main->fpr[4] = FromBits(0x1234567889ABCDEFull);
    Exec("stfiwx 4,0,4");
    EXPECT_EQ(Get32(DATA), 0x89ABCDEFu);

    // Update forms.
    Put32(DATA + 16, 0x40000000);
    Exec("lfsu 5,16(4)");
    EXPECT_EQ(Main->fpr[5], 2.0);
    EXPECT_EQ(Main->gpr[4], DATA + 16u);
    Exec("stfdu 5,8(4)");
    EXPECT_EQ(Main->gpr[4], DATA + 24u);
    EXPECT_EQ(Bytes(DATA + 24, 8), "4000000000000000");
    Main->gpr[5] = (u64)-16;
    Exec("lfdux 6,4,5");
    EXPECT_EQ(Bits(Main->fpr[6]), 0x7FF4000000000001ull);
    EXPECT_EQ(Main->gpr[4], DATA + 8u);
}

TEST_F(PpuMem, DcbzClearsTheWholeBlock)
{
    const struct
    {
        const char* Name;
        u32 Address;    // guest address handed to dcbz
        u32 HostBlock;  // offset from the memory base of the cleared block
    } cases[] = {
        {"main memory", DATA + 0x85, DATA + 0x80},
        {"stack alias", STACK_ALIAS + DATA + 0x105, DATA + 0x100},
        {"RSX local memory", RSX_LOCAL + 0x1000 + 127, 0x10001000},
    };
    for (const auto& c : cases) {
        memset(Host(c.HostBlock - 4), 0xEE, 136);
        Main->gpr[5] = c.Address;
        Exec("dcbz 0,5");
        EXPECT_EQ(Bytes(c.HostBlock - 4, 4), "eeeeeeee") << c.Name;
        EXPECT_EQ(Bytes(c.HostBlock + 128, 4), "eeeeeeee") << c.Name;
        EXPECT_EQ(Bytes(c.HostBlock, 128), std::string(256, '0')) << c.Name;
    }
}

TEST_F(PpuMem, FaultsEndTheProgram)
{
    const u32 NO_ACCESS = 0x200000; // no attribute bits set there
    const u32 READ_ONLY = NO_ACCESS + 0x100, WRITE_ONLY = NO_ACCESS + 0x108;
    mem_set_attr(READ_ONLY, 4, MEM_ATTR_READ);
    mem_set_attr(WRITE_ONLY, 4, MEM_ATTR_WRITE);
    const struct
    {
        const char* Text;
        u32 Address;
        const char* Message;
    } cases[] = {
        {"stw 3,0(4)", NO_ACCESS, "00010000: write to invalid addr 00200000"},
        // A doubleword checks its second word too.
        {"ld 3,0(4)", IMAGE_END - 4, "00010000: read from invalid addr 00100000"},
        {"ld 3,0(4)", READ_ONLY, "00010000: read from invalid addr 00200104"},
        {"lhz 3,0(4)", READ_ONLY + 3, "00010000: read from invalid addr 00200104"},
        {"lwz 3,0(4)", WRITE_ONLY, "00010000: read from invalid addr 00200108"},
        {"stw 3,0(4)", READ_ONLY, "00010000: write to invalid addr 00200100"},
        {"std 3,0(4)", READ_ONLY - 8, "00010000: write to invalid addr 002000f8"},
        {"stb 3,0(4)", 0x60000000, "\\[00010000\\]: wrong mem addr 60000000"},
        {"stw 3,0(4)", 0x60000000, "00010000: RSX control register 60000000 accessed before the RSX exists"},
        {"std 3,0(4)", 0xE0000000, "raw-SPU window e0000000: SPU 0 is not a raw SPU"},
        {"ld 3,0(4)", 0xE0000000, "\\[00010000\\]: wrong mem addr e0000000"},
        {"stb 3,0(4)", 0xE0000100, "\\[00010000\\]: wrong mem addr e0000100"},
        {"lwz 3,0(4)", 0x2FFFFFFE, "00010000: access of 4 bytes at 2ffffffe runs past the end of its region"},
    };
    for (const auto& c : cases) {
        Main->gpr[4] = c.Address;
        EXPECT_FATAL(Exec(c.Text), c.Message) << c.Text;
    }
}

// The inline path shared with compiled code takes exactly the plain accesses
// whose words allow them, in a group of eight words that all allow them or in
// one where only some do; anything else goes the general way.
TEST(PpuMemFast, TakesOnlyAllowedWords)
{
    u8 attr[4] = {};
    attr[1] = 0xFF; // every word of 0x20-0x3f
    attr[2] = 0x0C; // the words at 0x48 and 0x4c
    const struct
    {
        u32 Ea;
        u32 Size;
        bool Inline;
    } cases[] = {
        {0x20, 4, true},       {0x3f, 1, true},        {0x3e, 2, true},  {0x38, 8, true},
        {0x3e, 4, false}, // across two words
        {0x3c, 8, false}, // a doubleword off its alignment
        {0x48, 8, true},       {0x4c, 4, true},        {0x4a, 2, true},
        {0x44, 4, false},      {0x40, 8, false},       {0x50, 1, false},
        {0x20000048, 8, true}, {0x10000020, 4, false}, {0x40000020, 4, false},
    };
    for (const auto& c : cases) {
        u32 offset = ~0u;
        bool taken = c.Size == 1   ? ppu_mem_fast_offset<u8>(attr, c.Ea, &offset)
                     : c.Size == 2 ? ppu_mem_fast_offset<u16>(attr, c.Ea, &offset)
                     : c.Size == 4 ? ppu_mem_fast_offset<u32>(attr, c.Ea, &offset)
                                   : ppu_mem_fast_offset<u64>(attr, c.Ea, &offset);
        EXPECT_EQ(taken, c.Inline) << c.Size << " bytes at " << std::hex << c.Ea;
        if (taken)
            EXPECT_EQ(offset, c.Ea & 0x0FFFFFFFu) << std::hex << c.Ea;
    }
}

// The stack alias is main memory under another name: a store into read-only
// code through it ends the program as the same store at the plain address does,
// at every width, for dcbz and for the vector stores; and a stack that grows
// onto its guard ends it with the guard's message.
TEST_F(PpuMem, TheStackAliasKeepsMainMemorysAttributes)
{
    const u32 READ_ONLY_CODE = 0x280000;
    mem_set_attr(READ_ONLY_CODE, 0x100, MEM_ATTR_READ | MEM_ATTR_EXEC);
    const PpuAssembledWord vector_words[] = {
#include "ppu_simd_words.inc"
    };
    const struct
    {
        const char* Text;
        bool Vector;
        u32 Address; // in r4 and r5
        const char* Message;
    } cases[] = {
        {"stb 3,0(4)", false, STACK_ALIAS + READ_ONLY_CODE + 3, "00010000: write to invalid addr 20280003"},
        {"sth 3,0(4)", false, STACK_ALIAS + READ_ONLY_CODE + 2, "00010000: write to invalid addr 20280002"},
        {"stw 3,0(4)", false, STACK_ALIAS + READ_ONLY_CODE, "00010000: write to invalid addr 20280000"},
        {"std 3,0(4)", false, STACK_ALIAS + READ_ONLY_CODE + 8, "00010000: write to invalid addr 20280008"},
        {"stfd 3,0(4)", false, STACK_ALIAS + READ_ONLY_CODE, "00010000: write to invalid addr 20280000"},
        {"stmw 31,4(4)", false, STACK_ALIAS + READ_ONLY_CODE, "00010000: write to invalid addr 20280004"},
        {"dcbz 0,5", false, STACK_ALIAS + READ_ONLY_CODE + 0x85, "00010000: write to invalid addr 20280080"},
        {"stvx 1, 0, 5", true, STACK_ALIAS + READ_ONLY_CODE + 0x10, "00010000: write to invalid addr 20280010"},
        {"stvewx 1, 0, 5", true, STACK_ALIAS + READ_ONLY_CODE + 0x24, "00010000: write to invalid addr 20280024"},
        // dcbz at the plain address.
        {"dcbz 0,5", false, READ_ONLY_CODE + 0x85, "00010000: write to invalid addr 00280080"},
        // The guard below the main thread's stack.
        {"stw 3,0(4)", false, STACK_ALIAS + Main->stack_guard + 0x800,
         "stack overflow: the access at 2\\w+ lies in the guard below the stack of thread 0 \"Main thread\""},
    };
    for (const auto& c : cases) {
        Main->gpr[4] = c.Address;
        Main->gpr[5] = c.Address;
        const u32 word = c.Vector ? ppu_word_in(vector_words, c.Text) : ppu_word(c.Text);
        EXPECT_FATAL(ExecWord(Main, word), c.Message) << c.Text << " at " << std::hex << c.Address;
    }
}

// Word loads and stores and doubleword stores reach a raw SPU's window: its
// local store here, as plain numbers (byte-reversed forms pass them swapped).
TEST_F(PpuMem, RawSpuWindowRouting)
{
    spu_initialize(SPU_COUNT, 0);
    u32 n = spu_alloc(1);
    const u32 window = SPU_WINDOW_BASE + n * SPU_WINDOW_SIZE;
    const u8* ls = spu_get_ls((i32)n);
    Main->gpr[4] = window + 0x100;
    Main->gpr[5] = 0;
    Main->gpr[3] = 0x11223344;
    Exec("stw 3,0(4)");
    EXPECT_EQ(ls[0x100], 0x11);
    EXPECT_EQ(ls[0x103], 0x44);
    Main->gpr[3] = 0;
    Exec("lwz 3,0(4)");
    EXPECT_EQ(Main->gpr[3], 0x11223344u);
    Main->gpr[3] = 0x11223344;
    Exec("stwbrx 3,4,5");
    EXPECT_EQ(ls[0x100], 0x44);
    Main->gpr[3] = 0x0102030405060708ull;
    Exec("std 3,0(4)");
    EXPECT_EQ(ls[0x100], 0x01);
    EXPECT_EQ(ls[0x107], 0x08);
    spu_shutdown();
}

TEST_F(PpuMem, ReservationStoresOnlyOverAnUnchangedWord)
{
    const u32 EQ = 0x20000000, SO_BIT = 0x10000000;
    Main->gpr[4] = DATA;
    Put32(DATA, 5);

    // Reserve, then store: CR0 EQ, SO copied, the other fields kept.
    Main->cr = 0x0ABCDEF1;
    Main->xer = 0x80000000;
    Exec("lwarx 3,0,4");
    EXPECT_EQ(Main->gpr[3], 5u);
    Main->gpr[3] = 6;
    Exec("stwcx. 3,0,4");
    EXPECT_EQ(Main->cr, EQ | SO_BIT | 0x0ABCDEF1);
    EXPECT_EQ(Get32(DATA), 6u);

    // The reservation is used up.
    Main->xer = 0;
    Main->gpr[3] = 7;
    Exec("stwcx. 3,0,4");
    EXPECT_EQ(Main->cr >> 28, 0u);
    EXPECT_EQ(Get32(DATA), 6u);

    // Another store in between changes the word: no store.
    Exec("lwarx 3,0,4");
    Put32(DATA, 9);
    Exec("stwcx. 3,0,4");
    EXPECT_EQ(Main->cr >> 28, 0u);
    EXPECT_EQ(Get32(DATA), 9u);

    // A different address or width is not the reservation.
    Exec("lwarx 3,0,4");
    Main->gpr[5] = DATA + 4;
    Exec("stwcx. 3,0,5");
    EXPECT_EQ(Main->cr >> 28, 0u);
    Exec("lwarx 3,0,4");
    Exec("stdcx. 3,0,4");
    EXPECT_EQ(Main->cr >> 28, 0u);

    Put64(DATA, 0x1122334455667788ull);
    Exec("ldarx 6,0,4");
    EXPECT_EQ(Main->gpr[6], 0x1122334455667788ull);
    Main->gpr[6] = 0x0102030405060708ull;
    Exec("stdcx. 6,0,4");
    EXPECT_EQ(Main->cr >> 28, 2u);
    EXPECT_EQ(Bytes(DATA, 8), "0102030405060708");
}

TEST_F(PpuMem, AtomicIncrementsAcrossThreads)
{
    // Each thread adds 1 to the word at r4 20000 times through lwarx/stwcx.
    const u32 loop = CODE + 0x400;
    Code(loop, {li(6, 0), ppu_word("lwarx 5,0,4"), addi(5, 5, 1), ppu_word("stwcx. 5,0,4"), bc(4, 2, -12),
                addi(6, 6, 1), cmpwi(0, 6, 20000), bc(4, 2, -24), blr()});
    Put32(DATA, 0);
    PpuContext* a = ppu_thread_create(1, Desc(loop), 0x4000, 0, nullptr, 0, 0, 1, "a");
    PpuContext* b = ppu_thread_create(1, Desc(loop), 0x4000, 0, nullptr, 0, 0, 1, "b");
    a->gpr[4] = DATA;
    b->gpr[4] = DATA;
    Thread ta([](void* c) { ppu_thread_run_sync((PpuContext*)c); }, a);
    Thread tb([](void* c) { ppu_thread_run_sync((PpuContext*)c); }, b);
    ta.Join();
    tb.Join();
    EXPECT_EQ(Get32(DATA), 40000u);
}

} // namespace

// The store-buffer litmus test: each thread stores its own word, runs sync, then
// loads the other's word. On a host whose stores may pass later loads the two
// loads could both see the old values unless sync fences.
TEST_F(PpuMem, SyncOrdersStoresBeforeLaterLoads)
{
    enum : u32 { ROUNDS = 30000, X = DATA, Y = DATA + 0x80, DONE_A = DATA + 0x100, DONE_B = DATA + 0x180 };
    const u32 seen_a = 0x20000, seen_b = 0x40000;
    // Round i (from 1): wait until the other thread has finished round i - 1, store
    // i to its own word, sync, load the other's word and keep it, then mark round
    // i finished.
    const u32 loop = CODE + 0x600;
    Code(loop, {li(6, 0), addi(6, 6, 1), addi(10, 6, -1), ppu_word("lwz 5,0(7)"), ppu_word("cmpw 5,10"),
                bc(12, 0, -8), ppu_word("stw 6,0(3)"), ppu_word("sync"), ppu_word("lwz 5,0(4)"),
                ppu_word("stw 5,0(9)"), addi(9, 9, 4), ppu_word("stw 6,0(8)"), cmpwi(0, 6, ROUNDS),
                bc(4, 2, -48), blr()});
    for (u32 at : {X, Y, DONE_A, DONE_B})
        Put32(at, 0);
    PpuContext* a = ppu_thread_create(1, Desc(loop), 0x4000, 0, nullptr, 0, 0, 1, "a");
    PpuContext* b = ppu_thread_create(1, Desc(loop), 0x4000, 0, nullptr, 0, 0, 1, "b");
    const u32 regs_a[] = {X, Y, DONE_B, DONE_A, seen_a}, regs_b[] = {Y, X, DONE_A, DONE_B, seen_b};
    const u32 numbers[] = {3, 4, 7, 8, 9};
    for (u32 k = 0; k < 5; k++) {
        a->gpr[numbers[k]] = regs_a[k];
        b->gpr[numbers[k]] = regs_b[k];
    }
    Thread ta([](void* c) { ppu_thread_run_sync((PpuContext*)c); }, a);
    Thread tb([](void* c) { ppu_thread_run_sync((PpuContext*)c); }, b);
    ta.Join();
    tb.Join();
    ASSERT_EQ(Get32(DONE_A), (u32)ROUNDS);
    ASSERT_EQ(Get32(DONE_B), (u32)ROUNDS);
    u32 both_old = 0;
    for (u32 i = 1; i <= ROUNDS; i++)
        if (Get32(seen_a + 4 * (i - 1)) < i && Get32(seen_b + 4 * (i - 1)) < i)
            both_old++;
    EXPECT_EQ(both_old, 0u);
}
