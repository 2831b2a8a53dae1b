// Still-image probing against pictures made by ffmpeg and cjpeg (sizes from
// ffprobe), and against hand-made corrupt headers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "media/runtime/imgprobe.h"
#include "media/runtime/stream.h"
#include "testsupport.h"

namespace {

// Collects the status and all outputs of one img_probe call, so a test can compare them field by
// field.
struct Probe {
    int32_t status;
    uint32_t type, width, height, kind, bits;
};

// Probes a picture held in memory. Outputs start at zero, so one that the probe leaves alone reads
// as 0.
Probe probe_bytes(std::vector<uint8_t> bytes)
{
    // A null buffer would open a growing stream with a nonzero size instead of an empty one. An
    // empty vector may return null from data(), so a dummy address is passed with length 0.
    MediaStream* s = stream_open_memory(bytes.empty() ? reinterpret_cast<void*>(1) : bytes.data(),
                                        static_cast<uint32_t>(bytes.size()));
    Probe p{};
    ImgSize size{};
    p.status = img_probe(s, &p.type, &size, &p.kind, &p.bits);
    p.width = size.width;
    p.height = size.height;
    stream_close(s);
    return p;
}

// Gets the reference size from output such as "97,53". If the tool fails or prints something else,
// the zeros remain and the caller's size assertions stop the test.
std::pair<uint32_t, uint32_t> ffprobe_size(const std::string& path)
{
    auto r = qvtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + path +
                         "'");
    unsigned w = 0, h = 0;
    std::sscanf(r.output.c_str(), "%u,%u", &w, &h);
    return {w, h};
}

TEST(ImageProbe, PicturesMadeByPeerTools)
{
    QV_REQUIRE_TOOL("ffmpeg");
    QV_REQUIRE_TOOL("ffprobe");
    QV_REQUIRE_TOOL("cjpeg");
    auto dir = qvtest::scratch_dir("probe_peer");
    const std::string d = dir.string() + "/";
    // Width and height are odd and unequal, so swapped fields or a size rounded up to even would
    // be noticed.
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=97x53 -frames:v 1 ";
    // The cjpeg commands below read this file, so it has to exist before the loop starts.
    ASSERT_EQ(qvtest::run(src + "-pix_fmt rgb24 '" + d + "in.ppm'").status, 0);
    struct Case {
        std::string file, command;
        uint32_t type, kind, bits;
    };
    // The expected bits cover the whole pixel: 32 for four 8-bit channels, 16 for one 16-bit
    // channel, 8 for a palette index. kind is 0 for everything but JPEG.
    const Case cases[] = {
        {"a.bmp", src + "-pix_fmt bgr24 '" + d + "a.bmp'", kImageBmp, 0, 24},
        {"a.png", src + "-pix_fmt rgb24 '" + d + "a.png'", kImagePng, 0, 24},
        {"rgba.png", src + "-pix_fmt rgba '" + d + "rgba.png'", kImagePng, 0, 32},
        {"pal.png", src + "-pix_fmt pal8 '" + d + "pal.png'", kImagePng, 0, 8},
        {"grey16.png", src + "-pix_fmt gray16be '" + d + "grey16.png'", kImagePng, 0, 16},
        {"a.gif", src + "'" + d + "a.gif'", kImageGif, 0, 8},
        {"base.jpg", "cjpeg -outfile '" + d + "base.jpg' '" + d + "in.ppm'", kImageJpeg, kJpegBaseline, 24},
        {"prog.jpg", "cjpeg -progressive -outfile '" + d + "prog.jpg' '" + d + "in.ppm'", kImageJpeg, kJpegProgressive,
         24},
        {"grey.jpg", "cjpeg -grayscale -outfile '" + d + "grey.jpg' '" + d + "in.ppm'", kImageJpeg, kJpegBaseline, 8},
        {"arith.jpg", "cjpeg -arithmetic -outfile '" + d + "arith.jpg' '" + d + "in.ppm'", kImageJpeg, kJpegOther, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = qvtest::run(c.command);
        // Only the arithmetic case may be skipped; a failure of another command ends the test.
        if (r.status != 0 && c.file == "arith.jpg")
            continue;  // a cjpeg built without arithmetic coding
        ASSERT_EQ(r.status, 0) << c.command;
        // ffprobe cannot read arithmetic-coded JPEG; the others' sizes come from it.
        auto [w, h] = c.file == "arith.jpg" ? std::pair<uint32_t, uint32_t>{97, 53} : ffprobe_size(d + c.file);
        // Checks the reference before the probe, so a broken tool or picture is not mistaken for a
        // probing error.
        ASSERT_EQ(w, 97u);
        ASSERT_EQ(h, 53u);
        Probe p = probe_bytes(qvtest::read_file(d + c.file));
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.type, c.type);
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.bits, c.bits);
    }

    // Through a file stream too, with the position given back.
    MediaStream* s = stream_open_host_file(d + "prog.jpg", 1);
    ASSERT_NE(s, nullptr);
    // Starts away from the signature. The probe must still find the header at the beginning of the
    // file and then put the position back to 7.
    stream_seek(s, kSeekStart, 7);
    uint32_t type = 0;
    ImgSize size{};
    uint32_t bits = 0;
    EXPECT_EQ(img_probe_stream(s, &type, &size, &bits), 0);
    EXPECT_EQ(size.width, 97u);
    EXPECT_EQ(stream_tell(s), 7);
    // Only the type.
    EXPECT_EQ(img_probe(s, &type, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(type, kImageJpeg);
    stream_close(s);
}

// Builds the 14-byte file header and 40-byte info header with only the fields the cases need:
// header size at 14, width at 18, height at 22 and bit count at 28.
std::vector<uint8_t> bmp_info(int32_t width, int32_t height, uint16_t bits)
{
    std::vector<uint8_t> b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    // Copies in host byte order, which has to be little-endian to match BMP fields.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A negative height marks a top-down picture and is stored as its two's complement: -480
    // becomes 0xFFFFFE20.
    put32(22, static_cast<uint32_t>(height));
    b[28] = static_cast<uint8_t>(bits);
    return b;
}

// Puts the start-of-image marker FF D8 in front, so each case lists only the segments that follow.
std::vector<uint8_t> jpeg(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> b(body.size() + 2);
    b[0] = 0xFF;
    b[1] = 0xD8;
    std::copy(body.begin(), body.end(), b.begin() + 2);
    return b;
}

TEST(ImageProbe, HandMadeHeadersAndCorruptFiles)
{
    // The length 4 counts its own two bytes, which leaves two bytes of payload to skip.
    const std::vector<uint8_t> app0{0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB};
    auto sof = [](uint8_t m, uint8_t n) {
        // Height comes before width in a frame header, so 0x0010 and 0x0020 mean 32 x 16. The
        // length 11 fits one component entry even when n says 3 or 4; those cases still succeed,
        // so the probe needs only the count.
        return std::vector<uint8_t>{0xFF, m, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x20, n, 1, 0x11, 0};
    };
    auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The older 12-byte header has 16-bit sizes: 0x0320 is 800 and 0x0258 is 600.
    std::vector<uint8_t> core_bmp{'B', 'M', 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0,
                                  0,   12,  0, 0, 0, 0x20, 0x03, 0x58, 0x02, 1, 0, 8, 0};
    std::vector<uint8_t> cut_bmp = bmp_info(4, 4, 8);
    // Thirty bytes still include the bit count at 28, yet a read failure is expected: the info
    // header must be there in full.
    cut_bmp.resize(30);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
        uint32_t width, height, kind, bits;
    };
    // A failing row tells a file that ends too early from one whose content is refused with 3.
    // INT_MIN is refused because it has no positive 32-bit counterpart. A JPEG segment length
    // below 2 cannot cover its own two bytes. WBMP sizes carry 7 bits per byte, so 0x82 0x2C is 2
    // x 128 + 44 = 300. Four JPEG components still report 24 bits.
    const Case cases[] = {
        {"empty", {}, kProbeReadFailed, 0, 0, 0, 0},
        {"one byte", {0xFF}, kProbeReadFailed, 0, 0, 0, 0},
        {"unknown", {'R', 'I', 'F', 'F', 0, 0}, 3, 0, 0, 0, 0},
        {"bmp top-down", bmp_info(640, -480, 24), 0, 640, 480, 0, 24},
        {"bmp height INT_MIN", bmp_info(10, INT_MIN, 24), 3, 0, 0, 0, 0},
        {"bmp core header", core_bmp, 0, 800, 600, 0, 8},
        {"bmp cut in the info header", cut_bmp, kProbeReadFailed, 0, 0, 0, 0},
        {"bmp cut before the header size", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40}, 2, 0, 0, 0, 0},
        {"gif of 12 bytes", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, 3, 0, 0, 0, 0},
        {"png too short", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 3, 0, 0, 0, 0},
        {"jpeg SOF1", jpeg(cat(app0, sof(0xC1, 3))), 0, 32, 16, kJpegOther, 24},
        {"jpeg SOF2", jpeg(sof(0xC2, 3)), 0, 32, 16, kJpegProgressive, 24},
        {"jpeg CMYK", jpeg(sof(0xC0, 4)), 0, 32, 16, kJpegBaseline, 24},
        {"jpeg fill bytes", jpeg(cat({0xFF, 0xFF, 0xFF}, sof(0xC0, 1))), 0, 32, 16, kJpegBaseline, 8},
        {"jpeg scan before frame", jpeg({0xFF, 0xDA, 0, 2}), 3, 0, 0, 0, 0},
        {"jpeg end before frame", jpeg(cat(app0, {0xFF, 0xD9})), 3, 0, 0, 0, 0},
        {"jpeg segment length 0", jpeg({0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xE1}), 3, 0, 0, 0, 0},
        {"jpeg segment length 1", jpeg({0xFF, 0xE1, 0x00, 0x01}), 3, 0, 0, 0, 0},
        {"jpeg truncated in a segment", jpeg({0xFF, 0xE0, 0x10, 0x00, 1, 2, 3}), kProbeReadFailed, 0, 0, 0, 0},
        {"jpeg no marker to the end", jpeg({1, 2, 3, 4, 5}), kProbeReadFailed, 0, 0, 0, 0},
        {"jpeg cut in the frame", jpeg({0xFF, 0xC0, 0x00, 0x0B, 0x08}), kProbeReadFailed, 0, 0, 0, 0},
        {"wbmp", {0, 0, 0x82, 0x2C, 0x05}, 0, 300, 5, 0, 1},
        {"wbmp zero width", {0, 0, 0x00, 0x05}, 3, 0, 0, 0, 0},
        {"wbmp cut", {0, 0, 0x82}, kProbeReadFailed, 0, 0, 0, 0},
        {"wbmp of two bytes", {0, 0}, kProbeReadFailed, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p = probe_bytes(c.bytes);
        EXPECT_EQ(p.status, c.status);
        // Outputs are compared only after success; the zeros in failing rows are fillers and
        // promise nothing about what a failed probe leaves behind.
        if (c.status == 0) {
            EXPECT_EQ(p.width, c.width);
            EXPECT_EQ(p.height, c.height);
            EXPECT_EQ(p.kind, c.kind);
            EXPECT_EQ(p.bits, c.bits);
        }
    }
    // Outputs may be null, as the type-only call above shows, but a null stream is an argument
    // error with status 2.
    EXPECT_EQ(img_probe(nullptr, nullptr, nullptr, nullptr, nullptr), 2);
}

}  // namespace
