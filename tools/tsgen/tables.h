// Section builders for the tables the multiplex carries: PAT, PMT, SDT, the
// private service tables 0xA0/0xA2, the data-service pointer 0xC3, the message
// table 0xC4, EIT present/following and schedule, TOT and the DSM-CC download
// messages. Byte layouts are described in tools/tsgen/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpegts.h"
#include "scenario.h"

namespace tsgen {

struct PatEntry {
    uint16_t program;  // 0: network PID
    uint16_t pid;
};
Bytes pat_section(uint16_t tsid, uint8_t version, const std::vector<PatEntry>& entries);
// The private PMT-PID list: PAT-like entries under table 0xA0.
Bytes a0_section(uint16_t tsid, uint8_t version, const std::vector<PatEntry>& entries);

struct PmtStream {
    uint8_t type;
    uint16_t pid;
    Bytes descriptors;
};
Bytes pmt_section(uint16_t program, uint8_t version, uint16_t pcr_pid, const std::vector<PmtStream>& streams);

// Service descriptor (0x48 in the SDT, 0xA1/0xA2 in the private list): names
// get a leading character-table byte (0x12), which receivers drop.
Bytes service_descriptor(uint8_t tag, uint8_t type, const std::string& provider, const std::string& name);

Bytes sdt_section(const Scenario& sc, uint8_t section_number, uint8_t last_section,
                  const std::vector<const Service*>& services);
Bytes a2_section(const Scenario& sc, const std::vector<const Service*>& first,
                 const std::vector<const Service*>& second);
Bytes c3_section(uint16_t data_service_number);
Bytes c4_section(const Scenario& sc);

// Date helpers: Modified Julian Date of a civil date, and BCD.
unsigned mjd_of(int year, int month, int day);
uint8_t bcd(int v);

// One EIT section (table 0x4E p/f or 0x50 schedule) for a service.
struct EitEventRef {
    const Event* event;
    unsigned mjd;     // date of the event start
    int start_sec;    // seconds after midnight of that date
    unsigned status;  // running_status/free_CA nibble
    size_t pad_to = 0;  // descriptor loop filled out to at least this with a stuffing descriptor
};
Bytes eit_section(const Scenario& sc, const Service& svc, uint8_t table_id, uint8_t section_number,
                  uint8_t last_section_number, uint8_t segment_last, uint8_t last_table_id,
                  const std::vector<EitEventRef>& events);
Bytes event_descriptors(const Scenario& sc, const Event& e);

// Time offset table carrying local time (MJD + BCD) and no descriptors.
Bytes tot_section(unsigned mjd, int seconds_of_day);

// DSM-CC download messages in sections (0x3B for DSI/DII, 0x3C for DDB).
struct CarouselModule {
    uint16_t id;
    std::string name;
    Bytes data;  // as sent (gzip-compressed when asked)
};
struct CarouselGroupData {
    uint32_t id;
    std::string name;
    std::vector<CarouselModule> modules;
    uint32_t size() const;
};
Bytes dsi_section(const std::vector<CarouselGroupData>& groups);
Bytes dii_section(const CarouselGroupData& group, uint32_t download_id, unsigned block_size);
Bytes ddb_section(uint32_t download_id, const CarouselModule& m, unsigned block_size, unsigned block_number);

}  // namespace tsgen
