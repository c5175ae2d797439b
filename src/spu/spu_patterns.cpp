/*
 * Replaces known SPURS library routines in SPU local store with host code. The table holds sample
 * instruction words for each routine; pattern_find slides over a range of local store, and
 * spu_patterns_patch overwrites the first two words of a match with a marker and the table index.
 * spu_patterns_call later takes such an index and runs the host handler. Handlers act like the
 * guest routine: arguments come from r3 upwards, the result goes back into r3, and the work is
 * done on the host's task, taskset and barrier objects. Patching has to come first, since the
 * index passed to the call is the one written there.
 */
#include "spu/spu_patterns.h"
#include <cstring>
#include "log.h"
#include "lv2_error.h"
#include "memory.h"
#include "spu/spu.h"
#include "spu/spurs.h"

// Register operands: the preferred word and doubleword, and the second doubleword.
static u32 reg_word(const SpuContext* c, u32 r) { return c->gpr[r].w[3]; }
// Guest addresses are read through this and cut to 32 bits, not through reg_word: w[3] is the
// upper half of d[1], so an address of 0x40001000 held as a doubleword has 0 in w[3] and
// 0x40001000 in w[2].
static u64 reg_dword(const SpuContext* c, u32 r) { return c->gpr[r].d[1]; }
static u64 reg_dword1(const SpuContext* c, u32 r) { return c->gpr[r].d[0]; }
// Changes the preferred word alone; the other three words of r3 keep what the guest left in them.
static void set_r3_word(SpuContext* c, u32 v) { c->gpr[3].w[3] = v; }

// Handlers use the result without a null test, because spu_patterns_call refuses to run them when
// the SPU has no SPURS task.
static SpursTask* current_task(const SpuContext* c)
{
    return spu_get_spurs_task((i32)c->index);
}

// The host object a guest SPURS record names, held for the scope.
struct PatternObject : SpursHandleUse
{
    // The base class gets the handle read from the record, the expected kind and the record's
    // address. Handlers must test Object before using it, and a null one becomes LV2_ESRCH in r3.
    PatternObject(u64 record, u8 kind) : SpursHandleUse(record_handle((u32)record), kind, (u32)record) {}

    static u64 record_handle(u32 address)
    {
        // Stays 0 when the eight bytes at the address are not readable, so a bad pointer takes the
        // same path as a handle of 0.
        u64 handle = 0;
        if (const u8* p = mem_guest_range(address, 8, MEM_ATTR_READ))
            memcpy(&handle, p, 8);
        // The handle is copied in host byte order, unlike the big-endian fields read from task
        // info, so whatever fills the record must store it the same way.
        return handle;
    }
};

// A big-endian word into local store; addresses outside it (and 0) write nothing.
static bool ls_put_be32(const SpuContext* c, u32 address, u32 value)
{
    // The upper limit leaves room for all four bytes: SPURS_LS_SIZE - 4 is the last address
    // accepted. Alignment is not checked.
    if (address == 0 || address > SPURS_LS_SIZE - 4)
        return false;
    u8* p = spu_get_ls((i32)c->index) + address;
    p[0] = (u8)(value >> 24);
    p[1] = (u8)(value >> 16);
    p[2] = (u8)(value >> 8);
    p[3] = (u8)value;
    return true;
}

static void cellSpursTaskExit(SpuContext* c, const char*)
{
    // The exit code is the routine's first argument, the preferred word of r3.
    spu_stop_with_code((i32)c->index, reg_word(c, 3));
}

static void cellSpursGetTaskId(SpuContext* c, const char*)
{
    set_r3_word(c, current_task(c)->Id);
}

static void cellSpursGetCurrentSpuId(SpuContext* c, const char*)
{
    set_r3_word(c, c->index);
}

// Records the barrier and stops the SPU: the kernel thread saves the task.
static void pattern_wait(SpuContext* c, SpursTask* task, const PatternObject& barrier, u64 record, u32 kind)
{
    // The barrier fields are filled in before the flag is set and the stop is signalled, so
    // whoever reacts to the stop finds them complete. Both callers hold the taskset lock here.
    task->Barrier = barrier.Handle;
    task->BarrierAddress = (u32)record;
    spu_set_task_flag((i32)c->index, kind);
    spu_signal_stop((i32)c->index);
}

static void _cellSpursBarrierNotify(SpuContext* c, const char*)
{
    // Only the blocking form is handled; a zero in r4 ends in FATAL and not in an error code for
    // the guest.
    if (reg_word(c, 4) == 0)
        FATAL("!is_blocking\n");
    u64 record = reg_dword(c, 3);
    PatternObject barrier(record, SPURS_KIND_BARRIER);
    if (!barrier.Object)
        return set_r3_word(c, LV2_ESRCH);
    SpursTask* task = current_task(c);
    {
        // The lock covers both Notify and the recording of the wait, so nobody taking the same
        // lock can see the barrier's new state before this task is marked as waiting on it. The
        // task waits only if Notify returns false.
        CsScope scope(&task->Taskset->Lock);
        if (!((SpursBarrier*)barrier.Object)->Notify())
            pattern_wait(c, task, barrier, record, SPURS_WAIT_RESET);
    }
    set_r3_word(c, 0);
}

static void _cellSpursBarrierWait(SpuContext* c, const char*)
{
    if (reg_word(c, 4) == 0)
        FATAL("!is_blocking\n");
    u64 record = reg_dword(c, 3);
    PatternObject barrier(record, SPURS_KIND_BARRIER);
    if (!barrier.Object)
        return set_r3_word(c, LV2_ESRCH);
    SpursTask* task = current_task(c);
    {
        CsScope scope(&task->Taskset->Lock);
        // Unlike the notify handler this asks the barrier nothing and always stops the SPU; the
        // object is looked up just to prove that the record is valid and to supply its handle.
        pattern_wait(c, task, barrier, record, SPURS_WAIT_RELEASE);
    }
    set_r3_word(c, 0);
}

static void cellSpursGetTasksetAddress(SpuContext* c, const char*)
{
    // Writes the whole preferred doubleword, since the guest takes the taskset address as a 64-bit
    // value; setting only the preferred word would put it in the upper half.
    c->gpr[3].d[1] = current_task(c)->Taskset->Address;
}

// Shared end of both create handlers, which differ only in where the arguments come from. The new
// task's id goes to local store at id_address and the status to r3.
static void pattern_create(SpuContext* c, u64 taskset_record, u32 id_address, u32 image, u32 context_size,
                           u64 pattern0, u64 pattern1, u64 arg0, u64 arg1, u32 context)
{
    PatternObject taskset(taskset_record, SPURS_KIND_TASKSET);
    if (!taskset.Object)
        return set_r3_word(c, LV2_ESRCH);
    // Tested before the task is created, so a bad address cannot leave a running task whose id was
    // never delivered.
    if (id_address == 0 || id_address > SPURS_LS_SIZE - 4)
        return set_r3_word(c, LV2_EFAULT);
    u32 id;
    u32 result = spurs_task_create((SpursTaskset*)taskset.Object, image, context_size, pattern0, pattern1, arg0,
                                   arg1, context, 0, &id);
    // id has a value to hand out only after success; on failure the guest's word is left alone.
    if (result == LV2_OK)
        ls_put_be32(c, id_address, id);
    set_r3_word(c, result);
}

static void cellSpursCreateTask2WithBinInfo_spu(SpuContext* c, const char*)
{
    // The info block is 32 bytes: the image address at 0, the context size at 8, and the two
    // pattern doublewords at 16 and 24.
    const u8* info = mem_guest_range((u32)reg_dword(c, 5), 32, MEM_ATTR_READ);
    if (!info)
        return set_r3_word(c, LV2_EFAULT);
    auto be64 = [](const u8* p) {
        u64 v = 0;
        for (int i = 0; i < 8; i++)
            v = v << 8 | p[i];
        return v;
    };
    // The context size is the first word of its doubleword, hence the shift: bytes 00 00 04 00
    // followed by four others give 0x400. The two task arguments are the halves of r6, and r7
    // holds the context address.
    pattern_create(c, reg_dword(c, 3), reg_word(c, 4), (u32)be64(info), (u32)(be64(info + 8) >> 32),
                   be64(info + 16), be64(info + 24), reg_dword(c, 6), reg_dword1(c, 6), (u32)reg_dword(c, 7));
}

static void cellSpursJoinTask2_spu(SpuContext* c, const char*)
{
    PatternObject taskset(reg_dword(c, 3), SPURS_KIND_TASKSET);
    if (!taskset.Object)
        return set_r3_word(c, LV2_ESRCH);
    u32 code = 0;
    // The calling task is passed along with the id from r4. The exit code is stored through r5
    // only on LV2_OK, and a null r5 just drops it without changing the status.
    u32 result = ((SpursTaskset*)taskset.Object)->JoinTask(reg_word(c, 4), &code, current_task(c));
    if (result == LV2_OK)
        ls_put_be32(c, reg_word(c, 5), code);
    set_r3_word(c, result);
}

static void cellSpursCreateTask_spu(SpuContext* c, const char*)
{
    // Register order differs from parameter order: r6 is the context address and goes last, r7 is
    // its size, r8 holds both pattern halves and r9 both arguments.
    pattern_create(c, reg_dword(c, 3), reg_word(c, 4), (u32)reg_dword(c, 5), reg_word(c, 7), reg_dword(c, 8),
                   reg_dword1(c, 8), reg_dword(c, 9), reg_dword1(c, 9), (u32)reg_dword(c, 6));
}

static void cellSpursExit(SpuContext* c, const char*)
{
    // Takes no argument, so r3 is ignored and the code is always 0.
    spu_stop_with_code((i32)c->index, 0);
}

static void cellSpursShutdownTaskset(SpuContext* c, const char*)
{
    PatternObject taskset(reg_dword(c, 3), SPURS_KIND_TASKSET);
    if (!taskset.Object)
        return set_r3_word(c, LV2_ESRCH);
    ((SpursTaskset*)taskset.Object)->Detach();
    set_r3_word(c, 0);
}

// The routines' words, taken from the images the library links into tasks;
// each address is where the word lies in such an image.
const SpuPattern g_spu_patterns[SPU_PATTERN_COUNT] = {
    {14, 0x3408,
     {{0x3408, 0x24004080, 0xFFFFFFFF},
      {0x340C, 0x24FF8081, 0xFFFFFFFF},
      {0x3410, 0x1CF80081, 0xFFFFFFFF},
      {0x3414, 0x3085F608, 0xFFFFFFFF},
      {0x3418, 0x3085FA09, 0xFFFFFFFF},
      {0x341C, 0x3EC0008A, 0xFFFFFFFF},
      {0x3420, 0x3F820407, 0xFFFFFFFF},
      {0x3424, 0xB0C2418A, 0xFFFFFFFF},
      {0x3428, 0x40800003, 0xFFFFFFFF},
      {0x342C, 0x1C310384, 0xFFFFFFFF},
      {0x3430, 0x2085FA06, 0xFFFFFFFF},
      {0x3434, 0x34000205, 0xFFFFFFFF},
      {0x3438, 0x3B810282, 0xFFFFFFFF},
      {0x343C, 0x35200100, 0xFFFFFFFF}},
     "cellSpursTaskExit", cellSpursTaskExit},
    {6, 0x33F0,
     {{0x33F0, 0x3085F605, 0xFFFFFFFF},
      {0x33F4, 0x3F820284, 0xFFFFFFFF},
      {0x33F8, 0x1C350202, 0xFFFFFFFF},
      {0x33FC, 0x34000103, 0xFFFFFFFF},
      {0x3400, 0x3B808183, 0xFFFFFFFF},
      {0x3404, 0x35000000, 0xFFFFFFFF}},
     "cellSpursGetTaskId", cellSpursGetTaskId},
    {4, 0x33E0,
     {{0x33E0, 0x30803803, 0xFFFFFFFF},
      {0x33E4, 0x3F820183, 0xFFFFFFFF},
      {0x33E8, 0x35000000, 0xFFFFFFFF},
      {0x33EC, 0x00200000, 0xFFFFFFFF}},
     "cellSpursGetCurrentSpuId", cellSpursGetCurrentSpuId},
    {13, 0x3440,
     {{0x3440, 0x40800007, 0xFFFFFFFF},
      {0x3444, 0x00000000, 0x00000000},
      {0x3448, 0x24FF80D1, 0xFFFFFFFF},
      {0x344C, 0x040001D1, 0xFFFFFFFF},
      {0x3450, 0x41402083, 0xFFFFFFFF},
      {0x3454, 0x24FF00D3, 0xFFFFFFFF},
      {0x3524, 0x4CFFC41A, 0xFFFFFFFF},
      {0x3528, 0x56802818, 0xFFFFFFFF},
      {0x352C, 0x3F810407, 0xFFFFFFFF},
      {0x3530, 0x09268D19, 0xFFFFFFFF},
      {0x3534, 0xB1C2041B, 0xFFFFFFFF},
      {0x3538, 0x1C00440D, 0xFFFFFFFF},
      {0x353C, 0x3FE02809, 0xFFFFFFFF}},
     "_cellSpursBarrierNotify", _cellSpursBarrierNotify},
    {13, 0x3738,
     {{0x3738, 0x40800007, 0xFFFFFFFF},
      {0x373C, 0x00000000, 0x00000000},
      {0x3740, 0x24FF80D1, 0xFFFFFFFF},
      {0x3744, 0x040001D1, 0xFFFFFFFF},
      {0x3748, 0x41402083, 0xFFFFFFFF},
      {0x374C, 0x24FF00D3, 0xFFFFFFFF},
      {0x3890, 0x7C0005AC, 0xFFFFFFFF},
      {0x3894, 0x3FE0082D, 0xFFFFFFFF},
      {0x3898, 0x4080402A, 0xFFFFFFFF},
      {0x389C, 0x3FE0292B, 0xFFFFFFFF},
      {0x38A0, 0x40800027, 0xFFFFFFFF},
      {0x38A4, 0x36801628, 0xFFFFFFFF},
      {0x38A8, 0x40800029, 0xFFFFFFFF}},
     "_cellSpursBarrierWait", _cellSpursBarrierWait},
    {6, 0x3410,
     {{0x3410, 0x3085F605, 0xFFFFFFFF},
      {0x3414, 0x3F820284, 0xFFFFFFFF},
      {0x3418, 0x1C2E0202, 0xFFFFFFFF},
      {0x341C, 0x34000103, 0xFFFFFFFF},
      {0x3420, 0x3B808183, 0xFFFFFFFF},
      {0x3424, 0x35000000, 0xFFFFFFFF}},
     "cellSpursGetTasksetAddress", cellSpursGetTasksetAddress},
    {13, 0x3460,
     {{0x3460, 0x0400028C, 0xFFFFFFFF},
      {0x3464, 0x00000000, 0x00000000},
      {0x3468, 0x40800005, 0xFFFFFFFF},
      {0x346C, 0x3280808F, 0xFFFFFFFF},
      {0x3470, 0x4140208B, 0xFFFFFFFF},
      {0x3474, 0x24FEC0D4, 0xFFFFFFFF},
      {0x34E4, 0x3FE10605, 0xFFFFFFFF},
      {0x34E8, 0x1C080083, 0xFFFFFFFF},
      {0x34EC, 0x3FE00602, 0xFFFFFFFF},
      {0x34F0, 0x00000000, 0x00000000},
      {0x34F4, 0x21A00803, 0xFFFFFFFF},
      {0x34F8, 0x40804012, 0xFFFFFFFF},
      {0x34FC, 0x21A00882, 0xFFFFFFFF}},
     "cellSpursCreateTask2WithBinInfo (spu)", cellSpursCreateTask2WithBinInfo_spu},
    {13, 0x3F28,
     {{0x3F28, 0x4080000C, 0xFFFFFFFF},
      {0x3F2C, 0x00000000, 0x00000000},
      {0x3F30, 0x7C000289, 0xFFFFFFFF},
      {0x3F34, 0x24FE80D5, 0xFFFFFFFF},
      {0x3F38, 0x040001D5, 0xFFFFFFFF},
      {0x3F3C, 0x24FF00D3, 0xFFFFFFFF},
      {0x4008, 0x4080400B, 0xFFFFFFFF},
      {0x400C, 0x3280809D, 0xFFFFFFFF},
      {0x4010, 0x40800010, 0xFFFFFFFF},
      {0x4014, 0x3FBF281C, 0xFFFFFFFF},
      {0x4018, 0x40806815, 0xFFFFFFFF},
      {0x401C, 0x3FE12917, 0xFFFFFFFF},
      {0x4020, 0x4080020F, 0xFFFFFFFF}},
     "cellSpursJoinTask2 (spu)", cellSpursJoinTask2_spu},
    {13, 0x31E8,
     {{0x31E8, 0x0400018F, 0xFFFFFFFF},
      {0x31EC, 0x00000000, 0x00000000},
      {0x31F0, 0x04000214, 0xFFFFFFFF},
      {0x31F4, 0x32800004, 0xFFFFFFFF},
      {0x31F8, 0x04000292, 0xFFFFFFFF},
      {0x31FC, 0x24004080, 0xFFFFFFFF},
      {0x3270, 0x4140208A, 0xFFFFFFFF},
      {0x3274, 0x3FE10904, 0xFFFFFFFF},
      {0x3278, 0x3FE10A9E, 0xFFFFFFFF},
      {0x327C, 0x6084880A, 0xFFFFFFFF},
      {0x3280, 0x1403C21D, 0xFFFFFFFF},
      {0x3284, 0x141FCF1C, 0xFFFFFFFF},
      {0x3288, 0x7C000E9B, 0xFFFFFFFF}},
     "cellSpursCreateTask (spu)", cellSpursCreateTask_spu},
    {10, 0x31C0,
     {{0x31C0, 0x40800003, 0xFFFFFFFF},
      {0x31C4, 0x00000000, 0x00000000},
      {0x31C8, 0x24004080, 0xFFFFFFFF},
      {0x31CC, 0x24FF8081, 0xFFFFFFFF},
      {0x31D0, 0x1CF80081, 0xFFFFFFFF},
      {0x31D4, 0x3F820386, 0xFFFFFFFF},
      {0x31D8, 0x1C310302, 0xFFFFFFFF},
      {0x31DC, 0x34000105, 0xFFFFFFFF},
      {0x31E0, 0x3B808284, 0xFFFFFFFF},
      {0x31E4, 0x35200200, 0xFFFFFFFF}},
     "cellSpursExit", cellSpursExit},
    {12, 0x38F8,
     {{0x38F8, 0x40800008, 0xFFFFFFFF},
      {0x38FC, 0x3FE10185, 0xFFFFFFFF},
      {0x3900, 0x41402084, 0xFFFFFFFF},
      {0x3904, 0x78020187, 0xFFFFFFFF},
      {0x3908, 0x60848884, 0xFFFFFFFF},
      {0x390C, 0x36000386, 0xFFFFFFFF},
      {0x3938, 0x4080000B, 0xFFFFFFFF},
      {0x393C, 0x21A00807, 0xFFFFFFFF},
      {0x3940, 0x40806804, 0xFFFFFFFF},
      {0x3944, 0x21A00882, 0xFFFFFFFF},
      {0x3948, 0x21A00906, 0xFFFFFFFF},
      {0x394C, 0x21A00987, 0xFFFFFFFF}},
     "cellSpursShutdownTaskset", cellSpursShutdownTaskset},
};

// Tries every pattern at every word of the range and calls found for each match. found may modify
// the words at the match while the scan goes on, so later comparisons see the patched contents.
void pattern_find(u8* base, u32 start, u32 count, PatternFound found, const SpuPattern* patterns, u32 pattern_count)
{
    bool matched[64] = {};
    if (pattern_count > 64)
        FATAL("pattern_find(): %u patterns\n", pattern_count);
    // Computed in 64 bits so that a range near the top of the 32-bit space does not wrap.
    u64 end = (u64)start + 4ull * count;
    for (u32 i = 0; i < count; i++) {
        u32 at = start + 4 * i;
        for (u32 p = 0; p < pattern_count; p++) {
            const SpuPattern& pattern = patterns[p];
            // Two words is the minimum because spu_patterns_patch overwrites eight bytes, which
            // must belong to the matched routine.
            if (pattern.size >= PATTERN_MAX_CODE || pattern.size < 2)
                FATAL("patterns[p].size >= PATTERN_MAX_CODE || patterns[p].size < 2\n");
            bool match = true;
            for (u32 k = 0; k < pattern.size && match; k++) {
                const SpuPatternWord& w = pattern.code[k];
                // Sample words are placed relative to the pattern's origin, so a routine is found
                // wherever it was loaded and samples may skip a gap. In _cellSpursBarrierNotify
                // the seventh word is 0x3524 - 0x3440 = 0xE4 bytes in. Those later words matter:
                // the first six are the same as in _cellSpursBarrierWait.
                u64 address = (u64)at + (w.address - pattern.origin);
                // A pattern whose tail would pass the end is a mismatch, not an error. With start
                // 0x3000 and count 4 the end is 0x3010, so a pattern of four adjoining words fits
                // at 0x3000 but not at 0x3004.
                if (address + 4 > end) {
                    match = false;
                    break;
                }
                const u8* q = base + address;
                u32 word = (u32)q[0] << 24 | (u32)q[1] << 16 | (u32)q[2] << 8 | q[3];
                // A mask of 0 with a word of 0 accepts anything, which is how the table skips a
                // word that varies between images.
                match = (word & w.mask) == w.word;
            }
            if (!match)
                continue;
            // A second match means the samples do not identify one routine, so the scan stops hard
            // instead of patching the wrong code.
            if (matched[p])
                FATAL("pattern %u used twice at addr %08x\n", p, at);
            matched[p] = true;
            found(base, at, p, pattern.size);
        }
    }
}

// The marker is written big-endian, as an instruction word: 00 20 00 FF. It differs from the plain
// lnop 0x00200000 in its low byte. The index in the next word is in host order, so it must be read
// back with a plain host load.
void spu_patterns_patch(u8* base, u32 address, u32 index, u32)
{
    u8* p = base + address;
    p[0] = (u8)(SPU_PATTERN_MARKER >> 24);
    p[1] = (u8)(SPU_PATTERN_MARKER >> 16);
    p[2] = (u8)(SPU_PATTERN_MARKER >> 8);
    p[3] = (u8)SPU_PATTERN_MARKER;
    memcpy(p + 4, &index, 4);
}

void spu_patterns_apply(i32 spu, u32 address, u32 size)
{
    // Comparing size with the space left avoids overflow in address + size, and the first test
    // keeps that subtraction from wrapping.
    if (address >= SPURS_LS_SIZE || size > SPURS_LS_SIZE - address)
        FATAL("spu_patterns_apply(): %08x + %x is outside local store\n", address, size);
    // The division drops a trailing partial word: a size of 10 scans two words.
    pattern_find(spu_get_ls(spu), address, size / 4, spu_patterns_patch, g_spu_patterns, SPU_PATTERN_COUNT);
}

// Returns false, with the context untouched, for an index outside the table, a raw SPU or an SPU
// without a SPURS task. True means the handler ran, even if it put an error in r3. Neither this
// nor the handlers change pc or npc, so resuming the guest is up to the caller.
bool spu_patterns_call(SpuContext* ctx, u32 index)
{
    i32 n = (i32)ctx->index;
    if (index >= SPU_PATTERN_COUNT || spu_is_raw(n) || !spu_get_spurs_task(n))
        return false;
    const SpuPattern& pattern = g_spu_patterns[index];
    pattern.handler(ctx, pattern.name);
    return true;
}
