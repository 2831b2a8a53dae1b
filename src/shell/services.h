// What the shell asks of the modules below it, one interface per provider: the reception
// engine, the state files (settings and guide), the user-interface toolkit, and the
// recorder. Every operation is pure virtual, so an implementation that leaves one out does
// not compile; the program's wiring (src/app) hands the shell one implementation of each,
// and the shell refuses to start without one (shell_unconnected_seams).
//
// What every screen shares as well (the tuning state, the media and the video window, the
// popups, the channel lists) is not asked here: the wiring lends the shell the same
// providers it lends the screens (ShellConfig).
//
// The shell implements each with the real modules (ShellEngine, ShellFiles, ShellToolkit,
// ShellRecording below); the wiring derives from them where it listens in (the headless
// report), and the shell's tests give doubles.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/win/win.h"

// The user settings words the shell reads: 50 sound mode, 62 backlight state, 67..71
// equaliser, and the saved display mode (word index kSettingDisplayMode).
inline constexpr int kSettingSoundMode = 50;
inline constexpr int kSettingBacklight = 62;
inline constexpr int kSettingEqualiser = 67;  // five words, 67..71
inline constexpr int kSettingDisplayMode = -1;

inline constexpr uint32_t kRecordIdle = 0;
inline constexpr uint32_t kRecordActive = 2;

inline constexpr int kMsgBoxNotice = 0;
inline constexpr int kMsgBoxYesNo = 1;

// Popup types the shell shows.
inline constexpr uint32_t kPopupGuideNotSaved = 0xC01C;

// The reception engine as the start-up, the start of the TV view and the shut-down use
// it: the device, the locks, the stop of the media, the display layer, the event threads
// and the audio power profile, and the service the start of the TV view tunes.
class ShellReception {
public:
    virtual ~ShellReception() = default;
    // The receiver: 1 when open.
    virtual int device_open() = 0;
    virtual int device_close() = 0;
    // Locks of the demultiplexer, the media control and the PES framing.
    virtual void demux_lock_create() = 0;
    virtual void media_lock_create() = 0;
    virtual void pes_lock_create() = 0;
    virtual void demux_lock_close() = 0;
    virtual void media_lock_close() = 0;
    virtual void pes_lock_close() = 0;
    virtual void media_stop_all() = 0;
    // Display layer: open at window creation (nonzero on success), close at shut-down.
    virtual int display_open(plat::win::Hwnd window) = 0;
    virtual void display_close() = 0;
    virtual void display_enable(int on) = 0;
    // The wave driver's audio power profile and the remote-control (AVRCP) reader.
    virtual void audio_power_init() = 0;
    virtual void audio_power_set(uint32_t sound_mode, const std::array<uint32_t, 5>& equaliser) = 0;
    virtual void audio_power_restore() = 0;
    virtual void avrcp_start() = 0;
    virtual void avrcp_stop() = 0;
    // Start of the TV view: clears byte 40 of the store header; the service classes.
    virtual void store_clear_received() = 0;
    virtual int chan_type_is_x0(int service_id) = 0;  // video service
    virtual int chan_type_is_x1(int service_id) = 0;  // audio service
    // Sets the tuning mode flags and the current service id before the first tuning.
    virtual void set_alarm_service(uint8_t mode_flags, int service_id) = 0;
};

// The files that keep the broadcast state across runs, and the user settings in them.
class ShellStateFiles {
public:
    virtual ~ShellStateFiles() = default;
    // "EPGSetting.dat": load gives 1 when it read the file.
    virtual int epg_setting_load() = 0;
    virtual void epg_setting_save() = 0;
    // "EPG.dat": 1 on success.
    virtual int epg_file_load() = 0;
    virtual int epg_file_save() = 0;
    // The guide-changed flag of the section handlers.
    virtual uint32_t epg_changed() = 0;
    virtual void epg_changed_clear() = 0;
    // A word of the user settings (kSetting...).
    virtual uint32_t user_setting(int word) = 0;
};

// The user-interface toolkit: message boxes before the main window exists, the display
// orientation, full screen, and the window of the popup shown now.
class ShellUi {
public:
    virtual ~ShellUi() = default;
    // kind 0 notice / 1 yes-no; time-out in ms (0: none). 1 = first button (yes), else 2.
    virtual int msgbox_run(int kind, const std::u16string& title, const std::u16string& text, uint32_t timeout_ms) = 0;
    // Puts the display back to its default orientation when it is not.
    virtual void reset_orientation() = 0;
    // Nonzero when interactive prompts are suppressed (then nothing else happens).
    virtual int make_fullscreen(plat::win::Hwnd window) = 0;
    // The window of the popup shown now, 0 when none.
    virtual plat::win::Hwnd popup_window() = 0;
};

// The recorder: whether a recording runs (the close sequence finishes it first).
class ShellRecorder {
public:
    virtual ~ShellRecorder() = default;
    virtual uint32_t record_state() = 0;  // kRecordIdle / kRecordActive
};

// ---- the shell's implementations with the real modules ----

class ShellEngine : public ShellReception {
public:
    int device_open() override;
    int device_close() override;
    void demux_lock_create() override;
    void media_lock_create() override;
    void pes_lock_create() override;
    void demux_lock_close() override;
    void media_lock_close() override;
    void pes_lock_close() override;
    void media_stop_all() override;
    int display_open(plat::win::Hwnd window) override;
    void display_close() override;
    void display_enable(int on) override;
    void audio_power_init() override;
    void audio_power_set(uint32_t sound_mode, const std::array<uint32_t, 5>& equaliser) override;
    void audio_power_restore() override;
    void avrcp_start() override;
    void avrcp_stop() override;
    void store_clear_received() override;
    int chan_type_is_x0(int service_id) override;
    int chan_type_is_x1(int service_id) override;
    void set_alarm_service(uint8_t mode_flags, int service_id) override;
};

class ShellFiles : public ShellStateFiles {
public:
    int epg_setting_load() override;
    void epg_setting_save() override;
    int epg_file_load() override;
    int epg_file_save() override;
    uint32_t epg_changed() override;
    void epg_changed_clear() override;
    uint32_t user_setting(int word) override;
};

// The toolkit's message box, orientation and full-screen calls, and its popup host's window.
class ShellToolkit : public ShellUi {
public:
    int msgbox_run(int kind, const std::u16string& title, const std::u16string& text, uint32_t timeout_ms) override;
    void reset_orientation() override;
    int make_fullscreen(plat::win::Hwnd window) override;
    plat::win::Hwnd popup_window() override;
};

class ShellRecording : public ShellRecorder {
public:
    uint32_t record_state() override;
};
