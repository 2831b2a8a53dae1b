// A full channel scan of a generated broadcast through the simulated receiver and
// the real demultiplexer: the store must hold the scenario's services with their
// names (CP949, compared as UTF-8) and the PIDs the peer demultiplexer (ffprobe)
// reports; the lists built from it must tune a service, whose PMT then sets the PES
// filters and tells the receiver what to deliver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/gzip/gunzip.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/si.h"
#include "broadcast/si/store_query.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "testsupport.h"

namespace fs = std::filesystem;
namespace sim = plat::sdmb::sim;

namespace {

// The demo broadcast's service plan with short generated inputs: three TV services
// (one with its PCR on a separate PID), a radio service, a premium radio service
// announced only in table 0xA2 (so its PMT PID comes from table 0xA0) and a data
// service.
const char* kScenario = R"(
[multiplex]
date = 2026-12-12
start = 12:00:00
duration = 2
rate = 1504000
text_prefix = 0x12

[service]
number = 11
type = 0x80
provider = QV방송
name = QV 뉴스
pmt_pid = 0x100
video = v.264
video_pid = 0x101
audio = a.aac
audio_pid = 0x102
a3_pid = 0x103
event = 11:30 60 | 정오 뉴스 | 오늘 | genre=0x21 | rating=5 | phone=0215881234 | info=시청 안내 | bb=9 | item=출연:김하늘
event = 12:30 60 | 오후 뉴스 | 내일 | genre=0x22
event = 13:30 45 | 경제 | 시장 | rating=18
event = 22:00 150 | 마감 뉴스 | 밤
event = 02:00 30 | 심야 | 새벽

[service]
number = 12
type = 0x80
provider = QV방송
name = QV 드라마
pmt_pid = 0x110
video = v.264
video_pid = 0x111
audio = a.aac
audio_pid = 0x112

[service]
number = 13
type = 0x86
provider = QV방송
name = QV 스포츠
pmt_pid = 0x120
video = v.264
video_pid = 0x121
audio = a.aac
audio_pid = 0x122
pcr_pid = 0x123

[service]
number = 21
type = 0x81
provider = QV방송
name = QV 라디오
pmt_pid = 0x200
audio = a.aac
audio_pid = 0x201

[service]
number = 31
type = 0xA1
provider = QV프리미엄
name = QV 프리미엄 음악
pmt_pid = 0x300
audio = a.aac
audio_pid = 0x301
listed = a2

[service]
number = 41
type = 0xA4
provider = QV방송
name = QV 데이터
pmt_pid = 0x400
eit_pf = no
eit_schedule = no
[carousel]
pid = 0x401
block_size = 256
rate = 200000
shuffle_blocks = yes
repeat_blocks = yes
group = 공지사항과 안내 자료를 모은 아주 긴 이름의 폴더
file = big.txt
file = small.txt gzip
group = Empty
)";

struct Expected {
    std::string pmt, pcr;
};

std::string field(const std::string& line, const std::string& key)
{
    size_t p = line.find("|" + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    size_t e = line.find('|', p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

std::string utf8(const char* cp949) { return plat::u16_to_utf8(plat::cp949_to_u16(cp949)); }

std::mutex g_events_mutex;
std::vector<std::pair<uint32_t, uint32_t>> g_events;
void on_event(EventTarget, uint32_t e, uint32_t l)
{
    std::lock_guard lock(g_events_mutex);
    g_events.emplace_back(e, l);
}
plat::LocalTime g_phone_clock;
bool event_seen(uint32_t e, uint32_t l)
{
    std::lock_guard lock(g_events_mutex);
    return std::find(g_events.begin(), g_events.end(), std::make_pair(e, l)) != g_events.end();
}

class FullScan : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("x264") || !qvtest::have_tool("ffprobe"))
            return;
        m_dir = qvtest::scratch_dir("si_full_scan");
        const std::string d = m_dir.string();
        m_ok = qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -t 2 "
                           "-pix_fmt yuv420p -f yuv4mpegpipe - | x264 --quiet --threads 1 --profile baseline "
                           "--keyint 15 --min-keyint 15 --fps 15 --demuxer y4m -o " +
                           d + "/v.264 - 2>/dev/null")
                       .status == 0 &&
               qvtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 2 "
                           "-ac 2 -c:a aac -b:a 48k -f adts " +
                           d + "/a.aac")
                       .status == 0;
        std::string big(3000, 'x');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char('a' + i * 7 % 26);
        qvtest::write_file(m_dir / "big.txt", big);
        qvtest::write_file(m_dir / "small.txt", std::string("hello carousel\n"));
        qvtest::write_file(m_dir / "scan.scn", std::string(kScenario));
        m_ts = m_dir / "scan.ts";
        m_ok = m_ok && qvtest::run((qvtest::bin_dir() / "tsgen").string() + " " + (m_dir / "scan.scn").string() +
                                   " -o " + m_ts.string() + " >/dev/null")
                               .status == 0;
    }

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        QV_REQUIRE_TOOL("x264");
        ASSERT_TRUE(m_ok) << "making the broadcast failed";
        {
            std::lock_guard lock(g_events_mutex);
            g_events.clear();
        }
        broadcast_set_event_sink(on_event);
        sim::Config c;
        c.source = m_ts.string();
        sim::configure(c);
        sim::pause_feed();
        media_input_seam().connect(&demux_media_input());
        sdmb_reset_state();
        media_set_state(MEDIA_IDLE);
        app_state().noDeviceId = 0;
        fs::create_directories(m_dir / "phone");
        plat::set_phone_root((m_dir / "phone").string());
        si::si_install();
        ASSERT_EQ(sdmb_device_open(), 1);
    }

    void TearDown() override
    {
        media_stop_all();
        media_set_state(MEDIA_SHUTDOWN);  // ends the command reader
        sdmb_device_close();
        media_set_state(MEDIA_IDLE);
        broadcast_set_event_sink(nullptr);
        sim::reset();
        plat::set_phone_root("");
    }

    // Waits until the demultiplexer has taken everything delivered. Its release of the
    // read offset orders its store writes before the test's reads.
    static void drain()
    {
        auto* ring = plat::sdmb::mpeg_ring();
        for (int i = 0; i < 2000; ++i) {
            if (ring == nullptr || media_state() == MEDIA_IDLE ||
                ring->read_offset.load(std::memory_order_acquire) == ring->write_offset.load(std::memory_order_acquire))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Feeds the broadcast until `done` holds or `packets` have gone by; the store is
    // read only while the demultiplexer is idle.
    template <class Pred>
    static bool feed_until(Pred done, uint32_t packets)
    {
        for (uint32_t sent = 0; sent < packets; sent += 100) {
            drain();
            if (done())
                return true;
            // Nothing is fed before the receiver delivers (it waits to be ready).
            for (int i = 0; i < 3000 && (!sim::delivering() || !media_is_active()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sim::step_feed(100);
        }
        drain();
        return done();
    }

    static std::map<std::string, Expected> peer_programmes()
    {
        auto r = qvtest::run("ffprobe -v error -show_programs -of compact " + m_ts.string());
        std::map<std::string, Expected> out;
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("program|", 0) == 0)
                out[field(line, "program_num")] = {field(line, "pmt_pid"), field(line, "pcr_pid")};
        return out;
    }

    // The PID of each stream of a programme, by codec type, as the peer reports it.
    static std::map<std::string, std::string> peer_stream_pids(const std::string& program)
    {
        auto r = qvtest::run("ffprobe -v error -show_entries program=program_num:program_stream=codec_type,id "
                             "-of compact " +
                             m_ts.string());
        std::map<std::string, std::string> out;
        std::string current, type;
        std::istringstream in(r.output);
        std::string token;
        while (std::getline(in, token, '|')) {
            std::istringstream lines(token);
            std::string t;
            while (std::getline(lines, t)) {
                if (t.rfind("program_num=", 0) == 0)
                    current = t.substr(12);
                else if (t.rfind("codec_type=", 0) == 0)
                    type = t.substr(11);
                else if (t.rfind("id=", 0) == 0 && current == program)
                    out[type] = std::to_string(std::stoul(t.substr(3), nullptr, 16));
            }
        }
        return out;
    }

    static inline fs::path m_dir, m_ts;
    static inline bool m_ok = false;
};

TEST_F(FullScan, FillsTheStoreBuildsTheListsAndTunes)
{
    si::ChannelList& l = si::channel_list();
    si::chlist_rescan(l);
    const si::ServiceStore& st = si::store();
    ASSERT_TRUE(feed_until([&] { return event_seen(DMBEVT_SI_PROGRESS, 0x30000); }, 60000))
        << "scan stalled: sdt " << int(st.sdt_received) << " pat " << int(st.pat_received) << " a2 "
        << int(st.a2_received) << " a0 " << int(st.a0_received) << " pmts " << int(st.pmt_counter) << " pf "
        << int(st.pf_complete) << "/" << st.pf_count << " schedules " << int(st.schedule_complete) << "/"
        << st.slot_count;
    EXPECT_EQ(pid_filter_get(18)->type, 0);  // the guide is complete: no more EIT reading

    // Services in the order of the tables (SDT, then table 0xA2), names without their
    // character-table byte.
    struct Want {
        uint16_t number;
        uint8_t type;
        const char* provider;
        const char* name;
        uint16_t pmt;
    };
    const Want want[] = {
        {11, 0x80, "QV방송", "QV 뉴스", 0x100},   {12, 0x80, "QV방송", "QV 드라마", 0x110},
        {13, 0x86, "QV방송", "QV 스포츠", 0x120}, {21, 0x81, "QV방송", "QV 라디오", 0x200},
        {41, 0xA4, "QV방송", "QV 데이터", 0x400}, {31, 0xA1, "QV프리미엄", "QV 프리미엄 음악", 0x300},
    };
    ASSERT_EQ(st.service_count, std::size(want));
    // The scan may start anywhere in the SDT's cycle, so its two sections may come in
    // either order: records are looked up by number. The table 0xA2 service comes last.
    std::map<int, int> index;
    for (int i = 0; i < st.service_count; ++i)
        index[st.records[i].service_number] = i;
    EXPECT_EQ(index[31], 5);
    const auto peer = peer_programmes();
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].number);
        ASSERT_TRUE(index.count(want[i].number));
        const si::ServiceRecord& r = st.records[index[want[i].number]];
        EXPECT_EQ(r.service_number, want[i].number);
        EXPECT_EQ(r.type, want[i].type);
        EXPECT_EQ(utf8(r.provider), want[i].provider);
        EXPECT_EQ(utf8(r.name), want[i].name);
        EXPECT_EQ(r.pmt_pid, want[i].pmt);
        EXPECT_EQ(r.listed, 1);
        const std::string num = std::to_string(want[i].number);
        if (peer.count(num)) {  // the peer sees only the PAT's programmes
            EXPECT_EQ(std::to_string(r.pmt_pid), peer.at(num).pmt);
        }
    }
    EXPECT_EQ(peer.count("31"), 0u);
    EXPECT_EQ(st.records[index[11]].a3_pid, 0x103);
    EXPECT_EQ(st.records[index[12]].a3_pid, 8191);
    EXPECT_EQ(st.list34_count, 3);
    EXPECT_EQ(st.list35_count, 1);
    EXPECT_EQ(st.list36_count, 1);
    EXPECT_EQ(st.data_count, 1);
    EXPECT_EQ(st.kind1_count, 2);
    EXPECT_EQ(st.listed_count, 6);

    // The scan reads the PMTs of the audio-only services: their PIDs equal the peer's.
    for (int i : {index[21], index[31]}) {
        const si::ServiceRecord& r = st.records[i];
        SCOPED_TRACE(r.service_number);
        EXPECT_EQ(r.flags & 2, 2);
        EXPECT_EQ(r.audio_pid, r.pmt_pid + 1);
        EXPECT_EQ(r.video_pid, 8191);
        EXPECT_EQ(r.pcr_pid, r.audio_pid);
    }
    EXPECT_EQ(peer.at("21").pcr, std::to_string(st.records[index[21]].pcr_pid));
    EXPECT_EQ(peer_stream_pids("21")["audio"], std::to_string(st.records[index[21]].audio_pid));

    // The guide of service 11 at 12:00: present 11:30-12:30 (running status 8: cue 0:50 after its start,
    // rating 5 stored as minimum age 8), following 12:30; its schedule is valid from
    // segment 4 (12:00-14:59) with the present event put in front of 12:30.
    const si::EpgPfBlock& pf = st.pf[index[11]];
    EXPECT_EQ(pf.present_valid, 1);
    EXPECT_EQ(utf8(pf.present_name), "정오 뉴스");
    const uint16_t start[6] = {2026, 12, 12, 11, 30, 0};
    EXPECT_EQ(0, std::memcmp(pf.present_start, start, sizeof start));
    EXPECT_EQ(pf.present_end[0], 12);
    EXPECT_EQ(pf.present_end[1], 30);
    EXPECT_EQ(pf.present_cue[0], 12);
    EXPECT_EQ(pf.present_cue[1], 20);
    EXPECT_EQ(pf.present_rating, 8);
    EXPECT_EQ(pf.present_content, 2);
    EXPECT_EQ(pf.present_item_count, 1);
    EXPECT_EQ(utf8(pf.present_items[0].description), "출연");
    EXPECT_EQ(utf8(pf.present_items[0].text), "김하늘");
    EXPECT_EQ(utf8(pf.present_bf_text), "시청 안내");
    EXPECT_EQ(std::string(pf.present_phone, pf.present_phone_len), "0215881234");
    EXPECT_EQ(pf.present_bb_len, 8);
    EXPECT_EQ(pf.present_bb[0], 9);
    EXPECT_EQ(pf.following_valid, 1);
    EXPECT_EQ(utf8(pf.following_name), "오후 뉴스");
    EXPECT_EQ(pf.following_start[3], 12);
    EXPECT_EQ(pf.following_phone_len, 0);
    const si::EpgSchedule& sch = st.schedules[st.records[index[11]].schedule_slot];
    EXPECT_EQ(sch.header.valid, 1);
    EXPECT_EQ(sch.header.first_segment, 4u);
    const si::EpgSegment& g4 = sch.segments[3];
    ASSERT_EQ(g4.event_count, 3);
    EXPECT_EQ(utf8(g4.events[0].name), "정오 뉴스");
    EXPECT_EQ(utf8(g4.events[1].name), "오후 뉴스");
    EXPECT_EQ(g4.events[2].rating, 0);  // 18 and above: left as it was
    EXPECT_EQ(g4.events[2].end[0], 14);
    EXPECT_EQ(g4.events[2].end[1], 15);
    EXPECT_EQ(g4.events[1].base_type, 1);
    const si::EpgSegment& g7 = sch.segments[6];
    ASSERT_EQ(g7.event_count, 1);
    EXPECT_EQ(g7.events[0].end[0], 0);  // 22:00 + 2:30 ends at 00:30, no date kept
    EXPECT_EQ(g7.events[0].end[1], 30);
    ASSERT_EQ(sch.segments[7].event_count, 1);
    EXPECT_EQ(sch.segments[7].events[0].start[2], 13);  // 02:00 of the next day
    EXPECT_EQ(utf8(sch.segments[7].events[0].name), "심야");

    // Lists: video 11, 12, 13; audio 21; premium 31. The data service is in none.
    int gone = 0;
    si::chlist_rebuild(l, 1, &gone);
    ASSERT_EQ(si::chlist_part(l, 34)->entries.size(), 3u);
    ASSERT_EQ(si::chlist_part(l, 35)->entries.size(), 1u);
    ASSERT_EQ(si::chlist_part(l, 36)->entries.size(), 1u);
    EXPECT_EQ(si::chlist_part(l, 36)->entries[0].kind, 1);

    // Tune the sports service (PCR on its own PID): the viewing PMT sets the PES
    // filters and tells the receiver to deliver the programme of that PMT.
    sim::clear_call_log();
    ASSERT_EQ(si::chlist_select_service(l, 13, 0), 1);
    EXPECT_EQ(tune_state().mode_flags, kTuneVideo);
    EXPECT_EQ(tune_state().current.first, 0x120u);
    const si::ServiceRecord& sports = st.records[index[13]];
    ASSERT_TRUE(feed_until([&] { return (sports.flags & 2) != 0; }, 20000));
    auto streams = peer_stream_pids("13");
    EXPECT_EQ(std::to_string(sports.video_pid), streams["video"]);
    EXPECT_EQ(std::to_string(sports.audio_pid), streams["audio"]);
    EXPECT_EQ(std::to_string(sports.pcr_pid), peer.at("13").pcr);
    demux_lock();
    EXPECT_EQ(pid_filter_get(0x121)->type, kPidVideo);
    EXPECT_EQ(pid_filter_get(0x122)->type, kPidAudio);
    EXPECT_EQ(pid_filter_get(0x123)->type, kPidPcr);
    demux_unlock();
    const auto log = sim::call_log();
    // The current service leads the multi-PID request (with its neighbours behind it);
    // then the viewing PMT asks for its own programme alone.
    EXPECT_EQ(log.at(0).rfind("assign(0,288,", 0), 0u) << ::testing::PrintToString(log);

    // While viewing, table 0xC3 leads to the data service's carousel: both groups'
    // module lists, then every block (shuffled and repeated), reassembled into the
    // files that went in; the group folder is made under the storage folder with the
    // name cut to 31 bytes.
    ASSERT_TRUE(feed_until([&] { return event_seen(DMBEVT_CAROUSEL_MODULE_DONE, 0); }, 40000));
    demux_lock();
    const si::DownloadSlot& slot = si::download_slot(0);
    ASSERT_EQ(slot.pid, 0x401);
    ASSERT_EQ(slot.groups.size(), 2u);
    const si::CarouselGroup& g = slot.groups[0];
    ASSERT_EQ(g.modules.size(), 2u);
    EXPECT_EQ(std::string(g.modules[0].name), "big.txt");
    const auto big = qvtest::read_file(m_dir / "big.txt");
    ASSERT_EQ(g.modules[0].size, big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), g.modules[0].data.begin()));
    uint8_t* out = nullptr;
    size_t out_len = 0;
    gunzip_memory(g.modules[1].data.data(), g.modules[1].size, &out, &out_len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), "hello carousel\n");
    std::free(out);
    EXPECT_EQ(slot.groups[1].modules.size(), 0u);
    const std::string cut = std::string(g.name);
    demux_unlock();
    EXPECT_EQ(cut.size(), 31u);
    const std::string full = plat::u16_to_cp949(plat::utf8_to_u16("공지사항과 안내 자료를 모은 아주 긴 이름의 폴더"));
    EXPECT_EQ(cut, full.substr(0, 31));
    EXPECT_TRUE(fs::is_directory(m_dir / "phone" / "Vexa Store" / "QV" /
                                 plat::u16_to_utf8(plat::cp949_to_u16(cut.substr(0, 30)))) ||
                fs::is_directory(m_dir / "phone" / "Vexa Store" / "QV" / plat::u16_to_utf8(plat::cp949_to_u16(cut))));
    EXPECT_NE(std::find(log.begin(), log.end(), "assign(0,288,0,0,0)"), log.end()) << ::testing::PrintToString(log);

    // A list refresh while an audio service plays (as after a new SDT version): the
    // service list is read again into the scan table and copied into the store; the
    // current service's PMT filter goes back to the viewing handler afterwards.
    ASSERT_EQ(si::chlist_select_service(l, 21, 0), 1);
    const si::ServiceRecord& radio = st.records[index[21]];
    auto filter_type = [](uint16_t pid) {
        demux_lock();
        const uint8_t t = pid_filter_get(pid)->type;
        demux_unlock();
        return t;
    };
    // Its PCR is on the audio PID: one filter of kind 12.
    ASSERT_TRUE(feed_until([&] { return filter_type(radio.audio_pid) == (kPidAudio | kPidPcr); }, 20000));
    si::si_filters_stop();
    si::scan_set_refresh(true);
    ASSERT_TRUE(feed_until([&] { return si::scan_mode() == si::kScanView; }, 40000)) << "refresh did not end";
    EXPECT_EQ(st.service_count, std::size(want));
    EXPECT_EQ(st.pmt_counter, 2);
    EXPECT_EQ(radio.audio_pid, 0x201);
    EXPECT_EQ(st.records[index[31]].listed, 1);  // listed by table 0xA0, read before the end
    demux_lock();
    const bool viewing_pmt = pid_filter_get(radio.pmt_pid)->handler == &si::on_pmt;
    demux_unlock();
    EXPECT_TRUE(viewing_pmt);

    // The guide file survives a restart byte for byte.
    ASSERT_EQ(si::epg_file_save(si::store()), 1);
    const fs::path epg = m_dir / "phone" / "Vexa Store" / "QV" / "EPG.dat";
    EXPECT_EQ(fs::file_size(epg), 3413441u);
    fs::copy_file(epg, m_dir / "first.dat", fs::copy_options::overwrite_existing);
    ASSERT_EQ(si::epg_file_load(l), 1);
    ASSERT_EQ(si::epg_file_save(si::store()), 1);
    EXPECT_EQ(qvtest::run("cmp '" + epg.string() + "' '" + (m_dir / "first.dat").string() + "'").status, 0);
}

}  // namespace

namespace {

struct ScnEvent {
    int start_min;  // minutes from midnight of the broadcast day; before 03:00 count as the next day
    int duration;
    std::string name;
};

// The events of one service of a scenario file.
std::vector<ScnEvent> scenario_events(const fs::path& scn, int number)
{
    std::vector<ScnEvent> out;
    const auto bytes = qvtest::read_file(scn);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int current = -1;
    while (std::getline(in, line)) {
        if (line.rfind("[", 0) == 0)
            current = -1;
        if (line.rfind("number = ", 0) == 0)
            current = std::stoi(line.substr(9));
        if (current != number || line.rfind("event = ", 0) != 0)
            continue;
        const std::string rest = line.substr(8);
        ScnEvent e;
        e.start_min = std::stoi(rest.substr(0, 2)) * 60 + std::stoi(rest.substr(3, 2));
        if (e.start_min < 180)
            e.start_min += 1440;
        e.duration = std::stoi(rest.substr(6));
        const size_t a = rest.find("| ") + 2;
        e.name = rest.substr(a, rest.find(" |", a) - a);
        out.push_back(e);
    }
    return out;
}

}  // namespace

// The demo broadcast itself, made by `make demo` (which `make test` runs first); the
// sanitized builds are given the main build's through QV_DEMO_BROADCAST. Without it
// the test fails under CI=true and is skipped elsewhere.
TEST_F(FullScan, DemoBroadcast)
{
    const char* given = std::getenv("QV_DEMO_BROADCAST");
    const fs::path demo = given ? fs::path(given) : qvtest::bin_dir() / ".." / "demo" / "broadcast.ts";
    if (!fs::exists(demo)) {
        if (qvtest::in_ci())
            FAIL() << "no demo broadcast at " << demo << " (make demo)";
        GTEST_SKIP() << "no demo broadcast at " << demo << " (make demo)";
    }
    sim::Config c;
    c.source = demo.string();
    c.phone_clock = [] { return g_phone_clock; };
    si::ChannelList& l = si::channel_list();
    // The receiver opened afresh on the demo with the phone's clock at g_phone_clock, and
    // a whole scan.
    auto scan = [&] {
        sdmb_device_close();
        media_set_state(MEDIA_SHUTDOWN);
        sdmb_device_close();
        media_set_state(MEDIA_IDLE);
        sim::configure(c);
        sim::pause_feed();
        sdmb_reset_state();
        {
            std::lock_guard lock(g_events_mutex);
            g_events.clear();
        }
        ASSERT_EQ(sdmb_device_open(), 1);
        si::chlist_rescan(l);
        ASSERT_TRUE(feed_until([&] { return event_seen(DMBEVT_SI_PROGRESS, 0x30000); }, 120000));
    };
    // The phone's clock stands before the broadcast's first: the station's time is the
    // broadcast's own whenever the test runs.
    g_phone_clock = plat::LocalTime{};
    g_phone_clock.year = 2000;
    scan();
    if (HasFatalFailure())
        return;
    const si::ServiceStore& st = si::store();
    std::map<int, int> index;
    for (int i = 0; i < st.service_count; ++i)
        index[st.records[i].service_number] = i;
    const std::map<int, std::string> names = {{11, "QV 뉴스"},          {12, "QV 드라마"}, {13, "QV 스포츠"},
                                              {14, "QV 심야극장"},      {21, "QV 라디오"}, {22, "QV 뮤직"},
                                              {31, "QV 프리미엄 음악"}, {41, "QV 데이터"}};
    ASSERT_EQ(st.service_count, names.size());
    auto r = qvtest::run("ffprobe -v error -show_programs -of compact " + demo.string());
    std::istringstream in(r.output);
    std::string line;
    int peer_programmes = 0;
    while (std::getline(in, line))
        if (line.rfind("program|", 0) == 0) {
            const int num = std::stoi(field(line, "program_num"));
            ASSERT_TRUE(index.count(num)) << num;
            EXPECT_EQ(std::to_string(st.records[index[num]].pmt_pid), field(line, "pmt_pid")) << num;
            ++peer_programmes;
        }
    EXPECT_EQ(peer_programmes, 7);  // 31 is announced in the private tables only
    for (const auto& [num, name] : names)
        EXPECT_EQ(utf8(st.records[index[num]].name), name) << num;

    // Present event and schedule of every guide service against the scenario.
    const int now = bcd_to_int(st.bcd_time[4]) * 60 + bcd_to_int(st.bcd_time[5]);
    const int now_min = now < 180 ? now + 1440 : now;
    const fs::path scn = qvtest::source_dir() / "tools" / "demo" / "broadcast.scn";
    for (int num : {11, 12, 13, 14, 21, 22, 31}) {
        SCOPED_TRACE(num);
        const auto events = scenario_events(scn, num);
        const si::EpgPfBlock& pf = st.pf[index[num]];
        for (const auto& e : events)
            if (e.start_min <= now_min && now_min < e.start_min + e.duration) {
                EXPECT_EQ(utf8(pf.present_name), e.name);
                EXPECT_EQ(pf.present_start[3] * 60 + pf.present_start[4], e.start_min % 1440);
            }
        // The music types keep no schedule.
        if (num == 22) {
            EXPECT_EQ(st.records[index[num]].schedule_slot, si::kNone8);
            continue;
        }
        const si::EpgSchedule& sch = st.schedules[st.records[index[num]].schedule_slot];
        ASSERT_EQ(sch.header.valid, 1);
        // The present event is also put in front of the segment after the first one
        // when that segment's own first event lies ahead: that copy, like the same
        // event id twice in a row, is one programme listed once.
        std::vector<std::string> stored;
        uint32_t last_id = 0x10000;
        bool present_listed = false;
        for (uint32_t g = sch.header.first_segment; g <= 8; ++g)
            for (int k = 0; k < sch.segments[g - 1].event_count; ++k) {
                const si::EpgEvent& e = sch.segments[g - 1].events[k];
                const bool present_copy = k == 0 && present_listed && pf.present_valid && e.event_id == pf.present_id;
                if (e.event_id != last_id && !present_copy)
                    stored.push_back(utf8(e.name));
                if (pf.present_valid && e.event_id == pf.present_id)
                    present_listed = true;
                last_id = e.event_id;
            }
        const int from = 180 + 180 * (int(sch.header.first_segment) - 1);
        std::vector<std::string> want;
        for (const auto& e : events)
            if (e.start_min >= from)
                want.push_back(e.name);
        // The programme on air, begun in an earlier segment, leads the guide.
        int present_min = pf.present_start[3] * 60 + pf.present_start[4];
        if (present_min < 180)
            present_min += 1440;  // the broadcast day runs from 03:00
        if (present_min < from)
            want.insert(want.begin(), utf8(pf.present_name));
        EXPECT_EQ(stored, want);
    }

    // A broadcast written earlier in the day and played an hour later: the station's
    // time follows the phone's clock, and each service names the event of its schedule
    // on air by it.
    if (now + 60 >= 1440 || now_min + 60 >= 1620)
        return;  // the next hour is past the broadcast's date or its day
    g_phone_clock = plat::LocalTime{};
    g_phone_clock.year = uint16_t(bcd_to_int(st.bcd_time[0]) * 100 + bcd_to_int(st.bcd_time[1]));
    g_phone_clock.month = uint16_t(bcd_to_int(st.bcd_time[2]));
    g_phone_clock.day = uint16_t(bcd_to_int(st.bcd_time[3]));
    g_phone_clock.hour = uint16_t(now / 60 + 1);
    g_phone_clock.minute = uint16_t(now % 60);
    const int later_min = now_min + 60;
    scan();
    if (HasFatalFailure())
        return;
    int moved = 0;
    for (int num : {11, 12, 13, 14, 21, 22, 31}) {
        SCOPED_TRACE(num);
        const si::EpgPfBlock& pf = st.pf[index[num]];
        for (const auto& e : scenario_events(scn, num))
            if (e.start_min <= later_min && later_min < e.start_min + e.duration) {
                EXPECT_EQ(utf8(pf.present_name), e.name);
                EXPECT_EQ(pf.present_start[3] * 60 + pf.present_start[4], e.start_min % 1440);
                moved += e.start_min > now_min;
            }
    }
    EXPECT_GT(moved, 0) << "no service's present event changed within the hour";
}
