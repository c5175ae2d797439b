// The SPU decoder table and the interpreter's handlers. Registers hold their
// elements in reverse order (see SpuReg); element-wise handlers loop over the host
// elements in any order, and the ones that look at positions name them.
#include "spu/spu_exec.h"
#include <cmath>
#include <cstring>
#include "bit_cast.h"
#include "log.h"
#include "ppu/ppu_fp_math.h"
#include "spu/spu.h"
#include "spu/spu_patterns.h"

// Decodes and carries out single SPU instructions for the interpreter. spu_exec_init spreads the
// instruction rows over a table of opcode prefixes, whose entries pair an instruction id with an
// extractor. The extractor splits the word into the fields of a SpuDecodedInsn, and the id then
// picks the handler in spu_exec_table, so the two tables must list instructions in the same order.
// Handlers work on the registers in SpuContext and branch by writing npc, while memory, channel,
// stop and halt handlers reach the SPU's record through c->index. spu_exec_init has to run before
// the first decode.
typedef unsigned __int128 u128;

// Zero-filled, with null extractors, until spu_exec_init has run.
SpuDecodeEntry spu_decode_table[SPU_DECODE_ENTRIES];

// Field extractors, one per instruction form.

static void spu_extract_none(SpuDecodedInsn*, u32) {}

// Shared by the RR and RI7 forms: a 7-bit immediate sits in the bits of rb, so the RI7 handlers
// find it in d->b. Fields an extractor does not name keep what d already held.
static void spu_extract_rr(SpuDecodedInsn* d, u32 w)
{
    d->b = (w >> 14) & 0x7F;
    d->a = (w >> 7) & 0x7F;
    d->t = w & 0x7F;
}

// The bits where RR has rb are not copied. For channel instructions a is the channel number, not a
// register.
static void spu_extract_ra_rt(SpuDecodedInsn* d, u32 w)
{
    d->a = (w >> 7) & 0x7F;
    d->t = w & 0x7F;
}

static void spu_extract_rt(SpuDecodedInsn* d, u32 w) { d->t = w & 0x7F; }

// The 8-bit scale of the float conversions goes into b and can reach 255, so for this form b must
// not be used as a register index.
static void spu_extract_ri8(SpuDecodedInsn* d, u32 w)
{
    d->b = (w >> 14) & 0xFF;
    d->a = (w >> 7) & 0x7F;
    d->t = w & 0x7F;
}

// The immediate stays unextended here. Most handlers sign-extend it with sext10, while the byte
// forms use its low eight bits directly.
static void spu_extract_ri10(SpuDecodedInsn* d, u32 w)
{
    d->imm = (w >> 14) & 0x3FF;
    d->a = (w >> 7) & 0x7F;
    d->t = w & 0x7F;
}

// Also used by conditional branches and stores, where t names a register that is read, not
// written.
static void spu_extract_ri16(SpuDecodedInsn* d, u32 w)
{
    d->imm = (w >> 7) & 0xFFFF;
    d->t = w & 0x7F;
}

static void spu_extract_i16(SpuDecodedInsn* d, u32 w) { d->imm = (w >> 7) & 0xFFFF; }

// 18 bits reach 0x3FFFF, the last byte of local store, so one ila can form any local store
// address.
static void spu_extract_ri18(SpuDecodedInsn* d, u32 w)
{
    d->imm = (w >> 7) & 0x3FFFF;
    d->t = w & 0x7F;
}

// The four-operand layout moves rt up to bit 21 and puts rc in the low seven bits. There is no
// field of its own for rc: handlers of this form read it from imm.
static void spu_extract_rrr(SpuDecodedInsn* d, u32 w)
{
    d->t = (w >> 21) & 0x7F;
    d->b = (w >> 14) & 0x7F;
    d->a = (w >> 7) & 0x7F;
    d->imm = w & 0x7F;
}

// Overrides the id taken from the decode table, so that id must be stored before the extractor
// runs. Any other word keeps its id and stays an ordinary no-op.
static void spu_extract_marker(SpuDecodedInsn* d, u32 w)
{
    if (w == SPU_PATTERN_MARKER)
        d->id = SPU_ID_PATTERN_CALL;
}

// The values index spu_form_extractor, so both lists must change together.
enum SpuForm : u8
{
    SPU_FORM_NONE,
    // Instructions without effect whose encoding may turn out to be the pattern marker; the
    // extractor compares the whole word.
    SPU_FORM_MARKER,
    SPU_FORM_RR,
    // Has the same extractor as RR, and is kept apart to show that b is an immediate.
    SPU_FORM_RI7,
    SPU_FORM_RA_RT,
    SPU_FORM_RT,
    SPU_FORM_RI8,
    SPU_FORM_RI10,
    SPU_FORM_RI16,
    SPU_FORM_I16,
    SPU_FORM_RI18,
    SPU_FORM_RRR,
};

// Indexed by SpuForm, in the order of its enumerators. A missing entry would shift the later forms
// onto the wrong extractor.
static const SpuExtractor spu_form_extractor[] = {
    spu_extract_none, spu_extract_marker, spu_extract_rr,   spu_extract_rr,  spu_extract_ra_rt, spu_extract_rt,
    spu_extract_ri8,  spu_extract_ri10,   spu_extract_ri16, spu_extract_i16, spu_extract_ri18,  spu_extract_rrr,
};

// Ids 1 to 199 in order: the mnemonic, the first table entry (the opcode placed in
// the top of 11 bits), the number of entries (2^(11 - opcode bits)) and the form.
static const struct
{
    const char* Name;
    // Example: ai has the 8-bit opcode 0x1C, which shifted left by 3 gives 0x0E0.
    u16 First;
    // The index bits below the opcode already belong to the operands, so each of their values
    // needs its own entry. For ai that is 8 entries, 0x0E0 to 0x0E7.
    u16 Count;
    SpuForm Form;
} spu_insn_rows[SPU_INSN_COUNT] = {
    {"a", 0x0C0, 1, SPU_FORM_RR},
    {"absdb", 0x053, 1, SPU_FORM_RR},
    {"addx", 0x340, 1, SPU_FORM_RR},
    {"ah", 0x0C8, 1, SPU_FORM_RR},
    {"ahi", 0x0E8, 8, SPU_FORM_RI10},
    {"ai", 0x0E0, 8, SPU_FORM_RI10},
    {"and", 0x0C1, 1, SPU_FORM_RR},
    {"andbi", 0x0B0, 8, SPU_FORM_RI10},
    {"andc", 0x2C1, 1, SPU_FORM_RR},
    {"andhi", 0x0A8, 8, SPU_FORM_RI10},
    {"andi", 0x0A0, 8, SPU_FORM_RI10},
    {"avgb", 0x0D3, 1, SPU_FORM_RR},
    {"bg", 0x042, 1, SPU_FORM_RR},
    {"bgx", 0x343, 1, SPU_FORM_RR},
    {"bi", 0x1A8, 1, SPU_FORM_RA_RT},
    {"bihnz", 0x12B, 1, SPU_FORM_RA_RT},
    {"bihz", 0x12A, 1, SPU_FORM_RA_RT},
    {"binz", 0x129, 1, SPU_FORM_RA_RT},
    {"bisl", 0x1A9, 1, SPU_FORM_RA_RT},
    {"bisled", 0x1AB, 1, SPU_FORM_RA_RT},
    {"biz", 0x128, 1, SPU_FORM_RA_RT},
    {"br", 0x190, 4, SPU_FORM_I16},
    {"bra", 0x180, 4, SPU_FORM_I16},
    {"brasl", 0x188, 4, SPU_FORM_RI16},
    {"brhnz", 0x118, 4, SPU_FORM_RI16},
    {"brhz", 0x110, 4, SPU_FORM_RI16},
    {"brnz", 0x108, 4, SPU_FORM_RI16},
    {"brsl", 0x198, 4, SPU_FORM_RI16},
    {"brz", 0x100, 4, SPU_FORM_RI16},
    {"cbd", 0x1F4, 1, SPU_FORM_RI7},
    {"cbx", 0x1D4, 1, SPU_FORM_RR},
    {"cdd", 0x1F7, 1, SPU_FORM_RI7},
    {"cdx", 0x1D7, 1, SPU_FORM_RR},
    {"ceq", 0x3C0, 1, SPU_FORM_RR},
    {"ceqb", 0x3D0, 1, SPU_FORM_RR},
    {"ceqbi", 0x3F0, 8, SPU_FORM_RI10},
    {"ceqh", 0x3C8, 1, SPU_FORM_RR},
    {"ceqhi", 0x3E8, 8, SPU_FORM_RI10},
    {"ceqi", 0x3E0, 8, SPU_FORM_RI10},
    {"cflts", 0x3B0, 2, SPU_FORM_RI8},
    {"cfltu", 0x3B2, 2, SPU_FORM_RI8},
    {"cg", 0x0C2, 1, SPU_FORM_RR},
    {"cgt", 0x240, 1, SPU_FORM_RR},
    {"cgtb", 0x250, 1, SPU_FORM_RR},
    {"cgtbi", 0x270, 8, SPU_FORM_RI10},
    {"cgth", 0x248, 1, SPU_FORM_RR},
    {"cgthi", 0x268, 8, SPU_FORM_RI10},
    {"cgti", 0x260, 8, SPU_FORM_RI10},
    {"cgx", 0x342, 1, SPU_FORM_RR},
    {"chd", 0x1F5, 1, SPU_FORM_RI7},
    {"chx", 0x1D5, 1, SPU_FORM_RR},
    {"clgt", 0x2C0, 1, SPU_FORM_RR},
    {"clgtb", 0x2D0, 1, SPU_FORM_RR},
    {"clgtbi", 0x2F0, 8, SPU_FORM_RI10},
    {"clgth", 0x2C8, 1, SPU_FORM_RR},
    {"clgthi", 0x2E8, 8, SPU_FORM_RI10},
    {"clgti", 0x2E0, 8, SPU_FORM_RI10},
    {"clz", 0x2A5, 1, SPU_FORM_RA_RT},
    {"cntb", 0x2B4, 1, SPU_FORM_RA_RT},
    {"csflt", 0x3B4, 2, SPU_FORM_RI8},
    {"cuflt", 0x3B6, 2, SPU_FORM_RI8},
    {"cwd", 0x1F6, 1, SPU_FORM_RI7},
    {"cwx", 0x1D6, 1, SPU_FORM_RR},
    {"dfa", 0x2CC, 1, SPU_FORM_RR},
    {"dfceq", 0x3C3, 1, SPU_FORM_RR},
    {"dfcgt", 0x2C3, 1, SPU_FORM_RR},
    {"dfcmeq", 0x3CB, 1, SPU_FORM_RR},
    {"dfcmgt", 0x2CB, 1, SPU_FORM_RR},
    {"dfm", 0x2CE, 1, SPU_FORM_RR},
    {"dfma", 0x35C, 1, SPU_FORM_RR},
    {"dfms", 0x35D, 1, SPU_FORM_RR},
    {"dfnma", 0x35F, 1, SPU_FORM_RR},
    {"dfnms", 0x35E, 1, SPU_FORM_RR},
    {"dfs", 0x2CD, 1, SPU_FORM_RR},
    {"dftsv", 0x3BF, 1, SPU_FORM_RI7},
    {"dsync", 0x003, 1, SPU_FORM_MARKER},
    {"eqv", 0x249, 1, SPU_FORM_RR},
    {"fa", 0x2C4, 1, SPU_FORM_RR},
    {"fceq", 0x3C2, 1, SPU_FORM_RR},
    {"fcgt", 0x2C2, 1, SPU_FORM_RR},
    {"fcmeq", 0x3CA, 1, SPU_FORM_RR},
    {"fcmgt", 0x2CA, 1, SPU_FORM_RR},
    {"fesd", 0x3B8, 1, SPU_FORM_RA_RT},
    {"fi", 0x3D4, 1, SPU_FORM_RR},
    {"fm", 0x2C6, 1, SPU_FORM_RR},
    {"fma", 0x700, 128, SPU_FORM_RRR},
    {"fms", 0x780, 128, SPU_FORM_RRR},
    {"fnms", 0x680, 128, SPU_FORM_RRR},
    {"frds", 0x3B9, 1, SPU_FORM_RA_RT},
    {"frest", 0x1B8, 1, SPU_FORM_RA_RT},
    {"frsqest", 0x1B9, 1, SPU_FORM_RA_RT},
    {"fs", 0x2C5, 1, SPU_FORM_RR},
    {"fscrrd", 0x398, 1, SPU_FORM_RT},
    {"fscrwr", 0x3BA, 1, SPU_FORM_RA_RT},
    {"fsm", 0x1B4, 1, SPU_FORM_RA_RT},
    {"fsmb", 0x1B6, 1, SPU_FORM_RA_RT},
    {"fsmbi", 0x194, 4, SPU_FORM_RI16},
    {"fsmh", 0x1B5, 1, SPU_FORM_RA_RT},
    {"gb", 0x1B0, 1, SPU_FORM_RA_RT},
    {"gbb", 0x1B2, 1, SPU_FORM_RA_RT},
    {"gbh", 0x1B1, 1, SPU_FORM_RA_RT},
    {"hbr", 0x1AC, 1, SPU_FORM_MARKER},
    {"hbra", 0x080, 16, SPU_FORM_NONE},
    {"hbrr", 0x090, 16, SPU_FORM_NONE},
    {"heq", 0x3D8, 1, SPU_FORM_RR},
    {"heqi", 0x3F8, 8, SPU_FORM_RI10},
    {"hgt", 0x258, 1, SPU_FORM_RR},
    {"hgti", 0x278, 8, SPU_FORM_RI10},
    {"hlgt", 0x2D8, 1, SPU_FORM_RR},
    {"hlgti", 0x2F8, 8, SPU_FORM_RI10},
    {"il", 0x204, 4, SPU_FORM_RI16},
    {"ila", 0x210, 16, SPU_FORM_RI18},
    {"ilh", 0x20C, 4, SPU_FORM_RI16},
    {"ilhu", 0x208, 4, SPU_FORM_RI16},
    {"iohl", 0x304, 4, SPU_FORM_RI16},
    {"iret", 0x1AA, 1, SPU_FORM_RA_RT},
    {"lnop", 0x001, 1, SPU_FORM_MARKER},
    {"lqa", 0x184, 4, SPU_FORM_RI16},
    {"lqd", 0x1A0, 8, SPU_FORM_RI10},
    {"lqr", 0x19C, 4, SPU_FORM_RI16},
    {"lqx", 0x1C4, 1, SPU_FORM_RR},
    {"mfspr", 0x00C, 1, SPU_FORM_RA_RT},
    {"mpy", 0x3C4, 1, SPU_FORM_RR},
    {"mpya", 0x600, 128, SPU_FORM_RRR},
    {"mpyh", 0x3C5, 1, SPU_FORM_RR},
    {"mpyhh", 0x3C6, 1, SPU_FORM_RR},
    {"mpyhha", 0x346, 1, SPU_FORM_RR},
    {"mpyhhau", 0x34E, 1, SPU_FORM_RR},
    {"mpyhhu", 0x3CE, 1, SPU_FORM_RR},
    {"mpyi", 0x3A0, 8, SPU_FORM_RI10},
    {"mpys", 0x3C7, 1, SPU_FORM_RR},
    {"mpyu", 0x3CC, 1, SPU_FORM_RR},
    {"mpyui", 0x3A8, 8, SPU_FORM_RI10},
    {"mtspr", 0x10C, 1, SPU_FORM_RA_RT},
    {"nand", 0x0C9, 1, SPU_FORM_RR},
    {"nop", 0x201, 1, SPU_FORM_RT},
    {"nor", 0x049, 1, SPU_FORM_RR},
    {"or", 0x041, 1, SPU_FORM_RR},
    {"orbi", 0x030, 8, SPU_FORM_RI10},
    {"orc", 0x2C9, 1, SPU_FORM_RR},
    {"orhi", 0x028, 8, SPU_FORM_RI10},
    {"ori", 0x020, 8, SPU_FORM_RI10},
    {"orx", 0x1F0, 1, SPU_FORM_RA_RT},
    {"rchcnt", 0x00F, 1, SPU_FORM_RA_RT},
    {"rdch", 0x00D, 1, SPU_FORM_RA_RT},
    {"rot", 0x058, 1, SPU_FORM_RR},
    {"roth", 0x05C, 1, SPU_FORM_RR},
    {"rothi", 0x07C, 1, SPU_FORM_RI7},
    {"rothm", 0x05D, 1, SPU_FORM_RR},
    {"rothmi", 0x07D, 1, SPU_FORM_RI7},
    {"roti", 0x078, 1, SPU_FORM_RI7},
    {"rotm", 0x059, 1, SPU_FORM_RR},
    {"rotma", 0x05A, 1, SPU_FORM_RR},
    {"rotmah", 0x05E, 1, SPU_FORM_RR},
    {"rotmahi", 0x07E, 1, SPU_FORM_RI7},
    {"rotmai", 0x07A, 1, SPU_FORM_RI7},
    {"rotmi", 0x079, 1, SPU_FORM_RI7},
    {"rotqbi", 0x1D8, 1, SPU_FORM_RR},
    {"rotqbii", 0x1F8, 1, SPU_FORM_RI7},
    {"rotqby", 0x1DC, 1, SPU_FORM_RR},
    {"rotqbybi", 0x1CC, 1, SPU_FORM_RR},
    {"rotqbyi", 0x1FC, 1, SPU_FORM_RI7},
    {"rotqmbi", 0x1D9, 1, SPU_FORM_RR},
    {"rotqmbii", 0x1F9, 1, SPU_FORM_RI7},
    {"rotqmby", 0x1DD, 1, SPU_FORM_RR},
    {"rotqmbybi", 0x1CD, 1, SPU_FORM_RR},
    {"rotqmbyi", 0x1FD, 1, SPU_FORM_RI7},
    {"selb", 0x400, 128, SPU_FORM_RRR},
    {"sf", 0x040, 1, SPU_FORM_RR},
    {"sfh", 0x048, 1, SPU_FORM_RR},
    {"sfhi", 0x068, 8, SPU_FORM_RI10},
    {"sfi", 0x060, 8, SPU_FORM_RI10},
    {"sfx", 0x341, 1, SPU_FORM_RR},
    {"shl", 0x05B, 1, SPU_FORM_RR},
    {"shlh", 0x05F, 1, SPU_FORM_RR},
    {"shlhi", 0x07F, 1, SPU_FORM_RI7},
    {"shli", 0x07B, 1, SPU_FORM_RI7},
    {"shlqbi", 0x1DB, 1, SPU_FORM_RR},
    {"shlqbii", 0x1FB, 1, SPU_FORM_RI7},
    {"shlqby", 0x1DF, 1, SPU_FORM_RR},
    {"shlqbybi", 0x1CF, 1, SPU_FORM_RR},
    {"shlqbyi", 0x1FF, 1, SPU_FORM_RI7},
    {"shufb", 0x580, 128, SPU_FORM_RRR},
    {"stop", 0x000, 1, SPU_FORM_NONE},
    {"stopd", 0x140, 1, SPU_FORM_RR},
    {"stqa", 0x104, 4, SPU_FORM_RI16},
    {"stqd", 0x120, 8, SPU_FORM_RI10},
    {"stqr", 0x11C, 4, SPU_FORM_RI16},
    {"stqx", 0x144, 1, SPU_FORM_RR},
    {"sumb", 0x253, 1, SPU_FORM_RR},
    {"sync", 0x002, 1, SPU_FORM_MARKER},
    {"wrch", 0x10D, 1, SPU_FORM_RA_RT},
    {"xor", 0x241, 1, SPU_FORM_RR},
    {"xorbi", 0x230, 8, SPU_FORM_RI10},
    {"xorhi", 0x228, 8, SPU_FORM_RI10},
    {"xori", 0x220, 8, SPU_FORM_RI10},
    {"xsbh", 0x2B6, 1, SPU_FORM_RA_RT},
    {"xshw", 0x2AE, 1, SPU_FORM_RA_RT},
    {"xswd", 0x2A6, 1, SPU_FORM_RA_RT},
};

// Ids start at 1 and rows at 0, hence the subtraction. Id 0 and ids past the last row, such as the
// pattern call's, give null, which callers must expect.
const char* spu_insn_name(u32 id)
{
    return id >= 1 && id <= SPU_INSN_COUNT ? spu_insn_rows[id - 1].Name : nullptr;
}

void spu_exec_init()
{
    // Opcodes that no row covers keep this entry, so decoding them still finds a callable
    // extractor.
    for (SpuDecodeEntry& e : spu_decode_table)
        e = {SPU_ID_UNKNOWN, spu_extract_none};
    // The 4-bit RRR opcodes cover whole ranges: fill them last.
    for (int pass = 0; pass < 2; pass++)
        for (u32 id = 1; id <= SPU_INSN_COUNT; id++) {
            // The id is the row's position plus one, so inserting a row renumbers the ones after
            // it, and spu_exec_table must get its handler at the same place.
            const auto& row = spu_insn_rows[id - 1];
            // Pass 0 takes the rows that are not RRR and pass 1 the RRR rows, so an RRR range
            // would win any overlap.
            if ((row.Form == SPU_FORM_RRR) != (pass == 1))
                continue;
            // Fills the row's whole run: selb, with First 0x400 and Count 128, takes 0x400 to
            // 0x47F.
            for (u32 k = 0; k < row.Count; k++)
                spu_decode_table[row.First + k] = {(u8)id, spu_form_extractor[row.Form]};
        }
}

// Operands.

#define SPU_HANDLER(name) static void spu_exec_##name(const SpuDecodedInsn* i, SpuContext* c)

// Moves bit 9 up to the sign bit and shifts back arithmetically: 0x3FF becomes -1 and 0x200
// becomes -512. Bits above the ten are dropped.
static inline i32 sext10(u32 v) { return (i32)(v << 22) >> 22; }
static inline i32 sext16(u32 v) { return (i32)(i16)(u16)v; }
// The preferred slot, where the SPU keeps scalars, addresses and counts, is its word 0; with the
// elements reversed that is host word 3.
static inline u32 pref(const SpuReg& r) { return r.w[3]; }

// v is passed by value, so it may come from r itself. The other three words are cleared, as the
// gather, link and channel count results require.
static inline void spu_set_pref(SpuReg& r, u32 v)
{
    r.w[3] = v;
    r.w[2] = r.w[1] = r.w[0] = 0;
}

// On the little-endian host w[3] lands in the top 32 bits, so SPU byte 0 is the most significant
// byte and a left shift of the value moves data towards it, as the SPU does.
static inline u128 spu_quad(const SpuReg& r)
{
    u128 v;
    memcpy(&v, &r, 16);
    return v;
}

static inline void spu_set_quad(SpuReg& r, u128 v) { memcpy(&r, &v, 16); }

// Element-wise families: A, B, C are copies of the sources, so rt may be one of them.
#define SPU_ELEMENTS(name, field, n, type, expr)                     \
    SPU_HANDLER(name)                                                \
    {                                                                \
        const SpuReg A = c->gpr[i->a], B = c->gpr[i->b];             \
        SpuReg& T = c->gpr[i->t];                                    \
        (void)A;                                                     \
        (void)B;                                                     \
        for (int k = 0; k < n; k++) {                                \
            type a = (type)A.field[k], b = (type)B.field[k];         \
            (void)a;                                                 \
            (void)b;                                                 \
            T.field[k] = (expr);                                     \
        }                                                            \
    }
// Elements arrive as unsigned values, so sums wrap without undefined behaviour and plain compares
// are unsigned; signed handlers cast inside expr.
#define SPU_WORDS(name, expr) SPU_ELEMENTS(name, w, 4, u32, expr)
// Halfword and byte operands are promoted to int in expr, which is why the handlers cast the
// result back to the element's width.
#define SPU_HALVES(name, expr) SPU_ELEMENTS(name, h, 8, u16, expr)
#define SPU_BYTES(name, expr) SPU_ELEMENTS(name, b, 16, u8, expr)

// Word forms that also read rt.
#define SPU_WORDS_T(name, expr)                                      \
    SPU_HANDLER(name)                                                \
    {                                                                \
        const SpuReg A = c->gpr[i->a], B = c->gpr[i->b];             \
        SpuReg& T = c->gpr[i->t];                                    \
        for (int k = 0; k < 4; k++) {                                \
            u32 a = A.w[k], b = B.w[k], t = T.w[k];                  \
            T.w[k] = (expr);                                         \
        }                                                            \
    }

// Immediate forms: m is I10 sign-extended to 32 bits.
#define SPU_IMM(name, field, n, type, expr)                          \
    SPU_HANDLER(name)                                                \
    {                                                                \
        const SpuReg A = c->gpr[i->a];                               \
        SpuReg& T = c->gpr[i->t];                                    \
        const i32 m = sext10(i->imm);                                \
        (void)m;                                                     \
        for (int k = 0; k < n; k++) {                                \
            type a = (type)A.field[k];                               \
            T.field[k] = (expr);                                     \
        }                                                            \
    }
// m is signed, so handlers cast it to u32 before mixing it with the elements: ai with I10 = 0x3FF
// adds 0xFFFFFFFF, which subtracts 1.
#define SPU_WORDS_I(name, expr) SPU_IMM(name, w, 4, u32, expr)
#define SPU_HALVES_I(name, expr) SPU_IMM(name, h, 8, u16, expr)
// The byte handlers take i->imm rather than m; after the cast to u8 only the low eight bits of I10
// count.
#define SPU_BYTES_I(name, expr) SPU_IMM(name, b, 16, u8, expr)

// Immediate shifts: s is I7.
#define SPU_SHIFT_I(name, field, n, type, expr)                      \
    SPU_HANDLER(name)                                                \
    {                                                                \
        const SpuReg A = c->gpr[i->a];                               \
        SpuReg& T = c->gpr[i->t];                                    \
        const u32 s = i->b;                                          \
        for (int k = 0; k < n; k++) {                                \
            type a = (type)A.field[k];                               \
            T.field[k] = (expr);                                     \
        }                                                            \
    }

// Constant formation.

SPU_HANDLER(il) { c->gpr[i->t].w[0] = c->gpr[i->t].w[1] = c->gpr[i->t].w[2] = c->gpr[i->t].w[3] = (u32)sext16(i->imm); }
// The same 16 bits go into all eight halfwords, so no sign extension is involved.
SPU_HANDLER(ilh)
{
    for (u16& h : c->gpr[i->t].h)
        h = (u16)i->imm;
}
// Sets the upper half and clears the lower, ready for iohl: ilhu 0x1234 followed by iohl 0x5678
// leaves 0x12345678 in each word.
SPU_HANDLER(ilhu)
{
    for (u32& w : c->gpr[i->t].w)
        w = i->imm << 16;
}
// The 18-bit value is not sign-extended, so it runs from 0 to 0x3FFFF.
SPU_HANDLER(ila)
{
    for (u32& w : c->gpr[i->t].w)
        w = i->imm;
}
// Ors into the old rt, so it relies on an earlier instruction having set the register, normally
// ilhu.
SPU_HANDLER(iohl)
{
    for (u32& w : c->gpr[i->t].w)
        w |= i->imm & 0xFFFF;
}

// A mask from the low bits of m: element k (SPU order) from bit count - 1 - k,
// which is host element count - 1 - k, so host element j takes bit j.
static inline void spu_form_mask_bytes(SpuReg& t, u32 m)
{
    // Example: m = 0x8001 sets b[15] and b[0], the first and last bytes in SPU order. Bits of m
    // above 15 are ignored.
    for (int j = 0; j < 16; j++)
        t.b[j] = (m >> j) & 1 ? 0xFF : 0;
}

SPU_HANDLER(fsmbi) { spu_form_mask_bytes(c->gpr[i->t], i->imm); }

// Add and subtract.

SPU_WORDS(a, a + b)
SPU_HALVES(ah, (u16)(a + b))
SPU_WORDS_I(ai, a + (u32)m)
SPU_HALVES_I(ahi, (u16)(a + (u32)m))
SPU_WORDS(sf, b - a)
SPU_HALVES(sfh, (u16)(b - a))
SPU_WORDS_I(sfi, (u32)m - a)
SPU_HALVES_I(sfhi, (u16)((u32)m - a))
SPU_WORDS_T(addx, a + b + (t & 1))
SPU_WORDS(cg, (u32)(((u64)a + b) >> 32))
SPU_WORDS_T(cgx, (u32)(((u64)a + b + (t & 1)) >> 32))
SPU_WORDS_T(sfx, b + ~a + (t & 1))
SPU_WORDS(bg, b >= a ? 1u : 0u)
SPU_WORDS_T(bgx, ((t & 1) ? b >= a : b > a) ? 1u : 0u)

// Multiply: 16 x 16-bit products of each word's low (or high) halfwords.

static inline i32 lo_s(u32 v) { return (i16)(u16)v; }
// Unsigned on purpose: 0xFFFF * 0xFFFF is 0xFFFE0001, which fits u32 but would overflow a signed
// int.
static inline u32 lo_u(u32 v) { return v & 0xFFFF; }
// The cast through i16 gives the upper half its own sign: 0xFFFF0003 yields -1.
static inline i32 hi_s(u32 v) { return (i16)(u16)(v >> 16); }
static inline u32 hi_u(u32 v) { return v >> 16; }

// The largest signed product, -32768 * -32768 = 0x40000000, still fits i32. The accumulating forms
// add in u32, so their sums wrap. mpyh keeps only the low 16 bits of its product, shifted into the
// upper half.
SPU_WORDS(mpy, (u32)(lo_s(a) * lo_s(b)))
SPU_WORDS(mpyu, lo_u(a) * lo_u(b))
SPU_WORDS_I(mpyi, (u32)(lo_s(a) * m))
SPU_WORDS_I(mpyui, lo_u(a) * ((u32)m & 0xFFFF))
SPU_WORDS(mpyh, (hi_u(a) * lo_u(b)) << 16)
SPU_WORDS(mpys, (u32)((lo_s(a) * lo_s(b)) >> 16))
SPU_WORDS(mpyhh, (u32)(hi_s(a) * hi_s(b)))
SPU_WORDS(mpyhhu, hi_u(a) * hi_u(b))
SPU_WORDS_T(mpyhha, t + (u32)(hi_s(a) * hi_s(b)))
SPU_WORDS_T(mpyhhau, t + hi_u(a) * hi_u(b))

SPU_HANDLER(mpya)
{
    // imm is the number of rc here. The sources are copied first because rt may be any of them,
    // and the loop would otherwise read words it had already replaced.
    const SpuReg A = c->gpr[i->a], B = c->gpr[i->b], C = c->gpr[i->imm];
    SpuReg& T = c->gpr[i->t];
    for (int k = 0; k < 4; k++)
        T.w[k] = (u32)(lo_s(A.w[k]) * lo_s(B.w[k])) + C.w[k];
}

// Bit and byte gathering.

SPU_WORDS(clz, a ? (u32)__builtin_clz(a) : 32u)
SPU_BYTES(cntb, (u8)__builtin_popcount(a))
SPU_HANDLER(fsmb) { spu_form_mask_bytes(c->gpr[i->t], pref(c->gpr[i->a])); }
SPU_HANDLER(fsmh)
{
    // Read before the loop, since rt may be ra and the first writes would then change the mask.
    u32 m = pref(c->gpr[i->a]);
    for (int j = 0; j < 8; j++)
        c->gpr[i->t].h[j] = (m >> j) & 1 ? 0xFFFF : 0;
}
SPU_HANDLER(fsm)
{
    // Taken before any word is written, in case rt is ra. Only the low four bits are used: m = 8
    // fills w[3], the preferred word.
    u32 m = pref(c->gpr[i->a]);
    for (int j = 0; j < 4; j++)
        c->gpr[i->t].w[j] = (m >> j) & 1 ? 0xFFFFFFFF : 0;
}
// Gathers bit 0 of each element, element 0 into the highest bit.
SPU_HANDLER(gbb)
{
    const SpuReg A = c->gpr[i->a];
    u32 m = 0;
    // The inverse of fsmb: b[15], byte 0 in SPU order, gives bit 15. Applied to a mask that fsmb
    // made, it returns the 16 bits the mask came from.
    for (int j = 0; j < 16; j++)
        m |= (A.b[j] & 1u) << j;
    spu_set_pref(c->gpr[i->t], m);
}
// As gbb for eight halfwords: the result lies in bits 7 to 0 of the preferred word, SPU halfword 0
// in bit 7.
SPU_HANDLER(gbh)
{
    const SpuReg A = c->gpr[i->a];
    u32 m = 0;
    for (int j = 0; j < 8; j++)
        m |= (A.h[j] & 1u) << j;
    spu_set_pref(c->gpr[i->t], m);
}
// Four bits, SPU word 0 in bit 3. A word compare that matched only in the preferred word therefore
// gives 8, and orderly code can branch on the result with brz or brnz.
SPU_HANDLER(gb)
{
    const SpuReg A = c->gpr[i->a];
    u32 m = 0;
    for (int j = 0; j < 4; j++)
        m |= (A.w[j] & 1u) << j;
    spu_set_pref(c->gpr[i->t], m);
}
// The sum is formed in 32 bits so that it cannot wrap, and the added 1 rounds halves up: 1 and 2
// average to 2, and 255 and 254 to 255.
SPU_BYTES(avgb, (u8)(((u32)a + b + 1) >> 1))
SPU_BYTES(absdb, (u8)(a > b ? a - b : b - a))
SPU_HANDLER(sumb)
{
    const SpuReg A = c->gpr[i->a], B = c->gpr[i->b];
    SpuReg& T = c->gpr[i->t];
    // Works word by word. The order of the bytes within a word does not matter to a sum, so the
    // reversed layout needs no correction here.
    for (int k = 0; k < 4; k++) {
        u32 sa = 0, sb = 0;
        for (int j = 0; j < 4; j++) {
            sa += A.b[4 * k + j];
            sb += B.b[4 * k + j];
        }
        // The sum of rb goes into the upper halfword and that of ra into the lower. Each is at
        // most 4 * 255 = 1020, so neither spills into the other.
        T.w[k] = sb << 16 | sa;
    }
}

// Sign extension.

SPU_HALVES(xsbh, (u16)(i16)(i8)(u8)a)
SPU_WORDS(xshw, (u32)(i32)(i16)(u16)a)
SPU_HANDLER(xswd)
{
    SpuReg& T = c->gpr[i->t];
    const SpuReg A = c->gpr[i->a];
    // The low half of each host doubleword is the odd word in SPU order. That word is extended
    // over 64 bits and the even word is discarded: 0x00000001FFFFFFFF becomes -1.
    for (int k = 0; k < 2; k++)
        T.d[k] = (u64)(i64)(i32)(u32)A.d[k];
}

// Logical.

SPU_WORDS(and, a & b)
SPU_WORDS(andc, a & ~b)
SPU_BYTES_I(andbi, (u8)(a & i->imm))
SPU_HALVES_I(andhi, (u16)(a & (u32)m))
SPU_WORDS_I(andi, a & (u32)m)
SPU_WORDS(or, a | b)
SPU_WORDS(orc, a | ~b)
SPU_BYTES_I(orbi, (u8)(a | i->imm))
SPU_HALVES_I(orhi, (u16)(a | (u32)m))
SPU_WORDS_I(ori, a | (u32)m)
SPU_WORDS(xor, a ^ b)
SPU_BYTES_I(xorbi, (u8)(a ^ i->imm))
SPU_HALVES_I(xorhi, (u16)(a ^ (u32)m))
SPU_WORDS_I(xori, a ^ (u32)m)
SPU_WORDS(nand, ~(a & b))
SPU_WORDS(nor, ~(a | b))
SPU_WORDS(eqv, ~(a ^ b))
SPU_HANDLER(orx)
{
    // Copied before spu_set_pref clears words of rt, which may be the same register.
    const SpuReg A = c->gpr[i->a];
    spu_set_pref(c->gpr[i->t], A.w[0] | A.w[1] | A.w[2] | A.w[3]);
}
SPU_HANDLER(selb)
{
    const SpuReg A = c->gpr[i->a], B = c->gpr[i->b], C = c->gpr[i->imm];
    SpuReg& T = c->gpr[i->t];
    // A set bit in rc takes rb and a clear bit takes ra. With ra = 0xAAAA, rb = 0x5555 and rc =
    // 0x00FF the result is 0xAA55.
    for (int k = 0; k < 2; k++)
        T.d[k] = (A.d[k] & ~C.d[k]) | (B.d[k] & C.d[k]);
}
SPU_HANDLER(shufb)
{
    // All three sources are copied, because rt is filled byte by byte and may be any of them.
    const SpuReg A = c->gpr[i->a], B = c->gpr[i->b], C = c->gpr[i->imm];
    SpuReg& T = c->gpr[i->t];
    // k counts bytes in SPU order; 15 - k is the same byte in the reversed host register.
    for (int k = 0; k < 16; k++) {
        u8 s = C.b[15 - k];
        u8 v;
        // The tests run from the highest range down, each relying on the ones above having failed:
        // 0xE0 and up gives 0x80, 0xC0 to 0xDF gives 0xFF, and 0x80 to 0xBF gives 0.
        if (s >= 0xE0)
            v = 0x80;
        else if (s >= 0xC0)
            v = 0xFF;
        else if (s >= 0x80)
            v = 0x00;
        else
            v = (s & 31) < 16 ? A.b[15 - (s & 15)] : B.b[15 - (s & 15)];
        T.b[15 - k] = v;
    }
}

// Element shifts and rotates. Counts of the element width or more give 0 (or the
// sign) explicitly: a C++ shift by the width is undefined.

static inline u16 shl16(u16 v, u32 n) { return n >= 16 ? 0 : (u16)(v << n); }
static inline u32 shl32(u32 v, u32 n) { return n >= 32 ? 0 : v << n; }
static inline u16 shr16(u16 v, u32 n) { return n >= 16 ? 0 : (u16)(v >> n); }
static inline u32 shr32(u32 v, u32 n) { return n >= 32 ? 0 : v >> n; }
// An arithmetic shift by 15 already leaves nothing but sign bits, so larger counts are clamped to
// it: 0x8000 gives 0xFFFF.
static inline u16 sra16(u16 v, u32 n) { return (u16)((i16)v >> (n >= 16 ? 15 : n)); }
static inline u32 sra32(u32 v, u32 n) { return (u32)((i32)v >> (n >= 32 ? 31 : n)); }
static inline u16 rol16(u16 v, u32 n) { n &= 15; return n ? (u16)(v << n | v >> (16 - n)) : v; }
// The count is reduced modulo 32, and 0 needs its own path because v >> 32 is undefined.
static inline u32 rol32(u32 v, u32 n) { n &= 31; return n ? v << n | v >> (32 - n) : v; }

// Halfword shifts use five count bits and word shifts six, one more than the width needs: a
// halfword count of 16 to 31 clears the element, while 32 acts as 0. The rotm and rotma families
// shift right by the negated count: a word count of -4 gives (0 - b) & 63 = 4. Their 7-bit
// immediates work alike, as 0x7C also gives 4.
SPU_HALVES(shlh, shl16(a, b & 31))
SPU_SHIFT_I(shlhi, h, 8, u16, shl16(a, s & 31))
SPU_WORDS(shl, shl32(a, b & 63))
SPU_SHIFT_I(shli, w, 4, u32, shl32(a, s & 63))
SPU_HALVES(roth, rol16(a, b))
SPU_SHIFT_I(rothi, h, 8, u16, rol16(a, s))
SPU_WORDS(rot, rol32(a, b))
SPU_SHIFT_I(roti, w, 4, u32, rol32(a, s))
SPU_HALVES(rothm, shr16(a, (0 - b) & 31))
SPU_SHIFT_I(rothmi, h, 8, u16, shr16(a, (0 - s) & 31))
SPU_WORDS(rotm, shr32(a, (0 - b) & 63))
SPU_SHIFT_I(rotmi, w, 4, u32, shr32(a, (0 - s) & 63))
SPU_HALVES(rotmah, sra16(a, (0 - b) & 31))
SPU_SHIFT_I(rotmahi, h, 8, u16, sra16(a, (0 - s) & 31))
SPU_WORDS(rotma, sra32(a, (0 - b) & 63))
SPU_SHIFT_I(rotmai, w, 4, u32, sra32(a, (0 - s) & 63))

// Quadword shifts and rotates of ra as one 128-bit value.

static inline u128 qshl(u128 v, u32 bits) { return bits >= 128 ? 0 : v << bits; }
// Byte counts reach 31, or 248 bits, so the test for 128 is a normal case and not just a guard.
static inline u128 qshr(u128 v, u32 bits) { return bits >= 128 ? 0 : v >> bits; }
// A rotate by 0 returns early, because v >> 128 would be undefined.
static inline u128 qrol(u128 v, u32 bits)
{
    bits &= 127;
    return bits ? v << bits | v >> (128 - bits) : v;
}

// The source and the count are both read before rt is written, so rt may be ra or rb.
#define SPU_QUAD(name, count, expr)                                  \
    SPU_HANDLER(name)                                                \
    {                                                                \
        u128 v = spu_quad(c->gpr[i->a]);                             \
        u32 n = (count);                                             \
        spu_set_quad(c->gpr[i->t], (expr));                          \
    }

// The bi forms move by 0 to 7 bits, the by forms by whole bytes, and the bybi forms take their
// byte count from a bit count, so a pair covers any distance: a left shift by 19 is 2 bytes, then
// 3 bits. The rotqm forms negate the count. rotqmbybi negates after the shift by 3, so a count of
// -12 moves 2 bytes, where negating first would give 1.
SPU_QUAD(shlqbi, pref(c->gpr[i->b]) & 7, qshl(v, n))
SPU_QUAD(shlqbii, i->b & 7u, qshl(v, n))
SPU_QUAD(shlqby, pref(c->gpr[i->b]) & 31, qshl(v, n * 8))
SPU_QUAD(shlqbyi, i->b & 31u, qshl(v, n * 8))
SPU_QUAD(shlqbybi, (pref(c->gpr[i->b]) >> 3) & 31, qshl(v, n * 8))
SPU_QUAD(rotqbi, pref(c->gpr[i->b]) & 7, qrol(v, n))
SPU_QUAD(rotqbii, i->b & 7u, qrol(v, n))
SPU_QUAD(rotqby, pref(c->gpr[i->b]) & 15, qrol(v, n * 8))
SPU_QUAD(rotqbyi, i->b & 15u, qrol(v, n * 8))
SPU_QUAD(rotqbybi, (pref(c->gpr[i->b]) >> 3) & 15, qrol(v, n * 8))
SPU_QUAD(rotqmbi, (0 - pref(c->gpr[i->b])) & 7, qshr(v, n))
SPU_QUAD(rotqmbii, (0u - i->b) & 7, qshr(v, n))
SPU_QUAD(rotqmby, (0 - pref(c->gpr[i->b])) & 31, qshr(v, n * 8))
SPU_QUAD(rotqmbyi, (0u - i->b) & 31, qshr(v, n * 8))
SPU_QUAD(rotqmbybi, (0 - (pref(c->gpr[i->b]) >> 3)) & 31, qshr(v, n * 8))

// Insertion controls: bytes 0x10 to 0x1F with an element's bytes at t.

static inline void spu_insertion(SpuReg& t, u32 at, u32 size)
{
    // As shufb control bytes, 0x10 to 0x1F copy the second source unchanged, which is the quadword
    // being modified.
    for (int k = 0; k < 16; k++)
        t.b[15 - k] = (u8)(0x10 + k);
    // The element comes from the preferred slot of shufb's first source: byte 3 for size 1, bytes
    // 2 and 3 for size 2, 0 to 3 for size 4 and 0 to 7 for size 8. A word at 4 gives 10 11 12 13
    // 00 01 02 03 18 and so on up to 1F.
    for (u32 k = 0; k < size; k++)
        t.b[15 - (at + k)] = (u8)(4 - (size < 4 ? size : 4) + k);
}

// The mask 16 - size keeps the offset in the quadword and aligns it down to the element: for size
// 4 it is 12, so address 0x1007 gives 4. The offset is computed before rt is written, as rt may
// hold the address.
#define SPU_INSERT(name, address, size)                              \
    SPU_HANDLER(name)                                                \
    {                                                                \
        u32 at = (address) & (16 - size);                            \
        spu_insertion(c->gpr[i->t], at, size);                       \
    }
// I7 is added without sign extension. That makes no difference, since at most the low four bits of
// the sum are used: 0x7F as 127 or as -1 adds 15 modulo 16.
#define SPU_D_ADDR (pref(c->gpr[i->a]) + i->b)
#define SPU_X_ADDR (pref(c->gpr[i->a]) + pref(c->gpr[i->b]))

// These pair with lqd and stqd: the control goes to shufb, which merges a scalar into a loaded
// quadword before it is stored back.
SPU_INSERT(cbd, SPU_D_ADDR, 1)
SPU_INSERT(cbx, SPU_X_ADDR, 1)
SPU_INSERT(chd, SPU_D_ADDR, 2)
SPU_INSERT(chx, SPU_X_ADDR, 2)
SPU_INSERT(cwd, SPU_D_ADDR, 4)
SPU_INSERT(cwx, SPU_X_ADDR, 4)
SPU_INSERT(cdd, SPU_D_ADDR, 8)
SPU_INSERT(cdx, SPU_X_ADDR, 8)

// Compares.

#define ALL(cond) ((cond) ? ~0u : 0u)
SPU_BYTES(ceqb, (u8)ALL(a == b))
SPU_BYTES_I(ceqbi, (u8)ALL(a == (u8)i->imm))
SPU_HALVES(ceqh, (u16)ALL(a == b))
SPU_HALVES_I(ceqhi, (u16)ALL(a == (u16)m))
SPU_WORDS(ceq, ALL(a == b))
SPU_WORDS_I(ceqi, ALL(a == (u32)m))
SPU_BYTES(cgtb, (u8)ALL((i8)a > (i8)b))
SPU_BYTES_I(cgtbi, (u8)ALL((i8)a > (i8)(u8)i->imm))
SPU_HALVES(cgth, (u16)ALL((i16)a > (i16)b))
SPU_HALVES_I(cgthi, (u16)ALL((i16)a > (i16)m))
SPU_WORDS(cgt, ALL((i32)a > (i32)b))
SPU_WORDS_I(cgti, ALL((i32)a > m))
SPU_BYTES(clgtb, (u8)ALL(a > b))
SPU_BYTES_I(clgtbi, (u8)ALL(a > (u8)i->imm))
SPU_HALVES(clgth, (u16)ALL(a > b))
SPU_HALVES_I(clgthi, (u16)ALL(a > (u16)m))
SPU_WORDS(clgt, ALL(a > b))
SPU_WORDS_I(clgti, ALL(a > (u32)m))

// Branches: relative and absolute targets from I16 words, indirect ones from ra.

static inline u32 rel_target(const SpuDecodedInsn* i, const SpuContext* c, u32 mask)
{
    // Counts in instructions from the branch's own pc: at 0x100 an immediate of 0xFFFF gives 0xFC.
    // The mask wraps at the ends of local store, so the same branch at pc 0 goes to 0x3FFFC.
    return (u32)(c->pc + (i64)sext16(i->imm) * 4) & mask;
}
// The sign extension is undone by the mask and the upper half of local store stays reachable:
// 0x8000 gives 0x20000.
static inline u32 abs_target(const SpuDecodedInsn* i) { return ((u32)sext16(i->imm) * 4) & 0x3FFFC; }
// Drops the low two bits, so the target is a whole instruction, and the bits above local store.
static inline u32 ind_target(const SpuDecodedInsn* i, const SpuContext* c) { return pref(c->gpr[i->a]) & 0x3FFFC; }
// The return address wraps at the end of local store. The other three words of the link register
// become 0.
static inline void link(SpuContext* c, u32 t) { spu_set_pref(c->gpr[t], (u32)(c->pc + 4) & SPU_LS_MASK); }
// h[6] is the low half of the preferred word, SPU halfword 1. A word of 0x00010000 is therefore
// zero for brhz but not for brz.
static inline bool pref_half_zero(const SpuReg& r) { return r.h[6] == 0; }

SPU_HANDLER(br) { c->npc = rel_target(i, c, SPU_LS_MASK); }
SPU_HANDLER(bra) { c->npc = abs_target(i); }
SPU_HANDLER(brsl)
{
    link(c, i->t);
    c->npc = rel_target(i, c, SPU_LS_MASK);
}
SPU_HANDLER(brasl)
{
    link(c, i->t);
    c->npc = abs_target(i);
}
// rt is the tested register here. When the condition fails npc is not touched, so execution goes
// on wherever it already pointed; the other conditional branches work the same way.
SPU_HANDLER(brz)
{
    if (pref(c->gpr[i->t]) == 0)
        c->npc = rel_target(i, c, 0x3FFFC);
}
SPU_HANDLER(brnz)
{
    if (pref(c->gpr[i->t]) != 0)
        c->npc = rel_target(i, c, 0x3FFFC);
}
SPU_HANDLER(brhz)
{
    if (pref_half_zero(c->gpr[i->t]))
        c->npc = rel_target(i, c, 0x3FFFC);
}
SPU_HANDLER(brhnz)
{
    if (!pref_half_zero(c->gpr[i->t]))
        c->npc = rel_target(i, c, 0x3FFFC);
}
SPU_HANDLER(bi) { c->npc = ind_target(i, c); }
SPU_HANDLER(bisl)
{
    // Read before link, because rt may be ra and the link would then replace the target.
    u32 target = ind_target(i, c);
    link(c, i->t);
    c->npc = target;
}
SPU_HANDLER(biz)
{
    if (pref(c->gpr[i->t]) == 0)
        c->npc = ind_target(i, c);
}
SPU_HANDLER(binz)
{
    if (pref(c->gpr[i->t]) != 0)
        c->npc = ind_target(i, c);
}
SPU_HANDLER(bihz)
{
    if (pref_half_zero(c->gpr[i->t]))
        c->npc = ind_target(i, c);
}
SPU_HANDLER(bihnz)
{
    if (!pref_half_zero(c->gpr[i->t]))
        c->npc = ind_target(i, c);
}

// Accepted without effect: interrupt return, the branch hints, the no-ops,
// synchronisation, special registers and the floating-point status register.
static void spu_exec_nothing(const SpuDecodedInsn*, SpuContext*) {}
// These aliases give each mnemonic a spu_exec_ name, so spu_exec_table can be written uniformly
// while the instructions share one empty function.
#define spu_exec_iret spu_exec_nothing
#define spu_exec_bisled spu_exec_nothing
#define spu_exec_hbr spu_exec_nothing
#define spu_exec_hbra spu_exec_nothing
#define spu_exec_hbrr spu_exec_nothing
#define spu_exec_lnop spu_exec_nothing
#define spu_exec_nop spu_exec_nothing
#define spu_exec_sync spu_exec_nothing
#define spu_exec_dsync spu_exec_nothing
#define spu_exec_mfspr spu_exec_nothing
#define spu_exec_mtspr spu_exec_nothing
#define spu_exec_fscrrd spu_exec_nothing
#define spu_exec_fscrwr spu_exec_nothing
// Fills the table slots that belong to no instruction, so any 8-bit id leads to a function that
// can be called.
#define spu_exec_invalid spu_exec_nothing
#define spu_exec_reserved spu_exec_nothing

// Halts.

SPU_HANDLER(heq) { if (pref(c->gpr[i->a]) == pref(c->gpr[i->b])) spu_signal_halt((i32)c->index); }
// Halts compare the preferred words alone and write no register. spu_signal_halt finds the SPU by
// its index, and a failed condition has no effect.
SPU_HANDLER(heqi) { if (pref(c->gpr[i->a]) == (u32)sext10(i->imm)) spu_signal_halt((i32)c->index); }
SPU_HANDLER(hgt) { if ((i32)pref(c->gpr[i->a]) > (i32)pref(c->gpr[i->b])) spu_signal_halt((i32)c->index); }
SPU_HANDLER(hgti) { if ((i32)pref(c->gpr[i->a]) > sext10(i->imm)) spu_signal_halt((i32)c->index); }
SPU_HANDLER(hlgt) { if (pref(c->gpr[i->a]) > pref(c->gpr[i->b])) spu_signal_halt((i32)c->index); }
// The immediate is sign-extended and then compared as unsigned, so 0x3FF stands for 0xFFFFFFFF and
// can never be exceeded.
SPU_HANDLER(hlgti) { if (pref(c->gpr[i->a]) > (u32)sext10(i->imm)) spu_signal_halt((i32)c->index); }

// Quadword loads and stores, always inside local store and 16-byte aligned. SPURS
// SPUs never touch the low part of local store, which holds their kernel.

static inline void spu_load_quad(SpuContext* c, u32 t, u32 address)
{
    // Aligning and wrapping come first, so an out-of-range address lands inside the buffer and the
    // guard test below sees the address actually used.
    address &= SPU_LS_QUAD_MASK;
    const u8* p = spu_get_ls((i32)c->index) + address;
    u64 hi, lo;
    memcpy(&hi, p, 8);
    memcpy(&lo, p + 8, 8);
    SpuReg& T = c->gpr[t];
    // Local store keeps the guest's big-endian bytes. The first eight go, swapped, into the upper
    // host doubleword, so memory 00 01 02 03 reads as 0x00010203 in w[3].
    T.d[1] = __builtin_bswap64(hi);
    T.d[0] = __builtin_bswap64(lo);
    // Tested after the load, so that the message can show the value that was read.
    if (address < SPU_LS_GUARD && !spu_is_raw((i32)c->index))
        FATAL("spu [%d][%08x]: %04x -> %08x.%08x.%08x.%08x\n", c->index, (u32)c->pc, address, T.w[3], T.w[2], T.w[1],
              T.w[0]);
}

static inline void spu_store_quad(SpuContext* c, u32 t, u32 address)
{
    address &= SPU_LS_QUAD_MASK;
    const SpuReg& T = c->gpr[t];
    // Unlike in the load, the test precedes the copy: the value is already in the register, and
    // the message comes before the low area is changed.
    if (address < SPU_LS_GUARD && !spu_is_raw((i32)c->index))
        FATAL("spu [%d][%08x]: %04x <- %08x.%08x.%08x.%08x\n", c->index, (u32)c->pc, address, T.w[3], T.w[2], T.w[1],
              T.w[0]);
    u8* p = spu_get_ls((i32)c->index) + address;
    // The inverse of the load: the upper host doubleword is swapped back and stored at the lower
    // address, so a load followed by a store leaves memory unchanged.
    u64 hi = __builtin_bswap64(T.d[1]), lo = __builtin_bswap64(T.d[0]);
    memcpy(p, &hi, 8);
    memcpy(p + 8, &lo, 8);
}

// The displacement counts quadwords: I10 = 0x3FF is -16 bytes, so with ra = 0x1000 the access is
// at 0xFF0.
SPU_HANDLER(lqd) { spu_load_quad(c, i->t, (u32)(sext10(i->imm) << 4) + pref(c->gpr[i->a])); }
SPU_HANDLER(lqx) { spu_load_quad(c, i->t, pref(c->gpr[i->a]) + pref(c->gpr[i->b])); }
// The immediate counts words, so 0x0400 means address 0x1000. The low two bits of an unaligned
// word number are lost in the quadword mask.
SPU_HANDLER(lqa) { spu_load_quad(c, i->t, (u32)sext16(i->imm) * 4); }
// Relative to this instruction and aligned down afterwards: pc 0x108 with immediate 3 gives 0x114
// and loads from 0x110.
SPU_HANDLER(lqr) { spu_load_quad(c, i->t, (u32)c->pc + (u32)sext16(i->imm) * 4); }
// rt is the source of the store forms. Their addresses are formed exactly as in the matching
// loads.
SPU_HANDLER(stqd) { spu_store_quad(c, i->t, (u32)(sext10(i->imm) << 4) + pref(c->gpr[i->a])); }
SPU_HANDLER(stqx) { spu_store_quad(c, i->t, pref(c->gpr[i->a]) + pref(c->gpr[i->b])); }
SPU_HANDLER(stqa) { spu_store_quad(c, i->t, (u32)sext16(i->imm) * 4); }
SPU_HANDLER(stqr) { spu_store_quad(c, i->t, (u32)c->pc + (u32)sext16(i->imm) * 4); }

// Single-precision floating point in the host's IEEE arithmetic.

#define SPU_FLOATS(name, expr)                                       \
    SPU_HANDLER(name)                                                \
    {                                                                \
        const SpuReg A = c->gpr[i->a], B = c->gpr[i->b];             \
        SpuReg& T = c->gpr[i->t];                                    \
        for (int k = 0; k < 4; k++) {                                \
            float a = A.f[k], b = B.f[k];                            \
            (void)b;                                                 \
            expr;                                                    \
        }                                                            \
    }

// The compares write whole-word masks through T.w, and a NaN operand gives 0 because it compares
// false. As frest and frsqest already deliver the exact value, fi has nothing left to refine and
// passes rb, the estimate, through.
SPU_FLOATS(fa, T.f[k] = a + b)
SPU_FLOATS(fs, T.f[k] = a - b)
SPU_FLOATS(fm, T.f[k] = a * b)
SPU_FLOATS(fceq, T.w[k] = ALL(a == b))
SPU_FLOATS(fcgt, T.w[k] = ALL(a > b))
SPU_FLOATS(fcmeq, T.w[k] = ALL(std::fabs(a) == std::fabs(b)))
SPU_FLOATS(fcmgt, T.w[k] = ALL(std::fabs(a) > std::fabs(b)))
// The estimates are exact; a zero leaves its word of rt as it was.
SPU_FLOATS(frest, if (a != 0.0f) T.f[k] = 1.0f / a)
SPU_FLOATS(frsqest, if (a != 0.0f) T.f[k] = 1.0f / std::sqrt(std::fabs(a)))
SPU_HANDLER(fi) { c->gpr[i->t] = c->gpr[i->b]; }

// One rounding to single for a x b + c.
static inline float spu_fma_single(float a, float b, float c) { return (float)ppu_fp_fma_exact(a, b, c, true); }

// The third factor is called cc because c is the context. Its register number comes from imm, as
// in the other RRR handlers.
#define SPU_FMA(name, expr)                                                        \
    SPU_HANDLER(name)                                                              \
    {                                                                              \
        const SpuReg A = c->gpr[i->a], B = c->gpr[i->b], C = c->gpr[i->imm];       \
        SpuReg& T = c->gpr[i->t];                                                  \
        for (int k = 0; k < 4; k++) {                                              \
            float a = A.f[k], b = B.f[k], cc = C.f[k];                             \
            T.f[k] = (expr);                                                       \
        }                                                                          \
    }

// One helper serves all three through sign changes: fms negates c for a * b - c, and fnms negates
// a for c - a * b. With 2, 3 and 10 they give 16, -4 and 4.
SPU_FMA(fma, spu_fma_single(a, b, cc))
SPU_FMA(fms, spu_fma_single(a, b, -cc))
SPU_FMA(fnms, spu_fma_single(-a, b, cc))

// Double precision.

#define SPU_DOUBLES(name, expr)                                      \
    SPU_HANDLER(name)                                                \
    {                                                                \
        const SpuReg A = c->gpr[i->a], B = c->gpr[i->b];             \
        SpuReg& T = c->gpr[i->t];                                    \
        for (int k = 0; k < 2; k++) {                                \
            double a = A.df[k], b = B.df[k], t = T.df[k];            \
            (void)t;                                                 \
            expr;                                                    \
        }                                                            \
    }

#define ALL64(cond) ((cond) ? ~0ull : 0ull)
SPU_DOUBLES(dfa, T.df[k] = a + b)
SPU_DOUBLES(dfs, T.df[k] = a - b)
SPU_DOUBLES(dfm, T.df[k] = a * b)
SPU_DOUBLES(dfma, T.df[k] = ppu_fp_fma(a, b, t))
SPU_DOUBLES(dfms, T.df[k] = ppu_fp_fma(a, b, -t))
SPU_DOUBLES(dfnms, T.df[k] = -ppu_fp_fma(a, b, -t))
SPU_DOUBLES(dfnma, T.df[k] = -ppu_fp_fma(a, b, t))
SPU_DOUBLES(dfceq, T.d[k] = ALL64(a == b))
SPU_DOUBLES(dfcgt, T.d[k] = ALL64(a > b))
SPU_DOUBLES(dfcmeq, T.d[k] = ALL64(std::fabs(a) == std::fabs(b)))
SPU_DOUBLES(dfcmgt, T.d[k] = ALL64(std::fabs(a) > std::fabs(b)))

// The class bits of dftsv, one per class.
static u32 spu_double_class(double v)
{
    u64 bits = bit_cast<u64>(v);
    // The sign is taken from the bit pattern, since -0.0 < 0 is false and a compare would miss
    // negative zero.
    bool neg = bits >> 63;
    switch (std::fpclassify(v)) {
    case FP_NAN:
        // One bit for NaN of either sign; the other classes have a bit for each sign.
        return 0x40;
    case FP_INFINITE:
        return neg ? 0x10 : 0x20;
    case FP_ZERO:
        return neg ? 0x04 : 0x08;
    case FP_SUBNORMAL:
        return neg ? 0x01 : 0x02;
    default:
        // Normal numbers have no class bit. The 0 cannot match, as dftsv goes no further when the
        // requested class is 0.
        return 0;
    }
}

SPU_HANDLER(dftsv)
{
    u32 cls = i->b & 0x7F;
    if (cls == 0 || (cls & (cls - 1)))
        return;
    const SpuReg A = c->gpr[i->a];
    SpuReg& T = c->gpr[i->t];
    for (int k = 0; k < 2; k++)
        T.d[k] = ALL64(spu_double_class(A.df[k]) == cls);
}

// Conversions. The scale is 2^(count mod 256) formed in double and rounded to
// single; out-of-range results are settled explicitly (a C++ conversion of an
// out-of-range float is undefined).

static inline float spu_scale(u32 count) { return (float)std::ldexp(1.0, (int)(count & 255)); }

SPU_HANDLER(cflts)
{
    // b = 173 means a scale of 1, and each step below doubles it: b = 169 gives 16, so 2.5
    // converts to 40.
    float scale = spu_scale(173 - i->b);
    const SpuReg A = c->gpr[i->a];
    SpuReg& T = c->gpr[i->t];
    for (int k = 0; k < 4; k++) {
        float v = A.f[k] * scale;
        // The upper bound is exclusive because 2147483647 has no exact float; 2147483648.0f is the
        // first value that no longer fits. NaN fails both compares. In range, the cast truncates
        // towards zero.
        T.w[k] = (v >= -2147483648.0f && v < 2147483648.0f) ? (u32)(i32)v : 0x80000000u;
    }
}

SPU_HANDLER(cfltu)
{
    // The same bias as cflts: an immediate of 173 leaves the value unscaled.
    float scale = spu_scale(173 - i->b);
    const SpuReg A = c->gpr[i->a];
    SpuReg& T = c->gpr[i->t];
    for (int k = 0; k < 4; k++) {
        float v = A.f[k] * scale;
        T.w[k] = (v >= -9223372036854775808.0f && v < 9223372036854775808.0f) ? (u32)(i64)v : 0u;
    }
}

SPU_HANDLER(csflt)
{
    // The bias differs from that of cflts: 155 is a scale of 1, and 151 divides by 16, so the
    // integer 40 becomes 2.5.
    float scale = spu_scale(155 - i->b);
    SpuReg& T = c->gpr[i->t];
    const SpuReg A = c->gpr[i->a];
    for (int k = 0; k < 4; k++)
        T.f[k] = (float)(i32)A.w[k] / scale;
}

// Differs from csflt only in reading the word as unsigned: 0xFFFFFFFF becomes 4294967296.0 before
// scaling, not -1.0.
SPU_HANDLER(cuflt)
{
    float scale = spu_scale(155 - i->b);
    SpuReg& T = c->gpr[i->t];
    const SpuReg A = c->gpr[i->a];
    for (int k = 0; k < 4; k++)
        T.f[k] = (float)A.w[k] / scale;
}

SPU_HANDLER(frds)
{
    const SpuReg A = c->gpr[i->a];
    SpuReg& T = c->gpr[i->t];
    // Each single goes into the first word, in SPU order, of the doubleword it came from. These
    // are the places fesd reads.
    T.f[3] = (float)A.df[1];
    T.f[1] = (float)A.df[0];
    // Clears the second word of each doubleword, which would otherwise keep old contents of rt.
    T.w[2] = T.w[0] = 0;
}

SPU_HANDLER(fesd)
{
    const SpuReg A = c->gpr[i->a];
    SpuReg& T = c->gpr[i->t];
    // Reads SPU words 0 and 2 and ignores the others. Each single is exact as a double, so frds
    // afterwards restores it.
    T.df[1] = A.f[3];
    T.df[0] = A.f[1];
}

// Channels.

SPU_HANDLER(rdch) { spu_read_channel((i32)c->index, i->a, &c->gpr[i->t]); }
// i->a is the channel number itself. The count goes into the preferred word and the rest of rt is
// cleared.
SPU_HANDLER(rchcnt) { spu_set_pref(c->gpr[i->t], spu_get_channel_count((i32)c->index, i->a)); }
// Every DMA command has completed when the next instruction runs.
SPU_HANDLER(wrch)
{
    // rt is the value being written, so it is passed as a source and stays unchanged.
    spu_write_channel((i32)c->index, i->a, &c->gpr[i->t]);
    // Only a write to the command channel starts a transfer. The wait must follow the write, since
    // it is for the command just queued; writes to the other MFC channels return at once.
    if (i->a == SPU_CH_MFC_CMD)
        spu_wait_dma((i32)c->index);
}

// Control.

SPU_HANDLER(stop) { spu_signal_stop((i32)c->index); }
// Shares the handler of stop, so the three register fields of stopd are decoded but not used.
#define spu_exec_stopd spu_exec_stop

// A replaced SPURS library routine: the handler runs natively and returns to
// the routine's caller. Anywhere but in a SPURS task the marker does nothing.
SPU_HANDLER(pattern_call)
{
    (void)i;
    // The word after the marker is data: the routine's number. It is read in host byte order
    // without a swap, so it must have been stored that way. The mask wraps the address at the end
    // of local store.
    u32 index;
    memcpy(&index, spu_get_ls((i32)c->index) + ((c->pc + 4) & 0x3FFFC), 4);
    // Kept so that a refused call can go on as though the marker were a no-op.
    u64 next = c->npc;
    // Register 0 holds the return address by the SPU calling convention. It is set before the
    // call, so the handler sees it in c->npc and may replace it with another target.
    c->npc = (u64)(i64)(i32)pref(c->gpr[0]);
    // False means the call was not taken, and npc goes back to its earlier value. On true,
    // whatever the handler left in npc stands.
    if (!spu_patterns_call(c, index))
        c->npc = next;
}

// Indexed by instruction id: slot 0 is the unused id, slots 1 to 199 follow spu_insn_rows, and
// slot 254 must stay equal to SPU_ID_PATTERN_CALL. With all 256 slots filled, an 8-bit id needs no
// range check. A new instruction goes into both tables at the same position and takes one filler
// slot away.
const SpuHandler spu_exec_table[256] = {
    spu_exec_invalid,
    spu_exec_a,
    spu_exec_absdb,
    spu_exec_addx,
    spu_exec_ah,
    spu_exec_ahi,
    spu_exec_ai,
    spu_exec_and,
    spu_exec_andbi,
    spu_exec_andc,
    spu_exec_andhi,
    spu_exec_andi,
    spu_exec_avgb,
    spu_exec_bg,
    spu_exec_bgx,
    spu_exec_bi,
    spu_exec_bihnz,
    spu_exec_bihz,
    spu_exec_binz,
    spu_exec_bisl,
    spu_exec_bisled,
    spu_exec_biz,
    spu_exec_br,
    spu_exec_bra,
    spu_exec_brasl,
    spu_exec_brhnz,
    spu_exec_brhz,
    spu_exec_brnz,
    spu_exec_brsl,
    spu_exec_brz,
    spu_exec_cbd,
    spu_exec_cbx,
    spu_exec_cdd,
    spu_exec_cdx,
    spu_exec_ceq,
    spu_exec_ceqb,
    spu_exec_ceqbi,
    spu_exec_ceqh,
    spu_exec_ceqhi,
    spu_exec_ceqi,
    spu_exec_cflts,
    spu_exec_cfltu,
    spu_exec_cg,
    spu_exec_cgt,
    spu_exec_cgtb,
    spu_exec_cgtbi,
    spu_exec_cgth,
    spu_exec_cgthi,
    spu_exec_cgti,
    spu_exec_cgx,
    spu_exec_chd,
    spu_exec_chx,
    spu_exec_clgt,
    spu_exec_clgtb,
    spu_exec_clgtbi,
    spu_exec_clgth,
    spu_exec_clgthi,
    spu_exec_clgti,
    spu_exec_clz,
    spu_exec_cntb,
    spu_exec_csflt,
    spu_exec_cuflt,
    spu_exec_cwd,
    spu_exec_cwx,
    spu_exec_dfa,
    spu_exec_dfceq,
    spu_exec_dfcgt,
    spu_exec_dfcmeq,
    spu_exec_dfcmgt,
    spu_exec_dfm,
    spu_exec_dfma,
    spu_exec_dfms,
    spu_exec_dfnma,
    spu_exec_dfnms,
    spu_exec_dfs,
    spu_exec_dftsv,
    spu_exec_dsync,
    spu_exec_eqv,
    spu_exec_fa,
    spu_exec_fceq,
    spu_exec_fcgt,
    spu_exec_fcmeq,
    spu_exec_fcmgt,
    spu_exec_fesd,
    spu_exec_fi,
    spu_exec_fm,
    spu_exec_fma,
    spu_exec_fms,
    spu_exec_fnms,
    spu_exec_frds,
    spu_exec_frest,
    spu_exec_frsqest,
    spu_exec_fs,
    spu_exec_fscrrd,
    spu_exec_fscrwr,
    spu_exec_fsm,
    spu_exec_fsmb,
    spu_exec_fsmbi,
    spu_exec_fsmh,
    spu_exec_gb,
    spu_exec_gbb,
    spu_exec_gbh,
    spu_exec_hbr,
    spu_exec_hbra,
    spu_exec_hbrr,
    spu_exec_heq,
    spu_exec_heqi,
    spu_exec_hgt,
    spu_exec_hgti,
    spu_exec_hlgt,
    spu_exec_hlgti,
    spu_exec_il,
    spu_exec_ila,
    spu_exec_ilh,
    spu_exec_ilhu,
    spu_exec_iohl,
    spu_exec_iret,
    spu_exec_lnop,
    spu_exec_lqa,
    spu_exec_lqd,
    spu_exec_lqr,
    spu_exec_lqx,
    spu_exec_mfspr,
    spu_exec_mpy,
    spu_exec_mpya,
    spu_exec_mpyh,
    spu_exec_mpyhh,
    spu_exec_mpyhha,
    spu_exec_mpyhhau,
    spu_exec_mpyhhu,
    spu_exec_mpyi,
    spu_exec_mpys,
    spu_exec_mpyu,
    spu_exec_mpyui,
    spu_exec_mtspr,
    spu_exec_nand,
    spu_exec_nop,
    spu_exec_nor,
    spu_exec_or,
    spu_exec_orbi,
    spu_exec_orc,
    spu_exec_orhi,
    spu_exec_ori,
    spu_exec_orx,
    spu_exec_rchcnt,
    spu_exec_rdch,
    spu_exec_rot,
    spu_exec_roth,
    spu_exec_rothi,
    spu_exec_rothm,
    spu_exec_rothmi,
    spu_exec_roti,
    spu_exec_rotm,
    spu_exec_rotma,
    spu_exec_rotmah,
    spu_exec_rotmahi,
    spu_exec_rotmai,
    spu_exec_rotmi,
    spu_exec_rotqbi,
    spu_exec_rotqbii,
    spu_exec_rotqby,
    spu_exec_rotqbybi,
    spu_exec_rotqbyi,
    spu_exec_rotqmbi,
    spu_exec_rotqmbii,
    spu_exec_rotqmby,
    spu_exec_rotqmbybi,
    spu_exec_rotqmbyi,
    spu_exec_selb,
    spu_exec_sf,
    spu_exec_sfh,
    spu_exec_sfhi,
    spu_exec_sfi,
    spu_exec_sfx,
    spu_exec_shl,
    spu_exec_shlh,
    spu_exec_shlhi,
    spu_exec_shli,
    spu_exec_shlqbi,
    spu_exec_shlqbii,
    spu_exec_shlqby,
    spu_exec_shlqbybi,
    spu_exec_shlqbyi,
    spu_exec_shufb,
    spu_exec_stop,
    spu_exec_stopd,
    spu_exec_stqa,
    spu_exec_stqd,
    spu_exec_stqr,
    spu_exec_stqx,
    spu_exec_sumb,
    spu_exec_sync,
    spu_exec_wrch,
    spu_exec_xor,
    spu_exec_xorbi,
    spu_exec_xorhi,
    spu_exec_xori,
    spu_exec_xsbh,
    spu_exec_xshw,
    spu_exec_xswd,
#define SPU_INVALID_8 spu_exec_invalid, spu_exec_invalid, spu_exec_invalid, spu_exec_invalid, \
    spu_exec_invalid, spu_exec_invalid, spu_exec_invalid, spu_exec_invalid
    // 200 to 253
    SPU_INVALID_8, SPU_INVALID_8, SPU_INVALID_8, SPU_INVALID_8, SPU_INVALID_8, SPU_INVALID_8,
    spu_exec_invalid, spu_exec_invalid, spu_exec_invalid, spu_exec_invalid, spu_exec_invalid, spu_exec_invalid,
    spu_exec_pattern_call,
    spu_exec_reserved,
};
