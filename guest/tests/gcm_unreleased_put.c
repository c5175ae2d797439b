/* A batch the RSX never finishes: it waits for label 90 to hold 777, which
   nothing ever releases, and the guest's next store of put waits for that
   batch to be done. Only closing the window ends the run; "PUT RETURNED"
   would say that the batch was done all the same. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <out.h>

enum
{
    LABEL = 90,
    AWAITED = 777,
};

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    *(volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress(LABEL) = 0;
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_OFFSET, LABEL * 16);
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_ACQUIRE, AWAITED);
    gcm_cmd_flush(c);
    gcm_cmd_method1(c, GCM_SET_REFERENCE, 1);
    out_printf("SCENE DONE\n");
    gcm_cmd_flush(c);
    out_printf("PUT RETURNED\n");
    return 0;
}
