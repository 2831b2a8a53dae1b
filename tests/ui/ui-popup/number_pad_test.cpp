/*
 * Runs the modal number pad under scripted taps, hardware keys and remote keys, and checks its
 * answer, side effects and drawing. Steps are queued first; number_pad_run() then blocks in its
 * message loop, which works through them until one ends the pad. The open pad's state is therefore
 * read inside steps, while that loop is running. Tests that open the pad repeatedly call settle()
 * in between, so that steps left from one round do not reach the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "system/app_state.h"
#include "ui/toolkit/number_pad.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/ui_state.h"

using namespace ui;
using namespace popuptest;
namespace gdi = plat::gdi;
namespace win = plat::win;

class NumberPadTest : public Stage {
protected:
    // The centre of a key of the open pad, in its window's coordinates.
    static gdi::Point key_point(int32_t key)
    {
        CNumberPad* pad = number_pad_open();
        const CImageButton* b = pad->button(key);
        const gdi::Rect r = b->rect().get_rect();
        return gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Taps a key: "0"-"9", "d" delete, "k" OK.
    void tap(char c)
    {
        // The key's position is looked up when the step runs, because the pad does not exist yet
        // when a test queues its taps. Down and up are posted together, so one step is one whole
        // tap.
        then([this, c] {
            const int32_t key = c == 'k' ? kPadOk : c == 'd' ? kPadDelete : kPadDigit0 + (c - '0');
            const gdi::Point pt = key_point(key);
            win::post_message(win::Hwnd(app_state().topWindow.load()), win::WM_LBUTTONDOWN, win::MK_LBUTTON,
                              win::make_lparam(pt.x, pt.y));
            win::post_message(win::Hwnd(app_state().topWindow.load()), win::WM_LBUTTONUP, 0,
                              win::make_lparam(pt.x, pt.y));
        });
    }
    void type(const std::string& keys)
    {
        for (char c : keys)
            tap(c);
    }
};

TEST_F(NumberPadTest, DigitsDeleteOkAndChannelKeysGiveTheResult)
{
    struct Case {
        const char* keys;  // taps; "R" the right key, "A" the action key, "E" the end key
        int result;
        const char* field;  // the digits shown before the pad ended
        const char* calls;
    };
    const Case cases[] = {
        {"07k", 7, "7", ""},       {"123k", 12, "12", ""},  // the third digit is ignored
        {"123dk", 1, "1", ""},     {"k", 0, "", ""},        // OK with nothing typed
        {"45A", 45, "45", ""},                              // the action key takes the value
        {"9R", -1, "9", "step 1"},                          // a channel key leaves the pad
        {"9E", -1, "9", ""},                                // the end key closes it (and the window behind)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Drops steps the last case did not reach, such as the key-up after the key that ended the
        // pad. It comes before the logs are emptied because delivering leftovers can add to them.
        settle();
        m_calls.clear();
        s_received.clear();
        std::string field;
        for (const char* p = c.keys; *p; ++p) {
            if (*p == 'R' || *p == 'A' || *p == 'E') {
                // Read one step ahead of the ending key, while the pad is still open. The lambda
                // refers to this round's field, so it must run or be dropped by settle() before
                // the round ends.
                then([&] { field = number_pad_open()->field().digits(); });
                key(*p == 'R' ? kVkRight : *p == 'A' ? kVkAction : kVkEnd);
            } else {
                if (*p == 'k')
                    then([&] { field = number_pad_open()->field().digits(); });
                tap(*p);
            }
        }
        // 99 is no case's result, so the comparison below fails if the pad leaves out unwritten.
        int out = 99;
        EXPECT_EQ(number_pad_run(1, &out), c.result);
        settle();
        EXPECT_EQ(out, c.result);
        EXPECT_FALSE(m_script_ran_out);
        EXPECT_EQ(field, c.field);
        std::string calls;
        for (const auto& s : m_calls)
            calls += s;
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(count(m_main, win::WM_CLOSE, 0), std::string(c.keys).find('E') != std::string::npos ? 1 : 0);
        EXPECT_FALSE(number_pad_is_open());
        EXPECT_EQ(app_state().openPad.load(), 0u);
        EXPECT_EQ(win::Hwnd(app_state().topWindow.load()), m_main);
    }
}

TEST_F(NumberPadTest, WhileOpenNoOtherPadOrPopupShows)
{
    int again = 99, popup = 99;
    then([&] {
        // Both nested calls must come straight back with their refusals, 0 from the pad and -1
        // from the popup. A second pad loop would use up the "5k" steps meant for the outer one.
        again = number_pad_run(1, nullptr);
        popup = popup_show(POPUP_DELETED, 0);
        EXPECT_EQ(win::Hwnd(app_state().topWindow.load()), number_pad_open()->get_window()) << "the pad stays in front";
    });
    type("5k");
    int out = 77;
    EXPECT_EQ(number_pad_run(1, &out), 5);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(popup, -1);
    EXPECT_FALSE(m_script_ran_out);
}

TEST_F(NumberPadTest, DoubleZeroHandsFurtherDigitsToTheSignalMonitor)
{
    std::vector<int> seen;
    // 1 keeps the hand-off going, 2 ends the pad with 0 and without an OK, and 0 gives the digits
    // back to the field.
    std::vector<int> reports;  // answers for each digit the monitor sees
    m_services.on.sigmon_on_digit = [&](int d) {
        seen.push_back(d);
        const int r = reports.empty() ? 0 : reports.front();
        if (!reports.empty())
            reports.erase(reports.begin());
        return r;
    };
    popup_seam().connect(&m_services);

    // "0 0" starts the hand-off; the monitor completes its sequence on the third digit.
    reports = {1, 1, 2};
    type("00123");
    EXPECT_EQ(number_pad_run(1, nullptr), 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(m_script_ran_out);

    // A report of "no sequence" stops the hand-off; the digits go on into the field.
    settle();
    seen.clear();
    reports = {0};
    // The 4 goes to the monitor, whose 0 ends the hand-off; the 4 and the 5 then both enter the
    // field, giving 45.
    type("0045k");
    EXPECT_EQ(number_pad_run(1, nullptr), 45);
    EXPECT_EQ(seen, (std::vector<int>{4}));

    // No hand-off without the double zero.
    settle();
    seen.clear();
    type("07k");
    EXPECT_EQ(number_pad_run(1, nullptr), 7);
    EXPECT_TRUE(seen.empty());
}

TEST_F(NumberPadTest, LayoutPlacesTheKeysAndDrawsTheTitleAndDigits)
{
    then([&] {
        CNumberPad* pad = number_pad_open();
        ASSERT_NE(pad, nullptr);
        const gdi::Size bg = bitmap_size(2194);
        win::Rect rc;
        ASSERT_TRUE(win::get_window_rect(pad->get_window(), &rc));
        EXPECT_EQ(rc, (win::Rect{429 - bg.cx, 40, 429, 40 + bg.cy}));
        const int W = bg.cx;
        const gdi::Size digit = bitmap_size(2178);
        // Digits 1-5 in the upper row, 6-9 and 0 in the lower one (landscape).
        EXPECT_EQ(pad->button(kPadDigit0 + 1)->rect().get_rect().right, W - 181);
        EXPECT_EQ(pad->button(kPadDigit0 + 1)->rect().get_rect().top, 42);
        // Keys of a row lie 128 apart down the portrait window: 1 at 42 and 5, four further on, at
        // 42 + 512 = 554, level with 0.
        EXPECT_EQ(pad->button(kPadDigit0 + 5)->rect().get_rect().top, 128 * 4 + 42);
        EXPECT_EQ(pad->button(kPadDigit0 + 6)->rect().get_rect().right, W - 259);
        EXPECT_EQ(pad->button(kPadDigit0 + 0)->rect().get_rect(),
                  (gdi::Rect{W - digit.cx - 259, 554, W - 259, 554 + digit.cy}));
        EXPECT_EQ(pad->button(kPadOk)->rect().get_rect().top, 638);
        const auto drawn = texts();
        bool title = false;
        int digits = 0;
        for (const auto& t : drawn) {
            title |= t.utf8 == "채널 입력" && t.x == W - 16 && t.y == 38;
            // Exactly ten one-digit texts are expected, one for each digit key; nothing has been
            // typed yet, so the field adds none.
            digits += t.utf8.size() == 1 && t.utf8[0] >= '0' && t.utf8[0] <= '9';
        }
        EXPECT_TRUE(title);
        EXPECT_EQ(digits, 10);
        // Pressing a digit shows its pressed picture.
        const gdi::Rect r = pad->button(kPadDigit0 + 3)->rect().get_rect();
        // The press is just posted here. The next step looks at the picture, once the loop has
        // handled the press and redrawn the key.
        win::post_message(pad->get_window(), win::WM_LBUTTONDOWN, win::MK_LBUTTON,
                          win::make_lparam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    });
    then([&] {
        CNumberPad* pad = number_pad_open();
        const gdi::Rect r = pad->button(kPadDigit0 + 3)->rect().get_rect();
        // A strip 17 rows high just inside the key's top edge. Asking for more than half, not all,
        // leaves room for pixels drawn over the picture.
        EXPECT_GT(share_of(pad->get_window(), gdi::Rect{r.left + 3, r.top + 3, r.right - 3, r.top + 20}, 2178), 0.5);
        if (HasFailure())
            save(pad->get_window(), "pad-pressed");
        win::post_message(pad->get_window(), win::WM_LBUTTONUP, 0,
                          win::make_lparam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    });
    then([&] { EXPECT_EQ(number_pad_open()->field().digits(), "3"); });
    key(kVkAction);
    EXPECT_EQ(number_pad_run(1, nullptr), 3);
}

TEST_F(NumberPadTest, RemoteKeysLeaveThePad)
{
    struct Case {
        uint32_t key;
        bool long_press;
        const char* calls;
    };
    // Key 2 calls step 1 on a short press and mode 1 on a long one, and key 3 calls step 0. A long
    // press of key 1 calls neither service, yet it too ends the pad with -1.
    const Case cases[] = {{2, false, "step 1"}, {3, false, "step 0"}, {2, true, "mode 1"}, {1, true, ""}};
    for (const Case& c : cases) {
        settle();
        m_calls.clear();
        remote(0, c.key);
        remote(c.long_press ? 1 : 2, c.key);
        EXPECT_EQ(number_pad_run(1, nullptr), -1);
        EXPECT_FALSE(m_script_ran_out);
        std::string calls;
        for (const auto& s : m_calls)
            calls += s;
        EXPECT_EQ(calls, c.calls);
    }
    // A release after a long press of the viewing screen does not step.
    settle();
    m_calls.clear();
    ui_shared().long_press = true;
    // The same messages as in the table's first case. The flag set above is what keeps the step
    // from being called, while the pad still ends with -1.
    remote(0, 2);
    remote(2, 2);
    EXPECT_EQ(number_pad_run(1, nullptr), -1);
    EXPECT_TRUE(m_calls.empty());
}
