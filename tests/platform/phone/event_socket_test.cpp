// qv-phone's exchange with the running program: one line each way over a socket in the
// phone root that only its owner may open; wrong requests are answered and change
// nothing; clients that come at once are served in turn.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs/path.h"
#include "platform/phone/event_socket.h"
#include "platform/registry/registry.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using plat::registry::Root;

uint32_t earjack()
{
    uint32_t v = 99;
    plat::registry::get_dword(Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", &v);
    return v;
}

// A raw connection, for what the tool never sends.
struct Raw {
    int fd = -1;
    Raw()
    {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string p = plat::phone::event_socket_path();
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Raw()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
    void end_writing() { ::shutdown(fd, SHUT_WR); }
    std::string reply(int timeout_ms = 5000)
    {
        std::string r;
        char c;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, timeout_ms) > 0 && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
            r += c;
        return r;
    }
};

struct PhoneSocket : ::testing::Test {
    fs::path root;
    void SetUp() override
    {
        // A short root: the socket's name must fit an address.
        root = fs::path("/tmp") / ("qvps-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        plat::set_phone_root(root.string());
        plat::registry::clear();
    }
    void TearDown() override
    {
        plat::phone::stop_event_server();
        plat::set_phone_root("");
        fs::remove_all(root);
    }
    void start()
    {
        std::string why;
        ASSERT_TRUE(plat::phone::start_event_server(&why)) << why;
    }
};

TEST_F(PhoneSocket, OnlyTheOwnerMayOpenIt)
{
    start();
    struct stat st;
    ASSERT_EQ(::lstat(plat::phone::event_socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    plat::phone::stop_event_server();
    EXPECT_FALSE(fs::exists(plat::phone::event_socket_path())) << "the socket outlived its program";
}

TEST_F(PhoneSocket, AnEventIsCausedAndAcknowledged)
{
    start();
    std::string reply;
    EXPECT_EQ(plat::phone::send_event("earphone in", &reply), 0) << reply;
    EXPECT_EQ(earjack(), 1u);
    EXPECT_EQ(plat::phone::send_event("EARPHONE   out", &reply), 0) << reply;
    EXPECT_EQ(earjack(), 0u);
}

// Unknown and malformed requests each get their reason back, and the phone is as it was.
TEST_F(PhoneSocket, WrongRequestsAreAnsweredAndChangeNothing)
{
    start();
    std::string reply;
    EXPECT_EQ(plat::phone::send_event("earphone sideways", &reply), 1);
    EXPECT_NE(reply.find("in or out"), std::string::npos) << reply;
    EXPECT_EQ(plat::phone::send_event("juggle", &reply), 1);
    EXPECT_NE(reply.find("unknown phone event"), std::string::npos) << reply;
    EXPECT_EQ(plat::phone::send_event("earphone in\nearphone out", &reply), 1);  // one line only

    struct Case {
        std::string bytes;
        bool close_after;
        const char* reason;
    };
    const Case cases[] = {
        {"earphone in", true, "without a line feed"},       {std::string(300, 'a') + "\n", false, "longer than"},
        {std::string("earphone in\0\n", 13), false, "NUL"}, {"\n", false, "no event"},
        {"earphone \x7f in\n", false, "plain words"},
    };
    for (const Case& c : cases) {
        Raw r;
        ASSERT_GE(r.fd, 0);
        r.send(c.bytes);
        if (c.close_after)
            r.end_writing();
        const std::string got = r.reply();
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        EXPECT_NE(got.find(c.reason), std::string::npos) << got;
    }
    EXPECT_EQ(earjack(), 99u) << "a wrong request changed the phone";
}

// A second client while the first is still writing waits its turn; neither is lost.
TEST_F(PhoneSocket, TwoClientsAtOnceAreServedInTurn)
{
    start();
    Raw first;
    ASSERT_GE(first.fd, 0);
    first.send("earphone ");  // not finished yet
    Raw second;
    ASSERT_GE(second.fd, 0);
    second.send("bluetooth on\n");
    first.send("in\n");
    EXPECT_EQ(first.reply(), "ok");
    EXPECT_EQ(second.reply(), "ok");
    EXPECT_EQ(earjack(), 1u);
    uint32_t bt = 0;
    plat::registry::get_dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", &bt);
    EXPECT_EQ(bt, 4u);
}

TEST_F(PhoneSocket, NoProgramNoSocketAndWhatIsNotOursIsLeftAlone)
{
    std::string reply;
    EXPECT_EQ(plat::phone::send_event("sleep", &reply), 2);
    EXPECT_NE(reply.find("no qv runs"), std::string::npos) << reply;
    // A wrong event is wrong, and one too long is refused, whether or not a program runs.
    EXPECT_EQ(plat::phone::send_event("earphone sideways", &reply), 1);
    EXPECT_NE(reply.find("in or out"), std::string::npos) << reply;
    EXPECT_EQ(plat::phone::send_event("earphone " + std::string(100000, 'x'), &reply), 1);
    EXPECT_NE(reply.find("longest taken is 256"), std::string::npos) << reply;

    // A socket left by a program that is gone is taken over.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", plat::phone::event_socket_path().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    start();
    EXPECT_EQ(plat::phone::send_event("earphone in", &reply), 0) << reply;
    plat::phone::stop_event_server();

    // A file of another kind under the name is never replaced.
    fs::remove(plat::phone::event_socket_path());
    std::ofstream(plat::phone::event_socket_path()) << "mine";
    std::string why;
    EXPECT_FALSE(plat::phone::start_event_server(&why));
    EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
    std::ifstream in(plat::phone::event_socket_path());
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "mine");
}

// A phone root deeper than a socket address holds still gets its socket.
TEST_F(PhoneSocket, ADeepPhoneRootStillWorks)
{
    fs::path deep = root;
    while (deep.string().size() < 120)
        deep /= "deeper-folder";
    fs::create_directories(deep);
    plat::set_phone_root(deep.string());
    start();
    std::string reply;
    EXPECT_EQ(plat::phone::send_event("earphone in", &reply), 0) << reply;
    EXPECT_EQ(earjack(), 1u);
}

// Clients that connect and send nothing (or half a request) hold up nobody: an event
// sent meanwhile is applied and answered while they are still waiting for theirs, and
// each is let go with its reason once its time is up.
TEST_F(PhoneSocket, IdleClientsHoldUpNobody)
{
    start();
    Raw idle[3];
    idle[2].send("earphone");
    std::string reply;
    EXPECT_EQ(plat::phone::send_event("earphone in", &reply), 0) << reply;
    EXPECT_EQ(earjack(), 1u);
    for (Raw& r : idle) {
        pollfd p{r.fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "an idle client was answered before the event";
    }
    for (Raw& r : idle)
        EXPECT_NE(r.reply().find("in time"), std::string::npos);
}

// An event that reaches the program after its sender stopped waiting (the sender said
// it was not applied) is dropped, so that trying again never causes it twice.
TEST_F(PhoneSocket, AnEventPastItsDeadlineIsDroppedUnapplied)
{
    start();
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    struct Case {
        std::string request;
        std::string reply;
        uint32_t earjack;
    };
    const Case cases[] = {
        {"@" + std::to_string(now - 1) + " earphone in\n", "error: late:", 99},
        {"@soon earphone in\n", "error: a deadline", 99},
        {"@" + std::to_string(now + 60000) + " earphone in\n", "ok", 1},
    };
    for (const Case& c : cases) {
        Raw r;
        ASSERT_GE(r.fd, 0);
        r.send(c.request);
        const std::string got = r.reply();
        EXPECT_EQ(got.rfind(c.reply, 0), 0u) << c.request << got;
        EXPECT_EQ(earjack(), c.earjack) << c.request;
    }
}

// Another user is refused by the socket itself, and told so (not that no qv runs).
TEST_F(PhoneSocket, AnotherUserIsToldItWasRefused)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs to become another user";
    start();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
        std::string reply;
        const int r = plat::phone::send_event("earphone in", &reply);
        [[maybe_unused]] const ssize_t n = ::write(out[1], reply.data(), reply.size());
        ::_exit(r);
    }
    ::close(out[1]);
    std::string reply;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        reply.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << reply;
    EXPECT_NE(reply.find("refused"), std::string::npos) << reply;
    EXPECT_EQ(earjack(), 99u);
}

}  // namespace
