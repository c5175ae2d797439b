// A GUI renderer over a buffer of the test's own, read back pixel by pixel.
#pragma once
#include <cstring>
#include <set>
#include <utility>
#include <vector>
#include "gui_lib.h"

// Pixels read back as 0xAARRGGBB, the little-endian view of the B, G, R, A bytes.
struct Canvas
{
    Canvas(u32 width, u32 height, u32 pad = 0, bool bottom_up = false)
        : Width(width), Height(height), Stride(width * 4 + pad), Bytes(Stride * height, 0x55)
    {
        Renderer = new GuiRenderer(Bytes.data(), width, height, bottom_up ? -(i32)Stride : (i32)Stride);
        BottomUp = bottom_up;
    }
    ~Canvas() { delete Renderer; }

    u32 At(i32 x, i32 y) const
    {
        u32 row = BottomUp ? Height - 1 - y : y;
        u32 v;
        memcpy(&v, Bytes.data() + row * Stride + x * 4, 4);
        return v;
    }

    // Every pixel that is not the cleared black.
    std::set<std::pair<i32, i32>> Painted() const
    {
        std::set<std::pair<i32, i32>> out;
        for (u32 y = 0; y < Height; y++)
            for (u32 x = 0; x < Width; x++)
                if (At(x, y) != 0xFF000000)
                    out.insert({(i32)x, (i32)y});
        return out;
    }

    u32 Width, Height, Stride;
    std::vector<u8> Bytes;
    GuiRenderer* Renderer;
    bool BottomUp;
};

inline std::set<std::pair<i32, i32>> box(i32 x1, i32 y1, i32 x2, i32 y2)
{
    std::set<std::pair<i32, i32>> out;
    for (i32 y = y1; y <= y2; y++)
        for (i32 x = x1; x <= x2; x++)
            out.insert({x, y});
    return out;
}

// The lParam of a mouse message at (x, y).
inline i32 at(i32 x, i32 y)
{
    return (i32)(((u32)y << 16) | ((u32)x & 0xFFFF));
}
