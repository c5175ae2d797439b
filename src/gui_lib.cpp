/*
 * A small GUI drawn with AGG into a 32-bit pixel buffer: a renderer, counted fonts and a tree of
 * controls with windows, labels, buttons and scrollbars. Messages enter at the root's Dispatch and
 * go down the tree: presses and releases to the first control under the pointer that takes them;
 * key, move and wheel messages to the whole tree. DrawTree paints a parent before its children.
 * Positions are relative to the parent, and GetAbsolutePosition turns them into the coordinates
 * that messages and drawing use. A control deletes its children, and the last label to drop a font
 * deletes it.
 */
#include <windows.h>
#include "gui_lib.h"
#include <algorithm>
#include <agg_renderer_scanline.h>
#include "memtrack.h"

static agg::rgba8 gui_rgba(u8 r, u8 g, u8 b, u8 a)
{
    return agg::rgba8(r, g, b, a);
}

// Red is the top byte and alpha the lowest: 0x33669990 is red 0x33, green 0x66, blue 0x99 and
// alpha 0x90.
static agg::rgba8 gui_rgba(u32 rgba)
{
    return agg::rgba8(rgba >> 24, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF);
}

// ---- GuiRenderer

GuiRenderer::GuiRenderer(void* pixels, u32 width, u32 height, i32 pitch)
{
    // Each layer refers to the one made before it, so the order is fixed. The pixels are not
    // copied or freed and must outlive the renderer.
    RenderingBuffer = TRACKED_NEW agg::rendering_buffer((agg::int8u*)pixels, width, height, pitch);
    PixFmt = TRACKED_NEW agg::pixfmt_bgra32(*RenderingBuffer);
    BaseRenderer = TRACKED_NEW GuiBaseRenderer(*PixFmt);
    Primitives = TRACKED_NEW agg::renderer_primitives<GuiBaseRenderer>(*BaseRenderer);
    BaseRenderer->clear(gui_rgba(0x000000FF));
    SetColor(0xFFFFFFFF);
    SetFillColor(0x000000FF);
}

GuiRenderer::~GuiRenderer()
{
    delete RenderingBuffer;
    delete PixFmt;
    delete BaseRenderer;
    delete Primitives;
}

void GuiRenderer::SetColor(u8 r, u8 g, u8 b, u8 a)
{
    // Kept twice: DrawLine and the text read LineColor, while the rectangles use the colour stored
    // in Primitives.
    LineColor = gui_rgba(r, g, b, a);
    Primitives->line_color(LineColor);
}

void GuiRenderer::SetColor(u32 rgba)
{
    LineColor = gui_rgba(rgba);
    Primitives->line_color(LineColor);
}

void GuiRenderer::SetFillColor(u8 r, u8 g, u8 b, u8 a)
{
    FillColor = gui_rgba(r, g, b, a);
    Primitives->fill_color(FillColor);
}

void GuiRenderer::SetFillColor(u32 rgba)
{
    FillColor = gui_rgba(rgba);
    Primitives->fill_color(FillColor);
}

void GuiRenderer::DrawRect(i32 x1, i32 y1, i32 x2, i32 y2, bool fill)
{
    if (fill)
        Primitives->outlined_rectangle(x1, y1, x2, y2);
    else
        Primitives->rectangle(x1, y1, x2, y2);
}

// Both corners belong to the box, so a control of width w passes x + w - 1. The outline is drawn
// in the line colour.
void GuiRenderer::FillRect(i32 x1, i32 y1, i32 x2, i32 y2, bool outline)
{
    if (outline)
        Primitives->outlined_rectangle(x1, y1, x2, y2);
    else
        Primitives->solid_rectangle(x1, y1, x2, y2);
}

// Takes the ends in either order and draws both. A slanting line draws nothing.
void GuiRenderer::DrawLine(i32 x1, i32 y1, i32 x2, i32 y2)
{
    if (y1 == y2)
        BaseRenderer->blend_hline(std::min(x1, x2), y1, std::max(x1, x2), LineColor, agg::cover_full);
    else if (x1 == x2)
        BaseRenderer->blend_vline(x1, std::min(y1, y2), std::max(y1, y2), LineColor, agg::cover_full);
}

// ---- GuiFont

enum { GUI_FONT_CACHE_FONTS = 32, GUI_FONT_PRECACHE_FIRST = 32, GUI_FONT_PRECACHE_LAST = 127 };

// The count starts at zero and the first SetFont makes it one. A font never given to a label has
// to be deleted by whoever made it.
GuiFont::GuiFont(const char* face, i32 height, bool bold, bool italic)
    : RefCount(0), Height(height), Cache(Engine, GUI_FONT_CACHE_FONTS)
{
    // The font must exist before the precache, since the engine prepares no glyph without one.
    Engine.Create(face, height, bold, italic);
    Cache.precache(GUI_FONT_PRECACHE_FIRST, GUI_FONT_PRECACHE_LAST);
}

// Steps over one character of 8-bit text; false at its end.
static bool gui_next_char(const u8** text, u32* code, agg::rgba8* color, agg::rgba8 plain)
{
    const u8* p = *text;
    *color = plain;
    // The escape holds for one character, as the next call starts from the plain colour again. Its
    // colour bytes may be zero, so they are skipped before the test for the end. A second escape
    // right behind the first is returned as a character.
    if (*p == GUI_COLOR_ESCAPE) {
        *color = agg::rgba8(p[1], p[2], p[3], p[4]);
        p += 5;
    }
    if (*p == 0)
        return false;
    *code = *p;
    *text = p + 1;
    return true;
}

// Colour escapes add no width. The height depends on the font alone, not on the text: a font of 12
// gives 12 / 1.2 = 10.
void GuiFont::MeasureText(const char* text, i32* width, i32* height)
{
    *width = 0;
    const u8* p = (const u8*)text;
    u32 code;
    agg::rgba8 color;
    while (gui_next_char(&p, &code, &color, agg::rgba8())) {
        // Adds up the advances as DrawGlyph does, so that the measured width matches the drawn
        // one; a glyph that cannot be had counts for nothing in both.
        if (const agg::glyph_cache* glyph = Cache.glyph(code))
            *width = (i32)(*width + glyph->advance_x);
    }
    *height = (i32)(Height / 1.2);
}

void GuiFont::MeasureTextW(const u16* text, i32* width, i32* height)
{
    *width = 0;
    for (; *text; text++) {
        if (const agg::glyph_cache* glyph = Cache.glyph(*text))
            *width = (i32)(*width + glyph->advance_x);
    }
    *height = (i32)(Height / 1.2);
}

void GuiFont::DrawGlyph(GuiRenderer* renderer, i32* x, i32 y, u32 code, agg::rgba8 color)
{
    const agg::glyph_cache* glyph = Cache.glyph(code);
    if (!glyph)
        return;
    // Sets the glyph's origin: y is the baseline, not the top of the text.
    Cache.init_embedded_adaptors(glyph, *x, y);
    agg::renderer_scanline_bin_solid<GuiBaseRenderer> solid(*renderer->BaseRenderer);
    solid.color(color);
    agg::render_scanlines(Cache.mono_adaptor(), Cache.mono_scanline(), solid);
    *x = (i32)(*x + glyph->advance_x);
}

void GuiFont::DrawText(GuiRenderer* renderer, i32 x, i32 y, const char* text)
{
    const u8* p = (const u8*)text;
    u32 code;
    agg::rgba8 color;
    // The line colour is the plain colour, so SetColor before the call decides how text without
    // escapes looks.
    while (gui_next_char(&p, &code, &color, renderer->LineColor))
        DrawGlyph(renderer, &x, y, code, color);
}

void GuiFont::DrawTextW(GuiRenderer* renderer, i32 x, i32 y, const u16* text)
{
    for (; *text; text++)
        DrawGlyph(renderer, &x, y, *text, renderer->LineColor);
}

// ---- GuiControl

GuiControl::GuiControl()
    : Width(0), Height(0), X(0), Y(0), Enabled(1), Parent(nullptr), ChildCount(0), ChildCapacity(0),
      Children(nullptr)
{
}

GuiControl::~GuiControl()
{
    // Children must therefore come from new and must not be deleted elsewhere.
    for (u32 i = 0; i < ChildCount; i++)
        delete Children[i];
    memtrack_free(Children);
}

void GuiControl::SetSize(u32 width, u32 height)
{
    Width = width;
    Height = height;
}

void GuiControl::OnMouseDown(i32, i32, i32) {}
void GuiControl::OnMouseMove(i32, i32) {}
void GuiControl::OnMouseUp(i32, i32, i32) {}
void GuiControl::OnMouseWheel(i32, i32, i32) {}
void GuiControl::OnKeyDown(u32, HWND*) {}
void GuiControl::Draw(GuiRenderer*) {}

// Takes over the child. Add it once only, because the destructor deletes each entry.
void GuiControl::AddChild(GuiControl* child)
{
    if (!child)
        return;
    child->Parent = this;
    u32 count = ChildCount + 1;
    // Grows as soon as the new count reaches the capacity, so one slot stays spare. The capacity
    // goes 0, 2, 4, 7, 11.
    if (count >= ChildCapacity) {
        ChildCapacity = (u32)(1.5 * ChildCapacity + count - ChildCapacity + 1);
        Children = (GuiControl**)memtrack_realloc(Children, ChildCapacity * sizeof(GuiControl*), __FILE__,
                                                  __LINE__);
    }
    Children[ChildCount] = child;
    ChildCount = count;
}

void GuiControl::AddChild(u32 x, u32 y, GuiControl* child)
{
    child->X = x;
    child->Y = y;
    AddChild(child);
}

void GuiControl::GetAbsolutePosition(i32* x, i32* y)
{
    *x = 0;
    *y = 0;
    // The root's own X and Y count too.
    for (GuiControl* c = this; c; c = c->Parent) {
        *x += (i32)c->X;
        *y += (i32)c->Y;
    }
}

bool GuiControl::HitTest(i32 x, i32 y)
{
    i32 ax, ay;
    GetAbsolutePosition(&ax, &ay);
    // The left and top edges are inside, the right and bottom ones outside: X 10 with width 20
    // takes 10 to 29. The 64-bit sums keep the signed position from being turned unsigned by
    // Width.
    return ax <= x && (i64)x < (i64)ax + Width && ay <= y && (i64)y < (i64)ay + Height;
}

static i32 gui_low_word(i32 v)
{
    // The halves are signed: 0xFFFF is -1, a point just left of the client area or above it.
    return (i16)(v & 0xFFFF);
}

static i32 gui_high_word(i32 v)
{
    return (i16)((u32)v >> 16);
}

// False from a disabled control lets the message pass on to its parent. That is how a press on a
// button's label reaches the button, and one on a thumb reaches its scrollbar.
bool GuiControl::HandleMouse(GuiMessage msg)
{
    if (!Enabled)
        return false;
    i32 x = gui_low_word(msg.lParam);
    i32 y = gui_high_word(msg.lParam);
    switch (msg.message) {
    case WM_MOUSEMOVE: OnMouseMove(x, y); break;
    case WM_LBUTTONDOWN: OnMouseDown(GUI_MOUSE_LEFT, x, y); break;
    case WM_LBUTTONUP: OnMouseUp(GUI_MOUSE_LEFT, x, y); break;
    case WM_RBUTTONDOWN: OnMouseDown(GUI_MOUSE_RIGHT, x, y); break;
    case WM_RBUTTONUP: OnMouseUp(GUI_MOUSE_RIGHT, x, y); break;
    case WM_MBUTTONDOWN: OnMouseDown(GUI_MOUSE_MIDDLE, x, y); break;
    case WM_MBUTTONUP: OnMouseUp(GUI_MOUSE_MIDDLE, x, y); break;
    // Double clicks end here: they count as taken, but no handler runs.
    default: break;
    }
    return true;
}

static void gui_cursor_in_client(HWND* window, i32* x, i32* y)
{
    POINT p = {0, 0};
    GetCursorPos(&p);
    ScreenToClient(window ? *window : nullptr, &p);
    *x = p.x;
    *y = p.y;
}

bool GuiControl::Dispatch(GuiMessage msg, HWND* window)
{
    switch (msg.message) {
    case WM_SETCURSOR: {
        i32 x, y;
        gui_cursor_in_client(window, &x, &y);
        if (!HitTest(x, y))
            return false;
        SetCursor(LoadCursor(nullptr, IDC_ARROW));
        return true;
    }
    case WM_KEYDOWN:
        OnKeyDown(msg.wParam, window);
        for (u32 i = 0; i < ChildCount; i++)
            Children[i]->Dispatch(msg, window);
        return false;
    case WM_MOUSEMOVE:
        // Sent whether or not the pointer is over the control, as a button has to notice that the
        // pointer has left it.
        HandleMouse(msg);
        for (u32 i = 0; i < ChildCount; i++)
            Children[i]->Dispatch(msg, window);
        return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        // A press or release outside the control stops here, so its children do not see it either,
        // even one that reaches beyond its parent.
        if (!HitTest(gui_low_word(msg.lParam), gui_high_word(msg.lParam)))
            return false;
        // The first child added is asked first; once one takes the message, its later siblings and
        // this control do not get it.
        for (u32 i = 0; i < ChildCount; i++) {
            if (Children[i]->Dispatch(msg, window))
                return true;
        }
        return HandleMouse(msg);
    case WM_MOUSEWHEEL: {
        i32 x, y;
        // Unlike the other mouse messages, a wheel message carries screen coordinates, so the
        // pointer is read and converted instead of using lParam.
        gui_cursor_in_client(window, &x, &y);
        // The high word is the signed distance, positive when the wheel turns away from the user.
        OnMouseWheel((i16)(msg.wParam >> 16), x, y);
        for (u32 i = 0; i < ChildCount; i++)
            Children[i]->Dispatch(msg, window);
        return false;
    }
    default:
        return false;
    }
}

void GuiControl::DrawTree(GuiRenderer* renderer)
{
    Draw(renderer);
    // Backwards, so that the first child, which Dispatch asks first, is painted last and lies on
    // top.
    for (u32 i = ChildCount; i-- > 0;)
        Children[i]->DrawTree(renderer);
}

// ---- GuiWindow

GuiWindow::GuiWindow(u32 width, u32 height)
    : Border(1), BorderColor(gui_rgba(0x336699FF)), BackgroundColor(gui_rgba(0xFBFCFDFF))
{
    Width = width;
    Height = height;
}

void GuiWindow::Draw(GuiRenderer* renderer)
{
    i32 ax, ay;
    GetAbsolutePosition(&ax, &ay);
    renderer->SetFillColor(BackgroundColor.r, BackgroundColor.g, BackgroundColor.b, BackgroundColor.a);
    renderer->SetColor(BorderColor.r, BorderColor.g, BorderColor.b, BorderColor.a);
    // AGG orders the corners of a box, so an empty one would paint outside the control.
    if (Width == 0 || Height == 0)
        return;
    renderer->FillRect(ax, ay, (i32)(ax + Width - 1), (i32)(ay + Height - 1), Border != 0);
}

// ---- GuiLabel

GuiLabel::GuiLabel(const void* text, u32 width, u32 height)
    : GuiWindow(width, height), Font(nullptr), Text(text), Align(GUI_ALIGN_CENTER), Wide(0),
      TextColor(gui_rgba(0x000000FF))
{
    BackgroundColor = gui_rgba(0xFFFFFFFF);
}

GuiLabel::~GuiLabel()
{
    ClearFont();
}

// Counts the new font before it drops the old one, which is deleted if this was its last label.
// Null just removes the font, and Draw then paints the box alone.
void GuiLabel::SetFont(GuiFont* font)
{
    if (font == Font)
        return;
    if (font)
        font->RefCount++;
    ClearFont();
    Font = font;
}

void GuiLabel::ClearFont()
{
    if (Font && --Font->RefCount < 1)
        delete Font;
    Font = nullptr;
}

void GuiLabel::Draw(GuiRenderer* renderer)
{
    GuiWindow::Draw(renderer);
    if (!Font)
        return;
    i32 tw, th;
    if (Wide)
        Font->MeasureTextW((const u16*)Text, &tw, &th);
    else
        Font->MeasureText((const char*)Text, &tw, &th);
    i32 ax, ay;
    GetAbsolutePosition(&ax, &ay);
    // Signed and wide: a text wider than its label gives a negative margin.
    i64 margin = ((i64)Width - tw) / 2;
    // The offset moves the centred text to one side. For width 100 and a text of 40 the margin is
    // 30: left gives 30 - 30 = 0, centre 30, right 30 + 30 = 60.
    i64 offset = Align == GUI_ALIGN_LEFT ? ((i64)tw - Width) / 2 : Align == GUI_ALIGN_RIGHT ? margin : 0;
    i32 x = (i32)(ax + margin + offset);
    // This is the baseline: a label 20 high with a text height of 10 puts it 15 below the top.
    i32 y = (i32)(ay + ((i64)Height + th) / 2);
    renderer->SetColor(TextColor.r, TextColor.g, TextColor.b, TextColor.a);
    if (Wide)
        Font->DrawTextW(renderer, x, y, (const u16*)Text);
    else
        Font->DrawText(renderer, x, y, (const char*)Text);
}

// ---- GuiButton

static const agg::rgba8 GUI_BUTTON_WHITE = gui_rgba(0xFFFFFFFF);
static const agg::rgba8 GUI_BUTTON_HOVER = gui_rgba(0xFDE38AFF);
static const agg::rgba8 GUI_BUTTON_HELD = gui_rgba(0xFDE38AD0);
static const agg::rgba8 GUI_BUTTON_BORDER = gui_rgba(0x33669990);
static const agg::rgba8 GUI_BUTTON_HELD_BORDER = gui_rgba(0xC28636FF);

// The bevel look keeps its label inside a 3-pixel frame; tiny buttons keep an empty label.
static u32 gui_bevel_inner(u32 size)
{
    return size > 3 ? size - 3 : 0;
}

GuiButton::GuiButton(const void* text, u32 width, u32 height, i32 style)
    : Released(1), Callback(nullptr), Style((u32)style)
{
    Width = width;
    Height = height;
    // A flat button is painted entirely by its label, which fills it. A bevelled one draws its own
    // edges around a smaller label.
    if (Style == GUI_STYLE_FLAT) {
        Label = TRACKED_NEW GuiLabel(text, width, height);
        Label->BorderColor = GUI_BUTTON_BORDER;
        AddChild(0, 0, Label);
    } else {
        Label = TRACKED_NEW GuiLabel(text, gui_bevel_inner(width), gui_bevel_inner(height));
        Label->Border = 0;
        AddChild(1, 1, Label);
    }
    // Disabled, so that the label does not take the presses meant for the button.
    Label->Enabled = 0;
    SetSize(width, height);
}

void GuiButton::SetSize(u32 width, u32 height)
{
    GuiControl::SetSize(width, height);
    if (Style == GUI_STYLE_FLAT)
        Label->GuiControl::SetSize(width, height);
    else
        Label->GuiControl::SetSize(gui_bevel_inner(width), gui_bevel_inner(height));
}

// The look of a button that is not held. Hovering changes the flat style only; for the bevel this
// moves the label back from its pressed place.
void GuiButton::ShowUp(bool hover)
{
    if (Style == GUI_STYLE_FLAT) {
        Label->BackgroundColor = hover ? GUI_BUTTON_HOVER : GUI_BUTTON_WHITE;
        Label->BorderColor = GUI_BUTTON_BORDER;
    } else {
        Label->X = 1;
        Label->Y = 1;
    }
}

void GuiButton::OnMouseDown(i32 button, i32, i32)
{
    if (button != GUI_MOUSE_LEFT)
        return;
    // Marks the press as begun here; OnMouseUp makes no click without it.
    Released = 0;
    if (Style == GUI_STYLE_FLAT) {
        Label->BackgroundColor = GUI_BUTTON_HELD;
        Label->BorderColor = GUI_BUTTON_HELD_BORDER;
    } else {
        Label->X = 2;
        Label->Y = 2;
    }
}

void GuiButton::OnMouseMove(i32 x, i32 y)
{
    if (!Released) {
        if (HitTest(x, y))
            return;
        // Leaving while held cancels the press; the held border stays until the next move.
        Released = 1;
        if (Style == GUI_STYLE_FLAT)
            Label->BackgroundColor = GUI_BUTTON_WHITE;
        else
            ShowUp(false);
    } else if (Style == GUI_STYLE_FLAT) {
        ShowUp(HitTest(x, y));
    }
}

void GuiButton::OnMouseUp(i32 button, i32 x, i32 y)
{
    // A press that began elsewhere, or was cancelled by leaving the button, makes no click.
    if (button != GUI_MOUSE_LEFT || Released)
        return;
    Released = 1;
    ShowUp(HitTest(x, y));
    // The callback replaces OnClick, it does not add to it. The button is already back in its
    // released look when either runs.
    if (Callback)
        Callback(this);
    else
        OnClick();
}

void GuiButton::OnClick()
{
}

void GuiButton::Draw(GuiRenderer* renderer)
{
    if (Style == GUI_STYLE_FLAT)
        return;
    i32 ax, ay;
    GetAbsolutePosition(&ax, &ay);
    i32 r = (i32)(ax + Width - 1);
    i32 b = (i32)(ay + Height - 1);
    // The held look turns the edges round: the colour of the top and left moves to the bottom and
    // right, and the two darker lines go to the top and left.
    if (Released) {
        renderer->SetColor(0x4346AA6F);
        renderer->DrawLine(ax, ay, r - 1, ay);
        renderer->DrawLine(ax, ay, ax, b - 1);
        renderer->SetColor(0x3366996F);
        renderer->DrawLine(ax + 1, b - 1, r - 1, b - 1);
        renderer->DrawLine(r - 1, ay + 1, r - 1, b - 1);
        renderer->SetColor(0x1133666F);
        renderer->DrawLine(ax, b, r, b);
        renderer->DrawLine(r, ay, r, b);
    } else {
        renderer->SetColor(0x4346AA6F);
        renderer->DrawLine(r, ay, r, b);
        renderer->DrawLine(ax, b, r, b);
        renderer->SetColor(0x3366996F);
        renderer->DrawLine(ax + 1, ay + 1, r - 2, ay + 1);
        renderer->DrawLine(ax + 1, ay + 1, ax + 1, b - 2);
        renderer->SetColor(0x1133666F);
        renderer->DrawLine(ax, ay, r - 1, ay);
        renderer->DrawLine(ax, ay, ax, b - 1);
    }
}

void GuiButton::SetFont(GuiFont* font)
{
    Label->SetFont(font);
}

void GuiButton::SetTextColor(u8 r, u8 g, u8 b, u8 a)
{
    Label->TextColor = gui_rgba(r, g, b, a);
}

// ---- GuiScrollbar

enum { GUI_THUMB_MIN = 16 };
static const u16 GUI_ARROW_UP[] = {0x25B2, 0};
static const u16 GUI_ARROW_DOWN[] = {0x25BC, 0};

GuiScrollbar::GuiScrollbar(i32 max, i32 button_size, double thumb_ratio, u32 width, u32 height, i32 style)
    : GuiWindow(width, height), Position(0), DragY(0), Dragging(0), Max(max), ButtonSize(button_size),
      Style(style)
{
    UpButton = TRACKED_NEW GuiButton(GUI_ARROW_UP, width, (u32)button_size, style);
    DownButton = TRACKED_NEW GuiButton(GUI_ARROW_DOWN, width, (u32)button_size, style);
    Thumb = TRACKED_NEW GuiButton(" ", width, GUI_THUMB_MIN, style);
    BackgroundColor = gui_rgba(0xAFAFAFFF);
    Border = 0;
    // Shared by the two arrows. The thumb gets no font, so its label paints only a box.
    GuiFont* font = TRACKED_NEW GuiFont("Arial", (i32)(button_size / 1.5), true, false);
    UpButton->Label->Wide = 1;
    DownButton->Label->Wide = 1;
    UpButton->SetFont(font);
    DownButton->SetFont(font);
    // Disabled, so that a press on the thumb goes to the bar, which then starts the drag.
    Thumb->Enabled = 0;
    AddChild(0, 0, UpButton);
    AddChild(0, (u32)button_size, Thumb);
    AddChild(0, (u32)((i32)height - button_size), DownButton);
    UpButton->Callback = StepUp;
    DownButton->Callback = StepDown;
    SetPosition(0);
    SetThumbRatio(thumb_ratio);
}

// A bar too short for its arrows has no track at all.
i32 GuiScrollbar::TrackLength()
{
    return std::max<i64>((i64)Height - 2 * (i64)ButtonSize, 0);
}

i32 GuiScrollbar::Travel()
{
    // How far the thumb can move: a height of 257 with arrows of 20 leaves a track of 217, and a
    // thumb of 108 can travel 109.
    return TrackLength() - (i32)Thumb->Height;
}

// Without a track or a range there is nothing to page through.
i32 GuiScrollbar::Page()
{
    i32 track = TrackLength();
    if (track == 0 || Max <= 0)
        return 0;
    // The thumb's share of the range: 50 of a track of 200 with Max 80 pages by 20. It rounds
    // down, so a small Max can give 0, and a press on the track then moves nothing.
    return (i32)((i64)Thumb->Height * Max / track);
}

// Takes 64-bit values, so that callers can pass products and sums before they are cut to 32 bits.
// If hi is below lo, the result is hi.
static i32 gui_clamp(i64 v, i64 lo, i64 hi)
{
    return (i32)std::min(std::max(v, lo), hi);
}

void GuiScrollbar::PlaceThumb()
{
    i32 travel = Travel();
    // Position 40 of 80 with a travel of 150 puts the thumb 75 below the upper arrow. Without a
    // range it stays at the top.
    i32 offset = Max > 0 ? gui_clamp((i64)Position * travel / Max, 0, travel) : 0;
    Thumb->Y = (u32)(ButtonSize + offset);
}

void GuiScrollbar::SetThumbRatio(double ratio)
{
    i32 track = TrackLength();
    // At least GUI_THUMB_MIN high so that it can be grabbed, but the outer clamp wins on a track
    // shorter than that.
    i32 th = gui_clamp(std::max<i64>((i64)(track * ratio), GUI_THUMB_MIN), 0, track);
    Thumb->SetSize(Width, (u32)th);
    PlaceThumb();
}

void GuiScrollbar::SetPosition(i32 position)
{
    // Takes values outside the range: callers pass negative ones and rely on the clamp. Set Max
    // first.
    Position = Max > 0 ? gui_clamp(position, 0, Max) : 0;
    PlaceThumb();
}

void GuiScrollbar::StepUp(GuiButton* button)
{
    // The arrows are direct children of the bar, which makes this cast valid.
    GuiScrollbar* bar = (GuiScrollbar*)button->Parent;
    bar->SetPosition(gui_clamp((i64)bar->Position - 1, 0, bar->Max));
}

void GuiScrollbar::StepDown(GuiButton* button)
{
    GuiScrollbar* bar = (GuiScrollbar*)button->Parent;
    bar->SetPosition(gui_clamp((i64)bar->Position + 1, 0, bar->Max));
}

void GuiScrollbar::EndDrag()
{
    Dragging = 0;
    // A drag leaves the thumb at the mouse's pixel; this moves it to the place that belongs to the
    // whole Position.
    SetPosition(Position);
}

void GuiScrollbar::OnMouseDown(i32, i32 x, i32 y)
{
    // The arrows are children and take their presses before the bar does, so what arrives here is
    // on the thumb or the track. Pressing the track pages towards the pointer.
    if (Thumb->HitTest(x, y)) {
        Dragging = 1;
        DragY = y;
        return;
    }
    i32 ax, ay;
    Thumb->GetAbsolutePosition(&ax, &ay);
    i64 step = y < ay ? -(i64)Page() : Page();
    SetPosition(gui_clamp(Position + step, 0, std::max(Max, 0)));
}

void GuiScrollbar::OnMouseMove(i32 x, i32 y)
{
    if (!Dragging)
        return;
    // A release outside the bar or on an arrow would not reach the bar, and the drag would go on
    // with no button held, so it ends here.
    if (!HitTest(x, y) || UpButton->HitTest(x, y) || DownButton->HitTest(x, y)) {
        EndDrag();
        return;
    }
    // The thumb's present place in the track plus the mouse's movement since the last message.
    i64 offset = (i64)Thumb->Y - ButtonSize + ((i64)y - DragY);
    i32 travel = Travel();
    // The thumb fills the track, and the division below would be by zero.
    if (travel <= 0) {
        Dragging = 0;
        return;
    }
    DragY = y;
    // The reverse of PlaceThumb: 75 of a travel of 150 with Max 80 is position 40.
    Position = Max > 0 ? gui_clamp(offset * Max / travel, 0, Max) : 0;
    // Placed by the pixel offset and not by Position, so that the thumb follows the mouse smoothly
    // even when Max is small.
    Thumb->Y = (u32)(ButtonSize + gui_clamp(offset, 0, travel));
}

void GuiScrollbar::OnMouseUp(i32, i32, i32)
{
    if (Dragging)
        EndDrag();
}
