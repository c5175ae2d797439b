// The RSX method table: one record per method offset (the header's low 16
// bits), saying how many argument words the method takes and which handler runs
// it. Filled once by rsx_InitMethodTable.
//
// Every handler in the table has one signature: the record's unit index, the
// packet's argument words as they lie in guest memory (big-endian; the header
// is the word before them) and their count. It returns the words it consumed
// beyond its packet, which only a raw handler does: it may read the words of its
// packet and at most Rsx::RawRoom() words after its header, and what it reports
// is checked against that. The table's handlers call the rsx_ functions with the
// arguments these name in their own parameters (a0... in host order):
//   -1        (u32 count, const u32* words)     words left big-endian
//    1 to 6   (u32 a0, ...)    indexed: (u32 index, u32 a0, ...)
//             raw: u32 (const u32* header, u32 a0, ...)
//    8        (const u32 a[4], const u32 b[4])    indexed: index first
//    9        (const u32 a[9])
// and the compiler checks each record's argument count against its rsx_ function.
// Handlers run on the command thread, holding the device (Rsx::AcquireDevice).
#pragma once
#include "types.h"

typedef u32 (*RsxHandler)(u32 index, const u32* args, u32 count);

struct RsxMethod
{
    const char* name;
    i32 args_num;
    RsxHandler handler;
    u8 indexed;
    u8 raw;
    u32 index;
    RsxMethod* link;
};

enum : u32
{
    RSX_METHOD_MAX = 0x10000,
    // The linked records that no offset reaches directly.
    RSX_LINKED_MAX = 18,
};

void rsx_InitMethodTable();
// The record of a method offset (0 to 0xFFFF).
RsxMethod* rsx_GetMethod(u32 offset);

// Method offsets the system itself writes or reads.
enum : u32
{
    RSX_METHOD_SET_REFERENCE = 0x0050,
    RSX_METHOD_SEMAPHORE_OFFSET_NV = 0x0064,
    RSX_METHOD_SEMAPHORE_ACQUIRE = 0x0068,
    RSX_METHOD_SEMAPHORE_RELEASE = 0x006C,
    RSX_METHOD_NO_OPERATION = 0x0100,
    RSX_METHOD_FLIP = 0xE924,
};

// The report time stamp: nanoseconds of the PPU time base.
u64 rsx_ReportTime();

// Default render state, at the first device and at every flip.
void rsx_ResetRenderState();
void rsx_DisableCulling();
// The viewport's depth range; the rest of the viewport is kept.
void rsx_SetDepthRange(float min, float max);
void rsx_ApplyPolygonOffset(float factor, float bias);
