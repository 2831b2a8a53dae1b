// The synthesis and the 36-point IMDCT's sums on vectors of doubles, the one source
// of the SSE2 and the AVX2 forms: each file that includes it compiles it for its
// level (everything here has internal linkage, so the two never mix).
//
// Doubles are exact on integers below 2^53. The synthesis window's products stay
// below 2^48 and each output's 16 of them below 2^50 (the column sums of |D| are
// below 2^18); the matrixing's products would not (2^56), so each cosine is split
// into a high part (times 2^12) and a low part of 12 bits, and the two sums, each
// below 2^49, are joined in 64-bit integers. Every product being exact, fused
// multiply-adds give the same sums.
//
// The IMDCT's sums of floor(p / 256) over the products p = x c are (sum p - sum
// (p mod 256)) / 256. Each cosine is split as c = 2^15 hi + lo (lo of 15 bits):
// H = sum x hi and L = sum x lo have terms below 2^46 and sums below 2^51, exact in
// doubles; p mod 256 is the low byte of (x mod 256)(c mod 256), in 32-bit
// integers. Then the sum is 128 H + (L - S) / 256, where L - S is a multiple of 256.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define QV_MPA_CONTRACT __attribute__((optimize("fp-contract=fast")))
#else
#define QV_MPA_CONTRACT
#endif

namespace {

using mpa_k::FastTables;

// 2^e for the exponents of normal doubles, built from its bits.
inline double pow2(int e)
{
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Four doubles: the compiler keeps these in whole vector registers (two SSE2
// registers in the SSE2 build, one AVX register in the AVX2 one).
typedef double V4 __attribute__((vector_size(32)));
typedef double V4u __attribute__((vector_size(32), aligned(8), may_alias));

#define load4(p) (*reinterpret_cast<const V4u*>(p))

// Sixteen rows of the matrixing: the high and low sums of x times each row's split
// cosines, with the 2 x 4 accumulators of each part in registers.
inline __attribute__((always_inline)) void matrix_half(const double* __restrict x, const double (*hi)[16],
                                                       const double (*lo)[16], double* __restrict hs,
                                                       double* __restrict ls)
{
    V4 h[4] = {}, l[4] = {};
    for (int k = 0; k < 16; ++k) {
        const V4 xv = {x[k], x[k], x[k], x[k]};
        for (int q = 0; q < 4; ++q) {
            h[q] += xv * load4(hi[k] + 4 * q);
            l[q] += xv * load4(lo[k] + 4 * q);
        }
    }
    std::memcpy(hs, h, sizeof h);
    std::memcpy(ls, l, sizeof l);
}

// The matrixed vector x (32 values, as doubles) of the sums and differences of a
// slot's inputs: x[m] = sat32(floor((4096 H + L + 2^(s-1)) / 2^s)) for the high and
// low sums H and L of row m. 4096 H may pass 2^53, so H is split as
// 2^(s-12) Hq + Hr (0 <= Hr < 2^(s-12)) and the result is Hq + floor((4096 Hr + L +
// 2^(s-1)) / 2^s), every step exact in doubles.
void matrix_vector(const double* __restrict sum, const double* __restrict dif, const FastTables& t, int shift,
                   double* __restrict x)
{
    double h[2][16], l[2][16];
    matrix_half(sum, t.hi_even, t.lo_even, h[0], l[0]);
    matrix_half(dif, t.hi_odd, t.lo_odd, h[1], l[1]);
    const double down = pow2(-shift), hdown = pow2(12 - shift);
    const double hup = pow2(shift - 12), rnd = pow2(shift - 1);
    double y[2][16];
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 16; ++r) {
            const double hq = std::floor(h[p][r] * hdown);
            const double hr = h[p][r] - hq * hup;
            double v = hq + std::floor((hr * 4096.0 + l[p][r] + rnd) * down);
            v = v > 2147483647.0 ? 2147483647.0 : v;
            v = v < -2147483647.0 ? -2147483647.0 : v;
            y[p][r] = v;
        }
    for (int r = 0; r < 16; ++r) {
        x[2 * r] = y[0][r];
        x[2 * r + 1] = y[1][r];
    }
}

// Window of the ring (rows ring[0..15]) into 32 samples: each output sum is scaled by
// 2^-24, rounded down after adding a half, clamped to 16 bits; the bias of 32768
// keeps the value positive so that the truncating conversion rounds down.
// Every product (a 32-bit value times a window value below 2^17) and every sum
// (sixteen products) is an integer below 2^53, exact in doubles, so fused
// multiply-adds give the same sums in fewer steps.
QV_MPA_CONTRACT
void window_sums(const double* const* ring, const double* __restrict win, int16_t* __restrict o)
{
    V4 acc[8] = {};
    for (int p = 0; p < 8; ++p) {
        const double* a = ring[2 * p];
        const double* b = ring[2 * p + 1] + 32;
        const double* da = win + 64 * p;
        const double* db = da + 32;
        for (int q = 0; q < 8; ++q)
            acc[q] += load4(a + 4 * q) * load4(da + 4 * q) + load4(b + 4 * q) * load4(db + 4 * q);
    }
    double sums[32];
    std::memcpy(sums, acc, sizeof sums);
    for (int j = 0; j < 32; ++j) {
        double y = sums[j] * 0x1p-24 + 32768.5;
        y = y < 0.0 ? 0.0 : y;
        y = y > 65535.0 ? 65535.0 : y;
        o[j] = static_cast<int16_t>(static_cast<int32_t>(y) - 32768);
    }
}

// One slot's matrixing into the ring.
inline void matrix_slot(MpaSynth* st, const int32_t* in, int frac)
{
    double sum[16], dif[16];
    for (int k = 0; k < 16; ++k) {
        const double a = in[k], b = in[31 - k];
        sum[k] = a + b;
        dif[k] = a - b;
    }
    double x[32];
    matrix_vector(sum, dif, mpa_k::fast_tables(), frac + mpa_k::kCosFrac - mpa_k::kVecFrac, x);
    mpa_k::push_vector(st, x);
}

// The ring as it stands into 32 samples (16 at half rate), every `stride`-th.
inline void window_slot(const MpaSynth* st, bool half, int16_t* out, int stride)
{
    const double* ring[16];
    for (int a = 0; a < 16; ++a)
        ring[a] = st->v[(st->pos + a) & 15];
    int16_t o[32];
    window_sums(ring, mpa_k::fast_tables().win, o);
    const int step = half ? 2 : 1;
    for (int j = 0, k = 0; j < 32; j += step, ++k)
        out[k * stride] = o[j];
}

void imdct36_split_sums(const int32_t* __restrict in, const mpa_k::Imdct36Split& t, double* __restrict hs,
                        double* __restrict ls, int32_t* __restrict ss)
{
    double h[20] = {}, l[20] = {};
    int32_t m[20] = {};
    for (int k = 0; k < 18; ++k) {
        const double x = in[k];
        const int32_t xb = in[k] & 255;
        for (int n = 0; n < 20; ++n) {
            h[n] += x * t.hi[k][n];
            l[n] += x * t.lo[k][n];
            m[n] += (xb * t.low8[k][n]) & 255;
        }
    }
    for (int n = 0; n < 20; ++n) {
        hs[n] = h[n];
        ls[n] = l[n];
        ss[n] = m[n];
    }
}

inline void imdct36_vec(const int32_t* in, int bt, int32_t* overlap, int32_t* out)
{
    const mpa_k::Imdct36Split& t = mpa_k::imdct36_split();
    double h[20], l[20];
    int32_t m[20];
    imdct36_split_sums(in, t, h, l, m);
    int64_t acc[18];
    for (int n = 0; n < 18; ++n)
        acc[n] = static_cast<int64_t>(h[n]) * 128 + ((static_cast<int64_t>(l[n]) - m[n]) >> 8);
    mpa_k::imdct36_window(acc, mpa_tab::kImdctWindow[bt], overlap, out);
}

}  // namespace
