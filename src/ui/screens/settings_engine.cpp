// The settings screen's services from the engine: what the reception engine, the
// system services and the picture operations already provide.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "broadcast/core/media.h"
#include "broadcast/output/event_threads.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/image/pic/pic_ops.h"
#include "media/mp4/record/recorder.h"
#include "system/app_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/status_strip.h"

namespace ui {

SettingsServices settings_engine_services()
{
    SettingsServices s;
    s.popup_show = [](uint32_t type, uint32_t param) { return int(popup_show(type, intptr_t(param))); };
    s.post = [](plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp) {
        return plat::win::post_message(h, msg, wp, lp);
    };
    s.send = [](plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp) {
        return plat::win::send_message(h, msg, wp, lp);
    };
    s.main_window = [] { return plat::win::Hwnd(g_app.mainWindow.load()); };
    s.audio_power_set = [](uint32_t mode, const std::array<int32_t, 5>& bands) {
        uint32_t values[5];
        for (int i = 0; i < 5; ++i)
            values[i] = uint32_t(bands[i]);
        ::audio_power_set(mode, values);
    };
    s.volume_step = [](int step) { sys_set_volume(std::clamp(sys_get_volume() + step, 0, 10)); };
    s.set_backlight_state = [](int state) { return sys_set_backlight_state(state); };
    s.reg_set_new_mail = [](uint32_t v) { return reg_set_new_mail(v); };
    s.unread_count = [] {
        std::lock_guard<std::recursive_mutex> lock(si::store_mutex());
        return uint32_t(si::inbox_unread_count());
    };
    s.setting_save = [] { return si::epg_setting_save(); };
    s.chlist_rescan = [] { return si::chlist_rescan(si::channel_list()); };
    s.media_stop_timer = [](uint32_t kind) { media_stop_timer(kind); };
    s.epg_file_save = [] {
        std::lock_guard<std::recursive_mutex> lock(si::store_mutex());
        return si::epg_file_save(si::store());
    };
    s.epg_file_load = [] { return si::epg_file_load(si::channel_list()); };
    s.guide_changed_clear = [] { si::g_guide_changed = 0; };
    s.chlist_rebuild = [] { si::chlist_rebuild(si::channel_list(), 1, nullptr); };
    s.chlist_build = [] { si::chlist_build(si::channel_list()); };
    s.chlist_tune_default = [] { return si::chlist_tune_default(si::channel_list()); };
    s.store_header = [] {
        StoreHeader h{};
        std::lock_guard<std::recursive_mutex> lock(si::store_mutex());
        std::memcpy(h.data(), &si::store(), h.size());
        return h;
    };
    s.channel_rows = [] {
        std::vector<FavouriteRow> rows;
        for (const si::NumberRow& r : si::chan_format_number(si::channel_list()))
            rows.push_back(FavouriteRow{r.number, r.name, r.code});
        return rows;
    };
    s.recorder_state = [] { return record_state(); };
    s.earphone_connected = [] { return int(view_state().earphone.load() != 0); };
    s.sleep_get = [] {
        const ViewState& v = view_state();
        return SleepTimerState{v.sleep_active, v.sleep_duration_s, v.sleep_start};
    };
    s.sleep_set = [](uint32_t duration_s, const plat::LocalTime& start) {
        view_state().sleep_duration_s = duration_s;
        view_state().sleep_start = start;
    };
    s.banner_pictures_held = [] { return !view_state().banners.empty(); };
    s.builtin_background = [] {
        const ImageList& l = view_state().audio_backgrounds;
        return l.empty() ? std::vector<uint8_t>{} : l.pictures.front();
    };
    // The user's picture is the entry after the built-in ones, replacing the one before.
    s.set_user_background = [](std::vector<uint8_t> jpeg) {
        ViewState& v = view_state();
        const size_t at = size_t(std::max(v.audio_background_count, 0));
        if (v.audio_backgrounds.count() > at)
            v.audio_backgrounds.pictures[at] = std::move(jpeg);
        else if (v.audio_backgrounds.count() == at)
            v.audio_backgrounds.add(std::move(jpeg));
    };
    s.draw_status_strip = [](plat::gdi::Hdc dc, const std::u16string& title, bool extra_button) {
        CStatusStrip* strip = g_status_strip;
        if (!strip)
            return false;
        status_strip_set_channel_text(strip, title);
        status_strip_set_option(strip, extra_button ? 1 : 0);
        status_strip_paint(strip, dc, 1);
        return true;
    };
    s.decode_jpeg = [](const uint8_t* data, uint32_t size, uint8_t* rgb565) {
        pic_decode_jpeg(data, size, rgb565, 240, 320);
    };
    return s;
}

std::unique_ptr<CSettingsScreen> settings_screen_create(plat::res::Module resources, plat::win::Hwnd overlay_window)
{
    return std::make_unique<CSettingsScreen>(overlay_window, resources, settings_engine_services());
}

}  // namespace ui
