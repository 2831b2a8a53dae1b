/*
 * Starts the qv program on the fixture broadcast and turns its output, along with the stored
 * references, into plain structs that tests can compare. A run goes through run_qv, whose captured
 * text is then searched with find_line and whose output folder is read with read_shown. The file
 * readers keep no state between calls. Missing or unusable input comes back as an empty result, or
 * for WAV as ok left false, so a caller has to check that it got something before comparing.
 */
#include "e2e_support.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "testsupport.h"

namespace e2e {

fs::path fixture_dir() { return QV_E2E_DIR; }
fs::path fixture_ts() { return fixture_dir() / "e2e.ts"; }
fs::path ref(const std::string& name) { return fixture_dir() / "ref" / name; }

std::map<int, ServiceRef> services()
{
    std::map<int, ServiceRef> out;
    std::ifstream in(ref("services"));
    ServiceRef s;
    // Reading stops at the first record that doesn't parse, keeping those before it. A repeated
    // number overwrites the earlier entry.
    while (in >> s.number >> s.width >> s.height >> s.rate >> s.channels >> s.audio_start)
        out[s.number] = s;
    return out;
}

std::vector<FrameMd5> read_framemd5(const fs::path& p)
{
    // Lines: stream, dts, pts, duration, size, md5 (comma-separated); '#' lines are notes.
    std::vector<FrameMd5> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            f.push_back(field.substr(field.find_first_not_of(' ')));
        // Shorter lines are dropped. "0, 10, 20, 5, 99, ab" keeps pts 20 and md5 "ab".
        if (f.size() >= 6)
            out.push_back({std::stoll(f[2]), f[5]});
    }
    return out;
}

// Reads n little-endian bytes, last byte first: 0x10 0x27 becomes 0x27 << 8 | 0x10 = 10000. n may
// be at most 4 to fit the result.
static uint32_t le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Walks the RIFF chunks, skipping unknown ones, and sets ok only on reaching a data chunk after a
// usable fmt chunk.
Wav read_wav(const fs::path& p)
{
    Wav w;
    auto b = qvtest::read_file(p);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return w;
    size_t pos = 12;
    bool fmt = false;
    while (pos + 8 <= b.size()) {
        const uint32_t len = le(&b[pos + 4], 4);
        const uint8_t* body = &b[pos + 8];
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && len >= 16 && pos + 8 + 16 <= b.size()) {
            // Only format tag 1 (PCM) with 16 bits per sample fits the int16_t buffer.
            if (le(body, 2) != 1 || le(body + 14, 2) != 16)
                return w;
            w.channels = int(le(body + 2, 2));
            w.rate = int(le(body + 4, 4));
            fmt = true;
        } else if (std::memcmp(&b[pos], "data", 4) == 0 && fmt) {
            // The declared length is clipped to the bytes present: len 1000 with 301 bytes left
            // gives 150 samples, the odd byte dropped.
            const size_t n = std::min<size_t>(len, b.size() - pos - 8) / 2;
            w.pcm.resize(n);
            std::memcpy(w.pcm.data(), body, n * 2);
            w.ok = true;
            return w;
        }
        // RIFF pads chunks to an even size without counting the pad in len, so len 5 advances 8 +
        // 5 + 1 = 14.
        pos += 8 + len + (len & 1);
    }
    return w;
}

Run run_qv(const fs::path& root, const fs::path& out, const std::string& script)
{
    Run r;
    r.out = out;
    // The script sits beside the output folder, not in it: out "a/b" gives "a/b.script".
    const fs::path script_file = out.parent_path() / (out.filename().string() + ".script");
    qvtest::write_file(script_file, script);
    const std::string cmd = "QV_FRONTEND=headless QV_PHONE_ROOT='" + root.string() + "' QV_BROADCAST='" +
                            fixture_ts().string() + "' QV_OUT_DIR='" + out.string() + "' QV_SCRIPT='" +
                            script_file.string() + "' " + (qvtest::bin_dir() / "qv").string() + " -k205_sdmb";
    auto c = qvtest::run(cmd);
    r.status = c.status;
    r.output = c.output;
    return r;
}

Line find_line(const std::string& output, const std::string& prefix, int nth)
{
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // "qv: <ms> ms  <text>"
        if (line.rfind("qv:", 0) != 0)
            continue;
        std::istringstream ls(line.substr(3));
        Line l;
        std::string unit;
        if (!(ls >> l.ms >> unit) || unit != "ms")
            continue;
        std::getline(ls >> std::ws, l.text);
        // nth counts down only on lines that match the prefix, since && skips the decrement
        // otherwise; nth = 1 passes over the first match and returns the second.
        if (l.text.rfind(prefix, 0) == 0 && nth-- == 0)
            return l;
    }
    return {};
}

std::vector<Shown> read_shown(const fs::path& out)
{
    std::vector<Shown> v;
    std::ifstream in(out / "pictures.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        Shown s;
        // A line lacking either field is skipped, and the rest are still read.
        if (ls >> s.ms >> s.md5)
            v.push_back(s);
    }
    return v;
}

}  // namespace e2e
