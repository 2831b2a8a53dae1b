/*
 * Turns the recorder's sample tables into the bytes of an MP4 movie header and supplies the fixed
 * 40-byte head of the file. record_build_moov() first refuses tables that disagree with each
 * other, then has the write_ helpers nest their boxes in the one byte vector of a BoxWriter. A box
 * is opened with a size of zero that end() fills in later, so it has to be ended right after its
 * last byte and before its parent. No clock is read and no state outlives a call: equal tables
 * give equal bytes.
 */
#include "media/mp4/record/record_format.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kFixedTime = 0xB8D8752Eu;  // creation and modification time
constexpr uint32_t kVideoTrackId = 1;
constexpr uint32_t kAudioTrackId = 2;

class BoxWriter {
public:
    std::vector<uint8_t> out;

    void u8(uint32_t v) { out.push_back(uint8_t(v)); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    void bytes(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
    void fourcc(const char* t) { out.insert(out.end(), t, t + 4); }
    // Opens a box; end() writes its size.
    size_t begin(const char* type)
    {
        // The handle is an offset into out, not a pointer, because the vector may reallocate while
        // the box grows.
        size_t at = out.size();
        u32(0);
        fourcc(type);
        return at;
    }
    size_t full(const char* type, uint32_t version_flags)
    {
        // The version sits in the top byte and the flags in the low 24 bits, so a value of 1 is
        // version 0 with flag 1.
        size_t at = begin(type);
        u32(version_flags);
        return at;
    }
    void end(size_t at)
    {
        // The size counts from the size field itself: a plain box without content gets 8, a full
        // box 12. It goes big-endian over the zero that begin() left.
        uint32_t n = uint32_t(out.size() - at);
        out[at] = uint8_t(n >> 24);
        out[at + 1] = uint8_t(n >> 16);
        out[at + 2] = uint8_t(n >> 8);
        out[at + 3] = uint8_t(n);
    }
    void matrix()
    {
        // The identity transform: 0x00010000 is 1.0 in 16.16 fixed point, and 0x40000000 is 1.0 in
        // the 2.30 format of the last column.
        static const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
        for (uint32_t v : m)
            u32(v);
    }
    // An ES descriptor tag with the 4-byte length form.
    void descriptor(uint8_t tag, uint32_t length)
    {
        // Seven bits go in each byte, highest first, and a set top bit says another byte follows:
        // 200 becomes 80 80 81 48. The fixed four bytes keep a descriptor's header at 5 bytes,
        // which the sums in write_audio_stsd() count on. Lengths must stay below 2^28.
        u8(tag);
        u8(0x80 | ((length >> 21) & 0x7F));
        u8(0x80 | ((length >> 14) & 0x7F));
        u8(0x80 | ((length >> 7) & 0x7F));
        u8(length & 0x7F);
    }
};

// Saturates instead of wrapping: a duration of 2^32 ms would otherwise be written as 0.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

void write_tkhd(BoxWriter& w, uint32_t id, uint64_t duration, bool video)
{
    size_t b = w.full("tkhd", 1);
    w.u32(kFixedTime);
    w.u32(kFixedTime);
    w.u32(id);
    w.u32(0);
    w.u32(clamp32(duration));
    w.zeros(8);
    w.u16(0);  // layer
    w.u16(0);  // alternate group
    // Volume in 8.8 fixed point: 0x0100 is 1.0, and a picture track carries 0.
    w.u16(video ? 0 : 0x0100);
    w.u16(0);
    w.matrix();
    // 320 by 240 in 16.16 fixed point (320 << 16 is 0x01400000), the same size write_video_stsd()
    // puts in its sample entry.
    w.u32(video ? 0x01400000 : 0);
    w.u32(video ? 0x00F00000 : 0);
    w.end(b);
}

void write_stts(BoxWriter& w, const std::vector<uint32_t>& durations)
{
    size_t b = w.full("stts", 0);
    // The number of entries is known only once the runs are counted, so a zero holds its place and
    // is overwritten at the end.
    size_t count_at = w.out.size();
    w.u32(0);
    uint32_t entries = 0;
    // Equal neighbours share an entry: durations 67, 67, 66 become (2, 67) and (1, 66). The inner
    // loop moves j at least one past i, so the outer one ends; an empty table leaves the count at
    // zero.
    for (size_t i = 0; i < durations.size();) {
        size_t j = i;
        while (j < durations.size() && durations[j] == durations[i])
            ++j;
        w.u32(uint32_t(j - i));
        w.u32(durations[i]);
        ++entries;
        i = j;
    }
    w.out[count_at] = uint8_t(entries >> 24);
    w.out[count_at + 1] = uint8_t(entries >> 16);
    w.out[count_at + 2] = uint8_t(entries >> 8);
    w.out[count_at + 3] = uint8_t(entries);
    w.end(b);
}

void write_stsc(BoxWriter& w, const std::vector<uint32_t>& chunk_samples, uint32_t per_chunk)
{
    // Every chunk but the last holds per_chunk samples: one entry for them and one
    // for the last chunk. Any other shape is written run by run.
    const size_t n = chunk_samples.size();
    bool regular = true;
    // Writing i + 1 < n skips the last chunk and, unlike i < n - 1, does not wrap when n is 0.
    for (size_t i = 0; i + 1 < n; ++i)
        regular = regular && chunk_samples[i] == per_chunk;
    size_t b = w.full("stsc", 0);
    if (n == 0) {
        w.u32(0);
    } else if (n == 1) {
        w.u32(1);
        w.u32(1), w.u32(chunk_samples[0]), w.u32(1);
    } else if (regular) {
        // Chunk numbers start at 1 and an entry holds until the next one begins: chunks of 15, 15
        // and 3 samples give (1, 15) and (3, 3).
        w.u32(2);
        w.u32(1), w.u32(per_chunk), w.u32(1);
        w.u32(uint32_t(n)), w.u32(chunk_samples[n - 1]), w.u32(1);
    } else {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // A run starts where the count changes: 15, 10, 10, 3 gives (1, 15), (2, 10) and (4, 3).
        for (size_t i = 0; i < n; ++i)
            if (runs.empty() || runs.back().second != chunk_samples[i])
                runs.push_back({uint32_t(i + 1), chunk_samples[i]});
        w.u32(uint32_t(runs.size()));
        for (auto& r : runs)
            w.u32(r.first), w.u32(r.second), w.u32(1);
    }
    w.end(b);
}

void write_common_entry_head(BoxWriter& w)
{
    w.zeros(6);
    w.u16(1);  // data reference index
}

void write_video_stsd(BoxWriter& w, const RecordTables& t)
{
    size_t stsd = w.full("stsd", 0);
    w.u32(1);
    size_t avc1 = w.begin("avc1");
    write_common_entry_head(w);
    w.zeros(16);
    w.u16(320);
    w.u16(240);
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);  // frame count
    w.zeros(32);
    w.u16(0x0018);
    w.u16(0xFFFF);
    size_t avcc = w.begin("avcC");
    w.u8(1);
    // Bytes 1 to 3 of the parameter set, behind its NAL header byte, are repeated here as profile,
    // compatibility and level. The defaults apply only to a set too short to hold them.
    w.u8(t.sps.size() > 1 ? t.sps[1] : 66);
    w.u8(t.sps.size() > 2 ? t.sps[2] : 0x80);
    w.u8(t.sps.size() > 3 ? t.sps[3] : 30);
    w.u8(0xFF);  // 4-byte lengths
    w.u8(0xE1);  // one sequence parameter set
    w.u16(uint32_t(t.sps.size()));
    w.bytes(t.sps);
    w.u8(1);
    w.u16(uint32_t(t.pps.size()));
    w.bytes(t.pps);
    w.end(avcc);
    size_t btrt = w.begin("btrt");
    w.u32(0x0000F400);
    w.u32(0x00031000);
    w.u32(0x00018665);
    w.end(btrt);
    w.end(avc1);
    w.end(stsd);
}

void write_audio_stsd(BoxWriter& w, const RecordTables& t)
{
    size_t stsd = w.full("stsd", 0);
    w.u32(1);
    const bool mpeg = t.audio_kind == kRecordAudioMpeg;
    size_t entry = w.begin(mpeg ? ".mp3" : "mp4a");
    write_common_entry_head(w);
    w.zeros(8);
    w.u16(t.audio_channels ? t.audio_channels : 2);
    w.u16(16);
    w.u16(0);
    w.u16(0);
    // The rate is 16.16 fixed point, so only rates up to 65535 fit: 48000 becomes 0xBB800000,
    // while 88200 is written as 0.
    w.u32(t.audio_time_scale <= 0xFFFF ? t.audio_time_scale << 16 : 0);
    if (!mpeg) {
        const uint32_t dsi = uint32_t(t.audio_config.size());
        // The descriptors nest, and each states its body length before the body follows. With a
        // 2-byte config dcd is 13 + 5 + 2 = 20 and es is 3 + 5 + 20 + 5 + 1 = 34. A field added to
        // a descriptor below has to be added to these sums too.
        const uint32_t dcd = 13 + 5 + dsi;        // decoder configuration descriptor body
        const uint32_t es = 3 + 5 + dcd + 5 + 1;  // ES descriptor body
        size_t esds = w.full("esds", 0);
        w.descriptor(3, es);
        w.u16(0);  // ES ID
        w.u8(0);   // flags
        w.descriptor(4, dcd);
        w.u8(0x40);  // object type: audio ISO/IEC 14496-3
        w.u8(0x15);  // audio stream
        w.u8(0x00), w.u16(0x5960);
        w.u32(0x00009F68);
        w.u32(0x00008B0A);
        w.descriptor(5, dsi);
        w.bytes(t.audio_config);
        w.descriptor(6, 1);
        w.u8(2);
        w.end(esds);
    }
    w.end(entry);
    w.end(stsd);
}

void write_track(BoxWriter& w, const RecordTables& t, bool video)
{
    const RecordTrackTables& tr = video ? t.video : t.audio;
    size_t trak = w.begin("trak");
    write_tkhd(w, video ? kVideoTrackId : kAudioTrackId, tr.duration_ms, video);
    size_t mdia = w.begin("mdia");
    size_t mdhd = w.full("mdhd", 0);
    w.u32(kFixedTime);
    w.u32(kFixedTime);
    w.u32(1000);
    w.u32(clamp32(tr.duration_ms));
    w.u16(0x55C4);
    w.u16(0);
    w.end(mdhd);
    size_t hdlr = w.full("hdlr", 0);
    w.u32(0);
    w.fourcc(video ? "vide" : "soun");
    w.zeros(12);
    w.fourcc(video ? "vide" : (t.music ? "musi" : "soun"));
    w.u8(0);
    w.end(hdlr);
    size_t minf = w.begin("minf");
    if (video) {
        size_t vmhd = w.full("vmhd", 1);
        w.zeros(8);
        w.end(vmhd);
    } else {
        size_t smhd = w.full("smhd", 0);
        w.zeros(4);
        w.end(smhd);
    }
    size_t dinf = w.begin("dinf");
    size_t dref = w.full("dref", 0);
    w.u32(1);
    // Flag 1 says the samples lie in this same file, so the entry carries no location.
    size_t url = w.full("url ", 1);
    w.end(url);
    w.end(dref);
    w.end(dinf);
    size_t stbl = w.begin("stbl");
    write_stts(w, tr.durations);
    size_t stsz = w.full("stsz", 0);
    // Zero means there is no common sample size, so a size for each sample follows the count.
    w.u32(0);
    w.u32(uint32_t(tr.sizes.size()));
    for (uint32_t s : tr.sizes)
        w.u32(s);
    w.end(stsz);
    write_stsc(w, tr.chunk_samples, video ? kRecordVideoChunkSamples : kRecordAudioChunkSamples);
    if (video) {
        size_t stss = w.full("stss", 0);
        w.u32(uint32_t(t.sync_samples.size()));
        for (uint32_t s : t.sync_samples)
            w.u32(s);
        w.end(stss);
        write_video_stsd(w, t);
    } else {
        write_audio_stsd(w, t);
    }
    size_t stco = w.full("stco", 0);
    w.u32(uint32_t(tr.chunk_offsets.size()));
    for (uint32_t o : tr.chunk_offsets)
        w.u32(o);
    w.end(stco);
    w.end(stbl);
    w.end(minf);
    w.end(mdia);
    w.end(trak);
}

// The tables must agree before they are written, since each becomes its own box and a reader
// combines them by index. Chunks of 15, 15 and 3 need exactly 33 sizes and 33 durations. A track
// without samples is refused as well.
bool consistent(const RecordTrackTables& tr)
{
    if (tr.sizes.empty() || tr.durations.size() != tr.sizes.size())
        return false;
    if (tr.chunk_offsets.size() != tr.chunk_samples.size())
        return false;
    uint64_t n = 0;
    for (uint32_t c : tr.chunk_samples)
        n += c;
    return n == tr.sizes.size();
}

}  // namespace

void record_file_head(uint8_t out[kRecordHeadSize])
{
    // Bytes 0 to 31 are the ftyp box, 32 to 35 the mdat size still at zero, and 36 to 39 the mdat
    // name.
    static const uint8_t head[kRecordHeadSize] = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'j', 'x', 's', '3', '5', '1',
                                                  '2', ' ', 'j', 'x', 'm', '3', 'k', '3', 'g', '1', '3', 'g', 'p', '5',
                                                  'a', 'v', 'c', '1', 0,   0,   0,   0,   'm', 'd', 'a', 't'};
    std::memcpy(out, head, kRecordHeadSize);
}

std::vector<uint8_t> record_build_moov(const RecordTables& t)
{
    const bool video = t.kind == 0;
    // Audio is required in both kinds of recording; the video tables count only when kind is 0. An
    // empty vector is the one sign of refusal the caller gets.
    if (!consistent(t.audio) || (video && !consistent(t.video)))
        return {};
    if (video && (t.sps.empty() || t.pps.empty()))
        return {};
    // AAC cannot be described without its config, which goes into the esds box; MPEG audio has no
    // such box.
    if (t.audio_kind != kRecordAudioMpeg && t.audio_config.empty())
        return {};
    BoxWriter w;
    size_t moov = w.begin("moov");
    size_t mvhd = w.full("mvhd", 0);
    w.u32(kFixedTime);
    w.u32(kFixedTime);
    w.u32(1000);
    w.u32(clamp32(std::max(video ? t.video.duration_ms : 0, t.audio.duration_ms)));
    w.u32(0x00010000);
    w.u16(0x0100);
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(kAudioTrackId + 1);  // above every track ID in use
    w.end(mvhd);
    if (video)
        write_track(w, t, true);
    write_track(w, t, false);
    w.end(moov);
    // out is a member, so returning it without the move would copy the whole header.
    return std::move(w.out);
}

uint64_t record_moov_bound(const RecordTables& t)
{
    // The fixed boxes of both tracks with their sample entries take about 1.1 KB; per
    // sample at most a size, a time entry and a key entry, per chunk an offset and a
    // sample-to-chunk entry.
    return 2048 + t.sps.size() + t.pps.size() + t.audio_config.size() + 16 * uint64_t(t.video.sizes.size()) +
           12 * uint64_t(t.audio.sizes.size()) +
           16 * uint64_t(t.video.chunk_offsets.size() + t.audio.chunk_offsets.size() + 2);
}
