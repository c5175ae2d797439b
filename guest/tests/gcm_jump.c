/* A command buffer that jumps to itself: the RSX refuses it. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    uint32_t offset;
    cellGcmAddressToOffset((const void *)(uintptr_t)c->current, &offset);
    gcm_cmd_word(c, GCM_CMD_JUMP(offset));
    gcm_cmd_flush(c);
    gcm_cmd_finish(c, 64, 1);
    return 0;
}
