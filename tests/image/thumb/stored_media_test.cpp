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
#include <future>
#include <string>
#include <vector>

#include "media/image/pic/pic_ops.h"
#include "media/mp4/reader/mp4_reader.h"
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
    // One picture: its first sample is also its largest.
    {"one.mp4", "-f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 1 -c:v libx264 -profile:v baseline "
                "-pix_fmt yuv420p"},
};

std::u16string phone(const std::string& name)
{
    return u"\\Vexa Store\\QV\\" + std::u16string(name.begin(), name.end());
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void add32(std::vector<uint8_t>& b, size_t at, uint32_t n)
{
    const uint32_t v = be32(b, at) + n;
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// The first box of `type` among the boxes in [at, end); SIZE_MAX when none.
size_t child(const std::vector<uint8_t>& b, size_t at, size_t end, const char* type)
{
    while (at + 8 <= end) {
        const uint32_t size = be32(b, at);
        if (size < 8 || at + size > end)
            return SIZE_MAX;
        if (std::memcmp(&b[at + 4], type, 4) == 0)
            return at;
        at += size;
    }
    return SIZE_MAX;
}

// The file with `pad` zero bytes after its sequence parameter set in the avcC box (a
// byte stream may carry zero bytes after a NAL unit): the parameter sets put in front
// of the first sample grow by that much, the samples stay where they are.
std::vector<uint8_t> with_padded_sps(std::vector<uint8_t> b, uint32_t pad)
{
    std::vector<size_t> boxes;
    size_t at = 0, end = b.size();
    // Children start after the header, and after the entry count or the visual entry.
    const std::pair<const char*, size_t> path[] = {{"moov", 8}, {"trak", 8},  {"mdia", 8},  {"minf", 8},
                                                   {"stbl", 8}, {"stsd", 16}, {"avc1", 86}, {"avcC", 8}};
    for (const auto& [type, skip] : path) {
        at = child(b, at, end, type);
        EXPECT_NE(at, SIZE_MAX) << type;
        if (at == SIZE_MAX)
            return {};
        boxes.push_back(at);
        end = at + be32(b, at);
        at += skip;
    }
    EXPECT_GT(boxes[0], child(b, 0, b.size(), "mdat")) << "the movie box after the media data";
    const size_t avcc = boxes.back() + 8;
    EXPECT_EQ(b[avcc + 5] & 0x1F, 1) << "one sequence parameter set";
    const size_t sps_length = avcc + 6;
    const size_t sps_end = sps_length + 2 + (b[sps_length] << 8 | b[sps_length + 1]);
    b.insert(b.begin() + static_cast<ptrdiff_t>(sps_end), pad, 0);
    const uint32_t length = (b[sps_length] << 8 | b[sps_length + 1]) + pad;
    b[sps_length] = static_cast<uint8_t>(length >> 8);
    b[sps_length + 1] = static_cast<uint8_t>(length);
    for (size_t box : boxes)
        add32(b, box, pad);
    return b;
}

// The largest sample the reader gives and the size of the first one it reads.
std::pair<uint32_t, uint32_t> first_sample_and_buffer(const std::u16string& path)
{
    Mp4Reader* r = nullptr;
    Mp4VideoInfo video{};
    uint32_t largest = 0, size = 0, ms = 0, duration = 0, sync = 0;
    if (mp4r_open(path.c_str(), &r) == 0 && mp4r_get_video_info(r, &video) == 0) {
        largest = video.largest_sample_size;
        std::vector<uint8_t> in(1 << 20);
        if (mp4r_read_video_frame(r, in.data(), static_cast<uint32_t>(in.size()), &size, &ms, &duration, &sync) != 0)
            size = 0;
    }
    mp4r_close(r);
    return {largest, size};
}

struct FakeDisplay {
    std::vector<uint8_t> surface = std::vector<uint8_t>(115200, 0);
    int presents = 0;
    PicDisplay hooks()
    {
        return PicDisplay{[](void* u) { return static_cast<FakeDisplay*>(u)->surface.data(); },
                          [](void* u) { static_cast<FakeDisplay*>(u)->presents++; }, [](void*) { return int32_t{0}; },
                          [](void*, uint32_t) {}, this};
    }
};

class StoredMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg"))
            return;
        m_root = new fs::path(qvtest::scratch_dir("image_stored_media"));
        m_dir = new fs::path(*m_root / "Vexa Store" / "QV");
        fs::create_directories(*m_dir);
        std::vector<std::future<qvtest::CommandResult>> made;
        for (const auto& f : kFixtures)
            made.push_back(std::async(std::launch::async, [&f] {
                return qvtest::make_with_peer(std::string("ffmpeg -v error -y -threads 1 ") + f.args, *m_dir / f.file);
            }));
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i].get().status, 0) << kFixtures[i].file;
        std::string script;
        for (const char* f : {"rec", "qcif"}) {
            std::string in = "'" + (*m_dir / (std::string(f) + ".mp4")).string() + "'";
            std::string out = (*m_dir / f).string();
            script += "ffmpeg -v error -y -threads 1 -i " + in + " -frames:v 1 -pix_fmt yuv420p -f rawvideo '" + out +
                      ".yuv' & ";
            script += "ffmpeg -v error -y -threads 1 -i " + in +
                      " -frames:v 1 -vf transpose=1,scale=240:320 -pix_fmt rgb24 -f rawvideo '" + out + ".rgb' & ";
        }
        qvtest::run(script + "wait");
        // Not MP4 at all.
        std::vector<uint8_t> junk(3000);
        for (size_t i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<uint8_t>(i * 131 + 7);
        qvtest::write_file(*m_dir / "junk.mp4", junk);
    }
    static void TearDownTestSuite()
    {
        if (m_root) {
            std::error_code ec;
            fs::remove_all(*m_root, ec);
        }
        delete m_root;
        delete m_dir;
        m_root = m_dir = nullptr;
    }
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        for (const auto& f : kFixtures)
            ASSERT_TRUE(fs::exists(*m_dir / f.file)) << f.file;
        plat::set_phone_root(m_root->string());
        PicDisplay h = m_display.hooks();
        pic_set_display(&h);
    }
    void TearDown() override
    {
        pic_set_display(nullptr);
        pic_forget_last_frame();
        plat::set_phone_root("");
    }
    static fs::path* m_root;
    static fs::path* m_dir;
    FakeDisplay m_display;
};

fs::path* StoredMedia::m_root = nullptr;
fs::path* StoredMedia::m_dir = nullptr;

// The first picture of an H.264 recording, converted into a 240 x 320 RGB565
// target, is ffmpeg's first picture run through the same conversion, and
// close to ffmpeg's own turned and scaled RGB.
TEST_F(StoredMedia, ThumbnailIsTheFirstPicture)
{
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
        auto yuv = qvtest::read_file(*m_dir / (std::string(c.name) + ".yuv"));
        auto rgb = qvtest::read_file(*m_dir / (std::string(c.name) + ".rgb"));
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
            int ours[3] = {(p >> 11) << 3 | (p >> 13), ((p >> 5) & 63) << 2 | ((p >> 9) & 3),
                           (p & 31) << 3 | ((p >> 2) & 7)};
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
TEST_F(StoredMedia, ThumbnailWithoutTargetIsShown)
{
    auto yuv = qvtest::read_file(*m_dir / "rec.yuv");
    ASSERT_EQ(yuv.size(), 320u * 240 * 3 / 2);
    pic_thumbnail_from_mp4(phone("rec.mp4").c_str(), nullptr, 0, 0);
    EXPECT_EQ(m_display.presents, 1);
    // Column x of the picture is line x of the portrait overlay, read from the right.
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            wrong +=
                m_display.surface[static_cast<size_t>(x) * 240 + (239 - y)] != yuv[static_cast<size_t>(y) * 320 + x];
    EXPECT_EQ(wrong, 0);
}

// Files whose first picture cannot be had leave the target as it was and show
// nothing: video that is not H.264, H.264 beyond the decoder's profile, sound
// only, no MP4 at all, no file.
TEST_F(StoredMedia, ThumbnailLeavesTargetWhenNoPicture)
{
    for (const char* name : {"part2.mp4", "high.mp4", "sound.mp4", "junk.mp4", "none.mp4"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> thumb(240 * 320 * 2, 0xAB);
        pic_thumbnail_from_mp4(phone(name).c_str(), thumb.data(), 240, 320);
        EXPECT_EQ(std::count(thumb.begin(), thumb.end(), 0xAB), static_cast<long>(thumb.size()));
        pic_thumbnail_from_mp4(phone(name).c_str(), nullptr, 0, 0);
        EXPECT_EQ(m_display.presents, 0);
    }
}

// A first sample that, with the parameter sets in front of it, fills the buffer the
// reader's largest sample asks for exactly, or one byte more (read again into a buffer
// of its size, which it then fills exactly), or far more (the reader reports the size
// of what it has read up to each parameter set that overflows, one set at a time),
// gives its picture like the file as made.
TEST_F(StoredMedia, ThumbnailOfAFirstSampleThatFillsItsBuffer)
{
    const std::u16string made = phone("one.mp4");
    std::vector<uint8_t> thumb_made(240 * 320 * 2, 0xAB);
    pic_thumbnail_from_mp4(made.c_str(), thumb_made.data(), 240, 320);
    ASSERT_NE(std::count(thumb_made.begin(), thumb_made.end(), 0xAB), static_cast<long>(thumb_made.size()));
    const auto [largest, first] = first_sample_and_buffer(made);
    ASSERT_GT(largest, first) << "the parameter sets fill the room left for them";
    const uint32_t room = largest - first;
    const auto bytes = qvtest::read_file(*m_dir / "one.mp4");
    for (uint32_t over : {0u, 1u, 300u}) {
        SCOPED_TRACE(over);
        const std::string name = "one_" + std::to_string(over) + ".mp4";
        qvtest::write_file(*m_dir / name, with_padded_sps(bytes, room + over));
        const auto [buffer, size] = first_sample_and_buffer(phone(name));
        ASSERT_EQ(buffer, largest);
        ASSERT_EQ(size, largest + over);
        std::vector<uint8_t> thumb(240 * 320 * 2, 0xAB);
        pic_thumbnail_from_mp4(phone(name).c_str(), thumb.data(), 240, 320);
        EXPECT_TRUE(thumb == thumb_made) << "not the picture of the file as made";
    }
}

TEST_F(StoredMedia, Kinds)
{
    struct Case {
        const char* name;
        int32_t kind;
    };
    for (const Case& c :
         {Case{"rec.mp4", kStoredKindVideoAudio}, Case{"part2.mp4", kStoredKindVideoAudio},
          Case{"qcif.mp4", kStoredKindVideo}, Case{"sound.mp4", kStoredKindAudio}, Case{"music.mp4", kStoredKindMusic},
          Case{"junk.mp4", kStoredKindNone}, Case{"none.mp4", kStoredKindNone}})
        EXPECT_EQ(pic_stored_file_kind(phone(c.name).c_str()), c.kind) << c.name;
    EXPECT_EQ(pic_stored_file_kind(nullptr), kStoredKindNone);
}

}  // namespace
