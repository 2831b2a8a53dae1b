#include "ui/screens/channel_panel.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store_query.h"
#include "media/mp4/record/recorder.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "ui/screens/view_parts.h"
#include "ui/screens/view_screen.h"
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
const gdi::Rect kPanelRect{0, 0, 201, 800};

bool is_lead_byte(unsigned char c) { return c >= 0x81 && c != 0xFF; }

// Where input draws: the viewing screen's back buffer, which its window shows (the
// window's own DC, which key and pen messages come with, is painted over from it).
gdi::Hdc input_dc(const CChannelPanel* p, gdi::Hdc dc) { return p->back_dc ? p->back_dc : dc; }

std::string cp(const char* utf8) { return plat::u16_to_cp949(plat::utf8_to_u16(utf8)); }

// The current channel's entry of the combined list: its combined index and channel.
bool current_entry(si::ChannelList& l, int32_t* combined, uint32_t* channel, uint8_t* kind = nullptr)
{
    std::lock_guard lock(si::store_mutex());
    const int mode = l.mode;
    if (mode < 34 || mode > 36)
        return false;
    si::ChannelListPart* part = si::chlist_part(l, mode);
    if (part == nullptr || part->entries.empty())
        return false;
    const int pos = part->position >= 0 && part->position < int(part->entries.size()) ? part->position : 0;
    *combined = part->entries[pos].combined;
    *channel = part->entries[pos].channel;
    if (kind)
        *kind = part->entries[pos].kind;
    return true;
}

void load_events(uint32_t channel, PanelEvents* e)
{
    si::ChannelList& l = si::channel_list();
    *e = PanelEvents{};
    si::EventInfo info[2];
    uint16_t ids[2] = {0, 0};
    std::vector<std::string> texts;
    if (si::epg_format_times(l, channel, ids, &texts, info) == 1) {
        e->valid = true;
        e->ids[0] = ids[0];
        e->ids[1] = ids[1];
    } else if (si::epg_format_times2(l, channel, &texts, 0, &info[0]) == 1) {
        e->valid = true;
    } else {
        return;
    }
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

ChannelPanelServices& services() { return channel_panel_services(); }

bool is_music(uint32_t channel) { return si::chan_type_is_x2(channel) != 0; }

}  // namespace

plat::Seam<ChannelPanelServices>& channel_panel_seam()
{
    static ChannelPanelNoServices none;
    static plat::Seam<ChannelPanelServices> seam("channel_panel", none);
    return seam;
}

// ---- tables ----

uint32_t channel_panel_rating_limit(uint32_t level)
{
    switch (level) {
    case 0: return 999;
    case 1: return 18;
    case 2: return 14;
    case 3: return 11;
    default: return 0;
    }
}

uint32_t channel_panel_command_arg(uint32_t service, uint32_t mode_bits, uint32_t sub_command)
{
    // The service keeps to its byte so that it never spills into the mode bits.
    return (((service & 0xFF) | (mode_bits & 0xFF) << 8) << 16) | (sub_command & 0xFFFF);
}

uint32_t channel_panel_layout_flags(bool music, int event_index, bool other_channel, bool details_available)
{
    uint32_t f = 0;
    if (!music && event_index == 1)
        f |= kPanelFollowing | kPanelButton;
    if (other_channel)
        f |= kPanelOther | kPanelButton;
    else if (!music && details_available)
        f |= kPanelDetails | kPanelButton;
    return f;
}

PanelWidths channel_panel_text_widths(const PanelWidthState& s)
{
    PanelWidths w;
    const bool recording_looked = s.recording && !s.looking_other;
    if (s.tuning_pending || s.details_page)
        w.first = 640;
    else if (!s.recording || s.looking_other)
        w.first = 530;
    else
        w.first = 420;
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
        const size_t step = is_lead_byte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
        const std::string trial = text.substr(0, i + step);
        if (measure(trial + "...") > width)
            break;
        best = trial;
        i += step;
    }
    return best + "...";
}

// ---- the instance and the hook ----

CChannelPanel*& channel_panel_instance()
{
    static CChannelPanel* p = nullptr;
    return p;
}

CChannelPanel::~CChannelPanel() { channel_panel_free(this); }

int channel_panel_rating_locked(CChannelPanel* p)
{
    if (!p->cur_events.valid)
        return 0;
    const uint32_t limit = channel_panel_rating_limit(services().rating_level());
    const uint32_t rating = p->cur_events.records[0].rating;
    return rating != 0 && rating > limit ? 1 : 0;
}

void channel_panel_load(CChannelPanel* p)
{
    si::ChannelList& l = si::channel_list();
    int32_t combined = 0;
    uint32_t channel = 0;
    uint8_t kind = 0;
    if (!current_entry(l, &combined, &channel, &kind))
        return;
    p->current_kind = kind;
    load_events(channel, &p->cur_events);
    p->current = PanelChannel{combined, channel, 0, p->cur_events.ids[0]};
    p->looked = p->current;
    p->present_id = p->cur_events.ids[0];
    p->following_id = p->cur_events.ids[1];
    p->channel_name = si::chan_format_name(channel);
    const auto& t = p->cur_events.texts;
    p->present_name = t[1];
    p->record_texts[0] = t[1];
    p->record_texts[1] = t[0];
    p->record_texts[2] = t[6];
    p->record_texts[3] = t[5];
    p->look_events = p->cur_events;
}

int channel_panel_change_channel(CChannelPanel* p, uint32_t mode_bits, uint32_t service, uint32_t, uint32_t keep)
{
    services().channel_change_began();
    services().reset_record_flags();
    if (!keep) {
        p->tuning_pending = true;
        p->last_event = 255;
    }
    channel_panel_load(p);
    if (!services().device_identity_present())
        return 1;
    const bool admitted = services().restricted_admitted();
    uint32_t arg;
    if (services().service_restricted(service % 100)) {
        if (admitted)
            return 1;
        arg = channel_panel_command_arg(service, mode_bits, kPlayerRestricted);
    } else {
        if (!channel_panel_rating_locked(p) || admitted)
            return 1;
        arg = channel_panel_command_arg(service, mode_bits, kPlayerRatingLocked);
    }
    services().post_event(DMBEVT_PLAYER_COMMAND, arg);
    p->tuning_pending = false;
    return 4;
}

int channel_panel_change_channel_hook(uint32_t kind, uint32_t service, uint32_t force)
{
    CChannelPanel* p = channel_panel_instance();
    return p ? channel_panel_change_channel(p, kind, service, 0, force) : 1;
}

// ---- alarms and reservations ----

bool panel_details_available(uint32_t channel, uint32_t event_id)
{
    // The guide's attribute of a programme is the number of its detail items; 1..5
    // give a details page.
    const int n = si::epg_event_item_count(si::channel_list(), channel, event_id);
    return n >= 1 && n <= 5;
}

int alarm_toggle(uint32_t channel, uint32_t event_id, const std::function<int(uint32_t, intptr_t)>& popup_fn)
{
    si::ChannelList& l = si::channel_list();
    auto ask = [&](intptr_t param) {
        return popup_fn ? popup_fn(POPUP_START_ALARM, param) : popup_show(POPUP_START_ALARM, param);
    };
    uint16_t start[6] = {};
    si::epg_event_get(l, channel, event_id, start);
    const si::PackedTime packed = si::pack_time(start);
    int same = 0;
    const int slot = si::reminder_find_by_time(channel, event_id, packed, &same);
    int report = 0;
    if (slot >= si::kMaxReminders) {
        int count;
        {
            std::lock_guard lock(si::store_mutex());
            count = si::reminder_table().count;
        }
        if (count >= si::kMaxReminders) {
            report = 30;
        } else {
            const int a = ask(0);
            if (a == 0) {
                // A table whose count disagrees with its slots may have no free slot
                // below the limit: then the alarm was not set, and the user is told so.
                const int added = si::reminder_add(l, channel, event_id, packed);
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
        const int a = ask(23);
        if (a == 0) {
            si::reminder_remove(l, slot);
            report = 21;
        } else if (a == 1) {
            report = 22;
        }
    } else {
        const int a = ask(10);
        if (a == 0) {
            si::reminder_replace(l, channel, event_id, packed, slot);
            report = 11;
        } else if (a == 1) {
            report = 12;
        }
    }
    if (report != 0)
        ask(report);
    return report;
}

void channel_panel_toggle_alarm(CChannelPanel* p, gdi::Hdc dc)
{
    std::string item;
    channel_panel_list_item(p, &item);
    channel_panel_set_text_a(p, item);
    const int r = alarm_toggle(p->looked.service, p->looked.event_id,
                               [](uint32_t t, intptr_t a) { return services().popup_show(t, a); });
    if ((r == 1 || r == 11 || r == 21) && p->open)
        channel_panel_paint(p, dc, 1);
}

int channel_panel_check_record_file(CChannelPanel* p, int set)
{
    if (!set)
        return services().popup_show(POPUP_RESERVE_CANCEL_CONFIRM, 0) == 0 ? 1 : 0;
    // The question names the following programme (the popup reads the text pointed to).
    if (services().popup_show(POPUP_RESERVE_CONFIRM, reinterpret_cast<intptr_t>(p->record_texts[2].c_str())) != 0)
        return 0;
    // The very name the recorder gives a reserved recording when it ends.
    const std::u16string first = record_sanitize_name(plat::cp949_to_u16(p->record_texts[2]), 100);
    const std::u16string second = record_sanitize_name(plat::cp949_to_u16(p->record_texts[3]), 100);
    const std::u16string path = plat::cp949_to_u16(si::kStorageFolder) + u"\\" + first + u"(" + second + u").mp4";
    const bool exists = services().file_exists(path);
    if (exists && services().popup_show(POPUP_RESERVE_SAME_NAME, 0) != 0)
        return 0;
    return 1;
}

// ---- texts ----

void channel_panel_set_flag(CChannelPanel* p, int value) { p->background_shown = value != 0; }

uint32_t channel_panel_get_event_id(CChannelPanel* p, int which)
{
    return which == 1 ? p->present_id : p->looked.event_id;
}

uint32_t channel_panel_get_service(CChannelPanel* p, int which)
{
    return which == 1 ? p->current.service : p->looked.service;
}

void channel_panel_event_name(CChannelPanel* p, std::string* out) { *out = p->present_name; }
void channel_panel_list_item(CChannelPanel* p, std::string* out)
{
    const int e = p->looked.event_index == 1 ? 1 : 0;
    *out = p->look_events.texts[size_t(e) * 5 + 1];
}
void channel_panel_text_a(CChannelPanel* p, std::string* out) { *out = p->alarm_title; }
void channel_panel_text_b(CChannelPanel* p, std::string* out) { *out = p->record_texts[0]; }
void channel_panel_text_c(CChannelPanel* p, std::string* out) { *out = p->record_texts[1]; }
void channel_panel_set_text_a(CChannelPanel* p, const std::string& text) { p->alarm_title = text; }

// ---- drawing ----

struct CChannelPanel::Bitmaps {
    std::map<uint32_t, std::unique_ptr<CBitmapImage>> images;
    std::map<uint32_t, std::unique_ptr<CImageButton>> buttons;  // by normal id << 16 | top
    std::map<int, std::unique_ptr<CTextLabel>> labels;          // by line height
    CTextLabel programme;                                       // the scrolling line
    gdi::Hbrush key = 0, black = 0;
    struct Hit {
        int32_t code;
        gdi::Rect rect;
        bool enabled;
    };
    std::vector<Hit> hits;
};

namespace {

CBitmapImage& image(CChannelPanel* p, uint32_t id)
{
    auto& slot = p->bitmaps->images[id];
    if (!slot) {
        slot = std::make_unique<CBitmapImage>();
        slot->init();
        if (p->res)
            slot->load(p->res, id);
    }
    return *slot;
}

// Draws a bitmap placed by its right edge; the rectangle it covers (empty when the
// bitmap is missing).
gdi::Rect draw_bitmap(CChannelPanel* p, gdi::Hdc dc, uint32_t id, int right, int y)
{
    CBitmapImage& i = image(p, id);
    if (i.rect().get_width() <= 0)
        return gdi::Rect{right, y, right, y};
    i.set_pos(right - i.rect().get_width(), y);
    i.draw(dc, 1);
    return i.rect().get_rect();
}

int bitmap_width(CChannelPanel* p, uint32_t id) { return image(p, id).rect().get_width(); }

// The label of a line height: the font is three quarters of it.
CTextLabel& label(CChannelPanel* p, int height)
{
    auto& slot = p->bitmaps->labels[height];
    if (!slot) {
        slot = std::make_unique<CTextLabel>();
        slot->init();
        slot->set_size(height - 7, 800, height * 3 / 4);
    }
    return *slot;
}

int measure(CChannelPanel* p, gdi::Hdc, int height, const std::string& cp949)
{
    return (label(p, height)).measure_text(plat::cp949_to_u16(cp949));
}

// Draws a CP949 text on a line: its top edge at x, from y along the line, clipped to the
// line's length.
void draw_text(CChannelPanel* p, gdi::Hdc dc, int x, int y, int width, int height, gdi::ColorRef colour,
               const std::string& cp949)
{
    CTextLabel& l = label(p, height);
    l.set_pos(x, y);
    l.set_height(width);
    l.set_style(colour, 0, nullptr, 0);
    l.set_text_mb(cp949.c_str());
    l.draw(dc, 0, -1, 0, 0);
}

std::string fit(CChannelPanel* p, gdi::Hdc dc, int height, const std::string& text, int width, bool* cut = nullptr)
{
    return panel_fit_text(
        text, width, [&](const std::string& t) { return measure(p, dc, height, t); }, cut);
}

void add_hit(CChannelPanel* p, int32_t code, const gdi::Rect& r, bool enabled)
{
    if (r.right > r.left && r.bottom > r.top)
        p->bitmaps->hits.push_back({code, r, enabled});
}

// A button of two bitmaps (normal, pressed) placed by its right edge, with an optional
// label over it.
void draw_button(CChannelPanel* p, gdi::Hdc dc, int32_t code, uint32_t normal, uint32_t pressed, int right, int y,
                 const char* text, bool enabled, int label_height = 34)
{
    auto& slot = p->bitmaps->buttons[normal << 16 | uint32_t(y)];
    if (!slot) {
        slot = std::make_unique<CImageButton>();
        slot->init();
        if (p->res)
            slot->load_images(p->res, normal, pressed, normal);
    }
    CImageButton* b = slot.get();
    b->set_pos(right - b->rect().get_width(), y);
    const std::u16string t = plat::utf8_to_u16(text ? text : "");
    for (int s = 0; s < 3; ++s)
        b->set_label(s, t, right, y, label_height * 3 / 4, s == kButtonDisabled ? kGrey : kWhite, kLabelCentre,
                     nullptr);
    b->set_enabled(enabled ? 1 : 0);
    if (enabled && code != kElNone && p->pressed == code)
        b->set_pressed(1);
    b->draw(dc, 1);
    add_hit(p, code, b->rect().get_rect(), enabled);
}

bool looking_other(const CChannelPanel* p) { return p->looked.service != p->current.service; }

std::string start_end(const std::string& a, const std::string& b) { return a + " ~ " + b; }

void fill(gdi::Hdc dc, const gdi::Rect& r, gdi::Hbrush b) { gdi::fill_rect(dc, r, b); }

void invalidate_panel(CChannelPanel* p)
{
    if (p->main_window)
        plat::win::invalidate_rect(p->main_window, &kPanelRect, false);
}

void draw_background(CChannelPanel* p, gdi::Hdc dc)
{
    fill(dc, kPanelRect, p->bitmaps->key);
    if (p->background_shown) {
        const int w = bitmap_width(p, 2098);
        fill(dc, gdi::Rect{132 - w, 0, 132, 800}, p->bitmaps->black);
    } else {
        draw_bitmap(p, dc, 2098, 132, 0);
    }
}

// The programme line of the looked-at programme and whether the guide had any text.
std::string programme_line(CChannelPanel* p, bool music, int e)
{
    const auto& t = p->look_events.texts;
    const int b = e * 5;
    if (music) {
        if (!t[b].empty() || !t[b + 1].empty())
            return t[b + 1] + "(" + t[b] + ")";
        return cp("곡명 : 정보없음");
    }
    if (!p->look_events.valid)
        return cp("제목 : 정보없음");
    return t[b + 1];
}

std::string time_line(CChannelPanel* p, bool music, int e)
{
    const auto& t = p->look_events.texts;
    const int b = e * 5;
    if (music) {
        if (!t[b + 3].empty())
            return start_end(t[b + 3], t[b + 4]);
        return cp("가수(연주) : 정보없음");
    }
    if (!t[b].empty())
        return start_end(t[b], t[b + 2]);
    if (!p->look_events.valid)
        return cp("방송시간 : 정보없음");
    return "";
}

int fit_chars(const void* label, const std::string& text, int width)
{
    auto* l = static_cast<const CTextLabel*>(label);
    size_t i = size_t(std::max(0, l->fit_chars(text.c_str(), width)));
    // At least one whole character, so that wrapping always makes progress.
    if (i == 0 && !text.empty())
        i = is_lead_byte(static_cast<unsigned char>(text[0])) && text.size() > 1 ? 2 : 1;
    return int(i);
}

void start_timers(CChannelPanel* p)
{
    if (!p->main_window)
        return;
    if (p->open)
        plat::win::set_timer(p->main_window, kPanelTimerHide, 3000);
    if (p->layout_flags & kPanelScrolling)
        plat::win::set_timer(p->main_window, kPanelTimerScroll, 100);
    else
        plat::win::kill_timer(p->main_window, kPanelTimerScroll);
}

void kill_timers(CChannelPanel* p)
{
    if (!p->main_window)
        return;
    plat::win::kill_timer(p->main_window, kPanelTimerHide);
    plat::win::kill_timer(p->main_window, kPanelTimerScroll);
}

// Steps the looked-at channel through the combined list (records in no list are passed
// over). Nothing happens with an empty list.
bool look_step(CChannelPanel* p, bool next)
{
    si::ChannelList& l = si::channel_list();
    std::lock_guard lock(si::store_mutex());
    const int n = int(l.combined_code.size());
    if (n == 0)
        return false;
    int c = p->looked.index >= 0 && p->looked.index < n ? p->looked.index : 0;
    for (int tries = 0; tries < n; ++tries) {
        c = next ? (c + 1) % n : (c == 0 ? n - 1 : c - 1);
        if (l.combined_code[c] != 0)
            break;
    }
    si::ChannelListPart* part = si::chlist_part(l, l.combined_code[c] & 0x3F);
    if (part == nullptr || l.combined_pos[c] < 0 || l.combined_pos[c] >= int(part->entries.size()))
        return false;
    p->looked.index = c;
    p->looked.service = part->entries[l.combined_pos[c]].channel;
    p->looked.event_index = 0;
    return true;
}

}  // namespace

void channel_panel_init(CChannelPanel* p, plat::res::Module res, plat::win::Hwnd main_window, gdi::Hdc back_dc)
{
    channel_panel_free(p);
    p->res = res;
    p->main_window = main_window;
    p->back_dc = back_dc;
    p->bitmaps = new CChannelPanel::Bitmaps;
    p->bitmaps->key = gdi::create_solid_brush(kKey);
    p->bitmaps->black = gdi::create_solid_brush(0);
    p->layout_flags = 0;
    p->open = p->details_page = p->tuning_pending = false;
    p->last_event = 255;
}

void channel_panel_free(CChannelPanel* p)
{
    if (p->bitmaps == nullptr)
        return;
    kill_timers(p);
    for (auto& [key, b] : p->bitmaps->buttons)
        b.get()->free();
    for (auto& [id, i] : p->bitmaps->images)
        i.get()->free();
    gdi::delete_object(p->bitmaps->key);
    gdi::delete_object(p->bitmaps->black);
    delete p->bitmaps;
    p->bitmaps = nullptr;
    p->detail_lines.clear();
}

uint32_t channel_panel_paint(CChannelPanel* p, gdi::Hdc dc, int invalidate)
{
    if (p->bitmaps == nullptr)
        return 0;
    // 1. The looked-at programme and the layout.
    const uint32_t svc = p->looked.service;
    load_events(svc, &p->look_events);
    const int e = p->looked.event_index == 1 ? 1 : 0;
    p->looked.event_id = p->look_events.ids[e];
    p->guide_has_events = p->look_events.valid;
    const bool music = is_music(svc);
    const bool other = looking_other(p);
    const bool details = !music && p->guide_has_events && panel_details_available(svc, p->looked.event_id);
    uint32_t flags = channel_panel_layout_flags(music, e, other, details);
    const bool alarm = p->looked.event_id != 0 && si::reminder_find(svc, p->looked.event_id) >= 0;
    const PanelEventRecord& rec = p->look_events.records[e];
    if (alarm)
        flags |= kPanelAlarmSet;
    if (rec.has_link)
        flags |= kPanelWebLink;
    if (music)
        flags |= kPanelRecordable;
    const bool rec_on = services().recording();
    p->widths = channel_panel_text_widths({flags, p->tuning_pending, p->details_page, rec_on, other});
    p->bitmaps->hits.clear();

    // 2. Background.
    draw_background(p, dc);

    // 3. Participation and web link.
    draw_button(p, dc, kElParticipation, 2008, 2009, 201, 530, "방송참여", rec.has_participation, 30);
    draw_button(p, dc, kElWebLink, 2008, 2009, 201, 669, "QV 접속", rec.has_link, 30);

    // 4. The three lines.
    char head[16];
    std::snprintf(head, sizeof head, "[%02u] ", unsigned(svc % 100));
    std::string name;
    si::chan_store_get_name(si::channel_list(), svc, &name);
    const int mark_w = music ? bitmap_width(p, 2134) : 0;
    bool cut_any = false, cut = false;
    const std::string channel_line = fit(p, dc, 34, head + name, 420 - mark_w, &cut);
    draw_text(p, dc, 126, 103, 420, 34, kYellow, channel_line);
    const std::string prog = programme_line(p, music, e);
    p->looked_line = prog;
    const std::string prog_fit = fit(p, dc, 34, prog, p->widths.first, &cut);
    cut_any |= cut;
    draw_text(p, dc, 83, 103, p->widths.first, 34, kWhite, prog_fit);
    const std::string times = fit(p, dc, 34, time_line(p, music, e), p->widths.second, &cut);
    draw_text(p, dc, 42, 103, p->widths.second, 34, kWhite, times);

    // 5. Marks.
    if (music)
        draw_bitmap(p, dc, 2134, 120, 103 + std::min(420, measure(p, dc, 34, channel_line)));
    if (alarm)
        draw_bitmap(p, dc, 2135, 80, 109 + 420);
    if (rec.has_link)
        draw_bitmap(p, dc, 2135, 40, 109 + 420);

    // 6. The action buttons; on the details page the present-programme button is the way back.
    const bool video = si::chan_type_is_x0(svc) != 0;
    p->buttons = channel_panel_buttons(flags, alarm, video);
    if (!p->details_page) {
        draw_button(p, dc, p->buttons.first_code, 2136, 2137, 63, 530, channel_panel_label_text(p->buttons.first),
                    p->buttons.first_enabled);
        draw_button(p, dc, p->buttons.second_code, 2136, 2137, 63, 669, channel_panel_label_text(p->buttons.second),
                    p->buttons.second_enabled);
    }

    // 7. Recording.
    if (rec_on && !other) {
        draw_bitmap(p, dc, 2134, 110, 529);
        draw_text(p, dc, 112, 564, 90, 30, kWhite, cp(si::chan_type_is_x0(p->current.service) ? "녹화중" : "녹음중"));
    }

    // 8. Present / following, the reservation and the channel steps.
    draw_button(p, dc, kElNextChannel, 2132, 2133, 116, 8, nullptr, true);
    draw_button(p, dc, kElPrevChannel, 2130, 2131, 63, 8, nullptr, true);
    if (p->details_page) {
        draw_button(p, dc, kElBack, 2183, 2184, 116, 669, nullptr, true);
    } else if (!p->tuning_pending) {
        if (e == 0) {
            draw_button(p, dc, kElFollowing, 2153, 2154, 116, 669, nullptr, true);
        } else {
            draw_button(p, dc, kElPresent, 2183, 2184, 116, 669, nullptr, true);
            if (music && !other) {
                if (services().reservation_armed())
                    draw_button(p, dc, kElReserveCancel, 2136, 2137, 63, 669, "예약취소", true);
                else
                    draw_button(p, dc, kElReserve, 2136, 2137, 63, 669, "예약녹음", true);
            }
        }
    }
    if (cut_any)
        flags |= kPanelScrolling;
    p->layout_flags = flags;

    // 9. Timers.
    start_timers(p);
    if (invalidate)
        invalidate_panel(p);
    return flags;
}

void channel_panel_paint_list(CChannelPanel* p, gdi::Hdc dc, int invalidate)
{
    if (p->bitmaps == nullptr)
        return;
    if (p->main_window)
        plat::win::kill_timer(p->main_window, kPanelTimerScroll);
    p->details_page = true;
    p->detail_lines.clear();
    si::chlist_event_lines(si::channel_list(), &label(p, 34), fit_chars, p->looked.service, p->looked.event_id,
                           &p->detail_lines, 640);
    if (p->detail_lines.size() > 35)
        p->detail_lines.resize(35);
    channel_panel_paint(p, dc, 0);
    // The details text replaces the three lines.
    fill(dc, gdi::Rect{126 - 34 - 74, 16, 127, 16 + 760}, p->bitmaps->black);
    for (int i = 0; i < 3 && p->first_detail_line + i < int(p->detail_lines.size()); ++i)
        draw_text(p, dc, 126 - 37 * i, 16, 640, 34, kWhite, p->detail_lines[size_t(p->first_detail_line + i)]);
    if (invalidate)
        invalidate_panel(p);
}

void channel_panel_draw_status(CChannelPanel* p, gdi::Hdc dc, int invalidate)
{
    if (p->bitmaps == nullptr)
        return;
    const uint32_t svc = p->current.service;
    const bool music = is_music(svc);
    const bool armed = services().reservation_armed();
    int w_present = music ? 545 : 670;
    int w_following = music ? (armed ? 500 : 545) : 670;
    const int shift_following = music && armed ? 45 : 0;
    const auto& t = p->cur_events.texts;
    const int link_w = bitmap_width(p, 2135);
    const bool alarm_following = p->following_id != 0 && si::reminder_find(svc, p->following_id) >= 0;
    if (p->cur_events.records[0].has_link)
        w_present -= link_w;
    if (p->cur_events.records[1].has_link)
        w_following -= link_w;
    if (alarm_following)
        w_following -= link_w;
    // A line: the name, and for music the singer in brackets when it fits whole.
    auto line = [&](int h, int width) {
        const std::string name = t[h * 5 + 1];
        if (music && !t[h * 5].empty()) {
            const int room = measure(p, dc, 34, "(" + t[h * 5] + ")");
            if (measure(p, dc, 34, name) + room <= width)
                return name + "(" + t[h * 5] + ")";
        }
        return fit(p, dc, 34, name, width);
    };
    draw_background(p, dc);
    draw_text(p, dc, 126, 103, 420, 34, kYellow, p->channel_name);
    draw_text(p, dc, 83, 16, 90, 34, kWhite, cp("현재 |"));
    const std::string present = line(0, w_present);
    draw_text(p, dc, 83, 106, w_present, 34, kWhite, present);
    if (p->cur_events.records[0].has_link)
        draw_bitmap(p, dc, 2135, 80, 106 + std::min(w_present, measure(p, dc, 34, present)));
    draw_text(p, dc, 42, 16, 90, 34, kWhite, cp("다음 |"));
    if (armed)
        draw_bitmap(p, dc, 2135, 40, 106);
    const std::string following = line(1, w_following);
    draw_text(p, dc, 42, 106 + shift_following, w_following, 34, kWhite, following);
    int mark_y = 106 + shift_following + std::min(w_following, measure(p, dc, 34, following));
    if (alarm_following) {
        draw_bitmap(p, dc, 2135, 40, mark_y);
        mark_y += link_w;
    }
    if (p->cur_events.records[1].has_link)
        draw_bitmap(p, dc, 2135, 40, mark_y);
    p->bitmaps->hits.clear();
    if (services().recording()) {
        draw_bitmap(p, dc, 2134, 110, 529 + 140);
        draw_text(p, dc, 112, 564 + 140, 90, 30, kWhite, cp("녹음중"));
    }
    if (armed)
        draw_button(p, dc, kElReserveCancel, 2136, 2137, 63, 669, "예약취소", true);
    else if (music)
        draw_button(p, dc, kElReserve, 2136, 2137, 63, 669, "예약녹음", true);
    if (invalidate)
        invalidate_panel(p);
}

void channel_panel_refresh(CChannelPanel* p, gdi::Hdc dc, int invalidate)
{
    if (p->bitmaps == nullptr)
        return;
    p->looked = p->current;
    p->looked.event_index = 0;
    p->open = false;
    p->details_page = false;
    p->first_detail_line = 0;
    if (p->current_kind != 1) {
        fill(dc, kPanelRect, p->bitmaps->key);
        p->bitmaps->hits.clear();
        services().show_background(0);
    } else {
        services().show_background(3);
        channel_panel_paint(p, dc, 0);
        channel_panel_draw_status(p, dc, 0);
    }
    kill_timers(p);
    if (invalidate)
        invalidate_panel(p);
}

void channel_panel_open(CChannelPanel* p, gdi::Hdc dc)
{
    p->tuning_pending = false;
    channel_panel_refresh(p, dc, 1);
    const bool video = p->current_kind != 1;
    services().restore_volume();
    if (services().awake())
        services().keep_backlight_on(video ? 1 : 0);
    services().set_channel_mode(video ? 1 : 2);
    if (services().sound_off())
        services().popup_show(POPUP_SOUND_OFF, 0);
}

void channel_panel_show(CChannelPanel* p, gdi::Hdc dc)
{
    p->looked = p->current;
    p->looked.event_index = 0;
    p->open = true;
    channel_panel_paint(p, dc, 1);
}

void channel_panel_tune_selected(CChannelPanel* p, gdi::Hdc dc, uint32_t service, uint32_t event_byte, int invalidate)
{
    if (p->looked.service == service && p->open)
        channel_panel_paint(p, dc, invalidate);
    if (service != p->current.service)
        return;
    if (!p->open) {
        channel_panel_load(p);
        if (p->current_kind == 1)
            channel_panel_draw_status(p, dc, invalidate);
    } else {
        // Keep what the user is looking at; only the current channel's programme changes.
        const PanelChannel looked = p->looked;
        channel_panel_load(p);
        p->looked = looked;
    }
    if (!services().device_identity_present() || event_byte == p->last_event)
        return;
    const bool admitted = services().restricted_admitted();
    const uint32_t mode = services().tune_mode_flags();
    if (services().service_restricted(p->current.service)) {
        if (!admitted)
            services().post_event(DMBEVT_PLAYER_COMMAND,
                                  channel_panel_command_arg(p->current.service, mode, kPlayerRestricted));
    } else if (channel_panel_rating_locked(p) && !admitted) {
        services().post_event(DMBEVT_PLAYER_COMMAND,
                              channel_panel_command_arg(p->current.service, mode, kPlayerRatingLocked));
    }
    p->last_event = event_byte;
}

int channel_panel_key_down(CChannelPanel* p, gdi::Hdc dc, uint32_t key)
{
    dc = input_dc(p, dc);
    if (p->details_page) {
        switch (key) {
        case 39: services().channel_lists().chlist_step(1); return 1;
        case 37: services().channel_lists().chlist_step(0); return 1;
        case 134:
            p->details_page = false;
            channel_panel_paint(p, dc, 1);
            return 1;
        default: return 0;
        }
    }
    switch (key) {
    case 39: services().channel_lists().chlist_step(1); return 1;
    case 37: services().channel_lists().chlist_step(0); return 1;
    case 38:
        if (p->looked.event_index == 1) {
            p->looked.event_index = 0;
            channel_panel_paint(p, dc, 1);
        }
        return 1;
    case 40:
        if (p->looked.event_index == 0) {
            p->looked.event_index = 1;
            channel_panel_paint(p, dc, 1);
        }
        return 1;
    case 134:
        if (p->layout_flags & kPanelDetails) {
            channel_panel_paint_list(p, dc, 1);
            return 1;
        }
        return 0;
    default: return 0;
    }
}

namespace {
const CChannelPanel::Bitmaps::Hit* hit_at(CChannelPanel* p, int x, int y)
{
    if (p->bitmaps == nullptr)
        return nullptr;
    // Later controls lie over earlier ones.
    for (auto it = p->bitmaps->hits.rbegin(); it != p->bitmaps->hits.rend(); ++it)
        if (x >= it->rect.left && x < it->rect.right && y >= it->rect.top && y < it->rect.bottom)
            return &*it;
    return nullptr;
}
bool in_panel(int x, int y) { return x >= kPanelRect.left && x < kPanelRect.right && y >= 0 && y < 800; }

// The closed panel of an audio-only service keeps its status line, whose reservation
// button takes the pen.
bool status_line_shown(const CChannelPanel* p) { return !p->open && p->current_kind == 1; }

// The reservation of the following programme, armed or cancelled (the panel's following
// programme and the status line share it).
void status_line_action(CChannelPanel* p, gdi::Hdc dc, int32_t element)
{
    if (element == kElReserve) {
        if (channel_panel_check_record_file(p, 1) == 1) {
            services().set_reservation_armed(true);
            channel_panel_draw_status(p, dc, 1);
            services().popup_show(POPUP_RESERVE_SET, 0);
        }
    } else if (element == kElReserveCancel) {
        if (services().popup_show(POPUP_RESERVE_CANCEL_CONFIRM, 0) == 0) {
            services().set_reservation_armed(false);
            channel_panel_draw_status(p, dc, 1);
            services().popup_show(POPUP_RESERVE_CANCELLED, 0);
        }
    }
    if (!p->open)
        channel_panel_draw_status(p, dc, 1);
}
}  // namespace

int channel_panel_pen_down(CChannelPanel* p, gdi::Hdc dc, int x, int y)
{
    dc = input_dc(p, dc);
    if (p->bitmaps == nullptr || (!p->open && !status_line_shown(p)))
        return 0;
    p->pressed = kElNone;
    const auto* h = hit_at(p, x, y);
    const bool control = h != nullptr && h->enabled && h->code != kElNone;
    if (control)
        p->pressed = h->code;
    if (!p->open) {
        // The status line takes only its own button; elsewhere the touch is the screen's.
        if (!control)
            return 0;
        channel_panel_draw_status(p, dc, 1);
        return 1;
    }
    if (control) {
        if (p->details_page)
            channel_panel_paint_list(p, dc, 1);
        else
            channel_panel_paint(p, dc, 1);
    }
    return in_panel(x, y) ? 1 : 0;
}

void channel_panel_pen_move(CChannelPanel* p, gdi::Hdc dc)
{
    dc = input_dc(p, dc);
    if (p->pressed == kElNone)
        return;
    p->pressed = kElNone;
    if (p->open)
        channel_panel_paint(p, dc, 1);
    else if (status_line_shown(p))
        channel_panel_draw_status(p, dc, 1);
}

int channel_panel_pen_up(CChannelPanel* p, gdi::Hdc dc, int x, int y)
{
    dc = input_dc(p, dc);
    if (p->bitmaps == nullptr || (!p->open && !status_line_shown(p)))
        return 0;
    const int32_t pressed = p->pressed;
    p->pressed = kElNone;
    const auto* h = hit_at(p, x, y);
    const bool same = h != nullptr && h->code == pressed && pressed != kElNone;
    if (!p->open) {
        // The closed panel of an audio service: only the status line's reservation button.
        if (pressed == kElNone)
            return 0;
        if (same)
            status_line_action(p, dc, pressed);
        else
            channel_panel_draw_status(p, dc, 1);
        return 1;
    }
    const int e = p->looked.event_index == 1 ? 1 : 0;
    if (same) {
        switch (pressed) {
        case kElParticipation:
            if (services().popup_show(POPUP_GOTO_MESSAGE, 0) == 0) {
                const std::string& a = p->look_events.records[e].participation;
                services().run_mms_client(a);
            }
            break;
        case kElWebLink: {
            const bool rec_on = services().recording();
            if (services().popup_show(POPUP_WIFI_CONNECT, rec_on ? 1 : 0) == 0) {
                if (rec_on)
                    services().send_event(DMBEVT_RECORD_STOP, 0);
                services().open_browser(p->look_events.records[e].link);
            }
            break;
        }
        case kElNextChannel:
        case kElPrevChannel: look_step(p, pressed == kElNextChannel); break;
        case kElPresent: p->looked.event_index = 0; break;
        case kElFollowing: p->looked.event_index = 1; break;
        case kElDetails:
        case kElBack:
            if (p->details_page) {
                p->details_page = false;
            } else if (p->layout_flags & kPanelDetails) {
                channel_panel_paint_list(p, dc, 1);
                return 1;
            }
            break;
        case kElWatch: services().channel_lists().chlist_select_service(p->looked.service, 0); break;
        case kElAlarm: channel_panel_toggle_alarm(p, dc); break;
        case kElReserve:
        case kElReserveCancel: status_line_action(p, dc, pressed); break;
        default: break;
        }
    }
    if (p->open) {
        if (p->details_page)
            channel_panel_paint_list(p, dc, 1);
        else
            channel_panel_paint(p, dc, 1);
    }
    if (!in_panel(x, y))
        return 0;
    return 1;
}

void channel_panel_on_timer(CChannelPanel* p, gdi::Hdc dc, uintptr_t timer_id)
{
    if (timer_id != kPanelTimerScroll || !p->open || p->bitmaps == nullptr || p->details_page)
        return;
    // The programme line's area: the background piece (or black) and one marquee step.
    const gdi::Rect area{83 - 34, 103, 83, 103 + p->widths.first};
    CBitmapImage& bg = image(p, 2098);
    if (p->background_shown || bg.rect().get_width() <= 0) {
        fill(dc, area, p->bitmaps->black);
    } else {
        bg.set_pos(132 - bg.rect().get_width(), 0);
        const int sx = area.left - bg.rect().get_x();
        if (sx >= 0 && sx + 34 <= bg.rect().get_width())
            bg.draw_part(dc, sx, area.top, 34, area.bottom - area.top, 1);
    }
    CTextLabel& l = p->bitmaps->programme;
    if (l.text_length() == 0 || plat::u16_to_cp949(l.get_text()) != p->looked_line) {
        l.init();
        l.set_size(34 - 7, p->widths.first, 34 * 3 / 4);
        l.set_pos(83, 103);
        l.set_style(kWhite, 0, nullptr, 0);
        l.set_text_mb(p->looked_line.c_str());
    }
    l.draw_marquee(dc, p->widths.first);
    if (p->main_window)
        plat::win::invalidate_rect(p->main_window, &area, false);
}

namespace {

class PanelView final : public ViewPanel {
public:
    explicit PanelView(CChannelPanel* p) : p_(p) {}
    bool is_open() override { return p_->open; }
    void open() override { channel_panel_open(p_, p_->back_dc); }
    void show(gdi::Hdc dc) override { channel_panel_show(p_, dc); }
    void refresh(gdi::Hdc dc, int invalidate) override { channel_panel_refresh(p_, dc, invalidate); }
    void paint(gdi::Hdc dc) override { channel_panel_paint(p_, dc, 1); }
    void paint_audio_status(gdi::Hdc dc) override { channel_panel_draw_status(p_, dc, 1); }
    int key_down(gdi::Hdc dc, uint32_t vk) override { return channel_panel_key_down(p_, dc, vk); }
    int pen_down(gdi::Hdc dc, int x, int y) override { return channel_panel_pen_down(p_, dc, x, y); }
    int pen_up(gdi::Hdc dc, int x, int y) override { return channel_panel_pen_up(p_, dc, x, y); }
    void release_pressed(gdi::Hdc dc) override { channel_panel_pen_move(p_, dc); }
    void on_timer(gdi::Hdc dc) override { channel_panel_on_timer(p_, dc, kPanelTimerScroll); }
    bool tuning_pending() override { return p_->tuning_pending; }
    void clear_tuning_pending() override { p_->tuning_pending = false; }
    void clear_details() override { p_->details_page = false; }
    void set_background_shown(bool on) override { channel_panel_set_flag(p_, on ? 1 : 0); }
    bool rating_locked() override { return channel_panel_rating_locked(p_) != 0; }
    void tune_selected(gdi::Hdc dc, uint32_t service, uint32_t event) override
    {
        channel_panel_tune_selected(p_, dc, service, event, 1);
    }
    int32_t event_id() override { return int32_t(channel_panel_get_event_id(p_, 1)); }
    uint32_t service() override { return channel_panel_get_service(p_, 1); }
    std::string text_b() override
    {
        std::string s;
        channel_panel_text_b(p_, &s);
        return s;
    }
    std::string text_c() override
    {
        std::string s;
        channel_panel_text_c(p_, &s);
        return s;
    }
    int check_record_file(int set) override { return channel_panel_check_record_file(p_, set); }
    // Seconds from the broadcast's present time to the end of the programme stored at the
    // last programme change (negative once passed; 0 when either is unknown, which makes
    // the caller act at once).
    int32_t programme_seconds_left() override
    {
        uint16_t now[6];
        if (!stored_ || !si::epg_broadcast_now(si::channel_list(), now))
            return 0;
        return si::time_diff_seconds(now, stored_end_);
    }
    void programme_store_time() override
    {
        uint16_t end[3];
        stored_ = si::epg_event_find(si::channel_list(), p_->current.service, p_->present_id, end) != 0;
        if (!stored_)
            return;
        stored_end_[3] = end[0];
        stored_end_[4] = end[1];
        stored_end_[5] = end[2];
    }

private:
    CChannelPanel* p_;
    uint16_t stored_end_[6] = {};  // only hour, minute and second are compared
    bool stored_ = false;
};

}  // namespace

std::unique_ptr<ViewPanel> channel_panel_view(CChannelPanel* p) { return std::make_unique<PanelView>(p); }

}  // namespace ui
