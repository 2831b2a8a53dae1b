// Shared pieces of the still-image components (JPEG decoder and encoder):
// framework results, types and the stream adapter that lets the engines read
// and write a MediaStream.
#pragma once

#include <cstdint>
#include <new>

#include "media/image/img_stream.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/memory.h"
#include "media/runtime/stream.h"

// Framework results of the components.
enum : int32_t {
    FWERR_OK = 0,
    FWERR_BAD_ARG = 2,
    FWERR_UNSUPPORTED = 3,
    FWERR_NO_MEMORY = 4,
    FWERR_NOT_OPEN = 5,
    FWERR_READ = 4102,
    FWERR_WRITE = 4103,
};

constexpr uint32_t COMP_MAIN_DECODER = 0x1000000;
constexpr uint32_t COMP_MAIN_ENCODER = 0x2000000;

// Parameters every picture decoder component answers (the JPEG decoder names
// its own in jpgdec.h; 2 and 0x1008 are the same there).
enum : uint32_t {
    IMG_P_BAND_KIND = 1,           // 4: the component works in bands of several lines
    IMG_P_IMAGE_SIZE = 2,          // {width, height}
    IMG_P_PALETTE_COUNT = 0x1000,  // entries of the global palette (0 without one)
    IMG_P_PALETTE = 0x1001,        // the global palette: count x 4 bytes (blue, green, red, 0)
    IMG_P_FORMAT = 0x1008,         // format number of the lines the component delivers
    IMG_P_ORDER = 0x1203,          // BMP: 1 = deliver the rows top down (the only order here)
    IMG_P_INFO = 0x1204,           // ImgPictureInfo
    IMG_P_SCREEN = 0x1302,         // GIF: ImgGifScreen
    IMG_P_FRAME = 0x1305,          // GIF: ImgGifFrame
    IMG_P_LOCAL_PALETTE = 0x1306,  // GIF: the frame's own palette (256 x 4 bytes)
    IMG_P_PASSES = 0x1401,         // passes over the picture (interlaced PNG 7, GIF 4)
};

// Picture decoder classes (MAIN_TYPE decoder, SUB_TYPE 1..5 by picture type).
constexpr uint32_t CLSID_BMP_DECODER = 0x81001101;
constexpr uint32_t CLSID_GIF_DECODER = 0x81001103;
constexpr uint32_t CLSID_PNG_DECODER = 0x81001104;
constexpr uint32_t CLSID_WBMP_DECODER = 0x81001105;

// IMG_P_INFO (40 bytes).
struct ImgPictureInfo {
    uint32_t width, height;
    uint32_t bits;    // bits per pixel of the file
    uint32_t format;  // format number delivered
    uint32_t palette_count;
    uint32_t passes;
    uint32_t interlaced;
    uint32_t has_alpha;  // the lines carry an alpha byte (format 37)
    uint32_t reserved[2];
};

// IMG_P_SCREEN (20 bytes).
struct ImgGifScreen {
    uint32_t width, height;  // the logical screen
    uint32_t bits;           // colour resolution
    uint32_t has_palette;    // a global palette is present
    uint32_t background;     // background index
};

// IMG_P_FRAME (32 bytes).
struct ImgGifFrame {
    uint16_t left, top, width, height;
    uint32_t transparent;  // 1 when transparent_index is transparent
    uint32_t transparent_index;
    uint32_t has_local_palette;
    uint32_t local_count;
    uint32_t delay;  // in 1/100 s
    uint32_t disposal;
};
static_assert(sizeof(ImgPictureInfo) == 40 && sizeof(ImgGifScreen) == 20 && sizeof(ImgGifFrame) == 32);

// The work call of the picture components (slot 7 of their table).
using ImgProcessFn = int32_t (*)(CompObject* self, uint8_t* const planes[3], const int32_t pitches[3],
                                 uint32_t* first_row, int32_t* rows);

inline const MediaCompOps* img_ops(const CompObject* o) { return static_cast<const MediaCompOps*>(o->ops); }
inline int32_t img_process(CompObject* o, uint8_t* const planes[3], const int32_t pitches[3], uint32_t* first_row,
                           int32_t* rows)
{
    return reinterpret_cast<ImgProcessFn>(img_ops(o)->process)(o, planes, pitches, first_row, rows);
}

// Makes a component object of type Obj (members base, mgr, alloc and handle) with the
// manager's allocator, and its allocation handle, checked when the manager asks for it.
template <class Obj>
int32_t img_component_create(CompManager* mgr, const MediaCompOps* table, CompObject** out)
{
    if (!mgr || !out)
        return FWERR_BAD_ARG;
    *out = nullptr;
    AllocContext ctx = 0;
    uint32_t check = 0;
    compmgr_get_prop(mgr, kCompPropAllocator, &ctx, sizeof ctx);
    compmgr_get_prop(mgr, kCompPropAllocFlag, &check, sizeof check);
    void* mem = mem_alloc(ctx, sizeof(Obj));
    if (!mem)
        return FWERR_NO_MEMORY;
    Obj* o = new (mem) Obj();
    o->base.ops = table;
    o->mgr = mgr;
    o->alloc = ctx;
    if (alloc_handle_create(ctx, &o->handle) != 0 || (check && alloc_handle_check(o->handle) != 0)) {
        if (o->handle)
            alloc_handle_destroy(o->handle);
        o->~Obj();
        mem_free(ctx, mem);
        return FWERR_NO_MEMORY;
    }
    *out = &o->base;
    return 0;
}

// Frees what img_component_create made (the caller has closed its engine).
template <class Obj>
void img_component_free(Obj* o)
{
    if (o->handle)
        alloc_handle_destroy(o->handle);
    AllocContext ctx = o->alloc;
    o->~Obj();
    mem_free(ctx, o);
}

// An ImgStream over a MediaStream (which stays the caller's).
class ImgMediaStream final : public ImgStream {
public:
    explicit ImgMediaStream(MediaStream* s) : m_s(s) {}
    int32_t read(void* buf, int32_t n) override { return n > 0 ? stream_read(m_s, buf, static_cast<uint32_t>(n)) : 0; }
    int32_t write(const void* buf, int32_t n) override
    {
        return n > 0 ? stream_write(m_s, buf, static_cast<uint32_t>(n)) : 0;
    }
    int seek(int origin, int64_t offset) override
    {
        if (offset < INT32_MIN || offset > INT32_MAX)
            return -1;
        return stream_seek(m_s, origin, static_cast<int32_t>(offset)) == 0 ? 0 : -1;
    }
    int64_t tell() override { return stream_tell(m_s); }
    int64_t size() override { return stream_get_size(m_s); }

private:
    MediaStream* m_s;
};
