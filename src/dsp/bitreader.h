// A bounded MSB-first bit reader. Bits past the end read as zeros and set the
// overrun flag, so a parser can read straight through and check once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/h264_tables.h"

namespace dsp {

struct BitReader {
    const uint8_t* data = nullptr;
    size_t size = 0;       // bytes
    size_t pos = 0;        // bits consumed
    bool overrun = false;  // a read went past the end

    void init(const uint8_t* d, size_t n)
    {
        data = d;
        size = n;
        pos = 0;
        overrun = false;
    }

    size_t bits_total() const { return size * 8; }
    size_t bits_left() const { return pos >= size * 8 ? 0 : size * 8 - pos; }

    // The next 32 bits, zeros beyond the end.
    uint32_t peek32() const
    {
        size_t byte = pos >> 3;
        if (byte + 8 <= size) {
            uint64_t v;
            std::memcpy(&v, data + byte, 8);
            v = __builtin_bswap64(v);
            return static_cast<uint32_t>((v << (pos & 7)) >> 32);
        }
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | (byte + i < size ? data[byte + i] : 0);
        return static_cast<uint32_t>((v << (pos & 7)) >> 32);
    }

    void skip(size_t n)
    {
        pos += n;
        if (pos > size * 8)
            overrun = true;
    }

    // n = 0..32 bits.
    uint32_t get(int n)
    {
        if (n == 0)
            return 0;
        uint32_t v = peek32() >> (32 - n);
        skip(static_cast<size_t>(n));
        return v;
    }

    uint32_t get1() { return get(1); }

    bool byte_aligned() const { return (pos & 7) == 0; }
};

// ue(v) codes of 16 leading zeros or more, and the all-zero peek.
[[gnu::noinline]] inline bool read_ue_long(BitReader& br, uint32_t peek, uint32_t* out)
{
    if (peek == 0) {
        br.overrun = br.overrun || br.bits_left() < 32;
        return false;
    }
    int lz = __builtin_clz(peek);
    br.skip(static_cast<size_t>(lz + 1));
    uint32_t suffix = br.get(lz);
    *out = static_cast<uint32_t>((uint64_t(1) << lz) - 1 + suffix);
    return !br.overrun;
}

// ue(v); false for a code with more than 31 leading zeros or running past the end.
[[gnu::always_inline]] inline bool read_ue(BitReader& br, uint32_t* out)
{
    uint32_t peek = br.peek32();
    if (peek >= 0x10000u) [[likely]] {
        int lz = __builtin_clz(peek);
        int len = 2 * lz + 1;
        // the whole code is inside the 32 bits peeked
        uint32_t v = (peek >> (32 - len)) - 1;
        br.skip(static_cast<size_t>(len));
        *out = v;
        return !br.overrun;
    }
    return read_ue_long(br, peek, out);
}

inline bool read_se(BitReader& br, int32_t* out)
{
    uint32_t k;
    if (!read_ue(br, &k))
        return false;
    int64_t v = (k & 1) ? (int64_t(k) + 1) / 2 : -(int64_t(k) / 2);
    *out = static_cast<int32_t>(v);
    return true;
}

// te(v) with the range given (range 1 reads one inverted bit).
inline bool read_te(BitReader& br, uint32_t range, uint32_t* out)
{
    if (range == 1) {
        *out = !br.get1();
        return !br.overrun;
    }
    return read_ue(br, out);
}

// The table entry of the code at the top of peek (0 when no code matches): length in
// bits 0-4, value above.
inline uint32_t vlc_entry(uint32_t peek, const h264::Vlc& vlc)
{
    int lz = peek ? __builtin_clz(peek) : 32;
    uint32_t e;
    if (lz > vlc.max_lz) {
        // only an all-zero code can match: it is the entry found with max_lz zeros
        e = vlc.entries[vlc.max_lz << vlc.suffix_bits];
        if ((e & 31) > vlc.max_lz)
            e = 0;
    } else {
        uint32_t rest = lz + 1 >= 32 ? 0 : peek << (lz + 1);
        uint32_t s = vlc.suffix_bits ? rest >> (32 - vlc.suffix_bits) : 0;
        e = vlc.entries[(lz << vlc.suffix_bits) | s];
    }
    return e;
}

// One code of a table from h264_tables.h; the value, or -1 when no code matches.
inline int read_vlc(BitReader& br, const h264::Vlc& vlc)
{
    uint32_t e = vlc_entry(br.peek32(), vlc);
    if (e == 0)
        return -1;
    br.skip(e & 31);
    return static_cast<int>(e >> 5);
}

}  // namespace dsp
