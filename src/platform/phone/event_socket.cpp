#include "platform/phone/event_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs/path.h"
#include "platform/phone/events.h"
#include "platform/trace/trace.h"

namespace plat::phone {

namespace {

constexpr char kSocketName[] = "qv-phone.sock";
// How long a client may take to send its request.
constexpr uint64_t kRequestTimeoutMs = 2000;
// The most clients served at once (others wait in the listen queue).
constexpr size_t kMostClients = 64;
// A request line: an event and its deadline.
constexpr size_t kMaxRequestLine = kMaxEventLine + 32;
// How much longer than its deadline the client waits for the answer: the time an event
// taken just before the deadline may need to be applied.
constexpr uint32_t kAnswerGraceMs = 3000;

// The machine's monotonic time, the same in every process: the client's deadline is read
// against it by the program.
uint64_t monotonic_ms()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// A socket address for the path. A path too long for the address is reached through the
// folder's descriptor instead (kept open in dir_fd while the address is used).
bool socket_address(const std::string& path, sockaddr_un* addr, int* dir_fd)
{
    *dir_fd = -1;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string use = path;
    if (use.size() >= sizeof addr->sun_path) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return false;
        *dir_fd = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dir_fd < 0)
            return false;
        use = "/proc/self/fd/" + std::to_string(*dir_fd) + path.substr(slash);
        if (use.size() >= sizeof addr->sun_path)
            return false;
    }
    std::memcpy(addr->sun_path, use.c_str(), use.size());
    return true;
}

// How a connection to the socket ended, for the client to say what happened.
enum class Reach { Connected, NoProgram, Refused, Busy, Unreachable };

// Connects to the socket, waiting at most timeout_ms for a program whose queue of
// connections is full to take it.
int connect_to(const std::string& path, uint32_t timeout_ms, Reach* reach, std::string* why)
{
    auto fail = [&](Reach r, const std::string& w) {
        if (reach)
            *reach = r;
        if (why)
            *why = w;
        return -1;
    };
    sockaddr_un addr;
    int dir_fd = -1;
    if (!socket_address(path, &addr, &dir_fd))
        return fail(errno == EACCES ? Reach::Refused : Reach::NoProgram,
                    errno == EACCES ? "qv's phone root " + path + " is not open to you (" + std::strerror(errno) + ")"
                                    : "no qv runs on this phone root: there is no " + path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int r = -1;
    if (fd >= 0) {
        // A connect to a program whose queue is full waits as long as a send may.
        timeval tv{time_t(timeout_ms / 1000), suseconds_t(timeout_ms % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        do
            r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        while (r != 0 && errno == EINTR);
    }
    const int err = errno;
    if (dir_fd >= 0)
        ::close(dir_fd);
    if (r == 0) {
        if (reach)
            *reach = Reach::Connected;
        return fd;
    }
    if (fd >= 0)
        ::close(fd);
    const std::string sys = std::string(" (") + std::strerror(err) + ")";
    switch (err) {
    case ENOENT:
        return fail(Reach::NoProgram, "no qv runs on this phone root: there is no " + path);
    case ECONNREFUSED:
        return fail(Reach::NoProgram, "no qv runs on this phone root: " + path + " is left from one that is gone");
    case EACCES:
    case EPERM:
        return fail(Reach::Refused, "refused: the qv on " + path + " takes events only from its own user" + sys);
    case EAGAIN:
    case ETIMEDOUT:
        return fail(Reach::Busy, "the qv on " + path + " did not take the connection within " +
                                     std::to_string(timeout_ms) + " ms; nothing was applied");
    default:
        return fail(Reach::Unreachable, "cannot reach " + path + sys);
    }
}

bool write_all(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

// The client reads the answer up to its line feed. False when it is too long, never
// ends or holds a NUL byte.
bool read_line(int fd, int timeout_ms, size_t limit, std::string* line, std::string* why)
{
    line->clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            *why = "no line in time";
            return false;
        }
        char buf[128];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = "the connection ended";
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n')
                return true;
            if (buf[i] == '\0') {
                *why = "a NUL byte";
                return false;
            }
            *line += buf[i];
            if (line->size() > limit) {
                *why = "a line too long";
                return false;
            }
        }
    }
}

class Server {
public:
    bool start(std::string* error)
    {
        std::lock_guard lk(m_mu);
        if (m_thread.joinable())
            return true;
        m_path = event_socket_path();
        auto fail = [&](const std::string& why) {
            if (error)
                *error = why;
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            return false;
        };
        struct stat st;
        if (::lstat(m_path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode))
                return fail(m_path + " exists and is not a socket");
            if (const int other = connect_to(m_path, 1000, nullptr, nullptr); other >= 0) {
                ::close(other);
                return fail("another program listens on " + m_path);
            }
            ::unlink(m_path.c_str());  // left by a program that is gone
        }
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return fail(std::string("socket: ") + std::strerror(errno));
        // The file the bind makes takes the socket's mode: nobody else may open it at
        // any moment.
        ::fchmod(m_fd, 0600);
        sockaddr_un addr;
        int dir_fd = -1;
        if (!socket_address(m_path, &addr, &dir_fd))
            return fail("cannot make a socket at " + m_path);
        const int b = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const int err = errno;
        if (dir_fd >= 0)
            ::close(dir_fd);
        if (b != 0)
            return fail("bind " + m_path + ": " + std::strerror(err));
        ::chmod(m_path.c_str(), 0600);
        if (::lstat(m_path.c_str(), &st) == 0)
            m_inode = st.st_ino;
        if (::listen(m_fd, SOMAXCONN) != 0)
            return fail(std::string("listen: ") + std::strerror(errno));
        m_stop = false;
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { serve(); });
        trace::recordf("phone", "event socket %s", m_path.c_str());
        return true;
    }

    void stop()
    {
        std::lock_guard lk(m_mu);
        if (!m_thread.joinable())
            return;
        m_stop = true;
        if (m_wake >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
        }
        m_thread.join();
        if (m_wake >= 0)
            ::close(m_wake);
        m_wake = -1;
        ::close(m_fd);
        m_fd = -1;
        // Only our own socket: a later program may have made the name its own.
        struct stat st;
        if (::lstat(m_path.c_str(), &st) == 0 && st.st_ino == m_inode)
            ::unlink(m_path.c_str());
    }

private:
    // A client being served: what it has sent so far, and until when it may take.
    struct Client {
        int fd = -1;
        std::string line;
        uint64_t deadline_ms = 0;
    };

    // Serves every client as its bytes come: one that is slow or idle holds up nobody
    // else, and is answered and let go once its time is up. The thread sleeps until a
    // client connects or sends, a client's time runs out, or the stop wakes it (without
    // the stop's descriptor it looks at the stop every 50 ms).
    void serve()
    {
        std::vector<Client> clients;
        std::vector<pollfd> p;
        while (!m_stop.load()) {
            p.clear();
            p.push_back({m_wake, POLLIN, 0});
            // Beyond the most it serves at once, further clients wait in the listen queue.
            p.push_back({clients.size() < kMostClients ? m_fd : -1, POLLIN, 0});
            uint64_t next = UINT64_MAX;
            for (const Client& c : clients) {
                p.push_back({c.fd, POLLIN, 0});
                next = std::min(next, c.deadline_ms);
            }
            const uint64_t now = monotonic_ms();
            int wait_ms = next == UINT64_MAX ? -1 : int(std::min<uint64_t>(next > now ? next - now : 0, 60000));
            if (m_wake < 0)
                wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
            const int n = ::poll(m_wake >= 0 ? p.data() : p.data() + 1, nfds_t(m_wake >= 0 ? p.size() : p.size() - 1),
                                 wait_ms);
            if (n < 0 && errno != EINTR)
                break;
            // The clients first: a new one is added after them.
            std::vector<Client> still;
            for (size_t i = 0; i < clients.size(); ++i) {
                Client& c = clients[i];
                const bool readable = n > 0 && (p[i + 2].revents & (POLLIN | POLLHUP | POLLERR));
                if ((readable && take(c)) || timed_out(c))
                    ::close(c.fd);
                else
                    still.push_back(c);
            }
            clients.swap(still);
            if (n > 0 && (p[1].revents & POLLIN)) {
                const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    Client client{c, {}, monotonic_ms() + kRequestTimeoutMs};
                    if (!admitted(c))
                        ::close(c);
                    else
                        clients.push_back(std::move(client));
                }
            }
        }
        for (const Client& c : clients)
            ::close(c.fd);
    }

    // Only the phone's owner may send it events.
    static bool admitted(int c)
    {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            answer(c, "error: refused: only the phone's owner may send it events\n");
            return false;
        }
        return true;
    }

    static void answer(int c, const std::string& text)
    {
        [[maybe_unused]] const ssize_t n = ::send(c, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // A client whose time is up without a whole request is answered; true when done.
    static bool timed_out(const Client& c)
    {
        if (monotonic_ms() < c.deadline_ms)
            return false;
        answer(c.fd, "error: the request did not end with a line feed in time\n");
        return true;
    }

    // Reads what the client sent; true when it is done with (answered or gone).
    static bool take(Client& c)
    {
        char buf[512];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return false;
        if (n <= 0) {
            answer(c.fd, "error: the request ended without a line feed\n");
            return true;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                answer(c.fd, apply(c.line) + "\n");
                return true;
            }
            if (buf[i] == '\0') {
                answer(c.fd, "error: the request holds a NUL byte\n");
                return true;
            }
            c.line += buf[i];
            if (c.line.size() > kMaxRequestLine) {
                answer(c.fd, "error: the request is longer than " + std::to_string(kMaxEventLine) + " bytes\n");
                return true;
            }
        }
        return false;
    }

    // A whole request: "[@DEADLINE ]EVENT", the deadline the client's monotonic time
    // after which it no longer waits for the answer. An event that comes too late is
    // dropped unapplied, so that the client's "not applied" stays true; one taken in
    // time is applied and then acknowledged.
    static std::string apply(std::string line)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '@') {
            const size_t blank = line.find(' ');
            char* end = nullptr;
            const unsigned long long deadline = std::strtoull(line.c_str() + 1, &end, 10);
            if (blank == std::string::npos || end != line.c_str() + blank)
                return "error: a deadline is '@' and a number";
            if (monotonic_ms() > deadline)
                return "error: late: the event came after its sender stopped waiting, and was dropped";
            line.erase(0, blank + 1);
        }
        if (line.size() > kMaxEventLine)
            return "error: the request is longer than " + std::to_string(kMaxEventLine) + " bytes";
        PhoneEvent e;
        std::string why;
        if (!parse_event(line, &e, &why))
            return "error: " + why;
        cause_event(e);
        return "ok";
    }

    std::mutex m_mu;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_fd = -1;
    int m_wake = -1;  // an eventfd the stop writes to
    std::string m_path;
    ino_t m_inode = 0;
};

Server& server()
{
    static auto* s = new Server;
    return *s;
}

}  // namespace

std::string event_socket_path() { return phone_root() + "/" + kSocketName; }

bool start_event_server(std::string* error) { return server().start(error); }
void stop_event_server() { server().stop(); }

int send_event(const std::string& event, std::string* reply, uint32_t timeout_ms)
{
    auto done = [&](int code, const std::string& text) {
        if (reply)
            *reply = text;
        return code;
    };
    // A wrong event is wrong whether or not a program runs: it is not sent.
    if (event.find_first_of("\r\n") != std::string::npos)
        return done(1, "an event is one line");
    if (event.size() > kMaxEventLine)
        return done(1, "the event is " + std::to_string(event.size()) + " bytes long; the longest taken is " +
                           std::to_string(kMaxEventLine));
    std::string why;
    if (!parse_event(event, nullptr, &why))
        return done(1, why);
    Reach reach = Reach::Unreachable;
    const int fd = connect_to(event_socket_path(), timeout_ms, &reach, &why);
    if (fd < 0)
        return done(reach == Reach::Refused ? 1 : 2, why);
    // The program drops the event if it comes to it after this time, and the answer is
    // awaited a little longer than that: what comes back then is the whole truth.
    const uint64_t deadline = monotonic_ms() + timeout_ms;
    std::string answer;
    const bool sent = write_all(fd, "@" + std::to_string(deadline) + " " + event + "\n");
    const bool got = sent && read_line(fd, int(timeout_ms + kAnswerGraceMs), 4096, &answer, &why);
    ::close(fd);
    if (!sent)
        return done(2, "qv closed the connection before the event was sent; nothing was applied");
    if (!got)
        return done(3, "qv took the event but did not answer within " + std::to_string(timeout_ms + kAnswerGraceMs) +
                           " ms; it may have been applied");
    if (answer == "ok")
        return done(0, answer);
    std::string text = answer.rfind("error: ", 0) == 0 ? answer.substr(7) : answer;
    if (text.rfind("late: ", 0) == 0)
        return done(2, "qv did not take the event within " + std::to_string(timeout_ms) + " ms; nothing was applied");
    return done(1, text);
}

}  // namespace plat::phone
