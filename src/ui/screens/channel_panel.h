// The channel panel: the band over the lower edge of the live picture (portrait
// rectangle 0, 0, 201, 800) with the current channel, its present and following
// programme, a look at the neighbouring channels of the current list without tuning,
// start alarms, the reservation of the following programme, the details page, message
// participation and the web link. For an audio-only service it also draws the status
// line that stays on the screen.
//
// Every channel change reaches it before the engine tunes (change_channel): it shows the
// channel the lists moved to and waits for its first picture. Whether the channel is held
// back for the viewer is the engine's decision (broadcast/si/restriction.h).
//
// The engine (the lists' records, the guide, the tuning state, the reminders, the
// recorder), the phone and the viewing screen's record (view_state.h) it calls itself;
// the popups, the channel lists and the owner's background it is lent (ChannelPanelLent).
//
// Everything runs on the main GUI thread. The panel draws into the viewing screen's
// back buffer; the viewing screen owns the one the program draws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"
#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/tuning.h"

class ViewPanel;

namespace ui {

class CBitmapImage;
class CTextLabel;

// Layout flag bits (paint's result).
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

// Main-window timers.
inline constexpr uintptr_t kPanelTimerHide = 3;    // 3000 ms while open
inline constexpr uintptr_t kPanelTimerScroll = 4;  // 100 ms while a text scrolls

// ---- the tables of the layout ----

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

// The guide's start times and the watch reminders, as a start alarm asks them (start
// times as six fields: year, month, day, hour, minute, second).
class StartAlarmStore {
public:
    virtual ~StartAlarmStore() = default;
    // The start of a programme; the fields stay as they are when the guide lacks it.
    virtual void epg_event_get(uint32_t channel, uint32_t event_id, uint16_t start[6]) = 0;
    // The slot of the reminder of this programme, or of another one with the same start
    // (*same_event says which); the limit of 20 when there is none.
    virtual int reminder_find_by_time(uint32_t channel, uint32_t event_id, const uint16_t start[6],
                                      int* same_event) = 0;
    // The slot of the watch reminder of a programme; negative when none.
    virtual int reminder_find(uint32_t channel, uint32_t event_id) = 0;
    // The number of reminders the table counts.
    virtual int reminder_count() = 0;
    // The slot the reminder went to (the limit of 20 when none was free, negative on failure).
    virtual int reminder_add(uint32_t channel, uint32_t event_id, const uint16_t start[6]) = 0;
    virtual void reminder_remove(int slot) = 0;
    virtual void reminder_replace(uint32_t channel, uint32_t event_id, const uint16_t start[6], int slot) = 0;
};

// The store's watch reminders and the guide's start times, where the panel keeps its
// start alarms unless it is lent others.
StartAlarmStore& store_start_alarms();

// What the screen that owns the panel lends it: the program's popups and channel lists
// and its own background. Each outlives the panel; one not lent is left out (no popup is
// shown and none is answered, the keys move through no list, the store's reminders keep
// the start alarms, no background is shown).
struct ChannelPanelLent {
    Popups* popups = nullptr;
    ChannelLists* lists = nullptr;
    StartAlarmStore* start_alarms = nullptr;
    // The owner's background: 0 cleared, 3 the audio background.
    std::function<void(int kind)> show_background;
};

struct PanelChannel {
    int32_t index = 0;        // in the current list
    uint32_t service = 0;     // channel number
    int32_t event_index = 0;  // 0 present, 1 following
    uint32_t event_id = 0;
};

// The panel. The viewing screen owns the one the program draws and lends it to the
// screens that share its texts and its start alarms (the guide sets the start-alarm title
// the popup shows, and keeps its alarms in the panel's reminders).
class CChannelPanel {
public:
    CChannelPanel();
    ~CChannelPanel();
    CChannelPanel(const CChannelPanel&) = delete;
    CChannelPanel& operator=(const CChannelPanel&) = delete;

    // What the owner lends the panel (ChannelPanelLent), before it is drawn.
    void lend(ChannelPanelLent lent);
    // Builds the drawing resources; draws into back_dc and runs its timers on main_window.
    void init(plat::res::Module res, plat::win::Hwnd main_window, plat::gdi::Hdc back_dc);
    void free();

    // 1 when the present programme is above the viewing-rating level.
    int rating_locked();
    // A selection of the channel lists, before the engine tunes it: the panel loads the
    // channel the lists moved to and waits for its first picture (a forced selection
    // leaves the wait as it is; a held-back one ends it).
    void change_channel(const si::ChannelSelection& selection);
    // Reloads the current channel's programmes.
    void load();

    // The first picture of a service.
    void open(plat::gdi::Hdc dc);
    // Opens the panel on the current channel.
    void show(plat::gdi::Hdc dc);
    // Closes the panel (an audio-only service keeps its status line).
    void refresh(plat::gdi::Hdc dc, int invalidate);
    // Draws the panel; the layout flags.
    uint32_t paint(plat::gdi::Hdc dc, int invalidate);
    // Draws the details page.
    void paint_list(plat::gdi::Hdc dc, int invalidate);
    // Draws the audio-only status line.
    void draw_status(plat::gdi::Hdc dc, int invalidate);
    // A programme update of a service (event_byte: the update's event byte).
    void tune_selected(plat::gdi::Hdc dc, uint32_t service, uint32_t event_byte, int invalidate);

    // Input: 1 when taken.
    int key_down(plat::gdi::Hdc dc, uint32_t key);
    int pen_down(plat::gdi::Hdc dc, int x, int y);
    int pen_up(plat::gdi::Hdc dc, int x, int y);
    // Releases the pressed control (a cancelled stroke).
    void pen_move(plat::gdi::Hdc dc);
    void on_timer(plat::gdi::Hdc dc, uintptr_t timer_id);

    // The start alarm of the looked-at programme.
    void toggle_alarm(plat::gdi::Hdc dc);
    // The guide's start times and the watch reminders the panel's start alarms use (the
    // lent ones, else the store's); a screen the panel is lent to sets and marks its alarms there, so each
    // sees the other's.
    StartAlarmStore& start_alarms();
    // Asks about the reservation of the following programme (set 1) or its cancelling
    // (set 0): 1 when the user confirmed.
    int check_record_file(int set);
    // The viewing screen shows a full picture behind the panel (black replaces the
    // background picture).
    void set_flag(int value);

    // With which 1: the present programme's event id and the current service; with 0:
    // the looked-at programme's and service.
    uint32_t get_event_id(int which) const;
    uint32_t get_service(int which) const;
    // The present programme's name; the looked-at programme's text coded '2'; the
    // start-alarm title; the present programme's texts coded '2' and '1' (CP949).
    std::string event_name() const { return m_present_name; }
    std::string list_item() const;
    std::string text_a() const { return m_alarm_title; }
    std::string text_b() const { return m_record_texts[0]; }
    std::string text_c() const { return m_record_texts[1]; }
    // The start-alarm title the start-alarm popup shows.
    void set_text_a(const std::string& text) { m_alarm_title = text; }

    // The viewing screen's hold on the panel's state: open over the tuning slides, the
    // tuning wait ended by a notice, the details page left.
    bool is_open() const { return m_open; }
    plat::gdi::Hdc back_dc() const { return m_back_dc; }
    void mark_open() { m_open = true; }
    bool tuning_pending() const { return m_tuning_pending; }
    void clear_tuning_pending() { m_tuning_pending = false; }
    void clear_details() { m_details_page = false; }

    // What tests and the viewing screen's adapter read.
    const ChannelPanelLent& lent() const { return m_lent; }
    const PanelChannel& current() const { return m_current; }
    const PanelChannel& looked() const { return m_looked; }
    uint32_t current_kind() const { return m_current_kind; }  // 1 audio only, 2 video
    uint32_t following_id() const { return m_following_id; }
    uint32_t layout_flags() const { return m_layout_flags; }
    uint32_t last_event() const { return m_last_event; }
    bool details_page() const { return m_details_page; }
    const std::vector<std::string>& detail_lines() const { return m_detail_lines; }
    const PanelButtons& buttons() const { return m_buttons; }
    const PanelEvents& current_events() const { return m_cur_events; }
    const std::string& channel_name() const { return m_channel_name; }
    // The following programme's texts coded '2' and '1', which name its reservation.
    const std::string& following_text(int which) const { return m_record_texts[2 + (which ? 1 : 0)]; }

private:
    struct Bitmaps;
    struct Hit;

    plat::gdi::Hdc input_dc(plat::gdi::Hdc dc) const { return m_back_dc ? m_back_dc : dc; }
    void load_events(uint32_t channel, PanelEvents* e);
    bool details_available(uint32_t channel, uint32_t event_id);
    bool is_music(uint32_t channel);
    bool looking_other() const { return m_looked.service != m_current.service; }
    // The closed panel of an audio-only service keeps its status line, whose reservation
    // button takes the pen.
    bool status_line_shown() const { return !m_open && m_current_kind == 1; }
    void status_line_action(plat::gdi::Hdc dc, int32_t element);
    bool look_step(bool next);
    const Hit* hit_at(int x, int y) const;

    // Drawing.
    CBitmapImage& image(uint32_t id);
    plat::gdi::Rect draw_bitmap(plat::gdi::Hdc dc, uint32_t id, int right, int y);
    int bitmap_width(uint32_t id);
    CTextLabel& label(int height);
    int measure(int height, const std::string& cp949);
    void draw_text(plat::gdi::Hdc dc, int x, int y, int width, int height, plat::gdi::ColorRef colour,
                   const std::string& cp949);
    std::string fit(int height, const std::string& text, int width, bool* cut = nullptr);
    void add_hit(int32_t code, const plat::gdi::Rect& r, bool enabled);
    void draw_button(plat::gdi::Hdc dc, int32_t code, uint32_t normal, uint32_t pressed, int right, int y,
                     const char* text, bool enabled, int label_height = 34);
    void invalidate_panel();
    void draw_background(plat::gdi::Hdc dc);
    std::string programme_line(bool music, int e) const;
    std::string time_line(bool music, int e) const;
    void start_timers();
    void kill_timers();

    Popups& popups();
    ChannelLists& channel_lists();

    ChannelPanelLent m_lent;
    plat::res::Module m_res = 0;
    plat::win::Hwnd m_main_window = 0;
    plat::gdi::Hdc m_back_dc = 0;

    uint32_t m_layout_flags = 0;
    bool m_background_shown = false;
    bool m_open = false;
    bool m_tuning_pending = false;
    bool m_details_page = false;
    bool m_guide_has_events = false;
    uint32_t m_last_event = 255;

    PanelChannel m_current;
    uint32_t m_current_kind = 0;  // 1 audio only, 2 video (the list entry's kind)
    uint32_t m_present_id = 0, m_following_id = 0;
    PanelChannel m_looked;

    std::string m_present_name;
    std::string m_looked_line;
    std::string m_channel_name;
    std::string m_alarm_title;      // shown by the start-alarm popup
    std::string m_record_texts[4];  // present '2', '1'; following '2', '1'

    PanelEvents m_cur_events;   // the current channel (rating check, recording names)
    PanelEvents m_look_events;  // the looked-at channel (drawing)

    std::vector<std::string> m_detail_lines;
    int32_t m_first_detail_line = 0;

    int32_t m_pressed = kElNone;
    PanelWidths m_widths{640, 640};
    PanelButtons m_buttons;

    // Drawing resources (loaded by init).
    std::unique_ptr<Bitmaps> m_bitmaps;
};

// The panel as the viewing screen reaches it (ui/screens/view_parts.h). The panel
// outlives it. The programme's time the screen follows is not the panel's to keep: the
// view keeps the present programme's end itself.
std::unique_ptr<ViewPanel> channel_panel_view(CChannelPanel& panel);

// A start alarm for a programme, asked and reported through the start-alarm popup:
// adds, cancels or replaces a watch reminder of the store. The result is the report
// given (1, 2, 11, 12, 21, 22, 30), 0 when the question was not answered.
int alarm_toggle(StartAlarmStore& store, uint32_t channel, uint32_t event_id,
                 const std::function<int(uint32_t, intptr_t)>& popup);

}  // namespace ui
