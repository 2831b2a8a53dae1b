// The program started headless on each saved state that steers its first screen: the
// settings file as the program itself left it, then with one value changed at a time
// (the last service of each kind and the mode it was watched in, the volume, the
// brightness, the display mode, the background, the favourites, the settings page it
// opens on) and half-written or foreign state files. Each start must come up, tune
// a service and close cleanly, saving a whole settings file again.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The settings file: version, current service, mode flags, 82 setting words, the
// reminders, volume, brightness, display mode.
constexpr size_t kSettingsSize = 833;
// The kind of the service watched, in the mode flags.
constexpr uint32_t kRadio = 1, kTv = 2;
constexpr size_t kService = 1, kMode = 5, kWords = 9, kVolume = 821, kBrightness = 825, kDisplay = 829;

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put_word(Bytes& b, int word, uint32_t v) { put32(b, kWords + 4 * size_t(word), v); }

const fs::path kFolder = fs::path("Vexa Store") / "QV";

// The phone root the program left after a first run: the scan's guide and the
// settings of a run that watched the first TV service.
const fs::path& saved_root()
{
    static const fs::path root = [] {
        const fs::path dir = qvtest::scratch_dir("app_startup_first_run");
        const fs::path r = dir / "phone";
        fs::create_directories(r);
        const e2e::Run run = e2e::run_qv(r, dir / "out", "wait 60000 first picture\nadvance 1000\n");
        EXPECT_EQ(run.status, 0) << run.output;
        return r;
    }();
    return root;
}

struct Case {
    const char* name;
    std::function<void(Bytes& settings, Bytes& guide)> change;
    const char* tuned;  // the service the first screen tunes ("" any)
};

TEST(Startup, EverySavedStateComesUpAndClosesCleanly)
{
    ASSERT_TRUE(fs::exists(e2e::fixture_ts())) << "the e2e_fixture test makes it";
    const fs::path base = saved_root();
    const Bytes settings = qvtest::read_file(base / kFolder / "EPGSetting.dat");
    const Bytes guide = qvtest::read_file(base / kFolder / "EPG.dat");
    ASSERT_EQ(settings.size(), kSettingsSize);
    ASSERT_GT(guide.size(), 1u);
    ASSERT_EQ(get32(settings, kService), 11u);
    ASSERT_EQ(get32(settings, kMode) & 3, kTv);

    const Case cases[] = {
        {"as saved", [](Bytes&, Bytes&) {}, "11"},
        // The last service and the kind it was watched as.
        {"the second TV service", [](Bytes& s, Bytes&) { put32(s, kService, 12); }, "12"},
        {"the radio service", [](Bytes& s, Bytes&) { put32(s, kService, 21), put32(s, kMode, kRadio); }, "21"},
        {"the radio service saved as TV", [](Bytes& s, Bytes&) { put32(s, kService, 21); }, ""},
        {"a TV service saved as radio", [](Bytes& s, Bytes&) { put32(s, kMode, kRadio); }, ""},
        {"a service no longer on air", [](Bytes& s, Bytes&) { put32(s, kService, 99); }, ""},
        {"nothing watched", [](Bytes& s, Bytes&) { put32(s, kService, 0), put32(s, kMode, 0); }, ""},
        {"a rescan pending", [](Bytes& s, Bytes&) { put32(s, kMode, 8 | kTv); }, ""},
        {"every mode bit", [](Bytes& s, Bytes&) { put32(s, kMode, 0xFFFFFFFF); }, ""},
        // Levels and modes, in range and out of it.
        {"volume 0", [](Bytes& s, Bytes&) { put32(s, kVolume, 0); }, "11"},
        {"volume 10", [](Bytes& s, Bytes&) { put32(s, kVolume, 10); }, "11"},
        {"volume 11", [](Bytes& s, Bytes&) { put32(s, kVolume, 11); }, "11"},
        {"volume -1", [](Bytes& s, Bytes&) { put32(s, kVolume, 0xFFFFFFFF); }, "11"},
        {"brightness 0", [](Bytes& s, Bytes&) { put32(s, kBrightness, 0); }, "11"},
        {"brightness 99", [](Bytes& s, Bytes&) { put32(s, kBrightness, 99); }, "11"},
        {"display mode 2", [](Bytes& s, Bytes&) { put32(s, kDisplay, 2); }, "11"},
        {"display mode 7", [](Bytes& s, Bytes&) { put32(s, kDisplay, 7); }, "11"},
        // The background picture of radio services (15 the user's own).
        {"background of radio, the user's picture",
         [](Bytes& s, Bytes&) { put32(s, kService, 21), put32(s, kMode, kRadio), put_word(s, 54, 15); }, "21"},
        {"background of radio, beyond the pictures",
         [](Bytes& s, Bytes&) { put32(s, kService, 21), put32(s, kMode, kRadio), put_word(s, 54, 0xFFFF); }, "21"},
        // Favourites: the three services, a full list of channels not on air, a count
        // beyond the list.
        {"favourites of the three services",
         [](Bytes& s, Bytes&) {
             const uint16_t ch[3] = {11, 12, 21};
             for (int i = 0; i < 3; ++i) {
                 s[kWords + 104 + 2 * size_t(i)] = uint8_t(ch[i]);
                 s[kWords + 104 + 2 * size_t(i) + 1] = 0;
                 s[kWords + 144 + size_t(i)] = ch[i] == 21 ? '#' : '"';
             }
             put_word(s, 41, 3);
         },
         "11"},
        {"twenty favourites not on air",
         [](Bytes& s, Bytes&) {
             for (int i = 0; i < 20; ++i) {
                 s[kWords + 104 + 2 * size_t(i)] = uint8_t(200 + i);
                 s[kWords + 144 + size_t(i)] = '$';
             }
             put_word(s, 41, 20);
         },
         "11"},
        {"a favourite count past the list", [](Bytes& s, Bytes&) { put_word(s, 41, 1000); }, "11"},
        {"the settings page past the last", [](Bytes& s, Bytes&) { put_word(s, 2, 99); }, "11"},
        // Files the program did not finish or did not write.
        {"a half-written settings file", [](Bytes& s, Bytes&) { s.resize(kSettingsSize / 2); }, ""},
        {"an empty settings file", [](Bytes& s, Bytes&) { s.clear(); }, ""},
        {"a settings file of another version", [](Bytes& s, Bytes&) { s[0] = 18; }, ""},
        {"a half-written guide", [](Bytes&, Bytes& g) { g.resize(g.size() / 2); }, ""},
        {"a guide of another version", [](Bytes&, Bytes& g) { g[0] = 20; }, ""},
        {"both half-written", [](Bytes& s, Bytes& g) { s.resize(100), g.resize(1000); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string slug = c.name;
        for (char& ch : slug)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        const fs::path dir = qvtest::scratch_dir("app_startup_" + slug);
        const fs::path root = dir / "phone";
        fs::create_directories(root / kFolder);
        Bytes s = settings, g = guide;
        c.change(s, g);
        qvtest::write_file(root / kFolder / "EPGSetting.dat", s);
        qvtest::write_file(root / kFolder / "EPG.dat", g);
        const std::string tuned = std::string("service tuned: ") + c.tuned;
        const e2e::Run run = e2e::run_qv(root, dir / "out", "wait 60000 " + tuned + "\nadvance 2000\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(tuned), std::string::npos) << run.output;
        // Closed cleanly: the settings saved whole again.
        const Bytes after = qvtest::read_file(root / kFolder / "EPGSetting.dat");
        ASSERT_EQ(after.size(), kSettingsSize);
        EXPECT_EQ(after[0], settings[0]);
        const int32_t volume = int32_t(get32(after, kVolume)), display = int32_t(get32(after, kDisplay));
        EXPECT_GE(volume, 0);
        EXPECT_LE(volume, 10);
        EXPECT_TRUE(display == 1 || display == 2) << display;
        if (!HasFailure())
            fs::remove_all(dir);
    }
}

}  // namespace
