// The still-image interface: bitmaps, decoding into them at their size,
// encoding them, and transforms.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>

#include "../jpeg/jpeg_fixtures.h"
#include "media/image/img/image.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgenc.h"
#include "media/image/img_component.h"

using namespace jpegtest;

namespace {

struct Registered : Mgr {
    Registered()
    {
        compmgr_register(m, CLSID_JPEG_DECODER, COMP_MAIN_DECODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgdec_create);
        compmgr_register(m, CLSID_JPEG_ENCODER, COMP_MAIN_ENCODER, JPG_SUB_TYPE, JPG_PRIORITY, jpgenc_create);
    }
};

TEST(StillImage, BitmapAllocation)
{
    ImageBitmap b{0x50000811, 100, 50, {}, {}};
    ASSERT_EQ(img_bitmap_alloc(&b), 0);
    EXPECT_EQ(b.pitch[0], 112);
    EXPECT_EQ(b.pitch[1], 56);
    EXPECT_EQ(b.plane[1], b.plane[0] + 112 * 64);
    EXPECT_EQ(b.plane[2], b.plane[1] + 56 * 32);
    EXPECT_EQ(b.plane[0][112 * 64 * 3 / 2 - 1], 0);
    EXPECT_EQ(img_bitmap_free(&b), 0);
    EXPECT_EQ(b.plane[0], nullptr);
    EXPECT_EQ(img_bitmap_free(nullptr), 2);
    struct C {
        uint32_t code;
        int32_t pitch;
    } packed[] = {{0x15000454, 20}, {0x16000777, 32}, {0x17000777, 40}, {0x44000000, 12}};
    for (const auto& c : packed) {
        ImageBitmap p{c.code, 10, 10, {}, {}};
        ASSERT_EQ(img_bitmap_alloc(&p), 0);
        EXPECT_EQ(p.pitch[0], c.pitch) << std::hex << c.code;
        img_bitmap_free(&p);
    }
    ImageBitmap nv{0x70000002, 32, 16, {}, {}};
    ASSERT_EQ(img_bitmap_alloc(&nv), 0);
    EXPECT_EQ(nv.plane[2], nv.plane[0] + 32 * 16);
    EXPECT_EQ(nv.plane[1], nv.plane[2] + 1);
    img_bitmap_free(&nv);
    // Preset pitches are kept, and size the allocation; smaller ones are refused.
    ImageBitmap wide{0x50000811, 100, 50, {200, 100, 100}, {}};
    ASSERT_EQ(img_bitmap_alloc(&wide), 0);
    EXPECT_EQ(wide.plane[2] + 100 * 32, wide.plane[0] + 200 * 64 + 2 * 100 * 32);
    img_bitmap_free(&wide);
    ImageBitmap narrow{0x50000811, 100, 50, {64, 32, 32}, {}};
    EXPECT_EQ(img_bitmap_alloc(&narrow), 2);
    ImageBitmap zero{0x50000811, 0, 50, {}, {}};
    EXPECT_EQ(img_bitmap_alloc(&zero), 3);
    ImageBitmap odd{0x12345678, 8, 8, {}, {}};
    EXPECT_EQ(img_bitmap_alloc(&odd), 3);
}

// Bitmaps one after another on a thread, of sizes that come and go (the blocks of freed
// ones may serve the next): each comes back cleared, holding every byte it is sized for,
// after the last one was scribbled over whole.
TEST(StillImage, BitmapsAfterFreedOnesAreClearedAndWholeEachTime)
{
    struct Size {
        int32_t w, h;
    } sizes[] = {{320, 240}, {320, 240}, {640, 480}, {320, 240}, {100, 50},  {320, 240},
                 {1280, 960}, {320, 240}, {330, 250}, {320, 240}, {320, 240}, {16, 16}};
    for (const Size& z : sizes) {
        ImageBitmap b{0x50000811, z.w, z.h, {}, {}};
        ASSERT_EQ(img_bitmap_alloc(&b), 0);
        const size_t bytes = size_t(b.pitch[0]) * ((z.h + 15) / 16 * 16) * 3 / 2;
        ASSERT_GE(malloc_usable_size(b.plane[0]), bytes) << z.w << " x " << z.h;
        ASSERT_EQ(std::count(b.plane[0], b.plane[0] + bytes, 0), ptrdiff_t(bytes)) << z.w << " x " << z.h;
        std::memset(b.plane[0], 0xAB, bytes);
        img_bitmap_free(&b);
    }
}

TEST(StillImage, FormatInfo)
{
    struct C {
        uint32_t code;
        int32_t h, v, bits, planes;
    } cs[] = {{0x15000454, 1, 1, 16, 1}, {0x16000777, 1, 1, 24, 1}, {0x17001777, 1, 1, 32, 1},
              {0x50000600, 1, 1, 24, 1}, {0x50000710, 1, 1, 16, 1}, {0x50000A00, 1, 1, 8, 3},
              {0x50000801, 1, 2, 8, 3},  {0x50000810, 2, 1, 8, 3},  {0x50001811, 2, 2, 8, 3},
              {0x64000000, 1, 1, 8, 1},  {0x70000002, 2, 2, 8, 3}};
    for (const auto& c : cs) {
        int32_t h, v, b, p;
        ASSERT_EQ(img_format_info(c.code, &h, &v, &b, &p), 0) << std::hex << c.code;
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(v, c.v);
        EXPECT_EQ(b, c.bits);
        EXPECT_EQ(p, c.planes);
    }
    EXPECT_EQ(img_format_info(0x50000900, nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(img_format_number(0x50000811), 15u);
    EXPECT_EQ(img_format_number(0x50001811), 15u);
    EXPECT_EQ(img_format_number(0x15000454), 5u);
}

class StillImageJpeg : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("cjpeg");
        QV_REQUIRE_TOOL("djpeg");
        dir = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::vector<uint8_t> jpeg(int w, int h, const std::string& args = "")
    {
        write_pnm(dir / "s.ppm", pattern(w, h, 3));
        sh(dir, "cjpeg " + args + " s.ppm > s.jpg");
        return qvtest::read_file(dir / "s.jpg");
    }
    qvtest::fs::path dir;
};

// A bitmap without a size takes the picture's; its planes are the decoder's.
// Another size decodes at the decoder's nearest scale and scales into it. The
// stream's position is kept.
TEST_F(StillImageJpeg, DecodeIntoBitmaps)
{
    Registered mgr;
    auto bytes = jpeg(200, 150);
    Decoded ref = decode_bytes(bytes);
    Stream s(stream_open_memory(bytes.data(), static_cast<uint32_t>(bytes.size())));
    stream_seek(s, 0, 7);
    ImageBitmap b{0x50000811, 0, 0, {}, {}};
    ASSERT_EQ(img_decode_stream(mgr, s, 0, &b), 0);
    EXPECT_EQ(stream_tell(s), 7);
    ASSERT_EQ(b.width, 200);
    ASSERT_EQ(b.height, 150);
    for (int y = 0; y < 150; ++y)
        ASSERT_EQ(0, std::memcmp(b.plane[0] + y * b.pitch[0], &ref.plane[0][static_cast<size_t>(y) * 200], 200)) << y;
    for (int y = 0; y < 75; ++y)
        ASSERT_EQ(0, std::memcmp(b.plane[1] + y * b.pitch[1], &ref.plane[1][static_cast<size_t>(y) * 100], 100)) << y;
    img_bitmap_free(&b);

    // Half size: the decoder's 1/2 output, equal sizes so no further scaling.
    ImageBitmap half{0x50000811, 100, 75, {}, {}};
    ASSERT_EQ(img_decode_stream(mgr, s, 2, &half), 0);
    DecodeOptions o;
    o.scale = 2;
    Decoded ref2 = decode_bytes(bytes, o);
    for (int y = 0; y < 75; ++y)
        ASSERT_EQ(0, std::memcmp(half.plane[0] + y * half.pitch[0], &ref2.plane[0][static_cast<size_t>(y) * 100], 100))
            << y;
    img_bitmap_free(&half);

    // 320 x 240 from a 200 x 150 picture: enlarged, close to the full decode.
    ImageBitmap big{0x50000811, 320, 240, {}, {}};
    ASSERT_EQ(img_decode_stream(mgr, s, 2, &big), 0);
    EXPECT_EQ(big.width, 320);
    img_bitmap_free(&big);

    // Caller planes without a size are refused; nothing else is touched.
    std::vector<uint8_t> mem(1000, 0x11);
    ImageBitmap caller{0x50000811, 0, 10, {32, 16, 16}, {mem.data(), mem.data() + 512, mem.data() + 768}};
    EXPECT_EQ(img_decode_stream(mgr, s, 2, &caller), 2);
    EXPECT_EQ(mem[0], 0x11);

    // Not a picture.
    std::vector<uint8_t> junk(300, 0x42);
    Stream j(stream_open_memory(junk.data(), 300));
    ImageBitmap jb{0x50000811, 0, 0, {}, {}};
    EXPECT_NE(img_decode_stream(mgr, j, 0, &jb), 0);
    EXPECT_EQ(jb.plane[0], nullptr);
}

// Encoding: quality below 3 encodes at 3, above 100 is refused, the output is
// valid, and a stream too small is reported instead of a cut file.
TEST_F(StillImageJpeg, EncodeBitmaps)
{
    Registered mgr;
    ImageBitmap b{0x50000811, 64, 48, {}, {}};
    ASSERT_EQ(img_bitmap_alloc(&b), 0);
    Pnm g = pattern(64, 48, 1);
    for (int y = 0; y < 48; ++y)
        std::memcpy(b.plane[0] + y * b.pitch[0], &g.pix[static_cast<size_t>(y) * 64], 64);
    std::memset(b.plane[1], 100, static_cast<size_t>(b.pitch[1]) * 24);
    std::memset(b.plane[2], 160, static_cast<size_t>(b.pitch[2]) * 24);
    auto encode = [&](int q, MediaStream* s) { return img_encode_stream(mgr, s, 2, &b, q, 0x50001811); };
    Stream s1(growing_stream()), s3(growing_stream()), s101(growing_stream());
    ASSERT_EQ(encode(1, s1), 0);
    ASSERT_EQ(encode(3, s3), 0);
    EXPECT_EQ(stream_bytes(s1), stream_bytes(s3));
    EXPECT_EQ(encode(101, s101), 2);
    auto bytes = stream_bytes(s3);
    qvtest::write_file(dir / "e.jpg", bytes);
    EXPECT_EQ(qvtest::run("cd '" + dir.string() + "' && djpeg -strict -pnm e.jpg > /dev/null").status, 0);
    std::vector<uint8_t> small(300);
    Stream tiny(stream_open_memory(small.data(), 300));
    stream_set_memory_size(tiny, 0);
    EXPECT_EQ(encode(80, tiny), FWERR_WRITE);  // passed through: the file would be cut
    EXPECT_EQ(img_encode_stream(mgr, s1, 4, &b, 80, 0x50001811), 3);
    EXPECT_EQ(img_encode_stream(mgr, s1, 0, &b, 80, 0x50001811), 2);
    img_bitmap_free(&b);
}

TEST(StillImage, TransformArguments)
{
    Registered mgr;
    ImageBitmap a{0x50000811, 32, 16, {}, {}}, b{0x50000811, 16, 32, {}, {}};
    ASSERT_EQ(img_bitmap_alloc(&a), 0);
    ASSERT_EQ(img_bitmap_alloc(&b), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            a.plane[0][y * a.pitch[0] + x] = static_cast<uint8_t>(x * 8 + y);
    int32_t sr[4] = {0, 0, 32, 16}, dr[4] = {0, 0, 16, 32};
    EXPECT_EQ(img_transform(mgr, &a, &b, sr, dr, 45, 0), 2);
    int32_t beyond[4] = {0, 0, 17, 32};
    EXPECT_EQ(img_transform(mgr, &a, &b, sr, beyond, 90, 0), 2);
    // 270 degrees: target (row x') = source column read ... (counter-clockwise).
    ASSERT_EQ(img_rotate_bitmap(mgr, &a, &b, 270), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(b.plane[0][y * b.pitch[0] + x], a.plane[0][x * a.pitch[0] + (31 - y)]) << x << "," << y;
    ASSERT_EQ(img_rotate_bitmap(mgr, &a, &b, 90), 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(b.plane[0][y * b.pitch[0] + x], a.plane[0][(15 - x) * a.pitch[0] + y]);
    img_bitmap_free(&a);
    img_bitmap_free(&b);
}

}  // namespace
