#include "ui/toolkit/overlay.h"

#include "platform/phone/phone.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/utils.h"

namespace gdi = plat::gdi;
namespace win = plat::win;
using gdi::Hdc;
using gdi::Rect;

namespace ui {

namespace {

constexpr char16_t kClassName[] = u"TBMenu";
constexpr uint32_t kVkLeft = 37, kVkRight = 39;
constexpr uint32_t kVkTalk = 114, kVkEnd = 115, kVkCamera = 195, kVkRecord = 196;
constexpr uint32_t kPopupNoFavourites = 0x1000;
constexpr int32_t kFavouritesPage = 4, kRatingPage = 3, kSleepPage = 6, kEqualiserPage = 9;
constexpr int32_t kNoFavourites = 4096;
constexpr uint32_t kVideoWindowMode = 3, kVideoFullMode = 4;
constexpr Rect kVideoWindow{256, 16, 464, 288};
constexpr uint32_t kTouchEscapeMethod = 3001;

OverlayServices& svc() { return overlay_services(); }

// The gesture tracker (the toolkit's own unless the provider has another).
void flick_start(int32_t x, int32_t y) { svc().flick_begin(x, y); }
int32_t flick_step(int32_t x, int32_t y, int32_t flag) { return svc().flick_track(x, y, flag); }
bool flick_dragging() { return svc().flick_is_drag(); }
int32_t flick_result() { return svc().flick_take_result(); }

uint32_t recorder_state() { return svc().recorder_state(); }

void set_video_mode(uint32_t mode, const Rect* r = nullptr) { svc().video_set_mode(mode, r); }

void step_volume(int32_t delta) { sys_set_volume(sys_get_volume() + delta); }

struct WindowDc {
    explicit WindowDc(win::Hwnd h) : hwnd(h), dc(win::get_dc(h)) {}
    ~WindowDc() { win::release_dc(hwnd, dc); }
    win::Hwnd hwnd;
    Hdc dc;
};

}  // namespace

void CTBMenu::post_owner(uint32_t code, intptr_t lparam) { win::post_message(m_owner, WM_DMB_EVENT, code, lparam); }
void CTBMenu::post_close() { win::post_message(m_hwnd, win::WM_CLOSE, 0, 0); }

CHostedScreen* CTBMenu::hosted(int32_t state)
{
    switch (state) {
    case kOverlayGuide: return m_guide.get();
    case kOverlayStorage: return m_storage.get();
    case kOverlaySettings: return m_settings.get();
    default: return nullptr;
    }
}

// The side panel of state 1: the brightness bar when the toolbar selects it (and there
// is one), else the volume bar.
bool CTBMenu::side_is_brightness()
{
    return m_toolbar && toolbar_panel_get_side_panel(m_toolbar.get()) == 1 && m_brightness;
}
CPanel* CTBMenu::side_panel()
{
    if (side_is_brightness())
        return m_brightness.get();
    return m_volume.get();
}

Rect CTBMenu::panel_area(CPanel* p)
{
    if (p == m_volume.get())
        return volume_panel_get_rect(m_volume.get());
    if (p && p == m_brightness.get())
        return m_brightness->get_rect();
    return p ? panel_get_rect(p) : Rect{};
}

void CTBMenu::blit(Hdc dc, const Rect& r) { blit_rect(dc, r.left, r.top, r.right, r.bottom); }

// Paints one panel into the back buffer and copies its area to the window.
void CTBMenu::repaint_panel(Hdc dc, CPanel* p)
{
    if (!p || !m_back_dc)
        return;
    if (p == m_volume.get())
        volume_panel_set_layout(m_volume.get(), m_state == kOverlayStorage ? 1 : 0);
    p->paint(m_back_dc);
    blit(dc, panel_area(p));
}

// The whole overlay again, and the toolbar's area to the window.
void CTBMenu::repaint_toolbar(Hdc dc)
{
    paint(m_back_dc, 0);
    if (m_toolbar)
        blit(dc, panel_get_rect(m_toolbar.get()));
}

// The favourite key or button: the next favourite channel, or the offer to set some.
void CTBMenu::next_favourite(Hdc dc, int32_t return_flag, bool repaint_on_8)
{
    const int r = svc().chlist_select_by_number(0u);
    if (r == 1 || (repaint_on_8 && r == 8)) {
        if (m_state == kOverlayToolbar)
            repaint_toolbar(dc);
    } else if (r == kNoFavourites) {
        // The popup runs modally: the overlay may be gone when it ends.
        const win::Hwnd own = m_hwnd;
        if (svc().popup_show(kPopupNoFavourites, intptr_t(0)) == 0 && tbmenu_of(own) == this) {
            show(kOverlaySettings, kFavouritesPage);
            m_return_flag = return_flag;
        }
    }
}

void CTBMenu::free_back_buffer()
{
    for (int s = kOverlayGuide; s <= kOverlaySettings; ++s)
        if (CHostedScreen* h = hosted(s))
            h->set_dc(0);
    if (m_back_dc) {
        gdi::select_object(m_back_dc, m_old_bitmap);
        gdi::delete_dc(m_back_dc);
    }
    if (m_back_bitmap)
        gdi::delete_object(m_back_bitmap);
    m_back_dc = 0;
    m_back_bitmap = 0;
    m_old_bitmap = 0;
}

// ---- construction ----

CTBMenu::CTBMenu(win::Hwnd owner_window, plat::res::Module m, HostedScreenFactory screens, CStatusStrip* status_strip)
    : m_module(m), m_strip(status_strip), m_owner(owner_window), m_factory(std::move(screens))
{
    m_key_brush = gdi::create_solid_brush(kKeyColour);
    win::WindowClass wc;
    wc.name = kClassName;
    wc.proc = window_proc;
    wc.background = gdi::get_stock_object(gdi::BLACK_BRUSH);
    if (!win::register_class(wc))
        return;
    const win::Hwnd h = win::create_window(kClassName, u"QV", win::WS_VISIBLE, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                                           win::CW_USEDEFAULT, win::CW_USEDEFAULT, m_owner, this);
    if (h)
        win::show_window(h, win::SW_HIDE);
}

void CTBMenu::on_create(win::Hwnd own)
{
    m_hwnd = own;
    m_toolbar = std::make_unique<CToolbarPanel>(own, m_module);
    m_brightness = std::make_unique<CBrightnessPanel>(m_module);
    m_volume = std::make_unique<CVolumePanel>(m_module);
    const OverlayPieces pieces{m_strip, m_volume.get()};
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
        if (uint32_t(m_hwnd) == app_state().topWindow.load())
            app_state().topWindow = m_owner;
        win::destroy_window(m_hwnd);
    }
    win::unregister_class(kClassName);
    m_toolbar.reset();
    m_volume.reset();
    m_brightness.reset();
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
    m_state = s;
    m_sub_state = u;
    uintptr_t context = kOverlayContextLive;
    switch (s) {
    case kOverlayHidden:
        if (m_strip)
            status_strip_show(m_strip, 0, 0);
        m_countdown = 0;
        break;
    case kOverlayToolbar:
        if (m_toolbar) {
            toolbar_panel_set_side_panel(m_toolbar.get(), 0);
            m_rect = panel_get_rect(m_toolbar.get());
        }
        if (m_strip)
            status_strip_show(m_strip, 1, 0);
        m_countdown = 5;
        break;
    case kOverlayGuide:
        m_rect = m_guide ? m_guide->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
        m_countdown = 0;
        break;
    case kOverlayStorage:
        // Live TV stops while the storage box is up.
        svc().view_kill_osd_timer();
        svc().media_stop_timer(1u);
        reg_set_channel_mode(0);
        post_owner(DMBEVT_LIVE_SUSPEND, 0);
        m_rect = m_storage ? m_storage->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
        m_countdown = 0;
        context = kOverlayContextScreen;
        break;
    case kOverlaySettings:
        if (m_strip)
            status_strip_show(m_strip, 1, 0);
        if (svc().video_get_mode() == kVideoWindowMode)
            set_video_mode(kVideoFullMode);
        if (u == kRatingPage)
            m_return_flag = 1;
        m_rect = m_settings ? m_settings->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
        m_countdown = 0;
        context = kOverlayContextScreen;
        break;
    case kOverlayVolume:
        m_rect = panel_get_rect(m_volume.get());
        m_countdown = 3;
        break;
    case kOverlayBrightness:
        m_rect = m_brightness ? panel_get_rect(m_brightness.get()) : Rect{0, 0, kPanelWidth, kPanelHeight};
        m_countdown = 3;
        break;
    default: break;
    }
    app_state().overlayContext = context;

    if (s > 0) {
        if (!m_back_dc) {
            const Hdc wdc = win::get_dc(m_hwnd);
            m_back_dc = gdi::create_compatible_dc(wdc);
            m_back_bitmap = gdi::create_compatible_bitmap(wdc, kPanelWidth, kPanelHeight);
            m_old_bitmap = gdi::select_object(m_back_dc, m_back_bitmap);
            win::release_dc(m_hwnd, wdc);
            for (int h = kOverlayGuide; h <= kOverlaySettings; ++h)
                if (CHostedScreen* screen = hosted(h))
                    screen->set_dc(m_back_dc);
        }
        win::move_window(m_hwnd, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top,
                         false);
        win::show_window(m_hwnd, win::SW_SHOW);
        app_state().topWindow = m_hwnd;
        m_shown = 1;
        win::set_timer(m_hwnd, kTimerOverlayClock, 1000);
    } else {
        free_back_buffer();
        win::kill_timer(m_hwnd, kTimerOverlayClock);
        win::kill_timer(m_hwnd, kTimerOverlayTick);
        if (app_state().topWindow.load() == uint32_t(m_hwnd))
            app_state().topWindow = m_owner;
        win::show_window(m_hwnd, win::SW_HIDE);
        m_shown = 0;
    }
}

void CTBMenu::show(int32_t s, int32_t u)
{
    if (!m_hwnd || s < kOverlayToolbar || s > kOverlayBrightness)
        return;
    // A state whose screen could not be built, or the brightness bar missing, shows nothing.
    if ((s >= kOverlayGuide && s <= kOverlaySettings && !hosted(s)) || (s == kOverlayBrightness && !m_brightness))
        return;
    if (m_state == kOverlaySettings)
        m_sub_state = ui_shared().current_view == kViewSettingsPage && m_settings ? m_settings->current_page() : 0;
    if (s == m_state && u == m_sub_state)
        return;
    set_state(s, u);
    paint(m_back_dc, 0);
    if (s == kOverlayGuide || s == kOverlayStorage)
        set_video_mode(kVideoWindowMode, &kVideoWindow);
    WindowDc w(m_hwnd);
    // The window's own coordinates are the panel's: the rectangle's origin maps to (0, 0).
    gdi::bitblt(w.dc, 0, 0, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, m_back_dc, m_rect.left, m_rect.top,
                gdi::SRCCOPY);
    if (s == kOverlayStorage && m_storage)
        m_storage->load_selected(w.dc);
}

void CTBMenu::hide()
{
    if (!m_shown)
        return;
    {
        WindowDc w(m_hwnd);
        cancel_mode(w.dc);
    }
    set_state(kOverlayHidden, 0);
}

void CTBMenu::paint(Hdc dc, int32_t invalidate)
{
    if (!dc)
        return;
    gdi::fill_rect(dc, m_rect, m_key_brush);
    switch (m_state) {
    case kOverlayToolbar:
        if (m_strip)
            status_strip_paint(m_strip, dc, 0);
        if (m_toolbar)
            m_toolbar->paint(dc);
        if (side_is_brightness()) {
            m_brightness->paint(dc);
        } else {
            volume_panel_set_layout(m_volume.get(), 0);
            m_volume->paint(dc);
        }
        break;
    case kOverlayGuide:
        if (m_guide) {
            ui_shared().current_view = kViewGuideChannels;
            OverlayServices& s = svc();
            int32_t mode = 0;
            if (s.current_premium()) {
                mode = 36;
            } else {
                for (uint32_t word : {s.tune_mode_flags(), s.pending_tune_mode()}) {
                    if ((word & 3) == 2)
                        mode = 34;
                    else if ((word & 3) == 1)
                        mode = 35;
                    if (mode)
                        break;
                }
            }
            if (mode)
                m_guide->set_list_mode(mode);
            m_guide->reload(1);
            m_guide->paint(dc, 0);
        }
        break;
    case kOverlayStorage:
        if (m_storage) {
            ui_shared().current_view = kViewStorageBox;
            m_storage->reload();
            m_storage->paint(dc, 0);
        }
        break;
    case kOverlaySettings:
        if (m_settings) {
            if (m_sub_state) {
                ui_shared().current_view = kViewSettingsPage;
                m_settings->set_page(m_sub_state);
            } else {
                ui_shared().current_view = kViewSettingsMenu;
            }
            m_settings->build_page();
            m_settings->paint(dc, 0);
        }
        break;
    case kOverlayVolume:
        volume_panel_set_layout(m_volume.get(), 0);
        m_volume->paint(dc);
        break;
    case kOverlayBrightness:
        if (m_brightness)
            m_brightness->paint(dc);
        break;
    default: break;
    }
    if (invalidate)
        win::invalidate_rect(m_hwnd, nullptr, false);
}

void CTBMenu::blit_rect(Hdc dc, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!m_back_dc || !dc || right <= left || bottom <= top)
        return;
    gdi::bitblt(dc, left - m_rect.left, top - m_rect.top, right - left, bottom - top, m_back_dc, left, top,
                gdi::SRCCOPY);
    if (m_state == kOverlayStorage && m_storage)
        m_storage->load_selected(dc);
}

void CTBMenu::on_earjack()
{
    if (m_state == kOverlaySettings && m_settings)
        m_settings->on_earjack_removed();
}

// ---- keys ----

int32_t CTBMenu::key_down(Hdc dc, uint32_t vk)
{
    if (ui_shared().long_press) {
        ui_shared().long_press = false;
        return 1;
    }
    const bool bar_state = m_state == kOverlayToolbar || m_state == kOverlayVolume || m_state == kOverlayBrightness;
    switch (vk) {
    case kVkTalk:
    case 133: sys_inject_key(uint8_t(vk)); return 1;
    case kVkEnd: post_close(); return 1;
    case 117:
    case 118: sys_post_volume_key(int(vk)); return 1;
    case kVkCamera:
        if (bar_state) {
            if (recorder_state() != 2) {
                hide();
                post_owner(DMBEVT_CAPTURE_START);
            } else {
                post_owner(DMBEVT_RECORD_STOP);
            }
            return 1;
        }
        break;
    case kVkRecord:
        if (bar_state) {
            if (recorder_state() == 0) {
                hide();
                post_owner(DMBEVT_RECORD_START);
            }
            return 1;
        }
        break;
    default: break;
    }

    switch (m_state) {
    case kOverlayToolbar:
    case kOverlayVolume: {
        if (vk == kVkRight || vk == kVkLeft) {
            svc().channel_lists().chlist_step(vk == kVkRight ? 1 : 0);
            return 1;
        }
        CPanel* p = m_state == kOverlayVolume ? m_volume.get() : side_panel();
        if (p->key_down(dc, vk)) {
            repaint_panel(dc, p);
            m_countdown = m_state == kOverlayVolume ? 3 : 5;
        }
        return 1;
    }
    case kOverlayGuide:
    case kOverlayStorage:
    case kOverlaySettings: {
        CHostedScreen* h = hosted(m_state);
        if (!h || !h->key_down(dc, vk))
            m_volume->key_down(dc, vk);
        return 1;
    }
    case kOverlayBrightness:
        if (m_brightness && m_brightness->key_down(dc, vk)) {
            repaint_panel(dc, m_brightness.get());
            m_countdown = 3;
        }
        return 1;
    default: return 0;
    }
}

int32_t CTBMenu::remote_key(Hdc dc, uint32_t message, uint32_t key)
{
    UiShared& shared = ui_shared();
    const uint32_t down = app_state().rcKeyDown, lng = app_state().rcKeyLong, up = app_state().rcKeyUp;
    if (key == kRemoteClose && shared.long_press)
        post_close();
    if (message == down) {
        m_key_down_seen = 1;
    } else if (message == lng || message == up) {
        if (!m_key_down_seen)
            return 0;
        if (message == up)
            m_key_down_seen = 0;
    } else {
        return 0;
    }

    CVolumePanel* vol = m_volume.get();
    auto volume_key = [&](int32_t countdown) {
        volume_panel_set_layout(vol, 0);
        if (volume_panel_remote_key(vol, dc, message, key)) {
            repaint_panel(dc, vol);
            m_countdown = countdown;
            return true;
        }
        return false;
    };
    auto back_to_volume = [&] {
        toolbar_panel_set_side_panel(m_toolbar.get(), 0);
        repaint_toolbar(dc);
    };

    switch (m_state) {
    case kOverlayToolbar:
        if (message == down) {
            if (!side_is_brightness())
                volume_key(5);
        } else if (message == up) {
            switch (key) {
            case kRemoteNext:
            case kRemotePrevious:
                if (!shared.long_press)
                    svc().channel_lists().chlist_step(key == kRemoteNext ? 1 : 0);
                break;
            case kRemoteFavourite: next_favourite(dc, 1, false); break;
            case kRemoteClose: post_close(); break;
            case kRemoteCamera:
                if (!shared.long_press) {
                    if (recorder_state() == 2) {
                        post_owner(DMBEVT_RECORD_STOP);
                    } else {
                        hide();
                        post_owner(DMBEVT_CAPTURE_START);
                    }
                }
                break;
            default:
                if (side_is_brightness())
                    back_to_volume();
                else
                    volume_key(5);
                break;
            }
        } else {  // long press
            switch (key) {
            case kRemoteNext:
            case kRemotePrevious: svc().channel_lists().chlist_next_mode(key == kRemoteNext ? 1 : 0); break;
            case kRemoteCamera:
                if (recorder_state() == 0) {
                    hide();
                    post_owner(DMBEVT_RECORD_START);
                }
                break;
            default:
                if (side_is_brightness())
                    back_to_volume();
                else
                    volume_key(5);
                break;
            }
        }
        break;
    case kOverlayGuide:
        if (!(m_guide && m_guide->remote_key(dc, message, key)) && message == up && key == kRemoteFavourite)
            next_favourite(dc, 0, false);
        break;
    case kOverlayStorage:
        if (m_storage)
            m_storage->remote_key(dc, message, key);
        break;
    case kOverlaySettings:
        if (m_settings)
            m_settings->remote_key(dc, message, key);
        break;
    case kOverlayVolume:
        if (!volume_key(3) && message == up && key == kRemoteFavourite)
            next_favourite(dc, 1, false);
        break;
    default: break;
    }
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
    int32_t hit = 0;
    switch (m_state) {
    case kOverlayToolbar:
        hit = m_toolbar->pen_down(dc, x, y);
        if (!hit && m_strip && panel_is_visible(m_strip))
            hit = m_strip->pen_down(dc, x, y);
        if (!hit)
            hit = side_panel()->pen_down(dc, x, y);
        break;
    case kOverlayGuide:
    case kOverlayStorage:
    case kOverlaySettings:
        if (CHostedScreen* h = hosted(m_state))
            hit = h->pen_down(dc, x, y);
        break;
    case kOverlayVolume: hit = m_volume->pen_down(dc, x, y); break;
    case kOverlayBrightness:
        if (m_brightness)
            hit = m_brightness->pen_down(dc, x, y);
        break;
    default: break;
    }
    if (hit) {
        m_flick_candidate = 0;
        win::set_timer(m_hwnd, kTimerOverlayRepeat, 300);
    } else {
        m_flick_candidate = 1;
    }
    flick_start(x, y);
    return hit;
}

// A drag along the volume bar: the level under the pen, set and shown when it changed.
void CTBMenu::drag_volume(Hdc dc, int32_t d, int32_t x, int32_t y, int32_t layout)
{
    CVolumePanel* vol = m_volume.get();
    volume_panel_set_layout(vol, layout);
    const int32_t level = volume_panel_level_at(vol, d, x, y);
    if (level != sys_get_volume()) {
        sys_set_volume(level);
        repaint_panel(dc, vol);
    }
}

int32_t CTBMenu::pen_move(Hdc dc, int32_t x, int32_t y)
{
    if (!ui_shared().pen_down) {
        if (sys_get_touch_method() == kTouchEscapeMethod) {
            sys_lcd_escape_enter(0);
            win::set_timer(m_owner, kTimerTouchIdle, 5000);
            return 1;
        }
    }
    if (m_flick_candidate) {
        const int32_t view = ui_shared().current_view;
        if (m_state == kOverlayStorage && (view == kViewRecordingPreview || view == kViewPicture)) {
            flick_step(x, y, 1);
            return 0;
        }
        const int32_t d = flick_step(x, y, 0);
        const bool drag = flick_dragging();
        if (m_state == kOverlayVolume) {
            if (drag)
                drag_volume(dc, d, x, y, 0);
            m_countdown = 3;
        } else if (m_state == kOverlayStorage && view == kViewPlayback && drag) {
            drag_volume(dc, d, x, y, 1);
            win::set_timer(m_hwnd, kTimerOverlayAutoHide, 3000);
        } else if (m_state == kOverlayToolbar && toolbar_panel_get_pressed(m_toolbar.get()) == kTbNone) {
            if (drag) {
                if (!side_is_brightness()) {
                    drag_volume(dc, d, x, y, 0);
                } else {
                    const int32_t level = m_brightness->hit(d, x, y);
                    if (level != sys_get_brightness()) {
                        sys_set_brightness(level, 1);
                        repaint_panel(dc, m_brightness.get());
                    }
                }
            }
            m_countdown = 5;
        }
        return 0;
    }
    if (m_state == kOverlayToolbar)
        m_countdown = 5;
    else if (m_state == kOverlayVolume)
        m_countdown = 3;
    else if (m_state == kOverlaySettings && m_settings)
        m_settings->pen_move(dc, x, y);
    return 0;
}

// The action of a released toolbar button.
void CTBMenu::toolbar_action(Hdc dc, int32_t id)
{
    m_countdown = 5;
    switch (id) {
    case kTbSideToggle:
        // The toggle changed in the window only: the whole overlay again, so the back
        // buffer holds the new toggle and the new side panel.
        repaint_toolbar(dc);
        break;
    case kTbChannelPanel:
        win::send_message(m_owner, WM_DMB_EVENT, DMBEVT_PANEL_SHOW, 1);
        hide();
        break;
    case kTbNext:
    case kTbPrevious:
        svc().channel_lists().chlist_step(id == kTbNext ? 1 : 0);
        repaint_toolbar(dc);
        break;
    case kTbFavourite: next_favourite(dc, 1, true); break;
    case kTbChannelEntry:
        hide();
        post_owner(DMBEVT_CHANNEL_ENTRY);
        break;
    case kTbCall: sys_inject_key(uint8_t(kVkTalk)); break;
    case kTbMessages: sys_run_mms_client(nullptr); break;
    case kTbVideoGuide:
    case kTbAudioGuide: show(kOverlayGuide, 0); break;
    case kTbCapture:
        hide();
        post_owner(DMBEVT_CAPTURE_START);
        break;
    case kTbRecord:
    case kTbAudioRecord: {
        const bool busy = recorder_state() != 0;
        hide();
        post_owner(busy ? DMBEVT_RECORD_STOP : DMBEVT_RECORD_START);
        break;
    }
    case kTbVideoStorage:
    case kTbAudioStorage: show(kOverlayStorage, 0); break;
    case kTbScreenSetting: {
        const uint32_t mode = svc().display_mode() == 1 ? 2 : 1;
        svc().set_display_mode(mode);
        set_video_mode(mode);
        break;
    }
    case kTbVideoSettings:
    case kTbAudioSettings: show(kOverlaySettings, 0); break;
    default: break;
    }
}

int32_t CTBMenu::pen_up(Hdc dc, int32_t x, int32_t y)
{
    OverlayServices& s = svc();
    win::release_capture();
    ui_shared().pen_down = false;
    m_repeating = 0;
    win::kill_timer(m_hwnd, kTimerOverlayRepeat);

    if (m_flick_candidate) {
        const int32_t r = flick_result();
        const bool bar = m_state == kOverlayToolbar || m_state == kOverlayVolume;
        if (bar && (r == 3 || r == 4)) {
            m_flick_candidate = 0;
            s.channel_lists().chlist_step(r == 4 ? 1 : 0);
            return 0;
        }
        if (m_state == kOverlayVolume && (r == 1 || r == 2)) {
            m_flick_candidate = 0;
            step_volume(r == 1 ? +1 : -1);
            repaint_panel(dc, m_volume.get());
            m_countdown = 5;
            return 0;
        }
        if (m_state == kOverlayStorage && r >= 1 && r <= 4 && m_storage && m_storage->on_flick(dc, r)) {
            m_flick_candidate = 0;
            return 0;
        }
        if (m_state == kOverlaySettings && (r == 1 || r == 2) && m_settings && m_settings->on_flick(dc, r)) {
            m_flick_candidate = 0;
            return 0;
        }
    }
    m_flick_candidate = 0;

    switch (m_state) {
    case kOverlayToolbar: {
        if (m_strip && m_strip->pen_up(dc, x, y) && status_strip_last_hit(m_strip) == kStripClose) {
            post_close();
            break;
        }
        if (m_toolbar->pen_up(dc, x, y)) {
            toolbar_action(dc, toolbar_panel_get_released(m_toolbar.get()));
            break;
        }
        CPanel* side = side_panel();
        if (!side->pen_up(dc, x, y)) {
            hide();  // a tap outside closes
        } else {
            repaint_panel(dc, side);
            m_countdown = 5;
        }
        break;
    }
    case kOverlayGuide:
        if (m_guide && m_guide->pen_up(dc, x, y)) {
            const int32_t st = m_guide->get_state();
            if (st == 4 || st == 5 || st == 19) {
                set_video_mode(kVideoFullMode);
                hide();
            } else if (st == 10) {
                show(kOverlaySettings, kFavouritesPage);
                set_video_mode(kVideoFullMode);
                m_return_flag = 0;
            }
        }
        break;
    case kOverlayStorage:
        if (m_storage && m_storage->pen_up(dc, x, y)) {
            const int32_t st = m_storage->get_state();
            if (st == 3) {
                s.channel_lists().chlist_tune_default();
                set_video_mode(kVideoFullMode);
                hide();
            } else if (st == 25) {
                uint32_t mode = s.display_mode();
                if (mode == 1 || mode == 2) {
                    mode = mode == 1 ? 2 : 1;
                    s.set_display_mode(mode);
                }
                set_video_mode(mode);
            }
        }
        break;
    case kOverlaySettings:
        if (!m_settings || !m_settings->pen_up(dc, x, y)) {
            hide();
        } else {
            const int32_t released = m_settings->get_released();
            if (m_sub_state == kSleepPage && (released == 8 || released == 9 || released == 10)) {
                hide();
            } else if (m_sub_state == kFavouritesPage && (released == 7 || released == 10)) {
                if (m_return_flag == 0) {
                    show(kOverlayGuide, 0);
                } else {
                    m_return_flag = 0;
                    hide();
                }
            }
        }
        break;
    case kOverlayVolume:
    case kOverlayBrightness: {
        CPanel* p = m_state == kOverlayVolume ? static_cast<CPanel*>(m_volume.get()) : m_brightness.get();
        if (!p || !p->pen_up(dc, x, y)) {
            hide();
        } else {
            m_countdown = 3;
            repaint_panel(dc, p);
        }
        break;
    }
    default: break;
    }
    return 0;
}

void CTBMenu::cancel_mode(Hdc dc)
{
    if (!ui_shared().pen_down)
        return;
    auto release_side = [&](CPanel* p) {
        if (!p)
            return;
        if (p == m_volume.get())
            volume_panel_on_drag_end(m_volume.get(), dc);
        else
            m_brightness->release(dc);
        if (m_back_dc)
            p->paint(m_back_dc);
    };
    switch (m_state) {
    case kOverlayToolbar:
        toolbar_panel_cancel(m_toolbar.get(), dc);
        release_side(side_panel());
        break;
    case kOverlayGuide:
    case kOverlayStorage:
    case kOverlaySettings:
        if (CHostedScreen* h = hosted(m_state))
            h->cancel_mode(dc);
        break;
    case kOverlayVolume: release_side(m_volume.get()); break;
    case kOverlayBrightness: release_side(m_brightness.get()); break;
    default: break;
    }
}

// ---- timers ----

void CTBMenu::on_repeat_timer(Hdc dc)
{
    bool stepped = false;
    CVolumePanel* vol = m_volume.get();
    if ((m_state == kOverlayToolbar && !side_is_brightness()) || m_state == kOverlayVolume) {
        const int32_t arrow = volume_panel_get_pressed(vol);
        if (arrow == CVolumePanel::kDown || arrow == CVolumePanel::kUp) {
            step_volume(arrow == CVolumePanel::kUp ? +1 : -1);
            volume_panel_set_repeat(vol);
            repaint_panel(dc, vol);
            m_countdown = 3;
            stepped = true;
        }
    } else if (m_state == kOverlayToolbar) {
        CBrightnessPanel* b = m_brightness.get();
        const int32_t button = b->get_pressed();
        if (button == kBrightnessMinus || button == kBrightnessPlus) {
            sys_set_brightness(sys_get_brightness() + (button == kBrightnessPlus ? 1 : -1), 1);
            b->set_repeat();
            repaint_panel(dc, b);
            m_countdown = 5;
            stepped = true;
        }
    } else if (m_state == kOverlayStorage && m_storage) {
        const int32_t held = m_storage->get_pressed();
        const int32_t arrow = volume_panel_get_pressed(vol);
        if (held == 21 || held == 22) {
            m_storage->on_repeat(dc);
            stepped = true;
        } else if (held == 26 && (arrow == CVolumePanel::kDown || arrow == CVolumePanel::kUp)) {
            step_volume(arrow == CVolumePanel::kUp ? +1 : -1);
            volume_panel_set_repeat(vol);
            repaint_panel(dc, vol);
            win::set_timer(m_hwnd, kTimerOverlayAutoHide, 3000);
            stepped = true;
        }
    } else if (m_state == kOverlaySettings && m_settings && ui_shared().current_view == kViewSettingsPage &&
               m_settings->current_page() == kEqualiserPage) {
        const int32_t held = m_settings->get_pressed();
        if (held >= 24 && held <= 33) {
            m_settings->draw_equalizer();
            m_settings->set_repeat(1);
            blit(dc, m_settings->band_rect());
            stepped = true;
        }
    }
    if (stepped) {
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
        if (m_strip && m_back_dc) {
            if (m_state == kOverlayToolbar) {
                status_strip_paint(m_strip, m_back_dc, 0);
                blit(dc, panel_get_rect(m_strip));
            } else if (m_state == kOverlaySettings) {
                status_strip_paint(m_strip, m_back_dc, 1);
                Rect r = panel_get_rect(m_strip);
                r.left -= 10;
                blit(dc, r);
            }
        }
        if (m_countdown > 0 && --m_countdown == 0 && m_shown) {
            cancel_mode(dc);
            set_state(kOverlayHidden, 0);
        }
        break;
    case kTimerOverlayList:
    case kTimerOverlayAutoHide:
        if (m_state == kOverlayStorage && m_storage)
            m_storage->on_timer(dc, id);
        break;
    case kTimerOverlayTick:
        if (m_state == kOverlayGuide && m_guide)
            m_guide->on_timer(dc, id);
        else if (m_state == kOverlayStorage && m_storage)
            m_storage->on_timer(dc, id);
        break;
    case kTimerOverlayRepeat: on_repeat_timer(dc); break;
    default: break;
    }
}

// ---- program events ----

void CTBMenu::on_app_message(uint32_t code, intptr_t lparam)
{
    switch (code) {
    case DMBEVT_PROGRAMME_UPDATE:
        if (m_state == kOverlayGuide && m_guide)
            m_guide->select_number(uint32_t(uintptr_t(lparam) >> 16) & 0xFFFF);
        break;
    case DMBEVT_SI_PROGRESS:
        if (m_state == kOverlaySettings && m_settings) {
            int32_t finished;
            {
                WindowDc w(m_hwnd);
                finished = m_settings->on_epg_update(w.dc, code, lparam);
            }
            if (finished) {
                if (svc().store_closes_after_update() == 1) {
                    hide();
                } else {
                    ui_shared().current_view = kViewSettingsMenu;
                    m_settings->build_page();
                    m_settings->paint(m_back_dc, 1);
                }
            }
        }
        break;
    case DMBEVT_SERVICE_CHECK:
        if (m_state == kOverlaySettings && m_settings) {
            if (m_return_flag) {
                m_return_flag = 0;
                hide();
            } else {
                ui_shared().current_view = kViewSettingsMenu;
                m_settings->build_page();
                m_settings->paint(m_back_dc, 1);
            }
        }
        break;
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
        if (code == DMBEVT_REMOTE_KEY_DOWN && lparam == 105) {
            post_close();
        } else if (key) {
            const uint32_t message = code == DMBEVT_REMOTE_KEY_DOWN   ? app_state().rcKeyDown.load()
                                     : code == DMBEVT_REMOTE_KEY_LONG ? app_state().rcKeyLong.load()
                                                                      : app_state().rcKeyUp.load();
            WindowDc w(m_hwnd);
            remote_key(w.dc, message, key);
        }
        return;  // consumed
    }
    case DMBEVT_GUIDE_REPAINT:
        if (m_state == kOverlayGuide && m_guide)
            m_guide->paint(m_back_dc, 1);
        return;  // consumed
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
    app_state().resumePending = 0;
    reg_set_pause_video(0);
    sys_backlight_on(1);
    sys_lcd_mode(1);
    sys_set_backlight_state(s.backlight_setting());
    const uint32_t media = s.media_state();
    if (media == 2 || media == 3) {
        if (s.tune_mode_flags() & 2)
            sys_keep_backlight_on(1);
        else if (s.stored_playback() && (s.playback_track_flags() & 3))
            sys_keep_backlight_on(1);
    }
    win::post_message(app_state().mainWindow.load(), WM_DMB_EVENT, DMBEVT_DISPLAY_RESUME, 0);
}

}  // namespace

CTBMenu* tbmenu_of(win::Hwnd h)
{
    return win::window_class(h) == kClassName ? reinterpret_cast<CTBMenu*>(win::get_window_data(h)) : nullptr;
}

win::LResult CTBMenu::window_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg == win::WM_CREATE) {
        // The object comes with the creation; the window keeps it as its data.
        const auto* create = reinterpret_cast<void* const*>(lp);
        if (auto* created = static_cast<CTBMenu*>(create ? *create : nullptr)) {
            win::set_window_data(h, intptr_t(created));
            created->on_create(h);
        }
        return 0;
    }
    CTBMenu* t = tbmenu_of(h);
    if (!t || t->m_hwnd != h)
        return win::def_window_proc(h, msg, wp, lp);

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
        if (svc().video_get_mode() == kVideoWindowMode)
            set_video_mode(kVideoFullMode);
        return 0;
    case win::WM_ERASEBKGND:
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
