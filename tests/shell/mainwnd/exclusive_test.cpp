// Closing the applications that compete for the video and sound hardware before the start,
// on the simulated phone's windows and processes (the waits run on the virtual clock).
#include <gtest/gtest.h>

#include "../doubles.h"
#include "platform/kernel/text.h"
#include "shell/startup.h"

using namespace shelltest;

namespace {

class Exclusive : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        shell_install(config);
    }
    static plat::phone::App app(int i, bool closes, bool has_process = true, bool hangs = false)
    {
        plat::phone::App a;
        a.window_class = kConflicting[i].window_class;
        a.title = kConflicting[i].title;
        a.exe = has_process ? kConflicting[i].exe : u"";
        a.closes = closes;
        a.close_hangs = hangs;
        return a;
    }
    static std::vector<std::string> phone_calls()
    {
        std::vector<std::string> out;
        for (const auto& e : plat::trace::entries("phone"))
            out.push_back(e.text);
        return out;
    }
};

TEST_F(Exclusive, NothingRunning)
{
    EXPECT_EQ(prepare_exclusive_start(), 1);
    EXPECT_TRUE(plat::phone::started().empty());
}

TEST_F(Exclusive, AskedClosedOrKilled)
{
    plat::phone::add_app(app(2, true));          // the camera closes when asked
    plat::phone::add_app(app(0, false));         // the media player ignores it: killed
    plat::phone::add_app(app(4, false, false));  // ignores it and has no process: stays
    plat::trace::clear();
    const uint64_t t0 = clock.now_ms();
    EXPECT_EQ(prepare_exclusive_start(), 1);
    // Polled 10 x 500 ms for each survivor.
    EXPECT_EQ(clock.now_ms() - t0, 2 * 10 * 500u);
    EXPECT_FALSE(plat::phone::app_window_exists(kConflicting[2].window_class, u""));
    EXPECT_FALSE(plat::phone::app_window_exists(kConflicting[0].window_class, u""));
    EXPECT_TRUE(plat::phone::app_window_exists(kConflicting[4].window_class, u""));
    // In the probe order, each asked once; the media player's close is posted.
    std::vector<std::string> closes;
    for (const auto& c : phone_calls())
        if (c.find("WM_CLOSE") != std::string::npos || c.rfind("terminate", 0) == 0)
            closes.push_back(c);
    EXPECT_EQ(closes, (std::vector<std::string>{"post WM_CLOSE MediaPlayer", "terminate mplayer.exe -1",
                                                "send WM_CLOSE Camera", "send WM_CLOSE MashUp"}));
    const auto started = plat::phone::started();
    ASSERT_EQ(started.size(), 3u);
    // The camera's question as a yes/no box (the title twice, the labels).
    EXPECT_EQ(started[1].command_line, u"1 QV QV " + std::u16string(kConflicting[2].prompt) + u"^ 확인 취소 0");
}

TEST_F(Exclusive, AnswersAndPrompts)
{
    plat::phone::add_app(app(2, true));
    plat::phone::set_msgbox_answer(2);  // "no"
    EXPECT_EQ(prepare_exclusive_start(), 0);
    EXPECT_TRUE(plat::phone::app_window_exists(kConflicting[2].window_class, u""));

    // With prompts suppressed nobody is asked.
    plat::phone::set_prompts_suppressed(true);
    EXPECT_EQ(prepare_exclusive_start(), 1);
    EXPECT_EQ(plat::phone::started().size(), 1u);
}

// An application that never answers a sent close does not hold the start for ever.
TEST_F(Exclusive, HungApplication)
{
    plat::phone::add_app(app(5, false, true, true));
    const uint64_t t0 = clock.now_ms();
    plat::phone::set_prompts_suppressed(true);
    EXPECT_EQ(prepare_exclusive_start(), 1);
    EXPECT_EQ(clock.now_ms() - t0, kSendCloseTimeoutMs + 10 * 500u);
    EXPECT_TRUE(plat::phone::processes().empty());  // killed
}

}  // namespace

namespace {

// The shell's default message box is the toolkit's: the message-box program's command
// line and how its four answers read, and a program that ends without answering.
TEST_F(Exclusive, MessageBox)
{
    ShellToolkit ui;
    for (const auto& [answer, result] : {std::pair{1, 1}, {2, 2}, {3, 2}, {4, 2}, {-1, 2}}) {
        plat::phone::set_msgbox_answer(answer);
        EXPECT_EQ(ui.msgbox_run(1, u"QV", u"?", 0), result) << answer;
    }
    plat::phone::set_msgbox_answer(1);
    EXPECT_EQ(ui.msgbox_run(0, u"Q V", u"a b\nc", 5000), 1);
    const auto started = plat::phone::started();
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back().path, u"\\Windows\\MsgBox2.exe");
    EXPECT_EQ(started.back().command_line, u"0 Q_V Q_V a_b^c^ 5000");
}

}  // namespace
