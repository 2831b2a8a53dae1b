// The channel panel's questions to the engine: the channel lists' current and combined
// entries, a channel's two programmes from the guide, the lines of a programme's text,
// the broadcast time, the channels' names and kinds, and the reminders, all answered from
// the service store.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "ui/screens/channel_panel.h"

namespace live {

// Services is ui::ChannelPanelServices, whose other questions the program answers
// (wiring.cpp), or a class derived from it that answers them, as
// ui::ChannelPanelNoServices does.
template <class Services>
class EngineForChannelPanel : public Services {
public:
    // Answers from the part of the channel list the mode selects. It returns false, with out left
    // as it was, when the mode is outside 34 to 36 or that part is absent or has no entries.
    bool chlist_current_entry(ui::PanelListEntry* out) override
    {
        si::ChannelList& l = si::channel_list();
        // The reference above is taken before the lock, but no field is read through it until the
        // lock is held. The values are copied into out, so the caller keeps nothing that points
        // into the store.
        std::lock_guard lock(si::store_mutex());
        if (l.mode < 34 || l.mode > 36)
            return false;
        const si::ChannelListPart* part = si::chlist_part(l, l.mode);
        if (part == nullptr || part->entries.empty())
            return false;
        const int n = int(part->entries.size());
        // A position outside the list falls back to the first entry: with 5 entries, position 3
        // gives entry 3, while 7 or -1 gives entry 0. The check for an empty list above is what
        // makes index 0 valid.
        const si::ChannelEntry& e =
            part->entries[size_t(part->position >= 0 && part->position < n ? part->position : 0)];
        *out = ui::PanelListEntry{e.combined, e.channel, e.kind};
        return true;
    }
    int32_t chlist_combined_count() override
    {
        std::lock_guard lock(si::store_mutex());
        // The lock ends with this call, so the count can be out of date by the next one;
        // chlist_combined_entry therefore checks its index again.
        return int32_t(si::channel_list().combined_code.size());
    }
    // Has three results: 1 with out filled, 0 when c is out of range or its code is zero, and -1
    // when the code is set but leads to no entry. In the last two cases out is unchanged.
    int chlist_combined_entry(int32_t c, ui::PanelListEntry* out) override
    {
        si::ChannelList& l = si::channel_list();
        std::lock_guard lock(si::store_mutex());
        if (c < 0 || c >= int32_t(l.combined_code.size()) || l.combined_code[size_t(c)] == 0)
            return 0;
        // Only the low six bits of the code choose the part: 0x62 gives 0x22, which is 34. Higher
        // bits must be masked off before the lookup.
        const si::ChannelListPart* part = si::chlist_part(l, l.combined_code[size_t(c)] & 0x3F);
        // The positions are a separate vector that may be shorter than the codes; a missing
        // position becomes -1 and is refused below.
        const int32_t pos = size_t(c) < l.combined_pos.size() ? l.combined_pos[size_t(c)] : -1;
        if (part == nullptr || pos < 0 || pos >= int32_t(part->entries.size()))
            return -1;
        const si::ChannelEntry& e = part->entries[size_t(pos)];
        *out = ui::PanelListEntry{c, e.channel, e.kind};
        return 1;
    }
    bool epg_format_times(uint32_t channel, ui::PanelEvents* out) override
    {
        si::EventInfo info[2];
        std::vector<std::string> texts;
        uint16_t ids[2] = {0, 0};
        *out = ui::PanelEvents();  // (GCC 12 fails on the braced form in a template)
        // Only a result of exactly 1 counts as success. As out was reset first, a failure leaves
        // it cleared rather than holding the previous channel's programmes.
        if (si::epg_format_times(si::channel_list(), channel, ids, &texts, info) != 1)
            return false;
        panel_events(texts, info, out);
        // The event ids are set here because panel_events doesn't fill them.
        out->ids[0] = ids[0];
        out->ids[1] = ids[1];
        return true;
    }
    bool epg_format_times2(uint32_t channel, ui::PanelEvents* out) override
    {
        si::EventInfo info[2];
        std::vector<std::string> texts;
        *out = ui::PanelEvents();
        // This call yields no event ids, so out->ids keeps the values of the reset.
        if (si::epg_format_times2(si::channel_list(), channel, &texts, 0, &info[0]) != 1)
            return false;
        panel_events(texts, info, out);
        return true;
    }
    int epg_event_item_count(uint32_t channel, uint32_t event_id) override
    {
        return si::epg_event_item_count(si::channel_list(), channel, event_id);
    }
    int chlist_event_lines(uint32_t channel, uint32_t event_id, const ui::PanelFitChars& fit, int width,
                           std::vector<std::string>* lines) override
    {
        // The engine measures through a plain function and an opaque pointer: the pointer
        // carries the panel's measure.
        const si::FitChars through = [](const void* f, const std::string& text, int w) {
            // The cast must name the same type as the &fit passed below. The lambda captures
            // nothing, which lets it convert to a plain function pointer.
            return (*static_cast<const ui::PanelFitChars*>(f))(text, w);
        };
        return si::chlist_event_lines(si::channel_list(), &fit, through, channel, event_id, lines, width);
    }
    bool epg_broadcast_now(uint16_t now[6]) override { return si::epg_broadcast_now(si::channel_list(), now) != 0; }
    bool epg_event_find(uint32_t channel, uint32_t event_id, uint16_t end[3]) override
    {
        return si::epg_event_find(si::channel_list(), channel, event_id, end) != 0;
    }
    std::string chan_format_name(uint32_t channel) override { return si::chan_format_name(channel); }
    std::string chan_store_get_name(uint32_t channel) override
    {
        // The call's result is not looked at: if it writes nothing, the name returned is empty.
        std::string name;
        si::chan_store_get_name(si::channel_list(), channel, &name);
        return name;
    }
    bool chan_type_is_x0(uint32_t channel) override { return si::chan_type_is_x0(channel) != 0; }
    bool chan_type_is_x2(uint32_t channel) override { return si::chan_type_is_x2(channel) != 0; }
    int reminder_find(uint32_t channel, uint32_t event_id) override { return si::reminder_find(channel, event_id); }
    // Here start receives the time; in the reminder calls below it is input, packed with
    // si::pack_time first.
    void epg_event_get(uint32_t channel, uint32_t event_id, uint16_t start[6]) override
    {
        si::epg_event_get(si::channel_list(), channel, event_id, start);
    }
    int reminder_find_by_time(uint32_t channel, uint32_t event_id, const uint16_t start[6], int* same_event) override
    {
        return si::reminder_find_by_time(channel, event_id, si::pack_time(start), same_event);
    }
    int reminder_count() override
    {
        // The table is read directly here, so this method takes the store lock itself.
        std::lock_guard lock(si::store_mutex());
        return si::reminder_table().count;
    }
    int reminder_add(uint32_t channel, uint32_t event_id, const uint16_t start[6]) override
    {
        return si::reminder_add(si::channel_list(), channel, event_id, si::pack_time(start));
    }
    void reminder_remove(int slot) override { si::reminder_remove(si::channel_list(), slot); }
    void reminder_replace(uint32_t channel, uint32_t event_id, const uint16_t start[6], int slot) override
    {
        si::reminder_replace(si::channel_list(), channel, event_id, si::pack_time(start), slot);
    }

private:
    // The guide's texts and records of a channel's two programmes, as the panel keeps them.
    static void panel_events(const std::vector<std::string>& texts, const si::EventInfo info[2], ui::PanelEvents* e)
    {
        // Reached only after the engine has reported success, so valid tells the panel that the
        // rest is filled.
        e->valid = true;
        // Texts beyond kPanelEventTexts are dropped; when there are fewer, the remaining slots
        // stay as the caller's reset left them.
        for (size_t i = 0; i < texts.size() && i < ui::kPanelEventTexts; ++i)
            e->texts[i] = texts[i];
        // The info parameter is really a pointer, so callers must pass two records; both are
        // copied, whatever the number of texts.
        for (int h = 0; h < 2; ++h) {
            ui::PanelEventRecord& r = e->records[h];
            r.has_link = info[h].has_text != 0;
            r.link = info[h].text;
            r.has_participation = info[h].has_phone != 0;
            r.participation = info[h].phone;
            r.rating = info[h].rating;
            r.duration_min = info[h].duration_min;
        }
    }
};

}  // namespace live
