// The function-mode recompiler: from the executable's function descriptors it
// follows each function's control flow, finds calls and import stubs, decides
// which functions compile whole, and writes one C++ function per analysed
// function with a jump table of its entry points.
#pragma once
#include <cstdio>
#include "ppu/ppu_decode.h"

struct RecompInst
{
    u8 visited;
    u32 addr;
    PpuInst inst;
    u8 ret;       // unconditional return
    u8 cret;      // conditional return
    u8 call;      // b with LK
    u8 label;     // target of a branch of this function
    u8 entry;     // enterable from outside the compiled code
    u8 external;  // handed to the interpreter
    u8 skip;      // external, reached only after another external one
    u32 cond_target;
    u32 target;
    u32 next;
    i32 func_call_index;
    u32 run;      // instructions since the last entry or label, this one included
};

enum : u32
{
    RECOMP_STATE_NEW = 0,
    RECOMP_STATE_IN_PROGRESS = 1,
    RECOMP_STATE_COMPILED = 2,
    RECOMP_STATE_NOT_COMPILED = 3,
};

struct RecompFunction
{
    u32 start;
    u32 count;
    u32 capacity;
    RecompInst* inst; // sorted by address after analysis
    u8 failed;
    u8 import_stub;
    u8 analysed;
    u32 entry_count;
    u32 call_count;
    u32 state;
    u32 slot;      // import stubs: the import slot's address
    u32 r2_offset; // and where r2 is saved on the stack
};

struct RecompProgram
{
    RecompFunction* functions;
    u32 count;
    u32 capacity;
};

// Mode 3: analyses the functions that the descriptors (count of them, two
// big-endian words each, at a host address) lead to and writes their sources.
void ppu_recomp_build_functions(const u8* descriptors, u32 count);
// The analysis alone, into program (for the tests).
void ppu_recomp_analyse_program(RecompProgram* program, const u8* descriptors, u32 count);
bool ppu_recomp_analyse_function(RecompFunction* f);
bool ppu_recomp_analyse_inst(RecompInst* inst, u32 successors[2], u32* count);
void ppu_recomp_match_import_stub(RecompFunction* f);
void ppu_recomp_classify_function(RecompProgram* program, RecompFunction* f);
void ppu_recomp_write_functions(RecompProgram* program);
void ppu_recomp_write_function(FILE* out, RecompProgram* program, RecompFunction* f);
