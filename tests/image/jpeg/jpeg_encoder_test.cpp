// The JPEG encoder: grey output equals cjpeg's byte for byte, colour output
// passes djpeg -strict and codes its luma exactly as cjpeg codes a grey
// picture of the same plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jpeg_fixtures.h"
#include "media/image/img_stream.h"
#include "media/image/jpeg/jpg_idct.h"
#include "media/image/jpeg/jpg_tables.h"
#include "media/image/jpeg/jpgenc.h"
#include "media/image/jpeg/jpgenc_block.h"

using namespace jpegtest;
namespace fs = qvtest::fs;

namespace {

// Planes are tightly packed: the pitch handed to the encoder is w for luma and cw for chroma. Grey
// pictures leave cw and ch at 0 and u and v empty, which encode() copes with.
struct Planes {
    int w, h, cw, ch;
    std::vector<uint8_t> y, u, v;
};

// Y from a grey pattern, chroma from the red and blue of a colour pattern.
Planes make_planes(int w, int h, int hf, int vf)
{
    // hf and vf say how many luma samples share one chroma sample across and down. The division
    // rounds up so that an odd edge keeps its chroma: w = 33 with hf = 2 gives cw = 17.
    Planes p{w, h, (w + hf - 1) / hf, (h + vf - 1) / vf, {}, {}, {}};
    Pnm grey = pattern(w, h, 1);
    Pnm rgb = pattern(p.cw, p.ch, 3, 5);
    p.y = grey.pix;
    for (size_t i = 0; i < static_cast<size_t>(p.cw) * p.ch; ++i) {
        // Halving the distance from 128 squeezes the colour pattern into the middle of the chroma
        // range: 0 becomes 64 and 255 becomes 191.
        p.u.push_back(static_cast<uint8_t>(128 + (rgb.pix[3 * i] - 128) / 2));
        p.v.push_back(static_cast<uint8_t>(128 + (rgb.pix[3 * i + 2] - 128) / 2));
    }
    return p;
}

// A result of -1 with no bytes is what a caller sees when the encoder object could not even be
// created; otherwise result holds the first nonzero code of the calls in encode().
struct EncodeResult {
    int result = -1;
    std::vector<uint8_t> bytes;
};

// Runs the whole life of one encoder: create, init, quality, strips, finish, release. Once a call
// returns nonzero the remaining coding steps are skipped, but the object is still released and
// whatever reached the stream is still returned. With strip_rows at 0 the picture goes in as a
// single strip.
EncodeResult encode(const Planes& p, uint32_t format, int quality, int strip_rows = 0)
{
    EncodeResult r;
    Stream out(growing_stream());
    Mgr mgr;
    CompObject* enc = nullptr;
    if (jpgenc_create(mgr, &enc))
        return r;
    JpgEncRecord rec{out, p.w, p.h, format};
    r.result = jpgenc_init(enc, &rec);
    // Quality is set between init and the first strip, since the quantiser tables it decides stand
    // in the header ahead of the picture data. The size argument 4 is that of the int behind the
    // pointer.
    if (!r.result)
        r.result = jpgenc_set_param(enc, JPGENC_P_QUALITY, &quality, 4);
    int step = strip_rows ? strip_rows : p.h;
    // Grey planes have ch = 0, so the divisor is held at 1 here and in the chroma offsets below.
    // With cw = 0 those offsets come out as 0, and nothing is added to the empty vectors' data
    // pointers.
    int vf = p.h / std::max(1, p.ch);
    for (int y0 = 0; !r.result && y0 < p.h; y0 += step) {
        // The last strip is cut to the rows that remain, so the rows passed over all calls add up
        // to p.h.
        int rows = std::min(step, p.h - y0);
        uint8_t* planes[3] = {const_cast<uint8_t*>(p.y.data()) + static_cast<size_t>(y0) * p.w,
                              const_cast<uint8_t*>(p.u.data()) + static_cast<size_t>(y0 / std::max(1, vf)) * p.cw,
                              const_cast<uint8_t*>(p.v.data()) + static_cast<size_t>(y0 / std::max(1, vf)) * p.cw};
        int32_t pitches[3] = {p.w, p.cw, p.cw};
        r.result = jpgenc_encode(enc, planes, pitches, &rows);
    }
    if (!r.result)
        r.result = jpgenc_finish(enc);
    jpgenc_release(enc);
    r.bytes = stream_bytes(out);
    return r;
}

class JpegEncoder : public ::testing::Test {
protected:
    // Each test gets a scratch directory named after itself, so the fixed file names used below
    // (e.jpg, err.txt, ref.jpg) do not collide between tests.
    void SetUp() override
    {
        QV_REQUIRE_TOOL("cjpeg");
        QV_REQUIRE_TOOL("djpeg");
        dir = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // With -strict, djpeg treats a warning as an error, so its exit status also reports damage it
    // would otherwise patch over. The call leaves e.jpg and err.txt in the scratch directory; the
    // colour test reads both afterwards.
    bool djpeg_strict(const std::vector<uint8_t>& jpeg, const std::string& extra = "")
    {
        qvtest::write_file(dir / "e.jpg", jpeg);
        return qvtest::run("cd '" + dir.string() + "' && djpeg -strict " + extra + " -pnm e.jpg > e.pnm 2>err.txt")
                   .status == 0;
    }
    fs::path dir;
};

// Grey pictures at every size and quality: byte for byte what cjpeg writes
// with the fast transform (edge samples repeated into partial blocks). Full-range
// noise brings the largest coefficients, the longest codes and many 0xFF bytes
// to stuff; a flat picture brings blocks of nothing but zero runs.
TEST_F(JpegEncoder, GreyEqualsCjpegByteForByte)
{
    enum Content { kPattern, kNoise, kFlat };
    struct Case {
        // The sizes mix whole blocks (64x48), partial blocks on both edges (321x241, 17x15),
        // partial blocks on one edge (9x200) and a picture smaller than a block (1x1). Entries
        // that name no content use kPattern.
        int w, h, q;
        Content content = kPattern;
    } cases[] = {{64, 48, 85},          {321, 241, 75},       {1, 1, 50},         {7, 9, 100},
                 {17, 15, 25},          {200, 8, 90},         {9, 200, 60},       {96, 64, 100, kNoise},
                 {130, 66, 95, kNoise}, {64, 40, 30, kNoise}, {80, 48, 90, kFlat}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.q << " content " << c.content);
        Pnm g = pattern(c.w, c.h, 1);
        uint32_t s = 99;
        for (uint8_t& v : g.pix) {
            // A linear congruential generator with a fixed seed, so each run codes the same
            // picture. The top byte is used because the low bits of such a generator repeat after
            // short periods; from seed 99 the first noise sample is 70.
            s = s * 1664525u + 1013904223u;
            if (c.content == kNoise)
                v = static_cast<uint8_t>(s >> 24);
            if (c.content == kFlat)
                v = 77;
        }
        write_pnm(dir / "g.pgm", g);
        // JSIMD_FORCENONE=1 makes libjpeg-turbo run its plain C code, so the reference bytes do
        // not depend on the vector units of the machine running the test.
        auto r = qvtest::run("cd '" + dir.string() + "' && JSIMD_FORCENONE=1 cjpeg -grayscale -dct fast -quality " +
                             std::to_string(c.q) + " g.pgm > ref.jpg");
        ASSERT_EQ(r.status, 0);
        Planes p{c.w, c.h, 0, 0, g.pix, {}, {}};
        EncodeResult e = encode(p, PIXFMT_GREY8, c.q);
        ASSERT_EQ(e.result, 0);
        EXPECT_TRUE(e.bytes == qvtest::read_file(dir / "ref.jpg"));
    }
}

// Colour layouts: valid for djpeg -strict, headers as cjpeg writes them, and
// luma coded exactly as the grey picture of the same plane.
TEST_F(JpegEncoder, ColourLayoutsAreValidAndCodeLumaLikeCjpeg)
{
    struct Case {
        uint32_t format;
        // hf and vf drive make_planes() while sample tells cjpeg the same thing, so the three must
        // agree in each row or the header comparison fails.
        int hf, vf;
        const char* sample;
    } layouts[] = {
        {PIXFMT_YUV420, 2, 2, "2x2"},
        {PIXFMT_YUV422, 2, 1, "2x1"},
        {PIXFMT_YUV440, 1, 2, "1x2"},
        {PIXFMT_YUV444, 1, 1, "1x1"},
    };
    for (const auto& l : layouts)
        for (auto [w, h, q] : {std::tuple{64, 48, 80}, std::tuple{33, 17, 95}, std::tuple{1, 1, 50}}) {
            SCOPED_TRACE(testing::Message() << l.sample << " " << w << "x" << h);
            Planes p = make_planes(w, h, l.hf, l.vf);
            EncodeResult e = encode(p, l.format, q);
            ASSERT_EQ(e.result, 0);
            // The message operand is evaluated only when the expectation fails, so the extra cat
            // runs just to show what djpeg complained about.
            EXPECT_TRUE(djpeg_strict(e.bytes)) << qvtest::run("cat '" + (dir / "err.txt").string() + "'").output;

            // Everything before the entropy-coded data equals cjpeg's.
            write_pnm(dir / "c.ppm", pattern(w, h, 3));
            sh(dir, "JSIMD_FORCENONE=1 cjpeg -dct fast -quality " + std::to_string(q) + " -sample " + l.sample +
                        " c.ppm > c.jpg");
            auto ref = qvtest::read_file(dir / "c.jpg");
            size_t hdr = 0;
            for (size_t i = 0; i + 1 < ref.size(); ++i)
                if (ref[i] == 0xFF && ref[i + 1] == 0xDA) {
                    // The two bytes after the start-of-scan marker FF DA are a big-endian length
                    // that counts itself but not the marker. For three components it is 12, so hdr
                    // lands at i + 14, the first entropy-coded byte. If no marker is found hdr
                    // stays 0 and the assertion below stops the test.
                    hdr = i + 2 + (ref[i + 2] << 8 | ref[i + 3]);
                    break;
                }
            ASSERT_GT(hdr, 0u);
            // Must come before std::equal, which reads hdr bytes from e.bytes without checking its
            // end.
            ASSERT_GE(e.bytes.size(), hdr);
            EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + static_cast<ptrdiff_t>(hdr), e.bytes.begin()));

            // Decoded luma equals the decode of cjpeg's grey picture of the Y plane.
            write_pnm(dir / "y.pgm", Pnm{w, h, 1, p.y});
            sh(dir, "JSIMD_FORCENONE=1 cjpeg -grayscale -dct fast -quality " + std::to_string(q) + " y.pgm > y.jpg");
            // Decodes the e.jpg that djpeg_strict() wrote earlier in this iteration, so that call
            // has to stay ahead of this one. Luma is compared after decoding because the colour
            // scan interleaves chroma blocks with it, and its coded bytes cannot match those of a
            // grey scan.
            auto a = qvtest::run("cd '" + dir.string() + "' && djpeg -grayscale -pnm e.jpg").output;
            auto b = qvtest::run("cd '" + dir.string() + "' && djpeg -grayscale -pnm y.jpg").output;
            EXPECT_TRUE(a == b);
        }
}

// Packed 4:2:2 in its three byte orders gives the same file as the planes.
TEST_F(JpegEncoder, PackedOrdersMatchPlanar)
{
    Planes p = make_planes(37, 21, 2, 1);
    // The packed runs below never set a quality, so their files can equal this one only while the
    // encoder's default stays at 85.
    EncodeResult planar = encode(p, PIXFMT_YUV422, 85);
    ASSERT_EQ(planar.result, 0);
    struct Order {
        uint32_t format;
        // Byte offsets of the two lumas and the shared chroma pair inside each four-byte group.
        // PIXFMT_VYUY_R is PIXFMT_YUYV with the group reversed.
        int y0, cb, y1, cr;
    } orders[] = {{PIXFMT_YUYV, 0, 1, 2, 3}, {PIXFMT_UYVY, 1, 0, 3, 2}, {PIXFMT_VYUY_R, 3, 2, 1, 0}};
    for (const auto& o : orders) {
        SCOPED_TRACE(o.format);
        int pairs = p.cw;
        std::vector<uint8_t> packed(static_cast<size_t>(pairs) * 4 * p.h, 0);
        for (int y = 0; y < p.h; ++y)
            for (int i = 0; i < pairs; ++i) {
                uint8_t* g = &packed[(static_cast<size_t>(y) * pairs + i) * 4];
                g[o.y0] = p.y[static_cast<size_t>(y) * p.w + 2 * i];
                // The width is odd: 37 pixels make 19 groups, and in the last one 2 * 18 + 1 = 37
                // lies outside the row. That byte is filled with 0 and must not influence the
                // coded picture, or the file would differ from the planar one.
                g[o.y1] = 2 * i + 1 < p.w ? p.y[static_cast<size_t>(y) * p.w + 2 * i + 1] : 0;
                g[o.cb] = p.u[static_cast<size_t>(y) * p.cw + i];
                g[o.cr] = p.v[static_cast<size_t>(y) * p.cw + i];
            }
        Stream out(growing_stream());
        Mgr mgr;
        CompObject* enc = nullptr;
        ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
        JpgEncRecord rec{out, p.w, p.h, o.format};
        ASSERT_EQ(jpgenc_init(enc, &rec), 0);
        uint8_t* planes[3] = {packed.data(), nullptr, nullptr};
        // The pitch is in bytes: 19 groups of 4 give 76 for a row 37 pixels wide. Only the first
        // plane is used for packed input.
        int32_t pitches[3] = {pairs * 4, 0, 0};
        int32_t rows = p.h;
        ASSERT_EQ(jpgenc_encode(enc, planes, pitches, &rows), 0);
        ASSERT_EQ(jpgenc_finish(enc), 0);
        jpgenc_release(enc);
        EXPECT_TRUE(stream_bytes(out) == planar.bytes);
    }
}

TEST_F(JpegEncoder, QualityTables)
{
    uint8_t t[64];
    jpgenc_quant_table(85, false, t);
    // Quality 85 scales the base table by 200 - 2 * 85 = 30 percent; the first luma entry, 16,
    // becomes (16 * 30 + 50) / 100 = 5.
    EXPECT_EQ(t[0], 5);
    // Quality 50 is the 100 percent point of the scale, where the base tables must come through
    // unchanged.
    jpgenc_quant_table(50, false, t);
    EXPECT_EQ(0, std::memcmp(t, kJpgQuantLuma, 64));
    jpgenc_quant_table(50, true, t);
    EXPECT_EQ(0, std::memcmp(t, kJpgQuantChroma, 64));
    // At 100 the scale is 0 percent, and entries are raised to 1 because a quantiser of 0 could
    // not be divided by.
    jpgenc_quant_table(100, true, t);
    for (uint8_t v : t)
        EXPECT_EQ(v, 1);
    uint8_t t0[64], t1[64];
    // Quality 0 counts as 1, which also avoids dividing by zero in the 5000 / quality scale used
    // below 50. At 1 the scale is 5000 percent, so even the smallest luma entry, 10, would become
    // 500 and is capped at 255.
    jpgenc_quant_table(0, false, t0);
    jpgenc_quant_table(1, false, t1);
    EXPECT_EQ(0, std::memcmp(t0, t1, 64));
    for (uint8_t v : t1)
        EXPECT_EQ(v, 255);
}

// Stream layout: the start of a 16 x 16 4:2:0 file, a height counted from
// strips and patched at the end, caller header data in place of APP0, and a
// release right after init that writes nothing.
TEST_F(JpegEncoder, StreamLayout)
{
    Planes p = make_planes(16, 16, 2, 2);
    EncodeResult e = encode(p, PIXFMT_YUV420, 85);
    ASSERT_EQ(e.result, 0);
    const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01,
                             0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    ASSERT_GE(e.bytes.size(), sizeof start);
    EXPECT_EQ(0, std::memcmp(e.bytes.data(), start, sizeof start));
    EXPECT_EQ(e.bytes[e.bytes.size() - 2], 0xFF);
    EXPECT_EQ(e.bytes.back(), 0xD9);

    Planes tall = make_planes(24, 48, 2, 2);
    Planes open = tall;
    open.h = 0;
    {
        Stream out(growing_stream());
        Mgr mgr;
        CompObject* enc = nullptr;
        ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
        // Height 0 means not known yet. The three strips of 16 rows below supply it, and finish
        // has to write 48 back into the frame header already sent.
        JpgEncRecord rec{out, 24, 0, PIXFMT_YUV420};
        ASSERT_EQ(jpgenc_init(enc, &rec), 0);
        for (int s = 0; s < 3; ++s) {
            // One strip is one MCU row of 4:2:0: 16 luma rows of 24 samples and 8 chroma rows of
            // 12.
            uint8_t* planes[3] = {tall.y.data() + s * 16 * 24, tall.u.data() + s * 8 * 12, tall.v.data() + s * 8 * 12};
            int32_t pitches[3] = {24, 12, 12};
            int32_t rows = 16;
            ASSERT_EQ(jpgenc_encode(enc, planes, pitches, &rows), 0);
        }
        ASSERT_EQ(jpgenc_finish(enc), 0);
        jpgenc_release(enc);
        std::vector<uint8_t> bytes = stream_bytes(out);
        // The strip encoder was given no quality, so this equality too relies on 85 being the
        // default.
        EncodeResult whole = encode(tall, PIXFMT_YUV420, 85);
        EXPECT_TRUE(bytes == whole.bytes);  // the patched height is 48
        EXPECT_TRUE(djpeg_strict(bytes));
    }
    {
        // A strip that does not fill its MCU rows can only be the last one.
        Stream out(growing_stream());
        Mgr mgr;
        CompObject* enc = nullptr;
        ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
        JpgEncRecord rec{out, 24, 48, PIXFMT_YUV420};
        ASSERT_EQ(jpgenc_init(enc, &rec), 0);
        uint8_t* planes[3] = {tall.y.data(), tall.u.data(), tall.v.data()};
        int32_t pitches[3] = {24, 12, 12};
        // Ten rows neither fill a 16-row MCU nor reach the declared height of 48, so the call must
        // be refused instead of padding the gap in the middle of the picture.
        int32_t rows = 10;
        EXPECT_EQ(jpgenc_encode(enc, planes, pitches, &rows), FWERR_BAD_ARG);
        jpgenc_release(enc);
    }
    {
        Stream out(growing_stream());
        Mgr mgr;
        CompObject* enc = nullptr;
        ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
        JpgEncRecord rec{out, 16, 16, PIXFMT_GREY8};
        ASSERT_EQ(jpgenc_init(enc, &rec), 0);
        const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x04, 0x12, 0x34};
        // The block is set after init and still has to appear in the file, so the header cannot
        // have been written by then. The cast is needed because the parameter pointer is not
        // const; JPGENC_P_FORMAT, for one, writes back through it.
        ASSERT_EQ(jpgenc_set_param(enc, JPGENC_P_HEADER_DATA, const_cast<uint8_t*>(app1), sizeof app1), 0);
        int32_t rows = 16;
        uint8_t* planes[3] = {p.y.data(), nullptr, nullptr};
        int32_t pitches[3] = {16, 0, 0};
        ASSERT_EQ(jpgenc_encode(enc, planes, pitches, &rows), 0);
        ASSERT_EQ(jpgenc_finish(enc), 0);
        jpgenc_release(enc);
        auto bytes = stream_bytes(out);
        ASSERT_GT(bytes.size(), 10u);
        // The caller's six bytes take offsets 2 to 7, straight after the start-of-image marker. A
        // quantiser table marker at offset 8 then proves that no APP0 was written as well.
        EXPECT_EQ(0, std::memcmp(bytes.data() + 2, app1, sizeof app1));
        EXPECT_EQ(bytes[8], 0xFF);
        EXPECT_EQ(bytes[9], 0xDB);
    }
    {
        Stream out(growing_stream());
        Mgr mgr;
        CompObject* enc = nullptr;
        ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
        JpgEncRecord rec{out, 16, 16, PIXFMT_YUV420};
        ASSERT_EQ(jpgenc_init(enc, &rec), 0);
        jpgenc_release(enc);
        EXPECT_EQ(stream_get_size(out), 0);
    }
}

// Refusals and failures: unknown formats, sizes a frame header cannot hold,
// and a stream too small for the picture (reported, never success).
TEST_F(JpegEncoder, RefusalsAndWriteFailures)
{
    Mgr mgr;
    CompObject* enc = nullptr;
    ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
    // The two ways of naming a format treat an unknown value differently: set_param succeeds and
    // replaces the caller's variable with PIXFMT_YUV420, while init refuses the record.
    uint32_t fmt = 12;
    EXPECT_EQ(jpgenc_set_param(enc, JPGENC_P_FORMAT, &fmt, 4), 0);
    EXPECT_EQ(fmt, PIXFMT_YUV420);
    Stream out(growing_stream());
    JpgEncRecord bad_fmt{out, 16, 16, 12};
    EXPECT_EQ(jpgenc_init(enc, &bad_fmt), FWERR_UNSUPPORTED);
    // The frame header stores each dimension in 16 bits, so 65535 is the largest. A height of 0 is
    // absent from the list because init accepts it as a height still to be counted. The same
    // object goes through all these inits, so a refused one must leave it usable for the next and
    // for release.
    for (auto [w, h] : {std::pair{65536, 16}, std::pair{0, 16}, std::pair{16, -1}, std::pair{16, 65536}}) {
        JpgEncRecord r{out, w, h, PIXFMT_GREY8};
        EXPECT_EQ(jpgenc_init(enc, &r), FWERR_BAD_ARG) << w << "x" << h;
    }
    jpgenc_release(enc);

    Planes p = make_planes(320, 240, 2, 2);
    // 100 bytes cannot hold even the 128 entries of the two quantiser tables, so writing fails in
    // the header; 5000 bytes have room for the header and run out in the picture data.
    for (size_t cap : {100, 5000}) {
        std::vector<uint8_t> buf(cap);
        Stream small(stream_open_memory(buf.data(), static_cast<uint32_t>(cap)));
        stream_set_memory_size(small, 0);
        ASSERT_EQ(jpgenc_create(mgr, &enc), 0);
        JpgEncRecord rec{small, 320, 240, PIXFMT_YUV420};
        ASSERT_EQ(jpgenc_init(enc, &rec), 0);
        uint8_t* planes[3] = {p.y.data(), p.u.data(), p.v.data()};
        int32_t pitches[3] = {320, 160, 160};
        int32_t rows = 240;
        int r = jpgenc_encode(enc, planes, pitches, &rows);
        // A short stream may show up while a strip is coded or only when finish writes what is
        // left, so the test accepts the error from either call.
        if (r == 0)
            r = jpgenc_finish(enc);
        EXPECT_EQ(r, FWERR_WRITE) << cap;
        jpgenc_release(enc);
    }
}

// Noise at quality 100 (many 0xFF bytes to stuff, long codes) and large sizes stay valid.
TEST_F(JpegEncoder, NoiseAtFullQualityIsValid)
{
    Planes p{256, 64, 128, 32, {}, {}, {}};
    uint32_t s = 7;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return static_cast<uint8_t>(s >> 24);
    };
    for (int i = 0; i < 256 * 64; ++i)
        p.y.push_back(next());
    for (int i = 0; i < 128 * 32; ++i) {
        p.u.push_back(next());
        p.v.push_back(next());
    }
    EncodeResult e = encode(p, PIXFMT_YUV420, 100);
    ASSERT_EQ(e.result, 0);
    EXPECT_TRUE(djpeg_strict(e.bytes));
    // The fast transforms lose precision at quantiser 1; the accurate one shows
    // the picture survived.
    DecodeOptions accurate;
    accurate.accurate = true;
    Decoded d = decode_bytes(e.bytes, accurate);
    ASSERT_EQ(d.result, 0);
    // For 8-bit samples 30 dB means a mean squared error of about 65. The comparison runs over 256
    // * 64 consecutive samples, so it counts on the decoded plane having no padding between rows.
    EXPECT_GE(psnr(d.plane[0].data(), p.y.data(), p.y.size()), 30.0);
}

// The committed tables equal the standard's tables of the shared table set.
TEST(JpegTables, MatchSharedTables)
{
    // Reads a table file into one vector of integers per line, leaving out empty lines and lines
    // that start with '#'.
    auto rows = [](const char* name) {
        auto b = qvtest::read_file(qvtest::tables(std::string("jpeg/") + name));
        std::vector<std::vector<int>> out;
        std::string line;
        // The index runs one past the end so that a last line without a newline is still stored.
        // The end test comes first in the condition, which keeps b[i] from being read there.
        for (size_t i = 0; i <= b.size(); ++i) {
            if (i == b.size() || b[i] == '\n') {
                if (!line.empty() && line[0] != '#') {
                    std::vector<int> v;
                    size_t pos = 0;
                    while (pos < line.size()) {
                        size_t e = line.find(' ', pos);
                        if (e == std::string::npos)
                            e = line.size();
                        // Runs of spaces yield empty pieces, which are dropped here: "3  17" gives
                        // 3 and 17, not a failed conversion between them.
                        if (e > pos)
                            v.push_back(std::stoi(line.substr(pos, e - pos)));
                        pos = e + 1;
                    }
                    out.push_back(v);
                }
                line.clear();
            } else {
                line += static_cast<char>(b[i]);
            }
        }
        return out;
    };
    // AAN factors: 16384 * f(u) * f(v), f(0) = 1, f(k) = sqrt(2) cos(k pi / 16).
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            auto f = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * std::acos(-1.0) / 16); };
            // For example f(4) = 1, so entry (4, 0) is 16384, and f(1) is about 1.387, so entry
            // (1, 0) is 22725. The largest, entry (1, 1), is 31521 and still fits int16_t.
            EXPECT_EQ(kJpgAanScales[u * 8 + v], static_cast<int16_t>(std::lround(16384 * f(u) * f(v))));
        }
    auto zz = rows("jpeg_zigzag.txt");
    ASSERT_EQ(zz.size(), 64u);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(kJpgZigzag[k], zz[k][1]);
    auto ql = rows("jpeg_quant_luma.txt"), qc = rows("jpeg_quant_chroma.txt");
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(kJpgQuantLuma[i], ql[i / 8][i % 8]);
        EXPECT_EQ(kJpgQuantChroma[i], qc[i / 8][i % 8]);
    }
    struct H {
        const char* file;
        const JpgHuffSpec* spec;
    } hs[] = {{"jpeg_huffman_dc_luma.txt", &kJpgHuffDcLuma},
              {"jpeg_huffman_ac_luma.txt", &kJpgHuffAcLuma},
              {"jpeg_huffman_dc_chroma.txt", &kJpgHuffDcChroma},
              {"jpeg_huffman_ac_chroma.txt", &kJpgHuffAcChroma}};
    for (const auto& h : hs) {
        auto r = rows(h.file);
        // Two lines per file: the number of codes of each length from 1 to 16, then the symbols in
        // code order.
        ASSERT_EQ(r.size(), 2u);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(h.spec->bits[i], r[0][i]) << h.file;
        // Checked before the loop because r[1].size() bounds the reads of h.spec->vals.
        ASSERT_EQ(static_cast<size_t>(h.spec->count), r[1].size());
        for (size_t i = 0; i < r[1].size(); ++i)
            EXPECT_EQ(h.spec->vals[i], r[1][i]) << h.file;
    }
}

}  // namespace

// The vector forward transform equals the plain one on blocks at the extremes
// of the sample range (the largest intermediate values) and on noise.
TEST(JpegTransform, VectorForwardEqualsPlain)
{
    // A pitch wider than the block and odd, so rows start at unaligned addresses. The five bytes
    // between rows hold 0xAA, and a kernel that let them into its result would differ from the
    // plain one.
    constexpr int kPitch = 13;
    std::vector<std::vector<uint8_t>> blocks;
    auto block = [&](auto&& f) {
        std::vector<uint8_t> b(8 * kPitch, 0xAA);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                b[y * kPitch + x] = static_cast<uint8_t>(f(x, y));
        blocks.push_back(b);
    };
    block([](int, int) { return 0; });
    block([](int, int) { return 255; });
    block([](int x, int y) { return ((x + y) & 1) * 255; });
    block([](int x, int) { return x < 4 ? 255 : 0; });
    block([](int, int y) { return y & 1 ? 0 : 255; });
    // Four flat quadrants in a 4 x 4 checkerboard: x = 5, y = 1 gives 5 ^ 1 = 4 and so 255, while
    // x = 5, y = 6 gives 3 and so 0.
    block([](int x, int y) { return (x ^ y) & 4 ? 255 : 0; });
    uint32_t s = 3;
    for (int i = 0; i < 2000; ++i)
        block([&](int, int) {
            s = s * 1664525u + 1013904223u;
            return (i & 1) ? (s >> 31) * 255 : s >> 24;  // extremes only, or any value
        });
    for (JpgLevel lv : {JpgLevel::kPlain, JpgLevel::kSse2, JpgLevel::kAvx2}) {
        const JpgKernels* k = jpg_kernels_for(lv);
        if (k == nullptr)
            continue;
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Eight guard values stand on each side of the 64 outputs. The transform gets fast +
            // 8, so the guards are fast[0..7] and fast[72..79] and must keep their fill value.
            int32_t fast[64 + 16], plain[64];
            std::fill(std::begin(fast), std::end(fast), 0x5A5A5A5A);
            k->fdct_fast(blocks[i].data(), kPitch, fast + 8);
            jpg_fdct_fast_plain(blocks[i].data(), kPitch, plain);
            ASSERT_TRUE(std::equal(fast + 8, fast + 72, plain)) << jpg_level_name(lv) << " block " << i;
            for (int g = 0; g < 8; ++g)
                ASSERT_TRUE(fast[g] == 0x5A5A5A5A && fast[72 + g] == 0x5A5A5A5A) << jpg_level_name(lv) << " guard";
        }
    }
}

// The encoder's block step (transform, quantisation, zig-zag, nonzero mask)
// on vectors equals the plain one: on the blocks that give each coefficient
// its largest magnitude (samples at 255 where the coefficient's basis
// function is positive, 0 elsewhere, and the reverse), on flat and striped
// blocks and on noise; with the quantisers of several qualities and with the
// extreme divisors 1 and 4095; the output written nowhere outside its 64
// values.
TEST(JpegEncoderBlock, VectorEqualsPlain)
{
    // Every table this processor runs is held to the plain step.
    constexpr int kPitch = 11;
    std::vector<std::vector<uint8_t>> blocks;
    auto block = [&](auto&& f) {
        std::vector<uint8_t> b(8 * kPitch, 0xAA);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                b[y * kPitch + x] = static_cast<uint8_t>(f(x, y));
        blocks.push_back(b);
    };
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            for (int flip = 0; flip < 2; ++flip)
                block([&](int x, int y) {
                    // c is the value at (x, y) of the basis function with horizontal frequency u
                    // and vertical frequency v. For u = v = 0 it is 1 everywhere, so the block is
                    // all 255, and all 0 when flipped.
                    double c = std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    return (c > 0) != (flip != 0) ? 255 : 0;
                });
    block([](int, int) { return 0; });
    block([](int, int) { return 128; });
    block([](int, int) { return 255; });
    block([](int x, int) { return x < 4 ? 255 : 0; });
    uint32_t s = 5;
    for (int i = 0; i < 3000; ++i)
        block([&](int x, int y) {
            s = s * 1664525u + 1013904223u;
            if (i % 3 == 0)
                return static_cast<int>(s >> 31) * 255;
            // The sum peaks at 63 + 161 + 7 = 231, so the mask never wraps it and the ramp stays
            // free of jumps.
            if (i % 3 == 1)
                return static_cast<int>((x * 9 + y * 23 + (s >> 29)) & 255);  // smooth: few nonzero values
            return static_cast<int>(s >> 24);
        });

    auto make_quant = [](auto&& divisor) {
        JpgEncQuant q{};
        for (int i = 0; i < 64; ++i) {
            const uint32_t d = divisor(i);
            // The divisor is kept as a reciprocal scaled by 2^31. Adding 1 after the truncating
            // division keeps it from falling below the true quotient: d = 3 gives 715827883 with
            // half = 1. For d = 1 it is 2^31 + 1, which still fits 32 bits. A divisor of 0 is not
            // allowed.
            q.recip[i] = static_cast<uint32_t>((uint64_t{1} << 31) / d + 1);
            q.half[i] = static_cast<uint16_t>(d >> 1);
        }
        return q;
    };
    std::vector<JpgEncQuant> quants;
    for (int quality : {1, 25, 50, 85, 100})
        for (bool chroma : {false, true}) {
            uint8_t t[64];
            jpgenc_quant_table(quality, chroma, t);
            // Folds the AAN scale into the divisor. The scales carry a factor of 2^14 and the
            // shift removes 2^11, leaving the divisor 8 times the scaled quantiser: 16 with scale
            // 16384 gives 128. The smallest case, quantiser 1 with scale 1247, still rounds to 1,
            // so no divisor is 0.
            quants.push_back(make_quant([&](int i) { return (t[i] * kJpgAanScales[i] + 1024) >> 11; }));
        }
    quants.push_back(make_quant([](int) { return 1u; }));
    // Beyond what a real table reaches: the largest is (255 * 31521 + 1024) >> 11 = 3925.
    quants.push_back(make_quant([](int) { return 4095u; }));
    // Neighbouring coefficients get different divisors, so a vector step that pairs a coefficient
    // with the wrong lane's reciprocal shows up.
    quants.push_back(make_quant([](int i) { return i % 2 ? 1u : 3u; }));

    // Sixteen int16_t values are 32 bytes, the width of one AVX2 register, on each side of the
    // block.
    constexpr int kGuard = 16;
    // The plain level is left out because it is the reference here.
    for (JpgLevel lv : {JpgLevel::kSse2, JpgLevel::kAvx2})
        for (size_t qi = 0; qi < quants.size(); ++qi)
            for (size_t bi = 0; bi < blocks.size(); ++bi) {
                int16_t fast[64 + 2 * kGuard], plain[64];
                std::fill(std::begin(fast), std::end(fast), int16_t{0x5A5A});
                const JpgKernels* k = jpg_kernels_for(lv);
                if (k == nullptr)
                    break;
                const uint64_t mf = k->encode_block(blocks[bi].data(), kPitch, quants[qi], fast + kGuard);
                const uint64_t mp = jpgenc_block_plain(blocks[bi].data(), kPitch, quants[qi], plain);
                ASSERT_TRUE(std::equal(plain, plain + 64, fast + kGuard))
                    << jpg_level_name(lv) << " quantisers " << qi << ", block " << bi;
                ASSERT_EQ(mp, mf) << "quantisers " << qi << ", block " << bi;
                // Bit k of the mask stands for output value k in the order written. Checking the
                // plain mask is enough, since the vector mask and values were just found equal to
                // it. This k hides the kernel pointer of the same name.
                for (int k = 0; k < 64; ++k)
                    ASSERT_EQ((mp >> k) & 1, plain[k] != 0 ? 1u : 0u) << k;
                for (int g = 0; g < kGuard; ++g) {
                    ASSERT_EQ(fast[g], 0x5A5A) << "written before the block";
                    ASSERT_EQ(fast[kGuard + 64 + g], 0x5A5A) << "written after the block";
                }
            }
}
