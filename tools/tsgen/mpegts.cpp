/*
 * Builds the bytes of an MPEG transport stream: table sections, PES packets, clock fields and the
 * fixed-size packets that carry them. The section and PES builders return complete byte strings,
 * which the two packetizers then spread over packets, one packet for each call of next(). Each
 * packetizer keeps its own offset into the current data and its own 4-bit continuity counter, so
 * there must be one per PID and its packets must go out in the order they were made. Packets are
 * first filled with 0xFF, so whatever is not written afterwards is valid stuffing.
 */
#include "mpegts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace tsgen {

// The CRC covers everything already in s, including the length field, so this must be the last
// step. It is stored with the high byte first.
static void append_crc(Bytes& s)
{
    uint32_t crc = crc32_mpeg(s.data(), s.size());
    for (int k = 3; k >= 0; --k)
        s.push_back(uint8_t(crc >> (8 * k)));
}

Bytes long_section(uint8_t table_id, uint16_t extension, uint8_t version, uint8_t section_number,
                   uint8_t last_section_number, const Bytes& body)
{
    // Counts what follows the length field: five header bytes, the body and the CRC. An empty body
    // gives 9, and the limit of 4093 makes the largest section 4096 bytes.
    size_t section_length = 5 + body.size() + 4;
    if (section_length > 4093)
        throw std::runtime_error("section body too long");
    Bytes s;
    s.reserve(3 + section_length);
    s.push_back(table_id);
    // Private tables (0x80 and above) are still written with the syntax
    // indicator set; the reserved bits are ones.
    s.push_back(uint8_t(0xB0 | (section_length >> 8)));
    s.push_back(uint8_t(section_length));
    s.push_back(uint8_t(extension >> 8));
    s.push_back(uint8_t(extension));
    // Two reserved ones, five version bits and the current/next flag set to "current": version 3
    // gives 0xC7. Versions above 31 wrap.
    s.push_back(uint8_t(0xC1 | (version & 0x1F) << 1));
    s.push_back(section_number);
    s.push_back(last_section_number);
    s.insert(s.end(), body.begin(), body.end());
    append_crc(s);
    return s;
}

Bytes short_section_with_crc(uint8_t table_id, const Bytes& body)
{
    size_t section_length = body.size() + 4;
    if (section_length > 1021)
        throw std::runtime_error("short section too long");
    Bytes s;
    s.push_back(table_id);
    // The syntax indicator is 0 here, so no extension or version fields follow, although the
    // section still ends in a CRC.
    s.push_back(uint8_t(0x70 | (section_length >> 8)));
    s.push_back(uint8_t(section_length));
    s.insert(s.end(), body.begin(), body.end());
    append_crc(s);
    return s;
}

// The total includes the three header bytes, so 3 is the smallest size and gives a length of 0.
// There is no CRC.
Bytes stuffing_section(size_t total)
{
    if (total < 3 || total > 4096)
        throw std::runtime_error("bad stuffing section size");
    Bytes s(total, 0xFF);
    s[0] = 0x72;
    s[1] = uint8_t(0x70 | ((total - 3) >> 8));
    s[2] = uint8_t(total - 3);
    return s;
}

// Writes the four header bytes only. An afc of 1 means payload, 2 an adaptation field alone, 3
// both.
void packet_header(Packet& p, uint16_t pid, bool unit_start, unsigned afc, unsigned cc)
{
    p.b[0] = 0x47;
    p.b[1] = uint8_t((unit_start ? 0x40 : 0) | (pid >> 8 & 0x1F));
    p.b[2] = uint8_t(pid);
    p.b[3] = uint8_t(afc << 4 | (cc & 15));
}

// Splits a 27 MHz count into a 33-bit 90 kHz base and a remainder of 0 to 299. A count of 301
// gives base 1 and extension 1, so the last two bytes are FE 01.
void put_pcr(uint8_t* at, uint64_t pcr27)
{
    uint64_t base = (pcr27 / 300) & ((uint64_t(1) << 33) - 1);
    unsigned ext = unsigned(pcr27 % 300);
    at[0] = uint8_t(base >> 25);
    at[1] = uint8_t(base >> 17);
    at[2] = uint8_t(base >> 9);
    at[3] = uint8_t(base >> 1);
    at[4] = uint8_t((base & 1) << 7 | 0x7E | ext >> 8);
    at[5] = uint8_t(ext);
}

// The 33 bits are cut into groups of 3, 15 and 15, each followed by a marker bit of 1. With prefix
// 2, a PTS of 90000 becomes 21 00 05 BF 21.
void put_pts(uint8_t* at, unsigned prefix, uint64_t pts90)
{
    pts90 &= (uint64_t(1) << 33) - 1;
    at[0] = uint8_t(prefix << 4 | (pts90 >> 29 & 0x0E) | 1);
    at[1] = uint8_t(pts90 >> 22);
    at[2] = uint8_t((pts90 >> 14 & 0xFE) | 1);
    at[3] = uint8_t(pts90 >> 7);
    at[4] = uint8_t((pts90 << 1 & 0xFE) | 1);
}

void SectionPacketizer::next(Packet& p)
{
    std::memset(p.b, 0xFF, kPacketSize);
    if (m_queue.empty())
        throw std::logic_error("section packetizer is empty");
    // Bytes left of a section begun in an earlier packet; 0 means this packet opens with a new
    // section.
    size_t cont = m_offset ? m_queue.front().size() - m_offset : 0;
    bool more_after = m_queue.size() > 1;
    // A packet that begins with a tail is marked as a unit start only if another section also
    // begins in it. The pointer byte leaves 183 bytes, so a tail of 182 still leaves room for one
    // byte of the next section, while 183 does not.
    bool unit_start;
    if (cont == 0)
        unit_start = true;
    else
        unit_start = m_packed && more_after && cont < 183;
    packet_header(p, m_pid, unit_start, 1, m_cc);
    m_cc = (m_cc + 1) & 15;
    size_t pos = 4;
    // The pointer field tells the receiver how many tail bytes to skip before the first new
    // section.
    if (unit_start)
        p.b[pos++] = uint8_t(cont);
    // Tail of the section in progress.
    if (cont) {
        size_t n = std::min(cont, kPacketSize - pos);
        std::memcpy(p.b + pos, m_queue.front().data() + m_offset, n);
        pos += n;
        m_offset += n;
        if (m_offset == m_queue.front().size()) {
            m_queue.pop_front();
            m_offset = 0;
        } else {
            return;
        }
        if (!unit_start)
            return;  // the next section waits for its own packet
    }
    // New sections: one in unpacked mode, as many as fit in packed mode.
    while (!m_queue.empty() && pos < kPacketSize) {
        const Bytes& s = m_queue.front();
        size_t n = std::min(s.size(), kPacketSize - pos);
        std::memcpy(p.b + pos, s.data(), n);
        pos += n;
        // The section is cut at the packet's end; the offset makes the next call continue with its
        // tail.
        if (n < s.size()) {
            m_offset = n;
            return;
        }
        m_queue.pop_front();
        m_offset = 0;
        if (!m_packed)
            return;
    }
}

// Replaces any unsent rest of the previous PES packet, so that one must be finished first. The
// continuity counter runs on across PES packets.
void PesPacketizer::start(Bytes pes, bool random_access)
{
    m_pes = std::move(pes);
    m_offset = 0;
    m_random_access = random_access;
}

// A negative pcr27 means no PCR in this packet. The random access flag goes only into the first
// packet of the PES.
void PesPacketizer::next(Packet& p, int64_t pcr27)
{
    bool first = m_offset == 0;
    bool ra = first && m_random_access;
    bool pcr = pcr27 >= 0;
    size_t remaining = m_pes.size() - m_offset;
    // Adaptation field contents other than stuffing: flags byte and PCR.
    size_t af_body = (ra || pcr) ? 1 + (pcr ? 6 : 0) : 0;
    // One byte goes to the adaptation field's length. With a PCR the body is 7 bytes, which leaves
    // 176 for payload.
    size_t room = af_body ? 184 - 1 - af_body : 184;
    bool has_af = af_body > 0;
    size_t af_len = af_body;
    if (remaining < room) {
        // Stuff through the adaptation field so the payload ends the packet.
        has_af = true;
        // With 100 bytes left the field is 83 long, and 1 + 83 + 100 fills the 184. With 183 left
        // it is 0, a lone length byte without flags.
        af_len = 184 - 1 - remaining;
        room = remaining;
    }
    std::memset(p.b, 0xFF, kPacketSize);
    packet_header(p, m_pid, first, has_af ? 3 : 1, m_cc);
    m_cc = (m_cc + 1) & 15;
    size_t pos = 4;
    if (has_af) {
        p.b[pos++] = uint8_t(af_len);
        if (af_len > 0) {
            p.b[pos] = uint8_t((ra ? 0x40 : 0) | (pcr ? 0x10 : 0));
            if (pcr)
                put_pcr(p.b + pos + 1, uint64_t(pcr27));
        }
        pos += af_len;
    }
    std::memcpy(p.b + pos, m_pes.data() + m_offset, room);
    m_offset += room;
}

void PesPacketizer::pcr_only(Packet& p, uint64_t pcr27) const
{
    std::memset(p.b, 0xFF, kPacketSize);
    // No payload: the continuity counter repeats the last payload packet's.
    packet_header(p, m_pid, false, 2, (m_cc + 15) & 15);
    // The field fills the packet: one flags byte, six of PCR and 176 of stuffing.
    p.b[4] = 183;
    p.b[5] = 0x10;
    put_pcr(p.b + 6, pcr27);
}

Bytes pes_packet(uint8_t stream_id, uint64_t pts90, const uint8_t* payload, size_t size)
{
    // The 16-bit length also counts the 8 header bytes after it: two flag bytes, the header length
    // and five of PTS.
    if (size > 65535 - 8)
        throw std::runtime_error("PES payload too large for a bounded length");
    Bytes b(14 + size);
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = stream_id;
    size_t len = 8 + size;
    b[4] = uint8_t(len >> 8);
    b[5] = uint8_t(len);
    b[6] = 0x80;  // '10', not scrambled, no priority, no alignment flag
    b[7] = 0x80;  // PTS only
    b[8] = 5;
    put_pts(&b[9], 2, pts90);
    if (size)
        std::memcpy(&b[14], payload, size);
    return b;
}

}  // namespace tsgen
