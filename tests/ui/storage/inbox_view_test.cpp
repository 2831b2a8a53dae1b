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
#include "storage_stage.h"
#include "testsupport.h"
#include "ui/screens/inbox_view.h"

namespace {

using namespace ui;

// The engine's inbox, empty, on a phone of the test's own (each change of the inbox
// writes the new-mail flag).
class InboxView : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::set_phone_root(
            qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()).string());
        storagetest::set_inbox({});
    }
    void TearDown() override
    {
        storagetest::set_inbox({});
        plat::set_phone_root("");
    }
};

// The view reads, and deletes from, the engine's inbox as the engine fills it.
TEST_F(InboxView, ReadsAndDeletesFromTheEnginesInbox)
{
    si::ChannelList& l = si::channel_list();
    // Two named entries (kind 3) go to the inbox.
    const std::string a = "\\Vexa Store\\QV\\a.jpg", b = "\\Vexa Store\\QV\\b.jpg";
    si::mail_list_insert(l, 3, a.data(), uint32_t(a.size()));
    si::mail_list_insert(l, 3, b.data(), uint32_t(b.size()));
    const int before = si::chan_store_content_count(l);
    ASSERT_EQ(before, 2);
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

// Ten bytes a line.
int32_t fit10(const char* text) { return int32_t(std::min<size_t>(std::strlen(text), 10)); }

TEST_F(InboxView, TitlesCountFromOneAndShowZeroWhenEmpty)
{
    CInboxView v;
    v.rebuild();
    EXPECT_EQ(v.title(), u"QV메일(0/0)");
    EXPECT_TRUE(v.lines().empty());
    EXPECT_FALSE(v.has_next());
    std::vector<InboxMessage> messages;
    for (int i = 0; i < 3; ++i)
        messages.push_back({1, "[t" + std::to_string(i) + "] body"});
    storagetest::set_inbox(messages);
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
    EXPECT_EQ(storagetest::inbox_read_flags(), std::vector<uint32_t>{0});
    v.mark_read();
    EXPECT_EQ(storagetest::inbox_read_flags(), std::vector<uint32_t>{1});
    EXPECT_EQ(si::inbox_lines(si::channel_list())[0].text, "[t0] body");
}

TEST_F(InboxView, PagesHoldElevenLines)
{
    CInboxView v;
    v.set_fit(fit10);
    const struct {
        size_t bytes;
        int pages;
        size_t last_page_lines;
    } cases[] = {{110, 1, 11}, {111, 2, 1}, {220, 2, 11}, {5, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        storagetest::set_inbox({{2, "[t] " + std::string(c.bytes - 4, 'x')}});  // c.bytes in all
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

TEST_F(InboxView, LinesNeverSplitACharacterAndAlwaysMoveOn)
{
    CInboxView v;
    // "가" is two bytes in code page 949; a fit of 3 bytes takes one of them (after a
    // one-byte space, both).
    const std::string ga = plat::u16_to_cp949(u"가");
    ASSERT_EQ(ga.size(), 2u);
    storagetest::set_inbox({{1, "[t] " + ga + ga + ga}});
    v.set_fit([](const char*) { return 3; });
    v.rebuild();
    EXPECT_EQ(v.lines(), (std::vector<std::string>{"[t]", " " + ga, ga, ga}));
    // A fit of nothing (nothing measurable) still takes one character a line.
    v.set_fit([](const char*) { return 0; });
    storagetest::set_inbox({{1, "[t] ab" + ga}});
    v.rebuild();
    EXPECT_EQ(v.lines(), (std::vector<std::string>{"[", "t", "]", " ", "a", "b", ga}));
    // Picture messages have no text pages.
    storagetest::set_inbox({{3, "\\Vexa Store\\QV\\p.jpg"}});
    v.rebuild();
    EXPECT_TRUE(v.lines().empty());
    EXPECT_FALSE(v.next_page());
}

}  // namespace
