// The MP4/3GP reader and the header reader against files made by ffmpeg, with
// ffprobe's packet list (-ignore_editlist: the raw decode index) and ffmpeg's
// own decode as the oracles.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <map>
#include <sstream>

#include "media/mp4/reader/boxes.h"
#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/reader/mp4_reader.h"
#include "mp4_test_util.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using mp4test::wide;

namespace {

// Video 160x120 at 15 fps with a GOP of 10 (so that several sync samples
// exist), plus mono AAC: 3 seconds.
const char* kSources =
    "-f lavfi -i testsrc=size=160x120:rate=15 -f lavfi -i sine=sample_rate=24000 -t 3 -pix_fmt yuv420p";
// "-bf 2" puts B-frames in the stream, so decode order differs from display order; that is why the
// checks below compare decode times (dts) and not presentation times. "-g 10" over the 45 frames
// gives key frames at samples 1, 11, 21, 31 and 41 at the latest.
const char* kX264 = "-c:v libx264 -preset veryfast -bf 2 -g 10 -c:a aac -b:a 32k";

// One generated video file. The file's extension picks ffmpeg's muxer and also the brand that
// InformationAgreesWithFfprobe expects. That test also compares the name with "h263_3gp", "mpeg4"
// and "slices" to choose the codec and to skip the audio checks, so renaming one of these changes
// what is expected.
struct Fixture {
    const char* name;
    const char* file;
    std::string args;
};

// The list is built on the first call and lives until the program ends, so the references the
// tests hold into it stay valid. Each entry must have a video stream, since the tests that loop
// over it demand video packets; audio-only files are added in SetUpTestSuite instead.
const std::vector<Fixture>& fixtures()
{
    static const std::vector<Fixture> list = {
        {"plain", "plain.mp4", std::string(kSources) + " " + kX264},
        {"faststart", "faststart.mp4", std::string(kSources) + " " + kX264 + " -movflags +faststart"},
        {"fragmented", "frag.mp4", std::string(kSources) + " " + kX264 + " -movflags frag_keyframe"},
        {"empty_moov", "empty_moov.mp4", std::string(kSources) + " " + kX264 + " -movflags frag_keyframe+empty_moov"},
        {"timescale1000", "ts1000.mp4", std::string(kSources) + " " + kX264 + " -video_track_timescale 1000"},
        {"timescale15360", "ts15360.mp4", std::string(kSources) + " " + kX264 + " -video_track_timescale 15360"},
        {"timescale90000", "ts90000.mp4", std::string(kSources) + " " + kX264 + " -video_track_timescale 90000"},
        {"x264_3gp", "x264.3gp",
         std::string(kSources) + " -c:v libx264 -preset ultrafast -g 10 -c:a aac -ar 8000 -ac 1 -b:a 12k"},
        {"h263_3gp", "h263.3gp",
         "-f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i sine=sample_rate=8000 -t 2 -pix_fmt yuv420p "
         "-c:v h263 -g 10 -c:a aac -ar 8000 -ac 1 -b:a 12k"},
        {"mpeg4", "mpeg4.mp4", std::string(kSources) + " -c:v mpeg4 -g 10 -c:a aac -b:a 32k"},
        {"slices", "slices.mp4",
         std::string(kSources) + " -c:v libx264 -preset ultrafast -g 10 -x264-params slices=3 -an"},
    };
    return list;
}

// Splits a file's ffprobe answer (-of flat: its streams, then the packets of every stream)
// into what the checks read beside it: .tb (the first video stream's time base), .pk
// ("dts,size,flags" of each of that stream's packets) and .vs and .as (the key=value
// fields of the first video and the first audio stream). True when it has a video stream.
bool split_probe(const std::string& f)
{
    const std::vector<uint8_t> bytes = qvtest::read_file(f + ".probe");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::map<std::string, std::map<std::string, std::string>> streams, packets;
    // The map sorts packet numbers as text, "10" before "2", so the order in which the packets
    // appear is kept apart. Without it the dts list would be shuffled from the eleventh packet on.
    std::vector<std::string> packet_order;
    std::string line;
    while (std::getline(in, line)) {
        // section.kind.N.key=value, strings in double quotes
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // The length test keeps front() and back() off an empty value, and keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const std::string path = line.substr(0, eq);
        // Splits from the right: "packets.packet.12.dts" has dot3 before "dts" and dot2 before
        // "12", which gives n = "12" and key = "dts". A path without a dot leaves dot2 at npos and
        // the line is skipped.
        const size_t dot3 = path.rfind('.'), dot2 = path.rfind('.', dot3 - 1);
        if (dot2 == std::string::npos)
            continue;
        const std::string n = path.substr(dot2 + 1, dot3 - dot2 - 1), key = path.substr(dot3 + 1);
        if (path.rfind("streams.stream.", 0) == 0) {
            streams[n][key] = value;
        } else if (path.rfind("packets.packet.", 0) == 0) {
            // Must come before the insertion below: the number is noted when the packet's first
            // key arrives, and its later keys find it in the map.
            if (packets.find(n) == packets.end())
                packet_order.push_back(n);
            packets[n][key] = value;
        }
    }
    // The first stream of each kind (streams are numbered from 0 in the file's order).
    std::string video, audio;
    // Goes by number and not by map order, for the same text-sorting reason as the packets; it
    // relies on the numbering having no gaps.
    for (size_t i = 0; i < streams.size(); ++i) {
        const auto& st = streams[std::to_string(i)];
        const auto type = st.find("codec_type");
        if (type == st.end())
            continue;
        if (type->second == "video" && video.empty())
            video = std::to_string(i);
        if (type->second == "audio" && audio.empty())
            audio = std::to_string(i);
    }
    // The text for .vs or .as. Keys the stream lacks are left out, such as sample_rate for video,
    // and an empty number (no stream of that kind) gives an empty text.
    const auto fields = [&](const std::string& n) {
        std::string text;
        if (!n.empty())
            for (const char* key : {"width", "height", "sample_rate", "channels"}) {
                const auto it = streams[n].find(key);
                if (it != streams[n].end())
                    text += std::string(key) + "=" + it->second + "\n";
            }
        return text;
    };
    qvtest::write_file(f + ".vs", fields(video));
    qvtest::write_file(f + ".as", fields(audio));
    std::string tb, pk;
    if (!video.empty()) {
        tb = streams[video]["time_base"] + "\n";
        // Packets of the audio stream are interleaved with the video's, so the stream index
        // decides which ones go into .pk, still in file order.
        for (const std::string& n : packet_order) {
            auto& p = packets[n];
            if (p["stream_index"] == video)
                pk += p["dts"] + "," + p["size"] + "," + p["flags"] + "\n";
        }
    }
    // Written even when there is no video stream, then empty; probe_packets turns that into a time
    // base of 0 and no packets.
    qvtest::write_file(f + ".tb", tb);
    qvtest::write_file(f + ".pk", pk);
    return !video.empty();
}

// ffmpeg's pictures of several files as framemd5 lists, by one run of it: (input
// options, file, list) each. A file it cannot open fails the whole run; then each file
// is decoded alone, so that only that one has no pictures.
void framemd5_all(const std::vector<std::array<std::string, 3>>& jobs)
{
    // The options before an "-i" apply to that input alone, and "-map k:v" ties output k to input
    // k, so list[k] must keep the same position in both loops. For two jobs the command reads:
    // input a, input b, map 0 to a's list, map 1 to b's list.
    const auto decode = [](const std::vector<std::array<std::string, 3>>& list) {
        std::string cmd = "ffmpeg -v error -y";
        for (const auto& j : list)
            cmd += " -threads 1 " + j[0] + " -i " + mp4test::quoted(j[1]);
        for (size_t k = 0; k < list.size(); ++k)
            cmd += " -map " + std::to_string(k) + ":v -f framemd5 " + mp4test::quoted(list[k][2]);
        return qvtest::run(cmd + " 2>/dev/null").status == 0;
    };
    // An empty list is passed over, as ffmpeg fails without an input. The results of the single
    // runs are not looked at here; a file that cannot be decoded shows up when the lists are
    // compared.
    if (!jobs.empty() && !decode(jobs))
        for (const auto& j : jobs)
            decode({j});
}

// Makes the files and ffprobe's and ffmpeg's answers once for the whole suite, since encoding is
// the slow part. The tests share the folder and add files of their own to it (.es streams, copies,
// junk.mp4), so new file names must not clash with the fixtures'. m_dir and m_root stay null when
// a tool is missing.
class Mp4Files : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaves both pointers null, which TearDownTestSuite accepts; SetUp then asks for the
        // tools before a test body can reach path().
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("ffprobe"))
            return;
        m_root = new fs::path(qvtest::scratch_dir("mp4_reader_ffmpeg"));
        // Also sets the phone root, which has to happen before the tests open files by the phone
        // paths that wide() builds.
        m_dir = new fs::path(mp4test::phone_folder(*m_root));
        std::vector<std::pair<std::string, std::string>> jobs;
        for (const auto& f : fixtures())
            jobs.push_back({f.args, f.file});
        // Audio-only files, kept out of fixtures(). The first two differ only in the handler name,
        // which is what MusicProbe tells apart.
        jobs.push_back({"-f lavfi -i sine=sample_rate=44100 -t 2 -ac 2 -c:a aac -b:a 64k", "aac.m4a"});
        jobs.push_back({"-f lavfi -i sine=sample_rate=44100 -t 2 -ac 2 -c:a aac -b:a 64k "
                        "-metadata:s:a handler_name=musi",
                        "musi.m4a"});
        jobs.push_back({"-f lavfi -i sine=sample_rate=44100 -t 2 -c:a libmp3lame -b:a 64k", "mp3.mp4"});
        // All at once: the fixtures are independent.
        std::vector<std::future<qvtest::CommandResult>> made;
        // The captures are spelled "&args = args" because C++17 lambdas cannot capture structured
        // bindings directly. They refer into jobs, so jobs must not grow while the tasks run; it
        // is declared before the futures, whose destructors wait for their tasks, and so outlives
        // them.
        for (const auto& [args, file] : jobs)
            made.push_back(std::async(std::launch::async, [&args = args, &file = file] {
                return qvtest::make_with_peer("ffmpeg -v error -y -threads 1 " + args, *m_dir / file);
            }));
        // get() waits for the task, so the files are complete after this loop. EXPECT lets the
        // loop go on and name each file that failed; the ASSERT after it then stops the setup
        // before ffprobe is run on a missing or empty file.
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i].get().status, 0) << jobs[i].second;
        for (const auto& [args, file] : jobs)
            ASSERT_TRUE(fs::exists(*m_dir / file) && fs::file_size(*m_dir / file) > 0) << file;
        // The oracles' answers, kept beside each file: one ffprobe per file (its streams
        // and its packets), all at once, and one ffmpeg for the pictures of them all.
        std::string script;
        // Each command ends in "&" and runs in the background of one shell.
        for (const auto& [args, file] : jobs) {
            const std::string f = (*m_dir / file).string();
            script +=
                "ffprobe -v error -ignore_editlist 1 -show_entries "
                "stream=codec_type,time_base,width,height,sample_rate,channels:packet=stream_index,dts,size,flags "
                "-of flat " +
                mp4test::quoted(f) + " > " + mp4test::quoted(f + ".probe") + " & ";
        }
        // The "wait" holds the shell until the background probes are done; without it split_probe
        // could read half-written answers. It returns 0 whatever the probes returned, so a failed
        // probe is noticed later, by its empty packet list.
        qvtest::run(script + "wait");
        std::vector<std::array<std::string, 3>> decodes;
        for (const auto& [args, file] : jobs) {
            const std::string f = (*m_dir / file).string();
            // Audio-only files stay out of the decode: "-map k:v" finds no stream in them and
            // would fail the shared ffmpeg run.
            if (split_probe(f))
                decodes.push_back({"", f, f + ".md5"});
        }
        framemd5_all(decodes);
    }
    static void TearDownTestSuite()
    {
        // m_root is null when the tools were missing. The error_code form keeps a failed removal
        // from throwing out of the teardown.
        if (m_root) {
            std::error_code ec;
            fs::remove_all(*m_root, ec);
        }
        delete m_root;
        delete m_dir;
        m_root = m_dir = nullptr;
        // The phone root is shared state outside this class; cleared so that it does not keep
        // pointing at the deleted folder.
        plat::set_phone_root("");
    }
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
    }
    // Dereferences m_dir, so it may be used only once SetUpTestSuite has made the folder.
    static fs::path path(const char* file) { return *m_dir / file; }
    static fs::path* m_dir;
    static fs::path* m_root;
};
fs::path* Mp4Files::m_dir = nullptr;
fs::path* Mp4Files::m_root = nullptr;

// One line of a .pk file: dts in units of the stream's time base, the stored size in bytes, and
// whether ffprobe's flags hold a "K" (key frame).
struct Packet {
    int64_t dts;
    uint32_t size;
    bool key;
};

std::string slurp(const fs::path& p)
{
    auto b = qvtest::read_file(p);
    return std::string(b.begin(), b.end());
}

// `ffprobe -ignore_editlist 1 -show_packets` of the first video stream, and its
// time base (made with the fixture).
std::vector<Packet> probe_packets(const fs::path& f, uint32_t* time_base)
{
    // Keeps the denominator, the ticks per second: "1/15360" gives 15360. Without a slash, as for
    // an empty file, the result is 0.
    std::string tb = slurp(f.string() + ".tb");
    *time_base = tb.find('/') == std::string::npos ? 0 : uint32_t(std::stoul(tb.substr(tb.find('/') + 1)));
    std::vector<Packet> out;
    std::istringstream in(slurp(f.string() + ".pk"));
    std::string line;
    while (std::getline(in, line)) {
        // std::stoll throws on empty text, so blank lines must not get that far.
        if (line.empty())
            continue;
        // "1024,830,K__" gives {1024, 830, true}; the last getline meets no comma and takes the
        // rest of the line.
        std::istringstream l(line);
        std::string dts, size, flags;
        std::getline(l, dts, ',');
        std::getline(l, size, ',');
        std::getline(l, flags, ',');
        out.push_back({std::stoll(dts), uint32_t(std::stoul(size)), flags.find('K') != std::string::npos});
    }
    return out;
}

// `ffprobe -show_streams` fields of the first video ('v') or audio ('a') stream.
std::map<std::string, std::string> probe_stream(const fs::path& f, char kind)
{
    // The kind letter plus "s" forms the ending: 'v' reads ".vs". A field that ffprobe did not
    // give is absent here, so looking it up with [] gives an empty string and the comparison with
    // a number's text fails instead of passing unnoticed.
    std::map<std::string, std::string> m;
    std::istringstream in(slurp(f.string() + "." + kind + "s"));
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

// The MD5 column of `ffmpeg -f framemd5` output: one entry per decoded picture.
std::vector<std::string> md5_column(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Lines that start with '#' are framemd5's header.
        if (line.empty() || line[0] == '#')
            continue;
        // Only the last column counts: the timestamps before it may differ between a raw stream
        // and its container. The space after the comma stays in the entry, which does no harm as
        // both lists are cut the same way.
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

// Rounds up for t >= 0 and a nonzero scale. At 15 fps and scale 15360 a frame is 1024 ticks:
// (1024000 + 15359) / 15360 = 67, where the exact value is 66.67.
uint32_t ms_ceil(int64_t t, uint32_t scale) { return uint32_t((t * 1000 + scale - 1) / scale); }

// Every fixture read with the reader: the sample list equals ffprobe's, and the
// frames in Annex B (or raw) form decode to the pictures ffmpeg decodes from the file.
TEST_F(Mp4Files, FramesAgreeWithFfprobeAndDecodeToTheSamePictures)
{
    std::vector<std::array<std::string, 3>> decodes;  // ffmpeg's of our elementary streams, made at the end
    for (const auto& fx : fixtures()) {
        SCOPED_TRACE(fx.name);
        const fs::path f = path(fx.file);
        uint32_t time_base = 0;
        std::vector<Packet> packets = probe_packets(f, &time_base);
        // Must stop here when empty: packets[0] is read below, and a time base of 0 would be
        // divided by.
        ASSERT_FALSE(packets.empty());

        Mp4Reader* r = nullptr;
        ASSERT_EQ(mp4r_open(wide(f).c_str(), &r), 0);
        CTrackBox* v = mp4r_track(r, mp4_fourcc("vide"));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->media_time_scale(), time_base);
        const uint32_t entry_type = v->entry_type();
        // Samples with an index at or past this count are taken to come from fragments. It is read
        // before the walk through the frames, as is the sync count.
        const int64_t moov_samples = v->sample_count();
        // With fewer than two sync entries in the movie box, its table is not expected to be used:
        // of its samples, just the first is then reported as sync.
        const bool moov_sync_usable = v->GetSyncCount() >= 2;
        // Bytes the reader puts in front of the first frame so that the stream can be decoded
        // without its container: the SPS and PPS for H.264, the decoder configuration for MPEG-4.
        // It stays 0 for H.263.
        uint32_t prefix = 0;
        if (v->entry_type() == mp4_fourcc("avc1")) {
            for (const auto* list : {&v->avcc()->sps(), &v->avcc()->pps()})
                for (const auto& s : *list)
                    prefix += uint32_t(s.size());
        } else if (v->entry_type() == mp4_fourcc("mp4v")) {
            prefix = uint32_t(v->esds()->decoder_specific().size());
        }

        int end = 0;
        std::vector<mp4test::Frame> frames = mp4test::read_all_frames(r, &end);
        EXPECT_TRUE(end == MP4ERR_NO_SAMPLE_TABLE || end == MP4ERR_NO_MORE_SAMPLES) << mp4_error_name(end);
        ASSERT_EQ(frames.size(), packets.size());
        // The reader's timestamps start at 0, so ffprobe's are shifted to do the same.
        const int64_t dts0 = packets[0].dts;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const int64_t dts = packets[i].dts - dts0;
            EXPECT_EQ(frames[i].ms, ms_ceil(dts, time_base));
            // Beyond the prefix the size equals the stored one, also for H.264: a 4-byte start
            // code takes the place of a 4-byte length field.
            EXPECT_EQ(frames[i].size, packets[i].size + (i == 0 ? prefix : 0));
            bool from_fragment = int64_t(i) >= moov_samples;
            // Fragment samples are held to ffprobe's key flag one by one, even when the movie
            // box's sync table is too short to be used for its own samples.
            bool expect_sync = (from_fragment || moov_sync_usable) ? packets[i].key : i == 0;
            EXPECT_EQ(frames[i].sync != 0, expect_sync);
            // A frame must end where the next begins, so that rounding does not add up: starts of
            // 0, 67, 134 and 200 ms give durations of 67, 67 and 66. The last frame has no
            // successor to compare with.
            if (i + 1 < frames.size()) {
                EXPECT_EQ(frames[i].ms + frames[i].duration, ms_ceil(packets[i + 1].dts - dts0, time_base));
            }
        }
        mp4r_close(r);

        // The byte check: the frames as an elementary stream decode to ffmpeg's pictures.
        std::vector<uint8_t> es;
        for (const auto& fr : frames)
            es.insert(es.end(), fr.bytes.begin(), fr.bytes.end());
        // A raw stream has no container to name its format, so ffmpeg is told the demuxer.
        const char* format = entry_type == mp4_fourcc("avc1")   ? "h264"
                             : entry_type == mp4_fourcc("s263") ? "h263"
                                                                : "m4v";
        // "plain.mp4" gives "plain.mp4.es", and the list beside it "plain.mp4.es.md5" does not
        // collide with ffmpeg's own "plain.mp4.md5".
        fs::path out = f.string() + ".es";
        qvtest::write_file(out, es);
        decodes.push_back({std::string("-f ") + format, out.string(), out.string() + ".md5"});
    }
    framemd5_all(decodes);
    for (const auto& fx : fixtures()) {
        SCOPED_TRACE(fx.name);
        const fs::path f = path(fx.file);
        auto ours = md5_column(slurp(f.string() + ".es.md5"));
        auto theirs = md5_column(slurp(f.string() + ".md5"));
        // Two empty lists would compare equal, so a failed decode of both must be caught here.
        EXPECT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(Mp4Files, InformationAgreesWithFfprobe)
{
    for (const auto& fx : fixtures()) {
        SCOPED_TRACE(fx.name);
        const fs::path f = path(fx.file);
        Mp4Reader* r = nullptr;
        ASSERT_EQ(mp4r_open(wide(f).c_str(), &r), 0);
        Mp4MediaInfo m;
        ASSERT_EQ(mp4r_get_info(r, &m), 0);
        auto vs = probe_stream(f, 'v');
        EXPECT_EQ(m.has_video, 1u);
        EXPECT_EQ(std::to_string(m.width), vs["width"]);
        EXPECT_EQ(std::to_string(m.height), vs["height"]);
        // A loose lower bound that suits both the 3-second fixtures and the 2-second H.263 one.
        EXPECT_GT(m.duration_ms, 1500u);
        EXPECT_GT(m.bit_rate, 0u);
        Mp4VideoInfo vi;
        ASSERT_EQ(mp4r_get_video_info(r, &vi), 0);
        const std::string ext = f.extension().string();
        EXPECT_EQ(m.brand, ext == ".3gp" ? mp4_fourcc("3gp ") : mp4_fourcc("mp4 "));
        uint32_t expect_codec = std::string(fx.name) == "h263_3gp" ? mp4_fourcc("263 ")
                                : std::string(fx.name) == "mpeg4"  ? mp4_fourcc("m4vs")
                                                                   : mp4_fourcc("264 ");
        EXPECT_EQ(vi.codec, expect_codec);
        EXPECT_GT(vi.largest_sample_size, 0u);
        // "slices" is made with -an and has no audio stream.
        if (std::string(fx.name) != "slices") {
            auto as = probe_stream(f, 'a');
            Mp4AudioInfo ai;
            ASSERT_EQ(mp4r_get_audio_info(r, &ai), 0);
            EXPECT_EQ(ai.codec, mp4_fourcc("aac "));
            EXPECT_EQ(std::to_string(ai.sample_rate), as["sample_rate"]);
            EXPECT_EQ(std::to_string(ai.channels), as["channels"]);
            EXPECT_EQ(m.has_audio, 1u);
        }
        mp4r_close(r);
    }
}

// A file without video opens normally and reports its length; it is the video calls that fail,
// with MP4ERR_MISSING_BOX. The MP3 case shows that has_audio stays 1 when the codec is not
// recognised.
TEST_F(Mp4Files, AudioOnlyFiles)
{
    struct Case {
        const char* file;
        uint32_t codec;
        uint32_t rate, channels;
    } cases[] = {
        // The configuration 0x12 0x10 (LC, 44100 Hz, 2 channels) names the format.
        {"aac.m4a", mp4_fourcc("aac "), 44100, 2},
        // MP3 in an "mp4a" entry (object type 0x6B) is reported as codec 0.
        {"mp3.mp4", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Mp4Reader* r = nullptr;
        ASSERT_EQ(mp4r_open(wide(path(c.file)).c_str(), &r), 0);
        Mp4MediaInfo m;
        ASSERT_EQ(mp4r_get_info(r, &m), 0);
        EXPECT_EQ(m.has_video, 0u);
        EXPECT_EQ(m.has_audio, 1u);
        // AAC and MP3 store whole frames (1024 samples are about 23 ms at 44100 Hz), so the length
        // is not exactly 2 seconds.
        EXPECT_NEAR(double(m.duration_ms), 2000.0, 100.0);
        Mp4AudioInfo a;
        ASSERT_EQ(mp4r_get_audio_info(r, &a), 0);
        EXPECT_EQ(a.codec, c.codec);
        EXPECT_EQ(a.sample_rate, c.rate);
        EXPECT_EQ(a.channels, c.channels);
        uint8_t buf[16];
        uint32_t size, ts, dur;
        EXPECT_EQ(mp4r_read_video_frame(r, buf, sizeof buf, &size, &ts, &dur, nullptr), MP4ERR_MISSING_BOX);
        Mp4VideoInfo vi;
        EXPECT_EQ(mp4r_get_video_info(r, &vi), MP4ERR_MISSING_BOX);
        mp4r_close(r);
    }
}

TEST_F(Mp4Files, BrandComesFromTheExtension)
{
    // Same bytes, different names.
    const fs::path src = path("aac.m4a");
    // The upper-case endings check that case is ignored; an unlisted ending (.mov) and none at all
    // both fall back to "mp4 ".
    struct Case {
        const char* name;
        uint32_t brand;
    } cases[] = {{"x.3gp", mp4_fourcc("3gp ")}, {"x.3G2", mp4_fourcc("3g2 ")}, {"x.M4A", mp4_fourcc("m4a ")},
                 {"x.mp4", mp4_fourcc("mp4 ")}, {"x.mov", mp4_fourcc("mp4 ")}, {"noext", mp4_fourcc("mp4 ")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = path(c.name);
        fs::copy_file(src, p, fs::copy_options::overwrite_existing);
        Mp4Reader* r = nullptr;
        ASSERT_EQ(mp4r_open(wide(p).c_str(), &r), 0);
        Mp4MediaInfo m;
        ASSERT_EQ(mp4r_get_info(r, &m), 0);
        EXPECT_EQ(m.brand, c.brand);
        mp4r_close(r);
    }
}

TEST_F(Mp4Files, FragmentTablesStartAtTheMovieBoxDuration)
{
    Mp4Reader* r = nullptr;
    ASSERT_EQ(mp4r_open(wide(path("frag.mp4")).c_str(), &r), 0);
    int end = 0;
    // The walk runs to the end before the table is asked for, so the fragments have been passed;
    // the frames themselves are not used.
    auto frames = mp4test::read_all_frames(r, &end);
    uint32_t count = 0;
    const Mp4FragmentEntry* t = mp4r_fragment_table(r, mp4_fourcc("vide"), &count);
    // At least two entries, or the loop below would compare nothing.
    ASSERT_GT(count, 1u);
    CTrackBox* v = mp4r_track(r, mp4_fourcc("vide"));
    // Times add up from the movie box's media duration: a first entry at 10240 that lasts 10240
    // puts the second at 20480.
    EXPECT_EQ(t[0].first_decode_time, v->GetMediaDuration());
    for (uint32_t i = 1; i < count; ++i)
        EXPECT_EQ(t[i].first_decode_time, t[i - 1].first_decode_time + t[i - 1].duration);
    mp4r_close(r);
}

TEST_F(Mp4Files, ToolPrintsFramesAndRefusesWithTheCode)
{
    const fs::path tool = qvtest::bin_dir() / "qv-mp4";
    ASSERT_TRUE(fs::exists(tool)) << "qv-mp4 is built with this test";
    auto frames = qvtest::run(tool.string() + " frames " + mp4test::quoted(path("plain.mp4")));
    EXPECT_EQ(frames.status, 0);
    // One line per frame and no heading: 3 seconds at 15 fps.
    EXPECT_EQ(std::count(frames.output.begin(), frames.output.end(), '\n'), 45);
    auto info = qvtest::run(tool.string() + " info " + mp4test::quoted(path("plain.mp4")));
    EXPECT_NE(info.output.find("video.codec: 264"), std::string::npos);
    // Read as a box header, the first four letters "this" give a size of 0x74686973, far more than
    // the 30 bytes in the file.
    fs::path junk = path("junk.mp4");
    qvtest::write_file(junk, std::string("this is not an mp4 file at all"));
    // Errors go to standard error.
    auto bad = qvtest::run(tool.string() + " info " + mp4test::quoted(junk) + " 2>&1");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("MP4ERR_"), std::string::npos);
}

// ---- the player's header reader ----------------------------------------------------

int read_header(const fs::path& p, Mp4hdrFile* out)
{
    std::u16string w = wide(p);
    mp4io::Stream* s = mp4io::open_file(w.c_str());
    // -2 keeps a file that does not open apart from the -1 that mp4hdr_read returns on failure.
    if (!s)
        return -2;
    int rc = mp4hdr_read(s, out);
    mp4io::close(s);
    return rc;
}

TEST_F(Mp4Files, HeaderReaderTablesAgreeWithFfprobe)
{
    // One object serves all the reads of this test, so a result left over from the previous file
    // would show: the last read must bring track_flags down from 3 to 1.
    auto hdr = std::make_unique<Mp4hdrFile>();
    for (const char* file : {"plain.mp4", "faststart.mp4", "ts90000.mp4"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(read_header(path(file), hdr.get()), 0);
        // 3 for audio and video together; the audio-only file at the end gives 1.
        EXPECT_EQ(hdr->track_flags, 3u);
        // ASSERT, since both numbers index tracks[] just below.
        ASSERT_GE(hdr->video_track, 0);
        ASSERT_GE(hdr->audio_track, 0);
        const PlaybackTrack& v = hdr->tracks[hdr->video_track];
        const PlaybackTrack& a = hdr->tracks[hdr->audio_track];
        EXPECT_EQ(v.codec, kMp4hdrCodecAvc);
        EXPECT_EQ(v.media_kind, 1u);
        EXPECT_EQ(v.video_width, 160);
        EXPECT_FALSE(v.sps.empty());
        EXPECT_FALSE(v.pps.empty());
        EXPECT_EQ(a.codec, 2u);  // AAC LC
        EXPECT_EQ(a.media_kind, 0u);
        uint32_t tb = 0;
        auto packets = probe_packets(path(file), &tb);
        EXPECT_EQ(v.time_scale, tb);
        ASSERT_EQ(v.sample_sizes.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(v.sample_sizes[i], packets[i].size);
        // Sync samples are numbered from 1, so packet index 0 becomes 1 and index 10 becomes 11.
        std::vector<uint32_t> keys;
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].key)
                keys.push_back(uint32_t(i + 1));
        EXPECT_EQ(v.sync_samples, keys);
        EXPECT_NEAR(double(hdr->duration_ms), 3040.0, 50.0);
    }
    ASSERT_EQ(read_header(path("aac.m4a"), hdr.get()), 0);
    EXPECT_EQ(hdr->track_flags, 1u);
}

TEST_F(Mp4Files, HeaderReaderTakesAFileThatStartsWithTheMovieBox)
{
    // faststart puts "moov" right after "ftyp"; cut the "ftyp" off.
    auto bytes = qvtest::read_file(path("faststart.mp4"));
    // The two big-endian reads below need the first 8 bytes: the box size, then its type.
    ASSERT_GT(bytes.size(), 8u);
    uint32_t ftyp = mp4_be32(bytes.data());
    ASSERT_EQ(mp4_be32(bytes.data() + 4), mp4_fourcc("ftyp"));
    // The size counts the box's own header, so this leaves "moov" at offset 0. The chunk offsets
    // inside it are not adjusted and now point too far, which does not matter for reading tables
    // but rules this file out for reading samples.
    bytes.erase(bytes.begin(), bytes.begin() + ftyp);
    fs::path p = path("moov_first.mp4");
    qvtest::write_file(p, bytes);
    auto hdr = std::make_unique<Mp4hdrFile>();
    EXPECT_EQ(read_header(p, hdr.get()), 0);
    EXPECT_EQ(hdr->track_flags, 3u);
}

// The answer is plainly 1 or 0: a file that does not exist gives 0, not an error code.
TEST_F(Mp4Files, MusicProbe)
{
    EXPECT_EQ(mp4hdr_is_music(wide(path("musi.m4a")).c_str()), 1);
    EXPECT_EQ(mp4hdr_is_music(wide(path("aac.m4a")).c_str()), 0);
    EXPECT_EQ(mp4hdr_is_music(wide(path("plain.mp4")).c_str()), 0);
    EXPECT_EQ(mp4hdr_is_music(wide(path("no-such-file.mp4")).c_str()), 0);
}

// Grouped reading hands out the same samples, timestamps and sync flags as
// reading one at a time, from the movie box and from fragments alike, and
// ends with MP4ERR_NO_SAMPLE_TABLE and size 0.
TEST_F(Mp4Files, GroupedReadGivesTheSameSamples)
{
    for (const char* file : {"plain.mp4", "frag.mp4"}) {
        SCOPED_TRACE(file);
        Mp4Reader* single = nullptr;
        ASSERT_EQ(mp4r_open(wide(path(file)).c_str(), &single), 0);
        int end = 0;
        std::vector<mp4test::Frame> one = mp4test::read_all_frames(single, &end);
        uint32_t largest = 0;
        // Asking for the largest size with a null buffer still succeeds after the last sample has
        // been read.
        ASSERT_EQ(mp4r_read_video_frame(single, nullptr, 0, &largest, nullptr, nullptr, nullptr), 0);
        mp4r_close(single);

        // 45 frames are not a multiple of 2, 4 or 64, so each size ends in a partly filled group,
        // and 64 takes in the whole file at once.
        for (uint32_t group : {2u, 4u, 64u}) {
            SCOPED_TRACE(group);
            Mp4Reader* r = nullptr;
            ASSERT_EQ(mp4r_open(wide(path(file)).c_str(), &r), 0);
            // Set before the first read, so that the room asked for next and the reads in the walk
            // go by the group size.
            ASSERT_EQ(mp4r_set_group_size(r, group), 0);
            uint32_t room = 0;
            ASSERT_EQ(mp4r_read_video_frame(r, nullptr, 0, &room, nullptr, nullptr, nullptr), 0);
            // The room is that of a full group of largest samples, even for 64, which is more than
            // the file holds. read_all_frames makes its buffer this big.
            EXPECT_EQ(room, group * largest);
            std::vector<mp4test::Frame> grouped = mp4test::read_all_frames(r, &end);
            EXPECT_EQ(end, MP4ERR_NO_SAMPLE_TABLE);
            // Grouping changes how much room is needed, not what a call returns: it is still one
            // sample per call.
            ASSERT_EQ(grouped.size(), one.size());
            for (size_t i = 0; i < one.size(); ++i) {
                ASSERT_EQ(grouped[i].bytes, one[i].bytes) << i;
                ASSERT_EQ(grouped[i].ms, one[i].ms) << i;
                ASSERT_EQ(grouped[i].duration, one[i].duration) << i;
                ASSERT_EQ(grouped[i].sync, one[i].sync) << i;
            }
            uint8_t b[16];
            // Starts at 7 so that the 0 expected below proves that the call wrote it. This is a
            // further read past the end, which must give the same code again.
            uint32_t size = 7, ts = 0, dur = 0;
            EXPECT_EQ(mp4r_read_video_frame(r, b, sizeof b, &size, &ts, &dur, nullptr), MP4ERR_NO_SAMPLE_TABLE);
            EXPECT_EQ(size, 0u);
            mp4r_close(r);
        }
    }
}

}  // namespace
