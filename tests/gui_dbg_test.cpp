// The debugger's views drawn into memory buffers, and the debugger window's
// states driven by synthetic messages over PPU threads running test code.
#include <windows.h>
#include "gui_dbg_lib.h"
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <string>
#include <vector>
#include "debugger.h"
#include "exit_request.h"
#include "gui_canvas.h"
#include "ppu/ppu_disasm.h"
#include "lv2_error.h"
#include "lv2_sync.h"
#include "ppu/event_queue.h"
#include "ppu/ppu_fixture.h"
#include "prx/lwmutex.h"
#include "spu/SPU_Channel.h"
#include "spu/spu.h"

// These are in the order Canvas::At returns, 0xAARRGGBB. The renderer's own colours are
// 0xRRGGBBAA, so the bar is 0xFFE8F2FE here and 0xE8F2FEFF where a reference row is filled.
static const u32 BACKGROUND = 0xFFFBFCFD;
static const u32 BAR = 0xFFE8F2FE;
static const u32 RED = 0xFFFF0000;
static const u32 BLACK = 0xFF000000;
static const u32 BORDER = 0xFF336699;

// ---- RegisterWindow

TEST(RegisterWindow, LayoutOfNameAndValue)
{
    // Two sizes pin the formulas down: the width is name + value + 6 (40 + 140 + 6 = 186), the
    // labels are 4 pixels lower than the window (20 - 4 = 16), the value starts at name + 4 (44)
    // and the font height is the height less 6 (14).
    struct Case { u32 name_width, value_width, height; u32 width, label_height, value_x, font; } cases[] = {
        {40, 140, 20, 186, 16, 44, 14},
        {60, 100, 30, 166, 26, 64, 24},
    };
    for (const Case& k : cases) {
        RegisterWindow r("GPR07", k.name_width, k.value_width, k.height, 1);
        EXPECT_EQ(r.Width, k.width);
        EXPECT_EQ(r.Height, k.height);
        EXPECT_EQ(r.Border, 0);
        EXPECT_STREQ(r.Name, "GPR07");
        struct { GuiLabel* label; u32 x, width, align, border; } labels[] = {
            {r.NameLabel, 2, k.name_width, GUI_ALIGN_RIGHT, 0},
            {r.ValueLabel, k.value_x, k.value_width, GUI_ALIGN_CENTER, 1},
        };
        for (const auto& l : labels) {
            EXPECT_EQ(l.label->X, l.x);
            EXPECT_EQ(l.label->Y, 2u);
            EXPECT_EQ(l.label->Width, l.width);
            EXPECT_EQ(l.label->Height, k.label_height);
            EXPECT_EQ(l.label->Align, l.align);
            EXPECT_EQ(l.label->Border, l.border);
            EXPECT_EQ(l.label->Font, r.NameLabel->Font) << "one font for both labels";
        }
        const agg::rgba8 border = r.ValueLabel->BorderColor;
        // The components are packed as RRGGBBAA here, unlike the pixels a Canvas gives back. The
        // alpha of 0x80 makes the border about half opaque.
        EXPECT_EQ((u32)border.r << 24 | border.g << 16 | border.b << 8 | border.a, 0x33669980u);
        EXPECT_EQ(r.NameLabel->Font->Height, (i32)k.font);
        EXPECT_EQ(r.NameLabel->Font->RefCount, 2);
    }
    // The short constructor gives the first case's sizes, so the width is 186 again. The register
    // grid below counts on it: its columns are 186 + 2 = 188 pixels apart.
    RegisterWindow standard("CR", 0);
    EXPECT_EQ(standard.Width, 186u);
    EXPECT_EQ(standard.Is64, 0u);
}

// Expected texts mark a red digit with '*' before it.
static std::string readable(const char* text)
{
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == GUI_COLOR_ESCAPE) {
            // Two of the colour's four bytes are zero, so the string needs its explicit length of
            // 4. For the same reason the scan must jump over them, or it would take the first zero
            // for the end of the text. The jump of 4 lands on the last colour byte, and the loop's
            // own step then reaches the digit.
            EXPECT_EQ(std::string(p + 1, 4), std::string("\xFF\x00\x00\xFF", 4));
            out += '*';
            p += 4;
        } else {
            out += *p;
        }
    }
    return out;
}

// The marks depend on the value shown before, so the steps of a case share one window. From 0 to
// 0x10 digit 14 turns red, the same 0x10 again clears the mark, and going back to 0 marks it once
// more.
TEST(RegisterWindow, DigitsThatChangedSinceTheLastUpdateAreRed)
{
    struct Step { u64 value; const char* text; };
    struct Case { const char* name; i32 is64; std::vector<Step> steps; } cases[] = {
        {"first update marks nothing", 1, {{0xABCDEF0123456789, "abcdef0123456789"}}},
        {"one digit", 1,
         {{0, "0000000000000000"}, {0x10, "00000000000000*10"}, {0x10, "0000000000000010"},
          {0, "00000000000000*00"}}},
        {"several digits", 1, {{0x1111, "0000000000001111"}, {0x2101, "000000000000*21*01"}}},
        {"32-bit shows the low word", 0,
         {{0x12345678, "12345678"}, {0xFFFFFFFF12345678, "12345678"}, {0x12345679, "1234567*9"}}},
    };
    for (const Case& k : cases) {
        // A new window for each case makes its first step a first update, which has nothing to
        // compare with. In the 32-bit case a change of the high word alone must mark nothing,
        // since those digits are not shown.
        RegisterWindow r("X", k.is64);
        for (const Step& s : k.steps) {
            r.SetValue(s.value);
            EXPECT_EQ(readable(r.ValueText), s.text) << k.name;
        }
    }
}

TEST(RegisterWindow, DrawsTheNameRightAlignedAndChangedDigitsInRed)
{
    Canvas c(200, 24);
    GuiWindow root(200, 24);
    RegisterWindow* r = new RegisterWindow("GPR07", 1);
    root.AddChild(5, 2, r);
    // Two updates are needed to get a red digit, as the first marks nothing. 0x10 differs from 0
    // in the second digit from the right, index 14 of the sixteen.
    r->SetValue(0);
    r->SetValue(0x10);
    root.DrawTree(c.Renderer);

    GuiFont* font = r->NameLabel->Font;
    i32 name_width, digit, h;
    font->MeasureText("GPR07", &name_width, &h);
    font->MeasureText("0", &digit, &h);
    // The name's ink ends near the label's right edge, 5 + 2 + 40.
    i32 left = 999, right = -1;
    // The name label's pixels: x from 5 + 2 = 7 to 46 for its width of 40, y from 2 + 2 = 4 to 19
    // for its height of 16.
    for (auto [x, y] : box(7, 4, 46, 19))
        if (c.At(x, y) == BLACK) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    EXPECT_GE(right, 47 - 4);
    // The ink may start no further left than the measured text width allows, plus one pixel. With
    // the check on the right edge this rules out a name that is left-aligned or centred.
    EXPECT_GE(left, 47 - name_width - 1);

    // Sixteen digits centred in the 140-pixel value label at 5 + 44: digit 14 is red.
    i32 first = 49 + (140 - 16 * digit) / 2;
    std::set<i32> red_cells, black_cells;
    // The value label covers x 49 to 188 and y 4 to 19. The box leaves out its one-pixel border,
    // whose colour is no part of the digits. Dividing the distance from the first digit by the
    // digit width turns a pixel into a digit index.
    for (auto [x, y] : box(50, 5, 187, 18)) {
        u32 p = c.At(x, y);
        if (p == RED)
            red_cells.insert((x - first) / digit);
        else if (p == BLACK)
            black_cells.insert((x - first) / digit);
    }
    // Red must occur in cell 14 and nowhere else, and the fifteen other digits must each show some
    // black. Pixels of other colours are not counted in either set.
    EXPECT_EQ(red_cells, std::set<i32>{14});
    EXPECT_EQ(black_cells.count(14), 0u);
    EXPECT_EQ(black_cells.size(), 15u);
}

// ---- PpuContextWindow

TEST(PpuContextWindow, GridPlacesTheRegistersByRowAndColumn)
{
    struct Place { std::string name; u32 x, y, digits; };
    // The list is in the order of the grid's children, row by row from left to right, because the
    // loop below compares entry i with child i. A register added to the grid must go into both at
    // the same place.
    std::vector<Place> places = {
        {"CIA", 2, 2, 8}, {"CR", 190, 2, 8}, {"LR", 378, 2, 16},
        {"CTR", 2, 22, 16}, {"XER", 190, 22, 16}, {"FPCR", 378, 22, 8},
    };
    char name[8];
    for (u32 k = 0; k < 16; k++) {
        u32 y = 42 + 20 * k;
        snprintf(name, sizeof(name), "GPR%02u", k);
        places.push_back({name, 2, y, 16});
        snprintf(name, sizeof(name), "GPR%02u", k + 16);
        places.push_back({name, 190, y, 16});
        snprintf(name, sizeof(name), "FPR%02u", k);
        places.push_back({name, 378, y, 16});
        snprintf(name, sizeof(name), "FPR%02u", k + 16);
        places.push_back({name, 566, y, 16});
    }
    PpuContextWindow grid;
    // Four columns of 186 with five gaps of 2 make 754. Eighteen rows of 20, two for the special
    // registers and sixteen for the numbered ones, with a margin of 2 above and below make 364.
    EXPECT_EQ(grid.Width, 754u);
    EXPECT_EQ(grid.Height, 364u);
    EXPECT_EQ(grid.Border, 1);
    // CIA, CR, LR, CTR, 32 GPRs, XER, 32 FPRs and FPCR.
    ASSERT_EQ(grid.ChildCount, 70u);
    for (u32 i = 0; i < 70; i++) {
        // The children are held as plain controls. The cast is valid because the grid has register
        // windows and nothing else as children, and the asserted count keeps the index inside the
        // array.
        RegisterWindow* r = (RegisterWindow*)grid.Children[i];
        EXPECT_EQ(r->Name, places[i].name) << i;
        EXPECT_EQ(r->X, places[i].x) << places[i].name;
        EXPECT_EQ(r->Y, places[i].y) << places[i].name;
        EXPECT_EQ(r->Is64 ? 16u : 8u, places[i].digits) << places[i].name;
        EXPECT_EQ(r->Width, 186u);
    }
    EXPECT_STREQ(grid.Gpr[7]->Name, "GPR07");
    EXPECT_STREQ(grid.Fpr[31]->Name, "FPR31");
    EXPECT_EQ(grid.Fpr[31]->X + grid.Fpr[31]->Width + 2, 754u);
    EXPECT_EQ(grid.Fpr[31]->Y + grid.Fpr[31]->Height + 2, 364u);
}

TEST(PpuContextWindow, UpdateShowsEveryRegisterAndFloatsAsBitPatterns)
{
    PpuContext ctx = {};
    // This value needs more than 32 bits, while the CIA field has eight digits, so the expected
    // text is the low word, 00010004.
    ctx.cia = 0x100010004;
    ctx.cr = 0x80000002;
    ctx.lr = 0x10038;
    ctx.ctr = 0xFFFFFFFFFFFFFFFF;
    ctx.xer = 0x20000000;
    ctx.fpscr = 0x82004000;
    for (u32 i = 0; i < 32; i++)
        ctx.gpr[i] = 0x0101010101010101ull * i;
    // Floats are shown by their bits and not their value: 1.0 is 3ff0000000000000, and -0.0 has
    // just the sign bit set, which a conversion to an integer would lose.
    ctx.fpr[3] = 1.0;
    ctx.fpr[4] = -0.0;
    ctx.fpr[5] = -2.5;
    PpuContextWindow grid;
    grid.Update(&ctx);
    struct Shown { RegisterWindow* r; const char* text; } shown[] = {
        {grid.Cia, "00010004"}, {grid.Cr, "80000002"}, {grid.Lr, "0000000000010038"},
        {grid.Ctr, "ffffffffffffffff"}, {grid.Xer, "0000000020000000"}, {grid.Fpcr, "82004000"},
        {grid.Gpr[0], "0000000000000000"}, {grid.Gpr[31], "1f1f1f1f1f1f1f1f"},
        {grid.Fpr[3], "3ff0000000000000"}, {grid.Fpr[4], "8000000000000000"}, {grid.Fpr[5], "c004000000000000"},
    };
    for (const Shown& s : shown)
        EXPECT_EQ(readable(s.r->ValueText), s.text) << s.r->Name;

    // The second update has the first to compare with, so exactly these two registers may carry
    // marks. From 1.0 to 2.0 the bits go from 3ff0... to 4000..., which changes the first three
    // digits and leaves the fourth at 0.
    ctx.gpr[9] += 1;
    ctx.fpr[3] = 2.0;
    grid.Update(&ctx);
    for (u32 i = 0; i < grid.ChildCount; i++) {
        RegisterWindow* r = (RegisterWindow*)grid.Children[i];
        bool changed = r == grid.Gpr[9] || r == grid.Fpr[3];
        EXPECT_EQ(strchr(r->ValueText, GUI_COLOR_ESCAPE) != nullptr, changed) << r->Name;
    }
    EXPECT_EQ(readable(grid.Fpr[3]->ValueText), "*4*0*00000000000000");
}

// ---- CodeWindow

class CodeWindowTest : public PpuTest
{
protected:
    void TearDown() override
    {
        // Breakpoints are set through free functions and do not belong to a view, so one left
        // behind outlives the view it was set for.
        EXPECT_FALSE(ppu_breakpoint_any()) << "every test clears the breakpoints it sets";
        PpuTest::TearDown();
    }
};

TEST_F(CodeWindowTest, GeometryFollowsTheLineHeight)
{
    // The height is cut to whole lines of 17 pixels plus 2 for the frame: 260 gives 15 lines and
    // 15 * 17 + 2 = 257. A height of 17 still gives one line, and the view grows to 19.
    struct Case { u32 width, height; u32 lines, real_height; } cases[] = {
        {400, 260, 15, 257}, {300, 100, 5, 87}, {200, 17, 1, 19},
    };
    for (const Case& k : cases) {
        CodeWindow view(k.width, k.height);
        EXPECT_EQ(view.VisibleLines, k.lines);
        EXPECT_EQ(view.Height, k.real_height);
        EXPECT_EQ(view.Scrollbar->X, k.width - 20);
        EXPECT_EQ(view.Scrollbar->Y, 0u);
        EXPECT_EQ(view.Scrollbar->Width, 20u);
        EXPECT_EQ(view.Scrollbar->Height, k.real_height);
        EXPECT_EQ(view.Scrollbar->Style, GUI_STYLE_FLAT);
        EXPECT_EQ(view.Scrollbar->ButtonSize, 20);
    }
    CodeWindow view(400, 260);
    i32 w, h;
    // The address column is as wide as eight hex digits, the colon and two spaces in the view's
    // font. The word and the disassembly start at one and two of these widths, so the layout
    // follows the font.
    view.Font->MeasureText("FFFFFFFF:  ", &w, &h);
    EXPECT_EQ(view.AddressWidth, w);
    EXPECT_GT(w, 50);
    EXPECT_EQ(view.Font->Height, 12);
    EXPECT_EQ(view.BoldFont->Height, 12);
}

TEST_F(CodeWindowTest, RangeAndCurrentLineSetTheScrollBar)
{
    CodeWindow view(400, 260);
    // Both ends of a range are shown, so 4 * 99 bytes make 100 lines and equal ends make one. The
    // scroll bar's maximum is the index of the last line, 99, which lets that line scroll up to
    // the top row.
    view.SetRange(CODE, CODE + 4 * 99);
    EXPECT_EQ(view.LineCount, 100u);
    EXPECT_EQ(view.Scrollbar->Max, 99);
    EXPECT_EQ(view.Scrollbar->Position, 0);
    EXPECT_EQ(view.Scrollbar->Thumb->Height, (u32)(217 * 0.15)) << "track 257 - 2 * 20, 15 of 100 lines";

    struct Case { u32 line; i32 position; } cases[] = {{1, 0}, {3, 0}, {50, 47}, {99, 96}, {0, 0}};
    for (const Case& k : cases) {
        view.SetCurrent(CODE + 4 * k.line);
        EXPECT_EQ(view.CurrentLine, k.line);
        EXPECT_EQ(view.Scrollbar->Position, k.position) << "line " << k.line;
    }
    view.SetRange(CODE, CODE);
    EXPECT_EQ(view.LineCount, 1u);
    EXPECT_EQ(view.Scrollbar->Max, 0);
}

// A row of the view drawn straight from the layout: the address, the word and
// the disassembly at their columns over the row's background.
static void draw_reference_row(GuiRenderer* r, CodeWindow* view, i32 ax, i32 ay, u32 row, u32 address,
                               const char* word, const char* disasm, u32 background)
{
    // The separator is at x 16 of the view, and the fill runs from the pixel after it to the one
    // before the 20-pixel scroll bar. Row n covers y 17n + 1 to 17n + 17, with its text baseline 3
    // pixels above that last line.
    i32 xs = ax + 16, a = view->AddressWidth;
    i32 baseline = ay + 17 * (i32)(row + 1) - 3;
    r->SetFillColor(background);
    r->FillRect(xs + 1, ay + 17 * (i32)row + 1, ax + (i32)view->Width - 21, ay + 17 * (i32)(row + 1), false);
    char text[16];
    snprintf(text, sizeof(text), "%08x:", address);
    // Colours are RRGGBBAA, so this is opaque black, and the word's alpha of 0xA0 lets the
    // background show through. The fill therefore has to come before the text.
    r->SetColor(0x000000FF);
    view->Font->DrawText(r, xs + 2, baseline, text);
    r->SetColor(0x000000A0);
    view->Font->DrawText(r, xs + a + 2, baseline, word);
    r->SetColor(0x000000FF);
    view->BoldFont->DrawText(r, xs + 2 * a + 2, baseline, disasm);
}

static std::string disasm_text(u32 word, u32 address)
{
    // The expected text comes from the program's own decoder and disassembler, so the row tests
    // check where and how the text is drawn and not its wording.
    PpuInst inst = {};
    ppu_decode(&inst, word);
    char text[PPU_DISASM_MAX] = {};
    ppu_disasm(&inst, text, address);
    return text;
}

// Compares the text part of a row (right of the separator, left of the scroll bar).
static void expect_same_row(const Canvas& view, const Canvas& reference, i32 ax, i32 ay, u32 row, const char* what)
{
    // Counting first gives one failure for a row. A check inside the loop could report each of the
    // row's 363 * 17 pixels.
    int differing = 0;
    for (auto [x, y] : box(ax + 17, ay + 17 * (i32)row + 1, ax + 379, ay + 17 * (i32)(row + 1)))
        differing += view.At(x, y) != reference.At(x, y);
    EXPECT_EQ(differing, 0) << what << ", row " << row;
}

TEST_F(CodeWindowTest, RowsShowAddressWordAndDisassemblyWithTheCurrentLineBar)
{
    using namespace ppu_asm;
    // The six words repeat over 40 lines, so line n holds words[n % 6]. The reference rows below
    // find their word in the same way.
    const u32 words[] = {li(3, 1), addi(4, 3, -8), b(-8), 0x60000000, blr(), mr(5, 6)};
    for (u32 i = 0; i < 40; i++)
        Put32(CODE + 4 * i, words[i % 6]);
    const i32 ax = 7, ay = 5;
    GuiWindow root(420, 270);
    CodeWindow* view = new CodeWindow(400, 260);
    root.AddChild(ax, ay, view);
    view->SetRange(CODE, CODE + 4 * 39);
    view->SetCurrent(CODE + 4 * 5);
    view->Scrollbar->SetPosition(3);
    Canvas drawn(420, 270);
    root.DrawTree(drawn.Renderer);

    // The current line 5, with the first line shown 3, is the third row.
    for (u32 row = 0; row < 15; row++) {
        u32 expected = row == 2 ? BAR : BACKGROUND;
        i32 y = ay + 17 * (i32)row + 9;
        EXPECT_EQ(drawn.At(ax + 400 - 22, y), expected) << "row " << row;
        EXPECT_EQ(drawn.At(ax + 17, y), expected) << "row " << row;
        EXPECT_EQ(drawn.At(ax + 379, y), expected) << "row " << row;
        EXPECT_EQ(drawn.At(ax + 16, y), BORDER) << "the separator, row " << row;
    }
    // The separator runs the full height of the text, from y 1 to 15 * 17 = 255, inside the view's
    // height of 257.
    EXPECT_EQ(drawn.At(ax + 16, ay + 1), BORDER);
    EXPECT_EQ(drawn.At(ax + 16, ay + 255), BORDER);
    EXPECT_EQ(drawn.At(ax + 400 - 22, ay + 2 * 17), BACKGROUND) << "the bar starts one pixel below its row's top";
    EXPECT_EQ(drawn.At(ax + 400 - 22, ay + 2 * 17 + 1), BAR);
    EXPECT_EQ(drawn.At(ax + 400 - 22, ay + 3 * 17), BAR);

    Canvas reference(420, 270);
    for (u32 row : {0u, 2u, 14u}) {
        u32 address = CODE + 4 * (3 + row);
        u32 word = words[(3 + row) % 6];
        char word_text[16];
        snprintf(word_text, sizeof(word_text), "%08x", word);
        draw_reference_row(reference.Renderer, view, ax, ay, row, address, word_text,
                           disasm_text(word, address).c_str(), row == 2 ? 0xE8F2FEFF : 0xFBFCFDFF);
        expect_same_row(drawn, reference, ax, ay, row, "line in memory");
    }
}

TEST_F(CodeWindowTest, AddressesOutsideMainMemoryShowAsUnknown)
{
    // Main memory ends at 0x10000000, so the first case has its last two words and then two
    // outside. In the second the 32-bit address wraps: after 0xFFFFFFF8 and 0xFFFFFFFC come 0 and
    // 4, which are in memory, and the end of the range is below its start.
    struct Case { u32 start; std::vector<bool> in_memory; } cases[] = {
        {0x0FFFFFF8, {true, true, false, false}},
        {0xFFFFFFF8, {false, false, true, true}},
        {0x40000000, {false, false, false, false}},
    };
    for (const Case& k : cases) {
        GuiWindow root(420, 270);
        CodeWindow* view = new CodeWindow(400, 260);
        root.AddChild(0, 0, view);
        // The rows in memory are expected to show zero. This clears the last two words of main
        // memory. The words at 0 and 4 are not written here, so the wrapping case needs them to be
        // zero already.
        memset(Host(0x0FFFFFF8), 0, 8);
        view->SetRange(k.start, k.start + 4 * 20);
        view->SetCurrent(k.start + 4 * 20);
        view->Scrollbar->SetPosition(0);
        Canvas drawn(420, 270), reference(420, 270);
        root.DrawTree(drawn.Renderer);
        for (u32 row = 0; row < k.in_memory.size(); row++) {
            u32 address = k.start + 4 * row;
            if (k.in_memory[row])
                draw_reference_row(reference.Renderer, view, 0, 0, row, address, "00000000",
                                   disasm_text(0, address).c_str(), 0xFBFCFDFF);
            else
                draw_reference_row(reference.Renderer, view, 0, 0, row, address, "????????", "", 0xFBFCFDFF);
            expect_same_row(drawn, reference, 0, 0, row, "unknown words");
        }
    }
}

TEST_F(CodeWindowTest, BreakpointsShowAMarkAndATintedBox)
{
    GuiWindow root(420, 270);
    CodeWindow* view = new CodeWindow(400, 260);
    root.AddChild(0, 0, view);
    view->SetRange(CODE, CODE + 4 * 39);
    view->SetCurrent(CODE + 4 * 4);
    ppu_breakpoint_toggle(CODE + 4 * 3);
    ppu_breakpoint_toggle(CODE + 4 * 4);
    Canvas c(420, 270);
    root.DrawTree(c.Renderer);
    // The drawing is already in the canvas, so the breakpoints can go before the checks. A check
    // that fails then leaves none set for the fixture to complain about.
    ppu_breakpoint_toggle(CODE + 4 * 3);
    ppu_breakpoint_toggle(CODE + 4 * 4);

    // Scroll position 1: line 3 is row 2, the current line 4 is row 3.
    for (u32 row = 0; row < 15; row++) {
        bool marked = row == 2 || row == 3;
        i32 top = 17 * (i32)row + 1, bottom = 17 * (i32)(row + 1);
        std::set<u32> in_column;
        for (auto [x, y] : box(1, top, 15, bottom))
            in_column.insert(c.At(x, y));
        EXPECT_EQ(in_column.count(RED), marked ? 1u : 0u) << "BP mark, row " << row;
        // One point on each side of the box: left, right, top and bottom. They must be pure red
        // for a marked row and must not be for the others.
        for (auto [x, y] : std::vector<std::pair<i32, i32>>{{17, top + 8}, {379, top + 8}, {370, top}, {370, bottom}})
            EXPECT_EQ(c.At(x, y) == RED, marked) << "outline at " << x << "," << y;
        u32 inside = c.At(378, top + 8);
        // Green shows how strong the tint is, because red lowers it: it is 0xFC in the plain
        // background and 0xF2 in the bar. The marked row 2 must fall below 0xC0, while the current
        // row 3 may lose just a little and stay between 0xE8 and 0xF2.
        u32 g = (inside >> 8) & 0xFF;
        if (row == 2) {
            EXPECT_GT((inside >> 16) & 0xFF, 0xF0u);
            EXPECT_LT(g, 0xC0u) << "a strong red tint over the background";
        } else if (row == 3) {
            EXPECT_LT(g, 0xF2u);
            EXPECT_GT(g, 0xE8u) << "a faint red tint over the current-line bar";
        } else {
            EXPECT_EQ(inside, BACKGROUND);
        }
    }
}

TEST_F(CodeWindowTest, ClickInTheBreakpointColumnTogglesTheLineUnderIt)
{
    // The line is (y - 2) / 17 plus the scroll position: y 19 gives 17 / 17 = 1, y 18 gives 0, and
    // y 36 at position 3 gives 2 + 3 = 5. A line of -1 stands for a click that must set nothing.
    struct Case { i32 position; i32 button; i32 x, y; i32 line; } cases[] = {
        {0, WM_LBUTTONDOWN, 5, 19, 1},
        {0, WM_LBUTTONDOWN, 5, 18, 0},  // drawn as the second row, counted in the first
        {0, WM_LBUTTONDOWN, 5, 0, 0},   // -2 / 17 truncates to 0
        {0, WM_RBUTTONDOWN, 15, 36, 2}, // any button
        {0, WM_MBUTTONDOWN, 0, 256, 14},
        {3, WM_LBUTTONDOWN, 5, 2 + 17 * 2, 5},
        {0, WM_LBUTTONDOWN, 16, 19, -1}, // the separator is outside the column
        {0, WM_LBUTTONDOWN, 200, 19, -1},
    };
    for (const Case& k : cases) {
        // The view sits away from the window's corner, so the test fails if a click is not made
        // relative to the view before the line is worked out.
        const i32 ax = 30, ay = 40;
        GuiWindow root(500, 400);
        CodeWindow* view = new CodeWindow(400, 260);
        root.AddChild(ax, ay, view);
        view->SetRange(CODE, CODE + 4 * 99);
        view->Scrollbar->SetPosition(k.position);
        HWND none = nullptr;
        root.Dispatch({(u32)k.button, 0, at(ax + k.x, ay + k.y)}, &none);
        // The first 20 lines are checked and not just the expected one, so a breakpoint set on a
        // neighbouring line is found too.
        for (i32 line = 0; line < 20; line++)
            EXPECT_EQ(ppu_breakpoint_test(CODE + 4 * line), line == k.line) << k.x << "," << k.y << " line " << line;
        if (k.line >= 0) {
            root.Dispatch({(u32)k.button, 0, at(ax + k.x, ay + k.y)}, &none);
            EXPECT_FALSE(ppu_breakpoint_test(CODE + 4 * k.line)) << "a second click clears it";
        }
    }
}

TEST_F(CodeWindowTest, WheelScrollsOneLineInsideTheView)
{
    // Only the sign of the delta counts: 240 moves one line, as 120 does, and 0 moves none. Away
    // from the user scrolls up, and the position stops at 0 and at 99.
    struct Case { i32 from; i32 delta; bool inside; i32 to; } cases[] = {
        {5, 120, true, 4}, {5, 240, true, 4}, {5, -120, true, 6}, {5, -360, true, 6},
        {5, 0, true, 5}, {5, 120, false, 5}, {0, 120, true, 0}, {99, -120, true, 99},
    };
    for (const Case& k : cases) {
        GuiWindow root(500, 400);
        CodeWindow* view = new CodeWindow(400, 260);
        root.AddChild(30, 40, view);
        view->SetRange(CODE, CODE + 4 * 99);
        view->Scrollbar->SetPosition(k.from);
        // The mouse position is in the window's coordinates. The view covers x 30 to 429 and y 40
        // to 296, so (100, 100) is inside and (450, 50) is to the right of it.
        view->OnMouseWheel(k.delta, k.inside ? 100 : 450, k.inside ? 100 : 50);
        EXPECT_EQ(view->Scrollbar->Position, k.to) << k.from << " " << k.delta << " " << k.inside;
    }
}

// ---- DebuggerWindow

TEST(DebuggerWindowLayout, ChildrenSitWhereTheLayoutPutsThem)
{
    DebuggerWindow window(1024, 768);
    EXPECT_EQ(window.Border, 0);
    // The rows are 4 pixels apart, 34 + 364 + 4 = 402 and 402 + 20 + 4 = 426, and so are the
    // buttons, 100 + 20 + 4 = 124. The list is in the order of the window's children, which the
    // loop checks as well.
    struct Child { GuiControl* control; u32 x, y, width, height; } children[] = {
        {window.Meter, 10, 10, 50, 20},       {window.Registers, 10, 34, 754, 364},
        {window.RunButton, 100, 402, 20, 20}, {window.StopButton, 124, 402, 40, 20},
        {window.DumpButton, 168, 402, 50, 20}, {window.ExitButton, 222, 402, 50, 20},
        {window.Code, 10, 426, 400, 257},
    };
    ASSERT_EQ(window.ChildCount, 7u);
    for (u32 i = 0; i < 7; i++) {
        const Child& c = children[i];
        EXPECT_EQ(window.Children[i], c.control) << i;
        EXPECT_EQ(c.control->X, c.x) << i;
        EXPECT_EQ(c.control->Y, c.y) << i;
        EXPECT_EQ(c.control->Width, c.width) << i;
        EXPECT_EQ(c.control->Height, c.height) << i;
    }
    EXPECT_EQ(window.Meter->Border, 0);
    EXPECT_EQ(window.Code->VisibleLines, 15u);
    GuiFont* font = window.RunButton->Label->Font;
    EXPECT_EQ(font->Height, 16);
    EXPECT_EQ(font->RefCount, 4) << "the four buttons share one font";
    EXPECT_EQ(window.RunButton->Label->Wide, 1);
    // One Text pointer serves both kinds of label. With Wide set it is read as 16-bit units,
    // otherwise as bytes, so Wide has to be checked before the cast is chosen.
    EXPECT_EQ(((const u16*)window.RunButton->Label->Text)[0], 0x25BA);
    struct Text { GuiButton* button; const char* text; } texts[] = {
        {window.StopButton, "Stop"}, {window.DumpButton, "Dump"}, {window.ExitButton, "Exit"}};
    for (const Text& t : texts) {
        EXPECT_EQ(t.button->Label->Wide, 0);
        EXPECT_STREQ((const char*)t.button->Label->Text, t.text);
        EXPECT_EQ(t.button->Label->Font, font);
        EXPECT_EQ(t.button->Style, (u32)GUI_STYLE_BEVEL);
    }

    Canvas c(1024, 768);
    c.Renderer->FrameTime = 16;
    window.DrawTree(c.Renderer);
    EXPECT_EQ(c.At(0, 0), BACKGROUND);
    EXPECT_EQ(c.At(1023, 767), BACKGROUND);
    EXPECT_EQ(c.At(10, 34), BORDER) << "the register grid's corner";
    // The grid covers x 10 to 10 + 754 - 1 = 763 and y 34 to 34 + 364 - 1 = 397, so this is its
    // last corner pixel and (764, 398) is the first one beyond it.
    EXPECT_EQ(c.At(763, 397), BORDER);
    EXPECT_EQ(c.At(764, 398), BACKGROUND);
    EXPECT_EQ(c.At(10, 426), BORDER) << "the code view's corner";
    EXPECT_EQ(c.At(11, 35), BACKGROUND);
}

// Slots of the system call table that the fixture points at the two handlers below. A test program
// loads the number into r11 and executes sc.
enum : u32 { TEST_SYSCALL_BLOCK = 42, TEST_SYSCALL_LWMUTEX_LOCK = 43 };

// A system call that waits until the test lets it go (or its thread is ended),
// like a lightweight mutex held elsewhere; then it answers 0x77.
static std::atomic<bool> g_block_released;
static void test_sys_block(PpuContext* ctx)
{
    // The loop looks for the request to end the thread as well as for the release. Without that, a
    // thread ended inside the call would not leave it until some test set the flag.
    while (!g_block_released && !thread_stop_requested())
        thread_sleep(5);
    ctx->gpr[3] = 0x77;
}

// The module's lightweight-mutex lock on the record r3 names, as a system call.
static void test_sys_lwmutex_lock(PpuContext* ctx)
{
    u8* record = mem_guest_range((u32)ctx->gpr[3], LWMUTEX_RECORD_SIZE, MEM_ATTR_READ | MEM_ATTR_WRITE);
    // The 32-bit result is sign-extended to the 64-bit register, the same form in which the
    // blocking-call test expects LV2_ETIMEDOUT.
    ctx->gpr[3] = (u64)(i64)(i32)lwmutex_lock(record, 0);
}

class DebuggerWindowTest : public PpuTest
{
protected:
    // RANGE_END is the address of the last word shown, not the one after it, so the range from
    // CODE has five lines. FAR_CODE lies well outside it, for stops the range does not cover.
    enum : u32 { RANGE_END = CODE + 16, FAR_CODE = CODE + 0x1000 };

    void SetUp() override
    {
        // The base class goes first because it provides Main, which the window is given at the
        // end. The release flag is a global that a former case may have left true, so it is reset
        // before any thread runs.
        PpuTest::SetUp();
        g_syscall_table[TEST_SYSCALL_EXIT].handler = test_sys_exit;
        g_syscall_table[TEST_SYSCALL_BLOCK].handler = test_sys_block;
        g_syscall_table[TEST_SYSCALL_LWMUTEX_LOCK].handler = test_sys_lwmutex_lock;
        g_block_released = false;
        g_paused = 1;
        Window = new DebuggerWindow(1024, 768);
        Window->SetCodeRange(CODE, RANGE_END);
        Window->SetThread(Main);
    }

    void TearDown() override
    {
        // Deleting the window halts a thread that still runs, so it has to come before the
        // breakpoints are cleared and the base class tears down Main. A test that deleted the
        // window itself leaves a null pointer, which delete accepts.
        delete Window;
        for (u32 address : Breakpoints)
            ppu_breakpoint_toggle(address);
        Breakpoints.clear();
        EXPECT_FALSE(ppu_breakpoint_any());
        PpuTest::TearDown();
    }

    void Breakpoint(u32 address)
    {
        // The call toggles, and TearDown toggles again to clear, so an address must be given once
        // for each test. A second call would switch the breakpoint off.
        ppu_breakpoint_toggle(address);
        Breakpoints.push_back(address);
    }

    void Click(GuiButton* button)
    {
        // The buttons are direct children of the window, so their X and Y are already the
        // coordinates that Dispatch takes. The click is a press and a release at the button's
        // centre.
        i32 x = (i32)(button->X + button->Width / 2), y = (i32)(button->Y + button->Height / 2);
        HWND none = nullptr;
        Window->Dispatch({WM_LBUTTONDOWN, 0, at(x, y)}, &none);
        Window->Dispatch({WM_LBUTTONUP, 0, at(x, y)}, &none);
    }

    void Key(u32 key)
    {
        HWND none = nullptr;
        Window->Dispatch({WM_KEYDOWN, key, 0}, &none);
    }

    void Frame()
    {
        // The pixels are thrown away. What matters is that drawing is where the window notices a
        // stop: until a frame is drawn after it, Running and Stopped are both 1 and nothing is
        // paused.
        Canvas c(1024, 768);
        c.Renderer->FrameTime = 16;
        Window->DrawTree(c.Renderer);
    }

    bool WaitStopped()
    {
        // Waits about five seconds at most and then returns false. It draws nothing, so the window
        // has not yet acted on the stop when this returns.
        for (int i = 0; i < 5000 && !Window->Stopped; i++)
            thread_sleep(1);
        return Window->Stopped;
    }

    DebuggerWindow* Window;
    std::vector<u32> Breakpoints;
};

// Each step of a case is one user action or one frame.
enum Action { RUN, STOP, F5, OTHER_KEY, FRAME, WAIT_STOPPED, PAUSE, HELD, RELEASE };

struct State
{
    u8 running, stopped, paused;
    u32 cia;
    u64 r3;
    u32 view_start, current_line;
};

TEST_F(DebuggerWindowTest, StatesFollowRunStopStepBreakpointsAndTheThreadsEnd)
{
    using namespace ppu_asm;
    // With r3 starting at 0 it counts the additions executed, so a stop at CODE + 8 leaves 2. The
    // closing b(0) branches to itself, which keeps the thread running at CODE + 16 until it is
    // stopped.
    const std::vector<u32> count = {addi(3, 3, 1), addi(3, 3, 1), addi(3, 3, 1), addi(3, 3, 1), b(0)};
    const std::vector<u32> ends = {li(3, 5), li(11, TEST_SYSCALL_EXIT), sc(), b(0)};
    const std::vector<u32> blocks = {li(11, TEST_SYSCALL_BLOCK), sc(), addi(3, 3, 1), b(0)};
    // The branch is the second word, at CODE + 4, so an offset of 0x1000 - 4 lands on FAR_CODE.
    const std::vector<u32> jumps_far = {addi(3, 3, 1), b(0x1000 - 4)};
    const std::vector<u32> jumps_low = {b(8, 1)};
    struct Case
    {
        const char* name;
        std::vector<u32> code;
        std::vector<u32> breakpoints;
        u32 cia; // 0: the entry
        std::vector<Action> actions;
        State expected;
    } cases[] = {
        {"halted until Run", count, {}, 0, {FRAME, FRAME}, {0, 0, 1, CODE, 0, CODE, 0}},
        {"a breakpoint ends the run, noticed by the next frame", count, {CODE + 8}, 0,
         {RUN, WAIT_STOPPED}, {1, 1, 0, CODE + 8, 2, CODE, 0}},
        {"the next frame halts and shows the stop", count, {CODE + 8}, 0,
         {RUN, WAIT_STOPPED, FRAME}, {0, 1, 1, CODE + 8, 2, CODE, 2}},
        {"Run from a breakpoint goes past it", count, {CODE + 8, CODE + 16}, 0,
         {RUN, WAIT_STOPPED, FRAME, RUN, WAIT_STOPPED, FRAME}, {0, 1, 1, CODE + 16, 4, CODE, 4}},
        {"Run twice starts one run, which ends with the thread", ends, {}, 0,
         {RUN, RUN, WAIT_STOPPED, FRAME, FRAME}, {0, 1, 1, CODE + 12, 5, CODE, 3}},
        {"Stop halts a run at once", count, {}, 0, {RUN, PAUSE, STOP}, {0, 1, 1, CODE + 16, 4, CODE, 4}},
        {"Stop when halted does nothing", count, {}, 0, {STOP, FRAME}, {0, 0, 1, CODE, 0, CODE, 0}},
        {"F5 executes the instruction at cia", count, {}, 0,
         {F5, WAIT_STOPPED, FRAME}, {0, 1, 1, CODE + 4, 1, CODE, 1}},
        {"F5 ignores breakpoints", count, {CODE + 4}, 0,
         {F5, WAIT_STOPPED, FRAME, F5, WAIT_STOPPED, FRAME}, {0, 1, 1, CODE + 8, 2, CODE, 2}},
        {"F5 while a step runs does nothing", count, {}, 0,
         {F5, F5, WAIT_STOPPED, FRAME}, {0, 1, 1, CODE + 4, 1, CODE, 1}},
        {"other keys do nothing", count, {}, 0, {OTHER_KEY, FRAME}, {0, 0, 1, CODE, 0, CODE, 0}},
        {"F5 refuses an unaligned cia", count, {}, CODE + 2, {F5, FRAME}, {0, 0, 1, CODE + 2, 0, CODE, 0}},
        {"F5 refuses a cia outside main memory", count, {}, 0x40000000, {F5, FRAME},
         {0, 0, 1, 0x40000000, 0, CODE, 0}},
        {"F5 into a blocking call leaves the window free; Stop holds the thread in it; F5 ends the step", blocks,
         {}, 0, {F5, WAIT_STOPPED, FRAME, F5, PAUSE, FRAME, STOP, HELD, RELEASE, HELD, F5, WAIT_STOPPED, FRAME},
         {0, 1, 1, CODE + 8, 0x77, CODE, 2}},
        {"Stop holds a run in its blocking call, which returns its own answer after Run", blocks, {}, 0,
         {RUN, PAUSE, STOP, FRAME, HELD, RELEASE, HELD, RUN, PAUSE, STOP}, {0, 1, 1, CODE + 12, 0x78, CODE, 3}},
        {"a stop outside the range shows the 21 words around it", jumps_far, {FAR_CODE}, 0,
         {RUN, WAIT_STOPPED, FRAME}, {0, 1, 1, FAR_CODE, 1, FAR_CODE - 40, 10}},
        {"a stop at the range's last word shows the whole range", count, {RANGE_END}, 0,
         {RUN, WAIT_STOPPED, FRAME}, {0, 1, 1, RANGE_END, 4, CODE, 4}},
        {"a stop below address 40 reaches below 0", jumps_low, {}, 0,
         {F5, WAIT_STOPPED, FRAME, FRAME}, {0, 1, 1, 8, 0, (u32)(8 - 40), 10}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The test framework runs these once around the whole test, so they are called by hand to
        // give each case a new window and thread. The first call undoes the framework's SetUp, and
        // the framework's TearDown undoes the last one here.
        TearDown();
        SetUp();
        for (u32 i = 0; i < k.code.size(); i++)
            Put32(CODE + 4 * i, k.code[i]);
        Code(FAR_CODE, {b(0)});
        for (u32 address : k.breakpoints)
            Breakpoint(address);
        if (k.cia)
            Main->cia = k.cia;
        for (Action a : k.actions) {
            switch (a) {
            case RUN: Click(Window->RunButton); break;
            case STOP: Click(Window->StopButton); break;
            case F5: Key(VK_F5); break;
            case OTHER_KEY: Key(VK_F6); break;
            case FRAME: Frame(); break;
            case WAIT_STOPPED: ASSERT_TRUE(WaitStopped()); break;
            case PAUSE:
                // The wait gives the thread time to reach its blocking call, or the branch to
                // itself in the counting program. The registers a following Stop finds are then
                // known.
                thread_sleep(100);
                EXPECT_EQ(Window->Running, 1);
                EXPECT_EQ(Window->Stopped.load(), 0) << "still in the blocking call";
                break;
            case HELD:
                // Halted, but its host thread stays in the call, whose answer
                // is not taken for a stop.
                thread_sleep(100);
                EXPECT_EQ(Window->Running, 0);
                EXPECT_EQ(g_paused, 1);
                EXPECT_NE(Main->thread, nullptr);
                EXPECT_EQ(Window->Code->CurrentLine, 1u) << "shown at the call";
                break;
            case RELEASE: g_block_released = true; break;
            }
        }
        const State& e = k.expected;
        EXPECT_EQ(Window->Running, e.running);
        EXPECT_EQ(Window->Stopped.load(), e.stopped);
        EXPECT_EQ(g_paused, e.paused);
        EXPECT_EQ(Main->cia, e.cia);
        EXPECT_EQ(Main->gpr[3], e.r3);
        EXPECT_EQ(Window->Code->Start, e.view_start);
        EXPECT_EQ(Window->Code->CurrentLine, e.current_line);
        if (!e.running) {
            // This holds because no case ends with the thread held in a blocking call. There, as
            // the HELD step checks, the window is halted while the host thread still exists.
            EXPECT_EQ(Main->thread, nullptr) << "halted: no host thread";
        }
        if (e.stopped && !e.running) {
            std::string shown = readable(Window->Registers->Cia->ValueText);
            // Which digits are red depends on what was shown before, so the marks are dropped and
            // just the digits are compared.
            shown.erase(std::remove(shown.begin(), shown.end(), '*'), shown.end());
            char cia[16];
            snprintf(cia, sizeof(cia), "%08x", e.cia);
            EXPECT_EQ(shown, cia) << "the grid shows the stop";
        }
    }
}

// Every blocking call, stopped by the debugger while it waits: the thread stays
// in the call through the Stop (shown at it, paused), and after Run the call
// returns what it would have returned without the Stop, whether what ends the
// wait comes while the thread is stopped or after Run. Before, the Stop made
// the waits give up: a join or lock answered with a time-out, a mailbox write
// with a cancel, a sleep ended early.
TEST_F(DebuggerWindowTest, AStopHoldsEachBlockingCallUntilRunAndChangesNoResult)
{
    using namespace ppu_asm;
    enum : u32 { RESULT = DATA + 0x100, LWMUTEX = DATA + 0x200, LWMUTEX_ATTR = DATA + 0x300 };
    const u64 me = 0x999; // the owner of what the test holds
    // The cases' functions capture id and worker by reference. Setup fills them in and Release and
    // Check read them, so the three must run in this order, one case at a time.
    u32 id = 0;
    PpuContext* worker = nullptr;
    struct Case
    {
        const char* Name;
        u32 Number;
        std::function<void()> Setup;   // makes the object and puts the call's arguments in r3 on
        std::function<void()> Release; // what ends the wait
        bool ReleaseAfterRun;
        u64 R3;
        std::function<void()> Check;   // what else the call gave
    } cases[] = {
        {"join of a thread that waits for a post", 44,
         [&] {
             // The count starts at 0, so the worker waits in its own system call 92 and the join
             // waits for the worker. The post in Release lets it go on to exit with status 5.
             ASSERT_EQ(lv2_semaphore_create(&id, LV2_PROTOCOL_FIFO, 0, 1), LV2_OK);
             Code(CODE + 0x100, {li(3, (i32)id), li(4, 0), li(11, 92), sc(), li(3, 5), li(11, TEST_SYSCALL_EXIT), sc(),
                                 b(0)});
             worker = ppu_thread_create(1, Desc(CODE + 0x100), 0x4000, 0, nullptr, 0, 1, 0, "worker");
             ppu_thread_start(worker);
             Main->gpr[3] = worker->id;
             // The join stores the exit status here as a 64-bit big-endian number, so Check finds
             // the 5 in the low word at RESULT + 4.
             Main->gpr[4] = RESULT;
         },
         [&] { EXPECT_EQ(lv2_semaphore_post(id, 1), LV2_OK); }, false, 0,
         [&] { EXPECT_EQ(Get32(RESULT + 4), 5u) << "the worker's exit status"; }},
        {"join, the worker let go after Run", 44, nullptr, nullptr, true, 0, nullptr},
        {"event queue receive", 130,
         [&] {
             EventQueueAttribute attr = {1, 1, {'q'}};
             ASSERT_EQ(event_queue_create(&id, attr, 0, 4), LV2_OK);
             Main->gpr[3] = id;
             Main->gpr[4] = RESULT;
             Main->gpr[5] = 0;
         },
         [&] { EXPECT_EQ(event_queue_send(id, 0xAB, 1, 2, 3), LV2_OK); }, false, 0,
         [&] {
             // The four values sent arrive in r4 to r7, so the first and last registers are enough
             // to show that none was shifted.
             EXPECT_EQ(Main->gpr[4], 0xABu);
             EXPECT_EQ(Main->gpr[7], 3u);
         }},
        {"mutex lock", 102,
         [&] {
             ASSERT_EQ(lv2_mutex_create(&id, LV2_PROTOCOL_FIFO, LV2_MUTEX_NOT_RECURSIVE), LV2_OK);
             // The owner 0x999 is not the thread's id, so the thread's lock has to wait. Check
             // then unlocks with the thread's own id to show that the lock passed to it.
             ASSERT_EQ(lv2_mutex_lock(id, me, 0), LV2_OK);
             Main->gpr[3] = id;
             Main->gpr[4] = 0;
         },
         [&] { EXPECT_EQ(lv2_mutex_unlock(id, me), LV2_OK); }, false, 0,
         [&] { EXPECT_EQ(lv2_mutex_unlock(id, Main->id), LV2_OK) << "held by the thread"; }},
        {"lightweight mutex lock", TEST_SYSCALL_LWMUTEX_LOCK,
         [&] {
             Put32(LWMUTEX_ATTR, 1);
             Put32(LWMUTEX_ATTR + 4, 0x20);
             u8* record = Host(LWMUTEX);
             ASSERT_EQ(lwmutex_create(record, Host(LWMUTEX_ATTR)), LV2_OK);
             ASSERT_EQ(lwmutex_lock(record, 0), LV2_OK);
             Main->gpr[3] = LWMUTEX;
         },
         [&] { EXPECT_EQ(lwmutex_unlock(Host(LWMUTEX)), LV2_OK); }, false, 0, nullptr},
        {"semaphore wait", 92,
         [&] {
             ASSERT_EQ(lv2_semaphore_create(&id, LV2_PROTOCOL_FIFO, 0, 1), LV2_OK);
             Main->gpr[3] = id;
             Main->gpr[4] = 0;
         },
         [&] { EXPECT_EQ(lv2_semaphore_post(id, 1), LV2_OK); }, false, 0, nullptr},
        {"semaphore wait whose post comes within its time-out, while stopped", 92,
         [&] {
             ASSERT_EQ(lv2_semaphore_create(&id, LV2_PROTOCOL_FIFO, 0, 1), LV2_OK);
             Main->gpr[3] = id;
             // Time-outs are in microseconds: two seconds here, far longer than the short waits
             // before the post, so the call must succeed.
             Main->gpr[4] = 2000000;
         },
         [&] { EXPECT_EQ(lv2_semaphore_post(id, 1), LV2_OK); }, false, 0, nullptr},
        {"semaphore wait whose time-out passes while stopped", 92,
         [&] {
             ASSERT_EQ(lv2_semaphore_create(&id, LV2_PROTOCOL_FIFO, 0, 1), LV2_OK);
             Main->gpr[3] = id;
             // This is 150 ms, and Release sleeps 300 ms while the thread is stopped. The time-out
             // is over before Run, and the call must still report it.
             Main->gpr[4] = 150000;
         },
         [&] { thread_sleep(300); }, false, (u64)(i64)(i32)LV2_ETIMEDOUT, nullptr},
        {"sleep", 141, [&] { Main->gpr[3] = 400000; }, [&] { thread_sleep(400); }, false, 0, nullptr},
        {"SPU mailbox write into a full mailbox", 190,
         [&] {
             spu_initialize(6, 0);
             id = spu_alloc(1);
             SPU_Channel* mailbox = g_spu_records[id].channels[SPU_CH_IN_MBOX];
             // The mailbox is filled from the outside until no entry is free, so the thread's own
             // write has to wait. Release reads one entry as the SPU would, which makes room for
             // it.
             while (mailbox->GetFree())
                 ASSERT_EQ(spu_write_in_mbox((i32)id, 1), LV2_OK);
             Main->gpr[3] = id;
             Main->gpr[4] = 0x55;
         },
         [&] {
             SpuReg reg = {};
             spu_read_channel((i32)id, SPU_CH_IN_MBOX, &reg);
         },
         false, 0, [&] { spu_shutdown(); }},
    };
    // The join case let go after Run shares the first one's set-up and release.
    cases[1].Setup = cases[0].Setup;
    cases[1].Release = cases[0].Release;
    cases[1].Check = cases[0].Check;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        TearDown();
        SetUp();
        // The program loads just the call's number. The arguments are already in the registers, so
        // Setup has to run after SetUp has made a new Main and before Run. The sc is at CODE + 4,
        // and the breakpoint after it ends the run as soon as the call returns.
        Code(CODE, {li(11, (i32)k.Number), sc(), b(0)});
        k.Setup();
        Breakpoint(CODE + 8);
        Timer called;
        // Started before Run, so that the time measured covers the whole of the call, the time
        // spent stopped included.
        called.Restart();
        Click(Window->RunButton);
        // Stop must not come before the thread is really waiting, or the case would test a stop in
        // plain code. The loop gives it about two seconds, and the assertion after it ends the
        // test if that was not enough.
        for (int i = 0; i < 2000 && !Main->waiting; i++)
            thread_sleep(1);
        ASSERT_NE(Main->waiting.load(), 0u) << "the call waits";
        Click(Window->StopButton);
        EXPECT_EQ(Window->Running, 0);
        EXPECT_EQ(g_paused, 1);
        EXPECT_EQ(Window->Code->CurrentLine, 1u) << "shown at the call";
        thread_sleep(50);
        // In plain code a Stop leaves no host thread. Here the thread stays, with cia still at the
        // sc, and Run later lets this same call finish.
        EXPECT_NE(Main->thread, nullptr) << "held in the call";
        EXPECT_EQ(Main->cia, CODE + 4) << "the call has not returned";
        if (!k.ReleaseAfterRun) {
            k.Release();
            thread_sleep(50);
            EXPECT_EQ(Window->Stopped.load(), 0) << "the run goes on after the Stop";
        }
        Click(Window->RunButton);
        EXPECT_EQ(Window->Running, 1);
        EXPECT_EQ(g_paused, 0);
        if (k.ReleaseAfterRun)
            k.Release();
        ASSERT_TRUE(WaitStopped());
        Frame();
        EXPECT_EQ(Main->cia, CODE + 8);
        EXPECT_EQ(Main->gpr[3], k.R3);
        if (k.Number == 141) {
            EXPECT_GE(called.ElapsedMs(), 395.0) << "slept its whole time";
        }
        // Cases with nothing more to check leave this empty, and calling an empty std::function
        // throws. Setup and Release are called without such a test, so every case must have both.
        if (k.Check)
            k.Check();
    }
}

TEST_F(DebuggerWindowTest, RangeOfTheViewAfterAStopOutsideIt)
{
    using namespace ppu_asm;
    Code(CODE, {b(0x1000), addi(3, 3, 1)});
    Code(FAR_CODE, {b(0)});
    Breakpoint(FAR_CODE);
    Click(Window->RunButton);
    ASSERT_TRUE(WaitStopped());
    Frame();
    EXPECT_EQ(Window->Code->End, FAR_CODE + 40);
    EXPECT_EQ(Window->Code->LineCount, 21u);
    EXPECT_EQ(Window->Code->Scrollbar->Max, 20);
    EXPECT_EQ(Window->Code->Scrollbar->Position, 7);

    // Back inside the range, the whole range again.
    Main->cia = CODE + 4;
    // The step executes the addition at CODE + 4 and stops at CODE + 8, which the window's range
    // covers, so the view returns to it from the 21 words.
    Key(VK_F5);
    ASSERT_TRUE(WaitStopped());
    Frame();
    EXPECT_EQ(Window->Code->Start, CODE);
    EXPECT_EQ(Window->Code->End, RANGE_END);
    EXPECT_EQ(Window->Code->LineCount, 5u);
}

TEST_F(DebuggerWindowTest, ExitRaisesTheExitRequestAndNothingElse)
{
    using namespace ppu_asm;
    Code(CODE, {b(0)});
    Click(Window->RunButton);
    ASSERT_EQ(exit_request_get(), 0);
    Click(Window->ExitButton);
    EXPECT_EQ(exit_request_get(), 1);
    // A stop would be taken up in a frame, so one is drawn before checking that the click on Exit
    // left the run alone.
    Frame();
    EXPECT_EQ(Window->Running, 1);
    EXPECT_EQ(Window->Stopped.load(), 0);
    EXPECT_NE(Main->thread, nullptr) << "the thread runs on";
    EXPECT_EQ(g_paused, 0);
    Click(Window->StopButton);
    EXPECT_EQ(Window->Running, 0);
}

TEST_F(DebuggerWindowTest, DumpWritesAllOfMainMemory)
{
    Put32(CODE, 0x11223344);
    // The dump goes to the working directory: a fresh one of this test's own.
    char outer[MAX_PATH];
    GetCurrentDirectoryA(sizeof(outer), outer);
    SetCurrentDirectoryA(test_dir("debugger_dump").c_str());
    Click(Window->DumpButton);
    WIN32_FILE_ATTRIBUTE_DATA info = {};
    bool found = GetFileAttributesExA("mem_dump", GetFileExInfoStandard, &info);
    char word[4] = {};
    {
        // The file is read in a block of its own so that the stream is closed before the file is
        // deleted. The dump starts at address 0, so the offset in it is the guest address.
        std::ifstream dump("mem_dump", std::ios::binary);
        dump.seekg(CODE);
        dump.read(word, 4);
    }
    DeleteFileA("mem_dump");
    SetCurrentDirectoryA(outer);
    // This comes after the file is deleted and the directory restored, because a failed ASSERT
    // returns at once and would leave the later tests in the wrong directory.
    ASSERT_TRUE(found);
    EXPECT_EQ(info.nFileSizeLow, (DWORD)MEM_MAIN_SIZE);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    // Guest memory is big-endian, so the word 0x11223344 is in the file with its highest byte
    // first.
    EXPECT_EQ(std::string(word, 4), "\x11\x22\x33\x44");
    EXPECT_EQ(Window->Running, 0);
    EXPECT_EQ(Main->thread, nullptr);
}

TEST_F(DebuggerWindowTest, ClosingWhileTheThreadRunsHaltsAndUnhooksIt)
{
    using namespace ppu_asm;
    Code(CODE, {b(0)});
    Click(Window->RunButton);
    EXPECT_NE(Main->thread, nullptr);
    delete Window;
    // TearDown deletes the window too, so the pointer has to be null by then.
    Window = nullptr;
    EXPECT_EQ(Main->thread, nullptr);
    // The thread outlives the window, so a hook left in it would be called with a window that is
    // gone.
    EXPECT_EQ(Main->on_stop, nullptr);
    EXPECT_EQ(Main->on_stop_arg, nullptr);
}
