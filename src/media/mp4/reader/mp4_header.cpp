// The player's header reader: boxes are read whole into memory and parsed with
// bounds checks; every count is checked against its box before anything is sized
// from it.
#include "media/mp4/reader/mp4_header.h"

#include <cstring>
#include <memory>
#include <new>

#include "media/mp4/reader/box_stream.h"
#include "media/mp4/reader/byte_reader.h"

using mp4detail::ByteReader;

namespace {

constexpr uint32_t kVide = mp4_fourcc("vide");
constexpr uint32_t kSoun = mp4_fourcc("soun");
constexpr size_t kFtypKept = 256;  // brands beyond this are not kept

// One box header cut from a buffer. `size` counts the 8 header bytes and `body_size` does not;
// `body` points into the caller's buffer, so a Box must not outlive those bytes.
struct Box {
    uint32_t size;
    uint32_t type;
    const uint8_t* body;
    size_t body_size;
};

// Calls visit(box) for each child in [p, p + n); -1 on a size that does not fit.
template <class Visit>
int for_each_box(const uint8_t* p, size_t n, Visit visit)
{
    // `pos` cannot pass `n`, because each size is checked against what is left, so `n - pos` does
    // not wrap. Fewer than 8 trailing bytes end the walk without an error.
    size_t pos = 0;
    while (n - pos >= 8) {
        uint32_t size = mp4_be32(p + pos);
        uint32_t type = mp4_be32(p + pos + 4);
        // A size below 8 does not cover its own header, and 0 would keep the walk in place for
        // ever. The special sizes 0 and 1 therefore fail the walk too.
        if (size < 8 || size > n - pos)
            return -1;
        // A nonzero result from the visitor stops the walk and comes back as -1, so nested walks
        // hand a failure up to the outermost one.
        if (visit(Box{size, type, p + pos + 8, size_t(size) - 8}) != 0)
            return -1;
        pos += size;
    }
    return 0;
}

// Reads `count` entries of `words` u32 each behind the version/flags and count words.
bool table_fits(const Box& b, size_t header, uint32_t count, size_t entry)
{
    // The product is taken in 64 bits: 0x20000000 entries of 8 bytes make 0x100000000, which would
    // be 0 in 32 bits and seem to fit. The header test comes first so that the subtraction cannot
    // wrap.
    return b.body_size >= header && uint64_t(count) * entry <= b.body_size - header;
}

// Turns a failed allocation into a false return, so a count that fits its box but not the memory
// ends as an ordinary parse failure.
template <class V>
bool sized(V& v, size_t n)
{
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Walks the descriptors without recursion. Each one is cut into its own reader `s`, limited to its
// declared length. For tags 3 and 4 the outer reader is then replaced by what `s` has left behind
// the fixed fields, so nested descriptors are met by the same loop.
int parse_esds(const Box& b, PlaybackTrack& t)
{
    ByteReader r{b.body, b.body_size};
    t.esds_version_flags = r.u32();
    Mp4hdrEsDescriptor& d = t.esd;
    while (r.has(2)) {
        uint8_t tag = r.u8();
        uint32_t len = r.descriptor_size();
        // Checked before `s` is built, because nothing later compares `len` with the bytes of the
        // enclosing reader.
        if (r.bad || len > r.n - r.pos)
            return -1;
        ByteReader s{r.p + r.pos, len};
        r.skip(len);
        switch (tag) {
        case 3: {
            d.tag = tag;
            d.length = len;
            d.es_id = s.u16();
            // One byte packs three flags and the priority: 0x9F gives dependence 1, URL 0, OCR 0
            // and priority 31. The flags decide which optional fields follow, so these must be
            // read in exactly this order.
            uint8_t f = s.u8();
            d.stream_dependence = f >> 7;
            d.url_flag = (f >> 6) & 1;
            d.ocr_stream = (f >> 5) & 1;
            d.priority = f & 0x1F;
            if (d.stream_dependence)
                d.depends_on_es_id = s.u16();
            if (d.url_flag) {
                uint8_t ul = s.u8();
                if (const uint8_t* u = s.bytes(ul))
                    d.url.assign(reinterpret_cast<const char*>(u), ul);
            }
            if (d.ocr_stream)
                d.ocr_es_id = s.u16();
            if (s.bad)
                return -1;
            // The descriptors nested in the ES descriptor follow in the same walk.
            r = ByteReader{s.p + s.pos, s.n - s.pos};
            break;
        }
        case 4: {
            d.object_type = s.u8();
            // The stream type is the upper six bits: 0x15 gives type 5 and up-stream 0.
            uint8_t st = s.u8();
            d.stream_type = st >> 2;
            d.up_stream = (st >> 1) & 1;
            d.buffer_size = uint32_t(s.u8()) << 16 | s.u16();
            d.max_bit_rate = s.u32();
            d.avg_bit_rate = s.u32();
            if (s.bad)
                return -1;
            r = ByteReader{s.p + s.pos, s.n - s.pos};
            break;
        }
        // A repeated tag 5 replaces the earlier bytes. parse_stsd takes the audio object type from
        // the first of them.
        case 5: d.decoder_config.assign(s.p, s.p + s.n); break;
        case 6: ++d.sl_count; break;
        default: break;
        }
    }
    return 0;
}

// Keeps the first SPS and the first PPS. Later sets are still stepped over one by one, since the
// PPS count can be found only behind the last SPS.
int parse_avcc(const Box& b, PlaybackTrack& t)
{
    ByteReader r{b.body, b.body_size};
    for (auto& c : t.avcc)
        c = r.u8();
    // The low two bits hold the length size minus one: 0xFF gives 3 + 1 = 4.
    t.nal_length_size = uint8_t((r.u8() & 3) + 1);
    // The upper three bits are not part of the count: 0xE1 means one SPS.
    unsigned sps = r.u8() & 0x1F;
    for (unsigned i = 0; i < sps; ++i) {
        uint16_t len = r.u16();
        const uint8_t* p = r.bytes(len);
        if (!p)
            return -1;
        if (i == 0)
            t.sps.assign(p, p + len);
    }
    unsigned pps = r.u8();
    for (unsigned i = 0; i < pps; ++i) {
        uint16_t len = r.u16();
        const uint8_t* p = r.bytes(len);
        if (!p)
            return -1;
        if (i == 0)
            t.pps.assign(p, p + len);
    }
    // Catches what the loops do not: a body that ends within the leading bytes or before the PPS
    // count.
    return r.bad ? -1 : 0;
}

// Fills the track from the first sample entry; further ones are counted but not read. An entry
// type other than the four named here is still recorded and succeeds, leaving `codec` at its
// default.
int parse_stsd(const Box& b, PlaybackTrack& t)
{
    ByteReader r{b.body, b.body_size};
    r.u32();
    t.stsd_entry_count = r.u32();
    if (r.bad)
        return -1;
    // A table with no entry, or with too few bytes for one, is not an error; the track keeps its
    // defaults.
    if (t.stsd_entry_count == 0 || !r.has(16))
        return 0;
    const uint8_t* entry = r.p + r.pos;
    size_t left = r.n - r.pos;
    t.entry_size = mp4_be32(entry);
    t.entry_type = mp4_be32(entry + 4);
    if (t.entry_size < 16 || t.entry_size > left)
        return -1;
    t.data_reference_index = mp4_be16(entry + 14);
    size_t children;
    const bool video = t.entry_type == mp4_fourcc("avc1") || t.entry_type == mp4_fourcc("mp4v");
    const bool audio = t.entry_type == mp4_fourcc("mp4a") || t.entry_type == mp4_fourcc(".mp3");
    if (video) {
        // The fixed part of a video entry is 86 bytes, counted from its own size field, and the
        // child boxes start behind it. The check also covers the name copy, which reaches byte 81
        // at most.
        if (t.entry_size < 86)
            return -1;
        t.media_kind = 1;
        t.codec = t.entry_type == mp4_fourcc("avc1") ? kMp4hdrCodecAvc : kMp4hdrCodecMpeg4Video;
        t.video_width = mp4_be16(entry + 32);
        t.video_height = mp4_be16(entry + 34);
        t.frame_count = mp4_be16(entry + 48);
        // The first byte is the length of the name. The cap of 31 leaves the last byte of
        // `compressor` at zero, so the name stays terminated.
        size_t name_len = entry[50] < 31 ? entry[50] : 31;
        std::memcpy(t.compressor, entry + 51, name_len);
        children = 86;
    } else if (audio) {
        if (t.entry_size < 36)
            return -1;
        t.media_kind = 0;
        // For "mp4a" this 0 stands until the "esds" child is read below.
        t.codec = t.entry_type == mp4_fourcc(".mp3") ? kMp4hdrCodecMp3 : 0;
        children = 36;
    } else {
        return 0;
    }
    return for_each_box(entry + children, t.entry_size - children, [&](const Box& c) -> int {
        if (c.type == mp4_fourcc("avcC"))
            return parse_avcc(c, t);
        if (c.type == mp4_fourcc("esds")) {
            if (parse_esds(c, t))
                return -1;
            // The object type is the top five bits of the first configuration byte: 0x12 gives 2,
            // which is AAC-LC.
            if (t.entry_type == mp4_fourcc("mp4a") && !t.esd.decoder_config.empty())
                t.codec = t.esd.decoder_config[0] >> 3;
        }
        return 0;
    });
}

// Shared by "stts" and "ctts": splits the interleaved pairs into two arrays of equal length, so
// one index serves both.
int parse_pairs(const Box& b, std::vector<uint32_t>& first, std::vector<uint32_t>& second)
{
    if (b.body_size < 8)
        return -1;
    uint32_t count = mp4_be32(b.body + 4);
    if (!table_fits(b, 8, count, 8) || !sized(first, count) || !sized(second, count))
        return -1;
    for (uint32_t i = 0; i < count; ++i) {
        first[i] = mp4_be32(b.body + 8 + size_t(i) * 8);
        second[i] = mp4_be32(b.body + 12 + size_t(i) * 8);
    }
    return 0;
}

// `header` is the number of body bytes before the first entry: 8 behind version/flags and a count,
// 12 for "stsz", which has the fixed size as well. The caller must already have checked that the
// body holds the count it passes.
int parse_list(const Box& b, size_t header, uint32_t count, std::vector<uint32_t>& out)
{
    if (!table_fits(b, header, count, 4) || !sized(out, count))
        return -1;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = mp4_be32(b.body + header + size_t(i) * 4);
    return 0;
}

// The tables are stored as they come and are not compared with one another, so code that goes from
// one table into another has to check its indices itself.
int parse_stbl(const Box& stbl, PlaybackTrack& t)
{
    return for_each_box(stbl.body, stbl.body_size, [&](const Box& b) -> int {
        switch (b.type) {
        case mp4_fourcc("stts"): return parse_pairs(b, t.stts_counts, t.stts_deltas);
        case mp4_fourcc("ctts"): return parse_pairs(b, t.ctts_counts, t.ctts_offsets);
        case mp4_fourcc("stss"):
            if (b.body_size < 8)
                return -1;
            return parse_list(b, 8, mp4_be32(b.body + 4), t.sync_samples);
        case mp4_fourcc("stco"):
            if (b.body_size < 8)
                return -1;
            return parse_list(b, 8, mp4_be32(b.body + 4), t.chunk_offsets);
        case mp4_fourcc("stsz"):
            if (b.body_size < 12)
                return -1;
            // With a nonzero fixed size the box carries no list: `sample_sizes` gets no entries,
            // and `sample_count` is then not bounded by the size of the box.
            t.fixed_sample_size = mp4_be32(b.body + 4);
            t.sample_count = mp4_be32(b.body + 8);
            if (t.fixed_sample_size != 0)
                return 0;
            return parse_list(b, 12, t.sample_count, t.sample_sizes);
        case mp4_fourcc("stsc"): {
            if (b.body_size < 8)
                return -1;
            uint32_t count = mp4_be32(b.body + 4);
            if (!table_fits(b, 8, count, 12) || !sized(t.stsc, count))
                return -1;
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t* e = b.body + 8 + size_t(i) * 12;
                t.stsc[i] = {mp4_be32(e), mp4_be32(e + 4), mp4_be32(e + 8)};
            }
            return 0;
        }
        case mp4_fourcc("stsd"): return parse_stsd(b, t);
        default: return 0;
        }
    });
}

int parse_hdlr(const Box& b, PlaybackTrack& t)
{
    ByteReader r{b.body, b.body_size};
    t.hdlr_version_flags = r.u32();
    t.pre_defined = r.u32();
    t.handler_type = r.u32();
    for (auto& w : t.hdlr_reserved)
        w = r.u32();
    if (r.bad)
        return -1;
    // The name may be shorter than four bytes or absent; the bytes not copied keep their initial
    // zero.
    size_t n = r.n - r.pos < 4 ? r.n - r.pos : 4;
    std::memcpy(t.handler_name, r.p + r.pos, n);
    t.handler_name[4] = 0;
    return 0;
}

// With `handlers_only` the walk of "mdia" reads "hdlr" and leaves the sample tables alone, which
// keeps mp4hdr_is_music cheap. "tkhd" and "edts" are parsed in both modes and can still fail the
// track.
int parse_trak(const Box& trak, PlaybackTrack& t, bool handlers_only)
{
    t.trak_size = trak.size;
    return for_each_box(trak.body, trak.body_size, [&](const Box& b) -> int {
        if (b.type == mp4_fourcc("tkhd")) {
            ByteReader r{b.body, b.body_size};
            t.tkhd_version_flags = r.u32();
            // Version 1 stores the times and the duration in 64 bits, so the position of each
            // later field depends on this flag.
            bool wide = (t.tkhd_version_flags >> 24) == 1;
            auto time = [&] { return wide ? uint32_t((uint64_t(r.u32()) << 32 | r.u32()) & 0xFFFFFFFF) : r.u32(); };
            t.tkhd_creation = time();
            t.tkhd_modification = time();
            t.track_id = r.u32();
            r.u32();
            t.tkhd_duration = time();
            r.skip(8);
            t.layer = r.u16();
            t.alternate_group = r.u16();
            t.volume = r.u16();
            // Two reserved bytes and the 36-byte matrix lie between the volume and the picture
            // size.
            r.skip(2 + 36);
            t.width = r.u32();
            t.height = r.u32();
            return r.bad ? -1 : 0;
        }
        if (b.type == mp4_fourcc("tref")) {
            t.tref_size = b.size;
            t.tref_type = b.type;
            return 0;
        }
        if (b.type == mp4_fourcc("edts")) {
            t.edts_size = b.size;
            return for_each_box(b.body, b.body_size, [&](const Box& e) -> int {
                if (e.type != mp4_fourcc("elst"))
                    return 0;
                if (e.body_size < 8)
                    return -1;
                uint32_t count = mp4_be32(e.body + 4);
                if (!table_fits(e, 8, count, 12) || !sized(t.edits, count))
                    return -1;
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* p = e.body + 8 + size_t(i) * 12;
                    t.edits[i] = {mp4_be32(p), mp4_be32(p + 4), mp4_be16(p + 8), mp4_be16(p + 10)};
                }
                return 0;
            });
        }
        if (b.type != mp4_fourcc("mdia"))
            return 0;
        return for_each_box(b.body, b.body_size, [&](const Box& m) -> int {
            if (m.type == mp4_fourcc("hdlr"))
                return parse_hdlr(m, t);
            if (handlers_only)
                return 0;
            if (m.type == mp4_fourcc("mdhd")) {
                ByteReader r{m.body, m.body_size};
                t.mdhd_version_flags = r.u32();
                bool wide = (t.mdhd_version_flags >> 24) == 1;
                auto time = [&] { return wide ? uint32_t((uint64_t(r.u32()) << 32 | r.u32()) & 0xFFFFFFFF) : r.u32(); };
                t.mdhd_creation = time();
                t.mdhd_modification = time();
                t.time_scale = r.u32();
                t.duration = time();
                t.language = r.u16();
                return r.bad ? -1 : 0;
            }
            if (m.type != mp4_fourcc("minf"))
                return 0;
            return for_each_box(m.body, m.body_size, [&](const Box& i) -> int {
                switch (i.type) {
                case mp4_fourcc("vmhd"): t.vmhd_size = i.size; return 0;
                case mp4_fourcc("smhd"): t.smhd_size = i.size; return 0;
                case mp4_fourcc("dinf"): t.dinf_size = i.size; return 0;
                case mp4_fourcc("dref"): t.dref_size = i.size; return 0;
                case mp4_fourcc("stbl"): return parse_stbl(i, t);
                default: return 0;
                }
            });
        });
    });
}

// Accepts the children in whatever order they come. Tracks take table places in file order, and a
// place is counted before its track is parsed.
int parse_moov(const std::vector<uint8_t>& body, Mp4hdrFile* out, bool handlers_only)
{
    Mp4hdrMovie& m = out->movie;
    return for_each_box(body.data(), body.size(), [&](const Box& b) -> int {
        if (b.type == mp4_fourcc("iods")) {
            m.iods_size = b.size;
            if (b.body_size >= 4)
                m.iods_version_flags = mp4_be32(b.body);
            m.iods_body.assign(b.body, b.body + (b.body_size < 64 ? b.body_size : 64));
            return 0;
        }
        if (b.type == mp4_fourcc("mvhd")) {
            ByteReader r{b.body, b.body_size};
            m.mvhd_version_flags = r.u32();
            // In version 1 the two 64-bit times fill words 0 to 3, so the time scale is word 4 and
            // the duration words 5 and 6; in version 0 they are words 2 and 3. Either way the
            // reader ends just behind the rate, where the volume follows.
            if ((m.mvhd_version_flags >> 24) == 1) {
                for (auto& w : m.mvhd_words)
                    w = r.u32();
                m.time_scale = m.mvhd_words[4];
                m.duration = uint64_t(m.mvhd_words[5]) << 32 | m.mvhd_words[6];
            } else {
                for (int i = 0; i < 5; ++i)
                    m.mvhd_words[i] = r.u32();
                m.time_scale = m.mvhd_words[2];
                m.duration = m.mvhd_words[3];
            }
            m.volume = r.u16();
            return r.bad ? -1 : 0;
        }
        if (b.type == mp4_fourcc("trak")) {
            // The table holds 10 tracks; further ones are left out.
            if (m.track_count >= kPlaybackMaxTracks)
                return 0;
            PlaybackTrack& t = out->tracks[m.track_count++];
            return parse_trak(b, t, handlers_only);
        }
        return 0;
    });
}

// Steps over the top-level boxes, reading 8 bytes of each and the start of "ftyp", until it meets
// "moov", which it loads whole. Boxes behind "moov" are not looked at.
int read_header(mp4io::Stream* file, Mp4hdrFile* out, bool handlers_only)
{
    const uint64_t file_size = mp4io::get_size(file);
    if (file_size == 0)
        return -1;
    uint64_t pos = 0;
    uint32_t size = 0;
    for (;;) {
        if (file_size - pos < 8)
            return -1;  // no "moov"
        uint8_t h[8];
        if (mp4io::seek(file, mp4io::kFromStart, int64_t(pos)) != 0 || mp4io::read(file, h, 8) != 8)
            return -1;
        size = mp4_be32(h);
        uint32_t type = mp4_be32(h + 4);
        // Bounds the step and also the buffer below: the movie box cannot ask for more memory than
        // the file has bytes.
        if (size < 8 || size > file_size - pos)
            return -1;
        if (type == mp4_fourcc("moov"))
            break;
        if (type == mp4_fourcc("ftyp")) {
            out->movie = Mp4hdrMovie{};
            out->movie.ftyp_size = size;
            out->movie.ftyp_type = type;
            // The stream stands just behind the box header here, so the body is read without a
            // seek. The next round seeks to an absolute position, so keeping less than the whole
            // body does no harm.
            size_t keep = size - 8 < kFtypKept ? size - 8 : kFtypKept;
            if (!sized(out->movie.ftyp_body, keep) || mp4io::read(file, out->movie.ftyp_body.data(), keep) != keep)
                return -1;
        }
        pos += size;
    }
    std::vector<uint8_t> body;
    if (!sized(body, size - 8) || mp4io::read(file, body.data(), body.size()) != body.size())
        return -1;
    out->movie.moov_size = size;
    out->movie.track_count = 0;
    if (parse_moov(body, out, handlers_only))
        return -1;
    return 0;
}

}  // namespace

int mp4hdr_read(mp4io::Stream* file, Mp4hdrFile* out)
{
    if (!file || !out)
        return -1;
    *out = Mp4hdrFile{};
    if (read_header(file, out, false))
        return -1;
    // When several tracks share a handler, the last one in file order is chosen.
    for (int i = 0; i < out->movie.track_count; ++i) {
        const PlaybackTrack& t = out->tracks[i];
        if (t.handler_type == kSoun) {
            out->track_flags |= 1;
            out->audio_track = i;
        } else if (t.handler_type == kVide) {
            out->track_flags |= 2;
            out->video_track = i;
        }
    }
    Mp4hdrMovie& m = out->movie;
    if (m.time_scale == 0)
        return -1;
    // 90000 units at a scale of 600 give 150000 ms. The limit is the largest float below 2^32;
    // from there on the result saturates, because converting a float beyond the range of uint32_t
    // is undefined.
    float ms = float(m.duration) / float(m.time_scale) * 1000.0f;
    m.duration_ms = ms >= 4294967040.0f ? 0xFFFFFFFFu : uint32_t(ms);
    out->duration_ms = m.duration_ms;
    return 0;
}

int mp4hdr_is_music(const char16_t* path)
{
    mp4io::Stream* file = mp4io::open_file(path);
    if (!file)
        return 0;
    // Its own table: the storage box may ask while a file plays.
    auto table = std::unique_ptr<Mp4hdrFile>(new (std::nothrow) Mp4hdrFile);
    int result = 0;
    // A file that cannot be parsed gives 0, the same as one without a match, and still reaches the
    // close below.
    if (table && read_header(file, table.get(), true) == 0) {
        for (int i = 0; i < table->movie.track_count; ++i) {
            const PlaybackTrack& t = table->tracks[i];
            if (t.handler_type == kSoun && std::strcmp(t.handler_name, "musi") == 0)
                result = 1;
        }
    }
    mp4io::close(file);
    return result;
}
