// Video-out settings: from the configuration, by the guest, and as reported.
#include <cstring>
#include <string>
#include "cfg.h"
#include "gcm/video.h"
#include "test_util.h"

// Writes the two base settings plus the caller's lines and loads them; video_Init has to follow,
// as it takes the mode from the loaded settings.
static void load_video_ini(const char* extra)
{
    std::string path = test_dir("video") + "\\tessim.ini";
    test_write_file(path, std::string("[tessim]\nfs_root = r\nelf = e\n") + extra);
    cfg_load(path.c_str());
}

TEST(Video, ConfigurationPicksTheMode)
{
    struct Case { const char* ini; u32 width, height; } cases[] = {
        {"", 1920, 1080}, {"resolution = 2\n", 1280, 720}, {"resolution = 4\n", 720, 480}, {"resolution = 5\n", 720, 576},
    };
    for (const Case& c : cases) {
        load_video_ini(c.ini);
        video_Init();
        EXPECT_EQ(video_GetWidth(), c.width) << c.ini;
        EXPECT_EQ(video_GetHeight(), c.height) << c.ini;
    }
}

TEST(Video, GuestConfigurationResizesOnceAndKeepsTheAspect)
{
    load_video_ini("aspect = 3\n");
    video_Init();
    EXPECT_FALSE(video_TakeConfigured());
    // The first byte is the resolution id, the second the format, the third the aspect. Aspect 0
    // keeps the configured one, hence the 3 expected below; the later {2, 0, 1} replaces it with
    // 1.
    const u8 config[16] = {4, 0, 0};
    EXPECT_EQ(video_Configure(0, config, 0, 0), 0u);
    EXPECT_EQ(video_GetWidth(), 720u);
    EXPECT_EQ(video_GetHeight(), 480u);
    EXPECT_TRUE(video_TakeConfigured());
    // Taking the flag clears it, so one guest configuration causes one resize.
    EXPECT_FALSE(video_TakeConfigured());

    VideoOutState state;
    // The fill shows that every field checked below was really written, even one expected to be 0.
    memset(&state, 0xEE, sizeof(state));
    video_GetState(0, 0, &state);
    EXPECT_EQ(state.State, 0);
    EXPECT_EQ(state.ColorSpace, 1);
    EXPECT_EQ(state.ResolutionId, 4);
    EXPECT_EQ(state.ScanMode, 1);
    EXPECT_EQ(state.Aspect, 3);
    EXPECT_EQ(state.RefreshRates, 4);

    const u8 wide[16] = {2, 0, 1};
    video_Configure(0, wide, 0, 0);
    video_GetState(0, 0, &state);
    EXPECT_EQ(state.Aspect, 1);
}

TEST(Video, ReportsModesAndDeviceInformation)
{
    load_video_ini("aspect = 2\n");
    video_Init();
    VideoOutResolution r;
    video_GetResolution(5, &r);
    EXPECT_EQ(r.Width, 720);
    EXPECT_EQ(r.Height, 576);
    for (u32 id = 0; id < 8; id++)
        EXPECT_EQ(video_IsResolutionAvailable(0, id, 0, 0), id == 1 || id == 2 || id == 4 || id == 5) << id;

    VideoOutDeviceInfo info;
    memset(&info, 0xEE, sizeof(info));
    video_GetDeviceInfo(0, 0, &info);
    const u8* bytes = (const u8*)&info;
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 4);
    EXPECT_EQ(bytes[12], 0xFF);
    EXPECT_EQ(bytes[27], 0xFF);
    EXPECT_EQ(info.Gamma, 100u);
    // The mode entries are 8 bytes each from offset 32, and their ids are not in numeric order: id
    // 5 is entry 2, at 32 + 8 × 2 = 48.
    const u8 ids[4] = {1, 2, 5, 4};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(bytes[32 + 8 * i], ids[i]);
        EXPECT_EQ(bytes[32 + 8 * i + 3], 2);
        EXPECT_EQ(info.Modes[i].RefreshRates, 4);
    }
    EXPECT_EQ(video_GetGamma(0), 1.0f);
}

TEST(VideoDeathTest, UnknownResolutionOrFormatIsFatal)
{
    const u8 bad_format[16] = {1, 3, 0};
    const u8 bad_id[16] = {3, 0, 0};
    // The load and the init form one statement, so the bad setting is loaded only in the child
    // process.
    EXPECT_FATAL({ load_video_ini("resolution = 3\n"); video_Init(); }, "Unknown resolution 3\n");
    EXPECT_FATAL(video_Configure(0, bad_format, 0, 0), "Unknown format 3\n");
    EXPECT_FATAL(video_Configure(0, bad_id, 0, 0), "Unknown resolution 3\n");
}
