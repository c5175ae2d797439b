// Instruction words of the PPU tests, assembled by binutils from the tests' .s
// files and looked up by their text.
#pragma once
#include <cstring>
#include <gtest/gtest.h>
#include "types.h"

struct PpuAssembledWord
{
    const char* Text;
    u32 Word;
};

// The word for a line of an assembled table; a text missing there fails the test.
template <size_t N>
u32 ppu_word_in(const PpuAssembledWord (&table)[N], const char* text)
{
    for (const PpuAssembledWord& w : table)
        if (strcmp(w.Text, text) == 0)
            return w.Word;
    ADD_FAILURE() << "\"" << text << "\" was not assembled";
    return 0;
}

inline const PpuAssembledWord g_ppu_exec_words[] = {
#include "ppu_exec_words.inc"
};

// The word for a line of exec_words.s.
inline u32 ppu_word(const char* text)
{
    return ppu_word_in(g_ppu_exec_words, text);
}
