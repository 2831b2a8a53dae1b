/*
 * Turns landscape rectangles into portrait ones, places controls and panels, and hands window
 * messages to a panel's virtual operations. Stored position and scroll offset stay separate and
 * are summed only when a rectangle is asked for, so hit-testing follows a scrolled control without
 * its position being rewritten.
 */
#include "ui/toolkit/panel.h"

#include "platform/win/win.h"

namespace ui {

plat::gdi::Rect ui_rotated_rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // The picture's bottom edge becomes the smaller portrait x, so top and bottom swap roles:
    // landscape (100, 20, 300, 60) gives portrait (420, 100, 460, 300).
    return plat::gdi::Rect{kPanelWidth - bottom, left, kPanelWidth - top, right};
}

void CControlRect::set_pos(int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
}

void CControlRect::set_offset(int32_t offset_x, int32_t offset_y)
{
    m_offset_x = offset_x;
    m_offset_y = offset_y;
}

void CControlRect::set_size(int32_t width, int32_t height)
{
    if (width > 0)
        m_width = width;
    if (height > 0)
        m_height = height;
}

void CControlRect::set_extent(int32_t width, int32_t height)
{
    m_width = width;
    m_height = height;
}

plat::gdi::Rect CControlRect::get_rect() const
{
    const int32_t left = get_x(), top = get_y();
    return plat::gdi::Rect{left, top, left + m_width, top + m_height};
}

bool CControlRect::hit_test(int32_t x, int32_t y) const
{
    const plat::gdi::Rect box = get_rect();
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

void CPanel::set_pos(int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
}

void CPanel::set_size(int32_t width, int32_t height)
{
    if (width > 0)
        m_width = width;
    if (height > 0)
        m_height = height;
}

plat::gdi::Rect CPanel::get_rect() const
{
    const int32_t left = m_x + m_offset_x, top = m_y + m_offset_y;
    return plat::gdi::Rect{left, top, left + m_width, top + m_height};
}

int32_t CPanel::route_input(plat::gdi::Hdc dc, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    // Masking without sign extension keeps both coordinates within 0 to 65535; a packed 0xFFFF is
    // read as 65535, not -1.
    const auto pen_x = int32_t(uint32_t(lparam) & 0xFFFF);
    const auto pen_y = int32_t((uint32_t(lparam) >> 16) & 0xFFFF);
    switch (message) {
    case plat::win::WM_KEYDOWN: return key_down(dc, uint32_t(wparam));
    case plat::win::WM_KEYUP: return key_up(dc, uint32_t(wparam));
    case plat::win::WM_LBUTTONDOWN: return pen_down(dc, pen_x, pen_y);
    case plat::win::WM_LBUTTONUP: return pen_up(dc, pen_x, pen_y);
    default: return 0;
    }
}

}  // namespace ui
