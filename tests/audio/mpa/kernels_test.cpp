// Every level's table of MPEG audio kernels against the plain table: the same
// inputs must give the same bits, for ordinary sound and at the edges where sums
// saturate and outputs clamp, and no kernel may write past what it was given (the
// outputs sit between guard words). Then the table-driven bit readers against their
// plain walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_kernels.h"

namespace {

constexpr MpaLevel kVectorLevels[] = {MpaLevel::kSse2, MpaLevel::kAvx2, MpaLevel::kAvx512};

// The tables to check: each vector level this processor has.
std::vector<std::pair<MpaLevel, const MpaKernels*>> vector_tables()
{
    std::vector<std::pair<MpaLevel, const MpaKernels*>> v;
    for (MpaLevel lv : kVectorLevels) {
        const MpaKernels* k = mpa_kernels_for(lv);
        std::printf("%s kernels: %s\n", mpa_level_name(lv), k ? "tested" : "not on this processor");
        if (k)
            v.emplace_back(lv, k);
    }
    return v;
}

const MpaKernels& plain() { return *mpa_kernels_for(MpaLevel::kPlain); }

// A buffer of n values with guard words on both sides: data() is the first value.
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

// Subband samples of one kind: ordinary (a few bits below full scale), loud
// (near the 32-bit bounds, so that matrixed values saturate and outputs clamp),
// or sparse impulses of either sign.
std::vector<int32_t> make_slots(int kind, int slots, int frac, std::mt19937& rng)
{
    std::vector<int32_t> v(size_t(slots) * 32);
    std::uniform_int_distribution<int64_t> any(-INT32_MAX, INT32_MAX);
    const int64_t scale = int64_t{1} << frac;
    std::uniform_int_distribution<int64_t> ordinary(-scale, scale);
    std::uniform_int_distribution<int> pick(0, 31);
    for (auto& x : v) {
        switch (kind) {
        case 0: x = int32_t(ordinary(rng)); break;
        case 1: x = int32_t(any(rng)); break;
        default: x = pick(rng) == 0 ? (pick(rng) & 1 ? INT32_MAX : -INT32_MAX) : 0; break;
        }
    }
    return v;
}

TEST(MpaKernels, SynthesisMatchesThePlainTable)
{
    // stride 2: every other sample of a two-channel block, as the frame decoders
    // write it (the samples in between must stay as they were); stride 1: one channel
    struct Case {
        int frac;
        bool half;
        int kind;
        int stride;
    };
    const Case cases[] = {
        {22, false, 0, 2}, {22, false, 1, 2}, {22, false, 2, 2},  // Layer III
        {22, false, 0, 1}, {22, false, 1, 1}, {28, false, 0, 2},
        {28, false, 1, 2}, {28, true, 0, 2},  // Layers I and II, full and half rate
        {28, true, 2, 2},  {28, false, 1, 1}, {28, true, 1, 1},
    };
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(1234);
        for (const Case& c : cases) {
            const int slots = 400;
            const auto in = make_slots(c.kind, slots, c.frac, rng);
            MpaSynth fast{}, ref{};
            const int per = c.half ? 16 : 32;
            const size_t step = size_t(per) * size_t(c.stride);
            Guarded<int16_t> a(size_t(slots) * step - size_t(c.stride - 1), 1);
            Guarded<int16_t> b(size_t(slots) * step - size_t(c.stride - 1), 1);
            for (int t = 0; t < slots; ++t) {
                k->synth_slot(&fast, &in[size_t(t) * 32], c.frac, c.half, a.data() + size_t(t) * step, c.stride);
                plain().synth_slot(&ref, &in[size_t(t) * 32], c.frac, c.half, b.data() + size_t(t) * step, c.stride);
            }
            SCOPED_TRACE(testing::Message() << mpa_level_name(lv) << " frac " << c.frac << " half " << c.half
                                            << " kind " << c.kind << " stride " << c.stride);
            EXPECT_EQ(a.body(), b.body());
            EXPECT_TRUE(a.guards_intact());
            EXPECT_EQ(std::memcmp(fast.v, ref.v, sizeof fast.v), 0);
            EXPECT_EQ(fast.pos, ref.pos);
            if (c.kind == 1) {
                // the loud input reaches both clamps
                const auto out = b.body();
                EXPECT_NE(std::count(out.begin(), out.end(), int16_t{32767}), 0);
                EXPECT_NE(std::count(out.begin(), out.end(), int16_t{-32768}), 0);
            }
        }
    }
}

// Both channels of a slot at once, as the two-channel frames are made: ordinary,
// loud (clamping) and sparse input, at both input scales, different in the two
// channels; and the plain table's pair against two plain slots.
TEST(MpaKernels, TwoChannelSynthesisMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(77);
        for (int frac : {22, 28}) {
            for (int kind = 0; kind < 3; ++kind) {
                const int slots = 300;
                const auto left = make_slots(kind, slots, frac, rng);
                const auto right = make_slots((kind + 1) % 3, slots, frac, rng);
                MpaSynth fast[2] = {}, ref[2] = {};
                Guarded<int16_t> a(size_t(slots) * 64, 1), b(size_t(slots) * 64, 2);
                for (int t = 0; t < slots; ++t) {
                    k->synth_slot2(fast, &left[size_t(t) * 32], &right[size_t(t) * 32], frac,
                                   a.data() + size_t(t) * 64);
                    plain().synth_slot(&ref[0], &left[size_t(t) * 32], frac, false, b.data() + size_t(t) * 64, 2);
                    plain().synth_slot(&ref[1], &right[size_t(t) * 32], frac, false, b.data() + size_t(t) * 64 + 1, 2);
                }
                SCOPED_TRACE(testing::Message() << mpa_level_name(lv) << " frac " << frac << " kind " << kind);
                EXPECT_EQ(a.body(), b.body());
                EXPECT_TRUE(a.guards_intact());
                EXPECT_EQ(std::memcmp(fast, ref, sizeof fast), 0);
            }
        }
    }
    MpaSynth pair[2] = {}, one[2] = {};
    std::mt19937 rng(3);
    const auto in = make_slots(1, 2, 28, rng);
    Guarded<int16_t> a(64), b(64);
    plain().synth_slot2(pair, &in[0], &in[32], 28, a.data());
    plain().synth_slot(&one[0], &in[0], 28, false, b.data(), 2);
    plain().synth_slot(&one[1], &in[32], 28, false, b.data() + 1, 2);
    EXPECT_EQ(a.body(), b.body());
    EXPECT_TRUE(a.guards_intact());
}

// The whole windowed transform with its overlap, carried over a run of subbands
// of every long block type: outputs and overlap the same as the plain table's,
// for ordinary lines, lines up to the 32-bit bounds (the sums saturate), single
// full-scale lines, and every line at either bound (the largest sums there are).
TEST(MpaKernels, Imdct36MatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(7);
        for (int kind : {0, 1, 2, 3, 4}) {
            auto in = make_slots(kind < 3 ? kind : 0, 240, 25, rng);
            if (kind >= 3)
                std::fill(in.begin(), in.end(), kind == 3 ? INT32_MAX : -INT32_MAX);
            Guarded<int32_t> ovl_fast(18), ovl_plain(18);
            for (size_t at = 0, b = 0; at + 18 <= in.size(); at += 18, ++b) {
                const int bt = (b % 5 == 3) ? 1 : (b % 5 == 4) ? 3 : 0;
                Guarded<int32_t> fast(18), ref(18);
                k->imdct36(&in[at], bt, ovl_fast.data(), fast.data());
                plain().imdct36(&in[at], bt, ovl_plain.data(), ref.data());
                ASSERT_EQ(fast.body(), ref.body()) << mpa_level_name(lv) << " kind " << kind << " block " << b;
                ASSERT_EQ(ovl_fast.body(), ovl_plain.body())
                    << mpa_level_name(lv) << " kind " << kind << " block " << b;
                ASSERT_TRUE(fast.guards_intact() && ovl_fast.guards_intact()) << mpa_level_name(lv);
            }
        }
    }
}

// Alias reduction over every count of subbands, for ordinary lines and lines up
// to the 32-bit bounds (the butterflies saturate).
TEST(MpaKernels, AliasReductionMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(5);
        for (int kind : {0, 1, 2}) {
            for (uint32_t nsb = 0; nsb <= 32; ++nsb) {
                const auto in = make_slots(kind, 18, 25, rng);  // 576 lines
                Guarded<int32_t> fast(576), ref(576);
                std::copy(in.begin(), in.end(), fast.data());
                std::copy(in.begin(), in.end(), ref.data());
                k->alias_reduce(fast.data(), nsb);
                plain().alias_reduce(ref.data(), nsb);
                ASSERT_EQ(fast.body(), ref.body()) << mpa_level_name(lv) << " kind " << kind << " subbands " << nsb;
                ASSERT_TRUE(fast.guards_intact()) << mpa_level_name(lv) << " subbands " << nsb;
            }
        }
    }
}

// Mid/side against the plain table: every length (the vector steps and the tail),
// ordinary lines and lines at the 32-bit bounds, where sums saturate.
TEST(MpaKernels, MidSideMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(5);
        std::uniform_int_distribution<int64_t> any(-INT32_MAX, INT32_MAX);
        for (uint32_t n = 0; n <= 576; n += n < 40 ? 1 : 37) {
            for (int loud = 0; loud < 2; ++loud) {
                Guarded<int32_t> l(n), r(n), fl(n), fr(n);
                for (size_t i = 0; i < n; ++i) {
                    l.data()[i] =
                        loud ? (rng() % 3 == 0 ? INT32_MAX : int32_t(any(rng))) : int32_t(rng() % 20001) - 10000;
                    r.data()[i] =
                        loud ? (rng() % 3 == 0 ? -INT32_MAX : int32_t(any(rng))) : int32_t(rng() % 20001) - 10000;
                    fl.data()[i] = l.data()[i];
                    fr.data()[i] = r.data()[i];
                }
                k->mid_side(fl.data(), fr.data(), n);
                plain().mid_side(l.data(), r.data(), n);
                ASSERT_EQ(fl.body(), l.body()) << mpa_level_name(lv) << " lines " << n << " loud " << loud;
                ASSERT_EQ(fr.body(), r.body()) << mpa_level_name(lv) << " lines " << n << " loud " << loud;
                ASSERT_TRUE(fl.guards_intact() && fr.guards_intact()) << mpa_level_name(lv) << " lines " << n;
            }
        }
    }
}

// Requantisation of a run of lines against the plain table: every exponent the
// decoder can make (and beyond, where the vector forms hand over to the plain
// loop), runs of every length from every start, small lines (the table's range)
// mixed with large ones and both signs. Only [from, to) may change.
TEST(MpaKernels, RequantisedLinesMatchThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(71);
        std::vector<uint32_t> lines(576);
        for (int e = -260; e <= 260; ++e) {
            for (int round = 0; round < 6; ++round) {
                for (auto& v : lines) {
                    const uint32_t mag = round < 3 ? rng() % 64 : (rng() % 4 == 0 ? rng() % 8207 : rng() % 64);
                    v = mag | (rng() % 2 ? 0x80000000u : 0u);
                }
                if (round == 0)
                    std::fill(lines.begin(), lines.end(), 63u | 0x80000000u);
                const uint32_t from = rng() % 40, to = std::min<uint32_t>(576, from + rng() % 100);
                Guarded<int32_t> a(576, 7), b(576, 7);
                plain().requant_lines(lines.data(), from, to, e, a.data());
                k->requant_lines(lines.data(), from, to, e, b.data());
                ASSERT_EQ(a.body(), b.body())
                    << mpa_level_name(lv) << " exponent " << e << " round " << round << " lines " << from << ".." << to;
                ASSERT_TRUE(b.guards_intact()) << mpa_level_name(lv) << " exponent " << e;
                const auto out = b.body();
                ASSERT_TRUE(std::all_of(out.begin(), out.begin() + from, [](int32_t v) { return v == 7; }) &&
                            std::all_of(out.begin() + to, out.end(), [](int32_t v) { return v == 7; }))
                    << mpa_level_name(lv) << " wrote outside " << from << ".." << to;
            }
        }
    }
}

// Layer II requantisation against the plain table: fractions, factors and scale
// factors over their whole ranges (products that the truncation to 32 bits wraps
// included), every third of the frame its own scale factors, and the subband
// limits the allocation tables have (the rows above the limit hold zeros).
TEST(MpaKernels, LayerIiScalingMatchesThePlainTable)
{
    for (const auto& [lv, k] : vector_tables()) {
        std::mt19937 rng(12);
        std::uniform_int_distribution<int64_t> any(INT32_MIN, INT32_MAX);
        for (uint32_t limit : {0u, 4u, 8u, 12u, 27u, 30u, 32u}) {
            for (int loud = 0; loud < 2; ++loud) {
                int32_t rows[36][32] = {}, factor[32] = {}, scale[3][32] = {};
                for (uint32_t sb = 0; sb < limit; ++sb) {
                    factor[sb] = loud ? int32_t(any(rng)) : int32_t(rng() % (3u << 27));
                    for (auto& part : scale)
                        part[sb] = loud ? int32_t(any(rng)) : int32_t(rng() % (1u << 29));
                    for (auto& row : rows)
                        row[sb] = loud ? int32_t(any(rng)) : int32_t(rng() % (1u << 29)) - (1 << 28);
                }
                Guarded<int32_t> fast(36 * 32), ref(36 * 32);
                std::memcpy(fast.data(), rows, sizeof rows);
                std::memcpy(ref.data(), rows, sizeof rows);
                k->l2_scale(reinterpret_cast<int32_t(*)[32]>(fast.data()), factor, scale, limit);
                plain().l2_scale(reinterpret_cast<int32_t(*)[32]>(ref.data()), factor, scale, limit);
                ASSERT_EQ(fast.body(), ref.body()) << mpa_level_name(lv) << " limit " << limit << " loud " << loud;
                ASSERT_TRUE(fast.guards_intact()) << mpa_level_name(lv) << " limit " << limit;
            }
        }
    }
}

// QV_KERNELS=plain puts the decoder on the plain table; otherwise it runs the
// widest table the processor has.
TEST(MpaKernels, TheSwitchChoosesThePlainTable)
{
    const char* v = std::getenv("QV_KERNELS");
    const bool asked = v != nullptr && std::strcmp(v, "plain") == 0;
    std::printf("decoder runs the %s kernels\n", mpa_level_name(mpa_kernels_level()));
    if (asked) {
        EXPECT_EQ(mpa_kernels_level(), MpaLevel::kPlain);
        EXPECT_EQ(&mpa_kernels(), &plain());
    } else {
        if (!vector_tables().empty()) {
            EXPECT_NE(mpa_kernels_level(), MpaLevel::kPlain);
        }
        EXPECT_EQ(&mpa_kernels(), mpa_kernels_for(mpa_kernels_level()));
    }
}

}  // namespace

// Layer II codewords through the split tables against the plain reading: every
// class, every grouped codeword (the illegal ones past steps^3 too), random
// ungrouped codes, at every bit offset, and at the end of the data where the
// bits past it read as zeros.
TEST(MpaKernels, LayerIiCodewordsMatchThePlainReading)
{
    std::mt19937 rng(9);
    std::vector<uint8_t> data(64);
    for (uint32_t c = 0; c < 17; ++c) {
        for (int round = 0; round < 1100; ++round) {
            for (auto& b : data)
                b = static_cast<uint8_t>(rng());
            const uint32_t skip = static_cast<uint32_t>(round) % 8;
            // grouped classes: codeword `round` at the start (5, 7 or 10 bits)
            if (round < 1024) {
                const uint32_t w = static_cast<uint32_t>(round) << (32 - 10 - skip);
                for (int i = 0; i < 4; ++i)
                    data[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
            }
            // the tail: the reads start a few bytes before the end
            const size_t len = round % 5 == 0 ? 3 + static_cast<size_t>(round) % 6 : data.size();
            MpaBitPtr fast{data.data(), data.data() + len, 0}, plain = fast;
            mpa_bit_skip(&fast, skip);
            mpa_bit_skip(&plain, skip);
            int32_t a[3] = {1, 1, 1}, b[3] = {2, 2, 2};
            for (int k = 0; k < 3; ++k) {
                mpa_l2_triplet(&fast, c, a);
                mpa_l2_triplet_plain(&plain, c, b);
                ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                    << "class " << c << " round " << round << " triplet " << k;
                ASSERT_EQ(fast.p, plain.p);
                ASSERT_EQ(fast.bit, plain.bit);
            }
        }
    }
}

// Huffman decoding with the lookups of several bits against the walk of the code
// tables: every table (with and without linbits, the all-zero ones too) and both
// count1 tables, on random bits (every window of the lookups comes up) and on
// bits rich in long codes and escapes (runs of ones); the big values ending
// before the data does and running past it.
TEST(MpaKernels, HuffmanLookupsMatchTheTableWalk)
{
    std::mt19937 rng(30);
    std::vector<uint8_t> data(600);
    for (uint32_t table = 0; table < 32; ++table) {
        for (int round = 0; round < 40; ++round) {
            for (auto& b : data) {
                b = static_cast<uint8_t>(rng());
                if (round % 2)
                    b |= static_cast<uint8_t>(rng() | rng());  // mostly ones
            }
            const uint32_t len = round % 4 == 3 ? 20 + rng() % 100 : static_cast<uint32_t>(data.size());
            const uint32_t big = rng() % 289;
            const uint32_t c1 = static_cast<uint32_t>(round) & 1;
            std::vector<uint32_t> a(576, 7), b(576, 7);
            uint64_t used_a = 0, used_b = 0;
            const int na = mpa_l3_huffman(data.data(), len, big, table, c1, a.data(), &used_a, true);
            const int nb = mpa_l3_huffman(data.data(), len, big, table, c1, b.data(), &used_b, false);
            ASSERT_EQ(na, nb) << "table " << table << " round " << round;
            ASSERT_EQ(used_a, used_b) << "table " << table << " round " << round;
            if (na > 0) {
                a.resize(size_t(na));
                b.resize(size_t(na));
            }
            ASSERT_EQ(a, b) << "table " << table << " round " << round;
        }
    }
}
