// The event information table as a value: what one EIT section says (present/following
// or schedule), read by one parse function and written back by one serialise function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "broadcast/si/section_io.h"

namespace si {

struct Eit {
    struct Event {
        uint16_t event_id = 0;
        std::array<uint8_t, 5> start_time{};  // Modified Julian Date (16 bits), then hour, minute, second in BCD
        std::array<uint8_t, 3> duration{};    // hours, minutes, seconds in BCD
        uint8_t running_status = 0;
        bool free_ca_mode = false;
        Descriptors descriptors;
        bool operator==(const Event&) const = default;
    };
    uint8_t table_id = 0;
    uint8_t syntax_bits = 0xF;  // the bits above section_length, as sent
    uint16_t service_id = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    uint8_t segment_last_section_number = 0;
    uint8_t last_table_id = 0;
    std::vector<Event> events;  // in the section's order
    bool operator==(const Eit&) const = default;
};

// Reads an EIT section (table_id to the last CRC byte, `size` bytes held). False when
// the section does not fit in `size` or is too short for its fixed fields. An event
// whose descriptor loop reaches past the section is read to its end, whole
// descriptors only; a tail shorter than an event is not read. The CRC is the caller's
// to check.
bool eit_parse(const uint8_t* section, size_t size, Eit* out);
// The section of a value, CRC included.
Bytes eit_serialise(const Eit& eit);

}  // namespace si
