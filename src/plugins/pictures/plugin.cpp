// The picture decoder components and the plug-in's entry point.
#include <cstring>
#include <new>

#include "media/runtime/vec.h"
#include "plugins/pictures/picture_reader.h"

namespace pictures {

// Bits are rounded up to whole bytes: 10 pixels take 2 bytes in format 26 and 40 in format 37.
// While line_width is still 0 the picture width counts, which the PNG reader relies on when it
// checks its row size inside open.
uint32_t PictureReader::row_bytes() const
{
    uint32_t b = 8;
    switch (format) {
    case 1:
    case 2: b = 24; break;
    case 22:
    case 26: b = 1; break;
    case 24:
    case 28: b = 4; break;
    case 37: b = 32; break;
    // Formats 25 and 29, one byte a pixel, end up here.
    default: break;
    }
    return static_cast<uint32_t>((uint64_t{line_width ? line_width : width} * b + 7) / 8);
}

// A short read and a stream error give the same FWERR_READ; asking for 0 bytes succeeds without
// touching the stream.
int32_t read_exact(MediaStream* s, void* buf, uint32_t n)
{
    if (n == 0)
        return 0;
    return stream_read(s, buf, n) == static_cast<int32_t>(n) ? 0 : FWERR_READ;
}

// The limit is tested before anything is allocated, and the bytes come back zeroed. An allocation
// failure is caught here so that no exception leaves through the component calls.
bool sized(std::vector<uint8_t>& v, uint64_t n)
{
    if (n > kMaxBytes)
        return false;
    try {
        v.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

struct Decoder {
    // Has to stay the first member: callers hold a pointer to it, and self() casts that pointer
    // back to the Decoder.
    CompObject base;
    uint32_t class_id = 0;
    std::unique_ptr<PictureReader> reader;
    // Set once the reader has accepted its stream; dec_get_param and dec_process test it before
    // they touch `reader`, which is null until then.
    bool open = false;
    uint32_t pass = 0, row = 0;  // the next row to hand out
};

Decoder* self(CompObject* o) { return reinterpret_cast<Decoder*>(o); }

std::unique_ptr<PictureReader> reader_for(uint32_t class_id)
{
    switch (class_id) {
    case CLSID_BMP_DECODER: return make_bmp_reader();
    case CLSID_GIF_DECODER: return make_gif_reader();
    case CLSID_PNG_DECODER: return make_png_reader();
    case CLSID_WBMP_DECODER: return make_wbmp_reader();
    default: return nullptr;
    }
}

// Succeeds once per object. After a failure `reader` and `open` are unchanged and the stream is
// put back, so the same object or another decoder can try again.
int32_t dec_init(CompObject* o, void* arg)
{
    if (!o || !arg)
        return FWERR_BAD_ARG;
    Decoder& d = *self(o);
    if (d.open)
        return FWERR_BAD_ARG;
    auto r = reader_for(d.class_id);
    if (!r)
        return FWERR_NO_MEMORY;
    auto* s = static_cast<MediaStream*>(arg);
    int32_t here = stream_tell(s);
    int32_t st = r->open(s);
    // A reader that leaves its row size at 0, as the PNG and WBMP ones do, hands out rows of the
    // whole picture.
    if (st == 0 && (!r->line_width || !r->lines)) {
        r->line_width = r->width;
        r->lines = r->height;
    }
    // The GIF reader lets a screen grow to 65535 a side, so the common limit of 16384 is applied
    // here for every type.
    if (st == 0 && (r->width < 1 || r->height < 1 || r->width > kMaxSide || r->height > kMaxSide || r->line_width < 1 ||
                    r->lines < 1))
        st = FWERR_UNSUPPORTED;
    if (st) {
        stream_seek(s, 0, here);
        return st;
    }
    d.reader = std::move(r);
    d.open = true;
    return 0;
}

// Deleting the Decoder destroys the reader too, and with it the state of the picture library. The
// pointer is invalid afterwards.
int32_t dec_release(CompObject* o)
{
    if (!o)
        return FWERR_BAD_ARG;
    delete self(o);
    return 0;
}

int32_t dec_class_id(CompObject* o, uint32_t* id)
{
    if (!o || !id)
        return FWERR_BAD_ARG;
    *id = self(o)->class_id;
    return 0;
}

// Every output is optional; null ones are skipped.
int32_t dec_version(CompObject* o, uint32_t* major, uint32_t* minor, uint32_t* build, char16_t* text, uint32_t length)
{
    if (!o)
        return FWERR_BAD_ARG;
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    if (build)
        *build = 0;
    if (text)
        return version_to_wstr(1, 0, 0, u"12122026", text, length);
    return 0;
}

// A buffer larger than the value is accepted and its tail left untouched. With the size pair T is
// an array of two words, so 8 bytes are needed.
template <class T>
int32_t put(void* buf, uint32_t size, const T& v)
{
    if (size < sizeof(T))
        return FWERR_BAD_ARG;
    std::memcpy(buf, &v, sizeof(T));
    return 0;
}

int32_t dec_get_param(CompObject* o, uint32_t id, void* buf, uint32_t size)
{
    if (!o || !buf)
        return FWERR_BAD_ARG;
    Decoder& d = *self(o);
    if (!d.open)
        return FWERR_NOT_OPEN;
    const PictureReader& r = *d.reader;
    switch (id) {
    case IMG_P_BAND_KIND: return put(buf, size, uint32_t{1});
    case IMG_P_IMAGE_SIZE: {
        const uint32_t wh[2] = {r.width, r.height};
        return put(buf, size, wh);
    }
    case IMG_P_FORMAT: return put(buf, size, r.format);
    case IMG_P_PASSES: return put(buf, size, r.passes);
    case IMG_P_PALETTE_COUNT: return put(buf, size, static_cast<uint32_t>(r.palette.size()));
    case IMG_P_PALETTE: {
        // The size is in bytes while IMG_P_PALETTE_COUNT gives entries: 256 entries need a buffer
        // of 1024.
        uint32_t n = static_cast<uint32_t>(r.palette.size() * 4);
        if (n == 0)
            return FWERR_UNSUPPORTED;
        if (size < n)
            return FWERR_BAD_ARG;
        std::memcpy(buf, r.palette.data(), n);
        return 0;
    }
    case IMG_P_INFO: {
        ImgPictureInfo info{r.width,
                            r.height,
                            r.bits,
                            r.format,
                            static_cast<uint32_t>(r.palette.size()),
                            r.passes,
                            r.interlaced ? 1u : 0u,
                            r.alpha ? 1u : 0u,
                            {}};
        return put(buf, size, info);
    }
    // Ids not known here go to the reader, such as the GIF screen and frame records; the base
    // class answers FWERR_BAD_ARG.
    default: return d.reader->get_record(id, buf, size);
    }
}

int32_t dec_set_param(CompObject* o, uint32_t id, void* buf, uint32_t size)
{
    if (!o || !buf)
        return FWERR_BAD_ARG;
    switch (id) {
    case IMG_P_ORDER: return size >= 4 ? 0 : FWERR_BAD_ARG;
    default: return FWERR_UNSUPPORTED;  // the format and size are the file's
    }
}

// Hands out the next rows of the current pass into planes[0] (one row a
// pitch): first_row is the picture row of the first one, rows in the most
// wanted and out the number given (0 once every pass is done).
int32_t dec_process(CompObject* o, uint8_t* const planes[3], const int32_t pitches[3], uint32_t* first_row,
                    int32_t* rows)
{
    if (!o || !planes || !planes[0] || !pitches || !rows)
        return FWERR_BAD_ARG;
    Decoder& d = *self(o);
    if (!d.open)
        return FWERR_NOT_OPEN;
    PictureReader& r = *d.reader;
    // `rows` is both input and output. It is cleared before the checks below, so a call that fails
    // there or comes after the last pass reports no rows.
    int32_t want = *rows;
    *rows = 0;
    if (d.pass >= r.passes)
        return 0;
    // Comparing signed values also refuses a negative pitch.
    if (want < 1 || pitches[0] < static_cast<int32_t>(r.row_bytes()))
        return FWERR_BAD_ARG;
    if (first_row)
        *first_row = d.row;
    int32_t done = 0;
    // A call stops at the end of a pass even when more rows were wanted. With 10 lines and 4
    // wanted, the calls give 4, 4 and 2 rows, and the next one starts the following pass at row 0.
    // GifReader depends on that row 0 to decode the pass.
    while (done < want && d.row < r.lines) {
        if (int32_t st = r.read_row(d.pass, d.row, planes[0] + static_cast<ptrdiff_t>(done) * pitches[0]))
            return st;
        ++d.row;
        ++done;
    }
    *rows = done;
    if (d.row >= r.lines) {
        d.row = 0;
        ++d.pass;
    }
    return 0;
}

// dec_process is stored as a plain function pointer, so the caller must cast it back to the exact
// signature before calling it.
const MediaCompOps kOps = {
    {dec_init, dec_release, dec_class_id, dec_version},
    dec_get_param,
    dec_set_param,
    reinterpret_cast<void (*)()>(&dec_process),
};

// The constructor signature has no room for a class id, so each class gets its own instance of
// this template. The new object has no reader yet; dec_init makes it.
template <uint32_t Class>
int32_t construct(CompManager* mgr, CompObject** out)
{
    if (!mgr || !out)
        return FWERR_BAD_ARG;
    auto* d = new (std::nothrow) Decoder;
    if (!d)
        return FWERR_NO_MEMORY;
    d->base.ops = &kOps;
    d->class_id = Class;
    *out = &d->base;
    return 0;
}

}  // namespace
}  // namespace pictures

// Registers the four decoder classes into the manager that loaded the plug-in.
extern "C" __attribute__((visibility("default"))) int32_t APL_RegisterComponents(CompManager* manager)
{
    using namespace pictures;
    struct {
        uint32_t id, sub;
        CompConstructor make;
    } const classes[] = {
        {CLSID_BMP_DECODER, 1, construct<CLSID_BMP_DECODER>},
        {CLSID_GIF_DECODER, 3, construct<CLSID_GIF_DECODER>},
        {CLSID_PNG_DECODER, 4, construct<CLSID_PNG_DECODER>},
        {CLSID_WBMP_DECODER, 5, construct<CLSID_WBMP_DECODER>},
    };
    // The first real failure ends the loop; classes registered before it stay registered.
    for (const auto& c : classes) {
        int32_t st = compmgr_register(manager, c.id, COMP_MAIN_DECODER, c.sub, 3, c.make);
        if (st != 0 && st != 5)  // 5: already registered by an earlier load
            return st;
    }
    return 0;
}
