// The software accelerator on hand-written command buffers: surfaces, what a command
// does to the samples, and malformed commands skipped and counted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <algorithm>
#include <random>
#include <string>

#include "dsp/h264_deblock.h"
#include "dsp/h264_intra.h"
#include "dsp/h264_mc.h"
#include "dsp/h264_tables.h"
#include "dsp/h264_transform.h"

#include "platform/vaccel/vaccel.h"

namespace {

namespace va = plat::vaccel;

class Accel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(va::init(1), 0);
        ASSERT_EQ(va::dec_init(6, 0, 1), 0);
        m_cur = va::surf_create(32, 32, 0, 0);
        m_ref = va::surf_create(32, 32, 0, 0);
        ASSERT_TRUE(m_cur && m_ref);
        ASSERT_EQ(va::dec_set_ref_surf(m_cur, -1), 0);
        ASSERT_EQ(va::dec_set_ref_surf(m_ref, -1), 0);
        va::sim::reset_violations();
    }
    void TearDown() override
    {
        va::surf_delete(m_cur);
        va::surf_delete(m_ref);
        va::dec_deinit();
        va::deinit();
        EXPECT_EQ(va::sim::surfaces_alive(), 0);
    }
    // Submits the words as one slice-decode buffer.
    void submit(const std::vector<uint32_t>& words)
    {
        ASSERT_EQ(va::dec_begin(m_cur), 0);
        va::CmdBuffer* b = va::dec_cmd_buf_get();
        ASSERT_NE(b, nullptr);
        std::memcpy(b->words, words.data(), words.size() * 4);
        b->count = uint32_t(words.size());
        ASSERT_EQ(va::dec_cmd_set(b, 0), 0);
        ASSERT_EQ(va::dec_end(), 0);
    }
    uint32_t cur_id() const { return m_cur->id; }
    // Another reference surface of the same size, released when the pointer goes (also
    // when a case fails); null when it could not be made a reference.
    using SurfacePtr = std::unique_ptr<va::SurfaceDesc, void (*)(va::SurfaceDesc*)>;
    static SurfacePtr second_reference()
    {
        SurfacePtr s(va::surf_create(32, 32, 0, 0), va::surf_delete);
        if (s && va::dec_set_ref_surf(s.get(), -1) != 0)
            s.reset();
        return s;
    }
    va::SurfaceDesc* m_cur = nullptr;
    va::SurfaceDesc* m_ref = nullptr;
};

TEST_F(Accel, SurfacesHavePitchEqualToWidthAndStartBlack)
{
    EXPECT_EQ(m_cur->pitch_y, 32u);
    EXPECT_EQ(m_cur->pitch_c, 16u);
    EXPECT_EQ(m_cur->width_c, 16u);
    EXPECT_NE(m_cur->id, m_ref->id);
    EXPECT_GE(m_cur->id, 1u);
    EXPECT_LE(m_cur->id, 255u);
    EXPECT_EQ(m_cur->y[0], 0);
    EXPECT_EQ(m_cur->u[0], 128);
    EXPECT_EQ(va::surf_create(33, 32, 0, 0), nullptr);  // 4:2:0 needs even sizes
}

// Intra 16x16 DC at the picture corner (no neighbours) with a DC residual: every block
// gets the DC, also the blocks without coefficients of their own.
TEST_F(Accel, Intra16x16DcReachesEveryBlock)
{
    std::vector<uint32_t> w = {
        va::kCmdSurface | cur_id() << 8,
        va::kCmdPredPos | 0 << 13 | 0 << 2 | 1,
        va::kCmdMode | va::kModeDC,  // neither neighbour: 128
        va::kCmdResidual | 28u << 20 | va::kResIntra16x16 << 17 | 1u << 16,
        va::coeff_word(4, 0, true, true),  // DC level 4 at the first position
        va::kCmdLumaEnd,
    };
    for (uint32_t p = 2; p <= 3; ++p) {
        w.push_back(va::kCmdPredPos | p);
        w.push_back(va::kCmdMode | va::kModeDC);
        w.push_back(va::kCmdChromaEnd);
    }
    submit(w);
    EXPECT_EQ(va::sim::violations(), 0u) << va::sim::last_violation();
    // DC 4 at QP 28: Hadamard gives 4 everywhere; (4 * 16 << 4 + 2) >> 2 = 256; (256 + 32) >> 6 = 4
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(m_cur->y[y * 32 + x], 132) << x << "," << y;
    EXPECT_EQ(m_cur->u[0], 128);
}

TEST_F(Accel, PcmCommandWritesItsSamples)
{
    std::vector<uint32_t> w = {va::kCmdPcm | 16u << 11 | 16u};
    for (int i = 0; i < 96; ++i)
        w.push_back(0x04030201u + 0x04040404u * uint32_t(i));
    submit(w);
    EXPECT_EQ(va::sim::violations(), 0u);
    EXPECT_EQ(m_cur->y[16 * 32 + 16], 1);
    EXPECT_EQ(m_cur->y[16 * 32 + 17], 2);
    EXPECT_EQ(m_cur->y[31 * 32 + 31], 0);  // sample 255 wraps to 0 in this pattern
    EXPECT_EQ(m_cur->u[8 * 16 + 8], 1);    // sample 256
    EXPECT_EQ(m_cur->v[8 * 16 + 8], 65);   // sample 320
}

// A motion block fetched far outside the reference reads only its edge samples.
TEST_F(Accel, MotionFarOutsideReadsTheEdge)
{
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            m_ref->y[y * 32 + x] = uint8_t(x + 100);
    std::vector<uint32_t> w = {va::kSectionLuma8x8};
    for (int q = 0; q < 4; ++q) {
        w.push_back(va::kCmdSurface | cur_id() << 8 | m_ref->id);
        w.push_back(va::kCmdMcOffset | uint32_t(4 * (q & 1)) << 12 | uint32_t(4 * (q >> 1)) << 8);
        int px = -90 + 1, py = 40 * 4 + 3;  // far left, below: column 0 everywhere
        w.push_back(va::kCmdMcPos | (uint32_t(py) & 0x3FFF) << 14 | (uint32_t(px) & 0x3FFF));
    }
    w.push_back(va::kCmdLumaEnd);
    submit(w);
    EXPECT_EQ(va::sim::violations(), 0u) << va::sim::last_violation();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(m_cur->y[y * 32 + x], 100);
}

struct Malformed {
    const char* name;
    std::vector<uint32_t> words;  // {cur} and {ref} stand for the surface ids
};

std::vector<Malformed> malformed_cases()
{
    const uint32_t CUR = 0xEE, REF = 0xEF;  // replaced below
    // A split macroblock's Cb section of sixteen 2x2 blocks in raster order, each
    // quadrant of one vector (read as its quadrants when well formed), the surface
    // word of block `other` naming `other_ref`, and `extra` blocks after the sixteen.
    auto quadrants = [&](int other, uint32_t other_ref, int extra) {
        std::vector<uint32_t> w = {va::kSectionCb2x2};
        for (int b = 0; b < 16 + extra; ++b) {
            const int dx = 2 * (b & 3), dy = 2 * ((b >> 2) & 3);
            w.push_back(va::kCmdSurface | CUR << 8 | (b == other ? other_ref : REF));
            w.push_back(va::kCmdMcOffset | uint32_t(dx / 2) << 12 | uint32_t(dy / 2) << 8);
            w.push_back(va::mc_pos_word(8 * dx + 3, 8 * dy - 5));
        }
        w.push_back(va::kCmdChromaEnd);
        return w;
    };
    return {
        {"chroma_quadrant_of_an_unknown_reference", quadrants(10, 200u, 0)},
        {"chroma_quadrants_and_a_17th_block", quadrants(-1, REF, 1)},
        {"unknown_word", {0x12345678}},
        {"intra_outside_the_surface",
         {va::kCmdSurface | CUR << 8, va::kCmdPredPos | 32u << 13 | 0u << 2 | 1, va::kCmdMode | va::kModeDC,
          va::kCmdLumaEnd}},
        {"run_past_the_block",
         {va::kSectionLuma8x8, va::kCmdResidual | 20u << 20 | va::kResInterLuma << 17 | 1u,
          va::coeff_word(1, 14, false, false), va::coeff_word(1, 3, true, true), va::kCmdLumaEnd}},
        {"unknown_reference",
         {va::kSectionLuma8x8, va::kCmdSurface | CUR << 8 | 200u, va::kCmdMcOffset, va::kCmdMcPos, va::kCmdLumaEnd}},
        {"unknown_section", {0x777, va::kCmdLumaEnd}},
        {"residual_without_end",
         {va::kSectionLuma8x8, va::kCmdResidual | 20u << 20 | va::kResInterLuma << 17 | 1u,
          va::coeff_word(1, 0, false, false)}},
        {"qp_above_51", {va::kCmdSurface | CUR << 8, va::kCmdPredPos, va::kCmdQp4x4 | 60u << 20}},
        {"more_than_16_motion_blocks",
         [&] {
             std::vector<uint32_t> w = {va::kSectionLuma4x4};
             for (int i = 0; i < 17; ++i) {
                 w.push_back(va::kCmdSurface | CUR << 8 | REF);
                 w.push_back(va::kCmdMcOffset);
                 w.push_back(va::kCmdMcPos);
             }
             w.push_back(va::kCmdLumaEnd);
             return w;
         }()},
    };
}

class MalformedCommands : public Accel, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedCommands, AreCountedAndSkipped)
{
    std::vector<uint32_t> w = GetParam().words;
    for (uint32_t& x : w) {
        if ((x & 0xFF000000) == va::kCmdSurface && ((x >> 8) & 0xFF) == 0xEE)
            x = (x & ~0xFF00u) | cur_id() << 8;
        if ((x & 0xFF000000) == va::kCmdSurface && (x & 0xFF) == 0xEF)
            x = (x & ~0xFFu) | m_ref->id;
    }
    submit(w);
    EXPECT_GE(va::sim::violations(), 1u) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Buffers, MalformedCommands, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accel, DeblockingRowMustMatchThePicture)
{
    ASSERT_EQ(va::deb_begin(m_cur), 0);
    va::CmdBuffer* b = va::deb_cmd_buf_get();
    ASSERT_NE(b, nullptr);
    b->count = 0;
    b->words[b->count++] = 0;
    b->words[b->count++] = va::kDebLuma | 5u << 20;  // says 6 macroblocks wide; the surface has 2
    for (int i = 0; i < 18; ++i)
        b->words[b->count++] = 0x01000100;
    ASSERT_EQ(va::deb_cmd_set(b, 0), 0);
    EXPECT_EQ(va::deb_end(), 0);
    EXPECT_GE(va::sim::violations(), 1u);
}

// Every edge halfword of a deblocking buffer filters its own edge, as the format reads:
// random halfwords (not to filter, strength 4 or 3, four strengths, fields that are not
// valid, QPs above 51, outer edges of the picture) over two rows, against the edges
// filtered one by one with the same filters in the buffer's order. Some trials have
// both chroma planes alike, or a macroblock with no edge to filter.
TEST_F(Accel, DeblockingFiltersEachEdgeAsItsHalfwordSays)
{
    std::mt19937 rng(7);
    const uint16_t kFields[] = {va::kEdgeBs4, va::kEdgeBs3, 0x0AA, 0x055, 0x012, 0x021, 0x0FF, 0x1AA, 0x001};
    for (int trial = 0; trial < 40; ++trial) {
        for (va::SurfaceDesc* s : {m_cur})
            for (uint8_t* plane : {s->y, s->u, s->v}) {
                const size_t n = plane == s->y ? 32 * 32 : 16 * 16;
                for (size_t i = 0; i < n; ++i)
                    plane[i] = uint8_t(100 + rng() % 24 + (i % 7 == 0 ? 20 : 0));
            }
        std::vector<uint8_t> y(m_cur->y, m_cur->y + 32 * 32), u(m_cur->u, m_cur->u + 256), v(m_cur->v, m_cur->v + 256);
        auto edge = [&]() -> uint16_t {
            if (rng() % 3 == 0)
                return va::kEdgeOff;
            const uint32_t qp = rng() % 8 == 0 ? 52 + rng() % 12 : 16 + rng() % 36;
            return uint16_t(qp << 10 | kFields[rng() % 9]);
        };
        const int off_a = int(rng() % 13) - 6, off_b = int(rng() % 13) - 6;
        std::vector<uint32_t> words;
        uint64_t expected_violations = 0;
        // one edge of the expected picture; false when the halfword filters nothing
        auto strengths = [](uint16_t hw, uint8_t bs[4]) {
            const uint32_t field = hw & 0x3FF;
            if (hw == va::kEdgeOff || (field & 0x300 && field != va::kEdgeBs4 && field != va::kEdgeBs3))
                return false;
            for (int k = 0; k < 4; ++k)
                bs[k] = uint8_t(field == va::kEdgeBs4 ? 4 : field == va::kEdgeBs3 ? 3 : (field >> (2 * k)) & 3);
            return std::find(bs, bs + 4, 3) == bs + 4 || field == va::kEdgeBs3;
        };
        for (int r = 0; r < 2; ++r) {
            uint16_t luma[2][8], chroma[2][2][4];
            for (auto& mb : luma)
                for (uint16_t& e : mb)
                    e = edge();
            for (auto& plane : chroma)
                for (auto& mb : plane)
                    for (uint16_t& e : mb)
                        e = edge();
            if (trial % 4 == 0)  // a whole word of two edges not to filter
                luma[1][2] = luma[1][3] = chroma[0][1][0] = chroma[0][1][1] = chroma[1][1][0] = chroma[1][1][1] =
                    va::kEdgeOff;
            if (trial % 4 == 1)  // both chroma planes alike, as the decoder writes them
                std::memcpy(chroma[1], chroma[0], sizeof chroma[0]);
            if (trial % 4 == 2) {  // a macroblock with no edge to filter at all, or one Cr edge only
                std::fill(std::begin(luma[r]), std::end(luma[r]), va::kEdgeOff);
                std::fill(std::begin(chroma[0][r]), std::end(chroma[0][r]), va::kEdgeOff);
                std::fill(std::begin(chroma[1][r]), std::end(chroma[1][r]), va::kEdgeOff);
                if (trial % 8 == 6)
                    chroma[1][r][3] = uint16_t(30 << 10 | 0x0AA);
            }
            words.push_back((uint32_t(off_a) & 31) | (uint32_t(off_b) & 31) << 5);
            words.push_back(va::kDebLuma | 1u << 20 | uint32_t(r) << 11);
            for (int c = 0; c < 2; ++c)
                for (int e = 0; e < 8; e += 2)
                    words.push_back(uint32_t(luma[c][e]) | uint32_t(luma[c][e + 1]) << 16);
            for (int p = 0; p < 2; ++p) {
                words.push_back((p == 0 ? va::kDebCb : va::kDebCr) | 1u << 20 | uint32_t(r) << 10);
                for (int c = 0; c < 2; ++c)
                    for (int e = 0; e < 4; e += 2)
                        words.push_back(uint32_t(chroma[p][c][e]) | uint32_t(chroma[p][c][e + 1]) << 16);
            }
            for (int c = 0; c < 2; ++c)
                for (int e = 0; e < 8; ++e) {
                    uint8_t bs[4];
                    if (!strengths(luma[c][e], bs))
                        continue;
                    const int qp = luma[c][e] >> 10, pos = 4 * (e & 3);
                    const bool vertical = e < 4;
                    if (qp > 51 || (pos == 0 && (vertical ? c == 0 : r == 0))) {
                        ++expected_violations;
                        continue;
                    }
                    uint8_t* mb = y.data() + 16 * r * 32 + 16 * c;
                    if (vertical)
                        dsp::h264::deblock_luma_edge(mb + pos, 1, 32, bs, qp, off_a, off_b);
                    else
                        dsp::h264::deblock_luma_edge(mb + pos * 32, 32, 1, bs, qp, off_a, off_b);
                }
            for (int p = 0; p < 2; ++p)
                for (int c = 0; c < 2; ++c)
                    for (int e = 0; e < 4; ++e) {
                        uint8_t bs[4];
                        if (!strengths(chroma[p][c][e], bs))
                            continue;
                        const int qp = chroma[p][c][e] >> 10, pos = 4 * (e & 1);
                        const bool vertical = e < 2;
                        if (qp > 51 || (pos == 0 && (vertical ? c == 0 : r == 0))) {
                            ++expected_violations;
                            continue;
                        }
                        uint8_t* mb = (p == 0 ? u : v).data() + 8 * r * 16 + 8 * c;
                        if (vertical)
                            dsp::h264::deblock_chroma_edge(mb + pos, 1, 16, bs, qp, off_a, off_b);
                        else
                            dsp::h264::deblock_chroma_edge(mb + pos * 16, 16, 1, bs, qp, off_a, off_b);
                    }
        }
        va::sim::reset_violations();
        ASSERT_EQ(va::deb_begin(m_cur), 0);
        va::CmdBuffer* b = va::deb_cmd_buf_get();
        ASSERT_NE(b, nullptr);
        std::memcpy(b->words, words.data(), words.size() * 4);
        b->count = uint32_t(words.size());
        ASSERT_EQ(va::deb_cmd_set(b, 0), 0);
        ASSERT_EQ(va::deb_end(), 0);
        EXPECT_EQ(va::sim::violations(), expected_violations) << "trial " << trial;
        EXPECT_TRUE(std::equal(y.begin(), y.end(), m_cur->y)) << "trial " << trial << ": luma";
        EXPECT_TRUE(std::equal(u.begin(), u.end(), m_cur->u)) << "trial " << trial << ": Cb";
        EXPECT_TRUE(std::equal(v.begin(), v.end(), m_cur->v)) << "trial " << trial << ": Cr";
    }
}

TEST_F(Accel, SessionsNeedAKnownSurface)
{
    va::SurfaceDesc fake = *m_cur;
    EXPECT_NE(va::dec_begin(&fake), 0);
    EXPECT_EQ(va::dec_cmd_buf_get(), nullptr);
    va::SurfaceDesc* unregistered = va::surf_create(16, 16, 0, 0);
    EXPECT_EQ(va::dec_begin(unregistered), 0);  // may be current; commands cannot name it as a reference
    va::dec_end();
    va::surf_delete(unregistered);
}

// A residual's coefficient words are read the same whether the buffer ends just after
// its section or more commands follow (the reader tests the buffer's end per word only
// near it): the same samples, the same violation, and after a violation nothing more.
// Residuals of one block and of several, the malformed ones failing as they should.
TEST_F(Accel, CoefficientsReadAlikeAtTheBufferEndAndBeforeMore)
{
    struct Case {
        const char* name;
        uint32_t mask;
        std::vector<uint32_t> coeffs;
        const char* violation;  // null: well formed
    };
    const auto w = [](int level, int run, bool ends, bool last) { return va::coeff_word(level, run, ends, last); };
    std::vector<uint32_t> all16;
    for (int k = 0; k < 16; ++k)
        all16.push_back(w(k % 5 + 1, 0, k == 15, k == 15));
    std::vector<uint32_t> every_block;  // all 16 blocks: one, two or sixteen words each
    for (int b = 0; b < 16; ++b) {
        const int n = b % 3 == 0 ? 1 : b % 3 == 1 ? 2 : 16;
        for (int k = 0; k < n; ++k)
            every_block.push_back(w(b - 8 + k, n == 2 && k == 0 ? 5 : 0, k + 1 == n, k + 1 == n && b == 15));
    }
    std::vector<uint32_t> seventeen(16, w(1, 0, false, false));
    seventeen.push_back(w(1, 0, true, true));
    const char* const past_block = "coefficient run past the end of the block";
    const char* const past_buffer = "coefficients run past the buffer";
    const char* const inside = "last coefficient word does not end its block";
    const char* const early = "residual ends before its last block";
    const char* const no_last = "residual without its last word";
    const std::vector<Case> cases = {
        {"sixteen", 1, all16, nullptr},
        {"one_at_the_last_place", 1, {w(7, 15, true, true)}, nullptr},
        {"two_with_runs", 1, {w(3, 3, false, false), w(-2, 11, true, true)}, nullptr},
        {"three_blocks",
         0x421,
         {w(3, 0, true, false), w(-4, 2, false, false), w(5, 12, true, false), w(6, 15, true, true)},
         nullptr},
        {"every_block", 0xFFFF, every_block, nullptr},
        {"run_past_the_block", 1, {w(1, 14, false, false), w(1, 1, true, true)}, past_block},
        {"run_of_sixteen", 1, {w(1, 16, true, true)}, past_block},
        {"seventeen", 1, seventeen, past_block},
        {"run_past_the_second_block",
         0x7,
         {w(1, 0, true, false), w(1, 16, true, false), w(1, 0, true, true)},
         past_block},
        {"last_word_inside_the_block", 1, {w(2, 0, false, true)}, inside},
        {"last_word_inside_the_last_block", 0x3, {w(2, 0, true, false), w(2, 0, false, true)}, inside},
        {"ends_before_its_last_block", 0x13, {w(2, 0, true, false), w(2, 0, true, true), w(2, 0, true, true)}, early},
        {"without_its_last_word", 0x3, {w(2, 0, true, false), w(2, 0, true, false)}, no_last},
        {"buffer_ends_inside_the_block", 1, {w(2, 0, false, false)}, past_buffer},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> alone = {va::kSectionLuma8x8,
                                       va::kCmdResidual | 20u << 20 | va::kResInterLuma << 17 | c.mask};
        alone.insert(alone.end(), c.coeffs.begin(), c.coeffs.end());
        // (a buffer whose words end inside the residual has no end word)
        if (c.violation != past_buffer)
            alone.push_back(va::kCmdLumaEnd);
        std::vector<uint32_t> more = alone;
        for (int k = 0; k < 3; ++k) {  // more words than 16 blocks can take
            more.push_back(va::kCmdPcm | 16u << 11 | 16u);
            more.insert(more.end(), 96, 0x09090909u);
        }
        uint8_t got[2][16 * 16];
        uint32_t violations[2];
        std::string what[2];
        for (int k = 0; k < 2; ++k) {
            std::memset(m_cur->y, 100, 32 * 32);
            va::sim::reset_violations();
            submit(k == 0 ? alone : more);
            violations[k] = va::sim::violations();
            what[k] = va::sim::last_violation();
            for (int y = 0; y < 16; ++y)
                std::memcpy(got[k] + 16 * y, m_cur->y + 32 * y, 16);
        }
        EXPECT_EQ(violations[0], c.violation ? 1u : 0u) << c.name << ": " << what[0];
        if (c.violation) {
            EXPECT_EQ(what[0], c.violation) << c.name;
        }
        if (c.violation != past_buffer) {  // (followed by more words, the buffer does not end there)
            EXPECT_EQ(violations[1], violations[0]) << c.name;
            EXPECT_EQ(what[1], what[0]) << c.name;
            EXPECT_EQ(std::memcmp(got[0], got[1], sizeof got[0]), 0) << c.name;
            EXPECT_EQ(m_cur->y[16 * 32 + 16], c.violation ? 100 : 9) << c.name;
        }
        if (!c.violation) {
            EXPECT_NE(got[0][0] + got[0][255], 200) << c.name << ": the residual was not added";
        }
    }
}

// A residual's coefficient words as the stand-in reads them, and the plain sums they
// stand for: levels in scan order per block (dc: the separate DC block first).
struct RandomResidual {
    int qp = 0;
    uint32_t kind = 0, mask = 0;
    bool dc = false;
    int32_t dc_levels[16] = {};
    int32_t levels[16][16] = {};  // [block][scan position]
    std::vector<uint32_t> words;
};

RandomResidual random_residual(std::mt19937& rng, uint32_t kind)
{
    RandomResidual res;
    res.kind = kind;
    res.qp = rng() % 4 == 0 ? 51 : int(rng() % 52);
    res.mask = kind == va::kResChroma ? rng() % 16 : rng() % 65536;
    res.dc = kind != va::kResInterLuma && rng() % 3 != 0;
    if (!res.dc && !res.mask) {
        if (kind == va::kResInterLuma)
            res.mask = 1;
        else
            res.dc = true;
    }
    res.words.push_back(va::kCmdResidual | uint32_t(res.qp) << 20 | kind << 17 | (res.dc ? 1u << 16 : 0) | res.mask);
    std::vector<int32_t*> blocks;
    std::vector<int> firsts, sizes;
    if (res.dc) {
        blocks.push_back(res.dc_levels);
        firsts.push_back(0);
        sizes.push_back(kind == va::kResChroma ? 4 : 16);
    }
    for (int b = 0; b < 16; ++b)
        if (res.mask & (1u << b)) {
            blocks.push_back(res.levels[b]);
            firsts.push_back(kind == va::kResInterLuma ? 0 : 1);
            sizes.push_back(16);
        }
    for (size_t k = 0; k < blocks.size(); ++k) {
        // DC-only blocks, a few words, every place; levels small, large, at the 16-bit
        // ends (their products reach the coefficient bound at high QPs) and now and then 0
        const int style = int(rng() % 4);
        std::vector<int> places;
        for (int pos = firsts[k]; pos < sizes[k]; ++pos)
            if (style == 3 || rng() % (style == 0 ? 16u : 4u) == 0)
                places.push_back(pos);
        if (places.empty())
            places.push_back(style == 0 ? firsts[k] : int(firsts[k] + rng() % uint32_t(sizes[k] - firsts[k])));
        int at = firsts[k] - 1;
        for (size_t i = 0; i < places.size(); ++i) {
            const uint32_t pick = rng() % 8;
            const int level = pick == 0   ? 32767
                              : pick == 1 ? -32768
                              : pick == 2 ? 0
                              : pick < 5  ? int(rng() % 4001) - 2000
                                          : int(rng() % 41) - 20;
            blocks[k][places[i]] = level;
            const bool end = i + 1 == places.size();
            res.words.push_back(va::coeff_word(level, places[i] - at - 1, end, end && k + 1 == blocks.size()));
            at = places[i];
        }
    }
    return res;
}

// Adds a residual the plain way (dsp::h264::dequant, the portable transform on every
// block, the DC transforms) to the 16 x 16 (luma) or 8 x 8 (chroma) area at dst.
void add_plain(const RandomResidual& res, uint8_t* dst, int stride)
{
    namespace h = dsp::h264;
    const int n = res.kind == va::kResChroma ? 4 : 16;
    int32_t dcs[16] = {};
    if (res.dc && res.kind == va::kResChroma) {
        h::chroma_dc_dequant(res.dc_levels, res.qp, dcs);
    } else if (res.dc) {
        int32_t c[16] = {};
        for (int k = 0; k < 16; ++k)
            c[h::kZigzag4x4[k]] = res.dc_levels[k];
        int32_t raster[16];
        h::luma_dc_dequant(c, res.qp, raster);
        for (int b = 0; b < 16; ++b)  // the raster of the 4 x 4 grid, to decoding order
            dcs[b] = raster[(((b >> 3) & 1) * 2 + ((b >> 1) & 1)) * 4 + ((b >> 2) & 1) * 2 + (b & 1)];
    }
    for (int b = 0; b < n; ++b) {
        int32_t coef[16] = {};
        for (int pos = 0; pos < 16; ++pos)
            if (res.levels[b][pos])
                coef[h::kZigzag4x4[pos]] = h::dequant(res.levels[b][pos], res.qp, h::kZigzag4x4[pos]);
        if (res.kind != va::kResInterLuma)
            coef[0] = dcs[b];
        const int bx = n == 4 ? (b & 1) * 4 : ((b >> 2) & 1) * 8 + (b & 1) * 4;
        const int by = n == 4 ? (b >> 1) * 4 : ((b >> 3) & 1) * 8 + ((b >> 1) & 1) * 4;
        h::idct4x4_add_c(dst + by * stride + bx, stride, coef);
    }
}

// Residuals of every kind with random blocks, levels (up to the 16-bit ends) and QPs,
// at the buffer's end and before more commands, add what their coefficients say,
// computed the plain way: dequantised one by one, the portable transform on every
// block. (The stand-in transforms blocks side by side together and DC-only blocks by
// their DC.)
TEST_F(Accel, ResidualsAddWhatTheirCoefficientsSay)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 600; ++trial) {
        const uint32_t kind = uint32_t(trial % 3);
        const RandomResidual res = random_residual(rng, kind);
        for (int i = 0; i < 32 * 32; ++i)
            m_cur->y[i] = uint8_t(rng());
        for (int i = 0; i < 16 * 16; ++i)
            m_cur->u[i] = uint8_t(rng());
        std::vector<uint8_t> want_y(m_cur->y, m_cur->y + 32 * 32), want_u(m_cur->u, m_cur->u + 16 * 16);
        std::vector<uint32_t> w;
        if (kind == va::kResIntra16x16) {
            // at the picture's corner, DC prediction without neighbours: 128
            w = {va::kCmdSurface | cur_id() << 8, va::kCmdPredPos | 1, va::kCmdMode | va::kModeDC};
            w.insert(w.end(), res.words.begin(), res.words.end());
            w.push_back(va::kCmdLumaEnd);
            for (uint32_t p = 2; p <= 3; ++p) {
                w.push_back(va::kCmdPredPos | p);
                w.push_back(va::kCmdMode | va::kModeDC);
                w.push_back(va::kCmdChromaEnd);
            }
            for (int y = 0; y < 16; ++y)
                std::fill(want_y.begin() + 32 * y, want_y.begin() + 32 * y + 16, 128);
            for (int y = 0; y < 8; ++y)
                std::fill(want_u.begin() + 16 * y, want_u.begin() + 16 * y + 8, 128);
            add_plain(res, want_y.data(), 32);
        } else if (kind == va::kResInterLuma) {
            // the macroblock at (16, 16), a section of no motion blocks: the residual alone
            w = {va::kSectionLuma8x8};
            w.insert(w.end(), res.words.begin(), res.words.end());
            w.push_back(va::kCmdLumaEnd | 16u << 11 | 16u);
            add_plain(res, want_y.data() + 16 * 32 + 16, 32);
        } else {
            w = {va::kSectionCb8x8};
            w.insert(w.end(), res.words.begin(), res.words.end());
            w.push_back(va::kCmdChromaEnd | 8u << 11 | 8u);
            add_plain(res, want_u.data() + 8 * 16 + 8, 16);
        }
        if (trial / 3 % 2) {
            // followed by more words than any residual can take (the reader tests the
            // buffer's end per word only where fewer are left): the macroblock at (16, 0)
            // as samples, three times
            for (int k = 0; k < 3; ++k) {
                w.push_back(va::kCmdPcm | 16u);
                w.insert(w.end(), 96, 0x09090909u);
            }
            for (int y = 0; y < 16; ++y)
                std::fill(want_y.begin() + 32 * y + 16, want_y.begin() + 32 * y + 32, 9);
            for (int y = 0; y < 8; ++y)
                std::fill(want_u.begin() + 16 * y + 8, want_u.begin() + 16 * y + 16, 9);
        }
        va::sim::reset_violations();
        submit(w);
        ASSERT_EQ(va::sim::violations(), 0u) << trial << ": " << va::sim::last_violation();
        ASSERT_EQ(std::vector<uint8_t>(m_cur->y, m_cur->y + 32 * 32), want_y) << "trial " << trial << " kind " << kind;
        ASSERT_EQ(std::vector<uint8_t>(m_cur->u, m_cur->u + 16 * 16), want_u) << "trial " << trial << " kind " << kind;
    }
}

// Intra 4x4 macroblocks of random modes and coefficients predict and add, block by
// block, what the portable predictor and transform give on the neighbours as the
// blocks before left them: above-right samples where the mode code says so and the
// picture has them (the macroblock at the right edge has none for its last column).
TEST_F(Accel, Intra4x4BlocksGiveWhatThePlainFormsGive)
{
    namespace h = dsp::h264;
    // the standard's mode, availability bits, above-right used: per mode code 0..13
    const struct {
        int mode;
        unsigned avail;
        bool tr;
    } codes[14] = {{h::kI4DC, 0, false},  {h::kI4DC, 1, false}, {h::kI4DC, 2, false},  {h::kI4DC, 3, false},
                   {h::kI4V, 3, false},   {h::kI4H, 3, false},  {h::kI4DDL, 3, false}, {h::kI4DDL, 3, true},
                   {h::kI4DDR, 3, false}, {h::kI4VR, 3, false}, {h::kI4HD, 3, false},  {h::kI4HU, 3, false},
                   {h::kI4VL, 3, false},  {h::kI4VL, 3, true}};
    std::mt19937 rng(21);
    for (int trial = 0; trial < 300; ++trial) {
        const int mbx = 16 * int(rng() % 2), mby = 16;  // the left macroblock or the right one
        const int qp = int(rng() % 52);
        for (int i = 0; i < 32 * 32; ++i)
            m_cur->y[i] = uint8_t(rng());
        std::vector<uint8_t> want(m_cur->y, m_cur->y + 32 * 32);
        std::vector<uint32_t> w = {va::kCmdSurface | cur_id() << 8,
                                   va::kCmdPredPos | uint32_t(mby) << 13 | uint32_t(mbx) << 2,
                                   va::kCmdQp4x4 | uint32_t(qp) << 20};
        for (int q = 0; q < 4; ++q) {
            uint32_t mode_codes = 0, coded = rng() % 16;
            uint32_t c[4];
            for (int k = 0; k < 4; ++k) {
                c[k] = rng() % 14;
                mode_codes |= c[k] << (4 * k);
            }
            w.push_back(va::kCmdQuadrant | coded << 18 | uint32_t(q) << 16 | mode_codes);
            int32_t levels[4][16] = {};
            const int last_coded = coded ? 31 - __builtin_clz(coded) : -1;
            for (int k = 0; k < 4; ++k) {
                if (!(coded & (1u << k)))
                    continue;
                const int n = 1 + int(rng() % (rng() % 3 == 0 ? 16u : 3u));
                int at = -1;
                for (int i = 0; i < n && at < 15; ++i) {
                    const int pos = at + 1 + int(rng() % uint32_t(std::min(3, 15 - at)));
                    const uint32_t pick = rng() % 10;
                    const int level = pick == 0 ? 32767 : pick == 1 ? -32768 : int(rng() % 61) - 30;
                    levels[k][pos] = level;
                    const bool end = i + 1 == n || pos == 15;
                    w.push_back(va::coeff_word(level, pos - at - 1, end, end && k == last_coded));
                    at = pos;
                }
            }
            for (int k = 0; k < 4; ++k) {
                const int blk = 4 * q + k;
                const int bx = mbx + ((blk >> 2) & 1) * 8 + (blk & 1) * 4;
                const int by = mby + ((blk >> 3) & 1) * 8 + ((blk >> 1) & 1) * 4;
                uint8_t top[8], left[4];
                // (no samples on the left at the picture's edge: 128 stands for them)
                for (int i = 0; i < 4; ++i) {
                    top[i] = want[(by - 1) * 32 + bx + i];
                    left[i] = bx > 0 ? want[(by + i) * 32 + bx - 1] : 128;
                }
                for (int i = 4; i < 8; ++i)
                    top[i] = codes[c[k]].tr && bx + 8 <= 32 ? want[(by - 1) * 32 + bx + i] : top[3];
                uint8_t* dst = want.data() + by * 32 + bx;
                h::pred4x4_c(dst, 32, codes[c[k]].mode, top, left, bx > 0 ? want[(by - 1) * 32 + bx - 1] : 128,
                             codes[c[k]].avail);
                if (coded & (1u << k)) {
                    int32_t coef[16] = {};
                    for (int pos = 0; pos < 16; ++pos)
                        if (levels[k][pos])
                            coef[h::kZigzag4x4[pos]] = h::dequant(levels[k][pos], qp, h::kZigzag4x4[pos]);
                    h::idct4x4_add_c(dst, 32, coef);
                }
            }
        }
        w.push_back(va::kCmdLumaEnd | uint32_t(mby) << 11 | uint32_t(mbx));
        for (uint32_t p = 2; p <= 3; ++p) {
            w.push_back(va::kCmdPredPos | uint32_t(mby / 2) << 13 | uint32_t(mbx / 2) << 2 | p);
            w.push_back(va::kCmdMode | va::kModeDC);
            w.push_back(va::kCmdChromaEnd | uint32_t(mby / 2) << 11 | uint32_t(mbx / 2));
        }
        va::sim::reset_violations();
        submit(w);
        const uint32_t violations = va::sim::violations();
        // a left-using mode at the picture's left edge is reported, and still predicted
        if (mbx != 0) {
            ASSERT_EQ(violations, 0u) << trial << ": " << va::sim::last_violation();
        }
        ASSERT_EQ(std::vector<uint8_t>(m_cur->y, m_cur->y + 32 * 32), want) << "trial " << trial;
    }
}

// Random motion for a section: mostly near the macroblock, some far outside the plane.
uint32_t mc_pos_word(std::mt19937& rng, int x4, int y4)
{
    const bool far = rng() % 6 == 0;
    const int px = x4 + (far ? int(rng() % 400) - 200 : int(rng() % 41) - 20);
    const int py = y4 + (far ? int(rng() % 400) - 200 : int(rng() % 41) - 20);
    return va::kCmdMcPos | (uint32_t(py) & 0x3FFF) << 14 | (uint32_t(px) & 0x3FFF);
}

// A chroma residual of random blocks (DC and AC), at least one present.
void put_chroma_residual(std::mt19937& rng, std::vector<uint32_t>& w)
{
    bool dc = rng() % 2;
    uint32_t mask = rng() % 16;
    if (!dc && !mask)
        dc = true;
    w.push_back(va::kCmdResidual | uint32_t(rng() % 52) << 20 | va::kResChroma << 17 | (dc ? 1u << 16 : 0) | mask);
    const int blocks = (dc ? 1 : 0) + __builtin_popcount(mask);
    for (int b = 0; b < blocks; ++b) {
        const int count = 1 + int(rng() % (b == 0 && dc ? 2 : 3));
        for (int k = 0; k < count; ++k) {
            const int level = int(rng() % 41) - 20;
            const bool end = k == count - 1;
            w.push_back(va::coeff_word(level, int(rng() % 2), end, end && b == blocks - 1));
        }
    }
}

// Both chroma sections of a macroblock with the same motion are predicted in one pass:
// what they give must be what each plane's section gives alone. The same sections in
// the other order (Cr first, never taken together) give the reference planes; Cr
// sections whose motion differs, or that are malformed, are not taken together.
TEST_F(Accel, ChromaSectionsTogetherGiveWhatEachGivesAlone)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 16 * 16; ++i) {
        m_ref->u[i] = uint8_t(rng());
        m_ref->v[i] = uint8_t(rng());
    }
    std::unique_ptr<va::SurfaceDesc, void (*)(va::SurfaceDesc*)> kept(va::surf_create(32, 32, 0, 0),
                                                                      [](va::SurfaceDesc* s) { va::surf_delete(s); });
    va::SurfaceDesc* other = kept.get();
    ASSERT_NE(other, nullptr);
    struct Shape {
        uint32_t cb;
        int n, bw, bh;
    };
    static const Shape kShapes[] = {{va::kSectionCb8x8, 1, 8, 8},
                                    {va::kSectionCb8x4, 2, 8, 4},
                                    {va::kSectionCb4x8, 2, 4, 8},
                                    {va::kSectionCb2x2, 16, 2, 2}};
    auto submit_to = [&](va::SurfaceDesc* s, const std::vector<uint32_t>& words) {
        ASSERT_EQ(va::dec_begin(s), 0);
        va::CmdBuffer* b = va::dec_cmd_buf_get();
        ASSERT_NE(b, nullptr);
        std::memcpy(b->words, words.data(), words.size() * 4);
        b->count = uint32_t(words.size());
        ASSERT_EQ(va::dec_cmd_set(b, 0), 0);
        ASSERT_EQ(va::dec_end(), 0);
    };
    int paired = 0;
    for (int trial = 0; trial < 700; ++trial) {
        const Shape& sh = kShapes[rng() % 4];
        const uint32_t mx = 16 * (rng() % 2), my = 16 * (rng() % 2);
        // 0, 1: same motion; 2: Cr moved; 3: Cr malformed; 4: Cr with one block more;
        // 5: Cr of the macroblock beside; 6: Cr's residual malformed
        int kind = int(rng() % 7);
        if (kind == 4 && sh.n == 16)
            kind = 0;  // (a section takes 16 blocks at most)
        const bool broken_cr = kind == 3 || kind == 6;
        const bool uniform = rng() % 2;
        std::vector<uint32_t> motion;  // the triples without the current surface's id
        uint32_t pos = 0;
        for (int b = 0; b < sh.n; ++b) {
            const int bx = (b * sh.bw) % 8, by = (b * sh.bw) / 8 * sh.bh;
            motion.push_back(va::kCmdSurface | m_ref->id);
            motion.push_back(va::kCmdMcOffset | uint32_t(bx / 2) << 12 | uint32_t(by / 2) << 8);
            // one vector for all (the position moves with the block) or one each
            if (b == 0 || !uniform)
                pos = mc_pos_word(rng, int(8 * (mx / 2 + bx)), int(8 * (my / 2 + by)));
            else
                pos = va::kCmdMcPos | ((((motion[2] >> 14) & 0x3FFF) + 8 * uint32_t(by)) & 0x3FFF) << 14 |
                      (((motion[2] & 0x3FFF) + 8 * uint32_t(bx)) & 0x3FFF);
            motion.push_back(pos);
        }
        const uint32_t chroma_end = va::kCmdChromaEnd | (my / 2) << 11 | (mx / 2);
        auto section = [&](va::SurfaceDesc* s, bool cr, int k_cr) {
            std::vector<uint32_t> w = {sh.cb + (cr ? 1u : 0u)};
            for (size_t k = 0; k < motion.size(); ++k) {
                uint32_t x = motion[k];
                if (k % 3 == 0)
                    x |= s->id << 8;
                if (k_cr == 2 && k == motion.size() - 1)
                    x = va::kCmdMcPos | ((x + 1) & 0x3FFF);
                if (k_cr == 3 && k == 0)
                    x = (x & ~0xFFu) | 200u;  // no such surface
                w.push_back(x);
            }
            if (k_cr == 4)  // the first block again, after the others
                for (size_t k = 0; k < 3; ++k)
                    w.push_back(motion[k] | (k == 0 ? s->id << 8 : 0u));
            if (k_cr == 6)
                w.push_back(va::kCmdResidual | 60u << 20 | va::kResChroma << 17 | 1u);  // QP 60
            else if (rng() % 2)
                put_chroma_residual(rng, w);
            w.push_back(k_cr == 5 ? chroma_end ^ 8u : chroma_end);
            return w;
        };
        std::mt19937 keep = rng;
        std::vector<uint32_t> cb = section(m_cur, false, 0);
        std::vector<uint32_t> cr = section(m_cur, true, kind);
        rng = keep;  // the same residuals for the other surface
        std::vector<uint32_t> cb2 = section(other, false, 0);
        std::vector<uint32_t> cr2 = section(other, true, kind);
        std::vector<uint32_t> together = cb;
        together.insert(together.end(), cr.begin(), cr.end());
        std::vector<uint32_t> apart = broken_cr ? std::vector<uint32_t>{} : cr2;
        apart.insert(apart.end(), cb2.begin(), cb2.end());
        va::sim::reset_violations();
        submit_to(m_cur, together);
        EXPECT_EQ(va::sim::violations(), broken_cr ? 1u : 0u) << "trial " << trial << ": " << va::sim::last_violation();
        submit_to(other, apart);
        paired += kind < 2;
        for (int i = 0; i < 16 * 16; ++i) {
            ASSERT_EQ(m_cur->u[i], other->u[i]) << "trial " << trial << ", Cb sample " << i;
            ASSERT_EQ(m_cur->v[i], other->v[i]) << "trial " << trial << ", Cr sample " << i;
        }
    }
    EXPECT_GT(paired, 100);
}

// Motion blocks of a luma section that share a vector are predicted as one block: the
// samples are those of each block predicted alone, here on its own from the reference.
// The blocks come in a random order or in raster order (the order partitions are
// written in), with one vector, one per half (across or down), or one block apart.
TEST_F(Accel, LumaBlocksOfOneVectorPredictAsEachAlone)
{
    std::mt19937 rng(9);
    for (int i = 0; i < 32 * 32; ++i)
        m_ref->y[i] = uint8_t(rng());
    for (int trial = 0; trial < 300; ++trial) {
        const bool small = rng() % 2;
        const int bs = small ? 4 : 8, n = small ? 16 : 4;
        const uint32_t mx = 16 * (rng() % 2), my = 16 * (rng() % 2);
        const bool far = rng() % 4 == 0;
        const int vx = far ? int(rng() % 400) - 200 : int(rng() % 41) - 20;
        const int vy = far ? int(rng() % 400) - 200 : int(rng() % 41) - 20;
        const int odd = rng() % 3 == 0 ? int(rng() % uint32_t(n)) : -1;  // a block with its own vector
        const int halves = int(rng() % 3);                               // 1: the bottom half moved, 2: the right half
        const bool raster = rng() % 2;
        std::vector<uint32_t> w = {small ? va::kSectionLuma4x4 : va::kSectionLuma8x8};
        uint8_t want[16 * 16];
        // blocks in a random order
        std::vector<int> order(size_t(n), 0);
        for (int b = 0; b < n; ++b)
            order[size_t(b)] = b;
        if (!raster)
            std::shuffle(order.begin(), order.end(), rng);
        for (int b : order) {
            const int bx = (b % (16 / bs)) * bs, by = (b / (16 / bs)) * bs;
            const int moved = (halves == 1 && by >= 8) || (halves == 2 && bx >= 8) ? 5 : 0;
            const int px = 4 * (int(mx) + bx) + vx + (b == odd ? 1 : 0) + moved, py = 4 * (int(my) + by) + vy;
            w.push_back(va::kCmdSurface | cur_id() << 8 | m_ref->id);
            w.push_back(va::kCmdMcOffset | uint32_t(bx / 2) << 12 | uint32_t(by / 2) << 8);
            w.push_back(va::kCmdMcPos | (uint32_t(py) & 0x3FFF) << 14 | (uint32_t(px) & 0x3FFF));
            dsp::h264::mc_luma(want + by * 16 + bx, 16, m_ref->y, 32, 32, 32, px, py, bs, bs);
        }
        w.push_back(va::kCmdLumaEnd | my << 11 | mx);
        va::sim::reset_violations();
        submit(w);
        ASSERT_EQ(va::sim::violations(), 0u) << va::sim::last_violation();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(m_cur->y[(int(my) + y) * 32 + int(mx) + x], want[y * 16 + x])
                    << "trial " << trial << " at " << x << "," << y;
    }
}

}  // namespace

namespace {

// The chroma of 8x8 partitions comes as sixteen 2x2 blocks; where each quadrant's
// blocks share a reference and a vector they predict as larger blocks. Random vectors
// per quadrant (equal across, down or not at all), a block now and then with a vector
// or a reference of its own, a quadrant now and then whose positions wrap around their
// 14 bits, and the blocks in raster or in another order: every section gives what its
// blocks give one by one.
TEST_F(Accel, ChromaBlocksOfOneVectorPredictAsEachAlone)
{
    const SurfacePtr kept = second_reference();
    va::SurfaceDesc* other = kept.get();
    ASSERT_NE(other, nullptr);
    std::mt19937 rng(17);
    for (int i = 0; i < 16 * 16; ++i) {
        m_ref->u[i] = uint8_t(rng());
        other->u[i] = uint8_t(rng());
    }
    for (int trial = 0; trial < 400; ++trial) {
        const int mx = 16 * int(rng() % 2), my = 16 * int(rng() % 2);  // luma position
        int vx[4], vy[4];
        for (int q = 0; q < 4; ++q) {
            const bool far = rng() % 5 == 0;
            vx[q] = far ? int(rng() % 600) - 300 : int(rng() % 33) - 16;
            vy[q] = far ? int(rng() % 600) - 300 : int(rng() % 33) - 16;
        }
        switch (rng() % 4) {  // quadrants that agree across, down, everywhere
        case 0: vx[1] = vx[0], vy[1] = vy[0], vx[3] = vx[2], vy[3] = vy[2]; break;
        case 1: vx[2] = vx[0], vy[2] = vy[0], vx[3] = vx[1], vy[3] = vy[1]; break;
        case 2:
            for (int q = 1; q < 4; ++q)
                vx[q] = vx[0], vy[q] = vy[0];
            break;
        default: break;
        }
        if (rng() % 6 == 0) {
            // a quadrant whose first block lies just before the 14 bits of a position
            // wrap: the blocks after it wrap around to the far side
            const int q = int(rng() % 4);
            const int at = 8176 + int(rng() % 16);
            if (rng() % 2)
                vx[q] = at - 8 * (mx / 2 + 4 * (q & 1));
            else
                vy[q] = at - 8 * (my / 2 + 4 * (q >> 1));
        }
        const int odd = rng() % 3 == 0 ? int(rng() % 16) : -1;
        const bool odd_ref = rng() % 2;
        std::vector<int> order(16);
        for (int b = 0; b < 16; ++b)
            order[size_t(b)] = b;
        if (rng() % 4 == 0)
            std::shuffle(order.begin(), order.end(), rng);
        std::vector<uint32_t> w = {va::kSectionCb2x2};
        uint8_t want[8 * 8];
        for (int b : order) {
            const int dx = 2 * (b & 3), dy = 2 * (b >> 2);
            const int q = (dx >= 4 ? 1 : 0) + (dy >= 4 ? 2 : 0);
            const bool own = b == odd;
            va::SurfaceDesc* ref = own && odd_ref ? other : m_ref;
            const int px = 8 * (mx / 2 + dx) + vx[q] + (own && !odd_ref ? 3 : 0), py = 8 * (my / 2 + dy) + vy[q];
            w.push_back(va::kCmdSurface | cur_id() << 8 | ref->id);
            w.push_back(va::kCmdMcOffset | uint32_t(dx / 2) << 12 | uint32_t(dy / 2) << 8);
            w.push_back(va::kCmdMcPos | (uint32_t(py) & 0x3FFF) << 14 | (uint32_t(px) & 0x3FFF));
            // (predicted from the position as its word holds it)
            auto sext14 = [](int v) { return int(uint32_t(v) << 18) >> 18; };
            dsp::h264::mc_chroma(want + dy * 8 + dx, 8, ref->u, 16, 16, 16, sext14(px), sext14(py), 2, 2);
        }
        w.push_back(va::kCmdChromaEnd | uint32_t(my / 2) << 11 | uint32_t(mx / 2));
        va::sim::reset_violations();
        submit(w);
        ASSERT_EQ(va::sim::violations(), 0u) << va::sim::last_violation();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(m_cur->u[(my / 2 + y) * 16 + mx / 2 + x], want[y * 8 + x])
                    << "trial " << trial << " at " << x << "," << y;
    }
}

// Four 8x8 blocks in raster order with one reference and one vector predict as one
// 16x16 block. Blocks that only look so (another reference or vector for one, positions
// that wrap around their 14 bits, a fifth block after them, the surface written as the
// reference, an unknown reference) must not be taken as one: every section gives what
// its blocks give as sections of their own, with the same violations.
TEST_F(Accel, FourBlocksOfOneVectorPredictAsEachAlone)
{
    const SurfacePtr kept = second_reference();
    va::SurfaceDesc* other = kept.get();
    ASSERT_NE(other, nullptr);
    std::mt19937 rng(13);
    for (int i = 0; i < 32 * 32; ++i) {
        m_ref->y[i] = uint8_t(rng());
        other->y[i] = uint8_t(rng());
    }
    struct Block {
        uint32_t ref;
        int bx, by, px, py;
    };
    const int mx = 16, my = 16;
    auto uniform = [&](int vx, int vy, uint32_t ref) {
        std::vector<Block> b;
        for (int q = 0; q < 4; ++q) {
            const int bx = 8 * (q & 1), by = 8 * (q >> 1);
            b.push_back({ref, bx, by, 4 * (mx + bx) + vx, 4 * (my + by) + vy});
        }
        return b;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        uint32_t violations;
    };
    std::vector<Case> cases;
    cases.push_back({"one_vector", uniform(-7, 13, m_ref->id), 0});
    cases.push_back({"one_vector_far_outside", uniform(-2000, 1500, m_ref->id), 0});
    cases.push_back({"other_reference_for_the_last", uniform(5, 2, m_ref->id), 0});
    cases.back().blocks[3].ref = other->id;
    cases.push_back({"other_reference_for_all", uniform(5, 2, other->id), 0});
    cases.push_back({"last_block_moved", uniform(5, 2, m_ref->id), 0});
    cases.back().blocks[3].px += 1;
    cases.push_back({"wrapping_right", uniform(8191 - 20 - 4 * mx, 0, m_ref->id), 0});
    cases.push_back({"wrapping_down", uniform(0, 8191 - 20 - 4 * my, m_ref->id), 0});
    cases.push_back({"just_below_the_wrap", uniform(8191 - 32 - 4 * (mx + 8), 8191 - 32 - 4 * (my + 8), m_ref->id), 0});
    cases.push_back({"fifth_block", uniform(3, 3, m_ref->id), 0});
    cases.back().blocks.push_back({m_ref->id, 8, 8, 4 * (mx + 8) + 40, 4 * (my + 8) - 9});
    cases.push_back({"reads_itself", uniform(-24, -8, m_cur->id), 0});
    cases.push_back({"reads_itself_between_samples", uniform(-21, -10, m_cur->id), 0});
    cases.push_back({"reads_itself_ahead", uniform(23, 10, m_cur->id), 0});
    cases.push_back({"unknown_reference", uniform(1, 1, 250), 1});
    for (const Case& c : cases) {
        std::vector<uint32_t> whole = {va::kSectionLuma8x8}, alone;
        for (const Block& b : c.blocks) {
            const std::vector<uint32_t> words = {va::kCmdSurface | cur_id() << 8 | b.ref,
                                                 va::kCmdMcOffset | uint32_t(b.bx / 2) << 12 | uint32_t(b.by / 2) << 8,
                                                 va::kCmdMcPos | (uint32_t(b.py) & 0x3FFF) << 14 |
                                                     (uint32_t(b.px) & 0x3FFF)};
            whole.insert(whole.end(), words.begin(), words.end());
            alone.push_back(va::kSectionLuma8x8);
            alone.insert(alone.end(), words.begin(), words.end());
            alone.push_back(va::kCmdLumaEnd | uint32_t(my) << 11 | uint32_t(mx));
        }
        whole.push_back(va::kCmdLumaEnd | uint32_t(my) << 11 | uint32_t(mx));
        std::vector<uint8_t> start(32 * 32);
        for (uint8_t& v : start)
            v = uint8_t(rng());
        std::vector<uint8_t> got[2];
        uint64_t violations[2];
        for (int k = 0; k < 2; ++k) {
            std::memcpy(m_cur->y, start.data(), start.size());
            va::sim::reset_violations();
            submit(k == 0 ? whole : alone);
            violations[k] = va::sim::violations();
            got[k].assign(m_cur->y, m_cur->y + 32 * 32);
        }
        EXPECT_EQ(violations[0], c.violations) << c.name << ": " << va::sim::last_violation();
        EXPECT_EQ(violations[1], c.violations) << c.name;
        EXPECT_EQ(got[0], got[1]) << c.name;
        if (c.violations == 0) {
            EXPECT_NE(got[0], start) << c.name << ": nothing predicted";
        }
    }
}

}  // namespace

namespace {

// A skipped or 16x16 macroblock without residual, as the driver writes it (four 8x8
// luma blocks of one vector, one 8x8 block per chroma plane with the first luma block's
// words), is predicted as a whole. Macroblocks of that form and ones that differ from
// it in one word (which must take the section-by-section way) give, in one buffer,
// what their sections give submitted one by one (stopping at the first malformed
// one): the same samples in all three planes and the same violations.
TEST_F(Accel, PlainInterMacroblockGivesWhatItsSectionsGive)
{
    const SurfacePtr kept = second_reference();
    va::SurfaceDesc* other = kept.get();
    ASSERT_NE(other, nullptr);
    std::mt19937 rng(23);
    for (va::SurfaceDesc* s : {m_ref, other})
        for (int i = 0; i < 32 * 32; ++i) {
            s->y[i] = uint8_t(rng());
            if (i < 16 * 16) {
                s->u[i] = uint8_t(rng());
                s->v[i] = uint8_t(rng());
            }
        }
    struct Mb {
        std::vector<uint32_t> sec[3];  // luma, Cb, Cr
    };
    // The macroblock at (mx, my) predicted from ref with vector (vx, vy) in quarter samples.
    auto plain = [&](int mx, int my, int vx, int vy, uint32_t ref) {
        Mb m;
        const uint32_t s = va::kCmdSurface | cur_id() << 8 | ref;
        m.sec[0].push_back(va::kSectionLuma8x8);
        for (int q = 0; q < 4; ++q) {
            const int bx = 8 * (q & 1), by = 8 * (q >> 1);
            m.sec[0].insert(m.sec[0].end(), {s, va::kCmdMcOffset | uint32_t(bx / 2) << 12 | uint32_t(by / 2) << 8,
                                             va::mc_pos_word(4 * (mx + bx) + vx, 4 * (my + by) + vy)});
        }
        m.sec[0].push_back(va::kCmdLumaEnd | uint32_t(my) << 11 | uint32_t(mx));
        for (uint32_t plane = 1; plane <= 2; ++plane)
            m.sec[plane] = {va::kSectionCb8x8 + plane - 1, s, va::kCmdMcOffset,
                            va::mc_pos_word(4 * mx + vx, 4 * my + vy),
                            va::kCmdChromaEnd | uint32_t(my / 2) << 11 | uint32_t(mx / 2)};
        return m;
    };
    struct Case {
        std::string name;
        Mb mb;
        uint32_t violations;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 40; ++i) {  // whole, half and quarter samples; near and far outside
        const int mx = 16 * int(rng() % 2), my = 16 * int(rng() % 2);
        const int range = i % 4 == 3 ? 600 : 80;
        int vx = int(rng() % uint32_t(range)) - range / 2, vy = int(rng() % uint32_t(range)) - range / 2;
        if (i % 4 == 0)
            vx &= ~3, vy &= ~3;
        cases.push_back({"plain_" + std::to_string(i), plain(mx, my, vx, vy, i % 5 == 4 ? other->id : m_ref->id), 0});
    }
    auto changed = [&](const char* name, uint32_t violations, auto change) {
        Mb m = plain(16, 0, 5, -6, m_ref->id);
        change(m);
        cases.push_back({name, m, violations});
    };
    changed("wrapping_right", 0, [&](Mb& m) { m = plain(16, 0, 8191 - 20 - 64, 0, m_ref->id); });
    changed("wrapping_down", 0, [&](Mb& m) { m = plain(16, 0, 0, 8191 - 20, m_ref->id); });
    changed("just_below_the_wrap", 0, [&](Mb& m) { m = plain(0, 0, 8191 - 64, 8191 - 64, m_ref->id); });
    changed("last_luma_block_moved", 0, [](Mb& m) { m.sec[0][12] += 1; });
    changed("last_luma_block_other_reference", 0, [&](Mb& m) { m.sec[0][10] = (m.sec[0][10] & ~0xFFu) | other->id; });
    changed("cb_moved", 0, [](Mb& m) { m.sec[1][3] += 1; });
    changed("cr_moved", 0, [](Mb& m) { m.sec[2][3] += 4; });
    changed("cr_other_reference", 0, [&](Mb& m) { m.sec[2][1] = (m.sec[2][1] & ~0xFFu) | other->id; });
    changed("cr_of_the_macroblock_beside", 0, [](Mb& m) { m.sec[2][4] ^= 8u; });
    changed("cb_in_halves", 0, [](Mb& m) {  // (the vector of plain(16, 0, 5, -6))
        m.sec[1] = {va::kSectionCb8x4,
                    m.sec[1][1],
                    va::kCmdMcOffset,
                    m.sec[1][3],
                    m.sec[1][1],
                    va::kCmdMcOffset | 2u << 8,
                    va::mc_pos_word(4 * 16 + 5, -6 + 32),
                    m.sec[1][4]};
    });
    changed("cr_with_residual", 0, [&](Mb& m) {
        const uint32_t end = m.sec[2].back();
        m.sec[2].pop_back();
        put_chroma_residual(rng, m.sec[2]);
        m.sec[2].push_back(end);
    });
    changed("luma_with_residual", 0, [](Mb& m) {
        m.sec[0].insert(m.sec[0].end() - 1, {va::kCmdResidual | 20u << 20 | va::kResInterLuma << 17 | 1u,
                                             va::coeff_word(9, 0, true, true)});
    });
    changed("reads_itself", 0, [&](Mb& m) { m = plain(16, 16, -64, -64, cur_id()); });
    changed("reads_itself_between_samples", 0, [&](Mb& m) { m = plain(16, 16, -21, -10, cur_id()); });
    changed("unknown_reference", 1, [&](Mb& m) { m = plain(0, 16, 4, 4, 250); });
    changed("outside_the_surface", 1, [&](Mb& m) { m = plain(32, 0, 0, 0, m_ref->id); });
    changed("luma_end_malformed", 1, [](Mb& m) { m.sec[0][13] = va::kCmdChromaEnd | 16u >> 1; });
    changed("cr_end_missing", 1, [](Mb& m) { m.sec[2].pop_back(); });
    for (const Case& c : cases) {
        std::vector<uint32_t> whole;
        for (const std::vector<uint32_t>& s : c.mb.sec)
            whole.insert(whole.end(), s.begin(), s.end());
        std::vector<uint8_t> start(32 * 32 + 2 * 16 * 16);
        for (uint8_t& v : start)
            v = uint8_t(rng());
        std::vector<uint8_t> got[2];
        uint64_t violations[2];
        for (int k = 0; k < 2; ++k) {
            std::memcpy(m_cur->y, start.data(), 32 * 32);
            std::memcpy(m_cur->u, start.data() + 32 * 32, 16 * 16);
            std::memcpy(m_cur->v, start.data() + 32 * 32 + 16 * 16, 16 * 16);
            va::sim::reset_violations();
            if (k == 0) {
                submit(whole);
            } else {
                for (const std::vector<uint32_t>& s : c.mb.sec)
                    if (va::sim::violations() == 0)
                        submit(s);
            }
            violations[k] = va::sim::violations();
            got[k].assign(m_cur->y, m_cur->y + 32 * 32);
            got[k].insert(got[k].end(), m_cur->u, m_cur->u + 16 * 16);
            got[k].insert(got[k].end(), m_cur->v, m_cur->v + 16 * 16);
        }
        EXPECT_EQ(violations[0], c.violations) << c.name << ": " << va::sim::last_violation();
        EXPECT_EQ(violations[1], c.violations) << c.name;
        EXPECT_EQ(got[0], got[1]) << c.name;
        if (c.violations == 0) {
            EXPECT_NE(got[0], start) << c.name << ": nothing predicted";
        }
    }
}

}  // namespace
