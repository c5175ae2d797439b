// The GUI toolkit drawn into memory buffers, and its controls fed synthetic messages.
#include <windows.h>
#include "gui_lib.h"
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include "gui_canvas.h"
#include "memtrack.h"
#include "test_util.h"

// Exercises the toolkit from the bottom up: renderer primitives, then font measuring and drawing,
// then the control tree, and finally labels, buttons and scrollbars. Drawing tests paint into a
// Canvas and compare single pixels, the set of painted coordinates, or the whole buffer against
// that of a second Canvas. Input tests build a small tree, feed it messages through Dispatch or
// call handlers directly, then read the controls' state or a text log. Children passed to AddChild
// are created with new and belong to the parent, so a test deletes only the root or keeps it on
// the stack. The font tests share one GuiFont, kept alive by a reference the suite itself holds.
TEST(GuiRenderer, ClearsEveryRowAndLeavesThePaddingAlone)
{
    for (bool bottom_up : {false, true}) {
        Canvas c(5, 3, 8, bottom_up);
        for (u32 y = 0; y < 3; y++) {
            for (u32 x = 0; x < 5; x++)
                EXPECT_EQ(c.At(x, y), 0xFF000000u);
            for (u32 i = 20; i < c.Stride; i++)
                EXPECT_EQ(c.Bytes[y * c.Stride + i], 0x55) << "padding of row " << y;
        }
    }
}

TEST(GuiRenderer, NegativePitchPutsTheFirstRowLastInMemory)
{
    // With three rows stored bottom-up, row 0 begins 2 * Stride bytes into the buffer. The raw
    // read checks the memory layout, while Painted() checks that coordinates still count from the
    // top.
    Canvas c(4, 3, 0, true);
    c.Renderer->DrawLine(0, 0, 3, 0);
    u32 last_row_first_pixel;
    memcpy(&last_row_first_pixel, c.Bytes.data() + 2 * c.Stride, 4);
    EXPECT_EQ(last_row_first_pixel, 0xFFFFFFFFu);
    EXPECT_EQ(c.Painted(), box(0, 0, 3, 0));
}

TEST(GuiRenderer, LinesAreHorizontalOrVerticalOnly)
{
    // In order: swapped endpoints on a row, swapped endpoints in a column, a diagonal that must
    // paint nothing, and a line running off both sides. The last is clipped from -5..30 to 0..15
    // on the 16-pixel-wide canvas. Both endpoints are inclusive.
    struct Case { i32 x1, y1, x2, y2; std::set<std::pair<i32, i32>> painted; } cases[] = {
        {10, 5, 3, 5, box(3, 5, 10, 5)},
        {4, 9, 4, 2, box(4, 2, 4, 9)},
        {0, 0, 5, 5, {}},
        {-5, 1, 30, 1, box(0, 1, 15, 1)},
    };
    for (const Case& k : cases) {
        Canvas c(16, 12);
        c.Renderer->DrawLine(k.x1, k.y1, k.x2, k.y2);
        EXPECT_EQ(c.Painted(), k.painted) << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2;
    }
}

TEST(GuiRenderer, RectanglesOutlineFillAndClip)
{
    Canvas c(12, 12);
    c.Renderer->SetColor(0xFF0000FF);
    c.Renderer->SetFillColor(0x00FF00FF);
    c.Renderer->FillRect(0, 0, 9, 9, true);
    // Colours go in as RGBA but pixels read back as ARGB, so 0xFF0000FF (red) appears as
    // 0xFFFF0000. Coordinate 9 belongs to the rectangle, so the outline lies on 0 and 9 and the
    // fill covers 1 to 8.
    for (auto [x, y] : box(0, 0, 9, 9)) {
        bool edge = x == 0 || y == 0 || x == 9 || y == 9;
        ASSERT_EQ(c.At(x, y), edge ? 0xFFFF0000u : 0xFF00FF00u) << x << "," << y;
    }
    EXPECT_EQ(c.Painted(), box(0, 0, 9, 9));

    Canvas d(12, 12);
    d.Renderer->SetFillColor(0x0000FFFF);
    // The far corner is beyond the 12x12 canvas, so only columns and rows 8 to 11 remain. The next
    // two calls lie wholly outside, one past the far edge and one at negative coordinates, and
    // must add no pixels.
    d.Renderer->FillRect(8, 8, 20, 20, false);
    d.Renderer->FillRect(30, 30, 40, 40, false);
    d.Renderer->DrawRect(-3, -3, -1, -1, false);
    EXPECT_EQ(d.Painted(), box(8, 8, 11, 11));
    EXPECT_EQ(d.At(11, 11), 0xFF0000FFu);

    Canvas e(6, 6);
    e.Renderer->DrawRect(0, 0, 5, 5, false);
    // The perimeter of a 6x6 square is 4 * 6 - 4 = 20 pixels, the corners being counted once. The
    // interior keeps the black of the cleared canvas.
    EXPECT_EQ(e.Painted().size(), 20u);
    EXPECT_EQ(e.At(2, 2), 0xFF000000u);
}

TEST(GuiRenderer, PackedColourIsRgbaAndLowAlphaBlends)
{
    Canvas c(4, 2);
    c.Renderer->SetColor(0x11223344);
    EXPECT_EQ(c.Renderer->LineColor.r, 0x11);
    EXPECT_EQ(c.Renderer->LineColor.a, 0x44);
    c.Renderer->SetColor(0xFF0000FF);
    c.Renderer->DrawLine(0, 0, 3, 0);
    // Blue at alpha 0x80 goes over opaque red. The bounds ask only that both colours remain
    // clearly present and that red has dropped, leaving the exact rounding of the blend open.
    c.Renderer->SetColor(0x0000FF80);
    c.Renderer->DrawLine(0, 0, 3, 0);
    u32 p = c.At(1, 0);
    EXPECT_GT((p >> 16) & 0xFF, 0x40u) << std::hex << p;
    EXPECT_GT(p & 0xFF, 0x40u) << std::hex << p;
    EXPECT_LT((p >> 16) & 0xFF, 0xFFu) << std::hex << p;
}

// ---- fonts

class GuiFontTest : public ::testing::Test
{
protected:
    // The suite holds a reference of its own, so that labels never delete the font.
    static void SetUpTestSuite()
    {
        Font = new GuiFont("Arial", 20, false, false);
        // The count is set by hand because no label has taken the font yet. A label's SetFont and
        // ClearFont then move it between 1 and 2, never reaching the 0 that would delete it.
        Font->RefCount = 1;
    }
    // Deletes the font directly, whatever its count, so no label may still hold it when the suite
    // ends.
    static void TearDownTestSuite() { delete Font; }
    static GuiFont* Font;
};
GuiFont* GuiFontTest::Font;

static i32 text_width(GuiFont* font, const char* text)
{
    i32 w, h;
    font->MeasureText(text, &w, &h);
    return w;
}

TEST_F(GuiFontTest, HeightDependsOnTheFontOnly)
{
    GuiFont small("Arial", 12, false, false);
    i32 w, h;
    // An empty string still reports the full height with zero width, so line height can be found
    // without any text.
    small.MeasureText("", &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 10);
    Font->MeasureText("Wide text", &w, &h);
    EXPECT_GT(w, 40);
    EXPECT_EQ(h, 16);
    // The wide functions take zero-terminated 16-bit units. A glyph outside the Latin letters must
    // not alter the reported height.
    const u16 arrow[] = {0x25B2, 0};
    Font->MeasureTextW(arrow, &w, &h);
    EXPECT_GT(w, 0);
    EXPECT_EQ(h, 16);
}

TEST_F(GuiFontTest, ColourEscapeColoursOneCharacterAndDoesNotEndTheText)
{
    // The escape is the byte 1 followed by four colour bytes, two of them zero here. The parser
    // has to consume those four as data, or the first zero would end the string. The literal is
    // split before "A" because A is a hex digit and would otherwise be absorbed into \xFF.
    const char escaped[] = "\x01\xFF\x00\x00\xFF" "A" "A";
    EXPECT_EQ(text_width(Font, escaped), text_width(Font, "AA"));

    Canvas c(60, 30);
    c.Renderer->SetColor(0xFFFFFFFF);
    Font->DrawText(c.Renderer, 2, 22, escaped);
    // The first column of the second glyph, found from the pen start plus the first advance.
    // Painted pixels on either side are sorted into separate colour sets.
    i32 split = 2 + text_width(Font, "A");
    std::set<u32> left, right;
    for (auto [x, y] : c.Painted())
        (x < split ? left : right).insert(c.At(x, y));
    // Comparing whole sets also rules out intermediate shades: each painted pixel has exactly the
    // requested colour. The second letter returns to the renderer's line colour without another
    // escape.
    EXPECT_EQ(left, std::set<u32>{0xFFFF0000});
    EXPECT_EQ(right, std::set<u32>{0xFFFFFFFF});
}

TEST_F(GuiFontTest, PenAdvancesByTheMeasuredWidth)
{
    Canvas whole(120, 30), pieces(120, 30);
    Font->DrawText(whole.Renderer, 3, 22, "Tessaly");
    Font->DrawText(pieces.Renderer, 3, 22, "Tes");
    // The second piece starts where measuring says the first one ended. Equal buffers mean that
    // measured width and drawn advance agree, and that splitting the string does not shift a
    // glyph.
    Font->DrawText(pieces.Renderer, 3 + text_width(Font, "Tes"), 22, "saly");
    EXPECT_FALSE(whole.Painted().empty());
    EXPECT_EQ(whole.Bytes, pieces.Bytes);
}

TEST_F(GuiFontTest, WideTextDrawsTheArrowInTheLineColour)
{
    Canvas c(30, 30);
    c.Renderer->SetColor(0x00FF00FF);
    const u16 up[] = {0x25B2, 0};
    Font->DrawTextW(c.Renderer, 4, 24, up);
    auto painted = c.Painted();
    ASSERT_GT(painted.size(), 20u);
    for (auto [x, y] : painted)
        EXPECT_EQ(c.At(x, y), 0xFF00FF00u);
    // Pointing up: the top row of the glyph is narrower than its bottom row.
    i32 top = 99, bottom = -1;
    for (auto [x, y] : painted) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    i32 top_width = 0, bottom_width = 0;
    for (auto [x, y] : painted) {
        // The comparison adds 1 for a pixel in that row and 0 otherwise, so the sums are the pixel
        // counts of the top and bottom rows.
        top_width += y == top;
        bottom_width += y == bottom;
    }
    EXPECT_LT(top_width, bottom_width);
    EXPECT_LE(bottom, 24);
}

// ---- control tree

// Records which handlers ran, in order.
struct Probe : GuiControl
{
    // Name and Log are stored as bare pointers. The log string must outlive the probe, because the
    // destructor still writes to it.
    Probe(const char* name, std::string* log, u32 w, u32 h) : Name(name), Log(log) { Width = w; Height = h; }
    // This body runs before the base destructor releases the children, which is why the log shows
    // a parent's entry ahead of its children's.
    ~Probe() override { *Log += std::string("~") + Name + " "; }
    void OnMouseDown(i32 b, i32 x, i32 y) override { Note("down", b, x, y); }
    void OnMouseMove(i32 x, i32 y) override { Note("move", 0, x, y); }
    void OnMouseUp(i32 b, i32 x, i32 y) override { Note("up", b, x, y); }
    // The pointer position is dropped, so the log shows only the wheel delta and two zeros.
    void OnMouseWheel(i32 d, i32, i32) override { Note("wheel", d, 0, 0); }
    void OnKeyDown(u32 key, HWND*) override { Note("key", key, 0, 0); }
    void Note(const char* what, i32 a, i32 x, i32 y)
    {
        *Log += std::string(Name) + "." + what + "(" + std::to_string(a) + "," + std::to_string(x) + "," +
                std::to_string(y) + ") ";
    }
    const char* Name;
    std::string* Log;
};

TEST(GuiControl, DispatchRoutesEachMessageByItsRule)
{
    // Presses and releases go to one control, and the disabled panel is passed over in favour of
    // the root behind it. Moves go to the enabled controls wherever the pointer is, while keys and
    // wheel turns reach the disabled panel as well; these three are reported as unhandled.
    // Coordinates and wheel delta are signed 16-bit values: 65535 becomes -1, and the high word
    // 0xFF88 becomes -120. A left double click is consumed without calling a handler.
    struct Case { const char* name; GuiMessage msg; bool handled; const char* log; } cases[] = {
        {"press on the button", {WM_LBUTTONDOWN, 0, at(25, 25)}, true, "button.down(1,25,25) "},
        {"right release beside it", {WM_RBUTTONUP, 0, at(60, 60)}, true, "root.up(2,60,60) "},
        {"middle press", {WM_MBUTTONDOWN, 0, at(60, 60)}, true, "root.down(16,60,60) "},
        {"press outside the root", {WM_LBUTTONDOWN, 0, at(150, 20)}, false, ""},
        {"press on the disabled panel only", {WM_LBUTTONDOWN, 0, at(85, 85)}, true, "root.down(1,85,85) "},
        {"double click", {WM_LBUTTONDBLCLK, 0, at(60, 60)}, true, ""},
        {"right double click", {WM_RBUTTONDBLCLK, 0, at(60, 60)}, false, ""},
        {"move", {WM_MOUSEMOVE, 0, at(65535, 3)}, false, "root.move(0,-1,3) button.move(0,-1,3) "},
        {"key", {WM_KEYDOWN, 27, 0}, false, "root.key(27,0,0) button.key(27,0,0) panel.key(27,0,0) "},
        {"wheel", {WM_MOUSEWHEEL, 0xFF880000, 0}, false,
         "root.wheel(-120,0,0) button.wheel(-120,0,0) panel.wheel(-120,0,0) "},
        {"anything else", {WM_CHAR, 'a', 0}, false, ""},
    };
    for (const Case& k : cases) {
        std::string log;
        Probe* root = new Probe("root", &log, 100, 100);
        root->AddChild(20, 20, new Probe("button", &log, 10, 10));
        Probe* panel = new Probe("panel", &log, 10, 10);
        panel->Enabled = 0;
        root->AddChild(80, 80, panel);
        HWND none = nullptr;
        EXPECT_EQ(root->Dispatch(k.msg, &none), k.handled) << k.name;
        EXPECT_EQ(log, k.log) << k.name;
        // Empties the log so that the next comparison sees only what the destructors write.
        log.clear();
        delete root;
        EXPECT_EQ(log, "~root ~button ~panel ") << k.name;
    }
}

TEST(GuiControl, DisabledLeafConsumesNothingAndNestedPositionsAdd)
{
    std::string log;
    Probe leaf("leaf", &log, 10, 10);
    leaf.Enabled = 0;
    HWND none = nullptr;
    // Without an enabled parent behind it to take the press, a disabled control leaves the message
    // unhandled, unlike the panel inside the root in the test above.
    EXPECT_FALSE(leaf.Dispatch({WM_LBUTTONDOWN, 0, at(5, 5)}, &none));

    GuiControl* root = new GuiControl;
    GuiControl* mid = new GuiControl;
    GuiControl* inner = new GuiControl;
    root->AddChild(3, 4, mid);
    mid->AddChild(10, 20, inner);
    inner->SetSize(5, 5);
    i32 x, y;
    // Offsets add up along the parent chain: 3 + 10 = 13 and 4 + 20 = 24. With a size of 5, the
    // hit area covers x 13 to 17 and y 24 to 28, so 18 is already outside.
    inner->GetAbsolutePosition(&x, &y);
    EXPECT_EQ(x, 13);
    EXPECT_EQ(y, 24);
    EXPECT_TRUE(inner->HitTest(13, 24));
    EXPECT_TRUE(inner->HitTest(17, 28));
    EXPECT_FALSE(inner->HitTest(18, 28));
    EXPECT_FALSE(inner->HitTest(12, 24));
    delete root;
}

TEST(GuiControl, ChildArrayGrowsByHalfAgainPlusOne)
{
    GuiControl root;
    std::vector<u32> capacities;
    // A null child is ignored and must not take up a slot.
    root.AddChild(nullptr);
    EXPECT_EQ(root.ChildCount, 0u);
    for (int i = 0; i < 11; i++) {
        root.AddChild(new GuiControl);
        capacities.push_back(root.ChildCapacity);
    }
    // The array grows as soon as the new count reaches the capacity, not when it would pass it.
    // The fourth child turns 4 into 4 + 2 + 1 = 7, and the eleventh turns 11 into 11 + 5 + 1 = 17,
    // so a spare slot remains after each append.
    EXPECT_EQ(capacities, (std::vector<u32>{2, 4, 4, 7, 7, 7, 11, 11, 11, 11, 17}));
    EXPECT_EQ(root.Children[10]->Parent, &root);
}

TEST(GuiControl, DrawTreePaintsChildrenOverParentsAndFirstSiblingOnTop)
{
    Canvas c(40, 30);
    GuiWindow* root = new GuiWindow(40, 30);
    root->Border = 0;
    GuiWindow* first = new GuiWindow(10, 10);
    GuiWindow* second = new GuiWindow(10, 10);
    first->Border = second->Border = 0;
    first->BackgroundColor = agg::rgba8(255, 0, 0, 255);
    second->BackgroundColor = agg::rgba8(0, 0, 255, 255);
    // The siblings cover columns 5 to 14 and 10 to 19, overlapping in 10 to 14. Column 12 must
    // show the red of the first child, so siblings have to be painted last to first. Column 17
    // belongs to the second child alone.
    root->AddChild(5, 5, first);
    root->AddChild(10, 5, second);
    root->DrawTree(c.Renderer);
    EXPECT_EQ(c.At(0, 0), 0xFFFBFCFDu);
    EXPECT_EQ(c.At(12, 7), 0xFFFF0000u);
    EXPECT_EQ(c.At(17, 7), 0xFF0000FFu);
    delete root;
}

TEST(GuiWindow, DrawsBorderAroundBackground)
{
    Canvas c(20, 12);
    GuiWindow* parent = new GuiWindow(20, 12);
    GuiWindow* w = new GuiWindow(10, 4);
    parent->AddChild(2, 3, w);
    // The parent is moved after the child was added, so the child's screen position has to be
    // worked out when drawing: 3 + 2 = 5 and 2 + 3 = 5. Draw paints this one control, so the
    // parent leaves no pixels behind.
    parent->X = 3;
    parent->Y = 2;
    w->Draw(c.Renderer);
    for (auto [x, y] : box(5, 5, 14, 8)) {
        bool edge = x == 5 || x == 14 || y == 5 || y == 8;
        ASSERT_EQ(c.At(x, y), edge ? 0xFF336699u : 0xFFFBFCFDu) << x << "," << y;
    }
    EXPECT_EQ(c.Painted(), box(5, 5, 14, 8));

    Canvas empty(20, 12);
    // A zero width must paint nothing at all, not even a border.
    GuiWindow flat(0, 4);
    flat.X = 5;
    flat.Draw(empty.Renderer);
    EXPECT_TRUE(empty.Painted().empty());
    delete parent;
}

// ---- widgets

TEST_F(GuiFontTest, LabelPlacesItsTextByAlignment)
{
    const char* text = "Tess";
    i32 tw, th;
    Font->MeasureText(text, &tw, &th);
    // The offset comes from halving the spare width: 69 / 2 = 34 for centre, and twice that, 68
    // rather than 69, for right. With -10 spare the same steps give -5 and -10. The unknown
    // alignment 7 behaves as centre.
    struct Case { u32 align; i32 extra; i32 dx; } cases[] = {
        {GUI_ALIGN_LEFT, 69, 0}, {GUI_ALIGN_CENTER, 69, 34}, {GUI_ALIGN_RIGHT, 69, 68}, {7, 69, 34},
        // Text wider than the label: the margins go negative instead of wrapping.
        {GUI_ALIGN_LEFT, -10, 0}, {GUI_ALIGN_CENTER, -10, -5}, {GUI_ALIGN_RIGHT, -10, -10},
    };
    for (const Case& k : cases) {
        u32 w = (u32)(tw + k.extra);
        Canvas label_canvas(200, 40), expected(200, 40);
        GuiLabel* label = new GuiLabel(text, w, 30);
        label->X = 40;
        label->Y = 5;
        label->Align = k.align;
        label->TextColor = agg::rgba8(200, 10, 10, 255);
        label->SetFont(Font);
        label->Draw(label_canvas.Renderer);
        // Without a font the label draws its box but no text. Drawing it again on the second
        // canvas therefore supplies the background, and the test adds the text itself at the
        // expected place. It also gives back the label's reference to the shared font.
        label->ClearFont();

        label->Draw(expected.Renderer);
        expected.Renderer->SetColor(200, 10, 10, 255);
        // The baseline sits at half of label height plus text height. For this font that is (30 +
        // 16) / 2 = 23 below the label's top.
        Font->DrawText(expected.Renderer, 40 + k.dx, 5 + (30 + th) / 2, text);
        EXPECT_EQ(label_canvas.Bytes, expected.Bytes) << "align " << k.align << " extra " << k.extra;
        delete label;
    }
}

TEST(GuiLabel, BaselineAndFontReferences)
{
    GuiFont* font = new GuiFont("Arial", 12, false, false);
    GuiLabel* a = new GuiLabel("x", 50, 20);
    GuiLabel* b = new GuiLabel("x", 50, 20);
    a->SetFont(font);
    // Setting the same font again must not count twice: two labels hold it, so the count is 2
    // after three calls.
    a->SetFont(font);
    b->SetFont(font);
    EXPECT_EQ(font->RefCount, 2);

    Canvas c(60, 30);
    a->Draw(c.Renderer);
    i32 lowest = -1;
    // The outermost pixels are skipped so that the border cannot be mistaken for text. This font
    // measures 10 high, which puts the baseline at (20 + 10) / 2 = 15 and the lowest text row at
    // 14.
    for (auto [x, y] : box(1, 1, 48, 18))
        if (c.At(x, y) == 0xFF000000)
            lowest = std::max(lowest, y);
    EXPECT_EQ(lowest, 15 - 1) << "an x sits on the baseline, 15 below the top";

    u32 before = memtrack_get_total();
    delete a;
    EXPECT_EQ(font->RefCount, 1);
    // This drops the last reference, so the font pointer is dangling from here on and only b->Font
    // may be examined.
    b->ClearFont();
    EXPECT_LT(memtrack_get_total(), before) << "the last release deletes the font";
    EXPECT_EQ(b->Font, nullptr);
    delete b;
}

// Counts clicks; optionally through the virtual OnClick instead of a callback.
struct ClickButton : GuiButton
{
    ClickButton(i32 style) : GuiButton("ok", 40, 20, style) {}
    void OnClick() override { Virtual++; }
    int Virtual = 0;
};
static int g_callback_clicks;
// The callback is a plain function, so it counts in a global that has to be reset before each
// case.
static void count_click(GuiButton*) { g_callback_clicks++; }

TEST(GuiButton, ClickNeedsPressAndReleaseWithoutLeaving)
{
    // A callback takes the place of the virtual OnClick; the two never both count. The button
    // covers x 10 to 49, so the move to 90 leaves it and cancels the press for good: coming back
    // before the release does not restore it. Each sequence must end with Released back at 1.
    struct Case { const char* name; bool callback; std::vector<GuiMessage> msgs; int callbacks, virtuals; } cases[] = {
        {"click", true, {{WM_LBUTTONDOWN, 1, at(15, 15)}, {WM_LBUTTONUP, 0, at(16, 15)}}, 1, 0},
        {"click without callback", false, {{WM_LBUTTONDOWN, 1, at(15, 15)}, {WM_LBUTTONUP, 0, at(16, 15)}}, 0, 1},
        {"leave while held", true,
         {{WM_LBUTTONDOWN, 1, at(15, 15)}, {WM_MOUSEMOVE, 1, at(90, 15)}, {WM_MOUSEMOVE, 1, at(15, 15)},
          {WM_LBUTTONUP, 0, at(15, 15)}},
         0, 0},
        {"right button", true, {{WM_RBUTTONDOWN, 2, at(15, 15)}, {WM_RBUTTONUP, 0, at(15, 15)}}, 0, 0},
        {"release only", true, {{WM_LBUTTONUP, 0, at(15, 15)}}, 0, 0},
    };
    for (i32 style : {GUI_STYLE_BEVEL, GUI_STYLE_FLAT}) {
        for (const Case& k : cases) {
            GuiWindow root(100, 50);
            ClickButton* b = new ClickButton(style);
            if (k.callback)
                b->Callback = count_click;
            root.AddChild(10, 10, b);
            g_callback_clicks = 0;
            HWND none = nullptr;
            for (const GuiMessage& m : k.msgs)
                root.Dispatch(m, &none);
            EXPECT_EQ(g_callback_clicks, k.callbacks) << k.name << " style " << style;
            EXPECT_EQ(b->Virtual, k.virtuals) << k.name << " style " << style;
            EXPECT_EQ(b->Released, 1u) << k.name;
        }
    }
}

TEST(GuiButton, LooksFollowTheState)
{
    GuiWindow root(100, 50);
    GuiButton* bevel = new GuiButton("b", 40, 20, GUI_STYLE_BEVEL);
    GuiButton* flat = new GuiButton("f", 40, 20, GUI_STYLE_FLAT);
    root.AddChild(0, 0, bevel);
    root.AddChild(50, 0, flat);
    // A bevel button keeps 3 pixels of its width for the edges, giving 40 - 3 = 37, and its label
    // has no border. A flat button's look is carried by the label itself, which therefore fills
    // the full width.
    EXPECT_EQ(bevel->Label->Width, 37u);
    EXPECT_EQ(bevel->Label->Border, 0);
    EXPECT_EQ(flat->Label->Width, 40u);
    EXPECT_EQ(flat->Label->BorderColor.a, 0x90);
    // The label covers the button, so it has to be disabled for a press to fall through to the
    // button beneath.
    EXPECT_FALSE(bevel->Label->Enabled);

    // The handlers are called directly, without Dispatch and its hit test. A held bevel shifts its
    // label by one pixel right and down, and the release moves it back.
    bevel->OnMouseDown(GUI_MOUSE_LEFT, 5, 5);
    EXPECT_EQ(bevel->Label->X, 2u);
    EXPECT_EQ(bevel->Label->Y, 2u);
    bevel->OnMouseUp(GUI_MOUSE_LEFT, 5, 5);
    EXPECT_EQ(bevel->Label->X, 1u);

    flat->OnMouseMove(55, 5);
    EXPECT_EQ(flat->Label->BackgroundColor.r, 0xFD);
    flat->OnMouseDown(GUI_MOUSE_LEFT, 55, 5);
    EXPECT_EQ(flat->Label->BackgroundColor.a, 0xD0);
    EXPECT_EQ(flat->Label->BorderColor.r, 0xC2);
    // This point lies outside the flat button. The first such move resets only the background, and
    // a second, identical one is needed to bring the border back.
    flat->OnMouseMove(5, 40);
    EXPECT_EQ(flat->Label->BackgroundColor.r, 0xFF);
    EXPECT_EQ(flat->Label->BorderColor.r, 0xC2) << "the held border stays until the next move";
    flat->OnMouseMove(5, 40);
    EXPECT_EQ(flat->Label->BorderColor.r, 0x33);

    // Up and held bevels swap their light and dark edges.
    Canvas up(60, 30), held(60, 30);
    bevel->Draw(up.Renderer);
    // Setting the flag directly gives the held look without a press. Rows 0 and 19 are the top and
    // bottom edges of the 20-pixel-high button.
    bevel->Released = 0;
    bevel->Draw(held.Renderer);
    EXPECT_EQ(up.At(5, 0), held.At(5, 19));
    EXPECT_EQ(up.At(5, 19), held.At(5, 0));
    EXPECT_NE(up.At(5, 0), up.At(5, 19));

    // Subtracting the edges from so small a size would go below zero, which an unsigned width
    // cannot hold, so the label size has to stop at 0.
    GuiButton tiny("t", 2, 1, GUI_STYLE_BEVEL);
    EXPECT_EQ(tiny.Label->Width, 0u);
    EXPECT_EQ(tiny.Label->Height, 0u);
}

TEST(GuiScrollbar, ThumbGeometryFromTrackAndRatio)
{
    // The track is the height less two 20-pixel arrows, 220 for a height of 260. The thumb is
    // track times ratio, raised to at least 16 and then cut to the track: 11 becomes 16, 440
    // becomes 220, and a 10-pixel track gives 10. At height 30 the arrows leave no track and the
    // thumb is 0.
    struct Case { i32 max; double ratio; u32 height; u32 thumb; } cases[] = {
        {100, 0.05, 260, 16}, {100, 2.0, 260, 220}, {100, 0.1, 260, 22}, {100, 0.5, 50, 10}, {100, 0.5, 30, 0},
    };
    for (const Case& k : cases) {
        GuiScrollbar bar(k.max, 20, k.ratio, 16, k.height, GUI_STYLE_BEVEL);
        EXPECT_EQ(bar.Thumb->Height, k.thumb) << k.ratio << " " << k.height;
        EXPECT_EQ(bar.Thumb->Y, 20u);
        EXPECT_EQ(bar.DownButton->Y, k.height - 20);
    }
    GuiScrollbar bar(100, 20, 0.1, 16, 260, GUI_STYLE_FLAT);
    // The thumb can travel 220 - 22 = 198 pixels, so position 50 of 100 puts it at 20 + 99 = 119.
    // Positions past the maximum are clamped before the thumb is placed.
    bar.SetPosition(50);
    EXPECT_EQ(bar.Thumb->Y, 119u);
    bar.SetPosition(500);
    EXPECT_EQ(bar.Position, 100);
    EXPECT_EQ(bar.Thumb->Y, 20u + 198u);
    EXPECT_EQ(bar.UpButton->Label->Font->RefCount, 2);
}

TEST(GuiScrollbar, ArrowsTrackClicksAndDrag)
{
    GuiWindow root(100, 300);
    GuiScrollbar* bar = new GuiScrollbar(100, 20, 0.1, 16, 260, GUI_STYLE_BEVEL);
    root.AddChild(10, 10, bar);
    HWND none = nullptr;
    // Coordinates are the root's, so they include the bar's offset of 10. The second message field
    // stays 0, so a drag has to work without the held-button flags there.
    auto send = [&](u32 message, i32 x, i32 y) { root.Dispatch({message, 0, at(x, y)}, &none); };

    send(WM_LBUTTONDOWN, 15, 15);
    send(WM_LBUTTONUP, 15, 15);
    EXPECT_EQ(bar->Position, 0) << "a step up stops at 0";
    send(WM_LBUTTONDOWN, 15, 260);
    send(WM_LBUTTONUP, 15, 260);
    EXPECT_EQ(bar->Position, 1);

    send(WM_LBUTTONDOWN, 15, 200);
    EXPECT_EQ(bar->Position, 11) << "a click below the thumb pages by 22 * 100 / 220";
    send(WM_LBUTTONUP, 15, 200);
    i32 thumb_top = 10 + (i32)bar->Thumb->Y;
    send(WM_LBUTTONDOWN, 15, thumb_top - 1);
    EXPECT_EQ(bar->Position, 1);

    // Paging has moved the thumb, so its top must be read again before grabbing it.
    thumb_top = 10 + (i32)bar->Thumb->Y;
    send(WM_LBUTTONDOWN, 15, thumb_top + 5);
    EXPECT_EQ(bar->Dragging, 1);
    // The thumb starts at offset 1 * 198 / 100 = 1, so dragging by 99 brings it to 100 and the
    // position to 100 * 100 / 198 = 50. While held it stays at 20 + 100; on release it is placed
    // from the position again, at 20 + 50 * 198 / 100 = 119.
    send(WM_MOUSEMOVE, 15, thumb_top + 5 + 99);
    EXPECT_EQ(bar->Position, (1 * 198 / 100 + 99) * 100 / 198);
    EXPECT_EQ((i32)bar->Thumb->Y, 20 + 1 * 198 / 100 + 99) << "the thumb follows the pointer";
    send(WM_LBUTTONUP, 15, thumb_top + 5 + 99);
    EXPECT_EQ(bar->Dragging, 0);
    EXPECT_EQ((i32)bar->Thumb->Y, 20 + bar->Position * 198 / 100) << "the thumb snaps to the position";

    send(WM_LBUTTONDOWN, 15, 10 + (i32)bar->Thumb->Y);
    // x 60 is outside the bar, which covers 10 to 25, so the drag must end although no release was
    // sent.
    send(WM_MOUSEMOVE, 60, 100);
    EXPECT_EQ(bar->Dragging, 0) << "leaving the bar ends the drag";

    // More steps than the whole range of 100, so the end is reached from any starting position and
    // the surplus clicks must have no effect.
    for (int i = 0; i < 120; i++) {
        send(WM_LBUTTONDOWN, 15, 260);
        send(WM_LBUTTONUP, 15, 260);
    }
    EXPECT_EQ(bar->Position, 100);
}

TEST(GuiScrollbar, NothingToScrollNeverDividesByZero)
{
    // Two divisors can vanish: the maximum, when there is nothing to scroll, and the thumb's
    // travel, when a height of 40 is used up by the two arrows. The last case has both.
    struct Case { i32 max; u32 height; } cases[] = {{0, 260}, {-5, 260}, {100, 40}, {0, 40}};
    for (const Case& k : cases) {
        GuiWindow root(100, 300);
        GuiScrollbar* bar = new GuiScrollbar(k.max, 20, 0.1, 16, k.height, GUI_STYLE_BEVEL);
        root.AddChild(0, 0, bar);
        HWND none = nullptr;
        bar->SetPosition(7);
        // A usable maximum keeps the position even when the bar has no track to show it. A zero or
        // negative maximum forces it to 0.
        EXPECT_EQ(bar->Position, k.max > 0 ? 7 : 0);
        // One row above the down arrow: the end of the track at height 260, but the last row of
        // the up arrow at height 40, where the track is empty. The thumb must stay at the top of
        // the track either way.
        root.Dispatch({WM_LBUTTONDOWN, 0, at(5, (i32)k.height - 21)}, &none);
        root.Dispatch({WM_MOUSEMOVE, 0, at(5, (i32)k.height - 22)}, &none);
        root.Dispatch({WM_LBUTTONUP, 0, at(5, (i32)k.height - 22)}, &none);
        EXPECT_EQ(bar->Thumb->Y, 20u);
        EXPECT_EQ(bar->Dragging, 0);
    }
}
