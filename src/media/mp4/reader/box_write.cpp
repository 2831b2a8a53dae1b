// The write side of the box classes: default children of a movie skeleton and
// every box writing its size, type and body through CBoxStream's write side.
// A track is made with CTrackBox::CreateChildren, its tables filled through the
// Set calls, and the "moov" written after the samples (behind an "mdat" whose
// header CMediaDataBox::CreateChildren writes first and Write completes).
#include <algorithm>
#include <cstring>
#include <new>

#include "media/mp4/reader/boxes.h"

namespace {

// Handler types as big-endian codes. They choose which media header, tables and sample entry a
// track gets, and are stored as they stand in the handler box.
constexpr uint32_t kVide = mp4_fourcc("vide");
constexpr uint32_t kSoun = mp4_fourcc("soun");
constexpr uint32_t kText = mp4_fourcc("text");

// A box body built in memory.
struct Body {
    std::vector<uint8_t> b;
    // Set once an append fails for lack of memory, and not cleared again. This lets the box
    // writers chain puts without checking each one; the flag has to be tested before the bytes go
    // out, as emit does.
    bool bad = false;
    void u8(uint32_t v) { put(&v, 1, 1); }
    void u16(uint32_t v) { put(&v, 2, 2); }
    void u24(uint32_t v) { put(&v, 3, 3); }
    void u32(uint32_t v) { put(&v, 4, 4); }
    // Used for reserved fields and fixed-size blanks. Like bytes, it records a failed allocation
    // in bad instead of throwing.
    void zeros(size_t n)
    {
        try {
            b.insert(b.end(), n, 0);
        } catch (const std::bad_alloc&) {
            bad = true;
        }
    }
    // The one append that the put calls go through. An empty range adds nothing, so a caller may
    // pass a vector without data.
    void bytes(const void* p, size_t n)
    {
        try {
            b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        } catch (const std::bad_alloc&) {
            bad = true;
        }
    }
    // Big-endian: the low `n` bytes of v, most significant first.
    void put(const uint32_t* v, int n, int)
    {
        // Four bytes are room enough because n is 4 at most. For u24(0x123456) the shifts are 16,
        // 8 and 0, giving 12 34 56. Bits above the low n bytes are dropped without an error, so
        // callers clamp or mask where that matters.
        uint8_t x[4];
        for (int i = 0; i < n; ++i)
            x[i] = uint8_t(*v >> (8 * (n - 1 - i)));
        bytes(x, size_t(n));
    }
};

// Writes the header and the body; the size written goes to *out_size.
int emit(CBoxStream* s, uint32_t type, const Body& body, uint32_t* out_size)
{
    // Cleared first, so that each failure below leaves a size of 0 and the caller sees a size only
    // for a box that was written whole.
    if (out_size)
        *out_size = 0;
    if (!s)
        return MP4ERR_BAD_ARG;
    // Tested before the first write: a body cut short by a failed allocation must not reach the
    // stream under a size that looks valid.
    if (body.bad)
        return MP4ERR_NO_MEMORY;
    // Leaves room for the 8 header bytes in the 32-bit size: the largest body let through,
    // 0xFFFFFFF0, gives 0xFFFFFFF8 and does not wrap.
    if (body.b.size() > 0xFFFFFFF0u)
        return MP4ERR_OVERFLOW;
    // The size field counts its own 4 bytes and the 4 of the type, so an empty body still gives 8.
    const uint32_t size = uint32_t(body.b.size()) + 8;
    if (int rc = s->WriteU32(size))
        return rc;
    if (int rc = s->WriteU32(type))
        return rc;
    if (!body.b.empty() && s->Write(body.b.data(), body.b.size()) != body.b.size())
        return MP4ERR_WRITE;
    if (out_size)
        *out_size = size;
    return 0;
}

// The unity matrix of movie and track headers.
void matrix(Body& o)
{
    // Nine words in row order. The first two columns are 16.16 values, where 0x10000 is 1.0; the
    // last column is 2.30, where 1.0 is 0x40000000.
    const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m)
        o.u32(v);
}

// Saturates instead of truncating, for the 32-bit fields of version 0 boxes. A duration of
// 0x100000005 is written as 0xFFFFFFFF, where a plain cast would give a duration of 5.
uint32_t low32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

// An ES descriptor's length in the one-byte form (lengths below 128) or the
// four-byte form.
void descriptor(Body& o, uint8_t tag, uint32_t length)
{
    // The long form holds 7 bits in each byte, with the top bit set on all but the last. A length
    // of 200 becomes 80 80 81 48, since 200 is 1 * 128 + 72. Four bytes reach 28 bits; higher bits
    // are lost.
    o.u8(tag);
    if (length < 128) {
        o.u8(length);
        return;
    }
    o.u8(0x80 | ((length >> 21) & 0x7F));
    o.u8(0x80 | ((length >> 14) & 0x7F));
    o.u8(0x80 | ((length >> 7) & 0x7F));
    o.u8(length & 0x7F);
}
// Full size of a descriptor: tag, length field and content. It has to choose the short or long
// form by the same limit as descriptor, or enclosing lengths come out wrong. Length 127 gives 129,
// length 128 gives 133.
uint32_t descriptor_size(uint32_t length) { return (length < 128 ? 2 : 5) + length; }

}  // namespace

// ---- containers --------------------------------------------------------------------

CBox* CContainerBox::NewChild(uint32_t type)
{
    std::unique_ptr<CBox> child;
    if (CBox::Create(8, type, &child, m_stream, m_option, m_depth + 1) != 0 || !child)
        return nullptr;
    // Taken before the move, as child is empty afterwards. The vector owns the box; the returned
    // pointer is only borrowed, and stays valid when the vector grows because the elements are
    // pointers.
    CBox* raw = child.get();
    // The list runs from the back of the vector: the front of the list is its end.
    try {
        m_children.push_back(std::move(child));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return raw;
}

// Writes the size before the children exist in the stream, so it relies on GetSize. Every child
// must write exactly the bytes it announced there; a change to a Write method therefore needs the
// matching change in its GetSize.
int CContainerBox::Write(uint32_t* out_size)
{
    if (!out_size || !m_stream)
        return MP4ERR_BAD_ARG;
    *out_size = 0;
    uint32_t size = 0;
    if (int rc = GetSize(&size, m_stream, 1))
        return rc;
    // A container that announces nothing is left out altogether, header included, and this counts
    // as success with a size of 0.
    if (size == 0)
        return 0;
    if (int rc = m_stream->WriteU32(size))
        return rc;
    if (int rc = m_stream->WriteU32(m_type))
        return rc;
    uint32_t children = 0;
    if (int rc = WriteChildren(&children))
        return rc;
    // The 8 is this container's own header. The check comes after the bytes have gone to the
    // stream, so on this error the output already holds the mismatched box.
    if (children + 8 != size)
        return MP4ERR_BAD_SIZE;  // a child wrote another size than it announced
    *out_size = size;
    return 0;
}

// Walks from the back of the vector, since that is the front of the child list. A child that
// writes nothing, such as an edit list without entries, reports 0 and leaves the total as it is.
int CContainerBox::WriteChildren(uint32_t* out_size)
{
    if (!out_size)
        return MP4ERR_BAD_ARG;
    uint32_t total = 0;
    for (size_t i = m_children.size(); i > 0; --i) {
        uint32_t s = 0;
        if (int rc = m_children[i - 1]->Write(&s))
            return rc;
        total += s;
    }
    *out_size = total;
    return 0;
}

// ---- the movie skeleton ---------------------------------------------------------------

// Default children of the plain containers: "minf" (the media header of the
// handler, "dinf", "stbl"), "stbl" (the sample tables; "stss" for video),
// "dinf" ("dref"), "edts" ("elst"). Made once, in the order given; then every
// child makes its own.
int CContainerBox::CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file)
{
    // Stays empty for container types not named below; those make no children of their own and
    // only pass the call on to the ones they have.
    std::vector<uint32_t> types;
    switch (m_type) {
    case mp4_fourcc("minf"):
        if (!file)
            return MP4ERR_BAD_ARG;
        if (handler == kVide)
            types.push_back(mp4_fourcc("vmhd"));
        else if (handler == kSoun)
            types.push_back(mp4_fourcc("smhd"));
        else if (handler == kText)
            types.push_back(mp4_fourcc("nmhd"));
        types.push_back(mp4_fourcc("dinf"));
        types.push_back(mp4_fourcc("stbl"));
        break;
    case mp4_fourcc("stbl"):
        if (!file)
            return MP4ERR_BAD_ARG;
        // The cast reads each pointer back as the five-character array that mp4_fourcc takes, so
        // every name in this list must be exactly four letters long plus the terminator.
        for (const char* t : {"stsd", "stts", "stsc", "stsz", "stco"})
            types.push_back(mp4_fourcc(*reinterpret_cast<const char(*)[5]>(t)));
        // Only video gets a sync sample table, which is why CMediaBox::FindChildren accepts a
        // missing one.
        if (handler == kVide)
            types.push_back(mp4_fourcc("stss"));
        break;
    case mp4_fourcc("dinf"): types.push_back(mp4_fourcc("dref")); break;
    case mp4_fourcc("edts"): types.push_back(mp4_fourcc("elst")); break;
    default: break;
    }
    // Children already present are kept, so a repeated call adds no duplicates at this level and
    // goes straight to the recursion below.
    if (m_children.empty() && !types.empty()) {
        // Added at the front one after the other: the list ends in the order given.
        for (uint32_t t : types) {
            // The null here is no failure for "nmhd": the branch below makes that box directly and
            // sets c, so the common null check after it covers both ways.
            CBox* c = t == mp4_fourcc("nmhd") ? nullptr : NewChild(t);
            if (t == mp4_fourcc("nmhd")) {
                // Written, never made by the factory.
                try {
                    m_children.push_back(std::make_unique<CTextMediaHeaderBox>(t, m_stream));
                } catch (const std::bad_alloc&) {
                    return MP4ERR_CREATE_CHILDREN;
                }
                c = m_children.back().get();
                // Passes this container's option on by hand, because the box did not go through
                // NewChild, which hands m_option to the factory.
                c->SetOption(1, m_option);
            }
            if (!c)
                return MP4ERR_CREATE_CHILDREN;
        }
        // The vector holds the list from its back: put the first given at the back.
        std::reverse(m_children.end() - long(types.size()), m_children.end());
    }
    // Runs for old and new children alike and stops at the first failure. The sample tables are
    // reached this way, through "minf" and then "stbl".
    for (size_t i = m_children.size(); i > 0; --i) {
        if (int rc = m_children[i - 1]->CreateChildren(handler, a, b, file))
            return rc;
    }
    return 0;
}

// Caches borrowed pointers to the boxes of a track, which stay owned by their containers. They
// must be looked up again if the children are replaced. The casts rely on each type code being
// made as the matching class.
int CMediaBox::FindChildren()
{
    mdhd = static_cast<CMediaHeaderBox*>(FindChild(nullptr, mp4_fourcc("mdhd")));
    hdlr = static_cast<CHandlerBox*>(FindChild(nullptr, mp4_fourcc("hdlr")));
    minf = static_cast<CContainerBox*>(FindChild(nullptr, mp4_fourcc("minf")));
    if (!mdhd || !hdlr || !minf)
        return MP4ERR_MISSING_BOX;
    stbl = static_cast<CContainerBox*>(minf->FindChild(nullptr, mp4_fourcc("stbl")));
    if (!stbl)
        return MP4ERR_MISSING_BOX;
    stsd = static_cast<CSampleDescriptionBox*>(stbl->FindChild(nullptr, mp4_fourcc("stsd")));
    stsc = static_cast<CSampleToChunkBox*>(stbl->FindChild(nullptr, mp4_fourcc("stsc")));
    stsz = static_cast<CSampleSizeBox*>(stbl->FindChild(nullptr, mp4_fourcc("stsz")));
    stco = static_cast<CChunkOffsetBox*>(stbl->FindChild(nullptr, mp4_fourcc("stco")));
    stts = static_cast<CTimeToSampleBox*>(stbl->FindChild(nullptr, mp4_fourcc("stts")));
    stss = static_cast<CSyncSampleBox*>(stbl->FindChild(nullptr, mp4_fourcc("stss")));
    // "stss" is left out of the check on purpose: it may be null, and users of the pointer have to
    // test it.
    if (!stsd || !stsc || !stsz || !stco || !stts)
        return MP4ERR_MISSING_BOX;
    return 0;
}

// Builds the whole subtree first and sets the fields afterwards, because FindChildren needs the
// grandchildren below "minf" to exist before it can succeed.
int CMediaBox::CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file)
{
    if (!file)
        return MP4ERR_BAD_ARG;
    if (m_children.empty()) {
        for (const char* t : {"mdhd", "hdlr", "minf"})
            if (!NewChild(mp4_fourcc(*reinterpret_cast<const char(*)[5]>(t))))
                return MP4ERR_CREATE_CHILDREN;
        std::reverse(m_children.begin(), m_children.end());
    }
    for (size_t i = m_children.size(); i > 0; --i) {
        // Any failure further down is reported as a failure to create children; the original code
        // is not passed on.
        if (m_children[i - 1]->CreateChildren(handler, a, b, file) != 0)
            return MP4ERR_CREATE_CHILDREN;
    }
    if (int rc = FindChildren())
        return rc;
    hdlr->handler_type = handler;
    mdhd->time_scale = 1000;
    // Three letters of 5 bits each, counted from 0x60: u is 21, n is 14 and d is 4, so 21 * 1024 +
    // 14 * 32 + 4 = 0x55C4.
    mdhd->language = 0x55C4;  // "und"
    return 0;
}

int CTrackBox::CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file)
{
    if (!file)
        return MP4ERR_BAD_ARG;
    if (m_children.empty()) {
        if (!NewChild(mp4_fourcc("tkhd")) || !NewChild(mp4_fourcc("mdia")))
            return MP4ERR_CREATE_CHILDREN;
        // NewChild appends while the list is read from the back, so without the reversal "mdia"
        // would be written ahead of "tkhd".
        std::reverse(m_children.begin(), m_children.end());
    }
    for (size_t i = m_children.size(); i > 0; --i) {
        if (int rc = m_children[i - 1]->CreateChildren(handler, a, b, file))
            return rc;
    }
    if (int rc = FindChildren())
        return rc;
    m_handler = handler;
    // Valid only after the recursion above, in which the sample description picked its entry type
    // from the same handler: "avc1" for video, "mp4a" for sound.
    m_entry_type = m_mdia->stsd->entry_type();
    m_tkhd->version_flags = 7;  // enabled, in the movie, in the preview
    // An 8.8 value: 0x0100 is full volume. Tracks without sound carry 0.
    m_tkhd->volume_word = handler == kSoun ? 0x0100 : 0;
    return 0;
}

// ---- header boxes ---------------------------------------------------------------------

int CMovieHeaderBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);  // version 0
    o.u32(low32(creation));
    o.u32(low32(modification));
    o.u32(time_scale);
    o.u32(low32(duration));
    o.u32(0x10000);  // rate 1.0
    o.u16(0x100);    // volume 1.0
    o.zeros(10);
    matrix(o);
    o.zeros(24);
    // An unset id of 0 is replaced by 4, so a caller with more than three tracks has to set
    // next_track_id itself.
    o.u32(next_track_id ? next_track_id : 4);
    return emit(m_stream, m_type, o, out_size);
}

int CTrackHeaderBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(version_flags & 0xFFFFFF);  // version 0, the flags
    o.u32(low32(creation));
    o.u32(low32(modification));
    o.u32(track_id);
    o.u32(0);
    o.u32(low32(duration));
    o.zeros(8);
    o.u16(layer);
    o.u16(0);  // alternate group
    o.u16(volume_word & 0xFFFF);
    o.u16(0);
    matrix(o);
    // Whole pixels as 16.16 values: a width of 640 goes out as 0x02800000. Only the low 16 bits of
    // width and height survive the shift.
    o.u32(width << 16);
    o.u32(height << 16);
    return emit(m_stream, m_type, o, out_size);
}

int CEditListBox::Write(uint32_t* out_size)
{
    // Without edits no box is written, not even a header, and the reported size is 0, which the
    // parent's size has to match.
    if (entries.empty()) {
        if (out_size)
            *out_size = 0;
        return 0;
    }
    Body o;
    o.u32(0);
    o.u32(uint32_t(entries.size()));
    for (const auto& e : entries) {
        o.u32(low32(e.segment_duration));
        // Keeps the low 32 bits with their sign, so a media time of -1, the mark of an empty edit,
        // becomes 0xFFFFFFFF. Clamping as in low32 is not used here because the field is signed.
        o.u32(uint32_t(int32_t(e.media_time)));
        o.u16(e.rate_integer);
        o.u16(e.rate_fraction);
    }
    return emit(m_stream, m_type, o, out_size);
}

int CMediaHeaderBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    o.u32(low32(creation));
    o.u32(low32(modification));
    o.u32(time_scale);
    o.u32(low32(duration));
    o.u16(language);
    o.u16(0);
    return emit(m_stream, m_type, o, out_size);
}

int CHandlerBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    o.u32(0);
    o.u32(handler_type);
    o.zeros(12);
    // The name: "VideoHandler" for video, empty otherwise (with its terminator).
    if (handler_type == kVide)
        o.bytes("VideoHandler", 12);
    // The terminator is part of the size: the body is 24 bytes of fields plus the name and this
    // byte, so a video handler box is 45 bytes long and any other 33.
    o.u8(0);
    return emit(m_stream, m_type, o, out_size);
}

int CVideoMediaHeaderBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(1);  // flags 1
    o.u16(graphics_mode);
    for (uint16_t c : opcolor)
        o.u16(c);
    return emit(m_stream, m_type, o, out_size);
}

int CSoundMediaHeaderBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    o.u16(balance);
    o.u16(0);
    return emit(m_stream, m_type, o, out_size);
}

int CTextMediaHeaderBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    return emit(m_stream, m_type, o, out_size);
}

int CDataReferenceBox::Write(uint32_t* out_size)
{
    // One self-contained "url " entry.
    Body o;
    o.u32(0);
    o.u32(1);
    // Size of the inner entry: its size, type and flags words. The flag of 1 that follows says the
    // samples are in this same file, so no location string is needed.
    o.u32(12);
    o.u32(mp4_fourcc("url "));
    o.u32(1);
    return emit(m_stream, m_type, o, out_size);
}

int CFileTypeBox::Write(uint32_t* out_size)
{
    // 24 bytes: the major brand, the minor version and two compatible brands.
    Body o;
    o.u32(major_brand ? major_brand : mp4_fourcc("k3g1"));
    o.u32(minor_version);
    // Exactly two brands are written: missing ones are filled in, and those after the second are
    // dropped.
    for (size_t i = 0; i < 2; ++i)
        o.u32(i < compatible.size() ? compatible[i] : (i == 0 ? mp4_fourcc("k3g1") : mp4_fourcc("3gp5")));
    return emit(m_stream, m_type, o, out_size);
}

int CMediaDataBox::CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream* file)
{
    if (!file || !m_stream)
        return MP4ERR_BAD_ARG;
    // Remembered before the header goes out, because Write needs the position of the size field.
    // The size is 0 for now, as the sample data that follows is not known yet.
    header_position = m_stream->Tell(file);
    // Starts with the header's 8 bytes. Whoever appends samples has to add their sizes here before
    // Write is called: samples of 100 and 250 bytes make it 358.
    box_size = 8;
    if (int rc = m_stream->WriteU32(0))
        return rc;
    return m_stream->WriteU32(m_type);
}

int CMediaDataBox::Write(uint32_t* out_size)
{
    if (out_size)
        *out_size = 0;
    if (!m_stream)
        return MP4ERR_BAD_ARG;
    // The header was laid out with a 32-bit size, so a larger box cannot be completed. The test
    // comes before the patch and leaves the header as it was.
    if (box_size > 0xFFFFFFFFu)
        return MP4ERR_OVERFLOW;
    if (int rc = m_stream->PatchU32(header_position, uint32_t(box_size)))
        return rc;
    if (out_size)
        *out_size = 8;
    return 0;
}

// ---- sample tables ----------------------------------------------------------------------

int CTimeToSampleBox::SetEntries(const std::vector<SttsEntry>& entries)
{
    // The copy comes first: if it fails, the count and the flags still describe the former table.
    try {
        m_entries = entries;
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    m_count = uint32_t(entries.size());
    m_synthetic = false;
    // Tells Write to take the entries straight from m_entries instead of asking GetEntry for them.
    m_written = true;
    // Recomputed from zero, so a larger delta from an earlier table does not linger; an empty
    // table gives 0.
    m_largest_delta = 0;
    for (const auto& e : entries)
        m_largest_delta = std::max(m_largest_delta, e.delta);
    return 0;
}

int CTimeToSampleBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    // A synthetic table is written as an empty one. The loop tests the same flag, so the count and
    // the entries that follow agree.
    o.u32(m_synthetic ? 0 : m_count);
    for (uint32_t i = 0; !m_synthetic && i < m_count; ++i) {
        SttsEntry e = m_written ? m_entries[i] : GetEntry(i);
        o.u32(e.count);
        o.u32(e.delta);
    }
    return emit(m_stream, m_type, o, out_size);
}

int CSampleToChunkBox::SetEntries(const std::vector<StscEntry>& entries)
{
    try {
        m_entries = entries;
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    return 0;
}

int CSampleToChunkBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    o.u32(uint32_t(m_entries.size()));
    for (const auto& e : m_entries) {
        o.u32(e.first_chunk);
        o.u32(e.samples_per_chunk);
        o.u32(e.description_index);
    }
    return emit(m_stream, m_type, o, out_size);
}

namespace {
// A table of big-endian words for writing, held as the window of the table.
int set_words(WindowedTable& t, const std::vector<uint32_t>& words)
{
    try {
        t.m_raw.resize(words.size() * 4);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        uint8_t* p = t.m_raw.data() + i * 4;
        // Stored big-endian, as the words stand in a file: 0x00012345 becomes 00 01 23 45. The
        // Write methods then fetch the values through the same getters that serve tables read from
        // a file.
        p[0] = uint8_t(words[i] >> 24);
        p[1] = uint8_t(words[i] >> 16);
        p[2] = uint8_t(words[i] >> 8);
        p[3] = uint8_t(words[i]);
    }
    t.Init(nullptr, 0, uint32_t(words.size()), 4, uint32_t(words.size()) + 1);
    t.SetLoaded(uint32_t(words.size()), false);
    return 0;
}
}  // namespace

int CSampleSizeBox::SetSizes(const std::vector<uint32_t>& sizes)
{
    if (int rc = set_words(m_table, sizes))
        return rc;
    // Zero selects the form with one size per sample, even when all the given sizes are equal.
    // Left nonzero, it would make Write skip the table.
    m_constant_size = 0;
    m_sample_count = uint32_t(sizes.size());
    m_largest = 0;
    for (uint32_t v : sizes)
        m_largest = std::max(m_largest, v);
    return 0;
}

int CSampleSizeBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    o.u32(m_constant_size);
    o.u32(m_sample_count);
    // With a constant size the count alone describes all samples and no table follows. Otherwise
    // two samples give a body of 12 + 2 * 4 = 20 bytes and a box of 28.
    for (uint32_t i = 0; m_constant_size == 0 && i < m_sample_count; ++i)
        o.u32(GetSampleSize(i));
    return emit(m_stream, m_type, o, out_size);
}

// Offsets are 32-bit file positions, so chunks have to start below 4 GB. They are written as
// given, hence must already be final, with the "mdat" position included.
int CChunkOffsetBox::SetOffsets(const std::vector<uint32_t>& offsets)
{
    if (int rc = set_words(m_table, offsets))
        return rc;
    m_count = uint32_t(offsets.size());
    return 0;
}

int CChunkOffsetBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    o.u32(m_count);
    for (uint32_t i = 0; i < m_count; ++i)
        o.u32(GetChunkOffset(i));
    return emit(m_stream, m_type, o, out_size);
}

int CSyncSampleBox::SetSamples(const std::vector<uint32_t>& samples)
{
    try {
        m_samples = samples;
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    return 0;
}

int CSyncSampleBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    // The loop below runs over m_samples, so this count has to equal its length or a reader will
    // misjudge the table.
    o.u32(entry_count());
    for (uint32_t n : m_samples)
        o.u32(n);
    return emit(m_stream, m_type, o, out_size);
}

// ---- sample descriptions ---------------------------------------------------------------

int CSampleDescriptionBox::CreateChildren(uint32_t handler, uint32_t, uint32_t, mp4io::Stream*)
{
    // An existing configuration box means the entry is already set up. Returning here keeps the
    // values given through SetVisualEntry or SetSoundEntry from being reset to the defaults.
    if (!m_children.empty())
        return 0;
    if (handler == kVide) {
        m_entry_type = mp4_fourcc("avc1");
        if (!NewChild(mp4_fourcc("avcC")))
            return MP4ERR_CREATE_CHILDREN;
        m_visual.h_resolution = m_visual.v_resolution = 72;
        m_visual.frame_count = 1;
        m_visual.depth = 24;
    } else if (handler == kSoun) {
        m_entry_type = mp4_fourcc("mp4a");
        if (!NewChild(mp4_fourcc("esds")))
            return MP4ERR_CREATE_CHILDREN;
        m_sound.channels = 2;
        m_sound.sample_size = 16;
        m_sound.sample_rate = 44100;
    } else {
        return 0;  // other handlers get no entry
    }
    // Set last, so that a failed child leaves no entry counted and Write refuses the box.
    m_entry_count = 1;
    return 0;
}

// Changes the size only; resolution, frame count and depth stay as CreateChildren set them. The
// track header has its own width and height, which are not touched here.
void CSampleDescriptionBox::SetVisualEntry(uint16_t width, uint16_t height)
{
    m_visual.width = width;
    m_visual.height = height;
}

// Has to follow CreateChildren, which would otherwise overwrite these values with its defaults of
// 2 channels, 16 bits and 44100 Hz.
void CSampleDescriptionBox::SetSoundEntry(uint16_t channels, uint16_t bits, uint32_t rate)
{
    m_sound.channels = channels;
    m_sound.sample_size = bits;
    m_sound.sample_rate = rate;
}

int CSampleDescriptionBox::Write(uint32_t* out_size)
{
    if (out_size)
        *out_size = 0;
    if (m_entry_count != 1 || (m_entry_type != mp4_fourcc("avc1") && m_entry_type != mp4_fourcc("mp4a")))
        return MP4ERR_NOT_SUPPORTED;  // only the entries made by CreateChildren are written
    // The entry's own fields, then its configuration box.
    Body e;
    e.zeros(6);
    e.u16(1);  // data reference index
    if (m_entry_type == mp4_fourcc("avc1")) {
        e.zeros(16);
        e.u16(m_visual.width);
        e.u16(m_visual.height);
        // Resolutions are 16.16 values: 72 goes out as 0x00480000.
        e.u32(m_visual.h_resolution << 16);
        e.u32(m_visual.v_resolution << 16);
        e.u32(0);
        e.u16(m_visual.frame_count);
        e.zeros(32);  // compressor name
        e.u16(m_visual.depth);
        e.u16(0xFFFF);
    } else {
        e.zeros(8);
        e.u16(m_sound.channels);
        e.u16(m_sound.sample_size);
        e.u32(0);
        // The rate is a 16.16 value, so 44100 becomes 0xAC440000. A rate above 65535, such as
        // 96000, does not fit the integer part and is written as 0.
        e.u32(m_sound.sample_rate > 0xFFFF ? 0 : m_sound.sample_rate << 16);
    }
    // The configuration boxes write themselves to the stream after the entry, so their sizes must
    // be known now for the two size fields ahead of them.
    uint32_t config = 0;
    for (auto& c : m_children) {
        uint32_t s = 0;
        if (int rc = c->GetSize(&s, m_stream, 1))
            return rc;
        config += s;
    }
    // Covers the entry's header, fields and configuration. For video the fields take 78 bytes, so
    // a 40-byte configuration box gives 8 + 78 + 40 = 126, and the whole box below comes to 142.
    m_entry_size = 8 + uint32_t(e.b.size()) + config;
    Body o;
    o.u32(0);
    o.u32(1);
    o.u32(m_entry_size);
    o.u32(m_entry_type);
    o.bytes(e.b.data(), e.b.size());
    if (o.bad)
        return MP4ERR_NO_MEMORY;
    // emit cannot be used, as it would put only o's bytes into the size. Here the size must also
    // include the configuration that WriteChildren adds behind them.
    const uint32_t size = 8 + uint32_t(o.b.size()) + config;
    if (int rc = m_stream->WriteU32(size))
        return rc;
    if (int rc = m_stream->WriteU32(m_type))
        return rc;
    if (m_stream->Write(o.b.data(), o.b.size()) != o.b.size())
        return MP4ERR_WRITE;
    uint32_t written = 0;
    if (int rc = WriteChildren(&written))
        return rc;
    // Both sizes in front were computed from config, so a child that writes a different amount
    // makes them wrong.
    if (written != config)
        return MP4ERR_BAD_SIZE;
    if (out_size)
        *out_size = size;
    return 0;
}

int CESDBox::SetAudioConfig(const std::vector<uint8_t>& dsi, uint32_t average_bit_rate)
{
    try {
        m_dsi = dsi;
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    m_oti = 0x40;
    m_object_type_code = mp4_fourcc("mp4a");
    es_id = 0;
    m_bit_rate = average_bit_rate;
    // ES_ID and flags, the decoder configuration (13 bytes and the specific
    // information) and the SL configuration (one byte).
    es_length = 3 + descriptor_size(13 + descriptor_size(uint32_t(dsi.size()))) + descriptor_size(1);
    return 0;
}

int CESDBox::Write(uint32_t* out_size)
{
    Body o;
    o.u32(0);
    descriptor(o, 3, es_length);
    o.u16(es_id);
    o.u8(0);
    const uint32_t dsi_size = descriptor_size(uint32_t(m_dsi.size()));
    descriptor(o, 4, 13 + dsi_size);
    o.u8(m_oti);
    // Stream type 5 in the upper six bits, no upstream flag, and the reserved low bit set: 5 * 4 +
    // 1 = 0x15.
    o.u8(0x15);  // audio stream
    o.u24(0);    // buffer size
    // The maximum and then the average bit rate; the one known value serves for both.
    o.u32(m_bit_rate);
    o.u32(m_bit_rate);
    descriptor(o, 5, uint32_t(m_dsi.size()));
    o.bytes(m_dsi.data(), m_dsi.size());
    descriptor(o, 6, 1);
    o.u8(2);
    return emit(m_stream, m_type, o, out_size);
}

int CAVCSpecificBox::SetParameterSets(const std::vector<std::vector<uint8_t>>& sps,
                                      const std::vector<std::vector<uint8_t>>& pps)
{
    // The limits come from the record's count fields: 5 bits for the sequence sets, 8 bits for the
    // picture sets. At least one sequence set is required, while the picture sets may be empty.
    if (sps.empty() || sps.size() > 31 || pps.size() > 255)
        return MP4ERR_BAD_ARG;
    auto with_codes = [](const std::vector<std::vector<uint8_t>>& in, std::vector<std::vector<uint8_t>>* out) -> int {
        out->clear();
        for (const auto& s : in) {
            if (s.empty() || s.size() > 0xFFFF)
                return MP4ERR_BAD_ARG;
            // Sets are held behind a start code, 00 00 00 01: the vector begins zeroed and only
            // byte 3 is set. Callers pass them without one, and Write skips these 4 bytes again.
            // The 0xFFFF limit above is that of the 16-bit length in the record.
            std::vector<uint8_t> set(s.size() + 4);
            set[3] = 1;
            std::memcpy(set.data() + 4, s.data(), s.size());
            out->push_back(std::move(set));
        }
        return 0;
    };
    try {
        if (int rc = with_codes(sps, &m_sps))
            return rc;
        if (int rc = with_codes(pps, &m_pps))
            return rc;
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    // Byte 0 is the NAL unit header, and the next three are copied to the record. A set starting
    // 67 42 C0 1E gives profile 0x42, compatibility 0xC0 and level 0x1E, which is level 3.0.
    if (sps[0].size() >= 4) {
        profile = sps[0][1];
        compatibility = sps[0][2];
        level = sps[0][3];
    }
    // Samples of the track must then carry a 4-byte length in front of each NAL unit.
    m_nal_length_size = 4;
    return 0;
}

// The decoder configuration record: version 1, profile, compatibility, level,
// the length size, then every parameter set behind its 16-bit length.
int CAVCSpecificBox::Write(uint32_t* out_size)
{
    // Without a sequence set there is nothing to describe, so no box is written and the size is 0.
    if (m_sps.empty()) {
        if (out_size)
            *out_size = 0;
        return 0;
    }
    Body o;
    o.u8(1);
    o.u8(profile);
    o.u8(compatibility);
    o.u8(level);
    // The field holds the length size less one in its low two bits, under six reserved one bits: 4
    // gives 0xFF.
    o.u8(0xFC | (m_nal_length_size - 1));
    // Three reserved one bits above a 5-bit count, so one set gives 0xE1. More than 31 sets would
    // spill into the reserved bits.
    o.u8(0xE0 | uint32_t(m_sps.size()));
    for (const auto& s : m_sps) {
        o.u16(uint32_t(s.size() - 4));
        o.bytes(s.data() + 4, s.size() - 4);
    }
    o.u8(uint32_t(m_pps.size()));
    for (const auto& s : m_pps) {
        o.u16(uint32_t(s.size() - 4));
        o.bytes(s.data() + 4, s.size() - 4);
    }
    return emit(m_stream, m_type, o, out_size);
}
