/*
 * Keeps a short run of decimal digits as text beside the number they spell, and draws them over
 * one of two pictures. Typing extends both together, while deleting a digit works the number out
 * again from the text left. Setting a whole number goes through the same entry step as typing, so
 * the same refusals apply. init comes first: load_images places its pictures by the position
 * stored there, and set_font hands the size known by then to the label.
 */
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

void CNumberField::init(plat::res::Module module, int32_t x, int32_t y, int32_t max_length, int32_t mode)
{
    m_rect.init();
    m_rect.set_pos(x, y);
    m_module = module;
    m_label.init();
    m_label.set_style(kNumberFieldColour, kLabelCentre, nullptr, 0);
    m_font_size = 0;
    m_focus = 0;
    m_mode = mode;
    m_max_length = max_length > 0 ? max_length : 1;
    m_digits.clear();
    m_digits.reserve(size_t(m_max_length));
    m_value = 0;
}

void CNumberField::free()
{
    m_digits.clear();
    m_digits.shrink_to_fit();
    m_value = 0;
}

void CNumberField::load_images(uint32_t normal_id, uint32_t focused_id)
{
    const int32_t x = m_rect.get_x(), y = m_rect.get_y();
    m_normal.load(m_module, normal_id);
    m_normal.set_pos(x - m_normal.rect().get_width(), y);
    m_focused.load(m_module, focused_id);
    m_focused.set_pos(x - m_focused.rect().get_width(), y);
    m_rect.set_size(m_normal.rect().get_width(), m_normal.rect().get_height());
}

void CNumberField::set_font(int32_t size)
{
    m_font_size = size;
    m_label.set_size(m_rect.get_width(), m_rect.get_height(), size);
}

bool CNumberField::hit_test(int32_t x, int32_t y) const
{
    if (m_normal.rect().get_width() <= 0 || m_normal.rect().get_height() <= 0)
        return false;
    return m_normal.hit_test(x, y);
}

void CNumberField::draw(plat::gdi::Hdc dc)
{
    (m_focus ? &m_focused : &m_normal)->draw(dc, 1);
    m_label.set_text_mb(m_digits.c_str());
    // The label sits left of the right edge by half the spare width, less 2: a field 74 wide with
    // font 50 gives 24 / 2 - 2 = 10.
    m_label.set_pos(m_rect.get_x() - (m_rect.get_width() - m_font_size) / 2 + 2,
                    m_rect.get_y() + (m_rect.get_height() - m_label.rect().get_height()) / 2);
    m_label.draw(dc, 0, -1, 0, 0);
}

int32_t CNumberField::add_digit(char digit)
{
    if (digit < '0' || digit > '9')
        return 0;
    const int32_t d = digit - '0';
    // A one-digit field takes each new digit in place of the old one, so being full does not stop
    // it.
    if (m_max_length == 1) {
        m_digits.assign(1, digit);
        m_value = d;
        return 1;
    }
    if (is_full())
        return 1;
    if (m_digits == "0") {
        if (digit == '0')
            return 0;
        m_digits.assign(1, digit);
        m_value = d;
        return 1;
    }
    m_digits.push_back(digit);
    m_value = m_value * 10 + d;
    return 1;
}

void CNumberField::backspace()
{
    if (!m_digits.empty())
        m_digits.pop_back();
    m_value = value_of(m_digits);
}

void CNumberField::set_number(int32_t n)
{
    // Widened before negating, because the lowest int32_t has no positive counterpart in 32 bits.
    const int64_t magnitude = n < 0 ? -int64_t(n) : int64_t(n);
    std::string text = std::to_string(magnitude);
    const size_t width = size_t(m_max_length);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    // In an empty field of two places, 7 becomes "07" and ends as "7", since the lone 0 is
    // replaced; 123 enters only "23".
    for (char c : text.substr(text.size() - width))
        add_digit(c);
}

size_t CNumberField::copy_text(char* buffer, size_t n) const
{
    if (!buffer || n == 0)
        return 0;
    const size_t len = std::min(m_digits.size(), n - 1);
    std::memcpy(buffer, m_digits.data(), len);
    buffer[len] = '\0';
    return len;
}

}  // namespace ui
