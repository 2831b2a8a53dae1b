/*
 * Connects the demultiplexer to the table handlers and the service store through one static object
 * that implements the demultiplexer's interface. Sections go straight to the handler of their
 * table, while service lookups and scan progress are copied out of the store under its mutex.
 * si_install has to run before the demultiplexer can reach any of this.
 */
#include <atomic>
#include <mutex>

#include "broadcast/core/demux.h"
#include "broadcast/si/carousel.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/si.h"
#include "broadcast/si/tables.h"
#include "system/app_state.h"

namespace si {

namespace {

// The table handlers and the service store, as the demultiplexer reaches them.
class SiForDemux final : public DemuxSi {
public:
    // The si:: prefix is needed where the handler has the member's name; without it the member
    // would call itself.
    void on_pmt(const uint8_t* s, uint16_t pid) override { si::on_pmt(s, pid); }
    void on_eit_schedule(const uint8_t* s, uint16_t pid) override { on_eit_view(s, pid); }
    void on_sdt(const uint8_t* s, uint16_t pid) override { si::on_sdt(s, pid); }
    void on_table_c3(const uint8_t* s, uint16_t pid) override { on_c3(s, pid); }
    void on_pat(const uint8_t* s, uint16_t pid) override { si::on_pat(s, pid); }
    void on_tdt_tot(const uint8_t* s, uint16_t pid) override { on_tdt(s, pid); }
    void on_table_c4(const uint8_t* s, uint16_t pid) override { on_c4(s, pid); }

    bool find_service(uint16_t pmt_pid, DemuxServiceInfo* out) override
    {
        std::lock_guard lock(store_mutex());
        const ServiceStore& st = store();
        for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
            const ServiceRecord& r = st.records[i];
            // Records of type 255 are passed over, and the first other record with this PMT PID
            // wins. Without a match, out is not written.
            if (r.type == 255 || r.pmt_pid != pmt_pid)
                continue;
            out->index = i;
            out->has_stream_pids = (r.flags & 2) != 0;
            // A stored PID outside the PID range becomes kPidNull, so the demultiplexer does not
            // receive a number beyond kPidCount.
            out->pcr_pid = r.pcr_pid < kPidCount ? r.pcr_pid : kPidNull;
            out->video_pid = r.video_pid < kPidCount ? r.video_pid : kPidNull;
            out->audio_pid = r.audio_pid < kPidCount ? r.audio_pid : kPidNull;
            return true;
        }
        return false;
    }

    void scan_progress(uint8_t* received, uint8_t* complete1, uint8_t* complete2) override
    {
        si_scan_watch();
        std::lock_guard lock(store_mutex());
        const ServiceStore& st = store();
        *received = st.pmt_phase_done;
        *complete1 = st.pf_phase_done;
        *complete2 = st.schedule_phase_done;
    }

    void scan_pmts_given_up() override { si_scan_pmts_given_up(); }

    bool test_reception() override { return app_state().noDeviceId.load() != 0; }

    void show_signal_monitor() override
    {
        // Loaded once into a local, so the pointer tested is the pointer called.
        if (void (*show)() = show_monitor.load())
            show();
    }

    void release_downloads() override { carousel_release_all(); }

    // The program's signal monitor, installed once at start and called from the section handlers.
    std::atomic<void (*)()> show_monitor{nullptr};
};

// Built on first use and kept until the program ends, so the address given to the demultiplexer
// stays valid.
SiForDemux& tables()
{
    static SiForDemux t;
    return t;
}

}  // namespace

void si_install(const SiInstallOptions& options)
{
    // Stored before connecting, so the first section handled already finds the monitor.
    tables().show_monitor.store(options.show_signal_monitor);
    demux_si_seam().connect(&tables());
}

bool si_signal_monitor_connected() { return tables().show_monitor.load() != nullptr; }

}  // namespace si
