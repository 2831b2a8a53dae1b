// The data carousel chain: table 0xC3 names the data service, its PMT lists the
// carousel streams, and DSM-CC download messages (DSI, DII, DDB) carry the groups,
// the module lists and the blocks.
#include "broadcast/si/carousel.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "broadcast/core/demux.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/dsmcc.h"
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

// The receiver's download slots, one per carousel being gathered, filled by the section handlers.
DownloadSlot g_slots[kDownloadSlots];
// An 8-byte section header, a 12-byte message header and the 4-byte CRC.
constexpr uint32_t kDsmccFixedBytes = 24;  // to messageLength, and the CRC

// These wrappers drop the handlers' result codes to fit the filter callback. One carousel PID
// passes through on_dsi, on_dii and on_ddb in that order, each stage installing the next when its
// own work is done.
void on_dsi(const uint8_t* s, uint16_t pid) { dsmcc_dsi_handler(s, pid); }
void on_dii(const uint8_t* s, uint16_t pid) { dsmcc_dii_handler(s, pid); }
void on_ddb(const uint8_t* s, uint16_t pid) { dsmcc_ddb_handler(s, pid); }
void on_data_pmt(const uint8_t* s, uint16_t pid) { si_data_pmt_handler(s, pid); }

// The message of a DSM-CC section: its header and body, or false for a section that is
// refused (too short, a bad CRC where the section carries one, a header that does not
// fit).
bool dsmcc_message(const uint8_t* s, DsmccSection* out)
{
    // The top bit of the second byte is the section syntax indicator; it decides whether a CRC is
    // demanded.
    if (!section_checked(s, kDsmccFixedBytes, (s[1] & 0x80) != 0))
        return false;
    return dsmcc_parse(s, section_length(s), out);
}

// The name descriptor (tag 2) of a descriptor loop (the last one), cut to 31 bytes.
void name_from(const Descriptors& loop, char out[32])
{
    for (const Descriptor& d : loop) {
        if (d.tag != 2)
            continue;
        // Clearing all 32 bytes first keeps the text terminated and stops a shorter later name
        // from keeping the tail of an earlier one. A 40-byte name keeps its first 31 bytes.
        std::memset(out, 0, 32);
        std::memcpy(out, d.data.data(), std::min<size_t>(d.data.size(), 31));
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

// Creates the storage folder level by level and then the group's own folder under it. No folder is
// made for an empty name, a dot name or one holding a path separator.
void make_group_folder(const char* name)
{
    if (!safe_folder_name(name))
        return;
    // The storage path is widened byte by byte, while the broadcast name below is converted from
    // CP949.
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

// Hands out the live slot, not a copy, and does no range check: index must lie in 0 to
// kDownloadSlots - 1. Releasing the slot resets what the reference shows.
DownloadSlot& download_slot(int index) { return g_slots[index]; }

// The PID is the key that ties a section to its slot; -1 means no slot in use gathers that PID.
int demux_download_slot_find(uint16_t pid)
{
    for (int i = 0; i < kDownloadSlots; ++i)
        if (g_slots[i].in_use && g_slots[i].pid == pid)
            return i;
    return -1;
}

// Marks the module complete once none of its received flags is 0, then returns 1 only if the whole
// slot is finished. The group and module indexes are not checked, so they must come from a walk
// over this slot, as in dsmcc_ddb_handler.
int demux_download_module_complete(int slot, int group, int module)
{
    if (slot < 0 || slot >= kDownloadSlots || !g_slots[slot].in_use)
        return 0;
    DownloadSlot& sl = g_slots[slot];
    CarouselModule& m = sl.groups[group].modules[module];
    if (m.block_count != 0 && std::find(m.received.begin(), m.received.end(), 0) != m.received.end())
        return 0;
    m.complete = 1;
    // A group still waiting for its module list keeps the slot unfinished, even when each module
    // known so far is complete.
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

// Hands over one file per call and empties that module, so a caller repeats the call until it gets
// nullopt. It does not look at the complete flags: call it after DMBEVT_CAROUSEL_MODULE_DONE, or
// blocks not yet received come out as zeros.
std::optional<CarouselFile> carousel_take(int slot)
{
    if (slot < 0 || slot >= kDownloadSlots)
        return std::nullopt;
    std::optional<CarouselFile> out;
    demux_lock();
    for (CarouselGroup& g : g_slots[slot].groups) {
        for (CarouselModule& m : g.modules) {
            if (m.data.empty())
                continue;
            CarouselFile f;
            // strnlen bounds the read to the array, should a name fill it without a terminator.
            f.folder.assign(g.name, strnlen(g.name, sizeof g.name));
            f.name.assign(m.name, strnlen(m.name, sizeof m.name));
            f.data = std::move(m.data);
            // The buffer was sized in whole blocks; this cuts the padding. A 1000-byte module held
            // in three 400-byte blocks shrinks from 1200 to 1000.
            f.data.resize(std::min<size_t>(f.data.size(), m.size));
            // A moved-from vector has no guaranteed content, and emptiness is the mark that this
            // module has been taken.
            m.data.clear();
            out = std::move(f);
            break;
        }
        if (out)
            break;
    }
    demux_unlock();
    return out;
}

// Frees the slot and tells whether no slot is left in use. An index out of range frees nothing but
// still gets that answer.
bool carousel_release(int slot)
{
    demux_lock();
    if (slot >= 0 && slot < kDownloadSlots)
        g_slots[slot] = DownloadSlot{};
    // Checked under the same lock as the reset, so the answer belongs to the state this call left.
    const bool all_free = std::none_of(std::begin(g_slots), std::end(g_slots), [](const DownloadSlot& s) {
        return s.in_use != 0;
    });
    demux_unlock();
    return all_free;
}

void carousel_release_all()
{
    demux_lock();
    for (auto& s : g_slots)
        s = DownloadSlot{};
    demux_unlock();
}

// Looks up the announced service number among the listed services and moves the filtering on to
// that service's PMT. Returns -1 for another table, 1 on a match and 0 otherwise; with 0 the
// filter stays, so a later section can still match once the service is in the store.
int private_c3_handler(const uint8_t* s, uint16_t)
{
    if (s[0] != kTidC3)
        return -1;
    DataServicePointer pointer;
    // The false turns the CRC requirement off for this table.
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

// Gives each carousel stream of the PMT a download slot and starts it at the DSI stage. Returns -1
// for a refused section, which leaves the PMT filter in place for the next repetition, and 1 after
// the streams are handled.
int si_data_pmt_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidPmt)
        return -1;
    Pmt pmt;
    // Twelve bytes up to program_info_length plus the 4-byte CRC.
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
            // A PID that already has a slot keeps it, so a stream never takes up two.
            if (rec && demux_download_slot_find(es_pid) < 0) {
                for (auto& sl : g_slots)
                    if (!sl.in_use) {
                        // Resetting before the slot is claimed drops groups left from an earlier
                        // use.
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

// Builds the slot's group list and moves the PID on to the DII stage. A section that returns 0 or
// -1 changes neither the slot nor the filter, so the next repetition is tried afresh.
int dsmcc_dsi_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidDsmccUnMessage)
        return -1;
    DsmccSection section;
    // DSI and DII share one table id; only the message id tells them apart.
    if (!dsmcc_message(s, &section) || section.message_id != kMessageDsi)
        return 0;
    const int slot = demux_download_slot_find(pid);
    if (slot < 0)
        return 0;
    Dsi dsi;
    if (!dsi_parse(section.message, &dsi))
        return 0;
    std::vector<CarouselGroup> groups;
    uint32_t offset = 0;
    std::lock_guard lock(store_mutex());
    for (const Dsi::Group& g : dsi.groups) {
        CarouselGroup grp;
        grp.id = g.group_id;
        grp.size = g.group_size;
        name_from(g.group_info, grp.name);
        if (grp.name[0]) {
            // With several named groups the store ends up with the last name. Copying 31 bytes
            // into the cleared field leaves its end zero.
            std::memset(store().carousel_group, 0, sizeof store().carousel_group);
            std::memcpy(store().carousel_group, grp.name, 31);
            make_group_folder(grp.name);
        }
        // Offsets are running sums of the group sizes: sizes 100, 50 and 30 give offsets 0, 100
        // and 150.
        grp.offset = offset;
        offset += grp.size;
        groups.push_back(std::move(grp));
    }
    // The list is built aside and swapped in whole, with no modules yet; the DII handler fills
    // those in.
    g_slots[slot].groups = std::move(groups);
    pid_filter_remove(pid);
    pid_filter_set(pid, kPidSection, on_dii);
    return 1;
}

// Attaches a module list to the group whose id equals the message's transaction id, and allocates
// the buffers the DDB stage writes into.
int dsmcc_dii_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidDsmccUnMessage)
        return -1;
    DsmccSection section;
    if (!dsmcc_message(s, &section) || section.message_id != kMessageDii)
        return 0;
    const int slot = demux_download_slot_find(pid);
    if (slot < 0)
        return 0;
    DownloadSlot& sl = g_slots[slot];
    CarouselGroup* grp = nullptr;
    for (auto& g : sl.groups)
        if (g.id == section.transaction_id)
            grp = &g;
    // A repeated DII is ignored once the group has its list, since taking it again would wipe the
    // buffers.
    if (grp == nullptr || grp->has_modules)
        return 0;
    Dii dii;
    if (!dii_parse(section.message, &dii) || dii.block_size == 0)
        return 0;
    const uint32_t block_size = dii.block_size;
    std::vector<CarouselModule> modules;
    uint64_t total = 0;
    for (const Dii::Module& m : dii.modules) {
        CarouselModule mod;
        mod.id = m.module_id;
        mod.size = m.module_size;
        name_from(m.module_info, mod.name);
        // Rounds up to whole blocks: 1000 bytes in blocks of 400 give (1000 + 399) / 400 = 3, so
        // 1200 bytes are reserved. The 64-bit sum cannot wrap for a size near the 32-bit limit.
        const uint64_t blocks = (static_cast<uint64_t>(mod.size) + block_size - 1) / block_size;
        total += blocks * block_size;
        // Checked before the buffers are allocated, so an announced size cannot ask for more than
        // the limits. The total counts padded sizes, and the block count must fit 16 bits.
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
    // Block reception starts only when each group has its list; until then the PID stays on DII.
    for (const auto& g : sl.groups)
        if (!g.has_modules)
            return 1;
    pid_filter_remove(pid);
    pid_filter_set(pid, kPidSection, on_ddb);
    return 1;
}

// Copies one block into its module's buffer. Returns 1 for a block that is stored or already held,
// 0 for one that has no place here.
int dsmcc_ddb_handler(const uint8_t* s, uint16_t pid)
{
    if (s[0] != kTidDsmccDdb)
        return -1;
    DsmccSection section;
    if (!dsmcc_message(s, &section) || section.message_id != kMessageDdb)
        return 0;
    const int slot = demux_download_slot_find(pid);
    if (slot < 0)
        return 0;
    Ddb ddb;
    if (!ddb_parse(section.message, &ddb))
        return 0;
    const uint16_t module_id = ddb.module_id;
    const uint32_t block = ddb.block_number;
    const size_t avail = ddb.block_data.size();
    DownloadSlot& sl = g_slots[slot];
    for (size_t g = 0; g < sl.groups.size(); ++g) {
        CarouselGroup& grp = sl.groups[g];
        for (size_t m = 0; m < grp.modules.size(); ++m) {
            CarouselModule& mod = grp.modules[m];
            if (mod.id != module_id)
                continue;
            // Empty data means carousel_take has already collected the module, so there is no
            // buffer to write to.
            if (block >= mod.block_count || mod.data.empty())
                return 0;
            // Blocks repeat as the carousel turns; the copy already held stays.
            if (mod.received[block])
                return 1;
            // Block 2 with a block size of 400 lands at byte 800. The length is capped at the
            // block size, so a long block cannot run into the next one or past the buffer; a short
            // last block leaves zeros behind it.
            std::memcpy(mod.data.data() + static_cast<size_t>(grp.block_size) * block, ddb.block_data.data(),
                        std::min<size_t>(avail, grp.block_size));
            mod.received[block] = 1;
            if (demux_download_module_complete(slot, static_cast<int>(g), static_cast<int>(m))) {
                // The filter is removed before the event goes out, as the slot needs no more
                // blocks. The event carries the slot index that carousel_take and carousel_release
                // expect.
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
