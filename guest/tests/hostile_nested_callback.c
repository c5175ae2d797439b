/* A system callback that checks for callbacks itself, one level deep: the
   check it makes runs the callback that has not run yet and returns to it,
   and the check that started them returns to the program. A check that went
   round again would run the first callback again, without end; past a few
   calls the program says so and exits. The test sends the quit request
   (Escape) once the program waits for it. */
#include <cellSysutil.h>
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

enum { RUNAWAY = 8 };

static volatile int g_calls;

static void counted(const char *who, uint64_t status)
{
    if (++g_calls > RUNAWAY) {
        out_printf("runaway: %d calls\n", g_calls);
        sys_process_exit(1);
    }
    out_printf("%s: status %llx, call %d\n", who, (unsigned long long)status, g_calls);
}

static void first(uint64_t status, uint64_t param, void *userdata)
{
    (void)param;
    (void)userdata;
    counted("first", status);
    if (g_calls == 1) {
        int r = cellSysutilCheckCallback();
        out_printf("first: its own check returned %d after %d calls\n", r, g_calls);
    }
}

static void second(uint64_t status, uint64_t param, void *userdata)
{
    (void)param;
    (void)userdata;
    counted("second", status);
}

int main(void)
{
    int tries = 0, r = 0;
    out_printf("register = %d %d\n", cellSysutilRegisterCallback(0, KIT_FDESC(first), 0),
               cellSysutilRegisterCallback(1, KIT_FDESC(second), 0));
    out_printf("waiting for the quit request\n");
    while (g_calls == 0 && tries++ < 3000) {
        r = cellSysutilCheckCallback();
        sys_timer_usleep(10000);
    }
    out_printf("the check returned %d after %d calls\n", r, g_calls);
    return 0;
}
