#include "media/mp4/record/recorder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/core/device.h"
#include "broadcast/core/events.h"
#include "broadcast/core/pes.h"
#include "broadcast/core/ring.h"
#include "media/mp4/record/record_format.h"
#include "platform/fs/file.h"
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
    uint32_t capacity = 0;           // chunk buffer bytes
    uint32_t chunk_samples = 0;      // 15 or 48
    uint32_t max_samples = 0;
    bool have_time = false;
    uint32_t previous_time = 0;
    uint32_t last_delta = 0;
    uint64_t running_ms = 0;         // for the duration limit
};

struct Recorder {
    std::atomic<uint32_t> state{RECORD_IDLE};
    std::atomic<uint32_t> status{0};
    std::atomic<uint32_t> stop_reason{0};
    std::atomic<uint32_t> file_bytes{0};
    std::atomic<bool> finalized{false};
    plat::Handle thread = 0;
    plat::Handle file = 0;
    std::u16string path;   // folder + "\" + name
    std::u16string folder;
    bool audio_only = false;
    uint32_t size_limit_kb = 0;
    uint32_t duration_limit_ms = kDefaultDurationMs;
    uint32_t next_chunk_offset = kRecordHeadSize;
    std::u16string programme_first, programme_second;
    std::mutex text_mutex;
    RecordTables tables;
    Medium video, audio;
    bool idr_seen = false;
    uint32_t mpeg_frames = 0;
    uint64_t mpeg_samples = 0;
};

Recorder g_rec;
std::atomic<RecordServiceName> g_name_source{nullptr};

bool write_all(plat::Handle h, const void* data, uint32_t n)
{
    uint32_t done = 0;
    return plat::write_file(h, data, n, &done) && done == n;
}

// Cuts the file back to `offset` (after a failed write) so that what follows lands
// where the tables say.
void truncate_to(uint32_t offset)
{
    if (plat::set_file_pointer(g_rec.file, int32_t(offset), nullptr, plat::kFileBegin) != 0xFFFFFFFFu)
        plat::set_end_of_file(g_rec.file);
    g_rec.file_bytes.store(offset);
}

// Forgets the samples of the pending chunk of one medium (its write failed).
void drop_pending(Medium& m, bool video)
{
    RecordTrackTables& t = *m.tables;
    const size_t keep = t.sizes.size() - m.pending_samples;
    t.sizes.resize(keep);
    t.durations.resize(keep);
    if (video)
        while (!g_rec.tables.sync_samples.empty() && g_rec.tables.sync_samples.back() > keep)
            g_rec.tables.sync_samples.pop_back();
    m.pending.clear();
    m.pending_samples = 0;
}

// Writes the pending chunk at the next chunk offset. False on a write failure, which
// leaves the file and the tables as they were before the chunk.
bool write_chunk(Medium& m, bool video)
{
    if (m.pending_samples == 0)
        return true;
    const uint32_t at = g_rec.next_chunk_offset;
    if (m.tables->chunk_offsets.size() >= kRecordMaxChunks ||
        uint64_t(at) + m.pending.size() > 0xFFFFFFFFull ||
        !write_all(g_rec.file, m.pending.data(), uint32_t(m.pending.size()))) {
        truncate_to(at);
        drop_pending(m, video);
        return false;
    }
    m.tables->chunk_offsets.push_back(at);
    m.tables->chunk_samples.push_back(m.pending_samples);
    m.tables->bytes += m.pending.size();
    g_rec.next_chunk_offset = at + uint32_t(m.pending.size());
    g_rec.file_bytes.store(g_rec.next_chunk_offset);
    m.pending.clear();
    m.pending_samples = 0;
    return true;
}

// A full chunk: written, then the storage limit is checked.
void chunk_full(Medium& m, bool video)
{
    if (!write_chunk(m, video)) {
        g_rec.status.store(kRecordWriteError);
        return;
    }
    const uint32_t kb = g_rec.next_chunk_offset >> 10;
    const uint32_t limit = g_rec.size_limit_kb;
    if (limit >= 2048 ? kb > limit - 2048 : kb > limit)
        g_rec.status.store(limit >= 2048 ? kRecordSizeLimit : kRecordSizeLimitSmall);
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
bool append_sample(Medium& m, bool video, const uint8_t* data, uint32_t n, uint32_t delta, bool sync)
{
    RecordTrackTables& t = *m.tables;
    if (t.sizes.size() >= m.max_samples || (sync && g_rec.tables.sync_samples.size() >= kRecordMaxSyncSamples)) {
        g_rec.status.store(kRecordTimeLimit);  // the tables hold two hours
        return false;
    }
    if (m.pending.size() + n > m.capacity) {
        g_rec.status.store(kRecordChunkOverflow);
        return false;
    }
    if (!t.durations.empty()) {
        t.durations.back() = delta;
        m.running_ms += delta;
    }
    if (sync)
        g_rec.tables.sync_samples.push_back(uint32_t(t.sizes.size() + 1));
    m.pending.insert(m.pending.end(), data, data + n);
    ++m.pending_samples;
    t.sizes.push_back(n);
    t.durations.push_back(0);  // known when the next sample arrives
    if (m.running_ms >= g_rec.duration_limit_ms)
        g_rec.status.store(kRecordTimeLimit);
    if (m.pending_samples == m.chunk_samples)
        chunk_full(m, video);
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

void take_video(uint32_t kind, const uint8_t* p, uint32_t n, uint32_t time)
{
    if (n < 5)
        return;
    if (!g_rec.idr_seen) {
        // The first IDR picture opens the track only with both parameter sets.
        const VideoParamSets& ps = g_video_param_sets;
        if (kind != 1 || !ps.sps_found || !ps.pps_found || ps.sps_length < 4 || ps.pps_length < 1 ||
            uint32_t(ps.sps_length) > kRecordMaxParamSet || uint32_t(ps.pps_length) > kRecordMaxParamSet)
            return;
        g_rec.tables.sps.assign(ps.sps, ps.sps + ps.sps_length);
        g_rec.tables.pps.assign(ps.pps, ps.pps + ps.pps_length);
    }
    bool has_idr = false;
    std::vector<uint8_t> sample = to_length_prefixed(p, n, &has_idr);
    if (sample.empty())
        return;
    const uint32_t delta = sample_delta(g_rec.video, time);
    if (append_sample(g_rec.video, true, sample.data(), uint32_t(sample.size()), delta, kind == 1 || has_idr))
        g_rec.idr_seen = true;
}

const uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

void take_adts(const uint8_t* p, uint32_t n, uint32_t time)
{
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return;
    const uint32_t header = (p[1] & 1) ? 7 : 9;
    const uint32_t profile = p[2] >> 6;
    const uint32_t sfi = (p[2] >> 2) & 0xF;
    const uint32_t channels = ((p[2] & 1) << 2) | (p[3] >> 6);
    const uint32_t frame_length = ((p[3] & 3u) << 11) | (uint32_t(p[4]) << 3) | (p[5] >> 5);
    if (sfi > 12 || frame_length != n || n <= header || profile == 3)
        return;
    RecordTables& t = g_rec.tables;
    if (t.audio_config.empty()) {
        const uint32_t aot = profile + 1;
        const uint32_t asc = aot << 11 | sfi << 7 | channels << 3;
        t.audio_config = {uint8_t(asc >> 8), uint8_t(asc)};
        t.audio_time_scale = kAacRates[sfi];
        t.audio_channels = uint16_t(channels ? channels : 2);
        t.audio_kind = kRecordAudioAdts;
    } else if (((t.audio_config[0] & 7u) << 1 | t.audio_config[1] >> 7) != sfi) {
        return;  // one configuration per track
    }
    const uint32_t delta = sample_delta(g_rec.audio, time);
    append_sample(g_rec.audio, false, p + header, n - header, delta, false);
}

// MPEG audio: the frame header gives the rate and the samples per frame; durations
// follow the sample count exactly.
void take_mpeg(const uint8_t* p, uint32_t n)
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
    RecordTables& t = g_rec.tables;
    if (t.audio_time_scale == 0) {
        t.audio_time_scale = rate;
        t.audio_channels = uint16_t(((p[3] >> 6) == 3) ? 1 : 2);
        t.audio_kind = kRecordAudioMpeg;
    } else if (t.audio_time_scale != rate) {
        return;
    }
    const uint64_t before = g_rec.mpeg_samples * 1000 / rate;
    const uint64_t after = (g_rec.mpeg_samples + per_frame) * 1000 / rate;
    // The previous frame's duration is what it adds to the time line.
    const uint32_t delta = g_rec.audio.last_delta;
    if (append_sample(g_rec.audio, false, p, n, delta, false)) {
        g_rec.mpeg_samples += per_frame;
        g_rec.audio.last_delta = uint32_t(after - before);
    }
}

void take_audio(uint32_t kind, const uint8_t* p, uint32_t n, uint32_t time)
{
    if (!g_rec.audio_only && !g_rec.idr_seen)
        return;
    const uint8_t current = g_rec.tables.audio_config.empty() && g_rec.tables.audio_time_scale == 0
                                ? 0
                                : g_rec.tables.audio_kind;
    if (current != 0 && current != kind)
        return;  // one audio kind per recording
    if (kind == kRecordAudioAdts)
        take_adts(p, n, time);
    else if (kind == kRecordAudioMpeg)
        take_mpeg(p, n);
    // "HDA0" frames carry no configuration a file could describe: not recorded.
}

// The last sample of a track repeats the previous duration; a single sample gets a
// nominal one.
void close_durations(Medium& m, uint32_t nominal)
{
    RecordTrackTables& t = *m.tables;
    if (t.durations.empty())
        return;
    t.durations.back() = t.durations.size() >= 2 ? t.durations[t.durations.size() - 2] : nominal;
    if (g_rec.tables.audio_kind == kRecordAudioMpeg && m.tables == &g_rec.tables.audio)
        t.durations.back() = m.last_delta;
    t.duration_ms = 0;
    for (uint32_t d : t.durations)
        t.duration_ms += d;
}

void finalize()
{
    RecordTables& t = g_rec.tables;
    t.kind = g_rec.audio_only ? 2 : 0;
    t.music = g_rec.audio_only && g_rec.stop_reason.load() == 1;
    // What is pending goes out as the last chunk of each medium; a chunk that cannot
    // be written is left out of the tables.
    if (!g_rec.audio_only)
        write_chunk(g_rec.video, true);
    write_chunk(g_rec.audio, false);
    if (t.audio.sizes.empty() || (!g_rec.audio_only && t.video.sizes.empty())) {
        g_rec.status.store(kRecordEmpty);
        return;
    }
    uint32_t nominal_audio = 0;
    if (t.audio_time_scale)
        nominal_audio = uint32_t((t.audio_kind == kRecordAudioMpeg ? 1152u : 1024u) * 1000u / t.audio_time_scale);
    close_durations(g_rec.video, kNominalVideoMs);
    close_durations(g_rec.audio, nominal_audio);
    std::vector<uint8_t> moov = record_build_moov(t);
    const uint64_t mdat = 8 + t.video.bytes + t.audio.bytes;
    const uint32_t at = g_rec.next_chunk_offset;
    uint8_t size[4] = {uint8_t(mdat >> 24), uint8_t(mdat >> 16), uint8_t(mdat >> 8), uint8_t(mdat)};
    bool ok = !moov.empty() && mdat <= 0xFFFFFFFFull && uint64_t(at) + moov.size() <= 0xFFFFFFFFull &&
              plat::set_file_pointer(g_rec.file, int32_t(at), nullptr, plat::kFileBegin) == at &&
              write_all(g_rec.file, moov.data(), uint32_t(moov.size())) &&
              plat::set_file_pointer(g_rec.file, 32, nullptr, plat::kFileBegin) == 32 &&
              write_all(g_rec.file, size, 4) && plat::flush_file(g_rec.file);
    if (!ok) {
        g_rec.status.store(kRecordWriteError);
        return;
    }
    g_rec.file_bytes.store(at + uint32_t(moov.size()));
    g_rec.finalized.store(true);
}

void close_file()
{
    if (g_rec.file) {
        plat::close_handle(g_rec.file);
        g_rec.file = 0;
    }
}

std::u16string folder_path(const std::u16string& folder, const std::u16string& name)
{
    return folder + u"\\" + name;
}

bool exists(const std::u16string& path)
{
    return plat::get_file_attributes(path) != plat::kInvalidFileAttributes;
}

std::u16string u16_of(const char* ascii)
{
    std::u16string s;
    for (; *ascii; ++ascii)
        s.push_back(char16_t(uint8_t(*ascii)));
    return s;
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

void record_set_service_name_source(RecordServiceName source) { g_name_source.store(source); }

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
uint32_t record_status() { return g_rec.status.load(); }
uint32_t record_file_size() { return g_rec.state.load() ? g_rec.file_bytes.load() : 0; }

void record_set_programme_texts(const char16_t* first, const char16_t* second)
{
    std::lock_guard<std::mutex> lock(g_rec.text_mutex);
    g_rec.programme_first = first ? first : u"";
    g_rec.programme_second = second ? second : u"";
}

int record_start(RecordRequest* request)
{
    if (!request || g_rec.state.load() != RECORD_IDLE || g_rec.thread)
        return 0;
    const plat::LocalTime now = plat::local_time();
    const uint8_t flags = g_tune.mode_flags;
    if (flags & (kTuneAudio | kTuneVideo)) {
        request->channel = uint8_t(g_tune.current.service_number);
        request->kind = (flags & kTuneVideo) ? 0 : 2;
    }
    RecordServiceName source = g_name_source.load();
    const char* service = source ? source(request->channel) : nullptr;
    if (!service)
        return 0;
    std::u16string name = record_sanitize_name(plat::cp949_to_u16(service), 6);
    const std::u16string folder = kFolder;
    std::u16string file;
    for (int n = 1; n < 10000; ++n) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "_%02u%02u_%d.mp4", unsigned(now.month), unsigned(now.day), n);
        file = name + u16_of(tail);
        if (!exists(folder_path(folder, file)))
            break;
    }
    if (!plat::create_directory(folder) && plat::last_error() != plat::kErrorAlreadyExists)
        return 0;
    // Free space as the caller may use it (the platform's measure, which tests can
    // set for every disk).
    uint64_t free_bytes = 0, total_bytes = 0, free_all = 0;
    const bool measured = plat::get_disk_free_space(folder, &free_bytes, &total_bytes, &free_all);
    const uint32_t free_kb = uint32_t(std::min<uint64_t>(free_bytes >> 10, 0xFFFFFFFFu));
    if (!measured || free_kb <= 2048) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_NO_MEMORY, 0);
        return 0;
    }
    if (request->kind != 0)
        request->kind = 2;
    std::fill(std::begin(request->folder), std::end(request->folder), u'\0');
    std::fill(std::begin(request->name), std::end(request->name), u'\0');
    std::copy_n(folder.begin(), std::min<size_t>(folder.size(), 255), request->folder);
    std::copy_n(file.begin(), std::min<size_t>(file.size(), 127), request->name);
    request->size_limit_kb = free_kb - 1024;

    ring_reset_rec();
    // The file head; the name is taken only when the file did not exist.
    const std::u16string path = folder_path(folder, file);
    plat::Handle h = plat::create_file(path, plat::kGenericWrite, plat::kShareRead, plat::kCreateNew);
    if (!h)
        return 0;
    uint8_t head[kRecordHeadSize];
    record_file_head(head);
    if (!write_all(h, head, kRecordHeadSize)) {
        plat::close_handle(h);
        plat::delete_file(path);
        g_rec.status.store(kRecordWriteError);
        return 0;
    }
    g_rec.file = h;
    g_rec.path = path;
    g_rec.folder = folder;
    g_rec.audio_only = request->kind == 2;
    g_rec.size_limit_kb = request->size_limit_kb;
    g_rec.duration_limit_ms = request->duration_limit_s ? request->duration_limit_s * 1000u : kDefaultDurationMs;
    if (request->duration_limit_s > kDefaultDurationMs / 1000)
        g_rec.duration_limit_ms = kDefaultDurationMs;
    g_rec.next_chunk_offset = kRecordHeadSize;
    g_rec.file_bytes.store(kRecordHeadSize);
    g_rec.finalized.store(false);
    g_rec.status.store(kRecordRunning);
    g_rec.stop_reason.store(0);
    g_rec.state.store(RECORD_STARTED);
    g_rec.thread = plat::create_thread(record_writer_thread, nullptr, plat::ThreadStart::Running, 32768);
    if (!g_rec.thread) {
        g_rec.state.store(RECORD_IDLE);
        close_file();
        plat::delete_file(path);
        return 0;
    }
    plat::set_thread_priority(g_rec.thread, plat::kPriorityNormal);
    return 1;
}

uint32_t record_writer_thread(void*)
{
    g_rec.tables = RecordTables{};
    g_rec.video = Medium{};
    g_rec.audio = Medium{};
    g_rec.video.tables = &g_rec.tables.video;
    g_rec.video.capacity = kVideoChunkBuffer;
    g_rec.video.chunk_samples = kRecordVideoChunkSamples;
    g_rec.video.max_samples = kRecordMaxVideoSamples;
    g_rec.video.last_delta = kNominalVideoMs;
    g_rec.audio.tables = &g_rec.tables.audio;
    g_rec.audio.capacity = kAudioChunkBuffer;
    g_rec.audio.chunk_samples = kRecordAudioChunkSamples;
    g_rec.audio.max_samples = kRecordMaxAudioSamples;
    g_rec.idr_seen = false;
    g_rec.mpeg_samples = 0;
    std::unique_ptr<uint8_t[]> sample(new uint8_t[kSampleBufferSize]);

    while (g_rec.state.load() != RECORD_IDLE) {
        AccessUnitHeader h{};
        const uint32_t n = ring_get_rec(&h, sample.get(), &g_ring_rec);
        if (n == 0) {
            plat::sleep_ms(10);
            continue;
        }
        const uint32_t kind = record_tag_kind(h.tag);
        if (kind <= 1)
            take_video(kind, sample.get(), n, h.time_ms);
        else if (kind <= 4)
            take_audio(kind, sample.get(), n, h.time_ms);
        if (g_rec.status.load() >= kRecordSizeLimitSmall)
            break;
    }
    finalize();
    const uint32_t status = g_rec.status.load();
    close_file();
    if (!g_rec.finalized.load()) {
        plat::delete_file(g_rec.path);
    } else if (status == kRecordTimeLimit) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_TIME_LIMIT, 0);
    } else if (status == kRecordSizeLimit || status == kRecordSizeLimitSmall || status == kRecordWriteError ||
               status == kRecordChunkOverflow) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_RECORD_MEMORY_FULL, 0);
    }
    g_rec.tables = RecordTables{};
    return 0;
}

int record_stop(uint32_t reason)
{
    if (g_rec.state.load() == RECORD_IDLE)
        return 0;
    g_rec.stop_reason.store(reason);
    g_rec.state.store(RECORD_IDLE);
    bool ended = true;
    if (g_rec.thread) {
        ended = plat::wait(g_rec.thread, 5000) == plat::kWaitObject0;
        if (!ended)
            plat::terminate_thread(g_rec.thread, 0);
        plat::close_handle(g_rec.thread);
        g_rec.thread = 0;
    }
    g_rec.file_bytes.store(0);
    if (!ended || !g_rec.finalized.load()) {
        // No movie header: the file could not be played; it is not kept.
        plat::delete_file(g_rec.path);
        return 0;
    }
    plat::Handle h = plat::create_file(g_rec.path, plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
    if (!h)
        return 0;
    const uint32_t size = plat::get_file_size(h, nullptr);
    plat::close_handle(h);
    if (size == 0xFFFFFFFFu || size < 1024) {
        plat::delete_file(g_rec.path);
        return 0;
    }
    if (reason != 1)
        return 1;
    std::u16string first, second;
    {
        std::lock_guard<std::mutex> lock(g_rec.text_mutex);
        first = record_sanitize_name(g_rec.programme_first, 100);
        second = record_sanitize_name(g_rec.programme_second, 100);
    }
    const std::u16string base = g_rec.folder + u"\\" + first + u"(" + second + u")";
    for (int k = 0; k < 1000; ++k) {
        std::u16string target = base;
        if (k > 0)
            target += u"_" + u16_of(std::to_string(k).c_str());
        target += u".mp4";
        if (plat::move_file(g_rec.path, target))
            return 1;
        if (plat::last_error() != plat::kErrorAlreadyExists)
            break;
    }
    return 1;  // kept under its recording name
}
