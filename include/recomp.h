// The header of the recompiler's generated sources. Every generated file
// includes it first; it gives the generated text its meaning and builds the
// library's exports. It shares the register layout, the floating-point
// arithmetic and the inline path of loads and stores with the interpreter
// (ppu/ppu_context_regs.h, ppu/ppu_fp_ops.h, ppu/ppu_mem_fast.h), so compiled
// and interpreted code compute the same results and accept the same plain
// accesses; every other access goes through the emulator's callbacks, which
// route it as the interpreter's loads and stores do.
//
// A compiled function keeps CR, CTR, XER and the instruction count in its own
// parameters, as it keeps the general registers in locals, so that its loops
// hold them in host registers instead of reading and writing the context at
// every instruction. Every way out stores them back: RETURN, EXTERNAL_INST, a
// block's INST_NUM, and each call into the emulator (callbacks, compiled calls).
#pragma once
// Guest integer arithmetic wraps; the generated text adds and multiplies signed
// values. Set before anything is included: gcc inlines no function into one
// compiled with other options, and the shared arithmetic must inline.
#pragma GCC optimize("wrapv")
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "ppu/ppu_context_regs.h"
#include "ppu/ppu_fp_ops.h"
#include "ppu/ppu_mem_fast.h"

// The generated text calls these unqualified; mingw-w64's <cmath> declares
// isnan in std only.
using std::fabs;
using std::isnan;

typedef PpuContextRegs RecompContext;

#define RECOMP_REGS uint32_t recomp_cr, uint64_t recomp_ctr, uint64_t recomp_xer, uint64_t recomp_steps
#define RECOMP_REGS_OF(p) (p)->cr, (p)->ctr, (p)->xer, (p)->steps
#define RECOMP_STORE_REGS() \
    (ppu->cr = recomp_cr, ppu->ctr = recomp_ctr, ppu->xer = recomp_xer, ppu->steps = recomp_steps)
#define RECOMP_LOAD_REGS() \
    (recomp_cr = ppu->cr, recomp_ctr = ppu->ctr, recomp_xer = ppu->xer, recomp_steps = ppu->steps)

typedef void (*recomp_func_t)(RecompContext* ppu, RECOMP_REGS);
typedef void (*recomp_func_2_t)(RecompContext* ppu, int entry, RECOMP_REGS);

// The emulator's callback table, in its order.
struct RecompCallbacks
{
    void (*Write64)(uint32_t addr, uint64_t value, RecompContext* ppu);
    void (*Write32)(uint32_t addr, uint32_t value, RecompContext* ppu);
    void (*Write16)(uint32_t addr, uint16_t value, RecompContext* ppu);
    void (*Write8)(uint32_t addr, uint8_t value, RecompContext* ppu);
    void (*Clear128)(uint32_t addr, RecompContext* ppu);
    uint64_t (*Read64)(uint32_t addr, RecompContext* ppu);
    uint32_t (*Read32)(uint32_t addr, RecompContext* ppu);
    uint16_t (*Read16)(uint32_t addr, RecompContext* ppu);
    uint8_t (*Read8)(uint32_t addr, RecompContext* ppu);
    void (*Return)(RecompContext* ppu);
    void (*PrxCall)(RecompContext* ppu, uint32_t slot, uint32_t offset);
};
enum { RECOMP_CALLBACK_COUNT = 11 };
extern RecompCallbacks recomp_callbacks;

#define RECOMP_EXPORT extern "C" __declspec(dllexport)

// Function heads and names.
#define RECOMP(x) void recomp_##x(RecompContext* ppu, RECOMP_REGS)
#define RECOMP_2(x) void recomp_##x(RecompContext* ppu, int entry, RECOMP_REGS)
#define NAME(x) recomp_##x

#define RECOMP_HEADER() static_assert(sizeof(RecompContext) == 1096, "register layout")
#define RECOMP_HEADER_2() static_assert(sizeof(RecompContext) == 1096, "register layout")

// The exports. recomp_init answers 0 when the emulator's table has the
// callbacks this header expects (a null after the last); recomp_init_memory
// takes the memory map of the inline memory path. The code ranges are the
// executable's words the library was built from (in address order), so that
// the emulator can refuse a library for code that has changed since.
#define RECOMP_EXPORTS_COMMON()                                                           \
    RecompCallbacks recomp_callbacks;                                                     \
    RECOMP_EXPORT int recomp_init(void (*const* table)())                                 \
    {                                                                                     \
        for (int i = 0; i < RECOMP_CALLBACK_COUNT; i++)                                   \
            if (!table[i])                                                                \
                return 1;                                                                 \
        if (table[RECOMP_CALLBACK_COUNT])                                                 \
            return 1;                                                                     \
        memcpy(&recomp_callbacks, table, sizeof(recomp_callbacks));                       \
        return 0;                                                                         \
    }                                                                                     \
    RECOMP_EXPORT void recomp_init_memory(const PpuMemMap* map)                           \
    {                                                                                     \
        recomp_memory_base = map->Base;                                                   \
        recomp_memory_attr[0] = map->Attr[0];                                             \
        recomp_memory_attr[1] = map->Attr[1];                                             \
    }                                                                                     \
    RECOMP_EXPORT uint32_t recomp_func_num() { return recomp_functions_num; }             \
    RECOMP_EXPORT uint32_t recomp_func_addr(uint32_t i) { return recomp_functions[i].addr; } \
    RECOMP_EXPORT uint32_t recomp_code_range_num() { return recomp_code_ranges_num; }     \
    RECOMP_EXPORT const uint32_t* recomp_code_range(uint32_t i, uint32_t* first, uint32_t* last) \
    {                                                                                     \
        *first = recomp_code_ranges[i].first;                                             \
        *last = recomp_code_ranges[i].last;                                               \
        return recomp_code_words + recomp_code_ranges[i].words;                           \
    }

#define RECOMP_BODY()                                                                     \
    RECOMP_EXPORTS_COMMON()                                                               \
    RECOMP_EXPORT void recomp_func(uint32_t i, RecompContext* ppu)                        \
    {                                                                                     \
        recomp_functions[i].f(ppu, RECOMP_REGS_OF(ppu));                                  \
    }

#define RECOMP_BODY_2()                                                                   \
    RECOMP_EXPORTS_COMMON()                                                               \
    RECOMP_EXPORT void recomp_func(uint32_t i, RecompContext* ppu)                        \
    {                                                                                     \
        recomp_functions[i].f(ppu, (int)recomp_functions[i].entry, RECOMP_REGS_OF(ppu));  \
    }

// Instruction counts add up in steps (0 on entry), which the interpreter's run
// loop adds to its own count. A block that runs to its end continues in the
// interpreter after its last instruction; every way out of a block passes its
// INST_NUM, which therefore stores the registers back.
#define INST_NUM(k) (recomp_steps += (k), ppu->nia = ppu->cia + 4 * (uint64_t)(k), RECOMP_STORE_REGS())
#define INST_NUM_2(k) (recomp_steps += (k))

// A compiled loop or call hands back to the interpreter when the thread is
// asked to stop.
#define RECOMP_STOP_ASKED() __builtin_expect(((volatile uint8_t*)ppu)[PPU_CONTEXT_STOP_OFFSET] != 0, 0)
// A block's branch back to its own start (its label START) loops inside the block.
#define LOOP_BACK                    \
    do {                             \
        if (!RECOMP_STOP_ASKED())    \
            goto START;              \
    } while (0)

#define RETURN                                  \
    do {                                        \
        RECOMP_STORE_REGS();                    \
        recomp_callbacks.Return(ppu);           \
        return;                                 \
    } while (0)
#define EXTERNAL_INST(a)                        \
    do {                                        \
        RECOMP_STORE_REGS();                    \
        ppu->nia = (a);                         \
        return;                                 \
    } while (0)
#define SKIP_INST(a) ((void)0)
// After the callee returns through LR, the caller goes on only when the callee
// came back where the call expects and no stop was asked; otherwise the
// interpreter continues wherever nia points. The callee starts from the
// caller's registers and leaves its own in the context.
#define CALL(x)                                                           \
    do {                                                                  \
        uint64_t recomp_expect = LR;                                      \
        recomp_##x(ppu, 0, recomp_cr, recomp_ctr, recomp_xer, recomp_steps); \
        RECOMP_LOAD_REGS();                                               \
        if (ppu->nia != recomp_expect || RECOMP_STOP_ASKED())             \
            return;                                                       \
    } while (0)
#define PRX_CALL(slot, offset) \
    (RECOMP_STORE_REGS(), recomp_callbacks.PrxCall(ppu, (slot), (offset)), RECOMP_LOAD_REGS())

// General registers live in locals while a function runs.
#define DECL_GPR_READ(r) uint64_t gpr_##r = ppu->gpr[r]
#define GPR_READ(r) (gpr_##r = ppu->gpr[r])
#define GPR_WRITE(r) (ppu->gpr[r] = gpr_##r)
#define GPR_U(r) gpr_##r
#define GPR_S(r) (*(int64_t*)&gpr_##r)

typedef int64_t __attribute__((may_alias, aligned(1))) recomp_fpr_bits_t;
#define FPR_F(r) (ppu->fpr[r])
#define FPR_I(r) (*(recomp_fpr_bits_t*)((char*)ppu + offsetof(PpuContextRegs, fpr) + 8 * (r)))

#define CR recomp_cr
#define LR (ppu->lr)
#define CTR recomp_ctr
#define XER recomp_xer
#define FPSCR (ppu->fpscr)

enum : uint64_t
{
    RECOMP_XER_SO = 0x80000000,
    RECOMP_XER_OV = 0x40000000,
    RECOMP_XER_CA = 0x20000000,
};

#define EXTS_8(x) ((int64_t)(int8_t)(x))
#define EXTS_16(x) ((int64_t)(int16_t)(x))
#define EXTS_32(x) ((int64_t)(int32_t)(x))
#define CLZ32(x) ((x) ? __builtin_clz((uint32_t)(x)) : 32)
#define CLZ64(x) ((x) ? __builtin_clzll((uint64_t)(x)) : 64)

inline uint64_t recomp_rotl64(uint64_t v, uint32_t n)
{
    n &= 63;
    return n ? (v << n) | (v >> (64 - n)) : v;
}

inline uint64_t recomp_mask64(uint32_t b, uint32_t e)
{
    uint64_t from_b = ~0ull >> b;
    uint64_t to_e = ~0ull << (63 - e);
    return b <= e ? from_b & to_e : from_b | to_e;
}

#define ROTL64(x, n) recomp_rotl64((x), (n))
#define MASK64(b, e) recomp_mask64((b), (e))
#define GET_BIT64(x, n) ((int)(((uint64_t)(x) >> (63 - (n))) & 1))
#define GET_BIT(cr, n) ((int)(((cr) >> (31 - (n))) & 1))
#define SET_BIT(cr, n, v) ((cr) = ((v) ? (cr) | (1u << (31 - (n))) : (cr) & ~(1u << (31 - (n)))))
#define BITS(cr, i, j) ((int)(((cr) >> (31 - (i))) & 1))
#define BITS5(bo, i, j) ((int)(((bo) >> (4 - (i))) & 1))

inline uint32_t recomp_cr0(uint32_t cr, uint64_t xer, int64_t x)
{
    uint32_t bits = x < 0 ? 8 : x > 0 ? 4 : 2;
    if (xer & RECOMP_XER_SO)
        bits |= 1;
    return (cr & 0x0FFFFFFF) | (bits << 28);
}

#define UPDATE_CR0(x) (CR = recomp_cr0(CR, XER, (x)))
// The interpreter's floating-point record forms leave CR field 1 as it is.
#define UPDATE_CR1 ((void)0)
#define UPDATE_CA(v) (XER = (v) ? XER | RECOMP_XER_CA : XER & ~(uint64_t)RECOMP_XER_CA)
#define UPDATE_OV(v) (XER = (v) ? XER | RECOMP_XER_OV : XER & ~(uint64_t)RECOMP_XER_OV)
#define UPDATE_SO ((XER & RECOMP_XER_OV) ? (void)(XER |= RECOMP_XER_SO) : (void)0)
#define DETECT_CA(a, b, r) ((uint64_t)(r) < (uint64_t)(a))
#define DETECT_OV(a, b, r) ((int)(((((uint64_t)(a) ^ (uint64_t)(r)) & ((uint64_t)(b) ^ (uint64_t)(r))) >> 63) & 1))

inline uint8_t recomp_swap(uint8_t v) { return v; }
inline uint16_t recomp_swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t recomp_swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t recomp_swap(uint64_t v) { return __builtin_bswap64(v); }
#define swap_order(x) ((x) = recomp_swap(x))

[[noreturn]] inline void recomp_exit(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
    exit(1);
}
#define EXIT(...) recomp_exit(__VA_ARGS__)

// Memory: addresses arrive as 64-bit expressions and go out as their low 32
// bits. Plain main-memory and stack accesses take the interpreter's own inline
// path over the memory map that recomp_init_memory hands over; everything else
// goes through the emulator's callbacks, which route it as the interpreter does
// and see the registers as the compiled code has them. The map's fields are
// variables defined in every source, so that each is read without an
// indirection.
inline uint8_t* recomp_memory_base;
inline const uint8_t* recomp_memory_attr[2];

template <typename T>
inline T recomp_load(uint32_t offset)
{
    T v;
    memcpy(&v, recomp_memory_base + offset, sizeof(T));
    return recomp_swap(v);
}

template <typename T>
inline void recomp_store(uint32_t offset, T value)
{
    T v = recomp_swap(value);
    memcpy(recomp_memory_base + offset, &v, sizeof(T));
}

// Whether the access at recomp_ea takes the inline path, as it usually does.
#define RECOMP_INLINE(T, attr) \
    __builtin_expect(ppu_mem_fast_offset<T>(recomp_memory_attr[attr], recomp_ea, &recomp_offset), 1)

// Every instruction that accesses memory is printed in a scope of its own that
// opens with RECOMP_AT(its address). The slow path hands the callback the
// context with cia at that address, as the interpreter has it, so that the
// emulator's messages (a fault above all) name the instruction; the inline path
// never reads it. cia is the block's own again afterwards.
#define RECOMP_AT(a) const uint32_t recomp_at = (a)
#define RECOMP_SLOW(call)                                                                 \
    ({                                                                                    \
        uint64_t recomp_cia = ppu->cia;                                                   \
        RECOMP_STORE_REGS();                                                              \
        ppu->cia = recomp_at;                                                             \
        auto recomp_result = (call);                                                      \
        ppu->cia = recomp_cia;                                                            \
        recomp_result;                                                                    \
    })
#define RECOMP_SLOW_VOID(call)                                                            \
    do {                                                                                  \
        uint64_t recomp_cia = ppu->cia;                                                   \
        RECOMP_STORE_REGS();                                                              \
        ppu->cia = recomp_at;                                                             \
        call;                                                                             \
        ppu->cia = recomp_cia;                                                            \
    } while (0)

#define RECOMP_READ(T, callback, addr)                                                    \
    ({                                                                                    \
        uint32_t recomp_ea = (uint32_t)(addr), recomp_offset;                             \
        RECOMP_INLINE(T, 0) ? recomp_load<T>(recomp_offset)                               \
                            : (T)RECOMP_SLOW(recomp_callbacks.callback(recomp_ea, ppu));  \
    })
#define RECOMP_WRITE(T, callback, addr, v)                                                \
    do {                                                                                  \
        uint32_t recomp_ea = (uint32_t)(addr), recomp_offset;                             \
        T recomp_value = (T)(v);                                                          \
        if (RECOMP_INLINE(T, 1))                                                          \
            recomp_store<T>(recomp_offset, recomp_value);                                 \
        else                                                                              \
            RECOMP_SLOW_VOID(recomp_callbacks.callback(recomp_ea, recomp_value, ppu));    \
    } while (0)

#define READ_MEM_1(addr) uint8_t RESULT = RECOMP_READ(uint8_t, Read8, addr)
#define READ_MEM_2(addr) uint16_t RESULT = RECOMP_READ(uint16_t, Read16, addr)
#define READ_MEM_4(addr) uint32_t RESULT = RECOMP_READ(uint32_t, Read32, addr)
#define READ_MEM_8(addr) uint64_t RESULT = RECOMP_READ(uint64_t, Read64, addr)
#define WRITE_MEM_1(addr, v) RECOMP_WRITE(uint8_t, Write8, addr, v)
#define WRITE_MEM_2(addr, v) RECOMP_WRITE(uint16_t, Write16, addr, v)
#define WRITE_MEM_4(addr, v) RECOMP_WRITE(uint32_t, Write32, addr, v)
#define WRITE_MEM_8(addr, v) RECOMP_WRITE(uint64_t, Write64, addr, v)
#define CLEAR_MEM_128(addr) RECOMP_SLOW_VOID(recomp_callbacks.Clear128((uint32_t)(addr), ppu))

// Floating point exactly as the interpreter: single values change format by
// the architecture's bit rules (FLOAT_TO_I32 takes the register's double),
// arithmetic gives the architected NaNs and rounds single forms once.
#define I32_TO_FLOAT(x) bit_cast<double>(ppu_fp_single_to_double((uint32_t)(x)))
#define FLOAT_TO_I32(x) ppu_fp_double_to_single(bit_cast<uint64_t>((double)(x)))
#define I64_TO_DOUBLE(x) bit_cast<double>((uint64_t)(x))
#define DOUBLE_TO_I64(x) bit_cast<uint64_t>((double)(x))
#define FP_ADD(a, b) ppu_fp_add((a), (b))
#define FP_ADDS(a, b) ppu_fp_adds((a), (b))
#define FP_SUB(a, b) ppu_fp_sub((a), (b))
#define FP_SUBS(a, b) ppu_fp_subs((a), (b))
#define FP_MUL(a, c) ppu_fp_mul((a), (c))
#define FP_MULS(a, c) ppu_fp_muls((a), (c))
#define FP_DIV(a, b) ppu_fp_div((a), (b))
#define FP_DIVS(a, b) ppu_fp_divs((a), (b))
#define FP_SQRT(b) ppu_fp_sqrt(b)
#define FP_SQRTS(b) ppu_fp_sqrts(b)
// fmadd and its relatives: frA x frC + frB, NaN operands taken as the interpreter takes them.
#define FP_MADD(a, c, b) ppu_fp_madd((a), (c), (b), (b))
#define FP_MADDS(a, c, b) ppu_fp_madds((a), (c), (b), (b))
#define FP_MSUB(a, c, b) ppu_fp_madd((a), (c), -(b), (b))
#define FP_MSUBS(a, c, b) ppu_fp_madds((a), (c), -(b), (b))
#define FP_NMADD(a, c, b) ppu_fp_negate_number(ppu_fp_madd((a), (c), (b), (b)))
#define FP_NMADDS(a, c, b) ppu_fp_negate_number(ppu_fp_madds((a), (c), (b), (b)))
#define FP_NMSUB(a, c, b) ppu_fp_negate_number(ppu_fp_madd((a), (c), -(b), (b)))
#define FP_NMSUBS(a, c, b) ppu_fp_negate_number(ppu_fp_madds((a), (c), -(b), (b)))
// The saturating conversions, in the rounding mode given (FPSCR's RN, or 1: toward zero).
#define FP_CTIW(b, mode) ((int64_t)ppu_fp_to_int32((b), (mode)))
#define FP_CTID(b, mode) ((int64_t)ppu_fp_to_int64((b), (mode)))

struct RecompBitCounts
{
    uint8_t Count[256];
    constexpr RecompBitCounts() : Count()
    {
        for (int i = 0; i < 256; i++)
            Count[i] = (uint8_t)((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) + ((i >> 4) & 1) +
                                 ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
    }
};
static constexpr RecompBitCounts recomp_bit_counts;
#define bits (recomp_bit_counts.Count)
