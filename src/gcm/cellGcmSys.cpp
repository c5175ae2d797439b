/*
 * Lets guest code call the graphics library by turning its calls into calls on the GCM backend,
 * the Rsx and the cursor. A handler takes its arguments from the PPU registers, narrows them to
 * the width the backend expects, has guest pointers translated by hle_guest, and leaves its result
 * in r3. Values written to guest memory are stored big-endian. The handlers keep no state of their
 * own: it lives in the backend, the Rsx and the cursor. The table at the end ties them to the
 * guest's function names and ids, and must be registered before the guest can reach them.
 */
#include "gcm/cellGcmSys.h"
#include "gcm/cursor.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "prx/hle.h"
#include "prx/prx.h"

enum : u32
{
    // The 64-bit PowerPC ABI puts a 48-byte linkage area at the stack pointer, then eight 8-byte
    // home slots for the register arguments: 48 + 64 = 112.
    STACK_ARGS = 112, // the ninth argument's slot above the stack pointer
    CONFIG_WORDS = 6,
};

// Argument k beyond the eighth: the low word of its 64-bit stack slot.
static u32 stack_arg32(PpuContext* ctx, const char* func, u32 k)
{
    // Argument 9 is at r1 + 112 and argument 12 at r1 + 136. The slot is big-endian, so its low
    // word is the last four bytes, hence the + 4 on the read.
    u32 slot = (u32)ctx->gpr[1] + STACK_ARGS + 8 * (k - 9);
    return hle_get_be32(hle_guest(func, slot, 8, MEM_ATTR_READ) + 4);
}

// Gives the Rsx or stops with the calling function's name, so a handler can use the result without
// a null test of its own.
static Rsx* rsx(const char* func)
{
    Rsx* r = rsx_Get();
    if (!r)
        FATAL("%s: GCM is not initialised\n", func);
    return r;
}

static void _cellGcmInitBody(PpuContext* ctx, bool)
{
    u32 location = hle_arg32(ctx, 1);
    // The pointer it returns is dropped: the call is here for its check of the guest word, made
    // before gcm_Init changes any state.
    hle_guest("_cellGcmInitBody", location, 4, MEM_ATTR_WRITE);
    hle_result(ctx, gcm_Init(location, hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 4)));
}

// Leaves r3 as it was, and r3 also carries the first argument, so the guest gets its own first
// argument back. Under cellGcmGetTiledPitchSize that means the size asked for is the size
// returned.
static void cellGcmKeepR3(PpuContext*, bool)
{
}

static void cellGcmReturnZero(PpuContext* ctx, bool)
{
    hle_result(ctx, 0);
}

static void cellGcmGetConfiguration(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellGcmGetConfiguration", hle_arg32(ctx, 1), 4 * CONFIG_WORDS, MEM_ATTR_WRITE);
    u32 config[CONFIG_WORDS];
    // The backend fills host-order words; the loop then stores them big-endian, word i at byte 4 *
    // i. The handler sets no result, so r3 still holds the output address.
    gcm_GetConfiguration(config);
    for (u32 i = 0; i < CONFIG_WORDS; i++)
        hle_put_be32(out + 4 * i, config[i]);
}

static void cellGcmAddressToOffset(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellGcmAddressToOffset", hle_arg32(ctx, 2), 4, MEM_ATTR_WRITE);
    hle_put_be32(out, gcm_AddressToOffset(hle_arg32(ctx, 1)));
    hle_result(ctx, 0);
}

static void cellGcmSetDisplayBuffer(PpuContext* ctx, bool)
{
    // The buffer id is a byte in the guest's call, so the higher register bits are dropped: 0x102
    // selects buffer 2.
    hle_result(ctx, gcm_SetDisplayBuffer(hle_arg32(ctx, 1) & 0xFF, hle_arg32(ctx, 2), hle_arg32(ctx, 3),
                                         hle_arg32(ctx, 4), hle_arg32(ctx, 5)));
}

static void cellGcmGetFlipStatus(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetFlipStatus());
}

static void cellGcmResetFlipStatus(PpuContext*, bool)
{
    gcm_ResetFlipStatus();
}

static void _cellGcmSetFlipCommand(PpuContext* ctx, bool)
{
    // The last argument is 0 here and 1 in cellGcmSetPrepareFlip, where the flip was queued on the
    // Rsx beforehand.
    hle_result(ctx, gcm_WriteFlipCommand(hle_arg32(ctx, 1), hle_arg32(ctx, 2) & 0xFF, 0));
}

static void cellGcmGetControlRegister(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetControlRegisterAddress());
}

static void cellGcmSetTileInfo(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_SetTileInfo(hle_arg32(ctx, 1) & 0xFF, hle_arg32(ctx, 2), hle_arg32(ctx, 3),
                                    hle_arg32(ctx, 4), hle_arg32(ctx, 5), hle_arg32(ctx, 6) & 0xFF,
                                    hle_arg32(ctx, 7) & 0xFFFF, hle_arg32(ctx, 8)));
}

static void cellGcmSetFlipHandler(PpuContext* ctx, bool)
{
    gcm_SetFlipHandler(hle_arg32(ctx, 1));
}

static void cellGcmGetTimeStamp(PpuContext* ctx, bool)
{
    // Reports are addressed by byte offset, so the index is multiplied by the report size. The
    // first eight bytes are one big-endian 64-bit time: words 1 and 2 give 0x100000002. It goes
    // into the register directly to keep all 64 bits.
    u32 report = gcm_GetReportAddress(hle_arg32(ctx, 1) * GCM_REPORT_SIZE, GCM_LOCATION_LOCAL);
    const u8* p = mem_get_base() + report;
    ctx->gpr[3] = (u64)hle_get_be32(p) << 32 | hle_get_be32(p + 4);
}

static void cellGcmGetLabelAddress(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetLabelAddress(hle_arg32(ctx, 1) & 0xFF));
}

static void cellGcmMapMainMemory(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellGcmMapMainMemory", hle_arg32(ctx, 3), 4, MEM_ATTR_WRITE);
    u32 offset = 0;
    // The output address is translated before the mapping is made. The offset is stored only when
    // the result is 0; on an error the guest's word keeps its old value.
    u32 result = gcm_MapMainMemory(hle_arg32(ctx, 1), hle_arg32(ctx, 2), &offset);
    if (!result)
        hle_put_be32(out, offset);
    hle_result(ctx, result);
}

static void cellGcmSetDefaultCommandBuffer(PpuContext*, bool)
{
    gcm_SetDefaultCommandBuffer();
}

static void cellGcmBindZcull(PpuContext* ctx, bool)
{
    const char* f = "cellGcmBindZcull";
    // Eight arguments come from registers and the last four from the caller's stack frame.
    hle_result(ctx, gcm_BindZcull(hle_arg32(ctx, 1) & 0xFF, hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 4),
                                  hle_arg32(ctx, 5), hle_arg32(ctx, 6), hle_arg32(ctx, 7), hle_arg32(ctx, 8),
                                  stack_arg32(ctx, f, 9), stack_arg32(ctx, f, 10), stack_arg32(ctx, f, 11),
                                  stack_arg32(ctx, f, 12)));
}

static void cellGcmMapEaIoAddress(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_MapEaIoAddress(hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3)));
}

static void cellGcmSetVBlankHandler(PpuContext* ctx, bool)
{
    gcm_SetVBlankHandler(hle_arg32(ctx, 1));
}

static void cellGcmGetDisplayInfo(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetDisplayInfoAddress());
}

static void cellGcmSetUserHandler(PpuContext* ctx, bool)
{
    gcm_SetUserHandler(hle_arg32(ctx, 1));
}

static void _cellGcmSetFlipCommandWithWaitLabel(PpuContext* ctx, bool)
{
    u32 context = hle_arg32(ctx, 1);
    // Both commands go to the same context, the flip first, so the wait for the label follows the
    // flip in the command stream.
    gcm_WriteFlipCommand(context, hle_arg32(ctx, 2) & 0xFF, 0);
    gcm_WriteWaitLabelCommand(context, hle_arg32(ctx, 3) & 0xFF, hle_arg32(ctx, 4));
}

static void cellGcmGetLastFlipTime(PpuContext* ctx, bool)
{
    // Assigned to the whole register rather than through hle_result. The table also uses this
    // handler for cellGcmGetLastSecondVTime.
    ctx->gpr[3] = gcm_GetLastFlipTime();
}

static void cellGcmSetPrepareFlip(PpuContext* ctx, bool)
{
    // The same narrowed id goes to the queue, into the flip command and back to the guest as the
    // result, so the three agree.
    u32 id = hle_arg32(ctx, 2) & 0xFF;
    Rsx* r = rsx("cellGcmSetPrepareFlip");
    // A full queue takes no flip, so no flip command for it either.
    if (!r->PrepareFlip(id)) {
        hle_result(ctx, GCM_ERROR_FAILURE);
        return;
    }
    gcm_WriteFlipCommand(hle_arg32(ctx, 1), id, 1);
    hle_result(ctx, id);
}

static void cellGcmSetFlipImmediate(PpuContext* ctx, bool)
{
    bool ok = rsx("cellGcmSetFlipImmediate")->FlipImmediate(hle_arg32(ctx, 1) & 0xFF);
    hle_result(ctx, ok ? 0u : (u32)GCM_ERROR_FAILURE);
}

static void cellGcmGetTileInfo(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetTileInfoAddress());
}

static void cellGcmGetZcullInfo(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetZcullInfoAddress());
}

static void cellGcmSetFlipStatus(PpuContext*, bool)
{
    gcm_VBlank();
}

static void cellGcmGetReportDataAddressLocation(PpuContext* ctx, bool)
{
    hle_result(ctx, gcm_GetReportAddress(hle_arg32(ctx, 1) * GCM_REPORT_SIZE, hle_arg32(ctx, 2)));
}

static void cellGcmGetReportDataLocation(PpuContext* ctx, bool)
{
    u32 report = gcm_GetReportAddress(hle_arg32(ctx, 1) * GCM_REPORT_SIZE, hle_arg32(ctx, 2));
    // A report address of 0 means the location was not accepted; reading on would take a word from
    // the start of guest memory.
    if (!report)
        FATAL("cellGcmGetReportDataLocation: bad location %u\n", hle_arg32(ctx, 2));
    // The word at byte 8 follows the 64-bit time that cellGcmGetTimeStamp reads.
    hle_result(ctx, hle_get_be32(mem_get_base() + report + 8));
}

// The cursor. Creating and refreshing it borrow the RSX's device.

static void cellGcmInitCursor(PpuContext* ctx, bool)
{
    // Only the check matters here: cursor_Init takes the device through g_rsx without testing it
    // for null.
    rsx("cellGcmInitCursor");
    cursor_Init();
    hle_result(ctx, 0);
}

static void cellGcmSetCursorImageOffset(PpuContext* ctx, bool)
{
    // This only records where the image is; the texels are copied by cellGcmUpdateCursor, so a new
    // image shows after the next update.
    cursor_SetImageOffset(hle_arg32(ctx, 1));
    hle_result(ctx, 0);
}

static void cellGcmSetCursorEnable(PpuContext* ctx, bool)
{
    cursor_Enable();
    hle_result(ctx, 0);
}

static void cellGcmUpdateCursor(PpuContext* ctx, bool)
{
    rsx("cellGcmUpdateCursor");
    cursor_Update();
    hle_result(ctx, 0);
}

static void cellGcmSetCursorPosition(PpuContext* ctx, bool)
{
    // The raw register words are passed on; cursor_Draw reads them as signed, so 0xFFFFFFF0 puts
    // the cursor at -16.
    cursor_SetPosition(hle_arg32(ctx, 1), hle_arg32(ctx, 2));
    hle_result(ctx, 0);
}

static void cellGcmSetCursorDisable(PpuContext* ctx, bool)
{
    cursor_Disable();
    hle_result(ctx, 0);
}

void prx_cellGcmSys_register()
{
    static const char M[] = "cellGcmSys";
    // Several names share a handler where the same behaviour serves them. The name, the id and the
    // handler in a row must belong together, since registration passes them on as they stand.
    static const PrxFunction functions[] = {
        {_cellGcmInitBody, "_cellGcmInitBody", M, 0x15bae46b},
        {cellGcmKeepR3, "cellGcmSetFlipMode", M, 0x4ae8d215},
        {cellGcmGetConfiguration, "cellGcmGetConfiguration", M, 0xe315a0b2},
        {cellGcmAddressToOffset, "cellGcmAddressToOffset", M, 0x21ac3697},
        {cellGcmSetDisplayBuffer, "cellGcmSetDisplayBuffer", M, 0xa53d12ae},
        {cellGcmGetFlipStatus, "cellGcmGetFlipStatus", M, 0x72a577ce},
        {cellGcmResetFlipStatus, "cellGcmResetFlipStatus", M, 0xb2e761d4},
        {_cellGcmSetFlipCommand, "_cellGcmSetFlipCommand", M, 0x21397818},
        {cellGcmGetControlRegister, "cellGcmGetControlRegister", M, 0xa547adde},
        {cellGcmKeepR3, "cellGcmSetDebugOutputLevel", M, 0x51c9d62b},
        {cellGcmKeepR3, "cellGcmGetTiledPitchSize", M, 0x055bd74d},
        {cellGcmSetTileInfo, "cellGcmSetTileInfo", M, 0xbd100dbc},
        {cellGcmReturnZero, "cellGcmBindTile", M, 0x4524cccd},
        {cellGcmSetFlipHandler, "cellGcmSetFlipHandler", M, 0xa41ef7e8},
        {cellGcmGetTimeStamp, "cellGcmGetTimeStamp", M, 0x5a41c10f},
        {cellGcmGetLabelAddress, "cellGcmGetLabelAddress", M, 0xf80196c1},
        {cellGcmMapMainMemory, "cellGcmMapMainMemory", M, 0xa114ec67},
        {cellGcmSetDefaultCommandBuffer, "cellGcmSetDefaultCommandBuffer", M, 0xbc982946},
        {cellGcmReturnZero, "cellGcmUnbindTile", M, 0xd9b7653e},
        {cellGcmBindZcull, "cellGcmBindZcull", M, 0x9dc04436},
        {cellGcmKeepR3, "cellGcmSetGraphicsHandler", M, 0xd01b570d},
        {cellGcmMapEaIoAddress, "cellGcmMapEaIoAddress", M, 0x63441cb4},
        {cellGcmSetVBlankHandler, "cellGcmSetVBlankHandler", M, 0xa91b0402},
        {cellGcmGetDisplayInfo, "cellGcmGetDisplayInfo", M, 0x0e6b0dae},
        {cellGcmInitCursor, "cellGcmInitCursor", M, 0x107bf3a1},
        {cellGcmSetCursorImageOffset, "cellGcmSetCursorImageOffset", M, 0xf9bfdc72},
        {cellGcmSetCursorEnable, "cellGcmSetCursorEnable", M, 0xc47d0812},
        {cellGcmUpdateCursor, "cellGcmUpdateCursor", M, 0xbd2fa0a7},
        {cellGcmSetCursorPosition, "cellGcmSetCursorPosition", M, 0x1a0de550},
        {cellGcmSetCursorDisable, "cellGcmSetCursorDisable", M, 0x69c6cc82},
        {cellGcmKeepR3, "cellGcmSetSecondVFrequency", M, 0x4d7ce993},
        {cellGcmSetUserHandler, "cellGcmSetUserHandler", M, 0x06edea9e},
        {_cellGcmSetFlipCommandWithWaitLabel, "_cellGcmSetFlipCommandWithWaitLabel", M, 0xd8f88e1a},
        {cellGcmGetLastFlipTime, "cellGcmGetLastFlipTime", M, 0x63387071},
        {cellGcmGetLastFlipTime, "cellGcmGetLastSecondVTime", M, 0x23ae55a3},
        {cellGcmSetPrepareFlip, "cellGcmSetPrepareFlip", M, 0x0b4b62d5},
        {cellGcmSetFlipImmediate, "cellGcmSetFlipImmediate", M, 0xacee8542},
        {cellGcmReturnZero, "cellGcmGetReport", M, 0x99d397ac},
        {cellGcmReturnZero, "cellGcmInitDefaultFifoMode", M, 0xcaabd992},
        {cellGcmGetTileInfo, "cellGcmGetTileInfo", M, 0x657571f7},
        {cellGcmGetZcullInfo, "cellGcmGetZcullInfo", M, 0xd9a0a879},
        {cellGcmSetFlipStatus, "cellGcmSetFlipStatus", M, 0xa47c09ff},
        {cellGcmGetReportDataAddressLocation, "cellGcmGetReportDataAddressLocation", M, 0x8572bce2},
        {cellGcmGetReportDataLocation, "cellGcmGetReportDataLocation", M, 0xa6b180ac},
    };
    for (const PrxFunction& f : functions)
        prx_register_function(f.Handler, f.Name, f.Module, f.Fnid);
}
