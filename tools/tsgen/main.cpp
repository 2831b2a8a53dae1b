// tsgen: writes a transport stream from a scenario file and elementary streams.
//
//   tsgen SCENARIO -o OUT.ts [--date YYYY-MM-DD] [--start HH:MM:SS] [--duration SECONDS]
//
// The options override the scenario's [multiplex] values, so one scenario can
// be stamped with the day it is built for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "mux.h"
#include "scenario.h"
#include "tools/common/out_file.h"

namespace {

// Returns 2 so that callers can return it directly; a run that fails later exits with 1.
int usage()
{
    std::fprintf(stderr, "usage: tsgen SCENARIO -o OUT.ts [--date YYYY-MM-DD] [--start HH:MM:SS] [--duration S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string scenario, out, date, start, duration;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and steps i past it. It does not look at
        // the value, so one that begins with '-' is accepted. An option in last place has no value
        // and leads to usage().
        auto value = [&](std::string& dst) {
            if (i + 1 >= argc)
                return false;
            dst = argv[++i];
            return true;
        };
        if (a == "-o") {
            if (!value(out))
                return usage();
        } else if (a == "--date") {
            if (!value(date))
                return usage();
        } else if (a == "--start") {
            if (!value(start))
                return usage();
        } else if (a == "--duration") {
            if (!value(duration))
                return usage();
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (scenario.empty()) {
            scenario = a;
        } else {
            return usage();
        }
    }
    if (scenario.empty() || out.empty())
        return usage();
    try {
        tsgen::Scenario sc = tsgen::parse_scenario(scenario);
        // The options are written out as scenario text, so they go through the same parser and
        // obey the same syntax as the file.
        std::string overrides = "[multiplex]\n";
        if (!date.empty())
            overrides += "date = " + date + "\n";
        if (!start.empty())
            overrides += "start = " + start + "\n";
        if (!duration.empty())
            overrides += "duration = " + duration + "\n";
        tsgen::Scenario o = tsgen::parse_scenario_text(overrides, sc.dir);
        // Only fields whose option was given are copied. The rest of o did not come from the user
        // and would overwrite the scenario's own values.
        if (!date.empty()) {
            sc.year = o.year;
            sc.month = o.month;
            sc.day = o.day;
        }
        if (!start.empty())
            sc.start_sec = o.start_sec;
        if (!duration.empty())
            sc.duration = o.duration;
        // Opened only after the scenario and options have parsed, so an error in them is reported
        // before the output is touched.
        qvtool::OutFile file(out);
        if (!file.get()) {
            std::fprintf(stderr, "tsgen: cannot write %s\n", file.work_path().c_str());
            return 1;
        }
        const tsgen::MuxStats st = tsgen::multiplex(sc, file.get());
        // A fault the scenario asks for but the stream never reached fails the run, and the return
        // below comes before finish().
        for (const std::string& f : st.missed_faults)
            std::fprintf(stderr, "tsgen: the stream never reached the fault %s\n", f.c_str());
        if (!st.missed_faults.empty())
            return 1;
        if (!file.finish()) {
            std::fprintf(stderr, "tsgen: cannot finish %s\n", out.c_str());
            return 1;
        }
        std::printf(
            "tsgen: %llu packets (%llu null), largest PCR gap %.1f ms, %llu late units, %llu unfinished streams\n",
            (unsigned long long)st.packets, (unsigned long long)st.null_packets, st.max_pcr_gap_ms,
            (unsigned long long)st.late_units, (unsigned long long)st.unsent_streams);
        // Checked after finish() and the statistics line, so a stream with late or unsent data is
        // still completed and reported, but the exit status is 1.
        if (st.late_units || st.unsent_streams) {
            std::fprintf(stderr, "tsgen: the mux rate is too low for the inputs\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
