/*
 * A thread started by the constructor gathers lateness samples in a vector that it alone touches
 * until stop() joins it; stop() then sorts them into figures, which describe() turns into text.
 */
#include "wakeup_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qvtest {

std::string describe(const WakeupFigures& f)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "%zu sleeps of 1 ms woke late by %.1f ms (median), %.1f ms (99th percentile), %.1f ms (most)",
                  f.sleeps, f.median_ms, f.p99_ms, f.max_ms);
    return text;
}

WakeupProbe::WakeupProbe()
{
    // Room for 65536 samples, over a minute of sleeps, before the vector must reallocate.
    m_late_ms.reserve(1 << 16);
    m_thread = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        while (!m_stop.load(std::memory_order_relaxed)) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double slept = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
            m_late_ms.push_back(std::max(0.0, slept - 1.0));
        }
    });
}

WakeupProbe::~WakeupProbe() { stop(); }

WakeupFigures WakeupProbe::stop()
{
    // Later calls, the destructor's included, must not join the thread again.
    if (m_stopped)
        return m_figures;
    m_stopped = true;
    m_stop = true;
    m_thread.join();
    std::vector<double> v = std::move(m_late_ms);
    if (v.empty())
        return m_figures;
    std::sort(v.begin(), v.end());
    m_figures.sleeps = v.size();
    m_figures.median_ms = v[v.size() / 2];
    // With 200 samples this is index 198, the second largest.
    m_figures.p99_ms = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    m_figures.max_ms = v.back();
    return m_figures;
}

}  // namespace qvtest
