// SPU patterns: the SPU-side SPURS library routines that task images carry are
// found by their instruction words when a task is loaded, and their first two
// words replaced by a pattern call, which the interpreter hands to a native
// handler working on the host SPURS objects.
#pragma once
#include "spu/spu_exec.h"
#include "types.h"

enum : u32
{
    PATTERN_MAX_CODE = 16,
    SPU_PATTERN_COUNT = 11,
};

struct SpuPatternWord
{
    u32 address; // local-store address in the image the pattern was taken from
    u32 word;
    u32 mask;    // 0: any word matches
};

typedef void (*SpuPatternHandler)(SpuContext* ctx, const char* name);

struct SpuPattern
{
    u32 size;
    u32 origin;
    SpuPatternWord code[PATTERN_MAX_CODE];
    const char* name;
    SpuPatternHandler handler;
};

extern const SpuPattern g_spu_patterns[SPU_PATTERN_COUNT];

typedef void (*PatternFound)(u8* base, u32 address, u32 index, u32 size);

// Calls found for each pattern at each word position of [start, start + 4 *
// count) of the code at base (big-endian words) where every word of it lies in
// that range and matches; a pattern found twice ends the program.
void pattern_find(u8* base, u32 start, u32 count, PatternFound found, const SpuPattern* patterns, u32 pattern_count);
// Scans size bytes of an SPU's local store from address and patches what it finds.
void spu_patterns_apply(i32 spu, u32 address, u32 size);
// The marker word big-endian at address, the pattern index in host order after it.
void spu_patterns_patch(u8* base, u32 address, u32 index, u32 size);
// Runs the handler of a pattern call on a SPURS SPU that runs a task; false,
// with nothing done, anywhere else or for an index beyond the table.
bool spu_patterns_call(SpuContext* ctx, u32 index);
