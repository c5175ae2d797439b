/* SPURS with a task that never ends: a PPU thread joins it, finalize stops
   its SPU and the join ends with the cancellation code. */
#include <cellSpurs.h>
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Checks that finalizing a SPURS instance ends a join on a task that is still running. main sets
   up the instance, a taskset and one task, then starts a thread that blocks in cellSpursJoinTask2.
   g_joining tells main that this thread has arrived, and g_join_result carries the outcome back. */
__asm__(".section .rodata\n"
        ".balign 16\n"
        "spu_spin_image:\n"
        ".incbin \"spurs_spin.elf\"\n"
        ".previous\n");
extern const uint8_t spu_spin_image[];

static CellSpurs g_spurs;
static CellSpursTaskset g_taskset;
static uint32_t g_id;
static volatile int32_t g_join_result;
static volatile int32_t g_joining;

static void joiner(uint64_t argument)
{
    (void)argument;
    int32_t code = 0;
    /* Set before the call, which does not return while the task runs; it means that the join is
       about to begin. */
    g_joining = 1;
    g_join_result = cellSpursJoinTask2(&g_taskset, g_id, &code);
    sys_ppu_thread_exit(0);
}

int main(void)
{
    static const uint8_t priority[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    out_printf("initialize = %d\n", cellSpursInitialize(&g_spurs, 1, 100, 2, 0));
    out_printf("create taskset = %d\n", cellSpursCreateTaskset(&g_spurs, &g_taskset, 0, priority, 1));
    out_printf("create task = %d\n", cellSpursCreateTask(&g_taskset, &g_id, spu_spin_image, NULL, 0, NULL, NULL));
    uint64_t thread = 0;
    out_printf("joiner = %d\n", sys_ppu_thread_create(&thread, KIT_FDESC(joiner), 0, 1000, 0x4000,
                                                      SYS_PPU_THREAD_CREATE_JOINABLE, "joiner"));
    while (!g_joining)
        sys_timer_usleep(1000);
    /* Allows the joiner 20 ms to get from the flag into the join itself. */
    sys_timer_usleep(20000);
    out_printf("finalize = %d\n", cellSpursFinalize(&g_spurs));
    uint64_t status = 0;
    out_printf("thread join = %d, the task join = 0x%x\n", sys_ppu_thread_join(thread, &status),
               (uint32_t)g_join_result);
    out_printf("join after finalize = 0x%x\n", (uint32_t)cellSpursJoinTask2(&g_taskset, g_id, NULL));
    return 0;
}
