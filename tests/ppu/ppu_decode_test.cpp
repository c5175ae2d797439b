/*
 * Checks the PPU decoder against assembled words, and the cache that stores its results. Each word
 * is looked up by its source text, decoded into a zeroed record, and compared with the expected
 * record as nine bytes of hex text starting at Id. Further tests cover words with special or
 * invalid ids, sweep the opcode space for the ids that can come out, and follow one cache slot
 * from empty to published to freed. The fixture prepares the decoder once before the tests run.
 */
#include <cstring>
#include <map>
#include <string>
#include "ppu/ppu_decode.h"
#include "test_util.h"
#include "ppu_words.h"

namespace {

// Words assembled by binutils from decode_words.s.
const PpuAssembledWord kWords[] = {
#include "ppu_decode_words.inc"
};

// Bytes 0 to 8 of the decoded record; a zeroed record keeps 0 in every byte
// that the instruction's form does not write.
struct Expected
{
    // Must match the source text in kWords character for character, since it is the lookup key.
    const char* Text;
    u8 Bytes[9];
};

// Immediates appear as the encoded field, low byte first. For bl .-8 the displacement is stored
// divided by four, so -2 in 24 bits is 0xFFFFFE and gives FE FF FF after the link byte 1. In sradi
// 3,4,40 the shift splits into 8 and a separate high bit worth 32. SPR numbers keep their swapped
// halves: LR is 8, stored as 8 << 5 = 0x100.
const Expected kCases[] = {
    {"add 3,3,4", {99, 3, 3, 4, 0, 0}},
    {"addo 3,3,4", {99, 3, 3, 4, 0, 1}},
    {"add. 5,6,7", {99, 5, 6, 7, 1, 0}},
    {"mflr 3", {107, 3, 0, 0, 0, 0x00, 0x01}},
    {"mfctr 9", {107, 9, 0, 0, 0, 0x20, 0x01}},
    {"mtctr 12", {124, 12, 0, 0, 0, 0x20, 0x01}},
    {"sync", {139}},
    {"sync 1", {139}},
    {"eieio", {155}},
    {"lwarx 3,0,4", {51, 3, 0, 4}},
    {"stwcx. 3,0,4", {82, 3, 0, 4}},
    {"icbi 0,3", {160, 0, 0, 3}},
    {"mfcr 3", {49, 3, 0}},
    {"mfocrf 3,128", {50, 3, 128}},
    {"mtcrf 255,3", {78, 3, 255}},
    {"mtocrf 1,3", {79, 3, 1}},
    {"vrlb 1,2,3", {253, 1, 2, 3, 0, 53}},
    {"vperm 1,2,3,4", {253, 1, 2, 3, 4, 11}},
    {"vsldoi 1,2,3,5", {253, 1, 2, 3, 5, 12}},
    {"vcmpequb. 1,2,3", {253, 1, 2, 3, 1, 155}},
    {"vspltisw 4,-1", {253, 4, 31, 0, 0, 113}},
    {"lvx 2,3,4", {253, 2, 3, 4, 0, 142}},
    {"stvx 2,3,4", {253, 2, 3, 4, 0, 151}},
    {"dstst 3,4,1", {253, 1, 3, 4, 0, 132}},
    {"b .+16", {13, 0, 0, 0, 0, 4, 0, 0, 0}},
    {"bl .-8", {13, 0, 0, 0, 1, 0xFE, 0xFF, 0xFF, 0}},
    {"ba 0x100", {13, 0, 0, 1, 0, 0x40, 0, 0, 0}},
    {"bc 12,2,.+8", {11, 12, 2, 0, 0, 2, 0}},
    {"bdnz .-4", {11, 16, 0, 0, 0, 0xFF, 0x3F}},
    {"blr", {15, 20, 0, 0, 0}},
    {"bctrl", {27, 20, 0, 0, 1}},
    {"bclrl 20,0", {15, 20, 0, 0, 1}},
    {"sc", {12, 0}},
    {"cmpwi 7,3,-5", {6, 7, 3, 0, 0, 0xFB, 0xFF}},
    {"cmpld 1,4,5", {58, 1, 4, 5, 1}},
    {"addi 3,1,-16", {9, 3, 1, 0, 0, 0xF0, 0xFF}},
    {"lwz 9,8(31)", {164, 9, 31, 0, 0, 8, 0}},
    {"std 0,16(1)", {202, 0, 1, 0, 0, 4, 0}},
    {"ldu 4,-8(5)", {189, 4, 5, 0, 0, 0xFE, 0x3F}},
    {"lwa 6,4(7)", {190, 6, 7, 0, 0, 1, 0}},
    {"stdu 1,-112(1)", {203, 1, 1, 0, 0, 0xE4, 0x3F}},
    {"rlwinm. 3,4,5,6,7", {29, 4, 3, 5, 1, 6, 7}},
    {"rldicl 3,4,63,1", {37, 4, 3, 31, 0, 2, 1}},
    {"rldicr 3,4,1,62", {38, 4, 3, 1, 0, 61, 0}},
    {"rldcl 3,4,5,8", {41, 4, 3, 5, 0, 16, 0}},
    {"sradi 3,4,40", {117, 4, 3, 8, 0, 0, 1}},
    {"sradi 3,4,5", {117, 4, 3, 5, 0, 0, 0}},
    {"fmadd 1,2,3,4", {217, 1, 2, 4, 0, 3}},
    {"fmuls 1,2,5", {196, 1, 2, 0, 0, 5}},
    {"fadd. 1,2,3", {210, 1, 2, 3, 1}},
    {"fcmpu 3,1,2", {204, 3, 1, 2}},
    {"mtfsfi 7,9", {226, 7, 0, 9, 0}},
    {"mtfsf 255,1", {230, 255, 0, 1, 0}},
    {"mcrf 2,5", {14, 2, 5}},
    {"crxor 6,6,6", {20, 6, 6, 6}},
    {"dcbt 3,4", {100, 0, 3, 4}},
    {"dcbz 3,4", {163, 0, 3, 4}},
    {"divw 3,4,5", {127, 3, 4, 5, 0, 0}},
    {"divwo. 3,4,5", {127, 3, 4, 5, 1, 1}},
    {"mulhw 3,4,5", {67, 3, 4, 5, 0, 0}},
    {"neg 3,4", {72, 3, 4, 0, 0, 0}},
    {"nego 3,4", {72, 3, 4, 0, 0, 1}},
    {"mftb 5", {111, 5, 0, 0, 0, 0x88, 0x01}},
    {"mcrxr 3", {129, 3}},
    {"fsel 1,2,3,4", {212, 1, 2, 4, 0, 3}},
    {"mffs 5", {229, 5}},
    {"extsw. 3,4", {162, 4, 3, 0, 1}},
};

class PpuDecode : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ppu_decode_init(); }

    // Relies on Id and the eight bytes after it being contiguous. Comparing text lets a failure
    // show which byte differs.
    static std::string Bytes(const PpuInst& inst)
    {
        const u8* b = &inst.Id;
        std::string s;
        char tmp[8];
        for (int i = 0; i < 9; i++) {
            snprintf(tmp, sizeof(tmp), "%02x ", b[i]);
            s += tmp;
        }
        return s;
    }

    static PpuInst Decode(u32 word)
    {
        PpuInst inst = {};
        ppu_decode(&inst, word);
        return inst;
    }
};

TEST_F(PpuDecode, AssembledWordsGiveTheirIdsAndFields)
{
    std::map<std::string, u32> words;
    for (const PpuAssembledWord& w : kWords)
        words[w.Text] = w.Word;
    // The map collapses repeated texts, so a duplicate in kWords makes the counts differ, as does
    // a word added without a case.
    ASSERT_EQ(words.size(), sizeof(kCases) / sizeof(kCases[0]));
    for (const Expected& c : kCases) {
        // Without this check operator[] would insert a missing text as word 0, and the failure
        // would look like a decoding error.
        ASSERT_TRUE(words.count(c.Text)) << c.Text;
        PpuInst want = {};
        memcpy(&want, c.Bytes, 9);
        EXPECT_EQ(Bytes(Decode(words[c.Text])), Bytes(want)) << c.Text;
    }
}

TEST_F(PpuDecode, SpecialWords)
{
    struct Case
    {
        u32 Word;
        u8 Id;
    } cases[] = {
        {PPU_PRX_CALL_MARKER, PPU_INST_PRX_CALL},
        {0x00332210, PPU_INST_INVALID},
        {0x00000000, PPU_INST_INVALID},
        {(30u << 26) | (10 << 1), PPU_INST_INVALID},
        {(30u << 26) | (15 << 1), PPU_INST_INVALID},
        {(58u << 26) | 3, PPU_INST_INVALID},
        {(62u << 26) | 2, PPU_INST_INVALID},
        {(5u << 26), PPU_INST_INVALID},
        {(31u << 26) | (1 << 1), PPU_INST_INVALID},
        {(4u << 26) | 1, PPU_INST_SIMD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.Word).Id, c.Id) << std::hex << c.Word;

    // All 26 bits below the primary opcode are set, to show that the whole operand survives
    // decoding.
    PpuInst recomp = Decode((1u << 26) | 0x3FFFFFF);
    EXPECT_EQ(recomp.Id, PPU_INST_RECOMP_CALL);
    EXPECT_EQ(ppu_inst_u32(&recomp), 0x3FFFFFFu);
    // An undefined vector operation is op 0, which the vector unit skips.
    EXPECT_EQ(Decode((4u << 26) | 1).F5[0], 0);
}

TEST_F(PpuDecode, EveryIdBelowTheLastIsReachable)
{
    // Walk all primary opcodes and extended fields once: every id from 1 to 233
    // except the 20 replaced by 255 is produced by some word.
    bool seen[256] = {};
    for (u32 op = 0; op < 64; op++)
        for (u32 ext = 0; ext < 2048; ext++) {
            seen[Decode((op << 26) | ext).Id] = true;
            // Bit 20 separates mfocrf and mtocrf from mfcr and mtcrf, which share their extended
            // opcodes, so ids 50 and 79 need this second word.
            seen[Decode((op << 26) | (1u << 20) | ext).Id] = true;
        }
    const u8 never[] = {61, 68, 70, 80, 84, 89, 96, 97, 103, 104, 110,
                        114, 118, 119, 128, 135, 137, 142, 154, 156};
    bool replaced[256] = {};
    for (u8 id : never)
        replaced[id] = true;
    // Works in both directions: a listed id that turns up fails just as a missing one does.
    for (u32 id = 1; id <= PPU_INST_LAST; id++)
        EXPECT_EQ(seen[id], !replaced[id]) << id;
}

TEST_F(PpuDecode, CachePublishesWholeRecords)
{
    // Sixteen records cover guest addresses 0 to 63 at four bytes per instruction: address 8 is
    // record 2, and 64 is the first address outside.
    ppu_decode_cache_init(16);
    PpuInst* slot = ppu_decode_cache_slot(8);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ppu_decode_cache_slot(64), nullptr);
    EXPECT_EQ(slot->Id, 0);
    ppu_decode_publish(slot, 0x7c632214); // add 3,3,4
    EXPECT_EQ(Bytes(*slot), Bytes(Decode(0x7c632214)));
    ppu_decode_cache_free();
    EXPECT_EQ(g_ppu_decode_cache, nullptr);
    // Freeing again with the pointer already null must be harmless.
    ppu_decode_cache_free();
}

} // namespace
