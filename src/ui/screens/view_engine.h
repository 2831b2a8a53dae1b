// What the viewing screen asks of the reception engine through a provider: the tuner
// (the scan, test reception, the services' facts; it lends the channel lists and the
// tuning state). The clock, watch reminders, programme texts, carousel files and the
// inbox's received items it takes from the engine (broadcast/si) itself. The media and
// the video window are the program's one ui::MediaView, lent in the screen's services.
// The program's wiring implements the tuner once (app/live/wiring.cpp); a screen given
// none uses the stand-in beside it, which does nothing and answers 0, false or an empty
// value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/tuning.h"

class ViewTuner {
public:
    virtual ~ViewTuner() = default;
    // The channel lists and the tuning state (they outlive the screen).
    virtual ui::ChannelLists& channel_lists() = 0;
    virtual ui::Tuning& tuning() = 0;
    // Starts a full channel scan. At its end scan_adopt builds the lists from its result
    // (unless the re-reception page has built them already, build_lists false) and
    // reports the end.
    virtual int chlist_rescan() = 0;
    virtual void scan_adopt(bool build_lists) = 0;
    // The current service number set; keep_previous keeps the current service for
    // chlist_restore_previous.
    virtual void set_current_service(uint32_t service) = 0;
    virtual void keep_previous() = 0;
    // Fixed-channel reception without SI (no device identity), and the engine's
    // no-device-id word.
    virtual void start_test_reception() = 0;
    virtual void set_no_device_id(uint32_t value) = 0;
    // Services, by the channel store's answers: the restricted flag, not of a recordable
    // type, radio type (0x82, 0x88, ...).
    virtual int chan_store_get_flag(uint32_t service) = 0;
    virtual int service_not_recordable(uint32_t service) = 0;
    virtual int chan_type_is_x2(uint32_t service) = 0;
};

// Stand-in: no lists, nothing tuned.
class ViewNoTuner : public ViewTuner {
public:
    ui::ChannelLists& channel_lists() override { return ui::no_channel_lists(); }
    ui::Tuning& tuning() override { return ui::no_tuning(); }
    int chlist_rescan() override { return 0; }
    void scan_adopt(bool) override {}
    void set_current_service(uint32_t) override {}
    void keep_previous() override {}
    void start_test_reception() override {}
    void set_no_device_id(uint32_t) override {}
    int chan_store_get_flag(uint32_t) override { return 0; }
    int service_not_recordable(uint32_t) override { return 0; }
    int chan_type_is_x2(uint32_t) override { return 0; }
};
