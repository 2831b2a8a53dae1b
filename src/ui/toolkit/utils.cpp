/*
 * Holds the screens' helpers: a flick detector, shell and message box services, and list paging.
 * The detector keeps one stroke in a single shared state: flick_begin must start each stroke,
 * flick_track is fed every pen position, and flick_take_result or flick_is_drag then reads the
 * outcome. The message box runs as a separate program that answers through named events. The
 * paging functions keep no state and work on the caller's start and selection.
 */
#include "ui/toolkit/utils.h"

#include <algorithm>
#include <array>
#include <span>
#include <cstdlib>

#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/phone/phone.h"

namespace ui {

// ---- flick detector ----

FlickState& flick_state()
{
    static FlickState s;
    return s;
}

void flick_begin(int32_t x, int32_t y)
{
    FlickState& f = flick_state();
    f.start_x = f.prev_x = x;
    f.start_y = f.prev_y = y;
    // Position 0,0 stands for "no move seen yet"; flick_is_drag relies on it.
    f.cur_x = f.cur_y = 0;
    f.first_move = 1;
    f.result = kFlickNone;
    f.active = 1;
}

int32_t flick_is_horizontal(int32_t eager)
{
    const FlickState& f = flick_state();
    // The differences are taken in 64 bits, so extreme coordinates cannot overflow.
    const int64_t dx = int64_t(f.cur_x) - f.start_x, dy = int64_t(f.cur_y) - f.start_y;
    const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    // The test favours this axis: a tie at 45 degrees counts here, while the other axis needs at
    // least twice the movement. So dx 60 with dy 30 is a flick up, but dx 50 with dy 30 is none.
    // Without eager, the latest step must also go the same way as the whole stroke.
    if (dy != 0 && ax <= ay) {  // mainly along portrait y: the landscape horizontal
        if (dy > 0)
            return (eager || f.cur_y > f.prev_y) ? kFlickRight : kFlickNone;
        return (eager || f.cur_y < f.prev_y) ? kFlickLeft : kFlickNone;
    }
    if (dy != 0 && ax < 2 * ay)  // too diagonal
        return kFlickNone;
    if (dx > 0)
        return (eager || f.cur_x > f.prev_x) ? kFlickUp : kFlickNone;
    if (dx < 0)
        return (eager || f.cur_x < f.prev_x) ? kFlickDown : kFlickNone;
    return kFlickNone;
}

int32_t flick_track(int32_t x, int32_t y, int32_t eager)
{
    FlickState& f = flick_state();
    // Until the pen first leaves the threshold square, prev stays at the start point, so the first
    // decision compares the position with the start and gives the same answer with or without
    // eager.
    if (!f.first_move) {
        f.prev_x = f.cur_x;
        f.prev_y = f.cur_y;
    }
    f.cur_x = x;
    f.cur_y = y;
    // Coming back inside the square drops the result, and as first_move is already cleared by
    // then, the stroke cannot become a flick again.
    if (std::abs(x - f.start_x) <= kFlickThreshold && std::abs(y - f.start_y) <= kFlickThreshold) {
        f.result = kFlickNone;
        return kFlickNone;
    }
    if (f.result == kFlickNone) {
        // The direction is decided once, at the first position outside the square. If that one is
        // too diagonal, the result stays none until the next flick_begin.
        if (f.first_move) {
            f.result = flick_is_horizontal(eager);
            f.first_move = 0;
        }
        return f.result;
    }
    if (f.result >= kFlickRight && f.result <= kFlickUp && flick_is_horizontal(eager) != f.result)
        f.result = kFlickNone;  // a gesture that turned is none for the rest of the stroke
    return f.result;
}

int32_t flick_take_result()
{
    FlickState& f = flick_state();
    // For each direction this picks the larger of the start and current coordinates along the
    // flick's axis; a flick is dropped when that value is 0. An accepted result is not cleared
    // here, so a second call returns it again.
    int32_t towards = 0;
    switch (f.result) {
    case kFlickDown: towards = f.start_x; break;
    case kFlickUp: towards = f.cur_x; break;
    case kFlickRight: towards = f.cur_y; break;
    case kFlickLeft: towards = f.start_y; break;
    default: return f.result;
    }
    if (towards != 0)
        return f.result;
    f.result = kFlickNone;
    return kFlickNone;
}

int32_t flick_is_drag()
{
    FlickState& f = flick_state();
    // No drag before the pen has left its start; a drag straight along either axis is
    // one all the same (a slider is dragged along it).
    if ((f.cur_x == 0 && f.cur_y == 0) || (f.start_x == f.prev_x && f.start_y == f.prev_y) || !f.active)
        return 0;
    // Only x steps are checked: start to previous and previous to current may each be at most 99.
    // With x going 100, 150, 260 the last step is 110, so active is cleared and the stroke is no
    // drag from then on.
    if (std::abs(f.start_x - f.prev_x) <= 99 && std::abs(f.prev_x - f.cur_x) <= 99)
        return 1;
    f.active = 0;
    return 0;
}

// ---- window services ----

std::u16string ui_html_escape(std::u16string_view text)
{
    // Each source character is handled once, so an ampersand produced by a replacement is not
    // escaped again: "a<b" becomes "a&lt;b".
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::u16string ui_html_of(std::u16string_view message)
{
    // The message goes in unchanged and may hold markup; plain text needs ui_html_escape before
    // this call.
    return u"<html><body>" + std::u16string(message) + u"</body></html>";
}

void ui_html_view_open(std::u16string_view title, std::u16string_view message, plat::win::Hwnd window,
                       uint32_t duration_s)
{
    // The bubble always uses the same id, so an earlier one is removed first and the new one takes
    // its place.
    plat::phone::shell_remove_notification(kNotificationClassId, kHtmlViewBubbleId);
    plat::phone::Bubble b;
    b.clsid = kNotificationClassId;
    b.id = kHtmlViewBubbleId;
    b.priority = kHtmlViewPriority;
    b.flags = kHtmlViewFlags;
    b.html = ui_html_of(message);
    b.title = title;
    b.window = window;
    b.duration_s = duration_s;
    b.menu_commands = {kHtmlViewCmdOk, kHtmlViewCmdClose};
    plat::phone::shell_add_bubble(b);
}

int32_t ui_make_fullscreen(plat::win::Hwnd window)
{
    namespace win = plat::win;
    // Returns 1 with the window left untouched when prompts are suppressed, 0 once it has been
    // resized and brought to the front.
    if (plat::phone::prompts_suppressed())
        return 1;
    win::move_window(window, 0, 0, win::get_system_metrics(win::SM_CXSCREEN), win::get_system_metrics(win::SM_CYSCREEN),
                     true);
    win::set_foreground_window(window);
    plat::phone::shell_fullscreen(window, 0x2A);
    return 0;
}

void ui_reset_orientation()
{
    // The orientation is set only when it differs, which avoids a needless display change.
    if (plat::phone::display_orientation() != 0)
        plat::phone::set_display_orientation(0);
}

namespace {

std::u16string msgbox_field(std::u16string_view text)
{
    std::u16string out(text);
    // Spaces separate the arguments on the command line, so a field may not contain any: "Save it"
    // becomes "Save_it", and a line break becomes "^".
    for (auto& c : out)
        c = c == u' ' ? u'_' : c == u'\n' ? u'^' : c;
    return out;
}

}  // namespace

std::u16string ui_msgbox_command_line(int32_t kind, std::u16string_view title, std::u16string_view text,
                                      uint32_t timeout_ms)
{
    const std::u16string t = msgbox_field(title);
    // Kind 1 with title "A B", text "C D" and timeout 5000 gives "1 A_B A_B C_D^ 확인 취소 5000";
    // other kinds leave out the two button captions.
    std::u16string line =
        plat::utf8_to_u16(std::to_string(kind)) + u" " + t + u" " + t + u" " + msgbox_field(text) + u"^";
    if (kind == 1)
        line += u" 확인 취소";
    return line + u" " + plat::utf8_to_u16(std::to_string(timeout_ms));
}

int32_t ui_msgbox_run(int32_t kind, std::u16string_view title, std::u16string_view text, uint32_t timeout_ms)
{
    static const char16_t* const names[4] = {u"QV/Button1", u"QV/Button2", u"QV/Cancel", u"QV/Timeout"};
    // The events exist before the program starts, so an answer given at once is not lost. Unused
    // entries stay 0, which the closing loop skips.
    std::array<plat::Handle, 5> waits{};
    for (int i = 0; i < 4; ++i)
        waits[i] = plat::create_event(names[i], plat::EventReset::Auto, false);
    // 2 is also the answer when the program cannot be started; only the first event gives 1.
    int32_t result = 2;
    plat::Handle process = 0;
    if (plat::phone::create_process(u"\\Windows\\MsgBox2.exe", ui_msgbox_command_line(kind, title, text, timeout_ms),
                                    &process)) {
        // The program itself is waited for too: one that ends without answering counts
        // as cancelled rather than holding the caller for ever.
        waits[4] = process;
        const size_t n = process ? 5 : 4;
        // The wait itself has no limit: the timeout is passed to the program, and its event or its
        // exit ends the wait. The calling thread is blocked until then.
        const uint32_t w = plat::wait_any(std::span<const plat::Handle>(waits.data(), n), plat::kInfinite);
        result = w == plat::kWaitObject0 ? 1 : 2;
    }
    for (plat::Handle h : waits)
        if (h)
            plat::close_handle(h);
    return result;
}

// ---- list paging ----

void list_page_of(int32_t n, int32_t page, int32_t* start, int32_t* row, int32_t* selection)
{
    // A list that fits on one page never scrolls. Otherwise pages start at multiples of the page
    // size: selection 23 with page 10 gives start 20 and row 3.
    if (n == 0 || page < 1) {
        *start = *row = *selection = 0;
    } else if (n <= page) {
        *start = 0;
        *row = *selection;
    } else if (*selection == 0) {
        *start = *row = 0;
    } else {
        *start = (*selection / page) * page;
        *row = *selection % page;
    }
}

void list_page_up(int32_t n, int32_t page, int32_t* start, int32_t* selection)
{
    if (n < 1 || page < 1)  // page < 1 would divide by zero
        return;
    // On the first page the selection goes to the top before anything wraps; from the top it jumps
    // to the start of the last page, which for 25 items and page 10 is 20. Further down both
    // values move back one page, so 20 and 23 become 10 and 13.
    if (*start == 0) {
        if (*selection == 0)
            *start = *selection = ((n - 1) / page) * page;
        else
            *selection = 0;
    } else if (*start < page) {
        *start = *selection = 0;
    } else {
        *start = std::max(*start - page, 0);
        *selection = std::max(*selection - page, 0);
    }
}

void list_page_down(int32_t n, int32_t page, int32_t* start, int32_t* selection)
{
    if (n < 1 || page < 1)
        return;
    // On the last page the selection goes to the last item first, and wraps to 0 only from there.
    // Before that, both values advance one page with the selection held to the list: for 25 items
    // and page 10, start 10 and selection 17 become 20 and 24.
    if (*start >= n - page) {
        if (*selection == n - 1) {
            *start = *selection = 0;
        } else if (*selection < n - 1) {
            *selection = n - 1;
        } else {
            *selection = n - 1;
            *start = std::max(0, n - page);
        }
    } else {
        *start += page;
        *selection = std::min(*selection + page, n - 1);
    }
}

}  // namespace ui
