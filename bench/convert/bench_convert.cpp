// bench-convert: the program's conversion of a 320x240 4:2:0 frame (video
// range) into a 240x320 RGB565 screen turned a quarter, nearest sampling.
// Ours: the engine's portable back-end, on this machine. Peer: ffmpeg (one
// thread) turning the frame and converting it with swscale's nearest
// sampling, its per-frame overhead (reading the frame, passing it on)
// measured with a pass-through run and taken off. Destination megapixels per
// second; ratio > 1: ours is faster.
//
// The generated ARM code runs here only under the user-mode emulator, whose
// translation cost says nothing about a phone's processor: it is not compared
// with the peer. For orientation only, the cross-compiled engine (when built)
// times its generated code against its portable code under the emulator.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/image/cvt/imgcvt.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 320, kH = 240;

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A frame with gradients, a grid and noise in every plane.
std::vector<uint8_t> make_frame()
{
    std::vector<uint8_t> f(kW * kH * 3 / 2);
    uint32_t s = 7;
    auto noise = [&] {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>(s >> 28);
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            f[y * kW + x] = static_cast<uint8_t>(16 + (x * 219 / kW + ((x / 8 + y / 8) & 1) * 20 + noise()) % 220);
    uint8_t* u = f.data() + kW * kH;
    uint8_t* v = u + kW * kH / 4;
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            u[y * kW / 2 + x] = static_cast<uint8_t>(16 + (x * 224 / (kW / 2)) % 224);
            v[y * kW / 2 + x] = static_cast<uint8_t>(16 + (y * 224 / (kH / 2) + noise()) % 224);
        }
    return f;
}

double ours(const std::vector<uint8_t>& frame)
{
    ImgCvtImage src{0x50000811, kW, kH, nullptr}, dst{0x15000454, kH, kW, nullptr};
    ImgCvtOptions opt{};
    opt.orientation = 5;  // a quarter turn
    opt.granularity = 1;
    ImgCvtHandle* h = nullptr;
    if (imgcvt_create(&dst, &src, &opt, &h) != 0)
        return 0;
    std::vector<uint8_t> out(kH * 2 * kW);
    uint8_t* dp[3] = {out.data(), nullptr, nullptr};
    const int32_t dpt[3] = {kH * 2, 0, 0};
    const uint8_t* sp[3] = {frame.data(), frame.data() + kW * kH, frame.data() + kW * kH * 5 / 4};
    const int32_t spt[3] = {kW, kW / 2, kW / 2};
    double best = 0;
    for (int round = 0; round < 20; ++round) {  // the best of many short rounds: the machine may be busy
        int reps = 60;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            imgcvt_process(h, dp, nullptr, dpt, sp, spt);
        double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(kW) * kH * reps / sec / 1e6);
    }
    imgcvt_destroy(h);
    return best;
}

// Seconds of ffmpeg's "rtime" for `frames` frames through the filter chain.
double ffmpeg_seconds(const fs::path& yuv, int frames, const std::string& filters)
{
    std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark -threads 1 -filter_threads 1 -stream_loop " +
                      std::to_string(frames - 1) + " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kW) + "x" +
                      std::to_string(kH) + " -i '" + yuv.string() + "' -vf '" + filters +
                      "' -sws_flags neighbor -f null - 2>&1";
    std::string out = run(cmd);
    size_t p = out.rfind("rtime=");
    return p == std::string::npos ? 0 : std::atof(out.c_str() + p + 6);
}

double peer(const std::vector<uint8_t>& frame)
{
    if (run("command -v ffmpeg").empty())
        return 0;
    fs::path dir = fs::temp_directory_path() / ("bench-convert-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path yuv = dir / "frame.yuv";
    std::ofstream(yuv, std::ios::binary)
        .write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    // The best time of each run kind, then their difference: the best of the
    // differences would take a round whose pass-through happened to be slow.
    const int frames = 4000;
    double conv = 1e30, pass = 1e30;
    for (int round = 0; round < 5; ++round) {
        double c = ffmpeg_seconds(yuv, frames, "transpose=clock,format=rgb565le");
        double p = ffmpeg_seconds(yuv, frames, "null");
        if (c > 0)
            conv = std::min(conv, c);
        if (p > 0)
            pass = std::min(pass, p);
    }
    fs::remove_all(dir);
    double net = conv - pass;
    return conv < 1e30 && pass < 1e30 && net > 0 ? static_cast<double>(kW) * kH * frames / net / 1e6 : 0;
}

// The emulated comparison of the two back-ends of the ARM build.
void emulated()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    fs::path engine = exe.parent_path() / "cvtengine_arm";
    if (ec || !fs::exists(engine) || run("command -v qemu-arm").empty())
        return;
    std::string out = run("qemu-arm '" + engine.string() + "' --time");
    std::printf("under the ARM emulator (not a measure of a phone; generated code against the portable code):\n%s",
                out.c_str());
}

}  // namespace

int main()
{
    emulated();
    std::vector<uint8_t> frame = make_frame();
    double o = ours(frame);
    double p = peer(frame);
    std::printf("320x240 4:2:0 -> 240x320 RGB565, quarter turn, nearest (Mpx/s; ours: portable back-end; "
                "generated ARM code not timed: emulated only)\n");
    std::printf("convert: ours %.1f, peer %.1f, ratio %.3f\n", o, p, p > 0 ? o / p : 0);
    return 0;
}
