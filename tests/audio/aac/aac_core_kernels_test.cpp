// Every level's table of AAC core kernels against the plain table: the same bits
// for the same input, and nothing written past the outputs (they sit between guard
// words).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_core_kernels.h"

using namespace aac;

namespace {

// The tables to check: each vector level this processor has.
std::vector<std::pair<CoreLevel, const CoreKernels*>> vector_tables()
{
    std::vector<std::pair<CoreLevel, const CoreKernels*>> v;
    for (CoreLevel lv : {CoreLevel::kSse2, CoreLevel::kAvx2}) {
        const CoreKernels* k = core_kernels_for(lv);
        std::printf("%s kernels: %s\n", core_level_name(lv), k ? "tested" : "not on this processor");
        if (k)
            v.emplace_back(lv, k);
    }
    return v;
}

const CoreKernels& plain() { return *core_kernels_for(CoreLevel::kPlain); }

// n values between guard words: data() is the first.
template <typename T>
struct Guarded {
    static constexpr size_t kGuard = 64;
    static constexpr T kMark = static_cast<T>(0x5A5A5A5A);
    std::vector<T> all;
    explicit Guarded(size_t n, T fill = 0) : all(n + 2 * kGuard, kMark)
    {
        std::fill(all.begin() + kGuard, all.end() - kGuard, fill);
    }
    T* data() { return all.data() + kGuard; }
    std::vector<T> body() const { return std::vector<T>(all.begin() + kGuard, all.end() - kGuard); }
    bool guards_intact() const
    {
        return std::all_of(all.begin(), all.begin() + kGuard, [](T v) { return v == kMark; }) &&
               std::all_of(all.end() - kGuard, all.end(), [](T v) { return v == kMark; });
    }
};

// The transform: spectra of every scale (down to single lines and up to the most
// negative value), long and short, and the all-zero spectrum; the input is left
// as it was.
TEST(AacCoreKernels, ImdctMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(11);
        for (int longb = 0; longb < 2; ++longb) {
            const int m = longb ? 1024 : 128;
            for (int bits : {0, 1, 2, 9, 17, 28, 29, 30, 31, 32}) {
                for (int rep = 0; rep < 4; ++rep) {
                    std::vector<int32_t> x(m);
                    if (bits > 0) {
                        std::uniform_int_distribution<int64_t> dist(-(int64_t{1} << (bits - 1)),
                                                                    (int64_t{1} << (bits - 1)) - 1);
                        std::uniform_int_distribution<int> pick(0, m - 1);
                        for (auto& v : x)
                            v = static_cast<int32_t>(dist(rng));
                        if (rep == 1) {  // sparse: a few lines
                            std::fill(x.begin(), x.end(), 0);
                            for (int j = 0; j < 3; ++j)
                                x[pick(rng)] = static_cast<int32_t>(dist(rng)) | 1;
                        }
                        if (rep == 2 && bits == 32)
                            std::fill(x.begin(), x.end(), INT32_MIN);
                        if (rep == 3 && bits == 32)
                            std::fill(x.begin(), x.end(), INT32_MAX);
                    }
                    Guarded<int32_t> a(m), b(m), fast(m, 7), ref(m, 7), s1(m / 2 * 2), s2(m / 2 * 2);
                    std::copy(x.begin(), x.end(), a.data());
                    std::copy(x.begin(), x.end(), b.data());
                    k->imdct(longb, a.data(), fast.data(), s1.data());
                    plain().imdct(longb, b.data(), ref.data(), s2.data());
                    SCOPED_TRACE(testing::Message()
                                 << core_level_name(lv) << " long " << longb << " bits " << bits << " rep " << rep);
                    ASSERT_EQ(fast.body(), ref.body());
                    ASSERT_EQ(a.body(), x);
                    ASSERT_TRUE(fast.guards_intact() && s1.guards_intact() && a.guards_intact());
                    if (bits == 0) {
                        ASSERT_EQ(ref.body(), std::vector<int32_t>(size_t(m), 0));
                    }
                }
            }
        }
    }
}

// The long block's windowing: every pair of window shapes, quiet and loud
// transforms and overlaps (the loud ones saturate the sums and clamp the samples).
TEST(AacCoreKernels, LongWindowMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(5);
        int clamped = 0;
        for (int prev = 0; prev < 2; ++prev)
            for (int cur = 0; cur < 2; ++cur)
                for (int bits : {12, 24, 31, 32}) {
                    std::uniform_int_distribution<int64_t> dist(-(int64_t{1} << (bits - 1)),
                                                                (int64_t{1} << (bits - 1)) - 1);
                    Guarded<int32_t> y(1024), ovl_fast(1024), ovl_ref(1024);
                    for (int i = 0; i < 1024; ++i) {
                        y.data()[i] = static_cast<int32_t>(dist(rng));
                        ovl_fast.data()[i] = ovl_ref.data()[i] = static_cast<int32_t>(dist(rng));
                    }
                    Guarded<int16_t> fast(1024, 1), ref(1024, 1);
                    k->window_long(y.data(), ovl_fast.data(), prev, cur, fast.data());
                    plain().window_long(y.data(), ovl_ref.data(), prev, cur, ref.data());
                    SCOPED_TRACE(testing::Message()
                                 << core_level_name(lv) << " shapes " << prev << cur << " bits " << bits);
                    ASSERT_EQ(fast.body(), ref.body());
                    ASSERT_EQ(ovl_fast.body(), ovl_ref.body());
                    ASSERT_TRUE(fast.guards_intact() && ovl_fast.guards_intact());
                    const auto out = ref.body();
                    clamped += static_cast<int>(std::count(out.begin(), out.end(), int16_t{-32768}));
                }
        EXPECT_GT(clamped, 0);  // the loud transforms reached the clamp
    }
}

// The interleaving into pairs: every count around the vector steps, with the
// extremes of the samples; bytes in little-endian order whatever the machine.
TEST(AacCoreKernels, InterleavingMatchesThePlainTable)
{
    std::mt19937 rng(8);
    for (int n = 0; n <= 70; ++n) {
        std::vector<int16_t> l(size_t(n) + 1), r(size_t(n) + 1);
        for (int i = 0; i < n; ++i) {
            l[i] = i % 5 == 0 ? int16_t{-32768} : static_cast<int16_t>(rng());
            r[i] = i % 7 == 0 ? int16_t{32767} : static_cast<int16_t>(rng());
        }
        Guarded<uint8_t> ref(size_t(4 * n));
        plain().interleave(l.data(), r.data(), n, ref.data());
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = ref.data() + 4 * i;
            ASSERT_EQ(int16_t(p[0] | p[1] << 8), l[i]) << n;
            ASSERT_EQ(int16_t(p[2] | p[3] << 8), r[i]) << n;
        }
        for (const auto& [lv, k] : vector_tables()) {
            Guarded<uint8_t> fast(size_t(4 * n));
            k->interleave(l.data(), r.data(), n, fast.data());
            ASSERT_EQ(fast.body(), ref.body()) << core_level_name(lv) << " count " << n;
            ASSERT_TRUE(fast.guards_intact()) << core_level_name(lv) << " count " << n;
        }
    }
}

// The whole filterbank on each table over a run of blocks: every window sequence
// and shape change, quiet and loud spectra (the loud ones saturate the overlap
// sums and clamp the samples); the samples and the overlap kept for the next
// block must agree after each block.
TEST(AacCoreKernels, FilterbankMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(21);
        auto fast = std::make_unique<AacCore>();
        auto ref = std::make_unique<AacCore>();
        Guarded<int32_t> ovl_fast(1024), ovl_ref(1024);
        fast->overlap[0] = ovl_fast.data();
        ref->overlap[0] = ovl_ref.data();
        const int seqs[] = {0, 0, 1, 2, 2, 3, 0, 1, 2, 3, 0, 0, 0, 1, 3, 0};
        int clamped = 0;
        for (int round = 0; round < 4; ++round) {
            for (int b = 0; b < 16; ++b) {
                AacIcs ics{};
                ics.window_sequence = static_cast<uint8_t>(seqs[b]);
                ics.window_shape = static_cast<uint8_t>(rng() & 1);
                const int bits = round == 3 ? 32 : 12 + 5 * round + (b & 3);
                std::uniform_int_distribution<int64_t> dist(-(int64_t{1} << (bits - 1)),
                                                            (int64_t{1} << (bits - 1)) - 1);
                std::vector<int32_t> spec(1024);
                for (auto& v : spec)
                    v = static_cast<int32_t>(dist(rng));
                std::vector<int32_t> a = spec, c = spec;
                Guarded<int16_t> out_fast(1024, 1), out_ref(1024, 1);
                aac_inverse_filterbank_with(*k, fast.get(), &ics, a.data(), out_fast.data(), 0);
                aac_inverse_filterbank_with(plain(), ref.get(), &ics, c.data(), out_ref.data(), 0);
                SCOPED_TRACE(testing::Message() << core_level_name(lv) << " round " << round << " block " << b);
                ASSERT_EQ(out_fast.body(), out_ref.body());
                ASSERT_EQ(ovl_fast.body(), ovl_ref.body());
                ASSERT_TRUE(out_fast.guards_intact() && ovl_fast.guards_intact());
                const auto out = out_ref.body();
                clamped += static_cast<int>(std::count(out.begin(), out.end(), int16_t{32767}));
            }
        }
        EXPECT_GT(clamped, 0);  // the loud round reached the clamp
    }
}

}  // namespace
