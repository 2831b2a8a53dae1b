#include "media/mp4/record/recorder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/aac/aac_blocks.h"
#include "media/mp4/record/record_format.h"
#include "media/mp4/record/record_journal.h"
#include "media/play/events.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"

namespace {

constexpr char16_t kFolder[] = u"\\Vexa Store\\QV";
constexpr uint32_t kSampleBufferSize = kRingGetBufferSize;
constexpr uint32_t kVideoChunkBuffer = 409600;
constexpr uint32_t kAudioChunkBuffer = 102400;
constexpr uint32_t kDefaultDurationMs = 7200000;
// A gap between two units longer than this (signal loss, a time-base jump), or a
// time going backwards, is not media: the sample keeps the previous duration.
constexpr uint32_t kMaxSampleGapMs = 1000;
constexpr uint32_t kNominalVideoMs = 67;

struct Medium {
    RecordTrackTables* tables = nullptr;
    std::vector<uint8_t> pending;
    uint32_t pending_samples = 0;
    uint32_t capacity = 0;       // chunk buffer bytes
    uint32_t chunk_samples = 0;  // 15 or 48
    uint32_t max_samples = 0;
    bool have_time = false;
    uint32_t previous_time = 0;
    uint32_t last_delta = 0;
    uint64_t running_ms = 0;  // for the duration limit
};

// One recording: its file, journal, tables and writer state. The writer thread holds
// its own reference, so a writer given up on by record_stop finishes on its own
// recording and never on the next one.
struct Session {
    std::atomic<bool> stop{false};       // record_stop asked the writer to end
    std::atomic<bool> abandoned{false};  // record_stop stopped waiting for it (under g_rec.mutex)
    std::atomic<uint32_t> status{0};
    std::atomic<uint32_t> stop_reason{0};
    std::atomic<uint32_t> file_bytes{0};
    std::atomic<bool> finalized{false};
    plat::Handle file = 0;
    plat::Handle journal = 0;
    std::string host;        // the file's host path
    std::u16string ce_path;  // folder + "\" + name (empty for a file named by host path)
    std::u16string folder;
    bool audio_only = false;
    uint32_t size_limit_kb = 0;
    uint32_t duration_limit_ms = kDefaultDurationMs;
    uint32_t next_chunk_offset = kRecordHeadSize;
    RecordTables tables;
    Medium video, audio;
    bool idr_seen = false;
    // Audio taken before the first IDR picture, kept for it: the sound goes into the ring
    // when it is staged, ahead of the pictures shown with it (see take_held_audio).
    struct HeldAudio {
        uint32_t kind;
        uint32_t time;
        std::vector<uint8_t> bytes;
    };
    std::deque<HeldAudio> held_audio;
    uint64_t mpeg_samples = 0;
    bool disk_full = false;
    bool config_journaled = false;
    uint64_t journal_bytes = 0, journal_room = 0;
    uint64_t last_sync_ms = 0;
    uint64_t room_end = 0;       // the disk space kept for the file reaches this offset
    aac::AacBlockFinder blocks;  // the raw data blocks of ADTS frames
    std::vector<aac::AacBlockSpan> spans;
};

struct RecorderState {
    std::atomic<uint32_t> state{RECORD_IDLE};
    std::mutex mutex;                  // the sessions and the writer handle
    std::shared_ptr<Session> current;  // the recording record_stop ends
    std::shared_ptr<Session> last;     // the current or last recording (its status)
    plat::Handle thread = 0;
    std::mutex ring_mutex;  // who takes from the recording ring
    std::mutex text_mutex;
    std::u16string programme_first, programme_second;
    std::string target_host;  // a file named by host path for the next start
    std::mutex gate_mutex;
    std::function<void()> chunk_gate;
    std::function<bool()> chunk_fault;
};
// The phone's one recorder: its writer thread, the ring's reader and the program share it.
RecorderState g_rec;

constexpr uint64_t kJournalRoomStep = 64 * 1024;
constexpr uint64_t kSpareRoom = 128 * 1024;
constexpr uint64_t kSyncPeriodMs = 1000;

bool write_all(plat::Handle h, const void* data, uint32_t n)
{
    uint32_t done = 0;
    return plat::write_file(h, data, n, &done) && done == n;
}

bool seek_to(plat::Handle h, uint32_t at)
{
    return plat::set_file_pointer(h, int32_t(at), nullptr, plat::kFileBegin) == at;
}

void remove_host(const std::string& host)
{
    std::error_code ec;
    std::filesystem::remove(host, ec);
}

// Room for the movie header behind `at` (the end of the media data), with the chunk
// about to be written in front of it. Where the disk allows, some more is kept, so that
// the chunks still pending when the disk fills can be written before the header.
bool keep_room(Session& s, uint32_t at, uint64_t chunk_bytes)
{
    const uint64_t need = chunk_bytes + record_moov_bound(s.tables);
    if (at + need <= s.room_end)
        return true;
    if (plat::reserve_file_space(s.file, at, need + kSpareRoom)) {
        s.room_end = at + need + kSpareRoom;
        return true;
    }
    if (plat::reserve_file_space(s.file, at, need)) {
        s.room_end = at + need;
        return true;
    }
    if (plat::last_error() == plat::kErrorDiskFull)
        s.disk_full = true;
    return false;
}

// Cuts the file back to `offset` (after a failed write) so that what follows lands
// where the tables say; the room for the movie header is kept again.
void truncate_to(Session& s, uint32_t offset)
{
    if (seek_to(s.file, offset))
        plat::set_end_of_file(s.file);
    s.file_bytes.store(offset);
    s.room_end = 0;  // cutting the file gave back the room behind it
    keep_room(s, offset, 0);
}

// Forgets the samples of the pending chunk of one medium (its write failed).
void drop_pending(Session& s, Medium& m, bool video)
{
    RecordTrackTables& t = *m.tables;
    const size_t keep = t.sizes.size() - m.pending_samples;
    t.sizes.resize(keep);
    t.durations.resize(keep);
    if (video)
        while (!s.tables.sync_samples.empty() && s.tables.sync_samples.back() > keep)
            s.tables.sync_samples.pop_back();
    m.pending.clear();
    m.pending_samples = 0;
}

void close_journal(Session& s)
{
    if (s.journal) {
        plat::close_handle(s.journal);
        s.journal = 0;
    }
}

// Appends the chunk just written (and the descriptions before the first) to the
// journal; the file and the journal reach the disk once a second.
void journal_chunk(Session& s, bool video, uint32_t at, size_t first, size_t count, const std::vector<uint8_t>& bytes)
{
    if (!s.journal)
        return;
    std::vector<uint8_t> rec;
    if (!s.config_journaled || (!video && s.tables.audio.chunk_offsets.size() == 1))
        rec = record_journal_config(s.tables);  // again once the audio is described
    const std::vector<uint8_t> chunk =
        record_journal_chunk(s.tables, video, at, first, count, bytes.data(), bytes.size());
    rec.insert(rec.end(), chunk.begin(), chunk.end());
    if (s.journal_bytes + rec.size() > s.journal_room) {
        const uint64_t room = std::max<uint64_t>(kJournalRoomStep, rec.size());
        if (!plat::reserve_file_space(s.journal, s.journal_room, room)) {
            if (plat::last_error() == plat::kErrorDiskFull)
                s.disk_full = true;
            close_journal(s);
            return;
        }
        s.journal_room += room;
    }
    if (!write_all(s.journal, rec.data(), uint32_t(rec.size()))) {
        if (plat::last_error() == plat::kErrorDiskFull)
            s.disk_full = true;
        close_journal(s);
        return;
    }
    s.config_journaled = true;
    s.journal_bytes += rec.size();
    const uint64_t now = plat::clock_now_ms();
    if (now - s.last_sync_ms >= kSyncPeriodMs) {
        plat::flush_file(s.file);
        plat::flush_file(s.journal);
        s.last_sync_ms = now;
    }
}

// Writes the pending chunk at the next chunk offset, once the room for it and for the
// movie header behind it is kept. False on a failure, which leaves the file and the
// tables as they were before the chunk.
bool write_chunk(Session& s, Medium& m, bool video)
{
    if (m.pending_samples == 0)
        return true;
    std::function<void()> gate;
    std::function<bool()> failing;
    {
        std::lock_guard lock(g_rec.gate_mutex);
        gate = g_rec.chunk_gate;
        failing = g_rec.chunk_fault;
    }
    if (gate)
        gate();
    const bool fault = failing && failing();
    const uint32_t at = s.next_chunk_offset;
    if (m.tables->chunk_offsets.size() >= kRecordMaxChunks || uint64_t(at) + m.pending.size() > 0xFFFFFFFFull ||
        !keep_room(s, at, m.pending.size())) {
        drop_pending(s, m, video);
        return false;
    }
    // A failing disk (for tests) takes half the chunk and then refuses the rest.
    const bool written = fault ? (write_all(s.file, m.pending.data(), uint32_t(m.pending.size() / 2)), false)
                               : write_all(s.file, m.pending.data(), uint32_t(m.pending.size()));
    if (!written) {
        if (!fault && plat::last_error() == plat::kErrorDiskFull)
            s.disk_full = true;
        truncate_to(s, at);
        drop_pending(s, m, video);
        return false;
    }
    const size_t first = m.tables->sizes.size() - m.pending_samples;
    m.tables->chunk_offsets.push_back(at);
    m.tables->chunk_samples.push_back(m.pending_samples);
    m.tables->bytes += m.pending.size();
    s.next_chunk_offset = at + uint32_t(m.pending.size());
    s.file_bytes.store(s.next_chunk_offset);
    journal_chunk(s, video, at, first, m.pending_samples, m.pending);
    m.pending.clear();
    m.pending_samples = 0;
    return true;
}

// A full chunk: written, then the storage limit is checked.
void chunk_full(Session& s, Medium& m, bool video)
{
    if (!write_chunk(s, m, video) || s.disk_full) {
        // A full disk is the storage limit of whoever else writes to it.
        s.status.store(s.disk_full ? kRecordSizeLimit : kRecordWriteError);
        return;
    }
    // A size limit below 2048 KB bounds the file itself; a larger one keeps 2048 KB
    // more free, but never allows less than the largest small limit does, so that
    // more free space never ends a recording sooner.
    const uint32_t kb = s.next_chunk_offset >> 10;
    const uint32_t limit = s.size_limit_kb;
    const uint32_t bound = limit >= 2048 ? std::max(limit - 2048, 2047u) : limit;
    if (kb > bound)
        s.status.store(limit >= 2048 ? kRecordSizeLimit : kRecordSizeLimitSmall);
}

// The duration of a new sample's predecessor, from the two unit times.
uint32_t sample_delta(Medium& m, uint32_t time)
{
    uint32_t delta = m.last_delta;
    if (m.have_time) {
        const uint32_t d = time - m.previous_time;
        if (time >= m.previous_time && d <= kMaxSampleGapMs)
            delta = d;
    }
    m.previous_time = time;
    m.have_time = true;
    m.last_delta = delta;
    return delta;
}

// Appends one sample (already in stored form) to a medium. False when the recording
// has to end (status set).
bool append_sample(Session& s, Medium& m, bool video, const uint8_t* data, uint32_t n, uint32_t delta, bool sync)
{
    RecordTrackTables& t = *m.tables;
    if (t.sizes.size() >= m.max_samples || (sync && s.tables.sync_samples.size() >= kRecordMaxSyncSamples)) {
        s.status.store(kRecordTimeLimit);  // the tables hold two hours
        return false;
    }
    if (m.pending.size() + n > m.capacity) {
        s.status.store(kRecordChunkOverflow);
        return false;
    }
    if (!t.durations.empty()) {
        t.durations.back() = delta;
        m.running_ms += delta;
    }
    if (sync)
        s.tables.sync_samples.push_back(uint32_t(t.sizes.size() + 1));
    m.pending.insert(m.pending.end(), data, data + n);
    ++m.pending_samples;
    t.sizes.push_back(n);
    t.durations.push_back(0);  // known when the next sample arrives
    if (m.running_ms >= s.duration_limit_ms)
        s.status.store(kRecordTimeLimit);
    if (m.pending_samples == m.chunk_samples)
        chunk_full(s, m, video);
    return true;
}

// Annex-B NAL units (3- or 4-byte start codes) -> 4-byte lengths. Empty when the unit
// does not start with a start code or holds no NAL unit.
std::vector<uint8_t> to_length_prefixed(const uint8_t* p, uint32_t n, bool* has_idr)
{
    std::vector<uint8_t> out;
    *has_idr = false;
    auto start_code = [&](uint32_t i) { return i + 3 <= n && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1; };
    uint32_t i = 0;
    while (i < n && p[i] == 0 && !start_code(i))
        ++i;
    if (!start_code(i))
        return out;
    while (i < n) {
        const uint32_t begin = i + 3;
        uint32_t j = begin;
        while (j < n && !start_code(j))
            ++j;
        uint32_t end = j;
        while (end > begin && p[end - 1] == 0)  // the next start code's leading zero
            --end;
        if (end > begin) {
            const uint32_t len = end - begin;
            out.push_back(uint8_t(len >> 24));
            out.push_back(uint8_t(len >> 16));
            out.push_back(uint8_t(len >> 8));
            out.push_back(uint8_t(len));
            out.insert(out.end(), p + begin, p + end);
            if ((p[begin] & 0x1F) == 5)
                *has_idr = true;
        }
        i = j;
    }
    return out;
}

void take_held_audio(Session& s, uint32_t time);

void take_video(Session& s, uint32_t kind, const uint8_t* p, uint32_t n, uint32_t time)
{
    if (n < 5)
        return;
    if (!s.idr_seen) {
        // The first IDR picture opens the track only with both parameter sets.
        const VideoParamSets& ps = stream_params().video;
        if (kind != 1 || !ps.sps_found || !ps.pps_found || ps.sps_length < 4 || ps.pps_length < 1 ||
            uint32_t(ps.sps_length) > kRecordMaxParamSet || uint32_t(ps.pps_length) > kRecordMaxParamSet)
            return;
        s.tables.sps.assign(ps.sps, ps.sps + ps.sps_length);
        s.tables.pps.assign(ps.pps, ps.pps + ps.pps_length);
    }
    bool has_idr = false;
    std::vector<uint8_t> sample = to_length_prefixed(p, n, &has_idr);
    if (sample.empty())
        return;
    const uint32_t delta = sample_delta(s.video, time);
    if (!append_sample(s, s.video, true, sample.data(), uint32_t(sample.size()), delta, kind == 1 || has_idr))
        return;
    if (!s.idr_seen) {
        s.idr_seen = true;
        take_held_audio(s, time);
    }
}

const uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

// An ADTS frame: its raw data blocks become one sample each (the header, the block
// positions and the check words of a protected frame are left out), so that every
// sample is one access unit of 1024 samples. The blocks after the first are placed
// after the frame's time by 1024 samples each.
void take_adts(Session& s, const uint8_t* p, uint32_t n, uint32_t time)
{
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return;
    const uint32_t profile = p[2] >> 6;
    const uint32_t sfi = (p[2] >> 2) & 0xF;
    const uint32_t channels = ((p[2] & 1) << 2) | (p[3] >> 6);
    const uint32_t frame_length = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    if (sfi > 12 || frame_length != n || profile == 3)
        return;
    RecordTables& t = s.tables;
    if (!t.audio_config.empty() && ((t.audio_config[0] & 7u) << 1 | t.audio_config[1] >> 7) != sfi)
        return;  // one configuration per track
    // A frame whose blocks cannot be found is not recorded: the sample before it
    // then lasts over it.
    if (!s.blocks.adts_blocks(p, n, &s.spans))
        return;
    if (t.audio_config.empty()) {
        const uint32_t aot = profile + 1;
        const uint32_t asc = aot << 11 | sfi << 7 | channels << 3;
        t.audio_config = {uint8_t(asc >> 8), uint8_t(asc)};
        t.audio_time_scale = kAacRates[sfi];
        t.audio_channels = uint16_t(channels ? channels : 2);
        t.audio_kind = kRecordAudioAdts;
    }
    const uint32_t rate = t.audio_time_scale;
    for (size_t j = 0; j < s.spans.size(); ++j) {
        const uint32_t at = time + uint32_t((uint64_t(j) * 1024 * 1000 + rate / 2) / rate);
        const uint32_t delta = sample_delta(s.audio, at);
        if (!append_sample(s, s.audio, false, p + s.spans[j].offset, s.spans[j].size, delta, false))
            return;
    }
}

// MPEG audio: the frame header gives the rate and the samples per frame; durations
// follow the sample count exactly.
void take_mpeg(Session& s, const uint8_t* p, uint32_t n)
{
    static const uint32_t rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return;
    const uint32_t version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t layer = (p[1] >> 1) & 3;    // 3 I, 2 II, 1 III
    const uint32_t rate_index = (p[2] >> 2) & 3;
    if (version == 1 || layer == 0 || rate_index == 3)
        return;
    const uint32_t rate = rates[version][rate_index];
    const uint32_t per_frame = layer == 3 ? 384 : (layer == 1 && version != 3) ? 576 : 1152;
    RecordTables& t = s.tables;
    if (t.audio_time_scale == 0) {
        t.audio_time_scale = rate;
        t.audio_channels = uint16_t(((p[3] >> 6) == 3) ? 1 : 2);
        t.audio_kind = kRecordAudioMpeg;
    } else if (t.audio_time_scale != rate) {
        return;
    }
    const uint64_t before = s.mpeg_samples * 1000 / rate;
    const uint64_t after = (s.mpeg_samples + per_frame) * 1000 / rate;
    // The previous frame's duration is what it adds to the time line.
    const uint32_t delta = s.audio.last_delta;
    if (append_sample(s, s.audio, false, p, n, delta, false)) {
        s.mpeg_samples += per_frame;
        s.audio.last_delta = uint32_t(after - before);
    }
}

// How much sound a video recording keeps before its first IDR picture: more than the
// sound is staged ahead of its pictures.
constexpr size_t kMaxHeldAudio = 96;  // units (about 4 s of 24 kHz AAC)

void append_audio(Session& s, uint32_t kind, const uint8_t* p, uint32_t n, uint32_t time);

void take_audio(Session& s, uint32_t kind, const uint8_t* p, uint32_t n, uint32_t time)
{
    // The audio ring tags every framed unit of a PES stream alike: an MPEG audio frame
    // (a sync word whose layer is not 0, which ADTS always has) is told by its header.
    if (kind == kRecordAudioAdts && n >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) != 0)
        kind = kRecordAudioMpeg;
    if (!s.audio_only && !s.idr_seen) {
        if (s.held_audio.size() == kMaxHeldAudio)
            s.held_audio.pop_front();
        s.held_audio.push_back({kind, time, std::vector<uint8_t>(p, p + n)});
        return;
    }
    append_audio(s, kind, p, n, time);
}

// The first IDR picture (at `time`) opens the recording: the sound held before it from
// its time on is recorded first, so that the recording's sound starts with its first
// picture, as it was heard. What came before that picture is left out.
void take_held_audio(Session& s, uint32_t time)
{
    std::deque<Session::HeldAudio> held;
    held.swap(s.held_audio);
    for (const Session::HeldAudio& a : held)
        if (int32_t(a.time - time) >= 0)
            append_audio(s, a.kind, a.bytes.data(), uint32_t(a.bytes.size()), a.time);
}

void append_audio(Session& s, uint32_t kind, const uint8_t* p, uint32_t n, uint32_t time)
{
    const uint8_t current = s.tables.audio_config.empty() && s.tables.audio_time_scale == 0 ? 0 : s.tables.audio_kind;
    if (current != 0 && current != kind)
        return;  // one audio kind per recording
    if (kind == kRecordAudioAdts)
        take_adts(s, p, n, time);
    else if (kind == kRecordAudioMpeg)
        take_mpeg(s, p, n);
    // "HDA0" frames carry no configuration a file could describe: not recorded.
}

// The last sample of a track repeats the previous duration; a single sample gets a
// nominal one.
void close_durations(Session& s, Medium& m, uint32_t nominal)
{
    RecordTrackTables& t = *m.tables;
    if (t.durations.empty())
        return;
    t.durations.back() = t.durations.size() >= 2 ? t.durations[t.durations.size() - 2] : nominal;
    if (s.tables.audio_kind == kRecordAudioMpeg && m.tables == &s.tables.audio)
        t.durations.back() = m.last_delta;
    t.duration_ms = 0;
    for (uint32_t d : t.durations)
        t.duration_ms += d;
}

bool finalize(Session& s)
{
    RecordTables& t = s.tables;
    t.kind = s.audio_only ? 2 : 0;
    t.music = s.audio_only && s.stop_reason.load() == 1;
    // What is pending goes out as the last chunk of each medium; a chunk that cannot
    // be written is left out of the tables.
    if (!s.audio_only)
        write_chunk(s, s.video, true);
    write_chunk(s, s.audio, false);
    if (t.audio.sizes.empty() || (!s.audio_only && t.video.sizes.empty())) {
        s.status.store(kRecordEmpty);
        return false;
    }
    uint32_t nominal_audio = 0;
    if (t.audio_time_scale)
        nominal_audio = uint32_t((t.audio_kind == kRecordAudioMpeg ? 1152u : 1024u) * 1000u / t.audio_time_scale);
    close_durations(s, s.video, kNominalVideoMs);
    close_durations(s, s.audio, nominal_audio);
    std::vector<uint8_t> moov = record_build_moov(t);
    const uint64_t mdat = 8 + t.video.bytes + t.audio.bytes;
    const uint32_t at = s.next_chunk_offset;
    uint8_t size[4] = {uint8_t(mdat >> 24), uint8_t(mdat >> 16), uint8_t(mdat >> 8), uint8_t(mdat)};
    // The movie header goes into the room kept for it, then the media data's size.
    bool ok = !moov.empty() && mdat <= 0xFFFFFFFFull && uint64_t(at) + moov.size() <= 0xFFFFFFFFull &&
              seek_to(s.file, at) && write_all(s.file, moov.data(), uint32_t(moov.size())) &&
              plat::set_end_of_file(s.file) && seek_to(s.file, 32) && write_all(s.file, size, 4) &&
              plat::flush_file(s.file);
    if (!ok) {
        s.status.store(kRecordWriteError);
        return false;
    }
    s.file_bytes.store(at + uint32_t(moov.size()));
    s.finalized.store(true);
    return true;
}

std::u16string folder_path(const std::u16string& folder, const std::u16string& name) { return folder + u"\\" + name; }

bool exists(const std::u16string& path) { return plat::get_file_attributes(path) != plat::kInvalidFileAttributes; }

std::u16string u16_of(const char* ascii)
{
    std::u16string s;
    for (; *ascii; ++ascii)
        s.push_back(char16_t(uint8_t(*ascii)));
    return s;
}

std::shared_ptr<Session> last_session()
{
    std::lock_guard lock(g_rec.mutex);
    return g_rec.last;
}

}  // namespace

std::u16string record_sanitize_name(std::u16string_view text, size_t max_chars)
{
    static const std::u16string_view reserved = u"\\/:*?\"<>|";
    std::u16string out;
    for (char16_t c : text) {
        if (out.size() >= max_chars)
            break;
        if (c < 0x20 || c == 0x7F || reserved.find(c) != std::u16string_view::npos)
            continue;
        out.push_back(c);
    }
    // A name made only of dots would be a relative folder reference.
    if (out.find_first_not_of(u'.') == std::u16string::npos)
        out.clear();
    return out;
}

plat::Seam<RecordSource>& record_source_seam()
{
    static plat::Seam<RecordSource> seam("record.source");
    return seam;
}

uint32_t record_tag_kind(const char tag[4])
{
    if (tag[0] != 'H' || tag[1] != 'D')
        return 255;
    if (tag[2] == 'V' && (tag[3] == '0' || tag[3] == '1'))
        return uint32_t(tag[3] - '0');
    if (tag[2] == 'A' && (tag[3] == '0' || tag[3] == '1'))
        return 2 + uint32_t(tag[3] - '0');
    if (tag[2] == 'M' && tag[3] == '0')
        return 4;
    return 255;
}

uint32_t record_state() { return g_rec.state.load(); }
void record_set_state(uint32_t state) { g_rec.state.store(state); }
bool record_active() { return record_state() == RECORD_ACTIVE; }

uint32_t record_status()
{
    auto s = last_session();
    return s ? s->status.load() : 0;
}

uint32_t record_file_size()
{
    if (!g_rec.state.load())
        return 0;
    std::lock_guard lock(g_rec.mutex);
    return g_rec.current ? g_rec.current->file_bytes.load() : 0;
}

void record_set_programme_texts(const char16_t* first, const char16_t* second)
{
    std::lock_guard<std::mutex> lock(g_rec.text_mutex);
    g_rec.programme_first = first ? first : u"";
    g_rec.programme_second = second ? second : u"";
}

void record_set_target_file(const std::string& host_path)
{
    std::lock_guard lock(g_rec.mutex);
    g_rec.target_host = host_path;
}

void record_set_chunk_gate(std::function<void()> gate)
{
    std::lock_guard lock(g_rec.gate_mutex);
    g_rec.chunk_gate = std::move(gate);
}

void record_set_chunk_fault(std::function<bool()> fault)
{
    std::lock_guard lock(g_rec.gate_mutex);
    g_rec.chunk_fault = std::move(fault);
}

int record_start(RecordRequest* request)
{
    if (!request || g_rec.state.load() != RECORD_IDLE)
        return 0;
    {
        std::lock_guard lock(g_rec.mutex);
        if (g_rec.thread || g_rec.current)
            return 0;
    }
    const plat::LocalTime now = plat::local_time();
    RecordSource* source = record_source_seam().provider();
    if (source == nullptr)
        return 0;
    uint32_t channel = 0;
    bool video = false;
    if (source->tuned_service(&channel, &video)) {
        request->channel = uint8_t(channel);
        request->kind = video ? 0 : 2;
    }
    const char* service = source->service_name(request->channel);
    if (!service)
        return 0;
    std::string target;
    {
        std::lock_guard lock(g_rec.mutex);
        target = g_rec.target_host;
    }
    auto s = std::make_shared<Session>();
    std::u16string file;
    uint64_t free_bytes = 0, total_bytes = 0, free_all = 0;
    bool measured = false;
    if (target.empty()) {
        std::u16string name = record_sanitize_name(plat::cp949_to_u16(service), 6);
        const std::u16string folder = kFolder;
        for (int n = 1; n < 10000; ++n) {
            char tail[32];
            std::snprintf(tail, sizeof tail, "_%02u%02u_%d.mp4", unsigned(now.month), unsigned(now.day), n);
            file = name + u16_of(tail);
            // The name is free only when neither it nor a journal of it is there.
            if (!exists(folder_path(folder, file)) && !exists(folder_path(folder, file) + u".jnl"))
                break;
        }
        if (!plat::create_directory(folder) && plat::last_error() != plat::kErrorAlreadyExists)
            return 0;
        // Free space as the caller may use it (the platform's measure, which tests can
        // set for every disk).
        measured = plat::get_disk_free_space(folder, &free_bytes, &total_bytes, &free_all);
        s->folder = folder;
        s->ce_path = folder_path(folder, file);
        const auto host = plat::host_path(s->ce_path);
        if (!host)
            return 0;
        s->host = *host;
    } else {
        // A file named by the caller (the recording tool), replaced when it is there.
        std::error_code ec;
        std::filesystem::path p(target);
        const auto space = std::filesystem::space(p.has_parent_path() ? p.parent_path() : ".", ec);
        measured = !ec;
        free_bytes = measured ? space.available : 0;
        // A file there is replaced: its room is the recording's too (else a second
        // recording to the same name would get less room than the first).
        std::error_code size_ec;
        if (measured && std::filesystem::is_regular_file(p, size_ec)) {
            const uintmax_t old_size = std::filesystem::file_size(p, size_ec);
            if (!size_ec)
                free_bytes += old_size;
        }
        const std::string leaf = p.filename().string();
        file.assign(leaf.begin(), leaf.end());
        s->host = target;
    }
    const uint32_t free_kb = uint32_t(std::min<uint64_t>(free_bytes >> 10, 0xFFFFFFFFu));
    if (!measured || free_kb <= 2048) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_NO_MEMORY, 0);
        return 0;
    }
    if (request->kind != 0)
        request->kind = 2;
    std::fill(std::begin(request->folder), std::end(request->folder), u'\0');
    std::fill(std::begin(request->name), std::end(request->name), u'\0');
    std::copy_n(s->folder.begin(), std::min<size_t>(s->folder.size(), 255), request->folder);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), 127), request->name);
    request->size_limit_kb = free_kb - 1024;

    {
        std::lock_guard ring(g_rec.ring_mutex);
        ring_reset_rec();
    }
    // The file head; in the storage folder the name is taken only when the file did
    // not exist.
    plat::Handle h = plat::create_file_host(s->host, plat::kGenericWrite, plat::kShareRead,
                                            target.empty() ? plat::kCreateNew : plat::kCreateAlways);
    if (!h)
        return 0;
    uint8_t head[kRecordHeadSize];
    record_file_head(head);
    if (!write_all(h, head, kRecordHeadSize)) {
        plat::close_handle(h);
        remove_host(s->host);
        s->status.store(kRecordWriteError);
        std::lock_guard lock(g_rec.mutex);
        g_rec.last = s;
        return 0;
    }
    s->file = h;
    // The journal beside it; without one the recording goes on all the same.
    s->journal = plat::create_file_host(s->host + kRecordJournalSuffix, plat::kGenericWrite, plat::kShareRead,
                                        plat::kCreateAlways);
    if (s->journal) {
        const std::vector<uint8_t> jhead = record_journal_head();
        if (write_all(s->journal, jhead.data(), uint32_t(jhead.size())))
            s->journal_bytes = s->journal_room = jhead.size();
        else
            close_journal(*s);
    }
    s->audio_only = request->kind == 2;
    s->size_limit_kb = request->size_limit_kb;
    s->duration_limit_ms = request->duration_limit_s ? request->duration_limit_s * 1000u : kDefaultDurationMs;
    if (request->duration_limit_s > kDefaultDurationMs / 1000)
        s->duration_limit_ms = kDefaultDurationMs;
    s->tables.kind = s->audio_only ? 2 : 0;
    s->next_chunk_offset = kRecordHeadSize;
    s->file_bytes.store(kRecordHeadSize);
    s->status.store(kRecordRunning);
    s->video.tables = &s->tables.video;
    s->video.capacity = kVideoChunkBuffer;
    s->video.chunk_samples = kRecordVideoChunkSamples;
    s->video.max_samples = kRecordMaxVideoSamples;
    s->video.last_delta = kNominalVideoMs;
    s->audio.tables = &s->tables.audio;
    s->audio.capacity = kAudioChunkBuffer;
    s->audio.chunk_samples = kRecordAudioChunkSamples;
    s->audio.max_samples = kRecordMaxAudioSamples;
    s->last_sync_ms = plat::clock_now_ms();
    // Room for the smallest movie header from the start.
    keep_room(*s, kRecordHeadSize, 0);

    auto* arg = new std::shared_ptr<Session>(s);
    std::lock_guard lock(g_rec.mutex);
    g_rec.current = s;
    g_rec.last = s;
    g_rec.state.store(RECORD_STARTED);
    g_rec.thread = plat::create_thread(record_writer_thread, arg, plat::ThreadStart::Running, 32768);
    if (!g_rec.thread) {
        delete arg;
        g_rec.state.store(RECORD_IDLE);
        g_rec.current.reset();
        plat::close_handle(s->file);
        s->file = 0;
        close_journal(*s);
        remove_host(s->host);
        remove_host(s->host + kRecordJournalSuffix);
        return 0;
    }
    plat::set_thread_priority(g_rec.thread, plat::kPriorityNormal);
    return 1;
}

uint32_t record_writer_thread(void* arg)
{
    if (!arg)
        return 0;
    std::shared_ptr<Session> own = std::move(*static_cast<std::shared_ptr<Session>*>(arg));
    delete static_cast<std::shared_ptr<Session>*>(arg);
    Session& s = *own;
    std::unique_ptr<uint8_t[]> sample(new uint8_t[kSampleBufferSize]);

    for (;;) {
        AccessUnitHeader h{};
        uint32_t n = 0;
        {
            // The ring belongs to this recording only until it is told to stop.
            std::lock_guard ring(g_rec.ring_mutex);
            if (s.stop.load())
                break;
            n = ring_get_rec(&h, sample.get(), &media_rings().rec);
        }
        if (n == 0) {
            // Until the program puts the next unit, or the stop wakes the wait; the
            // bound is a safety net only.
            ring_wait_entry(&media_rings().rec, 200);
            continue;
        }
        const uint32_t kind = record_tag_kind(h.tag);
        if (kind <= 1)
            take_video(s, kind, sample.get(), n, h.time_ms);
        else if (kind <= 4)
            take_audio(s, kind, sample.get(), n, h.time_ms);
        if (s.status.load() >= kRecordSizeLimitSmall)
            break;
    }
    const bool kept = finalize(s);
    const uint32_t status = s.status.load();
    plat::close_handle(s.file);
    s.file = 0;
    close_journal(s);
    if (kept) {
        remove_host(s.host + kRecordJournalSuffix);
    } else {
        remove_host(s.host);
        remove_host(s.host + kRecordJournalSuffix);
    }
    s.tables = RecordTables{};
    std::lock_guard lock(g_rec.mutex);
    if (s.abandoned.load() || !kept)
        return 0;  // a recording given up on tells nothing to the next one
    if (status == kRecordTimeLimit)
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_TIME_LIMIT, 0);
    else if (status == kRecordSizeLimit || status == kRecordSizeLimitSmall || status == kRecordChunkOverflow)
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_MEMORY_FULL, 0);
    else if (status == kRecordWriteError)
        // Not a full memory: the recording just ends, and the screen finishes it as a
        // stop does (the file kept holds what was written before the error).
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_STOP, 0);
    return 0;
}

int record_stop(uint32_t reason)
{
    if (g_rec.state.load() == RECORD_IDLE)
        return 0;
    std::shared_ptr<Session> s;
    plat::Handle thread = 0;
    {
        std::lock_guard lock(g_rec.mutex);
        s = g_rec.current;
        thread = g_rec.thread;
    }
    if (!s) {
        g_rec.state.store(RECORD_IDLE);
        return 0;
    }
    s->stop_reason.store(reason);
    g_rec.state.store(RECORD_IDLE);
    {
        std::lock_guard ring(g_rec.ring_mutex);
        s->stop.store(true);
    }
    ring_wake_waiters();
    bool ended = true;
    if (thread) {
        ended = plat::wait(thread, 5000) == plat::kWaitObject0;
        if (!ended) {
            // Given up on: the writer keeps its own recording and finishes it when it
            // can (a recording cut off is repaired at the next start).
            std::lock_guard lock(g_rec.mutex);
            s->abandoned.store(true);
            plat::terminate_thread(thread, 0);
        }
        plat::close_handle(thread);
    }
    {
        std::lock_guard lock(g_rec.mutex);
        g_rec.thread = 0;
        g_rec.current.reset();
    }
    if (!ended || !s->finalized.load())
        return 0;
    plat::Handle h = plat::create_file_host(s->host, plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
    if (!h)
        return 0;
    const uint32_t size = plat::get_file_size(h, nullptr);
    plat::close_handle(h);
    if (size == 0xFFFFFFFFu || size < 1024) {
        remove_host(s->host);
        return 0;
    }
    if (reason != 1 || s->ce_path.empty())
        return 1;
    std::u16string first, second;
    {
        std::lock_guard<std::mutex> lock(g_rec.text_mutex);
        first = record_sanitize_name(g_rec.programme_first, 100);
        second = record_sanitize_name(g_rec.programme_second, 100);
    }
    const std::u16string base = s->folder + u"\\" + first + u"(" + second + u")";
    for (int k = 0; k < 1000; ++k) {
        std::u16string target = base;
        if (k > 0)
            target += u"_" + u16_of(std::to_string(k).c_str());
        target += u".mp4";
        if (plat::move_file(s->ce_path, target))
            return 1;
        if (plat::last_error() != plat::kErrorAlreadyExists)
            break;
    }
    return 1;  // kept under its recording name
}
