// The broadcaster's private tables as values, each read by one parse function and
// written back by one serialise function: the service list 0xA2, the data service
// pointer 0xC3 and the message table 0xC4. (The list 0xA0 has the PAT's layout and is
// read as a Pat.) Their fields are named after what they carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "broadcast/si/sdt.h"
#include "broadcast/si/section_io.h"

namespace si {

// 0xA2: services in the SDT's layout (descriptors 0xA1 and 0xA3), then a second loop of
// services named by descriptor 0xA2.
struct PrivateServiceList {
    struct Entry {
        uint16_t service_id = 0;
        uint16_t reserved = 0xFFFF;  // two bytes the receiver does not read, kept as sent
        Descriptors descriptors;
        bool operator==(const Entry&) const = default;
    };
    uint8_t table_id = 0;
    uint8_t syntax_bits = 0xB;  // the bits above section_length, as sent
    uint16_t transport_stream_id = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    uint16_t original_network_id = 0;
    std::vector<Sdt::Service> services;  // the first loop
    std::vector<Entry> second;           // the second loop (its length is always written)
    bool operator==(const PrivateServiceList&) const = default;
};

// 0xC3: the number of the data service whose PMT leads to the carousel.
struct DataServicePointer {
    uint8_t table_id = 0;
    uint8_t syntax_bits = 0xB;
    uint16_t table_id_extension = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    uint32_t reserved = 0;             // four bytes the receiver does not read, kept as sent
    uint16_t data_service_number = 0;  // 13 bits
    bool operator==(const DataServicePointer&) const = default;
};

// 0xC4: the broadcaster's messages, one descriptor 0xBE per message.
struct MessageTable {
    uint8_t table_id = 0;
    uint8_t syntax_bits = 0xB;
    uint16_t table_id_extension = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    Descriptors descriptors;
    bool operator==(const MessageTable&) const = default;
};

// Each reads a section (table_id to the last CRC byte, `size` bytes held): false when it
// does not fit in `size` or is too short for its fixed fields. Loops whose lengths reach
// past the section are read to its end, whole entries and descriptors only. The CRC is
// the caller's to check.
bool private_service_list_parse(const uint8_t* section, size_t size, PrivateServiceList* out);
bool data_service_pointer_parse(const uint8_t* section, size_t size, DataServicePointer* out);
bool message_table_parse(const uint8_t* section, size_t size, MessageTable* out);
// The sections of the values, CRC included.
Bytes private_service_list_serialise(const PrivateServiceList& t);
Bytes data_service_pointer_serialise(const DataServicePointer& t);
Bytes message_table_serialise(const MessageTable& t);

}  // namespace si
