// The time offset table as a value: the broadcast's time and its descriptors, read by one
// parse function and written back by one serialise function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "broadcast/si/section_io.h"

namespace si {

struct Tot {
    uint8_t table_id = 0;
    uint8_t syntax_bits = 0x7;          // the bits above section_length, as sent
    std::array<uint8_t, 5> utc_time{};  // Modified Julian Date (16 bits), then hour, minute, second in BCD
    Descriptors descriptors;            // local time offsets and the like
    bool operator==(const Tot&) const = default;
};

// Reads a TOT section (table_id to the last CRC byte, `size` bytes held). False when the
// section does not fit in `size` or is too short for its fixed fields. A descriptor
// loop whose length reaches past the section is read to its end, whole descriptors
// only. The CRC is the caller's to check.
bool tot_parse(const uint8_t* section, size_t size, Tot* out);
// The section of a value, CRC included.
Bytes tot_serialise(const Tot& tot);

}  // namespace si
