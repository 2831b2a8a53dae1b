// What the forms of the deblocking edge kernel share: the strengths of block pairs,
// the halfwords of whole edges and of intra macroblocks, and bit shuffles of masks.
#pragma once

#include <cstdint>

#include "media/video/accel/h264hw_internal.h"
#include "platform/vaccel/vaccel_format.h"

namespace h264hw::edges {

namespace vaccel = plat::vaccel;

// Boundary strength between 4x4 block rp of inter macroblock p and rq of inter
// macroblock q (intra macroblocks are decided per edge by the caller).
inline int inter_strength(const Ctx* c, int p, int rp, int q, int rq)
{
    if ((c->coded_mask[p] >> rp & 1) || (c->coded_mask[q] >> rq & 1))
        return 2;
    // different reference pictures (compared as pictures, not as list indices)
    if (c->ref_pic[16 * p + rp] != c->ref_pic[16 * q + rq])
        return 1;
    const int16_t* a = c->mvs + 32 * p + 2 * rp;
    const int16_t* b = c->mvs + 32 * q + 2 * rq;
    const int dx = a[0] - b[0], dy = a[1] - b[1];
    // |d| >= 4 exactly when d + 3 lies outside 0..6
    return (unsigned(dx + 3) > 6u) | (unsigned(dy + 3) > 6u);
}

inline uint16_t edge_word(const int bs[4], int qp)
{
    if (!bs[0] && !bs[1] && !bs[2] && !bs[3])
        return vaccel::kEdgeOff;
    uint16_t part;
    if (bs[0] == 4)
        part = vaccel::kEdgeBs4;
    else if (bs[0] == 3)
        part = vaccel::kEdgeBs3;
    else
        part = static_cast<uint16_t>(bs[0] | bs[1] << 2 | bs[2] << 4 | bs[3] << 6);
    return static_cast<uint16_t>(qp << 10 | part);
}

// The edges of an intra macroblock: its inner edges at strength 3, its outer edges at
// 4 where the neighbour takes part. Both forms share it.
inline void intra_edge_words(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4])
{
    const int w = c->width_mbs;
    const int qpq = c->qp_db[q], qpcq = c->qpc_db[q];
    const uint16_t l3 = static_cast<uint16_t>(qpq << 10 | vaccel::kEdgeBs3);
    const uint16_t c3 = static_cast<uint16_t>(qpcq << 10 | vaccel::kEdgeBs3);
    for (int dir = 0; dir < 2; ++dir) {
        uint16_t lw = vaccel::kEdgeOff, cw = vaccel::kEdgeOff;
        if (dir == 0 ? left : top) {
            const int p = dir == 0 ? q - 1 : q - w;
            lw = static_cast<uint16_t>(((c->qp_db[p] + qpq + 1) >> 1) << 10 | vaccel::kEdgeBs4);
            cw = static_cast<uint16_t>(((c->qpc_db[p] + qpcq + 1) >> 1) << 10 | vaccel::kEdgeBs4);
        }
        luma[4 * dir] = lw;
        luma[4 * dir + 1] = luma[4 * dir + 2] = luma[4 * dir + 3] = l3;
        chroma[2 * dir] = cw;
        chroma[2 * dir + 1] = c3;
    }
}

// The halfword of an edge from its four 2-bit strength fields: kEdgeOff when all are 0.
inline uint16_t part_edge_word(uint32_t part, int qp)
{
    return part ? static_cast<uint16_t>(uint32_t(qp) << 10 | part) : vaccel::kEdgeOff;
}

// Bit k of a byte to bit 2k, for every byte.
struct SpreadTable {
    uint16_t v[256];
    constexpr SpreadTable() : v{}
    {
        for (uint32_t x = 0; x < 256; ++x)
            for (int k = 0; k < 8; ++k)
                v[x] = static_cast<uint16_t>(v[x] | (x >> k & 1) << (2 * k));
    }
};
inline constexpr SpreadTable kSpread;

// Bit k of a 16-bit mask to bit 2k.
inline uint32_t spread_bits(uint32_t x) { return kSpread.v[x & 0xFF] | uint32_t(kSpread.v[x >> 8 & 0xFF]) << 16; }

// Transposes a 4x4 bit matrix (bit 4 * row + col to bit 4 * col + row).
inline uint32_t transpose4x4(uint32_t x)
{
    uint32_t t = (x ^ (x >> 3)) & 0x0A0A;
    x ^= t ^ (t << 3);
    t = (x ^ (x >> 6)) & 0x00CC;
    x ^= t ^ (t << 6);
    return x;
}

}  // namespace h264hw::edges
