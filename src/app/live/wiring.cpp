#include "app/live/wiring.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "app/live/phone_files.h"
#include "app/live/report.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/core/event_threads.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/si.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/image/pic/pic_ops.h"
#include "media/mp4/playback/playback.h"
#include "media/mp4/record/recorder.h"
#include "media/play/audio_out.h"
#include "media/play/display.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "media/play/stream_notice.h"
#include "media/play/video_out.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/serial/serial.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/sdmb/sim.h"
#include "shell/shell.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/screens/channel_panel.h"
#include "ui/screens/signal_monitor.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/screens/view_text.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/popup_services.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/tuning.h"
#include "ui/toolkit/utils.h"

namespace live {

namespace {

// The viewing screen with the report listening to the events it handles.
class ReportingView : public CViewScreen {
public:
    using CViewScreen::CViewScreen;
    void on_app_message(uint32_t code, uint32_t arg) override
    {
        // Said as the event comes: the channel panel it opens may hold a notice up.
        if (code == DMBEVT_PLAYBACK_STARTED)
            report_once("playback", "playback started");
        // What the live output cannot show of the service is said in the report and
        // where its pictures would be.
        if (code == kStreamNoticeEvent) {
            const std::string line = arg == 1 ? stream_sound_notice_line() : stream_notice_line();
            if (!line.empty()) {
                report_line(line);
                view_show_text_in_video(u"\n\n\n" + stream_notice_screen());
            }
            return;
        }
        CViewScreen::on_app_message(code, arg);
        if (code == DMBEVT_SERVICE_CHANGED) {
            const uint32_t n = tune_state().current.service_number;
            std::string name;
            si::chan_store_get_name(si::channel_list(), n, &name);
            report_service_tuned("service tuned: " + std::to_string(n) + " " +
                                 plat::u16_to_utf8(plat::cp949_to_u16(name)));
        }
    }
    void show_background(plat::gdi::Hdc dc, int kind, int arg) override
    {
        CViewScreen::show_background(dc, kind, arg);
        if (slide_list() == &received_item() && !received_item().empty())
            report_line("received item shown");
    }
};

// Every popup of the program through the popup host, the one provider every screen shows
// them through (the report gives each one's text as it comes on screen, Program::connect).
class ProgramPopups final : public ui::Popups {
public:
    int popup_show(uint32_t type, intptr_t param) override { return int(ui::popup_show(type, param)); }
};

// The same, for the engine's calls that show one (the popups keep no state).
int show_popup(uint32_t type, intptr_t param) { return ProgramPopups().popup_show(type, param); }

uint32_t store_service_count()
{
    std::lock_guard lock(si::store_mutex());
    return si::store().service_count;
}

// The service watched when a list change began (the current one: the engine keeps no
// other).
uint32_t current_service() { return tune_state().current.service_number; }

// The engine's channel lists, the one provider every screen reaches them through.
class ProgramChannelLists final : public ui::ChannelLists {
public:
    int chlist_step(int up) override { return si::chlist_step(si::channel_list(), up); }
    int chlist_next_mode(int forward) override { return si::chlist_next_mode(si::channel_list(), forward); }
    int chlist_select_service(uint32_t service, int force) override
    {
        return si::chlist_select_service(si::channel_list(), service, force);
    }
    int chlist_tune_default() override { return si::chlist_tune_default(si::channel_list()); }
    int chlist_next_favourite() override { return si::chlist_tune_next_favourite(si::channel_list(), 0); }
    int chlist_rebuild() override
    {
        int gone = 0;
        si::chlist_rebuild(si::channel_list(), 0, &gone);
        return gone;
    }
    int chlist_restore_previous() override { return si::chlist_restore_previous(si::channel_list()); }
};

// The engine's tuning state, the one provider every screen reaches it through.
class ProgramTuning final : public ui::Tuning {
public:
    uint32_t tune_mode_flags() override { return uint32_t(tune_state().mode_flags); }
    void set_tune_mode_flags(uint32_t m) override { tune_state().mode_flags = uint8_t(m); }
    uint32_t pending_kind() override { return tune_state().current_kind; }
    void set_pending_kind(uint32_t k) override { tune_state().current_kind = k; }
    uint32_t current_service() override { return tune_state().current.service_number; }
    std::string service_name(uint32_t n) override
    {
        std::string name;
        si::chan_store_get_name(si::channel_list(), n, &name);
        return name;
    }
    // The service table is complete: the filters stop and the list is read again (a new
    // PAT version then comes back as DMBEVT_SERVICE_LIST_CHANGED).
    void si_filters_stop() override
    {
        si::si_filters_stop();
        si::scan_set_refresh(true);
    }
};

// The media control, the stored-file player's tracks and the video window, the one
// provider every screen reaches them through.
class ProgramMediaView final : public ui::MediaView {
public:
    uint32_t media_state() override { return ::media_state(); }
    void media_set_state(uint32_t st) override { ::media_set_state(st); }
    void media_stop_timer(uint32_t kind) override { ::media_stop_timer(kind); }
    void media_start_audio_only() override { ::media_start_audio_only(); }
    uint32_t playback_track_flags() override { return playback_active() ? ::playback_track_flags() : 0u; }
    uint32_t video_get_mode() override { return ::video_get_mode(); }
    void video_set_mode(uint32_t mode, const plat::gdi::Rect* rect) override { ::video_set_mode(mode, rect); }
};

// The providers every screen shares, lent to each by reference; they outlive the screens.
struct Lent {
    ui::ChannelLists& lists;
    ui::Tuning& tuning;
    ui::MediaView& media;
    ui::Popups& popups;
};

// A screen's services that lend it what it shares with the others.
template <class Services>
class Lending : public Services {
public:
    explicit Lending(const Lent& lent) : m_lent(lent) {}

protected:
    const Lent m_lent;
};

// The viewing screen's services: what every screen is lent, and the program's report.
ViewServices view_services(const Lent& lent)
{
    ViewServices s;
    s.lists = &lent.lists;
    s.tuning = &lent.tuning;
    s.media = &lent.media;
    s.popups = &lent.popups;
    s.on_channel_key = [](uint32_t vk) { report_channel_change(int(vk)); };
    s.display_enable = [](int on) { display_enable(on); };
    s.on_step = [](const std::string& line) { report_line(line); };
    return s;
}

// What the popups and the number pad ask of the engine, the channel panel, the player
// and the signal monitor.
class ProgramForPopups final : public Lending<ui::PopupServices> {
public:
    using Lending::Lending;
    ui::ChannelLists& channel_lists() override { return m_lent.lists; }
    ui::Tuning& tuning() override { return m_lent.tuning; }
    ui::MediaView& media() override { return m_lent.media; }
    uint32_t take_pending_service() override { return tune_state().current.service_number; }
    int device_identity_present() override { return app_state().noDeviceId.load() == 0 ? 1 : 0; }
    int backlight_setting() override { return int(si::picture_enhance()); }
    std::string reminder_title() override
    {
        CViewScreen* v = view_state().view;
        return v ? v->reminder_title() : std::string();
    }
    // The viewing screen's channel panel (none while there is no viewing screen).
    int channel_panel_first_pass() override
    {
        CViewScreen* v = view_state().view;
        return v && v->channel_panel().tuning_pending() ? 1 : 0;
    }
    int channel_panel_rating_locked() override
    {
        CViewScreen* v = view_state().view;
        return v ? v->channel_panel().rating_locked() : -1;
    }
    std::string selected_programme_name() override
    {
        CViewScreen* v = view_state().view;
        return v ? v->channel_panel().text_a() : std::string();
    }
    int sigmon_on_digit(int digit) override
    {
        ui::CSignalMonitor* monitor = view_state().signal_monitor;
        return monitor ? int(monitor->on_digit(digit)) : 0;
    }
};

// What the output threads read of the viewing screen, the recorder and the stored-file
// player.
class ProgramForOutput final : public OutputScreen, public OutputRecorder {
public:
    uint32_t audio_route() override { return view_state().mms_playing.load(); }
    uint32_t etiquette() override { return view_state().etiquette.load(); }
    bool forced_mute() override { return view_state().forced_mute.load() != 0; }
    bool earphone() override { return view_state().earphone.load() == 1; }
    // The screen's Bluetooth-off flag, which follows the phone's Bluetooth value.
    bool bluetooth() override { return view_state().bluetooth_off.load() != 0; }
    bool bluetooth_audio() override { return view_state().bluetooth_off.load() == 0; }
    void kill_osd_timer() override { plat::win::kill_timer(app_state().mainWindow.load(), kTimerSlide); }
    uint32_t backlight_setting() override { return si::picture_enhance(); }
    bool playback_active() override { return ::playback_active() != 0; }
    uint32_t playback_track_flags() override { return ::playback_track_flags(); }
    uint32_t record_state() override { return ::record_state(); }
};

// What a recording asks of the reception: the tuned service and its name.
class ReceptionForRecorder final : public RecordSource {
public:
    bool tuned_service(uint32_t* channel, bool* video) override
    {
        const uint8_t flags = tune_state().mode_flags;
        if (!(flags & (kTuneAudio | kTuneVideo)))
            return false;
        *channel = tune_state().current.service_number;
        *video = (flags & kTuneVideo) != 0;
        return true;
    }
    // Valid until the next call.
    const char* service_name(uint32_t channel) override
    {
        m_name.clear();
        si::chan_store_get_name(si::channel_list(), channel, &m_name);
        return m_name.c_str();
    }

private:
    std::string m_name;
};

// What a selection in the channel lists asks of the screens and the recorder.
class ScreensForChannelLists final : public si::ChlistUi {
public:
    void channel_selected(const si::ChannelSelection& selection) override
    {
        if (CViewScreen* v = view_state().view)
            v->channel_panel().change_channel(selection);
    }
    uint32_t record_state() override { return ::record_state(); }
    int record_prompt() override { return show_popup(0xB000, 0); }
    bool recording_reserved() override { return view_state().reservation_armed != 0; }
    int set_recording(int flag) override
    {
        CViewScreen* v = view_state().view;
        return v ? v->set_recording(flag) : 0;
    }
    void send_main(uint32_t event, uint32_t lparam) override
    {
        plat::win::send_message(app_state().mainWindow.load(), WM_DMB_EVENT, event, lparam);
    }
};

// What a stop of the media asks of the recorder, and the main window's wait for a signal
// that it ends.
class ProgramForMedia final : public MediaRecorder, public MediaWindow {
public:
    uint32_t record_state() override { return ::record_state(); }
    void record_stop(int reason) override { ::record_stop(uint32_t(reason)); }
    void kill_no_signal_timer() override { plat::win::kill_timer(app_state().mainWindow.load(), kTimerNoSignalExit); }
};

// The shell's providers on the real modules, with the report listening in.
class ProgramEngine final : public ShellEngine {
public:
    int device_open() override
    {
        const int r = ShellEngine::device_open();
        report_line(r ? "device opened" : "device open failed");
        return r;
    }
};

class ProgramFiles final : public ShellFiles {
public:
    int epg_file_load() override
    {
        const int r = ShellFiles::epg_file_load();
        if (r)
            report_line("guide loaded with " + std::to_string(store_service_count()) + " services");
        return r;
    }
};

// What the overlay window, its toolbar and the status strip read of the engine and ask
// of the channel lists.
class ProgramForOverlay final : public Lending<ui::OverlayServices> {
public:
    using Lending::Lending;
    ui::ChannelLists& channel_lists() override { return m_lent.lists; }
    ui::Tuning& tuning() override { return m_lent.tuning; }
    ui::MediaView& media() override { return m_lent.media; }
    ui::Popups& popups() override { return m_lent.popups; }
    uint32_t record_state() override { return ::record_state(); }
    uint32_t second_service() override { return tune_state().unreceivable.service_number; }
    int current_recordable() override { return si::chan_type_is_base(live::current_service()) ? 1 : 0; }
    int current_premium() override
    {
        const uint32_t n = live::current_service();
        return si::chan_type_is_a0(n) || si::chan_type_is_b0(n) ? 1 : 0;
    }
    uint32_t signal_status() override { return uint32_t(sdmb_get_status_word()); }
    int battery_low() override { return reg_get_battery_state() != 0 ? 1 : 0; }
    // Header byte 41 of the store.
    int store_closes_after_update() override
    {
        std::lock_guard lock(si::store_mutex());
        return int(si::store().pmt_phase_done);
    }
    uint32_t display_mode() override { return uint32_t(si::settings_display_mode()); }
    void set_display_mode(uint32_t m) override
    {
        if (m == 1 || m == 2)
            si::settings_display_mode() = int32_t(m);
    }
    int stored_playback() override { return playback_active() != 0 ? 1 : 0; }
    int backlight_setting() override { return int(si::picture_enhance()); }
    // Number 0 is the next favourite; the overlay asks for nothing else.
    int chlist_select_by_number(uint32_t number) override
    {
        return number == 0 ? m_lent.lists.chlist_next_favourite() : m_lent.lists.chlist_select_service(number, 0);
    }
    void view_kill_osd_timer() override
    {
        if (CViewScreen* v = view_state().view)
            v->kill_osd_timer();
    }
};

// A reminder's start as the phone's local time fields.
plat::LocalTime reminder_start(const si::PackedTime& t)
{
    plat::LocalTime l;
    l.year = uint16_t(t.w[0]);
    l.month = uint16_t(t.w[0] >> 16);
    l.day = uint16_t(t.w[1]);
    l.hour = uint16_t(t.w[1] >> 16);
    l.minute = uint16_t(t.w[2]);
    l.second = uint16_t(t.w[2] >> 16);
    return l;
}

// Watch reminders become the phone's timed notifications of the reminder notifier.
class ReminderNotifications final : public si::ReminderNotifier {
public:
    void set(const std::u16string& title, const si::PackedTime& start) override
    {
        sys_set_timed_notification(title, reminder_start(start));
    }
    void set_for_channel(const std::u16string& title, const si::PackedTime& start, uint32_t channel) override
    {
        sys_set_timed_notification(title, reminder_start(start), channel);
    }
    void clear(const std::u16string& title, const si::PackedTime& start) override
    {
        sys_clear_timed_notification(title, reminder_start(start));
    }
};

}  // namespace

// Every provider the program connects, one of each, for as long as the program lives.
struct Program::Providers {
    ProgramChannelLists channel_lists;
    ProgramTuning tuning;
    ProgramMediaView media;
    ProgramPopups program_popups;
    Lent lent{channel_lists, tuning, media, program_popups};
    ProgramForPopups popups{lent};
    ProgramForOverlay overlay{lent};
    ProgramForOutput output;
    ReceptionForRecorder reception;
    ScreensForChannelLists lists;
    ProgramForMedia media_control;
    ReminderNotifications notifications;
    ProgramEngine engine;
    ProgramFiles files;
    ShellToolkit toolkit;
    ShellRecording recording;
};

Program::Program() : m_providers(std::make_unique<Providers>())
{
    // The phone's storage folder is always there on the phone; a new phone root gets it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(plat::phone_root()) / "Vexa Store", ec);
    // The phone's registry as the phone root keeps it, and the sound volume a phone always
    // has (without it the phone reads as silenced).
    namespace reg = plat::registry;
    if (std::filesystem::exists(reg::default_file()))
        reg::load_file(reg::default_file());
    uint32_t volume = 0;
    if (reg::get_dword(reg::Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", &volume) != 0)
        reg::set_dword(reg::Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", 0xFFFFFFFFu);
    // The viewing screen's channel pictures and audio backgrounds, into a phone without.
    install_image_font();
    // The phone's serial port, where the signal monitor sends its report (registry value
    // DmInfo 1): a file in the phone root, to be read while the program runs.
    plat::serial::attach_file(u"COM1:", (std::filesystem::path(plat::phone_root()) / "COM1.txt").string());
    // A service started in test reception shows the signal monitor (the viewing
    // screen's, on the thread that tunes).
    si::si_install({.show_signal_monitor = [] {
        if (ui::CSignalMonitor* monitor = view_state().signal_monitor)
            monitor->set_shown(1);
    }});
    // The simulated receiver with its defaults: the broadcast of $QV_BROADCAST, else the
    // demo broadcast beside the program.
    plat::sdmb::sim::configure(plat::sdmb::sim::Config{});
    // The output threads and the stored-file player, which plays through them and waits
    // for them to play out the end of a file.
    output_install();
    playback_use_output_threads();
    output_set_frame_observer(
        [](const uint8_t* yv12, void*) { report_picture(yv12, output_presenting_decoded_picture()); }, nullptr);
    // The phone's Bluetooth changes reach the screen's Bluetooth-off flag, which the
    // etiquette rule of the sound and of the mute read.
    sys_set_bluetooth_listener([](int off) { view_state().bluetooth_off = off ? 1 : 0; });
    connect();
}

Program::~Program() { disconnect(); }

void Program::connect()
{
    Providers& p = *m_providers;
    // Watch reminders become the phone's timed notifications.
    si::reminder_notifier_seam().connect(&p.notifications);
    // The popups and the number pad (the shell's shut-down notice and the viewing
    // screen's popups run through the toolkit's popup host) and the overlay (which lends
    // the guide, the storage box and the settings screen their pieces).
    ui::popup_seam().connect(&p.popups);
    ui::set_popup_shown_listener(report_popup);
    ui::overlay_seam().connect(&p.overlay);
    // The media control's input, recorder and window, and the device's event threads.
    media_input_seam().connect(&demux_media_input());
    media_recorder_seam().connect(&p.media_control);
    media_window_seam().connect(&p.media_control);
    sdmb_event_threads_seam().connect(&device_event_threads());
    // The output threads read the viewing screen's sound flags and slide timer, and the
    // recorder and the stored-file player.
    output_screen_seam().connect(&p.output);
    output_recorder_seam().connect(&p.output);
    record_source_seam().connect(&p.reception);
    si::chlist_ui_seam().connect(&p.lists);
}

// The seams this program's providers fill go back to their stand-ins: no module reaches
// a provider that is gone.
void Program::disconnect()
{
    Providers& p = *m_providers;
    const auto release = [](auto& seam, auto* mine) {
        if (seam.provider() == mine)
            seam.connect(nullptr);
    };
    release(si::reminder_notifier_seam(), &p.notifications);
    release(ui::popup_seam(), &p.popups);
    ui::set_popup_shown_listener(nullptr);
    release(ui::overlay_seam(), &p.overlay);
    release(media_recorder_seam(), &p.media_control);
    release(media_window_seam(), &p.media_control);
    release(output_screen_seam(), &p.output);
    release(output_recorder_seam(), &p.output);
    release(record_source_seam(), &p.reception);
    release(si::chlist_ui_seam(), &p.lists);
}

ViewServices Program::view_services() { return live::view_services(m_providers->lent); }

ShellConfig Program::config()
{
    ShellConfig config;
    config.make_view = [this](plat::win::Hwnd main) -> std::unique_ptr<ViewScreen> {
        auto view = std::make_unique<ReportingView>(main, view_services());
        if (!view->ok())
            return nullptr;
        return view;
    };
    config.reception = &m_providers->engine;
    config.files = &m_providers->files;
    config.ui = &m_providers->toolkit;
    config.recorder = &m_providers->recording;
    // The shell is lent what every screen is (its shut-down notice is the program's popup).
    config.tuning = &m_providers->lent.tuning;
    config.media = &m_providers->lent.media;
    config.popups = &m_providers->lent.popups;
    config.channel_lists = &m_providers->lent.lists;
    return config;
}

}  // namespace live
