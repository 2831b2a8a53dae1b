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

class CNumberField {
public:
    void init(plat::res::Module module, int32_t x, int32_t y, int32_t max_length, int32_t mode);
    void free();
    // Each picture at (x - its width, y); the field takes the normal picture's size.
    void load_images(uint32_t normal_id, uint32_t focused_id);
    void set_font(int32_t size);
    void set_focus(int32_t on) { m_focus = on; }
    // Inside the normal picture, when it has a size.
    bool hit_test(int32_t x, int32_t y) const;
    // The picture (focused or normal), then the digits centred in the field.
    void draw(plat::gdi::Hdc dc);
    // 0 when the digit is refused (a second '0' after a lone '0', or not a digit), else 1
    // (a full field ignores the digit and still answers 1).
    int32_t add_digit(char digit);
    // Removes the last digit; the value becomes that of the digits left (0 when none).
    void backspace();
    // Enters the digits of n, the field's width of them from the most significant, through
    // the rules of add_digit (the field is not cleared first).
    void set_number(int32_t n);
    int32_t get_value() const { return m_value; }
    bool is_empty() const { return m_digits.empty(); }
    bool is_full() const { return int32_t(m_digits.size()) >= m_max_length; }
    // Copies the digits, NUL-terminated, into at most n bytes; answers the bytes copied.
    size_t copy_text(char* buffer, size_t n) const;
    // The digits typed, as text.
    const std::string& digits() const { return m_digits; }
    // x is the entry's right edge.
    const CControlRect& rect() const { return m_rect; }
    // Each value is stored only when it is greater than 0.
    void set_size(int32_t width, int32_t height) { m_rect.set_size(width, height); }

private:
    CControlRect m_rect;
    plat::res::Module m_module = 0;
    CBitmapImage m_normal, m_focused;  // optional pictures behind the digits
    CTextLabel m_label;
    int32_t m_mode = 0;        // 0: digits
    int32_t m_max_length = 0;  // digits the field accepts
    std::string m_digits;      // the digits typed, as text
    int32_t m_value = 0;
    int32_t m_font_size = 0;
    int32_t m_focus = 0;
};

}  // namespace ui
