// The indicator strip along the right edge of the portrait panel (the top of the
// picture as the user sees it): signal, battery, a 24-hour clock, the channel or a
// screen title, and the close and screen buttons. One instance, made by the viewing
// screen. Its once-a-second tick also watches the signal (six seconds without it keep
// the strip up and arm the three-minute no-signal exit) and the battery (the start of
// the low state closes the program).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/panel.h"

namespace ui {

// The main window's no-signal exit timer, armed by the strip.
constexpr uintptr_t kTimerNoSignalExit = 19;
constexpr uint32_t kNoSignalExitMs = 180000;

// Reason bits that keep the strip up (any bit of the low byte).
constexpr uint32_t kStripReasonNoSignal = 1;

// Elements a pen can touch.
enum StripElement : int32_t { kStripNone = 0, kStripSignal = 1, kStripBattery = 2, kStripScreen = 4, kStripClose = 5 };

class CStatusStrip : public CPanel {
public:
    CStatusStrip(plat::win::Hwnd owner, plat::res::Module module);
    ~CStatusStrip() override;

    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    // Painting goes through paint(dc, state).
    void paint(plat::gdi::Hdc) override {}
    // Show sets visible; hide clears it only when no reason of the low byte is left.
    virtual void update_visible(int32_t show, uint32_t bits);

    // Show (1) adds the bits (clearing the hold) and makes the strip visible: 1. Hide (0)
    // removes the bits (bit 0 also clears the no-signal count) and hides unless a reason
    // is left: 1 when hidden now, 0 when a reason keeps it.
    int32_t show(int32_t on, uint32_t bits);
    void set_channel_text(std::u16string_view text) { m_title.set_text(text); }
    void set_option(int32_t value) { m_option = value; }
    // The element of the last pen-up.
    int32_t last_hit() const { return m_last_up; }
    // Paint states: 0 over the live picture, 1 over the settings screen and the toolbar,
    // 2 over stored playback.
    void paint(plat::gdi::Hdc dc, int32_t state);
    // Once a second while no overlay is up; 1 when something was drawn.
    int32_t tick(plat::gdi::Hdc dc, int32_t state);
    void draw_channel(plat::gdi::Hdc dc);
    void draw_signal(plat::gdi::Hdc dc, int32_t set);
    void draw_clock(plat::gdi::Hdc dc, int32_t set);

    // Ticks left before the strip hides by itself (0: no countdown).
    void set_hold(int32_t ticks) { m_hold = ticks; }
    uint32_t reasons() const { return m_reasons; }
    int32_t no_signal_ticks() const { return m_no_signal_ticks; }
    int32_t option() const { return m_option; }
    // The channel line over the live picture and the title line over the screens.
    const CTextLabel& channel_label() const { return m_channel; }
    const CTextLabel& title_label() const { return m_title; }

private:
    void draw_battery(plat::gdi::Hdc dc, int32_t set);

    plat::win::Hwnd m_owner = 0;
    plat::res::Module m_module = 0;
    int32_t m_hold = 0;  // ticks left before the strip hides by itself
    uint32_t m_reasons = 0;
    int32_t m_last_down = kStripNone, m_last_up = kStripNone;
    int32_t m_no_signal_ticks = 0;    // 0 - 6
    int32_t m_battery_low_latch = 0;  // 1 once a low battery was answered
    CBitmapImage m_signal[3][8];
    CBitmapImage m_battery[3][7];
    CBitmapImage m_digits[3][10];
    CBitmapImage m_colon[3];
    CTextLabel m_channel;
    CBitmapImage m_background;
    CBitmapImage m_second;  // drawn in paint states 1 and 2; the strip loads nothing into it
    CImageButton m_close;
    CImageButton m_screen;
    CTextLabel m_title;
    int32_t m_option = 0;  // 1: the screen button shows in paint state 1
    plat::gdi::Hbrush m_key_brush = 0;
};

}  // namespace ui
