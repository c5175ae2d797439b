// Load and store executors and the routing of a guest access by address region:
// main memory and its stack alias (attribute-checked), RSX local memory
// (unchecked, its stores told to the write-watch), and the devices of guest
// memory's address map. Guest memory is big-endian; every access swaps.
#include <type_traits>
#include "bit_cast.h"
#include "log.h"
#include "memory.h"
#include "ppu/ppu_exec_tables.h"
#include "ppu/ppu_fp_ops.h"
#include "ppu/ppu_mem_fast.h"

enum : u32
{
    REGION_SIZE = 0x10000000,
    STACK_ALIAS_OFFSET = 0x20000000,
    RSX_LOCAL_OFFSET = 0x30000000,
    DCBZ_BLOCK = 128,
    THREAD_NAME_SHOWN = 127,
};

// The register operands; the register part of the context is packed, so these
// name the fields rather than bind references.
#define RD(inst, ctx) ((ctx)->gpr[(inst)->F1])
#define RA(inst, ctx) ((ctx)->gpr[(inst)->F2])
#define RB(inst, ctx) ((ctx)->gpr[(inst)->F3])

static inline u32 cia(PpuContext* ctx) { return (u32)ctx->cia; }

// Effective addresses, modulo 2^32. The "0" forms read 0 for rA = 0; the update
// forms always use rA.
static inline u32 ea_d0(const PpuInst* inst, PpuContext* ctx)
{
    return (u32)((inst->F2 ? RA(inst, ctx) : 0) + (u64)(i64)(i16)ppu_inst_u16(inst));
}

static inline u32 ea_d(const PpuInst* inst, PpuContext* ctx)
{
    return (u32)(RA(inst, ctx) + (u64)(i64)(i16)ppu_inst_u16(inst));
}

static inline u32 ea_ds0(const PpuInst* inst, PpuContext* ctx)
{
    return (u32)((inst->F2 ? RA(inst, ctx) : 0) + (u64)(i64)(i16)(ppu_inst_u16(inst) << 2));
}

static inline u32 ea_ds(const PpuInst* inst, PpuContext* ctx)
{
    return (u32)(RA(inst, ctx) + (u64)(i64)(i16)(ppu_inst_u16(inst) << 2));
}

static inline u32 ea_x0(const PpuInst* inst, PpuContext* ctx)
{
    return (u32)((inst->F2 ? RA(inst, ctx) : 0) + RB(inst, ctx));
}

static inline u32 ea_x(const PpuInst* inst, PpuContext* ctx)
{
    return (u32)(RA(inst, ctx) + RB(inst, ctx));
}

// Failures: the instruction's address and the guest address that failed.

// ea lies in main memory or its stack alias; the message names the address the
// guest used.
[[noreturn]] static void access_fault(PpuContext* ctx, u32 ea, u32 size, i32 access)
{
    // Name the first word of the access that lacks the attribute.
    const u32 alias = ea & STACK_ALIAS_OFFSET;
    u32 failed = ea + size - 1;
    for (u32 k = 0; k < size; k += 4)
        if (!mem_check(cia(ctx), ea - alias + k, access, 1)) {
            failed = ea + k;
            break;
        }
    if (access == MEM_ATTR_READ)
        FATAL("%08x: read from invalid addr %08x\n", cia(ctx), failed);
    FATAL("%08x: write to invalid addr %08x\n", cia(ctx), failed);
}

[[noreturn]] static void region_end_fault(PpuContext* ctx, u32 ea, u32 size)
{
    FATAL("%08x: access of %u bytes at %08x runs past the end of its region\n", cia(ctx), size, ea);
}

// A stack access that reached the guard below a thread's stack: the thread ran
// out of stack, and would overwrite whatever lies below.
[[noreturn]] static void stack_guard_fault(PpuContext* ctx, u32 ea)
{
    u32 address = ea - STACK_ALIAS_OFFSET;
    i32 id = ppu_thread_guard_owner(address);
    const char* name = id >= 0 ? ppu_threads[id].name : nullptr;
    FATAL("%08x: stack overflow: the access at %08x lies in the guard below the stack of thread %d \"%.*s\"\n",
          cia(ctx), ea, id, (int)THREAD_NAME_SHOWN, name ? name : "");
}

// The host address of a guest access that has one: RSX local memory unchecked, and
// everything else through the access check, which ends the program for addresses
// outside main memory and RSX local memory. The stack alias is main memory under
// another name, with the same attributes.
static inline u8* host_address(PpuContext* ctx, u32 ea, u32 size, i32 access)
{
    u8* base = ppu_exec_mem_base;
    switch (ea >> 28) {
    case 0x2: {
        if ((ea & (REGION_SIZE - 1)) > REGION_SIZE - size)
            region_end_fault(ctx, ea, size);
        const u32 main = ea - STACK_ALIAS_OFFSET;
        if (mem_guarded(main) || mem_guarded(main + size - 1))
            stack_guard_fault(ctx, ea);
        if (!mem_check(cia(ctx), main, access, size))
            access_fault(ctx, ea, size, access);
        return base + main;
    }
    case 0x4:
        if ((ea & (REGION_SIZE - 1)) > REGION_SIZE - size)
            region_end_fault(ctx, ea, size);
        // A texture cached from these bytes must be uploaded again.
        if (access == MEM_ATTR_WRITE)
            mem_notify_write(ea, size);
        return base + ea - RSX_LOCAL_OFFSET;
    default:
        if (!mem_check(cia(ctx), ea, access, size))
            access_fault(ctx, ea, size, access);
        return base + ea;
    }
}

u8* ppu_exec_host_address(PpuContext* ctx, u32 ea, u32 size, i32 access)
{
    return host_address(ctx, ea, size, access);
}

static inline u8 swap(u8 v) { return v; }
static inline u16 swap(u16 v) { return __builtin_bswap16(v); }
static inline u32 swap(u32 v) { return __builtin_bswap32(v); }
static inline u64 swap(u64 v) { return __builtin_bswap64(v); }

// Main memory and the stack alias, the accesses of nearly every instruction,
// take the inline path that the recompiled library shares (ppu_mem_fast.h).
// Null sends the access the general way below.
template <typename T>
static inline u8* fast_address(u32 ea, i32 access)
{
    u32 offset;
    return ppu_mem_fast_offset<T>(g_mem_attr[access == MEM_ATTR_READ ? 0 : 1], ea, &offset)
               ? ppu_exec_mem_base + offset
               : nullptr;
}

// A guest value of type T at ea, as a host number, routed by region: a device
// takes words and doublewords as plain numbers.
template <typename T>
static __attribute__((noinline)) T load_routed(PpuContext* ctx, u32 ea)
{
    if (const MemDevice* device = mem_map_device(ea)) {
        if (sizeof(T) == 4 && device->Read32)
            return (T)device->Read32(cia(ctx), ea);
        if (sizeof(T) == 8 && device->Read64)
            return (T)device->Read64(cia(ctx), ea);
    }
    T v;
    memcpy(&v, host_address(ctx, ea, sizeof(T), MEM_ATTR_READ), sizeof(T));
    return swap(v);
}

template <typename T>
static __attribute__((noinline)) void store_routed(PpuContext* ctx, u32 ea, T value)
{
    if (const MemDevice* device = mem_map_device(ea)) {
        if (sizeof(T) == 4 && device->Write32)
            return device->Write32(cia(ctx), ea, (u32)value);
        if (sizeof(T) == 8 && device->Write64)
            return device->Write64(cia(ctx), ea, (u64)value);
    }
    T v = swap(value);
    memcpy(host_address(ctx, ea, sizeof(T), MEM_ATTR_WRITE), &v, sizeof(T));
}

template <typename T>
static inline T load(PpuContext* ctx, u32 ea)
{
    if (const u8* p = fast_address<T>(ea, MEM_ATTR_READ)) {
        T v;
        memcpy(&v, p, sizeof(T));
        return swap(v);
    }
    return load_routed<T>(ctx, ea);
}

template <typename T>
static inline void store(PpuContext* ctx, u32 ea, T value)
{
    if (u8* p = fast_address<T>(ea, MEM_ATTR_WRITE)) {
        T v = swap(value);
        memcpy(p, &v, sizeof(T));
        return;
    }
    store_routed<T>(ctx, ea, value);
}

// The loads and stores of one register, described by an access: its memory
// type, its effective address, whether it updates rA (loads before the access,
// stores after it), and how the value reaches or leaves the register.

template <typename T, typename Extended, u32 (*EA)(const PpuInst*, PpuContext*), bool UPDATE = false>
struct GprLoad
{
    typedef T Mem;
    static constexpr bool Load = true, Update = UPDATE;
    static u32 Ea(const PpuInst* inst, PpuContext* ctx) { return EA(inst, ctx); }
    static void Put(const PpuInst* inst, PpuContext* ctx, T v) { RD(inst, ctx) = (u64)(Extended)v; }
};

template <typename T, u32 (*EA)(const PpuInst*, PpuContext*), bool UPDATE = false>
struct GprStore
{
    typedef T Mem;
    static constexpr bool Load = false, Update = UPDATE;
    static u32 Ea(const PpuInst* inst, PpuContext* ctx) { return EA(inst, ctx); }
    static T Get(const PpuInst* inst, PpuContext* ctx) { return (T)RD(inst, ctx); }
};

static inline u64 fpr_bits(PpuContext* ctx, u32 n) { return bit_cast<u64>(ctx->fpr[n]); }
static inline void fpr_set_bits(PpuContext* ctx, u32 n, u64 bits) { ctx->fpr[n] = bit_cast<double>(bits); }

// lfs widens the single to double; lfd loads the bit pattern.
template <typename T, u32 (*EA)(const PpuInst*, PpuContext*), bool UPDATE = false>
struct FprLoad
{
    typedef T Mem;
    static constexpr bool Load = true, Update = UPDATE;
    static u32 Ea(const PpuInst* inst, PpuContext* ctx) { return EA(inst, ctx); }
    static void Put(const PpuInst* inst, PpuContext* ctx, T v)
    {
        fpr_set_bits(ctx, inst->F1, sizeof(T) == 4 ? ppu_fp_single_to_double((u32)v) : (u64)v);
    }
};

// stfs narrows to single; stfd stores the bit pattern, stfiwx its low word.
enum FprStoreKind { FPR_SINGLE, FPR_DOUBLE, FPR_LOW_WORD };

template <FprStoreKind KIND, u32 (*EA)(const PpuInst*, PpuContext*), bool UPDATE = false>
struct FprStore
{
    typedef typename std::conditional<KIND == FPR_DOUBLE, u64, u32>::type Mem;
    static constexpr bool Load = false, Update = UPDATE;
    static u32 Ea(const PpuInst* inst, PpuContext* ctx) { return EA(inst, ctx); }
    static Mem Get(const PpuInst* inst, PpuContext* ctx)
    {
        u64 bits = fpr_bits(ctx, inst->F1);
        return KIND == FPR_SINGLE ? (Mem)ppu_fp_double_to_single(bits) : (Mem)bits;
    }
};

// The executor of an access.
template <typename A>
static inline void exec_access(const PpuInst* inst, PpuContext* ctx)
{
    const u32 ea = A::Ea(inst, ctx);
    if constexpr (A::Load) {
        if (A::Update)
            RA(inst, ctx) = ea;
        A::Put(inst, ctx, load<typename A::Mem>(ctx, ea));
    } else {
        store<typename A::Mem>(ctx, ea, A::Get(inst, ctx));
        if (A::Update)
            RA(inst, ctx) = ea;
    }
}

// The step of an access that leaves the fast path: cia is stored only here,
// where a fault can name it.
template <typename A>
static __attribute__((noinline)) PPU_RUN_ABI u64 run_access_routed(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    ctx->cia = cia;
    const u32 ea = A::Ea(inst, ctx);
    if constexpr (A::Load) {
        if (A::Update)
            RA(inst, ctx) = ea;
        A::Put(inst, ctx, load_routed<typename A::Mem>(ctx, ea));
    } else {
        store_routed<typename A::Mem>(ctx, ea, A::Get(inst, ctx));
        if (A::Update)
            RA(inst, ctx) = ea;
    }
    return ppu_run_next(inst + 1, ctx, cia + 4, count + 1);
}

template <typename A>
static inline __attribute__((always_inline)) u64 run_access(const PpuInst* inst, PpuContext* ctx, u64 cia, u64 count)
{
    typedef typename A::Mem T;
    const u32 ea = A::Ea(inst, ctx);
    u8* p = fast_address<T>(ea, A::Load ? MEM_ATTR_READ : MEM_ATTR_WRITE);
    if (__builtin_expect(!p, 0))
        return run_access_routed<A>(inst, ctx, cia, count);
    if constexpr (A::Load) {
        if (A::Update)
            RA(inst, ctx) = ea;
        T v;
        memcpy(&v, p, sizeof(T));
        A::Put(inst, ctx, swap(v));
    } else {
        T v = swap(A::Get(inst, ctx));
        memcpy(p, &v, sizeof(T));
        if (A::Update)
            RA(inst, ctx) = ea;
    }
    return ppu_run_next(inst + 1, ctx, cia + 4, count + 1);
}

#define ACCESS(fn, ...) \
    void fn(const PpuInst* i, PpuContext* c) { exec_access<__VA_ARGS__>(i, c); } \
    template <> PPU_RUN_ABI u64 ppu_run_access<fn>(const PpuInst* i, PpuContext* c, u64 cia, u64 n) \
    { \
        return run_access<__VA_ARGS__>(i, c, cia, n); \
    }

// Integer loads.
ACCESS(ppu_exec_lbz, GprLoad<u8, u64, ea_d0>)
ACCESS(ppu_exec_lhz, GprLoad<u16, u64, ea_d0>)
ACCESS(ppu_exec_lha, GprLoad<u16, i16, ea_d0>)
ACCESS(ppu_exec_lwz, GprLoad<u32, u64, ea_d0>)
ACCESS(ppu_exec_lwa, GprLoad<u32, i32, ea_ds0>)
ACCESS(ppu_exec_ld, GprLoad<u64, u64, ea_ds0>)
ACCESS(ppu_exec_lbzx, GprLoad<u8, u64, ea_x0>)
ACCESS(ppu_exec_lhzx, GprLoad<u16, u64, ea_x0>)
ACCESS(ppu_exec_lhax, GprLoad<u16, i16, ea_x0>)
ACCESS(ppu_exec_lwzx, GprLoad<u32, u64, ea_x0>)
ACCESS(ppu_exec_lwax, GprLoad<u32, i32, ea_x0>)
ACCESS(ppu_exec_ldx, GprLoad<u64, u64, ea_x0>)
ACCESS(ppu_exec_lbzu, GprLoad<u8, u64, ea_d, true>)
ACCESS(ppu_exec_lhzu, GprLoad<u16, u64, ea_d, true>)
ACCESS(ppu_exec_lhau, GprLoad<u16, i16, ea_d, true>)
ACCESS(ppu_exec_lwzu, GprLoad<u32, u64, ea_d, true>)
ACCESS(ppu_exec_ldu, GprLoad<u64, u64, ea_ds, true>)
ACCESS(ppu_exec_lbzux, GprLoad<u8, u64, ea_x, true>)
ACCESS(ppu_exec_lhzux, GprLoad<u16, u64, ea_x, true>)
ACCESS(ppu_exec_lhaux, GprLoad<u16, i16, ea_x, true>)
ACCESS(ppu_exec_lwzux, GprLoad<u32, u64, ea_x, true>)
ACCESS(ppu_exec_lwaux, GprLoad<u32, i32, ea_x, true>)
ACCESS(ppu_exec_ldux, GprLoad<u64, u64, ea_x, true>)

// Integer stores: the low bytes of rS.
ACCESS(ppu_exec_stb, GprStore<u8, ea_d0>)
ACCESS(ppu_exec_sth, GprStore<u16, ea_d0>)
ACCESS(ppu_exec_stw, GprStore<u32, ea_d0>)
ACCESS(ppu_exec_std, GprStore<u64, ea_ds0>)
ACCESS(ppu_exec_stbx, GprStore<u8, ea_x0>)
ACCESS(ppu_exec_sthx, GprStore<u16, ea_x0>)
ACCESS(ppu_exec_stwx, GprStore<u32, ea_x0>)
ACCESS(ppu_exec_stdx, GprStore<u64, ea_x0>)
ACCESS(ppu_exec_stbu, GprStore<u8, ea_d, true>)
ACCESS(ppu_exec_sthu, GprStore<u16, ea_d, true>)
ACCESS(ppu_exec_stwu, GprStore<u32, ea_d, true>)
ACCESS(ppu_exec_stdu, GprStore<u64, ea_ds, true>)
ACCESS(ppu_exec_stbux, GprStore<u8, ea_x, true>)
ACCESS(ppu_exec_sthux, GprStore<u16, ea_x, true>)
ACCESS(ppu_exec_stwux, GprStore<u32, ea_x, true>)
ACCESS(ppu_exec_stdux, GprStore<u64, ea_x, true>)

// Floating-point loads and stores.
ACCESS(ppu_exec_lfs, FprLoad<u32, ea_d0>)
ACCESS(ppu_exec_lfsx, FprLoad<u32, ea_x0>)
ACCESS(ppu_exec_lfd, FprLoad<u64, ea_d0>)
ACCESS(ppu_exec_lfdx, FprLoad<u64, ea_x0>)
ACCESS(ppu_exec_lfsu, FprLoad<u32, ea_d, true>)
ACCESS(ppu_exec_lfsux, FprLoad<u32, ea_x, true>)
ACCESS(ppu_exec_lfdu, FprLoad<u64, ea_d, true>)
ACCESS(ppu_exec_lfdux, FprLoad<u64, ea_x, true>)
ACCESS(ppu_exec_stfs, FprStore<FPR_SINGLE, ea_d0>)
ACCESS(ppu_exec_stfsx, FprStore<FPR_SINGLE, ea_x0>)
ACCESS(ppu_exec_stfd, FprStore<FPR_DOUBLE, ea_d0>)
ACCESS(ppu_exec_stfdx, FprStore<FPR_DOUBLE, ea_x0>)
ACCESS(ppu_exec_stfiwx, FprStore<FPR_LOW_WORD, ea_x0>)
ACCESS(ppu_exec_stfsu, FprStore<FPR_SINGLE, ea_d, true>)
ACCESS(ppu_exec_stfsux, FprStore<FPR_SINGLE, ea_x, true>)
ACCESS(ppu_exec_stfdu, FprStore<FPR_DOUBLE, ea_d, true>)
ACCESS(ppu_exec_stfdux, FprStore<FPR_DOUBLE, ea_x, true>)

// Byte-reversed forms: the normal access with the value's bytes turned round.

void ppu_exec_lhbrx(const PpuInst* i, PpuContext* c) { RD(i, c) = swap(load<u16>(c, ea_x0(i, c))); }
void ppu_exec_lwbrx(const PpuInst* i, PpuContext* c) { RD(i, c) = swap(load<u32>(c, ea_x0(i, c))); }
void ppu_exec_sthbrx(const PpuInst* i, PpuContext* c) { store<u16>(c, ea_x0(i, c), swap((u16)RD(i, c))); }
void ppu_exec_stwbrx(const PpuInst* i, PpuContext* c) { store<u32>(c, ea_x0(i, c), swap((u32)RD(i, c))); }

// Multiple words: each routed by itself.

void ppu_exec_lmw(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = ea_d0(inst, ctx);
    for (u32 r = inst->F1; r < 32; r++, ea += 4)
        ctx->gpr[r] = load<u32>(ctx, ea);
}

void ppu_exec_stmw(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = ea_d0(inst, ctx);
    for (u32 r = inst->F1; r < 32; r++, ea += 4)
        store<u32>(ctx, ea, (u32)ctx->gpr[r]);
}

// Strings: n bytes between memory and the low words of consecutive registers from
// rD, wrapping from r31 to r0, four bytes to a register and the first byte highest.
// A load clears each register it starts, so the last one is padded with zeros; a
// count of 0 moves nothing. Each byte is routed by itself.

static void load_string(const PpuInst* inst, PpuContext* ctx, u32 ea, u32 n)
{
    for (u32 k = 0, r = inst->F1; k < n; k++, ea++) {
        u32 shift = 24 - 8 * (k & 3);
        if ((k & 3) == 0) {
            if (k)
                r = (r + 1) & 31;
            ctx->gpr[r] = 0;
        }
        ctx->gpr[r] |= (u64)load<u8>(ctx, ea) << shift;
    }
}

static void store_string(const PpuInst* inst, PpuContext* ctx, u32 ea, u32 n)
{
    for (u32 k = 0, r = inst->F1; k < n; k++, ea++) {
        if (k && (k & 3) == 0)
            r = (r + 1) & 31;
        store<u8>(ctx, ea, (u8)(ctx->gpr[r] >> (24 - 8 * (k & 3))));
    }
}

// The immediate forms take NB (0 meaning 32) and rA or 0; the indexed forms take the
// count from XER's low seven bits.
static inline u32 string_count_immediate(const PpuInst* inst) { return inst->F3 ? inst->F3 : 32; }
static inline u32 string_count_xer(PpuContext* ctx) { return (u32)ctx->xer & 0x7F; }

void ppu_exec_lswi(const PpuInst* i, PpuContext* c) { load_string(i, c, i->F2 ? (u32)RA(i, c) : 0, string_count_immediate(i)); }
void ppu_exec_lswx(const PpuInst* i, PpuContext* c) { load_string(i, c, ea_x0(i, c), string_count_xer(c)); }
void ppu_exec_stswi(const PpuInst* i, PpuContext* c) { store_string(i, c, i->F2 ? (u32)RA(i, c) : 0, string_count_immediate(i)); }
void ppu_exec_stswx(const PpuInst* i, PpuContext* c) { store_string(i, c, ea_x0(i, c), string_count_xer(c)); }

// dcbz: the 128-byte block that holds the address becomes zero. Main memory and
// its stack alias check the write attribute of the block's first and last word.
static void clear_block(PpuContext* ctx, u32 ea)
{
    u32 block = ea & ~(DCBZ_BLOCK - 1);
    u32 top = block >> 28;
    if (top == 0x4) {
        mem_notify_write(block, DCBZ_BLOCK);
        memset(ppu_exec_mem_base + block - RSX_LOCAL_OFFSET, 0, DCBZ_BLOCK);
        return;
    }
    u32 main = top == 0x2 ? block - STACK_ALIAS_OFFSET : block;
    if (top == 0x2 && mem_guarded(main))
        stack_guard_fault(ctx, block);
    u32 last = DCBZ_BLOCK - 4;
    if (!mem_check(cia(ctx), main, MEM_ATTR_WRITE, 4))
        access_fault(ctx, block, 4, MEM_ATTR_WRITE);
    if (!mem_check(cia(ctx), main + last, MEM_ATTR_WRITE, 4))
        access_fault(ctx, block + last, 4, MEM_ATTR_WRITE);
    memset(ppu_exec_mem_base + main, 0, DCBZ_BLOCK);
}

void ppu_exec_dcbz(const PpuInst* inst, PpuContext* ctx)
{
    clear_block(ctx, ea_x0(inst, ctx));
}

// icbi: the guest has changed code in the block that holds the address; its
// decodings are dropped, whichever region names the block.
void ppu_exec_icbi(const PpuInst* inst, PpuContext* ctx)
{
    u32 block = ea_x0(inst, ctx) & ~(DCBZ_BLOCK - 1);
    if ((block >> 28) == 0x2)
        block -= STACK_ALIAS_OFFSET;
    ppu_decode_cache_invalidate(block, DCBZ_BLOCK);
}

// Reservations: lwarx and ldarx remember the address and the bytes they loaded;
// stwcx. and stdcx. store only while the reservation is theirs and the memory
// still holds those bytes, by one compare-and-swap, so that guest atomic loops
// work across PPU threads while plain loads and stores pay nothing.

template <typename T>
static inline T* reserved_word(PpuContext* ctx, u32 ea, i32 access)
{
    if (ea & (sizeof(T) - 1))
        FATAL("%08x: reservation access at unaligned address %08x\n", cia(ctx), ea);
    return (T*)host_address(ctx, ea, sizeof(T), access);
}

template <typename T>
static inline void load_reserve(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = ea_x0(inst, ctx);
    T raw = __atomic_load_n(reserved_word<T>(ctx, ea, MEM_ATTR_READ), __ATOMIC_ACQUIRE);
    ctx->resv_addr = ea;
    ctx->resv_size = sizeof(T);
    ctx->resv_value = raw;
    RD(inst, ctx) = swap(raw);
}

template <typename T>
static inline void store_conditional(const PpuInst* inst, PpuContext* ctx)
{
    u32 ea = ea_x0(inst, ctx);
    bool stored = false;
    if (ctx->resv_size == sizeof(T) && ctx->resv_addr == ea) {
        T expected = (T)ctx->resv_value;
        stored = __atomic_compare_exchange_n(reserved_word<T>(ctx, ea, MEM_ATTR_WRITE), &expected,
                                             swap((T)RD(inst, ctx)), false, __ATOMIC_SEQ_CST,
                                             __ATOMIC_SEQ_CST);
    }
    ctx->resv_size = 0;
    u32 field = (stored ? 2u : 0u) | ((ctx->xer >> 31) & 1);
    ctx->cr = (ctx->cr & 0x0FFFFFFF) | (field << 28);
}

void ppu_exec_lwarx(const PpuInst* i, PpuContext* c) { load_reserve<u32>(i, c); }
void ppu_exec_ldarx(const PpuInst* i, PpuContext* c) { load_reserve<u64>(i, c); }
void ppu_exec_stwcx_(const PpuInst* i, PpuContext* c) { store_conditional<u32>(i, c); }
void ppu_exec_stdcx_(const PpuInst* i, PpuContext* c) { store_conditional<u64>(i, c); }

// The same routing for the recompiled code's memory callbacks, so that the two
// can never treat an address differently.
u8 ppu_mem_read8(u32 ea, PpuContext* ctx) { return load<u8>(ctx, ea); }
u16 ppu_mem_read16(u32 ea, PpuContext* ctx) { return load<u16>(ctx, ea); }
u32 ppu_mem_read32(u32 ea, PpuContext* ctx) { return load<u32>(ctx, ea); }
u64 ppu_mem_read64(u32 ea, PpuContext* ctx) { return load<u64>(ctx, ea); }
void ppu_mem_write8(u32 ea, u8 value, PpuContext* ctx) { store<u8>(ctx, ea, value); }
void ppu_mem_write16(u32 ea, u16 value, PpuContext* ctx) { store<u16>(ctx, ea, value); }
void ppu_mem_write32(u32 ea, u32 value, PpuContext* ctx) { store<u32>(ctx, ea, value); }
void ppu_mem_write64(u32 ea, u64 value, PpuContext* ctx) { store<u64>(ctx, ea, value); }
void ppu_mem_clear128(u32 ea, PpuContext* ctx) { clear_block(ctx, ea); }

PPU_EXEC_MEM_ROWS(PPU_RUN_DEFINE, PPU_NO_ROW)
