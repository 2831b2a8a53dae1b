// Keys, remote keys, the pen and the main window's timers of the viewing screen, on the
// virtual clock.
#include "platform/phone/events.h"
#include "platform/registry/registry.h"
#include "system/datetime.h"
#include "view_fixture.h"

using namespace viewtest;
using namespace plat::win;
using Lines = std::vector<std::string>;

namespace {

class Input : public ViewFixture {};

TEST_F(Input, KeysOfTheMainWindow)
{
    struct Case {
        const char* name;
        std::function<void(Fake&)> setup;
        uint32_t vk;
        Lines calls;
    };
    const Case cases[] = {
        {"right", [](Fake&) {}, 39, {"step 1"}},
        {"left", [](Fake&) {}, 37, {"step 0"}},
        {"end", [](Fake&) {}, 115, {"close"}},
        {"up: volume down", [](Fake&) {}, 38, {"volume 0", "overlay 5 0"}},
        {"down: volume up", [](Fake&) {}, 40, {"volume 1", "overlay 5 0"}},
        {"up without an overlay", [](Fake& f) { f.overlay = false; }, 38, {}},
        {"camera", [](Fake&) {}, 195, {"event 1003 0"}},
        {"camera while recording", [](Fake& f) { f.recorder = 2; }, 195, {"event 1008 0"}},
        {"record", [](Fake&) {}, 196, {"event 1007 0"}},
        {"record while recording", [](Fake& f) { f.recorder = 2; }, 196, {}},
        {"a key for the open channel panel", [](Fake& f) { f.panel_open = true; }, 39, {"panel key 39"}},
        {"end with the channel panel open", [](Fake& f) { f.panel_open = true; }, 115, {"close"}},
        {"other", [](Fake&) {}, 50, {}},
    };
    deliver_events = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake{};
        c.setup(fake);
        make_view();
        view->key_down(0, c.vk);
        pump();
        EXPECT_EQ(log, c.calls);
        view.reset();
    }
}

TEST_F(Input, AKeyGoesToTheWindowInFront)
{
    make_view();
    app_state().topWindow = other;
    show_window(other, SW_SHOW);
    set_foreground_window(other);
    pump();
    log.clear();
    view->key_down(0, 39);
    view->key_up(0, 39);
    pump();
    EXPECT_EQ(log, (Lines{"to other 100 39", "to other 101 39"}));
}

TEST_F(Input, RemoteKeys)
{
    const uint32_t down = app_state().rcKeyDown, lng = app_state().rcKeyLong, up = app_state().rcKeyUp;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> keys;  // (message, kind)
        Lines calls;
    };
    const Case cases[] = {
        {"next", {{down, 2}, {up, 2}}, {"step 1"}},
        {"previous", {{down, 3}, {up, 3}}, {"step 0"}},
        // A long press changes the list mode once and the release does not step.
        {"next held", {{down, 2}, {lng, 2}, {up, 2}}, {"next mode 1"}},
        {"previous held", {{down, 3}, {lng, 3}, {up, 3}}, {"next mode 0"}},
        // However many long presses a hold brings, the list changes once.
        {"next held long", {{down, 2}, {lng, 2}, {lng, 2}, {lng, 2}, {up, 2}}, {"next mode 1"}},
        {"release without a press", {{up, 2}}, {}},
        {"end", {{down, 1}, {up, 1}}, {"close"}},
        {"end held", {{down, 1}, {lng, 1}}, {"close"}},
        {"volume up", {{down, 4}, {up, 4}}, {"volume 1", "overlay 5 0"}},
        {"camera", {{down, 6}, {up, 6}}, {"event 1003 0"}},
        {"camera held records", {{down, 6}, {lng, 6}, {up, 6}}, {"event 1007 0"}},
        {"favourites", {{down, 7}, {up, 7}}, {"favourite"}},
    };
    deliver_events = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = Fake{};
        view_state_reset();
        make_view();
        for (auto [msg, kind] : c.keys)
            view->remote_key(0, msg, kind);
        pump();
        EXPECT_EQ(log, c.calls);
        view.reset();
    }
}

TEST_F(Input, NoFavouritesOffersTheSettings)
{
    fake.favourite_result = 4096;
    fake.popup_answer = 0;
    make_view();
    view->remote_key(0, app_state().rcKeyDown, 7);
    view->remote_key(0, app_state().rcKeyUp, 7);
    EXPECT_EQ(log, (Lines{"favourite", "popup 1000", "overlay 4 4", "return flag 1"}));
}

TEST_F(Input, AHeldVolumeKeyRepeatsEvery300MsUntilReleased)
{
    deliver_events = false;
    make_view();
    view->remote_key(0, app_state().rcKeyDown, 4);
    view->remote_key(0, app_state().rcKeyLong, 4);
    EXPECT_EQ(view_state().remote_held, 1);
    // The repeat posts long presses to the window in front (the main window here).
    advance(950);
    EXPECT_EQ(lines("remote "), (Lines{"remote 4", "remote 4", "remote 4"}));
    // A second long press while held is ignored as an event.
    log.clear();
    view_state().bluetooth_off = 0;
    view->on_app_message(DMBEVT_REMOTE_KEY_LONG, 117);
    EXPECT_TRUE(log.empty());
    view->remote_key(0, app_state().rcKeyUp, 4);
    log.clear();
    advance(1000);
    EXPECT_TRUE(lines("remote ").empty());
}

TEST_F(Input, TheFirstKeyAfterAHeldRemoteKeyIsSwallowed)
{
    deliver_events = false;
    make_view();
    view->remote_key(0, app_state().rcKeyLong, 2);
    EXPECT_EQ(view_state().remote_held, 1);
    view->key_down(0, 39);
    EXPECT_TRUE(log.empty());
    view->key_down(0, 39);
    EXPECT_EQ(log, (Lines{"step 1"}));
}

TEST_F(Input, AFlickStepsTheChannelAndATapOpensTheToolbar)
{
    make_view();
    fake.flick_result = 4;
    view->pen_down(0, 240, 400);
    view->pen_up(0, 240, 100);
    EXPECT_EQ(log, (Lines{"step 1"}));
    log.clear();
    fake.flick_result = 0;
    view->pen_down(0, 240, 400);
    view->pen_up(0, 240, 400);
    EXPECT_EQ(log, (Lines{"overlay 1 1"}));
    EXPECT_EQ(view_state().pen_down, 0);
}

// ---- timer 1 ----

TEST_F(Input, ACallLongerThan175SecondsClosesTheProgram)
{
    si::user_settings().set_word(si::kWordIncomingCall, 2);
    make_view();
    // The phone records the call's start as it is answered.
    ASSERT_TRUE(plat::phone::cause_event("call answer", nullptr));
    view->on_phone_state(1u << 29);
    EXPECT_EQ(view_state().call_state, kCallActive);
    advance(175000);
    EXPECT_EQ(count("close"), 0);
    advance(1000);
    EXPECT_EQ(count("close"), 1);
    plat::phone::cause_event("call end", nullptr);
}

// The call's length counts from its start as the phone records it ("Call Start Time"):
// a call answered 100 s before the program learns of it closes the program 76 s later.
TEST_F(Input, TheCallTimeCountsFromThePhonesCallStart)
{
    si::user_settings().set_word(si::kWordIncomingCall, 2);
    make_view();
    ASSERT_TRUE(plat::phone::cause_event("call answer", nullptr));
    advance(100000);
    view->on_phone_state(1u << 29);
    advance(75000);
    EXPECT_EQ(count("close"), 0);
    advance(1000);
    EXPECT_EQ(count("close"), 1);
    plat::phone::cause_event("call end", nullptr);
}

TEST_F(Input, IncomingCallSettingOneClosesAtOnce)
{
    si::user_settings().set_word(si::kWordIncomingCall, 1);
    make_view();
    view->on_phone_state(1u << 14);
    pump();
    EXPECT_EQ(count("close"), 1);
    view->on_phone_state(1u << 17);
    EXPECT_EQ(view_state().call_state, kCallRinging);
    view->on_phone_state((1u << 17) | (1u << 12));
    EXPECT_EQ(view_state().call_state, kCallNone);  // neither rule: the call ended
    view->on_phone_state(1u << 16);
    EXPECT_EQ(view_state().call_state, kCallDialling);
}

// The end of a call waits a moment for the call's sound to go, unless the phone's next
// state is queued already: a burst of calls is then handled as fast as it comes.
TEST_F(Input, ACallsEndWaitsOnlyWhenNothingElseOfThePhoneIsQueued)
{
    make_view();
    view->on_phone_state(1u << 16);
    uint64_t before = plat::clock_now_ms();
    view->on_phone_state(0);
    EXPECT_EQ(plat::clock_now_ms() - before, 300u);
    EXPECT_EQ(view_state().call_state, kCallNone);

    view->on_phone_state(1u << 16);
    plat::win::post_message(main, WM_QV_PHONE_STATUS, 0, 0);
    before = plat::clock_now_ms();
    view->on_phone_state(0);
    EXPECT_EQ(plat::clock_now_ms(), before);
    EXPECT_EQ(view_state().call_state, kCallNone);
    pump();
}

// A video call holds the display while it lasts: afterwards a reminder is asked on the
// screen again, not in a bubble.
TEST_F(Input, AVideoCallHoldsTheDisplayUntilItEnds)
{
    make_view();
    plat::registry::create_key(plat::registry::Root::LocalMachine, u"Software\\Quorind\\VT\\KeyValue");
    plat::registry::set_dword(plat::registry::Root::LocalMachine, u"Software\\Quorind\\VT\\KeyValue", u"IS_VMODE", 1);
    view->on_phone_state(1u << 29);
    EXPECT_EQ(app_state().background.load(), 1u);
    plat::registry::set_dword(plat::registry::Root::LocalMachine, u"Software\\Quorind\\VT\\KeyValue", u"IS_VMODE", 0);
    view->on_phone_state(0);
    EXPECT_EQ(view_state().call_state, kCallNone);
    EXPECT_EQ(app_state().background.load(), 0u);
}

TEST_F(Input, SleepTimerCountsDownAndClosesWithFiveSecondsLeft)
{
    make_view();
    view_state().sleep_duration_s = 600;
    view->on_app_message(DMBEVT_SLEEP_TIMER, 1);
    plat::gdi::set_text_log(true);
    plat::gdi::take_text_log();
    advance(1000);
    auto texts = plat::gdi::take_text_log();
    bool shown = false;
    for (const auto& t : texts)
        shown = shown || t.utf8 == "00:10";
    EXPECT_TRUE(shown);
    advance(594000);  // 595 s: 5 s left
    EXPECT_EQ(count("close"), 0);
    advance(1000);
    EXPECT_EQ(count("popup c00f"), 1);
    EXPECT_EQ(count("close"), 1);
    EXPECT_EQ(view_state().sleep_active, 0);
    EXPECT_EQ(view_state().sleep_duration_s, 0u);
    plat::gdi::set_text_log(false);
}

// The status strip arms the no-signal exit after six seconds without signal (its own
// test); three minutes later the screen says the signal is weak and closes the program.
TEST_F(Input, TheNoSignalExitShowsTheWeakSignalNoticeAndCloses)
{
    make_view();
    plat::win::set_timer(main, kTimerNoSignalExit, ui::kNoSignalExitMs);
    advance(ui::kNoSignalExitMs - 20);
    EXPECT_EQ(count("popup 4"), 0);
    EXPECT_EQ(count("close"), 0);
    advance(40);
    EXPECT_EQ(count("popup 4"), 1);
    EXPECT_EQ(count("close"), 1);
    // Once: the timer is gone.
    advance(ui::kNoSignalExitMs);
    EXPECT_EQ(count("popup 4"), 1);
}

TEST_F(Input, TimersOfTheScreenRunAndStop)
{
    make_view();
    EXPECT_GE(timer_count(main), 2u);  // 1 and 8
    view.reset();
    EXPECT_EQ(timer_count(main), 0u);
}

}  // namespace
