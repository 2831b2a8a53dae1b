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

// Runs argv (with the environment additions) at the local time. The job's id, to cancel
// it with; empty (and why) when it could not be scheduled.
std::string schedule_job(FileTime local_start, const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env, std::string* why);
// Removes a job that has not run yet; false when the scheduler refused.
bool cancel_job(const std::string& id);

}  // namespace plat::phone
