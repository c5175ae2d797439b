/* GCM initialised, then no flip ever: the guest only sleeps. The window must
   stay responsive and close. */
#include <gcm_setup.h>
#include <lv2.h>
#include <out.h>

int main(void)
{
    gcm_setup_init();
    out_printf("idle\n");
    for (;;)
        sys_timer_usleep(100000);
    return 0;
}
