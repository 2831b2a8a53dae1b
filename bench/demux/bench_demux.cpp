// Demultiplexing speed: our demultiplexer with the PES framing into the rings (PAT,
// SDT and the service's PMT as sections, its video and audio as access units, the
// rings drained as a consumer would, no decoding) against ffmpeg copying every stream it knows
// of the same file single-threaded, in one run.
// Input: the file given, else the demo broadcast when it was made, else a stream made
// here with tsgen. Ours goes over the file until 100 MB have passed.
// Prints last:
//   demux: ours X, peer Y, ratio Z     (X, Y in MB per CPU second; Z = X / Y, > 1: ours faster)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "media/play/pes.h"
#include "media/play/ring.h"

namespace fs = std::filesystem;

namespace {

// CPU time of the whole process, user plus system. Time spent waiting does not count, nor does the
// time of child processes such as ffmpeg. Only differences between two calls mean anything.
double cpu_now()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::vector<uint8_t> read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the command's standard output, or an empty string if the pipe can't be opened. The exit
// status is dropped, so callers have to judge success from the text.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f))
        out += buf;
    pclose(f);
    return out;
}

// ffmpeg's user time (its -benchmark line leaves out its start-up).
double ffmpeg_utime(const fs::path& p)
{
    const std::string out = run("ffmpeg -hide_banner -nostdin -benchmark -threads 1 -i '" + p.string() +
                                "' -map 0 -ignore_unknown -c copy -f null - 2>&1");
    // The last match is taken, since the summary comes at the end of the log, which ffmpeg writes
    // to stderr (hence the 2>&1). The 6 skips "utime=", and atof stops at the unit: "utime=0.125s"
    // gives 0.125. -1 means no time was found.
    const size_t u = out.rfind("utime=");
    return u == std::string::npos ? -1 : std::atof(out.c_str() + u + 6);
}

uint32_t g_sections = 0;
// Shared by the three section filters and never zeroed, so the total covers all passes.
void count_section(const uint8_t*, uint16_t) { ++g_sections; }

// The first program's PMT, video and audio PIDs, as the peer reads them.
bool first_service(const fs::path& p, uint32_t* pmt, uint32_t* video, uint32_t* audio)
{
    const std::string programs =
        run("ffprobe -v error -show_entries program=pmt_pid:stream=id,codec_type -of compact '" + p.string() + "'");
    const size_t at = programs.find("pmt_pid=");
    if (at == std::string::npos)
        return false;
    *pmt = static_cast<uint32_t>(std::atoi(programs.c_str() + at + 8));
    *video = *audio = kPidNull;
    // Looks at no more than two stream records after the program's PMT PID. That PID is printed in
    // decimal, the stream ids in hex: "id=0x101" is read from past the "0x" and gives 257. A
    // codec_type other than video goes to *audio.
    size_t from = at;
    for (int i = 0; i < 2; ++i) {
        const size_t s = programs.find("stream|", from);
        if (s == std::string::npos)
            break;
        const size_t id = programs.find("id=0x", s);
        const size_t type = programs.find("codec_type=", s);
        if (id == std::string::npos || type == std::string::npos)
            break;
        const uint32_t pid = static_cast<uint32_t>(std::strtoul(programs.c_str() + id + 5, nullptr, 16));
        (programs.compare(type + 11, 5, "video") == 0 ? *video : *audio) = pid;
        // Steps past this "stream|" (7 characters), or the next search would find the same record
        // again.
        from = s + 7;
    }
    // One of the two is enough; main sets no filter for a PID left at kPidNull.
    return *video != kPidNull || *audio != kPidNull;
}

fs::path make_stream(const fs::path& dir)
{
    fs::create_directories(dir);
    const std::string d = dir.string();
    const std::string gen =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 60 -pix_fmt yuv420p "
        "-f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline --keyint 30 --min-keyint 30 --fps 15 "
        "--bitrate 256 --demuxer y4m -o " +
        d +
        "/v.264 - 2>/dev/null && "
        "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 60 -ac 2 -c:a aac "
        "-b:a 64k -f adts " +
        d + "/a.aac";
    // The ofstream is a temporary, so the file is flushed and closed at the end of this statement,
    // before tsgen reads it.
    std::ofstream(dir / "bench.scn") << "[multiplex]\ndate = 2026-12-12\nstart = 12:00:00\nduration = 60\n"
                                        "rate = 1504000\n[service]\nnumber = 1\ntype = 0x80\nprovider = P\n"
                                        "name = Bench\npmt_pid = 0x100\nvideo = v.264\nvideo_pid = 0x101\n"
                                        "audio = a.aac\naudio_pid = 0x102\n";
    const fs::path out = dir / "bench.ts";
    // tsgen runs only if both elementary streams were made. The empty path returned on failure is
    // what main tests for.
    if (std::system(gen.c_str()) != 0 ||
        std::system((std::string(QV_BIN_DIR) + "/tsgen " + d + "/bench.scn -o " + out.string()).c_str()) != 0)
        return {};
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path input;
    if (argc > 1)
        input = argv[1];
    else if (fs::exists(fs::path(QV_BIN_DIR) / ".." / "demo" / "broadcast.ts"))
        input = fs::path(QV_BIN_DIR) / ".." / "demo" / "broadcast.ts";
    else
        input = make_stream(fs::temp_directory_path() / "qv-bench-demux");
    if (input.empty() || !fs::exists(input)) {
        std::fprintf(stderr, "bench-demux: no input stream\n");
        return 1;
    }
    const std::vector<uint8_t> ts = read_file(input);
    uint32_t pmt = 0, video = 0, audio = 0;
    // Needs at least 100 packets of 188 bytes. The size is tested first, so a file that could not
    // be read, which gives an empty vector, never reaches ffprobe.
    if (ts.size() < 188 * 100 || !first_service(input, &pmt, &video, &audio)) {
        std::fprintf(stderr, "bench-demux: %s has no service\n", input.c_str());
        return 1;
    }
    const double mb = ts.size() / 1e6;
    // Rounds down and adds one, so there is at least one pass: a 30 MB file gives 3 + 1 = 4
    // passes, a 250 MB file 0 + 1 = 1.
    const int passes = static_cast<int>(100 / mb) + 1;

    static uint8_t payload[kRingGetBufferSize];
    uint64_t video_units = 0, audio_units = 0;
    demux_lock_create();
    const double t0 = cpu_now();
    for (int pass = 0; pass < passes; ++pass) {
        demux_lock();
        pid_filter_free_all();
        demux_reset();
        pid_filter_set(0, kPidSection, count_section);
        pid_filter_set(17, kPidSection, count_section);
        pid_filter_set(pmt, kPidSection, count_section);
        if (video != kPidNull)
            pid_filter_set(video, kPidVideo | kPidPcr, nullptr);
        if (audio != kPidNull)
            pid_filter_set(audio, kPidAudio, nullptr);
        demux_unlock();
        // Packets are taken at fixed steps from offset 0 with no search for a sync byte, so the
        // file must begin on a packet boundary. An incomplete last packet is left out.
        for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
            demux_lock();
            demux_ts_packet(ts.data() + at);
            demux_unlock();
            // Drains both rings after every 64th packet (indexes 63, 127 and so on), about 12 kB
            // of input. The lock is not held here.
            if ((at / 188) % 64 == 63) {
                AccessUnitHeader h;
                while (ring_get_video(&h, payload, &media_rings().video) > 0)
                    ++video_units;
                while (ring_get_audio(&h, payload, &media_rings().audio) > 0)
                    ++audio_units;
            }
        }
    }
    const double ours_s = cpu_now() - t0;
    const double ours = mb * passes / ours_s;
    std::printf("demux input: %s (%.1f MB, %d passes): %llu video units, %llu audio units, %u sections\n",
                input.c_str(), mb, passes, static_cast<unsigned long long>(video_units),
                static_cast<unsigned long long>(audio_units), g_sections);

    double best = -1;
    // Keeps the smallest of three times, the one least disturbed by other load; failed runs (-1)
    // and zero times are passed over.
    for (int i = 0; i < 3; ++i) {
        const double u = ffmpeg_utime(input);
        if (u > 0 && (best < 0 || u < best))
            best = u;
    }
    if (best <= 0) {
        std::printf("demux: ours %.1f, peer unavailable\n", ours);
        return 0;
    }
    // ffmpeg reads the file once, so its size is not multiplied by passes: 30 MB in 0.25 s is 120,
    // against 4 passes of ours in 0.5 s at 240, ratio 2.00.
    const double peer = mb / best;
    std::printf("demux: ours %.1f, peer %.1f, ratio %.2f\n", ours, peer, ours / peer);
    return 0;
}
