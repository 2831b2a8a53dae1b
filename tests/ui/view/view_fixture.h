// A viewing screen on a window of its own, on the virtual clock, with every call it makes
// into what it is lent (the channel lists, the tuning, the media, its parts) and every
// step it says written to a log as one line ("select 12 0", "popup b002", "overlay 5 0",
// "recording kept"), answered from a small fake state. The engine (the channel store,
// the tuning state, the recorder) is the real one, over a small store built from that
// state when the screen is made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_engine.h"
#include "scripted_parts.h"
#include "ui_reset.h"

#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "media/play/ring.h"
#include "media/play/stream_notice.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"

namespace viewtest {

struct Fake {
    uint32_t kind = 0, mode = 2, service = 12, media = 2, recorder = 0;
    int popup_answer = 1;
    uint32_t popup_type = 0;
    bool overlay = true;
    int overlay_state = 0;
    plat::win::Hwnd overlay_window = 0;
    bool panel_open = false, tuning_pending = false, rating_locked = false;
    int restricted = 0, not_recordable = 0, music = 0;
    int rebuild_result = 0, restore_result = 1, favourite_result = 1, pad_result = -1, select_result = 1;
    int flick_result = 0;
    std::string service_name = "KBS 1";
    // With recorder 2, the recorder's file: 0 none (the recorder's state alone), 1 a
    // recording that has taken sound, 2 one that has taken none.
    int record_file = 0;
    int32_t event_id = 7;
    int32_t seconds_left = 5;
};

inline std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// The reception as a recording asks it: the service tuned (its sound only) and its name.
class Reception final : public RecordSource {
public:
    bool tuned_service(uint32_t* channel, bool* video) override
    {
        *channel = tune_state().current.service_number;
        *video = false;
        return true;
    }
    const char* service_name(uint32_t) override { return "KBS 1"; }
};

class ViewFixture : public testing::Test {
protected:
    static ViewFixture*& self()
    {
        static ViewFixture* s = nullptr;
        return s;
    }
    static plat::win::LResult proc(plat::win::Hwnd h, uint32_t msg, plat::win::WParam wp, plat::win::LParam lp)
    {
        using namespace plat::win;
        ViewFixture* f = self();
        if (f && h == f->main) {
            if (msg == WM_CLOSE) {
                f->log.push_back("close");
                return 0;
            }
            if (msg == WM_TIMER && f->view) {
                const plat::gdi::Hdc dc = get_dc(h);
                f->view->on_clock_timer(dc, wp);
                release_dc(h, dc);
                return 0;
            }
            if (msg == WM_DMB_EVENT) {
                f->log.push_back("event " + hex(uint32_t(wp)) + " " + hex(uint32_t(lp)));
                if (f->view && f->deliver_events)
                    f->view->on_app_message(uint32_t(wp), uint32_t(lp));
                return 0;
            }
            if (msg >= 0xC000 && msg <= 0xFFFF) {  // registered: the remote keys
                f->log.push_back("remote " + std::to_string(lp));
                return 0;
            }
        } else if (f && msg != WM_PAINT && msg != WM_ERASEBKGND && msg < 0x8000) {
            f->log.push_back("to other " + hex(msg) + " " + std::to_string(wp));
            return 0;
        }
        return def_window_proc(h, msg, wp, lp);
    }

    void SetUp() override
    {
        using namespace plat::win;
        plat::set_clock(&clock);
        clock.set_local({2026, 3, 0, 1, 12, 0, 0});
        qvtest::reset_ui_state();
        si::user_settings() = si::UserSettings{};
        root = std::filesystem::temp_directory_path() / ("qv-view-test-" + std::to_string(::getpid()) + "-" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Vexa Store" / "QV");
        std::filesystem::create_directories(root / "Windows");
        plat::set_phone_root(root.string());
        self() = this;
        script_engine();
        script_parts();
        engine_store(false);
        si::guide_changed_flag() = 0;
        si::store_tune() = si::StoreTuneState{};
        tune_state().current = {};
        stream_notice_clear();
        plat::set_disk_free_override(uint64_t(1) << 32);
        record_source_seam().connect(&reception);
        ASSERT_TRUE(register_class(WindowClass{u"QVViewTest", proc, 0, 0}));
        main = create_window(u"QVViewTest", u"QV", WS_VISIBLE, 0, 0, 480, 800, 0);
        other = create_window(u"QVViewTest", u"other", 0, 0, 0, 480, 800, main);
        fake.overlay_window = other;
        app_state().mainWindow = main;
        app_state().topWindow = main;
        app_state().rcKeyDown = register_window_message(u"OEM_RC_KEYDOWN");
        app_state().rcKeyLong = register_window_message(u"OEM_RC_KEYLONG");
        app_state().rcKeyUp = register_window_message(u"OEM_RC_KEYUP");
    }

    void TearDown() override
    {
        view.reset();
        record_stop(0);
        record_source_seam().connect(nullptr);
        plat::set_disk_free_override(std::nullopt);
        self() = nullptr;
        qvtest::reset_ui_state();
        plat::set_phone_root("");
        plat::set_clock(nullptr);
        std::filesystem::remove_all(root);
    }

    // The engine's answers, from the fake state, each call written to the log.
    void script_engine()
    {
        Fake& f = fake;
        auto L = [this](std::string line) { log.push_back(std::move(line)); };
        tuner.on.chlist_step = [L](int up) {
            L("step " + std::to_string(up));
            return 1;
        };
        tuner.on.chlist_next_mode = [L](int fw) {
            L("next mode " + std::to_string(fw));
            return 1;
        };
        tuner.on.chlist_tune_default = [L] {
            L("tune default");
            return 1;
        };
        tuner.on.chlist_select_service = [L, &f](uint32_t n, int force) {
            L("select " + std::to_string(n) + " " + std::to_string(force));
            return f.select_result;
        };
        tuner.on.chlist_next_favourite = [L, &f] {
            L("favourite");
            return f.favourite_result;
        };
        tuner.on.chlist_rebuild = [L, &f] {
            L("rebuild");
            return f.rebuild_result;
        };
        tuner.on.chlist_restore_previous = [L, &f] {
            L("restore previous");
            return f.restore_result;
        };
        tuner.on.si_filters_stop = [L] { L("filters stop"); };
        tuner.on.current_kind = [&f] { return f.kind; };
        tuner.on.set_current_kind = [L, &f](uint32_t k) {
            f.kind = k;
            L("kind " + std::to_string(k));
        };
        tuner.on.mode_flags = [&f] { return f.mode; };
        tuner.on.set_mode_flags = [L, &f](uint32_t m) {
            f.mode = m;
            L("mode " + std::to_string(m));
        };
        tuner.on.current_service = [] { return tune_state().current.service_number; };
        player.on.media_state = [&f] { return f.media; };
        player.on.media_set_state = [L, &f](uint32_t st) {
            f.media = st;
            L("media " + std::to_string(st));
        };
        player.on.media_stop_timer = [L](uint32_t k) { L("media stop " + std::to_string(k)); };
        player.on.media_start_audio_only = [L] { L("audio restart"); };
        tuner.on.service_name = [&f](uint32_t) { return f.service_name; };
        player.on.video_set_mode = [L](uint32_t m) { L("video mode " + std::to_string(m)); };
    }

    // The pieces the screen lives with (all but the signal monitor, which is the screen's
    // own), answered from the fake state and logged.
    void script_parts()
    {
        Fake& f = fake;
        auto L = [this](std::string line) { log.push_back(std::move(line)); };
        popups.on.show = [L, &f](uint32_t type, intptr_t param) {
            L("popup " + hex(type) + (param ? " " + std::to_string(param) : ""));
            return f.popup_answer;
        };
        popups.on.type = [&f] { return f.popup_type; };
        popups.on.close = [L] { L("popup close"); };
        popups.on.number_pad = [L, &f](int mode) {
            L("pad " + std::to_string(mode));
            return f.pad_result;
        };
        overlay.on.exists = [&f] { return f.overlay; };
        overlay.on.show = [L](int st, int sub) { L("overlay " + std::to_string(st) + " " + std::to_string(sub)); };
        overlay.on.hide = [L] { L("overlay hide"); };
        overlay.on.state = [&f] { return f.overlay_state; };
        overlay.on.window = [&f] { return f.overlay_window; };
        overlay.on.release_pen = [L] { L("overlay release pen"); };
        overlay.on.set_return_flag = [L](int v) { L("return flag " + std::to_string(v)); };
        overlay.on.volume_step = [L](int up) { L("volume " + std::to_string(up)); };
        gestures.on.begin = [](int, int) {};
        gestures.on.take_result = [&f] { return f.flick_result; };
        strip.on.show = [L](int on, uint32_t bits) {
            L("strip " + std::to_string(on) + " " + hex(bits));
            return 0;
        };
        panel.on.is_open = [&f] { return f.panel_open; };
        panel.on.open = [L] { L("panel open"); };
        panel.on.show = [L](plat::gdi::Hdc) { L("panel show"); };
        panel.on.refresh = [L](plat::gdi::Hdc, int a) { L("panel refresh " + std::to_string(a)); };
        panel.on.key_down = [L](plat::gdi::Hdc, uint32_t vk) {
            L("panel key " + std::to_string(vk));
            return 1;
        };
        panel.on.tuning_pending = [&f] { return f.tuning_pending; };
        panel.on.clear_tuning_pending = [L] { L("panel pending clear"); };
        panel.on.clear_details = [] {};
        panel.on.rating_locked = [&f] { return f.rating_locked; };
        panel.on.tune_selected = [L](plat::gdi::Hdc, uint32_t s, uint32_t e) {
            L("panel tune " + std::to_string(s) + " " + std::to_string(e));
        };
        panel.on.event_id = [&f] { return f.event_id; };
        panel.on.service = [&f] { return f.service; };
        panel.on.check_record_file = [](int) { return 1; };
        panel.on.programme_seconds_left = [&f] { return f.seconds_left; };
        popups.on.bubble_show = [L](plat::win::Hwnd, const std::u16string& title, const std::u16string& text) {
            L("bubble " + plat_utf8(title) + " " + plat_utf8(text));
        };
        popups.on.bubble_remove = [L] { L("bubble remove"); };
    }

    // The engine's store as the screen reads it for the watch reminders: the services'
    // programmes on air (service, event, name), the clock valid or not; no reminders.
    struct Programme {
        uint16_t service, event;
        std::string name;  // CP949, at most 39 bytes
    };
    static void engine_store(bool clock_valid, const std::vector<Programme>& programmes = {})
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.time_received = clock_valid ? 1 : 0;
        st.service_count = uint16_t(programmes.size());
        for (size_t i = 0; i < programmes.size(); ++i) {
            st.records[i] = si::ServiceRecord{};
            st.records[i].service_number = programmes[i].service;
            st.pf[i] = si::EpgPfBlock{};
            st.pf[i].present_valid = 1;
            st.pf[i].present_id = programmes[i].event;
            std::snprintf(st.pf[i].present_name, sizeof st.pf[i].present_name, "%s", programmes[i].name.c_str());
        }
        si::reminder_table() = si::ReminderTable{};
    }
    // A watch reminder in the engine's table at that slot.
    static void engine_reminder(int slot, uint16_t service, uint16_t event, uint32_t start)
    {
        std::lock_guard lock(si::store_mutex());
        si::ReminderTable& t = si::reminder_table();
        t.active[slot] = 1;
        t.channel[slot] = service;
        t.event_id[slot] = event;
        uint16_t f[6];
        seconds_to_fields(start, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        std::copy(std::begin(f), std::end(f), t.start[slot]);
        t.start_seconds[slot] = start;
        ++t.count;
    }
    static size_t engine_reminders() { return si::reminder_slots().size(); }
    // A listed service in the engine's store: its type (0x80 and 0x81 services one may
    // record, 0x82 a music service, 0x87 one that may not be recorded), restricted or
    // not. It replaces a record of the same number.
    static void engine_service(uint16_t number, uint8_t type, bool restricted)
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        int i = si::find_channel_locked(st, number);
        if (i < 0) {
            i = st.service_count++;
            st.records[i] = si::ServiceRecord{};
            st.pf[i] = si::EpgPfBlock{};
        }
        st.records[i].service_number = number;
        st.records[i].type = type;
        st.records[i].listed = 1;
        st.pf[i].present_content = restricted ? 15 : 0;
    }

    // The engine's state from the fake one: the service tuned and its facts in the store,
    // the recorder's state.
    void engine_from_fake()
    {
        tune_state().current.service_number = fake.service;
        engine_service(uint16_t(fake.service), fake.music ? 0x82 : fake.not_recordable ? 0x87 : 0x81, fake.restricted);
        record_stop(0);  // the recording of a screen before ends
        if (fake.recorder == RECORD_ACTIVE && fake.record_file != 0)
            start_recording(fake.record_file == 1);
        else
            record_set_state(fake.recorder);
    }
    // A recording of the tuned service runs, its writer given one sound frame or none.
    void start_recording(bool sound)
    {
        RecordRequest request;
        ASSERT_EQ(record_start(&request), 1);
        record_set_state(RECORD_ACTIVE);
        if (!sound)
            return;
        // One ADTS frame of one block (48 kHz, stereo), as the framing hands it on; big
        // enough that the file is kept (one under 1 KB is not).
        std::vector<uint8_t> frame(1500, 0x11);
        const uint32_t n = uint32_t(frame.size());
        const uint8_t head[7] = {0xFF, 0xF1, 0x4C, uint8_t(0x80 | (n >> 11)), uint8_t(n >> 3), uint8_t(n << 5 | 0x1F), 0xFC};
        std::copy(std::begin(head), std::end(head), frame.begin());
        AccessUnitHeader h{};
        std::memcpy(h.tag, "HDA1", 4);
        h.length = n;
        ASSERT_EQ(ring_put(&h, frame.data(), n, &media_rings().rec), 0);
        // Until the writer has taken it: the writer's thread may take a while to start
        // (real time), and it pauses on the test's clock while the ring is empty.
        for (int i = 0; i < 10000 && ring_peek_header(&h, &media_rings().rec) != 0; ++i) {
            clock.advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(ring_peek_header(&h, &media_rings().rec), 0u) << "the writer took the frame";
    }
    // Builds the screen (after the test put its files and fake state in place).
    void make_view()
    {
        engine_from_fake();
        view = std::make_unique<CViewScreen>(main, services());
        ASSERT_TRUE(view->ok());
        log.clear();
    }

    ViewServices services()
    {
        ViewServices s;
        auto L = [this](std::string line) { log.push_back(std::move(line)); };
        s.lists = &tuner;
        s.tuning = &tuner;
        s.media = &player;
        s.on_step = L;
        s.parts.popups = &popups;
        s.popups = &popups;
        s.parts.gestures = &gestures;
        s.parts.overlay = &overlay;
        s.parts.strip = &strip;
        s.parts.panel = &panel;
        s.on_channel_key = [](uint32_t) {};
        return s;
    }

    static std::string plat_utf8(const std::u16string& s) { return plat::u16_to_utf8(s); }

    // Handles what is queued, without waiting.
    void pump()
    {
        plat::win::Msg m;
        while (plat::win::peek_message(&m, 0, 0, 0, true))
            plat::win::dispatch_message(m);
    }
    // Moves the clock in 10 ms steps, handling the timers due.
    void advance(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 10) {
            clock.advance(10);
            pump();
        }
    }
    // Lines of the log that start with prefix.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }
    int count(const std::string& line) const { return int(std::count(log.begin(), log.end(), line)); }

    plat::VirtualClock clock{1000};
    std::filesystem::path root;
    plat::win::Hwnd main = 0, other = 0;
    Fake fake;
    std::vector<std::string> log;
    Reception reception;
    ScriptedTuner tuner;
    ScriptedPlayer player;
    ScriptedPopups popups;
    ScriptedGestures gestures;
    ScriptedOverlay overlay;
    ScriptedStrip strip;
    ScriptedPanel panel;
    bool deliver_events = true;
    std::unique_ptr<CViewScreen> view;  // ended before what it reaches
};

}  // namespace viewtest
