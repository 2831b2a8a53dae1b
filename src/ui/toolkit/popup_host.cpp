/*
 * Runs popups as modal dialogs, with one blocked popup_show call behind each. popup_show refuses
 * or replaces what is already up, puts the new CPopup on the shared live list and enters
 * run_modal. The dialog's first message makes the procedure bind its window to the newest live
 * popup, and later messages find the object through that table slot. WM_DESTROY frees the slot;
 * once the modal loop returns, popup_show takes the object off the list and hands back its answer.
 * List and table have no lock, so calls must stay on one thread.
 */
#include "ui/toolkit/popup_host.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "platform/phone/phone.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/toolkit/number_pad.h"
#include "ui/toolkit/popup_services.h"

namespace ui {

namespace gdi = plat::gdi;
namespace win = plat::win;

namespace {

// A window of 0 marks a free slot. A bound window carries a null popup if none was live at its
// first message, so the handlers test the pointer.
struct TableEntry {
    win::Hwnd window = 0;
    CPopup* popup = nullptr;
};

struct HostState {
    TableEntry table[kPopupTableSize];
    // Every popup constructed and not yet freed, the newest last. The current popup is the
    // newest one, so it never names a freed popup, even when a popup shown from inside
    // another's modal loop ends while the one it replaced is still closing.
    std::vector<CPopup*> live;
};

HostState& host()
{
    static HostState s;
    return s;
}

PopupShownListener& shown_listener()
{
    static PopupShownListener l;
    return l;
}

// A bound window keeps its own popup even after a newer one is shown. When all the slots belong to
// other windows the answer is null.
CPopup* lookup(win::Hwnd window)
{
    HostState& h = host();
    for (TableEntry& e : h.table)
        if (e.window == window)
            return e.popup;
    // The first message of a new dialog binds it to the popup being shown.
    CPopup* current = popup_current();
    for (TableEntry& e : h.table)
        if (e.window == 0) {
            e.window = window;
            e.popup = current;
            return current;
        }
    return nullptr;
}

void unbind(win::Hwnd window)
{
    for (TableEntry& e : host().table)
        if (e.window == window)
            e = TableEntry{};
}

// Another program's window in front of ours, taller than three quarters of the screen.
// The phone paints no window hidden behind another; this platform does, so an erase
// then is not taken as the program showing again.
bool covered_by_other(win::Hwnd window)
{
    const win::Hwnd fg = win::get_foreground_window();
    const win::Hwnd main = app_state().mainWindow.load();
    if (fg == 0 || fg == window || fg == main || win::get_window(fg, win::GW_OWNER) == main)
        return false;
    // Dialogs can be stacked, so the whole owner chain is walked: a window owned by a popup that
    // main owns still counts as ours.
    for (win::Hwnd o = win::get_window(fg, win::GW_OWNER); o; o = win::get_window(o, win::GW_OWNER))
        if (o == main || o == window)
            return false;
    win::Rect rc;
    if (!win::get_window_rect(fg, &rc))
        return false;
    // On a screen 320 high the limit is 3 * 320 / 4 = 240: a window 241 high covers, one of
    // exactly 240 does not.
    return rc.bottom - rc.top > 3 * win::get_system_metrics(win::SM_CYSCREEN) / 4;
}

// The activation rules shared with the number pad's procedure.
void on_deactivate(win::Hwnd window)
{
    const win::Hwnd fg = win::get_foreground_window();
    const win::Hwnd main = app_state().mainWindow.load();
    win::Rect rc;
    if (fg != 0 && fg != main && win::get_window(fg, win::GW_OWNER) != main && win::get_window_rect(fg, &rc) &&
        rc.bottom - rc.top > 0 && reg_is_volume_popup() == 0)
        plat::phone::shell_fullscreen(window, 1);
}

// The dc is only lent to f: it is released as soon as f returns, so a handler must not keep it.
template <class F>
void with_dc(win::Hwnd window, F f)
{
    const gdi::Hdc dc = win::get_dc(window);
    f(dc);
    win::release_dc(window, dc);
}

}  // namespace

plat::Seam<PopupServices>& popup_seam()
{
    // Built before the seam that is given it; statics are destroyed in reverse order, so it
    // outlives the seam at exit.
    static PopupNoServices none;
    static plat::Seam<PopupServices> seam("popups", none);
    return seam;
}

CPopup* popup_current()
{
    const auto& live = host().live;
    return live.empty() ? nullptr : live.back();
}

// A popup told to end stays on the live list until its modal loop returns, hence the ended() test.
// Only the newest is asked: if it has ended the result is 0, even with an older one still up.
win::Hwnd popup_current_window()
{
    CPopup* p = popup_current();
    return p && !p->ended() ? p->get_window() : 0;
}

uint32_t popup_current_type()
{
    CPopup* p = popup_current();
    return p && !p->ended() ? p->get_type() : 0;
}

void popup_close_current()
{
    CPopup* p = popup_current();
    if (p && !p->ended())
        p->close(kPopupEndClosed);
}

int32_t popup_bound_windows()
{
    int32_t n = 0;
    for (const TableEntry& e : host().table)
        n += e.window != 0;
    return n;
}

void set_popup_shown_listener(PopupShownListener listener) { shown_listener() = std::move(listener); }

void popup_host_reset()
{
    HostState& h = host();
    for (TableEntry& e : h.table)
        e = TableEntry{};
    h.live.clear();
    number_pad_reset();
}

int32_t popup_show(uint32_t type, intptr_t param)
{
    if (number_pad_is_open())
        return kPopupClosed;
    // The popup up now: the newest one that has not been told to end.
    CPopup* up = nullptr;
    // Ended popups are passed over: they stay listed until their own popup_show calls return.
    for (auto it = host().live.rbegin(); it != host().live.rend(); ++it)
        if (!(*it)->ended()) {
            up = *it;
            break;
        }
    if (up) {
        if (up->get_type() == type || up->get_type() == POPUP_MAIL)
            return kPopupClosed;
        // Hidden at once, because the old popup's loop lies further down the call stack and cannot
        // return before the new popup's run_modal does.
        if (up->get_window())
            win::show_window(up->get_window(), win::SW_HIDE);
        up->close(kPopupEndClosed);
    }
    // A popup the table does not know has no text, size or place: it is refused rather
    // than run as an invisible modal dialog.
    PopupInfo info;
    if (!popup_info(type, param, popup_services().tuning().tune_mode_flags(), &info))
        return kPopupClosed;
    auto popup = std::make_unique<CPopup>(win::Hwnd(app_state().topWindow.load()),
                                          plat::res::Module(app_state().resourceLibrary.load()), type);
    CPopup* p = popup.get();
    // Must come before run_modal, since the dialog's first message binds to the newest entry. The
    // list only borrows the pointer; the unique_ptr owns the popup.
    host().live.push_back(p);
    const int32_t answer = p->run_modal(param);
    auto& live = host().live;
    // Taken out before the unique_ptr frees the popup on return, so the list keeps no dangling
    // pointer. Removal by value also copes with a list that popup_host_reset has emptied.
    live.erase(std::remove(live.begin(), live.end(), p), live.end());
    return answer;
}

int32_t CPopup::run_modal(intptr_t param)
{
    m_param = param;
    // The dialog starts with an empty rectangle and gets its place in WM_ACTIVATE. Its result only
    // reveals a failed start; the answer itself is read from m_answer.
    const intptr_t r = win::dialog_box(m_owner, win::Rect{0, 0, 0, 0}, popup_dialog_proc, 0);
    if (r == win::kDialogFailed && !m_ended)
        m_answer = kPopupClosed;
    return m_answer;
}

void popup_paint_from_back_buffer(win::Hwnd window, gdi::Hdc back_dc)
{
    win::PaintStruct ps;
    // begin_paint and end_paint run even without a buffer, because they validate the window;
    // otherwise WM_PAINT would keep coming.
    const gdi::Hdc dc = win::begin_paint(window, &ps);
    if (back_dc)
        gdi::bitblt(dc, ps.paint.left, ps.paint.top, ps.paint.width(), ps.paint.height(), back_dc, ps.paint.left,
                    ps.paint.top, gdi::SRCCOPY);
    win::end_paint(window, &ps);
}

void popup_display_resume_step(win::Hwnd window)
{
    if (!app_state().covered.load() || app_state().powerState.load() != kAppPowerAwake || covered_by_other(window))
        return;
    PopupServices& s = popup_services();
    // Cleared first, so further erase messages do nothing until the flag is set again.
    app_state().covered = 0;
    reg_set_pause_video(0);
    sys_backlight_on(1);
    sys_lcd_mode(1);
    sys_set_backlight_state(s.backlight_setting());
    const uint32_t state = s.media().media_state();
    // With media state 2, mode flags 0x02 keep the backlight on; flags 0x01 do not, unless the
    // playback track flags have one of their two low bits set.
    const bool video_service = (state == 2 || state == 3) && (s.tuning().tune_mode_flags() & kTuneModeVideo);
    const bool file_with_tracks = (s.media().playback_track_flags() & 3) != 0;
    if (video_service || file_with_tracks)
        sys_keep_backlight_on(1);
    win::post_message(app_state().mainWindow.load(), WM_DMB_EVENT, DMBEVT_DISPLAY_RESUME, 0);
}

intptr_t popup_dialog_proc(win::Hwnd window, uint32_t message, win::WParam wp, win::LParam lp)
{
    CPopup* p = lookup(window);
    // The remote key ids are read at run time, so they cannot be switch cases. Testing for 0 keeps
    // message 0 from matching an id that is still 0.
    if (message != 0 && (message == app_state().rcKeyDown.load() || message == app_state().rcKeyLong.load() ||
                         message == app_state().rcKeyUp.load())) {
        if (p)
            with_dc(window, [&](gdi::Hdc dc) { p->remote_key(dc, message, lp); });
        return win::def_window_proc(window, message, wp, lp);
    }
    switch (message) {
    case win::WM_INITDIALOG:
        if (!p)
            return 1;
        // From here on a popup shown out of this one's loop takes this dialog as its owner.
        app_state().topWindow = window;
        p->layout(window);
        p->paint(0, 0);
        if (shown_listener())
            shown_listener()(p->get_type(), p->text());
        return 1;
    case win::WM_DESTROY:
        if (p)
            p->free_resources();
        // Done even without a popup, since lookup may have bound the window to null; the slot is
        // then free for another dialog.
        unbind(window);
        return 1;
    case win::WM_ACTIVATE:
        if (!p)
            return 1;
        if (wp == win::WA_ACTIVE) {
            if (!sys_is_own_app_active())
                return 1;
            // If the sound came back while the program was away, the notice has no more reason to
            // stay and ends as done instead of being placed again.
            if (p->get_type() == POPUP_SOUND_OFF && !sys_is_sound_off()) {
                p->close(kPopupEndDone);
                return 1;
            }
            win::move_window(window, p->get_x(), p->get_y(), p->get_width(), p->get_height(), false);
            plat::phone::shell_fullscreen(window, 0x2A);
        } else if (wp == win::WA_INACTIVE) {
            on_deactivate(window);
        }
        return 1;
    case win::WM_SETFOCUS: plat::phone::gx_resume(); return 1;
    case win::WM_KILLFOCUS: plat::phone::gx_suspend(); return 1;
    case win::WM_PAINT: popup_paint_from_back_buffer(window, p ? p->back_dc() : 0); return 1;
    case win::WM_CLOSE:
        if (!p)
            return 1;
        // Closing a popup closes the window behind it too.
        p->close(kPopupEndClosed);
        // Posted, not sent, so this handler returns before the owner handles its own close.
        win::post_message(p->owner(), win::WM_CLOSE, wp, lp);
        return 1;
    case win::WM_ERASEBKGND: popup_display_resume_step(window); return 1;
    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
        if (p)
            with_dc(window, [&](gdi::Hdc dc) { p->route_input(dc, message, wp, lp); });
        return 1;
    case win::WM_MOUSEMOVE:
        if (p)
            with_dc(window, [&](gdi::Hdc dc) { p->pen_move(dc, win::lparam_x(lp), win::lparam_y(lp)); });
        return 1;
    case win::WM_TIMER:
        if (p)
            with_dc(window, [&](gdi::Hdc dc) { p->on_timer(dc, wp); });
        return 1;
    case WM_DMB_EVENT:
        if (p)
            with_dc(window, [&](gdi::Hdc dc) { p->on_app_message(dc, uint32_t(wp), lp); });
        return 1;
    default: return win::def_window_proc(window, message, wp, lp);
    }
}

}  // namespace ui
