// Guest memory, the decoder and an empty thread table with a main thread, for
// tests that run hand-assembled code on PPU threads.
#pragma once
#include <cstring>
#include "elf.h"
#include "memory.h"
#include "ppu/ppu_exec.h"
#include "syscall.h"
#include "test_util.h"

namespace ppu_asm {
inline u32 addi(u32 rt, u32 ra, i32 si) { return (14u << 26) | (rt << 21) | (ra << 16) | ((u32)si & 0xFFFF); }
inline u32 li(u32 rt, i32 si) { return addi(rt, 0, si); }
inline u32 b(i32 offset, u32 aa = 0, u32 lk = 0) { return (18u << 26) | ((u32)offset & 0x3FFFFFC) | (aa << 1) | lk; }
inline u32 bc(u32 bo, u32 bi, i32 offset, u32 aa = 0, u32 lk = 0)
{
    return (16u << 26) | (bo << 21) | (bi << 16) | ((u32)offset & 0xFFFC) | (aa << 1) | lk;
}
inline u32 bclr(u32 bo, u32 bi, u32 lk = 0) { return (19u << 26) | (bo << 21) | (bi << 16) | (16u << 1) | lk; }
inline u32 bcctr(u32 bo, u32 bi, u32 lk = 0) { return (19u << 26) | (bo << 21) | (bi << 16) | (528u << 1) | lk; }
inline u32 blr() { return bclr(20, 0); }
inline u32 mr(u32 ra, u32 rs) { return (31u << 26) | (rs << 21) | (ra << 16) | (rs << 11) | (444u << 1); }
inline u32 cmpwi(u32 crf, u32 ra, i32 si) { return (11u << 26) | (crf << 23) | (ra << 16) | ((u32)si & 0xFFFF); }
inline u32 sc() { return 0x44000002; }
} // namespace ppu_asm

// A system call for the tests, installed by those that need it: the calling
// thread exits with r3 as its status.
enum : u32 { TEST_SYSCALL_EXIT = 41 };
inline void test_sys_exit(PpuContext* ctx) { ppu_thread_exit((i32)ctx->id, ctx->gpr[3]); }

class PpuTest : public ::testing::Test
{
protected:
    enum : u32
    {
        IMAGE_END = 0x100000, // the heap starts above it
        CODE = 0x10000,
        DESC = 0x8000,
        DATA = 0x9000,
    };

    static void SetUpTestSuite()
    {
        mem_init();
        mem_heap_init(IMAGE_END);
        ppu_decode_init();
        ppu_exec_set_mem_base();
        ppu_decode_cache_init(IMAGE_END / 4);
    }

    static void TearDownTestSuite()
    {
        ppu_decode_cache_free();
        mem_shutdown();
    }

    void SetUp() override
    {
        syscall_init();
        ppu_thread_init();
        memset(mem_get_base(), 0, IMAGE_END);
        ppu_decode_cache_init(IMAGE_END / 4);
        mem_set_attr(DESC, IMAGE_END - DESC, MEM_ATTR_READ | MEM_ATTR_WRITE);
        Main = ppu_thread_create(0, Desc(CODE), 0x10000, 0x100000, nullptr, 0, 0, 0, "Main thread");
    }

    void TearDown() override
    {
        for (u32 i = 0; i < PPU_THREAD_MAX; i++)
            if (!ppu_threads[i].free)
                ppu_thread_destroy(ppu_threads[i].ctx);
    }

    // As the guest sees it: the stack alias and RSX local memory included.
    static u8* Host(u32 address)
    {
        u32 region = address >> 28;
        return mem_get_base() + address - (region == 2 ? 0x20000000 : region == 4 ? 0x30000000 : 0);
    }

    static void Put32(u32 address, u32 value)
    {
        value = __builtin_bswap32(value);
        memcpy(Host(address), &value, 4);
    }

    static void Put64(u32 address, u64 value)
    {
        value = __builtin_bswap64(value);
        memcpy(Host(address), &value, 8);
    }

    static u32 Get32(u32 address)
    {
        u32 v;
        memcpy(&v, Host(address), 4);
        return __builtin_bswap32(v);
    }

    // Decodes the word and executes it at CODE on ctx; returns nia.
    static u64 ExecWord(PpuContext* ctx, u32 word)
    {
        PpuInst inst = {};
        ppu_decode(&inst, word);
        ctx->cia = CODE;
        ppu_exec_step(&inst, ctx);
        return ctx->nia;
    }

    static void Code(u32 address, std::initializer_list<u32> words)
    {
        for (u32 w : words) {
            Put32(address, w);
            address += 4;
        }
    }

    // A descriptor for the entry address, placed in the descriptor area.
    u32 Desc(u32 entry, u32 toc = 0x1234)
    {
        u32 at = DESC + 8 * NextDesc++;
        Put32(at, entry);
        Put32(at + 4, toc);
        return at;
    }

    PpuContext* Main = nullptr;
    u32 NextDesc = 0;
};
