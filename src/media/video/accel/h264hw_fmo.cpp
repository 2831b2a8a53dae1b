// Slice-group maps (flexible macroblock ordering) and the macroblock walk.
#include "media/video/accel/h264hw_internal.h"

namespace h264hw {

// Writes one group number per macroblock address. The change cycle comes from the slice header, so
// a map of types 3 to 5 holds only for slices with the same cycle. On -1 the map may already be
// partly overwritten.
int fmo_build_map(Ctx* c)
{
    const Pps* p = c->active_pps;
    uint16_t* map = c->slice_group_map;
    int size = c->pic_size, w = c->width_mbs, h = c->height_mbs;
    int n = p->num_slice_groups_minus1 + 1;
    if (n == 1) {
        for (int i = 0; i < size; ++i)
            map[i] = 0;
        return 0;
    }
    int dir = p->slice_group_change_direction_flag;
    uint32_t units0 = uint32_t(c->sh.slice_group_change_cycle) * (p->slice_group_change_rate_minus1 + 1);
    // Compared unsigned before narrowing, so a huge count becomes size instead of a negative int.
    int in_group0 = units0 > uint32_t(size) ? size : int(units0);
    switch (p->slice_group_map_type) {
    case 0: {
        // Checking all runs before the fill keeps the int sums below from overflowing.
        for (int g = 0; g < n; ++g)
            if (p->run_length_minus1[g] >= uint32_t(size))
                return -1;
        int i = 0;
        do {
            // The runs repeat until the picture is full; each advances i by at least one, so the
            // loop ends. Runs of 2 and 1 over 7 macroblocks give 0 0 1 0 0 1 0.
            for (int g = 0; g < n && i < size; i += p->run_length_minus1[g++] + 1)
                for (uint32_t j = 0; j <= p->run_length_minus1[g] && i + int(j) < size; ++j)
                    map[i + j] = static_cast<uint16_t>(g);
        } while (i < size);
        return 0;
    }
    case 1:
        // Each row is shifted by half the group count: with w = 4 and n = 2 the rows alternate 0 1
        // 0 1 and 1 0 1 0.
        for (int i = 0; i < size; ++i)
            map[i] = static_cast<uint16_t>(((i % w) + (((i / w) * n) / 2)) % n);
        return 0;
    case 2:
        for (int i = 0; i < size; ++i)
            map[i] = static_cast<uint16_t>(n - 1);
        // Descending order lets the lower group win where rectangles overlap; what none covers
        // stays in group n - 1.
        for (int g = n - 2; g >= 0; --g) {
            if (p->top_left[g] >= uint32_t(size) || p->bottom_right[g] >= uint32_t(size))
                return -1;
            int ytl = p->top_left[g] / w, xtl = p->top_left[g] % w;
            int ybr = p->bottom_right[g] / w, xbr = p->bottom_right[g] % w;
            for (int y = ytl; y <= ybr; ++y)
                for (int x = xtl; x <= xbr; ++x)
                    map[y * w + x] = static_cast<uint16_t>(g);
        }
        return 0;
    case 3: {
        for (int i = 0; i < size; ++i)
            map[i] = 1;
        int x = (w - dir) / 2, y = (h - dir) / 2;
        int left = x, top = y, right = x, bottom = y;
        int xdir = dir - 1, ydir = dir;
        long guard = 4L * size + 16;
        // A spiral from the centre. k counts only newly taken macroblocks, since along the picture
        // border the walk can revisit taken ones; guard bounds the steps. In a 4x4 picture with
        // dir 0 the first four (x, y) are (2,2), (1,2), (1,1), (2,1).
        for (int k = 0; k < in_group0 && guard > 0; --guard) {
            bool vacant = map[y * w + x] == 1;
            if (vacant)
                map[y * w + x] = 0;
            // On reaching a side of the box, that side moves out by one and the walk turns; the
            // clamp keeps x and y inside the map.
            if (xdir == -1 && x == left) {
                left = left - 1 > 0 ? left - 1 : 0;
                x = left;
                xdir = 0;
                ydir = 2 * dir - 1;
            } else if (xdir == 1 && x == right) {
                right = right + 1 < w - 1 ? right + 1 : w - 1;
                x = right;
                xdir = 0;
                ydir = 1 - 2 * dir;
            } else if (ydir == -1 && y == top) {
                top = top - 1 > 0 ? top - 1 : 0;
                y = top;
                xdir = 1 - 2 * dir;
                ydir = 0;
            } else if (ydir == 1 && y == bottom) {
                bottom = bottom + 1 < h - 1 ? bottom + 1 : h - 1;
                y = bottom;
                xdir = 2 * dir - 1;
                ydir = 0;
            } else {
                x += xdir;
                y += ydir;
            }
            if (vacant)
                ++k;
        }
        return 0;
    }
    case 4: {
        // Group 0 gets in_group0 macroblocks either way: of 10 with in_group0 = 3, dir 1 gives it
        // addresses 7 to 9, dir 0 addresses 0 to 2.
        int upper = dir ? size - in_group0 : in_group0;
        for (int k = 0; k < size; ++k)
            map[k] = static_cast<uint16_t>(k < upper ? dir : 1 - dir);
        return 0;
    }
    case 5: {
        int upper = dir ? size - in_group0 : in_group0;
        int k = 0;
        // The same split counted down the columns, so k follows column order while the index stays
        // raster.
        for (int j = 0; j < w; ++j)
            for (int i = 0; i < h; ++i)
                map[i * w + j] = static_cast<uint16_t>(k++ < upper ? dir : 1 - dir);
        return 0;
    }
    case 6:
        if (p->pic_size_in_map_units_minus1 + 1 != uint32_t(size))
            return -1;
        for (int i = 0; i < size; ++i)
            map[i] = p->slice_group_id[i];
        return 0;
    default: return -1;
    }
}

// The next macroblock of the slice group of addr, or -1.
int next_mb_addr(Ctx* c, int addr)
{
    if (c->active_pps->num_slice_groups_minus1 == 0)
        return addr + 1 < c->pic_size ? addr + 1 : -1;
    // The scan needs the map built for the current slice, and addr inside the picture.
    uint16_t g = c->slice_group_map[addr];
    for (int a = addr + 1; a < c->pic_size; ++a)
        if (c->slice_group_map[a] == g)
            return a;
    return -1;
}

}  // namespace h264hw
