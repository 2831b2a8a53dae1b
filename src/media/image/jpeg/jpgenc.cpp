/*
 * Puts the encoder engine behind the component interface. Each call that works on an object
 * recovers its JpgEncObject from the base pointer, checks its arguments and hands the work to the
 * engine. Init must come first, since it opens the engine that quality, header data, encode and
 * finish need; without one they return FWERR_NOT_OPEN. After init, rows go in through encode,
 * finish completes the stream, and release closes the engine and frees the object.
 */
#include "media/image/jpeg/jpgenc.h"

#include <new>

#include "media/runtime/memory.h"

namespace {

struct JpgEncObject {
    // Must stay the first member: obj() casts the base pointer straight to the whole object.
    CompObject base;
    CompManager* mgr = nullptr;
    AllocContext alloc = 0;
    AllocHandle* handle = nullptr;
    // The engine is given a pointer to this member, so it must stay in place until the engine is
    // closed.
    ImgMediaStream output{nullptr};
    JpgEncEngine* engine = nullptr;
    int32_t width = 0, height = 0;
};

JpgEncObject* obj(CompObject* c) { return reinterpret_cast<JpgEncObject*>(c); }

// The fourth argument is ignored, so a caller cannot choose the starting row with it.
int32_t process(CompObject* self, uint8_t* const planes[3], const int32_t pitches[3], uint32_t*, int32_t* rows)
{
    return jpgenc_encode(self, planes, pitches, rows);
}

// The last slot is untyped: a caller must cast it back to the exact signature of process before
// calling. jpgenc_finish has no slot and is called directly.
const MediaCompOps kTable = {
    {jpgenc_init, jpgenc_release, jpgenc_get_class_id, jpg_get_version},
    jpgenc_get_param,
    jpgenc_set_param,
    reinterpret_cast<void (*)()>(&process),
};

struct Layout {
    uint32_t format;
    int kind, sampling, planar;
};
const Layout kLayouts[] = {
    {PIXFMT_YUYV, 4, 14, 0},  {PIXFMT_UYVY, 4, 13, 0},  {PIXFMT_VYUY_R, 4, 15, 0}, {PIXFMT_YUV420, 4, 1, 1},
    {PIXFMT_YUV440, 4, 3, 1}, {PIXFMT_YUV422, 4, 2, 1}, {PIXFMT_YUV444, 4, 4, 1},  {PIXFMT_GREY8, 1, 0, 1},
};
// Returns null for a number not in the table. PIXFMT_UYVY, for example, gives kind 4, sampling 13,
// planar 0.
const Layout* find_layout(uint32_t f)
{
    for (const Layout& l : kLayouts)
        if (l.format == f)
            return &l;
    return nullptr;
}

}  // namespace

int32_t jpgenc_create(CompManager* mgr, CompObject** out)
{
    return img_component_create<JpgEncObject>(mgr, &kTable, out);
}

int32_t jpgenc_init(CompObject* self, void* record)
{
    JpgEncObject* o = obj(self);
    if (!o || !record)
        return FWERR_BAD_ARG;
    const JpgEncRecord* r = static_cast<const JpgEncRecord*>(record);
    const Layout* l = find_layout(r->format);
    if (!l)
        return FWERR_UNSUPPORTED;
    o->width = r->width;
    o->height = r->height;
    // A repeated init ends the earlier encode here, before output is replaced under the old
    // engine. Clearing the pointer keeps release from closing it twice if init then fails.
    if (o->engine) {
        jpgenc_engine_close(o->engine);
        o->engine = nullptr;
    }
    if (!r->stream)
        return FWERR_BAD_ARG;
    o->output = ImgMediaStream(r->stream);
    JpgEncOpenRecord rec;
    rec.stream = &o->output;
    rec.width = r->width;
    rec.height = r->height;
    rec.color_kind = l->kind;
    rec.sampling = l->sampling;
    rec.planar = l->planar;
    rec.mode = 1;
    return jpgenc_engine_open(&o->engine, &rec);
}

int32_t jpgenc_release(CompObject* self)
{
    JpgEncObject* o = obj(self);
    if (!o)
        return FWERR_BAD_ARG;
    if (o->engine)
        jpgenc_engine_close(o->engine);
    img_component_free(o);
    return 0;
}

int32_t jpgenc_get_class_id(CompObject*, uint32_t* id)
{
    if (!id)
        return FWERR_BAD_ARG;
    *id = CLSID_JPEG_ENCODER;
    return 0;
}

int32_t jpgenc_get_param(CompObject* self, uint32_t id, void* buf, uint32_t size)
{
    JpgEncObject* o = obj(self);
    if (!o || !buf)
        return FWERR_BAD_ARG;
    int32_t* v = static_cast<int32_t*>(buf);
    switch (id) {
    case JPG_PARAM_KIND:
        if (size != 4)
            return FWERR_BAD_ARG;
        v[0] = 4;
        return 0;
    // Two 32-bit values, hence 8 bytes; both are 0 before init.
    case JPG_PARAM_IMAGE_SIZE:
        if (size != 8)
            return FWERR_BAD_ARG;
        v[0] = o->width;
        v[1] = o->height;
        return 0;
    // Known ids that cannot be read are told apart from unknown ones, which give FWERR_BAD_ARG.
    case 8193:
    case JPGENC_P_FORMAT:
    case 8195:
    case JPGENC_P_QUALITY:
    case JPGENC_P_HEADER_DATA: return FWERR_UNSUPPORTED;
    default: return FWERR_BAD_ARG;
    }
}

int32_t jpgenc_set_param(CompObject* self, uint32_t id, void* buf, uint32_t size)
{
    JpgEncObject* o = obj(self);
    if (!o || !buf)
        return FWERR_BAD_ARG;
    switch (id) {
    case JPGENC_P_FORMAT: {
        if (size != 4)
            return FWERR_BAD_ARG;
        // Writes to the caller's buffer: an unknown format number is replaced by PIXFMT_YUV420, a
        // known one is left alone. Nothing is stored, as the layout comes from the init record.
        uint32_t* f = const_cast<uint32_t*>(static_cast<const uint32_t*>(buf));
        if (!find_layout(*f))
            *f = PIXFMT_YUV420;
        return 0;
    }
    case JPGENC_P_QUALITY:
        if (!o->engine)
            return FWERR_NOT_OPEN;
        return jpgenc_engine_set_param(o->engine, JPGENC_E_QUALITY, buf, size);
    case JPGENC_P_HEADER_DATA: {
        if (!o->engine)
            return FWERR_NOT_OPEN;
        // Here size is the length of the data itself, so pointer and length are wrapped in the
        // record the engine takes.
        JpgHeaderData d{static_cast<const uint8_t*>(buf), size};
        return jpgenc_engine_set_param(o->engine, JPGENC_E_HEADER_DATA, &d, sizeof d);
    }
    case JPG_PARAM_KIND:
    case JPG_PARAM_IMAGE_SIZE: return FWERR_BAD_ARG;
    case 8193:
    case 8195: return FWERR_UNSUPPORTED;
    default: return FWERR_BAD_ARG;
    }
}

int32_t jpgenc_encode(CompObject* self, uint8_t* const planes[3], const int32_t pitches[3], int32_t* rows)
{
    JpgEncObject* o = obj(self);
    if (!o)
        return FWERR_BAD_ARG;
    if (!o->engine)
        return FWERR_NOT_OPEN;
    return jpgenc_engine_encode(o->engine, planes, pitches, rows);
}

int32_t jpgenc_finish(CompObject* self)
{
    JpgEncObject* o = obj(self);
    if (!o)
        return FWERR_BAD_ARG;
    if (!o->engine)
        return FWERR_NOT_OPEN;
    // The engine stays open afterwards; release still has to close it.
    return jpgenc_engine_finish(o->engine);
}
