/*
 * Unpacks guest arguments from the PPU registers, calls the file system, video or callback code,
 * and stores results in guest memory with a status in r3. Guest pointers go through hle_guest,
 * which ends the program on a bad one, so the handlers use its result unchecked. Most video
 * handlers work on host-order locals and swap the multi-byte fields on the way out.
 * prx_cellSysutil_register hands the handlers to the registry, through which guest imports find
 * them.
 */
#include "cellSysutil.h"
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "hle.h"
#include "prx.h"
#include "../exit_request.h"
#include "../gcm/video.h"
#include "../libfs/fs.h"
#include "../lv2_error.h"

u32 sysutil_cache_mount(u8* param)
{
    // The id is read to its terminator or its 31st character, whichever comes first.
    char id[SYSCACHE_ID_SIZE];
    memcpy(id, param, SYSCACHE_ID_SIZE - 1);
    id[SYSCACHE_ID_SIZE - 1] = 0;
    char* path = (char*)param + SYSCACHE_PATH_OFFSET;
    // Cannot truncate: 10 characters of prefix, at most 31 of id and the terminator make 42, which
    // is SYSCACHE_PATH_MAX. An empty id falls back to the directory "test".
    snprintf(path, SYSCACHE_PATH_MAX, "/dev_hdd1/%s", id[0] ? id : "test");
    u32 r = fs_mkdir(path, 0x1C0);
    if (r == LV2_OK)
        return 0;
    // 1 is a success too: it tells the guest that the directory was already there, where 0 means
    // it was just made.
    if (r == LV2_EEXIST)
        return 1;
    return r == LV2_ENOTMOUNTED ? SYSCACHE_ERROR_NOTMOUNTED : SYSCACHE_ERROR_ACCESS;
}

static void cellSysCacheMount(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    if (!address) {
        hle_result(ctx, SYSCACHE_ERROR_PARAM);
        return;
    }
    u8* param = hle_guest("cellSysCacheMount", address, SYSCACHE_PATH_OFFSET + SYSCACHE_PATH_MAX,
                          MEM_ATTR_READ | MEM_ATTR_WRITE);
    hle_result(ctx, sysutil_cache_mount(param));
}

static void cellSysutilCheckCallback(PpuContext* ctx, bool)
{
    // Set before the callback is begun, because ppu_callback_begin works on the same context and a
    // later write to r3 could spoil what it set up.
    hle_result(ctx, 0);
    if (exit_request_get())
        ppu_callback_begin(ctx, SYSUTIL_REQUEST_EXITGAME, 0);
}

static void cellSysutilRegisterCallback(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 2);
    if (!address) {
        ctx->gpr[3] = (u64)-1;
        return;
    }
    const u8* desc = hle_guest("cellSysutilRegisterCallback", address, 8, MEM_ATTR_READ);
    // The descriptor's two big-endian words are read now, so later changes to it do not reach the
    // registration. The result is signed and widened to all 64 bits of r3.
    i32 r = ppu_callback_register((i32)hle_arg32(ctx, 1), hle_get_be32(desc), hle_get_be32(desc + 4), hle_arg64(ctx, 3));
    ctx->gpr[3] = (u64)(i64)r;
}

static void cellSysutilGetSystemParamInt(PpuContext* ctx, bool)
{
    u32 id = hle_arg32(ctx, 1);
    if (id != SYSUTIL_PARAM_ID_ENTER_BUTTON)
        FATAL("Unknown id %x\n", id);
    hle_put_be32(hle_guest("cellSysutilGetSystemParamInt", hle_arg32(ctx, 2), 4, MEM_ATTR_WRITE), 1);
    hle_result(ctx, 0);
}

// The backends fill host-order records over a copy of the guest's bytes, so the
// bytes they leave alone stay as the guest had them; the handlers swap the
// multi-byte fields.
static void cellVideoOutGetState(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellVideoOutGetState", hle_arg32(ctx, 3), sizeof(VideoOutState), MEM_ATTR_READ | MEM_ATTR_WRITE);
    VideoOutState state;
    memcpy(&state, out, sizeof(state));
    u32 r = video_GetState(hle_arg32(ctx, 1), hle_arg32(ctx, 2), &state);
    // Whole record first, swapped field second: the other order would put the host-order value
    // back over it.
    memcpy(out, &state, sizeof(state));
    hle_put_be16(out + offsetof(VideoOutState, RefreshRates), state.RefreshRates);
    hle_result(ctx, r);
}

static void cellVideoOutGetResolution(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellVideoOutGetResolution", hle_arg32(ctx, 2), sizeof(VideoOutResolution), MEM_ATTR_WRITE);
    VideoOutResolution resolution;
    u32 r = video_GetResolution(hle_arg32(ctx, 1), &resolution);
    hle_put_be16(out, resolution.Width);
    hle_put_be16(out + 2, resolution.Height);
    hle_result(ctx, r);
}

static void cellVideoOutConfigure(PpuContext* ctx, bool)
{
    const u8* config = hle_guest("cellVideoOutConfigure", hle_arg32(ctx, 2), SYSUTIL_VIDEO_CONFIG_SIZE, MEM_ATTR_READ);
    // config is passed on as raw guest bytes, still big-endian, not as a host-order record.
    hle_result(ctx, video_Configure(hle_arg32(ctx, 1), config, hle_arg32(ctx, 3), hle_arg32(ctx, 4)));
}

static void cellVideoOutGetResolutionAvailability(PpuContext* ctx, bool)
{
    hle_result(ctx, video_IsResolutionAvailable(hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3),
                                                hle_arg32(ctx, 4)));
}

static void cellVideoOutGetGamma(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellVideoOutGetGamma", hle_arg32(ctx, 2), 4, MEM_ATTR_WRITE);
    float gamma = video_GetGamma(hle_arg32(ctx, 1));
    u32 bits;
    // Takes the float's bit pattern so that it can be stored big-endian: 1.0 is 0x3F800000 and
    // goes out as 3F 80 00 00.
    memcpy(&bits, &gamma, sizeof(bits));
    hle_put_be32(out, bits);
    hle_result(ctx, 0);
}

static void cellVideoOutGetDeviceInfo(PpuContext* ctx, bool)
{
    u8* out = hle_guest("cellVideoOutGetDeviceInfo", hle_arg32(ctx, 3), sizeof(VideoOutDeviceInfo),
                        MEM_ATTR_READ | MEM_ATTR_WRITE);
    VideoOutDeviceInfo info;
    memcpy(&info, out, sizeof(info));
    video_GetDeviceInfo(hle_arg32(ctx, 1), hle_arg32(ctx, 2), &info);
    memcpy(out, &info, sizeof(info));
    hle_put_be16(out + offsetof(VideoOutDeviceInfo, Latency), info.Latency);
    hle_put_be32(out + offsetof(VideoOutDeviceInfo, Gamma), info.Gamma);
    // Only the modes the backend counted are swapped. Entries past ModeCount still hold the
    // guest's own bytes, and swapping those would corrupt them; VIDEO_MODE_COUNT keeps the loop
    // inside the array.
    for (u32 k = 0; k < info.ModeCount && k < VIDEO_MODE_COUNT; k++)
        hle_put_be16(out + offsetof(VideoOutDeviceInfo, Modes) + k * sizeof(VideoOutDisplayMode) +
                         offsetof(VideoOutDisplayMode, RefreshRates),
                     info.Modes[k].RefreshRates);
    hle_result(ctx, 0);
}

void prx_cellSysutil_register()
{
    static const char* const M = "cellSysutil";
    // The module is part of the lookup key, so cellVideoOutGetGamma must keep its different module
    // name to be found. The strings are literals because the registry stores the pointers.
    static const PrxFunction functions[] = {
        {cellSysutilCheckCallback, "cellSysutilCheckCallback", M, 0x189a74da},
        {cellSysCacheMount, "cellSysCacheMount", M, 0x1e7bff94},
        {cellSysutilRegisterCallback, "cellSysutilRegisterCallback", M, 0x9d98afa0},
        {cellVideoOutGetState, "cellVideoOutGetState", M, 0x887572d5},
        {cellVideoOutGetResolution, "cellVideoOutGetResolution", M, 0xe558748d},
        {cellVideoOutConfigure, "cellVideoOutConfigure", M, 0x0bae8772},
        {cellSysutilGetSystemParamInt, "cellSysutilGetSystemParamInt", M, 0x40e895d3},
        {cellVideoOutGetResolutionAvailability, "cellVideoOutGetResolutionAvailability", M, 0xa322db75},
        {cellVideoOutGetGamma, "cellVideoOutGetGamma", "cellSysutilAvconfExt", 0x655a0364},
        {cellVideoOutGetDeviceInfo, "cellVideoOutGetDeviceInfo", M, 0x1e930eef},
    };
    for (const PrxFunction& f : functions)
        prx_register_function(f.Handler, f.Name, f.Module, f.Fnid);
}
