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
void post_owner(CTBMenu* t, uint32_t code, intptr_t lparam = 0)
{
    win::post_message(t->owner, WM_DMB_EVENT, code, lparam);
}
void post_close(CTBMenu* t) { win::post_message(t->hwnd, win::WM_CLOSE, 0, 0); }

void set_video_mode(uint32_t mode, const Rect* r = nullptr) { svc().video_set_mode(mode, r); }

CHostedScreen* hosted(CTBMenu* t, int32_t state)
{
    switch (state) {
    case kOverlayGuide: return t->guide.get();
    case kOverlayStorage: return t->storage.get();
    case kOverlaySettings: return t->settings.get();
    default: return nullptr;
    }
}

// The side panel of state 1: the brightness bar when the toolbar selects it (and there
// is one), else the volume bar.
bool side_is_brightness(CTBMenu* t)
{
    return t->toolbar && toolbar_panel_get_side_panel(t->toolbar.get()) == 1 && t->brightness;
}
CPanel* side_panel(CTBMenu* t)
{
    if (side_is_brightness(t))
        return t->brightness.get();
    return t->volume.get();
}

Rect panel_area(CTBMenu* t, CPanel* p)
{
    if (p == t->volume.get())
        return volume_panel_get_rect(t->volume.get());
    if (p && p == t->brightness.get())
        return brightness_panel_get_rect(t->brightness.get());
    return p ? panel_get_rect(p) : Rect{};
}

void blit(CTBMenu* t, Hdc dc, const Rect& r) { tbmenu_blit_rect(t, dc, r.left, r.top, r.right, r.bottom); }

// Paints one panel into the back buffer and copies its area to the window.
void repaint_panel(CTBMenu* t, Hdc dc, CPanel* p)
{
    if (!p || !t->back_dc)
        return;
    if (p == t->volume.get())
        volume_panel_set_layout(t->volume.get(), t->state == kOverlayStorage ? 1 : 0);
    p->paint(t->back_dc);
    blit(t, dc, panel_area(t, p));
}

// The whole overlay again, and the toolbar's area to the window.
void repaint_toolbar(CTBMenu* t, Hdc dc)
{
    tbmenu_paint(t, t->back_dc, 0);
    if (t->toolbar)
        blit(t, dc, panel_get_rect(t->toolbar.get()));
}

void step_volume(int32_t delta) { sys_set_volume(sys_get_volume() + delta); }

// The favourite key or button: the next favourite channel, or the offer to set some.
void next_favourite(CTBMenu* t, Hdc dc, int32_t return_flag, bool repaint_on_8)
{
    const int r = svc().chlist_select_by_number(0u);
    if (r == 1 || (repaint_on_8 && r == 8)) {
        if (t->state == kOverlayToolbar)
            repaint_toolbar(t, dc);
    } else if (r == kNoFavourites) {
        // The popup runs modally: the overlay may be gone when it ends.
        const win::Hwnd own = t->hwnd;
        if (svc().popup_show(kPopupNoFavourites, intptr_t(0)) == 0 && tbmenu_of(own) == t) {
            tbmenu_show(t, kOverlaySettings, kFavouritesPage);
            t->return_flag = return_flag;
        }
    }
}

void free_back_buffer(CTBMenu* t)
{
    for (int s = kOverlayGuide; s <= kOverlaySettings; ++s)
        if (CHostedScreen* h = hosted(t, s))
            h->set_dc(0);
    if (t->back_dc) {
        gdi::select_object(t->back_dc, t->old_bitmap);
        gdi::delete_dc(t->back_dc);
    }
    if (t->back_bitmap)
        gdi::delete_object(t->back_bitmap);
    t->back_dc = 0;
    t->back_bitmap = 0;
    t->old_bitmap = 0;
}

struct WindowDc {
    explicit WindowDc(win::Hwnd h) : hwnd(h), dc(win::get_dc(h)) {}
    ~WindowDc() { win::release_dc(hwnd, dc); }
    win::Hwnd hwnd;
    Hdc dc;
};

}  // namespace

// ---- construction ----

CTBMenu::CTBMenu(win::Hwnd owner_window, plat::res::Module m, HostedScreenFactory screens, CStatusStrip* status_strip)
    : module(m), strip(status_strip), owner(owner_window), factory(std::move(screens))
{
    key_brush = gdi::create_solid_brush(kKeyColour);
    win::WindowClass wc;
    wc.name = kClassName;
    wc.proc = tbmenu_wndproc;
    wc.background = gdi::get_stock_object(gdi::BLACK_BRUSH);
    if (!win::register_class(wc))
        return;
    const win::Hwnd h = win::create_window(kClassName, u"QV", win::WS_VISIBLE, win::CW_USEDEFAULT, win::CW_USEDEFAULT,
                                           win::CW_USEDEFAULT, win::CW_USEDEFAULT, owner, this);
    if (h)
        win::show_window(h, win::SW_HIDE);
}

void tbmenu_on_create(CTBMenu* t, win::Hwnd own)
{
    t->hwnd = own;
    t->toolbar = std::make_unique<CToolbarPanel>(own, t->module);
    t->brightness = std::make_unique<CBrightnessPanel>(t->module);
    t->volume = std::make_unique<CVolumePanel>(t->module);
    const OverlayPieces pieces{t->strip, t->volume.get()};
    if (t->factory.guide)
        t->guide = t->factory.guide(t->module, own, pieces);
    if (t->factory.storage_box)
        t->storage = t->factory.storage_box(t->module, own, pieces);
    if (t->factory.settings)
        t->settings = t->factory.settings(t->module, own, pieces);
}

CTBMenu::~CTBMenu()
{
    if (hwnd) {
        for (uintptr_t id :
             {kTimerOverlayClock, kTimerOverlayTick, kTimerOverlayList, kTimerOverlayAutoHide, kTimerOverlayRepeat})
            win::kill_timer(hwnd, id);
        if (uint32_t(hwnd) == g_app.topWindow.load())
            g_app.topWindow = owner;
        win::destroy_window(hwnd);
    }
    win::unregister_class(kClassName);
    toolbar.reset();
    volume.reset();
    brightness.reset();
    free_back_buffer(this);
    guide.reset();
    storage.reset();
    settings.reset();
    if (key_brush)
        gdi::delete_object(key_brush);
}

// ---- states ----

void tbmenu_set_state(CTBMenu* t, int32_t s, int32_t u)
{
    t->state = s;
    t->sub_state = u;
    uintptr_t context = kOverlayContextLive;
    switch (s) {
    case kOverlayHidden:
        if (t->strip)
            status_strip_show(t->strip, 0, 0);
        t->countdown = 0;
        break;
    case kOverlayToolbar:
        if (t->toolbar) {
            toolbar_panel_set_side_panel(t->toolbar.get(), 0);
            t->rect = panel_get_rect(t->toolbar.get());
        }
        if (t->strip)
            status_strip_show(t->strip, 1, 0);
        t->countdown = 5;
        break;
    case kOverlayGuide:
        t->rect = t->guide ? t->guide->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
        t->countdown = 0;
        break;
    case kOverlayStorage:
        // Live TV stops while the storage box is up.
        svc().view_kill_osd_timer();
        svc().media_stop_timer(1u);
        reg_set_channel_mode(0);
        post_owner(t, DMBEVT_LIVE_SUSPEND, 0);
        t->rect = t->storage ? t->storage->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
        t->countdown = 0;
        context = kOverlayContextScreen;
        break;
    case kOverlaySettings:
        if (t->strip)
            status_strip_show(t->strip, 1, 0);
        if (svc().video_get_mode() == kVideoWindowMode)
            set_video_mode(kVideoFullMode);
        if (u == kRatingPage)
            t->return_flag = 1;
        t->rect = t->settings ? t->settings->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
        t->countdown = 0;
        context = kOverlayContextScreen;
        break;
    case kOverlayVolume:
        t->rect = panel_get_rect(t->volume.get());
        t->countdown = 3;
        break;
    case kOverlayBrightness:
        t->rect = t->brightness ? panel_get_rect(t->brightness.get()) : Rect{0, 0, kPanelWidth, kPanelHeight};
        t->countdown = 3;
        break;
    default: break;
    }
    g_app.overlayContext = context;

    if (s > 0) {
        if (!t->back_dc) {
            const Hdc wdc = win::get_dc(t->hwnd);
            t->back_dc = gdi::create_compatible_dc(wdc);
            t->back_bitmap = gdi::create_compatible_bitmap(wdc, kPanelWidth, kPanelHeight);
            t->old_bitmap = gdi::select_object(t->back_dc, t->back_bitmap);
            win::release_dc(t->hwnd, wdc);
            for (int h = kOverlayGuide; h <= kOverlaySettings; ++h)
                if (CHostedScreen* screen = hosted(t, h))
                    screen->set_dc(t->back_dc);
        }
        win::move_window(t->hwnd, t->rect.left, t->rect.top, t->rect.right - t->rect.left, t->rect.bottom - t->rect.top,
                         false);
        win::show_window(t->hwnd, win::SW_SHOW);
        g_app.topWindow = t->hwnd;
        t->shown = 1;
        win::set_timer(t->hwnd, kTimerOverlayClock, 1000);
    } else {
        free_back_buffer(t);
        win::kill_timer(t->hwnd, kTimerOverlayClock);
        win::kill_timer(t->hwnd, kTimerOverlayTick);
        if (g_app.topWindow.load() == uint32_t(t->hwnd))
            g_app.topWindow = t->owner;
        win::show_window(t->hwnd, win::SW_HIDE);
        t->shown = 0;
    }
}

void tbmenu_show(CTBMenu* t, int32_t s, int32_t u)
{
    if (!t->hwnd || s < kOverlayToolbar || s > kOverlayBrightness)
        return;
    // A state whose screen could not be built, or the brightness bar missing, shows nothing.
    if ((s >= kOverlayGuide && s <= kOverlaySettings && !hosted(t, s)) || (s == kOverlayBrightness && !t->brightness))
        return;
    if (t->state == kOverlaySettings)
        t->sub_state = ui_shared().current_view == kViewSettingsPage && t->settings ? t->settings->current_page() : 0;
    if (s == t->state && u == t->sub_state)
        return;
    tbmenu_set_state(t, s, u);
    tbmenu_paint(t, t->back_dc, 0);
    if (s == kOverlayGuide || s == kOverlayStorage)
        set_video_mode(kVideoWindowMode, &kVideoWindow);
    WindowDc w(t->hwnd);
    // The window's own coordinates are the panel's: the rectangle's origin maps to (0, 0).
    gdi::bitblt(w.dc, 0, 0, t->rect.right - t->rect.left, t->rect.bottom - t->rect.top, t->back_dc, t->rect.left,
                t->rect.top, gdi::SRCCOPY);
    if (s == kOverlayStorage && t->storage)
        t->storage->load_selected(w.dc);
}

void tbmenu_hide(CTBMenu* t)
{
    if (!t->shown)
        return;
    {
        WindowDc w(t->hwnd);
        tbmenu_cancel_mode(t, w.dc);
    }
    tbmenu_set_state(t, kOverlayHidden, 0);
}

void tbmenu_paint(CTBMenu* t, Hdc dc, int32_t invalidate)
{
    if (!dc)
        return;
    gdi::fill_rect(dc, t->rect, t->key_brush);
    switch (t->state) {
    case kOverlayToolbar:
        if (t->strip)
            status_strip_paint(t->strip, dc, 0);
        if (t->toolbar)
            t->toolbar->paint(dc);
        if (side_is_brightness(t)) {
            t->brightness->paint(dc);
        } else {
            volume_panel_set_layout(t->volume.get(), 0);
            t->volume->paint(dc);
        }
        break;
    case kOverlayGuide:
        if (t->guide) {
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
                t->guide->set_list_mode(mode);
            t->guide->reload(1);
            t->guide->paint(dc, 0);
        }
        break;
    case kOverlayStorage:
        if (t->storage) {
            ui_shared().current_view = kViewStorageBox;
            t->storage->reload();
            t->storage->paint(dc, 0);
        }
        break;
    case kOverlaySettings:
        if (t->settings) {
            if (t->sub_state) {
                ui_shared().current_view = kViewSettingsPage;
                t->settings->set_page(t->sub_state);
            } else {
                ui_shared().current_view = kViewSettingsMenu;
            }
            t->settings->build_page();
            t->settings->paint(dc, 0);
        }
        break;
    case kOverlayVolume:
        volume_panel_set_layout(t->volume.get(), 0);
        t->volume->paint(dc);
        break;
    case kOverlayBrightness:
        if (t->brightness)
            t->brightness->paint(dc);
        break;
    default: break;
    }
    if (invalidate)
        win::invalidate_rect(t->hwnd, nullptr, false);
}

void tbmenu_blit_rect(CTBMenu* t, Hdc dc, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!t->back_dc || !dc || right <= left || bottom <= top)
        return;
    gdi::bitblt(dc, left - t->rect.left, top - t->rect.top, right - left, bottom - top, t->back_dc, left, top,
                gdi::SRCCOPY);
    if (t->state == kOverlayStorage && t->storage)
        t->storage->load_selected(dc);
}

void tbmenu_on_earjack(CTBMenu* t)
{
    if (t->state == kOverlaySettings && t->settings)
        t->settings->on_earjack_removed();
}

// ---- keys ----

int32_t tbmenu_key_down(CTBMenu* t, Hdc dc, uint32_t vk)
{
    if (ui_shared().long_press) {
        ui_shared().long_press = false;
        return 1;
    }
    const bool bar_state = t->state == kOverlayToolbar || t->state == kOverlayVolume || t->state == kOverlayBrightness;
    switch (vk) {
    case kVkTalk:
    case 133: sys_inject_key(uint8_t(vk)); return 1;
    case kVkEnd: post_close(t); return 1;
    case 117:
    case 118: sys_post_volume_key(int(vk)); return 1;
    case kVkCamera:
        if (bar_state) {
            if (recorder_state() != 2) {
                tbmenu_hide(t);
                post_owner(t, DMBEVT_CAPTURE_START);
            } else {
                post_owner(t, DMBEVT_RECORD_STOP);
            }
            return 1;
        }
        break;
    case kVkRecord:
        if (bar_state) {
            if (recorder_state() == 0) {
                tbmenu_hide(t);
                post_owner(t, DMBEVT_RECORD_START);
            }
            return 1;
        }
        break;
    default: break;
    }

    switch (t->state) {
    case kOverlayToolbar:
    case kOverlayVolume: {
        if (vk == kVkRight || vk == kVkLeft) {
            svc().channel_lists().chlist_step(vk == kVkRight ? 1 : 0);
            return 1;
        }
        CPanel* p = t->state == kOverlayVolume ? t->volume.get() : side_panel(t);
        if (p->key_down(dc, vk)) {
            repaint_panel(t, dc, p);
            t->countdown = t->state == kOverlayVolume ? 3 : 5;
        }
        return 1;
    }
    case kOverlayGuide:
    case kOverlayStorage:
    case kOverlaySettings: {
        CHostedScreen* h = hosted(t, t->state);
        if (!h || !h->key_down(dc, vk))
            t->volume->key_down(dc, vk);
        return 1;
    }
    case kOverlayBrightness:
        if (t->brightness && t->brightness->key_down(dc, vk)) {
            repaint_panel(t, dc, t->brightness.get());
            t->countdown = 3;
        }
        return 1;
    default: return 0;
    }
}

int32_t tbmenu_remote_key(CTBMenu* t, Hdc dc, uint32_t message, uint32_t key)
{
    UiShared& shared = ui_shared();
    const uint32_t down = g_app.rcKeyDown, lng = g_app.rcKeyLong, up = g_app.rcKeyUp;
    if (key == kRemoteClose && shared.long_press)
        post_close(t);
    if (message == down) {
        t->key_down_seen = 1;
    } else if (message == lng || message == up) {
        if (!t->key_down_seen)
            return 0;
        if (message == up)
            t->key_down_seen = 0;
    } else {
        return 0;
    }

    CVolumePanel* vol = t->volume.get();
    auto volume_key = [&](int32_t countdown) {
        volume_panel_set_layout(vol, 0);
        if (volume_panel_remote_key(vol, dc, message, key)) {
            repaint_panel(t, dc, vol);
            t->countdown = countdown;
            return true;
        }
        return false;
    };
    auto back_to_volume = [&] {
        toolbar_panel_set_side_panel(t->toolbar.get(), 0);
        repaint_toolbar(t, dc);
    };

    switch (t->state) {
    case kOverlayToolbar:
        if (message == down) {
            if (!side_is_brightness(t))
                volume_key(5);
        } else if (message == up) {
            switch (key) {
            case kRemoteNext:
            case kRemotePrevious:
                if (!shared.long_press)
                    svc().channel_lists().chlist_step(key == kRemoteNext ? 1 : 0);
                break;
            case kRemoteFavourite: next_favourite(t, dc, 1, false); break;
            case kRemoteClose: post_close(t); break;
            case kRemoteCamera:
                if (!shared.long_press) {
                    if (recorder_state() == 2) {
                        post_owner(t, DMBEVT_RECORD_STOP);
                    } else {
                        tbmenu_hide(t);
                        post_owner(t, DMBEVT_CAPTURE_START);
                    }
                }
                break;
            default:
                if (side_is_brightness(t))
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
                    tbmenu_hide(t);
                    post_owner(t, DMBEVT_RECORD_START);
                }
                break;
            default:
                if (side_is_brightness(t))
                    back_to_volume();
                else
                    volume_key(5);
                break;
            }
        }
        break;
    case kOverlayGuide:
        if (!(t->guide && t->guide->remote_key(dc, message, key)) && message == up && key == kRemoteFavourite)
            next_favourite(t, dc, 0, false);
        break;
    case kOverlayStorage:
        if (t->storage)
            t->storage->remote_key(dc, message, key);
        break;
    case kOverlaySettings:
        if (t->settings)
            t->settings->remote_key(dc, message, key);
        break;
    case kOverlayVolume:
        if (!volume_key(3) && message == up && key == kRemoteFavourite)
            next_favourite(t, dc, 1, false);
        break;
    default: break;
    }
    if (message == up)
        shared.long_press = false;
    return 0;
}

// ---- pen ----

int32_t tbmenu_pen_down(CTBMenu* t, Hdc dc, int32_t x, int32_t y)
{
    win::set_capture(t->hwnd);
    ui_shared().pen_down = true;
    t->repeating = 0;
    int32_t hit = 0;
    switch (t->state) {
    case kOverlayToolbar:
        hit = t->toolbar->pen_down(dc, x, y);
        if (!hit && t->strip && panel_is_visible(t->strip))
            hit = t->strip->pen_down(dc, x, y);
        if (!hit)
            hit = side_panel(t)->pen_down(dc, x, y);
        break;
    case kOverlayGuide:
    case kOverlayStorage:
    case kOverlaySettings:
        if (CHostedScreen* h = hosted(t, t->state))
            hit = h->pen_down(dc, x, y);
        break;
    case kOverlayVolume: hit = t->volume->pen_down(dc, x, y); break;
    case kOverlayBrightness:
        if (t->brightness)
            hit = t->brightness->pen_down(dc, x, y);
        break;
    default: break;
    }
    if (hit) {
        t->flick_candidate = 0;
        win::set_timer(t->hwnd, kTimerOverlayRepeat, 300);
    } else {
        t->flick_candidate = 1;
    }
    flick_start(x, y);
    return hit;
}

namespace {

// A drag along the volume bar: the level under the pen, set and shown when it changed.
void drag_volume(CTBMenu* t, Hdc dc, int32_t d, int32_t x, int32_t y, int32_t layout)
{
    CVolumePanel* vol = t->volume.get();
    volume_panel_set_layout(vol, layout);
    const int32_t level = volume_panel_level_at(vol, d, x, y);
    if (level != sys_get_volume()) {
        sys_set_volume(level);
        repaint_panel(t, dc, vol);
    }
}

}  // namespace

int32_t tbmenu_pen_move(CTBMenu* t, Hdc dc, int32_t x, int32_t y)
{
    if (!ui_shared().pen_down) {
        if (sys_get_touch_method() == kTouchEscapeMethod) {
            sys_lcd_escape_enter(0);
            win::set_timer(t->owner, kTimerTouchIdle, 5000);
            return 1;
        }
    }
    if (t->flick_candidate) {
        const int32_t view = ui_shared().current_view;
        if (t->state == kOverlayStorage && (view == kViewRecordingPreview || view == kViewPicture)) {
            flick_step(x, y, 1);
            return 0;
        }
        const int32_t d = flick_step(x, y, 0);
        const bool drag = flick_dragging();
        if (t->state == kOverlayVolume) {
            if (drag)
                drag_volume(t, dc, d, x, y, 0);
            t->countdown = 3;
        } else if (t->state == kOverlayStorage && view == kViewPlayback && drag) {
            drag_volume(t, dc, d, x, y, 1);
            win::set_timer(t->hwnd, kTimerOverlayAutoHide, 3000);
        } else if (t->state == kOverlayToolbar && toolbar_panel_get_pressed(t->toolbar.get()) == kTbNone) {
            if (drag) {
                if (!side_is_brightness(t)) {
                    drag_volume(t, dc, d, x, y, 0);
                } else {
                    const int32_t level = brightness_panel_hit(t->brightness.get(), d, x, y);
                    if (level != sys_get_brightness()) {
                        sys_set_brightness(level, 1);
                        repaint_panel(t, dc, t->brightness.get());
                    }
                }
            }
            t->countdown = 5;
        }
        return 0;
    }
    if (t->state == kOverlayToolbar)
        t->countdown = 5;
    else if (t->state == kOverlayVolume)
        t->countdown = 3;
    else if (t->state == kOverlaySettings && t->settings)
        t->settings->pen_move(dc, x, y);
    return 0;
}

namespace {

// The action of a released toolbar button.
void toolbar_action(CTBMenu* t, Hdc dc, int32_t id)
{
    t->countdown = 5;
    switch (id) {
    case kTbSideToggle:
        // The toggle changed in the window only: the whole overlay again, so the back
        // buffer holds the new toggle and the new side panel.
        repaint_toolbar(t, dc);
        break;
    case kTbChannelPanel:
        win::send_message(t->owner, WM_DMB_EVENT, DMBEVT_PANEL_SHOW, 1);
        tbmenu_hide(t);
        break;
    case kTbNext:
    case kTbPrevious:
        svc().channel_lists().chlist_step(id == kTbNext ? 1 : 0);
        repaint_toolbar(t, dc);
        break;
    case kTbFavourite: next_favourite(t, dc, 1, true); break;
    case kTbChannelEntry:
        tbmenu_hide(t);
        post_owner(t, DMBEVT_CHANNEL_ENTRY);
        break;
    case kTbCall: sys_inject_key(uint8_t(kVkTalk)); break;
    case kTbMessages: sys_run_mms_client(nullptr); break;
    case kTbVideoGuide:
    case kTbAudioGuide: tbmenu_show(t, kOverlayGuide, 0); break;
    case kTbCapture:
        tbmenu_hide(t);
        post_owner(t, DMBEVT_CAPTURE_START);
        break;
    case kTbRecord:
    case kTbAudioRecord: {
        const bool busy = recorder_state() != 0;
        tbmenu_hide(t);
        post_owner(t, busy ? DMBEVT_RECORD_STOP : DMBEVT_RECORD_START);
        break;
    }
    case kTbVideoStorage:
    case kTbAudioStorage: tbmenu_show(t, kOverlayStorage, 0); break;
    case kTbScreenSetting: {
        const uint32_t mode = svc().display_mode() == 1 ? 2 : 1;
        svc().set_display_mode(mode);
        set_video_mode(mode);
        break;
    }
    case kTbVideoSettings:
    case kTbAudioSettings: tbmenu_show(t, kOverlaySettings, 0); break;
    default: break;
    }
}

}  // namespace

int32_t tbmenu_pen_up(CTBMenu* t, Hdc dc, int32_t x, int32_t y)
{
    OverlayServices& s = svc();
    win::release_capture();
    ui_shared().pen_down = false;
    t->repeating = 0;
    win::kill_timer(t->hwnd, kTimerOverlayRepeat);

    if (t->flick_candidate) {
        const int32_t r = flick_result();
        const bool bar = t->state == kOverlayToolbar || t->state == kOverlayVolume;
        if (bar && (r == 3 || r == 4)) {
            t->flick_candidate = 0;
            s.channel_lists().chlist_step(r == 4 ? 1 : 0);
            return 0;
        }
        if (t->state == kOverlayVolume && (r == 1 || r == 2)) {
            t->flick_candidate = 0;
            step_volume(r == 1 ? +1 : -1);
            repaint_panel(t, dc, t->volume.get());
            t->countdown = 5;
            return 0;
        }
        if (t->state == kOverlayStorage && r >= 1 && r <= 4 && t->storage && t->storage->on_flick(dc, r)) {
            t->flick_candidate = 0;
            return 0;
        }
        if (t->state == kOverlaySettings && (r == 1 || r == 2) && t->settings && t->settings->on_flick(dc, r)) {
            t->flick_candidate = 0;
            return 0;
        }
    }
    t->flick_candidate = 0;

    switch (t->state) {
    case kOverlayToolbar: {
        if (t->strip && t->strip->pen_up(dc, x, y) && status_strip_last_hit(t->strip) == kStripClose) {
            post_close(t);
            break;
        }
        if (t->toolbar->pen_up(dc, x, y)) {
            toolbar_action(t, dc, toolbar_panel_get_released(t->toolbar.get()));
            break;
        }
        CPanel* side = side_panel(t);
        if (!side->pen_up(dc, x, y)) {
            tbmenu_hide(t);  // a tap outside closes
        } else {
            repaint_panel(t, dc, side);
            t->countdown = 5;
        }
        break;
    }
    case kOverlayGuide:
        if (t->guide && t->guide->pen_up(dc, x, y)) {
            const int32_t st = t->guide->get_state();
            if (st == 4 || st == 5 || st == 19) {
                set_video_mode(kVideoFullMode);
                tbmenu_hide(t);
            } else if (st == 10) {
                tbmenu_show(t, kOverlaySettings, kFavouritesPage);
                set_video_mode(kVideoFullMode);
                t->return_flag = 0;
            }
        }
        break;
    case kOverlayStorage:
        if (t->storage && t->storage->pen_up(dc, x, y)) {
            const int32_t st = t->storage->get_state();
            if (st == 3) {
                s.channel_lists().chlist_tune_default();
                set_video_mode(kVideoFullMode);
                tbmenu_hide(t);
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
        if (!t->settings || !t->settings->pen_up(dc, x, y)) {
            tbmenu_hide(t);
        } else {
            const int32_t released = t->settings->get_released();
            if (t->sub_state == kSleepPage && (released == 8 || released == 9 || released == 10)) {
                tbmenu_hide(t);
            } else if (t->sub_state == kFavouritesPage && (released == 7 || released == 10)) {
                if (t->return_flag == 0) {
                    tbmenu_show(t, kOverlayGuide, 0);
                } else {
                    t->return_flag = 0;
                    tbmenu_hide(t);
                }
            }
        }
        break;
    case kOverlayVolume:
    case kOverlayBrightness: {
        CPanel* p = t->state == kOverlayVolume ? static_cast<CPanel*>(t->volume.get()) : t->brightness.get();
        if (!p || !p->pen_up(dc, x, y)) {
            tbmenu_hide(t);
        } else {
            t->countdown = 3;
            repaint_panel(t, dc, p);
        }
        break;
    }
    default: break;
    }
    return 0;
}

void tbmenu_cancel_mode(CTBMenu* t, Hdc dc)
{
    if (!ui_shared().pen_down)
        return;
    auto release_side = [&](CPanel* p) {
        if (!p)
            return;
        if (p == t->volume.get())
            volume_panel_on_drag_end(t->volume.get(), dc);
        else
            brightness_panel_release(t->brightness.get(), dc);
        if (t->back_dc)
            p->paint(t->back_dc);
    };
    switch (t->state) {
    case kOverlayToolbar:
        toolbar_panel_cancel(t->toolbar.get(), dc);
        release_side(side_panel(t));
        break;
    case kOverlayGuide:
    case kOverlayStorage:
    case kOverlaySettings:
        if (CHostedScreen* h = hosted(t, t->state))
            h->cancel_mode(dc);
        break;
    case kOverlayVolume: release_side(t->volume.get()); break;
    case kOverlayBrightness: release_side(t->brightness.get()); break;
    default: break;
    }
}

// ---- timers ----

void tbmenu_on_repeat_timer(CTBMenu* t, Hdc dc)
{
    bool stepped = false;
    CVolumePanel* vol = t->volume.get();
    if ((t->state == kOverlayToolbar && !side_is_brightness(t)) || t->state == kOverlayVolume) {
        const int32_t arrow = volume_panel_get_pressed(vol);
        if (arrow == CVolumePanel::kDown || arrow == CVolumePanel::kUp) {
            step_volume(arrow == CVolumePanel::kUp ? +1 : -1);
            volume_panel_set_repeat(vol);
            repaint_panel(t, dc, vol);
            t->countdown = 3;
            stepped = true;
        }
    } else if (t->state == kOverlayToolbar) {
        CBrightnessPanel* b = t->brightness.get();
        const int32_t button = brightness_panel_get_pressed(b);
        if (button == kBrightnessMinus || button == kBrightnessPlus) {
            sys_set_brightness(sys_get_brightness() + (button == kBrightnessPlus ? 1 : -1), 1);
            brightness_panel_set_repeat(b);
            repaint_panel(t, dc, b);
            t->countdown = 5;
            stepped = true;
        }
    } else if (t->state == kOverlayStorage && t->storage) {
        const int32_t held = t->storage->get_pressed();
        const int32_t arrow = volume_panel_get_pressed(vol);
        if (held == 21 || held == 22) {
            t->storage->on_repeat(dc);
            stepped = true;
        } else if (held == 26 && (arrow == CVolumePanel::kDown || arrow == CVolumePanel::kUp)) {
            step_volume(arrow == CVolumePanel::kUp ? +1 : -1);
            volume_panel_set_repeat(vol);
            repaint_panel(t, dc, vol);
            win::set_timer(t->hwnd, kTimerOverlayAutoHide, 3000);
            stepped = true;
        }
    } else if (t->state == kOverlaySettings && t->settings && ui_shared().current_view == kViewSettingsPage &&
               t->settings->current_page() == kEqualiserPage) {
        const int32_t held = t->settings->get_pressed();
        if (held >= 24 && held <= 33) {
            t->settings->draw_equalizer();
            t->settings->set_repeat(1);
            blit(t, dc, t->settings->band_rect());
            stepped = true;
        }
    }
    if (stepped) {
        t->repeating = 1;
        win::set_timer(t->hwnd, kTimerOverlayRepeat, 300);
    } else {
        t->repeating = 0;
        win::kill_timer(t->hwnd, kTimerOverlayRepeat);
    }
}

void tbmenu_on_timer(CTBMenu* t, Hdc dc, uintptr_t id)
{
    switch (id) {
    case kTimerOverlayClock:
        if (t->strip && t->back_dc) {
            if (t->state == kOverlayToolbar) {
                status_strip_paint(t->strip, t->back_dc, 0);
                blit(t, dc, panel_get_rect(t->strip));
            } else if (t->state == kOverlaySettings) {
                status_strip_paint(t->strip, t->back_dc, 1);
                Rect r = panel_get_rect(t->strip);
                r.left -= 10;
                blit(t, dc, r);
            }
        }
        if (t->countdown > 0 && --t->countdown == 0 && t->shown) {
            tbmenu_cancel_mode(t, dc);
            tbmenu_set_state(t, kOverlayHidden, 0);
        }
        break;
    case kTimerOverlayList:
    case kTimerOverlayAutoHide:
        if (t->state == kOverlayStorage && t->storage)
            t->storage->on_timer(dc, id);
        break;
    case kTimerOverlayTick:
        if (t->state == kOverlayGuide && t->guide)
            t->guide->on_timer(dc, id);
        else if (t->state == kOverlayStorage && t->storage)
            t->storage->on_timer(dc, id);
        break;
    case kTimerOverlayRepeat: tbmenu_on_repeat_timer(t, dc); break;
    default: break;
    }
}

// ---- program events ----

void tbmenu_on_app_message(CTBMenu* t, uint32_t code, intptr_t lparam)
{
    switch (code) {
    case DMBEVT_PROGRAMME_UPDATE:
        if (t->state == kOverlayGuide && t->guide)
            t->guide->select_number(uint32_t(uintptr_t(lparam) >> 16) & 0xFFFF);
        break;
    case DMBEVT_SI_PROGRESS:
        if (t->state == kOverlaySettings && t->settings) {
            int32_t finished;
            {
                WindowDc w(t->hwnd);
                finished = t->settings->on_epg_update(w.dc, code, lparam);
            }
            if (finished) {
                if (svc().store_closes_after_update() == 1) {
                    tbmenu_hide(t);
                } else {
                    ui_shared().current_view = kViewSettingsMenu;
                    t->settings->build_page();
                    t->settings->paint(t->back_dc, 1);
                }
            }
        }
        break;
    case DMBEVT_SERVICE_CHECK:
        if (t->state == kOverlaySettings && t->settings) {
            if (t->return_flag) {
                t->return_flag = 0;
                tbmenu_hide(t);
            } else {
                ui_shared().current_view = kViewSettingsMenu;
                t->settings->build_page();
                t->settings->paint(t->back_dc, 1);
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
            post_close(t);
        } else if (key) {
            const uint32_t message = code == DMBEVT_REMOTE_KEY_DOWN   ? g_app.rcKeyDown.load()
                                     : code == DMBEVT_REMOTE_KEY_LONG ? g_app.rcKeyLong.load()
                                                                      : g_app.rcKeyUp.load();
            WindowDc w(t->hwnd);
            tbmenu_remote_key(t, w.dc, message, key);
        }
        return;  // consumed
    }
    case DMBEVT_GUIDE_REPAINT:
        if (t->state == kOverlayGuide && t->guide)
            t->guide->paint(t->back_dc, 1);
        return;  // consumed
    default: break;
    }
    post_owner(t, code, lparam);
}

// ---- the window procedure ----

namespace {

// Puts the display back after another program had it: backlight, LCD and the picture.
void deferred_resume()
{
    OverlayServices& s = svc();
    g_app.resumePending = 0;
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
    win::post_message(g_app.mainWindow.load(), WM_DMB_EVENT, DMBEVT_DISPLAY_RESUME, 0);
}

}  // namespace

CTBMenu* tbmenu_of(win::Hwnd h)
{
    return win::window_class(h) == kClassName ? reinterpret_cast<CTBMenu*>(win::get_window_data(h)) : nullptr;
}

win::LResult tbmenu_wndproc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg == win::WM_CREATE) {
        // The object comes with the creation; the window keeps it as its data.
        const auto* create = reinterpret_cast<void* const*>(lp);
        if (auto* created = static_cast<CTBMenu*>(create ? *create : nullptr)) {
            win::set_window_data(h, intptr_t(created));
            tbmenu_on_create(created, h);
        }
        return 0;
    }
    CTBMenu* t = tbmenu_of(h);
    if (!t || t->hwnd != h)
        return win::def_window_proc(h, msg, wp, lp);

    if (msg != 0 && (msg == g_app.rcKeyDown.load() || msg == g_app.rcKeyLong.load() || msg == g_app.rcKeyUp.load())) {
        WindowDc w(h);
        tbmenu_remote_key(t, w.dc, msg, uint32_t(lp));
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
            if (front && front != t->owner && win::get_window(front, win::GW_OWNER) != t->owner &&
                win::get_window_rect(front, &r) && r.bottom - r.top >= 1 && !reg_is_volume_popup())
                plat::phone::shell_fullscreen(h, 1);
        }
        return 0;
    case win::WM_PAINT: {
        win::PaintStruct ps;
        win::begin_paint(h, &ps);
        // The paint rectangle is in window coordinates; the back buffer in panel ones.
        const Rect& r = ps.paint;
        tbmenu_blit_rect(t, ps.hdc, r.left + t->rect.left, r.top + t->rect.top, r.right + t->rect.left,
                         r.bottom + t->rect.top);
        win::end_paint(h, &ps);
        return 0;
    }
    case win::WM_CLOSE:
        // The end key, remote key 1 or the strip's close: the program closes through the
        // owner. The window and the object stay usable, for the owner may refuse.
        tbmenu_hide(t);
        if (t->owner) {
            if (g_app.topWindow.load() == uint32_t(h))
                g_app.topWindow = t->owner;
            win::post_message(t->owner, win::WM_CLOSE, wp, lp);
        }
        if (svc().video_get_mode() == kVideoWindowMode)
            set_video_mode(kVideoFullMode);
        return 0;
    case win::WM_ERASEBKGND:
        if (g_app.resumePending.load() && g_app.powerState.load() == kAppPowerAwake)
            deferred_resume();
        return 1;
    case win::WM_CANCELMODE: {
        WindowDc w(h);
        tbmenu_cancel_mode(t, w.dc);
        return 0;
    }
    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
        if (!t->shown) {
            g_app.topWindow = t->owner;
            win::post_message(t->owner, msg, wp, lp);
        } else if (msg == win::WM_KEYDOWN) {
            WindowDc w(h);
            tbmenu_key_down(t, w.dc, uint32_t(wp));
        }
        return 0;
    case win::WM_TIMER: {
        WindowDc w(h);
        tbmenu_on_timer(t, w.dc, wp);
        return 0;
    }
    case win::WM_MOUSEMOVE:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP: {
        // Pen points come in window coordinates; the panels use the panel's.
        const int32_t x = win::lparam_x(lp) + t->rect.left, y = win::lparam_y(lp) + t->rect.top;
        WindowDc w(h);
        if (msg == win::WM_MOUSEMOVE)
            tbmenu_pen_move(t, w.dc, x, y);
        else if (msg == win::WM_LBUTTONDOWN)
            tbmenu_pen_down(t, w.dc, x, y);
        else
            tbmenu_pen_up(t, w.dc, x, y);
        return 0;
    }
    case WM_DMB_EVENT: tbmenu_on_app_message(t, uint32_t(wp), lp); return 0;
    default: return win::def_window_proc(h, msg, wp, lp);
    }
}

}  // namespace ui
