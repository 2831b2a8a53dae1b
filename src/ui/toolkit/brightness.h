// The screen-brightness overlay: a bar of ten steps with a minus button at its landscape
// left end and a plus button at its right end. Keys, taps on the buttons and drags along
// the bar change the system brightness level 1..10 (the system layer stores it).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/panel.h"

namespace ui {

// Bitmap numbers of the panel.
constexpr uint32_t kBmpBrightnessBackground = 2038;
constexpr uint32_t kBmpBrightnessBarFill = 2003;
constexpr uint32_t kBmpBrightnessBarStart = 2005;
constexpr uint32_t kBmpBrightnessBarEnd = 2004;
constexpr uint32_t kBmpBrightnessMinusPressed = 2041;
constexpr uint32_t kBmpBrightnessPlusPressed = 2042;

// Keys that step the level: up lowers it, down raises it.
constexpr uint32_t kKeyBrightnessDown = 38;
constexpr uint32_t kKeyBrightnessUp = 40;

// CBrightnessPanel::hit modes: the pen may only raise, or only lower, the level.
constexpr int32_t kBrightnessHitRaise = 1;
constexpr int32_t kBrightnessHitLower = 2;

enum BrightnessPressed : int32_t { kBrightnessNone = 0, kBrightnessMinus = 1, kBrightnessPlus = 2 };

class CBrightnessPanel : public CPanel {
public:
    CBrightnessPanel(plat::res::Module module);
    ~CBrightnessPanel() override;

    int32_t key_down(plat::gdi::Hdc dc, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    void paint(plat::gdi::Hdc dc) override;

    // Puts a pressed button back to normal and redraws it (the pen left the panel).
    void release(plat::gdi::Hdc dc);
    // The level for a pen at y along the bar; see the modes above (others take the
    // position as it is). Sets dragged when the pen is on the bar.
    int32_t hit(int32_t mode, int32_t x, int32_t y);
    int32_t get_pressed() const { return m_pressed; }
    // The level read at the last paint and at construction.
    int32_t level() const { return m_level; }
    void set_repeat() { m_dragged = 1; }
    // The pen moved on the bar, or the repeat took over.
    int32_t dragged() const { return m_dragged; }
    void clear_dragged() { m_dragged = 0; }
    const CImageButton& minus_button() const { return m_minus; }
    const CImageButton& plus_button() const { return m_plus; }
    // The background's rectangle, 10 pixels taller.
    plat::gdi::Rect get_rect() const;

private:
    void redraw_button(CImageButton* b, plat::gdi::Hdc dc);
    CImageButton* pressed_button();

    plat::res::Module m_module = 0;
    CBitmapImage m_background;
    CBitmapImage m_bar_fill;
    CBitmapImage m_bar_start;
    CBitmapImage m_bar_end;
    CImageButton m_minus;
    CImageButton m_plus;
    plat::gdi::Hbrush m_brush = 0;  // the overlay's transparent key, magenta
    int32_t m_level = 0;            // read at the last paint and at construction
    int32_t m_pressed = kBrightnessNone;
    int32_t m_dragged = 0;
};

// The bar's length for a level: 46 per step above 1, the whole 420 at level 10.
int32_t brightness_bar_length(int32_t level);

}  // namespace ui
