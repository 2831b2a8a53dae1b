// The volume bar of the overlay window: eleven levels (0 - 10) between a "down" arrow at
// the top of the portrait bar and an "up" arrow at its bottom. It keeps no level of its
// own: every step goes straight to the system volume and every paint reads it back.
// Layout 0 is the bar of the toolbar and the volume overlay (right edge 161); layout 1
// the one over the storage box's playback (right edge 211).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/panel.h"

namespace ui {

class CVolumePanel : public CPanel {
public:
    // Arrow numbers (pressed arrow).
    static constexpr int32_t kNone = 0, kDown = 1, kUp = 2;
    // The bar's geometry: the first level's slot starts at y 193, each level is 42 px.
    static constexpr int32_t kBarTop = 193, kBarBottom = 613, kLevelPixels = 42;

    explicit CVolumePanel(plat::res::Module module);
    ~CVolumePanel() override;

    // VK_UP (38) lowers the volume, VK_DOWN (40) raises it (the picture is seen turned).
    int32_t key_down(plat::gdi::Hdc dc, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    void paint(plat::gdi::Hdc dc) override;

    // OEM_RC_KEYDOWN / KEYLONG / KEYUP with remote key 4 (up) or 5 (down); 1 when handled.
    int32_t remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key);
    // Puts a held arrow back (the pen left or input was cancelled).
    void on_drag_end(plat::gdi::Hdc dc);
    // The level under the pen at y: direction 1 only raises, 2 only lowers, else the place
    // as it is. Marks the level stepped when the pen is on the bar.
    int32_t level_at(int32_t direction, int32_t x, int32_t y);
    void set_layout(int32_t layout) { m_layout = layout == 1 ? 1 : 0; }
    // A repeat took over: the pen-up adds no step.
    void set_repeat() { m_stepped = 1; }
    int32_t get_pressed() const { return m_pressed; }
    // The area paint covers: the bar background with its right edge 10 px further out.
    plat::gdi::Rect get_rect() const;

    // The level read at the last paint.
    int32_t last_level() const { return m_last_level; }
    // A repeat or a drag moved the level since the pen went down.
    int32_t stepped() const { return m_stepped; }
    void clear_stepped() { m_stepped = 0; }

private:
    CImageButton& arrow(int32_t which);
    void redraw_arrow(plat::gdi::Hdc dc, CImageButton& b);

    plat::res::Module m_module = 0;
    CBitmapImage m_background[2], m_fill[2], m_start[2], m_end[2];
    CImageButton m_arrows[4];  // layout 0 down, up; layout 1 down, up
    plat::gdi::Hbrush m_key_brush = 0;
    int32_t m_pressed = kNone;
    int32_t m_last_level = 0;
    int32_t m_layout = 0;
    int32_t m_stepped = 0;  // a repeat or a drag moved the level: the pen-up adds no step
};

}  // namespace ui
