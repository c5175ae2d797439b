// The RSX command walker, the method table and dispatcher, the control
// registers, the flip queue and the GCM backend's mapping, labels and reports,
// on guest memory with GCM initialised and a stand-in device.
#include <atomic>
#include <set>
#include <string>
#include <vector>
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "gcm/rsx_methods.h"
#include "ppu/ppu_fixture.h"

namespace {

// Calls the recording handlers saw, as text.
std::vector<std::string> g_calls;

// Joins the handler name and its values into one string, each value in lower-case hex after a
// space, so the words 0xAB and 3 read "ab" and "3" in the expected lists. The 16-byte buffer fits
// a space, eight digits and the terminator.
void record(const char* what, std::initializer_list<u32> values)
{
    std::string s = what;
    char text[16];
    for (u32 v : values) {
        snprintf(text, sizeof(text), " %x", v);
        s += text;
    }
    g_calls.push_back(s);
}

// Stand-in handlers, each recording the arguments it was given in host order.
u32 be(const u32* w, u32 k) { return __builtin_bswap32(w[k]); }
u32 h1(u32, const u32* w, u32) { record("h1", {be(w, 0)}); return 0; }
u32 h2(u32, const u32* w, u32) { record("h2", {be(w, 0), be(w, 1)}); return 0; }
u32 hi1(u32 i, const u32* w, u32) { record("hi1", {i, be(w, 0)}); return 0; }
u32 hi2(u32 i, const u32* w, u32) { record("hi2", {i, be(w, 0), be(w, 1)}); return 0; }
u32 h4(u32, const u32* w, u32) { record("h4", {be(w, 0), be(w, 1), be(w, 2), be(w, 3)}); return 0; }
// Records only words 0, 3, 4 and 7 of the eight, enough to show that the whole packet is reachable
// through w.
u32 hi8(u32 i, const u32* w, u32) { record("hi8", {i, be(w, 0), be(w, 3), be(w, 4), be(w, 7)}); return 0; }
// Count may be 0, and then w[0] is not an argument of this packet, so 0 is recorded in its place.
u32 hblock(u32, const u32* w, u32 count) { record("block", {count, count ? be(w, 0) : 0}); return 0; }
// A raw handler takes the whole packet by itself. It steps back from the first argument to the
// header, clears bit 30 (the non-increment flag) and shifts the count down. For the words 4, 5, 6
// the count is 3, header[3] is the last argument 6, and the record is "raw 3 4 6".
u32 hraw(u32, const u32* w, u32)
{
    const u32* header = w - 1;
    u32 count = (__builtin_bswap32(*header) & 0xBFFFFFFF) >> 18;
    record("raw", {count, be(w, 0), __builtin_bswap32(header[count])});
    // The return value is the number of words taken beyond the first. With count 3 it is 2, which
    // makes the walker step over the rest of the packet rather than dispatch each word again.
    return count - 1;
}

// Fixture that gives each test a freshly initialised GCM, an Rsx with a device set and an empty
// call list. Offsets passed to its helpers are IO offsets, counted from Io, not guest addresses.
class RsxTest : public PpuTest
{
protected:
    enum : u32
    {
        CONTEXT_PTR = DATA,
        IO_SIZE = 0x100000,
        CMD_SIZE = 0x10000,
    };

    void SetUp() override
    {
        PpuTest::SetUp();
        test_set_no_rsx(true);
        g_calls.clear();
        // Rounds the start up to a 1 MB boundary. The extra 0x100000 bytes in the allocation make
        // sure that IO_SIZE bytes remain after the rounding.
        Io = (mem_alloc(IO_SIZE + 0x100000) + 0xFFFFF) & ~0xFFFFFu;
        mem_set_attr(Io, IO_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
        ASSERT_EQ(gcm_Init(CONTEXT_PTR, CMD_SIZE, IO_SIZE, Io), 0u);
        R = rsx_Get();
        // Handlers are called only while a device is set, so a test that expects calls depends on
        // this line.
        R->SetDevice(FAKE_DEVICE);
    }

    void TearDown() override
    {
        // The Rsx goes before the GCM state it was obtained from, the reverse of the order in
        // SetUp.
        delete R;
        gcm_Shutdown();
        PpuTest::TearDown();
    }

    // Writes the words at IO offset at, returns the offset after them.
    u32 Words(u32 at, std::initializer_list<u32> words)
    {
        for (u32 w : words) {
            Put32(Io + at, w);
            at += 4;
        }
        return at;
    }

    // Runs the batch from get to put and waits until it is drained.
    void Run(u32 get, u32 put)
    {
        // Get has to be in place before put is written, because the write of put is what makes the
        // batch available to the walker. A test whose batch blocks on purpose must do these two
        // steps itself, since WaitEmpty would not return.
        R->SetGet(get);
        R->WriteControlRegister(RSX_CONTROL_PUT, put);
        R->WaitEmpty();
    }

    // Sets the handler of the record at this offset only. A packet whose count belongs to the
    // linked record needs the handler set on link as well.
    void Handle(u32 offset, RsxHandler h) { rsx_GetMethod(offset)->handler = h; }

    static IDirect3DDevice9* const FAKE_DEVICE;
    u32 Io = 0;
    Rsx* R = nullptr;
};

IDirect3DDevice9* const RsxTest::FAKE_DEVICE = (IDirect3DDevice9*)&g_calls;

// The argument count sits from bit 18 upward and the method offset below it, so inc(0x0100, 1) is
// 0x00040100. The arguments follow the header as separate words.
u32 inc(u32 method, u32 count) { return count << 18 | method; }
u32 non_inc(u32 method, u32 count) { return RSX_CMD_NON_INCREMENT | count << 18 | method; }
u32 jump(u32 to) { return RSX_CMD_JUMP | to; }
u32 call(u32 to) { return to | RSX_CMD_CALL; }

enum : u32 { M1 = 0x0100, M2 = 0x0384, MI1 = 0x0B00 };

TEST_F(RsxTest, MethodTableHasTheRecordsNamesAndLinks)
{
    // Counts offsets, while the sets count distinct names. A family such as the texture units
    // repeats one name at many offsets, which is why 351 named records give only 123 names.
    u32 named = 0;
    std::set<std::string> names, with_links;
    for (u32 offset = 0; offset < RSX_METHOD_MAX; offset++) {
        const RsxMethod* m = rsx_GetMethod(offset);
        if (std::string(m->name) == "Unknown") {
            EXPECT_EQ(m->handler, nullptr);
            EXPECT_EQ(m->args_num, 0);
            continue;
        }
        named++;
        names.insert(m->name);
        // Holds the record names plus the link names. The totals of 126 and 123 mean that links
        // bring in three names which no record carries itself.
        with_links.insert(m->name);
        if (m->link)
            with_links.insert(m->link->name);
    }
    EXPECT_EQ(named, 351u);
    EXPECT_EQ(names.size(), 123u);
    EXPECT_EQ(with_links.size(), 126u);

    struct Link { u32 offset; const char* name; i32 args; u8 indexed; u32 index; };
    // A link is a second record for the same offset with another argument count. For a family the
    // link keeps the unit: 0x1A00 + 15 * 0x20 is 0x1BE0, and its Texture8 link has index 15.
    for (const Link& l : {Link{0x1714, "InvalidateVertexFile1", 1, 0, 0},
                          Link{0x6300, "Surface2dSetColorFormatPitchOffset", 4, 0, 0},
                          Link{0x1A00, "Texture8", 8, 1, 0}, Link{0x1A00 + 3 * 0x20, "Texture8", 8, 1, 3},
                          Link{0x1A00 + 15 * 0x20, "Texture8", 8, 1, 15}}) {
        const RsxMethod* m = rsx_GetMethod(l.offset)->link;
        ASSERT_NE(m, nullptr) << l.offset;
        EXPECT_STREQ(m->name, l.name);
        EXPECT_EQ(m->args_num, l.args);
        EXPECT_EQ(m->indexed, l.indexed);
        EXPECT_EQ(m->index, l.index);
    }
    EXPECT_TRUE(rsx_GetMethod(0x1818)->raw);
    EXPECT_TRUE(rsx_GetMethod(0xA304)->raw);
    EXPECT_EQ(rsx_GetMethod(0x1C00 + 5 * 0x10)->index, 5u);
    EXPECT_STREQ(rsx_GetMethod(0x0918 + 3 * 0x20)->name, "SetVertexTextureImageRect");
    // Units are 0x20 apart from 0x0918, so the last one is at 0x0978 and 0x0998 must be outside
    // the family.
    EXPECT_EQ(rsx_GetMethod(0x0918 + 4 * 0x20)->args_num, 0) << "the vertex-texture family has four units";
}

TEST_F(RsxTest, PacketsReachTheirHandlersByRecordAndLink)
{
    Handle(M1, h1);
    Handle(MI1 + 4 * 3, hi1);
    // Offset 0x1A60 is unit 3 of the family at 0x1A00. Its record and its link get different
    // handlers, so the recorded name shows which of the two the argument count selected: two words
    // for the record, eight for the link.
    Handle(0x1A00 + 3 * 0x20, hi2);
    rsx_GetMethod(0x1A00 + 3 * 0x20)->link->handler = hi8;
    Handle(0x1714, h2);
    rsx_GetMethod(0x1714)->link->handler = h1;
    rsx_GetMethod(0x6300)->link->handler = h4;
    Handle(0x6300, h2);
    Handle(0x0B80, hblock);
    Handle(0x1818, hraw);

    struct Case { const char* what; std::initializer_list<u32> words; std::vector<std::string> calls; };
    // Expected calls are in hex, in dispatch order. Several cases end with an ordinary M1 packet,
    // which proves that the walker stepped over exactly the right number of words before it, even
    // where the first packet was ignored.
    const Case cases[] = {
        {"single", {inc(M1, 1), 7}, {"h1 7"}},
        {"indexed family unit 3", {inc(MI1 + 12, 1), 9}, {"hi1 3 9"}},
        {"texture offset and format", {inc(0x1A60, 2), 1, 2}, {"hi2 3 1 2"}},
        {"eight words take the Texture8 link", {inc(0x1A60, 8), 1, 2, 3, 4, 5, 6, 7, 8}, {"hi8 3 1 4 5 8"}},
        {"one word takes InvalidateVertexFile1", {inc(0x1714, 1), 5}, {"h1 5"}},
        {"four words take the 2D pitch-offset link", {inc(0x6300, 4), 1, 2, 3, 4}, {"h4 1 2 3 4"}},
        {"counted block of three", {inc(0x0B80, 3), 0xAB, 0, 0}, {"block 3 ab"}},
        {"counted block of none", {inc(0x0B80, 0)}, {"block 0 0"}},
        {"non-incrementing: one dispatch per word", {non_inc(M1, 3), 1, 2, 3}, {"h1 1", "h1 2", "h1 3"}},
        {"raw handler reads its packet once", {non_inc(0x1818, 3), 4, 5, 6, inc(M1, 1), 1}, {"raw 3 4 6", "h1 1"}},
        {"offset not a multiple of 4 is ignored", {inc(M1 + 1, 1), 7, inc(M1, 1), 8}, {"h1 8"}},
        {"no handler: ignored", {inc(0x0210, 6), 1, 2, 3, 4, 5, 6, inc(M1, 1), 2}, {"h1 2"}},
    };
    // Cases are laid end to end in the IO area. Each starts where the one before stopped, so get
    // equals the old put when the next batch is set up.
    u32 at = 0x8000;
    for (const Case& c : cases) {
        g_calls.clear();
        u32 end = Words(at, c.words);
        Run(at, end);
        EXPECT_EQ(g_calls, c.calls) << c.what;
        // Get must land exactly on put, also when a packet had no handler or a bad offset.
        // Otherwise part of the batch was skipped or read twice.
        EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_GET), end) << c.what;
        at = end;
    }
}

TEST_F(RsxTest, WalkerFollowsEveryWordKind)
{
    Handle(M1, h1);
    // Blocks pairs an IO offset with the words to store there, so a case can spread its commands
    // over separate places and join them with jumps and calls.
    struct Case
    {
        const char* what;
        u32 get, put;
        std::vector<std::pair<u32, std::vector<u32>>> blocks;
        std::vector<std::string> calls;
    };
    // In the jump case the jump word is at 0x1008 and its target is 0x1018, so the packet at
    // 0x100C that would record 2 is never read. A put below get marks a wrap: the walk goes on
    // from 0x9000 until a jump leads back, then up to put. In the call case the return resumes at
    // 0x100C, the word after the call.
    const Case cases[] = {
        {"no-ops", 0x1000, 0x100C, {{0x1000, {0, inc(M1, 1), 1}}}, {"h1 1"}},
        {"jump forward skips", 0x1000, 0x1020,
         {{0x1000, {inc(M1, 1), 1, jump(0x1018), inc(M1, 1), 2}}, {0x1018, {inc(M1, 1), 3}}}, {"h1 1", "h1 3"}},
        {"wrap: to the jump, then from its target up to put", 0x9000, 0x1008,
         {{0x9000, {inc(M1, 1), 1, jump(0x1000)}}, {0x1000, {inc(M1, 1), 2}}}, {"h1 1", "h1 2"}},
        {"wrap with a forward jump first", 0x9000, 0x1008,
         {{0x9000, {jump(0x9100)}}, {0x9100, {inc(M1, 1), 1, jump(0x1000)}}, {0x1000, {inc(M1, 1), 2}}},
         {"h1 1", "h1 2"}},
        {"call and return", 0x1000, 0x1014,
         {{0x1000, {inc(M1, 1), 1, call(0x5000), inc(M1, 1), 3}},
          {0x5000, {inc(M1, 1), 2, jump(0x5100)}}, {0x5100, {0, RSX_CMD_RETURN}}},
         {"h1 1", "h1 2", "h1 3"}},
        {"put equal to get runs nothing", 0x1000, 0x1000, {{0x1000, {inc(M1, 1), 1}}}, {}},
    };
    for (const Case& c : cases) {
        g_calls.clear();
        // All blocks are written before the run. Words of earlier cases remain in memory, but each
        // word a case walks is written anew by its own blocks.
        for (const auto& b : c.blocks)
            for (u32 k = 0; k < b.second.size(); k++)
                Put32(Io + b.first + 4 * k, b.second[k]);
        Run(c.get, c.put);
        EXPECT_EQ(g_calls, c.calls) << c.what;
        EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_GET), c.put) << c.what;
    }
}

TEST_F(RsxTest, WalkerRefusesWhatWouldLeaveTheBuffer)
{
    struct Case { const char* what; u32 get, put; std::vector<u32> words; const char* message; };
    // The messages are patterns, hence the escaped brackets. Most bracketed positions count from
    // the start of the batch, so a return at 0x1004 shows as 00000004, while a jump to itself
    // shows its IO offset 00001004. Inside a called block the block's offset and the position in
    // it are both given.
    const Case cases[] = {
        {"return at the top", 0x1000, 0x1008, {0, RSX_CMD_RETURN}, "\\[00000004\\] return\n"},
        {"jump behind the base", 0x1000, 0x1008, {jump(0x800), 0}, "\\[00000000\\] jump 00000800\n"},
        {"jump beyond put", 0x1000, 0x1008, {jump(0x2000), 0}, "\\[00000000\\] jump 00002000\n"},
        {"jump to itself", 0x1000, 0x1008, {0, jump(0x1004)}, "\\[00001004\\] jump to itself\n"},
        {"jump back inside the batch", 0x1000, 0x100C, {0, 0, jump(0x1000)}, "\\[00000008\\] jump 00001000\n"},
        {"misaligned jump target", 0x1000, 0x1010, {jump(0x1009), 0, 0, 0}, "offset 00001009 is not 4-aligned"},
        {"count past put", 0x1000, 0x1008, {inc(M1, 4), 0}, "method 0100: 4 words, only 1 in the buffer"},
        {"non-incrementing count past put", 0x1000, 0x1008, {non_inc(M1, 2), 0}, "2 words, only 1 in the buffer"},
        {"misaligned put", 0x1000, 0x1006, {0, 0}, "put 00001006 is not 4-aligned"},
        {"put outside the mapping", 0x1000, 0x200000, {0}, "run past their IO mapping"},
        {"get outside the mapping", 0x300000, 0x300008, {}, "offset 00300000 is not mapped"},
        {"wrap without a jump back", IO_SIZE - 8, 0x1000, {0, 0}, "runs past its IO mapping"},
        {"call inside a call", 0x1000, 0x1008, {call(0x5000), 0}, "\\[00005000 \\+ 00000000\\] call 00006000\n"},
        {"unmapped call", 0x1000, 0x1008, {call(0x400000), 0}, "offset 00400000 is not mapped"},
    };
    // Body of the block that the nested-call case calls. It holds another call, which the walker
    // must refuse because one level is the limit.
    Put32(Io + 0x5000, call(0x6000));
    for (const Case& c : cases) {
        for (u32 k = 0; k < c.words.size(); k++)
            Put32(Io + c.get + 4 * k, c.words[k]);
        EXPECT_FATAL(Run(c.get, c.put), c.message) << c.what;
    }
}

TEST_F(RsxTest, CountsThatMatchNeitherRecordNorLinkAreFatal)
{
    // The record takes two words and its link eight, so a count of five fits neither and there is
    // no handler to choose.
    Handle(0x1A60, hi2);
    Words(0x1000, {inc(0x1A60, 5), 1, 2, 3, 4, 5});
    EXPECT_FATAL(Run(0x1000, 0x1018), "00001a60: m->args_num != count\n");
    Words(0x1000, {inc(0x1818, 1), 0x12345678});
    Handle(0x1818, hraw);
    // The raw handler reads its count from a header with count 1 here, so a
    // handler that claims more than the buffer holds is caught.
    Words(0x1000, {non_inc(0x1818, 1), 0x5});
    // Returning 3 claims three words beyond the first, four in total, while only one lies between
    // the header and put. The walker has to check the claim before it moves on by that amount.
    rsx_GetMethod(0x1818)->handler = +[](u32, const u32*, u32) -> u32 { return 3; };
    EXPECT_FATAL(Run(0x1000, 0x1008), "00001818: handler consumed 4 words, only 1 in the buffer");
}

TEST_F(RsxTest, WithoutADeviceTheWalkRunsButNothingIsCalled)
{
    Handle(M1, h1);
    R->SetDevice(nullptr);
    // The five-word packet at 0x1A60 is fatal when a device is set. Here it passes, because
    // without a device the walker only steps over the packets and does not match their counts.
    u32 end = Words(0x1000, {inc(M1, 1), 1, inc(0x1A60, 5), 1, 2, 3, 4, 5});
    Run(0x1000, end);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_GET), end);
}

TEST_F(RsxTest, ControlRegistersAndTheirGuestRoutes)
{
    // Both start at 0x1000, the offset of the first command word 4096 bytes into the IO area.
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_GET), 0x1000u) << "get = put = begin's offset";
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_PUT), 0x1000u);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0xFFFFFFFFu);
    // The three registers are at offsets 0, 4 and 8. Writes past them are dropped and reads there
    // give 0, and neither may disturb the reference register.
    R->WriteControlRegister(0x0C, 5);
    R->WriteControlRegister(0x40, 5);
    EXPECT_EQ(R->ReadControlRegister(0x0C), 0u) << "past the three registers: nothing there";
    EXPECT_EQ(R->ReadControlRegister(0xFC), 0u);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0xFFFFFFFFu);

    // stw, stwbrx, lwz and the vector word element forms at 0x6xxxxxxx.
    enum : u32 { STW = 36u << 26, LWZ = 32u << 26 };
    // Builds an instruction with primary opcode 31: the register fields s, a and b start at bits
    // 21, 16 and 11, and the extended opcode starts at bit 1.
    auto x_form = [](u32 xo, u32 s, u32 a, u32 b) { return 31u << 26 | s << 21 | a << 16 | b << 11 | xo << 1; };
    Main->gpr[4] = 0x60000000;
    Main->gpr[5] = 8;
    Main->gpr[3] = 0x00001234;
    ExecWord(Main, STW | 3 << 21 | 4 << 16 | 8);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x1234u);
    // Stores to 0x60000000 + 8 with the bytes reversed, so 0x00001234 arrives as 0x34120000. This
    // shows that the register route keeps the byte order the instruction asks for.
    ExecWord(Main, x_form(662, 3, 4, 5)); // stwbrx
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x34120000u);
    ExecWord(Main, LWZ | 6 << 21 | 4 << 16 | 4);
    EXPECT_EQ(Main->gpr[6], 0x1000u);
    // Address 0x60000048 is 8 bytes into its 16-byte block, which selects word element 2. Element
    // 0 is the top word of the 128-bit value, so element 2 is found by shifting right by 32.
    Main->gpr[5] = 0x48;
    ExecWord(Main, x_form(71, 2, 4, 5)); // lvewx v2 at 0x60000048: element 2, nothing there
    EXPECT_EQ((u32)(Main->vr[2] >> 32), 0u);
    Main->gpr[5] = 8;
    Main->vr[3] = (u128)0xCAFE << 32; // element 2 of the big-endian vector
    ExecWord(Main, x_form(199, 3, 4, 5)); // stvewx
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0xCAFEu);
    ExecWord(Main, x_form(71, 2, 4, 5));
    EXPECT_EQ((u32)(Main->vr[2] >> 32), 0xCAFEu);
}

TEST_F(RsxTest, FlipQueue)
{
    for (u32 id = 0; id < 8; id++)
        EXPECT_TRUE(R->PrepareFlip(id));
    EXPECT_FALSE(R->PrepareFlip(8)) << "eight entries at most";
    EXPECT_FALSE(R->ProcessFlipBuffer(9));
    // A flip needs two steps before it can be taken: PrepareFlip queues the id and
    // ProcessFlipBuffer marks it. Entry 3 is queued but not yet marked here.
    EXPECT_FALSE(R->FlipImmediate(3)) << "its flip command has not run";
    EXPECT_TRUE(R->ProcessFlipBuffer(3));
    EXPECT_FALSE(R->ProcessFlipBuffer(3)) << "already marked";
    EXPECT_TRUE(R->FlipImmediate(3));
    EXPECT_EQ(R->GetDisplayBufferId(), 3u);
    EXPECT_EQ(gcm_ReadLabel(GCM_FLIP_LABEL_OFFSET), 1u);
    EXPECT_TRUE(R->WaitFlip(1));
    EXPECT_FALSE(R->FlipImmediate(2)) << "removed with the hit";
    // Taking entry 3 also dropped 0, 1 and 2, which were queued before it. Entries 4 to 7 remain,
    // so ids 8 to 11 fill the queue again and 12 is refused.
    for (u32 id = 8; id < 12; id++)
        EXPECT_TRUE(R->PrepareFlip(id)) << "four entries left, four free";
    EXPECT_FALSE(R->PrepareFlip(12));
}

TEST_F(RsxTest, IoMapAndOffsets)
{
    // Initialisation has already mapped IO_SIZE bytes at offset 0, so the first mapping with a
    // chosen offset lands at IO_SIZE and the second follows 0x10000 bytes later.
    u32 first = 0, second = 0;
    EXPECT_EQ(gcm_MapMainMemory(0x00200000, 0x10000, &first), 0u);
    EXPECT_EQ(gcm_MapMainMemory(0x00300000, 0x20000, &second), 0u);
    EXPECT_EQ(first, IO_SIZE);
    EXPECT_EQ(second, IO_SIZE + 0x10000);
    EXPECT_EQ(gcm_MapEaIoAddress(0x00400000, 0x08000000, 0x1000), 0u);

    struct Case { u32 address, offset; };
    for (const Case& c : {Case{0x40001000, 0x1000}, Case{Io + 8, 8}, Case{0x00200010, IO_SIZE + 0x10},
                          Case{0x00300004, IO_SIZE + 0x10004}, Case{0x00400FFC, 0x08000FFC}}) {
        EXPECT_EQ(gcm_AddressToOffset(c.address), c.offset) << std::hex << c.address;
        // Only main memory addresses are turned back with location 1. An address in local memory
        // becomes an offset by subtracting the base and belongs to location 0.
        if (c.address < GCM_LOCAL_ADDRESS) {
            EXPECT_EQ(gcm_OffsetToAddress(c.offset, 1), c.address) << std::hex << c.address;
        }
    }
    EXPECT_EQ(gcm_OffsetToAddress(0x0FFFFFFF, 0), 0x4FFFFFFFu);

    struct Range { u32 offset, location, size; bool mapped; };
    // The whole range must fit, not just its start: 0x0FFFFFF0 plus 16 ends exactly at the end of
    // local memory, and one byte more fails. Location 2 gives null here, whereas
    // gcm_OffsetToAddress treats it as fatal.
    for (const Range& r : {Range{0x0FFFFFF0, 0, 16, true}, Range{0x0FFFFFF0, 0, 17, false},
                           Range{0x08000000, 1, 0x1000, true}, Range{0x08000004, 1, 0x1000, false},
                           Range{0x07FFFFFC, 1, 4, false}, Range{0, 2, 4, false}})
        EXPECT_EQ(gcm_OffsetToHost(r.offset, r.location, r.size) != nullptr, r.mapped)
            << std::hex << r.offset << " " << r.location << " " << r.size;

    u32 offset = 0xDEAD;
    EXPECT_EQ(gcm_MapMainMemory(0x0FFFF000, 0x2000, &offset), GCM_ERROR_FAILURE) << "past main memory";
    // A failed mapping leaves the caller's output as it was.
    EXPECT_EQ(offset, 0xDEADu);
    EXPECT_EQ(gcm_MapEaIoAddress(0x40000000, 0, 0x1000), GCM_ERROR_FAILURE) << "local memory is no main memory";
    // The end of this range, 0xFFFFF000 + 0x2000, wraps to 0x1000 in 32 bits, so a plain
    // comparison of the sum would let it through.
    EXPECT_EQ(gcm_MapEaIoAddress(0x1000, 0xFFFFF000, 0x2000), GCM_ERROR_FAILURE) << "past the IO space";
    // Starts at 4 because four mappings exist by now: the one from initialisation and the three
    // made above. The refused ones took no slot, or the table would fill before the loop ends.
    for (u32 i = 4; i < GCM_IO_MAP_MAX; i++)
        ASSERT_EQ(gcm_MapEaIoAddress(0x00500000 + i * 16, 0x09000000 + i * 16, 16), 0u) << i;
    EXPECT_EQ(gcm_MapEaIoAddress(0x00600000, 0x0A000000, 16), GCM_ERROR_FAILURE) << "the 257th mapping";

    EXPECT_FATAL(gcm_AddressToOffset(0x00700000), "address mapping failed\n");
    EXPECT_FATAL(gcm_OffsetToAddress(0x0B000000, 1), "offset mapping failed\n");
    EXPECT_FATAL(gcm_OffsetToAddress(0, 2), "bad location 2\n");
}

TEST_F(RsxTest, InitialisationRecordsAndTiles)
{
    u32 context = Get32(CONTEXT_PTR);
    // The context holds begin, end, current and callback. Current equals begin while nothing has
    // been written, and the callback word points to a descriptor whose first word is the code
    // address, hence the double read.
    EXPECT_EQ(Get32(context), Io + 4096);
    EXPECT_EQ(Get32(context + 4), Io + CMD_SIZE - 4);
    EXPECT_EQ(Get32(context + 8), Io + 4096);
    EXPECT_EQ(Get32(Get32(context + 12)), GCM_CALLBACK_ADDRESS);
    EXPECT_EQ(gcm_GetControlRegisterAddress(), GCM_CONTROL_ADDRESS);
    EXPECT_EQ(gcm_GetLabelAddress(64), gcm_GetLabelAddress(0) + 1024);
    EXPECT_FATAL(gcm_GetLabelAddress(63), "index < 64 \\|\\| index > 255: 63\n");

    EXPECT_EQ(gcm_SetTileInfo(2, 1, 0x00100000, 0x00010000, 0x400, 0, 0, 0), 0u);
    // Tile records are 16 bytes each. The last byte of the area, 0x0010FFFF, is cut down to its 64
    // KB block, so the second word holds 0x00100000 with the same top bit as the first.
    u32 tile = gcm_GetTileInfoAddress() + 2 * 16;
    EXPECT_EQ(Get32(tile), 0x80100002u);
    EXPECT_EQ(Get32(tile + 4), 0x80100000u);
    EXPECT_EQ(Get32(tile + 8), 0x00000400u);
    EXPECT_EQ(Get32(tile + 12), 0x40000000u);
    EXPECT_EQ(gcm_SetTileInfo(15, 1, 0, 0x10000, 0x400, 0, 0, 0), GCM_ERROR_FAILURE);
    EXPECT_EQ(gcm_BindZcull(8, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0), GCM_ERROR_FAILURE);
    EXPECT_EQ(gcm_BindZcull(7, 0x1000, 128, 100, 0x2345, 2, 1, 1, 1, 3, 4, 5), 0u);
    // Zcull records are 24 bytes each. Width 128 is stored as 2 units of 64 from bit 22, height
    // 100 is cut down to 64, and the start 0x2345 is cut down to 0x2000.
    u32 z = gcm_GetZcullInfoAddress() + 7 * 24;
    EXPECT_EQ(Get32(z), 0x121u);
    EXPECT_EQ(Get32(z + 4), (64u | 2u << 22));
    EXPECT_EQ(Get32(z + 8), 0x2000u);
    EXPECT_EQ(Get32(z + 16), (4u | 2u | 0x3000u | 4u << 16 | 5u << 24));

    EXPECT_EQ(gcm_SetDisplayBuffer(8, 0, 0x1000, 256, 4), GCM_ERROR_FAILURE);
    // Two lines of 0x1000 bytes need 0x2000, but only 0x1000 are left before the end of local
    // memory.
    EXPECT_EQ(gcm_SetDisplayBuffer(0, GCM_LOCAL_SIZE - 0x1000, 0x1000, 256, 2), GCM_ERROR_FAILURE);
    EXPECT_EQ(gcm_SetDisplayBuffer(1, 0x100000, 0x1000, 1024, 4), 0u);
    EXPECT_EQ(Get32(gcm_GetDisplayInfoAddress() + 16), 0x100000u);
    EXPECT_EQ(gcm_GetDisplayBuffer(1)->pitch, 0x1000u);
}

TEST_F(RsxTest, SemaphoresReferenceAndReports)
{
    // The methods take an offset into the label area rather than an address. For label 64 this is
    // 1024.
    u32 label = gcm_GetLabelAddress(64) - gcm_GetLabelAddress(0);
    u32 report = gcm_GetReportAddress(3 * 16, 0);
    Put64(report, 0);
    // A value other than zero is planted so that the zero read later proves the report wrote this
    // word.
    Put32(report + 8, 0x55);
    // Methods 0x1D6C and 0x0064 set the same label offset, which the next release uses. The
    // release at 0x1D70 swaps the first and third bytes of the value, so 0x12345678 is stored as
    // 0x12785634, while those at 0x006C and 0x1D74 store it unchanged.
    u32 end = Words(0x1000, {inc(0x1D6C, 1), label, inc(0x006C, 1), 0x12345678,                       //
                             inc(0x0064, 1), label + 4, inc(0x1D70, 1), 0x12345678,                  //
                             inc(0x0064, 1), label + 8, inc(0x1D74, 1), 0xA1B2C3D4,                  //
                             inc(0x0050, 1), 0x77, inc(0x01A8, 1), 0x66626660, inc(0x1800, 1), 3 * 16,
                             // An acquire of a value the label holds returns at once.
                             inc(0x0064, 1), label, inc(0x0068, 1), 0x12345678});
    // The two readings enclose the whole batch, as Run returns only once it is drained. The time
    // stamp in the report, high word first, must lie between them.
    u64 before = rsx_ReportTime();
    Run(0x1000, end);
    u64 after = rsx_ReportTime();
    EXPECT_EQ(Get32(gcm_GetLabelAddress(64)), 0x12345678u);
    EXPECT_EQ(Get32(gcm_GetLabelAddress(64) + 4), 0x12785634u);
    EXPECT_EQ(Get32(gcm_GetLabelAddress(64) + 8), 0xA1B2C3D4u);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x77u);
    u64 stamp = (u64)Get32(report) << 32 | Get32(report + 4);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(Get32(report + 8), 0u);
    EXPECT_EQ(Get32(report + 12), 0u);

    struct Bad { std::initializer_list<u32> words; const char* message; };
    // Offset 4096 is past the label area and 6 is not a multiple of 4. A report at 32768 - 8
    // starts inside its area, but its 16 bytes would run over the end. The trailing zero words are
    // no-ops.
    for (const Bad& b : {Bad{{inc(0x0064, 1), 4096, inc(0x006C, 1), 1}, "label offset 00001000 is not"},
                         Bad{{inc(0x0064, 1), 6, inc(0x006C, 1), 1}, "label offset 00000006 is not"},
                         Bad{{inc(0x01A8, 1), 0x1234, 0, 0}, "unknown report handle\n"},
                         Bad{{inc(0x01A8, 1), 0x66626660, inc(0x1800, 1), 32768 - 8},
                             "report offset 00007ff8 is outside the report area"},
                         Bad{{inc(0x01A8, 1), 0xBAD68000, inc(0x1800, 1), 0}, "report offset 00000000 in main memory"},
                         Bad{{inc(0xEB00, 1), 1, 0, 0}, "no user handler\n"}}) {
        u32 e = Words(0x2000, b.words);
        EXPECT_FATAL(Run(0x2000, e), b.message);
    }
}

TEST_F(RsxTest, FlipMethodClosesTheFrameAndWaitsForTheNext)
{
    u32 end = Words(0x1000, {inc(RSX_METHOD_FLIP, 1), 3, inc(0x0050, 1), 0x99});
    // Run is not used because the flip holds the walker until the next frame, and waiting for an
    // empty buffer here would never end.
    R->SetGet(0x1000);
    R->WriteControlRegister(RSX_CONTROL_PUT, end);
    ASSERT_TRUE(R->WaitFlip(10000));
    EXPECT_EQ(R->GetDisplayBufferId(), 3u);
    EXPECT_EQ(gcm_ReadLabel(GCM_FLIP_LABEL_OFFSET), 1u);
    // Gives the walker time to run on by mistake. The reference register still at its start value
    // shows that the packet after the flip has not been executed.
    thread_sleep(50);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0xFFFFFFFFu) << "nothing runs until the next frame";
    // Setting the device opens the next frame: it clears the flip label and lets the walker go on
    // to the reference packet.
    R->SetDevice(FAKE_DEVICE);
    EXPECT_EQ(gcm_ReadLabel(GCM_FLIP_LABEL_OFFSET), 0u);
    R->WaitEmpty();
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x99u);

    // A queued flip only marks its entry.
    ASSERT_TRUE(R->PrepareFlip(5));
    // The top bit of the argument selects the queued kind of flip and the rest is the id, here 5.
    // It does not close the frame, so Run can wait for the end of this batch.
    end = Words(0x2000, {inc(RSX_METHOD_FLIP, 1), 0x80000005});
    Run(0x2000, end);
    EXPECT_FALSE(R->WaitFlip(20));
    EXPECT_TRUE(R->FlipImmediate(5));
    // Id 6 was never prepared, so there is no entry to mark and the method fails.
    end = Words(0x3000, {inc(RSX_METHOD_FLIP, 1), 0x80000006});
    EXPECT_FATAL(Run(0x3000, end), "!g_rsx->ProcessFlipBuffer\\(6\\)\n");
}

// Label 1 marks a flip the host has not taken: an acquire of 0 there waits
// until the host's next frame clears it.
TEST_F(RsxTest, AnAcquireOfThePendingFlipLabelWaitsForTheNextFrame)
{
    ASSERT_TRUE(R->PrepareFlip(2));
    ASSERT_TRUE(R->ProcessFlipBuffer(2));
    ASSERT_TRUE(R->FlipImmediate(2));
    ASSERT_EQ(gcm_ReadLabel(GCM_FLIP_LABEL_OFFSET), 1u);
    // The reference packet behind the acquire acts as a probe: 0x42 can appear only after the
    // label has been read as 0.
    u32 end = Words(0x1000, {inc(0x0064, 1), GCM_FLIP_LABEL_OFFSET, inc(0x0068, 1), 0, inc(0x0050, 1), 0x42});
    R->SetGet(0x1000);
    R->WriteControlRegister(RSX_CONTROL_PUT, end);
    thread_sleep(50);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0xFFFFFFFFu) << "still waiting";
    ASSERT_TRUE(R->WaitFlip(1000));
    R->SetDevice(FAKE_DEVICE);
    R->WaitEmpty();
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x42u);
}

// Called when the guest thread stops. The flag is atomic because the test polls it while that
// thread is running.
void note_stop(PpuContext*, void* ended)
{
    *(std::atomic<bool>*)ended = true;
}

// A guest thread whose store of a new put offset waits for the RSX to drain the
// batch before (held up by an acquire), halted as the debugger's Stop halts
// it: the store keeps waiting instead of giving up and storing at once, and
// after Run the thread goes on past it.
TEST_F(RsxTest, AHaltLeavesAPutStoreWaitingForTheBatchBefore)
{
    using namespace ppu_asm;
    enum : u32 { STW = 36u << 26 };
    const u32 label = gcm_GetLabelAddress(64);
    // With 0 in the label, the acquire of 7 in the first batch cannot finish, which keeps that
    // batch from draining until the test writes the 7.
    Put32(label, 0);
    u32 first = Words(0x1000, {inc(0x0064, 1), label - gcm_GetLabelAddress(0), inc(0x0068, 1), 7});
    u32 second = Words(first, {inc(0x0050, 1), 0x42});
    R->SetGet(0x1000);
    // The first store puts the first batch in motion and the second one must wait for it. The
    // final branch to itself keeps the thread in place at CODE + 8, where the breakpoint is set.
    Code(CODE, {STW | 5 << 21 | 4 << 16, STW | 6 << 21 | 4 << 16, b(0)});
    Main->cia = CODE;
    Main->gpr[4] = 0x60000000;
    Main->gpr[5] = first;
    Main->gpr[6] = second;
    std::atomic<bool> ended{false};
    Main->on_stop = note_stop;
    Main->on_stop_arg = &ended;
    ppu_breakpoint_toggle(CODE + 8);
    ASSERT_TRUE(ppu_thread_start(Main));
    // Polls for up to about two seconds. Halting before the thread is known to wait would test a
    // halt between instructions instead of one inside the store.
    for (int i = 0; i < 2000 && !Main->waiting; i++)
        thread_sleep(1);
    ASSERT_NE(Main->waiting.load(), 0u) << "the second store waits";
    ppu_thread_halt(Main);
    thread_sleep(50);
    EXPECT_NE(Main->thread, nullptr) << "held in the store";
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_PUT), first) << "the store still waits";
    EXPECT_FALSE(ended);
    // Releases the acquire. The first batch drains, the held store then writes the second put
    // offset, and the reference packet there sets 0x42.
    Put32(label, 7);
    for (int i = 0; i < 2000 && R->ReadControlRegister(RSX_CONTROL_REF) != 0x42; i++)
        thread_sleep(1);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_PUT), second) << "the store is done once the batch is";
    EXPECT_FALSE(ended) << "the run goes on after the halt";
    // The halt took effect after the store, before the breakpoint was reported. A second start
    // carries the thread on to it, and only then is the flag set.
    ASSERT_TRUE(ppu_thread_start(Main));
    for (int i = 0; i < 2000 && !ended; i++)
        thread_sleep(1);
    // The thread is halted before the callback is removed, because the callback writes to a flag
    // that lives in this function.
    ppu_thread_halt(Main);
    ppu_breakpoint_toggle(CODE + 8);
    Main->on_stop = nullptr;
    EXPECT_TRUE(ended);
    EXPECT_EQ(Main->cia, CODE + 8u);
    EXPECT_EQ(R->ReadControlRegister(RSX_CONTROL_REF), 0x42u);
}

} // namespace
