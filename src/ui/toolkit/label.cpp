#include "ui/toolkit/label.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/text.h"

namespace ui {

namespace gdi = plat::gdi;

const char16_t kLabelDefaultFace[] = u"Quorind 고딕체";

namespace {

constexpr char16_t kEllipsis[] = u"...";

// A text too long for the label keeps its first characters and ends in "...", so that
// the user sees that something follows rather than an empty or stale label.
std::u16string cut_with_ellipsis(std::u16string_view text, size_t max_chars)
{
    if (text.size() <= max_chars)
        return std::u16string(text);
    std::u16string out(text.substr(0, max_chars - 3));
    out += kEllipsis;
    return out;
}

// Measures with the label's font in a memory DC of its own: no window is needed.
struct Measurer {
    gdi::Hdc dc = 0;
    gdi::Hfont font = 0;
    gdi::Hgdiobj old = 0;

    explicit Measurer(const CTextLabel* l)
    {
        dc = gdi::create_compatible_dc(0);
        font = gdi::create_font_indirect(l->font(false));
        if (dc && font)
            old = gdi::select_object(dc, font);
    }
    ~Measurer()
    {
        if (dc && old)
            gdi::select_object(dc, old);
        if (font)
            gdi::delete_object(font);
        if (dc)
            gdi::delete_dc(dc);
    }
    bool ok() const { return dc && font && old; }

    // The extent of the text, or -1 when it cannot be measured.
    int extent(std::u16string_view text) const
    {
        if (text.empty())
            return 0;
        gdi::Size sz;
        if (!ok() || !gdi::get_text_extent_ex_point(dc, text, 0, nullptr, nullptr, &sz))
            return -1;
        return sz.cx;
    }
    // How many characters from the start fit max_extent, or -1.
    int fit(std::u16string_view text, int max_extent) const
    {
        if (text.empty())
            return 0;
        int n = 0;
        if (!ok() || !gdi::get_text_extent_ex_point(dc, text, std::max(max_extent, 0), &n, nullptr, nullptr))
            return -1;
        return n;
    }
    // The text shortened to what fits max_extent - 3 x (width of '.'), then "...".
    std::u16string shorten(std::u16string_view text, int max_extent) const
    {
        const int dot = std::max(extent(u"."), 0);
        const int n = std::max(fit(text, max_extent - 3 * dot), 0);
        std::u16string out(text.substr(0, size_t(n)));
        out += kEllipsis;
        return out;
    }
};

// Code page 949 characters: a byte of 0x80 or more and the byte after it are one.
// Answers the byte offset where each character ends.
std::vector<size_t> cp949_char_ends(std::string_view bytes)
{
    std::vector<size_t> ends;
    size_t i = 0;
    while (i < bytes.size()) {
        i += (uint8_t(bytes[i]) >= 0x80 && i + 1 < bytes.size()) ? 2 : 1;
        ends.push_back(i);
    }
    return ends;
}

// Converts character by character so that each wide unit maps back to its bytes.
std::u16string cp949_by_char(std::string_view bytes, const std::vector<size_t>& ends)
{
    std::u16string out;
    out.reserve(ends.size());
    size_t from = 0;
    for (size_t end : ends) {
        std::u16string c = plat::cp949_to_u16(bytes.substr(from, end - from));
        out += c.empty() ? std::u16string(1, u'\uFFFD') : c.substr(0, 1);
        from = end;
    }
    return out;
}

bool is_separator(char16_t c) { return c < 33 || (c >= 127 && c <= 255); }

}  // namespace

CTextLabel::CTextLabel() { copy_face(kLabelDefaultFace); }

void CTextLabel::copy_face(const char16_t* face)
{
    size_t n = 0;
    for (; face[n] && n < size_t(kLabelFaceChars); ++n)
        m_face[n] = face[n];
    m_face[n] = 0;
}

void CTextLabel::store_text(std::u16string_view text)
{
    const size_t n = std::min(text.size(), size_t(kLabelMaxChars));
    std::copy_n(text.data(), n, m_text);
    m_text[n] = 0;
}

void CTextLabel::set_text(std::u16string_view text)
{
    // Stop at an embedded terminator, as the C string would.
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos)
        text = text.substr(0, nul);
    store_text(cut_with_ellipsis(text, kLabelMaxChars));
}

int32_t CTextLabel::text_length() const { return int32_t(plat::u16_length(m_text)); }

void CTextLabel::set_text_mb(const char* text)
{
    set_text(plat::cp949_to_u16(text ? std::string_view(text) : std::string_view()));
}

void CTextLabel::set_text_bstr(ByteString* text)
{
    if (!text)
        return;
    set_text_mb(bstr_data(text));
    bstr_free(text);
}

void CTextLabel::set_text_fit(const char* text, int32_t max_extent)
{
    std::u16string wide = plat::cp949_to_u16(text ? std::string_view(text) : std::string_view());
    if (wide.size() > size_t(kLabelMaxChars))
        wide.resize(kLabelMaxChars);
    const Measurer m(this);
    const int ext = m.extent(wide);
    if (ext > max_extent)
        wide = m.shorten(wide, max_extent);
    store_text(wide);
}

void CTextLabel::set_style(gdi::ColorRef colour, uint32_t style, const char16_t* face, gdi::ColorRef shadow_colour)
{
    m_colour = colour;
    m_shadow = (style & kLabelShadow) ? 1 : 0;
    m_bold = (style & kLabelBold) ? 1 : 0;
    m_smooth = (style & kLabelNotSmooth) ? 0 : 1;
    m_alignment = uint16_t(style & kLabelAlignMask);
    if (face)
        copy_face(face);
    m_shadow_colour = shadow_colour;
}

int32_t CTextLabel::set_size(int32_t width, int32_t height, int32_t font_size)
{
    m_rect.set_size(width > 0 ? width + 7 : 0, height);
    const int32_t size = font_size < 1 ? width : font_size;
    m_font_height = -size;
    return size;
}

gdi::LogFont CTextLabel::font(bool for_drawing) const
{
    gdi::LogFont lf;
    lf.height = m_font_height;
    lf.escapement = 2700;
    lf.orientation = for_drawing ? 2700 : 0;
    lf.weight = m_bold == 1 ? 900 : 400;
    lf.char_set = 1;
    lf.out_precision = 0;
    lf.clip_precision = 0;
    lf.quality = (!for_drawing || m_smooth == 1) ? gdi::ANTIALIASED_QUALITY : gdi::NONANTIALIASED_QUALITY;
    lf.pitch_and_family = 0;
    lf.face = m_face;
    return lf;
}

int32_t CTextLabel::measure() const { return measure_text(m_text); }

int32_t CTextLabel::measure_text(std::u16string_view text) const { return std::max(Measurer(this).extent(text), 0); }

int32_t CTextLabel::fit_chars(const char* text, int32_t max_extent) const
{
    if (!text || !*text)
        return 0;
    const std::string_view bytes(text);
    const std::vector<size_t> ends = cp949_char_ends(bytes);
    const int n = Measurer(this).fit(cp949_by_char(bytes, ends), max_extent);
    if (n < 0)
        return int32_t(bytes.size());
    return n == 0 ? 0 : int32_t(ends[size_t(n) - 1]);
}

int32_t CTextLabel::wrap_lines(int32_t* starts, int32_t* lengths) const
{
    const std::u16string_view text(m_text);
    const int32_t len = int32_t(text.size());
    const Measurer m(this);
    int32_t lines = 0;
    int32_t p = 0;
    while (lines < kLabelMaxLines && p < len) {
        int32_t f = m.fit(text.substr(size_t(p)), m_rect.get_height());
        if (f < 0)
            break;
        // Every line takes at least one character, so a room narrower than one glyph
        // still makes progress.
        f = std::max(f, 1);
        starts[lines] = p;
        for (int32_t k = 0; k < f; ++k)
            if (text[size_t(p + k)] == u'\n') {
                f = k + 1;
                break;
            }
        int32_t next;
        if (p + f >= len) {
            // The last line; a newline that ends the text is not shown.
            lengths[lines++] = (text[size_t(len - 1)] == u'\n') ? len - p - 1 : len - p;
            break;
        }
        if (is_separator(text[size_t(p + f - 1)])) {
            lengths[lines] = f - 1;
            next = p + f;
        } else if (is_separator(text[size_t(p + f)])) {
            lengths[lines] = f;
            next = p + f + 1;
        } else {
            int32_t j = f - 1;
            while (j > 0 && !is_separator(text[size_t(p + j)]))
                --j;
            if (j > 0) {
                lengths[lines] = j + 1;
                next = p + j + 1;
            } else {
                lengths[lines] = f;
                next = p + f;
            }
        }
        if (next < len && text[size_t(next)] == u'\n')
            ++next;
        ++lines;
        p = next;
    }
    return lines;
}

gdi::Rect CTextLabel::get_rect_rotated() const
{
    const int32_t x = m_rect.get_x(), y = m_rect.get_y();
    return gdi::Rect{x - m_rect.get_width(), y, x, y + m_rect.get_height()};
}

int32_t CTextLabel::draw(gdi::Hdc dc, int32_t start, int32_t count, int32_t max_extent, int32_t keep_scroll)
{
    const std::u16string_view all(m_text);
    std::u16string text;
    if (count < 0) {
        text = all;
    } else if (count > 0) {
        const size_t from = size_t(std::clamp<int32_t>(start, 0, int32_t(all.size())));
        text = all.substr(from, size_t(count));
        if (max_extent > 0) {
            const Measurer m(this);
            if (m.extent(text) > max_extent)
                text = m.shorten(text, max_extent);
        }
    }

    if (!text.empty()) {
        const gdi::Hfont font = gdi::create_font_indirect(this->font(true));
        const gdi::Hgdiobj old_font = font ? gdi::select_object(dc, font) : 0;
        if (old_font) {
            const int old_mode = gdi::set_bk_mode(dc, gdi::TRANSPARENT);
            gdi::Rect clip = get_rect_rotated();
            int ox = m_rect.get_x();
            int oy = m_rect.get_y();
            if (m_alignment & kLabelCentre)
                oy += (m_rect.get_height() - measure_text(text)) / 2;

            if (m_shadow == 1) {
                gdi::Rect grown{clip.left - 1, clip.top - 1, clip.right + 1, clip.bottom + 1};
                gdi::Hfont shadow_font = 0;
                if (m_smooth == 1) {
                    gdi::LogFont lf = this->font(true);
                    lf.quality = gdi::NONANTIALIASED_QUALITY;
                    shadow_font = gdi::create_font_indirect(lf);
                    if (shadow_font)
                        gdi::select_object(dc, shadow_font);
                }
                const gdi::ColorRef old_colour = gdi::set_text_color(dc, m_shadow_colour);
                static constexpr int kAround[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                                      {0, 1},   {1, -1}, {1, 0},  {1, 1}};
                for (const auto& d : kAround)
                    gdi::ext_text_out(dc, ox + d[0], oy + d[1], gdi::ETO_CLIPPED, &grown, text);
                gdi::set_text_color(dc, old_colour);
                if (shadow_font) {
                    gdi::select_object(dc, font);
                    gdi::delete_object(shadow_font);
                }
            }

            const gdi::ColorRef old_colour = gdi::set_text_color(dc, m_colour);
            gdi::ext_text_out(dc, ox, oy, gdi::ETO_CLIPPED, &clip, text);
            gdi::set_text_color(dc, old_colour);
            gdi::set_bk_mode(dc, old_mode ? old_mode : gdi::OPAQUE);
            gdi::select_object(dc, old_font);
        }
        if (font)
            gdi::delete_object(font);
    }
    if (keep_scroll == 0)
        m_scroll = 0;
    return 1;
}

int32_t CTextLabel::draw_marquee(gdi::Hdc dc, int32_t width)
{
    const std::u16string_view all(m_text);
    if (measure() <= width) {
        draw(dc, 0, -1, 0, 0);
        m_scroll = 0;
        return 1;
    }
    const int n = std::max(Measurer(this).fit(all, width), 0);
    draw(dc, m_scroll, n, 0, 1);
    m_scroll = all.empty() ? 0 : (m_scroll + 1) % int32_t(all.size());
    return 1;
}

}  // namespace ui
