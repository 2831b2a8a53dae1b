#include "media/play/stream_notice.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "media/play/play_state.h"
#include "media/play/events.h"
#include "media/video/accel/h264hw.h"

namespace {

// Exp-Golomb reader over an RBSP (emulation prevention bytes removed); reads past the
// end give zeros and mark it.
struct Rbsp {
    std::vector<uint8_t> bytes;
    size_t pos = 0;  // bits
    bool overrun = false;

    Rbsp(const uint8_t* p, uint32_t n)
    {
        int zeros = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (zeros >= 2 && p[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[i] == 0 ? zeros + 1 : 0;
            bytes.push_back(p[i]);
        }
    }
    uint32_t bit()
    {
        if (pos >= bytes.size() * 8) {
            overrun = true;
            return 0;
        }
        const uint32_t b = bytes[pos >> 3] >> (7 - (pos & 7)) & 1;
        ++pos;
        return b;
    }
    uint32_t u(int n)
    {
        uint32_t v = 0;
        while (n-- > 0)
            v = v << 1 | bit();
        return v;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (bit() == 0 && !overrun && zeros < 32)
            ++zeros;
        return zeros >= 32 ? 0 : ((1u << zeros) - 1) + u(zeros);
    }
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
};

void skip_scaling_list(Rbsp& r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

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
    broadcast_post_event(EventTarget::MainWindow, kStreamNoticeEvent, 0);
}

std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::u16string kHeadline = u"이 방송의 영상은 표시할 수 없습니다.";

}  // namespace

void stream_notice_clear()
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.notice = StreamNotice{};
    g_runtime.notices.sound = StreamNotice{};
    g_runtime.notices.mpa_audio = false;
    g_runtime.notices.pmt_seen = g_runtime.notices.pmt_damaged = g_runtime.notices.pmt_playable = false;
    g_runtime.notices.pmt_unknown_type = 0;
}

void stream_watch_pmt_damaged()
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.pmt_damaged = true;
}

void stream_watch_pmt(bool playable, uint8_t unknown_type)
{
    std::lock_guard g(g_runtime.notices.lock);
    g_runtime.notices.pmt_seen = true;
    g_runtime.notices.pmt_playable = playable;
    g_runtime.notices.pmt_unknown_type = unknown_type;
}

void stream_notice_nothing_played(bool packets_came)
{
    std::string why;
    std::u16string screen;
    {
        std::lock_guard g(g_runtime.notices.lock);
        const play_rt::NoticeState& n = g_runtime.notices;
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

std::u16string stream_notice_screen()
{
    std::lock_guard g(g_runtime.notices.lock);
    std::u16string text = g_runtime.notices.notice.set ? g_runtime.notices.notice.screen : std::u16string();
    if (g_runtime.notices.sound.set)
        text += (text.empty() ? u"" : u"\n") + g_runtime.notices.sound.screen;
    return text;
}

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

void stream_notice_video_type(uint8_t stream_type)
{
    const std::string name = stream_notice_type_name(stream_type);
    if (name.empty() || stream_type == 0x1B)
        return;
    set_notice(name, "the receiver shows H.264 video only",
               kHeadline + u"\n" + ascii(name) + u": H.264 영상만 표시합니다.");
}

bool stream_notice_h264(const uint8_t* sps, uint32_t sps_length, const uint8_t* pps, uint32_t pps_length)
{
    if (sps == nullptr || sps_length < 4)
        return false;
    Rbsp r(sps + 1, sps_length - 1);  // after the NAL header byte
    const uint32_t profile = r.u(8);
    const uint32_t constraints = r.u(8);
    r.u(8);  // level
    r.ue();  // id
    uint32_t chroma = 1, depth_luma = 0, depth_chroma = 0;
    bool scaling = false;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134) {
        chroma = r.ue();
        if (chroma == 3)
            r.u(1);
        depth_luma = r.ue();
        depth_chroma = r.ue();
        r.u(1);
        if (r.u(1)) {
            scaling = true;
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (r.u(1))
                    skip_scaling_list(r, i < 6 ? 16 : 64);
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    const uint32_t poc_type = r.ue();
    if (poc_type == 0) {
        r.ue();
    } else if (poc_type == 1) {
        r.u(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle && i < 256; ++i)
            r.se();
    }
    r.ue();  // num_ref_frames
    r.u(1);
    const uint32_t width_mbs = r.ue() + 1;
    const uint32_t height_units = r.ue() + 1;
    const uint32_t frames_only = r.u(1);
    const uint32_t height_mbs = height_units * (frames_only ? 1 : 2);
    if (!frames_only)
        r.u(1);  // mb_adaptive_frame_field_flag
    r.u(1);      // direct_8x8_inference_flag
    uint32_t crop[4] = {};
    if (r.u(1))
        for (uint32_t& c : crop)
            c = r.ue();
    if (r.overrun)
        return false;
    const uint32_t crop_x = chroma == 3 ? 1 : 2, crop_y = (chroma == 1 ? 2 : 1) * (frames_only ? 1 : 2);
    uint32_t width = 16 * width_mbs, height = 16 * height_mbs;
    if ((crop[0] + crop[1]) * crop_x < width)
        width -= (crop[0] + crop[1]) * crop_x;
    if ((crop[2] + crop[3]) * crop_y < height)
        height -= (crop[2] + crop[3]) * crop_y;

    const std::string what = "H.264 " + profile_name(profile, (constraints & 0x40) != 0) + " " + std::to_string(width) +
                             "x" + std::to_string(height);
    const std::string max = std::to_string(H264HW_MAX_WIDTH) + "x" + std::to_string(H264HW_MAX_HEIGHT);
    if (16 * width_mbs > uint32_t(H264HW_MAX_WIDTH) || 16 * height_mbs > uint32_t(H264HW_MAX_HEIGHT)) {
        set_notice(what, "larger than the " + max + " the live decoder shows",
                   kHeadline + u"\n" + ascii(what) + u": " + ascii(max) + u"보다 큽니다.");
        return true;
    }
    if (!frames_only) {
        set_notice(what, "interlaced (field) coding, which the live decoder does not decode",
                   kHeadline + u"\n" + ascii(what) + u": 필드 부호화는 표시하지 않습니다.");
        return true;
    }
    if (chroma != 1 || depth_luma != 0 || depth_chroma != 0 || scaling) {
        set_notice(what, "a sample format or scaling matrices the live decoder does not decode",
                   kHeadline + u"\n" + ascii(what) + u": 지원하지 않는 표본 형식입니다.");
        return true;
    }
    if (pps != nullptr && pps_length >= 2) {
        Rbsp p(pps + 1, pps_length - 1);
        p.ue();
        p.ue();
        if (p.u(1) && !p.overrun) {
            set_notice(what, "CABAC entropy coding, which the live decoder does not decode (CAVLC only)",
                       kHeadline + u"\n" + ascii(what) + u": CABAC 부호화는 표시하지 않습니다.");
            return true;
        }
    }
    return false;
}
