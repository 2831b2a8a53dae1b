// SBR side information: CRC-10, the header's reset rule, frequency tables,
// grids, and whole payloads written by the test writer, which the float
// decoders must decode as HE-AAC (and HE-AAC v2) before our parser is held to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "aac_harness.h"
#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_tables.h"
#include "sbr_writer.h"
#include "testsupport.h"

namespace {

using namespace aac;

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

TEST(SbrCrc, MatchesAnIndependentPolynomialDivision)
{
    std::mt19937 rng(11);
    for (int len : {1, 9, 16, 17, 40, 333}) {
        std::vector<int> bits(len);
        for (int& b : bits)
            b = static_cast<int>(rng() & 1);
        const uint32_t crc = aactest::crc10_reference(bits);
        BitWriter w;
        w.put(crc, 10);
        for (int b : bits)
            w.put(static_cast<uint32_t>(b), 1);
        AacBits r;
        ASSERT_EQ(r.init(w.bytes.data(), w.bytes.size()), 0);
        EXPECT_EQ(sbr_check_crc(&r, len), 1) << len;
        EXPECT_EQ(r.position(), 10) << "the reader stays just behind the CRC";
        if (len <= 9)
            continue;
        w.bytes[2] ^= 0x10;  // data bit 9
        ASSERT_EQ(r.init(w.bytes.data(), w.bytes.size()), 0);
        EXPECT_EQ(sbr_check_crc(&r, len), 0) << len;
    }
}

TEST(SbrHeader, OnlyTableFieldsReset)
{
    SbrHeader h;
    sbr_header_init(&h, 48000);
    auto header = [](int start, int stop, int lim_gains) {
        BitWriter w;
        w.put(1, 1);
        w.put(static_cast<uint32_t>(start), 4);
        w.put(static_cast<uint32_t>(stop), 4);
        w.put(0, 3);
        w.put(0, 2);
        w.put(0, 1);
        w.put(1, 1);  // extra 2
        w.put(2, 2);
        w.put(static_cast<uint32_t>(lim_gains), 2);
        w.put(1, 1);
        w.put(1, 1);
        return w.bytes;
    };
    auto parse = [&](const std::vector<uint8_t>& bytes) {
        AacBits b;
        b.init(bytes.data(), bytes.size());
        return sbr_parse_header(&h, &b, false);
    };
    EXPECT_EQ(parse(header(5, 9, 2)), 1) << "no valid header yet";
    h.status = 2;
    EXPECT_EQ(parse(header(5, 9, 2)), 0);
    EXPECT_EQ(parse(header(5, 9, 3)), 0) << "limiter gains alone do not reset";
    EXPECT_EQ(h.limiter_gains, 3);
    EXPECT_EQ(parse(header(6, 9, 3)), 1);
    EXPECT_EQ(h.channel_mode, 1);
}

TEST(SbrTables, FrequencyTablesAndTheirLimits)
{
    ASSERT_TRUE(qvtest::fs::exists(qvtest::tables("sbr/sbr_start_freq_select.txt"))) << qvtest::data_dir();
    // every header of every rate either fails or gives consistent tables
    const int32_t rates[] = {16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    int good = 0;
    for (int32_t rate : rates)
        for (int start = 0; start < 16; ++start)
            for (int stop = 0; stop < 16; ++stop)
                for (int scale = 0; scale < 4; ++scale)
                    for (int alter = 0; alter < 2; ++alter)
                        for (int xover = 0; xover < 8; ++xover) {
                            SbrHeader h;
                            sbr_header_init(&h, rate);
                            h.start_freq = start;
                            h.stop_freq = stop;
                            h.freq_scale = scale;
                            h.alter_scale = alter;
                            h.xover_band = xover;
                            SbrFreqTables t;
                            if (sbr_calc_tables(&h, &t) != 0)
                                continue;
                            ++good;
                            ASSERT_LE(t.k2 - t.k0, rate >= 48000 ? 32 : rate == 44100 ? 35 : 48);
                            ASSERT_LE(t.kx, 32);
                            ASSERT_LE(t.k2, 64);
                            ASSERT_GE(t.n_q, 1);
                            ASSERT_LE(t.n_q, 5);
                            for (int k = 0; k < t.n_master; ++k)
                                ASSERT_LT(t.master[k], t.master[k + 1]);
                            ASSERT_EQ(t.high[t.n_high], t.k2);
                            ASSERT_EQ(t.low[0], t.kx);
                            ASSERT_EQ(t.low[t.n_low], t.k2);
                            ASSERT_EQ(t.noise[t.n_q], t.k2);
                        }
    EXPECT_GT(good, 1000);
    // 44.1 kHz: a range of 36 bands is refused, 35 accepted (start 14: k0 = 12 + 16 = 28,
    // stop 15: k2 = 3 k0 = 84 -> 64, range 36)
    SbrHeader h;
    sbr_header_init(&h, 44100);
    h.start_freq = 14;
    h.stop_freq = 15;
    SbrFreqTables t;
    EXPECT_EQ(sbr_calc_tables(&h, &t), -1);
    h.start_freq = 15;  // k0 = 32: 64 - 32 = 32
    EXPECT_EQ(sbr_calc_tables(&h, &t), 0);
    EXPECT_EQ(t.k2, 64);
    // a crossover at N_master is refused
    sbr_header_init(&h, 48000);
    h.start_freq = 5;
    h.stop_freq = 9;
    ASSERT_EQ(sbr_calc_tables(&h, &t), 0);
    h.xover_band = std::min(t.n_master, 7);
    if (h.xover_band == t.n_master) {
        EXPECT_EQ(sbr_calc_tables(&h, &t), -1);
    }
}

// Rows of numbers of a table file of the standard's tables (comments left out).
std::vector<std::vector<double>> table_rows(const std::string& rel)
{
    std::ifstream f(qvtest::tables(rel));
    EXPECT_TRUE(f.good()) << qvtest::tables(rel);
    std::vector<std::vector<double>> rows;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '[')
            continue;
        std::istringstream is(line);
        std::vector<double> row;
        for (double v; is >> v;)
            row.push_back(v);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

// The first row of a section of a sectioned table file.
std::vector<double> table_section(const std::string& rel, const std::string& section)
{
    std::ifstream f(qvtest::tables(rel));
    std::string line;
    bool in = false;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            in = line == "[" + section + "]";
            continue;
        }
        if (!in)
            continue;
        std::istringstream is(line);
        std::vector<double> row;
        for (double v; is >> v;)
            row.push_back(v);
        return row;
    }
    ADD_FAILURE() << "no section " << section << " in " << rel;
    return {};
}

// The start and stop bands of every header at every SBR rate, held to the
// standard's tables: k0 = startMin + the offset of the rate's row, k2 from
// stopMin and the thirteen geometric steps up to band 64 (or 2 k0, 3 k0), and
// a header is refused exactly when those bands break a limit. The band counts
// of the master table follow the tables' bands per octave and warp factor.
TEST(SbrTables, StartAndStopBandsFollowTheStandardsTables)
{
    const auto select = table_rows("sbr/sbr_start_freq_select.txt");
    const auto offsets = table_rows("sbr/sbr_start_freq_offset.txt");
    const auto per_octave = table_section("sbr/sbr_misc_constants.txt", "freq_scale_bands_per_octave");
    const auto warp = table_section("sbr/sbr_misc_constants.txt", "alter_scale_warp");
    ASSERT_EQ(select.size(), 12u);
    ASSERT_EQ(offsets.size(), 7u);
    ASSERT_EQ(per_octave.size(), 3u);
    ASSERT_EQ(warp.size(), 1u);
    auto even_bands = [](double bpo, int a, int b, double w) {
        return 2 * static_cast<int>(std::floor(bpo * std::log2(static_cast<double>(b) / a) / w / 2 + 0.5));
    };
    int checked = 0, counted = 0;
    for (const auto& row : select) {
        ASSERT_EQ(row.size(), 5u);
        const int32_t fs = static_cast<int32_t>(row[1]);
        const int offset_row = static_cast<int>(row[2]), start_min = static_cast<int>(row[3]),
                  stop_min = static_cast<int>(row[4]);
        ASSERT_EQ(offsets[size_t(offset_row)].size(), 17u);
        // the thirteen stop steps, in increasing order
        std::vector<int> steps;
        for (int p = 0; p < 13; ++p) {
            auto at = [&](int q) {
                return static_cast<int>(std::lround(stop_min * std::pow(64.0 / stop_min, q / 13.0)));
            };
            steps.push_back(at(p + 1) - at(p));
        }
        std::sort(steps.begin(), steps.end());
        for (int start = 0; start < 16; ++start)
            for (int stop = 0; stop < 16; ++stop) {
                SCOPED_TRACE("fs " + std::to_string(fs) + " start " + std::to_string(start) + " stop " +
                             std::to_string(stop));
                const int k0 = start_min + static_cast<int>(offsets[size_t(offset_row)][size_t(start) + 1]);
                int k2 = stop_min;
                for (int p = 0; p < stop && stop < 14; ++p)
                    k2 += steps[size_t(p)];
                if (stop >= 14)
                    k2 = (stop == 14 ? 2 : 3) * k0;
                k2 = std::min(k2, 64);
                const int limit = fs == 44100 ? 35 : fs >= 48000 ? 32 : 48;
                // linear bands of width 1, one noise band, no crossover: only the
                // start and stop limits can refuse the header
                const bool valid = k2 > k0 && k2 - k0 <= limit && k0 <= 32 && k2 - k0 >= 2;
                SbrHeader h;
                sbr_header_init(&h, fs);
                h.start_freq = start;
                h.stop_freq = stop;
                h.freq_scale = 0;
                h.alter_scale = 0;
                h.noise_bands = 0;
                h.xover_band = 0;
                SbrFreqTables t{};
                ASSERT_EQ(sbr_calc_tables(&h, &t), valid ? 0 : -1) << "k0 " << k0 << " k2 " << k2;
                if (!valid)
                    continue;
                ++checked;
                EXPECT_EQ(t.k0, k0);
                EXPECT_EQ(t.k2, k2);
                EXPECT_EQ(t.master[0], k0);
                EXPECT_EQ(t.n_master, k2 - k0 - ((k2 - k0) & 1));
                // the logarithmic scales: one region up to 2.2449 k0, two beyond
                for (int scale = 1; scale <= 3; ++scale)
                    for (int alter = 0; alter < 2; ++alter) {
                        h.freq_scale = scale;
                        h.alter_scale = alter;
                        if (sbr_calc_tables(&h, &t) != 0)
                            continue;
                        ++counted;
                        const double bpo = per_octave[size_t(scale) - 1];
                        const bool two = k2 * 1000 > k0 * 2245;
                        const int n0 = even_bands(bpo, k0, two ? 2 * k0 : k2, 1.0);
                        const int n1 = two ? even_bands(bpo, 2 * k0, k2, alter ? warp[0] : 1.0) : 0;
                        // The band counts are formed from a 16-bit log2 (Q12) and a Q8
                        // count: a count within 0.01 of an odd whole number may round
                        // either way (32000 Hz, start 0, stop 6, 8 bands an octave,
                        // warped: 7.00002 bands, taken as 6).
                        auto near_tie = [&](int a, int b, double w) {
                            const double x = bpo * std::log2(static_cast<double>(b) / a) / w;
                            return std::fabs(x - 2 * std::floor(x / 2) - 1) < 0.01;
                        };
                        const bool tie = near_tie(k0, two ? 2 * k0 : k2, 1.0) ||
                                         (two && near_tie(2 * k0, k2, alter ? warp[0] : 1.0));
                        if (!tie) {
                            EXPECT_EQ(t.n_master, n0 + n1) << "scale " << scale << " alter " << alter;
                        }
                        EXPECT_EQ(t.master[t.n_master], k2);
                    }
            }
    }
    EXPECT_GT(checked, 500);
    EXPECT_GT(counted, 1500);
}

class SbrWriterStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("faad");
        dir = qvtest::scratch_dir("aac_sbr");
    }
    qvtest::fs::path dir;
    std::vector<uint8_t> lc(int channels)
    {
        const std::string p = (dir / ("core" + std::to_string(channels) + ".aac")).string();
        auto r = qvtest::make_with_peer("ffmpeg -v error -y -f lavfi -i \"sine=f=440:d=0.6:r=24000\" -ac " +
                                            std::to_string(channels) + " -c:a aac -b:a 32k -f adts",
                                        p);
        EXPECT_EQ(r.status, 0);
        return qvtest::read_file(p);
    }
    size_t ffmpeg_samples(const std::string& path, int* channels)
    {
        auto r = qvtest::run(
            "ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels -of csv=p=0 " + path);
        *channels = r.output.find(",2") != std::string::npos ? 2 : 1;
        auto pcm = qvtest::run("ffmpeg -v error -i " + path + " -f s16le -acodec pcm_s16le - | wc -c");
        return std::stoul(pcm.output);
    }
    static size_t payloads_hint(const std::vector<uint8_t>& s)
    {
        size_t n = 0;
        for (size_t pos = 0; pos + 7 <= s.size(); ++n)
            pos += static_cast<size_t>(((s[pos + 3] & 3) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5));
        return n;
    }
    // Decodes every frame's SBR payloads with our parser; returns the number of good ones.
    int parse_all(const std::vector<uint8_t>& s, int* payloads, bool* ps)
    {
        AacCore* c = aac_core_new();
        c->probe_mode = 1;
        int good = 0;
        *payloads = 0;
        SbrParser parser;
        bool init = false;
        for (size_t pos = 0; pos + 7 <= s.size();) {
            const uint8_t* h = s.data() + pos;
            const size_t len = static_cast<size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
            c->sampling_index = (h[2] >> 2) & 0xF;
            if (!init) {
                sbr_parser_init(&parser, 2 * kSampleRates[c->sampling_index]);
                init = true;
            }
            c->bits.init(h + 7, len - 7);
            EXPECT_EQ(aac_decode_raw_data_block(c), 0);
            for (int i = 0; i < c->sbr_payloads.count; ++i) {
                ++*payloads;
                const int ok = sbr_parse_payload(&parser, &c->sbr_payloads.p[i], i);
                if (!ok)
                    ADD_FAILURE() << "payload of frame at byte " << pos << " len " << int(c->sbr_payloads.p[i].length);
                good += ok;
            }
            pos += len;
        }
        *ps = parser.header.channel_mode == 3;
        aac_core_free(c);
        return good;
    }
};

TEST_F(SbrWriterStreams, PeersDecodeTheWriterStreamsAndOurParserReadsEveryPayload)
{
    struct Case {
        const char* name;
        int channels;
        bool ps;
        bool crc;
    };
    const Case cases[] = {
        {"mono", 1, false, false}, {"stereo", 2, false, false}, {"mono_crc", 1, false, true}, {"ps", 1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        aactest::SbrWriterOptions o;
        o.ps = c.ps;
        o.crc = c.crc;
        std::string err;
        auto core = lc(c.channels);
        auto he = aactest::sbr_graft(core, o, &err);
        ASSERT_FALSE(he.empty()) << err;
        const std::string path = (dir / (std::string(c.name) + ".aac")).string();
        qvtest::write_file(path, he);
        // ffmpeg decodes it at twice the core rate (and in stereo with PS)
        auto rate = qvtest::run("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 " + path);
        EXPECT_NE(rate.output.find("48000"), std::string::npos) << rate.output;
        auto dec = qvtest::run("ffmpeg -v error -i " + path + " -f f32le -acodec pcm_f32le - | wc -c");
        ASSERT_EQ(dec.status, 0);
        auto faad = qvtest::run("faad -q -f 2 -b 4 -o " + path + ".f32 " + path);
        EXPECT_EQ(faad.status, 0);
        // both peers give twice the core's samples per channel (PS: two channels)
        const size_t ff_bytes = std::stoul(dec.output);
        const size_t faad_bytes = qvtest::fs::file_size(path + ".f32");
        EXPECT_GT(ff_bytes, 0u);
        EXPECT_GT(faad_bytes, 0u);
        const size_t out_channels = 2;  // ffmpeg turns a mono HE-AAC core into stereo (possible PS)
        const size_t core_frames = payloads_hint(he);
        EXPECT_NEAR(static_cast<double>(ff_bytes), core_frames * 2048.0 * out_channels * 4, 2048.0 * 2 * 4);
        int payloads = 0;
        bool ps = false;
        const int good = parse_all(he, &payloads, &ps);
        EXPECT_GE(payloads, 10);
        EXPECT_EQ(good, payloads) << "every payload has the length its syntax consumes";
        EXPECT_EQ(ps, c.ps);
        // the first frame decoded in PS-detection mode tells SBR and PS apart
        AacCore* probe = aac_core_new();
        probe->probe_mode = 2;
        probe->header_type = 1;
        probe->sampling_index = (he[2] >> 2) & 0xF;
        ASSERT_EQ(aac_core_alloc_buffers(probe, 2), 0);
        EXPECT_EQ(aac_core_decode_frame(probe, nullptr, he.data(), he.size()), 0);
        EXPECT_EQ(probe->sbr_found, 1);
        EXPECT_EQ(probe->ps_found, c.ps ? 1 : 0);
        aac_core_free(probe);
        // the decoder plays it at twice the core stream's rate
        auto a = aactest::decode_bytes(core), b = aactest::decode_bytes(he);
        EXPECT_EQ(a.info.sample_rate, 24000);
        EXPECT_EQ(b.info.sample_rate, 48000);
        ASSERT_GT(a.channels, 0);
        ASSERT_GT(b.channels, 0);
        EXPECT_EQ(b.pcm.size() / b.channels, 2 * a.pcm.size() / a.channels);
    }
}

// When the crossover k_x grows between frames, the decorrelator's delay lines of
// the bands that became core bands are cleared: with the input silent from the
// change on, those bands give nothing, while the bands above the new k_x still
// ring out their delay lines (the check that the tail is there to clear). The
// parameters (ICC index 4, uncorrelated) give the decorrelated signal weight
// in both channels.
TEST(ParametricStereo, CrossoverGrowthClearsTheDelayLinesOfTheNewCoreBands)
{
    PsFrame f{};
    f.header_seen = 1;
    f.enable_icc = 1;
    f.icc_mode = 1;
    f.present = 1;
    f.num_env = 1;
    f.icc[0][0] = 4;  // frequency deltas: every band 4
    auto run = [&](int kx2) {
        PsState* s = ps_create();
        EXPECT_NE(s, nullptr);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32_t> noise(-1 << 20, 1 << 20);
        const int32_t ahead[3][2] = {};
        int32_t l[64][2], r[64][2];
        std::vector<double> energy(64, 0.0);
        for (int frame = 0; frame < 3; ++frame) {
            ps_decode(s, &f);
            for (int slot = 0; slot < 32; ++slot) {
                for (int k = 0; k < 64; ++k)
                    for (int c = 0; c < 2; ++c)
                        l[k][c] = frame == 0 ? noise(rng) : 0;
                ps_process_slot(s, slot, ahead, l, r, 64, frame == 0 ? 8 : kx2);
                if (frame == 1 && slot < 8)
                    for (int k = 0; k < 64; ++k)
                        for (int c = 0; c < 2; ++c)
                            energy[k] += double(l[k][c]) * l[k][c] + double(r[k][c]) * r[k][c];
            }
        }
        ps_destroy(s);
        return energy;
    };
    const std::vector<double> grown = run(40), kept = run(8);
    for (int k = 8; k < 40; ++k) {
        EXPECT_GT(kept[k], 0.0) << "band " << k << " has no tail to clear";
        EXPECT_EQ(grown[k], 0.0) << "band " << k << " kept the old high band's tail";
    }
    for (int k = 40; k < 64; ++k)
        EXPECT_EQ(grown[k], kept[k]) << "band " << k << " above the new crossover";
}

// The transient reduction measures each parameter band's power in 32-bit
// words, and the decorrelator's delay lines hold 16-bit words, each buffer
// with one block exponent set once a frame from the level of the frame's
// subband samples and the words it holds. A bursty signal (a loud slot pair
// in each frame, 24 dB quieter otherwise) that falls by 42 dB after three
// frames gives the same stereo output, scaled, at full scale and lower
// levels: nothing saturates at the top, and after the fall the stored words
// move down to the new level's exponent.
TEST(ParametricStereo, TransientReductionFollowsTheSignalAtAnyLevel)
{
    PsFrame f{};
    f.header_seen = 1;
    f.enable_iid = f.enable_icc = 1;
    f.iid_mode = f.icc_mode = 1;
    f.present = 1;
    f.num_env = 1;
    f.iid[0][0] = 3;
    f.icc[0][0] = 4;
    constexpr int kFrames = 6;
    std::vector<int32_t> in(static_cast<size_t>(kFrames) * 32 * 64 * 2);
    {
        std::mt19937 rng(8);
        std::uniform_int_distribution<int32_t> noise(-(1 << 28), 1 << 28);  // full scale
        for (size_t i = 0; i < in.size(); ++i) {
            const size_t slot = i / 128 % 32, frame = i / (32 * 128);
            const int32_t v = slot < 2 ? noise(rng) : noise(rng) / 16;
            in[i] = frame < 3 ? v : v / 128;
        }
    }
    auto run = [&](int down) {
        PsState* s = ps_create();
        EXPECT_NE(s, nullptr);
        const int32_t ahead[3][2] = {};
        int32_t l[64][2], r[64][2];
        std::vector<int32_t> frame(32 * 64 * 2), out;
        for (int fr = 0; fr < kFrames; ++fr) {
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = in[fr * frame.size() + i] >> down;
            ps_decode(s, &f);
            ps_apply(s, ps_headroom32(frame.data(), static_cast<int>(frame.size())));
            for (int slot = 0; slot < 32; ++slot) {
                std::memcpy(l, &frame[static_cast<size_t>(slot) * 128], sizeof(l));
                ps_process_slot(s, slot, ahead, l, r, 64, 8);
                out.insert(out.end(), &l[0][0], &l[0][0] + 128);
                out.insert(out.end(), &r[0][0], &r[0][0] + 128);
            }
        }
        ps_destroy(s);
        return out;
    };
    // before the fall against a run 48 dB lower, after it against one 24 dB
    // lower (48 dB under the fall leaves the samples too few bits to compare)
    const std::vector<int32_t> loud = run(0), quiet[2] = {run(8), run(4)};
    double sig[2] = {}, err[2] = {}, lr = 0;
    for (size_t i = 0; i < loud.size(); ++i) {
        const int part = i < loud.size() / 2 ? 0 : 1;
        const double a = loud[i], b = std::ldexp(static_cast<double>(quiet[part][i]), part ? 4 : 8);
        sig[part] += a * a;
        err[part] += (a - b) * (a - b);
        if ((i / 128) % 2 == 1)
            lr += std::fabs(a - loud[i - 128]);
    }
    for (int part = 0; part < 2; ++part) {
        const double snr = 10 * std::log10(sig[part] / std::max(err[part], 1.0));
        std::printf("%s the fall, full scale against %d dB lower, scaled: %.1f dB\n", part ? "after" : "before",
                    part ? 24 : 48, snr);
        EXPECT_GE(snr, part ? 70.0 : 75.0) << (part ? "after" : "before") << " the fall";
    }
    EXPECT_GT(lr / (loud.size() / 2), 1e4) << "the channels should differ (decorrelation in use)";
}

}  // namespace
