/* The start of the kit's RSX programs: GCM over the kit's IO area, RSX local
   memory, display buffers, and frames shown until the window closes. Programs
   that link it link gcm_cmd.c and the output layer too. */
#ifndef KIT_GCM_SETUP_H
#define KIT_GCM_SETUP_H

#include <cellGcmSys.h>

/* The IO area (1 MiB, aligned to 1 MiB) and the command buffer at its start. */
#define GCM_IO_SIZE 0x100000u
#define GCM_COMMAND_SIZE 0x10000u
extern uint8_t g_gcm_io[GCM_IO_SIZE];

/* Initialises GCM over g_gcm_io; returns the context the writer fills. */
CellGcmContextData *gcm_setup_init(void);
/* Where RSX local memory starts for the PPU. */
uint8_t *gcm_setup_local(void);
/* Sets display buffer id; prints "display buffer refused" when GCM refuses it. */
void gcm_setup_display_buffer(uint8_t id, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height);
/* Forever: frame writes a frame, which is flipped to display buffer buffer
   and followed by the next one a frame's time (16 ms) later. */
void gcm_setup_show_frames(CellGcmContextData *context, uint8_t buffer, void (*frame)(CellGcmContextData *context))
    __attribute__((noreturn));

#endif
