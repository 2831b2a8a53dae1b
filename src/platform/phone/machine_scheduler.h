// The machine's own scheduler, which starts a program at a time whether or not the
// program that asked still runs: a systemd user timer where the user's systemd runs,
// else an `at` job. Where there is neither, nothing can be scheduled.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"

namespace plat::phone {

enum class MachineScheduler { None, Systemd, At };
// Looked up on every call (PATH and the user's systemd may change between runs).
MachineScheduler machine_scheduler();
const char* scheduler_name(MachineScheduler s);

// The environment a job starts the program with, as a person's own start has it: the
// phone root and the broadcast (QV_BROADCAST, when set) as absolute paths, and what
// reaches the display (DISPLAY with its XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR)
// where there is one. Nothing else of the run that asks goes with it.
std::vector<std::pair<std::string, std::string>> start_environment(const std::string& phone_root);

// Runs argv at the local time with the environment `env` and nothing else (whatever the
// scheduler would carry over from the caller is cleared). The job's id, to cancel it
// with; empty (and why) when it could not be scheduled.
std::string schedule_job(FileTime local_start, const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env, std::string* why);
// Removes a job that has not run yet, once the scheduler shows that it is still the one
// made for the phone root (a job's number may have gone to another job since). False
// (and why) when it is gone, not ours, or the scheduler refused.
bool cancel_job(const std::string& id, const std::string& phone_root, std::string* why = nullptr);

}  // namespace plat::phone
