// The box base classes and the factory.
#include <new>

#include "media/mp4/reader/boxes.h"

// Returns string literals, so the caller may keep the pointer and must not free it. A code outside
// the list gives "MP4ERR_?" instead of null, so the result can go straight into a message.
const char* mp4_error_name(int code)
{
    switch (code) {
    case MP4ERR_OK: return "MP4ERR_OK";
    case MP4ERR_BAD_ARG: return "MP4ERR_BAD_ARG";
    case MP4ERR_NO_MEMORY: return "MP4ERR_NO_MEMORY";
    case MP4ERR_OPEN: return "MP4ERR_OPEN";
    case MP4ERR_SEEK: return "MP4ERR_SEEK";
    case MP4ERR_READ: return "MP4ERR_READ";
    case MP4ERR_WRITE: return "MP4ERR_WRITE";
    case MP4ERR_OVERFLOW: return "MP4ERR_OVERFLOW";
    case MP4ERR_END_OF_DATA: return "MP4ERR_END_OF_DATA";
    case MP4ERR_BAD_SIZE: return "MP4ERR_BAD_SIZE";
    case MP4ERR_END_OF_CHILDREN: return "MP4ERR_END_OF_CHILDREN";
    case MP4ERR_NOT_SUPPORTED: return "MP4ERR_NOT_SUPPORTED";
    case MP4ERR_MISSING_BOX: return "MP4ERR_MISSING_BOX";
    case MP4ERR_CREATE_CHILDREN: return "MP4ERR_CREATE_CHILDREN";
    case MP4ERR_NO_SAMPLE_TABLE: return "MP4ERR_NO_SAMPLE_TABLE";
    case MP4ERR_NO_MORE_SAMPLES: return "MP4ERR_NO_MORE_SAMPLES";
    default: return "MP4ERR_?";
    }
}

int CBox::CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) { return 0; }

// Fallback for a box without a writer of its own. The size is zeroed along with the error, so a
// caller that adds up sizes does not meet an unset value.
int CBox::Write(uint32_t* out_size)
{
    if (out_size)
        *out_size = 0;
    return MP4ERR_NOT_SUPPORTED;
}

int CBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    if (out_size)
        *out_size = 0;
    return MP4ERR_NOT_SUPPORTED;
}

// Id 1 is the one option stored here; other ids are ignored and still answer 0, so the return
// value does not tell whether an option was known.
int CBox::SetOption(int id, uint32_t value)
{
    if (id == 1)
        m_option = value;
    return 0;
}

namespace {
// The nothrow form turns a failed allocation into null, which Create reports as MP4ERR_NO_MEMORY
// after the switch.
template <class T>
CBox* make(uint32_t type, CBoxStream* s)
{
    return new (std::nothrow) T(type, s);
}
}  // namespace

// Picks the class by type and hands over an empty box; the content is parsed when the caller then
// calls Read. *out is cleared first, so it holds a box only when the result is 0. A type outside
// the list becomes a CUnknownBox rather than an error, which lets a file with unfamiliar boxes
// still be read.
int CBox::Create(uint64_t size, uint32_t type, std::unique_ptr<CBox>* out, CBoxStream* stream, uint32_t option,
                 int depth)
{
    if (!out)
        return MP4ERR_BAD_ARG;
    out->reset();
    // ReadChildren refuses sizes below 8 before it gets here, so this answer is for callers that
    // pass a size on unchecked.
    if (size == 0 || size == 1)
        return MP4ERR_END_OF_CHILDREN;
    CBox* box;
    switch (type) {
    case mp4_fourcc("moov"): box = make<CMovieBox>(type, stream); break;
    case mp4_fourcc("trak"): box = make<CTrackBox>(type, stream); break;
    case mp4_fourcc("edts"):
    case mp4_fourcc("minf"):
    case mp4_fourcc("dinf"):
    case mp4_fourcc("stbl"): box = make<CContainerBox>(type, stream); break;
    case mp4_fourcc("mdia"): box = make<CMediaBox>(type, stream); break;
    case mp4_fourcc("dref"): box = make<CDataReferenceBox>(type, stream); break;
    case mp4_fourcc("stsd"): box = make<CSampleDescriptionBox>(type, stream); break;
    case mp4_fourcc("mvhd"): box = make<CMovieHeaderBox>(type, stream); break;
    case mp4_fourcc("tkhd"): box = make<CTrackHeaderBox>(type, stream); break;
    case mp4_fourcc("elst"): box = make<CEditListBox>(type, stream); break;
    case mp4_fourcc("mdhd"): box = make<CMediaHeaderBox>(type, stream); break;
    case mp4_fourcc("hdlr"): box = make<CHandlerBox>(type, stream); break;
    case mp4_fourcc("vmhd"): box = make<CVideoMediaHeaderBox>(type, stream); break;
    case mp4_fourcc("smhd"): box = make<CSoundMediaHeaderBox>(type, stream); break;
    case mp4_fourcc("ftyp"): box = make<CFileTypeBox>(type, stream); break;
    case mp4_fourcc("mdat"): box = make<CMediaDataBox>(type, stream); break;
    case mp4_fourcc("stts"): box = make<CTimeToSampleBox>(type, stream); break;
    case mp4_fourcc("stsc"): box = make<CSampleToChunkBox>(type, stream); break;
    case mp4_fourcc("stsz"): box = make<CSampleSizeBox>(type, stream); break;
    case mp4_fourcc("stco"): box = make<CChunkOffsetBox>(type, stream); break;
    case mp4_fourcc("stss"): box = make<CSyncSampleBox>(type, stream); break;
    case mp4_fourcc("esds"): box = make<CESDBox>(type, stream); break;
    case mp4_fourcc("avcC"): box = make<CAVCSpecificBox>(type, stream); break;
    case mp4_fourcc("d263"): box = make<CH263SpecificBox>(type, stream); break;
    case mp4_fourcc("damr"): box = make<CAMRSpecificBox>(type, stream); break;
    case mp4_fourcc("moof"): box = make<CMovieFragmentBox>(type, stream); break;
    case mp4_fourcc("mvex"): box = make<CMovieExtendsBox>(type, stream); break;
    case mp4_fourcc("traf"): box = make<CTrackFragmentBox>(type, stream); break;
    default: box = make<CUnknownBox>(type, stream); break;
    }
    if (!box)
        return MP4ERR_NO_MEMORY;
    // Option and depth must be set before Read: a container passes its own option on to its
    // children and checks its depth before it descends.
    box->SetOption(1, option);
    box->set_depth(depth);
    out->reset(box);
    return 0;
}

// Success with 0 bytes, unlike the base class: an unknown box is left out of the output instead of
// making the write fail. GetSize has to agree with this, or the parent's size would count bytes
// that were not written.
int CUnknownBox::Write(uint32_t* out_size)
{
    if (out_size)
        *out_size = 0;
    return 0;
}

int CUnknownBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    if (out_size)
        *out_size = 0;
    return 0;
}

// The size counts the 8-byte header, which is already consumed when Read is called. A box of size
// 8 is a valid empty container.
int CContainerBox::Read(uint64_t size)
{
    if (size < 8)
        return MP4ERR_BAD_SIZE;
    int rc = ReadChildren(size - 8);
    return rc == MP4ERR_END_OF_CHILDREN ? 0 : rc;
}

// Reads children from the current position until `length` bytes are used up. Containers recurse
// through child->Read, and the depth limit keeps deeply nested input from exhausting the stack. On
// an error the children already added stay in the list.
int CContainerBox::ReadChildren(uint64_t length)
{
    if (m_depth >= kMp4MaxBoxDepth)
        return MP4ERR_BAD_SIZE;
    uint64_t start = m_stream->Position();
    uint64_t end = start + length;
    uint64_t pos = start;
    // Trailing bytes too short for a header (padding some writers leave) end the list.
    while (end - pos >= 8) {
        uint32_t size, type;
        if (int rc = m_stream->ReadU32(&size))
            return rc;
        if (int rc = m_stream->ReadU32(&type))
            return rc;
        // Sizes 0 and 1 (to the end, 64-bit) are not supported inside a box; a size
        // shorter than its header or longer than what the parent has left is corrupt.
        if (size < 8 || size > end - pos)
            return MP4ERR_BAD_SIZE;
        std::unique_ptr<CBox> child;
        if (int rc = CBox::Create(size, type, &child, m_stream, m_option, m_depth + 1))
            return rc;
        // The child gets its full size, header included, though the stream already stands behind
        // the header. It joins the list only after a successful read; a failed one is freed on
        // return.
        if (int rc = child->Read(size))
            return rc;
        if (int rc = AddChild(std::move(child)))
            return rc;
        pos += size;
        // Whatever the child consumed, the next one starts where this one ends.
        if (m_stream->Position() != pos && m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(pos)) != 0)
            return MP4ERR_SEEK;
    }
    // Steps over a short tail: with length 30 and one child of 24 bytes, 6 bytes remain, the loop
    // ends, and the parent's next box starts behind them.
    if (m_stream->Position() != end && m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(end)) != 0)
        return MP4ERR_SEEK;
    return 0;
}

// Searches from the last child added to the first. With children trak A, trak B, a null `after`
// finds B, passing B finds A, and passing A gives null. An `after` that is not in this list also
// gives null.
CBox* CContainerBox::FindChild(const CBox* after, uint32_t type) const
{
    size_t i = m_children.size();
    if (after) {
        while (i > 0 && m_children[i - 1].get() != after)
            --i;
        if (i == 0)
            return nullptr;
        --i;  // continue behind `after` in list order
    }
    while (i > 0) {
        --i;
        if (m_children[i]->type() == type)
            return m_children[i].get();
    }
    return nullptr;
}

// Takes ownership in every case: if the list cannot grow, the child is destroyed with the
// parameter.
int CContainerBox::AddChild(std::unique_ptr<CBox> child)
{
    if (!child)
        return MP4ERR_BAD_ARG;
    try {
        m_children.push_back(std::move(child));
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    return 0;
}

// The 8-byte header plus the children's sizes, recursively. The first child that fails ends the
// sum and *out_size stays untouched, which is why CUnknownBox answers 0 bytes with success.
int CContainerBox::GetSize(uint32_t* out_size, CBoxStream* stream, int skip_empty)
{
    if (!out_size || !stream)
        return MP4ERR_BAD_ARG;
    uint32_t total = 8;
    for (auto& c : m_children) {
        uint32_t s = 0;
        if (int rc = c->GetSize(&s, stream, skip_empty))
            return rc;
        total += s;
    }
    *out_size = total;
    return 0;
}

// CContainerBox::CreateChildren (default children) lives with the write side, box_write.cpp.
