// A small, independent transport-stream reader for checking generated streams:
// sections reassembled per PID (any number per packet, split anywhere), PES
// starts, PCRs and continuity faults.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tstest {

using Bytes = std::vector<uint8_t>;

// Bit-by-bit CRC-32/MPEG-2, written apart from the generator's table version.
uint32_t crc32_bitwise(const uint8_t* data, size_t size);

struct Section {
    uint16_t pid;
    size_t packet;  // index of the packet where it started
    Bytes bytes;
};

struct PesStart {
    uint16_t pid;
    size_t packet;
    bool random_access;
    uint64_t pts;
    unsigned pes_length;
    Bytes first_payload;  // the PES payload bytes in its first packet
    Bytes payload;        // the whole PES payload as carried
};

struct PcrSample {
    uint16_t pid;
    size_t packet;
    uint64_t pcr27;
};

struct Stream {
    size_t packets = 0;
    std::map<uint16_t, size_t> packets_per_pid;
    std::vector<Section> sections;
    std::vector<PesStart> pes;
    std::vector<PcrSample> pcrs;
    std::map<uint16_t, unsigned> cc_errors;
    std::map<uint16_t, unsigned> tei;
    std::map<uint16_t, Bytes> pes_payload;                    // all PES payload bytes per PID (headers removed)
    std::vector<std::pair<size_t, unsigned>> pointer_fields;  // (packet, pointer) per section PID start
    std::map<uint16_t, std::vector<std::pair<size_t, unsigned>>> pointers_by_pid;
};

// section_pids: PIDs to treat as section PIDs (all others with PES starts are PES).
Stream read_stream(const Bytes& ts, const std::vector<uint16_t>& section_pids);

}  // namespace tstest
