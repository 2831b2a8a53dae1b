// The recorder tests' common parts: the source units, the peer-tool probes, the
// file layout checks and the fixture that points the phone root at a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "driven_clock.h"

#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/record/record_format.h"
#include "media/mp4/record/recorder.h"
#include "media/play/events.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "source_units.h"

namespace rectest {

namespace fs = std::filesystem;

inline std::mutex g_events_mutex;
inline std::vector<uint32_t> g_events;

inline void collect(EventTarget, uint32_t event, uint32_t)
{
    std::lock_guard lock(g_events_mutex);
    g_events.push_back(event);
}

inline std::vector<uint32_t> events()
{
    std::lock_guard lock(g_events_mutex);
    return g_events;
}

inline rectest::ScriptedSource g_source;

// One source for the whole suite.
inline const Source& source()
{
    static Source s = rectest::make_source(qvtest::scratch_dir("rec_source"), 6);
    return s;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            out.push_back(l);
    return out;
}

// The MD5 column of ffmpeg's framemd5 output.
inline std::vector<std::string> frame_md5s(const std::string& input_args)
{
    auto r = qvtest::run("ffmpeg -nostdin -v error " + input_args + " -f framemd5 -");
    std::vector<std::string> out;
    for (auto& l : lines(r.output))
        out.push_back(l.substr(l.rfind(',') + 1));
    return out;
}

inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// The writer runs on a driven clock: its pauses for an empty ring and the test's for a
// full one take no real time.
class Recorder : public ::testing::Test {
protected:
    fs::path root, folder;
    std::optional<qvtest::DrivenClock> clock;

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        clock.emplace();
        root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        plat::set_disk_free_override(uint64_t(1) << 32);
        broadcast_set_event_sink(collect);
        {
            std::lock_guard lock(g_events_mutex);
            g_events.clear();
        }
        g_source = rectest::ScriptedSource{};
        record_source_seam().connect(&g_source);
        rectest::set_param_sets(source());
    }
    void TearDown() override
    {
        record_stop(0);
        plat::set_disk_free_override(std::nullopt);
        broadcast_set_event_sink(nullptr);
        clock.reset();
    }

    // Starts a recording; the host path of its file.
    fs::path start(uint32_t duration_limit_s = 0)
    {
        RecordRequest req;
        req.duration_limit_s = duration_limit_s;
        EXPECT_EQ(record_start(&req), 1);
        record_set_state(RECORD_ACTIVE);
        std::u16string name(req.name);
        return folder / std::string(name.begin(), name.end());
    }
    // Waits for the writer to stop by itself (a limit).
    void wait_for_status_change()
    {
        for (int i = 0; i < 5000 && record_status() == kRecordRunning; ++i)
            plat::sleep_ms(1);
    }
};

struct Probe {
    std::string video_codec, audio_codec;
    long video_frames = -1, audio_frames = -1;
    double duration = 0;
    std::string errors;            // what ffprobe said of the file (empty: nothing wrong)
    std::vector<bool> video_keys;  // the key flag of each packet of the first video stream
};

// One ffprobe run: the streams' codecs and packet counts, the container's duration,
// the first video stream's packets' key flags, and ffprobe's complaints.
inline Probe probe(const fs::path& p)
{
    Probe r;
    const auto out = qvtest::run_apart("ffprobe -v error -count_packets -show_entries "
                                       "stream=index,codec_type,codec_name,nb_read_packets:format=duration:"
                                       "packet=stream_index,flags -of compact " +
                                       q(p));
    r.errors = out.errors;
    // "section|key=value|key=value" lines
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> sections;
    for (auto& l : lines(out.output)) {
        std::map<std::string, std::string> fields;
        std::istringstream in(l);
        std::string name, field;
        std::getline(in, name, '|');
        while (std::getline(in, field, '|')) {
            const auto eq = field.find('=');
            if (eq != std::string::npos)
                fields[field.substr(0, eq)] = field.substr(eq + 1);
        }
        sections.emplace_back(name, std::move(fields));
    }
    std::string video_index;
    for (auto& [name, f] : sections) {
        if (name == "format" && !f["duration"].empty() && f["duration"] != "N/A") {
            r.duration = std::stod(f["duration"]);
        } else if (name == "stream") {
            const long n = f["nb_read_packets"].empty() ? -1 : std::stol(f["nb_read_packets"]);
            if (f["codec_type"] == "video" && r.video_codec.empty())
                r.video_codec = f["codec_name"], r.video_frames = n, video_index = f["index"];
            else if (f["codec_type"] == "audio" && r.audio_codec.empty())
                r.audio_codec = f["codec_name"], r.audio_frames = n;
        }
    }
    for (auto& [name, f] : sections)
        if (name == "packet" && !video_index.empty() && f["stream_index"] == video_index)
            r.video_keys.push_back(!f["flags"].empty() && f["flags"][0] == 'K');
    return r;
}

// One ffmpeg run that decodes the whole file (`ffmpeg -v error -i F -f null -`): what
// it said (empty: it decoded without a complaint), and with `video_md5s` the MD5 of
// each decoded picture of the first video stream, in order.
inline std::string decode_errors(const fs::path& p, std::vector<std::string>* video_md5s = nullptr)
{
    const auto out = qvtest::run_apart("ffmpeg -nostdin -v error -i " + q(p) + " -f null -" +
                                       (video_md5s ? " -map 0:v:0 -f framemd5 -" : ""));
    if (video_md5s) {
        video_md5s->clear();
        for (auto& l : lines(out.output))
            video_md5s->push_back(l.substr(l.rfind(',') + 1));
    }
    return out.errors;
}

struct Layout {
    Mp4hdrFile hdr;
    uint64_t file_size = 0;
    uint32_t mdat_size = 0;
    int rc = -1;
};

inline Layout read_layout(const fs::path& p)
{
    Layout l;
    auto bytes = qvtest::read_file(p);
    l.file_size = bytes.size();
    if (bytes.size() < 40)
        return l;
    l.mdat_size = uint32_t(bytes[32]) << 24 | uint32_t(bytes[33]) << 16 | uint32_t(bytes[34]) << 8 | bytes[35];
    mp4io::Stream* s = mp4io::open_memory(bytes.data(), bytes.size());
    l.rc = mp4hdr_read(s, &l.hdr);
    mp4io::close(s);
    return l;
}

inline void expect_key_pictures_indexed(const fs::path& p, const Probe& probed);

// Every chunk lies inside the mdat, no two overlap, every video sample is a sequence
// of NAL units each behind its own 4-byte length, and the key-picture index names
// exactly the pictures that are key pictures (`probed`: ffprobe's reading of the file).
inline void expect_sound_layout(const fs::path& p, const Probe& probed)
{
    expect_key_pictures_indexed(p, probed);
    Layout l = read_layout(p);
    ASSERT_EQ(l.rc, 0);
    ASSERT_GE(l.mdat_size, 8u);
    const uint64_t mdat_end = 32 + uint64_t(l.mdat_size);
    EXPECT_EQ(mdat_end + l.hdr.movie.moov_size, l.file_size);
    auto bytes = qvtest::read_file(p);
    std::vector<std::pair<uint64_t, uint64_t>> chunks;
    for (int k = 0; k < kPlaybackMaxTracks; ++k) {
        const PlaybackTrack& t = l.hdr.tracks[k];
        if (t.chunk_offsets.empty())
            continue;
        size_t sample = 0;
        for (size_t c = 0; c < t.chunk_offsets.size(); ++c) {
            uint32_t per = 0;
            for (auto& e : t.stsc)
                if (e.first_chunk <= c + 1)
                    per = e.samples_per_chunk;
            uint64_t at = t.chunk_offsets[c], len = 0;
            for (uint32_t i = 0; i < per && sample < t.sample_sizes.size(); ++i, ++sample) {
                const uint32_t size = t.sample_sizes[sample];
                if (t.handler_type == 0x76696465) {  // "vide": walk the length fields
                    uint64_t q = at + len, end = q + size;
                    while (q + 4 <= end) {
                        uint32_t n = uint32_t(bytes[q]) << 24 | uint32_t(bytes[q + 1]) << 16 |
                                     uint32_t(bytes[q + 2]) << 8 | bytes[q + 3];
                        ASSERT_GT(n, 0u);
                        q += 4 + n;
                    }
                    EXPECT_EQ(q, end) << "sample " << sample;
                }
                len += size;
            }
            EXPECT_GE(at, 40u);
            EXPECT_LE(at + len, mdat_end);
            chunks.push_back({at, at + len});
        }
        EXPECT_EQ(sample, t.sample_sizes.size());
    }
    std::sort(chunks.begin(), chunks.end());
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_LE(chunks[i - 1].second, chunks[i].first);
}

inline void expect_sound_layout(const fs::path& p) { expect_sound_layout(p, probe(p)); }
inline void expect_key_pictures_indexed(const fs::path& p) { expect_key_pictures_indexed(p, probe(p)); }

// The key-picture index against the pictures themselves and against a peer tool: the
// samples ffprobe flags K are exactly those that hold an IDR slice, and the first
// picture is one.
inline void expect_key_pictures_indexed(const fs::path& p, const Probe& probed)
{
    Layout l = read_layout(p);
    ASSERT_EQ(l.rc, 0);
    const PlaybackTrack* video = nullptr;
    for (int k = 0; k < kPlaybackMaxTracks; ++k)
        if (l.hdr.tracks[k].handler_type == 0x76696465 && !l.hdr.tracks[k].sample_sizes.empty())
            video = &l.hdr.tracks[k];
    if (!video)
        return;
    std::vector<bool> idr;
    auto bytes = qvtest::read_file(p);
    size_t sample = 0;
    for (size_t c = 0; c < video->chunk_offsets.size(); ++c) {
        uint32_t per = 0;
        for (auto& e : video->stsc)
            if (e.first_chunk <= c + 1)
                per = e.samples_per_chunk;
        uint64_t at = video->chunk_offsets[c];
        for (uint32_t i = 0; i < per && sample < video->sample_sizes.size(); ++i, ++sample) {
            const uint64_t end = at + video->sample_sizes[sample];
            bool key = false;
            for (uint64_t q = at; q + 5 <= end && end <= bytes.size();) {
                const uint32_t n = uint32_t(bytes[q]) << 24 | uint32_t(bytes[q + 1]) << 16 |
                                   uint32_t(bytes[q + 2]) << 8 | bytes[q + 3];
                key |= (bytes[q + 4] & 0x1F) == 5;
                q += 4 + uint64_t(n);
            }
            idr.push_back(key);
            at = end;
        }
    }
    const std::vector<bool>& flagged = probed.video_keys;
    ASSERT_EQ(flagged.size(), idr.size()) << p;
    EXPECT_EQ(flagged, idr) << p;
    ASSERT_FALSE(idr.empty());
    EXPECT_TRUE(idr[0]) << p;
    EXPECT_EQ(std::count(flagged.begin(), flagged.end(), true), long(video->sync_samples.size())) << p;
}

}  // namespace rectest
