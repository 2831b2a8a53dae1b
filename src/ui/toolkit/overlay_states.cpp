/*
 * Carries out what the overlay does with keys, pen, timers and program events in the state shown,
 * with one object for each state and all of them working on the shared menu object behind m_menu.
 * On entry a state prepares what it needs, such as the window rectangle, the strip or the
 * countdown, and answers the overlay-context word; its paint then draws into the context given.
 * Input goes first to the panel or hosted screen, whose answer decides whether the state repaints,
 * posts an event to the owner, or switches state through show and hide. The bars share helpers for
 * keys, held arrows and releases, and the hosted screens share plain forwarding.
 */
#include "ui/toolkit/overlay_states.h"

#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/ui_state.h"

namespace gdi = plat::gdi;
namespace win = plat::win;
using gdi::Hdc;
using gdi::Rect;

namespace ui {

using namespace tbmenu;

namespace {

// Page numbers of the settings screen, compared with the sub-state and with current_page; 0 stands
// for the menu.
constexpr int32_t kFavouritesPage = 4, kRatingPage = 3, kSleepPage = 6, kEqualiserPage = 9;

// Callers test this in two ways: 2 is a recording that can be stopped, 0 an idle recorder that can
// start. With any other value the record key does nothing.
uint32_t recorder_state() { return svc().record_state(); }
// Takes 1 for the next channel and 0 for the previous one.
void step_channel(int32_t up) { svc().channel_lists().chlist_step(up); }
// Counts from the system's level at this moment, not from a copy kept here, so a change made
// elsewhere is not undone.
void step_volume(int32_t delta) { sys_set_volume(sys_get_volume() + delta); }

}  // namespace

// ---- every state ----

CTBMenu::COverlayState::Stroke CTBMenu::COverlayState::track(int32_t x, int32_t y)
{
    // The tracker has to be given this point before it is asked about the drag, so the two calls
    // keep this order.
    const int32_t direction = svc().flick_track(x, y, 0);
    // Asked at every move: the tracker gives up the drag once the pen strays.
    const bool drag = svc().flick_is_drag();
    return {direction, drag};
}

// A state with no level to drag still feeds the tracker, so that the stroke can end as a flick.
void CTBMenu::COverlayState::stroke(Hdc, int32_t x, int32_t y) { track(x, y); }

uintptr_t CTBMenu::CHiddenState::enter(int32_t)
{
    if (m_menu.m_strip)
        m_menu.m_strip->show(0, 0);
    // Zero means no auto-hide; take_screen_rect sets the same for the hosted screens.
    m_menu.m_countdown = 0;
    return kOverlayContextLive;
}

// ---- the bars ----

int32_t CTBMenu::CBarState::key_down(Hdc dc, uint32_t vk)
{
    if (vk == kVkCamera) {
        // A capture, or the end of the recording under way.
        if (recorder_state() != 2) {
            // Hidden before the event goes out, so that the overlay no longer lies over the
            // picture when the owner acts on it.
            m_menu.hide();
            m_menu.post_owner(DMBEVT_CAPTURE_START);
        } else {
            m_menu.post_owner(DMBEVT_RECORD_STOP);
        }
        return 1;
    }
    if (vk == kVkRecord) {
        // Recording starts from idle only. When the recorder is busy the key is still consumed but
        // does nothing; the camera key is the one that stops a recording.
        if (recorder_state() == 0) {
            m_menu.hide();
            m_menu.post_owner(DMBEVT_RECORD_START);
        }
        return 1;
    }
    // The answer is 1 even when the bar ignores the key, so the key counts as consumed.
    bar_key(dc, vk);
    return 1;
}

void CTBMenu::CBarState::panel_key(Hdc dc, CPanel* p, uint32_t vk)
{
    // Only a key the panel takes repaints it and renews the countdown; an ignored key lets the
    // auto-hide run on. With no panel, nothing happens.
    if (p && p->key_down(dc, vk)) {
        m_menu.repaint_panel(dc, p);
        restart();
    }
}

bool CTBMenu::CBarState::volume_remote_key(Hdc dc, uint32_t message, uint32_t key)
{
    CVolumePanel* vol = m_menu.m_volume.get();
    // The same volume bar serves the storage box's playback in layout 1, so the layout is put back
    // before the bar handles the key.
    vol->set_layout(0);
    if (!vol->remote_key(dc, message, key))
        return false;
    m_menu.repaint_panel(dc, vol);
    restart();
    return true;
}

bool CTBMenu::CBarState::repeat_volume_arrow(Hdc dc)
{
    CVolumePanel* vol = m_menu.m_volume.get();
    const int32_t arrow = vol->get_pressed();
    // False means that no arrow is held and nothing was changed.
    if (arrow != CVolumePanel::kDown && arrow != CVolumePanel::kUp)
        return false;
    // One step for each repeat: with the up arrow held, level 7 becomes 8. The level is set before
    // the repaint, so the bar shows the new value.
    step_volume(arrow == CVolumePanel::kUp ? +1 : -1);
    vol->set_repeat();
    m_menu.repaint_panel(dc, vol);
    // A held arrow keeps the volume bar's three seconds, over the toolbar as well.
    m_menu.m_countdown = kBarSeconds;
    return true;
}

void CTBMenu::CBarState::release_bar(Hdc dc, CPanel* p)
{
    if (!p)
        return;
    // The two bars let go through different methods, so the panel is told apart by its address;
    // anything that is not the volume bar is taken as the brightness bar.
    if (p == m_menu.m_volume.get())
        m_menu.m_volume->on_drag_end(dc);
    else
        m_menu.m_brightness->release(dc);
    // Brings the back buffer in line with the released bar; a later copy to the window would
    // otherwise bring back the pressed look.
    if (m_menu.m_back_dc)
        p->paint(m_menu.m_back_dc);
}

// ---- state 1: the toolbar ----

// The brightness bar when the toolbar selects it (and there is one), else the volume bar.
bool CTBMenu::CToolbarState::side_is_brightness() const
{
    // Selection 1 counts only if a brightness bar exists. Painting, pen, keys and repeat all
    // decide through this one test, so they agree on which panel is up.
    return m_menu.m_toolbar && m_menu.m_toolbar->get_side_panel() == 1 && m_menu.m_brightness;
}

CPanel* CTBMenu::CToolbarState::side_panel() const
{
    if (side_is_brightness())
        return m_menu.m_brightness.get();
    return m_menu.m_volume.get();
}

uintptr_t CTBMenu::CToolbarState::enter(int32_t)
{
    CTBMenu& m = m_menu;
    if (m.m_toolbar) {
        // Each entry starts with the volume bar, whichever panel was selected last time.
        m.m_toolbar->set_side_panel(0);
        m.m_rect = m.m_toolbar->get_rect();
    }
    if (m.m_strip)
        m.m_strip->show(1, 0);
    restart();
    return kOverlayContextLive;
}

void CTBMenu::CToolbarState::paint(Hdc dc)
{
    CTBMenu& m = m_menu;
    if (m.m_strip)
        m.m_strip->paint(dc, 0);
    if (m.m_toolbar)
        m.m_toolbar->paint(dc);
    if (side_is_brightness()) {
        m.m_brightness->paint(dc);
    } else {
        m.m_volume->set_layout(0);
        m.m_volume->paint(dc);
    }
}

void CTBMenu::CToolbarState::bar_key(Hdc dc, uint32_t vk)
{
    // Left and right belong to the channels here, so the side panel gets only the other keys.
    if (vk == kVkRight || vk == kVkLeft)
        step_channel(vk == kVkRight ? 1 : 0);
    else
        panel_key(dc, side_panel(), vk);
}

// The favourite key or button: the next favourite channel shown on the toolbar, or the
// offer to set some (the favourites page then closes the overlay).
void CTBMenu::CToolbarState::favourite(Hdc dc, bool repaint_on_8)
{
    // Result 1 repaints for both callers; result 8 repaints for the toolbar button, which passes
    // true, and not for the remote key, which passes false.
    const int32_t r = m_menu.next_favourite(1);
    // The offer may have taken the overlay away: it is read only after a selection.
    if ((r == 1 || (repaint_on_8 && r == 8)) && m_menu.m_current == this)
        m_menu.repaint_toolbar(dc);
}

void CTBMenu::CToolbarState::remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key)
{
    CTBMenu& m = m_menu;
    // Only the volume bar acts on the press itself. Channel, camera and favourite keys wait,
    // because a short press and a long one do different things: the release steps one channel or
    // captures, the long press changes the channel mode or records.
    if (press == RemotePress::kDown) {
        if (!side_is_brightness())
            volume_remote_key(dc, message, key);
        return;
    }
    if (press == RemotePress::kUp) {
        switch (key) {
        case kRemoteNext:
        case kRemotePrevious:
            // A long press is followed by a release of the same key, and this test keeps it from
            // acting twice. Holding the next key changes the mode, and its release must not step a
            // channel as well.
            if (!ui_shared().long_press)
                step_channel(key == kRemoteNext ? 1 : 0);
            return;
        case kRemoteFavourite: favourite(dc, false); return;
        case kRemoteClose: m.post_close(); return;
        case kRemoteCamera:
            if (!ui_shared().long_press) {
                if (recorder_state() == 2) {
                    m.post_owner(DMBEVT_RECORD_STOP);
                } else {
                    m.hide();
                    m.post_owner(DMBEVT_CAPTURE_START);
                }
            }
            return;
        default: break;
        }
    } else {
        switch (key) {
        case kRemoteNext:
        case kRemotePrevious: svc().channel_lists().chlist_next_mode(key == kRemoteNext ? 1 : 0); return;
        case kRemoteCamera:
            if (recorder_state() == 0) {
                m.hide();
                m.post_owner(DMBEVT_RECORD_START);
            }
            return;
        default: break;
        }
    }
    // Any other key is the volume's: over the brightness bar it brings the volume bar back.
    if (side_is_brightness()) {
        // This event only swaps the panels and leaves the level as it is; later ones reach the
        // volume bar.
        m.m_toolbar->set_side_panel(0);
        m.repaint_toolbar(dc);
    } else {
        volume_remote_key(dc, message, key);
    }
}

int32_t CTBMenu::CToolbarState::pen_down(Hdc dc, int32_t x, int32_t y)
{
    CTBMenu& m = m_menu;
    // Toolbar, visible strip and side panel are asked in turn, and the first to take the pen ends
    // the search. A result of 0 means the stroke began on no control.
    int32_t hit = m.m_toolbar->pen_down(dc, x, y);
    if (!hit && m.m_strip && m.m_strip->is_visible())
        hit = m.m_strip->pen_down(dc, x, y);
    if (!hit)
        hit = side_panel()->pen_down(dc, x, y);
    return hit;
}

// A drag along the side panel sets its level under the pen.
void CTBMenu::CToolbarState::stroke(Hdc dc, int32_t x, int32_t y)
{
    CTBMenu& m = m_menu;
    const Stroke s = track(x, y);
    // While a toolbar button is held the stroke moves no level and does not renew the countdown.
    // The tracker already has the point, since track ran first.
    if (m.m_toolbar->get_pressed() != kTbNone)
        return;
    if (s.drag) {
        if (!side_is_brightness()) {
            m.drag_volume(dc, s.direction, x, y, 0);
        } else {
            const int32_t level = m.m_brightness->hit(s.direction, x, y);
            // Many moves fall on the same level, so the backlight is set and the bar repainted
            // only when the level differs from the current one.
            if (level != sys_get_brightness()) {
                sys_set_brightness(level, 1);
                m.repaint_panel(dc, m.m_brightness.get());
            }
        }
    }
    restart();
}

// Draws nothing; a move just puts off the auto-hide.
void CTBMenu::CToolbarState::pen_move(Hdc, int32_t, int32_t) { restart(); }

// A flick across steps the channel.
bool CTBMenu::CToolbarState::on_flick(Hdc, int32_t gesture)
{
    // Gestures 1 and 2 are refused here, whereas the volume bar alone uses them for the level. Of
    // the other two, 4 goes to the next channel and 3 to the previous one.
    if (gesture != 3 && gesture != 4)
        return false;
    step_channel(gesture == 4 ? 1 : 0);
    return true;
}

void CTBMenu::CToolbarState::pen_up(Hdc dc, int32_t x, int32_t y)
{
    CTBMenu& m = m_menu;
    // The strip gets the release first. Unless it was its close button, the release goes on to the
    // toolbar and then to the side panel.
    if (m.m_strip && m.m_strip->pen_up(dc, x, y) && m.m_strip->last_hit() == kStripClose) {
        m.post_close();
        return;
    }
    if (m.m_toolbar->pen_up(dc, x, y)) {
        button(dc, m.m_toolbar->get_released());
        return;
    }
    CPanel* side = side_panel();
    if (!side->pen_up(dc, x, y)) {
        m.hide();  // a tap outside closes
    } else {
        m.repaint_panel(dc, side);
        restart();
    }
}

void CTBMenu::CToolbarState::button(Hdc dc, int32_t id)
{
    CTBMenu& m = m_menu;
    // Renewed before the action, not after it: hiding or opening a hosted screen sets the
    // countdown to 0, and a restart afterwards would set it running again in a state without
    // auto-hide.
    restart();
    switch (id) {
    case kTbSideToggle:
        // The toggle changed in the window only: the whole overlay again, so the back
        // buffer holds the new toggle and the new side panel.
        m.repaint_toolbar(dc);
        break;
    case kTbChannelPanel:
        // Sent rather than posted, so the owner has finished with the event before the overlay
        // hides.
        win::send_message(m.m_owner, WM_DMB_EVENT, DMBEVT_PANEL_SHOW, 1);
        m.hide();
        break;
    case kTbNext:
    case kTbPrevious:
        step_channel(id == kTbNext ? 1 : 0);
        m.repaint_toolbar(dc);
        break;
    case kTbFavourite: favourite(dc, true); break;
    case kTbChannelEntry:
        m.hide();
        m.post_owner(DMBEVT_CHANNEL_ENTRY);
        break;
    case kTbCall: sys_inject_key(uint8_t(kVkTalk)); break;
    case kTbMessages: sys_run_mms_client(nullptr); break;
    case kTbVideoGuide:
    case kTbAudioGuide: m.show(kOverlayGuide, 0); break;
    case kTbCapture:
        m.hide();
        m.post_owner(DMBEVT_CAPTURE_START);
        break;
    case kTbRecord:
    case kTbAudioRecord: {
        // Read before hiding and used after it. Any nonzero state counts as busy, so the one
        // button both starts and stops.
        const bool busy = recorder_state() != 0;
        m.hide();
        m.post_owner(busy ? DMBEVT_RECORD_STOP : DMBEVT_RECORD_START);
        break;
    }
    case kTbVideoStorage:
    case kTbAudioStorage: m.show(kOverlayStorage, 0); break;
    case kTbScreenSetting: {
        // Mode 1 becomes 2, and everything else, including an unset 0, becomes 1; the stored word
        // is therefore 1 or 2 afterwards.
        const uint32_t mode = svc().display_mode() == 1 ? 2 : 1;
        svc().set_display_mode(mode);
        set_video_mode(mode);
        break;
    }
    case kTbVideoSettings:
    case kTbAudioSettings: m.show(kOverlaySettings, 0); break;
    default: break;
    }
}

void CTBMenu::CToolbarState::cancel_mode(Hdc dc)
{
    // Both are released because the pen may have been holding either a toolbar button or the side
    // panel.
    m_menu.m_toolbar->cancel(dc);
    release_bar(dc, side_panel());
}

void CTBMenu::CToolbarState::on_clock(Hdc dc)
{
    // Drawn in the back buffer and copied from there, so buffer and window stay alike and only the
    // strip's rectangle is touched.
    m_menu.m_strip->paint(m_menu.m_back_dc, 0);
    m_menu.blit(dc, m_menu.m_strip->get_rect());
}

bool CTBMenu::CToolbarState::repeat_step(Hdc dc)
{
    if (!side_is_brightness())
        return repeat_volume_arrow(dc);
    CBrightnessPanel* b = m_menu.m_brightness.get();
    const int32_t button = b->get_pressed();
    // With no button held the level stays and the countdown is not renewed.
    if (button != kBrightnessMinus && button != kBrightnessPlus)
        return false;
    sys_set_brightness(sys_get_brightness() + (button == kBrightnessPlus ? 1 : -1), 1);
    b->set_repeat();
    m_menu.repaint_panel(dc, b);
    // Goes through restart, where a held volume arrow writes kBarSeconds instead.
    restart();
    return true;
}

// ---- state 5: the volume bar alone ----

uintptr_t CTBMenu::CVolumeState::enter(int32_t)
{
    // The qualified call takes the base panel's rectangle, bypassing any get_rect of the volume
    // bar's own.
    m_menu.m_rect = m_menu.m_volume->CPanel::get_rect();
    restart();
    return kOverlayContextLive;
}

void CTBMenu::CVolumeState::paint(Hdc dc)
{
    m_menu.m_volume->set_layout(0);
    m_menu.m_volume->paint(dc);
}

void CTBMenu::CVolumeState::bar_key(Hdc dc, uint32_t vk)
{
    if (vk == kVkRight || vk == kVkLeft)
        step_channel(vk == kVkRight ? 1 : 0);
    else
        panel_key(dc, m_menu.m_volume.get(), vk);
}

// The favourite key the volume bar leaves: the next favourite, or the offer to set some
// (the favourites page then closes the overlay).
void CTBMenu::CVolumeState::remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key)
{
    // The bar is offered the key at each phase of the press, but the favourite acts on the release
    // alone, so one press moves on by one favourite.
    if (!volume_remote_key(dc, message, key) && press == RemotePress::kUp && key == kRemoteFavourite)
        m_menu.next_favourite(1);
}

int32_t CTBMenu::CVolumeState::pen_down(Hdc dc, int32_t x, int32_t y) { return m_menu.m_volume->pen_down(dc, x, y); }

void CTBMenu::CVolumeState::stroke(Hdc dc, int32_t x, int32_t y)
{
    const Stroke s = track(x, y);
    if (s.drag)
        m_menu.drag_volume(dc, s.direction, x, y, 0);
    // Each point of the stroke renews the countdown, whether or not it is a drag.
    restart();
}

void CTBMenu::CVolumeState::pen_move(Hdc, int32_t, int32_t) { restart(); }

// A flick across steps the channel, a flick up or down the volume.
bool CTBMenu::CVolumeState::on_flick(Hdc dc, int32_t gesture)
{
    if (gesture == 3 || gesture == 4) {
        step_channel(gesture == 4 ? 1 : 0);
        return true;
    }
    if (gesture == 1 || gesture == 2) {
        step_volume(gesture == 1 ? +1 : -1);
        m_menu.repaint_panel(dc, m_menu.m_volume.get());
        // The toolbar's five seconds, not the bar's three.
        m_menu.m_countdown = kToolbarSeconds;
        return true;
    }
    return false;
}

void CTBMenu::CVolumeState::pen_up(Hdc dc, int32_t x, int32_t y)
{
    CVolumePanel* vol = m_menu.m_volume.get();
    // A release the bar does not claim closes the overlay.
    if (!vol->pen_up(dc, x, y)) {
        m_menu.hide();
    } else {
        restart();
        m_menu.repaint_panel(dc, vol);
    }
}

void CTBMenu::CVolumeState::cancel_mode(Hdc dc) { release_bar(dc, m_menu.m_volume.get()); }

bool CTBMenu::CVolumeState::repeat_step(Hdc dc) { return repeat_volume_arrow(dc); }

// ---- state 6: the brightness bar alone ----

uintptr_t CTBMenu::CBrightnessState::enter(int32_t)
{
    CBrightnessPanel* b = m_menu.m_brightness.get();
    // Without a brightness bar the state can still be entered: it takes the full panel as its
    // rectangle and paints nothing.
    m_menu.m_rect = b ? b->CPanel::get_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
    restart();
    return kOverlayContextLive;
}

void CTBMenu::CBrightnessState::paint(Hdc dc)
{
    if (m_menu.m_brightness)
        m_menu.m_brightness->paint(dc);
}

// Left and right go to the bar here, unlike in the volume state, where they step the channel.
void CTBMenu::CBrightnessState::bar_key(Hdc dc, uint32_t vk) { panel_key(dc, m_menu.m_brightness.get(), vk); }

int32_t CTBMenu::CBrightnessState::pen_down(Hdc dc, int32_t x, int32_t y)
{
    return m_menu.m_brightness ? m_menu.m_brightness->pen_down(dc, x, y) : 0;
}

void CTBMenu::CBrightnessState::pen_up(Hdc dc, int32_t x, int32_t y)
{
    CBrightnessPanel* b = m_menu.m_brightness.get();
    // If there is no bar, any release closes the overlay.
    if (!b || !b->pen_up(dc, x, y)) {
        m_menu.hide();
    } else {
        restart();
        m_menu.repaint_panel(dc, b);
    }
}

void CTBMenu::CBrightnessState::cancel_mode(Hdc dc) { release_bar(dc, m_menu.m_brightness.get()); }

// ---- the hosted screens ----

void CTBMenu::CScreenState::take_screen_rect()
{
    const CHostedScreen* s = screen();
    // A screen that was left out gives the full panel, so the rectangle is valid either way.
    m_menu.m_rect = s ? s->screen_rect() : Rect{0, 0, kPanelWidth, kPanelHeight};
    // Hosted screens have no auto-hide, so a countdown left by a bar is cleared.
    m_menu.m_countdown = 0;
}

int32_t CTBMenu::CScreenState::key_down(Hdc dc, uint32_t vk)
{
    CHostedScreen* s = screen();
    // The volume bar gets the keys the screen leaves. Its answer is not used: the key counts as
    // consumed in any case.
    if (!s || !s->key_down(dc, vk))
        m_menu.m_volume->key_down(dc, vk);
    return 1;
}

void CTBMenu::CScreenState::remote_key(Hdc dc, uint32_t message, RemotePress, uint32_t key)
{
    // The screen's answer is dropped here; the guide has its own version because it needs that
    // answer for the favourite key.
    if (CHostedScreen* s = screen())
        s->remote_key(dc, message, key);
}

int32_t CTBMenu::CScreenState::pen_down(Hdc dc, int32_t x, int32_t y)
{
    CHostedScreen* s = screen();
    return s ? s->pen_down(dc, x, y) : 0;
}

void CTBMenu::CScreenState::cancel_mode(Hdc dc)
{
    if (CHostedScreen* s = screen())
        s->cancel_mode(dc);
}

// ---- state 2: the channel guide ----

uintptr_t CTBMenu::CGuideState::enter(int32_t)
{
    take_screen_rect();
    return kOverlayContextLive;
}

void CTBMenu::CGuideState::paint(Hdc dc)
{
    CHostedGuide* guide = m_menu.m_guide.get();
    if (!guide)
        return;
    // Set first, because reload builds the rows of the current view.
    ui_shared().current_view = kViewGuideChannels;
    // The list of the service tuned: premium, else by its kind (video, audio), else by
    // the kind of the tuning under way; neither keeps the list shown last.
    OverlayServices& s = svc();
    // The two low bits of each word give the kind: 2 is video, 1 is audio, 0 and 3 decide nothing.
    // With tuning flags 4 (low bits 0) and a pending kind of 1, the first word is passed over and
    // the second gives 35.
    int32_t mode = 0;
    if (s.current_premium()) {
        mode = 36;
    } else {
        for (uint32_t word : {s.tuning().tune_mode_flags(), s.tuning().pending_kind()}) {
            if ((word & 3) == 2)
                mode = 34;
            else if ((word & 3) == 1)
                mode = 35;
            if (mode)
                break;
        }
    }
    // The list is chosen before the reload, so that the rows are built for it.
    if (mode)
        guide->set_list_mode(mode);
    guide->reload(1);
    guide->paint(dc, 0);
}

// The favourite key the guide leaves: the next favourite, or the offer to set some (the
// favourites page then comes back to the guide).
void CTBMenu::CGuideState::remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key)
{
    CHostedGuide* guide = m_menu.m_guide.get();
    if (!(guide && guide->remote_key(dc, message, key)) && press == RemotePress::kUp && key == kRemoteFavourite)
        m_menu.next_favourite(0);
}

void CTBMenu::CGuideState::pen_up(Hdc dc, int32_t x, int32_t y)
{
    CTBMenu& m = m_menu;
    CHostedGuide* guide = m.m_guide.get();
    if (!guide || !guide->pen_up(dc, x, y))
        return;
    // Read only after the guide has claimed the release; values other than those below need
    // nothing from the overlay.
    const int32_t st = guide->get_state();
    if (st == 4 || st == 5 || st == 19) {
        set_video_mode(kVideoFullMode);
        m.hide();
    } else if (st == 10) {
        m.show(kOverlaySettings, kFavouritesPage);
        set_video_mode(kVideoFullMode);
        // Makes the favourites page come back to the guide when it closes; a 1 left from an
        // earlier use would close the overlay instead.
        m.m_return_flag = 0;
    }
}

void CTBMenu::CGuideState::on_timer(Hdc dc, uintptr_t id)
{
    // Timers 10 and 11 belong to the storage box and are not passed to the guide.
    if (id == kTimerOverlayTick && m_menu.m_guide)
        m_menu.m_guide->on_timer(dc, id);
}

void CTBMenu::CGuideState::on_event(uint32_t code, intptr_t lparam)
{
    CHostedGuide* guide = m_menu.m_guide.get();
    if (!guide)
        return;
    // The service number is the upper half of the low 32 bits: 0x00120034 gives 0x12, which is 18.
    if (code == DMBEVT_PROGRAMME_UPDATE)
        guide->select_number(uint32_t(uintptr_t(lparam) >> 16) & 0xFFFF);
    else if (code == DMBEVT_GUIDE_REPAINT)
        guide->paint(m_menu.m_back_dc, 1);
}

// ---- state 3: the storage box ----

uintptr_t CTBMenu::CStorageState::enter(int32_t)
{
    // Live TV stops while the storage box is up.
    svc().view_kill_osd_timer();
    svc().media().media_stop_timer(1u);
    reg_set_channel_mode(0);
    m_menu.post_owner(DMBEVT_LIVE_SUSPEND, 0);
    take_screen_rect();
    return kOverlayContextScreen;
}

void CTBMenu::CStorageState::paint(Hdc dc)
{
    if (CHostedStorageBox* box = m_menu.m_storage.get()) {
        // A full paint goes back to this view even if a preview or playback was up; it is set
        // before the rows are reloaded.
        ui_shared().current_view = kViewStorageBox;
        box->reload();
        box->paint(dc, 0);
    }
}

// The picture preview goes over what was copied.
void CTBMenu::CStorageState::on_copied(Hdc window_dc)
{
    if (m_menu.m_storage)
        m_menu.m_storage->load_selected(window_dc);
}

void CTBMenu::CStorageState::stroke(Hdc dc, int32_t x, int32_t y)
{
    const int32_t view = ui_shared().current_view;
    // The recording preview and the picture take flicks only.
    if (view == kViewRecordingPreview || view == kViewPicture) {
        // No drag is looked for, but the tracker still needs the points to recognise a flick.
        svc().flick_track(x, y, 1);
        return;
    }
    const Stroke s = track(x, y);
    // During playback a drag sets the volume and keeps the playback controls up.
    if (view == kViewPlayback && s.drag) {
        m_menu.drag_volume(dc, s.direction, x, y, 1);
        // Setting a timer that is already running starts its 3000 ms afresh, so the controls stay
        // while the drag goes on.
        win::set_timer(m_menu.m_hwnd, kTimerOverlayAutoHide, 3000);
    }
}

bool CTBMenu::CStorageState::on_flick(Hdc dc, int32_t gesture)
{
    // All four directions go to the box, and its own answer decides whether the flick was used.
    return gesture >= 1 && gesture <= 4 && m_menu.m_storage && m_menu.m_storage->on_flick(dc, gesture);
}

void CTBMenu::CStorageState::pen_up(Hdc dc, int32_t x, int32_t y)
{
    CTBMenu& m = m_menu;
    CHostedStorageBox* box = m.m_storage.get();
    if (!box || !box->pen_up(dc, x, y))
        return;
    const int32_t st = box->get_state();
    if (st == 3) {
        // Back to live TV.
        svc().channel_lists().chlist_tune_default();
        set_video_mode(kVideoFullMode);
        m.hide();
    } else if (st == 25) {
        uint32_t mode = svc().display_mode();
        // Only 1 and 2 are swapped and stored. Any other word is handed to set_video_mode
        // unchanged, whereas the toolbar's button would turn it into 1.
        if (mode == 1 || mode == 2) {
            mode = mode == 1 ? 2 : 1;
            svc().set_display_mode(mode);
        }
        set_video_mode(mode);
    }
}

void CTBMenu::CStorageState::on_timer(Hdc dc, uintptr_t id)
{
    if (m_menu.m_storage)
        m_menu.m_storage->on_timer(dc, id);
}

// A held seek button, or a held arrow of the playback's volume bar.
bool CTBMenu::CStorageState::repeat_step(Hdc dc)
{
    CTBMenu& m = m_menu;
    CHostedStorageBox* box = m.m_storage.get();
    if (!box)
        return false;
    CVolumePanel* vol = m.m_volume.get();
    const int32_t held = box->get_pressed();
    const int32_t arrow = vol->get_pressed();
    if (held == 21 || held == 22) {
        box->on_repeat(dc);
        return true;
    }
    // Both answers are needed: the box reports that its control 26 is held, and the volume bar
    // tells which arrow it is.
    if (held == 26 && (arrow == CVolumePanel::kDown || arrow == CVolumePanel::kUp)) {
        step_volume(arrow == CVolumePanel::kUp ? +1 : -1);
        vol->set_repeat();
        // Layout 1 keeps the bar in its playback form; the box's timer, not the overlay's
        // countdown, is then renewed.
        m.repaint_panel(dc, vol, 1);
        win::set_timer(m.m_hwnd, kTimerOverlayAutoHide, 3000);
        return true;
    }
    return false;
}

// ---- state 4: the settings ----

uintptr_t CTBMenu::CSettingsState::enter(int32_t sub_state)
{
    CTBMenu& m = m_menu;
    if (m.m_strip)
        m.m_strip->show(1, 0);
    // Only the window mode is changed to full; in any other mode the picture is left as it is.
    if (svc().media().video_get_mode() == kVideoWindowMode)
        set_video_mode(kVideoFullMode);
    // The rating page opened directly closes the overlay when it is done.
    if (sub_state == kRatingPage)
        m.m_return_flag = 1;
    take_screen_rect();
    return kOverlayContextScreen;
}

// The page open now (the menu: 0).
void CTBMenu::CSettingsState::refresh_sub_state()
{
    CHostedSettings* settings = m_menu.m_settings.get();
    // The page number is valid only in the page view, so any other view gives 0. After the sleep
    // page is opened from the menu, for example, the sub-state becomes 6.
    m_menu.m_sub_state = ui_shared().current_view == kViewSettingsPage && settings ? settings->current_page() : 0;
}

void CTBMenu::CSettingsState::paint(Hdc dc)
{
    CHostedSettings* settings = m_menu.m_settings.get();
    if (!settings)
        return;
    // The view, and for a page its number, must be set before build_page, which builds whatever is
    // current. Sub-state 4 opens the favourites directly; 0 gives the menu.
    if (m_menu.m_sub_state) {
        ui_shared().current_view = kViewSettingsPage;
        settings->set_page(m_menu.m_sub_state);
    } else {
        ui_shared().current_view = kViewSettingsMenu;
    }
    settings->build_page();
    settings->paint(dc, 0);
}

void CTBMenu::CSettingsState::on_earjack()
{
    if (m_menu.m_settings)
        m_menu.m_settings->on_earjack_removed();
}

void CTBMenu::CSettingsState::pen_move(Hdc dc, int32_t x, int32_t y)
{
    if (m_menu.m_settings)
        m_menu.m_settings->pen_move(dc, x, y);
}

bool CTBMenu::CSettingsState::on_flick(Hdc dc, int32_t gesture)
{
    // Only up and down flicks are offered to the screen; sideways ones count as unused.
    return (gesture == 1 || gesture == 2) && m_menu.m_settings && m_menu.m_settings->on_flick(dc, gesture);
}

void CTBMenu::CSettingsState::pen_up(Hdc dc, int32_t x, int32_t y)
{
    CTBMenu& m = m_menu;
    CHostedSettings* settings = m.m_settings.get();
    // A release the settings do not claim closes the overlay, whereas the guide and the storage
    // box ignore it.
    if (!settings || !settings->pen_up(dc, x, y)) {
        m.hide();
        return;
    }
    const int32_t released = settings->get_released();
    // Control numbers mean something only together with the page: 10 closes the overlay on the
    // sleep page, but on the favourites page it follows the return flag.
    if (m.m_sub_state == kSleepPage && (released == 8 || released == 9 || released == 10)) {
        m.hide();
    } else if (m.m_sub_state == kFavouritesPage && (released == 7 || released == 10)) {
        // The favourites page goes back where it was offered from.
        if (m.m_return_flag == 0) {
            m.show(kOverlayGuide, 0);
        } else {
            // Cleared as it is used, so the next favourites page starts with the way back to the
            // guide.
            m.m_return_flag = 0;
            m.hide();
        }
    }
}

// The strip's clock, drawn for the settings (and a little wider to its left).
void CTBMenu::CSettingsState::on_clock(Hdc dc)
{
    m_menu.m_strip->paint(m_menu.m_back_dc, 1);
    Rect r = m_menu.m_strip->get_rect();
    // The rectangle is a local copy, so only this one blit is widened: a left edge at 300 would
    // become 290.
    r.left -= 10;
    m_menu.blit(dc, r);
}

// A held band button of the equaliser page.
bool CTBMenu::CSettingsState::repeat_step(Hdc dc)
{
    CHostedSettings* settings = m_menu.m_settings.get();
    // The view is tested before current_page, whose answer is valid only while a page is open.
    if (!settings || ui_shared().current_view != kViewSettingsPage || settings->current_page() != kEqualiserPage)
        return false;
    const int32_t held = settings->get_pressed();
    if (held < 24 || held > 33)
        return false;
    // The step is drawn first, because band_rect names the area this call changed; only that area
    // is then copied to the window.
    settings->draw_equalizer();
    settings->set_repeat(1);
    m_menu.blit(dc, settings->band_rect());
    return true;
}

void CTBMenu::CSettingsState::back_to_menu()
{
    // The view is switched before the build, which makes the rows of the current view. The paint
    // then copies to the window itself, since this runs from an event and not from a full repaint.
    ui_shared().current_view = kViewSettingsMenu;
    m_menu.m_settings->build_page();
    m_menu.m_settings->paint(m_menu.m_back_dc, 1);
}

void CTBMenu::CSettingsState::on_event(uint32_t code, intptr_t lparam)
{
    CTBMenu& m = m_menu;
    CHostedSettings* settings = m.m_settings.get();
    if (!settings)
        return;
    if (code == DMBEVT_SI_PROGRESS) {
        // The re-reception page: when it finished, the overlay closes or the menu comes back.
        int32_t finished;
        {
            // The window's context is held for this one call and goes at the closing brace, before
            // the overlay hides or repaints.
            WindowDc w(m.m_hwnd);
            finished = settings->on_epg_update(w.dc, code, lparam);
        }
        if (finished) {
            if (svc().store_closes_after_update() == 1)
                m.hide();
            else
                back_to_menu();
        }
    } else if (code == DMBEVT_SERVICE_CHECK) {
        // Opening the rating page directly sets this flag on entry, so the finished check closes
        // the overlay. With the flag at 0 the settings menu comes back instead.
        if (m.m_return_flag) {
            m.m_return_flag = 0;
            m.hide();
        } else {
            back_to_menu();
        }
    }
}

}  // namespace ui
