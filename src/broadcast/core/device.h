// The S-DMB receiver as a device: open and power at start-up, close at shut-down,
// the tuning requests with the readiness gates that hold a request back until the
// receiver reports it can take it, the command-ring reader thread and the status
// handler (tuning progress, the signal status block, reception counters).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/kernel/seam.h"
#include "platform/kernel/types.h"

inline constexpr uint32_t kSignalStatusSize = 300;
inline constexpr uint32_t kCmdMessageBuffer = 1024;

// The signal status block, its 16-bit fields converted to host order.
struct SdmbSignalStatus {
    uint8_t bytes[kSignalStatusSize];
    int16_t rssi1() const;
    int16_t rssi2() const;
    uint16_t ber(int k) const;
    uint16_t per(int k) const;
    uint16_t status_word() const;
};

struct ServicePids {
    uint32_t service_number = 0;
    uint32_t first = 0;   // PMT PID (video class)
    uint32_t second = 0;  // audio PID (audio class); first data code channel in a Walsh tuning
};

// Mode flag bits.
inline constexpr uint8_t kTuneAudio = 0x01;
inline constexpr uint8_t kTuneVideo = 0x02;
inline constexpr uint8_t kTuneUnreceivable = 0x04;
inline constexpr uint8_t kTuneScan = 0x08;
inline constexpr uint8_t kTuneWalsh = 0x10;

// A byte that several threads read while another writes it, as the tuning mode is
// (the demultiplexer, the media threads and the screens all look at it). Every access
// is one atomic load or store, so a reader sees the old or the new value; it copies
// like the plain byte it stands for.
class SharedByte {
public:
    constexpr SharedByte(uint8_t v = 0) noexcept : m_v(v) {}
    SharedByte(const SharedByte& o) noexcept : m_v(o.load()) {}
    SharedByte& operator=(const SharedByte& o) noexcept
    {
        store(o.load());
        return *this;
    }
    SharedByte& operator=(uint8_t v) noexcept
    {
        store(v);
        return *this;
    }
    operator uint8_t() const noexcept { return load(); }
    uint8_t load() const noexcept { return m_v.load(std::memory_order_relaxed); }
    void store(uint8_t v) noexcept { m_v.store(v, std::memory_order_relaxed); }

private:
    std::atomic<uint8_t> m_v;
};

struct TuneState {
    uint32_t good_count = 0;
    uint32_t bad_count = 0;
    SdmbSignalStatus signal{};
    uint8_t walsh1 = 3;
    uint8_t walsh2 = 4;
    SharedByte mode_flags = 0;
    uint8_t class_prev = 0, class_next = 0, class_list_next = 0;
    uint32_t current_kind = 0;
    int32_t current_index = -1;  // the store record of the current service
    ServicePids prev{}, current{}, next{}, unreceivable{}, list_next{};
    uint32_t ready1 = 0;  // Walsh assignment can be taken
    uint32_t ready2 = 0;  // channel assignment and scan can be taken
    uint32_t pending = 0;
    uint32_t warmup = 0;
    uint32_t device_state = 0;
    uint32_t cmd_thread_id = 0;  // the command reader's handle lives apart: see device.cpp
};

// The record in use: the engine records' own while they live, else the module's stand-in.
plat::Seam<TuneState>& tune_state_seam();
inline TuneState& tune_state() { return *tune_state_seam(); }

// The power/sleep and overlay event threads (event_threads.h), as the program connects
// them: opening the device starts one thread on each body, closing it wakes both to end.
class DeviceEventThreads {
public:
    virtual ~DeviceEventThreads() = default;
    virtual uint32_t run_power_thread() = 0;
    virtual uint32_t run_overlay_thread() = 0;
    virtual void terminate() = 0;
};
// Connects them (they outlive every opened device). Until then, and for null, an opened
// device has no event threads.
plat::Seam<DeviceEventThreads>& sdmb_event_threads_seam();  // "device.event_threads"

int sdmb_device_open();
int sdmb_device_close();
int sdmb_assign_channel(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int sdmb_assign_walsh(uint32_t first_channel, uint32_t walsh1, uint32_t walsh2);
int sdmb_scan();
void sdmb_stop();
uint16_t sdmb_get_status_word();
uint32_t sdmb_cmd_reader_thread(void* arg);
// The running command reader's handle (0 when none).
plat::Handle sdmb_cmd_reader();
int sdmb_handle_status_msg(uint32_t length, const uint8_t* payload);
// One step of the command reader: true when a message was taken or a bad byte skipped.
bool sdmb_cmd_reader_step();
// Resets the device side of the tuning state (tests, a new session).
void sdmb_reset_state();
// The gate over the tuning values (mode flags, triples, Walsh codes, readiness): the
// command reader replays them under it, so whoever writes them holds it too. Never held
// while taking the store mutex or starting the media threads.
std::unique_lock<std::recursive_mutex> sdmb_tuning_gate();
