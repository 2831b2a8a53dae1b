// The numeric entry field: a short row of typed digits (the channel number pad uses two)
// with its numeric value. A lone "0" is replaced by the next digit; a second "0" after it
// is refused, which the pad takes as the start of a hidden key sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/panel.h"

namespace ui {

constexpr plat::gdi::ColorRef kNumberFieldColour = 0x333333;

struct CNumberField {
    CControlRect rect;  // x is the entry's right edge
    plat::res::Module module = 0;
    CBitmapImage normal, focused;  // optional pictures behind the digits
    CTextLabel label;
    int32_t mode = 0;        // 0: digits
    int32_t max_length = 0;  // digits the field accepts
    std::string digits;      // the digits typed, as text
    int32_t value = 0;
    int32_t font_size = 0;
    int32_t focus = 0;
};

void numfield_init(CNumberField* f, plat::res::Module module, int32_t x, int32_t y, int32_t max_length, int32_t mode);
void numfield_free(CNumberField* f);
// Each picture at (x - its width, y); the field takes the normal picture's size.
void numfield_load_images(CNumberField* f, uint32_t normal_id, uint32_t focused_id);
void numfield_set_font(CNumberField* f, int32_t size);
inline void numfield_set_focus(CNumberField* f, int32_t on) { f->focus = on; }
// Inside the normal picture, when it has a size.
bool numfield_hit_test(const CNumberField* f, int32_t x, int32_t y);
// The picture (focused or normal), then the digits centred in the field.
void numfield_draw(CNumberField* f, plat::gdi::Hdc dc);
// 0 when the digit is refused (a second '0' after a lone '0', or not a digit), else 1 (a
// full field ignores the digit and still answers 1).
int32_t numfield_add_digit(CNumberField* f, char digit);
// Removes the last digit; the value becomes that of the digits left (0 when none).
void numfield_backspace(CNumberField* f);
// Enters the digits of n, the field's width of them from the most significant, through
// the rules of numfield_add_digit (the field is not cleared first).
void numfield_set_number(CNumberField* f, int32_t n);
inline int32_t numfield_get_value(const CNumberField* f) { return f->value; }
inline bool numfield_is_empty(const CNumberField* f) { return f->digits.empty(); }
inline bool numfield_is_full(const CNumberField* f) { return int32_t(f->digits.size()) >= f->max_length; }
// Copies the digits, NUL-terminated, into at most n bytes; answers the bytes copied.
size_t numfield_copy_text(const CNumberField* f, char* buffer, size_t n);

}  // namespace ui
