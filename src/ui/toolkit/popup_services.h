// What the popups and the channel number pad ask of the rest of the program: the
// channel lists, the tuning state and the media of the reception engine (lent), the
// channel panel's answers and the signal monitor's hidden sequences. The program
// connects one provider at start-up. Main GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/seam.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/tuning.h"

namespace ui {

class PopupServices {
public:
    virtual ~PopupServices() = default;

    // The channel lists, the tuning state and the media (they outlive the popups).
    virtual ChannelLists& channel_lists() = 0;
    virtual Tuning& tuning() = 0;
    virtual MediaView& media() = 0;

    // ---- tuning state ----
    // The waiting tune's stored service id becomes the current service; answers it.
    virtual uint32_t take_pending_service() = 0;
    // The receiver reports a device identity (0 in fixed-channel test reception).
    virtual int device_identity_present() = 0;

    // ---- channel panel ----
    virtual int channel_panel_first_pass() = 0;
    // The programme on air is above the allowed rating: 1 locked, 0 not, -1 no panel
    // to ask.
    virtual int channel_panel_rating_locked() = 0;
    // Code-page-949 names: the programme selected in the channel panel, and the
    // programme of the reminder that is due.
    virtual std::string selected_programme_name() = 0;
    virtual std::string reminder_title() = 0;

    // ---- display resume ----
    virtual int backlight_setting() = 0;  // the backlight state of the settings (-1 none)

    // ---- signal monitor: hidden key sequences typed on the number pad ----
    // 0 no sequence, 1 going on, 2 complete.
    virtual int sigmon_on_digit(int digit) = 0;
};

// The popups as they are before a provider is connected: nothing is tuned or
// stepped, no identity, no panel to ask, no names, nothing plays. Tests derive from
// it and answer what they exercise.
class PopupNoServices : public PopupServices {
public:
    ChannelLists& channel_lists() override { return no_channel_lists(); }
    Tuning& tuning() override { return no_tuning(); }
    MediaView& media() override { return no_media_view(); }
    uint32_t take_pending_service() override { return 0; }
    int device_identity_present() override { return 0; }
    int channel_panel_first_pass() override { return 0; }
    int channel_panel_rating_locked() override { return -1; }
    std::string selected_programme_name() override { return {}; }
    std::string reminder_title() override { return {}; }
    int backlight_setting() override { return -1; }
    int sigmon_on_digit(int) override { return 0; }
};

// The program's provider ("popups"); until it is connected, PopupNoServices.
plat::Seam<PopupServices>& popup_seam();
inline PopupServices& popup_services() { return *popup_seam(); }

}  // namespace ui
