// A font engine over GDI's glyph bitmaps in the shape that
// agg::font_cache_manager expects: one-bit glyphs serialised as AGG scan lines.
#pragma once
#include <agg_font_cache_manager.h>
#include <agg_path_storage_integer.h>
#include <agg_scanline_bin.h>
#include <agg_scanline_storage_aa.h>
#include <agg_scanline_storage_bin.h>
#include "types.h"

class GuiFontEngine
{
public:
    typedef agg::serialized_integer_path_adaptor<agg::int32, 6> path_adaptor_type;
    typedef agg::serialized_scanlines_adaptor_aa<agg::int8u> gray8_adaptor_type;
    typedef agg::serialized_scanlines_adaptor_bin mono_adaptor_type;

    GuiFontEngine();
    ~GuiFontEngine();

    // Rows grow downward, as in the GUI buffer. False when GDI has no such font.
    bool Create(const char* face, i32 height, bool bold, bool italic);

    // The interface agg::font_cache_manager uses.
    bool prepare_glyph(unsigned glyph_code);
    unsigned glyph_index() const { return GlyphIndex; }
    unsigned data_size() const { return DataSize; }
    agg::glyph_data_type data_type() const { return agg::glyph_data_mono; }
    const agg::rect_i& bounds() const { return Bounds; }
    double advance_x() const { return AdvanceX; }
    double advance_y() const { return AdvanceY; }
    void write_glyph_to(agg::int8u* data) const;
    const char* font_signature() const { return Signature; }
    int change_stamp() const { return ChangeStamp; }

private:
    void* Dc;
    void* Font;
    char Signature[160];
    int ChangeStamp;
    u8* Bitmap;
    u32 BitmapSize;
    agg::scanline_bin Scanline;
    agg::scanline_storage_bin Storage;
    unsigned GlyphIndex;
    unsigned DataSize;
    agg::rect_i Bounds;
    double AdvanceX;
    double AdvanceY;
};
