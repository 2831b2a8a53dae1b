/*
 * Holds what the settings pages fill in and draws it: rows, paging state, controls, and the
 * pictures and buttons behind them. Pages give text places in landscape, while control rectangles
 * and bitmaps are in portrait, so draw_text does the conversion. The rows and first must be set
 * before set_paging, and its result decides whether add_page_buttons adds anything. The view owns
 * pictures and buttons until its destructor; a Control just points at its button. The default row
 * handling of Page is here too.
 */
#include "ui/screens/settings_pages/page.h"

#include "system/app_state.h"
#include "ui/toolkit/status_strip.h"
#include "ui/toolkit/label.h"

namespace ui::settings {

SettingsView::SettingsView(plat::win::Hwnd owner_window, plat::res::Module resource_module, SettingsPieces lent)
    : owner(owner_window), resources(resource_module), pieces(lent)
{
    white = plat::gdi::create_solid_brush(CSettingsScreen::kBackground);
    static constexpr uint32_t kImages[] = {
        kBmpTrack,   kBmpKnob,          kBmpCheckOff,    kBmpCheckOn,   kBmpRadioOff,
        kBmpRadioOn, kBmpProgressFrame, kBmpProgressBar, kBmpRowCursor,
    };
    for (uint32_t id : kImages) {
        auto img = std::make_unique<CBitmapImage>();
        img.get()->init();
        // Without a module the picture stays in the list unloaded, and draw_bitmap passes over a
        // picture that has no bitmap.
        if (resources)
            img.get()->load(resources, id);
        m_images.emplace_back(id, std::move(img));
    }
}

SettingsView::~SettingsView()
{
    for (auto& [id, b] : m_buttons)
        b.get()->free();
    for (auto& [id, img] : m_images)
        img.get()->free();
    if (white)
        plat::gdi::delete_object(white);
}

bool SettingsView::draw_status_strip(Hdc target, const std::u16string& text, bool extra_button)
{
    if (!pieces.strip)
        return false;
    pieces.strip->set_channel_text(text);
    pieces.strip->set_option(extra_button ? 1 : 0);
    pieces.strip->paint(target, 1);
    return true;
}

void SettingsView::set_paging(int32_t per_page)
{
    const int32_t n = row_count();
    // With 6 rows a page, 5 rows give 0; of 14 rows, first 0 gives 2, first 6 gives 3 and first 12
    // gives 1, since 12 + 6 >= 14.
    if (n <= per_page)
        paging = 0;
    else if (first == 0)
        paging = 2;
    else if (first + per_page >= n)
        paging = 1;
    else
        paging = 3;
}

void SettingsView::add(int32_t id, Rect r, uint32_t bitmap, uint32_t pressed_bitmap, bool enabled)
{
    CImageButton* b = nullptr;
    // A button is kept and reused under its id, so its place and enabled state are set again on
    // each add.
    if (bitmap) {
        b = button(id, bitmap, pressed_bitmap, id == kCtlClose ? uint32_t(kBmpCloseDisabled) : 0u);
        b->set_pos(r.left, r.top);
        b->set_enabled(enabled ? 1 : 0);
    }
    controls.push_back(Control{id, r, b, enabled});
}

void SettingsView::add_page_buttons()
{
    if (paging == 0)
        return;
    add(kCtlPageUp, land(736, 130, 56, 80), kBmpPageUp, kBmpPageUpPressed);
    add(kCtlPageDown, land(736, 300, 56, 80), kBmpPageDown, kBmpPageDownPressed);
}

void SettingsView::add_ok_cancel(int32_t ok_id, uint32_t ok_bitmap, uint32_t ok_pressed)
{
    add(ok_id, ok_rect(), ok_bitmap, ok_pressed);
    add(kCtlCancel, cancel_rect(), kBmpCancel, kBmpCancelPressed);
}

const SettingsView::Control* SettingsView::find(int32_t id) const
{
    // The pointer returned goes into controls and must not be kept once the vector changes.
    for (const Control& c : controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

const SettingsView::Control* SettingsView::hit(int32_t x, int32_t y) const
{
    for (const Control& c : controls)
        if (c.enabled && c.rect.contains(x, y))
            return &c;
    return nullptr;
}

CBitmapImage* SettingsView::image(uint32_t id)
{
    for (auto& [i, img] : m_images)
        if (i == id)
            return img.get();
    return nullptr;
}

// The button of a control id, made and loaded the first time it is asked for.
CImageButton* SettingsView::button(int32_t id, uint32_t normal, uint32_t pressed_bitmap, uint32_t disabled)
{
    // The id alone is the key: once a button is made, the picture ids passed are ignored, so a
    // control with other pictures needs an id of its own.
    for (auto& [i, b] : m_buttons)
        if (i == id)
            return b.get();
    auto b = std::make_unique<CImageButton>();
    b.get()->init();
    if (resources)
        b.get()->load_images(resources, normal, pressed_bitmap, disabled);
    m_buttons.emplace_back(id, std::move(b));
    return m_buttons.back().second.get();
}

void SettingsView::draw_text(Hdc target, int32_t lx, int32_t ly, const std::u16string& text, int32_t height,
                             uint32_t colour)
{
    if (!target || text.empty())
        return;
    CTextLabel label;
    label.init();
    label.set_style(colour, 0, nullptr, colour);
    // The size is in portrait: 8 px more than the text height across, and down to the panel's end,
    // 800 - 40 = 760 px for a description line.
    label.set_size(height + 8, 800 - lx, height);
    // The line's top edge lies at portrait x = 480 - top; the line runs down portrait y.
    label.set_pos(kPanelWidth - ly, lx);
    label.set_text(text);
    label.draw(target, 0, -1, 0, 0);
}

void SettingsView::draw_bitmap(Hdc target, uint32_t id, const Rect& r)
{
    CBitmapImage* img = image(id);
    if (!target || !img || !img->bitmap())
        return;
    img->set_pos(r.left, r.top);
    if (r.width() == img->rect().get_width() && r.height() == img->rect().get_height())
        img->draw(target, 1);
    else
        img->draw_stretched(target, r.width(), r.height());
}

void SettingsView::draw_control(Hdc target, const Control& c, bool is_pressed)
{
    if (c.button) {
        if (c.enabled)
            c.button->set_pressed(is_pressed ? 1 : 0);
        c.button->draw(target, 1);
    }
    if (c.id >= kCtlDigit0 && c.id < kCtlDigit0 + 10) {
        // The ten keys share one picture, so the digit is drawn over it. These numbers repeat
        // those in SleepTimerPage::layout and have to change with them. draw_text takes landscape,
        // hence the turn back from the portrait rectangle.
        const Rect r = land(20 + (c.id - kCtlDigit0) * 70, 250, 60, 60);
        draw_text(target, r.top + 22, kPanelWidth - r.right + 14, std::u16string(1, char16_t(u'0' + c.id - kCtlDigit0)),
                  30, kTextColour);
    }
}

int SettingsView::popup(uint32_t type, uint32_t param)
{
    // Without popups the answer is -1, which a caller cannot take for the 0 of a confirmation.
    return pieces.popups ? pieces.popups->popup_show(type, intptr_t(param)) : -1;
}

void SettingsView::post_main(uint32_t code, uint32_t lparam)
{
    plat::win::post_message(app_state().mainWindow.load(), WM_DMB_EVENT, code, plat::win::LParam(lparam));
}

void SettingsView::send_main(uint32_t code, uint32_t lparam)
{
    // Sent, not posted: the call returns after the main window has handled the message.
    plat::win::send_message(app_state().mainWindow.load(), WM_DMB_EVENT, code, plat::win::LParam(lparam));
}

void SettingsView::post_owner(uint32_t msg, uint32_t code, uint32_t lparam)
{
    plat::win::post_message(owner, msg, code, plat::win::LParam(lparam));
}

// ---------------------------------------------------------------------------------------
// what every page does alike

Outcome Page::row_key(Hdc, int delta)
{
    const int n = m_view.row_count();
    if (n <= 0)
        return Outcome::Painted;
    m_view.previous = m_view.cursor;
    // Adding n makes a negative remainder positive: from row 0 of 6 with delta -1, (-1 % 6 + 6) %
    // 6 = 5.
    m_view.cursor = ((m_view.cursor + delta) % n + n) % n;
    return Outcome::Repaint;
}

Outcome Page::tap_row(Hdc, int row)
{
    if (row >= m_view.row_count())
        return Outcome::Painted;
    m_view.previous = m_view.cursor;
    m_view.cursor = row;
    return Outcome::Repaint;
}

void Page::draw_description(Hdc dc)
{
    for (size_t i = 0; i < m_view.description.size(); ++i)
        m_view.draw_text(dc, 40, kDescY + int32_t(i) * kDescPitch, m_view.description[i], kTextHeight, kTextColour);
}

int32_t stored_row(const si::UserSettings& us, int word, int32_t rows)
{
    const uint32_t v = us.word(word);
    // The unsigned comparison also turns away negative words: 0xFFFFFFFF is not below 6, so it
    // reads as row 0. Testing rows first keeps a negative count from becoming a huge limit.
    return rows <= 0 ? 0 : (v < uint32_t(rows) ? int32_t(v) : 0);
}

}  // namespace ui::settings
