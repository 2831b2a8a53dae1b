// Elements ffmpeg's encoder never writes, put into its LC streams by the
// element injector: data stream elements, dependent coupling elements and
// dynamic range control, against the float decoders; and damaged ones, which
// must be refused for their frame alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "aac_harness.h"
#include "sbr_writer.h"
#include "testsupport.h"

namespace {

aactest::Scratch& fx()
{
    static aactest::Scratch f("aac_elements");
    return f;
}

// A 48 kHz LC stream of pink noise (mono and stereo made together at the first call).
std::vector<uint8_t> lc(int channels)
{
    static const bool made = [] {
        std::vector<aactest::FfmpegJob> jobs;
        for (const std::string n : {"1", "2"}) {
            const std::string wav = fx().p("pink" + n + ".wav");
            fx().sh("sox -R -n -r 48000 -c " + n + " " + wav + " synth 1.5 pinknoise gain -14");
            jobs.push_back({"", wav, "-c:a aac -b:a 96k -aac_pns 0 -f adts", fx().p("pink" + n + ".aac")});
        }
        fx().sh(aactest::ffmpeg_command(jobs));
        return true;
    }();
    (void)made;
    return qvtest::read_file(fx().p("pink" + std::to_string(channels) + ".aac"));
}

// faad writes mono as two equal channels: `channels` 1 keeps the left one.
std::vector<float> faad_ref(const std::string& aac, int channels)
{
    fx().sh("faad -q -f 2 -b 4 -o " + aac + ".faad.f32 " + aac);
    std::vector<float> f = aactest::read_f32(aac + ".faad.f32");
    if (channels == 1)
        for (size_t i = 0; 2 * i < f.size(); ++i)
            f[i] = f[2 * i];
    if (channels == 1)
        f.resize(f.size() / 2);
    return f;
}

// Checks against ffmpeg's decodes, gathered while a test's cases run and made together
// at its end: one ffmpeg run decodes every file (a start of it costs more than its work
// on a stream of a second and a half).
class FfmpegChecks {
public:
    using Check = std::function<void(const std::vector<float>& ref)>;
    // `check` gets ffmpeg's decode of the file, under the trace `what`.
    void add(const std::string& aac, const std::string& what, Check check)
    {
        m_checks.push_back({aac, what, std::move(check)});
    }
    void run()
    {
        std::vector<aactest::FfmpegJob> jobs;
        for (const Pending& p : m_checks)
            jobs.push_back({"-c:a aac", p.aac, "-f f32le -acodec pcm_f32le", p.aac + ".ff.f32"});
        if (!jobs.empty())
            ASSERT_NO_FATAL_FAILURE(fx().sh(aactest::ffmpeg_command(jobs)));
        for (const Pending& p : m_checks) {
            SCOPED_TRACE(p.what);
            p.check(aactest::read_f32(p.aac + ".ff.f32"));
        }
        m_checks.clear();
    }

private:
    struct Pending {
        std::string aac, what;
        Check check;
    };
    std::vector<Pending> m_checks;
};

// Ours against a float decoder: as long as its output (after the frames it
// skips) and within the limits: measured RMS 0.30 and max 0.66 LSB in every
// case below, plus margins of 0.02 and 0.14 (below a whole LSB).
constexpr double kMaxRms = 0.32;
constexpr double kMaxErr = 0.80;
void expect_close(const aactest::Comparison& r, const char* who)
{
    EXPECT_EQ(r.ours_frames, r.ref_frames) << who << ": output length against the reference's";
    EXPECT_LE(r.rms, kMaxRms) << who;
    EXPECT_LE(r.max, kMaxErr) << who;
}

class AacElements : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("faad");
        QV_REQUIRE_TOOL("sox");
    }
};

// Data stream elements (with and without byte alignment, with the escaped
// count) and a dependent coupling element with no bands change nothing: our
// output is the plain stream's, bit for bit, and both float decoders agree.
TEST_F(AacElements, DataAndCouplingElementsLeaveTheSoundUnchanged)
{
    struct Case {
        const char* name;
        int dse_bytes;
        bool align, cce;
    };
    const Case cases[] = {
        {"dse_empty", 0, false, false}, {"dse_7", 7, false, false},     {"dse_7_aligned", 7, true, false},
        {"dse_300", 300, true, false},  {"dse_510", 510, false, false}, {"cce", -1, false, true},
    };
    // faad does not implement coupling, and ffmpeg takes a coupling element
    // only where a program configuration lists it: the coupling case is held
    // to the plain stream's output alone.
    FfmpegChecks ffmpeg;
    for (int channels : {1, 2}) {
        const auto plain = lc(channels);
        const auto ref = aactest::decode_bytes(plain, 1);
        ASSERT_EQ(ref.errors, 0);
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " channels " + std::to_string(channels);
            SCOPED_TRACE(what);
            aactest::InjectOptions o;
            o.dse_bytes = c.dse_bytes;
            o.dse_align = c.align;
            o.cce = c.cce;
            std::string err;
            const auto injected = aactest::element_inject(plain, o, &err);
            ASSERT_FALSE(injected.empty()) << err;
            ASSERT_GT(injected.size(), plain.size());
            const auto ours = aactest::decode_bytes(injected, 1);
            EXPECT_EQ(ours.errors, 0);
            EXPECT_TRUE(ours.pcm == ref.pcm) << "the element changed the sound";
            if (c.cce)
                continue;
            const std::string path = fx().p(std::string(c.name) + std::to_string(channels) + ".aac");
            qvtest::write_file(path, injected);
            const auto fa = aactest::compare(ours.pcm, faad_ref(path, ours.channels), ours.channels, 0);
            std::printf("%s/%d: faad rms %.3f max %.2f LSB\n", c.name, channels, fa.rms, fa.max);
            expect_close(fa, "faad");
            ffmpeg.add(path, what, [=, pcm = ours.pcm, ch = ours.channels](const std::vector<float>& ref) {
                const auto ff = aactest::compare(pcm, ref, ch, 0, 1024);
                std::printf("%s/%d: ffmpeg rms %.3f max %.2f LSB\n", c.name, channels, ff.rms, ff.max);
                expect_close(ff, "ffmpeg");
            });
        }
    }
    ffmpeg.run();
}

// Dynamic range control in a fill element scales the spectrum of the bands it
// covers by 2^(v / 24), v = dyn_rng_ctl + prog_ref_level - 80, the whole sum
// negated for a cut; a stream that sends no prog_ref_level is taken to be at
// the reference level (80), so the control value alone sets the gain. ffmpeg
// applies no DRC; faad does, and matches ours where the stream sends its level
// and boosts or sits at the reference. (Without the level faad is 20 dB off,
// and for a cut it negates the control value alone.) Measured: ours within
// 1 LSB of the plain output times the gain; faad RMS 0.30, max 0.66 LSB.
TEST_F(AacElements, DynamicRangeControlScalesTheSound)
{
    struct Case {
        const char* name;
        int ctl;
        bool cut;
        int prog_ref_level;
        double gain;
        bool faad_agrees;
    };
    const Case cases[] = {
        {"boost_6dB", 24, false, -1, 2.0, false},
        {"cut_6dB", 24, true, -1, 0.5, false},
        {"cut_1.25dB", 5, true, -1, std::pow(2.0, -5 / 24.0), false},
        {"boost_at_reference", 24, false, 80, 2.0, true},
        {"cut_at_reference", 24, true, 80, 0.5, true},
        {"level_68", 0, false, 68, std::pow(2.0, -12 / 24.0), true},
        {"boost_level_92", 6, false, 92, std::pow(2.0, 18 / 24.0), true},
    };
    for (int channels : {1, 2}) {
        const auto plain = lc(channels);
        const auto ref = aactest::decode_bytes(plain, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " channels " + std::to_string(channels));
            aactest::InjectOptions o;
            o.drc_ctl = c.ctl;
            o.drc_cut = c.cut;
            o.prog_ref_level = c.prog_ref_level;
            std::string err;
            const auto injected = aactest::element_inject(plain, o, &err);
            ASSERT_FALSE(injected.empty()) << err;
            const auto ours = aactest::decode_bytes(injected, 1);
            EXPECT_EQ(ours.errors, 0);
            ASSERT_EQ(ours.pcm.size(), ref.pcm.size());
            double worst = 0;
            for (size_t i = 0; i < ours.pcm.size(); ++i) {
                const double want = std::clamp(c.gain * ref.pcm[i], -32768.0, 32767.0);
                worst = std::max(worst, std::fabs(ours.pcm[i] - want));
            }
            // both outputs are rounded: half an LSB each, the plain one scaled
            EXPECT_LE(worst, 1.0 + c.gain / 2) << "not the plain output times " << c.gain;
            if (!c.faad_agrees)
                continue;
            const std::string path = fx().p(std::string(c.name) + std::to_string(channels) + ".aac");
            qvtest::write_file(path, injected);
            const auto fa = aactest::compare(ours.pcm, faad_ref(path, ours.channels), ours.channels, 0);
            std::printf("%s/%d: ours within %.1f LSB of the formula; faad rms %.3f max %.2f LSB\n", c.name, channels,
                        worst, fa.rms, fa.max);
            expect_close(fa, "faad");
        }
    }
}

// A data stream element whose count runs past the end of its frame: that
// frame fails as damaged (result 6, the decoder reset, nothing consumed, as
// for other element errors; the caller steps on and the search finds the next
// frame) and decoding goes on; the first frame after the reset gives no sound.
// (Taking the overrun for input still to come stopped a file's decode at the
// first such frame.)
TEST_F(AacElements, ElementRunningPastItsFrameIsRefused)
{
    const std::vector<int> damaged = {5, 20, 30};
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const auto plain = lc(channels);
        aactest::InjectOptions o;
        o.dse_bytes = 3;
        o.overrun = damaged;
        std::string err;
        const auto injected = aactest::element_inject(plain, o, &err);
        ASSERT_FALSE(injected.empty()) << err;
        o.overrun.clear();
        const auto intact = aactest::decode_bytes(aactest::element_inject(plain, o, &err), 1);
        const auto ours = aactest::decode_bytes(injected, 1);
        // the damaged frames, and headers the search may meet inside them
        EXPECT_GE(ours.errors, 3);
        ASSERT_EQ(ours.channels, intact.channels);
        const size_t frame = 1024 * size_t(ours.channels);
        // each damaged frame and the one after it give no sound
        ASSERT_EQ(ours.pcm.size() + 2 * damaged.size() * frame, intact.pcm.size()) << "frames lost beyond those";
        // Frames that sound, in order: output j is frame sounding[j]'s, the
        // intact stream's output sounding[j] - 1 (frame 0 primes the decoder).
        std::vector<int> sounding;
        for (int f = 1; size_t(f) <= intact.pcm.size() / frame; ++f) {
            const bool lost = std::find(damaged.begin(), damaged.end(), f) != damaged.end() ||
                              std::find(damaged.begin(), damaged.end(), f - 1) != damaged.end();
            if (!lost)
                sounding.push_back(f);
        }
        ASSERT_EQ(sounding.size() * frame, ours.pcm.size());
        int equal = 0;
        for (size_t j = 0; j < sounding.size(); ++j) {
            const int f = sounding[j];
            // after a reset the first sound has no overlap from before: a mix
            if (std::find(damaged.begin(), damaged.end(), f - 2) != damaged.end())
                continue;
            const auto a = ours.pcm.begin() + long(j * frame);
            const auto b = intact.pcm.begin() + long((f - 1) * frame);
            EXPECT_TRUE(std::equal(a, a + long(frame), b)) << "frame " << f;
            ++equal;
        }
        EXPECT_GE(equal, 55);
    }
}

// Pulses added to the first long-window channel stream of every frame (its
// spectral data left as encoded) are applied alike by all three decoders.
// Measured against faad and ffmpeg: RMS 0.30, max 0.66 LSB.
TEST_F(AacElements, PulsesMatchTheFloatDecoders)
{
    struct Case {
        const char* name;
        int sfb, offset, amp;
    };
    const Case cases[] = {{"pulse_low", 0, 2, 1}, {"pulse_mid", 12, 9, 6}, {"pulse_far", 30, 31, 15}};
    FfmpegChecks ffmpeg;
    for (int channels : {1, 2}) {
        const auto plain = lc(channels);
        const auto ref = aactest::decode_bytes(plain, 1);
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " channels " + std::to_string(channels);
            SCOPED_TRACE(what);
            aactest::InjectOptions o;
            o.pulse_sfb = c.sfb;
            o.pulse_offset = c.offset;
            o.pulse_amp = c.amp;
            std::string err;
            const auto injected = aactest::element_inject(plain, o, &err);
            ASSERT_FALSE(injected.empty()) << err;
            const auto ours = aactest::decode_bytes(injected, 1);
            EXPECT_EQ(ours.errors, 0);
            EXPECT_FALSE(ours.pcm == ref.pcm) << "the pulses changed nothing";
            const std::string path = fx().p(std::string(c.name) + std::to_string(channels) + ".aac");
            qvtest::write_file(path, injected);
            const auto fa = aactest::compare(ours.pcm, faad_ref(path, ours.channels), ours.channels, 0);
            std::printf("%s/%d: faad rms %.3f max %.2f LSB\n", c.name, channels, fa.rms, fa.max);
            expect_close(fa, "faad");
            ffmpeg.add(path, what, [=, pcm = ours.pcm, ch = ours.channels](const std::vector<float>& ref) {
                const auto ff = aactest::compare(pcm, ref, ch, 0, 1024);
                std::printf("%s/%d: ffmpeg rms %.3f max %.2f LSB\n", c.name, channels, ff.rms, ff.max);
                expect_close(ff, "ffmpeg");
            });
        }
    }
    ffmpeg.run();
}

// A pulse whose start band lies beyond the window's bands fails its frame
// (result 6, the decoder reset), and decoding goes on with the next frame.
TEST_F(AacElements, PulseBeyondTheBandsIsRefused)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const auto plain = lc(channels);
        aactest::InjectOptions o;
        o.pulse_sfb = 3;
        o.pulse_amp = 2;
        o.bad_pulse = {9};
        std::string err;
        const auto injected = aactest::element_inject(plain, o, &err);
        ASSERT_FALSE(injected.empty()) << err;
        o.bad_pulse.clear();
        const auto intact = aactest::decode_bytes(aactest::element_inject(plain, o, &err), 1);
        const auto ours = aactest::decode_bytes(injected, 1);
        EXPECT_EQ(ours.errors, 1);
        // the failed frame and the first after the reset give no sound
        const size_t frame = 1024 * size_t(ours.channels);
        EXPECT_EQ(ours.pcm.size() + 2 * frame, intact.pcm.size());
        EXPECT_TRUE(std::equal(ours.pcm.begin(), ours.pcm.begin() + long(8 * frame), intact.pcm.begin()));
    }
}

}  // namespace

namespace {

// Framing the encoder never writes: CRC-protected frames and frames of two to
// four raw data blocks (the same blocks regrouped), and window-shape switches
// between the sine and KBD windows in alternate frames. Regrouped, ours gives the
// plain stream's output sample for sample (every block of a frame decoded, one a
// call, the frame used up with its last). Against the float decoders where they
// take the framing: faad decodes only the first block of a frame, and ffmpeg
// refuses protected frames of several blocks (their block positions and per-block
// check words). Measured: RMS 0.30, max 0.66 LSB wherever compared.
TEST_F(AacElements, CrcMultiBlockAndWindowShapeFramesMatchTheFloatDecoders)
{
    struct Case {
        const char* name;
        bool crc;
        int blocks;
        bool flip;
        bool faad, ffmpeg;
    };
    const Case cases[] = {
        {"crc", true, 1, false, true, true},           {"blocks_2", false, 2, false, false, true},
        {"blocks_4", false, 4, false, false, true},    {"blocks_3_crc", true, 3, false, false, false},
        {"window_shapes", false, 1, true, true, true},
    };
    FfmpegChecks ffmpeg;
    for (int channels : {1, 2}) {
        const auto plain = lc(channels);
        const auto ref = aactest::decode_bytes(plain, 1);
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " channels " + std::to_string(channels);
            SCOPED_TRACE(what);
            aactest::InjectOptions o;
            o.crc = c.crc;
            o.blocks = c.blocks;
            o.flip_window_shape = c.flip;
            std::string err;
            const auto injected = aactest::element_inject(plain, o, &err);
            ASSERT_FALSE(injected.empty()) << err;
            const auto ours = aactest::decode_bytes(injected, 1);
            EXPECT_EQ(ours.errors, 0);
            ASSERT_FALSE(ours.pcm.empty());
            if (c.flip) {
                EXPECT_FALSE(ours.pcm == ref.pcm) << "the window shapes changed nothing";
            } else {
                // the frames of an incomplete last group are left out
                ASSERT_LE(ours.pcm.size(), ref.pcm.size());
                EXPECT_GE(ours.pcm.size() + size_t(c.blocks) * 1024 * size_t(ours.channels), ref.pcm.size());
                EXPECT_TRUE(std::equal(ours.pcm.begin(), ours.pcm.end(), ref.pcm.begin())) << "not the plain output";
            }
            const std::string path = fx().p(std::string(c.name) + std::to_string(channels) + ".aac");
            qvtest::write_file(path, injected);
            const auto check = [name = c.name, channels, size = ours.pcm.size()](const char* who,
                                                                                 const aactest::Comparison& r) {
                std::printf("%s/%d: %s rms %.3f max %.2f LSB\n", name, channels, who, r.rms, r.max);
                expect_close(r, who);
                EXPECT_GE(r.compared * 10, size * 9) << who;
            };
            if (c.faad)
                check("faad", aactest::compare(ours.pcm, faad_ref(path, ours.channels), ours.channels, 0));
            if (c.ffmpeg)
                ffmpeg.add(path, what, [=, pcm = ours.pcm, ch = ours.channels](const std::vector<float>& ref) {
                    check("ffmpeg", aactest::compare(pcm, ref, ch, 0, 1024));
                });
        }
    }
    ffmpeg.run();
}

// A frame of two blocks whose second block runs past the frame's end: the first
// block plays, the frame then fails (reset, the frame used up), and decoding goes
// on with the next frame, whose first block primes the decoder again.
TEST_F(AacElements, MultiBlockFrameRunningPastItsEndIsRefused)
{
    const std::vector<int> damaged = {5, 12};
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const auto plain = lc(channels);
        const auto ref = aactest::decode_bytes(plain, 1);
        aactest::InjectOptions o;
        o.blocks = 2;
        o.short_frames = damaged;
        std::string err;
        const auto injected = aactest::element_inject(plain, o, &err);
        ASSERT_FALSE(injected.empty()) << err;
        const auto ours = aactest::decode_bytes(injected, 1);
        EXPECT_GE(ours.errors, int(damaged.size()));
        ASSERT_EQ(ours.channels, ref.channels);
        const size_t block = 1024 * size_t(ours.channels);
        // per damaged frame its second block and the next frame's first are silent
        const size_t frames = ref.pcm.size() / block + 1;  // the plain stream's (the first gives no sound)
        const size_t kept = frames / 2 * 2 - 1;            // output blocks of the whole two-block frames
        ASSERT_EQ(ours.pcm.size(), (kept - 2 * damaged.size()) * block);
        // the plain output up to the first block of the first damaged frame (block
        // 2d, output 2d - 1), and over the last ten blocks
        const size_t before = 2 * size_t(damaged[0]);
        EXPECT_TRUE(std::equal(ours.pcm.begin(), ours.pcm.begin() + long(before * block), ref.pcm.begin()));
        const size_t tail = 10 * block;
        EXPECT_TRUE(
            std::equal(ours.pcm.end() - long(tail), ours.pcm.end(), ref.pcm.begin() + long(kept * block - tail)));
    }
}

// A dependent coupling element listed in a program config element (channel
// configuration 0 in the headers, the PCE in front of every frame): ffmpeg then
// applies the coupling, and with no bands it adds nothing, so ours (the plain
// output, bit for bit) is held to ffmpeg. faad, which does not implement coupling,
// is compared on the PCE alone. Measured: RMS 0.30, max 0.66 LSB.
TEST_F(AacElements, CouplingElementListedInAProgramConfigMatchesFfmpeg)
{
    FfmpegChecks ffmpeg;
    for (int channels : {1, 2}) {
        const auto plain = lc(channels);
        const auto ref = aactest::decode_bytes(plain, 1);
        for (bool cce : {false, true}) {
            const std::string name = std::string(cce ? "pce_cce" : "pce") + std::to_string(channels);
            SCOPED_TRACE(name);
            aactest::InjectOptions o;
            o.pce = true;
            o.cce = cce;
            std::string err;
            const auto injected = aactest::element_inject(plain, o, &err);
            ASSERT_FALSE(injected.empty()) << err;
            ASSERT_EQ(injected[3] >> 6, 0);  // channel configuration 0
            auto ours = aactest::decode_bytes(injected, 1);
            EXPECT_EQ(ours.errors, 0);
            if (ref.channels == 1) {
                // a program's single channel plays on both outputs, as for configuration 0
                ASSERT_EQ(ours.channels, 2);
                std::vector<int16_t> left;
                for (size_t i = 0; i + 1 < ours.pcm.size(); i += 2) {
                    EXPECT_EQ(ours.pcm[i], ours.pcm[i + 1]) << "sample " << i / 2;
                    left.push_back(ours.pcm[i]);
                }
                ours.pcm = left;
                ours.channels = 1;
            }
            EXPECT_TRUE(ours.pcm == ref.pcm) << "the elements changed the sound";
            const std::string path = fx().p(name + ".aac");
            qvtest::write_file(path, injected);
            const auto check = [name, size = ours.pcm.size()](const char* who, const aactest::Comparison& r) {
                std::printf("%s: %s rms %.3f max %.2f LSB\n", name.c_str(), who, r.rms, r.max);
                expect_close(r, who);
                EXPECT_GE(r.compared * 10, size * 9) << who;
            };
            ffmpeg.add(path, name, [=, pcm = ours.pcm, ch = ours.channels](const std::vector<float>& ref) {
                check("ffmpeg", aactest::compare(pcm, ref, ch, 0, 1024));
            });
            if (!cce)
                check("faad", aactest::compare(ours.pcm, faad_ref(path, ours.channels), ours.channels, 0));
        }
    }
    ffmpeg.run();
}

}  // namespace
