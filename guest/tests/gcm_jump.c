/* A command buffer that jumps to itself: the RSX refuses it. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>

enum { IO_SIZE = 0x100000, CMD_SIZE = 0x10000 };

static uint8_t g_io[IO_SIZE] __attribute__((aligned(0x100000)));

int main(void)
{
    guest_addr_t address = 0;
    _cellGcmInitBody(&address, CMD_SIZE, IO_SIZE, g_io);
    CellGcmContextData *c = (CellGcmContextData *)(uintptr_t)address;
    uint32_t offset;
    cellGcmAddressToOffset((const void *)(uintptr_t)c->current, &offset);
    gcm_cmd_word(c, GCM_CMD_JUMP(offset));
    gcm_cmd_flush(c);
    gcm_cmd_finish(c, 64, 1);
    return 0;
}
