/*
 * Turns scenario text into a Scenario, line by line, while keeping the current section, service
 * and carousel group. Headers move that state and key lines are dispatched on it, so a [carousel]
 * belongs to the service above it and a file to the group above it. Small helpers check numbers,
 * PIDs, times and flags and throw on bad input; the main loop catches this and adds the line
 * number. Names and descriptive text are converted from UTF-8 to CP949 on the way in. Checks on
 * finished services and on the duration run after the last line.
 */
#include "scenario.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tsgen {

// Converts in one iconv call. The output buffer cannot run out: a UTF-8 character takes at least
// one byte and its CP949 form at most two, so twice the input length is enough.
std::string to_cp949(const std::string& utf8)
{
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == iconv_t(-1))
        throw std::runtime_error("iconv has no CP949");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = out.data();
    size_t out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    // Closed before the result is tested, so the descriptor is released on the throwing path too.
    iconv_close(cd);
    if (r == size_t(-1))
        throw std::runtime_error("text has no CP949 form: " + utf8);
    out.resize(out.size() - out_left);
    return out;
}

namespace {

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Keeps empty fields and returns at least one element, even for empty input, so callers may read
// element 0 without a check. "a||b" gives a, an empty string and b.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Base 0 lets a scenario write 0x1F for 31, but it also makes a leading zero octal, so 010 is 8.
long long number(const std::string& v)
{
    if (v.empty())
        throw LineError("missing number");
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    long long n = std::strtoll(v.c_str(), &end, 0);
    if (errno || *end)
        throw LineError("not a number: " + v);
    return n;
}

// Both limits are inclusive. The returned value is meaningful for a lower limit of 0 or more; the
// one check with a negative limit, the fault argument ms, discards it.
unsigned ranged(const std::string& v, long long lo, long long hi)
{
    long long n = number(v);
    if (n < lo || n > hi)
        throw LineError("out of range: " + v);
    return unsigned(n);
}

// The top is 0x1FFE because 0x1FFF is the PID of null packets, and Service uses it as the
// not-given default.
uint16_t pid_value(const std::string& v) { return uint16_t(ranged(v, 0, 0x1FFE)); }

// A time in seconds, 0 to an hour (the longest stream).
double seconds_value(const std::string& v)
{
    if (v.empty())
        throw LineError("missing number");
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    // The range test is a negated "inside" test so that NaN, which strtod accepts, fails the
    // comparison and is rejected.
    if (errno || *end || !(d >= 0 && d <= 3600))
        throw LineError("not a time of 0..3600 s: " + v);
    return d;
}

bool boolean(const std::string& v)
{
    if (v == "yes" || v == "true" || v == "1")
        return true;
    if (v == "no" || v == "false" || v == "0")
        return false;
    throw LineError("not yes/no: " + v);
}

// "HH:MM" or "HH:MM:SS" to seconds.
int clock_seconds(const std::string& v)
{
    int h = 0, m = 0, s = 0;
    char tail = 0;
    // The result counts the fields read: 2 for HH:MM, 3 for HH:MM:SS. The %c picks up a character
    // left after the seconds, which makes it 4 and fails the test.
    int n = std::sscanf(v.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
    // Hours up to 47 let a time lie in the following day: 25:30 gives 91800 seconds.
    if (n < 2 || n > 3 || h < 0 || h > 47 || m < 0 || m > 59 || s < 0 || s > 59)
        throw LineError("not a time: " + v);
    return (h * 60 + m) * 60 + s;
}

// Splits at whitespace, then at the first '=', so a value may hold further '=' signs but no
// spaces. A repeated key keeps its last value.
std::map<std::string, std::string> key_values(const std::string& s)
{
    std::map<std::string, std::string> kv;
    std::istringstream in(s);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        if (eq == std::string::npos)
            throw LineError("expected key=value: " + word);
        kv[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return kv;
}

// event = HH:MM MINUTES | name | text | key=value ...
Event parse_event(const std::string& v)
{
    auto parts = split(v, '|');
    Event e;
    std::istringstream head(parts[0]);
    std::string t, d;
    head >> t >> d;
    // Seconds are dropped: "19:30 60" gives start_min 1170 and duration_min 60. A missing duration
    // leaves d empty, which ranged() rejects.
    e.start_min = clock_seconds(t) / 60;
    e.duration_min = int(ranged(d, 1, 24 * 60));
    if (parts.size() > 1)
        e.name = to_cp949(parts[1]);
    if (parts.size() > 2)
        e.text = to_cp949(parts[2]);
    // Options start at the fourth field, so name and text must come before them, even if empty. A
    // trailing '|' adds an empty option, which is rejected for lacking '='.
    for (size_t i = 3; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        size_t eq = p.find('=');
        if (eq == std::string::npos)
            throw LineError("expected key=value in event: " + p);
        std::string k = trim(p.substr(0, eq)), val = trim(p.substr(eq + 1));
        // The lower limit of 0 keeps these numbers apart from -1, the default that means not
        // given; bb stops at 0x7FFFFFFF to stay non-negative as an int.
        if (k == "genre")
            e.genre = int(ranged(val, 0, 255));
        else if (k == "rating")
            e.rating = int(ranged(val, 0, 255));
        else if (k == "phone")
            e.phone = val;
        else if (k == "info")
            e.info = to_cp949(val);
        else if (k == "bb")
            e.bb = int(ranged(val, 0, 0x7FFFFFFF));
        else if (k == "status")
            e.status = int(ranged(val, 0, 15));
        else if (k == "item") {
            // Divides at the first colon, so the text may contain colons but the description
            // cannot.
            size_t colon = val.find(':');
            if (colon == std::string::npos)
                throw LineError("item needs description:text");
            e.items.emplace_back(to_cp949(trim(val.substr(0, colon))), to_cp949(trim(val.substr(colon + 1))));
        } else {
            throw LineError("unknown event key: " + k);
        }
    }
    return e;
}

}  // namespace

// Single-value keys overwrite an earlier setting, while services, events, groups, files, messages
// and faults accumulate in the order written. dir is stored as given; no input file is opened
// here.
Scenario parse_scenario_text(const std::string& text, const std::string& dir)
{
    Scenario sc;
    sc.dir = dir;
    std::istringstream in(text);
    std::string line, section;
    int lineno = 0;
    // Both point into vectors that grow during the parse. They stay usable because each is set
    // again right after the emplace_back that could move its elements, and group is cleared when a
    // new service starts.
    Service* svc = nullptr;
    CarouselGroup* group = nullptr;
    try {
        while (std::getline(in, line)) {
            ++lineno;
            std::string l = trim(line);
            if (l.empty() || l[0] == '#')
                continue;
            if (l.front() == '[') {
                if (l.back() != ']')
                    throw LineError("bad section header");
                section = l.substr(1, l.size() - 2);
                if (section == "service") {
                    sc.services.emplace_back();
                    svc = &sc.services.back();
                    group = nullptr;
                } else if (section == "carousel") {
                    if (!svc)
                        throw LineError("[carousel] must follow a [service]");
                    // A second [carousel] header under the same service adds to the same carousel,
                    // but its files need a new group first.
                    svc->has_carousel = true;
                    group = nullptr;
                } else if (section != "multiplex" && section != "messages" && section != "faults") {
                    throw LineError("unknown section [" + section + "]");
                }
                continue;
            }
            // The first '=' divides the line, so in "cc_error = at=5 pid=0x100" the value keeps
            // its own '=' signs.
            size_t eq = l.find('=');
            if (eq == std::string::npos)
                throw LineError("expected key = value");
            std::string k = trim(l.substr(0, eq)), v = trim(l.substr(eq + 1));
            if (section == "multiplex") {
                // The version limits of 31 match the five-bit version number of a section.
                // pts_start is masked to the 33 bits of a PTS, so -1 becomes 8589934591, the last
                // value before the wrap.
                if (k == "transport_stream_id")
                    sc.transport_stream_id = uint16_t(ranged(v, 0, 0xFFFF));
                else if (k == "original_network_id")
                    sc.original_network_id = uint16_t(ranged(v, 0, 0xFFFF));
                else if (k == "network_pid")
                    sc.network_pid = pid_value(v);
                else if (k == "rate")
                    sc.rate = ranged(v, 100000, 100000000);
                else if (k == "duration")
                    sc.duration = seconds_value(v);
                else if (k == "date") {
                    if (std::sscanf(v.c_str(), "%d-%d-%d", &sc.year, &sc.month, &sc.day) != 3)
                        throw LineError("date is YYYY-MM-DD");
                } else if (k == "start")
                    sc.start_sec = clock_seconds(v);
                else if (k == "pts_start")
                    sc.pts_start = uint64_t(number(v)) & ((uint64_t(1) << 33) - 1);
                else if (k == "preroll_ms")
                    sc.preroll_ms = ranged(v, 100, 5000);
                else if (k == "mode") {
                    if (v == "test")
                        sc.test_reception = true;
                    else if (v != "normal")
                        throw LineError("mode is normal or test");
                } else if (k == "text_prefix")
                    sc.text_prefix = int(ranged(v, 0, 255));
                else if (k == "sdt_version")
                    sc.sdt_version = ranged(v, 0, 31);
                else if (k == "pat_version")
                    sc.pat_version = ranged(v, 0, 31);
                else if (k == "eit_version")
                    sc.eit_version = ranged(v, 0, 31);
                else
                    throw LineError("unknown multiplex key " + k);
            } else if (section == "service" && svc) {
                if (k == "number")
                    svc->number = uint16_t(ranged(v, 1, 0xFFFF));
                else if (k == "type")
                    svc->type = uint8_t(ranged(v, 0, 255));
                else if (k == "provider")
                    svc->provider = to_cp949(v);
                else if (k == "name")
                    svc->name = to_cp949(v);
                else if (k == "pmt_pid")
                    svc->pmt_pid = pid_value(v);
                else if (k == "video")
                    svc->video = v;
                else if (k == "audio")
                    svc->audio = v;
                else if (k == "video_pid")
                    svc->video_pid = pid_value(v);
                else if (k == "audio_pid")
                    svc->audio_pid = pid_value(v);
                else if (k == "pcr_pid")
                    svc->pcr_pid = pid_value(v);
                else if (k == "fps") {
                    auto f = split(v, '/');
                    svc->fps_num = ranged(f[0], 1, 120);
                    svc->fps_den = f.size() > 1 ? ranged(f[1], 1, 1001) : 1;
                } else if (k == "audio_frames_per_pes")
                    svc->audio_frames_per_pes = ranged(v, 1, 16);
                else if (k == "audio_split")
                    svc->audio_split = boolean(v);
                else if (k == "listed") {
                    if (v == "sdt")
                        svc->listed = ListedIn::Sdt;
                    else if (v == "a2")
                        svc->listed = ListedIn::A2First;
                    else if (v == "a2-second")
                        svc->listed = ListedIn::A2Second;
                    else if (v == "test")
                        svc->listed = ListedIn::Test;
                    else
                        throw LineError("listed is sdt, a2, a2-second or test");
                } else if (k == "eit_pf")
                    svc->eit_pf = boolean(v);
                else if (k == "eit_schedule")
                    svc->eit_schedule = boolean(v);
                else if (k == "a3_pid")
                    svc->a3_pid = pid_value(v);
                else if (k == "event")
                    svc->events.push_back(parse_event(v));
                else
                    throw LineError("unknown service key " + k);
            } else if (section == "carousel" && svc) {
                // A block_size of 4066 fills a 4096-byte section exactly: 8 bytes of section
                // header, 12 of message header, 6 of block fields, the data and 4 of CRC.
                Carousel& c = svc->carousel;
                if (k == "pid")
                    c.pid = pid_value(v);
                else if (k == "block_size")
                    c.block_size = ranged(v, 16, 4066);
                else if (k == "rate")
                    c.rate = ranged(v, 1000, 10000000);
                else if (k == "shuffle_blocks")
                    c.shuffle_blocks = boolean(v);
                else if (k == "repeat_blocks")
                    c.repeat_blocks = boolean(v);
                else if (k == "download_id")
                    c.download_id = uint32_t(number(v));
                else if (k == "group") {
                    c.groups.emplace_back();
                    group = &c.groups.back();
                    // The size is taken after emplace_back, so ids run 0x80000001, 0x80000002 and
                    // on, starting again in each service. 0x80000000 stays free for the DSI
                    // transaction in tables.cpp.
                    group->id = uint32_t(0x80000000u | c.groups.size());
                    group->name = to_cp949(v);
                } else if (k == "file") {
                    if (!group)
                        throw LineError("file before any group");
                    CarouselFile f;
                    std::istringstream w(v);
                    std::string word;
                    w >> f.path;
                    while (w >> word) {
                        if (word == "gzip")
                            f.gzip = true;
                        else if (word.rfind("name=", 0) == 0)
                            f.name = to_cp949(word.substr(5));
                        else
                            throw LineError("unknown file option " + word);
                    }
                    // The ".gz" goes on the derived name alone: "data/menu.xml gzip" is named
                    // menu.xml.gz, while a name= option is used as it is.
                    if (f.name.empty()) {
                        size_t slash = f.path.find_last_of('/');
                        f.name = to_cp949(slash == std::string::npos ? f.path : f.path.substr(slash + 1));
                        if (f.gzip)
                            f.name += ".gz";
                    }
                    group->files.push_back(f);
                } else
                    throw LineError("unknown carousel key " + k);
            } else if (section == "messages") {
                if (k == "version")
                    sc.msg_version = ranged(v, 0, 31);
                else if (k == "message") {
                    auto parts = split(v, '|');
                    if (parts.size() != 2)
                        throw LineError("message = title | body");
                    sc.messages.push_back({to_cp949(parts[0]), to_cp949(parts[1])});
                } else
                    throw LineError("unknown messages key " + k);
            } else if (section == "faults") {
                Fault f;
                f.kind = k;
                f.args = key_values(v);
                static const char* kinds[] = {"cc_error",      "tei",      "drop_section", "repeat_section",
                                              "oversize_unit", "pcr_jump", "header_split", "version_bump"};
                if (std::find(std::begin(kinds), std::end(kinds), k) == std::end(kinds))
                    throw LineError("unknown fault " + k);
                // the values the multiplexer reads, checked here
                if (f.args.count("at"))
                    f.at = seconds_value(f.args["at"]);
                // These checks are made for their exceptions; args keeps the strings. count()
                // comes first because operator[] would insert an empty entry for a missing key.
                if (f.args.count("pid"))
                    pid_value(f.args["pid"]);
                if (f.args.count("size"))
                    ranged(f.args["size"], 0, 65000);
                if (f.args.count("offset"))
                    ranged(f.args["offset"], 186, 187);
                if (f.args.count("ms"))
                    ranged(f.args["ms"], -86400000, 86400000);
                sc.faults.push_back(f);
            } else {
                throw LineError("key outside a section");
            }
        }
    } catch (const std::exception& e) {
        // Errors from to_cp949 arrive here too, so text that cannot be converted is also reported
        // with its line number.
        throw std::runtime_error("scenario line " + std::to_string(lineno) + ": " + e.what());
    }
    for (const Service& s : sc.services) {
        // Zero is the default and means not given, so an explicit 0, which pid_value lets through,
        // is rejected here as well.
        if (!s.pmt_pid)
            throw std::runtime_error("service " + std::to_string(s.number) + " has no pmt_pid");
        if (s.has_carousel && !s.carousel.pid)
            throw std::runtime_error("carousel of service " + std::to_string(s.number) + " has no pid");
    }
    if (!(sc.duration > 0 && sc.duration <= 3600))
        throw std::runtime_error("duration must be 0..3600 s");
    return sc;
}

// The path up to the last slash becomes dir: "cases/a.txt" gives "cases" and a bare "a.txt" gives
// ".".
Scenario parse_scenario(const std::string& path)
{
    std::ifstream f(path);
    if (!f)
        throw std::runtime_error("cannot open scenario " + path);
    std::stringstream ss;
    ss << f.rdbuf();
    size_t slash = path.find_last_of('/');
    return parse_scenario_text(ss.str(), slash == std::string::npos ? "." : path.substr(0, slash));
}

}  // namespace tsgen
