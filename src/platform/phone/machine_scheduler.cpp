#include "platform/phone/machine_scheduler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/kernel/clock.h"

namespace plat::phone {

namespace {

// The search path: PATH, or the system's default one when PATH is not set (as the exec
// family searches; a program started by a reminder's job has no PATH of its own).
std::string search_path()
{
    if (const char* path = std::getenv("PATH"))
        return path;
    char buf[256] = {};
    const size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
    return n > 0 && n <= sizeof buf ? std::string(buf) : std::string("/bin:/usr/bin");
}

// Where a program of that name is found on the search path ("" when nowhere).
std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : "";
    const std::string p = search_path();
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

// Runs a program found on the search path with `input` on its standard input; its exit
// status (-1 when it cannot run) and its standard output and error together. The
// scheduler's own programs run in the root folder with the bare environment below: the
// machine's `at` copies the caller's environment and folder into each job, and neither
// belongs in it.
int run(const std::vector<std::string>& argv, const std::string& input, std::string* output)
{
    const std::string program = find_program(argv[0]);
    if (program.empty())
        return -1;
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
    posix_spawn_file_actions_addchdir_np(&fa, "/");
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // What the tools themselves need: where to find programs, whose they are, and the
    // user's systemd for systemctl and systemd-run.
    std::vector<std::string> env_text = {"PATH=" + search_path()};
    for (const char* name : {"HOME", "USER", "LOGNAME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
        if (const char* v = std::getenv(name))
            env_text.push_back(std::string(name) + "=" + v);
    std::vector<char*> env;
    for (auto& e : env_text)
        env.push_back(e.data());
    env.push_back(nullptr);
    // The tool's work takes no time of the program's: the thread keeps its turn on the
    // program's clock while it waits for it.
    const ClockOutsideWait outside;
    pid_t pid = 0;
    const int r = posix_spawn(&pid, program.c_str(), &fa, nullptr, args.data(), env.data());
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

bool on_path(const char* name) { return !find_program(name).empty(); }

// A shell word: the text in single quotes.
std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A path as a job started anywhere finds it.
std::string absolute(const std::string& p)
{
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
}

// Numbers the jobs this process hands to the machine, whichever thread asks.
std::atomic<uint32_t> g_serial{0};

// The program a job runs first: it clears the environment the scheduler gives the job
// and sets only the start's own.
constexpr char kEnv[] = "/usr/bin/env";
constexpr char kUnitPrefix[] = "qv-reminder-";

// The job's command: the start's environment and nothing else, then argv.
std::vector<std::string> job_command(const std::vector<std::string>& argv,
                                     const std::vector<std::pair<std::string, std::string>>& env)
{
    std::vector<std::string> cmd = {kEnv, "-i"};
    for (const auto& [k, v] : env)
        cmd.push_back(k + "=" + v);
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return cmd;
}

// A fingerprint of a job's command line (64-bit FNV-1a, in hex).
std::string fingerprint(const std::string& line)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : line)
        h = (h ^ c) * 0x100000001b3ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

// Whether the text of an `at` job (as `at -c` shows it) is the one we made for the
// phone root: a line that starts the program on that phone root, and with a
// fingerprint, exactly the line that was handed over. Jobs of earlier versions (no
// fingerprint) set the phone root without env.
bool at_job_is_ours(const std::string& text, const std::string& phone_root, const std::string& print)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const bool root = line.find(quoted("QV_PHONE_ROOT=" + phone_root) + " ") != std::string::npos ||
                          line.find("QV_PHONE_ROOT=" + quoted(phone_root) + " ") != std::string::npos;
        if (!root || line.find(" '-k205_sdmb'") == std::string::npos)
            continue;
        if (print.empty() || fingerprint(line) == print)
            return true;
    }
    return false;
}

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

std::vector<std::pair<std::string, std::string>> start_environment(const std::string& phone_root)
{
    namespace fs = std::filesystem;
    auto get = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    std::vector<std::pair<std::string, std::string>> env{{"QV_PHONE_ROOT", absolute(phone_root)}};
    if (const std::string b = get("QV_BROADCAST"); !b.empty())
        env.emplace_back("QV_BROADCAST", absolute(b));
    if (const std::string d = get("DISPLAY"); !d.empty()) {
        env.emplace_back("DISPLAY", d);
        // The X server's key: where the session says, else the one in the home folder.
        std::string xauth = get("XAUTHORITY");
        if (xauth.empty() && !get("HOME").empty() && fs::exists(get("HOME") + "/.Xauthority"))
            xauth = get("HOME") + "/.Xauthority";
        if (!xauth.empty())
            env.emplace_back("XAUTHORITY", absolute(xauth));
    }
    if (const std::string w = get("WAYLAND_DISPLAY"); !w.empty())
        env.emplace_back("WAYLAND_DISPLAY", w);
    if (const std::string r = get("XDG_RUNTIME_DIR"); !r.empty())
        env.emplace_back("XDG_RUNTIME_DIR", r);
    return env;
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
    const std::vector<std::string> command = job_command(argv, env);
    std::string out;
    if (s == MachineScheduler::Systemd) {
        char when[80];
        std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.year), unsigned(t.month),
                      unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
        const std::string unit = kUnitPrefix + std::to_string(::getpid()) + "-" + std::to_string(++g_serial) + "-" +
                                 std::to_string(local_start % 1000000007ull);
        std::vector<std::string> cmd = {"systemd-run",
                                        "--user",
                                        "--quiet",
                                        "--collect",
                                        "--unit=" + unit,
                                        "--on-calendar=" + std::string(when),
                                        "--timer-property=AccuracySec=1s",
                                        "--"};
        cmd.insert(cmd.end(), command.begin(), command.end());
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
        std::string line = "exec";
        for (const auto& word : command)
            line += " " + quoted(word);
        if (run({"at", "-t", when}, line + "\n", &out) != 0) {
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
        return "at:" + std::to_string(std::strtoul(out.c_str() + job + 4, nullptr, 10)) + ":" + fingerprint(line);
    }
    if (why)
        *why = "this machine has no scheduler (neither a systemd user manager nor at)";
    return "";
}

bool cancel_job(const std::string& id, const std::string& root, std::string* why)
{
    const std::string phone_root = absolute(root);
    auto fail = [&](const std::string& w) {
        if (why)
            *why = w;
        return false;
    };
    if (id.rfind("systemd:", 0) == 0) {
        const std::string unit = id.substr(8);
        if (unit.rfind(kUnitPrefix, 0) != 0)
            return fail("not a reminder's unit");
        std::string shown;
        if (run({"systemctl", "--user", "show", "--property=ExecStart", unit + ".service"}, "", &shown) != 0 ||
            shown.find("QV_PHONE_ROOT=" + phone_root) == std::string::npos)
            return fail("the unit is gone or does not start the program on this phone root");
        return run({"systemctl", "--user", "stop", unit + ".timer"}, "", nullptr) == 0 || fail("systemctl refused");
    }
    if (id.rfind("at:", 0) == 0) {
        const size_t colon = id.find(':', 3);
        const std::string number = id.substr(3, colon == std::string::npos ? std::string::npos : colon - 3);
        const std::string print = colon == std::string::npos ? "" : id.substr(colon + 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return fail("not a job number");
        // The number may have been given to another job since (ours ran, or was removed
        // by hand): only a job that is still ours goes.
        std::string text;
        if (run({"at", "-c", number}, "", &text) != 0)
            return fail("job " + number + " is gone");
        if (!at_job_is_ours(text, phone_root, print))
            return fail("job " + number + " is not ours");
        return run({"atrm", number}, "", nullptr) == 0 || fail("atrm refused");
    }
    return fail("not a job");
}

}  // namespace plat::phone
