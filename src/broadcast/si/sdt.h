// The service description table as a value: what one SDT section says, read by one
// parse function and written back by one serialise function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "broadcast/si/section_io.h"

namespace si {

struct Sdt {
    struct Service {
        uint16_t service_id = 0;
        bool eit_schedule_flag = false;
        bool eit_present_following_flag = false;
        uint8_t running_status = 0;
        bool free_ca_mode = false;
        Descriptors descriptors;
        bool operator==(const Service&) const = default;
    };
    uint8_t table_id = 0;
    // The bits above section_length: section_syntax_indicator, reserved_future_use and
    // the two reserved bits, as sent (broadcasters set reserved_future_use either way).
    uint8_t syntax_bits = 0xF;
    uint16_t transport_stream_id = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    uint16_t original_network_id = 0;
    std::vector<Service> services;  // in the section's order
    bool operator==(const Sdt&) const = default;
};

// Reads an SDT section (table_id to the last CRC byte, `size` bytes held). False when
// the section does not fit in `size` or is too short for its fixed fields. A descriptor
// loop whose length reaches past the section is read to its end, whole descriptors
// only. The CRC is the caller's to check.
bool sdt_parse(const uint8_t* section, size_t size, Sdt* out);
// The section of a value, CRC included.
Bytes sdt_serialise(const Sdt& sdt);

// One service entry of the SDT's layout (also the first loop of the private service
// list 0xA2): read from `r`, written to `w`.
Sdt::Service read_sdt_service(SectionReader& r);
void write_sdt_service(SectionWriter& w, const Sdt::Service& s);

}  // namespace si
