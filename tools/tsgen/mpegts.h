// Transport-stream building blocks: CRC-32/MPEG-2, long and short sections,
// section and PES packetisers with continuity counters and adaptation fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dsp/crc32_mpeg.h"

namespace tsgen {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPacketSize = 188;
constexpr uint16_t kNullPid = 0x1FFF;

// CRC-32 of ISO/IEC 13818-1 annex A, the program's own routine: a whole section
// including its CRC gives 0.
using dsp::crc32_mpeg;

// Appends big-endian fields.
struct Writer {
    Bytes b;
    void u8(unsigned v) { b.push_back(uint8_t(v)); }
    void u16(unsigned v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v)
    {
        u8(v >> 16);
        u16(v & 0xFFFF);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
    void bytes(const std::string& v) { b.insert(b.end(), v.begin(), v.end()); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    size_t size() const { return b.size(); }
    // Overwrites a 16-bit field written earlier (used for loop lengths).
    void patch16(size_t at, unsigned v)
    {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
};

// A section with the long header (section_syntax_indicator 1): table_id,
// section_length, table_id_extension, version, current_next 1, section_number,
// last_section_number, body, CRC-32.
Bytes long_section(uint8_t table_id, uint16_t extension, uint8_t version, uint8_t section_number,
                   uint8_t last_section_number, const Bytes& body);

// A section with the short header (section_syntax_indicator 0) followed by a
// CRC-32, as the time offset table uses it.
Bytes short_section_with_crc(uint8_t table_id, const Bytes& body);

// A stuffing section (table 0x72) of exactly `total` bytes (at least 3).
Bytes stuffing_section(size_t total);

struct Packet {
    uint8_t b[kPacketSize];
    uint16_t pid() const { return uint16_t((b[1] & 0x1F) << 8 | b[2]); }
};

// 4-byte packet header; adaptation_field_control: 1 payload, 2 adaptation only, 3 both.
void packet_header(Packet& p, uint16_t pid, bool unit_start, unsigned afc, unsigned cc);

// Writes the 6-byte PCR field (33-bit base, 6 reserved bits, 9-bit extension).
void put_pcr(uint8_t* at, uint64_t pcr27);

// Cuts a queue of sections into packets on one PID. Packed mode lets a packet
// carry the tail of one section and the head of the next (pointer_field > 0)
// and several short sections; unpacked mode starts every section in a new
// packet with pointer_field 0.
class SectionPacketizer {
public:
    SectionPacketizer(uint16_t pid, bool packed) : m_pid(pid), m_packed(packed) {}
    void push(Bytes section) { m_queue.push_back(std::move(section)); }
    bool has_data() const { return !m_queue.empty(); }
    size_t queued_sections() const { return m_queue.size(); }
    void next(Packet& p);
    uint16_t pid() const { return m_pid; }
    bool packed() const { return m_packed; }
    void set_packed(bool on) { m_packed = on; }
    // The next packet starts a fresh section at byte 5 (the current section ends).
    bool at_boundary() const { return m_offset == 0; }
    unsigned& cc() { return m_cc; }

private:
    uint16_t m_pid;
    bool m_packed;
    std::deque<Bytes> m_queue;
    size_t m_offset = 0;  // bytes of m_queue.front() already sent
    unsigned m_cc = 0;
};

// Cuts one PES packet into transport packets. The caller decides per packet
// whether it carries a PCR (computed at the moment the packet is sent).
class PesPacketizer {
public:
    explicit PesPacketizer(uint16_t pid) : m_pid(pid) {}
    void start(Bytes pes, bool random_access);
    bool has_data() const { return m_offset < m_pes.size(); }
    // pcr27 < 0: no PCR in this packet.
    void next(Packet& p, int64_t pcr27);
    // An adaptation-only packet carrying just a PCR (continuity unchanged).
    void pcr_only(Packet& p, uint64_t pcr27) const;
    uint16_t pid() const { return m_pid; }
    unsigned& cc() { return m_cc; }

private:
    uint16_t m_pid;
    Bytes m_pes;
    size_t m_offset = 0;
    bool m_random_access = false;
    unsigned m_cc = 0;
};

// A PES packet: 00 00 01, stream_id, PES_packet_length (bounded: the payload
// must fit 65535 - 8 bytes), '10' flags with PTS only.
Bytes pes_packet(uint8_t stream_id, uint64_t pts90, const uint8_t* payload, size_t size);

// The 5-byte PTS field with the given 4-bit prefix.
void put_pts(uint8_t* at, unsigned prefix, uint64_t pts90);

}  // namespace tsgen
