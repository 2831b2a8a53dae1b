#include "ui/toolkit/image.h"

#include <algorithm>

namespace ui {

namespace gdi = plat::gdi;

bool ctrl_hit_test(const CControlRect* r, int32_t x, int32_t y)
{
    const gdi::Rect box = r->get_rect();
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

CBitmapImage::~CBitmapImage() { image_free(this); }

CBitmapImage::CBitmapImage(CBitmapImage&& other) noexcept : rect(other.rect), bitmap(other.bitmap) { other.bitmap = 0; }

CBitmapImage& CBitmapImage::operator=(CBitmapImage&& other) noexcept
{
    if (this != &other) {
        image_free(this);
        rect = other.rect;
        bitmap = other.bitmap;
        other.bitmap = 0;
    }
    return *this;
}

void image_init(CBitmapImage* image)
{
    image_free(image);
    image->rect.init();
}

void image_free(CBitmapImage* image)
{
    if (image->bitmap)
        gdi::delete_object(image->bitmap);
    image->bitmap = 0;
}

int32_t image_load(CBitmapImage* image, plat::res::Module module, uint32_t id)
{
    image_free(image);
    image->rect.set_extent(0, 0);
    const gdi::Hbitmap bmp = plat::res::load_bitmap(module, id & 0xFFFF);
    if (!bmp)
        return 0;
    gdi::BitmapInfo info;
    if (!gdi::get_bitmap_info(bmp, &info)) {
        gdi::delete_object(bmp);
        return 0;
    }
    image->bitmap = bmp;
    image->rect.set_extent(info.width, info.height);
    return 1;
}

namespace {

// Copies a source rectangle of the image's bitmap onto the DC, opaque or keyed.
void blit(const CBitmapImage* image, gdi::Hdc dc, int dx, int dy, int w, int h, int sx, int sy, int sw, int sh,
          bool transparent)
{
    if (transparent) {
        gdi::transparent_image(dc, dx, dy, w, h, image->bitmap, sx, sy, sw, sh, kKeyColour);
        return;
    }
    const gdi::Hdc mem = gdi::create_compatible_dc(dc);
    if (!mem)
        return;
    const gdi::Hgdiobj old = gdi::select_object(mem, image->bitmap);
    if (old) {
        if (w == sw && h == sh)
            gdi::bitblt(dc, dx, dy, w, h, mem, sx, sy, gdi::SRCCOPY);
        else
            gdi::stretch_blt(dc, dx, dy, w, h, mem, sx, sy, sw, sh, gdi::SRCCOPY);
        gdi::select_object(mem, old);
    }
    gdi::delete_dc(mem);
}

}  // namespace

int32_t image_draw(const CBitmapImage* image, gdi::Hdc dc, int32_t transparent)
{
    if (!image->bitmap)
        return 1;
    const int w = image->rect.get_width(), h = image->rect.get_height();
    blit(image, dc, image->rect.get_x(), image->rect.get_y(), w, h, 0, 0, w, h, transparent != 0);
    return 1;
}

int32_t image_draw_part(const CBitmapImage* image, gdi::Hdc dc, int32_t sx, int32_t sy, int32_t w, int32_t h,
                        int32_t transparent)
{
    if (!image->bitmap || w <= 0 || h <= 0)
        return 1;
    blit(image, dc, image->rect.get_x() + sx, image->rect.get_y() + sy, w, h, sx, sy, w, h, transparent != 0);
    return 1;
}

int32_t image_draw_stretched(const CBitmapImage* image, gdi::Hdc dc, int32_t w, int32_t h)
{
    if (!image->bitmap || w <= 0 || h <= 0)
        return 1;
    blit(image, dc, image->rect.get_x(), image->rect.get_y(), w, h, 0, 0, image->rect.get_width(),
         image->rect.get_height(), false);
    return 1;
}

// ---- image button ----

void button_init(CImageButton* b)
{
    b->rect.init();
    for (auto& image : b->images)
        image_init(&image);
    for (auto& label : b->labels)
        label.init();
    b->state = kButtonNormal;
    b->font_size = 0;
    for (int s = 0; s < 3; ++s) {
        std::fill(std::begin(b->line_starts[s]), std::end(b->line_starts[s]), 0);
        std::fill(std::begin(b->line_lengths[s]), std::end(b->line_lengths[s]), 0);
    }
    b->line_count = 0;
    b->spare = 0;
}

void button_free(CImageButton* b)
{
    for (auto& image : b->images)
        image_free(&image);
}

void button_set_pos(CImageButton* b, int32_t x, int32_t y)
{
    b->rect.set_pos(x, y);
    for (auto& image : b->images)
        image.rect.set_pos(x, y);
}

void button_load_images(CImageButton* b, plat::res::Module module, uint32_t normal, uint32_t pressed, uint32_t disabled)
{
    const uint32_t ids[3] = {normal, pressed, disabled};
    for (int i = 0; i < 3; ++i) {
        if (ids[i])
            image_load(&b->images[i], module, ids[i]);
        else {
            image_free(&b->images[i]);
            b->images[i].rect.set_extent(0, 0);
        }
    }
    for (const auto& image : b->images)
        if (image.rect.get_width() > 0 && image.rect.get_height() > 0)
            b->rect.set_size(image.rect.get_width(), image.rect.get_height());
}

void button_set_label(CImageButton* b, int32_t state, std::u16string_view text, int32_t x, int32_t y, int32_t font_size,
                      gdi::ColorRef colour, uint32_t style, const char16_t* face)
{
    if (state < 0 || state > 2)
        return;
    CTextLabel* l = &b->labels[state];
    l->set_text(text);
    l->set_style(colour, style, face, 0);
    l->set_size(b->rect.get_width(), b->rect.get_height(), font_size);
    std::fill(std::begin(b->line_starts[state]), std::end(b->line_starts[state]), 0);
    std::fill(std::begin(b->line_lengths[state]), std::end(b->line_lengths[state]), 0);
    b->line_count = l->wrap_lines(b->line_starts[state], b->line_lengths[state]);
    l->set_pos(x, y);
    b->font_size = font_size;
}

void button_set_label_text(CImageButton* b, std::u16string_view text)
{
    for (auto& label : b->labels)
        label.set_text(text);
}

void button_set_offset(CImageButton* b, int32_t dx, int32_t dy)
{
    for (auto& image : b->images)
        image.rect.set_offset(dx, dy);
    for (auto& label : b->labels)
        label.set_offset(dx, dy);
}

void button_set_pressed(CImageButton* b, int32_t on) { b->state = on ? kButtonPressed : kButtonNormal; }

void button_set_enabled(CImageButton* b, int32_t enabled) { b->state = enabled == 1 ? kButtonNormal : kButtonDisabled; }

bool button_hit_test(const CImageButton* b, int32_t x, int32_t y)
{
    bool hit = false;
    for (const auto& image : b->images)
        if (image.rect.get_width() > 0 && image.rect.get_height() > 0)
            hit = image.rect.hit_test(x, y);
    return hit;
}

int32_t button_pen_down(CImageButton* b, int32_t x, int32_t y)
{
    if (b->state == kButtonDisabled || !button_hit_test(b, x, y))
        return 0;
    b->state = kButtonPressed;
    return 1;
}

int32_t button_pen_up(CImageButton* b, int32_t x, int32_t y)
{
    if (b->state != kButtonPressed)
        return 0;
    b->state = kButtonNormal;
    return button_hit_test(b, x, y) ? 1 : 0;
}

void button_draw(CImageButton* b, gdi::Hdc dc, int32_t transparent)
{
    const int s = std::clamp<int32_t>(b->state, 0, 2);
    image_draw(&b->images[s], dc, transparent);

    // The label is drawn from a copy placed where this draw wants it, so the stored
    // label keeps its place and the offset counts once.
    const CTextLabel& stored = b->labels[s];
    const int32_t lx = stored.rect().get_x(), ly = stored.rect().get_y();
    const int32_t bw = b->rect.get_width(), bh = b->rect.get_height(), fs = b->font_size;
    CTextLabel l = stored;
    l.set_offset(0, 0);
    if (b->line_count <= 1) {
        l.set_pos(lx - (bw - fs) / 2, ly);
        l.draw(dc, 0, -1, 0, 0);
        return;
    }
    l.set_pos(lx - 5, ly);
    l.set_size(bw / 2, bh, fs);
    l.draw(dc, b->line_starts[s][0], b->line_lengths[s][0], 0, 0);
    l.set_pos(lx - bw / 2, ly);
    l.draw(dc, b->line_starts[s][1], b->line_lengths[s][1], 0, 0);
}

}  // namespace ui
