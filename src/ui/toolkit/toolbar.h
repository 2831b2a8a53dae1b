// The toolbar of the overlay window's first state: the channel buttons along the top of
// the portrait panel, favourites / channel entry / call / messages along its bottom, the
// side-panel toggle (volume or brightness), and the column of main functions whose
// content follows the tuned service (video or audio). It draws, hit-tests and remembers
// the pressed and released button; the overlay window carries out the action.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/panel.h"

namespace ui {

// Button ids.
enum ToolbarId : int32_t {
    kTbNone = 0,
    kTbSideToggle = 1,
    kTbChannelPanel = 2,
    kTbNext = 3,
    kTbPrevious = 4,
    kTbFavourite = 5,
    kTbChannelEntry = 6,
    kTbCall = 7,
    kTbMessages = 8,
    kTbVideoGuide = 9,
    kTbCapture = 10,
    kTbRecord = 11,
    kTbVideoStorage = 12,
    kTbScreenSetting = 13,
    kTbVideoSettings = 14,
    kTbAudioGuide = 15,
    kTbAudioRecord = 16,
    kTbAudioStorage = 17,
    kTbAudioSettings = 18,
    kTbDisabled = 19,  // a disabled column button was touched
};

class CToolbarPanel : public CPanel {
public:
    CToolbarPanel(plat::win::Hwnd owner, plat::res::Module module);
    ~CToolbarPanel() override;

    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    void paint(plat::gdi::Hdc dc) override;

    // True for the video column, false for the audio one (from the tuning mode words).
    bool video_layout() const;
    // Sets each column button enabled or disabled from the media and recorder states.
    void apply_enables();

    CImageButton buttons[7];  // ids 2 - 8
    CImageButton toggle[2];   // volume, brightness
    CImageButton video[6];    // ids 9 - 14
    CImageButton audio[4];    // ids 15 - 18
    CBitmapImage column[2];   // video, audio background
    int32_t side = 0;         // 0 volume, 1 brightness
    int32_t pressed = kTbNone;
    int32_t released = kTbNone;
    plat::res::Module module = 0;
    plat::win::Hwnd owner = 0;
    plat::gdi::Hbrush key_brush = 0;
    int32_t spare = 1;
};

void toolbar_panel_cancel(CToolbarPanel* p, plat::gdi::Hdc dc);
inline int32_t toolbar_panel_get_pressed(const CToolbarPanel* p) { return p->pressed; }
inline int32_t toolbar_panel_get_released(const CToolbarPanel* p) { return p->released; }
inline int32_t toolbar_panel_get_side_panel(const CToolbarPanel* p) { return p->side; }
inline void toolbar_panel_set_side_panel(CToolbarPanel* p, int32_t side) { p->side = side == 1 ? 1 : 0; }

}  // namespace ui
