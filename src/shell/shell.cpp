// The program's start (WinMain) and the shell's providers on the real modules.
#include "shell/shell.h"

#include <atomic>
#include <mutex>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/core/event_threads.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "media/play/display.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/pes.h"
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
#include "ui/toolkit/label.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/utils.h"

using namespace plat::win;

namespace {

void post_event(EventTarget target, uint32_t event, uint32_t lparam)
{
    const Hwnd h = target == EventTarget::MainWindow ? app_state().mainWindow.load() : app_state().topWindow.load();
    if (h != 0)
        post_message(h, WM_DMB_EVENT, event, lparam);
}

}  // namespace

// ---- the shell's providers, on the real modules ----

int ShellEngine::device_open() { return sdmb_device_open(); }
int ShellEngine::device_close() { return sdmb_device_close(); }
void ShellEngine::demux_lock_create() { ::demux_lock_create(); }
void ShellEngine::media_lock_create() { ::media_lock_create(); }
void ShellEngine::pes_lock_create() { ::pes_lock_create(); }
void ShellEngine::demux_lock_close() { ::demux_lock_close(); }
void ShellEngine::media_lock_close() { ::media_lock_close(); }
void ShellEngine::pes_lock_close() { ::pes_lock_close(); }
void ShellEngine::media_stop_all() { ::media_stop_all(); }
int ShellEngine::display_open(Hwnd window) { return ::display_open(window); }
void ShellEngine::display_close() { ::display_close(); }
void ShellEngine::display_enable(int on) { ::display_enable(on); }
void ShellEngine::audio_power_init() { ::audio_power_init(); }
void ShellEngine::audio_power_set(uint32_t mode, const std::array<uint32_t, 5>& equaliser)
{
    ::audio_power_set(mode, equaliser.data());
}
void ShellEngine::audio_power_restore() { ::audio_power_restore(); }
void ShellEngine::avrcp_start() { ::avrcp_start(); }
void ShellEngine::avrcp_stop() { ::avrcp_stop(); }
void ShellEngine::store_clear_received()
{
    std::lock_guard lock(si::store_mutex());
    si::store().time_received = 0;
}
int ShellEngine::chan_type_is_x0(int id) { return si::chan_type_is_x0(uint32_t(id)); }
int ShellEngine::chan_type_is_x1(int id) { return si::chan_type_is_x1(uint32_t(id)); }
void ShellEngine::set_alarm_service(uint8_t flags, int id)
{
    tune_state().mode_flags = flags;
    tune_state().current.service_number = uint32_t(id);
}

int ShellFiles::epg_setting_load() { return si::epg_setting_load(si::channel_list()); }
void ShellFiles::epg_setting_save() { si::epg_setting_save(); }
int ShellFiles::epg_file_load() { return si::epg_file_load(si::channel_list()); }
int ShellFiles::epg_file_save()
{
    std::lock_guard lock(si::store_mutex());
    return si::epg_file_save(si::store());
}
uint32_t ShellFiles::epg_changed() { return si::guide_changed_flag(); }
void ShellFiles::epg_changed_clear() { si::guide_changed_flag() = 0; }
uint32_t ShellFiles::user_setting(int word)
{
    if (word == kSettingDisplayMode)
        return uint32_t(si::settings_display_mode());
    return word >= 0 && word < si::kSettingWords ? si::user_settings().word(word) : 0;
}

int ShellToolkit::msgbox_run(int kind, const std::u16string& title, const std::u16string& text, uint32_t timeout_ms)
{
    return int(ui::ui_msgbox_run(kind, title, text, timeout_ms));
}
void ShellToolkit::reset_orientation() { ui::ui_reset_orientation(); }
int ShellToolkit::make_fullscreen(Hwnd window) { return int(ui::ui_make_fullscreen(window)); }
Hwnd ShellToolkit::popup_window() { return ui::popup_current_window(); }

uint32_t ShellRecording::record_state() { return ::record_state(); }

// ---- the seams ----

std::vector<std::string> shell_unconnected_seams(const ShellConfig& c)
{
    std::vector<std::string> out;
    if (!c.make_view)
        out.push_back("make_view");
    if (c.reception == nullptr)
        out.push_back("reception");
    if (c.files == nullptr)
        out.push_back("files");
    if (c.ui == nullptr)
        out.push_back("ui");
    if (c.recorder == nullptr)
        out.push_back("recorder");
    if (c.tuning == nullptr)
        out.push_back("tuning");
    if (c.media == nullptr)
        out.push_back("media");
    if (c.popups == nullptr)
        out.push_back("popups");
    if (c.channel_lists == nullptr)
        out.push_back("channel_lists");
    return out;
}

// ---- the main window ----

void fill_screen_black(plat::gdi::Hdc dc)
{
    namespace gdi = plat::gdi;
    const gdi::Hbrush black = gdi::create_solid_brush(0x000000);
    gdi::fill_rect(dc, Rect{0, 0, 480, 800}, black);
    gdi::delete_object(black);
    // The toolkit's text label, 50 x 800 at (262, 0): white, centred along the line.
    ui::CTextLabel label;
    label.init();
    label.set_size(50, 800, 0);
    label.set_style(0xFFFFFF, ui::kLabelCentre, nullptr, 0);
    label.set_pos(262, 0);
    label.set_text(kSplashText);
    label.draw(dc, 0, -1, 0, 0);
}

int create_main_window(uintptr_t instance, int show_command)
{
    app_state().instance = instance;
    plat::phone::shell_init_controls();
    if (const Hwnd existing = find_window(kQvClass, kQvTitle); existing != 0) {
        app_state().mainWindow = existing;
        set_foreground_window(existing | 1);
        return 0;
    }
    WindowClass wc;
    wc.name = kQvClass;
    wc.proc = main_wnd_proc;
    wc.style = 3;
    if (!register_class(wc))
        return 0;
    const Hwnd h =
        create_window(kQvClass, kQvTitle, WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, 0);
    if (h == 0)
        return 0;
    app_state().mainWindow = h;
    app_state().topWindow = h;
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
    app_state().launchMode = opts.launch_mode;
    app_state().alarmServiceId = uint32_t(opts.alarm_service_id);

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
    app_state().instanceMutex = 1;

    const ShellConfig& cfg = shell_config();
    cfg.ui->reset_orientation();
    if (check_free_memory() == 0 || prepare_exclusive_start() == 0) {
        app_state().instanceMutex = 0;
        release_instance_lock(u"QVRunning");
        return 0;
    }

    broadcast_set_event_sink(post_event);
    if (create_main_window(1, cfg.show_command) == 0) {
        app_state().instanceMutex = 0;
        release_instance_lock(u"QVRunning");
        return 0;
    }
    plat::set_thread_priority(plat::kCurrentThread, plat::kPriorityAboveNormal);
    int code = cfg.run_loop ? cfg.run_loop() : shell_message_loop();
    // A front end that stopped before the program quit (its window closed, its script
    // ended): close the program the ordinary way and let the shut-down run.
    if (!app_state().shutDownDone.load() && is_window(app_state().mainWindow.load())) {
        post_message(app_state().mainWindow.load(), WM_CLOSE, 0, 0);
        code = shell_message_loop();
    }
    broadcast_set_event_sink(nullptr);
    return code;
}

namespace {

// The arguments as the phone hands the program its command line: one line, blank-separated.
std::u16string command_line(int argc, char** argv)
{
    std::u16string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += u' ';
        line += plat::utf8_to_u16(argv[i]);
    }
    return line;
}

}  // namespace

bool shell_command_line_starts(int argc, char** argv)
{
    return parse_command_line(command_line(argc, argv).c_str(), nullptr) != 0;
}

int shell_main(int argc, char** argv, const ShellConfig& config)
{
    return shell_win_main(command_line(argc, argv), config);
}
