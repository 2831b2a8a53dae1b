// A broken broadcast, end to end on the virtual clock: a minute of a TV service that
// carries every fault tsgen can inject (continuity errors and TEI on the video and
// the sound, lost and repeated PMT and PAT sections, an oversize video unit, a PCR
// jump, a section header split over packets, a PMT version bump) and a PTS that
// wraps half-way, fed packet by packet to the demultiplexer, with the SI layer's
// handlers choosing the stream PIDs from the PMT and the real output threads
// playing it. Nothing crashes; after every fault the next IDR picture is shown (as
// ffmpeg decodes it) and the pictures after it are the stream's own again; the
// sound never stops for more than a second; the stop ends every thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/si.h"
#include "broadcast/si/store.h"
#include "elementary.h"
#include "media/play/display.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "platform/audio/waveout.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "stepped_clock.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSeconds = 60;
constexpr uint16_t kPmtPid = 0x100, kVideoPid = 0x101, kAudioPid = 0x102;

// Each fault and when (seconds into the stream); the PTS wraps at 30 s.
struct FaultAt {
    const char* line;
    double at;
};
const FaultAt kFaults[] = {
    {"cc_error = pid=0x101 at=4.3", 4.3},
    {"tei = pid=0x101 at=8.3", 8.3},
    {"drop_section = pid=0x100 at=12.3", 12.3},
    {"repeat_section = pid=0x100 at=16.3", 16.3},
    {"oversize_unit = pid=0x101 at=20.3 size=60000", 20.3},
    {"cc_error = pid=0x102 at=24.3", 24.3},
    {"tei = pid=0x102 at=27.3", 27.3},
    {"pcr_jump = at=34.3 ms=3000", 34.3},
    {"header_split = pid=0x100 at=38.3 offset=187", 38.3},
    {"version_bump = pid=0x100 at=42.3", 42.3},
    {"drop_section = pid=0x0 at=46.3", 46.3},
    {"repeat_section = pid=0x0 at=49.3", 49.3},
    {"cc_error = pid=0x101 at=52.3", 52.3},
};

struct Shown {
    uint64_t ms;  // virtual clock
    std::string md5;
};

struct Observed {
    std::mutex lock;
    std::vector<Shown> pictures;
    std::vector<uint64_t> sound;  // virtual time of each staged buffer the device took
};
Observed* g_seen = nullptr;

void on_picture(const uint8_t* yv12, void*)
{
    std::vector<uint8_t> i420(kOverlayFrameBytes);
    output_overlay_to_i420(yv12, i420.data());
    const std::string md5 = qvtest::md5_hex(i420.data(), i420.size());
    std::lock_guard g(g_seen->lock);
    g_seen->pictures.push_back({plat::clock_now_ms(), md5});
}

void on_timing(const OutputTiming& t, void*)
{
    if (t.video)
        return;
    std::lock_guard g(g_seen->lock);
    g_seen->sound.push_back(plat::clock_now_ms());
}

void ignore_event(EventTarget, uint32_t, uint32_t) {}

class BrokenBroadcast : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("x264");
        m_dir = qvtest::scratch_dir("broken_broadcast");
        const std::string d = m_dir.string();
        // Four seconds of each, looped by tsgen: an IDR picture every second.
        ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 4 "
                              "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                              "--keyint 15 --min-keyint 15 --no-scenecut --fps 15 --demuxer y4m -o " +
                              d + "/v.264 - 2>/dev/null")
                      .status,
                  0);
        ASSERT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 4 "
                              "-ac 2 -c:a aac -b:a 48k -f adts " +
                              d + "/a.aac")
                      .status,
                  0);
        std::string scn = "[multiplex]\nduration = " + std::to_string(kSeconds) +
                          "\nrate = 1504000\ndate = 2026-12-12\nstart = 12:00:00\n"
                          // the 33-bit PTS wraps 30 s in
                          "pts_start = " +
                          std::to_string((uint64_t(1) << 33) - 30 * 90000) +
                          "\n[service]\nnumber = 1\ntype = 0x80\nname = One\npmt_pid = 0x100\n"
                          "video = v.264\nvideo_pid = 0x101\naudio = a.aac\naudio_pid = 0x102\n[faults]\n";
        for (const FaultAt& f : kFaults)
            scn += std::string(f.line) + "\n";
        qvtest::write_file(m_dir / "broken.scn", scn);
        ASSERT_EQ(qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + (m_dir / "broken.scn").string() + " -o " +
                              (m_dir / "broken.ts").string() + " >/dev/null")
                      .status,
                  0);
        // ffmpeg's pictures of the looped input, and which of them are IDR pictures
        const auto r = qvtest::run("ffmpeg -nostdin -v error -i " + d + "/v.264 -f framemd5 -");
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#')
                m_ref.push_back(line.substr(line.find_last_of(' ') + 1));
        for (const auto& u : tsgen::h264_access_units(tsgen::read_binary(d + "/v.264")))
            m_idr.push_back(u.idr);
        ASSERT_EQ(m_ref.size(), 60u);
        ASSERT_EQ(m_idr.size(), m_ref.size());
        for (size_t i = 0; i < m_ref.size(); ++i)
            m_index.emplace(m_ref[i], i);
    }

    fs::path m_dir;
    std::vector<std::string> m_ref;
    std::vector<bool> m_idr;
    std::map<std::string, size_t> m_index;
};

TEST_F(BrokenBroadcast, PlaysThroughEveryFaultAndEndsEveryThread)
{
    const std::vector<uint8_t> ts = qvtest::read_file(m_dir / "broken.ts");
    ASSERT_EQ(ts.size() % 188, 0u);
    Observed seen;
    g_seen = &seen;

    // The clock moves on once every thread has done what was due: the run comes out
    // the same however busy the machine is.
    qvtest::SteppedClock clock;
    plat::set_phone_root((m_dir / "phone").string());
    plat::set_audio_sink_factory([] { return plat::make_null_sink(); });
    output_set_audio_real_time(true);
    output_set_frame_observer(on_picture, nullptr);
    output_set_timing_observer(on_timing, nullptr);
    broadcast_set_event_sink(ignore_event);
    si::si_install({});
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        si::chan_store_clear_for_scan(st);
        si::ServiceRecord& r = st.records[0];
        r.type = 0x80;
        r.service_number = 1;
        r.pmt_pid = kPmtPid;
        r.video_pid = r.audio_pid = r.pcr_pid = r.a3_pid = 0x1FFF;
        r.flags = 0;  // the stream PIDs come from the PMT
        st.service_count = 1;
    }
    demux_lock_create();
    plat::reset_abandoned_thread_count();
    media_input_seam().connect(&demux_media_input());
    output_install();
    ASSERT_EQ(display_open(0), 1);
    tune_state().mode_flags = kTuneVideo;
    demux_start_service(0, kPmtPid);

    // The packets at their rate (one a millisecond), twenty milliseconds' worth at a
    // time, as the receiver hands them over.
    const uint64_t t0 = plat::clock_now_ms();
    const size_t packets = ts.size() / 188;
    for (size_t i = 0; i < packets; ++i) {
        if (plat::clock_now_ms() < t0 + i)
            plat::sleep_ms(20);
        demux_lock();
        demux_ts_packet(ts.data() + i * 188);
        demux_unlock();
    }
    const uint64_t fed = plat::clock_now_ms();
    plat::sleep_ms(1500);
    media_stop(0);
    EXPECT_EQ(media_control().video_thread, 0u);
    EXPECT_EQ(media_control().audio_thread, 0u);
    EXPECT_EQ(plat::abandoned_thread_count(), 0u) << "a thread did not end by itself";
    EXPECT_EQ(clock.forced_steps(), 0u) << "a thread kept busy: the virtual time did not wait for it";
    output_set_frame_observer(nullptr, nullptr);
    output_set_timing_observer(nullptr, nullptr);
    display_close();
    demux_si_seam().connect(nullptr);
    plat::set_audio_sink_factory(nullptr);
    g_seen = nullptr;

    std::lock_guard g(seen.lock);
    std::printf("%zu pictures shown, %zu sound buffers played over %llu ms\n", seen.pictures.size(), seen.sound.size(),
                static_cast<unsigned long long>(fed - t0));
    ASSERT_GE(seen.pictures.size(), size_t(kSeconds * 15 / 2));
    ASSERT_FALSE(seen.sound.empty());

    // Pictures. Outside the faults every picture is the stream's next one. After a
    // fault (within twice the preroll, an IDR period and a margin) the pictures may break
    // off, and where they do they resume at the next IDR picture: the first one at
    // or after the picture that was due, or any IDR picture after pictures that are
    // none of the stream's (concealment).
    // The PTS wrap counts as a fault: its first units are sent a preroll (0.6 s)
    // before 30 s.
    std::vector<FaultAt> faults(std::begin(kFaults), std::end(kFaults));
    faults.push_back({"the PTS wrap", 29.4});
    std::sort(faults.begin(), faults.end(), [](const FaultAt& a, const FaultAt& b) { return a.at < b.at; });
    std::vector<uint64_t> fault_ms;
    for (const FaultAt& f : faults)
        fault_ms.push_back(t0 + uint64_t(f.at * 1000));
    auto next_idr = [&](size_t from) {
        for (size_t n = 0; n < m_ref.size(); ++n)
            if (m_idr[(from + n) % m_ref.size()])
                return (from + n) % m_ref.size();
        return from;
    };
    long expect = -1;  // the index of the picture due next, -1 unknown
    size_t fault = 0, breaks = 0;
    for (size_t k = 0; k < seen.pictures.size(); ++k) {
        const Shown& p = seen.pictures[k];
        while (fault < fault_ms.size() && p.ms >= fault_ms[fault])
            ++fault;
        // a unit sent at the fault is shown a preroll and about as much again
        // later; the next IDR picture is at most a second after it
        const bool recovering = fault > 0 && p.ms < fault_ms[fault - 1] + 600 + 600 + 1000 + 500;
        const std::string where = "picture " + std::to_string(k) + " at " + std::to_string(p.ms - t0) + " ms" +
                                  (fault ? std::string(" after ") + faults[fault - 1].line : "");
        const auto it = m_index.find(p.md5);
        if (it == m_index.end()) {
            EXPECT_TRUE(recovering) << where << " is none of the stream's";
            expect = -1;
            continue;
        }
        const size_t idx = it->second;
        if (k > 0 && long(idx) != expect) {  // (expect -1 after concealment)
            ++breaks;
            EXPECT_TRUE(recovering) << where << ": the pictures broke off";
            EXPECT_TRUE(m_idr[idx]) << where << ": the pictures resumed at a picture that is no IDR picture";
            if (expect >= 0) {
                EXPECT_EQ(idx, next_idr(size_t(expect))) << where << ": not the next IDR picture";
            }
        }
        if (k == 0) {
            EXPECT_TRUE(m_idr[idx]) << "the first picture shown is no IDR picture";
        }
        expect = long((idx + 1) % m_ref.size());
    }
    std::printf("the pictures broke off and resumed %zu times\n", breaks);
    // and after every fault an IDR picture is shown within that time: the pictures
    // go on
    for (size_t f = 0; f < faults.size(); ++f) {
        const uint64_t from = fault_ms[f], until = from + 600 + 600 + 1000 + 500;
        bool shown = false;
        for (const Shown& p : seen.pictures) {
            const auto it = m_index.find(p.md5);
            shown = shown || (p.ms >= from && p.ms < until && it != m_index.end() && m_idr[it->second]);
        }
        EXPECT_TRUE(shown) << "no IDR picture shown after " << faults[f].line;
    }

    // Sound: from its first buffer to the end of the stream it never pauses for
    // more than a second, the PCR jump and the PTS wrap included.
    uint64_t longest = 0, at = 0;
    for (size_t i = 1; i < seen.sound.size() && seen.sound[i] <= fed; ++i) {
        if (seen.sound[i] - seen.sound[i - 1] > longest) {
            longest = seen.sound[i] - seen.sound[i - 1];
            at = seen.sound[i - 1] - t0;
        }
    }
    EXPECT_LE(longest, 1000u) << "the sound stopped at " << at << " ms";
    EXPECT_LE(seen.sound.front() - t0, 3000u) << "the sound started late";
    EXPECT_GE(seen.sound.back() + 1000, fed) << "the sound stopped before the stream's end";
}

}  // namespace
