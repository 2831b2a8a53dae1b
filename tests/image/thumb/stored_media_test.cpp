// Thumbnails and kinds of stored recordings, on files made by ffmpeg at test
// time. The oracle for a thumbnail is ffmpeg's decode of the first picture:
//   ffmpeg -i F.mp4 -frames:v 1 -pix_fmt yuv420p -f rawvideo F.yuv
// (the picture converted by our engine must equal the thumbnail exactly), and
// ffmpeg's own conversion of it, turned and scaled like the thumbnail:
//   ffmpeg -i F.mp4 -frames:v 1 -vf transpose=1,scale=240:320 -pix_fmt rgb24 -f rawvideo F.rgb
// (within a tolerance: the two scalers and colour matrices round differently).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/image/pic/pic_ops.h"
#include "media/thumb/stored_media.h"
#include "platform/fs/path.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    const char* file;
    const char* args;
};

// 320 x 240 is the recorder's size; 176 x 144 is scaled up into the target.
const Fixture kFixtures[] = {
    {"rec.mp4", "-f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=1000 -t 1 -c:v libx264 "
                "-profile:v baseline -pix_fmt yuv420p -c:a aac"},
    {"qcif.mp4", "-f lavfi -i testsrc2=size=176x144:rate=15 -t 1 -c:v libx264 -profile:v baseline -pix_fmt yuv420p"},
    {"high.mp4", "-f lavfi -i testsrc2=size=320x240:rate=15 -t 1 -c:v libx264 -profile:v high -pix_fmt yuv420p"},
    {"part2.mp4", "-f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=1000 -t 1 -c:v mpeg4 -c:a aac"},
    {"sound.mp4", "-f lavfi -i sine=frequency=1000 -t 1 -c:a aac"},
    {"music.mp4", "-f lavfi -i sine=frequency=1000 -t 1 -c:a aac -metadata:s:a:0 handler_name=musi"},
};

std::u16string phone(const std::string& name) {
    return u"\\Vexa Store\\QV\\" + std::u16string(name.begin(), name.end());
}

struct FakeDisplay {
    std::vector<uint8_t> surface = std::vector<uint8_t>(115200, 0);
    int presents = 0;
    PicDisplay hooks() {
        return PicDisplay{[](void* u) { return static_cast<FakeDisplay*>(u)->surface.data(); },
                          [](void* u) { static_cast<FakeDisplay*>(u)->presents++; },
                          [](void*) { return int32_t{0}; }, [](void*, uint32_t) {}, this};
    }
};

class StoredMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qvtest::have_tool("ffmpeg")) return;
        root_ = new fs::path(qvtest::scratch_dir("image_stored_media"));
        dir_ = new fs::path(*root_ / "Vexa Store" / "QV");
        fs::create_directories(*dir_);
        std::string script;
        for (const auto& f : kFixtures)
            script += std::string("ffmpeg -v error -y -threads 1 ") + f.args + " '" + (*dir_ / f.file).string() + "' & ";
        qvtest::run(script + "wait");
        script.clear();
        for (const char* f : {"rec", "qcif"}) {
            std::string in = "'" + (*dir_ / (std::string(f) + ".mp4")).string() + "'";
            std::string out = (*dir_ / f).string();
            script += "ffmpeg -v error -y -threads 1 -i " + in + " -frames:v 1 -pix_fmt yuv420p -f rawvideo '" + out +
                      ".yuv' & ";
            script += "ffmpeg -v error -y -threads 1 -i " + in +
                      " -frames:v 1 -vf transpose=1,scale=240:320 -pix_fmt rgb24 -f rawvideo '" + out + ".rgb' & ";
        }
        qvtest::run(script + "wait");
        // Not MP4 at all.
        std::vector<uint8_t> junk(3000);
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
        qvtest::write_file(*dir_ / "junk.mp4", junk);
    }
    static void TearDownTestSuite() {
        if (root_) {
            std::error_code ec;
            fs::remove_all(*root_, ec);
        }
        delete root_;
        delete dir_;
        root_ = dir_ = nullptr;
    }
    void SetUp() override {
        QV_REQUIRE_TOOL("ffmpeg");
        for (const auto& f : kFixtures) ASSERT_TRUE(fs::exists(*dir_ / f.file)) << f.file;
        plat::set_phone_root(root_->string());
        PicDisplay h = display_.hooks();
        pic_set_display(&h);
    }
    void TearDown() override {
        pic_set_display(nullptr);
        pic_forget_last_frame();
        plat::set_phone_root("");
    }
    static fs::path* root_;
    static fs::path* dir_;
    FakeDisplay display_;
};

fs::path* StoredMedia::root_ = nullptr;
fs::path* StoredMedia::dir_ = nullptr;

// The first picture of an H.264 recording, converted into a 240 x 320 RGB565
// target, is ffmpeg's first picture run through the same conversion, and
// close to ffmpeg's own turned and scaled RGB.
TEST_F(StoredMedia, ThumbnailIsTheFirstPicture) {
    struct Case {
        const char* name;
        int w, h;
        double mean;  // the mean difference per channel
        int worst;    // the largest one
    };
    // Unscaled, the two differ by the colour arithmetic only. Scaled up, the
    // two scalers also place sharp edges up to two output lines apart, so
    // single pixels may differ fully there.
    for (const Case& c : {Case{"rec", 320, 240, 1.5, 16}, Case{"qcif", 176, 144, 10.0, 255}}) {
        SCOPED_TRACE(c.name);
        auto yuv = qvtest::read_file(*dir_ / (std::string(c.name) + ".yuv"));
        auto rgb = qvtest::read_file(*dir_ / (std::string(c.name) + ".rgb"));
        ASSERT_EQ(yuv.size(), static_cast<size_t>(c.w) * c.h * 3 / 2);
        ASSERT_EQ(rgb.size(), 240u * 320 * 3);
        std::vector<uint8_t> thumb(240 * 320 * 2, 0xAB);
        pic_thumbnail_from_mp4(phone(std::string(c.name) + ".mp4").c_str(), thumb.data(), 240, 320);
        std::vector<uint8_t> expect(thumb.size(), 0xCD);
        uint8_t* planes[3] = {yuv.data(), yuv.data() + c.w * c.h, yuv.data() + c.w * c.h * 5 / 4};
        int32_t pitches[3] = {c.w, c.w / 2, c.w / 2};
        ASSERT_EQ(pic_convert_rect(planes, pitches, c.h, expect.data(), 0, 0, 240, 320, 2), 0);
        EXPECT_TRUE(thumb == expect) << "the thumbnail is not ffmpeg's first picture";
        // ffmpeg's RGB (RGB565 widened by repeating its top bits).
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < 240 * 320; ++i) {
            uint16_t p = static_cast<uint16_t>(thumb[i * 2] | thumb[i * 2 + 1] << 8);
            int ours[3] = {(p >> 11) << 3 | (p >> 13), ((p >> 5) & 63) << 2 | ((p >> 9) & 3), (p & 31) << 3 | ((p >> 2) & 7)};
            for (int k = 0; k < 3; ++k) {
                int d = std::abs(ours[k] - rgb[i * 3 + k]);
                sum += d;
                worst = std::max(worst, d);
            }
        }
        double mean = sum / (240.0 * 320 * 3);
        EXPECT_LT(mean, c.mean) << "mean difference to ffmpeg's RGB";
        EXPECT_LE(worst, c.worst) << "largest difference to ffmpeg's RGB";
        std::printf("%s: mean difference %.3f, largest %d\n", c.name, mean, worst);
    }
}

// Without a target the first picture is shown in the video window, turned
// clockwise like live video.
TEST_F(StoredMedia, ThumbnailWithoutTargetIsShown) {
    auto yuv = qvtest::read_file(*dir_ / "rec.yuv");
    ASSERT_EQ(yuv.size(), 320u * 240 * 3 / 2);
    pic_thumbnail_from_mp4(phone("rec.mp4").c_str(), nullptr, 0, 0);
    EXPECT_EQ(display_.presents, 1);
    // Column x of the picture is line x of the portrait overlay, read from the right.
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            wrong += display_.surface[static_cast<size_t>(x) * 240 + (239 - y)] != yuv[static_cast<size_t>(y) * 320 + x];
    EXPECT_EQ(wrong, 0);
}

// Files whose first picture cannot be had leave the target as it was and show
// nothing: video that is not H.264, H.264 beyond the decoder's profile, sound
// only, no MP4 at all, no file.
TEST_F(StoredMedia, ThumbnailLeavesTargetWhenNoPicture) {
    for (const char* name : {"part2.mp4", "high.mp4", "sound.mp4", "junk.mp4", "none.mp4"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> thumb(240 * 320 * 2, 0xAB);
        pic_thumbnail_from_mp4(phone(name).c_str(), thumb.data(), 240, 320);
        EXPECT_EQ(std::count(thumb.begin(), thumb.end(), 0xAB), static_cast<long>(thumb.size()));
        pic_thumbnail_from_mp4(phone(name).c_str(), nullptr, 0, 0);
        EXPECT_EQ(display_.presents, 0);
    }
}

TEST_F(StoredMedia, Kinds) {
    struct Case {
        const char* name;
        int32_t kind;
    };
    for (const Case& c : {Case{"rec.mp4", kStoredKindVideoAudio}, Case{"part2.mp4", kStoredKindVideoAudio},
                          Case{"qcif.mp4", kStoredKindVideo}, Case{"sound.mp4", kStoredKindAudio},
                          Case{"music.mp4", kStoredKindMusic}, Case{"junk.mp4", kStoredKindNone},
                          Case{"none.mp4", kStoredKindNone}})
        EXPECT_EQ(pic_stored_file_kind(phone(c.name).c_str()), c.kind) << c.name;
    EXPECT_EQ(pic_stored_file_kind(nullptr), kStoredKindNone);
}

}  // namespace
