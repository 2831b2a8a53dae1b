// The movie header built from sample tables, read back with the player's header
// reader: sample-to-chunk forms, run-length durations, track IDs, descriptor sizes
// from the real configuration length.
#include <gtest/gtest.h>

#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/record/record_format.h"

namespace {

// Tables for v video and a audio samples laid out as the recorder lays them out.
RecordTables tables(uint32_t v, uint32_t a, bool audio_only = false)
{
    RecordTables t;
    t.kind = audio_only ? 2 : 0;
    t.audio_config = {0x13, 0x10};
    t.audio_time_scale = 24000;
    t.sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x07, 0xE8};
    t.pps = {0x68, 0xCE, 0x3C, 0x80};
    uint32_t offset = kRecordHeadSize;
    auto fill = [&](RecordTrackTables& tr, uint32_t n, uint32_t per, uint32_t size, uint32_t d) {
        for (uint32_t i = 0; i < n; ++i) {
            tr.sizes.push_back(size);
            tr.durations.push_back(d);
            tr.duration_ms += d;
            if (i % per == 0) {
                tr.chunk_offsets.push_back(offset);
                tr.chunk_samples.push_back(0);
            }
            ++tr.chunk_samples.back();
            offset += size;
        }
    };
    if (!audio_only) {
        fill(t.video, v, kRecordVideoChunkSamples, 100, 67);
        t.sync_samples = {1};
    }
    fill(t.audio, a, kRecordAudioChunkSamples, 10, 43);
    return t;
}

Mp4hdrFile read_back(const std::vector<uint8_t>& moov)
{
    Mp4hdrFile f;
    mp4io::Stream* s = mp4io::open_memory(moov.data(), moov.size());
    EXPECT_EQ(mp4hdr_read(s, &f), 0);
    mp4io::close(s);
    return f;
}

TEST(RecordFormat, SampleToChunkForms)
{
    struct Case {
        uint32_t samples;
        std::vector<std::array<uint32_t, 2>> stsc;  // first chunk, samples per chunk
        size_t chunks;
    } cases[] = {
        {1, {{1, 1}}, 1},           {15, {{1, 15}}, 1}, {20, {{1, 15}, {2, 5}}, 2}, {30, {{1, 15}, {2, 15}}, 2},
        {46, {{1, 15}, {4, 1}}, 4},
    };
    for (const Case& c : cases) {
        Mp4hdrFile f = read_back(record_build_moov(tables(c.samples, 5)));
        ASSERT_GE(f.video_track, 0);
        const PlaybackTrack& t = f.tracks[f.video_track];
        ASSERT_EQ(t.stsc.size(), c.stsc.size()) << c.samples;
        for (size_t i = 0; i < c.stsc.size(); ++i) {
            EXPECT_EQ(t.stsc[i].first_chunk, c.stsc[i][0]) << c.samples;
            EXPECT_EQ(t.stsc[i].samples_per_chunk, c.stsc[i][1]) << c.samples;
        }
        EXPECT_EQ(t.chunk_offsets.size(), c.chunks);
        EXPECT_EQ(t.sample_sizes.size(), c.samples);
    }
    // 48 audio samples are one full chunk.
    Mp4hdrFile f = read_back(record_build_moov(tables(3, 48)));
    const PlaybackTrack& a = f.tracks[f.audio_track];
    ASSERT_EQ(a.stsc.size(), 1u);
    EXPECT_EQ(a.stsc[0].samples_per_chunk, 48u);
}

TEST(RecordFormat, DurationsRunLengthCoded)
{
    RecordTables t = tables(4, 3);
    t.video.durations = {66, 66, 67, 67};
    t.video.duration_ms = 266;
    Mp4hdrFile f = read_back(record_build_moov(t));
    const PlaybackTrack& v = f.tracks[f.video_track];
    EXPECT_EQ(v.stts_counts, (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(v.stts_deltas, (std::vector<uint32_t>{66, 67}));
    EXPECT_EQ(v.duration, 266u);
    EXPECT_EQ(v.time_scale, 1000u);
    EXPECT_EQ(f.movie.duration, 266u);  // the longer track
    // A single sample still has its stts entry.
    Mp4hdrFile one = read_back(record_build_moov(tables(1, 1)));
    EXPECT_EQ(one.tracks[one.video_track].stts_counts, std::vector<uint32_t>{1});
}

TEST(RecordFormat, TracksAndSampleEntries)
{
    // Audio only: one track, ID 2; the next track ID exceeds it.
    RecordTables t = tables(0, 10, true);
    t.music = true;
    std::vector<uint8_t> moov = record_build_moov(t);
    Mp4hdrFile f = read_back(moov);
    EXPECT_EQ(f.track_flags, 1u);
    EXPECT_EQ(f.tracks[f.audio_track].track_id, 2u);
    EXPECT_STREQ(f.tracks[f.audio_track].handler_name, "musi");
    const size_t next_id_at = 8 + 104;
    EXPECT_EQ(moov[next_id_at + 3], 3);

    // The esds describes exactly the configuration it carries, whatever its length.
    for (std::vector<uint8_t> config : {std::vector<uint8_t>{0x13, 0x10}, std::vector<uint8_t>{0x2B, 0x11, 0x88, 0x00},
                                        std::vector<uint8_t>(14, 0x11)}) {
        RecordTables v = tables(3, 3);
        v.audio_config = config;
        Mp4hdrFile g = read_back(record_build_moov(v));
        EXPECT_EQ(g.track_flags, 3u);
        const PlaybackTrack& a = g.tracks[g.audio_track];
        EXPECT_EQ(a.esd.decoder_config, config);
        EXPECT_EQ(a.esd.object_type, 0x40);
        EXPECT_EQ(a.sample_count, 3u);
        const PlaybackTrack& vt = g.tracks[g.video_track];
        EXPECT_EQ(vt.codec, kMp4hdrCodecAvc);
        EXPECT_EQ(vt.sps, v.sps);
        EXPECT_EQ(vt.pps, v.pps);
        EXPECT_EQ(vt.sync_samples, std::vector<uint32_t>{1});
    }
    // MPEG audio: a ".mp3" entry without esds.
    RecordTables m = tables(0, 4, true);
    m.audio_kind = kRecordAudioMpeg;
    m.audio_config.clear();
    Mp4hdrFile g = read_back(record_build_moov(m));
    EXPECT_EQ(g.tracks[g.audio_track].codec, kMp4hdrCodecMp3);

    // Tables that cannot describe a file build nothing.
    RecordTables bad = tables(3, 3);
    bad.video.durations.pop_back();
    EXPECT_TRUE(record_build_moov(bad).empty());
    EXPECT_TRUE(record_build_moov(tables(0, 3)).empty());
}

}  // namespace
