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

// The style word of label_set_style.
constexpr uint32_t kLabelShadow = 1u << 31;
constexpr uint32_t kLabelBold = 1u << 30;
constexpr uint32_t kLabelNotSmooth = 1u << 29;  // set: non-antialiased glyphs
constexpr uint32_t kLabelAlignMask = 0xFFFFu;
constexpr uint16_t kLabelCentre = 1;  // alignment bit 0: centre along the line

// The default face (any Korean-capable face of the machine stands in for it).
extern const char16_t kLabelDefaultFace[];

struct CTextLabel {
    // x is the line's top edge (the glyph tops point to +x); the text runs from y
    // downwards; width is the extent across the line, height the room along it.
    CControlRect rect;
    char16_t text[kLabelMaxChars + 1] = {};
    plat::gdi::ColorRef colour = 0xFFFFFF;
    plat::gdi::ColorRef shadow_colour = 0xFFFFFF;
    char16_t face[kLabelFaceChars + 1] = {};
    uint16_t alignment = 0;
    int32_t bold = 0;
    int32_t shadow = 0;
    int32_t smooth = 1;       // 1: antialiased (quality 4), 0: quality 3
    int32_t font_height = 0;  // negative: the character height in pixels
    int32_t scroll = 0;       // first character drawn in marquee mode

    CTextLabel();
};

void label_init(CTextLabel* l);
inline void label_free(CTextLabel*) {}

// Replaces the text. A text longer than 200 characters is cut to 197 and ends in "...".
void label_set_text(CTextLabel* l, std::u16string_view text);
inline void label_set_text(CTextLabel* l, const char16_t* text)
{
    label_set_text(l, text ? std::u16string_view(text) : std::u16string_view());
}
// The same from code page 949 text (null is the empty text).
void label_set_text_mb(CTextLabel* l, const char* text);
// The same from a byte string, which the call releases in every case.
void label_set_text_bstr(CTextLabel* l, ByteString* text);
// Code page 949 text cut to 200 characters; when its extent exceeds max_extent it is
// shortened to what fits max_extent - 3 x (width of '.') followed by "...".
void label_set_text_fit(CTextLabel* l, const char* text, int32_t max_extent);
inline const char16_t* label_get_text(const CTextLabel* l) { return l->text; }
int32_t label_text_length(const CTextLabel* l);

// Colour, the style word (kLabelShadow | kLabelBold | kLabelNotSmooth | alignment), the
// face when not null (at most 31 characters) and the shadow colour.
void label_set_style(CTextLabel* l, plat::gdi::ColorRef colour, uint32_t style, const char16_t* face,
                     plat::gdi::ColorRef shadow_colour);
// width > 0 sets the label width to width + 7, height > 0 the height; the font height
// becomes -font_size, or -width when font_size is below 1. Answers the size used.
int32_t label_set_size(CTextLabel* l, int32_t width, int32_t height, int32_t font_size);
inline void label_set_pos(CTextLabel* l, int32_t x, int32_t y) { ctrl_set_pos(&l->rect, x, y); }
inline void label_set_offset(CTextLabel* l, int32_t dx, int32_t dy) { ctrl_set_offset(&l->rect, dx, dy); }

// The extent of the whole text along the line.
int32_t label_measure(const CTextLabel* l);
// The extent of any text in the label's font (0 when the font cannot be opened).
int32_t label_measure_text(const CTextLabel* l, std::u16string_view text);
// For code page 949 text: the number of bytes of the characters that fit max_extent
// from the start (a byte of 0x80 or more and the one after it are one character); 0 for
// an empty text, the whole length when the text cannot be measured.
int32_t label_fit_chars(const CTextLabel* l, const char* text, int32_t max_extent);
// Wraps the text into lines of the label's height: starts and lengths (10 entries each)
// get each line; answers the number of lines (at most 10).
int32_t label_wrap_lines(const CTextLabel* l, int32_t* starts, int32_t* lengths);
// The box the rotated text occupies: (x - width, y, x, y + height), offsets added.
plat::gdi::Rect label_get_rect_rotated(const CTextLabel* l);
inline void label_get_rect_rotated(const CTextLabel* l, plat::gdi::Rect* out) { *out = label_get_rect_rotated(l); }

// Draws count characters from start (count < 0: the whole text; 0: nothing), shortened
// with "..." to max_extent when that is above 0, clipped to the rotated box. keep_scroll
// 0 resets the marquee position. Answers 1.
int32_t label_draw(CTextLabel* l, plat::gdi::Hdc dc, int32_t start, int32_t count, int32_t max_extent,
                   int32_t keep_scroll);
// One marquee step: a text that fits width is drawn whole; a longer one is drawn from
// the scroll position, which then moves on by one character (wrapping at the end).
int32_t label_draw_marquee(CTextLabel* l, plat::gdi::Hdc dc, int32_t width);
inline void label_reset_scroll(CTextLabel* l) { l->scroll = 0; }

// The font a label draws with (drawing: orientation 2700 and the smooth flag's quality)
// or measures with (orientation 0, quality 4).
plat::gdi::LogFont label_font(const CTextLabel* l, bool for_drawing);

}  // namespace ui
