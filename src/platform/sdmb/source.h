// Internal to the S-DMB simulator: a transport-stream file held in memory, its
// pacing (the time of every packet) and the rewriting that lets it loop as one
// continuous broadcast.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"

namespace plat::sdmb::detail {

class TsSource {
public:
    TsSource() = default;
    TsSource(const TsSource&) = delete;  // m_bytes may point into m_data
    TsSource& operator=(const TsSource&) = delete;

    // Loads and scans the file; false (with a reason) when it is not a
    // transport stream of whole 188-byte packets. The scan's result is kept in the
    // phone's driver file "\Windows\sdmb-scan.dat" (the last file scanned), and a
    // later load of the same, unchanged file with the same pacing takes it instead of
    // reading the whole file again (source_file.cpp).
    bool load(const std::string& path, uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error);
    // The same from bytes in memory.
    bool load_bytes(std::vector<uint8_t> data, uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error);
    size_t packet_count() const { return m_packets; }
    // Time of packet i of the first pass, in 27 MHz ticks from packet 0. Found from the
    // PCRs at each call: cheapest when called for packets in order, as the feeder does.
    // It remembers where it was last asked: one caller at a time (the driver's lock).
    uint64_t time27(size_t i) const;
    // The time of every packet at once, as a table (for checking time27).
    std::vector<uint64_t> time_table() const;
    // Length of one pass in 27 MHz ticks.
    uint64_t pass27() const { return m_pass27; }
    // Packet i as delivered in pass `pass` (0 = as stored), with timestamps and
    // continuity counters shifted when `offset` is set.
    void packet(uint64_t pass, size_t i, bool offset, uint8_t out[188]) const;
    // The PIDs a hardware filter lets through when tuned by key PID b: SI PIDs
    // 0x00-0x1F, 0x23 and 0x24, plus the programme found through b (a PMT PID
    // gives that programme's PMT, streams and PCR; a stream PID gives itself and
    // its programme's PMT and PCR).
    std::vector<uint8_t> filter_for(uint16_t key_pid) const;
    // The phone's clock: once the present event of a service's present/following
    // sections has ended by it (or by the broadcast's own clock), the sections name the
    // events of the schedule the stream carries at that time instead. Unset: the
    // broadcast's clock alone.
    void follow_clock(plat::LocalTime (*phone_now)()) { m_phone_now = phone_now; }
    // Hands the pages of a mapped file back to the system once per pass (at the wrap to
    // the start): the feeder reads the packets with pread, so only the few a section run
    // rewrites (read through the mapping) were brought in. Cheap to call after every chunk.
    void release_before(size_t i);

    // What a kept scan is valid for: the file (its identity when it was scanned) and
    // the scan's parameters.
    struct ScanKey {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtime_ns = 0;
        std::string path;
        uint64_t fixed_rate_bps = 0;
        bool pace_by_pcr = false;
    };
    // The result of the last scan as the bytes of a kept-scan file, for `key`.
    std::vector<uint8_t> kept_scan(const ScanKey& key) const;
    // Takes a kept scan made for `key` instead of scanning the bytes loaded (m_size of
    // them): false, and the source unchanged, when the bytes are not a whole, intact
    // kept scan for that key whose every count and index fits the stream.
    bool take_kept_scan(const uint8_t* file, size_t size, const ScanKey& key);

private:
    struct Programme {
        uint16_t number = 0, pmt_pid = 0x1FFF, pcr_pid = 0x1FFF;
        std::vector<uint16_t> streams;
    };
    // A service's event from the schedule the stream carries: its local start and end
    // (seconds from MJD 0) and its bytes from the event id to the end of its
    // descriptors.
    struct ScheduledEvent {
        uint16_t service = 0;
        int64_t start = 0, end = 0;
        std::vector<uint8_t> bytes;
    };
    // Packets of the EIT PID that carry whole sections between them, from a section
    // start to stuffing, some of them present/following sections: the station sends
    // them again with those sections made true for the time.
    struct SectionRun {
        std::vector<size_t> packets;
        std::vector<std::vector<uint8_t>> sections;
    };
    void scan_tables();
    // The schedule and the present/following runs, from the packets of the event and
    // time PIDs in stream order (packet at[n] is the n-th 188 bytes at `packets`).
    void scan_events(const std::vector<size_t>& at, const uint8_t* packets);
    // The present or following section `old` as it is true at `now` (empty: as it is).
    std::vector<uint8_t> pf_at(const std::vector<uint8_t>& old, int64_t now) const;
    // Packet `at` of the run with its sections as they are true at `now`.
    void run_packet(const SectionRun& run, size_t at, int64_t now, uint8_t out[188]) const;

    // Scans the bytes at m_bytes (m_size of them); with `fd`, the same bytes are read
    // from that file instead of through m_bytes.
    bool scan(uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error, int fd = -1);
    // The mapping or the bytes read are in place: the kept scan of the file when it
    // fits, else a scan (whose result is kept anew).
    bool scan_or_take_kept(const ScanKey& key, int fd, std::string* error);
    // Drops the mapped pages of bytes [from, to) (to rounded down to a page).
    void drop_pages(size_t from, size_t to);

    // The packets the feeder asks for, read from the file in chunks (m_file open): no
    // page of the mapping is faulted in for them.
    const uint8_t* read_packet(size_t i) const;

    // The stream: a read-only mapping of the file, or bytes held in memory.
    std::shared_ptr<const uint8_t> m_map;
    std::shared_ptr<int> m_file;                // the mapped file, for pread (-1: none)
    mutable std::vector<uint8_t> m_chunk;       // packets [m_chunk_first, + m_chunk_count)
    mutable size_t m_chunk_first = 0, m_chunk_count = 0;
    std::vector<uint8_t> m_data;
    const uint8_t* m_bytes = nullptr;
    size_t m_size = 0;
    size_t m_resident_from = 0;  // where the feeder read last (a smaller place: a new pass)
    size_t m_packets = 0;
    // Packet times, kept as what makes them rather than as a table of every packet: the
    // sane PCR anchors (packet, PCR) of the first PCR PID, the mean ticks per packet, and
    // the running time at every kTimeMarkEvery-th packet with the anchor interval it lies
    // in. time27 goes on from the nearest mark (or from where it was last) adding the
    // same steps, in the same order, as a whole table would have been built with.
    static constexpr size_t kTimeMarkEvery = 256;
    struct TimeMark {
        double t = 0;
        size_t k = 1;
    };
    // The tick step from packet i - 1 to packet i; moves *k on to i's anchor interval.
    double time_step(size_t i, size_t* k) const;
    std::vector<std::pair<size_t, uint64_t>> m_anchors;
    double m_tpp = 0;
    bool m_pace_by_pcr = false;
    std::vector<TimeMark> m_marks;
    mutable size_t m_time_at = 0;  // the packet time27 was last asked for
    mutable TimeMark m_time_mark;  // its running time
    uint64_t m_pass27 = 0;
    uint8_t m_cc_step[8192] = {};  // continuity shift per pass
    bool m_pes_pid[8192] = {};
    std::vector<Programme> m_programmes;
    int64_t m_stamp = -1;                                     // local time of the first TDT/TOT, seconds from MJD 0
    std::vector<ScheduledEvent> m_schedule;                   // by service, then start
    std::vector<std::pair<uint16_t, int64_t>> m_present_end;  // service, end of its present event in the file
    std::vector<SectionRun> m_runs;
    std::vector<std::pair<size_t, size_t>> m_run_of;  // packet, run (by packet)
    plat::LocalTime (*m_phone_now)() = nullptr;
};

// Sets the digest of a kept-scan file (its bytes after the header) to match them.
void seal_kept_scan(std::vector<uint8_t>* file);

// Adds seconds to an MJD + BCD hh:mm:ss field (5 bytes, as in the TOT/TDT).
void add_seconds_to_mjd_time(uint8_t* field, int64_t seconds);

}  // namespace plat::sdmb::detail
