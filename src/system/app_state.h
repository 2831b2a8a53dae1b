// The program's one global record of handles and flags. The start-up fills it; every
// thread that posts WM_DMB_EVENT reads mainWindow from it; the power, overlay and media
// threads read the flags without a lock, so each word is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/seam.h"

// Application power state (read by the backlight calls and the shut-down).
inline constexpr uint32_t kAppPowerAwake = 0;
inline constexpr uint32_t kAppPowerSleeping = 1;
inline constexpr uint32_t kAppPowerPoweringDown = 2;

struct AppState {
    // Registry-notification handles.
    std::atomic<uint32_t> notifyEtiquette{0};
    std::atomic<uint32_t> notifyActiveApp{0};
    std::atomic<uint32_t> notifyMediaPlaying{0};
    std::atomic<uint32_t> notifyActiveBubble{0};
    std::atomic<uint32_t> notifyEarjack{0};
    std::atomic<uint32_t> notifyBluetooth{0};
    std::atomic<uint32_t> notifyPhoneStatus{0};
    // The window in front (main, overlay, popup or number pad) and the main window.
    std::atomic<uint32_t> topWindow{0};
    std::atomic<uint32_t> mainWindow{0};
    std::atomic<uintptr_t> resourceLibrary{0};
    std::atomic<uintptr_t> instance{0};
    std::atomic<uint32_t> selectState{0};  // channel selection: 1, 2 or 3
    std::atomic<uint32_t> covered{0};      // another program's window covers ours
    // Registered remote-control message ids.
    std::atomic<uint32_t> rcKeyDown{0};
    std::atomic<uint32_t> rcKeyLong{0};
    std::atomic<uint32_t> rcKeyUp{0};
    std::atomic<uint32_t> rcKeyUpFail{0};
    std::atomic<uint32_t> shutDownDone{0};
    std::atomic<uintptr_t> instanceMutex{0};
    std::atomic<uint32_t> closeGuard{0};  // 1 for 2 seconds after message 0x3FF
    // Words the threads and screens share.
    std::atomic<uint32_t> powerState{kAppPowerAwake};  // kAppPower*
    std::atomic<uint32_t> sleeping{0};
    std::atomic<uint32_t> alreadyReceived{0};
    std::atomic<uint32_t> noDeviceId{0};
    std::atomic<uint32_t> launchMode{0};  // nonzero: started with the product option
    std::atomic<uint32_t> alarmServiceId{0};
    std::atomic<uint32_t> screenStage{0};
    std::atomic<uint32_t> background{0};
    std::atomic<uint32_t> resumePending{0};
    std::atomic<uintptr_t> overlayContext{0};
    std::atomic<uint32_t> openPad{0};
    std::atomic<uint32_t> displaySuspended{0};
};

// The record in use: the engine records' own while they live (engine::Records connects it),
// else the module's stand-in.
plat::Seam<AppState>& app_state_seam();
inline AppState& app_state() { return *app_state_seam(); }
// Every word of the record in use back to zero (tests).
void app_state_reset();

// The phone is awake and no other program's window covers ours (a call): the program
// may hold the backlight.
inline bool app_awake()
{
    return app_state().powerState.load() == kAppPowerAwake && app_state().covered.load() == 0;
}

// Private window messages of the main window.
inline constexpr uint32_t WM_CLOSE_GUARD = 0x3FF;
inline constexpr uint32_t WM_DMB_EVENT = 0x900;
inline constexpr uint32_t WM_QV_SECOND_INSTANCE = 0x902;
inline constexpr uint32_t WM_QV_ACTIVE_APP = 0x903;
inline constexpr uint32_t WM_QV_PHONE_STATUS = 0x904;
inline constexpr uint32_t WM_QV_BUBBLE = 0x905;
inline constexpr uint32_t WM_QV_BLUETOOTH = 0x906;
inline constexpr uint32_t WM_QV_START_VIEW = 0x907;
inline constexpr uint32_t WM_QV_MEDIA_PLAYING = 0x90A;
inline constexpr uint32_t WM_QV_ETIQUETTE = 0x90B;
inline constexpr uint32_t WM_QV_EARJACK = 0x90C;

// WM_DMB_EVENT codes (wParam).
enum DmbEvent : uint32_t {
    DMBEVT_SERVICE_CHANGED = 0x1000,
    DMBEVT_PLAYBACK_STARTED = 0x1001,
    DMBEVT_CAPTURE_START = 0x1003,
    DMBEVT_CAPTURE_SELECT = 0x1004,
    DMBEVT_CAPTURE_SAVED = 0x1005,
    DMBEVT_CAPTURE_NO_MEMORY = 0x1006,
    DMBEVT_RECORD_START = 0x1007,
    DMBEVT_RECORD_STOP = 0x1008,
    DMBEVT_LIVE_SUSPEND = 0x1009,
    DMBEVT_SLEEP_TIMER = 0x100B,
    DMBEVT_CHANNEL_ENTRY = 0x100C,
    DMBEVT_SIGNAL_STATUS = 0x100D,
    DMBEVT_TEST_RECEPTION = 0x100E,
    DMBEVT_REMOTE_KEY_DOWN = 0x1010,
    DMBEVT_REMOTE_KEY_LONG = 0x1011,
    DMBEVT_REMOTE_KEY_UP = 0x1012,
    DMBEVT_DISPLAY_RESUME = 0x1013,
    DMBEVT_RECORD_NO_MEMORY = 0x1014,
    DMBEVT_RECORD_MEMORY_FULL = 0x1015,
    DMBEVT_RECORD_TIME_LIMIT = 0x1016,
    DMBEVT_SOUND_OFF_NOTICE = 0x1017,
    DMBEVT_SOUND_NOTICE_CLOSE = 0x1018,
    DMBEVT_SDT_DONE = 0x2000,
    DMBEVT_SERVICE_LIST_CHANGED = 0x2001,
    DMBEVT_PROGRAMME_UPDATE = 0x2002,
    DMBEVT_SI_PROGRESS = 0x2003,
    DMBEVT_SERVICE_CHECK = 0x2005,
    DMBEVT_PLAYER_COMMAND = 0x2009,
    DMBEVT_CAROUSEL_MODULE_DONE = 0x200C,
    DMBEVT_PANEL_SHOW = 0x200F,
    DMBEVT_TUNE_CANCELLED = 0x2011,
    DMBEVT_SHOW_CHANNEL_LIST = 0x2012,
    DMBEVT_GUIDE_REPAINT = 0x2013,
};

// Codes in [0x1000, 0x3000) go to the viewing screen; the rest are dropped.
inline constexpr bool dmb_event_routed(uint32_t code) { return code >= 0x1000 && code < 0x3000; }
