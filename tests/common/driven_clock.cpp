#include "driven_clock.h"

namespace qvtest {

namespace {

plat::VirtualClock& process_clock()
{
    // The calendar starts at the machine's local time, so that names made of the date
    // match what the test itself reads.
    static plat::VirtualClock* clock = [] {
        auto* c = new plat::VirtualClock(1000, plat::local_time());
        c->set_driven(true);
        return c;
    }();
    return *clock;
}

}  // namespace

DrivenClock::DrivenClock()
{
    plat::set_clock(&process_clock());
    plat::clock_thread_enter(plat::clock_counted_thread());
}

DrivenClock::~DrivenClock()
{
    plat::clock_thread_exit();
    plat::set_clock(nullptr);
}

plat::VirtualClock& DrivenClock::clock() { return process_clock(); }

}  // namespace qvtest
