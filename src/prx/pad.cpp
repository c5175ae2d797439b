#include "pad.h"
#include <cstring>

// The axes (F H T G J L I K), then the buttons: arrows, End, 3, 8, Delete in word
// 2; A S D W 0 1 9 2 in word 3.
const PadKeyBinding g_pad_keymap[PAD_KEYMAP_SIZE] = {
    {0x46, 6, 0x40}, {0x48, 6, 0xBF}, {0x54, 7, 0x40}, {0x47, 7, 0xBF},
    {0x4A, 4, 0x40}, {0x4C, 4, 0xBF}, {0x49, 5, 0x40}, {0x4B, 5, 0xBF},
    {0x25, 2, 0x80}, {0x28, 2, 0x40}, {0x27, 2, 0x20}, {0x26, 2, 0x10},
    {0x23, 2, 0x08}, {0x33, 2, 0x04}, {0x38, 2, 0x02}, {0x2E, 2, 0x01},
    {0x41, 3, 0x80}, {0x53, 3, 0x40}, {0x44, 3, 0x20}, {0x57, 3, 0x10},
    {0x30, 3, 0x08}, {0x31, 3, 0x04}, {0x39, 3, 0x02}, {0x32, 3, 0x01},
};

// Written by the window's thread and read by a PPU thread without a lock: a read
// may see a key event half applied, which a pad sample tolerates.
static u16 g_pad_buttons[PAD_WORDS];
static u8 g_pad_changed;

void pad_reset()
{
    memset(g_pad_buttons, 0, sizeof(g_pad_buttons));
    for (u32 w = 4; w < 8; w++)
        g_pad_buttons[w] = PAD_AXIS_REST;
}

static const PadKeyBinding* pad_find(u32 key, u32 first, u32 end)
{
    for (u32 i = first; i < end; i++)
        if (g_pad_keymap[i].Key == key)
            return &g_pad_keymap[i];
    return nullptr;
}

void pad_key_down(u32 key, bool repeat)
{
    if (repeat)
        return;
    if (const PadKeyBinding* b = pad_find(key, PAD_AXIS_KEYS, PAD_KEYMAP_SIZE)) {
        if (!(g_pad_buttons[b->Word] & b->Value)) {
            g_pad_buttons[b->Word] |= (u16)b->Value;
            g_pad_changed = 1;
        }
    } else if (const PadKeyBinding* b = pad_find(key, 0, PAD_AXIS_KEYS)) {
        if (g_pad_buttons[b->Word] != b->Value) {
            g_pad_buttons[b->Word] = (u16)b->Value;
            g_pad_changed = 1;
        }
    }
}

void pad_key_up(u32 key)
{
    if (const PadKeyBinding* b = pad_find(key, PAD_AXIS_KEYS, PAD_KEYMAP_SIZE)) {
        if (g_pad_buttons[b->Word] & b->Value) {
            g_pad_buttons[b->Word] &= (u16)~b->Value;
            g_pad_changed = 1;
        }
    } else if (const PadKeyBinding* b = pad_find(key, 0, PAD_AXIS_KEYS)) {
        // Another key may have taken the axis since; it keeps it.
        if (g_pad_buttons[b->Word] == b->Value) {
            g_pad_buttons[b->Word] = PAD_AXIS_REST;
            g_pad_changed = 1;
        }
    }
}

static void pad_put_be16(u8* p, u16 v)
{
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}

void pad_get_data(u8* data)
{
    // Words 0 and 8 to 63 are always 0, so their byte order does not matter.
    memcpy(data + 4, g_pad_buttons, sizeof(g_pad_buttons));
    u8 changed = g_pad_changed;
    g_pad_changed = 0;
    u32 length = changed ? 8 : 0;
    data[0] = 0;
    data[1] = 0;
    data[2] = 0;
    data[3] = (u8)length;
    pad_put_be16(data + 6, changed ? 0x0074 : 0x0070);
    for (u32 w = 2; w < 8; w++)
        pad_put_be16(data + 4 + 2 * w, g_pad_buttons[w]);
}
