/*
 * Keeps at most one notice for the picture or the whole service and one for the sound, and words
 * them for a text line and for the screen. Findings about the programme map, the stream types and
 * the H.264 parameter sets come in from the reception side, and the first reason found stays until
 * stream_notice_clear, except that a whole-service notice yields to a picture notice. Each notice
 * that is stored posts an event, with 0 for the picture or service and 1 for the sound. All state
 * sits under one non-recursive lock, so no function here may call another that takes it while
 * holding it.
 */
#include "media/play/stream_notice.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "media/play/play_state.h"
#include "media/play/events.h"
#include "media/video/accel/h264hw.h"
#include "media/video/h264/params.h"

namespace {

// The RBSP of a NAL unit's payload (after its header byte).
std::vector<uint8_t> rbsp_of(const uint8_t* payload, uint32_t n)
{
    // Unescaping only removes bytes, so a buffer as long as the input is enough; it is then cut to
    // the length returned.
    std::vector<uint8_t> out(n);
    out.resize(h264::unescape_rbsp(payload, n, out.data()));
    return out;
}

// The constrained flag matters for profile 66 only. A number not listed is still named, so 144
// gives "profile 144".
std::string profile_name(uint32_t profile, bool constrained)
{
    switch (profile) {
    case 66: return constrained ? "Constrained Baseline" : "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4";
    default: return "profile " + std::to_string(profile);
    }
}

// Call without the notices lock held. With whole_service true the call is dropped if any notice is
// already set; with false it is dropped only if a picture notice is set, so it overwrites a
// whole-service one and posts a second event.
void set_notice(std::string what, std::string why, std::u16string screen, bool whole_service = false)
{
    {
        std::lock_guard g(g_runtime.notices.lock);
        // A notice that nothing plays gives way to one that says more (tables that come
        // late, after it was set).
        if (g_runtime.notices.notice.set && (whole_service || !g_runtime.notices.notice.whole_service))
            return;
        g_runtime.notices.notice.set = true;
        g_runtime.notices.notice.whole_service = whole_service;
        g_runtime.notices.notice.what = std::move(what);
        g_runtime.notices.notice.why = std::move(why);
        g_runtime.notices.notice.screen = std::move(screen);
    }
    // Posted after the lock is released: a receiver that read the notice within this call would
    // otherwise block on it.
    broadcast_post_event(EventTarget::MainWindow, kStreamNoticeEvent, 0);
}

// Widens byte by byte, which is right for ASCII only.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::u16string kHeadline = u"이 방송의 영상은 표시할 수 없습니다.";

}  // namespace

// Everything learnt about the last service goes in one step, so its programme map cannot explain a
// failure of the next. No event is posted.
void stream_notice_clear()
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.notice = StreamNotice{};
    g_runtime.notices.sound = StreamNotice{};
    g_runtime.notices.mpa_audio = false;
    g_runtime.notices.pmt_seen = g_runtime.notices.pmt_damaged = g_runtime.notices.pmt_playable = false;
    g_runtime.notices.pmt_unknown_type = 0;
}

// Counts only while no good table has come: stream_notice_nothing_played looks at it only when
// pmt_seen is false.
void stream_watch_pmt_damaged()
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.pmt_damaged = true;
}

// The latest table replaces what earlier ones said. An unknown_type of 0 means there is none to
// report.
void stream_watch_pmt(bool playable, uint8_t unknown_type)
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.pmt_seen = true;
    g_runtime.notices.pmt_playable = playable;
    g_runtime.notices.pmt_unknown_type = unknown_type;
}

// Picks the earliest link in the chain that failed: the table, then playable streams in it, then
// packets, then their content. A table seen with playable false and unknown type 0x06 gives "its
// streams are of type 0x06"; with type 0 the service counts as data only.
void stream_notice_nothing_played(bool packets_came)
{
    std::string why;
    std::u16string screen;
    {
        std::lock_guard g(g_runtime.notices.lock);
        const play_rt::NoticeState& n = g_runtime.notices;
        // A sound notice is enough to stop here too, though set_notice itself checks only the
        // other one.
        if (n.notice.set || n.sound.set)
            return;
        if (!n.pmt_seen && n.pmt_damaged) {
            why = "every copy of its programme map (PMT) fails its CRC";
            screen = u"프로그램 정보(PMT)가 손상되었습니다.";
        } else if (!n.pmt_seen) {
            why = "its programme map (PMT) never came";
            screen = u"프로그램 정보(PMT)가 수신되지 않습니다.";
        } else if (!n.pmt_playable && n.pmt_unknown_type != 0) {
            char type[8];
            std::snprintf(type, sizeof type, "0x%02X", unsigned(n.pmt_unknown_type));
            why = std::string("its streams are of type ") + type + ", which the receiver does not play";
            screen = u"지원하지 않는 스트림 형식(" + ascii(type) + u")입니다.";
        } else if (!n.pmt_playable) {
            why = "it carries data only, no pictures or sound";
            screen = u"데이터 서비스: 영상과 소리가 없습니다.";
        } else if (!packets_came) {
            why = "its streams are announced but none of them is sent";
            screen = u"영상과 소리가 방송되지 않습니다.";
        } else {
            why = "nothing that the receiver can play came in its streams";
            screen = u"재생할 수 있는 영상과 소리가 없습니다.";
        }
    }
    // set_notice takes the lock again, hence the block above. If another thread sets a picture
    // notice in between, this one is dropped.
    set_notice({}, why, screen, true);
}

void stream_notice_mpa_audio()
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.mpa_audio = true;
}

bool stream_notice_audio_is_mpa()
{
    std::lock_guard g(g_runtime.notices.lock);
    return g_runtime.notices.mpa_audio;
}

// Returns a copy, so the strings stay valid when another thread clears or replaces the notice.
StreamNotice stream_notice()
{
    std::lock_guard g(g_runtime.notices.lock);
    return g_runtime.notices.notice;
}

bool stream_notice_set()
{
    std::lock_guard g(g_runtime.notices.lock);
    return g_runtime.notices.notice.set;
}

// A whole-service notice has no what and is worded without it. A picture notice reads, for
// example, "video not shown: MPEG-2 video: the receiver shows H.264 video only".
std::string stream_notice_line()
{
    const StreamNotice n = stream_notice();
    if (!n.set)
        return {};
    return n.whole_service ? "service not played: " + n.why : "video not shown: " + n.what + ": " + n.why;
}

StreamNotice stream_sound_notice()
{
    std::lock_guard g(g_runtime.notices.lock);
    return g_runtime.notices.sound;
}

std::string stream_sound_notice_line()
{
    const StreamNotice n = stream_sound_notice();
    return n.set ? "sound not played: " + n.what + ": " + n.why : std::string();
}

// Both texts are read under one hold of the lock, so they belong to the same moment; the line
// break is added only when both are set.
std::u16string stream_notice_screen()
{
    std::lock_guard g(g_runtime.notices.lock);
    std::u16string text = g_runtime.notices.notice.set ? g_runtime.notices.notice.screen : std::u16string();
    if (g_runtime.notices.sound.set)
        text += (text.empty() ? u"" : u"\n") + g_runtime.notices.sound.screen;
    return text;
}

// Independent of the picture notice: both can be set at once. Later formats are ignored until the
// clear.
void stream_notice_audio_format(const std::string& what)
{
    {
        std::lock_guard g(g_runtime.notices.lock);
        if (g_runtime.notices.sound.set)
            return;
        g_runtime.notices.sound.set = true;
        g_runtime.notices.sound.what = what;
        g_runtime.notices.sound.why = "the receiver plays AAC in ADTS frames and MPEG audio only";
        g_runtime.notices.sound.screen = u"이 방송의 소리는 재생할 수 없습니다.\n" +
                                         std::u16string(what.begin(), what.end()) +
                                         u": ADTS 형식의 AAC와 MPEG 오디오만 재생합니다.";
    }
    broadcast_post_event(EventTarget::MainWindow, kStreamNoticeEvent, 1);
}

// An empty result means the type is not in this list, which stream_notice_video_type takes as
// nothing to report.
std::string stream_notice_type_name(uint8_t stream_type)
{
    switch (stream_type) {
    case 0x01: return "MPEG-1 video";
    case 0x02: return "MPEG-2 video";
    case 0x10: return "MPEG-4 Visual video";
    case 0x1B: return "H.264 video";
    case 0x24: return "HEVC video";
    case 0x42: return "AVS video";
    case 0xEA: return "VC-1 video";
    default: return {};
    }
}

// H.264 is passed over because its type alone does not settle the matter; stream_notice_h264
// judges it by its parameter sets.
void stream_notice_video_type(uint8_t stream_type)
{
    const std::string name = stream_notice_type_name(stream_type);
    if (name.empty() || stream_type == 0x1B)
        return;
    set_notice(name, "the receiver shows H.264 video only",
               kHeadline + u"\n" + ascii(name) + u": H.264 영상만 표시합니다.");
}

// Both sets start at their NAL header byte. True means a reason against showing the picture was
// found, even if an earlier notice kept its place; false also covers an SPS that cannot be read.
// The tests run in order and only the first reason is reported.
bool stream_notice_h264(const uint8_t* sps, uint32_t sps_length, const uint8_t* pps, uint32_t pps_length)
{
    // Four bytes are the NAL header, the profile, the constraint flags and the level.
    if (sps == nullptr || sps_length < 4)
        return false;
    const std::vector<uint8_t> sps_rbsp = rbsp_of(sps + 1, sps_length - 1);
    h264::Sps s;
    if (h264::parse_sps(sps_rbsp.data(), sps_rbsp.size(), h264::Tail::kIgnore, &s) != h264::Error::kNone)
        return false;
    const uint32_t width_mbs = uint32_t(s.pic_width_in_mbs_minus1) + 1;
    const uint32_t height_mbs = uint32_t(h264::frame_height(s)) / 16;
    const bool frames_only = s.frame_mbs_only_flag != 0;
    const h264::CropWindow crop = h264::crop_window(s);
    const uint32_t width = uint32_t(h264::frame_width(s) - crop.left - crop.right);
    const uint32_t height = uint32_t(h264::frame_height(s) - crop.top - crop.bottom);
    const uint32_t profile = uint32_t(s.profile_idc);

    const std::string what = "H.264 " + profile_name(profile, s.constraint_set_flag[1] != 0) + " " +
                             std::to_string(width) + "x" + std::to_string(height);
    const std::string max = std::to_string(H264HW_MAX_WIDTH) + "x" + std::to_string(H264HW_MAX_HEIGHT);
    // The limit applies to the coded size, while the text shows the cropped one: a 1920x1080
    // picture is coded as 68 macroblock rows, so 1088 lines are compared.
    if (16 * width_mbs > uint32_t(H264HW_MAX_WIDTH) || 16 * height_mbs > uint32_t(H264HW_MAX_HEIGHT)) {
        set_notice(what, "larger than the " + max + " the live decoder shows",
                   kHeadline + u"\n" + ascii(what) + u": " + ascii(max) + u"보다 큽니다.");
        return true;
    }
    // The flag is clear when the stream may use field coding, so it is refused without looking at
    // any picture.
    if (!frames_only) {
        set_notice(what, "interlaced (field) coding, which the live decoder does not decode",
                   kHeadline + u"\n" + ascii(what) + u": 필드 부호화는 표시하지 않습니다.");
        return true;
    }
    // Only 4:2:0 with 8 bits per sample and no scaling matrices in the SPS passes.
    if (s.chroma_format_idc != 1 || s.bit_depth_luma_minus8 != 0 || s.bit_depth_chroma_minus8 != 0 ||
        s.seq_scaling_matrix_present_flag) {
        set_notice(what, "a sample format or scaling matrices the live decoder does not decode",
                   kHeadline + u"\n" + ascii(what) + u": 지원하지 않는 표본 형식입니다.");
        return true;
    }
    // The PPS is optional: without one, or with one that does not parse, the entropy coding goes
    // unjudged and the result is false.
    if (pps != nullptr && pps_length >= 2) {
        const std::vector<uint8_t> pps_rbsp = rbsp_of(pps + 1, pps_length - 1);
        h264::Pps p;
        if (h264::parse_pps(pps_rbsp.data(), pps_rbsp.size(), h264::Tail::kIgnore, nullptr, &p) == h264::Error::kNone &&
            p.entropy_coding_mode_flag) {
            set_notice(what, "CABAC entropy coding, which the live decoder does not decode (CAVLC only)",
                       kHeadline + u"\n" + ascii(what) + u": CABAC 부호화는 표시하지 않습니다.");
            return true;
        }
    }
    return false;
}
