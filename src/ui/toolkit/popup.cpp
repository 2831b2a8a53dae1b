#include "ui/toolkit/popup.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/text.h"
#include "platform/phone/phone.h"
#include "system/app_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "ui/toolkit/popup_services.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/utils.h"

namespace ui {

namespace gdi = plat::gdi;
namespace win = plat::win;

namespace {

constexpr int32_t kPopupY = 128;
constexpr int32_t kTextY = 20;
constexpr int32_t kLinePitch = 48;
constexpr int32_t kTextFont = 34;
constexpr int32_t kTextRoom = 505, kMailTextRoom = 465;
constexpr int32_t kButtonFont = 32;
constexpr uint32_t kTouchLcdMethod = 3001;

constexpr uint32_t kBmpButtonArea = 2018, kBmpYesPressed = 2019, kBmpNoPressed = 2020;
constexpr uint32_t kBmpPrevNormal = 2245, kBmpPrevPressed = 2240, kBmpPrevOff = 2244;
constexpr uint32_t kBmpNextNormal = 2242, kBmpNextPressed = 2243, kBmpNextOff = 2241;

// Pixels cut from each side of the rows nearest each horizontal edge.
constexpr int32_t kCornerCut[16] = {16, 13, 11, 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 1, 1, 1};

PopupServices& svc() { return popup_services(); }

int step_channel(int up) { return svc().channel_lists().chlist_step(up); }

bool is_mail(const CPopup* p) { return p->type == POPUP_MAIL; }

int32_t mail_text_lines(const CPopup* p) { return std::max(0, p->line_count - 1); }

bool mail_has_previous(const CPopup* p) { return p->page > 0; }
bool mail_has_next(const CPopup* p) { return (p->page + 1) * kPopupMailLinesPerPage < mail_text_lines(p); }

void post_main(uint32_t code, win::LParam arg)
{
    win::post_message(app_state().mainWindow.load(), WM_DMB_EVENT, code, arg);
}

// Wraps the popup's text into lines of the text label's room. A text longer than a
// label holds (the mail) is wrapped a label's worth at a time, so nothing of it is lost.
void wrap_text(CPopup* p)
{
    p->line_starts.clear();
    p->line_lengths.clear();
    const std::u16string& t = p->text;
    size_t at = 0;
    while (at < t.size()) {
        const size_t chunk = std::min<size_t>(t.size() - at, size_t(kLabelMaxChars));
        p->text_label.set_text(std::u16string_view(t).substr(at, chunk));
        int32_t starts[kLabelMaxLines] = {}, lengths[kLabelMaxLines] = {};
        const int32_t n = p->text_label.wrap_lines(starts, lengths);
        if (n <= 0)
            break;
        const bool last_chunk = at + chunk >= t.size() && n < kLabelMaxLines;
        // The last line of a partial chunk may be cut short: wrap it again with what follows.
        const int32_t keep = (last_chunk || n == 1) ? n : n - 1;
        for (int32_t i = 0; i < keep; ++i) {
            p->line_starts.push_back(int32_t(at) + starts[i]);
            p->line_lengths.push_back(lengths[i]);
        }
        if (last_chunk)
            break;
        size_t next = keep < n ? at + size_t(starts[keep]) : at + size_t(starts[n - 1] + lengths[n - 1]);
        if (next <= at)
            next = at + chunk;
        while (next < t.size() && t[next] == u'\n' && next > at && t[next - 1] != u'\n')
            ++next;
        at = next;
    }
    // Only the mail pages through more than ten lines.
    if (!is_mail(p) && p->line_starts.size() > size_t(kLabelMaxLines)) {
        p->line_starts.resize(kLabelMaxLines);
        p->line_lengths.resize(kLabelMaxLines);
    }
    p->text_label.set_text(std::u16string_view(t).substr(0, std::min<size_t>(t.size(), kLabelMaxChars)));
}

// Draws one line of the text at the label's room, at x.
void draw_line(CPopup* p, gdi::Hdc dc, int32_t x, int32_t line)
{
    const size_t start = size_t(p->line_starts[size_t(line)]);
    const size_t len = size_t(p->line_lengths[size_t(line)]);
    CTextLabel l = p->text_label;
    l.set_text(std::u16string_view(p->text).substr(start, std::min(len, size_t(kLabelMaxChars))));
    l.set_pos(x, kTextY);
    l.draw(dc, 0, -1, 0, 0);
}

// The text of the id with its "%s" filled: the reminder's or the selected programme's
// name, shortened to what fits; the text param points to for the reservation prompt.
std::u16string fill_name(CPopup* p, const std::u16string& pattern)
{
    std::string name;
    bool shorten = true;
    if (p->type == POPUP_WATCH_REMINDER) {
        name = svc().reminder_title();
    } else if (p->type == POPUP_START_ALARM) {
        name = svc().selected_programme_name();
    } else {
        name = p->text_argument;
        shorten = false;
    }
    if (shorten) {
        const int32_t fit = p->text_label.fit_chars(name.c_str(), ctrl_get_height(&p->text_label.rect()) - 40);
        name = popup_shorten_name(name, fit);
    }
    std::u16string out = pattern;
    const size_t at = out.find(u"%s");
    if (at != std::u16string::npos)
        out.replace(at, 2, plat::cp949_to_u16(name));
    return out;
}

void set_button_label(CImageButton* b, const char16_t* text, int32_t x, int32_t y)
{
    for (int32_t state = 0; state < 2; ++state)
        button_set_label(b, state, text, x, y, kButtonFont, 0xFFFFFF, kLabelCentre, nullptr);
}

void make_back_buffer(CPopup* p)
{
    if (p->back_dc) {
        gdi::select_object(p->back_dc, p->back_previous);
        gdi::delete_dc(p->back_dc);
        p->back_dc = 0;
    }
    if (p->back_bitmap) {
        gdi::delete_object(p->back_bitmap);
        p->back_bitmap = 0;
    }
    const gdi::Hdc screen = win::get_dc(p->window);
    p->back_dc = gdi::create_compatible_dc(screen);
    p->back_bitmap = gdi::create_compatible_bitmap(screen, std::max(1, p->width), std::max(1, p->height));
    win::release_dc(p->window, screen);
    p->back_previous = gdi::select_object(p->back_dc, p->back_bitmap);
}

// The action key: answers by the focus and ends the popup.
void action(CPopup* p)
{
    if (p->layout == PopupLayout::Question) {
        if (p->focus == kFocusYes) {
            p->answer = kPopupYes;
        } else {
            p->answer = kPopupNo;
            if (p->cancel_notice)
                post_main(DMBEVT_TUNE_CANCELLED, 0);
        }
        popup_close(p, kPopupEndDone);
        return;
    }
    if (p->layout == PopupLayout::Mail) {
        popup_close(p, kPopupEndDone);
        return;
    }
    if (p->cancel_notice) {
        post_main(DMBEVT_TUNE_CANCELLED, 0);
        popup_close(p, kPopupEndDone);
    } else {
        popup_close(p, kPopupEndDismissed);
    }
}

// A channel change from inside the popup: it ends, except the mail popup.
void channel_changed(CPopup* p)
{
    if (!is_mail(p))
        popup_close(p, kPopupEndDone);
}

}  // namespace

CPopup::CPopup(win::Hwnd owner_window, plat::res::Module res_module, uint32_t popup_type)
    : owner(owner_window), type(popup_type), module(res_module)
{
    title_label.init();
    text_label.init();
    button_init(&yes_button);
    button_init(&no_button);
    button_init(&mail_previous);
    button_init(&mail_next);
}

CPopup::~CPopup() { popup_free_resources(this); }

PopupGeometry popup_geometry(PopupLayout layout, int32_t line_count)
{
    const int row = line_count >= 4 ? 2 : line_count == 3 ? 1 : 0;
    if (layout == PopupLayout::Question) {
        static constexpr PopupGeometry q[3] = {{2082, 343, 142, 227}, {2083, 364, 121, 272}, {2171, 391, 98, 299}};
        PopupGeometry g = q[row];
        if (line_count == 2)
            g.text_x = 246;
        return g;
    }
    static constexpr PopupGeometry n[3] = {{2195, 335, 0, 212}, {2196, 351, 0, 257}, {2197, 391, 0, 299}};
    PopupGeometry g = n[row];
    if (line_count == 2)
        g.text_x = 234;
    return g;
}

gdi::Hrgn popup_make_region(int32_t width, int32_t height)
{
    const gdi::Hrgn rgn = gdi::create_rect_rgn(0, 0, width, height);
    for (int32_t i = 0; i < 16 && i < height; ++i) {
        const int32_t cut = std::min(kCornerCut[i], width);
        const int32_t rows[2] = {i, height - 1 - i};
        for (int32_t k = 0; k < 2; ++k) {
            if (k == 1 && rows[1] == rows[0])
                break;
            const int32_t y = rows[k];
            const gdi::Hrgn left = gdi::create_rect_rgn(0, y, cut, y + 1);
            const gdi::Hrgn right = gdi::create_rect_rgn(width - cut, y, width, y + 1);
            gdi::combine_rgn(rgn, rgn, left, gdi::RGN_XOR);
            if (width - cut >= cut)
                gdi::combine_rgn(rgn, rgn, right, gdi::RGN_XOR);
            gdi::delete_object(left);
            gdi::delete_object(right);
        }
    }
    return rgn;
}

std::string popup_shorten_name(const std::string& name, int32_t fit_bytes)
{
    if (int32_t(name.size()) <= fit_bytes)
        return name;
    const int32_t room = std::max(0, fit_bytes - 3);
    // Cut on a character boundary: a byte of 0x80 or more leads a two-byte character.
    int32_t cut = 0;
    for (int32_t i = 0; i < int32_t(name.size());) {
        const int32_t step = (uint8_t(name[size_t(i)]) >= 0x80 && i + 1 < int32_t(name.size())) ? 2 : 1;
        if (i + step > room)
            break;
        i += step;
        cut = i;
    }
    return name.substr(0, size_t(cut)) + "...";
}

void popup_layout(CPopup* p, win::Hwnd window)
{
    p->window = window;
    if (p->type == POPUP_RESERVE_CONFIRM || p->type == POPUP_MAIL) {
        const char* s = reinterpret_cast<const char*>(p->param);
        p->text_argument = s ? std::string(s) : std::string();
    }
    p->text_label.set_style(kPopupTextColour, kLabelCentre, nullptr, 0);
    p->text_label.set_size(kTextFont, is_mail(p) ? kMailTextRoom : kTextRoom, kTextFont);

    PopupInfo info;
    const uint32_t flags = svc().tune_mode_flags();
    if (!popup_info(p->type, p->param, flags, &info))
        return;
    p->known = true;
    p->layout = info.layout;
    p->input = info.input;
    p->countdown = info.countdown;
    p->cancel_notice = info.cancel_notice;
    if (is_mail(p))
        p->text = plat::cp949_to_u16(p->text_argument);
    else if (info.takes_name)
        p->text = fill_name(p, info.text);
    else
        p->text = info.text;

    wrap_text(p);
    p->line_count = int32_t(p->line_starts.size()) + (is_mail(p) ? 1 : 0);
    p->page = 0;
    p->title_label.set_style(kPopupTextColour, kLabelCentre, nullptr, 0);
    p->title_label.set_size(kTextFont, kTextRoom, kTextFont);
    if (is_mail(p))
        p->title_label.set_text(kPopupMailTitle);

    const PopupGeometry g = popup_geometry(p->layout, p->line_count);
    image_load(&p->background, p->module, g.background);
    const int32_t bw = ctrl_get_width(&p->background.rect), bh = ctrl_get_height(&p->background.rect);
    panel_set_pos(p, g.right - bw, kPopupY);
    p->width = bw;
    p->height = bh;
    image_set_pos(&p->background, 0, 0);
    if (p->layout == PopupLayout::Question) {
        const int32_t r = g.button_ref - p->x;
        image_load(&p->button_area, p->module, kBmpButtonArea);
        image_set_pos(&p->button_area, r - ctrl_get_width(&p->button_area.rect), 22);
        button_load_images(&p->yes_button, p->module, 0, kBmpYesPressed, 0);
        button_set_pos(&p->yes_button, r - p->yes_button.rect.width, 22);
        set_button_label(&p->yes_button, u"예", r, 22);
        button_load_images(&p->no_button, p->module, 0, kBmpNoPressed, 0);
        button_set_pos(&p->no_button, r - p->no_button.rect.width, 272);
        set_button_label(&p->no_button, u"아니오", r, 272);
        p->focus = kFocusNo;
        p->answer = kPopupNo;
    } else if (is_mail(p)) {
        button_load_images(&p->mail_previous, p->module, kBmpPrevNormal, kBmpPrevPressed, kBmpPrevOff);
        button_set_pos(&p->mail_previous, 125, 490);
        button_load_images(&p->mail_next, p->module, kBmpNextNormal, kBmpNextPressed, kBmpNextOff);
        button_set_pos(&p->mail_next, 20, 490);
    }

    make_back_buffer(p);
    win::set_timer(window, IDT_POPUP_COUNTDOWN, 1000);
    win::move_window(window, p->x, p->y, p->width, p->height, false);
    win::show_window(window, win::SW_SHOW);
    // The window takes the region over; the popup keeps its handle to forget it at the end.
    p->region = popup_make_region(p->width, p->height);
    win::set_window_rgn(window, p->region, true);
}

void popup_draw_button(CPopup* p, gdi::Hdc dc)
{
    if (p->layout != PopupLayout::Question)
        return;
    const gdi::Hdc target = p->back_dc ? p->back_dc : dc;
    image_draw(&p->button_area, target, 0);
    button_set_pressed(&p->yes_button, p->focus == kFocusYes ? 1 : 0);
    button_set_pressed(&p->no_button, p->focus == kFocusYes ? 0 : 1);
    button_draw(&p->yes_button, target, 0);
    button_draw(&p->no_button, target, 0);
}

void popup_paint(CPopup* p, gdi::Hdc dc, int32_t invalidate)
{
    if (!p->back_dc)
        return;
    const gdi::Hdc b = p->back_dc;
    image_draw(&p->background, b, 0);
    const PopupGeometry g = popup_geometry(p->layout, p->line_count);
    const int32_t x = g.text_x - p->x;
    if (is_mail(p)) {
        const int32_t lines = mail_text_lines(p);
        if (lines >= 4) {
            button_set_enabled(&p->mail_previous, mail_has_previous(p) ? 1 : 0);
            button_set_enabled(&p->mail_next, mail_has_next(p) ? 1 : 0);
            if (p->focus == kFocusPrevPage && mail_has_previous(p))
                button_set_pressed(&p->mail_previous, 1);
            if (p->focus == kFocusNextPage && mail_has_next(p))
                button_set_pressed(&p->mail_next, 1);
            button_draw(&p->mail_previous, b, 1);
            button_draw(&p->mail_next, b, 1);
        }
        p->text_label.set_size(0, lines < 4 ? kTextRoom : kMailTextRoom, kTextFont);
        p->title_label.set_pos(x, kTextY);
        p->title_label.draw(b, 0, -1, 0, 0);
        for (int32_t k = 0; k < kPopupMailLinesPerPage; ++k) {
            const int32_t line = p->page * kPopupMailLinesPerPage + k;
            if (line >= lines)
                break;
            draw_line(p, b, x - kLinePitch * (k + 1), line);
        }
    } else {
        int32_t k = 0;
        for (size_t i = 0; i < p->line_starts.size(); ++i) {
            if (p->line_lengths[i] <= 0)
                continue;
            draw_line(p, b, x - kLinePitch * k, int32_t(i));
            ++k;
        }
    }
    popup_draw_button(p, dc);
    if (invalidate && p->window)
        win::invalidate_rect(p->window, nullptr, false);
}

void popup_close(CPopup* p, intptr_t code)
{
    app_state().topWindow = p->owner;
    if (code == kPopupEndClosed)
        p->answer = kPopupClosed;
    p->ended = true;
    if (p->window)
        win::end_dialog(p->window, code);
}

bool popup_pass_system_key(uint32_t key)
{
    switch (key) {
    case kVkTalk:
    case kVkSystem133: sys_inject_key(uint8_t(key)); return true;
    case kVkVolumeUp:
    case kVkVolumeDown: sys_post_volume_key(int(key)); return true;
    default: return false;
    }
}

void popup_touch_idle()
{
    if (ui_shared().pen_down || reg_get_touch_method() != kTouchLcdMethod)
        return;
    sys_lcd_escape_enter(0);
    win::set_timer(app_state().mainWindow.load(), IDT_TOUCH_IDLE, 5000);
}

int32_t CPopup::key_down(gdi::Hdc dc, uint32_t key)
{
    if (popup_pass_system_key(key))
        return 1;
    switch (key) {
    case kVkEnd: win::post_message(window, win::WM_CLOSE, 0, 0); return 1;
    case kVkRight:
    case kVkLeft:
        step_channel(key == kVkRight ? 1 : 0);
        channel_changed(this);
        return 1;
    case kVkUp:
    case kVkDown:
        if (layout == PopupLayout::Question) {
            focus = focus == kFocusYes ? kFocusNo : kFocusYes;
            popup_draw_button(this, dc);
            if (window)
                win::invalidate_rect(window, nullptr, false);
        }
        return 1;
    case kVkAction:
        if (input)
            action(this);
        else
            popup_close(this, kPopupEndDone);
        return 1;
    default: return 1;
    }
}

int32_t CPopup::pen_down(gdi::Hdc dc, int32_t px, int32_t py)
{
    win::set_capture(window);
    ui_shared().pen_down = true;
    bool on_button = false;
    if (input) {
        if (layout == PopupLayout::Question) {
            pen_button = kFocusNone;
            if (button_hit_test(&yes_button, px, py))
                pen_button = kFocusYes;
            else if (button_hit_test(&no_button, px, py))
                pen_button = kFocusNo;
            if (pen_button != kFocusNone) {
                focus = pen_button;
                on_button = true;
            }
            if (on_button) {
                popup_draw_button(this, dc);
                win::invalidate_rect(window, nullptr, false);
            }
        } else if (is_mail(this)) {
            focus = kFocusNone;
            if (mail_text_lines(this) >= 4) {
                if (mail_has_previous(this) && button_hit_test(&mail_previous, px, py))
                    focus = kFocusPrevPage;
                else if (mail_has_next(this) && button_hit_test(&mail_next, px, py))
                    focus = kFocusNextPage;
                if (focus != kFocusNone)
                    popup_paint(this, dc, 1);
            }
        } else {
            focus = kFocusNone;
        }
    }
    if ((layout == PopupLayout::Question && !on_button) || !input) {
        flick_begin(px, py);
        flick_started = 1;
    }
    return 1;
}

int32_t CPopup::pen_up(gdi::Hdc dc, int32_t px, int32_t py)
{
    win::release_capture();
    ui_shared().pen_down = false;
    if (plat::phone::prompts_suppressed()) {
        popup_close(this, kPopupEndClosed);
        return 1;
    }
    if (flick_started) {
        flick_started = 0;
        const int32_t result = flick_take_result();
        if (result == kFlickDown || result == kFlickUp) {
            step_channel(result == kFlickUp ? 1 : 0);
            if (!is_mail(this)) {
                popup_close(this, kPopupEndDone);
                return 1;
            }
        }
    }
    if (!input)
        return 1;
    if (layout == PopupLayout::Question) {
        const int32_t pressed = pen_button;
        pen_button = kFocusNone;
        if (pressed == kFocusYes && button_hit_test(&yes_button, px, py)) {
            answer = kPopupYes;
            action(this);
        } else if (pressed == kFocusNo && button_hit_test(&no_button, px, py)) {
            answer = kPopupNo;
            action(this);
        }
        return 1;
    }
    if (is_mail(this) && (focus == kFocusPrevPage || focus == kFocusNextPage)) {
        CImageButton* b = focus == kFocusPrevPage ? &mail_previous : &mail_next;
        if (button_hit_test(b, px, py)) {
            if (focus == kFocusPrevPage && mail_has_previous(this))
                --page;
            else if (focus == kFocusNextPage && mail_has_next(this))
                ++page;
        }
        focus = kFocusNone;
        popup_paint(this, dc, 1);
        return 1;
    }
    // A tap on a notice or the mail dismisses it.
    action(this);
    return 1;
}

void popup_pen_move(CPopup*, gdi::Hdc, int32_t x, int32_t y)
{
    flick_track(x, y, 1);
    popup_touch_idle();
}

void popup_on_timer(CPopup* p, gdi::Hdc dc, uintptr_t id)
{
    if (id != IDT_POPUP_COUNTDOWN || p->countdown <= 0 || p->ended)
        return;
    if (--p->countdown > 0)
        return;
    if (p->cancel_notice) {
        p->key_down(dc, kVkAction);
        return;
    }
    popup_close(p, kPopupEndDismissed);
}

void popup_remote_key(CPopup* p, gdi::Hdc, uint32_t message, win::LParam key)
{
    if (message == app_state().rcKeyDown.load()) {
        p->remote_key_held = 1;
        return;
    }
    if (!p->remote_key_held)
        return;
    if (message == app_state().rcKeyLong.load()) {
        if (key == kRemoteClose) {
            win::post_message(p->window, win::WM_CLOSE, 0, 0);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            svc().channel_lists().chlist_next_mode(key == kRemoteNext ? 1 : 0);
            win::kill_timer(app_state().mainWindow.load(), IDT_REMOTE_REPEAT);
            channel_changed(p);
        }
        return;
    }
    if (message == app_state().rcKeyUp.load()) {
        p->remote_key_held = 0;
        if (key == kRemoteClose) {
            win::post_message(p->window, win::WM_CLOSE, 0, 0);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            if (!ui_shared().long_press)
                step_channel(key == kRemoteNext ? 1 : 0);
            channel_changed(p);
        } else {
            ui_shared().long_press = false;
        }
    }
}

void popup_on_app_message(CPopup* p, gdi::Hdc, uint32_t code, win::LParam arg)
{
    PopupServices& s = svc();
    switch (code) {
    case DMBEVT_SDT_DONE:
        if (s.device_identity_present() && !s.channel_panel_first_pass())
            s.si_filters_stop();
        return;
    case DMBEVT_SERVICE_LIST_CHANGED: {
        const uint32_t pending = s.pending_tune();
        if ((pending & 3) == 0)
            return;
        s.set_tune_mode_flags((pending & kTuneModeVideo) ? 2 : 1);
        const uint32_t service = s.take_pending_service();
        if (s.channel_lists().chlist_rebuild() != 0) {
            s.set_tune_mode_flags(4);
            return;
        }
        if (p->type == POPUP_NOT_ON_AIR)
            popup_close(p, kPopupEndDismissed);
        s.channel_lists().chlist_select_service(service, 0);
        return;
    }
    case DMBEVT_PROGRAMME_UPDATE:
        if (s.tune_mode_flags() & kTuneModeRescan)
            return;
        // Only a panel that answers "no longer locked" ends the question.
        if (p->type == POPUP_RATING_LOCKED && s.channel_panel_rating_locked() == 0)
            popup_close(p, kPopupEndClosed);
        break;
    default: break;
    }
    win::post_message(p->owner, WM_DMB_EVENT, code, arg);
}

void popup_free_resources(CPopup* p)
{
    if (p->back_dc) {
        gdi::select_object(p->back_dc, p->back_previous);
        gdi::delete_dc(p->back_dc);
        p->back_dc = 0;
    }
    if (p->back_bitmap) {
        gdi::delete_object(p->back_bitmap);
        p->back_bitmap = 0;
    }
    // The region belongs to the window once set; the window frees it with itself.
    p->region = 0;
}

}  // namespace ui
