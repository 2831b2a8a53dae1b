// bench-aac: decoding speed of the AAC decoder against ffmpeg's fixed-point AAC
// decoder (one thread) and faad, on the same files, in one run. The inputs are
// made here (60 s each): AAC-LC by ffmpeg, HE-AAC and HE-AAC v2 by grafting the
// test writer's SBR (and PS) payloads onto ffmpeg's 24 kHz LC cores. Ours is
// called as the audio thread calls it: one ADTS frame per call into an
// 8192-byte buffer, input in memory.
// Then each file through the whole tool against the peers' own tools, each
// writing a WAV file as a person runs it (reading, writing and starting up
// counted), in wall time, best of five runs taken in turn.
// Prints x-realtime per decoder; the last line is
//   aac: ours X, peer Y, ratio Z     (X, Y in x-realtime; Z = X / Y, > 1: ours faster)
// where the peer of each file is the one to beat: for AAC-LC the faster of ffmpeg
// and faad, for HE-AAC and HE-AAC v2 faad. A peer whose time without its start-up
// cannot be told from noise (the start-up alone measured as long as the whole
// file, three times over) is reported as not measured and left out.
// bench-aac --inputs DIR only writes the three inputs to DIR (lc.aac, he.aac,
// hev2.aac), for profiling.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "media/runtime/stream.h"
#include "sbr_writer.h"

namespace fs = std::filesystem;

namespace {

double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double children_cpu()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
}

// CPU seconds of a shell command (best of `reps`), or -1 when it fails.
double time_command(const std::string& cmd, int reps = 3)
{
    double best = -1;
    for (int i = 0; i < reps; ++i) {
        double before = children_cpu();
        int st = std::system(cmd.c_str());
        double t = children_cpu() - before;
        if (st != 0)
            return -1;
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

// Wall seconds of a shell command (best of `reps`), or -1 when it fails.
double wall_command(const std::string& cmd, int reps = 5)
{
    double best = -1;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const int st = std::system(cmd.c_str());
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (st != 0)
            return -1;
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

// The folder of this program, where the tools are built too.
fs::path own_dir()
{
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

std::vector<uint8_t> read_all(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Best of three decodes of the whole file; returns CPU seconds.
double time_ours(const std::vector<uint8_t>& data, size_t* pcm_bytes)
{
    double best = -1;
    for (int rep = 0; rep < 3; ++rep) {
        double t0 = cpu_now();
        MediaStream* s = stream_open_memory(const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
        aac::AacStreamInfo info{};
        const int r = aac::aacdec_open(1, s, &info, 1, 1);
        stream_close(s);
        if (r != 0)
            return -1;
        aac::AacDecoder* d = aac::aacdec_create(&info, nullptr);
        if (!d)
            return -1;
        static uint8_t out[8192];
        size_t pos = info.header_offset, total = 0;
        while (pos + 7 <= data.size()) {
            const uint8_t* p = data.data() + pos;
            size_t n = static_cast<size_t>(((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5));
            if (n < 7 || pos + n > data.size())
                break;
            aac::AacIo in{const_cast<uint8_t*>(p), n, 0};
            aac::AacIo o{out, sizeof(out), 0};
            uint32_t frames;
            aac::aacdec_decode_frame(d, &in, &o, &frames);
            total += o.used;
            pos += in.used ? in.used : n;
        }
        aac::aacdec_destroy(d);
        double t = cpu_now() - t0;
        *pcm_bytes = total;
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = 60.0;
    const bool inputs_only = argc == 3 && std::string(argv[1]) == "--inputs";
    if (argc != 1 && !inputs_only) {
        std::fprintf(stderr, "usage: bench-aac [--inputs DIR]\n");
        return 2;
    }
    fs::path dir =
        inputs_only ? fs::path(argv[2]) : fs::temp_directory_path() / ("bench-aac-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Input {
        const char* name;
        std::string make;  // ffmpeg command writing `core`
        int graft;         // 0 none, 1 SBR, 2 SBR and PS
    };
    const std::string core = (dir / "core.aac").string();
    const Input inputs[] = {
        {"AAC-LC 48 kHz stereo 128k",
         "ffmpeg -v error -y -f lavfi -i \"anoisesrc=color=pink:d=60:r=48000:a=0.3:seed=7\" -ac 2 "
         "-c:a aac -b:a 128k -f adts " +
             core,
         0},
        {"HE-AAC 24 kHz stereo core + SBR",
         "ffmpeg -v error -y -f lavfi -i \"anoisesrc=color=pink:d=60:r=24000:a=0.3:seed=7\" -ac 2 "
         "-c:a aac -b:a 48k -f adts " +
             core,
         1},
        {"HE-AAC v2 24 kHz mono core + PS",
         "ffmpeg -v error -y -f lavfi -i \"anoisesrc=color=pink:d=60:r=24000:a=0.3:seed=7\" -ac 1 "
         "-c:a aac -b:a 32k -f adts " +
             core,
         2},
    };
    const std::string tool = (own_dir() / "qv-aac").string();
    if (!fs::exists(tool)) {
        std::fprintf(stderr, "bench-aac: %s is needed\n", tool.c_str());
        return 1;
    }
    double ours_total = 0, peer_total = 0;
    int counted = 0;
    for (const Input& in : inputs) {
        if (std::system(in.make.c_str()) != 0) {
            std::fprintf(stderr, "bench-aac: cannot make the input (ffmpeg missing?)\n");
            return 1;
        }
        const std::string lc = (dir / "in.aac").string();
        if (in.graft == 0) {
            fs::copy_file(core, lc, fs::copy_options::overwrite_existing);
        } else {
            aactest::SbrWriterOptions o;
            o.rich = true;
            o.noise_level = 12;
            o.ps = in.graft == 2;
            o.ps_iid = {2, -3, 5, 0, -6};
            o.ps_icc = {1, 3, 0, 5};
            std::string err;
            auto he = aactest::sbr_graft(read_all(core), o, &err);
            if (he.empty()) {
                std::fprintf(stderr, "bench-aac: the SBR writer failed: %s\n", err.c_str());
                return 1;
            }
            std::ofstream(lc, std::ios::binary)
                .write(reinterpret_cast<const char*>(he.data()), static_cast<std::streamsize>(he.size()));
        }
        if (inputs_only) {
            static const char* const names[] = {"lc.aac", "he.aac", "hev2.aac"};
            fs::rename(lc, dir / names[in.graft]);
            continue;
        }
        auto data = read_all(lc);
        size_t pcm = 0;
        double t_ours = time_ours(data, &pcm);
        // the peers' start-up is taken out: their time for the first second is
        // subtracted from their time for the whole file (and ours scaled alike)
        const std::string head = (dir / "head.aac").string();
        {
            // the first 47 frames (about one second of the core) cut from the file itself
            size_t pos = 0;
            for (int i = 0; i < 47 && pos + 7 <= data.size(); ++i)
                pos += static_cast<size_t>(((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5));
            std::ofstream(head, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()),
                       static_cast<std::streamsize>(std::min(pos, data.size())));
        }
        const double head_seconds = in.graft ? 47 * 1024.0 / 24000 : 47 * 1024.0 / 48000;
        // The whole file and its first second run in turn, seven times each, and
        // the best of each is taken: a start-up that is long beside the decoding
        // (ffmpeg's) is then not taken from a whole-file time measured under
        // other load than its own.
        auto peer = [&](const std::string& pre, const std::string& post) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                double whole = -1, first = -1;
                for (int rep = 0; rep < 7; ++rep) {
                    const double w = time_command(pre + lc + post, 1), f = time_command(pre + head + post, 1);
                    if (w <= 0 || f < 0)
                        return -1.0;  // the command failed
                    whole = whole < 0 ? w : std::min(whole, w);
                    first = first < 0 ? f : std::min(first, f);
                }
                if (whole > first)
                    return (whole - first) * seconds / (seconds - head_seconds);
            }
            return -1.0;
        };
        double t_ff = peer("ffmpeg -v error -nostdin -threads 1 -c:a aac_fixed -i ", " -f null - >/dev/null 2>&1");
        double t_faad = peer("faad -q -w ", " >/dev/null 2>&1");
        double x_ours = seconds / t_ours, x_ff = t_ff > 0 ? seconds / t_ff : 0,
               x_faad = t_faad > 0 ? seconds / t_faad : 0;
        auto speed = [](double x, double t) {
            char b[48];
            if (t > 0)
                std::snprintf(b, sizeof b, "%.0fx (%.3f s)", x, t);
            else
                std::snprintf(b, sizeof b, "not measured");
            return std::string(b);
        };
        auto ratio = [](double x, double peer_x) {
            char b[16];
            if (peer_x > 0)
                std::snprintf(b, sizeof b, "%.2f", x / peer_x);
            else
                std::snprintf(b, sizeof b, "-");
            return std::string(b);
        };
        std::printf(
            "%s: ours %.0fx realtime (%.3f s CPU), ffmpeg aac_fixed %s, faad %s; ours/ffmpeg %s, ours/faad %s\n",
            in.name, x_ours, t_ours, speed(x_ff, t_ff).c_str(), speed(x_faad, t_faad).c_str(),
            ratio(x_ours, x_ff).c_str(), ratio(x_ours, x_faad).c_str());
        const std::string wav = (dir / "out.wav").string();
        // the three tools in turn, five times, the best of each
        double w_ours = -1, w_faad = -1, w_ff = -1;
        bool failed[3] = {};
        auto best = [&failed](int i, double& b, double t) {
            if (t < 0)
                failed[i] = true;
            else if (b < 0 || t < b)
                b = t;
        };
        for (int rep = 0; rep < 5; ++rep) {
            const double o = wall_command(tool + " " + lc + " " + wav + " >/dev/null 2>&1", 1);
            const double f = wall_command("faad -q -o " + wav + " " + lc + " >/dev/null 2>&1", 1);
            const double g = wall_command(
                "ffmpeg -v error -nostdin -threads 1 -c:a aac_fixed -i " + lc + " -y " + wav + " >/dev/null 2>&1", 1);
            best(0, w_ours, o);
            best(1, w_faad, f);
            best(2, w_ff, g);
        }
        if (failed[0])
            w_ours = -1;
        if (failed[1])
            w_faad = -1;
        if (failed[2])
            w_ff = -1;
        std::printf("  whole process: qv-aac %.3f s, faad %.3f s, ffmpeg aac_fixed %.3f s; ratio faad %.2f, "
                    "ffmpeg %.2f\n",
                    w_ours, w_faad, w_ff, w_ours > 0 ? w_faad / w_ours : 0, w_ours > 0 ? w_ff / w_ours : 0);
        // the peer to beat: AAC-LC the faster of the two, HE-AAC (v2) faad
        double t_peer = t_faad;
        if (!in.graft && t_ff > 0 && (t_peer <= 0 || t_ff < t_peer))
            t_peer = t_ff;
        if (t_peer > 0) {
            ours_total += t_ours;
            peer_total += t_peer;
            ++counted;
        }
    }
    if (inputs_only) {
        fs::remove(core);
        return 0;
    }
    fs::remove_all(dir);
    if (counted == 0) {
        std::printf("aac: no peer measured\n");
        return 1;
    }
    const double x_ours = counted * seconds / ours_total, x_peer = counted * seconds / peer_total;
    std::printf("aac: ours %.1f, peer %.1f, ratio %.2f\n", x_ours, x_peer, x_ours / x_peer);
    return 0;
}
