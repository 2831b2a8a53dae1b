/*
 * Lays out, paints and runs one modal popup, from its table entry to the answer it ends with.
 * layout() must come first: it fetches the text, wraps it, picks a background by the line count
 * and derives the place, the buttons and the back buffer from that bitmap. Input handlers then
 * change the focus or page, redraw into the back buffer and invalidate the window. Most endings go
 * through close(), while the end key and the remote's close key post WM_CLOSE to the popup's
 * window. Channel steps, tuning state and programme names come from the shared popup services, and
 * the pen state is shared through ui_shared().
 */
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

// Portrait y runs along the landscape X axis, so this is the popup's distance from the left of the
// picture the user sees.
constexpr int32_t kPopupY = 128;
constexpr int32_t kTextY = 20;
// Successive lines are this far apart in portrait x, and it is subtracted, because a smaller x
// lies lower in the landscape picture.
constexpr int32_t kLinePitch = 48;
constexpr int32_t kTextFont = 34;
// Lengths along a text line. The mail gets the shorter one, and its lines are broken to that
// length even if the page buttons turn out not to be needed.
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

// The event is posted, not sent, so the main window handles it from its own queue after the
// popup's handler has moved on.
void post_main(uint32_t code, win::LParam arg)
{
    win::post_message(app_state().mainWindow.load(), WM_DMB_EVENT, code, arg);
}

// Gives label states 0 and 1 the same text, place and colour, so the wording does not change when
// the button is shown pressed.
void set_button_label(CImageButton* b, const char16_t* text, int32_t x, int32_t y)
{
    for (int32_t state = 0; state < 2; ++state)
        b->set_label(state, text, x, y, kButtonFont, 0xFFFFFF, kLabelCentre, nullptr);
}

}  // namespace

// Wraps the popup's text into lines of the text label's room. A text longer than a
// label holds (the mail) is wrapped a label's worth at a time, so nothing of it is lost.
void CPopup::wrap_text()
{
    m_line_starts.clear();
    m_line_lengths.clear();
    const std::u16string& t = m_text;
    size_t at = 0;
    while (at < t.size()) {
        // The last piece may be shorter than a label; starts[] counts from the beginning of the
        // piece, which is why "at" is added when a line is stored.
        const size_t chunk = std::min<size_t>(t.size() - at, size_t(kLabelMaxChars));
        m_text_label.set_text(std::u16string_view(t).substr(at, chunk));
        int32_t starts[kLabelMaxLines] = {}, lengths[kLabelMaxLines] = {};
        const int32_t n = m_text_label.wrap_lines(starts, lengths);
        if (n <= 0)
            break;
        // Reaching the end of the text is not enough: a label filled to its maximum number of
        // lines may have left text over, so that case goes round again.
        const bool last_chunk = at + chunk >= t.size() && n < kLabelMaxLines;
        // The last line of a partial chunk may be cut short: wrap it again with what follows.
        const int32_t keep = (last_chunk || n == 1) ? n : n - 1;
        for (int32_t i = 0; i < keep; ++i) {
            m_line_starts.push_back(int32_t(at) + starts[i]);
            m_line_lengths.push_back(lengths[i]);
        }
        if (last_chunk)
            break;
        // The next piece begins at the line that was held back, or just after the only line when
        // nothing was held back.
        size_t next = keep < n ? at + size_t(starts[keep]) : at + size_t(starts[n - 1] + lengths[n - 1]);
        // Guarantees progress: if wrapping consumed nothing, the whole piece is skipped so that
        // the loop ends.
        if (next <= at)
            next = at + chunk;
        // Steps over the one line break that ended the previous line. It stops after one, since
        // the character before is then a break itself, so blank lines in the text survive.
        while (next < t.size() && t[next] == u'\n' && next > at && t[next - 1] != u'\n')
            ++next;
        at = next;
    }
    // Only the mail pages through more than ten lines.
    if (!is_mail() && m_line_starts.size() > size_t(kLabelMaxLines)) {
        // Starts and lengths are parallel arrays and must be cut to the same size.
        m_line_starts.resize(kLabelMaxLines);
        m_line_lengths.resize(kLabelMaxLines);
    }
    m_text_label.set_text(std::u16string_view(t).substr(0, std::min<size_t>(t.size(), kLabelMaxChars)));
}

// Draws one line of the text at the label's room, at x.
void CPopup::draw_line(gdi::Hdc dc, int32_t x, int32_t line)
{
    // Offsets refer to m_text, not to the label's text, which holds just the beginning of a long
    // mail. The line index must be below the size of m_line_starts.
    const size_t start = size_t(m_line_starts[size_t(line)]);
    const size_t len = size_t(m_line_lengths[size_t(line)]);
    // Works on a copy, so the style and size carry over while the popup's own label keeps its text
    // and place.
    CTextLabel l = m_text_label;
    l.set_text(std::u16string_view(m_text).substr(start, std::min(len, size_t(kLabelMaxChars))));
    l.set_pos(x, kTextY);
    l.draw(dc, 0, -1, 0, 0);
}

// The text of the id with its "%s" filled: the reminder's or the selected programme's
// name, shortened to what fits; the text param points to for the reservation prompt.
std::u16string CPopup::fill_name(const std::u16string& pattern)
{
    std::string name;
    bool shorten = true;
    if (m_type == POPUP_WATCH_REMINDER) {
        name = svc().reminder_title();
    } else if (m_type == POPUP_START_ALARM) {
        name = svc().selected_programme_name();
    } else {
        name = m_text_argument;
        shorten = false;
    }
    if (shorten) {
        // The text runs along the label's height, so that is the length measured, less 40 pixels.
        // The label must therefore have its size before this is called.
        const int32_t fit = m_text_label.fit_chars(name.c_str(), m_text_label.rect().get_height() - 40);
        name = popup_shorten_name(name, fit);
    }
    std::u16string out = pattern;
    // Replaces the first "%s" alone; a pattern without one is returned unchanged.
    const size_t at = out.find(u"%s");
    if (at != std::u16string::npos)
        out.replace(at, 2, plat::cp949_to_u16(name));
    return out;
}

void CPopup::make_back_buffer()
{
    // The original bitmap goes back into the device context first, because GDI does not delete a
    // bitmap that is still selected.
    if (m_back_dc) {
        gdi::select_object(m_back_dc, m_back_previous);
        gdi::delete_dc(m_back_dc);
        m_back_dc = 0;
    }
    if (m_back_bitmap) {
        gdi::delete_object(m_back_bitmap);
        m_back_bitmap = 0;
    }
    const gdi::Hdc screen = win::get_dc(m_window);
    m_back_dc = gdi::create_compatible_dc(screen);
    // Made compatible with the window's context, not the new memory one, which starts out with a
    // monochrome bitmap. The minimum of 1 covers a background without a size.
    m_back_bitmap = gdi::create_compatible_bitmap(screen, std::max(1, get_width()), std::max(1, get_height()));
    win::release_dc(m_window, screen);
    m_back_previous = gdi::select_object(m_back_dc, m_back_bitmap);
}

// The action key: answers by the focus and ends the popup.
void CPopup::action()
{
    // A question is decided by m_focus, which overwrites any m_answer set before. "아니오" also
    // reports the cancelled tuning when the popup's entry asks for it; "예" never does.
    if (m_layout == PopupLayout::Question) {
        if (m_focus == kFocusYes) {
            m_answer = kPopupYes;
        } else {
            m_answer = kPopupNo;
            if (m_cancel_notice)
                post_main(DMBEVT_TUNE_CANCELLED, 0);
        }
        close(kPopupEndDone);
        return;
    }
    if (m_layout == PopupLayout::Mail) {
        close(kPopupEndDone);
        return;
    }
    // A notice that stands for a running tune reports the cancellation and ends as done; a plain
    // one ends as dismissed. Neither touches m_answer, which stays at kPopupNo.
    if (m_cancel_notice) {
        post_main(DMBEVT_TUNE_CANCELLED, 0);
        close(kPopupEndDone);
    } else {
        close(kPopupEndDismissed);
    }
}

// A channel change from inside the popup: it ends, except the mail popup.
void CPopup::channel_changed()
{
    // The mail stays open because its text does not depend on the channel being watched.
    if (!is_mail())
        close(kPopupEndDone);
}

// m_line_count includes the mail's title, which is not one of the lines that are paged.
int32_t CPopup::mail_text_lines() const { return std::max(0, m_line_count - 1); }

bool CPopup::mail_has_previous() const { return m_page > 0; }

// With 7 text lines, pages 0 and 1 have a next page (3 and 6 are below 7) and page 2 does not (9
// is not).
bool CPopup::mail_has_next() const { return (m_page + 1) * kPopupMailLinesPerPage < mail_text_lines(); }

const CImageButton& CPopup::button(int32_t focus) const
{
    switch (focus) {
    case kFocusYes: return m_yes_button;
    case kFocusNextPage: return m_mail_next;
    case kFocusPrevPage: return m_mail_previous;
    default: return m_no_button;
    }
}

// Prepares the labels and buttons only; there is no window, text or back buffer until layout()
// runs.
CPopup::CPopup(win::Hwnd owner, plat::res::Module module, uint32_t type)
    : m_owner(owner), m_type(type), m_module(module)
{
    m_title_label.init();
    m_text_label.init();
    m_yes_button.init();
    m_no_button.init();
    m_mail_previous.init();
    m_mail_next.init();
}

CPopup::~CPopup() { free_resources(); }

PopupGeometry popup_geometry(PopupLayout layout, int32_t line_count)
{
    // Up to two lines share the first row of the table, three take the second, and four or more
    // take the last.
    const int row = line_count >= 4 ? 2 : line_count == 3 ? 1 : 0;
    if (layout == PopupLayout::Question) {
        static constexpr PopupGeometry q[3] = {{2082, 343, 142, 227}, {2083, 364, 121, 272}, {2171, 391, 98, 299}};
        PopupGeometry g = q[row];
        // Two lines use the one-line background, so the first line moves up in the picture to make
        // room: 227 becomes 246 here, and 212 becomes 234 for a notice.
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
    // The caller owns the returned region until it hands it to a window.
    const gdi::Hrgn rgn = gdi::create_rect_rgn(0, 0, width, height);
    for (int32_t i = 0; i < 16 && i < height; ++i) {
        // XOR with a strip that lies inside the rectangle removes it. In the outermost row of a
        // popup 300 wide, 16 pixels go from each end and 16 to 283 remain.
        const int32_t cut = std::min(kCornerCut[i], width);
        const int32_t rows[2] = {i, height - 1 - i};
        for (int32_t k = 0; k < 2; ++k) {
            // With an odd height the middle row is its own mirror; a second XOR would put the
            // removed pixels back.
            if (k == 1 && rows[1] == rows[0])
                break;
            const int32_t y = rows[k];
            const gdi::Hrgn left = gdi::create_rect_rgn(0, y, cut, y + 1);
            const gdi::Hrgn right = gdi::create_rect_rgn(width - cut, y, width, y + 1);
            gdi::combine_rgn(rgn, rgn, left, gdi::RGN_XOR);
            // On a very narrow region the two strips would overlap, and the XOR of the second
            // would restore pixels that the first removed.
            if (width - cut >= cut)
                gdi::combine_rgn(rgn, rgn, right, gdi::RGN_XOR);
            // The strips have been merged into rgn by value, so they are deleted on each pass to
            // avoid using up GDI handles.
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
    // Three bytes are kept for the dots. With fit_bytes 10 and six two-byte characters, room is 7,
    // the cut falls at 6 and the result has 9 bytes. A fit below 4 leaves just the dots.
    const int32_t room = std::max(0, fit_bytes - 3);
    // Cut on a character boundary: a byte of 0x80 or more leads a two-byte character.
    int32_t cut = 0;
    for (int32_t i = 0; i < int32_t(name.size());) {
        // A lead byte at the very end of the string has no partner and counts as one byte, so the
        // scan does not run past the end.
        const int32_t step = (uint8_t(name[size_t(i)]) >= 0x80 && i + 1 < int32_t(name.size())) ? 2 : 1;
        if (i + step > room)
            break;
        i += step;
        cut = i;
    }
    return name.substr(0, size_t(cut)) + "...";
}

void CPopup::layout(win::Hwnd window)
{
    m_window = window;
    // For these two ids the parameter is a pointer to text. It is copied into the popup here; null
    // gives an empty text.
    if (m_type == POPUP_RESERVE_CONFIRM || m_type == POPUP_MAIL) {
        const char* s = reinterpret_cast<const char*>(m_param);
        m_text_argument = s ? std::string(s) : std::string();
    }
    m_text_label.set_style(kPopupTextColour, kLabelCentre, nullptr, 0);
    // Style and size come before the text, since both fill_name() and wrap_text() measure against
    // this label.
    m_text_label.set_size(kTextFont, is_mail() ? kMailTextRoom : kTextRoom, kTextFont);

    PopupInfo info;
    const uint32_t flags = svc().tuning().tune_mode_flags();
    // An id without a table entry stops here: no back buffer, no timer, no shown window, and
    // m_known stays false.
    if (!popup_info(m_type, m_param, flags, &info))
        return;
    m_known = true;
    m_layout = info.layout;
    m_input = info.input;
    m_countdown = info.countdown;
    m_cancel_notice = info.cancel_notice;
    if (is_mail())
        m_text = plat::cp949_to_u16(m_text_argument);
    else if (info.takes_name)
        m_text = fill_name(info.text);
    else
        m_text = info.text;

    // Everything below depends on the number of lines: it selects the background, whose size in
    // turn gives the popup's size and place.
    wrap_text();
    m_line_count = int32_t(m_line_starts.size()) + (is_mail() ? 1 : 0);
    m_page = 0;
    m_title_label.set_style(kPopupTextColour, kLabelCentre, nullptr, 0);
    m_title_label.set_size(kTextFont, kTextRoom, kTextFont);
    if (is_mail())
        m_title_label.set_text(kPopupMailTitle);

    const PopupGeometry g = popup_geometry(m_layout, m_line_count);
    m_background.load(m_module, g.background);
    const int32_t bw = m_background.rect().get_width(), bh = m_background.rect().get_height();
    // The popup's right edge is fixed and its x follows from the bitmap. A one-line question with
    // a background 300 wide would sit at 343 - 300 = 43.
    set_pos(g.right - bw, kPopupY);
    set_size(bw, bh);
    m_background.set_pos(0, 0);
    if (m_layout == PopupLayout::Question) {
        // Converts the screen edge to popup coordinates, so set_pos() must have run. In the same
        // example r is 142 - 43 = 99, and the buttons end there.
        const int32_t r = g.button_ref - get_x();
        m_button_area.load(m_module, kBmpButtonArea);
        m_button_area.set_pos(r - m_button_area.rect().get_width(), 22);
        m_yes_button.load_images(m_module, 0, kBmpYesPressed, 0);
        m_yes_button.set_pos(r - m_yes_button.rect().get_width(), 22);
        set_button_label(&m_yes_button, u"예", r, 22);
        m_no_button.load_images(m_module, 0, kBmpNoPressed, 0);
        m_no_button.set_pos(r - m_no_button.rect().get_width(), 272);
        set_button_label(&m_no_button, u"아니오", r, 272);
        // Starting on "아니오" means that an action key pressed without choosing refuses.
        m_focus = kFocusNo;
        m_answer = kPopupNo;
    } else if (is_mail()) {
        m_mail_previous.load_images(m_module, kBmpPrevNormal, kBmpPrevPressed, kBmpPrevOff);
        m_mail_previous.set_pos(125, 490);
        m_mail_next.load_images(m_module, kBmpNextNormal, kBmpNextPressed, kBmpNextOff);
        m_mail_next.set_pos(20, 490);
    }

    // Needs the final size. It must also exist before anything is painted, because paint() returns
    // at once without it.
    make_back_buffer();
    // One tick per second, so m_countdown is counted in seconds.
    win::set_timer(window, IDT_POPUP_COUNTDOWN, 1000);
    win::move_window(window, get_x(), get_y(), get_width(), get_height(), false);
    win::show_window(window, win::SW_SHOW);
    // The window takes the region over; the popup keeps its handle to forget it at the end.
    m_region = popup_make_region(get_width(), get_height());
    win::set_window_rgn(window, m_region, true);
}

void CPopup::draw_button(gdi::Hdc dc)
{
    if (m_layout != PopupLayout::Question)
        return;
    // Once the layout is done the buttons go into the back buffer, and the caller must invalidate
    // the window for them to appear; dc is just the fallback.
    const gdi::Hdc target = m_back_dc ? m_back_dc : dc;
    m_button_area.draw(target, 0);
    // The pressed picture doubles as the focus mark. Exactly one of the two buttons carries it,
    // and any focus other than kFocusYes marks "아니오".
    m_yes_button.set_pressed(m_focus == kFocusYes ? 1 : 0);
    m_no_button.set_pressed(m_focus == kFocusYes ? 0 : 1);
    m_yes_button.draw(target, 0);
    m_no_button.draw(target, 0);
}

void CPopup::paint(gdi::Hdc dc, int32_t invalidate)
{
    if (!m_back_dc)
        return;
    const gdi::Hdc b = m_back_dc;
    m_background.draw(b, 0);
    const PopupGeometry g = popup_geometry(m_layout, m_line_count);
    // text_x is a screen coordinate; taking off the popup's x makes it relative to the back
    // buffer.
    const int32_t x = g.text_x - get_x();
    if (is_mail()) {
        const int32_t lines = mail_text_lines();
        // Three lines fit on one page, so the page buttons appear from the fourth line on.
        if (lines >= 4) {
            m_mail_previous.set_enabled(mail_has_previous() ? 1 : 0);
            m_mail_next.set_enabled(mail_has_next() ? 1 : 0);
            if (m_focus == kFocusPrevPage && mail_has_previous())
                m_mail_previous.set_pressed(1);
            if (m_focus == kFocusNextPage && mail_has_next())
                m_mail_next.set_pressed(1);
            m_mail_previous.draw(b, 1);
            m_mail_next.draw(b, 1);
        }
        // Without page buttons the lines are centred over the full room. They were wrapped for the
        // shorter one, so they still fit.
        m_text_label.set_size(0, lines < 4 ? kTextRoom : kMailTextRoom, kTextFont);
        m_title_label.set_pos(x, kTextY);
        m_title_label.draw(b, 0, -1, 0, 0);
        for (int32_t k = 0; k < kPopupMailLinesPerPage; ++k) {
            const int32_t line = m_page * kPopupMailLinesPerPage + k;
            if (line >= lines)
                break;
            draw_line(b, x - kLinePitch * (k + 1), line);
        }
    } else {
        int32_t k = 0;
        for (size_t i = 0; i < m_line_starts.size(); ++i) {
            // Empty lines are left out and k does not advance, so the lines after them close up.
            if (m_line_lengths[i] <= 0)
                continue;
            draw_line(b, x - kLinePitch * k, int32_t(i));
            ++k;
        }
    }
    draw_button(dc);
    // No erase is requested, as the back buffer covers the popup and erasing first would flicker.
    if (invalidate && m_window)
        win::invalidate_rect(m_window, nullptr, false);
}

void CPopup::close(intptr_t code)
{
    app_state().topWindow = m_owner;
    // The other end codes leave m_answer as the handlers set it.
    if (code == kPopupEndClosed)
        m_answer = kPopupClosed;
    // Ending a dialog only marks it to end, so messages can still arrive; on_timer() checks this
    // flag to avoid closing a second time.
    m_ended = true;
    if (m_window)
        win::end_dialog(m_window, code);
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
    // Nothing happens while the pen is held down or when another touch method is set in the
    // registry.
    if (ui_shared().pen_down || reg_get_touch_method() != kTouchLcdMethod)
        return;
    sys_lcd_escape_enter(0);
    // Setting a timer with the same id restarts it, so further moves push the 5 seconds back. It
    // belongs to the main window and therefore outlives the popup.
    win::set_timer(app_state().mainWindow.load(), IDT_TOUCH_IDLE, 5000);
}

// Every key is answered as handled, so none passes on to what lies behind the popup.
int32_t CPopup::key_down(gdi::Hdc dc, uint32_t key)
{
    if (popup_pass_system_key(key))
        return 1;
    switch (key) {
    // Posted, so the popup's window deals with the close after this handler has returned.
    case kVkEnd: win::post_message(m_window, win::WM_CLOSE, 0, 0); return 1;
    case kVkRight:
    case kVkLeft:
        step_channel(key == kVkRight ? 1 : 0);
        channel_changed();
        return 1;
    case kVkUp:
    case kVkDown:
        if (m_layout == PopupLayout::Question) {
            // Up and down do the same thing, as there are just two buttons to switch between.
            m_focus = m_focus == kFocusYes ? kFocusNo : kFocusYes;
            draw_button(dc);
            if (m_window)
                win::invalidate_rect(m_window, nullptr, false);
        }
        return 1;
    case kVkAction:
        // A popup that takes no input ends here without going through action(), so no cancellation
        // is reported.
        if (m_input)
            action();
        else
            close(kPopupEndDone);
        return 1;
    default: return 1;
    }
}

int32_t CPopup::pen_down(gdi::Hdc dc, int32_t px, int32_t py)
{
    // With the capture set, the pen-up reaches this window even if the pen is lifted outside it.
    win::set_capture(m_window);
    ui_shared().pen_down = true;
    bool on_button = false;
    if (m_input) {
        if (m_layout == PopupLayout::Question) {
            // Remembers where the press began; pen_up() accepts a button only if press and release
            // both fall on it.
            m_pen_button = kFocusNone;
            if (m_yes_button.hit_test(px, py))
                m_pen_button = kFocusYes;
            else if (m_no_button.hit_test(px, py))
                m_pen_button = kFocusNo;
            if (m_pen_button != kFocusNone) {
                m_focus = m_pen_button;
                on_button = true;
            }
            if (on_button) {
                draw_button(dc);
                win::invalidate_rect(m_window, nullptr, false);
            }
        } else if (is_mail()) {
            // Clearing the focus makes a press outside the page buttons count as a tap that
            // dismisses the mail.
            m_focus = kFocusNone;
            if (mail_text_lines() >= 4) {
                if (mail_has_previous() && m_mail_previous.hit_test(px, py))
                    m_focus = kFocusPrevPage;
                else if (mail_has_next() && m_mail_next.hit_test(px, py))
                    m_focus = kFocusNextPage;
                if (m_focus != kFocusNone)
                    paint(dc, 1);
            }
        } else {
            m_focus = kFocusNone;
        }
    }
    // Flicks are followed only where a press has no other meaning: beside the buttons of a
    // question, or anywhere on a popup that takes no input.
    if ((m_layout == PopupLayout::Question && !on_button) || !m_input) {
        flick_begin(px, py);
        m_flick_started = 1;
    }
    return 1;
}

int32_t CPopup::pen_up(gdi::Hdc dc, int32_t px, int32_t py)
{
    win::release_capture();
    // Cleared before any of the returns below, so the shared state never stays at "pen down" after
    // a release.
    ui_shared().pen_down = false;
    // If prompts became suppressed while the pen was down, the popup is withdrawn with the answer
    // -1, whatever was pressed.
    if (plat::phone::prompts_suppressed()) {
        close(kPopupEndClosed);
        return 1;
    }
    if (m_flick_started) {
        m_flick_started = 0;
        const int32_t result = flick_take_result();
        if (result == kFlickDown || result == kFlickUp) {
            step_channel(result == kFlickUp ? 1 : 0);
            if (!is_mail()) {
                close(kPopupEndDone);
                return 1;
            }
        }
    }
    if (!m_input)
        return 1;
    // Sliding off the button before release gives no answer, though the focus stays where the
    // press put it. A release elsewhere leaves the question open.
    if (m_layout == PopupLayout::Question) {
        const int32_t pressed = m_pen_button;
        m_pen_button = kFocusNone;
        if (pressed == kFocusYes && m_yes_button.hit_test(px, py)) {
            m_answer = kPopupYes;
            action();
        } else if (pressed == kFocusNo && m_no_button.hit_test(px, py)) {
            m_answer = kPopupNo;
            action();
        }
        return 1;
    }
    if (is_mail() && (m_focus == kFocusPrevPage || m_focus == kFocusNextPage)) {
        CImageButton* b = m_focus == kFocusPrevPage ? &m_mail_previous : &m_mail_next;
        if (b->hit_test(px, py)) {
            // The limits are checked again before m_page changes, which keeps it from going below
            // 0 or past the last page.
            if (m_focus == kFocusPrevPage && mail_has_previous())
                --m_page;
            else if (m_focus == kFocusNextPage && mail_has_next())
                ++m_page;
        }
        m_focus = kFocusNone;
        paint(dc, 1);
        return 1;
    }
    // A tap on a notice or the mail dismisses it.
    action();
    return 1;
}

void CPopup::pen_move(gdi::Hdc, int32_t x, int32_t y)
{
    // The flick is tracked first; the idle step after it returns early as long as the pen is down.
    flick_track(x, y, 1);
    popup_touch_idle();
}

void CPopup::on_timer(gdi::Hdc dc, uintptr_t id)
{
    // A countdown of 0 or less means the popup waits for the user. Ticks after the end are
    // ignored.
    if (id != IDT_POPUP_COUNTDOWN || m_countdown <= 0 || m_ended)
        return;
    // A countdown of 5 survives four ticks and ends the popup on the fifth.
    if (--m_countdown > 0)
        return;
    if (m_cancel_notice) {
        // Takes the same path as the action key, so a question times out with the button that has
        // the focus.
        key_down(dc, kVkAction);
        return;
    }
    close(kPopupEndDismissed);
}

void CPopup::remote_key(gdi::Hdc, uint32_t message, win::LParam key)
{
    // The message numbers are loaded at run time, so they cannot be case labels of a switch.
    if (message == app_state().rcKeyDown.load()) {
        m_remote_key_held = 1;
        return;
    }
    // A release or long press counts only after a key-down seen here. The release of a key pressed
    // before the popup opened is thus ignored.
    if (!m_remote_key_held)
        return;
    if (message == app_state().rcKeyLong.load()) {
        if (key == kRemoteClose) {
            win::post_message(m_window, win::WM_CLOSE, 0, 0);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            svc().channel_lists().chlist_next_mode(key == kRemoteNext ? 1 : 0);
            // Stops the main window's key repeat, so the held key does not go on changing channels
            // after the mode switch.
            win::kill_timer(app_state().mainWindow.load(), IDT_REMOTE_REPEAT);
            channel_changed();
        }
        return;
    }
    if (message == app_state().rcKeyUp.load()) {
        m_remote_key_held = 0;
        if (key == kRemoteClose) {
            win::post_message(m_window, win::WM_CLOSE, 0, 0);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            // After a long press the channel is not stepped as well, but the release still ends a
            // popup other than the mail.
            if (!ui_shared().long_press)
                step_channel(key == kRemoteNext ? 1 : 0);
            channel_changed();
        } else {
            ui_shared().long_press = false;
        }
    }
}

void CPopup::on_app_message(gdi::Hdc, uint32_t code, win::LParam arg)
{
    PopupServices& s = svc();
    // Cases that return keep the event to the popup; those that break pass it on to the owner at
    // the end.
    switch (code) {
    case DMBEVT_SDT_DONE:
        if (s.device_identity_present() && !s.channel_panel_first_pass())
            s.tuning().si_filters_stop();
        return;
    case DMBEVT_SERVICE_LIST_CHANGED: {
        const uint32_t pending = s.tuning().pending_kind();
        // Without either of the two low bits no tune is pending that this event could complete.
        if ((pending & 3) == 0)
            return;
        s.tuning().set_tune_mode_flags((pending & kTuneModeVideo) ? 2 : 1);
        const uint32_t service = s.take_pending_service();
        // A nonzero result means the list could not be rebuilt: the mode becomes 4, no service is
        // selected and the popup stays open.
        if (s.channel_lists().chlist_rebuild() != 0) {
            s.tuning().set_tune_mode_flags(4);
            return;
        }
        // The list has just been rebuilt, so this notice is out of date and goes before the
        // service is selected.
        if (m_type == POPUP_NOT_ON_AIR)
            close(kPopupEndDismissed);
        s.channel_lists().chlist_select_service(service, 0);
        return;
    }
    case DMBEVT_PROGRAMME_UPDATE:
        // During a rescan the update is dropped altogether and does not reach the owner either.
        if (s.tuning().tune_mode_flags() & kTuneModeRescan)
            return;
        // Only a panel that answers "no longer locked" ends the question.
        if (m_type == POPUP_RATING_LOCKED && s.channel_panel_rating_locked() == 0)
            close(kPopupEndClosed);
        break;
    default: break;
    }
    win::post_message(m_owner, WM_DMB_EVENT, code, arg);
}

void CPopup::free_resources()
{
    // Each handle is zeroed once freed, so a later call, such as the one from the destructor, does
    // nothing more.
    if (m_back_dc) {
        gdi::select_object(m_back_dc, m_back_previous);
        gdi::delete_dc(m_back_dc);
        m_back_dc = 0;
    }
    if (m_back_bitmap) {
        gdi::delete_object(m_back_bitmap);
        m_back_bitmap = 0;
    }
    // The region belongs to the window once set; the window frees it with itself.
    m_region = 0;
}

}  // namespace ui
