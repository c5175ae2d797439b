// The emulated console's video-out mode: set from the configuration, changed by
// the guest, reported to the guest and to the frame loop.
#pragma once
#include "../types.h"

// Records in host byte order; the cellVideoOut functions swap them for the guest.
struct VideoOutState
{
    u8 State;
    u8 ColorSpace;
    u8 Reserved[6];
    u8 ResolutionId;
    u8 ScanMode;
    u8 Conversion;
    u8 Aspect;
    u8 Reserved2[2];
    u16 RefreshRates;
};

struct VideoOutResolution
{
    u16 Width;
    u16 Height;
};

struct VideoOutDisplayMode
{
    u8 ResolutionId;
    u8 ScanMode;
    u8 Conversion;
    u8 Aspect;
    u8 Reserved[2];
    u16 RefreshRates;
};

enum { VIDEO_MODE_COUNT = 4 };

struct VideoOutDeviceInfo
{
    u8 PortType;
    u8 ColorSpace;
    u16 Latency;
    u8 ModeCount;
    u8 State;
    u8 RgbOutputRange;
    u8 Reserved[5];
    u8 ColorInfo[16];
    u32 Gamma;
    VideoOutDisplayMode Modes[VIDEO_MODE_COUNT];
};
static_assert(sizeof(VideoOutState) == 16, "state record layout");
static_assert(sizeof(VideoOutDeviceInfo) == 64, "device information layout");

void video_Init();
u32 video_GetState(u32 video_out, u32 device_index, VideoOutState* state);
u32 video_GetResolution(u32 id, VideoOutResolution* resolution);
// config is the guest's record: +0 resolution id, +1 format, +2 aspect.
u32 video_Configure(u32 video_out, const u8* config, u32 option, u32 wait);
// True once after each configuration: the frame loop resizes its render target.
bool video_TakeConfigured();
u32 video_GetWidth();
u32 video_GetHeight();
u32 video_IsResolutionAvailable(u32 video_out, u32 id, u32 aspect, u32 option);
void video_GetDeviceInfo(u32 video_out, u32 device_index, VideoOutDeviceInfo* info);
float video_GetGamma(u32 video_out);
