// Movies written through the box classes' write side (default children of
// every box, tables set by the writer, a buffered box stream) from streams
// ffmpeg made, read back by ffprobe, decoded by ffmpeg and read by our reader.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "media/mp4/reader/boxes.h"
#include "media/mp4/reader/mp4_reader.h"
#include "mp4_test_util.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using mp4test::quoted;
using mp4test::wide;

namespace {

using Bytes = std::vector<uint8_t>;

// Access units of an Annex B stream made with access unit delimiters: each
// unit's NAL units (without start codes); parameter sets collected apart.
struct Video {
    std::vector<std::vector<Bytes>> units;
    std::vector<Bytes> sps, pps;
    std::vector<bool> idr;
};

Video split_annexb(const Bytes& es)
{
    Video v;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : es.size();
        while (end > starts[k] && es[end - 1] == 0)
            --end;  // the zero before a 4-byte start code
        Bytes nal(es.begin() + long(starts[k]), es.begin() + long(end));
        int type = nal[0] & 31;
        if (type == 9) {
            v.units.emplace_back();
            v.idr.push_back(false);
        } else if (type == 7) {
            if (v.sps.empty())
                v.sps.push_back(nal);
        } else if (type == 8) {
            if (v.pps.empty())
                v.pps.push_back(nal);
        } else if (!v.units.empty()) {
            if (type == 5)
                v.idr.back() = true;
            v.units.back().push_back(nal);
        }
    }
    return v;
}

// Raw AAC frames of an ADTS stream and its decoder configuration.
struct Audio {
    std::vector<Bytes> frames;
    Bytes config;
    uint32_t rate = 0, channels = 0;
};

Audio split_adts(const Bytes& s)
{
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                      24000, 22050, 16000, 12000, 11025, 8000};
    Audio a;
    for (size_t p = 0; p + 7 <= s.size();) {
        const uint8_t* h = &s[p];
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
            break;
        size_t header = (h[1] & 1) ? 7 : 9;
        size_t len = size_t(h[3] & 3) << 11 | size_t(h[4]) << 3 | h[5] >> 5;
        if (len < header || p + len > s.size())
            break;
        if (a.config.empty()) {
            uint32_t object = (h[2] >> 6) + 1, index = (h[2] >> 2) & 15;
            a.channels = uint32_t(h[2] & 1) << 2 | h[3] >> 6;
            a.rate = index < 12 ? kRates[index] : 0;
            a.config = {uint8_t(object << 3 | index >> 1), uint8_t((index & 1) << 7 | a.channels << 3)};
        }
        a.frames.emplace_back(s.begin() + long(p + header), s.begin() + long(p + len));
        p += len;
    }
    return a;
}

template <class T>
T* child(CContainerBox* parent, const char (&type)[5])
{
    return static_cast<T*>(parent->FindChild(nullptr, mp4_fourcc(type)));
}

// Writes the movie: ftyp, mdat (video chunk, audio chunk), moov.
int write_movie(const fs::path& path, const Video& v, const Audio& a)
{
    mp4io::Stream* file = stream_open_host_file(path.string(), 2);
    if (!file)
        return MP4ERR_OPEN;
    CBoxStream out;
    int rc = out.OpenWrite(file);
    CFileTypeBox ftyp(mp4_fourcc("ftyp"), &out);
    uint32_t size = 0;
    if (rc == 0)
        rc = ftyp.Write(&size);
    CMediaDataBox mdat(mp4_fourcc("mdat"), &out);
    if (rc == 0)
        rc = mdat.CreateChildren(0, 0, 0, file);
    // The samples: all video, then all audio, one chunk each.
    std::vector<uint32_t> video_sizes, audio_sizes;
    const uint64_t video_at = out.Tell(file);
    for (const auto& unit : v.units) {
        uint32_t n = 0;
        for (const auto& nal : unit) {
            out.WriteU32(uint32_t(nal.size()));
            out.Write(nal.data(), nal.size());
            n += 4 + uint32_t(nal.size());
        }
        video_sizes.push_back(n);
    }
    const uint64_t audio_at = out.Tell(file);
    for (const auto& f : a.frames) {
        out.Write(f.data(), f.size());
        audio_sizes.push_back(uint32_t(f.size()));
    }
    mdat.box_size = out.Tell(file) - mdat.header_position;

    CMovieBox moov(mp4_fourcc("moov"), &out);
    auto* mvhd = static_cast<CMovieHeaderBox*>(moov.NewChild(mp4_fourcc("mvhd")));
    auto* vt = static_cast<CTrackBox*>(moov.NewChild(mp4_fourcc("trak")));
    auto* at = static_cast<CTrackBox*>(moov.NewChild(mp4_fourcc("trak")));
    if (rc == 0 && (!mvhd || !vt || !at))
        rc = MP4ERR_NO_MEMORY;
    if (rc == 0)
        rc = vt->CreateChildren(mp4_fourcc("vide"), 0, 0, file);
    if (rc == 0)
        rc = at->CreateChildren(mp4_fourcc("soun"), 0, 0, file);
    if (rc)
        return rc;
    // The list puts the newest child first: the tracks go behind the header.
    const uint64_t video_ticks = uint64_t(v.units.size()) * 1000, audio_ticks = uint64_t(a.frames.size()) * 1024;
    const uint32_t ms = uint32_t(std::max(video_ticks / 15, audio_ticks * 1000 / a.rate));
    mvhd->time_scale = 1000;
    mvhd->duration = ms;
    mvhd->next_track_id = 3;
    for (CTrackBox* t : {vt, at}) {
        const bool video = t == vt;
        t->tkhd()->track_id = video ? 1 : 2;
        t->tkhd()->duration = video ? video_ticks / 15 : audio_ticks * 1000 / a.rate;
        CMediaBox* m = t->mdia();
        m->mdhd->time_scale = video ? 15000 : a.rate;
        m->mdhd->duration = video ? video_ticks : audio_ticks;
        const auto& sizes = video ? video_sizes : audio_sizes;
        rc = m->stts->SetEntries({{uint32_t(sizes.size()), video ? 1000u : 1024u}});
        if (rc == 0)
            rc = m->stsz->SetSizes(sizes);
        if (rc == 0)
            rc = m->stsc->SetEntries({{1, uint32_t(sizes.size()), 1}});
        if (rc == 0)
            rc = m->stco->SetOffsets({uint32_t(video ? video_at : audio_at)});
        if (rc)
            return rc;
        for (size_t i = 0; i < sizes.size(); ++i)
            t->count_read();  // a track with samples is written
    }
    vt->tkhd()->width = 160;
    vt->tkhd()->height = 120;
    vt->mdia()->stsd->SetVisualEntry(160, 120);
    std::vector<uint32_t> sync;
    for (size_t i = 0; i < v.idr.size(); ++i)
        if (v.idr[i])
            sync.push_back(uint32_t(i + 1));
    rc = vt->mdia()->stss->SetSamples(sync);
    auto* stsd_v = vt->mdia()->stsd;
    auto* avcc = child<CAVCSpecificBox>(stsd_v, "avcC");
    if (rc == 0)
        rc = avcc ? avcc->SetParameterSets(v.sps, v.pps) : MP4ERR_MISSING_BOX;
    at->mdia()->stsd->SetSoundEntry(uint16_t(a.channels), 16, a.rate);
    auto* esds = child<CESDBox>(at->mdia()->stsd, "esds");
    if (rc == 0)
        rc = esds ? esds->SetAudioConfig(a.config, 32000) : MP4ERR_MISSING_BOX;
    if (rc == 0)
        rc = moov.Write(&size);
    if (rc == 0)
        rc = mdat.Write(&size);
    if (rc == 0)
        rc = out.CloseWrite();
    stream_close(file);
    return rc;
}

class BoxWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        m_root = qvtest::scratch_dir("mp4_box_write");
        m_dir = mp4test::phone_folder(m_root);
    }
    void TearDown() override { plat::set_phone_root(""); }
    fs::path m_root, m_dir;
};

// A movie of H.264 video (with sync samples) and AAC sound written through
// the classes: ffprobe reads both tracks as written, ffmpeg decodes the video
// to the pictures of the stream it came from, and our reader hands out every
// frame with the sync flags of the IDR units.
TEST_F(BoxWrite, MovieReadsBackWithFfprobeAndOurReader)
{
    const fs::path h264 = m_dir / "v.h264", aac = m_dir / "a.aac", mp4 = m_dir / "w.mp4";
    ASSERT_EQ(qvtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -t 2 -pix_fmt yuv420p "
                          "-c:v libx264 -profile:v baseline -g 10 -x264-params aud=1 " +
                          quoted(h264) +
                          " && ffmpeg -v error -y -f lavfi -i sine=sample_rate=24000 -t 2 -c:a aac -b:a 32k -f adts " +
                          quoted(aac))
                  .status,
              0);
    Video v = split_annexb(qvtest::read_file(h264));
    Audio a = split_adts(qvtest::read_file(aac));
    ASSERT_EQ(v.units.size(), 30u);
    ASSERT_FALSE(v.sps.empty());
    ASSERT_FALSE(a.frames.empty());
    ASSERT_EQ(write_movie(mp4, v, a), 0);

    // The file's top level: a 24-byte ftyp, the mdat behind it.
    auto bytes = qvtest::read_file(mp4);
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(mp4_be32(&bytes[0]), 24u);
    EXPECT_EQ(mp4_be32(&bytes[28]), mp4_fourcc("mdat"));

    auto probe = qvtest::run("ffprobe -v error -show_entries stream=codec_name,width,height,nb_frames,sample_rate,"
                             "channels -of default=nw=1 " +
                             quoted(mp4));
    ASSERT_EQ(probe.status, 0);
    EXPECT_NE(probe.output.find("codec_name=h264"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("width=160"), std::string::npos);
    EXPECT_NE(probe.output.find("nb_frames=30"), std::string::npos);
    EXPECT_NE(probe.output.find("codec_name=aac"), std::string::npos);
    EXPECT_NE(probe.output.find("sample_rate=24000"), std::string::npos);
    EXPECT_NE(probe.output.find("nb_frames=" + std::to_string(a.frames.size())), std::string::npos);
    // Key frames where the IDR units are.
    auto keys =
        qvtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " + quoted(mp4));
    std::istringstream ks(keys.output);
    std::string line;
    size_t i = 0;
    while (std::getline(ks, line) && i < v.idr.size())
        EXPECT_EQ(line[0] == 'K', bool(v.idr[i++])) << i;
    EXPECT_EQ(i, v.idr.size());
    // The same pictures as the stream the video came from.
    auto ours = qvtest::run("ffmpeg -v error -i " + quoted(mp4) + " -map 0:v -f framemd5 - | grep -v '^#'");
    auto theirs = qvtest::run("ffmpeg -v error -f h264 -i " + quoted(h264) + " -f framemd5 - | grep -v '^#'");
    EXPECT_FALSE(theirs.output.empty());
    EXPECT_EQ(ours.output, theirs.output);

    // Our reader.
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(mp4).c_str(), &r), 0);
    Mp4MediaInfo info{};
    ASSERT_EQ(mp4r_get_info(r, &info), 0);
    EXPECT_EQ(info.has_video, 1u);
    EXPECT_EQ(info.has_audio, 1u);
    EXPECT_EQ(info.width, 160u);
    Mp4AudioInfo ai{};
    ASSERT_EQ(mp4r_get_audio_info(r, &ai), 0);
    EXPECT_EQ(ai.codec, mp4_fourcc("aac "));
    EXPECT_EQ(ai.sample_rate, 24000u);
    int end = 0;
    auto frames = mp4test::read_all_frames(r, &end);
    ASSERT_EQ(frames.size(), v.units.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].ms, uint32_t(k * 1000 / 15 + (k * 1000 % 15 ? 1 : 0))) << k;
        EXPECT_EQ(frames[k].sync != 0, bool(v.idr[k])) << k;
    }
    mp4r_close(r);
}

// The write side of the box stream: writes larger than its 64 KB buffer go
// to the file whole and in order, a size patch lands where it is asked for,
// and a file that refuses bytes makes the write fail instead of being cut.
TEST(BoxStreamWrite, BuffersPatchesAndReportsShortWrites)
{
    std::vector<uint8_t> store(300000, 0xEE);
    MediaStream* m = stream_open_memory(store.data(), uint32_t(store.size()));
    stream_set_memory_size(m, 0);
    CBoxStream s;
    ASSERT_EQ(s.OpenWrite(m), 0);
    Bytes pattern(200000);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + i / 251);
    ASSERT_EQ(s.WriteU32(0), 0);
    EXPECT_EQ(s.Write(pattern.data(), 70000), 70000u);
    EXPECT_EQ(s.Write(pattern.data() + 70000, 130000), 130000u);
    EXPECT_EQ(s.Tell(m), 200004u);
    ASSERT_EQ(s.PatchU32(0, 0x01020304), 0);
    EXPECT_EQ(s.Write(pattern.data(), 10), 10u);
    ASSERT_EQ(s.CloseWrite(), 0);
    EXPECT_EQ(stream_get_size(m), 200014);
    EXPECT_EQ(mp4_be32(store.data()), 0x01020304u);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), store.begin() + 4));
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 10, store.begin() + 200004));
    stream_close(m);

    // A file of 1000 bytes: the box stream reports the short write.
    std::vector<uint8_t> small(1000);
    MediaStream* f = stream_open_memory(small.data(), uint32_t(small.size()));
    stream_set_memory_size(f, 0);
    CBoxStream t;
    ASSERT_EQ(t.OpenWrite(f), 0);
    EXPECT_EQ(t.Write(pattern.data(), 2000), 2000u);  // buffered
    EXPECT_EQ(t.Flush(), MP4ERR_WRITE);
    EXPECT_EQ(t.Write(pattern.data(), 70000), 0u);  // the buffer fills and cannot go out
    stream_close(f);
    CBoxStream none;
    EXPECT_EQ(none.Write(pattern.data(), 4), 0u);
    EXPECT_EQ(none.WriteU32(1), MP4ERR_WRITE);
}

}  // namespace
