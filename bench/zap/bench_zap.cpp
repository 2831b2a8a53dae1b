// Channel changes on the demo broadcast: the program, headless on the simulated receiver,
// is given the channel keys at random moments, and each change is timed from the key to
// the first decoded picture of the new service, against the best any receiver could do:
// the wait from the key until the next IDR picture of the new service has been received
// whole (no picture can be decoded before it). The channel picture the screen shows
// while it tunes is listed beside it, and not counted.
//
//   ours: "channel change (key K): first picture after X ms" of the program's report;
//   peer: the IDR wait, from the stream itself: the receiver plays the broadcast from
//         its power-on ("device opened"), each packet at the time its PCRs give it, so
//         the key's time places it in the stream.
// Each first picture is checked against ffmpeg's decode of both services (the MD5 of
// every picture, `ffmpeg -map 0:p:N:v -f framemd5`): it must be one of the new
// service's pictures and none of the old one's (else it is stale).
// Prints a line per change, the mean and the worst of both, the goal (every first
// picture within 150 ms of the IDR wait), and last:
//   zap: ours X, peer Y, ratio Z   (X, Y mean milliseconds; Z = Y / X, 1 at best)
// Exits 1 when a change shows no picture or a stale one, or the goal is missed.
//
// Usage: bench-zap [CHANGES [SEED]]   (defaults: 20 changes, seed 1; $QV_BROADCAST
// chooses the stream, else build/demo/broadcast.ts)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sdmb/source.h"

namespace fs = std::filesystem;

namespace {

// ---- The stream: where each service's IDR pictures lie in time ----

struct Idr {
    uint64_t start27 = 0;  // first packet due
    uint64_t end27 = 0;    // last packet due: the picture can be decoded from here on
};

struct Stream {
    plat::sdmb::detail::TsSource source;
    std::map<int, uint16_t> video_pid;  // programme -> video PID
    std::map<int, std::vector<Idr>> idrs;
};

uint16_t pid_of(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// The payload of a packet (after the adaptation field), or null.
const uint8_t* payload(const uint8_t* p, size_t* n)
{
    size_t off = 4;
    if (p[3] & 0x20)
        off += 1 + size_t(p[4]);
    if (!(p[3] & 0x10) || off >= 188)
        return nullptr;
    *n = 188 - off;
    return p + off;
}

// Whether the NAL units in these bytes include an IDR slice (type 5).
bool has_idr(const uint8_t* d, size_t n)
{
    for (size_t i = 0; i + 3 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 31) == 5)
            return true;
    return false;
}

bool load_stream(const fs::path& ts, Stream* s)
{
    std::string error;
    if (!s->source.load(ts.string(), 0, true, &error)) {
        std::printf("zap: cannot read %s: %s\n", ts.c_str(), error.c_str());
        return false;
    }
    const size_t n = s->source.packet_count();
    uint8_t pkt[188];
    // The PAT, then the PMTs: each programme's H.264 stream.
    std::map<uint16_t, int> pmt_pids;
    for (size_t i = 0; i < n && pmt_pids.empty(); ++i) {
        s->source.packet(0, i, false, pkt);
        size_t len = 0;
        const uint8_t* d = payload(pkt, &len);
        if (pid_of(pkt) != 0 || !d || !(pkt[1] & 0x40) || len < 1 + 8)
            continue;
        const uint8_t* sec = d + 1 + d[0];
        const size_t section_length = size_t(sec[1] & 0x0F) << 8 | sec[2];
        for (size_t k = 8; k + 4 <= 3 + section_length - 4 && sec + k + 4 <= pkt + 188; k += 4) {
            const int programme = sec[k] << 8 | sec[k + 1];
            if (programme != 0)
                pmt_pids[uint16_t((sec[k + 2] & 0x1F) << 8 | sec[k + 3])] = programme;
        }
    }
    for (size_t i = 0; i < n && s->video_pid.size() < pmt_pids.size(); ++i) {
        s->source.packet(0, i, false, pkt);
        auto it = pmt_pids.find(pid_of(pkt));
        size_t len = 0;
        const uint8_t* d = payload(pkt, &len);
        if (it == pmt_pids.end() || !d || !(pkt[1] & 0x40) || s->video_pid.count(it->second))
            continue;
        const uint8_t* sec = d + 1 + d[0];
        const size_t section_length = size_t(sec[1] & 0x0F) << 8 | sec[2];
        const uint8_t* end = std::min<const uint8_t*>(sec + 3 + section_length - 4, pkt + 188);
        const size_t info = size_t(sec[10] & 0x0F) << 8 | sec[11];
        s->video_pid[it->second] = 0x1FFF;  // looked at, even without video
        for (const uint8_t* e = sec + 12 + info; e + 5 <= end; e += 5 + (size_t(e[3] & 0x0F) << 8 | e[4]))
            if (e[0] == 0x1B) {
                s->video_pid[it->second] = uint16_t((e[1] & 0x1F) << 8 | e[2]);
                break;
            }
    }
    // Every access unit of each video PID: those with an IDR slice, first and last packet.
    std::map<uint16_t, int> by_pid;
    for (const auto& [programme, pid] : s->video_pid)
        if (pid != 0x1FFF)
            by_pid[pid] = programme;
    // The unit being received, per PID: its times and the start of its bytes (the
    // IDR slice may come after long SEI messages, beyond the first packet).
    struct Open {
        Idr times;
        std::vector<uint8_t> head;
        bool any = false;
    };
    std::map<uint16_t, Open> open;
    auto close = [&](uint16_t pid) {
        Open& o = open[pid];
        if (o.any && has_idr(o.head.data(), o.head.size()))
            s->idrs[by_pid[pid]].push_back(o.times);
        o = Open{};
    };
    for (size_t i = 0; i < n; ++i) {
        s->source.packet(0, i, false, pkt);
        auto it = by_pid.find(pid_of(pkt));
        if (it == by_pid.end())
            continue;
        const uint16_t pid = it->first;
        size_t len = 0;
        const uint8_t* d = payload(pkt, &len);
        if (!d)
            continue;
        const uint64_t t = s->source.time27(i);
        Open& o = open[pid];
        if (pkt[1] & 0x40) {
            close(pid);
            // The PES header, then the start of the unit.
            const size_t header = len >= 9 ? 9 + size_t(d[8]) : len;
            o.any = true;
            o.times = Idr{t, t};
            if (header < len)
                o.head.assign(d + header, d + len);
        } else if (o.any) {
            o.times.end27 = t;
            if (o.head.size() < 4096)
                o.head.insert(o.head.end(), d, d + len);
        }
    }
    for (const auto& [pid, programme] : by_pid)
        close(pid);
    return true;
}

// The wait (ms) from stream time `at27` until the next IDR of `programme` that starts
// after it has been received whole; the stream loops.
double idr_wait_ms(const Stream& s, int programme, uint64_t at27)
{
    auto it = s.idrs.find(programme);
    if (it == s.idrs.end() || it->second.empty())
        return -1;
    const uint64_t pass = s.source.pass27();
    const uint64_t base = at27 / pass * pass;
    const uint64_t in_pass = at27 % pass;
    for (int loop = 0; loop < 2; ++loop)
        for (const Idr& idr : it->second)
            if (loop > 0 || idr.start27 >= in_pass)
                return double(base + uint64_t(loop) * pass + idr.end27 - at27) / 27000.0;
    return -1;
}

// ---- The references: ffmpeg's pictures of each service ----

std::set<std::string> reference_md5s(const fs::path& ts, int programme, const fs::path& out)
{
    std::set<std::string> md5s;
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + ts.string() +
                            "' -map 0:p:" + std::to_string(programme) + ":v -pix_fmt yuv420p -f framemd5 '" +
                            out.string() + "'";
    if (std::system(cmd.c_str()) != 0)
        return md5s;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            md5s.insert(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return md5s;
}

// ---- The program's run ----

int run_program(const fs::path& qv, const std::vector<std::string>& env, const fs::path& log)
{
    std::fflush(stdout);  // the child's freopen would write what is buffered a second time
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (!std::freopen(log.c_str(), "w", stdout))
            _exit(126);
        execl(qv.c_str(), qv.c_str(), "-k205_sdmb", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Line {
    uint64_t ms = 0;
    std::string text;
};

std::vector<Line> read_report(const fs::path& log)
{
    std::vector<Line> lines;
    std::ifstream in(log);
    std::string s;
    while (std::getline(in, s)) {
        if (s.rfind("qv:", 0) != 0)
            continue;
        std::istringstream ls(s.substr(3));
        Line l;
        std::string unit;
        if (!(ls >> l.ms >> unit) || unit != "ms")
            continue;
        std::getline(ls >> std::ws, l.text);
        lines.push_back(l);
    }
    return lines;
}

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

struct Change {
    int key = 0;
    uint64_t key_ms = 0;
    int from = 0, to = 0;
    long still_ms = -1;     // key to the channel picture, when one was shown
    long first_ms = -1;     // ours: key to the first decoded picture
    uint64_t first_at = 0;  // the report time of that picture
    double idr_wait_ms = -1;
    std::string picture;  // the first picture's MD5
};

}  // namespace

int main(int argc, char** argv)
{
    const int changes = argc > 1 ? std::atoi(argv[1]) : 20;
    const unsigned seed = argc > 2 ? unsigned(std::atoi(argv[2])) : 1u;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    fs::path ts = bin.parent_path() / "demo" / "broadcast.ts";
    if (const char* e = std::getenv("QV_BROADCAST"); e && *e)
        ts = e;
    if (changes <= 0 || !fs::exists(ts)) {
        std::printf("zap: no demo broadcast at %s (make demo), skipped\n", ts.c_str());
        return 0;
    }
    Stream stream;
    if (!load_stream(ts, &stream))
        return 1;
    std::printf("stream: %.1f s a pass;", double(stream.source.pass27()) / 27e6);
    for (const auto& [programme, idrs] : stream.idrs)
        std::printf(" service %d %zu IDR pictures;", programme, idrs.size());
    std::printf("\n");

    const fs::path root = fs::temp_directory_path() / ("bench-zap-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "phone");
    std::map<int, std::set<std::string>> refs;
    for (const auto& [programme, pid] : stream.video_pid)
        if (pid != 0x1FFF)
            refs[programme] = reference_md5s(ts, programme, root / (std::to_string(programme) + ".framemd5"));

    // The keys: right, right, left, left, ... keeps to the TV services at the head of the
    // list; between keys a random time of 3 to 5 s, so that a key falls anywhere between
    // two IDR pictures and the previous change has long shown its picture.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> gap(3000, 4999);
    std::string script = "wait 60000 first picture\nadvance 2000\n";
    for (int i = 0; i < changes; ++i)
        script += "key " + std::string(i % 4 < 2 ? "39" : "37") + "\nadvance " + std::to_string(gap(random)) + "\n";
    {
        std::ofstream f(root / "script");
        f << script;
    }
    const std::vector<std::string> env = {"QV_FRONTEND=headless", "QV_PHONE_ROOT=" + (root / "phone").string(),
                                          "QV_BROADCAST=" + ts.string(), "QV_SCRIPT=" + (root / "script").string(),
                                          "QV_OUT_DIR=" + (root / "out").string()};
    const fs::path log = root / "qv.log";
    const int status = run_program(bin / "qv", env, log);
    if (status != 0) {
        std::printf("zap: qv failed (exit %d; log %s)\n", status, log.c_str());
        return 1;
    }

    // The report: the receiver's power-on, then per change the key, the service tuned
    // and the first picture.
    const std::vector<Line> lines = read_report(log);
    uint64_t power_on_ms = 0;
    int service = 0;
    std::vector<Change> done;
    for (const Line& l : lines) {
        if (l.text == "device opened")
            power_on_ms = l.ms;
        if (starts(l.text, "service tuned: ")) {
            service = std::atoi(l.text.c_str() + 15);
            if (!done.empty() && done.back().to == 0)
                done.back().to = service;
        }
        int key = 0;
        long after = 0;
        if (std::sscanf(l.text.c_str(), "channel change (key %d): first picture after %ld ms", &key, &after) == 2) {
            if (!done.empty() && done.back().first_ms < 0) {
                done.back().first_ms = after;
                done.back().first_at = l.ms;
            }
        } else if (std::sscanf(l.text.c_str(), "channel change (key %d): channel picture shown after %ld ms", &key,
                               &after) == 2) {
            if (!done.empty() && done.back().still_ms < 0)
                done.back().still_ms = after;
        } else if (std::sscanf(l.text.c_str(), "channel change (key %d)", &key) == 1) {
            Change c;
            c.key = key;
            c.key_ms = l.ms;
            c.from = service;
            done.push_back(c);
        }
    }
    // The pictures shown: the first picture of a change is the decoded one listed at the
    // time of its line.
    struct Shown {
        uint64_t ms = 0;
        std::string md5, kind;
    };
    std::vector<Shown> shown;
    {
        std::ifstream in(root / "out" / "pictures.txt");
        std::string s;
        while (std::getline(in, s)) {
            std::istringstream ls(s);
            Shown p;
            if (!s.empty() && s[0] != '#' && ls >> p.ms >> p.md5 >> p.kind)
                shown.push_back(p);
        }
    }

    constexpr double kGoalOverMs = 150;  // first decoded picture after the IDR wait, at most
    int missing = 0, stale = 0, late = 0;
    double ours_sum = 0, peer_sum = 0, ours_worst = 0, peer_worst = 0, over_worst = -1e9;
    int counted = 0;
    // The keys' places in the stream: the receiver's power-on is a little before the
    // "device opened" line (by more on a busy machine). No picture can come before its
    // IDR picture has been received, so a first picture ahead of the IDR wait says the
    // power-on was earlier by at least that much: the place is moved by it, and the
    // waits taken again.
    uint64_t moved_ms = 0;
    for (int pass = 0; pass < 4; ++pass) {
        double ahead = 0;
        for (const Change& c : done) {
            const uint64_t at27 = (c.key_ms - std::min(c.key_ms, power_on_ms - moved_ms)) * 27000;
            const double wait = idr_wait_ms(stream, c.to, at27);
            if (c.first_ms >= 0 && wait >= 0)
                ahead = std::max(ahead, wait - double(c.first_ms));
        }
        if (ahead < 1)
            break;
        moved_ms += std::min<uint64_t>(uint64_t(ahead + 0.5), power_on_ms - moved_ms);
    }
    if (moved_ms > 0)
        std::printf("the receiver's power-on taken as %llu ms before the \"device opened\" line\n",
                    static_cast<unsigned long long>(moved_ms));
    std::printf("key time ms  from -> to  channel picture ms  first picture ms  IDR wait ms  over ms\n");
    for (Change& c : done) {
        const uint64_t at27 = (c.key_ms - std::min(c.key_ms, power_on_ms - moved_ms)) * 27000;
        c.idr_wait_ms = idr_wait_ms(stream, c.to, at27);
        bool ok = c.first_ms >= 0 && c.to != 0;
        if (ok)
            for (const Shown& p : shown)
                if (p.ms == c.first_at && p.kind == "decoded") {
                    c.picture = p.md5;
                    break;
                }
        const bool ours = ok && refs[c.to].count(c.picture) && !refs[c.from].count(c.picture);
        const double over = ok ? double(c.first_ms) - c.idr_wait_ms : 0.0;
        std::printf("%11llu  %4d -> %-3d  %18ld  %16ld  %11.0f  %7.0f%s\n", static_cast<unsigned long long>(c.key_ms),
                    c.from, c.to, c.still_ms, c.first_ms, c.idr_wait_ms, over,
                    !ok                  ? "  no picture"
                    : !ours              ? "  NOT THE NEW SERVICE'S PICTURE"
                    : over > kGoalOverMs ? "  late"
                                         : "");
        if (!ok) {
            ++missing;
            continue;
        }
        if (!ours)
            ++stale;
        else if (over > kGoalOverMs)
            ++late;
        ++counted;
        ours_sum += double(c.first_ms);
        peer_sum += c.idr_wait_ms;
        ours_worst = std::max(ours_worst, double(c.first_ms));
        peer_worst = std::max(peer_worst, c.idr_wait_ms);
        over_worst = std::max(over_worst, double(c.first_ms) - c.idr_wait_ms);
    }
    if (counted == 0) {
        std::printf("zap: no channel change completed (log %s)\n", log.c_str());
        return 1;
    }
    const double ours = ours_sum / counted, peer = peer_sum / counted;
    std::printf("ours: %d changes, first picture after %.0f ms on average, %.0f ms at worst\n", counted, ours,
                ours_worst);
    std::printf("peer: the wait for the next IDR picture, %.0f ms on average, %.0f ms at worst\n", peer, peer_worst);
    std::printf("ours beyond the IDR wait: %.0f ms on average, %.0f ms at worst; %d without a picture, %d stale "
                "(a picture not of the new service)\n",
                ours - peer, over_worst, missing, stale);
    const bool good = missing == 0 && stale == 0 && late == 0;
    std::printf("goal: every first picture within %.0f ms of the IDR wait: %d of %d changes%s\n", kGoalOverMs,
                counted - stale - late, int(done.size()), good ? "" : ", MISSED");
    std::printf("zap: ours %.0f, peer %.0f, ratio %.2f\n", ours, peer, ours > 0 ? peer / ours : 0.0);
    if (good)
        fs::remove_all(root);
    else
        std::printf("zap: the run is kept in %s\n", root.c_str());
    return good ? 0 : 1;
}
