// The YUV plane transform: every mode against ffmpeg's filters on a plane,
// the inverse pair, strides wider than rows, and the refused mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/image/yuv_plane.h"
#include "testsupport.h"

namespace {

TEST(YuvPlane, ModesMatchFfmpegFilters)
{
    QV_REQUIRE_TOOL("ffmpeg");
    auto dir = qvtest::scratch_dir("yuv_plane_modes");
    const uint32_t w = 320, h = 240;
    std::vector<uint8_t> src(w * h * 3 / 2);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 31 + i / 320);
    qvtest::write_file(dir / "in.yuv", src);
    struct M {
        int mode;
        const char* vf;
        bool turns;
    } ms[] = {{0, "null", false},        {1, "transpose=cclock", true}, {2, "transpose=clock", true},
              {3, "hflip,vflip", false}, {4, "hflip", false},           {5, "vflip", false}};
    for (const auto& m : ms) {
        SCOPED_TRACE(m.vf);
        uint32_t ow = m.turns ? h : w, oh = m.turns ? w : h;
        std::vector<uint8_t> out(ow * oh * 3 / 2, 0);
        YuvPlaneDesc s{{w, w / 2, w / 2, 0},
                       {h, h / 2, h / 2, 0},
                       {320, 160, 160, 0},
                       {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4, nullptr}};
        YuvPlaneDesc d{{},
                       {},
                       {static_cast<int32_t>(ow), static_cast<int32_t>(ow / 2), static_cast<int32_t>(ow / 2), 0},
                       {out.data(), out.data() + ow * oh, out.data() + ow * oh * 5 / 4, nullptr}};
        ASSERT_EQ(yuv_plane_transform(&s, m.mode, &d), 0);
        auto r = qvtest::run("cd '" + dir.string() +
                             "' && ffmpeg -loglevel error -f rawvideo -pix_fmt yuv420p -s 320x240 -i in.yuv -vf " +
                             m.vf + " -f rawvideo -pix_fmt yuv420p -");
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(std::vector<uint8_t>(r.output.begin(), r.output.end()) == out);
    }
}

// The clockwise turn (every shown picture takes it) against its plain kernel, byte for
// byte: whole blocks, edges that cut them, single rows and columns, wide strides; and
// nothing written outside the target rows' lengths.
TEST(YuvPlane, ClockwiseTurnEqualsThePlainKernel)
{
    struct Size {
        uint32_t len, rows;
        int32_t spad, dpad;
    } sizes[] = {{320, 240, 0, 0}, {160, 120, 0, 0}, {176, 144, 16, 8}, {13, 11, 3, 5}, {8, 8, 0, 0},
                 {7, 9, 1, 0},     {1, 17, 0, 2},    {17, 1, 5, 0},     {24, 5, 0, 0},  {5, 24, 0, 0}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.len) + " x " + std::to_string(z.rows));
        const int32_t sstride = int32_t(z.len) + z.spad, dstride = int32_t(z.rows) + z.dpad;
        std::vector<uint8_t> src(size_t(sstride) * z.rows);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint8_t>(i * 73 + i / 7);
        std::vector<uint8_t> fast(size_t(dstride) * z.len, 0xEE), plain(fast.size(), 0xEE);
        yuv_plane_rotate_cw(src.data(), z.len, z.rows, sstride, dstride, fast.data());
        yuv_plane_rotate_cw_plain(src.data(), z.len, z.rows, sstride, dstride, plain.data());
        ASSERT_TRUE(fast == plain);
        for (uint32_t x = 0; x < z.len; ++x)
            for (int32_t c = int32_t(z.rows); c < dstride; ++c)
                ASSERT_EQ(fast[size_t(x) * dstride + c], 0xEE);
        // Target row 0 read from its end is source column 0 read from the top.
        for (uint32_t y = 0; y < z.rows; ++y)
            ASSERT_EQ(plain[z.rows - 1 - y], src[size_t(y) * sstride]);
    }
}

TEST(YuvPlane, EdgeCases)
{
    // Mode 2 on 320 x 240: the first target row is the first source column read bottom to top.
    std::vector<uint8_t> src(320 * 240), dst(240 * 320, 0);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i % 251);
    yuv_plane_rotate_cw(src.data(), 320, 240, 320, 240, dst.data());
    for (int x = 0; x < 240; ++x)
        EXPECT_EQ(dst[static_cast<size_t>(x)], src[static_cast<size_t>(239 - x) * 320]);
    // Mode 1 then mode 2 gives the source back.
    std::vector<uint8_t> back(src.size(), 0);
    std::vector<uint8_t> ccw(src.size(), 0);
    yuv_plane_rotate_ccw(src.data(), 320, 240, 320, 240, ccw.data());
    yuv_plane_rotate_cw(ccw.data(), 240, 320, 240, 320, back.data());
    EXPECT_TRUE(back == src);
    // A stride wider than the row: only the row length is copied or written.
    std::vector<uint8_t> wide(64 * 8, 7), out(64 * 8, 0);
    YuvPlaneDesc s{{10, 0, 0, 0}, {8, 0, 0, 0}, {64, 0, 0, 0}, {wide.data(), nullptr, nullptr, nullptr}};
    YuvPlaneDesc d{{}, {}, {64, 0, 0, 0}, {out.data(), nullptr, nullptr, nullptr}};
    for (int mode : {0, 3, 4, 5}) {
        std::fill(out.begin(), out.end(), 0);
        ASSERT_EQ(yuv_plane_transform(&s, mode, &d), 0);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x)
                EXPECT_EQ(out[static_cast<size_t>(y) * 64 + x], x < 10 ? 7 : 0) << mode;
    }
    // Mode 6 returns -1 and writes nothing.
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(yuv_plane_transform(&s, 6, &d), -1);
    for (uint8_t v : out)
        EXPECT_EQ(v, 0);
}

}  // namespace
