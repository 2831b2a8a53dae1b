// Two real processes: the instance lock, and finding and posting to a window of the other.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/fs/path.h"
#include "platform/win/win.h"
#include "testsupport.h"

extern char** environ;

using namespace plat;
using namespace plat::win;

namespace {

struct Peer {
    pid_t pid = -1;
    FILE* out = nullptr;

    bool start(const std::string& root, const std::string& cls, const std::string& title, const char* mode = nullptr)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::string exe = (qvtest::bin_dir() / "qv-win-peer").string();
        char* argv[] = {exe.data(),
                        const_cast<char*>(root.c_str()),
                        const_cast<char*>(cls.c_str()),
                        const_cast<char*>(title.c_str()),
                        const_cast<char*>(mode),
                        nullptr};
        int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out = fdopen(fds[0], "r");
        return rc == 0;
    }
    std::string line()
    {
        char buf[256];
        if (!out || !std::fgets(buf, sizeof buf, out))
            return "";
        std::string s(buf);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void kill_hard()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Peer()
    {
        kill_hard();
        if (out)
            std::fclose(out);
    }
};

TEST(WinInstances, SecondInstanceFindsThePostsAndTheLockDiesWithItsHolder)
{
    auto root = qvtest::scratch_dir("win_instances");
    set_phone_root(root.string());
    const std::string cls = "QVTestMain" + std::to_string(getpid());
    Peer peer;
    ASSERT_TRUE(peer.start(root.string(), cls, "QV"));
    ASSERT_EQ(peer.line(), "ready");

    bool running = false;
    EXPECT_FALSE(acquire_instance_lock(u"QVRunning", &running));
    EXPECT_TRUE(running);

    std::u16string ucls(cls.begin(), cls.end());
    Hwnd h = find_window(ucls, u"QV");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(find_window(ucls, u"not this title"), 0u);
    EXPECT_TRUE(set_foreground_window(h | 1));
    ASSERT_TRUE(post_message(h, 0x902, 1, 0));
    EXPECT_EQ(peer.line(), "got 902 1 0");
    ASSERT_TRUE(post_message(h, WM_USER + 3, 7, -2));
    EXPECT_EQ(peer.line(), "got 403 7 -2");

    // A killed holder leaves no lock and no window behind.
    peer.kill_hard();
    EXPECT_TRUE(acquire_instance_lock(u"QVRunning", &running));
    EXPECT_FALSE(running);
    EXPECT_EQ(find_window(ucls, u"QV"), 0u);
    EXPECT_FALSE(post_message(h, 0x902, 1, 0));

    // And now this process holds it against the next one.
    Peer late;
    ASSERT_TRUE(late.start(root.string(), cls, "QV"));
    EXPECT_EQ(late.line(), "locked-out 1");
    release_instance_lock(u"QVRunning");
    set_phone_root("");
}

LResult plain_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp) { return def_window_proc(h, msg, wp, lp); }

// A window closed and made again at once (a worker restarted) takes its name back: the
// other instance finds the new one. Each round is one close and one make, as quick as
// the thread can go; the listener of this process must not keep the old name bound.
TEST(WinInstances, AWindowMadeAgainAtOnceIsFoundByTheOtherInstance)
{
    auto root = qvtest::scratch_dir("win_instances_again");
    set_phone_root(root.string());
    const std::string cls = "QVTestAgain" + std::to_string(getpid());
    const std::u16string ucls(cls.begin(), cls.end());
    ASSERT_TRUE(register_class(WindowClass{ucls, plain_proc, 0, 0}));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Hwnd h = create_window(ucls, u"again", 0, 0, 0, 10, 10, 0);
        ASSERT_NE(h, 0u);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(destroy_window(h));
            h = create_window(ucls, u"again", 0, 0, 0, 10, 10, 0);
            ASSERT_NE(h, 0u);
        }
        Peer finder;
        ASSERT_TRUE(finder.start(root.string(), cls, "again", "find"));
        EXPECT_EQ(finder.line(), "found");
        destroy_window(h);
        Peer after;
        ASSERT_TRUE(after.start(root.string(), cls, "again", "find"));
        EXPECT_EQ(after.line(), "none") << "a closed window is still found";
    }
    unregister_class(ucls);
    set_phone_root("");
}

}  // namespace
