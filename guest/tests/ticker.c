/* A slow counter for the debugger test: it sleeps between its lines, so that
   a user can stop it halfway and resume it, and it returns from main into the
   start-up code, where the test's breakpoint waits. */
#include <lv2.h>
#include <out.h>

enum { TICKS = 25, TICK_US = 100000 };

int main(void)
{
    out_printf("ticker: start\n");
    for (int i = 1; i <= TICKS; i++) {
        sys_timer_usleep(TICK_US);
        out_printf("tick %d\n", i);
    }
    out_printf("ticker: done\n");
    return 0;
}
