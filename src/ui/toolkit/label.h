// The text label: the only way the program draws text. Every label is drawn rotated by
// 270 degrees so that it reads horizontally in the landscape picture: its line runs
// along portrait +y and the glyph tops point to +x. It draws transparently, with an
// optional one-pixel shadow, optional centring along the line, an optional "..." ending,
// and a marquee mode that crawls an over-long text one character per step. Labels also
// measure texts, count what fits and wrap a text into lines for buttons and popups.
//
// Measuring needs no window: the extents come from the font alone, so a label measures
// and wraps the same whether or not our program is the active one.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gdi/gdi.h"
#include "system/bytestring.h"
#include "ui/toolkit/panel.h"

namespace ui {

constexpr int32_t kLabelMaxChars = 200;
constexpr int32_t kLabelMaxLines = 10;
constexpr int32_t kLabelFaceChars = 31;

// The style word of CTextLabel::set_style.
constexpr uint32_t kLabelShadow = 1u << 31;
constexpr uint32_t kLabelBold = 1u << 30;
constexpr uint32_t kLabelNotSmooth = 1u << 29;  // set: non-antialiased glyphs
constexpr uint32_t kLabelAlignMask = 0xFFFFu;
constexpr uint16_t kLabelCentre = 1;  // alignment bit 0: centre along the line

// The default face (any Korean-capable face of the machine stands in for it).
extern const char16_t kLabelDefaultFace[];

class CTextLabel {
public:
    CTextLabel();

    // Back to the state of a new label.
    void init() { *this = CTextLabel{}; }

    // Replaces the text. A text longer than 200 characters is cut to 197 and ends in "...".
    void set_text(std::u16string_view text);
    void set_text(const char16_t* text) { set_text(text ? std::u16string_view(text) : std::u16string_view()); }
    // The same from code page 949 text (null is the empty text).
    void set_text_mb(const char* text);
    // The same from a byte string, which the call releases in every case.
    void set_text_bstr(ByteString* text);
    // Code page 949 text cut to 200 characters; when its extent exceeds max_extent it is
    // shortened to what fits max_extent - 3 x (width of '.') followed by "...".
    void set_text_fit(const char* text, int32_t max_extent);
    const char16_t* get_text() const { return m_text; }
    int32_t text_length() const;

    // Colour, the style word (kLabelShadow | kLabelBold | kLabelNotSmooth | alignment), the
    // face when not null (at most 31 characters) and the shadow colour.
    void set_style(plat::gdi::ColorRef colour, uint32_t style, const char16_t* face, plat::gdi::ColorRef shadow_colour);
    // width > 0 sets the label width to width + 7, height > 0 the height; the font height
    // becomes -font_size, or -width when font_size is below 1. Answers the size used.
    int32_t set_size(int32_t width, int32_t height, int32_t font_size);
    void set_pos(int32_t x, int32_t y) { m_rect.set_pos(x, y); }
    void set_offset(int32_t dx, int32_t dy) { m_rect.set_offset(dx, dy); }
    // x is the line's top edge (the glyph tops point to +x); the text runs from y
    // downwards; width is the extent across the line, height the room along it.
    const CControlRect& rect() const { return m_rect; }
    // The room along the line alone (the font keeps its size).
    void set_height(int32_t height) { m_rect.set_extent(m_rect.get_width(), height); }
    void set_colour(plat::gdi::ColorRef colour) { m_colour = colour; }

    // The style as set (for inspection).
    plat::gdi::ColorRef colour() const { return m_colour; }
    plat::gdi::ColorRef shadow_colour() const { return m_shadow_colour; }
    const char16_t* face() const { return m_face; }
    uint16_t alignment() const { return m_alignment; }
    int32_t bold() const { return m_bold; }
    int32_t shadow() const { return m_shadow; }
    int32_t smooth() const { return m_smooth; }
    int32_t font_height() const { return m_font_height; }
    int32_t scroll() const { return m_scroll; }

    // The extent of the whole text along the line.
    int32_t measure() const;
    // The extent of any text in the label's font (0 when the font cannot be opened).
    int32_t measure_text(std::u16string_view text) const;
    // For code page 949 text: the number of bytes of the characters that fit max_extent
    // from the start (a byte of 0x80 or more and the one after it are one character); 0 for
    // an empty text, the whole length when the text cannot be measured.
    int32_t fit_chars(const char* text, int32_t max_extent) const;
    // Wraps the text into lines of the label's height: starts and lengths (10 entries each)
    // get each line; answers the number of lines (at most 10).
    int32_t wrap_lines(int32_t* starts, int32_t* lengths) const;
    // The box the rotated text occupies: (x - width, y, x, y + height), offsets added.
    plat::gdi::Rect get_rect_rotated() const;
    void get_rect_rotated(plat::gdi::Rect* out) const { *out = get_rect_rotated(); }

    // Draws count characters from start (count < 0: the whole text; 0: nothing), shortened
    // with "..." to max_extent when that is above 0, clipped to the rotated box. keep_scroll
    // 0 resets the marquee position. Answers 1.
    int32_t draw(plat::gdi::Hdc dc, int32_t start, int32_t count, int32_t max_extent, int32_t keep_scroll);
    // One marquee step: a text that fits width is drawn whole; a longer one is drawn from
    // the scroll position, which then moves on by one character (wrapping at the end).
    int32_t draw_marquee(plat::gdi::Hdc dc, int32_t width);
    void reset_scroll() { m_scroll = 0; }

    // The font the label draws with (drawing: orientation 2700 and the smooth flag's
    // quality) or measures with (orientation 0, quality 4).
    plat::gdi::LogFont font(bool for_drawing) const;

private:
    void copy_face(const char16_t* face);
    void store_text(std::u16string_view text);

    CControlRect m_rect;
    char16_t m_text[kLabelMaxChars + 1] = {};
    plat::gdi::ColorRef m_colour = 0xFFFFFF;
    plat::gdi::ColorRef m_shadow_colour = 0xFFFFFF;
    char16_t m_face[kLabelFaceChars + 1] = {};
    uint16_t m_alignment = 0;
    int32_t m_bold = 0;
    int32_t m_shadow = 0;
    int32_t m_smooth = 1;       // 1: antialiased (quality 4), 0: quality 3
    int32_t m_font_height = 0;  // negative: the character height in pixels
    int32_t m_scroll = 0;       // first character drawn in marquee mode
};

}  // namespace ui
