// The whole program, headless on its virtual clock, run twice with the same script on
// two copies of one phone root: a run is a replay. The progress lines, the list of
// pictures shown (with their times), the screenshots and the sound files must be the
// same byte for byte, whatever else the machine is doing meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string lines;  // the progress lines, without the one that names the folder
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // name, bytes
};

Outcome play(const fs::path& dir, const fs::path& root, const std::string& script)
{
    const fs::path out = dir / "out";
    fs::create_directories(out);
    std::string s = script;
    for (size_t at; (at = s.find("OUT/")) != std::string::npos;)
        s.replace(at, 4, out.string() + "/");
    qvtest::write_file(dir / "script", s);
    const auto c = qvtest::run("QV_PHONE_TIME='2026-12-12 12:30:00' QV_FRONTEND=headless QV_PHONE_ROOT='" +
                               root.string() + "' QV_BROADCAST='" + e2e::fixture_ts().string() + "' QV_OUT_DIR='" +
                               out.string() + "' QV_SCRIPT='" + (dir / "script").string() + "' '" +
                               (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb");
    Outcome o;
    o.status = c.status;
    std::istringstream in(c.output);
    for (std::string line; std::getline(in, line);)
        if (line.find("screenshots and sound in") == std::string::npos)
            o.lines += line + "\n";
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(out))
        names.push_back(e.path());
    std::sort(names.begin(), names.end());
    for (const fs::path& p : names)
        o.files.emplace_back(p.filename().string(), qvtest::read_file(p));
    return o;
}

// A first start (the scan, a service, a picture), then a channel change with the
// picture and the sound of both services, and a screenshot on each: what a fault
// report would hold. The phone root is the one a first start left behind.
TEST(ProgramRepeat, TwoRunsOfOneScriptOnOnePhoneRootShowAndPlayTheSame)
{
    const fs::path dir = qvtest::scratch_dir("app_program_repeat");
    fs::remove_all(dir);
    const fs::path seed = dir / "seed" / "phone";
    fs::create_directories(seed);
    const Outcome first = play(dir / "seed", seed, "wait 30000 playback started\nadvance 500\n");
    ASSERT_EQ(first.status, 0) << first.lines;

    const std::string script = "advance 2500\nscreenshot OUT/a.png\nkey 0x27\nadvance 2500\nscreenshot OUT/b.png\n";
    std::vector<Outcome> runs;
    for (const char* name : {"one", "two"}) {
        const fs::path root = dir / name / "phone";
        fs::create_directories(root.parent_path());
        fs::copy(seed, root, fs::copy_options::recursive);
        runs.push_back(play(dir / name, root, script));
        ASSERT_EQ(runs.back().status, 0) << runs.back().lines;
    }
    const Outcome& a = runs[0];
    const Outcome& b = runs[1];
    EXPECT_NE(a.lines.find("channel change (key 39): channel picture shown after"), std::string::npos) << a.lines;
    EXPECT_EQ(a.lines, b.lines);
    ASSERT_EQ(a.files.size(), b.files.size());
    bool sound = false, pictures = false;
    for (size_t i = 0; i < a.files.size(); ++i) {
        const auto& [name, bytes] = a.files[i];
        EXPECT_EQ(name, b.files[i].first);
        EXPECT_TRUE(bytes == b.files[i].second) << name << " differs between the two runs";
        sound = sound || (name.ends_with(".wav") && bytes.size() > 44);
        pictures = pictures || (name == "pictures.txt" && !bytes.empty());
    }
    EXPECT_TRUE(sound && pictures) << "the runs kept no sound or no list of pictures";
    if (!HasFailure())
        fs::remove_all(dir);
}

}  // namespace
