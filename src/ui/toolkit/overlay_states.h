// The states of the overlay window, one object each: what a state shows, what entering it
// starts or stops, and what its keys, remote keys, pen, timers and program events do.
// CTBMenu keeps what every state shares (the window, the back buffer, the clock and the
// auto-hide countdown it counts, the repeat timer, the flick candidate, the keys that act
// the same in every state, the passing on of events) and hands the rest to the object of
// the state shown. The objects are nested in CTBMenu and work on its parts directly.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/overlay_services.h"

namespace ui {

namespace tbmenu {

constexpr uint32_t kVkLeft = 37, kVkRight = 39;
constexpr uint32_t kVkTalk = 114, kVkEnd = 115, kVkCamera = 195, kVkRecord = 196;
constexpr uint32_t kVideoWindowMode = 3, kVideoFullMode = 4;
// The auto-hide countdown of the toolbar and of the bars alone, in clock ticks.
constexpr int32_t kToolbarSeconds = 5, kBarSeconds = 3;

inline OverlayServices& svc() { return overlay_services(); }
inline void set_video_mode(uint32_t mode, const plat::gdi::Rect* r = nullptr) { svc().media().video_set_mode(mode, r); }

// The window's device context for one message.
struct WindowDc {
    explicit WindowDc(plat::win::Hwnd h) : hwnd(h), dc(plat::win::get_dc(h)) {}
    ~WindowDc() { plat::win::release_dc(hwnd, dc); }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    plat::win::Hwnd hwnd;
    plat::gdi::Hdc dc;
};

// How a remote-key message came: pressed, held, released.
enum class RemotePress { kDown, kLong, kUp };

}  // namespace tbmenu

// What every state answers. The defaults do nothing: the hidden state adds only its
// entry. Device contexts passed in are the overlay window's.
class CTBMenu::COverlayState {
public:
    using Hdc = plat::gdi::Hdc;
    using RemotePress = tbmenu::RemotePress;

    explicit COverlayState(CTBMenu& menu) : m_menu(menu) {}
    virtual ~COverlayState() = default;
    COverlayState(const COverlayState&) = delete;
    COverlayState& operator=(const COverlayState&) = delete;

    // Whether the state can be shown (its screen or panel was built).
    virtual bool available() const { return true; }
    // Entering the state with that sub-state: the window rectangle, the auto-hide
    // countdown and what the state starts or stops. Answers the overlay-context word.
    virtual uintptr_t enter(int32_t sub_state) = 0;
    // Before a show is compared with what is shown: the sub-state brought up to date.
    virtual void refresh_sub_state() {}
    // The live picture goes into a window of this state's screen when it is shown.
    virtual bool picture_in_window() const { return false; }
    // Draws the state into dc, over the key colour.
    virtual void paint(Hdc /*dc*/) {}
    // A part of the back buffer was copied to the window.
    virtual void on_copied(Hdc /*window_dc*/) {}
    virtual void on_earjack() {}

    // Nonzero when the state consumed the key.
    virtual int32_t key_down(Hdc /*dc*/, uint32_t /*vk*/) { return 0; }
    virtual void remote_key(Hdc /*dc*/, uint32_t /*message*/, RemotePress /*press*/, uint32_t /*key*/) {}
    // Nonzero when the pen went down on a control.
    virtual int32_t pen_down(Hdc /*dc*/, int32_t /*x*/, int32_t /*y*/) { return 0; }
    // A move of a stroke that began on no control: a flick, or a drag along a bar.
    virtual void stroke(Hdc dc, int32_t x, int32_t y);
    // A move of a stroke that began on a control.
    virtual void pen_move(Hdc /*dc*/, int32_t /*x*/, int32_t /*y*/) {}
    // The gesture (1 - 4) that ended a stroke on no control; true when it was used.
    virtual bool on_flick(Hdc /*dc*/, int32_t /*gesture*/) { return false; }
    virtual void pen_up(Hdc /*dc*/, int32_t /*x*/, int32_t /*y*/) {}
    // Releases whatever the pen holds.
    virtual void cancel_mode(Hdc /*dc*/) {}

    // A tick of the clock, before the countdown (the strip is there, and the back buffer).
    virtual void on_clock(Hdc /*dc*/) {}
    // The hosted screens' timers (10, 11, 12).
    virtual void on_timer(Hdc /*dc*/, uintptr_t /*id*/) {}
    // A tick of the 300 ms repeat: true when a held control stepped.
    virtual bool repeat_step(Hdc /*dc*/) { return false; }
    // A program event the state may act on (the overlay passes it on or not).
    virtual void on_event(uint32_t /*code*/, intptr_t /*lparam*/) {}

protected:
    struct Stroke {
        int32_t direction;
        bool drag;  // the pen stays inside the drag window
    };
    // One step of the gesture tracker for this move.
    static Stroke track(int32_t x, int32_t y);

    CTBMenu& m_menu;
};

// State 0: nothing shown.
class CTBMenu::CHiddenState final : public COverlayState {
public:
    using COverlayState::COverlayState;
    uintptr_t enter(int32_t sub_state) override;
};

// The bars over the live picture (states 1, 5 and 6): they hide by themselves after
// their countdown, and the camera and record keys act on the recorder.
class CTBMenu::CBarState : public COverlayState {
public:
    CBarState(CTBMenu& menu, int32_t seconds) : COverlayState(menu), m_seconds(seconds) {}
    int32_t key_down(Hdc dc, uint32_t vk) final;

protected:
    // The keys other than camera and record.
    virtual void bar_key(Hdc dc, uint32_t vk) = 0;
    // The countdown starts again.
    void restart() { m_menu.m_countdown = m_seconds; }
    // The panel's key handler; a key it took repaints it and restarts the countdown.
    void panel_key(Hdc dc, CPanel* p, uint32_t vk);
    // The volume bar (layout 0) takes a remote key: repainted and the countdown
    // restarted when it did.
    bool volume_remote_key(Hdc dc, uint32_t message, uint32_t key);
    // A held volume arrow steps once.
    bool repeat_volume_arrow(Hdc dc);
    // The volume or brightness bar lets go of the pen and is drawn again.
    void release_bar(Hdc dc, CPanel* p);

private:
    const int32_t m_seconds;
};

// State 1: the status strip, the toolbar and its side panel (volume, or brightness
// after the toolbar's toggle).
class CTBMenu::CToolbarState final : public CBarState {
public:
    explicit CToolbarState(CTBMenu& menu) : CBarState(menu, tbmenu::kToolbarSeconds) {}
    uintptr_t enter(int32_t sub_state) override;
    void paint(Hdc dc) override;
    void remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key) override;
    int32_t pen_down(Hdc dc, int32_t x, int32_t y) override;
    void stroke(Hdc dc, int32_t x, int32_t y) override;
    void pen_move(Hdc dc, int32_t x, int32_t y) override;
    bool on_flick(Hdc dc, int32_t gesture) override;
    void pen_up(Hdc dc, int32_t x, int32_t y) override;
    void cancel_mode(Hdc dc) override;
    void on_clock(Hdc dc) override;
    bool repeat_step(Hdc dc) override;

private:
    void bar_key(Hdc dc, uint32_t vk) override;
    bool side_is_brightness() const;
    CPanel* side_panel() const;
    void favourite(Hdc dc, bool repaint_on_8);
    // The action of a released toolbar button.
    void button(Hdc dc, int32_t id);
};

// State 5: the volume bar alone.
class CTBMenu::CVolumeState final : public CBarState {
public:
    explicit CVolumeState(CTBMenu& menu) : CBarState(menu, tbmenu::kBarSeconds) {}
    uintptr_t enter(int32_t sub_state) override;
    void paint(Hdc dc) override;
    void remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key) override;
    int32_t pen_down(Hdc dc, int32_t x, int32_t y) override;
    void stroke(Hdc dc, int32_t x, int32_t y) override;
    void pen_move(Hdc dc, int32_t x, int32_t y) override;
    bool on_flick(Hdc dc, int32_t gesture) override;
    void pen_up(Hdc dc, int32_t x, int32_t y) override;
    void cancel_mode(Hdc dc) override;
    bool repeat_step(Hdc dc) override;

private:
    void bar_key(Hdc dc, uint32_t vk) override;
};

// State 6: the brightness bar alone (no remote keys, no drag, no repeat).
class CTBMenu::CBrightnessState final : public CBarState {
public:
    explicit CBrightnessState(CTBMenu& menu) : CBarState(menu, tbmenu::kBarSeconds) {}
    bool available() const override { return m_menu.m_brightness != nullptr; }
    uintptr_t enter(int32_t sub_state) override;
    void paint(Hdc dc) override;
    int32_t pen_down(Hdc dc, int32_t x, int32_t y) override;
    void pen_up(Hdc dc, int32_t x, int32_t y) override;
    void cancel_mode(Hdc dc) override;

private:
    void bar_key(Hdc dc, uint32_t vk) override;
};

// The hosted screens (states 2, 3 and 4): full-size, no auto-hide; a key the screen
// leaves goes to the volume bar. A state whose screen was not built does nothing.
class CTBMenu::CScreenState : public COverlayState {
public:
    using COverlayState::COverlayState;
    bool available() const override { return screen() != nullptr; }
    int32_t key_down(Hdc dc, uint32_t vk) override;
    void remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key) override;
    int32_t pen_down(Hdc dc, int32_t x, int32_t y) override;
    void cancel_mode(Hdc dc) override;

protected:
    virtual CHostedScreen* screen() const = 0;
    // The screen's rectangle (the panel's without a screen) and no countdown.
    void take_screen_rect();
};

// State 2: the channel guide, the live picture in its window.
class CTBMenu::CGuideState final : public CScreenState {
public:
    using CScreenState::CScreenState;
    uintptr_t enter(int32_t sub_state) override;
    bool picture_in_window() const override { return true; }
    void paint(Hdc dc) override;
    void remote_key(Hdc dc, uint32_t message, RemotePress press, uint32_t key) override;
    void pen_up(Hdc dc, int32_t x, int32_t y) override;
    void on_timer(Hdc dc, uintptr_t id) override;
    void on_event(uint32_t code, intptr_t lparam) override;

private:
    CHostedScreen* screen() const override { return m_menu.m_guide.get(); }
};

// State 3: the storage box; live TV stops while it is up.
class CTBMenu::CStorageState final : public CScreenState {
public:
    using CScreenState::CScreenState;
    uintptr_t enter(int32_t sub_state) override;
    bool picture_in_window() const override { return true; }
    void paint(Hdc dc) override;
    void on_copied(Hdc window_dc) override;
    void stroke(Hdc dc, int32_t x, int32_t y) override;
    bool on_flick(Hdc dc, int32_t gesture) override;
    void pen_up(Hdc dc, int32_t x, int32_t y) override;
    void on_timer(Hdc dc, uintptr_t id) override;
    bool repeat_step(Hdc dc) override;

private:
    CHostedScreen* screen() const override { return m_menu.m_storage.get(); }
};

// State 4: the settings screen, at its menu or (sub-state) at one page.
class CTBMenu::CSettingsState final : public CScreenState {
public:
    using CScreenState::CScreenState;
    uintptr_t enter(int32_t sub_state) override;
    void refresh_sub_state() override;
    void paint(Hdc dc) override;
    void on_earjack() override;
    void pen_move(Hdc dc, int32_t x, int32_t y) override;
    bool on_flick(Hdc dc, int32_t gesture) override;
    void pen_up(Hdc dc, int32_t x, int32_t y) override;
    void on_clock(Hdc dc) override;
    bool repeat_step(Hdc dc) override;
    void on_event(uint32_t code, intptr_t lparam) override;

private:
    CHostedScreen* screen() const override { return m_menu.m_settings.get(); }
    // The menu again after the page finished.
    void back_to_menu();
};

}  // namespace ui
