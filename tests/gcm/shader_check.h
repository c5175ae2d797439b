// Reading produced Direct3D 9 shader token streams back, independently of the
// translators: a strict disassembler and a checker of the rules that Windows'
// runtime enforces but Wine does not.
#pragma once
#include <string>
#include <vector>
#include "types.h"

struct ShaderListing
{
    std::vector<std::string> lines;   // one per instruction, version first
    std::string error;                // empty when the stream is well formed
};

// Every field of every token is decoded; a token with bits the listing cannot
// show, or a length that does not match the operation, is an error.
ShaderListing shader_disassemble(const u32* tokens, u32 size);

// The rules of the vs_3_0 and ps_3_0 models the translators must keep: outputs
// within o0-o11, no POSITION input to a pixel shader, replicate swizzles on
// scalar operations, balanced and nested flow control, declared registers, non-
// empty write masks, constant registers in range. Empty when all hold.
std::string shader_validate(const u32* tokens, u32 size);
