#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "platform/display/compositor.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "testsupport.h"
#include "ui/toolkit/popup_host.h"

using namespace ui;
using namespace popuptest;
namespace gdi = plat::gdi;
namespace win = plat::win;

class PopupLayoutTest : public Stage {
protected:
    void SetUp() override
    {
        Stage::SetUp();
        // Every character 30 pixels wide: 16 of them fit a line of the popup's text.
        gdi::set_fixed_advance_for_tests(30);
    }
};

// The background and the text's place follow the layout and the number of lines.
TEST_F(PopupLayoutTest, BackgroundAndTextPlaceByLinesAndKind)
{
    struct Case {
        uint32_t type;
        int lines;
        uint32_t background;
        int right;   // popup x = right - background width
        int text_x;  // before the popup x is taken off
    };
    const Case cases[] = {
        {POPUP_DELETE_ALL, 1, 2082, 343, 227},
        {POPUP_DELETE_SELECTED, 2, 2082, 343, 246},
        {POPUP_NO_CHANNEL_QUIT, 3, 2083, 364, 272},
        {POPUP_RATING_LOCKED, 4, 2171, 391, 299},  // the long middle line wraps in two
        {POPUP_DELETED, 1, 2195, 335, 212},
        {POPUP_SLEEP_EXPIRED, 2, 2195, 335, 234},
        {POPUP_RECORD_DONE, 3, 2196, 351, 257},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "popup 0x" << c.type);
        settle();
        texts();
        const int width = bitmap_size(c.background).cx, height = bitmap_size(c.background).cy;
        const int x = c.right - width;
        then([&] {
            CPopup* p = popup_current();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->line_count(), c.lines);
            win::Rect rc;
            ASSERT_TRUE(win::get_window_rect(p->get_window(), &rc));
            EXPECT_EQ(rc, (win::Rect{x, 128, x + width, 128 + height}));
            EXPECT_GT(share_of(p->get_window(), win::Rect{width / 2 - 20, height - 60, width / 2 + 20, height - 30},
                               c.background),
                      0.9);
            // Line k of the text at x - 48 k.
            const auto drawn = texts();
            int k = 0;
            for (const auto& t : drawn) {
                if (t.utf8 == "예" || t.utf8 == "아니오")
                    continue;
                EXPECT_EQ(t.x, c.text_x - x - 48 * k) << t.utf8;
                // Centred along the room of 505 from y 20.
                const int len = int(plat::utf8_to_u16(t.utf8).size());
                EXPECT_NEAR(t.y, 20 + (505 - 30 * len) / 2, 1) << t.utf8;
                EXPECT_EQ(t.colour, 0x333333u);
                ++k;
            }
            EXPECT_EQ(k, c.lines);
        });
        key(kVkAction);
        popup_show(c.type, 0);
    }
    EXPECT_FALSE(m_script_ran_out);
}

TEST_F(PopupLayoutTest, QuestionButtonsShowTheFocusAndTheCornersAreRound)
{
    win::Hwnd w = 0;
    gdi::Rect yes, no;
    int width = 0, height = 0;
    then([&] {
        CPopup* p = popup_current();
        w = p->get_window();
        width = p->get_width();
        height = p->get_height();
        yes = p->button(kFocusYes).rect().get_rect();
        no = p->button(kFocusNo).rect().get_rect();
        // "예" and "아니오" sit at 22 and 272 with their right edge on the reference line.
        EXPECT_EQ(yes.right, 142 - p->get_x());
        EXPECT_EQ(yes.top, 22);
        EXPECT_EQ(no.top, 272);
        const gdi::Rect inner_no{no.left + 4, no.top + 4, no.right - 4, no.top + 30};
        const gdi::Rect inner_yes{yes.left + 4, yes.top + 4, yes.right - 4, yes.top + 30};
        EXPECT_GT(share_of(w, inner_no, 2020), 0.5) << "아니오 has the focus";
        EXPECT_LT(share_of(w, inner_yes, 2019), 0.1);
        gdi::Region rgn;
        ASSERT_TRUE(win::window_region(w, &rgn));
        EXPECT_FALSE(rgn.contains(15, 0));
        EXPECT_TRUE(rgn.contains(16, 0));
        EXPECT_FALSE(rgn.contains(width - 1, height - 1));
        EXPECT_TRUE(rgn.contains(width - 1, 16));
        EXPECT_FALSE(rgn.contains(0, 12)) << "row 12 loses 2 pixels";
        EXPECT_TRUE(rgn.contains(2, 12));
        EXPECT_TRUE(rgn.contains(width / 2, height / 2));
    });
    key(kVkDown);
    then([&] {
        const gdi::Rect inner_yes{yes.left + 4, yes.top + 4, yes.right - 4, yes.top + 30};
        EXPECT_GT(share_of(w, inner_yes, 2019), 0.5) << "예 has the focus";
        if (::testing::Test::HasFailure())
            save(w, "question-focus");
    });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_DELETE_ALL, 0), 0);
    EXPECT_FALSE(m_script_ran_out);
}

TEST_F(PopupLayoutTest, NamesArePutInAndShortenedOnACharacterBoundary)
{
    // 15 characters of 30 pixels fit the label's room (505) less 40: 30 bytes of a Korean
    // name, cut to 27 for the dots, which would fall inside the fourteenth character.
    const std::string long_name = plat::u16_to_cp949(u"가나다라마바사아자차카타파하거너더러머버");  // 40 bytes
    m_services.on.reminder_title = [&] { return long_name; };
    m_services.on.selected_programme_name = [] { return std::string("News"); };
    popup_seam().connect(&m_services);
    std::string first_line;
    then([&] {
        const auto drawn = texts();
        ASSERT_GE(drawn.size(), 2u);
        first_line = drawn[0].utf8 + drawn[1].utf8;  // the quoted name is longer than a line
    });
    key(kVkAction);
    popup_show(POPUP_WATCH_REMINDER, 0);
    settle();
    // The cut falls between two-byte characters, never inside one.
    EXPECT_EQ(first_line, "\"가나다라마바사아자차카타파...\"");

    then([&] {
        const auto drawn = texts();
        ASSERT_FALSE(drawn.empty());
        first_line = drawn[0].utf8;
    });
    key(kVkAction);
    popup_show(POPUP_START_ALARM, 0);
    settle();
    EXPECT_EQ(first_line, "\"News\"이/가");

    const std::string programme = plat::u16_to_cp949(u"뉴스");
    then([&] { first_line = texts().at(0).utf8; });
    key(kVkAction);
    popup_show(POPUP_RESERVE_CONFIRM, reinterpret_cast<intptr_t>(programme.c_str()));
    EXPECT_EQ(first_line, " \"뉴스\"을/를");
}

TEST(PopupShortenName, CutsWholeCharactersAndAddsDots)
{
    const std::string ga = plat::u16_to_cp949(u"가");  // two bytes
    struct Case {
        std::string name;
        int fit;
        std::string want;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abc..."},
        {ga + ga + ga + ga, 7, ga + ga + "..."},  // 4 bytes of room: two characters
        {ga + ga + ga + ga, 6, ga + "..."},       // 3 bytes of room: one character, not one and a half
        {"a" + ga + ga, 4, "a..."},
        {"abc", 0, "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(popup_shorten_name(c.name, c.fit), c.want) << c.name << " fit " << c.fit;
}

// A mail of more than a label holds is kept whole and paged three lines at a time.
TEST_F(PopupLayoutTest, MailPagesThroughTheWholeText)
{
    struct Case {
        int lines;
        int pages;
    };
    for (const Case c : {Case{7, 3}, Case{3, 1}, Case{40, 14}}) {
        SCOPED_TRACE(c.lines);
        settle();
        std::u16string text;
        for (int i = 1; i <= c.lines; ++i)
            text += (i > 1 ? u"\n" : u"") + plat::utf8_to_u16("line " + std::to_string(i));
        const std::string mail = plat::u16_to_cp949(text);
        std::vector<std::string> pages;
        // The lines drawn after the title the last time the popup was painted.
        auto take_page = [&] {
            std::string page;
            for (const auto& t : texts()) {
                if (t.utf8 == "<QV메일>")
                    page.clear();
                else
                    page += (page.empty() ? "" : "|") + t.utf8;
            }
            pages.push_back(page);
        };
        then([&] {
            CPopup* p = popup_current();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->line_count(), c.lines + 1);
            if (c.lines >= 4) {
                EXPECT_EQ(p->button(kFocusPrevPage).get_state(), kButtonDisabled);
                EXPECT_EQ(p->button(kFocusNextPage).get_state(), kButtonNormal);
            }
            take_page();
        });
        for (int page = 1; page < c.pages; ++page) {
            pen(60, 510);  // the next-page button
            then(take_page);
        }
        then([&] {
            CPopup* p = popup_current();
            ASSERT_NE(p, nullptr);
            if (c.lines >= 4) {
                EXPECT_EQ(p->button(kFocusNextPage).get_state(), kButtonDisabled);
                EXPECT_EQ(p->button(kFocusPrevPage).get_state(), kButtonNormal);
            }
        });
        pen(60, 510);  // past the last page the disabled button is a plain tap: it dismisses
        EXPECT_EQ(popup_show(POPUP_MAIL, reinterpret_cast<intptr_t>(mail.c_str())), 1);
        EXPECT_FALSE(m_script_ran_out);
        ASSERT_EQ(int(pages.size()), c.pages);
        EXPECT_EQ(pages[0], c.lines == 3 ? "line 1|line 2|line 3" : "line 1|line 2|line 3");
        const int last_first = (c.pages - 1) * 3 + 1;
        std::string last;
        for (int i = last_first; i <= c.lines; ++i)
            last += (last.empty() ? "" : "|") + ("line " + std::to_string(i));
        EXPECT_EQ(pages.back(), last);
    }
}

// What the screen shows: the popup over the main window, its corners cut round so the
// window behind shows through them.
TEST_F(PopupLayoutTest, TheComposedScreenShowsThePopupWithRoundCorners)
{
    then([&] {
        CPopup* p = popup_current();
        ASSERT_NE(p, nullptr);
        win::update_window(p->get_window());
        auto screen = plat::display::compose_screen();
        ASSERT_TRUE(screen);
        const uint32_t fill = plat::res::placeholder_rgb(2195);
        const uint32_t behind = screen->rgb(10, 10);
        EXPECT_NE(behind, fill);
        EXPECT_EQ(screen->rgb(p->get_x() + p->get_width() / 2, p->get_y() + p->get_height() - 40), fill)
            << "the popup's background";
        EXPECT_EQ(screen->rgb(p->get_x(), p->get_y()), behind) << "top-left corner cut";
        EXPECT_EQ(screen->rgb(p->get_x() + p->get_width() - 1, p->get_y() + p->get_height() - 1), behind)
            << "bottom-right corner cut";
        EXPECT_NE(screen->rgb(p->get_x() + p->get_width() / 2, p->get_y()), behind)
            << "the top edge between the corners";
        if (HasFailure())
            plat::display::save_png(*screen, (qvtest::scratch_dir("ui-popup-png") / "composed.png").string());
    });
    key(kVkAction);
    EXPECT_EQ(popup_show(POPUP_DELETED, 0), 1);
    EXPECT_FALSE(m_script_ran_out);
}
