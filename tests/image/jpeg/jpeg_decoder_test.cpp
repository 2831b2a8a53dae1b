// The JPEG decoder against djpeg (libjpeg-turbo's plain C path) on files that
// cjpeg and jpegtran make at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "jpeg_fixtures.h"
#include "media/image/img_stream.h"
#include "media/image/jpeg/jpg_idct.h"
#include "media/image/jpeg/jpgdec.h"

using namespace jpegtest;
namespace fs = qvtest::fs;

namespace {

class JpegDecoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("cjpeg");
        QV_REQUIRE_TOOL("djpeg");
        dir = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // Writes a pattern picture as PPM (or PGM) and returns its name.
    std::string source(int w, int h, int channels = 3, int seed = 0)
    {
        std::string name = "src_" + std::to_string(w) + "x" + std::to_string(h) + (channels == 1 ? ".pgm" : ".ppm");
        write_pnm(dir / name, pattern(w, h, channels, seed));
        return name;
    }
    std::vector<uint8_t> make(const std::string& cmd)
    {
        sh(dir, cmd + " > t.jpg");
        return qvtest::read_file(dir / "t.jpg");
    }
    // djpeg's luma (grey output copies component 0 unchanged).
    Pnm djpeg_luma(const std::string& args, const std::vector<uint8_t>& jpeg)
    {
        qvtest::write_file(dir / "in.jpg", jpeg);
        auto r = qvtest::run("cd '" + dir.string() + "' && JSIMD_FORCENONE=1 djpeg " + args +
                             " -grayscale -pnm in.jpg 2>/dev/null");
        return read_pnm_bytes(r.output);
    }
    fs::path dir;
};

struct ExactCase {
    const char* name;
    int w, h;
    const char* make;  // command producing t.jpg's bytes from SRC
};

// Luma decoded at full size is equal to djpeg's, for both transforms, over
// the layouts, odd sizes, restart intervals and progressive files, small and
// large.
TEST_F(JpegDecoder, LumaEqualsDjpegAtFullSize)
{
    QV_REQUIRE_TOOL("jpegtran");
    const ExactCase cases[] = {
        {"4:2:0", 321, 241, "cjpeg -quality 75 -sample 2x2 SRC"},
        {"4:2:2", 321, 241, "cjpeg -quality 75 -sample 2x1 SRC"},
        {"4:4:0", 321, 241, "cjpeg -quality 75 -sample 1x2 SRC"},
        {"4:4:4", 321, 241, "cjpeg -quality 90 -sample 1x1 SRC"},
        {"grey", 321, 241, "cjpeg -grayscale SRC"},
        {"1x1", 1, 1, "cjpeg SRC"},
        {"7x9", 7, 9, "cjpeg SRC"},
        {"15x17", 15, 17, "cjpeg -sample 1x2 SRC"},
        {"17x15", 17, 15, "cjpeg -sample 2x1 SRC"},
        {"restart rows", 100, 70, "cjpeg -restart 1 SRC"},
        {"restart 5 MCUs", 100, 70, "cjpeg -restart 5B -sample 1x1 SRC"},
        {"progressive", 321, 241, "cjpeg -progressive SRC"},
        {"progressive grey", 99, 61, "cjpeg -progressive -grayscale SRC"},
        {"progressive 4:4:4", 99, 61, "cjpeg -progressive -sample 1x1 SRC"},
        {"progressive restart", 160, 120, "cjpeg SRC | jpegtran -progressive -restart 3B"},
        // A coefficient store of megabytes (mapped fresh, not cleared).
        {"progressive large", 1100, 700, "cjpeg -progressive SRC"},
        {"quality 100", 64, 48, "cjpeg -quality 100 SRC"},
        {"quality 25", 64, 48, "cjpeg -quality 25 SRC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = source(c.w, c.h);
        std::string cmd = c.make;
        cmd.replace(cmd.find("SRC"), 3, src);
        auto jpeg = make(cmd);
        for (bool accurate : {false, true}) {
            SCOPED_TRACE(accurate ? "accurate" : "fast");
            Decoded d = decode_bytes(jpeg, {1, accurate});
            ASSERT_EQ(d.result, 0);
            Pnm ref = djpeg_luma(accurate ? "-dct int" : "-dct fast", jpeg);
            ASSERT_EQ(d.w, ref.w);
            ASSERT_EQ(d.h, ref.h);
            EXPECT_TRUE(d.plane[0] == ref.pix);
        }
    }
}

// Chroma planes against ffmpeg's decode of the same planes (another inverse
// transform, so a tolerance).
TEST_F(JpegDecoder, ChromaPlanesCloseToFfmpeg)
{
    QV_REQUIRE_TOOL("ffmpeg");
    struct Case {
        const char* sample;
        const char* pix_fmt;
        uint32_t format;
    } cases[] = {
        {"2x2", "yuvj420p", PIXFMT_YUV420},
        {"2x1", "yuvj422p", PIXFMT_YUV422},
        {"1x2", "yuvj440p", PIXFMT_YUV440},
        {"1x1", "yuvj444p", PIXFMT_YUV444},
    };
    std::string src = source(321, 241);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        auto jpeg = make(std::string("cjpeg -sample ") + c.sample + " " + src);
        Decoded d = decode_bytes(jpeg);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.format, c.format);
        sh(dir, std::string("ffmpeg -loglevel error -y -i t.jpg -f rawvideo -pix_fmt ") + c.pix_fmt + " ff.yuv");
        auto ff = qvtest::read_file(dir / "ff.yuv");
        size_t off = d.plane[0].size();
        for (int p = 1; p < 3; ++p) {
            ASSERT_GE(ff.size(), off + d.plane[p].size());
            int mx = 0;
            double q = psnr(d.plane[p].data(), ff.data() + off, d.plane[p].size(), &mx);
            EXPECT_GE(q, 45.0) << "plane " << p;
            EXPECT_LE(mx, 3) << "plane " << p;
            off += d.plane[p].size();
        }
    }
}

// An RGB-coded file comes out as B, G, R bytes equal to djpeg's R, G, B;
// the same components with subsampled chroma are refused.
TEST_F(JpegDecoder, RgbComponents)
{
    std::string src = source(45, 31);
    auto jpeg = make("cjpeg -rgb " + src);
    Decoded d = decode_bytes(jpeg);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.format, PIXFMT_BGR24);
    qvtest::write_file(dir / "rgb.jpg", jpeg);
    auto r = qvtest::run("cd '" + dir.string() + "' && JSIMD_FORCENONE=1 djpeg -rgb -dct fast -pnm rgb.jpg");
    Pnm ref = read_pnm_bytes(r.output);
    ASSERT_EQ(ref.pix.size(), d.plane[0].size());
    std::vector<uint8_t> bgr = ref.pix;
    for (size_t i = 0; i + 2 < bgr.size(); i += 3)
        std::swap(bgr[i], bgr[i + 2]);
    EXPECT_TRUE(bgr == d.plane[0]);

    Decoded sub = decode_bytes(make("cjpeg -rgb -sample 2x2,1x1,1x1 " + src));
    EXPECT_EQ(sub.result, FWERR_UNSUPPORTED);
}

// Reduced sizes: 1/8 is the DC term as djpeg computes it, except the last
// column and row, which the decoder replicates from their neighbours when
// they lie partly beyond the picture; 1/2 and 1/4 use smaller transforms
// than djpeg's and are compared by PSNR.
TEST_F(JpegDecoder, ScaledOutputsAgainstDjpegScale)
{
    for (const char* kind : {"cjpeg -sample 2x2", "cjpeg -progressive", "cjpeg -grayscale", "cjpeg -sample 1x1"}) {
        SCOPED_TRACE(kind);
        auto jpeg = make(std::string(kind) + " " + source(321, 241));
        for (int s : {2, 4, 8}) {
            SCOPED_TRACE(s);
            Decoded d = decode_bytes(jpeg, {s});
            ASSERT_EQ(d.result, 0);
            Pnm ref = djpeg_luma("-dct fast -scale 1/" + std::to_string(s), jpeg);
            ASSERT_EQ(d.w, ref.w);
            ASSERT_EQ(d.h, ref.h);
            if (s == 8) {
                for (int y = 0; y < d.h - 1; ++y)
                    ASSERT_EQ(0, std::memcmp(&d.plane[0][static_cast<size_t>(y) * d.w],
                                             &ref.pix[static_cast<size_t>(y) * ref.w], static_cast<size_t>(d.w - 1)))
                        << "row " << y;
            } else {
                EXPECT_GE(psnr(d.plane[0].data(), ref.pix.data(), ref.pix.size()), 35.0);
            }
        }
    }
}

// A region is widened to whole MCUs; its samples are those of the full decode.
TEST_F(JpegDecoder, RegionIsMcuAlignedCropOfFullPicture)
{
    auto jpeg = make("cjpeg -sample 2x2 -restart 2 " + source(200, 150));
    Decoded full = decode_bytes(jpeg);
    ASSERT_EQ(full.result, 0);
    struct Case {
        int32_t in[4];
        int32_t out[4];
        int scale;
    } cases[] = {
        {{10, 10, 20, 20}, {0, 0, 32, 32}, 1},
        {{50, 40, 150, 100}, {48, 32, 160, 112}, 1},
        {{190, 140, 400, 400}, {176, 128, 200, 150}, 1},
        {{50, 40, 150, 100}, {24, 16, 80, 56}, 2},
    };
    for (const auto& c : cases) {
        DecodeOptions o;
        o.region = true;
        o.scale = 1;
        std::memcpy(o.rect, c.in, sizeof o.rect);
        Stream s(stream_open_memory(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
        Mgr mgr;
        CompObject* dec = nullptr;
        ASSERT_EQ(jpgdec_create(mgr, &dec), 0);
        ASSERT_EQ(jpgdec_init(dec, s), 0);
        ASSERT_EQ(jpgdec_set_param(dec, JPGDEC_P_REGION, const_cast<int32_t*>(c.in), 16), 0);
        if (c.scale != 1) {
            int32_t want[2] = {(c.in[2] + c.scale - 1) / c.scale - c.in[0] / c.scale,
                               (c.in[3] + c.scale - 1) / c.scale - c.in[1] / c.scale};
            ASSERT_EQ(jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, want, 8), 0);
        }
        int32_t rect[4];
        jpgdec_get_param(dec, JPGDEC_P_REGION, rect, 16);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(c.out, c.out + 4));
        jpgdec_release(dec);
        if (c.scale != 1)
            continue;
        Decoded r = decode_bytes(jpeg, o);
        ASSERT_EQ(r.result, 0);
        ASSERT_EQ(r.w, c.out[2] - c.out[0]);
        for (int y = 0; y < r.h; ++y)
            ASSERT_EQ(0, std::memcmp(&r.plane[0][static_cast<size_t>(y) * r.w],
                                     &full.plane[0][static_cast<size_t>(y + c.out[1]) * full.w + c.out[0]],
                                     static_cast<size_t>(r.w)));
    }
}

// A progressive picture many bands of rows tall, decoded region after region
// by one engine: down the picture, back to its top (the scans start again) and
// the whole once more. Every region is the crop of the whole decode.
TEST_F(JpegDecoder, ProgressiveRegionsInAnyOrderAreCropsOfTheWhole)
{
    for (const char* kind : {"cjpeg -progressive -sample 2x2 -restart 2", "cjpeg -progressive -sample 1x1"}) {
        SCOPED_TRACE(kind);
        const int w = 1500, h = 520;
        auto jpeg = make(std::string(kind) + " " + source(w, h));
        const Decoded full = decode_bytes(jpeg);
        ASSERT_EQ(full.result, 0);
        ImgMemoryStream stream(jpeg.data(), jpeg.size(), jpeg.size());
        JpgDecOpenRecord rec;
        rec.stream = &stream;
        JpgDecEngine* e = nullptr;
        ASSERT_EQ(jpgdec_engine_open(&e, &rec), 0);
        const int32_t regions[][4] = {
            {0, 448, w, h}, {96, 200, 400, 300}, {96, 0, 400, 64}, {0, 300, w, 301}, {0, 0, w, h},
        };
        for (const auto& region : regions) {
            SCOPED_TRACE(std::to_string(region[1]) + ".." + std::to_string(region[3]));
            ASSERT_EQ(jpgdec_engine_set_param(e, JPGDEC_E_REGION, region, 16), 0);
            int32_t rect[4] = {};
            uint32_t sizes[3] = {}, pitches_u[3] = {};
            jpgdec_engine_get_param(e, JPGDEC_E_OUTPUT_RECT, rect, 16);
            jpgdec_engine_get_param(e, JPGDEC_E_PLANE_SIZES, sizes, 4);
            jpgdec_engine_get_param(e, JPGDEC_E_PLANE_PITCHES, pitches_u, 4);
            std::vector<uint8_t> plane[3];
            uint8_t* planes[3];
            int32_t pitches[3];
            for (int i = 0; i < 3; ++i) {
                plane[i].assign(sizes[i] + 1, 0);
                planes[i] = plane[i].data();
                pitches[i] = static_cast<int32_t>(pitches_u[i]);
            }
            uint32_t first = 0;
            int32_t rows = rect[3] - rect[1];
            ASSERT_EQ(jpgdec_engine_decode(e, planes, pitches, &first, &rows), 0);
            ASSERT_EQ(rows, rect[3] - rect[1]);
            for (int y = 0; y < rows; ++y)
                ASSERT_EQ(0, std::memcmp(&plane[0][static_cast<size_t>(y) * pitches[0]],
                                         &full.plane[0][static_cast<size_t>(y + rect[1]) * w + rect[0]],
                                         static_cast<size_t>(rect[2] - rect[0])))
                    << "row " << y + rect[1];
        }
        int32_t cut = -1;
        EXPECT_EQ(jpgdec_engine_get_param(e, JPGDEC_E_INPUT_CUT, &cut, 4), 0);
        EXPECT_EQ(cut, 0);
        jpgdec_engine_close(e);
    }
}

// Headers the decoder must accept or refuse.
TEST_F(JpegDecoder, HeaderAcceptanceAndRefusal)
{
    QV_REQUIRE_TOOL("wrjpgcom");
    std::string src = source(64, 48);
    auto base = make("cjpeg " + src);
    Decoded ref = decode_bytes(base);
    ASSERT_EQ(ref.result, 0);

    auto with_prefix = [&](size_t n) {
        std::vector<uint8_t> v(n, 0);
        v.insert(v.end(), base.begin(), base.end());
        return v;
    };
    EXPECT_EQ(decode_bytes(with_prefix(100)).plane[0], ref.plane[0]);
    EXPECT_NE(decode_bytes(with_prefix(600)).result, 0);

    // A comment holding marker-like bytes is skipped by its length.
    qvtest::write_file(dir / "c.bin", std::vector<uint8_t>{'a', 0xFF, 0xD9, 'b', 0xFF, 0xC0, 0xFF, 0xDB});
    qvtest::write_file(dir / "base.jpg", base);
    auto commented = make("wrjpgcom -cfile c.bin base.jpg");
    Decoded c = decode_bytes(commented);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.plane[0], ref.plane[0]);

    struct Refusal {
        const char* name;
        const char* cmd;
    } refusals[] = {
        {"extended frame with 16-bit tables", "cjpeg -quality 10"},
        {"arithmetic coding", "cjpeg -arithmetic"},
        {"sequential scans one component each", "cjpeg -scans scans.txt"},
    };
    qvtest::write_file(dir / "scans.txt", std::string("0;\n1;\n2;\n"));
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        auto j = make(std::string(r.cmd) + " " + src);
        EXPECT_EQ(decode_bytes(j).result, FWERR_UNSUPPORTED);
    }
    // The same tables at quality 10 with baseline limits are accepted.
    EXPECT_EQ(decode_bytes(make("cjpeg -quality 10 -baseline " + src)).result, 0);
}

// Crafted headers: a scan naming a Huffman table that was never defined
// (table 0 defined twice still leaves table 1 undefined), and a DQT for table 4.
TEST_F(JpegDecoder, UndefinedTablesAreRefused)
{
    auto jpeg = make("cjpeg -grayscale " + source(16, 16, 1));
    // Find the SOS and point the component at AC table 1.
    size_t sos = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_NE(sos, 0u);
    auto bad = jpeg;
    bad[sos + 6] = 0x01;  // DC 0, AC 1
    EXPECT_EQ(decode_bytes(bad).result, FWERR_UNSUPPORTED);
    // Define table 0 again (duplicate the DHT segments): still no table 1.
    std::vector<uint8_t> twice;
    size_t dht = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) {
            dht = i;
            break;
        }
    size_t len = static_cast<size_t>(jpeg[dht + 2] << 8 | jpeg[dht + 3]) + 2;
    twice.assign(bad.begin(), bad.begin() + static_cast<ptrdiff_t>(dht));
    twice.insert(twice.end(), jpeg.begin() + static_cast<ptrdiff_t>(dht),
                 jpeg.begin() + static_cast<ptrdiff_t>(dht + len));
    twice.insert(twice.end(), bad.begin() + static_cast<ptrdiff_t>(dht), bad.end());
    EXPECT_EQ(decode_bytes(twice).result, FWERR_UNSUPPORTED);

    size_t dqt = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDB) {
            dqt = i;
            break;
        }
    auto bad_q = jpeg;
    bad_q[dqt + 4] = 0x04;
    EXPECT_EQ(decode_bytes(bad_q).result, FWERR_UNSUPPORTED);
}

// A cut-off stream still decodes to its full size; sequential files equal
// djpeg's output (the missing part reads as zero bits, then flat grey).
TEST_F(JpegDecoder, TruncatedStreamsDecodeToFullSize)
{
    for (const char* kind : {"cjpeg", "cjpeg -restart 2", "cjpeg -progressive"}) {
        SCOPED_TRACE(kind);
        auto jpeg = make(std::string(kind) + " " + source(121, 93));
        for (size_t cut : {jpeg.size() / 3, jpeg.size() / 2, jpeg.size() - 10}) {
            std::vector<uint8_t> t(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
            Decoded d = decode_bytes(t);
            ASSERT_EQ(d.result, 0);
            EXPECT_EQ(d.w, 121);
            EXPECT_EQ(d.h, 93);
            if (std::strstr(kind, "progressive"))
                continue;
            Pnm ref = djpeg_luma("-dct fast", t);
            EXPECT_TRUE(ref.pix == d.plane[0]) << "cut at " << cut;
        }
    }
}

// A 121 x 47 picture whose last 2456 bytes start with FF D9 stands for the
// JPEG in the 2454 bytes that follow.
TEST_F(JpegDecoder, CarrierPictureIsReplacedByTheOneItCarries)
{
    auto outer = make("cjpeg -quality 20 -baseline " + source(121, 47));
    auto inner = make("cjpeg -quality 30 " + source(40, 24, 3, 7));
    ASSERT_LE(inner.size(), 2454u);
    Decoded want = decode_bytes(inner);
    inner.resize(2454, 0);
    std::vector<uint8_t> file = outer;
    // The outer file ends with FF D9; the carried picture follows it.
    file.insert(file.end(), inner.begin(), inner.end());
    ASSERT_EQ(file[file.size() - 2456], 0xFF);
    ASSERT_EQ(file[file.size() - 2455], 0xD9);
    Decoded d = decode_bytes(file);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.w, 40);
    EXPECT_EQ(d.h, 24);
    EXPECT_EQ(d.plane[0], want.plane[0]);
}

// Component parameters: scale choice, formats, accurate transform rules,
// strips, progress and version.
TEST_F(JpegDecoder, ComponentParameters)
{
    auto jpeg = make("cjpeg -sample 2x2 " + source(320, 240));
    Stream s(stream_open_memory(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
    Mgr mgr;
    CompObject* dec = nullptr;
    ASSERT_EQ(jpgdec_create(mgr, &dec), 0);
    int32_t v2[2] = {160, 120};
    EXPECT_EQ(jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, v2, 8), FWERR_NOT_OPEN);
    ASSERT_EQ(jpgdec_init(dec, s), 0);
    EXPECT_EQ(jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, v2, 8), 0);
    int32_t out[2];
    jpgdec_get_param(dec, JPGDEC_P_OUTPUT_SIZE, out, 8);
    EXPECT_EQ(out[0], 160);
    EXPECT_EQ(out[1], 120);
    int32_t one = 1;
    EXPECT_EQ(jpgdec_set_param(dec, JPGDEC_P_ACCURATE_IDCT, &one, 4), FWERR_BAD_ARG);  // only at 1/1
    int32_t odd[2] = {100, 100};
    EXPECT_EQ(jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, odd, 8), FWERR_UNSUPPORTED);
    jpgdec_get_param(dec, JPGDEC_P_OUTPUT_SIZE, out, 8);
    EXPECT_EQ(out[0], 320);
    uint32_t fmt = 0;
    jpgdec_get_param(dec, JPGDEC_P_FORMAT, &fmt, 4);
    EXPECT_EQ(fmt, PIXFMT_YUV420);
    uint32_t grey = PIXFMT_GREY8;
    EXPECT_EQ(jpgdec_set_param(dec, JPGDEC_P_FORMAT, &grey, 4), FWERR_UNSUPPORTED);
    uint32_t id = 0, major = 0, minor = 0, build = 0;
    char16_t text[32];
    jpgdec_get_class_id(dec, &id);
    EXPECT_EQ(id, CLSID_JPEG_DECODER);
    jpg_get_version(dec, &major, &minor, &build, text, 32);
    EXPECT_EQ(std::u16string(text), u"2.0.2.01252007");
    EXPECT_EQ(major * 100 + minor * 10 + build, 202u);

    // Strips: rows smaller than the picture return that many and go on.
    uint32_t sizes[3], pu[3];
    jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4);
    jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pu, 4);
    EXPECT_EQ(sizes[0], 320u * 240u);
    EXPECT_EQ(pu[1], 160u);
    std::vector<uint8_t> m0(sizes[0]), m1(sizes[1]), m2(sizes[2]);
    uint8_t* planes[3] = {m0.data(), m1.data(), m2.data()};
    int32_t pitches[3] = {static_cast<int32_t>(pu[0]), static_cast<int32_t>(pu[1]), static_cast<int32_t>(pu[2])};
    JpgDecOpenRecord rec;
    JpgDecEngine* eng = nullptr;
    ImgMemoryStream s2(jpeg.data(), jpeg.size(), jpeg.size());
    rec.stream = &s2;
    ASSERT_EQ(jpgdec_engine_open(&eng, &rec), 0);
    uint32_t first = 99;
    int32_t rows = 50;
    EXPECT_EQ(jpgdec_engine_decode(eng, planes, pitches, &first, &rows), 0);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(rows, 50);
    rows = 1000;
    EXPECT_EQ(jpgdec_engine_decode(eng, planes, pitches, &first, &rows), 0);
    EXPECT_EQ(first, 50u);
    EXPECT_EQ(rows, 190);
    Decoded whole = decode_bytes(jpeg);
    EXPECT_EQ(0, std::memcmp(m0.data(), whole.plane[0].data(), whole.plane[0].size()));

    // A progress callback that answers 7 at 50 % ends the decode with 7.
    struct P {
        static int cb(int pct, void* user)
        {
            static_cast<std::vector<int>*>(user)->push_back(pct);
            return pct >= 50 ? 7 : 0;
        }
    };
    std::vector<int> seen;
    JpgProgress prog{P::cb, &seen};
    ASSERT_EQ(jpgdec_engine_set_param(eng, JPGDEC_E_PROGRESS, &prog, sizeof prog), 0);
    rows = 240;
    EXPECT_EQ(jpgdec_engine_decode(eng, planes, pitches, &first, &rows), 7);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    EXPECT_GE(seen.back(), 50);
    EXPECT_LT(seen[seen.size() - 2], 50);
    jpgdec_engine_close(eng);
    jpgdec_release(dec);
}

// Odd 4:2:0 sizes get their last column and row replicated into the padding
// (the last row of picture data itself stays as decoded).
TEST_F(JpegDecoder, OddSizesReplicateIntoPadding)
{
    auto jpeg = make("cjpeg -sample 2x2 " + source(33, 17));
    Stream s(stream_open_memory(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
    Mgr mgr;
    CompObject* dec = nullptr;
    ASSERT_EQ(jpgdec_create(mgr, &dec), 0);
    ASSERT_EQ(jpgdec_init(dec, s), 0);
    uint32_t sizes[3], pu[3];
    jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4);
    jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pu, 4);
    std::vector<uint8_t> m[3];
    uint8_t* planes[3];
    int32_t pitches[3];
    for (int i = 0; i < 3; ++i) {
        m[i].assign(sizes[i], 0);
        planes[i] = m[i].data();
        pitches[i] = static_cast<int32_t>(pu[i]);
    }
    uint32_t first;
    int32_t rows;
    ASSERT_EQ(jpgdec_decode(dec, planes, pitches, &first, &rows), 0);
    jpgdec_release(dec);
    Decoded ref = decode_bytes(jpeg);
    Pnm dj = djpeg_luma("-dct fast", jpeg);
    for (int y = 0; y < 17; ++y) {
        const uint8_t* row = planes[0] + y * pitches[0];
        EXPECT_EQ(0, std::memcmp(row, &dj.pix[static_cast<size_t>(y) * 33], 33)) << "row " << y;
        for (int x = 33; x < pitches[0]; ++x)
            EXPECT_EQ(row[x], row[32]);
    }
    EXPECT_EQ(0, std::memcmp(planes[0] + 17 * pitches[0], planes[0] + 16 * pitches[0], 33));
    // Chroma: 17 columns of data (the 17th covers luma column 32), padded after.
    for (int y = 0; y < 9; ++y) {
        const uint8_t* row = planes[1] + y * pitches[1];
        for (int x = 17; x < pitches[1]; ++x)
            EXPECT_EQ(row[x], row[16]);
    }
}

// Decoded into planes that hold one strip (row 0 = the strip's first row),
// every strip holds the rows the whole-rectangle decode gives them, edge
// replication included, and nothing is written past the strip planes.
TEST_F(JpegDecoder, StripPlanesHoldTheWholeDecodesRows)
{
    struct Case {
        const char* make;
        int w, h;
        int scale;
        int32_t strip;  // rows asked for
        bool region;
    } cases[] = {
        {"cjpeg -sample 2x2", 203, 129, 1, 64, false},  // the last strip one row, odd width
        {"cjpeg -sample 2x2", 203, 129, 1, 40, false},  // rounded down to 32
        {"cjpeg -sample 2x1", 97, 75, 1, 8, false},
        {"cjpeg -sample 1x2", 97, 75, 1, 16, false},
        {"cjpeg -sample 1x1 -restart 1", 97, 75, 1, 8, false},
        {"cjpeg -grayscale", 61, 45, 1, 8, false},
        {"cjpeg -progressive -sample 2x2", 203, 129, 1, 48, false},
        {"cjpeg -sample 2x2", 203, 131, 2, 8, false},
        {"cjpeg -sample 2x2", 203, 131, 8, 2, false},
        {"cjpeg -sample 2x2", 203, 131, 1, 32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " scale " +
                     std::to_string(c.scale) + " strip " + std::to_string(c.strip));
        auto jpeg = make(std::string(c.make) + " " + source(c.w, c.h));
        auto open = [&](CompObject** dec, Stream& s, Mgr& mgr) {
            ASSERT_EQ(jpgdec_create(mgr, dec), 0);
            ASSERT_EQ(jpgdec_init(*dec, s), 0);
            if (c.region) {
                int32_t rect[4] = {50, 40, 150, 100};
                ASSERT_EQ(jpgdec_set_param(*dec, JPGDEC_P_REGION, rect, 16), 0);
            }
            if (c.scale != 1) {
                int32_t want[2] = {(c.w + c.scale - 1) / c.scale, (c.h + c.scale - 1) / c.scale};
                ASSERT_EQ(jpgdec_set_param(*dec, JPGDEC_P_OUTPUT_SIZE, want, 8), 0);
            }
        };
        uint32_t format = 0, sizes[3] = {}, pu[3] = {};
        int32_t rect[4] = {}, out[2] = {};
        // The whole rectangle at once.
        std::vector<uint8_t> whole[3];
        {
            Stream s(stream_open_memory(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
            Mgr mgr;
            CompObject* dec = nullptr;
            open(&dec, s, mgr);
            ASSERT_NE(dec, nullptr);
            jpgdec_get_param(dec, JPGDEC_P_FORMAT, &format, 4);
            jpgdec_get_param(dec, JPGDEC_P_REGION, rect, 16);
            jpgdec_get_param(dec, JPGDEC_P_OUTPUT_SIZE, out, 8);
            jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4);
            jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pu, 4);
            uint8_t* planes[3] = {};
            int32_t pitches[3] = {};
            for (int i = 0; i < 3; ++i) {
                whole[i].assign(sizes[i] + 1, 0x5A);
                planes[i] = whole[i].data();
                pitches[i] = static_cast<int32_t>(pu[i]);
            }
            uint32_t first = 0;
            int32_t rows = 0;
            ASSERT_EQ(jpgdec_decode(dec, planes, pitches, &first, &rows), 0);
            EXPECT_EQ(rows, out[1]);
            jpgdec_release(dec);
        }
        const int vf = format == PIXFMT_YUV420 || format == PIXFMT_YUV440 ? 2 : 1;
        const int nplanes = format == PIXFMT_GREY8 ? 1 : 3;
        // Strip by strip.
        Stream s(stream_open_memory(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
        Mgr mgr;
        CompObject* dec = nullptr;
        open(&dec, s, mgr);
        ASSERT_NE(dec, nullptr);
        int32_t held = c.strip;
        ASSERT_EQ(jpgdec_set_param(dec, JPGDEC_P_STRIP_ROWS, &held, 4), 0);
        ASSERT_EQ(jpgdec_get_param(dec, JPGDEC_P_STRIP_ROWS, &held, 4), 0);
        const int mcu_rows = 8 * (format == PIXFMT_YUV420 || format == PIXFMT_YUV440 ? 2 : 1) / c.scale;
        EXPECT_EQ(held, c.strip / std::max(1, mcu_rows) * std::max(1, mcu_rows));
        constexpr size_t kGuard = 64;
        std::vector<uint8_t> strip[3];
        uint8_t* planes[3] = {};
        int32_t pitches[3] = {};
        for (int i = 0; i < nplanes; ++i) {
            pitches[i] = static_cast<int32_t>(pu[i]);
            strip[i].assign(static_cast<size_t>(pitches[i]) * (i ? held / vf : held) + kGuard, 0x5A);
            planes[i] = strip[i].data();
        }
        int32_t done = 0;
        while (done < out[1]) {
            uint32_t first = 0;
            int32_t rows = held;
            ASSERT_EQ(jpgdec_decode(dec, planes, pitches, &first, &rows), 0);
            ASSERT_EQ(static_cast<int32_t>(first), rect[1] + done);
            ASSERT_GE(rows, 1);
            ASSERT_EQ(rows, std::min(held, out[1] - done));
            for (int i = 0; i < nplanes; ++i) {
                const int div = i ? vf : 1;
                const size_t pitch = static_cast<size_t>(pitches[i]);
                // The rows holding picture data (padding rows below the
                // picture are left as the engine wrote them).
                const int32_t data_rows = (std::min(done + held, out[1]) + div - 1) / div - done / div;
                const size_t n = static_cast<size_t>(data_rows);
                EXPECT_EQ(0, std::memcmp(planes[i], whole[i].data() + done / div * pitch, n * pitch))
                    << "plane " << i << " row " << done;
                for (size_t g = strip[i].size() - kGuard; g < strip[i].size(); ++g)
                    ASSERT_EQ(strip[i][g], 0x5A) << "written past plane " << i;
            }
            done += rows;
        }
        jpgdec_release(dec);
    }
}

// Strip planes must hold one MCU row at least.
TEST_F(JpegDecoder, StripRowsFewerThanAnMcuRowAreRefused)
{
    auto jpeg = make("cjpeg -sample 2x2 " + source(64, 64));
    Stream s(stream_open_memory(jpeg.data(), static_cast<uint32_t>(jpeg.size())));
    Mgr mgr;
    CompObject* dec = nullptr;
    ASSERT_EQ(jpgdec_create(mgr, &dec), 0);
    ASSERT_EQ(jpgdec_init(dec, s), 0);
    int32_t rows = 15;
    EXPECT_NE(jpgdec_set_param(dec, JPGDEC_P_STRIP_ROWS, &rows, 4), 0);
    rows = -1;
    EXPECT_NE(jpgdec_set_param(dec, JPGDEC_P_STRIP_ROWS, &rows, 4), 0);
    ASSERT_EQ(jpgdec_get_param(dec, JPGDEC_P_STRIP_ROWS, &rows, 4), 0);
    EXPECT_EQ(rows, 0);
    jpgdec_release(dec);
}

}  // namespace

// The fast inverse transform on 32-bit lanes equals the 64-bit one: on
// blocks of small and of full-range coefficients with multipliers of every
// size (the largest reach values the lanes cannot hold and take the 64-bit
// path), and on single coefficients at the edges of the lanes' range.
TEST(JpegTransform, LanesEqualTheWideInverse)
{
    uint32_t s = 11;
    auto next = [&] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    int checked = 0;
    // every table this processor runs, each written into a block with guard columns
    auto check = [&](const int16_t* coef, const int32_t* mult) {
        uint8_t b[8 * 11];
        std::memset(b, 0xAA, sizeof b);
        jpg_idct_fast_wide(coef, mult, b, 11);
        for (JpgLevel lv : {JpgLevel::kPlain, JpgLevel::kSse2, JpgLevel::kAvx2})
            if (const JpgKernels* k = jpg_kernels_for(lv)) {
                uint8_t a[8 * 11];
                std::memset(a, 0xAA, sizeof a);
                k->idct_fast(coef, mult, a, 11);
                ++checked;
                if (std::memcmp(a, b, sizeof a) != 0) {
                    ADD_FAILURE() << jpg_level_name(lv);
                    return false;
                }
            }
        return true;
    };
    for (int i = 0; i < 6000; ++i) {
        int16_t coef[64];
        int32_t mult[64];
        const int range = i % 3 == 0 ? 64 : i % 3 == 1 ? 2048 : 32768;
        const int32_t mmax = i % 4 == 0 ? 16 : i % 4 == 1 ? 256 : i % 4 == 2 ? 4096 : 200000;
        for (int k = 0; k < 64; ++k) {
            coef[k] = static_cast<int16_t>(static_cast<int>(next() % (2 * range)) - range);
            if (next() % 3)
                coef[k] = 0;  // most coefficients are zero in a real block
            mult[k] = 1 + static_cast<int32_t>(next() % static_cast<uint32_t>(mmax));
        }
        ASSERT_TRUE(check(coef, mult)) << "block " << i;
    }
    const int16_t edges[] = {32767, -32768, 16384, -16384, 1000, -1000};
    const int32_t mults[] = {1, 2, 32, 65535, 65536, 1 << 20};
    for (int pos : {0, 1, 9, 27, 63})
        for (int16_t e : edges)
            for (int32_t m : mults) {
                int16_t coef[64] = {};
                int32_t mult[64];
                std::fill(mult, mult + 64, m);
                coef[pos] = e;
                ASSERT_TRUE(check(coef, mult)) << "coefficient " << pos << " = " << e << " times " << m;
            }
}
