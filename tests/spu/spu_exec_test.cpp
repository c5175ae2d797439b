// The SPU decoder and interpreter: every table entry against the kit assembler's
// encoding, real SPU words, the semantics of every computing instruction against
// the independent reference model in spu_model.py, and hand tables for local
// store, channels, stop and halt and the fatal paths.
#include <cstring>
#include <string>
#include "spu/spu.h"
#include "spu/spu_exec.h"
#include "spu/spu_words.h"
#include "test_util.h"

namespace {

// Holds one 128-bit register in the order the SPU documents use. With no padding between its four
// words, two values can be compared with memcmp.
struct Regs
{
    u32 W[4]; // SPU order: word 0 is the preferred word
};

// The context keeps the words the other way round, with the preferred word in w[3]. {1, 2, 3, 4}
// is stored as w[3] = 1, w[2] = 2, w[1] = 3, w[0] = 4. Tests should go through this and get_reg,
// so that the reversal stays in one place.
void set_reg(SpuContext* c, u32 r, const Regs& v)
{
    for (int k = 0; k < 4; k++)
        c->gpr[r].w[3 - k] = v.W[k];
}

Regs get_reg(const SpuContext* c, u32 r)
{
    Regs v;
    for (int k = 0; k < 4; k++)
        v.W[k] = c->gpr[r].w[3 - k];
    return v;
}

std::string hex(const Regs& v)
{
    char text[64];
    snprintf(text, sizeof(text), "%08x %08x %08x %08x", v.W[0], v.W[1], v.W[2], v.W[3]);
    return text;
}

// Runs one instruction word without fetching it from local store. The caller sets c->pc beforehand
// where the result or a message depends on it, and reads the following address from c->npc.
void step(SpuContext* c, u32 word)
{
    // The decoder may leave fields unwritten (stop writes none), so they start at zero here and
    // never hold stack contents.
    SpuDecodedInsn insn = {};
    spu_decode(&insn, word);
    spu_exec_step(&insn, c);
}

// The constructor fills the decoder's tables. Its one instance below is a namespace-scope object,
// so this has happened before main runs a test.
struct Tables
{
    Tables() { spu_exec_init(); }
};
const Tables g_tables;

// One word with the fields it must decode to. Imm is the raw field, neither sign-extended nor
// scaled: -32 in the 10-bit field of ai is 1024 - 32 = 0x3E0.
struct DecodeRow
{
    const char* Text;
    u32 Word;
    const char* Mnemonic;
    int T, A, B, Imm; // -1: not a field of the form
};

const DecodeRow decode_rows[] = {
#include "spu_decode_words.inc"
};

void expect_decoded(const DecodeRow& row)
{
    SpuDecodedInsn d;
    // 0xCC in each byte makes an unwritten field visible: no register number from 0 to 127 equals
    // it, so a row can't pass on a field that the decoder skipped.
    memset(&d, 0xCC, sizeof(d));
    spu_decode(&d, row.Word);
    const char* name = spu_insn_name(d.id);
    // A failed ASSERT leaves only this function, so the calling loop still goes on to its next
    // row.
    ASSERT_TRUE(name) << row.Text << ": id " << (int)d.id;
    EXPECT_STREQ(name, row.Mnemonic) << row.Text;
    if (row.T >= 0) {
        EXPECT_EQ(d.t, row.T) << row.Text;
    }
    if (row.A >= 0) {
        EXPECT_EQ(d.a, row.A) << row.Text;
    }
    if (row.B >= 0) {
        EXPECT_EQ(d.b, row.B) << row.Text;
    }
    if (row.Imm >= 0) {
        EXPECT_EQ(d.imm, (u32)row.Imm) << row.Text;
    }
}

TEST(SpuDecode, EveryMnemonicAsTheKitAssemblerEncodesIt)
{
    // Ids count from 1, hence the extra slot; slot 0 is not checked.
    bool seen[SPU_INSN_COUNT + 1] = {};
    for (const DecodeRow& row : decode_rows) {
        expect_decoded(row);
        SpuDecodedInsn d;
        spu_decode(&d, row.Word);
        seen[d.id] = true;
    }
    // The loop above shows that each row decodes properly; this one shows that no id lacks a row.
    // An instruction added to the decoder therefore needs a line in the included table too.
    for (u32 id = 1; id <= SPU_INSN_COUNT; id++)
        EXPECT_TRUE(seen[id]) << spu_insn_name(id);
}

// Words of real SPU library code, decoded by hand from the instruction formats.
TEST(SpuDecode, RealSpuWords)
{
    // The columns follow the bit fields, not the assembler operands. rotqbyi has its count in B,
    // shufb its fourth register in Imm, and wrch its channel in A. Offsets are scaled: 16 in stqd
    // is stored as 1 (quadwords), and 0x2fd0 in stqa as 0x0BF4 (words). For ai, 0x1CF80081 >> 14 &
    // 0x3FF gives 0x3E0, the next seven bits give ra = 1 and the lowest seven rt = 1.
    const DecodeRow rows[] = {
        {"stqd $0,16($1)", 0x24004080, "stqd", 0, 1, -1, 1},
        {"stqd $1,-32($1)", 0x24FF8081, "stqd", 1, 1, -1, 0x3FE},
        {"ai $1,$1,-32", 0x1CF80081, "ai", 1, 1, -1, 0x3E0},
        {"il $3,0", 0x40800003, "il", 3, -1, -1, 0},
        {"bi $0", 0x35000000, "bi", 0, 0, -1, -1},
        {"rotqbyi $7,$8,8", 0x3F820407, "rotqbyi", 7, 8, 8, -1},
        {"shufb $6,$3,$9,$10", 0xB0C2418A, "shufb", 6, 3, 9, 10},
        {"ceqi $44,$11,0", 0x7C0005AC, "ceqi", 44, 11, -1, 0},
        {"stqa $6,0x2fd0", 0x2085FA06, "stqa", 6, -1, -1, 0x0BF4},
        {"lqd $5,0($4)", 0x34000205, "lqd", 5, 4, -1, 0},
        {"rotqby $2,$5,$4", 0x3B810282, "rotqby", 2, 5, 4, -1},
        {"cntb $24,$80", 0x56802818, "cntb", 24, 80, -1, -1},
        {"nor $25,$26,$26", 0x09268D19, "nor", 25, 26, 26, -1},
        {"shlqbyi $9,$80,0", 0x3FE02809, "shlqbyi", 9, 80, 0, -1},
        {"iohl $4,0x911", 0x60848884, "iohl", 4, -1, -1, 0x0911},
        {"ceq $7,$3,$8", 0x78020187, "ceq", 7, 3, 8, -1},
        {"wrch $ch16,$3", 0x21A00803, "wrch", 3, 16, -1, -1},
        {"gb $6,$7", 0x36000386, "gb", 6, 7, -1, -1},
        {"andi $29,$4,15", 0x1403C21D, "andi", 29, 4, -1, 15},
        {"fsmbi $15,0x101", 0x3280808F, "fsmbi", 15, -1, -1, 0x0101},
        {"ilhu $11,0x8041", 0x4140208B, "ilhu", 11, -1, -1, 0x8041},
        {"ori $20,$4,0", 0x04000214, "ori", 20, 4, -1, 0},
        {"lnop", 0x00200000, "lnop", -1, -1, -1, -1},
    };
    for (const DecodeRow& row : rows)
        expect_decoded(row);
}

TEST(SpuDecode, StopMarkerAndUnclaimedOpcodes)
{
    SpuDecodedInsn d = {};
    // An arbitrary value that must survive the decoding of stop.
    d.t = 77;
    spu_decode(&d, 0x00000000);
    EXPECT_EQ(d.id, SPU_ID_STOP);
    EXPECT_EQ(d.t, 77) << "stop writes no field";
    spu_decode(&d, SPU_PATTERN_MARKER);
    EXPECT_EQ(d.id, SPU_ID_PATTERN_CALL);
    spu_decode(&d, 0x00200000);
    EXPECT_EQ(d.id, SPU_ID_LNOP);
    // The marker must match in its whole word. Flipping any one of the low 21 bits leaves the top
    // 11 as they are, and the word falls back to an ordinary lnop.
    for (u32 bit = 0; bit < 21; bit++) {
        spu_decode(&d, SPU_PATTERN_MARKER ^ (1u << bit));
        EXPECT_EQ(d.id, SPU_ID_LNOP) << "bit " << bit;
    }
    // Samples nine opcode indexes, 0x480 to 0x578 in steps of 0x1F. The low bits are set to a
    // non-zero pattern, so that the result can't come from an otherwise empty word.
    for (u32 index = 0x480; index < 0x580; index += 0x1F) {
        spu_decode(&d, index << 21 | 0x12345);
        EXPECT_EQ(d.id, SPU_ID_UNKNOWN) << std::hex << index;
    }
    // Every word whose top 11 bits are 0 is stop, whatever its low bits.
    spu_decode(&d, 0x001FFFFF);
    EXPECT_EQ(d.id, SPU_ID_STOP);
    // The decoder never sign-extends.
    spu_decode(&d, 0x40800000 | 0xFFFF << 7 | 5);
    // The word is il $5 with all 16 immediate bits set. The id is a literal, so renumbering the
    // decoder's table means changing it here.
    EXPECT_EQ(d.id, 111);
    // A sign-extended field would be 0xFFFFFFFF. The extension has to happen at execution, as the
    // branch by -2 in the hand table below shows.
    EXPECT_EQ(d.imm, 0xFFFFu);
}

// Register contents before the instruction, and the rt and next address the model computed for it.
struct ModelRow
{
    const char* Mnemonic;
    u32 Pc;
    u32 Word;
    Regs Rt, Ra, Rb, Rc, Expected;
    u32 Npc;
};

const ModelRow model_rows[] = {
#include "spu_model_cases.inc"
};

// The register numbers are a contract with the included cases: rt is $3, ra $4, rb $5 and rc $6,
// and the result is read back from $3.
TEST(SpuExec, EveryComputingInstructionMatchesTheReferenceModel)
{
    SpuContext* c = new SpuContext();
    u32 failures = 0;
    for (const ModelRow& row : model_rows) {
        // One context serves all the rows, so it is cleared each time; otherwise a register or
        // status left by one row could change the next.
        memset(c, 0, sizeof(*c));
        c->pc = row.Pc;
        set_reg(c, 3, row.Rt);
        set_reg(c, 4, row.Ra);
        set_reg(c, 5, row.Rb);
        set_reg(c, 6, row.Rc);
        step(c, row.Word);
        Regs got = get_reg(c, 3);
        // The comparison is on bits, not on floating-point values, so NaN patterns and the sign of
        // zero count as well.
        if (memcmp(&got, &row.Expected, sizeof(got)) != 0 || c->npc != row.Npc) {
            // All mismatches are counted but only the first 40 printed, so one broken instruction
            // doesn't flood the log. The check after the loop still reports the total.
            if (++failures <= 40)
                ADD_FAILURE() << row.Mnemonic << " word " << std::hex << row.Word << "\n  rt " << hex(row.Rt)
                              << "\n  ra " << hex(row.Ra) << "\n  rb " << hex(row.Rb) << "\n  rc " << hex(row.Rc)
                              << "\n  got  " << hex(got) << " npc " << c->npc << "\n  want " << hex(row.Expected)
                              << " npc " << row.Npc;
        }
    }
    EXPECT_EQ(failures, 0u);
    delete c;
}

// Like ModelRow but without rc, which is the same for all rows and set in the loop.
struct HandRow
{
    const char* What;
    u32 Word;
    u32 Pc;
    Regs Rt, Ra, Rb;
    Regs Expected;
    u32 Npc;
};

TEST(SpuExec, HandTableOfEdgeCases)
{
    // Single-precision bit patterns, since registers hold raw words.
    const u32 TWO = 0x40000000, HALF = 0x3F000000, FOUR = 0x40800000, QUARTER = 0x3E800000,
              MINUS_ONE = 0xBF800000, ONE_AND_HALF = 0x3FC00000;
    // Some rows worked out: cflts with 172 scales by 2^(173-172), so 1.5 becomes 3, and csflt with
    // 154 divides by 2^(155-154), so 3 becomes 1.5. sumb adds four bytes, 4 * 0xFF = 0x3FC. For
    // bihnz, 0x10000 has a preferred halfword of 0, the low half of word 0. brsl at 0x3FFFC links
    // 0x40000 and jumps to 0x4000C, both masked to 18 bits. shufb is put together by hand because
    // its form has rt at bit 21 and rc in the lowest seven bits, unlike the other rows.
    const HandRow rows[] = {
        {"addx takes each word's carry from rt", rr(OP_ADDX, 3, 4, 5), 0, {{1, 0, 1, 0}}, {{1, 1, 1, 1}},
         {{1, 1, 1, 1}}, {{3, 2, 3, 2}}, 4},
        {"bihnz jumps on a preferred halfword of 1", rr(OP_BIHNZ, 3, 4, 0), 0x100, {{1, 0, 0, 0}},
         {{0x2000, 0, 0, 0}}, {{0, 0, 0, 0}}, {{1, 0, 0, 0}}, 0x2000},
        {"bihnz falls through on 0x10000", rr(OP_BIHNZ, 3, 4, 0), 0x100, {{0x10000, 0, 0, 0}},
         {{0x2000, 0, 0, 0}}, {{0, 0, 0, 0}}, {{0x10000, 0, 0, 0}}, 0x104},
        {"cflts scale 1 of 1.5", ri8(OP_CFLTS, 3, 4, 172), 0, {{0}}, {{ONE_AND_HALF, ONE_AND_HALF, 0, 0}},
         {{0}}, {{3, 3, 0, 0}}, 4},
        {"cflts scale 0 of 1.5", ri8(OP_CFLTS, 3, 4, 173), 0, {{0}}, {{ONE_AND_HALF, 0xCF000001, 0x7F800000, 0x7FC00000}},
         {{0}}, {{1, 0x80000000, 0x80000000, 0x80000000}}, 4},
        {"csflt scale 1 of 3", ri8(OP_CSFLT, 3, 4, 154), 0, {{0}}, {{3, 0xFFFFFFFD, 0, 1}}, {{0}},
         {{ONE_AND_HALF, 0xBFC00000, 0, HALF}}, 4},
        {"sumb of all 0xFF", rr(OP_SUMB, 3, 4, 5), 0, {{0}}, {{~0u, ~0u, ~0u, ~0u}}, {{~0u, ~0u, ~0u, ~0u}},
         {{0x03FC03FC, 0x03FC03FC, 0x03FC03FC, 0x03FC03FC}}, 4},
        {"cntb", rr(OP_CNTB, 3, 4, 0), 0, {{0}}, {{0xF0FF0001, 0, 0x80, 0x7F}}, {{0}}, {{0x04080001, 0, 1, 7}}, 4},
        {"dftsv +0", ri7(OP_DFTSV, 3, 4, 0x08), 0, {{9, 9, 9, 9}}, {{0, 0, 0x3FF00000, 0}},
         {{0}}, {{~0u, ~0u, 0, 0}}, 4},
        {"dftsv with two classes leaves rt", ri7(OP_DFTSV, 3, 4, 0x0C), 0, {{9, 9, 9, 9}}, {{0, 0, 0x3FF00000, 0}},
         {{0}}, {{9, 9, 9, 9}}, 4},
        {"shl by 33, 31, 32, 0", rr(OP_SHL, 3, 4, 5), 0, {{0}}, {{1, 1, 1, 1}}, {{33, 31, 32, 0}},
         {{0, 0x80000000, 0, 1}}, 4},
        {"rotma by 32", rr(OP_ROTMA, 3, 4, 5), 0, {{0}}, {{0x80000000, 0x80000000, 0x40000000, 8}},
         {{(u32)-32, (u32)-1, (u32)-31, 0}}, {{~0u, 0xC0000000, 0, 8}}, 4},
        {"frest leaves zeros", rr(OP_FREST, 3, 4, 0), 0, {{9, 9, 9, 9}}, {{TWO, 0, FOUR, MINUS_ONE}}, {{0}},
         {{HALF, 9, QUARTER, MINUS_ONE}}, 4},
        {"brsl at the end of local store links 0", ri16(OP_BRSL, 3, 4), 0x3FFFC, {{7, 7, 7, 7}}, {{0}}, {{0}},
         {{0, 0, 0, 0}}, 0x0000C},
        {"br wraps round local store", ri16(OP_BR, 0, -2), 0x4, {{0}}, {{0}}, {{0}}, {{0}}, 0x3FFFC},
        {"shufb constants", (OP_SHUFB >> 7) << 28 | 3 << 21 | 5 << 14 | 4 << 7 | 6, 0, {{0}},
         {{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}}, {{0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F}},
         {{0x00FF8080, 0x1F000102, 0x0F000000, 0x80001001}}, 4},
    };
    // The shufb row's control word lives in rc ($6).
    SpuContext* c = new SpuContext();
    for (const HandRow& row : rows) {
        memset(c, 0, sizeof(*c));
        c->pc = row.Pc;
        set_reg(c, 3, row.Rt);
        set_reg(c, 4, row.Ra);
        set_reg(c, 5, row.Rb);
        // Control bytes of the form 10xxxxxx give 00, 110xxxxx give FF and 111xxxxx give 80, so BF
        // C0 E0 FF yields 00 FF 80 80. Otherwise the low five bits pick a byte, 0 to 15 from ra
        // and 16 to 31 from rb: 1F takes the last byte of rb, and 20 is masked to 0, the first
        // byte of ra. The other rows don't name $6.
        set_reg(c, 6, {{0xBFC0E0FF, 0x1F202122, 0x0F8F9FAF, 0xEF001001}});
        step(c, row.Word);
        Regs got = get_reg(c, 3);
        // Comparing the text makes a failure print both registers in hex.
        EXPECT_EQ(hex(got), hex(row.Expected)) << row.What;
        EXPECT_EQ(c->npc, row.Npc) << row.What;
    }
    delete c;
}

// SPUs of the table: one raw SPU and one taken as SPURS takes its SPUs.
struct SpuFixture : ::testing::Test
{
    // Static, as are the SPUs themselves: local store, registers and channels carry over from test
    // to test. Tests that need a fresh start call spu_thread_setup first.
    static i32 Raw, Spurs;
    static void SetUpTestSuite()
    {
        if (g_spu_count)
            return;
        spu_initialize(6, 0);
        // The order of the two allocations matters. The expected messages below name the SPURS one
        // as SPU 1, at window e0100000.
        Raw = (i32)spu_alloc(1);
        Spurs = (i32)spu_alloc(0);
    }
    u8* Ls(i32 n) { return spu_get_ls(n); }
    // Local store is big-endian, so the highest byte goes first: 0xDEADBEEF at 0x100 puts DE at
    // 0x100 and EF at 0x103. The address is not masked, so the caller keeps it within local store.
    void Put(i32 n, u32 address, u32 word)
    {
        u8* p = Ls(n) + address;
        p[0] = (u8)(word >> 24);
        p[1] = (u8)(word >> 16);
        p[2] = (u8)(word >> 8);
        p[3] = (u8)word;
    }
    SpuContext* Ctx(i32 n) { return &g_spu_records[n].context; }
};
i32 SpuFixture::Raw;
i32 SpuFixture::Spurs;

TEST_F(SpuFixture, QuadwordLoadsWrapRoundLocalStore)
{
    spu_thread_setup(Raw, 0x100, 0, 0, 0, 0);
    for (u32 k = 0; k < 16; k++)
        Ls(Raw)[k] = (u8)(0xA0 + k);
    SpuContext* c = Ctx(Raw);
    set_reg(c, 4, {{0x3FFF8, 0, 0, 0}});
    // The offset counts quadwords: 0x3FFF8 + 1 * 16 = 0x40008. Cut to 18 bits and to a multiple of
    // 16 this is 0, where the pattern was just written.
    step(c, ri10(OP_LQD, 3, 4, 1));
    EXPECT_EQ(hex(get_reg(c, 3)), "a0a1a2a3 a4a5a6a7 a8a9aaab acadaeaf");
    // Stores land big-endian at the masked address.
    set_reg(c, 3, {{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}});
    set_reg(c, 4, {{0x1237, 0, 0, 0}});
    // 0x1237 + 0x10 * 16 = 0x1337, rounded down to 0x1330.
    step(c, ri10(OP_STQD, 3, 4, 0x10));
    for (u32 k = 0; k < 16; k++)
        EXPECT_EQ(Ls(Raw)[0x1330 + k], k);
    // A raw SPU has no low guard.
    set_reg(c, 4, {{0x2FF0, 0, 0, 0}});
    // $3 still holds the bytes 00 to 0F, so the last of them lands at 0x2FFF.
    step(c, ri10(OP_STQD, 3, 4, 0));
    EXPECT_EQ(Ls(Raw)[0x2FFF], 0x0F);
}

TEST_F(SpuFixture, SpursSpuNeverTouchesLowLocalStore)
{
    spu_thread_setup(Spurs, 0x4000, 0, 0, 0, 0);
    SpuContext* c = Ctx(Spurs);
    // Set by hand only so that the messages below have a known address to show.
    c->pc = 0x4010;
    set_reg(c, 3, {{1, 2, 3, 4}});
    set_reg(c, 4, {{0x2FF0, 0, 0, 0}});
    EXPECT_FATAL(step(c, ri10(OP_STQD, 3, 4, 0)), "spu \\[1\\]\\[00004010\\]: 2ff0 <- 00000001.00000002.00000003.00000004");
    // The load's message prints the quadword it found, so bytes 0x104 to 0x10F must still be zero
    // here.
    Put(Spurs, 0x100, 0xDEADBEEF);
    set_reg(c, 4, {{0x100, 0, 0, 0}});
    EXPECT_FATAL(step(c, ri10(OP_LQD, 5, 4, 0)), "spu \\[1\\]\\[00004010\\]: 0100 -> deadbeef.00000000.00000000.00000000");
    set_reg(c, 4, {{0x3000, 0, 0, 0}});
    // 0x3000 is the first quadword past the guarded range; the store to 0x2FF0, one quadword
    // lower, was refused.
    step(c, ri10(OP_STQD, 3, 4, 0));
    EXPECT_EQ(Ls(Spurs)[0x300F], 4);
}

TEST_F(SpuFixture, ChannelInstructions)
{
    spu_thread_setup(Raw, 0, 0, 0, 0, 0);
    SpuContext* c = Ctx(Raw);
    // The count is what the SPU could do without waiting: nothing to read in the empty inbound
    // mailbox, one free place in each outbound one, and 1 for a register channel.
    struct { u32 Channel; u32 Count; } counts[] = {
        {SPU_CH_IN_MBOX, 0}, {SPU_CH_OUT_MBOX, 1}, {SPU_CH_OUT_INTR_MBOX, 1}, {SPU_CH_MFC_LSA, 1},
    };
    for (auto& row : counts) {
        set_reg(c, 3, {{9, 9, 9, 9}});
        step(c, rr(OP_RCHCNT, 3, row.Channel, 0));
        // Unlike rdch below, rchcnt clears the other three words, so none of the 9s may remain.
        EXPECT_EQ(hex(get_reg(c, 3)), hex({{row.Count, 0, 0, 0}})) << "rchcnt " << row.Channel;
    }
    // The value must be there before rdch runs: the instruction executes on the test's own thread,
    // which could not supply it while waiting.
    ASSERT_EQ(spu_write_in_mbox(Raw, 0x1234), 0u);
    set_reg(c, 3, {{9, 9, 9, 9}});
    step(c, rr(OP_RDCH, 3, SPU_CH_IN_MBOX, 0));
    EXPECT_EQ(hex(get_reg(c, 3)), hex({{0x1234, 9, 9, 9}})) << "rdch writes the preferred word only";
    set_reg(c, 3, {{0x55, 1, 2, 3}});
    step(c, rr(OP_WRCH, 3, SPU_CH_OUT_MBOX, 0));
    step(c, rr(OP_RCHCNT, 4, SPU_CH_OUT_MBOX, 0));
    EXPECT_EQ(get_reg(c, 4).W[0], 0u) << "the outbound mailbox is full";
    // The status is read while 0x55 is still in the mailbox, before the next line reads the value
    // itself.
    EXPECT_EQ(spu_mmio_read32(SPU_WINDOW_BASE + (u32)Raw * SPU_WINDOW_SIZE + 0x44014), 0x00000101u);
    EXPECT_EQ(spu_mmio_read32(SPU_WINDOW_BASE + (u32)Raw * SPU_WINDOW_SIZE + 0x44004), 0x55u);
}

TEST_F(SpuFixture, WrongChannelsEndTheProgram)
{
    spu_thread_setup(Raw, 0, 0, 0, 0, 0);
    SpuContext* c = Ctx(Raw);
    // Direction matters as well as number: SPU_CH_OUT_MBOX is 0x1c, which wrch accepts and rdch
    // refuses.
    EXPECT_FATAL(step(c, rr(OP_RDCH, 3, SPU_CH_OUT_MBOX, 0)), "Read from unknown channel 0x1c!!!");
    EXPECT_FATAL(step(c, rr(OP_WRCH, 3, 3, 0)), "Write to unknown channel 0x3!!!");
    EXPECT_FATAL(step(c, rr(OP_RDCH, 3, 100, 0)), "Read from unknown channel 0x64!!!");
    EXPECT_FATAL(step(c, rr(OP_WRCH, 3, 127, 0)), "Write to unknown channel 0x7f!!!");
    EXPECT_FATAL(step(c, rr(OP_RCHCNT, 3, 64, 0)), "Get count from unknown channel 0x40!!!");
    EXPECT_FATAL(step(c, rr(OP_RCHCNT, 3, 0, 0)), "Get count from unknown channel 0x0!!!");
}

// A program run to its stop: il $3, 5; ai $3, $3, 1 (four times); halt if $3 == 7
// (never); stop; and what follows the stop.
TEST_F(SpuFixture, RunsToTheStopAndGoesOnAfterIt)
{
    u32 program[] = {ri16(OP_IL, 3, 5),      ri10(OP_AI, 3, 3, 1), ri10(OP_AI, 3, 3, 1), ri10(OP_AI, 3, 3, 1),
                     ri10(OP_AI, 3, 3, 1),   ri10(OP_HEQI, 0, 3, 7), OP_STOP, ri10(OP_AI, 3, 3, 100), OP_STOP};
    for (u32 k = 0; k < sizeof(program) / 4; k++)
        Put(Spurs, 0x4000 + 4 * k, program[k]);
    spu_thread_setup(Spurs, 0x4000, 1, 2, 3, 4);
    // The first two arguments fill the two doublewords of $3, high word first. A caller that wants
    // a value in the preferred word shifts it left by 32.
    EXPECT_EQ(hex(get_reg(Ctx(Spurs), 3)), "00000000 00000001 00000000 00000002");
    EXPECT_EQ(spu_get_status(Spurs), (u32)SPU_STATUS_LOADED);
    spu_run_sync(Spurs);
    // 5 + 4 * 1 = 9. The stop is word 6, at 0x4018, and pc is left one word past it, which lets
    // the second run go on with the addition of 100.
    EXPECT_EQ(get_reg(Ctx(Spurs), 3).W[0], 9u);
    EXPECT_EQ(Ctx(Spurs)->pc, 0x401Cu);
    EXPECT_EQ(spu_get_status(Spurs), (u32)SPU_STATUS_STOPPED);
    spu_run_sync(Spurs);
    EXPECT_EQ(get_reg(Ctx(Spurs), 3).W[0], 109u);
    // A halt stops the SPU too.
    Put(Spurs, 0x4000, ri10(OP_HEQI, 0, 3, 109));
    Ctx(Spurs)->pc = 0x4000;
    spu_run_sync(Spurs);
    // The halt is the first word, at 0x4000, so pc again ends up one word past the instruction
    // that stopped the run.
    EXPECT_EQ(Ctx(Spurs)->pc, 0x4004u);
}

TEST_F(SpuFixture, ContextSaveAndRestore)
{
    spu_thread_setup(Spurs, 0x4000, 0, 0, 0, 0);
    SpuContext* c = Ctx(Spurs);
    // Each word differs from its neighbours, so swapped words or registers would show.
    for (u32 r = 0; r < 128; r++)
        set_reg(c, r, {{r, r + 1, r + 2, r + 3}});
    memset(&c->extra, 0x5A, 16);
    c->pc = 0x5678;
    memset(Ls(Spurs), 0x11, 0x800);
    memset(Ls(Spurs) + 0x3F800, 0x22, 0x800);
    // Each mask bit stands for one 2 KiB block, 128 * 0x800 = 0x40000 bytes in all. The top bit of
    // p0 is the block at 0 and the lowest bit of p1 the one at 0x3F800.
    const u64 p0 = 0x8000000000000000ull, p1 = 0x0000000000000001ull;
    std::string area(5120, '\0');
    u8* a = (u8*)&area[0];
    // The two blocks follow the first 1024 bytes, so the area needs 1024 + 2 * 2048 = 5120 bytes,
    // and one byte less is refused.
    EXPECT_FATAL(spu_save_context(Spurs, a, 5119, p0, p1), "\\(ls_ptr - \\(uint8_t\\*\\)context\\) > sizeContext");
    spu_save_context(Spurs, a, 5120, p0, p1);
    EXPECT_EQ(a[1024], 0x11);
    EXPECT_EQ(a[3072], 0x22);
    EXPECT_EQ(a[1024 + 0x7FF], 0x11);
    u64 pc;
    // 52 quadwords match the registers that survive, $0 to $3 and $80 to $127. The pc lies 16
    // bytes beyond them, at byte 848, as a 64-bit value in host order.
    memcpy(&pc, a + 52 * 16 + 16, 8);
    EXPECT_EQ(pc, 0x5678u);

    // Wiped so that the bytes checked at the end can only come from the saved area.
    memset(Ls(Spurs), 0, 0x800);
    memset(Ls(Spurs) + 0x3F800, 0, 0x800);
    spu_stop_with_code(Spurs, 42);
    EXPECT_EQ(spu_get_stop_code(Spurs), 42u);
    spu_restore_context(Spurs, a, 5120, p0, p1);
    EXPECT_EQ(spu_get_stop_code(Spurs), 0u) << "exit codes start from zero at each restore";
    EXPECT_EQ(c->pc, 0x5678u);
    for (u32 r : {0u, 3u, 80u, 127u})
        EXPECT_EQ(hex(get_reg(c, r)), hex({{r, r + 1, r + 2, r + 3}})) << r;
    // These held non-zero values before the save, so the zeros show that registers outside the
    // kept set do not survive.
    for (u32 r : {4u, 50u, 79u})
        EXPECT_EQ(hex(get_reg(c, r)), hex({{0, 0, 0, 0}})) << r;
    EXPECT_EQ(c->extra.b[7], 0x5A);
    EXPECT_EQ(Ls(Spurs)[0x7FF], 0x11);
    EXPECT_EQ(Ls(Spurs)[0x3F800], 0x22);
}

TEST_F(SpuFixture, RawSpuWindow)
{
    const u32 window = SPU_WINDOW_BASE + (u32)Raw * SPU_WINDOW_SIZE;
    spu_mmio_write32(window + 0x100, 0x00010203);
    EXPECT_EQ(Ls(Raw)[0x100], 0);
    EXPECT_EQ(Ls(Raw)[0x103], 3);
    EXPECT_EQ(spu_mmio_read32(window + 0x100), 0x00010203u);
    spu_mmio_write64(window + 0x200, 0x1122334455667788ull);
    // The doubleword is big-endian in local store, so its low half is at the higher address.
    EXPECT_EQ(spu_mmio_read32(window + 0x204), 0x55667788u);
    spu_mmio_write32(window + 0x44034, 0x1233);
    // The low two bits of a next-PC write are dropped, as instructions are word-aligned: 0x1233
    // becomes 0x1230.
    EXPECT_EQ(Ctx(Raw)->pc, 0x1230u);
    EXPECT_EQ(spu_get_status(Raw), (u32)SPU_STATUS_LOADED);
    EXPECT_EQ(spu_mmio_read32(window + 0x43104), 0x800000FFu);
    EXPECT_FATAL(spu_mmio_write64(window + 0x44034, 0), "write_64 to mmio reg");
    EXPECT_FATAL(spu_mmio_read32(window + 0x44000), "Unknown mmio reg!!!");
    EXPECT_FATAL(spu_mmio_write32(window + 0x4401C, 2), "value != 0x01");
    EXPECT_FATAL(spu_mmio_read32(SPU_WINDOW_BASE + (u32)Spurs * SPU_WINDOW_SIZE), "raw-SPU window e0100000: SPU 1 is not a raw SPU");
    EXPECT_FATAL(spu_mmio_read32(0xE0500000), "raw-SPU window e0500000: SPU 5 is not a raw SPU");
    // Windows are 0x100000 apart from 0xE0000000, so (0xFFF00000 - 0xE0000000) / 0x100000 = 511,
    // far beyond the table.
    EXPECT_FATAL(spu_mmio_write32(0xFFF00000, 1), "raw-SPU window fff00000: SPU 511 is not a raw SPU");
}

TEST_F(SpuFixture, StartThroughTheWindowAndReadTheMailbox)
{
    const u32 window = SPU_WINDOW_BASE + (u32)Raw * SPU_WINDOW_SIZE;
    // rdch $3, in; ai $3, $3, 1; wrch out, $3; stop; br 0 (run again).
    u32 program[] = {rr(OP_RDCH, 3, SPU_CH_IN_MBOX, 0), ri10(OP_AI, 3, 3, 1), rr(OP_WRCH, 3, SPU_CH_OUT_MBOX, 0),
                     OP_STOP, ri16(OP_BR, 0, -4)};
    for (u32 k = 0; k < sizeof(program) / 4; k++)
        spu_mmio_write32(window + 0x2000 + 4 * k, program[k]);
    spu_mmio_write32(window + 0x44034, 0x2000);
    // Only the first round starts at 0x2000. Later runs resume after the stop, at the branch in
    // 0x2010, which goes back four words to 0x2000.
    for (u32 round = 0; round < 3; round++) {
        spu_mmio_write32(window + 0x4400C, 100 * round);
        spu_mmio_write32(window + 0x4401C, 1);
        // The SPU runs on its own thread, so this read has to wait until the SPU has written its
        // answer.
        EXPECT_EQ(spu_mmio_read32(window + 0x44004), 100 * round + 1);
        // The answer leaves the SPU before it reaches its stop, so the status may lag behind. The
        // loop polls for up to 5000 sleeps.
        for (int wait = 0; wait < 5000 && spu_mmio_read32(window + 0x44024) != 2; wait++)
            thread_sleep(1);
        EXPECT_EQ(spu_mmio_read32(window + 0x44024), 2u) << "round " << round;
    }
    // A stopped SPU waiting in its inbound mailbox is stopped by a next-PC write.
    spu_mmio_write32(window + 0x4401C, 1);
    // Gives the SPU thread time to reach the rdch, where it stays because nothing was put in the
    // mailbox this time.
    thread_sleep(30);
    EXPECT_EQ(spu_get_status(Raw), (u32)SPU_STATUS_RUNNING);
    spu_mmio_write32(window + 0x44034, 0x2000);
    EXPECT_EQ(spu_get_status(Raw), (u32)SPU_STATUS_LOADED);
}

} // namespace
