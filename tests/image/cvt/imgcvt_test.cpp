// The conversion engine's portable back-end: its arithmetic against the
// reference values, orientations against ffmpeg's transpose and flip
// filters, and YUV to RGB against swscale within a tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/image/cvt/imgcvt.h"
#include "testsupport.h"

namespace {

struct Img {
    uint32_t format;
    int w, h;
    std::vector<uint8_t> p[3];
    int32_t pitch[3] = {};
    uint8_t* planes[3] = {};
};

Img make(uint32_t format, int w, int h)
{
    Img m{format, w, h, {}};
    ImgCvtFormat f;
    EXPECT_TRUE(imgcvt_format(format, &f));
    m.pitch[0] = w * std::max(1, f.bits / 8);
    m.p[0].assign(static_cast<size_t>(m.pitch[0]) * h, 0xEE);
    if (f.planes == 3) {
        int cw = (w + f.hf - 1) / f.hf * f.chroma_step, ch = (h + f.vf - 1) / f.vf;
        for (int i = 1; i < 3; ++i) {
            m.pitch[i] = cw;
            m.p[i].assign(static_cast<size_t>(cw) * ch, 0xEE);
        }
    }
    for (int i = 0; i < 3; ++i)
        m.planes[i] = m.p[i].empty() ? nullptr : m.p[i].data();
    return m;
}

ImgCvtOptions opts(int sampling = 0, int orientation = 0, int gran = 1)
{
    ImgCvtOptions o{};
    o.sampling = sampling;
    o.orientation = orientation;
    o.granularity = gran;
    return o;
}

int convert(Img& dst, const Img& src, const ImgCvtOptions& o, const int32_t* rect = nullptr)
{
    ImgCvtImage d{dst.format, dst.w, dst.h, nullptr}, s{src.format, src.w, src.h, nullptr};
    ImgCvtHandle* h = nullptr;
    int r = imgcvt_create(&d, &s, &o, &h);
    if (r)
        return r;
    const uint8_t* sp[3] = {src.planes[0], src.planes[1], src.planes[2]};
    r = imgcvt_process(h, dst.planes, rect, dst.pitch, sp, src.pitch);
    imgcvt_destroy(h);
    return r;
}

void fill_yuv(Img& m, int y, int u, int v)
{
    std::fill(m.p[0].begin(), m.p[0].end(), static_cast<uint8_t>(y));
    std::fill(m.p[1].begin(), m.p[1].end(), static_cast<uint8_t>(u));
    std::fill(m.p[2].begin(), m.p[2].end(), static_cast<uint8_t>(v));
}

uint16_t px16(const Img& m, int x, int y)
{
    const uint8_t* p = &m.p[0][static_cast<size_t>(y) * m.pitch[0] + 2 * x];
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

TEST(ImgCvt, FormatCodes)
{
    ImgCvtFormat f;
    ASSERT_TRUE(imgcvt_format(0x50001811, &f));
    EXPECT_EQ(f.code, 0x401u);
    EXPECT_EQ(f.color, 0x10002u);
    ASSERT_TRUE(imgcvt_format(0x50003811, &f));
    EXPECT_EQ(f.color, 0x20002u);
    ASSERT_TRUE(imgcvt_format(0x50000A11, &f));
    EXPECT_EQ(f.code, 0x301u);
    EXPECT_TRUE(f.v_first);
    ASSERT_TRUE(imgcvt_format(0x15000454, &f));
    EXPECT_EQ(f.mask[0], 0x1Fu);
    EXPECT_EQ(f.mask[1], 0x7E0u);
    EXPECT_EQ(f.mask[2], 0xF800u);
    ASSERT_TRUE(imgcvt_format(0x15001454, &f));
    EXPECT_EQ(f.mask[0], 0xF800u);
    ASSERT_TRUE(imgcvt_format(0x50000833, &f));
    EXPECT_EQ(f.code, 0x400u);
    EXPECT_EQ(f.hf, 4);
    for (uint32_t bad : {0x42000000u, 0x61000000u, 0x18000777u, 0x50000900u, 0x12345678u})
        EXPECT_FALSE(imgcvt_format(bad, &f)) << std::hex << bad;
    ImgCvtImage d{0x42000000, 4, 4, nullptr}, s{0x50000811, 4, 4, nullptr};
    ImgCvtOptions o = opts();
    ImgCvtHandle* h = reinterpret_cast<ImgCvtHandle*>(1);
    EXPECT_EQ(imgcvt_create(&d, &s, &o, &h), 3);
    EXPECT_EQ(h, nullptr);
    d.format = 0x15000454;
    d.width = 0;
    EXPECT_EQ(imgcvt_create(&d, &s, &o, &h), 2);
    EXPECT_EQ(imgcvt_create(&d, &s, nullptr, &h), 2);
}

// Full-range grey Y 132 into RGB565: the per-pixel pipeline truncates the
// rounded 8-bit value; the aligned pipeline diffuses the error (R and B 16 on
// even and 17 on odd columns, G 33).
TEST(ImgCvt, YuvToRgb565ReferenceValues)
{
    Img src = make(0x50001811, 8, 4);
    fill_yuv(src, 132, 128, 128);
    Img plain = make(0x15000454, 8, 4), dithered = make(0x15000454, 8, 4);
    ASSERT_EQ(convert(plain, src, opts(0, 0, 1)), 0);
    ASSERT_EQ(convert(dithered, src, opts(0, 0, 3)), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            uint16_t p = px16(plain, x, y), d = px16(dithered, x, y);
            EXPECT_EQ(p & 0x1F, 16);
            EXPECT_EQ((p >> 5) & 0x3F, 33);
            EXPECT_EQ(p >> 11, 16);
            int rb = x % 2 ? 17 : 16;
            EXPECT_EQ(d & 0x1F, rb) << x << "," << y;
            EXPECT_EQ((d >> 5) & 0x3F, 33);
            EXPECT_EQ(d >> 11, rb);
        }
}

// The four matrices against their exact coefficients, over every luma value
// and a grid of chroma steps of 8 (both ends included), through the per-pixel
// and block pipelines and the split of mode 256 (aligned interior, per-pixel
// strips) into 24- and 32-bit RGB: no output may be more
// than 1 from the exact value. Video range widens luma by 256/219 and chroma
// by 256/224, the factors the engine's range maps use.
TEST(ImgCvt, YuvToRgbMatricesMatchTheirExactCoefficients)
{
    struct M {
        uint32_t word;  // colour word bits of the format code
        double kr, kb;
        bool video;
        const char* name;
    } ms[] = {{0x0000, 0.299, 0.114, true, "601 video"},
              {0x1000, 0.299, 0.114, false, "601 full"},
              {0x2000, 0.2126, 0.0722, true, "709 video"},
              {0x3000, 0.2126, 0.0722, false, "709 full"}};
    // luma along each row; one chroma pair per four rows, as the block and
    // aligned pipelines read the chroma of a 4:4:4 source once per block
    constexpr int kN = 33, kRows = 4 * kN * kN;
    auto chroma = [](int i) { return std::min(255, 8 * i); };  // 0, 8 .. 248, 255
    for (const auto& m : ms) {
        Img src = make(0x50000800 | m.word, 256, kRows);  // 4:4:4 planar
        for (int row = 0; row < kRows; ++row)
            for (int x = 0; x < 256; ++x) {
                const size_t i = static_cast<size_t>(row) * 256 + static_cast<size_t>(x);
                src.p[0][i] = static_cast<uint8_t>(x);
                src.p[1][i] = static_cast<uint8_t>(chroma(row / 4 / kN));
                src.p[2][i] = static_cast<uint8_t>(chroma(row / 4 % kN));
            }
        const double ys = m.video ? 256.0 / 219 : 1, cs = m.video ? 256.0 / 224 : 1, y0 = m.video ? 16 : 0;
        const double kvr = 2 * (1 - m.kr) * cs, kub = 2 * (1 - m.kb) * cs;
        const double kvg = 2 * m.kr * (1 - m.kr) / (1 - m.kr - m.kb) * cs,
                     kug = 2 * m.kb * (1 - m.kb) / (1 - m.kr - m.kb) * cs;
        // the exact B, G, R of each chroma pair and luma value, clamped
        std::vector<float> want(static_cast<size_t>(kN * kN) * 256 * 3);
        for (int pair = 0; pair < kN * kN; ++pair)
            for (int x = 0; x < 256; ++x) {
                const double y = (x - y0) * ys, u = chroma(pair / kN) - 128.0, v = chroma(pair % kN) - 128.0;
                const double bgr[3] = {y + kub * u, y - kvg * v - kug * u, y + kvr * v};
                for (int c = 0; c < 3; ++c)
                    want[(static_cast<size_t>(pair) * 256 + static_cast<size_t>(x)) * 3 + static_cast<size_t>(c)] =
                        static_cast<float>(std::clamp(bgr[c], 0.0, 255.0));
            }
        for (uint32_t dst_code : {0x16000777u, 0x17000777u})  // bytes B, G, R (, X)
            for (int gran : {1, 2, 256}) {
                SCOPED_TRACE(std::string(m.name) + (dst_code == 0x16000777u ? " RGB24" : " RGB32") + " granularity " +
                             std::to_string(gran));
                Img dst = make(dst_code, 256, kRows);
                ASSERT_EQ(convert(dst, src, opts(0, 0, gran)), 0);
                const size_t bpp = dst_code == 0x16000777u ? 3 : 4;
                float worst = 0;
                int at[3] = {};
                for (size_t i = 0; i < src.p[0].size(); ++i) {
                    const float* w = &want[(i / 256 / 4 * 256 + i % 256) * 3];
                    const uint8_t* d = &dst.p[0][i * bpp];
                    const float e = std::max({std::fabs(d[0] - w[0]), std::fabs(d[1] - w[1]), std::fabs(d[2] - w[2])});
                    if (e > worst) {
                        worst = e;
                        at[0] = src.p[0][i];
                        at[1] = src.p[1][i];
                        at[2] = src.p[2][i];
                    }
                }
                std::printf("%s %s granularity %d: worst %.3f\n", m.name, bpp == 3 ? "RGB24" : "RGB32", gran, worst);
                EXPECT_LE(worst, 1.0) << "at Y " << at[0] << " U " << at[1] << " V " << at[2];
            }
    }
}

TEST(ImgCvt, GainsContrastAndSaturation)
{
    Img src = make(0x50000811, 4, 4);
    fill_yuv(src, 200, 60, 190);
    Img dst = make(0x16000777, 4, 4);
    ImgCvtOptions o = opts();
    o.contrast = -128;
    ASSERT_EQ(convert(dst, src, o), 0);
    for (uint8_t v : dst.p[0])
        EXPECT_EQ(v, 128);
    o = opts();
    o.saturation = -128;
    ASSERT_EQ(convert(dst, src, o), 0);
    EXPECT_EQ(dst.p[0][0], dst.p[0][1]);
    EXPECT_EQ(dst.p[0][1], dst.p[0][2]);
    // Brightness moves luma up in luma steps.
    o = opts();
    o.brightness = 20;
    Img yuv = make(0x50000811, 4, 4);
    ASSERT_EQ(convert(yuv, src, o), 0);
    EXPECT_EQ(yuv.p[0][0], 220);
    EXPECT_EQ(yuv.p[1][0], 60);
}

// ---- the colour table ----

// The channel of Y, U, V by the table's own arithmetic: the three words,
// red = luma + V, blue = luma + U, green = luma + ((U + V) << 16), wrapping
// in 32 bits, then the clamp byte at (sum >> shift).
int table_channel(const ImgCvtPlan* p, int ch, int y, int u, int v)
{
    const uint32_t* w = p->rgb_table.data() + p->rgb_luma;
    const uint32_t lw = w[y], uw = w[256 + u], vw = w[512 + v];
    const uint32_t sum = ch == 0 ? lw + vw : ch == 2 ? lw + uw : lw + ((uw + vw) << 16);
    const auto* bytes = reinterpret_cast<const uint8_t*>(p->rgb_table.data());
    return bytes[static_cast<int32_t>(sum) >> p->rgb_shift[ch]];
}

const ImgCvtPlan* plan_of(ImgCvtHandle** h, uint32_t src, uint32_t dst, const ImgCvtOptions& o)
{
    ImgCvtImage d{dst, 8, 8, nullptr}, s{src, 8, 8, nullptr};
    EXPECT_EQ(imgcvt_create(&d, &s, &o, h), 0);
    return *h ? imgcvt_plan(*h, 0) : nullptr;
}

// 16-bit destinations: a 5-bit clamp region (bytes 0-159, input v at 64 + v),
// a 6-bit one (160-479, at 288 + v), the words from byte 480; any other: an
// 8-bit region (0-1279, at 512 + v), the words from byte 1280. The luma word
// of y is y Ky x 16; the words' halves are 12.4 terms with the channel's
// clamp offset folded in (BT.601 video range, no gains, here).
TEST(ImgCvt, ColourTableLayout)
{
    struct L {
        uint32_t dst;
        int luma_word, bytes;
        int shift[3];
    } ls[] = {{0x16000777, 320, 4352, {20, 20, 20}}, {0x15000454, 120, 3552, {23, 22, 23}}};
    for (const L& l : ls) {
        SCOPED_TRACE(l.dst);
        ImgCvtHandle* h = nullptr;
        const ImgCvtPlan* p = plan_of(&h, 0x50000811, l.dst, opts());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->rgb_luma, l.luma_word);
        EXPECT_EQ(p->rgb_table.size() * 4, static_cast<size_t>(l.bytes));
        EXPECT_TRUE(p->rgb_in_range);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(p->rgb_shift[ch], l.shift[ch]);
        const auto* b = reinterpret_cast<const uint8_t*>(p->rgb_table.data());
        if (l.luma_word == 320) {
            for (int v = -512; v < 768; ++v)
                ASSERT_EQ(b[512 + v], std::clamp(v, 0, 255)) << v;
        } else {
            for (int v = -64; v < 96; ++v)
                ASSERT_EQ(b[64 + v], std::clamp(v, 0, 31)) << v;
            for (int v = -128; v < 192; ++v)
                ASSERT_EQ(b[288 + v], std::clamp(v, 0, 63)) << v;
        }
        const uint32_t* w = p->rgb_table.data() + p->rgb_luma;
        const int64_t off_r = l.luma_word == 320 ? 512 : 64 << 3, off_g = l.luma_word == 320 ? 512 : 288 << 2;
        for (int64_t i : {0, 1, 128, 200, 255}) {
            EXPECT_EQ(w[i], static_cast<uint32_t>(i * 76605 * 16));
            const int64_t red = (i * 105048 - 14671780 + 32768 + (off_r << 16)) >> 12;
            const int64_t green = (-i * 53510 + 8924535 + 32768 + (off_g << 16)) >> 12;
            EXPECT_EQ(w[512 + i], static_cast<uint32_t>((red & 0xFFFF) << 16 | (green & 0xFFFF))) << i;
            EXPECT_EQ(w[256 + i] & 0xFFFF, static_cast<uint32_t>(((-i * 25788) >> 12) & 0xFFFF)) << i;
        }
        imgcvt_destroy(h);
    }
}

// The vector code computes the 16.16 terms from RgbTerms instead of reading
// them: the same values for every sample, with and without gains, sums
// inside the words or beyond them.
TEST(ImgCvt, ColourTermsAsComputedEqualTheirTables)
{
    struct C {
        uint32_t src, dst;
        int b, c, s;
    } cs[] = {{0x50000811, 0x15000454, 0, 0, 0},
              {0x50003811, 0x17000777, 0, 0, 0},
              {0x50001811, 0x16000777, -40, 60, 100},
              {0x50000811, 0x15000454, 128, 128, 128},
              {0x50002811, 0x16000777, -128, 128, -128}};
    for (const C& c : cs) {
        ImgCvtOptions o = opts();
        o.brightness = c.b;
        o.contrast = c.c;
        o.saturation = c.s;
        ImgCvtHandle* h = nullptr;
        const ImgCvtPlan* p = plan_of(&h, c.src, c.dst, o);
        ASSERT_NE(p, nullptr);
        const ImgCvtPlan::RgbTerms& t = p->rgb_terms;
        auto f = [](int32_t x) { return x & ~4095; };
        auto l = [](int32_t x) { return ((x >> 12) & 0xFFFF) >> 4; };
        for (int32_t i = 0; i < 256; ++i) {
            ASSERT_EQ(p->rgb_ly[i], t.ky * i);
            ASSERT_EQ(p->rgb_rv[i], f(t.kvr * i + t.ar) + l(t.nkvg * i + t.ag) - t.off_r) << i;
            ASSERT_EQ(p->rgb_gv[i], f(t.nkvg * i + t.ag) - t.off_g) << i;
            ASSERT_EQ(p->rgb_gu[i], f(t.nkug * i)) << i;
            ASSERT_EQ(p->rgb_bu[i], f(t.kub * i + t.ab) + l(t.nkug * i) - t.off_b) << i;
        }
        imgcvt_destroy(h);
    }
}

// The portable back-end computes, pixel for pixel, what the table's words
// give: every luma value and a grid of chroma, through the per-pixel and the
// block loops, without and with gains, into 8-bit and 5-6-5 channels.
TEST(ImgCvt, YuvToRgbIsTheColourTablesArithmetic)
{
    struct C {
        uint32_t src, dst;
        int brightness, contrast, saturation;
    } cs[] = {{0x50000800, 0x16000777, 0, 0, 0},      {0x50003800, 0x17000777, 0, 0, 0},
              {0x50001800, 0x15000454, 0, 0, 0},      {0x50000800, 0x16000777, 17, 40, -60},
              {0x50002800, 0x15000454, -30, -70, 90}, {0x64000000, 0x16000777, 9, 0, 0}};
    constexpr int kN = 33, kRows = kN * kN;
    auto chroma = [](int i) { return std::min(255, 8 * i); };
    for (const C& c : cs) {
        Img src = make(c.src, 256, kRows);
        for (int row = 0; row < kRows; ++row)
            for (int x = 0; x < 256; ++x) {
                const size_t i = static_cast<size_t>(row) * 256 + static_cast<size_t>(x);
                src.p[0][i] = static_cast<uint8_t>(x);
                if (!src.p[1].empty()) {
                    src.p[1][i] = static_cast<uint8_t>(chroma(row / kN));
                    src.p[2][i] = static_cast<uint8_t>(chroma(row % kN));
                }
            }
        for (int gran : {1, 2}) {
            SCOPED_TRACE(std::to_string(c.src) + " -> " + std::to_string(c.dst) + " granularity " +
                         std::to_string(gran));
            ImgCvtOptions o = opts(0, 0, gran);
            o.brightness = c.brightness;
            o.contrast = c.contrast;
            o.saturation = c.saturation;
            ImgCvtImage d{c.dst, 256, kRows, nullptr}, s{c.src, 256, kRows, nullptr};
            ImgCvtHandle* h = nullptr;
            ASSERT_EQ(imgcvt_create(&d, &s, &o, &h), 0);
            const ImgCvtPlan* p = imgcvt_plan(h, 0);
            ASSERT_TRUE(p->rgb_in_range);
            Img dst = make(c.dst, 256, kRows);
            const uint8_t* sp[3] = {src.planes[0], src.planes[1], src.planes[2]};
            ASSERT_EQ(imgcvt_process(h, dst.planes, nullptr, dst.pitch, sp, src.pitch), 0);
            const bool grey = src.p[1].empty();
            int bad = 0;
            for (int row = 0; row < kRows && bad < 5; ++row)
                for (int x = 0; x < 256; ++x) {
                    const size_t i = static_cast<size_t>(row) * 256 + static_cast<size_t>(x);
                    // chroma once per 2 x 2 block at granularity 2
                    const size_t ci = gran == 2 ? static_cast<size_t>(row & ~1) * 256 + static_cast<size_t>(x & ~1) : i;
                    const int u = grey ? 128 : src.p[1][ci], v = grey ? 128 : src.p[2][ci];
                    int want[3];
                    for (int ch = 0; ch < 3; ++ch)
                        want[ch] = table_channel(p, ch, x, u, v);
                    int got[3];
                    if (c.dst == 0x15000454) {
                        const uint16_t q = px16(dst, x, row);
                        got[0] = q >> 11;
                        got[1] = (q >> 5) & 63;
                        got[2] = q & 31;
                    } else {
                        const size_t bpp = c.dst == 0x16000777 ? 3 : 4;
                        for (int ch = 0; ch < 3; ++ch)
                            got[ch] = dst.p[0][i * bpp + 2 - static_cast<size_t>(ch)];
                    }
                    if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                        ADD_FAILURE() << "Y " << x << " U " << u << " V " << v << ": " << got[0] << "," << got[1] << ","
                                      << got[2] << " want " << want[0] << "," << want[1] << "," << want[2];
                        if (++bad == 5)
                            break;
                    }
                }
            imgcvt_destroy(h);
        }
    }
}

// Black, white and mid-grey through the table: BT.601 video range Y 16 and
// 235 (U = V = 128) give 0 and 255 (31, 63, 31 in 5-6-5), full range Y 128
// gives 128; at any contrast full-range grey 128 stays 128 in all three
// channels (green rounds like red and blue).
TEST(ImgCvt, BlackWhiteAndGreyThroughTheColourTable)
{
    struct C {
        uint32_t src, dst;
        int y, contrast;
        int rgb[3];
    } cs[] = {{0x50000811, 0x16000777, 16, 0, {0, 0, 0}},         {0x50000811, 0x16000777, 235, 0, {255, 255, 255}},
              {0x50000811, 0x15000454, 235, 0, {31, 63, 31}},     {0x50000811, 0x15000454, 16, 0, {0, 0, 0}},
              {0x50001811, 0x16000777, 128, 0, {128, 128, 128}},  {0x50001811, 0x16000777, 128, 128, {128, 128, 128}},
              {0x50001811, 0x16000777, 128, 64, {128, 128, 128}}, {0x50001811, 0x16000777, 128, -100, {128, 128, 128}}};
    for (const C& c : cs) {
        SCOPED_TRACE(std::to_string(c.y) + " contrast " + std::to_string(c.contrast) + " into " +
                     std::to_string(c.dst));
        Img src = make(c.src, 4, 4);
        fill_yuv(src, c.y, 128, 128);
        Img dst = make(c.dst, 4, 4);
        ImgCvtOptions o = opts();
        o.contrast = c.contrast;
        ASSERT_EQ(convert(dst, src, o), 0);
        if (c.dst == 0x15000454) {
            const uint16_t q = px16(dst, 1, 1);
            EXPECT_EQ(q >> 11, c.rgb[0]);
            EXPECT_EQ((q >> 5) & 63, c.rgb[1]);
            EXPECT_EQ(q & 31, c.rgb[2]);
        } else {
            EXPECT_EQ(dst.p[0][2], c.rgb[0]);
            EXPECT_EQ(dst.p[0][1], c.rgb[1]);
            EXPECT_EQ(dst.p[0][0], c.rgb[2]);
        }
    }
}

// Gains at their limits take sums beyond what the 12.20 words hold: the
// outputs are still the clamped values of the sums, within 1 of the exact
// formula (gains as 8.8 factors) wherever that lies inside 0..255.
TEST(ImgCvt, GainsBeyondTheWordsStillClamp)
{
    const int kB = 128, kC = 128, kS = 128;  // contrast and saturation factors 3
    Img src = make(0x50000800, 256, 33 * 33);
    for (int row = 0; row < 33 * 33; ++row)
        for (int x = 0; x < 256; ++x) {
            const size_t i = static_cast<size_t>(row) * 256 + static_cast<size_t>(x);
            src.p[0][i] = static_cast<uint8_t>(x);
            src.p[1][i] = static_cast<uint8_t>(std::min(255, 8 * (row / 33)));
            src.p[2][i] = static_cast<uint8_t>(std::min(255, 8 * (row % 33)));
        }
    ImgCvtOptions o = opts();
    o.brightness = kB;
    o.contrast = kC;
    o.saturation = kS;
    ImgCvtImage d{0x16000777, 256, 33 * 33, nullptr}, s{0x50000800, 256, 33 * 33, nullptr};
    ImgCvtHandle* h = nullptr;
    ASSERT_EQ(imgcvt_create(&d, &s, &o, &h), 0);
    EXPECT_FALSE(imgcvt_plan(h, 0)->rgb_in_range);
    Img dst = make(0x16000777, 256, 33 * 33);
    const uint8_t* sp[3] = {src.planes[0], src.planes[1], src.planes[2]};
    ASSERT_EQ(imgcvt_process(h, dst.planes, nullptr, dst.pitch, sp, src.pitch), 0);
    imgcvt_destroy(h);
    const ImgCvtMatrix m = imgcvt_matrix(0x10001);
    const double kc = 3, ks = 3;
    double worst = 0;
    for (size_t i = 0; i < src.p[0].size(); ++i) {
        const double y = m.ky / 65536.0 * (src.p[0][i] - 16 + kB), u = src.p[1][i] - 128.0, v = src.p[2][i] - 128.0;
        const double rgb[3] = {128 + kc * (y + ks * m.kvr / 65536.0 * v - 128),
                               128 + kc * (y - ks * (m.kvg * v + m.kug * u) / 65536.0 - 128),
                               128 + kc * (y + ks * m.kub / 65536.0 * u - 128)};
        for (int ch = 0; ch < 3; ++ch) {
            const double want = std::clamp(std::floor(rgb[ch] + 0.5), 0.0, 255.0);
            worst = std::max(worst, std::fabs(dst.p[0][i * 3 + 2 - static_cast<size_t>(ch)] - want));
        }
    }
    EXPECT_LE(worst, 1.0);
}

// Range conversion of luma and chroma between video and full range.
TEST(ImgCvt, YuvToYuvRangeMaps)
{
    Img full = make(0x50001811, 2, 2), video = make(0x50000811, 2, 2);
    struct C {
        int in, y, c;
    } cases[] = {{0, 16, 16}, {255, 234, 239}, {128, 126, 128}};
    for (const auto& c : cases) {
        fill_yuv(full, c.in, c.in, c.in);
        ASSERT_EQ(convert(video, full, opts()), 0);
        EXPECT_EQ(video.p[0][0], c.y) << c.in;
        EXPECT_EQ(video.p[1][0], c.c) << c.in;
    }
    fill_yuv(video, 16, 16, 240);
    ASSERT_EQ(convert(full, video, opts()), 0);
    EXPECT_EQ(full.p[0][0], 0);
    EXPECT_EQ(full.p[1][0], 0);
    EXPECT_EQ(full.p[2][0], 255);
}

TEST(ImgCvt, RgbToYuvFormulas)
{
    Img src = make(0x16000777, 2, 2);
    Img dst = make(0x50000800, 2, 2);
    struct C {
        int r, g, b;
    } cs[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {12, 200, 99}};
    for (const auto& c : cs) {
        for (int i = 0; i < 4; ++i) {
            src.p[0][3 * i] = static_cast<uint8_t>(c.b);
            src.p[0][3 * i + 1] = static_cast<uint8_t>(c.g);
            src.p[0][3 * i + 2] = static_cast<uint8_t>(c.r);
        }
        ASSERT_EQ(convert(dst, src, opts()), 0);
        EXPECT_EQ(dst.p[0][0], (65 * c.r + 129 * c.g + 25 * c.b + 4096) >> 8);
        EXPECT_EQ(dst.p[1][0], std::clamp((-19 * c.r - 37 * c.g + 56 * c.b + 16384) >> 7, 0, 255));
        EXPECT_EQ(dst.p[2][0], std::clamp((56 * c.r - 47 * c.g - 9 * c.b + 16384) >> 7, 0, 255));
    }
    // RGB565 repacking: the top bits of each channel.
    Img d16 = make(0x15000454, 2, 2);
    src.p[0][0] = 0xF8;  // B
    src.p[0][1] = 0x20;  // G
    src.p[0][2] = 0x10;  // R
    ASSERT_EQ(convert(d16, src, opts()), 0);
    EXPECT_EQ(px16(d16, 0, 0), (0x10 >> 3) << 11 | (0x20 >> 2) << 5 | 0xF8 >> 3);
}

// Every orientation at 1:1 moves luma exactly as ffmpeg's filters do.
TEST(ImgCvt, OrientationsMatchFfmpegFilters)
{
    QV_REQUIRE_TOOL("ffmpeg");
    auto dir = qvtest::scratch_dir("imgcvt_orient");
    const int w = 20, h = 12;
    Img src = make(0x64000000, w, h);
    for (int i = 0; i < w * h; ++i)
        src.p[0][static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + i / w);
    qvtest::write_file(dir / "in.gray", src.p[0]);
    struct O {
        int orient;
        const char* vf;
    } os[] = {{0, "null"},  {1, "transpose=cclock_flip"}, {2, "hflip"},       {3, "transpose=clock"},
              {4, "vflip"}, {5, "transpose=cclock"},      {6, "hflip,vflip"}, {7, "transpose=clock_flip"}};
    // Every orientation's picture from one ffmpeg run (out<N>.gray), each by its filter.
    std::string cmd =
        "cd '" + dir.string() + "' && ffmpeg -loglevel error -f rawvideo -pix_fmt gray -s 20x12 -i in.gray";
    for (const auto& o : os)
        cmd += std::string(" -vf ") + o.vf + " -f rawvideo -pix_fmt gray out" + std::to_string(o.orient) + ".gray";
    ASSERT_EQ(qvtest::run(cmd).status, 0);
    for (const auto& o : os) {
        SCOPED_TRACE(o.vf);
        const std::vector<uint8_t> want = qvtest::read_file(dir / ("out" + std::to_string(o.orient) + ".gray"));
        bool t = o.orient & 1;
        Img dst = make(0x64000000, t ? h : w, t ? w : h);
        for (int g : {1, 2, 3, 256}) {
            std::fill(dst.p[0].begin(), dst.p[0].end(), 0);
            ASSERT_EQ(convert(dst, src, opts(2, o.orient, g)), 0);
            EXPECT_TRUE(want == dst.p[0]) << "granularity " << g;
        }
    }
}

// YUV 4:2:0 to RGB against swscale (nearest chroma, no dither): a tolerance.
TEST(ImgCvt, YuvToRgbCloseToSwscale)
{
    QV_REQUIRE_TOOL("ffmpeg");
    auto dir = qvtest::scratch_dir("imgcvt_sws");
    const int w = 64, h = 48;
    Img src = make(0x50000811, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.p[0][static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(16 + (x * 3 + y * 2) % 220);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            src.p[1][static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(16 + (x * 7) % 224);
            src.p[2][static_cast<size_t>(y) * (w / 2) + x] = static_cast<uint8_t>(16 + (y * 9) % 224);
        }
    std::vector<uint8_t> yuv = src.p[0];
    yuv.insert(yuv.end(), src.p[1].begin(), src.p[1].end());
    yuv.insert(yuv.end(), src.p[2].begin(), src.p[2].end());
    qvtest::write_file(dir / "in.yuv", yuv);
    auto r =
        qvtest::run("cd '" + dir.string() +
                    "' && ffmpeg -loglevel error -f rawvideo -pix_fmt yuv420p -s 64x48 -i in.yuv "
                    "-sws_flags neighbor+accurate_rnd+full_chroma_int -sws_dither none -f rawvideo -pix_fmt bgr24 -");
    ASSERT_EQ(r.status, 0);
    Img dst = make(0x16000777, w, h);
    ASSERT_EQ(convert(dst, src, opts(0, 0, 256)), 0);
    ASSERT_EQ(r.output.size(), dst.p[0].size());
    double sum = 0;
    int mx = 0;
    for (size_t i = 0; i < dst.p[0].size(); ++i) {
        int d = std::abs(static_cast<uint8_t>(r.output[i]) - dst.p[0][i]);
        sum += d;
        mx = std::max(mx, d);
    }
    std::printf("against swscale: mean difference %.3f, largest %d\n", sum / static_cast<double>(dst.p[0].size()), mx);
    EXPECT_LT(sum / static_cast<double>(dst.p[0].size()), 1.5);
    EXPECT_LE(mx, 6);
}

// A packed 4:2:2 source carries chroma on every row, and every row of the
// destination takes its own row's chroma, whatever the granularity (2 x 2
// blocks share a column's chroma, not a row's). The rows' chroma differ
// sharply here, so a row that took its neighbour's would be far off. Checked
// against ffmpeg reading the same bytes as yuyv422:
//   ffmpeg -f rawvideo -pix_fmt yuyv422 -s 32x16 -i in.yuyv -f rawvideo -pix_fmt yuv422p -
//     (an unpacking: exact),
//   ffmpeg ... -sws_flags neighbor+accurate_rnd+full_chroma_int -sws_dither none -f rawvideo -pix_fmt bgr24 -
//     (within the tolerance of the matrices).
TEST(ImgCvt, PackedSourceRowsKeepTheirOwnChroma)
{
    QV_REQUIRE_TOOL("ffmpeg");
    auto dir = qvtest::scratch_dir("imgcvt_yuyv");
    const int w = 32, h = 16;
    Img src = make(0x50000010, w, h);  // Y0 U Y1 V
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uint8_t* g = &src.p[0][static_cast<size_t>(y) * src.pitch[0] + 2 * x];
            g[0] = static_cast<uint8_t>(40 + (x * 5 + y * 3) % 180);
            g[1] = static_cast<uint8_t>(y % 2 ? 200 - (y * 7) % 30 : 50 + (y * 5) % 30);
            g[2] = static_cast<uint8_t>(40 + ((x + 1) * 5 + y * 3) % 180);
            g[3] = static_cast<uint8_t>(y % 2 ? 60 + (y * 3) % 30 : 190 - (y * 9) % 30);
        }
    qvtest::write_file(dir / "in.yuyv", src.p[0]);
    const std::string in =
        "cd '" + dir.string() + "' && ffmpeg -loglevel error -f rawvideo -pix_fmt yuyv422 -s 32x16 -i in.yuyv ";
    auto planar = qvtest::run(in + "-f rawvideo -pix_fmt yuv422p -");
    ASSERT_EQ(planar.status, 0);
    auto bgr = qvtest::run(
        in + "-sws_flags neighbor+accurate_rnd+full_chroma_int -sws_dither none -f rawvideo -pix_fmt bgr24 -");
    ASSERT_EQ(bgr.status, 0);
    for (int g : {1, 2, 3, 256}) {
        SCOPED_TRACE("granularity " + std::to_string(g));
        Img p422 = make(0x50000810, w, h);  // planes Y, U, V
        ASSERT_EQ(convert(p422, src, opts(0, 0, g)), 0);
        std::vector<uint8_t> all = p422.p[0];
        all.insert(all.end(), p422.p[1].begin(), p422.p[1].end());
        all.insert(all.end(), p422.p[2].begin(), p422.p[2].end());
        EXPECT_TRUE(std::vector<uint8_t>(planar.output.begin(), planar.output.end()) == all);
        if (g != 1) {  // packed to packed at 1:1 gives back the source
            Img same = make(0x50000010, w, h);
            ASSERT_EQ(convert(same, src, opts(0, 0, g)), 0);
            EXPECT_TRUE(same.p[0] == src.p[0]);
        }
        Img rgb = make(0x16000777, w, h);
        ASSERT_EQ(convert(rgb, src, opts(0, 0, g)), 0);
        ASSERT_EQ(bgr.output.size(), rgb.p[0].size());
        double sum = 0;
        int mx = 0;
        for (size_t i = 0; i < rgb.p[0].size(); ++i) {
            int d = std::abs(static_cast<uint8_t>(bgr.output[i]) - rgb.p[0][i]);
            sum += d;
            mx = std::max(mx, d);
        }
        EXPECT_LT(sum / static_cast<double>(rgb.p[0].size()), 1.5);
        EXPECT_LE(mx, 6);
    }
}

// Quarter turn of 320 x 240 RGB565 into 240 x 320 4:2:0 with 2 x 2 blocks.
TEST(ImgCvt, QuarterTurnFillsAllPlanes)
{
    Img src = make(0x15000454, 320, 240);
    for (size_t i = 0; i < src.p[0].size(); ++i)
        src.p[0][i] = static_cast<uint8_t>(i * 13);
    Img dst = make(0x50000811, 240, 320);
    ASSERT_EQ(convert(dst, src, opts(0, 3, 2)), 0);
    EXPECT_EQ(dst.p[1].size(), dst.p[0].size() / 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::count(dst.p[i].begin(), dst.p[i].end(), 0xEE) < static_cast<long>(dst.p[i].size() / 8), true)
            << i;
}

// Composite mode on unaligned buffers and odd rectangles gives what the
// per-pixel instance gives at 1:1; nothing outside the rectangle is written.
TEST(ImgCvt, CompositeModeAndRectangles)
{
    const int w = 37, h = 23;
    Img src = make(0x50000811, w, h);
    for (int i = 0; i < 3; ++i)
        for (size_t k = 0; k < src.p[i].size(); ++k)
            src.p[i][k] = static_cast<uint8_t>(k * (i + 3) + i);
    Img a = make(0x16000777, w, h), b = make(0x16000777, w, h);
    ASSERT_EQ(convert(a, src, opts(2, 0, 1)), 0);
    // Offset the destination by one byte so that nothing is 4-aligned.
    std::vector<uint8_t> shifted(b.p[0].size() + 1, 0xEE);
    b.planes[0] = shifted.data() + 1;
    ASSERT_EQ(convert(b, src, opts(2, 0, 256)), 0);
    EXPECT_EQ(0, std::memcmp(a.p[0].data(), shifted.data() + 1, a.p[0].size()));

    Img part = make(0x16000777, w, h);
    int32_t rect[4] = {5, 3, 100, 9};  // beyond the right edge: clamped
    ASSERT_EQ(convert(part, src, opts(2, 0, 2), rect), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inside = x >= 5 && y >= 3 && y < 9;
            const uint8_t* p = &part.p[0][(static_cast<size_t>(y) * w + x) * 3];
            if (!inside)
                EXPECT_EQ(p[0], 0xEE) << x << "," << y;
            else
                EXPECT_NE(p[0] == 0xEE && p[1] == 0xEE && p[2] == 0xEE, true);
        }
}

// Aspect fit of a 4:3 source into a square: equal steps, centred, margins
// on the alignment of the granularity.
TEST(ImgCvt, AspectFitCentres)
{
    Img src = make(0x64000000, 64, 48);
    std::fill(src.p[0].begin(), src.p[0].end(), 200);
    for (int g : {1, 2, 3}) {
        Img dst = make(0x64000000, 40, 40);
        ImgCvtOptions o = opts(0, 0, g);
        o.aspect = 1;
        ASSERT_EQ(convert(dst, src, o), 0);
        int top = 0;
        while (top < 40 && dst.p[0][static_cast<size_t>(top) * 40 + 20] == 0xEE)
            ++top;
        int bottom = 0;
        while (bottom < 40 && dst.p[0][static_cast<size_t>(39 - bottom) * 40 + 20] == 0xEE)
            ++bottom;
        int a = g == 1 ? 1 : g == 2 ? 2 : 4;
        EXPECT_EQ(top, bottom) << g;
        EXPECT_EQ(top % a, 0) << g;
        EXPECT_GT(top, 0);
        EXPECT_EQ(dst.p[0][20 * 40], 200);
    }
}

// Scaling: nearest halving picks every other sample; filtered doubling
// interpolates with floor arithmetic (0 and 255 give 127 halfway).
TEST(ImgCvt, ScalingSamples)
{
    Img src = make(0x64000000, 4, 1);
    const uint8_t row[4] = {0, 255, 0, 255};
    std::memcpy(src.p[0].data(), row, 4);
    Img half = make(0x64000000, 2, 1);
    ASSERT_EQ(convert(half, src, opts(0)), 0);
    EXPECT_EQ(half.p[0][0], 0);
    EXPECT_EQ(half.p[0][1], 0);
    Img dbl = make(0x64000000, 8, 1);
    ASSERT_EQ(convert(dbl, src, opts(2)), 0);
    const uint8_t want[8] = {0, 63, 191, 191, 63, 63, 191, 255};
    EXPECT_EQ(0, std::memcmp(dbl.p[0].data(), want, 8));
}

}  // namespace
