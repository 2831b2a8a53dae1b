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

}  // namespace aac
