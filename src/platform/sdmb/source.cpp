/*
 * Indexes an MPEG transport stream in one scan, then hands out its packets for repeated passes,
 * rewriting clocks, counters and event tables so that each pass follows on from the last. scan
 * collects continuity, PCR anchors and the event and time packets, and from these come packet
 * times, programmes and a schedule. packet copies one packet, puts in present/following sections
 * that fit the hour, and then adds the shift of the pass. kept_scan writes the scan's results to
 * bytes, and take_kept_scan restores them in place of a scan. The bytes must be in m_bytes and
 * m_size before either way of filling the index.
 */
#include "platform/sdmb/source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/crc32_mpeg.h"

namespace plat::sdmb::detail {

namespace {

// A PCR is a 33-bit base at 90 kHz times 300 plus an extension of 0 to 299, so in 27 MHz ticks it
// wraps after about 26.5 hours.
constexpr uint64_t kPcrWrap = (uint64_t(1) << 33) * 300;
constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
constexpr uint64_t k27 = 27000000;
// Packets the feeder reads from the file at a time.
constexpr size_t kReadChunk = 512;

// The mask leaves 13 bits, so the result is at most 8191 and can index the tables of 8192 entries
// without a further check.
uint16_t pid_of(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// Offset of the payload in a packet, or 188 when it has none (or a bad
// adaptation field length).
size_t payload_offset(const uint8_t* p)
{
    // Bit 0 of this field says that a payload is present, bit 1 that an adaptation field is.
    unsigned afc = p[3] >> 4 & 3;
    if (!(afc & 1))
        return 188;
    if (afc == 1)
        return 4;
    // The payload follows the four header bytes, the length byte and the adaptation field: a
    // length of 7 gives 5 + 7 = 12. A length of 183 fills the packet and gives 188, the same
    // answer as for no payload.
    size_t off = 5 + size_t(p[4]);
    return off <= 188 ? off : 188;
}

// Leaves *pcr27 untouched when it returns false.
bool read_pcr(const uint8_t* p, uint64_t* pcr27)
{
    // The adaptation field must exist and hold at least 7 bytes, its flag byte and the six of the
    // PCR, before the PCR flag is believed. A length of 0 has no flag byte at all, so the length
    // is tested first.
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return false;
    const uint8_t* f = p + 6;
    // The 33 bits of the base fill four bytes and the top bit of the fifth. The low bit of the
    // fifth is the top bit of the 9-bit extension, and the six bits between are reserved.
    uint64_t base = uint64_t(f[0]) << 25 | uint64_t(f[1]) << 17 | uint64_t(f[2]) << 9 | uint64_t(f[3]) << 1 | f[4] >> 7;
    unsigned ext = unsigned(f[4] & 1) << 8 | f[5];
    *pcr27 = base * 300 + ext;
    return true;
}

// Overwrites a PCR in place, so the packet must already have one: read_pcr has to succeed on it
// first.
void write_pcr(uint8_t* p, uint64_t pcr27)
{
    uint64_t base = pcr27 / 300 % kPtsWrap;
    unsigned ext = unsigned(pcr27 % 300);
    uint8_t* f = p + 6;
    f[0] = uint8_t(base >> 25);
    f[1] = uint8_t(base >> 17);
    f[2] = uint8_t(base >> 9);
    f[3] = uint8_t(base >> 1);
    // 0x7E sets the six reserved bits to one, between the last bit of the base and the first bit
    // of the extension.
    f[4] = uint8_t((base & 1) << 7 | 0x7E | ext >> 8);
    f[5] = uint8_t(ext);
}

// Moves a PTS or DTS on by 90 kHz ticks. The 33 bits are spread over five bytes as 3, 15 and 15,
// each group followed by a marker bit, so they are gathered, added to modulo 2^33 and spread
// again.
void shift_timestamp(uint8_t* t, uint64_t add90)
{
    uint64_t v = uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 |
                 uint64_t(t[3]) << 7 | t[4] >> 1;
    v = (v + add90) % kPtsWrap;
    // 0xF1 keeps the four prefix bits, which tell a PTS from a DTS, and the marker bit. Only the
    // three top bits of the time are replaced.
    t[0] = uint8_t((t[0] & 0xF1) | (v >> 29 & 0x0E));
    t[1] = uint8_t(v >> 22);
    t[2] = uint8_t((v >> 14 & 0xFE) | 1);
    t[3] = uint8_t(v >> 7);
    t[4] = uint8_t((v << 1 & 0xFE) | 1);
}

// 0x59 becomes 5 * 10 + 9 = 59. The way back, to_bcd, holds two digits and so needs a value from 0
// to 99.
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }

// An MJD + BCD hh:mm:ss field as seconds from MJD 0.
int64_t mjd_seconds(const uint8_t* f)
{
    return int64_t(f[0] << 8 | f[1]) * 86400 + from_bcd(f[2]) * 3600 + from_bcd(f[3]) * 60 + from_bcd(f[4]);
}

int64_t bcd_seconds(const uint8_t* d) { return from_bcd(d[0]) * 3600 + from_bcd(d[1]) * 60 + from_bcd(d[2]); }

// A local time as seconds from MJD 0.
int64_t local_seconds(const plat::LocalTime& t)
{
    // Days from 1970-03-01 by the civil calendar, then to MJD (1970-01-01 is MJD 40587).
    const int64_t y = int64_t(t.year) - (t.month <= 2 ? 1 : 0);
    // Years are counted from March, which puts the leap day at the end of the year. January and
    // February therefore belong to the year before. The - 399 makes the division round down for
    // negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t m = t.month;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before the month: 31 for
    // April, 61 for May.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
    // 0000-03-01. For that date the parts are 4 * 146097 + 135080 - 719468 = 0.
    const int64_t days = era * 146097 + doe - 719468;
    return (days + 40587) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

constexpr uint16_t kPidEit = 0x12;
constexpr uint16_t kPidTdt = 0x14;
constexpr size_t kSectionHeader = 14;  // table_id to last_table_id of an EIT section
constexpr size_t kEventHeader = 12;    // event_id to descriptors_loop_length

}  // namespace

// Adds to a five-byte date and time in place, carrying through midnight: 23:59:50 plus 20 seconds
// becomes 00:00:10 with the MJD one higher. A sum below zero is held at MJD 0, 00:00:00.
void add_seconds_to_mjd_time(uint8_t* f, int64_t seconds)
{
    int64_t mjd = f[0] << 8 | f[1];
    int64_t s = mjd * 86400 + from_bcd(f[2]) * 3600 + from_bcd(f[3]) * 60 + from_bcd(f[4]) + seconds;
    if (s < 0)
        s = 0;
    mjd = s / 86400;
    int64_t day = s % 86400;
    f[0] = uint8_t(mjd >> 8);
    f[1] = uint8_t(mjd);
    f[2] = to_bcd(int(day / 3600));
    f[3] = to_bcd(int(day / 60 % 60));
    f[4] = to_bcd(int(day % 60));
}

// Takes over the bytes and scans them. m_map and m_file are emptied first because drop_pages and
// read_packet look at them to decide where the packets live. m_bytes points into m_data, so m_data
// must not be resized while the source is in use.
bool TsSource::load_bytes(std::vector<uint8_t> data, uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error)
{
    m_map.reset();
    m_file.reset();
    m_data = std::move(data);
    m_bytes = m_data.data();
    m_size = m_data.size();
    return scan(fixed_rate_bps, pace_by_pcr, error);
}

// With fd at 0 or above, the main pass reads through that descriptor instead of m_bytes. m_bytes
// must be valid even then, since the first byte is tested there and scan_tables reads it. On
// failure *error is set and m_packets is 0.
bool TsSource::scan(uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error, int fd)
{
    // Bytes after the last whole packet are left out.
    m_packets = m_size / 188;
    m_programmes.clear();
    if (m_packets == 0 || m_bytes[0] != 0x47) {
        *error = "not a transport stream";
        m_packets = 0;
        return false;
    }
    // The packets in pieces: straight from memory, or read from the file.
    constexpr size_t kPiece = 512;  // packets
    std::vector<uint8_t> buffer(fd >= 0 ? kPiece * 188 : 0);
    // The pointer it returns may lead into the shared buffer, so it holds only until the next
    // call.
    auto piece = [&](size_t first, size_t count) -> const uint8_t* {
        if (fd < 0)
            return &m_bytes[first * 188];
        size_t done = 0;
        // pread may return fewer bytes than asked, so it is repeated until the piece is full. An
        // interrupted call is tried again, while an error or the end of the file stops the loop.
        while (done < count * 188) {
            const ssize_t n = ::pread(fd, buffer.data() + done, count * 188 - done, off_t(first * 188 + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (done < count * 188)  // the file shrank under the mapping: read the rest as null packets
            std::memset(buffer.data() + done, 0xFF, count * 188 - done);
        return buffer.data();
    };

    // Continuity, PES PIDs and the PCRs of the first PCR PID.
    int first_cc[8192], last_cc[8192];
    // -1 marks a PID on which no payload has been seen yet, since 0 is a valid counter.
    std::fill(std::begin(first_cc), std::end(first_cc), -1);
    std::fill(std::begin(last_cc), std::end(last_cc), -1);
    std::memset(m_pes_pid, 0, sizeof m_pes_pid);
    int pcr_pid = -1;
    std::vector<std::pair<size_t, uint64_t>>& anchors = m_anchors;
    anchors.clear();
    // The event and time packets, kept as this pass reads them: the event search
    // needs no second pass through the file.
    // Room for every packet is reserved: what is never written is never touched, and
    // the lists do not move as they grow.
    std::vector<size_t> si_at;
    std::vector<uint8_t> si_bytes;
    si_at.reserve(m_packets);
    si_bytes.reserve(m_packets * 188);
    const uint8_t* chunk = nullptr;
    for (size_t i = 0; i < m_packets; ++i) {
        if (i % kPiece == 0)
            chunk = piece(i, std::min(kPiece, m_packets - i));
        const uint8_t* p = chunk + (i % kPiece) * 188;
        // A packet without the sync byte adds nothing to the index but still counts as a position.
        // The 0xFF fill of a short read is passed over here too.
        if (p[0] != 0x47)
            continue;
        uint16_t pid = pid_of(p);
        // The two lists run in step: the packet at si_at[n] has its bytes at si_bytes + n * 188,
        // which is how scan_events finds them.
        if (pid == kPidEit || pid == kPidTdt) {
            si_at.push_back(i);
            si_bytes.insert(si_bytes.end(), p, p + 188);
        }
        // The continuity counter advances only on packets with a payload, so the others are kept
        // out of the first and last values.
        size_t off = payload_offset(p);
        if (off < 188) {
            if (first_cc[pid] < 0)
                first_cc[pid] = p[3] & 15;
            last_cc[pid] = p[3] & 15;
            // A PID counts as PES once a unit on it starts with 00 00 01 and a stream id of 0xBC
            // or more. packet looks for timestamps on these PIDs.
            if ((p[1] & 0x40) && off + 4 <= 188 && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 &&
                p[off + 3] >= 0xBC)
                m_pes_pid[pid] = true;
        }
        uint64_t pcr;
        // The first PID seen with a PCR becomes the clock for the whole stream. PCRs of other
        // programmes may run on another time base, so they are not mixed in.
        if (read_pcr(p, &pcr)) {
            if (pcr_pid < 0)
                pcr_pid = pid;
            if (pid == pcr_pid)
                anchors.push_back({i, pcr});
        }
    }
    // How far the counter must move per pass to go on without a gap. With a first value of 3 and a
    // last of 9, the step is 9 + 1 - 3 = 7, so the next pass starts at 3 + 7 = 10. A PID without
    // payload gets 0.
    for (int pid = 0; pid < 8192; ++pid)
        m_cc_step[pid] = first_cc[pid] < 0 ? 0 : uint8_t((last_cc[pid] + 1 - first_cc[pid]) & 15);

    // Ticks per packet: fixed, or the mean over sane PCR intervals.
    double tpp = 0;
    if (!pace_by_pcr || anchors.size() < 2) {
        // A rate of 0 means 1 Mbit/s, which gives 1504 * 27000000 / 1000000 = 40608 ticks per
        // packet.
        uint64_t rate = fixed_rate_bps ? fixed_rate_bps : 1000000;
        tpp = double(188 * 8) * double(k27) / double(rate);
    } else {
        double dt = 0, di = 0;
        for (size_t k = 1; k < anchors.size(); ++k) {
            // Adding the wrap before the modulo gives the right distance across a PCR wrap. It
            // also turns a backward jump into a very long interval, which the limit of two seconds
            // then throws out.
            uint64_t d = (anchors[k].second + kPcrWrap - anchors[k - 1].second) % kPcrWrap;
            if (d > 0 && d <= 2 * k27) {
                dt += double(d);
                di += double(anchors[k].first - anchors[k - 1].first);
            }
        }
        tpp = di > 0 ? dt / di : double(188 * 8) * double(k27) / 1e6;
    }
    // Packet times: linear between sane PCR anchors, the mean rate elsewhere (time_step);
    // only the marks are kept.
    m_tpp = tpp;
    m_pace_by_pcr = pace_by_pcr;
    m_marks.clear();
    m_marks.reserve(m_packets / kTimeMarkEvery + 1);
    // k must be at least 1 from the start, because time_step reads the anchor at k - 1.
    TimeMark at;
    m_marks.push_back(at);
    for (size_t i = 1; i < m_packets; ++i) {
        // Times are summed as doubles and rounded only when handed out. time27 resumes from a mark
        // and repeats the same additions, so it reaches the same sums as this loop.
        at.t += time_step(i, &at.k);
        if (i % kTimeMarkEvery == 0)
            m_marks.push_back(at);
    }
    // One more packet interval is added to the time of the last packet, so that the first packet
    // of the next pass comes after it and not at the same tick.
    m_pass27 = uint64_t(at.t + tpp + 0.5);
    // The cached position of time27 refers to the old times, so it goes back to packet 0.
    m_time_at = 0;
    m_time_mark = TimeMark{};
    scan_tables();
    scan_events(si_at, si_bytes.data());
    // Nothing of the file stays resident until the feeder reads it (the table search
    // may have read any of it).
    drop_pages(0, m_size);
    m_resident_from = 0;
    return true;
}

// The ticks from packet i - 1 to packet i. *k only moves forward, so one k must be used with
// rising i. For anchors at packets 10 and 20 that are 2700000 ticks apart, packets 11 to 20 take
// 270000 each. Before the first anchor, after the last and across a rejected interval, the mean
// applies.
double TsSource::time_step(size_t i, size_t* k) const
{
    // Packet i lies in the anchor interval (anchors[k - 1], anchors[k]] that k follows.
    while (*k < m_anchors.size() && m_anchors[*k].first < i)
        ++*k;
    if (m_pace_by_pcr && *k < m_anchors.size() && m_anchors[*k - 1].first < i) {
        const uint64_t d = (m_anchors[*k].second + kPcrWrap - m_anchors[*k - 1].second) % kPcrWrap;
        const size_t a = m_anchors[*k - 1].first, b = m_anchors[*k].first;
        if (d > 0 && d <= 2 * k27)
            return double(d) / double(b - a);
    }
    return m_tpp;
}

// The time of packet i within one pass, in 27 MHz ticks, or 0 when i is past the end. It moves a
// cached position although it is const, so reading forward costs one step per packet.
uint64_t TsSource::time27(size_t i) const
{
    if (i >= m_packets)
        return 0;
    // Going back, or ahead by more than one mark's distance, restarts from the mark at or before
    // i. The walk that follows is then at most kTimeMarkEvery steps.
    if (i < m_time_at || i - m_time_at > kTimeMarkEvery) {
        m_time_at = i / kTimeMarkEvery * kTimeMarkEvery;
        m_time_mark = m_marks[i / kTimeMarkEvery];
    }
    while (m_time_at < i) {
        ++m_time_at;
        m_time_mark.t += time_step(m_time_at, &m_time_mark.k);
    }
    return uint64_t(m_time_mark.t + 0.5);
}

// Yields the values time27 gives, without using the marks or moving its cached position, at the
// cost of one entry per packet.
std::vector<uint64_t> TsSource::time_table() const
{
    // Every packet's time in one pass, written out plainly.
    const auto& anchors = m_anchors;
    std::vector<uint64_t> table(m_packets, 0);
    double t = 0;
    size_t k = 1;
    for (size_t i = 1; i < m_packets; ++i) {
        while (k < anchors.size() && anchors[k].first < i)
            ++k;
        double step = m_tpp;
        if (m_pace_by_pcr && k < anchors.size() && anchors[k - 1].first < i) {
            uint64_t d = (anchors[k].second + kPcrWrap - anchors[k - 1].second) % kPcrWrap;
            size_t a = anchors[k - 1].first, b = anchors[k].first;
            if (d > 0 && d <= 2 * k27)
                step = double(d) / double(b - a);
        }
        t += step;
        table[i] = uint64_t(t + 0.5);
    }
    return table;
}

// Gives the pages of a mapped file back to the system, and does nothing for bytes held in memory.
// from must be page-aligned for madvise; the calls here pass 0.
void TsSource::drop_pages(size_t from, size_t to)
{
    if (!m_map || from >= to)
        return;
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // An end inside the file is rounded down to a page, so that a page still partly needed stays:
    // with pages of 4096 bytes, 10000 becomes 8192. At the end of the file the last partial page
    // may go as well.
    if (to < m_size)
        to -= to % page;
    if (from >= to)
        return;
    // A read-only private mapping: the pages come back from the file when read again.
    ::madvise(const_cast<uint8_t*>(m_bytes) + from, to - from, MADV_DONTNEED);
}

// Nothing is dropped while i rises; the position is only noted. A lower i than last time means the
// reading has started over, and then the whole mapping is let go.
void TsSource::release_before(size_t i)
{
    if (!m_map)
        return;
    const size_t at = std::min(i * 188, m_size);
    if (at < m_resident_from)  // a new pass
        drop_pages(0, m_size);
    m_resident_from = at;
}

// i must be below m_packets. For a file, the pointer leads into m_chunk and holds until a call for
// a packet outside that chunk refills it.
const uint8_t* TsSource::read_packet(size_t i) const
{
    if (!m_file)
        return &m_bytes[i * 188];
    // A refill starts at i itself, so reading forward reaches the file once in kReadChunk packets,
    // while a step back before the chunk reads a full chunk again.
    if (i < m_chunk_first || i >= m_chunk_first + m_chunk_count) {
        const size_t count = std::min(kReadChunk, m_packets - i);
        m_chunk.resize(kReadChunk * 188);
        size_t done = 0;
        while (done < count * 188) {
            const ssize_t n = ::pread(*m_file, m_chunk.data() + done, count * 188 - done, off_t(i * 188 + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        if (done < count * 188)  // the file shrank: the rest as null packets
            std::memset(m_chunk.data() + done, 0xFF, count * 188 - done);
        m_chunk_first = i;
        m_chunk_count = count;
    }
    return &m_chunk[(i - m_chunk_first) * 188];
}

void TsSource::scan_tables()
{
    // Programmes from the first PAT and PMTs that fit in one packet each.
    m_programmes.clear();
    // Finds the first section that starts in the packet and accepts it only if it ends there too.
    // On success *sec points into the packet, and *len includes the three bytes up to the length
    // field and the CRC.
    auto section_in = [&](const uint8_t* p, const uint8_t** sec, size_t* len) {
        if (!(p[1] & 0x40))
            return false;
        size_t off = payload_offset(p);
        if (off >= 188)
            return false;
        // The first payload byte is the pointer: the number of bytes left over from an earlier
        // section before the new one begins.
        size_t start = off + 1 + p[off];
        if (start + 3 > 188)
            return false;
        size_t l = 3 + (size_t(p[start + 1] & 0x0F) << 8 | p[start + 2]);
        if (start + l > 188)
            return false;
        *sec = p + start;
        *len = l;
        return true;
    };
    // The search ends at the first PAT that names at least one programme.
    for (size_t i = 0; i < m_packets && m_programmes.empty(); ++i) {
        const uint8_t* p = &m_bytes[i * 188];
        const uint8_t* s;
        size_t len;
        if (pid_of(p) != 0 || !section_in(p, &s, &len) || s[0] != 0 || len < 12)
            continue;
        // Entries of four bytes lie between the 8-byte header and the 4-byte CRC. With len 16
        // there is one, at k = 8. The test of len above keeps len - 4 from going below the header.
        for (size_t k = 8; k + 4 <= len - 4; k += 4) {
            uint16_t prog = uint16_t(s[k] << 8 | s[k + 1]);
            // Number 0 points to the network information, not to a programme. The PCR PID stays
            // 0x1FFF, meaning none, until a PMT supplies it.
            if (prog)
                m_programmes.push_back({prog, uint16_t((s[k + 2] & 0x1F) << 8 | s[k + 3]), 0x1FFF, {}});
        }
    }
    for (Programme& prog : m_programmes) {
        for (size_t i = 0; i < m_packets; ++i) {
            const uint8_t* p = &m_bytes[i * 188];
            const uint8_t* s;
            size_t len;
            if (pid_of(p) != prog.pmt_pid || !section_in(p, &s, &len) || s[0] != 2 || len < 16)
                continue;
            prog.pcr_pid = uint16_t((s[8] & 0x1F) << 8 | s[9]);
            // Skips the programme's own descriptors, whose length is in the low 12 bits of bytes
            // 10 and 11.
            size_t k = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
            while (k + 5 <= len - 4) {
                prog.streams.push_back(uint16_t((s[k + 1] & 0x1F) << 8 | s[k + 2]));
                // A stream entry has five fixed bytes and then its descriptors. Only the PID is
                // kept.
                k += 5 + (size_t(s[k + 3] & 0x0F) << 8 | s[k + 4]);
            }
            break;
        }
    }
}

// Rebuilds sections from the packets scan set aside: packets holds the packet at[n] at n * 188. A
// run is a stretch of event packets that begins and ends on section boundaries, so run_packet can
// repack it without touching its neighbours. Only runs with a present/following section are kept.
void TsSource::scan_events(const std::vector<size_t>& at, const uint8_t* packets)
{
    // The station keeps its present/following sections true from the schedule it
    // carries: the file was written at one hour, but it is played at any hour of the
    // day its schedule covers.
    m_stamp = -1;
    m_schedule.clear();
    m_present_end.clear();
    m_runs.clear();
    m_run_of.clear();
    SectionRun run;
    bool in_run = false, run_has_pf = false;
    // Receives each completed section. It joins the open run before any test, because repacking
    // needs the sections it does not understand as well.
    auto take = [&](const uint8_t* s, size_t len) {
        if (in_run)
            run.sections.emplace_back(s, s + len);
        if (len < kSectionHeader + 4 || !(s[1] & 0x80))
            return;
        const uint16_t service = uint16_t(s[3] << 8 | s[4]);
        // Tables 0x50 to 0x5F carry the schedule of this stream. Each event is kept as raw bytes,
        // which pf_at later copies into a present/following section.
        if (s[0] >= 0x50 && s[0] <= 0x5F) {
            for (size_t k = kSectionHeader; k + kEventHeader <= len - 4;) {
                const size_t loop = size_t(s[k + 10] & 0x0F) << 8 | s[k + 11];
                // A descriptor length that runs into the CRC ends the walk; the events before it
                // are kept.
                if (k + kEventHeader + loop > len - 4)
                    break;
                ScheduledEvent e;
                e.service = service;
                e.start = mjd_seconds(s + k + 2);
                e.end = e.start + bcd_seconds(s + k + 7);
                e.bytes.assign(s + k, s + k + kEventHeader + loop);
                m_schedule.push_back(std::move(e));
                k += kEventHeader + loop;
            }
        } else if (s[0] == 0x4E && s[6] <= 1) {
            run_has_pf = true;
            const bool known = std::any_of(m_present_end.begin(), m_present_end.end(),
                                           [service](const auto& p) { return p.first == service; });
            // Section 0 names the present event. Its end is its start at 14 + 2 plus its duration
            // at 14 + 7, and the first such section of a service decides. Until that moment pf_at
            // leaves the service alone.
            if (s[6] == 0 && !known && len >= kSectionHeader + kEventHeader + 4)
                m_present_end.push_back({service, mjd_seconds(s + 16) + bcd_seconds(s + 21)});
        }
    };
    auto end_run = [&](bool keep) {
        // The packet list must be recorded before the run is moved away, and m_runs.size() is at
        // that point the index the run is about to get.
        if (keep && in_run && run_has_pf && !run.sections.empty()) {
            for (size_t p : run.packets)
                m_run_of.push_back({p, m_runs.size()});
            m_runs.push_back(std::move(run));
        }
        run = SectionRun{};
        in_run = run_has_pf = false;
    };
    std::vector<uint8_t> partial;  // a section begun in an earlier packet
    for (size_t n = 0; n < at.size(); ++n) {
        const size_t i = at[n];
        const uint8_t* p = packets + n * 188;
        const uint16_t pid = pid_of(p);
        size_t k = payload_offset(p);
        // Only the first time table counts. Its eight bytes are three of header and five of date
        // and time, and m_stamp stays -1 if none is found.
        if (pid == kPidTdt && m_stamp < 0 && (p[1] & 0x40) && k < 188) {
            const size_t at = k + 1 + p[k];
            if (at + 8 <= 188 && (p[at] == 0x70 || p[at] == 0x73))
                m_stamp = mjd_seconds(p + at + 3);
            continue;
        }
        if (pid != kPidEit)
            continue;
        // An event packet without payload breaks the run, and a section begun earlier is given up
        // with it.
        if (k >= 188) {
            end_run(false);
            partial.clear();
            continue;
        }
        // Tries to finish the section being gathered. Three bytes are needed to know its length;
        // bytes past that length are stuffing and are dropped with it.
        auto complete = [&] {
            if (partial.size() < 3)
                return false;
            const size_t len = 3 + (size_t(partial[1] & 0x0F) << 8 | partial[2]);
            if (partial.size() < len)
                return false;
            take(partial.data(), len);
            partial.clear();
            return true;
        };
        if (!(p[1] & 0x40)) {
            // A continuation with nothing to continue means its beginning was not seen, so the run
            // cannot be repacked.
            if (partial.empty()) {
                end_run(false);
                continue;
            }
            if (in_run)
                run.packets.push_back(i);
            partial.insert(partial.end(), p + k, p + 188);
            complete();
            if (partial.empty())
                end_run(true);  // no section starts in a packet without the start flag
            continue;
        }
        // The pointer counts the bytes that still belong to the section before. A value of 0 means
        // that a section starts right after it.
        const size_t pointer = p[k++];
        if (!partial.empty()) {
            if (in_run)
                run.packets.push_back(i);
            partial.insert(partial.end(), p + k, p + std::min<size_t>(188, k + pointer));
            // The old section must be whole where the new one starts. If it is not, a packet is
            // missing, and both the section and the run are discarded. Sections further on in this
            // packet still reach the schedule.
            if (!complete()) {
                partial.clear();
                end_run(false);
            }
        } else {
            // A run begins with a packet whose first section starts at once.
            end_run(false);
            // If the pointer is above 0, the packet opens with the rest of a section whose start
            // was not gathered, so it cannot begin a run.
            if (pointer == 0) {
                in_run = true;
                run.packets.push_back(i);
            }
        }
        k += pointer;
        // 0xFF in place of a table id is stuffing, and nothing follows it in the packet.
        while (k < 188 && p[k] != 0xFF) {
            // Even the length field may be split between packets. The bytes at hand wait in
            // partial for the next one.
            if (k + 3 > 188) {
                partial.assign(p + k, p + 188);
                break;
            }
            const size_t len = 3 + (size_t(p[k + 1] & 0x0F) << 8 | p[k + 2]);
            if (k + len > 188) {
                partial.assign(p + k, p + 188);
                break;
            }
            take(p + k, len);
            k += len;
        }
        // Stuffing after the last section ends the run.
        if (partial.empty())
            end_run(true);
    }
    // pf_at depends on this order: it finds a service by binary search and takes the next entry as
    // the following event. Repeated broadcasts of an event share service and start, and are
    // reduced to one.
    std::sort(m_schedule.begin(), m_schedule.end(), [](const ScheduledEvent& a, const ScheduledEvent& b) {
        return a.service != b.service ? a.service < b.service : a.start < b.start;
    });
    m_schedule.erase(std::unique(m_schedule.begin(), m_schedule.end(),
                                 [](const ScheduledEvent& a, const ScheduledEvent& b) {
                                     return a.service == b.service && a.start == b.start;
                                 }),
                     m_schedule.end());
    std::sort(m_run_of.begin(), m_run_of.end());
}

// Builds the section that should stand in place of sec at time now, in seconds from MJD 0. An
// empty result means that sec is to be sent unchanged.
std::vector<uint8_t> TsSource::pf_at(const std::vector<uint8_t>& sec, int64_t now) const
{
    if (sec.size() < kSectionHeader + 4 || sec[0] != 0x4E || sec[6] > 1)
        return {};
    const uint8_t* old = sec.data();
    const uint16_t service = uint16_t(old[3] << 8 | old[4]);
    auto ended = std::find_if(m_present_end.begin(), m_present_end.end(),
                              [service](const auto& p) { return p.first == service; });
    if (ended == m_present_end.end() || now < ended->second)
        return {};  // the file's own present event is still on
    auto first = std::lower_bound(m_schedule.begin(), m_schedule.end(), service,
                                  [](const ScheduledEvent& e, uint16_t s) { return e.service < s; });
    auto last = first;
    while (last != m_schedule.end() && last->service == service)
        ++last;
    // The end is exclusive, so at the second where one event stops and the next starts, the later
    // one is chosen.
    auto at = std::find_if(first, last, [now](const ScheduledEvent& e) { return e.start <= now && now < e.end; });
    if (at == last)
        return {};  // the schedule says nothing of this hour: the section stays as sent
    const bool present = old[6] == 0;
    // The following section takes the next event of the same service. After the last one there is
    // none, and the section goes out with its header and CRC only.
    const ScheduledEvent* event = present ? &*at : (at + 1 != last ? &*(at + 1) : nullptr);
    std::vector<uint8_t> s(old, old + kSectionHeader);
    // A new version for every event the section names in turn, never the file's own.
    const unsigned version = old[5] >> 1 & 31;
    const unsigned index = unsigned(at - first);
    // The amount added is 1 to 31, so modulo 32 it cannot give the old version back. With version
    // 5, index 0 gives 6, index 30 gives 36 % 32 = 4, and index 31 gives 6 again. 0xC1 keeps the
    // reserved bits and the current/next flag.
    s[5] = uint8_t((old[5] & 0xC1) | ((version + 1 + index % 31) % 32) << 1);
    if (event) {
        s.resize(kSectionHeader + event->bytes.size());
        std::memcpy(s.data() + kSectionHeader, event->bytes.data(), event->bytes.size());
        // The running status of the half it fills.
        uint8_t& b = s[kSectionHeader + 10];
        // The top three bits are the running status: 0x80 is 4, running, and 0x20 is 1, not
        // running. The low four bits belong to the descriptor length and must stay.
        b = uint8_t((present ? 0x80 : 0x20) | (b & 0x0F));
    }
    // The length field counts what follows it, CRC included. An empty section has 14 + 4 = 18
    // bytes and so a length of 15.
    const size_t len = s.size() + 4;
    s[1] = uint8_t((s[1] & 0xF0) | ((len - 3) >> 8 & 0x0F));
    s[2] = uint8_t(len - 3);
    // The CRC covers the version, length and status set above, so it has to come last.
    const uint32_t crc = dsp::crc32_mpeg(s.data(), s.size());
    for (int k = 0; k < 4; ++k)
        s.push_back(uint8_t(crc >> (24 - 8 * k)));
    return s;
}

// Writes packet number at of the run as it should be at time now. out must already hold the packet
// as sent, because it is left alone when no section changes.
void TsSource::run_packet(const SectionRun& run, size_t at, int64_t now, uint8_t out[188]) const
{
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
    bool changed = false;
    for (const auto& sec : run.sections) {
        std::vector<uint8_t> now_sec = pf_at(sec, now);
        changed |= !now_sec.empty();
        starts.push_back(bytes.size());
        const auto& use = now_sec.empty() ? sec : now_sec;
        bytes.insert(bytes.end(), use.begin(), use.end());
    }
    if (!changed)
        return;
    // The sections packed again into the run's packets, each packet keeping its header.
    uint8_t pkt[188];
    // A new section may differ in size and shift what comes after it, so the packing starts from
    // the run's first packet even though one packet is wanted. pos counts the bytes placed so far,
    // and next is the first section that does not start before pos.
    size_t pos = 0, next = 0;
    for (size_t j = 0; j < run.packets.size(); ++j) {
        std::memcpy(pkt, &m_bytes[run.packets[j] * 188], 188);
        const size_t off = payload_offset(pkt);
        if (off >= 188)
            return;
        while (next < starts.size() && starts[next] < pos)
            ++next;
        // The extra 1 is the pointer byte, which takes room in a packet where a section starts.
        // With off at 4, 183 bytes are left after it.
        const bool starts_here = next < starts.size() && starts[next] < pos + (188 - off - 1);
        size_t k = off;
        if (starts_here) {
            pkt[1] |= 0x40;
            // The distance from the first byte placed in this packet to the section start, or 0 if
            // the section starts at once.
            pkt[k++] = uint8_t(starts[next] - pos);
        } else {
            pkt[1] &= 0xBF;
        }
        const size_t n = std::min(188 - k, bytes.size() > pos ? bytes.size() - pos : 0);
        if (n)
            std::memcpy(pkt + k, bytes.data() + pos, n);
        // Once the sections are used up, the rest of the run's packets become stuffing, so the
        // packet count and the timing stay the same.
        std::memset(pkt + k + n, 0xFF, 188 - k - n);
        pos += n;
        if (j == at)
            std::memcpy(out, pkt, 188);
    }
    // This is known only after the last packet is packed, which is why the loop goes on after
    // writing out.
    if (pos < bytes.size())
        std::memcpy(out, &m_bytes[run.packets[at] * 188], 188);  // longer than the run: as sent
}

// Returns one flag per PID, 1 for wanted. A PMT's PID selects its whole programme, a stream's PID
// only that stream with its PMT and PCR. A PID found in no programme leaves just the fixed ones
// set at the top.
std::vector<uint8_t> TsSource::filter_for(uint16_t key_pid) const
{
    std::vector<uint8_t> wanted(8192, 0);
    for (int pid = 0; pid < 0x20; ++pid)
        wanted[size_t(pid)] = 1;
    wanted[0x23] = wanted[0x24] = 1;
    for (const Programme& prog : m_programmes) {
        bool by_pmt = prog.pmt_pid == key_pid;
        bool by_stream = std::find(prog.streams.begin(), prog.streams.end(), key_pid) != prog.streams.end();
        if (!by_pmt && !by_stream)
            continue;
        wanted[prog.pmt_pid] = 1;
        // 0x1FFF means that no PCR PID is known.
        if (prog.pcr_pid < 0x1FFF)
            wanted[prog.pcr_pid] = 1;
        if (by_pmt)
            for (uint16_t s : prog.streams)
                wanted[s & 0x1FFF] = 1;
        else
            wanted[key_pid & 0x1FFF] = 1;
    }
    return wanted;
}

// Writes packet i of the given pass to out. Without offset, or in pass 0, only the event sections
// can differ from the file; otherwise counters, PCR, timestamps and the broadcast time are moved
// on by pass lengths too.
void TsSource::packet(uint64_t pass, size_t i, bool offset, uint8_t out[188]) const
{
    std::memcpy(out, read_packet(i), 188);
    if (out[0] != 0x47)
        return;
    uint16_t pid = pid_of(out);
    // This has to come before the counter is changed, because run_packet may replace the whole
    // packet with one that has the file's header.
    if (pid == kPidEit && !m_run_of.empty()) {
        auto r = std::lower_bound(m_run_of.begin(), m_run_of.end(), std::pair<size_t, size_t>{i, 0});
        if (r != m_run_of.end() && r->first == i) {
            // The station's time: the broadcast's clock, or the phone's when that is
            // later (a broadcast written earlier in the day, played now).
            int64_t now = m_phone_now ? local_seconds(m_phone_now()) : -1;
            // With neither a phone clock nor a broadcast time, now stays at -1. That is before the
            // end of the file's own present event, so pf_at changes nothing.
            if (m_stamp >= 0) {
                const uint64_t elapsed27 = (offset ? pass * m_pass27 : 0) + time27(i);
                now = std::max(now, m_stamp + int64_t(elapsed27 / k27));
            }
            const SectionRun& run = m_runs[r->second];
            const size_t at = size_t(std::find(run.packets.begin(), run.packets.end(), i) - run.packets.begin());
            run_packet(run, at, now, out);
        }
    }
    if (!offset || pass == 0)
        return;
    if (pid == 0x1FFF)
        return;
    // The packets without payload are shifted as well, since they repeat the counter of the one
    // before. Counter 14 with step 7 in pass 2 gives (14 + 14) & 15 = 12.
    out[3] = uint8_t((out[3] & 0xF0) | ((out[3] + pass * m_cc_step[pid]) & 15));
    uint64_t add27 = pass * m_pass27;
    uint64_t pcr;
    // The shift is reduced before the addition and the sum again after it, so the result stays in
    // the range of a PCR however many passes have gone by.
    if (read_pcr(out, &pcr))
        write_pcr(out, (pcr + add27 % kPcrWrap) % kPcrWrap);
    size_t off = payload_offset(out);
    // Timestamps and the time tables are looked for only where a PES packet or section starts.
    if (off >= 188 || !(out[1] & 0x40))
        return;
    if (m_pes_pid[pid]) {
        uint8_t* pes = out + off;
        if (off + 19 <= 188 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) {
            // Value 2 means a PTS alone, 3 a PTS and a DTS. They lie at bytes 9 and 14 with five
            // bytes each, hence the 19 in the test above.
            unsigned flags = pes[7] >> 6;
            uint64_t add90 = add27 / 300;
            if (flags & 2)
                shift_timestamp(pes + 9, add90);
            if (flags == 3)
                shift_timestamp(pes + 14, add90);
        }
        return;
    }
    if (pid == 0x14) {
        size_t start = off + 1 + out[off];
        if (start + 8 > 188 || (out[start] != 0x70 && out[start] != 0x73))
            return;
        size_t len = 3 + (size_t(out[start + 1] & 0x0F) << 8 | out[start + 2]);
        if (start + len > 188 || len < 8)
            return;
        // The field holds whole seconds, so the shift is rounded to the nearest: half a second of
        // ticks is added before dividing.
        add_seconds_to_mjd_time(out + start + 3, int64_t((add27 + k27 / 2) / k27));
        // Table 0x73 ends in a CRC that covers the time just changed. Table 0x70 has none.
        if (out[start] == 0x73 && len >= 12) {
            uint32_t crc = dsp::crc32_mpeg(out + start, len - 4);
            for (int k = 0; k < 4; ++k)
                out[start + len - 4 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        }
    }
}

// ---- The kept scan ----
// A kept-scan file: "SDSK", the format's version and the CRC-32 of the rest (all
// little-endian), then the key (the file's identity and the scan's parameters) and
// every result of the scan the source uses later, each list after its count. The
// list of which run each packet is in is not kept: it follows from the runs.

namespace {

constexpr uint8_t kKeptMagic[4] = {'S', 'D', 'S', 'K'};
constexpr uint32_t kKeptVersion = 1;
constexpr size_t kKeptHeader = 12;  // magic, version, digest

// Appends values low byte first, so the layout does not depend on the machine's byte order.
class KeptWriter {
public:
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void i64(int64_t v) { put(uint64_t(v), 8); }
    // The bit pattern is kept, not a decimal form, so that packet times come back exactly as they
    // were.
    void f64(double v)
    {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        put(b, 8);
    }
    void data(const std::vector<uint8_t>& v)
    {
        u32(uint32_t(v.size()));
        bytes.insert(bytes.end(), v.begin(), v.end());
    }

private:
    void put(uint64_t v, int n)
    {
        for (int k = 0; k < n; ++k)
            bytes.push_back(uint8_t(v >> (8 * k)));
    }
};

// Reads straight through; the first fault sticks, and every later read gives 0.
class KeptReader {
public:
    // Only points at the bytes, which must outlive the reader.
    KeptReader(const uint8_t* p, size_t n) : m_p(p), m_left(n) {}
    bool ok() const { return m_ok; }
    // Bytes left over count as a fault, just like bytes missing.
    bool at_end() const { return m_ok && m_left == 0; }
    // Lets the caller report a value that was read but makes no sense, so that one test at the end
    // covers both kinds of fault.
    void fail() { m_ok = false; }
    uint8_t u8() { return uint8_t(get(1)); }
    uint16_t u16() { return uint16_t(get(2)); }
    uint32_t u32() { return uint32_t(get(4)); }
    uint64_t u64() { return get(8); }
    int64_t i64() { return int64_t(get(8)); }
    double f64()
    {
        const uint64_t b = get(8);
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    }
    // A count of items of at least `each` bytes: no more than the bytes left can hold,
    // so nothing is ever allocated for more than the file holds.
    size_t count(size_t each)
    {
        const uint64_t n = get(8);
        // Dividing the bytes left avoids a product that could overflow. With 100 bytes left and
        // items of 16, a count above 6 is refused.
        if (!m_ok || n > m_left / each) {
            m_ok = false;
            return 0;
        }
        return size_t(n);
    }
    std::vector<uint8_t> data()
    {
        const uint32_t n = u32();
        if (!m_ok || n > m_left) {
            m_ok = false;
            return {};
        }
        std::vector<uint8_t> v(m_p, m_p + n);
        m_p += n;
        m_left -= n;
        return v;
    }

private:
    uint64_t get(int n)
    {
        if (!m_ok || m_left < size_t(n)) {
            m_ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int k = 0; k < n; ++k)
            v |= uint64_t(m_p[k]) << (8 * k);
        m_p += n;
        m_left -= size_t(n);
        return v;
    }
    const uint8_t* m_p;
    size_t m_left;
    bool m_ok = true;
};

// take_kept_scan writes the key it wants with the same function and compares bytes, so a
// difference in any field makes the kept scan unusable. The path carries its length, which keeps
// the key's end definite.
void write_key(KeptWriter& w, const TsSource::ScanKey& key)
{
    w.u64(key.device);
    w.u64(key.inode);
    w.u64(key.size);
    w.i64(key.mtime_ns);
    w.u64(key.fixed_rate_bps);
    w.u8(key.pace_by_pcr ? 1 : 0);
    w.data(std::vector<uint8_t>(key.path.begin(), key.path.end()));
}

// A time in ticks that converts to uint64_t and adds to a pass without overflow.
bool sane_ticks(double t) { return std::isfinite(t) && t >= 0 && t < 0x1p62; }

}  // namespace

// Puts the digest of what follows the header into bytes 8 to 11. It has to be called again after
// any change to those bytes; a file shorter than the header is left as it is.
void seal_kept_scan(std::vector<uint8_t>* file)
{
    if (file->size() < kKeptHeader)
        return;
    const uint32_t crc = dsp::crc32_mpeg(file->data() + kKeptHeader, file->size() - kKeptHeader);
    for (int k = 0; k < 4; ++k)
        (*file)[8 + size_t(k)] = uint8_t(crc >> (8 * k));
}

// take_kept_scan reads the fields in exactly this order and width. A change here needs the same
// change there, and a new kKeptVersion so that older files are refused.
std::vector<uint8_t> TsSource::kept_scan(const ScanKey& key) const
{
    KeptWriter w;
    w.bytes.assign(kKeptMagic, kKeptMagic + 4);
    w.u32(kKeptVersion);
    w.u32(0);  // the digest, set last
    write_key(w, key);
    w.u64(m_packets);
    w.bytes.insert(w.bytes.end(), std::begin(m_pes_pid), std::end(m_pes_pid));
    w.bytes.insert(w.bytes.end(), std::begin(m_cc_step), std::end(m_cc_step));
    w.u64(m_anchors.size());
    for (const auto& [i, pcr] : m_anchors) {
        w.u64(i);
        w.u64(pcr);
    }
    w.f64(m_tpp);
    w.u8(m_pace_by_pcr ? 1 : 0);
    w.u64(m_marks.size());
    for (const TimeMark& m : m_marks) {
        w.f64(m.t);
        w.u64(m.k);
    }
    w.u64(m_pass27);
    w.u64(m_programmes.size());
    for (const Programme& prog : m_programmes) {
        w.u16(prog.number);
        w.u16(prog.pmt_pid);
        w.u16(prog.pcr_pid);
        w.u64(prog.streams.size());
        for (uint16_t pid : prog.streams)
            w.u16(pid);
    }
    w.i64(m_stamp);
    w.u64(m_schedule.size());
    for (const ScheduledEvent& e : m_schedule) {
        w.u16(e.service);
        w.i64(e.start);
        w.i64(e.end);
        w.data(e.bytes);
    }
    w.u64(m_present_end.size());
    for (const auto& [service, end] : m_present_end) {
        w.u16(service);
        w.i64(end);
    }
    w.u64(m_runs.size());
    for (const SectionRun& run : m_runs) {
        w.u64(run.packets.size());
        for (size_t i : run.packets)
            w.u64(i);
        w.u64(run.sections.size());
        for (const auto& sec : run.sections)
            w.data(sec);
    }
    seal_kept_scan(&w.bytes);
    // w.bytes is a member and not a local variable of its own, so without std::move the return
    // would copy it.
    return std::move(w.bytes);
}

// Restores what scan would have found, provided the file was kept under the same key. m_bytes and
// m_size must already describe the stream. When it returns false the source is unchanged, and a
// scan can still be run.
bool TsSource::take_kept_scan(const uint8_t* file, size_t size, const ScanKey& key)
{
    if (size < kKeptHeader || std::memcmp(file, kKeptMagic, 4) != 0)
        return false;
    KeptReader head(file + 4, 8);
    // The left side of || is evaluated first, so the version is read before the digest, as they
    // lie in the file.
    if (head.u32() != kKeptVersion || head.u32() != dsp::crc32_mpeg(file + kKeptHeader, size - kKeptHeader))
        return false;
    // The key first: a kept scan of anything else is not read further.
    KeptWriter want;
    write_key(want, key);
    if (size - kKeptHeader < want.bytes.size() ||
        std::memcmp(file + kKeptHeader, want.bytes.data(), want.bytes.size()) != 0)
        return false;
    KeptReader r(file + kKeptHeader + want.bytes.size(), size - kKeptHeader - want.bytes.size());

    // Everything is read into locals and checked against the stream before the
    // source takes any of it.
    const uint64_t packets = r.u64();
    // The packet count must match the stream at hand. The test for 0 comes before the look at
    // m_bytes[0], which an empty stream does not have.
    if (!r.ok() || packets == 0 || packets != m_size / 188 || m_bytes[0] != 0x47)
        return false;
    auto in_stream = [packets](uint64_t i) { return i < packets; };
    bool pes_pid[8192];
    uint8_t cc_step[8192];
    for (bool& b : pes_pid) {
        // Read as a number and then converted, because a bool may hold nothing but 0 or 1.
        const uint8_t v = r.u8();
        if (v > 1)
            r.fail();
        b = v == 1;
    }
    for (uint8_t& c : cc_step) {
        c = r.u8();
        if (c > 15)
            r.fail();
    }
    // 16 is the size of one entry in the file, two 64-bit numbers. The other counts below likewise
    // give the least size of their entries.
    std::vector<std::pair<size_t, uint64_t>> anchors(r.count(16));
    for (size_t k = 0; k < anchors.size() && r.ok(); ++k) {
        const uint64_t i = r.u64(), pcr = r.u64();
        // Anchors must rise strictly: time_step divides by the distance between neighbours, and
        // equal positions would make it 0.
        if (!in_stream(i) || (k > 0 && i <= anchors[k - 1].first) || pcr >= kPcrWrap)
            r.fail();
        anchors[k] = {size_t(i), pcr};
    }
    const double tpp = r.f64();
    const uint8_t pace = r.u8();
    if (!sane_ticks(tpp) || pace > 1)
        r.fail();
    std::vector<TimeMark> marks(r.count(16));
    // time27 looks up a mark by i / kTimeMarkEvery without a bounds test, so the number has to be
    // exact: one for packet 0 and one for each later multiple.
    if (r.ok() && marks.size() != (packets - 1) / kTimeMarkEvery + 1)
        r.fail();
    for (TimeMark& m : marks) {
        m.t = r.f64();
        m.k = size_t(r.u64());
        // time_step reads the anchor at k - 1, so k may be neither 0 nor past the number of
        // anchors, except that 1 is right when there are none.
        if (!sane_ticks(m.t) || m.k < 1 || m.k > std::max<size_t>(1, anchors.size()))
            r.fail();
    }
    const uint64_t pass27 = r.u64();
    if (pass27 >= (uint64_t(1) << 62))
        r.fail();
    std::vector<Programme> programmes(r.count(14));
    for (Programme& prog : programmes) {
        prog.number = r.u16();
        prog.pmt_pid = r.u16();
        prog.pcr_pid = r.u16();
        prog.streams.resize(r.count(2));
        // PIDs index tables of 8192 entries in filter_for, so larger values are refused.
        for (uint16_t& pid : prog.streams)
            if ((pid = r.u16()) > 0x1FFF)
                r.fail();
        if (prog.pmt_pid > 0x1FFF || prog.pcr_pid > 0x1FFF)
            r.fail();
    }
    // Times are seconds from MJD 0 of 16-bit MJDs: far from overflowing when added to.
    constexpr int64_t kLatest = int64_t(1) << 40;
    // -1 is allowed because m_stamp uses it for a stream without a time table.
    auto sane_time = [](int64_t t) { return t >= -1 && t < kLatest; };
    const int64_t stamp = r.i64();
    if (!sane_time(stamp))
        r.fail();
    std::vector<ScheduledEvent> schedule(r.count(22));
    for (size_t k = 0; k < schedule.size() && r.ok(); ++k) {
        ScheduledEvent& e = schedule[k];
        e.service = r.u16();
        e.start = r.i64();
        e.end = r.i64();
        e.bytes = r.data();
        // By service, then start, each once: as the scan sorts them.
        const bool after = k == 0 || schedule[k - 1].service < e.service ||
                           (schedule[k - 1].service == e.service && schedule[k - 1].start < e.start);
        // An event needs its 12 fixed bytes because pf_at writes to byte 10 of it. The order is
        // checked because pf_at searches the list by halves.
        if (!sane_time(e.start) || !sane_time(e.end) || e.bytes.size() < kEventHeader || !after)
            r.fail();
    }
    std::vector<std::pair<uint16_t, int64_t>> present_end(r.count(10));
    for (auto& [service, end] : present_end) {
        service = r.u16();
        end = r.i64();
        if (!sane_time(end))
            r.fail();
    }
    std::vector<SectionRun> runs(r.count(16));
    std::vector<std::pair<size_t, size_t>> run_of;
    for (size_t n = 0; n < runs.size() && r.ok(); ++n) {
        SectionRun& run = runs[n];
        run.packets.resize(r.count(8));
        for (size_t& i : run.packets) {
            const uint64_t v = r.u64();
            // run_packet reads these packets from m_bytes by number, so each must lie within the
            // stream.
            if (!in_stream(v))
                r.fail();
            i = size_t(v);
            // Rebuilt here in file order and sorted below, as packet finds the run of a packet by
            // binary search.
            run_of.push_back({i, n});
        }
        run.sections.resize(r.count(4));
        for (auto& sec : run.sections)
            sec = r.data();
        if (run.packets.empty() || run.sections.empty())
            r.fail();
    }
    // Faults stick in the reader, so this one test covers every read and check since the key.
    if (!r.at_end())
        return false;

    // From here on nothing can be refused, so the source does not end up with a mix of old and new
    // results.
    m_packets = size_t(packets);
    std::memcpy(m_pes_pid, pes_pid, sizeof m_pes_pid);
    std::memcpy(m_cc_step, cc_step, sizeof m_cc_step);
    m_anchors = std::move(anchors);
    m_tpp = tpp;
    m_pace_by_pcr = pace == 1;
    m_marks = std::move(marks);
    m_pass27 = pass27;
    // The cached position belongs to the old marks, so time27 starts again from packet 0.
    m_time_at = 0;
    m_time_mark = TimeMark{};
    m_programmes = std::move(programmes);
    m_stamp = stamp;
    m_schedule = std::move(schedule);
    m_present_end = std::move(present_end);
    m_runs = std::move(runs);
    std::sort(run_of.begin(), run_of.end());
    m_run_of = std::move(run_of);
    m_resident_from = 0;
    return true;
}

}  // namespace plat::sdmb::detail
