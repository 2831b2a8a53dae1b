// The main window procedure. Every step of the start-up and the shut-down is traced
// (category "shell") so that their order can be checked.
#include "shell/main_window.h"

#include <cstring>
#include <memory>

#include "platform/audio/waveout.h"
#include "platform/fs/file.h"
#include "platform/kernel/sync.h"
#include "platform/phone/phone.h"
#include "platform/res/resources.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"
#include "shell/notifications.h"
#include "system/app_state.h"
#include "system/ipm.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"

using namespace plat::win;
namespace gdi = plat::gdi;

namespace {

// Where the deferred start-up stands. It runs at most once: a failure part-way leaves it
// "attempted", so that a later erase (say while the close guard holds the close back)
// never opens the device or registers the notifications a second time.
enum class Deferred { Pending, Done, Attempted };

// A close or destroy that arrived while the close guard was set; carried out when the
// guard ends instead of being lost.
enum class Pending { None, Close, Destroy };

// What the window procedure keeps between messages. One instance serves the whole process.
struct Runtime {
    ShellConfig config;
    std::unique_ptr<ViewScreen> view;
    Deferred deferred = Deferred::Pending;
    // Tells shutdown whether the settings may be written back.
    bool settings_load_reached = false;
    Pending pending = Pending::None;
    WParam pending_wp = 0;
    LParam pending_lp = 0;
    uint8_t activation[12] = {};
};

// Allocated once and never deleted, so no destructor runs at process exit; shutdown therefore
// frees the view itself.
Runtime& rt()
{
    static auto* r = new Runtime;
    return *r;
}

void step(const char* text) { plat::trace::record("shell", text); }

template <class... A>
void stepf(const char* format, A... args)
{
    plat::trace::recordf("shell", format, args...);
}

// Runs fn with the main window's device context, when the viewing screen exists.
template <class Fn>
void with_view(Hwnd h, Fn fn)
{
    // Before the deferred start-up has made the view, and after shutdown has freed it, the call
    // does nothing. The device context is valid only while fn runs.
    ViewScreen* v = rt().view.get();
    if (!v)
        return;
    const gdi::Hdc dc = get_dc(h);
    fn(v, dc);
    release_dc(h, dc);
}

// These accessors dereference the configuration without a check, so shell_install must have run
// before the window gets its first message.
ShellReception& engine() { return *rt().config.reception; }
ShellStateFiles& files() { return *rt().config.files; }
ShellUi& toolkit() { return *rt().config.ui; }
ui::Tuning& tuning() { return *rt().config.tuning; }
ui::MediaView& media() { return *rt().config.media; }
ui::Popups& popups() { return *rt().config.popups; }
ui::ChannelLists& channel_lists() { return *rt().config.channel_lists; }

uint32_t setting(int word) { return files().user_setting(word); }

// One message number serves both directions and the first parameter chooses. on_create switches
// the path on, shutdown switches it off.
void audio_path(bool on)
{
    stepf("audio path %s", on ? "on" : "off");
    plat::wave_out_message(nullptr, 0x433, on ? 0xC5D3 : 0xC5D4, 0x1004);
}

// ---- creation ----

void on_create(Hwnd h)
{
    // Creation does only the light part; the device, the settings and the view wait for the first
    // erase, in deferred_startup.
    std::memset(rt().activation, 0, sizeof rt().activation);
    rt().activation[0] = 12;
    step("sys_cpu_perf_request 6");
    // This request lasts until deferred_startup releases it and asks for level 1 instead.
    sys_cpu_perf_request(6);
    step("ui_reset_orientation");
    toolkit().reset_orientation();
    step("display_open");
    // A failed open skips the audio path and the registration below, but the window is still
    // created, as main_wnd_proc answers 0 either way.
    if (engine().display_open(h) == 0) {
        step("display_open failed");
        return;
    }
    audio_path(true);
    step("awh register");
    plat::phone::awh_register_window(h);
}

// ---- the deferred start-up and the resume check ----

void uncover()
{
    // Reverses what on_active_app did when the window was covered: flag, registry value,
    // backlight, panel and the saved backlight state.
    step("uncover");
    app_state().covered = 0;
    reg_set_pause_video(0);
    sys_backlight_on(1);
    sys_lcd_mode(1);
    sys_set_backlight_state(int(setting(kSettingBacklight)));
    const uint32_t state = media().media_state();
    // 2 is playing and 3 paused. The backlight is held on only when there is a picture to look at,
    // from a video service or a stored file; with sound alone it may go out.
    if (state == 2 || state == 3) {
        const bool video_service = (tuning().tune_mode_flags() & 0x02) != 0;
        // The player's track flags are 0 while no stored file is open.
        const bool file_with_picture = (media().playback_track_flags() & 0x03) != 0;
        if (video_service || file_with_picture)
            sys_keep_backlight_on(1);
    }
    // Posted rather than called, so the display resumes through the normal WM_DMB_EVENT route once
    // the current message is finished.
    post_message(app_state().mainWindow, WM_DMB_EVENT, DMBEVT_DISPLAY_RESUME, 0);
}

// Another program's window in front, taller than three quarters of the screen.
bool covering_window_in_front(Hwnd main)
{
    // The main window, the active window and windows owned by the main one do not count as
    // covering.
    const Hwnd fg = get_foreground_window();
    if (fg == 0 || fg == main || fg == get_active_window() || get_window(fg, GW_OWNER) == main)
        return false;
    Rect rc;
    if (!get_window_rect(fg, &rc))
        return false;
    // On a screen 320 high the limit is 240: a window of 241 covers, one of 240 does not.
    return rc.bottom - rc.top > 3 * get_system_metrics(SM_CYSCREEN) / 4;
}

// An erase while covered means the program shows again. The phone never paints a window
// hidden behind another; this platform paints it anyway, so an erase that comes while the
// covering window is still in front is not taken as showing again.
void resume_check(Hwnd h)
{
    // All three conditions must hold: the program is marked as covered, the phone is awake, and no
    // covering window is in front any more.
    if (app_state().covered.load() && app_state().powerState.load() == kAppPowerAwake && !covering_window_in_front(h))
        uncover();
}

// Posts WM_CLOSE after a failed step; the start-up is not tried again.
void startup_failed(Hwnd h, const char* what)
{
    // Steps that already succeeded are not undone here; the posted close leads to shutdown, which
    // does that.
    stepf("%s failed", what);
    rt().deferred = Deferred::Attempted;
    post_message(h, WM_CLOSE, 0, 0);
}

// Runs on the first WM_ERASEBKGND. The three steps that can fail (device, resource library, view)
// leave at once through startup_failed.
void deferred_startup(Hwnd h)
{
    Runtime& r = rt();
    ShellReception& e = engine();
    // Set before the first step, so an erase that arrives while the start-up is still running, or
    // after it failed, does not start it again.
    r.deferred = Deferred::Attempted;

    step("reg_set_run 1");
    reg_set_run(1);

    step("fill_screen_black");
    {
        const gdi::Hdc dc = get_dc(h);
        fill_screen_black(dc);
        release_dc(h, dc);
    }

    step("sys_keep_backlight_on 1");
    sys_keep_backlight_on(1);
    step("set_system_power_state on");
    plat::phone::set_system_power_state(0x10000, 0x1000);
    step("reg_set_pause_video 0");
    reg_set_pause_video(0);
    step("sys_lcd_mode 1");
    sys_lcd_mode(1);
    step("sys_backlight_on 1");
    sys_backlight_on(1);

    step("sdmb_device_open");
    if (engine().device_open() == 0)
        return startup_failed(h, "sdmb_device_open");

    step("demux_lock_create");
    engine().demux_lock_create();
    step("media_lock_create");
    engine().media_lock_create();
    step("pes_lock_create");
    engine().pes_lock_create();

    step("audio_power_init");
    engine().audio_power_init();
    step("avrcp_start");
    engine().avrcp_start();

    step("register_state_notifications");
    register_state_notifications(h);

    // The settings are saved at exit only when this step was reached: saving the
    // defaults over a file that was never read would lose the user's settings.
    r.settings_load_reached = true;
    // Kept for start_view, which runs test reception instead of the normal start when this is 1.
    app_state().noDeviceId = sys_is_device_id_missing() ? 1 : 0;
    step("epg_setting_load");
    // The sound mode and equaliser are applied only when the file was really read; otherwise the
    // state from audio_power_init stays.
    if (files().epg_setting_load() != 0) {
        std::array<uint32_t, 5> eq{};
        for (int i = 0; i < 5; ++i)
            eq[i] = setting(kSettingEqualiser + i);
        const uint32_t mode = setting(kSettingSoundMode);
        step("audio_power_set");
        e.audio_power_set(mode, eq);
    }

    step("video_set_mode");
    // The mode is set before the display is switched on, and after the load, so that a saved mode
    // is the one used.
    media().video_set_mode(setting(kSettingDisplayMode), nullptr);
    step("display_enable 1");
    engine().display_enable(1);

    step("load RAD_UVI.dll");
    const plat::res::Module lib = plat::res::load_module(u"RAD_UVI.dll");
    if (lib == 0)
        return startup_failed(h, "load RAD_UVI.dll");
    // Stored only after a successful load. on_active_app takes a nonzero value as leave to enable
    // the display, and shutdown as the sign that there is a library to free.
    app_state().resourceLibrary = lib;

    step("construct view");
    r.view = r.config.make_view(h);
    if (!r.view)
        return startup_failed(h, "construct view");

    step("power_policy_notify unattended 1");
    plat::phone::power_policy_notify(3, 1);

    step("sys_cpu_perf_release");
    // Gives back level 6 from on_create and goes on with level 1, which shutdown releases.
    sys_cpu_perf_release();
    step("sys_cpu_perf_request 1");
    sys_cpu_perf_request(1);

    stepf("sys_set_backlight_state %d", int(setting(kSettingBacklight)));
    sys_set_backlight_state(int(setting(kSettingBacklight)));

    step("post start view");
    // Posted, so that start_view runs after this erase has been answered and the start-up is
    // marked as done.
    post_message(h, WM_QV_START_VIEW, 0, 0);
    r.deferred = Deferred::Done;
}

// ---- the start of the TV view ----

void start_view(Hwnd)
{
    // Takes one of three ways: test reception on a phone without identity, a rescan when the guide
    // file cannot be loaded, or else tuning, which itself falls back to a rescan.
    Runtime& r = rt();
    ShellReception& e = engine();
    ViewScreen* v = r.view.get();
    if (!v)
        return;
    step("start view");
    if (app_state().noDeviceId.load()) {
        step("view_start_test_reception");
        v->start_test_reception();
        return;
    }
    step("epg_file_load");
    if (files().epg_file_load() == 0) {
        step("view_stop_and_rescan");
        v->stop_and_rescan();
        return;
    }
    step("store_clear_received");
    engine().store_clear_received();
    step("view_load_received_item");
    v->load_received_item();
    // Positive only when a reminder named a service.
    const int alarm = int(app_state().alarmServiceId.load());
    if (alarm > 0) {
        uint8_t flags = 0;
        // 2 stands for a video service and 1 for an audio one. A service of neither type leaves
        // flags at 0; the reminder is then ignored and the default tuning goes ahead.
        if (e.chan_type_is_x0(alarm))
            flags = 2;
        else if (e.chan_type_is_x1(alarm))
            flags = 1;
        if (flags) {
            stepf("alarm service %d mode %u", alarm, flags);
            // Has to come before chlist_tune_default, as it sets the service and mode the first
            // tuning starts from.
            e.set_alarm_service(flags, alarm);
        }
    }
    step("chlist_tune_default");
    if (channel_lists().chlist_tune_default() == 0) {
        step("view_stop_and_rescan");
        v->stop_and_rescan();
    }
}

// ---- covered and uncovered ----

void on_active_app(Hwnd h)
{
    const int sw = get_system_metrics(SM_CXSCREEN), sh = get_system_metrics(SM_CYSCREEN);
    // Our own window is in front: take the whole screen again and, if the program was covered,
    // undo that.
    if (sys_is_own_app_active()) {
        step("active app: own");
        move_window(h, 0, 0, sw, sh, false);
        toolkit().reset_orientation();
        // Without the resource library the start-up has not come far enough for the display to be
        // enabled.
        if (reg_get_charger() == 0 && app_state().resourceLibrary.load() != 0)
            engine().display_enable(1);
        if (app_state().covered.load())
            uncover();
        const Hwnd popup = toolkit().popup_window();
        // An open popup lies above the main window, so the full-screen request goes to it instead.
        plat::phone::shell_fullscreen(popup ? popup : h, 0x2A);
        return;
    }
    const Hwnd fg = get_foreground_window();
    // No window in front, or one of ours: the covered state stays as it is.
    if (fg == 0 || fg == get_active_window())
        return;
    Rect rc;
    if (!get_window_rect(fg, &rc))
        return;
    const int height = rc.bottom - rc.top;
    // The same three-quarter limit as in covering_window_in_front. The test of the flag makes the
    // steps below run once per covering, not on every notice.
    if (height > 3 * sh / 4 && !app_state().covered.load()) {
        step("covered");
        sys_set_backlight_state(-1);
        const Rect wa = work_area();
        // The main window shrinks to the work area; the own-app branch above gives it the full
        // screen back.
        move_window(h, wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top, true);
        app_state().covered = 1;
        reg_set_pause_video(1);
        sys_lcd_mode(0);
        sys_backlight_on(0);
        sys_keep_backlight_on(0);
    }
}

void on_activate(Hwnd h, WParam wp)
{
    if (wp == WA_ACTIVE) {
        toolkit().make_fullscreen(h);
    } else if (wp == WA_INACTIVE) {
        const Hwnd fg = get_foreground_window();
        Rect rc;
        // The task bar comes back only for a real foreign window: not one owned by the main
        // window, not one without height, and not while the volume popup is up.
        if (fg != 0 && get_window(fg, GW_OWNER) != h && get_window_rect(fg, &rc) && rc.bottom - rc.top > 0 &&
            reg_is_volume_popup() == 0)
            plat::phone::shell_fullscreen(h, 1);  // the task bar shows again
    }
    plat::phone::shell_activate(h, uint32_t(wp));
}

// ---- closing ----

void close_sequence(Hwnd h, WParam wp, LParam lp)
{
    Runtime& r = rt();
    // The message is kept with its parameters, and guard_off posts it again.
    if (app_state().closeGuard.load()) {
        step("close held by the guard");
        r.pending = Pending::Close;
        r.pending_wp = wp;
        r.pending_lp = lp;
        return;
    }
    // With no active window the topmost window the program has recorded takes its place.
    Hwnd active = get_active_window();
    if (active == 0)
        active = app_state().topWindow.load();
    if (active != 0 && active != h) {
        step("close passed to the window in front");
        // The popup gets the close and the main window stays open; unless the phone is powering
        // down, a further WM_CLOSE is needed to end the program.
        post_message(active, WM_CLOSE, wp, lp);
        // When the phone powers down the program must still end: the popup closes and
        // the main close goes on.
        if (app_state().powerState.load() != kAppPowerPoweringDown)
            return;
    }
    // The recording is finished before WM_DESTROY is posted, while the view and the device are
    // still there.
    if (r.config.recorder->record_state() == kRecordActive) {
        step("view_finish_recording");
        if (r.view)
            r.view->finish_recording(0, 0);
    }
    step("post destroy");
    post_message(h, WM_DESTROY, 0, 0);
}

void shutdown(Hwnd h)
{
    Runtime& r = rt();
    // Replaces a close that was held earlier: just one request is remembered.
    if (app_state().closeGuard.load()) {
        step("destroy held by the guard");
        r.pending = Pending::Destroy;
        return;
    }
    // A second WM_DESTROY only quits, so nothing is saved or closed twice.
    if (app_state().shutDownDone.load()) {
        step("quit");
        post_quit_message(0);
        return;
    }
    step("shut-down");
    step("media_stop_all");
    // Playback stops first, before the device and the locks below are closed.
    engine().media_stop_all();

    if (sys_is_device_id_missing()) {
        // A phone without identity ran test reception only: nothing of it is saved, and
        // no guide or settings file is left behind it.
        step("delete EPGSetting.dat");
        plat::delete_file(u"\\Vexa Store\\QV\\EPGSetting.dat");
        step("delete EPG.dat");
        plat::delete_file(u"\\Vexa Store\\QV\\EPG.dat");
    } else {
        // The guide is written only when it changed. A failed save shows a popup but does not stop
        // the shut-down.
        if (files().epg_changed()) {
            step("epg_file_save");
            if (files().epg_file_save() == 0) {
                step("popup_show c01c");
                popups().popup_show(kPopupGuideNotSaved, 0);
            }
            step("epg_changed_clear");
            files().epg_changed_clear();
        }
        if (r.settings_load_reached) {
            step("epg_setting_save");
            files().epg_setting_save();
        }
    }

    if (r.view) {
        step("view_show_background 4");
        const gdi::Hdc dc = get_dc(h);
        // Drawn while the view still exists; it is freed further down.
        r.view->show_background(dc, 4, 0);
        release_dc(h, dc);
    }
    audio_path(false);
    step("gx close");
    plat::phone::gx_close_input();

    step("sdmb_device_close");
    // These closing calls run however far the start-up came, even when it stopped before the
    // matching opens.
    engine().device_close();
    step("demux_lock_close");
    engine().demux_lock_close();
    step("media_lock_close");
    engine().media_lock_close();
    step("pes_lock_close");
    engine().pes_lock_close();
    step("avrcp_stop");
    engine().avrcp_stop();
    step("audio_power_restore");
    engine().audio_power_restore();

    step("sys_set_backlight_state -1");
    sys_set_backlight_state(-1);
    step("sys_keep_backlight_on 0");
    sys_keep_backlight_on(0);

    if (r.view) {
        step("view_free");
        // The view goes before the resource library is freed, so it never outlives it.
        r.view.reset();
    }
    // Taking the handle and clearing it in one step means it is freed once, and other code sees at
    // once that the library is gone.
    if (const uint32_t lib = uint32_t(app_state().resourceLibrary.exchange(0)); lib != 0) {
        step("display_close");
        engine().display_close();
        step("free RAD_UVI.dll");
        plat::res::free_module(lib);
    }
    step("awh unregister");
    plat::phone::awh_unregister_window();
    step("power_policy_notify unattended 0");
    plat::phone::power_policy_notify(3, 0);

    step("sys_lcd_mode 0");
    sys_lcd_mode(0);
    step("sys_backlight_on 0");
    sys_backlight_on(0);
    step("reg_set_update_display 0");
    reg_set_update_display(0);
    step("reg_set_run 0");
    reg_set_run(0);

    step("close notifications");
    close_state_notifications();
    step("remove shell notification");
    plat::phone::shell_remove_notification(kShellNotificationClsid, kShellNotificationId);

    step("release instance mutex");
    // The exchange makes sure the lock is released at most once, and only by an instance that
    // holds it.
    if (app_state().instanceMutex.exchange(0) != 0)
        release_instance_lock(u"QVRunning");

    if (app_state().powerState.load() == kAppPowerPoweringDown) {
        step("set EVT_VylDMB_Finished");
        // Signalled only on a power-down, after the files are saved and the device is closed, so
        // that a waiter knows the phone may go on. Creating an event whose name exists opens the
        // existing one, so the waiter may have made it first.
        const plat::Handle ev = plat::create_event(u"EVT_VylDMB_Finished", plat::EventReset::Auto, false);
        if (ev) {
            plat::set_event(ev);
            plat::close_handle(ev);
        }
    }
    step("sys_cpu_perf_release");
    // Releases the request still in force: level 1 after a full start-up, or level 6 when that
    // point was not reached.
    sys_cpu_perf_release();

    app_state().shutDownDone = 1;
    step("quit");
    post_quit_message(0);
}

// The guard ends when this timer fires and main_wnd_proc calls guard_off, so a held close is
// delayed, not dropped.
void guard_on(Hwnd h)
{
    step("close guard on");
    app_state().closeGuard = 1;
    set_timer(h, kTimerCloseGuard, kCloseGuardMs);
}

void guard_off(Hwnd h)
{
    Runtime& r = rt();
    step("close guard off");
    // Cleared before the held message is posted; otherwise close_sequence or shutdown would hold
    // it back again.
    app_state().closeGuard = 0;
    kill_timer(h, kTimerCloseGuard);
    const Pending p = r.pending;
    // Emptied before posting, so one held request is carried out once.
    r.pending = Pending::None;
    if (p == Pending::Close)
        post_message(h, WM_CLOSE, r.pending_wp, r.pending_lp);
    else if (p == Pending::Destroy)
        post_message(h, WM_DESTROY, 0, 0);
}

// The ids are values held in app_state, not constants, so they cannot be cases of the switch. The
// test for 0 keeps an id that is not set from matching message 0.
bool is_remote_message(uint32_t msg)
{
    return msg != 0 && (msg == app_state().rcKeyDown.load() || msg == app_state().rcKeyLong.load() ||
                        msg == app_state().rcKeyUp.load() || msg == app_state().rcKeyUpFail.load());
}

}  // namespace

// Null before the deferred start-up has made the view and after shutdown has freed it.
ViewScreen* shell_view() { return rt().view.get(); }

// Only a flag that was read and is 0 counts as missing. A failed read counts as present, which
// keeps shutdown from deleting the user's files on a registry error.
bool sys_is_device_id_missing()
{
    bool read = false;
    const uint32_t v = reg_get_imei_flag(&read);
    return read && v == 0;
}

void shell_install(const ShellConfig& config) { rt().config = config; }

const ShellConfig& shell_config() { return rt().config; }

void shell_reset_for_tests()
{
    Runtime& r = rt();
    // The view is destroyed first, while the configuration that made it is still installed.
    r.view.reset();
    r.deferred = Deferred::Pending;
    r.settings_load_reached = false;
    r.pending = Pending::None;
    r.config = ShellConfig{};
}

// Messages that need the view are dropped while there is none, since many can arrive before the
// first erase or after the shut-down.
LResult main_wnd_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    Runtime& r = rt();
    // Tested before the switch because the ids are known only at run time. The default procedure
    // sees the message as well.
    if (is_remote_message(msg)) {
        with_view(h, [&](ViewScreen* v, gdi::Hdc dc) { v->remote_key(dc, msg, uint32_t(lp)); });
        return def_window_proc(h, msg, wp, lp);
    }
    switch (msg) {
    case WM_CREATE: on_create(h); return 0;
    case WM_DESTROY: shutdown(h); return 0;
    case WM_ACTIVATE: on_activate(h, wp); return 0;
    case WM_SETFOCUS: plat::phone::gx_resume(); return 0;
    case WM_KILLFOCUS: plat::phone::gx_suspend(); return 0;
    case WM_PAINT: {
        PaintStruct ps;
        // begin_paint and end_paint run even without a view: they mark the area as painted, and
        // without them WM_PAINT would keep coming.
        const gdi::Hdc dc = begin_paint(h, &ps);
        if (r.view)
            r.view->blit_backbuffer(dc, ps.paint.left, ps.paint.top, ps.paint.right, ps.paint.bottom, 1);
        end_paint(h, &ps);
        return 0;
    }
    case WM_CLOSE: close_sequence(h, wp, lp); return 0;
    case WM_ERASEBKGND:
        // Only the first erase finds Pending; later ones go straight to the resume check.
        if (r.deferred == Deferred::Pending)
            deferred_startup(h);
        resume_check(h);
        return 0;
    case WM_SETTINGCHANGE:
        if (!plat::phone::prompts_suppressed()) {
            move_window(h, 0, 0, get_system_metrics(SM_CXSCREEN), get_system_metrics(SM_CYSCREEN), false);
            plat::phone::shell_fullscreen(h, 0x2A);
        }
        plat::phone::shell_setting_change(h);
        return 0;
    case WM_CANCELMODE: with_view(h, [](ViewScreen* v, gdi::Hdc dc) { v->reset_pressed(dc); }); return 0;
    case WM_COPYDATA: return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: {
        const Hwnd top = app_state().topWindow.load();
        // While another window of the program is on top the key is posted to it and the view does
        // not see it.
        if (top != 0 && top != h) {
            post_message(top, msg, wp, lp);
            return 0;
        }
        with_view(h, [&](ViewScreen* v, gdi::Hdc dc) {
            if (msg == WM_KEYDOWN)
                v->key_down(dc, uint32_t(wp));
            else
                v->key_up(dc, uint32_t(wp));
        });
        return 0;
    }
    case WM_COMMAND:
        if (r.view)
            r.view->on_menu_command(uint32_t(wp & 0xFFFF));
        return 0;
    case WM_TIMER:
        // Every timer other than the guard's belongs to the view, including the Bluetooth one set
        // below.
        if (wp == kTimerCloseGuard)
            guard_off(h);
        else
            with_view(h, [&](ViewScreen* v, gdi::Hdc dc) { v->on_clock_timer(dc, wp); });
        return 0;
    case WM_MOUSEMOVE:
        // x is in the low 16 bits and y in the high ones: 0x00640032 is x 50, y 100.
        with_view(h, [&](ViewScreen* v, gdi::Hdc dc) { v->pen_move(dc, lp & 0xFFFF, (lp >> 16) & 0xFFFF); });
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        with_view(h, [&](ViewScreen* v, gdi::Hdc dc) {
            const int x = lp & 0xFFFF, y = (lp >> 16) & 0xFFFF;
            if (msg == WM_LBUTTONDOWN)
                v->pen_down(dc, x, y);
            else
                v->pen_up(dc, x, y);
        });
        return 0;
    case WM_CLOSE_GUARD: guard_on(h); return 0;
    case WM_DMB_EVENT:
        if (r.view && dmb_event_routed(uint32_t(wp)))
            r.view->on_app_message(uint32_t(wp), uint32_t(lp));
        return 0;
    case WM_QV_SECOND_INSTANCE:
        if (wp != 0) {
            step("second instance");
            // Setting the lowest bit of the handle is the Windows Mobile way of bringing the
            // windows it owns to the front too.
            set_foreground_window(app_state().topWindow.load() | 1);
        }
        return 0;
    case WM_QV_ACTIVE_APP: {
        // The handler reads the state as it is now, so the notices of it queued behind
        // this one (a burst of calls leaves one for each) are taken with it: what comes
        // after them, such as a power-down's close, is not kept waiting.
        Msg later;
        while (peek_message(&later, h, WM_QV_ACTIVE_APP, WM_QV_ACTIVE_APP, true)) {
        }
        on_active_app(h);
        return 0;
    }
    case WM_QV_PHONE_STATUS:
        if (r.view)
            r.view->on_phone_state(uint32_t(wp));
        return 0;
    case WM_QV_BUBBLE:
        if (r.view)
            r.view->check_bubble();
        return 0;
    case WM_QV_BLUETOOTH:
        // The change is acted on a second later, when the timer reaches the view through
        // on_clock_timer.
        if (sys_bluetooth_changed())
            set_timer(h, kTimerBluetoothAudio, 1000);
        return 0;
    // Posted by deferred_startup as its last step.
    case WM_QV_START_VIEW: start_view(h); return 0;
    case WM_QV_MEDIA_PLAYING:
        if (r.view)
            r.view->route_audio();
        return 0;
    case WM_QV_ETIQUETTE:
        if (r.view)
            r.view->apply_etiquette();
        return 0;
    case WM_QV_EARJACK:
        if (r.view)
            r.view->on_earjack();
        return 0;
    default: return def_window_proc(h, msg, wp, lp);
    }
}
