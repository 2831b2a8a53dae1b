// The programme map table as a value: what one PMT section says, read by one parse
// function and written back by one serialise function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "broadcast/si/section_io.h"

namespace si {

struct Pmt {
    struct Stream {
        uint8_t stream_type = 0;
        uint16_t elementary_pid = 0;
        Descriptors es_info;  // the stream's descriptors
        bool operator==(const Stream&) const = default;
    };
    uint8_t table_id = 0;
    uint16_t program_number = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    uint16_t pcr_pid = 0;
    Descriptors program_info;     // the programme's descriptors
    std::vector<Stream> streams;  // in the section's order
    bool operator==(const Pmt&) const = default;
};

// Reads a PMT section (table_id to the last CRC byte, `size` bytes held). False when the
// section does not fit in `size` or is too short for its fixed fields. A loop whose
// length reaches past the section is read to its end, whole entries and descriptors
// only. The CRC is the caller's to check.
bool pmt_parse(const uint8_t* section, size_t size, Pmt* out);
// The section of a value, CRC included.
Bytes pmt_serialise(const Pmt& pmt);

}  // namespace si
