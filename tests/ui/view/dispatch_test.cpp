// The program's events as the viewing screen handles them: per event, the calls it makes,
// what it posts and the state it leaves.
#include <fstream>
#include <functional>

#include "../ui-base/fixture.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/restriction.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "system/datetime.h"
#include "testsupport.h"
#include "ui/toolkit/number_pad.h"
#include "ui/toolkit/panel.h"
#include "view_fixture.h"

using namespace viewtest;
using Lines = std::vector<std::string>;

namespace {

// The tests share the fixture's parts: fake holds what the collaborators answer, log collects the
// calls as text in the order they were made, and view is the screen under test, built by
// make_view.
class Dispatch : public ViewFixture {};

// Each row runs one event against a newly built screen: reset the shared state, apply the row's
// setup, build the view, deliver the event, then compare the log and check the engine.
TEST_F(Dispatch, EachEventMakesItsCallsAndPostsItsEvents)
{
    // calls is the complete, ordered list, so an empty one demands that the event does nothing
    // that is logged. engine is a check run afterwards; a row without one gets the empty lambda.
    struct Case {
        const char* name;
        std::function<void(Fake&)> setup;
        uint32_t code, arg;
        Lines calls;
        // What the engine holds afterwards, where the screen changed it.
        std::function<void()> engine = [] {};
    };
    // A held-back service (30, from the command's word) becomes the one tuned, the one
    // watched before it (12) the one to go back to.
    const auto tuned_30 = [] {
        // The player command's word carries the service in bits 16 to 23: in 0x021E0100 that is
        // 0x1E, which is 30. The top byte comes back as the kind and mode (2 here, 1 for
        // 0x011E0100), and the low half selects the rating lock (0x0100) or the restricted channel
        // (0x0200).
        EXPECT_EQ(tune_state().current.service_number, 30u);
        EXPECT_EQ(si::store_tune().previous.service_number, 12u);
    };
    const Case cases[] = {
        {"service changed closes a notice",
         [](Fake& f) { f.popup_type = 0xC00E; },
         DMBEVT_SERVICE_CHANGED,
         0,
         {"popup close", "strip 1 10"}},
        {"service changed keeps a mail open",
         [](Fake& f) { f.popup_type = 0x300; },
         DMBEVT_SERVICE_CHANGED,
         0,
         {"strip 1 10"}},
        {"playback started",
         [](Fake& f) { f.media = 1; },
         DMBEVT_PLAYBACK_STARTED,
         0,
         {"media 2", "strip 0 10", "panel open"}},
        {"playback started twice", [](Fake&) {}, DMBEVT_PLAYBACK_STARTED, 0, {}},
        {"capture of a radio service", [](Fake& f) { f.mode = 1; }, DMBEVT_CAPTURE_START, 0, {}},
        {"capture saved", [](Fake&) {}, DMBEVT_CAPTURE_SAVED, 0, {"popup b00c"}},
        {"capture without memory", [](Fake&) {}, DMBEVT_CAPTURE_NO_MEMORY, 0, {"popup b00d"}},
        {"record button starts",
         [](Fake&) {},
         DMBEVT_RECORD_START,
         0,
         {"recording started: KBS 1_0301_1.mp4"},
         [] { EXPECT_EQ(record_state(), RECORD_ACTIVE); }},
        {"record button on a service that cannot be recorded",
         [](Fake& f) { f.not_recordable = 1; },
         DMBEVT_RECORD_START,
         0,
         {"popup b001"}},
        // The recording would keep no picture of a service whose pictures are not shown.
        {"record button while the service's pictures are not shown",
         [](Fake&) { stream_notice_video_type(0x02); },
         DMBEVT_RECORD_START,
         0,
         {"popup b001"},
         [] { EXPECT_EQ(record_state(), RECORD_IDLE); }},
        {"record button while tuning", [](Fake& f) { f.tuning_pending = true; }, DMBEVT_RECORD_START, 0, {}},
        {"record button while recording stops",
         [](Fake& f) {
             // These two values together stand for a running recording whose file is kept, hence
             // "recording kept" and popup b002. The start button then only ends it: no new
             // recording follows, and the state is idle.
             f.recorder = 2;
             f.record_file = 1;
         },
         DMBEVT_RECORD_START,
         0,
         {"recording kept", "popup b002"},
         [] { EXPECT_EQ(record_state(), RECORD_IDLE); }},
        {"record button while the recorder starts", [](Fake& f) { f.recorder = 1; }, DMBEVT_RECORD_START, 0, {}},
        {"record stop while idle", [](Fake&) {}, DMBEVT_RECORD_STOP, 0, {}},
        {"record stop with no data",
         [](Fake& f) {
             // With record_file at 2 the same stop finds nothing worth keeping, so the log has
             // "not kept" and popup b003 in place of b002.
             f.recorder = 2;
             f.record_file = 2;
         },
         DMBEVT_RECORD_STOP,
         0,
         {"recording not kept", "popup b003"},
         [] { EXPECT_EQ(record_state(), RECORD_IDLE); }},
        {"sleep timer set with no duration", [](Fake&) {}, DMBEVT_SLEEP_TIMER, 1, {}},
        {"channel entry refused", [](Fake&) {}, DMBEVT_CHANNEL_ENTRY, 0, {"pad 1"}},
        {"channel entry", [](Fake& f) { f.pad_result = 5; }, DMBEVT_CHANNEL_ENTRY, 0, {"pad 1", "select 5 0"}},
        // A number no list has: nothing is tuned, and the person is told so.
        {"channel entry of a number no service has",
         [](Fake& f) {
             // The pad's answer is passed on as the service to select, and the result of that
             // selection decides whether a notice follows: 8 brings popup c01d, while 3 in the
             // next row stays silent.
             f.pad_result = 41;
             f.select_result = 8;
         },
         DMBEVT_CHANNEL_ENTRY,
         0,
         {"pad 1", "select 41 0", "popup c01d"}},
        // Refused at the recording prompt: the person chose so, nothing more is said.
        {"channel entry stopped at the recording prompt",
         [](Fake& f) {
             f.pad_result = 12;
             f.select_result = 3;
         },
         DMBEVT_CHANNEL_ENTRY,
         0,
         {"pad 1", "select 12 0"}},
        // OK on an empty pad answers 0 (as the toolkit's pad does): no channel 0 is asked
        // for, and a recording is not offered to be stopped for it.
        {"channel entry, OK with nothing typed", [](Fake& f) { f.pad_result = 0; }, DMBEVT_CHANNEL_ENTRY, 0, {"pad 1"}},
        {"channel entry, OK with nothing typed while recording",
         [](Fake& f) {
             // The running recording matters here: if the 0 were passed on as a channel, a select
             // line would show up in the log after "pad 1".
             f.pad_result = 0;
             f.recorder = 2;
         },
         DMBEVT_CHANNEL_ENTRY,
         0,
         {"pad 1"}},
        {"test reception",
         [](Fake&) {},
         DMBEVT_TEST_RECEPTION,
         0,
         {"test reception"},
         [] {
             // Test reception sets the global flag and tunes service 1. The flag also makes a
             // completed service table do nothing, as a later row shows, so it has to be cleared
             // between rows.
             EXPECT_EQ(app_state().noDeviceId.load(), 1u);
             EXPECT_EQ(tune_state().current.service_number, 1u);
         }},
        {"record time limit",
         [](Fake& f) {
             // The order is part of the expectation: the time limit notice comes first, then the
             // recording is closed, and only then does the popup say it was kept.
             f.recorder = 2;
             f.record_file = 1;
         },
         DMBEVT_RECORD_TIME_LIMIT,
         0,
         {"popup b006", "recording kept", "popup b002"}},
        {"record no memory", [](Fake&) {}, DMBEVT_RECORD_NO_MEMORY, 0, {"popup b004"}},
        {"service table complete", [](Fake&) {}, DMBEVT_SDT_DONE, 0, {"filters stop"}},
        {"service table complete while tuning", [](Fake& f) { f.tuning_pending = true; }, DMBEVT_SDT_DONE, 0, {}},
        {"service table complete in test reception", [](Fake&) { app_state().noDeviceId = 1; }, DMBEVT_SDT_DONE, 0, {}},
        {"programme update", [](Fake&) {}, DMBEVT_PROGRAMME_UPDATE, (30u << 16) | 5, {"panel tune 30 5"}},
        {"programme update without an event", [](Fake&) {}, DMBEVT_PROGRAMME_UPDATE, (30u << 16) | 0xFF, {}},
        {"programme update while a rescan is pending",
         [](Fake& f) { f.mode = 8 | 2; },
         DMBEVT_PROGRAMME_UPDATE,
         (30u << 16) | 5,
         {}},
        {"service check, rating locked",
         [](Fake& f) { f.rating_locked = true; },
         DMBEVT_SERVICE_CHECK,
         0,
         {"event 2009 20c0100"}},
        {"service check, rating locked, code entered",
         [](Fake& f) {
             // The same locked service posts its event in the row above. Once the viewer is
             // admitted the check stays quiet, otherwise the prompt would return after the code
             // had been entered.
             f.rating_locked = true;
             si::set_viewer_admitted(true);
         },
         DMBEVT_SERVICE_CHECK,
         0,
         {}},
        {"service check, allowed", [](Fake& f) { f.kind = 2; }, DMBEVT_SERVICE_CHECK, 0, {"tune default"}},
        {"service check, allowed, nothing waiting", [](Fake&) {}, DMBEVT_SERVICE_CHECK, 0, {}},
        {"service check, restricted channel",
         [](Fake& f) { f.restricted = 1; },
         DMBEVT_SERVICE_CHECK,
         0,
         {"event 2009 20c0200"}},
        {"service check, restricted channel admitted",
         [](Fake& f) {
             f.restricted = 1;
             si::set_viewer_admitted(true);
         },
         DMBEVT_SERVICE_CHECK,
         0,
         {}},
        {"not-on-air notice", [](Fake&) {}, DMBEVT_PLAYER_COMMAND, 5, {"popup 5"}},
        {"panel refresh without a background", [](Fake& f) { f.panel_open = true; }, DMBEVT_PLAYER_COMMAND, 6, {}},
        {"unknown sub-command", [](Fake&) {}, DMBEVT_PLAYER_COMMAND, 7, {}},
        {"rating lock refused",
         [](Fake&) {},
         DMBEVT_PLAYER_COMMAND,
         0x021E0100,
         {"media stop 1", "kind 2", "mode 2", "popup 100"},
         tuned_30},
        {"rating lock accepted",
         [](Fake& f) { f.popup_answer = 0; },
         DMBEVT_PLAYER_COMMAND,
         0x011E0100,
         {"media stop 1", "kind 1", "mode 1", "popup 100", "overlay 4 3"},
         tuned_30},
        {"rating lock of the current service",
         [](Fake& f) { f.popup_answer = -1; },
         DMBEVT_PLAYER_COMMAND,
         0x020C0100,
         {"media stop 1", "popup 100"},
         [] {
             // The word names service 0x0C, which is 12 and already the current one. So there is
             // no change of kind or mode in the log, and no previous service is recorded to go
             // back to.
             EXPECT_EQ(tune_state().current.service_number, 12u);
             EXPECT_EQ(si::store_tune().previous.service_number, 0u);
         }},
        {"restricted channel",
         [](Fake&) {},
         DMBEVT_PLAYER_COMMAND,
         0x021E0200,
         {"media stop 1", "kind 2", "mode 2", "tune default"},
         tuned_30},
        {"panel shown", [](Fake&) {}, DMBEVT_PANEL_SHOW, 1, {"panel show"}},
        {"panel already open", [](Fake& f) { f.panel_open = true; }, DMBEVT_PANEL_SHOW, 1, {}},
        {"tune cancelled", [](Fake&) {}, DMBEVT_TUNE_CANCELLED, 0, {"restore previous", "to other 900 8211"}},
        {"tune cancelled to the channel list",
         [](Fake& f) { f.restore_result = 2; },
         DMBEVT_TUNE_CANCELLED,
         0,
         {"restore previous", "event 2012 0"}},
        {"tune cancelled in the channel guide", [](Fake& f) { f.overlay_state = 2; }, DMBEVT_TUNE_CANCELLED, 0, {}},
        {"tune cancelled without an overlay", [](Fake& f) { f.overlay = false; }, DMBEVT_TUNE_CANCELLED, 0, {}},
        {"channel list", [](Fake&) {}, DMBEVT_SHOW_CHANNEL_LIST, 0, {"overlay 2 0"}},
        {"list changed, nothing tuned, nothing on air",
         [](Fake& f) {
             // With kind 0 no service is waiting. A rebuild result of 1 then clears the pending
             // panel and shows notice 5, while the default result in the next row ends after the
             // rebuild.
             f.kind = 0;
             f.rebuild_result = 1;
         },
         DMBEVT_SERVICE_LIST_CHANGED,
         0,
         {"rebuild", "panel pending clear", "popup 5"}},
        {"list changed, nothing tuned", [](Fake&) {}, DMBEVT_SERVICE_LIST_CHANGED, 0, {"rebuild"}},
        {"list changed, the waiting service comes on air",
         [](Fake& f) { f.kind = 2; },
         DMBEVT_SERVICE_LIST_CHANGED,
         0,
         {"mode 2", "rebuild", "select 12 0"}},
        {"list changed, the waiting service is still off air",
         [](Fake& f) {
             // A service is waiting here. When the rebuild reports nothing on air the mode goes to
             // 4; in the row above the rebuild succeeds and service 12 is selected.
             f.kind = 1;
             f.rebuild_result = 1;
         },
         DMBEVT_SERVICE_LIST_CHANGED,
         0,
         {"mode 1", "rebuild", "mode 4"}},
        {"remote key with Bluetooth off", [](Fake&) {}, DMBEVT_REMOTE_KEY_UP, 117, {}},
        {"codes without a row", [](Fake&) {}, 0x1002, 0, {}},
        {"codes without a row (2)", [](Fake&) {}, 0x2003 + 0x100, 0, {}},
    };
    // Posted events have to stay as log lines such as "event 2009 20c0100". If they were
    // delivered, the calls of their own handlers would be mixed into the row's list.
    deliver_events = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake{};
        // Assigning a new Fake also wipes the overlay window, so it is put back before the view is
        // built.
        fake.overlay_window = other;
        view_state_reset();
        // The admitted flag, the test reception flag, the engine's tune state and the stream
        // notice live outside the fake and the view. A row that changes one would otherwise alter
        // later rows: the video type 0x02 set by one row, for instance, makes a record start
        // answer with popup b001.
        si::set_viewer_admitted(false);
        app_state().noDeviceId = 0;
        si::store_tune() = si::StoreTuneState{};
        stream_notice_clear();
        // The setup runs after the resets, which would undo it, and before make_view, so the
        // screen is built with the row's state already in place.
        c.setup(fake);
        make_view();
        view->on_app_message(c.code, c.arg);
        // Messages still queued by the handler are run before the log is compared, so their calls
        // count as part of the row.
        pump();
        EXPECT_EQ(log, c.calls);
        c.engine();
        view.reset();
        // A row may leave a recording running, as "record button starts" does. Stopping it after
        // the comparison keeps its log lines out of this row and its state out of the next.
        record_stop(0);
    }
}

// The channel entry on the toolkit's own number pad (placeholder pictures), its keys
// tapped while its dialog runs: OK on an empty pad asks for no channel, digits then OK
// for theirs.
TEST_F(Dispatch, ChannelEntryThroughTheToolkitsPad)
{
    // The pad takes its pictures from a resource module, so one is built from the project's own
    // manifest. A manifest that does not parse ends the test here rather than as a pad without
    // buttons.
    std::vector<plat::res::ManifestEntry> rows;
    const auto text = qvtest::read_file(qvtest::source_dir() / "tools/respack/manifest.tsv");
    std::string error;
    rows = plat::res::parse_manifest(std::string(text.begin(), text.end()), &error);
    ASSERT_TRUE(error.empty()) << error;
    uitest::Pack pack(rows);
    ASSERT_NE(pack.module, 0u);
    app_state().resourceLibrary = pack.module;
    // Writes the same "pad 1" line as the faked pad of the table above, then runs the toolkit's
    // dialog and returns its real answer.
    popups.on.number_pad = [this](int mode) {
        log.push_back("pad " + std::to_string(mode));
        return ViewToolkitPopups().number_pad(mode);
    };
    struct Case {
        const char* keys;  // digits, 'k' OK
        // "0k" expects the same as "k": a typed zero gives 0 just like an empty pad, and no
        // service is selected for it.
        Lines calls;
    } cases[] = {{"k", {"pad 1"}}, {"12k", {"pad 1", "select 12 0"}}, {"0k", {"pad 1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        make_view();
        std::string keys = c.keys;
        // on_app_message does not return while the pad's dialog is running, so the taps have to
        // come from inside its message loop. The idle hook supplies them one key at a time, so
        // each tap is handled before the next is posted. It returns false when the pad is not open
        // or the keys are used up.
        plat::win::set_idle_hook(
            [&keys] {
                ui::CNumberPad* pad = ui::number_pad_open();
                if (!pad || keys.empty())
                    return false;
                const char k = keys.front();
                keys.erase(keys.begin());
                // Digit buttons are numbered consecutively from kPadDigit0, so '2' becomes
                // kPadDigit0 + 2.
                const ui::CImageButton& b = *pad->button(k == 'k' ? ui::kPadOk : ui::kPadDigit0 + (k - '0'));
                const plat::gdi::Rect r = b.rect().get_rect();
                // The tap lands in the middle of the button, and press and release share the same
                // point so that they count as one click.
                const auto at = plat::win::make_lparam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                plat::win::post_message(pad->get_window(), plat::win::WM_LBUTTONDOWN, plat::win::MK_LBUTTON, at);
                plat::win::post_message(pad->get_window(), plat::win::WM_LBUTTONUP, 0, at);
                return true;
            },
            0);
        view->on_app_message(DMBEVT_CHANNEL_ENTRY, 0);
        // The hook holds a reference to keys, a local of this loop pass, so it must be removed
        // before the pass ends.
        plat::win::set_idle_hook(nullptr, 0);
        pump();
        // Leftover keys would mean that the pad closed early or never opened, and that the log
        // matched for the wrong reason.
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(log, c.calls);
        view.reset();
    }
    si::set_viewer_admitted(false);
    // The pack is local to this test, so its handle must not stay in the global state for the
    // tests that follow.
    app_state().resourceLibrary = 0;
}

// One view goes through the whole sequence, so each step starts from the state the step before it
// left: stage 3 after a service change, 2 once playback starts, and 3 again when the panel is
// shown.
TEST_F(Dispatch, StageWordsAndFlags)
{
    make_view();
    view->on_app_message(DMBEVT_SERVICE_CHANGED, 0);
    EXPECT_EQ(app_state().screenStage.load(), 3u);
    EXPECT_EQ(view->background_kind(), 1);
    // Playback counts as newly started only from media state 1. With the fake's default the event
    // does nothing, as the "playback started twice" row shows, and the stage would stay at 3.
    fake.media = 1;
    view->on_app_message(DMBEVT_PLAYBACK_STARTED, 0);
    EXPECT_EQ(app_state().screenStage.load(), 2u);
    view->on_app_message(DMBEVT_PANEL_SHOW, 1);
    EXPECT_EQ(app_state().screenStage.load(), 3u);

    // Both flags are set by hand so that the suspend has something to clear: it must drop the
    // armed reservation and the running programme recording together.
    view_state().reservation_armed = 1;
    view_state().programme_recording = 1;
    view->on_app_message(DMBEVT_LIVE_SUSPEND, 0);
    EXPECT_EQ(view_state().reservation_armed, 0);
    EXPECT_EQ(view_state().programme_recording, 0);

    // A restricted channel command admits the viewer as a side effect. The flag is global, so it
    // is cleared again below.
    view->on_app_message(DMBEVT_PLAYER_COMMAND, 0x021E0200);
    EXPECT_TRUE(si::viewer_admitted());
    si::set_viewer_admitted(false);
}

// A full disk or the time limit has already ended the writer: the recording is finished
// whatever the notice answers, also when it could not be shown at all.
TEST_F(Dispatch, ARecordingTheRecorderEndedStopsWhateverThePopupAnswers)
{
    // The three answers are a notice that could not be shown (-1) and the two a person can give (0
    // and 1). The expected log is the same for each.
    for (int answer : {-1, 0, 1}) {
        SCOPED_TRACE(answer);
        fake = Fake{};
        fake.popup_answer = answer;
        fake.recorder = 2;
        fake.record_file = 1;
        make_view();
        view->on_app_message(DMBEVT_RECORD_MEMORY_FULL, 0);
        EXPECT_EQ(log, (Lines{"popup b005", "recording kept"}));
        EXPECT_EQ(record_state(), RECORD_IDLE);
        // The first event left the recorder idle, so a new recording is started for the second.
        // Its own log lines are cleared because the comparison below is exact.
        start_recording(true);
        log.clear();
        view->on_app_message(DMBEVT_RECORD_TIME_LIMIT, 0);
        // Unlike a full disk, the time limit is followed by popup b002 once the recording is kept.
        EXPECT_EQ(log, (Lines{"popup b006", "recording kept", "popup b002"}));
        view.reset();
    }
}

TEST_F(Dispatch, SleepTimerSetAndCancelled)
{
    make_view();
    // The duration has to be there before the event: the argument only says set (1) or cancel (0),
    // and a set with a duration of 0 does nothing.
    view_state().sleep_duration_s = 600;
    view->on_app_message(DMBEVT_SLEEP_TIMER, 1);
    EXPECT_EQ(view_state().sleep_active, 1);
    EXPECT_EQ(log, (Lines{"popup c007"}));
    log.clear();
    view->on_app_message(DMBEVT_SLEEP_TIMER, 0);
    EXPECT_EQ(view_state().sleep_active, 0);
    // Cancelling clears the duration too, which is why the set at the end of this test finds none
    // and shows nothing.
    EXPECT_EQ(view_state().sleep_duration_s, 0u);
    EXPECT_EQ(log, (Lines{"popup c007 1"}));
    // The sleep area is given back to the picture.
    EXPECT_EQ(plat::gdi::get_pixel(view->back_dc(), 380, 600), CViewScreen::kKeyColour);
    // A second cancel, or a set with no duration, shows nothing.
    log.clear();
    view->on_app_message(DMBEVT_SLEEP_TIMER, 0);
    view->on_app_message(DMBEVT_SLEEP_TIMER, 1);
    EXPECT_TRUE(log.empty());
}

// ---- watch reminders ----

// A reminder that started before the screen's first look at the clock is dropped without
// a prompt (the start-up's expiry); one that comes due later is asked once.
TEST_F(Dispatch, ReminderPromptAcceptedTunesTheServiceAndRepaintsTheGuide)
{
    // Each stored programme is service, event and title. The reminders below name the same service
    // and event pairs, 40 with 9 and 41 with 5, each with a slot and a start time.
    engine_store(true, {{40, 9, "News"}, {41, 5, "Old"}});
    fake.overlay_state = 2;
    fake.popup_answer = 0;
    // 12:00:00 local is now: one started an hour ago, one due in two seconds.
    engine_reminder(0, 41, 5, time_to_seconds_1980(2026, 3, 1, 11, 0, 0));
    engine_reminder(3, 40, 9, time_to_seconds_1980(2026, 3, 1, 12, 0, 2));
    make_view();
    // The first tick, at 12:00:01, does the start-up's expiry: the 11:00 reminder goes without a
    // prompt, and the one for 12:00:02 stays.
    advance(1000);
    EXPECT_EQ(engine_reminders(), 1u) << "the past one expired";
    EXPECT_EQ(count("popup 5000"), 0);
    advance(2000);  // 12:00:03: due a second ago
    EXPECT_EQ(engine_reminders(), 0u) << "slot 3 removed";
    EXPECT_EQ(count("popup 5000"), 1);
    EXPECT_EQ(count("select 40 0"), 1);
    // Overlay state 2 is the channel guide, and this message to the other window is its repaint
    // after the reminder was removed.
    EXPECT_EQ(count("to other 900 8211"), 1);
    EXPECT_FALSE(view->reminder_alert());
}

TEST_F(Dispatch, ReminderDueThisSecondWaitsAndTwoDueRemindersComeOneATick)
{
    engine_store(true, {{40, 1, "News"}, {41, 2, "Sport"}});
    // The clock starts at 12:00:00, so this is the time after the first tick. Both reminders are
    // set for one second later, 12:00:02.
    const uint32_t now = time_to_seconds_1980(2026, 3, 1, 12, 0, 1);
    fake.popup_answer = 1;
    make_view();
    advance(1000);  // 12:00:01: the start-up's expiry, with nothing set
    engine_reminder(0, 40, 1, now + 1);
    engine_reminder(1, 41, 2, now + 1);
    // A reminder is due only once its start lies in the past. At 12:00:02 start and clock are
    // equal, so both reminders must still be held.
    advance(1000);  // 12:00:02: start equals now, nothing yet
    EXPECT_EQ(count("popup 5000"), 0);
    EXPECT_EQ(engine_reminders(), 2u);
    advance(1000);  // 12:00:03: the first one
    EXPECT_EQ(count("popup 5000"), 1);
    // One tick prompts for one reminder and removes that one alone. The other has to survive in
    // the store, or the next tick would have nothing to ask about.
    EXPECT_EQ(engine_reminders(), 1u);
    EXPECT_EQ(view->reminder_service(), 40u);
    advance(1000);  // the second one on the next tick, not lost
    EXPECT_EQ(count("popup 5000"), 2);
    EXPECT_EQ(view->reminder_service(), 41u);
    EXPECT_EQ(engine_reminders(), 0u);
}

TEST_F(Dispatch, ReminderBubbleWhileThePhoneHasTheDisplay)
{
    // 18 two-byte characters (36 bytes) and a markup character: the name field's most.
    std::string title = "<b>";
    for (int i = 0; i < 18; ++i)
        title += "\xB0\xA1";  // '가'
    engine_store(true, {{40, 1, title}});
    engine_reminder(0, 40, 1, time_to_seconds_1980(2026, 3, 1, 12, 0, 2));
    // With the display given to the phone the reminder must appear as a notification bubble, and
    // the screen's own popup 5000 must not be shown.
    app_state().background = 1;
    make_view();
    advance(3000);
    const Lines b = lines("bubble ");
    ASSERT_EQ(b.size(), 1u);
    // Cut on a character boundary within 28 bytes (3 + 12 x 2 = 27); the title is
    // written as text, the line break stays markup.
    std::string expect = "bubble 시청알림 \"&lt;b&gt;";
    // The limit counts the title's own bytes, before escaping. "<b>" takes 3 of the 28 and leaves
    // 25, room for 12 two-byte characters; a thirteenth would end at 29. Escaped, "<b>" alone is 9
    // bytes, so cutting after escaping would keep fewer characters and could split an entity.
    for (int i = 0; i < 12; ++i)
        expect += "가";
    expect += "...\"시작 알림입니다.<br>시청할까요?";
    EXPECT_EQ(b[0], expect);
    // The alert stays set while the bubble is up, unlike the prompt on the screen, which is
    // answered before the event returns.
    EXPECT_TRUE(view->reminder_alert());
    EXPECT_EQ(count("popup 5000"), 0);
    // Timer 15: after 10 s one more vibration, after 20 s the bubble goes.
    advance(10000);
    EXPECT_EQ(count("bubble remove"), 0);
    advance(10000);
    EXPECT_EQ(count("bubble remove"), 1);
}

// Command 107 only takes the bubble away. Command 106 accepts it: the service is selected, the
// picture restored and the overlay hidden before the bubble is removed. No reminder came due in
// this test, so the selected service is 0.
TEST_F(Dispatch, MenuCommandsOfTheReminderBubble)
{
    make_view();
    view->on_menu_command(107);
    EXPECT_EQ(log, (Lines{"bubble remove"}));
    log.clear();
    fake.overlay_state = 3;
    view->on_menu_command(106);
    EXPECT_EQ(log, (Lines{"select 0 0", "video mode 4", "overlay hide", "bubble remove"}));
}

// ---- the data carousel ----

std::vector<uint8_t> gzip_of(const std::string& text)
{
    // The process id keeps test programs running at the same time from writing to each other's
    // file.
    const std::filesystem::path tmp =
        std::filesystem::temp_directory_path() / ("qv-view-gz-" + std::to_string(getpid()));
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // gzip reads the file.
    std::ofstream(tmp) << text;
    // With -n gzip stores neither file name nor time, so the same text gives the same bytes on
    // every run.
    const std::string cmd = "gzip -n -c " + tmp.string() + " > " + tmp.string() + ".gz";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(tmp.string() + ".gz", std::ios::binary);
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(tmp);
    std::filesystem::remove(tmp.string() + ".gz");
    return out;
}

// One download slot is filled with good and bad files together. The two mails and the picture must
// be written although the others are refused, so one bad entry may not stop the rest.
TEST_F(Dispatch, CarouselFilesAreWrittenOnlyWhenSafeAndWhole)
{
    std::vector<si::CarouselFile> files = {
        {"mail", "QVMAIL01", gzip_of("first mail")},
        {"mail", "QVMAIL02", gzip_of("second mail")},
        {"common", "CLI-01.jpg", gzip_of("not a picture")},
        {"", "empty-folder.txt", gzip_of("x")},              // no folder name: nothing
        {"..", "escape.txt", gzip_of("x")},                  // out of the storage folder
        {"common", "../../Windows/evil.txt", gzip_of("x")},  // a path in a name
        {"mail", "QVMAIL..04", gzip_of("x")},                // ".." anywhere in a name
        {"mail..old", "QVMAIL05", gzip_of("x")},
        {"mail", "QVMAIL03", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0}},  // does not inflate
        {"mail", "nodata", {}},
    };
    // The engine's download slot 4 holds them, one group each; the inbox is empty.
    si::carousel_release_all();
    si::DownloadSlot& slot = si::download_slot(4);
    slot.in_use = 1;
    for (const si::CarouselFile& f : files) {
        si::CarouselGroup& g = slot.groups.emplace_back();
        // snprintf cuts a name to the size of the field and always ends it with a zero.
        std::snprintf(g.name, sizeof g.name, "%s", f.folder.c_str());
        si::CarouselModule& m = g.modules.emplace_back();
        std::snprintf(m.name, sizeof m.name, "%s", f.name.c_str());
        m.size = uint32_t(f.data.size());
        m.data = f.data;
    }
    {
        // The lock covers only these two writes. The block ends before the view handles the event,
        // so the handler does not run with the store locked.
        std::lock_guard lock(si::store_mutex());
        si::store().inbox_count = 0;
        si::store().inbox_valid = 1;
    }
    make_view();
    // The argument is the number of the slot filled above.
    view->on_app_message(DMBEVT_CAROUSEL_MODULE_DONE, 4);
    EXPECT_EQ(si::download_slot(4).in_use, 0) << "the slot was released";
    const std::filesystem::path qv = root / "Vexa Store" / "QV";
    std::ifstream m1(qv / "mail" / "QVMAIL01"), m2(qv / "mail" / "QVMAIL02");
    std::string t1, t2;
    std::getline(m1, t1);
    std::getline(m2, t2);
    EXPECT_EQ(t1, "first mail");
    EXPECT_EQ(t2, "second mail");
    Lines inbox;
    for (const si::InboxLine& m : si::inbox_lines(si::channel_list()))
        inbox.push_back("inbox " + std::to_string(m.kind) + " " + m.text);
    // The order in which the inbox lists its entries is not what is tested, so the lines are
    // sorted first.
    std::sort(inbox.begin(), inbox.end());
    // Only mails that were really written get an entry: the picture in "common" has none, nor does
    // QVMAIL03, whose data does not inflate.
    EXPECT_EQ(inbox, (Lines{"inbox 3 \\Vexa Store\\QV\\mail\\QVMAIL01", "inbox 3 \\Vexa Store\\QV\\mail\\QVMAIL02"}));
    EXPECT_FALSE(std::filesystem::exists(qv / "mail" / "QVMAIL03"));
    // The file layer would take these names; the screen itself refuses them.
    EXPECT_FALSE(std::filesystem::exists(qv / "mail" / "QVMAIL..04"));
    EXPECT_FALSE(std::filesystem::exists(qv / "mail..old"));
    EXPECT_FALSE(std::filesystem::exists(qv / "escape.txt"));
    // A folder of ".." under QV would resolve to its parent, so that place is checked as well as
    // QV itself.
    EXPECT_FALSE(std::filesystem::exists(root / "Vexa Store" / "escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "Windows" / "evil.txt"));
    EXPECT_EQ(si::guide_changed_flag(), 1u) << "the guide is to be saved";
    // A picture was written: the channel pictures were read again.
    EXPECT_EQ(view->channel_pictures().count(), 1u);
}

// A reserved recording follows the programmes of a music service: the end of the one on
// air (five seconds away) starts a recording named after the next. Other services'
// programmes are not followed.
TEST_F(Dispatch, AReservedRecordingFollowsTheProgrammesOfAMusicServiceOnly)
{
    for (const bool music : {true, false}) {
        SCOPED_TRACE(music ? "music service" : "video service");
        fake = Fake{};
        fake.overlay_window = other;
        fake.music = music ? 1 : 0;
        view_state_reset();
        make_view();
        view_state().reservation_armed = 1;
        // The service is in the upper half of the argument and the event in the lower: service 12,
        // event 7.
        view->on_app_message(DMBEVT_PROGRAMME_UPDATE, (12u << 16) | 7);
        // The two steps bracket the programme's end at five seconds: nothing may start by 4.9 s,
        // and by 5.1 s the music service's recording must be running.
        advance(4900);
        EXPECT_TRUE(lines("recording started").empty());
        advance(200);
        EXPECT_EQ(lines("recording started").size(), music ? 1u : 0u);
        EXPECT_EQ(view_state().programme_recording, music ? 1 : 0);
        EXPECT_EQ(record_state(), music ? RECORD_ACTIVE : RECORD_IDLE);
        view.reset();
        // The music pass leaves a recording active, so it is stopped before the video pass expects
        // an idle recorder.
        record_stop(0);
    }
}

}  // namespace
