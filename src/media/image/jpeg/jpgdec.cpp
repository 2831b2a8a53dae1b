/*
 * Wraps the JPEG engine as a component object. Init opens the engine on the caller's stream and
 * caches the picture size and chroma layout; the parameter calls check sizes and pass settings on;
 * decode lets the engine write into the caller's planes. Region and scale changes make the object
 * read its output rectangle back from the engine, and decode and edge padding rely on that copy.
 * Setting parameters and decoding need the engine that init opens, and region, scale and strip
 * rows belong between init and decode.
 */
#include "media/image/jpeg/jpgdec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "media/runtime/memory.h"
#include "media/runtime/vec.h"

namespace {

struct JpgDecObject {
    CompObject base;  // first word: the function table
    CompManager* mgr = nullptr;
    AllocContext alloc = 0;  // the manager's allocator, which made this object
    AllocHandle* handle = nullptr;
    ImgMediaStream input{nullptr};
    JpgDecEngine* engine = nullptr;
    int32_t width = 0, height = 0;
    int32_t bpp = 0;
    int32_t out_w = 0, out_h = 0;
    // The region as the caller gave it, in pixels of the full-size picture; requested output sizes
    // are matched against it. engine_region is what the engine reports back for it, and out_rect
    // is the rectangle at the output scale, as left, top, right, bottom.
    int32_t region[4] = {};
    int32_t engine_region[4] = {};
    int32_t out_rect[4] = {};
    int32_t scale = 1;
    JpgProgress progress;
    uint32_t format = 0;  // chosen output format, 0 until chosen
    int32_t rgb = 0;
    // The one format this picture can be delivered in when its components are not R, G, B; 0 when
    // the sampling type has none.
    uint32_t open_format = 0;
    int32_t hf = 1, vf = 1;  // chroma subsampling factors
    // Decoding into strip planes: the luma rows they hold (whole MCU rows), 0
    // when the planes hold the whole rectangle.
    int32_t strip_rows = 0;
    // The last row of each plane of the strip before, for the bottom edge when
    // the last strip starts on the picture's last rows.
    std::vector<uint8_t> carry[3];
};

// Relies on base being the first member, so both pointers hold the same address. Null stays null,
// which is why callers test the result.
JpgDecObject* obj(CompObject* c) { return reinterpret_cast<JpgDecObject*>(c); }

// Rounds up for a >= 0 and b > 0: 5 over 2 gives (5 + 1) / 2 = 3.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

// The decode entry is stored as a plain function pointer because its signature differs; it has to
// be cast back to its real type before the call.
const MediaCompOps kTable = {
    {jpgdec_init, jpgdec_release, jpgdec_get_class_id, jpg_get_version},
    jpgdec_get_param,
    jpgdec_set_param,
    reinterpret_cast<void (*)()>(&jpgdec_decode),
};

// Has to run after a region or scale change the engine accepts, or out_w and out_h describe the
// old rectangle.
void read_rect(JpgDecObject* o)
{
    jpgdec_engine_get_param(o->engine, JPGDEC_E_OUTPUT_RECT, o->out_rect, 16);
    o->out_w = o->out_rect[2] - o->out_rect[0];
    o->out_h = o->out_rect[3] - o->out_rect[1];
}

// Replicates the last real column and row into the padding of subsampled
// planes so that later filtering sees no garbage. The planes hold the luma
// rows from `origin` on: the rectangle's top, or the strip's first row when
// decoding into strip planes (which hold strip_rows rows; a row above them
// comes from the rows kept of the strip before).
void fix_edges(JpgDecObject* o, uint8_t* const planes[3], const int32_t pitches[3], uint32_t first, int32_t rows)
{
    int32_t w = o->out_w, h = o->out_h;
    // first counts from the top of the scaled picture, top from the top of the rectangle: first 32
    // in a rectangle starting at 16 gives 16.
    int32_t top = static_cast<int32_t>(first) - o->out_rect[1];
    uint32_t sizes[3] = {};
    jpgdec_engine_get_param(o->engine, JPGDEC_E_PLANE_SIZES, sizes, 4);
    const int32_t origin = o->strip_rows > 0 ? top : 0;
    const int32_t corigin = origin / o->vf;
    // Both helpers take rows counted from the rectangle's top. In a strip that starts at row 16,
    // row 18 is the third row of the luma plane, and with vf 2 chroma row 9 is the second row of
    // its plane.
    auto luma = [&](int32_t y) { return planes[0] + static_cast<ptrdiff_t>(y - origin) * pitches[0]; };
    auto chroma = [&](int pl, int32_t y) { return planes[pl] + static_cast<ptrdiff_t>(y - corigin) * pitches[pl]; };
    // Right edge.
    bool beyond_r = o->out_rect[2] * o->scale > o->width;
    // When the rectangle reaches past the picture, its last column is not fully covered by real
    // pixels and is replaced too. With width 101 at scale 2, a right edge of 51 gives 102 > 101,
    // so for w = 51 wl is 50 and column 49 is copied from column 50 on. Requiring w >= 2 keeps wl
    // - 1 a valid column.
    if ((w % 2 == 1 || beyond_r) && w >= 2) {
        int32_t wl = beyond_r ? w - 1 : w;
        for (int32_t y = top; y < top + rows; ++y) {
            uint8_t* p = luma(y);
            // The limit at 0 matters because a negative difference would turn into a huge size_t.
            std::memset(p + wl, p[wl - 1], static_cast<size_t>(std::max(0, pitches[0] - wl)));
        }
        // Chroma width follows the luma columns that count as real: wl 50 with hf 2 gives 25, so
        // column 24 fills the rest.
        int32_t cw = ceil_div(wl, o->hf);
        for (int pl = 1; pl < 3; ++pl)
            for (int32_t y = top / o->vf; y < ceil_div(top + rows, o->vf); ++y) {
                uint8_t* p = chroma(pl, y);
                if (cw >= 1 && cw < pitches[pl])
                    std::memset(p + cw, p[cw - 1], static_cast<size_t>(pitches[pl] - cw));
            }
    }
    // Bottom edge, only once the strip holds the last row.
    if (top + rows < h)
        return;
    // Same test as on the right, for rows. Past the picture, the last row itself is overwritten
    // from the one above; otherwise an odd height gets one extra row below it.
    bool beyond_b = o->out_rect[3] * o->scale > o->height;
    if ((h % 2 == 1 || beyond_b) && h >= 2) {
        // End of the rows the plane can hold, counted from the rectangle's top; the padding row is
        // written only below this limit. A zero pitch gives 0, which avoids the division and
        // suppresses the extra row.
        int32_t p0h = pitches[0] ? static_cast<int32_t>(sizes[0] / static_cast<uint32_t>(pitches[0])) : 0;
        if (o->strip_rows > 0)
            p0h = origin + o->strip_rows;
        if (beyond_b) {
            // The source row may lie in the strip before. With h = 17 and strips of 16 rows, the
            // last strip starts at 16 and row 15 is no longer in the planes, so the carried copy
            // is used. If no copy of matching pitch exists, the row stays as decoded.
            if (h - 2 >= origin)
                std::memcpy(luma(h - 1), luma(h - 2), static_cast<size_t>(pitches[0]));
            else if (o->carry[0].size() == static_cast<size_t>(pitches[0]))
                std::memcpy(luma(h - 1), o->carry[0].data(), o->carry[0].size());
        } else if (h < p0h) {
            std::memcpy(luma(h), luma(h - 1), static_cast<size_t>(pitches[0]));
        }
        // Rounded up so a half-covered chroma row counts: h = 17 with vf 2 gives 9 rows, 0 to 8,
        // and the padding row is row 9.
        int32_t ch = ceil_div(h, o->vf);  // chroma rows holding picture data
        for (int pl = 1; pl < 3; ++pl) {
            int32_t cph = pitches[pl] ? static_cast<int32_t>(sizes[pl] / static_cast<uint32_t>(pitches[pl])) : 0;
            if (o->strip_rows > 0)
                cph = corigin + o->strip_rows / o->vf;
            size_t n = static_cast<size_t>(pitches[pl]);
            if (beyond_b) {
                if (ch >= 2 && ch - 2 >= corigin)
                    std::memcpy(chroma(pl, ch - 1), chroma(pl, ch - 2), n);
                else if (ch >= 2 && o->carry[pl].size() == n)
                    std::memcpy(chroma(pl, ch - 1), o->carry[pl].data(), n);
            } else if (ch >= 1 && ch < cph) {
                std::memcpy(chroma(pl, ch), chroma(pl, ch - 1), n);
            }
        }
    }
}

// Keeps the last row of each strip plane (strips cover whole MCU rows, so
// whole chroma rows too).
void keep_last_rows(JpgDecObject* o, uint8_t* const planes[3], const int32_t pitches[3], int32_t rows)
{
    // Whole pitches are stored, padding included, because fix_edges accepts a carried row only if
    // its length equals the pitch. For 16 rows with vf 2 these are luma row 15 and chroma row 7 of
    // the strip.
    for (int pl = 0; pl < 3; ++pl) {
        const int32_t last = pl == 0 ? rows - 1 : ceil_div(rows, o->vf) - 1;
        const uint8_t* row = planes[pl] + static_cast<ptrdiff_t>(last) * pitches[pl];
        o->carry[pl].assign(row, row + pitches[pl]);
    }
}

}  // namespace

// Returns 0 for a combination without a format, including type 0 with more than one component.
uint32_t jpgdec_output_format(int sampling_type, int components)
{
    if (sampling_type == 0 && components == 1)
        return PIXFMT_GREY8;
    switch (sampling_type) {
    case 1: return PIXFMT_YUV420;
    case 2: return PIXFMT_YUV422;
    case 3: return PIXFMT_YUV440;
    case 4: return PIXFMT_YUV444;
    default: return 0;
    }
}

int32_t jpgdec_create(CompManager* mgr, CompObject** out)
{
    return img_component_create<JpgDecObject>(mgr, &kTable, out);
}

int32_t jpgdec_init(CompObject* self, void* arg)
{
    JpgDecObject* o = obj(self);
    if (!o)
        return FWERR_BAD_ARG;
    // Cleared before the argument check, so even a call with a null stream forgets the chosen
    // format, strip mode and carried rows.
    o->format = 0;
    o->strip_rows = 0;
    for (auto& c : o->carry)
        c.clear();
    if (!arg)
        return FWERR_BAD_ARG;
    // The wrapper lives in the object because the engine receives a pointer to it, and the later
    // decode calls pass no stream.
    o->input = ImgMediaStream(static_cast<MediaStream*>(arg));
    ImgStream* stream = &o->input;
    if (o->engine) {
        jpgdec_engine_close(o->engine);
        o->engine = nullptr;
    }
    JpgDecOpenRecord rec;
    rec.stream = stream;
    rec.index_budget = JPGDEC_INDEX_BUDGET;
    rec.input_buffer_size = 4096;
    rec.output_mode = 1;
    int r = jpgdec_engine_open(&o->engine, &rec);
    if (r) {
        // A refused stream goes back to position 0, here and in the refusals below, so the caller
        // can read it again from the beginning.
        if (stream)
            stream->seek(0, 0);
        return r;
    }
    int32_t sampling = 0, ncomp = 0;
    jpgdec_engine_get_param(o->engine, JPGDEC_E_SAMPLING, &sampling, 4);
    jpgdec_engine_get_param(o->engine, JPGDEC_E_COMPONENTS, &ncomp, 4);
    // Types from 5 up have no plane layout in jpgdec_output_format.
    if (sampling >= 5) {
        stream->seek(0, 0);
        return FWERR_UNSUPPORTED;
    }
    int32_t size[2] = {};
    jpgdec_engine_get_param(o->engine, JPGDEC_E_IMAGE_SIZE, size, 8);
    jpgdec_engine_get_param(o->engine, JPGDEC_E_BITS_PER_PIXEL, &o->bpp, 4);
    o->width = size[0];
    o->height = size[1];
    // Until a region or scale is set, all rectangles cover the whole picture at full size.
    o->out_w = o->width;
    o->out_h = o->height;
    int32_t whole[4] = {0, 0, o->width, o->height};
    std::memcpy(o->region, whole, sizeof whole);
    std::memcpy(o->engine_region, whole, sizeof whole);
    std::memcpy(o->out_rect, whole, sizeof whole);
    o->scale = 1;
    o->open_format = jpgdec_output_format(sampling, ncomp);
    // hf and vf tell how many luma columns and rows share one chroma sample. Grey, 4:4:4 and
    // unmatched types take 1 and 1.
    switch (o->open_format) {
    case PIXFMT_YUV420:
        o->hf = 2;
        o->vf = 2;
        break;
    case PIXFMT_YUV422:
        o->hf = 2;
        o->vf = 1;
        break;
    case PIXFMT_YUV440:
        o->hf = 1;
        o->vf = 2;
        break;
    default:
        o->hf = 1;
        o->vf = 1;
        break;
    }
    int32_t rgb = 0;
    // R, G, B components are accepted only at 4:4:4, since decode packs one sample of each
    // component per pixel. A failed query counts as not R, G, B for this test.
    if (jpgdec_engine_get_param(o->engine, JPGDEC_E_RGB, &rgb, 4) != 0 || rgb == 0 || sampling == 4) {
        o->rgb = rgb;
        return 0;
    }
    stream->seek(0, 0);
    return FWERR_UNSUPPORTED;  // RGB components with subsampled chroma
}

int32_t jpgdec_release(CompObject* self)
{
    JpgDecObject* o = obj(self);
    if (!o)
        return FWERR_BAD_ARG;
    // The engine goes first, as it was given the address of the stream wrapper inside this object.
    if (o->engine)
        jpgdec_engine_close(o->engine);
    img_component_free(o);
    return 0;
}

int32_t jpgdec_get_class_id(CompObject*, uint32_t* id)
{
    if (!id)
        return FWERR_BAD_ARG;
    *id = CLSID_JPEG_DECODER;
    return 0;
}

int32_t jpg_get_version(CompObject*, uint32_t* major, uint32_t* minor, uint32_t* build, char16_t* text, uint32_t length)
{
    if (major)
        *major = 2;
    if (minor)
        *minor = 0;
    if (build)
        *build = 2;
    if (text)
        version_to_wstr(2, 0, 2, u"01252007", text, length);
    return 0;
}

int32_t jpgdec_get_param(CompObject* self, uint32_t id, void* buf, uint32_t size)
{
    JpgDecObject* o = obj(self);
    if (!o || !buf)
        return FWERR_BAD_ARG;
    // Sizes must match exactly for each id. Values cached in the object can be read without an
    // engine; those forwarded to it return FWERR_NOT_OPEN.
    int32_t* v = static_cast<int32_t*>(buf);
    switch (id) {
    case JPG_PARAM_KIND:
        if (size != 4)
            return FWERR_BAD_ARG;
        v[0] = 4;
        return 0;
    case JPG_PARAM_IMAGE_SIZE:
        if (size != 8)
            return FWERR_BAD_ARG;
        v[0] = o->width;
        v[1] = o->height;
        return 0;
    case JPGDEC_P_PROGRESS:
        if (size != sizeof(JpgProgress))
            return FWERR_BAD_ARG;
        *static_cast<JpgProgress*>(buf) = o->progress;
        return 0;
    case JPGDEC_P_BITS_PER_PIXEL:
        if (size != 4)
            return FWERR_BAD_ARG;
        v[0] = o->bpp;
        return 0;
    case JPGDEC_P_REGION:
        if (size != 16)
            return FWERR_BAD_ARG;
        // Gives the rectangle at the current scale, so after scaling it differs from the region
        // that was set.
        std::memcpy(v, o->out_rect, 16);
        return 0;
    case JPGDEC_P_OUTPUT_SIZE:
        if (size != 8)
            return FWERR_BAD_ARG;
        v[0] = o->out_w;
        v[1] = o->out_h;
        return 0;
    case JPGDEC_P_FORMAT: {
        if (size != 4)
            return FWERR_BAD_ARG;
        uint32_t f = o->rgb ? PIXFMT_BGR24 : o->open_format;
        // Reading the format also settles it if none was chosen yet.
        if (o->format == 0)
            o->format = f;
        static_cast<uint32_t*>(buf)[0] = f;
        return 0;
    }
    case 5377: return FWERR_UNSUPPORTED;
    case 5379:
        if (size != 4)
            return FWERR_BAD_ARG;
        v[0] = 1;
        return 0;
    case JPGDEC_P_PLANE_SIZES:
    case JPGDEC_P_PLANE_PITCHES:
        if (!o->engine)
            return FWERR_NOT_OPEN;
        if (size != 4)
            return FWERR_BAD_ARG;
        return jpgdec_engine_get_param(
            o->engine, id == JPGDEC_P_PLANE_SIZES ? JPGDEC_E_PLANE_SIZES : JPGDEC_E_PLANE_PITCHES, buf, 4);
    case JPGDEC_P_PROGRESSIVE:
    case JPGDEC_P_RGB:
        if (!o->engine)
            return FWERR_NOT_OPEN;
        if (size != 4)
            return FWERR_BAD_ARG;
        return jpgdec_engine_get_param(o->engine, id == JPGDEC_P_RGB ? JPGDEC_E_RGB : JPGDEC_E_PROGRESSIVE, buf, 4);
    case JPGDEC_P_STRIP_ROWS:
        if (size != 4)
            return FWERR_BAD_ARG;
        v[0] = o->strip_rows;
        return 0;
    case JPGDEC_P_INPUT_CUT:
        if (!o->engine)
            return FWERR_NOT_OPEN;
        if (size != 4)
            return FWERR_BAD_ARG;
        return jpgdec_engine_get_param(o->engine, JPGDEC_E_INPUT_CUT, buf, 4);
    default: return FWERR_BAD_ARG;
    }
}

int32_t jpgdec_set_param(CompObject* self, uint32_t id, void* buf, uint32_t size)
{
    JpgDecObject* o = obj(self);
    if (!o)
        return FWERR_BAD_ARG;
    if (!o->engine)
        return FWERR_NOT_OPEN;
    // Applies before the id is looked at. A null buffer is turned away case by case, because the
    // progress id accepts one.
    if (size < 4)
        return FWERR_BAD_ARG;
    const int32_t* v = static_cast<const int32_t*>(buf);
    switch (id) {
    case JPG_PARAM_KIND:
    case JPG_PARAM_IMAGE_SIZE:
    case JPGDEC_P_BITS_PER_PIXEL:
    case 5377: return FWERR_UNSUPPORTED;
    case JPGDEC_P_PROGRESS: {
        if (size != sizeof(JpgProgress))
            return FWERR_BAD_ARG;
        // A null buffer resets progress to a default record, which is then passed to the engine
        // like any other.
        o->progress = buf ? *static_cast<const JpgProgress*>(buf) : JpgProgress{};
        return jpgdec_engine_set_param(o->engine, JPGDEC_E_PROGRESS, &o->progress, sizeof(JpgProgress));
    }
    case JPGDEC_P_REGION: {
        if (size != 16 || !buf)
            return FWERR_BAD_ARG;
        std::memcpy(o->region, v, 16);
        int r = jpgdec_engine_set_param(o->engine, JPGDEC_E_REGION, o->region, 16);
        if (r)
            return r;
        // Read back because the engine may hold different numbers from those requested; region
        // keeps the caller's own for matching output sizes.
        jpgdec_engine_get_param(o->engine, JPGDEC_E_REGION, o->engine_region, 16);
        read_rect(o);
        return 0;
    }
    case JPGDEC_P_OUTPUT_SIZE: {
        if (size != 8 || !buf)
            return FWERR_BAD_ARG;
        static const int32_t kScales[4] = {1, 2, 4, 8};
        // The caller names a size, and the scale is found by trial. Starts round down and ends
        // round up, so a region of 0, 0, 101, 75 matches 51 x 38 at scale 2. The first match wins,
        // which favours the least reduction when tiny regions fit several scales.
        for (int32_t s : kScales) {
            int32_t w = ceil_div(o->region[2], s) - o->region[0] / s;
            int32_t h = ceil_div(o->region[3], s) - o->region[1] / s;
            if (w == v[0] && h == v[1]) {
                int r = jpgdec_engine_set_param(o->engine, JPGDEC_E_SCALE, &s, 4);
                if (r)
                    return r;
                o->scale = s;
                read_rect(o);
                return 0;
            }
        }
        // Without a match the decoder falls back to full size, so a scale set earlier is lost
        // along with the error.
        int32_t one = 1;
        jpgdec_engine_set_param(o->engine, JPGDEC_E_SCALE, &one, 4);
        o->scale = 1;
        read_rect(o);
        return FWERR_UNSUPPORTED;
    }
    case JPGDEC_P_FORMAT: {
        if (size != 4 || !buf)
            return FWERR_BAD_ARG;
        uint32_t f = o->rgb ? PIXFMT_BGR24 : o->open_format;
        // No conversion takes place here: the native format is the only one accepted.
        if (static_cast<uint32_t>(v[0]) != f)
            return FWERR_UNSUPPORTED;
        o->format = f;
        return 0;
    }
    case JPGDEC_P_ACCURATE_IDCT:
        if (size != 4 || !buf)
            return FWERR_BAD_ARG;
        return jpgdec_engine_set_param(o->engine, JPGDEC_E_ACCURATE_IDCT, v, 4);
    case JPGDEC_P_STRIP_ROWS: {
        if (size != 4 || !buf || v[0] < 0)
            return FWERR_BAD_ARG;
        if (o->rgb && v[0] > 0)
            return FWERR_UNSUPPORTED;  // R, G, B components come whole
        int32_t mcu[2] = {};
        if (jpgdec_engine_get_param(o->engine, JPGDEC_E_MCU_SIZE, mcu, 8) != 0)
            return FWERR_UNSUPPORTED;
        // Whole MCU rows at the output scale.
        const int32_t step = std::max(1, mcu[1] / o->scale);
        // Rounds down to whole MCU rows: an MCU height of 16 at scale 2 gives a step of 8, so 20
        // becomes 16, while 5 becomes 0 and is refused. A request of 0 turns strips off. Set the
        // scale first, because a later scale change does not recompute this value.
        const int32_t held = v[0] / step * step;
        if (v[0] > 0 && held < 1)
            return FWERR_BAD_ARG;
        int32_t on = held > 0 ? 1 : 0;
        int r = jpgdec_engine_set_param(o->engine, JPGDEC_E_STRIP_ORIGIN, &on, 4);
        if (r)
            return r;
        // Stored only once the engine has accepted the mode, as fix_edges uses it to decide where
        // the planes begin.
        o->strip_rows = held;
        return 0;
    }
    default: return FWERR_BAD_ARG;
    }
}

int32_t jpgdec_decode(CompObject* self, uint8_t* const planes[3], const int32_t pitches[3], uint32_t* first_row,
                      int32_t* rows)
{
    JpgDecObject* o = obj(self);
    if (!o || !planes || !pitches || !rows)
        return FWERR_BAD_ARG;
    if (!o->engine)
        return FWERR_NOT_OPEN;
    // In strip mode the caller's row count is a request, capped at what the planes hold; otherwise
    // it is ignored and replaced by the full output height. The engine then gets the same
    // variable, and its value after the call is taken as the rows delivered.
    if (o->strip_rows > 0)
        *rows = std::min(*rows, o->strip_rows);
    else
        *rows = o->out_h;
    uint32_t first = 0;
    if (!o->rgb) {
        int r = jpgdec_engine_decode(o->engine, planes, pitches, &first, rows);
        // Written before the error check, so a caller sees the row even when decoding fails.
        if (first_row)
            *first_row = first;
        if (r)
            return r;
        if (o->open_format == PIXFMT_YUV420 || o->open_format == PIXFMT_YUV422 || o->open_format == PIXFMT_YUV440) {
            fix_edges(o, planes, pitches, first, *rows);
            // Must follow fix_edges, which still needs the rows of the strip before; saving first
            // would replace them with rows of this strip.
            if (o->strip_rows > 0 && *rows > 0)
                keep_last_rows(o, planes, pitches, *rows);
        }
        return 0;
    }
    // R, G, B components: decoded into three temporary planes, then packed
    // as B, G, R bytes into the caller's plane 0.
    if (!planes[0] || pitches[0] < 0)
        return FWERR_BAD_ARG;
    // Both sides round up to a multiple of 8, so a width of 101 gives planes 104 bytes wide.
    int32_t pw = (o->out_w + 7) / 8 * 8;
    int32_t ph = (o->out_h + 7) / 8 * 8;
    std::vector<uint8_t> tmp;
    try {
        tmp.assign(static_cast<size_t>(pw) * static_cast<size_t>(ph) * 3, 0);
    } catch (const std::bad_alloc&) {
        return FWERR_NO_MEMORY;
    }
    size_t plane = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    uint8_t* tp[3] = {tmp.data(), tmp.data() + plane, tmp.data() + 2 * plane};
    int32_t tpitch[3] = {pw, pw, pw};
    int r = jpgdec_engine_decode(o->engine, tp, tpitch, &first, rows);
    if (first_row)
        *first_row = first;
    if (r)
        return r;
    int32_t top = static_cast<int32_t>(first) - o->out_rect[1];
    // Strip mode is refused for R, G, B pictures, so the temporary planes hold the whole rectangle
    // and y indexes source and destination alike. Each destination row needs room for 3 * out_w
    // bytes.
    for (int32_t y = top; y < top + *rows; ++y) {
        uint8_t* d = planes[0] + static_cast<ptrdiff_t>(y) * pitches[0];
        const uint8_t* rr = tp[0] + static_cast<size_t>(y) * static_cast<size_t>(pw);
        const uint8_t* gg = tp[1] + static_cast<size_t>(y) * static_cast<size_t>(pw);
        const uint8_t* bb = tp[2] + static_cast<size_t>(y) * static_cast<size_t>(pw);
        for (int32_t x = 0; x < o->out_w; ++x) {
            d[3 * x] = bb[x];
            d[3 * x + 1] = gg[x];
            d[3 * x + 2] = rr[x];
        }
    }
    return 0;
}
