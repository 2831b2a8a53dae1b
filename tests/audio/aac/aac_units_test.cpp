// Unit checks of the AAC decoder's parts: the committed tables against the
// standard's table files, the bit reader, Huffman decoding of every codeword,
// inverse quantisation, window grouping, the transform, the configuration
// parser and the PCM writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "media/audio/aac/aac_bits.h"
#include "media/audio/aac/aac_config.h"
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_core_kernels.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_output.h"
#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_sbr_dec.h"
#include "media/audio/aac/aac_sbr_kernels.h"
#include "media/audio/aac/aac_tables.h"
#include "testsupport.h"

namespace {

using namespace aac;

std::vector<std::vector<std::string>> table_rows(const std::string& rel)
{
    std::ifstream f(qvtest::tables(rel));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream is(line);
        std::vector<std::string> r;
        std::string w;
        while (is >> w)
            r.push_back(w);
        if (!r.empty())
            rows.push_back(r);
    }
    return rows;
}

// Writes bits MSB first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
};

TEST(AacTables, HuffmanBooksAndBandTablesEqualTheStandardFiles)
{
    ASSERT_TRUE(qvtest::fs::exists(qvtest::tables("aac/aac_num_swb.txt"))) << qvtest::data_dir();
    for (int b = 1; b <= 11; ++b) {
        char name[64];
        std::snprintf(name, sizeof(name), "aac/aac_spectrum_huffman_%02d.txt", b);
        auto rows = table_rows(name);
        ASSERT_EQ(rows.size(), kSpectrumBookSize[b]) << name;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            EXPECT_EQ(std::stoul(r[r.size() - 2]), kSpectrumBooks[b][i].length) << name << " " << i;
            EXPECT_EQ(std::stoul(r.back(), nullptr, 2), kSpectrumBooks[b][i].code) << name << " " << i;
        }
    }
    auto sf = table_rows("aac/aac_scalefactor_huffman.txt");
    ASSERT_EQ(sf.size(), 121u);
    for (size_t i = 0; i < sf.size(); ++i) {
        EXPECT_EQ(std::stoul(sf[i][1]), kScalefactorBook[i].length);
        EXPECT_EQ(std::stoul(sf[i][2], nullptr, 2), kScalefactorBook[i].code);
    }
    for (int kind = 0; kind < 2; ++kind) {
        auto rows = table_rows(kind ? "aac/aac_swb_offset_short.txt" : "aac/aac_swb_offset_long.txt");
        ASSERT_EQ(rows.size(), 12u);
        for (int idx = 0; idx < 12; ++idx) {
            const int n = std::stoi(rows[idx][2]);
            EXPECT_EQ(n, kind ? kNumSwbShort[idx] : kNumSwbLong[idx]);
            for (int k = 0; k <= n; ++k)
                EXPECT_EQ(std::stoi(rows[idx][3 + k]), (kind ? kSwbOffsetShort : kSwbOffsetLong)[idx][k]);
        }
    }
}

TEST(AacTables, EveryCodewordDecodesToItsIndex)
{
    auto check = [](const HuffCode* book, int n, const HuffTable& t) {
        BitWriter w;
        for (int i = 0; i < n; ++i)
            w.put(book[i].code, book[i].length);
        AacBits b;
        ASSERT_EQ(b.init(w.bytes.data(), w.bytes.size()), 0);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(huff_decode(b, t), i);
        EXPECT_FALSE(b.overrun());
    };
    for (int b = 1; b <= 11; ++b)
        check(kSpectrumBooks[b], kSpectrumBookSize[b], spectrum_table(b));
    check(kScalefactorBook, 121, scalefactor_table());
}

TEST(AacBits, ReadsMatchATrivialReaderAtEveryAlignment)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(64);
    for (auto& v : buf)
        v = static_cast<uint8_t>(rng());
    auto bit_at = [&](long i) -> uint32_t { return (buf[i / 8] >> (7 - i % 8)) & 1; };
    for (int align = 0; align < 4; ++align) {
        AacBits b;
        ASSERT_EQ(b.init(buf.data() + align, buf.size() - align), 0);
        long pos = align * 8;
        for (int step = 0; step < 200; ++step) {
            const int n = 1 + static_cast<int>(rng() % 32);
            if (pos + n > static_cast<long>(buf.size()) * 8)
                break;
            uint32_t want = 0;
            for (int i = 0; i < n; ++i)
                want = (want << 1) | bit_at(pos + i);
            ASSERT_EQ(b.read(n), want) << "align " << align << " n " << n;
            pos += n;
            ASSERT_EQ(b.position(), pos - align * 8);
        }
    }
}

TEST(AacBits, ReadingPastTheEndGivesZerosAndOverrun)
{
    const uint8_t data[3] = {0xFF, 0xFF, 0xFF};
    AacBits b;
    ASSERT_EQ(b.init(data, 3), 0);
    EXPECT_EQ(b.read(20), 0xFFFFFu);
    EXPECT_FALSE(b.overrun());
    EXPECT_EQ(b.read(8), 0xF0u);
    EXPECT_TRUE(b.overrun());
    EXPECT_EQ(b.read(32), 0u);
    EXPECT_EQ(b.position(), 24);
    EXPECT_EQ(b.init(nullptr, 4), -1);
    EXPECT_EQ(b.init(data, 0), -1);
}

TEST(AacInverseQuantisation, ExactCasesAndAgreementWithDouble)
{
    EXPECT_EQ(aac_iq_line(1, 100), 32);  // 1.0 in Q5
    EXPECT_EQ(aac_iq_line(-1, 100), -32);
    EXPECT_EQ(aac_iq_line(8191, 255), INT32_MAX);
    EXPECT_EQ(aac_iq_line(-8191, 255), -INT32_MAX);
    EXPECT_EQ(aac_iq_line(0, 200), 0);
    const int xs[] = {1, 2, 3, 4, 7, 15, 16, 33, 63, 64, 100, 255, 1000, 4095, 8191};
    for (int x : xs)
        for (int sf = 0; sf <= 255; sf += 3) {
            const double want = std::pow(x, 4.0 / 3.0) * std::pow(2.0, (sf - 100) / 4.0) * 32.0;
            if (want >= 2147483647.0)
                continue;
            const double got = aac_iq_line(x, sf);
            // the table entries carry 23-28 fraction bits, the shifts truncate
            EXPECT_NEAR(got, want, want * 2e-6 + 1.0) << "x " << x << " sf " << sf;
        }
}

TEST(AacWindows, GroupingBitsFormGroups)
{
    AacIcs ics{};
    ics.window_sequence = 2;
    ics.grouping = 0b1101011;
    aac_calc_window_grouping(&ics, 3);
    ASSERT_EQ(ics.num_groups, 3);
    EXPECT_EQ(ics.group_len[0], 3);
    EXPECT_EQ(ics.group_len[1], 2);
    EXPECT_EQ(ics.group_len[2], 3);
    EXPECT_EQ(ics.num_windows, 8);
    EXPECT_EQ(ics.num_swb, 14);
    EXPECT_EQ(ics.swb_offset[ics.num_swb], 128);
}

// y[j] = -(1/N) sum_k X[k] cos(pi/M (j + 1/2)(k + 1/2)), N = 2M.
TEST(AacTransform, ImdctMatchesDoubleAtEveryScale)
{
    std::mt19937 rng(3);
    for (int longb = 0; longb < 2; ++longb) {
        const int m = longb ? 1024 : 128;
        for (int bits : {8, 16, 24, 30, 31}) {
            std::vector<int32_t> x(m), y(m), scratch(2048);
            std::uniform_int_distribution<int64_t> dist(-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1);
            for (auto& v : x)
                v = static_cast<int32_t>(dist(rng));
            std::vector<int32_t> in = x;
            core_kernels().imdct(longb, in.data(), y.data(), scratch.data());
            double max_err = 0, max_ref = 0;
            for (int j = 0; j < m; j += 7) {
                double s = 0;
                for (int k = 0; k < m; ++k)
                    s += x[k] * std::cos(M_PI / m * (j + 0.5) * (k + 0.5));
                s = -s / (2 * m);
                max_err = std::max(max_err, std::fabs(s - y[j]));
                max_ref = std::max(max_ref, std::fabs(s));
            }
            // y carries 3 fraction bits below the output LSB: an error of a few
            // units is far below one LSB; relative to full scale it stays tiny
            EXPECT_LE(max_err, 4.0 + max_ref * 1e-7) << "long " << longb << " bits " << bits;
        }
    }
}

// A band dequantised at once against the single-line routine: every value a
// quantised line can hold at every scale factor, including the ones whose result
// saturates and the ones shifted to nothing.
TEST(AacInverseQuantize, BandMatchesTheLineRoutine)
{
    std::vector<int16_t> q;
    for (int x = -8191; x <= 8191; ++x)
        q.push_back(static_cast<int16_t>(x));
    std::vector<int32_t> out(q.size());
    for (int sf = 0; sf < 256; ++sf) {
        std::fill(out.begin(), out.end(), 12345);
        aac_iq_band(q.data(), static_cast<int>(q.size()), sf, out.data());
        for (size_t i = 0; i < q.size(); ++i) {
            const int32_t want = q[i] ? aac_iq_line(q[i], sf) : 12345;  // zero lines untouched
            ASSERT_EQ(out[i], want) << "x " << q[i] << " sf " << sf;
        }
    }
}

TEST(AacConfig, AudioSpecificConfigCases)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int result, object_type, rate, ext_rate, ext_index, implicit, downsampled;
    };
    // 5 bits type, 4 bits index, 4 bits channels, then GASpecificConfig (3 bits)...
    auto asc = [](std::vector<std::pair<uint32_t, int>> fields) {
        BitWriter w;
        for (auto [v, n] : fields)
            w.put(v, n);
        return w.bytes;
    };
    const Case cases[] = {
        // type 5, core 24000 (6), ext index 6 (equal): downsampled SBR; underlying LC
        {asc({{5, 5}, {6, 4}, {2, 4}, {6, 4}, {2, 5}, {0, 3}}), 0, 2, 24000, 24000, 6, 0, 1},
        // LC 22050 without a sync extension: implicit SBR at 44100, index 4
        {asc({{2, 5}, {7, 4}, {2, 4}, {0, 3}}), 0, 2, 22050, 44100, 4, 1, 0},
        // LC 48000: downsampled, not implicit
        {asc({{2, 5}, {3, 4}, {2, 4}, {0, 3}}), 0, 2, 48000, 0, 0, 0, 1},
        // LC 24000 + sync extension 0x2B7, SBR at 96000: capped at 48000, index 3
        {asc({{2, 5}, {6, 4}, {1, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {0, 4}}), 0, 2, 24000, 48000, 3, 0, 0},
        // 960-sample frames are refused
        {asc({{2, 5}, {3, 4}, {2, 4}, {1, 1}, {0, 2}}), -3, 0, 0, 0, 0, 0, 0},
        // object type 1 (Main) is not accepted by the parser
        {asc({{1, 5}, {3, 4}, {2, 4}, {0, 3}}), -1, 0, 0, 0, 0, 0, 0},
        // index 13: rate 0
        {asc({{2, 5}, {13, 4}, {2, 4}, {0, 3}}), -2, 0, 0, 0, 0, 0, 0},
        // channel configuration 8
        {asc({{2, 5}, {3, 4}, {8, 4}, {0, 3}}), -3, 0, 0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        AacConfig cfg;
        int r = m4a_parse_audio_specific_config(c.bytes.data(), static_cast<int>(c.bytes.size()), &cfg);
        ASSERT_EQ(r, c.result);
        if (r != 0)
            continue;
        EXPECT_EQ(cfg.object_type, c.object_type);
        EXPECT_EQ(cfg.sampling_rate, c.rate);
        EXPECT_EQ(cfg.extension_sampling_rate, c.ext_rate);
        EXPECT_EQ(cfg.extension_sampling_index, c.ext_index);
        EXPECT_EQ(cfg.implicit_sbr, c.implicit);
        EXPECT_EQ(cfg.downsampled_sbr, c.downsampled);
    }
    AacConfig cfg;
    EXPECT_EQ(m4a_parse_audio_specific_config(nullptr, 2, &cfg), -1);
    const uint8_t two[2] = {0x12, 0x10};
    EXPECT_EQ(m4a_parse_audio_specific_config(two, 0, &cfg), -1);
    EXPECT_EQ(m4a_parse_audio_specific_config(two, -2, &cfg), -1);
}

TEST(AacConfig, ProgramConfigElementCountsChannels)
{
    // one front CPE, one front SCE, one back CPE, one LFE
    BitWriter w;
    w.put(0, 4);  // tag
    w.put(1, 2);  // profile LC
    w.put(3, 4);  // 48000
    w.put(2, 4);  // front
    w.put(0, 4);  // side
    w.put(1, 4);  // back
    w.put(1, 2);  // lfe
    w.put(0, 3);  // assoc data
    w.put(0, 4);  // cc
    w.put(0, 3);  // no mixdowns
    w.put(1, 1);
    w.put(0, 4);  // front CPE tag 0
    w.put(0, 1);
    w.put(1, 4);  // front SCE tag 1
    w.put(1, 1);
    w.put(1, 4);  // back CPE tag 1
    w.put(0, 4);  // LFE tag 0
    while (w.used % 8)
        w.put(0, 1);
    w.put(0, 8);  // no comment
    AacBits b;
    ASSERT_EQ(b.init(w.bytes.data(), w.bytes.size()), 0);
    AacPce pce;
    ASSERT_EQ(m4a_parse_pce(&pce, &b, 0), 0);
    EXPECT_EQ(pce.channels, 6);
    EXPECT_EQ(pce.object_type, 2);
    EXPECT_FALSE(b.overrun());
    EXPECT_EQ(b.position(), w.used);
}

TEST(AacOutput, CopiesMixesAndResamples)
{
    std::vector<int16_t> l(2048), r(2048);
    for (int i = 0; i < 2048; ++i) {
        l[i] = static_cast<int16_t>(i * 7 - 5000);
        r[i] = static_cast<int16_t>(3000 - i * 3);
    }
    struct Case {
        int src, mode, step, count, free, want_n, want_bytes;
    };
    const Case cases[] = {
        {2, 0, 128, 2048, 8192, 2048, 8192},                                       // fits exactly
        {2, 0, 128, 2048, 8190, 2047, 8188},                                       // one frame short
        {1, 2, 128, 1024, 8192, 1024, 4096},                                       // mono doubled
        {1, 0, 128, 1024, 8192, 1024, 2048}, {2, 1, 128, 1024, 8192, 1024, 2048},  // mixed to mono
        {2, 0, 256, 1024, 8192, 1024, 2048},                                       // halved: 512 stereo frames
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.free + 16, 0xAA);
        AacOutputState st{};
        st.src_channels = c.src;
        st.mode = c.mode;
        st.step = c.step;
        uint8_t* p = buf.data();
        int n = aac_output_pcm(l.data(), r.data(), &p, &st, c.count, c.free);
        EXPECT_EQ(n, c.want_n);
        EXPECT_EQ(p - buf.data(), c.want_bytes);
        if (c.src == 2 && c.mode == 0 && c.step == 128) {
            // interleaved little-endian pairs, and nothing written past them
            for (int i = 0; i < n; ++i) {
                const uint8_t* f = buf.data() + 4 * i;
                ASSERT_EQ(static_cast<int16_t>(f[0] | f[1] << 8), l[i]) << i;
                ASSERT_EQ(static_cast<int16_t>(f[2] | f[3] << 8), r[i]) << i;
            }
            EXPECT_EQ(buf[c.want_bytes], 0xAA);
        }
    }
    // stereo to mono truncates toward zero: (3 + -4) / 2 = 0
    int16_t a = 3, b = -4;
    uint8_t out[2];
    uint8_t* p = out;
    AacOutputState st{0, 0, 128, 2, 1, {0, 0}, 0};
    ASSERT_EQ(aac_output_pcm(&a, &b, &p, &st, 1, 2), 1);
    EXPECT_EQ(out[0] | (out[1] << 8), 0);
    // step 256: positions 0, 2, ... with fraction 0
    std::vector<uint8_t> half(4096);
    p = half.data();
    AacOutputState hs{0, 0, 256, 1, 0, {0, 0}, 0};
    ASSERT_EQ(aac_output_pcm(l.data(), nullptr, &p, &hs, 1024, 4096), 1024);
    ASSERT_EQ(p - half.data(), 1024);
    for (int i = 0; i < 512; ++i) {
        int16_t v = static_cast<int16_t>(half[2 * i] | (half[2 * i + 1] << 8));
        ASSERT_EQ(v, l[2 * i]);
    }
    // an odd output address holds the same bytes
    std::vector<uint8_t> even(4096), odd(4097);
    uint8_t* pe = even.data();
    uint8_t* po = odd.data() + 1;
    AacOutputState s1{0, 0, 128, 2, 0, {0, 0}, 0}, s2 = s1;
    aac_output_pcm(l.data(), r.data(), &pe, &s1, 1024, 4096);
    aac_output_pcm(l.data(), r.data(), &po, &s2, 1024, 4096);
    EXPECT_EQ(0, std::memcmp(even.data(), odd.data() + 1, 4096));
}

TEST(AacOutput, ResamplingKeepsItsPhaseAcrossFrames)
{
    // 48000 -> 44100: the output count follows the true ratio over many frames
    // and a ramp stays a ramp across every frame boundary
    const int step = (48000 * 128 + 44100 / 2) / 44100;
    AacOutputState st{0, 0, step, 1, 0, {0, 0}, 0};
    std::vector<int16_t> ramp(1024);
    long total = 0;
    int prev = -1;
    for (int f = 0; f < 40; ++f) {
        for (int i = 0; i < 1024; ++i)
            ramp[i] = static_cast<int16_t>((f * 1024 + i) / 4);
        std::vector<uint8_t> out(4096);
        uint8_t* p = out.data();
        ASSERT_EQ(aac_output_pcm(ramp.data(), nullptr, &p, &st, 1024, 4096), 1024);
        const int n = static_cast<int>(p - out.data()) / 2;
        for (int i = 0; i < n; ++i) {
            int v = static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8));
            if (prev >= 0) {
                ASSERT_LE(v - prev, 1) << "frame " << f;
            }
            ASSERT_GE(v, prev);
            prev = v;
        }
        total += n;
    }
    const double want = 40 * 1024 * 128.0 / step;
    EXPECT_NEAR(total, want, 2.0);
}

TEST(AacSpectral, DynamicRangeControlWithoutReferenceLevelIsNeutral)
{
    AacDrc d;
    aac_drc_init(&d, 16384, 16384);
    d.present = 1;
    d.sign[0] = 0;
    d.ctl[0] = 0;
    std::vector<int32_t> s(1024, 1 << 20), orig = s;
    aac_drc_apply(&d, s.data());
    EXPECT_EQ(s, orig) << "a stream without prog_ref_level gets no level change";
    // 24 steps of boost double the lines, 24 of cut halve them
    d.ctl[0] = 24;
    aac_drc_apply(&d, s.data());
    EXPECT_EQ(s[0], 1 << 21);
    d.sign[0] = 1;
    aac_drc_apply(&d, s.data());
    EXPECT_EQ(s[5], 1 << 20);
    // 12 steps: 2^(1/2)
    d.sign[0] = 0;
    d.ctl[0] = 12;
    aac_drc_apply(&d, s.data());
    EXPECT_NEAR(s[9], std::sqrt(2.0) * (1 << 20), 2);
}

}  // namespace

namespace {

double fx_value(aac::Fx a) { return a.m == 0 ? 0.0 : std::ldexp(static_cast<double>(a.m), a.e); }

}  // namespace

// The mantissa/exponent arithmetic of the SBR energies and gains against double,
// with the edge values: zero, the most negative 64-bit value, one-bit inputs,
// exponents far apart, a zero divisor.
TEST(AacFixedPoint, MantissaExponentArithmeticAgreesWithDouble)
{
    using aac::Fx;
    const int64_t values[] = {1, -1, 3, 1000, -123456789, int64_t{1} << 40, INT64_MAX, INT64_MIN, 0x3FFFFFFF};
    for (int64_t v : values) {
        const Fx a = aac::fx_int(v);
        const double want = static_cast<double>(v);
        EXPECT_NEAR(fx_value(a), want, std::fabs(want) * 4e-9) << v;
        if (v != 0) {
            const uint32_t mag = static_cast<uint32_t>(a.m < 0 ? -static_cast<int64_t>(a.m) : a.m);
            EXPECT_GE(mag, 1u << 29) << v;
            EXPECT_LE(mag, 1u << 30) << v;
        }
    }
    struct Op {
        double a, b;
    };
    const Op ops[] = {{3.0, 7.0}, {-2.5, 1e-9}, {1e12, -3e-7}, {65536.0, 65536.0}, {-1.0, -1.0}, {5e-20, 7e15}};
    auto fx_of = [](double d) {
        int e;
        const double m = std::frexp(d, &e);  // d = m 2^e, 0.5 <= |m| < 1
        return aac::fx_norm(std::llround(m * 1073741824.0), e - 30);
    };
    for (const Op& o : ops) {
        const Fx a = fx_of(o.a), b = fx_of(o.b);
        auto rel = [](double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), 1e-300); };
        EXPECT_LT(rel(fx_value(aac::fx_mul(a, b)), o.a * o.b), 1e-8) << o.a << " * " << o.b;
        EXPECT_LT(rel(fx_value(aac::fx_div(a, b)), o.a / o.b), 1e-8) << o.a << " / " << o.b;
        const double sum = o.a + o.b;
        EXPECT_LE(std::fabs(fx_value(aac::fx_add(a, b)) - sum), std::max(std::fabs(o.a), std::fabs(o.b)) * 4e-9)
            << o.a << " + " << o.b;
    }
    // zero in every position; a zero divisor gives a huge value of the dividend's sign
    const Fx zero = aac::fx_int(0), two = aac::fx_int(2);
    EXPECT_EQ(aac::fx_mul(zero, two).m, 0);
    EXPECT_EQ(aac::fx_div(zero, two).m, 0);
    EXPECT_EQ(aac::fx_add(zero, two).m, two.m);
    EXPECT_GT(fx_value(aac::fx_div(two, zero)), 1e300);
    EXPECT_LT(fx_value(aac::fx_div(aac::fx_int(-2), zero)), -1e300);
    // ordering and conversion to fixed point (saturating)
    EXPECT_TRUE(aac::fx_less(aac::fx_int(3), aac::fx_int(4)));
    EXPECT_FALSE(aac::fx_less(aac::fx_int(4), aac::fx_int(4)));
    EXPECT_TRUE(aac::fx_less(zero, aac::fx_pow2(-200)));
    EXPECT_EQ(aac::fx_to_fixed(aac::fx_int(3), 24), int64_t{3} << 24);
    EXPECT_EQ(aac::fx_to_fixed(aac::fx_pow2(80), 0), INT64_MAX);
    EXPECT_EQ(aac::fx_to_fixed(aac::fx_neg(aac::fx_pow2(80)), 0), INT64_MIN);
    EXPECT_EQ(aac::fx_to_fixed(aac::fx_pow2(-80), 0), 0);
    // redundant sign bits
    EXPECT_EQ(aac::norm32(0), 31);
    EXPECT_EQ(aac::norm32(-1), 31);
    EXPECT_EQ(aac::norm32(1), 30);
    EXPECT_EQ(aac::norm32(0x7FFFFFFF), 0);
    EXPECT_EQ(aac::norm32(INT32_MIN), 0);
}

// The kernels that take quotients eight at a time (the processor's vector
// extension where it has one) and the gains' roots against their plain forms:
// every mantissa tried at both ends of the range, both exponent parities, and
// on either side of an exact square, where a one-off estimate shows.
TEST(AacFixedPoint, KernelRootsAndQuotientsMatchThePlainForms)
{
    std::vector<int32_t> ms = {1 << 29, (1 << 29) + 1, (1 << 30) - 1, (1 << 30) - 2, 759250125, 1000000000};
    std::mt19937_64 rng(30);
    for (int i = 0; i < 200000; ++i) {
        ms.push_back(static_cast<int32_t>((1u << 29) + (rng() & ((1u << 29) - 1))));
        // k^2 around m << 31 or m << 32, k in [2^30, 2^31)
        const uint64_t k = (uint64_t{1} << 30) + (rng() & ((uint64_t{1} << 30) - 1));
        for (int sh : {31, 32}) {
            const uint64_t m = (k * k) >> sh;
            for (uint64_t c : {m - 1, m, m + 1})
                if (c >= (1u << 29) && c < (1u << 30))
                    ms.push_back(static_cast<int32_t>(c));
        }
    }
    // the kernels' roots on every mantissa above, the squares' neighbours
    // included, at both exponent parities
    int roots_differ = 0;
    for (size_t base = 0; base + 64 <= ms.size(); base += 64) {
        Fx G[64], QM[64], SM[64];
        for (int k = 0; k < 64; ++k) {
            const int32_t m = ms[base + static_cast<size_t>(k)];
            G[k] = Fx{m, (k & 1) - 24};
            QM[k] = Fx{m, (k & 1) - 1};
            SM[k] = Fx{m, -(k & 1)};
        }
        int64_t g[2][64], q[2][64], sv[2][64];
        aac::sbr_kernels().gain_amps(0, 64, G, QM, SM, g[0], q[0], sv[0]);
        aac::sbr_gain_amps_plain(0, 64, G, QM, SM, g[1], q[1], sv[1]);
        for (int k = 0; k < 64; ++k)
            roots_differ += g[0][k] != g[1][k] || q[0][k] != q[1][k] || sv[0][k] != sv[1][k];
    }
    EXPECT_EQ(roots_differ, 0);

    // the kernels, 64 bands at a time
    int differ = 0, limited = 0;
    for (size_t base = 0; base + 64 <= ms.size(); base += 64 * 97) {
        Fx G[64], QM[64], SM[64], gmax[64], G2[64], QM2[64];
        uint8_t on[64];
        for (int k = 0; k < 64; ++k) {
            const int32_t m = ms[base + static_cast<size_t>(k)];
            G[k] = Fx{m, static_cast<int>(rng() % 41) - 20};
            QM[k] = Fx{ms[(base + 7 * static_cast<size_t>(k)) % ms.size()], static_cast<int>(rng() % 41) - 30};
            SM[k] = k % 5 == 0 ? Fx{0, aac::kFxZeroExp} : Fx{m, static_cast<int>(rng() % 20) - 25};
            gmax[k] =
                Fx{ms[(base + 13 * static_cast<size_t>(k)) % ms.size()], G[k].e + static_cast<int>(rng() % 3) - 1};
            on[k] = static_cast<uint8_t>(k % 7 != 3);
        }
        int64_t g[64], q[64], sv[64], g2[64], q2[64], s2[64];
        aac::sbr_kernels().gain_amps(0, 64, G, QM, SM, g, q, sv);
        aac::sbr_gain_amps_plain(0, 64, G, QM, SM, g2, q2, s2);
        std::copy(G, G + 64, G2);
        std::copy(QM, QM + 64, QM2);
        aac::sbr_kernels().limit_gains(0, 64, gmax, on, G, QM);
        aac::sbr_limit_gains_plain(0, 64, gmax, on, G2, QM2);
        for (int k = 0; k < 64; ++k) {
            if (g[k] != g2[k] || q[k] != q2[k] || sv[k] != s2[k])
                ++differ;
            if (G[k].m != G2[k].m || G[k].e != G2[k].e || QM[k].m != QM2[k].m || QM[k].e != QM2[k].e)
                ++differ;
            if (G2[k].m == gmax[k].m && G2[k].e == gmax[k].e)
                ++limited;
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(limited, 100) << "the limiter's quotients were hardly reached";
}

// The gains, noise and sinusoid levels become amplitudes through the 16-bit
// square root: within the table's step (a part in a thousand) of the exact
// root at every mantissa and both exponent parities, zero for a zero or negative
// energy, and held at the largest amplitude for an energy beyond any range (the
// quotient by a zero energy).
TEST(SbrGainAmplitudes, SquareRootsFollowTheSixteenBitTable)
{
    using aac::Fx;
    std::mt19937_64 rng(52);
    double worst = 0;
    for (int i = 0; i < 20000; ++i) {
        Fx G[64], QM[64], SM[64];
        for (int k = 0; k < 64; ++k) {
            const int32_t m = static_cast<int32_t>((1u << 29) + (rng() & ((1u << 29) - 1)));
            G[k] = Fx{m, static_cast<int>(rng() % 61) - 60};  // gains about 2^-30 .. 1
            QM[k] = Fx{m, static_cast<int>(rng() % 41) - 30};
            SM[k] = Fx{m, static_cast<int>(rng() % 41) - 10};
        }
        int64_t g[64], q[64], sv[64];
        aac::sbr_gain_amps_plain(0, 64, G, QM, SM, g, q, sv);
        for (int k = 0; k < 64; ++k) {
            const double want_g = std::sqrt(fx_value(G[k])) * 16777216.0;
            const double want_q = std::sqrt(fx_value(QM[k]));
            const double want_s = std::sqrt(fx_value(SM[k]));
            // beyond the truncation to whole units
            auto err = [](int64_t got, double want) {
                return std::max(0.0, std::fabs(static_cast<double>(got) - want) - 1.0) / want;
            };
            worst = std::max({worst, err(g[k], want_g), err(q[k], want_q), err(sv[k], want_s)});
        }
    }
    EXPECT_LT(worst, 1.1e-3);
    EXPECT_GT(worst, 1e-5) << "the roots are the 16-bit table's, not exact ones";
    Fx G[1] = {Fx{0, aac::kFxZeroExp}}, QM[1] = {Fx{-(1 << 29), 0}},
       SM[1] = {aac::fx_div(aac::fx_int(3), Fx{0, aac::kFxZeroExp})};
    int64_t g[1], q[1], sv[1];
    aac::sbr_gain_amps_plain(0, 1, G, QM, SM, g, q, sv);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(sv[0], INT64_MAX);
}

// The one-division quotient against the restoring steps: random pairs of every
// size and sign, divisors just above the dividend, and the 32-bit extremes.
TEST(AacFixedPoint, FastSignedQuotientEqualsThePlainOne)
{
    std::mt19937_64 rng(41);
    std::vector<std::pair<int32_t, int32_t>> pairs = {{INT32_MIN, INT32_MIN},
                                                      {INT32_MAX - 1, INT32_MIN},
                                                      {INT32_MAX - 1, INT32_MAX},
                                                      {INT32_MIN + 2, INT32_MAX},
                                                      {0, 1},
                                                      {0, INT32_MIN},
                                                      {1, 2},
                                                      {-1, INT32_MIN},
                                                      {0, 0},
                                                      {5, 0},
                                                      {1, 1}};
    for (int i = 0; i < 300000; ++i) {
        const int bits = 1 + static_cast<int>(rng() % 31);
        const int32_t b = static_cast<int32_t>(1 + rng() % ((uint64_t{1} << bits) - 1));  // 1 .. 2^bits - 1
        const int32_t a = static_cast<int32_t>(rng() % static_cast<uint64_t>(b));
        const int32_t near = std::max<int32_t>(0, b - 1 - static_cast<int32_t>(rng() % 3));
        for (int32_t x : {a, near})
            for (int sa : {1, -1})
                for (int sb : {1, -1})
                    pairs.emplace_back(sa * x, sb * b);
    }
    int differ = 0;
    for (const auto& [a, b] : pairs)
        if (aac::fixp_div_signed(a, b) != aac::fixp_div_signed_ref(a, b))
            ++differ;
    EXPECT_EQ(differ, 0) << "of " << pairs.size();
}

TEST(AacFixedPoint, SixteenAndThirtyTwoBitPrimitivesAtTheirEdges)
{
    struct Row {
        const char* call;
        int64_t got, want;
    };
    const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    const Row rows[] = {
        // 16-bit saturating shifts
        {"shl16_sat(1,14)", fixp_shl16_sat(1, 14), 16384},
        {"shl16_sat(1,15)", fixp_shl16_sat(1, 15), 32767},  // 32768 does not fit
        {"shl16_sat(-1,15)", fixp_shl16_sat(-1, 15), -32768},
        {"shl16_sat(-2,15)", fixp_shl16_sat(-2, 15), -32768},
        {"shl16_sat(16383,1)", fixp_shl16_sat(16383, 1), 32766},
        {"shl16_sat(16384,1)", fixp_shl16_sat(16384, 1), 32767},
        {"shl16_sat(-16384,1)", fixp_shl16_sat(-16384, 1), -32768},
        {"shl16_sat(-16385,1)", fixp_shl16_sat(-16385, 1), -32768},
        {"shl16_sat(0,20)", fixp_shl16_sat(0, 20), 0},
        {"shl16_sat(1,16)", fixp_shl16_sat(1, 16), 32767},
        {"shl16_sat(-1,40)", fixp_shl16_sat(-1, 40), -32768},
        {"shl16_sat(5,-1)", fixp_shl16_sat(5, -1), 0},
        {"shl16(3,2)", fixp_shl16(3, 2), 12},
        {"shl16(-3,14)", fixp_shl16(-3, 14), -32768},
        {"ps_shl16(-5,-1)", ps_shl16(-5, -1), -3},
        {"ps_shl16(32767,-15)", ps_shl16(32767, -15), 0},
        {"ps_shl16(-32768,-16)", ps_shl16(-32768, -16), -1},
        {"ps_shl16(-1,-40)", ps_shl16(-1, -40), -1},
        {"ps_shl16(100,-40)", ps_shl16(100, -40), 0},
        {"ps_shl16(100,8)", ps_shl16(100, 8), 25600},
        {"ps_shl16(100,9)", ps_shl16(100, 9), 32767},
        // 32-bit saturating shifts
        {"shl32_sat(0x40000000,1)", fixp_shl32_sat(0x40000000, 1), kMax},
        {"shl32_sat(0x3FFFFFFF,1)", fixp_shl32_sat(0x3FFFFFFF, 1), 0x7FFFFFFE},
        {"shl32_sat(-0x40000000,1)", fixp_shl32_sat(-0x40000000, 1), kMin},
        {"shl32_sat(-0x40000001,1)", fixp_shl32_sat(-0x40000001, 1), kMin},
        {"shl32_sat(-8,-2)", fixp_shl32_sat(-8, -2), -2},
        {"shl32_sat(-7,-1)", fixp_shl32_sat(-7, -1), -4},  // arithmetic: toward minus infinity
        {"shl32_sat(kMin,-31)", fixp_shl32_sat(kMin, -31), -1},
        {"shl32_sat(kMax,-50)", fixp_shl32_sat(kMax, -50), 0},
        {"shl32_sat(0,32)", fixp_shl32_sat(0, 32), 0},
        {"shl32_sat(1,32)", fixp_shl32_sat(1, 32), kMax},
        {"shl32_sat(1,30)", fixp_shl32_sat(1, 30), 0x40000000},
        {"shl32_sat(1,31)", fixp_shl32_sat(1, 31), kMax},
        {"shl32_sat(-1,31)", fixp_shl32_sat(-1, 31), kMin},
        {"shr32_sat(kMax,40)", fixp_shr32_sat(kMax, 40), 0},
        {"shr32_sat(kMin,40)", fixp_shr32_sat(kMin, 40), -1},
        {"shr32_sat(-1,0)", fixp_shr32_sat(-1, 0), -1},
        {"shr32_sat(5,-40)", fixp_shr32_sat(5, -40), fixp_shl32_sat(5, 32)},
        {"shr32_sat(-5,-40)", fixp_shr32_sat(-5, -40), kMin},
        {"shr32_sat(3,-2)", fixp_shr32_sat(3, -2), 12},
        // normalisation
        {"norm32(0)", fixp_norm32(0), 31},
        {"norm32(-1)", fixp_norm32(-1), 31},
        {"norm32(1)", fixp_norm32(1), 30},
        {"norm32(-2)", fixp_norm32(-2), 30},
        {"norm32(0x7FFFFFFF)", fixp_norm32(kMax), 0},
        {"norm32(kMin)", fixp_norm32(kMin), 0},
        {"norm_s32(0x4000)", fixp_norm_s32(0x4000), 16},
        // integer division
        {"int_div(100,3)", fixp_int_div(100, 3), 33},
        {"int_div(99,3)", fixp_int_div(99, 3), 33},
        {"int_div(2,3)", fixp_int_div(2, 3), 0},
        {"int_div(3,3)", fixp_int_div(3, 3), 1},
        {"int_div(-1,3)", fixp_int_div(-1, 3), 0},
        {"int_div(5,-1)", fixp_int_div(5, -1), 0},
        {"int_div(5,0)", fixp_int_div(5, 0), 0},
        {"int_div(kMax,1)", fixp_int_div(kMax, 1), kMax},
        {"int_div(kMax,16)", fixp_int_div(kMax, 16), kMax / 16},
        {"int_div(kMax,kMax)", fixp_int_div(kMax, kMax), 1},
        // signed Q15 division
        {"div_signed(1,2)", fixp_div_signed(1, 2), 16384},
        {"div_signed(-1,2)", fixp_div_signed(-1, 2), -16384},
        {"div_signed(1,-3)", fixp_div_signed(1, -3), -10922},
        {"div_signed(-2,-3)", fixp_div_signed(-2, -3), 21845},
        {"div_signed(3,3)", fixp_div_signed(3, 3), 0},
        {"div_signed(4,3)", fixp_div_signed(4, 3), 0},
        {"div_signed(0,7)", fixp_div_signed(0, 7), 0},
        {"div_signed(kMax-1,kMax)", fixp_div_signed(kMax - 1, kMax), 32767},
        {"div_signed(kMax,kMin)", fixp_div_signed(kMax, kMin), 0},  // |kMin| saturates to kMax
        {"div_signed(kMin,kMax)", fixp_div_signed(kMin, kMax), 0},
        // log2 differences
        {"sub_table_sat(1,2)", fixp_sub_table_sat(1, 2), 4096},
        {"sub_table_sat(16,32)", fixp_sub_table_sat(16, 32), 4096},
        {"sub_table_sat(64,1)", fixp_sub_table_sat(64, 1), -24576},
        {"sub_table_sat(0,64)", fixp_sub_table_sat(0, 64), 32767},
        {"sub_table_sat(64,0)", fixp_sub_table_sat(64, 0), -32768},
        {"sub_table_sat(1,65)", fixp_sub_table_sat(1, 65), 0},
        {"sub_table_sat(-1,4)", fixp_sub_table_sat(-1, 4), 8192},
        // halving and thirds toward zero
        {"half(-3)", fixp_half(-3), -1},
        {"half(3)", fixp_half(3), 1},
        {"half(-1)", fixp_half(-1), 0},
        {"half(32767)", fixp_half(32767), 16383},
        {"half(-32768)", fixp_half(-32768), -16383},
        {"div3(-9)", fixp_div3(-9), -3},
        {"div3(-8)", fixp_div3(-8), -2},
        {"div3(8)", fixp_div3(8), 2},
        {"div3(32767)", fixp_div3(32767), 10922},
        {"div3(-32768)", fixp_div3(-32768), -10922},
        // block headroom
        {"headroom32(zeros)",
         [] {
             int32_t z[4] = {};
             return ps_headroom32(z, 4);
         }(),
         30},
        {"headroom32(kMin)",
         [] {
             int32_t z[4] = {0, INT32_MIN, 0, 0};
             return ps_headroom32(z, 4);
         }(),
         0},
        {"headroom32(-256)",
         [] {
             int32_t z[4] = {3, -256, 0, 0};
             return ps_headroom32(z, 4);
         }(),
         22},
        {"headroom16(zeros)",
         [] {
             int16_t z[6] = {};
             return ps_headroom16(z, 6);
         }(),
         14},
        {"headroom16(16384)",
         [] {
             int16_t z[4] = {0, 16384, 0, 0};
             return ps_headroom16(z, 4);
         }(),
         0},
        {"headroom16(-32768)",
         [] {
             int16_t z[4] = {-32768, 0, 0, 0};
             return ps_headroom16(z, 4);
         }(),
         0},
        {"headroom16(-16383)",
         [] {
             int16_t z[2] = {-16383, 5};
             return ps_headroom16(z, 2);
         }(),
         1},
        {"headroom16(3)",
         [] {
             int16_t z[4] = {2, 1, 0, 0};
             return ps_headroom16(z, 4);
         }(),
         13},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.call;

    // Pairs: sums that overflow are halved; the quotient and root land on
    // normalised mantissas with the exponent that keeps the value.
    struct Pair {
        const char* call;
        uint32_t got;
        int want_m, want_e;
    };
    auto div = [](int ma, int ea, int mb, int eb) {
        int16_t m, e;
        fixp_div_norm(ma, ea, mb, eb, &m, &e);
        return fixp_pack(m, e);
    };
    auto root = [](int m0, int e0) {
        int16_t m = static_cast<int16_t>(m0), e = static_cast<int16_t>(e0);
        fixp_sqrt(&m, &e);
        return fixp_pack(m, e);
    };
    const Pair pairs[] = {
        {"add(16384,0,16384,0)", fixp_add_float(16384, 0, 16384, 0), 16384, 1},
        {"add(16384,0,16383,0)", fixp_add_float(16384, 0, 16383, 0), 32767, 0},
        {"add(-16384,0,-16384,0)", fixp_add_float(-16384, 0, -16384, 0), -32768, 0},
        {"add(-16384,0,-16385,0)", fixp_add_float(-16384, 0, -16385, 0), -16385, 1},
        {"add(16384,3,16384,1)", fixp_add_float(16384, 3, 16384, 1), 20480, 3},
        {"add(16384,0,32767,20)", fixp_add_float(16384, 0, 32767, 20), 32767, 20},  // shift capped at 15
        {"add(32767,20,16384,0)", fixp_add_float(32767, 20, 16384, 0), 32767, 20},
        {"add(0,-5,0,7)", fixp_add_float(0, -5, 0, 7), 0, 7},
        {"div(16384,0,16384,0)", div(16384, 0, 16384, 0), 16384, 1},  // field 0: 0.5 / 0.5
        {"div(16384,0,32767,0)", div(16384, 0, 32767, 0), 16384, 0},
        {"div(16384,0,8192,0)", div(16384, 0, 8192, 0), 16384, 2},  // divisor normalised first
        {"div(24576,2,16384,-3)", div(24576, 2, 16384, -3), 24576, 6},
        {"div(0,0,16384,0)", div(0, 0, 16384, 0), 0, -14},  // a zero dividend: 0 with 0 normalised (15 shifts)
        {"sqrt(16384,0)", root(16384, 0), 23170, 0},
        {"sqrt(16384,1)", root(16384, 1), 16383, 1},  // odd exponent: 23170 * 23170 >> 15 truncates
        {"sqrt(16384,2)", root(16384, 2), 23170, 1},
        {"sqrt(8192,0)", root(8192, 0), 16383, 0},
        {"sqrt(32767,0)", root(32767, 0), 32767, 0},
        {"sqrt(0,5)", root(0, 5), 0, -16},
        {"sqrt(-3,5)", root(-3, 5), 0, -16},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(fixp_packed_m(p.got), p.want_m) << p.call;
        EXPECT_EQ(fixp_packed_e(p.got), p.want_e) << p.call;
    }

    // block shifts: 16-bit right by at most 15, left saturating; 32-bit both ways
    int16_t s16[6] = {-32768, 32767, 1, -1, 200, -200};
    ps_shift16(s16, 6, -20);
    EXPECT_EQ(std::vector<int16_t>(s16, s16 + 6), (std::vector<int16_t>{-1, 0, 0, -1, 0, -1}));
    int16_t l16[4] = {200, -200, 0, 16383};
    ps_shift16(l16, 4, 7);
    EXPECT_EQ(std::vector<int16_t>(l16, l16 + 4), (std::vector<int16_t>{25600, -25600, 0, 32767}));
    int32_t s32[60];
    for (int i = 0; i < 60; ++i)
        s32[i] = (i % 2 ? -1 : 1) * (i << 24);
    ps_shift32_60(s32, 2);
    EXPECT_EQ(s32[1], -(1 << 26));
    EXPECT_EQ(s32[2], 2 << 26);
    EXPECT_EQ(s32[59], INT32_MIN);
    EXPECT_EQ(s32[58], INT32_MAX);
    ps_shift32(s32, 4, -40);
    EXPECT_EQ((std::vector<int32_t>(s32, s32 + 4)), (std::vector<int32_t>{0, -1, 0, -1}));
}

// The lookup tables recomputed from their formulas, and the quotient, root and
// thirds compared with exact arithmetic over their whole input range.
TEST(AacFixedPoint, TablesAndDivisionsAgreeWithTheirFormulas)
{
    for (int j = 0; j < 256; ++j) {
        EXPECT_EQ(kFixpRecipTable[j], std::lround(8388608.0 / (257 + j))) << j;
        EXPECT_EQ(kFixpSqrtTable[j], std::min(32767L, std::lround(32768.0 * std::sqrt((257 + j) / 512.0)))) << j;
    }
    EXPECT_EQ(kFixpRecipTable[0], 32640);
    EXPECT_EQ(kFixpRecipTable[255], 16384);
    EXPECT_EQ(kFixpSqrtTable[0], 23216);
    EXPECT_EQ(kFixpLog2Table[0], -32768);
    for (int i = 1; i <= 64; ++i)
        EXPECT_EQ(kFixpLog2Table[i], std::lround(4096.0 * std::log2(i))) << i;

    for (int x = -32768; x <= 32767; ++x) {
        const int mag = x == -32768 ? 32767 : std::abs(x);
        ASSERT_EQ(fixp_div3(x), (x < 0 ? -1 : 1) * (mag / 3)) << x;
        ASSERT_EQ(fixp_half(x), (x < 0 ? -1 : 1) * (mag / 2)) << x;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = static_cast<int32_t>(rng() >> 1), b = static_cast<int32_t>((rng() >> (1 + rng() % 30)) | 1);
        ASSERT_EQ(fixp_int_div(a, b), a / b) << a << " / " << b;
        const int32_t num = static_cast<int32_t>(rng()), den = static_cast<int32_t>(rng());
        const int64_t an = std::llabs(int64_t{num}), ad = std::llabs(int64_t{den});
        if (an < ad && den != INT32_MIN) {
            const int64_t q = (an << 15) / ad;
            ASSERT_EQ(fixp_div_signed(num, den), ((num < 0) != (den < 0)) ? -q : q) << num << " / " << den;
        }
        // quotients and roots of normalised mantissas within two table steps of exact
        const int ma = 16384 + static_cast<int>(rng() % 16384), mb = 16384 + static_cast<int>(rng() % 16384);
        int16_t qm, qe;
        fixp_div_norm(ma, 3, mb, -2, &qm, &qe);
        EXPECT_GE(qm, 16384);
        EXPECT_NEAR(std::ldexp(qm / 32768.0, qe), std::ldexp(static_cast<double>(ma) / mb, 5),
                    std::ldexp(static_cast<double>(ma) / mb, 5) * 2.0 / 256.0);
        int16_t rm = static_cast<int16_t>(mb), re = static_cast<int16_t>(i % 7 - 3);
        fixp_sqrt(&rm, &re);
        const double want = std::sqrt(std::ldexp(mb / 32768.0, i % 7 - 3));
        EXPECT_NEAR(std::ldexp(rm / 32768.0, re), want, want / 256.0);
    }
}

namespace {

double word_value(uint16_t w, int offset)
{
    int16_t m, e;
    aac::sbr_unpack_energy(w, offset, &m, &e);
    return std::ldexp(m / 32768.0, e);
}

// The packed energy words of the SBR envelope store. Every envelope and
// noise-floor value the decoding can give stands for the standard's energy
// 64 * 2^(v / step) and noise ratio 2^(6 - q): to the word's ten mantissa bits
// (the odd 1.5 dB steps carry 2^-0.5 as 23168). Every level and balance pair of
// a coupled channel pair unmaps to the standard's left and right values within
// 0.02 dB, where the word can hold them; a noise level below the smallest word
// (a loud balance against a quiet floor) is held at the smallest, where a
// wrapping exponent field would make it 2^25 times too loud.
TEST(SbrEnergyWords, DequantisedAndUnmappedValuesAreTheStandards)
{
    constexpr int kEnv = 16, kNoise = 38;
    struct Row {
        int v, amp_res;
        uint16_t word;
    };
    const Row rows[] = {
        {0, 1, 16384 | 23}, {10, 1, 16384 | 33}, {35, 1, 16384 | 58}, {11, 0, 23168 | 28}, {70, 0, 16384 | 58},
    };
    for (const Row& r : rows)
        EXPECT_EQ(aac::sbr_dequant_envelope(r.v, r.amp_res), r.word) << r.v << " " << r.amp_res;
    EXPECT_EQ(aac::sbr_dequant_noise(0), 16384 | 45);
    EXPECT_EQ(aac::sbr_dequant_noise(35), 16384 | 10);
    double worst = 0;
    for (int amp_res = 0; amp_res < 2; ++amp_res)
        for (int v = 0; v <= (amp_res ? 35 : 70); ++v) {
            const double exact = 64 * std::pow(2.0, v * (amp_res ? 1.0 : 0.5));
            worst = std::max(
                worst, std::fabs(10 * std::log10(word_value(aac::sbr_dequant_envelope(v, amp_res), kEnv) / exact)));
        }
    for (int q = 0; q <= 35; ++q)
        EXPECT_EQ(word_value(aac::sbr_dequant_noise(q), kNoise), std::pow(2.0, 6 - q)) << q;
    EXPECT_LT(worst, 0.001);

    // coupled pairs: level 2 * 64 * 2^(a / step), B = 2^((b - pan) / step)
    double worst_pair = 0;
    int held = 0;
    auto check = [&](uint16_t level, int offset, double level_exact, int b, int pan, int amp_res) {
        uint16_t l = 0, r = 0;
        aac::sbr_unmap_coupled_pair(level, offset, b, pan, amp_res, &l, &r);
        const double B = std::pow(2.0, (b - pan) * (amp_res ? 1.0 : 0.5));
        const double want[2] = {2 * level_exact * B / (1 + B), 2 * level_exact / (1 + B)};
        const uint16_t got[2] = {l, r};
        const double smallest = std::ldexp(0.5, -offset);
        for (int i = 0; i < 2; ++i) {
            if (want[i] < smallest) {
                EXPECT_EQ(got[i], 16384) << "held at the smallest word: level " << level << " balance " << b;
                ++held;
                continue;
            }
            worst_pair = std::max(worst_pair, std::fabs(10 * std::log10(word_value(got[i], offset) / want[i])));
        }
    };
    for (int amp_res = 0; amp_res < 2; ++amp_res)
        for (int a = 0; a <= (amp_res ? 35 : 70); ++a)
            for (int b = 0; b <= (amp_res ? 35 : 70); ++b)
                check(aac::sbr_dequant_envelope(a, amp_res), kEnv, 64 * std::pow(2.0, a * (amp_res ? 1.0 : 0.5)), b,
                      amp_res ? 12 : 24, amp_res);
    for (int q = 0; q <= 35; ++q)
        for (int b = 0; b <= 35; ++b)
            check(aac::sbr_dequant_noise(q), kNoise, std::pow(2.0, 6 - q), b, 12, 1);
    std::printf("packed words: envelopes within %.5f dB, coupled pairs within %.4f dB, %d noise levels held\n", worst,
                worst_pair, held);
    EXPECT_LT(worst_pair, 0.02);
    EXPECT_GT(held, 0);
}

}  // namespace

// The QMF banks' window sums as the decoder runs them (vector form where the
// processor has it) equal the plain loops: random samples and windows over the
// full 16-bit input range and the delay line's range, both synthesis sizes.
TEST(SbrQmfWindow, FastSumsEqualThePlainLoops)
{
    std::mt19937 rng(31);
    auto any = [&](int bits) {
        return static_cast<int32_t>(static_cast<int64_t>(rng() % (1u << bits)) - (int64_t{1} << (bits - 1)));
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<int16_t> x(320);
        std::vector<int32_t> wa(320), v(1280), ws(640);
        for (auto& s : x)
            s = static_cast<int16_t>(round == 0 ? -32768 : any(16));
        for (auto& s : wa)
            s = round == 0 ? INT32_MIN / 2 : any(31);
        for (auto& s : v)
            s = round == 0 ? -(1 << 27) : any(28);
        for (auto& s : ws)
            s = round == 0 ? -(1 << 30) : any(31);
        int64_t a[64], b[64];
        aac::sbr_analysis_window_plain(x.data() + 319, wa.data(), a);
        aac::sbr_kernels().analysis_window(x.data() + 319, wa.data(), b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "analysis, round " << round;
        for (int bands : {32, 64}) {
            int64_t p[64], f[64];
            aac::sbr_synthesis_window_plain(v.data(), ws.data(), bands, p);
            aac::sbr_kernels().synthesis_window(v.data(), ws.data(), bands, f);
            ASSERT_EQ(0, std::memcmp(p, f, bands * sizeof(int64_t))) << bands << " bands, round " << round;
        }
    }
}

// The parametric-stereo decorrelator's vector forms against the plain loops, on
// samples over the whole 32-bit range and delay words over the whole 16-bit
// range at block shifts 0-31 (the first rounds at the extremes, where the
// all-pass links and the mixing saturate), the sub-band counts the decoder uses
// and counts that leave a partial group of four.
TEST(PsKernels, FastFormsEqualThePlainLoops)
{
    std::mt19937 rng(47);
    constexpr int kN = aac::kPsSubbands;
    auto any = [&](int bits) {
        return static_cast<int32_t>(static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1)));
    };
    for (int round = 0; round < 300; ++round) {
        const int bits = round < 2 ? 32 : 12 + static_cast<int>(rng() % 21);
        const int sh = round < 2 ? 31 - 31 * round : static_cast<int>(rng() % 32);
        auto fill = [&](int32_t* p, int count) {
            for (int i = 0; i < count; ++i)
                p[i] = round == 0 ? (i & 1 ? INT32_MIN : INT32_MAX) : round == 1 ? INT32_MIN : any(bits);
        };
        auto fill16 = [&](int16_t* p, int count) {
            for (int i = 0; i < count; ++i)
                p[i] = static_cast<int16_t>(round == 0   ? (i & 1 ? INT16_MIN : INT16_MAX)
                                            : round == 1 ? INT16_MIN
                                                         : any(16));
        };
        int32_t sub[kN][2], dec[2][kN][2];
        int16_t pre[2][32][2], links[2][3][32][2];
        fill(&sub[0][0], 2 * kN);
        fill16(&pre[0][0][0], 64);
        fill16(&links[0][0][0][0], 3 * 64);
        std::memcpy(pre[1], pre[0], sizeof pre[0]);
        std::memcpy(links[1], links[0], sizeof links[0]);
        for (int n : {32, 30, 17}) {
            int16_t(*const lp[3])[2] = {links[0][0], links[0][1], links[0][2]};
            int16_t(*const lf[3])[2] = {links[1][0], links[1][1], links[1][2]};
            aac::ps_allpass_plain(sub, pre[0], lp, sh, n, dec[0]);
            aac::sbr_kernels().ps_allpass(sub, pre[1], lf, sh, n, dec[1]);
            ASSERT_EQ(0, std::memcmp(dec[0], dec[1], sizeof(int32_t) * 2 * n)) << "all-pass, round " << round;
            ASSERT_EQ(0, std::memcmp(pre[0], pre[1], sizeof pre[0])) << "delay, round " << round;
            ASSERT_EQ(0, std::memcmp(links[0], links[1], sizeof links[0])) << "links, round " << round;
        }
        int32_t gain[20];
        int16_t h[20][4];
        for (int32_t& g : gain)
            g = round < 2 ? 32767 : static_cast<int32_t>(rng() % 32768);
        for (auto& hb : h)
            for (int16_t& v : hb)
                v = static_cast<int16_t>(round == 0 ? INT16_MIN : round == 1 ? INT16_MAX : any(16));
        fill(&dec[0][0][0], 2 * kN);
        for (int n : {kN, 41, 38}) {
            int32_t l[2][kN][2], r[2][kN][2];
            std::memset(l, 0x55, sizeof l);
            std::memset(r, 0x55, sizeof r);
            aac::ps_mix_plain(sub, dec[0], gain, h, n, l[0], r[0]);
            aac::sbr_kernels().ps_mix(sub, dec[0], gain, h, n, l[1], r[1]);
            ASSERT_EQ(0, std::memcmp(l[0], l[1], sizeof l[0])) << "left, " << n << " sub-bands, round " << round;
            ASSERT_EQ(0, std::memcmp(r[0], r[1], sizeof r[0])) << "right, " << n << " sub-bands, round " << round;
        }
    }
}

// The QMF banks' transforms in their vector forms against the plain ones: every
// size, both directions of reading the DCT-IV's input (the synthesis reads the
// imaginary parts backwards), values over the whole 32-bit range (the first
// round at the extremes, where the 32-bit stages wrap).
TEST(SbrTransforms, FastFormsEqualThePlainOnes)
{
    std::mt19937 rng(53);
    for (int round = 0; round < 400; ++round) {
        const int bits = round < 2 ? 32 : 8 + static_cast<int>(rng() % 25);
        auto value = [&](int i) {
            if (round == 0)
                return i & 1 ? INT32_MIN : INT32_MAX;
            if (round == 1)
                return i % 3 ? INT32_MAX : INT32_MIN;
            return static_cast<int32_t>(static_cast<int64_t>(rng() % (uint64_t{1} << bits)) -
                                        (int64_t{1} << (bits - 1)));
        };
        int32_t x[64][2];
        for (int i = 0; i < 64; ++i) {
            x[i][0] = value(2 * i);
            x[i][1] = value(2 * i + 1);
        }
        for (int lg = 2; lg <= 5; ++lg) {
            int32_t a[32][2], b[32][2];
            std::memcpy(a, x, sizeof a);
            std::memcpy(b, x, sizeof b);
            aac::sbr_fft_inverse_plain(a, lg);
            aac::sbr_kernels().fft_inverse(b, lg);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof(int32_t) * 2 * (1 << lg))) << (1 << lg) << " points, round " << round;
        }
        for (int t = 0; t < 4; ++t) {
            const int n = 64 >> t;
            int64_t p[64], f[64];
            aac::sbr_dct4_plain(&x[0][0], 2, t, p);
            aac::sbr_kernels().dct4(&x[0][0], 2, t, f);
            ASSERT_EQ(0, std::memcmp(p, f, sizeof(int64_t) * n)) << "DCT-IV " << n << ", round " << round;
            aac::sbr_dct4_plain(&x[n - 1][1], -2, t, p);
            aac::sbr_kernels().dct4(&x[n - 1][1], -2, t, f);
            ASSERT_EQ(0, std::memcmp(p, f, sizeof(int64_t) * n)) << "DCT-IV " << n << " backwards, round " << round;
            aac::sbr_dct4_plain(&x[0][0], 1, t, p);
            aac::sbr_kernels().dct4(&x[0][0], 1, t, f);
            ASSERT_EQ(0, std::memcmp(p, f, sizeof(int64_t) * n)) << "DCT-IV " << n << " contiguous, round " << round;
        }
    }
}

// The real banks' 64-point DCT-II and 32-point DCT-III, vector forms (the
// 8-point cores and the DCT-II's half sums) against the plain loops, from small
// values to the full 32 bits (where the 8-point sums wrap alike).
TEST(SbrTransforms, FastRealBankTransformsEqualThePlainOnes)
{
    std::mt19937_64 rng(73);
    for (int round = 0; round < 600; ++round) {
        const int bits = 4 + round % 29;  // 4 .. 32 bits
        int32_t x[64];
        for (int32_t& v : x)
            v = static_cast<int32_t>(static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1)));
        if (round % 10 == 0)
            x[rng() % 64] = INT32_MIN;
        if (round % 10 == 1)
            x[rng() % 64] = INT32_MAX;
        int64_t p[64], f[64];
        std::memset(p, 0x55, sizeof p);
        std::memset(f, 0x55, sizeof f);
        aac::sbr_dct2_64_plain(x, p);
        aac::sbr_kernels().dct2_64(x, f);
        ASSERT_EQ(0, std::memcmp(p, f, sizeof p)) << "DCT-II, round " << round;
        aac::sbr_dct3_32_plain(x, p);
        aac::sbr_kernels().dct3_32(x, f);
        ASSERT_EQ(0, std::memcmp(p, f, sizeof p)) << "DCT-III, round " << round;
    }
}

// The complex synthesis' delay-line values from its two DCT-IVs and the
// window's sums to samples, vector forms against the plain loops, for 64 and
// 32 bands, with values that saturate both ways.
TEST(SbrTransforms, FastComplexFoldEqualsThePlainOne)
{
    std::mt19937_64 rng(79);
    for (int round = 0; round < 400; ++round) {
        const int N = round & 1 ? 32 : 64;
        const int bits = round < 200 ? 31 : 34;  // the second half beyond 32 bits
        int64_t P[64], Q[64];
        for (int n = 0; n < 64; ++n) {
            P[n] = static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1));
            Q[n] = static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1));
        }
        int32_t a[128], b[128];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        aac::sbr_complex_fold_plain(P, Q, N, a);
        aac::sbr_kernels().complex_fold(P, Q, N, b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << N << " bands, round " << round;
        // the window's sums to samples, some far beyond 16 bits
        int64_t S[64];
        for (int64_t& v : S)
            v = static_cast<int64_t>(rng() % (uint64_t{1} << (round % 3 == 0 ? 63 : 40))) -
                (int64_t{1} << (round % 3 == 0 ? 62 : 39));
        int16_t pa[64], pb[64];
        std::memset(pa, 0x55, sizeof pa);
        std::memset(pb, 0x55, sizeof pb);
        aac::sbr_window_to_pcm_plain(S, N, pa);
        aac::sbr_kernels().window_to_pcm(S, N, pb);
        ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa)) << "samples, " << N << " bands, round " << round;
    }
}

// The real 64-band synthesis' fold of the DCT-II into the delay line, vector form
// against the plain loops, with values that saturate both ways.
TEST(SbrTransforms, FastFoldEqualsThePlainOne)
{
    std::mt19937_64 rng(59);
    for (int round = 0; round < 200; ++round) {
        int64_t D[64];
        for (int64_t& d : D) {
            const int bits = round < 100 ? 31 : 34;  // the second half beyond 32 bits
            d = static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1));
        }
        int32_t a[128], b[128];
        std::memset(a, 0x55, sizeof a);
        std::memset(b, 0x55, sizeof b);
        aac::sbr_lp64_fold_plain(D, a);
        aac::sbr_kernels().lp64_fold(D, b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "round " << round;
    }
}

// One slot of the high band's adjustment, vector form against the plain loop:
// every flag, history position and sinusoid phase, band ranges with partial
// groups, the noise table's wrap, gains beyond 31 bits (the 128-bit products),
// sinusoids on some bands and levels that saturate the output.
TEST(SbrAdjustSlot, FastFormEqualsThePlainLoop)
{
    std::mt19937_64 rng(61);
    auto any = [&](int bits) {
        return static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1));
    };
    for (int round = 0; round < 3000; ++round) {
        int32_t xh[64][2];
        for (auto& v : xh) {
            v[0] = static_cast<int32_t>(any(round % 5 == 0 ? 32 : 24));
            v[1] = static_cast<int32_t>(any(round % 5 == 0 ? 32 : 24));
        }
        int64_t g[64], q[64], s[64], gp[2][4][64], qp[2][4][64];
        const bool wide = round % 7 == 0;  // some gains beyond 31 bits
        for (int m = 0; m < 64; ++m) {
            g[m] = static_cast<int64_t>(rng() % (wide ? (uint64_t{1} << 36) : (uint64_t{1} << 31)));
            q[m] = rng() % 4 == 0 ? 0 : static_cast<int64_t>(rng() % (uint64_t{1} << 30));
            s[m] = rng() % 5 == 0 ? static_cast<int64_t>(rng() % (uint64_t{1} << 30)) : 0;
            for (int j = 0; j < 4; ++j) {
                gp[0][j][m] = static_cast<int64_t>(rng() % (uint64_t{1} << 31));
                qp[0][j][m] = static_cast<int64_t>(rng() % (uint64_t{1} << 30));
            }
        }
        std::memcpy(gp[1], gp[0], sizeof gp[0]);
        std::memcpy(qp[1], qp[0], sizeof qp[0]);
        const int kx = static_cast<int>(rng() % 40), k2 = kx + static_cast<int>(rng() % (65 - kx));
        const int hp = round & 3, sine = (round >> 2) & 3;
        const bool smooth = round & 16, noise_on = round & 32, lp = round & 64;
        const int noise_index = round % 3 == 0 ? 505 + static_cast<int>(rng() % 7) : static_cast<int>(rng() % 512);
        int32_t ya[64][2], yb[64][2];
        std::memset(ya, 0x55, sizeof ya);
        std::memset(yb, 0x55, sizeof yb);
        aac::sbr_adjust_slot_plain(xh, ya, kx, k2, g, q, s, gp[0], qp[0], hp, smooth, noise_on, noise_index, sine, lp);
        aac::sbr_kernels().adjust_slot(xh, yb, kx, k2, g, q, s, gp[1], qp[1], hp, smooth, noise_on, noise_index, sine,
                                       lp);
        ASSERT_EQ(0, std::memcmp(ya, yb, sizeof ya)) << "round " << round << " bands " << kx << ".." << k2;
        ASSERT_EQ(0, std::memcmp(gp[0], gp[1], sizeof gp[0])) << "round " << round;
        ASSERT_EQ(0, std::memcmp(qp[0], qp[1], sizeof qp[0])) << "round " << round;
    }
}

// HF generation of a run of bands, the real path's correlations of the source
// bands and the band energies of the adjustment, vector forms against the plain
// loops: runs of every length and start (with
// partial groups of eight), both subband domains, coefficients and samples at
// the extremes (the products' sums beyond 32 bits, saturated outputs), and
// magnitudes that need every shift, INT32_MIN included.
TEST(SbrHfKernels, FastFormsEqualThePlainLoops)
{
    std::mt19937_64 rng(67);
    auto any = [&](int bits) {
        return static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1));
    };
    static int32_t xlow[40][32][2], xa[40][64][2], xb[40][64][2];
    for (int round = 0; round < 2000; ++round) {
        const int bits = 8 + round % 25;  // 8 .. 32 bits
        for (auto& slot : xlow)
            for (auto& v : slot) {
                v[0] = static_cast<int32_t>(any(bits));
                v[1] = static_cast<int32_t>(any(bits));
            }
        if (round % 11 == 0)
            xlow[rng() % 40][rng() % 32][rng() % 2] = INT32_MIN;
        const int n = 1 + static_cast<int>(rng() % 32);
        const int p = static_cast<int>(rng() % (33 - n)), k = static_cast<int>(rng() % (65 - n));
        const int l0 = static_cast<int>(rng() % 20), l1 = l0 + static_cast<int>(rng() % (39 - l0));
        const bool lp = round & 1;
        int64_t c[32][4];
        for (auto& cj : c)
            for (int64_t& v : cj)
                v = round % 9 == 0 ? (rng() & 1 ? INT32_MAX : INT32_MIN + 1) : any(31);
        std::memset(xa, 0x55, sizeof xa);
        std::memset(xb, 0x55, sizeof xb);
        aac::sbr_hf_patch_plain(xlow, xa, l0, l1, k, p, n, c, lp);
        aac::sbr_kernels().hf_patch(xlow, xb, l0, l1, k, p, n, c, lp);
        ASSERT_EQ(0, std::memcmp(xa, xb, sizeof xa)) << "round " << round << " bands " << k << "+" << n;

        // the real path's correlations of the source bands (one band silent)
        if (round % 13 == 5)
            for (auto& slot : xlow)
                slot[p][0] = 0;
        int64_t ra[32][5], rb[32][5];
        std::memset(ra, 0x55, sizeof ra);
        std::memset(rb, 0x55, sizeof rb);
        aac::sbr_real_correlations_plain(xlow, p, p + n, ra);
        aac::sbr_kernels().real_correlations(xlow, p, p + n, rb);
        ASSERT_EQ(0, std::memcmp(ra, rb, sizeof ra)) << "correlations, round " << round;

        for (auto& slot : xa)
            for (auto& v : slot) {
                v[0] = static_cast<int32_t>(any(bits));
                v[1] = static_cast<int32_t>(any(bits));
            }
        if (round % 7 == 0)
            xa[rng() % 40][rng() % 64][rng() % 2] = INT32_MIN;
        if (round % 13 == 0)  // a silent band
            for (auto& slot : xa)
                slot[k][0] = slot[k][1] = 0;
        const int kx = static_cast<int>(rng() % 64), k2 = kx + static_cast<int>(rng() % (65 - kx));
        int64_t sa[64], sb[64];
        int ha[64], hb[64];
        std::memset(sa, 0x55, sizeof sa);
        std::memset(sb, 0x55, sizeof sb);
        std::memset(ha, 0x55, sizeof ha);
        std::memset(hb, 0x55, sizeof hb);
        aac::sbr_band_energies_plain(xa, l0, l1, kx, k2, sa, ha);
        aac::sbr_kernels().band_energies(xa, l0, l1, kx, k2, sb, hb);
        ASSERT_EQ(0, std::memcmp(sa, sb, sizeof sa)) << "round " << round << " bands " << kx << ".." << k2;
        ASSERT_EQ(0, std::memcmp(ha, hb, sizeof ha)) << "round " << round;
    }
}

// The adjustment's gain arithmetic in block floating point, vector forms
// against the plain loops: zeros, values of both signs and every exponent from
// far below to far above the fixed-point ranges (the amplitudes then vanish or
// saturate), the huge value of a division by zero, mantissas that are not
// normalised, every flag, and band ranges with partial groups of eight.
TEST(SbrGainKernels, FastFormsEqualThePlainLoops)
{
    using aac::Fx;
    std::mt19937_64 rng(71);
    auto value = [&](bool sign) -> Fx {
        switch (rng() % 10) {
        case 0: return {0, aac::kFxZeroExp};
        case 1:  // a quotient by zero
            return {(sign && (rng() & 1)) ? -(1 << 29) : (1 << 29), 4000};
        case 2: {  // not normalised
            const int32_t m = static_cast<int32_t>(1 + rng() % ((1u << 29) - 1));
            return {(sign && (rng() & 1)) ? -m : m, static_cast<int32_t>(rng() % 80) - 60};
        }
        default: {
            const int32_t m = static_cast<int32_t>((1u << 29) + rng() % (1u << 29));
            const int32_t e =
                rng() % 8 == 0 ? static_cast<int32_t>(rng() % 400) - 200 : static_cast<int32_t>(rng() % 70) - 60;
            return {(sign && (rng() & 1)) ? -m : m, e};
        }
        }
    };
    for (int round = 0; round < 4000; ++round) {
        const int kx = static_cast<int>(rng() % 64), k2 = kx + static_cast<int>(rng() % (65 - kx));
        const bool sign = round % 3 == 0;
        Fx Ec[64], Eo[64], Q[64], gmax[64];
        uint8_t any[64], sine[64], on[64];
        for (int m = 0; m < 64; ++m) {
            Ec[m] = value(sign);
            Eo[m] = value(sign);
            Q[m] = value(sign);
            gmax[m] = value(false);
            any[m] = rng() % 3 == 0;
            sine[m] = rng() % 4 == 0;
            on[m] = rng() % 5 != 0;
        }
        const bool noise_on = round & 1;
        const Fx one = aac::fx_pow2(12);
        Fx G[2][64], QM[2][64], SM[2][64];
        std::memset(G, 0x55, sizeof G);
        std::memset(QM, 0x55, sizeof QM);
        std::memset(SM, 0x55, sizeof SM);
        aac::sbr_gains_plain(kx, k2, Ec, Eo, Q, any, sine, noise_on, one, G[0], QM[0], SM[0]);
        aac::sbr_kernels().gains(kx, k2, Ec, Eo, Q, any, sine, noise_on, one, G[1], QM[1], SM[1]);
        ASSERT_EQ(0, std::memcmp(G[0], G[1], sizeof G[0])) << "gains, round " << round;
        ASSERT_EQ(0, std::memcmp(QM[0], QM[1], sizeof QM[0])) << "noise levels, round " << round;
        ASSERT_EQ(0, std::memcmp(SM[0], SM[1], sizeof SM[0])) << "sinusoid levels, round " << round;

        for (int m = 0; m < 64; ++m) {  // the limiter sees non-negative gains
            G[0][m] = G[1][m] = value(false);
            QM[0][m] = QM[1][m] = value(sign);
            if (rng() % 4 == 0) {
                // a quotient 2^32 a / b just below an integer (2^32 a = q b - 1),
                // which the double division rounds up to it
                const int64_t bm = static_cast<int64_t>((1u << 29) + (rng() % (1u << 29))) | 1;
                // a = -(2^32)^-1 mod b, by the extended Euclid
                int64_t inv = 1;
                const int64_t base = (int64_t{1} << 32) % bm;
                {
                    int64_t r0 = bm, r1 = base, t0 = 0, t1 = 1;
                    while (r1 != 0) {
                        const int64_t qd = r0 / r1;
                        std::tie(r0, r1) = std::make_pair(r1, r0 - qd * r1);
                        std::tie(t0, t1) = std::make_pair(t1, t0 - qd * t1);
                    }
                    inv = r0 == 1 ? ((t0 % bm) + bm) % bm : 0;
                }
                const int64_t am = (bm - inv) % bm;
                if (inv != 0 && am != 0) {
                    const int32_t e = static_cast<int32_t>(rng() % 40) - 30;
                    G[0][m] = G[1][m] = {static_cast<int32_t>(bm), e};
                    gmax[m] = {static_cast<int32_t>(am), e};
                    on[m] = 1;
                }
            }
        }
        aac::sbr_limit_gains_plain(kx, k2, gmax, on, G[0], QM[0]);
        aac::sbr_kernels().limit_gains(kx, k2, gmax, on, G[1], QM[1]);
        ASSERT_EQ(0, std::memcmp(G[0], G[1], sizeof G[0])) << "limited gains, round " << round;
        ASSERT_EQ(0, std::memcmp(QM[0], QM[1], sizeof QM[0])) << "limited noise levels, round " << round;

        Fx P[2][64];
        std::memset(P, 0x55, sizeof P);
        aac::sbr_fx_mul_plain(kx, k2, Ec, Eo, P[0]);
        aac::sbr_kernels().fx_mul(kx, k2, Ec, Eo, P[1]);
        ASSERT_EQ(0, std::memcmp(P[0], P[1], sizeof P[0])) << "products, round " << round;
        aac::sbr_kernels().fx_mul(kx, k2, Ec, Eo, Ec);  // in place, as the decoder runs it
        ASSERT_EQ(0, std::memcmp(P[0] + kx, Ec + kx, sizeof(Fx) * static_cast<size_t>(k2 - kx))) << "round " << round;

        // the root of (2^30 - 1)^2 - 1, which the double root rounds up to 2^30 - 1
        if (kx < 64)
            Eo[kx] = {(1 << 29) - 1, 2 * static_cast<int32_t>(rng() % 15) - 9};
        int64_t amp[2][3][64];
        std::memset(amp, 0x55, sizeof amp);
        aac::sbr_gain_amps_plain(kx, k2, Eo, Q, gmax, amp[0][0], amp[0][1], amp[0][2]);
        aac::sbr_kernels().gain_amps(kx, k2, Eo, Q, gmax, amp[1][0], amp[1][1], amp[1][2]);
        ASSERT_EQ(0, std::memcmp(amp[0], amp[1], sizeof amp[0])) << "amplitudes, round " << round;
    }
}
