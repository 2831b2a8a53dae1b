// Channel lists and tuning on fixture stores (stepping, list switches, reselection,
// favourites, empty lists, the receiver request), the settings file, watch reminders
// and the message inbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "broadcast/core/records.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/restriction.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/store_query.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "system/sysservices.h"
#include "testsupport.h"

namespace fs = std::filesystem;
namespace sd = plat::sdmb;
namespace sim = plat::sdmb::sim;

namespace {

struct Svc {
    uint16_t number;
    uint8_t type;
    uint16_t pmt;
    uint16_t audio;
    uint8_t listed = 1;
};

void make_store(const std::vector<Svc>& svcs)
{
    si::ServiceStore& st = si::store();
    si::chan_store_clear_for_scan(st);
    for (size_t i = 0; i < svcs.size(); ++i) {
        si::chan_store_set_service(st, int(i), svcs[i].type, svcs[i].number, 0, 0);
        si::ServiceRecord& r = st.records[i];
        r.pmt_pid = svcs[i].pmt;
        r.audio_pid = svcs[i].audio;
        r.listed = svcs[i].listed;
        std::snprintf(r.name, sizeof r.name, "S%u", svcs[i].number);
    }
    st.service_count = uint16_t(svcs.size());
}

// The screens as a selection sees them: a recorder that records or holds a reservation when a test says so.
class Screens final : public si::ChlistNoUi {
public:
    uint32_t recording = 0;
    int prompt_answer = 0;  // 0: stop the recording
    bool reserved = false;
    int clear_answer = 1;  // 0: the reservation stays
    std::vector<uint32_t> sent;
    uint32_t record_state() override { return recording; }
    int record_prompt() override { return prompt_answer; }
    bool recording_reserved() override { return reserved; }
    int set_recording(int flag) override
    {
        if (flag == 0 && clear_answer != 0)
            reserved = false;
        return clear_answer;
    }
    void send_main(uint32_t event, uint32_t) override { sent.push_back(event); }
};
Screens g_screens;

class Lists : public ::testing::Test {
protected:
    // Every test starts from fresh engine records.
    engine::Records m_records;
    void SetUp() override
    {
        const auto path = qvtest::scratch_dir("si_lists") / "null.ts";
        qvtest::write_file(path, qvtest::null_transport_stream(4));
        sim::Config c;
        c.source = path.string();
        sim::configure(c);
        ASSERT_NE(sd::open(0), 0);
        media_input_seam().connect(&demux_media_input());
        sdmb_reset_state();
        tune_state().ready2 = 1;
        media_set_state(MEDIA_IDLE);
        app_state().noDeviceId = 0;
        app_state().alreadyReceived = 0;
        si::set_viewer_admitted(true);
        g_screens = Screens{};
        si::chlist_ui_seam().connect(&g_screens);
        si::settings_set_defaults();
        si::channel_list().mode = 0;
        // Video 11, 12; audio 21; a data service; premium audio 31.
        make_store({{11, 0x80, 0x100, 0x102},
                    {12, 0x80, 0x110, 0x112},
                    {21, 0x81, 0x200, 0x201},
                    {41, 0xA4, 0x400, 0xFFFF},
                    {31, 0xA1, 0x300, 0x301}});
        si::chlist_rebuild(si::channel_list(), 1, nullptr);
        sim::clear_call_log();
    }
    void TearDown() override
    {
        media_stop(0);
        media_set_state(MEDIA_IDLE);
        si::chlist_ui_seam().connect(nullptr);
        sim::reset();
    }
    static si::ChannelList& l() { return si::channel_list(); }
    static std::vector<std::string> log() { return sim::call_log(); }
};

TEST_F(Lists, ListsFollowTheTypeTableInStoreOrder)
{
    ASSERT_EQ(si::chlist_part(l(), 34)->entries.size(), 2u);
    ASSERT_EQ(si::chlist_part(l(), 35)->entries.size(), 1u);
    ASSERT_EQ(si::chlist_part(l(), 36)->entries.size(), 1u);
    EXPECT_EQ(si::chlist_part(l(), 34)->entries[1].channel, 12);
    EXPECT_EQ(si::chlist_part(l(), 34)->entries[1].letter, 'r');
    EXPECT_EQ(l().combined_code[3], 0);  // the data service is in no list
    EXPECT_EQ(l().combined_code[4], 'd');
    const auto rows = si::chan_format_number(l());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].number, "21");
    EXPECT_EQ(rows[2].code, '#');
}

TEST_F(Lists, StepsWrapAcrossListsAndSkipDataServices)
{
    // (start, direction, service reached, list mode after)
    const std::vector<std::tuple<uint32_t, int, uint32_t, int>> cases = {
        {11, 0, 31, 36},  // down from the first combined entry: the last, in list 36
        {31, 1, 11, 34},  // up from the last wraps to the first
        {12, 1, 21, 35},  // across a list boundary the mode follows the entry
        {21, 1, 31, 36},  // the data service between them is passed over
        {31, 0, 21, 35},
    };
    for (const auto& [from, up, to, mode] : cases) {
        SCOPED_TRACE(::testing::Message() << from << (up ? " up" : " down"));
        ASSERT_EQ(si::chlist_select_service(l(), from, 1), 1);
        ASSERT_EQ(si::chlist_step(l(), up), 1);
        EXPECT_EQ(tune_state().current.service_number, to);
        EXPECT_EQ(l().mode, mode);
    }
}

TEST_F(Lists, TuneRequestCarriesNeighboursByTheirOwnClass)
{
    ASSERT_EQ(si::chlist_select_service(l(), 21, 0), 1);
    EXPECT_EQ(tune_state().mode_flags, kTuneAudio);
    EXPECT_EQ(tune_state().current.first, 0x200u);
    EXPECT_EQ(tune_state().current.second, 0x201u);
    // Current: audio PID of 21; previous neighbour 12 (video): its PMT PID; next
    // neighbour the data service: nothing.
    ASSERT_FALSE(log().empty());
    EXPECT_EQ(log().front(), "assign(0,513,272,0,0)");
    EXPECT_EQ(tune_state().class_prev, 2);
    EXPECT_EQ(tune_state().class_next, 0);
}

TEST_F(Lists, ReselectionRatingAndUnknownServices)
{
    ASSERT_EQ(si::chlist_select_service(l(), 12, 0), 1);
    sim::clear_call_log();
    EXPECT_EQ(si::chlist_select_service(l(), 12, 0), 1);  // already received: no retune
    EXPECT_EQ(app_state().alreadyReceived.load(), 2u);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(si::chlist_select_service(l(), 55, 0), 8);
    // A channel the broadcast restricts, and a viewer who has not entered the code.
    {
        std::lock_guard lock(si::store_mutex());
        si::store().pf[0].present_content = 15;
    }
    si::set_viewer_admitted(false);
    EXPECT_EQ(si::chlist_select_service(l(), 11, 0), 2);
    EXPECT_EQ(tune_state().current.service_number, 12u);
    si::set_viewer_admitted(true);
    // Back to the previous service.
    ASSERT_EQ(si::chlist_select_service(l(), 21, 0), 1);
    EXPECT_EQ(si::chlist_restore_previous(l()), 1);
    EXPECT_EQ(tune_state().current.service_number, 12u);
}

TEST_F(Lists, ARecordingOrAReservationIsSettledBeforeTheChannelChanges)
{
    ASSERT_EQ(si::chlist_select_service(l(), 12, 0), 1);
    struct Case {
        uint32_t recording;
        int prompt_answer;
        bool reserved;
        int clear_answer;
        int result;      // of selecting 11
        bool stop_sent;  // the recording was told to stop
        bool tuned;      // 11 is the current service after it
    } cases[] = {
        {1, 1, false, 1, 3, false, false},  // the viewer keeps the recording
        {1, 0, false, 1, 1, true, true},    // the recording stops, then the change
        {0, 0, true, 0, 3, false, false},   // the reservation cannot be cleared
        {0, 0, true, 1, 1, false, true},    // cleared, then the change
        {1, 0, true, 0, 3, true, false},    // stopped, but the reservation stays
    };
    for (const Case& c : cases) {
        ASSERT_EQ(si::chlist_select_service(l(), 12, 1), 1);
        g_screens.recording = c.recording;
        g_screens.prompt_answer = c.prompt_answer;
        g_screens.reserved = c.reserved;
        g_screens.clear_answer = c.clear_answer;
        g_screens.sent.clear();
        EXPECT_EQ(si::chlist_select_service(l(), 11, 0), c.result) << c.recording << c.reserved;
        // The stop is sent first, before the change is announced.
        EXPECT_EQ(!g_screens.sent.empty() && g_screens.sent.front() == uint32_t(DMBEVT_RECORD_STOP), c.stop_sent);
        EXPECT_EQ(!g_screens.sent.empty() && g_screens.sent.back() == uint32_t(DMBEVT_SERVICE_CHANGED), c.tuned);
        EXPECT_EQ(tune_state().current.service_number, c.tuned ? 11u : 12u);
        g_screens = Screens{};
    }
    // A rescan also waits for the reservation to be cleared.
    g_screens.reserved = true;
    g_screens.clear_answer = 0;
    EXPECT_EQ(si::chlist_rescan(l()), 0);
    EXPECT_EQ(tune_state().current.service_number, 12u);
}

TEST_F(Lists, EmptyStoreNeverSteps)
{
    l().mode = 34;
    make_store({});
    si::chlist_rebuild(l(), 1, nullptr);
    EXPECT_EQ(si::chlist_step(l(), 1), 8);
    EXPECT_EQ(si::chlist_step(l(), 0), 8);
    EXPECT_EQ(si::chlist_next_mode(l(), 1), 0);
    EXPECT_EQ(si::chlist_tune_default(l()), 0);
    l().mode = 7;
    EXPECT_EQ(si::chlist_step(l(), 1), 2);
}

TEST_F(Lists, SwitchingListsGoesToTheFirstOrLastEntry)
{
    ASSERT_EQ(si::chlist_select_service(l(), 11, 0), 1);  // mode 34
    ASSERT_EQ(si::chlist_next_mode(l(), 1), 1);
    EXPECT_EQ(l().mode, 36);
    ASSERT_EQ(si::chlist_next_mode(l(), 1), 1);
    EXPECT_EQ(l().mode, 35);
    ASSERT_EQ(si::chlist_next_mode(l(), 0), 1);  // back: 35 -> 36
    EXPECT_EQ(l().mode, 36);
    ASSERT_EQ(si::chlist_next_mode(l(), 0), 1);  // 36 -> 34, its last entry
    EXPECT_EQ(l().mode, 34);
    EXPECT_EQ(tune_state().current.service_number, 12u);
}

TEST_F(Lists, FavouritesAreReconciledAndStepped)
{
    si::UserSettings& us = si::user_settings();
    EXPECT_EQ(si::chlist_tune_next_favourite(l(), 0), 4096);
    const uint16_t favs[] = {11, 13, 21, 31};
    for (int i = 0; i < 4; ++i) {
        us.set_fav_channel(i, favs[i]);
        us.set_fav_code(i, '"');
    }
    us.set_word(si::kWordFavouriteCount, 4);
    si::chlist_build(l());  // 13 has gone; the rest keep their order and take their lists
    ASSERT_EQ(us.word(si::kWordFavouriteCount), 3u);
    EXPECT_EQ(us.fav_channel(0), 11);
    EXPECT_EQ(us.fav_channel(1), 21);
    EXPECT_EQ(us.fav_code(1), '#');
    EXPECT_EQ(us.fav_channel(2), 31);
    EXPECT_EQ(us.fav_code(2), '$');
    EXPECT_EQ(us.fav_channel(3), 0);
    ASSERT_EQ(si::chlist_select_service(l(), 12, 0), 1);
    EXPECT_EQ(si::chlist_tune_next_favourite(l(), 0), 1);
    EXPECT_EQ(tune_state().current.service_number, 21u);
    EXPECT_EQ(l().mode, 35);
    EXPECT_EQ(si::chlist_tune_next_favourite(l(), 0), 1);
    EXPECT_EQ(tune_state().current.service_number, 31u);
    EXPECT_EQ(si::chlist_tune_next_favourite(l(), 0), 1);  // wraps to the first
    EXPECT_EQ(tune_state().current.service_number, 11u);
}

TEST_F(Lists, RebuildKeepsEachListNearWhereItWas)
{
    make_store({{11, 0x80, 0x100, 0}, {12, 0x80, 0x110, 0}, {14, 0x80, 0x130, 0}});
    si::chlist_rebuild(l(), 1, nullptr);
    si::chlist_part(l(), 34)->position = 1;  // on 12
    make_store({{11, 0x80, 0x100, 0}, {14, 0x80, 0x130, 0}});
    si::chlist_rebuild(l(), 0, nullptr);
    EXPECT_EQ(si::chlist_part(l(), 34)->position, 1);  // 14: the first not below 12
    si::chlist_rebuild(l(), 1, nullptr);
    EXPECT_EQ(si::chlist_part(l(), 34)->position, 0);
}

TEST_F(Lists, TestReceptionTunesByWalshCodes)
{
    si::chan_store_init(si::store());
    si::chlist_rebuild(l(), 1, nullptr);
    app_state().noDeviceId = 1;
    tune_state().ready1 = 1;
    sim::clear_call_log();
    ASSERT_EQ(si::chlist_select_service(l(), 1, 1), 1);
    EXPECT_EQ(tune_state().mode_flags, 0x12);
    EXPECT_EQ(tune_state().current.first, 0x900u);
    const auto lg = log();
    EXPECT_NE(std::find(lg.begin(), lg.end(), "walsh(2,3,5,0,1,1)"), lg.end()) << ::testing::PrintToString(lg);
    app_state().noDeviceId = 0;
}

// The engine's own start of test reception: the test store in place of the scanned one,
// its one video service listed and tuned by its Walsh codes, the phone marked without
// identity.
TEST_F(Lists, StartingTestReceptionTunesTheTestStoresService)
{
    tune_state().ready1 = 1;
    si::chlist_start_test_reception(l());
    EXPECT_EQ(app_state().noDeviceId.load(), 1u);
    EXPECT_EQ(si::store().last_scan, 0xFFFFFFFFu);
    EXPECT_EQ(tune_state().current.service_number, 1u);
    EXPECT_EQ(tune_state().current.first, 0x900u);
    const auto lg = log();
    EXPECT_NE(std::find(lg.begin(), lg.end(), "walsh(2,3,5,0,1,1)"), lg.end()) << ::testing::PrintToString(lg);
    app_state().noDeviceId = 0;
}

// The end of a scan takes its result into the lists unless they were built already, and
// counts the services either way.
TEST_F(Lists, AScansEndAdoptsItsResultOnce)
{
    make_store({{11, 0x80, 0x100, 0}, {12, 0x80, 0x110, 0}, {13, 0x80, 0x120, 0}});
    EXPECT_EQ(si::chlist_scan_adopt(l(), false), 3u);
    EXPECT_EQ(si::chlist_part(l(), 34)->entries.size(), 2u) << "the lists as they were";
    EXPECT_EQ(si::chlist_scan_adopt(l(), true), 3u);
    EXPECT_EQ(si::chlist_part(l(), 34)->entries.size(), 3u);
}

// The command reader replays the tuning values under the gate; a channel change writes
// them under it too, so a replay never sees a half-changed service.
TEST_F(Lists, ChannelChangeWritesTheTuningValuesUnderTheGate)
{
    for (const bool test_reception : {false, true}) {
        SCOPED_TRACE(test_reception ? "test reception" : "listed service");
        app_state().noDeviceId = test_reception ? 1 : 0;
        std::atomic<bool> done{false};
        std::thread changer;
        {
            const auto gate = sdmb_tuning_gate();
            changer = std::thread([&] {
                si::chlist_set_current(l(), 2, 12, 0);
                done = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(done.load());
            EXPECT_NE(tune_state().current.service_number, 12u) << "written while the reader held the gate";
        }
        changer.join();
        EXPECT_EQ(tune_state().current.service_number, 12u);
        EXPECT_EQ(tune_state().current.first, 0x110u);
        tune_state().current = {};
    }
    app_state().noDeviceId = 0;
}

TEST_F(Lists, ChannelAccessorsActOnTheFirstMatchingRecord)
{
    make_store({{11, 0x80, 0x100, 0}, {111, 0x81, 0x200, 0x201}});
    std::string name;
    EXPECT_TRUE(si::chan_store_get_name(l(), 11, &name));
    EXPECT_EQ(name, "S11");
    uint32_t pmt = 7, audio = 7;
    si::chan_store_get_pids(l(), 11, &pmt, &audio);
    EXPECT_EQ(pmt, 0x100u);
    pmt = audio = 7;
    si::chan_store_get_pids(l(), 12, &pmt, &audio);  // absent: outputs unchanged
    EXPECT_EQ(pmt, 7u);
    EXPECT_FALSE(si::chan_store_get_name(l(), 12, &name));
    EXPECT_EQ(si::chan_type_is_x0(11), 1);
    EXPECT_EQ(si::chan_type_is_x1(11), 0);
    EXPECT_EQ(si::chan_type_is_x0(12), 0);
    EXPECT_EQ(si::chan_format_name(11), "11 S11");
}

// ---- Settings file ----

class SettingsFile : public ::testing::Test {
protected:
    // Every test starts from fresh engine records.
    engine::Records m_records;
    void SetUp() override
    {
        m_root = qvtest::scratch_dir("si_settings_file");
        plat::set_phone_root(m_root);
        sys_services_reset();
        si::settings_set_defaults();
        std::memset(&si::reminder_table(), 0, sizeof(si::ReminderTable));
    }
    void TearDown() override { plat::set_phone_root(""); }
    fs::path file() const { return fs::path(m_root) / "Vexa Store" / "QV" / "EPGSetting.dat"; }
    std::string m_root;
};

TEST_F(SettingsFile, RoundTripAndDefaults)
{
    EXPECT_EQ(si::user_settings().word(3), 13u);
    EXPECT_EQ(si::user_settings().word(68), uint32_t(-1));
    EXPECT_EQ(si::user_settings().word(70), uint32_t(-3));
    tune_state().mode_flags = kTuneVideo;
    tune_state().current.service_number = 12;
    si::user_settings().set_word(3, 11);
    si::user_settings().set_word(50, 4);
    si::reminder_table().count = 1;
    si::reminder_table().channel[19] = 13;
    sys_set_volume(7);
    si::settings_display_mode() = 2;
    ASSERT_EQ(si::epg_setting_save(), 1);
    EXPECT_EQ(fs::file_size(file()), 833u);
    const auto first = qvtest::read_file(file());
    EXPECT_EQ(first[0], 19);
    EXPECT_EQ(first[1], 12);
    EXPECT_EQ(first[5], 2);

    si::settings_set_defaults();
    std::memset(&si::reminder_table(), 0, sizeof(si::ReminderTable));
    engine::Records next_run;  // the tuning state as a new run of the program starts
    sys_set_volume(3);
    si::settings_display_mode() = 1;
    ASSERT_EQ(si::epg_setting_load(si::channel_list()), 1);
    EXPECT_EQ(tune_state().current.service_number, 12u);
    EXPECT_EQ(tune_state().mode_flags, kTuneVideo);
    EXPECT_EQ(si::user_settings().word(3), 13u);  // forced after every load
    EXPECT_EQ(si::user_settings().word(50), 4u);
    EXPECT_EQ(si::reminder_table().channel[19], 13);
    EXPECT_EQ(sys_get_volume(), 7);
    EXPECT_EQ(si::settings_display_mode(), 2);
    // Saving again gives the same bytes, but for word 3.
    ASSERT_EQ(si::epg_setting_save(), 1);
    auto second = qvtest::read_file(file());
    second[9 + 12] = first[9 + 12];
    EXPECT_EQ(first, second);
}

TEST_F(SettingsFile, UnusableFilesChangeNothing)
{
    tune_state().mode_flags = kTuneVideo;
    tune_state().current.service_number = 12;
    si::user_settings().set_word(50, 4);
    ASSERT_EQ(si::epg_setting_save(), 1);
    const auto good = qvtest::read_file(file());
    auto reload = [&](std::vector<uint8_t> bytes) {
        qvtest::write_file(file(), bytes);
        si::settings_set_defaults();
        tune_state() = TuneState{};
        tune_state().current.service_number = 99;
        return si::epg_setting_load(si::channel_list());
    };
    auto old_version = good;
    old_version[0] = 18;
    EXPECT_EQ(reload(old_version), 0);
    EXPECT_EQ(si::user_settings().word(50), 0u);
    EXPECT_EQ(tune_state().current.service_number, 99u);
    auto shorter = good;
    shorter.pop_back();
    EXPECT_EQ(reload(shorter), 0);  // a short file is not partly applied
    EXPECT_EQ(tune_state().mode_flags, 0);
    EXPECT_EQ(si::user_settings().word(50), 0u);

    // Out-of-range values fall back; mode flags without a class keep the service id.
    auto odd = good;
    odd[821] = 11;       // volume
    odd[829] = 5;        // display mode
    odd[5] = kTuneScan;  // mode flags
    sys_set_volume(4);
    EXPECT_EQ(reload(odd), 1);
    EXPECT_EQ(sys_get_volume(), 4);
    EXPECT_EQ(si::settings_display_mode(), 1);
    EXPECT_EQ(tune_state().current.service_number, 99u);
}

// ---- Reminders ----

std::vector<std::pair<std::u16string, uint32_t>> g_notes;  // title, +1 set / 0 clear
void note_set(const std::u16string& t, const si::PackedTime& p) { g_notes.emplace_back(t, p.w[2] | 0x80000000u); }
void note_clear(const std::u16string& t, const si::PackedTime& p) { g_notes.emplace_back(t, p.w[2]); }

class Reminders : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&si::reminder_table(), 0, sizeof(si::ReminderTable));
        g_notes.clear();
        static struct : si::ReminderNotifier {
            void set(const std::u16string& t, const si::PackedTime& p) override { note_set(t, p); }
            void clear(const std::u16string& t, const si::PackedTime& p) override { note_clear(t, p); }
        } notifier;
        si::reminder_notifier_seam().connect(&notifier);
        make_store({{11, 0x80, 0x100, 0}});
        si::EpgPfBlock& pf = si::store().pf[0];
        pf.present_valid = 1;
        pf.present_id = 100;
        pf.following_valid = 1;
        pf.following_id = 101;
        // Program time stands still on the virtual clock, so "now" is the same for the
        // test and for the code under test.
        plat::set_clock(&m_clock);
    }
    void TearDown() override
    {
        plat::set_clock(nullptr);
        si::reminder_notifier_seam().connect(nullptr);
    }
    plat::VirtualClock m_clock{0, plat::LocalTime{2026, 12, 0, 12, 21, 30, 0, 0}};
    static void name(bool present, const char* utf8)
    {
        const std::string cp = plat::u16_to_cp949(plat::utf8_to_u16(utf8));
        char* field = present ? si::store().pf[0].present_name : si::store().pf[0].following_name;
        std::memset(field, 0, 40);
        std::memcpy(field, cp.data(), std::min<size_t>(cp.size(), 39));
    }
    static si::PackedTime at(uint32_t seconds)
    {
        uint16_t f[6];
        seconds_to_fields(seconds, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        return si::pack_time(f);
    }
};

TEST_F(Reminders, TitleIsCutAfterSixteenCharacters)
{
    name(true, "가나다라마바사아자차카타파하거너");     // 16 characters
    name(false, "가나다라마바사아자차카타파하거너더");  // 17
    EXPECT_EQ(si::reminder_title(si::channel_list(), 11, 100), u"가나다라마바사아자차카타파하거너");
    EXPECT_EQ(si::reminder_title(si::channel_list(), 11, 101), u"가나다라마바사아자차카타...");
    EXPECT_EQ(si::reminder_title(si::channel_list(), 11, 555), u"");
}

TEST_F(Reminders, AddReplaceFindRemoveAndTheFullTable)
{
    auto& l = si::channel_list();
    const uint32_t t0 = time_now_seconds() + 3600;
    ASSERT_EQ(si::reminder_add(l, 11, 100, at(t0)), 0);
    ASSERT_EQ(si::reminder_add(l, 12, 7, at(t0)), 1);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(si::reminder_find(11, 100), 0);
    EXPECT_EQ(si::reminder_find(11, 101), -1);
    int same = -1;
    EXPECT_EQ(si::reminder_find_by_time(13, 9, at(t0), &same), 0);  // same start: first slot
    EXPECT_EQ(same, 0);
    EXPECT_EQ(si::reminder_find_by_time(12, 7, at(t0 + 60), &same), 1);
    EXPECT_EQ(same, 1);
    EXPECT_EQ(si::reminder_find_by_time(13, 9, at(t0 + 60), &same), 20);
    // The slots in use as the screens read them: programme, start in seconds and fields.
    const std::vector<si::ReminderSlot> slots = si::reminder_slots();
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[1].slot, 1);
    EXPECT_EQ(slots[1].service, 12u);
    EXPECT_EQ(slots[1].event, 7u);
    EXPECT_EQ(slots[1].start, t0);
    EXPECT_EQ(slots[1].fields[3], si::reminder_table().start[1][3]);

    g_notes.clear();
    si::reminder_replace(l, 11, 101, at(t0 + 1800), 0);
    ASSERT_EQ(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0].second & 0x80000000u, 0u);  // old one removed, new one set
    EXPECT_NE(g_notes[1].second & 0x80000000u, 0u);
    EXPECT_EQ(si::reminder_table().start_seconds[0], t0 + 1800);
    EXPECT_EQ(si::reminder_table().event_id[0], 101);

    si::reminder_remove(l, 1);
    si::reminder_remove(l, 1);  // a second removal does not count down again
    EXPECT_EQ(si::reminder_table().count, 1);
    for (int i = 1; i < 20; ++i)
        ASSERT_EQ(si::reminder_add(l, 11, 200 + i, at(t0)), i);
    EXPECT_EQ(si::reminder_add(l, 11, 300, at(t0)), 20);
}

TEST_F(Reminders, ExpiryAtStartUpFindsTheAlarmChannel)
{
    auto& l = si::channel_list();
    // (seconds since the start, alarm expected): one that starts in this very second
    // has started, and rings.
    for (const auto& [ago, alarm] : std::vector<std::pair<uint32_t, bool>>{{0, true}, {30, true}, {31, false}}) {
        SCOPED_TRACE(ago);
        std::memset(&si::reminder_table(), 0, sizeof(si::ReminderTable));
        const uint32_t now = time_now_seconds();
        si::reminder_add(l, 21, 1, at(now - 40));
        si::reminder_add(l, 22, 2, at(now - ago));
        si::reminder_add(l, 23, 3, at(now + 600));
        si::reminder_startup_flag() = true;
        si::reminder_alarm_channel() = 0;
        si::reminder_expire(l);
        EXPECT_EQ(si::reminder_alarm_channel(), alarm ? 22u : 0u);
        EXPECT_EQ(si::reminder_table().count, 1);
        EXPECT_EQ(si::reminder_table().active[2], 1u);
        EXPECT_FALSE(si::reminder_startup_flag());
    }
}

// ---- Inbox ----

class Inbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        si::channel_list();  // made (with the settings' defaults) before the settings below
        si::ServiceStore& st = si::store();
        st.inbox_count = 0;
        std::memset(st.inbox, 0, sizeof st.inbox);
        st.inbox_valid = 1;
        si::settings_set_defaults();
        si::user_settings().set_word(si::kWordMailIconOff, 0);
    }
    static int add(const std::string& title, const std::string& body)
    {
        si::InboxEntry e{};
        std::memcpy(e.title, title.data(), std::min<size_t>(title.size(), 249));
        std::memcpy(e.body, body.data(), std::min<size_t>(body.size(), 249));
        return si::mail_list_insert(si::channel_list(), 1, &e, sizeof e);
    }
};

TEST_F(Inbox, DuplicatesFullInboxReadOrderAndTheFlag)
{
    EXPECT_EQ(add("a", "one"), 1);
    EXPECT_EQ(add("b", "two"), 2);
    EXPECT_EQ(add("a", "one"), -1);  // already there
    EXPECT_EQ(si::mail_list_mark_read("[a] one", 1), 1);
    EXPECT_EQ(add("a", "one"), -1);  // whatever its read flag
    // Unread first.
    EXPECT_EQ(std::string(si::store().inbox[0].title), "b");
    EXPECT_EQ(si::epg_info_text(si::channel_list()).back(), "[a] one");
    for (int i = 0; i < 38; ++i)
        add("m" + std::to_string(i), "x");
    ASSERT_EQ(si::store().inbox_count, 40);
    EXPECT_EQ(add("newest", "n"), 40);  // the read entry that sorted last is replaced
    EXPECT_EQ(si::store().inbox_count, 40);
    for (int k = 0; k < 40; ++k)
        EXPECT_NE(std::string(si::store().inbox[k].title), "a");
    EXPECT_EQ(si::mail_list_delete("[newest] n", 1), 39);
    EXPECT_EQ(si::store().inbox_count, 39);
    EXPECT_EQ(si::mail_list_delete("[nothing] n", 1), 0);
    si::user_settings().set_word(si::kWordMailIconOff, 1);
    EXPECT_EQ(add("c", "three"), 0);  // the icon is off: flag 0 though unread
    si::store().inbox_valid = 0;
    EXPECT_EQ(si::chan_store_content_count(si::channel_list()), 0);
}

TEST_F(Inbox, NamedEntriesAreReplacedByNameAndCut)
{
    const std::string long_name(300, 'p');
    si::mail_list_insert(si::channel_list(), 3, long_name.data(), uint32_t(long_name.size()));
    EXPECT_EQ(std::strlen(si::store().inbox[0].title), 249u);
    si::mail_list_insert(si::channel_list(), 3, "pic", 3);
    si::mail_list_insert(si::channel_list(), 3, "pic", 3);
    EXPECT_EQ(si::store().inbox_count, 2);
    EXPECT_EQ(si::chan_store_content_find(si::channel_list(), 3), 0);
    EXPECT_EQ(si::mail_list_delete("pic", 3), 1);
}

// The item shown at the first tune is the newest unread received file, else the newest
// unread text; read entries and broadcast messages (kind 1) are never it. The lines the
// mail view reads follow the inbox's order.
TEST_F(Inbox, TheReceivedItemIsTheNewestUnreadFileElseText)
{
    const auto entry = [](int k, uint8_t kind, uint32_t read, const char* title, const char* body) {
        si::InboxEntry& e = si::store().inbox[k];
        e = si::InboxEntry{};
        e.kind = kind;
        e.read = read;
        std::snprintf(e.title, sizeof e.title, "%s", title);
        std::snprintf(e.body, sizeof e.body, "%s", body);
    };
    EXPECT_FALSE(si::inbox_received_item()) << "an empty inbox";
    entry(0, 1, 0, "news", "broadcast");
    entry(1, 2, 0, "hello", "there");
    entry(2, 2, 0, "older", "text");
    entry(3, 3, 1, "\\Vexa Store\\QV\\read.jpg", "");
    si::store().inbox_count = 4;
    std::optional<si::ReceivedItem> item = si::inbox_received_item();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, 2);
    EXPECT_EQ(item->title, "hello");
    EXPECT_EQ(item->body, "there");

    si::inbox_add_file(si::channel_list(), u"\\Vexa Store\\QV\\\uC774.jpg");
    item = si::inbox_received_item();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, 3);
    EXPECT_EQ(item->path, u"\\Vexa Store\\QV\\\uC774.jpg") << "the path comes back as it went in";

    const std::vector<si::InboxLine> lines = si::inbox_lines(si::channel_list());
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> texts;
    for (const si::InboxLine& m : lines)
        texts.push_back(std::to_string(m.kind) + " " + m.text);
    EXPECT_EQ(texts[0], "3 " + plat::u16_to_cp949(u"\\Vexa Store\\QV\\\uC774.jpg"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2 [hello] there"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "1 [news] broadcast"), texts.end());
}

}  // namespace

// ---- Guide texts ----

namespace {

void set_event(si::EpgEvent& e, uint16_t id, uint32_t start, uint32_t end, const char* name)
{
    e = si::EpgEvent{};
    e.event_id = id;
    seconds_to_fields(start, &e.start[0], &e.start[1], &e.start[2], &e.start[3], &e.start[4], &e.start[5]);
    uint16_t f[6];
    seconds_to_fields(end, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    e.end[0] = f[3];
    e.end[1] = f[4];
    e.end[2] = f[5];
    std::strcpy(e.name, name);
}

int fit_ten(const void*, const std::string&, int) { return 10; }

}  // namespace

TEST(GuideTexts, ListRowsScheduleRowsAndDetailLines)
{
    auto& l = si::channel_list();
    // 11 video with a schedule, 12 video without, 21 radio without.
    make_store({{11, 0x80, 0x100, 0}, {12, 0x80, 0x110, 0}, {21, 0x81, 0x200, 0x201}});
    si::ServiceStore& st = si::store();
    st.records[0].schedule_slot = 0;
    st.slot_count = 1;
    si::EpgSchedule& s = st.schedules[0];
    s.header.valid = 1;
    s.header.first_segment = 7;
    const uint32_t now = time_now_seconds();
    set_event(s.segments[6].events[0], 1, now - 7200, now - 3600, "Old");
    set_event(s.segments[6].events[1], 2, now - 600, now + 600, "Now");
    set_event(s.segments[6].events[2], 3, now + 600, now + 1800, "");
    std::strcpy(s.segments[6].events[2].bf_text, "info");
    s.segments[6].event_count = 3;
    // The programme on now runs into the next segment, which sends it again.
    s.segments[7].events[0] = s.segments[6].events[1];
    s.segments[7].event_count = 1;

    std::vector<si::ListRow> rows(1);
    EXPECT_EQ(si::epg_format_dispatch(l, 34, &rows, 3), 0);  // not the list's count
    EXPECT_EQ(rows.size(), 1u);
    ASSERT_EQ(si::epg_format_dispatch(l, 34, &rows, 2), 1);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].programme, "Now");
    EXPECT_EQ(rows[0].letter, 'r');
    EXPECT_EQ(plat::u16_to_utf8(plat::cp949_to_u16(rows[1].programme)), "논스톱 채널");
    ASSERT_EQ(si::epg_format_dispatch(l, 35, &rows, 1), 1);
    EXPECT_EQ(plat::u16_to_utf8(plat::cp949_to_u16(rows[0].programme)), "음악 전용 채널");
    EXPECT_EQ(si::epg_format_dispatch(l, 33, &rows, 1), 0);

    std::vector<si::GuideRow> g;
    std::string title;
    uint16_t first[6];
    ASSERT_EQ(si::epg_now_next(l, 11, 10, &g, &title, first), 2);  // from the first not yet ended
    EXPECT_EQ(title, "11 S11");
    EXPECT_EQ(g[0].name, "Now");
    EXPECT_EQ(g[1].letter, 'i');
    EXPECT_EQ(plat::u16_to_utf8(plat::cp949_to_u16(g[1].name)), "정파 중");

    // Detail lines: "description : text", split where the label's width ends.
    si::EpgPfBlock& pf = st.pf[0];
    pf.present_valid = 1;
    pf.present_id = 2;
    pf.present_item_count = 2;
    std::strcpy(pf.present_items[0].description, "Cast");
    std::strcpy(pf.present_items[0].text, "Kim Ha-neul");
    std::strcpy(pf.present_items[1].text, "only");
    std::vector<std::string> lines;
    EXPECT_EQ(si::chlist_event_lines(l, nullptr, fit_ten, 11, 2, &lines, 100), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Cast : Kim", " Ha-neul", "only"}));
    EXPECT_EQ(si::chlist_event_lines(l, nullptr, fit_ten, 11, 99, &lines, 100), 0);
    pf.present_item_count = 0;
    EXPECT_EQ(si::chlist_event_lines(l, nullptr, fit_ten, 11, 2, &lines, 100), -1);
}

// A programme from 23:30 to 00:30 ends on the next day: the guide lists it until 00:30
// with its hour of length, the channel panel counts the seconds to that end (the end it
// keeps is the hour alone), and a reminder for the programme after it, on the next day,
// waits for that day.
TEST(GuideTexts, AProgrammePastMidnightEndsOnTheNextDay)
{
    auto& l = si::channel_list();
    make_store({{11, 0x80, 0x100, 0}});
    si::ServiceStore& st = si::store();
    st.records[0].schedule_slot = 0;
    st.slot_count = 1;
    si::EpgSchedule& s = st.schedules[0];
    s.header.valid = 1;
    s.header.first_segment = 7;
    const auto at = [](int day, int h, int m) { return time_to_seconds_1980(2026, 12, day, h, m, 0); };
    set_event(s.segments[6].events[0], 1, at(31, 22, 30), at(31, 23, 30), "Before");
    set_event(s.segments[6].events[1], 2, at(31, 23, 30), at(32, 0, 30), "Late");
    s.segments[6].event_count = 2;
    set_event(s.segments[7].events[0], 3, at(32, 0, 30), at(32, 1, 30), "After");
    s.segments[7].event_count = 1;
    ASSERT_EQ(s.segments[6].events[1].end[0], 0) << "the end keeps its hour alone";
    // The programme on air as the channel panel reads it.
    si::EpgPfBlock& pf = st.pf[0];
    pf.present_valid = 1;
    pf.present_id = 2;
    std::memcpy(pf.present_start, s.segments[6].events[1].start, sizeof pf.present_start);
    std::memcpy(pf.present_end, s.segments[6].events[1].end, sizeof pf.present_end);

    std::memset(&si::reminder_table(), 0, sizeof(si::ReminderTable));
    uint16_t after_start[6];
    seconds_to_fields(at(32, 0, 30), &after_start[0], &after_start[1], &after_start[2], &after_start[3],
                      &after_start[4], &after_start[5]);
    struct Case {
        uint32_t now;
        const char* first;  // the guide's first row
        const char* ends;   // its end as the guide says it
        int seconds_left;   // of "Late", as the channel panel counts them
        bool reminder;      // the reminder for "After" is still waiting
    } cases[] = {
        {at(31, 23, 45), "Late", "00:30", 2700, true},
        {at(32, 0, 10), "Late", "00:30", 1200, true},
        {at(32, 0, 40), "After", "01:30", -600, false},
    };
    for (const Case& c : cases) {
        uint16_t now[6];
        seconds_to_fields(c.now, &now[0], &now[1], &now[2], &now[3], &now[4], &now[5]);
        SCOPED_TRACE(testing::Message() << now[2] << " " << now[3] << ":" << now[4]);
        time_set_fixed_now(c.now);
        std::vector<si::GuideRow> g;
        std::string title;
        uint16_t first[6];
        ASSERT_GE(si::epg_now_next(l, 11, 10, &g, &title, first), 1);
        EXPECT_EQ(g[0].name, c.first);
        std::vector<std::string> lines;
        si::EventInfo info;
        ASSERT_EQ(si::epg_format_times2(l, 11, &lines, 0, &info), 1);
        EXPECT_EQ(lines[1], c.first);
        EXPECT_EQ(lines[2], c.ends);
        uint16_t ids[2];
        si::EventInfo both[2];
        ASSERT_EQ(si::epg_format_times(l, 11, ids, &lines, both), 1);
        EXPECT_EQ(lines[0] + "-" + lines[2], "23:30-00:30");
        EXPECT_EQ(both[0].duration_min, 60u);

        uint16_t end[3];
        ASSERT_EQ(si::epg_event_find(l, 11, 2, end), 1);
        const uint16_t stored_end[6] = {0, 0, 0, end[0], end[1], end[2]};
        EXPECT_EQ(si::time_diff_seconds(now, stored_end), c.seconds_left);

        if (c.now == cases[0].now) {
            ASSERT_EQ(si::reminder_add(l, 11, 3, si::pack_time(after_start)), 0);
        }
        si::reminder_expire(l);
        EXPECT_EQ(si::reminder_find(11, 3) == 0, c.reminder);
    }
    time_set_fixed_now(0);
}

TEST(GuideTexts, CueTimeOfAnEventPastMidnight)
{
    auto& l = si::channel_list();
    make_store({{51, 0xB0, 0x500, 0}});
    si::EpgPfBlock& pf = si::store().pf[0];
    pf.present_valid = 1;
    pf.present_id = 7;
    const uint16_t start[6] = {2026, 12, 31, 23, 30, 0};
    std::memcpy(pf.present_start, start, sizeof start);
    pf.present_end[0] = 0;
    pf.present_end[1] = 30;
    pf.present_cue[0] = 0;
    pf.present_cue[1] = 10;
    uint16_t out[6];
    ASSERT_EQ(si::epg_event_list(l, 51, 7, out), 1);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 6), (std::vector<uint16_t>{2027, 1, 1, 0, 10, 0}));
    pf.present_cue[0] = 1;  // after the end
    EXPECT_EQ(si::epg_event_list(l, 51, 7, out), 0);
    EXPECT_EQ(si::epg_event_list(l, 51, 8, out), 0);
}
