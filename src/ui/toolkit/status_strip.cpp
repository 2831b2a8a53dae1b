/*
 * Draws the indicator strip and runs its per-second logic. The constructor loads three sets of
 * signal, battery and clock images that differ only in their right edge, and paint picks one by
 * paint state, also setting which button is enabled. Visibility has two inputs: a countdown that
 * hides the strip, and reason bits in the low byte that hold it up against that. tick updates the
 * countdown, battery latch and no-signal count first and paints last, so a change shows in the
 * same tick.
 */
#include "ui/toolkit/status_strip.h"

#include <cstdio>
#include <string>

#include "platform/kernel/clock.h"
#include "system/app_state.h"
#include "system/regstate.h"
#include "ui/toolkit/overlay_services.h"

namespace gdi = plat::gdi;

namespace ui {

namespace {

constexpr uint32_t kPopupBatteryExit = 0x20000;
constexpr int32_t kSetRight[3] = {475, 465, 465};

// Loading comes first because the left edge is worked out from the loaded image's width, which
// keeps images of different widths aligned on their right edge.
void place(CBitmapImage* image, plat::res::Module m, uint32_t id, int32_t right, int32_t top)
{
    image->load(m, id);
    image->set_pos(right - image->rect().get_width(), top);
}

int32_t clamp_set(int32_t set) { return set < 0 || set > 2 ? 0 : set; }

}  // namespace

CStatusStrip::CStatusStrip(plat::win::Hwnd owner, plat::res::Module m) : m_owner(owner), m_module(m)
{
    set_size(60, kPanelHeight);
    set_pos(kPanelWidth - 60, 0);
    // Each set gets its own copies of the same resources, so painting one paint state never has to
    // move images placed for another.
    for (int set = 0; set < 3; ++set) {
        for (int i = 0; i < 8; ++i)
            place(&m_signal[set][i], m, 2122 + i, kSetRight[set], 510);
        for (int i = 0; i < 7; ++i)
            place(&m_battery[set][i], m, 2088 + i, kSetRight[set], 574);
        for (int i = 0; i < 10; ++i)
            place(&m_digits[set][i], m, 2106 + i, kSetRight[set], 620);
        place(&m_colon[set], m, 2105, kSetRight[set], 660);
    }
    m_channel.set_style(0xFFFFFF, 0xA0000000u, nullptr, 0);
    m_channel.set_size(35, 500, 0);
    m_channel.set_pos(478, 5);
    place(&m_background, m, 2173, 480, 0);
    m_close.load_images(m, 2220, 2221, 0);
    m_close.set_pos(475 - m_close.rect().get_width(), 725);
    m_screen.load_images(m, 2180, 2181, 0);
    m_screen.set_pos(471 - m_screen.rect().get_width(), 725);
    m_title.set_style(0xFFD7A4, 0x80000000u, nullptr, 0);
    m_title.set_size(35, 500, 0);
    m_title.set_pos(465, 18);
    m_key_brush = gdi::create_solid_brush(kKeyColour);
}

CStatusStrip::~CStatusStrip()
{
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
}

void CStatusStrip::update_visible(int32_t show, uint32_t)
{
    // Reason bits above the low byte are stored but do not keep the strip up: with m_reasons 0x100
    // a hide succeeds, with 0x101 it does not.
    if (show)
        set_visible(1);
    else if ((m_reasons & 0xFF) == 0)
        set_visible(0);
}

int32_t CStatusStrip::show(int32_t on, uint32_t bits)
{
    if (on) {
        // With no bits the strip is only made visible; a running countdown goes on and will still
        // hide it.
        if (bits) {
            m_hold = 0;
            m_reasons |= bits;
        }
        set_visible(1);
        return 1;
    }
    m_reasons &= ~bits;
    if (bits & kStripReasonNoSignal)
        m_no_signal_ticks = 0;
    update_visible(0, 0);
    return is_visible() ? 0 : 1;
}

void CStatusStrip::draw_battery(gdi::Hdc dc, int32_t set)
{
    const int b = reg_get_battery_level();
    // Levels 0 to 6 index their own image; a level outside that range falls back to image 5, so
    // the index stays inside the seven loaded.
    m_battery[set][b >= 0 && b < 7 ? b : 5].draw(dc, 1);
}

void CStatusStrip::draw_signal(gdi::Hdc dc, int32_t set)
{
    set = clamp_set(set);
    const uint32_t w = overlay_services().signal_status();
    // Status 1 to 6 picks images 2 to 7. Status 0 picks image 1 while the count is below 3, then
    // image 0; tick counts before it paints, so the change comes on the third tick without signal.
    // Another status leaves -1 and nothing is drawn.
    int index = -1;
    if (w >= 1 && w <= 6)
        index = int(w) + 1;
    else if (w == 0)
        index = m_no_signal_ticks < 3 ? 1 : 0;
    if (index >= 0)
        m_signal[set][index].draw(dc, 1);
}

void CStatusStrip::draw_clock(gdi::Hdc dc, int32_t set)
{
    set = clamp_set(set);
    const plat::LocalTime t = plat::local_time();
    // One image per digit serves all four places: 09:41 gives 0, 9, 4, 1 at offsets 0, 20, 50 and
    // 70 from top 620. The wider step in the middle leaves room for the colon at 660.
    const int d[4] = {t.hour / 10 % 10, t.hour % 10, t.minute / 10 % 10, t.minute % 10};
    const int32_t dy[4] = {0, 20, 50, 70};
    for (int i = 0; i < 4; ++i) {
        CBitmapImage& img = m_digits[set][d[i]];
        img.set_offset(0, dy[i]);
        img.draw(dc, 1);
        // The offset is put back because the same image may be drawn again for a later place, as
        // in 11:11.
        img.set_offset(0, 0);
    }
    m_colon[set].draw(dc, 1);
}

void CStatusStrip::draw_channel(gdi::Hdc dc)
{
    OverlayServices& sv = overlay_services();
    const uint32_t flags = sv.tuning().tune_mode_flags();
    uint32_t number;
    // Either of the two low bits selects the tuned service, even when bit 2 is set as well; with
    // none of the three set, no channel line is drawn. Service 7 is written as "[07]" before its
    // name.
    if (flags & 3)
        number = sv.tuning().current_service();
    else if (flags & 4)
        number = sv.second_service();
    else
        return;
    const std::string name = sv.tuning().service_name(number);
    char text[160];
    std::snprintf(text, sizeof text, "[%02u] %s", unsigned(number), name.c_str());
    m_channel.set_text_fit(text, m_channel.rect().get_height());
    m_channel.draw(dc, 0, -1, 0, 0);
}

void CStatusStrip::paint(gdi::Hdc dc, int32_t state)
{
    // At most one of the two buttons is enabled in a state: close in 0, screen in 2, and in 1 the
    // screen button only when m_option is not 0.
    switch (state) {
    case 0:
        gdi::fill_rect(dc, get_rect(), m_key_brush);
        draw_signal(dc, 0);
        draw_battery(dc, 0);
        draw_clock(dc, 0);
        draw_channel(dc);
        m_close.set_enabled(1);
        m_close.draw(dc, 1);
        m_screen.set_enabled(0);
        break;
    case 1:
        m_background.draw(dc, 0);
        m_second.draw(dc, 1);
        m_title.draw(dc, 0, -1, 0, 0);
        draw_signal(dc, 1);
        draw_battery(dc, 1);
        draw_clock(dc, 1);
        m_close.set_enabled(0);
        if (m_option == 0) {
            m_screen.set_enabled(0);
        } else {
            m_screen.set_enabled(1);
            m_screen.draw(dc, 1);
        }
        break;
    case 2:
        gdi::fill_rect(dc, get_rect(), m_key_brush);
        m_second.draw(dc, 1);
        draw_signal(dc, 2);
        draw_battery(dc, 2);
        draw_clock(dc, 2);
        m_close.set_enabled(0);
        m_screen.set_enabled(1);
        m_screen.draw(dc, 1);
        break;
    default: break;
    }
}

int32_t CStatusStrip::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    m_last_down = kStripNone;
    if (m_signal[0][0].hit_test(x, y)) {
        m_last_down = kStripSignal;
    } else if (m_battery[0][0].hit_test(x, y)) {
        m_last_down = kStripBattery;
    } else if (m_screen.pen_down(x, y)) {
        m_last_down = kStripScreen;
        if (dc)
            m_screen.draw(dc, 1);
    } else if (m_close.pen_down(x, y)) {
        m_last_down = kStripClose;
        if (dc)
            m_close.draw(dc, 1);
    }
    return m_last_down != kStripNone ? 1 : 0;
}

int32_t CStatusStrip::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    // The pressed element is recorded even when the pen is lifted outside it, so last_hit() alone
    // does not mean a click; the return value tells whether a button was released inside.
    m_last_up = m_last_down;
    m_last_down = kStripNone;
    CImageButton* b = m_last_up == kStripScreen ? &m_screen : m_last_up == kStripClose ? &m_close : nullptr;
    if (!b)
        return 0;
    const int32_t inside = b->pen_up(x, y);
    if (dc)
        b->draw(dc, 1);
    return inside;
}

int32_t CStatusStrip::tick(gdi::Hdc dc, int32_t state)
{
    OverlayServices& sv = overlay_services();
    // Taken before the steps below, which may hide the strip, so that the end of the tick can tell
    // a fresh hide from a strip that was already hidden.
    const bool was_visible = is_visible() != 0;
    if (m_hold > 0) {
        if (--m_hold == 0)
            update_visible(0, 0);
    }

    if (!sv.battery_low()) {
        m_battery_low_latch = 0;
    } else if (!m_battery_low_latch) {
        // Latched before the modal popup, so a tick arriving while it is open does not start a
        // second one. The close message is posted after the popup returns, and the latch is
        // released once the battery is no longer low.
        m_battery_low_latch = 1;
        sv.popups().popup_show(kPopupBatteryExit, intptr_t(0));
        plat::win::post_message(app_state().topWindow.load(), plat::win::WM_CLOSE, 0, 0);
    }

    const uint32_t media = sv.media().media_state();
    // In other media states and during stored playback the count, the reason bit and the exit
    // timer are left as they are.
    if ((media == 1 || media == 2) && !sv.stored_playback()) {
        if (sv.signal_status() != 0) {
            if (m_reasons & kStripReasonNoSignal)
                show(0, kStripReasonNoSignal);
            m_no_signal_ticks = 0;
            plat::win::kill_timer(m_owner, kTimerNoSignalExit);
        } else {
            if (m_no_signal_ticks < 6)
                ++m_no_signal_ticks;
            // The reason bit doubles as the "already armed" mark: without that test each later
            // tick would set the timer again and the exit would keep moving away.
            if (m_no_signal_ticks == 6 && !(m_reasons & kStripReasonNoSignal)) {
                m_reasons |= kStripReasonNoSignal;
                m_hold = 0;
                set_visible(1);
                plat::win::set_timer(m_owner, kTimerNoSignalExit, kNoSignalExitMs);
            }
        }
    }

    if (is_visible()) {
        paint(dc, state);
        return 1;
    }
    // Hidden during this tick: the strip's area is filled once with the key colour to wipe the
    // last picture, 60 wide for state 0 and 70 for the others. The next tick finds it already
    // hidden and draws nothing.
    if (was_visible) {
        const int32_t w = state ? 70 : 60;
        set_size(w, kPanelHeight);
        set_pos(kPanelWidth - w, 0);
        gdi::fill_rect(dc, get_rect(), m_key_brush);
        return 1;
    }
    return 0;
}

}  // namespace ui
