#include "ppu/ppu_recompiler.h"
#include "cfg.h"
#include "elf.h"
#include "host/dynlib.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_mem_fast.h"

typedef int (*RecompInitFn)(const RecompCallback* table);
typedef void (*RecompInitMemoryFn)(const PpuMemMap* map);
typedef u32 (*RecompNumFn)();
typedef u32 (*RecompIndexFn)(u32 index);
typedef void (*RecompFuncFn)(u32 index, PpuContext* ctx);
typedef const u32* (*RecompCodeRangeFn)(u32 index, u32* first, u32* last);

u8 g_recomp_enabled = 0;
u32 g_recomp_code_base = 0;
u32 g_recomp_code_size = 0;
u32* g_recomp_bitmap = nullptr;
RecompPatch* g_recomp_patches = nullptr;
u32 g_recomp_patch_count = 0;
static u32 s_patch_capacity = 0;

static void* s_dll = nullptr;
static char s_dll_path[RECOMP_PATH_MAX];
static RecompInitFn s_init = nullptr;
static RecompInitMemoryFn s_init_memory = nullptr;
static RecompNumFn s_func_num = nullptr;
static RecompIndexFn s_func_addr = nullptr;
static RecompFuncFn s_func = nullptr;
static RecompNumFn s_code_range_num = nullptr;
static RecompCodeRangeFn s_code_range = nullptr;

// What the guest's import stub would do: save r2 on the stack, then call the
// function that the import slot's descriptor names, whose code is an import
// thunk; the HLE executor looks the handler up in the registry and sets nia to LR.
static void cb_prx_call(PpuContext* ctx, u32 slot, u32 offset)
{
    ppu_mem_write64((u32)ctx->gpr[1] + offset, ctx->gpr[2], ctx);
    u32 descriptor = ppu_mem_read32(slot, ctx);
    u32 code = ppu_mem_read32(descriptor, ctx);
    u64 cia = ctx->cia;
    ctx->cia = code;
    ppu_exec_prx_call(nullptr, ctx);
    ctx->cia = cia;
}

template <class F>
static constexpr RecompCallback callback(F f)
{
    return reinterpret_cast<RecompCallback>(f);
}

// Guest memory through the interpreter's own routing (values in host order),
// the return through LR, the import call.
const RecompCallback ppu_recomp_callbacks[RECOMP_CALLBACK_SLOTS] = {
    callback(ppu_mem_write64), callback(ppu_mem_write32), callback(ppu_mem_write16), callback(ppu_mem_write8),
    callback(ppu_mem_clear128), callback(ppu_mem_read64), callback(ppu_mem_read32), callback(ppu_mem_read16),
    callback(ppu_mem_read8), callback(ppu_exec_bclr), callback(cb_prx_call), nullptr,
};

// Start-up and the library.

void ppu_recomp_init()
{
    if (cfg_get_ppu_recompiler() != 0)
        g_recomp_enabled = 1;
    const char* dll = cfg_get_dll();
    if (dll[0])
        ppu_recomp_load_dll(dll);
}

static void* required_export(void* dll, const char* name)
{
    void* f = host_dll_symbol(dll, name);
    if (!f)
        FATAL("Can't import functions: %s has no export %s\n", s_dll_path, name);
    return f;
}

void ppu_recomp_load_dll(const char* path)
{
    s_dll = host_dll_load(path, s_dll_path, sizeof(s_dll_path));
    if (!s_dll)
        FATAL("Can't load dll %s\n", s_dll_path);
    log_printf("recompiled library: %s\n", s_dll_path);
    s_init = (RecompInitFn)required_export(s_dll, "recomp_init");
    s_init_memory = (RecompInitMemoryFn)required_export(s_dll, "recomp_init_memory");
    s_func_num = (RecompNumFn)required_export(s_dll, "recomp_func_num");
    s_func_addr = (RecompIndexFn)required_export(s_dll, "recomp_func_addr");
    s_func = (RecompFuncFn)required_export(s_dll, "recomp_func");
    s_code_range_num = (RecompNumFn)required_export(s_dll, "recomp_code_range_num");
    s_code_range = (RecompCodeRangeFn)required_export(s_dll, "recomp_code_range");
    int result = s_init(ppu_recomp_callbacks);
    if (result != 0)
        FATAL("%s: recomp_init refused the callback table (%d)\n", s_dll_path, result);
    // The compiled loads and stores take the interpreter's inline path over the same memory.
    PpuMemMap map = {ppu_exec_mem_base, {g_mem_attr[0], g_mem_attr[1]}};
    s_init_memory(&map);
}

bool ppu_recomp_dll_loaded()
{
    return s_dll != nullptr;
}

void ppu_recomp_unload_dll()
{
    if (!s_dll)
        return;
    host_dll_free(s_dll);
    s_dll = nullptr;
    s_init = nullptr;
    s_init_memory = nullptr;
    s_func_num = nullptr;
    s_func_addr = nullptr;
    s_func = nullptr;
    s_code_range_num = nullptr;
    s_code_range = nullptr;
}

// The code range and the bitmap. The range is kept in every mode: install
// checks the library's entries against it.

void ppu_recomp_set_code_range(u32 base, u32 size, u32 first, u32 last)
{
    if (base == 0)
        return;
    g_recomp_code_base = base;
    g_recomp_code_size = size;
    if (!g_recomp_enabled)
        return;
    u32 n = size >> 5;
    memtrack_free(g_recomp_bitmap);
    g_recomp_bitmap = (u32*)memtrack_malloc(n * 4, __FILE__, __LINE__);
    memset(g_recomp_bitmap, 0, n * 4);
    if (cfg_get_ppu_recompiler() == 2 && first < last) {
        // Only words of the covered range can be marked.
        u32 end = base + (n << 5);
        u32 stop = last < end ? last : end;
        for (u32 a = first < base ? base : first; a < stop; a += 4)
            ppu_recomp_mark_branch_target(a);
    }
}

void ppu_recomp_mark_branch_target(u32 address)
{
    if (!g_recomp_enabled || !g_recomp_bitmap)
        return;
    u32 w = (address - g_recomp_code_base) >> 2;
    if ((w >> 3) < (g_recomp_code_size >> 5))
        __atomic_fetch_or(&g_recomp_bitmap[w >> 3], 1u << (w & 7), __ATOMIC_RELAXED);
}

bool ppu_recomp_is_marked(u32 address)
{
    if (!g_recomp_bitmap)
        return false;
    u32 w = (address - g_recomp_code_base) >> 2;
    if ((w >> 3) >= (g_recomp_code_size >> 5))
        return false;
    return (__atomic_load_n(&g_recomp_bitmap[w >> 3], __ATOMIC_RELAXED) >> (w & 7)) & 1;
}

// Patching.

static u32 guest_word(u32 address)
{
    u32 w;
    memcpy(&w, mem_get_base() + address, 4);
    return __builtin_bswap32(w);
}

static void set_guest_word(u32 address, u32 value)
{
    u32 w = __builtin_bswap32(value);
    memcpy(mem_get_base() + address, &w, 4);
}

// Only instruction words of the executable's code can be library entries.
static bool in_code(u32 a)
{
    return (a & 3) == 0 && a >= g_recomp_code_base && a - g_recomp_code_base < g_recomp_code_size &&
           a < MEM_MAIN_SIZE && mem_attr_bit(2, a >> 2);
}

// The library carries the executable's words it was built from; any word that
// differs now (a changed program, or another one) refuses it, naming the first.
static void check_code(u32 entry_count)
{
    u32 n = s_code_range_num();
    u32 previous_last = 0;
    for (u32 k = 0; k < n; k++) {
        u32 first, last;
        const u32* words = s_code_range(k, &first, &last);
        if (first > last || !in_code(first) || !in_code(last) || (k > 0 && first <= previous_last))
            FATAL("%s: code range %u (%08x to %08x) is not in order in the executable's code\n", s_dll_path, k,
                  first, last);
        previous_last = last;
        for (u32 a = first; a <= last; a += 4, words++)
            if (*words != guest_word(a))
                FATAL("%s was built from other code: the executable differs first at %08x (%08x, the library "
                      "compiled %08x)\n",
                      s_dll_path, a, guest_word(a), *words);
    }
    for (u32 i = 0; i < entry_count; i++) {
        u32 a = s_func_addr(i);
        if (!in_code(a))
            FATAL("%s: entry %u at %08x is not an instruction of the executable's code\n", s_dll_path, i, a);
        // The last range that starts at or below a (they are in order).
        u32 low = 0, high = n, first = 0, last = 0;
        while (low < high) {
            u32 mid = low + (high - low) / 2;
            u32 f, l;
            s_code_range(mid, &f, &l);
            if (f <= a) {
                first = f, last = l;
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (low == 0 || a < first || a > last)
            FATAL("%s: entry %u at %08x lies outside the code it was built from\n", s_dll_path, i, a);
    }
}

void ppu_recomp_install()
{
    if (!s_dll)
        return;
    u32 n = s_func_num();
    if (n > RECOMP_MAX_ENTRIES)
        FATAL("blocks_num >= 0x3FFFFFF\n");
    // Everything is checked before anything is patched.
    check_code(n);
    for (u32 i = 0; i < n; i++) {
        u32 a = s_func_addr(i);
        memtrack_append(g_recomp_patches, g_recomp_patch_count, s_patch_capacity, RecompPatch{a, guest_word(a), 0},
                        __FILE__, __LINE__);
        set_guest_word(a, RECOMP_CALL_OPCODE | i);
    }
}

// The loader's step once the code is in memory: the code range, then the patches.
static void code_loaded(u32 code_base, u32 code_size, u32 first, u32 last)
{
    ppu_recomp_set_code_range(code_base, code_size, first, last);
    ppu_recomp_install();
}

static const struct RecompLoaderHook
{
    RecompLoaderHook() { elf_set_code_loaded_hook(code_loaded); }
} s_loader_hook;

void ppu_recomp_restore_patches()
{
    // Backwards, so that of two entries at one address the first one's saved
    // word, the executable's own, is written last.
    for (u32 i = g_recomp_patch_count; i-- > 0;)
        set_guest_word(g_recomp_patches[i].Address, g_recomp_patches[i].Word);
    memtrack_free(g_recomp_patches);
    g_recomp_patches = nullptr;
    g_recomp_patch_count = 0;
    s_patch_capacity = 0;
}

void ppu_recomp_shutdown()
{
    ppu_recomp_unload_dll();
    if (g_recomp_enabled) {
        g_recomp_enabled = 0;
        memtrack_free(g_recomp_bitmap);
        g_recomp_bitmap = nullptr;
    }
    // Only the library's patches may remain; guest memory is discarded with them.
    if (g_recomp_patches)
        memtrack_free(g_recomp_patches);
    g_recomp_patches = nullptr;
    g_recomp_patch_count = 0;
    s_patch_capacity = 0;
    g_recomp_code_base = 0;
    g_recomp_code_size = 0;
}

void ppu_recomp_call(u32 index, PpuContext* ctx)
{
    if (!s_func || index >= g_recomp_patch_count)
        FATAL("[%08x] recompiled call %u without a loaded library entry\n", (u32)ctx->cia, index);
    if (g_recomp_patches[index].Address != ctx->cia)
        FATAL("[%08x] recompiled call %u outside its entry at %08x\n", (u32)ctx->cia, index,
              g_recomp_patches[index].Address);
    s_func(index, ctx);
}
