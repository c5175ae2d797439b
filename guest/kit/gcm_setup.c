/* The start of the kit's RSX programs. */
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <lv2.h>
#include <out.h>

/* Starts GCM over a statically reserved IO area, reports where RSX memory lies, registers display
   buffers and runs an endless frame loop on the context that gcm_setup_init returns. */
uint8_t g_gcm_io[GCM_IO_SIZE] __attribute__((aligned(0x100000)));

CellGcmContextData *gcm_setup_init(void)
{
    guest_addr_t address = 0;
    _cellGcmInitBody(&address, GCM_COMMAND_SIZE, GCM_IO_SIZE, g_gcm_io);
    /* The system hands back a 32-bit guest address; uintptr_t widens it to pointer size. */
    return (CellGcmContextData *)(uintptr_t)address;
}

uint8_t *gcm_setup_local(void)
{
    CellGcmConfig config;
    cellGcmGetConfiguration(&config);
    return (uint8_t *)(uintptr_t)config.local_address;
}

void gcm_setup_display_buffer(uint8_t id, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height)
{
    if (cellGcmSetDisplayBuffer(id, offset, pitch, width, height) != 0)
        out_printf("display buffer refused\n");
}

void gcm_setup_show_frames(CellGcmContextData *context, uint8_t buffer, void (*frame)(CellGcmContextData *context))
{
    for (;;) {
        frame(context);
        gcm_cmd_flip(context, buffer);
        /* Adds to the time spent in frame and gcm_cmd_flip. */
        sys_timer_usleep(16000);
    }
}
