// What the viewing screen asks of the reception engine, one interface per provider: the
// tuner (the scan, test reception, the services' facts; it lends the channel lists and
// the tuning state) and the guide (clock, watch reminders, programme texts). Carousel
// files and the inbox's received items it takes from the engine (broadcast/si) itself. The media and the video
// window are the program's one ui::MediaView, lent in the screen's services. The program's wiring implements each
// once (app/live/wiring.cpp); a screen given none uses the stand-in beside it, which does
// nothing and answers 0, false or an empty value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broadcast/si/reminders.h"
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

class ViewGuide {
public:
    virtual ~ViewGuide() = default;
    using ReminderSlot = si::ReminderSlot;
    // Whether the store's clock is valid.
    virtual bool clock_valid() = 0;
    // Watch reminders: expiring the passed ones; the slots in use; removing one.
    virtual void reminder_expire() = 0;
    virtual std::vector<ReminderSlot> reminder_slots() = 0;
    virtual void reminder_remove(int slot) = 0;
    // A programme's title and text (CP949); false when the guide does not know it.
    virtual bool event_text(uint32_t service, uint32_t event, std::string* title, std::string* text) = 0;
    // Raises the engine's guide-changed word.
    virtual void guide_changed() = 0;
};

// Stand-ins: no lists, nothing tuned, no guide.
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

class ViewNoGuide : public ViewGuide {
public:
    bool clock_valid() override { return false; }
    void reminder_expire() override {}
    std::vector<ReminderSlot> reminder_slots() override { return {}; }
    void reminder_remove(int) override {}
    bool event_text(uint32_t, uint32_t, std::string*, std::string*) override { return false; }
    void guide_changed() override {}
};
