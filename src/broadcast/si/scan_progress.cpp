/*
 * Takes a snapshot of the scan's progress from the store under its mutex and turns a progress
 * count into a percent. The steps are the full totals of the parts that si_progress_count adds up,
 * so a term changed there must change here too.
 */
#include "broadcast/si/scan_progress.h"

#include <algorithm>
#include <mutex>

#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"

namespace si {

ScanProgress scan_progress()
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    ScanProgress p;
    p.counts_known = st.pat_received != 0 && st.sdt_received != 0;
    if (p.counts_known)
        p.steps = uint32_t(st.pf_count) + st.slot_count + st.kind1_count + (st.a2_received ? 1 : 0) +
                  (st.a0_received ? 1 : 0) + 2;
    p.guide_complete = st.pf_phase_done == 1 && st.schedule_phase_done == 1;
    p.pmt_phase_done = st.pmt_phase_done != 0;
    return p;
}

int scan_progress_percent(const ScanProgress& progress, uint32_t count)
{
    // Widened to 64 bits so that count * 100 cannot overflow. 10 of 40 steps give 25; without
    // known steps, 10 stays 10.
    const int64_t percent =
        progress.counts_known && progress.steps ? int64_t(count) * 100 / progress.steps : int64_t(count);
    return int(std::clamp<int64_t>(percent, 0, 100));
}

}  // namespace si
