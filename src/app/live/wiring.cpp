#include "app/live/wiring.h"

#include <memory>
#include <mutex>
#include <string>

#include "app/live/report.h"
#include "broadcast/core/device.h"
#include "broadcast/core/media.h"
#include "broadcast/output/display.h"
#include "broadcast/output/output.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/si.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "platform/kernel/text.h"
#include "platform/sdmb/sim.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "ui/screens/view_screen.h"

namespace live {

namespace {

// The viewing screen with the report listening to the events it handles.
class ReportingView : public CViewScreen {
public:
    using CViewScreen::CViewScreen;
    void on_app_message(uint32_t code, uint32_t arg) override
    {
        CViewScreen::on_app_message(code, arg);
        if (code == DMBEVT_SERVICE_CHANGED) {
            const uint32_t n = g_tune.current.service_number;
            std::string name;
            si::chan_store_get_name(si::channel_list(), n, &name);
            report_line("service tuned: " + std::to_string(n) + " " + plat::u16_to_utf8(plat::cp949_to_u16(name)));
        } else if (code == DMBEVT_PLAYBACK_STARTED) {
            report_once("playback", "playback started");
        }
    }
};

uint32_t store_service_count()
{
    std::lock_guard lock(si::store_mutex());
    return si::store().service_count;
}

ViewServices view_services()
{
    ViewServices s;
    s.chlist_step = [](int up) { return si::chlist_step(si::channel_list(), up); };
    s.chlist_rescan = [] {
        report_line("scanning the broadcast");
        return si::chlist_rescan(si::channel_list());
    };
    s.scan_adopt = [] {
        si::ChannelList& l = si::channel_list();
        int gone = 0;
        si::chlist_rebuild(l, 1, &gone);
        si::chlist_build(l);
        report_line("scan done with " + std::to_string(store_service_count()) + " services");
    };
    s.chlist_tune_default = [] { return si::chlist_tune_default(si::channel_list()); };
    s.chlist_select_service = [](uint32_t service, int force) {
        return si::chlist_select_service(si::channel_list(), service, force);
    };
    s.chlist_rebuild = [] {
        int gone = 0;
        si::chlist_rebuild(si::channel_list(), 0, &gone);
        return gone;
    };
    s.si_filters_stop = [] { si::si_filters_stop(); };
    s.current_kind = [] { return g_tune.current_kind; };
    s.current_service = [] { return g_tune.current.service_number; };
    s.media_state = [] { return media_state(); };
    s.media_set_state = [](uint32_t st) { media_set_state(st); };
    s.on_channel_key = [](uint32_t vk) { report_channel_change(int(vk)); };
    return s;
}

void plug_in_si(EngineHooks& e)
{
    e.epg_setting_load = [] { return si::epg_setting_load(si::channel_list()); };
    e.epg_setting_save = [] { si::epg_setting_save(); };
    e.user_setting = [](int word) -> uint32_t {
        if (word == kSettingDisplayMode)
            return si::settings_display_mode();
        return word >= 0 && word < si::kSettingWords ? si::user_settings().word(word) : 0;
    };
    e.epg_file_load = [] {
        const int r = si::epg_file_load(si::channel_list());
        if (r)
            report_line("guide loaded with " + std::to_string(store_service_count()) + " services");
        return r;
    };
    e.epg_file_save = [] {
        std::lock_guard lock(si::store_mutex());
        return si::epg_file_save(si::store());
    };
    e.epg_changed = [] { return si::g_guide_changed; };
    e.epg_changed_clear = [] { si::g_guide_changed = 0; };
    e.store_clear_received = [] {
        std::lock_guard lock(si::store_mutex());
        si::store().time_received = 0;
    };
    e.chan_type_is_x0 = [](int id) { return si::chan_type_is_x0(uint32_t(id)); };
    e.chan_type_is_x1 = [](int id) { return si::chan_type_is_x1(uint32_t(id)); };
    e.chlist_tune_default = [] { return si::chlist_tune_default(si::channel_list()); };
}

void plug_in_output(EngineHooks& e)
{
    output_install();
    output_set_frame_observer([](const uint8_t* yv12, void*) { report_picture(yv12); }, nullptr);
    e.display_open = [](plat::win::Hwnd h) { return display_open(h); };
    e.display_close = [] { display_close(); };
    e.display_enable = [](int on) { display_enable(on); };
    e.video_set_mode = [](uint32_t mode, uint32_t) { video_set_mode(mode, nullptr); };
}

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

}  // namespace

ShellConfig program_config()
{
    si::si_install();
    // Watch reminders become the phone's timed notifications of the reminder notifier.
    si::reminder_set_notification_hooks(
        {[](const std::u16string& title, const si::PackedTime& start) {
             sys_set_timed_notification(title, reminder_start(start));
         },
         [](const std::u16string& title, const si::PackedTime& start) {
             sys_clear_timed_notification(title, reminder_start(start));
         }});
    // The simulated receiver with its defaults: the broadcast of $QV_BROADCAST, else the
    // demo broadcast beside the program.
    plat::sdmb::sim::configure(plat::sdmb::sim::Config{});
    ShellConfig config;
    config.make_view = [](plat::win::Hwnd main) -> std::unique_ptr<ViewScreen> {
        auto view = std::make_unique<ReportingView>(main, view_services());
        if (!view->ok())
            return nullptr;
        return view;
    };
    EngineHooks& e = config.engine;
    if (auto open = e.device_open) {
        e.device_open = [open] {
            const int r = open();
            report_line(r ? "device opened" : "device open failed");
            return r;
        };
    }
    plug_in_si(e);
    plug_in_output(e);
    return config;
}

}  // namespace live
