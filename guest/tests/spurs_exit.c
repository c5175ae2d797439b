/* A program that ends while its SPURS task still runs: the system stops the
   task at shutdown. */
#include <cellSpurs.h>
#include <lv2.h>
#include <out.h>

__asm__(".section .rodata\n"
        ".balign 16\n"
        "spu_spin_image:\n"
        ".incbin \"spurs_spin.elf\"\n"
        ".previous\n");
extern const uint8_t spu_spin_image[];

static CellSpurs g_spurs;
static CellSpursTaskset g_taskset;

int main(void)
{
    static const uint8_t priority[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t id = 0;
    out_printf("initialize = %d\n", cellSpursInitialize(&g_spurs, 2, 100, 2, 0));
    out_printf("create taskset = %d\n", cellSpursCreateTaskset(&g_spurs, &g_taskset, 0, priority, 2));
    for (int i = 0; i < 3; i++)
        out_printf("create task = %d\n", cellSpursCreateTask(&g_taskset, &id, spu_spin_image, NULL, 0, NULL, NULL));
    sys_timer_usleep(20000);
    out_printf("ends with tasks running\n");
    return 0;
}
