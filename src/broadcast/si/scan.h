// What a channel scan keeps besides the store: the scan mode the table handlers act
// in, the service list of a refresh being received (ScanTable), the counters a scan
// adds to, and the routines that record a received service.
#pragma once

#include <cstdint>
#include <mutex>

#include "broadcast/si/store.h"

namespace si {

// Scan modes: 0 viewing, 1 full scan (results go straight into the store), 2 list
// refresh (results go into the ScanTable and are copied into the store at the end).
inline constexpr int kScanView = 0;
inline constexpr int kScanFull = 1;
inline constexpr int kScanRefresh = 2;

// Mode 1 follows the demultiplexer's scan flag; mode 2 is asked for by the screens.
int scan_mode();
void scan_set_refresh(bool on);
// Forces a mode (tests and the fuzz target drive the handlers without a receiver);
// -1 returns to the live rule.
void scan_force_mode(int mode);

struct ScanTable {
    uint8_t sdt_version;
    uint8_t pat_version;
    uint16_t network_pid;
    uint16_t service_count;
    uint16_t listed_count;
    uint16_t pf_count;
    uint16_t slot_count;
    uint16_t list34_count;
    uint16_t list35_count;
    uint16_t list36_count;
    uint16_t data_count;
    uint16_t kind2_count;
    uint16_t kind1_count;
    uint8_t pat_done;
    uint8_t sdt_done;
    uint8_t pmts_done;
    uint8_t a2_done;
    uint8_t a0_done;
    uint8_t pmt_counter;
    uint8_t complete1;
    uint8_t complete2;
    ServiceRecord records[kMaxServices];
    EpgScheduleHeader slots[kMaxScheduleSlots];
};

ScanTable& scan_table();

// The store mutex: guards the store, the ScanTable, the lists and the favourites.
// The table handlers take it around their writes (after the demultiplexer mutex).
std::recursive_mutex& store_mutex();

// Counters of the scan in progress (written into the header when the SDT completes).
struct ScanCounters {
    uint16_t slot_count = 0;
    uint16_t pf_count = 0;
    uint32_t progress = 0;  // posted with DMBEVT_SI_PROGRESS
    uint32_t activity = 0;  // tick of the last SI activity
    uint8_t sdt_bits[32] = {};
    bool sdt_started = false;
    uint8_t a2_bits[32] = {};
    bool a2_started = false;
    bool complete_posted = false;
};
ScanCounters& scan_counters();

// Records a received service in record i of the store (or the ScanTable) and counts
// it by type. 1 recorded, 0 rejected (the ScanTable takes only the listed types).
int chan_store_set_service(ServiceStore& st, int i, uint8_t type, uint16_t number, int pf, int sched);
int scan_table_set_service(ScanTable& t, int i, uint8_t type, uint16_t number, int pf, int sched);

// Clears the ScanTable and the scan counters and removes the PAT and EIT filters.
void si_filters_stop();
// Clears the store for a rescan, keeping the message inbox.
void chan_store_clear_for_scan(ServiceStore& st);
// Copies a completed refresh into the store.
void chan_store_update_from_scan(ServiceStore& st, const ScanTable& t);

// Service-class helpers over the type table.
int service_kind(uint8_t type);  // 1 audio only, 2 video, 0 neither
int service_list(uint8_t type);  // 34, 35, 36, 0 none
bool type_keeps_schedule(uint8_t type);

// Posts DMBEVT_SI_PROGRESS and notes the activity time.
void si_post_progress(uint32_t lparam);
// 2 + store bytes 37, 38, 39, +1 for byte 35, +1 for byte 36.
uint32_t si_progress_count(const ServiceStore& st);
// Marks the scan complete when the three phases are done: 0x30000 and the guide saved.
void si_check_scan_complete(ServiceStore& st);

// CRC-32 of MPEG-2 sections: true when the section (table_id to the last CRC byte)
// checks out.
bool section_crc_ok(const uint8_t* section);
uint32_t section_length(const uint8_t* section);  // bytes from table_id to the end
// A section a handler is about to read: true when it holds at least min_length bytes
// and (with crc) its CRC checks out. A failure is counted as a fault of the reception.
bool section_checked(const uint8_t* section, uint32_t min_length, bool crc = true);

}  // namespace si
