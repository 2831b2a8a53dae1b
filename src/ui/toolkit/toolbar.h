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
    // Puts a held button back and forgets the press (the pen left or input was cancelled).
    void cancel(plat::gdi::Hdc dc);
    int32_t get_pressed() const { return m_pressed; }
    // The button of the last pen-up that was released inside it (kTbNone when none).
    int32_t get_released() const { return m_released; }
    // 0 volume, 1 brightness.
    int32_t get_side_panel() const { return m_side; }
    void set_side_panel(int32_t side) { m_side = side == 1 ? 1 : 0; }
    // The button with that id (the side toggle shows the current side), null for none.
    const CImageButton* button(int32_t id) const;

private:
    CImageButton* find_button(int32_t id);
    void draw_column_button(plat::gdi::Hdc dc, CImageButton& b);

    CImageButton m_buttons[7];  // ids 2 - 8
    CImageButton m_toggle[2];   // volume, brightness
    CImageButton m_video[6];    // ids 9 - 14
    CImageButton m_audio[4];    // ids 15 - 18
    CBitmapImage m_column[2];   // video, audio background
    int32_t m_side = 0;         // 0 volume, 1 brightness
    int32_t m_pressed = kTbNone;
    int32_t m_released = kTbNone;
    plat::res::Module m_module = 0;
    plat::win::Hwnd m_owner = 0;
    plat::gdi::Hbrush m_key_brush = 0;
};

}  // namespace ui
