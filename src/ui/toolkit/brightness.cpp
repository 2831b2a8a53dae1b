/*
 * Draws the brightness bar and turns keys, button taps and pen positions into level changes. The
 * system layer owns the level: each step reads it, writes one more or less, then reads it back
 * into m_level. A tap takes effect in pen_up, not pen_down, and m_dragged links the two, since a
 * drag or repeat in between cancels the step. hit only computes a level and leaves setting it to
 * its caller.
 */
#include "ui/toolkit/brightness.h"

#include <algorithm>

#include "system/sysservices.h"

namespace ui {

namespace gdi = plat::gdi;

namespace {

// Places an image by its right edge (the landscape top), as the layout gives it.
void load_at(CBitmapImage* image, plat::res::Module module, uint32_t id, int32_t right, int32_t y)
{
    image->load(module, id);
    // The position needs the image's width, so the load has to come first.
    image->set_pos(right - image->rect().get_width(), y);
}

void load_button(CImageButton* b, plat::res::Module module, uint32_t pressed_id, int32_t right, int32_t y)
{
    // Only a pressed picture is given; the unpressed look is part of the panel background.
    b->load_images(module, 0, pressed_id, 0);
    b->set_pos(right - b->rect().get_width(), y);
}

}  // namespace

// Redraws a button over the piece of background it covers, so that releasing it takes
// the pressed picture away.
void CBrightnessPanel::redraw_button(CImageButton* b, gdi::Hdc dc)
{
    // Offsets inside the background picture, not the screen: the plus button at y 619 over a
    // background at y 98 gives sy = 521.
    const int32_t sx = b->rect().get_x() - m_background.rect().get_x(),
                  sy = b->rect().get_y() - m_background.rect().get_y();
    m_background.draw_part(dc, sx, sy, b->rect().get_width(), b->rect().get_height(), 0);
    b->draw(dc, 1);
}

CImageButton* CBrightnessPanel::pressed_button()
{
    return m_pressed == kBrightnessMinus ? &m_minus : m_pressed == kBrightnessPlus ? &m_plus : nullptr;
}

CBrightnessPanel::CBrightnessPanel(plat::res::Module m) : m_module(m)
{
    set_pos(0, 0);
    set_size(kPanelWidth, kPanelHeight);
    load_at(&m_background, m, kBmpBrightnessBackground, 161, 98);
    load_at(&m_bar_fill, m, kBmpBrightnessBarFill, 126, 189);
    load_at(&m_bar_start, m, kBmpBrightnessBarStart, 126, 187);
    load_at(&m_bar_end, m, kBmpBrightnessBarEnd, 126, 187);
    load_button(&m_minus, m, kBmpBrightnessMinusPressed, 161, 98);
    load_button(&m_plus, m, kBmpBrightnessPlusPressed, 161, 619);
    m_brush = gdi::create_solid_brush(0xFF00FF);
    m_level = sys_get_brightness();
}

CBrightnessPanel::~CBrightnessPanel()
{
    if (m_brush)
        gdi::delete_object(m_brush);
}

// Level 1 gives 0 and level 2 gives 46; level 10 would give 414 by the formula, so it is set to
// 420 apart. Below 1 the result is negative, and paint draws the bar only from level 2.
int32_t brightness_bar_length(int32_t level) { return level == 10 ? 420 : 46 * level - 46; }

int32_t CBrightnessPanel::key_down(gdi::Hdc, uint32_t key)
{
    if (key != kKeyBrightnessDown && key != kKeyBrightnessUp)
        return 0;
    // From the level in force now, so that keys between two paints all count.
    const int32_t now = sys_get_brightness();
    sys_set_brightness(key == kKeyBrightnessDown ? now - 1 : now + 1, 1);
    m_level = sys_get_brightness();
    return 1;
}

int32_t CBrightnessPanel::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    m_dragged = 0;
    CImageButton* buttons[2] = {&m_minus, &m_plus};
    for (int i = 0; i < 2; ++i)
        if (buttons[i]->pen_down(x, y)) {
            buttons[i]->draw(dc, 1);
            m_pressed = i == 0 ? kBrightnessMinus : kBrightnessPlus;
            return 1;
        }
    return 0;
}

int32_t CBrightnessPanel::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    CImageButton* b = pressed_button();
    if (!b)
        return 0;
    const int32_t inside = b->pen_up(x, y);
    // After a drag or a repeat, lifting the pen on the button must not add one more step.
    if (inside && !m_dragged) {
        const int32_t now = sys_get_brightness();
        sys_set_brightness(m_pressed == kBrightnessMinus ? now - 1 : now + 1, 1);
        m_level = sys_get_brightness();
    }
    redraw_button(b, dc);
    m_pressed = kBrightnessNone;
    m_dragged = 0;
    return inside;
}

void CBrightnessPanel::paint(gdi::Hdc dc)
{
    gdi::fill_rect(dc, get_rect(), m_brush);
    m_level = sys_get_brightness();
    m_background.draw(dc, 0);
    m_minus.draw(dc, 1);
    m_plus.draw(dc, 1);
    if (m_level >= 2) {
        const int32_t length = brightness_bar_length(m_level);
        m_bar_start.draw(dc, 1);
        m_bar_fill.draw_stretched(dc, 12, length);
        m_bar_end.set_offset(0, length);
        m_bar_end.draw(dc, 1);
    }
}

void CBrightnessPanel::release(gdi::Hdc dc)
{
    CImageButton* b = pressed_button();
    if (!b)
        return;
    // The state is cleared before the redraw, or the pressed picture would be drawn again. Unlike
    // pen_up, this leaves the level alone.
    b->set_pressed(0);
    redraw_button(b, dc);
    m_pressed = kBrightnessNone;
}

int32_t CBrightnessPanel::hit(int32_t mode, int32_t, int32_t y)
{
    const int32_t current = sys_get_brightness();
    const bool one_way = mode == kBrightnessHitRaise || mode == kBrightnessHitLower;
    if (y < 193)
        return one_way ? current : 0;
    if (y > 653)
        return one_way ? current : 10;
    // Takes the first step whose end piece reaches past y. With an end piece 10 high, y = 300
    // fails at i = 2 (295) and matches i = 3 (341); in raise mode with level 5 in force the answer
    // stays 5.
    for (int32_t i = 0; i <= 10; ++i)
        if (y < 193 + 46 * i + m_bar_end.rect().get_height()) {
            m_dragged = 1;
            if (mode == kBrightnessHitRaise)
                return std::max(i, current);
            if (mode == kBrightnessHitLower)
                return std::min(i, current);
            return i;
        }
    return current;
}

gdi::Rect CBrightnessPanel::get_rect() const
{
    gdi::Rect r = m_background.rect().get_rect();
    r.bottom += 10;
    return r;
}

}  // namespace ui
