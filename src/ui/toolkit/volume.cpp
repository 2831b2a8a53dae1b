#include "ui/toolkit/volume.h"

#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/toolkit/ui_state.h"

namespace gdi = plat::gdi;

namespace ui {

namespace {

constexpr uint32_t kVkUp = 38, kVkDown = 40;
constexpr uint32_t kBmpBackground = 2103, kBmpFill = 2100, kBmpStart = 2102, kBmpEnd = 2101;
constexpr uint32_t kBmpDownPressed = 2104, kBmpUpPressed = 2000;
constexpr int32_t kRightEdge[2] = {161, 211};
constexpr int32_t kBarRightEdge[2] = {126, 176};

void place_right(CBitmapImage* image, int32_t right, int32_t top)
{
    image_set_pos(image, right - image->rect.width, top);
}

CImageButton& arrow(CVolumePanel* p, int32_t which)
{
    return p->arrows[p->layout * 2 + (which == CVolumePanel::kUp ? 1 : 0)];
}

void step(int32_t delta) { sys_set_volume(sys_get_volume() + delta); }

// Redraws an arrow over its piece of the bar background (an arrow has no normal image).
void redraw_arrow(CVolumePanel* p, gdi::Hdc dc, CImageButton& b)
{
    if (!dc)
        return;
    const CBitmapImage& bg = p->background[p->layout];
    image_draw_part(&bg, dc, b.rect.x - bg.rect.x, b.rect.y - bg.rect.y, b.rect.width, b.rect.height, 0);
    button_draw(&b, dc, 1);
}

}  // namespace

CVolumePanel::CVolumePanel(plat::res::Module m) : module(m)
{
    panel_set_size(this, kPanelWidth, kPanelHeight);
    for (int l = 0; l < 2; ++l) {
        image_load(&background[l], m, kBmpBackground);
        place_right(&background[l], kRightEdge[l], 98);
        image_load(&fill[l], m, kBmpFill);
        place_right(&fill[l], kBarRightEdge[l], 189);
        image_load(&start[l], m, kBmpStart);
        place_right(&start[l], kBarRightEdge[l], 187);
        image_load(&end[l], m, kBmpEnd);
        place_right(&end[l], kBarRightEdge[l], 187);
        for (int a = 0; a < 2; ++a) {
            CImageButton& b = arrows[l * 2 + a];
            button_load_images(&b, m, 0, a == 0 ? kBmpDownPressed : kBmpUpPressed, 0);
            button_set_pos(&b, kRightEdge[l] - b.rect.width, a == 0 ? 98 : 619);
        }
    }
    key_brush = gdi::create_solid_brush(kKeyColour);
}

CVolumePanel::~CVolumePanel()
{
    if (key_brush)
        gdi::delete_object(key_brush);
}

int32_t CVolumePanel::key_down(gdi::Hdc, uint32_t key)
{
    if (key == kVkUp)
        step(-1);
    else if (key == kVkDown)
        step(+1);
    else
        return 0;
    return 1;
}

int32_t CVolumePanel::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    stepped = 0;
    for (int32_t which : {kDown, kUp}) {
        CImageButton& b = arrow(this, which);
        if (button_pen_down(&b, x, y)) {
            if (dc)
                button_draw(&b, dc, 1);
            pressed = which;
            return 1;
        }
    }
    return 0;
}

int32_t CVolumePanel::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    int32_t result = 0;
    if (pressed != kNone) {
        CImageButton& b = arrow(this, pressed);
        if (button_pen_up(&b, x, y)) {
            if (!stepped)
                step(pressed == kDown ? -1 : +1);
            result = 1;
        }
        redraw_arrow(this, dc, b);
    }
    pressed = kNone;
    stepped = 0;
    return result;
}

void CVolumePanel::paint(gdi::Hdc dc)
{
    gdi::fill_rect(dc, volume_panel_get_rect(this), key_brush);
    const int32_t v = sys_get_volume();
    last_level = v;
    image_draw(&background[layout], dc, 0);
    button_draw(&arrows[layout * 2], dc, 1);
    button_draw(&arrows[layout * 2 + 1], dc, 1);
    if (v >= 1) {
        image_draw(&start[layout], dc, 1);
        image_draw_stretched(&fill[layout], dc, 12, kLevelPixels * v);
        image_set_offset(&end[layout], 0, kLevelPixels * v);
        image_draw(&end[layout], dc, 1);
    }
}

int32_t volume_panel_remote_key(CVolumePanel* p, gdi::Hdc dc, uint32_t message, uint32_t key)
{
    if (key != kRemoteVolumeUp && key != kRemoteVolumeDown)
        return 0;
    const int32_t which = key == kRemoteVolumeUp ? CVolumePanel::kUp : CVolumePanel::kDown;
    const int32_t delta = key == kRemoteVolumeUp ? +1 : -1;
    CImageButton& b = arrow(p, which);
    if (message == app_state().rcKeyDown.load()) {
        button_set_pressed(&b, 1);
    } else if (message == app_state().rcKeyLong.load()) {
        step(delta);
        button_set_pressed(&b, 1);
    } else if (message == app_state().rcKeyUp.load()) {
        if (!ui_shared().long_press)
            step(delta);
        button_set_pressed(&b, 0);
        redraw_arrow(p, dc, b);
    } else {
        return 0;
    }
    return 1;
}

void volume_panel_on_drag_end(CVolumePanel* p, gdi::Hdc dc)
{
    if (p->pressed != CVolumePanel::kNone) {
        CImageButton& b = arrow(p, p->pressed);
        button_set_pressed(&b, 0);
        redraw_arrow(p, dc, b);
    }
    p->pressed = CVolumePanel::kNone;
}

int32_t volume_panel_level_at(CVolumePanel* p, int32_t direction, int32_t, int32_t y)
{
    const int32_t c = sys_get_volume();
    const bool along = direction == 1 || direction == 2;
    if (y < CVolumePanel::kBarTop)
        return along ? c : 0;
    if (y > CVolumePanel::kBarBottom)
        return along ? c : 10;
    const int32_t marker = p->end[p->layout].rect.width;
    for (int32_t k = 0; k <= 10; ++k) {
        if (y < CVolumePanel::kBarTop + CVolumePanel::kLevelPixels * k + marker) {
            p->stepped = 1;
            if (direction == 1)
                return std::max(k, c);
            if (direction == 2)
                return std::min(k, c);
            return k;
        }
    }
    return 0;
}

void volume_panel_set_layout(CVolumePanel* p, int32_t layout) { p->layout = layout == 1 ? 1 : 0; }

gdi::Rect volume_panel_get_rect(const CVolumePanel* p)
{
    gdi::Rect r = ctrl_get_rect(&p->background[p->layout].rect);
    r.right += 10;
    return r;
}

}  // namespace ui
