// qv-image: decodes a picture of any type the program reads (JPEG, and BMP,
// GIF, PNG and WBMP through the picture plug-in) with the still-image
// interface, and writes it as 8-bit RGB.
//
//   qv-image decode IN OUT.ppm     prints "TYPE WIDTHxHEIGHT"
#include <cstdio>
#include <cstring>
#include <string>

#include "media/image/img/image.h"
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
