// Every entry of the SBR kernel table against its plain form, on random
// inputs and on the extremes of each kernel's range, with guard bytes around
// every output: the same bits inside, nothing written outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/audio/aac/aac_ps.h"
#include "dsp/cpu_level.h"
#include "media/audio/aac/aac_sbr_kernels.h"

namespace {

using aac::Fx;

// A buffer of n values with 64 guard bytes on either side.
template <class T>
class Guarded {
public:
    // The whole store starts as 0xA5, elements as well as guards. Two fresh buffers are therefore
    // equal, and an element written by one kernel and skipped by the other shows up as a
    // difference.
    explicit Guarded(size_t n) : m_n(n), m_bytes(n * sizeof(T) + 2 * kGuard, kFill) {}
    // The values start 64 bytes into the store, a multiple of the element sizes used here, so the
    // offset leaves the alignment of the vector's own allocation unchanged.
    T* data() { return reinterpret_cast<T*>(m_bytes.data() + kGuard); }
    const T* data() const { return reinterpret_cast<const T*>(m_bytes.data() + kGuard); }
    // Walks inward from both ends at once: index i checks byte i of the front guard and the i-th
    // byte from the end of the back one.
    bool guards_intact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (m_bytes[i] != kFill || m_bytes[m_bytes.size() - 1 - i] != kFill)
                return false;
        return true;
    }
    // Compares raw bytes, not values, so the match is bit for bit. The lengths are tested first,
    // which keeps memcmp inside both buffers. The guards are left to guards_intact.
    bool same_as(const Guarded& o) const { return m_n == o.m_n && std::memcmp(data(), o.data(), m_n * sizeof(T)) == 0; }

private:
    // Counted in bytes, not elements: 64 bytes are 32 values of int16_t but 8 of int64_t.
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    size_t m_n;
    // aligned storage for the widest element
    std::vector<uint8_t> m_bytes;
};

// Random values of `bits` bits (signed), or in turn one of the extremes.
class Inputs {
public:
    // Each test passes a fixed seed, and the standard fixes the output sequence of mt19937_64, so
    // the round named in a failure message sees the same inputs on the next run. Adding or
    // removing a draw shifts all the later ones in that test.
    explicit Inputs(uint64_t seed) : m_rng(seed) {}
    // Takes the top `bits` bits of a draw and moves them down by half the range. For 16 bits,
    // 0..65535 becomes -32768..32767. `bits` has to lie in 1..63: 0 would shift by the full 64,
    // and 64 would overflow the subtraction.
    int64_t any(int bits) { return static_cast<int64_t>(m_rng() >> (64 - bits)) - (int64_t{1} << (bits - 1)); }
    // mode 0: random; 1: all the largest; 2: all the smallest; 3: the two alternating
    int64_t pick(int mode, int bits, int i)
    {
        // For 16 bits hi is 32767 and lo is -32768. The lower end lies one further from zero, so
        // it reaches overflow cases that hi does not.
        const int64_t hi = (int64_t{1} << (bits - 1)) - 1, lo = -hi - 1;
        switch (mode) {
        case 1: return hi;
        case 2: return lo;
        // Even indices get the largest value and odd ones the smallest. In interleaved complex
        // data the real parts are then at one extreme and the imaginary parts at the other.
        // Callers pass i + 1 to swap the two.
        case 3: return (i & 1) ? lo : hi;
        default: return any(bits);
        }
    }
    uint64_t raw() { return m_rng(); }
    // Draws a mantissa and exponent pair: one time in eight zero, one in eight a small mantissa of
    // 1..2^29 - 1, otherwise a mantissa in [2^29, 2^30). The small ones exercise operands whose
    // leading bit is not in the usual place.
    Fx fx()
    {
        switch (m_rng() % 8) {
        case 0: return {0, aac::kFxZeroExp};
        // The remainder is cast to signed before 40 is taken off. Subtracting in the unsigned type
        // of the draw would wrap instead of giving exponents from -40 to 19.
        case 1: return {static_cast<int32_t>(1 + m_rng() % ((1u << 29) - 1)), static_cast<int32_t>(m_rng() % 60) - 40};
        default:
            return {static_cast<int32_t>((1u << 29) + m_rng() % (1u << 29)), static_cast<int32_t>(m_rng() % 70) - 50};
        }
    }

private:
    std::mt19937_64 m_rng;
};

// The table the library selects for this process. Its entries may be the plain ones, for instance
// when QV_KERNELS is "plain", and the comparisons then hold trivially.
const aac::SbrKernels& fast() { return aac::sbr_kernels(); }
const aac::SbrKernels& plain() { return aac::sbr_kernels_plain(); }

// The checks of one call pair: equal outputs, intact guards.
#define EXPECT_SAME(a, b, what)                                                                                        \
    do {                                                                                                               \
        EXPECT_TRUE((a).same_as(b)) << what;                                                                           \
        EXPECT_TRUE((a).guards_intact() && (b).guards_intact()) << what;                                               \
    } while (0)

// Guards against a kernel added to the table's type but not set in the selected table, where a
// call would go through a null pointer.
TEST(SbrKernelTable, EveryEntryIsFilled)
{
    // Reads the table as an array of pointers. This depends on the struct holding nothing but
    // function pointers of the size of void*; a member of another kind would break the walk and
    // the count below.
    const auto* k = reinterpret_cast<void* const*>(&fast());
    for (size_t i = 0; i < sizeof(aac::SbrKernels) / sizeof(void*); ++i)
        EXPECT_NE(k[i], nullptr) << "entry " << i;
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_NO_CLONES)
    // An unset variable gives null, so that is tested before strcmp. A value other than "plain"
    // counts as not asked.
    const char* env = std::getenv("QV_KERNELS");
    const bool plain_asked = env != nullptr && std::strcmp(env, "plain") == 0;
    // The choice of table is checked just on processors with AVX-512. There dct4 must differ from
    // the plain one, unless the plain table was asked for, in which case the two pointers must be
    // equal.
    if (dsp::cpu_has(dsp::CpuLevel::kAvx512)) {
        EXPECT_EQ(fast().dct4 == plain().dct4, plain_asked) << "the table follows QV_KERNELS";
    }
#endif
}

// Runs the window and fold steps of the filter banks separately, each on inputs of its own rather
// than on the output of the step before, so a mismatch points to a single kernel.
TEST(SbrKernelTable, QmfBanksMatchThePlainForms)
{
    Inputs in(5);
    const aac::SbrQmfTables& q = aac::sbr_qmf_tables();
    for (int round = 0; round < 400; ++round) {
        // The four input modes take turns, so the 400 rounds give 100 to each.
        const int mode = round % 4;
        // analysis: x(0) = x[319], read backwards
        {
            Guarded<int16_t> x(320);
            for (int i = 0; i < 320; ++i)
                x.data()[i] = static_cast<int16_t>(in.pick(mode, 16, i));
            Guarded<int64_t> a(64), b(64);
            // The pointer handed over is that of the last sample, since the kernel steps down from
            // it: x(1) is x[318], and x(319) is x[0].
            plain().analysis_window(x.data() + 319, q.win_ana, a.data());
            fast().analysis_window(x.data() + 319, q.win_ana, b.data());
            EXPECT_SAME(a, b, "analysis window, round " << round);
        }
        for (int bands : {32, 64}) {
            Guarded<int32_t> v(20 * bands);
            for (int i = 0; i < 20 * bands; ++i)
                v.data()[i] = static_cast<int32_t>(in.pick(mode, 32, i));
            Guarded<int64_t> a(bands), b(bands);
            // The 32-band bank has a window table of its own; the length of v, 20 values per band,
            // follows the same switch.
            const int32_t* w = bands == 64 ? q.win : q.win_half;
            plain().synthesis_window(v.data(), w, bands, a.data());
            fast().synthesis_window(v.data(), w, bands, b.data());
            EXPECT_SAME(a, b, "synthesis window, " << bands << " bands, round " << round);

            Guarded<int64_t> s(bands);
            // 63 bits put the sums between -2^62 and 2^62 - 1, so the extreme modes drive the
            // conversion far beyond the 16-bit output range.
            for (int i = 0; i < bands; ++i)
                s.data()[i] = in.pick(mode, 63, i);
            Guarded<int16_t> pa(bands), pb(bands);
            plain().window_to_pcm(s.data(), bands, pa.data());
            fast().window_to_pcm(s.data(), bands, pb.data());
            EXPECT_SAME(pa, pb, "samples, round " << round);

            Guarded<int64_t> P(bands), Q(bands);
            for (int i = 0; i < bands; ++i) {
                // With 62 bits both the sum and the difference of a P and a Q fit in 64 bits with
                // room to spare: the largest difference is (2^61 - 1) + 2^61 = 2^62 - 1.
                P.data()[i] = in.pick(mode, 62, i);
                // The index is one ahead so that in the alternating mode P is largest where Q is
                // smallest. With equal indices the two would be identical in all three extreme
                // modes, and their differences would be zero.
                Q.data()[i] = in.pick(mode, 62, i + 1);
            }
            Guarded<int32_t> va(2 * bands), vb(2 * bands);
            plain().complex_fold(P.data(), Q.data(), bands, va.data());
            fast().complex_fold(P.data(), Q.data(), bands, vb.data());
            EXPECT_SAME(va, vb, "complex fold, round " << round);
        }
        {
            // 64 wide values fold out to 128 words of 32 bits, twice as many as go in.
            Guarded<int64_t> D(64);
            for (int i = 0; i < 64; ++i)
                D.data()[i] = in.pick(mode, 62, i);
            Guarded<int32_t> a(128), b(128);
            plain().lp64_fold(D.data(), a.data());
            fast().lp64_fold(D.data(), b.data());
            EXPECT_SAME(a, b, "real fold, round " << round);
        }
    }
}

// Covers the FFT, the DCT-IV at its four sizes and three strides, and the two fixed-size
// transforms of the real banks.
TEST(SbrKernelTable, TransformsMatchThePlainForms)
{
    Inputs in(9);
    for (int round = 0; round < 400; ++round) {
        const int mode = round % 4;
        // Sizes 4, 8, 16 and 32.
        for (int lg = 2; lg <= 5; ++lg) {
            const int n = 1 << lg;
            Guarded<int32_t> a(2 * n), b(2 * n);
            for (int i = 0; i < 2 * n; ++i)  // the FFT's bound: 2^30.5 per complex value
                a.data()[i] = b.data()[i] = static_cast<int32_t>(in.pick(mode, 31, i));
            // The FFT works in place, so a and b were filled from one shared draw above. Two
            // separate draws would give the kernels different inputs in the random mode.
            plain().fft_inverse(reinterpret_cast<int32_t(*)[2]>(a.data()), lg);
            fast().fft_inverse(reinterpret_cast<int32_t(*)[2]>(b.data()), lg);
            EXPECT_SAME(a, b, "FFT of " << n << ", round " << round);
        }
        Guarded<int32_t> x(128);
        for (int i = 0; i < 128; ++i)
            x.data()[i] = static_cast<int32_t>(in.pick(mode, 32, i));
        for (int t = 0; t < 4; ++t) {
            // t halves the size: 64, 32, 16, 8.
            const int n = 64 >> t;
            for (int stride : {1, 2, -2}) {
                // Strides 2 and -2 pick the even and odd halves of interleaved pairs. For the
                // negative one the start is the last odd index: with n = 64 that is 127, and the
                // reads go 127, 125, down to 1.
                const int32_t* from = stride < 0 ? x.data() + 2 * (n - 1) + 1 : x.data();
                Guarded<int64_t> a(n), b(n);
                plain().dct4(from, stride, t, a.data());
                fast().dct4(from, stride, t, b.data());
                EXPECT_SAME(a, b, "DCT-IV of " << n << ", stride " << stride << ", round " << round);
            }
        }
        // the real banks' inputs are sums of two subband values: 30 bits
        Guarded<int32_t> y(64);
        for (int i = 0; i < 64; ++i)
            y.data()[i] = static_cast<int32_t>(in.pick(mode, 30, i));
        Guarded<int64_t> a(64), b(64), c(32), d(32);
        plain().dct2_64(y.data(), a.data());
        fast().dct2_64(y.data(), b.data());
        EXPECT_SAME(a, b, "DCT-II, round " << round);
        plain().dct3_32(y.data(), c.data());
        fast().dct3_32(y.data(), d.data());
        EXPECT_SAME(c, d, "DCT-III, round " << round);
    }
}

// Takes the high-band steps in turn: correlations, patching, energies and the adjustment of one
// slot. The buffers ha and hb are refilled after the patch, so the later steps do not depend on
// its result.
TEST(SbrKernelTable, HighBandKernelsMatchThePlainForms)
{
    Inputs in(13);
    for (int round = 0; round < 300; ++round) {
        const int mode = round % 4;
        // 40 slots of 32 bands, with two parts per value.
        Guarded<int32_t> low(40 * 32 * 2);
        for (int i = 0; i < 40 * 32 * 2; ++i)
            low.data()[i] = static_cast<int32_t>(in.pick(mode, 32, i));
        const auto* xlow = reinterpret_cast<const int32_t(*)[32][2]>(low.data());
        // lo is 0..31 and hi runs from lo to 32, so an empty range is among the cases; lo = 31
        // leaves hi at 31 or 32.
        const int lo = static_cast<int>(in.raw() % 32), hi = lo + static_cast<int>(in.raw() % (33 - lo));
        {
            // Rows outside lo..hi keep the fill byte in both buffers, so a write there by one
            // kernel alone fails the comparison.
            Guarded<int64_t> a(32 * 5), b(32 * 5);
            plain().real_correlations(xlow, lo, hi, reinterpret_cast<int64_t(*)[5]>(a.data()));
            fast().real_correlations(xlow, lo, hi, reinterpret_cast<int64_t(*)[5]>(b.data()));
            EXPECT_SAME(a, b, "correlations " << lo << ".." << hi << ", round " << round);
        }
        // a run of n bands from p.. to k.. over slots [l0, l1)
        const int n = 1 + static_cast<int>(in.raw() % 12), p = 1 + static_cast<int>(in.raw() % (31 - n + 1));
        // The run has to end inside the arrays: p + n is at most 32, the width of xlow, and k + n
        // at most 64, the width of xh. With n = 12, p reaches 20 and k reaches 52.
        const int k = 16 + static_cast<int>(in.raw() % (64 - 16 - n + 1));
        // xh[l + 2] from xlow[l .. l + 2]: l1 at most 38
        const int l0 = static_cast<int>(in.raw() % 8), l1 = l0 + 16 + static_cast<int>(in.raw() % (38 - l0 - 16 + 1));
        const bool lp = round & 1;
        // Coefficients are random within 31 bits in mode 0. The other modes use the ends of a
        // symmetric 32-bit range, -(2^31 - 1) in mode 2 and 2^31 - 1 in modes 1 and 3.
        int64_t c[64][4];
        for (auto& r : c)
            for (auto& v : r)
                v = mode == 0 ? in.any(31) : (mode == 2 ? -(int64_t{1} << 31) + 1 : (int64_t{1} << 31) - 1);
        Guarded<int32_t> ha(40 * 64 * 2), hb(40 * 64 * 2);
        // Both outputs get the same background, since the patch fills just a block of bands and
        // slots. The comparison spans the whole array and so also catches a stray write elsewhere
        // in it.
        std::memset(ha.data(), 0x3C, 40 * 64 * 2 * sizeof(int32_t));
        std::memset(hb.data(), 0x3C, 40 * 64 * 2 * sizeof(int32_t));
        auto* xa = reinterpret_cast<int32_t(*)[64][2]>(ha.data());
        auto* xb = reinterpret_cast<int32_t(*)[64][2]>(hb.data());
        plain().hf_patch(xlow, xa, l0, l1, k, p, n, c, lp);
        fast().hf_patch(xlow, xb, l0, l1, k, p, n, c, lp);
        EXPECT_SAME(ha, hb, "patch, round " << round);

        // One draw goes to both arrays, making them equal again and giving the energies full
        // 32-bit inputs whatever the patch produced.
        for (int i = 0; i < 40 * 64 * 2; ++i)
            ha.data()[i] = hb.data()[i] = static_cast<int32_t>(in.pick(mode, 32, i));
        // k2 runs from kx to 64, so the band may be empty or reach the last column.
        const int kx = static_cast<int>(in.raw() % 48), k2 = kx + static_cast<int>(in.raw() % (65 - kx));
        // An energy comes back as a value and a shift. Both are compared, as the same energy split
        // differently would still be a mismatch.
        Guarded<int64_t> sa(64), sb(64);
        Guarded<int> shift_a(64), shift_b(64);
        plain().band_energies(xa, l0, l1, kx, k2, sa.data(), shift_a.data());
        fast().band_energies(xb, l0, l1, kx, k2, sb.data(), shift_b.data());
        EXPECT_SAME(sa, sb, "energies, round " << round);
        EXPECT_SAME(shift_a, shift_b, "energy shifts, round " << round);

        // one adjustment slot over the same band
        Guarded<int32_t> ya(64 * 2), yb(64 * 2);
        // gp and qp have a copy for each table, because the calls may change them and the second
        // must not start from what the first left behind.
        int64_t g[64], q[64], s[64], gp[2][4][64], qp[2][4][64];
        for (int m = 0; m < 64; ++m) {
            // Every third round allows gains up to 2^36, the rest stay below 2^31, so products
            // past the narrower range are met too. As 3 and 4 share no factor, each input mode
            // meets both ranges within 12 rounds.
            g[m] = static_cast<int64_t>(in.raw() % (round % 3 == 0 ? (uint64_t{1} << 36) : (uint64_t{1} << 31)));
            q[m] = static_cast<int64_t>(in.raw() % (uint64_t{1} << 30));
            // About a quarter of the bands may carry a nonzero s; the others are exactly zero, so
            // bands with and without one lie side by side.
            s[m] = in.raw() % 4 == 0 ? static_cast<int64_t>(in.raw() % (uint64_t{1} << 30)) : 0;
            for (int j = 0; j < 4; ++j) {
                gp[0][j][m] = gp[1][j][m] = static_cast<int64_t>(in.raw() % (uint64_t{1} << 31));
                qp[0][j][m] = qp[1][j][m] = static_cast<int64_t>(in.raw() % (uint64_t{1} << 30));
            }
        }
        // The switches are taken from the low bits of the round number, so their pattern repeats
        // after eight rounds.
        const int noise_index = static_cast<int>(in.raw() % 512), sine = round & 3;
        const bool smooth = round & 2, noise_on = round & 4;
        plain().adjust_slot(xa[l0], reinterpret_cast<int32_t(*)[2]>(ya.data()), kx, k2, g, q, s, gp[0], qp[0],
                            round & 3, smooth, noise_on, noise_index, sine, lp);
        fast().adjust_slot(xb[l0], reinterpret_cast<int32_t(*)[2]>(yb.data()), kx, k2, g, q, s, gp[1], qp[1], round & 3,
                           smooth, noise_on, noise_index, sine, lp);
        EXPECT_SAME(ya, yb, "adjustment, round " << round);
        // The histories are outputs as well: a difference left here would not appear in this
        // slot's samples but in a later slot that reads them.
        EXPECT_EQ(0, std::memcmp(gp[0], gp[1], sizeof gp[0])) << "round " << round;
        EXPECT_EQ(0, std::memcmp(qp[0], qp[1], sizeof qp[0])) << "round " << round;
    }
}

// Follows the gain path from energies to amplitudes. The stages are chained, and a failed EXPECT
// does not stop the test, so when several messages name one round the earliest is the one to look
// at.
TEST(SbrKernelTable, GainKernelsMatchThePlainForms)
{
    Inputs in(17);
    for (int round = 0; round < 2000; ++round) {
        // kx is 0..63 and k2 runs from kx to 64, so empty bands and single-band ranges occur.
        const int kx = static_cast<int>(in.raw() % 64), k2 = kx + static_cast<int>(in.raw() % (65 - kx));
        Fx Ec[64], Eo[64], Q[64], gmax[64];
        uint8_t any[64], sine[64], on[64];
        for (int m = 0; m < 64; ++m) {
            Ec[m] = in.fx();
            Eo[m] = in.fx();
            Q[m] = in.fx();
            gmax[m] = in.fx();
            // The flags are 0 or 1 at unequal rates: any is set in about a third of the bands,
            // sine in a quarter and on in four fifths. Neighbouring bands thus often take
            // different branches.
            any[m] = in.raw() % 3 == 0;
            sine[m] = in.raw() % 4 == 0;
            on[m] = in.raw() % 5 != 0;
        }
        const bool noise_on = round & 1;
        const Fx one = aac::fx_pow2(12);
        Guarded<Fx> G[2] = {Guarded<Fx>(64), Guarded<Fx>(64)}, QM[2] = {Guarded<Fx>(64), Guarded<Fx>(64)},
                    SM[2] = {Guarded<Fx>(64), Guarded<Fx>(64)};
        // Index 0 belongs to the plain kernel and 1 to the fast one. Zeroing gives the bands
        // outside [kx, k2) the same defined value in both copies.
        for (int i = 0; i < 2; ++i) {
            std::memset(G[i].data(), 0, 64 * sizeof(Fx));
            std::memset(QM[i].data(), 0, 64 * sizeof(Fx));
            std::memset(SM[i].data(), 0, 64 * sizeof(Fx));
        }
        plain().gains(kx, k2, Ec, Eo, Q, any, sine, noise_on, one, G[0].data(), QM[0].data(), SM[0].data());
        fast().gains(kx, k2, Ec, Eo, Q, any, sine, noise_on, one, G[1].data(), QM[1].data(), SM[1].data());
        EXPECT_SAME(G[0], G[1], "gains, round " << round);
        EXPECT_SAME(QM[0], QM[1], "noise levels, round " << round);
        EXPECT_SAME(SM[0], SM[1], "sinusoid levels, round " << round);

        // The limiter changes G and QM in place, so each table continues from its own result of
        // the previous step.
        plain().limit_gains(kx, k2, gmax, on, G[0].data(), QM[0].data());
        fast().limit_gains(kx, k2, gmax, on, G[1].data(), QM[1].data());
        EXPECT_SAME(G[0], G[1], "limited gains, round " << round);
        EXPECT_SAME(QM[0], QM[1], "limited noise levels, round " << round);

        Guarded<Fx> pa(64), pb(64);
        std::memset(pa.data(), 0, 64 * sizeof(Fx));
        std::memset(pb.data(), 0, 64 * sizeof(Fx));
        plain().fx_mul(kx, k2, Ec, Eo, pa.data());
        fast().fx_mul(kx, k2, Ec, Eo, pb.data());
        EXPECT_SAME(pa, pb, "products, round " << round);

        Guarded<int64_t> g[2] = {Guarded<int64_t>(64), Guarded<int64_t>(64)},
                         q[2] = {Guarded<int64_t>(64), Guarded<int64_t>(64)},
                         s[2] = {Guarded<int64_t>(64), Guarded<int64_t>(64)};
        for (int i = 0; i < 2; ++i) {
            std::memset(g[i].data(), 0, 64 * sizeof(int64_t));
            std::memset(q[i].data(), 0, 64 * sizeof(int64_t));
            std::memset(s[i].data(), 0, 64 * sizeof(int64_t));
        }
        // Both calls read the plain results in G[0], QM[0] and SM[0], unlike the limiter above. A
        // mismatch in the earlier stages therefore does not spread into the amplitudes.
        plain().gain_amps(kx, k2, G[0].data(), QM[0].data(), SM[0].data(), g[0].data(), q[0].data(), s[0].data());
        fast().gain_amps(kx, k2, G[0].data(), QM[0].data(), SM[0].data(), g[1].data(), q[1].data(), s[1].data());
        EXPECT_SAME(g[0], g[1], "gain amplitudes, round " << round);
        EXPECT_SAME(q[0], q[1], "noise amplitudes, round " << round);
        EXPECT_SAME(s[0], s[1], "sinusoid amplitudes, round " << round);
    }
}

// Checks the all-pass step with the state it carries between calls, then the mixing of two signals
// into left and right.
TEST(SbrKernelTable, StereoKernelsMatchThePlainForms)
{
    Inputs in(23);
    constexpr int kN = aac::kPsSubbands;
    // the block shifts of the delay words: none, the usual ones, and shifts
    // that put a word's value past 32 bits
    const int shifts[] = {0, 3, 9, 13, 16, 19, 31};
    for (int round = 0; round < 300; ++round) {
        const int mode = round % 4;
        // A shift is held for four rounds so that it meets the four input modes; the seven shifts
        // take 28 rounds.
        const int sh = shifts[(round / 4) % 7];
        Guarded<int32_t> sub(2 * kN);
        // The width of the input drops from 32 to 24 to 16 bits after each sweep of the shifts, so
        // 84 rounds cover the combinations of mode, shift and width, and 300 rounds go through
        // them more than three times.
        for (int i = 0; i < 2 * kN; ++i)
            sub.data()[i] = static_cast<int32_t>(in.pick(mode, 32 - (round / 28) % 3 * 8, i));
        const auto* subv = reinterpret_cast<const int32_t(*)[2]>(sub.data());
        // 32 divides evenly into vectors of 4, 8 or 16 values, while 31 and 17 leave a remainder,
        // so the tail handling is run as well.
        for (int n : {32, 31, 17}) {
            Guarded<int16_t> pre[2] = {Guarded<int16_t>(2 * n), Guarded<int16_t>(2 * n)};
            // Entries 0..2 are the links for the plain kernel and 3..5 those for the fast one,
            // with entry m + 3 starting as a copy of entry m.
            std::vector<Guarded<int16_t>> links;
            for (int j = 0; j < 6; ++j)
                links.emplace_back(2 * n);
            for (int i = 0; i < 2 * n; ++i) {
                // The offsets i + 1 and i + m shift the alternating pattern, so the delay, the
                // links and the input do not share one sign pattern in mode 3.
                pre[0].data()[i] = pre[1].data()[i] = static_cast<int16_t>(in.pick(mode, 16, i + 1));
                for (int m = 0; m < 3; ++m)
                    links[m].data()[i] = links[m + 3].data()[i] = static_cast<int16_t>(in.pick(mode, 16, i + m));
            }
            Guarded<int32_t> da(2 * n), db(2 * n);
            // The pointers are taken once the vector has its six entries; growing it afterwards
            // could move the buffers' owners and is best avoided.
            int16_t(*const la[3])[2] = {reinterpret_cast<int16_t(*)[2]>(links[0].data()),
                                        reinterpret_cast<int16_t(*)[2]>(links[1].data()),
                                        reinterpret_cast<int16_t(*)[2]>(links[2].data())};
            int16_t(*const lb[3])[2] = {reinterpret_cast<int16_t(*)[2]>(links[3].data()),
                                        reinterpret_cast<int16_t(*)[2]>(links[4].data()),
                                        reinterpret_cast<int16_t(*)[2]>(links[5].data())};
            plain().ps_allpass(subv, reinterpret_cast<int16_t(*)[2]>(pre[0].data()), la, sh, n,
                               reinterpret_cast<int32_t(*)[2]>(da.data()));
            fast().ps_allpass(subv, reinterpret_cast<int16_t(*)[2]>(pre[1].data()), lb, sh, n,
                              reinterpret_cast<int32_t(*)[2]>(db.data()));
            EXPECT_SAME(da, db, "all-pass of " << n << " at shift " << sh << ", round " << round);
            // The delay and the links are rewritten by the call and feed the next slot, so their
            // final contents must agree as well as the output.
            EXPECT_SAME(pre[0], pre[1], "delay of " << n << " at shift " << sh << ", round " << round);
            for (int m = 0; m < 3; ++m)
                EXPECT_SAME(links[m], links[m + 3],
                            "link " << m << " of " << n << " at shift " << sh << ", round " << round);
        }
        int32_t gain[20];
        int16_t h[20][4];
        // Gains stay non-negative even in the mode of smallest values: random in 0..32767 for mode
        // 0, and 32767 in the others.
        for (int32_t& g : gain)
            g = mode == 0 ? static_cast<int32_t>(in.raw() % 32768) : 32767;
        // The index is fixed at 0, so mode 3 gives 32767 throughout; the coefficients reach -32768
        // in mode 2.
        for (auto& hb : h)
            for (int16_t& v : hb)
                v = static_cast<int16_t>(in.pick(mode, 16, 0));
        Guarded<int32_t> dec(2 * kN);
        // One index ahead of the first input, so that in mode 3 the two signals being mixed have
        // opposite signs at each position.
        for (int i = 0; i < 2 * kN; ++i)
            dec.data()[i] = static_cast<int32_t>(in.pick(mode, 32, i + 1));
        for (int n : {kN, 41, 38}) {
            Guarded<int32_t> l[2] = {Guarded<int32_t>(2 * n), Guarded<int32_t>(2 * n)};
            Guarded<int32_t> r[2] = {Guarded<int32_t>(2 * n), Guarded<int32_t>(2 * n)};
            // j = 0 runs the plain kernel and j = 1 the fast one, with l[j] and r[j] as their
            // outputs. The inputs are const and shared.
            for (int j = 0; j < 2; ++j)
                (j ? fast() : plain())
                    .ps_mix(subv, reinterpret_cast<const int32_t(*)[2]>(dec.data()), gain, h, n,
                            reinterpret_cast<int32_t(*)[2]>(l[j].data()), reinterpret_cast<int32_t(*)[2]>(r[j].data()));
            EXPECT_SAME(l[0], l[1], "left of " << n << ", round " << round);
            EXPECT_SAME(r[0], r[1], "right of " << n << ", round " << round);
        }
    }
}

}  // namespace
