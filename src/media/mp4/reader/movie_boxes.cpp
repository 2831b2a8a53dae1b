// The movie skeleton: header boxes, media, track and movie boxes, "ftyp", "mdat".
#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/boxes.h"

namespace {

// Handler types as stored in "hdlr". They decide whether a track gets sync times in
// CTrackBox::Read and which group of fields CTrackBox::GetInfo fills.
constexpr uint32_t kVide = mp4_fourcc("vide");
constexpr uint32_t kSoun = mp4_fourcc("soun");
constexpr uint32_t kText = mp4_fourcc("text");

// Reads a 32-bit field of a version-0 layout, or a 64-bit one of version 1.
int read_time(CBoxStream* s, bool wide, uint64_t* out)
{
    if (wide)
        return s->ReadU64(out);
    uint32_t v;
    // A 32-bit value is widened with zeros, not with its sign. A field that may be negative has to
    // be sign-extended by the caller, as the edit list does for its media time.
    int rc = s->ReadU32(&v);
    *out = v;
    return rc;
}

}  // namespace

// ---- mvhd ------------------------------------------------------------------------

int CMovieHeaderBox::Read(uint64_t size)
{
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)))
        return rc;
    // Version 1 carries 64-bit times; both layouts are read so that the fields
    // after them are never taken from the wrong place.
    bool wide = (version_flags >> 24) == 1;
    // The size counts the 8-byte box header. Version 0 is 8 + 4 + 4 * 4 + 76 + 4 = 108 bytes;
    // version 1 adds 4 bytes for each of its three 64-bit times, giving 120.
    if (size < (wide ? 120u : 108u))
        return MP4ERR_BAD_SIZE;
    // The chain stops at the first read that returns non-zero, and rc then holds that error.
    // Fields before the failing one have already been overwritten.
    if ((rc = read_time(m_stream, wide, &creation)) || (rc = read_time(m_stream, wide, &modification)) ||
        (rc = m_stream->ReadU32(&time_scale)) || (rc = read_time(m_stream, wide, &duration)) ||
        (rc = m_stream->Skip(76)) || (rc = m_stream->ReadU32(&next_track_id)))
        return rc;
    return 0;
}

// The result is the version-0 size even when a version-1 box of 120 bytes was read, so it can't be
// used to find the next box in the file.
int CMovieHeaderBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 108;
    return 0;
}

// ---- tkhd ------------------------------------------------------------------------

int CTrackHeaderBox::Read(uint64_t size)
{
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)))
        return rc;
    bool wide = (version_flags >> 24) == 1;
    // The layout is checked as in the movie header: 92 bytes with 32-bit times, and 12 more when
    // the three times are 64-bit.
    if (size < (wide ? 104u : 92u))
        return MP4ERR_BAD_SIZE;
    uint32_t reserved;
    uint16_t layer_word;
    // The 30 bytes skipped after the layer are the alternate group, the volume, a reserved word
    // and the first six matrix entries (2 + 2 + 2 + 24). That puts x and y on the translation part
    // of the matrix; the 4 bytes after them are its last entry.
    if ((rc = read_time(m_stream, wide, &creation)) || (rc = read_time(m_stream, wide, &modification)) ||
        (rc = m_stream->ReadU32(&track_id)) || (rc = m_stream->ReadU32(&reserved)) ||
        (rc = read_time(m_stream, wide, &duration)) || (rc = m_stream->Skip(8)) ||
        (rc = m_stream->ReadU16(&layer_word)) || (rc = m_stream->Skip(30)) || (rc = m_stream->ReadFixedHigh(&x)) ||
        (rc = m_stream->ReadFixedHigh(&y)) || (rc = m_stream->Skip(4)) || (rc = m_stream->ReadFixedHigh(&width)) ||
        (rc = m_stream->ReadFixedHigh(&height)))
        return rc;
    volume_word = reserved;
    layer = layer_word;
    return 0;
}

int CTrackHeaderBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 92;
    return 0;
}

// ---- elst ------------------------------------------------------------------------

int CEditListBox::Read(uint64_t size)
{
    uint32_t count;
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)) || (rc = m_stream->ReadU32(&count)))
        return rc;
    bool wide = (version_flags >> 24) == 1;
    uint64_t entry_size = wide ? 20 : 12;
    // The product is taken in 64 bits, so a huge count can't wrap round and pass. This bound must
    // come before the resize, because it ties the allocation to the box size. For example, two
    // version-0 entries need a box of at least 16 + 24 = 40 bytes.
    if (size < 16 || uint64_t(count) * entry_size > size - 16)
        return MP4ERR_BAD_SIZE;
    try {
        entries.resize(count);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    uint64_t start = 0;
    for (auto& e : entries) {
        uint64_t media_time;
        if ((rc = read_time(m_stream, wide, &e.segment_duration)) || (rc = read_time(m_stream, wide, &media_time)) ||
            (rc = m_stream->ReadU16(&e.rate_integer)) || (rc = m_stream->ReadU16(&e.rate_fraction)))
            return rc;
        // An empty edit is stored as media time -1. In version 0 that arrives as 0xFFFFFFFF, and
        // the cast through int32_t makes it -1 again instead of 4294967295.
        e.media_time = wide ? int64_t(media_time) : int64_t(int32_t(uint32_t(media_time)));
        // The start is not in the file; it is the sum of the durations before this entry.
        // Durations 500 and 300 give starts 0 and 500, so the entries must be visited in file
        // order.
        e.start = start;
        start += e.segment_duration;
    }
    return 0;
}

// An empty list counts as no box at all. Otherwise entries are counted at the version-0 width of
// 12 bytes, also when they were read from the 20-byte layout: three entries give 52.
int CEditListBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = entries.empty() ? 0 : 16 + 12 * uint32_t(entries.size());
    return 0;
}

// ---- mdhd ------------------------------------------------------------------------

int CMediaHeaderBox::Read(uint64_t size)
{
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)))
        return rc;
    bool wide = (version_flags >> 24) == 1;
    if (size < (wide ? 44u : 32u))
        return MP4ERR_BAD_SIZE;
    uint16_t lang;
    if ((rc = read_time(m_stream, wide, &creation)) || (rc = read_time(m_stream, wide, &modification)) ||
        (rc = m_stream->ReadU32(&time_scale)) || (rc = read_time(m_stream, wide, &duration)) ||
        (rc = m_stream->ReadU16(&lang)) || (rc = m_stream->Skip(2)))
        return rc;
    language = lang;
    // CTrackBox::GetInfo divides by this time scale without a test of its own, so a zero has to be
    // refused here.
    if (time_scale == 0)
        return MP4ERR_BAD_SIZE;
    return 0;
}

int CMediaHeaderBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 32;
    return 0;
}

// ---- hdlr ------------------------------------------------------------------------

int CHandlerBox::Read(uint64_t size)
{
    // The 32 bytes are the box header, 8 skipped bytes, the handler type and 12 more skipped
    // bytes. A box of exactly this size is accepted and has no name.
    if (size < 32)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->Skip(8)) || (rc = m_stream->ReadU32(&handler_type)) || (rc = m_stream->Skip(12)))
        return rc;
    has_name = size > 32;
    if (has_name) {
        try {
            name.resize(size_t(size - 32));
        } catch (const std::bad_alloc&) {
            return MP4ERR_NO_MEMORY;
        }
        if ((rc = m_stream->ReadExact(name.data(), name.size())))
            return rc;
        // The name is cut at its first zero byte. The bounded strnlen also copes with a name that
        // fills the box without a terminator.
        name.resize(strnlen(name.data(), name.size()));
    }
    return 0;
}

// The size depends on the handler type alone; the length of the name that was read plays no part.
int CHandlerBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = handler_type == kVide ? 45 : 33;
    return 0;
}

// ---- media headers ---------------------------------------------------------------

int CVideoMediaHeaderBox::Read(uint64_t size)
{
    // The media header boxes demand an exact size, not a minimum as the boxes above do, so one
    // with extra trailing bytes is refused.
    if (size != 20)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)) || (rc = m_stream->ReadU16(&graphics_mode)))
        return rc;
    for (auto& c : opcolor)
        if ((rc = m_stream->ReadU16(&c)))
            return rc;
    return 0;
}

int CVideoMediaHeaderBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 20;
    return 0;
}

int CSoundMediaHeaderBox::Read(uint64_t size)
{
    if (size != 16)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)) || (rc = m_stream->ReadU16(&balance)) ||
        (rc = m_stream->ReadU16(&reserved)))
        return rc;
    return 0;
}

int CSoundMediaHeaderBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16;
    return 0;
}

int CTextMediaHeaderBox::Read(uint64_t size)
{
    if (size != 12)
        return MP4ERR_BAD_SIZE;
    return m_stream->ReadU32(&version_flags);
}

int CTextMediaHeaderBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 12;
    return 0;
}

// ---- dref ------------------------------------------------------------------------

int CDataReferenceBox::Read(uint64_t size)
{
    if (size < 16)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->ReadU32(&version_flags)) || (rc = m_stream->ReadU32(&entry_count)))
        return rc;
    // A single reference is the limit. With none, the read succeeds at once and the entry fields
    // and the location keep the values they had.
    if (entry_count > 1)
        return MP4ERR_NOT_SUPPORTED;
    if (entry_count == 0)
        return 0;
    uint32_t entry_flags;
    // 28 is the 16 bytes up to the entry count plus the smallest entry: its size, type and flags
    // at 4 bytes each.
    if (size < 28)
        return MP4ERR_BAD_SIZE;
    if ((rc = m_stream->ReadU32(&entry_size)) || (rc = m_stream->ReadU32(&entry_type)))
        return rc;
    // Another kind of reference has its own error code, distinct from a bad size. Its size and
    // type are already stored at this point, but its body has not been read.
    if (entry_type != mp4_fourcc("url "))
        return MP4ERR_END_OF_CHILDREN;
    // The lower bound keeps the later subtraction of 12 from wrapping, and the upper bound keeps
    // the entry inside this box. An entry of exactly 12 bytes has no location string.
    if (entry_size < 12 || entry_size > size - 16)
        return MP4ERR_BAD_SIZE;
    if ((rc = m_stream->ReadU32(&entry_flags)))
        return rc;
    if (entry_size > 12) {
        try {
            location.resize(entry_size - 12);
        } catch (const std::bad_alloc&) {
            return MP4ERR_NO_MEMORY;
        }
        if ((rc = m_stream->ReadExact(location.data(), location.size())))
            return rc;
        location.resize(strnlen(location.data(), location.size()));
    }
    return 0;
}

int CDataReferenceBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 28;
    return 0;
}

// ---- ftyp, mdat ------------------------------------------------------------------

int CFileTypeBox::Read(uint64_t size)
{
    if (size < 16)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->ReadU32(&major_brand)) || (rc = m_stream->ReadU32(&minor_version)))
        return rc;
    // The brands fill the rest of the box after 16 bytes of header, major brand and minor version.
    // A size of 24 gives two brands; one to three odd bytes at the end are left unread.
    uint64_t n = (size - 16) / 4;
    try {
        compatible.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    for (auto& b : compatible)
        if ((rc = m_stream->ReadU32(&b)))
            return rc;
    return 0;
}

int CFileTypeBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 24;
    return 0;
}

// Notes where the payload begins but does not load it. Samples are fetched later through
// ReadPayload, which takes absolute stream positions and not offsets from this point.
int CMediaDataBox::Read(uint64_t size)
{
    box_size = size;
    payload_position = m_stream->Position();
    return 0;
}

int CMediaDataBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 8;
    return 0;
}

// Reads one sample at an absolute position. On entry *size is the stored length; for AVC it comes
// back as the converted length, and on overflow as the length the buffer would need. A caller can
// therefore grow its buffer and call again with the same position, after setting *size back to the
// stored length.
int CMediaDataBox::ReadPayload(uint64_t position, uint32_t* size, uint8_t* buffer, uint32_t capacity, bool avc)
{
    if (!size)
        return MP4ERR_BAD_ARG;
    if (m_stream->Position() != position) {
        if (int rc = m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(position)))
            return rc;
    }
    uint32_t n = *size;
    // Without a buffer the payload is passed over: the stream still advances by n bytes, and no
    // conversion or capacity check takes place.
    if (!buffer)
        return m_stream->Skip(n);
    if (!avc) {
        if (n > capacity) {
            *size = n;
            return MP4ERR_OVERFLOW;
        }
        return m_stream->ReadExact(buffer, n);
    }
    // AVC data goes through a scratch buffer because its length fields may be shorter than the
    // start codes that replace them. The output can then outgrow the input, so it can't be
    // converted in place.
    try {
        m_scratch.resize(n);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    if (int rc = m_stream->ReadExact(m_scratch.data(), n))
        return rc;
    return mp4_avc_to_annexb(m_scratch.data(), n, m_nal_length_size, buffer, capacity, size);
}

// Replaces the length field of each NAL unit with a 4-byte start code. With 2-byte lengths, 00 03
// AA BB CC becomes 00 00 00 01 AA BB CC, so 5 bytes grow to 7. The two buffers must not overlap.
// Malformed input leaves *out_size untouched.
int mp4_avc_to_annexb(const uint8_t* src, uint32_t n, uint32_t length_size, uint8_t* dst, uint32_t capacity,
                      uint32_t* out_size)
{
    // A length size outside 1 to 4 is treated as 4.
    const uint32_t L = length_size < 1 || length_size > 4 ? 4 : length_size;
    // First pass: check every length field and find the converted size, so that
    // nothing is written unless all of it fits.
    uint64_t needed = 0;
    for (uint32_t p = 0; p < n;) {
        if (n - p < L)
            return MP4ERR_BAD_SIZE;
        uint32_t len = 0;
        for (uint32_t i = 0; i < L; ++i)
            len = len << 8 | src[p + i];
        p += L;
        // Comparing with the remainder n - p, and not p + len with n, avoids a 32-bit wrap when
        // len is close to the maximum. It also keeps p from passing n, so the subtractions in this
        // loop can't go below zero.
        if (len > n - p)
            return MP4ERR_BAD_SIZE;
        needed += 4 + uint64_t(len);
        p += len;
    }
    // A null destination takes the same path, which makes it a way to ask for the size. The sum is
    // kept in 64 bits and capped for the report, since a 1-byte length of zero already turns one
    // byte into four.
    if (needed > capacity || !dst) {
        *out_size = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(needed);
        return MP4ERR_OVERFLOW;
    }
    uint8_t* out = dst;
    // The second pass reads the lengths again without checks; it relies on the first pass having
    // accepted the same bytes and the same L.
    for (uint32_t p = 0; p < n;) {
        uint32_t len = 0;
        for (uint32_t i = 0; i < L; ++i)
            len = len << 8 | src[p + i];
        p += L;
        out[0] = 0;
        out[1] = 0;
        out[2] = 0;
        out[3] = 1;
        std::memcpy(out + 4, src + p, len);
        out += 4 + len;
        p += len;
    }
    *out_size = uint32_t(needed);
    return 0;
}

// ---- mdia ------------------------------------------------------------------------

int CMediaBox::Read(uint64_t size)
{
    // The children have to be parsed before they can be looked up, so the order of these two calls
    // matters.
    if (int rc = CContainerBox::Read(size))
        return rc;
    return FindChildren();
}

// ---- trak ------------------------------------------------------------------------

int CTrackBox::FindChildren()
{
    m_tkhd = static_cast<CTrackHeaderBox*>(FindChild(nullptr, mp4_fourcc("tkhd")));
    m_edts = static_cast<CContainerBox*>(FindChild(nullptr, mp4_fourcc("edts")));
    m_mdia = static_cast<CMediaBox*>(FindChild(nullptr, mp4_fourcc("mdia")));
    // The track header and the media box are required. The edit container is optional, so m_edts
    // may stay null after a successful read.
    if (!m_tkhd || !m_mdia)
        return MP4ERR_MISSING_BOX;
    return 0;
}

int CTrackBox::Read(uint64_t size)
{
    if (int rc = CContainerBox::Read(size))
        return rc;
    if (int rc = FindChildren())
        return rc;
    // The handler and entry type are copied here, and the sample index is tied to the media box's
    // tables. Sample reads depend on this, so they are valid only after Read has succeeded.
    m_handler = m_mdia->hdlr->handler_type;
    m_entry_type = m_mdia->stsd->entry_type();
    m_index.Setup(m_mdia->stts, m_mdia->stsc, m_mdia->stsz, m_mdia->stco);
    // Sync times are built for video tracks that have a sync table; other tracks go without them.
    if (m_handler == kVide && m_mdia->stss) {
        const auto& list = m_mdia->stss->samples();
        if (int rc = m_index.BuildSyncTimes(uint32_t(list.size()), list.data(), m_option != 0))
            return rc;
    }
    return 0;
}

int CTrackBox::GetSize(uint32_t* out_size, CBoxStream* stream, int skip_empty)
{
    // With skip_empty set, a track from which no sample has been read counts as zero bytes. This
    // ties the result to m_reads, which ReadSample and PrepareConfig take care to keep right.
    if (skip_empty && m_reads == 0) {
        if (!out_size)
            return MP4ERR_BAD_ARG;
        *out_size = 0;
        return 0;
    }
    return CContainerBox::GetSize(out_size, stream, skip_empty);
}

uint32_t CTrackBox::GetTrackId() const { return m_tkhd ? m_tkhd->track_id : 0; }

uint64_t CTrackBox::GetMediaDuration() const { return m_mdia && m_mdia->mdhd ? m_mdia->mdhd->duration : 0; }

uint32_t CTrackBox::media_time_scale() const { return m_mdia && m_mdia->mdhd ? m_mdia->mdhd->time_scale : 0; }

uint32_t CTrackBox::GetLargestSampleSize() const { return m_mdia && m_mdia->stsz ? m_mdia->stsz->largest() : 0; }

// Zero can mean an absent table as well as an empty one. In MP4 an absent sync table means that
// every sample is a sync sample, so zero must not be taken as "no sync samples".
uint32_t CTrackBox::GetSyncCount() const { return m_mdia && m_mdia->stss ? m_mdia->stss->entry_count() : 0; }

CAVCSpecificBox* CTrackBox::avcc() const
{
    if (!m_mdia || !m_mdia->stsd)
        return nullptr;
    return static_cast<CAVCSpecificBox*>(m_mdia->stsd->FindChild(nullptr, mp4_fourcc("avcC")));
}

CESDBox* CTrackBox::esds() const
{
    if (!m_mdia || !m_mdia->stsd)
        return nullptr;
    return static_cast<CESDBox*>(m_mdia->stsd->FindChild(nullptr, mp4_fourcc("esds")));
}

// Moves the index to time t, in media time scale units, and then reads the sample found there. The
// delta is optional and is written only when the read succeeds.
int CTrackBox::ReadSampleAtTime(uint64_t t, uint8_t* buffer, uint32_t capacity, uint32_t* out_size, uint32_t* out_delta)
{
    if (int rc = m_index.SeekTime(t))
        return rc;
    if (int rc = ReadSample(buffer, capacity, out_size))
        return rc;
    if (out_delta)
        *out_delta = m_index.SampleDelta();
    return 0;
}

// Reads the sample the index stands on, without stepping to the next one; the caller has to seek
// in between. The first successful read also puts the decoder configuration in front of the data
// for "avc1", and for "mp4v" if m_prepend is set.
int CTrackBox::ReadSample(uint8_t* buffer, uint32_t capacity, uint32_t* out_size)
{
    if (!out_size)
        return MP4ERR_BAD_ARG;
    uint64_t position = m_index.SamplePosition();
    uint32_t size = m_index.SampleSize();
    // A sample that runs past the end of the file is a table fault, not a
    // reason to ask the caller for a larger buffer.
    if (position > m_stream->FileSize() || size > m_stream->FileSize() - position)
        return MP4ERR_BAD_SIZE;
    // The size reported here is that of the stored sample alone, without a configuration prefix.
    // Conversion never makes an AVC sample shorter, so a buffer that fails this test could not
    // have held the result either.
    if (!buffer || capacity < size) {
        *out_size = size;
        return MP4ERR_BAD_ARG;
    }
    if (position < 1 || size < 1)
        return MP4ERR_BAD_SIZE;
    if (!m_mdia || !m_mdia->stsd)
        return MP4ERR_MISSING_BOX;
    if (!m_mdat)
        return MP4ERR_MISSING_BOX;

    // Taken before the counter goes up below, because the clean-up after the payload read needs
    // the answer too.
    const bool first = m_reads == 0;
    const bool avc = m_entry_type == mp4_fourcc("avc1");
    uint32_t prefix = 0;
    if (first && m_entry_type == mp4_fourcc("mp4v")) {
        CESDBox* e = esds();
        if (!e)
            return MP4ERR_MISSING_BOX;
        uint32_t dsi = uint32_t(e->decoder_specific().size());
        // Room for the configuration is demanded even when m_prepend is off and nothing is copied.
        // With 30 bytes of configuration and a sample of 1000, the buffer must hold 1030.
        if (uint64_t(capacity) < uint64_t(dsi) + size) {
            *out_size = dsi + size;
            return MP4ERR_BAD_ARG;
        }
        if (m_prepend) {
            std::memcpy(buffer, e->decoder_specific().data(), dsi);
            prefix = dsi;
        }
    } else if (first && avc) {
        CAVCSpecificBox* c = avcc();
        if (c) {
            for (const auto* list : {&c->sps(), &c->pps()}) {
                for (const auto& set : *list) {
                    // The test includes the sample itself, so prefix + size never exceeds the
                    // capacity. The subtraction capacity - prefix further down relies on that.
                    if (uint64_t(prefix) + set.size() + size > capacity) {
                        *out_size = prefix + uint32_t(set.size()) + size;
                        return MP4ERR_OVERFLOW;
                    }
                    // Parameter sets are copied just as the configuration box holds them, SPS
                    // before PPS; no start code is added at this point.
                    std::memcpy(buffer + prefix, set.data(), set.size());
                    prefix += uint32_t(set.size());
                }
            }
        }
    }
    if (avc) {
        CAVCSpecificBox* c = avcc();
        // The length size is kept in the media data box and not passed with the read, so it has to
        // be set before each AVC payload. Without an "avcC" box, 4 is assumed.
        m_mdat->set_nal_length_size(c ? c->nal_length_size() : 4);
    }
    ++m_reads;
    uint32_t got = size;
    int rc = m_mdat->ReadPayload(position, &got, buffer + prefix, capacity - prefix, avc);
    if (rc) {
        // Taking the count back makes the next attempt a first read again. Otherwise a retry with
        // a larger buffer would return the sample without its configuration.
        --m_reads;
        if (rc == MP4ERR_OVERFLOW)
            *out_size = prefix + got;
        return rc;
    }
    if (first && m_entry_type == mp4_fourcc("mp4v")) {
        // A sample that repeats the visual object sequence header in front of the
        // frame loses those 18 bytes: the configuration in front already has them.
        uint8_t* s = buffer + prefix;
        if (got >= 18 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0) {
            std::memmove(s, s + 18, got - 18);
            got -= 18;
        }
    }
    *out_size = prefix + got;
    return 0;
}

// Writes just the configuration that belongs in front of a sample and reports the room for both.
// SPS and PPS of 20 and 5 bytes with a sample of 1000 give *prefix 25 and *needed 1025. A null
// buffer returns the overflow code with *needed filled in, which serves as a size query.
int CTrackBox::ConfigPrefix(uint8_t* buffer, uint32_t capacity, uint32_t sample_size, uint32_t* prefix,
                            uint32_t* needed)
{
    *prefix = 0;
    uint64_t total = 0;
    if (m_entry_type == mp4_fourcc("avc1")) {
        if (CAVCSpecificBox* c = avcc())
            for (const auto* list : {&c->sps(), &c->pps()})
                for (const auto& set : *list)
                    total += set.size();
    } else if (m_entry_type == mp4_fourcc("mp4v")) {
        if (CESDBox* e = esds())
            total = e->decoder_specific().size();
    }
    uint64_t all = total + sample_size;
    *needed = all > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(all);
    if (all > capacity || !buffer)
        return MP4ERR_OVERFLOW;
    if (m_entry_type == mp4_fourcc("avc1")) {
        if (CAVCSpecificBox* c = avcc())
            for (const auto* list : {&c->sps(), &c->pps()})
                for (const auto& set : *list) {
                    std::memcpy(buffer + *prefix, set.data(), set.size());
                    *prefix += uint32_t(set.size());
                }
    } else if (m_entry_type == mp4_fourcc("mp4v") && m_prepend) {
        if (CESDBox* e = esds()) {
            std::memcpy(buffer, e->decoder_specific().data(), e->decoder_specific().size());
            *prefix = uint32_t(e->decoder_specific().size());
        }
    }
    return 0;
}

// Fills m_config from the first source that applies: a fixed block for "sevc", the "esds" box, or
// else the first sample. It is cleared first, so a failure leaves it empty and not with an earlier
// result.
int CTrackBox::PrepareConfig()
{
    m_config.clear();
    if (m_entry_type == mp4_fourcc("sevc")) {
        // Six values are given for sixteen places; the language sets the other ten to zero.
        static const uint8_t kEvrc[16] = {0x16, 0x04, 0x0A, 0x03, 0x02, 0x01};
        m_config.assign(kEvrc, kEvrc + 16);
        return 0;
    }
    if (CESDBox* e = esds()) {
        m_config = e->decoder_specific();
        return 0;
    }
    if (!m_mdia || !m_mdia->stsz)
        return MP4ERR_BAD_SIZE;
    // Without a configuration box, the first sample carries the configuration.
    uint32_t size = m_mdia->stsz->GetSampleSize(0);
    // The size comes from the file's own table, so it is held against the file size before that
    // much memory is requested.
    if (size == 0 || size > m_stream->FileSize())
        return MP4ERR_BAD_SIZE;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    uint32_t saved = m_reads;
    m_reads = 1;  // no prefix in front of it
    uint32_t got = 0;
    // This moves the shared index to the first sample and does not move it back. A caller that was
    // placed elsewhere has to seek again before its next ReadSample.
    int rc = m_index.SeekSample(0, true);
    if (rc == 0)
        rc = ReadSample(buffer.data(), size, &got);
    // Restored on success and failure alike, so this internal read does not count: the caller's
    // first sample still gets its prefix, and GetSize still sees an unread track as empty.
    m_reads = saved;
    if (rc)
        return rc;
    buffer.resize(got);
    m_config = std::move(buffer);
    return 0;
}

// The second is scaled in 64 bits: 2 at a time scale of 90000 seeks to 180000. The index stays on
// the sample found, so a following ReadSample would read that one.
int CTrackBox::OffsetAtSecond(uint32_t s, uint64_t* out_offset)
{
    if (!out_offset)
        return MP4ERR_BAD_ARG;
    if (int rc = m_index.SeekTime(uint64_t(s) * media_time_scale()))
        return rc;
    *out_offset = m_index.SamplePosition();
    return 0;
}

int CTrackBox::GetInfo(Mp4TrackInfo* out) const
{
    if (!out || !m_mdia)
        return MP4ERR_BAD_ARG;
    // The result is built in a local and moved out at the end, so the early error return leaves
    // the caller's structure unchanged.
    Mp4TrackInfo info;
    const CMediaHeaderBox* mdhd = m_mdia->mdhd;
    const CSampleDescriptionBox* stsd = m_mdia->stsd;
    info.handler = m_handler;
    info.track_id = GetTrackId();
    info.time_scale = mdhd->time_scale;
    uint64_t d = mdhd->duration;
    // From one second up, doubles are used because d * 1000 could overflow 64 bits. The cap is
    // needed since converting a too large double to uint32_t is undefined. Below one second d fits
    // in 32 bits, so integers are exact enough: 45000 at 90000 gives 500.
    if (d >= mdhd->time_scale) {
        double ms = double(d) / double(mdhd->time_scale) * 1000.0;
        info.duration_ms = ms >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(ms);
    } else {
        info.duration_ms = uint32_t(d * 1000 / mdhd->time_scale);
    }
    info.handler_name = m_mdia->hdlr->name;
    if (m_handler == kVide) {
        info.visual = stsd->GetVisualEntry();
        info.width = info.visual.width;
        info.height = info.visual.height;
        uint32_t samples = m_mdia->stsz ? m_mdia->stsz->sample_count() : 0;
        // Samples times frames per sample, divided by the duration in seconds. With one frame per
        // sample, 300 samples lasting 300300 units at 30000 give about 29.97. A zero duration
        // yields 1.0 to avoid the division.
        info.frame_rate =
            d == 0 ? 1.0 : double(info.visual.frame_count) * double(samples) * double(mdhd->time_scale) / double(d);
        if (m_entry_type == mp4_fourcc("s263")) {
            if (auto* h = static_cast<CH263SpecificBox*>(
                    const_cast<CSampleDescriptionBox*>(stsd)->FindChild(nullptr, mp4_fourcc("d263")))) {
                info.d263_vendor = h->vendor;
                info.d263_level_profile = h->level_profile;
            }
        }
    } else if (m_handler == kSoun) {
        info.width = m_tkhd->width;
        info.height = m_tkhd->height;
        info.sound = stsd->GetSoundEntry();
        const uint32_t t = m_entry_type;
        if (t == mp4_fourcc("mp4a") || t == mp4_fourcc("mp3a")) {
            info.has_audio_format = true;
            info.audio_format = {2, info.sound.channels, info.sound.sample_rate, info.sound.sample_size};
        } else if (t == mp4_fourcc("samr") || t == mp4_fourcc("sawb")) {
            info.has_audio_format = true;
            // For AMR the channel count, rate and sample size are fixed by the codec type, and
            // what the sound entry says is not used. The "mp4a" branch above does take them from
            // the entry.
            info.audio_format = {2, 1, t == mp4_fourcc("samr") ? 8000u : 16000u, 16};
            if (auto* a = static_cast<CAMRSpecificBox*>(
                    const_cast<CSampleDescriptionBox*>(stsd)->FindChild(nullptr, mp4_fourcc("damr")))) {
                info.damr_vendor = a->vendor;
                info.damr_mode_word = a->period_frames;
                info.damr_mode_set = a->mode_set;
            }
        } else if (t == mp4_fourcc("sevc") || t == mp4_fourcc("sqcp")) {
            info.has_audio_format = true;
            info.audio_format = {2, 1, 8000, 16};
        }
    } else if (m_handler == kText) {
        info.width = m_tkhd->width;
        info.height = m_tkhd->height;
        info.x = m_tkhd->x;
        info.y = m_tkhd->y;
        info.language = mdhd->language;
        info.text = stsd->GetTextEntries();
    }
    *out = std::move(info);
    return 0;
}

// ---- moov ------------------------------------------------------------------------

CTrackBox* CMovieBox::FindTrack(uint32_t handler) const
{
    // Passing the last match back to FindChild continues the search after it. The first track with
    // the handler wins, and a movie without one gives null.
    for (CBox* c = FindChild(nullptr, mp4_fourcc("trak")); c; c = FindChild(c, mp4_fourcc("trak"))) {
        auto* t = static_cast<CTrackBox*>(c);
        if (t->handler() == handler)
            return t;
    }
    return nullptr;
}

// Null when the movie has no "mvhd" child, so the caller has to test the result.
CMovieHeaderBox* CMovieBox::GetMovieHeader() const
{
    return static_cast<CMovieHeaderBox*>(FindChild(nullptr, mp4_fourcc("mvhd")));
}
