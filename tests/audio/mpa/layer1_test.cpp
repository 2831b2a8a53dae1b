// Layer I, which no installed encoder writes: a writer of random legal frames (all
// allocations, scale factors 0-62, no all-ones sample codes, optional CRC, joint-stereo
// bounds, free format), decoded by us and by mpg123 -e f32 / ffmpeg's mp1float.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mpa_test_util.h"
#include "testsupport.h"

namespace {

// Packs bits most significant first. `bit` counts the bits already used in the last byte, and 0
// means the next bit opens a new one: put(0xFFF, 12) leaves FF F0 with bit at 4.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int bit = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bit == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> bit);
            bit = (bit + 1) & 7;
        }
    }
};

// Works bit by bit with polynomial 0x8005, most significant bit first. Passing an earlier result
// as `crc` carries the sum on over a second range that does not adjoin the first.
uint16_t crc16(const std::vector<uint8_t>& b, size_t first_bit, size_t nbits, uint16_t crc = 0xFFFF)
{
    for (size_t i = 0; i < nbits; ++i) {
        const size_t p = first_bit + i;
        const int bit = (b[p / 8] >> (7 - p % 8)) & 1;
        const int top = ((crc >> 15) ^ bit) & 1;
        crc = static_cast<uint16_t>(crc << 1);
        if (top)
            crc ^= 0x8005;
    }
    return crc;
}

struct L1Params {
    int rate_index = 1;  // 48 kHz (MPEG-1)
    bool lsf = false;
    int mode = 0;  // header field: 0 stereo, 1 joint, 2 dual, 3 mono
    int mode_ext = 0;
    int bitrate_index = 14;  // 0 = free format
    int free_slots = 0;      // frame length in 4-byte slots for free format
    bool crc = false;
    int min_scf = 10;        // scale factors from here to 62 keep the level moderate
    bool bad_alloc = false;  // write allocation 15 (illegal) in subband 0
    bool bad_crc = false;
};

// The division comes before the multiplication by 4, so the length is a whole number of slots: 320
// kbit/s at 44100 Hz gives 87 slots, 348 bytes. The lost fraction matches the padding bit, which
// write_frame keeps at 0.
int frame_bytes(const L1Params& p, int rate)
{
    static const int kBr[2][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                   {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
    if (p.bitrate_index == 0)
        return 4 * p.free_slots;
    return 4 * (12000 * kBr[p.lsf][p.bitrate_index] / rate);
}

std::vector<uint8_t> write_frame(const L1Params& p, std::mt19937& rng)
{
    static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
    const int rate = kRates[p.lsf][p.rate_index];
    const int len = frame_bytes(p, rate);
    const int nch = p.mode == 3 ? 1 : 2;
    // First subband whose allocation and sample codes are shared by both channels: mode_ext 0
    // gives 4, 3 gives 16. With 32, as in mono, nothing is shared.
    const int bound = p.mode == 1 ? 4 * (p.mode_ext + 1) : 32;
    BitWriter w;
    w.put(0xFFF, 12);
    w.put(p.lsf ? 0 : 1, 1);
    w.put(3, 2);  // Layer I
    w.put(p.crc ? 0 : 1, 1);
    w.put(static_cast<uint32_t>(p.bitrate_index), 4);
    w.put(static_cast<uint32_t>(p.rate_index), 2);
    w.put(0, 2);  // no padding, private 0
    w.put(static_cast<uint32_t>(p.mode), 2);
    w.put(static_cast<uint32_t>(p.mode_ext), 2);
    w.put(0, 4);  // copyright, original, emphasis
    if (p.crc)
        w.put(0, 16);  // filled in below
    // allocations within the frame's bit budget
    int budget = len * 8 - 32 - (p.crc ? 16 : 0) - (nch == 2 ? 4 * (32 + bound) : 128);
    // The budget is what remains for scale factors and samples. Allocation codes take 4 bits per
    // channel below the bound and 4 per subband from it on, hence 4 * (32 + bound) for two
    // channels. A 448-byte stereo frame without CRC has 3584 - 32 - 256 = 3296 bits left.
    int alloc[2][32] = {};
    std::uniform_int_distribution<int> a_dist(0, 14);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            // The shared allocation was paid for with channel 0. Copying it lets the scale factor
            // loop see channel 1 as active too.
            if (sb >= bound && ch == 1) {
                alloc[1][sb] = alloc[0][sb];
                continue;
            }
            int a = a_dist(rng);
            const int share = sb >= bound ? nch : 1;  // scale factors per channel
            // Allocation a means twelve samples of a + 1 bits and a 6-bit scale factor per
            // channel, so 14 costs 186 bits, or 192 when shared. Allocation 0 sends nothing.
            int cost = a ? 12 * (a + 1) + 6 * share : 0;
            // A subband that does not fit is left empty, while later, cheaper ones may still fit.
            // The fields therefore stay within `len`, and the final resize only appends zeros.
            if (cost > budget)
                a = 0, cost = 0;
            alloc[ch][sb] = a;
            budget -= cost;
        }
    }
    // From here the fields go out in bitstream order: all allocations, then all scale factors,
    // then the samples. bad_alloc changes only the codes written for subband 0; the rest of the
    // frame still follows `alloc`.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (sb < bound || ch == 0)
                w.put(p.bad_alloc && sb == 0 ? 15 : static_cast<uint32_t>(alloc[ch][sb]), 4);
    // A larger index means a quieter subband: the multiplier is 2 * 2^(-i/3), about 0.2 at index
    // 10. Index 63 is not a legal one.
    std::uniform_int_distribution<int> s_dist(p.min_scf, 62);
    // Unlike allocations and samples, scale factors are sent for both channels above the bound as
    // well.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb])
                w.put(static_cast<uint32_t>(s_dist(rng)), 6);
    for (int blk = 0; blk < 12; ++blk)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < nch; ++ch) {
                if (sb >= bound && ch == 1)
                    continue;
                const int nb = alloc[ch][sb] + 1;
                if (nb == 1)
                    continue;
                // The lowest quarter of the codes, the most negative values, is left out too: 4
                // bits give 4 to 14. nb is at least 2 here, so the shift count cannot go negative.
                std::uniform_int_distribution<uint32_t> v((1u << (nb - 2)), (1u << nb) - 2);  // not all ones
                w.put(v(rng), nb);
            }
    if (p.crc) {
        // The CRC covers the last two header bytes and the allocations, skipping its own 16 bits
        // at bit 32. It can only be computed once the allocations are written.
        const int nbits = nch == 2 ? 4 * (32 + bound) : 128;
        uint16_t c = crc16(w.bytes, 16, 16);
        c = crc16(w.bytes, 48, static_cast<size_t>(nbits), c);
        // One flipped bit is enough for a certain mismatch.
        if (p.bad_crc)
            c ^= 0x0100;
        w.bytes[4] = static_cast<uint8_t>(c >> 8);
        w.bytes[5] = static_cast<uint8_t>(c);
    }
    w.bytes.resize(static_cast<size_t>(len), 0);
    return w.bytes;
}

// One generator runs through all frames, so they differ from each other while a seed repeats the
// whole stream.
std::vector<uint8_t> write_stream(const L1Params& p, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    for (int i = 0; i < frames; ++i) {
        auto f = write_frame(p, rng);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

struct Named {
    const char* name;
    L1Params p;
};

class Layer1 : public ::testing::TestWithParam<Named> {};

TEST_P(Layer1, MatchesMpg123)
{
    QV_REQUIRE_TOOL("mpg123");
    const L1Params& p = GetParam().p;
    auto bytes = write_stream(p, 40, 7);
    const auto dir = qvtest::scratch_dir(std::string("mpa_l1_") + GetParam().name);
    const auto file = dir / "a.mp1";
    qvtest::write_file(file, bytes);
    // Without gapless trimming mpg123 keeps every sample, which the size comparison below relies
    // on.
    ASSERT_EQ(qvtest::run("mpg123 -q --no-gapless -e f32 -s " + file.string() + " > " + file.string() + ".f32").status,
              0);
    auto ref = mpatest::as_f32(qvtest::read_file(file.string() + ".f32"));
    // Frame lengths are multiples of 4 and 777 is not, so the chunks cut frames at shifting
    // places.
    auto d = mpatest::decode_all(bytes, nullptr, 777);
    ASSERT_EQ(d.probe, 0);
    EXPECT_EQ(d.info.layer, 1u);
    EXPECT_EQ(d.info.channels, p.mode == 3 ? 1u : 2u);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(d.pcm.size(), ref.size());
    auto diff = mpatest::compare_float(d.pcm, ref);
    // Clipped samples are not compared, and an empty comparison would report an error of 0; this
    // makes sure that over half took part.
    EXPECT_GT(diff.n, ref.size() / 2);
    // Rounding to 16 bits alone costs 1/sqrt(12), about 0.289 LSB.
    EXPECT_LE(diff.rms, 0.38);
    EXPECT_LE(diff.max, 1);
}

// `br` and `rate` are header indices, not kbit/s or Hz; free_slots counts only when br is 0.
L1Params make(int mode, int ext, bool crc, int br = 14, bool lsf = false, int rate = 1, int free_slots = 0)
{
    L1Params p;
    p.mode = mode;
    p.mode_ext = ext;
    p.crc = crc;
    p.bitrate_index = br;
    p.lsf = lsf;
    p.rate_index = rate;
    p.free_slots = free_slots;
    return p;
}

// The names also form the scratch directories, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, Layer1,
                         ::testing::Values(Named{"stereo", make(0, 0, false)}, Named{"stereo_crc", make(0, 0, true)},
                                           Named{"joint4", make(1, 0, true)}, Named{"joint16", make(1, 3, false)},
                                           Named{"dual", make(2, 0, false)}, Named{"mono_crc", make(3, 0, true, 8)},
                                           Named{"rate44100", make(0, 0, false, 10, false, 0)},
                                           Named{"rate32000", make(0, 0, false, 6, false, 2)},
                                           Named{"lsf24000", make(0, 0, true, 12, true, 1)},
                                           Named{"lsf16000_mono", make(3, 0, false, 5, true, 2)},
                                           // free format at 48 kHz: 4 x 100 bytes, 400 kbit/s exactly, where a
                                           // rounding-up rate measurement would mis-size every frame
                                           Named{"free48000", make(0, 0, false, 0, false, 1, 100)},
                                           Named{"free44100", make(0, 0, true, 0, false, 0, 120)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Illegal allocations and CRC mismatches make the frame be skipped; the frames around
// them decode as usual.
TEST(Layer1Errors, BadFramesAreSkipped)
{
    L1Params good = make(0, 0, true);
    std::mt19937 rng(3);
    std::vector<uint8_t> s;
    auto add = [&](const L1Params& p) {
        auto f = write_frame(p, rng);
        s.insert(s.end(), f.begin(), f.end());
    };
    for (int i = 0; i < 4; ++i)
        add(good);
    // Without a CRC word, only the allocation can cause the skip. The frame length is unchanged,
    // so the next header stays where it is expected.
    L1Params bad_alloc = good;
    bad_alloc.bad_alloc = true;
    bad_alloc.crc = false;
    add(bad_alloc);
    for (int i = 0; i < 3; ++i)
        add(good);
    L1Params bad_crc = good;
    bad_crc.bad_crc = true;
    add(bad_crc);
    for (int i = 0; i < 4; ++i)
        add(good);
    auto d = mpatest::decode_all(s);
    ASSERT_EQ(d.probe, 0);
    // A skipped frame adds no samples, not even silence: 4 + 3 + 4 good frames of 384 samples per
    // channel give 8448 values.
    EXPECT_EQ(d.pcm.size(), 11u * 384u * 2u) << "13 frames, 2 skipped";
}

TEST(Layer1Peers, MatchesFfmpegMp1Float)
{
    QV_REQUIRE_TOOL("ffmpeg");
    // mode_ext 1 puts the bound at subband 8.
    auto bytes = write_stream(make(1, 1, true), 30, 11);
    const auto dir = qvtest::scratch_dir("mpa_l1_ffmpeg");
    const auto file = dir / "a.mp1";
    qvtest::write_file(file, bytes);
    // The codec option before -i picks the decoder, the one after it the output format.
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -c:a mp1float -i " + file.string() + " -f f32le -acodec pcm_f32le " +
                          file.string() + ".f32")
                  .status,
              0);
    auto ref = mpatest::as_f32(qvtest::read_file(file.string() + ".f32"));
    auto d = mpatest::decode_all(bytes);
    ASSERT_FALSE(ref.empty());
    // Only the common length is compared, from the first sample on, so both outputs must start at
    // the same point.
    auto diff = mpatest::compare_float(d.pcm, ref);
    EXPECT_LE(diff.rms, 0.38);
    EXPECT_LE(diff.max, 1);
}

}  // namespace
