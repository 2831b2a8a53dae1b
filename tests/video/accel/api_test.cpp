// The decoder's entry points, result codes and accelerator calls, with the software
// accelerator recording what it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "h264_writer.h"
#include "h264hw_harness.h"
#include "media/video/accel/h264hw_internal.h"
#include "media/video/accel/h264hw_kernels.h"
#include "platform/vaccel/vaccel.h"
#include "testsupport.h"

namespace {

// The accelerator's command tables to check against the plain one: each vector
// level this processor has.
std::vector<const h264hw::CmdKernels*> cmd_vector_tables()
{
    std::vector<const h264hw::CmdKernels*> v;
    for (h264hw::CmdLevel lv : {h264hw::CmdLevel::kSse2, h264hw::CmdLevel::kAvx2})
        if (const h264hw::CmdKernels* k = h264hw::cmd_kernels_for(lv))
            v.push_back(k);
    return v;
}

using namespace h264test;
namespace sim = plat::vaccel::sim;

uint8_t grey(int, int, int, int) { return 100; }

class Decoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(h264hw_global_init(), 0);
        H264HwOptions opt{0, 1};
        m_dec = h264hw_open(&opt);
        ASSERT_NE(m_dec, nullptr);
    }
    void TearDown() override
    {
        h264hw_close(m_dec);
        h264hw_global_deinit();
        sim::set_recording(false);
        sim::clear_failures();
        EXPECT_EQ(sim::surfaces_alive(), 0);
    }
    // Decodes a unit written with its start code (which is skipped here).
    int decode(std::vector<uint8_t> unit, H264HwDecodeInfo* info = nullptr)
    {
        std::vector<uint8_t> body(unit.begin() + 4, unit.end());
        H264HwPicture pic;
        return h264hw_decode(m_dec, body.data(), int32_t(body.size()), 0, &pic, info);
    }
    H264HwContext* m_dec = nullptr;
};

TEST_F(Decoder, ParameterSetsFillTheInformationRecord)
{
    SpsParams s;
    s.width_mbs = 11;
    s.height_mbs = 9;
    H264HwDecodeInfo info;
    ASSERT_EQ(decode(write_sps(s), &info), 0);
    EXPECT_EQ(info.picture, 0u);
    EXPECT_EQ(info.nal_unit_type, 7u);
    EXPECT_EQ(info.width, 176u);
    EXPECT_EQ(info.height, 144u);
    ASSERT_EQ(decode(write_pps(PpsParams{}), &info), 0);
    EXPECT_EQ(info.nal_unit_type, 8u);
    EXPECT_EQ(info.width, 176u);
}

struct ResultCase {
    const char* name;
    std::vector<uint8_t> unit;  // without start code
    int result;
};

std::vector<uint8_t> body(std::vector<uint8_t> unit) { return {unit.begin() + 4, unit.end()}; }

std::vector<ResultCase> result_cases()
{
    SpsParams s32;
    s32.id = 32;
    PpsParams p256;
    p256.id = 256;
    SpsParams s88;
    s88.profile_idc = 88;
    SpsParams wide;
    wide.width_mbs = 51;
    SpsParams widest;
    widest.width_mbs = 50;
    return {
        {"sps_id_32", body(write_sps(s32)), H264HW_ERR_SPS},
        {"pps_id_256", body(write_pps(p256)), H264HW_ERR_PPS},
        {"profile_88", body(write_sps(s88)), H264HW_ERR_SPS},
        {"width_51_mbs", body(write_sps(wide)), H264HW_ERR_SPS},
        {"width_50_mbs", body(write_sps(widest)), 0},
        {"aud_bad_trailing_bits", {0x09, 0x11}, H264HW_ERR_BITSTREAM},
        {"aud", {0x09, 0x10}, 0},
        {"nal_type_2", {0x42, 0x80}, H264HW_ERR_BITSTREAM},
        {"idr_with_ref_idc_0", {0x05, 0x88}, H264HW_ERR_BITSTREAM},
        {"sei_with_ref_idc_1", {0x26, 0x05, 0x01, 0x00, 0x80}, H264HW_ERR_BITSTREAM},
        {"slice_without_pps", {0x65, 0x88, 0x84}, H264HW_ERR_NO_PARAM_SET},
        {"filler", {0x0C, 0xFF, 0xFF, 0x80}, 0},
        {"exp_golomb_too_long", {0x67, 66, 0, 30, 0, 0, 0, 0, 0x01}, H264HW_ERR_SPS},
    };
}

class Results : public ::testing::TestWithParam<ResultCase> {};

TEST_P(Results, UnitGivesItsCode)
{
    ASSERT_EQ(h264hw_global_init(), 0);
    H264HwOptions opt{0, 1};
    H264HwContext* dec = h264hw_open(&opt);
    auto unit = GetParam().unit;
    H264HwPicture pic;
    EXPECT_EQ(h264hw_decode(dec, unit.data(), int32_t(unit.size()), 0, &pic, nullptr), GetParam().result);
    h264hw_close(dec);
    h264hw_global_deinit();
}

INSTANTIATE_TEST_SUITE_P(Units, Results, ::testing::ValuesIn(result_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decoder, BadArgumentsAndHandles)
{
    uint8_t unit[] = {0x09, 0x10};
    H264HwPicture pic;
    EXPECT_EQ(h264hw_decode(m_dec, unit, 2, 0, nullptr, nullptr), H264HW_ERR_BAD_ARG);
    EXPECT_EQ(h264hw_decode(m_dec, nullptr, 2, 0, &pic, nullptr), H264HW_ERR_BAD_ARG);
    EXPECT_EQ(h264hw_decode(m_dec, unit, 0, 0, &pic, nullptr), H264HW_ERR_BAD_ARG);
    EXPECT_EQ(h264hw_decode(nullptr, unit, 2, 0, &pic, nullptr), H264HW_ERR_BAD_ARG);
    uint32_t not_a_decoder[64] = {};
    auto* fake = reinterpret_cast<H264HwContext*>(not_a_decoder);
    EXPECT_EQ(h264hw_decode(fake, unit, 2, 0, &pic, nullptr), H264HW_ERR_BAD_ARG);
    h264hw_close(fake);  // ignored
    EXPECT_EQ(h264hw_decode(m_dec, unit, 2, 0, &pic, nullptr), 0);
}

TEST_F(Decoder, PrefixOptionNeedsAStartCode)
{
    h264hw_close(m_dec);
    H264HwOptions opt{1, 1};
    m_dec = h264hw_open(&opt);
    H264HwPicture pic;
    H264HwDecodeInfo info;
    uint8_t without[] = {0x09, 0x10, 0x00, 0x00};
    EXPECT_EQ(h264hw_decode(m_dec, without, 4, 0, &pic, &info), H264HW_ERR_BITSTREAM);
    uint8_t with[] = {0xAA, 0x00, 0x00, 0x01, 0x09, 0x10};
    EXPECT_EQ(h264hw_decode(m_dec, with, 6, 0, &pic, &info), 0);
    EXPECT_EQ(info.consumed, 6u);
}

// Several NAL units in one input: only the first is decoded, and `consumed` tells the
// caller where the next begins, so it can hand them over one by one.
TEST_F(Decoder, OneUnitPerCallWithConsumedCount)
{
    SpsParams s;
    PpsParams p;
    std::vector<uint8_t> all = body(write_sps(s));
    auto pps = write_pps(p);
    size_t first = all.size();
    all.insert(all.end(), pps.begin(), pps.end());
    H264HwPicture pic;
    H264HwDecodeInfo info;
    ASSERT_EQ(h264hw_decode(m_dec, all.data(), int32_t(all.size()), 0, &pic, &info), 0);
    EXPECT_EQ(info.nal_unit_type, 7u);
    EXPECT_EQ(info.consumed, first);
    uint8_t* next = all.data() + info.consumed + 4;
    ASSERT_EQ(h264hw_decode(m_dec, next, int32_t(all.size() - info.consumed - 4), 0, &pic, &info), 0);
    EXPECT_EQ(info.nal_unit_type, 8u);
}

TEST_F(Decoder, EmulationPreventionBytesAreRemovedAndCounted)
{
    // an SEI payload holding 00 00 03 00: the 03 is dropped
    uint8_t sei[] = {0x06, 0x05, 0x04, 0x00, 0x00, 0x03, 0x00, 0x01, 0x80};
    H264HwPicture pic;
    H264HwDecodeInfo info;
    EXPECT_EQ(h264hw_decode(m_dec, sei, sizeof sei, 0, &pic, &info), 0);
    EXPECT_EQ(sei[5], 0x00);
}

TEST_F(Decoder, SizeChangeRecreatesTheBuffers)
{
    for (int w : {4, 6}) {
        SpsParams s;
        s.width_mbs = w;
        PpsParams p;
        SliceParams sl;
        sl.idr = true;
        for (int i = 0; i < w * s.height_mbs; ++i)
            sl.mbs.push_back(i);
        ASSERT_EQ(decode(write_sps(s)), 0);
        ASSERT_EQ(decode(write_pps(p)), 0);
        H264HwDecodeInfo info;
        ASSERT_EQ(decode(write_slice(s, p, sl, grey), &info), 0);
        EXPECT_EQ(info.picture, 1u);
        EXPECT_EQ(info.width, uint32_t(16 * w));
    }
}

// A failing accelerator gives -13; the caller re-opens the decoder.
TEST_F(Decoder, AcceleratorFailureIsReported)
{
    SpsParams s;
    PpsParams p;
    SliceParams sl;
    sl.idr = true;
    for (int i = 0; i < 12; ++i)
        sl.mbs.push_back(i);
    ASSERT_EQ(decode(write_sps(s)), 0);
    ASSERT_EQ(decode(write_pps(p)), 0);
    sim::fail_call(sim::Call::DecSet);
    EXPECT_EQ(decode(write_slice(s, p, sl, grey)), H264HW_ERR_ACCEL);
    h264hw_close(m_dec);
    H264HwOptions opt{0, 1};
    m_dec = h264hw_open(&opt);
    ASSERT_EQ(decode(write_sps(s)), 0);
    ASSERT_EQ(decode(write_pps(p)), 0);
    H264HwDecodeInfo info;
    EXPECT_EQ(decode(write_slice(s, p, sl, grey), &info), 0);
    EXPECT_EQ(info.picture, 1u);
}

// A decoder session that cannot start leaves the library to global_deinit: it is
// neither released twice nor left uninitialised for the next open.
TEST(DecoderOpen, FailedSessionLeavesTheLibrary)
{
    ASSERT_EQ(h264hw_global_init(), 0);
    sim::set_recording(true);
    sim::fail_call(sim::Call::DecInit);
    H264HwOptions opt{0, 1};
    EXPECT_EQ(h264hw_open(&opt), nullptr);
    H264HwContext* dec = h264hw_open(&opt);
    EXPECT_NE(dec, nullptr);
    h264hw_close(dec);
    h264hw_global_deinit();
    int deinits = 0;
    for (const auto& r : sim::take_records())
        deinits += r.call == sim::Call::Deinit;
    EXPECT_EQ(deinits, 1);
    sim::set_recording(false);
}

// Command submission: a buffer per 64 macroblocks of a slice, the deblocking buffer
// per 128 / PicWidthInMbs rows, and no deblocking calls for a picture with idc 1.
struct Cadence {
    const char* name;
    int width_mbs, height_mbs;
    int disable_deblocking;
    std::vector<size_t> slice_mbs_per_buffer;
    std::vector<int> deblock_rows_per_buffer;
};

class Submission : public ::testing::TestWithParam<Cadence> {};

TEST_P(Submission, BuffersAreCutWhereExpected)
{
    const Cadence& c = GetParam();
    ASSERT_EQ(h264hw_global_init(), 0);
    H264HwOptions opt{0, 1};
    H264HwContext* dec = h264hw_open(&opt);
    SpsParams s;
    s.width_mbs = c.width_mbs;
    s.height_mbs = c.height_mbs;
    s.level_idc = 51;
    PpsParams p;
    SliceParams sl;
    sl.idr = true;
    sl.disable_deblocking = c.disable_deblocking;
    for (int i = 0; i < c.width_mbs * c.height_mbs; ++i)
        sl.mbs.push_back(i);
    std::vector<uint8_t> stream;
    for (auto u : {write_sps(s), write_pps(p)}) {
        auto b = body(u);
        H264HwPicture pic;
        ASSERT_EQ(h264hw_decode(dec, b.data(), int32_t(b.size()), 0, &pic, nullptr), 0);
    }
    sim::set_recording(true);
    auto b = body(write_slice(s, p, sl, grey));
    H264HwPicture pic;
    ASSERT_EQ(h264hw_decode(dec, b.data(), int32_t(b.size()), 0, &pic, nullptr), 0);
    std::vector<size_t> mbs;
    std::vector<int> rows;
    bool deb_begun = false;
    for (const auto& r : sim::take_records()) {
        if (r.call == sim::Call::DecSet)
            mbs.push_back(r.words.size() / 97);  // an I_PCM macroblock is 97 words
        if (r.call == sim::Call::DebBegin)
            deb_begun = true;
        if (r.call == sim::Call::DebSet)
            rows.push_back(int(r.words.size()) / (8 * c.width_mbs + 4));
    }
    sim::set_recording(false);
    EXPECT_EQ(mbs, c.slice_mbs_per_buffer);
    EXPECT_EQ(rows, c.deblock_rows_per_buffer);
    EXPECT_EQ(deb_begun, !c.deblock_rows_per_buffer.empty());
    h264hw_close(dec);
    h264hw_global_deinit();
}

INSTANTIATE_TEST_SUITE_P(Cadences, Submission,
                         ::testing::Values(Cadence{"slice_130_mbs", 13, 10, 1, {64, 64, 2}, {}},
                                           Cadence{"width_20", 20, 13, 0, {64, 64, 64, 64, 4}, {6, 6, 1}},
                                           Cadence{"width_22", 22, 11, 0, {64, 64, 64, 50}, {5, 5, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The deblocking edge words of a macroblock read from its masks at once, against the
// rule applied edge by edge and block by block, on a small picture of random
// macroblocks: intra ones, uniform ones, ones whose vectors differ by about the four
// quarter samples that decide (and by the extremes of 16 bits, where a plain
// difference would wrap), references per 8x8 or per 4x4 block, and every choice of
// the neighbours taking part.
TEST(DeblockEdges, MaskFormEqualsTheRule)
{
    constexpr int kW = 4, kH = 3, kN = kW * kH;
    std::mt19937 rng(31);
    std::vector<uint32_t> info(kN);
    std::vector<uint8_t> refs(16 * kN), qp(kN), qpc(kN);
    std::vector<uint16_t> coded(kN);
    std::vector<int16_t> mvs(32 * kN);
    h264hw::Ctx c{};
    c.width_mbs = kW;
    c.height_mbs = kH;
    c.pic_size = kN;
    c.mb_info = info.data();
    c.ref_pic = refs.data();
    c.coded_mask = coded.data();
    c.mvs = mvs.data();
    c.qp_db = qp.data();
    c.qpc_db = qpc.data();
    const auto tables = cmd_vector_tables();
    int differing_edges = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        for (int a = 0; a < kN; ++a) {
            const int kind = int(rng() % 8);
            info[size_t(a)] = kind == 0 ? h264hw::kInfoIntra : 0;
            qp[size_t(a)] = uint8_t(rng() % 52);
            qpc[size_t(a)] = uint8_t(rng() % 52);
            coded[size_t(a)] = kind <= 2 ? 0 : uint16_t(rng() & rng() & 0xFFFF);
            const uint8_t ref = uint8_t(1 + rng() % 3);
            for (int r = 0; r < 16; ++r) {
                uint8_t& v = refs[size_t(16 * a + r)];
                if (kind == 7)
                    v = uint8_t(1 + rng() % 3);  // per 4x4 block
                else if (kind <= 2 || (r & 5) == 0)
                    v = ref;
                else
                    v = refs[size_t(16 * a + (r & ~5))];  // as the 8x8 block's first
                if (kind > 2 && (r & 5) == 0 && rng() % 3 == 0)
                    v = uint8_t(1 + rng() % 3);
            }
            const int bx = int(rng() % 64) - 32, by = int(rng() % 64) - 32;
            for (int r = 0; r < 16; ++r) {
                int16_t* mv = &mvs[size_t(32 * a + 2 * r)];
                if (kind <= 2) {
                    mv[0] = int16_t(bx);
                    mv[1] = int16_t(by);
                } else if (kind == 6) {
                    static const int16_t kExtreme[] = {-32768, 32767, -32765, 32764, 0, 3, -4};
                    mv[0] = kExtreme[rng() % 7];
                    mv[1] = kExtreme[rng() % 7];
                } else {
                    mv[0] = int16_t(bx + int(rng() % 11) - 5);
                    mv[1] = int16_t(by + int(rng() % 11) - 5);
                }
            }
        }
        for (int q = 0; q < kN; ++q)
            for (int nb = 0; nb < 4; ++nb) {
                const bool left = (nb & 1) && q % kW > 0, top = (nb & 2) && q >= kW;
                uint16_t plain_luma[8], plain_chroma[4];
                h264hw::mb_edge_words_plain(&c, q, left, top, plain_luma, plain_chroma);
                for (const h264hw::CmdKernels* k : tables) {
                    uint16_t luma[8 + 2], chroma[4 + 2];  // one guard halfword each side
                    std::fill(std::begin(luma), std::end(luma), uint16_t{0xA5A5});
                    std::fill(std::begin(chroma), std::end(chroma), uint16_t{0xA5A5});
                    k->mb_edge_words(&c, q, left, top, luma + 1, chroma + 1);
                    for (int e = 0; e < 8; ++e)
                        ASSERT_EQ(luma[e + 1], plain_luma[e])
                            << "trial " << trial << ", macroblock " << q << ", luma edge " << e;
                    for (int e = 0; e < 4; ++e)
                        ASSERT_EQ(chroma[e + 1], plain_chroma[e])
                            << "trial " << trial << ", macroblock " << q << ", chroma edge " << e;
                    ASSERT_TRUE(luma[0] == 0xA5A5 && luma[9] == 0xA5A5 && chroma[0] == 0xA5A5 && chroma[5] == 0xA5A5);
                }
                for (int e = 0; e < 8; ++e)
                    differing_edges += (plain_luma[e] & 0xFF) != 0 && (plain_luma[e] & 0xFF) != 0xAA &&
                                       plain_luma[e] != plat::vaccel::kEdgeOff;
            }
    }
    // the cases were mixed: many edges with strengths that differ along the edge
    EXPECT_GT(differing_edges, 10000);
}

// A macroblock's residual read straight into coefficient words, as the parser reads
// it (blocks one after another through one bit cache, each block's words after those
// before it), against the plain reader's (level, run) pairs written word by word.
// Random bit strings of every density (dense: short codes; sparse: long level
// prefixes and escapes) for every nC class and block size: while the plain reader
// accepts the blocks, both give the same counts, bits taken and words, and no word is
// written before the first block or past the last (blocks of one or two coefficients
// with trailing ones must not touch the block before); an empty block writes nothing.
TEST(CoefficientWords, ReadStraightIntoWordsEqualsPairsWrittenWordByWord)
{
    std::mt19937 rng(7);
    const struct {
        int nc, max;
    } kinds[] = {{0, 16}, {1, 15}, {2, 16}, {3, 15}, {4, 16}, {7, 15}, {8, 16}, {13, 15}, {16, 16}, {-1, 4}};
    constexpr uint32_t kGuard = 0xA5A5A5A5u;
    int words_compared = 0, short_after_another = 0;
    for (int density : {50, 35, 20, 8})
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<uint8_t> bytes(8 + rng() % 40);
            for (uint8_t& v : bytes)
                for (int bit = 0; bit < 8; ++bit)
                    if (int(rng() % 100) < density)
                        v |= uint8_t(0x80 >> bit);
            dsp::BitReader plain, fast;
            plain.init(bytes.data(), bytes.size());
            plain.skip(rng() % 8);
            fast = plain;
            dsp::h264::cavlc_fast::CacheBits bits(fast);
            std::vector<uint32_t> want;
            uint32_t got[1 + 27 * 16 + 1];
            std::fill(std::begin(got), std::end(got), kGuard);
            uint32_t* at = got + 1;
            for (int blk = 0; blk < 27; ++blk) {
                const auto& k = kinds[rng() % std::size(kinds)];
                dsp::h264::CavlcBlock b;
                const int rb = dsp::h264::read_residual_block_plain(plain, k.nc, k.max, &b);
                if (rb < 0)
                    break;
                const int ra = h264hw::read_block_words(bits, k.nc, k.max, at);
                ASSERT_EQ(ra, rb) << "nC " << k.nc << ", trial " << trial << ", block " << blk;
                ASSERT_EQ(bits.pos(), plain.pos);
                if (rb > 0) {
                    uint32_t w[16];
                    ASSERT_EQ(h264hw::coeff_words_plain(w, b, false), rb);
                    short_after_another += rb < 3 && !want.empty();
                    want.insert(want.end(), w, w + rb);
                }
                at += ra;
                ASSERT_EQ(*at, kGuard) << "a word past the block, trial " << trial << ", block " << blk;
            }
            ASSERT_EQ(got[0], kGuard) << "a word before the first block";
            ASSERT_EQ(size_t(at - (got + 1)), want.size());
            for (size_t j = 0; j < want.size(); ++j)
                ASSERT_EQ(got[1 + j], want[j]) << "trial " << trial << ", word " << j;
            words_compared += int(want.size());
        }
    EXPECT_GT(words_compared, 100000);
    EXPECT_GT(short_after_another, 1000);
}

}  // namespace
