// The keyboard pad as the guest's pad data record shows it.
#include <cstring>
#include "prx/pad.h"
#include "test_util.h"

// Drives the keyboard pad with key events and checks the record a guest would read back. The tests
// call pad_key_down and pad_key_up, and pad_sample turns what pad_get_data writes into a length
// and eight words. Reading also consumes the change: Length is 8 on the first read after an event
// that alters the pad and 0 while nothing new has happened. Pad state outlives each call, so both
// tests begin with pad_reset.
struct PadSample
{
    u32 Length;
    u16 Words[8]; // words 0 to 7 as the guest reads them
};

static PadSample pad_sample()
{
    u8 data[PAD_DATA_SIZE];
    // The 0xEE fill exposes bytes that pad_get_data leaves unwritten, above all in the tail that
    // must read as zero.
    memset(data, 0xEE, sizeof(data));
    pad_get_data(data);
    PadSample s;
    s.Length = (u32)data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3];
    for (u32 w = 0; w < 8; w++)
        s.Words[w] = (u16)(data[4 + 2 * w] << 8 | data[5 + 2 * w]);
    for (u32 i = 20; i < PAD_DATA_SIZE; i++)
        EXPECT_EQ(data[i], 0) << i;
    return s;
}

TEST(Pad, EveryKeyDrivesItsWord)
{
    struct Case { u32 key; u32 word; u16 value; } cases[] = {
        {'F', 6, 0x40}, {'H', 6, 0xBF}, {'T', 7, 0x40}, {'G', 7, 0xBF},
        {'J', 4, 0x40}, {'L', 4, 0xBF}, {'I', 5, 0x40}, {'K', 5, 0xBF},
        {0x25, 2, 0x80}, {0x28, 2, 0x40}, {0x27, 2, 0x20}, {0x26, 2, 0x10},
        {0x23, 2, 0x08}, {'3', 2, 0x04}, {'8', 2, 0x02}, {0x2E, 2, 0x01},
        {'A', 3, 0x80}, {'S', 3, 0x40}, {'D', 3, 0x20}, {'W', 3, 0x10},
        {'0', 3, 0x08}, {'1', 3, 0x04}, {'9', 3, 0x02}, {'2', 3, 0x01},
    };
    pad_reset();
    PadSample rest = pad_sample();
    EXPECT_EQ(rest.Length, 0u);
    EXPECT_EQ(rest.Words[1], 0x0070);
    const u16 at_rest[8] = {0, 0x70, 0, 0, 128, 128, 128, 128};
    EXPECT_EQ(memcmp(rest.Words, at_rest, sizeof(at_rest)), 0);
    for (const Case& c : cases) {
        pad_key_down(c.key, false);
        PadSample down = pad_sample();
        EXPECT_EQ(down.Length, 8u) << c.key;
        EXPECT_EQ(down.Words[1], 0x0074) << c.key;
        for (u32 w = 2; w < 8; w++) {
            u16 want = w == c.word ? c.value : at_rest[w];
            EXPECT_EQ(down.Words[w], want) << c.key << " word " << w;
        }
        // Auto-repeat and reading again change nothing.
        pad_key_down(c.key, true);
        pad_key_down(c.key, false);
        PadSample held = pad_sample();
        EXPECT_EQ(held.Length, 0u) << c.key;
        EXPECT_EQ(held.Words[c.word], c.value) << c.key;
        pad_key_up(c.key);
        PadSample up = pad_sample();
        EXPECT_EQ(up.Length, 8u) << c.key;
        // Twelve bytes cover words 2 to 7. Word 1 is left out because at_rest holds its value for
        // a read without changes, and this read reports one.
        EXPECT_EQ(memcmp(up.Words + 2, at_rest + 2, 12), 0) << c.key;
    }
    for (u32 key : {0u, (u32)'Q', 0x1Bu, 0x24u, 0xFFFFFFFFu}) {
        pad_key_down(key, false);
        pad_key_up(key);
        EXPECT_EQ(pad_sample().Length, 0u) << key;
    }
}

TEST(Pad, ButtonsCombineAndAxesKeepTheLatestKey)
{
    pad_reset();
    pad_key_down('A', false);
    pad_key_down('2', false);
    pad_key_down(0x25, false);
    PadSample s = pad_sample();
    EXPECT_EQ(s.Words[3], 0x81);
    EXPECT_EQ(s.Words[2], 0x80);

    pad_key_down('F', false);
    pad_key_down('H', false);
    EXPECT_EQ(pad_sample().Words[6], 0xBF);
    // H was pressed last and owns the axis, so letting go of F neither moves it nor counts as a
    // change.
    pad_key_up('F');
    s = pad_sample();
    EXPECT_EQ(s.Length, 0u);
    EXPECT_EQ(s.Words[6], 0xBF);
    pad_key_up('H');
    EXPECT_EQ(pad_sample().Words[6], 128);

    pad_key_up('A');
    // A second release must leave the word alone: only 0x01 from the 2 key remains, where flipping
    // the bit would bring back 0x81.
    pad_key_up('A');
    s = pad_sample();
    EXPECT_EQ(s.Words[3], 0x01);
    pad_reset();
    s = pad_sample();
    EXPECT_EQ(s.Words[2], 0);
    EXPECT_EQ(s.Words[3], 0);
}
