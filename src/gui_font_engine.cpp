/*
 * Turns GDI's one-bit glyph bitmaps into serialised AGG scan lines. Create makes the font;
 * prepare_glyph then fetches one glyph and sets the storage, size, bounds and advances that the
 * accessors and write_glyph_to hand out until the next glyph. The bitmap buffer is reused and only
 * grows.
 */
#include "gui_font_engine.h"
#include <cstdio>
#include <windows.h>
#include "memtrack.h"

GuiFontEngine::GuiFontEngine()
    : Dc(GetDC(nullptr)), Font(nullptr), ChangeStamp(0), Bitmap(nullptr), BitmapSize(0),
      GlyphIndex(0), DataSize(0), Bounds(0, 0, 0, 0), AdvanceX(0), AdvanceY(0)
{
    Signature[0] = 0;
}

GuiFontEngine::~GuiFontEngine()
{
    if (Font)
        DeleteObject((HFONT)Font);
    ReleaseDC(nullptr, (HDC)Dc);
    memtrack_free(Bitmap);
}

bool GuiFontEngine::Create(const char* face, i32 height, bool bold, bool italic)
{
    if (Font)
        DeleteObject((HFONT)Font);
    // A negative height asks for the em height, not the cell height.
    Font = CreateFontA(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH, face);
    // AGG's cache manager compares the stamp to notice a new font and files its glyphs under the
    // signature, so both must change with the font.
    snprintf(Signature, sizeof(Signature), "%s,%d,%d,%d", face, height, bold, italic);
    ++ChangeStamp;
    return Font != nullptr;
}

bool GuiFontEngine::prepare_glyph(unsigned glyph_code)
{
    if (!Font || !Dc || glyph_code > 0xFFFF)
        return false;
    HDC dc = (HDC)Dc;
    // The old font is put back below, because GDI does not delete a font that is still selected.
    HGDIOBJ old = SelectObject(dc, (HFONT)Font);
    GLYPHMETRICS gm;
    // FIXED holds the fraction first, so {0, 1} is 1.0.
    MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    // Without a buffer this only asks for the size. Zero is a success: a space has no bitmap but
    // still an advance.
    DWORD size = GetGlyphOutlineW(dc, glyph_code, GGO_BITMAP, &gm, 0, nullptr, &identity);
    bool ok = size != GDI_ERROR;
    if (ok && size > BitmapSize) {
        Bitmap = (u8*)memtrack_realloc(Bitmap, size, __FILE__, __LINE__);
        BitmapSize = size;
    }
    if (ok && size > 0)
        ok = GetGlyphOutlineW(dc, glyph_code, GGO_BITMAP, &gm, size, Bitmap, &identity) != GDI_ERROR;
    SelectObject(dc, old);
    if (!ok)
        return false;

    GlyphIndex = glyph_code;
    AdvanceX = gm.gmCellIncX;
    AdvanceY = gm.gmCellIncY;
    Storage.prepare();
    u32 rows = 0;
    if (size > 0) {
        // GDI's rows are top-down and padded to 32 bits; the origin's y counts up
        // from the baseline, the GUI's rows count down.
        i32 w = (i32)gm.gmBlackBoxX;
        i32 h = (i32)gm.gmBlackBoxY;
        // Bytes in a padded row: a width of 9 gives 4, a width of 33 gives 8.
        i32 pitch = ((w + 31) >> 5) << 2;
        i32 x0 = gm.gmptGlyphOrigin.x;
        i32 y0 = -gm.gmptGlyphOrigin.y;
        Scanline.reset(x0, x0 + w);
        for (i32 row = 0; row < h && (u32)((row + 1) * pitch) <= size; row++) {
            const u8* bits = Bitmap + row * pitch;
            Scanline.reset_spans();
            for (i32 col = 0; col < w; col++) {
                // The highest bit is the leftmost pixel: column 10 is bit 0x20 of byte 1.
                if (bits[col >> 3] & (0x80 >> (col & 7)))
                    Scanline.add_cell(x0 + col, agg::cover_full);
            }
            if (Scanline.num_spans()) {
                Scanline.finalize(y0 + row);
                Storage.render(Scanline);
                rows++;
            }
        }
    }
    // A blank glyph keeps no scan lines, so that drawing it visits nothing.
    if (rows == 0) {
        DataSize = 0;
        Bounds = agg::rect_i(0, 0, 0, 0);
    } else {
        DataSize = Storage.byte_size();
        Bounds = agg::rect_i(Storage.min_x(), Storage.min_y(), Storage.max_x(), Storage.max_y());
    }
    return true;
}

void GuiFontEngine::write_glyph_to(agg::int8u* data) const
{
    if (DataSize)
        Storage.serialize(data);
}
