// The broadcast state kept across runs: "EPGSetting.dat" and "EPG.dat" as the
// phone's storage hands them back (damaged, foreign, or from another version of the
// program), read as at start-up and then used by every guide, list and inbox query.
//
// EPG.dat is the whole store (3.4 MB), mostly repetition, so the input does not
// spell it out: it overlays, in turn, the regions where every kind of record sits
// (the header with the first services, the first present/following blocks, the
// first two schedule slots with two segments each, the slot table and inbox header,
// the first inbox entries) on a freshly cleared store, and then the settings file.
// The store's bytes go straight into memory, as the file read leaves them (the
// read itself, the version byte and the exact length, is tested on its own):
// reading 3.4 MB from a file for every input made a run take a third of a second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <mutex>

#include <unistd.h>

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/settings_file.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "platform/fs/path.h"

namespace {

struct Region {
    size_t offset, size;
};

constexpr Region kRegions[] = {
    {0, offsetof(si::ServiceStore, records) + 8 * sizeof(si::ServiceRecord)},
    {offsetof(si::ServiceStore, pf), 4 * sizeof(si::EpgPfBlock)},
    {offsetof(si::ServiceStore, schedules), sizeof(si::EpgScheduleHeader) + 2 * sizeof(si::EpgSegment)},
    {offsetof(si::ServiceStore, schedules) + sizeof(si::EpgSchedule),
     sizeof(si::EpgScheduleHeader) + 2 * sizeof(si::EpgSegment)},
    {offsetof(si::ServiceStore, slot_first_segment),
     offsetof(si::ServiceStore, inbox) - offsetof(si::ServiceStore, slot_first_segment)},
    {offsetof(si::ServiceStore, inbox), 4 * sizeof(si::InboxEntry)},
};

std::string g_folder;  // host folder of "\Vexa Store\QV"
std::vector<uint8_t> g_clear_store;
std::vector<uint8_t> g_default_settings;

void write_host(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(g_folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void setup()
{
    const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string root = std::string(shm) + "/qv-guide-store-" + std::to_string(getpid());
    plat::set_phone_root(root);
    g_folder = *plat::host_path_mb(std::string(si::kStorageFolder));
    std::string mk = "mkdir -p '" + g_folder + "'";
    if (std::system(mk.c_str()) != 0)
        std::abort();
    std::atexit([] {
        std::string rm = "rm -rf '" + plat::phone_root() + "'";
        (void)!std::system(rm.c_str());
    });
    si::ServiceStore& st = si::store();
    si::chan_store_clear_for_scan(st);
    g_clear_store.assign(si::kEpgFileSize, 0);
    g_clear_store[0] = si::kFileVersion;
    std::memcpy(g_clear_store.data() + 1, &st, sizeof st);
    si::settings_set_defaults();
    if (si::epg_setting_save() != 1)
        std::abort();
    std::ifstream in(g_folder + "/EPGSetting.dat", std::ios::binary);
    g_default_settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_default_settings.size() != si::kSettingFileSize)
        std::abort();
}

int fit_ten(const void*, const std::string& text, int) { return text.size() < 10 ? int(text.size()) : 10; }

void query_channel(si::ChannelList& l, uint32_t ch)
{
    std::string a, b;
    std::vector<std::string> lines;
    std::vector<si::GuideRow> rows;
    uint16_t t6[6], t3[3];
    si::chan_store_get_name(l, ch, &a);
    si::chan_format_name(ch);
    si::chan_store_get_state(l, ch);
    si::chan_store_get_flag(ch);
    si::chan_type_is_base(ch);
    uint32_t pmt = 0, audio = 0, svc = 0;
    si::chan_store_get_pids(l, ch, &pmt, &audio);
    si::chan_store_neighbour(l, ch, &svc, 1);
    si::chan_store_neighbour(l, ch, &svc, -1);
    si::epg_service_status(l, ch);
    uint16_t first[6];
    si::epg_now_next(l, ch, 40, &rows, &a, first);
    uint16_t ids[2] = {0, 0};
    si::EventInfo info[2];
    si::epg_format_times(l, ch, ids, &lines, info);
    si::epg_format_times2(l, ch, &lines, 0, info);
    si::epg_format_times2(l, ch, &lines, 1, info);
    std::vector<uint32_t> events = {0, ids[0], ids[1]};
    for (const auto& r : rows)
        events.push_back(r.event_id);
    if (events.size() > 8)
        events.resize(8);
    for (uint32_t ev : events) {
        si::epg_event_item_count(l, ch, ev);
        si::chlist_event_lines(l, nullptr, fit_ten, ch, ev, &lines, 100);
        si::epg_event_get(l, ch, ev, t6);
        si::epg_event_find(l, ch, ev, t3);
        si::epg_event_text(l, ch, ev, &a, &b);
        si::epg_event_list(l, ch, ev, t6);
        si::reminder_title(l, ch, ev);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (setup(), true);
    (void)once;
    // the settings file first: the store is read after it, as at start-up
    std::vector<uint8_t> settings = g_default_settings;
    size_t at = 0;
    for (const Region& r : kRegions)
        at += std::min(r.size, size - at);
    const size_t n = std::min(settings.size() - 1, size - at);
    std::memcpy(settings.data() + 1, data + at, n);
    write_host("EPGSetting.dat", settings);

    si::ChannelList& l = si::channel_list();
    si::epg_setting_load(l);
    {
        std::lock_guard lock(si::store_mutex());
        auto* image = reinterpret_cast<uint8_t*>(&si::store());
        std::memcpy(image, g_clear_store.data() + 1, sizeof(si::ServiceStore));
        at = 0;
        for (const Region& r : kRegions) {
            const size_t k = std::min(r.size, size - at);
            std::memcpy(image + r.offset, data + at, k);
            at += k;
        }
    }
    si::epg_store_adopt(l);
    {
        std::vector<si::ListRow> rows;
        const si::ServiceStore& st = si::store();
        si::epg_format_dispatch(l, 34, &rows, st.list34_count);
        si::epg_format_dispatch(l, 35, &rows, st.list35_count);
        si::epg_format_dispatch(l, 36, &rows, st.list36_count);
        si::chan_format_number(l);
        si::chan_store_current_listed(l);
        si::chan_store_content_count(l);
        si::chan_store_content_find(l, 1);
        si::inbox_unread_count();
        si::epg_info_text(l);
        uint32_t ch = 0;
        si::chlist_find_next_service(l, &ch);
        // Every channel the lists hold, and a few numbers they may not.
        std::vector<uint32_t> channels = {0, 1, 99, 100, 255, 65535};
        for (const auto& part : l.lists)
            for (const auto& e : part.entries)
                channels.push_back(e.channel);
        for (int i = 0; i < 8; ++i)
            channels.push_back(st.records[i].service_number);
        for (uint32_t c : channels)
            query_channel(l, c);
        si::reminder_expire(l);
    }
    return 0;
}
