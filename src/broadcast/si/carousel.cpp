// The data carousel chain: table 0xC3 names the data service, its PMT lists the
// carousel streams, and DSM-CC download messages (DSI, DII, DDB) carry the groups,
// the module lists and the blocks.
#include "broadcast/si/carousel.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "broadcast/core/demux.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/pmt.h"
#include "broadcast/si/private_tables.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "platform/fs/file.h"
#include "platform/kernel/text.h"

namespace si {

namespace {

DownloadSlot g_slots[kDownloadSlots];

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void on_dsi(const uint8_t* s, uint16_t pid) { dsmcc_dsi_handler(s, pid); }
void on_dii(const uint8_t* s, uint16_t pid) { dsmcc_dii_handler(s, pid); }
void on_ddb(const uint8_t* s, uint16_t pid) { dsmcc_ddb_handler(s, pid); }
void on_data_pmt(const uint8_t* s, uint16_t pid) { si_data_pmt_handler(s, pid); }

// A bounded reader over [p, end).
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;
    bool have(size_t n) const { return ok && static_cast<size_t>(end - p) >= n; }
    uint32_t u(int bytes)
    {
        if (!have(static_cast<size_t>(bytes))) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | *p++;
        return v;
    }
    const uint8_t* skip(size_t n)
    {
        if (!have(n)) {
            ok = false;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        return at;
    }
};

// The message of a DSM-CC section: its id and a reader over its body, bounded by
// the message length and by the section.
bool dsmcc_message(const uint8_t* s, uint16_t* message_id, uint32_t* transaction, Reader* body)
{
    if (!section_checked(s, 24, (s[1] & 0x80) != 0))
        return false;
    const uint32_t n = section_length(s);
    const uint32_t end = n - 4;
    *message_id = be16(s + 10);
    *transaction = be32(s + 12);
    const uint32_t msg_end = std::min<uint32_t>(end, 20u + be16(s + 18));
    const uint32_t start = 20u + s[17];
    if (start > msg_end)
        return false;
    *body = Reader{s + start, s + msg_end};
    return true;
}

// The name descriptor (tag 2) of a descriptor loop, cut to 31 bytes.
void name_from(const uint8_t* p, const uint8_t* end, char out[32])
{
    while (p + 2 <= end) {
        const uint32_t len = p[1];
        if (p + 2 + len > end)
            return;
        if (p[0] == 2) {
            std::memset(out, 0, 32);
            std::memcpy(out, p + 2, std::min<uint32_t>(len, 31));
        }
        p += 2 + len;
    }
}

// A group name becomes a folder: only names that stay inside the storage folder.
bool safe_folder_name(const char* name)
{
    const std::string n(name);
    if (n.empty() || n == "." || n == "..")
        return false;
    return n.find('\\') == std::string::npos && n.find('/') == std::string::npos;
}

void make_group_folder(const char* name)
{
    if (!safe_folder_name(name))
        return;
    std::u16string folder;
    for (char c : std::string(kStorageFolder))
        folder.push_back(char16_t(static_cast<unsigned char>(c)));
    // The storage folder itself may not exist yet on a fresh phone.
    for (size_t at = folder.find(u'\\', 1); at != std::u16string::npos; at = folder.find(u'\\', at + 1))
        plat::create_directory(folder.substr(0, at));
    plat::create_directory(folder);
    plat::create_directory(folder + u"\\" + plat::cp949_to_u16(name));
}

}  // namespace

DownloadSlot& download_slot(int index) { return g_slots[index]; }

int demux_download_slot_find(uint16_t pid)
{
    for (int i = 0; i < kDownloadSlots; ++i)
        if (g_slots[i].in_use && g_slots[i].pid == pid)
            return i;
    return -1;
}

int demux_download_module_complete(int slot, int group, int module)
{
    if (slot < 0 || slot >= kDownloadSlots || !g_slots[slot].in_use)
        return 0;
    DownloadSlot& sl = g_slots[slot];
    CarouselModule& m = sl.groups[group].modules[module];
    if (m.block_count != 0 && std::find(m.received.begin(), m.received.end(), 0) != m.received.end())
        return 0;
    m.complete = 1;
    for (const auto& g : sl.groups) {
        if (!g.has_modules)
            return 0;
        for (const auto& mm : g.modules)
            if (!mm.complete)
                return 0;
    }
    return 1;
}

void carousel_release_slot(int index)
{
    if (index < 0 || index >= kDownloadSlots)
        return;
    demux_lock();
    g_slots[index] = DownloadSlot{};
    demux_unlock();
}

void carousel_release_all()
{
    demux_lock();
    for (auto& s : g_slots)
        s = DownloadSlot{};
    demux_unlock();
}

int private_c3_handler(const uint8_t* s, uint16_t)
{
    if (s[0] != kTidC3)
        return -1;
    DataServicePointer pointer;
    if (!section_checked(s, 18, false) || !data_service_pointer_parse(s, section_length(s), &pointer))
        return 0;
    const uint16_t number = pointer.data_service_number;
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
        const ServiceRecord& r = st.records[i];
        if (!r.listed || r.service_number != number)
            continue;
        pid_filter_remove(kPidTableC3);
        if (r.pmt_pid < kPidCount)
            pid_filter_set(r.pmt_pid, kPidSection, on_data_pmt);
        return 1;
    }
    return 0;
}

int si_data_pmt_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidPmt)
        return -1;
    Pmt pmt;
    if (!section_checked(s, 16) || !pmt_parse(s, section_length(s), &pmt))
        return -1;
    const uint16_t program = pmt.program_number;
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const ServiceRecord* rec = nullptr;
    for (int i = 0; i < st.service_count && i < kMaxServices; ++i)
        if (st.records[i].type == 0xA4 && st.records[i].service_number == program) {
            rec = &st.records[i];
            break;
        }
    for (const Pmt::Stream& es : pmt.streams) {
        const uint16_t es_pid = es.elementary_pid;
        if (es.stream_type == 0x0B && es_pid < kPidCount) {
            if (rec && demux_download_slot_find(es_pid) < 0) {
                for (auto& sl : g_slots)
                    if (!sl.in_use) {
                        sl = DownloadSlot{};
                        sl.in_use = 1;
                        sl.service_type = rec->type;
                        sl.pid = es_pid;
                        break;
                    }
            }
            pid_filter_set(es_pid, kPidSection, on_dsi);
        }
    }
    pid_filter_remove(pid);
    return 1;
}

int dsmcc_dsi_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidDsmccUnMessage)
        return -1;
    uint16_t id;
    uint32_t transaction;
    Reader r{nullptr, nullptr};
    if (!dsmcc_message(s, &id, &transaction, &r) || id != 0x1006)
        return 0;
    const int slot = demux_download_slot_find(pid);
    if (slot < 0)
        return 0;
    r.skip(20);      // serverId
    r.skip(r.u(2));  // compatibilityDescriptor
    r.u(2);          // privateDataLength
    const uint32_t count = r.u(2);
    if (!r.ok)
        return 0;
    std::vector<CarouselGroup> groups;
    uint32_t offset = 0;
    std::lock_guard lock(store_mutex());
    for (uint32_t g = 0; g < count; ++g) {
        CarouselGroup grp;
        grp.id = r.u(4);
        grp.size = r.u(4);
        r.skip(r.u(2));  // GroupCompatibility
        const uint32_t info = r.u(2);
        const uint8_t* d = r.skip(info);
        if (!r.ok)
            return 0;
        name_from(d, d + info, grp.name);
        if (grp.name[0]) {
            std::memset(store().carousel_group, 0, sizeof store().carousel_group);
            std::memcpy(store().carousel_group, grp.name, 31);
            make_group_folder(grp.name);
        }
        grp.offset = offset;
        offset += grp.size;
        groups.push_back(std::move(grp));
    }
    g_slots[slot].groups = std::move(groups);
    pid_filter_remove(pid);
    pid_filter_set(pid, kPidSection, on_dii);
    return 1;
}

int dsmcc_dii_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidDsmccUnMessage)
        return -1;
    uint16_t id;
    uint32_t transaction;
    Reader r{nullptr, nullptr};
    if (!dsmcc_message(s, &id, &transaction, &r) || id != 0x1002)
        return 0;
    const int slot = demux_download_slot_find(pid);
    if (slot < 0)
        return 0;
    DownloadSlot& sl = g_slots[slot];
    CarouselGroup* grp = nullptr;
    for (auto& g : sl.groups)
        if (g.id == transaction)
            grp = &g;
    if (grp == nullptr || grp->has_modules)
        return 0;
    r.u(4);  // downloadId
    const uint32_t block_size = r.u(2);
    r.skip(1 + 1 + 4 + 4);
    r.skip(r.u(2));  // compatibilityDescriptor
    const uint32_t count = r.u(2);
    if (!r.ok || block_size == 0)
        return 0;
    std::vector<CarouselModule> modules;
    uint64_t total = 0;
    for (uint32_t m = 0; m < count; ++m) {
        CarouselModule mod;
        mod.id = static_cast<uint16_t>(r.u(2));
        mod.size = r.u(4);
        r.u(1);  // moduleVersion
        const uint32_t info = r.u(1);
        const uint8_t* d = r.skip(info);
        if (!r.ok)
            return 0;
        name_from(d, d + info, mod.name);
        const uint64_t blocks = (static_cast<uint64_t>(mod.size) + block_size - 1) / block_size;
        total += blocks * block_size;
        if (mod.size > kMaxModuleSize || blocks > 0xFFFF || total > kMaxGroupBytes)
            return 0;  // refused whole: a later repetition cannot do better
        mod.block_count = static_cast<uint16_t>(blocks);
        mod.data.assign(blocks * block_size, 0);
        mod.received.assign(blocks, 0);
        modules.push_back(std::move(mod));
    }
    grp->block_size = static_cast<uint16_t>(block_size);
    grp->modules = std::move(modules);
    grp->has_modules = 1;
    for (const auto& g : sl.groups)
        if (!g.has_modules)
            return 1;
    pid_filter_remove(pid);
    pid_filter_set(pid, kPidSection, on_ddb);
    return 1;
}

int dsmcc_ddb_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidDsmccDdb)
        return -1;
    uint16_t id;
    uint32_t transaction;
    Reader r{nullptr, nullptr};
    if (!dsmcc_message(s, &id, &transaction, &r) || id != 0x1003)
        return 0;
    const int slot = demux_download_slot_find(pid);
    if (slot < 0)
        return 0;
    const uint16_t module_id = static_cast<uint16_t>(r.u(2));
    r.skip(2);
    const uint32_t block = r.u(2);
    if (!r.ok)
        return 0;
    const size_t avail = static_cast<size_t>(r.end - r.p);
    DownloadSlot& sl = g_slots[slot];
    for (size_t g = 0; g < sl.groups.size(); ++g) {
        CarouselGroup& grp = sl.groups[g];
        for (size_t m = 0; m < grp.modules.size(); ++m) {
            CarouselModule& mod = grp.modules[m];
            if (mod.id != module_id)
                continue;
            if (block >= mod.block_count || mod.data.empty())
                return 0;
            if (mod.received[block])
                return 1;
            std::memcpy(mod.data.data() + static_cast<size_t>(grp.block_size) * block, r.p,
                        std::min<size_t>(avail, grp.block_size));
            mod.received[block] = 1;
            if (demux_download_module_complete(slot, static_cast<int>(g), static_cast<int>(m))) {
                pid_filter_remove(pid);
                broadcast_post_event(EventTarget::MainWindow, DMBEVT_CAROUSEL_MODULE_DONE, static_cast<uint32_t>(slot));
            }
            return 1;
        }
    }
    return 0;
}

void on_c3(const uint8_t* s, uint16_t pid) { private_c3_handler(s, pid); }

}  // namespace si
