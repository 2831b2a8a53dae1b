// The plain form of the software decoder's kernels: every edge through the general
// rule.
#include <cstdlib>
#include <cstring>

#include "media/video/sw/h264dec_internal.h"
#include "media/video/sw/h264dec_kernels.h"

namespace h264sw {

namespace {

int strength(const MbInfo& p, int rp, const MbInfo& q, int rq, bool mb_edge)
{
    if (p.intra || q.intra)
        return mb_edge ? 4 : 3;
    if (p.nz[rp] || q.nz[rq])
        return 2;
    int bp = (rp >> 3) * 2 + ((rp & 3) >> 1), bq = (rq >> 3) * 2 + ((rq & 3) >> 1);
    // The pictures referred to are compared, not the indices: slices may have
    // different lists.
    if (p.refpic[bp] != q.refpic[bq])
        return 1;
    if (std::abs(p.mv[rp][0] - q.mv[rq][0]) >= 4 || std::abs(p.mv[rp][1] - q.mv[rq][1]) >= 4)
        return 1;
    return 0;
}

}  // namespace

void deblock_strengths_plain(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4])
{
    if (q.intra) {
        std::memset(v, 3, 16);
        std::memset(h, 3, 16);
        std::memset(v[0], left ? 4 : 0, 4);
        std::memset(h[0], top ? 4 : 0, 4);
        return;
    }
    for (int e = 1; e < 4; ++e)
        for (int k = 0; k < 4; ++k) {
            int rq = k * 4 + e;
            v[e][k] = static_cast<uint8_t>(strength(q, rq - 1, q, rq, false));
            rq = e * 4 + k;
            h[e][k] = static_cast<uint8_t>(strength(q, rq - 4, q, rq, false));
        }
    for (int k = 0; k < 4; ++k) {
        v[0][k] = static_cast<uint8_t>(left ? strength(*left, k * 4 + 3, q, k * 4, true) : 0);
        h[0][k] = static_cast<uint8_t>(top ? strength(*top, 12 + k, q, k, true) : 0);
    }
}

}  // namespace h264sw
