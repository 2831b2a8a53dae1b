// The store as a receiver has it after a scan of the demo broadcast: the generator's
// own tables (service table, present/following and schedule sections, time table) of
// the demo's scenario fed through the section handlers at a chosen time of day. The
// scenario is a copy kept beside these tests (panel-demo.scn: the demo's three TV
// services, one radio, one premium and one data service), so that what the demo adds
// later does not move the lists they count.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "platform/kernel/clock.h"
#include "scenario.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "tables.h"

namespace demo {

inline std::vector<std::pair<uint32_t, uint32_t>>& events()
{
    static std::vector<std::pair<uint32_t, uint32_t>> e;
    return e;
}
inline void on_event(EventTarget, uint32_t e, uint32_t l) { events().emplace_back(e, l); }

// Events of a service sorted by the broadcast day (03:00 to 03:00).
inline std::vector<tsgen::Event> day_order(const tsgen::Service& s)
{
    std::vector<tsgen::Event> v = s.events;
    for (auto& e : v)
        if (e.start_min < 180)
            e.start_min += 1440;
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.start_min < b.start_min; });
    return v;
}

struct Store {
    tsgen::Scenario sc;
    plat::VirtualClock clock;
    int now_min;

    // now_min: minutes after midnight of the broadcast date (03:00 or later).
    explicit Store(int now_minute = 12 * 60 + 10, const std::string& file = "tests/ui/chpanel/panel-demo.scn")
        : sc(tsgen::parse_scenario(file)), clock(0), now_min(now_minute)
    {
        plat::LocalTime t;
        t.year = uint16_t(sc.year);
        t.month = uint16_t(sc.month);
        t.day = uint16_t(sc.day);
        t.hour = uint16_t(now_min / 60);
        t.minute = uint16_t(now_min % 60);
        clock.set_local(t);
        plat::set_clock(&clock);
        time_set_fixed_now(time_to_seconds_1980(sc.year, sc.month, sc.day, now_min / 60, now_min % 60, 0));
        events().clear();
        broadcast_set_event_sink(on_event);
        pid_filter_free_all();
        si::chan_store_clear_for_scan(si::store());
        si::reminder_notifier_seam().connect(nullptr);
        {
            std::lock_guard lock(si::store_mutex());
            si::reminder_table() = si::ReminderTable{};
        }
        tune_state() = TuneState{};
        app_state_reset();
        si::scan_force_mode(si::kScanFull);
        const unsigned mjd0 = tsgen::mjd_of(sc.year, sc.month, sc.day);
        const tsgen::Bytes tot = tsgen::tot_section(mjd0, now_min * 60);
        si::si_tdt_handler(tot.data(), 20);
        std::vector<const tsgen::Service*> sdt;
        for (const auto& s : sc.services)
            if (s.listed == tsgen::ListedIn::Sdt)
                sdt.push_back(&s);
        const tsgen::Bytes sdt_sec = tsgen::sdt_section(sc, 0, 0, sdt);
        si::si_sdt_handler(sdt_sec.data(), 17);
        std::vector<tsgen::PatEntry> pat{{0, sc.network_pid}};
        for (const tsgen::Service* s : sdt)
            pat.push_back({s->number, s->pmt_pid});
        const tsgen::Bytes pat_sec = tsgen::pat_section(sc.transport_stream_id, sc.pat_version, pat);
        si::si_pat_handler(pat_sec.data(), 0);
        for (const tsgen::Service* s : sdt) {
            if (s->eit_pf)
                feed_pf(*s, mjd0);
        }
        for (const tsgen::Service* s : sdt) {
            if (s->eit_schedule)
                feed_schedule(*s, mjd0);
        }
        si::ChannelList& l = si::channel_list();
        si::chlist_rebuild(l, 1, nullptr);
        si::chlist_build(l);
        si::scan_force_mode(-1);
    }
    ~Store()
    {
        broadcast_set_event_sink(nullptr);
        pid_filter_free_all();
        plat::set_clock(nullptr);
        time_set_fixed_now(0);
    }

    void feed_pf(const tsgen::Service& s, unsigned mjd0)
    {
        const auto v = day_order(s);
        const tsgen::Event* present = nullptr;
        const tsgen::Event* following = nullptr;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].start_min <= now_min && now_min < v[i].start_min + v[i].duration_min) {
                present = &v[i];
                following = i + 1 < v.size() ? &v[i + 1] : nullptr;
            }
        auto ref = [&](const tsgen::Event* e, unsigned status) {
            std::vector<tsgen::EitEventRef> r;
            if (e)
                r.push_back({e, mjd0 + unsigned(e->start_min / 1440), (e->start_min % 1440) * 60, status});
            return r;
        };
        const tsgen::Bytes a = tsgen::eit_section(sc, s, 0x4E, 0, 1, 1, 0x4E, ref(present, 8));
        const tsgen::Bytes b = tsgen::eit_section(sc, s, 0x4E, 1, 1, 1, 0x4E, ref(following, 2));
        si::si_eit_scan_handler(a.data(), 18);
        si::si_eit_scan_handler(b.data(), 18);
    }

    // Eight three-hour segments from 03:00, three events a section.
    void feed_schedule(const tsgen::Service& s, unsigned mjd0)
    {
        const auto v = day_order(s);
        std::vector<std::vector<std::vector<tsgen::EitEventRef>>> segs(9);
        for (int g = 1; g <= 8; ++g) {
            std::vector<tsgen::EitEventRef> evs;
            const int lo = 180 + (g - 1) * 180;
            for (const auto& e : v)
                if (e.start_min >= lo && e.start_min < lo + 180)
                    evs.push_back({&e, mjd0 + unsigned(e.start_min / 1440), (e.start_min % 1440) * 60, 0u});
            for (size_t i = 0; i < evs.size(); i += 3)
                segs[size_t(g)].emplace_back(evs.begin() + long(i), evs.begin() + long(std::min(evs.size(), i + 3)));
            if (segs[size_t(g)].empty())
                segs[size_t(g)].emplace_back();
        }
        const uint8_t last = uint8_t(64 + segs[8].size() - 1);
        for (int g = 1; g <= 8; ++g) {
            const auto& secs = segs[size_t(g)];
            const uint8_t seg_last = uint8_t(g * 8 + int(secs.size()) - 1);
            for (size_t k = 0; k < secs.size(); ++k) {
                const tsgen::Bytes sec =
                    tsgen::eit_section(sc, s, 0x50, uint8_t(g * 8 + int(k)), last, seg_last, 0x50, secs[k]);
                si::si_eit_scan_handler(sec.data(), 18);
            }
        }
    }
};

// Hides what the guide knows of a channel (its present and following programmes and its
// schedule) until restored or out of scope.
class GuideHidden {
public:
    explicit GuideHidden(uint32_t channel)
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        m_index = si::find_channel_locked(st, channel);
        if (m_index < 0)
            return;
        m_pf = st.pf[m_index];
        m_slot = st.records[m_index].schedule_slot;
        si::epg_pf_reset(st.pf[m_index]);
        st.records[m_index].schedule_slot = 255;
    }
    ~GuideHidden() { restore(); }
    GuideHidden(const GuideHidden&) = delete;
    GuideHidden& operator=(const GuideHidden&) = delete;
    void restore()
    {
        if (m_index < 0)
            return;
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.pf[m_index] = m_pf;
        st.records[m_index].schedule_slot = m_slot;
        m_index = -1;
    }

private:
    int m_index = -1;
    si::EpgPfBlock m_pf{};
    uint8_t m_slot = 255;
};

// Makes a channel the current one of its list, as a selection does, without tuning.
inline void make_current(uint32_t channel)
{
    si::ChannelList& l = si::channel_list();
    std::lock_guard lock(si::store_mutex());
    for (int code : {34, 35, 36}) {
        si::ChannelListPart* p = si::chlist_part(l, code);
        for (size_t i = 0; p && i < p->entries.size(); ++i)
            if (p->entries[i].channel == channel) {
                l.mode = code;
                p->position = int(i);
                tune_state().current.service_number = channel;
                tune_state().mode_flags = p->entries[i].kind == 1 ? kTuneAudio : kTuneVideo;
                return;
            }
    }
}

// Every reminder slot taken, by programmes of a channel the demo does not have.
inline void fill_reminders()
{
    std::lock_guard lock(si::store_mutex());
    si::ReminderTable& t = si::reminder_table();
    t.count = si::kMaxReminders;
    for (int s = 0; s < si::kMaxReminders; ++s) {
        t.active[s] = 1;
        t.channel[s] = 99;
        t.event_id[s] = uint16_t(s + 1);
    }
}

}  // namespace demo
