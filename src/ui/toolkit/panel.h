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
struct CControlRect {
    int32_t x = 0, y = 0, width = 0, height = 0, offset_x = 0, offset_y = 0;
};

void ctrl_init(CControlRect* r);
void ctrl_set_pos(CControlRect* r, int32_t x, int32_t y);
void ctrl_set_offset(CControlRect* r, int32_t offset_x, int32_t offset_y);
// Each value is stored only when it is greater than 0.
void ctrl_set_size(CControlRect* r, int32_t width, int32_t height);
inline int32_t ctrl_get_x(const CControlRect* r) { return r->x + r->offset_x; }
inline int32_t ctrl_get_y(const CControlRect* r) { return r->y + r->offset_y; }
inline int32_t ctrl_get_width(const CControlRect* r) { return r->width; }
inline int32_t ctrl_get_height(const CControlRect* r) { return r->height; }
// The drawn rectangle: position plus offsets, extended by the size.
plat::gdi::Rect ctrl_get_rect(const CControlRect* r);

// The panel base. The five operations answer nonzero when they handled the input;
// the base handles nothing and paints nothing. The device context is the window's own,
// got for the message and released after it.
class CPanel {
public:
    CPanel() = default;
    virtual ~CPanel() = default;  // panel_free
    CPanel(const CPanel&) = delete;
    CPanel& operator=(const CPanel&) = delete;

    virtual int32_t key_down(plat::gdi::Hdc, uint32_t /*key*/) { return 0; }
    virtual int32_t key_up(plat::gdi::Hdc, uint32_t /*key*/) { return 0; }
    virtual int32_t pen_down(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual int32_t pen_up(plat::gdi::Hdc, int32_t /*x*/, int32_t /*y*/) { return 0; }
    virtual void paint(plat::gdi::Hdc) {}

    int32_t visible = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t offset_x = 0, offset_y = 0;
    std::array<int32_t, 4> spare{};  // zero at construction; the base never reads them
};

void panel_set_pos(CPanel* p, int32_t x, int32_t y);
// Each value is stored only when it is greater than 0.
void panel_set_size(CPanel* p, int32_t width, int32_t height);
inline int32_t panel_is_visible(const CPanel* p) { return p->visible; }
plat::gdi::Rect panel_get_rect(const CPanel* p);

// The window procedures' routing of one input message to the panel in front: key
// down/up (wParam the key), pen down/up (lParam: x low 16 bits, y high 16 bits, both
// unsigned). Answers the operation's result; other messages answer 0.
int32_t panel_route_input(CPanel* p, plat::gdi::Hdc dc, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The header of the storage box, channel guide and settings screens: eleven words the
// screens give their meaning; zero at construction.
struct CScreenBase {
    std::array<int32_t, 11> words{};
};
inline void screen_base_init(CScreenBase* s) { s->words.fill(0); }

}  // namespace ui
