// The registry store: names without case, typed values, the text file, and change
// notifications with a mask delivered through the window system's sink.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/fs/path.h"
#include "platform/kernel/types.h"
#include "platform/registry/registry.h"
#include "testsupport.h"

namespace {

using namespace plat::registry;
// Exercises the registry's free functions, which work on one store shared by the whole process.
// The fixture empties that store and installs a sink that records posts; a write that meets a
// registered condition then shows up as an entry in the list, which the tests read back. The file
// test saves the store, clears it and loads it again to prove that the text alone carries the
// values. The last test swaps in its own sink, and has to put the fixture's one back before it
// ends.
constexpr Root HKLM = Root::LocalMachine;
constexpr Root HKCU = Root::CurrentUser;

struct RecordingSink : NotifySink {
    struct Post {
        uint32_t window, message;
        uintptr_t wparam;
        intptr_t lparam;
    };
    // Guards the list against posts from several threads. The tests read it without the lock,
    // straight after writing on their own thread, which relies on a post being made before
    // set_dword returns.
    std::mutex m;
    std::vector<Post> posts;
    void post(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override
    {
        std::lock_guard l(m);
        posts.push_back({window, message, wparam, lparam});
    }
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear();
        set_notify_sink(&sink);
    }
    void TearDown() override
    {
        // The sink goes first, so clearing the store can't post to it and the store keeps no
        // pointer to a member about to be destroyed.
        set_notify_sink(nullptr);
        clear();
    }
    RecordingSink sink;
};

TEST_F(Registry, NamesIgnoreCaseAndKeepTheirSpelling)
{
    ASSERT_EQ(set_dword(HKCU, u"Software\\Quorind\\DMB", u"Volume", 7), 0u);
    uint32_t v = 0;
    EXPECT_EQ(get_dword(HKCU, u"software\\QUORIND\\dmb", u"VOLUME", &v), 0u);
    EXPECT_EQ(v, 7u);
    // The two roots are separate trees: the same path and name under the other one is not found.
    EXPECT_EQ(get_dword(HKLM, u"Software\\Quorind\\DMB", u"Volume", &v), plat::kErrorFileNotFound);

    std::u16string name;
    EXPECT_EQ(enum_subkey(HKCU, u"SOFTWARE", 0, &name), 0u);
    // Looked up in capitals, the key still reports the spelling it was created with.
    EXPECT_EQ(name, u"Quorind");
    EXPECT_EQ(enum_subkey(HKCU, u"SOFTWARE", 1, &name), plat::kErrorNoMoreItems);
    EXPECT_EQ(enum_value(HKCU, u"Software\\Quorind\\DMB", 0, &name, nullptr), 0u);
    EXPECT_EQ(name, u"Volume");

    // Typed reads refuse values of another type.
    set_string(HKCU, u"Software\\Quorind\\DMB", u"Name", u"주 배터리");
    // The value exists, so the error is about its type and differs from the one for a missing
    // name.
    EXPECT_EQ(get_dword(HKCU, u"Software\\Quorind\\DMB", u"name", &v), kErrorInvalidData);
    std::u16string s;
    EXPECT_EQ(get_string(HKCU, u"Software\\Quorind\\DMB", u"name", &s), 0u);
    EXPECT_EQ(s, u"주 배터리");

    // Deleting a key takes the keys below it too, but leaves its parent in place.
    EXPECT_EQ(delete_key(HKCU, u"software\\quorind"), 0u);
    EXPECT_FALSE(key_exists(HKCU, u"Software\\Quorind\\DMB"));
    EXPECT_TRUE(key_exists(HKCU, u"Software"));
}

TEST_F(Registry, FileRoundTripIsReadableText)
{
    set_dword(HKLM, u"System\\State\\Phone", u"Status", 0x20030001);
    // A control character, quotes and a backslash all need escaping in a quoted text format, so
    // this string fails the round trip if one of them is written raw or unescaped wrongly.
    set_string(HKCU, u"System\\State\\Shell", u"Active Application", u"\x1bQV \"quoted\" back\\slash");
    set_binary(HKLM, u"System\\State\\Phone", u"Call Start Time", {1, 2, 0xAB, 0xFF, 0, 0, 0, 9});
    set_string(HKLM, u"SOFTWARE\\Vantrel\\product\\kvdn\\plug_in\\81000020", u"path", u"");
    auto dir = qvtest::scratch_dir("registry_file");
    std::string file = (dir / "registry.txt").string();
    ASSERT_EQ(save_file(file), 0u);
    std::string text;
    for (uint8_t b : qvtest::read_file(file))
        text.push_back(static_cast<char>(b));
    EXPECT_NE(text.find("[HKLM\\System\\State\\Phone]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Status\"=dword:20030001"), std::string::npos) << text;
    EXPECT_NE(text.find("hex:01,02,ab,ff,00,00,00,09"), std::string::npos) << text;

    // Without this the reads below could find the old values even if the load did nothing.
    clear();
    ASSERT_EQ(load_file(file), 0u);
    uint32_t status = 0;
    EXPECT_EQ(get_dword(HKLM, u"system\\state\\phone", u"status", &status), 0u);
    EXPECT_EQ(status, 0x20030001u);
    std::u16string app;
    get_string(HKCU, u"System\\State\\Shell", u"Active Application", &app);
    EXPECT_EQ(app, u"\x1bQV \"quoted\" back\\slash");
    std::vector<uint8_t> bin;
    get_binary(HKLM, u"System\\State\\Phone", u"Call Start Time", &bin);
    EXPECT_EQ(bin, (std::vector<uint8_t>{1, 2, 0xAB, 0xFF, 0, 0, 0, 9}));
    EXPECT_TRUE(key_exists(HKLM, u"SOFTWARE\\Vantrel\\product\\kvdn\\plug_in\\81000020"));

    // A malformed file changes nothing.
    qvtest::write_file(dir / "bad.txt", std::string("[HKLM\\A]\n\"x\"=dword:zz\n"));
    EXPECT_EQ(load_file((dir / "bad.txt").string()), kErrorInvalidData);
    // The bad file starts with a valid key line and fails on the next. A load that emptied the
    // store before parsing would lose Status here.
    EXPECT_EQ(get_dword(HKLM, u"System\\State\\Phone", u"Status", &status), 0u);
    EXPECT_EQ(load_file((dir / "none.txt").string()), plat::kErrorFileNotFound);
}

TEST_F(Registry, MaskedNotificationFiresOnlyForMaskedBits)
{
    NotifyHandle h = 0;
    // The mask is bits 29, 17 and 16. A write posts only if the old and new values differ in one
    // of those.
    NotifyCondition cond{Compare::AnyChange, 0x20030000u, 0};
    ASSERT_EQ(notify_window(HKLM, u"System\\State\\Phone", u"Status", 0x1234, 0x904, 0, cond, &h), 0u);
    NotifyHandle any = 0;
    ASSERT_EQ(notify_window(HKLM, u"System\\State\\Hardware", u"Bluetooth", 0x1234, 0x906, 5, {}, &any), 0u);

    struct Step {
        const char* what;
        uint32_t value;
        bool posts;
    };
    // Each row is compared with the one before it. 0x00010200 to 0x20010000 posts because bit 29
    // changes under the mask; 0x20010000 to 0x20810000 doesn't, as both give 0x20010000 once
    // masked. A value not yet written counts as 0.
    const Step steps[] = {
        {"first write, masked bits still 0", 0x00000001, false},
        {"bits outside the mask", 0x00000200, false},
        {"bit 16 set", 0x00010200, true},
        {"same value again", 0x00010200, false},
        {"bit 29 set, bit 9 cleared", 0x20010000, true},
        {"bit 23 only changes", 0x20810000, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        size_t before = sink.posts.size();
        // Written in another letter case than the one registered, so the match must ignore case as
        // lookups do.
        set_dword(HKLM, u"SYSTEM\\State\\Phone", u"status", s.value);
        ASSERT_EQ(sink.posts.size(), before + (s.posts ? 1 : 0));
        if (s.posts) {
            EXPECT_EQ(sink.posts.back().message, 0x904u);
            EXPECT_EQ(sink.posts.back().window, 0x1234u);
            // The value arrives whole, not masked: the third step delivers 0x00010200 with bit 9
            // still in it.
            EXPECT_EQ(sink.posts.back().wparam, s.value);  // the new value
        }
    }

    // Without a mask every change notifies, including the first write and a delete.
    sink.posts.clear();
    set_dword(HKLM, u"System\\State\\Hardware", u"Bluetooth", 1);
    set_dword(HKLM, u"System\\State\\Hardware", u"Bluetooth", 1);
    set_dword(HKLM, u"System\\State\\Hardware", u"Bluetooth", 0);
    // The value is already 0, so this post comes from the removal itself and not from a change of
    // number. With the repeated 1 silent, four operations make three posts.
    delete_value(HKLM, u"System\\State\\Hardware", u"Bluetooth");
    ASSERT_EQ(sink.posts.size(), 3u);
    EXPECT_EQ(sink.posts[0].lparam, 5);

    // Closed notifications stay quiet.
    EXPECT_EQ(close_notification(h), 0u);
    EXPECT_EQ(close_notification(any), 0u);
    EXPECT_NE(close_notification(any), 0u);
    sink.posts.clear();
    // Status still holds 0x20810000, so writing 0 changes bits 29 and 16 and would post if the
    // notification were open.
    set_dword(HKLM, u"System\\State\\Phone", u"Status", 0);
    set_dword(HKLM, u"System\\State\\Hardware", u"Bluetooth", 7);
    EXPECT_TRUE(sink.posts.empty());
}

// The sink is called without the store's lock held: it may read the registry.
TEST_F(Registry, SinkMayReadTheStoreAndWritersMayRace)
{
    struct ReadingSink : NotifySink {
        // Atomic because the four writers can be inside post() at the same time.
        std::atomic<int> seen{0};
        void post(uint32_t, uint32_t, uintptr_t, intptr_t) override
        {
            uint32_t v;
            get_dword(HKCU, u"ControlPanel\\MotionSensor", u"EtiquetteRun", &v);
            seen++;
        }
    } reading;
    set_notify_sink(&reading);
    NotifyHandle h = 0;
    notify_window(HKCU, u"ControlPanel\\MotionSensor", u"EtiquetteRun", 1, 0x90B, 0, {}, &h);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            // The threads write separate series: thread 0 writes 1, 5, 9 and so on, thread 3
            // writes 4, 8, up to 800. No number occurs twice and none is 0, so in whatever order
            // they mix each write is a change, giving exactly 4 * 200 = 800 posts.
            for (uint32_t i = 0; i < 200; ++i)
                set_dword(HKCU, u"ControlPanel\\MotionSensor", u"EtiquetteRun", i * 4 + t + 1);
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(reading.seen.load(), 800);
    close_notification(h);
    // The local sink is destroyed when the test body ends, before TearDown runs, so the store must
    // let go of it here. The writers have been joined by now, so none is still posting.
    set_notify_sink(&sink);
}

}  // namespace
