// MSB-first bit reader over a byte buffer of any alignment. Reading past the
// end supplies zero bits and sets the overrun flag, so no loop may rely on
// non-zero bits to terminate: every count-driven loop also checks overrun().
#pragma once

#include <cstddef>
#include <cstdint>

namespace aac {

struct AacBits {
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* next = nullptr;  // next byte to load into the cache
    uint64_t cache = 0;             // left-aligned
    int valid = 0;                  // valid bits in the cache (may go negative past the end)
    bool overrun_flag = false;

    // Returns 0, or -1 for a null buffer or length 0.
    int init(const uint8_t* data, size_t length)
    {
        if (!data || length == 0)
            return -1;
        start = next = data;
        end = data + length;
        cache = 0;
        valid = 0;
        overrun_flag = false;
        fill();
        return 0;
    }

    void fill()
    {
        if (end - next >= 8 && valid <= 0) {
            // fast path: a whole word when the cache is empty
            uint64_t w = 0;
            for (int i = 0; i < 8; ++i)
                w = (w << 8) | next[i];
            next += 8;
            cache = w;
            valid = 64;
            return;
        }
        while (valid <= 56 && next < end) {
            cache |= static_cast<uint64_t>(*next++) << (56 - valid);
            valid += 8;
        }
    }

    // n = 1..32
    uint32_t peek(int n)
    {
        if (valid < n) {
            fill();
            if (valid < n && valid < 0)
                return 0;
        }
        return static_cast<uint32_t>(cache >> (64 - n));
    }

    void skip(int n)
    {
        if (valid < n)
            fill();
        if (valid < n) {
            overrun_flag = true;
            valid -= n;
            cache = 0;
            return;
        }
        cache = n >= 64 ? 0 : cache << n;
        valid -= n;
    }

    uint32_t read(int n)
    {
        if (n <= 0)
            return 0;
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
    uint32_t read1() { return read(1); }

    // Skips n bits of any size (n may exceed 32).
    void skip_long(long n)
    {
        while (n > 32) {
            skip(32);
            n -= 32;
            if (overrun_flag)
                return;
        }
        if (n > 0)
            skip(static_cast<int>(n));
    }

    // Bits read so far, capped at the buffer length (reaching past it sets overrun).
    long position() const
    {
        long pos = static_cast<long>(next - start) * 8 - valid;
        long cap = static_cast<long>(end - start) * 8;
        return pos > cap ? cap : pos;
    }
    long bits_left() const { return static_cast<long>(end - start) * 8 - position(); }
    bool overrun() const { return overrun_flag; }
    size_t bytes_consumed() const { return static_cast<size_t>((position() + 7) / 8); }

    void byte_align()
    {
        long pos = static_cast<long>(next - start) * 8 - valid;
        int r = static_cast<int>(pos & 7);
        if (r)
            skip(8 - r);
    }
};

}  // namespace aac
