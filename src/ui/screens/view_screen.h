// The live viewing screen: the one object behind the full-screen main window while live
// TV runs. It owns the 480 x 800 back buffer every element is drawn into, the control bar
// of the live picture (recording indicator and Stop button, capture thumbnails, sleep-timer
// read-out), the backgrounds shown while tuning or for a radio service, and reaches the
// status strip, channel panel, signal monitor and overlay window it lives with. The main
// window procedure routes keys, the pen, paint, timers, commands, phone notifications and
// the program's events (WM_DMB_EVENT) to it.
//
// What the screen asks of the reception engine, the recorder and the other screens goes
// through ViewServices: the program's wiring fills it with the real modules, tests with
// recording doubles. An empty function does nothing and answers 0.
//
// Files: view_screen.cpp (construction, drawing, backgrounds, pictures, phone and sound
// members), view_dispatch.cpp (the program's events), view_input.cpp (keys, pen, remote
// keys, timers), view_capture.cpp (captures and recordings).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"
#include "ui/screens/signal_monitor.h"
#include "ui/screens/view_interface.h"
#include "ui/screens/channel_panel.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/status_strip.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/panel.h"

// The reception engine: channel lists, tuning state, media control, the store.
struct ViewEngine {
    // Next (1) or previous (0) service of the current list, tuned.
    std::function<int(int up)> chlist_step;
    // The next (1) or previous (0) list mode (video, audio, premium).
    std::function<int(int forward)> chlist_next_mode;
    // Starts a full channel scan. At its end scan_adopt builds the lists from its result
    // (unless the re-reception page has built them already, build_lists false) and
    // reports the end.
    std::function<int()> chlist_rescan;
    std::function<void(bool build_lists)> scan_adopt;
    std::function<int()> chlist_tune_default;
    // Selects and tunes a service by its number.
    std::function<int(uint32_t service, int force)> chlist_select_service;
    // The next favourite channel; 4096 when there are no favourites.
    std::function<int()> chlist_select_favourite;
    // Rebuilds the lists from the received service table; the result word (nonzero: the
    // current service is no longer listed).
    std::function<int()> chlist_rebuild;
    // Back to the service watched before; 2 when the channel list is to be shown.
    std::function<int()> chlist_restore_previous;
    // The service table is complete: stop the section filters and re-read the list.
    std::function<void()> si_filters_stop;
    // Tuning state: kind word of a service waiting to come on air (0 none, 1 audio only,
    // 2 video), mode flags (bit 0 audio, bit 1 video, bit 2 not receivable, bit 3 rescan), current service number, the one saved for a
    // list change; keep_previous keeps the current service for chlist_restore_previous.
    std::function<uint32_t()> current_kind;
    std::function<void(uint32_t)> set_current_kind;
    std::function<uint32_t()> mode_flags;
    std::function<void(uint32_t)> set_mode_flags;
    std::function<uint32_t()> current_service;
    std::function<void(uint32_t)> set_current_service;
    std::function<uint32_t()> saved_service;
    std::function<void()> keep_previous;
    // Fixed-channel reception without SI (no device identity).
    std::function<void()> start_test_reception;
    // Media state (1 started, 2 playing) and its change; stop (kind 1: the player).
    std::function<uint32_t()> media_state;
    std::function<void(uint32_t)> media_set_state;
    std::function<void(uint32_t kind)> media_stop_timer;
    std::function<void()> media_start_audio_only;
    // Services: restricted channel, recordable type, radio type (0x82, 0x88, ...), name (CP949).
    std::function<int(uint32_t service)> service_restricted;
    std::function<int(uint32_t service)> service_not_recordable;
    std::function<int(uint32_t service)> service_is_music;
    std::function<std::string(uint32_t service)> service_name;
    // The video window's mode (4 restores the previous one).
    std::function<void(uint32_t mode)> video_set_mode;
    // The engine's no-device-id word and the guide-changed word.
    std::function<void(uint32_t)> set_no_device_id;
    std::function<void()> guide_changed;
    // Watch reminders: whether the store's clock is valid; expiring the passed ones; the
    // slots in use; removing one; a programme's title and text (CP949; false when the
    // guide does not know the programme).
    std::function<bool()> clock_valid;
    std::function<void()> reminder_expire;
    struct ReminderSlot {
        int slot = 0;
        uint32_t service = 0, event = 0;
        uint32_t start = 0;  // seconds since 1980
        uint16_t fields[6] = {};  // year, month, day, hour, minute, second
    };
    std::function<std::vector<ReminderSlot>()> reminder_slots;
    std::function<void(int slot)> reminder_remove;
    std::function<bool(uint32_t service, uint32_t event, std::string* title, std::string* text)> event_text;
    // The carousel download slot's files, written out and the slot freed; true when a
    // file was written (view_dispatch.cpp does the writing through carousel_take).
    struct CarouselFile {
        std::string folder, name;   // from the broadcast (CP949)
        std::vector<uint8_t> data;  // gzip stream
    };
    // Takes the next file of the slot out of it under the demultiplexer's lock (false when
    // none is left or the slot is not a file carousel); carousel_release frees the slot
    // and answers whether every slot is now free.
    std::function<bool(int slot, CarouselFile* out)> carousel_take;
    std::function<bool(int slot)> carousel_release;
    std::function<void(const std::u16string& path)> inbox_add_file;
    // Received item of the content directory: kind 3 a file (path), kind 2 a text.
    struct ReceivedItem {
        int kind = 0;
        std::u16string path;
        std::string title, body;  // CP949
    };
    std::function<bool(ReceivedItem* out)> received_item;
    std::function<void(const ReceivedItem&)> received_item_to_inbox;
};

// The recorder, as the screen asks it.
class ViewRecorder {
public:
    virtual ~ViewRecorder() = default;
    virtual uint32_t state() = 0;  // 0 idle, 1 starting, 2 recording
    virtual void set_state(uint32_t state) = 0;
    virtual int start() = 0;                // 1 started
    virtual int stop(uint32_t reason) = 0;  // 1 a file was kept
    // Since the recording started, and the size of its file so far.
    virtual uint32_t elapsed_ms() = 0;
    virtual uint32_t file_size() = 0;
    // The two texts of the programme a reserved recording is named after.
    virtual void set_programme_texts(const std::u16string& first, const std::u16string& second) = 0;
};

// The pieces of the screen built by the toolkit: popups, the number pad, the overlay
// window (toolbar, guide, storage box, settings, volume), the status strip, the channel
// panel and the signal monitor. Tests fill what they watch; the screen binds what is
// left empty to the toolkit's own pieces where they exist (popups, number pad, flick
// detector, the notification bubble, and the signal monitor it creates).
struct ViewParts {
    // Popups: the answer (0 first button, 1 second or acknowledged, -1 not shown).
    std::function<int(uint32_t type, intptr_t param)> popup_show;
    std::function<uint32_t()> popup_type;  // of the popup shown, 0 none
    std::function<void()> popup_close;     // closes it as closed
    std::function<int(int mode)> number_pad;
    // Overlay window manager. Absent: overlay_exists answers false.
    std::function<bool()> overlay_exists;
    std::function<void(int state, int sub)> overlay_show;
    std::function<void()> overlay_hide;
    std::function<int()> overlay_state;  // 0 nothing shown
    std::function<plat::win::Hwnd()> overlay_window;
    std::function<void()> overlay_release_pen;
    std::function<void(int)> overlay_set_return_flag;
    std::function<void()> overlay_earjack_changed;
    // The toolkit's flick detector: begin at a pen-down, track a move (the result 1..4:
    // up, down, left, right; 0 none), whether the stroke is a drag, and the gesture at
    // pen-up (3 previous channel, 4 next channel, 1 or 2 vertical).
    std::function<void(int x, int y)> flick_begin;
    std::function<int(int x, int y, int live)> flick_track;
    std::function<bool()> flick_is_drag;
    std::function<int()> flick_take_result;
    // Volume one step up (1) or down (0).
    std::function<void(int up)> volume_step;
    // Status strip.
    std::function<bool()> strip_exists;
    std::function<int(int on, uint32_t bits)> strip_show;
    std::function<bool()> strip_visible;
    std::function<plat::gdi::Rect()> strip_rect;
    std::function<void(plat::gdi::Hdc)> strip_paint;
    std::function<int(plat::gdi::Hdc)> strip_tick;
    std::function<int(plat::gdi::Hdc, int x, int y)> strip_pen_down;
    std::function<int(plat::gdi::Hdc, int x, int y)> strip_pen_up;
    std::function<int()> strip_last_hit;
    // Channel panel.
    std::function<bool()> panel_is_open;
    std::function<void()> panel_open;      // marks it open (tuning)
    std::function<void(plat::gdi::Hdc)> panel_show;
    std::function<void(plat::gdi::Hdc, int)> panel_refresh;
    std::function<void(plat::gdi::Hdc)> panel_paint;
    std::function<void(plat::gdi::Hdc)> panel_paint_audio_status;
    std::function<int(plat::gdi::Hdc, uint32_t vk)> panel_key_down;
    std::function<int(plat::gdi::Hdc, int x, int y)> panel_pen_down;
    std::function<int(plat::gdi::Hdc, int x, int y)> panel_pen_up;
    std::function<void(plat::gdi::Hdc)> panel_release_pressed;
    std::function<void(plat::gdi::Hdc)> panel_on_timer;
    std::function<bool()> panel_tuning_pending;
    std::function<void()> panel_clear_tuning_pending;
    std::function<void()> panel_clear_details;
    std::function<void(bool)> panel_set_background_shown;
    std::function<bool()> panel_rating_locked;
    std::function<void(plat::gdi::Hdc, uint32_t service, uint32_t event)> panel_tune_selected;
    std::function<int32_t()> panel_event_id;
    std::function<uint32_t()> panel_service;
    std::function<std::string()> panel_text_b;  // CP949
    std::function<std::string()> panel_text_c;
    std::function<int(int set)> panel_check_record_file;
    // The present programme's remaining-time point minus the stored programme time, in
    // seconds, and storing the present programme's time.
    std::function<int32_t()> programme_seconds_left;
    std::function<void()> programme_store_time;
    // Signal monitor.
    std::function<bool()> monitor_exists;
    std::function<bool()> monitor_shown;
    std::function<bool()> monitor_full_layout;
    std::function<void(plat::gdi::Hdc, int invalidate)> monitor_paint;
    std::function<void(plat::gdi::Hdc)> monitor_draw_coverage;
    // A status report of the receiver (DMBEVT_SIGNAL_STATUS): paint and serial report.
    std::function<void(plat::gdi::Hdc, uint32_t arg)> monitor_on_status;
    std::function<plat::gdi::Rect()> monitor_rect;
    // The reminder bubble of the phone's shell (title, text), and its removal.
    std::function<void(const std::u16string& title, const std::u16string& text)> bubble_show;
    std::function<void()> bubble_remove;
};

struct ViewServices {
    ViewEngine engine;
    // Outlives the screen. None: nothing records and a recording never starts.
    ViewRecorder* recorder = nullptr;
    ViewParts parts;
    // Called for every key the screen takes for a channel change (37 or 39).
    std::function<void(uint32_t vk)> on_channel_key;
    // The user settings (words of UserSettings) and the user's background picture's name
    // (the 8-bit name of byte 288, bounded by its field; empty when it has none).
    std::function<uint32_t(int word)> user_setting;
    std::function<void(int word, uint32_t value)> set_user_setting;
    std::function<std::string()> user_picture_name;
    // The display layer on or off.
    std::function<void(int on)> display_enable;
};

// Main-window timers of the screen.
enum ViewTimer : uintptr_t {
    kTimerClock = 1,         // 1000 ms: call end, reminders, sleep timer, strip, monitor
    kTimerSlide = 2,         // 400 ms: the next background picture
    kTimerPanelHide = 3,     // 3000 ms: the channel panel hides
    kTimerPanelScroll = 4,   // 100 ms: the panel's scrolling text
    kTimerCaptureGrab = 5,   // 300 ms: one capture picture
    kTimerCaptureSave = 6,   // 100 or 1000 ms: the captures saved or discarded
    kTimerRecordLine = 7,    // 300 ms: the recording time line
    kTimerIdleReset = 8,     // 4500 ms: the system's idle timer
    kTimerProgramme = 9,     // the programme boundary
    kTimerTouchIdle = 14,    // 5000 ms: leave the touch display mode
    kTimerReminder = 15,     // 10000 ms: reminder vibration, then the bubble removed
    kTimerBluetoothAudio = 16,
    kTimerRemoteRepeat = 18, // 300 ms: a held remote key repeats
    kTimerNoSignalExit = 19,
};

class CViewScreen : public ViewScreen {
public:
    static constexpr uint32_t kKeyColour = 0xFF00FF;
    // Virtual keys the screen takes.
    static constexpr uint32_t kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
    static constexpr uint32_t kVkTalk = 114, kVkEnd = 115, kVkVolumeUp = 117, kVkVolumeDown = 118;
    static constexpr uint32_t kVk133 = 133, kVkCamera = 195, kVkRecord = 196;
    // Popup types the screen opens.
    enum : uint32_t {
        kPopupWeakSignal = 4,
        kPopupNotOnAir = 5,
        kPopupRatingLocked = 0x100,
        kPopupMail = 0x300,
        kPopupNoFavourites = 0x1000,
        kPopupReminder = 0x5000,
        kPopupNotRecordable = 0xB001,
        kPopupRecordDone = 0xB002,
        kPopupRecordNoData = 0xB003,
        kPopupRecordNoMemory = 0xB004,
        kPopupRecordMemoryFull = 0xB005,
        kPopupRecordTimeLimit = 0xB006,
        kPopupReservationSet = 0xB008,
        kPopupReservationCancelled = 0xB00A,
        kPopupCaptureSaved = 0xB00C,
        kPopupCaptureNoMemory = 0xB00D,
        kPopupSleep = 0xC007,
        kPopupSoundOff = 0xC00E,
        kPopupSleepReached = 0xC00F,
    };
    // Sub-commands of DMBEVT_PLAYER_COMMAND.
    enum : uint32_t {
        kCmdShowNotice = 5,
        kCmdPanelRefresh = 6,
        kCmdRatingLocked = 0x100,
        kCmdRestrictedTune = 0x200,
        kCmdWatchReminder = 0x5000,
    };

    CViewScreen(plat::win::Hwnd main_window, ViewServices services);
    ~CViewScreen() override;  // view_free
    CViewScreen(const CViewScreen&) = delete;
    CViewScreen& operator=(const CViewScreen&) = delete;

    bool ok() const { return m_back_dc != 0; }

    // ---- what the main window procedure calls ----
    void key_down(plat::gdi::Hdc dc, uint32_t vk) override { view_key_down(dc, vk); }
    void key_up(plat::gdi::Hdc dc, uint32_t vk) override { view_key_up(dc, vk); }
    void pen_down(plat::gdi::Hdc dc, int x, int y) override { view_pen_down(dc, x, y); }
    void pen_up(plat::gdi::Hdc dc, int x, int y) override { view_pen_up(dc, x, y); }
    void pen_move(plat::gdi::Hdc dc, int x, int y) override;
    void reset_pressed(plat::gdi::Hdc dc) override;
    void on_app_message(uint32_t code, uint32_t arg) override;
    void remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key) override { view_remote_key(dc, message, key); }
    int blit_backbuffer(plat::gdi::Hdc dc, int left, int top, int right, int bottom, int mode) override;
    void on_clock_timer(plat::gdi::Hdc dc, uintptr_t id) override;
    void on_menu_command(uint32_t id) override;
    void on_phone_state(uint32_t status) override;
    int check_bubble() override;
    void route_audio() override;
    void apply_etiquette() override;
    void on_earjack() override;
    void load_received_item() override;
    void stop_and_rescan() override;
    void start_test_reception() override;
    void finish_recording(int quiet, int reason) override;
    void show_background(plat::gdi::Hdc dc, int kind, int arg) override;

    // The four input operations with their results (1: taken).
    int32_t view_key_down(plat::gdi::Hdc dc, uint32_t vk);
    int32_t view_key_up(plat::gdi::Hdc dc, uint32_t vk);
    int32_t view_pen_down(plat::gdi::Hdc dc, int x, int y);
    int32_t view_pen_up(plat::gdi::Hdc dc, int x, int y);
    // 0 when the remote key was not taken.
    int view_remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t kind);

    // The event dispatcher (codes already in [0x1000, 0x3000)).
    void on_command(uint32_t code, uint32_t arg);
    // Draws the screen into the back buffer.
    void paint_osd(bool invalidate);
    void kill_osd_timer();
    plat::gdi::Hdc back_dc() const { return m_back_dc; }

    // ---- captures and recordings ----
    void capture_start();
    void capture_select(int slot);
    // 0 saved; -1 no buffer, folder or space; -2 the encoder failed.
    int capture_picture(int slot);
    void start_record();
    void record_button();
    void stop_record();
    void draw_time_info(bool invalidate);
    int set_recording(int set);
    void track_programme();
    void on_programme_boundary();
    void start_programme_record();
    void reset_record_flags(bool all);

    // State for the shell, other screens and tests.
    int capture_stage() const { return m_capture_stage; }
    int grabbed_count() const { return m_grabbed; }
    int background_kind() const { return m_background; }
    int pressed() const { return m_pressed; }
    bool reminder_alert() const { return m_reminder_alert; }
    uint32_t reminder_service() const { return m_reminder_service; }
    const std::string& reminder_title() const { return m_reminder_title; }
    const ImageList& channel_pictures() const { return m_channel_pictures; }
    const ImageList& received_item() const { return m_received; }
    const ImageList* slide_list() const { return m_slides; }
    int slide_index() const { return m_slide_index; }

    // The control bar's places: a capture row's thumbnail frame and the Stop button (the
    // bitmaps' rectangles once loaded, else the places they are laid out at).
    plat::gdi::Rect thumbnail_rect(int slot) const;
    plat::gdi::Rect stop_button_rect() const;
    int thumbnail_button_state(int slot) const { return m_thumb_buttons[slot].state; }
    int stop_button_state() const { return m_stop_button.state; }

    // Picture loading (storage folder pictures and the image font file).
    void load_channel_images(int force);
    void load_font_images();
    void delete_banner_images();

private:
    ViewEngine& eng() { return m_svc.engine; }
    ViewParts& parts() { return m_svc.parts; }
    ViewRecorder& rec();
    // The window keys go to: the active window, else the top window.
    plat::win::Hwnd key_window() const;
    plat::win::Hwnd top_window() const;
    void post_main(uint32_t code, uint32_t arg);
    int popup(uint32_t type, intptr_t param = 0);
    bool overlay_exists();
    bool overlay_shown();
    bool panel_open();
    bool video_service();
    bool audio_service();
    uint32_t recorder_state();
    void channel_step(int up);
    void volume_step(int up);
    void on_player_command(uint32_t arg);
    void on_service_list_changed();
    void on_service_check();
    void on_rating_or_restricted(uint32_t arg);
    void on_watch_reminder();
    void on_carousel_done(int slot);
    void on_remote_event(uint32_t message, uint32_t avrcp_key);
    void clock_tick(plat::gdi::Hdc dc);
    void sleep_tick(plat::gdi::Hdc dc);
    void draw_sleep_labels();
    void grab_tick();
    void save_captures();
    void draw_pip(int slot);
    void draw_thumbnails(bool invalidate);
    void end_recording_popup(int kept);
    void next_slide();
    void show_slide();

    void bind_toolkit();
    void layout_control_bar();
    void draw_thumbnail_button(int slot, bool pressed);
    void draw_stop_button(bool pressed);

    plat::win::Hwnd m_main;
    ViewServices m_svc;
    std::unique_ptr<ui::CSignalMonitor> m_monitor;
    std::unique_ptr<ui::CStatusStrip> m_strip;
    std::unique_ptr<ui::CChannelPanel> m_panel;
    std::unique_ptr<ui::CTBMenu> m_overlay;
    void build_parts();
    plat::gdi::Hdc m_back_dc = 0;
    plat::gdi::Hbitmap m_back_bitmap = 0;
    plat::gdi::Hgdiobj m_old_bitmap = 0;
    plat::gdi::Hbrush m_key_brush = 0;
    plat::gdi::Hbrush m_black_brush = 0;
    int m_pressed = 0;          // 0 none, 1 strip, 2 Stop, 3 sleep area, 7..9 thumbnail
    bool m_flick = false;       // a pen-down that hit nothing tracks a flick
    bool m_remote_pressed = false;  // an OEM_RC_KEYDOWN reached the main window
    bool m_remote_long = false;     // a long press happened since
    bool m_scanning = false;        // a scan this screen started has not ended
    void end_scan();
    // Pictures.
    ImageList m_channel_pictures;
    ImageList m_received;       // at most one entry; empty bytes: a text item
    std::string m_received_text;  // CP949
    int m_background = 0;
    int m_slide_index = 0;
    const ImageList* m_slides = nullptr;
    bool m_first_background = true;
    // Captures.
    int m_capture_stage = 0;  // 0 none, 1 grabbing, 2 choosing
    int m_grabbed = 0;
    // The control bar's widgets: per capture row the thumbnail button, its frame and the
    // chosen / not-chosen marks; the recording indicator's background, mark and Stop button.
    ui::CImageButton m_thumb_buttons[3];
    ui::CBitmapImage m_thumb_frames[3];
    ui::CBitmapImage m_chosen_marks[3];
    ui::CBitmapImage m_unchosen_marks[3];
    ui::CBitmapImage m_record_background;
    ui::CBitmapImage m_record_mark;
    ui::CImageButton m_stop_button;
    // Sleep timer read-out.
    int m_sleep_h = -1, m_sleep_m = -1;
    std::u16string m_sleep_text = u"00:00";
    // Reminders.
    bool m_reminder_alert = false;
    bool m_reminders_expired = false;
    uint32_t m_reminder_service = 0;
    std::string m_reminder_title, m_reminder_text;  // CP949, at most 47 bytes each
    std::string m_reminder_date, m_reminder_time;
    // Programme tracking.
    int32_t m_last_event_id = -1;
    // The recording time line last drawn.
    std::u16string m_time_text = u"00:02";
};

// The sleep area of the control bar.
inline constexpr plat::gdi::Rect kViewSleepArea{340, 570, 428, 710};

// The file a capture of the service is saved as ("\Vexa Store\QV\<name>_NNNN.img", the
// first number from 1 that is free; "TEST" without a name; "\" and "/" left out of the
// name). Empty when every number is taken.
std::u16string view_capture_path(const std::string& service_name_cp949);
