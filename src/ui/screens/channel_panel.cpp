/*
 * Draws the 201 by 800 strip over the picture that tells what is on the watched channel or on one
 * the user looks at, and handles its keys, touches and timers. load() fills the watched channel's
 * state, and paint() reads the looked-at programme afresh, chooses buttons and text lengths
 * through the table functions and rebuilds the hit list that the pen methods search. Closed, an
 * audio service shows draw_status() instead, while a video service shows an empty strip. init()
 * must come before drawing, since the drawing methods do nothing without the bitmap store it
 * creates. Popups, channel lists and start alarms come from lent objects or from defaults. A small
 * adapter at the end offers the panel as a ViewPanel.
 */
#include "ui/screens/channel_panel.h"

#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "broadcast/core/device.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/restriction.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "media/play/events.h"
#include "platform/fs/file.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/screens/view_parts.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/popup_table.h"

namespace ui {

namespace gdi = plat::gdi;

namespace {

constexpr gdi::ColorRef kKey = 0xFF00FF;
constexpr gdi::ColorRef kYellow = 0x0BBFE5;  // 0xE5BF0B as RGB
constexpr gdi::ColorRef kWhite = 0xFFFFFF;
constexpr gdi::ColorRef kGrey = 0x565656;
// Text runs along y, and successive lines step down in x: the three lines of the open panel have
// their tops at x 126, 83 and 42.
const gdi::Rect kPanelRect{0, 0, 201, 800};

// Tells the first byte of a two-byte CP949 character. It holds only at a character boundary,
// because second bytes can have values in the same range.
bool is_lead_byte(unsigned char c) { return c >= 0x81 && c != 0xFF; }

// The literals in the source are UTF-8 while the guide's texts are CP949, so a literal is
// converted before it goes to draw_text or fit.
std::string cp(const char* utf8) { return plat::u16_to_cp949(plat::utf8_to_u16(utf8)); }

// Sent to the main window, which handles it before the call returns.
void send_main(uint32_t code, uint32_t arg)
{
    plat::win::send_message(app_state().mainWindow.load(), WM_DMB_EVENT, code, arg);
}

// The viewing-rating level of the user's settings.
uint32_t rating_level()
{
    // The level is copied out under the store mutex, which is released on return, so no caller
    // holds it while drawing or asking.
    std::lock_guard lock(si::store_mutex());
    return si::user_settings().word(si::kWordRatingLevel);
}

si::ChannelList& lists() { return si::channel_list(); }

// The guide's texts and records of a channel's two programmes, as the panel keeps them.
void take_events(const std::vector<std::string>& texts, const si::EventInfo info[2], PanelEvents* e)
{
    // Set even when all the texts are empty: valid means that the guide gave a record, and the
    // line builders treat that differently from no record.
    e->valid = true;
    // Five texts belong to each programme, the present one first. Surplus texts are dropped, and
    // missing ones keep the empty value the caller set.
    for (size_t i = 0; i < texts.size() && i < kPanelEventTexts; ++i)
        e->texts[i] = texts[i];
    for (int h = 0; h < 2; ++h) {
        PanelEventRecord& r = e->records[h];
        r.has_link = info[h].has_text != 0;
        r.link = info[h].text;
        r.has_participation = info[h].has_phone != 0;
        r.participation = info[h].phone;
        r.rating = info[h].rating;
        r.duration_min = info[h].duration_min;
    }
}

// The watch reminders of the store, as a start alarm asks them.
class StoreStartAlarms final : public StartAlarmStore {
public:
    void epg_event_get(uint32_t channel, uint32_t event_id, uint16_t start[6]) override
    {
        // The six fields of the start are filled in for the caller; the finding, adding and
        // replacing calls below pack them into the store's single time value.
        si::epg_event_get(lists(), channel, event_id, start);
    }
    int reminder_find_by_time(uint32_t channel, uint32_t event_id, const uint16_t start[6], int* same_event) override
    {
        return si::reminder_find_by_time(channel, event_id, si::pack_time(start), same_event);
    }
    int reminder_find(uint32_t channel, uint32_t event_id) override { return si::reminder_find(channel, event_id); }
    int reminder_count() override
    {
        // Only the count is read here, under the lock; the value can be out of date once the call
        // returns.
        std::lock_guard lock(si::store_mutex());
        return si::reminder_table().count;
    }
    int reminder_add(uint32_t channel, uint32_t event_id, const uint16_t start[6]) override
    {
        return si::reminder_add(lists(), channel, event_id, si::pack_time(start));
    }
    void reminder_remove(int slot) override { si::reminder_remove(lists(), slot); }
    void reminder_replace(uint32_t channel, uint32_t event_id, const uint16_t start[6], int slot) override
    {
        si::reminder_replace(lists(), channel, event_id, si::pack_time(start), slot);
    }
};

}  // namespace

StartAlarmStore& store_start_alarms()
{
    // Made on the first call and shared from then on. It holds no data of its own, as each call
    // goes to the store.
    static StoreStartAlarms alarms;
    return alarms;
}

// ---- tables ----

uint32_t channel_panel_layout_flags(bool music, int event_index, bool other_channel, bool details_available)
{
    // Another channel takes precedence over details, so the two are not set together. The
    // following programme of another TV channel gives kPanelFollowing, kPanelOther and
    // kPanelButton; for a music channel only kPanelOther can arise.
    uint32_t f = 0;
    if (!music && event_index == 1)
        f |= kPanelFollowing | kPanelButton;
    if (other_channel)
        f |= kPanelOther | kPanelButton;
    else if (!music && details_available)
        f |= kPanelDetails | kPanelButton;
    return f;
}

// The lengths stop the text short of what is drawn further along. Lines start at y 103, so 420
// ends at 523, before the things at 529 and 530, and 530 ends at 633, before the button at 669. A
// length of 640 ends at 743 and suits a line with nothing after it.
PanelWidths channel_panel_text_widths(const PanelWidthState& s)
{
    PanelWidths w;
    // The recording mark is drawn only while the watched channel is looked at, so another
    // channel's lines need not make room for it.
    const bool recording_looked = s.recording && !s.looking_other;
    if (s.tuning_pending || s.details_page)
        w.first = 640;
    else if (!s.recording || s.looking_other)
        w.first = 530;
    else
        w.first = 420;
    // The bits that choose the action buttons. The equality tests below rely on kPanelButton lying
    // outside this mask, because it is set along with each of them.
    const uint32_t nib = s.flags & 0xF0;
    if (s.details_page)
        w.second = 640;
    else if ((nib & kPanelFollowing) && (nib & (kPanelDetails | kPanelOther)))
        w.second = 420;
    else if (nib == kPanelFollowing || nib == kPanelDetails || nib == kPanelOther)
        w.second = recording_looked ? 420 : 530;
    else if (nib == 0)
        w.second = recording_looked ? 420 : s.tuning_pending ? 640 : 530;
    else
        w.second = 640;
    return w;
}

// A single button goes into the second place, at y 669, and leaves the first one empty. With two,
// the alarm moves to the first place, at y 530. channel_panel_text_widths counts on this
// arrangement, so the two functions must change together.
PanelButtons channel_panel_buttons(uint32_t flags, bool alarm_set, bool video_type)
{
    PanelButtons b;
    const PanelLabel alarm = alarm_set ? kLabelAlarmCancel : kLabelAlarm;
    const PanelLabel watch = video_type ? kLabelWatch : kLabelListen;
    switch (flags & 0xF0) {
    case kPanelFollowing | kPanelDetails: b = {alarm, true, kElAlarm, kLabelDetails, true, kElDetails}; break;
    case kPanelFollowing | kPanelOther: b = {alarm, true, kElAlarm, watch, true, kElWatch}; break;
    case kPanelFollowing: b = {kLabelNone, false, kElNone, alarm, true, kElAlarm}; break;
    case kPanelDetails: b = {kLabelNone, false, kElNone, kLabelDetails, true, kElDetails}; break;
    case kPanelOther: b = {kLabelNone, false, kElNone, watch, true, kElWatch}; break;
    default: break;
    }
    return b;
}

// The texts are UTF-8 literals, which draw_button converts itself; they must not go to draw_text,
// which expects CP949.
const char* channel_panel_label_text(PanelLabel label)
{
    switch (label) {
    case kLabelAlarm: return "시작알림";
    case kLabelAlarmCancel: return "알림취소";
    case kLabelDetails: return "상세정보";
    case kLabelWatch: return "시청";
    case kLabelListen: return "청취";
    default: return "";
    }
}

// Shortens a CP949 text to the width. With 10 pixels for each character and each dot, "ABCDEF" in
// 50 pixels becomes "AB...": that trial measures 50, and the next one, "ABC...", measures 60 and
// ends the loop. If not even one character fits, the result is the dots alone, which may then be
// wider than asked.
std::string panel_fit_text(const std::string& text, int width, const std::function<int(const std::string&)>& measure,
                           bool* cut)
{
    if (cut)
        *cut = false;
    if (measure(text) <= width)
        return text;
    if (cut)
        *cut = true;
    // Whole characters from the front while they and the ellipsis fit.
    std::string best;
    size_t i = 0;
    while (i < text.size()) {
        // Both bytes of a double-byte character are taken together, so the cut cannot fall inside
        // one. A lead byte at the very end counts as one byte, which keeps the index within the
        // text.
        const size_t step = is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        const std::string trial = text.substr(0, i + step);
        if (measure(trial + "...") > width)
            break;
        best = trial;
        i += step;
    }
    return best + "...";
}

// ---- the panel ----

// The present and following programmes of the guide; else the schedule's first programme
// that has not ended, as the present one (no ids).
void CChannelPanel::load_events(uint32_t channel, PanelEvents* e)
{
    // The ids stay 0 unless the first query succeeds. An id of 0 stands for a programme that
    // cannot be looked up, and the drawing code asks for no start alarm on it.
    si::EventInfo info[2];
    std::vector<std::string> texts;
    uint16_t ids[2] = {0, 0};
    *e = PanelEvents{};
    if (si::epg_format_times(lists(), channel, ids, &texts, info) == 1) {
        take_events(texts, info, e);
        e->ids[0] = ids[0];
        e->ids[1] = ids[1];
        return;
    }
    texts.clear();
    // Cleared again so that nothing the first query may have written gets into the fallback, which
    // fills only the present programme.
    info[0] = info[1] = si::EventInfo{};
    if (si::epg_format_times2(lists(), channel, &texts, 0, &info[0]) == 1)
        take_events(texts, info, e);
}

bool CChannelPanel::is_music(uint32_t channel) { return si::chan_type_is_x2(channel) != 0; }

int CChannelPanel::rating_locked()
{
    // Judges the present programme of the watched channel, not the one looked at. A programme the
    // guide does not know counts as not locked.
    if (!m_cur_events.valid)
        return 0;
    return si::rating_locked(rating_level(), m_cur_events.records[0].rating) ? 1 : 0;
}

void CChannelPanel::load()
{
    // Without a current entry everything keeps its earlier value. Otherwise the look goes back to
    // the present programme of the watched channel, so a caller that wants to keep the user's view
    // must save m_looked first, as tune_selected does.
    si::ChannelEntry entry;
    if (!si::chlist_current_entry(lists(), &entry))
        return;
    const uint32_t channel = entry.channel;
    m_current_kind = entry.kind;
    load_events(channel, &m_cur_events);
    m_current = PanelChannel{entry.combined, channel, 0, m_cur_events.ids[0]};
    m_looked = m_current;
    m_present_id = m_cur_events.ids[0];
    m_following_id = m_cur_events.ids[1];
    m_channel_name = si::chan_format_name(channel);
    const auto& t = m_cur_events.texts;
    m_present_name = t[1];
    // Title and first text of the present programme, then of the following one, whose texts start
    // at index 5. check_record_file builds the name of a reserved recording from the last two.
    m_record_texts[0] = t[1];
    m_record_texts[1] = t[0];
    m_record_texts[2] = t[6];
    m_record_texts[3] = t[5];
    m_look_events = m_cur_events;
}

void CChannelPanel::change_channel(const si::ChannelSelection& selection)
{
    // The application leaves its start-up screen stage.
    app_state().screenStage = 2;
    view_state().reset_record_flags(true);
    // A real change keeps the panel in its pending layout until open(). The value 255 forgets the
    // last programme seen, so that tune_selected makes the rating check for the first one on the
    // new channel.
    if (!selection.forced) {
        m_tuning_pending = true;
        m_last_event = 255;
    }
    load();
    // A held-back channel shows no picture until the viewer answers.
    if (selection.hold != si::TuneHold::None)
        m_tuning_pending = false;
}

// ---- alarms and reservations ----

bool CChannelPanel::details_available(uint32_t channel, uint32_t event_id)
{
    // The guide's attribute of a programme is the number of its detail items; 1..5
    // give a details page.
    const int n = si::epg_event_item_count(lists(), channel, event_id);
    return n >= 1 && n <= 5;
}

// Finds out what already stands at the programme's start time, asks the matching question and
// reports the outcome. Answer 0 carries the action out, 1 declines it with a report, and any other
// answer ends silently with 0. The results 1, 11 and 21 mean that an alarm was set, replaced or
// removed.
int alarm_toggle(StartAlarmStore& store, uint32_t channel, uint32_t event_id,
                 const std::function<int(uint32_t, intptr_t)>& popup_fn)
{
    // One popup serves both the questions and the reports; its parameter selects which. Without a
    // function from the caller the global popup is used.
    auto ask = [&](intptr_t param) {
        return popup_fn ? popup_fn(POPUP_START_ALARM, param) : popup_show(POPUP_START_ALARM, param);
    };
    uint16_t start[6] = {};
    store.epg_event_get(channel, event_id, start);
    int same = 0;
    const int slot = store.reminder_find_by_time(channel, event_id, start, &same);
    int report = 0;
    // A slot at or past the limit means that no alarm has this start time. This differs from
    // reminder_find, whose callers take a negative result for not found.
    if (slot >= si::kMaxReminders) {
        if (store.reminder_count() >= si::kMaxReminders) {
            report = 30;
        } else {
            const int a = ask(0);
            if (a == 0) {
                // A table whose count disagrees with its slots may have no free slot
                // below the limit: then the alarm was not set, and the user is told so.
                const int added = store.reminder_add(channel, event_id, start);
                if (added >= si::kMaxReminders)
                    report = 30;
                else if (added < 0)
                    report = 2;
                else
                    report = 1;
            } else if (a == 1) {
                report = 2;
            }
        }
    } else if (same) {
        // The alarm at this time belongs to this very programme, so pressing the button again
        // offers to remove it.
        const int a = ask(23);
        if (a == 0) {
            store.reminder_remove(slot);
            report = 21;
        } else if (a == 1) {
            report = 22;
        }
    } else {
        // Another programme has the alarm for this time. Replacing it reuses its slot, so the
        // check for a full table is not needed here.
        const int a = ask(10);
        if (a == 0) {
            store.reminder_replace(channel, event_id, start, slot);
            report = 11;
        } else if (a == 1) {
            report = 12;
        }
    }
    if (report != 0)
        ask(report);
    return report;
}

StartAlarmStore& CChannelPanel::start_alarms()
{
    // A piece that was not lent falls back to a default, so callers need not test for null; the
    // next two methods work alike.
    return m_lent.start_alarms ? *m_lent.start_alarms : store_start_alarms();
}

Popups& CChannelPanel::popups() { return m_lent.popups ? *m_lent.popups : no_popups(); }

ChannelLists& CChannelPanel::channel_lists() { return m_lent.lists ? *m_lent.lists : no_channel_lists(); }

void CChannelPanel::lend(ChannelPanelLent lent) { m_lent = std::move(lent); }

void CChannelPanel::toggle_alarm(gdi::Hdc dc)
{
    // The title must be in place before alarm_toggle runs, since the start-alarm popup shows it.
    set_text_a(list_item());
    const int r = alarm_toggle(start_alarms(), m_looked.service, m_looked.event_id,
                               [this](uint32_t t, intptr_t a) { return popups().popup_show(t, a); });
    // Only these outcomes change the alarms, and painting then brings the mark and the button's
    // label up to date. The panel is tested again because a popup ran in between.
    if ((r == 1 || r == 11 || r == 21) && m_open)
        paint(dc, 1);
}

// Returns 1 when the caller may go on: with set 0 after the cancel question alone, otherwise after
// the reservation question and, if needed, the one about an existing file. It changes nothing
// itself; status_line_action arms the reservation.
int CChannelPanel::check_record_file(int set)
{
    if (!set)
        return popups().popup_show(POPUP_RESERVE_CANCEL_CONFIRM, 0) == 0 ? 1 : 0;
    // The question names the following programme (the popup reads the text pointed to).
    if (popups().popup_show(POPUP_RESERVE_CONFIRM, reinterpret_cast<intptr_t>(m_record_texts[2].c_str())) !=
        0)
        return 0;
    // The very name the recorder gives a reserved recording when it ends.
    const std::u16string first = record_sanitize_name(plat::cp949_to_u16(m_record_texts[2]), 100);
    // Title "A" and second text "B" give the file A(B).mp4 in the storage folder. The characters
    // and the length must follow the recorder's own naming, or an existing file would go
    // unnoticed.
    const std::u16string second = record_sanitize_name(plat::cp949_to_u16(m_record_texts[3]), 100);
    const std::u16string path = plat::cp949_to_u16(si::kStorageFolder) + u"\\" + first + u"(" + second + u").mp4";
    // Attributes that cannot be read count as no such file, and then no second question is asked.
    const bool exists = plat::get_file_attributes(path) != plat::kInvalidFileAttributes;
    if (exists && popups().popup_show(POPUP_RESERVE_SAME_NAME, 0) != 0)
        return 0;
    return 1;
}

// ---- texts ----

void CChannelPanel::set_flag(int value) { m_background_shown = value != 0; }

// With 1 the answer concerns the programme on the watched channel as load() last found it; with
// other values it is the looked-at programme as of the last paint.
uint32_t CChannelPanel::get_event_id(int which) const { return which == 1 ? m_present_id : m_looked.event_id; }

uint32_t CChannelPanel::get_service(int which) const { return which == 1 ? m_current.service : m_looked.service; }

std::string CChannelPanel::list_item() const
{
    // The title is the second of a programme's five texts: index 1 for the present programme and 6
    // for the following one.
    const int e = m_looked.event_index == 1 ? 1 : 0;
    return m_look_events.texts[size_t(e) * 5 + 1];
}

// ---- drawing ----

struct CChannelPanel::Hit {
    // One touchable area of the last drawing. Disabled controls are entered too, so that they hide
    // what lies beneath them; pen_down tests enabled itself.
    int32_t code;
    gdi::Rect rect;
    bool enabled;
};

// Everything that lives between init() and free(). A null pointer to it marks a panel that is not
// set up, which is what the drawing and pen methods test first.
struct CChannelPanel::Bitmaps {
    std::map<uint32_t, std::unique_ptr<CBitmapImage>> images;
    // The position is part of the key because one picture serves several buttons: 2136 at y 530
    // and at y 669 are two objects with their own labels.
    std::map<uint32_t, std::unique_ptr<CImageButton>> buttons;  // by normal id << 16 | top
    std::map<int, std::unique_ptr<CTextLabel>> labels;          // by line height
    // Kept apart from the shared labels because its scroll position has to survive from one timer
    // tick to the next.
    CTextLabel programme;                                       // the scrolling line
    gdi::Hbrush key = 0, black = 0;
    std::vector<Hit> hits;
};

// Constructor and destructor are defined here, where Bitmaps is a complete type, as the owning
// pointer needs.
CChannelPanel::CChannelPanel() = default;
CChannelPanel::~CChannelPanel() { free(); }

CBitmapImage& CChannelPanel::image(uint32_t id)
{
    // Loaded at first use and kept until free(). An image that failed to load stays in the map as
    // an empty one and is not tried again.
    auto& slot = m_bitmaps->images[id];
    if (!slot) {
        slot = std::make_unique<CBitmapImage>();
        slot->init();
        if (m_res)
            slot->load(m_res, id);
    }
    return *slot;
}

// Draws a bitmap placed by its right edge; the rectangle it covers (empty when the
// bitmap is missing).
gdi::Rect CChannelPanel::draw_bitmap(gdi::Hdc dc, uint32_t id, int right, int y)
{
    // A missing bitmap draws nothing and gives an empty rectangle, so the rest of the panel still
    // appears.
    CBitmapImage& i = image(id);
    if (i.rect().get_width() <= 0)
        return gdi::Rect{right, y, right, y};
    i.set_pos(right - i.rect().get_width(), y);
    i.draw(dc, 1);
    return i.rect().get_rect();
}

int CChannelPanel::bitmap_width(uint32_t id) { return image(id).rect().get_width(); }

// The label of a line height: the font is three quarters of it.
CTextLabel& CChannelPanel::label(int height)
{
    auto& slot = m_bitmaps->labels[height];
    if (!slot) {
        slot = std::make_unique<CTextLabel>();
        slot->init();
        // A height of 34 gives a thickness of 27 and a font of 25 in whole numbers; 30 gives 23
        // and 22.
        slot->set_size(height - 7, 800, height * 3 / 4);
    }
    return *slot;
}

int CChannelPanel::measure(int height, const std::string& cp949)
{
    // Measures with the same label that draw_text uses for this height, so a text that was fitted
    // also fits when drawn.
    return (label(height)).measure_text(plat::cp949_to_u16(cp949));
}

// Draws a CP949 text on a line: its top edge at x, from y along the line, clipped to the
// line's length.
void CChannelPanel::draw_text(gdi::Hdc dc, int x, int y, int width, int height, gdi::ColorRef colour,
                              const std::string& cp949)
{
    // All texts of one line height share a label, so position, length, style and text are set anew
    // for each. The length goes in as the label's height because the line runs along y.
    CTextLabel& l = label(height);
    l.set_pos(x, y);
    l.set_height(width);
    l.set_style(colour, 0, nullptr, 0);
    l.set_text_mb(cp949.c_str());
    l.draw(dc, 0, -1, 0, 0);
}

std::string CChannelPanel::fit(int height, const std::string& text, int width, bool* cut)
{
    return panel_fit_text(
        text, width, [&](const std::string& t) { return measure(height, t); }, cut);
}

void CChannelPanel::add_hit(int32_t code, const gdi::Rect& r, bool enabled)
{
    // A button whose bitmap is missing has an empty rectangle and so cannot be touched.
    if (r.right > r.left && r.bottom > r.top)
        m_bitmaps->hits.push_back({code, r, enabled});
}

// A button of two bitmaps (normal, pressed) placed by its right edge, with an optional
// label over it.
void CChannelPanel::draw_button(gdi::Hdc dc, int32_t code, uint32_t normal, uint32_t pressed, int right, int y,
                                const char* text, bool enabled, int label_height)
{
    // The object is reused at each paint while its label, state and position are set again. That
    // lets one place switch between, say, setting and cancelling an alarm.
    auto& slot = m_bitmaps->buttons[normal << 16 | uint32_t(y)];
    if (!slot) {
        slot = std::make_unique<CImageButton>();
        slot->init();
        if (m_res)
            slot->load_images(m_res, normal, pressed, normal);
    }
    CImageButton* b = slot.get();
    b->set_pos(right - b->rect().get_width(), y);
    const std::u16string t = plat::utf8_to_u16(text ? text : "");
    for (int s = 0; s < 3; ++s)
        b->set_label(s, t, right, y, label_height * 3 / 4, s == kButtonDisabled ? kGrey : kWhite, kLabelCentre,
                     nullptr);
    b->set_enabled(enabled ? 1 : 0);
    // Only an enabled control can look pressed. The pen methods change m_pressed and repaint, and
    // the look follows from this comparison.
    if (enabled && code != kElNone && m_pressed == code)
        b->set_pressed(1);
    b->draw(dc, 1);
    add_hit(code, b->rect().get_rect(), enabled);
}

namespace {

std::string start_end(const std::string& a, const std::string& b) { return a + " ~ " + b; }

void fill(gdi::Hdc dc, const gdi::Rect& r, gdi::Hbrush b) { gdi::fill_rect(dc, r, b); }

}  // namespace

void CChannelPanel::invalidate_panel()
{
    if (m_main_window)
        plat::win::invalidate_rect(m_main_window, &kPanelRect, false);
}

void CChannelPanel::draw_background(gdi::Hdc dc)
{
    // The whole strip takes the key colour first, as the band drawn next reaches only up to x 132.
    // The black band has the bitmap's width, so both looks cover the same area.
    fill(dc, kPanelRect, m_bitmaps->key);
    if (m_background_shown) {
        const int w = bitmap_width(2098);
        fill(dc, gdi::Rect{132 - w, 0, 132, 800}, m_bitmaps->black);
    } else {
        draw_bitmap(dc, 2098, 132, 0);
    }
}

// The programme line of the looked-at programme and whether the guide had any text.
std::string CChannelPanel::programme_line(bool music, int e) const
{
    const auto& t = m_look_events.texts;
    const int b = e * 5;
    // Music gives the title with the first text in brackets, such as "Song(Singer)". It goes by
    // the texts and not by valid, so a record without either text also shows the no-information
    // line.
    if (music) {
        if (!t[b].empty() || !t[b + 1].empty())
            return t[b + 1] + "(" + t[b] + ")";
        return cp("곡명 : 정보없음");
    }
    if (!m_look_events.valid)
        return cp("제목 : 정보없음");
    return t[b + 1];
}

std::string CChannelPanel::time_line(bool music, int e) const
{
    const auto& t = m_look_events.texts;
    const int b = e * 5;
    // Music keeps start and end in the fourth and fifth text, other channels in the first and
    // third, so the two kinds must not share an index.
    if (music) {
        if (!t[b + 3].empty())
            return start_end(t[b + 3], t[b + 4]);
        return cp("가수(연주) : 정보없음");
    }
    if (!t[b].empty())
        return start_end(t[b], t[b + 2]);
    if (!m_look_events.valid)
        return cp("방송시간 : 정보없음");
    // The guide has a record but no start time, so the line stays empty instead of claiming that
    // there is no information.
    return "";
}

namespace {

// How many bytes of a text fit the width in the label's font.
int fit_chars(const CTextLabel* l, const std::string& text, int width)
{
    // A negative answer from the label counts as no bytes.
    size_t i = size_t(std::max(0, l->fit_chars(text.c_str(), width)));
    // At least one whole character, so that wrapping always makes progress.
    if (i == 0 && !text.empty())
        i = is_lead_byte(static_cast<unsigned char>(text[0])) && text.size() > 1 ? 2 : 1;
    return int(i);
}

}  // namespace

void CChannelPanel::start_timers()
{
    if (!m_main_window)
        return;
    // Setting a timer that is already running starts it over, so each paint of the open panel
    // gives another 3 seconds before it hides.
    if (m_open)
        plat::win::set_timer(m_main_window, kPanelTimerHide, 3000);
    // The scroll timer runs only if the last paint had to shorten the programme line; otherwise
    // one left over from an earlier programme is stopped.
    if (m_layout_flags & kPanelScrolling)
        plat::win::set_timer(m_main_window, kPanelTimerScroll, 100);
    else
        plat::win::kill_timer(m_main_window, kPanelTimerScroll);
}

void CChannelPanel::kill_timers()
{
    if (!m_main_window)
        return;
    plat::win::kill_timer(m_main_window, kPanelTimerHide);
    plat::win::kill_timer(m_main_window, kPanelTimerScroll);
}

// Steps the looked-at channel through the combined list (records in no list are passed
// over). Nothing happens with an empty list.
bool CChannelPanel::look_step(bool next)
{
    const int32_t n = si::chlist_combined_count(lists());
    if (n <= 0)
        return false;
    // An index outside the list, as after the list has shrunk, is taken as 0 before the step.
    int32_t c = m_looked.index >= 0 && m_looked.index < n ? m_looked.index : 0;
    si::ChannelEntry entry;
    int found = 0;
    // At most n steps, so a list in which no record qualifies still ends the loop. The step wraps
    // round: with 5 channels, next from 4 gives 0 and previous from 0 gives 4.
    for (int32_t tries = 0; tries < n; ++tries) {
        c = next ? (c + 1) % n : (c == 0 ? n - 1 : c - 1);
        found = si::chlist_combined_entry(lists(), c, &entry);
        if (found != 0)
            break;
    }
    // A result of 0 was passed over in the loop. Any other result but 1 ends the search as a
    // failure, with the looked-at channel unchanged.
    if (found != 1)
        return false;
    m_looked.index = c;
    m_looked.service = entry.channel;
    // A newly reached channel is shown from its present programme. Its event id is still the old
    // one here; the next paint sets it.
    m_looked.event_index = 0;
    return true;
}

void CChannelPanel::init(plat::res::Module res, plat::win::Hwnd main_window, gdi::Hdc back_dc)
{
    // Comes first so that init() can be repeated: the old timers have to be stopped on the old
    // window before m_main_window is replaced.
    free();
    m_res = res;
    m_main_window = main_window;
    m_back_dc = back_dc;
    m_bitmaps = std::make_unique<Bitmaps>();
    m_bitmaps->key = gdi::create_solid_brush(kKey);
    m_bitmaps->black = gdi::create_solid_brush(0);
    m_layout_flags = 0;
    m_open = m_details_page = m_tuning_pending = false;
    m_last_event = 255;
}

void CChannelPanel::free()
{
    // Makes a second call harmless, so the destructor can call it after an explicit free().
    if (m_bitmaps == nullptr)
        return;
    kill_timers();
    // Buttons and images are released explicitly before their objects go; the labels go with the
    // store itself.
    for (auto& [key, b] : m_bitmaps->buttons)
        b->free();
    for (auto& [id, i] : m_bitmaps->images)
        i->free();
    gdi::delete_object(m_bitmaps->key);
    gdi::delete_object(m_bitmaps->black);
    m_bitmaps.reset();
    m_detail_lines.clear();
}

uint32_t CChannelPanel::paint(gdi::Hdc dc, int invalidate)
{
    if (m_bitmaps == nullptr)
        return 0;
    // 1. The looked-at programme and the layout.
    const uint32_t svc = m_looked.service;
    // Read afresh at each paint, so a change of programme shows without separate notice. The event
    // id set below is the one that the alarm, details and watch actions then use.
    load_events(svc, &m_look_events);
    const int e = m_looked.event_index == 1 ? 1 : 0;
    m_looked.event_id = m_look_events.ids[e];
    m_guide_has_events = m_look_events.valid;
    const bool music = is_music(svc);
    const bool other = looking_other();
    // Music channels and programmes the guide does not know have no details page, whatever the
    // item count says.
    const bool details = !music && m_guide_has_events && details_available(svc, m_looked.event_id);
    uint32_t flags = channel_panel_layout_flags(music, e, other, details);
    const bool alarm = m_looked.event_id != 0 && start_alarms().reminder_find(svc, m_looked.event_id) >= 0;
    const PanelEventRecord& rec = m_look_events.records[e];
    if (alarm)
        flags |= kPanelAlarmSet;
    if (rec.has_link)
        flags |= kPanelWebLink;
    if (music)
        flags |= kPanelRecordable;
    const bool rec_on = record_active();
    // Needs the finished button flags, and must be known before any line is fitted. on_timer later
    // uses the same first length for the scrolling area.
    m_widths = channel_panel_text_widths({flags, m_tuning_pending, m_details_page, rec_on, other});
    // The list is rebuilt by the draw_button calls below, so a control that is not drawn this time
    // cannot be touched.
    m_bitmaps->hits.clear();

    // 2. Background.
    draw_background(dc);

    // 3. Participation and web link.
    draw_button(dc, kElParticipation, 2008, 2009, 201, 530, "방송참여", rec.has_participation, 30);
    draw_button(dc, kElWebLink, 2008, 2009, 201, 669, "QV 접속", rec.has_link, 30);

    // 4. The three lines.
    char head[16];
    // The last two digits of the service number: 1203 shows as "[03] ".
    std::snprintf(head, sizeof head, "[%02u] ", unsigned(svc % 100));
    std::string name;
    si::chan_store_get_name(lists(), svc, &name);
    // The channel line gives up the width of the mark that follows its text, so the mark still
    // ends within the 420 pixels.
    const int mark_w = music ? bitmap_width(2134) : 0;
    bool cut_any = false, cut = false;
    const std::string channel_line = fit(34, head + name, 420 - mark_w, &cut);
    draw_text(dc, 126, 103, 420, 34, kYellow, channel_line);
    const std::string prog = programme_line(music, e);
    // Kept uncut for on_timer, which scrolls the full text over the shortened one.
    m_looked_line = prog;
    const std::string prog_fit = fit(34, prog, m_widths.first, &cut);
    // Only the programme line decides about scrolling; a shortened channel name or time line stays
    // still.
    cut_any |= cut;
    draw_text(dc, 83, 103, m_widths.first, 34, kWhite, prog_fit);
    const std::string times = fit(34, time_line(music, e), m_widths.second, &cut);
    draw_text(dc, 42, 103, m_widths.second, 34, kWhite, times);

    // 5. Marks.
    if (music)
        draw_bitmap(dc, 2134, 120, 103 + std::min(420, measure(34, channel_line)));
    if (alarm)
        draw_bitmap(dc, 2135, 80, 109 + 420);
    if (rec.has_link)
        draw_bitmap(dc, 2135, 40, 109 + 420);

    // 6. The action buttons; on the details page the present-programme button is the way back.
    const bool video = si::chan_type_is_x0(svc) != 0;
    m_buttons = channel_panel_buttons(flags, alarm, video);
    // Left out on the details page, where their touch areas would otherwise lie under the text.
    if (!m_details_page) {
        draw_button(dc, m_buttons.first_code, 2136, 2137, 63, 530, channel_panel_label_text(m_buttons.first),
                    m_buttons.first_enabled);
        draw_button(dc, m_buttons.second_code, 2136, 2137, 63, 669, channel_panel_label_text(m_buttons.second),
                    m_buttons.second_enabled);
    }

    // 7. Recording.
    if (rec_on && !other) {
        draw_bitmap(dc, 2134, 110, 529);
        draw_text(dc, 112, 564, 90, 30, kWhite, cp(si::chan_type_is_x0(m_current.service) ? "녹화중" : "녹음중"));
    }

    // 8. Present / following, the reservation and the channel steps.
    draw_button(dc, kElNextChannel, 2132, 2133, 116, 8, nullptr, true);
    draw_button(dc, kElPrevChannel, 2130, 2131, 63, 8, nullptr, true);
    // The place at y 669 beside the programme line holds the way back from the details or the
    // switch between the two programmes. While tuning is pending there is no switch, and the
    // programme line may run on to 640.
    if (m_details_page) {
        draw_button(dc, kElBack, 2183, 2184, 116, 669, nullptr, true);
    } else if (!m_tuning_pending) {
        if (e == 0) {
            draw_button(dc, kElFollowing, 2153, 2154, 116, 669, nullptr, true);
        } else {
            draw_button(dc, kElPresent, 2183, 2184, 116, 669, nullptr, true);
            // A music channel being watched gets no action button, so its second place is free for
            // the reservation. The button drawn there reuses the cached object, and its touch area
            // comes later in the list, so hit_at finds it before the empty one.
            if (music && !other) {
                if (view_state().reservation_armed != 0)
                    draw_button(dc, kElReserveCancel, 2136, 2137, 63, 669, "예약취소", true);
                else
                    draw_button(dc, kElReserve, 2136, 2137, 63, 669, "예약녹음", true);
            }
        }
    }
    if (cut_any)
        flags |= kPanelScrolling;
    // Stored before start_timers(), which reads the scrolling flag from it; key_down and pen_up
    // read the details flag.
    m_layout_flags = flags;

    // 9. Timers.
    start_timers();
    if (invalidate)
        invalidate_panel();
    return flags;
}

void CChannelPanel::paint_list(gdi::Hdc dc, int invalidate)
{
    if (m_bitmaps == nullptr)
        return;
    // The scrolling line is about to be covered. The paint below may start this timer again, but
    // on_timer ignores its ticks while the details page is shown.
    if (m_main_window)
        plat::win::kill_timer(m_main_window, kPanelTimerScroll);
    // Set before painting, since the text lengths and the choice of buttons depend on it.
    m_details_page = true;
    m_detail_lines.clear();
    const CTextLabel* font = &label(34);
    // The engine measures through a plain function and an opaque pointer: the label.
    const si::FitChars through = [](const void* l, const std::string& text, int width) {
        return fit_chars(static_cast<const CTextLabel*>(l), text, width);
    };
    si::chlist_event_lines(lists(), font, through, m_looked.service, m_looked.event_id, &m_detail_lines, 640);
    if (m_detail_lines.size() > 35)
        m_detail_lines.resize(35);
    // Painted without invalidating, so the window is told only once the details text is in place.
    paint(dc, 0);
    // The details text replaces the three lines.
    fill(dc, gdi::Rect{126 - 34 - 74, 16, 127, 16 + 760}, m_bitmaps->black);
    // Shows up to three lines from the first one chosen. Their tops are at x 126, 89 and 52; the
    // last, 34 thick, ends at 18, the edge of the area filled above.
    for (int i = 0; i < 3 && m_first_detail_line + i < int(m_detail_lines.size()); ++i)
        draw_text(dc, 126 - 37 * i, 16, 640, 34, kWhite, m_detail_lines[size_t(m_first_detail_line + i)]);
    if (invalidate)
        invalidate_panel();
}

// The closed panel of an audio service: channel name, present and following programme, and the
// reservation button. It draws from the watched channel's events that load() took and does not
// read the guide itself.
void CChannelPanel::draw_status(gdi::Hdc dc, int invalidate)
{
    if (m_bitmaps == nullptr)
        return;
    const uint32_t svc = m_current.service;
    const bool music = is_music(svc);
    const bool armed = view_state().reservation_armed != 0;
    // Music leaves room for the button at y 669: 106 + 545 ends at 651. While armed, the following
    // line starts 45 later and is 45 shorter, so it ends at 651 as well.
    int w_present = music ? 545 : 670;
    int w_following = music ? (armed ? 500 : 545) : 670;
    const int shift_following = music && armed ? 45 : 0;
    const auto& t = m_cur_events.texts;
    const int link_w = bitmap_width(2135);
    const bool alarm_following = m_following_id != 0 && start_alarms().reminder_find(svc, m_following_id) >= 0;
    // Each mark that will follow a line takes its width from the text first, so the marks do not
    // run past the line's end.
    if (m_cur_events.records[0].has_link)
        w_present -= link_w;
    if (m_cur_events.records[1].has_link)
        w_following -= link_w;
    if (alarm_following)
        w_following -= link_w;
    // A line: the name, and for music the singer in brackets when it fits whole.
    auto line = [&](int h, int width) {
        const std::string name = t[h * 5 + 1];
        if (music && !t[h * 5].empty()) {
            const int room = measure(34, "(" + t[h * 5] + ")");
            // The part in brackets is added whole or not at all; only the name is ever shortened.
            if (measure(34, name) + room <= width)
                return name + "(" + t[h * 5] + ")";
        }
        return fit(34, name, width);
    };
    draw_background(dc);
    draw_text(dc, 126, 103, 420, 34, kYellow, m_channel_name);
    draw_text(dc, 83, 16, 90, 34, kWhite, cp("현재 |"));
    const std::string present = line(0, w_present);
    draw_text(dc, 83, 106, w_present, 34, kWhite, present);
    if (m_cur_events.records[0].has_link)
        draw_bitmap(dc, 2135, 80, 106 + std::min(w_present, measure(34, present)));
    draw_text(dc, 42, 16, 90, 34, kWhite, cp("다음 |"));
    if (armed)
        draw_bitmap(dc, 2135, 40, 106);
    const std::string following = line(1, w_following);
    draw_text(dc, 42, 106 + shift_following, w_following, 34, kWhite, following);
    int mark_y = 106 + shift_following + std::min(w_following, measure(34, following));
    if (alarm_following) {
        draw_bitmap(dc, 2135, 40, mark_y);
        mark_y += link_w;
    }
    if (m_cur_events.records[1].has_link)
        draw_bitmap(dc, 2135, 40, mark_y);
    // Drops the touch areas of the open panel; only the reservation button drawn below is left to
    // touch.
    m_bitmaps->hits.clear();
    if (record_active()) {
        draw_bitmap(dc, 2134, 110, 529 + 140);
        draw_text(dc, 112, 564 + 140, 90, 30, kWhite, cp("녹음중"));
    }
    if (armed)
        draw_button(dc, kElReserveCancel, 2136, 2137, 63, 669, "예약취소", true);
    else if (music)
        draw_button(dc, kElReserve, 2136, 2137, 63, 669, "예약녹음", true);
    if (invalidate)
        invalidate_panel();
}

void CChannelPanel::refresh(gdi::Hdc dc, int invalidate)
{
    if (m_bitmaps == nullptr)
        return;
    // Closing the panel ends any looking around: the next opening starts at the watched channel
    // and its present programme.
    m_looked = m_current;
    m_looked.event_index = 0;
    m_open = false;
    m_details_page = false;
    m_first_detail_line = 0;
    // Kind 1 is the audio case with its status line. For other kinds the strip is emptied and
    // loses its touch areas, so a leftover button cannot react.
    if (m_current_kind != 1) {
        fill(dc, kPanelRect, m_bitmaps->key);
        m_bitmaps->hits.clear();
        if (m_lent.show_background)
            m_lent.show_background(0);
    } else {
        if (m_lent.show_background)
            m_lent.show_background(3);
        // draw_status covers all that this draws and replaces the touch areas. What remains is the
        // state that paint() sets, such as the looked-at events, the text lengths and the layout
        // flags.
        paint(dc, 0);
        draw_status(dc, 0);
    }
    // Must come after the drawing, because paint() may have started the scroll timer again.
    kill_timers();
    if (invalidate)
        invalidate_panel();
}

void CChannelPanel::open(gdi::Hdc dc)
{
    // Cleared before the refresh, as the layout that paint() chooses depends on it.
    m_tuning_pending = false;
    refresh(dc, 1);
    const bool video = m_current_kind != 1;
    // Applies the volume in force once more, without changing its level.
    sys_set_volume(sys_get_volume());
    if (app_awake())
        sys_keep_backlight_on(video ? 1 : 0);
    reg_set_channel_mode(video ? 1 : 2);
    if (sys_is_sound_off() != 0)
        popups().popup_show(POPUP_SOUND_OFF, 0);
}

void CChannelPanel::show(gdi::Hdc dc)
{
    m_looked = m_current;
    m_looked.event_index = 0;
    // Set before painting, because start_timers() starts the hiding timer only for an open panel.
    m_open = true;
    paint(dc, 1);
}

void CChannelPanel::tune_selected(gdi::Hdc dc, uint32_t service, uint32_t event_byte, int invalidate)
{
    // The looked-at channel may be another than the watched one, so its repaint is decided before
    // the test for the current service.
    if (m_looked.service == service && m_open)
        paint(dc, invalidate);
    if (service != m_current.service)
        return;
    if (!m_open) {
        load();
        if (m_current_kind == 1)
            draw_status(dc, invalidate);
    } else {
        // Keep what the user is looking at; only the current channel's programme changes.
        const PanelChannel looked = m_looked;
        load();
        m_looked = looked;
    }
    // Fixed-channel test reception holds nothing back.
    if (app_state().noDeviceId.load() != 0 || event_byte == m_last_event)
        return;
    // A programme that starts on the current channel meets the same check as a change.
    si::RestrictionInput in;
    in.admitted = si::viewer_admitted();
    in.restricted = si::chan_store_get_flag(m_current.service) != 0;
    in.rating_level = rating_level();
    // A programme the guide does not know is judged with rating 0.
    in.rating = m_cur_events.valid ? m_cur_events.records[0].rating : 0;
    const si::TuneHold hold = si::restriction_check(in);
    // Posted, not sent, so the main window acts on the hold after this method has finished and
    // m_last_event is up to date.
    if (hold != si::TuneHold::None)
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYER_COMMAND,
                             si::hold_command_arg(m_current.service, tune_state().mode_flags, hold));
    m_last_event = event_byte;
}

int CChannelPanel::key_down(gdi::Hdc dc, uint32_t key)
{
    dc = input_dc(dc);
    // The keys are virtual key codes, 37 to 40 being left, up, right and down. A result of 1 means
    // the key was used. On the details page up and down are left to the caller.
    if (m_details_page) {
        switch (key) {
        case 39: channel_lists().chlist_step(1); return 1;
        case 37: channel_lists().chlist_step(0); return 1;
        case 134:
            m_details_page = false;
            paint(dc, 1);
            return 1;
        default: return 0;
        }
    }
    switch (key) {
    case 39: channel_lists().chlist_step(1); return 1;
    case 37: channel_lists().chlist_step(0); return 1;
    case 38:
        // Already at the present programme, the key is still used up, but nothing is painted.
        if (m_looked.event_index == 1) {
            m_looked.event_index = 0;
            paint(dc, 1);
        }
        return 1;
    case 40:
        if (m_looked.event_index == 0) {
            m_looked.event_index = 1;
            paint(dc, 1);
        }
        return 1;
    case 134:
        // Relies on the flags of the last paint, so the key opens details only when that layout
        // offered them.
        if (m_layout_flags & kPanelDetails) {
            paint_list(dc, 1);
            return 1;
        }
        return 0;
    default: return 0;
    }
}

// The result points into the list that each paint rebuilds, so callers must take what they need
// from it before they draw. Left and top edges belong to a control, right and bottom edges do not.
const CChannelPanel::Hit* CChannelPanel::hit_at(int x, int y) const
{
    if (m_bitmaps == nullptr)
        return nullptr;
    // Later controls lie over earlier ones.
    for (auto it = m_bitmaps->hits.rbegin(); it != m_bitmaps->hits.rend(); ++it)
        if (x >= it->rect.left && x < it->rect.right && y >= it->rect.top && y < it->rect.bottom)
            return &*it;
    return nullptr;
}
namespace {
bool in_panel(int x, int y) { return x >= kPanelRect.left && x < kPanelRect.right && y >= 0 && y < 800; }
}  // namespace

// The reservation of the following programme, armed or cancelled (the panel's following
// programme and the status line share it).
void CChannelPanel::status_line_action(gdi::Hdc dc, int32_t element)
{
    if (element == kElReserve) {
        // The reservation is armed and drawn before the confirming popup appears, so the line
        // behind it already shows the new state.
        if (check_record_file(1) == 1) {
            view_state().reservation_armed = 1;
            draw_status(dc, 1);
            popups().popup_show(POPUP_RESERVE_SET, 0);
        }
    } else if (element == kElReserveCancel) {
        if (popups().popup_show(POPUP_RESERVE_CANCEL_CONFIRM, 0) == 0) {
            view_state().reservation_armed = 0;
            draw_status(dc, 1);
            popups().popup_show(POPUP_RESERVE_CANCELLED, 0);
        }
    }
    // Also runs when the user declined, to draw the button as released. With the panel open,
    // pen_up does the repainting.
    if (!m_open)
        draw_status(dc, 1);
}

int CChannelPanel::pen_down(gdi::Hdc dc, int x, int y)
{
    dc = input_dc(dc);
    if (m_bitmaps == nullptr || (!m_open && !status_line_shown()))
        return 0;
    // A press left from an earlier touch must not count for this one.
    m_pressed = kElNone;
    const auto* h = hit_at(x, y);
    const bool control = h != nullptr && h->enabled && h->code != kElNone;
    if (control)
        m_pressed = h->code;
    if (!m_open) {
        // The status line takes only its own button; elsewhere the touch is the screen's.
        if (!control)
            return 0;
        draw_status(dc, 1);
        return 1;
    }
    // Painted only to show the pressed look; the action waits for pen_up.
    if (control) {
        if (m_details_page)
            paint_list(dc, 1);
        else
            paint(dc, 1);
    }
    // A touch on the strip is used up even between the controls, so it does not reach the screen
    // below.
    return in_panel(x, y) ? 1 : 0;
}

void CChannelPanel::pen_move(gdi::Hdc dc)
{
    dc = input_dc(dc);
    if (m_pressed == kElNone)
        return;
    // Gives up the press without an action; a pen_up that follows finds no pressed control and
    // triggers nothing.
    m_pressed = kElNone;
    if (m_open)
        paint(dc, 1);
    else if (status_line_shown())
        draw_status(dc, 1);
}

int CChannelPanel::pen_up(gdi::Hdc dc, int x, int y)
{
    dc = input_dc(dc);
    if (m_bitmaps == nullptr || (!m_open && !status_line_shown()))
        return 0;
    // Taken and cleared before the action, so that each repaint during it draws the control as
    // released.
    const int32_t pressed = m_pressed;
    m_pressed = kElNone;
    const auto* h = hit_at(x, y);
    // The action needs press and release on the same control; sliding off cancels it.
    const bool same = h != nullptr && h->code == pressed && pressed != kElNone;
    if (!m_open) {
        // The closed panel of an audio service: only the status line's reservation button.
        if (pressed == kElNone)
            return 0;
        if (same)
            status_line_action(dc, pressed);
        else
            draw_status(dc, 1);
        return 1;
    }
    const int e = m_looked.event_index == 1 ? 1 : 0;
    if (same) {
        switch (pressed) {
        case kElParticipation:
            if (popups().popup_show(POPUP_GOTO_MESSAGE, 0) == 0) {
                const std::string& a = m_look_events.records[e].participation;
                sys_run_mms_client(a.c_str());
            }
            break;
        case kElWebLink: {
            // Read once, so the question that mentions the recording and the stop that follows go
            // by the same answer.
            const bool rec_on = record_active();
            if (popups().popup_show(POPUP_WIFI_CONNECT, rec_on ? 1 : 0) == 0) {
                // The recording is stopped before the link opens, since the message is handled
                // before the call returns.
                if (rec_on)
                    send_main(DMBEVT_RECORD_STOP, 0);
                sys_open_web_link(m_look_events.records[e].link);
            }
            break;
        }
        case kElNextChannel:
        case kElPrevChannel: look_step(pressed == kElNextChannel); break;
        case kElPresent: m_looked.event_index = 0; break;
        case kElFollowing: m_looked.event_index = 1; break;
        case kElDetails:
        // One case serves both ways: it leaves the details page if that is shown, and otherwise
        // opens it when the last layout offered it. Opening paints by itself, hence the early
        // return.
        case kElBack:
            if (m_details_page) {
                m_details_page = false;
            } else if (m_layout_flags & kPanelDetails) {
                paint_list(dc, 1);
                return 1;
            }
            break;
        case kElWatch: channel_lists().chlist_select_service(m_looked.service, 0); break;
        case kElAlarm: toggle_alarm(dc); break;
        case kElReserve:
        case kElReserveCancel: status_line_action(dc, pressed); break;
        default: break;
        }
    }
    // Tested again because the action may have closed the panel; otherwise the paint shows its
    // outcome.
    if (m_open) {
        if (m_details_page)
            paint_list(dc, 1);
        else
            paint(dc, 1);
    }
    if (!in_panel(x, y))
        return 0;
    return 1;
}

void CChannelPanel::on_timer(gdi::Hdc dc, uintptr_t timer_id)
{
    if (timer_id != kPanelTimerScroll || !m_open || m_bitmaps == nullptr || m_details_page)
        return;
    // The programme line's area: the background piece (or black) and one marquee step.
    const gdi::Rect area{83 - 34, 103, 83, 103 + m_widths.first};
    CBitmapImage& bg = image(2098);
    if (m_background_shown || bg.rect().get_width() <= 0) {
        fill(dc, area, m_bitmaps->black);
    } else {
        bg.set_pos(132 - bg.rect().get_width(), 0);
        // Position of the line's area within the bitmap. For one 132 wide the left edge is 0 and
        // the piece starts at 49; 49 + 34 = 83 still lies inside.
        const int sx = area.left - bg.rect().get_x();
        // A narrower bitmap does not contain the whole piece, and nothing is then drawn from it.
        if (sx >= 0 && sx + 34 <= bg.rect().get_width())
            bg.draw_part(dc, sx, area.top, 34, area.bottom - area.top, 1);
    }
    CTextLabel& l = m_bitmaps->programme;
    // The label is set up again only when the text has changed; doing so on each tick would
    // restart the scrolling. Sizes and font match those of label(34), so the moving text looks
    // like the still one.
    if (l.text_length() == 0 || plat::u16_to_cp949(l.get_text()) != m_looked_line) {
        l.init();
        l.set_size(34 - 7, m_widths.first, 34 * 3 / 4);
        l.set_pos(83, 103);
        l.set_style(kWhite, 0, nullptr, 0);
        l.set_text_mb(m_looked_line.c_str());
    }
    l.draw_marquee(dc, m_widths.first);
    // Only the programme line is invalidated, which keeps the ten ticks a second cheap.
    if (m_main_window)
        plat::win::invalidate_rect(m_main_window, &area, false);
}

namespace {

// Offers the panel through the viewing screen's interface. It keeps only a reference, so the panel
// must outlive it. Event id and service are those of the watched channel, even while the user
// looks at another.
class PanelView final : public ViewPanel {
public:
    explicit PanelView(CChannelPanel& p) : m_p(p) {}
    bool is_open() override { return m_p.is_open(); }
    // The interface passes no drawing context here, so the one given to init() is used.
    void open() override { m_p.open(m_p.back_dc()); }
    void show(gdi::Hdc dc) override { m_p.show(dc); }
    void refresh(gdi::Hdc dc, int invalidate) override { m_p.refresh(dc, invalidate); }
    void paint(gdi::Hdc dc) override { m_p.paint(dc, 1); }
    void paint_audio_status(gdi::Hdc dc) override { m_p.draw_status(dc, 1); }
    int key_down(gdi::Hdc dc, uint32_t vk) override { return m_p.key_down(dc, vk); }
    int pen_down(gdi::Hdc dc, int x, int y) override { return m_p.pen_down(dc, x, y); }
    int pen_up(gdi::Hdc dc, int x, int y) override { return m_p.pen_up(dc, x, y); }
    void release_pressed(gdi::Hdc dc) override { m_p.pen_move(dc); }
    void on_timer(gdi::Hdc dc) override { m_p.on_timer(dc, kPanelTimerScroll); }
    bool tuning_pending() override { return m_p.tuning_pending(); }
    void clear_tuning_pending() override { m_p.clear_tuning_pending(); }
    void clear_details() override { m_p.clear_details(); }
    void set_background_shown(bool on) override { m_p.set_flag(on ? 1 : 0); }
    bool rating_locked() override { return m_p.rating_locked() != 0; }
    void tune_selected(gdi::Hdc dc, uint32_t service, uint32_t event) override
    {
        m_p.tune_selected(dc, service, event, 1);
    }
    int32_t event_id() override { return int32_t(m_p.get_event_id(1)); }
    uint32_t service() override { return m_p.get_service(1); }
    std::string text_b() override { return m_p.text_b(); }
    std::string text_c() override { return m_p.text_c(); }
    int check_record_file(int set) override { return m_p.check_record_file(set); }
    // Seconds from the broadcast's present time to the end of the programme stored at the
    // last programme change (negative once passed; 0 when either is unknown, which makes
    // the caller act at once).
    int32_t programme_seconds_left() override
    {
        // With a broadcast time of 20:50:00 and a stored end of 21:00:00 the result is 600. The
        // end is the one programme_store_time() saved, so that call has to come first.
        uint16_t now[6];
        if (!m_stored || si::epg_broadcast_now(lists(), now) == 0)
            return 0;
        return si::time_diff_seconds(now, m_stored_end);
    }
    void programme_store_time() override
    {
        uint16_t end[3];
        // A programme that is not found also discards the earlier end, and
        // programme_seconds_left() then gives 0.
        m_stored = si::epg_event_find(lists(), m_p.get_service(1), m_p.get_event_id(1), end) != 0;
        if (!m_stored)
            return;
        m_stored_end[3] = end[0];
        m_stored_end[4] = end[1];
        m_stored_end[5] = end[2];
    }

private:
    CChannelPanel& m_p;
    uint16_t m_stored_end[6] = {};  // only hour, minute and second are compared
    bool m_stored = false;
};

}  // namespace

// The caller owns the view but not the panel, which must live at least as long.
std::unique_ptr<ViewPanel> channel_panel_view(CChannelPanel& panel) { return std::make_unique<PanelView>(panel); }

}  // namespace ui
