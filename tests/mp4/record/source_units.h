// Access units shaped as the live framer hands them to the rings: H.264 pictures cut
// at their first slice (4-byte start code first), tagged "HDV1" for IDR pictures,
// and single ADTS frames tagged "HDA1", with their times in ms. Made from peer
// encoder output, so that the peer decoder can say what the units decode to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/mp4/record/recorder.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/kernel/clock.h"
#include "testsupport.h"

namespace rectest {

namespace fs = std::filesystem;

// The reception as a recording sees it: the service received, its kind and its name.
struct ScriptedSource final : RecordSource {
    bool tuned = true;
    uint32_t channel = 7;
    bool video = true;
    const char* name = "News";
    bool tuned_service(uint32_t* c, bool* v) override
    {
        if (!tuned)
            return false;
        *c = channel;
        *v = video;
        return true;
    }
    const char* service_name(uint32_t) override { return name; }
};

struct Unit {
    char tag[5] = {};
    uint32_t time = 0;
    std::vector<uint8_t> bytes;
    bool video() const { return tag[2] == 'V'; }
};

struct Source {
    fs::path h264, aac;
    std::vector<Unit> units;  // in time order
    std::vector<uint8_t> sps, pps;
    size_t video_units = 0, audio_units = 0;
};

inline std::vector<std::pair<size_t, size_t>> nal_units(const std::vector<uint8_t>& b)
{
    std::vector<std::pair<size_t, size_t>> out;  // start code position, payload position
    for (size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            size_t sc = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
            out.push_back({sc, i + 3});
            i += 2;
        }
    }
    return out;
}

// Cuts an Annex-B stream written with access-unit delimiters into live-shaped units.
inline void split_video(const std::vector<uint8_t>& b, Source* s)
{
    auto nals = nal_units(b);
    std::vector<uint8_t> unit;
    bool key = false, in_picture = false;
    uint32_t index = 0;
    auto flush = [&]() {
        if (!unit.empty()) {
            Unit u;
            std::memcpy(u.tag, key ? "HDV1" : "HDV0", 4);
            u.time = index * 200 / 3;
            u.bytes = unit;
            s->units.push_back(u);
            ++s->video_units;
            ++index;
        }
        unit.clear();
        key = in_picture = false;
    };
    for (size_t k = 0; k < nals.size(); ++k) {
        const size_t begin = nals[k].second;
        size_t end = k + 1 < nals.size() ? nals[k + 1].first : b.size();
        const int type = b[begin] & 0x1F;
        if (type == 9) {
            flush();
            continue;
        }
        if (type == 7)
            s->sps.assign(b.begin() + begin, b.begin() + end);
        if (type == 8)
            s->pps.assign(b.begin() + begin, b.begin() + end);
        if (type == 1 || type == 5) {
            in_picture = true;
            key = key || type == 5;
        }
        if (in_picture) {
            const uint8_t sc[4] = {0, 0, 0, 1};
            unit.insert(unit.end(), sc, sc + 4);
            unit.insert(unit.end(), b.begin() + begin, b.begin() + end);
        }
    }
    flush();
}

inline std::vector<Unit> split_adts(const std::vector<uint8_t>& b, uint32_t rate)
{
    std::vector<Unit> out;
    uint32_t k = 0;
    for (size_t at = 0; at + 7 <= b.size();) {
        uint32_t n = ((b[at + 3] & 3u) << 11) | (uint32_t(b[at + 4]) << 3) | (b[at + 5] >> 5);
        if (n < 7 || at + n > b.size())
            break;
        Unit u;
        std::memcpy(u.tag, "HDA1", 4);
        u.time = uint32_t(uint64_t(k) * 1024 * 1000 / rate);
        u.bytes.assign(b.begin() + at, b.begin() + at + n);
        out.push_back(u);
        at += n;
        ++k;
    }
    return out;
}

// Seconds of a 320x240 15 fps picture (two slices a picture, an IDR every 15) and of
// 24 kHz stereo AAC-LC, made once per folder.
inline Source make_source(const fs::path& dir, int seconds)
{
    Source s;
    s.h264 = dir / "src.264";
    s.aac = dir / "src.aac";
    std::string t = std::to_string(seconds);
    auto v = qvtest::make_with_peer("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=15 -t " + t +
                                        " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 15"
                                        " -x264-params aud=1:slices=2 -bsf:v h264_mp4toannexb -f h264",
                                    s.h264);
    auto a = qvtest::make_with_peer("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t " +
                                        t + " -ac 2 -c:a aac -b:a 64k -f adts",
                                    s.aac);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(a.status, 0);
    std::vector<Unit> video;
    Source vs;
    split_video(qvtest::read_file(s.h264), &vs);
    std::vector<Unit> audio = split_adts(qvtest::read_file(s.aac), 24000);
    s.sps = vs.sps;
    s.pps = vs.pps;
    s.video_units = vs.units.size();
    s.audio_units = audio.size();
    size_t i = 0, j = 0;
    while (i < vs.units.size() || j < audio.size()) {
        if (j >= audio.size() || (i < vs.units.size() && vs.units[i].time <= audio[j].time))
            s.units.push_back(vs.units[i++]);
        else
            s.units.push_back(audio[j++]);
    }
    return s;
}

// The live store of parameter sets, as the framer fills it.
inline void set_param_sets(const Source& s)
{
    VideoParamSets& ps = stream_params().video;
    std::memset(&ps, 0, sizeof ps);
    std::memcpy(ps.sps, s.sps.data(), s.sps.size());
    ps.sps_length = int32_t(s.sps.size());
    ps.sps_found = 1;
    std::memcpy(ps.pps, s.pps.data(), s.pps.size());
    ps.pps_length = int32_t(s.pps.size());
    ps.pps_found = 1;
}

// Puts one unit into a ring, as the demultiplexer would.
inline void put_unit(RingBuffer* ring, const Unit& u)
{
    AccessUnitHeader h{};
    std::memcpy(h.tag, u.tag, 4);
    h.time_ms = u.time;
    h.length = uint32_t(u.bytes.size());
    ring_put(&h, u.bytes.data(), h.length, ring);
}

// Puts units into the recording ring, waiting while it is more than half full; then
// waits until the writer has taken everything. Gives up as soon as the recording has
// ended by itself (its writer takes nothing more), or when the writer has taken
// nothing for two seconds of the kernel clock.
inline void feed(RingBuffer* ring, const std::vector<Unit>& units, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, units.size());
    auto writer_gone = [](int waited) { return waited > 2000 || record_status() != kRecordRunning; };
    for (size_t i = from; i < to; ++i) {
        for (int waited = 0; ring_fill_percent(ring) > 50; ++waited) {
            if (writer_gone(waited))
                return;
            plat::sleep_ms(1);
        }
        put_unit(ring, units[i]);
    }
    AccessUnitHeader h{};
    for (int waited = 0; ring_peek_header(&h, ring) != 0 && !writer_gone(waited); ++waited)
        plat::sleep_ms(1);
}

}  // namespace rectest
