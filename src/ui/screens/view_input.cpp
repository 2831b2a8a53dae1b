// Keys, the pen, the remote-control keys and the main window's timers of the viewing
// screen. While another window of the program is in front (an overlay, a popup, the number
// pad), keys and remote keys go on to it.
#include <cstdio>

#include "ui/screens/view_screen.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store_query.h"

#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/toolkit/ui_state.h"

using namespace plat;
using namespace plat::win;

namespace {

// Puts every date on one scale of seconds, so callers can subtract two of them. They widen both to
// int64_t first: after the clock is set back the difference is then negative, not a huge unsigned
// number.
uint32_t seconds_1980(const LocalTime& t)
{
    return time_to_seconds_1980(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Left and top edges belong to the rectangle, right and bottom do not: with left 0 and right 10, x
// = 9 is inside and x = 10 is outside. Areas that share an edge therefore never both claim a
// point.
bool inside(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

// ---- keys ----

int32_t CViewScreen::view_key_down(gdi::Hdc dc, uint32_t vk)
{
    ViewState& vs = view_state();
    // A phone key that comes during a remote hold only ends the hold and is swallowed. The repeat
    // timer is not killed here; its next tick finds remote_held at 0 and stops itself.
    if (vs.remote_held) {
        vs.remote_held = 0;
        return 1;
    }
    const Hwnd front = key_window();
    if (front && front != m_main) {
        post_message(front, WM_KEYDOWN, vk, 0);
        return 1;
    }
    // These keys return before the panel is asked, so they work the same with the panel open or
    // closed.
    switch (vk) {
    case kVkTalk:
    case kVk133: sys_inject_key(uint8_t(vk)); return 1;
    case kVkEnd: post_message(m_main, WM_CLOSE, 0, 0); return 1;
    case kVkCamera: post_main(recorder_state() == 2 ? DMBEVT_RECORD_STOP : DMBEVT_CAPTURE_START, 0); return 1;
    // A new recording needs both no capture under way and an idle recorder. Otherwise the key is
    // still consumed, and it does not stop a running recording; the camera key does that.
    case kVkRecord:
        if (m_capture_stage == 0 && recorder_state() == 0)
            post_main(DMBEVT_RECORD_START, 0);
        return 1;
    case kVkVolumeUp:
    case kVkVolumeDown: sys_post_volume_key(int(vk)); return 1;
    default: break;
    }
    // An open panel takes all the remaining keys, whatever it answers, so the arrows change
    // channel or volume only while it is closed.
    if (panel_open()) {
        panel().key_down(dc, vk);
        return 1;
    }
    switch (vk) {
    case kVkLeft: channel_step(0); break;
    case kVkRight: channel_step(1); break;
    case kVkUp:
        if (overlay_exists())
            volume_step(0);
        break;
    case kVkDown:
        if (overlay_exists())
            volume_step(1);
        break;
    default: break;
    }
    return 1;
}

int32_t CViewScreen::view_key_up(gdi::Hdc, uint32_t vk)
{
    // The main window acts on key-down alone; the release is only passed on, so a window in front
    // gets both halves of a press.
    const Hwnd front = key_window();
    if (front && front != m_main)
        post_message(front, WM_KEYUP, vk, 0);
    return 1;
}

// ---- remote keys ----

int CViewScreen::view_remote_key(gdi::Hdc, uint32_t message, uint32_t kind)
{
    // Works in two passes. The first keeps the hold state and the repeat timer, whichever window
    // is on top; the second hands the message to another top window or acts on it here. The ids
    // are read at run time, so they are compared in turn rather than switched on.
    ViewState& vs = view_state();
    const bool background = app_state().background.load() != 0;
    if (message == app_state().rcKeyDown.load()) {
        vs.remote_held = 0;
        ui::ui_shared().long_press = false;
        if (background && kind == 7)
            return 0;
    } else if (message == app_state().rcKeyLong.load()) {
        // The repeat timer posts this same long-press message, so the branch runs again on each
        // repeat. The test lets the flag and the timer be set once per hold.
        if (!vs.remote_held) {
            vs.remote_held = 1;
            // The windows in front read the hold too: a long press they get goes on
            // from the press the main window took, and the release adds no step.
            ui::ui_shared().long_press = true;
            // Only keys 2 to 5 repeat. The timer carries no key number, so the key is kept in
            // remote_held_kind for its handler to post.
            if (kind >= 2 && kind <= 5) {
                vs.remote_held_kind = kind;
                set_timer(m_main, kTimerRemoteRepeat, 300);
            }
        }
        if (background && kind == 7)
            return 0;
    } else if (message == app_state().rcKeyUp.load()) {
        // Only the timer stops here. The hold flags stay set, since a window in front may read
        // long_press when the forwarded release reaches it; the next key-down clears them.
        if (vs.remote_held)
            kill_timer(m_main, kTimerRemoteRepeat);
        // In the background key 7 does nothing on press or hold; its release brings the program to
        // the front and changes no channel.
        if (background && kind == 7) {
            set_foreground_window(top_window());
            return 0;
        }
    } else {
        return 0;
    }

    const Hwnd top = app_state().topWindow.load();
    if (top && top != m_main) {
        // Forgets a press begun here, so that if the other window closes before the key is let go,
        // the release does not act on the main window.
        m_remote_pressed = false;
        const Hwnd overlay_window = overlay().window();
        // In overlay state 3 the key goes on only when the overlay itself is the top window; with
        // a different window on top it is dropped, though still answered as handled.
        if (overlay_shown() && overlay().state() == 3) {
            if (overlay_window == top)
                post_message(overlay_window, message, 0, LParam(kind));
        } else {
            post_message(top, message, 0, LParam(kind));
        }
        return 1;
    }

    if (message == app_state().rcKeyDown.load()) {
        m_remote_pressed = true;
        m_remote_long = false;
    } else if (message == app_state().rcKeyLong.load()) {
        // A long press counts only if its key-down was seen here with the main window on top.
        if (!m_remote_pressed || kind < 1 || kind > 6)
            return 1;
        // The list mode and the recording change once per hold, however many long
        // presses come while the key is held.
        const bool first = !m_remote_long;
        m_remote_long = true;
        switch (kind) {
        case 1: post_message(m_main, WM_CLOSE, 0, 0); break;
        case 2:
        case 3:
            // Killing the timer ends the repeats for this hold. Holding key 2 thus gives one mode
            // change, and its release, finding m_remote_long set, does not step the channel as
            // well.
            if (vs.remote_held && first) {
                lists().chlist_next_mode(kind == 2 ? 1 : 0);
                kill_timer(m_main, kTimerRemoteRepeat);
            }
            break;
        case 4:
        // Volume has no once-per-hold test, so it steps on each repeat, about every 300 ms while
        // the key is held.
        case 5: volume_step(kind == 4 ? 1 : 0); break;
        case 6:
            if (first && m_capture_stage == 0 && recorder_state() == 0)
                post_main(DMBEVT_RECORD_START, 0);
            kill_timer(m_main, kTimerRemoteRepeat);
            break;
        default: break;
        }
    } else {
        if (!m_remote_pressed || kind < 1 || kind > 7)
            return 1;
        // Channel, capture and record-stop wait for the release, because only then is it known
        // that the press was not a long one.
        switch (kind) {
        case 1: post_message(m_main, WM_CLOSE, 0, 0); break;
        case 2:
        case 3:
            if (!m_remote_long)
                channel_step(kind == 2 ? 1 : 0);
            break;
        case 4:
        case 5: volume_step(kind == 4 ? 1 : 0); break;
        case 6:
            if (!m_remote_long)
                post_main(recorder_state() == 2 ? DMBEVT_RECORD_STOP : DMBEVT_CAPTURE_START, 0);
            break;
        case 7:
            // The popup is raised only on the answer 4096, and only its answer 0 goes on to open
            // the overlay.
            if (lists().chlist_next_favourite() == 4096 && popup(kPopupNoFavourites) == 0) {
                overlay().show(4, 4);
                overlay().set_return_flag(1);
            }
            break;
        default: break;
        }
        // Cleared after the switch, since its cases still read m_remote_long.
        vs.remote_held = 0;
        ui::ui_shared().long_press = false;
        m_remote_pressed = false;
        m_remote_long = false;
    }
    return 1;
}

// ---- the pen ----

int32_t CViewScreen::view_pen_down(gdi::Hdc dc, int x, int y)
{
    // With the capture the release arrives even if the pen leaves the window; view_pen_up gives it
    // back.
    set_capture(m_main);
    view_state().pen_down = 1;
    // The panel has first refusal, even while closed. A press it takes starts no flick and leaves
    // m_pressed alone.
    if (panel().pen_down(dc, x, y))
        return 1;
    // m_pressed remembers what the pen went down on, for the release to act on: 1 the strip, 2 the
    // stop button, 3 the sleep area, 7 to 9 a thumbnail, 0 nothing. A flick starts only when none
    // of these is hit.
    if (m_capture_stage == 0) {
        if (recorder_state() == 2 && !panel_open() && inside(stop_button_rect(), x, y)) {
            m_pressed = 2;
            draw_stop_button(true);
            invalidate_rect(m_main, nullptr, false);
            return 1;
        }
        if (view_state().sleep_active && inside(kViewSleepArea, x, y)) {
            m_pressed = 3;
            return 1;
        }
        if (strip().visible() && strip().pen_down(dc, x, y)) {
            m_pressed = 1;
            return 1;
        }
        m_pressed = 0;
        m_flick = true;
        gestures().begin(x, y);
        return 0;
    }
    if (m_capture_stage == 2) {
        for (int slot = 0; slot < 3; ++slot) {
            if (inside(thumbnail_rect(slot), x, y)) {
                m_pressed = 7 + slot;
                draw_thumbnail_button(slot, true);
                invalidate_rect(m_main, nullptr, false);
                return 1;
            }
        }
    }
    return 0;
}

void CViewScreen::pen_move(gdi::Hdc, int x, int y)
{
    // m_flick stays set after a vertical drag has opened the overlay, so the rest of the same
    // stroke is relayed to the overlay's window.
    if (m_flick) {
        if (!overlay_shown()) {
            const int r = gestures().track(x, y, 1);
            if (gestures().is_drag() && (r == 1 || r == 2)) {
                overlay().release_pen();
                overlay().show(5, 0);
            }
        } else if (const Hwnd w = overlay().window()) {
            // Packed as a mouse message expects, x in the low 16 bits and y above. The mask keeps
            // a negative x from spilling into y: -1 becomes 0xFFFF.
            post_message(w, WM_MOUSEMOVE, 0, LParam((x & 0xFFFF) | (y << 16)));
        }
    }
    // Each move with the pen up starts the 5 s wait again, so the escape mode is left only after 5
    // s without one.
    if (!view_state().pen_down && reg_get_touch_method() == 3001) {
        sys_lcd_escape_enter(0);
        set_timer(m_main, kTimerTouchIdle, 5000);
    }
}

int32_t CViewScreen::view_pen_up(gdi::Hdc dc, int x, int y)
{
    release_capture();
    view_state().pen_down = 0;
    if (m_flick) {
        m_flick = false;
        const int gesture = gestures().take_result();
        // A sideways flick ends the release here; a vertical one opens the overlay and goes on
        // through the checks below.
        if (gesture == 3 || gesture == 4) {
            channel_step(gesture == 4 ? 1 : 0);
            return 0;
        }
        if ((gesture == 1 || gesture == 2))
            overlay().show(5, 0);
    }
    if (panel_open()) {
        if (panel().pen_up(dc, x, y)) {
            // Using the panel restarts its 3 s countdown to hiding.
            set_timer(m_main, kTimerPanelHide, 3000);
            return 1;
        }
    } else if (audio_service()) {
        if (panel().pen_up(dc, x, y))
            return 1;
    }
    if (m_capture_stage == 1)
        return 1;
    if (m_capture_stage == 2) {
        // Undoes the 7 + slot of the pen-down: 9 gives slot 2, while 0, no thumbnail pressed,
        // gives -7 and fails the range test.
        const int slot = m_pressed - 7;
        m_pressed = 0;
        if (slot < 0 || slot > 2 || !inside(thumbnail_rect(slot), x, y)) {
            // Released away from the thumbnail pressed: the pictures are discarded.
            m_capture_stage = 0;
            set_timer(m_main, kTimerCaptureSave, 100);
        } else {
            draw_thumbnail_button(slot, false);
            invalidate_rect(m_main, nullptr, false);
            post_main(DMBEVT_CAPTURE_SELECT, uint32_t(slot));
        }
        return 1;
    }
    // Taken and cleared first, so every return below leaves nothing pressed.
    const int pressed = m_pressed;
    m_pressed = 0;
    if (pressed == 3 && overlay_exists()) {
        overlay().show(4, 6);
        return 1;
    }
    // The button is drawn released wherever the pen lifts, but the recording stops only if it
    // lifts inside.
    if (pressed == 2) {
        draw_stop_button(false);
        invalidate_rect(m_main, nullptr, false);
        if (inside(stop_button_rect(), x, y)) {
            post_main(DMBEVT_RECORD_STOP, 0);
            return 1;
        }
    }
    // The strip sees the release only if it took the press, and last_hit is read after pen_up has
    // handled it.
    if (pressed == 1 && strip().pen_up(dc, x, y) && strip().last_hit() == 5) {
        post_message(m_main, WM_CLOSE, 0, 0);
        return 1;
    }
    // A release nothing else claimed is a plain tap and brings up the overlay.
    if (!overlay_shown())
        overlay().show(1, 1);
    return 0;
}

void CViewScreen::reset_pressed(gdi::Hdc dc)
{
    // Takes back the pressed look of whatever the pen is holding without running its action. With
    // m_pressed at 0 a later release triggers no button.
    if (!view_state().pen_down)
        return;
    if (overlay_shown()) {
        if (const Hwnd w = overlay().window())
            post_message(w, WM_CANCELMODE, 0, 0);
    } else {
        panel().release_pressed(dc);
    }
    if (m_capture_stage == 2)
        for (int slot = 0; slot < 3; ++slot)
            draw_thumbnail_button(slot, false);
    if (m_pressed == 2)
        draw_stop_button(false);
    if (m_capture_stage == 2 || m_pressed == 2)
        paint_osd(true);
    m_pressed = 0;
}

// ---- timers ----

void CViewScreen::on_clock_timer(gdi::Hdc dc, uintptr_t id)
{
    ViewState& vs = view_state();
    switch (id) {
    case kTimerClock: clock_tick(dc); break;
    case kTimerSlide: next_slide(); break;
    case kTimerPanelHide:
        // While tuning is pending the timer is left running, so hiding is tried again at its next
        // tick.
        if (!(panel().tuning_pending())) {
            app_state().screenStage = 2;
            panel().refresh(m_back_dc, 0);
            kill_timer(m_main, kTimerPanelHide);
            kill_timer(m_main, kTimerPanelScroll);
            if (video_service())
                draw_time_info(true);
        }
        break;
    case kTimerPanelScroll: panel().on_timer(m_back_dc); break;
    case kTimerCaptureGrab: grab_tick(); break;
    case kTimerCaptureSave: save_captures(); break;
    case kTimerRecordLine: draw_time_info(true); break;
    case kTimerIdleReset: sys_reset_idle_timer(); break;
    case kTimerProgramme: on_programme_boundary(); break;
    case kTimerTouchIdle:
        kill_timer(m_main, kTimerTouchIdle);
        if (!app_state().background.load())
            sys_lcd_escape_leave(0);
        break;
    case kTimerReminder:
        // Takes two ticks: the first vibrates and clears the alert, which also lets clock_tick
        // take the next reminder; the second removes the bubble and stops the timer.
        if (m_reminder_alert) {
            sys_vibrate();
            m_reminder_alert = false;
        } else {
            kill_timer(m_main, kTimerReminder);
            popups().bubble_remove();
        }
        break;
    case kTimerBluetoothAudio:
        kill_timer(m_main, kTimerBluetoothAudio);
        media().media_start_audio_only();
        // With etiquette on, sound stays on if earphone is 1 or bluetooth_off is 0, and is muted
        // otherwise.
        if (vs.etiquette)
            sys_set_mute(vs.earphone == 1 || vs.bluetooth_off == 0 ? 0 : 1);
        break;
    case kTimerRemoteRepeat:
        if (vs.remote_held)
            post_message(top_window(), app_state().rcKeyLong.load(), 0, LParam(vs.remote_held_kind));
        else
            kill_timer(m_main, kTimerRemoteRepeat);
        break;
    case kTimerNoSignalExit:
        // Stopped before the popup, so it cannot fire again while that is up.
        kill_timer(m_main, kTimerNoSignalExit);
        popup(kPopupWeakSignal);
        post_message(top_window(), WM_CLOSE, 0, 0);
        break;
    default: break;
    }
}

void CViewScreen::clock_tick(gdi::Hdc dc)
{
    ViewState& vs = view_state();
    const LocalTime now_fields = plat::local_time();
    const uint32_t now = seconds_1980(now_fields);
    // A call that has gone on for more than 175 s closes the program (incoming-call setting 2).
    if (vs.call_state == kCallActive && si::user_settings().word(si::kWordIncomingCall) == 2 &&
        int64_t(now) - int64_t(seconds_1980(vs.call_start)) > 175)
        post_message(top_window(), WM_CLOSE, 0, 0);

    // Watch reminders: one due reminder a tick; the others wait while its prompt is pending.
    if (si::store_clock_valid() && !m_reminder_alert) {
        si::ChannelList& lists = si::channel_list();
        // Done once for the screen, at the first tick with a valid broadcast clock and before any
        // slot is looked at.
        if (!m_reminders_expired) {
            m_reminders_expired = true;
            si::reminder_expire(lists);
        }
        for (const si::ReminderSlot& s : si::reminder_slots()) {
            if (s.start >= now)
                continue;
            m_reminder_service = s.service;
            si::reminder_remove(lists, s.slot);
            // The programme's name is the title, its service's name the text.
            std::string title, text;
            if (!si::epg_event_text(lists, s.service, s.event, &text, &title))
                continue;
            m_reminder_title = title.substr(0, 47);
            m_reminder_text = text.substr(0, 47);
            char date[32], time[32];
            std::snprintf(date, sizeof date, "%d/%d/%d", s.fields[0], s.fields[1], s.fields[2]);
            std::snprintf(time, sizeof time, "%d:%d:%d", s.fields[3], s.fields[4], s.fields[5]);
            m_reminder_date = date;
            m_reminder_time = time;
            m_reminder_alert = true;
            post_main(DMBEVT_PLAYER_COMMAND, kCmdWatchReminder);
            break;
        }
    }

    if (vs.sleep_active)
        sleep_tick(dc);

    // The strip does not tick under a shown overlay, and its area is repainted only when the tick
    // answers nonzero.
    if (strip().exists() && !overlay_shown() && strip().tick(m_back_dc)) {
        const Rect r = strip().rect();
        invalidate_rect(m_main, &r, false);
    }
    if (monitor().exists() && monitor().shown() && monitor().full_layout()) {
        monitor().draw_coverage(m_back_dc);
        const Rect r = monitor().rect();
        invalidate_rect(m_main, &r, false);
    }
}

void CViewScreen::sleep_tick(gdi::Hdc)
{
    ViewState& vs = view_state();
    const int64_t elapsed = int64_t(seconds_1980(plat::local_time())) - int64_t(seconds_1980(vs.sleep_start));
    const int64_t duration = int64_t(vs.sleep_duration_s);
    // The countdown ends 5 s early: for 3600 s, elapsed 3595 still counts down and 3596 closes the
    // program.
    if (elapsed <= duration - 5) {
        const int64_t r = duration - elapsed;
        int h = int(r / 3600);
        // Minutes are rounded up, so the display does not reach 00:00 while time is left: 61 s
        // shows 00:02. With 3599 s left this gives 60 minutes, which is carried to 01:00.
        int m = int((r - 3600 * int64_t(h) + 59) / 60);
        if (m == 60) {
            h += 1;
            m = 0;
        }
        // Redraws only when the shown hour or minute changes, not on every tick.
        if (h != m_sleep_h || m != m_sleep_m) {
            m_sleep_h = h;
            m_sleep_m = m;
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d", h, m);
            m_sleep_text = plat::utf8_to_u16(text);
            if (m_back_dc) {
                // The area is filled first, or the old digits would remain under the new ones.
                gdi::fill_rect(m_back_dc, kViewSleepArea, m_key_brush);
                draw_sleep_labels();
                invalidate_rect(m_main, &kViewSleepArea, false);
            }
        }
        return;
    }
    // Cleared before the popup, so a clock tick that comes while it is up does not run the ending
    // again.
    vs.sleep_active = 0;
    m_sleep_text = u"00:00";
    if (m_back_dc) {
        gdi::fill_rect(m_back_dc, kViewSleepArea, m_key_brush);
        draw_sleep_labels();
        invalidate_rect(m_main, &kViewSleepArea, false);
    }
    popup(kPopupSleepReached);
    post_message(top_window(), WM_CLOSE, 0, 0);
    vs.sleep_duration_s = 0;
}
