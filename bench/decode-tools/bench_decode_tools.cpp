// bench-decode-tools: the decoding tools as a person runs them, whole processes
// against their peers on the same files: qv-mpa against mpg123 on a 300 s MP3
// (48 kHz, 128 kbit/s joint stereo), qv-aac against faad on a 300 s AAC-LC ADTS
// file (48 kHz, 128 kbit/s), each writing a WAV file, and each writing to
// /dev/null; qv-h264 (the accelerator decoder) against ffmpeg's single-threaded
// decoder on a 60 s 320x240 15 fps Baseline stream like the live broadcast,
// writing I420 to a file and to /dev/null. The inputs are made here (sox, lame,
// ffmpeg, x264) from a generated signal and picture. Wall time of each process, the median of a few runs; the processor
// time and peak resident memory the kernel gives for the child. Ratio = peer
// time / ours: above 1, ours is faster.
//
//   bench-decode-tools [RUNS]     (5 runs when not given)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 300;
constexpr int kVideoSeconds = 60;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// The folder of this program, where the tools are built too.
fs::path own_dir()
{
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

struct Run {
    double wall = 0, cpu = 0;
    long rss_kb = 0;
    int status = -1;
};

// Runs argv with its standard output and error sent to /dev/null; the child's
// own resource use, from wait4.
Run run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Run r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid)
        return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.rss_kb = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

// The median wall and processor time of `runs` runs, and the largest peak memory.
Run median(int runs, const std::vector<std::string>& argv)
{
    std::vector<double> wall, cpu;
    Run m;
    for (int i = 0; i < runs; ++i) {
        const Run r = run(argv);
        if (r.status != 0)
            return r;
        wall.push_back(r.wall);
        cpu.push_back(r.cpu);
        m.rss_kb = std::max(m.rss_kb, r.rss_kb);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    m.wall = wall[wall.size() / 2];
    m.cpu = cpu[cpu.size() / 2];
    m.status = 0;
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (const char* tool : {"sox", "lame", "ffmpeg", "mpg123", "faad", "x264"}) {
        if (sh(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
            std::fprintf(stderr, "bench-decode-tools: %s is needed\n", tool);
            return 1;
        }
    }
    const fs::path bin = own_dir();
    for (const char* tool : {"qv-mpa", "qv-aac", "qv-h264"}) {
        if (!fs::exists(bin / tool)) {
            std::fprintf(stderr, "bench-decode-tools: %s is needed\n", (bin / tool).c_str());
            return 1;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("bench-decode-tools-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    // program-like material: a chord with a moving sweep and some noise
    if (sh("sox -n -r 48000 -c 2 " + d + "/src.wav synth " + std::to_string(kSeconds) +
           " sine 220 sine 330-3300 pinknoise sine 5000 gain -14 remix 1,2,3 2,3,4 >/dev/null 2>&1") != 0 ||
        sh("lame --silent -m j -b 128 " + d + "/src.wav " + d + "/a.mp3") != 0 ||
        sh("ffmpeg -v error -y -i " + d + "/src.wav -c:a aac -b:a 128k -f adts " + d + "/a.aac") != 0 ||
        sh("ffmpeg -v error -y -nostdin -f lavfi -i 'testsrc2=size=320x240:rate=15,noise=alls=8:allf=t' -frames:v " +
           std::to_string(15 * kVideoSeconds) + " -pix_fmt yuv420p -f rawvideo " + d + "/src.yuv") != 0 ||
        sh("x264 --quiet --profile baseline --bitrate 384 --keyint 30 --input-res 320x240 --fps 15 -o " + d +
           "/a.264 " + d + "/src.yuv 2>/dev/null") != 0) {
        std::fprintf(stderr, "bench-decode-tools: cannot make the inputs\n");
        fs::remove_all(dir);
        return 1;
    }
    fs::remove(dir / "src.wav");
    fs::remove(dir / "src.yuv");
    const std::string mpa = (bin / "qv-mpa").string(), aac = (bin / "qv-aac").string();
    const std::string h264 = (bin / "qv-h264").string(), stream = d + "/a.264";
    const std::string ours_yuv = d + "/ours.yuv", peer_yuv = d + "/peer.yuv";
    auto ffmpeg = [&](const std::string& out) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error",    "-threads", "1",
                                        "-i",     stream,     "-f", "rawvideo", "-y",       out};
    };
    const std::string mp3 = d + "/a.mp3", adts = d + "/a.aac", ours_wav = d + "/ours.wav", peer_wav = d + "/peer.wav";
    struct Pair {
        const char* name;
        std::vector<std::string> ours, peer;
    } pairs[] = {
        {"mp3 to a WAV file, qv-mpa : mpg123", {mpa, mp3, ours_wav}, {"mpg123", "-q", "-w", peer_wav, mp3}},
        {"mp3 to /dev/null,  qv-mpa : mpg123", {mpa, mp3, "/dev/null"}, {"mpg123", "-q", "-w", "/dev/null", mp3}},
        {"aac to a WAV file, qv-aac : faad  ", {aac, adts, ours_wav}, {"faad", "-q", "-o", peer_wav, adts}},
        {"aac to /dev/null,  qv-aac : faad  ", {aac, adts, "/dev/null"}, {"faad", "-q", "-o", "/dev/null", adts}},
        {"h264 to a YUV file, qv-h264 : ffmpeg", {h264, "-o", ours_yuv, stream}, ffmpeg(peer_yuv)},
        {"h264 to /dev/null,  qv-h264 : ffmpeg", {h264, "-o", "/dev/null", stream}, ffmpeg("/dev/null")},
    };
    std::printf(
        "%d s sound, %d s video inputs, median of %d runs; wall time, processor time (user + system), peak RSS\n",
        kSeconds, kVideoSeconds, runs);
    double ours_total = 0, peer_total = 0;
    for (const Pair& p : pairs) {
        const Run o = median(runs, p.ours), q = median(runs, p.peer);
        if (o.status != 0 || q.status != 0) {
            std::fprintf(stderr, "bench-decode-tools: %s: %s exited with %d\n", p.name,
                         (o.status != 0 ? p.ours : p.peer)[0].c_str(), o.status != 0 ? o.status : q.status);
            fs::remove_all(dir);
            return 1;
        }
        std::printf("%s: ours %.3f s (cpu %.3f s, %ld KB), peer %.3f s (cpu %.3f s, %ld KB), ratio %.2f\n", p.name,
                    o.wall, o.cpu, o.rss_kb, q.wall, q.cpu, q.rss_kb, q.wall / o.wall);
        ours_total += o.wall;
        peer_total += q.wall;
    }
    fs::remove_all(dir);
    std::printf("decode-tools: ours %.3f s, peer %.3f s, ratio %.2f\n", ours_total, peer_total,
                peer_total / ours_total);
    return 0;
}
