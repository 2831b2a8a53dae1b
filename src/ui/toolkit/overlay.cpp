/*
 * Runs a single window that shows one of several screens over the program (toolbar, guide,
 * storage, settings, volume, brightness) or is hidden. The window procedure turns messages into
 * calls on the CTBMenu object kept as window data; that object handles what is common to the
 * screens and passes the rest to the current state object. Changes of state go through set_state,
 * which also makes or frees the back buffer, shows or hides the window and moves topWindow between
 * overlay and owner. Painting goes into the back buffer in panel coordinates, and the copy to the
 * window subtracts the corner of m_rect.
 */
#include "ui/toolkit/overlay.h"

#include "platform/phone/phone.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/overlay_states.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/utils.h"

namespace gdi = plat::gdi;
namespace win = plat::win;
using gdi::Hdc;
using gdi::Rect;

namespace ui {

using namespace tbmenu;

namespace {

// The name also serves as the mark by which tbmenu_of recognises an overlay window before it casts
// the window data.
constexpr char16_t kClassName[] = u"TBMenu";
constexpr uint32_t kPopupNoFavourites = 0x1000;
constexpr int32_t kFavouritesPage = 4;
constexpr int32_t kNoFavourites = 4096;
constexpr Rect kVideoWindow{256, 16, 464, 288};
constexpr uint32_t kTouchEscapeMethod = 3001;

}  // namespace

// Both messages are posted, not sent, so they are handled after the current call has finished with
// the object's state.
void CTBMenu::post_owner(uint32_t code, intptr_t lparam) { win::post_message(m_owner, WM_DMB_EVENT, code, lparam); }
void CTBMenu::post_close() { win::post_message(m_hwnd, win::WM_CLOSE, 0, 0); }

// The hosted screens draw into the back buffer (0: it is gone).
void CTBMenu::lend_back_buffer(Hdc dc)
{
    // A screen is null when its factory was not supplied. The call has to come after a new back
    // buffer is ready and again, with 0, before it is deleted, or the screens would draw into a
    // dead context.
    const std::array<CHostedScreen*, 3> screens{m_guide.get(), m_storage.get(), m_settings.get()};
    for (CHostedScreen* h : screens)
        if (h)
            h->set_dc(dc);
}

Rect CTBMenu::panel_area(CPanel* p)
{
    if (p == m_volume.get())
        return m_volume->get_rect();
    if (p && p == m_brightness.get())
        return m_brightness->get_rect();
    // No panel gives an empty rectangle, which blit_rect skips.
    return p ? p->get_rect() : Rect{};
}

void CTBMenu::blit(Hdc dc, const Rect& r) { blit_rect(dc, r.left, r.top, r.right, r.bottom); }

// Paints one panel into the back buffer and copies its area to the window.
void CTBMenu::repaint_panel(Hdc dc, CPanel* p, int32_t volume_layout)
{
    if (!p || !m_back_dc)
        return;
    // Only the volume panel has layouts; the choice must be made before the paint below.
    if (p == m_volume.get())
        m_volume->set_layout(volume_layout);
    p->paint(m_back_dc);
    blit(dc, panel_area(p));
}

// The whole overlay again, and the toolbar's area to the window.
void CTBMenu::repaint_toolbar(Hdc dc)
{
    paint(m_back_dc, 0);
    if (m_toolbar)
        blit(dc, m_toolbar->get_rect());
}

// The favourite key or button: the next favourite channel or, with none set, the offer
// to set some; accepted, it opens the favourites page, and return_flag says where the
// page goes when it closes. Answers what the selection gave. The offer runs modally and
// the overlay may be gone when it ends: after 4096 the callers touch nothing of it.
int32_t CTBMenu::next_favourite(int32_t return_flag)
{
    const int32_t r = svc().chlist_select_by_number(0u);
    if (r == kNoFavourites) {
        // The handle is copied because m_hwnd may not be read once the object is gone. After the
        // popup, tbmenu_of(own) is compared with this without touching a member, and only a match
        // lets show run.
        const win::Hwnd own = m_hwnd;
        if (svc().popups().popup_show(kPopupNoFavourites, intptr_t(0)) == 0 && tbmenu_of(own) == this) {
            show(kOverlaySettings, kFavouritesPage);
            m_return_flag = return_flag;
        }
    }
    return r;
}

void CTBMenu::free_back_buffer()
{
    // The hosted screens give up the context first, while it is still valid. Then the old bitmap
    // is selected back, since a bitmap still selected into a context cannot be deleted.
    lend_back_buffer(0);
    if (m_back_dc) {
        gdi::select_object(m_back_dc, m_old_bitmap);
        gdi::delete_dc(m_back_dc);
    }
    if (m_back_bitmap)
        gdi::delete_object(m_back_bitmap);
    // The zeros make a second call harmless and tell set_state to build a new buffer at the next
    // show.
    m_back_dc = 0;
    m_back_bitmap = 0;
    m_old_bitmap = 0;
}

// ---- construction ----

CTBMenu::CTBMenu(win::Hwnd owner_window, plat::res::Module m, HostedScreenFactory screens, CStatusStrip* status_strip)
    : m_module(m), m_strip(status_strip), m_owner(owner_window), m_factory(std::move(screens))
{
    // Each state sits at its own number, which is how set_state and show find it. They are built,
    // and the hidden one made current, before the window is created, so messages that arrive
    // during creation already have a state to go to.
    m_states[kOverlayHidden] = std::make_unique<CHiddenState>(*this);
    m_states[kOverlayToolbar] = std::make_unique<CToolbarState>(*this);
    m_states[kOverlayGuide] = std::make_unique<CGuideState>(*this);
    m_states[kOverlayStorage] = std::make_unique<CStorageState>(*this);
    m_states[kOverlaySettings] = std::make_unique<CSettingsState>(*this);
    m_states[kOverlayVolume] = std::make_unique<CVolumeState>(*this);
    m_states[kOverlayBrightness] = std::make_unique<CBrightnessState>(*this);
    m_current = m_states[kOverlayHidden].get();

    m_key_brush = gdi::create_solid_brush(kKeyColour);
    win::WindowClass wc;
    wc.name = kClassName;
    wc.proc = window_proc;
    wc.background = gdi::get_stock_object(gdi::BLACK_BRUSH);
    // Without the class there is no window, so on_create does not run and the panels and hosted
    // screens stay unbuilt.
    if (!win::register_class(wc))
        return;
    // The object travels as the creation parameter. By the time this call returns, WM_CREATE has
    // been handled and on_create has built the panels; the window starts visible and is hidden at
    // once below.
    const win::Hwnd h = win::create_window(kClassName, u"QV", win::WS_VISIBLE, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                                           win::CW_USEDEFAULT, win::CW_USEDEFAULT, m_owner, this);
    if (h)
        win::show_window(h, win::SW_HIDE);
}

void CTBMenu::on_create(win::Hwnd own)
{
    // Until this is set, window_proc does not take the window as this object's and leaves its
    // messages to the default handling.
    m_hwnd = own;
    m_toolbar = std::make_unique<CToolbarPanel>(own, m_module);
    m_brightness = std::make_unique<CBrightnessPanel>(m_module);
    m_volume = std::make_unique<CVolumePanel>(m_module);
    OverlayServices& lent = svc();
    // The pieces are plain pointers that the screens borrow. The volume panel has to be built
    // before this line, or the screens would be handed null for it.
    const OverlayPieces pieces{.strip = m_strip,
                               .volume = m_volume.get(),
                               .lists = &lent.channel_lists(),
                               .tuning = &lent.tuning(),
                               .media = &lent.media(),
                               .popups = &lent.popups()};
    if (m_factory.guide)
        m_guide = m_factory.guide(m_module, own, pieces);
    if (m_factory.storage_box)
        m_storage = m_factory.storage_box(m_module, own, pieces);
    if (m_factory.settings)
        m_settings = m_factory.settings(m_module, own, pieces);
}

CTBMenu::~CTBMenu()
{
    if (m_hwnd) {
        for (uintptr_t id :
             {kTimerOverlayClock, kTimerOverlayTick, kTimerOverlayList, kTimerOverlayAutoHide, kTimerOverlayRepeat})
            win::kill_timer(m_hwnd, id);
        // topWindow goes back to the owner before the window is destroyed, so it does not keep the
        // handle of a dead window. If something else is on top, it is left alone.
        if (uint32_t(m_hwnd) == app_state().topWindow.load())
            app_state().topWindow = m_owner;
        // The window goes while the object is still whole, because destroying it sends further
        // messages through window_proc to the panels and the current state.
        win::destroy_window(m_hwnd);
    }
    win::unregister_class(kClassName);
    m_toolbar.reset();
    m_volume.reset();
    m_brightness.reset();
    // This has to precede the resets below: it calls set_dc(0) on the hosted screens.
    free_back_buffer();
    m_guide.reset();
    m_storage.reset();
    m_settings.reset();
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
}

// ---- states ----

void CTBMenu::set_state(int32_t s, int32_t u)
{
    // A number out of range changes nothing, so the index below stays within m_states.
    if (s < kOverlayHidden || s > kOverlayBrightness)
        return;
    m_state = s;
    m_sub_state = u;
    m_current = m_states[size_t(s)].get();
    // The state numbers are already the new ones when enter runs. Coming from hidden, the back
    // buffer does not exist yet at this point, so the first drawing is left to paint.
    app_state().overlayContext = m_current->enter(u);

    if (s > 0) {
        // The buffer is made when the overlay leaves hidden and is kept while one visible state
        // follows another; only hiding frees it.
        if (!m_back_dc) {
            const Hdc wdc = win::get_dc(m_hwnd);
            m_back_dc = gdi::create_compatible_dc(wdc);
            m_back_bitmap = gdi::create_compatible_bitmap(wdc, kPanelWidth, kPanelHeight);
            m_old_bitmap = gdi::select_object(m_back_dc, m_back_bitmap);
            win::release_dc(m_hwnd, wdc);
            lend_back_buffer(m_back_dc);
        }
        win::move_window(m_hwnd, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
                         false);
        win::show_window(m_hwnd, win::SW_SHOW);
        app_state().topWindow = m_hwnd;
        m_shown = 1;
        // One tick a second drives the strip's clock and the countdown in on_timer; setting the
        // timer again for another state just restarts it.
        win::set_timer(m_hwnd, kTimerOverlayClock, 1000);
    } else {
        free_back_buffer();
        win::kill_timer(m_hwnd, kTimerOverlayClock);
        win::kill_timer(m_hwnd, kTimerOverlayTick);
        // Handed back only if the overlay still holds it, since another window may have become the
        // top one meanwhile.
        if (app_state().topWindow.load() == uint32_t(m_hwnd))
            app_state().topWindow = m_owner;
        win::show_window(m_hwnd, win::SW_HIDE);
        m_shown = 0;
    }
}

void CTBMenu::show(int32_t s, int32_t u)
{
    // Hidden is refused here; hide is the way to it, as it also cancels a press under way.
    if (!m_hwnd || s < kOverlayToolbar || s > kOverlayBrightness)
        return;
    // A state whose screen could not be built, or the brightness bar missing, shows nothing.
    COverlayState& next = *m_states[size_t(s)];
    if (!next.available())
        return;
    // This has to come before the comparison, which reads m_sub_state to decide whether the screen
    // asked for is already showing.
    m_current->refresh_sub_state();
    if (s == m_state && u == m_sub_state)
        return;
    set_state(s, u);
    paint(m_back_dc, 0);
    if (next.picture_in_window())
        set_video_mode(kVideoWindowMode, &kVideoWindow);
    // The finished picture is copied straight away instead of waiting for WM_PAINT, and on_copied
    // follows the copy so that the state acts on a window already filled.
    WindowDc w(m_hwnd);
    // The window's own coordinates are the panel's: the rectangle's origin maps to (0, 0).
    gdi::bitblt(w.dc, 0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, m_back_dc, m_rect.left, m_rect.top,
                gdi::SRCCOPY);
    next.on_copied(w.dc);
}

void CTBMenu::hide()
{
    if (!m_shown)
        return;
    {
        WindowDc w(m_hwnd);
        // A press is cancelled while the state that took it is still current; after set_state the
        // call would reach the hidden state.
        cancel_mode(w.dc);
    }
    set_state(kOverlayHidden, 0);
}

void CTBMenu::paint(Hdc dc, int32_t invalidate)
{
    if (!dc)
        return;
    // The whole area is filled first, so the key colour remains wherever the state paints nothing.
    gdi::fill_rect(dc, m_rect, m_key_brush);
    m_current->paint(dc);
    if (invalidate)
        win::invalidate_rect(m_hwnd, nullptr, false);
}

void CTBMenu::blit_rect(Hdc dc, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_back_dc || !dc || right <= left || bottom <= top)
        return;
    // Panel coordinates become window ones by subtracting the corner: with m_rect.left at 100,
    // panel x 130 lands at window x 30. The source keeps panel coordinates, because the back
    // buffer is laid out in them.
    gdi::bitblt(dc, left - m_rect.left, top - m_rect.top, right - left, bottom - top, m_back_dc, left, top,
                gdi::SRCCOPY);
    m_current->on_copied(dc);
}

void CTBMenu::on_earjack() { m_current->on_earjack(); }

// ---- keys ----

int32_t CTBMenu::key_down(Hdc dc, uint32_t vk)
{
    // The first key after a long press is swallowed: it clears the flag and is reported as
    // handled.
    if (ui_shared().long_press) {
        ui_shared().long_press = false;
        return 1;
    }
    // The keys that act the same whatever is shown.
    switch (vk) {
    case kVkTalk:
    case 133: sys_inject_key(uint8_t(vk)); return 1;
    case kVkEnd: post_close(); return 1;
    case 117:
    case 118: sys_post_volume_key(int(vk)); return 1;
    default: return m_current->key_down(dc, vk);
    }
}

int32_t CTBMenu::remote_key(Hdc dc, uint32_t message, uint32_t key)
{
    UiShared& shared = ui_shared();
    const uint32_t down = app_state().rcKeyDown, up = app_state().rcKeyUp;
    // A close key during a long press closes at once, before the check below that may drop the
    // message.
    if (key == kRemoteClose && shared.long_press)
        post_close();
    if (message == down) {
        m_key_down_seen = 1;
    } else if (message == app_state().rcKeyLong || message == up) {
        // A key held since before the overlay came (the held volume key that opened it)
        // goes on here: the main window took its press.
        if (!m_key_down_seen && !shared.long_press)
            return 0;
        // Cleared at the release, so the next long press or release again needs its own press
        // first.
        if (message == up)
            m_key_down_seen = 0;
    } else {
        return 0;
    }
    // Other messages have already returned, so the last choice can only be the long press.
    const RemotePress press = message == down ? RemotePress::kDown
                              : message == up ? RemotePress::kUp
                                              : RemotePress::kLong;
    m_current->remote_key(dc, message, press, key);
    // The state may have closed the overlay for good (a modal offer): nothing of it below.
    if (message == up)
        shared.long_press = false;
    return 0;
}

// ---- pen ----

int32_t CTBMenu::pen_down(Hdc dc, int32_t x, int32_t y)
{
    win::set_capture(m_hwnd);
    ui_shared().pen_down = true;
    m_repeating = 0;
    const int32_t hit = m_current->pen_down(dc, x, y);
    // A press on something starts the repeat timer, with its first step after 300 ms; a press on
    // nothing may become a flick. flick_begin runs either way, but pen_up takes its result only
    // for a candidate.
    if (hit) {
        m_flick_candidate = 0;
        win::set_timer(m_hwnd, kTimerOverlayRepeat, 300);
    } else {
        m_flick_candidate = 1;
    }
    svc().flick_begin(x, y);
    return hit;
}

// A drag along the volume bar: the level under the pen, set and shown when it changed.
void CTBMenu::drag_volume(Hdc dc, int32_t d, int32_t x, int32_t y, int32_t layout)
{
    CVolumePanel* vol = m_volume.get();
    vol->set_layout(layout);
    const int32_t level = vol->level_at(d, x, y);
    // Comparing with the system's level keeps small movements within one level from setting and
    // redrawing it again and again.
    if (level != sys_get_volume()) {
        sys_set_volume(level);
        repaint_panel(dc, vol, layout);
    }
}

int32_t CTBMenu::pen_move(Hdc dc, int32_t x, int32_t y)
{
    // A move without a press is used up here only under the one touch method; with any other it
    // goes on to the state below.
    if (!ui_shared().pen_down) {
        if (sys_get_touch_method() == kTouchEscapeMethod) {
            sys_lcd_escape_enter(0);
            win::set_timer(m_owner, kTimerTouchIdle, 5000);
            return 1;
        }
    }
    if (m_flick_candidate)
        m_current->stroke(dc, x, y);
    else
        m_current->pen_move(dc, x, y);
    return 0;
}

int32_t CTBMenu::pen_up(Hdc dc, int32_t x, int32_t y)
{
    win::release_capture();
    ui_shared().pen_down = false;
    m_repeating = 0;
    // The timer stops before the state sees the release, so the action is not repeated afterwards.
    win::kill_timer(m_hwnd, kTimerOverlayRepeat);

    if (m_flick_candidate) {
        m_flick_candidate = 0;
        // A flick the state accepts replaces the release; one it declines is handled as an
        // ordinary pen_up.
        if (m_current->on_flick(dc, svc().flick_take_result()))
            return 0;
    }
    m_current->pen_up(dc, x, y);
    return 0;
}

void CTBMenu::cancel_mode(Hdc dc)
{
    if (ui_shared().pen_down)
        m_current->cancel_mode(dc);
}

// ---- timers ----

void CTBMenu::on_repeat_timer(Hdc dc)
{
    // Repeats go on every 300 ms for as long as the state answers true; its first refusal stops
    // the timer.
    if (m_current->repeat_step(dc)) {
        m_repeating = 1;
        win::set_timer(m_hwnd, kTimerOverlayRepeat, 300);
    } else {
        m_repeating = 0;
        win::kill_timer(m_hwnd, kTimerOverlayRepeat);
    }
}

void CTBMenu::on_timer(Hdc dc, uintptr_t id)
{
    switch (id) {
    case kTimerOverlayClock:
        if (m_strip && m_back_dc)
            m_current->on_clock(dc);
        // The countdown is in clock ticks: set to 3, it hides the overlay on the third, about
        // three seconds later. At 0 or below it is off and nothing is hidden.
        if (m_countdown > 0 && --m_countdown == 0 && m_shown) {
            cancel_mode(dc);
            set_state(kOverlayHidden, 0);
        }
        break;
    case kTimerOverlayList:
    case kTimerOverlayAutoHide:
    case kTimerOverlayTick: m_current->on_timer(dc, id); break;
    case kTimerOverlayRepeat: on_repeat_timer(dc); break;
    default: break;
    }
}

// ---- program events ----

void CTBMenu::on_app_message(uint32_t code, intptr_t lparam)
{
    switch (code) {
    case DMBEVT_PROGRAMME_UPDATE:
    case DMBEVT_SI_PROGRESS:
    // The state hears of these events first, and then they still go on to the owner through the
    // end of the function.
    case DMBEVT_SERVICE_CHECK: m_current->on_event(code, lparam); break;
    case DMBEVT_REMOTE_KEY_DOWN:
    case DMBEVT_REMOTE_KEY_LONG:
    case DMBEVT_REMOTE_KEY_UP: {
        // Keys of a Bluetooth remote, as the remote-control keys they stand for.
        uint32_t key = 0;
        switch (lparam) {
        case 104:
        case 112: key = kRemoteClose; break;
        case 117: key = kRemoteNext; break;
        case 118: key = kRemotePrevious; break;
        default: break;
        }
        // This key closes on the press itself, without waiting for its release. Keys outside the
        // table leave key at 0 and are dropped.
        if (code == DMBEVT_REMOTE_KEY_DOWN && lparam == 105) {
            post_close();
        } else if (key) {
            // The event is turned into the matching run-time message number, so remote_key treats
            // both kinds of remote alike.
            const uint32_t message = code == DMBEVT_REMOTE_KEY_DOWN   ? app_state().rcKeyDown.load()
                                     : code == DMBEVT_REMOTE_KEY_LONG ? app_state().rcKeyLong.load()
                                                                      : app_state().rcKeyUp.load();
            WindowDc w(m_hwnd);
            remote_key(w.dc, message, key);
        }
        return;  // consumed
    }
    case DMBEVT_GUIDE_REPAINT: m_current->on_event(code, lparam); return;  // consumed
    default: break;
    }
    post_owner(code, lparam);
}

// ---- the window procedure ----

namespace {

// Puts the display back after another program had it: backlight, LCD and the picture.
void deferred_resume()
{
    OverlayServices& s = svc();
    // Cleared first, so another WM_ERASEBKGND does not run the resume a second time.
    app_state().resumePending = 0;
    reg_set_pause_video(0);
    sys_backlight_on(1);
    sys_lcd_mode(1);
    sys_set_backlight_state(s.backlight_setting());
    const uint32_t media = s.media().media_state();
    // The backlight is held on only in these two media states, and then only if tuning flag 2 is
    // set or stored playback has at least one of its two lowest track flags.
    if (media == 2 || media == 3) {
        if (s.tuning().tune_mode_flags() & 2)
            sys_keep_backlight_on(1);
        else if (s.stored_playback() && (s.media().playback_track_flags() & 3))
            sys_keep_backlight_on(1);
    }
    // Posted last, so the main window acts on it after the backlight and LCD calls above.
    win::post_message(app_state().mainWindow.load(), WM_DMB_EVENT, DMBEVT_DISPLAY_RESUME, 0);
}

}  // namespace

CTBMenu* tbmenu_of(win::Hwnd h)
{
    // next_favourite relies on this lookup to learn whether the overlay outlived its popup.
    return win::window_class(h) == kClassName ? reinterpret_cast<CTBMenu*>(win::get_window_data(h)) : nullptr;
}

win::LResult CTBMenu::window_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg == win::WM_CREATE) {
        // The object comes with the creation; the window keeps it as its data.
        const auto* create = reinterpret_cast<void* const*>(lp);
        // The creation parameter is the first field of the structure lp points to, so reading one
        // pointer there gives the object.
        if (auto* created = static_cast<CTBMenu*>(create ? *create : nullptr)) {
            win::set_window_data(h, intptr_t(created));
            created->on_create(h);
        }
        return 0;
    }
    CTBMenu* t = tbmenu_of(h);
    if (!t || t->m_hwnd != h)
        return win::def_window_proc(h, msg, wp, lp);

    // These numbers are set at run time, so they are compared here and not in the switch; the test
    // against 0 keeps message 0 from matching an unset one.
    if (msg != 0 && (msg == app_state().rcKeyDown.load() || msg == app_state().rcKeyLong.load() ||
                     msg == app_state().rcKeyUp.load())) {
        WindowDc w(h);
        t->remote_key(w.dc, msg, uint32_t(lp));
        return win::def_window_proc(h, msg, wp, lp);
    }

    switch (msg) {
    case win::WM_ACTIVATE:
        if (wp == win::WA_ACTIVE) {
            svc().make_fullscreen(h);
        } else if (wp == win::WA_INACTIVE) {
            // Another program's window came to front: give the task bar back.
            const win::Hwnd front = win::get_foreground_window();
            Rect r;
            if (front && front != t->m_owner && win::get_window(front, win::GW_OWNER) != t->m_owner &&
                win::get_window_rect(front, &r) && r.bottom - r.top >= 1 && !reg_is_volume_popup())
                plat::phone::shell_fullscreen(h, 1);
        }
        return 0;
    case win::WM_PAINT: {
        win::PaintStruct ps;
        win::begin_paint(h, &ps);
        // The paint rectangle is in window coordinates; the back buffer in panel ones.
        const Rect& r = ps.paint;
        t->blit_rect(ps.hdc, r.left + t->m_rect.left, r.top + t->m_rect.top, r.right + t->m_rect.left,
                     r.bottom + t->m_rect.top);
        win::end_paint(h, &ps);
        return 0;
    }
    case win::WM_CLOSE:
        // The end key, remote key 1 or the strip's close: the program closes through the
        // owner. The window and the object stay usable, for the owner may refuse.
        t->hide();
        if (t->m_owner) {
            if (app_state().topWindow.load() == uint32_t(h))
                app_state().topWindow = t->m_owner;
            win::post_message(t->m_owner, win::WM_CLOSE, wp, lp);
        }
        // Full mode is restored only if the picture was in the small window, so another mode is
        // left as it is.
        if (svc().media().video_get_mode() == kVideoWindowMode)
            set_video_mode(kVideoFullMode);
        return 0;
    case win::WM_ERASEBKGND:
        // The resume waits until power is back to awake; until then the pending flag stays set and
        // a later erase message tries again.
        if (app_state().resumePending.load() && app_state().powerState.load() == kAppPowerAwake)
            deferred_resume();
        return 1;
    case win::WM_CANCELMODE: {
        WindowDc w(h);
        t->cancel_mode(w.dc);
        return 0;
    }
    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
        // Keys that reach the hidden window belong to the owner, so they are passed on and
        // topWindow is put right. While the overlay is shown, key releases are dropped.
        if (!t->m_shown) {
            app_state().topWindow = t->m_owner;
            win::post_message(t->m_owner, msg, wp, lp);
        } else if (msg == win::WM_KEYDOWN) {
            WindowDc w(h);
            t->key_down(w.dc, uint32_t(wp));
        }
        return 0;
    case win::WM_TIMER: {
        WindowDc w(h);
        t->on_timer(w.dc, wp);
        return 0;
    }
    case win::WM_MOUSEMOVE:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP: {
        // Pen points come in window coordinates; the panels use the panel's.
        const int32_t x = win::lparam_x(lp) + t->m_rect.left, y = win::lparam_y(lp) + t->m_rect.top;
        WindowDc w(h);
        if (msg == win::WM_MOUSEMOVE)
            t->pen_move(w.dc, x, y);
        else if (msg == win::WM_LBUTTONDOWN)
            t->pen_down(w.dc, x, y);
        else
            t->pen_up(w.dc, x, y);
        return 0;
    }
    case WM_DMB_EVENT: t->on_app_message(uint32_t(wp), lp); return 0;
    default: return win::def_window_proc(h, msg, wp, lp);
    }
}

}  // namespace ui
