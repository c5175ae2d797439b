/*
 * Executes single vector instructions on the fixture's PPU context and compares the resulting
 * registers, status bits and guest memory with hand-computed values. Instruction text becomes a
 * word through word_of, Step runs that word on Main, and SetV and GetV translate between 128-bit
 * registers and big-endian word lists. Main keeps its registers from one Step to the next, so a
 * test has to load its sources and the address in gpr[5] first, and later steps may rely on what
 * earlier ones left. The undefined-operation test builds its instruction by hand instead and calls
 * ppu_exec_step directly.
 */
#include <array>
#include <string>
#include "ppu_fixture.h"
#include "ppu/ppu_simd_exec.h"
#include "spu/spu.h"
#include "ppu_words.h"

namespace {

const PpuAssembledWord kWords[] = {
#include "ppu_simd_words.inc"
};

u32 word_of(const char* text)
{
    return ppu_word_in(kWords, text);
}

typedef std::array<u32, 4> Words; // big-endian words 0 to 3

class PpuSimd : public PpuTest
{
protected:
    // The text serves both as the lookup key and as the failure message. The nia check means that
    // only instructions that fall through to the next word can be run this way.
    void Step(const char* source)
    {
        ExecWord(Main, word_of(source));
        EXPECT_EQ(Main->nia, (u64)CODE + 4) << source;
    }

    // Shifting left before each OR moves w[0] up to the top 32 bits and leaves w[3] in the lowest,
    // so guest word 0 is the most significant part of the host integer.
    void SetV(u32 r, Words w)
    {
        u128 v = 0;
        for (u32 k = 0; k < 4; k++)
            v = v << 32 | w[k];
        Main->vr[r] = v;
    }

    Words GetV(u32 r)
    {
        u128 v = Main->vr[r];
        Words w;
        // Inverse of SetV: the shift is 96 for word 0 and 0 for word 3, and the cast drops the
        // higher words.
        for (u32 k = 0; k < 4; k++)
            w[k] = (u32)(v >> (96 - 32 * k));
        return w;
    }

    // Gives sixteen consecutive byte values, so a byte in a result tells which position it came
    // from: Bytes(0x10) starts with 0x10111213 and ends with 0x1C1D1E1F. The start must not exceed
    // 0xF0, or the last sums pass 0xFF and carry into the neighbouring byte.
    static Words Bytes(u8 first)
    {
        Words w;
        for (u32 k = 0; k < 4; k++) {
            u32 b = first + 4 * k;
            w[k] = b << 24 | (b + 1) << 16 | (b + 2) << 8 | (b + 3);
        }
        return w;
    }

    static Words All(u32 x) { return {x, x, x, x}; }
};

// Pins the layout that SetV and GetV rely on. On a little-endian host the guest's byte 0 is the
// last byte of the u128 and guest word 0 is host word 3, while the value inside a word reads
// normally.
TEST_F(PpuSimd, RegisterHoldsTheVectorByteReversed)
{
    Put32(DATA, 0x00010203);
    Put32(DATA + 4, 0x04050607);
    Put32(DATA + 8, 0x08090A0B);
    Put32(DATA + 12, 0x0C0D0E0F);
    Main->gpr[5] = DATA;
    Step("lvx 3, 0, 5");
    u128 v = Main->vr[3];
    u8 host[16];
    memcpy(host, &v, 16);
    EXPECT_EQ(host[0], 0x0F);
    EXPECT_EQ(host[15], 0x00);
    u32 words[4];
    memcpy(words, &v, 16);
    EXPECT_EQ(words[3], 0x00010203u);
}

TEST_F(PpuSimd, Operations)
{
    // The two differ in the quiet bit, 0x00400000. An SNAN operand comes back with that bit set,
    // 0x7F800001 becoming 0x7FC00001, which is why the expected words for vminfp and vmaxfp
    // contain the quiet form.
    const u32 NAN1 = 0x7FC00001, SNAN = 0x7F800001;
    // Sources in v1 (A), v2 (B), v4 (C); the result in v3 unless the instruction names v1.
    const struct
    {
        const char* Source;
        // Operands an instruction does not use are left as {} and load as zero. Some used operands
        // carry decoys: in vsum2sws, B is {100, 3, 100, 0} and the 100s must be ignored, so word 1
        // is 1 + 2 + 3 = 6, while 0x7FFFFFFF + 1 + 0 saturates in word 3.
        Words A, B, C, D;
        // Whether the instruction must set SAT. Clamping is what counts, not a large result:
        // vctuxs turns 5e9 into 0xFFFFFFFF and sets it, while plain truncation of 3.7 to 3 would
        // not.
        bool Sat;
    } cases[] = {
        {"vaddsbs 3, 1, 2", All(0x7F800110), All(0x01FFFF01), {}, All(0x7F800011), true},
        {"vsububs 3, 1, 2", All(0x01020304), All(0x02020202), {}, All(0x00000102), true},
        {"vsubcuw 3, 1, 2", {5, 0, 7, 0xFFFFFFFF}, {0, 1, 7, 0}, {}, {1, 0, 1, 1}, false},
        {"vmhraddshs 3, 1, 2, 4", All(0x40004000), All(0x40004000), {}, All(0x20002000), false},
        {"vmhaddshs 3, 1, 2, 4", All(0x7FFF7FFF), All(0x7FFF7FFF), All(0x7FFF7FFF), All(0x7FFF7FFF), true},
        {"vsum4ubs 3, 1, 2", All(0xFFFFFFFF), {0xFFFFFFF0, 1, 0, 0}, {}, {0xFFFFFFFF, 0x3FD, 0x3FC, 0x3FC}, true},
        {"vctuxs 3, 2, 0", {}, {0xBF800000, 0x4F9502F9, 0x7FC00000, 0x406CCCCD}, {}, {0, 0xFFFFFFFF, 0, 3}, true},
        {"vctsxs 3, 2, 0", {}, {0x4F32D05E, 0xCF32D05E, 0x7FC00000, 0xC0200000},
         {}, {0x7FFFFFFF, 0x80000000, 0, 0xFFFFFFFE}, true},
        {"vminfp 3, 1, 2", {NAN1, 0x3F800000, 0x80000000, 0x40000000}, {0x3F800000, SNAN, 0, 0xC0400000},
         {}, {NAN1, 0x7FC00001, 0x80000000, 0xC0400000}, false},
        {"vmaxfp 3, 1, 2", {NAN1, 0x3F800000, 0x80000000, 0x40000000}, {0x3F800000, SNAN, 0, 0xC0400000},
         {}, {NAN1, 0x7FC00001, 0, 0x40000000}, false},
        {"vperm 1, 1, 2, 4", Bytes(0), Bytes(0x10), {0x1F00100F, 0x3F212203, 0x04050607, 0x08090A0B},
         {0x1F00100F, 0x1F010203, 0x04050607, 0x08090A0B}, false},
        {"vsl 3, 1, 2", {0x00E00000, 0, 0, 1}, All(0x03030303), {}, {0x07000000, 0, 0, 8}, false},
        {"vslo 3, 1, 2", Bytes(0), {0, 0, 0, 0x18}, {}, {0x03040506, 0x0708090A, 0x0B0C0D0E, 0x0F000000}, false},
        {"vsro 3, 1, 2", Bytes(0), {0, 0, 0, 0x18}, {}, {0, 0x01020304, 0x05060708, 0x090A0B0C}, false},
        {"vpkshss 3, 1, 2", {0x0100FF00, 0x0005FFFB, 0, 0}, {0x00010002, 0x00030004, 0x00050006, 0x00070008},
         {}, {0x7F8005FB, 0, 0x01020304, 0x05060708}, true},
        {"vpkuwum 3, 1, 2", {0x12345678, 0xAAAABBBB, 1, 2}, {3, 4, 5, 0xFFFF0006},
         {}, {0x5678BBBB, 0x00010002, 0x00030004, 0x00050006}, false},
        {"vupkhsb 3, 2", {}, {0x807FFF01, 0x02FE0000, 0x12345678, 0x12345678},
         {}, {0xFF80007F, 0xFFFF0001, 0x0002FFFE, 0}, false},
        {"vupklsh 3, 2", {}, {0x11112222, 0x33334444, 0x80007FFF, 0xFFFF0001},
         {}, {0xFFFF8000, 0x00007FFF, 0xFFFFFFFF, 1}, false},
        {"vpkpx 3, 1, 2", {0x01F80408, 0, 0, 0}, {0, 0, 0, 0x00FFFFFF}, {}, {0xFC010000, 0, 0, 0x00007FFF}, false},
        {"vupklpx 3, 2", {}, {0, 0, 0xFC010000, 0x00007FFF}, {}, {0xFF1F0001, 0, 0, 0x001F1F1F}, false},
        {"vmrghw 3, 1, 2", {1, 2, 3, 4}, {5, 6, 7, 8}, {}, {1, 5, 2, 6}, false},
        {".long 0x1071120c", // vspltb v3, v2 with UIMM 17, which gas refuses
         {}, {0x00AB0000, 0, 0, 0}, {}, All(0xABABABAB), false},
        {"vspltisw 3, -16", {}, {}, {}, All(0xFFFFFFF0), false},
        {"vsldoi 3, 1, 2, 4", Bytes(0), Bytes(0x10), {}, {0x04050607, 0x08090A0B, 0x0C0D0E0F, 0x10111213}, false},
        {"vmuleub 3, 1, 2", All(0xFF01FF02), All(0xFF030204), {}, All(0xFE0101FE), false},
        {"vmsumshs 3, 1, 2, 4", {0x7FFF7FFF, 0x00020003, 0, 0}, {0x7FFF7FFF, 0xFFFF0004, 0, 0},
         {0x7FFFFFFF, 10, 5, 0x80000000}, {0x7FFFFFFF, 20, 5, 0x80000000}, true},
        {"vsum2sws 3, 1, 2", {1, 2, 0x7FFFFFFF, 1}, {100, 3, 100, 0}, {}, {0, 6, 0, 0x7FFFFFFF}, true},
        // 1 + 2^-12 squared less 1 needs the unrounded product: 2^-11 + 2^-24.
        {"vmaddfp 3, 1, 4, 2", {0x3F800800, 0x3F800000, 0, 0}, {0xBF800000, 0x40400000, 0, 0},
         {0x3F800800, 0x40000000, 0, 0}, {0x3A000400, 0x40A00000, 0, 0}, false},
        {"vrfin 3, 2", {}, {0x40200000, 0x40600000, 0xC0200000, 0x3EFFFFFF},
         {}, {0x40000000, 0x40800000, 0xC0000000, 0}, false},
        {"vcfsx 3, 2, 1", {}, {0xFFFFFFFE, 3, 0x7FFFFFFF, 0}, {}, {0xBF800000, 0x3FC00000, 0x4E800000, 0}, false},
    };
    for (const auto& c : cases) {
        SetV(1, c.A);
        SetV(2, c.B);
        SetV(4, c.C);
        // SAT is sticky, so without this reset one saturating case would make the following
        // non-saturating ones fail.
        Main->vscr = 0;
        Step(c.Source);
        // Only the vperm case matches this pattern. It writes v1, which is also its first source,
        // so a result stored before all source bytes are read would show. Its control byte 0x3F
        // also checks that just the low five bits select: 0x3F becomes 31, the last byte of B,
        // 0x1F.
        u32 dest = std::string(c.Source).find(" 1, 1,") != std::string::npos ? 1 : 3;
        EXPECT_EQ(GetV(dest), c.D) << c.Source;
        EXPECT_EQ(Main->vscr, c.Sat ? (u32)PPU_VSCR_SAT : 0u) << c.Source;
    }
}

TEST_F(PpuSimd, StatusRegisterMoves)
{
    // 0x7F + 0x01 exceeds the signed byte maximum, so the add leaves SAT set for mfvscr to read.
    SetV(1, All(0x7F7F7F7F));
    SetV(2, All(0x01010101));
    Step("vaddsbs 3, 1, 2");
    // Filled with ones so that mfvscr must also clear words 0 to 2; the status value belongs in
    // word 3 alone.
    SetV(3, All(0xFFFFFFFF));
    Step("mfvscr 3");
    EXPECT_EQ(GetV(3), (Words{0, 0, 0, PPU_VSCR_SAT}));
    // Only word 3 may reach VSCR. The ones in the other words would show if the wrong word were
    // taken, and the final comparison also requires the earlier SAT bit to be gone.
    SetV(2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, PPU_VSCR_NJ});
    Step("mtvscr 2");
    EXPECT_EQ(Main->vscr, (u32)PPU_VSCR_NJ);
}

TEST_F(PpuSimd, ComparesAndTheirSummary)
{
    // The CR6 digit, second from the right, is zero here so that an expected value can be ORed in:
    // 0x12345608 with a summary of 8 gives 0x12345688.
    const u32 OTHER_FIELDS = 0x12345608;
    const struct
    {
        const char* Source;
        Words A, B, D;
        // 8 means true in all elements, 2 true in none, 0 a mixture. For vcmpbfp. the 2 means that
        // all elements lie within bounds. Entries without the dot do not use this field.
        u32 Cr6;
    } cases[] = {
        {"vcmpequw. 3, 1, 2", {1, 2, 3, 4}, {1, 2, 3, 4}, All(0xFFFFFFFF), 0x8},
        {"vcmpequw. 3, 1, 2", {1, 2, 3, 4}, {5, 6, 7, 8}, All(0), 0x2},
        {"vcmpequw. 3, 1, 2", {1, 2, 3, 4}, {1, 2, 7, 8}, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0}, 0},
        {"vcmpgtsb 3, 1, 2", All(0x80808080), All(0x7F7F7F7F), All(0), 0x0},
        {"vcmpgtub 3, 1, 2", All(0x80808080), All(0x7F7F7F7F), All(0xFFFFFFFF), 0x0},
        // A = 2, -2, 0.5 and NaN against B = 1.
        {"vcmpbfp. 3, 1, 2", {0x40000000, 0xC0000000, 0x3F000000, 0x7FC00000}, All(0x3F800000),
         {0x80000000, 0x40000000, 0, 0xC0000000}, 0},
        {"vcmpbfp. 3, 1, 2", {0x3F000000, 0xBF000000, 0, 0x3F800000}, All(0x3F800000), All(0), 0x2},
    };
    for (const auto& c : cases) {
        SetV(1, c.A);
        SetV(2, c.B);
        // CR6 starts as 0xF, a value no case expects, so a record form must overwrite it even with
        // 0 and a plain form must leave it alone.
        Main->cr = OTHER_FIELDS | 0xF0;
        Step(c.Source);
        EXPECT_EQ(GetV(3), c.D) << c.Source;
        bool record = std::string(c.Source).find('.') != std::string::npos;
        EXPECT_EQ(Main->cr, record ? (OTHER_FIELDS | c.Cr6 << 4) : (OTHER_FIELDS | 0xF0)) << c.Source;
    }
}

TEST_F(PpuSimd, AlignedAndElementAccesses)
{
    // Each byte holds its own offset, so a loaded value shows which address it was read from.
    for (u32 i = 0; i < 32; i++)
        Host(DATA)[i] = (u8)i;
    // lvsl and lvsr derive their result from the low four address bits: at offset 3, lvsl counts
    // up from 3 and lvsr from 16 - 3 = 0x0D. The other loads round the address down to their
    // element size, so lvehx at 13 reads bytes 12 and 13 into those same positions of the
    // register.
    const struct
    {
        const char* Source;
        u32 Ea;
        Words D;
    } loads[] = {
        {"lvsl 3, 0, 5", DATA + 3, {0x03040506, 0x0708090A, 0x0B0C0D0E, 0x0F101112}},
        {"lvsr 3, 0, 5", DATA + 3, {0x0D0E0F10, 0x11121314, 0x15161718, 0x191A1B1C}},
        {"lvsr 3, 0, 5", DATA, {0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F}},
        {"lvx 3, 0, 5", DATA + 0x17, {0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F}},
        // Element loads leave the rest of vD.
        {"lvebx 3, 0, 5", DATA + 5, {0xEEEEEEEE, 0xEE05EEEE, 0xEEEEEEEE, 0xEEEEEEEE}},
        {"lvehx 3, 0, 5", DATA + 13, {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0x0C0DEEEE}},
        {"lvewx 3, 0, 5", DATA + 10, {0xEEEEEEEE, 0xEEEEEEEE, 0x08090A0B, 0xEEEEEEEE}},
    };
    for (const auto& c : loads) {
        SetV(3, All(0xEEEEEEEE));
        Main->gpr[5] = c.Ea;
        Step(c.Source);
        EXPECT_EQ(GetV(3), c.D) << c.Source;
    }

    SetV(1, Bytes(0xA0));
    Main->gpr[5] = DATA + 0x2F; // stores to the block at DATA + 0x20
    Step("stvx 1, 0, 5");
    EXPECT_EQ(Get32(DATA + 0x20), 0xA0A1A2A3u);
    EXPECT_EQ(Get32(DATA + 0x2C), 0xACADAEAFu);
    // 0x47 rounds down to 0x44, the second word of its block, so the second word of v1 is stored.
    // The word at 0x40 must keep its earlier zero.
    Main->gpr[5] = DATA + 0x47;
    Step("stvewx 1, 0, 5");
    EXPECT_EQ(Get32(DATA + 0x44), 0xA4A5A6A7u);
    EXPECT_EQ(Get32(DATA + 0x40), 0u);

    // The stack alias reaches main memory (with its attributes); RSX local
    // memory lies 0x30000000 below its guest addresses.
    Main->gpr[5] = 0x20000000 + DATA + 0x100;
    Step("stvx 1, 0, 5");
    EXPECT_EQ(Get32(DATA + 0x100), 0xA0A1A2A3u);
    Main->gpr[5] = 0x40000010;
    Step("stvx 1, 0, 5");
    EXPECT_EQ(Get32(0x10000010), 0xA0A1A2A3u);
    // Cleared so that the reload has to fetch the stored bytes from local memory.
    SetV(3, All(0));
    Step("lvx 3, 0, 5");
    EXPECT_EQ(GetV(3), Bytes(0xA0));
}

// stvx reaches a raw SPU's window as two doubleword writes, lvewx and stvewx as
// word accesses.
TEST_F(PpuSimd, RawSpuWindowRouting)
{
    spu_initialize(SPU_COUNT, 0);
    u32 n = spu_alloc(1);
    const u32 window = SPU_WINDOW_BASE + n * SPU_WINDOW_SIZE;
    // Reading local storage through the host pointer checks the stores without going through the
    // window again.
    const u8* ls = spu_get_ls((i32)n);
    SetV(1, Bytes(0xA0));
    Main->gpr[5] = window + 0x20F;
    Step("stvx 1, 0, 5");
    EXPECT_EQ(ls[0x200], 0xA0);
    EXPECT_EQ(ls[0x20F], 0xAF);
    SetV(3, All(0xEEEEEEEE));
    Main->gpr[5] = window + 0x206;
    Step("lvewx 3, 0, 5");
    EXPECT_EQ(GetV(3), (Words{0xEEEEEEEE, 0xA4A5A6A7, 0xEEEEEEEE, 0xEEEEEEEE}));
    // This address stays in gpr[5] for the failing lvx below, which rounds it down to offset
    // 0x300; that is the address in the expected message.
    Main->gpr[5] = window + 0x30C;
    Step("stvewx 1, 0, 5");
    EXPECT_EQ(ls[0x30C], 0xAC);
    EXPECT_EQ(ls[0x30F], 0xAF);
    // Only the routed forms reach the window.
    EXPECT_FATAL(Step("lvx 3, 0, 5"), "wrong mem addr e0000300");
    spu_shutdown();
}

TEST_F(PpuSimd, CellUnalignedHalves)
{
    // lvlx at sh = 12 takes 4 bytes, lvrx at the next block takes the 12 before it;
    // together they are the 16 bytes at the unaligned address.
    for (u32 i = 0; i < 48; i++)
        Host(DATA)[i] = (u8)(0x40 + i);
    Main->gpr[5] = DATA + 12;
    Step("lvlx 3, 0, 5");
    EXPECT_EQ(GetV(3), (Words{0x4C4D4E4F, 0, 0, 0}));
    // 28 is 16 + 12, so lvrx takes the 12 bytes from DATA + 16 and places them at the right end of
    // the register. Each half fills the rest with zeros, which is why a plain OR joins them.
    Main->gpr[5] = DATA + 28;
    Step("lvrx 4, 0, 5");
    EXPECT_EQ(GetV(4), (Words{0, 0x50515253, 0x54555657, 0x58595A5B}));
    EXPECT_EQ(Main->vr[3] | Main->vr[4], (u128)0x4C4D4E4F50515253ull << 64 | 0x5455565758595A5Bull);

    // An aligned lvrx is zero and reads nothing, even from an unreadable address.
    SetV(4, All(0xEEEEEEEE));
    Main->gpr[5] = 0x0F000000;
    Step("lvrx 4, 0, 5");
    EXPECT_EQ(GetV(4), All(0));

    // The stores write the same bytes back, and nothing else.
    memset(Host(DATA + 0x40), 0xEE, 48);
    SetV(1, Bytes(0x80));
    Main->gpr[5] = DATA + 0x40 + 12;
    Step("stvlx 1, 0, 5");
    EXPECT_EQ(Get32(DATA + 0x48), 0xEEEEEEEEu);
    EXPECT_EQ(Get32(DATA + 0x4C), 0x80818283u);
    EXPECT_EQ(Get32(DATA + 0x50), 0xEEEEEEEEu);
    // Three bytes past a block boundary: the last three bytes of v1, 0x8D to 0x8F, go to 0x50 to
    // 0x52, and the 0xEE at 0x53 has to survive.
    Main->gpr[5] = DATA + 0x50 + 3;
    Step("stvrx 1, 0, 5");
    EXPECT_EQ(Get32(DATA + 0x50), 0x8D8E8FEEu);
    EXPECT_EQ(Get32(DATA + 0x4C), 0x80818283u);
}

TEST_F(PpuSimd, FaultsNameTheInstructionAndTheAddress)
{
    // Above the readable area set up by the fixture lies unmapped main memory.
    Main->gpr[5] = 0x01000004;
    // The message carries the instruction address first, then the data address after rounding:
    // 0x01000004 is reported as 01000000.
    EXPECT_FATAL(Step("lvx 3, 0, 5"), "00010000: read from invalid addr 01000000");
    EXPECT_FATAL(Step("stvx 1, 0, 5"), "00010000: write to invalid addr 01000000");
    // lvlx reads byte by byte: the first byte that fails is named.
    mem_set_attr(0x01000000, 4, MEM_ATTR_READ);
    EXPECT_FATAL(Step("lvlx 3, 0, 5"), "00010000: read from invalid addr 01000004");
    Main->gpr[5] = 0x60000040;
    EXPECT_FATAL(Step("lvx 3, 0, 5"), "wrong mem addr 60000040");
}

TEST_F(PpuSimd, UndefinedOperationChangesNothing)
{
    for (u32 op : {0u, 166u, 255u}) {
        // The fill pattern is the operation number itself, so it changes from round to round and a
        // leftover from the previous round cannot pass.
        SetV(3, All(op));
        PpuInst inst = {};
        inst.Id = PPU_INST_SIMD;
        inst.F1 = 3;
        inst.F5[0] = (u8)op;
        // ExecWord is not used here, so the current address has to be set by hand for the nia
        // check to hold. Even an undefined operation advances to the next instruction.
        Main->cia = CODE;
        ppu_exec_step(&inst, Main);
        EXPECT_EQ(Main->nia, (u64)CODE + 4);
        EXPECT_EQ(GetV(3), All(op));
    }
}

} // namespace
