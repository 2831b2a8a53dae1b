// qv-imgfont OUT: writes the image font file. Every picture is encoded as a baseline
// JPEG at the best quality that fits its place, and padded to the place's exact length
// with a comment segment, so that each place holds one whole JPEG file and nothing else.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/image/jpeg/jpgenc.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"
#include "scenes.h"
#include "ui/screens/view_screen.h"

namespace {

using imgfont::kHeight;
using imgfont::kWidth;

uint8_t to_byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); }

// I420 planes of the picture (full-range BT.601, as the decoder turns them back).
std::vector<uint8_t> to_i420(imgfont::Picture& p)
{
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
    uint8_t* y = out.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            const imgfont::Rgb c = p.at(i, j);
            y[j * kWidth + i] = to_byte(0.299f * c.r + 0.587f * c.g + 0.114f * c.b);
        }
    for (int j = 0; j < kHeight / 2; ++j)
        for (int i = 0; i < kWidth / 2; ++i) {
            float r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const imgfont::Rgb c = p.at(2 * i + (k & 1), 2 * j + (k >> 1));
                r += c.r / 4;
                g += c.g / 4;
                b += c.b / 4;
            }
            u[j * kWidth / 2 + i] = to_byte(0.5f + (-0.168736f * r - 0.331264f * g + 0.5f * b));
            v[j * kWidth / 2 + i] = to_byte(0.5f + (0.5f * r - 0.418688f * g - 0.081312f * b));
        }
    return out;
}

// The JPEG of the planes at a quality; empty when the encoder fails.
std::vector<uint8_t> encode(std::vector<uint8_t>& i420, int quality, const std::string& scratch)
{
    MediaStream* out = stream_open_host_file(scratch, 2);
    if (!out)
        return {};
    CompManager* mgr = nullptr;
    CompObject* enc = nullptr;
    int r = compmgr_create(0, &mgr);
    if (!r)
        r = jpgenc_create(mgr, &enc);
    if (!r) {
        JpgEncRecord rec{out, kWidth, kHeight, PIXFMT_YUV420};
        r = jpgenc_init(enc, &rec);
        if (!r)
            r = jpgenc_set_param(enc, JPGENC_P_QUALITY, &quality, 4);
        if (!r) {
            uint8_t* planes[3] = {i420.data(), i420.data() + kWidth * kHeight,
                                  i420.data() + kWidth * kHeight + kWidth * kHeight / 4};
            int32_t pitches[3] = {kWidth, kWidth / 2, kWidth / 2};
            int32_t rows = kHeight;
            r = jpgenc_encode(enc, planes, pitches, &rows);
        }
        if (!r)
            r = jpgenc_finish(enc);
        jpgenc_release(enc);
    }
    stream_close(out);
    if (mgr)
        compmgr_destroy(mgr);
    std::ifstream in(scratch, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(scratch);
    if (r != 0 || bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return {};
    return bytes;
}

// The picture as a JPEG of exactly `length` bytes: the highest quality that leaves room
// for the padding comment (at least its 4-byte head), padded after the start marker.
std::vector<uint8_t> fit(imgfont::Picture p, uint32_t length, const std::string& scratch)
{
    std::vector<uint8_t> i420 = to_i420(p);
    for (int quality = 95; quality >= 20; quality -= 3) {
        std::vector<uint8_t> j = encode(i420, quality, scratch);
        if (j.empty())
            return {};
        if (j.size() == length)
            return j;
        const size_t pad = length - std::min<size_t>(j.size(), length);
        if (j.size() > length || pad < 4 || pad > 0xFFFF + 2)
            continue;
        // FF FE, the segment's length (its two bytes included), then filler.
        std::vector<uint8_t> com{0xFF, 0xFE, uint8_t((pad - 2) >> 8), uint8_t((pad - 2) & 0xFF)};
        com.resize(pad, 0x20);
        j.insert(j.begin() + 2, com.begin(), com.end());
        return j;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    // An option is never taken for the name of the file to write.
    if (argc != 2 || argv[1][0] == '-') {
        const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
        std::fprintf(help ? stdout : stderr, "usage: qv-imgfont OUT\n");
        return help ? 0 : 2;
    }
    const std::string out = argv[1];
    const std::string scratch = out + ".part.jpg";
    uint32_t size = 0;
    for (const FontPicture& f : kFontChannelPictures)
        size = std::max(size, f.offset + f.length);
    for (const FontPicture& f : kFontBackgrounds)
        size = std::max(size, f.offset + f.length);
    std::vector<uint8_t> file(size, 0);
    auto place = [&](const FontPicture& f, imgfont::Picture p, const char* what, int i) {
        const std::vector<uint8_t> j = fit(std::move(p), f.length, scratch);
        if (j.size() != f.length) {
            std::fprintf(stderr, "qv-imgfont: %s %d does not fit in %u bytes\n", what, i, f.length);
            return false;
        }
        std::copy(j.begin(), j.end(), file.begin() + f.offset);
        return true;
    };
    for (int i = 0; i < 4; ++i)
        if (!place(kFontChannelPictures[i], imgfont::draw_channel_picture(i), "channel picture", i))
            return 1;
    for (int i = 0; i < 14; ++i)
        if (!place(kFontBackgrounds[i], imgfont::draw_background(i), "background", i))
            return 1;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(out).parent_path(), ec);
    const std::string temp = out + ".tmp";
    {
        std::ofstream o(temp, std::ios::binary);
        o.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        if (!o) {
            std::fprintf(stderr, "qv-imgfont: cannot write %s\n", temp.c_str());
            return 1;
        }
    }
    std::filesystem::rename(temp, out, ec);
    if (ec) {
        std::fprintf(stderr, "qv-imgfont: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("qv-imgfont: 4 channel pictures and 14 backgrounds in %s (%u bytes)\n", out.c_str(), size);
    return 0;
}
