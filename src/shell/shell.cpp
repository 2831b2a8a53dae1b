// The program's start (WinMain) and the default services the entry may replace.
#include "shell/shell.h"

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/core/events.h"
#include "broadcast/core/media.h"
#include "broadcast/core/pes.h"
#include "broadcast/output/event_threads.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"
#include "platform/phone/phone.h"
#include "platform/trace/trace.h"
#include "shell/cmdline.h"
#include "shell/main_window.h"
#include "shell/startup.h"
#include "system/app_state.h"
#include "ui/toolkit/utils.h"

using namespace plat::win;

namespace {

void post_event(EventTarget target, uint32_t event, uint32_t lparam)
{
    const Hwnd h = target == EventTarget::MainWindow ? g_app.mainWindow.load() : g_app.topWindow.load();
    if (h != 0)
        post_message(h, WM_DMB_EVENT, event, lparam);
}

}  // namespace

// ---- defaults ----

UiServices ui_default_services()
{
    UiServices s;
    s.msgbox_run = [](int kind, const std::u16string& title, const std::u16string& text, uint32_t timeout_ms) {
        return int(ui::ui_msgbox_run(kind, title, text, timeout_ms));
    };
    s.reset_orientation = ui::ui_reset_orientation;
    s.make_fullscreen = [](Hwnd h) { return int(ui::ui_make_fullscreen(h)); };
    s.popup_show = [](uint32_t, uint32_t) { return -1; };
    s.popup_window = [] { return Hwnd(0); };
    return s;
}

RecorderServices recorder_default_services()
{
    RecorderServices r;
    r.record_state = [] { return kRecordIdle; };
    r.playback_active = [] { return uint32_t(0); };
    r.playback_track_flags = [] { return uint8_t(0); };
    return r;
}

EngineHooks engine_default_hooks()
{
    EngineHooks e;
    e.device_open = sdmb_device_open;
    e.device_close = sdmb_device_close;
    e.demux_lock_create = demux_lock_create;
    e.demux_lock_close = demux_lock_close;
    e.media_lock_create = media_lock_create;
    e.media_lock_close = media_lock_close;
    e.pes_lock_create = pes_lock_create;
    e.pes_lock_close = pes_lock_close;
    e.media_stop_all = media_stop_all;
    e.media_state = [] { return ::media_state(); };
    e.tune_mode_flags = [] { return uint32_t(g_tune.mode_flags); };
    e.audio_power_init = audio_power_init;
    e.audio_power_restore = audio_power_restore;
    e.audio_power_set = [](uint32_t mode, const std::array<uint32_t, 5>& equaliser) {
        audio_power_set(mode, equaliser.data());
    };
    e.avrcp_start = avrcp_start;
    e.avrcp_stop = avrcp_stop;
    e.set_alarm_service = [](uint8_t flags, int id) {
        g_tune.mode_flags = flags;
        g_tune.current.service_number = uint32_t(id);
    };
    return e;
}

// ---- the seams ----

namespace {

template <class Slot>
void seam(std::vector<std::string>& out, const char* table, const char* name, const Slot& slot)
{
    if (!slot)
        out.push_back(std::string(table) + name);
}

// Every slot is a std::function: a slot added to a table without being listed below
// changes its size and stops the build here.
constexpr size_t kSlot = sizeof(std::function<void()>);
static_assert(sizeof(EngineHooks) == 32 * kSlot, "list the new EngineHooks slot in shell_unconnected_seams");
static_assert(sizeof(UiServices) == 5 * kSlot, "list the new UiServices slot in shell_unconnected_seams");
static_assert(sizeof(RecorderServices) == 3 * kSlot, "list the new RecorderServices slot in shell_unconnected_seams");

}  // namespace

std::vector<std::string> shell_unconnected_seams(const ShellConfig& c)
{
    std::vector<std::string> out;
#define QV_SEAM(table, member) seam(out, #table ".", #member, c.table.member)
    seam(out, "", "make_view", c.make_view);
    QV_SEAM(engine, device_open);
    QV_SEAM(engine, device_close);
    QV_SEAM(engine, demux_lock_create);
    QV_SEAM(engine, media_lock_create);
    QV_SEAM(engine, pes_lock_create);
    QV_SEAM(engine, demux_lock_close);
    QV_SEAM(engine, media_lock_close);
    QV_SEAM(engine, pes_lock_close);
    QV_SEAM(engine, media_stop_all);
    QV_SEAM(engine, media_state);
    QV_SEAM(engine, tune_mode_flags);
    QV_SEAM(engine, display_open);
    QV_SEAM(engine, display_close);
    QV_SEAM(engine, display_enable);
    QV_SEAM(engine, video_set_mode);
    QV_SEAM(engine, audio_power_init);
    QV_SEAM(engine, audio_power_set);
    QV_SEAM(engine, audio_power_restore);
    QV_SEAM(engine, avrcp_start);
    QV_SEAM(engine, avrcp_stop);
    QV_SEAM(engine, epg_setting_load);
    QV_SEAM(engine, epg_setting_save);
    QV_SEAM(engine, epg_file_load);
    QV_SEAM(engine, epg_file_save);
    QV_SEAM(engine, epg_changed);
    QV_SEAM(engine, epg_changed_clear);
    QV_SEAM(engine, user_setting);
    QV_SEAM(engine, store_clear_received);
    QV_SEAM(engine, chan_type_is_x0);
    QV_SEAM(engine, chan_type_is_x1);
    QV_SEAM(engine, set_alarm_service);
    QV_SEAM(engine, chlist_tune_default);
    QV_SEAM(ui, msgbox_run);
    QV_SEAM(ui, reset_orientation);
    QV_SEAM(ui, make_fullscreen);
    QV_SEAM(ui, popup_show);
    QV_SEAM(ui, popup_window);
    QV_SEAM(recorder, record_state);
    QV_SEAM(recorder, playback_active);
    QV_SEAM(recorder, playback_track_flags);
#undef QV_SEAM
    return out;
}

// ---- the main window ----

void fill_screen_black(plat::gdi::Hdc dc)
{
    namespace gdi = plat::gdi;
    const gdi::Hbrush black = gdi::create_solid_brush(0x000000);
    gdi::fill_rect(dc, Rect{0, 0, 480, 800}, black);
    gdi::delete_object(black);
    // A 50 x 800 label at (262, 0): white text turned like every text of the program,
    // its top toward the right edge of the label.
    gdi::LogFont lf;
    lf.height = -28;
    lf.escapement = lf.orientation = 2700;
    lf.weight = 400;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    const gdi::Hfont font = gdi::create_font_indirect(lf);
    const gdi::Hgdiobj old = gdi::select_object(dc, font);
    gdi::set_text_color(dc, 0xFFFFFF);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    const Rect label{262, 0, 312, 800};
    gdi::ext_text_out(dc, label.right - 11, 0, 0, nullptr, kSplashText);
    gdi::select_object(dc, old);
    gdi::delete_object(font);
}

int create_main_window(uintptr_t instance, int show_command)
{
    g_app.instance = instance;
    plat::phone::shell_init_controls();
    if (const Hwnd existing = find_window(kQvClass, kQvTitle); existing != 0) {
        g_app.mainWindow = existing;
        set_foreground_window(existing | 1);
        return 0;
    }
    WindowClass wc;
    wc.name = kQvClass;
    wc.proc = main_wnd_proc;
    wc.style = 3;
    if (!register_class(wc))
        return 0;
    const Hwnd h = create_window(kQvClass, kQvTitle, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 0);
    if (h == 0)
        return 0;
    g_app.mainWindow = h;
    g_app.topWindow = h;
    plat::phone::gx_open_input();
    show_window(h, show_command);
    update_window(h);
    return 1;
}

int shell_message_loop()
{
    const uint32_t accel = load_accelerators(2);
    Msg m;
    while (get_message(&m)) {
        if (translate_accelerator(m.hwnd, accel, m))
            continue;
        translate_message(m);
        dispatch_message(m);
    }
    return int(m.wparam);
}

int shell_win_main(const std::u16string& command_line, const ShellConfig& config)
{
    if (const std::vector<std::string> missing = shell_unconnected_seams(config); !missing.empty()) {
        for (const std::string& name : missing) {
            plat::debug_printf("[DMB] seam not connected: %s", name.c_str());
            plat::trace::recordf("shell", "seam not connected: %s", name.c_str());
        }
        return -1;
    }
    shell_install(config);
    LaunchOptions opts;
    if (parse_command_line(command_line.c_str(), &opts) == 0)
        return 0;
    g_app.launchMode = opts.launch_mode;
    g_app.alarmServiceId = uint32_t(opts.alarm_service_id);

    if (const Hwnd running = find_window(kQvClass, kQvTitle); running != 0) {
        plat::trace::record("shell", "second start");
        post_message(running, WM_QV_SECOND_INSTANCE, 1, 0);
        return 0;
    }
    bool already = false;
    if (!acquire_instance_lock(u"QVRunning", &already)) {
        if (already)
            return 0;
        plat::debug_printf("[DMB] CreateMutex failed(%d)!!!!!", int(plat::last_error()));
        return -1;
    }
    g_app.instanceMutex = 1;

    const ShellConfig& cfg = shell_config();
    cfg.ui.reset_orientation();
    if (check_free_memory() == 0 || prepare_exclusive_start() == 0) {
        g_app.instanceMutex = 0;
        release_instance_lock(u"QVRunning");
        return 0;
    }

    broadcast_set_event_sink(post_event);
    if (create_main_window(1, cfg.show_command) == 0) {
        g_app.instanceMutex = 0;
        release_instance_lock(u"QVRunning");
        return 0;
    }
    plat::set_thread_priority(plat::kCurrentThread, plat::kPriorityAboveNormal);
    int code = cfg.run_loop ? cfg.run_loop() : shell_message_loop();
    // A front end that stopped before the program quit (its window closed, its script
    // ended): close the program the ordinary way and let the shut-down run.
    if (!g_app.shutDownDone.load() && is_window(g_app.mainWindow.load())) {
        post_message(g_app.mainWindow.load(), WM_CLOSE, 0, 0);
        code = shell_message_loop();
    }
    broadcast_set_event_sink(nullptr);
    return code;
}

int shell_main(int argc, char** argv, const ShellConfig& config)
{
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += u' ';
        line += plat::utf8_to_u16(argv[i]);
    }
    return shell_win_main(line, config);
}
