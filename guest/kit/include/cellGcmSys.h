/* Module cellGcmSys: the graphics system library. */
#ifndef KIT_CELLGCMSYS_H
#define KIT_CELLGCMSYS_H

#include <kit.h>

/* Declares the graphics library's calls and the two records it shares with a program.
   _cellGcmInitBody gives the address of a CellGcmContextData, command writers append at its
   current, and the flip calls take the same context. Addresses held or returned here are 32-bit
   guest_addr_t values, so they are widened before use as pointers. */
typedef struct {
    guest_addr_t begin;
    guest_addr_t end;
    /* Where the next word goes: gcm_cmd_word stores there and adds 4, without comparing against
       end, so room has to be reserved first. */
    guest_addr_t current;
    guest_addr_t callback;
} CellGcmContextData;

/* Six 32-bit words, 24 bytes, filled by cellGcmGetConfiguration. gcm_setup_local takes
   local_address from it as the PPU's base of RSX memory. */
typedef struct {
    guest_addr_t local_address;
    guest_addr_t io_address;
    uint32_t local_size;
    uint32_t io_size;
    uint32_t memory_frequency;
    uint32_t core_frequency;
} CellGcmConfig;

/* context receives the guest address of the CellGcmContextData. */
int32_t _cellGcmInitBody(guest_addr_t *context, uint32_t command_size, uint32_t io_size, void *io_address);
void cellGcmGetConfiguration(CellGcmConfig *config);
/* RSX commands name main memory by IO offset, not by PPU address; the result arrives through
   offset because the return value is the error code. */
int32_t cellGcmAddressToOffset(const void *address, uint32_t *offset);
int32_t cellGcmMapMainMemory(const void *address, uint32_t size, uint32_t *offset);
int32_t cellGcmMapEaIoAddress(const void *address, uint32_t io, uint32_t size);
guest_addr_t cellGcmGetControlRegister(void);
guest_addr_t cellGcmGetLabelAddress(uint8_t index);
guest_addr_t cellGcmGetDisplayInfo(void);
guest_addr_t cellGcmGetTileInfo(void);
guest_addr_t cellGcmGetZcullInfo(void);
int32_t cellGcmInitDefaultFifoMode(int32_t mode);
void cellGcmSetDefaultCommandBuffer(void);
void cellGcmSetDebugOutputLevel(int32_t level);

/* Zero means accepted; gcm_setup_display_buffer treats every other value as a refusal. */
int32_t cellGcmSetDisplayBuffer(uint8_t id, uint32_t offset, uint32_t pitch, uint32_t width, uint32_t height);
void cellGcmSetFlipMode(uint32_t mode);
uint32_t cellGcmGetFlipStatus(void);
void cellGcmResetFlipStatus(void);
void cellGcmSetFlipStatus(void);
int32_t _cellGcmSetFlipCommand(CellGcmContextData *context, uint8_t id);
void _cellGcmSetFlipCommandWithWaitLabel(CellGcmContextData *context, uint8_t id, uint8_t label_index,
                                         uint32_t label_value);
int32_t cellGcmSetPrepareFlip(CellGcmContextData *context, uint8_t id);
int32_t cellGcmSetFlipImmediate(uint8_t id);
uint64_t cellGcmGetLastFlipTime(void);
uint64_t cellGcmGetLastSecondVTime(void);
void cellGcmSetSecondVFrequency(uint32_t frequency);

/* Handlers are 8-byte descriptors: KIT_FDESC(function). */
void cellGcmSetFlipHandler(guest_addr_t handler);
/* Pass KIT_FDESC(function): a plain C function pointer leads to gcc's 24-byte descriptor, which
   has a different layout from the 8-byte one read here. */
void cellGcmSetVBlankHandler(guest_addr_t handler);
void cellGcmSetUserHandler(guest_addr_t handler);
void cellGcmSetGraphicsHandler(guest_addr_t handler);

/* Returns a pitch, not an error code: tiled memory takes only certain pitches, so a row size is
   rounded up to one of them. */
uint32_t cellGcmGetTiledPitchSize(uint32_t size);
int32_t cellGcmSetTileInfo(uint8_t index, uint8_t location, uint32_t offset, uint32_t size, uint32_t pitch,
                           uint8_t compression, uint16_t base, uint8_t bank);
int32_t cellGcmBindTile(uint8_t index);
int32_t cellGcmUnbindTile(uint8_t index);
int32_t cellGcmBindZcull(uint8_t index, uint32_t offset, uint32_t width, uint32_t height, uint32_t cull_start,
                         uint32_t z_format, uint32_t aa_format, uint32_t z_cull_dir, uint32_t z_cull_format,
                         uint32_t s_func, uint32_t s_ref, uint32_t s_mask);

uint64_t cellGcmGetTimeStamp(uint32_t index);
uint32_t cellGcmGetReport(uint32_t type, uint32_t index);
guest_addr_t cellGcmGetReportDataAddressLocation(uint32_t index, uint32_t location);
uint32_t cellGcmGetReportDataLocation(uint32_t index, uint32_t location);

int32_t cellGcmInitCursor(void);
int32_t cellGcmSetCursorImageOffset(uint32_t offset);
int32_t cellGcmSetCursorEnable(void);
int32_t cellGcmSetCursorDisable(void);
int32_t cellGcmSetCursorPosition(int32_t x, int32_t y);
int32_t cellGcmUpdateCursor(void);

#endif
