// The H.264 benchmarks' shared part: the inputs (a 60 s 320x240 15 fps Baseline stream
// like the live broadcast and a 10 s 800x640 one, both made here with x264, and the
// conformance streams that are present), the peer (ffmpeg's single-threaded decoder,
// its user plus system time from -benchmark, as ours is the process's whole CPU time),
// best of three runs each, and the report:
//   NAME: ours X, peer Y, ratio Z   (X, Y in pictures per CPU second; Z = X / Y, > 1: ours faster)
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace h264bench {

namespace fs = std::filesystem;

inline double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

inline std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ffmpeg's CPU time for decoding: user plus system, as ours is counted (its -benchmark
// line leaves out its start-up). The kernel splits a process's time between user and
// system by ticks, so either part alone carries that split's noise.
inline double ffmpeg_once(const fs::path& p)
{
    std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -i '" + p.string() + "' -f null - 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return -1;
    char line[512];
    double cpu = -1;
    while (std::fgets(line, sizeof line, f)) {
        const char* u = std::strstr(line, "utime=");
        const char* s = std::strstr(line, "stime=");
        if (u && s)
            cpu = std::atof(u + 6) + std::atof(s + 6);
    }
    pclose(f);
    return cpu;
}

inline bool make_stream(const fs::path& dir, const std::string& name, const std::string& size, int frames,
                        const std::string& x264_args, fs::path* out)
{
    fs::path yuv = dir / (name + ".yuv");
    *out = dir / (name + ".264");
    std::string gen = "ffmpeg -v error -y -nostdin -f lavfi -i 'testsrc2=size=" + size +
                      ":rate=15,noise=alls=8:allf=t' -frames:v " + std::to_string(frames) +
                      " -pix_fmt yuv420p -f rawvideo '" + yuv.string() + "'";
    std::string enc = "x264 --quiet " + x264_args + " --input-res " + size + " --fps 15 -o '" + out->string() + "' '" +
                      yuv.string() + "' 2>/dev/null";
    bool ok = std::system(gen.c_str()) == 0 && std::system(enc.c_str()) == 0;
    fs::remove(yuv);
    return ok;
}

// Decodes a whole stream; returns CPU seconds, the pictures output, and adds to checksum.
using DecodeOnce = double (*)(const std::vector<uint8_t>& stream, int* pictures, uint32_t* checksum);

// min_pictures > 0: an input that gives fewer pictures is decoded as that many copies of
// itself one after the other (each copy starts with its parameter sets and an IDR
// picture), by both decoders. ffmpeg reports its time in milliseconds, and a user
// time of a few of them is mostly the noise of the kernel's tick-based split between
// user and system time.
inline int run(const char* name, std::initializer_list<const char*> conformance, DecodeOnce decode_once,
               int min_pictures = 0)
{
    fs::path dir = fs::temp_directory_path() / ("qv-bench-" + std::string(name) + "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> inputs;
    fs::path p;
    if (make_stream(dir, "live320", "320x240", 900, "--profile baseline --bitrate 384 --keyint 30", &p))
        inputs.push_back(p);
    if (make_stream(dir, "big800", "800x640", 150, "--profile baseline --bitrate 2000 --keyint 30", &p))
        inputs.push_back(p);
    const fs::path data = fs::path(QV_SOURCE_DIR) / "tests" / "data" / "h264";
    for (const char* n : conformance)
        if (fs::exists(data / n))
            inputs.push_back(data / n);
    if (inputs.empty()) {
        std::fprintf(stderr, "bench-%s: no input (x264, ffmpeg or tests/data/h264 missing)\n", name);
        return 1;
    }
    double ours_time = 0, peer_time = 0;
    long pictures_total = 0;
    uint32_t checksum = 0;
    for (fs::path in : inputs) {
        auto stream = read_file(in);
        std::string label = in.filename().string();
        if (min_pictures > 0) {
            int once = 0;
            uint32_t unused = 0;
            decode_once(stream, &once, &unused);
            if (once > 0 && once < min_pictures) {
                const int copies = (min_pictures + once - 1) / once;
                std::vector<uint8_t> looped;
                looped.reserve(stream.size() * size_t(copies));
                for (int i = 0; i < copies; ++i)
                    looped.insert(looped.end(), stream.begin(), stream.end());
                in = dir / (in.stem().string() + "-x" + std::to_string(copies) + ".264");
                std::ofstream(in, std::ios::binary)
                    .write(reinterpret_cast<const char*>(looped.data()), std::streamsize(looped.size()));
                stream = std::move(looped);
                label += " x" + std::to_string(copies);
            }
        }
        double best = 1e9, best_peer = 1e9;
        int pictures = 0;
        for (int run = 0; run < 3; ++run) {
            best = std::min(best, decode_once(stream, &pictures, &checksum));
            double t = ffmpeg_once(in);
            if (t >= 0)
                best_peer = std::min(best_peer, t);
        }
        if (best_peer >= 1e9) {
            std::fprintf(stderr, "bench-%s: ffmpeg gave no time for %s\n", name, in.c_str());
            return 1;
        }
        // ffmpeg reports milliseconds at best: keep a floor so a tiny stream cannot divide by 0
        best_peer = std::max(best_peer, 0.001);
        std::printf("%-20s %5d pictures  ours %8.1f/s  peer %8.1f/s\n", label.c_str(), pictures, pictures / best,
                    pictures / best_peer);
        ours_time += best;
        peer_time += best_peer;
        pictures_total += pictures;
    }
    fs::remove_all(dir);
    double ours = pictures_total / ours_time, peer = pictures_total / peer_time;
    std::printf("(checksum %u)\n", checksum);
    std::printf("%s: ours %.1f, peer %.1f, ratio %.2f\n", name, ours, peer, ours / peer);
    return 0;
}

}  // namespace h264bench
