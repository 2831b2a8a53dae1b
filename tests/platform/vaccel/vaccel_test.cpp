// The software accelerator on hand-written command buffers: surfaces, what a command
// does to the samples, and malformed commands skipped and counted.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/vaccel/vaccel.h"

namespace {

namespace va = plat::vaccel;

class Accel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(va::init(1), 0);
        ASSERT_EQ(va::dec_init(6, 0, 1), 0);
        cur_ = va::surf_create(32, 32, 0, 0);
        ref_ = va::surf_create(32, 32, 0, 0);
        ASSERT_TRUE(cur_ && ref_);
        ASSERT_EQ(va::dec_set_ref_surf(cur_, -1), 0);
        ASSERT_EQ(va::dec_set_ref_surf(ref_, -1), 0);
        va::sim::reset_violations();
    }
    void TearDown() override
    {
        va::surf_delete(cur_);
        va::surf_delete(ref_);
        va::dec_deinit();
        va::deinit();
        EXPECT_EQ(va::sim::surfaces_alive(), 0);
    }
    // Submits the words as one slice-decode buffer.
    void submit(const std::vector<uint32_t>& words)
    {
        ASSERT_EQ(va::dec_begin(cur_), 0);
        va::CmdBuffer* b = va::dec_cmd_buf_get();
        ASSERT_NE(b, nullptr);
        std::memcpy(b->words, words.data(), words.size() * 4);
        b->count = uint32_t(words.size());
        ASSERT_EQ(va::dec_cmd_set(b, 0), 0);
        ASSERT_EQ(va::dec_end(), 0);
    }
    uint32_t cur_id() const { return cur_->id; }
    va::SurfaceDesc* cur_ = nullptr;
    va::SurfaceDesc* ref_ = nullptr;
};

TEST_F(Accel, SurfacesHavePitchEqualToWidthAndStartBlack)
{
    EXPECT_EQ(cur_->pitch_y, 32u);
    EXPECT_EQ(cur_->pitch_c, 16u);
    EXPECT_EQ(cur_->width_c, 16u);
    EXPECT_NE(cur_->id, ref_->id);
    EXPECT_GE(cur_->id, 1u);
    EXPECT_LE(cur_->id, 255u);
    EXPECT_EQ(cur_->y[0], 0);
    EXPECT_EQ(cur_->u[0], 128);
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
            ASSERT_EQ(cur_->y[y * 32 + x], 132) << x << "," << y;
    EXPECT_EQ(cur_->u[0], 128);
}

TEST_F(Accel, PcmCommandWritesItsSamples)
{
    std::vector<uint32_t> w = {va::kCmdPcm | 16u << 11 | 16u};
    for (int i = 0; i < 96; ++i)
        w.push_back(0x04030201u + 0x04040404u * uint32_t(i));
    submit(w);
    EXPECT_EQ(va::sim::violations(), 0u);
    EXPECT_EQ(cur_->y[16 * 32 + 16], 1);
    EXPECT_EQ(cur_->y[16 * 32 + 17], 2);
    EXPECT_EQ(cur_->y[31 * 32 + 31], 0);  // sample 255 wraps to 0 in this pattern
    EXPECT_EQ(cur_->u[8 * 16 + 8], 1);    // sample 256
    EXPECT_EQ(cur_->v[8 * 16 + 8], 65);   // sample 320
}

// A motion block fetched far outside the reference reads only its edge samples.
TEST_F(Accel, MotionFarOutsideReadsTheEdge)
{
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ref_->y[y * 32 + x] = uint8_t(x + 100);
    std::vector<uint32_t> w = {va::kSectionLuma8x8};
    for (int q = 0; q < 4; ++q) {
        w.push_back(va::kCmdSurface | cur_id() << 8 | ref_->id);
        w.push_back(va::kCmdMcOffset | uint32_t(4 * (q & 1)) << 12 | uint32_t(4 * (q >> 1)) << 8);
        int px = -90 + 1, py = 40 * 4 + 3;  // far left, below: column 0 everywhere
        w.push_back(va::kCmdMcPos | (uint32_t(py) & 0x3FFF) << 14 | (uint32_t(px) & 0x3FFF));
    }
    w.push_back(va::kCmdLumaEnd);
    submit(w);
    EXPECT_EQ(va::sim::violations(), 0u) << va::sim::last_violation();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(cur_->y[y * 32 + x], 100);
}

struct Malformed {
    const char* name;
    std::vector<uint32_t> words;  // {cur} and {ref} stand for the surface ids
};

std::vector<Malformed> malformed_cases()
{
    const uint32_t CUR = 0xEE, REF = 0xEF;  // replaced below
    return {
        {"unknown_word", {0x12345678}},
        {"intra_outside_the_surface", {va::kCmdSurface | CUR << 8, va::kCmdPredPos | 32u << 13 | 0u << 2 | 1,
                                       va::kCmdMode | va::kModeDC, va::kCmdLumaEnd}},
        {"run_past_the_block", {va::kSectionLuma8x8, va::kCmdResidual | 20u << 20 | va::kResInterLuma << 17 | 1u,
                                va::coeff_word(1, 14, false, false), va::coeff_word(1, 3, true, true),
                                va::kCmdLumaEnd}},
        {"unknown_reference", {va::kSectionLuma8x8, va::kCmdSurface | CUR << 8 | 200u, va::kCmdMcOffset,
                               va::kCmdMcPos, va::kCmdLumaEnd}},
        {"unknown_section", {0x777, va::kCmdLumaEnd}},
        {"residual_without_end", {va::kSectionLuma8x8, va::kCmdResidual | 20u << 20 | va::kResInterLuma << 17 | 1u,
                                  va::coeff_word(1, 0, false, false)}},
        {"qp_above_51", {va::kCmdSurface | CUR << 8, va::kCmdPredPos, va::kCmdQp4x4 | 60u << 20}},
        {"more_than_16_motion_blocks", [&] {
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
            x = (x & ~0xFFu) | ref_->id;
    }
    submit(w);
    EXPECT_GE(va::sim::violations(), 1u) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Buffers, MalformedCommands, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Accel, DeblockingRowMustMatchThePicture)
{
    ASSERT_EQ(va::deb_begin(cur_), 0);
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

TEST_F(Accel, SessionsNeedAKnownSurface)
{
    va::SurfaceDesc fake = *cur_;
    EXPECT_NE(va::dec_begin(&fake), 0);
    EXPECT_EQ(va::dec_cmd_buf_get(), nullptr);
    va::SurfaceDesc* unregistered = va::surf_create(16, 16, 0, 0);
    EXPECT_EQ(va::dec_begin(unregistered), 0);  // may be current; commands cannot name it as a reference
    va::dec_end();
    va::surf_delete(unregistered);
}

}  // namespace
