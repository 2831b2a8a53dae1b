// The demultiplexer: walks the transport stream the receiver writes into its shared
// ring and splits it by PID. Sections go to the handlers registered on their PID,
// video and audio PES packets to the PES framing (pes.h), the PCR steers the A/V
// clock. Everything below runs under the demultiplexer mutex: section handlers may
// set and remove filters (their own included) from inside a handler.
#pragma once

#include <cstdint>

#include "platform/sdmb/sdmb.h"

inline constexpr uint16_t kPidCount = 8191;       // PIDs 0..8190 can be filtered
inline constexpr uint16_t kPidNull = 8191;
inline constexpr uint32_t kSectionBufferSize = 4096 + 188;
inline constexpr uint32_t kDemuxMaxPass = 6016;   // bytes taken from the ring per pass

// PID filter types (bit mask).
inline constexpr uint8_t kPidSection = 1;
inline constexpr uint8_t kPidVideo = 2;
inline constexpr uint8_t kPidAudio = 4;
inline constexpr uint8_t kPidPcr = 8;

// A section handler: the whole section from table_id to the last CRC byte.
using SectionHandler = void (*)(const uint8_t* section, uint16_t pid);

struct PidFilter {
    uint8_t type = 0;  // 0: free
    uint8_t continuity = 0;
    uint8_t waiting = 0;
    uint8_t new_section = 0;
    uint16_t section_length = 0;
    uint16_t section_fill = 0;
    uint8_t* section_buffer = nullptr;
    SectionHandler handler = nullptr;
};

// pid, or -1 when pid >= 8191, the entry is taken or memory is short.
int pid_filter_set(uint32_t pid, uint8_t type, SectionHandler handler);
void pid_filter_remove(uint32_t pid);
int pid_filter_free_all();
// The entry of a PID (tests and the SI handlers read it); null for pid >= 8191.
const PidFilter* pid_filter_get(uint32_t pid);

void demux_lock_create();
void demux_lock_close();
// Serialises with the demultiplexer thread (SI code that runs elsewhere).
void demux_lock();
void demux_unlock();

void demux_reset();
void demux_stop_thread();
// Where the demultiplexer thread reads the transport stream (device open sets it).
void demux_set_ring(plat::sdmb::RingHeader* header, uint32_t data_size);
uint32_t demux_thread(void* arg);
// One 188-byte packet (byte 0 is 0x47), with the demultiplexer mutex held.
void demux_ts_packet(const uint8_t* packet);
// One pass over the driver ring: the bytes taken (0 when the ring was empty).
uint32_t demux_ring_pass();

bool demux_type_is_x1(uint32_t type);
bool demux_scan_running();

// ---- Service and scan start. The table handlers and the service store live above
// this layer and register here. ----
struct DemuxServiceInfo {
    int index = -1;           // record index in the store
    bool has_stream_pids = false;
    uint16_t pcr_pid = kPidNull;
    uint16_t video_pid = kPidNull;
    uint16_t audio_pid = kPidNull;
};
struct DemuxSiHooks {
    SectionHandler pmt = nullptr;        // on the service's PMT PID
    SectionHandler eit_schedule = nullptr;  // PID 18
    SectionHandler sdt = nullptr;        // PID 17
    SectionHandler table_c3 = nullptr;   // PID 35
    SectionHandler pat = nullptr;        // PID 0
    SectionHandler tdt_tot = nullptr;    // PID 20
    SectionHandler table_c4 = nullptr;   // PID 36
    // The first valid record with this PMT PID; false when there is none.
    bool (*find_service)(uint16_t pmt_pid, DemuxServiceInfo* out) = nullptr;
    // Store header bytes the scan watchdog reads: +41 services received,
    // +42 and +43 the two completion bytes.
    void (*scan_progress)(uint8_t* received, uint8_t* complete1, uint8_t* complete2) = nullptr;
    // True in test reception (no device identity).
    bool (*test_reception)() = nullptr;
    void (*show_signal_monitor)() = nullptr;
    // Frees the carousel's module arrays of the download slots.
    void (*release_downloads)() = nullptr;
};
void demux_set_si_hooks(const DemuxSiHooks& hooks);
DemuxSiHooks demux_si_hooks();
// True in test reception (the SI layer's hook says so); the output threads then
// play without pacing.
bool demux_test_reception();

int demux_start_service(uint32_t reserved, uint32_t pmt_pid);
int demux_start_scan();
// The scan watchdog, one check (the thread runs it every pass).
void demux_scan_watchdog();
