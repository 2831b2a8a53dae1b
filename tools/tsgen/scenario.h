// The scenario: a readable text file describing one multiplex (services,
// their inputs, names, guide, messages, carousel files and injected faults).
// The format is documented in tools/tsgen/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsgen {

struct Event {
    int start_min = 0;  // minutes after midnight of the broadcast day's date
    int duration_min = 0;
    std::string name;                                        // CP949
    std::string text;                                        // CP949 (short event text)
    int genre = -1;                                          // content nibbles (level 1 << 4 | level 2), -1 none
    int rating = -1;                                         // parental rating byte, -1 none
    std::string phone;                                       // digits; country/area prefixes are not used
    std::string info;                                        // CP949 text of descriptor 0xBF (entry type 1)
    std::vector<std::pair<std::string, std::string>> items;  // extended event items, CP949
    int bb = -1;                                             // value of descriptor 0xBB, -1 none
    int status = -1;                                         // running_status/free_CA nibble override
};

struct CarouselFile {
    std::string path;  // resolved against the scenario's folder
    std::string name;  // module name (CP949); the file name when not given
    bool gzip = false;
};

struct CarouselGroup {
    uint32_t id = 0;
    std::string name;  // CP949
    std::vector<CarouselFile> files;
};

struct Carousel {
    uint16_t pid = 0;
    unsigned block_size = 1024;
    unsigned rate = 64000;        // bit/s given to the carousel
    bool shuffle_blocks = false;  // send each module's blocks out of order
    bool repeat_blocks = false;   // send every first block twice
    uint32_t download_id = 1;
    std::vector<CarouselGroup> groups;
};

// Test: carried on the test-reception PIDs (0x930 video + PCR, 0x950 audio) and
// announced in no table, beside the other services.
enum class ListedIn { Sdt, A2First, A2Second, Test };

struct Service {
    uint16_t number = 0;
    uint8_t type = 0x80;
    std::string provider;  // CP949
    std::string name;      // CP949
    uint16_t pmt_pid = 0;
    std::string video;  // H.264 Annex B file ("" none)
    std::string audio;  // ADTS file ("" none)
    uint16_t video_pid = 0x1FFF;
    uint16_t audio_pid = 0x1FFF;
    uint16_t pcr_pid = 0x1FFF;  // 0x1FFF: the video PID, else the audio PID
    unsigned fps_num = 15, fps_den = 1;
    unsigned audio_frames_per_pes = 3;
    bool audio_split = false;  // cut audio PES at arbitrary bytes, splitting frames
    ListedIn listed = ListedIn::Sdt;
    bool eit_pf = true;
    bool eit_schedule = true;
    int a3_pid = -1;
    bool has_carousel = false;
    Carousel carousel;
    std::vector<Event> events;
};

struct Message {
    std::string title, body;  // CP949
};

struct Fault {
    std::string kind;
    std::map<std::string, std::string> args;
    double at = 0;  // seconds into the stream
};

struct Scenario {
    std::string dir;  // folder of the scenario file, for inputs
    uint16_t transport_stream_id = 1;
    uint16_t original_network_id = 1;
    uint16_t network_pid = 0x10;
    uint64_t rate = 1504000;              // bit/s, including null packets
    double duration = 64;                 // seconds of stream
    int year = 2026, month = 1, day = 1;  // broadcast day (03:00 to 03:00 the next morning)
    int start_sec = 12 * 3600;            // local time of day at the first packet (before 03:00: the next morning)
    uint64_t pts_start = 900000;          // 90 kHz PTS of the first access unit
    unsigned preroll_ms = 600;            // how far data runs ahead of its PTS
    bool test_reception = false;          // PIDs 0x930/0x950 only, no SI
    int text_prefix = -1;                 // byte put before EIT names and message texts
    unsigned sdt_version = 1, pat_version = 1, eit_version = 1, msg_version = 1;
    std::vector<Service> services;
    std::vector<Message> messages;
    std::vector<Fault> faults;
};

// Parses a scenario file; throws std::runtime_error naming the line on error.
Scenario parse_scenario(const std::string& path);
Scenario parse_scenario_text(const std::string& text, const std::string& dir);

// UTF-8 to CP949 (throws when a character has no CP949 code).
std::string to_cp949(const std::string& utf8);

}  // namespace tsgen
