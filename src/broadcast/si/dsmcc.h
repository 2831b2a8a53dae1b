// The data carousel's download messages as values: a DSM-CC section (tables 0x3B and
// 0x3C) with its message header, and the three messages the receiver reads from it
// (DownloadServerInitiate, DownloadInfoIndication, DownloadDataBlock), each read by one
// parse function and written back by one serialise function.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "broadcast/si/section_io.h"

namespace si {

inline constexpr uint16_t kMessageDsi = 0x1006;
inline constexpr uint16_t kMessageDii = 0x1002;
inline constexpr uint16_t kMessageDdb = 0x1003;

struct DsmccSection {
    uint8_t table_id = 0;
    uint8_t syntax_bits = 0xB;  // the bits above section_length, as sent
    uint16_t table_id_extension = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
    uint8_t protocol_discriminator = 0x11;
    uint8_t dsmcc_type = 0x03;
    uint16_t message_id = 0;
    uint32_t transaction_id = 0;  // downloadId in a download data block
    uint8_t reserved = 0xFF;
    Bytes adaptation;  // adaptationLength bytes
    Bytes message;     // the message's body: messageLength bytes, cut to the section
    bool operator==(const DsmccSection&) const = default;
};

struct Dsi {
    struct Group {
        uint32_t group_id = 0;
        uint32_t group_size = 0;
        Bytes group_compatibility;  // its descriptors, length field excluded
        Descriptors group_info;
        bool operator==(const Group&) const = default;
    };
    std::array<uint8_t, 20> server_id{};
    Bytes compatibility_descriptor;  // length field excluded
    std::vector<Group> groups;
    Bytes group_info_private;  // what follows the groups inside the private data
    bool operator==(const Dsi&) const = default;
};

struct Dii {
    struct Module {
        uint16_t module_id = 0;
        uint32_t module_size = 0;
        uint8_t module_version = 0;
        Descriptors module_info;
        bool operator==(const Module&) const = default;
    };
    uint32_t download_id = 0;
    uint16_t block_size = 0;
    uint8_t window_size = 0;
    uint8_t ack_period = 0;
    uint32_t t_c_download_window = 0;
    uint32_t t_c_download_scenario = 0;
    Bytes compatibility_descriptor;  // length field excluded
    std::vector<Module> modules;
    Bytes private_data;
    bool operator==(const Dii&) const = default;
};

struct Ddb {
    uint16_t module_id = 0;
    uint8_t module_version = 0;
    uint8_t reserved = 0xFF;
    uint16_t block_number = 0;
    Bytes block_data;
    bool operator==(const Ddb&) const = default;
};

// Reads a DSM-CC section (table_id to the last CRC byte, `size` bytes held): false when
// it does not fit in `size`, is too short for the message header, or the header's
// adaptation does not fit. A message longer than the section is cut to it. The CRC (or
// checksum) is the caller's to check.
bool dsmcc_parse(const uint8_t* section, size_t size, DsmccSection* out);
// Each message from a section's body: false when a fixed field or a loop entry does not
// fit in it.
bool dsi_parse(const Bytes& message, Dsi* out);
bool dii_parse(const Bytes& message, Dii* out);
bool ddb_parse(const Bytes& message, Ddb* out);

// The section of a value, CRC included; and the messages' bodies.
Bytes dsmcc_serialise(const DsmccSection& section);
Bytes dsi_serialise(const Dsi& dsi);
Bytes dii_serialise(const Dii& dii);
Bytes ddb_serialise(const Ddb& ddb);

}  // namespace si
