// The motion of a skipped macroblock as the parser finds it (the neighbours' blocks
// read straight from the arrays) against the general prediction of a 16x16 block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/accel/h264hw_internal.h"

namespace {

constexpr int kW = 3, kH = 3, kN = kW * kH, kCur = 4;  // the middle macroblock

struct Picture {
    std::vector<uint8_t> refs = std::vector<uint8_t>(16 * kN), pics = std::vector<uint8_t>(16 * kN);
    std::vector<int16_t> mvs = std::vector<int16_t>(32 * kN);
    h264hw::PictureBuffer ref_pic{};
    h264hw::Ctx c{};
    h264hw::MbState m{};

    Picture()
    {
        c.width_mbs = kW;
        c.height_mbs = kH;
        c.pic_size = kN;
        c.ref_idx = refs.data();
        c.ref_pic = pics.data();
        c.mvs = mvs.data();
        ref_pic.words.id = 7;
        c.ref_list[0].pic = &ref_pic;
        c.ref_count = 1;
        m.addr = kCur;
        m.col = kCur % kW;
        m.row = kCur / kW;
    }
};

int16_t random_component(std::mt19937& rng)
{
    static const int16_t kExtreme[] = {-32768, 32767, -1, 1};
    const int kind = int(rng() % 8);
    if (kind == 0)
        return 0;
    if (kind == 1)
        return kExtreme[rng() % 4];
    return int16_t(int(rng() % 9) - 4);
}

// Neighbours of every kind: intra (no reference; a vector left in the array must not
// count), reference 0 still or moving, other references; any of A, B, C, D missing.
TEST(SkipMotion, FastFormEqualsTheGeneralPrediction)
{
    std::mt19937 rng(5);
    Picture fast, plain;
    int zero = 0, single = 0, median = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        for (int a = 0; a < kN; ++a) {
            if (a == kCur)
                continue;
            const int kind = int(rng() % 5);
            for (int r = 0; r < 16; ++r) {
                fast.refs[size_t(16 * a + r)] = kind == 0 ? 0xFF : uint8_t(kind <= 2 ? 0 : rng() % 3);
                fast.mvs[size_t(32 * a + 2 * r)] = kind == 1 ? 0 : random_component(rng);
                fast.mvs[size_t(32 * a + 2 * r + 1)] = kind == 1 ? 0 : random_component(rng);
            }
        }
        // the current macroblock's arrays hold whatever came before
        for (int r = 0; r < 16; ++r) {
            fast.refs[size_t(16 * kCur + r)] = uint8_t(rng());
            fast.pics[size_t(16 * kCur + r)] = uint8_t(rng());
        }
        plain.refs = fast.refs;
        plain.pics = fast.pics;
        plain.mvs = fast.mvs;
        fast.m.avail = plain.m.avail = rng() & 0x63;  // B, A, D, C
        fast.m.done = plain.m.done = uint16_t(rng());

        ASSERT_EQ(h264hw::skip_motion(&fast.c, &fast.m), 0);
        ASSERT_EQ(h264hw::skip_motion_plain(&plain.c, &plain.m), 0);
        ASSERT_EQ(fast.refs, plain.refs) << "trial " << trial;
        ASSERT_EQ(fast.pics, plain.pics) << "trial " << trial;
        ASSERT_EQ(fast.mvs, plain.mvs) << "trial " << trial << ", avail " << plain.m.avail;
        ASSERT_EQ(fast.m.done, plain.m.done);

        const int16_t* mv = &plain.mvs[32 * kCur];
        bool same_as_neighbour = false;
        for (int nb : {16 * 3 + 3, 16 * 1 + 12, 16 * 2 + 12, 16 * 0 + 15})  // A, B, C, D
            same_as_neighbour = same_as_neighbour || (std::memcmp(mv, &plain.mvs[size_t(2 * nb)], 4) == 0);
        if (mv[0] == 0 && mv[1] == 0)
            ++zero;
        else if (same_as_neighbour)
            ++single;
        else
            ++median;
    }
    // each way to the vector was taken often
    EXPECT_GT(zero, 1000);
    EXPECT_GT(single, 1000);
    EXPECT_GT(median, 200);
}

TEST(SkipMotion, RefusedWithoutAPictureToCopyFrom)
{
    for (int forms = 0; forms < 2; ++forms) {
        Picture p;
        p.c.ref_list[0].pic = nullptr;
        auto run = forms ? h264hw::skip_motion : h264hw::skip_motion_plain;
        EXPECT_EQ(run(&p.c, &p.m), -1);
        p.c.ref_list[0].pic = &p.ref_pic;
        p.c.ref_count = 0;
        EXPECT_EQ(run(&p.c, &p.m), -1);
    }
}

}  // namespace
