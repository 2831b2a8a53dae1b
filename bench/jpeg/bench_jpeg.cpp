// bench-jpeg: decoding JPEG files to planes, ours against libjpeg-turbo's
// tjbench (its SIMD path and its plain C path) on the same files, made here
// with cjpeg; and encoding grey pictures, ours against the same library
// (tjbench's compression, both paths), our bytes checked against cjpeg's.
// Throughput in megapixels per second; ratio > 1: ours is faster.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgdec_engine.h"
#include "media/image/jpeg/jpgenc.h"
#include "media/image/img_stream.h"

namespace fs = std::filesystem;

namespace {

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

// A picture with detail everywhere (gradients, a grid, noise), as PPM.
void write_source(const fs::path& path, int w, int h)
{
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    uint32_t s = 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            int n = static_cast<int>(s >> 28);
            row[3 * x] = static_cast<unsigned char>((x * 255 / w + n) & 255);
            row[3 * x + 1] = static_cast<unsigned char>(((x / 8 + y / 8) & 1 ? 180 : 60) + n);
            row[3 * x + 2] = static_cast<unsigned char>((y * 255 / h + (x * y) / 64) & 255);
        }
        f.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
}

// Mpixel/s of our decoder to planes at full size, fast transform.
double ours(const std::vector<uint8_t>& jpeg, int w, int h)
{
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    std::vector<uint8_t> mem[3];
    double best = 0;
    int reps = std::max(3, static_cast<int>(40'000'000 / (static_cast<double>(w) * h)));
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) {
            MediaStream* s = stream_open_memory(const_cast<uint8_t*>(jpeg.data()), static_cast<uint32_t>(jpeg.size()));
            CompObject* dec = nullptr;
            jpgdec_create(mgr, &dec);
            if (jpgdec_init(dec, s) != 0) {
                jpgdec_release(dec);
                stream_close(s);
                compmgr_destroy(mgr);
                return 0;
            }
            uint32_t sizes[3], pu[3];
            jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4);
            jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pu, 4);
            uint8_t* planes[3];
            int32_t pitches[3];
            for (int p = 0; p < 3; ++p) {
                if (mem[p].size() < sizes[p] + 1)
                    mem[p].resize(sizes[p] + 1);
                planes[p] = mem[p].data();
                pitches[p] = static_cast<int32_t>(pu[p]);
            }
            uint32_t first;
            int32_t rows;
            jpgdec_decode(dec, planes, pitches, &first, &rows);
            jpgdec_release(dec);
            stream_close(s);
        }
        double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(w) * h * reps / sec / 1e6);
    }
    compmgr_destroy(mgr);
    return best;
}

// A grey picture with the same kind of detail, as PGM bytes after the header.
std::vector<uint8_t> grey_source(int w, int h)
{
    std::vector<uint8_t> pix(static_cast<size_t>(w) * h);
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            int n = static_cast<int>(s >> 28);
            pix[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>((x * 200 / w + ((x / 8 + y / 8) & 1 ? 40 : 0) + n) & 255);
        }
    return pix;
}

// Encodes a grey picture with our encoder component into a memory stream.
std::vector<uint8_t> encode_grey(CompManager* mgr, const std::vector<uint8_t>& pix, int w, int h, int quality)
{
    MediaStream* s = stream_open_memory(nullptr, 0);
    stream_set_memory_size(s, 0);
    CompObject* enc = nullptr;
    jpgenc_create(mgr, &enc);
    JpgEncRecord rec{s, w, h, PIXFMT_GREY8};
    int32_t r = jpgenc_init(enc, &rec);
    if (r == 0)
        r = jpgenc_set_param(enc, JPGENC_P_QUALITY, &quality, 4);
    uint8_t* planes[3] = {const_cast<uint8_t*>(pix.data()), nullptr, nullptr};
    int32_t pitches[3] = {w, 0, 0};
    int32_t rows = h;
    if (r == 0)
        r = jpgenc_encode(enc, planes, pitches, &rows);
    if (r == 0)
        r = jpgenc_finish(enc);
    jpgenc_release(enc);
    std::vector<uint8_t> out;
    int32_t n = stream_get_size(s);
    if (r == 0 && n > 0) {
        out.resize(static_cast<size_t>(n));
        stream_seek(s, 0, 0);
        stream_read(s, out.data(), static_cast<uint32_t>(n));
    }
    stream_close(s);
    return out;
}

// Mpixel/s of our encoder on a grey picture.
double ours_encode(const std::vector<uint8_t>& pix, int w, int h, int quality)
{
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    int reps = std::max(3, static_cast<int>(20'000'000 / (static_cast<double>(w) * h)));
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            encode_grey(mgr, pix, w, h, quality);
        double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(w) * h * reps / sec / 1e6);
    }
    compmgr_destroy(mgr);
    return best;
}

// tjbench's compression throughput from planes (-yuv: the grey plane as it
// is, the same work as ours) on the same picture.
double tjbench_encode(const fs::path& pgm, int quality, bool plain_c)
{
    std::string cmd = std::string(plain_c ? "JSIMD_FORCENONE=1 " : "") + "tjbench '" + pgm.string() + "' " +
                      std::to_string(quality) +
                      " -subsamp gray -yuv -fastdct -benchtime 1 -warmup 0 -nowrite -quiet 2>/dev/null";
    std::string out = run(cmd);
    // The last line: format, cs, subsamp, quality, w, h, encode perf, compress perf, ratio, ...
    size_t end = out.find_last_not_of(" \n");
    if (end == std::string::npos)
        return 0;
    size_t start = out.rfind('\n', end);
    std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end - start);
    std::vector<std::string> f;
    size_t p = 0;
    while (p < line.size()) {
        size_t q = line.find_first_of(" \t", p);
        if (q == std::string::npos)
            q = line.size();
        if (q > p)
            f.push_back(line.substr(p, q - p));
        p = q + 1;
    }
    return f.size() >= 8 ? std::atof(f[7].c_str()) : 0;
}

void write_pgm(const fs::path& path, const std::vector<uint8_t>& pix, int w, int h)
{
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(pix.data()), static_cast<std::streamsize>(pix.size()));
}

// Seconds to decode the whole picture in strips of `strip` output rows (which
// split MCU rows, so every strip starts inside a row already passed) with the
// engine opened with the given index budget; best of three.
double strips_seconds(const std::vector<uint8_t>& jpeg, uint32_t budget, int strip)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        ImgMemoryStream s(const_cast<uint8_t*>(jpeg.data()), jpeg.size(), jpeg.size());
        JpgDecOpenRecord rec;
        rec.stream = &s;
        rec.index_budget = budget;
        JpgDecEngine* eng = nullptr;
        if (jpgdec_engine_open(&eng, &rec) != 0)
            return 0;
        uint32_t sizes[3] = {}, pitches[3] = {};
        jpgdec_engine_get_param(eng, JPGDEC_E_PLANE_SIZES, sizes, 4);
        jpgdec_engine_get_param(eng, JPGDEC_E_PLANE_PITCHES, pitches, 4);
        std::vector<uint8_t> mem[3];
        uint8_t* planes[3];
        int32_t ip[3];
        for (int i = 0; i < 3; ++i) {
            mem[i].resize(sizes[i] + 1);
            planes[i] = mem[i].data();
            ip[i] = static_cast<int32_t>(pitches[i]);
        }
        int32_t rect[4] = {};
        jpgdec_engine_get_param(eng, JPGDEC_E_OUTPUT_RECT, rect, 16);
        for (int32_t done = 0; done < rect[3] - rect[1];) {
            uint32_t first = 0;
            int32_t rows = strip;
            if (jpgdec_engine_decode(eng, planes, ip, &first, &rows) != 0 || rows < 1)
                break;
            done += rows;
        }
        jpgdec_engine_close(eng);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// tjbench's decompression throughput (to YUV planes, fast transform).
double tjbench(const fs::path& file, bool plain_c)
{
    std::string cmd = std::string(plain_c ? "JSIMD_FORCENONE=1 " : "") + "tjbench '" + file.string() +
                      "' -yuv -fastdct -benchtime 1 -warmup 0 -nowrite -quiet 2>/dev/null";
    std::string out = run(cmd);
    // The last line holds: format, cs, subsamp, w, h, xform, ratio, decomp perf, decode perf.
    size_t end = out.find_last_not_of(" \n");
    if (end == std::string::npos)
        return 0;
    size_t start = out.rfind('\n', end);
    std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end - start);
    std::vector<std::string> f;
    size_t p = 0;
    while (p < line.size()) {
        size_t q = line.find_first_of(" \t", p);
        if (q == std::string::npos)
            q = line.size();
        if (q > p)
            f.push_back(line.substr(p, q - p));
        p = q + 1;
    }
    if (f.size() < 2)
        return 0;
    return std::atof(f[f.size() - 2].c_str());
}

// CPU seconds (user + system) of one run of a program, its output thrown
// away; `plain_c` keeps libjpeg-turbo off its SIMD code. Negative on failure.
double process_seconds(const std::vector<std::string>& args, bool plain_c)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (plain_c)
            setenv("JSIMD_FORCENONE", "1", 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Ours, the plain C path and the SIMD path, each the best of nine runs in
// milliseconds (0 when a run failed); the three take turns, so that a busy
// spell of the shared machine falls on all of them alike.
struct Three {
    double ours, c, simd;
};
Three best_process_ms(const std::vector<std::string>& ours, const std::vector<std::string>& peer)
{
    double best[3] = {1e30, 1e30, 1e30};
    bool failed[3] = {};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 3; ++k) {
            double s = process_seconds(k == 0 ? ours : peer, k == 1);
            if (s < 0)
                failed[k] = true;
            else
                best[k] = std::min(best[k], s);
        }
    auto ms = [&](int k) { return failed[k] ? 0.0 : best[k] * 1e3; };
    return {ms(0), ms(1), ms(2)};
}

// Whole processes, start to exit: `qv-jpeg decode` (the picture's planes to
// a file) against djpeg (to PPM, colour converted: more work than ours), and
// `qv-jpeg encode` (4:2:0 planes) against cjpeg (from PPM, colour converted
// and subsampled: more work than ours), both with the fast transform.
void whole_process()
{
    std::error_code ec;
    fs::path qv = fs::read_symlink("/proc/self/exe", ec).parent_path() / "qv-jpeg";
    if (ec || !fs::exists(qv) || run("command -v djpeg").empty() || run("command -v cjpeg").empty())
        return;
    fs::path dir = fs::temp_directory_path() / ("bench-jpeg-proc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const int w = 2048, h = 1536;
    const std::string src = (dir / "src.ppm").string(), out = (dir / "out").string();
    write_source(src, w, h);
    auto line = [](const char* name, double o, double c, double s) {
        std::printf("%-36s ours %7.1f ms  plain C %7.1f  SIMD %7.1f  ratio C %.2f  ratio SIMD %.2f\n", name, o, c, s,
                    o > 0 ? c / o : 0, o > 0 ? s / o : 0);
    };
    for (const char* kind : {"baseline", "progressive"}) {
        const std::string jpg = (dir / (std::string(kind) + ".jpg")).string();
        run(std::string("cjpeg -quality 85 ") + (kind[0] == 'p' ? "-progressive " : "") + "'" + src + "' > '" + jpg +
            "'");
        Three t = best_process_ms({qv.string(), "decode", jpg, out}, {"djpeg", "-dct", "fast", "-outfile", out, jpg});
        line((std::string("2048x1536 ") + kind + " decode, process").c_str(), t.ours, t.c, t.simd);
    }
    // The planes qv-jpeg encodes: those its decoder gives for cjpeg's picture.
    const std::string yuv = (dir / "src.yuv").string();
    run("cjpeg -quality 95 '" + src + "' > '" + (dir / "q95.jpg").string() + "' && '" + qv.string() + "' decode '" +
        (dir / "q95.jpg").string() + "' '" + yuv + "' > /dev/null");
    Three t =
        best_process_ms({qv.string(), "encode", yuv, std::to_string(w), std::to_string(h), out, "--quality", "85"},
                        {"cjpeg", "-dct", "fast", "-quality", "85", "-outfile", out, src});
    const double o = t.ours, s = t.simd;
    line("2048x1536 4:2:0 encode, process", o, t.c, s);
    std::printf("(process lines: CPU time, user + system, best of 9; ratio > 1: ours is faster)\n");
    std::printf("jpeg-encode-process (against the SIMD path, ms): ours %.1f, peer %.1f, ratio %.2f\n", o, s,
                o > 0 ? s / o : 0);
    fs::remove_all(dir);
}

}  // namespace

// bench-jpeg [decode|index|encode|process]: every part by default.
int main(int argc, char** argv)
{
    std::string part = argc > 1 ? argv[1] : "";
    bool have_tj = !run("command -v tjbench").empty();
    if (part == "decode" || part.empty()) {
        fs::path dir = fs::temp_directory_path() / ("bench-jpeg-" + std::to_string(getpid()));
        fs::create_directories(dir);
        struct Input {
            const char* name;
            int w, h;
            const char* cjpeg;
        } inputs[] = {
            {"2048x1536 baseline", 2048, 1536, "cjpeg -quality 85"},
            {"640x480 baseline", 640, 480, "cjpeg -quality 85"},
            {"2048x1536 progressive", 2048, 1536, "cjpeg -quality 85 -progressive"},
            {"640x480 progressive", 640, 480, "cjpeg -quality 85 -progressive"},
            {"320x240 capture", 320, 240, "cjpeg -quality 80"},
        };
        double sum_ours = 0, sum_c = 0, sum_simd = 0;
        for (const auto& in : inputs) {
            fs::path src = dir / "src.ppm",
                     jpg = dir / (std::string("in_") + std::to_string(in.w) + "_" +
                                  (std::string(in.cjpeg).find("prog") != std::string::npos ? "p" : "b") + ".jpg");
            write_source(src, in.w, in.h);
            run(std::string(in.cjpeg) + " '" + src.string() + "' > '" + jpg.string() + "'");
            std::ifstream f(jpg, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            double o = ours(bytes, in.w, in.h);
            double c = have_tj ? tjbench(jpg, true) : 0;
            double s = have_tj ? tjbench(jpg, false) : 0;
            std::printf("%-24s ours %8.1f Mpx/s  plain C %8.1f  SIMD %8.1f  ratio C %.2f  ratio SIMD %.2f\n", in.name,
                        o, c, s, c > 0 ? o / c : 0, s > 0 ? o / s : 0);
            // Geometric means over the inputs.
            sum_ours += std::log(o > 0 ? o : 1e-9);
            sum_c += std::log(c > 0 ? c : 1e-9);
            sum_simd += std::log(s > 0 ? s : 1e-9);
        }
        fs::remove_all(dir);
        double n = static_cast<double>(std::size(inputs));
        double go = std::exp(sum_ours / n), gc = std::exp(sum_c / n), gs = std::exp(sum_simd / n);
        std::printf("jpeg (against the SIMD path): ours %.1f, peer %.1f, ratio %.2f\n", go, gs, gs > 0 ? go / gs : 0);
        std::printf("jpeg: ours %.1f, peer %.1f, ratio %.2f\n", go, gc, gc > 0 ? go / gc : 0);
    }

    // Strips through the MCU entry-point index against none: same output
    // (tests/image/jpeg), the time of reaching each strip's first MCU.
    if (part == "index" || part.empty()) {
        fs::path idir = fs::temp_directory_path() / ("bench-jpeg-idx-" + std::to_string(getpid()));
        fs::create_directories(idir);
        write_source(idir / "src.ppm", 2048, 1536);
        run("cjpeg -quality 85 '" + (idir / "src.ppm").string() + "' > '" + (idir / "in.jpg").string() + "'");
        std::ifstream f(idir / "in.jpg", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        fs::remove_all(idir);
        double with = strips_seconds(bytes, JPGDEC_INDEX_BUDGET, 24), without = strips_seconds(bytes, 0, 24);
        std::printf("2048x1536 in strips of 24 rows: with the index %.3f s, without %.3f s, ratio %.1f\n", with,
                    without, with > 0 ? without / with : 0);
    }

    // Encoding, grey at quality 80: our output is cjpeg's (fast transform) byte
    // for byte, checked here; the peer's speed is tjbench's compression from
    // planes, timed inside the process as ours is.
    if ((part == "encode" || part.empty()) && !run("command -v cjpeg").empty()) {
        fs::path edir = fs::temp_directory_path() / ("bench-jpeg-enc-" + std::to_string(getpid()));
        fs::create_directories(edir);
        struct EncInput {
            const char* name;
            int w, h;
        } enc_inputs[] = {{"2048x1536 grey", 2048, 1536}, {"640x480 grey", 640, 480}, {"320x240 grey", 320, 240}};
        double eo = 0, ec = 0, es = 0;
        for (const auto& in : enc_inputs) {
            auto pix = grey_source(in.w, in.h);
            fs::path pgm = edir / "src.pgm";
            write_pgm(pgm, pix, in.w, in.h);
            CompManager* mgr = nullptr;
            compmgr_create(0, &mgr);
            auto mine = encode_grey(mgr, pix, in.w, in.h, 80);
            compmgr_destroy(mgr);
            std::string theirs = run("JSIMD_FORCENONE=1 cjpeg -grayscale -dct fast -quality 80 '" + pgm.string() + "'");
            bool same = mine.size() == theirs.size() &&
                        std::equal(mine.begin(), mine.end(), theirs.begin(),
                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
            double o = ours_encode(pix, in.w, in.h, 80);
            double c = have_tj ? tjbench_encode(pgm, 80, true) : 0;
            double s = have_tj ? tjbench_encode(pgm, 80, false) : 0;
            std::printf("%-24s encode ours %8.1f Mpx/s  plain C %8.1f  SIMD %8.1f  ratio C %.2f  ratio SIMD %.2f  %s\n",
                        in.name, o, c, s, c > 0 ? o / c : 0, s > 0 ? o / s : 0, same ? "same bytes" : "BYTES DIFFER");
            eo += std::log(o > 0 ? o : 1e-9);
            ec += std::log(c > 0 ? c : 1e-9);
            es += std::log(s > 0 ? s : 1e-9);
        }
        fs::remove_all(edir);
        double en = static_cast<double>(std::size(enc_inputs));
        eo = std::exp(eo / en), ec = std::exp(ec / en), es = std::exp(es / en);
        std::printf("jpeg-encode (against the SIMD path): ours %.1f, peer %.1f, ratio %.2f\n", eo, es,
                    es > 0 ? eo / es : 0);
        std::printf("jpeg-encode: ours %.1f, peer %.1f, ratio %.2f\n", eo, ec, ec > 0 ? eo / ec : 0);
    }
    if (part == "process" || part.empty())
        whole_process();
    return 0;
}
