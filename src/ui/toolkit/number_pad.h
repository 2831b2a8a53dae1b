// The channel number pad: a modal dialog titled "채널 입력" with ten digit keys, OK and
// delete over a two-digit entry field. number_pad_run answers the number entered (0
// when nothing was), or -1 when the pad was closed or left by a channel key. While the
// pad is open no popup can be shown. Typing "0" twice starts the hand-off of further
// digits to the signal monitor's hidden key sequences. Main GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/number_field.h"
#include "ui/toolkit/panel.h"

namespace ui {

// Pressed keys of the pad.
enum PadKey : int32_t { kPadNone = 0, kPadOk = 1, kPadDelete = 2, kPadDigit0 = 3 };

class CNumberPad : public CPanel {
public:
    CNumberPad(plat::win::Hwnd owner, plat::res::Module module, int32_t mode);
    ~CNumberPad() override;

    int32_t key_down(plat::gdi::Hdc dc, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;

    // The pad's layout at the dialog's start: pictures, keys, entry field, back buffer,
    // window place and rounded region.
    void init_dialog(plat::win::Hwnd window);
    // Draws the whole pad into its back buffer; with invalidate the window repaints.
    void draw(plat::gdi::Hdc dc, int32_t invalidate);
    void remote_key(plat::gdi::Hdc dc, uint32_t message, plat::win::LParam key);
    // Ends the pad with that result (the owner becomes the top window first).
    void end(int32_t result);

    plat::win::Hwnd get_window() const { return m_window; }
    // Its dialog was told to end.
    bool ended() const { return m_ended; }
    // The entry field with the digits typed so far.
    const CNumberField& field() const { return *m_field; }
    // The key of a PadKey value (null for kPadNone and values past the digits).
    const CImageButton* button(int32_t key) const;

private:
    friend int32_t number_pad_run(int32_t mode, int32_t* out);
    friend intptr_t number_pad_dlg_proc(plat::win::Hwnd window, uint32_t message, plat::win::WParam wp,
                                        plat::win::LParam lp);

    CImageButton* find_button(int32_t key);
    void step_and_leave(int up);
    void close();
    void type_digit(int32_t d);

    plat::win::Hwnd m_owner = 0;
    plat::win::Hwnd m_window = 0;
    std::unique_ptr<CNumberField> m_field;
    CBitmapImage m_background;  // 2194
    CBitmapImage m_entry_box;   // 2177
    CTextLabel m_title;
    CImageButton m_ok_button;
    CImageButton m_digit_buttons[10];
    CImageButton m_delete_button;
    int32_t m_mode = 0;
    int32_t m_pressed = kPadNone;  // kPadDigit0 + d for digit d
    int32_t m_result = 0;
    int32_t m_remote_key_held = 0;
    int32_t m_hidden_sequence = 0;  // digits also go to the signal monitor
    plat::res::Module m_module = 0;
    plat::gdi::Hdc m_back_dc = 0;
    plat::gdi::Hbitmap m_back_bitmap = 0, m_back_previous = 0;
    plat::gdi::Hrgn m_region = 0;
    bool m_ended = false;
};

// Answers 0 at once, without writing out, when a pad is open already.
int32_t number_pad_run(int32_t mode, int32_t* out);
intptr_t number_pad_dlg_proc(plat::win::Hwnd window, uint32_t message, plat::win::WParam wp, plat::win::LParam lp);

bool number_pad_is_open();
// The pad of a window (null for any other), and the pad open now.
CNumberPad* number_pad_of(plat::win::Hwnd h);
CNumberPad* number_pad_open();
void number_pad_reset();  // tests

}  // namespace ui
