/*
 * Turns a scenario into a transport stream on a file, one packet per slot of the constant bit
 * rate. Setup first builds the whole input: access units and audio frames with their send times,
 * and section builders with repeat periods. The loop in run() then refills the section queues,
 * sends an adaptation-only PCR where a PID has been silent too long, and otherwise gives the slot
 * to the data that is due earliest, or to a null packet. All times are 27 MHz ticks since the
 * first slot; PTS and PCR offsets are added late, so a clock jump moves both together. Requested
 * faults are one-shot records that the sending steps look up and mark done.
 */
#include "mux.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "elementary.h"
#include "mpegts.h"
#include "tables.h"

namespace tsgen {

namespace {

// Ticks of the 27 MHz system clock in one second. One millisecond is 27000 ticks, and one 90 kHz
// PTS tick is 300.
constexpr uint64_t k27 = 27000000;
constexpr uint64_t kPcrWrap = (uint64_t(1) << 33) * 300;
constexpr uint64_t kPtsWrap = uint64_t(1) << 33;
constexpr uint64_t kPcrEvery27 = k27 / 25;       // 40 ms between PCRs on a carrying PID
constexpr uint64_t kPcrForce27 = k27 * 9 / 100;  // an adaptation-only PCR after 90 ms of silence

// Fixed PIDs of the multiplex's SI.
constexpr uint16_t kPidPat = 0x00, kPidSdt = 0x11, kPidEit = 0x12, kPidTot = 0x14;
constexpr uint16_t kPidPmtList = 0x19, kPidServiceList = 0x1B, kPidDataPointer = 0x23, kPidMessages = 0x24;
constexpr uint16_t kPidTestVideo = 0x930, kPidTestAudio = 0x950;

// Compresses in a single deflate call, which works because deflateBound gives an upper limit for
// the output; anything but Z_STREAM_END is therefore an error. Window bits of 15 + 16 ask zlib for
// a gzip wrapper instead of a zlib one.
Bytes gzip_bytes(const Bytes& in)
{
    z_stream z{};
    // Fixed header (no name, no time) so the output is the same on every run.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&z, uLong(in.size())) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int r = deflate(&z, Z_FINISH);
    // Released before the result is tested, so the throw below does not leak the zlib state;
    // total_out stays readable afterwards.
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("gzip failed");
    out.resize(z.total_out);
    return out;
}

// Relative paths are taken from the scenario's directory; absolute and empty ones pass through
// unchanged.
std::string resolve(const Scenario& sc, const std::string& p)
{
    if (p.empty() || p[0] == '/')
        return p;
    return sc.dir + "/" + p;
}

// A PID carrying sections, refilled by a builder at a fixed period.
struct SiStream {
    SectionPacketizer pk;
    // Read by run() after each push, so a builder may change it to set the gap that follows; the
    // carousel does this for every section.
    uint64_t period27;
    // Nominal time of the next push. It advances by whole periods, not from the slot that served
    // it, so refills do not drift. The TOT builder also reads it as its clock.
    uint64_t next_push27 = 0;
    uint64_t due27 = 0;  // when the queued data was pushed
    // Returns fresh copies of the sections, which push_si may edit or move from. Some builders
    // keep a raw pointer to their own SiStream, so the object must not move; m_si holds it through
    // unique_ptr for that reason.
    std::function<std::vector<Bytes>()> build;
    unsigned version_add = 0;  // version bumps so far
    SiStream(uint16_t pid, bool packed, uint64_t period, std::function<std::vector<Bytes>()> b)
        : pk(pid, packed), period27(period), build(std::move(b))
    {}
};

// One future PES packet: a video access unit, or a run of audio data.
struct Unit {
    Bytes payload;
    uint64_t pts90;  // before wrap and jumps
    uint64_t due27;  // slot time at which sending may start
    bool key;
};

// A PID carrying PES packets (video or audio), possibly the PCR too.
struct EsStream {
    PesPacketizer pk;
    uint8_t stream_id;
    bool video;
    std::vector<Unit> units;
    // Index of the first unit not yet handed to the packetiser. Units are sent strictly in vector
    // order, so their due times should not decrease.
    size_t next = 0;
    uint64_t cur_due27 = 0;
    // The latest slot time for the unit's last packet: due time plus preroll, which is when the
    // PCR reaches the unit's PTS.
    uint64_t cur_deadline27 = 0;
    bool pcr = false;
    // Has a meaning only once pcr_started is true; until then a PCR counts as due at once.
    uint64_t last_pcr27 = 0;
    bool pcr_started = false;
    explicit EsStream(uint16_t pid) : pk(pid) {}
    // True while a started unit has bytes left, or once the next unit's due time has come.
    // PCR-only streams have no units, so for them this is false throughout.
    bool ready(uint64_t t27) const { return pk.has_data() || (next < units.size() && units[next].due27 <= t27); }
};

// A requested fault and its progress. A pid of 0xFFFF matches any PID, and done makes it strike
// once.
struct FaultState {
    Fault f;
    uint16_t pid = 0xFFFF;
    uint64_t at27 = 0;
    bool done = false;
};

// Holds the state of one run. The section builders keep pointers into this object and a reference
// to the scenario, so neither may move or go away before run() returns.
class Multiplexer {
public:
    Multiplexer(const Scenario& sc, FILE* out) : m_sc(sc), m_out(out) {}
    MuxStats run();

private:
    // Computed from the slot index each time, so rounding never accumulates. At 1504000 bit/s a
    // 1504-bit packet lasts 1 ms, so slot 10 is at 270000. The 128-bit product is needed because i
    // is multiplied by about 4.06e10, which would overflow 64 bits after some 450 million slots.
    uint64_t slot_time27(uint64_t i) const { return uint64_t((__int128)i * kPacketSize * 8 * k27 / m_sc.rate); }
    uint64_t pcr_at(uint64_t t27) const
    {
        // Slot 0 gets a PCR that lies preroll_ms before the first PTS. With pts_start 90000 and a
        // preroll of 500 ms it is 27000000 - 13500000 = 13500000. Adding kPcrWrap first keeps the
        // unsigned subtraction from going below zero when the preroll is longer than pts_start.
        uint64_t base = m_sc.pts_start * 300 + kPcrWrap - uint64_t(m_sc.preroll_ms) * 27000;
        return (base + t27 + m_jump27) % kPcrWrap;
    }
    void setup_services();
    void setup_es(const Service& s);
    void setup_si();
    void setup_carousel(const Service& s);
    std::vector<Bytes> eit_schedule(const Service& s) const;
    std::vector<Bytes> eit_pf(const Service& s) const;
    void push_si(SiStream& si, uint64_t t27);
    void start_unit(EsStream& es);
    void emit(Packet& p, uint64_t t27);
    FaultState* fault(const char* kind, uint16_t pid, uint64_t t27);

    const Scenario& m_sc;
    FILE* m_out;
    MuxStats m_stats;
    std::vector<std::unique_ptr<SiStream>> m_si;
    std::vector<std::unique_ptr<EsStream>> m_es;
    std::vector<std::unique_ptr<EsStream>> m_pcr_only;
    std::vector<FaultState> m_faults;
    // The clock jump in PCR ticks; m_jump90 is the same jump in PTS ticks. They must change
    // together, or pictures and sound would be stamped against a different clock than the PCR.
    uint64_t m_jump27 = 0;
    uint64_t m_jump90 = 0;
    uint64_t m_end27 = 0;
    std::vector<Bytes> m_carousel_cycle;
    std::vector<uint16_t> m_last_pcr_pids;
};

// Finds the first pending fault of this kind, in scenario order, whose PID matches and whose time
// has come. The caller must set done when it applies the fault; otherwise the next call returns it
// again. The pointer stays valid because m_faults does not grow once run() has filled it.
FaultState* Multiplexer::fault(const char* kind, uint16_t pid, uint64_t t27)
{
    for (auto& f : m_faults)
        if (!f.done && f.f.kind == kind && (f.pid == 0xFFFF || f.pid == pid) && t27 >= f.at27)
            return &f;
    return nullptr;
}

// Loads a service's video and audio, loops them to the scenario's duration and queues them as
// timed units, then settles which PID carries the PCR. The whole stream is prepared in memory
// before the first packet goes out.
void Multiplexer::setup_es(const Service& s)
{
    const bool test = m_sc.test_reception || s.listed == ListedIn::Test;
    uint16_t vpid = test ? kPidTestVideo : s.video_pid;
    uint16_t apid = test ? kPidTestAudio : s.audio_pid;
    // Order of choice: the test video PID, then a PID set explicitly, then video, then audio.
    // 0x1FFF stands for "not set" here.
    uint16_t pcr_pid = test ? kPidTestVideo : s.pcr_pid != 0x1FFF ? s.pcr_pid : !s.video.empty() ? vpid : apid;
    if (!s.video.empty()) {
        auto units = h264_access_units(read_binary(resolve(m_sc, s.video)));
        auto es = std::make_unique<EsStream>(vpid);
        es->stream_id = 0xE0;
        es->video = true;
        // Rounded down: 10 s at 30000/1001 pictures per second gives 299 units. The input repeats
        // from unit 0 when it runs out, which is why that unit must be an IDR picture.
        uint64_t count = uint64_t(m_sc.duration * s.fps_num / s.fps_den);
        if (!units[0].idr)
            throw std::runtime_error(s.video + " does not start with an IDR picture");
        Bytes sps, pps;
        for (uint64_t k = 0; k < count; ++k) {
            const VideoUnit& in = units[k % units.size()];
            Unit u;
            u.payload = in.data;
            u.key = in.idr;
            // Every IDR unit carries the parameter sets so a receiver can start there.
            if (in.idr) {
                bool has_sps = false;
                // Walks the four-byte start codes and takes the NAL type from the low five bits of
                // the byte after each: 7 is an SPS, 8 a PPS. The copies include their start code,
                // so they can be put in front of another unit as they are.
                for (size_t i = 0; i + 4 < u.payload.size(); ++i)
                    if (u.payload[i] == 0 && u.payload[i + 1] == 0 && u.payload[i + 2] == 0 && u.payload[i + 3] == 1) {
                        unsigned t = u.payload[i + 4] & 0x1F;
                        size_t e = i + 4;
                        while (e + 3 < u.payload.size() && !(u.payload[e] == 0 && u.payload[e + 1] == 0 &&
                                                             u.payload[e + 2] == 0 && u.payload[e + 3] == 1))
                            ++e;
                        // The search stops when fewer than four bytes are left, so no further
                        // start code was found and the NAL unit runs to the end of the payload.
                        if (e + 3 >= u.payload.size())
                            e = u.payload.size();
                        if (t == 7) {
                            sps.assign(u.payload.begin() + long(i), u.payload.begin() + long(e));
                            has_sps = true;
                        }
                        if (t == 8)
                            pps.assign(u.payload.begin() + long(i), u.payload.begin() + long(e));
                    }
                // Uses the latest SPS and PPS seen in earlier IDR units. A unit that brings its
                // own SPS is left alone, since a second copy would be redundant.
                if (!has_sps && !sps.empty()) {
                    Bytes p = sps;
                    p.insert(p.end(), pps.begin(), pps.end());
                    p.insert(p.end(), u.payload.begin(), u.payload.end());
                    u.payload = std::move(p);
                }
            }
            // Derived from k, not summed per picture, so fractional rates do not drift: at
            // 30000/1001, unit 1 is at 3003 and unit 2 at 6006. The PTS and the due time come from
            // the same value, which keeps them a fixed preroll apart on the PCR clock.
            uint64_t rel90 = k * 90000 * s.fps_den / s.fps_num;
            u.pts90 = m_sc.pts_start + rel90;
            u.due27 = rel90 * 300;
            es->units.push_back(std::move(u));
        }
        es->pcr = pcr_pid == vpid;
        m_es.push_back(std::move(es));
    }
    if (!s.audio.empty()) {
        AudioInfo info;
        auto frames = adts_frames(read_binary(resolve(m_sc, s.audio)), &info);
        if (!info.sample_rate)
            throw std::runtime_error(s.audio + ": unknown sampling rate");
        auto es = std::make_unique<EsStream>(apid);
        es->stream_id = 0xC0;
        es->video = false;
        // Frames (looping over the input) until the duration is filled; a frame of
        // several raw data blocks lasts 1024 samples a block.
        const uint64_t total_blocks = uint64_t(m_sc.duration * info.sample_rate / 1024);
        std::vector<uint64_t> first_block;  // per frame sent: blocks before it
        // Advances by the block count of each frame, so the last frame may run a little past the
        // total. At 48000 Hz a block is 1920 PTS ticks, and 10 s holds 468 whole blocks.
        for (uint64_t b = 0; b < total_blocks;) {
            first_block.push_back(b);
            b += frames[(first_block.size() - 1) % frames.size()].blocks;
        }
        const uint64_t count = first_block.size();
        auto frame_pts = [&](uint64_t idx) {
            const uint64_t block = idx < count ? first_block[idx] : total_blocks;
            return block * 1024 * 90000 / info.sample_rate;
        };
        if (!s.audio_split) {
            // Each PES holds whole frames and takes the time of its first one; the last may hold
            // fewer. audio_frames_per_pes must be at least 1, or k would not advance.
            for (uint64_t k = 0; k < count; k += s.audio_frames_per_pes) {
                Unit u;
                u.key = false;
                for (uint64_t j = k; j < std::min(count, k + s.audio_frames_per_pes); ++j) {
                    const Bytes& f = frames[j % frames.size()].data;
                    u.payload.insert(u.payload.end(), f.begin(), f.end());
                }
                u.pts90 = m_sc.pts_start + frame_pts(k);
                u.due27 = frame_pts(k) * 300;
                es->units.push_back(std::move(u));
            }
        } else {
            // PES boundaries fall inside frames: each PES is stamped with the
            // first frame that starts in it.
            Bytes all;
            std::vector<uint64_t> starts;
            for (uint64_t k = 0; k < count; ++k) {
                starts.push_back(all.size());
                const Bytes& f = frames[k % frames.size()].data;
                all.insert(all.end(), f.begin(), f.end());
            }
            // The extra 37 bytes push the cuts off the frame borders. With 400-byte frames and 4
            // per PES the step is 1637, so the second PES begins 37 bytes into frame 4, and frame
            // 5 at byte 2000 is the first to start in it.
            size_t step = std::max<size_t>(64, all.size() / count * s.audio_frames_per_pes + 37);
            size_t frame = 0;
            for (size_t off = 0; off < all.size(); off += step) {
                size_t end = std::min(all.size(), off + step);
                // Moves on to the first frame that starts at or after this PES; it never goes
                // back, because off only grows. If that frame starts beyond the PES, the one
                // before it supplies the time.
                while (frame + 1 < starts.size() && starts[frame] < off)
                    ++frame;
                uint64_t idx = starts[frame] >= off && starts[frame] < end ? frame : (frame ? frame - 1 : 0);
                Unit u;
                u.key = false;
                u.payload.assign(all.begin() + long(off), all.begin() + long(end));
                u.pts90 = m_sc.pts_start + frame_pts(idx);
                // The send time follows the byte position, not the PTS: a PES starting halfway
                // through the data is due halfway through the blocks. This spreads the load evenly
                // even where several PES packets share a frame.
                const uint64_t block = uint64_t(double(off) / double(all.size()) * double(total_blocks));
                u.due27 = block * 1024 * 90000 / info.sample_rate * 300;
                es->units.push_back(std::move(u));
            }
        }
        es->pcr = pcr_pid == apid;
        m_es.push_back(std::move(es));
    }
    bool carried = pcr_pid == vpid && !s.video.empty();
    carried = carried || (pcr_pid == apid && !s.audio.empty());
    // The PCR has a PID of its own here, so it gets a stream without units, which run() serves
    // with adaptation-only packets.
    if (!carried && pcr_pid != 0x1FFF) {
        auto es = std::make_unique<EsStream>(pcr_pid);
        es->pcr = true;
        m_pcr_only.push_back(std::move(es));
    }
}

// Hands the next unit to the packetiser. The caller must have seen ready() return true and
// has_data() return false; otherwise this would read past the units or replace a PES that is still
// being sent.
void Multiplexer::start_unit(EsStream& es)
{
    Unit& u = es.units[es.next++];
    if (es.video) {
        if (FaultState* f = fault("oversize_unit", es.pk.pid(), u.due27)) {
            size_t size = f->f.args.count("size") ? std::stoul(f->f.args.at("size"), nullptr, 0) : 40000;
            // Keeps the payload below the 65527 bytes that a bounded PES_packet_length leaves room
            // for.
            size = std::min<size_t>(size, 65000);
            if (u.payload.size() + 6 < size) {
                // A filler NAL unit (type 12) pads the unit to the asked size.
                static const uint8_t head[5] = {0, 0, 0, 1, 0x0C};
                u.payload.insert(u.payload.end(), head, head + 5);
                // The size read here already includes the five head bytes, and the last byte is
                // added below. A 1000-byte unit asked to be 40000 grows by 5 + 38994 + 1 bytes.
                u.payload.insert(u.payload.end(), size - u.payload.size() - 1, 0xFF);
                u.payload.push_back(0x80);
            }
            f->done = true;
        }
    }
    // The jump is added when the unit starts, so units begun before a clock jump keep their old
    // stamps and later ones follow the new clock.
    uint64_t pts = (u.pts90 + m_jump90) % kPtsWrap;
    es.pk.start(pes_packet(es.stream_id, pts, u.payload.data(), u.payload.size()), u.key);
    es.cur_due27 = u.due27;
    es.cur_deadline27 = u.due27 + uint64_t(m_sc.preroll_ms) * 27000;
}

// Builds the present and following sections for the scenario's start time. They are built once in
// setup and repeat unchanged. Both are produced even when no event is on air; they then hold no
// event.
std::vector<Bytes> Multiplexer::eit_pf(const Service& s) const
{
    unsigned mjd0 = mjd_of(m_sc.year, m_sc.month, m_sc.day);
    std::vector<Event> sorted = s.events;
    // Times before 03:00 belong to the end of the broadcast day, so they sort after the evening. A
    // start at 01:30 is minute 90, becomes 1530, and is later split into the next day's date and
    // 5400 seconds.
    for (auto& e : sorted)
        if (e.start_min < 180)
            e.start_min += 1440;
    std::sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.start_min < b.start_min; });
    int now_min = m_sc.start_sec / 60;
    if (now_min < 180)
        now_min += 1440;
    const Event* present = nullptr;
    const Event* following = nullptr;
    // The search goes on after a match, so where events overlap the one that starts later is taken
    // as present.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].start_min <= now_min && now_min < sorted[i].start_min + sorted[i].duration_min) {
            present = &sorted[i];
            if (i + 1 < sorted.size())
                following = &sorted[i + 1];
        }
    // A receiver that plays this broadcast later in the day (the simulated one) rewrites
    // these sections in place with the events on air then: each is sent with room for
    // the service's longest event, so that any of them fits where it goes.
    size_t longest = 0;
    for (const Event& e : s.events)
        longest = std::max(longest, event_descriptors(m_sc, e).size());
    const size_t pad_to = longest + 2;
    auto ref = [&](const Event* e, unsigned dflt) {
        std::vector<EitEventRef> v;
        if (e) {
            int m = e->start_min;
            v.push_back({e, mjd0 + unsigned(m / 1440), (m % 1440) * 60, e->status >= 0 ? unsigned(e->status) : dflt,
                         pad_to});
        }
        return v;
    };
    // Keep the event storage alive: sections are built at once.
    std::vector<Bytes> out;
    out.push_back(eit_section(m_sc, s, 0x4E, 0, 1, 1, 0x4E, ref(present, 8)));
    out.push_back(eit_section(m_sc, s, 0x4E, 1, 1, 1, 0x4E, ref(following, 2)));
    return out;
}

// Lays the broadcast day out as eight three-hour segments of eight section numbers each. Four
// events between 09:00 and 12:00 fall in segment 3 and fill sections 24 and 25, with 25 as that
// segment's last section.
std::vector<Bytes> Multiplexer::eit_schedule(const Service& s) const
{
    unsigned mjd0 = mjd_of(m_sc.year, m_sc.month, m_sc.day);
    std::vector<Event> sorted = s.events;
    for (auto& e : sorted)
        if (e.start_min < 180)
            e.start_min += 1440;
    std::sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.start_min < b.start_min; });
    // Segment g (1..8) holds the events starting in the three hours from 03:00 + 3(g-1).
    constexpr size_t kEventsPerSection = 3;
    std::vector<std::vector<std::vector<EitEventRef>>> segs(9);
    for (int g = 1; g <= 8; ++g) {
        std::vector<EitEventRef> evs;
        for (const Event& e : sorted) {
            int lo = 180 + (g - 1) * 180;
            if (e.start_min >= lo && e.start_min < lo + 180)
                evs.push_back({&e, mjd0 + unsigned(e.start_min / 1440), (e.start_min % 1440) * 60,
                               e.status >= 0 ? unsigned(e.status) : 0u});
        }
        for (size_t i = 0; i < evs.size(); i += kEventsPerSection)
            segs[size_t(g)].emplace_back(evs.begin() + long(i),
                                         evs.begin() + long(std::min(evs.size(), i + kEventsPerSection)));
        // A segment without events still gets one empty section. The size() - 1 terms below rely
        // on this, and a receiver can then tell an empty segment from one it has not received yet.
        if (segs[size_t(g)].empty())
            segs[size_t(g)].emplace_back();
        // A ninth section would take a number of the next segment, so events beyond 24 in one
        // segment are left out.
        if (segs[size_t(g)].size() > 8)
            segs[size_t(g)].resize(8);
    }
    uint8_t last = uint8_t(64 + segs[8].size() - 1);
    std::vector<Bytes> out;
    for (int g = 1; g <= 8; ++g) {
        const auto& secs = segs[size_t(g)];
        uint8_t seg_last = uint8_t(g * 8 + int(secs.size()) - 1);
        for (size_t k = 0; k < secs.size(); ++k)
            out.push_back(eit_section(m_sc, s, 0x50, uint8_t(g * 8 + int(k)), last, seg_last, 0x50, secs[k]));
    }
    return out;
}

// Creates the section streams for the services not listed as Test. Most tables are built once here
// and captured by value; the PAT, EIT and TOT builders put their result together at each push. The
// order of creation matters, since run() prefers the earlier stream when two are due at the same
// time.
void Multiplexer::setup_si()
{
    auto ms = [](uint64_t v) { return v * 27000; };
    std::vector<const Service*> sdt, a2first, a2second;
    std::vector<PatEntry> pat, a0;
    pat.push_back({0, m_sc.network_pid});
    const Service* data_service = nullptr;
    for (const Service& s : m_sc.services) {
        if (s.listed == ListedIn::Test)
            continue;
        if (s.listed == ListedIn::Sdt) {
            sdt.push_back(&s);
            pat.push_back({s.number, s.pmt_pid});
        } else {
            (s.listed == ListedIn::A2First ? a2first : a2second).push_back(&s);
            a0.push_back({s.number, s.pmt_pid});
        }
        if (s.has_carousel && !data_service)
            data_service = &s;
    }
    const Scenario& sc = m_sc;
    m_si.push_back(std::make_unique<SiStream>(kPidPat, false, ms(100), [&sc, pat] {
        return std::vector<Bytes>{pat_section(sc.transport_stream_id, uint8_t(sc.pat_version), pat)};
    }));
    for (const Service& s : m_sc.services) {
        if (s.listed == ListedIn::Test)
            continue;
        std::vector<PmtStream> streams;
        if (!s.video.empty())
            streams.push_back({0x1B, s.video_pid, {}});
        if (!s.audio.empty())
            streams.push_back({0x0F, s.audio_pid, {}});
        if (s.has_carousel)
            streams.push_back({0x0B, s.carousel.pid, {}});
        // Must choose as setup_es does for a service with video or audio; otherwise the PMT would
        // send receivers to a PID that carries no PCR.
        uint16_t pcr = s.pcr_pid != 0x1FFF ? s.pcr_pid
                       : !s.video.empty()  ? s.video_pid
                       : !s.audio.empty()  ? s.audio_pid
                                           : 0x1FFF;
        Bytes pmt = pmt_section(s.number, 1, pcr, streams);
        m_si.push_back(
            std::make_unique<SiStream>(s.pmt_pid, false, ms(100), [pmt] { return std::vector<Bytes>{pmt}; }));
    }
    if (!sdt.empty()) {
        // Two sections when there are several services, to exercise the section bitmap.
        std::vector<Bytes> secs;
        if (sdt.size() > 1) {
            // The first section takes the odd one: three services are split into two and one.
            size_t half = (sdt.size() + 1) / 2;
            secs.push_back(sdt_section(m_sc, 0, 1, {sdt.begin(), sdt.begin() + long(half)}));
            secs.push_back(sdt_section(m_sc, 1, 1, {sdt.begin() + long(half), sdt.end()}));
        } else {
            secs.push_back(sdt_section(m_sc, 0, 0, sdt));
        }
        m_si.push_back(std::make_unique<SiStream>(kPidSdt, false, ms(1000), [secs] { return secs; }));
    }
    if (!a2first.empty() || !a2second.empty()) {
        Bytes a2 = a2_section(m_sc, a2first, a2second);
        Bytes a0s = a0_section(m_sc.transport_stream_id, uint8_t(m_sc.pat_version), a0);
        m_si.push_back(
            std::make_unique<SiStream>(kPidServiceList, false, ms(1000), [a2] { return std::vector<Bytes>{a2}; }));
        m_si.push_back(
            std::make_unique<SiStream>(kPidPmtList, false, ms(1000), [a0s] { return std::vector<Bytes>{a0s}; }));
    }
    if (data_service) {
        Bytes c3 = c3_section(data_service->number);
        m_si.push_back(
            std::make_unique<SiStream>(kPidDataPointer, false, ms(1000), [c3] { return std::vector<Bytes>{c3}; }));
    }
    if (!m_sc.messages.empty()) {
        Bytes c4 = c4_section(m_sc);
        m_si.push_back(
            std::make_unique<SiStream>(kPidMessages, false, ms(2000), [c4] { return std::vector<Bytes>{c4}; }));
    }
    // EIT: p/f every second, the whole schedule every 4 seconds, packed.
    std::vector<Bytes> pf, sched;
    for (const Service& s : m_sc.services) {
        if (s.listed == ListedIn::Test)
            continue;
        if (s.eit_pf && s.listed != ListedIn::A2Second) {
            auto v = eit_pf(s);
            pf.insert(pf.end(), v.begin(), v.end());
        }
        if (s.eit_schedule && s.listed != ListedIn::A2Second) {
            auto v = eit_schedule(s);
            sched.insert(sched.end(), v.begin(), v.end());
        }
    }
    if (!pf.empty() || !sched.empty()) {
        // Counts pushes across calls, so the schedule goes out with push 0, 4, 8 and so on. It is
        // shared because a copy of the std::function must continue the same count.
        auto count = std::make_shared<uint64_t>(0);
        m_si.push_back(std::make_unique<SiStream>(kPidEit, true, ms(1000), [pf, sched, count] {
            std::vector<Bytes> v = pf;
            if ((*count)++ % 4 == 0)
                v.insert(v.end(), sched.begin(), sched.end());
            return v;
        }));
    }
    // TOT in local time, every 2 seconds; the builder reads the slot time.
    auto tot = std::make_unique<SiStream>(kPidTot, false, ms(2000), nullptr);
    SiStream* totp = tot.get();
    unsigned mjd0 = mjd_of(m_sc.year, m_sc.month, m_sc.day);
    // The broadcast day runs from 03:00 to 03:00: a start before 03:00 is in its last
    // hours, on the next calendar day, where its programmes are dated too.
    const uint64_t start = uint64_t(sc.start_sec) + (sc.start_sec < 3 * 3600 ? 86400u : 0u);
    tot->build = [totp, mjd0, start] {
        uint64_t sec = start + totp->next_push27 / k27;
        return std::vector<Bytes>{tot_section(mjd0 + unsigned(sec / 86400), int(sec % 86400))};
    };
    m_si.push_back(std::move(tot));
}

// Builds the carousel's whole cycle in advance: DSI, one DII per group, then the blocks of each
// module. The stream's builder hands out one section per call and starts over at the end.
void Multiplexer::setup_carousel(const Service& s)
{
    const Carousel& c = s.carousel;
    std::vector<CarouselGroupData> groups;
    // Runs on across the groups, so no two modules of this carousel share an id.
    uint16_t module_id = 1;
    for (const CarouselGroup& g : c.groups) {
        CarouselGroupData gd{g.id, g.name, {}};
        for (const CarouselFile& f : g.files) {
            Bytes data = read_binary(resolve(m_sc, f.path));
            if (f.gzip)
                data = gzip_bytes(data);
            gd.modules.push_back({module_id++, f.name, std::move(data)});
        }
        groups.push_back(std::move(gd));
    }
    m_carousel_cycle.push_back(dsi_section(groups));
    for (const auto& g : groups)
        m_carousel_cycle.push_back(dii_section(g, c.download_id, c.block_size));
    for (const auto& g : groups)
        for (const auto& m : g.modules) {
            // Rounds up, so the last block may be short: 10000 bytes in blocks of 4000 make 3. An
            // empty module has no blocks.
            unsigned blocks = unsigned((m.data.size() + c.block_size - 1) / c.block_size);
            std::vector<unsigned> order;
            for (unsigned b = 0; b < blocks; ++b)
                order.push_back(b);
            // For five blocks the order becomes 1, 3, 4, 2, 0, so a receiver cannot rely on blocks
            // arriving in sequence.
            if (c.shuffle_blocks && blocks > 1) {
                // A fixed permutation: odd blocks first, then even ones, last first.
                std::vector<unsigned> odd, even;
                for (unsigned b : order)
                    (b % 2 ? odd : even).push_back(b);
                std::reverse(even.begin(), even.end());
                order = odd;
                order.insert(order.end(), even.begin(), even.end());
            }
            for (size_t i = 0; i < order.size(); ++i) {
                m_carousel_cycle.push_back(ddb_section(c.download_id, m, c.block_size, order[i]));
                if (c.repeat_blocks && i == 0)
                    m_carousel_cycle.push_back(m_carousel_cycle.back());
            }
        }
    // Paced section by section at the carousel's rate.
    auto idx = std::make_shared<size_t>(0);
    auto st = std::make_unique<SiStream>(c.pid, true, 0, nullptr);
    SiStream* sp = st.get();
    uint64_t rate = c.rate;
    const std::vector<Bytes>* cycle = &m_carousel_cycle;
    st->build = [idx, sp, rate, cycle] {
        const Bytes& sec = (*cycle)[(*idx)++ % cycle->size()];
        // The gap is the time this section takes at the carousel's rate: 4000 bytes at 1000000
        // bit/s take 864000 ticks, or 32 ms. The minimum of 1 matters because the refill loop in
        // run() would never end with a period of 0.
        sp->period27 = std::max<uint64_t>(1, sec.size() * 8 * k27 / rate);
        return std::vector<Bytes>{sec};
    };
    m_si.push_back(std::move(st));
}

// Test reception sends just the first service that has both video and audio, with no tables at
// all. Otherwise all services are set up, and the tables follow the carousels.
void Multiplexer::setup_services()
{
    if (m_sc.test_reception) {
        for (const Service& s : m_sc.services)
            if (!s.video.empty() && !s.audio.empty()) {
                setup_es(s);
                return;
            }
        throw std::runtime_error("test reception needs a service with video and audio");
    }
    for (const Service& s : m_sc.services) {
        setup_es(s);
        if (s.has_carousel)
            setup_carousel(s);
    }
    setup_si();
}

// Builds one period's sections and queues them, applying the faults that work on whole sections.
// run() advances next_push27 afterwards, even when this returns early.
void Multiplexer::push_si(SiStream& si, uint64_t t27)
{
    uint16_t pid = si.pk.pid();
    FaultState* split = fault("header_split", pid, t27);
    // Bytes still queued would shift the stuffing section and with it the split point. The fault
    // stays pending, and this period's sections are not sent.
    if (split && si.pk.has_data())
        return;  // the split needs an idle packetiser: next period
    std::vector<Bytes> secs = si.build();
    if (FaultState* f = split) {
        unsigned at = f->f.args.count("offset") ? unsigned(std::stoul(f->f.args.at("offset"), nullptr, 0)) : 187;
        at = std::clamp(at, 186u, 187u);
        // A stuffing section of 183 bytes in one packet plus (at - 5) in the
        // next puts the following section's first byte(s) at the packet's end.
        si.pk.set_packed(true);
        // For offset 187 this is 365 bytes: 183 fill the first packet after its pointer_field, and
        // 182 fill bytes 5 to 186 of the second, leaving one byte for the next section's table_id.
        si.pk.push(stuffing_section(183 + at - 5));
        f->done = true;
    }
    if (FaultState* f = fault("version_bump", pid, t27)) {
        ++si.version_add;
        f->done = true;
    }
    for (Bytes& s : secs) {
        // The bump is applied to each later push too, because the builders keep returning the
        // original version. Twelve bytes is the least a long section can have: an 8-byte header
        // and the CRC.
        if (si.version_add && s.size() >= 12 && (s[1] & 0x80)) {
            // A new version of a long-header section: bump version_number, new CRC.
            unsigned v = ((s[5] >> 1 & 31) + si.version_add) & 31;
            // The mask keeps the reserved bits and current_next_indicator. Version 1 in a byte of
            // 0xC3 becomes version 2 and 0xC5; version 31 wraps to 0. The CRC must be computed
            // after this change.
            s[5] = uint8_t((s[5] & 0xC1) | v << 1);
            uint32_t crc = crc32_mpeg(s.data(), s.size() - 4);
            for (int k = 0; k < 4; ++k)
                s[s.size() - 4 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
        }
        // Tested for each section, so one fault drops a single section and not the whole table. A
        // dropped section does not use up a pending repeat.
        if (FaultState* f = fault("drop_section", pid, t27)) {
            f->done = true;
            continue;
        }
        if (FaultState* f = fault("repeat_section", pid, t27)) {
            f->done = true;
            si.pk.push(s);
        }
        si.pk.push(std::move(s));
    }
    if (si.pk.has_data())
        si.due27 = t27;
}

// The single exit for packets: applies the packet-level faults, writes the packet and counts it.
// run() calls it once per slot, which keeps the bit rate constant.
void Multiplexer::emit(Packet& p, uint64_t t27)
{
    uint16_t pid = p.pid();
    bool payload = p.b[3] & 0x10;
    if (payload) {
        if (FaultState* f = fault("cc_error", pid, t27)) {
            p.b[3] = uint8_t((p.b[3] & 0xF0) | ((p.b[3] + 1) & 15));
            f->done = true;
            // The packetiser's counter is shifted along with the packet, so the receiver sees one
            // gap and then a regular count: after 5 comes 7, then 8. Without this the next packet
            // would repeat the number 7.
            for (auto& s : m_si)
                if (s->pk.pid() == pid)
                    s->pk.cc() = (s->pk.cc() + 1) & 15;
            for (auto& s : m_es)
                if (s->pk.pid() == pid)
                    s->pk.cc() = (s->pk.cc() + 1) & 15;
        }
    }
    if (FaultState* f = fault("tei", pid, t27)) {
        p.b[1] |= 0x80;
        f->done = true;
    }
    if (std::fwrite(p.b, 1, kPacketSize, m_out) != kPacketSize)
        throw std::runtime_error("write failed");
    ++m_stats.packets;
}

// Prepares the faults and streams, then fills n slots in order and reports what could not be sent.
// The faults must be loaded before setup and the loop, since the sending steps look them up.
MuxStats Multiplexer::run()
{
    for (const Fault& f : m_sc.faults) {
        FaultState fs;
        fs.f = f;
        fs.at27 = uint64_t(f.at * double(k27));
        if (f.args.count("pid"))
            fs.pid = uint16_t(std::stoul(f.args.at("pid"), nullptr, 0));
        m_faults.push_back(fs);
    }
    setup_services();
    for (auto& f : m_faults)
        if (f.f.kind == "header_split")
            for (auto& s : m_si)
                if (s->pk.pid() == f.pid)
                    s->pk.set_packed(true);
    // Rounded to the nearest whole packet: 10 s at 1504000 bit/s gives 10000.
    uint64_t n = uint64_t(m_sc.duration * double(m_sc.rate) / (kPacketSize * 8) + 0.5);
    m_end27 = slot_time27(n);
    // No new sections are queued in the last 100 ms, which leaves time for those already queued to
    // go out. A stream of 100 ms or less gets no sections at all.
    uint64_t si_stop27 = m_end27 > k27 / 10 ? m_end27 - k27 / 10 : 0;
    std::vector<uint64_t> last_pcr_emit;
    Packet p;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t t = slot_time27(i);
        if (FaultState* f = fault("pcr_jump", 0xFFFF, t)) {
            int64_t ms = f->f.args.count("ms") ? std::stoll(f->f.args.at("ms"), nullptr, 0) : 2000;
            // The wrap is added before the modulo so that a negative ms works: -2000 from zero
            // gives kPcrWrap - 54000000.
            m_jump27 = uint64_t(int64_t(m_jump27) + ms * 27000 + int64_t(kPcrWrap)) % kPcrWrap;
            m_jump90 = uint64_t(int64_t(m_jump90) + ms * 90 + int64_t(kPtsWrap)) % kPtsWrap;
            f->done = true;
        }
        for (auto& si : m_si)
            while (si->next_push27 <= t && t < si_stop27) {
                push_si(*si, t);
                si->next_push27 += si->period27;
            }
        // PCR-only packets where a PCR PID has been silent too long.
        bool sent = false;
        auto pcr_due = [&](EsStream& es) { return !es.pcr_started || t - es.last_pcr27 >= kPcrForce27; };
        for (auto* list : {&m_es, &m_pcr_only}) {
            for (auto& es : *list) {
                // A stream with data ready is skipped, since its next PES packet can carry the PCR
                // without spending a slot. At most one such packet is sent per slot; other streams
                // wait for the next.
                if (sent || !es->pcr || !pcr_due(*es) || es->ready(t))
                    continue;
                if (es->pcr_started)
                    m_stats.max_pcr_gap_ms = std::max(m_stats.max_pcr_gap_ms, double(t - es->last_pcr27) / 27000.0);
                es->pk.pcr_only(p, pcr_at(t));
                es->last_pcr27 = t;
                es->pcr_started = true;
                emit(p, t);
                sent = true;
            }
        }
        if (sent)
            continue;
        // Earliest due data next; tables win ties.
        SiStream* best_si = nullptr;
        EsStream* best_es = nullptr;
        uint64_t best = UINT64_MAX;
        for (auto& si : m_si)
            if (si->pk.has_data() && si->due27 < best) {
                best = si->due27;
                best_si = si.get();
            }
        for (auto& es : m_es) {
            if (!es->ready(t))
                continue;
            // A unit already begun keeps its own due time, so it competes by its age until its
            // last byte is sent.
            uint64_t due = es->pk.has_data() ? es->cur_due27 : es->units[es->next].due27;
            // Strictly less, so a section stream with the same due time keeps the slot.
            if (due < best) {
                best = due;
                best_es = es.get();
                best_si = nullptr;
            }
        }
        if (best_si) {
            best_si->pk.next(p);
            emit(p, t);
        } else if (best_es) {
            EsStream& es = *best_es;
            if (!es.pk.has_data())
                start_unit(es);
            // The PCR is taken for this very slot. It rides on a PES packet once 40 ms have passed
            // since the last one, and -1 means the packet carries none.
            int64_t pcr = -1;
            if (es.pcr && (!es.pcr_started || t - es.last_pcr27 >= kPcrEvery27)) {
                if (es.pcr_started)
                    m_stats.max_pcr_gap_ms = std::max(m_stats.max_pcr_gap_ms, double(t - es.last_pcr27) / 27000.0);
                pcr = int64_t(pcr_at(t));
                es.last_pcr27 = t;
                es.pcr_started = true;
            }
            es.pk.next(p, pcr);
            // Checked when the unit's last packet has been cut: by then the PCR has already passed
            // the unit's PTS, so a receiver would get it too late to present on time.
            if (!es.pk.has_data() && t > es.cur_deadline27)
                ++m_stats.late_units;
            emit(p, t);
        } else {
            std::memset(p.b, 0xFF, kPacketSize);
            packet_header(p, kNullPid, false, 1, 0);
            emit(p, t);
            ++m_stats.null_packets;
        }
    }
    // Counts streams, not units: one with any data left at the end adds one, however much remains.
    for (auto& es : m_es)
        if (es->pk.has_data() || es->next < es->units.size())
            ++m_stats.unsent_streams;
    // A fault whose PID never carries data, or whose time is past the end, is not in
    // the stream: say which, rather than write a stream without it.
    for (const auto& f : m_faults)
        if (!f.done) {
            std::string what = f.f.kind;
            for (const auto& [k, v] : f.f.args)
                what += " " + k + "=" + v;
            m_stats.missed_faults.push_back(what);
        }
    return m_stats;
}

}  // namespace

// Runs one multiplex from a fresh state and returns its statistics. The file stays open and
// belongs to the caller. Bad input and write errors come out as exceptions, and packets written
// before then remain in the file.
MuxStats multiplex(const Scenario& sc, FILE* out)
{
    Multiplexer m(sc, out);
    return m.run();
}

}  // namespace tsgen
