#include "stepped_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qvtest {

namespace {

// True when no thread of the process but `self` can run: each is asleep (S), stopped
// or gone. A thread woken by another is runnable (R) from that moment, before it runs.
bool others_blocked(long self)
{
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return true;
    bool blocked = true;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (std::atol(e->d_name) == self)
            continue;
        char path[sizeof "/proc/self/task//stat" + sizeof e->d_name];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;  // ended meanwhile
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0)
            continue;
        buf[n] = 0;
        // "tid (name) S ...": the name may hold spaces and parentheses.
        const char* close_paren = std::strrchr(buf, ')');
        if (close_paren == nullptr || close_paren[1] == 0)
            continue;
        const char state = close_paren[2];
        if (state == 'R' || state == 'D' || state == 'W') {
            blocked = false;
            break;
        }
    }
    closedir(dir);
    return blocked;
}

}  // namespace

SteppedClock::SteppedClock(uint64_t start_ms) : m_clock(start_ms)
{
    m_clock.set_auto_advance(false);
    plat::set_clock(&m_clock);
    m_thread = std::thread([this] { run(); });
}

SteppedClock::~SteppedClock()
{
    m_stop = true;
    m_thread.join();
    plat::set_clock(nullptr);
}

void SteppedClock::run()
{
    const long self = syscall(SYS_gettid);
    using Real = std::chrono::steady_clock;
    while (!m_stop.load()) {
        // Settled: every timed wait has seen the time and nobody can run, twice in a
        // row (a wait that ends and a thread it wakes are seen in between).
        const auto since = Real::now();
        int quiet = 0;
        while (quiet < 2 && !m_stop.load()) {
            if (m_clock.polls_caught_up() && others_blocked(self)) {
                ++quiet;
                continue;
            }
            quiet = 0;
            if (Real::now() - since > std::chrono::seconds(30)) {
                ++m_forced;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        if (m_stop.load())
            break;
        // Nothing happens before the first sleep or timed wait ends: go there at once.
        const uint64_t now = m_clock.now_ms(), next = m_clock.next_deadline();
        m_clock.advance(next != UINT64_MAX && next > now + 1 ? next - now : 1);
        ++m_steps;
    }
}

}  // namespace qvtest
