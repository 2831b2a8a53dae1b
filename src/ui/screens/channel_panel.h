// The channel panel: the band over the lower edge of the live picture (portrait
// rectangle 0, 0, 201, 800) with the current channel, its present and following
// programme, a look at the neighbouring channels of the current list without tuning,
// start alarms, the reservation of the following programme, the details page, message
// participation and the web link. For an audio-only service it also draws the status
// line that stays on the screen.
//
// It also holds the viewing-rating check and the hook every channel change passes
// before the engine tunes (channel_panel_change_channel).
//
// Everything runs on the main GUI thread. The panel draws into the viewing screen's
// back buffer; the viewing screen owns the one instance (channel_panel_instance()).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/seam.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/channel_lists.h"

class ViewPanel;

namespace ui {

// Layout flag bits (channel_panel_paint's result).
inline constexpr uint32_t kPanelScrolling = 0x0001;   // a text is wider than its space
inline constexpr uint32_t kPanelButton = 0x0002;      // an action button applies
inline constexpr uint32_t kPanelDetails = 0x0010;     // details available
inline constexpr uint32_t kPanelOther = 0x0040;       // looking at another channel
inline constexpr uint32_t kPanelFollowing = 0x0080;   // the following programme: a second button
inline constexpr uint32_t kPanelAlarmSet = 0x1000;    // an alarm is set for the looked-at programme
inline constexpr uint32_t kPanelWebLink = 0x2000;     // the programme has a web link
inline constexpr uint32_t kPanelRecordable = 0x4000;  // the channel type is recordable

// Pressed elements (pen codes).
enum PanelElement : int32_t {
    kElNone = 0,
    kElParticipation = 1,
    kElWebLink = 2,
    kElNextChannel = 3,
    kElPrevChannel = 4,
    kElPresent = 5,
    kElFollowing = 6,
    kElDetails = 7,
    kElBack = 8,
    kElWatch = 9,
    kElAlarm = 10,
    kElReserve = 11,
    kElReserveCancel = 12,
};

// Sub-commands of DMBEVT_PLAYER_COMMAND posted by the change hook.
inline constexpr uint32_t kPlayerRatingLocked = 0x100;
inline constexpr uint32_t kPlayerRestricted = 0x200;

// Main-window timers.
inline constexpr uintptr_t kPanelTimerHide = 3;    // 3000 ms while open
inline constexpr uintptr_t kPanelTimerScroll = 4;  // 100 ms while a text scrolls

// ---- the tables of the layout ----

// The viewing-rating limit of the setting's level: 0 none (999), 1 18, 2 14, 3 11, else 0.
uint32_t channel_panel_rating_limit(uint32_t level);
// The argument of DMBEVT_PLAYER_COMMAND: the service in bits 16..23, its mode bits in
// bits 24..31, the sub-command below.
uint32_t channel_panel_command_arg(uint32_t service, uint32_t mode_bits, uint32_t sub_command);

// Layout flags of the looked-at programme (the low byte).
uint32_t channel_panel_layout_flags(bool music, int event_index, bool other_channel, bool details_available);

struct PanelWidthState {
    uint32_t flags = 0;
    bool tuning_pending = false;
    bool details_page = false;
    bool recording = false;      // a programme recording of the current channel runs
    bool looking_other = false;  // the looked-at channel is not the current one
};
struct PanelWidths {
    int first = 0, second = 0;
};
PanelWidths channel_panel_text_widths(const PanelWidthState& s);

// The two action buttons by the flags' bits 4-7.
enum PanelLabel : int32_t { kLabelNone, kLabelAlarm, kLabelAlarmCancel, kLabelDetails, kLabelWatch, kLabelListen };
struct PanelButtons {
    PanelLabel first = kLabelNone;
    bool first_enabled = false;
    int32_t first_code = kElNone;
    PanelLabel second = kLabelNone;
    bool second_enabled = false;
    int32_t second_code = kElNone;
};
PanelButtons channel_panel_buttons(uint32_t flags, bool alarm_set, bool video_type);
// The UTF-8 text of a label ("" for none).
const char* channel_panel_label_text(PanelLabel label);

// Cuts a CP949 text at a character boundary so that it and "..." fit the width as the
// measure reports (measure: pixel width of a CP949 text). The whole text when it fits.
std::string panel_fit_text(const std::string& text, int width, const std::function<int(const std::string&)>& measure,
                           bool* cut = nullptr);

// ---- the panel ----

// What the panel asks of the rest of the program: the popups and the main window, the
// viewing screen's flags, the recorder, the tuning and application state, the channel
// lists' selections and the phone. The panel reads the guide, the channel list and the
// reminders of the service store itself. The program connects one provider at start-up;
// main GUI thread only.
class ChannelPanelServices {
public:
    virtual ~ChannelPanelServices() = default;

    // ---- popups and the main window ----
    // Runs a popup modally: its answer (0 the first button), -1 when not shown.
    virtual int popup_show(uint32_t type, intptr_t param) = 0;
    // Posts / sends WM_DMB_EVENT to the main window.
    virtual void post_event(uint32_t code, uint32_t arg) = 0;
    virtual void send_event(uint32_t code, uint32_t arg) = 0;

    // ---- the viewing screen ----
    // Clears the programme-recording flags, the reservation included.
    virtual void reset_record_flags() = 0;
    // view_show_background: 0 clear, 3 the audio background.
    virtual void show_background(int kind) = 0;
    // The user admitted the restricted or rated channel.
    virtual bool restricted_admitted() = 0;
    // The reservation recording of the following programme is armed.
    virtual bool reservation_armed() = 0;
    virtual void set_reservation_armed(bool on) = 0;

    // ---- the engine ----
    // A programme recording runs.
    virtual bool recording() = 0;
    // The receiver reports a device identity (none in fixed-channel test reception:
    // then no channel is held back).
    virtual bool device_identity_present() = 0;
    // The phone is awake (not sleeping).
    virtual bool awake() = 0;
    // A channel change began: the application leaves its start-up screen stage.
    virtual void channel_change_began() = 0;
    // The mode flags byte of the tuned service (bit 0 audio, 1 video).
    virtual uint32_t tune_mode_flags() = 0;
    // The viewing-rating level of the user's settings (channel_panel_rating_limit).
    virtual uint32_t rating_level() = 0;
    // The channel is a restricted one (its store flag).
    virtual bool service_restricted(uint32_t channel) = 0;
    // The channel lists (they outlive the panel).
    virtual ChannelLists& channel_lists() = 0;

    // ---- the phone ----
    // The phone's sound is off (popup 0xC00E at the first picture).
    virtual bool sound_off() = 0;
    // Sets the volume again to its level at the first picture.
    virtual void restore_volume() = 0;
    virtual void keep_backlight_on(int on) = 0;
    // The channel mode the phone keeps (1 video, 2 audio).
    virtual void set_channel_mode(uint32_t mode) = 0;
    // Code-page-949 addresses.
    virtual void run_mms_client(const std::string& cp949) = 0;
    virtual void open_browser(const std::string& cp949) = 0;
    // Whether a file exists (phone path).
    virtual bool file_exists(const std::u16string& path) = 0;
};

// The panel as it is before a provider is connected: no popup is shown, nothing is
// posted, nothing records, nothing is admitted or armed, a device identity, awake, no
// rating limit, nothing restricted, nothing tuned, the sound on, no file. Tests derive
// from it and answer what they exercise.
class ChannelPanelNoServices : public ChannelPanelServices {
public:
    int popup_show(uint32_t, intptr_t) override { return -1; }
    void post_event(uint32_t, uint32_t) override {}
    void send_event(uint32_t, uint32_t) override {}
    void reset_record_flags() override {}
    void show_background(int) override {}
    bool restricted_admitted() override { return false; }
    bool reservation_armed() override { return false; }
    void set_reservation_armed(bool) override {}
    bool recording() override { return false; }
    bool device_identity_present() override { return true; }
    bool awake() override { return true; }
    void channel_change_began() override {}
    uint32_t tune_mode_flags() override { return 0; }
    uint32_t rating_level() override { return 0; }
    bool service_restricted(uint32_t) override { return false; }
    ChannelLists& channel_lists() override { return no_channel_lists(); }
    bool sound_off() override { return false; }
    void restore_volume() override {}
    void keep_backlight_on(int) override {}
    void set_channel_mode(uint32_t) override {}
    void run_mms_client(const std::string&) override {}
    void open_browser(const std::string&) override {}
    bool file_exists(const std::u16string&) override { return false; }
};

// The program's provider ("channel_panel"); until it is connected, ChannelPanelNoServices.
plat::Seam<ChannelPanelServices>& channel_panel_seam();
inline ChannelPanelServices& channel_panel_services() { return *channel_panel_seam(); }

// The link and participation of one programme.
struct PanelEventRecord {
    bool has_link = false;
    std::string link;
    bool has_participation = false;
    std::string participation;
    uint32_t rating = 0;  // an age; 0 none
    uint32_t duration_min = 0;
};

// The texts of one channel's present and following programme. The ten texts are always
// there (empty before the guide gave any), so that the panel and its status line can be
// drawn before the first programme information arrives.
inline constexpr size_t kPanelEventTexts = 10;
struct PanelEvents {
    bool valid = false;                               // the guide had events
    std::array<std::string, kPanelEventTexts> texts;  // five per programme
    uint16_t ids[2] = {0, 0};
    PanelEventRecord records[2];
};

struct PanelChannel {
    int32_t index = 0;        // in the current list
    uint32_t service = 0;     // channel number
    int32_t event_index = 0;  // 0 present, 1 following
    uint32_t event_id = 0;
};

class CChannelPanel {
public:
    CChannelPanel() = default;
    ~CChannelPanel();
    CChannelPanel(const CChannelPanel&) = delete;
    CChannelPanel& operator=(const CChannelPanel&) = delete;

    plat::res::Module res = 0;
    plat::win::Hwnd main_window = 0;
    plat::gdi::Hdc back_dc = 0;

    uint32_t layout_flags = 0;
    bool background_shown = false;
    bool open = false;
    bool tuning_pending = false;
    bool details_page = false;
    bool guide_has_events = false;
    uint32_t last_event = 255;

    PanelChannel current;
    uint32_t current_kind = 0;  // 1 audio only, 2 video (the list entry's kind)
    uint32_t present_id = 0, following_id = 0;
    PanelChannel looked;

    std::string present_name;
    std::string looked_line;
    std::string channel_name;
    std::string alarm_title;      // shown by the start-alarm popup
    std::string record_texts[4];  // present '2', '1'; following '2', '1'

    PanelEvents cur_events;   // the current channel (rating check, recording names)
    PanelEvents look_events;  // the looked-at channel (drawing)

    std::vector<std::string> detail_lines;
    int32_t first_detail_line = 0;

    int32_t pressed = kElNone;
    PanelWidths widths{640, 640};
    PanelButtons buttons;

    // Drawing resources (loaded by channel_panel_init).
    struct Bitmaps;
    Bitmaps* bitmaps = nullptr;
};

// The instance the viewing screen created (null when none).
CChannelPanel*& channel_panel_instance();

void channel_panel_init(CChannelPanel* p, plat::res::Module res, plat::win::Hwnd main_window, plat::gdi::Hdc back_dc);
void channel_panel_free(CChannelPanel* p);
int channel_panel_rating_locked(CChannelPanel* p);
int channel_panel_change_channel(CChannelPanel* p, uint32_t mode_bits, uint32_t service, uint32_t unused,
                                 uint32_t keep);
// The same check for the channel lists' ChlistUi::change_channel, through the
// instance (1 when there is none).
int channel_panel_change_channel_hook(uint32_t kind, uint32_t service, uint32_t force);
void channel_panel_load(CChannelPanel* p);
void channel_panel_open(CChannelPanel* p, plat::gdi::Hdc dc);
void channel_panel_show(CChannelPanel* p, plat::gdi::Hdc dc);
void channel_panel_refresh(CChannelPanel* p, plat::gdi::Hdc dc, int invalidate);
uint32_t channel_panel_paint(CChannelPanel* p, plat::gdi::Hdc dc, int invalidate);
void channel_panel_paint_list(CChannelPanel* p, plat::gdi::Hdc dc, int invalidate);
void channel_panel_draw_status(CChannelPanel* p, plat::gdi::Hdc dc, int invalidate);
void channel_panel_tune_selected(CChannelPanel* p, plat::gdi::Hdc dc, uint32_t service, uint32_t event_byte,
                                 int invalidate);
int channel_panel_key_down(CChannelPanel* p, plat::gdi::Hdc dc, uint32_t key);
int channel_panel_pen_down(CChannelPanel* p, plat::gdi::Hdc dc, int x, int y);
int channel_panel_pen_up(CChannelPanel* p, plat::gdi::Hdc dc, int x, int y);
void channel_panel_pen_move(CChannelPanel* p, plat::gdi::Hdc dc);
void channel_panel_on_timer(CChannelPanel* p, plat::gdi::Hdc dc, uintptr_t timer_id);
void channel_panel_toggle_alarm(CChannelPanel* p, plat::gdi::Hdc dc);
int channel_panel_check_record_file(CChannelPanel* p, int set);
void channel_panel_set_flag(CChannelPanel* p, int value);
uint32_t channel_panel_get_event_id(CChannelPanel* p, int which);
uint32_t channel_panel_get_service(CChannelPanel* p, int which);
void channel_panel_event_name(CChannelPanel* p, std::string* out);
void channel_panel_list_item(CChannelPanel* p, std::string* out);
void channel_panel_text_a(CChannelPanel* p, std::string* out);
void channel_panel_text_b(CChannelPanel* p, std::string* out);
void channel_panel_text_c(CChannelPanel* p, std::string* out);
void channel_panel_set_text_a(CChannelPanel* p, const std::string& text);

// The panel as the viewing screen reaches it (ui/screens/view_parts.h). The panel
// outlives it. The programme's time the screen follows is not the panel's to keep: the
// view answers 0 seconds and stores nothing.
std::unique_ptr<ViewPanel> channel_panel_view(CChannelPanel* p);

// A start alarm for a programme, asked and reported through the start-alarm popup:
// adds, cancels or replaces a watch reminder. The result is the report given (1, 2,
// 11, 12, 21, 22, 30), 0 when the question was not answered.
int alarm_toggle(uint32_t channel, uint32_t event_id, const std::function<int(uint32_t, intptr_t)>& popup);

// The details of a programme are available (its guide attribute is 1..5).
bool panel_details_available(uint32_t channel, uint32_t event_id);

}  // namespace ui
