// The hardware cursor: a 64x64 image of big-endian 32-bit texels in RSX local
// memory that the guest enables, positions and refreshes. A copy of it lives
// in a Direct3D texture and is drawn with a sprite over the displayed buffer.
// All state is under one lock: PPU threads change and refresh it while the
// host main thread draws it.
#pragma once
#include "types.h"

enum : u32
{
    CURSOR_WIDTH = 64,
    CURSOR_HEIGHT = 64,
    CURSOR_IMAGE_SIZE = CURSOR_WIDTH * CURSOR_HEIGHT * 4,
};

// Creates the sprite and the texture on the RSX's device; the cursor starts disabled.
void cursor_Init();
void cursor_SetImageOffset(u32 offset);
void cursor_Enable();
void cursor_Disable();
void cursor_SetPosition(u32 x, u32 y);
// While enabled and once an image offset is set: copies the guest image into
// the texture. An image not wholly inside local memory is fatal.
void cursor_Update();
// Host main thread, between frames: draws the enabled cursor at its position
// (signed pixels) over the bound render target.
void cursor_Draw();
// Releases the Direct3D objects, before the device goes (rsx_ReleaseDeviceObjects);
// the cursor is back in its first state, without an image, until cursor_Init.
void cursor_Release();

// The state as the guest set it, for the tests.
struct CursorState
{
    u32 image_address;
    u32 x, y;
    u8 enabled;
    u8 initialised;
};
CursorState cursor_GetState();
// Guest texels to host A8R8G8B8 rows: each big-endian word becomes a host word.
void cursor_ConvertImage(u8* dst, u32 dst_pitch, const u8* src);
