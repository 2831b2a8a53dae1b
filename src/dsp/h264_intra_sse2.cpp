// Intra prediction on SSE2. The 4x4 diagonal modes filter the neighbours once as a row
// of bytes (the two-tap mean and the three-tap filter of every position) and take each
// line of the block as four neighbouring bytes of those rows; the 16x16 and chroma
// plane modes step along a line in 16-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "dsp/h264_intra.h"
#include "dsp/h264_kernels.h"

#if defined(__SSE2__)

namespace dsp::h264 {

namespace {

using V = __m128i;

// (a + 2b + c + 2) >> 2 of each byte: the mean of b and the floor of the mean of a
// and c, rounded up, is the same number.
inline V filter3(V a, V b, V c)
{
    const V floor_ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(b, floor_ac);
}

inline uint32_t low4(V v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

inline void put4(uint8_t* dst, uint32_t v) { std::memcpy(dst, &v, 4); }

// The four samples at p as one word, the first in the low byte. (The neighbours are
// read a word at a time: a caller that writes them a whole side per store lets these
// reads take the stored words at once, where byte stores make them wait.)
inline uint32_t bytes4(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline void put_rows4(uint8_t* dst, ptrdiff_t stride, uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3)
{
    put4(dst, r0);
    put4(dst + stride, r1);
    put4(dst + 2 * stride, r2);
    put4(dst + 3 * stride, r3);
}

inline int dc4(const uint8_t* top, const uint8_t* left, unsigned avail)
{
    const int st = top[0] + top[1] + top[2] + top[3];
    const int sl = left[0] + left[1] + left[2] + left[3];
    if ((avail & 3) == 3)
        return (st + sl + 4) >> 3;
    if (avail & kAvailLeft)
        return (sl + 2) >> 2;
    if (avail & kAvailTop)
        return (st + 2) >> 2;
    return 128;
}

}  // namespace

void pred4x4_sse2(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                  unsigned avail)
{
    switch (mode) {
    case kI4V: {
        const uint32_t t = bytes4(top);
        put_rows4(dst, stride, t, t, t, t);
        return;
    }
    case kI4H:
        put_rows4(dst, stride, left[0] * 0x01010101u, left[1] * 0x01010101u, left[2] * 0x01010101u,
                  left[3] * 0x01010101u);
        return;
    case kI4DC: {
        const uint32_t d = uint32_t(dc4(top, left, avail)) * 0x01010101u;
        put_rows4(dst, stride, d, d, d, d);
        return;
    }
    case kI4DDL:
    case kI4VL: {
        // t0..t7, and t7 again after them (the last sample of diagonal down-left)
        const uint32_t t_lo = bytes4(top), t_hi = bytes4(top + 4);
        const V t = _mm_cvtsi64_si128(static_cast<long long>(uint64_t(t_hi) << 32 | t_lo));
        const V tp = _mm_or_si128(t, _mm_slli_si128(_mm_cvtsi32_si128(top[7]), 8));
        const V f = filter3(tp, _mm_srli_si128(tp, 1), _mm_srli_si128(tp, 2));  // f[i]: centred on t[i + 1]
        if (mode == kI4DDL) {
            put_rows4(dst, stride, low4(f), low4(_mm_srli_si128(f, 1)), low4(_mm_srli_si128(f, 2)),
                      low4(_mm_srli_si128(f, 3)));
        } else {
            const V a = _mm_avg_epu8(t, _mm_srli_si128(t, 1));  // a[i]: mean of t[i], t[i + 1]
            put_rows4(dst, stride, low4(a), low4(f), low4(_mm_srli_si128(a, 1)), low4(_mm_srli_si128(f, 1)));
        }
        return;
    }
    case kI4HU: {
        // l0..l3, then l3 repeated: the lines past the last sample keep it
        const uint32_t l = bytes4(left);
        const V lp = _mm_cvtsi64_si128(static_cast<long long>(uint64_t(left[3] * 0x01010101u) << 32 | l));
        const V a = _mm_avg_epu8(lp, _mm_srli_si128(lp, 1));
        const V f = filter3(lp, _mm_srli_si128(lp, 1), _mm_srli_si128(lp, 2));
        const V j = _mm_unpacklo_epi8(a, f);  // a0 f0 a1 f1 ...
        put_rows4(dst, stride, low4(j), low4(_mm_srli_si128(j, 2)), low4(_mm_srli_si128(j, 4)),
                  low4(_mm_srli_si128(j, 6)));
        return;
    }
    default: {
        // l3 l2 l1 l0 corner t0 .. t7 as bytes e[0..12]
        const uint32_t l = bytes4(left);
        const uint32_t l_rev = l >> 24 | (l >> 8 & 0xFF00) | (l << 8 & 0xFF0000) | l << 24;
        const uint32_t t_lo = bytes4(top), t_hi = bytes4(top + 4);
        const V e =
            _mm_or_si128(_mm_cvtsi64_si128(static_cast<long long>(uint64_t(uint32_t(corner)) << 32 | l_rev)),
                         _mm_slli_si128(_mm_cvtsi64_si128(static_cast<long long>(uint64_t(t_hi) << 32 | t_lo)), 5));
        const V f = filter3(e, _mm_srli_si128(e, 1), _mm_srli_si128(e, 2));  // f[i]: centred on e[i + 1]
        const V a = _mm_avg_epu8(e, _mm_srli_si128(e, 1));                   // a[i]: mean of e[i], e[i + 1]
        if (mode == kI4DDR) {
            put_rows4(dst, stride, low4(_mm_srli_si128(f, 3)), low4(_mm_srli_si128(f, 2)), low4(_mm_srli_si128(f, 1)),
                      low4(f));
        } else if (mode == kI4VR) {
            const uint32_t r0 = low4(_mm_srli_si128(a, 4)), r1 = low4(_mm_srli_si128(f, 3));
            const uint32_t f_lo = low4(f);
            put_rows4(dst, stride, r0, r1, r0 << 8 | (f_lo >> 16 & 0xFF), r1 << 8 | (f_lo >> 8 & 0xFF));
        } else {                                  // kI4HD
            const V j = _mm_unpacklo_epi8(a, f);  // a0 f0 a1 f1 ...
            const uint32_t r0 = (low4(_mm_srli_si128(j, 6)) & 0xFFFF) | low4(_mm_srli_si128(f, 4)) << 16;
            put_rows4(dst, stride, r0, low4(_mm_srli_si128(j, 4)), low4(_mm_srli_si128(j, 2)), low4(j));
        }
        return;
    }
    }
}

namespace {

// The plane prediction of a w x h block (w 8 or 16): clip((a + b (x - cx) + c (y - cy) +
// 16) >> 5). Every sum fits 16 bits (|b|, |c| <= 1355 with |x - cx|, |y - cy| <= 8 and
// a <= 8160), and the clipping is the packing to bytes.
inline void plane_rows(uint8_t* dst, ptrdiff_t stride, int w, int h, int a, int b, int c, int cx, int cy)
{
    const V step = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const V vb = _mm_set1_epi16(static_cast<int16_t>(b));
    const V lo = _mm_mullo_epi16(vb, _mm_sub_epi16(step, _mm_set1_epi16(static_cast<int16_t>(cx))));
    const V hi = _mm_add_epi16(lo, _mm_slli_epi16(vb, 3));
    for (int y = 0; y < h; ++y) {
        const V base = _mm_set1_epi16(static_cast<int16_t>(a + c * (y - cy) + 16));
        const V p0 = _mm_srai_epi16(_mm_add_epi16(base, lo), 5);
        if (w == 16) {
            const V p1 = _mm_srai_epi16(_mm_add_epi16(base, hi), 5);
            _mm_storeu_si128(reinterpret_cast<V*>(dst + y * stride), _mm_packus_epi16(p0, p1));
        } else {
            _mm_storel_epi64(reinterpret_cast<V*>(dst + y * stride), _mm_packus_epi16(p0, p0));
        }
    }
}

}  // namespace

void pred16x16_sse2(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                    unsigned avail)
{
    switch (mode) {
    case kI16V: {
        const V t = _mm_loadu_si128(reinterpret_cast<const V*>(top));
        for (int y = 0; y < 16; ++y)
            _mm_storeu_si128(reinterpret_cast<V*>(dst + y * stride), t);
        return;
    }
    case kI16H:
        for (int y = 0; y < 16; ++y)
            _mm_storeu_si128(reinterpret_cast<V*>(dst + y * stride), _mm_set1_epi8(static_cast<char>(left[y])));
        return;
    case kI16DC: {
        const V zero = _mm_setzero_si128();
        const V st = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const V*>(top)), zero);
        const V sl = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const V*>(left)), zero);
        const int s_top = _mm_cvtsi128_si32(st) + _mm_extract_epi16(st, 4);
        const int s_left = _mm_cvtsi128_si32(sl) + _mm_extract_epi16(sl, 4);
        int dc = 128;
        if ((avail & 3) == 3)
            dc = (s_top + s_left + 16) >> 5;
        else if (avail & kAvailLeft)
            dc = (s_left + 8) >> 4;
        else if (avail & kAvailTop)
            dc = (s_top + 8) >> 4;
        const V d = _mm_set1_epi8(static_cast<char>(dc));
        for (int y = 0; y < 16; ++y)
            _mm_storeu_si128(reinterpret_cast<V*>(dst + y * stride), d);
        return;
    }
    default: {  // plane
        int hs = 0, vs = 0;
        for (int i = 0; i < 8; ++i) {
            hs += (i + 1) * (top[8 + i] - (6 - i >= 0 ? top[6 - i] : corner));
            vs += (i + 1) * (left[8 + i] - (6 - i >= 0 ? left[6 - i] : corner));
        }
        plane_rows(dst, stride, 16, 16, 16 * (left[15] + top[15]), (5 * hs + 32) >> 6, (5 * vs + 32) >> 6, 7, 7);
        return;
    }
    }
}

void pred_chroma8x8_sse2(uint8_t* dst, ptrdiff_t stride, int mode, const uint8_t* top, const uint8_t* left, int corner,
                         unsigned avail)
{
    switch (mode) {
    case kIcDC: {
        const bool hl = avail & kAvailLeft, ht = avail & kAvailTop;
        const int t0 = top[0] + top[1] + top[2] + top[3], t1 = top[4] + top[5] + top[6] + top[7];
        const int l0 = left[0] + left[1] + left[2] + left[3], l1 = left[4] + left[5] + left[6] + left[7];
        // the corner blocks from both sides, upper right from above first, lower left
        // from the left first
        auto both = [&](int st, int sl) {
            return hl && ht ? (st + sl + 4) >> 3 : hl ? (sl + 2) >> 2 : ht ? (st + 2) >> 2 : 128;
        };
        auto one = [&](int first, bool has_first, int second, bool has_second) {
            return has_first ? (first + 2) >> 2 : has_second ? (second + 2) >> 2 : 128;
        };
        const uint32_t d00 = uint32_t(both(t0, l0)), d01 = uint32_t(one(t1, ht, l0, hl));
        const uint32_t d10 = uint32_t(one(l1, hl, t0, ht)), d11 = uint32_t(both(t1, l1));
        const uint64_t upper = uint64_t(d01 * 0x01010101u) << 32 | d00 * 0x01010101u;
        const uint64_t lower = uint64_t(d11 * 0x01010101u) << 32 | d10 * 0x01010101u;
        for (int y = 0; y < 8; ++y)
            std::memcpy(dst + y * stride, y < 4 ? &upper : &lower, 8);
        return;
    }
    case kIcH:
        for (int y = 0; y < 8; ++y) {
            const uint64_t row = left[y] * 0x0101010101010101ull;
            std::memcpy(dst + y * stride, &row, 8);
        }
        return;
    case kIcV: {
        uint64_t row;
        std::memcpy(&row, top, 8);
        for (int y = 0; y < 8; ++y)
            std::memcpy(dst + y * stride, &row, 8);
        return;
    }
    default: {  // plane
        int hs = 0, vs = 0;
        for (int i = 0; i < 4; ++i) {
            hs += (i + 1) * (top[4 + i] - (2 - i >= 0 ? top[2 - i] : corner));
            vs += (i + 1) * (left[4 + i] - (2 - i >= 0 ? left[2 - i] : corner));
        }
        plane_rows(dst, stride, 8, 8, 16 * (left[7] + top[7]), (34 * hs + 32) >> 6, (34 * vs + 32) >> 6, 3, 3);
        return;
    }
    }
}

}  // namespace dsp::h264

#endif
