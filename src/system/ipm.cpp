#include "system/ipm.h"

#include "platform/kernel/sync.h"
#include "platform/trace/trace.h"

namespace {

uint32_t g_handle = 0;

bool manager_running()
{
    const plat::Handle e = plat::create_event(u"IPM_RUNNING", plat::EventReset::Auto, false);
    const bool existed = plat::last_error() == plat::kErrorAlreadyExists;
    if (e)
        plat::close_handle(e);
    return existed;
}

}  // namespace

void sys_cpu_perf_request(int operating_point)
{
    plat::trace::recordf("power", "perf request %d", operating_point);
    if (g_handle == 0 && !manager_running())
        return;
}

void sys_cpu_perf_release()
{
    plat::trace::record("power", "perf release");
    g_handle = 0;
}

uint32_t sys_cpu_perf_handle() { return g_handle; }
