/*
 * Keeps a journal beside a recording and uses it to finish a file whose recording was cut off. The
 * writer side encodes a head, a description and one checked record per chunk. The reader replays
 * them in order into RecordJournalContents, where data_end marks how far the sample data is
 * accounted for, and ChunkScan carries on from there in the file itself. Both collect the time
 * before each sample in MediumReading, so close_tables() can run only after the last chunk is in.
 * record_repair_file() then builds the movie header from the tables, writes it at data_end and
 * patches the mdat size last.
 */
#include "media/mp4/record/record_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "media/audio/aac/aac_blocks.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'V', 'R', 'J'};
constexpr uint32_t kVersion = 1;
// The length of a picture when the journal gives none: 1000 / 15 rounded up.
constexpr uint32_t kNominalVideoMs = 67;
// Larger journals are not ours (two hours of samples take about 5 MB).
constexpr uint64_t kMaxJournalBytes = 64ull << 20;
// Far above what a record needs: a full audio chunk takes 17 + 48 * 9 = 449 bytes of payload.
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

// 32-bit FNV-1a, relying on unsigned wrap-around. It finds torn or stale data; it serves both the
// journal records and the sample data of a chunk.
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
    // The check covers type, length and payload. It is computed as an argument, before put32()
    // appends anything, so it does not cover itself. Type, length and check are the 12 bytes that
    // read_records() adds to each payload.
    put32(out, check_of(out.data(), out.size()));
    return out;
}

void put_bytes(std::vector<uint8_t>& b, const std::vector<uint8_t>& v)
{
    put16(b, uint32_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
}

// Reads big-endian fields without passing the end of a payload. A read that does not fit returns
// 0, leaves the position alone and clears ok, which nothing sets again, so a caller may read a row
// of fields and test ok once.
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
        // The length is checked against both the caller's limit and the bytes left before anything
        // is copied.
        if (!ok || len > max || at + len > n)
            return ok = false, std::vector<uint8_t>{};
        at += len;
        return std::vector<uint8_t>(p + at - len, p + at);
    }
};

bool read_config(Cursor& c, RecordTables* t)
{
    // Declarators are initialised from left to right, so the fields are read in the order
    // record_journal_config() writes them.
    const uint32_t kind = c.u8(), audio_kind = c.u8(), channels = c.u16(), scale = c.u32();
    std::vector<uint8_t> config = c.bytes(kRecordMaxAudioConfig);
    std::vector<uint8_t> sps = c.bytes(kRecordMaxParamSet);
    std::vector<uint8_t> pps = c.bytes(kRecordMaxParamSet);
    // Left-over bytes are refused as well as missing ones. A scale of 0 passes: it means the audio
    // is not described yet, and read_chunk() then refuses audio chunks. The target is filled only
    // after this test, so a bad description leaves it as it was.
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

// delta_before[i] is the time in ms from sample i - 1 to sample i, and 0 for the first sample. It
// grows in step with the sizes of its track. In the arrays of two, index 0 is video and 1 is
// audio.
struct MediumReading {
    std::vector<uint32_t> delta_before;
};

// One chunk record; false when it does not continue the file as written.
bool read_chunk(Cursor& c, RecordJournalContents* out, MediumReading media[2], uint64_t file_size,
                const RecordChunkProbe& probe)
{
    // The offset has to equal data_end, so accepted chunks lie back to back without gap or
    // overlap.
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
    // The index of the first sample has to match the table, which refuses a repeated or skipped
    // chunk. Each sample takes 9 bytes: size, delta and a flag byte. A full video record is
    // therefore 17 + 15 * 9 = 152 bytes.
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
        // Sync numbers start at 1: the first sample of the second full video chunk has first = 15
        // and becomes 16. The flag has no effect on audio.
        if (flags && video)
            syncs.push_back(first + i + 1);
    }
    if (out->tables.sync_samples.size() + syncs.size() > kRecordMaxSyncSamples)
        return false;
    // The first video sample of a recording is a key picture.
    if (video && first == 0 && (syncs.empty() || syncs[0] != 1))
        return false;
    // Summed in 64 bits so that an offset near 4 GiB cannot wrap past the tests below; chunk
    // offsets are stored in 32 bits.
    const uint64_t end = uint64_t(offset) + bytes;
    // A chunk is never larger than its buffer, and lies whole in the file.
    if (bytes > (video ? 409600u : 102400u) || end > file_size || end > 0xFFFFFFFFull)
        return false;
    // The probe compares the sample data with its check and may be absent. It comes after the size
    // limits, so it is never asked to load more than 409600 bytes.
    if (probe && !probe(offset, bytes, check))
        return false;
    // Up to here nothing has been stored, so a refused chunk leaves tables and deltas untouched.
    // From here on all of them have to grow together.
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
    // Deltas 0, 67, 66 give durations 67, 66 and a repeated 66, 199 ms in total. delta_before must
    // hold an entry for each size. The durations are rebuilt from nothing, and an empty track ends
    // with a total of 0.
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
    // The limit also keeps the size within the 32 bits that read_file() is given. An empty file
    // succeeds without a read and leaves an empty vector.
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
    // The offset is handed over in two halves, the high one by address. The seek counts as done
    // only when the low half comes back unchanged and no error is set.
    int32_t high = int32_t(at >> 32);
    return plat::set_file_pointer(h, int32_t(uint32_t(at)), &high, plat::kFileBegin) == uint32_t(at) &&
           plat::last_error() == 0;
}

bool read_at(plat::Handle h, uint64_t at, uint8_t* out, uint32_t n)
{
    // A short read is a failure, so callers never work on a partly filled buffer.
    uint32_t got = 0;
    return seek_to(h, at) && plat::read_file(h, out, n, &got) && got == n;
}

uint64_t size_of(plat::Handle h)
{
    // A failure is reported as size 0, which the callers' own size tests then turn down.
    uint32_t high = 0;
    const uint32_t low = plat::get_file_size(h, &high);
    return low == 0xFFFFFFFFu && plat::last_error() != 0 ? 0 : uint64_t(high) << 32 | low;
}

void remove_host(const std::string& host)
{
    // The error code overload does not throw, and its result is ignored: a journal that is already
    // gone is no problem.
    std::error_code ec;
    std::filesystem::remove(host, ec);
}

// The chunks written after the last one the journal kept (its records reach the disk
// once a second, or were cut) are read from the sample data itself, in the order the
// recorder writes them: a video chunk is kRecordVideoChunkSamples pictures of
// length-prefixed NAL units, an audio chunk kRecordAudioChunkSamples raw AAC blocks or
// MPEG audio frames. Only whole chunks that follow one another are taken; durations
// are nominal (a picture lasts as long as the journal's last one, an audio sample its
// sample count).
class ChunkScan {
public:
    // Keeps pointers to the caller's contents and media array, so both have to outlive the scan.
    // They must be as read_records() left them, because the scan appends to them.
    ChunkScan(plat::Handle h, uint64_t file_size, RecordJournalContents* out, MediumReading media[2])
        : m_h(h), m_size(file_size), m_out(out), m_media(media)
    {}

    // Chunks from out->data_end on; answers how many were added.
    size_t run()
    {
        size_t added = 0;
        const RecordTables& t = m_out->tables;
        const bool video_known = t.kind == 0 && !t.sps.empty() && !t.pps.empty();
        // audio_chunk() reads the first two config bytes and divides by the time scale, so both
        // are made sure of here.
        const bool audio_known =
            t.audio_time_scale != 0 && (t.audio_kind == kRecordAudioMpeg || t.audio_config.size() >= 2);
        // The window is loaded anew at data_end for each chunk. Both parsers look at the same
        // window and change the tables only through take(), so when video_chunk() gives up,
        // audio_chunk() starts from the same place. When neither finds a whole chunk the scan
        // ends.
        while (m_out->data_end < m_size && m_out->data_end < 0xFFFFFFFFull) {
            if (!load(m_out->data_end))
                break;
            if (!(video_known && video_chunk()) && !(audio_known && audio_chunk()))
                break;
            ++added;
        }
        return added;
    }

private:
    // Larger than the biggest chunk of either medium (409600 bytes), so a whole chunk fits in one
    // window.
    static constexpr size_t kWindow = 1u << 20;

    bool load(uint64_t at)
    {
        const uint64_t n = std::min<uint64_t>(kWindow, m_size - at);
        m_buf.resize(size_t(n));
        return n > 0 && read_at(m_h, at, m_buf.data(), uint32_t(n));
    }
    // Valid only between load() and take(), since take() moves data_end while the buffer stays.
    bool window_reaches_end() const { return m_out->data_end + m_buf.size() == m_size; }

    // Adds one parsed chunk to the tables. delta_of(i) answers how long sample i lasts, and the
    // entry stored for a sample is the length of the one before it: with 48 samples present, the
    // next one gets delta_of(47). The first sample of a track gets 0.
    void take(bool video, const std::vector<uint32_t>& sizes, const std::vector<bool>& keys, uint64_t bytes,
              uint32_t delta_of(size_t, void*), void* ctx)
    {
        RecordTrackTables& tr = video ? m_out->tables.video : m_out->tables.audio;
        const size_t first = tr.sizes.size();
        tr.chunk_offsets.push_back(uint32_t(m_out->data_end));
        tr.chunk_samples.push_back(uint32_t(sizes.size()));
        tr.bytes += bytes;
        for (size_t i = 0; i < sizes.size(); ++i) {
            tr.sizes.push_back(sizes[i]);
            m_media[video ? 0 : 1].delta_before.push_back(first + i == 0 ? 0 : delta_of(first + i - 1, ctx));
            if (video && keys[i])
                m_out->tables.sync_samples.push_back(uint32_t(first + i + 1));
        }
        // data_end moves only now, because the chunk offset above is its old value.
        m_out->data_end += bytes;
        ++m_out->chunks;
    }

    // Pictures of length-prefixed NAL units. A picture begins at an access unit
    // delimiter, a parameter set or SEI after a slice, or a slice whose first
    // macroblock is 0; the chunk ends where its last picture's NAL units do.
    bool video_chunk()
    {
        RecordTables& t = m_out->tables;
        const size_t n = m_buf.size();
        const uint8_t* b = m_buf.data();
        std::vector<uint32_t> sizes;
        std::vector<bool> keys;
        size_t pos = 0, start = 0;
        bool open = false, slice_seen = false, key = false;
        auto close = [&](size_t end) {
            sizes.push_back(uint32_t(end - start));
            keys.push_back(key);
            open = false;
        };
        while (sizes.size() < kRecordVideoChunkSamples) {
            // Four length bytes and the NAL header byte have to be there before either is read.
            // Then the length must fit in the window, the header's top bit be clear and the type
            // lie in 1 to 12; anything else is taken as the end of the pictures.
            bool plausible = pos + 5 <= n;
            uint32_t len = 0, type = 0;
            if (plausible) {
                len = get32(b + pos);
                type = b[pos + 4] & 0x1F;
                plausible = len > 0 && len <= n - pos - 4 && !(b[pos + 4] & 0x80) && type >= 1 && type <= 12;
            }
            if (!plausible) {
                // Data that stops making sense ends the chunk only behind a picture that has a
                // slice.
                if (!open || !slice_seen)
                    return false;
                // The window was cut in the middle of a unit while the file goes on, so where the
                // picture ends cannot be told.
                if (pos + 5 > n && n == kWindow && !window_reaches_end())
                    return false;  // a chunk is never larger than the window
                close(pos);
                break;
            }
            const bool slice = type == 1 || type == 5;
            // The slice header opens with the first macroblock number in Exp-Golomb code, where 0
            // is the single bit 1. The top bit of the byte after the NAL header therefore shows
            // it.
            const bool first_mb0 = slice && len >= 2 && (b[pos + 5] & 0x80);
            const bool trailer = type >= 10;  // end of sequence or stream, filler
            // Parameter sets, a key slice, then a slice starting at macroblock 0: the first
            // picture ends before that last slice. A slice starting at a later macroblock stays in
            // the open picture, and so do units of type 10 and up.
            if (open && slice_seen && !trailer && (!slice || first_mb0)) {
                close(pos);
                // The fifteenth picture is closed by the unit that follows it. pos stays at that
                // unit, which belongs to the next chunk.
                if (sizes.size() == kRecordVideoChunkSamples)
                    break;
            }
            if (!open) {
                open = true;
                start = pos;
                slice_seen = key = false;
            }
            slice_seen |= slice;
            key |= type == 5;
            pos += 4 + size_t(len);
        }
        // A last chunk with fewer pictures is not taken, even if those are whole. The pictures lie
        // back to back from 0, so pos is also the chunk's size.
        if (sizes.size() != kRecordVideoChunkSamples || pos > 409600)
            return false;
        // A recording opens with a key picture.
        if (t.video.sizes.empty() && !keys[0])
            return false;
        uint32_t nominal = kNominalVideoMs;
        // Read before take() appends to the same list. After one scanned chunk the last delta is
        // this nominal value again, so it carries through the whole scan. A delta of 0 belongs to
        // a track's first sample and says nothing about length.
        if (!t.video.sizes.empty() && !m_media[0].delta_before.empty() && m_media[0].delta_before.back() != 0)
            nominal = m_media[0].delta_before.back();
        m_video_ms = nominal;
        uint64_t bytes = 0;
        for (uint32_t s : sizes)
            bytes += s;
        take(
            true, sizes, keys, bytes, [](size_t, void* c) { return *static_cast<uint32_t*>(c); }, &m_video_ms);
        return true;
    }

    bool audio_chunk()
    {
        const RecordTables& t = m_out->tables;
        const size_t n = m_buf.size();
        const uint8_t* b = m_buf.data();
        std::vector<uint32_t> sizes;
        size_t pos = 0;
        const bool mpeg = t.audio_kind == kRecordAudioMpeg;
        // The rate index is the 4 bits behind the 5-bit object type, split over two bytes: 0x11
        // 0x90 gives 1 << 1 | 1 = 3. MPEG audio may have no config, so it must not be read there.
        const int rate_index = mpeg ? 0 : int((t.audio_config[0] & 7u) << 1 | t.audio_config[1] >> 7);
        // A raw block of a channel holds at most 6144 bits.
        const size_t max_block = 768u * std::max<uint32_t>(t.audio_channels, 1);
        std::vector<aac::AacBlockSpan> spans;
        while (sizes.size() < kRecordAudioChunkSamples) {
            size_t len = 0;
            if (mpeg) {
                len = mpeg_frame_length(b + pos, n - pos);
            } else {
                // The block's length is the one length whose bytes it fills exactly.
                for (size_t k = 1; k <= max_block && pos + k <= n && len == 0; ++k)
                    if (m_blocks.raw_blocks(b + pos, k, rate_index, 0, 1, &spans))
                        len = k;
            }
            // One unreadable sample gives up the whole chunk; nothing has been stored by then.
            if (len == 0)
                return false;
            sizes.push_back(uint32_t(len));
            pos += len;
        }
        if (pos > 102400)
            return false;
        m_audio_rate = t.audio_time_scale;
        // For MPEG audio this is what mpeg_frame_length() noted for the last frame it accepted; an
        // AAC block holds 1024 samples.
        m_audio_per_sample = mpeg ? m_mpeg_per_frame : 1024;
        take(
            false, sizes, {}, pos,
            [](size_t i, void* c) {
                const auto* self = static_cast<ChunkScan*>(c);
                // Each length is the difference of two rounded-down absolute times, so rounding
                // errors do not add up. AAC at 48000 Hz gives 21, 21, 22 ms, exactly 64 ms for
                // three blocks.
                const uint64_t a = uint64_t(i) * self->m_audio_per_sample * 1000 / self->m_audio_rate;
                const uint64_t z = uint64_t(i + 1) * self->m_audio_per_sample * 1000 / self->m_audio_rate;
                return uint32_t(z - a);
            },
            this);
        return true;
    }

    // The length of the MPEG audio frame at p (of the recording's rate), 0 when there is none.
    size_t mpeg_frame_length(const uint8_t* p, size_t n)
    {
        // Indexed by the version bits of the header: 0 is MPEG-2.5, 2 is MPEG-2, 3 is MPEG-1, and
        // 1 is reserved.
        static const uint32_t rates[4][3] = {
            {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
        static const uint16_t kbps[2][3][16] = {
            {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
             {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
             {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
            {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
             {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
        if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
            return 0;
        const uint32_t version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3, bi = p[2] >> 4, ri = (p[2] >> 2) & 3;
        // A rate index of 3 is turned away before it reaches the three-column table. Bit rate
        // index 0 gives no length to compute and 15 is invalid, so both are refused.
        if (version == 1 || layer == 0 || bi == 0 || bi == 15 || ri == 3 ||
            rates[version][ri] != m_out->tables.audio_time_scale)
            return 0;
        const uint32_t rate = rates[version][ri], pad = (p[2] >> 1) & 1;
        const uint32_t bitrate = kbps[version == 3 ? 0 : 1][3 - layer][bi] * 1000u;
        size_t len;
        if (layer == 3) {
            len = (12 * bitrate / rate + pad) * 4;
            m_mpeg_per_frame = 384;
        } else {
            const uint32_t per = (layer == 1 && version != 3) ? 576 : 1152;
            // MPEG-1 Layer III at 128 kbit/s and 48000 Hz: 1152 / 8 * 128000 / 48000 = 384 bytes,
            // plus one when padded.
            len = per / 8 * bitrate / rate + pad;
            m_mpeg_per_frame = per;
        }
        // A frame cut off by the end of the window counts as none.
        return len <= n ? len : 0;
    }

    plat::Handle m_h;
    uint64_t m_size;
    RecordJournalContents* m_out;
    MediumReading* m_media;
    std::vector<uint8_t> m_buf;
    aac::AacBlockFinder m_blocks;
    uint32_t m_video_ms = kNominalVideoMs, m_audio_rate = 1, m_audio_per_sample = 1024, m_mpeg_per_frame = 1152;
};

}  // namespace

std::vector<uint8_t> record_journal_head()
{
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    put32(out, kVersion);
    return out;
}

std::vector<uint8_t> record_journal_config(const RecordTables& t)
{
    // The order and widths here have to match read_config(). A change to them needs a new
    // kVersion, because the reader accepts no other.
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
    // Only the check of the sample data goes into the journal; the data itself is in the
    // recording.
    put32(p, record_chunk_check(bytes, n));
    // Key pictures of the chunk: the tail of the sync list.
    auto sync = std::lower_bound(t.sync_samples.begin(), t.sync_samples.end(), uint32_t(first + 1));
    // The count above is written as given. Should the size table end earlier, the payload is
    // shorter than the count says and read_chunk() refuses it.
    for (size_t i = first; i < first + count && i < tr.sizes.size(); ++i) {
        put32(p, tr.sizes[i]);
        // A sample is stored with the duration of the one before it, so a chunk's record does not
        // depend on how long its own last sample lasts. That value arrives with the next chunk.
        put32(p, i > 0 && i - 1 < tr.durations.size() ? tr.durations[i - 1] : 0);
        bool key = false;
        // The sync list must be ascending and counts from 1, while i counts from 0. The iterator
        // moves on only when it is matched.
        if (video && sync != t.sync_samples.end() && *sync == i + 1) {
            key = true;
            ++sync;
        }
        p.push_back(key ? 1 : 0);
    }
    return record("chnk", p);
}

namespace {

bool read_records(const uint8_t* data, size_t size, uint64_t file_size, RecordJournalContents* out,
                  const RecordChunkProbe& probe, MediumReading media[2])
{
    *out = RecordJournalContents{};
    // Only a bad head makes the result false. A damaged or cut record further on just ends the
    // reading, and what came before it is kept.
    if (size < kRecordJournalHeadSize || std::memcmp(data, kMagic, 4) != 0 || get32(data + 4) != kVersion)
        return false;
    out->head_ok = true;
    size_t at = kRecordJournalHeadSize;
    while (at + 12 <= size) {
        const uint8_t* r = data + at;
        const uint32_t length = get32(r + 4);
        // The loop condition guarantees 12 bytes, so the subtraction cannot wrap. The length has
        // to be bounded before it is used to find the check.
        if (length > kMaxRecordPayload || length > size - at - 12)
            break;
        if (get32(r + 8 + length) != check_of(r, 8 + size_t(length)))
            break;
        Cursor c{r + 8, length};
        bool ok = false;
        if (std::memcmp(r, "conf", 4) == 0) {
            // Descriptions change only before the first chunk of a medium needs them.
            RecordTables t = out->tables;
            // Read into a copy so that the new description can be compared with the one in force.
            // The kind is fixed once there is a chunk, audio kind and rate once there are audio
            // samples. Of the other fields the last accepted value counts for the whole file.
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
            // Set when a record is intact but its chunk does not fit the tables or the file. A
            // record cut off in the journal does not set it. record_repair_file() scans on only in
            // the second case.
            out->chunk_refused = !ok;
        }
        if (!ok)
            break;
        at += 12 + size_t(length);
    }
    return true;
}

void close_tables(RecordJournalContents* out, MediumReading media[2])
{
    // The length given to a lone sample: at 48000 Hz 24 ms for MPEG audio and 21 ms for AAC. It
    // stays 0 without a rate, which also avoids a division by zero.
    uint32_t nominal_audio = 0;
    if (out->tables.audio_time_scale)
        nominal_audio =
            (out->tables.audio_kind == kRecordAudioMpeg ? 1152u : 1024u) * 1000u / out->tables.audio_time_scale;
    close_durations(out->tables.video, media[0].delta_before, kNominalVideoMs);
    close_durations(out->tables.audio, media[1].delta_before, nominal_audio);
}

}  // namespace

bool record_journal_read(const uint8_t* data, size_t size, uint64_t file_size, RecordJournalContents* out,
                         const RecordChunkProbe& probe)
{
    MediumReading media[2];
    if (!read_records(data, size, file_size, out, probe, media))
        return false;
    close_tables(out, media);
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
    // Looks for the layout the recorder leaves behind: an mdat at 32, then a moov that ends
    // exactly with the file. 1000 bytes of samples give an mdat of 1008 and a moov at 1040. A
    // recording that was cut off still has an mdat size of 0 and fails here.
    bool ok = size >= kRecordHeadSize + 8 && read_at(h, 32, head, 8) && std::memcmp(head + 4, "mdat", 4) == 0;
    const uint64_t mdat = ok ? get32(head) : 0;
    ok = ok && mdat >= 8 && 32 + mdat + 8 <= size && read_at(h, 32 + mdat, moov, 8) &&
         std::memcmp(moov + 4, "moov", 4) == 0 && 32 + mdat + get32(moov) == size;
    plat::close_handle(h);
    return ok;
}

namespace {

// True when the file is an MP4 another writer made whole: its top-level boxes fill it
// exactly and one of them is the movie header.
bool whole_mp4(const std::string& host_path)
{
    plat::Handle h = plat::create_file_host(host_path, plat::kGenericRead, plat::kShareRead | plat::kShareWrite,
                                            plat::kOpenExisting);
    if (!h)
        return false;
    const uint64_t size = size_of(h);
    uint64_t at = 0;
    bool moov = false, ok = true;
    // Running into the limit on boxes leaves at short of the file size, so the answer is then
    // false.
    for (int boxes = 0; ok && at < size && boxes < 4096; ++boxes) {
        uint8_t head[16];
        ok = size - at >= 8 && read_at(h, at, head, 8);
        if (!ok)
            break;
        uint64_t box = get32(head);
        // A size of 1 means the real size follows as 64 bits behind the box name.
        if (box == 1) {
            ok = size - at >= 16 && read_at(h, at + 8, head + 8, 8);
            box = uint64_t(get32(head + 8)) << 32 | get32(head + 12);
        }
        // The lower limit makes each step move forward and the upper one keeps at from passing the
        // end.
        ok = ok && box >= 8 && box <= size - at;  // size 0 (to the end) is a cut-off recording's
        moov |= ok && std::memcmp(head + 4, "moov", 4) == 0;
        at += ok ? box : 0;
    }
    plat::close_handle(h);
    return ok && moov && at == size;
}

}  // namespace

RecordRepair record_repair_file(const std::string& host_path, double* seconds_kept)
{
    const std::string journal = host_path + kRecordJournalSuffix;
    if (seconds_kept)
        *seconds_kept = 0;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(host_path, ec)) {
        // A journal without its recording has nothing left to repair.
        remove_host(journal);
        return RecordRepair::NoFile;
    }
    // Tested before the journal is looked at, so a left-over journal cannot get a finished file
    // cut at its data_end.
    if (record_file_complete(host_path) || whole_mp4(host_path)) {
        remove_host(journal);
        return RecordRepair::Complete;
    }
    // From here on the file is never deleted: what cannot be repaired stays as it is.
    std::vector<uint8_t> bytes;
    // Without a journal the vector stays empty. read_records() then turns it down, no tables
    // result, and the file ends up as damaged.
    if (std::filesystem::exists(journal, ec) && !read_whole(journal, &bytes, kMaxJournalBytes))
        return RecordRepair::Damaged;  // a journal that cannot be read stays for another try
    plat::Handle h = plat::create_file_host(host_path, plat::kGenericRead | plat::kGenericWrite, plat::kShareRead,
                                            plat::kOpenExisting);
    if (!h)
        return RecordRepair::Damaged;
    const uint64_t file_size = size_of(h);
    RecordJournalContents c;
    MediumReading media[2];
    std::vector<uint8_t> chunk;
    // read_chunk() limits the size before it calls this, so the buffer stays small; it is reused
    // from chunk to chunk.
    auto probe = [&](uint64_t offset, uint64_t size, uint32_t check) {
        chunk.resize(size);
        return read_at(h, offset, chunk.data(), uint32_t(size)) && record_chunk_check(chunk.data(), size) == check;
    };
    // The comparison leaves out bytes 32 to 35: the mdat size there differs between recordings and
    // may still be 0.
    uint8_t head[kRecordHeadSize], want[kRecordHeadSize];
    record_file_head(want);
    // The chunks the journal vouches for, then those the file holds after them.
    const bool ours = file_size >= kRecordHeadSize && read_at(h, 0, head, kRecordHeadSize) &&
                      std::memcmp(head, want, 32) == 0 && std::memcmp(head + 36, "mdat", 4) == 0;
    if (ours && read_records(bytes.data(), bytes.size(), file_size, &c, probe, media) && !c.chunk_refused)
        ChunkScan(h, file_size, &c, media).run();
    // Has to follow the scan, since the durations are derived from the deltas of all chunks, and
    // to precede record_build_moov(), which wants a duration for each sample.
    close_tables(&c, media);
    const RecordTables& t = c.tables;
    const std::vector<uint8_t> moov = ours ? record_build_moov(t) : std::vector<uint8_t>{};
    const uint64_t mdat = 8 + t.video.bytes + t.audio.bytes;
    // The sizes in the tables have to add up to exactly where the header will go. Unlike the other
    // damaged results this one drops the journal: reading it again would give the same tables.
    if (moov.empty() || kRecordHeadSize + t.video.bytes + t.audio.bytes != c.data_end) {
        plat::close_handle(h);
        remove_host(journal);
        return RecordRepair::Damaged;
    }
    const uint8_t size[4] = {uint8_t(mdat >> 24), uint8_t(mdat >> 16), uint8_t(mdat >> 8), uint8_t(mdat)};
    uint32_t done = 0;
    // The order matters. Whatever follows the last good chunk is cut off first, then the header is
    // written, and the mdat size comes last. Until that size is in place the file does not pass as
    // complete, so a repair that stops halfway is tried again with the journal still there.
    const bool ok = seek_to(h, c.data_end) && plat::set_end_of_file(h) &&
                    plat::write_file(h, moov.data(), uint32_t(moov.size()), &done) && done == moov.size() &&
                    seek_to(h, 32) && plat::write_file(h, size, 4, &done) && done == 4 && plat::flush_file(h);
    plat::close_handle(h);
    if (!ok)
        return RecordRepair::Damaged;  // the journal stays for another try
    remove_host(journal);
    // The longer of the two tracks, as in the movie header.
    if (seconds_kept)
        *seconds_kept = double(std::max(t.kind == 0 ? t.video.duration_ms : 0, t.audio.duration_ms)) / 1000.0;
    return RecordRepair::Repaired;
}

int record_repair_folder()
{
    // Journals are searched for, not recordings, so a recording without one is not visited here.
    // record_repair_file() appends kRecordJournalSuffix to the shortened name, so the two suffixes
    // have to agree for it to find the same journal.
    const std::u16string folder = u"\\Vexa Store\\QV";
    const std::u16string suffix = u".jnl";
    int repaired = 0;
    for (const plat::FindData& f : plat::find_files(folder + u"\\*" + suffix)) {
        // The length test leaves out a file named just like the suffix, whose recording would have
        // an empty name.
        if ((f.attributes & plat::kAttributeDirectory) || f.name.size() <= suffix.size())
            continue;
        const std::u16string name = f.name.substr(0, f.name.size() - suffix.size());
        const auto host = plat::host_path(folder + u"\\" + name);
        if (!host)
            continue;
        double kept = 0;
        const RecordRepair r = record_repair_file(*host, &kept);
        // Only repaired files are counted; complete, damaged and missing ones are merely reported.
        if (r == RecordRepair::Repaired)
            ++repaired;
        plat::debug_printf("recording %s: %s\n", host->c_str(),
                           r == RecordRepair::Repaired   ? "repaired"
                           : r == RecordRepair::Complete ? "complete"
                           : r == RecordRepair::Damaged  ? "damaged, kept"
                                                         : "missing");
        // What was done to a recording the person made is said where they look.
        const std::string shown(name.begin(), name.end());
        if (r == RecordRepair::Repaired)
            std::fprintf(stderr, "qv: recording %s was cut off: repaired, %.1f s kept\n", shown.c_str(), kept);
        else if (r == RecordRepair::Damaged)
            std::fprintf(stderr, "qv: recording %s was cut off and cannot be repaired: kept as it is\n", shown.c_str());
    }
    return repaired;
}
