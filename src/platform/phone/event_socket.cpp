#include "platform/phone/event_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/fs/path.h"
#include "platform/phone/events.h"
#include "platform/trace/trace.h"

namespace plat::phone {

namespace {

constexpr char kSocketName[] = "qv-phone.sock";
constexpr int kRequestTimeoutMs = 2000;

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

int connect_to(const std::string& path, std::string* why)
{
    sockaddr_un addr;
    int dir_fd = -1;
    if (!socket_address(path, &addr, &dir_fd)) {
        if (why)
            *why = "cannot reach " + path;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int r = -1;
    if (fd >= 0)
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    if (dir_fd >= 0)
        ::close(dir_fd);
    if (r != 0) {
        if (fd >= 0)
            ::close(fd);
        if (why)
            *why = "no running qv listens on " + path + " (" + std::strerror(err) + ")";
        return -1;
    }
    return fd;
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

// Reads up to a line feed. False when the line is too long, never ends or holds a byte
// no event has.
bool read_line(int fd, int timeout_ms, size_t limit, std::string* line, std::string* why)
{
    line->clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            *why = "the request did not end with a line feed in time";
            return false;
        }
        char buf[128];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = "the request ended without a line feed";
            return false;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n')
                return true;
            if (buf[i] == '\0') {
                *why = "the request holds a NUL byte";
                return false;
            }
            *line += buf[i];
            if (line->size() > limit) {
                *why = "the request is longer than " + std::to_string(limit) + " bytes";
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
            if (const int other = connect_to(m_path, nullptr); other >= 0) {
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
        if (::listen(m_fd, 8) != 0)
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
    void serve()
    {
        // The thread sleeps until a client connects or the stop wakes it (without the
        // stop's descriptor it looks at the stop every 50 ms).
        while (!m_stop.load()) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(p, m_wake >= 0 ? 2 : 1, m_wake >= 0 ? -1 : 50) <= 0 || !(p[0].revents & POLLIN))
                continue;
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            handle(c);
            ::close(c);
        }
    }

    static void handle(int c)
    {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
            write_all(c, "error: only the phone's owner may send it events\n");
            return;
        }
        std::string line, why;
        if (!read_line(c, kRequestTimeoutMs, kMaxEventLine, &line, &why)) {
            write_all(c, "error: " + why + "\n");
            return;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        PhoneEvent e;
        if (!parse_event(line, &e, &why)) {
            write_all(c, "error: " + why + "\n");
            return;
        }
        cause_event(e);
        write_all(c, "ok\n");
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
    if (event.find_first_of("\r\n") != std::string::npos) {
        if (reply)
            *reply = "an event is one line";
        return 1;
    }
    std::string why;
    const int fd = connect_to(event_socket_path(), &why);
    if (fd < 0) {
        if (reply)
            *reply = why;
        return 2;
    }
    std::string answer;
    const bool sent = write_all(fd, event + "\n");
    const bool got = sent && read_line(fd, int(timeout_ms), 4096, &answer, &why);
    ::close(fd);
    if (!got) {
        if (reply)
            *reply = sent ? "no answer from qv: " + why : "cannot send to qv";
        return 2;
    }
    if (answer == "ok") {
        if (reply)
            *reply = answer;
        return 0;
    }
    if (reply)
        *reply = answer.rfind("error: ", 0) == 0 ? answer.substr(7) : answer;
    return 1;
}

}  // namespace plat::phone
