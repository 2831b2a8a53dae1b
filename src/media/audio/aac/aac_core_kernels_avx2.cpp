// The AVX2 forms of the AAC core's kernels: the inverse transform's rotations and
// butterflies four complex values at a time, and the long block's windowing eight
// samples at a time, each with the plain form's 64-bit products and rounding.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include <cstring>

#include "media/audio/aac/aac_core_kernels.h"
#include "media/audio/aac/aac_fixp.h"
#include "media/audio/aac/aac_tables.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#include <immintrin.h>

// Everything below is compiled for AVX2; the table hands these kernels out only on a
// processor that has it.
#pragma GCC target("avx2")

namespace aac {

namespace {

// The twiddles of each stage from the second on, one after the other, so that a
// stage reads them in order: stage `half` (2, 4, ...) starts at entry half - 2.
struct StageTwiddles {
    alignas(32) int32_t tw512[510][2];
    alignas(32) int32_t tw64[62][2];
};

StageTwiddles* make_stage_twiddles()
{
    const DerivedTables& t = derived_tables();
    auto* s = new StageTwiddles;
    for (int half = 2; half < 512; half <<= 1)
        for (int j = 0; j < half; ++j) {
            s->tw512[half - 2 + j][0] = t.fft_tw512[j * (256 / half)][0];
            s->tw512[half - 2 + j][1] = t.fft_tw512[j * (256 / half)][1];
        }
    for (int half = 2; half < 64; half <<= 1)
        for (int j = 0; j < half; ++j) {
            s->tw64[half - 2 + j][0] = t.fft_tw64[j * (32 / half)][0];
            s->tw64[half - 2 + j][1] = t.fft_tw64[j * (32 / half)][1];
        }
    return s;
}

const StageTwiddles& stage_twiddles()
{
    static const StageTwiddles* s = make_stage_twiddles();
    return *s;
}

// Four butterflies at once: a, b and w hold four complex values each (re, im
// pairs, so the real parts sit in the low half of each 64-bit lane, where the
// signed 32 x 32 -> 64-bit products take them). The sums are the plain version's
// 64-bit sums; their high halves are its results.
inline void butterfly4(__m256i a, __m256i b, __m256i w, __m256i* ra, __m256i* rb)
{
    const __m256i bi = _mm256_srli_epi64(b, 32), wi = _mm256_srli_epi64(w, 32);
    const __m256i tr = _mm256_sub_epi64(_mm256_mul_epi32(b, w), _mm256_mul_epi32(bi, wi));
    const __m256i ti = _mm256_add_epi64(_mm256_mul_epi32(b, wi), _mm256_mul_epi32(bi, w));
    const __m256i k30 = _mm256_set1_epi64x(int64_t{1} << 30);
    const __m256i rnd = _mm256_set1_epi64x(int64_t{1} << 31);
    __m256i xr = _mm256_mul_epi32(a, k30);  // a 2^30, then a 2^31 + 2^31
    xr = _mm256_add_epi64(_mm256_add_epi64(xr, xr), rnd);
    __m256i xi = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), k30);
    xi = _mm256_add_epi64(_mm256_add_epi64(xi, xi), rnd);
    *ra = _mm256_blend_epi32(_mm256_srli_epi64(_mm256_add_epi64(xr, tr), 32), _mm256_add_epi64(xi, ti), 0xAA);
    *rb = _mm256_blend_epi32(_mm256_srli_epi64(_mm256_sub_epi64(xr, tr), 32), _mm256_sub_epi64(xi, ti), 0xAA);
}

#define LOAD(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define STORE(p, v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v)

// The plain form's FFT butterflies on AVX2, n >= 8, with the twiddles of stage_twiddles().
void fft_stages_avx2(int32_t* d, int n, const int32_t (*stw)[2])
{
    // First stage, four pairs at a time: floor((a + b) / 2) and floor((a - b) / 2)
    // from the halves of a and b and their low bits, in 32 bits without overflow.
    const __m256i one = _mm256_set1_epi32(1);
    for (int i = 0; i < n; i += 4) {
        const __m256i x = LOAD(d + 2 * i);
        const __m256i y = _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));  // the partner of each value
        const __m256i hx = _mm256_srai_epi32(x, 1), hy = _mm256_srai_epi32(y, 1);
        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(hx, hy), _mm256_and_si256(_mm256_and_si256(x, y), one));
        // lanes of b: (a >> 1) - (b >> 1) - (~a & b & 1), with a = y, b = x
        const __m256i dif =
            _mm256_sub_epi32(_mm256_sub_epi32(hy, hx), _mm256_and_si256(_mm256_andnot_si256(y, x), one));
        STORE(d + 2 * i, _mm256_blend_epi32(sum, dif, 0xCC));
    }
    // Second stage: groups of four values (a0 a1 b0 b1), two groups at a time.
    {
        const __m256i w =
            _mm256_setr_epi32(stw[0][0], stw[0][1], stw[1][0], stw[1][1], stw[0][0], stw[0][1], stw[1][0], stw[1][1]);
        for (int i = 0; i < n; i += 8) {
            const __m256i x = LOAD(d + 2 * i), y = LOAD(d + 2 * i + 8);
            __m256i ra, rb;
            butterfly4(_mm256_permute2x128_si256(x, y, 0x20), _mm256_permute2x128_si256(x, y, 0x31), w, &ra, &rb);
            STORE(d + 2 * i, _mm256_permute2x128_si256(ra, rb, 0x20));
            STORE(d + 2 * i + 8, _mm256_permute2x128_si256(ra, rb, 0x31));
        }
    }
    for (int half = 4; half < n; half <<= 1) {
        const int32_t(*tw)[2] = stw + (half - 2);
        for (int base = 0; base < n; base += 2 * half) {
            int32_t* a = d + 2 * base;
            int32_t* b = a + 2 * half;
            for (int j = 0; j < half; j += 4) {
                __m256i ra, rb;
                butterfly4(LOAD(a + 2 * j), LOAD(b + 2 * j), LOAD(tw[j]), &ra, &rb);
                STORE(a + 2 * j, ra);
                STORE(b + 2 * j, rb);
            }
        }
    }
}

// High halves of 64-bit lanes that hold (value >> 31) in 32 bits: the value
// shifted left by one.
inline __m256i q31_high(__m256i v) { return _mm256_slli_epi64(v, 1); }

struct PostRound {
    __m128i shift;
    __m256i rnd;  // 2^(shift - 1), or 0
    __m256i half30;
};

// Four values of the post-rotation from z[k..k+3]: the negated real parts and the
// imaginary parts, rounded and shifted.
inline void post_rotate4(const int32_t* z, const int32_t* rot, const PostRound& pr, __m128i* nre, __m128i* im4)
{
    const __m256i zr = LOAD(z);
    const __m256i zi = _mm256_srli_epi64(zr, 32);
    const __m256i cs = LOAD(rot);
    const __m256i sn = _mm256_srli_epi64(cs, 32);
    const __m256i re =
        _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(zr, cs), _mm256_mul_epi32(zi, sn)), pr.half30);
    const __m256i im =
        _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(zr, sn), _mm256_mul_epi32(zi, cs)), pr.half30);
    __m256i v = _mm256_blend_epi32(_mm256_srli_epi64(q31_high(re), 32), q31_high(im), 0xAA);
    v = _mm256_sra_epi32(_mm256_add_epi32(v, pr.rnd), pr.shift);
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    *nre = _mm_sub_epi32(_mm_setzero_si128(), _mm256_castsi256_si128(v));
    *im4 = _mm256_extracti128_si256(v, 1);
}

// The whole transform on AVX2, as imdct_plain() computes it: the same rotations, the
// same butterflies, the same rounding. The input is shifted to below 2^29 in
// magnitude, the rotations and every stage keep complex magnitudes below 2^30, so
// the rotated values and the output sums fit in 32 bits where the plain version
// holds them in 64.
void imdct_avx2_impl(bool long_block, const int32_t* spec, int32_t* out, int32_t* scratch)
{
    const DerivedTables& t = derived_tables();
    const StageTwiddles& st = stage_twiddles();
    const int m = long_block ? 1024 : 128;
    const int h = m / 2;
    const int log2n = long_block ? 11 : 8;
    const int stages = long_block ? 9 : 6;
    // magnitude bits, with the most negative value taken as the largest positive
    const __m256i top = _mm256_set1_epi32(INT32_MAX);
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < m; i += 8)
        acc = _mm256_or_si256(acc, _mm256_min_epu32(_mm256_abs_epi32(LOAD(spec + i)), top));
    const __m128i acc4 = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m128i acc2 = _mm_or_si128(acc4, _mm_shuffle_epi32(acc4, _MM_SHUFFLE(1, 0, 3, 2)));
    const uint32_t mag = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_or_si128(acc2, _mm_shuffle_epi32(acc2, 1))));
    if (mag == 0) {
        std::memset(out, 0, m * sizeof(int32_t));
        return;
    }
    const int s_in = clz32(mag) - 3;
    const __m128i lsh = _mm_cvtsi32_si128(s_in > 0 ? s_in : 0), rsh = _mm_cvtsi32_si128(s_in < 0 ? -s_in : 0);
    const int32_t(*pre)[2] = long_block ? t.pre_long : t.pre_short;
    const int32_t(*post)[2] = long_block ? t.post_long : t.post_short;
    const __m256i half30 = _mm256_set1_epi64x(int64_t{1} << 30);
    // pre-rotation, each value stored at its bit-reversed place
    const __m256i rev_odd = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    alignas(32) int64_t rot[4];
    for (int n = 0; n < h; n += 4) {
        // xr: spec[2n + 2i] in the low halves; xi: spec[m - 1 - 2n - 2i], the odd
        // values of the eight below, reversed
        __m256i xr = LOAD(spec + 2 * n);
        __m256i xi = _mm256_permutevar8x32_epi32(LOAD(spec + m - 8 - 2 * n), rev_odd);
        xr = _mm256_sra_epi32(_mm256_sll_epi32(xr, lsh), rsh);
        xi = _mm256_sra_epi32(_mm256_sll_epi32(xi, lsh), rsh);
        const __m256i cs = LOAD(pre[n]);
        const __m256i sn = _mm256_srli_epi64(cs, 32);
        const __m256i re =
            _mm256_add_epi64(_mm256_sub_epi64(_mm256_mul_epi32(xr, cs), _mm256_mul_epi32(xi, sn)), half30);
        const __m256i im =
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epi32(xr, sn), _mm256_mul_epi32(xi, cs)), half30);
        _mm256_store_si256(reinterpret_cast<__m256i*>(rot),
                           _mm256_blend_epi32(_mm256_srli_epi64(q31_high(re), 32), q31_high(im), 0xAA));
        for (int i = 0; i < 4; ++i) {
            const int at = long_block ? t.bitrev512[n + i] : t.bitrev64[n + i];
            std::memcpy(scratch + 2 * at, &rot[i], sizeof rot[i]);
        }
    }
    fft_stages_avx2(scratch, h, long_block ? st.tw512 : st.tw64);
    // post-rotation: out[2k] = -re, out[m - 1 - 2k] = im, each (v + rnd) >> sh;
    // the blocks k..k+3 and h-4-k..h-1-k fill each other's odd places
    const int sh = log2n - stages + s_in;
    PostRound pr{_mm_cvtsi32_si128(sh), _mm256_set1_epi32(sh > 0 ? 1 << (sh - 1) : 0), half30};
    for (int k = 0; k < h / 2; k += 4) {
        const int q = h - 4 - k;
        __m128i nre_p, im_p, nre_q, im_q;
        post_rotate4(scratch + 2 * k, post[k], pr, &nre_p, &im_p);
        post_rotate4(scratch + 2 * q, post[q], pr, &nre_q, &im_q);
        const __m128i rim_q = _mm_shuffle_epi32(im_q, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i rim_p = _mm_shuffle_epi32(im_p, _MM_SHUFFLE(0, 1, 2, 3));
        STORE(out + 2 * k, _mm256_setr_m128i(_mm_unpacklo_epi32(nre_p, rim_q), _mm_unpackhi_epi32(nre_p, rim_q)));
        STORE(out + 2 * q, _mm256_setr_m128i(_mm_unpacklo_epi32(nre_q, rim_p), _mm_unpackhi_epi32(nre_q, rim_p)));
    }
}

// The window halves of each shape apart, for whole-vector loads: rise[s][n] =
// window[s][2n] and fall[s][n] = window[s][2n + 1] (short pairs 0..63, long from 64).
struct SplitWindows {
    alignas(32) int32_t rise[2][576];
    alignas(32) int32_t fall[2][576];
};

SplitWindows* make_split_windows()
{
    const DerivedTables& t = derived_tables();
    auto* w = new SplitWindows;
    for (int s = 0; s < 2; ++s)
        for (int n = 0; n < 576; ++n) {
            w->rise[s][n] = t.window[s][2 * n];
            w->fall[s][n] = t.window[s][2 * n + 1];
        }
    return w;
}

const SplitWindows& split_windows()
{
    static const SplitWindows* w = make_split_windows();
    return *w;
}

// High halves of the eight 64-bit products a[i] b[i].
inline __m256i mulhi8(__m256i a, __m256i b)
{
    const __m256i even = _mm256_mul_epi32(a, b);
    const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// sat16((sat32(a + b) + 4) >> 3) of eight pairs: the same as floor((a + b + 4) / 8)
// taken without overflow and clamped to 16 bits (a saturated sum is far beyond
// the 16-bit range either way).
inline __m128i put8(__m256i a, __m256i b)
{
    const __m256i seven = _mm256_set1_epi32(7), four = _mm256_set1_epi32(4);
    const __m256i lows =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(a, seven), _mm256_and_si256(b, seven)), four);
    const __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_srai_epi32(a, 3), _mm256_srai_epi32(b, 3)),
                                       _mm256_srai_epi32(lows, 3));
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Windowing and overlap-add of a long block (window sequence 0): out from the
// overlap and y's second half under the previous shape's rising window, the new
// overlap from y's first half under the current shape's falling window.
void window_long_avx2_impl(const int32_t* y, int32_t* ovl, int prev, int cur, int16_t* out)
{
    const SplitWindows& w = split_windows();
    const int32_t* pr = w.rise[prev] + 64;
    const int32_t* pf = w.fall[prev] + 64;
    const int32_t* cr = w.rise[cur] + 64;
    const int32_t* cf = w.fall[cur] + 64;
    const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i zero = _mm256_setzero_si256();
    for (int n = 0; n < 512; n += 8) {
        const __m256i v = LOAD(y + 512 + n);
        const __m256i t0 = _mm256_sub_epi32(zero, mulhi8(LOAD(pr + n), v));
        const __m256i t1 = _mm256_permutevar8x32_epi32(mulhi8(LOAD(pf + n), v), rev);  // for 1023-n-7 .. 1023-n
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), put8(LOAD(ovl + n), t0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1016 - n), put8(LOAD(ovl + 1016 - n), t1));
    }
    for (int n = 0; n < 512; n += 8) {
        const __m256i v = _mm256_permutevar8x32_epi32(LOAD(y + 504 - n), rev);  // y[511 - n - i]
        STORE(ovl + n, mulhi8(LOAD(cf + n), v));
        STORE(ovl + 1016 - n, _mm256_permutevar8x32_epi32(mulhi8(LOAD(cr + n), v), rev));
    }
}

}  // namespace

void imdct_avx2(bool long_block, int32_t* spec, int32_t* out, int32_t* scratch)
{
    imdct_avx2_impl(long_block, spec, out, scratch);
}

void window_long_avx2(const int32_t* y, int32_t* ovl, int prev, int cur, int16_t* out)
{
    window_long_avx2_impl(y, ovl, prev, cur, out);
}

}  // namespace aac

#endif
