/* An ordinary system callback, one that calls other functions, runs once per
   quit request and returns to the code that checked for callbacks. The test
   sends the quit request (Escape) once the program waits for it. */
#include <cellSysutil.h>
#include <lv2.h>
#include <out.h>

static volatile int g_calls;

static void __attribute__((noinline)) note(uint64_t status, uint64_t param)
{
    out_printf("status %llx, param %llx\n", (unsigned long long)status, (unsigned long long)param);
    g_calls++;
}

static void callback(uint64_t status, uint64_t param, void *userdata)
{
    (void)userdata;
    note(status, param);
}

int main(void)
{
    int tries = 0;
    out_printf("register = %d\n", cellSysutilRegisterCallback(0, KIT_FDESC(callback), 0));
    out_printf("waiting for the quit request\n");
    while (g_calls == 0 && tries++ < 3000) {
        cellSysutilCheckCallback();
        sys_timer_usleep(10000);
    }
    out_printf("after the callback: %d call\n", g_calls);
    return 0;
}
