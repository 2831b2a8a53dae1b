#include "ui/toolkit/image.h"

#include <algorithm>

namespace ui {

namespace gdi = plat::gdi;

CBitmapImage::~CBitmapImage() { free(); }

CBitmapImage::CBitmapImage(CBitmapImage&& other) noexcept : m_rect(other.m_rect), m_bitmap(other.m_bitmap)
{
    other.m_bitmap = 0;
}

CBitmapImage& CBitmapImage::operator=(CBitmapImage&& other) noexcept
{
    if (this != &other) {
        free();
        m_rect = other.m_rect;
        m_bitmap = other.m_bitmap;
        other.m_bitmap = 0;
    }
    return *this;
}

void CBitmapImage::init()
{
    free();
    m_rect.init();
}

void CBitmapImage::free()
{
    if (m_bitmap)
        gdi::delete_object(m_bitmap);
    m_bitmap = 0;
}

void CBitmapImage::unload()
{
    free();
    m_rect.set_extent(0, 0);
}

int32_t CBitmapImage::load(plat::res::Module module, uint32_t id)
{
    unload();
    const gdi::Hbitmap bmp = plat::res::load_bitmap(module, id & 0xFFFF);
    if (!bmp)
        return 0;
    gdi::Size size;
    if (!gdi::get_bitmap_size(bmp, &size)) {
        gdi::delete_object(bmp);
        return 0;
    }
    m_bitmap = bmp;
    m_rect.set_extent(size.cx, size.cy);
    return 1;
}

// Copies a source rectangle of the bitmap onto the DC, opaque or keyed.
void CBitmapImage::blit(gdi::Hdc dc, int dx, int dy, int w, int h, int sx, int sy, int sw, int sh,
                        bool transparent) const
{
    if (transparent) {
        gdi::transparent_image(dc, dx, dy, w, h, m_bitmap, sx, sy, sw, sh, kKeyColour);
        return;
    }
    const gdi::Hdc mem = gdi::create_compatible_dc(dc);
    if (!mem)
        return;
    const gdi::Hgdiobj old = gdi::select_object(mem, m_bitmap);
    if (old) {
        if (w == sw && h == sh)
            gdi::bitblt(dc, dx, dy, w, h, mem, sx, sy, gdi::SRCCOPY);
        else
            gdi::stretch_blt(dc, dx, dy, w, h, mem, sx, sy, sw, sh, gdi::SRCCOPY);
        gdi::select_object(mem, old);
    }
    gdi::delete_dc(mem);
}

int32_t CBitmapImage::draw(gdi::Hdc dc, int32_t transparent) const
{
    if (!m_bitmap)
        return 1;
    const int w = m_rect.get_width(), h = m_rect.get_height();
    blit(dc, m_rect.get_x(), m_rect.get_y(), w, h, 0, 0, w, h, transparent != 0);
    return 1;
}

int32_t CBitmapImage::draw_part(gdi::Hdc dc, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t transparent) const
{
    if (!m_bitmap || w <= 0 || h <= 0)
        return 1;
    blit(dc, m_rect.get_x() + sx, m_rect.get_y() + sy, w, h, sx, sy, w, h, transparent != 0);
    return 1;
}

int32_t CBitmapImage::draw_stretched(gdi::Hdc dc, int32_t w, int32_t h) const
{
    if (!m_bitmap || w <= 0 || h <= 0)
        return 1;
    blit(dc, m_rect.get_x(), m_rect.get_y(), w, h, 0, 0, m_rect.get_width(), m_rect.get_height(), false);
    return 1;
}

// ---- image button ----

void CImageButton::init()
{
    m_rect.init();
    for (auto& image : m_images)
        image.init();
    for (auto& label : m_labels)
        label.init();
    m_state = kButtonNormal;
    m_font_size = 0;
    for (int s = 0; s < 3; ++s) {
        std::fill(std::begin(m_line_starts[s]), std::end(m_line_starts[s]), 0);
        std::fill(std::begin(m_line_lengths[s]), std::end(m_line_lengths[s]), 0);
    }
    m_line_count = 0;
}

void CImageButton::free()
{
    for (auto& image : m_images)
        image.free();
}

void CImageButton::set_pos(int32_t x, int32_t y)
{
    m_rect.set_pos(x, y);
    for (auto& image : m_images)
        image.set_pos(x, y);
}

void CImageButton::load_images(plat::res::Module module, uint32_t normal, uint32_t pressed, uint32_t disabled)
{
    const uint32_t ids[3] = {normal, pressed, disabled};
    for (int i = 0; i < 3; ++i) {
        if (ids[i])
            m_images[i].load(module, ids[i]);
        else
            m_images[i].unload();
    }
    for (const auto& image : m_images)
        if (image.rect().get_width() > 0 && image.rect().get_height() > 0)
            m_rect.set_size(image.rect().get_width(), image.rect().get_height());
}

void CImageButton::set_label(int32_t state, std::u16string_view text, int32_t x, int32_t y, int32_t font_size,
                             gdi::ColorRef colour, uint32_t style, const char16_t* face)
{
    if (state < 0 || state > 2)
        return;
    CTextLabel& l = m_labels[state];
    l.set_text(text);
    l.set_style(colour, style, face, 0);
    l.set_size(m_rect.get_width(), m_rect.get_height(), font_size);
    std::fill(std::begin(m_line_starts[state]), std::end(m_line_starts[state]), 0);
    std::fill(std::begin(m_line_lengths[state]), std::end(m_line_lengths[state]), 0);
    m_line_count = l.wrap_lines(m_line_starts[state], m_line_lengths[state]);
    l.set_pos(x, y);
    m_font_size = font_size;
}

void CImageButton::set_label_text(std::u16string_view text)
{
    for (auto& label : m_labels)
        label.set_text(text);
}

void CImageButton::set_offset(int32_t dx, int32_t dy)
{
    for (auto& image : m_images)
        image.set_offset(dx, dy);
    for (auto& label : m_labels)
        label.set_offset(dx, dy);
}

bool CImageButton::hit_test(int32_t x, int32_t y) const
{
    bool hit = false;
    for (const auto& image : m_images)
        if (image.rect().get_width() > 0 && image.rect().get_height() > 0)
            hit = image.hit_test(x, y);
    return hit;
}

int32_t CImageButton::pen_down(int32_t x, int32_t y)
{
    if (m_state == kButtonDisabled || !hit_test(x, y))
        return 0;
    m_state = kButtonPressed;
    return 1;
}

int32_t CImageButton::pen_up(int32_t x, int32_t y)
{
    if (m_state != kButtonPressed)
        return 0;
    m_state = kButtonNormal;
    return hit_test(x, y) ? 1 : 0;
}

void CImageButton::draw(gdi::Hdc dc, int32_t transparent) const
{
    const int s = std::clamp<int32_t>(m_state, 0, 2);
    m_images[s].draw(dc, transparent);

    // The label is drawn from a copy placed where this draw wants it, so the stored
    // label keeps its place and the offset counts once.
    const CTextLabel& stored = m_labels[s];
    const int32_t lx = stored.rect().get_x(), ly = stored.rect().get_y();
    const int32_t bw = m_rect.get_width(), bh = m_rect.get_height(), fs = m_font_size;
    CTextLabel l = stored;
    l.set_offset(0, 0);
    if (m_line_count <= 1) {
        l.set_pos(lx - (bw - fs) / 2, ly);
        l.draw(dc, 0, -1, 0, 0);
        return;
    }
    l.set_pos(lx - 5, ly);
    l.set_size(bw / 2, bh, fs);
    l.draw(dc, m_line_starts[s][0], m_line_lengths[s][0], 0, 0);
    l.set_pos(lx - bw / 2, ly);
    l.draw(dc, m_line_starts[s][1], m_line_lengths[s][1], 0, 0);
}

}  // namespace ui
