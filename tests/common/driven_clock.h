// A driven virtual clock for a test (VirtualClock::set_driven): the test's thread and
// every thread the code under test starts are counted on it, and time moves on, straight
// to the next sleep or timed wait due, once all of them wait. A test that feeds a
// worker and waits for it then takes no real time for the worker's pauses, and a bound
// on such a wait is a bound in the program's time, not in the machine's.
//
// One clock serves the whole process (a thread given up on may read it after its test),
// so its time goes on from one test to the next. Waits on anything but the kernel clock
// (a real sleep, a pipe, a lock) count as waiting once the system has had the thread
// asleep for a moment (VirtualClock::kBlockedMs).
#pragma once

#include "platform/kernel/clock.h"

namespace qvtest {

class DrivenClock {
public:
    DrivenClock();   // installs the clock and counts the calling thread on it
    ~DrivenClock();  // the calling thread leaves it; the real clock is back
    DrivenClock(const DrivenClock&) = delete;
    DrivenClock& operator=(const DrivenClock&) = delete;

    plat::VirtualClock& clock();
};

}  // namespace qvtest
