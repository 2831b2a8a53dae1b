// The mail view's model: titles, the page layout of text messages (11 lines a page,
// never an empty line that would repeat a page), stepping between messages, marking
// read and deleting; also over the engine's real inbox.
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

struct FakeInbox {
    std::vector<InboxMessage> messages;
    std::vector<std::pair<std::string, int32_t>> marked;
    InboxSource source()
    {
        InboxSource s;
        s.read = [this] { return messages; };
        s.mark_read = [this](const std::string& t, int32_t k) { marked.emplace_back(t, k); };
        s.remove = [this](const std::string& t, int32_t) {
            messages.erase(std::remove_if(messages.begin(), messages.end(),
                                          [&](const InboxMessage& m) { return m.text == t; }),
                           messages.end());
        };
        return s;
    }
};

// Ten bytes a line.
int32_t fit10(const char* text) { return int32_t(std::min<size_t>(std::strlen(text), 10)); }

TEST(InboxView, TitlesCountFromOneAndShowZeroWhenEmpty)
{
    FakeInbox box;
    CInboxView v;
    v.set_source(box.source());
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
    CInboxView v;
    v.set_source(box.source());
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
        while (v.previous_page()) {
        }
        EXPECT_EQ(v.page(), 0);
        EXPECT_EQ(v.lines().size(), std::min<size_t>(11, (c.bytes + 9) / 10));
        EXPECT_EQ(v.more(), c.pages > 1);
    }
}

TEST(InboxView, LinesNeverSplitACharacterAndAlwaysMoveOn)
{
    FakeInbox box;
    CInboxView v;
    v.set_source(box.source());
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

TEST(InboxView, ReadsTheEnginesInbox)
{
    plat::set_phone_root(qvtest::scratch_dir("inbox_view").string());  // the new-mail flag is written
    si::ChannelList& l = si::channel_list();
    {
        std::lock_guard lock(si::store_mutex());
        si::store().inbox_valid = 1;  // as once the message table has come
    }
    // Two named entries (kind 3) go to the inbox the view reads by default.
    const std::string a = "\\Vexa Store\\QV\\a.jpg", b = "\\Vexa Store\\QV\\b.jpg";
    si::mail_list_insert(l, 3, a.data(), uint32_t(a.size()));
    si::mail_list_insert(l, 3, b.data(), uint32_t(b.size()));
    const int before = si::chan_store_content_count(l);
    ASSERT_GE(before, 2);
    CInboxView v;
    v.rebuild();
    EXPECT_EQ(v.count(), before);
    bool found = false;
    for (int i = 0; i < v.count(); ++i, v.step(1))
        found = found || (v.current()->type == 3 && v.current()->text == a);
    EXPECT_TRUE(found);
    v.rebuild();
    const std::string shown = v.current()->text;
    v.remove_current();
    EXPECT_EQ(si::chan_store_content_count(l), before - 1);
    EXPECT_EQ(v.count(), before - 1);
    for (const auto& t : si::epg_info_text(l))
        EXPECT_NE(t, shown);
}

}  // namespace
