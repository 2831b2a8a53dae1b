// ADTS frames of several raw data blocks, plain and protected (block positions and
// check words between the blocks): the recording stores one block a sample, each
// lasting 1024 samples, so that standard readers count and decode every block.
#include <cmath>

#include "adts_frames.h"
#include "recorder_fixture.h"

namespace {

using namespace rectest;

constexpr uint32_t kRate = 24000;

std::vector<Unit> audio_of(const Source& s)
{
    std::vector<Unit> a;
    for (const Unit& u : s.units)
        if (!u.video())
            a.push_back(u);
    return a;
}

struct StreamProbe {
    long packets = -1;
    double duration = -1;
    long rate = 0;
};

StreamProbe probe_audio(const fs::path& file)
{
    StreamProbe p;
    auto r = qvtest::run("ffprobe -v error -select_streams a -count_packets -show_entries "
                         "stream=nb_read_packets,duration,sample_rate -of default=nw=1 " +
                         q(file));
    for (auto& l : lines(r.output)) {
        const auto eq = l.find('=');
        const std::string key = l.substr(0, eq), value = l.substr(eq + 1);
        if (key == "nb_read_packets")
            p.packets = std::stol(value);
        else if (key == "duration")
            p.duration = std::stod(value);
        else if (key == "sample_rate")
            p.rate = std::stol(value);
    }
    return p;
}

// What the peer decodes from a file's sound: its PCM, and what it says on stderr.
qvtest::CommandResult decode(const fs::path& in, const fs::path& pcm)
{
    return qvtest::run("ffmpeg -nostdin -v error -y -i " + q(in) + " -map 0:a -f s16le " + q(pcm) + " 2>&1 >/dev/null");
}

class RecordBlocks : public Recorder {};

TEST_F(RecordBlocks, EveryBlockOfAFrameIsOneSampleOf1024)
{
    const std::vector<Unit> one = audio_of(source());
    ASSERT_GE(one.size(), 100u);
    // The one-block stream the frames are made of, as the peer decodes it.
    const fs::path reference = root / "reference.aac", reference_pcm = root / "reference.pcm";

    struct Case {
        const char* name;
        int blocks;
        bool protect;
    } cases[] = {
        {"one block", 1, false},   {"one block, protected", 1, true},
        {"two blocks", 2, false},  {"two blocks, protected", 2, true},
        {"four blocks", 4, false}, {"four blocks, protected", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Unit> frames = repack(one, c.blocks, c.protect);
        const size_t blocks = frames.size() * size_t(c.blocks);
        // An audio-only recording of the frames.
        g_source.video = false;
        const fs::path file = start();
        feed(&media_rings().rec, frames);
        ASSERT_EQ(record_stop(0), 1);
        ASSERT_EQ(record_status(), kRecordRunning);

        const StreamProbe p = probe_audio(file);
        EXPECT_EQ(p.packets, long(blocks));
        // The samples' durations add up to 1024 samples a block (times are in ms).
        EXPECT_NEAR(p.duration, double(blocks) * 1024 / kRate, 0.003);

        // The peer decodes the recording without a word, to the sound of the same
        // blocks sent one a frame.
        std::vector<uint8_t> adts;
        for (size_t i = 0; i < blocks; ++i)
            adts.insert(adts.end(), one[i].bytes.begin(), one[i].bytes.end());
        qvtest::write_file(reference, adts);
        const fs::path pcm = root / "recorded.pcm";
        // One run decodes both, and says nothing of either.
        EXPECT_EQ(qvtest::run("ffmpeg -nostdin -v error -y -i " + q(reference) + " -i " + q(file) + " -map 0:a -f s16le " +
                              q(reference_pcm) + " -map 1:a -f s16le " + q(pcm) + " 2>&1 >/dev/null")
                      .output,
                  "");
        const auto heard = qvtest::read_file(pcm), expected = qvtest::read_file(reference_pcm);
        EXPECT_EQ(heard.size(), blocks * 1024 * 2 * 2);
        EXPECT_TRUE(heard == expected) << "the recording does not decode to the blocks sent";
        fs::remove(file);
    }
}

// In a recording with pictures the blocks are spread over the frame's time as well:
// the sound track lasts as long as the pictures.
TEST_F(RecordBlocks, FramesOfFourProtectedBlocksBesidePictures)
{
    const Source& s = source();
    std::vector<Unit> units;
    const std::vector<Unit> frames = repack(audio_of(s), 4, true);
    size_t a = 0;
    for (const Unit& u : s.units) {
        if (!u.video())
            continue;
        while (a < frames.size() && frames[a].time <= u.time)
            units.push_back(frames[a++]);
        units.push_back(u);
    }
    const fs::path file = start();
    feed(&media_rings().rec, units);
    ASSERT_EQ(record_stop(0), 1);
    Probe v = probe(file);
    expect_sound_layout(file, v);
    const StreamProbe p = probe_audio(file);
    // The sound before the first picture is not recorded; every block after it is.
    EXPECT_EQ(p.packets % 4, 0);
    EXPECT_GE(p.packets, long(a * 4) - 8);
    EXPECT_NEAR(p.duration, double(p.packets) * 1024 / kRate, 0.003);
    EXPECT_EQ(decode(file, root / "pcm").output, "");
    EXPECT_EQ(v.video_frames, long(s.video_units));
}

}  // namespace
