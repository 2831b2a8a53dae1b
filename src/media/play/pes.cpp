#include "media/play/pes.h"
#include "media/play/play_state.h"
#include "media/play/stream_notice.h"

#include <cstring>

#include "media/play/av_clock.h"
#include "media/play/ring.h"

plat::Seam<StreamParams>& stream_params_seam()
{
    static StreamParams standin{};
    static plat::Seam<StreamParams> seam("stream_params", standin);
    return seam;
}

using play_rt::AudioAssembly;
using play_rt::VideoAssembly;

namespace {

constexpr uint32_t kPacketSize = 188;

constexpr uint32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};

constexpr uint8_t kAcceptedAdts[][3] = {
    {0xF9, 0x5C, 0x80},
    {0xF9, 0x58, 0x80},
    {0xF8, 0x58, 0x40},
    {0xF9, 0x58, 0x40},
    {0xF8, 0x4C, 0x80},
    {0xF8, 0x58, 0x80},
    {0xF9, 0x60, 0x80},
    {0xF9, 0x60, 0x40},
    {0xF8, 0x60, 0x80},
    {0xF8, 0x60, 0x40},
    {0xF9, 0x64, 0x80},
    {0xF9, 0x64, 0x40},
    {0xF8, 0x64, 0x80},
    {0xF8, 0x64, 0x40},
    // 48 kHz without CRC, and mono with it; 44.1 and 32 kHz: the AAC-LC of other
    // broadcasts and of files made by common tools.
    {0xF9, 0x4C, 0x80},
    {0xF9, 0x4C, 0x40},
    {0xF8, 0x4C, 0x40},
    {0xF9, 0x50, 0x80},
    {0xF9, 0x50, 0x40},
    {0xF8, 0x50, 0x80},
    {0xF8, 0x50, 0x40},
    {0xF9, 0x54, 0x80},
    {0xF9, 0x54, 0x40},
    {0xF8, 0x54, 0x80},
    {0xF8, 0x54, 0x40},
};

uint8_t continuity_of(const uint8_t* packet) { return packet[3] & 0x0F; }
bool unit_start(const uint8_t* packet) { return (packet[1] & 0x40) != 0; }

uint32_t frame_length(const uint8_t* h)
{
    return (static_cast<uint32_t>(h[3] & 0x03) << 11) | (static_cast<uint32_t>(h[4]) << 3) | (h[5] >> 5);
}

// The next start code at or after from, within [0, end): where it begins (at its
// leading zero when it is the 4-byte 00 00 00 01, else at the 00 00 01 that other
// multiplexers' and encoders' units also use), -1 when there is none. *nal is the
// offset of the NAL header after it.
int32_t next_start_code(const uint8_t* b, uint32_t from, uint32_t end, uint32_t* nal)
{
    for (uint32_t i = from; i + 3 <= end; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            *nal = i + 3;
            return static_cast<int32_t>(i > from && b[i - 1] == 0 ? i - 1 : i);
        }
    return -1;
}

void store_param_set(const uint8_t* b, uint32_t end, int nal_type, uint8_t* dst, int32_t* len, int32_t* found)
{
    int32_t last = -1;
    uint32_t nal = 0;
    for (int32_t at = next_start_code(b, 0, end, &nal); at >= 0; at = next_start_code(b, nal, end, &nal))
        if (nal < end && (b[nal] & 0x1F) == nal_type)
            last = static_cast<int32_t>(nal);
    if (last < 0)
        return;
    const uint32_t start = static_cast<uint32_t>(last);
    const int32_t next = next_start_code(b, start, end, &nal);
    uint32_t n = (next < 0 ? end : static_cast<uint32_t>(next)) - start;
    if (n > 128)
        n = 128;
    std::memcpy(dst, b + start, n);
    *len = static_cast<int32_t>(n);
    *found = 1;
}

// How long an ADTS frame plays: 42 ms for each raw data block it holds at the
// broadcast's rates (24 kHz and below); at the higher rates of other broadcasts the
// block's 1024 samples last less.
uint32_t adts_frame_ms(const uint8_t* h)
{
    const uint32_t blocks = (h[6] & 3u) + 1;
    const uint32_t s = (h[2] >> 2) & 0x0F;
    const uint32_t rate = s < 13 ? kAdtsRates[s] : 0;
    return rate > 24000 ? blocks * 1024000 / rate : kAdtsFrameMs * blocks;
}

void put_audio_frame(const uint8_t* frame, uint32_t length, uint32_t time, uint32_t frame_ms)
{
    AccessUnitHeader h{{'H', 'D', 'A', '1'}, time, length};
    ring_put(&h, frame, length, &media_rings().audio);
    g_runtime.pes.units_put = true;
    g_runtime.pes.audio.last_time = time;
    g_runtime.pes.audio.last_frame_ms = frame_ms;
    g_runtime.pes.audio.have_last = true;
}

// An MPEG audio frame header (Layers I to III, MPEG-1, MPEG-2 and 2.5): the frame's
// length in bytes and how long it plays; 0 when the 4 bytes are not such a header
// (an ADTS header, layer 0, is not).
uint32_t mpa_frame_length(const uint8_t* h, uint32_t* ms)
{
    static constexpr uint16_t kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const uint32_t version = (h[1] >> 3) & 3;      // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t layer = 4 - ((h[1] >> 1) & 3);  // 4: the ADTS layer 0
    const uint32_t bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return 0;
    const uint32_t kbps = kKbps[version == 3 ? 0 : 1][layer - 1][bitrate_index];
    const uint32_t rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const uint32_t samples = layer == 1 ? 384 : (layer == 3 && version != 3) ? 576 : 1152;
    *ms = samples * 1000 / rate;
    if (layer == 1)
        return (12 * kbps * 1000 / rate + padding) * 4;
    return samples / 8 * kbps * 1000 / rate + padding;
}

// An MPEG audio frame starts at h, and so does the next one (of the same version,
// layer and sampling frequency). A frame whose successor lies beyond the `available`
// bytes is taken only at the start of the PES payload, where an aligned frame begins:
// elsewhere four bytes of other data could pass for a header.
bool mpa_sync_at(const uint8_t* h, uint32_t available, bool payload_start)
{
    uint32_t ms = 0;
    const uint32_t n = mpa_frame_length(h, &ms);
    if (n < 8)
        return false;
    if (n + 4 > available)
        return payload_start;
    const uint8_t* next = h + n;
    return mpa_frame_length(next, &ms) != 0 && (next[1] & 0xFE) == (h[1] & 0xFE) && (next[2] & 0x0C) == (h[2] & 0x0C);
}

// The frame at h in the stream's kind (ADTS or MPEG audio): its length, 0 when the
// header is not accepted, and how long it plays.
uint32_t frame_at(const uint8_t* h, uint32_t* ms)
{
    if (g_runtime.pes.audio.mpa)
        return mpa_frame_length(h, ms);
    if (!pes_adts_header_check(h))
        return 0;
    *ms = adts_frame_ms(h);
    return frame_length(h);
}

void lose_sync()
{
    g_runtime.pes.audio.synchronised = false;
    g_runtime.pes.audio.carried = 0;
}

// The previous PES at the start of the next: routed when it holds what it announced,
// or, of unbounded length (0), whatever it collected.
void route_if_complete_and_reset()
{
    const AudioAssembly& a = g_runtime.pes.audio;
    if (a.announced != 0 ? a.fill == a.announced : a.fill > 0)
        demux_route_es();
}

// Starts a new audio PES from this packet's payload; true when it parsed.
bool audio_begin(const uint8_t* packet, uint32_t off)
{
    const uint32_t avail = kPacketSize - off;
    uint32_t pts = 0, hlen = 0, plen = 0;
    if (pes_header_parse(packet + off, avail, &pts, &hlen, &plen) != 0 || hlen > avail) {
        g_runtime.pes.audio.waiting = true;
        g_runtime.pes.audio.in_progress = false;
        return false;
    }
    g_runtime.pes.audio.time_ms = pts / 45;
    g_runtime.pes.audio.announced = plen;
    g_runtime.pes.audio.fill = avail - hlen;
    std::memcpy(g_runtime.pes.audio.buffer, packet + off + hlen, g_runtime.pes.audio.fill);
    g_runtime.pes.audio.continuity = continuity_of(packet);
    g_runtime.pes.audio.waiting = false;
    g_runtime.pes.audio.in_progress = true;
    return true;
}

}  // namespace

int pes_header_parse(const uint8_t* pes, uint32_t available, uint32_t* pts_out, uint32_t* header_length_out,
                     uint32_t* payload_length_out)
{
    if (available < 9)
        return available >= 3 && (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) ? -1 : -3;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1)
        return -1;
    if (pes[3] < 0xBA)
        return -2;
    const uint32_t packet_length = static_cast<uint32_t>(pes[4]) << 8 | pes[5];
    const uint32_t header_data = pes[8];
    if ((pes[7] & 0x80) != 0) {
        if (available < 14)
            return -3;
        const uint8_t* p = pes + 9;
        const uint64_t pts = (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
                             (static_cast<uint64_t>(p[2] & 0xFE) << 14) | (static_cast<uint64_t>(p[3]) << 7) |
                             (p[4] >> 1);
        *pts_out = static_cast<uint32_t>(pts >> 1);
    }
    *header_length_out = header_data + 9;
    // A PES of unbounded length (0, video) or one shorter than its own header
    // announces nothing that can be completed.
    *payload_length_out = packet_length >= header_data + 3 ? packet_length - header_data - 3 : 0;
    return 0;
}

void pes_reset()
{
    g_runtime.pes.video.discard = true;
    g_runtime.pes.video.previous_invalid = false;
    g_runtime.pes.video.fill = g_runtime.pes.video.announced = 0;
    g_runtime.pes.video.passed_on = false;
    g_runtime.pes.audio.waiting = true;
    g_runtime.pes.audio.in_progress = false;
    g_runtime.pes.audio.fill = g_runtime.pes.audio.announced = 0;
    g_runtime.pes.audio.synchronised = false;
    g_runtime.pes.audio.carried = 0;
    g_runtime.pes.audio.first_time_seen = false;
    g_runtime.pes.audio.have_last = false;
    std::memset(&stream_params().video, 0, sizeof stream_params().video);
    std::memset(&stream_params().audio, 0, sizeof stream_params().audio);
    stream_notice_clear();
    g_runtime.pes.video_checked = false;
    g_runtime.pes.packets_came = g_runtime.pes.units_put = false;
}

void pes_watch_service()
{
    if (!g_runtime.pes.units_put)
        stream_notice_nothing_played(g_runtime.pes.packets_came);
}

namespace {

// A unit whose PES announced its length goes to the ring as soon as that many bytes
// are in, rather than when the next unit starts: a frame period sooner, which is what
// the first picture after a tune waits for.
void pass_on_when_whole()
{
    if (g_runtime.pes.video.announced == 0 || g_runtime.pes.video.fill != g_runtime.pes.video.announced ||
        g_runtime.pes.video.passed_on)
        return;
    pes_to_es();
    g_runtime.pes.video.passed_on = true;
}

// Video the live decoder cannot take is said once, from the first SPS and PPS in the
// first bytes of a unit (also of units too large for the ring), each taken once a later
// start code (of three or four bytes) ends it.
void check_video_params()
{
    constexpr uint32_t kLookMax = 4096;
    if (g_runtime.pes.video_checked || g_runtime.pes.video.fill > kLookMax)
        return;
    const uint8_t* b = g_runtime.pes.video.buffer;
    const uint32_t n = g_runtime.pes.video.fill;
    const uint8_t* nal[2] = {nullptr, nullptr};  // SPS, PPS
    uint32_t nal_length[2] = {0, 0};
    int32_t open_type = -1;
    uint32_t open_at = 0;
    for (uint32_t i = 0; i + 3 <= n; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        uint32_t end = i;
        if (end > 0 && b[end - 1] == 0)
            --end;
        if ((open_type == 7 || open_type == 8) && nal[open_type - 7] == nullptr) {
            nal[open_type - 7] = b + open_at;
            nal_length[open_type - 7] = end - open_at;
        }
        open_at = i + 3;
        open_type = open_at < n ? (b[open_at] & 0x1F) : -1;
    }
    if (nal[0] == nullptr || nal[1] == nullptr)
        return;
    g_runtime.pes.video_checked = true;
    stream_notice_h264(nal[0], nal_length[0], nal[1], nal_length[1]);
}

}  // namespace

void pes_video_packet(const uint8_t* packet, uint32_t off, bool key_unit)
{
    if (off >= kPacketSize)
        return;
    g_runtime.pes.packets_came = true;
    const uint32_t avail = kPacketSize - off;
    const uint8_t cc = continuity_of(packet);
    if (!unit_start(packet)) {
        if (g_runtime.pes.video.discard)
            return;
        if (cc != ((g_runtime.pes.video.continuity + 1) & 0x0F) || g_runtime.pes.video.fill + avail > kVideoUnitMax) {
            g_runtime.pes.video.discard = true;
            g_runtime.pes.video.previous_invalid = true;
            return;
        }
        std::memcpy(g_runtime.pes.video.buffer + g_runtime.pes.video.fill, packet + off, avail);
        g_runtime.pes.video.fill += avail;
        g_runtime.pes.video.continuity = cc;
        check_video_params();
        pass_on_when_whole();
        return;
    }
    uint32_t pts = 0, hlen = 0, plen = 0;
    if (pes_header_parse(packet + off, avail, &pts, &hlen, &plen) != 0 || hlen > avail) {
        g_runtime.pes.video.discard = true;
        return;
    }
    if (g_runtime.pes.video.discard) {
        if (!key_unit)
            return;
        g_runtime.pes.video.discard = false;
    } else if (!g_runtime.pes.video.previous_invalid && !g_runtime.pes.video.passed_on &&
               (g_runtime.pes.video.announced == 0 ? g_runtime.pes.video.fill > 0
                                                   : g_runtime.pes.video.fill == g_runtime.pes.video.announced)) {
        // A unit of unbounded length (PES_packet_length 0, how most multiplexers write
        // video) ends where the next one starts.
        pes_to_es();
    }
    g_runtime.pes.video.time_ms = pts / 45;
    g_runtime.pes.video.announced = plen;
    std::memcpy(g_runtime.pes.video.header.tag, key_unit ? "HDV1" : "HDV0", 4);
    g_runtime.pes.video.header.time_ms = g_runtime.pes.video.time_ms;
    g_runtime.pes.video.fill = avail - hlen;
    std::memcpy(g_runtime.pes.video.buffer, packet + off + hlen, g_runtime.pes.video.fill);
    g_runtime.pes.video.previous_invalid = false;
    g_runtime.pes.video.continuity = cc;
    g_runtime.pes.video.passed_on = false;
    check_video_params();
    pass_on_when_whole();
}

void pes_to_es()
{
    uint8_t* const b = g_runtime.pes.video.buffer;
    uint32_t length = g_runtime.pes.video.fill;
    const bool key = g_runtime.pes.video.header.tag[3] == '1';
    const int wanted = key ? 5 : 1;
    uint32_t slice = length, nal = 0;
    for (int32_t at = next_start_code(b, 0, length, &nal); at >= 0; at = next_start_code(b, nal, length, &nal)) {
        if (nal < length && (b[nal] & 0x1F) == wanted) {
            slice = static_cast<uint32_t>(at);
            break;
        }
    }
    VideoParamSets& ps = stream_params().video;
    if (!(ps.sps_found && ps.pps_found)) {
        store_param_set(b, slice, 7, ps.sps, &ps.sps_length, &ps.sps_found);
        store_param_set(b, slice, 8, ps.pps, &ps.pps_length, &ps.pps_found);
    }
    // The unit goes on behind a 4-byte start code, which the decoding thread writes
    // over and reads the NAL header after: a 3-byte one gets its leading zero in the
    // byte before it (no longer needed), or the unit moves up by one.
    if (slice < length && nal == slice + 3) {
        if (slice > 0) {
            b[--slice] = 0;
        } else if (length < kVideoUnitMax) {
            std::memmove(b + 1, b, length);
            b[0] = 0;
            ++length;
        }
    }
    AccessUnitHeader h = g_runtime.pes.video.header;
    h.length = length - slice;
    ring_put_keyed(&h, b + slice, length - slice, &media_rings().video);
    g_runtime.pes.units_put |= length > slice;
}

int pes_adts_header_check(const uint8_t* h)
{
    if (h[0] != 0xFF)
        return 0;
    // The MPEG-4 identifier (bit 3 clear) is taken as the MPEG-2 one: the header is
    // otherwise the same, and broadcasts of other kinds send it.
    const uint8_t id_byte = static_cast<uint8_t>(h[1] | 0x08);
    bool ok = false;
    for (const auto& a : kAcceptedAdts)
        if (id_byte == a[0] && h[2] == a[1] && h[3] == a[2]) {
            ok = true;
            break;
        }
    if (!ok)
        return 0;
    AudioStreamParams& p = stream_params().audio;
    const uint32_t s = (h[2] >> 2) & 0x0F;
    const uint32_t c = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    p.adts_header_length = (h[1] & 0x01) ? 7 : 9;
    p.sampling_index = static_cast<uint8_t>(s);
    p.sample_rate = s < 13 ? kAdtsRates[s] : 0;
    p.channel_config = static_cast<uint8_t>(c);
    if (p.config_length == 0) {
        const uint32_t v = 0x28001400u | ((s << 8 | c << 4 | s) << 15);
        p.config[0] = static_cast<uint8_t>(v >> 24);
        p.config[1] = static_cast<uint8_t>(v >> 16);
        p.config[2] = static_cast<uint8_t>(v >> 8);
        p.config_length = 3;
    }
    return 1;
}

int demux_route_es()
{
    AudioAssembly& a = g_runtime.pes.audio;
    const uint8_t* d = a.buffer;
    const uint32_t length = a.fill;
    uint32_t pos = 0;
    if (!a.synchronised) {
        bool found = false;
        for (uint32_t i = 0; i + 7 <= length; ++i)
            if (pes_adts_header_check(d + i)) {
                pos = i;
                found = true;
                a.mpa = false;
                break;
            }
        // Broadcasts of other kinds carry MPEG audio frames instead.
        for (uint32_t i = 0; !found && i + 4 <= length; ++i)
            if (mpa_sync_at(d + i, length - i, i == 0)) {
                pos = i;
                found = true;
                a.mpa = true;
                stream_notice_mpa_audio();
            }
        if (!found)
            return 0;
        a.synchronised = true;
        a.carried = 0;
        if (!a.first_time_seen) {
            a.first_time_seen = true;
            a.first_time = a.time_ms;
            if (!av_clock_started())
                av_clock_start(a.time_ms - 1000);
        }
    }
    const uint32_t header = a.mpa ? 4 : 7;
    if (a.carried > 0) {
        if (a.carried < header) {
            const uint32_t need = header - a.carried;
            if (length - pos < need) {
                std::memcpy(a.carry + a.carried, d + pos, length - pos);
                a.carried += length - pos;
                return 1;
            }
            std::memcpy(a.carry + a.carried, d + pos, need);
            a.carried += need;
            pos += need;
        }
        uint32_t frame_ms = 0;
        const uint32_t flen = frame_at(a.carry, &frame_ms);
        if (flen < 8 || flen >= kAdtsCarryMax) {
            lose_sync();
            return 0;
        }
        const uint32_t need = flen - a.carried;
        if (length - pos < need) {
            if (a.carried + (length - pos) >= kAdtsCarryMax) {
                lose_sync();
                return 0;
            }
            std::memcpy(a.carry + a.carried, d + pos, length - pos);
            a.carried += length - pos;
            return 1;
        }
        std::memcpy(a.carry + a.carried, d + pos, need);
        pos += need;
        // A PES time belongs to the first frame that starts in the PES, so the frame
        // completed here follows the last one put.
        const uint32_t t = a.have_last ? a.last_time + a.last_frame_ms : a.time_ms - frame_ms;
        put_audio_frame(a.carry, flen, t, frame_ms);
        a.carried = 0;
    }
    // Frames of several raw data blocks play longer: each frame's time follows
    // those before it in the PES.
    uint32_t offset_ms = 0;
    while (pos < length) {
        const uint32_t left = length - pos;
        if (left < header) {
            std::memcpy(a.carry, d + pos, left);
            a.carried = left;
            return 1;
        }
        uint32_t frame_ms = 0;
        const uint32_t flen = frame_at(d + pos, &frame_ms);
        // A frame shorter than its own header would never advance.
        if (flen < header || flen >= kAdtsCarryMax) {
            lose_sync();
            return 0;
        }
        if (flen > left) {
            std::memcpy(a.carry, d + pos, left);
            a.carried = left;
            return 1;
        }
        put_audio_frame(d + pos, flen, a.time_ms + offset_ms, frame_ms);
        offset_ms += frame_ms;
        pos += flen;
    }
    return 1;
}

void pes_audio_packet(const uint8_t* packet, uint32_t off)
{
    if (off >= kPacketSize)
        return;
    g_runtime.pes.packets_came = true;
    const uint32_t avail = kPacketSize - off;
    const uint8_t cc = continuity_of(packet);
    AudioAssembly& a = g_runtime.pes.audio;
    if (!unit_start(packet)) {
        if (a.in_progress && cc == ((a.continuity + 1) & 0x0F) && a.fill + avail <= kAudioPesMax) {
            std::memcpy(a.buffer + a.fill, packet + off, avail);
            a.fill += avail;
            a.continuity = cc;
        } else {
            a.waiting = true;
            a.in_progress = false;
        }
        return;
    }
    const bool was_waiting = a.waiting;
    const uint8_t previous_cc = a.continuity;
    if (!was_waiting && a.in_progress)
        route_if_complete_and_reset();
    a.in_progress = false;
    if (!audio_begin(packet, off))
        return;
    // Bytes after the announced end of the PES are not part of it.
    if (a.announced != 0 && a.fill > a.announced)
        a.fill = a.announced;
    if (a.fill == a.announced && a.announced != 0) {
        if (was_waiting || cc == ((previous_cc + 1) & 0x0F)) {
            demux_route_es();
            a.in_progress = false;
            a.announced = 0;
        }
    }
}
