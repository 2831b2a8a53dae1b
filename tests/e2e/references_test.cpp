// The fixture's references agree with each other before anything is compared with
// them: every TV service has its pictures and sound, and our decoder is within the
// AAC tests' limits of faad's (on a 48 kHz tone: faad doubles the rate of lower ones)
// and of ffmpeg's on the services' own 24 kHz sound.
#include <gtest/gtest.h>

#include "aac_harness.h"
#include "e2e_support.h"
#include "testsupport.h"

TEST(E2eReferences, EveryTvServiceHasPicturesAndSound)
{
    auto svc = e2e::services();
    ASSERT_EQ(svc.size(), 2u) << "the fixture has two TV services";
    for (const auto& [n, s] : svc) {
        SCOPED_TRACE(n);
        EXPECT_EQ(s.width, 320);
        EXPECT_EQ(s.height, 240);
        auto frames = e2e::read_framemd5(e2e::ref(std::to_string(n) + ".framemd5"));
        EXPECT_GE(frames.size(), 290u) << "20 s at 15 pictures a second";
        auto wav = e2e::read_wav(e2e::ref(std::to_string(n) + ".qv.wav"));
        ASSERT_TRUE(wav.ok);
        EXPECT_EQ(wav.rate, s.rate);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_GE(wav.pcm.size(), size_t(19 * s.rate * 2));
    }
    EXPECT_EQ(svc[11].rate, 24000);
    EXPECT_EQ(svc[12].rate, 24000);
}

TEST(E2eReferences, OurDecoderIsWithinTheAacLimitsOfFaad)
{
    // The AAC tests' limits (RMS 0.375 and 2 LSB) on the service faad decodes at its rate.
    // The first frame of sound after the dropped priming frame is left out: the tone
    // starts at full strength there and every float decoder rounds that transient its own
    // way (ours, faad and ffmpeg each differ from the others by 13 to 21 LSB in it).
    auto ours = e2e::read_wav(e2e::ref("tone48.qv.wav"));
    ASSERT_TRUE(ours.ok);
    ASSERT_EQ(ours.rate, 48000);
    auto faad = aactest::read_f32(e2e::ref("tone48.faad.f32").string());
    // The last two frames are left out too: the decoders end the stream differently.
    ASSERT_GT(ours.pcm.size(), 8192u);
    ASSERT_EQ(faad.size(), ours.pcm.size());
    ours.pcm.erase(ours.pcm.begin(), ours.pcm.begin() + 2048);
    ours.pcm.resize(ours.pcm.size() - 4096);
    faad.erase(faad.begin(), faad.begin() + 2048);
    faad.resize(faad.size() - 4096);
    auto c = aactest::compare(ours.pcm, faad, 2, 64);
    EXPECT_EQ(c.lag, 0);
    EXPECT_LE(c.rms, 0.375);
    EXPECT_LE(c.max, 2.0);
}

TEST(E2eReferences, OurDecoderIsWithinTheAacLimitsOfFfmpegOnEveryService)
{
    for (const auto& [n, s] : e2e::services()) {
        SCOPED_TRACE(n);
        auto ours = e2e::read_wav(e2e::ref(std::to_string(n) + ".qv.wav"));
        ASSERT_TRUE(ours.ok);
        auto ff = aactest::read_f32(e2e::ref(std::to_string(n) + ".ff.f32").string());
        // ffmpeg keeps the priming frame; past it, our first frame is again the
        // tone's start transient (see above).
        ASSERT_GT(ours.pcm.size(), 2048u);
        ASSERT_GT(ff.size(), 4096u);
        ours.pcm.erase(ours.pcm.begin(), ours.pcm.begin() + 2048);
        ff.erase(ff.begin(), ff.begin() + 4096);
        auto c = aactest::compare(ours.pcm, ff, 2, 64);
        EXPECT_EQ(c.lag, 0);
        EXPECT_LE(c.rms, 0.375);
        EXPECT_LE(c.max, 2.0);
    }
}
