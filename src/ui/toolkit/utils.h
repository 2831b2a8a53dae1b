// Small services the screens, overlays and popups share: the flick detector that turns
// pen moves into a gesture, the notification-bubble message view, full screen, putting
// a rotated display back, and the paging arithmetic of the lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win.h"

namespace ui {

// ---- flick detector ----

// Gestures, as directions in the landscape picture.
enum Flick : int32_t { kFlickNone = 0, kFlickRight = 1, kFlickLeft = 2, kFlickDown = 3, kFlickUp = 4 };

// How far (in pixels, on either axis) the pen must travel before a gesture is decided.
constexpr int32_t kFlickThreshold = 150;

struct FlickState {
    int32_t start_x = 0, start_y = 0;
    int32_t prev_x = 0, prev_y = 0;
    int32_t cur_x = 0, cur_y = 0;  // (0, 0) until the first move
    int32_t active = 0;            // the drag test still holds
    int32_t first_move = 0;        // the direction is not decided yet
    int32_t result = kFlickNone;
};

// The one detector of the program (main thread only).
FlickState& flick_state();

void flick_begin(int32_t x, int32_t y);
// One pen move; answers the gesture so far. eager skips the check that the pen still
// moves away from its previous point.
int32_t flick_track(int32_t x, int32_t y, int32_t eager);
// The direction of the move from the start to the current point.
int32_t flick_is_horizontal(int32_t eager);
int32_t flick_take_result();
// 1 while the pen is being dragged a little (no more than 99 pixels across portrait x).
int32_t flick_is_drag();

// ---- window services ----

// The program's notification class and the id of its message bubble.
inline constexpr char16_t kNotificationClassId[] = u"{9a5d3556-baba-4bbb-9e51-c51935380300}";
constexpr uint32_t kHtmlViewBubbleId = 1030;
constexpr uint32_t kHtmlViewPriority = 0x1B1;  // inform
constexpr uint32_t kHtmlViewFlags = 0x50;      // display on, has a menu
constexpr uint32_t kHtmlViewCmdOk = 106;       // "확인"
constexpr uint32_t kHtmlViewCmdClose = 107;    // "닫기"

// Shows a message as the program's notification bubble, replacing the one shown before.
// The message is HTML body markup: a text from the broadcast goes into it through
// ui_html_escape, so that it shows as it is and cannot add markup of its own.
void ui_html_view_open(std::u16string_view title, std::u16string_view message, plat::win::Hwnd window,
                       uint32_t duration_s);
// The HTML document of a message (body markup).
std::u16string ui_html_of(std::u16string_view message);
// A text with & < > " written as entities.
std::u16string ui_html_escape(std::u16string_view text);

// Moves the window over the whole screen and hides the task bar, input-panel button and
// start icon, unless the phone suppresses interactive prompts. Answers 1 when suppressed.
int32_t ui_make_fullscreen(plat::win::Hwnd window);
// Puts a rotated display back to its default orientation.
void ui_reset_orientation();

// The phone's message box, for notices before the main window exists: runs the
// message-box program with kind 0 (a notice) or 1 (a yes/no question with the labels
// "확인" and "취소") and waits for one of its four named answer events. Answers 1 for the
// first button, 2 for the second, cancel, time-out, a program that cannot be started,
// and a program that ends without answering.
int32_t ui_msgbox_run(int32_t kind, std::u16string_view title, std::u16string_view text, uint32_t timeout_ms);
// Its command line: kind, the title twice and the text, with blanks written as "_" and
// line breaks as "^".
std::u16string ui_msgbox_command_line(int32_t kind, std::u16string_view title, std::u16string_view text,
                                      uint32_t timeout_ms);

// ---- list paging ----
// A list of n items shown page rows at a time; the caller keeps the page start and the
// selection.

// The page start and the row of the selection on it.
void list_page_of(int32_t n, int32_t page, int32_t* start, int32_t* row, int32_t* selection);
// One page back; on the first page the selection goes to the top, and from the top to
// the last page.
void list_page_up(int32_t n, int32_t page, int32_t* start, int32_t* selection);
// One page on; on the last page the selection goes to the last item, and from the last
// item back to the top.
void list_page_down(int32_t n, int32_t page, int32_t* start, int32_t* selection);

}  // namespace ui
