// Channel lists and tuning: the three lists the user pages through (list codes 34
// video, 35 audio, 36 premium), the combined list in store order, the favourites,
// and the selection of a service with the tune request to the receiver.
//
// All operations run on the user-interface thread. The lists are guarded by the
// store mutex (scan.h); a selection never holds it while it calls the receiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/core/device.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/restriction.h"

namespace si {

inline constexpr uint8_t kCode34 = '"';
inline constexpr uint8_t kCode35 = '#';
inline constexpr uint8_t kCode36 = '$';

struct ChannelEntry {
    uint16_t channel = 0;  // service number modulo 100
    int32_t combined = 0;  // index in the combined list (= store record index)
    int32_t listed = 0;    // ServiceRecord byte 56
    uint8_t letter = 0;    // 'r' or 'n' (0 for the types that leave it unset)
    uint8_t kind = 0;      // 1 audio only, 2 video
};

struct ChannelListPart {
    int32_t position = 0;
    std::vector<ChannelEntry> entries;
};

struct ChannelList {
    ChannelListPart lists[3];            // list codes 35, 34, 36 in this order
    std::vector<int32_t> combined_pos;   // per store record: its position in its own list, -1 none
    std::vector<uint8_t> combined_code;  // per store record: '"', '#', 'd' or 0xA4; 0 in no list
    int32_t mode = 0;                    // current list mode: 34, 35 or 36
};

// A selection as the screens follow it: the service the lists moved to, its kind (1 audio
// only, 2 video), whether it was forced (a forced one keeps the screens' tuning wait as it
// is), and what the viewing-rating and restriction check decided.
struct ChannelSelection {
    uint32_t service = 0;
    uint32_t kind = 0;
    bool forced = false;
    TuneHold hold = TuneHold::None;
};

// The process-wide list object.
ChannelList& channel_list();
// The part of a list code (34, 35, 36); null for any other code.
ChannelListPart* chlist_part(ChannelList& l, int code);
// The entry at the current position of the current list (its first when the position is
// out of range); false when the mode is none of the three lists or its list is empty.
bool chlist_current_entry(ChannelList& l, ChannelEntry* out);
// The combined list (every record of the store, listed or not): its length, and the
// entry of one record: 1 filled, 0 the record is in no list, -1 it is listed but its
// entry is missing.
int32_t chlist_combined_count(ChannelList& l);
int chlist_combined_entry(ChannelList& l, int32_t combined, ChannelEntry* out);

// What a selection asks of the screens and the recorder: the recording to settle first
// (the person is asked), and the main window. The viewer's answer to a hold the engine
// keeps itself (restriction.h). The program connects one for its run.
class ChlistUi {
public:
    virtual ~ChlistUi() = default;
    // The screens follow a selection the lists moved to, before it is tuned or held back
    // (the hold itself reaches the main window as DMBEVT_PLAYER_COMMAND).
    virtual void channel_selected(const ChannelSelection& selection) = 0;
    // Nonzero while a recording runs.
    virtual uint32_t record_state() = 0;
    // Asks whether to stop the recording (popup 0xB000): 0 yes, nonzero refuse.
    virtual int record_prompt() = 0;
    // True while a reserved recording is set.
    virtual bool recording_reserved() = 0;
    // Clears (0) or sets the reserved recording; 0 refused.
    virtual int set_recording(int flag) = 0;
    // Sends an event to the main window and waits for it to be handled.
    virtual void send_main(uint32_t event, uint32_t lparam) = 0;
};

// The screens as they are before any are connected: nothing is held back (there is no one
// to ask), nothing is
// recording or reserved, and events are posted to the main window. Tests derive from it
// and answer what they exercise.
class ChlistNoUi : public ChlistUi {
public:
    void channel_selected(const ChannelSelection&) override {}
    uint32_t record_state() override { return 0; }
    int record_prompt() override { return 0; }
    bool recording_reserved() override { return false; }
    int set_recording(int) override { return 0; }
    void send_main(uint32_t event, uint32_t lparam) override;
};

// The screens ("chlist"; they outlive every selection); until they are connected, ChlistNoUi.
plat::Seam<ChlistUi>& chlist_ui_seam();

// The store side of the tuning state (the device side is tune_state() in device.h).
struct StoreTuneState {
    uint8_t prev_mode_flags = 0;
    ServicePids previous{};  // the service watched before the current one
};
StoreTuneState& store_tune();

void chlist_ctor(ChannelList& l);
void chlist_dtor(ChannelList& l);
// Rebuilds all lists from the store; *gone is set when the current service is no
// longer listed.
void chlist_rebuild(ChannelList& l, int reset, int* gone);
// Reconciles the favourites with the store.
void chlist_build(ChannelList& l);
void chlist_free(ChannelList& l);

// 1 tuned or already received, 2 held back by the rating and restriction check (the
// hold is posted to the main window), 3 stopped at the recording prompt, 8 not in any list.
int chlist_select_service(ChannelList& l, uint32_t service, int force);
int chlist_set_current(ChannelList& l, uint32_t kind, uint32_t service, int keep_previous);
// Next (nonzero) or previous service of the combined list, wrapping around.
int chlist_step(ChannelList& l, int up);
int chlist_next_mode(ChannelList& l, int forward);
int chlist_restore_previous(ChannelList& l);
int chlist_tune_default(ChannelList& l);
int chlist_tune_next_favourite(ChannelList& l, int force);
int chlist_find_next_service(ChannelList& l, uint32_t* channel);
// Starts a full channel scan (stops for a reserved recording first). 1 started.
int chlist_rescan(ChannelList& l);

// Loads "EPG.dat" into the store and rebuilds the lists and favourites: 1 loaded.
int epg_file_load(ChannelList& l, const std::string& folder = kStorageFolder);
// The part of epg_file_load after the file's bytes are in the store: the store as
// read decides the lists, the favourites and the inbox order. The caller holds
// store_mutex() while it puts the bytes in.
void epg_store_adopt(ChannelList& l);

// The end of a full scan: the lists and favourites rebuilt from its result, unless the
// settings screen's re-reception page has built them already (build_lists false).
// Answers how many services the store now holds.
uint32_t chlist_scan_adopt(ChannelList& l, bool build_lists);
// The end of the settings screen's re-reception of the guide (done or partly done): the
// guide file saved from the store, the guide's change mark cleared, the lists and
// favourites rebuilt. Tuning the default channel is left to the caller.
void chlist_guide_refreshed(ChannelList& l);
// Fixed-channel reception of a phone without identity (or of the hidden key sequence):
// the test store's one video service, tuned by its Walsh codes. The engine's
// no-device-id word is set.
void chlist_start_test_reception(ChannelList& l);

}  // namespace si
