// The section handlers of the service tables (PAT, PMT, SDT, the private service lists
// 0xA2 and 0xA0), the guide (EIT), the broadcast time (TOT), the message table 0xC4
// and the data carousel. Each is a demultiplexer section callback: it receives the
// whole section and its PID on the demultiplexer thread and returns -1 for a section
// it does not take (wrong table, unchanged version, bad CRC), else 0 or 1.
#pragma once

#include <cstdint>

namespace si {

int si_sdt_handler(const uint8_t* s, uint16_t pid);
int private_a2_handler(const uint8_t* s, uint16_t pid);
int si_pat_handler(const uint8_t* s, uint16_t pid);
// Called by the scan watchdog (demultiplexer mutex held) while a full scan runs: reads
// the PAT from the start, and takes its programmes as the services of a broadcast that
// sends no SDT.
void si_scan_watch();
// Forgets a PAT kept by an earlier scan.
void si_scan_forget_pat();
int private_a0_handler(const uint8_t* s, uint16_t pid);
int pmt2_handler(const uint8_t* s, uint16_t pid);
int si_pmt_handler(const uint8_t* s, uint16_t pid);
int si_eit_scan_handler(const uint8_t* s, uint16_t pid);
int si_eit_view_handler(const uint8_t* s, uint16_t pid);
int si_tdt_handler(const uint8_t* s, uint16_t pid);
int private_c4_handler(const uint8_t* s, uint16_t pid);
int private_c3_handler(const uint8_t* s, uint16_t pid);
int si_data_pmt_handler(const uint8_t* s, uint16_t pid);
int dsmcc_dsi_handler(const uint8_t* s, uint16_t pid);
int dsmcc_dii_handler(const uint8_t* s, uint16_t pid);
int dsmcc_ddb_handler(const uint8_t* s, uint16_t pid);

// The same handlers in the demultiplexer's callback form (result dropped).
void on_sdt(const uint8_t* s, uint16_t pid);
void on_a2(const uint8_t* s, uint16_t pid);
void on_pat(const uint8_t* s, uint16_t pid);
void on_a0(const uint8_t* s, uint16_t pid);
void on_pmt2(const uint8_t* s, uint16_t pid);
void on_pmt(const uint8_t* s, uint16_t pid);
void on_eit_scan(const uint8_t* s, uint16_t pid);
void on_eit_view(const uint8_t* s, uint16_t pid);
void on_tdt(const uint8_t* s, uint16_t pid);
void on_c4(const uint8_t* s, uint16_t pid);
void on_c3(const uint8_t* s, uint16_t pid);

// Values of the viewing PMT kept for the framing layer: the ES_ID stream PIDs of
// descriptor 0x1E and the two nibbles of descriptor 0xC9 (recorded, not used yet).
struct PmtExtras {
    uint16_t es_id = 0;
    uint16_t es_id_pid = 0x1FFF;
    uint8_t c9_low = 0, c9_high = 0;
    bool c9_seen = false;
};
const PmtExtras& pmt_extras();
// Forgets the version of the last viewing PMT (a new service starts).
void si_pmt_forget();
// Full scan: ends the PMT phase with the PMTs that came (the watchdog gave up on the
// rest); the services without one are kept, their PMT read when they are tuned.
void si_scan_pmts_given_up();

}  // namespace si
