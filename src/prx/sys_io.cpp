/*
 * Answers the guest's pad, keyboard and mouse calls with fixed records, apart from the pad's
 * state, which comes from pad_get_data. The init calls store the maximum the guest asks for, and
 * the info calls report it back, so before an init they report 0. The maxima are plain globals
 * without a lock.
 */
#include "sys_io.h"
#include <cstring>
#include "hle.h"
#include "pad.h"
#include "prx.h"

// The sizes reach to the last byte the info handlers write: 96 + 4 for the pad, 12 + 127 for the
// keyboard and 520 + 127 for the mouse.
enum
{
    PAD_INFO_SIZE = 100,
    KB_INFO_SIZE = 12 + 127,
    MOUSE_INFO_SIZE = 520 + 127,
};

static u32 g_pad_max;
static u32 g_kb_max;
static u32 g_mouse_max;

// cellPadEnd, cellKbSetCodeType and cellPadSetPortSetting: nothing to do.
static void sys_io_ok(PpuContext* ctx, bool)
{
    hle_result(ctx, 0);
}

// pad_reset runs on every init, so a repeated init also starts from a fresh pad state.
static void cellPadInit(PpuContext* ctx, bool)
{
    g_pad_max = hle_arg32(ctx, 1);
    pad_reset();
    hle_result(ctx, 0);
}

static void cellPadGetInfo2(PpuContext* ctx, bool)
{
    u8* info = hle_guest("cellPadGetInfo2", hle_arg32(ctx, 1), PAD_INFO_SIZE, MEM_ATTR_WRITE);
    hle_put_be32(info + 0, g_pad_max);
    hle_put_be32(info + 4, 1);
    hle_put_be32(info + 8, 0);
    hle_put_be32(info + 12, 1);
    // Clears seven u32 fields, bytes 16 to 43. Bytes 44 to 67 and 72 to 95 are not written and
    // keep what the guest had there.
    memset(info + 16, 0, 28);
    hle_put_be32(info + 68, 0);
    hle_put_be32(info + 96, 0);
    hle_result(ctx, 0);
}

// Argument 1 is not read, so the same pad state is returned whatever the guest puts there.
static void cellPadGetData(PpuContext* ctx, bool)
{
    pad_get_data(hle_guest("cellPadGetData", hle_arg32(ctx, 2), PAD_DATA_SIZE, MEM_ATTR_WRITE));
    hle_result(ctx, 0);
}

static void cellKbInit(PpuContext* ctx, bool)
{
    g_kb_max = hle_arg32(ctx, 1);
    hle_result(ctx, 0);
}

static void cellMouseInit(PpuContext* ctx, bool)
{
    g_mouse_max = hle_arg32(ctx, 1);
    hle_result(ctx, 0);
}

static void cellKbGetInfo(PpuContext* ctx, bool)
{
    u8* info = hle_guest("cellKbGetInfo", hle_arg32(ctx, 1), KB_INFO_SIZE, MEM_ATTR_WRITE);
    hle_put_be32(info + 0, g_kb_max);
    // Everything behind the maximum is zeroed, bytes 4 to 138, so no keyboard shows as connected.
    memset(info + 4, 0, KB_INFO_SIZE - 4);
    hle_result(ctx, 0);
}

static void cellMouseGetInfo(PpuContext* ctx, bool)
{
    u8* info = hle_guest("cellMouseGetInfo", hle_arg32(ctx, 1), MOUSE_INFO_SIZE, MEM_ATTR_WRITE);
    hle_put_be32(info + 0, g_mouse_max);
    hle_put_be32(info + 4, 0);
    hle_put_be32(info + 8, 0);
    // Start offsets of three tables of 127 bytes each. The first covers 12 to 138 and the last
    // ends at 646; the gaps between them are left untouched.
    static const u32 zeroed[] = {12, 266, 520};
    for (u32 at : zeroed)
        memset(info + at, 0, 127);
    hle_result(ctx, 0);
}

void prx_sys_io_register()
{
    static const PrxFunction functions[] = {
        {cellPadInit, "cellPadInit", "sys_io", 0x1cf98800},
        {sys_io_ok, "cellPadEnd", "sys_io", 0x4d9b75d5},
        {cellPadGetInfo2, "cellPadGetInfo2", "sys_io", 0xa703a51d},
        {cellPadGetData, "cellPadGetData", "sys_io", 0x8b72cda1},
        {cellKbInit, "cellKbInit", "sys_io", 0x433f6ec0},
        {sys_io_ok, "cellKbSetCodeType", "sys_io", 0xa5f85e4d},
        {cellMouseInit, "cellMouseInit", "sys_io", 0xc9030138},
        {cellKbGetInfo, "cellKbGetInfo", "sys_io", 0x2f1774d5},
        {cellMouseGetInfo, "cellMouseGetInfo", "sys_io", 0x5baf30fb},
        {sys_io_ok, "cellPadSetPortSetting", "sys_io", 0x578e3c98},
    };
    for (const PrxFunction& f : functions)
        prx_register_function(f.Handler, f.Name, f.Module, f.Fnid);
}
