// The commands of inter macroblocks as the decoder writes them (positions found for
// the whole macroblock at once, the Cr motion words copied from the Cb ones) against
// the general writer, word for word.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/video/accel/h264hw_internal.h"

namespace {

using h264hw::MbState;

struct Macroblock {
    std::vector<uint8_t> pics;
    std::vector<int16_t> mvs;
    h264hw::Ctx c{};
    MbState m{};
};

// A vector: mostly small, some reaching past the picture's edge, a few at the ends of
// the 16-bit range.
void random_vector(std::mt19937& rng, int wpx, int hpx, int16_t* v)
{
    const int kind = int(rng() % 12);
    for (int k = 0; k < 2; ++k) {
        const int size = 4 * (k == 0 ? wpx : hpx);
        int value;
        if (kind < 7)
            value = int(rng() % 129) - 64;
        else if (kind < 11)
            value = int(rng() % uint32_t(2 * size + 800)) - size - 400;
        else
            value = rng() % 2 ? 32767 - int(rng() % 8) : -32768 + int(rng() % 8);
        v[k] = int16_t(value);
    }
}

TEST(InterCommands, FastFormEqualsTheGeneralWriter)
{
    std::mt19937 rng(4711);
    static const int kClasses[] = {h264hw::kClassPSkip, h264hw::kClassP16x16, h264hw::kClassP16x8,
                                   h264hw::kClassP8x16, h264hw::kClassP8x8,   h264hw::kClassP8x8Ref0};
    int split_inside = 0, quadrants_inside = 0, halves_inside = 0;
    std::vector<uint32_t> fast_words(plat::vaccel::kMaxWordsPerMb + h264hw::kCoeffScratchWords),
        plain_words(fast_words.size());
    for (int trial = 0; trial < 40000; ++trial) {
        Macroblock s;
        s.c.width_mbs = 1 + int(rng() % 50);
        s.c.height_mbs = 1 + int(rng() % 40);
        s.c.pic_size = s.c.width_mbs * s.c.height_mbs;
        const int wpx = 16 * s.c.width_mbs, hpx = 16 * s.c.height_mbs;
        s.pics.assign(size_t(16 * s.c.pic_size), 0);
        s.mvs.assign(size_t(32 * s.c.pic_size), 0);
        s.c.ref_pic = s.pics.data();
        s.c.mvs = s.mvs.data();
        MbState& m = s.m;
        // often at an edge of the picture
        const int pick = int(rng() % 4);
        m.col = pick == 0 ? 0 : pick == 1 ? s.c.width_mbs - 1 : int(rng() % uint32_t(s.c.width_mbs));
        m.row = rng() % 3 == 0 ? (rng() % 2 ? 0 : s.c.height_mbs - 1) : int(rng() % uint32_t(s.c.height_mbs));
        m.addr = m.row * s.c.width_mbs + m.col;
        m.mb_class = kClasses[rng() % 6];

        // motion: a vector and a surface per quadrant, split further in 8x8 macroblocks
        uint8_t* pics = &s.pics[size_t(16 * m.addr)];
        int16_t* mvs = &s.mvs[size_t(32 * m.addr)];
        int16_t quad_mv[4][2];
        uint8_t quad_pic[4];
        for (int q = 0; q < 4; ++q) {
            // a quadrant often repeats the one before (merges across or down)
            if (q > 0 && rng() % 3 == 0) {
                const int from = rng() % 2 ? q - 1 : (q >= 2 ? q - 2 : 0);
                quad_mv[q][0] = quad_mv[from][0];
                quad_mv[q][1] = quad_mv[from][1];
                quad_pic[q] = quad_pic[from];
            } else {
                random_vector(rng, wpx, hpx, quad_mv[q]);
                quad_pic[q] = uint8_t(1 + rng() % 3);
            }
        }
        const int cls = m.mb_class;
        auto quad_of = [&](int r) {
            const int q = 2 * (r >> 3) + ((r >> 1) & 1);
            if (cls == h264hw::kClassPSkip || cls == h264hw::kClassP16x16)
                return 0;
            if (cls == h264hw::kClassP16x8)
                return q & 2;
            if (cls == h264hw::kClassP8x16)
                return q & 1;
            return q;
        };
        int sub[4];
        for (int& t : sub)
            t = rng() % 2 ? 0 : int(rng() % 4);
        const bool split_class = cls == h264hw::kClassP8x8 || cls == h264hw::kClassP8x8Ref0;
        for (int r = 0; r < 16; ++r) {
            const int q = quad_of(r);
            pics[r] = quad_pic[q];
            mvs[2 * r] = quad_mv[q][0];
            mvs[2 * r + 1] = quad_mv[q][1];
        }
        if (split_class) {
            // 8x4: the lower pair moves apart; 4x8: the right pair; 4x4: each block
            // (and now and then keeps the quadrant's vector all the same)
            for (int q = 0; q < 4; ++q) {
                const int first = 8 * (q >> 1) + 2 * (q & 1);
                int16_t second[2];
                random_vector(rng, wpx, hpx, second);
                for (int k = 1; k < 4; ++k) {
                    const int r = first + (k & 1) + 4 * (k >> 1);
                    const bool moves = (sub[q] == 1 && k >= 2) || (sub[q] == 2 && (k & 1)) || sub[q] == 3;
                    if (!moves || rng() % 4 == 0)
                        continue;
                    if (sub[q] == 3)
                        random_vector(rng, wpx, hpx, second);
                    mvs[2 * r] = second[0];
                    mvs[2 * r + 1] = second[1];
                }
            }
        }

        // residual words of any length, or none
        m.qp = int(rng() % 52);
        m.qpc = int(rng() % 40);
        m.luma_coded = uint16_t(rng());
        m.chroma_coded[0] = uint8_t(rng() % 16);
        m.chroma_coded[1] = uint8_t(rng() % 16);
        m.dc_coded = uint8_t(rng() % 8);
        m.luma_words = uint16_t(rng() % 3 == 0 ? 0 : rng() % 40);
        m.chroma_words[0] = uint8_t(rng() % 2 ? 0 : rng() % 20);
        m.chroma_words[1] = uint8_t(rng() % 2 ? 0 : rng() % 20);
        for (uint32_t& w : m.luma_word)
            w = uint32_t(rng());
        for (auto& plane : m.chroma_word)
            for (uint32_t& w : plane)
                w = uint32_t(rng());

        // what the fast forms take: every block far enough inside the bounds
        bool inside = true;
        for (int r = 0; r < 16; ++r) {
            const int px = 4 * (16 * m.col + 4 * (r & 3)) + mvs[2 * r];
            const int py = 4 * (16 * m.row + 4 * (r >> 2)) + mvs[2 * r + 1];
            inside = inside && px >= -96 && px <= 4 * (wpx + 4) && py >= -96 && py <= 4 * (hpx + 4);
        }
        if (inside && split_class)
            ++(sub[0] | sub[1] | sub[2] | sub[3] ? split_inside : quadrants_inside);
        if (inside && (cls == h264hw::kClassP16x8 || cls == h264hw::kClassP8x16))
            ++halves_inside;

        const uint32_t cur_id = 1 + rng() % 255;
        plat::vaccel::CmdBuffer fast{fast_words.data(), 0, uint32_t(fast_words.size())};
        plat::vaccel::CmdBuffer plain{plain_words.data(), 0, uint32_t(plain_words.size())};
        h264hw::inter_commands(&s.c, &fast, m, cur_id);
        h264hw::inter_commands_plain(&s.c, &plain, m, cur_id);
        ASSERT_EQ(fast.count, plain.count) << "trial " << trial << ", class " << cls;
        for (uint32_t i = 0; i < plain.count; ++i)
            ASSERT_EQ(fast_words[i], plain_words[i]) << "trial " << trial << ", class " << cls << ", word " << i;
    }
    EXPECT_GT(split_inside, 1000);
    EXPECT_GT(quadrants_inside, 400);
    EXPECT_GT(halves_inside, 2000);
}

}  // namespace
