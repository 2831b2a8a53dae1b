#include "platform/phone/machine_scheduler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace plat::phone {

namespace {

// Runs a program found on PATH with `input` on its standard input; its exit status
// (-1 when it cannot run) and its standard output and error together.
int run(const std::vector<std::string>& argv, const std::string& input, std::string* output)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (r != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return -1;
    }
    if (!input.empty()) [[maybe_unused]]
        const ssize_t w = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        if (output)
            output->append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// A shell word: the text in single quotes.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Numbers the jobs this process hands to the machine, whichever thread asks.
std::atomic<uint32_t> g_serial{0};

}  // namespace

MachineScheduler machine_scheduler()
{
    if (on_path("systemd-run") && on_path("systemctl") &&
        run({"systemctl", "--user", "show-environment"}, "", nullptr) == 0)
        return MachineScheduler::Systemd;
    if (on_path("at") && on_path("atrm"))
        return MachineScheduler::At;
    return MachineScheduler::None;
}

const char* scheduler_name(MachineScheduler s)
{
    return s == MachineScheduler::Systemd ? "systemd" : s == MachineScheduler::At ? "at" : "none";
}

std::string schedule_job(FileTime local_start, const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env, std::string* why)
{
    LocalTime t;
    if (argv.empty() || !file_time_to_fields(local_start, &t)) {
        if (why)
            *why = "nothing to run, or no time";
        return "";
    }
    const MachineScheduler s = machine_scheduler();
    std::string out;
    if (s == MachineScheduler::Systemd) {
        char when[80];
        std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                      unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
        const std::string unit = "qv-reminder-" + std::to_string(::getpid()) + "-" + std::to_string(++g_serial) + "-" +
                                 std::to_string(local_start % 1000000007ull);
        std::vector<std::string> cmd = {"systemd-run",
                                        "--user",
                                        "--quiet",
                                        "--collect",
                                        "--unit=" + unit,
                                        "--on-calendar=" + std::string(when),
                                        "--timer-property=AccuracySec=1s"};
        for (const auto& [k, v] : env)
            cmd.push_back("--setenv=" + k + "=" + v);
        cmd.push_back("--");
        cmd.insert(cmd.end(), argv.begin(), argv.end());
        if (run(cmd, "", &out) != 0) {
            if (why)
                *why = "systemd-run refused: " + out;
            return "";
        }
        return "systemd:" + unit;
    }
    if (s == MachineScheduler::At) {
        char when[32];
        std::snprintf(when, sizeof when, "%04u%02u%02u%02u%02u.%02u", unsigned(t.year), unsigned(t.month),
                      unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
        std::string script;
        for (const auto& [k, v] : env)
            script += k + "=" + quoted(v) + " ";
        for (const auto& a : argv)
            script += quoted(a) + " ";
        script += "\n";
        if (run({"at", "-t", when}, script, &out) != 0) {
            if (why)
                *why = "at refused: " + out;
            return "";
        }
        // "job N at <time>"
        const size_t job = out.find("job ");
        if (job == std::string::npos) {
            if (why)
                *why = "at gave no job number: " + out;
            return "";
        }
        return "at:" + std::to_string(std::strtoul(out.c_str() + job + 4, nullptr, 10));
    }
    if (why)
        *why = "this machine has no scheduler (neither a systemd user manager nor at)";
    return "";
}

bool cancel_job(const std::string& id)
{
    if (id.rfind("systemd:", 0) == 0)
        return run({"systemctl", "--user", "stop", id.substr(8) + ".timer"}, "", nullptr) == 0;
    if (id.rfind("at:", 0) == 0)
        return run({"atrm", id.substr(3)}, "", nullptr) == 0;
    return false;
}

}  // namespace plat::phone
