/*
 * Walks the buffer once in 188-byte packets and records what each PID carries, with no table
 * lookup: the caller alone decides which PIDs hold sections. A packet passes the header counts,
 * the continuity check and the adaptation field before its payload goes to section assembly or PES
 * collection. Per-PID maps carry the last counter, the unfinished section and the open PES from
 * packet to packet, so stream order matters.
 */
#include "ts_reader.h"

#include <algorithm>
#include <set>

namespace tstest {

// Takes each byte from its top bit down, with no final inversion. Run over a section including its
// stored CRC it therefore gives 0, and an empty input gives 0xFFFFFFFF.
uint32_t crc32_bitwise(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            bool in = (data[i] >> bit) & 1;
            bool top = crc >> 31;
            crc <<= 1;
            if (in != top)
                crc ^= 0x04C11DB7u;
        }
    return crc;
}

Stream read_stream(const Bytes& ts, const std::vector<uint16_t>& section_pids)
{
    Stream st;
    std::set<uint16_t> spids(section_pids.begin(), section_pids.end());
    std::map<uint16_t, int> last_cc;
    std::map<uint16_t, Bytes> partial;  // section bytes collected so far
    std::map<uint16_t, size_t> partial_start;
    // Zero, which a map lookup creates, means no PES is open, and continuation payload is then
    // dropped. An index stays valid when st.pes grows, where a pointer would not.
    std::map<uint16_t, size_t> pes_open;  // index + 1 of the PES in progress per PID
    st.packets = ts.size() / 188;
    for (size_t i = 0; i < st.packets; ++i) {
        const uint8_t* p = &ts[i * 188];
        if (p[0] != 0x47)
            continue;
        uint16_t pid = uint16_t((p[1] & 0x1F) << 8 | p[2]);
        ++st.packets_per_pid[pid];
        if (p[1] & 0x80)
            ++st.tei[pid];
        if (pid == 0x1FFF)
            continue;
        unsigned afc = p[3] >> 4 & 3;
        unsigned cc = p[3] & 15;
        bool payload = afc & 1;
        if (last_cc.count(pid)) {
            // The counter advances only with payload and wraps at 16: after 15 a payload packet
            // must carry 0, an adaptation-only one 15 again.
            unsigned expect = payload ? (unsigned(last_cc[pid]) + 1) & 15 : unsigned(last_cc[pid]);
            if (cc != expect)
                ++st.cc_errors[pid];
        }
        last_cc[pid] = int(cc);
        size_t off = 4;
        bool ra = false;
        if (afc & 2) {
            unsigned afl = p[4];
            if (afl > 0) {
                ra = p[5] & 0x40;
                if ((p[5] & 0x10) && afl >= 7) {
                    const uint8_t* f = p + 6;
                    // The 33-bit base counts at 90 kHz; times 300 plus the 9-bit extension it
                    // gives 27 MHz ticks, so a base of 90000 becomes 27000000, one second.
                    uint64_t base = uint64_t(f[0]) << 25 | uint64_t(f[1]) << 17 | uint64_t(f[2]) << 9 |
                                    uint64_t(f[3]) << 1 | f[4] >> 7;
                    st.pcrs.push_back({pid, i, base * 300 + (unsigned(f[4] & 1) << 8 | f[5])});
                }
            }
            off = 5 + afl;
        }
        if (!payload || off >= 188)
            continue;
        bool pusi = p[1] & 0x40;
        if (spids.count(pid)) {
            size_t pos = off;
            auto feed = [&](size_t from, size_t to) {
                // Appends to the section in progress, completing it when whole.
                Bytes& s = partial[pid];
                s.insert(s.end(), p + from, p + to);
            };
            auto drain = [&]() {
                // Emits every complete section at the start of partial[pid].
                Bytes& s = partial[pid];
                while (s.size() >= 3) {
                    if (s[0] == 0xFF) {
                        s.clear();
                        break;
                    }
                    // The 12-bit length counts the bytes after itself: 0xB0 0x0D gives 3 + 13 = 16
                    // bytes in all.
                    size_t len = 3 + (size_t(s[1] & 0x0F) << 8 | s[2]);
                    if (s.size() < len)
                        break;
                    st.sections.push_back({pid, partial_start[pid], Bytes(s.begin(), s.begin() + long(len))});
                    s.erase(s.begin(), s.begin() + long(len));
                    partial_start[pid] = i;
                }
            };
            if (pusi) {
                unsigned ptr = p[pos];
                st.pointers_by_pid[pid].push_back({i, ptr});
                ++pos;
                // The pointer counts bytes that still belong to the earlier section: with pos 5
                // and a pointer of 10, bytes 5 to 14 finish it and the new one starts at 15.
                if (!partial[pid].empty() && pos + ptr <= 188) {
                    feed(pos, pos + ptr);
                    drain();
                }
                // An unfinished remainder is dropped here, or it would run into the new section.
                partial[pid].clear();
                pos += ptr;
                if (pos < 188) {
                    partial_start[pid] = i;
                    feed(pos, 188);
                    drain();
                }
            } else if (!partial[pid].empty()) {
                feed(pos, 188);
                drain();
            }
            continue;
        }
        // Fourteen bytes cover the nine fixed header bytes and the five of the PTS read below.
        if (pusi && off + 14 <= 188 && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1) {
            const uint8_t* h = p + off;
            PesStart ps{pid, i, ra, 0, unsigned(h[4] << 8 | h[5]), {}, {}};
            if (h[7] & 0x80) {
                const uint8_t* t = h + 9;
                ps.pts = uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 |
                         uint64_t(t[3]) << 7 | t[4] >> 1;
            }
            size_t body = off + 9 + h[8];
            ps.first_payload.assign(p + body, p + 188);
            ps.payload = ps.first_payload;
            st.pes_payload[pid].insert(st.pes_payload[pid].end(), p + body, p + 188);
            st.pes.push_back(std::move(ps));
            pes_open[pid] = st.pes.size();
        } else if (pes_open[pid]) {
            st.pes_payload[pid].insert(st.pes_payload[pid].end(), p + off, p + 188);
            Bytes& whole = st.pes[pes_open[pid] - 1].payload;
            whole.insert(whole.end(), p + off, p + 188);
        }
    }
    return st;
}

}  // namespace tstest
