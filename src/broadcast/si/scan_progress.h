// How far a channel scan has come, as the screens show it while the programme guide is
// received again: a value read from the service store's header, so that no screen reads
// the header by its byte offsets.
#pragma once

#include <cstdint>

namespace si {

struct ScanProgress {
    // The service and association tables are in, so the steps of the scan are counted.
    bool counts_known = false;
    // Steps of the whole scan (present/following sections, schedule slots, the PMTs of
    // the kind-1 services, the two private tables received, and two more); 0 while not
    // counted.
    uint32_t steps = 0;
    // The present/following and the schedule phases both ended.
    bool guide_complete = false;
    // The PMT phase ended: the services of the store are complete.
    bool pmt_phase_done = false;
};

// The scan's progress as the store holds it now (taken under the store mutex).
ScanProgress scan_progress();

// The percent (0..100) a progress count stands for: the count over the steps when they
// are counted, else the count itself.
int scan_progress_percent(const ScanProgress& progress, uint32_t count);

}  // namespace si
