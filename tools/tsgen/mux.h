// The constant-rate multiplexer: schedules tables, PES packets, PCRs and the
// carousel into fixed packet slots, fills the rest with null packets, and
// applies the scenario's injected faults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scenario.h"

namespace tsgen {

struct MuxStats {
    uint64_t packets = 0;
    uint64_t null_packets = 0;
    uint64_t late_units = 0;      // access units whose last byte left after their PTS
    uint64_t unsent_streams = 0;  // streams with data still queued when the stream ended
    double max_pcr_gap_ms = 0;
    std::vector<std::string> missed_faults;  // faults the stream never reached ("kind at=...")
};

// Writes the whole stream to `out`. Inputs are read relative to sc.dir.
// Throws std::runtime_error on unusable inputs.
MuxStats multiplex(const Scenario& sc, FILE* out);

}  // namespace tsgen
