// Hand-made broken files (tests/mp4/reader/make_corrupt.py), one per fault: each
// gives its code, and nothing crashes, hangs or reads out of bounds (this test
// also runs under ASan).
#include <gtest/gtest.h>

#include <memory>

#include "media/mp4/reader/boxes.h"
#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/reader/mp4_reader.h"
#include "mp4_test_util.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using mp4test::wide;

namespace {

constexpr int kEnd = MP4ERR_NO_SAMPLE_TABLE;  // the normal end of the samples

struct Case {
    const char* name;
    int open;      // mp4r_open
    int frames;    // the code that ends the frame walk (when open succeeds)
    size_t count;  // frames read before it
    int header;    // mp4hdr_read
};

// clang-format off
const Case kCases[] = {
    {"base",                        0,                      kEnd,                 6, 0},
    // A child that holds more or other bytes than it reads is stepped over whole.
    {"mdhd_version1",               0,                      kEnd,                 6, 0},
    {"avcc_trailing_bytes",         0,                      kEnd,                 6, 0},
    // Table counts are held against their box sizes.
    {"stsz_count_too_large",        MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"stco_count_too_large",        MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"stss_count_too_large",        MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"stsc_count_too_large",        MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"stts_size_mismatch",          MP4ERR_BAD_SIZE,        0,                    0, -1},
    // Start-code output larger than the sample is bounded by the caller's buffer.
    {"avc_small_length_fields",     0,                      kEnd,                 3, 0},
    {"avc_length_past_sample",      0,                      MP4ERR_BAD_SIZE,      0, 0},
    // Chunk runs that would stall the chunk walk.
    {"stsc_zero_samples_per_chunk", MP4ERR_BAD_SIZE,        0,                    0, 0},
    {"stsc_first_chunk_zero",       MP4ERR_BAD_SIZE,        0,                    0, 0},
    {"stsc_not_increasing",         MP4ERR_BAD_SIZE,        0,                    0, 0},
    {"stco_too_short",              0,                      MP4ERR_BAD_SIZE,      0, 0},
    // Sub-millisecond samples, zero deltas.
    {"tiny_deltas_90k",             0,                      kEnd,                 6, 0},
    {"zero_deltas",                 0,                      kEnd,                 6, 0},
    // Missing boxes, zero time scales.
    {"no_mdat",                     MP4ERR_READ,            0,                    0, 0},
    {"no_mvhd",                     MP4ERR_MISSING_BOX,     0,                    0, -1},
    {"mvhd_timescale_zero",         MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"mdhd_timescale_zero",         MP4ERR_BAD_SIZE,        0,                    0, 0},
    // Box sizes that cannot move a walk forward.
    {"top_level_size_0",            MP4ERR_READ,            0,                    0, 0},
    {"top_level_size_1",            MP4ERR_READ,            0,                    0, 0},
    {"top_level_size_4",            MP4ERR_READ,            0,                    0, 0},
    {"top_level_size_4_before_moov", MP4ERR_READ,           0,                    0, -1},
    {"tail_after_mdat_ignored",     0,                      kEnd,                 6, 0},
    {"child_size_4",                MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"child_size_1",                MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"child_past_parent",           MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"deep_nesting",                MP4ERR_BAD_SIZE,        0,                    0, -1},
    // Sample entries shorter than their fixed fields; configuration edge cases.
    {"avc1_entry_short",            MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"mp4a_entry_short",            MP4ERR_BAD_SIZE,        0,                    0, -1},
    {"mp4v_first_sample_short",     0,                      kEnd,                 4, 0},
    {"two_avc1_entries",            MP4ERR_NOT_SUPPORTED,   0,                    0, 0},
    {"vmhd_24_bytes",               MP4ERR_BAD_SIZE,        0,                    0, 0},
    {"dref_two_entries",            MP4ERR_NOT_SUPPORTED,   0,                    0, 0},
    {"trak_without_mdia",           MP4ERR_MISSING_BOX,     0,                    0, 0},
    {"trak_without_tkhd",           MP4ERR_MISSING_BOX,     0,                    0, 0},
    {"stbl_without_stts",           MP4ERR_MISSING_BOX,     0,                    0, 0},
    {"hdlr_without_name",           0,                      kEnd,                 6, 0},
    {"stss_bad_entries",            0,                      kEnd,                 6, 0},
    {"text_two_entries",            0,                      kEnd,                 6, 0},
    {"text_ftab_missing",           MP4ERR_BAD_SIZE,        0,                    0, 0},
    // Fragments.
    {"frag_base",                   0,                      kEnd,                12, 0},
    {"frag_no_base_offset",         0,                      MP4ERR_NOT_SUPPORTED, 0, 0},
    {"frag_zero_default_duration",  0,                      MP4ERR_BAD_SIZE,      0, 0},
    {"frag_trun_count_too_large",   0,                      MP4ERR_BAD_SIZE,      0, 0},
    {"frag_four_trafs",             0,                      MP4ERR_OVERFLOW,      0, 0},
    {"frag_four_trex",              MP4ERR_OVERFLOW,        0,                    0, 0},
    {"frag_size0_after_moof",       0,                      kEnd,                 4, 0},
    {"frag_size4_after_moof",       0,                      MP4ERR_BAD_SIZE,      4, 0},
};
// clang-format on

class CorruptFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("python3"))
            return;
        m_root = new fs::path(qvtest::scratch_dir("mp4_reader_corrupt"));
        m_dir = new fs::path(mp4test::phone_folder(*m_root));
        fs::path script = qvtest::source_dir() / "tests/mp4/reader/make_corrupt.py";
        auto r = qvtest::run("python3 " + mp4test::quoted(script) + " " + mp4test::quoted(*m_dir));
        ASSERT_EQ(r.status, 0);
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
        plat::set_phone_root("");
    }
    void SetUp() override { QV_REQUIRE_TOOL("python3"); }
    static fs::path path(const char* name) { return *m_dir / (std::string(name) + ".mp4"); }
    static fs::path* m_dir;
    static fs::path* m_root;
};
fs::path* CorruptFiles::m_dir = nullptr;
fs::path* CorruptFiles::m_root = nullptr;

TEST_F(CorruptFiles, EveryFaultGivesItsCode)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fs::exists(path(c.name)));
        Mp4Reader* r = nullptr;
        int rc = mp4r_open(wide(path(c.name)).c_str(), &r);
        EXPECT_EQ(rc, c.open) << mp4_error_name(rc);
        ASSERT_NE(r, nullptr);  // stored even on failure, for mp4r_close
        if (rc == 0) {
            int end = 0;
            auto frames = mp4test::read_all_frames(r, &end, 1000);
            EXPECT_EQ(end, c.frames) << mp4_error_name(end);
            EXPECT_EQ(frames.size(), c.count);
            // Timestamps never run backwards, whatever the tables say.
            for (size_t i = 1; i < frames.size(); ++i)
                EXPECT_GE(frames[i].ms, frames[i - 1].ms);
        }
        EXPECT_EQ(mp4r_close(r), 0);

        auto hdr = std::make_unique<Mp4hdrFile>();
        std::u16string w = wide(path(c.name));
        mp4io::Stream* s = mp4io::open_file(w.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(mp4hdr_read(s, hdr.get()), c.header);
        mp4io::close(s);
    }
}

// Every entry point on every broken file, in an order no caller would use:
// nothing may crash, and the reader stays closable.
TEST_F(CorruptFiles, EveryCallSurvivesEveryFile)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Mp4Reader* r = nullptr;
        mp4r_open(wide(path(c.name)).c_str(), &r);
        Mp4MediaInfo m;
        Mp4VideoInfo v;
        Mp4AudioInfo a;
        mp4r_get_info(r, &m);
        mp4r_get_video_info(r, &v);
        mp4r_get_audio_info(r, &a);
        for (uint64_t t : {0ull, 1ull, 250ull, 100000ull, ~0ull >> 1}) {
            mp4r_seek_time(r, t, mp4_fourcc("vide"));
            mp4r_seek_time(r, t, mp4_fourcc("soun"));
            mp4r_time_to_sample(r, uint32_t(t), t);
        }
        EXPECT_EQ(mp4r_seek_time(r, 0, mp4_fourcc("junk")), MP4ERR_BAD_ARG);  // no such track, open or not
        mp4r_sync_table_usable(r);
        mp4r_build_second_offsets(r);
        uint8_t small[4];
        uint32_t size = 0, ts = 0, dur = 0, sync = 0;
        int rc = mp4r_read_video_frame(r, small, sizeof small, &size, &ts, &dur, &sync);
        // A buffer too small names the room needed (0 when a table, not the
        // buffer, was too small).
        if (rc == MP4ERR_BAD_ARG || rc == MP4ERR_OVERFLOW) {
            EXPECT_TRUE(size == 0 || size > sizeof small) << size;
        }
        EXPECT_EQ(mp4r_close(r), 0);
        EXPECT_EQ(mp4hdr_is_music(wide(path(c.name)).c_str()), 0);
    }
}

TEST_F(CorruptFiles, SmallLengthFieldsNeverWritePastTheBuffer)
{
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(path("avc_small_length_fields")).c_str(), &r), 0);
    uint32_t largest = 0;
    ASSERT_EQ(mp4r_read_video_frame(r, nullptr, 0, &largest, nullptr, nullptr, nullptr), 0);
    // Exactly the announced size, in its own block so that ASan sees any overrun.
    auto buffer = std::make_unique<uint8_t[]>(largest);
    uint32_t size = 0, ts = 0, dur = 0;
    int rc = mp4r_read_video_frame(r, buffer.get(), largest, &size, &ts, &dur, nullptr);
    // 100 one-byte length fields: 200 bytes stored, 500 in start-code form.
    ASSERT_EQ(rc, MP4ERR_OVERFLOW);
    EXPECT_EQ(size, 500u + 20u);  // with the parameter sets in front
    auto bigger = std::make_unique<uint8_t[]>(size);
    ASSERT_EQ(mp4r_read_video_frame(r, bigger.get(), size, &size, &ts, &dur, nullptr), 0);
    EXPECT_EQ(ts, 0u);
    mp4r_close(r);
}

TEST_F(CorruptFiles, SubMillisecondSamplesGetCeilingTimestamps)
{
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(path("tiny_deltas_90k")).c_str(), &r), 0);
    int end = 0;
    auto frames = mp4test::read_all_frames(r, &end);
    ASSERT_EQ(frames.size(), 6u);
    const uint32_t expect[6] = {0, 1, 1, 1, 1, 1};  // ceil(i x 1000 / 90000)
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(frames[i].ms, expect[i]);
    // No whole ms falls inside sample 2 (media time 2 of 90000): the
    // correction stops at the first ms after it instead of swinging forever.
    EXPECT_EQ(mp4r_time_to_sample(r, 0, 2), 1u);
    mp4r_close(r);
}

TEST_F(CorruptFiles, BadSyncEntriesAreDropped)
{
    // stss {0, 4, 2, 99} over six samples: only sample 4 can be timed.
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(path("stss_bad_entries")).c_str(), &r), 0);
    int end = 0;
    auto frames = mp4test::read_all_frames(r, &end);
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(frames[i].sync, i == 3 ? 1u : 0u) << i;
    mp4r_close(r);
}

TEST_F(CorruptFiles, ZeroDeltaIsRepaidFromTheNextLargerDelta)
{
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(path("zero_deltas")).c_str(), &r), 0);
    int end = 0;
    auto frames = mp4test::read_all_frames(r, &end);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].ms, 0u);
    EXPECT_EQ(frames[1].ms, 1u);     // the zero delta counts as 1 ...
    EXPECT_EQ(frames[2].ms, 3000u);  // ... and the next delta gives it back
    mp4r_close(r);
}

TEST_F(CorruptFiles, TimedTextEntriesBecomeTextRecords)
{
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(path("text_two_entries")).c_str(), &r), 0);
    Mp4MediaInfo m;
    ASSERT_EQ(mp4r_get_info(r, &m), 0);
    EXPECT_EQ(m.has_text, 1u);
    EXPECT_EQ(m.has_video, 1u);
    CTrackBox* t = mp4r_track(r, mp4_fourcc("text"));
    ASSERT_NE(t, nullptr);
    Mp4TrackInfo info;
    ASSERT_EQ(t->GetInfo(&info), 0);
    EXPECT_EQ(info.width, 160u);
    EXPECT_EQ(info.height, 60u);
    EXPECT_EQ(info.x, 5u);
    EXPECT_EQ(info.y, 7u);
    EXPECT_EQ(info.duration_ms, 1000u);
    ASSERT_EQ(info.text.size(), 2u);
    const Mp4TextRecord& a = info.text[0];
    EXPECT_EQ(a.scroll_in, 1u);
    EXPECT_EQ(a.scroll_direction, 4u);  // display bits 0x80
    EXPECT_EQ(a.h_justification, 3u);   // 1 -> 3
    EXPECT_EQ(a.v_justification, 2u);   // anything else -> 2
    EXPECT_EQ(a.bottom, 60);
    EXPECT_EQ(a.right, 160);
    EXPECT_EQ(a.font_size, 18u);
    ASSERT_EQ(a.fonts.size(), 1u);
    EXPECT_EQ(a.fonts[0].name, "Serif");
    const Mp4TextRecord& b = info.text[1];
    EXPECT_EQ(b.scroll_out, 1u);
    EXPECT_EQ(b.scroll_direction, 2u);
    EXPECT_EQ(b.h_justification, 1u);  // 0 -> 1
    EXPECT_EQ(b.write_vertically, 1u);
    EXPECT_EQ(b.fonts[0].name, "Sans");
    mp4r_close(r);
}

TEST_F(CorruptFiles, MissingArgumentsAndFiles)
{
    Mp4Reader* r = nullptr;
    EXPECT_EQ(mp4r_open(nullptr, &r), MP4ERR_BAD_ARG);
    EXPECT_EQ(mp4r_open(u"x.mp4", nullptr), MP4ERR_BAD_ARG);
    EXPECT_EQ(mp4r_open(u"/no/such/file.mp4", &r), MP4ERR_OPEN);
    mp4r_close(r);
    EXPECT_EQ(mp4r_read_video_frame(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), MP4ERR_BAD_ARG);
    EXPECT_EQ(mp4r_close(nullptr), 0);
    EXPECT_EQ(mp4hdr_read(nullptr, nullptr), -1);
    // Host paths and paths outside the phone's folders do not open.
    r = nullptr;
    EXPECT_EQ(mp4r_open(path("base").u16string().c_str(), &r), MP4ERR_OPEN);
    mp4r_close(r);
    // A name of three characters is refused once the stream is there.
    auto bytes = qvtest::read_file(path("base"));
    mp4io::Stream* s = mp4io::open_memory(bytes.data(), bytes.size());
    r = nullptr;
    EXPECT_EQ(mp4r_open_stream(s, u"abc", &r), MP4ERR_BAD_ARG);
    mp4r_close(r);
    r = nullptr;
    EXPECT_EQ(mp4r_open_stream(s, u"abcd", &r), 0);
    mp4r_close(r);
    mp4io::close(s);
}

}  // namespace
