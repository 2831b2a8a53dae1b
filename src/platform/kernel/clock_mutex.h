// A recursive lock for locks held across a wait on the kernel clock (a stopper that
// holds it while it waits for a thread to end). A thread that finds it taken waits for
// it on the clock, as for any other object: on a driven virtual clock it gives its turn
// to the others meanwhile and takes the lock in its own turn, instead of sleeping in
// the system where the clock cannot see it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/kernel/clock.h"

namespace plat {

class ClockRecursiveMutex {
public:
    void lock()
    {
        std::unique_lock lk(m_mutex);
        const auto me = std::this_thread::get_id();
        if (m_depth > 0) {
            if (m_owner == me) {
                ++m_depth;
                return;
            }
            ++m_waiters;
            wait_on_clock(lk, m_free, 0xFFFFFFFFu, [&] { return m_depth == 0; });
            --m_waiters;
        }
        m_owner = me;
        m_depth = 1;
    }
    bool try_lock()
    {
        std::lock_guard lk(m_mutex);
        const auto me = std::this_thread::get_id();
        if (m_depth > 0 && m_owner != me)
            return false;
        m_owner = me;
        ++m_depth;
        return true;
    }
    void unlock()
    {
        std::lock_guard lk(m_mutex);
        if (m_depth > 0 && --m_depth == 0) {
            m_owner = {};
            // Only when someone waits: a lock in a static may be let go of by a thread
            // still ending while the process's statics are destroyed.
            if (m_waiters > 0)
                m_free.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    uint32_t m_depth = 0;
    uint32_t m_waiters = 0;
};

}  // namespace plat
