// The motion of coded inter macroblocks as the parser reads it (partitions predicted
// from a grid of the neighbouring blocks, vector differences read two at a time)
// against the general prediction partition by partition through the picture's arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/accel/h264hw_internal.h"

namespace {

constexpr int kW = 3, kH = 3, kN = kW * kH;

class Bits {
public:
    void u(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void ue(uint32_t v)
    {
        const uint64_t x = uint64_t(v) + 1;
        const int len = 64 - __builtin_clzll(x);
        u(0, len - 1);
        for (int i = len - 1; i >= 0; --i)
            bit(uint32_t(x >> i) & 1);
    }
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b((m_bits.size() + 7) / 8);
        for (size_t i = 0; i < m_bits.size(); ++i)
            b[i / 8] = uint8_t(b[i / 8] | m_bits[i] << (7 - i % 8));
        return b;
    }
    size_t size() const { return m_bits.size(); }

private:
    void bit(uint32_t b) { m_bits.push_back(uint8_t(b)); }
    std::vector<uint8_t> m_bits;
};

struct Picture {
    std::vector<uint8_t> refs = std::vector<uint8_t>(16 * kN), pics = std::vector<uint8_t>(16 * kN);
    std::vector<int16_t> mvs = std::vector<int16_t>(32 * kN);
    h264hw::PictureBuffer ref_pic[4]{};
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
        for (int i = 0; i < 4; ++i) {
            ref_pic[i].words.id = uint32_t(11 + i);
            c.ref_list[i].pic = &ref_pic[i];
        }
    }
};

int16_t random_component(std::mt19937& rng)
{
    static const int16_t kExtreme[] = {-32768, 32767, -1, 1, 300, -300};
    const int kind = int(rng() % 8);
    if (kind == 0)
        return 0;
    if (kind == 1)
        return kExtreme[rng() % 6];
    return int16_t(int(rng() % 7) - 3);
}

// Differences mostly small (so that predictions meet and cancel), some of long codes
// (read by the general reader) and a few outside 16 bits (refused).
int32_t random_mvd(std::mt19937& rng)
{
    const int kind = int(rng() % 16);
    if (kind == 0)
        return int32_t(rng() % 65536) - 32768;
    if (kind == 1)
        return int32_t(rng() % 200) - 100;
    if (kind == 2 && rng() % 8 == 0)
        return rng() % 2 ? 32768 + int32_t(rng() % 100) : -32769 - int32_t(rng() % 100);
    return int32_t(rng() % 9) - 4;
}

// Random neighbourhoods (intra blocks whose arrays hold stale vectors, references 0 to
// 3, any neighbour missing, the macroblock at every place of the picture), every
// macroblock and sub-macroblock shape, list lengths read as nothing, one bit and ue(v),
// references past the list, the input ending anywhere after the syntax.
TEST(InterMotion, FastFormEqualsTheGeneralPrediction)
{
    std::mt19937 rng(47);
    Picture fast, plain;
    static const int kClasses[] = {h264hw::kClassP16x16, h264hw::kClassP16x8, h264hw::kClassP8x16, h264hw::kClassP8x8,
                                   h264hw::kClassP8x8Ref0};
    static const int kActive[] = {0, 1, 2, 3};
    int parsed[9] = {}, refused = 0, long_codes = 0;
    for (int trial = 0; trial < 60000; ++trial) {
        const int cur = int(rng() % kN), col = cur % kW, row = cur / kW;
        for (int a = 0; a < kN; ++a) {
            const int kind = int(rng() % 6);
            for (int r = 0; r < 16; ++r) {
                // a neighbour is often one block of motion, sometimes split
                const bool own = r == 0 || rng() % 4 == 0;
                const size_t i = size_t(16 * a + r), f = size_t(16 * a);
                fast.refs[i] = own ? (kind == 0 ? 0xFF : uint8_t(kind <= 2 ? 0 : rng() % 4)) : fast.refs[f];
                fast.pics[i] = uint8_t(rng());
                fast.mvs[2 * i] = own ? (kind == 1 ? 0 : random_component(rng)) : fast.mvs[2 * f];
                fast.mvs[2 * i + 1] = own ? (kind == 1 ? 0 : random_component(rng)) : fast.mvs[2 * f + 1];
            }
        }
        plain.refs = fast.refs;
        plain.pics = fast.pics;
        plain.mvs = fast.mvs;

        // neighbours outside the picture are never there; others at random
        unsigned there = 0;
        if (row > 0)
            there |= 1;  // B
        if (col > 0)
            there |= 2;  // A
        if (row > 0 && col > 0)
            there |= 32;  // D
        if (row > 0 && col + 1 < kW)
            there |= 64;  // C
        const unsigned avail = there & (rng() % 3 == 0 ? unsigned(rng()) : 0xFFu);
        const int cls = kClasses[rng() % 5];
        const int active = kActive[rng() % 4];
        const int listed = 1 + int(rng() % 4);  // the list may be shorter than the active length
        for (Picture* p : {&fast, &plain}) {
            p->m.addr = cur;
            p->m.col = col;
            p->m.row = row;
            p->m.avail = avail;
            p->m.mb_class = cls;
            p->m.done = uint16_t(rng());
            p->c.sh.num_ref_idx_l0_active_minus1 = active;
            p->c.ref_count = listed;
        }

        Bits bits;
        bits.u(rng() & 0x7F, int(rng() % 8));  // the syntax starts at any bit
        const size_t start = bits.size();
        auto put_ref = [&] {
            const uint32_t r = uint32_t(rng() % uint32_t(active + 1));
            if (active == 1)
                bits.u(r ^ 1, 1);
            else if (active > 1)
                bits.ue(rng() % 32 == 0 ? uint32_t(active + 1) : r);
        };
        auto put_mvd = [&] {
            const int32_t x = random_mvd(rng), y = random_mvd(rng);
            long_codes += (x < -2047 || x > 2048 || y < -2047 || y > 2048) ? 1 : 0;
            bits.se(x);
            bits.se(y);
        };
        int partitions = 1;
        if (cls == h264hw::kClassP16x8 || cls == h264hw::kClassP8x16) {
            partitions = 2;
        } else if (cls != h264hw::kClassP16x16) {
            uint32_t sub[4];
            partitions = 0;
            for (uint32_t& s : sub) {
                s = rng() % 64 == 0 ? 4 : (rng() % 3 == 0 ? 0 : rng() % 4);  // 4: out of range
                bits.ue(s);
                partitions += s == 0 ? 1 : s == 3 ? 4 : 2;
            }
            if (cls == h264hw::kClassP8x8Ref0)
                partitions = -partitions;  // no references to write
        }
        const int refs_to_write = cls == h264hw::kClassP8x8Ref0 ? 0 : (cls == h264hw::kClassP8x8 ? 4 : partitions);
        for (int i = 0; i < refs_to_write; ++i)
            put_ref();
        for (int i = 0; i < (partitions < 0 ? -partitions : partitions); ++i)
            put_mvd();
        const size_t syntax_end = bits.size();
        bits.u(uint32_t(rng()), int(rng() % 33));  // what follows, up to nothing
        bits.u(uint32_t(rng()), int(rng() % 33));
        const std::vector<uint8_t> data = bits.bytes();

        dsp::BitReader bf, bp;
        bf.init(data.data(), data.size());
        bp.init(data.data(), data.size());
        bf.pos = bp.pos = start;
        const int rf = h264hw::inter_motion(&fast.c, &fast.m, bf);
        const int rp = h264hw::inter_motion_plain(&plain.c, &plain.m, bp);
        ASSERT_EQ(rf, rp) << "trial " << trial;
        if (rp < 0) {
            ++refused;
            continue;
        }
        ASSERT_EQ(bp.pos, syntax_end) << "trial " << trial;
        ASSERT_EQ(bf.pos, bp.pos) << "trial " << trial;
        ASSERT_EQ(fast.refs, plain.refs) << "trial " << trial;
        ASSERT_EQ(fast.pics, plain.pics) << "trial " << trial;
        ASSERT_EQ(fast.mvs, plain.mvs) << "trial " << trial << ", class " << cls << ", avail " << avail;
        ASSERT_EQ(fast.m.done, plain.m.done);
        ++parsed[cls];
    }
    for (int cls : kClasses)
        EXPECT_GT(parsed[cls], 2000) << "class " << cls;
    EXPECT_GT(refused, 1000);
    EXPECT_GT(long_codes, 1000);
}

}  // namespace
