#include "gcm/cursor.h"
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "host/d3d.h"
#include "host/thread.h"
#include "log.h"

static ID3DXSprite* g_cursor_sprite;
static IDirect3DTexture9* g_cursor_texture;
static u32 s_image_address;
static u8 s_image_set;
static u32 s_x;
static u32 s_y = 1;
static u8 s_enabled;
static u8 s_initialised;

// Ready before any guest call, whichever comes first.
static CriticalSection* cursor_lock()
{
    static ModuleLock lock;
    return &lock.Cs;
}

// The sprite and the texture belong to the device: a PPU thread borrows it
// before it takes the cursor lock. The frame loop draws between frames, when
// no thread holds the device, so the two never wait for each other.
static IDirect3DDevice9* borrow_device()
{
    return cfg_get_no_rsx() ? nullptr : g_rsx->AcquireDevice();
}

static void return_device()
{
    if (!cfg_get_no_rsx())
        g_rsx->ReleaseDevice();
}

void cursor_Init()
{
    IDirect3DDevice9* device = borrow_device();
    {
        CsScope hold(cursor_lock());
        if (device && !g_cursor_sprite) {
            d3d_check(D3DXCreateSprite(device, &g_cursor_sprite), "D3DXCreateSprite(g_rsx->device, &g_cursor_sprite)");
            d3d_check(device->CreateTexture(CURSOR_WIDTH, CURSOR_HEIGHT, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
                                            D3DPOOL_DEFAULT, &g_cursor_texture, nullptr),
                      "g_rsx->device->CreateTexture(64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, "
                      "&g_cursor_texture, NULL)");
        }
        s_enabled = 0;
        s_initialised = 1;
    }
    return_device();
}

void cursor_SetImageOffset(u32 offset)
{
    CsScope hold(cursor_lock());
    s_image_address = gcm_OffsetToAddress(offset, GCM_LOCATION_LOCAL);
    s_image_set = 1;
}

void cursor_Enable()
{
    CsScope hold(cursor_lock());
    s_enabled = 1;
}

void cursor_Disable()
{
    CsScope hold(cursor_lock());
    s_enabled = 0;
}

void cursor_SetPosition(u32 x, u32 y)
{
    CsScope hold(cursor_lock());
    s_x = x;
    s_y = y;
}

void cursor_ConvertImage(u8* dst, u32 dst_pitch, const u8* src)
{
    for (u32 y = 0; y < CURSOR_HEIGHT; y++, dst += dst_pitch)
        for (u32 x = 0; x < CURSOR_WIDTH; x++, src += 4) {
            dst[4 * x + 0] = src[3];
            dst[4 * x + 1] = src[2];
            dst[4 * x + 2] = src[1];
            dst[4 * x + 3] = src[0];
        }
}

void cursor_Update()
{
    IDirect3DDevice9* device = borrow_device();
    {
        CsScope hold(cursor_lock());
        // Without an image there is nothing to copy; the image is read, and
        // so range-checked, even where there is no texture to fill.
        if (s_enabled && s_image_set) {
            const u8* src = gcm_OffsetToHostChecked("cursor image", s_image_address - GCM_LOCAL_ADDRESS,
                                                    GCM_LOCATION_LOCAL, CURSOR_IMAGE_SIZE);
            if (device && g_cursor_texture) {
                D3DLOCKED_RECT locked;
                d3d_check(g_cursor_texture->LockRect(0, &locked, nullptr, 0),
                          "g_cursor_texture->LockRect(0, &rect, NULL, 0)");
                cursor_ConvertImage((u8*)locked.pBits, locked.Pitch, src);
                d3d_check(g_cursor_texture->UnlockRect(0), "g_cursor_texture->UnlockRect(0)");
            }
        }
    }
    return_device();
}

void cursor_Draw()
{
    CsScope hold(cursor_lock());
    IDirect3DDevice9* device = g_rsx ? g_rsx->GetDevice() : nullptr;
    if (!s_initialised || !s_enabled || cfg_get_no_rsx() || !g_cursor_sprite || !device)
        return;
    // The guest gives signed positions: a cursor partly off the left or top
    // edge shows the rest of its image.
    D3DXVECTOR3 position((float)(i32)s_x, (float)(i32)s_y, 0);
    d3d_check(g_cursor_sprite->Begin(D3DXSPRITE_ALPHABLEND), "g_cursor_sprite->Begin(D3DXSPRITE_ALPHABLEND)");
    // One texel per pixel, as the hardware shows it: the sprite's linear
    // filter would blend neighbouring texels. End restores the device's state.
    d3d_check(device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT),
              "device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT)");
    d3d_check(device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT),
              "device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT)");
    d3d_check(g_cursor_sprite->Draw(g_cursor_texture, nullptr, nullptr, &position, 0xFFFFFFFF),
              "g_cursor_sprite->Draw(g_cursor_texture, NULL, NULL, &position, 0xFFFFFFFF)");
    d3d_check(g_cursor_sprite->End(), "g_cursor_sprite->End()");
}

void cursor_Release()
{
    CsScope hold(cursor_lock());
    if (g_cursor_texture)
        g_cursor_texture->Release();
    if (g_cursor_sprite)
        g_cursor_sprite->Release();
    g_cursor_texture = nullptr;
    g_cursor_sprite = nullptr;
    s_image_address = 0;
    s_image_set = 0;
    s_x = 0;
    s_y = 1;
    s_enabled = 0;
    s_initialised = 0;
}

CursorState cursor_GetState()
{
    CsScope hold(cursor_lock());
    return CursorState{s_image_address, s_x, s_y, s_enabled, s_initialised};
}
