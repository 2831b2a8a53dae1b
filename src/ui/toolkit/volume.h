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

    plat::res::Module module = 0;
    CBitmapImage background[2], fill[2], start[2], end[2];
    CImageButton arrows[4];  // layout 0 down, up; layout 1 down, up
    plat::gdi::Hbrush key_brush = 0;
    int32_t pressed = kNone;
    int32_t last_level = 0;
    int32_t layout = 0;
    int32_t stepped = 0;  // a repeat or a drag moved the level: the pen-up adds no step
};

// OEM_RC_KEYDOWN / KEYLONG / KEYUP with remote key 4 (up) or 5 (down); 1 when handled.
int32_t volume_panel_remote_key(CVolumePanel* p, plat::gdi::Hdc dc, uint32_t message, uint32_t key);
// Puts a held arrow back (the pen left or input was cancelled).
void volume_panel_on_drag_end(CVolumePanel* p, plat::gdi::Hdc dc);
// The level under the pen at y: direction 1 only raises, 2 only lowers, else the place
// as it is.
int32_t volume_panel_level_at(CVolumePanel* p, int32_t direction, int32_t x, int32_t y);
void volume_panel_set_layout(CVolumePanel* p, int32_t layout);
inline void volume_panel_set_repeat(CVolumePanel* p) { p->stepped = 1; }
inline int32_t volume_panel_get_pressed(const CVolumePanel* p) { return p->pressed; }
// The area paint covers: the bar background with its right edge 10 px further out.
plat::gdi::Rect volume_panel_get_rect(const CVolumePanel* p);

}  // namespace ui
