// The GCM backend: the state behind cellGcmSys. It creates the Rsx when the
// guest initialises GCM, lays out the guest-visible GCM records, keeps the IO
// map that turns IO offsets into guest addresses, serves labels and reports,
// writes flip commands into the guest's command buffer, serves the
// command-buffer callback at guest address 0xF0 and runs the guest's flip,
// vblank and user handlers as interrupt PPU threads.
//
// RSX offsets: location 0 is RSX local memory (offset o is guest address
// 0x40000000 + o), location 1 main memory through the IO map. Every RSX user
// that turns an offset and a size into memory goes through gcm_OffsetToHost.
#pragma once
#include "types.h"

struct PpuContext;

struct IoMapEntry
{
    u32 ea;
    u32 io;
    u32 size;
};

struct DisplayBuffer
{
    u32 offset;
    u32 pitch;
    u32 width;
    u32 height;
};

enum : u32
{
    GCM_IO_MAP_MAX = 256,
    GCM_DISPLAY_BUFFER_MAX = 8,
    GCM_TILE_MAX = 15,
    GCM_ZCULL_MAX = 8,
    GCM_LABEL_MAX = 256,
    GCM_LABEL_AREA_SIZE = 4096,
    GCM_REPORT_AREA_SIZE = 32768,
    GCM_REPORT_SIZE = 16,
    GCM_LOCAL_ADDRESS = 0x40000000,
    GCM_LOCAL_SIZE = 0x10000000,
    GCM_CONTROL_ADDRESS = 0x60000000,
    GCM_CALLBACK_ADDRESS = 0xF0,
    GCM_MAIN_REPORT_IO = 0x0E000000,
    GCM_LOCATION_LOCAL = 0,
    GCM_LOCATION_MAIN = 1,
    GCM_FLIP_LABEL_OFFSET = 16,
    GCM_ERROR_FAILURE = 0x802100FF,
};

// Initialisation and mapping. The mapping calls return 0 or GCM_ERROR_FAILURE
// (a full IO map, or a range outside main memory or the IO space).
u32 gcm_Init(u32 context_location, u32 cmd_size, u32 io_size, u32 io_address);
u32 gcm_MapEaIoAddress(u32 ea, u32 io, u32 size);
u32 gcm_MapMainMemory(u32 ea, u32 size, u32* offset);
u32 gcm_AddressToOffset(u32 address);
u32 gcm_OffsetToAddress(u32 offset, u32 location);
// The host address of [offset, offset + size) in local memory or within one IO
// map entry; null when the range is not wholly there or the location is neither.
u8* gcm_OffsetToHost(u32 offset, u32 location, u32 size);
// The same, fatal with a message naming what when it is not mapped.
u8* gcm_OffsetToHostChecked(const char* what, u32 offset, u32 location, u32 size);
// The host address of IO offset offset and the bytes from there to the end of
// its IO map entry; null when no entry holds it.
const u8* gcm_IoSpan(u32 offset, u32* bytes);
void gcm_GetConfiguration(u32 config[6]);
void gcm_SetDefaultCommandBuffer();
u32 gcm_GetControlRegisterAddress();
u32 gcm_GetDisplayInfoAddress();
u32 gcm_GetTileInfoAddress();
u32 gcm_GetZcullInfoAddress();
u32 gcm_SetTileInfo(u32 index, u32 location, u32 offset, u32 size, u32 pitch, u32 compression, u32 base, u32 bank);
u32 gcm_BindZcull(u32 index, u32 offset, u32 width, u32 height, u32 cull_start, u32 z_format, u32 aa_format,
                  u32 cull_dir, u32 cull_format, u32 s_func, u32 s_ref, u32 s_mask);

// Labels and reports. Label offsets are byte offsets into the 4096-byte label
// area, 4-aligned; values are stored as given (guest order).
u32 gcm_GetLabelAddress(u32 index);
void gcm_WriteLabel(u32 offset, u32 value);
u32 gcm_ReadLabel(u32 offset);
void gcm_PrepareLabelWrite(u32 offset, u32 value);
void gcm_CommitLabelWrite();
void gcm_SetFlipLabel();
void gcm_ClearFlipLabel();
// The command thread waits, holding the device, until the label holds value.
void gcm_WaitLabel(u32 offset, u32 value);
void gcm_SetReportLocation(u32 location);
// The guest address of the 16-byte report at offset (0 for a bad location);
// fatal when the report does not lie wholly in its area.
u32 gcm_GetReportAddress(u32 offset, u32 location);
u32 gcm_GetReportAddressCurrent(u32 offset);
u8* gcm_GetReportHost(u32 offset);

// Display buffers and flips.
u32 gcm_SetDisplayBuffer(u32 id, u32 offset, u32 pitch, u32 width, u32 height);
// Null for an id of 8 or more.
const DisplayBuffer* gcm_GetDisplayBuffer(u32 id);
u32 gcm_GetFlipStatus();
void gcm_ResetFlipStatus();
u32 gcm_WriteFlipCommand(u32 context, u32 id, u32 queued);
void gcm_WriteWaitLabelCommand(u32 context, u32 index, u32 value);
// A flip shown: the flip status, the flip handler and the last flip time.
void gcm_FlipShown();
// Runs the vblank handler when the display's next vblank is due and no other
// source has sent it; returns the milliseconds until the one after.
double gcm_VBlankWhenDue();
// A flip shown and a vblank at once (cellGcmSetFlipStatus); the pace of the
// vblanks starts again from it.
void gcm_VBlank();
u64 gcm_GetLastFlipTime();
void gcm_SetFlipHandler(u32 handler);
void gcm_SetVBlankHandler(u32 handler);
void gcm_SetUserHandler(u32 handler);
void gcm_RunVBlankHandler();
void gcm_DriverInterrupt(u32 arg);

// The guest's command buffer is full: called for a branch to guest address 0xF0.
u32 gcm_ContextCallback(PpuContext* ctx);

// Shutdown, after the PPU threads are gone: forgets the handler threads, the
// IO map and the guest records, so that nothing reaches guest memory any more.
void gcm_Shutdown();
