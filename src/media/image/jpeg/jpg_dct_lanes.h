// The vector forms of the fast transforms, written once on GCC's generic vectors and
// compiled once per processor level: a file defines JPG_LANES(name) to give the
// functions its level's names and includes this one (each file gets its own copy of
// the helpers).
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/image/jpeg/jpg_idct.h"

namespace {
// The 8-bit constants of the transforms (those of the plain forms in jpg_idct.cpp).
constexpr int32_t kE0_382 = 98, kE0_541 = 139, kE0_707 = 181, kE1_306 = 334;
constexpr int64_t kF1_082 = 277, kF1_414 = 362, kF1_847 = 473, kF2_613 = 669;
}  // namespace

// The same on vectors of eight 32-bit lanes: the row pass runs on the
// transposed block (lane r = row r), the column pass on the block transposed
// back (lane c = column c). Every product stays below 2^24, so the 32-bit
// lanes give the plain routine's results.
namespace {
typedef int32_t V8 __attribute__((vector_size(32)));
typedef uint8_t V8b __attribute__((vector_size(8)));

inline void aan_fwd_lanes(V8* d)
{
    V8 t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
    V8 t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
    V8 t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = t10 + t11;
    d[4] = t10 - t11;
    V8 z1 = (t12 + t13) * kE0_707 >> 8;
    d[2] = t13 + z1;
    d[6] = t13 - z1;
    t10 = t4 + t5;
    t11 = t5 + t6;
    t12 = t6 + t7;
    V8 z5 = (t10 - t12) * kE0_382 >> 8;
    V8 z2 = (t10 * kE0_541 >> 8) + z5;
    V8 z4 = (t12 * kE1_306 >> 8) + z5;
    V8 z3 = t11 * kE0_707 >> 8;
    V8 z11 = t7 + z3, z13 = t7 - z3;
    d[5] = z13 + z2;
    d[3] = z13 - z2;
    d[1] = z11 + z4;
    d[7] = z11 - z4;
}

// Two-vector lane shuffle with constant lane numbers, in each compiler's spelling.
#if defined(__clang__)
#define QV_SHUFFLE8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define QV_SHUFFLE8(a, b, ...) __builtin_shuffle(a, b, V8{__VA_ARGS__})
#endif

inline void transpose8(V8* m)
{
    V8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = QV_SHUFFLE8(m[i], m[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = QV_SHUFFLE8(m[i], m[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j) {
            u[i + 2 * j] = QV_SHUFFLE8(t[i + j], t[i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * j + 1] = QV_SHUFFLE8(t[i + j], t[i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int i = 0; i < 4; ++i) {
        m[i] = QV_SHUFFLE8(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[i + 4] = QV_SHUFFLE8(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
void JPG_LANES(jpg_fdct_fast)(const uint8_t* in, int pitch, int32_t* out)
{
    V8 m[8];
    for (int r = 0; r < 8; ++r) {
        V8b b;
        std::memcpy(&b, in + static_cast<ptrdiff_t>(r) * pitch, 8);
        m[r] = __builtin_convertvector(b, V8);
    }
    transpose8(m);
    aan_fwd_lanes(m);
    transpose8(m);
    aan_fwd_lanes(m);
    m[0][0] -= 128 * 64;
    std::memcpy(out, m, sizeof m);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

// The fast inverse transform on vectors of eight 32-bit lanes: the column
// pass on the rows as they are (lane c = column c), the row pass on the block
// transposed (lane r = row r). While every dequantised value is below 2^15 in
// magnitude no sum or product of the two passes reaches 2^31 (the largest,
// (z10 + z12) * 473 in the row pass, stays below 2^30), so the lanes give the
// 64-bit routine's results; larger values, which only damaged files hold, go
// to the 64-bit routine.
namespace {
inline void idct_lanes(V8* d)
{
    V8 t0 = d[0], t1 = d[2], t2 = d[4], t3 = d[6];
    V8 t10 = t0 + t2, t11 = t0 - t2, t13 = t1 + t3;
    V8 t12 = ((t1 - t3) * static_cast<int32_t>(kF1_414) >> 8) - t13;
    t0 = t10 + t13;
    t3 = t10 - t13;
    t1 = t11 + t12;
    t2 = t11 - t12;
    V8 t4 = d[1], t5 = d[3], t6 = d[5], t7 = d[7];
    V8 z13 = t6 + t5, z10 = t6 - t5, z11 = t4 + t7, z12 = t4 - t7;
    t7 = z11 + z13;
    t11 = (z11 - z13) * static_cast<int32_t>(kF1_414) >> 8;
    V8 z5 = (z10 + z12) * static_cast<int32_t>(kF1_847) >> 8;
    t10 = (z12 * static_cast<int32_t>(kF1_082) >> 8) - z5;
    t12 = (z10 * -static_cast<int32_t>(kF2_613) >> 8) + z5;
    t6 = t12 - t7;
    t5 = t11 - t6;
    t4 = t10 + t5;
    d[0] = t0 + t7;
    d[7] = t0 - t7;
    d[1] = t1 + t6;
    d[6] = t1 - t6;
    d[2] = t2 + t5;
    d[5] = t2 - t5;
    d[4] = t3 + t4;
    d[3] = t3 - t4;
}
typedef int16_t V8h __attribute__((vector_size(16)));
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O3")
#endif
void JPG_LANES(jpg_idct_fast)(const int16_t* coef, const int32_t* mult, uint8_t* out, int pitch)
{
    V8 m[8];
    V8 big{};
    for (int r = 0; r < 8; ++r) {
        V8h c;
        V8 k;
        std::memcpy(&c, coef + 8 * r, sizeof c);
        std::memcpy(&k, mult + 8 * r, sizeof k);
        // A multiplier above 65535 could overflow the product itself.
        big |= k >> 16;
        m[r] = __builtin_convertvector(c, V8) * (k & 0xFFFF);
        big |= (m[r] + 32768) >> 16;  // nonzero outside -32768..32767
    }
    bool wide = false;
    for (int i = 0; i < 8; ++i)
        wide |= big[i] != 0;
    if (wide) {
        jpg_idct_fast_wide(coef, mult, out, pitch);
        return;
    }
    idct_lanes(m);
    transpose8(m);
    idct_lanes(m);
    transpose8(m);
#if defined(__SSE2__)
    // Two rows at a time: the saturating packs to 16 and then 8 signed bits
    // limit to -128..127, and flipping the top bit adds the level shift.
    for (int r = 0; r < 8; r += 2) {
        const V8 a = m[r] >> 5, b = m[r + 1] >> 5;
        __m128i a0, a1, b0, b1;
        std::memcpy(&a0, &a, 16);
        std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 16, 16);
        std::memcpy(&b0, &b, 16);
        std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 16, 16);
        const __m128i px = _mm_xor_si128(_mm_packs_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(b0, b1)),
                                         _mm_set1_epi8(static_cast<char>(0x80)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(r) * pitch), px);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<ptrdiff_t>(r + 1) * pitch),
                         _mm_unpackhi_epi64(px, px));
    }
#else
    for (int r = 0; r < 8; ++r) {
        V8 v = m[r] >> 5;
        v = v < -128 ? -128 : v;
        v = v > 127 ? 127 : v;
        const V8b b = __builtin_convertvector(v + 128, V8b);
        std::memcpy(out + static_cast<ptrdiff_t>(r) * pitch, &b, 8);
    }
#endif
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
