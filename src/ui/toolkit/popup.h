// The modal popup: a rounded panel in the landscape picture with up to ten lines of
// centred text, shown as a notice (no buttons: a tap, the action key or its countdown
// dismisses it), a question ("예" / "아니오") or the mail message (pages of three lines).
// Its id decides the text, the buttons, how long it stays and what dismissing it
// reports. It answers 0 for "예", 1 for "아니오" or a plain acknowledgement, -1 when it
// was closed or refused.
//
// The popup draws into a back buffer of its own size; the dialog window's paint copies
// from it. Coordinates inside the popup are the window's (portrait, from its corner).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/panel.h"
#include "ui/toolkit/popup_table.h"

namespace ui {

// Answers of popup_show.
constexpr int32_t kPopupYes = 0;
constexpr int32_t kPopupNo = 1;  // also the plain acknowledgement
constexpr int32_t kPopupClosed = -1;

// Dialog end codes.
constexpr intptr_t kPopupEndDone = 1;
constexpr intptr_t kPopupEndDismissed = 2;
constexpr intptr_t kPopupEndClosed = 8;  // replaced or closed: the answer becomes -1

// Focus values.
enum PopupFocus : int32_t { kFocusNone = 0, kFocusYes = 1, kFocusNo = 2, kFocusNextPage = 9, kFocusPrevPage = 10 };

constexpr uintptr_t IDT_POPUP_COUNTDOWN = 1;
constexpr uintptr_t IDT_TOUCH_IDLE = 14;     // on the main window
constexpr uintptr_t IDT_REMOTE_REPEAT = 18;  // the main window's key-repeat timer

// Keys the popup and the pad take.
constexpr uint32_t kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
constexpr uint32_t kVkTalk = 114, kVkEnd = 115, kVkVolumeUp = 117, kVkVolumeDown = 118, kVkSystem133 = 133,
                   kVkAction = 134;

constexpr plat::gdi::ColorRef kPopupTextColour = 0x333333;
constexpr int32_t kPopupMailLinesPerPage = 3;

class CPopup : public CPanel {
public:
    CPopup(plat::win::Hwnd owner, plat::res::Module module, uint32_t type);
    ~CPopup() override;

    int32_t key_down(plat::gdi::Hdc dc, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;

    plat::win::Hwnd owner = 0;
    plat::win::Hwnd window = 0;
    int32_t flick_started = 0;
    CBitmapImage background;
    CBitmapImage button_area;
    CImageButton yes_button, no_button;
    CImageButton mail_previous, mail_next;
    CTextLabel title_label, text_label;
    int32_t page = 0;
    // The wrapped lines of the text (the mail text may have more than ten).
    std::vector<int32_t> line_starts, line_lengths;
    uint32_t type = 0;
    PopupLayout layout = PopupLayout::Notice;
    int32_t input = 1;
    int32_t remote_key_held = 0;
    int32_t countdown = 0;
    int32_t cancel_notice = 0;
    int32_t line_count = 0;  // wrapped text lines, +1 for the mail title
    int32_t focus = kFocusNone;
    int32_t pen_button = kFocusNone;  // the question button the pen went down on
    int32_t answer = kPopupNo;
    intptr_t param = 0;
    plat::res::Module module = 0;
    plat::gdi::Hdc back_dc = 0;
    plat::gdi::Hbitmap back_bitmap = 0, back_previous = 0;
    plat::gdi::Hrgn region = 0;
    std::string text_argument;  // the code-page-949 text param pointed to (0xB007, mail)
    std::u16string text;        // the whole text shown (the mail text may exceed a label)
    bool known = false;         // the id is in the table and was laid out
    bool ended = false;         // its dialog was told to end
};

// The popup's layout at the dialog's start: text, size, place, buttons, back buffer,
// countdown timer, window place and rounded region.
void popup_layout(CPopup* p, plat::win::Hwnd window);
// Draws the whole popup into its back buffer; with invalidate the window repaints.
void popup_paint(CPopup* p, plat::gdi::Hdc dc, int32_t invalidate);
void popup_draw_button(CPopup* p, plat::gdi::Hdc dc);
void popup_pen_move(CPopup* p, plat::gdi::Hdc dc, int32_t x, int32_t y);
void popup_on_timer(CPopup* p, plat::gdi::Hdc dc, uintptr_t id);
void popup_remote_key(CPopup* p, plat::gdi::Hdc dc, uint32_t message, plat::win::LParam key);
void popup_on_app_message(CPopup* p, plat::gdi::Hdc dc, uint32_t code, plat::win::LParam arg);
void popup_free_resources(CPopup* p);
// Ends the popup: the owner becomes the top window; code 8 makes the answer -1.
void popup_close(CPopup* p, intptr_t code);
inline uint32_t popup_get_type(const CPopup* p) { return p ? p->type : 0; }
inline plat::win::Hwnd popup_get_window(const CPopup* p) { return p ? p->window : 0; }

// The background bitmap and the x of the text for a layout and line count.
struct PopupGeometry {
    uint32_t background = 0;
    int32_t right = 0;       // the popup x is right - background width
    int32_t button_ref = 0;  // questions: the buttons' reference edge
    int32_t text_x = 0;      // the text's x before the popup x is taken off
};
PopupGeometry popup_geometry(PopupLayout layout, int32_t line_count);

// The window region of a popup or the pad: the rectangle with rounded corners.
plat::gdi::Hrgn popup_make_region(int32_t width, int32_t height);

// A programme name for a "%s" prompt, shortened with "..." on a character boundary
// when it has more bytes than fit (code page 949).
std::string popup_shorten_name(const std::string& name, int32_t fit_bytes);

// The keys both the popup and the pad pass on to the phone; answers true when taken.
bool popup_pass_system_key(uint32_t key);
// The touch-LCD hand-off of a pen move.
void popup_touch_idle();

}  // namespace ui
