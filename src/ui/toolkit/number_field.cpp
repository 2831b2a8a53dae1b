#include "ui/toolkit/number_field.h"

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

int32_t value_of(const std::string& digits)
{
    int32_t v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

}  // namespace

void numfield_init(CNumberField* f, plat::res::Module module, int32_t x, int32_t y, int32_t max_length, int32_t mode)
{
    ctrl_init(&f->rect);
    ctrl_set_pos(&f->rect, x, y);
    f->module = module;
    f->label.init();
    f->label.set_style(kNumberFieldColour, kLabelCentre, nullptr, 0);
    f->font_size = 0;
    f->focus = 0;
    f->mode = mode;
    f->max_length = max_length > 0 ? max_length : 1;
    f->digits.clear();
    f->digits.reserve(size_t(f->max_length));
    f->value = 0;
}

void numfield_free(CNumberField* f)
{
    f->digits.clear();
    f->digits.shrink_to_fit();
    f->value = 0;
}

void numfield_load_images(CNumberField* f, uint32_t normal_id, uint32_t focused_id)
{
    const int32_t x = f->rect.x, y = f->rect.y;
    image_load(&f->normal, f->module, normal_id);
    image_set_pos(&f->normal, x - ctrl_get_width(&f->normal.rect), y);
    image_load(&f->focused, f->module, focused_id);
    image_set_pos(&f->focused, x - ctrl_get_width(&f->focused.rect), y);
    ctrl_set_size(&f->rect, ctrl_get_width(&f->normal.rect), ctrl_get_height(&f->normal.rect));
}

void numfield_set_font(CNumberField* f, int32_t size)
{
    f->font_size = size;
    f->label.set_size(f->rect.width, f->rect.height, size);
}

bool numfield_hit_test(const CNumberField* f, int32_t x, int32_t y)
{
    if (ctrl_get_width(&f->normal.rect) <= 0 || ctrl_get_height(&f->normal.rect) <= 0)
        return false;
    return image_hit_test(&f->normal, x, y);
}

void numfield_draw(CNumberField* f, plat::gdi::Hdc dc)
{
    image_draw(f->focus ? &f->focused : &f->normal, dc, 1);
    f->label.set_text_mb(f->digits.c_str());
    f->label.set_pos(f->rect.x - (f->rect.width - f->font_size) / 2 + 2,
                     f->rect.y + (f->rect.height - ctrl_get_height(&f->label.rect())) / 2);
    f->label.draw(dc, 0, -1, 0, 0);
}

int32_t numfield_add_digit(CNumberField* f, char digit)
{
    if (digit < '0' || digit > '9')
        return 0;
    const int32_t d = digit - '0';
    if (f->max_length == 1) {
        f->digits.assign(1, digit);
        f->value = d;
        return 1;
    }
    if (numfield_is_full(f))
        return 1;
    if (f->digits == "0") {
        if (digit == '0')
            return 0;
        f->digits.assign(1, digit);
        f->value = d;
        return 1;
    }
    f->digits.push_back(digit);
    f->value = f->value * 10 + d;
    return 1;
}

void numfield_backspace(CNumberField* f)
{
    if (!f->digits.empty())
        f->digits.pop_back();
    f->value = value_of(f->digits);
}

void numfield_set_number(CNumberField* f, int32_t n)
{
    const int64_t magnitude = n < 0 ? -int64_t(n) : int64_t(n);
    std::string text = std::to_string(magnitude);
    const size_t width = size_t(f->max_length);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    for (char c : text.substr(text.size() - width))
        numfield_add_digit(f, c);
}

size_t numfield_copy_text(const CNumberField* f, char* buffer, size_t n)
{
    if (!buffer || n == 0)
        return 0;
    const size_t len = std::min(f->digits.size(), n - 1);
    std::memcpy(buffer, f->digits.data(), len);
    buffer[len] = '\0';
    return len;
}

}  // namespace ui
