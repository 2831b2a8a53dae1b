// Saturating and widening integer helpers of the fixed-point decoder. Every
// shift and product here is defined for every input (no signed overflow, no
// shift by the type's width or more).
#pragma once

#include <cstdint>

namespace aac {

inline int32_t sat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int16_t sat16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// x * 2^n for n >= 0 (saturating), arithmetic x / 2^-n for n < 0 (the sign
// beyond 31 bits).
inline int32_t shift_sat(int32_t x, int n) {
    if (n >= 0) {
        if (x == 0) return 0;
        if (n >= 31) return x > 0 ? INT32_MAX : INT32_MIN;
        return sat32(static_cast<int64_t>(x) * (int64_t{1} << n));
    }
    if (n <= -31) return x < 0 ? -1 : 0;
    return x >> (-n);
}

// High 32 bits of the 64-bit product.
inline int32_t mulhi(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

// Product with a Q31 factor, rounded.
inline int32_t mul_q31(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31);
}

inline int32_t add_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(a) + b); }
inline int32_t sub_sat(int32_t a, int32_t b) { return sat32(static_cast<int64_t>(a) - b); }

inline int32_t abs_sat(int32_t x) { return x == INT32_MIN ? INT32_MAX : (x < 0 ? -x : x); }

// Leading zero bits of a non-zero unsigned value.
inline int clz32(uint32_t v) { return v ? __builtin_clz(v) : 32; }
inline int clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

// Redundant sign bits of a 32-bit value: 31 for 0 and -1.
inline int norm32(int32_t x) {
    const uint32_t u = static_cast<uint32_t>(x < 0 ? ~x : x);
    return u == 0 ? 31 : clz32(u) - 1;
}

// Arithmetic shift of a 64-bit value, left (saturating) for n > 0.
inline int64_t lshift64_sat(int64_t x, int n) {
    if (n <= 0) {
        if (n <= -63) return x < 0 ? -1 : 0;
        return x >> (-n);
    }
    if (x == 0) return 0;
    if (n >= 63) return x > 0 ? INT64_MAX : INT64_MIN;
    const int64_t lim = INT64_MAX >> n;
    if (x > lim) return INT64_MAX;
    if (x < -lim - 1) return INT64_MIN;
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

inline Fx fx_norm(int64_t v, int e) {
    if (v == 0) return {0, kFxZeroExp};
    const uint64_t a = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    const int lead = clz64(a);   // the magnitude's top bit is at 63 - lead
    const int sh = (63 - lead) - 29;
    if (sh > 0) return {static_cast<int32_t>(v >> sh), e + sh};
    return {static_cast<int32_t>(v * (int64_t{1} << -sh)), e + sh};
}
inline Fx fx_int(int64_t v) { return fx_norm(v, 0); }
inline Fx fx_pow2(int n) { return {1 << 29, n - 29}; }
inline bool fx_zero(Fx a) { return a.m == 0; }

inline Fx fx_mul(Fx a, Fx b) {
    if (a.m == 0 || b.m == 0) return {0, kFxZeroExp};
    return fx_norm(static_cast<int64_t>(a.m) * b.m, a.e + b.e);
}

// Quotient; a zero divisor gives a huge value with the dividend's sign (0 / 0 = 0).
inline Fx fx_div(Fx a, Fx b) {
    if (a.m == 0) return {0, kFxZeroExp};
    if (b.m == 0) return {a.m < 0 ? -(1 << 29) : (1 << 29), 4000};
    return fx_norm((static_cast<int64_t>(a.m) << 32) / b.m, a.e - b.e - 32);
}

inline Fx fx_add(Fx a, Fx b) {
    if (a.m == 0) return b;
    if (b.m == 0) return a;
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
inline bool fx_less(Fx a, Fx b) {
    if (a.m == 0) return b.m > 0;
    if (b.m == 0) return false;
    return a.e != b.e ? a.e < b.e : a.m < b.m;
}
inline Fx fx_min(Fx a, Fx b) { return fx_less(b, a) ? b : a; }

// Square root of a non-negative value (negative gives 0).
inline Fx fx_sqrt(Fx a) {
    if (a.m <= 0) return {0, kFxZeroExp};
    // bring the mantissa to [2^60, 2^62) with an even exponent
    int sh = 31;
    if (((a.e - sh) & 1) != 0) ++sh;
    const uint64_t v = static_cast<uint64_t>(a.m) << sh;
    uint64_t r = 0, bit = uint64_t{1} << 62;
    uint64_t x = v;
    while (bit > x) bit >>= 2;
    while (bit != 0) {
        // without a branch: the test's outcome is unpredictable
        const uint64_t t = r + bit;
        const uint64_t take = uint64_t{0} - static_cast<uint64_t>(x >= t);
        x -= t & take;
        r = (r >> 1) + (bit & take);
        bit >>= 2;
    }
    return fx_norm(static_cast<int64_t>(r), (a.e - sh) / 2);
}

// m * 2^(e + frac) as a saturated 64-bit integer, truncated toward minus infinity.
inline int64_t fx_to_fixed(Fx a, int frac) {
    if (a.m == 0) return 0;
    return lshift64_sat(a.m, a.e + frac);
}

}  // namespace aac
