#include "ui/toolkit/panel.h"

#include "platform/win/win.h"

namespace ui {

plat::gdi::Rect ui_rotated_rect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    return plat::gdi::Rect{kPanelWidth - bottom, left, kPanelWidth - top, right};
}

void ctrl_init(CControlRect* r) { *r = CControlRect{}; }

void ctrl_set_pos(CControlRect* r, int32_t x, int32_t y)
{
    r->x = x;
    r->y = y;
}

void ctrl_set_offset(CControlRect* r, int32_t offset_x, int32_t offset_y)
{
    r->offset_x = offset_x;
    r->offset_y = offset_y;
}

void ctrl_set_size(CControlRect* r, int32_t width, int32_t height)
{
    if (width > 0)
        r->width = width;
    if (height > 0)
        r->height = height;
}

plat::gdi::Rect ctrl_get_rect(const CControlRect* r)
{
    const int32_t left = r->x + r->offset_x, top = r->y + r->offset_y;
    return plat::gdi::Rect{left, top, left + r->width, top + r->height};
}

void panel_set_pos(CPanel* p, int32_t x, int32_t y)
{
    p->x = x;
    p->y = y;
}

void panel_set_size(CPanel* p, int32_t width, int32_t height)
{
    if (width > 0)
        p->width = width;
    if (height > 0)
        p->height = height;
}

plat::gdi::Rect panel_get_rect(const CPanel* p)
{
    const int32_t left = p->x + p->offset_x, top = p->y + p->offset_y;
    return plat::gdi::Rect{left, top, left + p->width, top + p->height};
}

int32_t panel_route_input(CPanel* p, plat::gdi::Hdc dc, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    const auto pen_x = int32_t(uint32_t(lparam) & 0xFFFF);
    const auto pen_y = int32_t((uint32_t(lparam) >> 16) & 0xFFFF);
    switch (message) {
    case plat::win::WM_KEYDOWN: return p->key_down(dc, uint32_t(wparam));
    case plat::win::WM_KEYUP: return p->key_up(dc, uint32_t(wparam));
    case plat::win::WM_LBUTTONDOWN: return p->pen_down(dc, pen_x, pen_y);
    case plat::win::WM_LBUTTONUP: return p->pen_up(dc, pen_x, pen_y);
    default: return 0;
    }
}

}  // namespace ui
