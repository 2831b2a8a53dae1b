// qv-record: records a service of a transport stream (by default the demo broadcast)
// headless, through the live chain: the demultiplexer and PES framing fill the rings,
// the video and audio threads take the units and copy them into the recording ring,
// and the recorder writes the MP4.
//   qv-record [--ts FILE] [--rate BITS_PER_S] --service N --seconds S OUT.mp4
//   qv-record --repair FILE.mp4
// The stream is fed at its multiplex rate (taken from its clock references unless
// --rate says), so S seconds take S seconds; it loops when shorter. The recorder writes OUT itself, with its journal beside it (OUT.jnl) until
// the movie header is in place, so a recording cut off can be repaired with --repair.
// Prints the time the file holds, its size and the recorder's status; a full disk
// ends the recording with a valid file, says "disk full" and exits with 1 (a write
// error likewise, saying "write error"). QV_CLOCK=virtual feeds the stream on a driven
// virtual clock instead of the wall clock (tests; see also QV_RECORD_HOLD_AT below).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/record/record_journal.h"
#include "media/mp4/record/recorder.h"
#include "media/play/display.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "tools/common/out_file.h"

namespace {

namespace fs = std::filesystem;

struct Pids {
    int pmt = -1, video = -1, audio = -1;
};

// The section that starts in a packet of `pid` (payload start, pointer field), or
// empty. Sections here are short enough for one packet.
std::vector<uint8_t> section(const uint8_t* p, int pid)
{
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != pid || !(p[1] & 0x40))
        return {};
    size_t at = 4;
    if (p[3] & 0x20)
        at += 1 + p[4];
    if (at >= 188)
        return {};
    at += 1 + p[at];
    if (at + 3 > 188)
        return {};
    const size_t len = (size_t(p[at + 1] & 0x0F) << 8 | p[at + 2]) + 3;
    if (at + len > 188)
        return {};
    return std::vector<uint8_t>(p + at, p + at + len);
}

Pids find_pids(const std::vector<uint8_t>& ts, int service)
{
    Pids out;
    for (size_t i = 0; i + 188 <= ts.size() && out.pmt < 0; i += 188) {
        auto s = section(&ts[i], 0);
        if (s.size() < 12 || s[0] != 0)
            continue;
        for (size_t k = 8; k + 4 <= s.size() - 4; k += 4)
            if ((s[k] << 8 | s[k + 1]) == service)
                out.pmt = (s[k + 2] & 0x1F) << 8 | s[k + 3];
    }
    for (size_t i = 0; out.pmt >= 0 && i + 188 <= ts.size(); i += 188) {
        auto s = section(&ts[i], out.pmt);
        if (s.size() < 16 || s[0] != 2)
            continue;
        size_t k = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
        while (k + 5 <= s.size() - 4) {
            const int type = s[k], pid = (s[k + 1] & 0x1F) << 8 | s[k + 2];
            if (type == 0x1B && out.video < 0)
                out.video = pid;
            if ((type == 0x0F || type == 0x11 || type == 0x03 || type == 0x04) && out.audio < 0)
                out.audio = pid;
            k += 5 + (size_t(s[k + 3] & 0x0F) << 8 | s[k + 4]);
        }
        break;
    }
    return out;
}

// The multiplex rate from the stream's own clock: the bytes between the first and the
// last clock reference of one PID over the time between them (0 when the stream holds
// fewer than two, or they go backwards).
double multiplex_rate(const std::vector<uint8_t>& ts)
{
    int pid = -1;
    uint64_t first = 0, last = 0;
    size_t first_at = 0, last_at = 0;
    for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
        const uint8_t* p = &ts[i];
        if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
            continue;
        const int this_pid = (p[1] & 0x1F) << 8 | p[2];
        if (pid >= 0 && this_pid != pid)
            continue;
        const uint64_t base =
            uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 | p[10] >> 7;
        const uint64_t pcr = base * 300 + ((uint64_t(p[10] & 1) << 8) | p[11]);
        if (pid < 0) {
            pid = this_pid, first = pcr, first_at = i;
        } else if (pcr > last || last == 0) {
            last = pcr, last_at = i;
        }
    }
    if (last <= first || last_at <= first_at)
        return 0;
    return double(last_at - first_at) * 8 * 27000000.0 / double(last - first);
}

char g_name[32];
const char* service_name(uint32_t) { return g_name; }
uint32_t record_state_hook() { return record_state(); }
void record_stop_hook(int reason) { record_stop(uint32_t(reason)); }

int usage()
{
    std::fprintf(stderr, "usage: qv-record [--ts FILE] [--rate BITS_PER_S] --service N --seconds S OUT.mp4\n"
                         "       qv-record --repair FILE.mp4\n");
    return 2;
}

int repair(const std::string& file)
{
    double kept = 0;
    switch (record_repair_file(file, &kept)) {
    case RecordRepair::Repaired: std::printf("%s: repaired, %.1f s kept\n", file.c_str(), kept); return 0;
    case RecordRepair::Complete: std::printf("%s: complete, nothing to repair\n", file.c_str()); return 0;
    case RecordRepair::NoFile: std::fprintf(stderr, "qv-record: %s: no such file\n", file.c_str()); return 1;
    case RecordRepair::Damaged: break;
    }
    std::fprintf(stderr, "qv-record: %s: damaged, cannot be repaired (the file is kept as it is)\n", file.c_str());
    return 1;
}

bool storage_full(uint32_t status) { return status == kRecordSizeLimit || status == kRecordSizeLimitSmall; }

// The clock QV_CLOCK asks for (the machine's unless it says otherwise), with this
// thread counted on it when it is a driven one.
void use_run_clock()
{
    plat::Clock& clock = plat::install_run_clock(false);
    if (clock.is_driven() && !plat::clock_thread_counted())
        plat::clock_thread_enter(plat::clock_counted_thread());
}

}  // namespace

int main(int argc, char** argv)
{
    std::string ts_path = "build/demo/broadcast.ts", out;
    int service = -1;
    double seconds = 0, rate = 0;
    if (argc == 3 && std::string(argv[1]) == "--repair")
        return repair(argv[2]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ts" && i + 1 < argc)
            ts_path = argv[++i];
        else if (a == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (a == "--service" && i + 1 < argc)
            service = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (out.empty() && a[0] != '-')
            out = a;
        else
            return usage();
    }
    if (service < 0 || seconds <= 0 || out.empty() || rate < 0)
        return usage();
    // A recording never replaces a file that is there.
    std::error_code exists_ec;
    if (fs::is_regular_file(out, exists_ec)) {
        std::fprintf(stderr, "qv-record: %s exists: not overwritten (remove it, or name another file)\n", out.c_str());
        return 1;
    }
    std::vector<uint8_t> ts;
    if (FILE* f = std::fopen(ts_path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            ts.insert(ts.end(), buf, buf + n);
        std::fclose(f);
    }
    ts.resize(ts.size() / 188 * 188);
    size_t synced = 0;
    for (size_t i = 0; i < ts.size(); i += 188)
        synced += ts[i] == 0x47;
    if (ts.empty() || synced * 2 < ts.size() / 188) {
        std::fprintf(stderr, "qv-record: %s: %s\n", ts_path.c_str(),
                     ts.empty() && !fs::exists(ts_path) ? "no such file" : "not a transport stream");
        return 1;
    }
    // Fed at its own rate, the stream's time runs with the wall clock's: a stream fed
    // faster would be recorded with its units' times far apart.
    if (rate == 0)
        rate = multiplex_rate(ts);
    if (rate <= 0)
        rate = 2256000;  // the broadcast's multiplex rate
    const Pids pids = find_pids(ts, service);
    if (pids.pmt < 0) {
        std::fprintf(stderr, "qv-record: %s has no service %d\n", ts_path.c_str(), service);
        return 1;
    }
    if (pids.audio < 0) {
        std::fprintf(stderr, "qv-record: service %d has no audio in %s\n", service, ts_path.c_str());
        return 1;
    }
    std::snprintf(g_name, sizeof g_name, "S%d", service);

    // A scratch phone root for what the output threads write. The recording goes to
    // OUT itself, unless OUT is a device or a pipe: then it is made in the scratch
    // folder and copied there.
    const fs::path root = fs::temp_directory_path() / ("qv-record-" + std::to_string(::getpid()));
    fs::create_directories(root / "Vexa Store" / "QV");
    plat::set_phone_root(root.string());
    std::error_code out_ec;
    const auto out_status = fs::status(out, out_ec);
    const bool direct = !fs::exists(out_status) || fs::is_regular_file(out_status);
    if (direct)
        record_set_target_file(fs::absolute(out).string());

    // QV_CLOCK=virtual (tests) feeds the stream on a driven virtual clock: the same
    // recording, without waiting for the wall clock.
    use_run_clock();
    static struct : DemuxNoSi {
        bool test_reception() override { return true; }
    } test_si;
    demux_si_seam().connect(&test_si);
    demux_lock_create();
    // The recorder as the output threads read it.
    class Recorder final : public OutputRecorder {
    public:
        bool playback_active() override { return false; }
        uint32_t playback_track_flags() override { return 0; }
        uint32_t record_state() override { return record_state_hook(); }
    };
    static Recorder recorder;
    output_screen_seam().connect(nullptr);
    output_recorder_seam().connect(&recorder);
    output_set_audio_real_time(true);
    output_set_wav_path((root / "sound.wav").string());
    // The recorder as a stop of the media reaches it.
    class RecorderForMedia final : public MediaRecorder {
    public:
        uint32_t record_state() override { return record_state_hook(); }
        void record_stop(int reason) override { record_stop_hook(reason); }
    };
    static RecorderForMedia media_recorder;
    media_recorder_seam().connect(&media_recorder);
    media_input_seam().connect(&demux_media_input());
    output_install();
    display_open(0);

    tune_state().mode_flags = pids.video >= 0 ? kTuneVideo : kTuneAudio;
    tune_state().current.service_number = uint32_t(service);
    media_start(0);
    if (pids.video >= 0)
        pid_filter_set(uint32_t(pids.video), kPidVideo | kPidPcr, nullptr);
    pid_filter_set(uint32_t(pids.audio), pids.video >= 0 ? kPidAudio : kPidAudio | kPidPcr, nullptr);

    // The recording takes the service tuned above and its name.
    class Reception final : public RecordSource {
    public:
        bool tuned_service(uint32_t* channel, bool* video) override
        {
            *channel = tune_state().current.service_number;
            *video = (tune_state().mode_flags & kTuneVideo) != 0;
            return true;
        }
        const char* service_name(uint32_t channel) override { return ::service_name(channel); }
    };
    static Reception reception;
    record_source_seam().connect(&reception);
    RecordRequest req;
    if (!record_start(&req)) {
        std::error_code ec;
        const fs::path where = direct ? fs::absolute(out).parent_path() : root;
        const auto space = fs::space(where, ec);
        if (!ec && space.available <= 2048u * 1024)
            std::fprintf(stderr, "qv-record: disk full: the recording did not start\n");
        else
            std::fprintf(stderr, "qv-record: the recording did not start\n");
        media_stop(0);
        fs::remove_all(root);
        return 1;
    }
    record_set_state(RECORD_ACTIVE);
    uint64_t start = plat::clock_now_ms();
    const uint64_t packets = uint64_t(seconds * rate / 8 / 188);
    // QV_RECORD_HOLD_AT=S (tests): once S seconds of the stream are fed and have reached
    // the recorder, the tool stops itself (SIGSTOP), so that a test can act at that
    // point of the recording (fill the disk, kill the tool) and then let it go on.
    const char* hold_env = std::getenv("QV_RECORD_HOLD_AT");
    const uint64_t hold_at = hold_env && *hold_env ? uint64_t(std::atof(hold_env) * rate / 8 / 188) : UINT64_MAX;
    // A recording that ended by itself (a full disk, a write error, a limit) ends the run.
    for (uint64_t k = 0; k < packets && record_state() != RECORD_IDLE && record_status() == kRecordRunning; ++k) {
        const uint64_t due = start + uint64_t(double(k) * 188 * 8 * 1000 / rate);
        while (plat::clock_now_ms() < due)
            plat::sleep_ms(1);
        if (k == hold_at) {
            plat::sleep_ms(300);  // what is in the rings reaches the recorder
            start += 300;         // and the feed keeps its pace after the pause
            ::raise(SIGSTOP);
        }
        demux_lock();
        demux_ts_packet(&ts[(k * 188) % ts.size()]);
        demux_unlock();
    }
    plat::sleep_ms(300);  // what is in the rings reaches the threads
    const int kept = record_stop(0);
    const uint32_t status = record_status();
    media_stop(0);
    display_close();
    std::u16string name(req.name);
    const fs::path made =
        direct ? fs::absolute(out) : root / "Vexa Store" / "QV" / std::string(name.begin(), name.end());
    int rc = 1;
    if (kept && fs::exists(made)) {
        std::error_code ec;
        const uintmax_t made_bytes = fs::file_size(made, ec);
        if (!direct) {
            // a device or pipe is written to, never replaced
            qvtool::OutFile dev(out);
            std::vector<char> bytes(1 << 16);
            bool ok = true;
            if (FILE* in = std::fopen(made.c_str(), "rb")) {
                size_t n;
                while (ok && (n = std::fread(bytes.data(), 1, bytes.size(), in)) > 0)
                    ok = dev.write(bytes.data(), n);
                std::fclose(in);
            } else {
                ok = false;
            }
            if (!(ok && dev.finish()))
                ec = std::make_error_code(std::errc::io_error);
        }
        // The time the file holds (a recording that ended early holds less than asked).
        Mp4hdrFile hdr;
        mp4io::Stream* in = ec ? nullptr : mp4io::open_host_file(made.string());
        const bool read = in && mp4hdr_read(in, &hdr) == 0;
        if (in)
            mp4io::close(in);
        if (!ec && read) {
            std::printf("recorded service %d for %.1f s: %s, %ju bytes, status %u\n", service,
                        hdr.movie.duration_ms / 1000.0, out.c_str(), made_bytes, status);
            rc = 0;
        } else if (!ec) {
            std::fprintf(stderr, "qv-record: %s: the file kept cannot be read back\n", out.c_str());
        }
    } else {
        std::fprintf(stderr, "qv-record: nothing kept (status %u)\n", status);
    }
    if (status == kRecordWriteError) {
        std::fprintf(stderr, "qv-record: write error: the recording ended early%s\n",
                     rc == 0 ? " (what was recorded is kept)" : "");
        rc = 1;
    }
    if (storage_full(status)) {
        std::fprintf(stderr, "qv-record: disk full: the recording ended early%s\n",
                     rc == 0 ? " (what was recorded is kept)" : "");
        rc = 1;
    }
    fs::remove_all(root);
    return rc;
}
