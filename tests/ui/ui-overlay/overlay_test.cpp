/*
 * Drives the toolbar overlay through its window messages and checks what comes out: its state, the
 * volume and brightness levels, the calls it makes to its services and the messages its owner
 * receives. The fixture gives it a recording owner window, scripted services, fake hosted screens
 * and a clock that moves when a test calls wait(). Sent messages are handled at once, while posted
 * ones and timers need a pump, so owner messages are counted after pumping. Asking for the state
 * already shown does nothing, which is why several tests hide the overlay before showing it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "platform/kernel/clock.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/toolkit/overlay.h"
#include "scripted_overlay.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/ui_state.h"
#include "ui_reset.h"

using namespace ui;
using ovtest::Canvas;
using ovtest::colour_of;
namespace win = plat::win;
namespace gdi = plat::gdi;

namespace {

// One message as the owner window received it, with both parameters, so that a test can check they
// came through unchanged.
struct OwnerMsg {
    uint32_t message;
    win::WParam wp;
    win::LParam lp;
};
// Global because the window procedure has no access to the fixture. SetUp empties it, and tests
// clear it again before a step they count from zero.
std::vector<OwnerMsg> g_owner_log;

win::LResult owner_proc(win::Hwnd h, uint32_t m, win::WParam w, win::LParam l)
{
    // Just these four kinds are logged, so other window traffic does not disturb the counts in the
    // tests.
    if (m == win::WM_CLOSE || m == WM_DMB_EVENT || m == win::WM_KEYDOWN || m == win::WM_KEYUP) {
        g_owner_log.push_back({m, w, l});
        return 0;  // the owner never closes here: the overlay must stay usable
    }
    return win::def_window_proc(h, m, w, l);
}

// A hosted screen that records what the overlay asks of it.
template <class Base>
struct Fake : Base {
    // Keeps the last handle lent, so a test sees both the buffer given on entry and the 0 given on
    // hiding.
    void set_dc(gdi::Hdc dc) override { back = dc; }
    void paint(gdi::Hdc, int32_t copy) override { log.push_back(copy ? "paint+copy" : "paint"); }
    int32_t key_down(gdi::Hdc, uint32_t vk) override
    {
        // Logged whether or not the key is taken. With take_keys at 0 the screen declines it, and
        // the overlay tries the volume bar next.
        log.push_back("key " + std::to_string(vk));
        return take_keys;
    }
    int32_t remote_key(gdi::Hdc, uint32_t, uint32_t key) override
    {
        log.push_back("remote " + std::to_string(key));
        return 0;
    }
    // Reports a hit wherever the pen lands, so a tap at 200,200 counts as one on a control of the
    // screen.
    int32_t pen_down(gdi::Hdc, int32_t, int32_t) override { return 1; }
    int32_t pen_up(gdi::Hdc, int32_t, int32_t) override { return release; }
    int32_t on_flick(gdi::Hdc, int32_t d) override
    {
        log.push_back("flick " + std::to_string(d));
        return 1;
    }
    void on_timer(gdi::Hdc, uintptr_t id) override { log.push_back("timer " + std::to_string(id)); }
    int32_t get_state() const override { return state; }
    int32_t get_pressed() const override { return pressed; }
    // Compares whole entries: counting "paint" leaves out "paint+copy".
    int count(const std::string& what) const { return int(std::count(log.begin(), log.end(), what)); }

    gdi::Hdc back = 0;
    std::vector<std::string> log;
    int32_t take_keys = 0, release = 1, state = 0, pressed = 0;
};

struct FakeGuide : Fake<CHostedGuide> {
    int32_t reload(int32_t) override
    {
        log.push_back("reload");
        return 0;
    }
    void select_number(uint32_t n) override { log.push_back("select " + std::to_string(n)); }
    // Stored and not logged, so a test can zero the field before a show and read what that show
    // set.
    void set_list_mode(int32_t m) override { list_mode = m; }
    int32_t list_mode = 0;
};
struct FakeStorage : Fake<CHostedStorageBox> {
    void reload() override { log.push_back("reload"); }
    void load_selected(gdi::Hdc) override { log.push_back("load_selected"); }
    void on_repeat(gdi::Hdc) override { log.push_back("repeat"); }
};
struct FakeSettings : Fake<CHostedSettings> {
    // The page is part of the entry, so "build 6" also proves that the page was set to 6 before
    // the build.
    void build_page() override { log.push_back("build " + std::to_string(page)); }
    int32_t current_page() const override { return page; }
    void set_page(int32_t p) override { page = p; }
    int32_t get_released() const override { return released; }
    void draw_equalizer() override { log.push_back("equalizer"); }
    int32_t on_epg_update(gdi::Hdc, uint32_t, intptr_t) override { return epg_done; }
    int32_t page = 0, released = 0, epg_done = 0;
};

// Each test gets a new overlay over a new owner window. The scripted services and the fakes read
// fields when they are called, so a test changes an answer by assigning a field, even while the
// overlay is shown. guide, storage and settings point to objects the overlay owns and must not be
// used once menu is reset.
class Overlay : public ::testing::Test {
protected:
    ovtest::ScriptedOverlay scripted;  // connected for the test; ends after what asks it

    void SetUp() override
    {
        // Global state outlives a test, so it is cleared first; the remote-key ids and the owner's
        // handle are then written into app_state().
        qvtest::reset_toolkit_state();
        g_owner_log.clear();
        // In place before a window exists, so that timers run on virtual time from the start.
        plat::set_clock(&clock);
        ovtest::register_remote_keys();
        win::register_class({u"OverlayOwner", owner_proc});
        owner = win::create_window(u"OverlayOwner", u"", 0, 0, 0, 480, 800, 0);
        app_state().mainWindow = owner;
        app_state().topWindow = owner;

        auto& s = scripted.on;
        s.media_state = [] { return 2u; };
        s.recorder_state = [this] { return recorder; };
        s.tune_mode_flags = [this] { return tune; };
        s.current_recordable = [] { return 1; };
        s.chlist_step = [this](int up) {
            calls.push_back(up ? "next" : "previous");
            return 1;
        };
        s.chlist_next_mode = [this](int f) {
            calls.push_back(f ? "next mode" : "previous mode");
            return 1;
        };
        s.chlist_select_by_number = [this](uint32_t) {
            calls.push_back("favourite");
            return favourite_result;
        };
        s.chlist_tune_default = [this] {
            calls.push_back("tune default");
            return 1;
        };
        // Logs the popup and answers from popup_answer: in the favourites test 0 accepts the offer
        // and 1 declines it.
        s.popup_show = [this](uint32_t type, intptr_t) {
            calls.push_back("popup " + std::to_string(type));
            return popup_answer;
        };
        s.video_get_mode = [this] { return video_mode; };
        // Stores the mode as well as the call, so a later video_get_mode agrees. The word "window"
        // is added when a rectangle comes along, which gives "video 3 window" for the guide's
        // small picture.
        s.video_set_mode = [this](uint32_t m, const gdi::Rect* r) {
            video_mode = m;
            calls.push_back("video " + std::to_string(m) + (r ? " window" : ""));
        };
        s.media_stop_timer = [this](uint32_t k) { calls.push_back("media stop " + std::to_string(k)); };
        s.view_kill_osd_timer = [this] { calls.push_back("kill osd"); };
        s.display_mode = [this] { return display; };
        s.set_display_mode = [this](uint32_t m) { display = m; };
        s.flick_begin = [](int32_t, int32_t) {};
        s.flick_track = [this](int32_t, int32_t, int32_t) { return flick_direction; };
        s.flick_is_drag = [this] { return flick_drag; };
        s.flick_take_result = [this] { return flick_result; };

        HostedScreenFactory f;
        // The overlay takes ownership of the fake, and the fixture keeps a bare pointer to script
        // it and read its log.
        f.guide = [this](plat::res::Module, win::Hwnd, const OverlayPieces& pieces) {
            lent = pieces;
            auto g = std::make_unique<FakeGuide>();
            guide = g.get();
            return g;
        };
        f.storage_box = [this](plat::res::Module, win::Hwnd, const OverlayPieces&) {
            auto g = std::make_unique<FakeStorage>();
            storage = g.get();
            return g;
        };
        f.settings = [this](plat::res::Module, win::Hwnd, const OverlayPieces&) {
            auto g = std::make_unique<FakeSettings>();
            settings = g.get();
            return g;
        };
        // Comes after the services and the factory are filled in, because constructing the overlay
        // builds the three hosted screens, which sets guide, storage and settings.
        menu = std::make_unique<CTBMenu>(owner, pack.module, f);
        hwnd = menu.get()->get_window();
    }
    void TearDown() override
    {
        // The overlay goes first, while its window and the clock still exist. The clock is unset
        // last, since it is a member that dies with the fixture.
        menu.reset();
        win::reset_for_tests();
        plat::set_clock(nullptr);
    }

    // Moves the virtual clock in 100 ms steps, delivering what falls due.
    void wait(uint32_t ms)
    {
        // Small steps let a repeating timer fire at its own period. A wait that is no multiple of
        // 100 is rounded up: 250 moves the clock by 300.
        for (uint32_t t = 0; t < ms; t += 100) {
            clock.advance(100);
            ovtest::pump();
        }
    }
    void pen(uint32_t message, int x, int y) { win::send_message(hwnd, message, 0, win::make_lparam(x, y)); }
    // No time passes between pen-down and pen-up, so the repeat of a held control cannot fire
    // within a tap.
    void tap(int x, int y)
    {
        pen(win::WM_LBUTTONDOWN, x, y);
        pen(win::WM_LBUTTONUP, x, y);
        ovtest::pump();
    }
    int owner_events(uint32_t code) const
    {
        int n = 0;
        // The comparison adds 1 or 0. The event code travels in the first parameter, so different
        // events are counted apart.
        for (const auto& m : g_owner_log)
            n += m.message == WM_DMB_EVENT && m.wp == code;
        return n;
    }
    int owner_closes() const
    {
        int n = 0;
        for (const auto& m : g_owner_log)
            n += m.message == win::WM_CLOSE;
        return n;
    }
    bool called(const std::string& what) const { return std::count(calls.begin(), calls.end(), what) > 0; }
    void remote(uint32_t message, uint32_t key)
    {
        // A remote key's number goes in the second parameter, unlike a keyboard key, whose code
        // goes in the first.
        win::send_message(hwnd, message, 0, win::LParam(key));
        ovtest::pump();
    }

    plat::VirtualClock clock{10000};
    ovtest::Pack pack;
    win::Hwnd owner = 0, hwnd = 0;
    std::unique_ptr<CTBMenu> menu;
    FakeGuide* guide = nullptr;
    FakeStorage* storage = nullptr;
    FakeSettings* settings = nullptr;
    OverlayPieces lent;  // what the overlay lent its hosted screens
    std::vector<std::string> calls;
    uint32_t recorder = 0, tune = 2, video_mode = 4, display = 1;
    int favourite_result = 1, popup_answer = 1;
    int32_t flick_direction = 0, flick_result = 0;
    bool flick_drag = false;
};

// Volume bar arrows (layout 0) and a point on no control.
constexpr int kArrowX = 130, kUpY = 660, kDownY = 140;
constexpr int kOutsideX = 300, kOutsideY = 400;

// Construction alone must neither show the window nor create a back buffer, although the hosted
// screens exist from then on.
TEST_F(Overlay, CreatedHiddenWithEveryPartBuilt)
{
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(win::window_class(hwnd), u"TBMenu");
    EXPECT_EQ(win::window_title(hwnd), u"QV");
    EXPECT_FALSE(win::is_window_visible(hwnd));
    EXPECT_EQ(menu.get()->get_state(), kOverlayHidden);
    EXPECT_EQ(tbmenu_of(hwnd), menu.get());
    EXPECT_TRUE(menu->toolbar() && guide && storage && settings);
    // The hosted screens are lent the volume bar (and no strip: this overlay's owner has none).
    EXPECT_EQ(lent.volume, menu->volume());
    EXPECT_EQ(lent.strip, nullptr);
    // And the providers the overlay is lent itself.
    EXPECT_EQ(lent.lists, &overlay_services().channel_lists());
    EXPECT_EQ(lent.tuning, &overlay_services().tuning());
    EXPECT_EQ(lent.media, &overlay_services().media());
    EXPECT_EQ(lent.popups, &overlay_services().popups());
    EXPECT_EQ(menu->back_dc(), 0u);
    // A state that does not exist is no state to switch to.
    for (int32_t s : {-1, kOverlayBrightness + 1}) {
        // Tries -1 and the number after the last state; both must be refused with the current
        // state kept.
        menu.get()->set_state(s, 0);
        EXPECT_EQ(menu.get()->get_state(), kOverlayHidden) << s;
        EXPECT_FALSE(win::is_window_visible(hwnd)) << s;
    }
    // Destroying the overlay must also break the link from window to object, or a later lookup
    // would give a dead pointer.
    menu.reset();
    EXPECT_EQ(tbmenu_of(hwnd), nullptr);
}

// The bar is still up 100 ms before its limit and gone at the limit: 4900 and 5000 for the
// toolbar, 2900 and 3000 for the volume bar. After that the window, the back buffer, the
// top-window role and the timers must all have been given back.
TEST_F(Overlay, AutoHideAfterFiveOrThreeSecondsGivesEverythingBack)
{
    struct Case {
        int32_t state;
        uint32_t hide_ms;
    } cases[] = {{kOverlayToolbar, 5000}, {kOverlayVolume, 3000}};
    for (const Case& c : cases) {
        menu.get()->show(c.state, 0);
        SCOPED_TRACE(c.state);
        EXPECT_TRUE(win::is_window_visible(hwnd));
        EXPECT_EQ(app_state().topWindow.load(), hwnd);
        EXPECT_EQ(app_state().overlayContext.load(), kOverlayContextLive);
        EXPECT_NE(menu->back_dc(), 0u);
        wait(c.hide_ms - 100);
        EXPECT_TRUE(menu.get()->is_shown());
        wait(100);
        EXPECT_FALSE(menu.get()->is_shown());
        EXPECT_FALSE(win::is_window_visible(hwnd));
        EXPECT_EQ(menu->back_dc(), 0u) << "the back buffer lives only while shown";
        EXPECT_EQ(app_state().topWindow.load(), owner);
        EXPECT_EQ(win::timer_count(hwnd), 0u);
    }
    // The screens stay until closed.
    for (int32_t s : {kOverlayGuide, kOverlayStorage, kOverlaySettings}) {
        // Ten seconds is twice the longer bar time, so a countdown left running by a bar would
        // show. Each screen is entered straight from the one before.
        menu.get()->show(s, 0);
        wait(10000);
        EXPECT_EQ(menu.get()->get_state(), s);
    }
}

TEST_F(Overlay, AKeyOnTheBarRestartsItsOwnTimeFromTheKey)
{
    // The bars count whole seconds from the moment of showing; a key half-way through
    // a second restarts the count: the toolbar goes between 4.5 and 5 s after the key,
    // the volume bar between 2.5 and 3 s, whichever was shown first.
    struct Case {
        int32_t state;
        uint32_t stays_ms, gone_ms;
    } cases[] = {{kOverlayToolbar, 4400, 5000}, {kOverlayVolume, 2400, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        sys_set_volume(5);
        menu.get()->show(c.state, 0);
        // For the toolbar the key comes at 2500 and the clock ticks at 3000, 4000, 5000, 6000 and
        // 7000; the fifth tick hides it, 4500 after the key. Without the restart it would be gone
        // at 5000, which the check at 6900 would catch.
        wait(2500);
        win::send_message(hwnd, win::WM_KEYDOWN, 40, 0);  // down: one step of volume
        // An ignored key would make the timing below meaningless, so the test stops here if the
        // step did not happen.
        ASSERT_EQ(sys_get_volume(), 6);
        wait(c.stays_ms);
        EXPECT_TRUE(menu.get()->is_shown());
        wait(c.gone_ms - c.stays_ms);
        EXPECT_FALSE(menu.get()->is_shown());
    }
}

// Goes through guide, storage box and settings without hiding in between, so an entry must also
// undo what the previous screen set up, such as the small picture.
TEST_F(Overlay, EnteringEachScreenDoesWhatItsStateAsks)
{
    menu.get()->show(kOverlayGuide, 0);
    EXPECT_EQ(ui_shared().current_view, kViewGuideChannels);
    EXPECT_EQ(guide->list_mode, 34);
    EXPECT_EQ(guide->back, menu->back_dc());
    EXPECT_TRUE(called("video 3 window"));
    EXPECT_EQ(app_state().overlayContext.load(), kOverlayContextLive);

    // Cleared so that "video 3 window" has to come from entering the storage box and not from the
    // guide before it.
    calls.clear();
    menu.get()->show(kOverlayStorage, 0);
    EXPECT_TRUE(called("kill osd") && called("media stop 1") && called("video 3 window"));
    ovtest::pump();
    EXPECT_EQ(owner_events(DMBEVT_LIVE_SUSPEND), 1);
    EXPECT_EQ(app_state().overlayContext.load(), kOverlayContextScreen);
    EXPECT_EQ(ui_shared().current_view, kViewStorageBox);
    EXPECT_GE(storage->count("load_selected"), 1);

    // Settings restore the full-screen picture; a page of its own opens directly.
    menu.get()->show(kOverlaySettings, 6);
    EXPECT_EQ(video_mode, 4u);
    EXPECT_EQ(ui_shared().current_view, kViewSettingsPage);
    EXPECT_EQ(settings->page, 6);
    EXPECT_EQ(settings->count("build 6"), 1);
    EXPECT_EQ(app_state().overlayContext.load(), kOverlayContextScreen);

    // Hiding frees the buffer the screens drew into and tells them.
    menu.get()->hide();
    // The guide was left two screens ago, yet its handle must be dropped as well, or it could draw
    // into a freed buffer.
    EXPECT_EQ(guide->back, 0u);
    EXPECT_EQ(settings->back, 0u);

    // The guide's list: premium, else the tuned kind, else the pending one.
    struct Case {
        int premium;
        uint32_t tune, pending;
        int32_t mode;
    } cases[] = {{1, 2, 0, 36}, {0, 1, 2, 35}, {0, 0, 2, 34}, {0, 4, 1, 35}, {0, 0, 0, 0}};
    // Premium gives 36 even with tune 2. Otherwise 1 means list 35 and 2 means list 34, looked up
    // first in tune and then in pending: with tune 4 and pending 1, the 4 names no list, so the 1
    // gives 35. If neither names one, the mode is 0.
    for (const Case& c : cases) {
        scripted.on.current_premium = [&] { return c.premium; };
        tune = c.tune;
        scripted.on.pending_tune_mode = [&] { return c.pending; };
        // Zeroed so that the mode of the previous case cannot pass for a new one.
        guide->list_mode = 0;
        menu.get()->show(kOverlayGuide, 0);
        EXPECT_EQ(guide->list_mode, c.mode) << c.premium << " " << c.tune << " " << c.pending;
        // The next case shows the guide again, and that show would be skipped if the guide were
        // still up.
        menu.get()->hide();
    }
}

TEST_F(Overlay, ASecondShowOfTheSameStateDoesNothing)
{
    menu.get()->show(kOverlayGuide, 0);
    EXPECT_EQ(guide->count("paint"), 1);
    wait(2000);
    menu.get()->show(kOverlayGuide, 0);
    EXPECT_EQ(guide->count("paint"), 1);

    // No timer restart either: state 1 still hides five seconds after the first show.
    menu.get()->show(kOverlayToolbar, 0);
    wait(2000);
    menu.get()->show(kOverlayToolbar, 0);
    // 2000 and 3000 make 5000 since the first show. Had the second show restarted the countdown,
    // the toolbar would still have 2000 to go.
    wait(3000);
    EXPECT_FALSE(menu.get()->is_shown());

    // The settings' sub-state is the page open now when the overlay is asked again.
    menu.get()->show(kOverlaySettings, 4);
    ui_shared().current_view = kViewSettingsPage;
    settings->page = 9;  // the user went on to another page
    const int builds = int(settings->log.size());
    // Opened with 4 and now at 9, so asking for 9 is a repeat: the comparison is with the page now
    // open, not with the one first asked for.
    menu.get()->show(kOverlaySettings, 9);
    EXPECT_EQ(int(settings->log.size()), builds);
}

// The press alone changes nothing; the steps come from the repeat. From 3, one step by 300 ms
// gives 4 and two more by 900 ms give 6. The next 3000 ms would bring ten further steps, but the
// level stops at 10.
TEST_F(Overlay, HoldingAVolumeArrowStepsEvery300MsAndReleaseAddsNothing)
{
    sys_set_volume(3);
    menu.get()->show(kOverlayVolume, 0);
    pen(win::WM_LBUTTONDOWN, kArrowX, kUpY);
    EXPECT_EQ(sys_get_volume(), 3);
    wait(300);
    EXPECT_EQ(sys_get_volume(), 4);
    EXPECT_EQ(menu->repeating(), 1);
    wait(600);
    EXPECT_EQ(sys_get_volume(), 6);
    wait(3000);  // each step restarts the three seconds
    EXPECT_TRUE(menu.get()->is_shown());
    EXPECT_EQ(sys_get_volume(), 10) << "stops at the top";
    pen(win::WM_LBUTTONUP, kArrowX, kUpY);
    EXPECT_EQ(sys_get_volume(), 10);
    // Moved off the top, where a stray step after the release would go unnoticed.
    sys_set_volume(5);
    wait(900);
    EXPECT_EQ(sys_get_volume(), 5) << "released: no more steps";

    // A quick tap steps exactly once.
    tap(kArrowX, kDownY);
    // No repeat had fired, so this step came with the release; after a repeat the release adds
    // none.
    EXPECT_EQ(sys_get_volume(), 4);
    wait(600);
    EXPECT_EQ(sys_get_volume(), 4);
}

TEST_F(Overlay, ATapOutsideCloses)
{
    for (int32_t s : {kOverlayToolbar, kOverlayVolume}) {
        menu.get()->show(s, 0);
        tap(kArrowX, kUpY);  // on the bar: stays
        EXPECT_TRUE(menu.get()->is_shown()) << s;
        tap(kOutsideX, kOutsideY);
        EXPECT_FALSE(menu.get()->is_shown()) << s;
    }
}

TEST_F(Overlay, KeysWhileHiddenGoToTheOwnerUnchanged)
{
    // The 7 has no effect of its own; it just has to arrive at the owner with the key.
    win::send_message(hwnd, win::WM_KEYDOWN, 38, 7);
    win::send_message(hwnd, win::WM_KEYUP, 38, 7);
    ovtest::pump();
    ASSERT_EQ(g_owner_log.size(), 2u);
    EXPECT_EQ(g_owner_log[0].message, win::WM_KEYDOWN);
    EXPECT_EQ(g_owner_log[0].wp, 38u);
    EXPECT_EQ(g_owner_log[0].lp, 7);
    EXPECT_EQ(g_owner_log[1].message, win::WM_KEYUP);
    EXPECT_EQ(app_state().topWindow.load(), owner);

    // Shown: the keys are the overlay's.
    sys_set_volume(5);
    menu.get()->show(kOverlayToolbar, 0);
    g_owner_log.clear();
    // 40 raises the volume and 39 goes to the next channel. Neither may reach the owner as well,
    // or one press could act twice.
    win::send_message(hwnd, win::WM_KEYDOWN, 40, 0);
    win::send_message(hwnd, win::WM_KEYDOWN, 39, 0);
    ovtest::pump();
    EXPECT_TRUE(g_owner_log.empty());
    EXPECT_EQ(sys_get_volume(), 6);
    EXPECT_TRUE(called("next"));

    // A screen that leaves a key hands it to the volume bar.
    menu.get()->show(kOverlayGuide, 0);
    // The fake guide logs the key and returns 0, so it falls through to the volume bar, where 38
    // takes the level from 6 to 5.
    win::send_message(hwnd, win::WM_KEYDOWN, 38, 0);
    EXPECT_EQ(guide->count("key 38"), 1);
    EXPECT_EQ(sys_get_volume(), 5);
}

TEST_F(Overlay, EventsNotConsumedReachTheOwnerOnce)
{
    menu.get()->show(kOverlayGuide, 0);
    // The number to select sits in the high half of the parameter: 0x00170000 shifted right by 16
    // is 0x17, which is 23.
    win::send_message(hwnd, WM_DMB_EVENT, DMBEVT_PROGRAMME_UPDATE, 0x00170000);
    win::send_message(hwnd, WM_DMB_EVENT, DMBEVT_SERVICE_CHANGED, 5);
    win::send_message(hwnd, WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
    ovtest::pump();
    EXPECT_EQ(guide->count("select 23"), 1);
    EXPECT_EQ(owner_events(DMBEVT_PROGRAMME_UPDATE), 1);
    EXPECT_EQ(owner_events(DMBEVT_SERVICE_CHANGED), 1);
    // A repaint request ends in the overlay, as one paint with copy; the other two events are
    // passed on even when the guide has used them.
    EXPECT_EQ(owner_events(DMBEVT_GUIDE_REPAINT), 0);
    EXPECT_EQ(guide->count("paint+copy"), 1);

    // Hidden, the guide is not touched but the event still goes on.
    menu.get()->hide();
    win::send_message(hwnd, WM_DMB_EVENT, DMBEVT_PROGRAMME_UPDATE, 0x00180000);
    ovtest::pump();
    // 0x18 is 24, which the hidden guide must not get. The owner's count goes from 1 to 2 because
    // the log was not cleared.
    EXPECT_EQ(guide->count("select 24"), 0);
    EXPECT_EQ(owner_events(DMBEVT_PROGRAMME_UPDATE), 2);
}

TEST_F(Overlay, BluetoothRemoteKeysActAsRemoteKeysAndAreNeverPassedOn)
{
    menu.get()->show(kOverlayToolbar, 0);
    auto avrcp = [&](uint32_t code, intptr_t key) {
        win::send_message(hwnd, WM_DMB_EVENT, code, key);
        ovtest::pump();
    };
    avrcp(DMBEVT_REMOTE_KEY_DOWN, 117);
    avrcp(DMBEVT_REMOTE_KEY_UP, 117);
    avrcp(DMBEVT_REMOTE_KEY_DOWN, 118);
    avrcp(DMBEVT_REMOTE_KEY_UP, 118);
    // A key-down and its key-up together make one step: 117 the next channel, 118 the previous
    // one.
    EXPECT_EQ(calls, (std::vector<std::string>{"next", "previous"}));
    // Nine codes without an action here, each sent as down, long and up: 27 messages that must add
    // no recorded call, no close and no event to the owner.
    for (intptr_t other : {0, 100, 103, 106, 111, 113, 116, 119, 200})
        for (uint32_t code : {DMBEVT_REMOTE_KEY_DOWN, DMBEVT_REMOTE_KEY_LONG, DMBEVT_REMOTE_KEY_UP})
            avrcp(code, other);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_TRUE(menu.get()->is_shown());
    EXPECT_EQ(owner_closes(), 0);
    for (uint32_t code : {DMBEVT_REMOTE_KEY_DOWN, DMBEVT_REMOTE_KEY_LONG, DMBEVT_REMOTE_KEY_UP})
        EXPECT_EQ(owner_events(code), 0);

    // 104 and 112 close (as remote key 1), 105 closes on its key-down.
    for (intptr_t close_key : {104, 112, 105}) {
        g_owner_log.clear();
        menu.get()->show(kOverlayToolbar, 0);
        avrcp(DMBEVT_REMOTE_KEY_DOWN, close_key);
        // 105 has already closed the overlay on its key-down, so a key-up would arrive at a hidden
        // overlay.
        if (close_key != 105)
            avrcp(DMBEVT_REMOTE_KEY_UP, close_key);
        EXPECT_EQ(owner_closes(), 1) << close_key;
        EXPECT_FALSE(menu.get()->is_shown());
    }
}

TEST_F(Overlay, RemoteKeysNeedTheirKeyDownAndALongPressDoesNotStepAgain)
{
    menu.get()->show(kOverlayToolbar, 0);
    remote(app_state().rcKeyUp, kRemoteNext);  // no key-down seen: ignored
    EXPECT_TRUE(calls.empty());
    remote(app_state().rcKeyDown, kRemoteNext);
    remote(app_state().rcKeyLong, kRemoteNext);
    ui_shared().long_press = true;  // the viewing screen marks the long press
    remote(app_state().rcKeyUp, kRemoteNext);
    // The long press has already done its work, so with the flag set the release must not add a
    // "next". It clears the flag, which lets the following short press count.
    EXPECT_EQ(calls, (std::vector<std::string>{"next mode"}));
    EXPECT_FALSE(ui_shared().long_press);

    // Shows that the cleared flag no longer holds a release back: a plain down and up goes from 5
    // to 6.
    sys_set_volume(5);
    remote(app_state().rcKeyDown, kRemoteVolumeUp);
    remote(app_state().rcKeyUp, kRemoteVolumeUp);
    EXPECT_EQ(sys_get_volume(), 6);
}

// A volume key held on the live picture opens the volume overlay at its first long
// press: the main window took the key-down, and the hold goes on in the overlay (each
// repeated long press a step, the release none).
TEST_F(Overlay, AVolumeKeyHeldBeforeTheOverlayCameGoesOnStepping)
{
    // Three long presses go from 5 to 8. The raised flag is what lets them count although this
    // window saw no key-down. Once the release has cleared it, the same two messages change
    // nothing.
    sys_set_volume(5);
    ui_shared().long_press = true;  // the viewing screen took the press and the first long press
    menu.get()->show(kOverlayVolume, 0);
    for (int i = 0; i < 3; ++i)
        remote(app_state().rcKeyLong, kRemoteVolumeUp);
    remote(app_state().rcKeyUp, kRemoteVolumeUp);
    EXPECT_EQ(sys_get_volume(), 8);
    EXPECT_FALSE(ui_shared().long_press);
    // With no key held, a long press or release without its key-down is nobody's.
    remote(app_state().rcKeyLong, kRemoteVolumeUp);
    remote(app_state().rcKeyUp, kRemoteVolumeUp);
    EXPECT_EQ(sys_get_volume(), 8);
}

TEST_F(Overlay, FavouritesWithNoneSetOfferThePageAndComeBackWhereTheyStarted)
{
    // With this answer the overlay puts up the popup of the same number, and popup answer 0
    // accepts its offer to open the settings page.
    favourite_result = 4096;
    popup_answer = 0;

    // From the toolbar: the page closes the overlay afterwards.
    menu.get()->show(kOverlayToolbar, 0);
    remote(app_state().rcKeyDown, kRemoteFavourite);
    remote(app_state().rcKeyUp, kRemoteFavourite);
    EXPECT_TRUE(called("popup 4096"));
    EXPECT_EQ(menu.get()->get_state(), kOverlaySettings);
    EXPECT_EQ(menu->sub_state(), 4);
    // 1 means the page was opened over a bar, so leaving it closes the overlay. Opened from the
    // guide the flag is 0, and leaving brings the guide back.
    EXPECT_EQ(menu->return_flag(), 1);
    // The fake now reports control 7 as released, so the tap at 200,200 leaves the page. The value
    // stays for the tap in the guide part below.
    settings->released = 7;
    tap(200, 200);
    EXPECT_FALSE(menu.get()->is_shown());
    EXPECT_EQ(menu->return_flag(), 0);

    // From the guide: back to the guide.
    menu.get()->show(kOverlayGuide, 0);
    remote(app_state().rcKeyDown, kRemoteFavourite);
    remote(app_state().rcKeyUp, kRemoteFavourite);
    EXPECT_EQ(menu.get()->get_state(), kOverlaySettings);
    EXPECT_EQ(menu->return_flag(), 0);
    tap(200, 200);
    EXPECT_EQ(menu.get()->get_state(), kOverlayGuide);

    // From the volume overlay: closes afterwards. Declined: nothing opens.
    menu.get()->hide();
    menu.get()->show(kOverlayVolume, 0);
    // Declining leaves the volume bar up. The same two keys with answer 0 then open the page and
    // set the flag.
    popup_answer = 1;
    remote(app_state().rcKeyDown, kRemoteFavourite);
    remote(app_state().rcKeyUp, kRemoteFavourite);
    EXPECT_EQ(menu.get()->get_state(), kOverlayVolume);
    popup_answer = 0;
    remote(app_state().rcKeyDown, kRemoteFavourite);
    remote(app_state().rcKeyUp, kRemoteFavourite);
    EXPECT_EQ(menu->return_flag(), 1);
}

TEST_F(Overlay, ToolbarButtonsCarryOutTheirActions)
{
    // One row taps one button and gives the state, call and event expected afterwards; nullptr and
    // 0 mean that this part is not checked. Where an event is expected the overlay has hidden
    // itself and the owner does the work.
    struct Case {
        int x, y;
        int32_t state_after;
        const char* call;
        uint32_t event;
    } cases[] = {
        {290, 48, kOverlayToolbar, "next", 0},
        {206, 48, kOverlayToolbar, "previous", 0},
        {38, 60, kOverlayGuide, "video 3 window", 0},
        {38, 200, kOverlayHidden, nullptr, DMBEVT_CAPTURE_START},
        {38, 330, kOverlayHidden, nullptr, DMBEVT_RECORD_START},
        {38, 460, kOverlayStorage, "media stop 1", 0},
        {38, 600, kOverlayToolbar, "video 2", 0},
        {38, 730, kOverlaySettings, nullptr, 0},
        {290, 751, kOverlayHidden, nullptr, DMBEVT_CHANNEL_ENTRY},
    };
    for (const Case& c : cases) {
        calls.clear();
        g_owner_log.clear();
        // The row before may have ended in the toolbar, where another show would be skipped;
        // hiding first gives a newly shown toolbar.
        menu.get()->hide();
        menu.get()->show(kOverlayToolbar, 0);
        tap(c.x, c.y);
        SCOPED_TRACE(testing::Message() << "tap " << c.x << "," << c.y);
        EXPECT_EQ(menu.get()->get_state(), c.state_after);
        if (c.call) {
            EXPECT_TRUE(called(c.call));
        }
        if (c.event) {
            EXPECT_EQ(owner_events(c.event), 1);
        }
    }
    // The tap at 38,600 moved the display mode from its initial 1 to 2.
    EXPECT_EQ(display, 2u);

    // While recording, the record button stops it and capture is refused.
    recorder = 2;
    g_owner_log.clear();
    menu.get()->hide();
    menu.get()->show(kOverlayToolbar, 0);
    tap(38, 200);
    EXPECT_EQ(menu.get()->get_state(), kOverlayToolbar);
    tap(38, 330);
    ovtest::pump();
    EXPECT_EQ(owner_events(DMBEVT_RECORD_STOP), 1);
    EXPECT_EQ(owner_events(DMBEVT_CAPTURE_START), 0);
}

TEST_F(Overlay, CloseGoesToTheOwnerAndTheOverlayStaysUsable)
{
    menu.get()->show(kOverlayGuide, 0);
    EXPECT_EQ(video_mode, 3u);
    win::send_message(hwnd, win::WM_KEYDOWN, 115, 0);  // the end key
    ovtest::pump();
    EXPECT_EQ(owner_closes(), 1);
    // The overlay itself must put the picture back from 3 to 4, because an owner that ignores the
    // close would otherwise keep the small one.
    EXPECT_EQ(video_mode, 4u);
    EXPECT_FALSE(menu.get()->is_shown());
    EXPECT_EQ(app_state().topWindow.load(), owner);

    // The owner did not close: the overlay still works.
    ASSERT_TRUE(win::is_window(hwnd));
    EXPECT_EQ(tbmenu_of(hwnd), menu.get());
    menu.get()->show(kOverlayToolbar, 0);
    EXPECT_TRUE(win::is_window_visible(hwnd));
    EXPECT_EQ(app_state().topWindow.load(), hwnd);
}

TEST_F(Overlay, FlicksOnNoControlStepChannelsOrGoToTheScreen)
{
    menu.get()->show(kOverlayToolbar, 0);
    // What a flick does depends on the state: result 4 goes to the next channel over the toolbar,
    // and result 1 raises the level over the volume bar.
    flick_result = 4;
    tap(kOutsideX, kOutsideY);
    EXPECT_TRUE(called("next"));
    EXPECT_TRUE(menu.get()->is_shown()) << "a flick is no tap outside";

    sys_set_volume(5);
    menu.get()->show(kOverlayVolume, 0);
    flick_result = 1;
    tap(kOutsideX, kOutsideY);
    EXPECT_EQ(sys_get_volume(), 6);

    menu.get()->show(kOverlayStorage, 0);
    // The pen-up now reports no control hit, the condition under which the flick goes to the
    // screen's on_flick.
    storage->release = 0;
    for (int32_t r : {1, 2, 3, 4}) {
        flick_result = r;
        storage->log.clear();
        // The storage box's pen-down hit nothing this time.
        scripted.on.flick_take_result = [r] { return r; };
        // The fake's pen_down reports a hit everywhere, so the flag is set by hand and pen_up is
        // called directly in place of a tap.
        menu->set_flick_candidate(1);
        menu.get()->pen_up(0, kOutsideX, kOutsideY);
        EXPECT_EQ(storage->count("flick " + std::to_string(r)), 1);
    }
}

TEST_F(Overlay, DraggingAlongTheBarSetsTheLevelUnderThePen)
{
    sys_set_volume(2);
    menu.get()->show(kOverlayVolume, 0);
    pen(win::WM_LBUTTONDOWN, 140, 300);  // on the bar, not an arrow
    flick_drag = true;
    flick_direction = 1;
    // The level grows with y, as the arrows show with down at 140 and up at 660. At 500 it is 8;
    // 260 lies lower on the bar, but with direction 1 the drag can raise the level and not lower
    // it.
    pen(win::WM_MOUSEMOVE, 140, 500);
    EXPECT_EQ(sys_get_volume(), 8);
    pen(win::WM_MOUSEMOVE, 140, 260);  // raising only: no way down
    EXPECT_EQ(sys_get_volume(), 8);
    pen(win::WM_LBUTTONUP, 140, 260);
    EXPECT_EQ(sys_get_volume(), 8) << "lifting the pen adds no step";
}

TEST_F(Overlay, PaintsTheToolbarStateOverTheKeyColour)
{
    sys_set_volume(10);
    auto strip = std::make_unique<CStatusStrip>(owner, pack.module);
    // Lent before the show, so that the strip is there when the back buffer is painted.
    menu->set_strip(strip.get());  // as the overlay's owner lends it at construction
    menu.get()->show(kOverlayToolbar, 0);
    Canvas c;
    // Copied while the overlay is shown, since the back buffer is freed on hiding.
    gdi::bitblt(c.dc, 0, 0, 480, 800, menu->back_dc(), 0, 0, gdi::SRCCOPY);
    // The overlay holds a bare pointer to the strip, so it is taken back before the strip is
    // destroyed.
    menu->set_strip(nullptr);
    strip.reset();
    EXPECT_EQ(c.rgb(kOutsideX, kOutsideY), 0xFF00FFu) << c.save("overlay-toolbar");
    EXPECT_EQ(c.rgb(150, 400), colour_of(2103)) << "volume bar background";
    // The area is 76 by 100, so 7600 pixels, and the limit is half of that, 3800. For the signal
    // icon below it is 1200 of 2400.
    EXPECT_LT(c.ink(gdi::Rect{0, 150, 76, 250}, colour_of(2075)), 100 * 76 / 2) << "video column";
    // The strip over the toolbar: its icons on the key colour.
    EXPECT_EQ(c.rgb(479, 400), 0xFF00FFu);
    EXPECT_LT(c.ink(gdi::Rect{435, 510, 475, 570}, colour_of(2123)), 40 * 60 / 2) << "weakest signal";

    // The window shows what the back buffer holds.
    auto surface = win::window_surface(hwnd);
    ASSERT_TRUE(surface);
    Canvas w;
    // The window surface is compared through its own DC copy.
    gdi::Hdc wdc = win::get_dc(hwnd);
    gdi::bitblt(w.dc, 0, 0, 480, 800, wdc, 0, 0, gdi::SRCCOPY);
    win::release_dc(hwnd, wdc);
    EXPECT_EQ(w.rgb(150, 400), colour_of(2103)) << w.save("overlay-window");
}

TEST_F(Overlay, ScreenTimersAndHeldScreenControlsReachTheScreenShown)
{
    menu.get()->show(kOverlayStorage, 0);
    // Both timers are started by hand on the overlay's window. In 500 ms the first fires once and
    // the second five times, and the fake logs them as 10 and 12.
    win::set_timer(hwnd, kTimerOverlayList, 500);
    win::set_timer(hwnd, kTimerOverlayTick, 100);
    wait(500);
    EXPECT_EQ(storage->count("timer 10"), 1);
    EXPECT_EQ(storage->count("timer 12"), 5);
    win::kill_timer(hwnd, kTimerOverlayList);

    // A held seek button repeats every 300 ms until the pen comes up.
    storage->pressed = 21;
    // 900 ms at 300 ms each give three repeats; after the pen-up the count must stand still for as
    // long again.
    pen(win::WM_LBUTTONDOWN, 200, 200);
    wait(900);
    EXPECT_EQ(storage->count("repeat"), 3);
    pen(win::WM_LBUTTONUP, 200, 200);
    wait(900);
    EXPECT_EQ(storage->count("repeat"), 3);

    // Hiding stops the marquee tick.
    menu.get()->hide();
    // Counted after the hide, so the ticks delivered during the waits above do not matter.
    const int ticks = storage->count("timer 12");
    wait(500);
    EXPECT_EQ(storage->count("timer 12"), ticks);

    // The equaliser page's band buttons repeat; other pages' controls do not.
    menu.get()->show(kOverlaySettings, 9);
    // On page 9 this control repeats, twice in 600 ms. On page 5 the fake still reports 26 as
    // pressed, yet no further repeat may be drawn.
    settings->pressed = 26;
    pen(win::WM_LBUTTONDOWN, 200, 200);
    wait(600);
    EXPECT_EQ(settings->count("equalizer"), 2);
    pen(win::WM_LBUTTONUP, 200, 200);
    menu.get()->show(kOverlaySettings, 5);
    pen(win::WM_LBUTTONDOWN, 200, 200);
    wait(600);
    EXPECT_EQ(settings->count("equalizer"), 2);
    // No pen-up was sent on page 5, so the overlay must have ended the repeat timer without one.
    EXPECT_EQ(win::timer_count(hwnd), 1u) << "only the clock: the repeat stopped itself";
}

// The same key, remote key and screen timers in each state: only what is shown gets them
// (a screen's timers, its keys and the volume bar behind them; the bars' own levels).
TEST_F(Overlay, EachStateTakesItsOwnInputAndNoOtherStates)
{
    // Key 38 and the remote key each lower the volume by one, hence -2 over the toolbar and the
    // volume bar. A screen gets the remote key itself, once for down and once for up, while 38
    // goes on to the volume bar behind it, hence -1. Over the brightness bar the outcome is one
    // brightness step, and the volume stays.
    struct Case {
        int32_t state;
        int volume, brightness;  // change
        const char *guide, *storage, *settings;
    } cases[] = {
        {kOverlayToolbar, -2, 0, "", "", ""},
        {kOverlayVolume, -2, 0, "", "", ""},
        {kOverlayBrightness, 0, -1, "", "", ""},
        {kOverlayGuide, -1, 0, "key 38|remote 5|remote 5|timer 12", "", ""},
        {kOverlayStorage, -1, 0, "", "key 38|remote 5|remote 5|timer 10|timer 11|timer 12", ""},
        {kOverlaySettings, -1, 0, "", "", "key 38|remote 5|remote 5"},
    };
    // Keeps the key, remote and timer entries, in order, and joins them with a bar; paints and
    // other entries are dropped because the table does not list them.
    auto input_log = [](const std::vector<std::string>& log) {
        std::string s;
        for (const std::string& e : log)
            if (e.rfind("key", 0) == 0 || e.rfind("remote", 0) == 0 || e.rfind("timer", 0) == 0)
                s += (s.empty() ? "" : "|") + e;
        return s;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        menu.get()->hide();
        menu.get()->show(c.state, 0);
        // Cleared after the show, since entering a screen writes entries of its own.
        guide->log.clear();
        storage->log.clear();
        settings->log.clear();
        sys_set_volume(5);
        sys_set_brightness(5, 1);
        win::send_message(hwnd, win::WM_KEYDOWN, 38, 0);
        remote(app_state().rcKeyDown, kRemoteVolumeDown);
        remote(app_state().rcKeyUp, kRemoteVolumeDown);
        // The timer messages are sent directly, with no time passing. One auto-hide tick is too
        // few to close a bar, so the state must be unchanged afterwards.
        for (uintptr_t id : {kTimerOverlayList, kTimerOverlayAutoHide, kTimerOverlayTick})
            win::send_message(hwnd, win::WM_TIMER, id, 0);
        EXPECT_EQ(menu.get()->get_state(), c.state);
        EXPECT_EQ(sys_get_volume() - 5, c.volume);
        EXPECT_EQ(sys_get_brightness() - 5, c.brightness);
        EXPECT_EQ(input_log(guide->log), c.guide);
        EXPECT_EQ(input_log(storage->log), c.storage);
        EXPECT_EQ(input_log(settings->log), c.settings);
    }
}

TEST_F(Overlay, SettingsEventsCloseOrRebuildTheMenuAndStillReachTheOwner)
{
    // The check event closes the overlay when the return flag is 1 and otherwise rebuilds the
    // menu. The progress event acts once the screen reports that it is done: store_closes then
    // chooses between closing and rebuilding. If it is not done, neither happens.
    struct Case {
        uint32_t code;
        int32_t return_flag, epg_done, store_closes;
        bool hides, rebuilds;
    } cases[] = {
        {DMBEVT_SERVICE_CHECK, 1, 0, 0, true, false}, {DMBEVT_SERVICE_CHECK, 0, 0, 0, false, true},
        {DMBEVT_SI_PROGRESS, 0, 1, 1, true, false},   {DMBEVT_SI_PROGRESS, 0, 1, 0, false, true},
        {DMBEVT_SI_PROGRESS, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " flag " << c.return_flag << " done " << c.epg_done);
        menu.get()->hide();
        menu.get()->show(kOverlaySettings, 12);
        // Set after the show, because closing the overlay puts the flag back to 0.
        menu->set_return_flag(c.return_flag);
        settings->epg_done = c.epg_done;
        scripted.on.store_closes_after_update = [&] { return c.store_closes; };
        settings->log.clear();
        g_owner_log.clear();
        win::send_message(hwnd, WM_DMB_EVENT, c.code, 0x10);
        ovtest::pump();
        EXPECT_EQ(menu.get()->is_shown() == 0, c.hides);
        // The log was cleared after the page came up, so one paint with copy can come from nothing
        // but the event.
        EXPECT_EQ(settings->count("paint+copy") == 1, c.rebuilds);
        if (c.rebuilds) {
            EXPECT_EQ(ui_shared().current_view, kViewSettingsMenu);
        }
        EXPECT_EQ(owner_events(c.code), 1);
    }
}

TEST_F(Overlay, TheBrightnessSidePanelAndOverlayStepAndHide)
{
    // State 1 with the brightness side panel: a held plus steps every 300 ms and keeps
    // the toolbar up for five seconds after the last step.
    menu.get()->show(kOverlayToolbar, 0);
    tap(121, 48);  // the side-panel toggle
    ASSERT_EQ(menu->toolbar()->get_side_panel(), 1);
    ASSERT_EQ(sys_get_brightness(), 6);
    pen(win::WM_LBUTTONDOWN, kArrowX, kUpY);
    wait(600);
    EXPECT_EQ(sys_get_brightness(), 8);
    pen(win::WM_LBUTTONUP, kArrowX, kUpY);
    EXPECT_EQ(sys_get_brightness(), 8) << "no extra step on release";
    // The countdown runs on the one-second clock: five of its ticks after the last step.
    wait(3900);
    // With the show at 0 the last step came at 600, so the five ticks are those at 1000 to 5000.
    // The toolbar is still up at 4500 and gone by 5600.
    EXPECT_TRUE(menu.get()->is_shown());
    wait(1100);
    EXPECT_FALSE(menu.get()->is_shown());

    // A remote volume key while brightness is up turns the side panel back to volume.
    menu.get()->show(kOverlayToolbar, 0);
    tap(121, 48);
    remote(app_state().rcKeyDown, kRemoteVolumeUp);
    remote(app_state().rcKeyUp, kRemoteVolumeUp);
    EXPECT_EQ(menu->toolbar()->get_side_panel(), 0);

    // State 6 alone: the minus arrow, three seconds, a tap outside.
    menu.get()->hide();
    menu.get()->show(kOverlayBrightness, 0);
    tap(kArrowX, kDownY);
    // The hold left the level at 8 and the remote volume key did not touch it, so one minus step
    // gives 7.
    EXPECT_EQ(sys_get_brightness(), 7);
    wait(1900);
    EXPECT_TRUE(menu.get()->is_shown());
    wait(1100);
    EXPECT_FALSE(menu.get()->is_shown());
    // Shown again because the bar has just hidden itself. Key 40 raises the brightness here, where
    // over the volume bar it raises the volume.
    menu.get()->show(kOverlayBrightness, 0);
    win::send_message(hwnd, win::WM_KEYDOWN, 40, 0);
    EXPECT_EQ(sys_get_brightness(), 8);
    tap(kOutsideX, kOutsideY);
    EXPECT_FALSE(menu.get()->is_shown());
}

TEST_F(Overlay, CameraAndRecordKeysOverTheBarsDependOnTheRecorder)
{
    // Key 195 captures unless the recorder answers 2; then it stops the recording and the bar
    // stays. Key 196 starts a recording, and at 2 does nothing. Over the guide, 195 neither hides
    // the overlay nor sends one of these events.
    struct Case {
        int32_t state;
        uint32_t vk, recorder;
        bool hides;
        uint32_t event;  // 0: none
    } cases[] = {
        {kOverlayToolbar, 195, 0, true, DMBEVT_CAPTURE_START},
        {kOverlayVolume, 195, 1, true, DMBEVT_CAPTURE_START},
        {kOverlayBrightness, 195, 2, false, DMBEVT_RECORD_STOP},
        {kOverlayToolbar, 196, 0, true, DMBEVT_RECORD_START},
        {kOverlayVolume, 196, 2, false, 0},
        {kOverlayGuide, 195, 0, false, 0},  // the guide's own key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.state << " key " << c.vk << " recorder " << c.recorder);
        menu.get()->hide();
        menu.get()->show(c.state, 0);
        recorder = c.recorder;
        g_owner_log.clear();
        win::send_message(hwnd, win::WM_KEYDOWN, c.vk, 0);
        ovtest::pump();
        EXPECT_EQ(menu.get()->is_shown() == 0, c.hides);
        // All three events are counted in each case, so one sent instead of the expected event, or
        // in addition to it, fails too.
        for (uint32_t e : {DMBEVT_CAPTURE_START, DMBEVT_RECORD_START, DMBEVT_RECORD_STOP})
            EXPECT_EQ(owner_events(e), e == c.event ? 1 : 0) << std::hex << e;
    }

    // The remote camera key: a release captures (or stops a recording), a long press records.
    menu.get()->hide();
    recorder = 0;
    g_owner_log.clear();
    menu.get()->show(kOverlayToolbar, 0);
    remote(app_state().rcKeyDown, kRemoteCamera);
    // The long press acts at once and hides the overlay, without waiting for the release. The
    // key-down after the next show begins a new press, whose release captures.
    remote(app_state().rcKeyLong, kRemoteCamera);
    EXPECT_EQ(owner_events(DMBEVT_RECORD_START), 1);
    EXPECT_FALSE(menu.get()->is_shown());
    menu.get()->show(kOverlayToolbar, 0);
    remote(app_state().rcKeyDown, kRemoteCamera);
    remote(app_state().rcKeyUp, kRemoteCamera);
    EXPECT_EQ(owner_events(DMBEVT_CAPTURE_START), 1);
}

TEST_F(Overlay, TheDisplayComesBackOnceAfterAnotherProgramHadIt)
{
    win::send_message(hwnd, win::WM_ERASEBKGND, 0, 0);
    ovtest::pump();
    EXPECT_EQ(owner_events(DMBEVT_DISPLAY_RESUME), 0) << "nothing pending";
    // The request must survive the erase while asleep: it is not raised again, and the awake case
    // below depends on it.
    app_state().resumePending = 1;
    app_state().powerState = kAppPowerSleeping;
    win::send_message(hwnd, win::WM_ERASEBKGND, 0, 0);
    ovtest::pump();
    EXPECT_EQ(owner_events(DMBEVT_DISPLAY_RESUME), 0) << "not while asleep";
    app_state().powerState = kAppPowerAwake;
    win::send_message(hwnd, win::WM_ERASEBKGND, 0, 0);
    // The second erase finds the request already cleared, so the owner is told once and not at
    // each repaint.
    win::send_message(hwnd, win::WM_ERASEBKGND, 0, 0);
    ovtest::pump();
    EXPECT_EQ(owner_events(DMBEVT_DISPLAY_RESUME), 1);
    EXPECT_EQ(app_state().resumePending.load(), 0u);
}

}  // namespace
