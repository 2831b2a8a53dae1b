// The neighbours a macroblock may predict from, as the parser finds them without slice
// groups (by where the slice starts), against the rule they stand for: decoded in this
// picture and in the same slice. The pictures are decoded as the decoder goes: slices
// starting anywhere, slices covering macroblocks an earlier slice decoded, slices cut
// short by an error, and pictures whose slice numbers repeat those of the one before.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/video/accel/h264hw_internal.h"

namespace {

struct Picture {
    std::vector<uint32_t> info, slice_id;
    h264hw::Pps pps{};
    h264hw::Ctx c{};
    h264hw::MbState m{};

    Picture(int w, int h) : info(size_t(w * h)), slice_id(size_t(w * h))
    {
        c.width_mbs = w;
        c.height_mbs = h;
        c.pic_size = w * h;
        c.mb_info = info.data();
        c.slice_id = slice_id.data();
        c.active_pps = &pps;
    }
};

TEST(Neighbours, SliceStartRuleEqualsDecodedInTheSameSlice)
{
    struct Size {
        int w, h;
    };
    // one column, one row, and pictures whose rows are shorter than most slices
    const Size kSizes[] = {{1, 4}, {4, 1}, {2, 3}, {3, 3}, {5, 4}, {11, 9}};
    std::mt19937 rng(3);
    unsigned seen = 0;  // every neighbour was found there at least once
    int compared = 0;
    for (const Size& size : kSizes) {
        Picture p(size.w, size.h);
        const int n = size.w * size.h;
        for (int picture = 0; picture < 300; ++picture) {
            // a new picture: the information words are cleared, the slice numbers kept
            std::fill(p.info.begin(), p.info.end(), 0u);
            p.c.slice_count = 0;
            for (int slice = 0; slice < 4; ++slice) {
                ++p.c.slice_count;
                // mostly where the slice before ended, sometimes anywhere (also over
                // macroblocks decoded already)
                const int first = int(rng() % uint32_t(n));
                const int length = 1 + int(rng() % uint32_t(n));
                const bool cut = rng() % 4 == 0;
                p.c.sh.first_mb_in_slice = uint32_t(first);
                for (int addr = first; addr < n && addr < first + length; ++addr) {
                    p.m.addr = addr;
                    p.m.col = addr % size.w;
                    p.m.row = addr / size.w;
                    p.slice_id[size_t(addr)] = uint32_t(p.c.slice_count);
                    const unsigned plain = h264hw::mb_neighbours_plain(&p.c, &p.m);
                    ASSERT_EQ(h264hw::mb_neighbours(&p.c, &p.m), plain)
                        << size.w << "x" << size.h << " picture " << picture << " slice from " << first << " at "
                        << addr;
                    seen |= plain;
                    ++compared;
                    if (cut && addr == first + length / 2) {
                        p.info[size_t(addr)] &= ~h264hw::kInfoDecoded;  // a macroblock in error ends the slice
                        break;
                    }
                    p.info[size_t(addr)] = h264hw::kInfoDecoded | (rng() & h264hw::kInfoIntra);
                }
            }
        }
    }
    EXPECT_EQ(seen, 0x63u);  // B, A, D, C
    EXPECT_GT(compared, 10000);
}

}  // namespace
