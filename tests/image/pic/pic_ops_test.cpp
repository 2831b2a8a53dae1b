// Picture operations: the live frame on the overlay, captures saved as JPEG
// files in the right orientation, and copies of the shown frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../jpeg/jpeg_fixtures.h"
#include "media/image/pic/pic_ops.h"
#include "media/image/yuv_plane.h"
#include "platform/fs/path.h"
#include "platform/plugins/picture_plugins.h"
#include "platform/registry/registry.h"

using namespace jpegtest;

namespace {

struct FakeDisplay {
    std::vector<uint8_t> surface = std::vector<uint8_t>(115200, 0);
    bool have_surface = true;
    int presents = 0;
    int suspended = 0;
    std::vector<uint32_t> update_flags;
    PicDisplay hooks()
    {
        return PicDisplay{[](void* u) {
                              auto* d = static_cast<FakeDisplay*>(u);
                              return d->have_surface ? d->surface.data() : nullptr;
                          },
                          [](void* u) { static_cast<FakeDisplay*>(u)->presents++; },
                          [](void* u) { return static_cast<FakeDisplay*>(u)->suspended; },
                          [](void* u, uint32_t v) { static_cast<FakeDisplay*>(u)->update_flags.push_back(v); }, this};
    }
};

struct Frame {
    int w, h, pitch;
    std::vector<uint8_t> y, u, v;
    Frame(int width, int height, int row_pitch) : w(width), h(height), pitch(row_pitch)
    {
        y.resize(static_cast<size_t>(pitch) * h);
        u.resize(static_cast<size_t>(pitch / 2) * (h / 2));
        v.resize(u.size());
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>((i % pitch) + 3 * (i / pitch));
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 7);
            v[i] = static_cast<uint8_t>(255 - i * 3);
        }
    }
};

class PicOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        PicDisplay h = fake.hooks();
        pic_set_display(&h);
        pic_forget_last_frame();
    }
    void TearDown() override { pic_set_display(nullptr); }
    FakeDisplay fake;
};

// A 320 x 240 frame lands on the overlay turned clockwise: luma at 0 with
// pitch 240, plane 1 at 96000 and plane 2 at 76800 with pitch 120.
TEST_F(PicOps, ShowsFrameTurnedOntoOverlay)
{
    Frame f(320, 240, 320);
    EXPECT_EQ(pic_show_video_frame(f.y.data(), f.u.data(), f.v.data(), 320, 160, 160, 240, 2), 0);
    EXPECT_EQ(fake.presents, 1);
    ASSERT_EQ(fake.update_flags, std::vector<uint32_t>{1});
    for (int x = 0; x < 320; x += 7)
        for (int y = 0; y < 240; y += 5)
            ASSERT_EQ(fake.surface[static_cast<size_t>(x) * 240 + (239 - y)], f.y[static_cast<size_t>(y) * 320 + x]);
    for (int x = 0; x < 160; x += 3)
        for (int y = 0; y < 120; y += 3) {
            ASSERT_EQ(fake.surface[96000 + static_cast<size_t>(x) * 120 + (119 - y)],
                      f.u[static_cast<size_t>(y) * 160 + x]);
            ASSERT_EQ(fake.surface[76800 + static_cast<size_t>(x) * 120 + (119 - y)],
                      f.v[static_cast<size_t>(y) * 160 + x]);
        }
}

// A wider frame is cropped to 320 columns read with its own stride; more
// lines than 240 are cut; a suspended display only clears UpdateDisplay; no
// surface means nothing shown.
TEST_F(PicOps, CropsSuspendsAndSkips)
{
    Frame f(480, 320, 480);
    pic_show_video_frame(f.y.data(), f.u.data(), f.v.data(), 480, 240, 240, 320, 2);
    for (int x = 0; x < 320; x += 9)
        for (int y = 0; y < 240; y += 11)
            ASSERT_EQ(fake.surface[static_cast<size_t>(x) * 240 + (239 - y)], f.y[static_cast<size_t>(y) * 480 + x]);
    fake.suspended = 1;
    fake.update_flags.clear();
    std::fill(fake.surface.begin(), fake.surface.end(), 0);
    pic_show_video_frame(f.y.data(), f.u.data(), f.v.data(), 480, 240, 240, 320, 2);
    EXPECT_EQ(fake.update_flags, std::vector<uint32_t>{0});
    EXPECT_EQ(fake.presents, 1);
    EXPECT_EQ(std::count(fake.surface.begin(), fake.surface.end(), 0), 115200);
    fake.suspended = 0;
    fake.have_surface = false;
    EXPECT_EQ(pic_show_video_frame(f.y.data(), f.u.data(), f.v.data(), 480, 240, 240, 320, 2), 0);
    EXPECT_EQ(fake.presents, 1);
}

// A capture slot holds the frame as the portrait panel shows it; saved, it is
// the upright 320 x 240 picture again, a valid JPEG at quality 80.
TEST_F(PicOps, CaptureKeepsOrientation)
{
    QV_REQUIRE_TOOL("djpeg");
    QV_REQUIRE_TOOL("cjpeg");
    auto dir = qvtest::scratch_dir("pic_capture");
    std::filesystem::create_directories(dir / "Vexa Store" / "QV");
    plat::set_phone_root(dir.string());
    // An asymmetric landscape picture: a bright block at the top left, a ramp.
    Frame land(320, 240, 320);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            land.y[static_cast<size_t>(y) * 320 + x] =
                static_cast<uint8_t>(x < 60 && y < 40 ? 235 : 16 + x * 150 / 320 + y / 8);
    std::fill(land.u.begin(), land.u.end(), 128);
    std::fill(land.v.begin(), land.v.end(), 128);
    std::vector<uint8_t> slot(115200);
    YuvPlaneDesc s{{320, 160, 160, 0},
                   {240, 120, 120, 0},
                   {320, 160, 160, 0},
                   {land.y.data(), land.u.data(), land.v.data(), nullptr}};
    YuvPlaneDesc d{{}, {}, {240, 120, 120, 0}, {slot.data(), slot.data() + 76800, slot.data() + 96000, nullptr}};
    ASSERT_EQ(yuv_plane_transform(&s, YUV_PLANE_ROTATE_CW, &d), 0);
    uint8_t* planes[3] = {slot.data(), slot.data() + 76800, slot.data() + 96000};
    int32_t pitches[3] = {240, 120, 120};
    ASSERT_EQ(pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\TEST_0001.img"), 0);
    auto file = dir / "Vexa Store" / "QV" / "TEST_0001.img";
    ASSERT_TRUE(std::filesystem::exists(file));
    auto r = qvtest::run("djpeg -strict -grayscale -pnm '" + file.string() + "'");
    ASSERT_EQ(r.status, 0);
    Pnm got = read_pnm_bytes(r.output);
    ASSERT_EQ(got.w, 320);
    ASSERT_EQ(got.h, 240);
    EXPECT_GE(psnr(got.pix.data(), land.y.data(), land.y.size()), 30.0);
    // Quality 80: the luminance table is cjpeg's at 80.
    write_pnm(dir / "g.pgm", Pnm{8, 8, 1, std::vector<uint8_t>(64, 100)});
    auto ref = qvtest::run("cjpeg -grayscale -quality 80 '" + (dir / "g.pgm").string() + "'").output;
    auto ours = qvtest::read_file(file);
    ASSERT_GT(ours.size(), 89u);
    EXPECT_EQ(0, std::memcmp(ours.data() + 20, ref.data() + 20, 69));  // DQT 0
    // A path that cannot be created is a failure, never a success.
    EXPECT_NE(pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\missing\\TEST_0002.img"), 0);
    plat::set_phone_root("");
}

// A capture whose file cannot be written completely reports the failure and
// leaves neither a truncated picture nor a temporary file; an older picture of
// the same name survives a failed capture and is replaced by a good one.
TEST_F(PicOps, FailedCaptureLeavesNoPartialFile)
{
    namespace fs = std::filesystem;
    auto dir = qvtest::scratch_dir("pic_capture_fail");
    fs::path folder = dir / "Vexa Store" / "QV";
    fs::create_directories(folder);
    plat::set_phone_root(dir.string());
    Frame f(240, 320, 240);
    uint8_t* planes[3] = {f.y.data(), f.u.data(), f.v.data()};
    int32_t pitches[3] = {240, 120, 120};
    const std::vector<uint8_t> old_picture(5000, 0x5A);
    auto names = [&] {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(folder))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    // The card fills up part way: a child process whose files may not grow
    // beyond 4 KiB (the JPEG is several times that) tries both a new name and
    // the name of an older picture.
    qvtest::write_file(folder / "OLD.img", old_picture);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        int fresh = pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\NEW.img");
        int over = pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\OLD.img");
        _exit(fresh != 0 && over != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed write was reported as success";
    EXPECT_EQ(names(), std::vector<std::string>{"OLD.img"});
    EXPECT_EQ(qvtest::read_file(folder / "OLD.img"), old_picture);
    // A name taken by a folder cannot be written either; nothing is left beside it.
    fs::create_directories(folder / "DIR.img");
    EXPECT_NE(pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\DIR.img"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"DIR.img", "OLD.img"}));
    // Without the limit the older picture is replaced by a whole JPEG.
    ASSERT_EQ(pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\OLD.img"), 0);
    auto jpeg = qvtest::read_file(folder / "OLD.img");
    ASSERT_GT(jpeg.size(), 4096u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_EQ(names(), (std::vector<std::string>{"DIR.img", "OLD.img"}));
    plat::set_phone_root("");
}

// The shown frame copied into a caller's picture, turned clockwise; nothing
// to copy before a frame was shown.
TEST_F(PicOps, FrameToPip)
{
    std::vector<uint8_t> out(240 * 320 * 3 / 2, 0);
    EXPECT_EQ(pic_frame_to_pip(out.data(), 240, 320, 0, 0, 2), 2);
    Frame f(320, 240, 320);
    pic_show_video_frame(f.y.data(), f.u.data(), f.v.data(), 320, 160, 160, 240, 2);
    f.y.assign(f.y.size(), 0);  // the decoder reuses its buffer
    ASSERT_EQ(pic_frame_to_pip(out.data(), 240, 320, 0, 0, 2), 0);
    for (int x = 0; x < 320; x += 13)
        for (int y = 0; y < 240; y += 7)
            ASSERT_EQ(out[static_cast<size_t>(x) * 240 + (239 - y)],
                      fake.surface[static_cast<size_t>(x) * 240 + (239 - y)]);
}

// A JPEG in memory: shown on the overlay, or converted into an RGB565 picture.
TEST_F(PicOps, DecodeJpegInMemory)
{
    QV_REQUIRE_TOOL("cjpeg");
    auto dir = qvtest::scratch_dir("pic_decode");
    write_pnm(dir / "s.ppm", pattern(320, 240, 3));
    sh(dir, "cjpeg -quality 90 s.ppm > s.jpg");
    auto bytes = qvtest::read_file(dir / "s.jpg");
    pic_decode_jpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, 0);
    EXPECT_EQ(fake.presents, 1);
    Decoded ref = decode_bytes(bytes);
    for (int x = 0; x < 320; x += 17)
        for (int y = 0; y < 240; y += 13)
            ASSERT_EQ(fake.surface[static_cast<size_t>(x) * 240 + (239 - y)],
                      ref.plane[0][static_cast<size_t>(y) * 320 + x]);
    std::vector<uint8_t> rgb(240 * 320 * 2, 0xAB);
    pic_decode_jpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), rgb.data(), 240, 320);
    EXPECT_LT(std::count(rgb.begin(), rgb.end(), 0xAB), 1000);
    // Again, on this thread (whose bitmaps of the first decodes may be reused) and on a
    // new one (whose are all new): the same picture each time.
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> again(rgb.size(), 0xAB);
        pic_decode_jpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), again.data(), 240, 320);
        ASSERT_EQ(again, rgb) << "decode " << k + 2;
    }
    std::vector<uint8_t> fresh(rgb.size(), 0xAB);
    std::thread([&] {
        pic_decode_jpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), fresh.data(), 240, 320);
    }).join();
    EXPECT_EQ(fresh, rgb);
    // Turned clockwise: red (which grows to the right of the source) matches
    // the clockwise turn far better than the other one.
    Pnm src = pattern(320, 240, 3);
    double cw = 0, ccw = 0;
    for (int dy = 0; dy < 320; dy += 4)
        for (int dx = 0; dx < 240; dx += 4) {
            const uint8_t* p = &rgb[(static_cast<size_t>(dy) * 240 + dx) * 2];
            int r = (p[1] >> 3) * 8;
            cw += std::abs(r - src.pix[(static_cast<size_t>(239 - dx) * 320 + dy) * 3]);
            ccw += std::abs(r - src.pix[(static_cast<size_t>(dx) * 320 + (319 - dy)) * 3]);
        }
    EXPECT_LT(cw * 3, ccw);
}

// A JPEG of 2 KB that declares a picture far larger than stills are decoded
// (65535 x 65535: at an eighth a band of 100 MB, and seconds of filling it)
// is neither shown nor converted; the same file at its own size is shown.
TEST_F(PicOps, PictureDeclaredTooLargeNotShown)
{
    const auto bytes = qvtest::read_file(qvtest::source_dir() / "tests/image/pictures/fixtures/jpeg_420.jpg");
    auto huge = bytes;
    size_t sof = 2;
    while (sof + 9 < huge.size() && !(huge[sof] == 0xFF && huge[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 9, huge.size());
    for (size_t at : {sof + 5, sof + 7})
        huge[at] = huge[at + 1] = 0xFF;
    pic_decode_jpeg(huge.data(), static_cast<uint32_t>(huge.size()), nullptr, 0, 0);
    EXPECT_EQ(fake.presents, 0);
    std::vector<uint8_t> rgb(240 * 320 * 2, 0xAB);
    pic_decode_jpeg(huge.data(), static_cast<uint32_t>(huge.size()), rgb.data(), 240, 320);
    EXPECT_EQ(std::count(rgb.begin(), rgb.end(), 0xAB), static_cast<long>(rgb.size()));
    pic_decode_jpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, 0);
    EXPECT_EQ(fake.presents, 1);
}

}  // namespace

namespace {

// Pictures of the other types (decoded by the plug-in components the registry
// names) are shown like a JPEG: the same picture as PNG and as BMP gives the
// same overlay, whose luma is the video-range luma of the picture's colours,
// turned clockwise.
TEST_F(PicOps, OtherPictureTypesShown)
{
    QV_REQUIRE_TOOL("convert");
    plat::registry::clear();
    ASSERT_TRUE(plat::install_picture_plugins()) << plat::picture_plugin_path();
    auto dir = qvtest::scratch_dir("pic_decode_types");
    Pnm src = pattern(320, 240, 3);
    write_pnm(dir / "s.ppm", src);
    sh(dir, "convert s.ppm s.png && convert s.ppm BMP3:s.bmp");
    std::vector<std::vector<uint8_t>> shown;
    for (const char* name : {"s.png", "s.bmp"}) {
        auto bytes = qvtest::read_file(dir / name);
        fake.surface.assign(fake.surface.size(), 0);
        pic_decode_jpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, 0, 0);
        shown.push_back(fake.surface);
    }
    EXPECT_EQ(fake.presents, 2);
    EXPECT_EQ(shown[0], shown[1]);
    int bad = 0;
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 240; ++y) {
            const uint8_t* p = &src.pix[(static_cast<size_t>(y) * 320 + x) * 3];
            int luma = (65 * p[0] + 129 * p[1] + 25 * p[2] + 4096) >> 8;
            bad += std::abs(shown[0][static_cast<size_t>(x) * 240 + (239 - y)] - luma) > 1;
        }
    EXPECT_EQ(bad, 0);
    plat::registry::clear();
}

}  // namespace
