/*
 * Draws the volume bar and turns arrow, key and remote input into single steps of the system
 * volume. Input handlers repaint at most the arrow they touch, so the bar shows a new level only
 * at the next paint. A pen press runs from pen_down to pen_up or on_drag_end, which share the
 * pressed arrow. The stepped mark, set by level_at or set_repeat in between, keeps the release
 * from adding a step of its own.
 */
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
// Both tables are indexed by layout.
constexpr int32_t kRightEdge[2] = {161, 211};
constexpr int32_t kBarRightEdge[2] = {126, 176};

// The image must be loaded first, since its width decides the left edge.
void place_right(CBitmapImage* image, int32_t right, int32_t top)
{
    image->set_pos(right - image->rect().get_width(), top);
}

void step(int32_t delta) { sys_set_volume(sys_get_volume() + delta); }

}  // namespace

// Down sits at the even index and up at the odd one, so up in layout 1 is 1 * 2 + 1 = 3.
CImageButton& CVolumePanel::arrow(int32_t which) { return m_arrows[m_layout * 2 + (which == kUp ? 1 : 0)]; }

// Redraws an arrow over its piece of the bar background (an arrow has no normal image).
void CVolumePanel::redraw_arrow(gdi::Hdc dc, CImageButton& b)
{
    if (!dc)
        return;
    const CBitmapImage& bg = m_background[m_layout];
    // The source offset is the arrow's place relative to the background's corner, so exactly the
    // piece under the arrow is restored and a released arrow loses its pressed picture.
    bg.draw_part(dc, b.rect().get_x() - bg.rect().get_x(), b.rect().get_y() - bg.rect().get_y(), b.rect().get_width(),
                 b.rect().get_height(), 0);
    b.draw(dc, 1);
}

CVolumePanel::CVolumePanel(plat::res::Module m) : m_module(m)
{
    set_size(kPanelWidth, kPanelHeight);
    // Both layouts are loaded and placed here, so set_layout only has to switch the index.
    for (int l = 0; l < 2; ++l) {
        m_background[l].load(m, kBmpBackground);
        place_right(&m_background[l], kRightEdge[l], 98);
        m_fill[l].load(m, kBmpFill);
        place_right(&m_fill[l], kBarRightEdge[l], 189);
        m_start[l].load(m, kBmpStart);
        place_right(&m_start[l], kBarRightEdge[l], 187);
        m_end[l].load(m, kBmpEnd);
        place_right(&m_end[l], kBarRightEdge[l], 187);
        for (int a = 0; a < 2; ++a) {
            CImageButton& b = m_arrows[l * 2 + a];
            b.load_images(m, 0, a == 0 ? kBmpDownPressed : kBmpUpPressed, 0);
            b.set_pos(kRightEdge[l] - b.rect().get_width(), a == 0 ? 98 : 619);
        }
    }
    m_key_brush = gdi::create_solid_brush(kKeyColour);
}

CVolumePanel::~CVolumePanel()
{
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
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
    // A mark left by an earlier drag would swallow this press's step.
    m_stepped = 0;
    for (int32_t which : {kDown, kUp}) {
        CImageButton& b = arrow(which);
        if (b.pen_down(x, y)) {
            if (dc)
                b.draw(dc, 1);
            m_pressed = which;
            return 1;
        }
    }
    return 0;
}

int32_t CVolumePanel::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    int32_t result = 0;
    if (m_pressed != kNone) {
        CImageButton& b = arrow(m_pressed);
        if (b.pen_up(x, y)) {
            // After a repeat or drag the release still counts as handled, but the level stays.
            if (!m_stepped)
                step(m_pressed == kDown ? -1 : +1);
            result = 1;
        }
        redraw_arrow(dc, b);
    }
    m_pressed = kNone;
    m_stepped = 0;
    return result;
}

void CVolumePanel::paint(gdi::Hdc dc)
{
    gdi::fill_rect(dc, get_rect(), m_key_brush);
    const int32_t v = sys_get_volume();
    m_last_level = v;
    m_background[m_layout].draw(dc, 0);
    m_arrows[m_layout * 2].draw(dc, 1);
    m_arrows[m_layout * 2 + 1].draw(dc, 1);
    // At level 0 only the background and arrows show. At level 5 the fill is 42 * 5 = 210 px long
    // and the end piece is offset by the same 210.
    if (v >= 1) {
        m_start[m_layout].draw(dc, 1);
        m_fill[m_layout].draw_stretched(dc, 12, kLevelPixels * v);
        m_end[m_layout].set_offset(0, kLevelPixels * v);
        m_end[m_layout].draw(dc, 1);
    }
}

int32_t CVolumePanel::remote_key(gdi::Hdc dc, uint32_t message, uint32_t key)
{
    if (key != kRemoteVolumeUp && key != kRemoteVolumeDown)
        return 0;
    const int32_t which = key == kRemoteVolumeUp ? kUp : kDown;
    const int32_t delta = key == kRemoteVolumeUp ? +1 : -1;
    CImageButton& b = arrow(which);
    // The message numbers are values read at run time, so they cannot be switch cases.
    if (message == app_state().rcKeyDown.load()) {
        b.set_pressed(1);
    } else if (message == app_state().rcKeyLong.load()) {
        step(delta);
        b.set_pressed(1);
    } else if (message == app_state().rcKeyUp.load()) {
        // Each long-key message has already stepped, so the release steps only after a short
        // press.
        if (!ui_shared().long_press)
            step(delta);
        b.set_pressed(0);
        redraw_arrow(dc, b);
    } else {
        return 0;
    }
    return 1;
}

// Unlike pen_up, this never steps the volume.
void CVolumePanel::on_drag_end(gdi::Hdc dc)
{
    if (m_pressed != kNone) {
        CImageButton& b = arrow(m_pressed);
        b.set_pressed(0);
        redraw_arrow(dc, b);
    }
    m_pressed = kNone;
}

int32_t CVolumePanel::level_at(int32_t direction, int32_t, int32_t y)
{
    const int32_t c = sys_get_volume();
    // With a direction given, a pen beyond either end keeps the current level instead of jumping
    // to 0 or 10.
    const bool along = direction == 1 || direction == 2;
    if (y < kBarTop)
        return along ? c : 0;
    if (y > kBarBottom)
        return along ? c : 10;
    const int32_t marker = m_end[m_layout].rect().get_width();
    // Picks the lowest level whose end, plus the marker's width, lies past the pen. With a marker
    // 20 px wide, y 300 gives 3: level 2 ends at 193 + 84 + 20 = 297, level 3 at 339. The volume
    // itself is not set here; the caller gets the level.
    for (int32_t k = 0; k <= 10; ++k) {
        if (y < kBarTop + kLevelPixels * k + marker) {
            m_stepped = 1;
            if (direction == 1)
                return std::max(k, c);
            if (direction == 2)
                return std::min(k, c);
            return k;
        }
    }
    return 0;
}

gdi::Rect CVolumePanel::get_rect() const
{
    gdi::Rect r = m_background[m_layout].rect().get_rect();
    r.right += 10;
    return r;
}

}  // namespace ui
