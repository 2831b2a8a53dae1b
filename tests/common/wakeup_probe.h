// How late this machine wakes a sleeping thread while a real-time measurement runs:
// the allowance such a measurement adds to its limit. A probe thread sleeps 1 ms
// again and again and notes how much later than asked it woke; on a busy machine
// (other builds and tests on the same cores) that grows to tens of milliseconds, and
// any thread of the code under test may be woken that late at the wrong moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

struct WakeupFigures {
    size_t sleeps = 0;     // sleeps measured
    double median_ms = 0;  // lateness of a typical wake-up
    double p99_ms = 0;
    double max_ms = 0;  // the latest wake-up: the scheduler's granularity as measured
};
// "1234 sleeps of 1 ms woke late by 0.1 ms (median), 3.2 ms (99th percentile), 12.5 ms (most)"
std::string describe(const WakeupFigures& f);

class WakeupProbe {
public:
    WakeupProbe();  // starts measuring
    ~WakeupProbe();
    WakeupProbe(const WakeupProbe&) = delete;
    WakeupProbe& operator=(const WakeupProbe&) = delete;
    // Stops (once) and gives the figures of the whole time it ran.
    WakeupFigures stop();

private:
    std::atomic<bool> m_stop{false};
    std::vector<double> m_late_ms;
    std::thread m_thread;
    WakeupFigures m_figures;
    bool m_stopped = false;
};

}  // namespace qvtest
