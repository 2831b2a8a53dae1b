// The engine's part of the channel panel's services, answered from the service store the
// test built (demo_store.h), as the program answers it; the rest as a panel without a
// provider. A test may script what the guide or the lists answer instead: the current
// entry, and the programmes of a channel.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_format.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/reminders.h"
#include "broadcast/si/store.h"
#include "broadcast/si/store_query.h"
#include "ui/screens/channel_panel.h"

namespace chtest {

struct EngineStage : ui::ChannelPanelNoServices, ui::NoPopups {
    // The stage shows its own popups (a stage overrides popup_show to answer them).
    ui::Popups& popups() override { return *this; }
    // Scripted answers: the current entry, and the programmes per channel.
    std::optional<ui::PanelListEntry> entry;
    std::map<uint32_t, ui::PanelEvents> events;

    bool chlist_current_entry(ui::PanelListEntry* out) override
    {
        if (entry) {
            *out = *entry;
            return true;
        }
        si::ChannelList& l = si::channel_list();
        std::lock_guard lock(si::store_mutex());
        const si::ChannelListPart* part = l.mode >= 34 && l.mode <= 36 ? si::chlist_part(l, l.mode) : nullptr;
        if (part == nullptr || part->entries.empty())
            return false;
        const int n = int(part->entries.size());
        const si::ChannelEntry& e =
            part->entries[size_t(part->position >= 0 && part->position < n ? part->position : 0)];
        *out = ui::PanelListEntry{e.combined, e.channel, e.kind};
        return true;
    }
    int32_t chlist_combined_count() override
    {
        std::lock_guard lock(si::store_mutex());
        return int32_t(si::channel_list().combined_code.size());
    }
    int chlist_combined_entry(int32_t c, ui::PanelListEntry* out) override
    {
        si::ChannelList& l = si::channel_list();
        std::lock_guard lock(si::store_mutex());
        if (c < 0 || c >= int32_t(l.combined_code.size()) || l.combined_code[size_t(c)] == 0)
            return 0;
        const si::ChannelListPart* part = si::chlist_part(l, l.combined_code[size_t(c)] & 0x3F);
        const int32_t pos = l.combined_pos[size_t(c)];
        if (part == nullptr || pos < 0 || pos >= int32_t(part->entries.size()))
            return -1;
        *out = ui::PanelListEntry{c, part->entries[size_t(pos)].channel, part->entries[size_t(pos)].kind};
        return 1;
    }
    bool epg_format_times(uint32_t channel, ui::PanelEvents* out) override
    {
        *out = ui::PanelEvents{};
        if (const auto it = events.find(channel); it != events.end()) {
            *out = it->second;
            return out->valid;
        }
        si::EventInfo info[2];
        std::vector<std::string> texts;
        uint16_t ids[2] = {0, 0};
        if (si::epg_format_times(si::channel_list(), channel, ids, &texts, info) != 1)
            return false;
        fill(texts, info, out);
        out->ids[0] = ids[0];
        out->ids[1] = ids[1];
        return true;
    }
    bool epg_format_times2(uint32_t channel, ui::PanelEvents* out) override
    {
        *out = ui::PanelEvents{};
        if (events.count(channel))
            return false;
        si::EventInfo info[2];
        std::vector<std::string> texts;
        if (si::epg_format_times2(si::channel_list(), channel, &texts, 0, &info[0]) != 1)
            return false;
        fill(texts, info, out);
        return true;
    }
    int epg_event_item_count(uint32_t channel, uint32_t event_id) override
    {
        return si::epg_event_item_count(si::channel_list(), channel, event_id);
    }
    int chlist_event_lines(uint32_t channel, uint32_t event_id, const ui::PanelFitChars& fit, int width,
                           std::vector<std::string>* lines) override
    {
        const si::FitChars through = [](const void* f, const std::string& text, int w) {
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
        std::string name;
        si::chan_store_get_name(si::channel_list(), channel, &name);
        return name;
    }
    bool chan_type_is_x0(uint32_t channel) override { return si::chan_type_is_x0(channel) != 0; }
    bool chan_type_is_x2(uint32_t channel) override { return si::chan_type_is_x2(channel) != 0; }
    int reminder_find(uint32_t channel, uint32_t event_id) override { return si::reminder_find(channel, event_id); }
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
    static void fill(const std::vector<std::string>& texts, const si::EventInfo info[2], ui::PanelEvents* e)
    {
        e->valid = true;
        for (size_t i = 0; i < texts.size() && i < ui::kPanelEventTexts; ++i)
            e->texts[i] = texts[i];
        for (int h = 0; h < 2; ++h) {
            e->records[h] = {info[h].has_text != 0, info[h].text,   info[h].has_phone != 0,
                             info[h].phone,         info[h].rating, info[h].duration_min};
        }
    }
};

// A channel's two programmes as a test scripts them: the texts (present '1', '2', end;
// following likewise from 5) and the present programme's rating.
inline ui::PanelEvents scripted_events(uint16_t present_id, uint16_t following_id, uint32_t rating = 0,
                                       std::vector<std::string> texts = {})
{
    ui::PanelEvents e;
    e.valid = true;
    e.ids[0] = present_id;
    e.ids[1] = following_id;
    e.records[0].rating = rating;
    for (size_t i = 0; i < texts.size() && i < ui::kPanelEventTexts; ++i)
        e.texts[i] = texts[i];
    return e;
}

}  // namespace chtest
