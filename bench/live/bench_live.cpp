// The cost of live TV: the program itself, headless on the simulated receiver with the
// demo broadcast, against ffmpeg decoding the same service's pictures and sound to null.
//
//   ours: CPU time (user + system) and peak RSS of `qv -k205_sdmb` playing N seconds
//         of live TV on the real clock (after a first, unmeasured start that scans);
//   peer: `ffmpeg -threads 1 -i demo.ts -map 0:p:SERVICE -t N -f null -`, the same N
//         seconds of the service decoded as fast as it goes.
// Prints the details, then the cost of being live (peak RSS, and the wake-ups: the
// voluntary context switches of all the process's threads, each one a thread that
// slept and was woken), then last:
//   live: ours X, peer Y, ratio Z     (X, Y in CPU seconds; Z = Y / X, above 1: ours cheaper)
//
// Usage: bench-live [SECONDS [SERVICE]]   (defaults: 10 s, programme 11; $QV_BROADCAST
// chooses the stream, else build/demo/broadcast.ts)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Usage {
    int status = -1;
    double cpu_s = 0;
    long max_rss_kb = 0;
    long wakeups = 0;  // voluntary context switches, all threads
};

// Runs argv with the extra environment, standard output to /dev/null or `out`.
Usage run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out)
{
    Usage u;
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
    if (wait4(pid, &status, 0, &ru) != pid)
        return u;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    u.cpu_s = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
    u.max_rss_kb = ru.ru_maxrss;
    u.wakeups = ru.ru_nvcsw;
    return u;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int service = argc > 2 ? std::atoi(argv[2]) : 11;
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
        "QV_KEEP=none",         "QV_SCRIPT=" + (root / "script").string(), "QV_OUT_DIR=" + (root / "out").string()};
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
    // start tunes the service watched last, as a user's second start does.
    script(3);
    Usage first = run({qv, "-k205_sdmb"}, env, "");
    script(seconds);
    const std::string log = (root / "qv.log").string();
    Usage ours = run({qv, "-k205_sdmb"}, env, log);
    if (first.status != 0 || ours.status != 0) {
        std::printf("live: qv failed (exit %d, %d; log %s)\n", first.status, ours.status, log.c_str());
        return 1;
    }
    Usage peer = run({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", ts.string(), "-map",
                      "0:p:" + std::to_string(service), "-t", std::to_string(seconds), "-f", "null", "-"},
                     {}, "");
    if (peer.status != 0) {
        std::printf("live: ffmpeg failed (exit %d)\n", peer.status);
        return 1;
    }
    std::printf("ours: %d s of live TV: CPU %.3f s (%.2f%% of one core), peak RSS %.1f MB\n", seconds, ours.cpu_s,
                100.0 * ours.cpu_s / seconds, ours.max_rss_kb / 1024.0);
    std::printf("peer: ffmpeg, %d s of programme %d to null: CPU %.3f s, peak RSS %.1f MB\n", seconds, service,
                peer.cpu_s, peer.max_rss_kb / 1024.0);
    std::printf("wake-ups: ours %ld (%.0f a second), peer %ld\n", ours.wakeups, double(ours.wakeups) / seconds,
                peer.wakeups);
    std::printf("peak RSS: ours %.1f MB, peer %.1f MB\n", ours.max_rss_kb / 1024.0, peer.max_rss_kb / 1024.0);
    std::printf("live: ours %.3f, peer %.3f, ratio %.2f\n", ours.cpu_s, peer.cpu_s,
                ours.cpu_s > 0 ? peer.cpu_s / ours.cpu_s : 0.0);
    fs::remove_all(root);
    return 0;
}
