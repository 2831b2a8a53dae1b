// bench-mpa: decoding MPEG audio files to 16-bit PCM, ours against mpg123 and
// ffmpeg's float decoders (mp3float, mp2float) on the same files, made here with lame
// and ffmpeg: MP3 48 kHz 128 kbit/s joint stereo, MP3 44.1 kHz 320 kbit/s, MP2 48 kHz
// 192 kbit/s. Speed in x realtime (seconds of audio per second of decoding); the
// peers run as processes, so their figures include starting up. Ratio > 1: ours is
// faster. Then the whole tool against mpg123's, each decoding a file into a WAV
// file as a person runs it: reading, decoding, writing and starting up, in wall
// time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio/mpa/mpa.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSeconds = 60.0;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

std::vector<uint8_t> read_all(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Decodes the whole file through the interface; returns the PCM bytes made.
size_t decode(std::vector<uint8_t>& bytes)
{
    MpaStreamInfo info{};
    MediaStream* s = stream_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!s || mpa_probe(s, &info, 10) != 0) {
        stream_close(s);
        return 0;
    }
    stream_close(s);
    MpaOutputParams params{0, 0};
    MpaDecoder* dec = mpa_create(&info, &params);
    if (!dec)
        return 0;
    std::vector<uint8_t> out(4608 * 4);
    size_t pos = 0, total = 0;
    int idle = 0;
    while (idle < 3) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(65536, bytes.size() - pos));
        MpaIoBuffer in{n ? bytes.data() + pos : nullptr, n, 0};
        MpaIoBuffer o{out.data(), static_cast<uint32_t>(out.size()), 0};
        int r = mpa_decode_frame(dec, &in, &o);
        pos += in.used;
        total += o.used;
        if (r == MPA_NO_MEMORY)
            break;
        idle = (n == 0 && o.used == 0) ? idle + 1 : 0;
    }
    mpa_destroy(dec);
    return total;
}

// The folder of this program, where the tools are built too.
fs::path own_dir()
{
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

double best_of(int runs, const std::function<void()>& f)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main()
{
    for (const char* tool : {"sox", "lame", "ffmpeg", "mpg123"}) {
        if (sh(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
            fprintf(stderr, "bench-mpa: %s is needed\n", tool);
            return 1;
        }
    }
    const fs::path dir = fs::temp_directory_path() / ("bench-mpa-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string d = dir.string();
    const std::string secs = std::to_string(static_cast<int>(kSeconds));
    // program-like material: a chord with a moving sweep and some noise
    for (int rate : {48000, 44100}) {
        sh("sox -n -r " + std::to_string(rate) + " -c 2 " + d + "/src" + std::to_string(rate) + ".wav synth " + secs +
           " sine 220 sine 330-3300 pinknoise sine 5000 gain -14 remix 1,2,3 2,3,4 >/dev/null 2>&1");
    }
    struct File {
        const char* name;
        std::string make;
        const char* ffdec;
    } files[] = {
        {"a48_128j.mp3", "lame --silent -m j -b 128 " + d + "/src48000.wav " + d + "/a48_128j.mp3", "mp3float"},
        {"a44_320.mp3", "lame --silent -b 320 " + d + "/src44100.wav " + d + "/a44_320.mp3", "mp3float"},
        {"a48_192.mp2", "ffmpeg -v error -y -i " + d + "/src48000.wav -c:a mp2 -b:a 192k " + d + "/a48_192.mp2",
         "mp2float"},
    };
    double ours_t = 0, mpg_t = 0, ff_t = 0, audio = 0;
    for (auto& f : files) {
        if (sh(f.make) != 0) {
            fprintf(stderr, "bench-mpa: cannot make %s\n", f.name);
            return 1;
        }
        const std::string path = d + "/" + f.name;
        auto bytes = read_all(path);
        size_t pcm = 0;
        const double t_ours = best_of(5, [&] { pcm = decode(bytes); });
        const double t_mpg = best_of(3, [&] { sh("mpg123 -q --no-gapless -e s16 -s " + path + " > /dev/null 2>&1"); });
        const double t_ff = best_of(
            3, [&] { sh(std::string("ffmpeg -v error -c:a ") + f.ffdec + " -i " + path + " -f s16le -y /dev/null"); });
        const double a = static_cast<double>(pcm) / 4.0 / (f.name[1] == '4' && f.name[2] == '4' ? 44100 : 48000);
        printf("%-14s audio %5.1f s  ours %7.1fx  mpg123 %7.1fx  ffmpeg %-8s %7.1fx  ratio mpg123 %.2f  ffmpeg %.2f\n",
               f.name, a, a / t_ours, a / t_mpg, f.ffdec, a / t_ff, t_mpg / t_ours, t_ff / t_ours);
        ours_t += t_ours;
        mpg_t += t_mpg;
        ff_t += t_ff;
        audio += a;
    }
    // whole processes: the tool and mpg123, each writing a WAV file
    const std::string tool = (own_dir() / "qv-mpa").string();
    if (!fs::exists(tool)) {
        fprintf(stderr, "bench-mpa: %s is needed\n", tool.c_str());
        return 1;
    }
    for (auto& f : files) {
        const std::string path = d + "/" + f.name;
        const double t_tool = best_of(5, [&] { sh(tool + " " + path + " " + d + "/ours.wav >/dev/null 2>&1"); });
        const double t_peer = best_of(5, [&] { sh("mpg123 -q -w " + d + "/peer.wav " + path + " >/dev/null 2>&1"); });
        printf("%-14s whole process: qv-mpa %.3f s, mpg123 %.3f s, ratio %.2f\n", f.name, t_tool, t_peer,
               t_peer / t_tool);
    }
    fs::remove_all(dir);
    printf("all files: ours %.1fx realtime, mpg123 %.1fx, ffmpeg %.1fx\n", audio / ours_t, audio / mpg_t, audio / ff_t);
    printf("mpa: ours %.1f, peer %.1f, ratio %.2f\n", audio / ours_t, audio / mpg_t, mpg_t / ours_t);
    return 0;
}
