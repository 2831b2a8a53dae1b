// qv-image: decodes a picture of any type the program reads (JPEG, and BMP,
// GIF, PNG and WBMP through the picture plug-in) with the still-image
// interface, and writes it as 8-bit RGB.
//
//   qv-image decode IN OUT.ppm     prints "TYPE WIDTHxHEIGHT"
//
// A JPEG whose file ends inside its data is written as decoded and the run
// fails (1), naming the byte the input ends at, or the marker segment whose
// length took the decoding past it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/image/cvt/imgcvt.h"
#include "media/image/cvt/pixconv.h"
#include "media/image/img/image.h"
#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/imgprobe.h"
#include "media/runtime/stream.h"
#include "platform/plugins/picture_plugins.h"
#include "tools/common/out_file.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qv-image decode IN OUT.ppm\n");
    return 2;
}

const char* type_name(uint32_t type)
{
    switch (type) {
    case kImageBmp: return "bmp";
    case kImageJpeg: return "jpeg";
    case kImageGif: return "gif";
    case kImagePng: return "png";
    case kImageWbmp: return "wbmp";
    default: return "unknown";
    }
}

// Written row by row from the picture itself; a regular file appears only when
// whole.
bool write_ppm(const char* path, const ImageBitmap& bmp)
{
    qvtool::OutFile out(path);
    char head[64];
    const int n = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", bmp.width, bmp.height);
    bool ok = out.write(head, static_cast<size_t>(n));
    for (int32_t y = 0; ok && y < bmp.height; ++y)
        ok = out.write(bmp.plane[0] + static_cast<size_t>(y) * bmp.pitch[0], static_cast<size_t>(bmp.width) * 3);
    return ok && out.finish();
}

// The RGB format the tool writes: 8 bits a sample, red first.
constexpr uint32_t kRgbFormat = 0x16001777;

// Luma rows a JPEG strip: whole MCU rows, small next to the picture.
constexpr int32_t kStripRows = 64;

// Results as the whole-picture path reports them.
int32_t reported(int32_t r)
{
    switch (r) {
    case 0:
    case 2:
    case 3:
    case 4:
    case IMG_ERR_DECODE_A:
    case IMG_ERR_DECODE_B:
    case IMG_ERR_DECODE_C:
    case IMG_ERR_ENCODE_A:
    case IMG_ERR_ENCODE_B: return r;
    default: return 2;
    }
}

enum class Strips { kWritten, kCut, kFailed, kWhole };

// A JPEG decoded a strip at a time into planes holding one strip, each strip
// converted to RGB rows (the conversion the whole-picture path makes) and
// written as it comes, so memory stays a few strips whatever the picture's
// size. A picture of R, G, B components comes from the decoder whole, packed
// blue first: it is one strip, its bytes swapped to red first. kWhole: the
// picture fails before any row; the whole-picture path reports it as it
// always has. An input that ends inside the picture's data is written as
// decoded and fails (kCut).
Strips decode_jpeg_strips(CompManager* mgr, MediaStream* s, const char* in, const char* path)
{
    struct Comp {
        CompObject* o = nullptr;
        ~Comp()
        {
            if (o)
                comp_ops(o)->release(o);
        }
    } comp;
    stream_seek(s, 0, 0);
    if (jpgdec_create(mgr, &comp.o) != 0 || !comp.o)
        return Strips::kWhole;
    CompObject* o = comp.o;
    if (jpgdec_init(o, s) != 0)
        return Strips::kWhole;
    uint32_t format = 0;
    int32_t size[2] = {};
    if (jpgdec_get_param(o, JPGDEC_P_FORMAT, &format, 4) != 0 ||
        jpgdec_get_param(o, JPG_PARAM_IMAGE_SIZE, size, 8) != 0)
        return Strips::kWhole;
    const int32_t w = size[0], h = size[1];
    if (w < 1 || h < 1 || int64_t{w} * h > kImgMaxPixels)
        return Strips::kWhole;
    const bool packed = format == PIXFMT_BGR24;
    const int32_t rgb_pitch = (w * 3 + 3) / 4 * 4;
    int32_t region[4] = {0, 0, w, h};
    int32_t rows_held = packed ? h : kStripRows;
    uint32_t pitches_u[3] = {static_cast<uint32_t>(rgb_pitch), 0, 0};
    if (jpgdec_set_param(o, JPGDEC_P_REGION, region, 16) != 0 ||
        jpgdec_set_param(o, JPGDEC_P_OUTPUT_SIZE, size, 8) != 0)
        return Strips::kWhole;
    if (!packed && (jpgdec_set_param(o, JPGDEC_P_STRIP_ROWS, &rows_held, 4) != 0 ||
                    jpgdec_get_param(o, JPGDEC_P_STRIP_ROWS, &rows_held, 4) != 0 || rows_held < 1 ||
                    jpgdec_get_param(o, JPGDEC_P_PLANE_PITCHES, pitches_u, 4) != 0))
        return Strips::kWhole;
    const int32_t vdiv = format == PIXFMT_YUV420 || format == PIXFMT_YUV440 ? 2 : 1;
    const int32_t pitches[3] = {static_cast<int32_t>(pitches_u[0]), static_cast<int32_t>(pitches_u[1]),
                                static_cast<int32_t>(pitches_u[2])};
    const size_t luma = static_cast<size_t>(pitches[0]) * rows_held;
    const size_t chroma = static_cast<size_t>(pitches[1]) * (rows_held / vdiv);
    std::vector<uint8_t> strip(luma + 2 * chroma + 16, 0xFF);
    uint8_t* planes[3] = {strip.data(), strip.data() + luma, strip.data() + luma + chroma};
    if (format == PIXFMT_GREY8 || packed)
        planes[1] = planes[2] = nullptr;
    std::vector<uint8_t> rgb(packed ? 0 : static_cast<size_t>(rgb_pitch) * rows_held);
    const uint32_t rgb_number = img_format_number(kRgbFormat);

    qvtool::OutFile out(path);
    char head[64];
    const int n = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", w, h);
    bool written = out.write(head, static_cast<size_t>(n));
    int32_t r = 0;
    for (int32_t done = 0; r == 0 && done < h;) {
        uint32_t first = 0;
        int32_t rows = rows_held;
        r = jpgdec_decode(o, planes, pitches, &first, &rows);
        if (r == 0 && (rows < 1 || static_cast<int32_t>(first) != done))
            r = 2;  // the decoder ran out of rows
        if (r)
            break;
        rows = std::min(rows, h - done);
        done += rows;
        if (packed) {
            for (int32_t y = 0; written && y < rows; ++y) {
                uint8_t* row = planes[0] + static_cast<size_t>(y) * rgb_pitch;
                for (int32_t x = 0; x < w; ++x)
                    std::swap(row[3 * x], row[3 * x + 2]);
                written = out.write(row, static_cast<size_t>(w) * 3);
            }
            continue;
        }
        // A conversion at one size: every pixel its own colour.
        ImgCvtOptions opt{};
        opt.granularity = 1;
        ImgConv* conv = nullptr;
        r = imgconv_open_ex(format, w, rows, rgb_number, w, rows, nullptr, &opt, &conv);
        if (r == 0) {
            uint8_t* dp[3] = {rgb.data(), nullptr, nullptr};
            const int32_t dpt[3] = {rgb_pitch, 0, 0};
            const uint8_t* sp[3] = {planes[0], planes[1], planes[2]};
            const int32_t rect[4] = {0, 0, w, rows};
            r = imgconv_run(conv, dp, dpt, sp, pitches, rect);
        } else if (r < 0) {
            r = 3;
        }
        imgconv_close(conv);
        for (int32_t y = 0; r == 0 && written && y < rows; ++y)
            written = out.write(rgb.data() + static_cast<size_t>(y) * rgb_pitch, static_cast<size_t>(w) * 3);
    }
    if (r) {
        std::fprintf(stderr, "qv-image: %s: decoding failed (%d)\n", in, reported(r));
        return Strips::kFailed;
    }
    std::printf("jpeg %dx%d\n", w, h);
    if (!written || !out.finish()) {
        std::fprintf(stderr, "qv-image: cannot write %s\n", path);
        return Strips::kFailed;
    }
    int32_t cut = 0;
    if (jpgdec_get_param(o, JPGDEC_P_INPUT_CUT, &cut, 4) == 0 && cut) {
        const long end = static_cast<long>(stream_get_size(s));
        if (cut == 2)
            std::fprintf(stderr,
                         "qv-image: %s: a marker segment's length runs past the end of the input (byte %ld); the "
                         "picture is written as far as it goes\n",
                         in, end);
        else
            std::fprintf(stderr,
                         "qv-image: %s: the input ends inside the picture at byte %ld; the picture is written as far "
                         "as it goes\n",
                         in, end);
        return Strips::kCut;
    }
    return Strips::kWritten;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "decode") != 0)
        return usage();
    if (!plat::install_picture_plugins())
        std::fprintf(stderr, "qv-image: no picture plug-in at %s (JPEG only)\n", plat::picture_plugin_path().c_str());
    MediaStream* s = stream_open_host_file(argv[2], 1);
    if (!s) {
        std::fprintf(stderr, "qv-image: cannot open %s\n", argv[2]);
        return 1;
    }
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    compmgr_register(mgr, CLSID_JPEG_DECODER, COMP_MAIN_DECODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgdec_create);
    uint32_t type = 0;
    int32_t r = img_probe_type(mgr, s, &type);
    if (r == 0 && type == kImageJpeg) {
        const Strips done = decode_jpeg_strips(mgr, s, argv[2], argv[3]);
        if (done != Strips::kWhole) {
            stream_close(s);
            compmgr_destroy(mgr);
            return done == Strips::kWritten ? 0 : 1;
        }
        stream_seek(s, 0, 0);
    }
    // 8-bit RGB, red first; the bitmap takes the picture's size.
    ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
    if (r == 0)
        r = img_decode_stream(mgr, s, type, &bmp);
    int rc = 0;
    if (r != 0) {
        std::fprintf(stderr, "qv-image: %s: decoding failed (%d)\n", argv[2], r);
        rc = 1;
    } else {
        std::printf("%s %dx%d\n", type_name(type), bmp.width, bmp.height);
        if (!write_ppm(argv[3], bmp)) {
            std::fprintf(stderr, "qv-image: cannot write %s\n", argv[3]);
            rc = 1;
        }
    }
    img_bitmap_free(&bmp);
    stream_close(s);
    compmgr_destroy(mgr);
    return rc;
}
