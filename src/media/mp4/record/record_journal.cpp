#include "media/mp4/record/record_journal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'R', 'J'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kNominalVideoMs = 67;
// Larger journals are not ours (two hours of samples take about 5 MB).
constexpr uint64_t kMaxJournalBytes = 64ull << 20;
constexpr uint32_t kMaxRecordPayload = 1u << 20;

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

uint32_t check_of(const uint8_t* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

// type, length, payload, check.
std::vector<uint8_t> record(const char type[4], const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(type, type + 4);
    put32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    put32(out, check_of(out.data(), out.size()));
    return out;
}

void put_bytes(std::vector<uint8_t>& b, const std::vector<uint8_t>& v)
{
    put16(b, uint32_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
}

struct Cursor {
    const uint8_t* p;
    size_t n, at = 0;
    bool ok = true;
    uint32_t u8()
    {
        if (at + 1 > n)
            return ok = false, 0;
        return p[at++];
    }
    uint32_t u16()
    {
        if (at + 2 > n)
            return ok = false, 0;
        at += 2;
        return get16(p + at - 2);
    }
    uint32_t u32()
    {
        if (at + 4 > n)
            return ok = false, 0;
        at += 4;
        return get32(p + at - 4);
    }
    std::vector<uint8_t> bytes(uint32_t max)
    {
        const uint32_t len = u16();
        if (!ok || len > max || at + len > n)
            return ok = false, std::vector<uint8_t>{};
        at += len;
        return std::vector<uint8_t>(p + at - len, p + at);
    }
};

bool read_config(Cursor& c, RecordTables* t)
{
    const uint32_t kind = c.u8(), audio_kind = c.u8(), channels = c.u16(), scale = c.u32();
    std::vector<uint8_t> config = c.bytes(kRecordMaxAudioConfig);
    std::vector<uint8_t> sps = c.bytes(kRecordMaxParamSet);
    std::vector<uint8_t> pps = c.bytes(kRecordMaxParamSet);
    if (!c.ok || c.at != c.n || (kind != 0 && kind != 2) ||
        (audio_kind != kRecordAudioAdts && audio_kind != kRecordAudioMpeg) || channels == 0 || channels > 8 ||
        scale > 96000)
        return false;
    t->kind = uint8_t(kind);
    t->audio_kind = uint8_t(audio_kind);
    t->audio_channels = uint16_t(channels);
    t->audio_time_scale = scale;
    t->audio_config = std::move(config);
    t->sps = std::move(sps);
    t->pps = std::move(pps);
    return true;
}

struct MediumReading {
    std::vector<uint32_t> delta_before;
};

// One chunk record; false when it does not continue the file as written.
bool read_chunk(Cursor& c, RecordJournalContents* out, MediumReading media[2], uint64_t file_size,
                const RecordChunkProbe& probe)
{
    const uint32_t medium = c.u8(), offset = c.u32(), first = c.u32(), count = c.u32(), check = c.u32();
    if (!c.ok || medium > 1 || offset != out->data_end || count == 0)
        return false;
    const bool video = medium == 0;
    if (video && out->tables.kind != 0)
        return false;
    if (!video && out->tables.audio_time_scale == 0)
        return false;  // audio chunks come after their description
    RecordTrackTables& tr = video ? out->tables.video : out->tables.audio;
    const uint32_t per_chunk = video ? kRecordVideoChunkSamples : kRecordAudioChunkSamples;
    const uint32_t max_samples = video ? kRecordMaxVideoSamples : kRecordMaxAudioSamples;
    if (first != tr.sizes.size() || count > per_chunk || tr.sizes.size() + count > max_samples ||
        tr.chunk_offsets.size() >= kRecordMaxChunks || c.n - c.at != size_t(count) * 9)
        return false;
    // A chunk is read whole or not at all.
    std::vector<uint32_t> sizes, deltas, syncs;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = c.u32(), delta = c.u32(), flags = c.u8();
        if (size == 0 || flags > 1 || delta > 0xFFFF)
            return false;
        sizes.push_back(size);
        deltas.push_back(delta);
        bytes += size;
        if (flags && video)
            syncs.push_back(first + i + 1);
    }
    if (out->tables.sync_samples.size() + syncs.size() > kRecordMaxSyncSamples)
        return false;
    // The first video sample of a recording is a key picture.
    if (video && first == 0 && (syncs.empty() || syncs[0] != 1))
        return false;
    const uint64_t end = uint64_t(offset) + bytes;
    // A chunk is never larger than its buffer, and lies whole in the file.
    if (bytes > (video ? 409600u : 102400u) || end > file_size || end > 0xFFFFFFFFull)
        return false;
    if (probe && !probe(offset, bytes, check))
        return false;
    out->data_end = end;
    tr.chunk_offsets.push_back(offset);
    tr.chunk_samples.push_back(count);
    tr.bytes += bytes;
    tr.sizes.insert(tr.sizes.end(), sizes.begin(), sizes.end());
    media[medium].delta_before.insert(media[medium].delta_before.end(), deltas.begin(), deltas.end());
    out->tables.sync_samples.insert(out->tables.sync_samples.end(), syncs.begin(), syncs.end());
    ++out->chunks;
    return true;
}

// Durations from the deltas: a sample lasts until the next one; the last repeats the
// one before it, a single sample takes a nominal duration.
void close_durations(RecordTrackTables& tr, const std::vector<uint32_t>& delta_before, uint32_t nominal)
{
    const size_t n = tr.sizes.size();
    tr.durations.assign(n, 0);
    for (size_t i = 0; i + 1 < n; ++i)
        tr.durations[i] = delta_before[i + 1];
    if (n)
        tr.durations[n - 1] = n >= 2 ? tr.durations[n - 2] : nominal;
    tr.duration_ms = 0;
    for (uint32_t d : tr.durations)
        tr.duration_ms += d;
}

bool read_whole(const std::string& host, std::vector<uint8_t>* out, uint64_t max)
{
    plat::Handle h =
        plat::create_file_host(host, plat::kGenericRead, plat::kShareRead | plat::kShareWrite, plat::kOpenExisting);
    if (!h)
        return false;
    uint32_t high = 0;
    const uint32_t low = plat::get_file_size(h, &high);
    const uint64_t size = uint64_t(high) << 32 | low;
    bool ok = low != 0xFFFFFFFFu && size <= max;
    if (ok) {
        out->resize(size);
        uint32_t got = 0;
        ok = size == 0 || (plat::read_file(h, out->data(), uint32_t(size), &got) && got == size);
    }
    plat::close_handle(h);
    return ok;
}

bool seek_to(plat::Handle h, uint64_t at)
{
    int32_t high = int32_t(at >> 32);
    return plat::set_file_pointer(h, int32_t(uint32_t(at)), &high, plat::kFileBegin) == uint32_t(at) &&
           plat::last_error() == 0;
}

bool read_at(plat::Handle h, uint64_t at, uint8_t* out, uint32_t n)
{
    uint32_t got = 0;
    return seek_to(h, at) && plat::read_file(h, out, n, &got) && got == n;
}

uint64_t size_of(plat::Handle h)
{
    uint32_t high = 0;
    const uint32_t low = plat::get_file_size(h, &high);
    return low == 0xFFFFFFFFu && plat::last_error() != 0 ? 0 : uint64_t(high) << 32 | low;
}

void remove_host(const std::string& host)
{
    std::error_code ec;
    std::filesystem::remove(host, ec);
}

}  // namespace

std::vector<uint8_t> record_journal_head()
{
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put32(out, kVersion);
    return out;
}

std::vector<uint8_t> record_journal_config(const RecordTables& t)
{
    std::vector<uint8_t> p;
    p.push_back(t.kind);
    p.push_back(t.audio_kind);
    put16(p, t.audio_channels);
    put32(p, t.audio_time_scale);
    put_bytes(p, t.audio_config);
    put_bytes(p, t.sps);
    put_bytes(p, t.pps);
    return record("conf", p);
}

uint32_t record_chunk_check(const uint8_t* bytes, size_t n) { return check_of(bytes, n); }

std::vector<uint8_t> record_journal_chunk(const RecordTables& t, bool video, uint32_t offset, size_t first,
                                          size_t count, const uint8_t* bytes, size_t n)
{
    const RecordTrackTables& tr = video ? t.video : t.audio;
    std::vector<uint8_t> p;
    p.push_back(video ? 0 : 1);
    put32(p, offset);
    put32(p, uint32_t(first));
    put32(p, uint32_t(count));
    put32(p, record_chunk_check(bytes, n));
    // Key pictures of the chunk: the tail of the sync list.
    auto sync = std::lower_bound(t.sync_samples.begin(), t.sync_samples.end(), uint32_t(first + 1));
    for (size_t i = first; i < first + count && i < tr.sizes.size(); ++i) {
        put32(p, tr.sizes[i]);
        put32(p, i > 0 && i - 1 < tr.durations.size() ? tr.durations[i - 1] : 0);
        bool key = false;
        if (video && sync != t.sync_samples.end() && *sync == i + 1) {
            key = true;
            ++sync;
        }
        p.push_back(key ? 1 : 0);
    }
    return record("chnk", p);
}

bool record_journal_read(const uint8_t* data, size_t size, uint64_t file_size, RecordJournalContents* out,
                         const RecordChunkProbe& probe)
{
    *out = RecordJournalContents{};
    if (size < kRecordJournalHeadSize || std::memcmp(data, kMagic, 4) != 0 || get32(data + 4) != kVersion)
        return false;
    out->head_ok = true;
    MediumReading media[2];
    size_t at = kRecordJournalHeadSize;
    while (at + 12 <= size) {
        const uint8_t* r = data + at;
        const uint32_t length = get32(r + 4);
        if (length > kMaxRecordPayload || length > size - at - 12)
            break;
        if (get32(r + 8 + length) != check_of(r, 8 + size_t(length)))
            break;
        Cursor c{r + 8, length};
        bool ok = false;
        if (std::memcmp(r, "conf", 4) == 0) {
            // Descriptions change only before the first chunk of a medium needs them.
            RecordTables t = out->tables;
            ok = read_config(c, &t);
            if (ok && out->chunks > 0 && t.kind != out->tables.kind)
                ok = false;
            if (ok && !out->tables.audio.sizes.empty() &&
                (t.audio_kind != out->tables.audio_kind || t.audio_time_scale != out->tables.audio_time_scale))
                ok = false;
            if (ok) {
                out->tables.kind = t.kind;
                out->tables.audio_kind = t.audio_kind;
                out->tables.audio_channels = t.audio_channels;
                out->tables.audio_time_scale = t.audio_time_scale;
                out->tables.audio_config = t.audio_config;
                out->tables.sps = t.sps;
                out->tables.pps = t.pps;
                out->have_config = true;
            }
        } else if (std::memcmp(r, "chnk", 4) == 0 && out->have_config) {
            ok = read_chunk(c, out, media, file_size, probe);
            out->chunk_refused = !ok;
        }
        if (!ok)
            break;
        at += 12 + size_t(length);
    }
    uint32_t nominal_audio = 0;
    if (out->tables.audio_time_scale)
        nominal_audio =
            (out->tables.audio_kind == kRecordAudioMpeg ? 1152u : 1024u) * 1000u / out->tables.audio_time_scale;
    close_durations(out->tables.video, media[0].delta_before, kNominalVideoMs);
    close_durations(out->tables.audio, media[1].delta_before, nominal_audio);
    return true;
}

bool record_file_complete(const std::string& host_path)
{
    plat::Handle h = plat::create_file_host(host_path, plat::kGenericRead, plat::kShareRead | plat::kShareWrite,
                                            plat::kOpenExisting);
    if (!h)
        return false;
    const uint64_t size = size_of(h);
    uint8_t head[8], moov[8];
    bool ok = size >= kRecordHeadSize + 8 && read_at(h, 32, head, 8) && std::memcmp(head + 4, "mdat", 4) == 0;
    const uint64_t mdat = ok ? get32(head) : 0;
    ok = ok && mdat >= 8 && 32 + mdat + 8 <= size && read_at(h, 32 + mdat, moov, 8) &&
         std::memcmp(moov + 4, "moov", 4) == 0 && 32 + mdat + get32(moov) == size;
    plat::close_handle(h);
    return ok;
}

RecordRepair record_repair_file(const std::string& host_path)
{
    const std::string journal = host_path + kRecordJournalSuffix;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host_path, ec)) {
        remove_host(journal);
        return RecordRepair::NoFile;
    }
    if (record_file_complete(host_path)) {
        remove_host(journal);
        return RecordRepair::Complete;
    }
    std::vector<uint8_t> bytes;
    if (!read_whole(journal, &bytes, kMaxJournalBytes))
        return RecordRepair::Damaged;
    plat::Handle h = plat::create_file_host(host_path, plat::kGenericRead | plat::kGenericWrite, plat::kShareRead,
                                            plat::kOpenExisting);
    if (!h)
        return RecordRepair::Damaged;
    const uint64_t file_size = size_of(h);
    RecordJournalContents c;
    std::vector<uint8_t> chunk;
    auto probe = [&](uint64_t offset, uint64_t size, uint32_t check) {
        chunk.resize(size);
        return read_at(h, offset, chunk.data(), uint32_t(size)) && record_chunk_check(chunk.data(), size) == check;
    };
    if (!record_journal_read(bytes.data(), bytes.size(), file_size, &c, probe)) {
        plat::close_handle(h);
        remove_host(journal);
        return RecordRepair::Damaged;
    }
    const RecordTables& t = c.tables;
    if (!c.chunk_refused && (t.audio.sizes.empty() || (t.kind == 0 && t.video.sizes.empty()))) {
        // Nothing a file could hold: the recorder itself keeps no such recording.
        plat::close_handle(h);
        remove_host(host_path);
        remove_host(journal);
        return RecordRepair::Empty;
    }
    const std::vector<uint8_t> moov = record_build_moov(t);
    const uint64_t mdat = 8 + t.video.bytes + t.audio.bytes;
    if (moov.empty() || kRecordHeadSize + t.video.bytes + t.audio.bytes != c.data_end) {
        plat::close_handle(h);
        remove_host(journal);
        return RecordRepair::Damaged;
    }
    const uint8_t size[4] = {uint8_t(mdat >> 24), uint8_t(mdat >> 16), uint8_t(mdat >> 8), uint8_t(mdat)};
    uint32_t done = 0;
    const bool ok = seek_to(h, c.data_end) && plat::set_end_of_file(h) &&
                    plat::write_file(h, moov.data(), uint32_t(moov.size()), &done) && done == moov.size() &&
                    seek_to(h, 32) && plat::write_file(h, size, 4, &done) && done == 4 && plat::flush_file(h);
    plat::close_handle(h);
    if (!ok)
        return RecordRepair::Damaged;  // the journal stays for another try
    remove_host(journal);
    return RecordRepair::Repaired;
}

int record_repair_folder()
{
    const std::u16string folder = u"\\Vexa Store\\QV";
    const std::u16string suffix = u".jnl";
    int repaired = 0;
    for (const plat::FindData& f : plat::find_files(folder + u"\\*" + suffix)) {
        if ((f.attributes & plat::kAttributeDirectory) || f.name.size() <= suffix.size())
            continue;
        const std::u16string name = f.name.substr(0, f.name.size() - suffix.size());
        const auto host = plat::host_path(folder + u"\\" + name);
        if (!host)
            continue;
        const RecordRepair r = record_repair_file(*host);
        if (r == RecordRepair::Repaired)
            ++repaired;
        plat::debug_printf("recording %s: %s\n", host->c_str(),
                           r == RecordRepair::Repaired   ? "repaired"
                           : r == RecordRepair::Complete ? "complete"
                           : r == RecordRepair::Empty    ? "empty, deleted"
                           : r == RecordRepair::Damaged  ? "damaged"
                                                         : "missing");
    }
    return repaired;
}
