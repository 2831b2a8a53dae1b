// The message queue: order of delivery, sending across threads, timers on the virtual
// clock, paint and erase, and modal dialog loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"

using namespace plat;
using namespace plat::win;

namespace {

// What each window procedure saw, as "window:message:wparam".
std::vector<std::string> g_seen;
// Set on entry to recording_proc, atomic because the procedure runs on whichever thread owns the
// window while a test may read it from another.
std::atomic<uint32_t> g_proc_thread{0};

// Messages without a case come out as their decimal number, so WM_USER (0x400) shows up in
// expected lists as "1024".
std::string name_of(uint32_t msg)
{
    switch (msg) {
    case WM_CREATE: return "create";
    case WM_DESTROY: return "destroy";
    case WM_PAINT: return "paint";
    case WM_ERASEBKGND: return "erase";
    case WM_TIMER: return "timer";
    case WM_ACTIVATE: return "activate";
    case WM_INITDIALOG: return "initdialog";
    default: return std::to_string(msg);
    }
}

// Every result a test compares comes from here: g_seen holds the order of arrival, and the return
// value is what a sender gets back. g_seen has no lock, so "Rec" windows must be created and
// pumped on the test's own thread.
LResult recording_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    g_proc_thread = current_thread_id();
    // Focus, show, enable, move and size messages go through unrecorded, so tests can compare
    // g_seen exactly without listing the side effects of creating or activating a window.
    if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS || msg == WM_SHOWWINDOW || msg == WM_ENABLE || msg == WM_MOVE ||
        msg == WM_SIZE)
        return def_window_proc(h, msg, wp, lp);
    g_seen.push_back(name_of(msg) + ":" + std::to_string(wp));
    // A reply computed from the argument proves that the result travels back to the sender: 21
    // sent gives 42.
    if (msg == WM_USER + 50)
        return LResult(wp * 2);
    if (msg == WM_PAINT) {
        PaintStruct ps;
        // "paint:0" is already logged at this point. begin_paint sends the erase from inside the
        // call, so a pending erase is logged between "paint:0" and "painting".
        begin_paint(h, &ps);
        g_seen.push_back(ps.erase ? "painting:erase-left" : "painting");
        end_paint(h, &ps);
        return 0;
    }
    // Non-zero reports the background as erased, which keeps ps.erase clear. Returning 0 would
    // turn "painting" into "painting:erase-left".
    if (msg == WM_ERASEBKGND)
        return 1;
    return def_window_proc(h, msg, wp, lp);
}

class WinMessages : public testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before register_class, since the class has to exist in the fresh state
        // that the test body then uses.
        reset_for_tests();
        g_seen.clear();
        ASSERT_TRUE(register_class(WindowClass{u"Rec", recording_proc, 0, 0}));
    }
    void TearDown() override
    {
        // A VirtualClock is a local of the test body and is already destroyed when this runs, so
        // the pointer to it must go before anything else asks for the time.
        set_clock(nullptr);
        reset_for_tests();
    }
    // Dispatches everything queued now; returns the number dispatched.
    int pump()
    {
        // WM_QUIT is taken off the queue and ends the loop without being dispatched or counted;
        // messages behind it stay queued.
        int n = 0;
        Msg m;
        while (peek_message(&m, 0, 0, 0, true)) {
            if (m.message == WM_QUIT)
                break;
            dispatch_message(m);
            ++n;
        }
        return n;
    }
};

TEST_F(WinMessages, CreateIsSentBeforeCreateReturns)
{
    // The class was registered as "Rec", so this also checks that class names match without regard
    // to case.
    Hwnd h = create_window(u"rec", u"main", 0, 0, 0, 100, 100, 0);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], "create:0");
    EXPECT_EQ(h & 1, 0u) << "handles keep the low bit free";
    EXPECT_EQ(create_window(u"NoSuchClass", u"", 0, 0, 0, 1, 1, 0), 0u);
}

TEST_F(WinMessages, DeliveryOrderPostedThenPaintThenTimer)
{
    VirtualClock clock(1000);
    set_clock(&clock);
    Hwnd h = create_window(u"Rec", u"", WS_VISIBLE, 0, 0, 50, 50, 0);
    // Uses up the first paint and its erase, so that after the clear only the work queued below is
    // recorded.
    update_window(h);
    g_seen.clear();
    // The timer is due and the window invalid before the first post, so the expected order can
    // only come from the priority of each kind, not from the order in which they became ready.
    set_timer(h, 7, 100);
    clock.advance(100);
    invalidate_rect(h, nullptr, false);
    for (WParam i = 1; i <= 3; ++i)
        post_message(h, WM_USER, i, 0);
    pump();
    // Posted in order, then the paint (not the erase: no erase was asked), then the timer.
    const std::vector<std::string> want = {"1024:1", "1024:2", "1024:3", "paint:0", "painting", "timer:7"};
    EXPECT_EQ(g_seen, want);
}

TEST_F(WinMessages, ProgramMessagesAreTracedWithTheirPoster)
{
    Hwnd h = create_window(u"Rec", u"", 0, 0, 0, 1, 1, 0);
    trace::clear();
    trace::enable(true);
    post_message(h, WM_TIMER, 1, 0);  // system messages are not traced
    post_message(h, 0x900, 0x2002, 5);
    trace::enable(false);
    // One entry is expected for two posts. Its text carries message, wparam and lparam in hex.
    auto e = trace::entries("message");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].text.find("900 2002 5"), std::string::npos) << e[0].text;
    EXPECT_EQ(e[0].thread_id, current_thread_id());
    pump();
}

TEST_F(WinMessages, QuitEndsTheLoopWithItsCode)
{
    Hwnd h = create_window(u"Rec", u"", 0, 0, 0, 1, 1, 0);
    post_message(h, WM_USER, 1, 0);
    post_quit_message(42);
    Msg m;
    ASSERT_TRUE(get_message(&m));
    EXPECT_EQ(m.message, uint32_t(WM_USER));
    // get_message returns false for WM_QUIT but still fills in the message, which is how the exit
    // code is read from wparam. The message posted before the quit is delivered first.
    EXPECT_FALSE(get_message(&m));
    EXPECT_EQ(m.message, uint32_t(WM_QUIT));
    EXPECT_EQ(m.wparam, 42u);
}

TEST_F(WinMessages, UpdateWindowPaintsAndErasesBeforeAnyLoop)
{
    // A visible window is painted, with its erase, inside update_window: the start-up
    // code that runs on the first erase runs before the message loop starts.
    Hwnd h = create_window(u"Rec", u"", WS_VISIBLE, 0, 0, 50, 50, 0);
    g_seen.clear();
    ASSERT_TRUE(update_window(h));
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0], "paint:0");
    // Only the prefix is compared; the wparam of an erase is not fixed by this test.
    EXPECT_EQ(g_seen[1].substr(0, 6), "erase:");
    EXPECT_EQ(g_seen[2], "painting");
    Rect r;
    // No update rectangle is left: the begin_paint and end_paint pair in recording_proc has
    // validated the window.
    EXPECT_FALSE(get_update_rect(h, &r));
    g_seen.clear();
    EXPECT_TRUE(update_window(h));  // nothing invalid: no paint
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(WinMessages, SendFromAnotherThreadRunsOnTheOwnerAndWaits)
{
    Hwnd h = create_window(u"Rec", u"", 0, 0, 0, 1, 1, 0);
    const uint32_t gui = current_thread_id();
    // -1 means "no reply yet"; it works as a marker because the procedure answers 42.
    std::atomic<LResult> answer{-1};
    Handle worker = create_thread(
        [&] {
            answer = send_message(h, WM_USER + 50, 21, 0);
            return 0u;
        },
        ThreadStart::Running);
    // The worker is blocked until this thread pumps.
    while (answer.load() == -1) {
        Msg m;
        // The result is ignored and nothing is dispatched: the peek itself must run the sent
        // message on this thread, or the loop would never end.
        peek_message(&m, 0, 0, 0, true);
    }
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(g_proc_thread.load(), gui);
    EXPECT_EQ(wait(worker, 5000), kWaitObject0);
    close_handle(worker);
}

// Each thread's window answers by sending to the other thread's window: both sends
// complete because a waiting sender still answers messages sent to it.
Hwnd g_peer = 0;
// WM_USER + 1 makes a nested send to g_peer and WM_USER + 2 answers it. With wparam 4 the inner
// reply is 40 and the outer one 41.
LResult ping_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg == WM_USER + 1)
        return send_message(g_peer, WM_USER + 2, wp, 0) + 1;
    if (msg == WM_USER + 2)
        return LResult(wp) * 10;
    return def_window_proc(h, msg, wp, lp);
}

TEST_F(WinMessages, CrossSendsBetweenTwoThreadsDoNotDeadlock)
{
    ASSERT_TRUE(register_class(WindowClass{u"Ping", ping_proc, 0, 0}));
    Hwnd mine = create_window(u"Ping", u"gui", 0, 0, 0, 1, 1, 0);
    std::atomic<Hwnd> theirs{0};
    std::atomic<bool> stop{false};
    Handle worker = create_thread(
        [&] {
            // Created inside the worker because a window belongs to the thread that makes it; this
            // is what forces the sends to cross threads. The same thread destroys it at the end.
            theirs = create_window(u"Ping", u"worker", 0, 0, 0, 1, 1, 0);
            Msg m;
            while (!stop) {
                if (peek_message(&m, 0, 0, 0, true))
                    dispatch_message(m);
                else
                    sleep_ms(1);
            }
            destroy_window(theirs);
            return 0u;
        },
        ThreadStart::Running);
    while (!theirs)
        sleep_ms(1);
    // Must be set before the send below, as the worker reads g_peer while it handles that send.
    g_peer = mine;  // the worker's window sends back to ours
    // Ours sends to the worker; the worker's procedure sends back to us while we wait.
    EXPECT_EQ(send_message(theirs, WM_USER + 1, 4, 0), 41);
    stop = true;
    EXPECT_EQ(wait(worker, 5000), kWaitObject0);
    close_handle(worker);
}

TEST_F(WinMessages, PostFromManyThreadsKeepsEachThreadsOrder)
{
    Hwnd h = create_window(u"Rec", u"", 0, 0, 0, 1, 1, 0);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<Handle> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.push_back(create_thread(
            [h, t] {
                // The message number tells which thread posted and wparam is that thread's running
                // count, so the reader can check each sequence on its own.
                for (int i = 0; i < kEach; ++i)
                    post_message(h, WM_USER + 10 + t, WParam(i), 0);
                return 0u;
            },
            ThreadStart::Running));
    for (Handle w : workers) {
        // All posters have finished before the drain starts, so an empty queue there means the
        // end, not a pause.
        EXPECT_EQ(wait(w, 5000), kWaitObject0);
        close_handle(w);
    }
    int next[kThreads] = {};
    Msg m;
    int total = 0;
    while (peek_message(&m, 0, 0, 0, true)) {
        int t = int(m.message) - (WM_USER + 10);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Threads may interleave freely; only a gap, a repeat or a swap within one thread's own
        // sequence fails.
        EXPECT_EQ(int(m.wparam), next[t]++);
        ++total;
    }
    EXPECT_EQ(total, kThreads * kEach);
}

TEST_F(WinMessages, TimersRunOnTheVirtualClock)
{
    VirtualClock clock(5000);
    set_clock(&clock);
    Hwnd h = create_window(u"Rec", u"", 0, 0, 0, 1, 1, 0);
    g_seen.clear();
    // Set at 5000 and so due at 5300: nothing at 5299, one message at 5300.
    set_timer(h, 3, 300);
    clock.advance(299);
    EXPECT_EQ(pump(), 0);
    clock.advance(1);
    EXPECT_EQ(pump(), 1);
    EXPECT_EQ(g_seen.back(), "timer:3");
    // Late by several periods: still one message, and the next a period later.
    clock.advance(1000);
    // The clock is at 6300, past 5600, 5900 and 6200. The next expiry counts from this delivery,
    // so it is 6600 and not 6500, and the pump at 6599 finds nothing.
    EXPECT_EQ(pump(), 1);
    clock.advance(299);
    EXPECT_EQ(pump(), 0);
    // Setting the same id again restarts it (and replaces, not adds).
    clock.advance(200);
    // At 6799 the expiry of 6600 is due but not yet pumped. Setting the timer again drops it and
    // moves the next to 7099, so 6999 gives nothing and 7099 gives one.
    set_timer(h, 3, 300);
    EXPECT_EQ(timer_count(h), 1u);
    clock.advance(200);
    EXPECT_EQ(pump(), 0);
    clock.advance(100);
    EXPECT_EQ(pump(), 1);
    // Killed: nothing more, even if its expiry was already due.
    clock.advance(300);
    EXPECT_TRUE(kill_timer(h, 3));
    EXPECT_EQ(pump(), 0);
    EXPECT_FALSE(kill_timer(h, 3));
}

TEST_F(WinMessages, GetMessageWakesForAVirtualTimer)
{
    VirtualClock clock(0);
    set_clock(&clock);
    Hwnd h = create_window(u"Rec", u"", 0, 0, 0, 1, 1, 0);
    set_timer(h, 9, 60000);
    // If get_message is already blocked, the advance has to wake it; if the advance comes first,
    // the timer is simply due. Both orders must deliver the timer.
    Handle mover = create_thread(
        [&] {
            sleep_ms(0);
            clock.advance(60000);
            return 0u;
        },
        ThreadStart::Running);
    Msg m;
    ASSERT_TRUE(get_message(&m));
    EXPECT_EQ(m.message, uint32_t(WM_TIMER));
    EXPECT_EQ(m.wparam, 9u);
    EXPECT_EQ(wait(mover, 5000), kWaitObject0);
    close_handle(mover);
}

// ---- dialogs ----

Hwnd g_owner = 0;
// Written by dialog_proc and owner_proc alike, so one list shows how their messages interleave.
std::vector<std::string> g_dialog_log;

// Returns 1 for messages it handled and 0 to leave the rest to the default dialog handling.
intptr_t dialog_proc(Hwnd h, uint32_t msg, WParam, LParam lp)
{
    switch (msg) {
    case WM_INITDIALOG:
        g_dialog_log.push_back("init:" + std::to_string(lp));
        g_dialog_log.push_back(is_window_enabled(g_owner) ? "owner-enabled" : "owner-disabled");
        // Something for the nested loop: a message to the owner and a timer of our own.
        post_message(g_owner, WM_USER + 7, 0, 0);
        set_timer(h, 1, 50);
        return 1;
    case WM_TIMER:
        g_dialog_log.push_back("timer");
        kill_timer(h, 1);
        // 77 becomes the return value of dialog_box once the nested loop unwinds.
        end_dialog(h, 77);
        // Anything posted after the end is for the outer loop.
        post_message(g_owner, WM_USER + 8, 0, 0);
        return 1;
    }
    return 0;
}

// The logged modal depth shows which loop delivered the message: 1 inside dialog_box, 0 from the
// test's own loop.
LResult owner_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg == WM_USER + 7)
        g_dialog_log.push_back("owner-got-7 depth " + std::to_string(modal_depth()));
    if (msg == WM_USER + 8)
        g_dialog_log.push_back("owner-got-8 depth " + std::to_string(modal_depth()));
    return def_window_proc(h, msg, wp, lp);
}

TEST_F(WinMessages, NestedDialogLoopEndsOnEndDialog)
{
    VirtualClock clock(0);
    set_clock(&clock);
    ASSERT_TRUE(register_class(WindowClass{u"Owner", owner_proc, 0, 0}));
    g_owner = create_window(u"Owner", u"", WS_VISIBLE, 0, 0, 480, 800, 0);
    g_dialog_log.clear();
    std::atomic<bool> done{false};
    // dialog_box blocks this thread, so another one has to move the clock or the dialog's 50 ms
    // timer would never expire. It paces itself on real time, 10 virtual ms a step.
    Handle mover = create_thread(
        [&] {
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                clock.advance(10);
            }
            return 0u;
        },
        ThreadStart::Running);
    // The last argument, 5, reaches WM_INITDIALOG as lparam and is logged as "init:5".
    intptr_t r = dialog_box(g_owner, Rect{40, 100, 400, 700}, dialog_proc, 5);
    done = true;
    EXPECT_EQ(r, 77);
    EXPECT_EQ(modal_depth(), 0);
    EXPECT_TRUE(is_window_enabled(g_owner));
    EXPECT_EQ(get_active_window(), g_owner);
    EXPECT_EQ(find_window(u"#Dialog", u""), 0u) << "the dialog is destroyed";
    Msg m;
    while (peek_message(&m, 0, 0, 0, true))
        dispatch_message(m);
    const std::vector<std::string> want = {"init:5", "owner-disabled", "owner-got-7 depth 1", "timer",
                                           "owner-got-8 depth 0"};
    EXPECT_EQ(g_dialog_log, want);
    // The thread uses clock and done by reference, so it has to finish before they go out of
    // scope.
    wait(mover, 5000);
    close_handle(mover);
}

TEST_F(WinMessages, RegisteredMessagesAreStablePerName)
{
    uint32_t down = register_window_message(u"OEM_RC_KEYDOWN");
    uint32_t up = register_window_message(u"OEM_RC_KEYUP");
    EXPECT_GE(down, kFirstRegisteredMessage);
    EXPECT_GE(up, kFirstRegisteredMessage);
    EXPECT_NE(down, up);
    EXPECT_EQ(register_window_message(u"OEM_RC_KEYDOWN"), down);
    // The lookup ignores case, so both spellings share one number.
    EXPECT_EQ(register_window_message(u"oem_rc_keydown"), down);
    EXPECT_EQ(register_window_message(u""), 0u);
}

}  // namespace
