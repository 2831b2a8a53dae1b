/*
 * Converts a time section to a Tot value and back, both directions handling the fields in the same
 * order.
 */
#include "broadcast/si/tot.h"

namespace si {

namespace {

// 3 header bytes, 5 of time, 2 of length and 4 of CRC.
constexpr size_t kFixedBytes = 14;  // table_id to descriptors_loop_length, and the CRC

}  // namespace

bool tot_parse(const uint8_t* section, size_t size, Tot* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kFixedBytes, &r))
        return false;
    // Filled locally so that a failed read leaves *out untouched.
    Tot tot;
    tot.table_id = section[0];
    tot.syntax_bits = section[1] >> 4;
    for (uint8_t& b : tot.utc_time)
        b = r.u8();
    // Only the low 12 bits are the loop length.
    tot.descriptors = r.sub(r.u16() & 0x0FFF).descriptors();
    if (r.error())
        return false;
    *out = std::move(tot);
    return true;
}

Bytes tot_serialise(const Tot& tot)
{
    SectionWriter w;
    w.u8(tot.table_id);
    w.u8(static_cast<uint8_t>(tot.syntax_bits << 4));
    w.u8(0);
    w.bytes(tot.utc_time.data(), tot.utc_time.size());
    const size_t len = w.begin_length();
    w.descriptors(tot.descriptors);
    w.end_length(len);
    return w.finish_section();
}

}  // namespace si
