// Live TV end to end: the real program, headless on the simulated receiver playing the
// fixture broadcast, as a user runs it twice.
//
// The first start scans (about four seconds: the whole guide comes in), tunes the first
// TV service, plays it for a while, changes the channel with the right key, plays the next service and is closed. The second start
// (same phone root) tunes the service watched last without scanning. What the overlay
// showed must be ffmpeg's decode of the service picture for picture; what the speaker
// played must be our decoder's output sample for sample (whose distance to faad and
// ffmpeg the references test measures) and within the AAC tests' limits of ffmpeg's;
// sound and pictures of the same time stamp must meet within 40 ms, and within the
// lateness of the machine's scheduler more (measured while the program runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "aac_harness.h"
#include "e2e_support.h"
#include "testsupport.h"
#include "wakeup_probe.h"

namespace {

namespace fs = std::filesystem;

struct Runs {
    fs::path root, dir;
    e2e::Run first, second;
    qvtest::WakeupFigures wakeups;  // how late the machine woke sleepers during the first start
    bool made = false;
};

Runs& runs()
{
    static Runs r;
    if (r.made)
        return r;
    r.made = true;
    r.dir = qvtest::scratch_dir("e2e_live");
    r.root = r.dir / "phone";
    fs::create_directories(r.root / "Windows");
    // A phone whose image font file holds no pictures: every picture shown is one of the
    // services' own.
    qvtest::write_file(r.root / "Windows" / "img_sdmb.fnt", std::string());
    const fs::path out1 = r.dir / "first", out2 = r.dir / "second";
    qvtest::WakeupProbe probe;
    // Steps wait for what the program reports rather than for a fixed time, so that a
    // slow machine's scan does not move the key before the first service is on.
    // The volume at its top before any sound (the side key, four steps from 6): what is
    // played is then the decoder's output itself.
    r.first = e2e::run_qv(r.root, out1,
                          "key 117\nkey 117\nkey 117\nkey 117\n"
                          "wait 60000 first picture\n"
                          "advance 7000\n"
                          "screenshot " +
                              (out1 / "before-change.png").string() +
                              "\n"
                              "key 39\n"
                              "wait 30000 channel change (key 39): first picture\n"
                              "advance 4000\n"
                              "screenshot " +
                              (out1 / "after-change.png").string() + "\n");
    r.wakeups = probe.stop();
    std::printf("first start:\n%s\nscheduler: %s\n", r.first.output.c_str(), qvtest::describe(r.wakeups).c_str());
    r.second = e2e::run_qv(r.root, out2, "wait 60000 first picture\nadvance 2000\n");
    std::printf("second start:\n%s\n", r.second.output.c_str());
    return r;
}

class E2eLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    }
};

// The reference pictures of a service: md5 -> index (first occurrence) and the list.
struct RefPictures {
    std::vector<e2e::FrameMd5> frames;
    std::map<std::string, size_t> index;
};
RefPictures ref_pictures(int service)
{
    RefPictures r;
    r.frames = e2e::read_framemd5(e2e::ref(std::to_string(service) + ".framemd5"));
    for (size_t i = 0; i < r.frames.size(); ++i)
        r.index.emplace(r.frames[i].md5, i);
    return r;
}

// Where the played sound lies in our decoder's output. The device starts on silence
// (the thread's first buffers) and the decoder, opened on a unit in the middle of the
// stream, has no overlap for its first frame; from its second frame on, the played
// samples must be the file decode's. `start` is the played sample frame compared
// first, `at` the reference sample frame it equals (-1: not found).
struct Placement {
    size_t start = 0;
    long at = -1;
};
long find_in(const std::vector<int16_t>& wav, size_t start, const std::vector<int16_t>& ref, size_t from)
{
    const size_t probe = 256 * 2;
    const size_t at = start * 2;
    if (wav.size() < at + probe)
        return -1;
    for (size_t q = from * 2; q + probe <= ref.size(); q += 2)
        if (std::equal(wav.begin() + long(at), wav.begin() + long(at + probe), ref.begin() + long(q)))
            return long(q / 2);
    return -1;
}
Placement locate(const std::vector<int16_t>& wav, const std::vector<int16_t>& ref)
{
    Placement p;
    size_t first = 0;
    while (first < wav.size() && wav[first] == 0)
        ++first;
    // On a loaded machine the sink may fill a gap with silence, or the pacing drop a
    // late unit, within the first blocks: the placement is the first of the next few
    // blocks that is found.
    for (size_t k = 1; k <= 8 && p.at < 0; ++k) {
        p.start = first / 2 + 1024 * k;
        p.at = find_in(wav, p.start, ref, 0);
    }
    return p;
}

// The played sound, block by block of 1024 sample frames, against our decoder's output
// from the placement on. On a loaded machine the output may fall behind: the device
// then plays silence until the thread catches up, and the pacing may drop late units
// (the frame after a dropped one differs: its overlap partner is gone). The walk steps
// over such a place and finds the sound again further on, in order. The source loops
// after its end (a slow scan on a loaded machine reaches it): from the last `wrap`
// frames of the reference the sound may go on in its first `wrap` frames. Every block
// counted as matched is equal sample for sample.
struct Walk {
    size_t matched = 0, missed = 0, resyncs = 0;
    size_t longest_start = 0, longest = 0;  // the longest run of matched blocks (wav frame, blocks)
    long longest_at = 0;                    // where that run starts in the reference
    bool lost = false;                      // sound that is nowhere later in the reference
};
Walk walk(const std::vector<int16_t>& wav, const std::vector<int16_t>& ref, Placement p, size_t wrap)
{
    Walk w;
    const size_t frames = wav.size() / 2;
    size_t pos = p.start, run = 0, run_start = pos;
    long at = p.at, run_at = at;
    auto end_run = [&] {
        if (run > w.longest) {
            w.longest = run;
            w.longest_start = run_start;
            w.longest_at = run_at;
        }
        run = 0;
    };
    while (pos + 1024 <= frames) {
        if (size_t(at + 1024) * 2 <= ref.size() &&
            std::equal(wav.begin() + long(pos * 2), wav.begin() + long(pos * 2 + 2048), ref.begin() + at * 2)) {
            if (run == 0) {
                run_start = pos;
                run_at = at;
            }
            ++run;
            ++w.matched;
            pos += 1024;
            at += 1024;
            continue;
        }
        end_run();
        ++w.missed;
        pos += 1024;
        long again = -1;
        for (int tries = 0; tries < 3 && again < 0; ++tries) {
            while (pos < frames && wav[pos * 2] == 0 && wav[pos * 2 + 1] == 0)
                ++pos;
            if (pos + 256 > frames)
                break;
            again = find_in(wav, pos, ref, size_t(at));
            if (again < 0 && size_t(at) + wrap >= ref.size() / 2) {
                again = find_in(wav, pos, ref, 0);
                if (size_t(again) >= wrap)
                    again = -1;
            }
            if (again < 0)
                pos += 1024;
        }
        if (again < 0) {
            w.lost = pos + 256 <= frames;
            break;
        }
        ++w.resyncs;
        at = again;
    }
    end_run();
    return w;
}

TEST_F(E2eLive, FirstStartScansTunesPlaysChangesChannelAndClosesCleanly)
{
    const auto& r = runs();
    EXPECT_EQ(r.first.status, 0);
    const std::string& o = r.first.output;
    for (const char* step :
         {"device opened", "scanning the broadcast", "scan done with 3 services", "service tuned: 11", "first picture",
          "first sound", "channel change (key 39): first picture after",
          "pictures shown:", "audio frames played:", "threads abandoned: 0", "screenshots and sound in", "exit 0"})
        EXPECT_NE(e2e::find_line(o, step).text, "") << "no progress line '" << step << "'";
    // The steps come in their order.
    // The re-reception page over the first start takes the scan's end: it tunes the first
    // service, and the screen reports the end after it.
    // On the program's virtual clock a step that does no waiting takes no time: two lines
    // may carry the same time, and their order is the order they are printed in.
    size_t at = 0;
    for (const char* step : {"device opened", "scanning the broadcast", "service tuned: 11", "first picture"}) {
        const size_t next = o.find(step, at);
        EXPECT_NE(next, std::string::npos) << "'" << step << "' out of order";
        at = next == std::string::npos ? at : next;
    }
    EXPECT_LE(e2e::find_line(o, "device opened").ms, e2e::find_line(o, "scanning the broadcast").ms);
    EXPECT_LE(e2e::find_line(o, "scanning the broadcast").ms, e2e::find_line(o, "service tuned: 11").ms);
    EXPECT_LE(e2e::find_line(o, "service tuned: 11").ms, e2e::find_line(o, "scan done").ms);
    EXPECT_LT(e2e::find_line(o, "service tuned: 11").ms, e2e::find_line(o, "first picture").ms);
    // The right key tunes the next service of the list.
    EXPECT_NE(e2e::find_line(o, "service tuned: 12").text, "");
    const auto change = e2e::find_line(o, "channel change (key 39): first picture after");
    std::printf("channel change: %s\n", change.text.c_str());
    RecordProperty("channel_change", change.text);
    for (const char* png : {"before-change.png", "after-change.png"})
        EXPECT_TRUE(fs::exists(r.first.out / png)) << png;
}

TEST_F(E2eLive, OverlayPicturesAreFfmpegsDecodeOfEachService)
{
    const auto& r = runs();
    const auto shown = e2e::read_shown(r.first.out);
    const uint64_t change = e2e::find_line(r.first.output, "channel change (key 39): first picture").ms;
    ASSERT_GT(change, 0u);
    const RefPictures s11 = ref_pictures(11), s12 = ref_pictures(12);
    ASSERT_FALSE(s11.frames.empty());
    size_t before = 0, after = 0;
    long last = -1;
    bool second = false;
    for (const auto& p : shown) {
        // Which service a picture belongs to is read from the picture itself: the
        // progress line of the change and the picture list are written by different
        // threads, so their times may cross by a frame. Once the second service shows,
        // no picture of the first may follow.
        if (!second && s12.index.count(p.md5) != 0 && s11.index.count(p.md5) == 0) {
            second = true;
            last = -1;
        }
        const RefPictures& ref = second ? s12 : s11;
        auto it = ref.index.find(p.md5);
        ASSERT_NE(it, ref.index.end()) << "picture at " << p.ms << " ms is not one of service " << (second ? 12 : 11)
                                       << "'s";
        // In order; a picture may be dropped, never shown twice or out of turn. The
        // source loops after its end (a slow scan on a loaded machine reaches it): a
        // step back is allowed only from the last two seconds to the first two.
        const long index = long(it->second);
        const bool wrapped = index < 30 && last >= long(ref.frames.size()) - 30;
        if (!wrapped) {
            EXPECT_GT(index, last) << "at " << p.ms << " ms";
        }
        last = index;
        ++(second ? after : before);
    }
    EXPECT_TRUE(second) << "no picture of service 12 was shown";
    // At 15 pictures a second, most of the time on each service is pictures.
    EXPECT_GE(before, 30u);
    EXPECT_GE(after, 15u);
    std::printf("pictures matched: %zu of service 11, %zu of service 12\n", before, after);
}

TEST_F(E2eLive, SoundIsOurDecodersOutputAndWithinTheAacLimitsOfFfmpeg)
{
    const auto& r = runs();
    auto svc = e2e::services();
    for (int k : {1, 2}) {
        const int service = k == 1 ? 11 : 12;
        SCOPED_TRACE(service);
        auto played = e2e::read_wav(r.first.out / ("sound-" + std::to_string(k) + ".wav"));
        ASSERT_TRUE(played.ok);
        EXPECT_EQ(played.rate, svc[service].rate);
        EXPECT_EQ(played.channels, 2);
        auto ours = e2e::read_wav(e2e::ref(std::to_string(service) + ".qv.wav"));
        ASSERT_TRUE(ours.ok);
        const Placement pl = locate(played.pcm, ours.pcm);
        ASSERT_GE(pl.at, 0) << "the played sound is not found in our decoder's output";
        const Walk w = walk(played.pcm, ours.pcm, pl, size_t(2 * played.rate));
        std::printf("service %d: %zu blocks of sound equal to our decoder's, %zu not, %zu resyncs\n", service,
                    w.matched, w.missed, w.resyncs);
        EXPECT_FALSE(w.lost) << "played sound that our decoder never gave";
        EXPECT_GE(w.matched * 10, (w.matched + w.missed) * 8) << "too little of the sound equals our decoder's";
        ASSERT_GE(w.longest, 8u) << "not a third of a second of sound in one piece";
        // ffmpeg's decode of the longest run (its output has the priming frame first).
        const size_t n = w.longest * 1024 * 2;
        auto ff = aactest::read_f32(e2e::ref(std::to_string(service) + ".ff.f32").string());
        const size_t from = (size_t(w.longest_at) + 1024) * 2;
        ASSERT_GE(ff.size(), from + n);
        std::vector<float> ref(ff.begin() + long(from), ff.begin() + long(from + n));
        std::vector<int16_t> mine(played.pcm.begin() + long(w.longest_start * 2),
                                  played.pcm.begin() + long(w.longest_start * 2 + n));
        auto c = aactest::compare(mine, ref, 2, 8);
        EXPECT_EQ(c.lag, 0);
        EXPECT_LE(c.rms, 0.375);
        EXPECT_LE(c.max, 2.0);
    }
}

TEST_F(E2eLive, SoundAndPicturesOfOneTimeStampMeetWithin40Ms)
{
    // Time stamps from the references: picture i of N.framemd5 has its pts; sample s of
    // our decoder's output is the frame after the priming one, so it plays at
    // audio_start + (1024 + s) / rate. When each was shown or heard comes from the run.
    const auto& r = runs();
    auto svc = e2e::services();
    const auto& s = svc[11];
    const RefPictures ref = ref_pictures(11);
    const uint64_t change = e2e::find_line(r.first.output, "channel change (key 39)").ms;
    std::vector<double> video;  // shown time minus time stamp, ms
    for (const auto& p : e2e::read_shown(r.first.out)) {
        if (change && p.ms >= change)
            break;
        auto it = ref.index.find(p.md5);
        if (it != ref.index.end())
            video.push_back(double(p.ms) - 1000.0 * double(ref.frames[it->second].pts) / 15.0);
    }
    ASSERT_GE(video.size(), 10u);
    std::sort(video.begin(), video.end());
    const double v = video[video.size() / 2];

    auto played = e2e::read_wav(r.first.out / "sound-1.wav");
    auto ours = e2e::read_wav(e2e::ref("11.qv.wav"));
    ASSERT_TRUE(played.ok && ours.ok);
    const Placement pl = locate(played.pcm, ours.pcm);
    ASSERT_GE(pl.at, 0);
    // When the compared sample played: the first sample's time, the samples before it
    // at the rate, and the gaps the sink noted before it.
    std::ifstream log(r.first.out / "sound-1.txt");
    std::string word;
    double first_ms = -1, gaps_ms = 0;
    while (log >> word) {
        if (word == "first") {
            log >> first_ms;
        } else if (word == "gap") {
            double us = 0, after = 0;
            std::string w1, w2;
            log >> us >> w1 >> w2 >> after;
            if (after <= double(pl.start))
                gaps_ms += us / 1000.0;
        }
    }
    ASSERT_GE(first_ms, 0);
    const double heard_ms = first_ms + gaps_ms + 1000.0 * double(pl.start) / s.rate;
    // Reference sample k is the output of the frame after the priming one: it plays at
    // audio_start + (1024 + k) / rate.
    const double pts_ms = 1000.0 * (s.audio_start + double(1024 + pl.at) / s.rate);
    const double a = heard_ms - pts_ms;
    // What a person notices is 40 ms; the program's threads run on a machine that may
    // wake any of them late, by as much as the probe saw while the program ran, up to
    // 60 ms: a machine later than that measures no A/V offset, and an offset past
    // 100 ms is a fault whatever the load.
    constexpr double kMostAllowance = 60.0;
    const double limit = 40.0 + std::min(r.wakeups.max_ms, kMostAllowance);
    std::printf("A/V: pictures %.1f ms after their time stamps, sound %.1f ms: offset %.1f ms (limit %.1f ms)\n", v, a,
                a - v, limit);
    RecordProperty("av_offset_ms", std::to_string(a - v));
    EXPECT_LE(std::fabs(a - v), limit) << "pictures " << v << " ms and sound " << a
                                       << " ms after their time stamps; the limit is 40 ms and the machine's "
                                       << "wake-up lateness: " << qvtest::describe(r.wakeups);
}

TEST_F(E2eLive, GuideAndSettingsAreSavedAndTheNextStartTunesTheLastService)
{
    const auto& r = runs();
    const fs::path folder = r.root / "Vexa Store" / "QV";
    EXPECT_TRUE(fs::exists(folder / "EPG.dat"));
    EXPECT_TRUE(fs::exists(folder / "EPGSetting.dat"));
    EXPECT_EQ(r.second.status, 0);
    const std::string& o = r.second.output;
    EXPECT_EQ(e2e::find_line(o, "scanning").text, "") << "the guide file spares the second start a scan";
    EXPECT_NE(e2e::find_line(o, "guide loaded with 3 services").text, "");
    EXPECT_EQ(e2e::find_line(o, "service tuned:").text.rfind("service tuned: 12", 0), 0u)
        << "the service watched last: " << e2e::find_line(o, "service tuned:").text;
    EXPECT_NE(e2e::find_line(o, "first picture").text, "");
    EXPECT_NE(e2e::find_line(o, "threads abandoned: 0").text, "");
}

}  // namespace
