// Sample descriptions ("stsd") and the decoder configuration boxes inside them.
#include <cstring>
#include <new>

#include "media/mp4/reader/boxes.h"
#include "media/mp4/reader/byte_reader.h"

using mp4detail::ByteReader;

namespace {

// Parses the sample description box of an MP4 track and the configuration boxes inside its
// entries, and works out the sizes they take. CSampleDescriptionBox::Read checks the first entry's
// header, chooses a reader by entry type, and for some types has ReadChildren load the nested
// boxes before it looks up esds. For mp4a, that child's object type and decoder bytes then replace
// values taken from the entry. Sizes given to the box Read methods include the 8-byte header,
// which the stream has already passed.
int read_body(CBoxStream* s, uint64_t size, std::vector<uint8_t>* out)
{
    if (size < 8)
        return MP4ERR_BAD_SIZE;
    try {
        out->resize(size_t(size - 8));
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    return s->ReadExact(out->data(), out->size());
}

// The position in this table is the frequency index of an AAC configuration, so the order must not
// change; index 4 is 44100.
constexpr uint32_t kSampleRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};

bool is_plain_video(uint32_t t)
{
    switch (t) {
    case 0x33495631:  // 3IV1
    case 0x33495632:  // 3IV2
    case mp4_fourcc("DIVX"):
    case mp4_fourcc("H263"):
    case mp4_fourcc("SVQ1"):
    case mp4_fourcc("SVQ3"):
    case mp4_fourcc("VP31"):
    case mp4_fourcc("h263"):
    case mp4_fourcc("jpeg"):
    case 0x6D6A7061:  // mjpa
    case 0x6D6A7062:  // mjpb
        return true;
    default: return false;
    }
}

// These types need only the fixed sound fields. The last two numbers are the two before them with
// their bytes reversed.
bool is_plain_sound(uint32_t t)
{
    switch (t) {
    case mp4_fourcc("sevc"):
    case mp4_fourcc("sqcp"):
    case mp4_fourcc("twos"):
    case mp4_fourcc("sowt"):
    case mp4_fourcc("raw "):
    case mp4_fourcc("alaw"):
    case mp4_fourcc("ulaw"):
    case mp4_fourcc("ima4"):
    case mp4_fourcc(".mp3"):
    case mp4_fourcc("QDM2"):
    case 0x6D730002:
    case 0x6D730011:
    case 0x0200736D:
    case 0x1100736D: return true;
    default: return false;
    }
}

}  // namespace

uint32_t mp4_sampling_rate(unsigned index) { return index < 12 ? kSampleRates[index] : 0; }

// ---- stsd ------------------------------------------------------------------------

int CSampleDescriptionBox::ReadVisual(uint64_t entry_start, uint32_t entry_size, bool with_children)
{
    // Both limits count from the entry's size field: the resolutions end at 32 + 2 + 2 + 4 + 4 =
    // 44, and the fields up to the depth and its padding end at 86, where child boxes begin.
    const uint32_t fixed = with_children ? 86 : 44;
    if (entry_size < fixed)
        return MP4ERR_BAD_SIZE;
    int rc;
    uint16_t w, h, frames, depth;
    uint32_t hr, vr;
    if ((rc = m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(entry_start + 32))) || (rc = m_stream->ReadU16(&w)) ||
        (rc = m_stream->ReadU16(&h)) || (rc = m_stream->ReadFixedHigh(&hr)) || (rc = m_stream->ReadFixedHigh(&vr)))
        return rc;
    m_visual.width = w;
    m_visual.height = h;
    m_visual.h_resolution = hr;
    m_visual.v_resolution = vr;
    if (!with_children)
        return 0;
    if ((rc = m_stream->Skip(4)) || (rc = m_stream->ReadU16(&frames)) || (rc = m_stream->Skip(32)) ||
        (rc = m_stream->ReadU16(&depth)) || (rc = m_stream->Skip(2)))
        return rc;
    m_visual.frame_count = frames;
    m_visual.depth = depth;
    return ReadChildren(entry_size - fixed);
}

int CSampleDescriptionBox::ReadSound(uint64_t entry_start, uint32_t entry_size, bool with_children)
{
    if (entry_size < 36)
        return MP4ERR_BAD_SIZE;
    int rc;
    uint16_t channels, bits;
    uint32_t rate;
    if ((rc = m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(entry_start + 24))) ||
        (rc = m_stream->ReadU16(&channels)) || (rc = m_stream->ReadU16(&bits)) || (rc = m_stream->Skip(4)) ||
        (rc = m_stream->ReadFixedHigh(&rate)))
        return rc;
    // For mp4a these are provisional: Read may replace the channels and the rate from the decoder
    // configuration.
    m_sound.channels = channels;
    m_sound.sample_size = bits;
    m_sound.sample_rate = rate;
    if (!with_children)
        return 0;
    return ReadChildren(entry_size - 36);
}

int CSampleDescriptionBox::ReadText(uint64_t entry_start, uint32_t entry_size)
{
    // The fixed part of a timed-text entry ends at byte 46, where the font table starts.
    if (entry_size < 46 + 10)
        return MP4ERR_BAD_SIZE;
    std::vector<uint8_t> body;
    // read_body takes a size that includes the header, so the stream must first stand 8 bytes into
    // the entry.
    if (int rc = m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(entry_start + 8)))
        return rc;
    if (int rc = read_body(m_stream, entry_size, &body))
        return rc;
    ByteReader r{body.data(), body.size()};
    r.skip(8);  // reserved and data reference index
    Mp4TextRecord t;
    uint32_t display = r.u32();
    t.scroll_in = (display & 0x20) ? 1 : 0;
    t.scroll_out = (display & 0x40) ? 1 : 0;
    // Bits 7 and 8 of the flag word select the direction: a word of 0x80 gives index 1 and so
    // direction 4.
    static const uint32_t kDirection[4] = {2, 4, 1, 3};
    t.scroll_direction = kDirection[(display >> 7) & 3];
    t.fill_text_region = (display & 0x40000) ? 1 : 0;
    t.write_vertically = (display & 0x20000) ? 1 : 0;
    t.continuous_karaoke = (display & 0x800) ? 1 : 0;
    auto justification = [](uint8_t v) -> uint32_t { return v == 0 ? 1 : v == 1 ? 3 : 2; };
    t.h_justification = justification(r.u8());
    t.v_justification = justification(r.u8());
    for (auto& b : t.background)
        b = r.u8();
    t.top = int16_t(r.u16());
    t.left = int16_t(r.u16());
    t.bottom = int16_t(r.u16());
    t.right = int16_t(r.u16());
    t.style_start = r.u16();
    t.style_end = r.u16();
    t.font_id = r.u16();
    t.face_style = r.u8();
    t.font_size = r.u8();
    for (auto& b : t.text_color)
        b = r.u8();
    uint32_t ftab_size = r.u32();
    uint32_t ftab_type = r.u32();
    // ftab_size counts its own 8-byte header plus at least the 2-byte font count. Testing for less
    // than 10 first keeps ftab_size - 8 from wrapping here and in the reader below.
    if (r.bad || ftab_type != mp4_fourcc("ftab") || ftab_size < 10 || ftab_size - 8 > r.n - r.pos)
        return MP4ERR_BAD_SIZE;
    ByteReader f{body.data() + r.pos, ftab_size - 8};
    uint16_t fonts = f.u16();
    for (uint16_t i = 0; i < fonts && !f.bad; ++i) {
        Mp4FontRecord font;
        font.font_id = f.u16();
        uint8_t len = f.u8();
        const uint8_t* name = f.bytes(len);
        if (!name)
            break;
        font.name.assign(reinterpret_cast<const char*>(name), len);
        t.fonts.push_back(std::move(font));
    }
    if (f.bad)
        return MP4ERR_BAD_SIZE;
    // The record joins m_text only once the whole entry has parsed, so a rejected entry leaves no
    // half-filled record behind.
    try {
        m_text.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    return 0;
}

int CSampleDescriptionBox::Read(uint64_t size)
{
    if (size < 16)
        return MP4ERR_BAD_SIZE;
    const uint64_t start = m_stream->Position();
    const uint64_t end = start + size - 8;
    int rc;
    if ((rc = m_stream->ReadU32(&m_version_flags)) || (rc = m_stream->ReadU32(&m_entry_count)))
        return rc;
    // No entry, or no room for an entry's size and type, makes an empty box and not an error; the
    // count is cleared to agree with that.
    if (m_entry_count == 0 || size - 16 < 8) {
        m_entry_count = 0;
        return m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(end));
    }
    uint64_t entry_start = m_stream->Position();
    if ((rc = m_stream->ReadU32(&m_entry_size)) || (rc = m_stream->ReadU32(&m_entry_type)))
        return rc;
    if (m_entry_size < 16 || m_entry_size > end - entry_start)
        return MP4ERR_BAD_SIZE;
    // Several entries are accepted for timed text alone, since the other branches fill one set of
    // fields from one entry.
    if (m_entry_count > 1 && m_entry_type != mp4_fourcc("tx3g"))
        return MP4ERR_NOT_SUPPORTED;

    // Keeps the type as stored in the file, because the mp4a branch overwrites m_entry_type.
    const uint32_t t = m_entry_type;
    if (t == mp4_fourcc("avc1") || t == mp4_fourcc("s263") || t == mp4_fourcc("mp4v")) {
        if ((rc = ReadVisual(entry_start, m_entry_size, true)))
            return rc;
        if (t == mp4_fourcc("mp4v")) {
            auto* e = static_cast<CESDBox*>(FindChild(nullptr, mp4_fourcc("esds")));
            if (!e)
                return MP4ERR_MISSING_BOX;
            if (e->decoder_specific().empty())
                return MP4ERR_BAD_SIZE;
        }
    } else if (is_plain_video(t)) {
        if ((rc = ReadVisual(entry_start, m_entry_size, false)))
            return rc;
    } else if (t == mp4_fourcc("mp4a")) {
        if ((rc = ReadSound(entry_start, m_entry_size, true)))
            return rc;
        auto* e = static_cast<CESDBox*>(FindChild(nullptr, mp4_fourcc("esds")));
        if (!e)
            return MP4ERR_MISSING_BOX;
        // Replaces mp4a with the code for the object type, such as mp3a for 0x69; one that CESDBox
        // does not list leaves 0.
        m_entry_type = e->object_type_code();
        const auto& dsi = e->decoder_specific();
        // An AAC configuration names the real channel count and rate; it needs
        // two bytes to do so.
        if (dsi.size() >= 2) {
            // The bytes hold 5 bits of object type, 4 of frequency index and 4 of channels. For
            // 0x12 0x10 the index is 2 << 1 = 4, so 44100 Hz, and the channels are 0x10 >> 3 = 2.
            // An index of 12 or more keeps the entry's rate.
            m_sound.channels = uint16_t((dsi[1] & 0x78) >> 3);
            unsigned index = unsigned((dsi[0] & 7) << 1 | dsi[1] >> 7);
            if (index < 12)
                m_sound.sample_rate = kSampleRates[index];
        }
    } else if (t == mp4_fourcc("samr") || t == mp4_fourcc("sawb")) {
        if ((rc = ReadSound(entry_start, m_entry_size, true)))
            return rc;
    } else if (is_plain_sound(t)) {
        if ((rc = ReadSound(entry_start, m_entry_size, false)))
            return rc;
    } else if (t == mp4_fourcc("tx3g")) {
        uint64_t at = entry_start;
        uint32_t esize = m_entry_size;
        // The first entry's header was checked above, later ones are checked here. As esize is at
        // least 16 and at most end - at, the walk advances and stays within the box.
        for (uint32_t i = 0; i < m_entry_count; ++i) {
            if (i > 0) {
                uint32_t etype;
                if (end - at < 8)
                    return MP4ERR_BAD_SIZE;
                if ((rc = m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(at))) || (rc = m_stream->ReadU32(&esize)) ||
                    (rc = m_stream->ReadU32(&etype)))
                    return rc;
                if (esize < 16 || esize > end - at || etype != mp4_fourcc("tx3g"))
                    return MP4ERR_BAD_SIZE;
            }
            if ((rc = ReadText(at, esize)))
                return rc;
            at += esize;
        }
    }
    // Entry types that match no branch arrive here with just their size and type recorded, and
    // succeed. The seek passes over whatever was left unread.
    return m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(end));
}

int CSampleDescriptionBox::GetSize(uint32_t* out_size, CBoxStream* stream, int skip_empty)
{
    // A nonzero m_entry_size came from a file and is used as it is. Otherwise the sum starts with
    // 78 or 28 bytes of fixed fields, which are the readers' 86 and 36 less the entry header.
    if (m_children.empty() || m_entry_size != 0) {
        *out_size = 16 + m_entry_size;
        return 0;
    }
    // A description made for writing: the entry's fields and its configuration box.
    uint32_t size = 16 + 8 + (m_entry_type == mp4_fourcc("avc1") ? 78 : 28);
    for (auto& c : m_children) {
        uint32_t s = 0;
        if (int rc = c->GetSize(&s, stream, skip_empty))
            return rc;
        size += s;
    }
    *out_size = size;
    return 0;
}

// ---- esds ------------------------------------------------------------------------

int CESDBox::Read(uint64_t size)
{
    std::vector<uint8_t> body;
    if (int rc = read_body(m_stream, size, &body))
        return rc;
    ByteReader r{body.data(), body.size()};
    r.skip(4);
    if (r.u8() != 3)
        return MP4ERR_BAD_SIZE;
    es_length = r.descriptor_size();
    if (r.bad || es_length > r.n - r.pos)
        return MP4ERR_BAD_SIZE;
    // Each nested descriptor gets a reader cut to its own length, so an inner length that is too
    // large fails instead of running into its parent's bytes.
    ByteReader es{body.data() + r.pos, es_length};
    es_id = es.u16();
    uint8_t flags = es.u8();
    // The flag bits announce optional fields, which must be consumed in this order to reach the
    // next tag.
    if (flags & 0x80)
        depends_on_es_id = es.u16();
    if (flags & 0x40) {
        uint8_t len = es.u8();
        if (const uint8_t* u = es.bytes(len))
            url.assign(reinterpret_cast<const char*>(u), len);
    }
    if (flags & 0x20)
        ocr_es_id = es.u16();
    if (es.bad)
        return MP4ERR_BAD_SIZE;
    if (es.has(1) && es.p[es.pos] == 4) {
        es.u8();
        uint32_t len = es.descriptor_size();
        if (es.bad || len > es.n - es.pos)
            return MP4ERR_BAD_SIZE;
        ByteReader dc{es.p + es.pos, len};
        es.skip(len);
        m_oti = dc.u8();
        switch (m_oti) {
        case 0x40: m_object_type_code = mp4_fourcc("mp4a"); break;
        case 0x69: m_object_type_code = mp4_fourcc("mp3a"); break;
        case 0xE1: m_object_type_code = mp4_fourcc("sqcp"); break;
        default: m_object_type_code = 0; break;
        }
        // Stream type, buffer size and two bit rates take 1 + 3 + 4 + 4 = 12 bytes. The test after
        // them also covers a missing object type.
        dc.skip(12);
        if (dc.bad)
            return MP4ERR_BAD_SIZE;
        if (dc.has(1) && dc.p[dc.pos] == 5) {
            dc.u8();
            uint32_t dlen = dc.descriptor_size();
            const uint8_t* d = dc.bad || dlen > dc.n - dc.pos ? nullptr : dc.bytes(dlen);
            if (!d)
                return MP4ERR_BAD_SIZE;
            try {
                m_dsi.assign(d, d + dlen);
            } catch (const std::bad_alloc&) {
                return MP4ERR_NO_MEMORY;
            }
        }
    }
    // The SL configuration and the rarer descriptors that may follow are not used.
    return 0;
}

// The tag and length are counted as 2 bytes below 128 and as 5 from there on: an es_length of 100
// gives 8 + 4 + 2 + 100 = 114.
int CESDBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 8 + 4 + (es_length < 128 ? 2 : 5) + es_length;
    return 0;
}

// ---- avcC, d263, damr --------------------------------------------------------------

int CAVCSpecificBox::Read(uint64_t size)
{
    std::vector<uint8_t> body;
    if (int rc = read_body(m_stream, size, &body))
        return rc;
    ByteReader r{body.data(), body.size()};
    r.u8();  // configuration version
    profile = r.u8();
    compatibility = r.u8();
    level = r.u8();
    m_nal_length_size = (r.u8() & 3) + 1u;
    for (int list = 0; list < 2 && !r.bad; ++list) {
        unsigned count = list == 0 ? (r.u8() & 0x1F) : r.u8();
        auto& sets = list == 0 ? m_sps : m_pps;
        for (unsigned i = 0; i < count && !r.bad; ++i) {
            uint16_t len = r.u16();
            const uint8_t* b = r.bytes(len);
            if (!b)
                break;
            // Each set is stored behind the start code 00 00 00 01. The new vector is zeroed, so
            // only its fourth byte needs setting; GetSize takes the 4 bytes off again.
            std::vector<uint8_t> set(size_t(len) + 4);
            set[3] = 1;
            std::memcpy(set.data() + 4, b, len);
            sets.push_back(std::move(set));
        }
    }
    return r.bad ? MP4ERR_READ : 0;
}

// The configuration record as written: every parameter set is kept (it is
// what a reader needs to decode the track).
int CAVCSpecificBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    // Without an SPS the size is 0. Otherwise 7 fixed bytes follow the header, and each set adds a
    // 2-byte length and its bytes less the start code: stored sets of 14 and 8 bytes give 15 + 12
    // + 6 = 33.
    uint32_t size = m_sps.empty() ? 0 : 8 + 7;
    for (const auto* list : {&m_sps, &m_pps})
        for (const auto& s : *list)
            size += m_sps.empty() ? 0 : 2 + uint32_t(s.size() - 4);
    *out_size = size;
    return 0;
}

int CH263SpecificBox::Read(uint64_t size)
{
    // The header and the fields read here take 8 + 4 + 1 + 2 = 15 bytes.
    if (size < 15)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->ReadU32(&vendor)) || (rc = m_stream->Skip(1)) || (rc = m_stream->ReadU16(&level_profile)))
        return rc;
    return 0;
}

int CH263SpecificBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 15;
    return 0;
}

int CAMRSpecificBox::Read(uint64_t size)
{
    if (size < 17)
        return MP4ERR_BAD_SIZE;
    int rc;
    if ((rc = m_stream->ReadU32(&vendor)) || (rc = m_stream->Skip(1)) || (rc = m_stream->ReadU16(&mode_set)) ||
        (rc = m_stream->ReadU16(&period_frames)))
        return rc;
    return 0;
}

int CAMRSpecificBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 17;
    return 0;
}
