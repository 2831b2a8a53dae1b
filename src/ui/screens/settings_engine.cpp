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

namespace {

// Passes the screen's requests on to the engine's free functions and keeps no state of its own, so
// one shared object can serve several screens. Calls about channels work on the single list from
// si::channel_list(). The methods that hand over or read the store itself take si::store_mutex()
// here, so callers must not expect to hold it afterwards.
class EngineForSettings final : public SettingsEngine {
public:
    si::UserSettings& user_settings() override { return si::user_settings(); }
    int setting_save() override { return si::epg_setting_save(); }
    int chlist_rescan() override { return si::chlist_rescan(si::channel_list()); }
    void media_stop_timer(uint32_t kind) override { ::media_stop_timer(kind); }
    int epg_file_save() override
    {
        // Held until the save has returned, because the return expression is evaluated before the
        // lock is destroyed; the store cannot change under the writer from code that takes the
        // same mutex.
        std::lock_guard<std::recursive_mutex> lock(si::store_mutex());
        return si::epg_file_save(si::store());
    }
    int epg_file_load() override { return si::epg_file_load(si::channel_list()); }
    void guide_changed_clear() override { si::g_guide_changed = 0; }
    void chlist_rebuild() override { si::chlist_rebuild(si::channel_list(), 1, nullptr); }
    void chlist_build() override { si::chlist_build(si::channel_list()); }
    int chlist_tune_default() override { return si::chlist_tune_default(si::channel_list()); }
    // Gives the caller a copy of the store's first h.size() bytes, taken under the mutex, so the
    // header can be examined later without a lock and without seeing a half-made update.
    StoreHeader store_header() override
    {
        StoreHeader h{};
        std::lock_guard<std::recursive_mutex> lock(si::store_mutex());
        std::memcpy(h.data(), &si::store(), h.size());
        return h;
    }
    std::vector<FavouriteRow> channel_rows() override
    {
        std::vector<FavouriteRow> rows;
        for (const si::NumberRow& r : si::chan_format_number(si::channel_list()))
            rows.push_back(FavouriteRow{r.number, r.name, r.code});
        return rows;
    }
    uint32_t recorder_state() override { return record_state(); }
    uint32_t unread_count() override
    {
        std::lock_guard<std::recursive_mutex> lock(si::store_mutex());
        return uint32_t(si::inbox_unread_count());
    }
};

class PhoneForSettings final : public SettingsPhone {
public:
    // The band levels are signed but the system call takes unsigned words. The conversion keeps
    // the bit pattern, so a level of -1 travels as 0xFFFFFFFF.
    void audio_power_set(uint32_t mode, const std::array<int32_t, 5>& bands) override
    {
        uint32_t values[5];
        for (int i = 0; i < 5; ++i)
            values[i] = uint32_t(bands[i]);
        ::audio_power_set(mode, values);
    }
    int set_backlight_state(int state) override { return sys_set_backlight_state(state); }
    int reg_set_new_mail(uint32_t v) override { return ::reg_set_new_mail(v); }
    // A step counts from the present volume and stops at the ends of the range: from 9, a step of
    // +3 sets 10, and from 0, a step of -1 sets 0 again.
    void volume_step(int step) override { sys_set_volume(std::clamp(sys_get_volume() + step, 0, 10)); }
    // The output size is fixed, so the caller's buffer must hold 240 x 320 pixels of two bytes,
    // 153600 bytes in all.
    void decode_jpeg(const uint8_t* data, uint32_t size, uint8_t* rgb565) override
    {
        pic_decode_jpeg(data, size, rgb565, 240, 320);
    }
};

// Joins the screen to its windows, popups, the shared view state and the status strip. The strip
// is borrowed and may be null; a host without one still serves the other calls.
class HostForSettings final : public SettingsHost {
public:
    explicit HostForSettings(CStatusStrip* strip) : strip_(strip) {}
    int popup_show(uint32_t type, uint32_t param) override { return int(ui::popup_show(type, intptr_t(param))); }
    bool post(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp) override
    {
        return plat::win::post_message(h, msg, wp, lp);
    }
    plat::win::LResult send(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp) override
    {
        return plat::win::send_message(h, msg, wp, lp);
    }
    plat::win::Hwnd main_window() override { return plat::win::Hwnd(g_app.mainWindow.load()); }
    int earphone_connected() override { return int(view_state().earphone.load() != 0); }
    SleepTimerState sleep_get() override
    {
        const ViewState& v = view_state();
        return SleepTimerState{v.sleep_active, v.sleep_duration_s, v.sleep_start};
    }
    // Writes the duration and the start time and leaves sleep_active as it was, although
    // sleep_get() reports all three together.
    void sleep_set(uint32_t duration_s, const plat::LocalTime& start) override
    {
        view_state().sleep_duration_s = duration_s;
        view_state().sleep_start = start;
    }
    bool banner_pictures_held() override { return !view_state().banners.empty(); }
    std::vector<uint8_t> builtin_background() override
    {
        // The result is a copy, so it stays valid when the list changes. The emptiness test comes
        // first because front() on an empty list is undefined.
        const ImageList& l = view_state().audio_backgrounds;
        return l.empty() ? std::vector<uint8_t>{} : l.pictures.front();
    }
    // The user's picture is the entry after the built-in ones, replacing the one before.
    void set_user_background(std::vector<uint8_t> jpeg) override
    {
        ViewState& v = view_state();
        // A negative count is taken as 0. With three built-in pictures the index is 3: a list of
        // four has its last entry replaced, a list of three grows by one, and a shorter list is
        // left unchanged, so that the user's picture cannot land in a built-in place.
        const size_t at = size_t(std::max(v.audio_background_count, 0));
        if (v.audio_backgrounds.count() > at)
            v.audio_backgrounds.pictures[at] = std::move(jpeg);
        else if (v.audio_backgrounds.count() == at)
            v.audio_backgrounds.add(std::move(jpeg));
    }
    bool draw_status_strip(plat::gdi::Hdc dc, const std::u16string& title, bool extra_button) override
    {
        // False tells the caller that no strip was drawn. With a strip, the title and the option
        // are set before the paint, which would otherwise show the previous values.
        if (!strip_)
            return false;
        status_strip_set_channel_text(strip_, title);
        status_strip_set_option(strip_, extra_button ? 1 : 0);
        status_strip_paint(strip_, dc, 1);
        return true;
    }

private:
    // Not owned: whoever supplies the strip must keep it alive as long as this host.
    CStatusStrip* strip_;
};

// A settings screen with a host of its own, on the overlay's strip.
struct OwnHost {
    explicit OwnHost(CStatusStrip* strip) : own_host(strip) {}
    HostForSettings own_host;
};

// The base order matters. OwnHost comes first, so own_host is constructed before CSettingsScreen
// receives its address and is destroyed after it. With the bases swapped, the screen's constructor
// would be given a pointer to an object that does not exist yet.
class EngineSettingsScreen final : private OwnHost, public CSettingsScreen {
public:
    EngineSettingsScreen(plat::win::Hwnd owner, plat::res::Module resources, CStatusStrip* strip)
        : OwnHost(strip), CSettingsScreen(owner, resources, services(&own_host))
    {
    }

private:
    // Static because it runs while the base classes are still being constructed. It takes the
    // shared engine and phone and replaces just the host, so that each screen draws on its own
    // strip.
    static SettingsServices services(SettingsHost* host)
    {
        SettingsServices s = settings_engine_services();
        s.host = host;
        return s;
    }
};

}  // namespace

// The three objects are made on the first call and live until the program ends, so the plain
// pointers in the result stay valid and must not be deleted. This shared host has no strip, hence
// its draw_status_strip() returns false.
SettingsServices settings_engine_services()
{
    static EngineForSettings engine;
    static PhoneForSettings phone;
    static HostForSettings host(nullptr);
    return SettingsServices{&engine, &phone, &host};
}

// The caller owns the host but not the strip inside it, which has to outlive the host.
std::unique_ptr<SettingsHost> settings_engine_host(CStatusStrip* strip) { return std::make_unique<HostForSettings>(strip); }

std::unique_ptr<CSettingsScreen> settings_screen_create(plat::res::Module resources, plat::win::Hwnd overlay_window,
                                                        const OverlayPieces& pieces)
{
    return std::make_unique<EngineSettingsScreen>(overlay_window, resources, pieces.strip);
}

}  // namespace ui
