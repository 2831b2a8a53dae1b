/*
 * Runs the program headless from a script on a scratch phone folder and turns what it leaves
 * behind into values a check can compare. A Phone keeps one root folder and broadcast across its
 * starts, so what one start stores is there for the next, while each start gets its own output
 * folder and script. Screenshots, sound logs and the stored settings and inbox are then read back
 * from disk. Readers report unusable input through a flag, a zero size or -1 rather than throwing,
 * so callers must look at that first. The steps helpers build script text whose parts rely on
 * running in order.
 */
#include "journey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/res/resources.h"
#include "testsupport.h"

namespace journey {

uint32_t Shot::at(int x, int y) const
{
    // The value outside the picture has its top byte set, so it can't equal a 24-bit colour. A
    // shot that failed to load has no width and gives it everywhere.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0xFFFFFFFFu;
    const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

int Shot::count(int left, int top, int right, int bottom, uint32_t colour) const
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += at(x, y) == colour;
    return n;
}

int Shot::count_near(int left, int top, int right, int bottom, uint32_t colour, int tolerance) const
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const uint32_t c = at(x, y);
            // Outside pixels are ruled out first: their low 24 bits look like white and would
            // match a light colour.
            bool close = c != 0xFFFFFFFFu;
            for (int shift : {16, 8, 0})
                close = close && std::abs(int((c >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) <= tolerance;
            n += close;
        }
    return n;
}

// Looks at every fourth pixel both ways, so the result is a lower bound, and fine detail can be
// missed. Any part of the box outside the picture adds one more colour.
int Shot::colours(int left, int top, int right, int bottom) const
{
    std::set<uint32_t> seen;
    for (int y = top; y < bottom; y += 4)
        for (int x = left; x < right; x += 4)
            seen.insert(at(x, y));
    return int(seen.size());
}

Shot read_shot(const fs::path& png)
{
    Shot s;
    s.rgb = qvtest::png_rgb(png);
    // Only a full portrait picture of 1152000 bytes gets its size set; otherwise width stays unset
    // and at() treats every point as outside.
    if (s.rgb.size() == size_t(480) * 800 * 3) {
        s.width = 480;
        s.height = 800;
    }
    return s;
}

// Masked to 24 bits so that it compares directly with what Shot::at returns.
uint32_t bitmap_colour(uint32_t id) { return plat::res::placeholder_rgb(id) & 0xFFFFFF; }

// Gives the number after the nth such line's prefix, or -1 when there is no such line.
int Start::tuned(int nth) const
{
    const e2e::Line l = line("service tuned: ", nth);
    if (l.text.empty())
        return -1;
    return std::atoi(l.text.c_str() + std::string("service tuned: ").size());
}

namespace {

// The sound file of one wave-device opening: sound-N.wav, and its log sound-N.txt (the
// report time of its first sample and the gaps in which nothing was queued).
struct Played {
    e2e::Wav wav;
    uint64_t first_ms = 0;
    std::vector<std::pair<uint64_t, uint64_t>> gaps;  // (after frames, microseconds)
    bool ok = false;

    // The frame played at report time t (gaps included), or -1 before the first.
    int64_t frame_at(uint64_t t) const
    {
        if (t < first_ms || wav.rate == 0)
            return -1;
        double us = double(t - first_ms) * 1000.0;
        uint64_t frames = 0;
        // Walks the gaps in file order, which must be by rising frame count, using up the elapsed
        // time stretch by stretch. At 48000 Hz with a 50000 us gap after frame 4800, a time 200 ms
        // in spends 100 ms reaching the gap and 50 ms in it, and the last 50 ms lead to frame
        // 7200.
        for (const auto& [after, gap] : gaps) {
            const double until = double(after - frames) * 1e6 / wav.rate;
            if (us <= until)
                break;
            us -= until;
            frames = after;
            // A time inside the gap leaves nothing over, so it maps to the frame at which the
            // sound stopped.
            us = us > double(gap) ? us - double(gap) : 0;
        }
        return int64_t(frames + uint64_t(us * wav.rate / 1e6));
    }
    size_t frame_count() const { return wav.channels ? wav.pcm.size() / size_t(wav.channels) : 0; }
};

Played read_played(const fs::path& out, int n)
{
    Played p;
    const fs::path base = out / ("sound-" + std::to_string(n));
    std::ifstream log(base.string() + ".txt");
    if (!log)
        return p;
    std::string word;
    bool first = false;
    while (log >> word) {
        if (word == "first") {
            log >> p.first_ms;
            first = true;
        } else if (word == "gap") {
            uint64_t us = 0, frames = 0;
            std::string unit, after;
            // A gap reads as "gap 50000 us after 4800"; the two middle words are read only to be
            // passed over.
            log >> us >> unit >> after >> frames;
            p.gaps.emplace_back(frames, us);
        }
    }
    p.wav = e2e::read_wav(base.string() + ".wav");
    // Without a "first" entry the frames can't be placed in time, so the sound doesn't count even
    // if the WAV is good.
    p.ok = first && p.wav.ok;
    return p;
}

std::string text_of(const fs::path& p)
{
    const auto b = qvtest::read_file(p);
    return std::string(b.begin(), b.end());
}

// Reads byte by byte, so the offset needs no alignment; the caller must make sure four bytes are
// there.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// Root mean square of the samples of all channels between two report times, taken from the first
// opening that covers the whole span. The search ends at the first missing number. -1 means no
// opening covered it, which differs from 0 for silence.
double Start::level(uint64_t from_ms, uint64_t to_ms) const
{
    for (int n = 1; fs::exists(out / ("sound-" + std::to_string(n) + ".txt")); ++n) {
        const Played p = read_played(out, n);
        if (!p.ok)
            continue;
        const int64_t a = p.frame_at(from_ms), b = p.frame_at(to_ms);
        // A span lying wholly within a gap gives a equal to b and is skipped, which also keeps the
        // division below from being by zero.
        if (a < 0 || b <= a || size_t(b) > p.frame_count())
            continue;
        double sum = 0;
        const size_t c = size_t(p.wav.channels);
        for (size_t i = size_t(a) * c; i < size_t(b) * c; ++i)
            sum += double(p.wav.pcm[i]) * p.wav.pcm[i];
        return std::sqrt(sum / double((size_t(b) - size_t(a)) * c));
    }
    return -1;
}

// An inbox that couldn't be read has no entries and gives 0 too, so check ok as well.
int Inbox::unread() const
{
    int n = 0;
    for (const Entry& e : entries)
        n += !e.read;
    return n;
}

Phone::Phone(const std::string& name, fs::path broadcast)
{
    m_dir = qvtest::scratch_dir("journey_" + name);
    // Clears what an earlier failed run left, since the destructor keeps the folder on failure.
    // Names must differ between phones alive at the same time.
    fs::remove_all(m_dir);
    m_root = m_dir / "phone";
    fs::create_directories(m_root);
    m_broadcast = broadcast.empty() ? make_broadcast(m_dir) : std::move(broadcast);
}

Phone::~Phone()
{
    if (!::testing::Test::HasFailure())
        fs::remove_all(m_dir);
}

void Phone::registry(const std::string& text) const { qvtest::write_file(m_root / "registry.txt", text); }

Start Phone::start(std::string script, const std::string& env)
{
    Start s;
    const std::string n = std::to_string(++m_starts);
    s.out = m_dir / ("start" + n);
    fs::create_directories(s.out);
    // OUT/ in a script stands for this start's own folder, so a later start doesn't overwrite
    // earlier screenshots.
    for (size_t at; (at = script.find("OUT/")) != std::string::npos;)
        script.replace(at, 4, s.out.string() + "/");
    const fs::path file = m_dir / ("script" + n);
    qvtest::write_file(file, script);
    // The numbered placeholder pack, whose bitmaps the checks tell apart by colour.
    const fs::path pack = qvtest::bin_dir().parent_path() / "respack-placeholders";
    // The caller's env comes first, so the fixed settings after it win if both name the same
    // variable. Standard error is merged in, so that output holds both streams.
    const auto c = qvtest::run(env + " QV_RESOURCE_DIR='" + pack.string() + "' QV_FRONTEND=headless QV_PHONE_ROOT='" +
                               m_root.string() + "' QV_BROADCAST='" + m_broadcast.string() + "' QV_OUT_DIR='" +
                               s.out.string() + "' QV_SCRIPT='" + file.string() + "' '" +
                               (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb 2>&1");
    s.status = c.status;
    s.output = c.output;
    return s;
}

Settings Phone::settings() const
{
    Settings s;
    const auto b = qvtest::read_file(folder() / "EPGSetting.dat");
    // The exact size and version byte guard the fixed offsets below, the last of which reads bytes
    // 821 to 824.
    if (b.size() != 833 || b[0] != 19)
        return s;
    s.ok = true;
    s.service = le32(b, 1);
    s.mode = le32(b, 5);
    for (size_t w = 0; w < 82; ++w)
        s.words.push_back(le32(b, 9 + 4 * w));
    s.volume = int(le32(b, 821));
    return s;
}

Inbox Phone::inbox() const
{
    // The store image follows the version byte; the inbox sits at its end.
    constexpr size_t kCount = 1 + 3392953, kEntries = 1 + 3392956, kEntry = 512;
    Inbox in;
    const auto b = qvtest::read_file(folder() / "EPG.dat");
    if (b.size() != 3413441 || b[0] != 19)
        return in;
    in.ok = true;
    // Capped at 40 entries of 512 bytes, which end at byte 3413437, still inside the file size
    // checked above.
    const int count = std::min<int>(b[kCount], 40);
    for (int k = 0; k < count; ++k) {
        const size_t at = kEntries + size_t(k) * kEntry;
        Inbox::Entry e;
        e.kind = b[at];
        e.read = le32(b, at + 4) != 0;
        const char* title = reinterpret_cast<const char*>(&b[at + 12]);
        // The title ends at its zero byte, or after 250 bytes if it has none.
        e.title.assign(title, strnlen(title, 250));
        in.entries.push_back(e);
    }
    return in;
}

std::vector<fs::path> Phone::stored(const std::string& ext) const
{
    std::vector<fs::path> v;
    // With the error code a missing folder gives an empty list instead of an exception. The order
    // of the files is unspecified.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            v.push_back(e.path());
    }
    return v;
}

fs::path make_broadcast(const fs::path& dir, const std::string& extra_events, const std::string& extra_services)
{
    fs::create_directories(dir);
    std::string scn = text_of(e2e::fixture_dir() / "e2e.scn");
    // Programmes after the one on air, for the guide's schedule and its reminders.
    const std::string on_air = "event = 11:00 120 | 주말 드라마 | 제 12회 | genre=0x13\n";
    const size_t at = scn.find(on_air);
    EXPECT_NE(at, std::string::npos) << "the fixture's scenario changed";
    // The added events must directly follow the one on air to belong to the same service. That one
    // ends at 13:00 and the special at 14:00, so extra_events should carry on from there. Text in
    // extra_services lands after the messages section and so needs its own section header.
    if (at != std::string::npos)
        scn.insert(at + on_air.size(),
                   "event = 13:00 60 | 드라마 스페셜 | 제작 뒷이야기 | genre=0x13\n" + extra_events);
    scn += "\n[service]\nnumber = 31\ntype = 0xA0\nprovider = QV방송\nname = QV 프리미엄\npmt_pid = 0x300\n"
           "video = drama.264\nvideo_pid = 0x301\naudio = news.aac\naudio_pid = 0x302\nlisted = a2\n"
           "event = 11:00 120 | 프리미엄 영화 | 명작 | genre=0x10\n"
           "\n[service]\nnumber = 41\ntype = 0xA4\nprovider = QV방송\nname = QV 데이터\npmt_pid = 0x400\n"
           "eit_pf = no\neit_schedule = no\n"
           "[carousel]\npid = 0x401\nblock_size = 1024\nrate = 64000\n"
           "group = 공지사항\nfile = notice.txt name=notice.txt\n"
           "group = 사진\nfile = picture.jpg gzip name=QVMAIL_picture.jpg\n"
           "\n[messages]\nversion = 1\nmessage = QV 방송 안내 | QV 모바일 방송에 오신 것을 환영합니다.\n" +
           extra_services;
    for (const char* input : {"news.264", "news.aac", "drama.264", "drama.aac", "radio.aac"})
        fs::copy_file(e2e::fixture_dir() / input, dir / input, fs::copy_options::overwrite_existing);
    qvtest::write_file(dir / "notice.txt", std::string("오늘의 공지 사항입니다.\n"));
    // The picture mail: one colour, so that the mail view's picture can be told.
    const auto pic = qvtest::make_with_peer(
        "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x30A0A0:size=320x240 -frames:v 1 -q:v 2", dir / "picture.jpg");
    EXPECT_EQ(pic.status, 0) << pic.output;
    qvtest::write_file(dir / "journey.scn", scn);
    // Runs inside the folder because the scenario names its inputs without a path; they must all
    // be written by now.
    const auto c = qvtest::run("cd '" + dir.string() + "' && '" + (qvtest::bin_dir() / "tsgen").string() +
                               "' journey.scn -o journey.ts");
    EXPECT_EQ(c.status, 0) << c.output;
    return dir / "journey.ts";
}

namespace steps {

std::string number_pad() { return "tap 240 400\nadvance 300\ntap 290 750\nadvance 600\n"; }

std::string pad_digit(int d)
{
    // 1 to 5 along x 200, 6 to 9 and 0 along x 125, 127 pixels apart from y 145.
    const int x = (d >= 1 && d <= 5) ? 200 : 125;
    // The inner sum turns 1 to 9 and 0 into 0 to 9, and the last remainder gives the place in the
    // row. For 7 that is 6, then 1, so y is 272 at x 125; 0 lands last, at y 653.
    const int y = 145 + 127 * ((d + 9) % 10 % 5);
    return "tap " + std::to_string(x) + " " + std::to_string(y) + "\nadvance 200\n";
}

// Always enters two digits, so 7 is keyed as 0 and 7; service must be from 0 to 99.
std::string tune(int service)
{
    return number_pad() + pad_digit(service / 10) + pad_digit(service % 10) + kPadOk +
           "wait 20000 service tuned: " + std::to_string(service) + "\n";
}

std::string record(int ms)
{
    // The length is counted from the moment the program reports the start, not from the key press.
    // Waiting for "recording kept" lets later steps rely on the recording being stored.
    return "key 196\nwait 20000 recording started\nadvance " + std::to_string(ms) +
           "\nkey 195\nwait 20000 recording kept\nadvance 1500\n";
}

}  // namespace steps

}  // namespace journey
