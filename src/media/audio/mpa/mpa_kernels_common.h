// What the levels of the MPEG audio kernels share: the synthesis's fixed point and
// matrix, the ring of matrixed vectors, the tables of the vector forms, and the
// plain pieces the vector forms hand their odd cases to.
#pragma once

#include <cstdint>
#include <cstring>

#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"

namespace mpa_k {

// (The small pieces have internal linkage: the files of the vector levels compile
// them for their own level.)
namespace {

// Synthesis: the cosines carry 24 fraction bits and the window its exact 16;
// vectors keep 23 fraction bits.
constexpr int kCosFrac = 24;
constexpr int kVecFrac = 23;
constexpr int kWinFrac = 16;

// Layer III: the IMDCT output keeps 22 fraction bits, the lines 25; the windows
// take the lines' gain of sqrt(2) out.
constexpr int kTimeFrac = 22;
constexpr int kWinShift = 30 + 25 - kTimeFrac;

struct CosMatrix {
    int32_t c[32][16];  // cos(m (2k + 1) pi / 64) for m = 0..31, k = 0..15
};

inline CosMatrix make_matrix()
{
    CosMatrix mx{};
    for (int m = 0; m < 32; ++m) {
        for (int k = 0; k < 16; ++k) {
            int j = (m * (2 * k + 1)) % 128;
            if (j > 64)
                j = 128 - j;
            mx.c[m][k] = j <= 32 ? mpa_tab::kCos24[j] : -mpa_tab::kCos24[64 - j];
        }
    }
    return mx;
}

inline int16_t clamp16(int64_t v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int16_t>(v);
}

// Stores the matrixed vector x into a new ring slot. Zeros are stored positive in
// every form, as the integers they stand for.
inline double negated(int32_t x) { return static_cast<double>(-static_cast<int64_t>(x)); }
inline double negated(double x) { return -x + 0.0; }

template <typename T>
inline double* push_vector(MpaSynth* st, const T* x)
{
    st->pos = (st->pos + 15) & 15;
    double* v = st->v[st->pos];
    for (int i = 0; i < 16; ++i)
        v[i] = x[i + 16] + 0.0;
    v[16] = 0;
    for (int i = 17; i < 48; ++i)
        v[i] = negated(x[48 - i]);
    for (int i = 48; i < 64; ++i)
        v[i] = negated(x[i - 48]);
    return v;
}

}  // namespace

// The synthesis's tables on doubles.
struct alignas(64) FastTables {
    // [k][r]: the high (times 2^12) and low parts of the cosine of row 2r (even) and
    // 2r + 1 (odd) at column k
    double hi_even[16][16], lo_even[16][16], hi_odd[16][16], lo_odd[16][16];
    double win[512];
};
const FastTables& fast_tables();

// The 36-point IMDCT's cosines split for sums on doubles: c = 2^15 hi + lo, and
// the low byte of c.
struct Imdct36Split {
    // [k][n], n padded to 20 for whole vectors
    double hi[18][20], lo[18][20];
    int32_t low8[18][20];
};
const Imdct36Split& imdct36_split();

// The windowed IMDCT from its 18 sums (before rounding to the output's fraction
// bits), with the overlap.
void imdct36_window(const int64_t* acc, const int32_t* win, int32_t* overlap, int32_t* out);

// |x|^(4/3) 2^(-k/4) for |x| < 64, all with 28 fraction bits (see the plain form).
struct Pow43Q28 {
    int64_t v[4][64];  // [k][|x|]
};
const Pow43Q28& pow43_q28();

}  // namespace mpa_k
