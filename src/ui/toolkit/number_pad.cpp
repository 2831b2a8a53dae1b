/*
 * Runs a modal pad on which a number is entered by pen, and hands the result to the caller of
 * number_pad_run. The pad object lives in that function's frame; the dialog procedure gets its
 * address at WM_INITDIALOG, keeps it as window data and passes later messages to it. A pen press
 * picks a button, the release acts on it, and the pad is then redrawn into a back buffer from
 * which WM_PAINT fills the window. Leaving by a key or button goes through end, which stores the
 * result before the dialog is told to close. The shared openPad flag holds off a second pad, and
 * topWindow moves to the pad and back to its owner.
 */
#include "ui/toolkit/number_pad.h"

#include <algorithm>
#include <utility>

#include "platform/phone/phone.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "ui/toolkit/popup.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/popup_services.h"
#include "ui/toolkit/ui_state.h"

namespace ui {

namespace gdi = plat::gdi;
namespace win = plat::win;

namespace {

constexpr uint32_t kBmpBackground = 2194, kBmpEntryBox = 2177, kBmpDigitPressed = 2178, kBmpDeletePressed = 2179,
                   kBmpOk = 2180, kBmpOkPressed = 2181;
constexpr int32_t kDigitFont = 58;
constexpr plat::gdi::ColorRef kPadTextColour = 0x333333;

PopupServices& svc() { return popup_services(); }

template <class F>
void with_dc(win::Hwnd window, F f)
{
    const gdi::Hdc dc = win::get_dc(window);
    f(dc);
    win::release_dc(window, dc);
}

}  // namespace

const CImageButton* CNumberPad::button(int32_t key) const
{
    if (key == kPadOk)
        return &m_ok_button;
    if (key == kPadDelete)
        return &m_delete_button;
    // The digits take ten values in a row from kPadDigit0, which is 3, so key 7 is the button of
    // digit 4.
    if (key >= kPadDigit0 && key < kPadDigit0 + 10)
        return &m_digit_buttons[key - kPadDigit0];
    return nullptr;
}

CImageButton* CNumberPad::find_button(int32_t key)
{
    return const_cast<CImageButton*>(std::as_const(*this).button(key));
}

void CNumberPad::step_and_leave(int up)
{
    svc().channel_lists().chlist_step(up);
    end(-1);
}

// Unlike a plain end(-1), this also closes the owner: the WM_CLOSE handler ends the pad and then
// posts the same message on.
void CNumberPad::close() { win::post_message(m_window, win::WM_CLOSE, 0, 0); }

// A digit typed on the pad, with the hand-off to the hidden key sequences.
void CNumberPad::type_digit(int32_t d)
{
    CNumberField* f = m_field.get();
    // During a hidden sequence the monitor sees the digit first. Its answer 2 ends the pad with
    // result 0 and the field is left alone; 0 leaves the sequence; after 0 or another answer the
    // digit is still typed into the field as usual.
    if (m_hidden_sequence) {
        const int report = svc().sigmon_on_digit(d);
        if (report == 2) {
            end(0);
            return;
        }
        if (report == 0)
            m_hidden_sequence = 0;
    }
    // For '0' to '9', add_digit answers 0 only when a second 0 follows a lone 0, so this detects
    // "00". The flag is set after the digit was handled, which makes the next digit the first one
    // the monitor receives.
    const int32_t value_before = f->get_value();
    if (f->add_digit(char('0' + d)) == 0 && value_before == 0)
        m_hidden_sequence = 1;
}

CNumberPad::CNumberPad(win::Hwnd owner, plat::res::Module module, int32_t mode)
    : m_owner(owner), m_field(std::make_unique<CNumberField>()), m_mode(mode), m_module(module)
{
    m_title.init();
    m_ok_button.init();
    m_delete_button.init();
    for (CImageButton& b : m_digit_buttons)
        b.init();
    // Set before the dialog exists, so number_pad_is_open already answers true while the window is
    // being created.
    app_state().openPad = 1;
}

CNumberPad::~CNumberPad()
{
    if (m_back_dc) {
        // The bitmap has to be out of the device context before it can be deleted, so the earlier
        // one is selected back first.
        gdi::select_object(m_back_dc, m_back_previous);
        gdi::delete_dc(m_back_dc);
    }
    if (m_back_bitmap)
        gdi::delete_object(m_back_bitmap);
    if (m_field)
        m_field->free();
    if (m_window && number_pad_of(m_window) == this)
        win::set_window_data(m_window, 0);
    app_state().openPad = 0;
}

// The pad's dialog keeps the pad as its window data from WM_INITDIALOG to WM_DESTROY (no
// other dialog keeps any).
CNumberPad* number_pad_of(win::Hwnd h)
{
    // The class is checked before the cast, because windows of other classes keep other objects in
    // their data, as the overlay window does.
    return h && win::window_class(h) == u"#Dialog" ? reinterpret_cast<CNumberPad*>(win::get_window_data(h)) : nullptr;
}

bool number_pad_is_open() { return app_state().openPad.load() != 0; }
// While it runs the pad is the top window.
CNumberPad* number_pad_open() { return number_pad_of(win::Hwnd(app_state().topWindow.load())); }
void number_pad_reset() { app_state().openPad = 0; }

void CNumberPad::end(int32_t result)
{
    // The number itself travels in m_result; the dialog's own code only tells closed from done.
    // m_ended lets pen_up skip its redraw and lets number_pad_run tell an ended dialog from one
    // that failed.
    app_state().topWindow = m_owner;
    m_result = result;
    m_ended = true;
    if (m_window)
        win::end_dialog(m_window, result == -1 ? kPopupEndClosed : kPopupEndDone);
}

void CNumberPad::init_dialog(win::Hwnd window)
{
    m_window = window;
    m_background.load(m_module, kBmpBackground);
    const int32_t W = m_background.rect().get_width(), H = m_background.rect().get_height();
    set_pos(429 - W, 40);
    set_size(W, H);
    m_background.set_pos(0, 0);

    m_title.set_size(36, 640, 36);
    m_title.set_pos(W - 16, 38);
    m_title.set_style(kPadTextColour, 0, nullptr, 0);
    m_title.set_text(u"채널 입력");

    m_ok_button.load_images(m_module, kBmpOk, kBmpOkPressed, 0);
    m_ok_button.set_pos(W - m_ok_button.rect().get_width() - 5, 638);
    m_entry_box.load(m_module, kBmpEntryBox);
    m_entry_box.set_pos(W - m_entry_box.rect().get_width() - 103, 40);
    m_delete_button.load_images(m_module, 0, kBmpDeletePressed, 0);
    m_delete_button.set_pos(W - m_delete_button.rect().get_width() - 105, 554);

    for (int32_t d = 0; d < 10; ++d) {
        CImageButton* b = &m_digit_buttons[d];
        b->load_images(m_module, 0, kBmpDigitPressed, 0);
        int32_t edge, y;
        if (d == 0) {
            edge = W - 259;
            y = 554;
        } else {
            // Digits 1 to 5 run down one column and 6 to 9 down the next, 78 further left. For 7,
            // r = 1 and c = 1, so the edge is W - 259 and y is 170. The 0 above takes the fifth
            // place of that second column: 128 * 4 + 42 = 554.
            const int32_t r = (d - 1) / 5, c = (d - 1) % 5;
            edge = W - (181 + 78 * r);
            y = 128 * c + 42;
        }
        b->set_pos(edge - b->rect().get_width(), y);
        const char16_t text[2] = {char16_t(u'0' + d), 0};
        b->set_label(kButtonNormal, text, edge, y, kDigitFont, kPadTextColour, kLabelCentre, nullptr);
        b->set_label(kButtonPressed, text, edge, y, kDigitFont, 0xFFFFFF, kLabelCentre, nullptr);
    }

    m_field->init(m_module, W - 103, 40, 2, 0);
    // This field loads no pictures, so its size is given here. It must come before set_font, which
    // passes the field's width and height to the label.
    m_field->set_size(74, 513);
    m_field->set_font(50);

    const gdi::Hdc screen = win::get_dc(window);
    m_back_dc = gdi::create_compatible_dc(screen);
    // A background without a size still gives a bitmap of at least 1 by 1.
    m_back_bitmap = gdi::create_compatible_bitmap(screen, std::max(1, W), std::max(1, H));
    win::release_dc(window, screen);
    m_back_previous = gdi::select_object(m_back_dc, m_back_bitmap);
    win::move_window(window, get_x(), get_y(), W, H, false);
    win::show_window(window, win::SW_SHOW);
    m_region = popup_make_region(W, H);
    win::set_window_rgn(window, m_region, true);
}

void CNumberPad::draw(gdi::Hdc, int32_t invalidate)
{
    // Pieces are drawn from back to front: the entry box has to precede the digits of the field,
    // which lie on it.
    const gdi::Hdc b = m_back_dc;
    if (!b)
        return;
    m_background.draw(b, 0);
    m_title.draw(b, 0, -1, 0, 0);
    m_ok_button.draw(b, 1);
    m_entry_box.draw(b, 0);
    for (CImageButton& d : m_digit_buttons)
        d.draw(b, 1);
    m_delete_button.draw(b, 1);
    m_field->draw(b);
    if (invalidate && m_window)
        win::invalidate_rect(m_window, nullptr, false);
}

int32_t CNumberPad::key_down(gdi::Hdc, uint32_t key)
{
    if (popup_pass_system_key(key))
        return 1;
    switch (key) {
    case kVkEnd: close(); return 1;
    case kVkRight:
    case kVkLeft: step_and_leave(key == kVkRight ? 1 : 0); return 1;
    case kVkAction: end(m_field->get_value()); return 1;
    default: return 0;
    }
}

int32_t CNumberPad::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    // With the capture the release reaches this window even when the pen is lifted outside it.
    win::set_capture(m_window);
    ui_shared().pen_down = true;
    m_pressed = kPadNone;
    if (m_ok_button.hit_test(x, y))
        m_pressed = kPadOk;
    else if (m_delete_button.hit_test(x, y))
        m_pressed = kPadDelete;
    else
        for (int32_t d = 0; d < 10; ++d)
            if (m_digit_buttons[d].hit_test(x, y)) {
                m_pressed = kPadDigit0 + d;
                break;
            }
    if (CImageButton* b = find_button(m_pressed)) {
        b->set_pressed(1);
        draw(dc, 1);
    }
    return 1;
}

int32_t CNumberPad::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    win::release_capture();
    ui_shared().pen_down = false;
    if (plat::phone::prompts_suppressed()) {
        end(-1);
        return 1;
    }
    const int32_t key = m_pressed;
    m_pressed = kPadNone;
    CImageButton* b = find_button(key);
    if (!b)
        return 1;
    b->set_pressed(0);
    // The action needs the release on the same button that was pressed; sliding off it cancels the
    // press, though the button is still shown released.
    if (b->hit_test(x, y)) {
        if (key == kPadOk) {
            end(m_field->get_value());
            return 1;
        }
        if (key == kPadDelete)
            m_field->backspace();
        else
            type_digit(key - kPadDigit0);
    }
    // A typed digit may have ended the pad through the hidden sequence, and then nothing more is
    // drawn.
    if (!m_ended)
        draw(dc, 1);
    return 1;
}

void CNumberPad::remote_key(gdi::Hdc, uint32_t message, win::LParam key)
{
    if (message == app_state().rcKeyDown.load()) {
        m_remote_key_held = 1;
        return;
    }
    // A long press or release counts only after a press seen by this pad, so a key already held
    // when the pad opened does nothing here.
    if (!m_remote_key_held)
        return;
    if (message == app_state().rcKeyLong.load()) {
        if (key == kRemoteClose) {
            close();
            end(-1);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            svc().channel_lists().chlist_next_mode(key == kRemoteNext ? 1 : 0);
            end(-1);
        }
        return;
    }
    if (message == app_state().rcKeyUp.load()) {
        m_remote_key_held = 0;
        if (key == kRemoteClose) {
            close();
            end(-1);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            // The release that follows a long press must not step the channel as well, but it
            // still ends the pad.
            if (!ui_shared().long_press)
                svc().channel_lists().chlist_step(key == kRemoteNext ? 1 : 0);
            end(-1);
        } else {
            ui_shared().long_press = false;
        }
    }
}

int32_t number_pad_run(int32_t mode, int32_t* out)
{
    if (number_pad_is_open())
        return 0;
    CNumberPad pad(win::Hwnd(app_state().topWindow.load()), plat::res::Module(app_state().resourceLibrary.load()),
                   mode);
    const intptr_t r =
        win::dialog_box(pad.m_owner, win::Rect{0, 0, 0, 0}, number_pad_dlg_proc, win::LParam(intptr_t(&pad)));
    // When the dialog could not run, end was not called and m_result is still 0, which would read
    // as a finished entry; -1 marks it as left.
    if (r == win::kDialogFailed && !pad.m_ended)
        pad.m_result = -1;
    if (out)
        *out = pad.m_result;
    return pad.m_result;
}

intptr_t number_pad_dlg_proc(win::Hwnd window, uint32_t message, win::WParam wp, win::LParam lp)
{
    // At WM_INITDIALOG the window data is not set yet, so the pad comes from the message itself.
    CNumberPad* pad =
        message == win::WM_INITDIALOG ? reinterpret_cast<CNumberPad*>(intptr_t(lp)) : number_pad_of(window);
    // The remote-key message numbers are known only at run time and cannot be case labels. The
    // test against 0 keeps message 0 from matching a number that is still 0.
    if (message != 0 && (message == app_state().rcKeyDown.load() || message == app_state().rcKeyLong.load() ||
                         message == app_state().rcKeyUp.load())) {
        if (pad)
            with_dc(window, [&](gdi::Hdc dc) { pad->remote_key(dc, message, lp); });
        return win::def_window_proc(window, message, wp, lp);
    }
    switch (message) {
    case win::WM_INITDIALOG:
        if (!pad)
            return 1;
        win::set_window_data(window, intptr_t(pad));
        app_state().topWindow = window;
        pad->init_dialog(window);
        pad->draw(0, 0);
        return 1;
    case win::WM_DESTROY:
        if (pad) {
            // The window frees its region; the pad only forgets it.
            pad->m_region = 0;
            // From here number_pad_of answers null for this window, so late messages no longer
            // reach the pad.
            win::set_window_data(window, 0);
            app_state().openPad = 0;
        }
        return 1;
    case win::WM_ACTIVATE:
        if (!pad)
            return 1;
        if (wp == win::WA_ACTIVE) {
            if (sys_is_own_app_active()) {
                plat::phone::shell_fullscreen(window, 0x2A);
                win::move_window(window, pad->get_x(), pad->get_y(), pad->get_width(), pad->get_height(), false);
            }
        } else if (wp == win::WA_INACTIVE) {
            const win::Hwnd fg = win::get_foreground_window();
            const win::Hwnd main = app_state().mainWindow.load();
            win::Rect rc;
            // Full screen is given up only for a foreground window that is neither the main window
            // nor owned by it, has some height, and while no volume popup is reported.
            if (fg != 0 && fg != main && win::get_window(fg, win::GW_OWNER) != main && win::get_window_rect(fg, &rc) &&
                rc.bottom - rc.top > 0 && reg_is_volume_popup() == 0)
                plat::phone::shell_fullscreen(window, 1);
        }
        return 1;
    case win::WM_SETFOCUS: plat::phone::gx_resume(); return 1;
    case win::WM_KILLFOCUS: plat::phone::gx_suspend(); return 1;
    case win::WM_PAINT: popup_paint_from_back_buffer(window, pad ? pad->m_back_dc : 0); return 1;
    case win::WM_CLOSE:
        if (!pad)
            return 1;
        pad->end(-1);
        win::post_message(pad->m_owner, win::WM_CLOSE, wp, lp);
        return 1;
    // Answering 1 tells the system the background is dealt with, so nothing is erased before the
    // back buffer is copied.
    case win::WM_ERASEBKGND: popup_display_resume_step(window); return 1;
    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
        if (pad)
            with_dc(window, [&](gdi::Hdc dc) { pad->route_input(dc, message, wp, lp); });
        return 1;
    case win::WM_MOUSEMOVE: popup_touch_idle(); return 1;
    case win::WM_TIMER: return 1;
    case WM_DMB_EVENT:
        if (pad)
            win::post_message(pad->m_owner, WM_DMB_EVENT, wp, lp);
        return 1;
    default: return win::def_window_proc(window, message, wp, lp);
    }
}

}  // namespace ui
