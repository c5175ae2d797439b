// The instruction words of the executor tests, assembled by binutils from
// exec_words.s and looked up by their text.
#pragma once
#include <cstring>
#include <gtest/gtest.h>
#include "types.h"

struct PpuAssembledWord
{
    const char* Text;
    u32 Word;
};

inline const PpuAssembledWord g_ppu_exec_words[] = {
#include "ppu_exec_words.inc"
};

// The word for a line of exec_words.s; a text missing there fails the test.
inline u32 ppu_word(const char* text)
{
    for (const PpuAssembledWord& w : g_ppu_exec_words)
        if (strcmp(w.Text, text) == 0)
            return w.Word;
    ADD_FAILURE() << "\"" << text << "\" is not in exec_words.s";
    return 0;
}
