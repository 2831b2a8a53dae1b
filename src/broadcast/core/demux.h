// The demultiplexer: walks the transport stream the receiver writes into its shared
// ring and splits it by PID. Sections go to the handlers registered on their PID,
// video and audio PES packets to the PES framing (pes.h), the PCR steers the A/V
// clock. Everything below runs under the demultiplexer mutex: section handlers may
// set and remove filters (their own included) from inside a handler.
#pragma once

#include <cstdint>

#include "platform/kernel/seam.h"
#include "platform/sdmb/sdmb.h"

inline constexpr uint16_t kPidCount = 8191;  // PIDs 0..8190 can be filtered
inline constexpr uint16_t kPidNull = 8191;
inline constexpr uint32_t kSectionBufferSize = 4096 + 188;
inline constexpr uint32_t kDemuxMaxPass = 6016;  // bytes taken from the ring per pass
inline constexpr uint32_t kDemuxIdleMs = 20;     // the thread's sleep when the ring is empty
// With the driver's chunk event, the longest wait for the next chunk (a chunk or a stop
// ends it at once).
inline constexpr uint32_t kDemuxWaitMs = 200;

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

// The reception's faults: sections lost or refused on their way to the tables, counted
// since the program started (or the last reset). The demultiplexer thread counts, any
// thread reads.
enum class SectionFault : uint8_t {
    Crc,         // a section whose CRC does not check
    Length,      // a section too short for its table's fixed fields
    Continuity,  // a packet of a section PID out of sequence (one or more lost)
    Version,     // a table whose version changed while its sections were being gathered
    Truncation,  // a section cut before its end (its remaining bytes never came)
};
struct SectionFaults {
    uint32_t crc = 0;
    uint32_t length = 0;
    uint32_t continuity = 0;
    uint32_t version = 0;
    uint32_t truncation = 0;
};
void demux_count_fault(SectionFault fault);
SectionFaults demux_faults();
void demux_faults_reset();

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
// Where the demultiplexer thread reads the transport stream (device open sets it), and
// the driver's event set after each chunk it writes there (0: none, the empty ring is
// looked at again every kDemuxIdleMs).
void demux_set_ring(plat::sdmb::RingHeader* header, uint32_t data_size, plat::Handle chunk_event = 0);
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
    int index = -1;  // record index in the store
    bool has_stream_pids = false;
    uint16_t pcr_pid = kPidNull;
    uint16_t video_pid = kPidNull;
    uint16_t audio_pid = kPidNull;
};
// What the demultiplexer asks of the layer above it: the table handlers (a service's PMT
// on its own PID, the schedule guide on PID 18, SDT 17, table 0xC3 on 35, PAT 0, TDT/TOT
// 20, table 0xC4 on 36) and the service store. The program connects one for its run.
class DemuxSi {
public:
    virtual ~DemuxSi() = default;
    virtual void on_pmt(const uint8_t* section, uint16_t pid) = 0;
    virtual void on_eit_schedule(const uint8_t* section, uint16_t pid) = 0;
    virtual void on_sdt(const uint8_t* section, uint16_t pid) = 0;
    virtual void on_table_c3(const uint8_t* section, uint16_t pid) = 0;
    virtual void on_pat(const uint8_t* section, uint16_t pid) = 0;
    virtual void on_tdt_tot(const uint8_t* section, uint16_t pid) = 0;
    virtual void on_table_c4(const uint8_t* section, uint16_t pid) = 0;
    // The first valid record with this PMT PID; false when there is none.
    virtual bool find_service(uint16_t pmt_pid, DemuxServiceInfo* out) = 0;
    // Store header bytes the scan watchdog reads: +41 services received, +42 and +43 the
    // two completion bytes.
    virtual void scan_progress(uint8_t* received, uint8_t* complete1, uint8_t* complete2) = 0;
    // The scan watchdog gave up waiting for the services' PMTs: the services that arrived
    // are taken without the PMTs that did not.
    virtual void scan_pmts_given_up() {}
    // True in test reception (no device identity).
    virtual bool test_reception() = 0;
    // Test reception started a service: the viewing screen shows its signal monitor.
    virtual void show_signal_monitor() = 0;
    // Frees the carousel's module arrays of the download slots.
    virtual void release_downloads() = 0;
};

// The layer above as it is before one is connected: no table is handled, no service is
// known, no scan makes progress, reception is live. Tests derive from it and answer what
// they exercise.
class DemuxNoSi : public DemuxSi {
public:
    void on_pmt(const uint8_t*, uint16_t) override {}
    void on_eit_schedule(const uint8_t*, uint16_t) override {}
    void on_sdt(const uint8_t*, uint16_t) override {}
    void on_table_c3(const uint8_t*, uint16_t) override {}
    void on_pat(const uint8_t*, uint16_t) override {}
    void on_tdt_tot(const uint8_t*, uint16_t) override {}
    void on_table_c4(const uint8_t*, uint16_t) override {}
    bool find_service(uint16_t, DemuxServiceInfo*) override { return false; }
    void scan_progress(uint8_t*, uint8_t*, uint8_t*) override {}
    bool test_reception() override { return false; }
    void show_signal_monitor() override {}
    void release_downloads() override {}
};

// The layer above ("demux"; it outlives every demultiplexer thread); until it is
// connected, DemuxNoSi.
plat::Seam<DemuxSi>& demux_si_seam();
inline DemuxSi& demux_si() { return *demux_si_seam(); }
// True in test reception (the SI layer's hook says so); the output threads then
// play without pacing.
bool demux_test_reception();

// The reception as the media control's input: the demultiplexer thread, the tuned
// service's tracks (the mode flags), the receiver's stop. The program connects it
// (media_input_seam).
class MediaInput;
MediaInput& demux_media_input();

int demux_start_service(uint32_t reserved, uint32_t pmt_pid);
int demux_start_scan();
// The scan watchdog, one check (the thread runs it every pass).
void demux_scan_watchdog();
// Says why a service plays nothing, once, a while after its start (pes_watch_service).
void demux_service_watchdog();
