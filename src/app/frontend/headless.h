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
//   closes MS                 the program closes by itself within MS milliseconds (a
//                             phone event that ends it: a call, power-down, USB); the
//                             run fails when it is still running then. The script's
//                             later steps are not run
//   phone EVENT...            a phone event (platform/phone/events.h: call incoming,
//                             call answer, call end, earphone in|out, bluetooth on|off,
//                             bluetooth KEY [press|release], etiquette on|off, sleep,
//                             wake, power down, usb lock|unlock, battery 0-6|low|ok,
//                             message [play|stop], signal 0-5). The phone's state at the head of
//                             a script (battery, earphone, bluetooth on|off,
//                             etiquette, message play|stop) is set before the program
//                             starts: the phone as the person finds it (a low battery,
//                             say); an event of a moment there (a call, sleep, wake,
//                             power-down, usb, a headset key, a message arriving)
//                             happens once the program runs
//   answer 1|2|cancel         answers the message box the program shows at that point
//                             (its first or second button): a message box takes the
//                             script's next step as its answer, and when that step is
//                             not an answer (or there is none) the run fails, naming
//                             the box. An answer step with no box asking fails too
//   bubble ok|close           the person answers the notification bubble shown last
//                             with its first (ok) or second (close) soft key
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
    // Whether the person asked the run to end (an interrupt, say): looked at whenever the
    // script is, and once it answers true the program is closed as the `close` step
    // closes it, whatever steps are left.
    std::function<bool()> stop_requested;
};

struct HeadlessResult {
    bool ok = false;
    int steps_run = 0;
    std::string error;  // the first failure
    int exit_code = 0;  // the wParam of the WM_QUIT that ended the loop
};

// Parses the script; false (with the line in error) on a malformed step.
bool check_script(std::string_view script, std::string* error);

// Before the program starts: takes the script, causes its leading phone steps and
// answers the program's message boxes from the script's answer steps from then on
// (run_headless with the same script goes on from there). False (with the line in
// error) on a malformed step.
bool prepare_headless(std::string_view script, bool verbose, std::string* error);
// The script as a run of the program takes it: the person's steps, then the program
// closed as by a `close` step. That close is not the person's: its errors name no line,
// and a program that one of the person's steps closed (its last, a power-down say) has
// run the script to its end.
std::string with_closing_step(std::string_view script);
// The clock of a whole-program headless run, installed before anything starts: a
// driven virtual clock (time moves when every thread of the program waits, so a run
// takes the time its work takes), unless QV_CLOCK=real. The
// calling thread (the one that runs the message loop) is counted as the program's.
void use_run_clock();
// The failure of a message box the script did not answer; empty when there is none.
std::string headless_failure();

// Runs the message loop of the calling thread until the script ends (or a step fails).
// The program's windows must already exist (or be made by the first messages).
HeadlessResult run_headless(std::string_view script, const HeadlessOptions& options = {});
// Has the running loop look at the options' stop_requested (and the script) at once;
// safe to call from a signal handler. Without it the loop looks only when its next step
// is due or a message arrives.
void wake_headless_loop();

}  // namespace plat::front
