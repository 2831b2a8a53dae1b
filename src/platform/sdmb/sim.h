// Control of the simulated S-DMB receiver behind sdmb.h: what it plays, how it
// answers, and hooks for tests (injected and malformed status messages, the
// signal, a paused feed stepped packet by packet, the call log, counters).
//
// The simulator reads time through the kernel clock (platform/kernel/clock.h), so it
// runs at real pace, or on a VirtualClock in tests.
//
// The broadcast is "on air" from the moment the device is powered: the packet due
// at a time is the one whose position in the stream (paced by the PCRs of the
// first PCR PID, or at a fixed rate) matches the time since power-on, whether or
// not delivery is on. While delivery is off, packets pass unseen. When the file
// ends it starts again; with timestamp offsets on (the default) each pass adds the
// stream's length to PCRs, PTS/DTS and the TOT/TDT time (re-computing the CRC) and
// shifts continuity counters, so the loop looks like one continuous broadcast.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"

namespace plat::sdmb::sim {

// One step of the scripted signal (repeated in order, each for duration_ms).
struct SignalStep {
    uint32_t duration_ms = 1000;
    int16_t rssi1 = -60, rssi2 = -62;
    std::array<uint16_t, 10> ber{};
    std::array<uint16_t, 10> per{};
    uint16_t counter = 0;
    uint16_t status_word = 5;  // 0 no signal, 1..6 levels
};

enum class Pacing { Pcr, FixedRate };

struct Config {
    std::string source;  // TS file; empty: $QV_BROADCAST, else the demo broadcast
    bool loop = true;
    bool offset_timestamps_on_loop = true;
    Pacing pacing = Pacing::Pcr;
    uint64_t fixed_rate_bps = 0;           // FixedRate, or when the file has no PCR
    uint32_t mpeg_data_size = 188 * 2048;  // rounded down to whole packets
    uint32_t cmd_data_size = 4096;
    uint32_t walsh_ready_delay_ms = 200;  // 1/1 after power_on
    uint8_t walsh_ready_result = 0;
    uint32_t tune_ready_delay_ms = 300;      // 2/2 after the first start, assign or scan
    uint32_t signal_period_ms = 1000;        // 3/5 while delivering
    bool report_walsh_after_assign = false;  // 2/1 after an assign too
    uint8_t reported_walsh[2] = {3, 4};      // codes in 2/1 when no Walsh sequence set them
    bool hardware_filter = false;            // deliver only SI and the tuned programme's PIDs
    // The feeder delivers what is due at most this often (the first chunk after a tuning
    // call or a resumed feed comes at once): a receiver's transfers, and few wake-ups
    // (each chunk wakes the feeder and the demultiplexer).
    uint32_t feed_quantum_ms = 100;
    bool fail_open = false;                  // open() returns 0
    bool null_mpeg_ring = false;             // mpeg_ring() returns null
    bool fail_power_on = false;              // power_on() returns 0
    std::string version_text = "QV-SIM+SDMB 1.0";
    // The phone's clock the station's time follows when it is later than the
    // broadcast's own (see TsSource::follow_clock); null: the platform's.
    plat::LocalTime (*phone_clock)() = nullptr;
    std::vector<SignalStep> signal{SignalStep{}};
};

struct Counters {
    uint64_t packets_delivered = 0;  // written into the ring
    uint64_t packets_dropped = 0;    // due while delivering, but the ring was full
    uint64_t packets_filtered = 0;   // left out by the hardware filter
    uint64_t packets_passed = 0;     // due while delivery was off
    uint64_t loops = 0;              // times the source restarted
    uint64_t messages_written = 0;
    uint64_t messages_dropped = 0;  // did not fit the command ring
};

// Resets the simulator to a closed device with this configuration (stopping its
// threads). Call before open().
void configure(const Config& config);
// Closes the device if open and returns to the default configuration.
void reset();
Config config();

// The default source: $QV_BROADCAST, else <executable dir>/../demo/broadcast.ts.
std::string default_source();

// Queues a status message [type][subtype][0][bytes...] for the command ring.
void inject_status(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& bytes);
// Writes raw bytes at W (wrapping byte by byte at the end), as they stand:
// malformed messages for tests. False when they do not fit.
bool inject_raw(const std::vector<uint8_t>& bytes);
// Replaces the signal script by one constant step.
void set_signal(const SignalStep& step);
void set_signal_script(const std::vector<SignalStep>& steps);
// The signal where the phone is, as a person finds it: level 0 (none) to 5 (full, the
// default), steady from now on. It replaces the signal script; at level 0 nothing of
// the broadcast arrives (its packets pass unseen) until the level is raised. Other
// levels are refused (false). Whatever the level, a receiver with no broadcast to play (its source cannot
// be read, or a source that does not loop has ended) reports no signal.
bool set_signal_level(int level);
// The step that level sets.
SignalStep signal_step_for_level(int level);

// A paused feed delivers nothing by time; step_feed() delivers the next n due
// packets (through the filter and the ring as usual) at once.
void pause_feed();
void resume_feed();
void step_feed(uint32_t packets);

// Every driver call in order, e.g. "open(0)", "power_on()", "start_stop(1)",
// "assign(0,256,0,0,0)", "walsh(2,3,5,0,1,1)", "scan(0)", "close()". The same
// lines go to the trace under category "sdmb".
std::vector<std::string> call_log();
void clear_call_log();
Counters counters();

// Position in the source (packet index within the file) and whether delivery is on.
uint64_t source_position();
bool delivering();

}  // namespace plat::sdmb::sim
