#include "ui/toolkit/number_pad.h"

#include <algorithm>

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

CImageButton* button_of(CNumberPad* pad, int32_t key)
{
    if (key == kPadOk)
        return &pad->ok_button;
    if (key == kPadDelete)
        return &pad->delete_button;
    if (key >= kPadDigit0 && key < kPadDigit0 + 10)
        return &pad->digit_buttons[key - kPadDigit0];
    return nullptr;
}

void step_and_leave(CNumberPad* pad, int up)
{
    svc().channel_lists().chlist_step(up);
    number_pad_end(pad, -1);
}

void close_pad(CNumberPad* pad) { win::post_message(pad->window, win::WM_CLOSE, 0, 0); }

// A digit typed on the pad, with the hand-off to the hidden key sequences.
void type_digit(CNumberPad* pad, int32_t d)
{
    CNumberField* f = pad->field.get();
    if (pad->hidden_sequence) {
        const int report = svc().sigmon_on_digit(d);
        if (report == 2) {
            number_pad_end(pad, 0);
            return;
        }
        if (report == 0)
            pad->hidden_sequence = 0;
    }
    const int32_t value_before = f->get_value();
    if (f->add_digit(char('0' + d)) == 0 && value_before == 0)
        pad->hidden_sequence = 1;
}

template <class F>
void with_dc(win::Hwnd window, F f)
{
    const gdi::Hdc dc = win::get_dc(window);
    f(dc);
    win::release_dc(window, dc);
}

}  // namespace

CNumberPad::CNumberPad(win::Hwnd owner_window, plat::res::Module res_module, int32_t pad_mode)
    : owner(owner_window), field(std::make_unique<CNumberField>()), mode(pad_mode), module(res_module)
{
    title.init();
    button_init(&ok_button);
    button_init(&delete_button);
    for (CImageButton& b : digit_buttons)
        button_init(&b);
    app_state().openPad = 1;
}

CNumberPad::~CNumberPad()
{
    if (back_dc) {
        gdi::select_object(back_dc, back_previous);
        gdi::delete_dc(back_dc);
    }
    if (back_bitmap)
        gdi::delete_object(back_bitmap);
    if (field)
        field->free();
    if (window && number_pad_of(window) == this)
        win::set_window_data(window, 0);
    app_state().openPad = 0;
}

// The pad's dialog keeps the pad as its window data from WM_INITDIALOG to WM_DESTROY (no
// other dialog keeps any).
CNumberPad* number_pad_of(win::Hwnd h)
{
    return h && win::window_class(h) == u"#Dialog" ? reinterpret_cast<CNumberPad*>(win::get_window_data(h)) : nullptr;
}

bool number_pad_is_open() { return app_state().openPad.load() != 0; }
// While it runs the pad is the top window.
CNumberPad* number_pad_open() { return number_pad_of(win::Hwnd(app_state().topWindow.load())); }
void number_pad_reset() { app_state().openPad = 0; }

void number_pad_end(CNumberPad* pad, int32_t result)
{
    app_state().topWindow = pad->owner;
    pad->result = result;
    pad->ended = true;
    if (pad->window)
        win::end_dialog(pad->window, result == -1 ? kPopupEndClosed : kPopupEndDone);
}

void number_pad_init_dialog(CNumberPad* pad, win::Hwnd window)
{
    pad->window = window;
    image_load(&pad->background, pad->module, kBmpBackground);
    const int32_t W = ctrl_get_width(&pad->background.rect), H = ctrl_get_height(&pad->background.rect);
    panel_set_pos(pad, 429 - W, 40);
    pad->width = W;
    pad->height = H;
    image_set_pos(&pad->background, 0, 0);

    pad->title.set_size(36, 640, 36);
    pad->title.set_pos(W - 16, 38);
    pad->title.set_style(kPadTextColour, 0, nullptr, 0);
    pad->title.set_text(u"채널 입력");

    button_load_images(&pad->ok_button, pad->module, kBmpOk, kBmpOkPressed, 0);
    button_set_pos(&pad->ok_button, W - pad->ok_button.rect.width - 5, 638);
    image_load(&pad->entry_box, pad->module, kBmpEntryBox);
    image_set_pos(&pad->entry_box, W - ctrl_get_width(&pad->entry_box.rect) - 103, 40);
    button_load_images(&pad->delete_button, pad->module, 0, kBmpDeletePressed, 0);
    button_set_pos(&pad->delete_button, W - pad->delete_button.rect.width - 105, 554);

    for (int32_t d = 0; d < 10; ++d) {
        CImageButton* b = &pad->digit_buttons[d];
        button_load_images(b, pad->module, 0, kBmpDigitPressed, 0);
        int32_t edge, y;
        if (d == 0) {
            edge = W - 259;
            y = 554;
        } else {
            const int32_t r = (d - 1) / 5, c = (d - 1) % 5;
            edge = W - (181 + 78 * r);
            y = 128 * c + 42;
        }
        button_set_pos(b, edge - b->rect.width, y);
        const char16_t text[2] = {char16_t(u'0' + d), 0};
        button_set_label(b, kButtonNormal, text, edge, y, kDigitFont, kPadTextColour, kLabelCentre, nullptr);
        button_set_label(b, kButtonPressed, text, edge, y, kDigitFont, 0xFFFFFF, kLabelCentre, nullptr);
    }

    pad->field->init(pad->module, W - 103, 40, 2, 0);
    pad->field->set_size(74, 513);
    pad->field->set_font(50);

    const gdi::Hdc screen = win::get_dc(window);
    pad->back_dc = gdi::create_compatible_dc(screen);
    pad->back_bitmap = gdi::create_compatible_bitmap(screen, std::max(1, W), std::max(1, H));
    win::release_dc(window, screen);
    pad->back_previous = gdi::select_object(pad->back_dc, pad->back_bitmap);
    win::move_window(window, pad->x, pad->y, W, H, false);
    win::show_window(window, win::SW_SHOW);
    pad->region = popup_make_region(W, H);
    win::set_window_rgn(window, pad->region, true);
}

void number_pad_draw(CNumberPad* pad, gdi::Hdc, int32_t invalidate)
{
    const gdi::Hdc b = pad->back_dc;
    if (!b)
        return;
    image_draw(&pad->background, b, 0);
    pad->title.draw(b, 0, -1, 0, 0);
    button_draw(&pad->ok_button, b, 1);
    image_draw(&pad->entry_box, b, 0);
    for (CImageButton& d : pad->digit_buttons)
        button_draw(&d, b, 1);
    button_draw(&pad->delete_button, b, 1);
    pad->field->draw(b);
    if (invalidate && pad->window)
        win::invalidate_rect(pad->window, nullptr, false);
}

int32_t CNumberPad::key_down(gdi::Hdc, uint32_t key)
{
    if (popup_pass_system_key(key))
        return 1;
    switch (key) {
    case kVkEnd: close_pad(this); return 1;
    case kVkRight:
    case kVkLeft: step_and_leave(this, key == kVkRight ? 1 : 0); return 1;
    case kVkAction: number_pad_end(this, field->get_value()); return 1;
    default: return 0;
    }
}

int32_t CNumberPad::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    win::set_capture(window);
    ui_shared().pen_down = true;
    pressed = kPadNone;
    if (button_hit_test(&ok_button, x, y))
        pressed = kPadOk;
    else if (button_hit_test(&delete_button, x, y))
        pressed = kPadDelete;
    else
        for (int32_t d = 0; d < 10; ++d)
            if (button_hit_test(&digit_buttons[d], x, y)) {
                pressed = kPadDigit0 + d;
                break;
            }
    if (CImageButton* b = button_of(this, pressed)) {
        button_set_pressed(b, 1);
        number_pad_draw(this, dc, 1);
    }
    return 1;
}

int32_t CNumberPad::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    win::release_capture();
    ui_shared().pen_down = false;
    if (plat::phone::prompts_suppressed()) {
        number_pad_end(this, -1);
        return 1;
    }
    const int32_t key = pressed;
    pressed = kPadNone;
    CImageButton* b = button_of(this, key);
    if (!b)
        return 1;
    button_set_pressed(b, 0);
    if (button_hit_test(b, x, y)) {
        if (key == kPadOk) {
            number_pad_end(this, field->get_value());
            return 1;
        }
        if (key == kPadDelete)
            field->backspace();
        else
            type_digit(this, key - kPadDigit0);
    }
    if (!ended)
        number_pad_draw(this, dc, 1);
    return 1;
}

void number_pad_remote_key(CNumberPad* pad, gdi::Hdc, uint32_t message, win::LParam key)
{
    if (message == app_state().rcKeyDown.load()) {
        pad->remote_key_held = 1;
        return;
    }
    if (!pad->remote_key_held)
        return;
    if (message == app_state().rcKeyLong.load()) {
        if (key == kRemoteClose) {
            close_pad(pad);
            number_pad_end(pad, -1);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            svc().channel_lists().chlist_next_mode(key == kRemoteNext ? 1 : 0);
            number_pad_end(pad, -1);
        }
        return;
    }
    if (message == app_state().rcKeyUp.load()) {
        pad->remote_key_held = 0;
        if (key == kRemoteClose) {
            close_pad(pad);
            number_pad_end(pad, -1);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            if (!ui_shared().long_press)
                svc().channel_lists().chlist_step(key == kRemoteNext ? 1 : 0);
            number_pad_end(pad, -1);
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
        win::dialog_box(pad.owner, win::Rect{0, 0, 0, 0}, number_pad_dlg_proc, win::LParam(intptr_t(&pad)));
    if (r == win::kDialogFailed && !pad.ended)
        pad.result = -1;
    if (out)
        *out = pad.result;
    return pad.result;
}

intptr_t number_pad_dlg_proc(win::Hwnd window, uint32_t message, win::WParam wp, win::LParam lp)
{
    CNumberPad* pad =
        message == win::WM_INITDIALOG ? reinterpret_cast<CNumberPad*>(intptr_t(lp)) : number_pad_of(window);
    if (message != 0 && (message == app_state().rcKeyDown.load() || message == app_state().rcKeyLong.load() ||
                         message == app_state().rcKeyUp.load())) {
        if (pad)
            with_dc(window, [&](gdi::Hdc dc) { number_pad_remote_key(pad, dc, message, lp); });
        return win::def_window_proc(window, message, wp, lp);
    }
    switch (message) {
    case win::WM_INITDIALOG:
        if (!pad)
            return 1;
        win::set_window_data(window, intptr_t(pad));
        app_state().topWindow = window;
        number_pad_init_dialog(pad, window);
        number_pad_draw(pad, 0, 0);
        return 1;
    case win::WM_DESTROY:
        if (pad) {
            // The window frees its region; the pad only forgets it.
            pad->region = 0;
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
                win::move_window(window, pad->x, pad->y, pad->width, pad->height, false);
            }
        } else if (wp == win::WA_INACTIVE) {
            const win::Hwnd fg = win::get_foreground_window();
            const win::Hwnd main = app_state().mainWindow.load();
            win::Rect rc;
            if (fg != 0 && fg != main && win::get_window(fg, win::GW_OWNER) != main && win::get_window_rect(fg, &rc) &&
                rc.bottom - rc.top > 0 && reg_is_volume_popup() == 0)
                plat::phone::shell_fullscreen(window, 1);
        }
        return 1;
    case win::WM_SETFOCUS: plat::phone::gx_resume(); return 1;
    case win::WM_KILLFOCUS: plat::phone::gx_suspend(); return 1;
    case win::WM_PAINT: popup_paint_from_back_buffer(window, pad ? pad->back_dc : 0); return 1;
    case win::WM_CLOSE:
        if (!pad)
            return 1;
        number_pad_end(pad, -1);
        win::post_message(pad->owner, win::WM_CLOSE, wp, lp);
        return 1;
    case win::WM_ERASEBKGND: popup_display_resume_step(window); return 1;
    case win::WM_KEYDOWN:
    case win::WM_KEYUP:
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
        if (pad)
            with_dc(window, [&](gdi::Hdc dc) { panel_route_input(pad, dc, message, wp, lp); });
        return 1;
    case win::WM_MOUSEMOVE: popup_touch_idle(); return 1;
    case win::WM_TIMER: return 1;
    case WM_DMB_EVENT:
        if (pad)
            win::post_message(pad->owner, WM_DMB_EVENT, wp, lp);
        return 1;
    default: return win::def_window_proc(window, message, wp, lp);
    }
}

}  // namespace ui
