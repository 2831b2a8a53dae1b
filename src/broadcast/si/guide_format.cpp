/*
 * Turns the service store into the rows, lines and details that the channel list and the programme
 * guide show. The listing functions walk a service's schedule through for_each_valid_event and
 * compare event times with the present second; the others read the present/following block, which
 * has the same index as the service record. Each public function holds store_mutex while it reads
 * the store and hands out copies, so no pointer into the store leaves here. Texts are byte
 * strings, with the fixed Korean phrases converted to CP949.
 */
#include "broadcast/si/guide_format.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "broadcast/si/scan.h"
#include "broadcast/si/store_query.h"
#include "platform/kernel/text.h"
#include "system/datetime.h"

namespace si {

namespace {

// Converts on first use and keeps the result; an empty cache means not yet converted. The cache
// has no lock of its own: the callers below reach it while holding store_mutex, and a new caller
// must do the same.
const std::string& cp949(const char16_t* text, std::string* cache)
{
    if (cache->empty())
        *cache = plat::u16_to_cp949(text);
    return *cache;
}

const std::string& text_off_air()
{
    static std::string s;
    return cp949(u"정파 중", &s);
}
const std::string& text_music_only()
{
    static std::string s;
    return cp949(u"음악 전용 채널", &s);
}
const std::string& text_non_stop()
{
    static std::string s;
    return cp949(u"논스톱 채널", &s);
}
const std::string& text_nothing_on()
{
    static std::string s;
    return cp949(u"현재 방송중인 프로그램 없음", &s);
}

// The store's character arrays may be full to the last byte with no terminator, so the length is
// bounded by the array size.
std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string hhmm(int h, int m)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d", h, m);
    return b;
}

// Start and end of an event in seconds since 1980; the end moves a day on when its
// hour is before the start's.
void event_span(const uint16_t start[6], const uint16_t end[3], uint32_t* s, uint32_t* e)
{
    *s = time_to_seconds_1980(start[0], start[1], start[2], start[3], start[4], start[5]);
    *e = time_to_seconds_1980(start[0], start[1], start[2], end[0], end[1], end[2]);
    // An end time carries no date of its own and was given the start's: 23:30 to 00:20 would end
    // before it began, and the added day makes it 50 minutes.
    if (end[0] < start[3])
        *e += 86400;
}

// Calls fn on the stored events in segment order until fn returns false, which ends both loops. A
// slot number outside the table means the service has no schedule, and fn is then not called.
template <class Fn>
void for_each_valid_event(const ServiceStore& st, int rec, Fn fn)
{
    const uint8_t slot = st.records[rec].schedule_slot;
    if (slot >= kMaxScheduleSlots || !st.schedules[slot].header.valid)
        return;
    const EpgSchedule& s = st.schedules[slot];
    // Segments are numbered from 1 but stored from 0. A first_segment of 0 fails the test at once,
    // so nothing is visited.
    for (uint32_t g = s.header.first_segment; g >= 1 && g <= 8; ++g)
        for (int k = 0; k < s.segments[g - 1].event_count && k < kSegmentEvents; ++k)
            if (!fn(s.segments[g - 1].events[k]))
                return;
}

bool is_base(uint8_t t) { return (t >= 0x80 && t <= 0x82) || (t >= 0xA0 && t <= 0xA2) || (t >= 0xB0 && t <= 0xB2); }
bool is_x1(uint8_t t)
{
    switch (t) {
    case 0x81:
    case 0x82:
    case 0x87:
    case 0x88:
    case 0xA1:
    case 0xA2:
    case 0xA7:
    case 0xA8:
    case 0xB7:
    case 0xB8: return true;
    default: return false;
    }
}
bool is_x2(uint8_t t) { return t == 0x82 || t == 0x88 || t == 0xA2 || t == 0xA8 || t == 0xB2 || t == 0xB8; }

// Starts from a blank EventInfo, so whatever the caller set before is lost; duration_min has to be
// filled in afterwards. The text is withheld for the types in is_x1.
void fill_info(EventInfo& info, uint8_t type, const char* bf, uint8_t phone_len, const char* phone, uint8_t rating)
{
    info = EventInfo{};
    const std::string text = field(bf, 80);
    if (!text.empty() && !is_x1(type)) {
        info.has_text = 1;
        info.text = text;
    }
    if (phone_len > 0) {
        info.has_phone = 1;
        // phone_len counts the dashes too, so the limit applies to the stored form: "02-123-4567"
        // has length 11 and comes out as the 9 digits "021234567".
        for (int i = 0; i < phone_len && i < 16; ++i)
            if (phone[i] != '-')
                info.phone.push_back(phone[i]);
    }
    info.rating = rating;
    info.base = is_base(type) ? 1 : 0;
}

// Works on hours and minutes and ignores seconds. 23:30 to 00:20 gives h = -23, then 1 after the
// wrap, and 60 - 30 + 20 = 50.
uint32_t duration_minutes(const uint16_t start[6], const uint16_t end[3])
{
    int h = end[0] - start[3];
    if (h < 0)
        h += 24;
    return static_cast<uint32_t>(h * 60 - start[4] + end[1]);
}

}  // namespace

int epg_format_dispatch(ChannelList&, int mode, std::vector<ListRow>* rows, int expected)
{
    if (mode != 34 && mode != 35 && mode != 36)
        return 0;
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int count = mode == 34 ? st.list34_count : mode == 35 ? st.list35_count : st.list36_count;
    // The caller's idea of the list length must match the store's. On a mismatch it gets 0 and its
    // old rows stay untouched, since they are cleared further down.
    if (count != expected)
        return 0;
    const uint32_t now = time_now_seconds();
    rows->clear();
    for (int i = 0; i < st.service_count && i < kMaxServices; ++i) {
        const ServiceRecord& r = st.records[i];
        if (service_list(r.type) != mode)
            continue;
        ListRow row;
        char num[8];
        // Two digits are shown, so service number 112 appears as "12".
        std::snprintf(num, sizeof num, "%02d", r.service_number % 100);
        row.number = num;
        row.name = field(r.name, sizeof r.name);
        switch (r.type) {
        case 0x80:
        case 0x81:
        case 0x82:
        case 0xA0:
        case 0xA1:
        case 0xA2:
        case 0xB0:
        case 0xB1:
        case 0xB2: row.letter = 'r'; break;
        default: row.letter = 'n';
        }
        // Without a schedule there is no programme to look up, so a fixed phrase stands in its
        // place. With a schedule but no event covering the present second, the programme keeps its
        // initial value.
        if (r.schedule_slot >= kMaxScheduleSlots) {
            row.programme = mode == 34 ? text_non_stop() : text_music_only();
        } else {
            for_each_valid_event(st, i, [&](const EpgEvent& e) {
                uint32_t s, en;
                event_span(e.start, e.end, &s, &en);
                // The start counts as inside and the end as outside, so at 20:00:00 a programme
                // ending then gives way to the one starting then.
                if (s <= now && en > now) {
                    row.programme = e.name[0] ? field(e.name, 40) : text_off_air();
                    return false;
                }
                return true;
            });
        }
        rows->push_back(std::move(row));
    }
    return 1;
}

int epg_now_next(ChannelList& l, uint32_t channel, int limit, std::vector<GuideRow>* rows, std::string* title,
                 uint16_t first_start[6])
{
    // Asked for before store_mutex is taken, so this call runs outside the lock held below.
    const int state = chan_store_get_state(l, channel);
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    rows->clear();
    // 12 is the size of six uint16_t fields; the parameter is really a pointer, so sizeof would
    // not give it.
    std::memset(first_start, 0, 12);
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    char t[64];
    std::snprintf(t, sizeof t, "%02u ", channel);
    *title = t + field(st.records[i].name, sizeof st.records[i].name);
    const uint32_t now = time_now_seconds();
    // In state 3 the list opens with a row for the present time saying that nothing is on. It
    // counts towards the limit, and as rows is then no longer empty, first_start keeps this time
    // and is not replaced by the first event's.
    if (state == 3 && limit > 0) {
        GuideRow row;
        uint16_t f[6];
        seconds_to_fields(now, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        row.start = hhmm(f[3], f[4]);
        row.name = text_nothing_on();
        rows->push_back(row);
        std::memcpy(first_start, f, 12);
    }
    for_each_valid_event(st, i, [&](const EpgEvent& e) {
        if (static_cast<int>(rows->size()) >= limit)
            return false;
        uint32_t s, en;
        event_span(e.start, e.end, &s, &en);
        // Events already over are passed by, so the first one listed is either running or still to
        // come.
        if (en <= now)
            return true;
        // A programme that runs across the end of a schedule segment is sent in both
        // segments: it is listed once.
        for (const GuideRow& listed : *rows)
            if (e.event_id != 0 && listed.event_id == e.event_id)
                return true;
        GuideRow row;
        row.start = hhmm(e.start[3], e.start[4]);
        row.name = e.name[0] ? field(e.name, 40) : text_off_air();
        row.event_id = e.event_id;
        row.info = field(e.bf_text, 80);
        row.letter = row.info.empty() ? 'n' : 'i';
        if (rows->empty())
            std::memcpy(first_start, e.start, 12);
        rows->push_back(std::move(row));
        return true;
    });
    return static_cast<int>(rows->size());
}

int epg_format_times(ChannelList&, uint32_t channel, uint16_t event_ids[2], std::vector<std::string>* lines,
                     EventInfo info[2])
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    // Cleared before the first early return, so both infos are blank when 0 is returned; lines and
    // event_ids are left alone in that case.
    info[0] = info[1] = EventInfo{};
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const EpgPfBlock& pf = st.pf[i];
    // A present event that has already ended is not shown. The test needs a received time to
    // compare with, so until there is one the block is shown as it stands.
    if (st.time_received) {
        uint32_t s, e;
        event_span(pf.present_start, pf.present_end, &s, &e);
        if (time_now_seconds() >= e)
            return 0;
    }
    const uint8_t type = st.records[i].type;
    // Five lines for each half: the present event uses 0 to 4 and the following event 5 to 9.
    // Lines that are not filled stay empty.
    lines->assign(10, "");
    event_ids[0] = pf.present_id;
    event_ids[1] = pf.following_id;
    const struct Half {
        const uint16_t* start;
        const uint16_t* end;
        const char* name;
        const ExtendedItem* items;
        uint8_t count;
        const char* bf;
        uint8_t phone_len;
        const char* phone;
        uint8_t rating;
    } halves[2] = {
        {pf.present_start, pf.present_end, pf.present_name, pf.present_items, pf.present_item_count, pf.present_bf_text,
         pf.present_phone_len, pf.present_phone, pf.present_rating},
        {pf.following_start, pf.following_end, pf.following_name, pf.following_items, pf.following_item_count,
         pf.following_bf_text, pf.following_phone_len, pf.following_phone, pf.following_rating},
    };
    for (int h = 0; h < 2; ++h) {
        const Half& x = halves[h];
        const int base = h * 5;
        // These types show extended items in place of the event name. The first character of the
        // description picks the line: '1' goes to 0, '2' to 1 and '5' to 2, with start and end in
        // 3 and 4. If two items share a digit, the later one wins.
        if (is_x2(type)) {
            for (int k = 0; k < x.count && k < kMaxExtendedItems; ++k) {
                const char d = x.items[k].description[0];
                if (d == '1' || d == '2' || d == '5')
                    (*lines)[base + (d == '1' ? 0 : d == '2' ? 1 : 2)] = field(x.items[k].text, 80);
            }
            (*lines)[base + 3] = hhmm(x.start[3], x.start[4]);
            (*lines)[base + 4] = hhmm(x.end[0], x.end[1]);
        } else {
            (*lines)[base + 0] = hhmm(x.start[3], x.start[4]);
            (*lines)[base + 1] = field(x.name, 40);
            (*lines)[base + 2] = hhmm(x.end[0], x.end[1]);
        }
        fill_info(info[h], type, x.bf, x.phone_len, x.phone, x.rating);
        // Must come after fill_info, which resets the whole struct.
        info[h].duration_min = duration_minutes(x.start, x.end);
    }
    return 1;
}

int epg_format_times2(ChannelList&, uint32_t channel, std::vector<std::string>* lines, int unlisted, EventInfo* info)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0 || is_x2(st.records[i].type))
        return 0;
    const uint32_t now = time_now_seconds();
    // Points into the store, so it may be used only while the lock is held; the lines and info are
    // copied from it before returning.
    const EpgEvent* found = nullptr;
    for_each_valid_event(st, i, [&](const EpgEvent& e) {
        uint32_t s, en;
        event_span(e.start, e.end, &s, &en);
        // Takes the first event not yet over, which may be one that has not started.
        if (en > now) {
            found = &e;
            return false;
        }
        return true;
    });
    if (found == nullptr)
        return 0;
    lines->assign(10, "");
    // An unlisted channel gets its lines in the second group of five, with the fixed phrase in
    // place of the name but still the event's own times.
    const int base = unlisted ? 5 : 0;
    (*lines)[base] = hhmm(found->start[3], found->start[4]);
    (*lines)[base + 1] = unlisted ? text_nothing_on() : field(found->name, 40);
    (*lines)[base + 2] = hhmm(found->end[0], found->end[1]);
    fill_info(*info, st.records[i].type, found->bf_text, found->phone_len, found->phone, found->rating);
    return 1;
}

// 0 stands for an unknown channel, an event that is neither present nor following, and an event
// without items alike.
int epg_event_item_count(ChannelList&, uint32_t channel, uint32_t event_id)
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int i = find_channel_locked(st, channel);
    if (i < 0)
        return 0;
    const EpgPfBlock& pf = st.pf[i];
    if (pf.present_id == event_id && pf.present_valid)
        return pf.present_item_count;
    if (pf.following_id == event_id && pf.following_valid)
        return pf.following_item_count;
    return 0;
}

int chlist_event_lines(ChannelList&, const void* label, FitChars fit, uint32_t channel, uint32_t event_id,
                       std::vector<std::string>* lines, int width)
{
    // The items are copied under the lock and laid out after it is released, so the caller's fit
    // function does not run with the store locked.
    std::vector<std::pair<std::string, std::string>> items;
    {
        std::lock_guard lock(store_mutex());
        const ServiceStore& st = store();
        const int i = find_channel_locked(st, channel);
        if (i < 0)
            return 0;
        const EpgPfBlock& pf = st.pf[i];
        const ExtendedItem* src = nullptr;
        int count = 0;
        if (pf.present_valid && pf.present_id == event_id) {
            src = pf.present_items;
            count = pf.present_item_count;
        } else if (pf.following_valid && pf.following_id == event_id) {
            src = pf.following_items;
            count = pf.following_item_count;
        } else {
            return 0;
        }
        // An event that is found but has no items, or a count beyond the array, gives -1; an
        // unknown channel or event gives 0. In both cases lines is not changed.
        if (count == 0 || count > kMaxExtendedItems)
            return -1;
        for (int k = 0; k < count; ++k)
            items.emplace_back(field(src[k].description, 16), field(src[k].text, 80));
    }
    lines->clear();
    for (const auto& [d, t] : items) {
        // A pair with both parts empty ends the list; items after it are not shown.
        if (d.empty() && t.empty())
            break;
        std::string line = !d.empty() && !t.empty() ? d + " : " + t : (d.empty() ? t : d);
        // Split at the last byte that fits, as often as needed.
        while (!line.empty()) {
            int n = fit ? fit(label, line, width) : static_cast<int>(line.size());
            // A result of 0 or less would never shorten the line, so the rest is then put out
            // whole, as it is when it fits or when no fit function is given. With 10 bytes
            // fitting, a line of 25 becomes 10, 10 and 5.
            if (n <= 0 || n >= static_cast<int>(line.size())) {
                lines->push_back(line);
                break;
            }
            lines->push_back(line.substr(0, static_cast<size_t>(n)));
            line = line.substr(static_cast<size_t>(n));
        }
    }
    // The result is the index of the last line, not the count: three lines give 2 and a single
    // line gives 0.
    return lines->empty() ? -1 : static_cast<int>(lines->size()) - 1;
}

}  // namespace si
