// BMP decoding against ffmpeg's decoding of the same files, round trips, and malformed input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gdi/gdi.h"
#include "testsupport.h"

using namespace plat::gdi;

namespace {

// For each pixel format, ffmpeg writes one test frame as a BMP and then reads that file back as
// raw RGB. The loader's pixels are compared with that second output, not with the source pattern,
// so colours lost in a palette or 16-bit format count against neither side.
TEST(GdiBmp, DecodesWhatFfmpegWritesAsFfmpegReadsIt)
{
    QV_REQUIRE_TOOL("ffmpeg");
    auto dir = qvtest::scratch_dir("gdi_bmp_ffmpeg");
    struct Case {
        const char* pix_fmt;
        int tolerance;  // 16-bit channels may be widened differently
    } cases[] = {{"bgr24", 0}, {"bgra", 0}, {"pal8", 0}, {"rgb555le", 8}, {"rgb565le", 8}, {"monow", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pix_fmt);
        auto bmp = dir / (std::string(k.pix_fmt) + ".bmp");
        auto raw = dir / (std::string(k.pix_fmt) + ".rgb");
        // An width of 38 exercises row padding; testsrc2 has many colours and edges.
        auto made = qvtest::make_with_peer(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=38x22 -frames:v 1 -pix_fmt " + std::string(k.pix_fmt), bmp);
        ASSERT_EQ(made.status, 0);
        ASSERT_EQ(
            qvtest::run("ffmpeg -v error -y -i " + bmp.string() + " -f rawvideo -pix_fmt rgb24 " + raw.string()).status,
            0);
        auto s = load_bmp_file(bmp.string());
        ASSERT_TRUE(s);
        // At 38 pixels a 24-bit row takes 114 bytes padded to 116, an 8-bit row 38 padded to 40
        // and a 1-bit row 5 padded to 8, while 16- and 32-bit rows need no padding.
        ASSERT_EQ(s->width, 38);
        ASSERT_EQ(s->height, 22);
        auto ref = qvtest::read_file(raw);
        // The reference must hold exactly 2508 bytes, three per pixel with no row padding, or the
        // indexing below would run off its end.
        ASSERT_EQ(ref.size(), size_t(38 * 22 * 3));
        int worst = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 38; ++x) {
                // The red shift is not masked, so anything left in the top byte, such as alpha,
                // would show up as a large difference.
                uint32_t v = s->rgb(x, y);
                const uint8_t* r = &ref[size_t(y * 38 + x) * 3];
                worst = std::max({worst, std::abs(int(v >> 16) - r[0]), std::abs(int((v >> 8) & 255) - r[1]),
                                  std::abs(int(v & 255) - r[2])});
            }
        // A full 5-bit channel, 31, widens to 248 by shifting alone and to 255 by repeating its
        // high bits, 7 apart and so within the tolerance of 8.
        EXPECT_LE(worst, k.tolerance);
    }
}

TEST(GdiBmp, SaveAndLoadRoundTripKeepsExactMagenta)
{
    auto s = Surface::create(5, 3, PixelFormat::Xrgb8888);
    // The diagonal is magenta and every other pixel encodes its own position, such as 0xA0B407 at
    // (4, 2), so flipped rows, shifted columns or swapped channels would all fail the comparison.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            s->set_rgb(x, y, (x == y) ? 0xFF00FF : uint32_t(x * 40 << 16 | y * 90 << 8 | 7));
    auto path = qvtest::scratch_dir("gdi_bmp_roundtrip") / "a.bmp";
    ASSERT_TRUE(save_bmp_file(*s, path.string()));
    auto back = load_bmp_file(path.string());
    ASSERT_TRUE(back);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(back->rgb(x, y), s->rgb(x, y));
    EXPECT_EQ(load_bmp_file((path.parent_path() / "missing.bmp").string()), nullptr);
}

TEST(GdiBmp, MalformedFilesAreRefused)
{
    auto s = Surface::create(4, 4, PixelFormat::Xrgb8888);
    auto path = qvtest::scratch_dir("gdi_bmp_bad") / "a.bmp";
    ASSERT_TRUE(save_bmp_file(*s, path.string()));
    auto good = qvtest::read_file(path);
    // The undamaged file must decode first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(decode_bmp(good.data(), good.size()));
    // Every truncation is refused, never read past.
    for (size_t n = 0; n < good.size(); ++n) {
        // Each prefix gets a buffer of its own rather than a shorter length over the full file, so
        // a memory checker can notice a read beyond it.
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        EXPECT_EQ(decode_bmp(cut.data(), cut.size()), nullptr) << n;
    }
    // Each patch overwrites four bytes at a header offset, low byte first, in a fresh copy of the
    // good file, so one fault is tested at a time.
    struct Patch {
        const char* what;
        size_t at;
        uint32_t value;
    } patches[] = {{"zero width", 18, 0},       {"huge width", 18, 0x7FFFFFFF}, {"zero height", 22, 0},
                   {"bad depth", 28, 7},        {"run-length", 30, 1},          {"pixels past the end", 10, 0xFFFFFF00},
                   {"header too short", 14, 20}};
    for (const Patch& p : patches) {
        auto bad = good;
        for (int i = 0; i < 4; ++i)
            bad[p.at + i] = uint8_t(p.value >> (8 * i));
        if (p.at == 28)
            bad[29] = 0;
        EXPECT_EQ(decode_bmp(bad.data(), bad.size()), nullptr) << p.what;
    }
}

TEST(GdiBmp, BitfieldMasksMustLieInsideTheFile)
{
    // A 1x1 32-bit bitfields picture whose header is 44 bytes long: its masks would
    // run 4 bytes past the end of the file.
    std::vector<uint8_t> f(14 + 44 + 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    put32(2, uint32_t(f.size()));
    put32(10, 14 + 44);
    put32(14, 44);
    put32(18, 1);
    put32(22, 1);
    f[26] = 1, f[28] = 32;
    // Compression 3 is BI_BITFIELDS, which makes the decoder look for three channel masks at
    // offset 54, after the first 40 header bytes.
    put32(30, 3);
    EXPECT_EQ(decode_bmp(f.data(), f.size()), nullptr);
    // The same with the masks present decodes.
    f.resize(14 + 52 + 4);
    // Resizing keeps the earlier fields, so only the values that depend on the longer header are
    // rewritten. The size field at offset 2 still says 62 although the file now has 70 bytes, and
    // the decode must succeed regardless.
    put32(10, 14 + 52);
    put32(14, 52);
    // The masks fill bytes 54 to 65, the end of the 52-byte header, and the single pixel follows
    // at 66.
    put32(54, 0xFF0000), put32(58, 0xFF00), put32(62, 0xFF);
    put32(66, 0x123456);
    auto s = decode_bmp(f.data(), f.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->rgb(0, 0), 0x123456u);
}

// What probe_bmp_file accepts from a file's header is exactly what decode_bmp decodes, at
// the same size: for every truncation of a few small files, and every one-byte change of
// their headers.
TEST(GdiBmp, TheProbeOfAHeaderAgreesWithTheDecode)
{
    auto dir = qvtest::scratch_dir("gdi_bmp_probe");
    auto put32 = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = uint8_t(v >> (8 * i));
    };
    std::vector<std::vector<uint8_t>> files;
    {
        auto s = Surface::create(5, 3, PixelFormat::Xrgb8888);
        ASSERT_TRUE(save_bmp_file(*s, (dir / "plain.bmp").string()));
        files.push_back(qvtest::read_file(dir / "plain.bmp"));
    }
    {
        // 2 x 2, 32-bit bitfields, masks after a 40-byte header.
        std::vector<uint8_t> f(14 + 40 + 12 + 16, 0);
        f[0] = 'B', f[1] = 'M';
        put32(f, 10, 14 + 40 + 12);
        put32(f, 14, 40);
        put32(f, 18, 2);
        put32(f, 22, uint32_t(-2));  // top-down
        f[26] = 1, f[28] = 32;
        put32(f, 30, 3);
        put32(f, 54, 0xFF0000), put32(f, 58, 0xFF00), put32(f, 62, 0xFF);
        files.push_back(f);
    }
    {
        // 9 x 2, 1 bit per pixel with a two-colour palette.
        std::vector<uint8_t> f(14 + 40 + 8 + 8, 0);
        f[0] = 'B', f[1] = 'M';
        put32(f, 10, 14 + 40 + 8);
        put32(f, 14, 40);
        put32(f, 18, 9);
        put32(f, 22, 2);
        f[26] = 1, f[28] = 1;
        put32(f, 54, 0x000000), put32(f, 58, 0xFFFFFF);
        files.push_back(f);
    }
    const auto path = dir / "probe.bmp";
    int checked = 0;
    // The probe reads a path and the decoder reads memory, so the same bytes go to both. Agreement
    // means that both refuse, or that both accept with equal dimensions.
    auto agree = [&](const std::vector<uint8_t>& bytes) {
        qvtest::write_file(path, bytes);
        // Starting at -1 means a probe that reports success without storing a size cannot match a
        // decoded picture.
        int w = -1, h = -1;
        const bool probed = probe_bmp_file(path.string(), &w, &h);
        const auto decoded = decode_bmp(bytes.data(), bytes.size());
        ++checked;
        if (probed != bool(decoded))
            return false;
        return !decoded || (decoded->width == w && decoded->height == h);
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& good = files[i];
        ASSERT_TRUE(decode_bmp(good.data(), good.size()));
        // The range includes both the empty file and the complete one.
        for (size_t n = 0; n <= good.size(); ++n)
            EXPECT_TRUE(agree(std::vector<uint8_t>(good.begin(), good.begin() + n))) << "cut to " << n;
        // Seventy bytes reach past the masks and the palette of the hand-built files. Among the
        // values, 0x80 in the top byte of a width or height sets its sign bit.
        for (size_t at = 0; at < std::min<size_t>(good.size(), 70); ++at)
            for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(0x80), uint8_t(0xFF)}) {
                auto bad = good;
                bad[at] = v;
                EXPECT_TRUE(agree(bad)) << "byte " << at << " = " << int(v);
            }
    }
    // This guards against loops that silently do little: the byte changes to the two hand-built
    // files alone make 2 * 70 * 4 = 560 checks.
    EXPECT_GT(checked, 500);
    // Both size pointers are null here, so a failing probe must not write through them.
    EXPECT_FALSE(probe_bmp_file((dir / "missing.bmp").string(), nullptr, nullptr));
    EXPECT_FALSE(probe_bmp_file(dir.string(), nullptr, nullptr));  // a folder
}

}  // namespace
