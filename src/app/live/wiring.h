// The program's wiring: which module answers each call the shell, the viewing screen and
// the reception engine make of one another, and where the headless report listens in.
#pragma once

#include <memory>

#include "broadcast/core/records.h"
#include "shell/shell.h"
#include "ui/screens/view_screen.h"

namespace live {

// The program: made once in main(), it owns one provider of each kind and connects every
// module's seams to them for as long as it lives (its end puts them back to the modules'
// stand-ins).
class Program {
public:
    // Prepares the phone root (its storage folder, registry, font, serial port) and the
    // simulated receiver, installs the output threads, and connects.
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Connects every seam to this program's providers (again, after a test emptied one).
    void connect();

    // The shell's configuration with the program's providers (the front end's run_loop
    // is left to main).
    ShellConfig config();

    // The services the program gives its viewing screen.
    ViewServices view_services();

private:
    void disconnect();

    // First made and last ended: the engine's records outlive every provider and thread.
    engine::Records m_records;
    struct Providers;
    std::unique_ptr<Providers> m_providers;
};

}  // namespace live
