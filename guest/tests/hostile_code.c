/* Code that the program changes as it runs: a function built in a data array
   runs, is rewritten, and runs again with its new instruction. Then a thread
   whose entry is not a multiple of 4 must be refused. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* li r3, 1; blr */
static uint32_t g_code[2] = {0x38600001, 0x4e800020};

static int call_code(void)
{
    /* A 64-bit function descriptor: entry, TOC, environment. */
    static uint64_t desc[3];
    desc[0] = (uint64_t)(uintptr_t)g_code;
    int (*function)(void) = (int (*)(void))(void *)desc;
    return function();
}

static void worker(uint64_t argument)
{
    sys_ppu_thread_exit(argument);
}

int main(void)
{
    static uint32_t misaligned[2];
    const uint32_t *desc = (const uint32_t *)(uintptr_t)KIT_FDESC(worker);
    uint64_t thread;

    out_printf("first: %d\n", call_code());
    g_code[0] = 0x38600002; /* li r3, 2 */
    __asm__ volatile("dcbst 0,%0\n\tsync\n\ticbi 0,%0\n\tisync" : : "r"(g_code) : "memory");
    out_printf("rewritten: %d\n", call_code());

    misaligned[0] = desc[0] + 2;
    misaligned[1] = desc[1];
    out_printf("misaligned entry %08x\n", misaligned[0]);
    sys_ppu_thread_create(&thread, (guest_addr_t)(uintptr_t)misaligned, 0, 1000, 0x4000, 0, "misaligned");
    out_printf("created\n");
    return 0;
}
