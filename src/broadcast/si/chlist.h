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

namespace si {

inline constexpr uint8_t kCode34 = '"';
inline constexpr uint8_t kCode35 = '#';
inline constexpr uint8_t kCode36 = '$';

struct ChannelEntry {
    uint16_t channel = 0;    // service number modulo 100
    int32_t combined = 0;    // index in the combined list (= store record index)
    int32_t listed = 0;      // ServiceRecord byte 56
    uint8_t letter = 0;      // 'r' or 'n' (0 for the types that leave it unset)
    uint8_t kind = 0;        // 1 audio only, 2 video
};

struct ChannelListPart {
    int32_t position = 0;
    std::vector<ChannelEntry> entries;
};

struct ChannelList {
    ChannelListPart lists[3];           // list codes 35, 34, 36 in this order
    std::vector<int32_t> combined_pos;  // per store record: its position in its own list, -1 none
    std::vector<uint8_t> combined_code; // per store record: '"', '#', 'd' or 0xA4; 0 in no list
    int32_t mode = 0;                   // current list mode: 34, 35 or 36
};

// The process-wide list object.
ChannelList& channel_list();
// The part of a list code (34, 35, 36); null for any other code.
ChannelListPart* chlist_part(ChannelList& l, int code);

// What the screens and the recorder decide during a selection. Any pointer may be
// null: then a channel change is allowed, nothing is recording and events are posted.
struct ChlistUiHooks {
    // The channel panel's viewing-rating check: 1 go ahead, 4 wait for the viewer.
    int (*change_channel)(uint32_t kind, uint32_t service, uint32_t force) = nullptr;
    // Nonzero while a recording runs.
    uint32_t (*record_state)() = nullptr;
    // Asks whether to stop the recording (popup 0xB000): 0 yes, nonzero refuse.
    int (*record_prompt)() = nullptr;
    // True while a reserved recording is set; clearing it: 0 refused.
    bool (*recording_reserved)() = nullptr;
    int (*set_recording)(int flag) = nullptr;
    // Sends an event to the main window and waits for it to be handled.
    void (*send_main)(uint32_t event, uint32_t lparam) = nullptr;
};
void chlist_set_ui_hooks(const ChlistUiHooks& hooks);
ChlistUiHooks chlist_ui_hooks();

// The store side of the tuning state (the device side is g_tune in device.h).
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

// 1 tuned or already received, 2 refused by the rating check, 3 stopped at the
// recording prompt, 8 not in any list.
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

}  // namespace si
