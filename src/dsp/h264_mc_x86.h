// Row loads and stores of the vector interpolation kernels, shared by the SSE2 and AVX2
// files. Internal to those files (each gets its own copy, compiled for its own
// processor level).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dsp::h264 {

namespace {

using V = __m128i;

inline V zext8(V x) { return _mm_unpacklo_epi8(x, _mm_setzero_si128()); }

// W samples (4, 8 or 16; 2 for chroma) in 16-bit lanes: lo holds the first eight, hi the rest.
template <int W>
struct Row {
    V lo, hi;
};

template <int W>
inline Row<W> load_row(const uint8_t* p)
{
    Row<W> r;
    if constexpr (W == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        r.lo = zext8(_mm_cvtsi32_si128(v));
    } else if constexpr (W == 8) {
        r.lo = zext8(_mm_loadl_epi64(reinterpret_cast<const V*>(p)));
    } else {
        V v = _mm_loadu_si128(reinterpret_cast<const V*>(p));
        r.lo = zext8(v);
        r.hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    return r;
}

template <int W>
inline void store_row(uint8_t* p, V packed)
{
    if constexpr (W == 2) {
        uint16_t v = static_cast<uint16_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(p, &v, 2);
    } else if constexpr (W == 4) {
        int32_t v = _mm_cvtsi128_si32(packed);
        std::memcpy(p, &v, 4);
    } else if constexpr (W == 8) {
        _mm_storel_epi64(reinterpret_cast<V*>(p), packed);
    } else {
        _mm_storeu_si128(reinterpret_cast<V*>(p), packed);
    }
}

template <int W>
inline V load_bytes(const uint8_t* p)
{
    if constexpr (W == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (W == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (W == 8) {
        return _mm_loadl_epi64(reinterpret_cast<const V*>(p));
    } else {
        return _mm_loadu_si128(reinterpret_cast<const V*>(p));
    }
}

}  // namespace

}  // namespace dsp::h264
