// Sample loops: let GCC vectorise them fully (clang vectorises at -O2 already).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "dsp/h264_intra.h"
#include "dsp/h264_kernels.h"

namespace dsp::h264 {

namespace {

// Only the plane modes need this: every other mode yields a copy or a rounded average of bytes,
// which already lies in 0..255.
inline uint8_t clip1(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The neighbour p[x, y] with x, y in -1..7 as the standard names them.
struct Edge4 {
    const uint8_t* top;
    const uint8_t* left;
    int corner;
    // y is tested first: y = -1 selects the line above, with p(-1, -1) the corner, and any y >= 0
    // reads left[y] whatever x is, so callers pass x = -1 there. This lets the diagonal formulas
    // run across the corner without special cases.
    int operator()(int x, int y) const
    {
        if (y < 0)
            return x < 0 ? corner : top[x];
        return left[y];
    }
};

}  // namespace

void pred4x4_c(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
               unsigned avail)
{
    Edge4 p{top, left, corner};
    // The whole block is built here before dst is touched, so no neighbour is read after a store.
    int v[4][4];
    switch (mode) {
    case kI4V:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                v[y][x] = top[x];
        break;
    case kI4H:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                v[y][x] = left[y];
        break;
    // Both sums are always taken, so top[0..3] and left[0..3] must be readable even when marked
    // missing. The divisor follows the number of samples used (8 or 4), and with neither side the
    // result stays at 128.
    case kI4DC: {
        int dc = 128;
        int st = top[0] + top[1] + top[2] + top[3];
        int sl = left[0] + left[1] + left[2] + left[3];
        if ((avail & 3) == 3)
            dc = (st + sl + 4) >> 3;
        else if (avail & kAvailLeft)
            dc = (sl + 2) >> 2;
        else if (avail & kAvailTop)
            dc = (st + 2) >> 2;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                v[y][x] = dc;
        break;
    }
    // The last sample would need top[8], one past the edge, so top[7] stands in for it, which
    // gives the weight 3. Elsewhere x + y is at most 5 and the reads end at top[7].
    case kI4DDL:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                v[y][x] = (x == 3 && y == 3) ? (top[6] + 3 * top[7] + 2) >> 2
                                             : (top[x + y] + 2 * top[x + y + 1] + top[x + y + 2] + 2) >> 2;
        break;
    case kI4DDR:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Samples with equal x - y share a value. For x = 1, y = 0 the taps are corner,
                // top[0], top[1]; for x = 0, y = 1 they are corner, left[0], left[1].
                if (x > y)
                    v[y][x] = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
                else if (x < y)
                    v[y][x] = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
                else
                    v[y][x] = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
            }
        break;
    case kI4VR:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int z = 2 * x - y;
                int xo = x - (y >> 1);
                if (z >= 0 && !(z & 1))
                    v[y][x] = (p(xo - 1, -1) + p(xo, -1) + 1) >> 1;
                else if (z >= 0)
                    v[y][x] = (p(xo - 2, -1) + 2 * p(xo - 1, -1) + p(xo, -1) + 2) >> 2;
                else if (z == -1)
                    v[y][x] = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else
                    v[y][x] = (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
            }
        break;
    case kI4HD:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                int z = 2 * y - x;
                int yo = y - (x >> 1);
                if (z >= 0 && !(z & 1))
                    v[y][x] = (p(-1, yo - 1) + p(-1, yo) + 1) >> 1;
                else if (z >= 0)
                    v[y][x] = (p(-1, yo - 2) + 2 * p(-1, yo - 1) + p(-1, yo) + 2) >> 2;
                else if (z == -1)
                    v[y][x] = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
                else
                    v[y][x] = (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
            }
        break;
    case kI4VL:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Even lines take means and odd lines the three-tap filter, starting one sample
                // further right every two lines. The largest xo is 4, so the reads end at top[6].
                int xo = x + (y >> 1);
                if (!(y & 1))
                    v[y][x] = (top[xo] + top[xo + 1] + 1) >> 1;
                else
                    v[y][x] = (top[xo] + 2 * top[xo + 1] + top[xo + 2] + 2) >> 2;
            }
        break;
    default:  // kI4HU
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Only the left side is used, and z counts half-sample steps down it. At z = 5 yo
                // is 2 and the third tap would be left[4], so left[3] is counted again; beyond
                // that nothing is left to interpolate and left[3] fills the rest.
                int z = x + 2 * y;
                int yo = y + (x >> 1);
                if (z > 5)
                    v[y][x] = left[3];
                else if (z == 5)
                    v[y][x] = (left[2] + 3 * left[3] + 2) >> 2;
                else if (!(z & 1))
                    v[y][x] = (left[yo] + left[yo + 1] + 1) >> 1;
                else
                    v[y][x] = (left[yo] + 2 * left[yo + 1] + left[yo + 2] + 2) >> 2;
            }
        break;
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            dst[y * stride + x] = static_cast<uint8_t>(v[y][x]);
}

// Unlike the 4x4 form this stores straight into dst while still reading top and left, so neither
// array may overlap the block being written.
void pred16x16_c(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                 unsigned avail)
{
    switch (mode) {
    case kI16V:
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                dst[y * stride + x] = top[x];
        return;
    case kI16H:
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                dst[y * stride + x] = left[y];
        return;
    case kI16DC: {
        int st = 0, sl = 0;
        for (int i = 0; i < 16; ++i) {
            st += top[i];
            sl += left[i];
        }
        int dc = 128;
        if ((avail & 3) == 3)
            dc = (st + sl + 16) >> 5;
        else if (avail & kAvailLeft)
            dc = (sl + 8) >> 4;
        else if (avail & kAvailTop)
            dc = (st + 8) >> 4;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                dst[y * stride + x] = static_cast<uint8_t>(dc);
        return;
    }
    default: {  // plane
        // hs and vs are weighted differences of samples mirrored about index 7; the last pair
        // reaches index -1, which is the corner. For a top edge rising by 4 per sample, corner
        // included, hs = 8 * 204 = 1632 and b = (8160 + 32) >> 6 = 128, which the final shift by 5
        // turns back into 4 per sample.
        int hs = 0, vs = 0;
        for (int i = 0; i < 8; ++i) {
            hs += (i + 1) * (top[8 + i] - (6 - i >= 0 ? top[6 - i] : corner));
            vs += (i + 1) * (left[8 + i] - (6 - i >= 0 ? left[6 - i] : corner));
        }
        int a = 16 * (left[15] + top[15]);
        int b = (5 * hs + 32) >> 6;
        int c = (5 * vs + 32) >> 6;
        // At x = y = 7 both slopes vanish and the result is the rounded mean of left[15] and
        // top[15]. Away from there the plane can leave the byte range, hence the clip. Negative
        // sums rely on the right shift rounding down.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                dst[y * stride + x] = clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
        return;
    }
    }
}

void pred_chroma8x8_c(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                      unsigned avail)
{
    switch (mode) {
    case kIcDC: {
        bool hl = avail & kAvailLeft, ht = avail & kAvailTop;
        for (int by = 0; by < 2; ++by)
            for (int bx = 0; bx < 2; ++bx) {
                // Each 4x4 quarter gets its own DC from the four samples above its column and the
                // four left of its row. With top all 100 and left all 50, the corner blocks become
                // 75, the upper right 100 and the lower left 50.
                int st = 0, sl = 0;
                for (int i = 0; i < 4; ++i) {
                    st += top[4 * bx + i];
                    sl += left[4 * by + i];
                }
                int dc = 128;
                if (bx == by) {  // the two corner blocks use both neighbours
                    if (hl && ht)
                        dc = (st + sl + 4) >> 3;
                    else if (hl)
                        dc = (sl + 2) >> 2;
                    else if (ht)
                        dc = (st + 2) >> 2;
                } else if (bx == 1) {  // upper right prefers the samples above
                    if (ht)
                        dc = (st + 2) >> 2;
                    else if (hl)
                        dc = (sl + 2) >> 2;
                } else {  // lower left prefers the samples on the left
                    if (hl)
                        dc = (sl + 2) >> 2;
                    else if (ht)
                        dc = (st + 2) >> 2;
                }
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                        dst[(4 * by + y) * stride + 4 * bx + x] = static_cast<uint8_t>(dc);
            }
        return;
    }
    case kIcH:
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                dst[y * stride + x] = left[y];
        return;
    case kIcV:
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                dst[y * stride + x] = top[x];
        return;
    default: {  // plane
        // Same scheme as the 16x16 plane, mirrored about index 3 with four pairs. The factor 34
        // suits the shorter edge: a rise of 4 per sample gives hs = 240 and b = (8160 + 32) >> 6 =
        // 128 again.
        int hs = 0, vs = 0;
        for (int i = 0; i < 4; ++i) {
            hs += (i + 1) * (top[4 + i] - (2 - i >= 0 ? top[2 - i] : corner));
            vs += (i + 1) * (left[4 + i] - (2 - i >= 0 ? left[2 - i] : corner));
        }
        int a = 16 * (left[7] + top[7]);
        int b = (34 * hs + 32) >> 6;
        int c = (34 * vs + 32) >> 6;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                dst[y * stride + x] = clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
        return;
    }
    }
}

}  // namespace dsp::h264
