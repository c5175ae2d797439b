// Small libraries in the shape of the recompiler's output, for the loading and
// patching tests: FAKE_VARIANT picks the table. Code words at 0x10000 are the
// test's nops (0x60000000); 0x20000 is data.
#include "recomp.h"

RECOMP_HEADER();

// Sets r3 and runs as four instructions.
RECOMP(00010000_0001000c)
{
    DECL_GPR_READ(3);
    GPR_S(3) = 42;
    INST_NUM(4);
    GPR_WRITE(3);
}

// Reads the word at r5 into r4, stores a doubleword after it, returns through LR.
RECOMP(00010010_00010014)
{
    DECL_GPR_READ(4);
    DECL_GPR_READ(5);
    {
        RECOMP_AT(0x10010);
        READ_MEM_4(GPR_U(5));
        GPR_U(4) = RESULT;
    }
    {
        RECOMP_AT(0x10014);
        WRITE_MEM_8(GPR_U(5) + 8, 0x0102030405060708ull);
    }
    INST_NUM_2(2);
    GPR_WRITE(4);
    RETURN;
}

// Calls the system-library function whose descriptor the import slot at 0x20100
// names, saving r2 at r1 + 0x28, as an import stub would.
RECOMP(00010020_00010020)
{
    INST_NUM_2(1);
    PRX_CALL(0x20100, 0x28);
}

#if FAKE_VARIANT != 5
static struct {recomp_func_t f; uint32_t addr;} recomp_functions[] = {
#if FAKE_VARIANT == 1 // two entries and a second one at the first address
    { NAME(00010000_0001000c), 0x00010000 },
    { NAME(00010010_00010014), 0x00010010 },
    { NAME(00010000_0001000c), 0x00010000 },
    { NAME(00010020_00010020), 0x00010020 },
#elif FAKE_VARIANT == 2 // not an instruction address
    { NAME(00010000_0001000c), 0x00010002 },
#elif FAKE_VARIANT == 3 // data, not code
    { NAME(00010000_0001000c), 0x00020000 },
#elif FAKE_VARIANT == 6 // outside the code it carries
    { NAME(00010000_0001000c), 0x00010010 },
#else // built from other code: its third word differs
    { NAME(00010000_0001000c), 0x00010000 },
#endif
};

#define recomp_functions_num (sizeof(recomp_functions) / sizeof(recomp_functions[0]))

#define NOP 0x60000000
static const struct {uint32_t first; uint32_t last; uint32_t words;} recomp_code_ranges[] = {
#if FAKE_VARIANT == 1
    { 0x00010000, 0x0001002c, 0 },
#else
    { 0x00010000, 0x0001000c, 0 },
#endif
};

#define recomp_code_ranges_num (sizeof(recomp_code_ranges) / sizeof(recomp_code_ranges[0]))

static const uint32_t recomp_code_words[] = {
#if FAKE_VARIANT == 4
    NOP, NOP, 0x38600001, NOP,
#else
    NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP, NOP,
#endif
};

RECOMP_BODY();
#else // no exports but recomp_init
RecompCallbacks recomp_callbacks;
RECOMP_EXPORT int recomp_init(void (*const*)()) { return 0; }
#endif
