// A bounds-checked reader over box bodies already read into memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp4detail {

// A bounds-checked reader over bytes already in memory; any overrun sets `bad`
// and yields zeros, so a parser runs straight through and checks once.
struct ByteReader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    bool bad = false;

    bool has(size_t k) const { return !bad && k <= n - pos; }
    uint8_t u8()
    {
        if (!has(1)) {
            bad = true;
            return 0;
        }
        return p[pos++];
    }
    uint16_t u16()
    {
        uint16_t hi = u8();
        return uint16_t(hi << 8 | u8());
    }
    uint32_t u32()
    {
        uint32_t hi = u16();
        return hi << 16 | u16();
    }
    void skip(size_t k)
    {
        if (!has(k))
            bad = true;
        else
            pos += k;
    }
    const uint8_t* bytes(size_t k)
    {
        if (!has(k)) {
            bad = true;
            return nullptr;
        }
        const uint8_t* q = p + pos;
        pos += k;
        return q;
    }
    // The expandable size of an MPEG-4 descriptor: up to four 7-bit groups.
    uint32_t descriptor_size()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = u8();
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return v;
    }
};

}  // namespace mp4detail
