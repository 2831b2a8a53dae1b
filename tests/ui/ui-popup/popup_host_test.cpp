#include <gtest/gtest.h>

#include "harness.h"
#include "platform/kernel/text.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "system/app_state.h"
#include "ui/toolkit/number_pad.h"
#include "ui/toolkit/popup_host.h"

using namespace ui;
using namespace popuptest;
namespace gdi = plat::gdi;
namespace win = plat::win;

namespace {

constexpr uint32_t kDown = 0, kLong = 1, kUp = 2;

// The "예" and "아니오" buttons of a question, in window coordinates.
struct QuestionButtons {
    gdi::Rect yes, no;
};

QuestionButtons buttons_of(const CPopup* p)
{
    QuestionButtons b;
    b.yes = p->button(kFocusYes).rect().get_rect();
    b.no = p->button(kFocusNo).rect().get_rect();
    return b;
}

gdi::Point centre(const gdi::Rect& r) { return gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

class PopupHost : public Stage {};

// Each popup is driven through one path of keys, pen, remote keys or time; the table
// gives the answer and whether the cancelled-tuning event reached the main window.
TEST_F(PopupHost, AnswersByKeysPenRemoteAndCountdown)
{
    enum Path {
        kWait3s,
        kWait2s,
        kWait19s,
        kWait20s,
        kAction,
        kUpAction,
        kRight,
        kLeft,
        kEndKey,
        kTap,
        kTapYes,
        kTapNo,
        kYesDownOutUp,
        kRemoteNextUp,
        kRemoteCloseLong,
        kRemoteNextLong,
        kWait10sThenAction,
    };
    struct Case {
        uint32_t type;
        Path path;
        int answer;          // -2: still up when the script ran out
        int tune_cancelled;  // DMBEVT_TUNE_CANCELLED at the main window
        const char* calls;   // channel services called
    };
    const Case cases[] = {
        {POPUP_WEAK_SIGNAL, kWait3s, 1, 0, ""},
        {POPUP_WEAK_SIGNAL, kWait2s, -2, 0, ""},
        {POPUP_NOT_ON_AIR, kWait3s, 1, 1, ""},  // its countdown acts as the action key
        {POPUP_SLEEP_EXPIRED, kWait2s, 1, 0, ""},
        {POPUP_SOUND_OFF, kWait10sThenAction, 1, 0, ""},  // never ends by itself
        {POPUP_WATCH_REMINDER, kWait19s, -2, 0, ""},
        {POPUP_WATCH_REMINDER, kWait20s, 1, 0, ""},
        {POPUP_DELETE_SELECTED, kAction, 1, 0, ""},  // "아니오" has the focus
        {POPUP_DELETE_SELECTED, kUpAction, 0, 0, ""},
        {POPUP_RATING_LOCKED, kAction, 1, 1, ""},  // "아니오" with the cancel notice
        {POPUP_RATING_LOCKED, kUpAction, 0, 0, ""},
        {POPUP_SERVICE_TIME_OVER, kAction, 1, 1, ""},
        {POPUP_RECORD_DONE, kAction, 1, 0, ""},
        {POPUP_RECORD_DONE, kRight, 1, 0, "step 1"},
        {POPUP_DELETE_ALL, kLeft, 1, 0, "step 0"},
        {POPUP_RECORD_DONE, kEndKey, -1, 0, ""},
        {POPUP_RECORD_DONE, kTap, 1, 0, ""},
        {POPUP_NOT_ON_AIR, kTap, 1, 1, ""},
        {POPUP_EPG_SAVE_FAILED, kTap, -2, 0, ""},  // input 0: the pen does nothing
        {POPUP_EPG_SAVE_FAILED, kAction, 1, 0, ""},
        {POPUP_BATTERY_EXIT, kWait3s, 1, 0, ""},
        {POPUP_DELETE_SELECTED, kTapYes, 0, 0, ""},
        {POPUP_DELETE_SELECTED, kTapNo, 1, 0, ""},
        {POPUP_RATING_LOCKED, kTapNo, 1, 1, ""},
        {POPUP_DELETE_SELECTED, kYesDownOutUp, -2, 0, ""},
        {POPUP_RECORD_DONE, kRemoteNextUp, 1, 0, "step 1"},
        {POPUP_RECORD_DONE, kRemoteCloseLong, -1, 0, ""},
        {POPUP_DELETE_SELECTED, kRemoteNextLong, 1, 0, "mode 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "popup 0x" << c.type << std::dec << " path " << c.path);
        s_received.clear();
        m_calls.clear();
        m_script_ran_out = false;
        app_state().topWindow = m_main;
        switch (c.path) {
        case kWait3s: wait_ms(3000); break;
        case kWait2s: wait_ms(2000); break;
        case kWait19s: wait_ms(19000); break;
        case kWait20s: wait_ms(20000); break;
        case kWait10sThenAction:
            wait_ms(10000);
            then([this] { EXPECT_FALSE(m_script_ran_out); });
            key(kVkAction);
            break;
        case kAction: key(kVkAction); break;
        case kUpAction:
            key(kVkUp);
            key(kVkAction);
            break;
        case kRight: key(kVkRight); break;
        case kLeft: key(kVkLeft); break;
        case kEndKey: key(kVkEnd); break;
        case kTap: pen(100, 100); break;
        case kTapYes:
        case kTapNo:
        case kYesDownOutUp:
            then([this, path = c.path] {
                const QuestionButtons b = buttons_of(popup_current());
                const gdi::Point yes = centre(b.yes), no = centre(b.no);
                if (path == kTapYes)
                    pen(yes.x, yes.y);
                if (path == kTapNo)
                    pen(no.x, no.y);
                if (path == kYesDownOutUp) {
                    pen_down(yes.x, yes.y);
                    pen_up(yes.x, b.yes.bottom + 40);
                }
            });
            break;
        case kRemoteNextUp:
            remote(kDown, 2);
            remote(kUp, 2);
            break;
        case kRemoteCloseLong:
            remote(kDown, 1);
            remote(kLong, 1);
            break;
        case kRemoteNextLong:
            remote(kDown, 2);
            remote(kLong, 2);
            break;
        }
        const int answer = popup_show(c.type, 0);
        settle();
        EXPECT_EQ(m_script_ran_out ? -2 : answer, c.answer);
        EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_TUNE_CANCELLED), c.tune_cancelled);
        std::string calls;
        for (const auto& s : m_calls)
            calls += (calls.empty() ? "" : ",") + s;
        EXPECT_EQ(calls, c.calls);
        // The end key and the remote close key close the window behind the popup too.
        const bool closes_owner = c.path == kEndKey || c.path == kRemoteCloseLong;
        EXPECT_EQ(count(m_main, win::WM_CLOSE, 0), closes_owner ? 1 : 0);
        EXPECT_EQ(popup_current(), nullptr);
        EXPECT_EQ(popup_bound_windows(), 0);
        EXPECT_EQ(win::Hwnd(app_state().topWindow.load()), m_main);
    }
}

TEST_F(PopupHost, RefusesWhileTheSameTypeTheMailOrThePadIsUp)
{
    int inner = 99;
    then([&] { inner = popup_show(POPUP_RECORD_NO_MEMORY, 0); });
    then([&] { EXPECT_EQ(popup_current()->get_type(), POPUP_RECORD_NO_MEMORY) << "the first popup stays"; });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_RECORD_NO_MEMORY, 0), 1);
    EXPECT_EQ(inner, -1);

    const std::string mail = plat::u16_to_cp949(u"메일입니다");
    then([&] { inner = popup_show(POPUP_DELETED, 0); });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_MAIL, reinterpret_cast<intptr_t>(mail.c_str())), 1);
    EXPECT_EQ(inner, -1);

    // While the pad is open, nothing shows.
    then([&] { inner = popup_show(POPUP_DELETED, 0); });
    then([&] { EXPECT_TRUE(number_pad_is_open()); });
    key(kVkAction);
    EXPECT_EQ(number_pad_run(1, nullptr), 0);
    EXPECT_EQ(inner, -1);

    // An id the table does not know is refused instead of running as an invisible dialog.
    EXPECT_EQ(popup_show(0xC001, 0), -1);
    EXPECT_FALSE(m_script_ran_out);
}

TEST_F(PopupHost, ANewPopupReplacesTheOneUpWhichAnswersMinusOne)
{
    const size_t objects_before = gdi::live_objects();
    int inner = 99;
    win::Hwnd notice_window = 0;
    then([&] {
        notice_window = popup_current()->get_window();
        inner = popup_show(POPUP_DELETE_SELECTED, 0);
        // Back in the notice's loop, which was told to end.
        EXPECT_EQ(popup_current()->get_type(), POPUP_RECORD_DONE);
        EXPECT_EQ(popup_current_window(), 0u) << "an ending popup is not the one up";
    });
    then([&] {
        EXPECT_FALSE(win::is_window_visible(notice_window)) << "the replaced popup is hidden";
        EXPECT_EQ(popup_current()->get_type(), POPUP_DELETE_SELECTED);
        EXPECT_EQ(popup_bound_windows(), 2);
    });
    key(kVkUp);
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_RECORD_DONE, 0), -1);
    EXPECT_EQ(inner, 0);
    EXPECT_FALSE(m_script_ran_out);
    EXPECT_EQ(popup_current(), nullptr);
    EXPECT_EQ(popup_bound_windows(), 0);
    EXPECT_EQ(gdi::live_objects(), objects_before) << "back buffers and regions are freed";

    // The next popup after all that works as usual.
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_DELETED, 0), 1);
}

namespace {

// An overlay-like window between the main window and the popup: hands every event on.
win::LResult forwarding_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg == WM_DMB_EVENT) {
        Stage::s_received.push_back(Received{h, msg, wp, lp});
        win::post_message(win::get_window(h, win::GW_OWNER), msg, wp, lp);
        return 0;
    }
    return win::def_window_proc(h, msg, wp, lp);
}

}  // namespace

TEST_F(PopupHost, EventsThePopupDoesNotTakeReachTheMainWindowOnce)
{
    ASSERT_TRUE(win::register_class(win::WindowClass{u"Forwarder", forwarding_proc, 0, 0}));
    const win::Hwnd overlay = win::create_window(u"Forwarder", u"", win::WS_VISIBLE, 0, 0, 480, 800, m_main);
    app_state().topWindow = overlay;
    int inner = 99;
    then([&] { inner = popup_show(POPUP_DELETE_ALL, 0); });  // replaces, nested in the first loop
    event(DMBEVT_CAPTURE_SAVED, 7);
    event(DMBEVT_SDT_DONE, 0);          // taken by the popup
    event(DMBEVT_PROGRAMME_UPDATE, 3);  // looked at, then passed on
    then([&] {
        EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_CAPTURE_SAVED), 1);
        EXPECT_EQ(count(overlay, WM_DMB_EVENT, DMBEVT_CAPTURE_SAVED), 1);
    });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_RECORD_DONE, 0), -1);
    settle();
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_CAPTURE_SAVED), 1);
    EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_SDT_DONE), 0);
    EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_PROGRAMME_UPDATE), 1);
    for (const Received& r : s_received) {
        if (r.message == WM_DMB_EVENT && r.code == DMBEVT_CAPTURE_SAVED) {
            EXPECT_EQ(r.arg, 7);
        }
    }
    EXPECT_EQ(win::Hwnd(app_state().topWindow.load()), overlay) << "the owner is in front again";
}

TEST_F(PopupHost, EngineEventsRetuneAndEndTheirPopups)
{
    uint32_t flags = 0x02;
    int rebuild_result = 0;
    bool locked = true;
    m_services.on.tune_mode_flags = [&] { return flags; };
    m_services.on.set_tune_mode_flags = [&](uint32_t f) {
        flags = f;
        m_calls.push_back("flags " + std::to_string(f));
    };
    m_services.on.pending_tune = [] { return uint32_t(1); };
    m_services.on.take_pending_service = [] { return uint32_t(12); };
    m_services.on.chlist_rebuild = [&] { return rebuild_result; };
    m_services.on.chlist_select_service = [&](uint32_t s, int) {
        m_calls.push_back("select " + std::to_string(s));
        return 1;
    };
    m_services.on.channel_panel_rating_locked = [&] { return locked ? 1 : 0; };
    m_services.on.device_identity_present = [] { return 1; };
    m_services.on.si_filters_stop = [&] { m_calls.push_back("filters stop"); };
    popup_seam().connect(&m_services);

    // A service list with the tuned service still in it ends the not-on-air notice and tunes.
    event(DMBEVT_SERVICE_LIST_CHANGED);
    EXPECT_EQ(popup_show(POPUP_NOT_ON_AIR, 0), 1);
    EXPECT_FALSE(m_script_ran_out);
    EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_SERVICE_LIST_CHANGED), 0);
    EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_TUNE_CANCELLED), 0);

    // When the rebuild reports a change, the mode byte becomes 4 and the notice stays.
    rebuild_result = 1;
    event(DMBEVT_SERVICE_LIST_CHANGED);
    then([&] { EXPECT_EQ(popup_current()->get_type(), POPUP_NOT_ON_AIR); });
    event(DMBEVT_SDT_DONE);
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_NOT_ON_AIR, 0), 1);
    std::string calls;
    for (const auto& s : m_calls)
        calls += s + ";";
    EXPECT_EQ(calls, "flags 1;select 12;flags 1;flags 4;filters stop;");

    // The rating question ends with -1 once the programme is no longer locked; a rescan
    // pending makes the update pass unseen.
    flags = 0x02 | 0x08;
    then([&] { locked = false; });
    event(DMBEVT_PROGRAMME_UPDATE);
    then([&] { EXPECT_EQ(popup_current()->get_type(), POPUP_RATING_LOCKED); });
    then([&] { flags = 0x02; });
    event(DMBEVT_PROGRAMME_UPDATE);
    EXPECT_EQ(popup_show(POPUP_RATING_LOCKED, 0), -1);
    settle();
    EXPECT_FALSE(m_script_ran_out);
    EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_PROGRAMME_UPDATE), 1);

    // Without a channel panel to ask, the question stays.
    settle();
    m_services.on.channel_panel_rating_locked = nullptr;
    popup_seam().connect(&m_services);
    event(DMBEVT_PROGRAMME_UPDATE);
    then([&] { EXPECT_EQ(popup_current_type(), POPUP_RATING_LOCKED); });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_RATING_LOCKED, 0), 1);
    EXPECT_FALSE(m_script_ran_out);
}

TEST_F(PopupHost, SuppressedPromptsEndOnTheFirstPenRelease)
{
    plat::phone::set_prompts_suppressed(true);
    pen(60, 60);
    EXPECT_EQ(popup_show(POPUP_DELETE_SELECTED, 0), -1);
    EXPECT_FALSE(m_script_ran_out);
    plat::phone::set_prompts_suppressed(false);
}

TEST_F(PopupHost, CloseMessageClosesTheOwnerToo)
{
    then([] { win::post_message(popup_current_window(), win::WM_CLOSE, 3, 4); });
    EXPECT_EQ(popup_show(POPUP_DELETED, 0), -1);
    settle();
    ASSERT_EQ(count(m_main, win::WM_CLOSE, 0), 1);
    for (const Received& r : s_received)
        if (r.message == win::WM_CLOSE) {
            EXPECT_EQ(r.code, 3u);
            EXPECT_EQ(r.arg, 4);
        }
}

TEST_F(PopupHost, ActivationClosesASoundNoticeWhoseReasonIsGone)
{
    using plat::registry::Root;
    plat::registry::clear();
    plat::registry::set_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", u"\x1bQV");
    plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", 5);
    // The sound is on again: the notice closes as soon as it is activated.
    EXPECT_EQ(popup_show(POPUP_SOUND_OFF, 0), 1);
    EXPECT_FALSE(m_script_ran_out);

    // With the sound off it stays until answered.
    settle();
    plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", 0);
    then([] { EXPECT_NE(popup_current_window(), 0u); });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_SOUND_OFF, 0), 1);
    EXPECT_FALSE(m_script_ran_out);
    plat::registry::clear();
}

TEST_F(PopupHost, TheFirstEraseAfterWakingResumesTheDisplayOnce)
{
    m_services.on.media_state = [] { return uint32_t(2); };
    m_services.on.backlight_setting = [] { return 1; };
    popup_seam().connect(&m_services);
    for (uint32_t power : {kAppPowerAwake, kAppPowerSleeping}) {
        SCOPED_TRACE(power);
        settle();
        s_received.clear();
        app_state().covered = 1;
        app_state().powerState = power;
        then([] { win::invalidate_rect(popup_current_window(), nullptr, true); });
        then([] { win::invalidate_rect(popup_current_window(), nullptr, true); });
        key(kVkAction);
        EXPECT_EQ(popup_show(POPUP_DELETED, 0), 1);
        settle();
        const bool awake = power == kAppPowerAwake;
        EXPECT_EQ(count(m_main, WM_DMB_EVENT, DMBEVT_DISPLAY_RESUME), awake ? 1 : 0);
        EXPECT_EQ(app_state().covered.load(), awake ? 0u : 1u);
    }
}

// A stroke on a question outside its buttons is a flick: down or up in the landscape
// picture steps the channel and ends the popup; a short stroke does nothing.
TEST_F(PopupHost, FlicksStepTheChannelAndEndThePopup)
{
    struct Case {
        int from_x, to_x;  // portrait x: decreasing is down in the landscape picture
        int answer;
        const char* calls;
    };
    const Case cases[] = {{300, 100, 1, "step 0"}, {100, 300, 1, "step 1"}, {300, 200, -2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_x);
        settle();
        m_calls.clear();
        m_script_ran_out = false;
        pen_down(c.from_x, 300);
        pen_move((c.from_x + c.to_x) / 2, 302);
        pen_move(c.to_x, 305);
        pen_up(c.to_x, 305);
        then([this] {
            EXPECT_EQ(popup_current_type(), POPUP_RATING_LOCKED);
            popup_close_current();
        });
        const int answer = popup_show(POPUP_RATING_LOCKED, 0);
        // A popup still up when the step closes it answers -1; the script did not run out.
        EXPECT_EQ(c.answer == -2 ? -1 : 1, answer);
        std::string calls;
        for (const auto& s : m_calls)
            calls += s;
        EXPECT_EQ(calls, c.calls);
        settle();
        EXPECT_EQ(count(m_main, win::WM_CLOSE, 0), 0) << "closing the popup leaves the window behind";
    }
}
