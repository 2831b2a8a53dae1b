// The cost of live TV: the program itself, headless on the simulated receiver with the
// demo broadcast, against ffmpeg decoding the same service's pictures and sound to null.
//
//   ours: CPU time (user + system) and peak RSS of `qv -k205_sdmb` playing N seconds
//         of live TV on the real clock (after a first, unmeasured start that scans);
//   peer: `ffmpeg -threads 1 -i demo.ts -map 0:p:SERVICE -t N -f null -`, the same N
//         seconds of the service decoded as fast as it goes.
// Each is measured RUNS times, the two interleaved (ours then the peer, then the other
// way round, so that neither always meets the machine's load first). Per run: the details, then the cost of being live (peak
// RSS, and the wake-ups: the voluntary context switches of all the process's threads,
// each one a thread that slept and was woken), with the wake-ups thread by thread (read
// from /proc while it runs; with QV_BENCH_STACKS=1 each thread is named by where it
// waits, from one gdb backtrace in the middle of the run). Then the goals (at most 60
// wake-ups a second, peak RSS at most 24 MB, ratio at least 1.5; every run must meet
// them) and last:
//   spread: ours A-B, peer C-D, ratio E-F; load G-H   (lowest and highest of the runs;
//           load: the machine's one-minute load average as each run began)
//   live: ours X, peer Y, ratio Z     (X, Y median CPU seconds; Z = Y / X, above 1: ours cheaper)
// Exits 1 when a run fails or a goal is missed.
//
// Usage: bench-live [SECONDS [SERVICE [RUNS]]]   (defaults: 10 s, programme 11, 3 runs;
// $QV_BROADCAST chooses the stream, else build/demo/broadcast.ts)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One thread of the program: its wake-ups as last read, and where it waits.
struct Thread {
    long wakeups = 0;
    double first_s = 0, last_s = 0;  // seen from, to (seconds from the start)
    std::string where;
};

struct Usage {
    int status = -1;
    double cpu_s = 0;
    long max_rss_kb = 0;
    long wakeups = 0;               // voluntary context switches, all threads
    std::map<int, Thread> threads;  // by thread id, while sampled
};

long voluntary_switches(int pid, int tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(line.c_str() + 24);
    return -1;
}

// Every thread of the process with its count now.
void sample_threads(int pid, double at_s, std::map<int, Thread>* threads)
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const int tid = std::atoi(e.path().filename().c_str());
        const long n = voluntary_switches(pid, tid);
        if (n < 0)
            continue;
        Thread& t = (*threads)[tid];
        if (t.last_s == 0)
            t.first_s = at_s;
        t.wakeups = n;
        t.last_s = at_s;
    }
}

// Names each thread by its backtrace: the innermost frames of the program's own code.
void name_threads(int pid, std::map<int, Thread>* threads)
{
    const std::string cmd = "gdb -nx -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt 24' 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return;
    std::string all;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
        all.append(buffer, n);
    pclose(p);
    std::istringstream in(all);
    std::string line;
    Thread* t = nullptr;
    int frames = 0;
    while (std::getline(in, line)) {
        const size_t lwp = line.find("(LWP ");
        if (line.rfind("Thread ", 0) == 0 && lwp != std::string::npos) {
            t = &(*threads)[std::atoi(line.c_str() + lwp + 5)];
            frames = 0;
            continue;
        }
        if (!t || line.empty() || line[0] != '#')
            continue;
        // "#5  0x... in plat::WaveOut::run () at ../src/platform/audio/waveout.cpp:112" or
        // "#3  sleep_ms () at ../src/...": the function and its line, when it is the
        // program's own and not the kernel layer's waiting primitives.
        const size_t at = line.find(" at ");
        if (at == std::string::npos || line.find("src/", at) == std::string::npos ||
            line.find("/usr/", at) != std::string::npos || line.find("src/platform/kernel/", at) != std::string::npos)
            continue;
        const size_t in_at = line.find(" in ");
        size_t from =
            in_at != std::string::npos && in_at < at ? in_at + 4 : line.find_first_not_of(' ', line.find(' '));
        std::string fn = line.substr(from, line.find(" (", from) - from);
        const std::string file = line.substr(line.rfind('/') + 1);
        if (frames++ < 2)
            t->where += (t->where.empty() ? "" : " < ") + fn + " (" + file + ")";
    }
}

// Runs argv with the extra environment, standard output to /dev/null or `out`; with
// `sample`, reads the threads' wake-ups while it runs.
Usage run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
          bool sample = false, double name_at_s = -1)
{
    Usage u;
    std::fflush(stdout);  // the child's freopen would write what is buffered a second time
    pid_t pid = fork();
    if (pid < 0)
        return u;
    if (pid == 0) {
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::FILE* f = std::freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout);
        (void)f;
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    const auto start = std::chrono::steady_clock::now();
    bool named = name_at_s < 0;
    for (;;) {
        const pid_t done = sample ? wait4(pid, &status, WNOHANG, &ru) : wait4(pid, &status, 0, &ru);
        if (done == pid)
            break;
        if (done < 0)
            return u;
        // Four looks a second cost the program nothing it would count.
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sample_threads(pid, at, &u.threads);
        if (!named && at >= name_at_s) {
            named = true;
            name_threads(pid, &u.threads);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    u.max_rss_kb = ru.ru_maxrss;
    u.wakeups = ru.ru_nvcsw;
    return u;
}

// The machine's one-minute load average (0 when unknown).
double load_average()
{
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int service = argc > 2 ? std::atoi(argv[2]) : 11;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const bool stacks = std::getenv("QV_BENCH_STACKS") && std::string(std::getenv("QV_BENCH_STACKS")) == "1";
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    fs::path ts = bin.parent_path() / "demo" / "broadcast.ts";
    if (const char* e = std::getenv("QV_BROADCAST"); e && *e)
        ts = e;
    if (seconds <= 0 || !fs::exists(ts)) {
        std::printf("live: no demo broadcast at %s (make demo), skipped\n", ts.c_str());
        return 0;
    }
    const fs::path root = fs::temp_directory_path() / ("bench-live-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const std::vector<std::string> env = {
        "QV_FRONTEND=headless", "QV_PHONE_ROOT=" + root.string(),          "QV_BROADCAST=" + ts.string(),
        "QV_KEEP=none",         "QV_SCRIPT=" + (root / "script").string(), "QV_OUT_DIR=" + (root / "out").string(),
        // Live TV as a person watches it: headless runs are otherwise on the virtual
        // clock, whose runs take no real time and whose waits poll.
        "QV_CLOCK=real"};
    const std::string qv = (bin / "qv").string();
    // Plays for the given time: no screenshots, no sound or picture lists kept.
    auto script = [&](int s) {
        std::FILE* f = std::fopen((root / "script").c_str(), "w");
        if (f) {
            std::fprintf(f, "advance %d\n", s * 1000);
            std::fclose(f);
        }
    };

    // The first start scans the broadcast and tunes the first TV service; the measured
    // starts tune the service watched last, as a user's second start does.
    script(3);
    Usage first = run({qv, "-k205_sdmb"}, env, "");
    if (first.status != 0) {
        std::printf("live: qv failed (exit %d)\n", first.status);
        return 1;
    }
    script(seconds);
    constexpr double kGoalWakeups = 60, kGoalRssMb = 24, kGoalRatio = 1.5;
    std::vector<double> ours_cpu, peer_cpu, ratios, loads;
    double worst_wakeups = 0, worst_rss = 0, worst_ratio = 1e9;
    for (int k = 1; k <= runs; ++k) {
        const std::string log = (root / "qv.log").string();
        const double load = load_average();
        auto run_ours = [&] { return run({qv, "-k205_sdmb"}, env, log, true, stacks ? seconds / 2.0 + 1 : -1); };
        auto run_peer = [&] {
            return run({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", ts.string(), "-map",
                        "0:p:" + std::to_string(service), "-t", std::to_string(seconds), "-f", "null", "-"},
                       {}, "");
        };
        Usage ours, peer;
        if (k % 2) {
            ours = run_ours();
            peer = run_peer();
        } else {
            peer = run_peer();
            ours = run_ours();
        }
        if (ours.status != 0) {
            std::printf("live: qv failed (exit %d; log %s)\n", ours.status, log.c_str());
            return 1;
        }
        if (peer.status != 0) {
            std::printf("live: ffmpeg failed (exit %d)\n", peer.status);
            return 1;
        }
        const double wakeups = double(ours.wakeups) / seconds, rss = ours.max_rss_kb / 1024.0;
        const double ratio = ours.cpu_s > 0 ? peer.cpu_s / ours.cpu_s : 0.0;
        std::printf("run %d of %d (%s first; load %.2f)\n", k, runs, k % 2 ? "ours" : "peer", load);
        std::printf("ours: %d s of live TV: CPU %.3f s (%.2f%% of one core), peak RSS %.1f MB\n", seconds, ours.cpu_s,
                    100.0 * ours.cpu_s / seconds, rss);
        std::printf("peer: ffmpeg, %d s of programme %d to null: CPU %.3f s, peak RSS %.1f MB\n", seconds, service,
                    peer.cpu_s, peer.max_rss_kb / 1024.0);
        std::printf("wake-ups: ours %ld (%.0f a second), peer %ld\n", ours.wakeups, wakeups, peer.wakeups);
        // Thread by thread, the busiest first: those that lived through most of the run
        // are the live path's.
        std::vector<std::pair<int, Thread>> by(ours.threads.begin(), ours.threads.end());
        std::sort(by.begin(), by.end(),
                  [](const auto& a, const auto& b) { return a.second.wakeups > b.second.wakeups; });
        std::printf("  thread   wake-ups  a second  seen (s)     where it waits\n");
        for (const auto& [tid, t] : by) {
            const double span = t.last_s - t.first_s;
            std::printf("  %6d  %9ld  %8.1f  %5.1f-%-5.1f  %s\n", tid, t.wakeups,
                        span > 0.5 ? double(t.wakeups) / span : 0.0, t.first_s, t.last_s,
                        t.where.empty() ? "-" : t.where.c_str());
        }
        std::printf("peak RSS: ours %.1f MB, peer %.1f MB\n", rss, peer.max_rss_kb / 1024.0);
        std::printf("ratio: %.2f\n", ratio);
        ours_cpu.push_back(ours.cpu_s);
        peer_cpu.push_back(peer.cpu_s);
        ratios.push_back(ratio);
        loads.push_back(load);
        worst_wakeups = std::max(worst_wakeups, wakeups);
        worst_rss = std::max(worst_rss, rss);
        worst_ratio = std::min(worst_ratio, ratio);
    }
    const bool wake_ok = worst_wakeups <= kGoalWakeups, rss_ok = worst_rss <= kGoalRssMb,
               ratio_ok = worst_ratio >= kGoalRatio;
    std::printf("goals over %d runs (the worst run): wake-ups %.0f a second (at most %.0f)%s; peak RSS %.1f MB (at "
                "most %.0f)%s; ratio %.2f (at least %.1f)%s\n",
                runs, worst_wakeups, kGoalWakeups, wake_ok ? "" : " MISSED", worst_rss, kGoalRssMb,
                rss_ok ? "" : " MISSED", worst_ratio, kGoalRatio, ratio_ok ? "" : " MISSED");
    auto lowest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    auto highest = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("spread: ours %.3f-%.3f, peer %.3f-%.3f, ratio %.2f-%.2f; load %.2f-%.2f\n", lowest(ours_cpu),
                highest(ours_cpu), lowest(peer_cpu), highest(peer_cpu), lowest(ratios), highest(ratios), lowest(loads),
                highest(loads));
    const double ours = median(ours_cpu), peer = median(peer_cpu);
    std::printf("live: ours %.3f, peer %.3f, ratio %.2f\n", ours, peer, ours > 0 ? peer / ours : 0.0);
    fs::remove_all(root);
    return wake_ok && rss_ok && ratio_ok ? 0 : 1;
}
