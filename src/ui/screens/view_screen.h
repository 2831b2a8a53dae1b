// The live viewing screen: the one object behind the full-screen main window while live
// TV runs. It owns the 480 x 800 back buffer every element is drawn into, the control bar
// of the live picture (recording indicator and Stop button, capture thumbnails, sleep-timer
// read-out), the backgrounds shown while tuning or for a radio service, and reaches the
// status strip, channel panel, signal monitor and overlay window it lives with. The main
// window procedure routes keys, the pen, paint, timers, commands, phone notifications and
// the program's events (WM_DMB_EVENT) to it.
//
// The screen calls the reception engine (broadcast/si) and the recorder itself. What it
// shares with the other screens (the channel lists, the tuning state, the media, the
// popups) and what it asks of the program comes through ViewServices: the program's
// wiring fills it, tests with recording doubles. An empty function does nothing and
// answers 0.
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
#include "ui/screens/view_parts.h"
#include "ui/screens/channel_panel.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/tuning.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/panel.h"

// The pieces the screen lives with (view_parts.h). Each one not given is the toolkit's
// own: the screen builds the status strip, channel panel, overlay window and signal
// monitor it owns, and uses the toolkit's popups and flick detector. Given ones outlive
// the screen.
struct ViewParts {
    ViewPopups* popups = nullptr;
    ViewGestures* gestures = nullptr;
    ViewOverlay* overlay = nullptr;
    ViewStrip* strip = nullptr;
    ViewPanel* panel = nullptr;
    ViewMonitor* monitor = nullptr;
};

struct ViewServices {
    // The program's channel lists, tuning state, media and popups (ui/toolkit), lent;
    // each outlives the screen. Without them nothing is listed, tuned or played and a
    // popup runs on the toolkit's popup host. The scan, test reception, the services'
    // facts, the recorder, the watch reminders, the guide's texts, carousel files and the
    // received item the screen takes from the engine (broadcast/si, the recorder) itself.
    ui::ChannelLists* lists = nullptr;
    ui::Tuning* tuning = nullptr;
    ui::MediaView* media = nullptr;
    ui::Popups* popups = nullptr;
    ViewParts parts;
    // Called for every key the screen takes for a channel change (37 or 39).
    std::function<void(uint32_t vk)> on_channel_key;
    // The display layer on or off.
    std::function<void(int on)> display_enable;
    // Told each step with the engine that the person follows, as one line: the scan
    // begun and done, test reception, a recording started, kept or not.
    std::function<void(const std::string& line)> on_step;
};

// Main-window timers of the screen.
enum ViewTimer : uintptr_t {
    kTimerClock = 1,        // 1000 ms: call end, reminders, sleep timer, strip, monitor
    kTimerSlide = 2,        // 400 ms: the next background picture
    kTimerPanelHide = 3,    // 3000 ms: the channel panel hides
    kTimerPanelScroll = 4,  // 100 ms: the panel's scrolling text
    kTimerCaptureGrab = 5,  // 300 ms: one capture picture
    kTimerCaptureSave = 6,  // 100 or 1000 ms: the captures saved or discarded
    kTimerRecordLine = 7,   // 300 ms: the recording time line
    kTimerIdleReset = 8,    // 4500 ms: the system's idle timer
    kTimerProgramme = 9,    // the programme boundary
    kTimerTouchIdle = 14,   // 5000 ms: leave the touch display mode
    kTimerReminder = 15,    // 10000 ms: reminder vibration, then the bubble removed
    kTimerBluetoothAudio = 16,
    kTimerRemoteRepeat = 18,  // 300 ms: a held remote key repeats
    kTimerNoSignalExit = 19,
};

// The image font file: the channel pictures and the audio backgrounds as whole JPEG
// files at fixed places {byte offset, byte length}. The build draws it (tools/imgfont)
// and the program puts it into the phone when the phone has none.
inline constexpr char16_t kFontFile[] = u"\\Windows\\img_sdmb.fnt";
struct FontPicture {
    uint32_t offset, length;
};
inline constexpr FontPicture kFontChannelPictures[4] = {{296, 14446}, {14744, 14485}, {29232, 14446}, {43680, 14494}};
inline constexpr FontPicture kFontBackgrounds[14] = {{136988, 26951}, {163940, 27316}, {191256, 26401}, {217660, 27130},
                                                     {244792, 26517}, {271312, 26770}, {298084, 27076}, {325160, 27150},
                                                     {352312, 27415}, {407036, 26799}, {433836, 26173}, {460012, 26152},
                                                     {486164, 26396}, {512560, 26867}};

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
        kPopupNoSuchChannel = 0xC01D,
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
    // The phone's volume worker passed a side volume key back: one step, with the volume
    // bar when the overlay window can show it (step +1 up, -1 down).
    void volume_key(int step);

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
    // The channel panel this screen owns (the program's popups, channel lists and guide
    // reach it here).
    ui::CChannelPanel& channel_panel() { return m_panel; }
    const ImageList& channel_pictures() const { return m_channel_pictures; }
    const ImageList& received_item() const { return m_received; }
    const ImageList* slide_list() const { return m_slides; }
    int slide_index() const { return m_slide_index; }

    // The control bar's places: a capture row's thumbnail frame and the Stop button (the
    // bitmaps' rectangles once loaded, else the places they are laid out at).
    plat::gdi::Rect thumbnail_rect(int slot) const;
    plat::gdi::Rect stop_button_rect() const;
    int thumbnail_button_state(int slot) const { return m_thumb_buttons[slot].get_state(); }
    int stop_button_state() const { return m_stop_button.get_state(); }

    // Picture loading (storage folder pictures and the image font file).
    void load_channel_images(int force);
    void load_font_images();
    void delete_banner_images();

private:
    ui::ChannelLists& lists();
    ui::Tuning& tuning();
    ui::MediaView& media();
    ViewPopups& popups();
    ViewGestures& gestures();
    ViewOverlay& overlay();
    ViewStrip& strip();
    ViewPanel& panel();
    ViewMonitor& monitor();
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
    // The recording ended (with the step said); 1 when its file was kept.
    int stop_recorder(uint32_t reason);
    void step(const std::string& line);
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
    // The channel panel: drawn by this screen unless it was given one, and lent to the
    // guide and to the program's popups and channel lists.
    ui::CChannelPanel m_panel;
    std::unique_ptr<ui::CTBMenu> m_overlay;
    // The parts over the pieces the screen built (when it was given none).
    std::unique_ptr<ViewStrip> m_own_strip;
    std::unique_ptr<ViewPanel> m_own_panel;
    std::unique_ptr<ViewOverlay> m_own_overlay;
    std::unique_ptr<ViewMonitor> m_own_monitor;
    void build_parts();
    plat::gdi::Hdc m_back_dc = 0;
    plat::gdi::Hbitmap m_back_bitmap = 0;
    plat::gdi::Hgdiobj m_old_bitmap = 0;
    plat::gdi::Hbrush m_key_brush = 0;
    plat::gdi::Hbrush m_black_brush = 0;
    int m_pressed = 0;              // 0 none, 1 strip, 2 Stop, 3 sleep area, 7..9 thumbnail
    bool m_flick = false;           // a pen-down that hit nothing tracks a flick
    bool m_remote_pressed = false;  // an OEM_RC_KEYDOWN reached the main window
    bool m_remote_long = false;     // a long press happened since
    bool m_scanning = false;        // a scan this screen started has not ended
    void end_scan();
    // Pictures.
    ImageList m_channel_pictures;
    ImageList m_received;         // at most one entry; empty bytes: a text item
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
