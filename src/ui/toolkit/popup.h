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
    using CPanel::paint;

    // Runs the popup's dialog (owned by the popup's owner) with param, the id's parameter
    // or a pointer to a NUL-terminated code-page-949 text; answers the popup's answer.
    int32_t run_modal(intptr_t param);
    // The popup's layout at the dialog's start: text, size, place, buttons, back buffer,
    // countdown timer, window place and rounded region.
    void layout(plat::win::Hwnd window);
    // Draws the whole popup into its back buffer; with invalidate the window repaints.
    void paint(plat::gdi::Hdc dc, int32_t invalidate);
    void draw_button(plat::gdi::Hdc dc);
    void pen_move(plat::gdi::Hdc dc, int32_t x, int32_t y);
    void on_timer(plat::gdi::Hdc dc, uintptr_t id);
    void remote_key(plat::gdi::Hdc dc, uint32_t message, plat::win::LParam key);
    void on_app_message(plat::gdi::Hdc dc, uint32_t code, plat::win::LParam arg);
    void free_resources();
    // Ends the popup: the owner becomes the top window; code 8 makes the answer -1.
    void close(intptr_t code);

    uint32_t get_type() const { return m_type; }
    plat::win::Hwnd get_window() const { return m_window; }
    // The window that was in front when the popup was made.
    plat::win::Hwnd owner() const { return m_owner; }
    // The back buffer the whole popup is painted into (0 before the layout).
    plat::gdi::Hdc back_dc() const { return m_back_dc; }
    // Its dialog was told to end.
    bool ended() const { return m_ended; }
    // Wrapped text lines, +1 for the mail title.
    int32_t line_count() const { return m_line_count; }
    // The whole text it shows (after the layout), its line breaks kept.
    const std::u16string& text() const { return m_text; }
    // The button a focus value names: kFocusYes, kFocusNo, kFocusNextPage or
    // kFocusPrevPage (any other: "아니오").
    const CImageButton& button(int32_t focus) const;

private:
    bool is_mail() const { return m_type == POPUP_MAIL; }
    int32_t mail_text_lines() const;
    bool mail_has_previous() const;
    bool mail_has_next() const;
    void wrap_text();
    void draw_line(plat::gdi::Hdc dc, int32_t x, int32_t line);
    std::u16string fill_name(const std::u16string& pattern);
    void make_back_buffer();
    void action();
    void channel_changed();

    plat::win::Hwnd m_owner = 0;
    plat::win::Hwnd m_window = 0;
    int32_t m_flick_started = 0;
    CBitmapImage m_background;
    CBitmapImage m_button_area;
    CImageButton m_yes_button, m_no_button;
    CImageButton m_mail_previous, m_mail_next;
    CTextLabel m_title_label, m_text_label;
    int32_t m_page = 0;
    // The wrapped lines of the text (the mail text may have more than ten).
    std::vector<int32_t> m_line_starts, m_line_lengths;
    uint32_t m_type = 0;
    PopupLayout m_layout = PopupLayout::Notice;
    int32_t m_input = 1;
    int32_t m_remote_key_held = 0;
    int32_t m_countdown = 0;
    int32_t m_cancel_notice = 0;
    int32_t m_line_count = 0;  // wrapped text lines, +1 for the mail title
    int32_t m_focus = kFocusNone;
    int32_t m_pen_button = kFocusNone;  // the question button the pen went down on
    int32_t m_answer = kPopupNo;
    intptr_t m_param = 0;
    plat::res::Module m_module = 0;
    plat::gdi::Hdc m_back_dc = 0;
    plat::gdi::Hbitmap m_back_bitmap = 0, m_back_previous = 0;
    plat::gdi::Hrgn m_region = 0;
    std::string m_text_argument;  // the code-page-949 text param pointed to (0xB007, mail)
    std::u16string m_text;        // the whole text shown (the mail text may exceed a label)
    bool m_known = false;         // the id is in the table and was laid out
    bool m_ended = false;         // its dialog was told to end
};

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
