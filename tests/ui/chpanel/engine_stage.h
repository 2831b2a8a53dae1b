// The channel panel's services as the program answers them from the engine, over the
// service store the test built (demo_store.h); the rest as a panel without a provider.
// A test may script what the guide or the lists answer instead: the current entry, and
// the programmes of a channel.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/live/panel_engine.h"
#include "ui/screens/channel_panel.h"

namespace chtest {

struct EngineStage : live::EngineForChannelPanel<ui::ChannelPanelNoServices>, ui::NoPopups {
    using Engine = live::EngineForChannelPanel<ui::ChannelPanelNoServices>;

    // The stage shows its own popups (a stage overrides popup_show to answer them).
    ui::Popups& popups() override { return *this; }
    // Scripted answers: the current entry, and the programmes per channel (a scripted
    // channel has no following-only answer).
    std::optional<ui::PanelListEntry> entry;
    std::map<uint32_t, ui::PanelEvents> events;

    bool chlist_current_entry(ui::PanelListEntry* out) override
    {
        if (!entry)
            return Engine::chlist_current_entry(out);
        *out = *entry;
        return true;
    }
    bool epg_format_times(uint32_t channel, ui::PanelEvents* out) override
    {
        const auto it = events.find(channel);
        if (it == events.end())
            return Engine::epg_format_times(channel, out);
        *out = it->second;
        return out->valid;
    }
    bool epg_format_times2(uint32_t channel, ui::PanelEvents* out) override
    {
        if (!events.count(channel))
            return Engine::epg_format_times2(channel, out);
        *out = ui::PanelEvents{};
        return false;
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
