// The SBR decoder's two subband domains: real for two-channel cores, complex
// for single channels. Driven directly, without SBR data (the QMF banks alone),
// so that the output is the core signal at twice its rate whichever domain
// runs, and a change of the core's channel count must not be heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "media/audio/aac/aac_sbr_dec.h"

namespace {

// A 24 kHz core signal: two tones.
int16_t core_sample(long n) {
    return static_cast<int16_t>(std::lround(6000 * std::sin(0.2618 * n) + 3000 * std::sin(1.9 * n + 1)));
}

struct Output {
    std::vector<int16_t> left, right;   // 2048 samples a frame
};

// Decodes `channels[f]` channels (1 or 2) in frame f, both carrying the same
// core signal; the right output of a single channel is the left one, as the
// core copies it.
Output run(const std::vector<int>& channels) {
    aac::SbrDecoder* d = aac::sbrdec_create(24000, false);
    EXPECT_NE(d, nullptr);
    Output out;
    std::vector<int16_t> t0(2048), t1(2048);
    int16_t* const time[2] = {t0.data(), t1.data()};
    long n = 0;
    for (int c : channels) {
        for (int i = 0; i < 1024; ++i) t0[i] = t1[i] = core_sample(n + i);
        n += 1024;
        int ch = c;
        const int got = aac::sbrdec_apply(d, nullptr, time, &ch);
        EXPECT_EQ(got, 2048);
        EXPECT_EQ(ch, c);
        out.left.insert(out.left.end(), t0.begin(), t0.end());
        out.right.insert(out.right.end(), (c == 2 ? t1 : t0).begin(), (c == 2 ? t1 : t0).end());
    }
    aac::sbrdec_destroy(d);
    return out;
}

double frame_snr(const std::vector<int16_t>& a, const std::vector<int16_t>& ref, int f) {
    double e = 0, s = 0;
    for (int i = 2048 * f; i < 2048 * (f + 1); ++i) {
        e += (a[i] - ref[i]) * static_cast<double>(a[i] - ref[i]);
        s += ref[i] * static_cast<double>(ref[i]);
    }
    return e > 0 ? 10 * std::log10(s / e) : 200;
}

// Two channels, one, two again and one again: every frame matches the
// single-channel (complex) run. The frames after each change need the
// carried slots analysed again in the new domain, and the joining channel
// the single one's histories. Measured: at least 78 dB in every frame after
// the first (the two domains differ by their rounding and by the real bank's
// aliasing near the top band).
TEST(SbrSubbandDomains, ChangingCoreChannelsIsNotHeard) {
    std::vector<int> mono(40, 1), mixed;
    for (int f = 0; f < 40; ++f) mixed.push_back((f / 10) % 2 == 0 ? 2 : 1);
    const Output ref = run(mono);
    const Output got = run(mixed);
    double worst = 200;
    for (int f = 1; f < 40; ++f) {
        const double l = frame_snr(got.left, ref.left, f), r = frame_snr(got.right, ref.right, f);
        worst = std::min({worst, l, r});
        if (f % 10 <= 1) std::printf("frame %d (%d channels): left %.1f dB, right %.1f dB\n", f, mixed[f], l, r);
    }
    std::printf("worst frame: %.1f dB\n", worst);
    EXPECT_GE(worst, 70.0);
}

}  // namespace
