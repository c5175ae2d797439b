// The one game pad, driven by the host keyboard: key events from the window
// change it, the guest reads it through sys_io.
#pragma once
#include "../types.h"

enum { PAD_WORDS = 64, PAD_DATA_SIZE = 132, PAD_KEYMAP_SIZE = 24, PAD_AXIS_KEYS = 8 };
enum : u16 { PAD_AXIS_REST = 128 };

struct PadKeyBinding
{
    u32 Key; // host virtual-key code
    u32 Word;
    u32 Value; // bit mask of a button word, or the value of an axis word
};

extern const PadKeyBinding g_pad_keymap[PAD_KEYMAP_SIZE];

// All buttons up, all axes at rest.
void pad_reset();
// The repeat flag is set for the auto-repeats of a key already down.
void pad_key_down(u32 key, bool repeat);
void pad_key_up(u32 key);
// Fills the guest's 132-byte pad data record and clears the changed flag.
void pad_get_data(u8* data);
