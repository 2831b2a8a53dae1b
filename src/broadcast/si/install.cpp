#include <mutex>

#include "broadcast/core/demux.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/si.h"
#include "broadcast/si/tables.h"
#include "system/app_state.h"

namespace si {

namespace {

bool find_service(uint16_t pmt_pid, DemuxServiceInfo* out)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
        const ServiceRecord& r = st.records[i];
        if (r.type == 255 || r.pmt_pid != pmt_pid)
            continue;
        out->index = i;
        out->has_stream_pids = (r.flags & 2) != 0;
        out->pcr_pid = r.pcr_pid < kPidCount ? r.pcr_pid : kPidNull;
        out->video_pid = r.video_pid < kPidCount ? r.video_pid : kPidNull;
        out->audio_pid = r.audio_pid < kPidCount ? r.audio_pid : kPidNull;
        return true;
    }
    return false;
}

void scan_progress(uint8_t* received, uint8_t* complete1, uint8_t* complete2)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    *received = st.pmt_phase_done;
    *complete1 = st.pf_phase_done;
    *complete2 = st.schedule_phase_done;
}

bool test_reception() { return g_app.noDeviceId.load() != 0; }

}  // namespace

void si_install(const SiInstallOptions& options)
{
    DemuxSiHooks h;
    h.pmt = on_pmt;
    h.eit_schedule = on_eit_view;
    h.sdt = on_sdt;
    h.table_c3 = on_c3;
    h.pat = on_pat;
    h.tdt_tot = on_tdt;
    h.table_c4 = on_c4;
    h.find_service = find_service;
    h.scan_progress = scan_progress;
    h.test_reception = test_reception;
    h.show_signal_monitor = options.show_signal_monitor;
    h.release_downloads = carousel_release_all;
    demux_set_si_hooks(h);
}

}  // namespace si
