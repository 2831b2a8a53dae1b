// The time offset table: the broadcast date and time in the store.
#include <mutex>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "broadcast/si/tot.h"
#include "media/play/events.h"
#include "system/app_state.h"
#include "system/datetime.h"

namespace si {

namespace {

// Three header bytes, five of UTC time, two of loop length and four of CRC make 14.
constexpr uint32_t kTotFixedBytes = 14;  // table_id to descriptors_loop_length, and the CRC

}  // namespace

// Returns -1 with the store untouched when the section is refused, 0 once the time is stored.
int si_tdt_handler(const uint8_t* s, uint16_t)
{
    Tot tot;
    if (s[0] != kTidTot || !section_checked(s, kTotFixedBytes) || !tot_parse(s, section_length(s), &tot))
        return -1;
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    uint8_t out[8];
    mjd_to_date(tot.utc_time.data(), out);
    for (int i = 0; i < 7; ++i)
        st.bcd_time[i] = out[i];
    // The descriptor loop carries nothing the store keeps.
    const int mode = scan_mode();
    // In a full scan one time section is enough, so its filter goes. The EIT filter is set from
    // here only if the PAT has already arrived.
    if (mode == kScanFull) {
        st.time_received = 1;
        st.last_scan = time_now_seconds();
        pid_filter_remove(kPidTdt);
        if (st.pat_received)
            pid_filter_set(kPidEit, kPidSection, on_eit_scan);
        return 0;
    }
    // Later sections only refresh bcd_time; the first one also announces the programme pair,
    // provided both versions are known. Service number 0x0012 with present version 5 is posted as
    // 0x00120005.
    if (st.time_received == 0) {
        st.time_received = 1;
        const int32_t i = tune_state().current_index;
        if (i >= 0 && i < kMaxServices) {
            const EpgPfBlock& pf = st.pf[i];
            if (pf.present_version != kNone8 && pf.following_version != kNone8)
                broadcast_post_event(EventTarget::MainWindow, DMBEVT_PROGRAMME_UPDATE,
                                     static_cast<uint32_t>(pf.service_number) << 16 | pf.present_version);
        }
    }
    return 0;
}

void on_tdt(const uint8_t* s, uint16_t pid) { si_tdt_handler(s, pid); }

}  // namespace si
