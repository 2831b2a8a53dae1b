// What the live output says it cannot show: the verdict on a stream's first SPS and PPS
// (size, field coding, sample format, entropy coding) and on a PMT's video stream type,
// each said once until the media start again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/play/events.h"
#include "media/play/stream_notice.h"

namespace {

// Exp-Golomb writer for hand-made parameter sets (no emulation prevention is needed
// for the values used here).
struct BitWriter {
    std::vector<uint8_t> bytes;
    int bits = 0;
    void u(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void ue(uint32_t v)
    {
        int n = 0;
        while ((v + 1) >> (n + 1))
            ++n;
        u(0, n);
        u(v + 1, n + 1);
    }
    std::vector<uint8_t> done()
    {
        u(1, 1);  // rbsp stop bit
        while (bits % 8)
            u(0, 1);
        return bytes;
    }
};

struct Sps {
    uint32_t profile = 66;
    uint32_t width = 320, height = 240;
    bool frames_only = true;
    uint32_t crop_bottom = 0;  // in chroma lines
};

std::vector<uint8_t> sps_nal(const Sps& s)
{
    BitWriter w;
    w.u(0x67, 8);
    w.u(s.profile, 8);
    w.u(s.profile == 66 ? 0x40 : 0, 8);  // constraint_set1 for Baseline
    w.u(30, 8);                          // level
    w.ue(0);                             // id
    if (s.profile == 100) {
        w.ue(1);  // 4:2:0
        w.ue(0);
        w.ue(0);
        w.u(0, 1);
        w.u(0, 1);  // no scaling matrices
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(2);  // poc type 2
    w.ue(1);  // num_ref_frames
    w.u(0, 1);
    w.ue(s.width / 16 - 1);
    w.ue(s.height / 16 / (s.frames_only ? 1 : 2) - 1);
    w.u(s.frames_only ? 1 : 0, 1);
    if (!s.frames_only)
        w.u(0, 1);  // mb_adaptive_frame_field_flag
    w.u(1, 1);      // direct_8x8_inference_flag
    w.u(s.crop_bottom ? 1 : 0, 1);
    if (s.crop_bottom) {
        w.ue(0);
        w.ue(0);
        w.ue(0);
        w.ue(s.crop_bottom);
    }
    w.u(0, 1);  // no VUI
    return w.done();
}

std::vector<uint8_t> pps_nal(bool cabac)
{
    BitWriter w;
    w.u(0x68, 8);
    w.ue(0);
    w.ue(0);
    w.u(cabac ? 1 : 0, 1);
    w.u(0, 1);
    w.ue(0);    // one slice group
    w.ue(0);    // num_ref_idx_l0_default_active_minus1
    w.ue(0);    // num_ref_idx_l1_default_active_minus1
    w.u(0, 3);  // weighted prediction
    w.ue(0);    // pic_init_qp_minus26
    w.ue(0);    // pic_init_qs_minus26
    w.ue(0);    // chroma_qp_index_offset
    w.u(4, 3);  // deblocking control, constrained intra, redundant picture counts
    w.u(1, 1);  // rbsp_stop_one_bit
    return w.done();
}

int g_posted = 0;
void count_event(EventTarget, uint32_t event, uint32_t) { g_posted += event == kStreamNoticeEvent; }

TEST(StreamNotice, H264ParameterSetsAgainstTheLiveDecodersRange)
{
    const struct {
        const char* what;
        Sps sps;
        bool cabac;
        const char* line;  // "" none
    } cases[] = {
        {"the broadcast's own", {66, 320, 240, true, 0}, false, ""},
        {"the largest it takes", {66, 800, 640, true, 0}, false, ""},
        {"full HD, cropped to 1080 lines",
         {66, 1920, 1088, true, 4},
         false,
         "video not shown: H.264 Constrained Baseline 1920x1080: larger than the 800x640 the live decoder shows"},
        {"one macroblock too wide",
         {66, 816, 240, true, 0},
         false,
         "video not shown: H.264 Constrained Baseline 816x240: larger than the 800x640"},
        {"field coding",
         {77, 720, 576, false, 0},
         false,
         "video not shown: H.264 Main 720x576: interlaced (field) coding"},
        {"CABAC", {100, 640, 352, true, 0}, true, "video not shown: H.264 High 640x352: CABAC entropy coding"},
    };
    broadcast_set_event_sink(count_event);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stream_notice_clear();
        g_posted = 0;
        const std::vector<uint8_t> sps = sps_nal(c.sps), pps = pps_nal(c.cabac);
        const bool said = stream_notice_h264(sps.data(), uint32_t(sps.size()), pps.data(), uint32_t(pps.size()));
        const std::string line = stream_notice_line();
        if (*c.line == 0) {
            EXPECT_FALSE(said);
            EXPECT_EQ(line, "");
            EXPECT_EQ(g_posted, 0);
        } else {
            EXPECT_TRUE(said);
            EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
            EXPECT_EQ(g_posted, 1);
            EXPECT_FALSE(stream_notice().screen.empty());
        }
    }
    broadcast_set_event_sink(nullptr);
}

TEST(StreamNotice, OtherVideoTypesAreSaidOnceUntilTheMediaStartAgain)
{
    broadcast_set_event_sink(count_event);
    stream_notice_clear();
    g_posted = 0;
    stream_notice_video_type(0x1B);  // H.264: nothing to say
    stream_notice_video_type(0x06);  // not a video type
    EXPECT_EQ(stream_notice_line(), "");
    stream_notice_video_type(0x02);
    stream_notice_video_type(0x24);  // the first notice stands
    EXPECT_EQ(stream_notice_line(), "video not shown: MPEG-2 video: the receiver shows H.264 video only");
    EXPECT_EQ(g_posted, 1);
    stream_notice_clear();
    stream_notice_video_type(0x24);
    EXPECT_EQ(stream_notice_line(), "video not shown: HEVC video: the receiver shows H.264 video only");
    broadcast_set_event_sink(nullptr);
    stream_notice_clear();
}

}  // namespace
