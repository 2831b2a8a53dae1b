// Timed user notifications: requests to start a program at a local time, kept in a file in
// the phone root (they outlive the program, as on the phone). While the platform runs,
// run_due() starts every request whose time has come and removes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"

namespace plat::phone {

struct TimedNotification {
    uint32_t handle = 0;
    std::u16string application;
    std::u16string arguments;
    FileTime start = 0;  // local time
    FileTime end = 0;
    std::string job;  // the machine scheduler's job that starts it (machine_scheduler.h)
};

// <phone root>/notifications.txt
std::string notification_file();
// Adds a request; its handle (never 0), or 0 when the store cannot be written.
// `program_arguments` follow the scheduled program's own (set_scheduled_program) in the
// machine's job: what the application, once started, starts the program with.
uint32_t notification_set(const std::u16string& application, const std::u16string& arguments, FileTime start,
                          FileTime end, const std::vector<std::string>& program_arguments = {});
std::vector<uint32_t> notification_handles();
bool notification_get(uint32_t handle, TimedNotification* out);
bool notification_clear(uint32_t handle);
// Starts (create_process) and removes every request due at local time `now`; the count.
int notification_run_due(FileTime now);

// What starts an application's requests while the program is not running: the
// machine's scheduler runs argv (with env, and nothing else of the caller's environment)
// at each request's time; the job goes when the request is cleared or run here, once
// the scheduler shows it is still ours. Without a scheduler, the first request says so
// once on the standard error. An empty argv stops handing requests to the machine, and
// then no job is removed from it either.
void set_scheduled_program(const std::u16string& application, std::vector<std::string> argv,
                           std::vector<std::pair<std::string, std::string>> env = {});

// A thread that runs the due requests (local time of the kernel clock) while the
// simulated phone runs: it sleeps until the next one is due or one is set, and looks
// again at least every longest_ms (the file may change beneath it, or the local time
// be set); stop joins it.
void start_notification_scheduler(uint32_t longest_ms = 60000);
void stop_notification_scheduler();

}  // namespace plat::phone
