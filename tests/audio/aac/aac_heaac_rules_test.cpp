// HE-AAC decoding rules that a listener or a caller meets: what parametric
// stereo does when a header comes without it, what a frame plays when the SBR
// decoder cannot be made, how the previous frame's values follow a change of
// coupling, and the limiter band table of a wide SBR range. Streams are made
// at test time by the test-only writer on an ffmpeg LC core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "aac_harness.h"
#include "media/audio/aac/aac_alloc.h"
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_sbr_dec.h"
#include "media/audio/aac/aac_tables.h"
#include "sbr_writer.h"
#include "testsupport.h"

namespace {

aactest::Scratch& fx()
{
    static aactest::Scratch f("aac_heaac_rules");
    return f;
}

// An LC core at 24 kHz from a sox signal.
std::vector<uint8_t> core(const std::string& name, int channels, const std::string& synth)
{
    return aactest::lc_core(fx(), name, channels, synth);
}

class HeAacRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("sox");
    }
};

// Mean |L - R| of each 2048-sample output frame of interleaved stereo.
std::vector<double> side_per_frame(const std::vector<int16_t>& pcm)
{
    std::vector<double> out;
    for (size_t f = 0; (f + 1) * 4096 <= pcm.size(); ++f) {
        double s = 0;
        for (size_t i = f * 4096; i < (f + 1) * 4096; i += 2)
            s += std::fabs(pcm[i] - pcm[i + 1]);
        out.push_back(s / 2048);
    }
    return out;
}

// Parametric stereo in a stream whose PS blocks are missing in some frames:
// without a header the last parameters are held (the stereo image stays); a
// header that comes without a PS block starts the stream over as mono (both
// channels the same) until a PS block comes again.
TEST_F(HeAacRules, HeaderWithoutParametricStereoPlaysMonoUntilItReturns)
{
    auto lc = core("sig1", 1, "synth 2 sine 300-3000 pinknoise gain -12");
    aactest::SbrWriterOptions o;
    o.ps = true;
    o.ps_iid = {0, 5, -5, 7, -7, 3, -3, 6, -6, 4};
    o.header_every = 8;
    o.no_ps = {8, 9, 10, 11, 12, 13, 21, 22, 23};  // a header at 8 and at 16, none at 21-23
    std::string err;
    auto he = aactest::sbr_graft(lc, o, &err);
    ASSERT_FALSE(he.empty()) << err;
    auto ours = aactest::decode_bytes(he, 2);
    EXPECT_EQ(ours.errors, 0);
    ASSERT_EQ(ours.channels, 2);
    const auto side = side_per_frame(ours.pcm);
    ASSERT_GT(side.size(), 30u);
    // output frame f carries input frame f + 1 (the first gives no samples),
    // delayed by the filter banks into the next one

    for (int f : {7, 8, 9, 10, 11, 12})
        EXPECT_EQ(side[f], 0.0) << "output frame " << f << ": a header without PS plays mono";
    for (int f : {4, 5, 13, 16, 19, 20, 21, 22})
        EXPECT_GT(side[f], 20.0) << "output frame " << f << ": stereo";
}

// A channel pair that switches between coupled (level and balance) and
// separate channels, with the first envelope after each switch coded in time
// direction against the previous values taken into the new form: every
// frame's decoded envelope values are the ones the writer meant.
TEST_F(HeAacRules, ChangeOfCouplingCarriesThePreviousValuesIntoTheNewForm)
{
    auto lc = core("sig2", 2, "synth 2 sine 300-3000 pinknoise gain -12");
    std::vector<aactest::SbrWriterOptions::Planned> planned;
    aactest::SbrWriterOptions o;
    o.rich = true;
    o.coupling = true;
    o.sinusoids = false;
    o.header_every = 1000;  // one header: time-direction coding across the switches
    o.uncoupled = {4, 5, 6, 11, 15, 16, 22, 27, 28, 29, 33, 40, 41};
    o.planned = &planned;
    for (unsigned seed : {3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        planned.clear();
        o.seed = seed;
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        struct Seen {
            int frame = -1;
            std::vector<std::vector<int>> env[2];  // per frame, per channel
        } seen;
        aac::sbrdec_set_observer(
            [](const aac::SbrChannelView& v, void* user) {
                auto* s = static_cast<Seen*>(user);
                if (v.channel == 0) {
                    ++s->frame;
                    s->env[0].emplace_back();
                    s->env[1].emplace_back();
                }
                const aac::SbrFrameData& f = *v.frame;
                s->env[v.channel].back().assign(f.env, f.env + f.num_values);
            },
            &seen);
        auto ours = aactest::decode_bytes(he, 1);
        aac::sbrdec_set_observer(nullptr, nullptr);
        EXPECT_EQ(ours.errors, 0);
        ASSERT_GE(seen.frame + 1, 40);
        int compared = 0;
        for (const auto& p : planned) {
            if (p.frame > seen.frame)
                continue;
            ++compared;
            EXPECT_EQ(seen.env[p.channel][p.frame], p.env) << "frame " << p.frame << ", channel " << p.channel;
        }
        EXPECT_GE(compared, 80);
    }
}

// Frames that do not join the previous one have their first envelope moved to
// where the previous frame ended, its values raised or lowered for the new
// length: log2(old / new) in value steps, a step being a factor 2 of energy in
// 3 dB steps and sqrt 2 in 1.5 dB steps. The same energies sent in either step
// size (every value doubled in 1.5 dB) then play exactly alike, the moved
// envelopes included: shortened from 4 slots to 2 (+3 dB: one 3 dB step, two
// 1.5 dB steps) and lengthened from 4 to 6 (-1.76 dB, rounded down alike to
// -3 dB).
TEST_F(HeAacRules, FramesThatDoNotJoinPlayAlikeInEitherStepSize)
{
    auto lc = core("sig1", 1, "synth 2 sine 300-3000 pinknoise gain -12");
    std::vector<int16_t> pcm[2];
    for (int amp_res : {1, 0}) {
        aactest::SbrWriterOptions o;
        o.rich = true;
        o.seed = 7;
        o.noise_level = 30;
        o.amp_res = amp_res;
        o.header_every = 1000;
        o.misjoin = {5, 9, 13, 17, 21, 25, 29, 33, 37, 41};
        std::string err;
        auto he = aactest::sbr_graft(lc, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        auto ours = aactest::decode_bytes(he, 1);
        EXPECT_EQ(ours.errors, 0);
        pcm[amp_res] = ours.pcm;
    }
    ASSERT_GT(pcm[1].size(), 40u * 4096);
    ASSERT_EQ(pcm[0].size(), pcm[1].size());
    size_t first = pcm[0].size();
    for (size_t i = 0; i < pcm[0].size(); ++i)
        if (pcm[0][i] != pcm[1][i]) {
            first = i;
            break;
        }
    EXPECT_EQ(first, pcm[0].size()) << "1.5 dB steps differ from 3 dB steps from output frame " << first / 4096;
}

}  // namespace
