/*
 * Turns the store's service records into three channel lists plus a combined index, and carries a
 * choice made in them through to a tuning request. The paging, favourite, restore and
 * default-channel functions each work out a service number and hand it to chlist_select_service,
 * which settles recordings, moves the list position, runs the rating check and then calls
 * chlist_set_current to change the tuning state and address the receiver. Lists refer to store
 * records by index, so chlist_rebuild has to follow a change of the store's records, with
 * chlist_build after it for the favourites. The store mutex is locked again by helpers while
 * already held, so it has to allow that on one thread.
 */
#include "broadcast/si/chlist.h"

#include <atomic>
#include <mutex>

#include "broadcast/core/device.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/service_type.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store_query.h"
#include "broadcast/si/tables.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "system/app_state.h"

namespace si {

namespace {

ChlistUi& ui() { return *chlist_ui_seam(); }

// Maps a list code to its place in ChannelList::lists, where 35 comes before 34. The -1 for other
// codes is what chlist_part turns into null.
int part_index(int code)
{
    switch (code) {
    case 35: return 0;
    case 34: return 1;
    case 36: return 2;
    default: return -1;
    }
}

uint8_t combined_code_of(uint8_t type)
{
    // The low six bits of each nonzero result are the list code itself, so readers mask with 0x3F.
    // 'd' is 0x64 and 0x64 & 0x3F = 0x24 = 36; 0xA4 masks to 36 as well. The upper bits just tell
    // the two groups of list 36 types apart.
    switch (service_list(type)) {
    case 34: return kCode34;
    case 35: return kCode35;
    case 36: return (type & 0xF0) == 0xA0 ? 'd' : 0xA4;
    default: return 0;
    }
}

void send_main(uint32_t event, uint32_t lparam) { ui().send_main(event, lparam); }

// The PIDs of a channel for the tuning triples: the PMT PID, and for an audio-only
// service also its audio PID.
ServicePids pids_of(ChannelList& l, uint32_t service, int kind)
{
    // Bit 1 is tested first, so a kind with both bits set gets both PIDs. A kind with neither bit
    // leaves both at 0.
    ServicePids p;
    p.service_number = service;
    uint32_t pmt = 0, audio = 0;
    if (kind & 1)
        chan_store_get_pids(l, service % 100, &pmt, &audio);
    else if (kind & 2)
        chan_store_get_pid(l, service % 100, &pmt);
    p.first = pmt;
    p.second = audio;
    return p;
}

// The PID the receiver is given for a service: audio PID for kind 1, PMT PID for kind 2.
uint32_t key_pid(int kind, const ServicePids& p)
{
    // The comparison is exact, not by bit: kind 0 (no service) and kind 4 (not receivable) both
    // give 0, which is how an empty place is passed to sdmb_assign_channel.
    if (kind == 1)
        return p.second;
    if (kind == 2)
        return p.first;
    return 0;
}

int kind_of_channel(uint32_t channel)
{
    // Takes the store mutex itself, also when next_favourite already holds it. The answer is 0
    // when the store has no record for the channel, which callers treat as nothing to tune.
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    return i < 0 ? 0 : service_kind(st.records[i].type);
}

// A neighbour (direction 1 next, 0 previous): its id, kind and PIDs; kind 4 and a
// zero triple when it is not listed.
int neighbour(ChannelList& l, uint32_t channel, int direction, ServicePids* out)
{
    // Results: 0 when there is no neighbour, 4 when its state is 3, otherwise its kind. The triple
    // is cleared first, so it holds zeros on both early returns.
    uint32_t id = 0;
    *out = ServicePids{};
    if (chan_store_neighbour(l, channel, &id, direction) == 0)
        return 0;
    // The neighbour's own class decides which PID the receiver is given.
    const int kind = kind_of_channel(id % 100);
    if (chan_store_get_state(l, id % 100) == 3)
        return 4;
    *out = pids_of(l, id, kind);
    return kind;
}

// The defaults describe a service found in no list; callers test index < 0.
struct Found {
    int code = 0;
    int index = -1;
    int kind = 0;
};

// Searches the lists in the order 35, 34, 36 and stops at the first match, comparing the service
// number modulo 100: service 512 matches the entry for channel 12. Lists 35 and 34 fix the kind as
// 1 and 2, while list 36 mixes kinds and takes it from the entry.
Found find_in_lists(ChannelList& l, uint32_t service)
{
    std::lock_guard lock(store_mutex());
    for (int code : {35, 34, 36}) {
        const ChannelListPart& p = *chlist_part(l, code);
        for (size_t i = 0; i < p.entries.size(); ++i)
            if (p.entries[i].channel == service % 100) {
                Found f;
                f.code = code;
                f.index = static_cast<int>(i);
                f.kind = code == 35 ? 1 : code == 34 ? 2 : p.entries[i].kind;
                return f;
            }
    }
    return {};
}

// The age the present programme of a channel is rated for, as the guide gives the
// channel's programmes (the schedule's first programme not ended when the present and
// following ones are missing); 0 without a guide or a rating.
uint32_t present_rating(ChannelList& l, uint32_t channel)
{
    // Two sources are tried in turn, and a result other than 1 from the first leads to the second.
    // The texts and the first record are cleared in between, so nothing left by the first attempt
    // can be taken for the second one's rating.
    EventInfo info[2];
    std::vector<std::string> texts;
    uint16_t ids[2] = {0, 0};
    if (epg_format_times(l, channel, ids, &texts, info) == 1)
        return info[0].rating;
    texts.clear();
    info[0] = EventInfo{};
    if (epg_format_times2(l, channel, &texts, 0, &info[0]) == 1)
        return info[0].rating;
    return 0;
}

// The rating and restriction check of a selection, over the engine's records and the
// viewer's answer.
ChannelSelection checked_selection(ChannelList& l, uint32_t service, int kind, bool forced)
{
    // Collects the inputs of restriction_check. In test reception the admission, restriction and
    // rating fields keep their defaults, and neither the guide nor the settings are read.
    ChannelSelection s;
    s.service = service;
    s.kind = static_cast<uint32_t>(kind);
    s.forced = forced;
    RestrictionInput in;
    in.test_reception = app_state().noDeviceId.load() != 0;
    if (!in.test_reception) {
        // With no screens connected there is no one to ask: nothing is held back.
        in.admitted = viewer_admitted() || !chlist_ui_seam().connected();
        in.restricted = chan_store_get_flag(service % 100) != 0;
        {
            std::lock_guard lock(store_mutex());
            in.rating_level = user_settings().word(kWordRatingLevel);
        }
        in.rating = present_rating(l, service % 100);
    }
    s.hold = restriction_check(in);
    return s;
}

// The next favourite after the service `current` (0: from the first): its kind, 0 none.
int next_favourite(ChannelList& l, uint32_t current, uint32_t* channel);

}  // namespace

ChannelList& channel_list()
{
    // Built on the first call and never deleted, so references to it stay valid until the process
    // ends. That first call runs chlist_ctor, which also calls settings_set_defaults().
    static ChannelList* l = [] {
        auto* p = new ChannelList;
        chlist_ctor(*p);
        return p;
    }();
    return *l;
}

// Takes no lock. The pointer leads into the shared list, so a caller that reads or changes the
// part holds the store mutex for as long as it uses it.
ChannelListPart* chlist_part(ChannelList& l, int code)
{
    const int i = part_index(code);
    return i < 0 ? nullptr : &l.lists[i];
}

// The entry is copied while the lock is held, so the caller keeps no reference into a vector that
// a rebuild could refill.
bool chlist_current_entry(ChannelList& l, ChannelEntry* out)
{
    std::lock_guard lock(store_mutex());
    const ChannelListPart* part = chlist_part(l, l.mode);
    if (part == nullptr || part->entries.empty())
        return false;
    const int n = static_cast<int>(part->entries.size());
    *out = part->entries[static_cast<size_t>(part->position >= 0 && part->position < n ? part->position : 0)];
    return true;
}

int32_t chlist_combined_count(ChannelList& l)
{
    std::lock_guard lock(store_mutex());
    return static_cast<int32_t>(l.combined_code.size());
}

int chlist_combined_entry(ChannelList& l, int32_t c, ChannelEntry* out)
{
    std::lock_guard lock(store_mutex());
    // An index outside the list gives the same 0 as a record in no list; out is filled in only
    // when the result is 1.
    if (c < 0 || c >= static_cast<int32_t>(l.combined_code.size()) || l.combined_code[static_cast<size_t>(c)] == 0)
        return 0;
    const ChannelListPart* part = chlist_part(l, l.combined_code[static_cast<size_t>(c)] & 0x3F);
    const int32_t pos = static_cast<size_t>(c) < l.combined_pos.size() ? l.combined_pos[static_cast<size_t>(c)] : -1;
    if (part == nullptr || pos < 0 || pos >= static_cast<int32_t>(part->entries.size()))
        return -1;
    *out = part->entries[static_cast<size_t>(pos)];
    return 1;
}

void ChlistNoUi::send_main(uint32_t event, uint32_t lparam)
{
    // Posts the event without waiting for it to be handled, unlike what the interface asks of a
    // connected implementation.
    broadcast_post_event(EventTarget::MainWindow, event, lparam);
}

plat::Seam<ChlistUi>& chlist_ui_seam()
{
    // Declared before the seam that refers to it, so it is constructed first and destroyed last.
    static ChlistNoUi none;
    static plat::Seam<ChlistUi> seam("chlist", none);
    return seam;
}

StoreTuneState& store_tune()
{
    static StoreTuneState s;
    return s;
}

void chlist_ctor(ChannelList& l)
{
    // Mode 0 is no list code: until a selection sets one, chlist_step answers 2 and
    // chlist_next_mode answers 0.
    chlist_free(l);
    l.mode = 0;
    settings_set_defaults();
}

void chlist_dtor(ChannelList& l) { chlist_free(l); }

void chlist_free(ChannelList& l)
{
    // Positions and the mode are left as they are, which is why readers check a position against
    // the size of the list before using it.
    std::lock_guard lock(store_mutex());
    for (auto& p : l.lists) {
        p.entries.clear();
        p.entries.shrink_to_fit();
    }
    l.combined_pos.clear();
    l.combined_code.clear();
}

void chlist_rebuild(ChannelList& l, int reset, int* gone)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    // Indexes lose their meaning once the lists are refilled, so the selected channel number of
    // each list is kept instead; 0 stands for no usable position.
    uint16_t remembered[3];
    for (int k = 0; k < 3; ++k) {
        const ChannelListPart& p = l.lists[k];
        remembered[k] =
            p.position >= 0 && p.position < static_cast<int>(p.entries.size()) ? p.entries[p.position].channel : 0;
    }
    for (auto& p : l.lists)
        p.entries.clear();
    const int n = st.service_count < kMaxServices ? st.service_count : kMaxServices;
    // Both arrays have one element per store record, including records in no list, which keep -1
    // and 0. That keeps the combined index equal to the record index.
    l.combined_pos.assign(n, -1);
    l.combined_code.assign(n, 0);
    if (gone)
        *gone = 0;
    const uint8_t mode = tune_state().mode_flags;
    for (int i = 0; i < n; ++i) {
        const ServiceRecord& r = st.records[i];
        const int code = service_list(r.type);
        // Checked before records without a list are skipped, so it covers those too. It needs a
        // record of the current service with listed at 0, and a mode with the audio or video bit
        // set.
        if (gone && !r.listed && (mode & 3) && r.service_number == tune_state().current.service_number)
            *gone = 1;
        if (code == 0)
            continue;
        ChannelListPart& p = *chlist_part(l, code);
        ChannelEntry e;
        e.channel = static_cast<uint16_t>(r.service_number % 100);
        e.combined = i;
        e.listed = r.listed;
        e.letter = service_class(r.type).letter;
        e.kind = static_cast<uint8_t>(service_kind(r.type));
        // The size before push_back is the index the new entry will get. Together with e.combined
        // this links both ways: from an entry to its record and from the record back to its entry.
        l.combined_pos[i] = static_cast<int32_t>(p.entries.size());
        l.combined_code[i] = combined_code_of(r.type);
        p.entries.push_back(e);
    }
    for (int k = 0; k < 3; ++k) {
        ChannelListPart& p = l.lists[k];
        p.position = 0;
        if (reset)
            continue;
        // Moves to the remembered channel or, if it is gone, to the first entry with a higher
        // number: with 12 remembered and entries 5, 9, 14 the position becomes 2. If no entry
        // qualifies it stays 0.
        for (size_t e = 0; e < p.entries.size(); ++e)
            if (p.entries[e].channel >= remembered[k]) {
                p.position = static_cast<int32_t>(e);
                break;
            }
    }
}

void chlist_build(ChannelList& l)
{
    // Each row number has to begin with digits, since std::stoi below throws on text it can't
    // convert.
    const std::vector<NumberRow> rows = chan_format_number(l);
    std::lock_guard lock(store_mutex());
    UserSettings& us = user_settings();
    uint32_t count = us.word(kWordFavouriteCount);
    if (count > kMaxFavourites)
        count = kMaxFavourites;
    // Favourites are compacted in place. kept never runs ahead of f, so no favourite is
    // overwritten before it has been read. With 5, 7, 9 saved and 7 no longer in the rows, the
    // result is 5, 9 and a count of 2.
    int kept = 0;
    for (uint32_t f = 0; f < count; ++f) {
        const uint16_t ch = us.fav_channel(static_cast<int>(f));
        for (const auto& row : rows) {
            if (std::stoi(row.number) != ch)
                continue;
            // The list code is refreshed from the row, so a favourite follows its service when
            // that moves to another list. The break keeps it from being entered twice if several
            // rows share the number.
            us.set_fav_channel(kept, ch);
            us.set_fav_code(kept, row.code);
            ++kept;
            break;
        }
    }
    // Places after the last kept favourite are zeroed, up to kMaxFavourites, so no old entries
    // remain behind the new count.
    for (int f = kept; f < kMaxFavourites; ++f) {
        us.set_fav_channel(f, 0);
        us.set_fav_code(f, 0);
    }
    us.set_word(kWordFavouriteCount, static_cast<uint32_t>(kept));
    us.set_word(kWordServicesAtReconcile, store().service_count);
    (void)l;
}

int chlist_select_service(ChannelList& l, uint32_t service, int force)
{
    // Recording matters are settled before anything changes: both refusals return 3 with lists and
    // tuning untouched. The running recording is asked about first, then the reserved one is
    // cleared.
    if (ui().record_state() != 0) {
        if (ui().record_prompt() != 0)
            return 3;
        send_main(DMBEVT_RECORD_STOP, 0);
    }
    if (ui().recording_reserved()) {
        if (ui().set_recording(0) == 0)
            return 3;
    }
    // A nonzero current_kind means the last service tuned was not receivable. Forcing makes sure
    // the new choice goes through to the receiver, and the screens see the selection as forced
    // too.
    if (tune_state().current_kind != 0)
        force = 1;
    const Found f = find_in_lists(l, service);
    if (f.index < 0)
        return 8;
    // An unforced choice of the service already being received ends here, unless the last stop
    // kind is 1. The mode must share a bit with the kind found, so an equal number alone isn't
    // enough.
    if (!force && media_control().last_stop_kind != 1 && (tune_state().mode_flags & f.kind) &&
        service == tune_state().current.service_number) {
        app_state().alreadyReceived = 2;
        return 1;
    }
    media_stop_timer(0);
    {
        // The lists move before the restriction check, so a selection that is held back still
        // leaves the position on the chosen service. The lock ends with this block, ahead of the
        // calls to the screens and the receiver.
        std::lock_guard lock(store_mutex());
        l.mode = f.code;
        chlist_part(l, f.code)->position = f.index;
    }
    const ChannelSelection selection = checked_selection(l, service, f.kind, force != 0);
    ui().channel_selected(selection);
    // A held selection leaves the tuning state as it was; the service, kind and reason travel
    // packed in the event argument.
    if (selection.hold != TuneHold::None) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYER_COMMAND,
                             hold_command_arg(service, static_cast<uint32_t>(f.kind), selection.hold));
        return 2;
    }
    // The receiver's answer isn't passed on: 1 says that tuning was requested.
    chlist_set_current(l, static_cast<uint32_t>(f.kind), service, 0);
    return 1;
}

int chlist_set_current(ChannelList& l, uint32_t kind, uint32_t service, int keep_previous)
{
    si_pmt_forget();
    TuneState& t = tune_state();
    // Test reception bypasses neighbours and favourites and tunes by fixed Walsh codes. The PMT
    // PID is fetched before the gate is taken, because the store mutex must not be taken under it.
    if (app_state().noDeviceId.load() != 0) {
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_SERVICE_CHANGED, 0);
        uint32_t pmt = 0;
        chan_store_get_pid(l, service % 100, &pmt);
        {
            const auto gate = sdmb_tuning_gate();
            t.mode_flags = kind & 2 ? 0x12 : 0x11;
            t.current.service_number = service;
            t.current.first = pmt;
            t.current.second = 2;
            t.walsh1 = 3;
            t.walsh2 = 4;
        }
        return sdmb_assign_walsh(2, 3, 4);
    }
    // Everything the store answers first (its accessors take the store mutex, never
    // taken under the gate); then the tuning values change at once under the gate, so
    // that a replay of the command reader sees either the old service or the new one.
    ServicePids prev, next, fav;
    const int prev_kind = neighbour(l, service % 100, 0, &prev);
    // State 3 marks a service that can't be received; it is still recorded below, but its PID
    // isn't given to the receiver.
    const bool unlisted = chan_store_get_state(l, service % 100) == 3;
    ServicePids cur = pids_of(l, service, static_cast<int>(kind));
    if (!unlisted && (kind & 2))
        cur.second = 0;
    const int next_kind = neighbour(l, service % 100, 1, &next);
    uint32_t fav_channel = 0;
    // For an unreceivable service the search starts from 0, which gives the first usable
    // favourite. A favourite in state 3 becomes kind 4 and keeps its zero PIDs.
    int fav_kind = next_favourite(l, unlisted ? 0 : cur.service_number, &fav_channel);
    if (fav_kind != 0) {
        if (chan_store_get_state(l, fav_channel) == 3)
            fav_kind = 4;
        else
            fav = pids_of(l, fav_channel, fav_kind);
    }
    bool unreceivable = false;
    {
        const auto gate = sdmb_tuning_gate();
        StoreTuneState& s = store_tune();
        // The old mode and service have to be saved before the assignments below replace them.
        // With keep_previous the saved mode is zeroed, so chlist_restore_previous finds nothing to
        // go back to and answers 2.
        if (!keep_previous) {
            s.prev_mode_flags = t.mode_flags;
            s.previous = t.current;
        } else {
            s.prev_mode_flags = 0;
        }
        if (!unlisted) {
            t.current_kind = 0;
            t.mode_flags = (kind & 2) ? kTuneVideo : kTuneAudio;
            t.current = cur;
        } else {
            // The current triple is emptied and the wanted service kept in unreceivable. The
            // nonzero current_kind makes the next chlist_select_service a forced one.
            t.mode_flags = kTuneUnreceivable;
            t.current = ServicePids{};
            t.unreceivable = cur;
            t.current_kind = kind;
        }
        t.prev = prev;
        t.next = next;
        t.list_next = fav;
        t.class_prev = static_cast<uint8_t>(prev_kind);
        t.class_next = static_cast<uint8_t>(next_kind);
        t.class_list_next = static_cast<uint8_t>(fav_kind);
        unreceivable = t.mode_flags == kTuneUnreceivable;
    }
    // Sent after the gate is released, since a connected window handles the event before this call
    // returns, and ahead of the request to the receiver.
    send_main(DMBEVT_SERVICE_CHANGED, static_cast<uint32_t>(keep_previous));
    const uint32_t b = unlisted ? 0 : key_pid((kind & 2) ? 2 : 1, cur);
    // The order is previous, current, next, next favourite. A video service passes its first PID
    // and an audio-only one its second; places with nothing to receive pass 0.
    const int r = sdmb_assign_channel(key_pid(prev_kind, prev), b, key_pid(next_kind, next), key_pid(fav_kind, fav));
    if (unreceivable)
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYER_COMMAND, 5);
    return r;
}

// Walks the combined list, so a step can cross from one list into another; chlist_select_service
// then switches the mode. Answers 2 when no list is current and 8 when there is nothing to step
// to, otherwise the selection's result.
int chlist_step(ChannelList& l, int up)
{
    uint32_t channel = 0;
    {
        std::lock_guard lock(store_mutex());
        ChannelListPart* p = chlist_part(l, l.mode);
        if (p == nullptr)
            return 2;
        const int count = static_cast<int>(l.combined_code.size());
        if (p->entries.empty() || count == 0)
            return 8;
        const int pos = p->position >= 0 && p->position < static_cast<int>(p->entries.size()) ? p->position : 0;
        int c = p->entries[pos].combined;
        // Records in no list (data services) are passed over.
        for (int tries = 0; tries < count; ++tries) {
            // Wraps at both ends: with 5 records, up from 4 gives 0 and down from 0 gives 4. The
            // limit of count tries ends the search when no other record is in a list, by then back
            // at the start.
            c = up ? (c + 1) % count : (c == 0 ? count - 1 : c - 1);
            if (l.combined_code[c] != 0)
                break;
        }
        const int code = l.combined_code[c] & 0x3F;
        ChannelListPart* q = chlist_part(l, code);
        if (q == nullptr || l.combined_pos[c] < 0 || l.combined_pos[c] >= static_cast<int>(q->entries.size()))
            return 8;
        channel = q->entries[l.combined_pos[c]].channel;
    }
    return chlist_select_service(l, channel, 0);
}

int chlist_next_mode(ChannelList& l, int forward)
{
    uint32_t channel = 0;
    {
        std::lock_guard lock(store_mutex());
        int code = l.mode;
        if (part_index(code) < 0)
            return 0;
        // An empty list is passed over to the next one in the same direction.
        for (int tries = 0; tries < 3; ++tries) {
            // Forward runs 35, 34, 36 and back to 35; backward runs the other way. Three tries
            // come round to the starting list, so finding it empty afterwards means that all three
            // are.
            if (forward)
                code = code == 34 ? 36 : code == 35 ? 34 : 35;
            else
                code = code == 34 ? 35 : code == 35 ? 36 : 34;
            if (!chlist_part(l, code)->entries.empty())
                break;
        }
        ChannelListPart* p = chlist_part(l, code);
        if (p->entries.empty())
            return 0;
        // Going forward enters the new list at its first service and going backward at its last,
        // so paging continues in the same direction.
        p->position = forward ? 0 : static_cast<int32_t>(p->entries.size()) - 1;
        l.mode = code;
        channel = p->entries[p->position].channel;
    }
    return chlist_select_service(l, channel, 0);
}

int chlist_restore_previous(ChannelList& l)
{
    StoreTuneState& s = store_tune();
    if (!(s.prev_mode_flags & 3))
        return 2;
    // The number is made current before selecting, so an unforced selection could stop as already
    // received; that is why force is 1.
    tune_state().mode_flags = s.prev_mode_flags;
    tune_state().current.service_number = s.previous.service_number;
    return chlist_select_service(l, s.previous.service_number, 1);
}

int chlist_tune_default(ChannelList& l)
{
    // When the current service isn't listed, the first record with a usable list entry takes its
    // place. List 36 has no mode of its own, so the entry's kind is used.
    if (!chan_store_current_listed(l)) {
        std::lock_guard lock(store_mutex());
        for (size_t c = 0; c < l.combined_code.size(); ++c) {
            const int code = l.combined_code[c] & 0x3F;
            ChannelListPart* p = chlist_part(l, code);
            if (p == nullptr || l.combined_pos[c] < 0 || l.combined_pos[c] >= static_cast<int>(p->entries.size()))
                continue;
            const ChannelEntry& e = p->entries[l.combined_pos[c]];
            tune_state().mode_flags = code == 34 ? kTuneVideo : code == 35 ? kTuneAudio : e.kind;
            tune_state().current.service_number = e.channel;
            break;
        }
    }
    // Forced, because the number passed is already the current one. The answer is 0 when the mode
    // has none of these bits and nothing is tuned.
    if (tune_state().mode_flags & 7)
        return chlist_select_service(l, tune_state().current.service_number, 1);
    return 0;
}

int chlist_find_next_service(ChannelList& l, uint32_t* channel)
{
    return next_favourite(l, tune_state().current.service_number, channel);
}

namespace {

int next_favourite(ChannelList& l, uint32_t current, uint32_t* channel)
{
    std::lock_guard lock(store_mutex());
    const UserSettings& us = user_settings();
    const int count =
        static_cast<int>(us.word(kWordFavouriteCount) > kMaxFavourites ? kMaxFavourites : us.word(kWordFavouriteCount));
    if (count == 0)
        return 0;
    // Starts at the first saved favourite above current and wraps: with 3, 8, 15 and current 8 it
    // begins at 15, with current 20 at 3. The loop then tries each favourite once.
    int start = 0;
    for (int f = 0; f < count; ++f)
        if (us.fav_channel(f) > current) {
            start = f;
            break;
        }
    for (int k = 0; k < count; ++k) {
        const int f = (start + k) % count;
        const int code = us.fav_code(f);
        ChannelListPart* p = chlist_part(l, code);
        if (p == nullptr)
            continue;
        for (const auto& e : p->entries)
            if (e.channel == us.fav_channel(f)) {
                const int kind = kind_of_channel(e.channel);
                // Leaves just the inner loop, so the search goes on with the next favourite.
                // channel is written only when a nonzero kind is returned.
                if (kind == 0)
                    break;
                *channel = e.channel;
                return kind;
            }
    }
    return 0;
}

}  // namespace

int chlist_tune_next_favourite(ChannelList& l, int force)
{
    int count, start = 0;
    {
        std::lock_guard lock(store_mutex());
        const UserSettings& us = user_settings();
        count = static_cast<int>(us.word(kWordFavouriteCount) > kMaxFavourites ? kMaxFavourites
                                                                               : us.word(kWordFavouriteCount));
        for (int f = 0; f < count; ++f)
            if (us.fav_channel(f) > tune_state().current.service_number) {
                start = f;
                break;
            }
    }
    if (count == 0)
        return 4096;
    for (int k = 0; k < count; ++k) {
        const int f = (start + k) % count;
        uint16_t channel;
        int code;
        // The lock is taken anew for each favourite and dropped before the selection, which calls
        // the screens and the receiver.
        bool found = false;
        {
            std::lock_guard lock(store_mutex());
            const UserSettings& us = user_settings();
            channel = us.fav_channel(f);
            code = us.fav_code(f);
            ChannelListPart* p = chlist_part(l, code);
            // An unknown list code ends the search here with 2, whereas next_favourite passes over
            // such an entry.
            if (p == nullptr)
                return 2;
            l.mode = code;
            for (const auto& e : p->entries)
                found = found || e.channel == channel;
        }
        // Any selection result other than 1, such as held back (2) or stopped at the recording
        // prompt (3), is reported as 16.
        if (found)
            return chlist_select_service(l, channel, force) == 1 ? 1 : 16;
    }
    return app_state().alreadyReceived.load() == 1 ? 3 : 1;
}

int chlist_rescan(ChannelList& l)
{
    // A reservation that can't be cleared stops the scan with 0 before anything has been touched.
    if (ui().recording_reserved()) {
        if (ui().set_recording(0) == 0)
            return 0;
    }
    media_stop_timer(1);
    scan_set_refresh(false);
    si_filters_stop();
    chan_store_clear_for_scan(store());
    // The lists follow the cleared store at once, so their indexes don't refer to records from
    // before the scan.
    chlist_rebuild(l, 1, nullptr);
    tune_state().mode_flags = kTuneScan;
    sdmb_scan();
    return 1;
}

int epg_file_load(ChannelList& l, const std::string& folder)
{
    {
        std::lock_guard lock(store_mutex());
        // Calls the overload that takes the store, not this function again. On failure the lists
        // and favourites stay as they were.
        if (!epg_file_load(store(), folder))
            return 0;
    }
    epg_store_adopt(l);
    return 1;
}

void epg_store_adopt(ChannelList& l)
{
    {
        std::lock_guard lock(store_mutex());
        // A last_scan of all ones switches the engine to test reception. The flag is only ever set
        // here, not cleared.
        if (store().last_scan == 0xFFFFFFFFu)
            app_state().noDeviceId = 1;
    }
    chlist_rebuild(l, 1, nullptr);
    chlist_build(l);
    inbox_sort();
}

uint32_t chlist_scan_adopt(ChannelList& l, bool build_lists)
{
    if (build_lists) {
        // chlist_scan_adopt has no use for this answer; the lists are rebuilt whether or not the
        // current service is gone.
        int gone = 0;
        chlist_rebuild(l, 1, &gone);
        chlist_build(l);
    }
    std::lock_guard lock(store_mutex());
    return store().service_count;
}

void chlist_guide_refreshed(ChannelList& l)
{
    {
        // The file is written under the lock, so the store can't change under it through another
        // holder of the mutex. The change mark is cleared after that.
        std::lock_guard lock(store_mutex());
        epg_file_save(store());
    }
    guide_changed_flag() = 0;
    chlist_rebuild(l, 1, nullptr);
    chlist_build(l);
}

void chlist_start_test_reception(ChannelList& l)
{
    {
        std::lock_guard lock(store_mutex());
        chan_store_init(store());
    }
    int gone = 0;
    chlist_rebuild(l, 1, &gone);
    chlist_build(l);
    // Service 1 and the no-device-id word are set before the default is tuned: the selection then
    // skips the rating inputs, and chlist_set_current takes its Walsh code branch.
    tune_state().mode_flags = kTuneVideo;
    tune_state().current.service_number = 1;
    app_state().noDeviceId = 1;
    chlist_tune_default(l);
}

}  // namespace si
