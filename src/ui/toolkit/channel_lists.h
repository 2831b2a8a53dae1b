// The channel lists of the reception engine as every screen asks them: one interface,
// which the program implements once and lends to each screen through that screen's own
// services (their channel_lists()). Each operation tunes what it selects and answers the
// lists' result word. Main GUI thread only.
#pragma once

#include <cstdint>

namespace ui {

class ChannelLists {
public:
    virtual ~ChannelLists() = default;
    // Next (1) or previous (0) service of the current list mode, tuned.
    virtual int chlist_step(int up) = 0;
    // The next (1) or previous (0) list mode (video, audio, premium), tuned at its stored
    // service.
    virtual int chlist_next_mode(int forward) = 0;
    // Selects and tunes a service by its number: 1 tuned or already received, 2 refused
    // by the rating check, 3 stopped at the recording prompt, kNotInAnyList.
    static constexpr int kNotInAnyList = 8;
    virtual int chlist_select_service(uint32_t service, int force) = 0;
    // The default service of the current list mode, tuned.
    virtual int chlist_tune_default() = 0;
    // The next favourite service; 4096 when there are no favourites.
    virtual int chlist_next_favourite() = 0;
    // Rebuilds the lists from the received service table; nonzero: the tuned service is
    // no longer listed.
    virtual int chlist_rebuild() = 0;
    // Back to the service watched before; 2 when the channel list is to be shown.
    virtual int chlist_restore_previous() = 0;
};

// The lists as a screen without a provider sees them: empty, nothing tuned, every answer 0.
class NoChannelLists : public ChannelLists {
public:
    int chlist_step(int) override { return 0; }
    int chlist_next_mode(int) override { return 0; }
    int chlist_select_service(uint32_t, int) override { return 0; }
    int chlist_tune_default() override { return 0; }
    int chlist_next_favourite() override { return 0; }
    int chlist_rebuild() override { return 0; }
    int chlist_restore_previous() override { return 0; }
};

// The one stand-in the services' stand-ins lend (it keeps no state).
inline ChannelLists& no_channel_lists()
{
    static NoChannelLists lists;
    return lists;
}

}  // namespace ui
