#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "media/image/jpeg/jpg_kernels.h"
#include "media/image/jpeg/jpg_tables.h"
#include "media/image/jpeg/jpgenc_block.h"

#if defined(__x86_64__)

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC target("avx2")
#endif

namespace {

// The zig-zag order on the rows of the quantised block, held two rows to a
// vector: A[s] = row s in the low half, row 7 - s in the high half. Output
// pair p holds zig-zag values 8p..8p+7 in its low half and 8(7-p)..8(7-p)+7
// in its high half; the scan is symmetric under the half turn of the block
// (position 63 - k holds natural index 63 - n when position k holds n), so
// both halves draw from the same sources: pair p from the rows kPairRows[p].
// kShuffle[p][s] picks each half's values of source s (0x80: none).
constexpr int kPairRows[4][6] = {{0, 1, 2}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}, {0, 1, 2, 3}};
constexpr int kPairCount[4] = {3, 5, 6, 4};

// The zig-zag scan (position -> natural index), as kJpgZigzag holds it, for
// tables built at compile time: the anti-diagonals in turn, the even ones
// walked up and to the right, the odd ones down and to the left.
constexpr std::array<uint8_t, 64> make_zigzag()
{
    std::array<uint8_t, 64> z{};
    int k = 0;
    for (int s = 0; s < 15; ++s) {
        const int lo = s < 8 ? 0 : s - 7, hi = s < 8 ? s : 7;
        for (int i = 0; i <= hi - lo; ++i) {
            const int row = s % 2 ? lo + i : hi - i;
            z[k++] = static_cast<uint8_t>(row * 8 + s - row);
        }
    }
    return z;
}
constexpr std::array<uint8_t, 64> kZigzag = make_zigzag();
static_assert(kZigzag[2] == 8 && kZigzag[3] == 16 && kZigzag[5] == 2 && kZigzag[63] == 63);

struct ShuffleTable {
    alignas(32) uint8_t m[4][8][32];
};

constexpr ShuffleTable make_shuffles()
{
    ShuffleTable t{};
    for (int p = 0; p < 4; ++p)
        for (int s = 0; s < 8; ++s)
            for (int half = 0; half < 2; ++half)
                for (int j = 0; j < 8; ++j) {
                    const int k = half ? 8 * (7 - p) + j : 8 * p + j;
                    const int n = kZigzag[k];
                    const int row = half ? 7 - s : s;
                    const bool here = n / 8 == row;
                    t.m[p][s][16 * half + 2 * j] = here ? static_cast<uint8_t>(2 * (n % 8)) : 0x80;
                    t.m[p][s][16 * half + 2 * j + 1] = here ? static_cast<uint8_t>(2 * (n % 8) + 1) : 0x80;
                }
    return t;
}

constexpr ShuffleTable kShuffle = make_shuffles();

// One pass of the fast forward transform on eight vectors (d[i]: the i-th
// input of every lane's butterfly); products stay below 2^24.
inline __m256i mul8(__m256i v, int c) { return _mm256_srai_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(c)), 8); }

inline void aan_pass(__m256i* d)
{
    const __m256i t0 = _mm256_add_epi32(d[0], d[7]), t7 = _mm256_sub_epi32(d[0], d[7]);
    const __m256i t1 = _mm256_add_epi32(d[1], d[6]), t6 = _mm256_sub_epi32(d[1], d[6]);
    const __m256i t2 = _mm256_add_epi32(d[2], d[5]), t5 = _mm256_sub_epi32(d[2], d[5]);
    const __m256i t3 = _mm256_add_epi32(d[3], d[4]), t4 = _mm256_sub_epi32(d[3], d[4]);
    const __m256i t10 = _mm256_add_epi32(t0, t3), t13 = _mm256_sub_epi32(t0, t3);
    const __m256i t11 = _mm256_add_epi32(t1, t2), t12 = _mm256_sub_epi32(t1, t2);
    d[0] = _mm256_add_epi32(t10, t11);
    d[4] = _mm256_sub_epi32(t10, t11);
    const __m256i z1 = mul8(_mm256_add_epi32(t12, t13), 181);
    d[2] = _mm256_add_epi32(t13, z1);
    d[6] = _mm256_sub_epi32(t13, z1);
    const __m256i u10 = _mm256_add_epi32(t4, t5), u11 = _mm256_add_epi32(t5, t6), u12 = _mm256_add_epi32(t6, t7);
    const __m256i z5 = mul8(_mm256_sub_epi32(u10, u12), 98);
    const __m256i z2 = _mm256_add_epi32(mul8(u10, 139), z5);
    const __m256i z4 = _mm256_add_epi32(mul8(u12, 334), z5);
    const __m256i z3 = mul8(u11, 181);
    const __m256i z11 = _mm256_add_epi32(t7, z3), z13 = _mm256_sub_epi32(t7, z3);
    d[5] = _mm256_add_epi32(z13, z2);
    d[3] = _mm256_sub_epi32(z13, z2);
    d[1] = _mm256_add_epi32(z11, z4);
    d[7] = _mm256_sub_epi32(z11, z4);
}

inline void transpose8x8(__m256i* m)
{
    __m256i a[8], b[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi32(m[i], m[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi32(m[i], m[i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i += 4) {
        b[i] = _mm256_unpacklo_epi64(a[i], a[i + 2]);
        b[i + 1] = _mm256_unpackhi_epi64(a[i], a[i + 2]);
        b[i + 2] = _mm256_unpacklo_epi64(a[i + 1], a[i + 3]);
        b[i + 3] = _mm256_unpackhi_epi64(a[i + 1], a[i + 3]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        m[i] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x20);
        m[i + 4] = _mm256_permute2x128_si256(b[i], b[i + 4], 0x31);
    }
}

uint64_t block_avx2(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz)
{
    // The 8 x 8 bytes turned so that each column's eight samples are adjacent,
    // then widened: d[c] holds column c, lane r its row r sample.
    __m128i r[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + static_cast<ptrdiff_t>(i) * pitch));
    const __m128i r01 = _mm_unpacklo_epi8(r[0], r[1]), r23 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i r45 = _mm_unpacklo_epi8(r[4], r[5]), r67 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i s0 = _mm_unpacklo_epi16(r01, r23), s1 = _mm_unpackhi_epi16(r01, r23);
    const __m128i s2 = _mm_unpacklo_epi16(r45, r67), s3 = _mm_unpackhi_epi16(r45, r67);
    const __m128i c01 = _mm_unpacklo_epi32(s0, s2), c23 = _mm_unpackhi_epi32(s0, s2);
    const __m128i c45 = _mm_unpacklo_epi32(s1, s3), c67 = _mm_unpackhi_epi32(s1, s3);
    __m256i d[8] = {
        _mm256_cvtepu8_epi32(c01), _mm256_cvtepu8_epi32(_mm_srli_si128(c01, 8)),
        _mm256_cvtepu8_epi32(c23), _mm256_cvtepu8_epi32(_mm_srli_si128(c23, 8)),
        _mm256_cvtepu8_epi32(c45), _mm256_cvtepu8_epi32(_mm_srli_si128(c45, 8)),
        _mm256_cvtepu8_epi32(c67), _mm256_cvtepu8_epi32(_mm_srli_si128(c67, 8)),
    };
    aan_pass(d);      // along the rows
    transpose8x8(d);  // d[r]: row r, lane c
    aan_pass(d);      // down the columns
    d[0] = _mm256_sub_epi32(d[0], _mm256_setr_epi32(128 * 64, 0, 0, 0, 0, 0, 0, 0));

    // Quantisation, 64-bit products of the even and the odd lanes.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m256i t = d[i];
        const __m256i recip = _mm256_load_si256(reinterpret_cast<const __m256i*>(q.recip + 8 * i));
        const __m256i half = _mm256_cvtepu16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(q.half + 8 * i)));
        const __m256i a = _mm256_add_epi32(_mm256_abs_epi32(t), half);
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(a, recip), 31);
        const __m256i odd =
            _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(recip, 32)), 1);
        d[i] = _mm256_sign_epi32(_mm256_blend_epi32(even, odd, 0xAA), t);
    }

    // Rows s and 7 - s packed together (the values fit 16 bits), then zig-zag.
    __m256i src_rows[8];
#pragma GCC unroll 8
    for (int s = 0; s < 4; ++s) {
        src_rows[s] = _mm256_permute4x64_epi64(_mm256_packs_epi32(d[s], d[7 - s]), 0xD8);
        src_rows[7 - s] = _mm256_permute4x64_epi64(src_rows[s], 0x4E);
    }
    __m256i pair[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
        __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 6
        for (int i = 0; i < kPairCount[p]; ++i) {
            const int s = kPairRows[p][i];
            acc = _mm256_or_si256(
                acc, _mm256_shuffle_epi8(src_rows[s],
                                         _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffle.m[p][s]))));
        }
        pair[p] = acc;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zz + 8 * p), _mm256_castsi256_si128(acc));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zz + 8 * (7 - p)), _mm256_extracti128_si256(acc, 1));
    }

    // Bytes of 0xFF where a value is zero, put in zig-zag order: the pairs
    // give [0 1 | 7 6] and [2 3 | 5 4] (eight values each).
    const __m256i zero = _mm256_setzero_si256();
    const __m256i m01 = _mm256_packs_epi16(_mm256_cmpeq_epi16(pair[0], zero), _mm256_cmpeq_epi16(pair[1], zero));
    const __m256i m23 = _mm256_packs_epi16(_mm256_cmpeq_epi16(pair[2], zero), _mm256_cmpeq_epi16(pair[3], zero));
    const __m256i low = _mm256_permute2x128_si256(m01, m23, 0x20);
    const __m256i high = _mm256_shuffle_epi32(_mm256_permute2x128_si256(m23, m01, 0x31), 0x4E);
    const uint32_t zl = static_cast<uint32_t>(_mm256_movemask_epi8(low));
    const uint32_t zh = static_cast<uint32_t>(_mm256_movemask_epi8(high));
    return ~(static_cast<uint64_t>(zh) << 32 | zl);
}

}  // namespace

uint64_t jpgenc_block_avx2(const uint8_t* src, int pitch, const JpgEncQuant& q, int16_t* zz)
{
    return block_avx2(src, pitch, q, zz);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#endif
