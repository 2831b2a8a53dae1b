/*
 * Runs the channel guide overlay, which shows either the channels of one list (modes 34 to 36) or
 * the schedule of one channel. reload() reads the store into m_rows and the cursors, paint() draws
 * that state into the back buffer and copies it out, and the key and pen handlers change the state
 * and then call these two. A pen press is recorded by pen_down() and acted on by pen_up(). The
 * cursor is kept per mode for channels and per channel for schedules. reload() has to run before
 * the drawing and input calls have rows to work on.
 */
#include "ui/screens/channel_guide.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "system/phone_state.h"
#include "system/sysservices.h"
#include "ui/screens/channel_panel.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/popup_table.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/utils.h"

namespace ui {

namespace gdi = plat::gdi;

namespace {

constexpr gdi::ColorRef kWhite = 0xFFFFFF;
constexpr gdi::ColorRef kBlack = 0x000000;
constexpr gdi::ColorRef kGrey = 0x565656;
constexpr gdi::ColorRef kPeach = 0xA4D7FF;  // 0xFFD7A4 as RGB
// Pictures and labels are placed for a screen turned on its side: x falls as one goes down the
// landscape view, y grows to the right. Row r therefore lies 136 * r lower in x, with right edges
// at 408, 272 and 136.
constexpr int kRowStep = 136;
constexpr int kRows = 3;
// A row's first line along the landscape screen: the time (or the channel number) from
// kLineStart, the title after it (at kTitleColumn at the least), ending before the row's
// button in the schedule (at kRowButtonColumn) or at kLineEnd in the channel list. The
// second line (the programme's information) runs kInfoExtent from kLineStart.
constexpr int kLineStart = 339;
constexpr int kTitleColumn = 391;
constexpr int kLineEnd = 718;
constexpr int kRowButtonColumn = 615;
constexpr int kTextGap = 12;
constexpr int kInfoExtent = 379;

// Literals in this code are UTF-8 while the texts from the store are CP949. Each has its own
// converter, and Korean text put through the wrong one comes out garbled.
std::u16string u(const char* utf8) { return plat::utf8_to_u16(utf8); }
std::u16string w(const std::string& cp949) { return plat::cp949_to_u16(cp949); }

// The position is given by the right edge, so the images have to be loaded first: the left edge is
// that edge less the loaded width. The label is set for all three button states, in grey for the
// last.
void place_button(CImageButton* b, plat::res::Module res, uint32_t normal, uint32_t pressed, uint32_t disabled,
                  int right, int y, const char* label, int font = 28)
{
    b->init();
    b->load_images(res, normal, pressed, disabled);
    b->set_pos(right - b->rect().get_width(), y);
    if (label) {
        for (int s = 0; s < 3; ++s)
            b->set_label(s, u(label), right, y, font, s == 2 ? kGrey : kWhite, kLabelCentre, nullptr);
    }
}

void place_image(CBitmapImage* i, plat::res::Module res, uint32_t id, int right, int y)
{
    i->init();
    i->load(res, id);
    i->set_pos(right - i->rect().get_width(), y);
}

// With no font given the size is 8 less than the height of the line: 38 across gives 30, 48 gives
// 40.
void place_label(CTextLabel* l, int x, int y, int across, int along, gdi::ColorRef colour, int font = 0)
{
    l->init();
    l->set_size(across, along, font > 0 ? font : across - 8);
    l->set_pos(x, y);
    l->set_style(colour, 0, nullptr, 0);
}

// Left and top belong to the rectangle, right and bottom do not, so two rectangles that share an
// edge never both claim a point.
bool in(const gdi::Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The number of channels the store holds for the list, read under the store's lock; 0 for a mode
// that is not one of the three. reload() passes it to the formatter as the expected count.
int list_count_of_mode(int mode)
{
    std::lock_guard lock(si::store_mutex());
    const si::ServiceStore& st = si::store();
    return mode == 34 ? st.list34_count : mode == 35 ? st.list35_count : mode == 36 ? st.list36_count : 0;
}

}  // namespace

// Turns a cursor into the page that shows it. Negative counts and selections are taken as 0, and
// the selection is passed on as a local copy, so the caller's cursor is not changed by the paging.
GuidePage guide_page_of(int32_t count, int32_t page, int32_t selection)
{
    GuidePage p;
    int32_t kept = std::max(selection, 0);
    ui::list_page_of(std::max(count, 0), page, &p.start, &p.row, &kept);
    return p;
}

// Says which page arrows apply: 0 none, 1 back only, 2 forward only, 3 both. With 7 rows, start 0
// gives 2, start 3 gives 3 because 3 + 3 is below 7, and start 6 gives 1.
int32_t guide_scroll_state(int32_t count, int32_t start)
{
    if (count <= kRows)
        return 0;
    if (start == 0)
        return 2;
    if (start + kRows >= count)
        return 1;
    return 3;
}

// Loads and places what does not move. The mark gets no position here, because draw_row() puts it
// behind the title, and the tab labels get a dummy one, because draw_schedule() sizes and places
// them on each pass.
CChannelGuide::CChannelGuide(plat::res::Module res, plat::win::Hwnd owner, CChannelPanel& panel,
                             const OverlayPieces& pieces)
    : m_res(res), m_owner(owner), m_panel(panel), m_lent(pieces)
{
    m_base.init();
    place_image(&m_background, res, 2036, 480, 0);
    for (int t = 0; t < 3; ++t)
        place_image(&m_tabs[t], res, uint32_t(2057 + t), 480, 317);
    place_image(&m_title, res, 2060, 480, 317);
    place_image(&m_highlight, res, 2049, 408, 317);
    m_mark.init();
    m_mark.load(res, 2134);
    place_image(&m_prev_none, res, 2047, 398, 745);
    place_image(&m_next_none, res, 2044, 198, 745);
    place_button(&m_full, res, 2010, 2011, 2010, 239, 159, "전체화면");
    place_button(&m_participation, res, 2010, 2011, 2010, 142, 17, "방송참여");
    place_button(&m_web, res, 2010, 2011, 2010, 142, 159, "QV 접속");
    place_button(&m_schedule, res, 2010, 2011, 2010, 71, 18, "편성표");
    place_button(&m_back, res, 2010, 2011, 2010, 71, 18, "채널가이드");
    place_button(&m_favourite, res, 2010, 2011, 2010, 71, 159, "선호채널");
    place_button(&m_close, res, 2180, 2181, 2180, 471, 728, nullptr);
    place_button(&m_prev_channel, res, 0, 2157, 0, 480, 317, nullptr);
    place_button(&m_next_channel, res, 0, 2158, 0, 480, 658, nullptr);
    place_button(&m_prev_page, res, 2046, 2048, 2046, 398, 745, nullptr);
    place_button(&m_next_page, res, 2043, 2045, 2043, 198, 745, nullptr);
    place_button(&m_watch, res, 2014, 2015, 2014, 396, 615, "시청");
    for (int r = 0; r < kRows; ++r)
        place_button(&m_row_buttons[size_t(r)], res, 2014, 2015, 2014, 396 - kRowStep * r, kRowButtonColumn, "알림");
    place_label(&m_ch, 235, 32, 48, 60, kPeach);
    m_ch.set_text(u"ch");
    place_label(&m_number, 235, 87, 48, 120, kWhite);
    place_label(&m_title_label, 465, 393, 38, 260, kPeach);
    for (int t = 0; t < 3; ++t)
        place_label(&m_tab_labels[t], 0, 0, 38, 140, kWhite);
    for (int r = 0; r < kRows; ++r) {
        place_label(&m_row_labels[size_t(r)][0], 386 - kRowStep * r, kLineStart, 38, kLineEnd - kLineStart, kBlack);
        place_label(&m_row_labels[size_t(r)][1], 386 - kRowStep * r, kTitleColumn, 38, kLineEnd - kTitleColumn, kBlack);
        place_label(&m_row_labels[size_t(r)][2], 331 - kRowStep * r, kLineStart, 38, kInfoExtent, kBlack);
    }
    m_key_brush = gdi::create_solid_brush(kKeyColour);
}

// Stops the timer that reload() starts on the owner window, then frees the buttons and the brush
// made by the constructor. The pieces in m_lent are borrowed and stay untouched.
CChannelGuide::~CChannelGuide()
{
    if (m_owner)
        plat::win::kill_timer(m_owner, kTimerOverlayTick);
    for (CImageButton* b : {&m_full, &m_participation, &m_web, &m_schedule, &m_back, &m_favourite, &m_close,
                            &m_prev_channel, &m_next_channel, &m_prev_page, &m_next_page, &m_watch})
        b->free();
    for (auto& b : m_row_buttons)
        b.free();
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
}

// The view lives in the shared UI state rather than in this object. Here it is read as 50 for the
// schedule and 10 for anything else.
int32_t CChannelGuide::view() const { return ui_shared().current_view == kViewGuideSchedule ? 50 : 10; }

void CChannelGuide::set_view(int32_t v)
{
    ui_shared().current_view = v == 50 ? kViewGuideSchedule : kViewGuideChannels;
}

// Looks up the cursor of the current mode in m_list_channels. That vector belongs to the mode of
// the last reload(), so after a change of m_mode the answer is right only once reload() has run. 0
// means no channel, as with an empty list.
uint32_t CChannelGuide::selected_channel() const
{
    auto it = m_selected.find(m_mode);
    const int32_t s = it == m_selected.end() ? 0 : it->second;
    return s >= 0 && s < int32_t(m_list_channels.size()) ? m_list_channels[size_t(s)] : 0;
}

// ---- reload ----

int32_t CChannelGuide::reload(int32_t reset)
{
    // Rebuilds the rows from the store for the current mode and view. A non-zero reset also takes
    // over the list's mode and current channel; with 0 the mode and the cursors stay, corrected
    // only where they no longer fit. The result is the status of the selected channel.
    si::ChannelList& l = si::channel_list();
    m_rows.clear();
    if (reset) {
        // A chosen mode counts for one reset only; it is cleared below, so the next reset follows
        // the channel list again.
        m_mode = m_chosen_mode != 0 ? m_chosen_mode : l.mode;
        m_chosen_mode = 0;
    }
    if (m_mode < 34 || m_mode > 36)
        return 0;

    // The channels of the list in the order the guide's rows show them.
    std::vector<si::ListRow> list_rows;
    const int expected = list_count_of_mode(m_mode);
    // The flag is kept because a failed format clears m_status further down in the channel view.
    const bool formatted = si::epg_format_dispatch(l, m_mode, &list_rows, expected) != 0;
    m_list_channels.clear();
    // The formatter gives numbers as text, so "05" becomes channel 5. The vector keeps the order
    // of the rows, which lets a row index in the channel view serve as an index here.
    for (const si::ListRow& r : list_rows)
        m_list_channels.push_back(uint32_t(std::atoi(r.number.c_str())));
    const int32_t count = int32_t(m_list_channels.size());

    // The list's current channel: the cursor of a reset, the schedule's channel.
    int32_t position = 0;
    {
        // The lock covers only the look at the list's own position and ends with this block. The
        // position is translated through the channel number, since the guide's order may differ
        // from the entries' order; a channel that is not found leaves 0.
        std::lock_guard lock(si::store_mutex());
        if (si::ChannelListPart* part = si::chlist_part(l, m_mode);
            part && part->position >= 0 && part->position < int(part->entries.size())) {
            const uint32_t ch = part->entries[size_t(part->position)].channel;
            for (int32_t i = 0; i < count; ++i)
                if (m_list_channels[size_t(i)] == ch)
                    position = i;
        }
    }
    // Both cursors move to the list's current channel: m_selected picks the channel of a schedule,
    // m_current the highlighted row.
    if (reset) {
        m_selected[m_mode] = position;
        m_current = position;
    }
    int32_t& selected = m_selected[m_mode];
    // The list may have become shorter since the cursor was stored. selected is a reference, so
    // the correction goes back into the map. An empty list also ends at 0, which
    // selected_channel() then reports as no channel.
    if (selected < 0 || selected >= count)
        selected = 0;
    const uint32_t channel = selected_channel();
    m_status = channel ? si::chan_store_find(l, channel) : 0;
    m_chan_state = channel ? si::chan_store_get_state(l, channel) : 0;

    if (view() != 50) {
        if (!formatted)
            m_status = 0;
        for (const si::ListRow& lr : list_rows) {
            Row row;
            row.texts[0] = lr.number;
            row.texts[1] = lr.name;
            row.mark = char(lr.letter);
            row.channel = uint32_t(std::atoi(lr.number.c_str()));
            uint16_t ids[2] = {0, 0};
            std::vector<std::string> texts;
            si::EventInfo info[2];
            // The second formatter is asked only when the first does not return 1. It is given no
            // ids, so the row's event_id then stays 0. If both decline, the row shows the
            // programme text of the list itself and has no link or participation number.
            if (si::epg_format_times(l, row.channel, ids, &texts, info) == 1 ||
                si::epg_format_times2(l, row.channel, &texts, 0, &info[0]) == 1) {
                row.texts[2] = texts.size() > 1 ? texts[1] : std::string();
                row.event_id = ids[0];
                row.has_link = info[0].has_text != 0;
                row.link = info[0].text;
                row.has_participation = info[0].has_phone != 0;
                row.participation = info[0].phone;
            } else {
                row.texts[2] = lr.programme;
            }
            m_rows.push_back(row);
        }
        if (m_current < 0 || m_current >= int32_t(m_rows.size()))
            m_current = 0;
    } else {
        // Read again on every reload: a guide update may have brought more events.
        const int events = channel ? si::epg_service_status(l, channel) : 0;
        // Kept for the calls that follow: the watch button compares it with the tuned service, and
        // the schedule cursor is stored under it.
        m_sched_channel = channel;
        m_sched_video = channel && si::chan_type_is_x0(channel) != 0;
        std::string name;
        char head[8];
        // Channel 7 gives "07 " in front of the name. The prefix and the name are converted apart
        // because their encodings differ. Without a name the title falls back to the word for
        // schedule.
        std::snprintf(head, sizeof head, "%02u ", channel % 100);
        m_title_label.set_text(si::chan_store_get_name(l, channel, &name) && !name.empty() ? u(head) + w(name)
                                                                                           : u("편성표"));
        m_title_label.reset_scroll();
        m_no_schedule_text = false;
        // With status 0 or 2 no events are listed. The rows stay empty and the "no schedule" text
        // stays off, so the view shows the title and the watch button.
        if (m_status == 0 || m_status == 2) {
            m_current = 0;
        } else {
            std::vector<si::GuideRow> guide_rows;
            std::string title;
            si::epg_now_next(l, channel, events, &guide_rows, &title, m_first_start);
            m_no_schedule_text = guide_rows.empty();
            uint16_t now[6] = {};
            const bool known = si::epg_broadcast_now(l, now) != 0;
            // True only when the broadcast time is known and lies before the first listed start.
            // With an unknown time the first row is taken as the programme on now.
            const bool before_first =
                known && time_to_seconds_1980(now[0], now[1], now[2], now[3], now[4], now[5]) <
                             time_to_seconds_1980(m_first_start[0], m_first_start[1], m_first_start[2],
                                                  m_first_start[3], m_first_start[4], m_first_start[5]);
            // The store also keeps a copy of the present programme in front of a later
            // segment; a programme is listed once.
            std::vector<si::GuideRow> unique;
            // The first row with a given event id is kept and later ones are dropped, while id 0
            // is no identity and is kept each time: 5, 6, 5, 0, 0 becomes 5, 6, 0, 0.
            for (const si::GuideRow& g : guide_rows)
                if (g.event_id == 0 || std::none_of(unique.begin(), unique.end(),
                                                    [&](const si::GuideRow& u) { return u.event_id == g.event_id; }))
                    unique.push_back(g);
            guide_rows.swap(unique);
            for (size_t i = 0; i < guide_rows.size(); ++i) {
                const si::GuideRow& g = guide_rows[i];
                Row row;
                row.texts[0] = g.start;
                row.texts[1] = g.name;
                row.texts[2] = g.info;
                row.channel = channel;
                row.event_id = g.event_id;
                row.has_link = !g.info.empty() && g.letter == 'i';
                row.link = g.info;
                // The letter decides the row's button: 'o' is on now and gives a watch button, 'a'
                // has an alarm set, 'n' has none. The first row is 'o' unless its programme has
                // yet to start; in channel state 3 it is 'o' regardless of the time.
                if (i == 0 && !(before_first && m_chan_state != 3))
                    row.alarm = 'o';  // the programme on now
                else
                    row.alarm = m_panel.start_alarms().reminder_find(channel, g.event_id) >= 0 ? 'a' : 'n';
                m_rows.push_back(row);
            }
            // Each channel's schedule gets back the row it was left on, or row 0 if that row no
            // longer exists.
            auto it = m_sched_cursor.find(channel);
            m_current = it != m_sched_cursor.end() && it->second < int32_t(m_rows.size()) ? it->second : 0;
        }
    }
    m_page = guide_page_of(int32_t(m_rows.size()), kRows, m_current);
    // Starts the 100 ms tick that on_timer() uses to scroll the selected row and the schedule's
    // title.
    if (m_owner)
        plat::win::set_timer(m_owner, kTimerOverlayTick, 100);
    return m_status;
}

// Reads the status and state again for the channel under the cursor without rebuilding the rows.
// Used after a page step in the channel view, where the rows are still good and only the cursor
// has moved.
void CChannelGuide::load_event()
{
    si::ChannelList& l = si::channel_list();
    const uint32_t ch = m_current >= 0 && m_current < int32_t(m_rows.size()) ? m_rows[size_t(m_current)].channel : 0;
    m_status = ch ? si::chan_store_find(l, ch) : 0;
    m_chan_state = ch ? si::chan_store_get_state(l, ch) : 0;
}

// ---- drawing ----

gdi::Rect CChannelGuide::tab_rect(int32_t mode) const
{
    // The width of a tab picture is its height on the landscape screen. Drawing and hit testing
    // both take the tab areas from here, so the labels and the touch areas stay together.
    const int h = m_tabs[0].rect().get_width();
    switch (mode) {
    case 34: return ui_rotated_rect(317, 3, 460, h);
    case 35: return ui_rotated_rect(460, 3, 590, h);
    default: return ui_rotated_rect(590, 3, 725, h);
    }
}

void CChannelGuide::draw_button(CImageButton* b, gdi::Hdc dc) { b->draw(dc, 1); }

// Draws the row at place r of the page, where the item is the page start plus r; places past the
// last row draw nothing. paint() calls it for each place with marquee off, on_timer() for the
// selected row alone with marquee on.
void CChannelGuide::draw_row(gdi::Hdc dc, int32_t r, bool marquee)
{
    const int32_t item = m_page.start + r;
    if (item < 0 || item >= int32_t(m_rows.size()))
        return;
    const Row& row = m_rows[size_t(item)];
    const bool selected = item == m_current;
    if (selected) {
        CBitmapImage& h = m_highlight;
        // The highlight keeps its base position and is shifted by an offset. hit() and on_timer()
        // work out the same area from 408 - kRowStep * r, so a change here has to be made there
        // too.
        h.set_offset(-kRowStep * r, 0);
        h.draw(dc, 1);
    }
    const gdi::ColorRef colour = selected ? kWhite : kBlack;
    auto& labels = m_row_labels[size_t(r)];
    const bool schedule = view() == 50;
    // Set while the first text is handled (k = 0) and used by the title (k = 1), so the order of
    // the loop matters.
    int title_at = kTitleColumn;
    for (int k = 0; k < 3; ++k) {
        CTextLabel* l = &labels[size_t(k)];
        l->set_colour(colour);
        std::string text = row.texts[k];
        // The clock in the first row of a channel with no guide.
        if (schedule && k == 0 && item == 0 && m_chan_state == 3) {
            const plat::LocalTime now = plat::local_time();
            char t[16];
            std::snprintf(t, sizeof t, "%02d:%02d", int(now.hour), int(now.minute));
            text = t;
        }
        l->set_text(w(text));
        int extent = k == 2 ? kInfoExtent : kLineEnd - kLineStart;
        if (k == 0) {
            // The time (or the number) as wide as it is drawn, so that the title after it
            // starts where it ends.
            extent = std::min(l->measure(), kLineEnd - kLineStart);
            // The title starts at its fixed column or 12 after the first text, whichever is
            // further. A number 30 long gives 30 + 12 = 42, under the column's 52, so the title
            // starts at 391; a time 70 long gives 82 and so 421.
            title_at = kLineStart + std::max(extent + kTextGap, kTitleColumn - kLineStart);
        } else if (k == 1) {
            // The title runs up to the row's button in the schedule, to the list's end
            // (less the mark) in the channel list; longer ones end in "...".
            const int end = schedule ? kRowButtonColumn - kTextGap : kLineEnd;
            // In the schedule the end is 615 - 12 = 603, so a title that starts at 421 has 182
            // left. The channel list also gives up room for the mark, whose height is its length
            // along the line.
            extent = std::max(end - title_at, 0);
            if (!schedule && row.mark == 'r')
                extent -= m_mark.rect().get_height();
            l->set_pos(l->rect().get_x(), title_at);
            // The label keeps a height of at least 1 even with no room left; the text itself is
            // then skipped by the extent test below.
            l->set_height(std::max(extent, 1));
        }
        const int32_t length = l->text_length();
        if (k == 2 && marquee && selected)
            l->draw_marquee(dc, extent);
        else if (length > 0 && extent > 0)
            l->draw(dc, 0, length, extent, 0);
        if (!schedule && k == 1 && row.mark == 'r') {
            // The mark follows the visible end of the title: its measured length, or the room it
            // had if it was cut.
            const int32_t len = std::min(extent, l->measure());
            m_mark.set_pos(l->rect().get_x() - m_mark.rect().get_width(), l->rect().get_y() + len);
            m_mark.draw(dc, 1);
        }
    }
    if (schedule) {
        CImageButton* b = &m_row_buttons[size_t(r)];
        // One button object serves whatever row is at this place of the page, so its label and
        // state are set anew on each draw.
        if (row.alarm == 'a' || row.alarm == 'n') {
            b->set_label_text(u(row.alarm == 'a' ? "취소" : "알림"));
            b->set_enabled(1);
            if (m_pressed == kGcRowButton0 + r)
                b->set_pressed(1);
        } else {
            // The programme on now: the watch button in the row.
            b->set_label_text(u(m_sched_video ? "시청" : "청취"));
            // Nothing to switch to when the schedule's channel is already the tuned one, so the
            // button is disabled. Services are compared by their last two digits.
            b->set_enabled(m_sched_channel != m_lent.tuning->current_service() % 100 ? 1 : 0);
            if (m_pressed == kGcRowButton0 + r && b->get_state() != kButtonDisabled)
                b->set_pressed(1);
        }
        draw_button(b, dc);
    }
}

// Draws the list area of either view: the tabs, or the schedule's title with its channel buttons,
// and then the three rows.
void CChannelGuide::draw_schedule(gdi::Hdc dc)
{
    if (view() != 50) {
        // The clamp keeps the index inside the three tabs even when m_mode is none of 34 to 36.
        const int t = std::clamp(m_mode - 34, 0, 2);
        m_tabs[t].draw(dc, 1);
        static const char* names[3] = {"비디오", "오디오", "프리미엄"};
        for (int k = 0; k < 3; ++k) {
            CTextLabel* l = &m_tab_labels[k];
            const bool active = k == t;
            // The active tab has the larger text. The third name is a syllable longer than the
            // others and is set 2 smaller.
            const int font = active ? (k == 2 ? 36 : 38) : (k == 2 ? 32 : 34);
            const gdi::Rect r = tab_rect(34 + k);
            l->set_size(font, r.bottom - r.top, font);
            l->set_style(active ? kBlack : kWhite, kLabelCentre, nullptr, 0);
            l->set_text(u(names[k]));
            // Centres the text across the tab by taking half the spare room off the right edge: in
            // a tab 60 across, a font of 38 moves it in by 11.
            l->set_pos(r.right - (r.right - r.left - font) / 2, r.top);
            l->draw(dc, 0, -1, 0, 0);
        }
    } else {
        m_title.draw(dc, 1);
        m_title_label.draw_marquee(dc, 260);
        m_watch.set_label_text(u(m_sched_video ? "시청" : "청취"));
        m_watch.set_enabled(m_sched_channel != m_lent.tuning->current_service() % 100 ? 1 : 0);
        if (m_pressed == kGcWatch && m_watch.get_state() != kButtonDisabled)
            m_watch.set_pressed(1);
        draw_button(&m_prev_channel, dc);
        draw_button(&m_next_channel, dc);
        if (m_no_schedule_text) {
            CTextLabel l;
            place_label(&l, 300, 339, 38, 379, kWhite);
            const std::u16string text = u("편성표가 제공되지 않습니다.");
            const int32_t n = int32_t(text.size());
            l.set_text(text);
            // The sentence is split over two lines after 9 characters, which is the end of its
            // second word. Its 15 characters give 9 and 6, and the second line sits 55 further
            // down.
            const int32_t first = std::max<int32_t>(1, std::min<int32_t>(n, 9));
            l.draw(dc, 0, first, 0, 0);
            l.set_pos(300 - 55, 339);
            l.draw(dc, first, n - first, 0, 0);
        }
        // With no rows there are no row buttons, so a single watch button takes the place of the
        // first one. hit() tests the same condition, so the button can be pressed only when it is
        // shown.
        if (m_no_schedule_text || m_rows.empty())
            draw_button(&m_watch, dc);
    }
    for (int r = 0; r < kRows; ++r)
        draw_row(dc, r, false);
}

// Each direction shows its button when there is a page that way, and otherwise a plain picture in
// the same place. m_scroll has to be current, which paint() sees to.
void CChannelGuide::draw_arrows(gdi::Hdc dc)
{
    const bool prev = m_scroll == 1 || m_scroll == 3;
    const bool next = m_scroll == 2 || m_scroll == 3;
    if (prev) {
        m_prev_page.set_pressed(m_pressed == kGcPrevPage);
        draw_button(&m_prev_page, dc);
    } else {
        m_prev_none.draw(dc, 1);
    }
    if (next) {
        m_next_page.set_pressed(m_pressed == kGcNextPage);
        draw_button(&m_next_page, dc);
    } else {
        m_next_none.draw(dc, 1);
    }
}

// Copies an area from the buffer to the same coordinates in the owner's window. The window's DC is
// taken for this one copy and given back at once.
void CChannelGuide::copy_to_owner(gdi::Hdc dc, const gdi::Rect& r)
{
    if (!m_owner || !dc)
        return;
    const gdi::Hdc wdc = plat::win::get_dc(m_owner);
    if (wdc) {
        gdi::bitblt(wdc, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, gdi::SRCCOPY);
        plat::win::release_dc(m_owner, wdc);
    }
}

// Draws the whole guide from the current state, so callers change the cursor or m_pressed first
// and then paint. A non-zero copy brings the result straight into the owner's window; otherwise it
// goes to the given DC when that is not the back buffer itself.
void CChannelGuide::paint(gdi::Hdc given, int32_t copy)
{
    // Drawn into the overlay's back buffer whatever DC the caller holds: the window's own
    // repaints (after a popup over the guide, say) copy from there, and a guide drawn only
    // into the window would come back as it was when the buffer was last drawn.
    const gdi::Hdc dc = m_dc ? m_dc : given;
    if (!dc)
        return;
    // Page and arrows are derived from the cursor on each paint, so moving m_current is enough to
    // turn the page. hit() relies on the m_scroll and page stored here.
    m_page = guide_page_of(int32_t(m_rows.size()), kRows, m_current);
    m_scroll = guide_scroll_state(int32_t(m_rows.size()), m_page.start);

    m_background.draw(dc, 0);
    gdi::fill_rect(dc, kGuidePictureRect, m_key_brush);
    // The number beside "ch" is the tuned service while audio or video is on, or the one held in
    // the tune state under flag 0x04. With none of these flags neither is drawn. Only the last two
    // digits show, so 7 reads "07".
    const uint32_t flags = m_lent.tuning->tune_mode_flags();
    uint32_t shown = 0;
    if (flags & (kTuneAudio | kTuneVideo))
        shown = m_lent.tuning->current_service();
    else if (flags & 0x04)
        shown = tune_state().current.second;
    if (flags & (kTuneAudio | kTuneVideo | 0x04)) {
        m_ch.draw(dc, 0, -1, 0, 0);
        char t[8];
        std::snprintf(t, sizeof t, "%02u", shown % 100);
        m_number.set_text(u(t));
        m_number.draw(dc, 0, -1, 0, 0);
    }

    const Row* sel = m_current >= 0 && m_current < int32_t(m_rows.size()) ? &m_rows[size_t(m_current)] : nullptr;
    // A button is set pressed only if it is enabled and is the one the pen went down on. The two
    // buttons that depend on the row under the cursor are disabled when that row has no number or
    // link, or when there is no row.
    auto set = [this](CImageButton* b, int32_t id, bool enabled) {
        b->set_enabled(enabled ? 1 : 0);
        if (enabled && m_pressed == id)
            b->set_pressed(1);
    };
    set(&m_full, kGcFullScreen, true);
    set(&m_participation, kGcParticipation, sel && sel->has_participation);
    set(&m_web, kGcWebLink, sel && sel->has_link);
    set(&m_favourite, kGcFavourite, true);
    draw_button(&m_full, dc);
    draw_button(&m_participation, dc);
    draw_button(&m_web, dc);
    draw_button(&m_favourite, dc);
    if (view() == 50) {
        set(&m_back, kGcBackToList, true);
        draw_button(&m_back, dc);
    } else {
        set(&m_schedule, kGcSchedule, true);
        draw_button(&m_schedule, dc);
    }
    draw_schedule(dc);
    set(&m_close, kGcClose, true);
    draw_button(&m_close, dc);
    draw_arrows(dc);
    if (copy) {
        copy_to_owner(dc, screen_rect());
    } else if (given && given != dc) {
        const gdi::Rect r = screen_rect();
        gdi::bitblt(given, r.left, r.top, r.right - r.left, r.bottom - r.top, dc, r.left, r.top, gdi::SRCCOPY);
    }
}

// Moves the scrolling texts on by one tick. It draws into the back buffer and only invalidates the
// window areas, leaving the copy to the window's own repaint; without a back buffer it does
// nothing.
void CChannelGuide::on_timer(gdi::Hdc, uintptr_t timer_id)
{
    if (timer_id != kTimerOverlayTick || !m_dc)
        return;
    const gdi::Hdc dc = m_dc;
    if (view() == 50) {
        // The title picture is drawn first to cover the text at its previous position, and the
        // close button is drawn again after it.
        m_title.draw(dc, 1);
        draw_button(&m_close, dc);
        m_title_label.draw_marquee(dc, 260);
        if (m_owner) {
            const gdi::Rect r = m_title_label.get_rect_rotated();
            plat::win::invalidate_rect(m_owner, &r, false);
        }
    }
    if (m_rows.empty())
        return;
    // The cursor may lie outside the page stored by the last paint; such a row has no place on the
    // screen and is skipped.
    const int32_t r = m_current - m_page.start;
    if (r < 0 || r >= kRows)
        return;
    draw_row(dc, r, true);
    if (m_owner) {
        const gdi::Rect rr{408 - kRowStep * r - m_highlight.rect().get_width(), 317, 408 - kRowStep * r,
                           317 + m_highlight.rect().get_height()};
        plat::win::invalidate_rect(m_owner, &rr, false);
    }
}

// ---- keys ----

void CChannelGuide::row_move(int32_t delta)
{
    // Moves the cursor with wrap-around at both ends. The remainder of a negative number is
    // negative in C++, hence the added n: with 5 rows, 0 - 1 gives -1, then 4.
    const int32_t n = int32_t(m_rows.size());
    if (n == 0)
        return;  // nothing to move over
    m_previous = m_current;
    m_current = ((m_current + delta) % n + n) % n;
    if (view() == 50)
        m_sched_cursor[m_sched_channel] = m_current;
}

bool CChannelGuide::schedule_step(bool forward, bool skip_unslotted)
{
    // Moves the mode's channel cursor one step and tells whether a channel was reached; the caller
    // then reloads the schedule. The arrow keys pass skip_unslotted and pass over channels of
    // status 2, while the pen's buttons take each channel as it comes.
    const int32_t n = int32_t(m_list_channels.size());
    if (n == 0)
        return false;
    si::ChannelList& l = si::channel_list();
    int32_t& s = m_selected[m_mode];
    // At most n steps, so a list made up only of status 2 channels ends the loop, with the cursor
    // back where it began.
    for (int32_t tries = 0; tries < n; ++tries) {
        s = forward ? (s + 1) % n : (s + n - 1) % n;
        const int status = si::chan_store_find(l, m_list_channels[size_t(s)]);
        if (status == 2 && skip_unslotted)
            continue;
        if (status == 0 && skip_unslotted) {
            m_status = 0;
            return false;
        }
        return true;
    }
    return false;
}

int32_t CChannelGuide::key_down(gdi::Hdc dc, uint32_t vk)
{
    // Returns 1 for a key it has dealt with and 0 for one left to the caller. Without a valid mode
    // there are no rows, so every key is left.
    if (m_mode < 34 || m_mode > 36)
        return 0;
    if (view() != 50) {
        switch (vk) {
        // The phone is held sideways, so its right and left keys move up and down the rows, and
        // its up and down keys change the tab, going round 34, 35, 36.
        case kVkRight:
            row_move(-1);
            paint(dc, 1);
            return 1;
        case kVkLeft:
            row_move(1);
            paint(dc, 1);
            return 1;
        case kVkUp:
            m_mode = m_mode == 35 ? 34 : m_mode == 36 ? 35 : 36;
            reload(0);
            paint(dc, 1);
            return 1;
        case kVkDown:
            m_mode = m_mode == 34 ? 35 : m_mode == 35 ? 36 : 34;
            reload(0);
            paint(dc, 1);
            return 1;
        case kVkAction:
            // The action key tunes to the channel under the cursor. The schedule view has no such
            // case and leaves the key to the caller.
            if (m_current >= 0 && m_current < int32_t(m_rows.size())) {
                const uint32_t ch = m_rows[size_t(m_current)].channel;
                m_lent.lists->chlist_select_service(ch, 0);
            }
            paint(dc, 1);
            return 1;
        default: return 0;
        }
    }
    switch (vk) {
    case kVkRight:
        row_move(-1);
        paint(dc, 1);
        return 1;
    case kVkLeft:
        row_move(1);
        paint(dc, 1);
        return 1;
    case kVkUp:
    case kVkDown:
        // The rows are rebuilt only when the step reached a channel, but the key counts as handled
        // either way.
        if (schedule_step(vk == kVkDown, true)) {
            reload(0);
            paint(dc, 1);
        }
        return 1;
    default: return 0;
    }
}

int32_t CChannelGuide::remote_key(gdi::Hdc, uint32_t message, uint32_t key)
{
    if (key != kRemoteVolumeUp && key != kRemoteVolumeDown)
        return 0;
    const int step = key == kRemoteVolumeUp ? 1 : -1;
    // The message numbers are values held at run time, so they are compared one by one. A long
    // press steps the volume on each long message, and the release steps it only when there was no
    // long press, so a held key gets no extra step at the end.
    if (message == app_state().rcKeyLong.load()) {
        sys_step_volume(step);
        return 1;
    }
    if (message == app_state().rcKeyUp.load()) {
        if (!ui_shared().long_press)
            sys_step_volume(step);
        return 1;
    }
    return 0;
}

// ---- pen ----

CImageButton* CChannelGuide::button_of(int32_t id)
{
    // Ids without a button, such as tabs, rows and the picture, give null. pen_down() then skips
    // the repaint, and the test in pen_up() takes null as outside.
    switch (id) {
    case kGcFullScreen: return &m_full;
    case kGcParticipation: return &m_participation;
    case kGcWebLink: return &m_web;
    case kGcSchedule: return &m_schedule;
    case kGcBackToList: return &m_back;
    case kGcFavourite: return &m_favourite;
    case kGcClose: return &m_close;
    case kGcPrevChannel: return &m_prev_channel;
    case kGcNextChannel: return &m_next_channel;
    case kGcPrevPage: return &m_prev_page;
    case kGcNextPage: return &m_next_page;
    case kGcWatch: return &m_watch;
    default:
        if (id >= kGcRowButton0 && id < kGcRowButton0 + kRows)
            return &m_row_buttons[size_t(id - kGcRowButton0)];
        return nullptr;
    }
}

int32_t CChannelGuide::hit(int32_t x, int32_t y) const
{
    // Finds what lies under a point; the first match wins, so the order of the tests is a
    // priority. Disabled buttons tested through on() let the point fall through to what is tested
    // later.
    auto on = [&](const CImageButton& b) { return b.get_state() != kButtonDisabled && b.hit_test(x, y); };
    auto row_rect = [&](int32_t r) {
        return gdi::Rect{408 - kRowStep * r - m_highlight.rect().get_width(), 317, 408 - kRowStep * r,
                         317 + m_highlight.rect().get_height()};
    };
    // The last page may be short: 7 rows with a page start of 6 leave 1. Places without a row are
    // not touchable.
    const int32_t on_page = std::min<int32_t>(kRows, int32_t(m_rows.size()) - m_page.start);
    if (view() != 50) {
        // The active tab is left out, so a touch on it does not reload the list.
        for (int k = 0; k < 3; ++k)
            if (34 + k != m_mode && in(tab_rect(34 + k), x, y))
                return kGcTabVideo + k;
        if (on(m_schedule))
            return kGcSchedule;
        if (on(m_favourite))
            return kGcFavourite;
        for (int32_t r = 0; r < on_page; ++r)
            if (in(row_rect(r), x, y))
                return kGcRow0 + r;
    } else {
        if (m_prev_channel.hit_test(x, y))
            return kGcPrevChannel;
        if (m_next_channel.hit_test(x, y))
            return kGcNextChannel;
        if (on(m_back))
            return kGcBackToList;
        if (on(m_favourite))
            return kGcFavourite;
        // The row buttons are tested before the row areas they lie in; the other way round, a
        // touch on a button would count as a touch on its row.
        for (int32_t r = 0; r < on_page; ++r)
            if (on(m_row_buttons[size_t(r)]))
                return kGcRowButton0 + r;
        if ((m_no_schedule_text || m_rows.empty()) && on(m_watch))
            return kGcWatch;
        for (int32_t r = 0; r < on_page; ++r)
            if (in(row_rect(r), x, y))
                return kGcRow0 + r;
    }
    if (in(kGuidePictureRect, x, y))
        return kGcPicture;
    if (on(m_close))
        return kGcClose;
    if (on(m_full))
        return kGcFullScreen;
    if (on(m_participation))
        return kGcParticipation;
    if (on(m_web))
        return kGcWebLink;
    // Only an arrow that the last paint drew as a button can be hit.
    if ((m_scroll == 1 || m_scroll == 3) && on(m_prev_page))
        return kGcPrevPage;
    if ((m_scroll == 2 || m_scroll == 3) && on(m_next_page))
        return kGcNextPage;
    return 0;
}

int32_t CChannelGuide::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    // Remembers what was touched; the action waits for pen_up(). Only things with a button have a
    // pressed look and need a repaint. A return of 0 says that the point meant nothing here.
    m_pressed = hit(x, y);
    if (m_pressed == 0)
        return 0;
    if (button_of(m_pressed) != nullptr)
        paint(dc, 1);
    return 1;
}

void CChannelGuide::cancel_mode(gdi::Hdc dc)
{
    // Drops a press without carrying out its action.
    if (m_pressed == 0)
        return;
    m_pressed = 0;
    paint(dc, 1);
}

void CChannelGuide::tune_default_if_idle()
{
    // In media states 1 and 2 the media is left alone; in any other state the channel list tunes
    // its default.
    const uint32_t state = m_lent.media->media_state();
    if (state != 1 && state != 2)
        m_lent.lists->chlist_tune_default();
}

void CChannelGuide::alarm_button(int32_t r)
{
    const int32_t item = m_page.start + r;
    if (item < 0 || item >= int32_t(m_rows.size()))
        return;
    Row& row = m_rows[size_t(item)];
    // Any letter other than 'a' and 'n' stands for the programme on now.
    if (row.alarm != 'a' && row.alarm != 'n') {
        // The programme on now: its button is the watch button.
        m_lent.lists->chlist_select_service(row.channel, 0);
        return;
    }
    // The title is handed to the panel before the toggle, which may open popups through the
    // callback.
    m_panel.set_text_a(row.texts[1]);
    const int report = alarm_toggle(m_panel.start_alarms(), row.channel, row.event_id,
                                    [this](uint32_t t, intptr_t a) { return m_lent.popups->popup_show(t, a); });
    // Reports 1 and 11 leave the alarm set, 2 and 21 leave it cleared. Any other report keeps the
    // row as it was.
    if (report == 1 || report == 11)
        row.alarm = 'a';
    else if (report == 2 || report == 21)
        row.alarm = 'n';
}

int32_t CChannelGuide::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    // Carries out the action chosen by pen_down(). Most buttons act only if the pen is lifted over
    // them. The result says whether something was done, and m_state keeps which thing it was for
    // the owner: the pressed id, unless a case below replaces it.
    const int32_t pressed = m_pressed;
    auto inside = [&]() {
        if (pressed == kGcPicture)
            return in(kGuidePictureRect, x, y);
        const CImageButton* b = button_of(pressed);
        return b != nullptr && b->hit_test(x, y);
    };
    auto select = [this](uint32_t ch) { m_lent.lists->chlist_select_service(ch, 0); };
    int32_t result = 0;
    int32_t state = pressed;
    switch (pressed) {
    case kGcTabVideo:
    case kGcTabAudio:
    case kGcTabPremium:
        if (in(tab_rect(34 + pressed - kGcTabVideo), x, y)) {
            m_mode = 34 + pressed - kGcTabVideo;
            reload(0);
        }
        paint(dc, 1);
        result = 1;
        break;
    case kGcPicture:
    case kGcClose:
    case kGcFullScreen:
        if (inside()) {
            // The guide does not close itself here; it makes sure something is playing and reports
            // the press.
            tune_default_if_idle();
            result = 1;
        }
        break;
    case kGcParticipation:
        if (inside()) {
            const Row* s = m_current < int32_t(m_rows.size()) ? &m_rows[size_t(m_current)] : nullptr;
            if (s && s->has_participation) {
                // An answer of 0 from the popup means yes; any other answer leaves the message
                // unsent.
                if (m_lent.popups->popup_show(POPUP_GOTO_MESSAGE, 0) == 0) {
                    sys_run_mms_client(s->participation.c_str());
                }
            } else {
                m_lent.popups->popup_show(POPUP_NO_TEXT, 0);
            }
            result = 1;
        }
        break;
    case kGcWebLink:
        if (inside()) {
            const Row* s = m_current < int32_t(m_rows.size()) ? &m_rows[size_t(m_current)] : nullptr;
            if (s && s->has_link) {
                // Read before the popup, which is told about a running recording through its
                // argument; the same value decides below whether the recording is stopped.
                const bool rec = record_active();
                if (m_lent.popups->popup_show(POPUP_WIFI_CONNECT, rec ? 1 : 0) == 0) {
                    // The recording ends before the browser takes the phone: the main
                    // window stops it before the call returns.
                    if (rec)
                        plat::win::send_message(app_state().mainWindow.load(), WM_DMB_EVENT, DMBEVT_RECORD_STOP, 0);
                    sys_open_web_link(s->link);
                }
            } else {
                m_lent.popups->popup_show(POPUP_NO_URL, 0);
            }
            result = 1;
        }
        break;
    case kGcSchedule:
        if (inside()) {
            // Rows and m_list_channels share one order, so the row index can be stored as the
            // channel cursor. It must be stored before reload(), which picks the schedule's
            // channel from it.
            m_selected[m_mode] = m_current;
            set_view(50);
            reload(0);
            paint(dc, 1);
            result = 1;
        }
        break;
    case kGcFavourite: {
        const int r = m_lent.lists->chlist_next_favourite();
        if (r == 4096) {
            // No favourites: "예" opens the favourites page, which comes back here.
            if (m_lent.popups->popup_show(POPUP_NO_FAVOURITES, 0) == 0)
                state = 10;
        } else {
            // The favourite may be in another list, so a full reset takes over the mode and
            // position of the channel list.
            reload(1);
        }
        paint(dc, 1);
        result = 1;
        break;
    }
    case kGcBackToList:
        if (inside()) {
            set_view(10);
            reload(0);
            paint(dc, 1);
            result = 1;
        }
        break;
    case kGcPrevChannel:
    case kGcNextChannel:
        if (inside()) {
            schedule_step(pressed == kGcNextChannel, false);
            reload(0);
            result = 1;
        }
        paint(dc, 1);
        break;
    case kGcPrevPage:
    case kGcNextPage:
        if (inside()) {
            // The paging calls move both the page start and the cursor. The cursor is what lasts,
            // because paint() works the page out from it again; in the schedule it is also stored
            // for the channel.
            const int32_t n = int32_t(m_rows.size());
            if (n > 0) {
                int32_t start = m_page.start;
                if (pressed == kGcNextPage)
                    list_page_down(n, kRows, &start, &m_current);
                else
                    list_page_up(n, kRows, &start, &m_current);
                m_page.start = start;
                if (view() == 50)
                    m_sched_cursor[m_sched_channel] = m_current;
            }
            // The row under the cursor is another channel now, so its status is read again. In the
            // schedule all rows belong to one channel.
            if (view() != 50)
                load_event();
        }
        paint(dc, 1);
        result = 1;
        break;
    case kGcWatch:
        if (inside()) {
            select(m_sched_channel);
            paint(dc, 1);
            result = 1;
        }
        break;
    default:
        if (pressed >= kGcRow0 && pressed < kGcRow0 + kRows) {
            const int32_t item = m_page.start + pressed - kGcRow0;
            // The rows may have changed between pen down and pen up, so the item is checked again.
            if (item < int32_t(m_rows.size())) {
                const bool moved = item != m_current;
                m_previous = m_current;
                m_current = item;
                // In the channel view a touch on a row tunes to it at once. In the schedule it
                // only moves the cursor, repaints if that changed anything, and reports state 0 so
                // that the owner has nothing to follow up.
                if (view() != 50) {
                    select(m_rows[size_t(item)].channel);
                    paint(dc, 1);
                } else {
                    m_sched_cursor[m_sched_channel] = m_current;
                    if (moved)
                        paint(dc, 1);
                    state = 0;
                }
                result = 1;
            }
        } else if (pressed >= kGcRowButton0 && pressed < kGcRowButton0 + kRows) {
            if (inside()) {
                alarm_button(pressed - kGcRowButton0);
                result = 1;
            }
            // Painted in either case, so the button shows the new alarm state or goes back to its
            // old look.
            paint(dc, 1);
        }
        break;
    }
    m_state = state;
    // Cleared before the repaint below, which would otherwise draw the button as pressed again.
    m_pressed = 0;
    if (result == 0 && pressed != 0)
        paint(dc, 1);  // the pressed button back to normal
    return result;
}

// Refreshes the guide when the given service concerns what it shows: a channel on the visible
// page, or the channel of the open schedule. Only the last two digits count, so service 107
// matches channel 7. Anything else leaves the screen alone.
void CChannelGuide::select_number(uint32_t service)
{
    if (m_mode < 34 || m_mode > 36)
        return;
    const uint32_t ch = service % 100;
    if (view() != 50) {
        const int32_t on_page = std::min<int32_t>(kRows, int32_t(m_rows.size()) - m_page.start);
        for (int32_t r = 0; r < on_page; ++r)
            if (m_rows[size_t(m_page.start + r)].channel == ch) {
                reload(0);
                paint(m_dc, 1);
                return;
            }
    } else if (ch == selected_channel()) {
        reload(0);
        paint(m_dc, 1);
    }
}

}  // namespace ui
