#include "platform/sdmb/source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dsp/crc32_mpeg.h"

namespace plat::sdmb::detail {

namespace {

constexpr uint64_t kPcrWrap = (uint64_t(1) << 33) * 300;
constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
constexpr uint64_t k27 = 27000000;
// Packets the feeder reads from the file at a time.
constexpr size_t kReadChunk = 512;

uint16_t pid_of(const uint8_t* p) { return uint16_t((p[1] & 0x1F) << 8 | p[2]); }

// Offset of the payload in a packet, or 188 when it has none (or a bad
// adaptation field length).
size_t payload_offset(const uint8_t* p)
{
    unsigned afc = p[3] >> 4 & 3;
    if (!(afc & 1))
        return 188;
    if (afc == 1)
        return 4;
    size_t off = 5 + size_t(p[4]);
    return off <= 188 ? off : 188;
}

bool read_pcr(const uint8_t* p, uint64_t* pcr27)
{
    if (!(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return false;
    const uint8_t* f = p + 6;
    uint64_t base = uint64_t(f[0]) << 25 | uint64_t(f[1]) << 17 | uint64_t(f[2]) << 9 | uint64_t(f[3]) << 1 | f[4] >> 7;
    unsigned ext = unsigned(f[4] & 1) << 8 | f[5];
    *pcr27 = base * 300 + ext;
    return true;
}

void write_pcr(uint8_t* p, uint64_t pcr27)
{
    uint64_t base = pcr27 / 300 % kPtsWrap;
    unsigned ext = unsigned(pcr27 % 300);
    uint8_t* f = p + 6;
    f[0] = uint8_t(base >> 25);
    f[1] = uint8_t(base >> 17);
    f[2] = uint8_t(base >> 9);
    f[3] = uint8_t(base >> 1);
    f[4] = uint8_t((base & 1) << 7 | 0x7E | ext >> 8);
    f[5] = uint8_t(ext);
}

void shift_timestamp(uint8_t* t, uint64_t add90)
{
    uint64_t v = uint64_t(t[0] >> 1 & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 |
                 uint64_t(t[3]) << 7 | t[4] >> 1;
    v = (v + add90) % kPtsWrap;
    t[0] = uint8_t((t[0] & 0xF1) | (v >> 29 & 0x0E));
    t[1] = uint8_t(v >> 22);
    t[2] = uint8_t((v >> 14 & 0xFE) | 1);
    t[3] = uint8_t(v >> 7);
    t[4] = uint8_t((v << 1 & 0xFE) | 1);
}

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
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t m = t.month;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return (days + 40587) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

constexpr uint16_t kPidEit = 0x12;
constexpr uint16_t kPidTdt = 0x14;
constexpr size_t kSectionHeader = 14;  // table_id to last_table_id of an EIT section
constexpr size_t kEventHeader = 12;    // event_id to descriptors_loop_length

}  // namespace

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

bool TsSource::load(const std::string& path, uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error)
{
    // The broadcast is many megabytes: it is mapped rather than copied, and read
    // into memory only where it cannot be mapped. The pages come in as they are read
    // and go again behind the reader (release_before), so the program holds a window
    // of the file rather than all of it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
        const size_t size = size_t(st.st_size);
        m_data.clear();
        m_map.reset(static_cast<const uint8_t*>(map),
                    [size](const uint8_t* p) { ::munmap(const_cast<uint8_t*>(p), size); });
        m_bytes = m_map.get();
        m_size = size;
        m_resident_from = 0;
        m_chunk_count = 0;
        // The scan reads the whole file once: through read(), into one small buffer,
        // rather than by mapping every page of it (mapping a page costs far more than
        // copying it here). The feeder reads it the same way.
        const bool ok = scan(fixed_rate_bps, pace_by_pcr, error, fd);
        m_file.reset(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        if (!ok)
            *error = path + ": " + *error;
        return ok;
    } else {
        std::vector<uint8_t> data;
        uint8_t buf[1 << 16];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            data.insert(data.end(), buf, buf + n);
        }
        ::close(fd);
        m_map.reset();
        m_file.reset();
        m_data = std::move(data);
        m_bytes = m_data.data();
        m_size = m_data.size();
    }
    if (!scan(fixed_rate_bps, pace_by_pcr, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool TsSource::load_bytes(std::vector<uint8_t> data, uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error)
{
    m_map.reset();
    m_file.reset();
    m_data = std::move(data);
    m_bytes = m_data.data();
    m_size = m_data.size();
    return scan(fixed_rate_bps, pace_by_pcr, error);
}

bool TsSource::scan(uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error, int fd)
{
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
    auto piece = [&](size_t first, size_t count) -> const uint8_t* {
        if (fd < 0)
            return &m_bytes[first * 188];
        size_t done = 0;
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
    std::fill(std::begin(first_cc), std::end(first_cc), -1);
    std::fill(std::begin(last_cc), std::end(last_cc), -1);
    std::memset(m_pes_pid, 0, sizeof m_pes_pid);
    int pcr_pid = -1;
    std::vector<std::pair<size_t, uint64_t>>& anchors = m_anchors;
    anchors.clear();
    // The event and time packets, kept as this pass reads them: the event search
    // needs no second pass through the file.
    std::vector<size_t> si_at;
    std::vector<uint8_t> si_bytes;
    const uint8_t* chunk = nullptr;
    for (size_t i = 0; i < m_packets; ++i) {
        if (i % kPiece == 0)
            chunk = piece(i, std::min(kPiece, m_packets - i));
        const uint8_t* p = chunk + (i % kPiece) * 188;
        if (p[0] != 0x47)
            continue;
        uint16_t pid = pid_of(p);
        if (pid == kPidEit || pid == kPidTdt) {
            si_at.push_back(i);
            si_bytes.insert(si_bytes.end(), p, p + 188);
        }
        size_t off = payload_offset(p);
        if (off < 188) {
            if (first_cc[pid] < 0)
                first_cc[pid] = p[3] & 15;
            last_cc[pid] = p[3] & 15;
            if ((p[1] & 0x40) && off + 4 <= 188 && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 &&
                p[off + 3] >= 0xBC)
                m_pes_pid[pid] = true;
        }
        uint64_t pcr;
        if (read_pcr(p, &pcr)) {
            if (pcr_pid < 0)
                pcr_pid = pid;
            if (pid == pcr_pid)
                anchors.push_back({i, pcr});
        }
    }
    for (int pid = 0; pid < 8192; ++pid)
        m_cc_step[pid] = first_cc[pid] < 0 ? 0 : uint8_t((last_cc[pid] + 1 - first_cc[pid]) & 15);

    // Ticks per packet: fixed, or the mean over sane PCR intervals.
    double tpp = 0;
    if (!pace_by_pcr || anchors.size() < 2) {
        uint64_t rate = fixed_rate_bps ? fixed_rate_bps : 1000000;
        tpp = double(188 * 8) * double(k27) / double(rate);
    } else {
        double dt = 0, di = 0;
        for (size_t k = 1; k < anchors.size(); ++k) {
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
    TimeMark at;
    m_marks.push_back(at);
    for (size_t i = 1; i < m_packets; ++i) {
        at.t += time_step(i, &at.k);
        if (i % kTimeMarkEvery == 0)
            m_marks.push_back(at);
    }
    m_pass27 = uint64_t(at.t + tpp + 0.5);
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

uint64_t TsSource::time27(size_t i) const
{
    if (i >= m_packets)
        return 0;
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

void TsSource::drop_pages(size_t from, size_t to)
{
    if (!m_map || from >= to)
        return;
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (to < m_size)
        to -= to % page;
    if (from >= to)
        return;
    // A read-only private mapping: the pages come back from the file when read again.
    ::madvise(const_cast<uint8_t*>(m_bytes) + from, to - from, MADV_DONTNEED);
}

void TsSource::release_before(size_t i)
{
    if (!m_map)
        return;
    const size_t at = std::min(i * 188, m_size);
    if (at < m_resident_from)  // a new pass
        drop_pages(0, m_size);
    m_resident_from = at;
}

const uint8_t* TsSource::read_packet(size_t i) const
{
    if (!m_file)
        return &m_bytes[i * 188];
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
    auto section_in = [&](const uint8_t* p, const uint8_t** sec, size_t* len) {
        if (!(p[1] & 0x40))
            return false;
        size_t off = payload_offset(p);
        if (off >= 188)
            return false;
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
    for (size_t i = 0; i < m_packets && m_programmes.empty(); ++i) {
        const uint8_t* p = &m_bytes[i * 188];
        const uint8_t* s;
        size_t len;
        if (pid_of(p) != 0 || !section_in(p, &s, &len) || s[0] != 0 || len < 12)
            continue;
        for (size_t k = 8; k + 4 <= len - 4; k += 4) {
            uint16_t prog = uint16_t(s[k] << 8 | s[k + 1]);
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
            size_t k = 12 + (size_t(s[10] & 0x0F) << 8 | s[11]);
            while (k + 5 <= len - 4) {
                prog.streams.push_back(uint16_t((s[k + 1] & 0x1F) << 8 | s[k + 2]));
                k += 5 + (size_t(s[k + 3] & 0x0F) << 8 | s[k + 4]);
            }
            break;
        }
    }
}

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
    auto take = [&](const uint8_t* s, size_t len) {
        if (in_run)
            run.sections.emplace_back(s, s + len);
        if (len < kSectionHeader + 4 || !(s[1] & 0x80))
            return;
        const uint16_t service = uint16_t(s[3] << 8 | s[4]);
        if (s[0] >= 0x50 && s[0] <= 0x5F) {
            for (size_t k = kSectionHeader; k + kEventHeader <= len - 4;) {
                const size_t loop = size_t(s[k + 10] & 0x0F) << 8 | s[k + 11];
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
            if (s[6] == 0 && !known && len >= kSectionHeader + kEventHeader + 4)
                m_present_end.push_back({service, mjd_seconds(s + 16) + bcd_seconds(s + 21)});
        }
    };
    auto end_run = [&](bool keep) {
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
        if (pid == kPidTdt && m_stamp < 0 && (p[1] & 0x40) && k < 188) {
            const size_t at = k + 1 + p[k];
            if (at + 8 <= 188 && (p[at] == 0x70 || p[at] == 0x73))
                m_stamp = mjd_seconds(p + at + 3);
            continue;
        }
        if (pid != kPidEit)
            continue;
        if (k >= 188) {
            end_run(false);
            partial.clear();
            continue;
        }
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
        const size_t pointer = p[k++];
        if (!partial.empty()) {
            if (in_run)
                run.packets.push_back(i);
            partial.insert(partial.end(), p + k, p + std::min<size_t>(188, k + pointer));
            if (!complete()) {
                partial.clear();
                end_run(false);
            }
        } else {
            // A run begins with a packet whose first section starts at once.
            end_run(false);
            if (pointer == 0) {
                in_run = true;
                run.packets.push_back(i);
            }
        }
        k += pointer;
        while (k < 188 && p[k] != 0xFF) {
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
    auto at = std::find_if(first, last, [now](const ScheduledEvent& e) { return e.start <= now && now < e.end; });
    if (at == last)
        return {};  // the schedule says nothing of this hour: the section stays as sent
    const bool present = old[6] == 0;
    const ScheduledEvent* event = present ? &*at : (at + 1 != last ? &*(at + 1) : nullptr);
    std::vector<uint8_t> s(old, old + kSectionHeader);
    // A new version for every event the section names in turn, never the file's own.
    const unsigned version = old[5] >> 1 & 31;
    const unsigned index = unsigned(at - first);
    s[5] = uint8_t((old[5] & 0xC1) | ((version + 1 + index % 31) % 32) << 1);
    if (event) {
        s.resize(kSectionHeader + event->bytes.size());
        std::memcpy(s.data() + kSectionHeader, event->bytes.data(), event->bytes.size());
        // The running status of the half it fills.
        uint8_t& b = s[kSectionHeader + 10];
        b = uint8_t((present ? 0x80 : 0x20) | (b & 0x0F));
    }
    const size_t len = s.size() + 4;
    s[1] = uint8_t((s[1] & 0xF0) | ((len - 3) >> 8 & 0x0F));
    s[2] = uint8_t(len - 3);
    const uint32_t crc = dsp::crc32_mpeg(s.data(), s.size());
    for (int k = 0; k < 4; ++k)
        s.push_back(uint8_t(crc >> (24 - 8 * k)));
    return s;
}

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
    size_t pos = 0, next = 0;
    for (size_t j = 0; j < run.packets.size(); ++j) {
        std::memcpy(pkt, &m_bytes[run.packets[j] * 188], 188);
        const size_t off = payload_offset(pkt);
        if (off >= 188)
            return;
        while (next < starts.size() && starts[next] < pos)
            ++next;
        const bool starts_here = next < starts.size() && starts[next] < pos + (188 - off - 1);
        size_t k = off;
        if (starts_here) {
            pkt[1] |= 0x40;
            pkt[k++] = uint8_t(starts[next] - pos);
        } else {
            pkt[1] &= 0xBF;
        }
        const size_t n = std::min(188 - k, bytes.size() > pos ? bytes.size() - pos : 0);
        if (n)
            std::memcpy(pkt + k, bytes.data() + pos, n);
        std::memset(pkt + k + n, 0xFF, 188 - k - n);
        pos += n;
        if (j == at)
            std::memcpy(out, pkt, 188);
    }
    if (pos < bytes.size())
        std::memcpy(out, &m_bytes[run.packets[at] * 188], 188);  // longer than the run: as sent
}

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

void TsSource::packet(uint64_t pass, size_t i, bool offset, uint8_t out[188]) const
{
    std::memcpy(out, read_packet(i), 188);
    if (out[0] != 0x47)
        return;
    uint16_t pid = pid_of(out);
    if (pid == kPidEit && !m_run_of.empty()) {
        auto r = std::lower_bound(m_run_of.begin(), m_run_of.end(), std::pair<size_t, size_t>{i, 0});
        if (r != m_run_of.end() && r->first == i) {
            // The station's time: the broadcast's clock, or the phone's when that is
            // later (a broadcast written earlier in the day, played now).
            int64_t now = m_phone_now ? local_seconds(m_phone_now()) : -1;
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
    out[3] = uint8_t((out[3] & 0xF0) | ((out[3] + pass * m_cc_step[pid]) & 15));
    uint64_t add27 = pass * m_pass27;
    uint64_t pcr;
    if (read_pcr(out, &pcr))
        write_pcr(out, (pcr + add27 % kPcrWrap) % kPcrWrap);
    size_t off = payload_offset(out);
    if (off >= 188 || !(out[1] & 0x40))
        return;
    if (m_pes_pid[pid]) {
        uint8_t* pes = out + off;
        if (off + 19 <= 188 && pes[0] == 0 && pes[1] == 0 && pes[2] == 1) {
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
        add_seconds_to_mjd_time(out + start + 3, int64_t((add27 + k27 / 2) / k27));
        if (out[start] == 0x73 && len >= 12) {
            uint32_t crc = dsp::crc32_mpeg(out + start, len - 4);
            for (int k = 0; k < 4; ++k)
                out[start + len - 4 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        }
    }
}

}  // namespace plat::sdmb::detail
