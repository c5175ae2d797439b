// The GUI toolkit: a software renderer over a 32-bit BGRA buffer, fonts, the
// control tree with its input dispatch, and the ready-made widgets.
#pragma once
#include <agg_basics.h>
#include <agg_color_rgba.h>
#include <agg_font_cache_manager.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_renderer_primitives.h>
#include <agg_rendering_buffer.h>
#include "gui_font_engine.h"
#include "types.h"

// <windows.h> maps DrawText to DrawTextA; files that need both include it first.
#undef DrawText

struct HWND__;
typedef HWND__* HWND;

typedef agg::renderer_base<agg::pixfmt_bgra32> GuiBaseRenderer;

// One frame's drawing context over pixels that its caller owns.
class GuiRenderer
{
public:
    GuiRenderer(void* pixels, u32 width, u32 height, i32 pitch);
    virtual ~GuiRenderer();

    void SetColor(u8 r, u8 g, u8 b, u8 a);
    void SetColor(u32 rgba);
    void SetFillColor(u8 r, u8 g, u8 b, u8 a);
    void SetFillColor(u32 rgba);
    void DrawRect(i32 x1, i32 y1, i32 x2, i32 y2, bool fill);
    void FillRect(i32 x1, i32 y1, i32 x2, i32 y2, bool outline);
    // Horizontal or vertical only; a sloped line draws nothing.
    void DrawLine(i32 x1, i32 y1, i32 x2, i32 y2);

    double FrameTime;
    agg::rgba8 LineColor;
    agg::rgba8 FillColor;
    agg::pixfmt_bgra32* PixFmt;
    agg::rendering_buffer* RenderingBuffer;
    GuiBaseRenderer* BaseRenderer;
    agg::renderer_primitives<GuiBaseRenderer>* Primitives;
};

// 8-bit text may hold this byte followed by r, g, b, a: the next character is
// drawn in that colour.
enum : u8 { GUI_COLOR_ESCAPE = 0x01 };

// A host TrueType font in one-bit glyphs, shared by counted references.
class GuiFont
{
public:
    GuiFont(const char* face, i32 height, bool bold, bool italic);
    virtual ~GuiFont() = default;

    void MeasureText(const char* text, i32* width, i32* height);
    void MeasureTextW(const u16* text, i32* width, i32* height);
    void DrawText(GuiRenderer* renderer, i32 x, i32 y, const char* text);
    void DrawTextW(GuiRenderer* renderer, i32 x, i32 y, const u16* text);

    i32 RefCount;
    i32 Height;
    GuiFontEngine Engine;
    agg::font_cache_manager<GuiFontEngine> Cache;

private:
    void DrawGlyph(GuiRenderer* renderer, i32* x, i32 y, u32 code, agg::rgba8 color);
};

// A window message cut to 32 bits, as the window procedure hands it on.
struct GuiMessage
{
    u32 message;
    u32 wParam;
    i32 lParam;
};

enum : i32 { GUI_MOUSE_LEFT = 1, GUI_MOUSE_RIGHT = 2, GUI_MOUSE_MIDDLE = 16 };

// A rectangle placed relative to its parent; owns its children.
class GuiControl
{
public:
    GuiControl();
    virtual ~GuiControl();
    virtual void SetSize(u32 width, u32 height);
    virtual void OnMouseDown(i32 button, i32 x, i32 y);
    virtual void OnMouseMove(i32 x, i32 y);
    virtual void OnMouseUp(i32 button, i32 x, i32 y);
    virtual void OnMouseWheel(i32 delta, i32 x, i32 y);
    virtual void OnKeyDown(u32 key, HWND* window);
    virtual void Draw(GuiRenderer* renderer);

    void AddChild(GuiControl* child);
    void AddChild(u32 x, u32 y, GuiControl* child);
    void GetAbsolutePosition(i32* x, i32* y);
    bool HitTest(i32 x, i32 y);
    bool HandleMouse(GuiMessage msg);
    // True when the GUI consumed the message.
    bool Dispatch(GuiMessage msg, HWND* window);
    void DrawTree(GuiRenderer* renderer);

    u32 Width;
    u32 Height;
    u32 X;
    u32 Y;
    u8 Enabled;
    GuiControl* Parent;
    u32 ChildCount;
    u32 ChildCapacity;
    GuiControl** Children;
};

// A rectangle with an optional border over a background colour.
class GuiWindow : public GuiControl
{
public:
    GuiWindow(u32 width, u32 height);
    void Draw(GuiRenderer* renderer) override;

    u8 Border;
    agg::rgba8 BorderColor;
    agg::rgba8 BackgroundColor;
};

enum : u32 { GUI_ALIGN_LEFT = 0, GUI_ALIGN_CENTER = 1, GUI_ALIGN_RIGHT = 2 };

// A framed rectangle with one line of text; the text is not copied.
class GuiLabel : public GuiWindow
{
public:
    GuiLabel(const void* text, u32 width, u32 height);
    ~GuiLabel() override;
    void Draw(GuiRenderer* renderer) override;

    void SetFont(GuiFont* font);
    void ClearFont();

    GuiFont* Font;
    const void* Text;
    u32 Align;
    u8 Wide;
    agg::rgba8 TextColor;
};

class GuiButton;
typedef void (*GuiButtonCallback)(GuiButton* button);

enum : i32 { GUI_STYLE_BEVEL = 0, GUI_STYLE_FLAT = 1 };

// A clickable button whose text lives in a child label.
class GuiButton : public GuiControl
{
public:
    GuiButton(const void* text, u32 width, u32 height, i32 style);
    void SetSize(u32 width, u32 height) override;
    void OnMouseDown(i32 button, i32 x, i32 y) override;
    void OnMouseMove(i32 x, i32 y) override;
    void OnMouseUp(i32 button, i32 x, i32 y) override;
    void Draw(GuiRenderer* renderer) override;
    virtual void OnClick();

    void SetFont(GuiFont* font);
    void SetTextColor(u8 r, u8 g, u8 b, u8 a);

    u32 Released;
    GuiButtonCallback Callback;
    u32 Style;
    GuiLabel* Label;

private:
    void ShowUp(bool hover);
};

// A vertical scroll bar over the positions 0 to Max.
class GuiScrollbar : public GuiWindow
{
public:
    GuiScrollbar(i32 max, i32 button_size, double thumb_ratio, u32 width, u32 height, i32 style);
    void OnMouseDown(i32 button, i32 x, i32 y) override;
    void OnMouseMove(i32 x, i32 y) override;
    void OnMouseUp(i32 button, i32 x, i32 y) override;

    void SetThumbRatio(double ratio);
    void SetPosition(i32 position);
    static void StepUp(GuiButton* button);
    static void StepDown(GuiButton* button);

    GuiButton* UpButton;
    GuiButton* DownButton;
    GuiButton* Thumb;
    i32 Position;
    i32 DragY;
    u8 Dragging;
    i32 Max;
    i32 ButtonSize;
    i32 Style;

private:
    i32 TrackLength();
    i32 Travel();
    i32 Page();
    void PlaceThumb();
    void EndDrag();
};
