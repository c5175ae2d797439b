// The RSX method table: one record per method offset (the header's low 16
// bits), saying how many argument words the method takes, how they are passed
// and which handler runs it. Filled once by rsx_InitMethodTable.
//
// A handler is stored as a plain function pointer and called with the
// signature its record's args_num, indexed and raw select (a0... are the
// argument words in host order):
//   -1        void (u32 count, const u32* words)     words left big-endian
//    1        void (u32 a0)    indexed: void (u32 index, u32 a0)
//             raw: u32 (const u32* header, u32 a0), returns the further words it consumed
//    2        void (u32 a0, u32 a1)    indexed: void (u32 index, u32 a0, u32 a1)
//    3        void (u32 a0, u32 a1, u32 a2)    raw: u32 (const u32* header, u32 a0, u32 a1, u32 a2)
//    4        void (u32 a0, u32 a1, u32 a2, u32 a3)    indexed: index first
//    6        void (u32 a0, ..., u32 a5)
//    8        void (const u32 a[4], const u32 b[4])    indexed: index first
//    9        void (const u32 a[9])
// A raw handler may read the words of its packet and at most Rsx::RawRoom()
// words after its header; what it reports consumed is checked against that.
// Handlers run on the command thread, holding the device (Rsx::AcquireDevice).
#pragma once
#include "types.h"

typedef void (*RsxHandler)();
#define RSX_HANDLER(f) ((RsxHandler)(f))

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
    RSX_METHOD_MAX_ARGS = 9,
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
