// Saturating and widening integer helpers of the fixed-point decoder. Every
// shift and product here is defined for every input (no signed overflow, no
// shift by the type's width or more).
#pragma once

#include <cstdint>

namespace aac {

inline int32_t sat32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int16_t sat16(int32_t v)
{
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int16_t>(v);
}

// x * 2^n for n >= 0 (saturating), arithmetic x / 2^-n for n < 0 (the sign
// beyond 31 bits).
inline int32_t shift_sat(int32_t x, int n)
{
    if (n >= 0) {
        if (x == 0)
            return 0;
        if (n >= 31)
            return x > 0 ? INT32_MAX : INT32_MIN;
        return sat32(static_cast<int64_t>(x) * (int64_t{1} << n));
    }
    if (n <= -31)
        return x < 0 ? -1 : 0;
    return x >> (-n);
}

// High 32 bits of the 64-bit product.
inline int32_t mulhi(int32_t a, int32_t b) { return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32); }

// Product with a Q31 factor, rounded.
inline int32_t mul_q31(int32_t a, int32_t b)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31);
}

inline int32_t add_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(a) + b); }
inline int32_t sub_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(a) - b); }

inline int32_t abs_sat(int32_t x) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); }

// Leading zero bits of a non-zero unsigned value.
inline int clz32(uint32_t v) { return v ? __builtin_clz(v) : 32; }
inline int clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

// Redundant sign bits of a 32-bit value: 31 for 0 and -1.
inline int norm32(int32_t x)
{
    const uint32_t u = static_cast<uint32_t>(x < 0 ? ~x : x);
    return u == 0 ? 31 : clz32(u) - 1;
}

// Arithmetic shift of a 64-bit value, left (saturating) for n > 0.
inline int64_t lshift64_sat(int64_t x, int n)
{
    if (n <= 0) {
        if (n <= -63)
            return x < 0 ? -1 : 0;
        return x >> (-n);
    }
    if (x == 0)
        return 0;
    if (n >= 63)
        return x > 0 ? INT64_MAX : INT64_MIN;
    const int64_t lim = INT64_MAX >> n;
    if (x > lim)
        return INT64_MAX;
    if (x < -lim - 1)
        return INT64_MIN;
    return static_cast<int64_t>(static_cast<uint64_t>(x) << n);
}

// Block floating point: value = m * 2^e with |m| in [2^29, 2^30), or m = 0.
// Used for the SBR energies, gains and prediction coefficients, whose range is
// too wide for a single fixed-point format.
struct Fx {
    int32_t m;
    int32_t e;
};

constexpr int32_t kFxZeroExp = -100000;

inline Fx fx_norm(int64_t v, int e)
{
    if (v == 0)
        return {0, kFxZeroExp};
    const uint64_t a = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    const int lead = clz64(a);  // the magnitude's top bit is at 63 - lead
    const int sh = (63 - lead) - 29;
    if (sh > 0)
        return {static_cast<int32_t>(v >> sh), e + sh};
    return {static_cast<int32_t>(v * (int64_t{1} << -sh)), e + sh};
}
inline Fx fx_int(int64_t v) { return fx_norm(v, 0); }
inline Fx fx_pow2(int n) { return {1 << 29, n - 29}; }
inline bool fx_zero(Fx a) { return a.m == 0; }

inline Fx fx_mul(Fx a, Fx b)
{
    if (a.m == 0 || b.m == 0)
        return {0, kFxZeroExp};
    return fx_norm(static_cast<int64_t>(a.m) * b.m, a.e + b.e);
}

// Quotient; a zero divisor gives a huge value with the dividend's sign (0 / 0 = 0).
inline Fx fx_div(Fx a, Fx b)
{
    if (a.m == 0)
        return {0, kFxZeroExp};
    if (b.m == 0)
        return {a.m < 0 ? -(1 << 29) : (1 << 29), 4000};
    return fx_norm((static_cast<int64_t>(a.m) << 32) / b.m, a.e - b.e - 32);
}

inline Fx fx_add(Fx a, Fx b)
{
    if (a.m == 0)
        return b;
    if (b.m == 0)
        return a;
    if (a.e < b.e) {
        const Fx t = a;
        a = b;
        b = t;
    }
    const int d = a.e - b.e;
    const int64_t x = static_cast<int64_t>(a.m) << 32;
    const int64_t y = d >= 62 ? 0 : (static_cast<int64_t>(b.m) << 32) >> d;
    return fx_norm(x + y, a.e - 32);
}
inline Fx fx_neg(Fx a) { return {-a.m, a.e}; }
inline Fx fx_sub(Fx a, Fx b) { return fx_add(a, fx_neg(b)); }

// Ordering of non-negative values.
inline bool fx_less(Fx a, Fx b)
{
    if (a.m == 0)
        return b.m > 0;
    if (b.m == 0)
        return false;
    return a.e != b.e ? a.e < b.e : a.m < b.m;
}
inline Fx fx_min(Fx a, Fx b) { return fx_less(b, a) ? b : a; }

// m * 2^(e + frac) as a saturated 64-bit integer, truncated toward minus infinity.
inline int64_t fx_to_fixed(Fx a, int frac)
{
    if (a.m == 0)
        return 0;
    return lshift64_sat(a.m, a.e + frac);
}

// ---------------------------------------------------------------------------
// The 16- and 32-bit primitives of the SBR and parametric-stereo arithmetic.
// Their saturation and rounding decide the output bit for bit, so each one is
// written out exactly; none keeps state.
//
// Value forms: Q15 (32767 = 1 - 2^-15, -32768 = -1); mantissa/exponent pairs
// with a 16-bit mantissa (|m| >= 16384 unless 0) worth m / 32768 * 2^e, often
// packed in one word (mantissa in the low half, exponent in the high half).

extern const int16_t kFixpRecipTable[256];  // round(2^23 / (257 + j))
extern const int16_t kFixpSqrtTable[256];   // round(32768 sqrt((257 + j) / 512)), last 32767
extern const int16_t kFixpLog2Table[65];    // round(4096 log2(i)), entry 0 = -32768

// 16-bit x * 2^n for n in 0..15 when it fits; otherwise (and for any n >= 16
// with x != 0) 32767 for x > 0, -32768 for x < 0. A negative n gives 0.
inline int16_t fixp_shl16_sat(int32_t x, int n)
{
    if (n < 0)
        return 0;
    if (x == 0)
        return 0;
    if (n >= 16)
        return x > 0 ? 32767 : -32768;
    const int32_t v = x * (int32_t{1} << n);
    if (v > 32767 || v < -32768)
        return x > 0 ? 32767 : -32768;
    return static_cast<int16_t>(v);
}

// The same rule as fixp_shl16_sat.
inline int16_t fixp_shl16(int32_t x, int n) { return fixp_shl16_sat(x, n); }

// 16-bit shift both ways: left as fixp_shl16, right arithmetically by
// min(-n, 16) (16 or more leaves the sign).
inline int16_t ps_shl16(int32_t x, int n)
{
    if (n >= 0)
        return fixp_shl16(x, n);
    const int r = -n >= 16 ? 15 : -n;  // a 16-bit value shifted by 15 is already its sign
    return static_cast<int16_t>(x >> r);
}

// n > 0: x << n when shifting back restores x, else 0x7FFFFFFF (x >= 0) or
// 0x80000000 (x < 0); n <= 0: arithmetic right shift by -n, by 31 from 31 on.
inline int32_t fixp_shl32_sat(int32_t x, int n)
{
    if (n <= 0)
        return x >> (-n >= 31 ? 31 : -n);
    if (x == 0)
        return 0;
    if (n >= 32)
        return x > 0 ? INT32_MAX : INT32_MIN;
    const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(x) << n);
    if ((v >> n) != x)
        return x >= 0 ? INT32_MAX : INT32_MIN;
    return v;
}

// n >= 0: arithmetic right shift (the sign from 31 on); n < 0: the saturating
// left shift by min(-n, 32).
inline int32_t fixp_shr32_sat(int32_t x, int n)
{
    if (n >= 0)
        return x >> (n >= 31 ? 31 : n);
    return fixp_shl32_sat(x, -n > 32 ? 32 : -n);
}

// Redundant sign bits, 0..31 (31 for 0 and -1).
inline int fixp_norm32(int32_t x) { return norm32(x); }
inline int fixp_norm_s32(int32_t x) { return norm32(x); }

// floor(a / b) for a >= 0 and b > 0 by subtracting the largest shifted copy
// of b that fits, repeatedly; 0 when a < 0, b <= 0 (a zero divisor included)
// or b > a.
inline int32_t fixp_int_div(int32_t a, int32_t b)
{
    if (a < 0 || b <= 0 || b > a)
        return 0;
    int32_t q = 0;
    while (a >= b) {
        int s = 0;
        while (s < 30 && (int64_t{b} << (s + 1)) <= a)
            ++s;
        a -= b << s;
        q += int32_t{1} << s;
    }
    return q;
}

// Q15 quotient of |a| / |b| (15 steps of restoring division) with the sign of
// a * b; 0 when |a| >= |b|. The magnitude of INT32_MIN saturates. The plain
// form, kept to check fixp_div_signed against.
inline int32_t fixp_div_signed_ref(int32_t a, int32_t b)
{
    const int64_t na = abs_sat(a), nb = abs_sat(b);
    if (na >= nb)
        return 0;
    int64_t r = na;
    int32_t q = 0;
    for (int i = 0; i < 15; ++i) {
        r <<= 1;
        q <<= 1;
        if (r >= nb) {
            r -= nb;
            q |= 1;
        }
    }
    return (a < 0) != (b < 0) ? -q : q;
}

// The same quotient in one division: with |a| < |b| the restoring steps give
// exactly floor(|a| 2^15 / |b|).
inline int32_t fixp_div_signed(int32_t a, int32_t b)
{
    const int64_t na = abs_sat(a), nb = abs_sat(b);
    if (na >= nb)
        return 0;
    const int32_t q = static_cast<int32_t>((na << 15) / nb);
    return (a < 0) != (b < 0) ? -q : q;
}

// log2(b / a) in Q12 from the log2 table, saturated to 16 bits; an index
// outside 0..64 reads 0.
inline int16_t fixp_sub_table_sat(int a, int b)
{
    const int32_t la = a >= 0 && a <= 64 ? kFixpLog2Table[a] : 0;
    const int32_t lb = b >= 0 && b <= 64 ? kFixpLog2Table[b] : 0;
    return sat16(lb - la);
}

// Packs a mantissa/exponent pair: mantissa in the low half, exponent in the high half.
inline uint32_t fixp_pack(int32_t m, int32_t e)
{
    return (static_cast<uint32_t>(static_cast<uint16_t>(e)) << 16) | static_cast<uint16_t>(m);
}
inline int16_t fixp_packed_m(uint32_t p) { return static_cast<int16_t>(p & 0xFFFF); }
inline int16_t fixp_packed_e(uint32_t p) { return static_cast<int16_t>(p >> 16); }

// Sum of two pairs: the operand with the smaller exponent is shifted right by
// the difference (at most 15), the mantissas added, and a sum beyond 16 bits
// halved with the exponent raised by one. Returns the packed pair.
inline uint32_t fixp_add_float(int32_t m1, int32_t e1, int32_t m2, int32_t e2)
{
    int32_t e = e1;
    if (e1 >= e2) {
        const int d = e1 - e2 > 15 ? 15 : e1 - e2;
        m2 >>= d;
    } else {
        const int d = e2 - e1 > 15 ? 15 : e2 - e1;
        m1 >>= d;
        e = e2;
    }
    int32_t sum = m1 + m2;
    if (sum > 32767 || sum < -32768) {
        sum >>= 1;
        ++e;
    }
    return fixp_pack(sum, e);
}

// Index into the reciprocal and square-root tables for a mantissa normalised to
// 16384..32767; -1 for the field 0 (m within 32 of 16384), which callers treat
// as exactly 16384.
inline int fixp_table_index(int32_t m)
{
    const int field = (m >> 5) & 0x1FF;
    return field == 0 ? -1 : (field - 1) >> 1;
}

// Left shifts that bring a 16-bit value to 16384..32767 in magnitude (15 for 0).
inline int fixp_norm16(int32_t m) { return fixp_norm32(m) - 16; }

// Quotient of two pairs, normalised: (m_a, e_a) / (m_b, e_b).
inline void fixp_div_norm(int32_t m_a, int32_t e_a, int32_t m_b, int32_t e_b, int16_t* m_out, int16_t* e_out)
{
    const int s_b = fixp_norm16(m_b);
    const int32_t mb = m_b * (int32_t{1} << s_b);
    const int j = fixp_table_index(mb);
    int32_t m;
    int s_q;
    if (j >= 0) {
        const int32_t p = m_a * kFixpRecipTable[j] * 2;  // at most 32767 * 32640 * 2 < 2^31
        s_q = fixp_norm32(p);
        m = static_cast<int32_t>(static_cast<uint32_t>(p) << s_q) >> 16;
    } else {
        s_q = fixp_norm16(m_a);
        m = m_a * (int32_t{1} << s_q);
    }
    *m_out = static_cast<int16_t>(m);
    *e_out = static_cast<int16_t>(e_a - e_b + s_b + 1 - s_q);
}

// Square root of a pair in place; a mantissa below 1 gives (0, -16).
inline void fixp_sqrt(int16_t* m, int16_t* e)
{
    if (*m < 1) {
        *m = 0;
        *e = -16;
        return;
    }
    const int s = fixp_norm16(*m);
    const int j = fixp_table_index(*m * (int32_t{1} << s));
    int32_t r = j >= 0 ? kFixpSqrtTable[j] : 23170;
    int32_t x = *e - s;
    if (x & 1) {
        ++x;
        r = (r * 23170) >> 15;  // times 1 / sqrt 2
    }
    *m = static_cast<int16_t>(r);
    *e = static_cast<int16_t>(x / 2);
}

// A block floating value as a 16-bit pair worth m / 32768 * 2^e, the mantissa
// rounded to 16 bits; zero and negative values give (0, -16). The exponent is
// held within +-16000, which every later shift saturates anyway.
inline void fx_to_pair16(Fx a, int16_t* m, int16_t* e)
{
    if (a.m <= 0) {
        *m = 0;
        *e = -16;
        return;
    }
    int32_t r = (a.m + (1 << 14)) >> 15;  // [2^29, 2^30) to [2^14, 2^15]
    int32_t x = a.e + 30;
    if (r > 32767) {
        r >>= 1;
        ++x;
    }
    *m = static_cast<int16_t>(r);
    *e = static_cast<int16_t>(x < -16000 ? -16000 : (x > 16000 ? 16000 : x));
}

// x / 2 rounded toward zero; the magnitude of -32768 is taken as 32767.
inline int16_t fixp_half(int32_t x)
{
    if (x >= 0)
        return static_cast<int16_t>(x >> 1);
    const int32_t mag = x <= -32768 ? 32767 : -x;
    return static_cast<int16_t>(-(mag >> 1));
}

// x / 3 rounded toward zero: |x| * 4 (saturating) * 10923 >> 15 >> 2 with the
// sign of x; the magnitude of -32768 is taken as 32767.
inline int16_t fixp_div3(int32_t x)
{
    const int32_t mag = x >= 0 ? x : (x <= -32768 ? 32767 : -x);
    const int32_t q = ((fixp_shl32_sat(mag, 2) * 10923) >> 15) >> 2;
    return static_cast<int16_t>(x < 0 ? -q : q);
}

// Block routines of the parametric-stereo buffers.

// Redundant sign bits of the OR of 1 and the magnitudes (all zeros give 30).
inline int ps_headroom32(const int32_t* a, int count)
{
    // magnitudes as unsigned values, without a branch: |INT32_MIN| is 2^31,
    // which leaves no headroom, as its saturated magnitude would
    uint32_t acc = 1;
    for (int i = 0; i < count; ++i) {
        const uint32_t sign = static_cast<uint32_t>(a[i] >> 31);
        acc |= (static_cast<uint32_t>(a[i]) ^ sign) - sign;
    }
    return acc >> 31 ? 0 : fixp_norm32(static_cast<int32_t>(acc));
}

// The same on 16-bit values: the left shifts that bring the OR (starting at 1)
// to 16384 or more, 0 when it is there already (all zeros give 14).
inline int ps_headroom16(const int16_t* a, int count)
{
    int32_t acc = 1;
    for (int i = 0; i < count; ++i)
        acc |= a[i] < 0 ? -static_cast<int32_t>(a[i]) : a[i];
    int n = 0;
    while (acc < 16384) {
        acc <<= 1;
        ++n;
    }
    return n;
}

// Every value shifted left with saturation (n >= 1) or right by -n (the sign
// from 31 on).
inline void ps_shift32(int32_t* a, int count, int n)
{
    if (n == 0)
        return;
    for (int i = 0; i < count; ++i)
        a[i] = n > 0 ? fixp_shl32_sat(a[i], n) : fixp_shr32_sat(a[i], -n);
}
inline void ps_shift32_60(int32_t* a, int n) { ps_shift32(a, 60, n); }

// n < 0: right shift by min(-n, 15); n >= 0: ps_shl16 on each value.
inline void ps_shift16(int16_t* a, int count, int n)
{
    for (int i = 0; i < count; ++i)
        a[i] = n < 0 ? static_cast<int16_t>(a[i] >> (-n > 15 ? 15 : -n)) : ps_shl16(a[i], n);
}

}  // namespace aac
