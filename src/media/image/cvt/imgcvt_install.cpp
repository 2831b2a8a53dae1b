// Installs the conversion engine behind the runtime's colour-conversion
// wrappers (colorconv_open, colorconv_run, colorconv_close).
#include "media/image/cvt/imgcvt.h"
#include "media/runtime/pixfmt.h"

namespace {

// engine_create fills the block word by word from w[0] to w[16], so a field added or removed must
// fail here.
static_assert(sizeof(ImgCvtOptions) == kImgCvtOptionWords * sizeof(int32_t), "option block of 17 words");

int32_t engine_create(const ImgCvtDesc* dst, const ImgCvtDesc* src, const int32_t* options, void** handle)
{
    // This early return leaves *handle unwritten; past it, *handle is always assigned.
    if (!dst || !src || !options || !handle)
        return 2;
    ImgCvtImage d{dst->format, static_cast<int32_t>(dst->width), static_cast<int32_t>(dst->height), dst->palette};
    ImgCvtImage s{src->format, static_cast<int32_t>(src->width), static_cast<int32_t>(src->height), src->palette};
    ImgCvtOptions o;
    static_assert(sizeof o == 17 * 4);
    const int32_t* w = options;
    // Words go in by position, so field order matters: w[3] becomes granularity, w[9] and w[10]
    // the source origin, w[13] to w[16] the clip.
    o = ImgCvtOptions{w[0], w[1], w[2], w[3],  w[4],  w[5],  w[6],
                      w[7], w[8], w[9], w[10], w[11], w[12], {w[13], w[14], w[15], w[16]}};
    // Starts null, so a failed creation hands the caller a null handle together with the code.
    ImgCvtHandle* h = nullptr;
    int32_t r = imgcvt_create(&d, &s, &o, &h);
    *handle = h;
    return r;
}

int32_t engine_process(void* handle, uint8_t* const* dst_planes, const ImgCvtRect* rect, const int32_t* dst_pitches,
                       uint8_t* const* src_planes, const int32_t* src_pitches)
{
    // Reads three entries whatever the format, so the caller's array must hold three even for
    // single-plane images.
    const uint8_t* const sp[3] = {src_planes[0], src_planes[1], src_planes[2]};
    int32_t r[4];
    // Without a rectangle r stays unset and null is passed on, which selects the whole destination
    // area.
    if (rect) {
        r[0] = rect->left;
        r[1] = rect->top;
        r[2] = rect->right;
        r[3] = rect->bottom;
    }
    return imgcvt_process(static_cast<ImgCvtHandle*>(handle), dst_planes, rect ? r : nullptr, dst_pitches, sp,
                          src_pitches);
}

void engine_destroy(void* handle) { imgcvt_destroy(static_cast<ImgCvtHandle*>(handle)); }

const ImgCvtEngine kEngine = {engine_create, engine_process, engine_destroy};

}  // namespace

void imgcvt_install()
{
    // Compares addresses, so a repeated call changes nothing.
    if (colorconv_engine() != &kEngine)
        colorconv_set_engine(&kEngine);
}
