/*
 * Keeps the one current video mode in g_video and answers queries from it. video_Init fills it
 * from the configuration; video_Configure later replaces resolution and aspect with the guest's
 * choice and raises Configured. The frame loop polls video_TakeConfigured and can then read the
 * new size through video_GetWidth and video_GetHeight. video_size_of turns ids into sizes for both
 * paths, and an unknown id is fatal.
 */
#include "video.h"
#include <atomic>
#include <cstring>
#include "../cfg.h"
#include "../log.h"

struct VideoOut
{
    u8 ColorSpace = 1;
    u32 ResolutionId = 1;
    u8 ScanMode = 1;
    u8 Conversion = 0;
    u32 Aspect = 2;
    u16 RefreshRates = 4;
    // Written by PPU threads, read by the frame loop.
    std::atomic<u32> Width{1920};
    std::atomic<u32> Height{1080};
    std::atomic<u8> Configured{0};
};

static VideoOut g_video;

static void video_size_of(u32 id, u32* width, u32* height)
{
    switch (id) {
    case 1: *width = 1920; *height = 1080; break;
    case 2: *width = 1280; *height = 720; break;
    case 4: *width = 720; *height = 480; break;
    case 5: *width = 720; *height = 576; break;
    default: FATAL("Unknown resolution %x\n", id);
    }
}

static void video_set_resolution(u32 id)
{
    u32 width, height;
    video_size_of(id, &width, &height);
    g_video.ResolutionId = id;
    g_video.Width = width;
    g_video.Height = height;
}

void video_Init()
{
    g_video.Aspect = (u32)cfg_get_aspect();
    video_set_resolution((u32)cfg_get_resolution());
}

u32 video_GetState(u32, u32, VideoOutState* state)
{
    memset(state, 0, sizeof(*state));
    state->ColorSpace = g_video.ColorSpace;
    state->ResolutionId = (u8)g_video.ResolutionId;
    state->ScanMode = g_video.ScanMode;
    state->Conversion = g_video.Conversion;
    state->Aspect = (u8)g_video.Aspect;
    state->RefreshRates = g_video.RefreshRates;
    return 0;
}

u32 video_GetResolution(u32 id, VideoOutResolution* resolution)
{
    u32 width, height;
    video_size_of(id, &width, &height);
    resolution->Width = (u16)width;
    resolution->Height = (u16)height;
    return 0;
}

u32 video_Configure(u32, const u8* config, u32, u32)
{
    if (config[1] != 0)
        FATAL("Unknown format %x\n", config[1]);
    video_set_resolution(config[0]);
    // A guest aspect of 0 falls back to the one in the configuration, not to that of an earlier
    // call.
    g_video.Aspect = config[2] ? config[2] : (u32)cfg_get_aspect();
    // Set after the size: a thread that takes the flag then also sees the Width and Height stored
    // above.
    g_video.Configured = 1;
    return 0;
}

bool video_TakeConfigured()
{
    // Reading and clearing in one step keeps a configuration that arrives meanwhile from being
    // lost; two before one poll count as one.
    return g_video.Configured.exchange(0) != 0;
}

u32 video_GetWidth()
{
    return g_video.Width;
}

u32 video_GetHeight()
{
    return g_video.Height;
}

u32 video_IsResolutionAvailable(u32, u32 id, u32, u32)
{
    // The ids video_size_of knows, so one accepted here does not end in its FATAL; 3, for example,
    // gives 0.
    return id == 1 || id == 2 || id == 4 || id == 5;
}

void video_GetDeviceInfo(u32, u32, VideoOutDeviceInfo* info)
{
    static const u8 MODE_IDS[VIDEO_MODE_COUNT] = {1, 2, 5, 4};
    info->PortType = 1;
    info->ColorSpace = 1;
    info->Latency = 0;
    info->ModeCount = VIDEO_MODE_COUNT;
    info->State = 1;
    info->RgbOutputRange = 1;
    memset(info->ColorInfo, 0xFF, sizeof(info->ColorInfo));
    info->Gamma = 100;
    for (u32 i = 0; i < VIDEO_MODE_COUNT; i++) {
        VideoOutDisplayMode* mode = &info->Modes[i];
        mode->ResolutionId = MODE_IDS[i];
        mode->ScanMode = 1;
        mode->Conversion = 0;
        mode->Aspect = (u8)g_video.Aspect;
        mode->RefreshRates = 4;
    }
}

float video_GetGamma(u32)
{
    return 1.0f;
}
