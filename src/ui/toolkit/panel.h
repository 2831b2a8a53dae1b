// The two records every drawn element stands on: the control rectangle that places a
// widget, and the panel base that places a whole panel, overlay or popup and gives it
// the five operations the window procedures call. CScreenBase is the plain header of
// the full-screen overlay screens.
//
// Coordinates are device pixels of the 480 x 800 portrait panel. The user sees an
// 800 x 480 landscape picture: landscape (X, Y) lies at portrait (480 - Y, X).
#pragma once

#include <array>
#include <cstdint>

#include "platform/gdi/gdi.h"

namespace ui {

constexpr int32_t kPanelWidth = 480;  // portrait
constexpr int32_t kPanelHeight = 800;

// Turns the landscape rectangle (left, top, right, bottom) into the portrait one.
plat::gdi::Rect ui_rotated_rect(int32_t left, int32_t top, int32_t right, int32_t bottom);
inline void ui_rotated_rect(plat::gdi::Rect* out, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    *out = ui_rotated_rect(left, top, right, bottom);
}

// A widget's place. The offsets are added wherever the control is drawn or hit-tested
// (the scrolling of list rows).
class CControlRect {
public:
    // Back to all zero.
    void init() { *this = CControlRect{}; }
    void set_pos(int32_t x, int32_t y);
    void set_offset(int32_t offset_x, int32_t offset_y);
    // Each value is stored only when it is greater than 0.
    void set_size(int32_t width, int32_t height);
    // Stores both as given, 0 and below included (a picture that failed to load has no
    // size; a label's room along its line may shrink to nothing).
    void set_extent(int32_t width, int32_t height);
    // The drawn position: the stored one plus the offset.
    int32_t get_x() const { return m_x + m_offset_x; }
    int32_t get_y() const { return m_y + m_offset_y; }
    int32_t get_width() const { return m_width; }
    int32_t get_height() const { return m_height; }
    int32_t get_offset_x() const { return m_offset_x; }
    int32_t get_offset_y() const { return m_offset_y; }
    // The drawn rectangle: position plus offsets, extended by the size.
    plat::gdi::Rect get_rect() const;
    // True when (x, y) lies inside get_rect: left and top inclusive, right and bottom
    // exclusive.
    bool hit_test(int32_t x, int32_t y) const;

private:
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0, m_offset_x = 0, m_offset_y = 0;
};

// The panel base. The five operations answer nonzero when they handled the input;
// the base handles nothing and paints nothing. The device context is the window's own,
// got for the message and released after it.
class CPanel {
public:
    CPanel() = default;
    virtual ~CPanel() = default;
    CPanel(const CPanel&) = delete;
    CPanel& operator=(const CPanel&) = delete;

    virtual int32_t key_down(plat::gdi::Hdc, uint32_t /*key*/) { return 0; }
    virtual int32_t key_up(plat::gdi::Hdc, uint32_t /*key*/) { return 0; }
    virtual int32_t pen_down(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual int32_t pen_up(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual void paint(plat::gdi::Hdc) {}

    // The window procedures' routing of one input message to the panel in front: key
    // down/up (wParam the key), pen down/up (lParam: x low 16 bits, y high 16 bits, both
    // unsigned). Answers the operation's result; other messages answer 0.
    int32_t route_input(plat::gdi::Hdc dc, uint32_t message, uintptr_t wparam, intptr_t lparam);

    void set_pos(int32_t x, int32_t y);
    // Each value is stored only when it is greater than 0.
    void set_size(int32_t width, int32_t height);
    // 0 hidden, nonzero shown: the owner routes input and paints here only when shown.
    void set_visible(int32_t visible) { m_visible = visible; }
    int32_t is_visible() const { return m_visible; }
    int32_t get_x() const { return m_x; }
    int32_t get_y() const { return m_y; }
    int32_t get_width() const { return m_width; }
    int32_t get_height() const { return m_height; }
    // Position plus offsets, extended by the size.
    plat::gdi::Rect get_rect() const;

private:
    int32_t m_visible = 0;
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    int32_t m_offset_x = 0, m_offset_y = 0;
};

// The header of the storage box, channel guide and settings screens: eleven words the
// screens give their meaning; zero at construction.
class CScreenBase {
public:
    void init() { m_words.fill(0); }

private:
    std::array<int32_t, 11> m_words{};
};

}  // namespace ui
