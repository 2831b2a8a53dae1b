// Journeys: the whole program, headless, on one phone root across several starts, checked
// on what a person would notice: the progress lines, the screen, the level of the sound
// it played and the files it keeps in the phone root.
//
// A journey is a Phone (one phone root and the broadcast it receives) and a few starts of
// the program on it, each with a script of steps (src/app/frontend/headless.h; "OUT/" in
// a script stands for that start's output folder). The program runs on the real clock
// (its sound is paced by the machine's clock), so the scripts keep their plays short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace journey {

namespace fs = std::filesystem;

// A 480 x 800 screenshot as RGB.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const;
    // Pixels of the rectangle with exactly that colour.
    int count(int left, int top, int right, int bottom, uint32_t colour) const;
    // Pixels of the rectangle within `tolerance` of the colour in each component.
    int count_near(int left, int top, int right, int bottom, uint32_t colour, int tolerance = 28) const;
    // Different colours in the rectangle (sampled every 4 pixels).
    int colours(int left, int top, int right, int bottom) const;
};
Shot read_shot(const fs::path& png);

// The colour the build's placeholder resource pack gives a bitmap (RGB).
uint32_t bitmap_colour(uint32_t id);

// One start of the program: what it reported and left in its output folder.
struct Start {
    int status = -1;
    std::string output;  // the progress lines ("qv: <ms> ms  <text>")
    fs::path out;

    bool said(const std::string& prefix) const { return !line(prefix).text.empty(); }
    e2e::Line line(const std::string& prefix, int nth = 0) const { return e2e::find_line(output, prefix, nth); }
    // The service of the nth "service tuned: N" line, -1 when there is none.
    int tuned(int nth = 0) const;
    Shot shot(const std::string& name) const { return read_shot(out / (name + ".png")); }
    // The level (RMS of the samples, full scale 32768) of the sound played between two
    // times of the progress lines; -1 when no sound file covers that span.
    double level(uint64_t from_ms, uint64_t to_ms) const;
};

// What the settings file (EPGSetting.dat) holds; ok false when there is none.
struct Settings {
    bool ok = false;
    uint32_t service = 0, mode = 0;
    int volume = -1;
    std::vector<uint32_t> words;  // the 82 words of the user settings
};

// The message inbox kept in the guide file (EPG.dat); ok false when there is none.
struct Inbox {
    bool ok = false;
    struct Entry {
        int kind = 0;
        bool read = false;
        std::string title;  // as stored (CP949)
    };
    std::vector<Entry> entries;
    int unread() const;
};

class Phone {
public:
    // A fresh phone root in a scratch folder of the test, receiving `broadcast` (the
    // journeys' broadcast when empty).
    explicit Phone(const std::string& name, fs::path broadcast = {});
    ~Phone();  // the scratch folder goes when the test passed

    const fs::path& root() const { return m_root; }
    const fs::path& dir() const { return m_dir; }
    fs::path folder() const { return m_root / "Vexa Store" / "QV"; }
    // The phone's registry at the next start (registry.txt, regedit form).
    void registry(const std::string& text) const;

    // Starts the program on the phone with the script; it is closed after the script, as
    // a user closes it. `env` is put before the command (NAME=value ...).
    Start start(std::string script, const std::string& env = "");

    Settings settings() const;
    Inbox inbox() const;
    // Files of the storage folder whose names end with `ext` (".mp4", ".img").
    std::vector<fs::path> stored(const std::string& ext) const;

private:
    fs::path m_dir, m_root, m_broadcast;
    int m_starts = 0;
};

// The journeys' broadcast, made once per test in `dir` from the end-to-end fixture's
// inputs: the TV services 11 and 12, the radio service 21, a premium service 31 of the
// third list, and a data service whose carousel carries a notice and a picture mail,
// with one text message. `extra_events` lines are added to the scenario (more programmes),
// `extra_services` blocks at its end.
fs::path make_broadcast(const fs::path& dir, const std::string& extra_events = "",
                        const std::string& extra_services = "");

// Script pieces. The first start of a phone scans the broadcast first.
namespace steps {
inline constexpr char kPlaying[] = "wait 60000 playback started\nadvance 300\n";
inline constexpr char kToolbar[] = "tap 240 400\nadvance 400\n";
inline constexpr char kGuide[] = "tap 240 400\nadvance 400\ntap 35 60\nadvance 800\n";
inline constexpr char kStorageBox[] = "tap 240 400\nadvance 400\ntap 35 460\nadvance 1000\n";
inline constexpr char kSettings[] = "tap 240 400\nadvance 400\ntap 35 740\nadvance 800\n";
inline constexpr char kAnswerYes[] = "tap 105 275\nadvance 800\n";
// The number pad (from the control bar), a digit of it, and its OK.
std::string number_pad();
std::string pad_digit(int d);
inline constexpr char kPadOk[] = "tap 400 712\nadvance 300\n";
// Tunes a service by its number on the pad and waits for it.
std::string tune(int service);
// A recording of `ms` from the record key, stopped by the camera key and kept.
std::string record(int ms);
}  // namespace steps

}  // namespace journey
