// The program's entry to the table handlers: one call registers them with the
// demultiplexer.
#pragma once

namespace si {

struct SiInstallOptions {
    // Shows the signal monitor when test reception starts a service (may be null).
    void (*show_signal_monitor)() = nullptr;
};

// Connects the section handlers and the store lookups to the demultiplexer.
void si_install(const SiInstallOptions& options = {});
// The last si_install was given the signal monitor.
bool si_signal_monitor_connected();

}  // namespace si
