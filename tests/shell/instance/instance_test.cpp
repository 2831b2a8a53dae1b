// Single instance with real processes: a second start hands over to the running one and
// exits 0; a killed instance leaves no lock behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/fs/path.h"
#include "platform/win/win.h"
#include "testsupport.h"

// Runs the helper program as real child processes on one scratch root and judges them by exit
// status and by the text each wrote to its own file. Each test starts one child, polls until its
// window is found, and only then starts the next, so which of them came first is never a race.
// Output is read after the exit is collected, when the file is complete.
extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    std::string out_path;
};

Child spawn(const std::string& root, const char* mode, const std::string& out_path)
{
    const std::string exe = (qvtest::bin_dir() / "shell-instance-helper").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(root.c_str()), const_cast<char*>(mode), nullptr};
    Child c;
    c.out_path = out_path;
    EXPECT_EQ(posix_spawn(&c.pid, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

// Blocks until the child ends. Death by a signal maps to 128 plus its number, so SIGKILL (9) gives
// 137, apart from the helper's 0 and 3.
int wait_exit(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string output(const Child& c)
{
    const auto bytes = qvtest::read_file(c.out_path);
    return std::string(bytes.begin(), bytes.end());
}

// Waits until the child's window can be found from here.
bool window_appears(int timeout_ms)
{
    for (int t = 0; t < timeout_ms; t += 20) {
        if (plat::win::find_window(u"QV", u"QV") != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SingleInstance, SecondStartHandsOverAndExits)
{
    const auto dir = qvtest::scratch_dir("instance-second");
    const std::string root = (dir / "phone").string();
    plat::set_phone_root(root);

    Child first = spawn(root, "wait", (dir / "first.txt").string());
    ASSERT_TRUE(window_appears(10000));
    // Also in wait mode: if it wrongly ran on its own, it would print "started" and exit 3 after
    // 20 s.
    Child second = spawn(root, "wait", (dir / "second.txt").string());
    EXPECT_EQ(wait_exit(second.pid), 0);
    EXPECT_EQ(output(second), "");  // it never made a window
    EXPECT_EQ(wait_exit(first.pid), 0);
    EXPECT_EQ(output(first), "started\nsecond\n");
}

TEST(SingleInstance, KilledInstanceLeavesNoLock)
{
    const auto dir = qvtest::scratch_dir("instance-killed");
    const std::string root = (dir / "phone").string();
    plat::set_phone_root(root);

    Child first = spawn(root, "wait", (dir / "first.txt").string());
    ASSERT_TRUE(window_appears(10000));
    // SIGKILL cannot be caught, so the child runs no cleanup of its own.
    kill(first.pid, SIGKILL);
    EXPECT_EQ(wait_exit(first.pid), 128 + SIGKILL);

    Child next = spawn(root, "once", (dir / "next.txt").string());
    // A start handed over to a running instance exits 0 too; only the output tells the two apart.
    EXPECT_EQ(wait_exit(next.pid), 0);
    EXPECT_EQ(output(next), "started\n");  // it ran, not refused by a stale lock
}

}  // namespace
