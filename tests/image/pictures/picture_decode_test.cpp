// Pictures of every type through the still-image interface, with the BMP, GIF,
// PNG and WBMP decoders loaded as plug-ins through the registry, checked
// against ImageMagick's decode of the same files (the fixtures were made with
// ImageMagick's convert and cjpeg from one 61 x 37 picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/image/img/image.h"
#include "media/image/img/imgdec.h"
#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"
#include "platform/plugins/picture_plugins.h"
#include "platform/registry/registry.h"
#include "testsupport.h"

namespace {

using qvtest::fs::path;

path fixture(const std::string& name) { return qvtest::source_dir() / "tests/image/pictures/fixtures" / name; }

struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> pix;
};

// An 8-bit P6 picture.
bool parse_ppm(const std::string& bytes, Rgb* out)
{
    size_t i = 0;
    int fields[3] = {};
    if (bytes.compare(0, 2, "P6") != 0)
        return false;
    i = 2;
    for (int& f : fields) {
        while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i])))
            ++i;
        size_t j = i;
        while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])))
            ++j;
        if (j == i)
            return false;
        f = std::stoi(bytes.substr(i, j - i));
        i = j;
    }
    ++i;
    if (fields[2] != 255 || bytes.size() - i != size_t(fields[0]) * fields[1] * 3)
        return false;
    out->w = fields[0];
    out->h = fields[1];
    out->pix.assign(bytes.begin() + long(i), bytes.end());
    return true;
}

// ImageMagick's pixels of a file (its own options before the output).
Rgb magick(const path& file, const std::string& options = "")
{
    Rgb out;
    auto r = qvtest::run("convert " + options + " '" + file.string() + "' -strip -depth 8 ppm:-");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(parse_ppm(r.output, &out)) << file;
    return out;
}

class Pictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("convert");
        plat::registry::clear();
        ASSERT_TRUE(plat::install_picture_plugins()) << plat::picture_plugin_path();
        ASSERT_EQ(compmgr_create(0, &m_mgr), 0);
        compmgr_register(m_mgr, CLSID_JPEG_DECODER, COMP_MAIN_DECODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgdec_create);
    }
    void TearDown() override
    {
        if (m_mgr)
            compmgr_destroy(m_mgr);
        plat::registry::clear();
    }

    // Decodes a file through img_decode_stream (type probed) into a new bitmap.
    int32_t decode(const path& file, ImageBitmap* bmp, std::vector<uint8_t>* keep = nullptr)
    {
        m_bytes = qvtest::read_file(file);
        if (keep)
            *keep = m_bytes;
        MediaStream* s = stream_open_memory(m_bytes.data(), uint32_t(m_bytes.size()));
        int32_t r = img_decode_stream(m_mgr, s, 0, bmp);
        stream_close(s);
        return r;
    }

    CompManager* m_mgr = nullptr;
    std::vector<uint8_t> m_bytes;
};

Rgb rows_of(const ImageBitmap& b)
{
    Rgb out{b.width, b.height, {}};
    for (int y = 0; y < b.height; ++y)
        out.pix.insert(out.pix.end(), b.plane[0] + size_t(y) * b.pitch[0],
                       b.plane[0] + size_t(y) * b.pitch[0] + b.width * 3);
    return out;
}

double mean_difference(const Rgb& a, const Rgb& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.pix.size(); ++i)
        sum += std::abs(int(a.pix[i]) - int(b.pix[i]));
    return a.pix.empty() ? 0 : sum / double(a.pix.size());
}

// Every type the broadcast sends, in 8-bit RGB: lossless types exactly, JPEG
// within a mean difference of 1.5. Our conversion repeats each chroma sample
// over its block, so ImageMagick is asked to do the same
// (jpeg:fancy-upsampling=off) instead of interpolating. A picture with an
// alpha channel is laid over white, as ImageMagick's -alpha remove does, to
// within 1 (the blend rounds once, by a shift).
TEST_F(Pictures, EveryTypeDecodesToTheReferencePixels)
{
    enum Check { kExact, kBlend, kLossy };
    const struct {
        const char* file;
        Check check;
    } cases[] = {
        {"jpeg_baseline_444.jpg", kLossy},
        {"jpeg_progressive.jpg", kLossy},
        {"jpeg_420.jpg", kLossy},
        {"jpeg_rgb.jpg", kLossy},
        {"gif_palette.gif", kExact},
        {"gif_interlaced.gif", kExact},
        {"png_rgb.png", kExact},
        {"png_grey.png", kExact},
        {"png_palette.png", kExact},
        {"png_interlaced.png", kExact},
        {"png_alpha.png", kBlend},
        {"bmp_24.bmp", kExact},
        {"bmp_8_rle.bmp", kExact},
        // A frame with its own palette (the global one is all black) and a
        // transparent index whose colour is yellow: it shows white.
        {"gif_local_palette.gif", kBlend},
        {"wbmp_mono.wbmp", kExact},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
        ASSERT_EQ(decode(fixture(c.file), &bmp), 0);
        Rgb ours = rows_of(bmp);
        img_bitmap_free(&bmp);
        Rgb ref = magick(fixture(c.file), c.check == kLossy ? "-define jpeg:fancy-upsampling=off" : "");
        if (c.check == kBlend) {
            auto r = qvtest::run("convert '" + fixture(c.file).string() +
                                 "' -background white -alpha remove -alpha off -strip -depth 8 ppm:-");
            ASSERT_TRUE(parse_ppm(r.output, &ref));
        }
        ASSERT_EQ(ours.w, ref.w);
        ASSERT_EQ(ours.h, ref.h);
        if (c.check == kLossy) {
            EXPECT_LE(mean_difference(ours, ref), 1.5);
        } else if (c.check == kBlend) {
            int worst = 0;
            for (size_t i = 0; i < ref.pix.size(); ++i)
                worst = std::max(worst, std::abs(int(ours.pix[i]) - int(ref.pix[i])));
            EXPECT_LE(worst, 1);
        } else {
            EXPECT_EQ(ours.pix, ref.pix);
        }
    }
}

// The decoders come from the plug-in the registry names: without its entries
// only a JPEG decodes, and the other types are unsupported (3).
TEST_F(Pictures, OtherTypesNeedThePlugInEntries)
{
    plat::registry::clear();
    ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
    EXPECT_EQ(decode(fixture("png_rgb.png"), &bmp), 3);
    EXPECT_EQ(decode(fixture("gif_palette.gif"), &bmp), 3);
    EXPECT_EQ(bmp.plane[0], nullptr);
    ASSERT_EQ(decode(fixture("jpeg_420.jpg"), &bmp), 0);
    img_bitmap_free(&bmp);
}

// The tool prints the type and size and writes the same pixels.
TEST_F(Pictures, ToolWritesRgb)
{
    path out = qvtest::scratch_dir("qv_image_tool") / "out.ppm";
    auto r = qvtest::run((qvtest::bin_dir() / "qv-image").string() + " decode '" +
                         fixture("png_interlaced.png").string() + "' '" + out.string() + "'");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "png 61x37\n");
    auto bytes = qvtest::read_file(out);
    Rgb ours;
    ASSERT_TRUE(parse_ppm(std::string(bytes.begin(), bytes.end()), &ours));
    EXPECT_EQ(ours.pix, magick(fixture("png_interlaced.png")).pix);
}

// The tool writes a JPEG strip by strip as it decodes: the same pixels as
// the whole-picture decode, over the chroma layouts, odd sizes, a last strip
// of one row, progressive and restart-coded files, R, G, B components (one
// strip) and files cut short (written all the same, the run failing);
// compared with ImageMagick's decode too (within 1.5 on average, as above).
TEST_F(Pictures, ToolWritesJpegStripsAsTheWholeDecode)
{
    QV_REQUIRE_TOOL("cjpeg");
    const path dir = qvtest::scratch_dir("qv_image_tool_jpeg");
    // A picture with gradients and fine detail.
    auto source = [&](int w, int h) {
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ppm += char((x * 7 + y * 3) & 255);
                ppm += char(((x ^ y) * 5) & 255);
                ppm += char(((x * x + y * y) >> 5) & 255);
            }
        const path p = dir / ("src_" + std::to_string(w) + "x" + std::to_string(h) + ".ppm");
        qvtest::write_file(p, std::vector<uint8_t>(ppm.begin(), ppm.end()));
        return p.string();
    };
    struct Case {
        const char* name;
        std::string make;  // cjpeg options, or empty for a fixture
        int w, h;
        size_t cut = 0;  // bytes kept, 0 for the whole file
    } cases[] = {
        {"jpeg_420.jpg", "", 61, 37},
        {"jpeg_baseline_444.jpg", "", 61, 37},
        {"jpeg_progressive.jpg", "", 61, 37},
        {"s420.jpg", "-sample 2x2", 203, 129},
        {"s422.jpg", "-sample 2x1", 203, 130},
        {"s440.jpg", "-sample 1x2", 97, 161},
        {"grey.jpg", "-grayscale", 97, 75},
        {"prog.jpg", "-progressive -sample 2x2", 203, 129},
        {"restart.jpg", "-restart 1 -sample 2x2", 203, 129},
        {"cut.jpg", "-sample 2x2", 203, 129, 6000},
        {"rgb.jpg", "-rgb", 97, 75},
        {"rgb_cut.jpg", "-rgb", 203, 129, 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        path file = fixture(c.name);
        if (!c.make.empty()) {
            file = dir / c.name;
            ASSERT_EQ(qvtest::run("cjpeg " + c.make + " '" + source(c.w, c.h) + "' > '" + file.string() + "'").status,
                      0);
            if (c.cut) {
                auto bytes = qvtest::read_file(file);
                ASSERT_GT(bytes.size(), c.cut);
                bytes.resize(c.cut);
                qvtest::write_file(file, bytes);
            }
        }
        ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
        ASSERT_EQ(decode(file, &bmp), 0);
        const Rgb whole = rows_of(bmp);
        img_bitmap_free(&bmp);

        const path out = dir / "out.ppm";
        auto r = qvtest::run((qvtest::bin_dir() / "qv-image").string() + " decode '" + file.string() + "' '" +
                             out.string() + "'");
        ASSERT_EQ(r.status, c.cut ? 1 : 0);
        EXPECT_EQ(r.output, "jpeg " + std::to_string(c.w) + "x" + std::to_string(c.h) + "\n");
        auto bytes = qvtest::read_file(out);
        Rgb ours;
        ASSERT_TRUE(parse_ppm(std::string(bytes.begin(), bytes.end()), &ours));
        EXPECT_EQ(ours.w, c.w);
        EXPECT_EQ(ours.h, c.h);
        EXPECT_TRUE(ours.pix == whole.pix);
        if (!c.cut) {
            EXPECT_LE(mean_difference(ours, magick(file, "-define jpeg:fancy-upsampling=off")), 1.5);
        }
    }
}

// A GIF frame smaller than its screen lands at its place on white, and its
// transparent pixel stays white.
TEST_F(Pictures, GifFramePlacedOnWhite)
{
    ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
    ASSERT_EQ(decode(fixture("gif_frame.gif"), &bmp), 0);
    Rgb ours = rows_of(bmp);
    img_bitmap_free(&bmp);
    Rgb ref = magick(fixture("gif_frame.gif"), "");
    // convert -coalesce lays the frame on the screen; the transparent parts go white.
    auto r = qvtest::run("convert '" + fixture("gif_frame.gif").string() +
                         "' -coalesce -background white -alpha remove -alpha off -strip -depth 8 ppm:-");
    ASSERT_TRUE(parse_ppm(r.output, &ref));
    EXPECT_EQ(ours.w, 30);
    EXPECT_EQ(ours.h, 20);
    EXPECT_EQ(ours.pix, ref.pix);

    // What the context reports of the frame.
    auto bytes = qvtest::read_file(fixture("gif_frame.gif"));
    MediaStream* s = stream_open_memory(bytes.data(), uint32_t(bytes.size()));
    ImgDecCtx* ctx = nullptr;
    ASSERT_EQ(imgdec_open(m_mgr, s, 0, &ctx), 0);
    ImgGifFrame fr{};
    ASSERT_EQ(imgdec_get_prop(ctx, IMG_P_FRAME, &fr, sizeof fr), 0);
    EXPECT_EQ(fr.left, 5);
    EXPECT_EQ(fr.top, 4);
    EXPECT_EQ(fr.width, 12);
    EXPECT_EQ(fr.height, 8);
    EXPECT_EQ(fr.transparent, 1u);
    uint32_t pal[256];
    ASSERT_EQ(imgdec_get_prop(ctx, IMG_P_PALETTE, pal, 1024), 0);
    EXPECT_EQ(pal[fr.transparent_index == 0 ? 1 : 0] & 0xFFFFFF, 0x0000FFu);  // the blue entry
    imgdec_close(ctx);
    stream_close(s);
}

// Interlaced pictures come in passes (7 for PNG, 4 for GIF): every pass gives
// the whole picture, the first a coarse one, the last the exact one.
TEST_F(Pictures, InterlacedPicturesComeInPasses)
{
    const struct {
        const char* file;
        uint32_t passes;
    } cases[] = {{"png_interlaced.png", 7}, {"gif_interlaced.gif", 4}, {"png_rgb.png", 1}, {"gif_palette.gif", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto bytes = qvtest::read_file(fixture(c.file));
        MediaStream* s = stream_open_memory(bytes.data(), uint32_t(bytes.size()));
        ImgDecCtx* ctx = nullptr;
        ASSERT_EQ(imgdec_open(m_mgr, s, 0, &ctx), 0);
        uint32_t passes = 0;
        ASSERT_EQ(imgdec_get_prop(ctx, IMG_P_PASSES, &passes, 4), 0);
        EXPECT_EQ(passes, c.passes);
        uint32_t rgb = 1;
        ASSERT_EQ(imgdec_set_prop(ctx, IMGDEC_PROP_FORMAT, &rgb, 4), 0);
        ImageBitmap bmp{0x16001777, 61, 37, {}, {}};
        ASSERT_EQ(img_bitmap_alloc(&bmp), 0);
        Rgb ref = magick(fixture(c.file));
        std::vector<double> diffs;
        for (uint32_t p = 0; p < passes; ++p) {
            int32_t lines = bmp.height, count = 0;
            ASSERT_EQ(imgdec_decode_band(ctx, bmp.plane, bmp.pitch, &lines, &count), 0);
            EXPECT_EQ(count, 1);
            EXPECT_EQ(lines, 37);
            diffs.push_back(mean_difference(rows_of(bmp), ref));
        }
        int32_t lines = bmp.height, count = 5;
        EXPECT_EQ(imgdec_decode_band(ctx, bmp.plane, bmp.pitch, &lines, &count), 0);
        EXPECT_EQ(count, 0);  // no pass left
        EXPECT_EQ(diffs.back(), 0.0);
        if (passes > 1) {
            EXPECT_GT(diffs.front(), 1.0);  // the first pass is only an outline
        }
        img_bitmap_free(&bmp);
        imgdec_close(ctx);
        stream_close(s);
    }
}

// Output in formats other than the component's, through the line converters:
// grey (76 R + 150 G + 30 B) >> 8 and 16-bit 5-6-5 of ImageMagick's colours.
TEST_F(Pictures, OtherOutputFormats)
{
    for (const char* file : {"png_palette.png", "bmp_24.bmp", "gif_interlaced.gif"}) {
        SCOPED_TRACE(file);
        Rgb ref = magick(fixture(file));
        ImageBitmap grey{0x64001000, 0, 0, {}, {}};
        ASSERT_EQ(decode(fixture(file), &grey), 0);
        ImageBitmap rgb565{0x15000454, 0, 0, {}, {}};
        ASSERT_EQ(decode(fixture(file), &rgb565), 0);
        int bad_grey = 0, bad_565 = 0;
        for (int y = 0; y < ref.h; ++y)
            for (int x = 0; x < ref.w; ++x) {
                const uint8_t* p = &ref.pix[(size_t(y) * ref.w + x) * 3];
                bad_grey += grey.plane[0][size_t(y) * grey.pitch[0] + x] != ((76 * p[0] + 150 * p[1] + 30 * p[2]) >> 8);
                uint16_t v;
                std::memcpy(&v, rgb565.plane[0] + size_t(y) * rgb565.pitch[0] + 2 * x, 2);
                bad_565 += v != ((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3) &&
                           v != ((p[2] >> 3) << 11 | (p[1] >> 2) << 5 | p[0] >> 3);
            }
        EXPECT_EQ(bad_grey, 0);
        EXPECT_EQ(bad_565, 0);
        img_bitmap_free(&grey);
        img_bitmap_free(&rgb565);
    }
}

// Into a bitmap of another size the picture is decoded at its own size and
// scaled: the same as scaling the full-size decode.
TEST_F(Pictures, OtherSizeIsScaled)
{
    ImageBitmap full{0x16001777, 0, 0, {}, {}};
    ASSERT_EQ(decode(fixture("bmp_8_rle.bmp"), &full), 0);
    ImageBitmap small{0x16001777, 30, 18, {}, {}}, expect{0x16001777, 30, 18, {}, {}};
    ASSERT_EQ(decode(fixture("bmp_8_rle.bmp"), &small), 0);
    ASSERT_EQ(img_bitmap_alloc(&expect), 0);
    ASSERT_EQ(img_scale_bitmap(m_mgr, &full, &expect), 0);
    EXPECT_EQ(rows_of(small).pix, rows_of(expect).pix);
    img_bitmap_free(&full);
    img_bitmap_free(&small);
    img_bitmap_free(&expect);
}

// Bit-field BMPs: each channel is its masked field scaled to 8 bits, a
// field of 32 bits (the whole pixel) included, which once never finished.
TEST_F(Pictures, BmpBitFieldsOfAnyWidth)
{
    const struct {
        const char* name;
        uint32_t masks[3];  // red, green, blue
        uint32_t pixel;
        uint8_t rgb[3];
    } cases[] = {
        {"8-8-8 at the usual places", {0xFF0000, 0xFF00, 0xFF}, 0x00336699, {0x33, 0x66, 0x99}},
        {"red takes all 32 bits", {0xFFFFFFFF, 0xFF00, 0xFF}, 0xA0336699, {0xA0, 0x66, 0x99}},
        {"2-bit fields repeat their bits", {0x30, 0x0C, 0x03}, 0x0000001B, {0x55, 0xAA, 0xFF}},
        {"no green mask", {0xFF000000, 0, 0xFF}, 0x7F000080, {0x7F, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 40-byte header, compression 3 (bit fields), the masks, one 32-bit pixel.
        std::vector<uint8_t> b(70, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
        b[0] = 'B', b[1] = 'M';
        put32(2, uint32_t(b.size()));
        put32(10, 66);
        put32(14, 40);
        put32(18, 1);
        put32(22, 1);
        b[26] = 1;
        b[28] = 32;
        put32(30, 3);
        for (int i = 0; i < 3; ++i)
            put32(54 + 4 * size_t(i), c.masks[i]);
        put32(66, c.pixel);
        MediaStream* s = stream_open_memory(b.data(), uint32_t(b.size()));
        ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
        ASSERT_EQ(img_decode_stream(m_mgr, s, 0, &bmp), 0);
        stream_close(s);
        Rgb got = rows_of(bmp);
        img_bitmap_free(&bmp);
        ASSERT_EQ(got.pix.size(), 3u);
        EXPECT_EQ(got.pix[0], c.rgb[0]);
        EXPECT_EQ(got.pix[1], c.rgb[1]);
        EXPECT_EQ(got.pix[2], c.rgb[2]);
    }
}

// Cut and broken files are refused with the decoder's read error (0x1006) or
// as unsupported (3), and a bitmap made for them is freed again.
TEST_F(Pictures, BrokenFilesAreRefused)
{
    auto cut = [](const char* file, double part) {
        auto b = qvtest::read_file(fixture(file));
        b.resize(size_t(double(b.size()) * part));
        return b;
    };
    auto bmp_header = [](int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
        std::vector<uint8_t> b(54, 0);
        b[0] = 'B', b[1] = 'M';
        b[10] = 54;
        b[14] = 40;
        std::memcpy(&b[18], &w, 4);
        std::memcpy(&b[22], &h, 4);
        b[26] = 1;
        std::memcpy(&b[28], &bits, 2);
        std::memcpy(&b[30], &compression, 4);
        return b;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t status;
    } cases[] = {
        {"png cut in the middle", cut("png_rgb.png", 0.5), 0x1006},
        {"interlaced png cut", cut("png_interlaced.png", 0.7), 0x1006},
        {"gif cut in the middle", cut("gif_palette.gif", 0.5), 0x1006},
        {"bmp cut in the middle", cut("bmp_24.bmp", 0.5), 0x1006},
        {"rle bmp cut", cut("bmp_8_rle.bmp", 0.6), 0x1006},
        {"wbmp cut", cut("wbmp_mono.wbmp", 0.5), 0x1006},
        {"bmp of 5 bits a pixel", bmp_header(4, 4, 5, 0), 3},
        {"bmp wider than 16384", bmp_header(20000, 2, 24, 0), 3},
        {"rle bmp stored top down", bmp_header(4, -4, 8, 1), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        MediaStream* s = stream_open_memory(bytes.data(), uint32_t(bytes.size()));
        ImageBitmap bmp{0x16001777, 0, 0, {}, {}};
        int32_t r = img_decode_stream(m_mgr, s, 0, &bmp);
        stream_close(s);
        EXPECT_EQ(r, c.status);
        EXPECT_EQ(bmp.plane[0], nullptr);
    }
}

// The fixtures made to declare other sizes: the picture's bytes stay those of
// the small file.
std::vector<uint8_t> declaring(const char* file, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> b = qvtest::read_file(fixture(file));
    auto be16 = [&](size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); };
    auto le = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    const std::string name = file;
    if (name.ends_with(".jpg")) {
        for (size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {  // frame header
                be16(i + 5, h);
                be16(i + 7, w);
                return b;
            }
        ADD_FAILURE() << file << " has no frame header";
    } else if (name.ends_with(".gif")) {
        le(6, w, 2);  // the logical screen
        le(8, h, 2);
    } else if (name.ends_with(".bmp")) {
        le(18, w, 4);
        le(22, h, 4);
    } else if (name.ends_with(".png")) {
        for (int i = 0; i < 4; ++i) {
            b[16 + size_t(i)] = uint8_t(w >> (24 - 8 * i));
            b[20 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
        }
        uint32_t crc = 0xFFFFFFFF;  // of the header chunk's type and fields
        for (size_t i = 12; i < 29; ++i) {
            crc ^= b[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        crc = ~crc;
        for (int i = 0; i < 4; ++i)
            b[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    } else if (name.ends_with(".wbmp")) {
        // type and fixed header, then width and height in 7-bit groups
        auto groups = [](uint32_t v) {
            std::vector<uint8_t> g{uint8_t(v & 0x7F)};
            for (v >>= 7; v; v >>= 7)
                g.insert(g.begin(), uint8_t(0x80 | (v & 0x7F)));
            return g;
        };
        size_t at = 2;
        for (int field = 0; field < 2; ++field)
            while (b[at++] & 0x80) {}
        std::vector<uint8_t> out{0, 0};
        for (uint32_t v : {w, h}) {
            auto g = groups(v);
            out.insert(out.end(), g.begin(), g.end());
        }
        out.insert(out.end(), b.begin() + long(at), b.end());
        return out;
    }
    return b;
}

// A few hundred bytes declaring a picture of more than kImgMaxPixels pixels
// are refused as an unsupported size (3) before any bitmap or band is made,
// whether the bitmap takes the picture's size or is the viewer's 320 x 240.
// Without the limit a 16384 x 16384 BMP, GIF or PNG took a bitmap of 768 MB
// and a JPEG of 65535 x 65535 a band of 100 MB. A picture at the limit is
// decoded as far as its bytes go (cut: the read error).
TEST_F(Pictures, PicturesDeclaredTooLargeAreRefused)
{
    ASSERT_EQ(kImgMaxPixels, 2048 * 2048);
    const struct {
        const char* file;
        uint32_t w, h;
        int32_t status;  // into a bitmap of the picture's size
    } cases[] = {
        {"jpeg_baseline_444.jpg", 65535, 65535, 3},
        {"jpeg_420.jpg", 320, 13108, 3},  // tall: not reduced for the viewer
        {"jpeg_progressive.jpg", 4096, 2048, 3},
        {"gif_palette.gif", 16384, 16384, 3},
        {"png_rgb.png", 16384, 16384, 3},
        {"bmp_24.bmp", 2049, 2048, 3},
        {"wbmp_mono.wbmp", 16384, 300, 3},
        {"bmp_24.bmp", 2048, 2048, 0x1006},
        {"png_rgb.png", 4096, 1024, 0x1006},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " declaring " + std::to_string(c.w) + " x " + std::to_string(c.h));
        std::vector<uint8_t> bytes = declaring(c.file, c.w, c.h);
        ASSERT_LT(bytes.size(), 20000u);
        MediaStream* s = stream_open_memory(bytes.data(), uint32_t(bytes.size()));
        ImageBitmap own{0x16001777, 0, 0, {}, {}};
        EXPECT_EQ(img_decode_stream(m_mgr, s, 0, &own), c.status);
        EXPECT_EQ(own.plane[0], nullptr);
        EXPECT_EQ(stream_tell(s), 0);
        if (c.status == 3) {
            ImageBitmap viewer{0x16001777, 320, 240, {}, {}};
            ASSERT_EQ(img_bitmap_alloc(&viewer), 0);
            EXPECT_EQ(img_decode_stream(m_mgr, s, 0, &viewer), 3);
            img_bitmap_free(&viewer);
        }
        stream_close(s);
    }
}

}  // namespace
