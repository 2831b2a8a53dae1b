// tsgen's scenario parser: any text is a scenario or a refusal (an exception that
// names the line), never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const tsgen::Scenario sc = tsgen::parse_scenario_text(text, "/nonexistent");
        // what the parser accepts is within the bounds the multiplexer relies on
        if (!(sc.duration > 0 && sc.duration <= 3600))
            std::abort();
        for (const tsgen::Service& s : sc.services)
            if (s.pmt_pid == 0 || s.pmt_pid > 0x1FFE)
                std::abort();
    } catch (const std::runtime_error&) {}
    return 0;
}
