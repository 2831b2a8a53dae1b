// The program association table as a value: what one PAT section says, read by one parse
// function. The private service list 0xA0 has the same layout and is read by it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "broadcast/si/section_io.h"

namespace si {

struct Pat {
    struct Program {
        uint16_t program_number = 0;
        uint16_t pid = 0;  // network_PID for program 0, else program_map_PID
        bool operator==(const Program&) const = default;
    };
    uint8_t table_id = 0;
    uint16_t transport_stream_id = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    std::vector<Program> programs;  // in the section's order
    bool operator==(const Pat&) const = default;
};

// Reads a section of the PAT layout (table_id to the last CRC byte, `size` bytes held).
// False when the section does not fit in `size` or is too short for the fixed fields; a
// tail of the program loop shorter than one entry is not read. The CRC is the caller's
// to check.
bool pat_parse(const uint8_t* section, size_t size, Pat* out);
// The section of a value, CRC included.
Bytes pat_serialise(const Pat& pat);

}  // namespace si
