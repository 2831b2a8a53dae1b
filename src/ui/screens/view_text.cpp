#include "ui/screens/view_text.h"

#include <algorithm>
#include <cstring>

#include "media/image/pic/pic_ops.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/label.h"

using namespace plat;

void view_draw_label(gdi::Hdc dc, std::u16string_view text, int x, int y, int height, int width, uint32_t colour,
                     uint32_t style)
{
    if (!dc || text.empty())
        return;
    ui::CTextLabel label;
    label.init();
    label.set_size(height, width, 0);
    label.set_style(colour, style, nullptr, 0);
    label.set_pos(x, y);
    label.set_text(text);
    label.draw(dc, 0, -1, 0, 0);
}

namespace {

// The text white on black in a kW x kH RGB565 picture (top-down rows).
std::vector<uint16_t> render_text(std::u16string_view text, int kW, int kH)
{
    constexpr int kLine = 20;
    std::vector<uint16_t> out(size_t(kW) * kH, 0);
    gdi::DibHeader h;
    h.width = kW;
    h.height = kH;
    h.bit_count = 16;
    void* bits = nullptr;
    const gdi::Hbitmap dib = gdi::create_dib_section(h, &bits);
    const gdi::Hdc dc = gdi::create_compatible_dc(0);
    if (!dib || !dc || !bits) {
        if (dc)
            gdi::delete_dc(dc);
        if (dib)
            gdi::delete_object(dib);
        return out;
    }
    const gdi::Hgdiobj old_bitmap = gdi::select_object(dc, dib);
    std::memset(bits, 0, size_t(kW) * kH * 2);
    gdi::LogFont lf;
    lf.height = -16;
    const gdi::Hfont font = gdi::create_font_indirect(lf);
    const gdi::Hgdiobj old_font = gdi::select_object(dc, font);
    gdi::set_text_color(dc, 0xFFFFFF);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    // Lines of what fits in the width, broken at a newline; at least one character a line.
    int y = 0;
    while (!text.empty() && y + kLine <= kH) {
        const size_t nl = text.find(u'\n');
        std::u16string_view line = text.substr(0, nl);
        int fit = 0;
        gdi::Size size;
        gdi::get_text_extent_ex_point(dc, line, kW, &fit, nullptr, &size);
        // An empty line takes nothing but its newline.
        size_t take = line.empty() ? 0 : std::clamp<size_t>(size_t(std::max(fit, 1)), 1, line.size());
        if (take < line.size()) {
            const size_t blank = line.substr(0, take).find_last_of(u' ');
            if (blank != std::u16string_view::npos && blank > 0)
                take = blank + 1;
        }
        gdi::ext_text_out(dc, 0, y, 0, nullptr, line.substr(0, std::min(take, line.size())));
        y += kLine;
        const bool ends_line = take >= line.size() && nl != std::u16string_view::npos;
        text.remove_prefix(std::min(text.size(), take + (ends_line ? 1 : 0)));
    }
    gdi::select_object(dc, old_font);
    gdi::delete_object(font);
    // The section's rows in top-down order, each pixel from 5-5-5 to 5-6-5.
    const auto surface = gdi::bitmap_surface(dib);
    for (int r = 0; surface && r < kH; ++r) {
        const auto* row = reinterpret_cast<const uint16_t*>(surface->row(r));
        for (int c = 0; c < kW; ++c) {
            const uint16_t v = row[c];
            out[size_t(r) * kW + size_t(c)] = uint16_t((v & 0x1F) | ((v & 0xFFE0) << 1));
        }
    }
    gdi::select_object(dc, old_bitmap);
    gdi::delete_dc(dc);
    gdi::delete_object(dib);
    return out;
}

}  // namespace

std::vector<uint16_t> view_render_text_picture(std::u16string_view text) { return render_text(text, 240, 320); }

void view_show_text_in_video(std::u16string_view text)
{
    // Laid out as the screen is seen (sideways, 320 x 240) and turned into the
    // window's portrait rows: the tops of the glyphs to the right, lines reading down.
    constexpr int kW = 320, kH = 240;
    const std::vector<uint16_t> wide = render_text(text, kW, kH);
    std::vector<uint16_t> rgb(wide.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            rgb[size_t(x) * kH + size_t(kH - 1 - y)] = wide[size_t(y) * kW + size_t(x)];
    pic_convert_scaled(reinterpret_cast<const uint8_t*>(rgb.data()), int32_t(kCaptureWidth), int32_t(kCaptureHeight),
                       0);
}
