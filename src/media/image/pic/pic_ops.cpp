#include "media/image/pic/pic_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/image/cvt/imgcvt.h"
#include "media/image/img/image.h"
#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgenc.h"
#include "media/image/yuv_plane.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/memory.h"
#include "media/runtime/pixfmt.h"
#include "media/runtime/stream.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"

namespace {

constexpr int32_t kSurfaceU = 96000;
constexpr int32_t kSurfaceV = 76800;
constexpr uint32_t kCaptureBuffer = 115200;

struct PicScreen {
    std::mutex display_lock;
    PicDisplay display{};
    bool have_display = false;
};

// The last shown frame: a copy owned here, so that the video decoder may
// reuse its buffers while the screens read it.
struct LastFrame {
    std::mutex lock;
    bool valid = false;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> y, u, v;  // pitches width, width / 2
};

struct Pictures {
    PicScreen screen;
    LastFrame last;
};
// The one display the pictures go to, connected by the live output, and the one last frame shown on it.
Pictures g_pic;

PicDisplay display()
{
    std::lock_guard<std::mutex> g(g_pic.screen.display_lock);
    return g_pic.screen.have_display ? g_pic.screen.display : PicDisplay{};
}

int32_t run_conversion(const ImageDesc& src, const ImageDesc& dst, const ColorConvOptions& opt, const ImagePlanes& sp,
                       const ImagePlanes& dp)
{
    imgcvt_install();
    void* h = nullptr;
    int32_t r = colorconv_open(&src, &dst, &opt, &h);
    if (r)
        return r;
    r = colorconv_run(h, &sp, &dp);
    colorconv_close(h);
    return r;
}

// Writes the file under a temporary name beside it and renames it into place,
// so that a failed write (a full card, a removed card) never leaves a
// truncated picture under the real name; an older file of that name is
// replaced only by a complete one.
int32_t write_whole_file(const char16_t* path, const uint8_t* data, int32_t length)
{
    std::u16string final_path(path);
    std::u16string temp_path = final_path + u".tmp";
    auto host_final = plat::host_path(final_path);
    auto host_temp = plat::host_path(temp_path);
    if (!host_final || !host_temp)
        return FWERR_WRITE;
    MediaStream* f = stream_open_file(temp_path.c_str(), 2);
    if (!f)
        return FWERR_WRITE;
    int32_t written = stream_write(f, data, static_cast<uint32_t>(length));
    int32_t closed = stream_close(f);
    bool ok = written == length && closed == 1 && std::rename(host_temp->c_str(), host_final->c_str()) == 0;
    if (!ok) {
        plat::delete_file(temp_path);
        return FWERR_WRITE;
    }
    return 0;
}

}  // namespace

void pic_set_display(const PicDisplay* d)
{
    std::lock_guard<std::mutex> g(g_pic.screen.display_lock);
    g_pic.screen.have_display = d != nullptr;
    g_pic.screen.display = d ? *d : PicDisplay{};
}

void pic_forget_last_frame()
{
    std::lock_guard<std::mutex> g(g_pic.last.lock);
    g_pic.last.valid = false;
}

int32_t pic_show_video_frame(uint8_t* y, uint8_t* u, uint8_t* v, int32_t pitch_y, int32_t pitch_u, int32_t pitch_v,
                             int32_t height, int32_t)
{
    PicDisplay d = display();
    if (d.display_suspended && d.display_suspended(d.user)) {
        if (d.set_update_display)
            d.set_update_display(d.user, 0);
        return 0;
    }
    if (d.set_update_display)
        d.set_update_display(d.user, 1);
    if (!y || !u || !v || pitch_y < 2 || height < 2)
        return 0;
    // At most 320 columns and 240 lines are shown; the frame keeps its own strides.
    int32_t cols = std::min(pitch_y, 320) & ~1;
    int32_t lines = std::min(height, 240) & ~1;
    {
        std::lock_guard<std::mutex> g(g_pic.last.lock);
        g_pic.last.width = cols;
        g_pic.last.height = lines;
        g_pic.last.y.resize(static_cast<size_t>(cols) * lines);
        g_pic.last.u.resize(static_cast<size_t>(cols / 2) * (lines / 2));
        g_pic.last.v.resize(g_pic.last.u.size());
        yuv_plane_copy(y, static_cast<uint32_t>(cols), static_cast<uint32_t>(lines), pitch_y, cols,
                       g_pic.last.y.data());
        yuv_plane_copy(u, static_cast<uint32_t>(cols / 2), static_cast<uint32_t>(lines / 2), pitch_u, cols / 2,
                       g_pic.last.u.data());
        yuv_plane_copy(v, static_cast<uint32_t>(cols / 2), static_cast<uint32_t>(lines / 2), pitch_v, cols / 2,
                       g_pic.last.v.data());
        g_pic.last.valid = true;
    }
    uint8_t* surface = d.video_surface_get ? d.video_surface_get(d.user) : nullptr;
    if (!surface)
        return 0;
    YuvPlaneDesc src{
        {static_cast<uint32_t>(cols), static_cast<uint32_t>(cols / 2), static_cast<uint32_t>(cols / 2), 0},
        {static_cast<uint32_t>(lines), static_cast<uint32_t>(lines / 2), static_cast<uint32_t>(lines / 2), 0},
        {pitch_y, pitch_u, pitch_v, 0},
        {y, u, v, nullptr}};
    YuvPlaneDesc dst{{}, {}, {240, 120, 120, 0}, {surface, surface + kSurfaceU, surface + kSurfaceV, nullptr}};
    yuv_plane_transform(&src, YUV_PLANE_ROTATE_CW, &dst);
    if (d.video_present)
        d.video_present(d.user);
    return 0;
}

int32_t pic_convert_scaled(const uint8_t* picture, int32_t width, int32_t height, int32_t option)
{
    if (!picture || width < 1 || height < 1)
        return 2;
    if (width > 240 || height > 320)
        return 2;  // the overlay holds 240 x 320
    PicDisplay d = display();
    ImageDesc src{5, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    ImageDesc dst{15, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    ColorConvOptions opt{1, option, 2, 0, 0, 0, 0};
    imgcvt_install();
    void* h = nullptr;
    int32_t r = colorconv_open(&src, &dst, &opt, &h);
    if (r)
        return r;
    uint8_t* surface = d.video_surface_get ? d.video_surface_get(d.user) : nullptr;
    if (surface) {
        ImagePlanes sp{const_cast<uint8_t*>(picture), width * 2, nullptr, 0, nullptr, 0};
        ImagePlanes dp{surface, 240, surface + kSurfaceU, 120, surface + kSurfaceV, 120};
        r = colorconv_run(h, &sp, &dp);
        if (r == 0 && d.video_present)
            d.video_present(d.user);
    }
    colorconv_close(h);
    return r;
}

int32_t pic_convert_rect(uint8_t* const planes[3], const int32_t pitches[3], int32_t height, uint8_t* target,
                         int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t option)
{
    if (!planes || !pitches || !target || right <= left || bottom <= top || height < 1)
        return 2;
    int32_t w = right - left, h = bottom - top;
    ImageDesc src{15, static_cast<uint32_t>(pitches[0]), static_cast<uint32_t>(height)};
    ImageDesc dst{5, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    ColorConvOptions opt{1, option, 2, 0, 0, 0, 0};
    ImagePlanes sp{planes[0], pitches[0], planes[1], pitches[1], planes[2], pitches[2]};
    ImagePlanes dp{
        target + (static_cast<ptrdiff_t>(left) + static_cast<ptrdiff_t>(top) * w) * 2, w * 2, nullptr, 0, nullptr, 0};
    return run_conversion(src, dst, opt, sp, dp);
}

int32_t pic_frame_to_pip(uint8_t* base, int32_t width, int32_t height, int32_t column, int32_t row, int32_t option)
{
    if (!base || width < 2 || height < 2)
        return 2;
    std::lock_guard<std::mutex> g(g_pic.last.lock);
    if (!g_pic.last.valid)
        return 2;
    // The shown frame's area from (column, row), clipped to the frame.
    int32_t c = std::clamp(column & ~1, 0, g_pic.last.width - 2), r = std::clamp(row & ~1, 0, g_pic.last.height - 2);
    int32_t sw = std::min(320, g_pic.last.width - c), sh = std::min(240, g_pic.last.height - r);
    int32_t fw = g_pic.last.width;
    ImageDesc src{15, static_cast<uint32_t>(sw), static_cast<uint32_t>(sh)};
    ImageDesc dst{15, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    ColorConvOptions opt{1, option, 2, 0, 0, 0, 0};
    ImagePlanes sp{g_pic.last.y.data() + static_cast<size_t>(r) * fw + c,
                   fw,
                   g_pic.last.u.data() + static_cast<size_t>(r / 2) * (fw / 2) + c / 2,
                   fw / 2,
                   g_pic.last.v.data() + static_cast<size_t>(r / 2) * (fw / 2) + c / 2,
                   fw / 2};
    size_t luma = static_cast<size_t>(width) * height;
    ImagePlanes dp{base, width, base + luma, width / 2, base + luma * 5 / 4, width / 2};
    return run_conversion(src, dst, opt, sp, dp);
}

namespace {

// The conversion into 4:2:0 takes each 2 x 2 block's colour from one of its pixels: a
// dithered picture (a GIF of few colours) would show the colour of that pixel alone. The
// chroma is made again from the blocks' mean colours (chroma is linear in R, G and B, so
// the chroma of the mean is the mean of the chroma).
void average_chroma(CompManager* mgr, const ImageBitmap* rgb, ImageBitmap* yuv)
{
    const int32_t w = rgb->width, h = rgb->height;
    if (w != yuv->width || h != yuv->height || yuv->format != 0x50000811)
        return;
    ImageBitmap mean{0x16001777, w, h, {}, {}};
    ImageBitmap chroma{0x50000811, w, h, {}, {}};
    if (img_bitmap_alloc(&mean) == 0 && img_bitmap_alloc(&chroma) == 0) {
        for (int32_t y = 0; y < h; y += 2)
            for (int32_t x = 0; x < w; x += 2) {
                const int32_t x1 = std::min(x + 1, w - 1), y1 = std::min(y + 1, h - 1);
                const uint8_t* p[4] = {rgb->plane[0] + ptrdiff_t(y) * rgb->pitch[0] + x * 3,
                                       rgb->plane[0] + ptrdiff_t(y) * rgb->pitch[0] + x1 * 3,
                                       rgb->plane[0] + ptrdiff_t(y1) * rgb->pitch[0] + x * 3,
                                       rgb->plane[0] + ptrdiff_t(y1) * rgb->pitch[0] + x1 * 3};
                uint8_t m[3];
                for (int c = 0; c < 3; ++c)
                    m[c] = uint8_t((p[0][c] + p[1][c] + p[2][c] + p[3][c] + 2) / 4);
                for (int32_t yy : {y, y1})
                    for (int32_t xx : {x, x1})
                        std::memcpy(mean.plane[0] + ptrdiff_t(yy) * mean.pitch[0] + xx * 3, m, 3);
            }
        if (img_scale_bitmap(mgr, &mean, &chroma) == 0)
            for (int k = 1; k < 3; ++k)
                for (int32_t y = 0; y < (h + 1) / 2; ++y)
                    std::memcpy(yuv->plane[k] + ptrdiff_t(y) * yuv->pitch[k],
                                chroma.plane[k] + ptrdiff_t(y) * chroma.pitch[k], size_t((w + 1) / 2));
    }
    img_bitmap_free(&chroma);
    img_bitmap_free(&mean);
}

// A picture of any type into the 320 x 240 4:2:0 bitmap: a JPEG straight
// into it, the other types (which the still-image interface decodes only
// into RGB and grey pictures) through a 24-bit picture of that size.
int32_t decode_any_picture(CompManager* mgr, MediaStream* s, ImageBitmap* bmp)
{
    uint32_t type = 0;
    int32_t r = img_probe_type(mgr, s, &type);
    if (r)
        return r;
    if (type == 2)
        return img_decode_stream(mgr, s, 2, bmp);
    ImageBitmap rgb{0x16001777, bmp->width, bmp->height, {}, {}};
    r = img_bitmap_alloc(&rgb);
    if (r == 0)
        r = img_decode_stream(mgr, s, type, &rgb);
    if (r == 0)
        r = img_scale_bitmap(mgr, &rgb, bmp);
    if (r == 0)
        average_chroma(mgr, &rgb, bmp);
    img_bitmap_free(&rgb);
    return r;
}

// The component manager of a thread's picture decodes, made at its first and kept until
// the thread ends: the tuning slides come one after another, and a manager of their
// own would load the picture plug-in (and the libraries it needs) for each and unload
// it after.
class DecodeManager {
public:
    ~DecodeManager()
    {
        if (m_mgr)
            compmgr_destroy(m_mgr);
    }
    CompManager* get()
    {
        if (!m_mgr && compmgr_create(0, &m_mgr) == 0)
            compmgr_register(m_mgr, CLSID_JPEG_DECODER, COMP_MAIN_DECODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgdec_create);
        return m_mgr;
    }

private:
    CompManager* m_mgr = nullptr;
};

}  // namespace

void pic_decode_jpeg(const uint8_t* data, uint32_t size, uint8_t* target, int32_t width, int32_t height)
{
    if (!data || size == 0)
        return;
    thread_local DecodeManager t_manager;
    CompManager* mgr = t_manager.get();
    if (!mgr)
        return;
    ImageBitmap bmp{0x50000811, 320, 240, {}, {}};
    MediaStream* s = nullptr;
    if (img_bitmap_alloc(&bmp) == 0 && (s = stream_open_memory(const_cast<uint8_t*>(data), size)) != nullptr &&
        decode_any_picture(mgr, s, &bmp) == 0) {
        if (target) {
            if (width > 0 && height > 0) {
                ImageDesc src{15, 320, 240}, dst{5, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
                ColorConvOptions opt{1, 2, 2, 0, 0, 0, 0};
                ImagePlanes sp{bmp.plane[0], bmp.pitch[0], bmp.plane[1], bmp.pitch[1], bmp.plane[2], bmp.pitch[2]};
                ImagePlanes dp{target, width * 2, nullptr, 0, nullptr, 0};
                run_conversion(src, dst, opt, sp, dp);
            }
        } else {
            pic_show_video_frame(bmp.plane[0], bmp.plane[1], bmp.plane[2], bmp.pitch[0], bmp.pitch[1], bmp.pitch[2],
                                 240, 2);
        }
    }
    img_bitmap_free(&bmp);
    if (s)
        stream_close(s);
}

int32_t pic_save_capture_jpeg(uint8_t* const planes[3], const int32_t pitches[3], int32_t height, const char16_t* path)
{
    if (!planes || !pitches || !path || height < 1 || pitches[0] < 1)
        return 2;
    CompManager* mgr = nullptr;
    if (compmgr_create(0, &mgr) != 0)
        return FWERR_NO_MEMORY;
    compmgr_register(mgr, CLSID_JPEG_ENCODER, COMP_MAIN_ENCODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgenc_create);
    uint8_t* buffer = static_cast<uint8_t*>(mem_alloc(0, kCaptureBuffer));
    ImageBitmap src{
        0x50000811, pitches[0], height, {pitches[0], pitches[1], pitches[2]}, {planes[0], planes[1], planes[2]}};
    ImageBitmap dst{0x50000811, height, pitches[0], {}, {}};
    MediaStream* s = nullptr;
    int32_t r = buffer ? img_bitmap_alloc(&dst) : FWERR_NO_MEMORY;
    if (r == 0)
        r = img_rotate_bitmap(mgr, &src, &dst, 270);
    if (r == 0) {
        s = stream_open_memory(buffer, kCaptureBuffer);
        if (!s)
            r = FWERR_NO_MEMORY;
    }
    if (r == 0) {
        stream_set_memory_size(s, 0);
        r = img_encode_stream(mgr, s, 2, &dst, 80, 0x50001811);
    }
    if (r == 0) {
        int32_t length = stream_tell(s);
        r = write_whole_file(path, buffer, length);
    }
    if (s)
        stream_close(s);
    img_bitmap_free(&dst);
    if (buffer)
        mem_free(0, buffer);
    compmgr_destroy(mgr);
    return r;
}
