#include "platform/win/remote.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"
#include "platform/trace/trace.h"

namespace plat::win::remote {

namespace {

// One request on the wire, little-endian as the host writes it: what to do, then the
// message. Both ends are this program on this machine.
struct Wire {
    uint32_t kind;  // 1 post, 2 set foreground
    uint32_t msg;
    uint64_t wparam;
    int64_t lparam;
};
static_assert(sizeof(Wire) == 24);

uint64_t fnv1a(std::string_view s)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Instances meet when they share a session: $QV_SESSION, else the user and the phone root.
std::string session()
{
    if (const char* s = std::getenv("QV_SESSION"); s && *s)
        return s;
    return std::to_string(getuid()) + "-" + std::to_string(fnv1a(phone_root()) & 0xFFFFFFFF);
}

std::string socket_name(std::u16string_view class_name, std::u16string_view title)
{
    std::u16string cls(class_name);
    for (char16_t& c : cls)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    std::string key = u16_to_utf8(cls) + '\x1f' + u16_to_utf8(title);
    std::string name = "qv-wm/" + session() + "/" + key;
    if (name.size() > 100) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
        name = "qv-wm/" + session() + "/#" + buf;
    }
    return name;
}

socklen_t make_addr(const std::string& name, sockaddr_un* a)
{
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    // Abstract namespace: a leading NUL, no file, gone when the last descriptor closes.
    std::memcpy(a->sun_path + 1, name.data(), std::min(name.size(), sizeof a->sun_path - 2));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof a->sun_path - 2));
}

struct Published {
    Hwnd hwnd;
    int fd;
};

// The listener waits on an epoll set rather than poll(): poll holds a reference to every
// socket it watches until it wakes, and while it does a withdrawn window's name stays
// bound, so a window published again under that name could not bind it. A socket leaves
// an epoll set when it is closed, and its name goes with it, except for the moment the
// listener looks at that socket's readiness: it then holds the socket until it has looked.
struct Listener {
    std::mutex mu;
    std::vector<Published> published;
    std::vector<std::string> withdrawn;     // names this process closed, most recent last
    std::vector<std::string> remote_names;  // index = (handle without the bit) >> 1
    int epoll_fd = -1;
    Handle thread = 0;
};

Listener& lst()
{
    static Listener* l = new Listener;  // the listener thread may outlive static destruction
    return *l;
}

void serve_one(int c, Hwnd h)
{
    // A short read time-out: a peer that connects and says nothing must not stall us.
    timeval tv{0, 200000};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Wire w;
    size_t got = 0;
    while (got < sizeof w) {
        ssize_t n = read(c, reinterpret_cast<char*>(&w) + got, sizeof w - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(c);
    if (got != sizeof w)
        return;
    trace::recordf("window", "remote %u msg %x to %x", w.kind, w.msg, h);
    if (w.kind == 1)
        post_message(h, w.msg, WParam(w.wparam), LParam(w.lparam));
    else if (w.kind == 2)
        set_foreground_window(h);
}

// What an event carries: the window and its socket.
uint64_t event_key(Hwnd h, int fd) { return uint64_t(h) << 32 | uint32_t(fd); }

uint32_t listen_loop()
{
    // It waits on other programs, not on the clock: a clock that moves when the
    // program's threads all wait does not count it.
    clock_thread_exit();
    Listener& l = lst();
    for (;;) {
        epoll_event events[8];
        const int n = epoll_wait(l.epoll_fd, events, 8, -1);
        for (int i = 0; i < n; ++i) {
            const Hwnd owner = Hwnd(events[i].data.u64 >> 32);
            const int fd = int(uint32_t(events[i].data.u64));
            std::unique_lock lk(l.mu);
            // Still published? It may have gone (and its descriptor been reused) since
            // the event was reported.
            bool live = false;
            for (const Published& p : l.published)
                if (p.fd == fd && p.hwnd == owner)
                    live = true;
            if (!live)
                continue;
            // Accepted under the lock, so the descriptor cannot be closed under us;
            // served outside it, as activating a window may wait for its thread.
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            lk.unlock();
            if (c >= 0)
                serve_one(c, owner);
        }
    }
    return 0;
}

bool ensure_listener_locked(Listener& l)
{
    if (l.thread)
        return true;
    if (l.epoll_fd < 0)
        l.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (l.epoll_fd < 0)
        return false;
    l.thread = create_thread([] { return listen_loop(); }, ThreadStart::Running);
    return l.thread != 0;
}

bool send_wire(Hwnd remote, const Wire& w)
{
    std::string name;
    {
        std::lock_guard lk(lst().mu);
        size_t idx = (remote & ~kRemoteBit) >> 1;
        if (idx >= lst().remote_names.size())
            return false;
        name = lst().remote_names[idx];
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un a;
    socklen_t len = make_addr(name, &a);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && write(fd, &w, sizeof w) == ssize_t(sizeof w);
    close(fd);
    return ok;
}

bool withdrawn_here(Listener& l, const sockaddr_un& a, socklen_t len)
{
    const std::string name(reinterpret_cast<const char*>(&a), len);
    std::lock_guard lk(l.mu);
    return std::find(l.withdrawn.begin(), l.withdrawn.end(), name) != l.withdrawn.end();
}

}  // namespace

void publish(Hwnd h, std::u16string_view class_name, std::u16string_view title)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    sockaddr_un a;
    socklen_t len = make_addr(socket_name(class_name, title), &a);
    // Taken means another window (here or in another instance) already answers to this
    // class and title; that one stays the one found. A name this process withdrew a moment
    // ago may still be held by the listener's look at the old socket: that is over within
    // a few milliseconds, so the bind is tried again for a while.
    Listener& l = lst();
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    if (!bound && errno == EADDRINUSE && withdrawn_here(l, a, len)) {
        for (int tries = 0; tries < 100 && !bound && errno == EADDRINUSE; ++tries) {
            usleep(1000);
            bound = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
        }
    }
    if (!bound || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    std::lock_guard lk(l.mu);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = event_key(h, fd);
    if (!ensure_listener_locked(l) || epoll_ctl(l.epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close(fd);
        return;
    }
    l.published.push_back(Published{h, fd});
}

void unpublish(Hwnd h)
{
    Listener& l = lst();
    std::lock_guard lk(l.mu);
    for (auto it = l.published.begin(); it != l.published.end();) {
        if (it->hwnd == h) {
            // Refuse connections at once, even while a child process started a moment
            // ago still holds a copy of the descriptor; closing it (the listener's epoll
            // set holds no reference) frees the name.
            sockaddr_un a;
            socklen_t alen = sizeof a;
            if (getsockname(it->fd, reinterpret_cast<sockaddr*>(&a), &alen) == 0) {
                std::string name(reinterpret_cast<const char*>(&a), alen);
                std::erase(l.withdrawn, name);
                l.withdrawn.push_back(std::move(name));
                if (l.withdrawn.size() > 16)
                    l.withdrawn.erase(l.withdrawn.begin());
            }
            shutdown(it->fd, SHUT_RDWR);
            close(it->fd);
            it = l.published.erase(it);
        } else {
            ++it;
        }
    }
}

Hwnd find(std::u16string_view class_name, std::u16string_view title)
{
    const std::string name = socket_name(class_name, title);
    {
        // Our own published windows are found by the local search; never loop back.
        std::lock_guard lk(lst().mu);
        for (const Published& p : lst().published) {
            sockaddr_un mine;
            socklen_t mlen = sizeof mine;
            if (getsockname(p.fd, reinterpret_cast<sockaddr*>(&mine), &mlen) == 0 &&
                std::string(mine.sun_path + 1, mlen - offsetof(sockaddr_un, sun_path) - 1) == name)
                return 0;
        }
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_un a;
    socklen_t len = make_addr(name, &a);
    bool there = connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    if (there) {
        // A probe: an empty request that the other side drops.
        Wire w{0, 0, 0, 0};
        if (write(fd, &w, sizeof w) < 0) {}
    }
    close(fd);
    if (!there)
        return 0;
    std::lock_guard lk(lst().mu);
    auto& names = lst().remote_names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return kRemoteBit | Hwnd(i << 1);
    names.push_back(name);
    return kRemoteBit | Hwnd((names.size() - 1) << 1);
}

bool post(Hwnd remote, uint32_t msg, WParam wp, LParam lp)
{
    return send_wire(remote, Wire{1, msg, uint64_t(wp), int64_t(lp)});
}

bool set_foreground(Hwnd remote) { return send_wire(remote, Wire{2, 0, 0, 0}); }

void shutdown()
{
    Listener& l = lst();
    std::lock_guard lk(l.mu);
    for (const Published& p : l.published)
        close(p.fd);
    l.published.clear();
}

}  // namespace plat::win::remote
