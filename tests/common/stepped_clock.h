// A virtual clock that runs by itself, for tests of threads that keep time (the audio
// and video output, the wave device, the stored-file player): it moves on only once
// every other thread of the process is blocked (all that was due at this time is
// done) and every timed wait has seen the time, and then to the next time a sleep or
// a timed wait ends (at least one millisecond).
// Work then takes no time, however slow or busy the machine (a sanitizer, other
// builds on the same cores), so which unit is played at which time, what is lost
// and where a break falls come out the same on every run.
//
// Install it before starting the threads and destroy it after they have ended.
// Threads that wait on anything else than the kernel clock in real time (a sleep of
// std::this_thread, a real time-out) would see virtual time run past them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/kernel/clock.h"

namespace qvtest {

class SteppedClock {
public:
    explicit SteppedClock(uint64_t start_ms = 1000);  // installs itself as the kernel clock
    ~SteppedClock();                                  // stops and puts the real clock back
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    plat::VirtualClock& clock() { return m_clock; }
    uint64_t steps() const { return m_steps.load(); }
    // Steps taken although a thread stayed busy for 30 s of real time (a thread that
    // spins without waiting; a busy machine under a sanitizer keeps a decoding thread
    // from running for seconds): time then moves on regardless, and the run is no
    // longer exact.
    uint64_t forced_steps() const { return m_forced.load(); }

private:
    void run();

    plat::VirtualClock m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_steps{0}, m_forced{0};
    std::thread m_thread;
};

}  // namespace qvtest
