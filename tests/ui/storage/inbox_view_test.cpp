// The mail view's model: titles, the page layout of text messages (11 lines a page,
// never an empty line that would repeat a page), stepping between messages, marking
// read and deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "testsupport.h"
#include "ui/screens/inbox_view.h"

namespace {

using namespace ui;

struct FakeInbox final : InboxSource {
    std::vector<InboxMessage> messages;
    std::vector<std::pair<std::string, int32_t>> marked;
    std::vector<InboxMessage> inbox_read() override { return messages; }
    void mail_list_mark_read(const std::string& t, int32_t k) override { marked.emplace_back(t, k); }
    void mail_list_delete(const std::string& t, int32_t) override
    {
        messages.erase(
            std::remove_if(messages.begin(), messages.end(), [&](const InboxMessage& m) { return m.text == t; }),
            messages.end());
    }
};

// Ten bytes a line.
int32_t fit10(const char* text) { return int32_t(std::min<size_t>(std::strlen(text), 10)); }

TEST(InboxView, TitlesCountFromOneAndShowZeroWhenEmpty)
{
    FakeInbox box;
    CInboxView v(box);
    v.rebuild();
    EXPECT_EQ(v.title(), u"QV메일(0/0)");
    EXPECT_TRUE(v.lines().empty());
    EXPECT_FALSE(v.has_next());
    for (int i = 0; i < 3; ++i)
        box.messages.push_back({1, "[t" + std::to_string(i) + "] body"});
    v.rebuild();
    EXPECT_EQ(v.title(), u"QV메일(1/3)");
    EXPECT_FALSE(v.step(-1));  // no wrap
    EXPECT_TRUE(v.step(1));
    EXPECT_TRUE(v.step(1));
    EXPECT_FALSE(v.step(1));
    EXPECT_EQ(v.title(), u"QV메일(3/3)");
    EXPECT_TRUE(v.has_previous());
    EXPECT_FALSE(v.has_next());
    // Deleting the last of three shows the new last one.
    v.remove_current();
    EXPECT_EQ(v.title(), u"QV메일(2/2)");
    EXPECT_EQ(v.current()->text, "[t1] body");
    // One message: neither page button.
    v.remove_current();
    EXPECT_EQ(v.title(), u"QV메일(1/1)");
    EXPECT_FALSE(v.has_previous());
    EXPECT_FALSE(v.has_next());
    v.mark_read();
    EXPECT_EQ(box.marked, (std::vector<std::pair<std::string, int32_t>>{{"[t0] body", 1}}));
}

TEST(InboxView, PagesHoldElevenLines)
{
    FakeInbox box;
    CInboxView v(box);
    v.set_fit(fit10);
    const struct {
        size_t bytes;
        int pages;
        size_t last_page_lines;
    } cases[] = {{110, 1, 11}, {111, 2, 1}, {220, 2, 11}, {5, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        box.messages = {{2, std::string(c.bytes, 'x')}};
        v.rebuild();
        int pages = 1;
        while (v.next_page())
            ++pages;
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(v.lines().size(), c.last_page_lines);
        EXPECT_FALSE(v.more());
        // Back to the first page: the same lines as at the start.
        while (v.previous_page()) {}
        EXPECT_EQ(v.page(), 0);
        EXPECT_EQ(v.lines().size(), std::min<size_t>(11, (c.bytes + 9) / 10));
        EXPECT_EQ(v.more(), c.pages > 1);
    }
}

TEST(InboxView, LinesNeverSplitACharacterAndAlwaysMoveOn)
{
    FakeInbox box;
    CInboxView v(box);
    // "가" is two bytes in code page 949; a fit of 3 bytes takes one of them.
    const std::string ga = plat::u16_to_cp949(u"가");
    ASSERT_EQ(ga.size(), 2u);
    box.messages = {{1, ga + ga + ga}};
    v.set_fit([](const char*) { return 3; });
    v.rebuild();
    EXPECT_EQ(v.lines(), (std::vector<std::string>{ga, ga, ga}));
    // A fit of nothing (nothing measurable) still takes one character a line.
    v.set_fit([](const char*) { return 0; });
    box.messages = {{1, "ab" + ga}};
    v.rebuild();
    EXPECT_EQ(v.lines(), (std::vector<std::string>{"a", "b", ga}));
    // Picture messages have no text pages.
    box.messages = {{3, "\\Vexa Store\\QV\\p.jpg"}};
    v.rebuild();
    EXPECT_TRUE(v.lines().empty());
    EXPECT_FALSE(v.next_page());
}

}  // namespace
