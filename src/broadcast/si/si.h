// The program's entry to the table handlers: one call registers them with the
// demultiplexer.
#pragma once

namespace si {

struct SiInstallOptions {
    // Shows the signal monitor when test reception starts a service (may be null).
    void (*show_signal_monitor)() = nullptr;
};

// Registers the section handlers and the store lookups with the demultiplexer.
void si_install(const SiInstallOptions& options = {});

}  // namespace si
