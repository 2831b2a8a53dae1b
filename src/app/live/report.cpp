/*
 * Gathers a run's events in one shared Report, keeping each text for later searches and printing
 * it when printing is on. Pictures and sound are counted in atomics, whether or not anything is
 * printed. A channel change passes through three calls: report_channel_change stamps it,
 * report_service_tuned marks the old service's pictures as ended, and the next decoded picture in
 * report_picture gives the delay and clears it. report_close ends the picture list and adds the
 * totals.
 */
#include "app/live/report.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "broadcast/core/demux.h"
#include "media/image/yuv_plane.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"
#include "tools/common/md5.h"

namespace live {

namespace {

// The report's times are the program's clock (virtual in a headless run), from the
// report's opening.
std::atomic<uint64_t> g_start_ms{0};

struct Report {
    std::mutex lock;
    fs::path dir;
    bool print = false;
    std::FILE* frames = nullptr;
    std::set<std::string> once;
    std::atomic<uint64_t> pictures{0};
    uint64_t decoded = 0;       // pictures out of the video decoder
    bool still_said = false;    // the start-up's channel picture line
    bool change_still = false;  // the pending change's channel picture line
    std::atomic<uint64_t> sound{0};
    uint64_t change_at = 0;  // report time of a pending channel change, 0 none
    int change_key = 0;
    // The new service is tuned: the old one's pictures have stopped, so the next
    // picture is the new service's. Until then a picture is the old service's last.
    bool change_tuned = false;
    std::vector<uint8_t> landscape;
    std::vector<std::string> lines;  // every text reported, for the script's waits
};

Report& r()
{
    // Initialisation of a function static is thread-safe, so threads racing on the first call
    // still share one Report.
    static Report* rep = new Report;  // lives past static destruction: threads may still report
    return *rep;
}

// `at`: the report time of the line, when it is not now (a picture's line and its
// entry in the picture list carry the same time).
void emit(Report& rep, const std::string& text, uint64_t at = UINT64_MAX)
{
    // The caller already holds rep.lock, which is not recursive, so it must not be taken here. The
    // text is kept even with printing off, so report_seen works in a silent run.
    rep.lines.push_back(text);
    if (!rep.print)
        return;
    std::printf("qv: %6llu ms  %s\n", static_cast<unsigned long long>(at == UINT64_MAX ? report_now_ms() : at),
                text.c_str());
    // Flushed per line, so that a reader on a pipe sees each step as it happens.
    std::fflush(stdout);
}

}  // namespace

uint64_t report_now_ms()
{
    const uint64_t now = plat::clock_now_ms(), start = g_start_ms.load();
    // A start of 1000 and a clock of 1250 give 250; a clock not past the start gives 0 instead of
    // wrapping round.
    return now > start ? now - start : 0;
}

void report_open(const fs::path& out_dir, bool print, bool list_pictures)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    uint64_t unset = 0;
    // The exchange happens only while the start is still 0, so opening the report again keeps the
    // time base already set.
    g_start_ms.compare_exchange_strong(unset, plat::clock_now_ms());
    rep.dir = out_dir;
    rep.print = print;
    if (!out_dir.empty()) {
        std::error_code ec;
        fs::create_directories(out_dir, ec);
        if (list_pictures)
            rep.frames = std::fopen((out_dir / "pictures.txt").c_str(), "w");
        if (rep.frames)
            std::fprintf(rep.frames, "# ms md5 kind (each picture shown, turned back to 320x240 I420; kind: "
                                     "decoded, or a still such as a channel picture)\n");
    }
}

fs::path report_dir()
{
    std::lock_guard g(r().lock);
    return r().dir;
}

bool report_printing() { return r().print; }

bool report_seen(const std::string& prefix)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    // rfind from position 0 can match only at the start of a line; an empty prefix matches as soon
    // as one line is kept.
    for (const std::string& line : rep.lines)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

void report_line(const std::string& text)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    emit(rep, text);
}

void report_popup(uint32_t type, const std::u16string& text)
{
    char id[32];
    std::snprintf(id, sizeof id, "popup 0x%X", unsigned(type));
    std::string words = plat::u16_to_utf8(text);
    // Line breaks become spaces to keep the popup on one report line; a CR LF pair gives two
    // spaces.
    for (char& c : words)
        if (c == '\n' || c == '\r')
            c = ' ';
    report_line(words.empty() ? std::string(id) : std::string(id) + ": " + words);
}

void report_once(const std::string& key, const std::string& text)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    // Testing and marking the key are one step under the lock, so two threads with the same key
    // give one line.
    if (rep.once.insert(key).second)
        emit(rep, text);
}

void report_picture(const uint8_t* p, bool decoded)
{
    Report& rep = r();
    ++rep.pictures;
    std::lock_guard g(rep.lock);
    // One reading, taken under the lock, serves the lines and the list entry of this picture.
    const uint64_t now = report_now_ms();
    const std::string change = "channel change (key " + std::to_string(rep.change_key) + "): ";
    if (decoded) {
        if (++rep.decoded == 1)
            emit(rep, "first picture", now);
        // Tested apart from the first-picture line, since one picture can cause both. A key at
        // 5000 and a picture at 6200 give "after 1200 ms"; clearing change_at keeps later pictures
        // from reporting it again.
        if (rep.change_at && rep.change_tuned) {
            emit(rep, change + "first picture after " + std::to_string(now - rep.change_at) + " ms", now);
            rep.change_at = 0;
        }
    } else if (rep.change_at) {
        if (!rep.change_still)
            emit(rep, change + "channel picture shown after " + std::to_string(now - rep.change_at) + " ms", now);
        // change_at stays set, so the decoded picture that follows still ends the change.
        rep.change_still = true;
    } else if (rep.decoded == 0 && !rep.still_said) {
        emit(rep, "channel picture shown", now);
        rep.still_said = true;
    }
    // A null picture has been counted and reported by now; it only gets no list entry.
    if (!rep.frames || !p)
        return;
    // The overlay holds the landscape picture turned clockwise; turn it back.
    rep.landscape.resize(320 * 240 * 3 / 2);
    // I420 order: 76800 bytes of Y, then 19200 each of U and V, 115200 in all.
    uint8_t* y = rep.landscape.data();
    uint8_t* u = y + 320 * 240;
    uint8_t* v = u + 160 * 120;
    yuv_plane_rotate_ccw(p, 240, 320, 240, 320, y);
    // The source holds V before U, so its U starts at 76800 + 19200 = 96000 and the two planes
    // swap places here.
    yuv_plane_rotate_ccw(p + 96000, 120, 160, 120, 160, u);
    yuv_plane_rotate_ccw(p + 76800, 120, 160, 120, 160, v);
    std::fprintf(rep.frames, "%llu %s %s\n", static_cast<unsigned long long>(now),
                 qvtool::md5_hex(rep.landscape.data(), rep.landscape.size()).c_str(), decoded ? "decoded" : "still");
}

void report_sound(uint64_t frames)
{
    Report& rep = r();
    // fetch_add returns the total before this call, so the lock is taken only when sound first
    // arrives. Calls with 0, 480 and 480 frames report at the second.
    if (rep.sound.fetch_add(frames) == 0 && frames > 0) {
        std::lock_guard g(rep.lock);
        emit(rep, "first sound");
    }
}

void report_channel_change(int key)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    // A key pressed while a change is pending replaces it, and the delay then counts from the
    // later key.
    rep.change_at = report_now_ms();
    rep.change_key = key;
    rep.change_tuned = false;
    rep.change_still = false;
    emit(rep, "channel change (key " + std::to_string(key) + ")");
}

void report_service_tuned(const std::string& text)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    emit(rep, text);
    // A tune with no change pending, such as one no key asked for, gives only its line.
    if (rep.change_at)
        rep.change_tuned = true;
}

uint64_t pictures_shown() { return r().pictures.load(); }
uint64_t sound_frames_played() { return r().sound.load(); }

void report_close(int exit_code)
{
    Report& rep = r();
    std::lock_guard g(rep.lock);
    if (rep.frames) {
        std::fclose(rep.frames);
        // Cleared so that a picture arriving after the close skips the list instead of writing to
        // a closed file.
        rep.frames = nullptr;
    }
    emit(rep, "pictures shown: " + std::to_string(rep.pictures.load()));
    emit(rep, "audio frames played: " + std::to_string(rep.sound.load()));
    const SectionFaults f = demux_faults();
    emit(rep, "section faults: crc " + std::to_string(f.crc) + ", length " + std::to_string(f.length) +
                  ", continuity " + std::to_string(f.continuity) + ", version " + std::to_string(f.version) +
                  ", truncation " + std::to_string(f.truncation));
    emit(rep, "threads abandoned: " + std::to_string(plat::abandoned_thread_count()));
    if (!rep.dir.empty())
        emit(rep, "screenshots and sound in " + rep.dir.string());
    emit(rep, "exit " + std::to_string(exit_code));
}

}  // namespace live
