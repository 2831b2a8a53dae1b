// The headless front end: runs the calling thread's message loop while a script of steps
// drives it, one step each time the queue falls idle. Steps (one per line, '#' comments):
//
//   key VK [down|up]          a phone key (both when neither is given)
//   pen down|move|up X Y      the pen, in portrait screen coordinates
//   tap X Y                   pen down and up
//   remote N [down|long|up]   a remote-control key (down then up when neither is given)
//   post CLASS MSG WP LP      posts to the window of that class (numbers may be 0x hex)
//   advance MS                lets MS milliseconds pass (at once on the virtual clock)
//   wait MS TEXT...           lets time pass until the program has reported TEXT (the
//                             options' `reached` answers), at most MS milliseconds; the
//                             run fails when MS pass first
//   screenshot PATH [landscape]
//                             writes the composed screen as a PNG (landscape: turned
//                             as the phone is held, so that text reads across)
//   quit                      ends the run (as the end of the script does)
//   close                     closes the program as a user would: WM_CLOSE to its main
//                             window, then the loop runs until the program's own WM_QUIT
//                             (the run fails when that takes longer than close_timeout_ms)
//
// A script that ends while a modal dialog loop is still running fails the run, rather
// than leaving it waiting for input that will never come.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/clock.h"

namespace plat::front {

struct HeadlessOptions {
    // Time: a virtual clock (installed for the run) or the real one.
    bool virtual_clock = true;
    uint64_t virtual_start_ms = 1000;
    // Steps of virtual time while advancing: timers fire in order within one advance.
    uint32_t advance_quantum_ms = 10;
    // Print each step as it runs.
    bool verbose = false;
    // How long a `close` step waits for the program to quit.
    uint32_t close_timeout_ms = 10000;
    // While the queue is empty, how often the script is looked at (real milliseconds).
    uint32_t poll_ms = 5;
    // Whether the program has reported a text (the `wait` step); none: never.
    std::function<bool(const std::string&)> reached;
};

struct HeadlessResult {
    bool ok = false;
    int steps_run = 0;
    std::string error;  // the first failure
    int exit_code = 0;  // the wParam of the WM_QUIT that ended the loop
};

// Parses the script; false (with the line in error) on a malformed step.
bool check_script(std::string_view script, std::string* error);

// Runs the message loop of the calling thread until the script ends (or a step fails).
// The program's windows must already exist (or be made by the first messages).
HeadlessResult run_headless(std::string_view script, const HeadlessOptions& options = {});

}  // namespace plat::front
