// What the user-interface thread's pieces share: the id of the view shown inside the
// overlay window, the pen-down and long-press flags, and the remote key numbers. All of
// it is touched on the main GUI thread only.
#pragma once

#include <cstdint>

namespace ui {

// The view shown inside the overlay window.
enum ViewId : int32_t {
    kViewNone = 0,
    kViewGuideChannels = 10,
    kViewStorageBox = 11,
    kViewMail = 12,
    kViewSettingsMenu = 13,
    kViewGuideSchedule = 50,
    kViewDeleteSelection = 52,
    kViewRecordingPreview = 53,
    kViewPicture = 54,
    kViewSettingsPage = 55,
    kViewPlayback = 101,
};

// Remote key numbers (lParam of the remote key-down, long and key-up messages).
enum RemoteKey : uint32_t {
    kRemoteClose = 1,
    kRemoteNext = 2,
    kRemotePrevious = 3,
    kRemoteVolumeUp = 4,
    kRemoteVolumeDown = 5,
    kRemoteCamera = 6,  // camera, or record
    kRemoteFavourite = 7,
};

struct UiShared {
    int32_t current_view = kViewNone;
    bool pen_down = false;    // set by a pen-down, cleared at pen-up
    bool long_press = false;  // set on the first long press of a remote key, cleared at key-up
};

// The one record of the program (tests reset it with ui_shared() = {}).
UiShared& ui_shared();

}  // namespace ui
